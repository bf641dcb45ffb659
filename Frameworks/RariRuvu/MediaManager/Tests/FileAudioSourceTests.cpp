/*
 * Checks a file-backed audio source from creation to failure, using small audio files generated in
 * a scratch directory for each case. Most tests write a file, optionally tag it as a loop or
 * one-shot, create a source on it, and compare what it answers with numbers worked out from the
 * file's rate and duration. Others move a source between offline and online, give it a backing
 * file, swap its file or wrap its data as editable. Tests that need an offline file hold a
 * registry scope for as long as they use it. The edited-data operations are shared by the process,
 * so the test that installs them clears them at its end.
 */
#include "MediaTestSupport.h"

#include "CMemoryFileContext.h"
#include "TestScratch.h"
#include "UnwrittenPipe.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace loop;
using mediatest::fileURL;

namespace
{

// Creates an online source. The offline tests call create directly, with the fourth argument true.
IAudioSourceRef sourceFor(const std::string& path)
{
    return CFileAudioSource::create(fileURL(path), 0, false, false, false, false);
}

} // namespace

TEST(FileAudioSource, AnswersFormatLengthAndLoopInformationOfEachContainer)
{
    lwtest::ScratchDir dir;
    struct Case {
        std::string name;
        std::string make; // command; %s is the path
        std::uint32_t channels;
        std::uint32_t bits;
        double rate;
        std::int64_t frames;
    };
    // Expected frames are the rate times the duration: 44100 * 0.5 = 22050, 48000 * 0.25 = 12000,
    // 32000 * 0.5 = 16000.
    const Case cases[] = {
        { "sox.wav", "sox -n -r 44100 -c 2 -b 16 '%s' synth 0.5 sine 440", 2, 16, 44100, 22050 },
        { "sox.aif", "sox -n -r 48000 -c 1 -b 24 '%s' synth 0.25 sine 440", 1, 24, 48000, 12000 },
        { "sox.caf", "sox -n -r 22050 -c 4 -b 16 '%s' synth 1 sine 440", 4, 16, 22050, 22050 },
        { "ffmpeg.wav", "ffmpeg -v error -f lavfi -i sine=f=440:r=32000:d=0.5 -ac 2 -c:a pcm_s24le '%s'", 2,
            24, 32000, 16000 },
        { "ffmpeg.caf", "ffmpeg -v error -f lavfi -i sine=f=440:r=44100:d=0.5 -c:a pcm_s16be '%s'", 1, 16,
            44100, 22050 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (dir / c.name).string();
        std::string command = c.make;
        // Only the two characters of the placeholder are replaced. The single quotes around it
        // stay, so the shell sees the path as one word.
        command.replace(command.find("%s"), 2, path);
        lwtest::commandOutput(command);
        const IAudioSourceRef source = sourceFor(path);
        EXPECT_EQ(source->numberOfChannels(), c.channels);
        EXPECT_EQ(source->bitDepth(), c.bits);
        EXPECT_EQ(source->sampleRate(), c.rate);
        EXPECT_EQ(source->lengthInFrames(), c.frames);
        EXPECT_DOUBLE_EQ(source->lengthInSeconds(), double(c.frames) / c.rate);
        EXPECT_EQ(source->mediaSourceType(), IMediaSource::kAudioMediaSource);
        EXPECT_FALSE(source->isOffline());
        EXPECT_TRUE(source->getURL()->isEqualTo(*fileURL(path)));
    }
}

TEST(FileAudioSource, TaggedLoopsAnswerTheirTakesAndBeats)
{
    lwtest::ScratchDir dir;
    // The writer stores takes in AIFF files only; a file without takes starts its first take at
    // its end, as any index past the last take does.
    const struct {
        const char* name;
        std::int32_t takes;
        // Index -1 is before the first take and answers -1. Both files hold 2 s at 8 kHz, so their
        // end is frame 16000.
        std::int64_t starts[5]; // of takes -1, 0, 1, 2, 7
    } cases[] = {
        { "takes.aif", 2, { -1, 0, 8000, 16000, 16000 } },
        { "takes.caf", 0, { -1, 16000, 16000, 16000, 16000 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (dir / c.name).string();
        mediatest::makeSine(path, 2.0);
        mediatest::tagFile(path, BasicInfo::kLoop, { { 0, 8000 }, { 8000, 16000 } });
        const IAudioSourceRef source = sourceFor(path);

        EXPECT_EQ(source->sourceType(), IAudioSource::kSourceTypeLoop);
        EXPECT_TRUE(source->canBeLooped());
        EXPECT_DOUBLE_EQ(source->lengthInBeats(), 4.0);
        EXPECT_EQ(source->numberOfTakes(), c.takes);
        const std::int32_t indexes[] = { -1, 0, 1, 2, 7 };
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(source->startOfTakeInFrames(indexes[i]), c.starts[i]) << indexes[i];
        // The seconds are the frames divided by the 8 kHz rate: 8000 / 8000 = 1.0 for the AIFF
        // file, 16000 / 8000 = 2.0 for the CAF file.
        EXPECT_DOUBLE_EQ(source->startOfTakeInSeconds(1), double(c.starts[2]) / 8000.0);
    }
}

TEST(FileAudioSource, ChannelCountAboveThirtyTwoIsRefused)
{
    lwtest::ScratchDir dir;
    const std::string ok = (dir / "32.wav").string();
    const std::string tooMany = (dir / "33.wav").string();
    // 32 channels is the last accepted count and 33 the first refused. The refusal comes from
    // create itself, since sourceFor does nothing else.
    mediatest::makeSine(ok, 0.01, 32);
    mediatest::makeSine(tooMany, 0.01, 33);
    EXPECT_EQ(sourceFor(ok)->numberOfChannels(), 32u);
    lwtest::expectFailure([&] { sourceFor(tooMany); }, 1, "UnsupportedNumberOfChannels");
}

TEST(FileAudioSource, OneShotFileBecomesOneShotSourceAndTypeTwoStays)
{
    lwtest::ScratchDir dir;
    const std::string path = (dir / "hit.aif").string();
    mediatest::makeSine(path, 0.5);
    mediatest::tagFile(path, BasicInfo::kOneShot);
    const IAudioSourceRef source = sourceFor(path);
    EXPECT_EQ(source->sourceType(), IAudioSource::kSourceTypeOneShot);
    EXPECT_FALSE(source->canBeLooped());
    // One shots stream; making the source memory-resident swaps the context.
    EXPECT_EQ(dynamic_cast<CMemoryFileContext*>(source->getFileContext().get()), nullptr);
    EXPECT_TRUE(source->makeMemoryResident());
    EXPECT_NE(dynamic_cast<CMemoryFileContext*>(source->getFileContext().get()), nullptr);

    // A source marked as extracted from a movie ignores a later change to one-shot but accepts a
    // change to loop. Neither change takes away its memory context.
    source->setSourceType(IAudioSource::kSourceTypeExtractedFromMovie);
    source->setSourceType(IAudioSource::kSourceTypeOneShot);
    EXPECT_EQ(source->sourceType(), IAudioSource::kSourceTypeExtractedFromMovie);
    source->setSourceType(IAudioSource::kSourceTypeLoop);
    EXPECT_EQ(source->sourceType(), IAudioSource::kSourceTypeLoop);
    EXPECT_NE(dynamic_cast<CMemoryFileContext*>(source->getFileContext().get()), nullptr);
}

TEST(FileAudioSource, OnlyOneShotsLongerThanThirtySecondsBuildPeaksWithTimer)
{
    lwtest::ScratchDir dir;
    // The 31 s loop shows that length alone isn't enough. The one-shot of exactly 30 s sits on the
    // limit and still answers false, while 30.5 s is over it.
    const struct {
        const char* name;
        double seconds;
        std::int16_t loopType;
        bool timer;
    } cases[] = {
        { "loop-long.aif", 31.0, BasicInfo::kLoop, false },
        { "shot-30.aif", 30.0, BasicInfo::kOneShot, false },
        { "shot-long.aif", 30.5, BasicInfo::kOneShot, true },
        { "shot-short.aif", 1.0, BasicInfo::kOneShot, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (dir / c.name).string();
        // One channel of 8-bit samples at 1000 Hz keeps these long files small: 31 s is only 31000
        // frames.
        mediatest::makeSine(path, c.seconds, 1, 1000, 8);
        // Two beats for each second, so 30.5 s gets 61 beats.
        mediatest::tagFile(path, c.loopType, {}, std::uint32_t(c.seconds * 2)); // 120 BPM
        const IAudioSourceRef source = sourceFor(path);
        EXPECT_EQ(source->sourceType(), c.loopType == BasicInfo::kLoop ? 0 : 1);
        EXPECT_EQ(source->shouldBuildPeaksWithTimer(), c.timer);
        // Extraction overrides type and length: even the 30.5 s one-shot, which answered true just
        // before, now answers false.
        source->setAudioBeingExtracted(true);
        EXPECT_FALSE(source->shouldBuildPeaksWithTimer());
    }
}

TEST(FileAudioSource, OfflineSourceAnswersNothingAndComesBackOnlineByReloading)
{
    mediatest::RegistryScope registry;
    lwtest::ScratchDir dir;
    const std::string path = (dir / "gone.wav").string();

    // The file doesn't exist yet. An offline source can still be created, and it answers zeros, or
    // -1 for a take start.
    const IAudioSourceRef offline = CFileAudioSource::create(fileURL(path), 0, false, true, false, false);
    EXPECT_TRUE(offline->isOffline());
    EXPECT_FALSE(offline->hasFormatInfo());
    EXPECT_EQ(offline->numberOfChannels(), 0u);
    EXPECT_EQ(offline->lengthInSeconds(), 0.0);
    EXPECT_EQ(offline->startOfTakeInSeconds(0), -1.0);

    // The file has to be there before the source goes online, because setOffline(false) reads its
    // format. 0.5 s at 8 kHz gives the 4000 frames.
    mediatest::makeSine(path, 0.5, 2);
    // The result is true only for the step from offline to online here. Staying online and going
    // offline both answer false.
    EXPECT_TRUE(offline->setOffline(false));
    EXPECT_FALSE(offline->isOffline());
    EXPECT_EQ(offline->numberOfChannels(), 2u);
    EXPECT_EQ(offline->lengthInFrames(), 4000);

    // Online to online: no reload (the same file object stays) and false.
    const IFileRef before = offline->getIFile();
    EXPECT_FALSE(offline->setOffline(false));
    EXPECT_EQ(offline->getIFile().get(), before.get());

    EXPECT_FALSE(offline->setOffline(true));
    EXPECT_EQ(offline->numberOfChannels(), 0u);
    // Once offline, the source holds the same object that IFile::create returns for an offline
    // file, so the pointers must match.
    EXPECT_EQ(offline->getIFile().get(), IFile::create(fileURL(path), 0, false, true, false).get());

    // Information attached from another file is answered while offline, as during extraction.
    const std::string backing = (dir / "backing.aif").string();
    mediatest::makeSine(backing, 0.25, 3);
    // The three channels and 2000 frames (0.25 s at 8 kHz) can only come from the backing file, as
    // the source itself is still offline.
    offline->attachBackingFile(fileURL(backing));
    EXPECT_TRUE(offline->hasFormatInfo());
    EXPECT_EQ(offline->numberOfChannels(), 3u);
    EXPECT_EQ(offline->lengthInFrames(), 2000);
}

TEST(FileAudioSource, OfflineFileNeedsTheRegistry)
{
    // No registry scope here, on purpose. Creating the offline source succeeds, and the failure
    // appears only when getIFile has to look up the file.
    const IAudioSourceRef offline
        = CFileAudioSource::create(fileURL("/nonexistent/a.wav"), 0, false, true, false, false);
    lwtest::expectFailure([&] { offline->getIFile(); }, 2, "Error: gCMediaManager is null!");
}

TEST(FileAudioSource, BackingURLGivesIdentityWhileAudioComesFromTheWorkFile)
{
    lwtest::ScratchDir dir;
    const std::string work = (dir / "work.aif").string();
    const std::string backing = (dir / "backing.wav").string();
    // The two files differ in channels and length, so each answer below shows which one it came
    // from: 1 channel and 4000 frames for the work file, 2 channels and 2000 frames for the
    // backing file.
    mediatest::makeSine(work, 0.5, 1);
    mediatest::makeSine(backing, 0.25, 2);
    std::filesystem::create_symlink(backing, dir / "alias.wav");

    const IAudioSourceRef source = sourceFor(work);
    source->setAudioBeingExtracted(true);
    source->attachBackingFile(fileURL(backing));
    EXPECT_TRUE(source->hasBackingURL());
    EXPECT_TRUE(source->getURL()->isEqualTo(*fileURL(backing)));
    EXPECT_TRUE(source->uncompressedURL()->isEqualTo(*fileURL(work)));
    EXPECT_EQ(source->numberOfChannels(), 2u); // information of the backing file
    EXPECT_EQ(source->getFileData()->lengthInFrames(), 4000); // audio of the work file

    // The backing file under any of its names changes nothing.
    source->setURL(fileURL(backing));
    // The symbolic link has a different path but leads to the same backing file, so the source has
    // to compare files and not just names.
    source->setURL(fileURL((dir / "alias.wav").string()));
    EXPECT_TRUE(source->uncompressedURL()->isEqualTo(*fileURL(work)));
    // A rename moves the identity, not the work file.
    const CURLRef renamed = fileURL((dir / "renamed.wav").string());
    source->rename(renamed);
    EXPECT_TRUE(source->getURL()->isEqualTo(*renamed));
    EXPECT_TRUE(source->uncompressedURL()->isEqualTo(*fileURL(work)));

    // Unlike setURL, this ends the split between identity and audio: the given URL becomes the
    // source's own and no backing URL remains.
    source->setURLDroppingBackingURL(fileURL(backing));
    EXPECT_FALSE(source->hasBackingURL());
    EXPECT_TRUE(source->getURL()->isEqualTo(*fileURL(backing)));
}

TEST(FileAudioSource, ReloadWithAnotherFileAnswersThePreviousOne)
{
    lwtest::ScratchDir dir;
    const std::string first = (dir / "first.aif").string();
    const std::string shot = (dir / "shot.aif").string();
    mediatest::makeSine(first, 0.5);
    mediatest::tagFile(first, BasicInfo::kLoop, {}, 1);
    mediatest::makeSine(shot, 0.25);
    mediatest::tagFile(shot, BasicInfo::kOneShot);
    const IAudioSourceRef source = sourceFor(first);
    // Kept so that the last step can hand the same file object back to the source.
    const IFileRef original = source->getIFile();

    const IFileRef previous = source->reloadWithURL(fileURL(shot));
    EXPECT_EQ(previous.get(), original.get());
    EXPECT_EQ(source->sourceType(), IAudioSource::kSourceTypeOneShot);
    EXPECT_EQ(source->lengthInFrames(), 2000);

    // Going back to the held file restores both the loop type and the length, so neither is left
    // over from the one-shot.
    source->reloadWithFile(original);
    EXPECT_EQ(source->sourceType(), IAudioSource::kSourceTypeLoop);
    EXPECT_EQ(source->lengthInFrames(), 4000);
}

namespace
{

// Stands for edited data: wraps a data source, counts the values handed to its segments.
class FakeEditedData : public IFileData
{
public:
    explicit FakeEditedData(const IFileDataRef& inner)
        : IFileData(inner->getURL())
        , m_inner(inner)
    {
        // The wrapper's length is set from the wrapped data, so both report the same number of
        // frames.
        setLengthInFrames(inner->lengthInFrames());
    }
    IFileContextRef createContext(std::uint32_t kind) override { return m_inner->createContext(kind); }
    std::int64_t readFrames(std::int64_t start, std::int64_t count, void* buffer, bool wait) override
    {
        return m_inner->readFrames(start, count, buffer, wait);
    }
    void prefetch(std::int64_t, std::int64_t, std::uint32_t, std::uint64_t) override { }
    bool isEdited() const override { return true; }

    // Static because the installed lambdas capture nothing and have no instance to count on. The
    // test expects them to start at zero.
    static inline int wrapped = 0;
    static inline double lastValue = 0.0;

private:
    IFileDataRef m_inner;
};

} // namespace

TEST(FileAudioSource, MakeEditableWrapsTheDataOnceAndDropsTheContext)
{
    // The first operation wraps a source's data and counts the calls. The second receives the
    // value meant for the segments of edited data.
    InstallEditedDataOperations({ [](const IFileDataRef& data) {
                                     ++FakeEditedData::wrapped;
                                     return IFileDataRef(new FakeEditedData(data));
                                 },
        [](const IFileDataRef&, double* value) { FakeEditedData::lastValue = *value; } });
    lwtest::ScratchDir dir;
    const std::string path = (dir / "edit.wav").string();
    mediatest::makeSine(path, 0.1);
    const IAudioSourceRef source = sourceFor(path);
    double value = 2.5;
    // The data isn't wrapped yet, so the value must not reach the second operation and lastValue
    // stays 0.0.
    source->updateSegmentContexts(&value);
    EXPECT_EQ(FakeEditedData::lastValue, 0.0); // not edited yet

    // Holding the old context keeps it alive, so a new one can't be placed at the same address and
    // make the comparison below misleading.
    const IFileContextRef before = source->getFileContext();
    source->makeEditable();
    source->makeEditable();
    EXPECT_EQ(FakeEditedData::wrapped, 1);
    EXPECT_TRUE(source->getFileData()->isEdited());
    EXPECT_NE(source->getFileContext().get(), before.get());
    source->commitChanges();
    source->updateSegmentContexts(&value);
    EXPECT_EQ(FakeEditedData::lastValue, 2.5);
    InstallEditedDataOperations({});
}

// A named pipe where a take is expected is refused at once, never waited on.
TEST(FileAudioSource, ANamedPipeIsRefusedWithoutWaitingForAWriter)
{
    lwtest::ScratchDir dir;
    // Opening a named pipe for reading normally blocks until a writer opens it, and this one has
    // none. The last check confirms that no reader was left blocked and had to be freed.
    lwtest::UnwrittenPipe pipe(dir / "Take.wav");
    EXPECT_THROW(CFileAudioSource::create(fileURL(pipe.path().string()), 0, false, false, false, false),
        rurize::CException);
    EXPECT_FALSE(pipe.freedABlockedReader());
}

TEST(FileAudioSource, MediaFactoryRefusesUnreadableAndMissingFiles)
{
    lwtest::ScratchDir dir;
    // This readable file isn't among the failing cases. It serves the check at the end, that the
    // factory does return an audio source for a good file.
    const std::string path = (dir / "a.wav").string();
    mediatest::makeSine(path, 0.1);
    const struct {
        std::string path;
        std::int32_t kind;
        const char* message;
    } cases[] = {
        // A movie is a video source: an empty one is the movie layer's error.
        { (dir / "clip.mov").string(), 1, "" },
        // An MP3 file is read as a movie's sound: an empty one is the movie layer's error.
        { (dir / "song.mp3").string(), 1, "" },
        { (dir / "missing.wav").string(), 1, "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // The movie and MP3 cases get an empty file, while the missing one is left absent, so both
        // unreadable and absent files are covered.
        if (c.path != path && c.path.find("missing") == std::string::npos)
            lwtest::commandOutput("touch '" + c.path + "'");
        const rurize::CException e
            = lwtest::caught([&] { createMediaSource(fileURL(c.path), false, c.kind, false); });
        // An empty expected message is found in any text, so such a row only asks for an exception
        // that carries a type.
        EXPECT_NE(std::string(e.getMessage()).find(c.message), std::string::npos) << e.getMessage();
        EXPECT_TRUE(e.hasType());
    }
    EXPECT_EQ(
        createAudioOrProjectSource(fileURL(path), false)->mediaSourceType(), IMediaSource::kAudioMediaSource);
}
