// The reading contexts: conversion to the client's format, the converter's continuity between
// reads, the memory context's pointers and its bound, and the errors they report.

#include "CException.h"
#include "CFileContext.h"
#include "CFileData.h"
#include "CMemoryFileContext.h"
#include "CSRSampleCache.h"
#include "IFile.h"
#include "LoopFileFixtures.h"
#include "MixerAPI.h"

#include <AllocationCounter.h>
#include <TestScratch.h>
#include <ToolOutput.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

using namespace loop;
using lwtest::commandOutput;

namespace
{

// A data source whose sample of frame f, channel c is f + c / 8 (as float), at 44.1 kHz.
class SyntheticData : public IFileData
{
public:
    SyntheticData(std::int64_t frames, UInt32 channels)
        : IFileData(CURLRef())
    {
        AudioStreamBasicDescription format {};
        QZStreamFormatBuildDescription(channels, 44100, kQZSamplesAreFloat, false, true, 32, &format);
        setFormat(format);
        setLengthInFrames(frames);
    }
    IFileContextRef createContext(std::uint32_t kind) override
    {
        if (kind == kMemoryContext)
            return IFileContextRef(new CMemoryFileContext(IFileDataRef(this)));
        return IFileContextRef(new CFileContext(IFileDataRef(this)));
    }
    std::int64_t readFrames(std::int64_t start, std::int64_t count, void* buffer, bool) override
    {
        ++reads;
        if (start == 0)
            ++passes;
        if (start < 0 || count < 0)
            return -1;
        const std::int64_t n = std::max<std::int64_t>(0, std::min(count, lengthInFrames() - start));
        const UInt32 channels = format().mChannelsPerFrame;
        auto* out = static_cast<float*>(buffer);
        for (std::int64_t f = 0; f < n; ++f)
            for (UInt32 c = 0; c < channels; ++c)
                out[f * channels + c] = float(start + f) + float(c) / 8;
        return n;
    }
    void prefetch(std::int64_t, std::int64_t, std::uint32_t, std::uint64_t) override { }
    std::atomic<int> reads { 0 };
    std::atomic<int> passes { 0 }; // reads from the first frame: each decoding pass makes one
};

AudioStreamBasicDescription floats(UInt32 channels, double rate, bool interleaved = true)
{
    AudioStreamBasicDescription format {};
    QZStreamFormatBuildDescription(channels, rate, kQZSamplesAreFloat, false, interleaved, 32, &format);
    return format;
}

TEST(FileContext, ReadFramesRefusesSeveralNonInterleavedChannels)
{
    const IFileDataRef data(new SyntheticData(1000, 2));
    for (std::uint32_t kind : { 0u, 1u }) {
        SCOPED_TRACE(kind);
        const IFileContextRef context = data->createContext(kind);
        std::vector<float> buffer(200);
        context->setClientFormat(floats(2, 44100, false));
        try {
            context->readFrames(0, 10, buffer.data(), true);
            FAIL() << "no error";
        } catch (const rurize::CException& e) {
            EXPECT_EQ(e.getType(), 1);
            EXPECT_STREQ(
                e.getMessage(), "Cannot read multiple channels of noninterleaved audio using readFrames");
        }
        // One non-interleaved channel is one buffer: it reads (the first channel, mapped).
        context->setClientFormat(floats(1, 44100, false));
        const SInt32 map[] = { 1 };
        context->setChannelMap(map);
        ASSERT_EQ(context->readFrames(5, 10, buffer.data(), true), 10);
        EXPECT_EQ(buffer[0], 5.125f);
        EXPECT_EQ(buffer[9], 14.125f);
    }
}

TEST(FileContext, AnUnconvertibleClientFormatIsReported)
{
    const IFileDataRef data(new SyntheticData(1000, 2));
    AudioStreamBasicDescription bad = floats(2, 44100);
    bad.mFormatID = 'zzzz';
    for (std::uint32_t kind : { 0u, 1u }) {
        const IFileContextRef context = data->createContext(kind);
        try {
            context->setClientFormat(bad);
            FAIL() << "no error";
        } catch (const rurize::CException& e) {
            EXPECT_EQ(e.getType(), 1);
            EXPECT_STREQ(e.getMessage(), "error: Could not create audio converter");
        }
        // Without a converter nothing is read, and nothing fails.
        std::vector<float> buffer(20);
        EXPECT_EQ(context->readFrames(0, 10, buffer.data(), true), 0);
    }
}

// The converter starts again only when a read does not continue where the last one ended.
TEST(FileContext, OnlyAReadElsewhereResetsTheConverter)
{
    for (double rate : { 44100.0, 48000.0 }) {
        SCOPED_TRACE(rate);
        auto* synthetic = new SyntheticData(44100, 2);
        const IFileDataRef data(synthetic);
        CFileContext context(data);
        context.setClientFormat(floats(2, rate));
        EXPECT_EQ(context.lengthInFrames(), std::int64_t(rate));
        std::vector<float> buffer(2 * 512);
        struct Step {
            std::int64_t start;
            bool resets;
        } steps[]
            = { { 0, false }, { 512, false }, { 1024, false }, { 4000, true }, { 4512, false }, { 0, true } };
        std::uint64_t resets = context.converterResets();
        for (const Step& s : steps) {
            ASSERT_EQ(context.readFrames(s.start, 512, buffer.data(), true), 512) << s.start;
            EXPECT_EQ(context.converterResets() - resets, s.resets ? 1u : 0u) << s.start;
            resets = context.converterResets();
            if (rate == 44100.0) {
                EXPECT_EQ(buffer[0], float(s.start));
                EXPECT_EQ(buffer[1023], float(s.start + 511) + 0.125f);
            }
        }
        // At the engine rate the input is the converting cache's: a read elsewhere starts at the
        // same moment of the input (less the cache's priming lag).
        if (rate == 48000.0) {
            EXPECT_TRUE(context.readsThroughCache());
            ASSERT_EQ(context.readFrames(24000, 512, buffer.data(), true), 512);
            EXPECT_NEAR(buffer[2 * 256], 22050 + 256 * 44100.0 / 48000, 64.0);
        }
    }
}

TEST(FileContext, ReadsEndAtTheClientLength)
{
    const IFileDataRef data(new SyntheticData(1000, 1));
    for (std::uint32_t kind : { 0u, 1u }) {
        const IFileContextRef context = data->createContext(kind);
        std::vector<float> buffer(300);
        struct Case {
            std::int64_t start, count, expected;
        } cases[] = { { -1, 10, -1 }, { 0, -1, -1 }, { 0, 0, 0 }, { 1000, 10, 0 }, { 900, 200, 100 } };
        for (const Case& c : cases)
            EXPECT_EQ(context->readFrames(c.start, c.count, buffer.data(), true), c.expected)
                << kind << " " << c.start << " " << c.count;
    }
}

TEST(MemoryFileContext, FramePointersReachTheLastFrameOnly)
{
    const IFileDataRef data(new SyntheticData(1000, 2));
    CMemoryFileContext context(data);
    EXPECT_EQ(context.lengthInFrames(), 1000);
    ASSERT_NE(context.framePointer(999, 1), nullptr);
    EXPECT_EQ(context.framePointer(999, 1)[1], 999.125f);
    EXPECT_EQ(context.framePointer(0, 5000)[0], 0.0f); // the count is not checked
    EXPECT_EQ(context.framePointer(1000, 1), nullptr);
    EXPECT_EQ(context.framePointer(-1, 1), nullptr);
    EXPECT_EQ(context.framePointer(0, -1), nullptr);

    // At another rate the memory holds the audio at that rate.
    context.setClientFormat(floats(2, 88200));
    EXPECT_EQ(context.lengthInFrames(), 2000);
    EXPECT_NE(context.framePointer(1999, 1), nullptr);
    EXPECT_EQ(context.framePointer(2000, 1), nullptr);
}

// A loop read by two memory contexts (the source's and its section's), each set to the engine's
// format, is decoded once for each rate it is read at, while any context holds that audio.
TEST(MemoryFileContext, EachRateIsDecodedOnceForAllContextsOfTheData)
{
    auto* synthetic = new SyntheticData(1000, 2);
    const IFileDataRef data(synthetic);
    {
        const IFileContextRef own = data->createContext(IFileData::kMemoryContext);
        const IFileContextRef section = data->createContext(IFileData::kMemoryContext);
        EXPECT_EQ(synthetic->passes.load(), 1);
        struct Step {
            double rate;
            int passes; // in all, once both contexts took the format
            std::int64_t length;
        } steps[] = { { 44100, 1, 1000 }, { 88200, 2, 2000 }, { 88200, 2, 2000 }, { 44100, 3, 1000 } };
        for (const Step& step : steps) {
            SCOPED_TRACE(step.rate);
            for (const IFileContextRef& context : { own, section })
                context->setClientFormat(floats(2, step.rate, false));
            EXPECT_EQ(synthetic->passes.load(), step.passes);
            for (const IFileContextRef& context : { own, section }) {
                auto& memory = dynamic_cast<CMemoryFileContext&>(*context);
                EXPECT_EQ(memory.lengthInFrames(), step.length);
                EXPECT_NE(memory.framePointer(step.length - 1, 1), nullptr);
            }
        }
        EXPECT_EQ(dynamic_cast<CMemoryFileContext&>(*section).framePointer(999, 1)[1], 999.125f);
    }
    // Once no context holds it, the audio is gone: the next context decodes again.
    const IFileContextRef later = data->createContext(IFileData::kMemoryContext);
    EXPECT_EQ(synthetic->passes.load(), 4);
}

// Contexts made on several threads at once each get the whole audio, decoded by one of them or
// another, and nothing else.
TEST(MemoryFileContext, ContextsMadeOnSeveralThreadsAtOnceHoldTheWholeAudio)
{
    auto* synthetic = new SyntheticData(4000, 2);
    const IFileDataRef data(synthetic);
    std::vector<IFileContextRef> contexts(4);
    std::vector<std::thread> threads;
    for (IFileContextRef& context : contexts)
        threads.emplace_back([&data, &context] {
            context = data->createContext(IFileData::kMemoryContext);
            context->setClientFormat(floats(2, 88200, false));
        });
    for (std::thread& thread : threads)
        thread.join();
    for (const IFileContextRef& context : contexts) {
        auto& memory = dynamic_cast<CMemoryFileContext&>(*context);
        ASSERT_EQ(memory.lengthInFrames(), 8000);
        EXPECT_NEAR(memory.framePointer(7000, 1)[0], 3500.0f, 1.0f);
    }
}

TEST(MemoryFileContext, AudioTooLongForMemoryIsRefusedBeforeAllocating)
{
    // Two hours of eight channels at 44.1 kHz: 10 GB of floats, which are never read.
    auto* synthetic = new SyntheticData(std::int64_t(44100) * 7200, 8);
    const IFileDataRef data(synthetic);
    lwtest::AllocationScope scope;
    try {
        CMemoryFileContext context(data);
        FAIL() << "no error";
    } catch (const rurize::CException& e) {
        EXPECT_EQ(e.getType(), 1);
        EXPECT_STREQ(e.getMessage(), "Audio is too long to be held in memory.");
    }
    EXPECT_LT(scope.peakBytes(), 1u << 20);
    EXPECT_EQ(synthetic->reads.load(), 0);
}

// The converting context over a raw file, once the disk cache holds the blocks: a render read
// allocates nothing.
TEST(FileContext, ReadsThatMayNotWaitAllocateNothing)
{
    lwtest::ScratchDir dir;
    const std::string path = (dir / "loop.wav").string();
    commandOutput("sox -n -r 44100 -c 2 -b 24 '" + path + "' synth 0.1 sine 440");
    const IFileRef file = IFile::create(looptest::fileURLFor(path), false, false);
    const IFileContextRef context = file->fileData()->createContext(IFileData::kConvertingContext);
    std::vector<float> waited(2 * 512), now(2 * 512);
    ASSERT_EQ(context->readFrames(1000, 512, waited.data(), true), 512);
    std::int64_t got = 0;
    {
        lwtest::AllocationScope scope;
        got = context->readFrames(1000, 512, now.data(), false);
        EXPECT_EQ(scope.count(), 0u);
    }
    EXPECT_TRUE(std::equal(now.begin(), now.begin() + got * 2, waited.begin()));
}

} // namespace

namespace
{

// A context at the engine rate reads the converting cache; when the engine rate moves away,
// its next read remakes the converter and reads the data source directly, and back again.
TEST(FileContext, TheEngineRateDecidesWhetherTheCacheIsRead)
{
    CSRSampleCache* cache = CSRSampleCache::instance();
    const double engineRate = cache->engineSampleRate();
    const IFileDataRef data(new SyntheticData(44100, 2));
    CFileContext context(data);
    context.setClientFormat(floats(2, engineRate));
    std::vector<float> buffer(2 * 256);
    ASSERT_EQ(context.readFrames(0, 256, buffer.data(), true), 256);
    EXPECT_TRUE(context.readsThroughCache());
    cache->setEngineSampleRate(engineRate == 96000 ? 88200 : 96000);
    // The render thread cannot remake it: silence until a waiting read.
    {
        lwtest::AllocationScope scope;
        EXPECT_EQ(context.readFrames(256, 256, buffer.data(), false), 0);
        EXPECT_EQ(scope.count(), 0u);
    }
    ASSERT_EQ(context.readFrames(256, 256, buffer.data(), true), 256);
    EXPECT_FALSE(context.readsThroughCache());
    cache->setEngineSampleRate(engineRate);
    ASSERT_EQ(context.readFrames(512, 256, buffer.data(), true), 256);
    EXPECT_TRUE(context.readsThroughCache());
    cache->forgetFile(data.get());
}

} // namespace

namespace
{

// Edited audio: its change count and length change under the test's hand.
class EditedData : public SyntheticData
{
public:
    EditedData()
        : SyntheticData(1000, 1)
    {
    }
    bool isEdited() const override { return true; }
    std::uint32_t changeCount() const override { return changes; }
    std::uint32_t changes = 1;
};

TEST(MemoryFileContext, RefreshedAudioArrivesWithTheNextRead)
{
    auto* edited = new EditedData();
    const IFileDataRef data(edited);
    CMemoryFileContext context(data);
    context.refresh(); // unchanged: nothing to do
    EXPECT_EQ(context.lengthInFrames(), 1000);
    edited->setLengthInFrames(2000);
    edited->changes = 2;
    context.refresh();
    EXPECT_EQ(context.lengthInFrames(), 1000); // until the reader's next call
    {
        lwtest::AllocationScope scope;
        ASSERT_NE(context.framePointer(1500, 1), nullptr);
        EXPECT_EQ(scope.count(), 0u);
    }
    EXPECT_EQ(context.lengthInFrames(), 2000);
    EXPECT_EQ(*context.framePointer(1999, 1), 1999.0f);
    edited->setLengthInFrames(500);
    edited->changes = 3;
    context.refresh();
    std::vector<float> buffer(600);
    EXPECT_EQ(context.readFrames(0, 600, buffer.data(), true), 500);
    EXPECT_EQ(context.lengthInFrames(), 500);

    // A second context refreshed to the same change takes the audio the first one decoded, and
    // an edit after it is decoded again.
    CMemoryFileContext other(data);
    const int passes = edited->passes.load();
    edited->setLengthInFrames(700);
    edited->changes = 4;
    context.refresh();
    other.refresh();
    EXPECT_EQ(edited->passes.load(), passes + 1);
    EXPECT_EQ(other.framePointer(0, 1), context.framePointer(0, 1));
    EXPECT_EQ(other.lengthInFrames(), 700);
}

// The converting cache only resamples: audio already at the client's rate is read from the data
// source even at the engine rate, and leaves no block behind; audio at another rate goes through it.
TEST(FileContext, OnlyAudioToResampleIsReadThroughTheCache)
{
    CSRSampleCache* cache = CSRSampleCache::instance();
    const double engineRate = cache->engineSampleRate();
    cache->setEngineSampleRate(44100); // the synthetic data's rate
    struct Case {
        bool edited;
        double clientRate;
        bool throughCache;
    } cases[] = { { false, 44100, false }, { true, 44100, false }, { false, 88200, false } };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.edited << " " << c.clientRate);
        const IFileDataRef data(c.edited ? new EditedData() : new SyntheticData(1000, 1));
        CFileContext context(data);
        context.setClientFormat(floats(1, c.clientRate));
        const std::size_t blocksBefore = cache->cachedBlocks();
        std::vector<float> buffer(512);
        ASSERT_EQ(context.readFrames(0, 512, buffer.data(), true), 512);
        EXPECT_EQ(context.readsThroughCache(), c.throughCache);
        EXPECT_EQ(cache->cachedBlocks(), blocksBefore);
        if (c.clientRate == 44100) {
            EXPECT_EQ(buffer[0], 0.0f);
            EXPECT_EQ(buffer[511], 511.0f);
        }
    }
    // At a client rate equal to the engine's, audio at another rate is read resampled by the cache.
    cache->setEngineSampleRate(88200);
    const IFileDataRef data(new SyntheticData(1000, 1));
    CFileContext context(data);
    context.setClientFormat(floats(1, 88200));
    std::vector<float> buffer(512);
    ASSERT_EQ(context.readFrames(0, 512, buffer.data(), true), 512);
    EXPECT_TRUE(context.readsThroughCache());
    EXPECT_GT(cache->cachedBlocks(), 0u);
    cache->forgetFile(data.get());
    cache->setEngineSampleRate(engineRate);
}

} // namespace
