// File-browser nodes on folders made here: which items become children, in what order, what each
// node knows, and the hidden list.

#include "FileNode.h"
#include "TestScratch.h"
#include "ToolOutput.h"
#include "UnwrittenPipe.h"
#include "WidgetsTestApp.h"

#include <Foundation/Exception.h>

#include <QIcon>

#include <Unprivileged.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{

// The parent folder must already exist, because a stream that fails to open here reports nothing.
// The default text is a single byte, so the file has a name and an extension but no real media
// content.
void touch(const fs::path& path, const std::string& text = "x")
{
    std::ofstream(path) << text;
}

void run(const std::string& command)
{
    // The tool's error text is joined to its standard output, so commandOutput receives both.
    lwtest::commandOutput(command + " 2>&1");
}

void makeSound(const fs::path& path)
{
    // sox picks the container from the extension, so the same call makes an AIFF or a WAV. The
    // path stands in single quotes and must not contain one itself.
    run("sox -n -r 44100 -c 1 '" + path.string() + "' synth 0.1 sine 440");
}

// Finder flags as the extended attribute holds them: big-endian at bytes 8 and 9 of 32.
void setFinderFlags(const fs::path& path, UInt16 flags)
{
    // 32 bytes as two digits each, plus the closing nul. Every snprintf writes its own nul, which
    // the next pair overwrites.
    char hex[65];
    std::string bytes(32, '\0');
    // For flags 0x4000, byte 8 becomes 0x40 and byte 9 becomes 0x00. The UInt8 cast in the loop
    // keeps bytes from 0x80 up from being sign-extended and printed as "ff".
    bytes[8] = char(flags >> 8);
    bytes[9] = char(flags & 0xff);
    for (int i = 0; i < 32; ++i)
        std::snprintf(hex + 2 * i, 3, "%02x", unsigned(UInt8(bytes[size_t(i)])));
    // The 0x prefix makes setfattr decode the value as hexadecimal instead of storing the digits
    // as text.
    run("setfattr -n user.loopwright.FinderInfo -v 0x" + std::string(hex, 64) + " '" + path.string() + "'");
}

// Keeps the order of children(), so comparing the result checks the sorting as well as the
// selection.
std::vector<std::string> childNames(FileNode& node)
{
    std::vector<std::string> names;
    for (const auto& child : node.children())
        names.push_back(child->name().toStdString());
    return names;
}

// Makes a node without a parent, named after the last path component. The result can be empty when
// the item is refused, so callers check it before use.
std::shared_ptr<FileNode> topNode(const fs::path& path)
{
    return FileNode::initWithFullPath(
        QString::fromStdString(path.string()), nullptr, QString::fromStdString(path.filename().string()));
}

// The hidden-list path and the mount roots are static settings shared by all nodes, so SetUp
// points them into the scratch folder and TearDown sets system paths again; otherwise later tests
// would look into a folder that is gone. The list file itself is not created here, so a test
// without one runs with a missing list.
class FileNodeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FileNode::setHiddenListPath(QString::fromStdString((dir / "hidden-list").string()));
        FileNode::setMountRoots({ QString::fromStdString((dir / "mnt").string()) });
    }
    void TearDown() override
    {
        FileNode::setHiddenListPath(QStringLiteral("/.hidden"));
        FileNode::setMountRoots(
            { QStringLiteral("/media"), QStringLiteral("/run/media"), QStringLiteral("/mnt") });
    }
    lwtest::ScratchDir dir;
};

} // namespace

TEST_F(FileNodeTest, ShowsOnlyReadableShownItemsSortedByName)
{
    const fs::path folder = dir / "browse";
    fs::create_directories(folder / "Folder" / "inner");
    makeSound(folder / "loop.aif");
    makeSound(folder / "Beat.wav");
    makeSound(folder / "ghost.aif");
    // ghost.aif is made exactly like loop.aif, so only this flag can account for its absence from
    // the expected children.
    setFinderFlags(folder / "ghost.aif", 0x4000);
    touch(folder / ".dotfile.aif");
    touch(folder / "manual.pdf");
    touch(folder / "song.mid");
    fs::create_directory_symlink(folder / "Folder", folder / "link to folder");
    fs::create_directories(folder / "Tool.app" / "Contents");
    setFinderFlags(folder / "Tool.app", 0x2000);
    // A folder on disk, yet expected as a project that is neither directory nor container and
    // reports no children, although it holds "Audio Files".
    fs::create_directories(folder / "Session.qzap" / "Audio Files");
    fs::create_symlink(folder / "Beat.wav", folder / "Zed link.wav");
    // The target is not created, so the link is broken and must be left out, while the link to
    // Beat.wav appears under its own name.
    fs::create_symlink(folder / "gone.aif", folder / "zz broken.aif");
    // The upper-case extension must be recognised as AIFF just like the lower-case one.
    fs::copy_file(folder / "loop.aif", folder / "ZZ.AIF");

    auto node = topNode(folder);
    ASSERT_TRUE(node);
    struct Expected {
        const char* name;
        bool directory;
        bool container;
        NodeType type;
        bool alias;
    };
    // The order ignores case: "link to folder" and "loop.aif" come before "Session.qzap", which
    // plain byte order would put ahead of them.
    const Expected expected[] = {
        { "Beat.wav", false, false, kNodeTypeWAVE, false },
        { "Folder", true, true, kNodeTypeFolder, false },
        { "link to folder", true, true, kNodeTypeFolder, true },
        { "loop.aif", false, false, kNodeTypeAIFF, false },
        { "Session.qzap", false, false, kNodeTypeAudioProject, false },
        { "Zed link.wav", false, false, kNodeTypeWAVE, true },
        { "ZZ.AIF", false, false, kNodeTypeAIFF, false },
    };
    // An assertion, because the loop below goes by index; on failure it prints the names that were
    // found.
    ASSERT_EQ(node->childrenCount(), int(std::size(expected))) << ::testing::PrintToString(childNames(*node));
    for (size_t i = 0; i < std::size(expected); ++i) {
        const auto child = node->childAtIndex(int(i));
        const Expected& e = expected[i];
        SCOPED_TRACE(e.name);
        EXPECT_EQ(child->name().toStdString(), e.name);
        EXPECT_EQ(child->isDirectory(), e.directory);
        EXPECT_EQ(child->isContainer(), e.container);
        EXPECT_EQ(child->nodeType(), e.type);
        EXPECT_EQ(child->isAlias(), e.alias);
        EXPECT_EQ(child->parent(), node.get());
        // For links, too, the path is the item's own place in this folder, not that of its target.
        EXPECT_EQ(child->fullPath().toStdString(), (folder / e.name).string());
    }
    // The folder and the link to it must both list "inner", so children are read through the link.
    EXPECT_EQ(childNames(*node->childAtIndex(1)), std::vector<std::string>({ "inner" }));
    EXPECT_EQ(childNames(*node->childAtIndex(2)), std::vector<std::string>({ "inner" }));
    EXPECT_EQ(node->childAtIndex(4)->childrenCount(), 0);
    // An index just past the end or below zero gives an empty pointer rather than an error.
    EXPECT_FALSE(node->childAtIndex(int(std::size(expected))));
    EXPECT_FALSE(node->childAtIndex(-1));
    // Qt needs an application object before icons can be drawn, so it is made before icon() is
    // called.
    lwtest::widgetsApp();
    EXPECT_FALSE(node->childAtIndex(3)->icon().isNull());
}

TEST_F(FileNodeTest, NonAsciiNamesSortWithoutRegardToCase)
{
    const fs::path folder = dir / "names";
    fs::create_directory(folder);
    for (const char* name : { "über.wav", "Zebra.wav", "ähnlich.wav", "ÉCLAIR.wav", "éa.wav", "Ünter.wav",
             "straße.wav", "almond.wav" })
        makeSound(folder / name);
    auto node = topNode(folder);
    ASSERT_TRUE(node);
    // Accented letters sort with their base letters: "ähnlich" precedes "almond" because h comes
    // before l, and "über" precedes "Ünter" because b comes before n. By UTF-8 bytes all of the
    // accented names would follow "Zebra".
    const std::vector<std::string> sorted = { "ähnlich.wav", "almond.wav", "éa.wav", "ÉCLAIR.wav",
        "straße.wav", "über.wav", "Ünter.wav", "Zebra.wav" };
    EXPECT_EQ(childNames(*node), sorted);
}

TEST_F(FileNodeTest, HiddenListLeavesItemsOutExceptUnderMountRoots)
{
    // The entries have leading blanks and both kinds of line end. The last line is longer than one
    // piece of 764 characters, so its remainder, "Tail Piece", becomes an entry of its own and
    // hides that folder.
    std::ofstream(dir / "hidden-list") << "  Secret Folder\r\n\tTrash Can\n"
                                       << std::string(764, 'L') << "Tail Piece\n";
    // Both places get the same four folders. Only "mnt" was set as a mount root in SetUp, so there
    // all four stay visible, while "home" keeps just one.
    for (const fs::path& base : { dir / "home", dir / "mnt" / "disk" }) {
        fs::create_directories(base / "Secret Folder");
        fs::create_directories(base / "Trash Can");
        fs::create_directories(base / "Visible");
        fs::create_directories(base / "Tail Piece");
    }
    auto home = topNode(dir / "home");
    auto disk = topNode(dir / "mnt" / "disk");
    ASSERT_TRUE(home && disk);
    EXPECT_EQ(childNames(*home), std::vector<std::string>({ "Visible" }));
    EXPECT_EQ(disk->childrenCount(), 4);
}

TEST_F(FileNodeTest, MissingHiddenListHidesNothingAndIsReadOnce)
{
    fs::create_directories(dir / "a" / "Secret");
    auto first = topNode(dir / "a");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->childrenCount(), 1);
    // The list appears only after the first listing. sync() reads the folder again but not the
    // list, so "Secret" must still be counted.
    std::ofstream(dir / "hidden-list") << "Secret\n";
    first->sync();
    EXPECT_EQ(first->childrenCount(), 1);
}

TEST_F(FileNodeTest, HiddenListThatIsAPipeHidesNothingAndIsNotWaitedOn)
{
    fs::create_directories(dir / "a" / "Secret");
    // Opening a pipe for reading normally blocks until a writer comes, and this one has none. The
    // last check makes sure that no reader had to be released from such a wait.
    lwtest::UnwrittenPipe pipe(dir / "hidden-list");
    auto node = topNode(dir / "a");
    ASSERT_TRUE(node);
    EXPECT_EQ(node->childrenCount(), 1);
    EXPECT_FALSE(pipe.freedABlockedReader());
}

TEST(FileNodeHiddenList, EntriesOfTheText)
{
    struct Case {
        const char* label;
        std::string text;
        std::vector<std::string> entries;
    };
    const std::string longLine(800, 'x');
    // Only a newline starts the next entry; a carriage return, form feed or nul drops the rest of
    // its line, so "two\rgone" gives "two". Leading blanks go, trailing ones stay. 800 characters
    // split into 764 and 36, and a line of exactly 764 leaves its newline to form an empty second
    // entry.
    const Case cases[] = {
        { "leading blanks", " \t a b \n", { "a b " } },
        { "line ends", "one\r\ntwo\rgone\nthree\ffour", { "one", "two", "three" } },
        { "empty lines", "\n\nz", { "", "", "z" } },
        { "long line in pieces", longLine + "\n", { std::string(764, 'x'), std::string(36, 'x') } },
        { "exactly one piece", std::string(764, 'y') + "\n", { std::string(764, 'y'), "" } },
        { "nul ends an entry", std::string("ab\0cd\nef", 8), { "ab", "ef" } },
        { "nothing", "", {} },
    };
    for (const Case& c : cases)
        EXPECT_EQ(FileNode::hiddenListEntries(c.text.data(), c.text.size()), c.entries) << c.label;
}

TEST_F(FileNodeTest, AudioVideoAndPlayablePaths)
{
    makeSound(dir / "tone.aif");
    makeSound(dir / "tone.wav");
    touch(dir / "paper.pdf");
    run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=64x48:rate=10:duration=0.5 -f lavfi -i "
        "sine=duration=0.5 -c:v mpeg4 -c:a pcm_s16le -shortest '"
        + (dir / "sound.mov").string() + "'");
    run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=64x48:rate=10:duration=0.5 -c:v mpeg4 '"
        + (dir / "silent.mov").string() + "'");
    fs::create_symlink(dir / "tone.wav", dir / "link1");
    // A chain of two links, whose middle one has no extension. The playable path must be the final
    // file, tone.wav, not link1.
    fs::create_symlink(dir / "link1", dir / "link2.wav");
    struct Case {
        const char* file;
        bool audio;
        bool video;
        std::string playable;
    };
    const Case cases[] = {
        { "tone.aif", true, false, (dir / "tone.aif").string() },
        { "tone.wav", true, false, (dir / "tone.wav").string() },
        { "sound.mov", true, true, (dir / "sound.mov").string() },
        { "silent.mov", false, true, (dir / "silent.mov").string() },
        { "link2.wav", true, false, (dir / "tone.wav").string() },
        { "paper.pdf", false, false, "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        auto node = topNode(dir / c.file);
        ASSERT_TRUE(node);
        EXPECT_EQ(node->hasAudio(), c.audio);
        EXPECT_EQ(node->hasVideo(), c.video);
        EXPECT_EQ(node->resolveFilePath().toStdString(), c.playable);
    }
    // A path that does not exist resolves to a null string.
    EXPECT_TRUE(FileNode::resolveAlias((dir / "gone").c_str()).isNull());
}

TEST_F(FileNodeTest, UnreadableItemsOfShownTypes)
{
    // Permission bits do not stop root from reading, so the test gives up its privileges first;
    // otherwise the locked sound would be readable.
    const lwtest::UnprivilegedScope unprivileged;
    ASSERT_TRUE(unprivileged.ok());
    makeSound(dir / "locked.aif");
    touch(dir / "locked.pdf");
    fs::permissions(dir / "locked.aif", fs::perms::none);
    fs::permissions(dir / "locked.pdf", fs::perms::none);
    // Both files are equally unreadable, but only the sound is refused a node.
    EXPECT_FALSE(topNode(dir / "locked.aif"));
    EXPECT_TRUE(topNode(dir / "locked.pdf"));
}

TEST_F(FileNodeTest, SyncRereadsTheFolder)
{
    fs::create_directories(dir / "f");
    makeSound(dir / "f" / "b.wav");
    auto node = topNode(dir / "f");
    ASSERT_TRUE(node);
    EXPECT_EQ(childNames(*node), std::vector<std::string>({ "b.wav" }));
    makeSound(dir / "f" / "a.wav");
    fs::remove(dir / "f" / "b.wav");
    // The folder has already changed on disk, but the node keeps the children it loaded first
    // until sync() is called.
    EXPECT_EQ(childNames(*node), std::vector<std::string>({ "b.wav" }));
    node->sync();
    EXPECT_EQ(childNames(*node), std::vector<std::string>({ "a.wav" }));
}

TEST_F(FileNodeTest, FolderThatCannotBeOpenedRaisesFileNode)
{
    fs::create_directories(dir / "gone");
    auto node = topNode(dir / "gone");
    ASSERT_TRUE(node);
    // The folder is removed after the node was made but before its first listing, so the error
    // arises in children() and not when the node is created.
    fs::remove(dir / "gone");
    try {
        node->children();
        ADD_FAILURE() << "no exception";
    } catch (const Foundation::Exception& e) {
        EXPECT_EQ(e.name(), QStringLiteral("FileNode"));
        EXPECT_EQ(e.reason(),
            QStringLiteral("loadChildren got error = 2 (No such file or directory) from opendir()"));
    }
    // At the edge of an event handler the error is reported, not thrown on.
    EXPECT_NO_THROW(Foundation::performAtEventEdge("FileNodeTest", [&] { node->children(); }));
}

TEST_F(FileNodeTest, RootAndDescendantPaths)
{
    // No name is given, yet the root must end up with one that is not empty.
    auto root = FileNode::initWithFullPath(QStringLiteral("/"), nullptr, nullptr, kNodeTypeFolder, true);
    ASSERT_TRUE(root);
    EXPECT_TRUE(root->isSlash());
    EXPECT_EQ(root->pathName(), QStringLiteral("/"));
    EXPECT_FALSE(root->name().isEmpty());
    // The parent is handed over as a plain pointer, so `root` is kept alive for as long as its
    // descendants are used.
    auto child
        = FileNode::initWithFullPath(QStringLiteral("/tmp"), root.get(), nullptr, kNodeTypeFolder, true);
    ASSERT_TRUE(child);
    // The trailing slash must disappear from fullPath(). Nothing here creates /tmp/x, so the node
    // must not depend on the item being there.
    auto grandchild
        = FileNode::initWithFullPath(QStringLiteral("/tmp/x/"), child.get(), nullptr, kNodeTypePDF, false);
    ASSERT_TRUE(grandchild);
    EXPECT_EQ(child->fullPath(), QStringLiteral("/tmp"));
    EXPECT_EQ(grandchild->fullPath(), QStringLiteral("/tmp/x"));
}

TEST_F(FileNodeTest, DescriptionPrintsWholeAddresses)
{
    fs::create_directories(dir / "d");
    makeSound(dir / "d" / "a.wav");
    auto node = topNode(dir / "d");
    ASSERT_TRUE(node);
    auto child = node->childAtIndex(0);
    ASSERT_TRUE(child);
    lwtest::widgetsApp();
    // Called for its effect: the icon is loaded, so the description must then show something other
    // than a null address for it.
    child->icon();
    char expected[256];
    // The expected text is made with the same %p format, so the addresses must appear in full and
    // unshortened.
    std::snprintf(expected, sizeof expected, "parent = %p, self = %p", static_cast<void*>(node.get()),
        static_cast<void*>(child.get()));
    const QString text = child->description();
    EXPECT_TRUE(text.contains(QString::fromLatin1(expected))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("icon = 0x0"))) << text.toStdString();
    // The folder's description includes its child's, with the name at the start of a line.
    EXPECT_TRUE(node->description().contains(QStringLiteral("\nname = a.wav")))
        << node->description().toStdString();
}
