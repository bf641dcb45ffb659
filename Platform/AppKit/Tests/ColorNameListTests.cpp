// The name-list picker's data: match quality of typed text, the filtered indexes, pages and
// their representative colours, adding and removing with the permissions and their notices.

#include <AppKit/ColorNameList.h>

#include <gtest/gtest.h>

using AppKit::ColorNameList;

namespace
{

// Exercises ColorNameList as plain data, with no view or application object. The helper turns bare
// names into a list through setColors, and the tests then drive the filter, the pages, the
// selection and the adding and removing on lists of their own. Two kinds of index run through
// them: actual positions count the whole list, filtered ones only the matches, and a bool argument
// says which is meant.
ColorNameList named(std::initializer_list<const char*> names)
{
    ColorNameList list;
    std::vector<std::pair<QString, QColor>> colours;
    // The hue comes from the number of entries already added, so names get 0, 30, 60 and so on.
    // QColor takes hues up to 359, which leaves room for twelve names.
    for (const char* name : names)
        colours.emplace_back(QString::fromLatin1(name), QColor::fromHsv(int(colours.size()) * 30, 200, 200));
    list.setColors(colours);
    return list;
}

TEST(ColorNameList, TypedTextMatchesWhollyAtTheStartOrInside)
{
    // Case is ignored, and empty text counts as a whole match. Containment runs one way: "Blues"
    // contains "Blue" but scores 0, since the typed text must lie inside the name.
    const struct {
        const char* name;
        const char* text;
        double quality;
    } cases[] = {
        { "Blue", "", 2.0 },
        { "Blue", "blue", 2.0 },
        { "Blue", "Bl", 1.5 },
        { "Sky Blue", "blue", 0.5 },
        { "Blue", "green", 0.0 },
        { "Blue", "Blues", 0.0 },
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(
            c.quality, ColorNameList::matchQuality(QString::fromLatin1(c.name), QString::fromLatin1(c.text)))
            << c.name << " / " << c.text;
}

TEST(ColorNameList, TheFilterKeepsMatchingColoursAndMapsTheirIndexes)
{
    ColorNameList list = named({ "Red", "Blue", "Green", "Sky Blue" });
    list.setFilterText(QStringLiteral("blue"));
    EXPECT_EQ(2, list.countFiltered(true));
    EXPECT_EQ(4, list.countFiltered(false));
    EXPECT_EQ(0, list.filteredIndexForActualIndex(1));
    EXPECT_EQ(1, list.filteredIndexForActualIndex(3));
    EXPECT_EQ(ColorNameList::NotFound, list.filteredIndexForActualIndex(0));
    EXPECT_EQ(QStringLiteral("Sky Blue"), list.nameAtIndex(1, true));
    EXPECT_EQ(3, list.actualIndexForFilteredIndex(1));
    EXPECT_FALSE(list.colorAtIndex(2, true).isValid());
    // The selection is set by actual index, while the quality is measured against the filter text:
    // "blue" inside "Sky Blue" gives 0.5.
    list.setSelectedIndex(3);
    double quality = 0;
    EXPECT_EQ(3, list.selectedIndexAndQuality(&quality));
    EXPECT_DOUBLE_EQ(0.5, quality);
}

TEST(ColorNameList, PagesCoverTheListWithTheirMiddleColourStandingForThem)
{
    ColorNameList list = named({ "a", "b", "c", "d", "e", "f", "g" });
    list.setRowsPerPage(3);
    EXPECT_EQ(3, list.pageCount());
    // Seven rows at three a page give 0-2, 3-5 and 6 alone. The representative is the midpoint, (0
    // + 2) / 2 = 1. A page outside the list ends at -1, so last - first + 1 is 0.
    const struct {
        int page;
        qsizetype first, last, representative;
    } cases[] = { { 0, 0, 2, 1 }, { 2, 6, 6, 6 }, { 3, 0, -1, 0 }, { -1, 0, -1, 0 } };
    for (const auto& c : cases) {
        const ColorNameList::PageInfo info = list._infoForPage(c.page);
        EXPECT_EQ(c.first, info.first) << c.page;
        EXPECT_EQ(c.last, info.last) << c.page;
        EXPECT_EQ(c.representative, info.representative) << c.page;
    }
    EXPECT_EQ(0, named({})._infoForPage(0).last + 1) << "an empty list has no page";
}

TEST(ColorNameList, AddingAndRemovingKeepToThePermissionsAndTellTheirChanges)
{
    ColorNameList list = named({ "Red", "Blue" });
    QStringList told;
    list.didChangeValueForKey = [&](const QString& key) { told << key; };
    list.setSelectedIndex(0);
    list.newColor(Qt::green);
    list.newColor(Qt::yellow);
    EXPECT_EQ(QStringLiteral("Color"), list.nameAtIndex(1, false));
    EXPECT_EQ(QStringLiteral("Color 2"), list.nameAtIndex(2, false));
    // Both additions follow the selected Red, at 1 and 2, and the selection ends on the newer.
    // Null is accepted when the quality isn't wanted.
    EXPECT_EQ(2, list.selectedIndexAndQuality(nullptr));
    list.setAddColorAllowed(false);
    list.newColor(Qt::black);
    EXPECT_EQ(4, list.count());
    list.removeColor();
    EXPECT_EQ(3, list.count());
    list.setRemoveColorAllowed(false);
    list.removeColor();
    EXPECT_EQ(3, list.count());
    // The whole list is compared, so selecting, adding and removing must not be reported here.
    EXPECT_EQ(
        (QStringList { QStringLiteral("addColorAllowed"), QStringLiteral("removeColorAllowed") }), told);
}

} // namespace
