// File attributes with and without following a symbolic link, and the display components of a path.

#include <Foundation/FileManager.h>

#include <TestScratch.h>

#include <QDateTime>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

using namespace Foundation;

namespace
{

// Sets the file's modification time (not following a link) to seconds since the epoch.
void setModified(const std::filesystem::path& path, time_t seconds, long nanoseconds = 0)
{
    const timespec times[2] = { { seconds, 0 }, { seconds, nanoseconds } };
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

} // namespace

TEST(FileManager, AttributesFollowALinkOnlyWhenAsked)
{
    lwtest::ScratchDir dir;
    const auto file = dir / "Loop.aif";
    std::ofstream(file) << "12345";
    std::filesystem::permissions(file, std::filesystem::perms(0640));
    setModified(file, 1'000'000'000, 250'000'000);
    const auto link = dir / "Link.aif";
    std::filesystem::create_symlink(file, link);
    setModified(link, 2'000'000'000);

    auto& manager = FileManager::defaultManager();
    const auto followed = manager.fileAttributesAtPath(QString::fromStdString(link.string()), true);
    ASSERT_TRUE(followed);
    EXPECT_EQ(followed->value(NSFileModificationDate).toDateTime(),
        QDateTime::fromMSecsSinceEpoch(1'000'000'000'250));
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
    for (const auto& c : cases)
        EXPECT_EQ(
            FileManager::defaultManager().componentsToDisplayForPath(QString::fromUtf8(c.path)), c.components)
            << c.path;
}
