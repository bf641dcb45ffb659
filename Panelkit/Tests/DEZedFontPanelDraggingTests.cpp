// The font panel's lists as drag sources: what each writes to the pasteboard, the operations it
// offers, and what a drag that ended outside the window removes from the user's collections.

#include "DEZedFontPanelDragging.h"
#include "DEZedFontPanelViews.h"

#include <AppKit/FontCollection.h>

#include "WidgetsTestApp.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QMimeData>

#include <cstdlib>
#include <fstream>

using AppKit::FontCollections;
using AppKit::FontDescriptor;

namespace
{

const QString kTitles = QStringLiteral("Titles");
// The order matters, because the tests pick these fonts by index and the family rows follow it:
// Serifa is row 0 and Mono One row 1. Serifa has two faces so that removing one face and removing
// the family give different results.
const std::vector<FontDescriptor> kTitleFonts { { QStringLiteral("Serifa"), QStringLiteral("Bold"), 0 },
    { QStringLiteral("Serifa"), QStringLiteral("Italic"), 0 }, { QStringLiteral("Mono One"), {}, 0 } };

// The drag state is filled by hand here, with no panel behind it. Each test gets a fresh store
// holding Titles and a second collection under a reserved name, which the collection list refuses
// to drag.
class FontPanelDraggingTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { lwtest::widgetsApp(); }
    void SetUp() override
    {
        // Collections are kept on disk, so whatever an earlier test left has to go before
        // addCollection; otherwise a leftover Titles could still hold that test's fonts.
        QDir(FontCollections::collectionDirectory()).removeRecursively();
        ASSERT_TRUE(FontCollections::addCollection(kTitles));
        ASSERT_TRUE(FontCollections::addFontDescriptors(kTitleFonts, kTitles));
        ASSERT_TRUE(FontCollections::addCollection(QStringLiteral("com.vardane.Favourites")));
        // Read after both collections exist, since the rows used below are positions in this list.
        panel.collectionNames = FontCollections::collectionNames();
        panel.selectedCollectionRow = int(panel.collectionNames.indexOf(kTitles));
        panel.currentCollection = kTitles;
        panel.currentFamily = QStringLiteral("Serifa");
    }
    DEZedFontPanelDragging panel;
};

TEST_F(FontPanelDraggingTest, EachListWritesItsRowsOrRefuses)
{
    const int titles = panel.selectedCollectionRow;
    const int vardane = int(panel.collectionNames.indexOf(QStringLiteral("com.vardane.Favourites")));
    const struct {
        const char* what;
        DEZedFontPanelList list;
        std::vector<int> rows;
        bool asDescriptors;
        double size;
        QString type; // empty: refused
    } cases[] = {
        { "a user collection", DEZedFontPanelList::Collection, { titles }, false, 0,
            DEZedFontPanelCollectionsPboardType },
        { "with a reserved collection", DEZedFontPanelList::Collection, { titles, vardane }, false, 0, {} },
        { "no collection row", DEZedFontPanelList::Collection, { 99 }, false, 0, {} },
        { "families", DEZedFontPanelList::Family, { 1, 0 }, false, 0, DEZedFontPanelFamiliesPboardType },
        { "families as fonts", DEZedFontPanelList::Family, { 2 }, true, 0,
            DEZedFontPanelDescriptorsPboardType },
        { "faces with a size", DEZedFontPanelList::Face, { 1 }, false, 12,
            DEZedFontPanelDescriptorsPboardType },
        { "faces without a size", DEZedFontPanelList::Face, { 0 }, false, 0,
            DEZedFontPanelDescriptorsPboardType },
        { "no face row", DEZedFontPanelList::Face, { -1, 5 }, false, 0, {} },
        { "another table", DEZedFontPanelList::Other, { 0 }, false, 0, {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        panel.familiesAsDescriptors = c.asDescriptors;
        panel.selectionSize = c.size;
        QMimeData pasteboard;
        // writeRows answers true exactly where the case names a type. The next check compares the
        // whole format list, so a refusal that still wrote something, or a second type beside the
        // expected one, fails.
        EXPECT_EQ(!c.type.isEmpty(), panel.writeRows(c.list, c.rows, pasteboard));
        EXPECT_EQ(c.type.isEmpty() ? QStringList {} : QStringList { c.type }, pasteboard.formats());
    }

    // The last case left familiesAsDescriptors false, so this write carries names. They come in
    // the order of the rows asked for: row 1 is Mono One and row 0 is Serifa.
    QMimeData families;
    ASSERT_TRUE(panel.writeRows(DEZedFontPanelList::Family, { 1, 0 }, families));
    EXPECT_EQ((QStringList { QStringLiteral("Mono One"), QStringLiteral("Serifa") }),
        AppKit::namesFromPropertyListData(families.data(DEZedFontPanelFamiliesPboardType))
            .value_or(QStringList {}));
    for (const double size : { 12.0, 0.0 }) {
        panel.selectionSize = size;
        QMimeData faces;
        // The row counts within currentFamily, here Serifa, so row 1 is its Italic,
        // kTitleFonts[1].
        ASSERT_TRUE(panel.writeRows(DEZedFontPanelList::Face, { 1 }, faces));
        // Neither size is -1, so the check below passes only if reading the data sets the size,
        // including a plain 0 for faces written without one.
        double back = -1;
        EXPECT_EQ(std::vector<FontDescriptor> { kTitleFonts[1] },
            AppKit::unarchivedFontDescriptors(faces.data(DEZedFontPanelDescriptorsPboardType), &back)
                .value_or(std::vector<FontDescriptor> {}));
        EXPECT_EQ(size, back) << "the size goes along only above 0";
    }
}

TEST_F(FontPanelDraggingTest, AnOutsideToolReadsTheDraggedArrays)
{
    // The shell returns a non-zero status when the tool is missing, which skips the test on such a
    // machine instead of failing it.
    if (std::system("plistutil -h >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs plistutil";
    QMimeData collections, families;
    ASSERT_TRUE(
        panel.writeRows(DEZedFontPanelList::Collection, { panel.selectedCollectionRow }, collections));
    ASSERT_TRUE(panel.writeRows(DEZedFontPanelList::Family, { 0, 1 }, families));
    for (const auto& [name, data, expected] :
        { std::tuple { "collections", collections.data(DEZedFontPanelCollectionsPboardType), "Titles" },
            std::tuple { "families", families.data(DEZedFontPanelFamiliesPboardType), "Mono One" } }) {
        const std::string path = (QDir(FontCollections::collectionDirectory())
                                      .filePath(QStringLiteral("dragged-%1").arg(QLatin1String(name))))
                                     .toStdString();
        // The stream is a temporary that closes at the end of this statement, so the bytes are in
        // the file before plistutil opens it.
        std::ofstream(path, std::ios::binary) << data.toStdString();
        const std::string out = path + ".bin";
        // The data goes to binary and back to XML, so the text read below was built by the tool
        // and is not a copy of the panel's own bytes. The && makes a failure of either conversion
        // show in the status.
        ASSERT_EQ(0,
            std::system(("plistutil -i '" + path + "' -f bin -o '" + out + "' && plistutil -i '" + out
                + "' -f xml -o '" + path + ".xml'")
                            .c_str()))
            << name;
        QFile xml(QString::fromStdString(path + ".xml"));
        ASSERT_TRUE(xml.open(QIODevice::ReadOnly)) << name;
        const QByteArray text = xml.readAll();
        EXPECT_TRUE(text.contains("<array>")) << name;
        EXPECT_TRUE(text.contains(QByteArray("<string>") + expected + "</string>"))
            << name << text.toStdString();
    }
}

TEST_F(FontPanelDraggingTest, OperationsFollowTheListAndWhetherTheCollectionIsReadOnly)
{
    const int allFonts = int(panel.collectionNames.indexOf(AppKit::AllFontsCollectionName));
    // 33 is 32 plus 1: for the family and face lists the read-only All Fonts loses the 32 and
    // keeps the 1. Rows -1 and 99 name no collection and still get 33, so the 32 goes only for a
    // row that is known to be read-only.
    const struct {
        DEZedFontPanelList list;
        int selectedRow;
        unsigned mask;
    } cases[] = {
        { DEZedFontPanelList::Collection, 0, 32 },
        { DEZedFontPanelList::Family, panel.selectedCollectionRow, 33 },
        { DEZedFontPanelList::Face, panel.selectedCollectionRow, 33 },
        { DEZedFontPanelList::Family, allFonts, 1 },
        { DEZedFontPanelList::Face, allFonts, 1 },
        { DEZedFontPanelList::Family, -1, 33 },
        { DEZedFontPanelList::Family, 99, 33 },
        { DEZedFontPanelList::Other, 0, 0 },
    };
    for (const auto& c : cases) {
        panel.selectedCollectionRow = c.selectedRow;
        EXPECT_EQ(c.mask, panel.draggingSourceOperationMask(c.list))
            << int(c.list) << " row " << c.selectedRow;
    }
}

TEST_F(FontPanelDraggingTest, ADropOutsideTheWindowRemovesFromUserCollectionsOnly)
{
    // Both pasteboards are written before anything is removed. The family one holds the name
    // Serifa, so it still applies after Bold has gone: the fonts shrink from three to Italic and
    // Mono One, then to Mono One alone.
    QMimeData families;
    ASSERT_TRUE(panel.writeRows(DEZedFontPanelList::Family, { 0 }, families)); // "Serifa"
    QMimeData face;
    ASSERT_TRUE(panel.writeRows(DEZedFontPanelList::Face, { 0 }, face));

    // From a read-only collection nothing goes.
    DEZedFontPanelDragging readOnly = panel;
    readOnly.selectedCollectionRow = int(panel.collectionNames.indexOf(AppKit::AllFontsCollectionName));
    EXPECT_FALSE(readOnly.removeItem(DEZedFontPanelList::Family, families, DEZedDragOperationCopy));
    // An empty family asks for the fonts of the whole collection.
    EXPECT_EQ(kTitleFonts, FontCollections::_fontDescriptorsForFamily({}, kTitles));

    EXPECT_TRUE(panel.removeItem(DEZedFontPanelList::Face, face, DEZedDragOperationDelete));
    EXPECT_EQ((std::vector<FontDescriptor> { kTitleFonts[1], kTitleFonts[2] }),
        FontCollections::_fontDescriptorsForFamily({}, kTitles));
    EXPECT_TRUE(panel.removeItem(DEZedFontPanelList::Family, families, DEZedDragOperationDelete));
    EXPECT_EQ((std::vector<FontDescriptor> { kTitleFonts[2] }),
        FontCollections::_fontDescriptorsForFamily({}, kTitles));
    EXPECT_FALSE(panel.removeItem(DEZedFontPanelList::Family, QMimeData(), DEZedDragOperationDelete))
        << "nothing dragged";

    QMimeData collections;
    ASSERT_TRUE(
        panel.writeRows(DEZedFontPanelList::Collection, { panel.selectedCollectionRow }, collections));
    EXPECT_FALSE(panel.removeItem(DEZedFontPanelList::Collection, collections, DEZedDragOperationCopy))
        << "copy removes nothing";
    EXPECT_TRUE(FontCollections::collectionNames().contains(kTitles));
    EXPECT_TRUE(panel.removeItem(DEZedFontPanelList::Collection, collections, DEZedDragOperationDelete));
    EXPECT_FALSE(FontCollections::collectionNames().contains(kTitles));
}

// A family list whose panel removes through the drag state, and which notes where items vanish.
struct FamilyList : DEZedFontPanelTableView, DEZedFontPanelTableViewDelegate {
    // The list holds a reference to the drag state, which therefore has to outlive it. It is also
    // its own delegate, so removals and vanishing points come back to the overrides below.
    explicit FamilyList(const DEZedFontPanelDragging& dragging)
        : m_dragging(dragging)
    {
        setPanelDelegate(this);
    }
    bool removeItemForTableView(
        DEZedFontPanelTableView& table, const QMimeData& pasteboard, unsigned operation) override
    {
        EXPECT_EQ(this, &table);
        return m_dragging.removeItem(DEZedFontPanelList::Family, pasteboard, operation);
    }
    void showDisappearingItem(const QPoint& at) override { vanished.push_back(at); }
    std::vector<QPoint> vanished;

private:
    const DEZedFontPanelDragging& m_dragging;
};

TEST_F(FontPanelDraggingTest, FamiliesThrownOutsideTheWindowGoAndVanishWhereTheyFell)
{
    const QRect window(100, 100, 400, 300);
    // The window covers x 100 to 500 and y 100 to 400, so (800, 50) is outside and (150, 150)
    // inside. Operation 0 removes only when the drag ended outside; a copy removes nothing even
    // there; a delete removes inside too, but shows no vanishing item.
    const struct {
        const char* what;
        unsigned operation;
        QPoint end;
        bool removed, vanished;
    } cases[] = {
        { "dropped on another window as a copy", DEZedDragOperationCopy, QPoint(800, 50), false, false },
        { "let go inside the window", 0, QPoint(150, 150), false, false },
        { "thrown outside the window", 0, QPoint(800, 50), true, true },
        { "deleted", DEZedDragOperationDelete, QPoint(150, 150), true, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Rebuilt for each case, because a removal leaves one font where the next case expects to
        // start from three.
        FontCollections::removeCollection(kTitles);
        ASSERT_TRUE(FontCollections::addCollection(kTitles));
        ASSERT_TRUE(FontCollections::addFontDescriptors(kTitleFonts, kTitles));
        QMimeData families;
        ASSERT_TRUE(panel.writeRows(DEZedFontPanelList::Family, { 0 }, families));
        FamilyList list(panel);
        // The list has no parent here, so its own geometry serves as the window in screen
        // coordinates.
        list.setGeometry(window);
        EXPECT_EQ(c.removed, list.draggedImageEndedAt(families, c.end, c.operation));
        EXPECT_EQ(c.removed ? 1u : 3u, FontCollections::_fontDescriptorsForFamily({}, kTitles).size());
        EXPECT_EQ(c.vanished ? std::vector<QPoint> { c.end } : std::vector<QPoint> {}, list.vanished);
    }
    // Without a delegate there is nobody to ask: the same throw that removed Serifa above does
    // nothing, and the mask is 0. Titles holds just Mono One after the last case, so there is
    // still a family to write.
    DEZedFontPanelTableView bare;
    bare.setGeometry(window);
    QMimeData families;
    ASSERT_TRUE(panel.writeRows(DEZedFontPanelList::Family, { 0 }, families));
    EXPECT_FALSE(bare.draggedImageEndedAt(families, QPoint(800, 50), 0))
        << "a list without a panel removes nothing";
    EXPECT_EQ(0u, bare.draggingSourceOperationMaskForLocal(true));
}

} // namespace
