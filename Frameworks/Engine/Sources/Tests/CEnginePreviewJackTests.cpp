// The file preview on a private JACK server (44,100 Hz, two playback ports; 2,048-frame periods
// leave the recorder, which runs without real-time priority, time to keep up on a busy machine):
// a one-shot previewed on the preview track is what the server's ports play, whole, on both
// channels and without clicks, and its end is announced once on the main thread.

#include "CAudioSection.h"
#include "CDiskCache.h"
#include "CEngineTrack.h"
#include "CFeeder.h"
#include "CFileAudioSource.h"
#include "CSRSampleCache.h"
#include "CSampleCache.h"
#include "EngineTestSupport.h"
#include "FeederTestSupport.h"
#include "JackCapture.h"
#include "RurizeTestSupport.h"
#include "TestScratch.h"
#include "ToolOutput.h"

#include <jack/jack.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace
{

constexpr double kRate = 44100.0;

class CEnginePreviewJackTests : public lwtest::JackCaptureTest
{
protected:
    static void SetUpTestSuite() { startServer(44100, 2048); }
    void SetUp() override
    {
        if (!readyToCapture())
            GTEST_SKIP() << m_whyNot;
        loop::setPlaybackChannelBitmap(0xFFFFFFFFu); // every output channel audible
    }
    void TearDown() override { loop::setPlaybackChannelBitmap(0); }
};

// A one-shot section of the file at path, read through the caches from its first frame on.
loop::CSequencedObjectRef oneShotOf(const std::string& path)
{
    loop::IAudioSourceRef source
        = loop::CFileAudioSource::create(lwtest::fileURL(path), 0, false, false, false, false);
    loop::CAudioSectionRef section(new loop::CAudioSection(source, 0.0, 1.0, -1));
    section->setMode(loop::CAudioSection::kModeOneShot);
    return section;
}

// The render thread never waits for the caches: before the engine renders, a feeder of the
// test's own reads the one-shot until the caches hold all of it.
void readAhead(const loop::CSequencedObjectRef& section, std::uint32_t frames)
{
    feedertest::FakeTrack host;
    loop::IFeederRef reader = loop::createFeeder(section, &host, 2, false, false, false);
    std::vector<float> left(frames), right(frames);
    float* buffers[] = { left.data(), right.data() };
    for (int attempt = 0; attempt < 400; ++attempt) {
        dynamic_cast<loop::CAudioSection&>(*section).prefetch(0, frames, 0);
        loop::CSRSampleCache::instance()->serviceRequestsNow();
        loop::CSampleCache::instance()->serviceRequestsNow();
        loop::CDiskCache::instance()->serviceRequestsNow();
        loop::CDiskCache::instance()->updateLRU(true);
        reader->setStartTime(0, 0);
        reader->setSourceOffset(0, 0);
        loop::CDiskCache::instance()->preRender();
        loop::CSampleCache::instance()->preRender();
        loop::CSRSampleCache::instance()->preRender();
        reader->render(0, 2, frames, buffers);
        loop::CDiskCache::instance()->postRender();
        loop::CSampleCache::instance()->postRender();
        loop::CSRSampleCache::instance()->postRender();
        // A 1 kHz tone is never silent for a whole period.
        bool whole = true;
        for (std::uint32_t start = 0; whole && start + 44 <= frames; start += 44)
            whole = std::any_of(
                left.begin() + start, left.begin() + start + 44, [](float v) { return v != 0.0f; });
        if (whole)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ADD_FAILURE() << "the caches never held the one-shot";
}

// Keeps the server's device, and with it the engine's JACK client, running for as long as it
// lives. The recorder connects to the engine's ports when it starts: ports of a client that is not
// yet active cannot be connected, and the recorder's later reconnection, when the preview starts
// the device, loses the first periods of the take.
class RunningDevice
{
public:
    explicit RunningDevice(AudioDeviceID device)
        : m_device(device)
    {
        EXPECT_EQ(AudioDeviceCreateIOProcID(m_device, &RunningDevice::silent, nullptr, &m_proc), noErr);
        EXPECT_EQ(AudioDeviceStart(m_device, m_proc), noErr);
    }
    ~RunningDevice()
    {
        AudioDeviceStop(m_device, m_proc);
        AudioDeviceDestroyIOProcID(m_device, m_proc);
    }
    RunningDevice(const RunningDevice&) = delete;
    RunningDevice& operator=(const RunningDevice&) = delete;

private:
    static OSStatus silent(AudioObjectID, const AudioTimeStamp*, const AudioBufferList*,
        const AudioTimeStamp*, AudioBufferList*, const AudioTimeStamp*, void*)
    {
        return noErr;
    }

    AudioDeviceID m_device;
    AudioDeviceIOProcID m_proc = nullptr;
};

// Waits until jack_capture records both of the engine's output ports.
bool captureConnected()
{
    jack_client_t* client = jack_client_open("preview-capture-probe", JackNoStartServer, nullptr);
    if (!client)
        return false;
    const auto recorded = [client](const char* name) {
        jack_port_t* port = jack_port_by_name(client, name);
        const char** peers = port ? jack_port_get_all_connections(client, port) : nullptr;
        bool found = false;
        for (int i = 0; peers && peers[i]; ++i)
            found = found || std::string(peers[i]).starts_with("jack_capture");
        if (peers)
            jack_free(peers);
        return found;
    };
    bool connected = false;
    for (int attempt = 0; attempt < 300 && !connected; ++attempt) {
        connected = recorded("Loopwright:out_1") && recorded("Loopwright:out_2");
        if (!connected)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    jack_client_close(client);
    return connected;
}

void countFinished(CFNotificationCenterRef, void* observer, CFStringRef, const void*, CFDictionaryRef)
{
    static_cast<std::vector<std::thread::id>*>(observer)->push_back(std::this_thread::get_id());
}

struct Tone {
    std::size_t first = 0, last = 0; // frames of the first and last sample above the floor
    double peak = 0.0;
    double largestStep = 0.0; // between neighbouring samples
    double rmsDecibels = -INFINITY;
};

// One channel of an interleaved stereo recording.
Tone measure(const std::vector<float>& stereo, unsigned channel)
{
    Tone tone;
    const std::size_t frames = stereo.size() / 2;
    for (std::size_t i = 0; i < frames; ++i)
        tone.peak = std::max(tone.peak, double(std::fabs(stereo[2 * i + channel])));
    bool found = false;
    double sum = 0.0;
    for (std::size_t i = 0; i < frames; ++i) {
        const double value = stereo[2 * i + channel];
        if (std::fabs(value) > tone.peak * 0.01) {
            tone.first = found ? tone.first : i;
            tone.last = i;
            found = true;
        }
        if (i > 0)
            tone.largestStep = std::max(tone.largestStep, std::fabs(value - stereo[2 * (i - 1) + channel]));
    }
    for (std::size_t i = tone.first; found && i <= tone.last; ++i)
        sum += double(stereo[2 * i + channel]) * stereo[2 * i + channel];
    if (found)
        tone.rmsDecibels = 10.0 * std::log10(sum / double(tone.last - tone.first + 1));
    return tone;
}

TEST_F(CEnginePreviewJackTests, AOneShotPreviewReachesThePlaybackPortsWholeAndAnnouncesItsEndOnce)
{
    lwtest::ScratchDir scratch;
    const std::string oneShot = (scratch.path() / "tone.aiff").string();
    const std::string recording = (scratch.path() / "capture.wav").string();
    lwtest::commandOutput("sox -n -r 44100 -c 1 -b 16 '" + oneShot + "' synth 0.5 sine 1000 gain -6 2>&1");

    enginetest::OverloadRecorder mainLoop; // the application and the hand-over
    std::vector<std::thread::id> finished;
    CFNotificationCenterAddObserver(CFNotificationCenterGetLocalCenter(), &finished, countFinished,
        CFSTR("Finished Previewing OneShot"), nullptr, 0);
    {
        const loop::CSequencedObjectRef section = oneShotOf(oneShot);
        readAhead(section, std::uint32_t(kRate / 2));
        loop::CEngineRef engine(new loop::CEngine());
        ASSERT_EQ(engine->getEngineSampleRate(), kRate);
        const RunningDevice running(m_device);
        loop::IEngineTrackBaseRef preview = engine->getPreviewTrack(section);
        ASSERT_TRUE(preview);
        engine->setTempo(120.0f);
        dynamic_cast<loop::CEngineTrack&>(*preview).cueAudioSection(
            section, 0.0, 0.0, 0.0, false, 1.0, 1.0, 0.0);

        std::thread capture([&] { lwtest::captureOutput(recording, "2"); });
        const bool listening = captureConnected();
        // A few periods of silence before the tone.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (listening)
            engine->startPreviewPlay(120.0f);
        enginetest::spinMainLoop(3000, [&] { return !finished.empty(); });
        enginetest::spinMainLoop(300);
        capture.join();
        engine->stopPreviewPlay();
        ASSERT_TRUE(listening) << "jack_capture never connected";
    }
    CFNotificationCenterRemoveEveryObserver(CFNotificationCenterGetLocalCenter(), &finished);

    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0], std::this_thread::get_id());

    const std::vector<float> stereo = lwtest::soxSamples<float>(recording, "f32");
    ASSERT_GT(stereo.size(), std::size_t(kRate));
    const Tone left = measure(stereo, 0), right = measure(stereo, 1);
    ASSERT_GT(left.peak, 0.05) << "nothing reached the playback ports";
    const double period = kRate / 1000.0;
    for (const Tone* tone : { &left, &right }) {
        EXPECT_NEAR(double(tone->last - tone->first + 1), kRate / 2, period);
        // A 1 kHz sine moves at most peak x 2 sin(pi x 1000 / rate) from one sample to the next:
        // a cut or a jump at either end would exceed it.
        EXPECT_LE(tone->largestStep, tone->peak * 2.0 * std::sin(M_PI * 1000.0 / kRate) * 1.05);
    }
    EXPECT_EQ(left.first, right.first);
    EXPECT_NEAR(left.rmsDecibels, right.rmsDecibels, 0.1);

    // sox hears a 1 kHz tone in what was played.
    const std::string stat = lwtest::commandOutput("sox '" + recording + "' -n trim "
        + std::to_string(double(left.first) / kRate) + " 0.5 remix 1 stat 2>&1");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(stat, m, std::regex(R"(Rough\s+frequency:\s+(\d+))"))) << stat;
    EXPECT_NEAR(std::stod(m[1].str()), 1000.0, 20.0);
}

TEST_F(CEnginePreviewJackTests, StoppingThePreviewLeavesThePlayingTimelinePlaying)
{
    loop::CEngineRef engine(new loop::CEngine());
    ASSERT_TRUE(engine->getPreviewTrack({}));
    engine->start();
    engine->startPreviewPlay(120.0f);
    ASSERT_TRUE(engine->isPreviewPlaying());
    engine->stopPreviewPlay();
    EXPECT_FALSE(engine->isPreviewPlaying());
    EXPECT_TRUE(engine->isPlaying());
    EXPECT_TRUE(enginetest::transportPlays(*engine));
    // The server still runs the engine's cycles.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_NE(engine->getTransportHostTime(), 0u);
    engine->stop();
    EXPECT_FALSE(enginetest::transportPlays(*engine));
}

} // namespace
