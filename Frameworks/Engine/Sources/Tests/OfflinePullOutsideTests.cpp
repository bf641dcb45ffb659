// A file section pulled offline through the whole engine, with reads that may not wait: pulled
// with renderOffline, and bounced with the bounce's flag off. Its reads find only what the block
// caches published, as on the device's cycle, so the pull must run the caches' render hooks. Each
// is measured against the same section played live through the stepped null device, sample for
// sample, and against what sox decodes from the file; also while a second engine plays on the
// null device on another thread.

#include "EngineTestSupport.h"
#include "OfflineMixRender.h"
#include "OneShotBounce.h"

#include "AllocationCounter.h"
#include "CAudioSection.h"
#include "CDiskCache.h"
#include "CSRSampleCache.h"
#include "CSampleCache.h"
#include "TestScratch.h"
#include "ToolOutput.h"

#include <CoreAudio/NullDevice.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace
{

constexpr double kRate = 44100.0;
constexpr double kFramesPerBeat = 22050.0; // 120 BPM
constexpr UInt32 kCycleFrames = 512; // the null device's buffer
// Longer than a block of the disk cache (32,768 frames of 16-bit stereo) and of the
// rate-converting cache (65,536 or 98,304 frames of float stereo): reads cross block seams.
constexpr UInt32 kFrames = 110250;
// Half the spacing of 32-bit floats just below 1.0: sox and the engine turn integer samples into
// floats each by one exact scaling.
constexpr double kFloatRounding = 0x1p-25;

// An engine at 120 BPM on the null device with a stereo output bus and one stereo track at unity
// carrying a one-shot section of a file from beat 0. Its master gain is at 0 dB, where a bounce
// holds it, so live play and offline pulls hear the same mix.
class SectionEngine
{
public:
    SectionEngine(const std::string& path, UInt32 frames)
        : m_frames(frames)
    {
        m_engine = loop::CEngineRef(new loop::CEngine());
        m_engine->setTempo(120.0f);
        m_bus = m_engine->newOutputBus(2);
        m_strip = m_engine->newTrack({}, 2, m_bus);
        track().setTempo(120.0f, 0.0);
        track().getParameter(0)->setCurrentValue(0.0f); // fader, dB
        track().getParameter(1)->setCurrentValue(0.0f); // pan
        m_engine->getMasterGainParameter()->setCurrentValue(0.0f);
        m_section = bouncetest::oneShotSectionOf(path, frames / kFramesPerBeat);
        track().newAudioSection(m_section);
    }
    SectionEngine(const SectionEngine&) = delete;
    SectionEngine& operator=(const SectionEngine&) = delete;
    ~SectionEngine()
    {
        m_engine->deleteTrack(m_strip);
        m_engine->deleteOutputBus(m_bus);
    }

    loop::CEngine& engine() { return *m_engine; }

    // Cues the section at frame 0 and readies the caches as the read-ahead does before playback:
    // every frame of it prefetched, the request queues served, the indexes published.
    void cueAndWarm()
    {
        track().cueAudioSection(m_section, 0.0, 0.0, 0.0, false, 1.0, 1.0, 0.0);
        dynamic_cast<loop::CAudioSection&>(*m_section).prefetch(0, m_frames, 0);
        loop::CSRSampleCache::instance()->serviceRequestsNow();
        loop::CSampleCache::instance()->serviceRequestsNow();
        loop::CDiskCache::instance()->serviceRequestsNow();
        loop::CSRSampleCache::instance()->updateLRU(true);
        loop::CSampleCache::instance()->updateLRU(true);
        loop::CDiskCache::instance()->updateLRU(true);
    }

    // The section played live from frame 0, one stepped cycle of the null device at a time on
    // this thread; interleaved stereo. The null device must be stepping.
    std::vector<float> playLive()
    {
        cueAndWarm();
        m_engine->start();
        std::vector<float> played, left(kCycleFrames), right(kCycleFrames);
        for (UInt32 cycle = 0; played.size() < 2 * std::size_t(m_frames); ++cycle) {
            EXPECT_EQ(AudioNullDeviceStep(kCycleFrames, 1'000'000'000ULL + cycle * 12'000'000ULL), noErr);
            AudioNullDeviceCopyLastOutput(0, left.data(), kCycleFrames);
            AudioNullDeviceCopyLastOutput(1, right.data(), kCycleFrames);
            for (UInt32 k = 0; k < kCycleFrames && played.size() < 2 * std::size_t(m_frames); ++k) {
                played.push_back(left[k]);
                played.push_back(right[k]);
            }
        }
        m_engine->stop();
        return played;
    }

    // The whole mix pulled offline from frame 0 while the engine does not bounce.
    std::vector<float> renderOffline()
    {
        cueAndWarm();
        return enginetest::renderOffline(*m_engine, m_frames, 2);
    }

    // A bounce of the section with the bounce's flag off: its reads do not wait.
    std::vector<float> bounceWithoutWaiting()
    {
        m_engine->setBounceRange(0.0, m_frames / kFramesPerBeat);
        m_engine->setOfflineBounce(true, 0, true, false);
        cueAndWarm();
        std::vector<float> bounced;
        std::vector<Float32> block(2 * std::size_t(bouncetest::kPullFrames));
        for (bool more = true; more;) {
            AudioBufferList list { 1, { { 2, UInt32(block.size() * sizeof(Float32)), block.data() } } };
            const double before = double(bounced.size() / 2);
            double position = 0;
            more = m_engine->manualPullABuffer(0, &position, &list);
            bounced.insert(
                bounced.end(), block.begin(), block.begin() + std::ptrdiff_t(2 * (position - before)));
        }
        m_engine->setOfflineBounce(false, 0, true, false);
        return bounced;
    }

private:
    loop::CEngineTrack& track() { return dynamic_cast<loop::CEngineTrack&>(*m_strip); }

    UInt32 m_frames;
    loop::CEngineRef m_engine;
    loop::IEngineTrackBaseRef m_bus, m_strip;
    loop::CSequencedObjectRef m_section;
};

// The first interleaved sample where two renders differ, or -1 when they are equal.
std::ptrdiff_t firstDifference(const std::vector<float>& a, const std::vector<float>& b)
{
    const auto [ia, ib] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    return ia == a.end() && ib == b.end() ? -1 : ia - a.begin();
}

struct Difference {
    double largest = 0.0;
    std::size_t frame = 0;
};

// The largest difference per sample of two interleaved stereo signals over the frames [from, to).
Difference largestDifference(
    const std::vector<float>& a, const std::vector<float>& b, std::size_t from, std::size_t to)
{
    Difference found;
    for (std::size_t k = 2 * from; k < 2 * to && k < a.size() && k < b.size(); ++k)
        if (const double d = std::fabs(double(a[k]) - double(b[k])); d > found.largest)
            found = { d, k / 2 };
    return found;
}

class OfflinePullOutsideTests : public testing::Test
{
protected:
    static void SetUpTestSuite() { enginetest::useNullDeviceAt44100(); }
    void SetUp() override
    {
        loop::CEngineOutputBus::freeOutputChannelLayouts();
        AudioChannelLayout stereo {};
        stereo.mChannelLayoutTag = kAudioChannelLayoutTag_Stereo;
        loop::CEngineOutputBus::addOutputChannelLayout(stereo);
        ASSERT_EQ(AudioNullDeviceSetStepping(true), noErr);
    }
    void TearDown() override
    {
        AudioNullDeviceSetStepping(false);
        loop::CEngineOutputBus::freeOutputChannelLayouts();
    }

    // A stereo file of sox's making, kFrames long at the engine's rate.
    std::string makeFile(const std::string& name, double rate, int bits, const std::string& synth)
    {
        const std::string path = (scratch.path() / name).string();
        const auto frames = std::llround(kFrames * rate / kRate);
        lwtest::commandOutput("sox -r " + std::to_string(int(rate)) + " -c 2 -n -b " + std::to_string(bits)
            + " '" + path + "' synth " + std::to_string(frames) + "s " + synth + " vol 0.5 2>&1");
        return path;
    }

    lwtest::ScratchDir scratch;
};

TEST_F(OfflinePullOutsideTests, AnOfflinePullOfAFileSectionEqualsItsLivePlayAndSoxsDecode)
{
    struct Case {
        const char* what;
        double fileRate;
        int bits;
        // The rate the rate-converting cache converts to: the engine's, or another one, so that
        // the engine's reads at its own rate go straight to the disk cache. A bounce sets the
        // engine's for its length.
        double convertingCacheRate;
        const char* synth;
        const char* sox; // effects that make sox's reference at the engine's rate
        double tolerance;
        std::size_t edgeFrames; // left out at each end where two rate converters differ
    };
    const Case cases[] = {
        { "a 16-bit file at the engine's rate, from the disk cache", kRate, 16, 48000.0, "sine 440 pinknoise",
            "", kFloatRounding, 0 },
        { "a 24-bit file at the engine's rate, from the rate-converting cache", kRate, 24, kRate,
            "sine 440 pinknoise", "", kFloatRounding, 0 },
        // The converting cache resamples at the converter's lowest quality; for tones this low it
        // stays within 1e-5 of sox's very-high-quality converter away from the ends, where the two
        // filters start and stop differently.
        { "a 48 kHz file, resampled by the rate-converting cache", 48000.0, 24, kRate, "sine 440 sine 997",
            " rate -v 44100", 1e-5, 500 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = makeFile("section.wav", c.fileRate, c.bits, c.synth);
        const std::vector<float> expected = lwtest::samplesOf<float>(
            lwtest::commandOutput("sox '" + path + "' -t f32 -L -" + c.sox + " 2>/dev/null"));
        ASSERT_EQ(expected.size(), 2 * std::size_t(kFrames));

        // Offline first: no device's cycle has adopted the publications that list the file yet.
        SectionEngine section(path, kFrames);
        section.engine().setEngineSampleRate(kRate);
        loop::CSRSampleCache::instance()->setEngineSampleRate(c.convertingCacheRate);
        const std::vector<float> offline = section.renderOffline();
        const std::vector<float> bounced = section.bounceWithoutWaiting();
        loop::CSRSampleCache::instance()->setEngineSampleRate(c.convertingCacheRate);
        const std::vector<float> live = section.playLive();

        ASSERT_EQ(live.size(), expected.size());
        EXPECT_EQ(offline.size(), live.size());
        EXPECT_EQ(firstDifference(offline, live), -1);
        EXPECT_EQ(bounced.size(), live.size());
        EXPECT_EQ(firstDifference(bounced, live), -1);
        const Difference d = largestDifference(live, expected, c.edgeFrames, kFrames - c.edgeFrames);
        std::printf("%s: largest difference from sox %.3g at frame %zu\n", c.what, d.largest, d.frame);
        EXPECT_LE(d.largest, c.tolerance) << "at frame " << d.frame;
    }
}

TEST_F(OfflinePullOutsideTests, AnOfflinePullOfWarmFileDataAllocatesNothing)
{
    const std::string path = makeFile("section.wav", kRate, 16, "sine 440 pinknoise");
    SectionEngine section(path, kFrames);
    section.engine().setEngineSampleRate(kRate);
    section.cueAndWarm();
    QZTransport* transport = nullptr;
    QZMixerGetTransport(section.engine().getMixer(), &transport);
    QZTransportSetStartTime(transport, 0.0);
    const AudioStreamBasicDescription format = interleavedFloatFormat(kRate, 2);
    ASSERT_EQ(QZMixerStartProcessing(section.engine().getMixer(), &format, 0), noErr);
    std::vector<Float32> block(2 * std::size_t(kCycleFrames));
    AudioBufferList list { 1, { { 2, UInt32(block.size() * sizeof(Float32)), block.data() } } };
    UInt32 frames = kCycleFrames;
    ASSERT_EQ(section.engine().pullOffline(list, frames, nullptr), noErr); // the first sizes the buffers
    float heard = 0.0f;
    {
        lwtest::AllocationScope scope;
        for (int pull = 0; pull < 16; ++pull) {
            frames = kCycleFrames;
            ASSERT_EQ(section.engine().pullOffline(list, frames, nullptr), noErr);
            ASSERT_EQ(frames, kCycleFrames);
            for (const float sample : block)
                heard = std::max(heard, std::fabs(sample));
        }
        EXPECT_EQ(scope.count(), 0u);
    }
    EXPECT_GT(heard, 0.1f);
    QZMixerStopProcessing(section.engine().getMixer());
}

TEST_F(OfflinePullOutsideTests, OfflinePullsAreUndisturbedByAnotherEnginePlayingOnAnotherThread)
{
    // The other engine plays its own file on the null device, stepped on a thread of its own,
    // while a third thread publishes the caches' indexes as the read-ahead does every tick. The
    // offline pulls adopt publications between the device's cycles.
    const std::string path = makeFile("section.wav", kRate, 16, "sine 440 pinknoise");
    const std::string otherPath = makeFile("other.wav", kRate, 16, "sine 1000 sine 200");
    const std::vector<float> expected = lwtest::soxSamples<float>(path, "f32");
    ASSERT_EQ(expected.size(), 2 * std::size_t(kFrames));

    SectionEngine section(path, kFrames);
    SectionEngine other(otherPath, kFrames);
    section.engine().setEngineSampleRate(kRate);
    other.engine().setEngineSampleRate(kRate);
    const std::vector<float> live = section.playLive();
    ASSERT_EQ(firstDifference(live, expected), -1);

    other.cueAndWarm();
    other.engine().start();
    std::atomic<bool> done { false };
    std::atomic<bool> stepping { true };
    std::atomic<int> cycles { 0 };
    std::atomic<float> otherHeard { 0.0f };
    std::thread device([&] {
        std::vector<float> left(kCycleFrames);
        for (UInt64 cycle = 0; !done.load(); ++cycle) {
            if (AudioNullDeviceStep(kCycleFrames, 1'000'000'000ULL + cycle * 12'000'000ULL) != noErr)
                break;
            AudioNullDeviceCopyLastOutput(0, left.data(), kCycleFrames);
            for (const float sample : left)
                if (std::fabs(sample) > otherHeard.load())
                    otherHeard.store(std::fabs(sample));
            cycles.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::microseconds(200)); // lets the pulls take the lock
        }
        stepping.store(false);
    });
    std::thread readAhead([&] {
        while (!done.load()) {
            loop::CSRSampleCache::instance()->updateLRU(false);
            loop::CSampleCache::instance()->updateLRU(false);
            loop::CDiskCache::instance()->updateLRU(false);
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    while (cycles.load() < 8 && stepping.load())
        std::this_thread::yield();
    const int cyclesBefore = cycles.load();
    const std::vector<float> offline = section.renderOffline();
    const std::vector<float> bounced = section.bounceWithoutWaiting();
    const bool steppedThroughout = stepping.load();
    const int cyclesDuring = cycles.load() - cyclesBefore;
    done.store(true);
    device.join();
    readAhead.join();
    other.engine().stop();

    EXPECT_GE(cyclesBefore, 8);
    EXPECT_TRUE(steppedThroughout);
    EXPECT_EQ(firstDifference(offline, live), -1);
    EXPECT_EQ(firstDifference(bounced, live), -1);
    EXPECT_GT(cyclesDuring, 0);
    EXPECT_GT(otherHeard.load(), 0.1f);
}

} // namespace
