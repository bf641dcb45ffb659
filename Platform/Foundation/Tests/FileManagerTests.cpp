// File attributes with and without following a symbolic link, and the display components of a path.

#include <Foundation/FileManager.h>

#include <Foundation/FilePathText.h>

#include <TestScratch.h>

#include <QDateTime>

#include <Unprivileged.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace Foundation;

namespace
{

// Sets the file's modification time (not following a link) to seconds since the epoch.
void setModified(const std::filesystem::path& path, time_t seconds, long nanoseconds = 0)
{
    // utimensat takes the access time first and the modification time second, so only the second
    // carries the nanoseconds.
    const timespec times[2] = { { seconds, 0 }, { seconds, nanoseconds } };
    // A failed ASSERT leaves this helper only; the calling test goes on, with the failure
    // recorded.
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

} // namespace

// File and link get different modification times, so the date in an answer shows which of the two
// was read.
TEST(FileManager, AttributesFollowALinkOnlyWhenAsked)
{
    lwtest::ScratchDir dir;
    const auto file = dir / "Loop.aif";
    std::ofstream(file) << "12345";
    // Set explicitly, since the mode of a new file depends on the process's umask.
    std::filesystem::permissions(file, std::filesystem::perms(0640));
    // 250,000,000 ns are 250 ms, so the date expected below is 1,000,000,000,250 ms: the fraction
    // of a second must survive.
    setModified(file, 1'000'000'000, 250'000'000);
    const auto link = dir / "Link.aif";
    // The link is made before its time is set, and setting that time leaves the file's own alone.
    std::filesystem::create_symlink(file, link);
    setModified(link, 2'000'000'000);

    auto& manager = FileManager::defaultManager();
    const auto followed = manager.fileAttributesAtPath(QString::fromStdString(link.string()), true);
    ASSERT_TRUE(followed);
    EXPECT_EQ(followed->value(NSFileModificationDate).toDateTime(),
        QDateTime::fromMSecsSinceEpoch(1'000'000'000'250));
    // The five bytes written to the file, not the size of the link itself.
    EXPECT_EQ(followed->value(NSFileSize).toULongLong(), 5u);
    EXPECT_EQ(followed->value(NSFilePosixPermissions).toInt(), 0640);
    EXPECT_EQ(followed->value(NSFileType).toString(), NSFileTypeRegular);

    const auto itself = manager.fileAttributesAtPath(QString::fromStdString(link.string()), false);
    ASSERT_TRUE(itself);
    EXPECT_EQ(itself->value(NSFileType).toString(), NSFileTypeSymbolicLink);
    EXPECT_EQ(
        itself->value(NSFileModificationDate).toDateTime(), QDateTime::fromSecsSinceEpoch(2'000'000'000));

    const auto folder = manager.fileAttributesAtPath(QString::fromStdString(dir.path().string()), true);
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->value(NSFileType).toString(), NSFileTypeDirectory);
}

// Following a dangling link finds nothing to describe, while the link itself still has attributes.
// A missing file and an empty path have none either way.
TEST(FileManager, UnreadableAttributesAnswerNone)
{
    lwtest::ScratchDir dir;
    const auto dangling = dir / "Dangling.aif";
    std::filesystem::create_symlink(dir / "Gone.aif", dangling);
    auto& manager = FileManager::defaultManager();
    EXPECT_FALSE(manager.fileAttributesAtPath(QString::fromStdString(dangling.string()), true));
    EXPECT_TRUE(manager.fileAttributesAtPath(QString::fromStdString(dangling.string()), false));
    EXPECT_FALSE(manager.fileAttributesAtPath(QString::fromStdString((dir / "Gone.aif").string()), false));
    EXPECT_FALSE(manager.fileAttributesAtPath(QString(), true));
}

// Slashes only separate: a leading, doubled or trailing one adds no empty component, so
// "/home//ada/" gives home and ada, and "/" gives nothing.
TEST(FileManager, DisplayComponentsAreThePathsNames)
{
    const struct {
        const char* path;
        QStringList components;
    } cases[] = {
        { "/home/ada/Loops/Beat.aif", { "home", "ada", "Loops", "Beat.aif" } },
        { "/home//ada/", { "home", "ada" } },
        { "Loops/Beat.aif", { "Loops", "Beat.aif" } },
        { "/", {} },
        { "", {} },
        { "/Müsik/Bässe.aif", { "Müsik", "Bässe.aif" } },
    };
    // The path is added to the message so that a failure tells which case it was.
    for (const auto& c : cases)
        EXPECT_EQ(
            FileManager::defaultManager().componentsToDisplayForPath(QString::fromUtf8(c.path)), c.components)
            << c.path;
}

TEST(FileManager, ExistenceWritabilityAndFolders)
{
    lwtest::ScratchDir dir;
    const auto file = dir / "Loop.aif";
    std::ofstream(file) << "12345";
    const auto readOnly = dir / "ReadOnly.aif";
    std::ofstream(readOnly) << "1";
    std::filesystem::permissions(readOnly, std::filesystem::perms(0444));
    // Existence is asked of the link's target, so this link counts as missing in the cases below,
    // although the link itself is there.
    std::filesystem::create_symlink(dir / "Gone.aif", dir / "Dangling.aif");
    const auto q = [](const std::filesystem::path& p) { return QString::fromStdString(p.string()); };
    auto& manager = FileManager::defaultManager();

    const struct {
        std::filesystem::path path;
        bool exists;
        bool folder;
    } cases[] = {
        { file, true, false },
        { dir.path(), true, true },
        { dir / "Dangling.aif", false, false },
        { dir / "Gone.aif", false, false },
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.path.string());
        // Starts as the opposite of the expected answer, so the check passes only if the call
        // writes the flag, also for a path that does not exist.
        bool folder = !k.folder;
        EXPECT_EQ(manager.fileExistsAtPath(q(k.path), &folder), k.exists);
        EXPECT_EQ(folder, k.folder);
    }
    EXPECT_FALSE(manager.fileExistsAtPath(QString()));

    EXPECT_TRUE(manager.isWritableFileAtPath(q(file)));
    EXPECT_TRUE(manager.isWritableFileAtPath(q(dir.path())));
    {
        // The block limits the scope object's life: the checks after it run once it has been
        // destroyed.
        const lwtest::UnprivilegedScope unprivileged; // so that permissions bind root too
        ASSERT_TRUE(unprivileged.ok());
        EXPECT_FALSE(manager.isWritableFileAtPath(q(readOnly)));
    }
    EXPECT_FALSE(manager.isWritableFileAtPath(q(dir / "Gone.aif")));

    // The order matters here. Neither A nor B exists at first, so the call that may not make
    // parents fails; the next one makes both, and the third finds the folder in place and
    // succeeds.
    const auto deep = dir / "A" / "B";
    EXPECT_FALSE(manager.createDirectoryAtPath(q(deep), false)); // its parent is missing
    EXPECT_TRUE(manager.createDirectoryAtPath(q(deep), true));
    EXPECT_TRUE(std::filesystem::is_directory(deep));
    EXPECT_TRUE(manager.createDirectoryAtPath(q(deep), false)); // already there
    EXPECT_FALSE(manager.createDirectoryAtPath(q(file), true)); // a file stands there
}

// A folder or file whose name is not UTF-8 is found, made and named by its own bytes.
TEST(FileManager, NamesThatAreNotUTF8AreUsedByTheirBytes)
{
    lwtest::ScratchDir dir;
    const FileManager& manager = FileManager::defaultManager();
    // The single byte 0xE9 followed by an ASCII letter is not valid UTF-8. The escape ends at the
    // r because that is no hexadecimal digit; a letter from a to f there would be read as part of
    // it.
    const std::string folderBytes = (dir / "Dossi\xe9r").string();
    std::filesystem::create_directory(folderBytes);
    std::ofstream(folderBytes + "/Caf\xe9.aif") << "12345";
    // The bytes go through pathOfFileSystemBytes because a plain UTF-8 conversion would replace
    // the invalid one, and the path would no longer lead to this folder.
    const QString folder = pathOfFileSystemBytes(QByteArray::fromStdString(folderBytes));
    // Only the odd byte needs converting; the ASCII parts around it are joined on as ordinary
    // text.
    const QString file
        = folder + QStringLiteral("/Caf") + pathOfFileSystemBytes("\xe9") + QStringLiteral(".aif");

    bool isFolder = false;
    EXPECT_TRUE(manager.fileExistsAtPath(folder, &isFolder));
    EXPECT_TRUE(isFolder);
    EXPECT_TRUE(manager.isReadableFileAtPath(file));
    const auto attributes = manager.fileAttributesAtPath(file, true);
    ASSERT_TRUE(attributes);
    EXPECT_EQ(attributes->value(NSFileSize).toULongLong(), 5u);
    // For display the byte becomes the replacement character U+FFFD, so a display name cannot be
    // turned back into the path.
    EXPECT_EQ(manager.displayNameAtPath(file), QStringLiteral("Caf\ufffd.aif"));

    // Two missing levels, so the odd byte must also survive in a parent that is made on the way.
    const QString deep
        = folder + QStringLiteral("/Sous") + pathOfFileSystemBytes("\xe9") + QStringLiteral("/B");
    EXPECT_TRUE(manager.createDirectoryAtPath(deep, true));
    // Checked with the raw bytes through the standard library, independent of the manager's own
    // conversion.
    EXPECT_TRUE(std::filesystem::is_directory(folderBytes + "/Sous\xe9/B"));
    // Nothing was made under a name with the bytes replaced.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// Reads a file's attributes, sets some of them again and checks the result with stat instead of
// asking the manager.
TEST(FileManager, AttributesGivenBackToAFile)
{
    lwtest::ScratchDir dir;
    const auto file = dir / "Loop.aif";
    std::ofstream(file) << "12345";
    const QString path = QString::fromStdString(file.string());
    auto& manager = FileManager::defaultManager();
    const auto before = manager.fileAttributesAtPath(path, true);
    ASSERT_TRUE(before);
    EXPECT_EQ(before->value(NSFileOwnerAccountID).toULongLong(), qulonglong(::getuid()));
    EXPECT_EQ(before->value(NSFileGroupOwnerAccountID).toULongLong(), qulonglong(::getgid()));

    // The 125 ms test the fraction: they must arrive as 125,000,000 ns beside 1,234,567,890 whole
    // seconds.
    const QDateTime date = QDateTime::fromMSecsSinceEpoch(1'234'567'890'125);
    QString refusal;
    // The owner is given back unchanged, so the call asks for no real change of ownership. The
    // size is passed to show that it is ignored and does not make the call fail.
    EXPECT_TRUE(manager.setAttributes(
        { { NSFilePosixPermissions, 0604 }, { NSFileModificationDate, date },
            { NSFileOwnerAccountID, before->value(NSFileOwnerAccountID) }, { NSFileSize, 0 } },
        path, &refusal));
    EXPECT_TRUE(refusal.isEmpty());
    struct stat info {
    };
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // st_mode also holds the file type; the mask leaves the permission bits, with the set-ID and
    // sticky bits, which must be clear.
    EXPECT_EQ(info.st_mode & 07777, 0604u);
    EXPECT_EQ(info.st_mtim.tv_sec, 1'234'567'890);
    EXPECT_EQ(info.st_mtim.tv_nsec, 125'000'000);
    EXPECT_EQ(info.st_size, 5); // not an attribute one sets

    // For a missing file the call fails, and the text in refusal begins with the attribute that
    // could not be set. The check leaves the rest of the wording open.
    EXPECT_FALSE(manager.setAttributes(
        { { NSFileModificationDate, date } }, QString::fromStdString((dir / "Gone.aif").string()), &refusal));
    EXPECT_TRUE(refusal.startsWith("modification date")) << refusal.toStdString();
}
