// Edited data: a segment map over an original file, read through and edited by split, replace,
// copy and set, compared with a plain array of original frame numbers.

#include "CAutoRWLock.h"
#include "CDiskCache.h"
#include "CEditedFileData.h"
#include "CException.h"
#include "CFileSegment.h"
#include "CSRSampleCache.h"
#include "IFile.h"
#include "LoopFileFixtures.h"

#include <OpenDescriptors.h>
#include <TestScratch.h>
#include <ToolOutput.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

using namespace loop;

namespace loop
{
struct EditedFileDataTestPeer {
    // Holds the edited data's map lock for writing until release is set.
    static void holdWriteLock(CEditedFileData& edited, std::mutex& mutex, std::condition_variable& changed,
        bool& held, const bool& release)
    {
        const CAutoRWLock hold(edited.m_mapLock, CAutoRWLock::kWrite);
        std::unique_lock<std::mutex> lock(mutex);
        held = true;
        changed.notify_all();
        changed.wait(lock, [&] { return release; });
    }
};
} // namespace loop

namespace
{

constexpr std::int64_t kFrames = 6000; // 0.75 s at 8 kHz

// Stereo noise (repeatable), so that every frame read from the wrong place shows.
std::string noiseFile(const lwtest::ScratchDir& dir)
{
    const std::string path = dir / "noise.wav";
    lwtest::commandOutput("sox -R -n -r 8000 -c 2 -b 16 '" + path + "' synth 0.75 whitenoise vol 0.5");
    return path;
}

IFileDataRef dataOf(const std::string& path)
{
    const IFileRef file = IFile::create(looptest::fileURLFor(path), false, false);
    return file->fileData();
}

// The original's frames as float, through a context of its own.
std::vector<float> originalFrames(const IFileDataRef& data)
{
    std::vector<float> frames(std::size_t(data->lengthInFrames()) * 2);
    const IFileContextRef context = data->createContext(IFileData::kConvertingContext);
    EXPECT_EQ(context->readFrames(0, data->lengthInFrames(), frames.data(), true), data->lengthInFrames());
    return frames;
}

std::vector<float> readAll(CEditedFileData& edited)
{
    std::vector<float> frames(std::size_t(edited.lengthInFrames()) * 2);
    EXPECT_EQ(edited.readFrames(0, edited.lengthInFrames(), frames.data(), true), edited.lengthInFrames());
    return frames;
}

// What a map of original frame numbers reads.
std::vector<float> framesOf(const std::vector<std::int64_t>& model, const std::vector<float>& original)
{
    std::vector<float> frames;
    for (std::int64_t f : model) {
        frames.push_back(original[std::size_t(f) * 2]);
        frames.push_back(original[std::size_t(f) * 2 + 1]);
    }
    return frames;
}

} // namespace

TEST(EditedFileData, ANewOneReadsTheOriginalAsFloat)
{
    lwtest::ScratchDir dir;
    const IFileDataRef original = dataOf(noiseFile(dir));
    const CEditedFileDataRef edited(new CEditedFileData(original));
    EXPECT_EQ(edited->lengthInFrames(), kFrames);
    EXPECT_EQ(edited->changeCount(), 1u);
    EXPECT_TRUE(edited->isEdited());
    AudioStreamBasicDescription format {};
    edited->getFormat(format);
    EXPECT_EQ(format.mChannelsPerFrame, 2u);
    EXPECT_EQ(format.mSampleRate, 8000.0);
    EXPECT_EQ(format.mBitsPerChannel, 32u);
    EXPECT_TRUE(format.mFormatFlags & kAudioFormatFlagIsFloat);
    EXPECT_EQ(readAll(*edited), originalFrames(original));

    std::vector<float> buffer(200);
    struct Case {
        std::int64_t start, count, expected;
    } cases[] = { { -1, 10, -1 }, { 0, -1, -1 }, { kFrames, 10, 0 }, { kFrames - 40, 100, 40 }, { 5, 0, 0 } };
    for (const Case& c : cases)
        EXPECT_EQ(edited->readFrames(c.start, c.count, buffer.data(), true), c.expected) << c.start;
    EXPECT_THROW(edited->readUncached(0, 1, buffer.data()), rurize::CException);
    SegmentMap* none = nullptr;
    EXPECT_THROW(edited->copySegmentMap(none), rurize::CException);
}

// Whatever the original's container and sample format, a new edited data source reads what sox
// decodes from it, as float.
TEST(EditedFileData, EveryFormatReadsAsTheOriginalInFloat)
{
    lwtest::ScratchDir dir;
    const std::string noise = noiseFile(dir);
    const struct {
        const char* name;
        const char* options;
    } cases[] = {
        { "noise-24.wav", "-b 24" },
        { "noise-float.wav", "-e floating-point -b 32" },
        { "noise.aiff", "-b 16" },
        { "noise-float.aifc", "-e floating-point -b 32" },
        { "noise.caf", "-b 24" },
        { "noise-8.wav", "-b 8" },
    };
    for (const auto& c : cases) {
        const std::string path = dir / c.name;
        lwtest::commandOutput("sox '" + noise + "' " + c.options + " '" + path + "'");
        const CEditedFileDataRef edited(new CEditedFileData(dataOf(path)));
        ASSERT_EQ(edited->lengthInFrames(), kFrames) << c.name;
        EXPECT_EQ(readAll(*edited), lwtest::soxSamples<float>(path, "f32")) << c.name;
    }
}

TEST(EditedFileData, RandomEditsReadLikeAnArrayOfOriginalFrames)
{
    lwtest::ScratchDir dir;
    const IFileDataRef original = dataOf(noiseFile(dir));
    const std::vector<float> originalFloats = originalFrames(original);
    const CEditedFileDataRef edited(new CEditedFileData(original));
    for (const unsigned seed : { 1u, 2u, 3u }) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        edited->setSegmentMap(nullptr);
        std::vector<std::int64_t> model(kFrames);
        for (std::int64_t i = 0; i < kFrames; ++i)
            model[std::size_t(i)] = i;
        SegmentMap map;
        edited->copySegmentMap(&map);
        const CFileSegmentRef segment = map.front()->segment();
        std::vector<std::int64_t> installed = model;
        for (int step = 0; step < 40; ++step) {
            const auto pick = [&](std::int64_t below) {
                return below <= 0 ? 0 : std::int64_t(random() % std::uint64_t(below + 1));
            };
            const std::int64_t length = std::int64_t(model.size());
            const int action = int(random() % 4);
            if (action == 0) {
                // Split: nothing read changes.
                CEditedFileData::splitSegmentMap(map, pick(length));
            } else if (action == 1) {
                // Replace a range with a range of the original (length 0 inserts, a container of
                // length 0 deletes).
                const std::int64_t at = pick(length);
                const std::int64_t replaced = pick(std::min<std::int64_t>(length - at, 500));
                const std::int64_t from = pick(kFrames - 1);
                const std::int64_t count
                    = random() % 5 == 0 ? 0 : 1 + pick(std::min<std::int64_t>(kFrames - from, 500) - 1);
                if (count == 0 && replaced == 0)
                    continue;
                CSegmentContainerRef placed(new CSegmentContainer(segment, at, count));
                placed->offsetFrameOffset(at - from); // edited frame at reads original frame from
                CEditedFileData::replaceSegments(map, placed, replaced);
                std::vector<std::int64_t> inserted;
                for (std::int64_t i = 0; i < count; ++i)
                    inserted.push_back(from + i);
                model.erase(model.begin() + at, model.begin() + at + replaced);
                model.insert(model.begin() + at, inserted.begin(), inserted.end());
            } else if (action == 2) {
                // Install: readers see the map from now on.
                const std::uint32_t before = edited->changeCount();
                edited->setSegmentMap(&map);
                EXPECT_EQ(edited->changeCount(), before + 1);
                installed = model;
            } else {
                // Copy back what is installed: the edits since are dropped.
                edited->copySegmentMap(&map);
                model = installed;
            }
            std::int64_t end = 0;
            for (const CSegmentContainerRef& c : map) {
                ASSERT_EQ(c->startFrame(), end);
                end = c->endFrame();
            }
            ASSERT_EQ(end, std::int64_t(model.size()));
            ASSERT_EQ(edited->lengthInFrames(), std::int64_t(installed.size()));
            ASSERT_EQ(readAll(*edited), framesOf(installed, originalFloats)) << "step " << step;
        }
        edited->setSegmentMap(&map);
        EXPECT_EQ(readAll(*edited), framesOf(model, originalFloats));
    }
}

TEST(EditedFileData, MapEdgeCases)
{
    lwtest::ScratchDir dir;
    const IFileDataRef original = dataOf(noiseFile(dir));
    const CEditedFileDataRef edited(new CEditedFileData(original));
    SegmentMap map;
    edited->copySegmentMap(&map);
    const CFileSegmentRef segment = map.front()->segment();

    // Splits at a container's start, at 0 and at the end change nothing.
    for (const std::int64_t at : { std::int64_t(0), kFrames }) {
        EXPECT_EQ(CEditedFileData::splitSegmentMap(map, at), at == 0 ? 0u : 1u);
        EXPECT_EQ(map.size(), 1u);
    }
    EXPECT_EQ(CEditedFileData::splitSegmentMap(map, 100), 1u);
    EXPECT_EQ(CEditedFileData::splitSegmentMap(map, 100), 1u);
    EXPECT_EQ(map.size(), 2u);

    CSegmentContainer container(segment, 10, 5);
    EXPECT_THROW(container.changeLength(-5), rurize::CException);
    EXPECT_EQ(container.length(), 5);
    EXPECT_THROW(container.offsetStartFrame(-11), rurize::CException);
    EXPECT_EQ(container.startFrame(), 10);
    container.offsetStartFrame(-10);
    EXPECT_EQ(container.startFrame(), 0);

    // A start beyond the end would leave a gap: refused, the map unchanged.
    const std::size_t before = map.size();
    EXPECT_THROW(CEditedFileData::replaceSegments(
                     map, CSegmentContainerRef(new CSegmentContainer(segment, kFrames + 1, 10)), 0),
        rurize::CException);
    EXPECT_EQ(map.size(), before);
    EXPECT_EQ(map.back()->endFrame(), kFrames);

    // The installed map is a copy: editing the caller's map again changes nothing readers see.
    const std::vector<float> content = readAll(*edited);
    edited->setSegmentMap(&map);
    CEditedFileData::replaceSegments(map, CSegmentContainerRef(new CSegmentContainer(segment, 0, 0)), 3000);
    EXPECT_EQ(edited->lengthInFrames(), kFrames);
    EXPECT_EQ(readAll(*edited), content);

    // A segment's source is the original file.
    ASSERT_TRUE(segment->sourceURL());
}

TEST(EditedFileData, LastAudibleFrameStopsAtTheContainersEnd)
{
    lwtest::ScratchDir dir;
    const std::string path = dir / "click.wav";
    // Silence with one click at frame 400, then loud from 600 on.
    std::vector<std::int16_t> samples(1000, 0);
    samples[400] = 1000;
    for (std::size_t i = 600; i < samples.size(); ++i)
        samples[i] = std::int16_t(i % 2 ? 8000 : -8000);
    {
        std::ofstream raw(dir / "click.raw", std::ios::binary);
        raw.write(reinterpret_cast<const char*>(samples.data()), std::streamsize(samples.size() * 2));
    }
    lwtest::commandOutput(
        "sox -t raw -r 8000 -e signed -b 16 -c 1 -L '" + (dir / "click.raw").string() + "' '" + path + "'");
    const IFileDataRef original = dataOf(path);
    ASSERT_EQ(original->lengthInFrames(), 1000);
    const CEditedFileDataRef edited(new CEditedFileData(original));
    SegmentMap map;
    edited->copySegmentMap(&map);
    const CFileSegmentRef segment = map.front()->segment();
    struct Case {
        const char* name;
        std::int64_t length, from, expected;
    } cases[] = {
        { "silent range", 300, 0, 0 },
        { "click at 400", 500, 0, 400 },
        { "click from 100", 500, 100, 300 },
        { "loud audio after the end is not seen", 550, 0, 400 },
        { "from past the end", 300, 300, 0 },
    };
    for (const Case& c : cases) {
        CSegmentContainer container(segment, 0, c.length);
        EXPECT_EQ(CEditedFileData::lastAudibleFrame(container, c.from), c.expected) << c.name;
    }
}

// Long work on a segment reports progress every so many frames: what the preference says, when it
// says a count of at least one.
TEST(EditedFileData, ProgressStepsFollowThePreferenceWhenItIsACount)
{
    const struct {
        long stored;
        bool valid;
        std::int64_t frames;
    } cases[] = { { 0, false, 5000 }, { 12000, true, 12000 }, { 1, true, 1 }, { 0, true, 5000 },
        { -20, true, 5000 } };
    for (const auto& c : cases)
        EXPECT_EQ(CFileSegment::framesBetweenFractionUpdatesFrom(c.stored, c.valid), c.frames) << c.stored;
    EXPECT_EQ(CFileSegment::framesBetweenFractionUpdates(), 5000); // nothing stored in the test's home
}

TEST(EditedFileData, AReleasedOneFreesItsOriginalAndClosesItsFile)
{
    lwtest::ScratchDir dir;
    const std::string path = noiseFile(dir);
    const std::size_t before = lwtest::openDescriptorCount();
    CFileSegmentRef kept;
    {
        const CEditedFileDataRef edited(new CEditedFileData(dataOf(path)));
        std::vector<float> frames(20);
        EXPECT_EQ(edited->readFrames(0, 10, frames.data(), true), 10);
        SegmentMap map;
        edited->copySegmentMap(&map);
        kept = map.front()->segment();
    }
    // A segment kept by a client no longer reaches the edited data it came from.
    EXPECT_FALSE(kept->sourceURL());
    kept = nullptr;
    EXPECT_EQ(lwtest::openDescriptorCount(), before);
}

// Readers that wait, readers that do not, and prefetches run while two maps of the same length
// are installed in turn: a read sees one map or the other, never a mix or other frames. A read
// that must not wait may find its context busy (0 frames) or frames not cached yet (silence).
TEST(EditedFileData, ReadersAndPrefetchesRunWhileMapsAreInstalled)
{
    lwtest::ScratchDir dir;
    const IFileDataRef original = dataOf(noiseFile(dir));
    const std::vector<float> originalFloats = originalFrames(original);
    const CEditedFileDataRef edited(new CEditedFileData(original));
    SegmentMap straight;
    edited->copySegmentMap(&straight);
    // The halves swapped.
    SegmentMap swapped;
    edited->copySegmentMap(&swapped);
    const CFileSegmentRef segment = swapped.front()->segment();
    CSegmentContainerRef tail(new CSegmentContainer(segment, 0, kFrames / 2));
    tail->offsetFrameOffset(-kFrames / 2);
    CEditedFileData::replaceSegments(swapped, tail, 0);
    CEditedFileData::replaceSegments(
        swapped, CSegmentContainerRef(new CSegmentContainer(segment, kFrames, 0)), kFrames / 2);
    ASSERT_EQ(swapped.back()->endFrame(), kFrames);
    std::vector<std::int64_t> straightModel(kFrames), swappedModel(kFrames);
    for (std::int64_t i = 0; i < kFrames; ++i) {
        straightModel[std::size_t(i)] = i;
        swappedModel[std::size_t(i)] = (i + kFrames / 2) % kFrames;
    }
    const std::vector<float> a = framesOf(straightModel, originalFloats);
    const std::vector<float> b = framesOf(swappedModel, originalFloats);

    std::atomic<bool> stop { false };
    std::atomic<int> wrong { 0 };
    std::atomic<int> reads { 0 };
    auto reader = [&](bool wait, unsigned seed) {
        std::mt19937 random(seed);
        std::vector<float> buffer(2 * 700);
        while (!stop) {
            const std::int64_t start = std::int64_t(random() % std::uint64_t(kFrames));
            const std::int64_t count = 1 + std::int64_t(random() % 700);
            const std::int64_t got = edited->readFrames(start, count, buffer.data(), wait);
            if (got < 0 || got > count || (wait && got != std::min(count, kFrames - start))) {
                ++wrong;
                continue;
            }
            const auto span = [&](const std::vector<float>& content) {
                return std::equal(buffer.begin(), buffer.begin() + got * 2, content.begin() + start * 2);
            };
            bool ok = span(a) || span(b);
            if (!ok && !wait)
                for (std::int64_t i = 0; i < got * 2; ++i) {
                    const std::size_t at = std::size_t(start * 2 + i);
                    const float v = buffer[std::size_t(i)];
                    ok = v == a[at] || v == b[at] || v == 0.0f;
                    if (!ok)
                        break;
                }
            if (!ok)
                ++wrong;
            ++reads;
        }
    };
    std::thread waiting(reader, true, 11u);
    std::thread notWaiting(reader, false, 12u);
    std::thread prefetching([&] {
        std::int64_t at = 0;
        while (!stop) {
            edited->prefetch(at, 512, 0, 0);
            at = (at + 512) % kFrames;
        }
    });
    // Until the readers have read a while: threads may start late.
    for (int round = 0; (round < 200 || reads.load() < 200) && round < 1000000; ++round)
        edited->setSegmentMap(round % 2 ? &straight : &swapped);
    stop = true;
    waiting.join();
    notWaiting.join();
    prefetching.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_GT(reads.load(), 0);
}

// A read that must not wait answers 0 while another thread holds the map for writing (it would
// hang here if it waited); a read that waits gets its frames once the writer is done.
TEST(EditedFileData, ANonWaitingReadAnswersNothingWhileTheMapIsWritten)
{
    lwtest::ScratchDir dir;
    const IFileDataRef original = dataOf(noiseFile(dir));
    const std::vector<float> expected = originalFrames(original);
    const CEditedFileDataRef edited(new CEditedFileData(original));
    std::vector<float> buffer(2 * 100, 1.0f);
    // Once the frames are cached and the cache's index is published as for a render cycle, a read
    // that must not wait delivers them: the 0 below is the lock's doing, not a cold cache's.
    edited->prefetch(0, 100, IFileData::kPrefetchNow, 0);
    CDiskCache::instance()->updateLRU(true);
    CDiskCache::instance()->preRender();
    ASSERT_EQ(edited->readFrames(0, 100, buffer.data(), false), 100);
    CDiskCache::instance()->postRender();

    std::mutex mutex;
    std::condition_variable changed;
    bool held = false, release = false;
    std::thread writer(
        [&] { EditedFileDataTestPeer::holdWriteLock(*edited, mutex, changed, held, release); });
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return held; });
    }
    std::fill(buffer.begin(), buffer.end(), 1.0f);
    EXPECT_EQ(edited->readFrames(0, 100, buffer.data(), false), 0);
    EXPECT_EQ(buffer[0], 1.0f);
    std::atomic<std::int64_t> waited { -1 };
    std::vector<float> waitedFrames(2 * 100);
    std::thread reader([&] { waited = edited->readFrames(0, 100, waitedFrames.data(), true); });
    {
        const std::lock_guard<std::mutex> lock(mutex);
        release = true;
    }
    changed.notify_all();
    writer.join();
    reader.join();
    EXPECT_EQ(waited.load(), 100);
    EXPECT_TRUE(std::equal(waitedFrames.begin(), waitedFrames.end(), expected.begin()));
}

// Through the process's sample-rate-converting cache: once a new map is installed, its reads show
// the new map, not blocks converted from the old one.
TEST(EditedFileData, TheConvertingCacheForgetsTheOldMapsBlocks)
{
    lwtest::ScratchDir dir;
    const std::string path = dir / "ramp.wav";
    // Each frame holds its own number, so a read tells where its frames came from.
    std::vector<std::int16_t> samples(static_cast<std::size_t>(kFrames));
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = std::int16_t(i);
    {
        std::ofstream raw(dir / "ramp.raw", std::ios::binary);
        raw.write(reinterpret_cast<const char*>(samples.data()), std::streamsize(samples.size() * 2));
    }
    lwtest::commandOutput(
        "sox -t raw -r 8000 -e signed -b 16 -c 1 -L '" + (dir / "ramp.raw").string() + "' '" + path + "'");
    const CEditedFileDataRef edited(new CEditedFileData(dataOf(path)));
    CSRSampleCache* cache = CSRSampleCache::instance();
    cache->setEngineSampleRate(8000);
    const auto frameAt = [&](std::int64_t frame) {
        std::vector<float> buffer(64);
        EXPECT_EQ(cache->read(edited.get(), frame, 64, buffer.data(), 0), 64);
        return std::lround(double(buffer[0]) * 32768);
    };
    EXPECT_NEAR(frameAt(1000), 1000, 2);

    // The first 3000 frames deleted: edited frame 1000 is now original frame 4000.
    SegmentMap map;
    edited->copySegmentMap(&map);
    CEditedFileData::replaceSegments(
        map, CSegmentContainerRef(new CSegmentContainer(map.front()->segment(), 0, 0)), 3000);
    edited->setSegmentMap(&map);
    EXPECT_NEAR(frameAt(1000), 4000, 2);
    cache->forgetFile(edited.get());
}
