// Font collections: the user's kept as property lists that an outside tool reads, changed a font
// at a time; "All Fonts" read-only; files that are not collections refused and left alone.

#include <AppKit/FontCollection.h>
#include <AppKit/FontPanel.h>

#include "ToolOutput.h"
#include "WidgetsTestApp.h"

#include <gtest/gtest.h>

#include <Foundation/KeyedArchiver.h>

#include <QDir>
#include <QFile>
#include <QSet>

using namespace AppKit;

namespace
{

// Checks the FontCollections calls, the helpers that pack dragged fonts and names, and a
// FontPanel's collection buttons against the files they leave on disk. The fixture empties the
// collection directory before each case, so a case builds its own state and reads it back through
// the calls, an outside tool or the raw bytes. readAll and pathOf fetch those bytes, which is how
// a case shows that a refused change wrote nothing. A file that cannot be opened reads as empty
// bytes, so comparing with a non-empty snapshot also fails when the file is gone. Within a case
// the order counts: later checks rely on collections that earlier lines made, renamed or removed.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The path is put together here by hand, so the cases also pin the layout on disk: one file to a
// collection, named after it, directly in the collection directory. The name is used as given,
// with no check or escaping.
QString pathOf(const QString& name)
{
    return FontCollections::collectionDirectory() + QLatin1Char('/') + name + QStringLiteral(".plist");
}

// Each case starts with no collections of the user's.
class FontCollectionTest : public ::testing::Test
{
protected:
    // Qt needs its application object before fonts are queried or a widget is made, so this comes
    // before the first fixture is built.
    static void SetUpTestSuite() { lwtest::widgetsApp(); }
    // Deletes whatever directory collectionDirectory() names, with all its files; a missing
    // directory is no error. Cleaning before a case rather than after it keeps one that stopped
    // halfway from spoiling the next.
    void SetUp() override { QDir(FontCollections::collectionDirectory()).removeRecursively(); }
};

// Covers two faces of one family, one with a size and one without, and a family with no face
// named. The malformed files further down are made by replacing these names and the size 14 as
// text, so a change here has to be carried over there.
const std::vector<FontDescriptor> kTitles { { QStringLiteral("Serifa"), QStringLiteral("Bold"), 0 },
    { QStringLiteral("Serifa"), QStringLiteral("Italic"), 14 }, { QStringLiteral("Mono One"), {}, 0 } };

TEST_F(FontCollectionTest, AUserCollectionIsKeptChangedAndRemoved)
{
    QString error;
    ASSERT_TRUE(FontCollections::addCollection(QStringLiteral("Titles"), &error)) << error.toStdString();
    EXPECT_FALSE(FontCollections::addCollection(QStringLiteral("Titles"))) << "a second of the name";
    ASSERT_TRUE(FontCollections::addFontDescriptors(kTitles, QStringLiteral("Titles"), &error))
        << error.toStdString();
    // Adding a font the collection already holds succeeds and changes nothing: the comparison with
    // kTitles below expects three descriptors, not four. A collection whose name is taken is
    // refused instead.
    ASSERT_TRUE(FontCollections::addFontDescriptors({ kTitles[0] }, QStringLiteral("Titles"))) << "once only";
    EXPECT_EQ((QStringList { AllFontsCollectionName, QStringLiteral("Titles") }),
        FontCollections::collectionNames());
    EXPECT_FALSE(FontCollections::isReadOnly(QStringLiteral("Titles")));
    EXPECT_TRUE(FontCollections::attributesForCollection(QStringLiteral("Titles")).isEmpty());
    // Serifa has two descriptors but is listed once, and the families keep the order in which they
    // were added rather than being sorted.
    EXPECT_EQ((QStringList { QStringLiteral("Serifa"), QStringLiteral("Mono One") }),
        FontCollections::_familyNamesForCollection(QStringLiteral("Titles")));
    // An empty family asks for all the collection's descriptors in stored order; a named one
    // narrows the answer to that family.
    EXPECT_EQ(kTitles, FontCollections::_fontDescriptorsForFamily({}, QStringLiteral("Titles")));
    EXPECT_EQ((std::vector<FontDescriptor> { kTitles[2] }),
        FontCollections::_fontDescriptorsForFamily(QStringLiteral("Mono One"), QStringLiteral("Titles")));

    // The file is a property list an outside tool reads, with each font's attributes.
    const std::string xml = lwtest::commandOutput("plistutil -i '"
        + pathOf(QStringLiteral("Titles")).toStdString() + "' -f bin -o - | plistutil -i - -f xml -o -");
    // The size must be written as a real, not as an integer or a string.
    for (const char* expected :
        { "NSFontCollectionFontDescriptors", "<string>Mono One</string>", "<real>14" })
        EXPECT_NE(std::string::npos, xml.find(expected)) << expected << "\n" << xml;

    // A family alone takes every face of it.
    ASSERT_TRUE(FontCollections::removeFontDescriptors(
        { { QStringLiteral("Serifa"), {}, 0 } }, QStringLiteral("Titles"), &error))
        << error.toStdString();
    // The descriptor with a family and nothing else took out both Bold and Italic, though Italic
    // was stored with size 14, and left Mono One.
    EXPECT_EQ((std::vector<FontDescriptor> { kTitles[2] }),
        FontCollections::_fontDescriptorsForFamily({}, QStringLiteral("Titles")));
    ASSERT_TRUE(FontCollections::removeCollection(QStringLiteral("Titles"), &error)) << error.toStdString();
    EXPECT_EQ(QStringList { AllFontsCollectionName }, FontCollections::collectionNames());
    EXPECT_FALSE(FontCollections::removeCollection(QStringLiteral("Titles"))) << "already gone";
}

TEST_F(FontCollectionTest, ARenamedCollectionKeepsItsFileWholeAndNoNameIsTakenTwice)
{
    ASSERT_TRUE(FontCollections::addCollection(QStringLiteral("Titles")));
    ASSERT_TRUE(FontCollections::addFontDescriptors(kTitles, QStringLiteral("Titles")));
    ASSERT_TRUE(FontCollections::addCollection(QStringLiteral("Body")));
    // Snapshots from before the first rename. Body must match after every row, and the bytes of
    // Titles must turn up unaltered under its final name.
    const QByteArray kept = readAll(pathOf(QStringLiteral("Titles")));
    const QByteArray body = readAll(pathOf(QStringLiteral("Body")));
    // The order of the rows matters: those that start from Titles need it to be there still, so
    // the row that gives the name up comes last. Renaming a collection to its own name counts as
    // success, not as a name already taken.
    const struct {
        const char* what;
        QString from, to;
        bool renamed;
    } cases[] = {
        { "a name another collection has", QStringLiteral("Titles"), QStringLiteral("Body"), false },
        { "All Fonts", AllFontsCollectionName, QStringLiteral("Everything"), false },
        { "to All Fonts", QStringLiteral("Titles"), AllFontsCollectionName, false },
        { "not a name", QStringLiteral("Titles"), QStringLiteral("a/b"), false },
        { "a hidden name", QStringLiteral("Titles"), QStringLiteral(".hidden"), false },
        { "a missing collection", QStringLiteral("Missing"), QStringLiteral("Found"), false },
        { "its own name", QStringLiteral("Titles"), QStringLiteral("Titles"), true },
        { "a free name", QStringLiteral("Titles"), QStringLiteral("Headings"), true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QString error;
        EXPECT_EQ(FontCollections::renameCollection(c.from, c.to, &error), c.renamed);
        // The error text is filled exactly when the rename is refused, so a success must leave the
        // string empty.
        EXPECT_EQ(error.isEmpty(), c.renamed) << error.toStdString();
        EXPECT_EQ(readAll(pathOf(QStringLiteral("Body"))), body);
    }
    // Body stands before Headings although the collection now called Headings was added first, so
    // the list does not follow the order of creation.
    EXPECT_EQ((QStringList { AllFontsCollectionName, QStringLiteral("Body"), QStringLiteral("Headings") }),
        FontCollections::collectionNames());
    EXPECT_EQ(readAll(pathOf(QStringLiteral("Headings"))), kept);
    EXPECT_EQ(kTitles, FontCollections::_fontDescriptorsForFamily({}, QStringLiteral("Headings")));
}

TEST_F(FontCollectionTest, AllFontsHoldsTheInstalledFamiliesAndCannotBeChanged)
{
    EXPECT_TRUE(FontCollections::isReadOnly(AllFontsCollectionName));
    EXPECT_TRUE(FontCollections::attributesForCollection(AllFontsCollectionName)
                    .value(FontPanelReadOnlyKey)
                    .toBool());
    const QStringList families = FontCollections::_familyNamesForCollection(AllFontsCollectionName);
    // Generic names stand for whichever real font the configuration picks. They are not installed
    // families, so they may not be offered as such.
    for (const char* generic : { "Sans Serif", "Serif", "Monospace" })
        EXPECT_FALSE(families.contains(QString::fromLatin1(generic))) << generic;
    // For All Fonts an empty family gives one descriptor for a family, not one for every face, so
    // the two counts must agree.
    EXPECT_EQ(families.size(),
        qsizetype(FontCollections::_fontDescriptorsForFamily({}, AllFontsCollectionName).size()));
    QString error;
    EXPECT_FALSE(FontCollections::removeCollection(AllFontsCollectionName, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(FontCollections::removeFontDescriptors({ kTitles[2] }, AllFontsCollectionName));
    EXPECT_FALSE(FontCollections::addCollection(AllFontsCollectionName)) << "the name is taken";
    // No file stands behind All Fonts, and the refused calls above must not have made one.
    EXPECT_FALSE(QFile::exists(pathOf(AllFontsCollectionName)));
    // A collection's name becomes a file name: "../Escape" would put Escape.plist beside the
    // collection directory instead of in it. addCollection and isValidName have to agree on these
    // names.
    for (const char* name : { "../Escape", ".hidden", "" }) {
        EXPECT_FALSE(FontCollections::addCollection(QString::fromLatin1(name))) << name;
        EXPECT_FALSE(FontCollections::isValidName(QString::fromLatin1(name))) << name;
    }
}

// Every family the font configuration lists first on a line is there, and nothing it does not
// name at all; a subfamily the toolkit lists on its own (a condensed one) may appear.
TEST_F(FontCollectionTest, AllFontsListsTheFamiliesTheFontConfigurationNames)
{
    // fc-list prints a line for a font with its family names separated by commas, and LC_ALL=C
    // keeps the user's locale out of it. Its errors are dropped, so a machine without the tool
    // gives empty output and the case is skipped.
    const QString lines
        = QString::fromStdString(lwtest::commandOutput("LC_ALL=C fc-list : family 2>/dev/null"));
    if (lines.trimmed().isEmpty())
        GTEST_SKIP() << "no fc-list, or no fonts";
    // A line "Foo,Foo Light" puts Foo in firsts and both names in named. Being sets, they also
    // fold together the many lines that faces of one family give.
    QSet<QString> firsts, named;
    for (const QString& line : lines.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList names = line.split(QLatin1Char(','));
        firsts.insert(names.front().trimmed());
        for (const QString& name : names)
            named.insert(name.trimmed());
    }
    // Two one-way checks replace a plain comparison: a first name must be listed, while an
    // alternative name may be listed or left out.
    const QStringList families = FontCollections::_familyNamesForCollection(AllFontsCollectionName);
    for (const QString& first : firsts)
        EXPECT_TRUE(families.contains(first)) << first.toStdString();
    for (const QString& family : families)
        EXPECT_TRUE(named.contains(family)) << family.toStdString();
}

TEST_F(FontCollectionTest, FilesThatAreNotCollectionsAreRefusedAndLeftAlone)
{
    const QByteArray good = FontCollections::propertyListData(kTitles);
    // Most rows below are cut or altered from this data. If it did not parse to begin with, their
    // refusal would prove nothing.
    ASSERT_TRUE(FontCollections::descriptorsFromPropertyListData(good));
    // A row made with replace() differs from valid data in one respect, so its refusal can be put
    // down to that. replace() edits in place, hence the copy of good, and does nothing when the
    // text is not found: should the writer spell a value differently, the row would stay valid and
    // its check fail. The last row is one byte over the limit.
    const struct {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        { "empty", QByteArray() },
        { "cut short", good.left(good.size() / 2) },
        { "an array at the root", QByteArray("<plist version=\"1.0\"><array/></plist>") },
        { "no fonts", QByteArray("<plist version=\"1.0\"><dict/></plist>") },
        { "a font that is a string",
            QByteArray("<plist "
                       "version=\"1.0\"><dict><key>NSFontCollectionFontDescriptors</key><array><string>x</"
                       "string></array></dict></plist>") },
        { "an empty family", QByteArray(good).replace("<string>Mono One</string>", "<string></string>") },
        { "a face that is a number",
            QByteArray(good).replace("<string>Bold</string>", "<integer>3</integer>") },
        { "a negative size", QByteArray(good).replace("<real>14", "<real>-14") },
        { "a size beyond any font", QByteArray(good).replace("<real>14", "<real>1e9") },
        { "a size that is text", QByteArray(good).replace("<real>14</real>", "<string>14</string>") },
        { "a family name too long", QByteArray(good).replace("Mono One", QByteArray(300, 'M')) },
        { "larger than a collection may be", QByteArray(FontCollections::kMaxFileBytes + 1, ' ') },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QString error;
        EXPECT_FALSE(FontCollections::descriptorsFromPropertyListData(c.bytes, &error));
        EXPECT_FALSE(error.isEmpty());
        // As a file, it lists no family, takes no change and stays as it was.
        QDir().mkpath(FontCollections::collectionDirectory());
        // The file is written directly, not through FontCollections, in a directory that had to be
        // made first because SetUp removed it. Truncating matters as the rows share one file and a
        // shorter one must not keep the tail of the last.
        QFile file(pathOf(QStringLiteral("Bad")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.bytes);
        // Closing flushes the buffered bytes, so the calls below read the whole file.
        file.close();
        EXPECT_TRUE(FontCollections::_familyNamesForCollection(QStringLiteral("Bad")).isEmpty());
        // The parse above filled the string; left as it was, the next check on it would pass
        // whatever addFontDescriptors did.
        error.clear();
        EXPECT_FALSE(FontCollections::addFontDescriptors(kTitles, QStringLiteral("Bad"), &error));
        EXPECT_FALSE(error.isEmpty());
        // The refusal has to come before any write, or a damaged file would be replaced by one
        // holding just the new fonts.
        EXPECT_EQ(c.bytes, readAll(pathOf(QStringLiteral("Bad"))));
    }
}

// A class the process knows how to make, which a descriptor archive must not hold.
class Intruder : public Foundation::Object, public Foundation::Coding
{
public:
    // The factory in the next case is registered under this same string; the two must match for
    // the unarchiver to be able to make the class.
    QString archiveClassName() const override { return QStringLiteral("LWIntruder"); }
    void encodeWithCoder(Foundation::KeyedArchiver&) const override { }
};

TEST_F(FontCollectionTest, DraggedDescriptorsTravelAsAnArchiveOfFontsOnly)
{
    for (const double size : { 12.0, 0.0 }) {
        // The size goes with the fonts only when it is above 0.
        EXPECT_EQ(size > 0, archivedFontDescriptors({ kTitles[0] }, size).contains("NSFontSizeAttribute"))
            << size;
        const QByteArray data = archivedFontDescriptors(kTitles, size);
        // Neither round sends -1, so in the round with size 0 the call itself must have set back
        // to 0: a size absent from the archive is reported as 0, not left untouched.
        double back = -1;
        const auto fonts = unarchivedFontDescriptors(data, &back);
        ASSERT_TRUE(fonts) << size;
        EXPECT_EQ(kTitles, *fonts);
        EXPECT_EQ(size, back);
    }
    // Counts the runs of the factory below. Because the class is registered, its refusal cannot be
    // due to an unknown name, and a count of 0 shows that it is turned away before an object is
    // made.
    int made = 0;
    Foundation::KeyedUnarchiver::registerClassFactory(
        QStringLiteral("LWIntruder"), [&](Foundation::KeyedUnarchiver&) {
            ++made;
            return std::make_shared<Intruder>();
        });
    // The object sits in the array where a font descriptor belongs, so its class is the thing that
    // is wrong.
    const QByteArray intruder = Foundation::KeyedArchiver::archivedDataWithRootValue(
        QVariantMap { { QStringLiteral("NSFontCollectionFontDescriptors"),
            QVariantList { QVariant::fromValue(Foundation::ObjectRef(std::make_shared<Intruder>())) } } });
    // The row without a family is made by archivedFontDescriptors itself: the writing side does
    // not check what it is given, and the reading side has to.
    const struct {
        const char* what;
        QByteArray data;
    } refused[] = {
        { "another class", intruder },
        { "a font without a family",
            archivedFontDescriptors({ { QString(), QStringLiteral("Bold"), 0 } }, 0) },
        { "a list that is not an array",
            Foundation::KeyedArchiver::archivedDataWithRootValue(
                QVariantMap { { QStringLiteral("NSFontCollectionFontDescriptors"), 3 } }) },
        { "not an archive", QByteArray("bplist00 but no more") },
    };
    for (const auto& c : refused)
        EXPECT_FALSE(unarchivedFontDescriptors(c.data)) << c.what;
    EXPECT_EQ(0, made) << "the other class was never made";
}

TEST_F(FontCollectionTest, DraggedNamesTravelAsAPropertyListArrayOfStrings)
{
    const QStringList names { QStringLiteral("Serifa"), QStringLiteral("Mono One") };
    const QByteArray data = propertyListDataForNames(names);
    EXPECT_TRUE(data.startsWith("<?xml"));
    // value_or turns a refusal into an empty list, so it shows up as a failed comparison and not
    // as a read of an empty optional.
    EXPECT_EQ(names, namesFromPropertyListData(data).value_or(QStringList {}));
    // One bad entry refuses the whole list: the second text is not cut down to its good string
    // "A". An empty string is not accepted as a name either.
    const char* refused[] = {
        "<plist version=\"1.0\"><dict/></plist>",
        "<plist version=\"1.0\"><array><string>A</string><integer>3</integer></array></plist>",
        "<plist version=\"1.0\"><array><string></string></array></plist>",
        "not a list",
    };
    for (const char* text : refused)
        EXPECT_FALSE(namesFromPropertyListData(QByteArray(text))) << text;
}

class CollectionPanel final : public FontPanel
{
};

TEST_F(FontCollectionTest, ThePanelsCollectionButtonsAddUnderAFreeNameAndRemoveOnlyTheUsers)
{
    CollectionPanel panel;
    EXPECT_EQ(AllFontsCollectionName, panel._currentCollectionName());
    QString error;
    // Button 0 removes the current collection and button 1 adds one.
    EXPECT_FALSE(panel.collectionButtonPressed(0, &error)) << "All Fonts stays";
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(AllFontsCollectionName, panel._currentCollectionName());

    // With the plain name taken beforehand, the panel has to count on: the first press gives "New
    // Collection 2", and the second, finding both in use, gives "New Collection 3". The collection
    // just added becomes the current one.
    ASSERT_TRUE(FontCollections::addCollection(QStringLiteral("New Collection")));
    ASSERT_TRUE(panel.collectionButtonPressed(1, &error)) << error.toStdString();
    EXPECT_EQ(QStringLiteral("New Collection 2"), panel._currentCollectionName());
    ASSERT_TRUE(panel.collectionButtonPressed(1, &error)) << error.toStdString();
    EXPECT_EQ(QStringLiteral("New Collection 3"), panel._currentCollectionName());

    // The last press left "New Collection 3" current, and button 0 acts on the current collection,
    // so the one to remove is chosen first. The failed choice that follows must not move the
    // selection.
    ASSERT_TRUE(panel._chooseCollectionNamed(QStringLiteral("New Collection 2")));
    EXPECT_FALSE(panel._chooseCollectionNamed(QStringLiteral("Missing")));
    EXPECT_EQ(QStringLiteral("New Collection 2"), panel._currentCollectionName());
    ASSERT_TRUE(panel.collectionButtonPressed(0, &error)) << error.toStdString();
    // After a removal the panel falls back to All Fonts, not to a neighbouring collection.
    EXPECT_EQ(AllFontsCollectionName, panel._currentCollectionName());
    const QStringList names = FontCollections::collectionNames();
    // Compared as sets, so that the order of the names plays no part here.
    EXPECT_EQ((QSet<QString> { AllFontsCollectionName, QStringLiteral("New Collection"),
                  QStringLiteral("New Collection 3") }),
        QSet<QString>(names.begin(), names.end()));
    // A number that belongs to no button is refused, and the error argument may be left out.
    EXPECT_FALSE(panel.collectionButtonPressed(7));
}

} // namespace
