// The recording back end on a private JACK server: a tone client connected to our input ports is
// recorded and monitored, and the server's end reaches the owner as a report.

#include "CRecordManager.h"

#include <CException.h>

#include <CoreAudio/HostTime.h>
#include <CoreAudio/NullDevice.h>
#include <CoreFoundation/CoreFoundation.h>

#include <Eventually.h>
#include <JackCapture.h>
#include <JackServer.h>
#include <TestScratch.h>
#include <ToolOutput.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

namespace
{

CURLRef urlFor(const std::string& path)
{
    CFURLRef url = CFURLCreateFromFileSystemRepresentation(
        nullptr, reinterpret_cast<const UInt8*>(path.c_str()), CFIndex(path.size()), false);
    CURLRef ref(url);
    CFRelease(url);
    return ref;
}

// Reports arrive on the input thread's drain (main thread) or the notification thread.
struct Reports {
    std::mutex lock;
    std::vector<SInt32> codes;
    bool has(std::initializer_list<SInt32> wanted)
    {
        std::lock_guard<std::mutex> guard(lock);
        return std::any_of(codes.begin(), codes.end(),
            [&](SInt32 c) { return std::find(wanted.begin(), wanted.end(), c) != wanted.end(); });
    }
};

void collect(rurize::CException* report, void* context)
{
    auto* reports = static_cast<Reports*>(context);
    std::lock_guard<std::mutex> guard(reports->lock);
    reports->codes.push_back(report->getError());
    delete report;
}

UInt64 g_transportStart = 0;
UInt64 transportStart()
{
    return g_transportStart;
}

// The median of the pitches aubiopitch hears in a mono file, in Hz.
double medianPitch(const std::string& path)
{
    const std::string out = lwtest::commandOutput("aubiopitch -i '" + path + "' 2>/dev/null");
    std::vector<double> pitches;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        double time = 0.0, hz = 0.0;
        if (fields >> time >> hz && hz > 50.0)
            pitches.push_back(hz);
    }
    if (pitches.empty())
        return 0.0;
    std::nth_element(pitches.begin(), pitches.begin() + std::ptrdiff_t(pitches.size() / 2), pitches.end());
    return pitches[pitches.size() / 2];
}

class RecordManagerJackTests : public lwtest::JackCaptureTest
{
protected:
    static void SetUpTestSuite() { startServer(48000, 256); }
    void SetUp() override
    {
        if (!reachServer())
            GTEST_SKIP() << m_whyNot;
        for (const char* tool : { "jack_simple_client", "jack_connect", "aubiopitch", "sox" })
            if (lwtest::commandOutput(std::string("command -v ") + tool).empty())
                GTEST_SKIP() << tool << " is not installed";
        // The tone client: a sine of a 200-sample table on its first output.
        ASSERT_TRUE(tone.start({ "jack_simple_client", "tone" }));
        ASSERT_TRUE(lwtest::eventually(
            [] { return !lwtest::commandOutput("jack_lsp 2>/dev/null | grep tone:output1; true").empty(); }));
    }
    void TearDown() override
    {
        manager = nullptr;
        tone.stop();
        loop::CRecordManager::setClocksForTesting(nullptr, nullptr);
    }

    void open(AudioDeviceID monitorDevice)
    {
        manager = new loop::CRecordManager(&collect, &reports);
        const SInt32 map[] = { 1, 2 };
        manager->setupInput(m_device, map, 2, 48000, monitorDevice, 1);
        manager->start();
        ASSERT_TRUE(manager->isRunning());
        // Ports of our client can be connected once its device runs.
        for (const char* port : { "in_1", "in_2" })
            lwtest::commandOutput(std::string("jack_connect tone:output1 Loopwright:") + port + " 2>&1");
    }

    lwtest::ScratchDir scratch;
    lwtest::JackTool tone;
    Reports reports;
    loop::CRecordManagerRef manager;
};

TEST_F(RecordManagerJackTests, RecordsTheToneOfAConnectedClient)
{
    open(m_device);
    const std::string path = (scratch / "session.aif").string();
    g_transportStart = AudioGetCurrentHostTime() - 1'000'000'000;
    loop::CRecordManager::setClocksForTesting(nullptr, &transportStart);
    manager->prepareTake(urlFor(path), 0, 0, 0);
    manager->beginRecording();
    ASSERT_TRUE(lwtest::eventually([&] { return manager->framesWritten() >= 48000; }));
    manager->requestWriterStop();
    manager->finishTake();
    EXPECT_FALSE(reports.has({ 0, 1, 5 }));

    const std::string mono = path + ".left.wav";
    lwtest::commandOutput("sox '" + path + "' '" + mono + "' remix 1 2>&1");
    const double expected = 48000.0 / 200.0;
    EXPECT_NEAR(medianPitch(mono), expected, expected * 0.01);
    const std::string right = path + ".right.wav";
    lwtest::commandOutput("sox '" + path + "' '" + right + "' remix 2 2>&1");
    EXPECT_NEAR(medianPitch(right), expected, expected * 0.01);
}

// Monitoring inside the device plays the input on the monitor pair of our outputs.
TEST_F(RecordManagerJackTests, MonitorsInsideTheSameDevice)
{
    if (lwtest::commandOutput("command -v jack_capture").empty())
        GTEST_SKIP() << "jack_capture is not installed";
    open(m_device);
    const std::string wav = (scratch / "monitor.wav").string();
    lwtest::captureOutput(wav, "1");
    const std::string left = wav + ".left.wav";
    lwtest::commandOutput("sox '" + wav + "' '" + left + "' remix 1 2>&1");
    EXPECT_NEAR(medianPitch(left), 240.0, 2.4);
}

// Monitoring on a second device (the null device) goes through the ring.
TEST_F(RecordManagerJackTests, MonitorsOnASeparateDeviceThroughTheRing)
{
    open(AudioNullDeviceID());
    // Both inputs carry the tone: the pair plays it alike on both sides.
    std::vector<Float32> left(256), right(256);
    EXPECT_TRUE(lwtest::eventually([&] {
        if (AudioNullDeviceCopyLastOutput(0, left.data(), 256) != noErr
            || AudioNullDeviceCopyLastOutput(1, right.data(), 256) != noErr)
            return false;
        return std::any_of(left.begin(), left.end(), [](Float32 v) { return std::fabs(v) > 0.1f; })
            && left == right;
    }));
}

// Last in the suite: the server goes away under a running capture.
TEST_F(RecordManagerJackTests, TheServersEndIsReportedWithoutACrash)
{
    open(m_device);
    tone.stop();
    s_server->stop();
    s_ready = false;
    EXPECT_TRUE(lwtest::eventually([&] {
        manager->deliverPendingFailure();
        return reports.has({ loop::CRecordManager::kFailureDeviceGone,
            loop::CRecordManager::kFailureHardwareChanged, loop::CRecordManager::kFailureHardReset });
    }));
    manager->stop();
}

} // namespace
