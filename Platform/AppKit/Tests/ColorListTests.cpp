// The user's colour lists: saved as property lists in the colour-list folder that an outside tool
// reads, read back in order, and refused (never cut or guessed at) when a file is not a list.

#include <AppKit/ColorList.h>

#include "ToolOutput.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

using namespace AppKit;

namespace
{

// Saves colour lists to disk and reads them back, both through the class and through an outside
// property list tool. Most tests start from the same three-colour list, write it to the lists
// folder and compare order and colours after reading. The refusal tests damage that list's bytes
// in one way at a time, or give it a name that is not allowed, and expect an error text. The
// folder lies under XDG_DATA_HOME, which must be set for the run.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Makes the folder first, since each test begins without one. The ASSERT leaves only this helper,
// not the test that called it.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Each case starts with no lists.
class ColorListTest : public ::testing::Test
{
protected:
    // Deletes the whole folder with everything in it, so XDG_DATA_HOME has to point at a place
    // meant for tests.
    void SetUp() override { QDir(ColorList::colorListDirectory()).removeRecursively(); }
};

// Kick and Pad are appended in turn and Rest is then put in at 0, so the order is Rest, Kick, Pad
// and differs from the order of the calls. Pad is half transparent, so alpha is tested too.
ColorList studio()
{
    ColorList list(QStringLiteral("Studio"));
    list.setColorForKey(QColor(230, 50, 20), QStringLiteral("Kick"));
    list.setColorForKey(QColor(20, 120, 200, 128), QStringLiteral("Pad"));
    list.insertColor(QColor(0, 0, 0), QStringLiteral("Rest"), 0);
    return list;
}

TEST_F(ColorListTest, ASavedListLandsInTheColorsFolderAndReadsBackInOrder)
{
    const ColorList list = studio();
    QString error;
    ASSERT_TRUE(list.writeToFile(&error)) << error.toStdString();
    const QString path = ColorList::colorListDirectory() + QStringLiteral("/Studio.plist");
    EXPECT_TRUE(
        path.startsWith(qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/loopwright/Colors/")));
    ASSERT_TRUE(QFile::exists(path));
    // Names come back without the folder or the ".plist" ending, ready to pass to colorListNamed.
    EXPECT_EQ(QStringList { QStringLiteral("Studio") }, ColorList::availableColorListNames());

    const auto back = ColorList::colorListNamed(QStringLiteral("Studio"), &error);
    ASSERT_TRUE(back) << error.toStdString();
    EXPECT_EQ((QStringList { QStringLiteral("Rest"), QStringLiteral("Kick"), QStringLiteral("Pad") }),
        back->allKeys());
    EXPECT_EQ(QColor(230, 50, 20).rgba(), back->colorWithKey(QStringLiteral("Kick")).rgba());
    EXPECT_EQ(QColor(20, 120, 200, 128).rgba(), back->colorWithKey(QStringLiteral("Pad")).rgba());
    // A key that is not in the list gives an invalid colour, which callers can tell from a real
    // black such as Rest.
    EXPECT_FALSE(back->colorWithKey(QStringLiteral("Snare")).isValid());
}

TEST_F(ColorListTest, AnOutsideToolReadsTheSavedList)
{
    ASSERT_TRUE(studio().writeToFile());
    const std::string path
        = (ColorList::colorListDirectory() + QStringLiteral("/Studio.plist")).toStdString();
    // Through the binary form and back: the tool has parsed every value.
    const std::string xml
        = lwtest::commandOutput("plistutil -i '" + path + "' -f bin -o - | plistutil -i - -f xml -o -");
    // The list's name and its colours' keys are stored as string values, while Alpha is a
    // dictionary key inside a colour.
    for (const char* expected : { "<string>Studio</string>", "<string>Kick</string>", "<key>Alpha</key>" })
        EXPECT_NE(std::string::npos, xml.find(expected)) << expected << "\n" << xml;
}

TEST_F(ColorListTest, ASecondSaveReplacesTheFirstWhole)
{
    ColorList list = studio();
    ASSERT_TRUE(list.writeToFile());
    list.removeColorWithKey(QStringLiteral("Kick"));
    // Pad is already in the list, so its colour changes in place and its position stays. With Kick
    // gone, the order is Rest, Pad.
    list.setColorForKey(Qt::green, QStringLiteral("Pad"));
    ASSERT_TRUE(list.writeToFile());
    const auto back = ColorList::colorListNamed(QStringLiteral("Studio"));
    ASSERT_TRUE(back);
    EXPECT_EQ((QStringList { QStringLiteral("Rest"), QStringLiteral("Pad") }), back->allKeys());
    EXPECT_EQ(QColor(Qt::green).rgba(), back->colorWithKey(QStringLiteral("Pad")).rgba());
    // No temporary file is left beside it.
    EXPECT_EQ(QStringList { QStringLiteral("Studio.plist") },
        QDir(ColorList::colorListDirectory()).entryList(QDir::Files | QDir::Hidden));
}

TEST_F(ColorListTest, NamesThatCouldLeaveTheFolderAreRefused)
{
    // An empty name, a leading dot, a slash and 256 characters are each refused. An empty path
    // from pathForName is the sign of refusal, and both writing and reading fail on such a name.
    for (const QString& name : { QString(), QStringLiteral(".hidden"), QStringLiteral(".."),
             QStringLiteral("../Outside"), QStringLiteral("a/b"), QString(256, QLatin1Char('n')) }) {
        SCOPED_TRACE(name.left(20).toStdString());
        EXPECT_TRUE(ColorList::pathForName(name).isEmpty());
        QString error;
        EXPECT_FALSE(ColorList(name).writeToFile(&error));
        EXPECT_FALSE(error.isEmpty());
        EXPECT_FALSE(ColorList::colorListNamed(name));
    }
    // "../Outside" taken literally would land one level above the Colors folder, so that is where
    // a stray file is looked for.
    EXPECT_FALSE(QFile::exists(
        QString::fromUtf8(qgetenv("XDG_DATA_HOME")) + QStringLiteral("/loopwright/Outside.plist")));
}

TEST_F(ColorListTest, FilesThatAreNotColourListsAreRefusedAndLeftAlone)
{
    // Several cases below edit this text by search and replace, so they depend on the writer's
    // exact tabs and line breaks. If the layout changes, a replacement finds nothing, the list
    // stays valid and its case fails. In the component case, Kick's red of about 0.90 becomes
    // 7.90.
    const QByteArray good = studio().propertyListData();
    ASSERT_TRUE(ColorList::fromPropertyListData(good));
    const struct {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        { "empty", QByteArray() },
        { "cut short", good.left(good.size() / 2) },
        { "an array at the root", QByteArray("<plist version=\"1.0\"><array/></plist>") },
        { "no colours",
            QByteArray("<plist version=\"1.0\"><dict><key>Name</key><string>A</string></dict></plist>") },
        { "a component above 1",
            QByteArray(good).replace("<key>Red</key>\n\t\t\t<real>0", "<key>Red</key>\n\t\t\t<real>7") },
        { "a name that leaves the folder",
            QByteArray(good).replace("<string>Studio</string>", "<string>../x</string>") },
        { "two colours under one key",
            QByteArray(good).replace("<string>Kick</string>", "<string>Pad</string>") },
        { "a key that is a number",
            QByteArray(good).replace("<string>Kick</string>", "<integer>3</integer>") },
        { "larger than a list may be", QByteArray(ColorList::kMaxFileBytes + 1, ' ') },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QString error;
        EXPECT_FALSE(ColorList::fromPropertyListData(c.bytes, &error));
        // A refusal must come with a reason, since the caller has nothing else to show the user.
        EXPECT_FALSE(error.isEmpty());
        // As a file, it is refused the same way and stays as it was.
        const QString path = ColorList::pathForName(QStringLiteral("Bad"));
        writeFile(path, c.bytes);
        EXPECT_FALSE(ColorList::colorListNamed(QStringLiteral("Bad")));
        // Reading must not repair, empty or remove a file it cannot use; the bytes are compared
        // with those written.
        EXPECT_EQ(c.bytes, readAll(path));
    }
}

} // namespace
