/*
 * Runs a MediaSource front over a real CFileAudioSource core built on short sine files in a
 * scratch directory. Each front takes its core by reference, and the core keeps a pointer back to
 * it, so the first test checks that link from both ends and again once the front is gone. The
 * tests then change the core's URL or the file on disk without telling the front, to show what it
 * caches and which call refreshes it. SetUp installs the exception bridge first, and the last test
 * unpacks a core error from the Foundation exception it catches.
 */
#include "MediaSource.h"
#include "MediaTestSupport.h"

#include "CNSExceptionBridge.h"
#include "TestScratch.h"

#include <Foundation/Exception.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

using namespace loop;
namespace fs = std::filesystem;

namespace
{

class MediaSourceFront : public ::testing::Test
{
protected:
    void SetUp() override { InstallCNSExceptionBridge(); }
    lwtest::ScratchDir dir;
};

} // namespace

TEST_F(MediaSourceFront, DisplayNamesAreUnescapedAndCachedUntilTheURLStateIsCleared)
{
    const std::string path = (dir / "Drum Zoda.aif").string();
    mediatest::makeSine(path, 0.05);
    const IAudioSourceRef core
        = CFileAudioSource::create(mediatest::fileURL(path), 0, false, false, false, false);
    auto front = std::make_shared<MediaSource>(IMediaSourceRef(core));
    EXPECT_EQ(core->getObjectiveCObject(), front.get());
    EXPECT_EQ(MediaSourceGetSourceRef(front.get()).get(), core.get());
    EXPECT_EQ(front->labelWidth(), -1.0f);
    EXPECT_EQ(front->fileString(true), QStringLiteral("Drum Zoda.aif"));
    EXPECT_EQ(front->displayName(), QStringLiteral("Drum Zoda"));
    EXPECT_EQ(front->filePath(), QString::fromStdString(path));

    // The name stays cached while the core's URL changes behind it, until the state is dropped.
    const std::string other = (dir / "Snare Zoda.aif").string();
    fs::copy_file(path, other);
    core->setURL(mediatest::fileURL(other));
    EXPECT_EQ(front->displayName(), QStringLiteral("Drum Zoda"));
    // Moved off its starting value of -1 so that the reset made by renameWithURL below can be
    // seen.
    front->setLabelWidth(80.0f);
    front->makeStringForDisplay();
    EXPECT_EQ(front->displayName(), QStringLiteral("Snare Zoda"));

    // Renaming drops the cached name by itself, with no makeStringForDisplay call, and puts the
    // label width back to -1.
    front->renameWithURL(QUrl::fromLocalFile(QString::fromStdString(path)));
    EXPECT_EQ(front->labelWidth(), -1.0f);
    EXPECT_EQ(front->displayName(), QStringLiteral("Drum Zoda"));

    front.reset();
    EXPECT_EQ(core->getObjectiveCObject(), nullptr);
}

TEST_F(MediaSourceFront, ModificationOnDiskIsNoticedUntilReload)
{
    const std::string path = (dir / "Loop.wav").string();
    mediatest::makeSine(path, 0.05);
    auto front = std::make_shared<MediaSource>(
        IMediaSourceRef(CFileAudioSource::create(mediatest::fileURL(path), 0, false, false, false, false)));
    ASSERT_TRUE(front->modDate());
    EXPECT_FALSE(front->fileHasBeenModified());
    // Setting the date by hand makes the change certain without waiting for the clock to move on.
    fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(5));
    EXPECT_TRUE(front->fileHasBeenModified());
    front->reloadFile();
    EXPECT_FALSE(front->fileHasBeenModified());
    // Another file renamed over it, bearing the same date.
    const std::string other = (dir / "Other.wav").string();
    mediatest::makeSine(other, 0.07);
    // With equal dates a comparison of dates alone would miss the swap; the new file still differs
    // in length, 0.07 against 0.05 seconds.
    fs::last_write_time(other, fs::last_write_time(path));
    fs::rename(other, path);
    EXPECT_TRUE(front->fileHasBeenModified());
    front->reloadFile();
    EXPECT_FALSE(front->fileHasBeenModified());
    fs::remove(path);
    EXPECT_TRUE(front->fileHasBeenModified());
}

TEST_F(MediaSourceFront, ErrorsReachTheCallerAsFrontExceptions)
{
    try {
        MediaSource nothing { IMediaSourceRef() };
        ADD_FAILURE() << "an empty core reference was accepted";
    } catch (const Foundation::Exception& e) {
        // An assertion that ends the test, because the next line dereferences the pointer.
        ASSERT_NE(CoreExceptionOf(e), nullptr);
        EXPECT_EQ(CoreExceptionOf(e)->getType(), 2);
    }

    const std::string path = (dir / "Gone.wav").string();
    mediatest::makeSine(path, 0.05);
    auto front = std::make_shared<MediaSource>(
        IMediaSourceRef(CFileAudioSource::create(mediatest::fileURL(path), 0, false, false, false, false)));
    try {
        front->setOffline(true);
        ADD_FAILURE() << "the base class went offline";
    } catch (const Foundation::Exception& e) {
        EXPECT_EQ(e.name(), QStringLiteral("MediaSourceDoesntHaveDecendant"));
        EXPECT_EQ(e.reason(), QStringLiteral("?"));
    }
    fs::remove(path);
    EXPECT_THROW(front->reloadFile(), Foundation::Exception);
    // Unlike reloadFile, which throws once the file is gone, this call succeeds and leaves the
    // date empty.
    front->setModDate();
    EXPECT_FALSE(front->modDate()); // a missing file has no date
}
