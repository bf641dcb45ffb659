// Running an external output on the test output and its stepped clock: start-up and shut-down,
// the data-pull thread and the completions.

#include "AllocationCounter.h"
#include "LockCounter.h"
#include "OutputDeviceFixtures.h"
#include "OutputLogCapture.h"
#include "ScaleRefusingDecompressor.h"
#include "TestScratch.h"
#include "ToolOutput.h"
#include "ZRKNAudioBuffer.h"
#include "ZRKNDVFrameMinder.h"
#include "ZRKNDevice.h"
#include "ZRKNDevices.h"
#include "ZRKNOutputData.h"
#include "ZRKNTimeBase.h"
#include "ZRKNVideoBuffer.h"

#include <CoreAudio/NullDevice.h>
#include <CoreServices/MacMemory.h>
#include <QuickTime/FireWireDVOutput.h>
#include <QuickTime/IsochronousDataHandler.h>
#include <QuickTime/TimeBases.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

struct ZRKNDeviceTestAccess {
    static bool rateConversion(const ZRKNDevice& d) { return d.m_doingRateConversion; }
    static bool pulldown(const ZRKNDevice& d) { return d.m_doingPulldown; }
    static bool scaling(const ZRKNDevice& d) { return d.m_scalingOutput; }
    static SInt32 deviceScale(const ZRKNDevice& d) { return d.m_deviceInputTimeScale; }
    static SInt32 deviceDuration(const ZRKNDevice& d) { return d.m_deviceInputFrameDuration; }
    static ImageDescriptionHandle description(const ZRKNDevice& d)
    {
        return d.m_appOutputSetup.imageDescriptionHandle;
    }
    static size_t slotCount(const ZRKNDevice& d) { return d.m_outputDataArray.size(); }
    static ZRKNOutputData& slot(ZRKNDevice& d, size_t i) { return *d.m_outputDataArray[i]; }
    static const AudioStreamBasicDescription& desired(const ZRKNDevice& d)
    {
        return d.m_appOutputSetup.desiredAudioFormat;
    }
    static const AudioStreamBasicDescription& deviceFormat(const ZRKNDevice& d)
    {
        return d.m_deviceAudioFormat;
    }
    static UInt64 samplesPlayed(const ZRKNDevice& d) { return d.m_audioSamplesCompleted; }
    static SInt32 framesCompleted(const ZRKNDevice& d) { return d.m_framesCompleted; }
    // Whether the data-pull thread has taken every turn the clock allows: the next is not due
    // before its slot's lead (the thread waits for the clock), or no slot is free. Its last turn
    // ends when it moves the next output time, the first condition.
    static bool pullsCaughtUp(const ZRKNDevice& d) { return pullsWithin(d, 0); }
    // Whether the data-pull thread keeps pace with the clock: at most one turn behind. A turn that
    // finds no free slot sleeps a whole frame, so when the thread looks just before the output frees
    // the slot of the frame it sends at that time, that turn waits for the next frame, when the slot
    // is free and the thread takes it.
    static bool pullsKeepPace(const ZRKNDevice& d) { return pullsWithin(d, 1); }
    // Whether the slots are filled to within framesShort frames of the thread's lead, or no slot is
    // free.
    static bool pullsWithin(const ZRKNDevice& d, SInt64 framesShort)
    {
        if (!d.m_timeBase)
            return false;
        const SInt64 duration = d.m_deviceInputFrameDuration;
        const SInt64 lead = SInt64(d.m_outputDataArray.size()) - d.m_readyToPullDelay - 1;
        const SInt64 now = GetTimeBaseTime(d.m_timeBase->timeBase(), d.m_deviceInputTimeScale, nullptr);
        return d.m_nextOutputFrameTime - duration * (lead - framesShort) > now
            || d.m_readyToPullCount <= d.m_readyToPullDelay;
    }
    // The pull bookkeeping, for a failure's message.
    static std::string pullState(const ZRKNDevice& d)
    {
        const SInt64 now = d.m_timeBase
            ? GetTimeBaseTime(d.m_timeBase->timeBase(), d.m_deviceInputTimeScale, nullptr)
            : -1;
        return "free slots " + std::to_string(d.m_readyToPullCount) + " ("
            + std::to_string(d.m_readyToPullDelay) + " held back) of "
            + std::to_string(d.m_outputDataArray.size()) + ", next output time "
            + std::to_string(d.m_nextOutputFrameTime) + ", now " + std::to_string(now) + ", frame duration "
            + std::to_string(d.m_deviceInputFrameDuration) + ", next pull slot "
            + std::to_string(d.m_nextPullOutputIndex) + ", next DV slot "
            + std::to_string(d.m_nextDVOutputIndex);
    }
};
using Access = ZRKNDeviceTestAccess;

namespace
{

bool logged(const std::string& start)
{
    const auto lines = capturedLines();
    return std::any_of(
        lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(start, 0) == 0; });
}

// The application in place of the video controller: a new frame for every pull.
struct TestApplication {
    ImageDescriptionHandle description = nullptr;
    bool giveFrames = true;
    std::mutex mutex;
    std::vector<SInt32> pulledFrames; // the slot's pull count at each pull
    std::vector<UInt32> pullDisplayTimes;
    std::atomic<int> buffersBack = 0;
    std::vector<const ZRKNVideoBuffer*> given, returned; // every buffer handed over, each way
    std::atomic<int> halts = 0;
    std::atomic<int> haltReport = 1;
    std::vector<TimeValue> nowAtPulls; // the output's time base at each pull
    std::vector<SInt32> pullsDropped;
    SInt32 lastFrameGiven = 1 << 30;
    std::function<void(ZRKNVideoBuffer&)> paint; // the picture of every frame given
    std::function<void(ZRKNOutputData&)> sound; // the sound of every frame given

    DeviceSetupInfo setup(SInt32 framebase, bool ntsc)
    {
        DeviceSetupInfo info;
        info.pull = [this](const std::shared_ptr<ZRKNOutputData>& slot) {
            std::lock_guard lock(mutex);
            pulledFrames.push_back(slot->framePullCount());
            pullDisplayTimes.push_back(slot->frameTimeRecordPtr()->value.lo);
            const ICMFrameTimeRecord* time = slot->frameTimeRecordPtr();
            nowAtPulls.push_back(time->base ? GetTimeBaseTime(time->base, time->scale, nullptr) : 0);
            pullsDropped.push_back(slot->pullsDropped());
            if (giveFrames && slot->framePullCount() < lastFrameGiven) {
                auto buffer = ZRKNVideoBuffer::bufferForImageDescription(description);
                // Each frame its own picture.
                if (paint)
                    paint(*buffer);
                else
                    std::memset(
                        buffer->baseAddress(), slot->framePullCount() & 0xFF, size_t(buffer->dataSize()));
                slot->setVideoBuffer(buffer);
                given.push_back(buffer.get());
                slot->setSrcFrameNumber(slot->framePullCount());
                if (sound)
                    sound(*slot);
            }
        };
        info.videoBufferDone = [this](const std::shared_ptr<ZRKNVideoBuffer>& buffer) {
            std::lock_guard lock(mutex);
            returned.push_back(buffer.get());
            ++buffersBack;
        };
        info.outputHalting = [this](SInt16 report) {
            haltReport = report;
            ++halts;
        };
        info.imageDescriptionHandle = description;
        info.framebase = framebase;
        info.ntscrate = ntsc;
        // Not PCM: the run goes on without sound, so that only the pictures pace it.
        info.desiredAudioFormat.mFormatID = 'none';
        info.desiredAudioFormat.mSampleRate = 48000;
        return info;
    }
    size_t pulls()
    {
        std::lock_guard lock(mutex);
        return pulledFrames.size();
    }
};

class OutputRun : public OutputLogCapture
{
protected:
    OutputRun()
        : OutputLogCapture(1)
    {
    }
    void TearDown() override
    {
        if (m_device && m_device->inUse())
            m_device->useDevice(nullptr);
        m_app.reset();
        ZRKNDevices::sharedZRKNDevices()->setActiveDevice(nullptr);
        m_device.reset();
        if (m_description)
            DisposeHandle(reinterpret_cast<Handle>(m_description));
        OutputLogCapture::TearDown();
    }

    std::shared_ptr<ZRKNDevice> makeDevice(const RegisteredOutput& output)
    {
        m_device = ZRKNDevice::deviceValidatedForComponent(output.component(), 1);
        ZRKNDevices::sharedZRKNDevices()->setActiveDevice(m_device);
        return m_device;
    }
    ImageDescriptionHandle description(SInt16 width, SInt16 height)
    {
        if (m_description)
            DisposeHandle(reinterpret_cast<Handle>(m_description));
        m_description = ZRKNVideoBuffer::imageDescriptionForPixelType('2vuy', width, height);
        return m_description;
    }
    // Moves the stepped clock to device frame n of the run (device scale and duration).
    void stepToFrame(double n)
    {
        const auto scale = double(Access::deviceScale(*m_device));
        const auto duration = double(Access::deviceDuration(*m_device));
        const auto target = UInt64(std::ceil(n * duration * 1e9 / scale));
        SteppedClockAdvance(target - m_steppedNanos);
        m_steppedNanos = target;
    }

    // Steps frame by frame from `from` to `to`, each time until the output drew that frame.
    void runFrames(const quicktime::TestVideoOutput& test, UInt64 from, UInt64 to)
    {
        for (UInt64 frame = from; frame <= to; ++frame) {
            stepToFrame(double(frame));
            // The completion too, so that the pull thread finds its slot free when it wakes.
            ASSERT_TRUE(eventually([&] {
                return test.frames().size() >= frame + 1
                    && UInt64(Access::framesCompleted(*m_device)) >= frame;
            })) << "frame "
                << frame;
        }
    }

    // A device of the output's first mode, made active, and a fresh application with frames of
    // 720 x height; the run before must have ended.
    TestApplication& prepare(const RegisteredOutput& output, SInt16 height)
    {
        makeDevice(output);
        TestApplication& app = newApp();
        app.description = description(720, height);
        return app;
    }
    void endRun()
    {
        m_device->useDevice(nullptr);
        ZRKNDevices::sharedZRKNDevices()->setActiveDevice(nullptr);
        m_device.reset();
    }

    // A fresh application; the one before must have been stopped.
    TestApplication& newApp()
    {
        m_app = std::make_unique<TestApplication>();
        return *m_app;
    }

    SteppedRunSettings m_settings; // first made, last gone
    std::shared_ptr<ZRKNDevice> m_device;
    std::unique_ptr<TestApplication> m_app;
    ImageDescriptionHandle m_description = nullptr;
    UInt64 m_steppedNanos = 0;
};

TEST_F(OutputRun, StartAndStopAreRefusedWhenTheDeviceIsBusyOrIdle)
{
    RegisteredOutput output('Run1', kTestMaker, modes({ mode(1, "NTSC", 720, 486, kRate29_97) }));
    TestApplication& app = prepare(output, 486);
    auto device = m_device;
    ASSERT_TRUE(device);
    const DeviceSetupInfo setup = app.setup(30, true);

    g_lines.clear();
    device->useDevice(nullptr);
    EXPECT_TRUE(logged("ZRKNDevice useDevice: Not inUse or wrong component!"));
    EXPECT_EQ(app.halts, 0) << "a refused stop sends no report";

    device->useDevice(&setup);
    ASSERT_TRUE(device->inUse());
    g_lines.clear();
    device->useDevice(&setup);
    EXPECT_TRUE(logged("ZRKNDevice useDevice: Already inUse or another component already open!"));

    device->useDevice(nullptr);
    EXPECT_FALSE(device->inUse());
    EXPECT_EQ(app.halts, 1);
    EXPECT_EQ(app.haltReport, 0) << "no slot was free at the stop";
    EXPECT_EQ(device->componentInstance(), nullptr);
}

// An output that another program holds: its exclusive begin fails.
class HeldOutput : public quicktime::TestVideoOutput
{
public:
    using TestVideoOutput::TestVideoOutput;
    OSErr begin(const quicktime::VideoOutputMode&) override { return videoOutputInUseErr; }
};

// An output without a clock of its own.
class ClocklessOutput : public quicktime::TestVideoOutput
{
public:
    using TestVideoOutput::TestVideoOutput;
    Component clock() override { return nullptr; }
};

// A start that cannot take the output exclusively closes the component again, so that the next
// start tries afresh, and sends no report; an output without a clock of its own runs on the
// output-device clock.
TEST_F(OutputRun, AStartWithoutTheOutputClosesItAndAClocklessOutputTakesTheDeviceClock)
{
    {
        RegisteredOutput output('Rw12', kTestMaker,
            std::make_shared<HeldOutput>(modes({ mode(1, "NTSC", 720, 486, kRate29_97) })));
        TestApplication& app = prepare(output, 486);
        ASSERT_TRUE(m_device);
        const DeviceSetupInfo setup = app.setup(30, true);
        for (int attempt = 0; attempt < 2; ++attempt) {
            SCOPED_TRACE(attempt);
            g_lines.clear();
            m_device->useDevice(&setup);
            EXPECT_TRUE(logged("ZRKNDevice useDevice: Failed to get exclusive access to device!"));
            EXPECT_FALSE(logged("ZRKNDevice useDevice: Already inUse or another component already open!"));
            EXPECT_FALSE(m_device->inUse());
            EXPECT_EQ(m_device->componentInstance(), nullptr);
        }
        EXPECT_EQ(app.halts, 0);
        EXPECT_EQ(app.pulls(), 0u);
        ZRKNDevices::sharedZRKNDevices()->setActiveDevice(nullptr);
        m_device.reset();
    }
    RegisteredOutput output('Rw13', kTestMaker,
        std::make_shared<ClocklessOutput>(modes({ mode(1, "NTSC", 720, 486, kRate29_97) })));
    TestApplication& app = prepare(output, 486);
    ASSERT_TRUE(m_device);
    const DeviceSetupInfo setup = app.setup(30, true);
    g_lines.clear();
    m_device->useDevice(&setup);
    ASSERT_TRUE(m_device->inUse());
    EXPECT_TRUE(logged("ZRKNDevice useDevice: clock Type 'clok', Subtype 'caou', Manufacturer 'vrdn'"));
    EXPECT_FALSE(logged("ZRKNDevice useDevice: video out has no clock!"));
    endRun();
}

// An output that begins without a graphics world to draw into.
class WorldlessOutput : public quicktime::TestVideoOutput
{
public:
    using TestVideoOutput::TestVideoOutput;
    OSErr begin(const quicktime::VideoOutputMode&) override { return noErr; }
};

// Hides a component from searches while it lives.
class HiddenComponent
{
public:
    explicit HiddenComponent(Component hidden)
        : m_hidden(hidden)
    {
        m_captured = CaptureComponent(hidden, fakeComponent('hide', 'clok'));
    }
    ~HiddenComponent()
    {
        if (m_captured)
            UncaptureComponent(m_hidden);
    }
    HiddenComponent(const HiddenComponent&) = delete;
    HiddenComponent& operator=(const HiddenComponent&) = delete;
    bool hidden() const { return m_captured != nullptr; }

private:
    Component m_hidden;
    Component m_captured = nullptr;
};

Component clockComponent(OSType subtype)
{
    ComponentDescription d { clockComponentType, subtype, 'vrdn', 0, 0 };
    return FindNextComponent(nullptr, &d);
}

// A start without a clock anywhere, or without the output's graphics world, says so and goes on;
// the stop still gives the output back.
TEST_F(OutputRun, AStartWithoutAClockOrAGraphicsWorldIsLoggedAndGoesOn)
{
    const struct {
        OSType subtype;
        std::shared_ptr<quicktime::TestVideoOutput> provider;
        bool hideSystemClocks;
        const char* logs;
        const char* doesNotLog;
    } rows[] = {
        { 'Rw14', std::make_shared<ClocklessOutput>(modes({ mode(1, "NTSC", 720, 486, kRate29_97) })), true,
            "ZRKNDevice useDevice: video out has no clock!", "ZRKNDevice useDevice: clock Type" },
        { 'Rw15', std::make_shared<WorldlessOutput>(modes({ mode(1, "NTSC", 720, 486, kRate29_97) })), false,
            "ZRKNDevice useDevice: error -2093 from QTVideoOutputGetGWorld!",
            "ZRKNDevice useDevice: video out has no clock!" },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.logs);
        RegisteredOutput output(row.subtype, kTestMaker, row.provider);
        std::optional<HiddenComponent> deviceClock, hostClock;
        if (row.hideSystemClocks) {
            deviceClock.emplace(clockComponent(kOutputDeviceClockSubType));
            hostClock.emplace(clockComponent(kHostClockSubType));
            ASSERT_TRUE(deviceClock->hidden() && hostClock->hidden());
        }
        TestApplication& app = prepare(output, 486);
        ASSERT_TRUE(m_device);
        const DeviceSetupInfo setup = app.setup(30, true);
        g_lines.clear();
        m_device->useDevice(&setup);
        EXPECT_TRUE(m_device->inUse());
        EXPECT_TRUE(logged(row.logs));
        EXPECT_FALSE(logged(row.doesNotLog));
        m_device->useDevice(nullptr);
        EXPECT_FALSE(m_device->inUse());
        EXPECT_EQ(m_device->componentInstance(), nullptr);
        EXPECT_EQ(app.halts, 1);
        ZRKNDevices::sharedZRKNDevices()->setActiveDevice(nullptr);
        m_device.reset();
    }
    EXPECT_NE(clockComponent(kOutputDeviceClockSubType), nullptr) << "the clocks are found again";
    EXPECT_NE(clockComponent(kHostClockSubType), nullptr);
}

// The black start frames go out first, each at its display time (a frame-time record of the
// full size, which the decompression reads whole), and the first frame asked of the application
// is the one after them, filled no earlier than its slot's lead before display.
TEST_F(OutputRun, BlackFramesGoOutFirstThenThePullsFollowTheClock)
{
    RegisteredOutput output('Run2', kTestMaker, modes({ mode(1, "NTSC", 720, 486, kRate29_97) }));
    TestApplication& app = prepare(output, 486);
    auto device = m_device;
    ASSERT_TRUE(device);
    const DeviceSetupInfo setup = app.setup(30, true);
    device->useDevice(&setup);
    ASSERT_TRUE(device->inUse());
    const auto slotCount = Access::slotCount(*device);
    ASSERT_EQ(slotCount, 13u);
    EXPECT_FALSE(Access::rateConversion(*device));

    const auto& test = static_cast<quicktime::TestVideoOutput&>(output.provider());
    for (UInt64 frame = 1; frame <= 20; ++frame) {
        stepToFrame(frame);
        // Each frame is drawn at its time, and the frame due 9 frames on is pulled then or, when
        // the thread found no free slot just before the completion, one frame later.
        const size_t pullsDue = frame > 5 ? frame - 5 : 0;
        ASSERT_TRUE(eventually([&] { return test.frames().size() >= frame + 1 && app.pulls() >= pullsDue; }))
            << "frame " << frame;
    }
    EXPECT_GE(app.pulls(), 15u);
    EXPECT_LE(app.pulls(), 16u);
    EXPECT_TRUE(device->readyForOutput());

    const auto frames = test.frames();
    ASSERT_GT(frames.size(), slotCount);
    EXPECT_EQ(frames[0].displayTime, 0) << "the start frame primes the sequence at once";
    for (size_t i = 1; i <= slotCount; ++i) {
        EXPECT_EQ(frames[i].displayTime, SInt64(i) * 100) << i;
        EXPECT_EQ(frames[i].digest, frames[0].digest) << "black start frame " << i;
    }
    {
        std::lock_guard lock(app.mutex);
        EXPECT_EQ(app.pulledFrames.front(), SInt32(slotCount)) << "the first frame after the black ones";
        for (size_t i = 0; i < app.pulledFrames.size(); ++i) {
            EXPECT_EQ(app.pulledFrames[i], SInt32(slotCount + i))
                << "without rate conversion every turn pulls";
            // At most 13 - 3 - 1 frames ahead of display.
            EXPECT_LE(SInt64(app.pullDisplayTimes[i]) - app.nowAtPulls[i], SInt64(slotCount - 4) * 100) << i;
        }
    }
    // Every frame the application gave comes back once: as its slot is pulled again, or, still in
    // its slot, at the stop.
    endRun();
    std::lock_guard lock(app.mutex);
    auto given = app.given, returned = app.returned;
    std::sort(given.begin(), given.end());
    std::sort(returned.begin(), returned.end());
    EXPECT_EQ(returned, given);
    EXPECT_EQ(app.buffersBack, int(app.given.size()));
}

TEST_F(OutputRun, AFailedFrameStopsTheOutputAndReportsItsError)
{
    RegisteredOutput output('Run3', kTestMaker, modes({ mode(1, "NTSC", 720, 486, kRate29_97) }));
    TestApplication& app = prepare(output, 486);
    auto device = m_device;
    ASSERT_TRUE(device);
    auto& test = static_cast<quicktime::TestVideoOutput&>(output.provider());
    test.failFrame(1, -8969); // the first black frame of the pass
    const DeviceSetupInfo setup = app.setup(30, true);
    device->useDevice(&setup);
    ASSERT_TRUE(device->inUse());
    for (UInt64 frame = 1; frame <= 8 && app.halts == 0; ++frame) {
        stepToFrame(frame);
        eventually([&] { return test.frames().size() >= frame + 1 || app.halts > 0; });
    }
    ASSERT_TRUE(eventually([&] { return app.halts == 1; }));
    EXPECT_EQ(app.haltReport, -8969);
    EXPECT_TRUE(logged("ZRKNDevice dataPullThread: stopping output due to error -8969."));
    EXPECT_FALSE(device->inUse());
    EXPECT_EQ(app.pulls(), 0u);
}

TEST_F(OutputRun, RateDecisionsAtStart)
{
    struct Case {
        const char* what;
        OSType subtype;
        OSType maker;
        SInt32 deviceHeight;
        Fixed deviceRate;
        SInt16 frameHeight;
        SInt32 appBase;
        bool appNTSC;
        bool conversion;
        bool pulldown;
    } const cases[] = {
        { "24 NTSC 486 lines to a 480-line 30 NTSC device", 'Rt01', kTestMaker, 480, kRate29_97, 486, 24,
            true, true, true },
        { "24 NTSC 576 lines only converts rates", 'Rt02', kTestMaker, 480, kRate29_97, 576, 24, true, true,
            false },
        { "a device that handles pulldown gets none", 'Alpn', 'vrdn', 486, kRate29_97, 486, 24, true, false,
            false },
        { "30 to 25 converts rates", 'Rt04', kTestMaker, 576, 25 << 16, 576, 30, false, true, false },
        { "the desktop preview never converts", 'Desk', 'vrdn', 486, kRate29_97, 486, 25, false, false,
            false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RegisteredOutput output(
            c.subtype, c.maker, modes({ mode(1, "M", 720, c.deviceHeight, c.deviceRate) }));
        TestApplication& app = prepare(output, c.frameHeight);
        auto device = m_device;
        ASSERT_TRUE(device);
        const DeviceSetupInfo setup = app.setup(c.appBase, c.appNTSC);
        device->useDevice(&setup);
        ASSERT_TRUE(device->inUse());
        EXPECT_EQ(Access::rateConversion(*device), c.conversion);
        EXPECT_EQ(Access::pulldown(*device), c.pulldown);
        endRun();
    }
}

// A device whose decompressor cannot scale 576-line frames onto its 486 lines gets them scaled in
// software, and the pictures still reach it whole at its own size.
TEST_F(OutputRun, FramesTheDecompressorCannotScaleAreScaledInSoftware)
{
    EnterMovies(); // as the program does: the software scaler is one of its components
    lwtest::ScaleRefusingDecompressor codec('2vuy', 'lwsr');
    RegisteredOutput output(
        'Scl1', kTestMaker, modes({ mode(1, "NTSC", 720, 486, kRate29_97, { codec.component() }) }));
    TestApplication& app = prepare(output, 576);
    ASSERT_TRUE(m_device);
    // Bright above row 288, dark below: scaled to 486 lines the edge lies at row 243.
    app.paint = [](ZRKNVideoBuffer& frame) {
        for (SInt32 row = 0; row < frame.height(); ++row) {
            auto* pixels = static_cast<UInt8*>(frame.baseAddress()) + row * frame.rowBytes();
            for (SInt32 x = 0; x < frame.width(); ++x) {
                pixels[2 * x] = 0x80;
                pixels[2 * x + 1] = row < 288 ? 235 : 16;
            }
        }
    };
    const DeviceSetupInfo setup = app.setup(30, true);
    m_steppedNanos = 0;
    m_device->useDevice(&setup);
    ASSERT_TRUE(m_device->inUse());
    EXPECT_TRUE(Access::scaling(*m_device));
    EXPECT_TRUE(logged("ZRKNDevice startupOutput: Setup for software scaling from (720x576) to (720x486).  "
                       "Result 0."));
    const auto asked = codec.preflights();
    ASSERT_GE(asked.size(), 2u);
    EXPECT_EQ(asked[0].dstRect.bottom - asked[0].dstRect.top, 486)
        << "the decompressor's own scaling, refused";
    EXPECT_EQ((*asked[1].imageDescription)->height, 486) << "then frames already at the device's size";
    EXPECT_EQ(asked[1].dstRect.bottom - asked[1].dstRect.top, 486);

    const auto& test = static_cast<quicktime::TestVideoOutput&>(output.provider());
    runFrames(test, 1, 20);
    ASSERT_GE(app.pulls(), 1u);
    for (const auto& frame : test.frames())
        EXPECT_EQ(frame.status, noErr);
    // The last frame drawn is one of the application's (the first is shown at frame 14).
    const PixMapHandle world = GetGWorldPixMap(m_device->gworld());
    ASSERT_TRUE(world);
    auto lumaAt = [&](int row) {
        return static_cast<const UInt8*>(
            static_cast<const void*>((*world)->baseAddr))[row * GetPixRowBytes(world) + 2 * 360 + 1];
    };
    EXPECT_GT(lumaAt(230), 128);
    EXPECT_LT(lumaAt(260), 128) << "scaled, not cut off";
    EXPECT_LT(lumaAt(485), 128);
    endRun();
    ExitMovies();
}

TEST_F(OutputRun, PreviewGetsOneGammaOf1_8AndAnamorphicDisplayForWidePixels)
{
    class Preview : public quicktime::TestVideoOutput
    {
    public:
        using TestVideoOutput::TestVideoOutput;
        ComponentResult setAnamorphic(long mode) override
        {
            anamorphic = mode;
            return noErr;
        }
        long anamorphic = -1;
    };
    struct Case {
        SInt32 hSpacing, vSpacing;
        long anamorphic;
    } const cases[] = { { 40, 33, 1 }, { 512, 351, 1 }, { 10, 11, -1 } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hSpacing);
        auto config = modes({ mode(1, "Screen", 720, 486, kRate29_97, {}, true) });
        config.selectors = { kQTVideoOutputSetAnamorphicSelect };
        auto provider = std::make_shared<Preview>(config);
        RegisteredOutput output('Desk', 'vrdn', provider);
        TestApplication& app = prepare(output, 486);
        auto device = m_device;
        ASSERT_TRUE(device);
        const Fixed gamma22 = ZRKNVideoBuffer::kGamma2_2;
        for (int i = 0; i < 2; ++i) {
            Handle h = NewHandle(4);
            auto* p = reinterpret_cast<unsigned char*>(*h);
            p[0] = (unsigned char)(gamma22 >> 24), p[1] = (unsigned char)(gamma22 >> 16);
            p[2] = (unsigned char)(gamma22 >> 8), p[3] = (unsigned char)gamma22;
            AddImageDescriptionExtension(app.description, h, 'gama');
            DisposeHandle(h);
        }
        const SInt32 spacing[2] = { c.hSpacing, c.vSpacing };
        ICMImageDescriptionSetProperty(
            app.description, kQTPropertyClass_ImageDescription, 'pasp', sizeof spacing, spacing);
        const DeviceSetupInfo setup = app.setup(30, true);
        device->useDevice(&setup);
        ASSERT_TRUE(device->inUse());
        long count = 0;
        CountImageDescriptionExtensionType(Access::description(*device), 'gama', &count);
        EXPECT_EQ(count, 1);
        Fixed gamma = 0;
        ICMImageDescriptionGetProperty(Access::description(*device), kQTPropertyClass_ImageDescription,
            'gama', sizeof gamma, &gamma, nullptr);
        EXPECT_EQ(gamma, 0x1CCCC);
        EXPECT_EQ(provider->anamorphic, c.anamorphic);
        long appCount = 0;
        CountImageDescriptionExtensionType(app.description, 'gama', &appCount);
        EXPECT_EQ(appCount, 2) << "the application's description is left alone";
        endRun();
    }
}

// The sound of the run through the output unit on the stepped null device: a desired rate of 0
// takes the device's own format, and the render path neither allocates nor waits on a lock.
TEST_F(OutputRun, DeviceSoundRendersWithoutAllocatingOrLocking)
{
    RegisteredOutput output('Run5', kTestMaker, modes({ mode(1, "NTSC", 720, 486, kRate29_97) }));
    TestApplication& app = prepare(output, 486);
    auto device = m_device;
    ASSERT_TRUE(device);
    ASSERT_EQ(device->audioDeviceID(), AudioNullDeviceID());
    DeviceSetupInfo setup = app.setup(30, true);
    setup.desiredAudioFormat = {};
    device->useDevice(&setup);
    ASSERT_TRUE(device->inUse());
    EXPECT_EQ(std::memcmp(&Access::desired(*device), &Access::deviceFormat(*device),
                  sizeof(AudioStreamBasicDescription)),
        0);
    EXPECT_GT(Access::desired(*device).mSampleRate, 0);

    videomedia::setOutputLogLevel(-1); // the console is no part of the render path
    lwtest::AllocationScope allocations;
    lwtest::BlockingLockScope locks;
    for (UInt64 cycle = 0; cycle < 1000; ++cycle)
        ASSERT_EQ(AudioNullDeviceStep(256, cycle * 5'333'333), noErr) << cycle;
    EXPECT_EQ(allocations.count(), 0u);
    EXPECT_EQ(locks.count(), 0u);
    EXPECT_EQ(Access::samplesPlayed(*device), 256'000u) << "every cycle reached the slots";
}

TEST_F(OutputRun, ALateTurnDropsTheFramesWhoseTimeHasPassed)
{
    struct Case {
        double jumpTo; // device frames; the turn for display 14 runs there
        SInt32 dropped;
    } const cases[] = { { 14.5, 0 }, { 17.5, 4 } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.jumpTo);
        RegisteredOutput output('Run6', kTestMaker, modes({ mode(1, "NTSC", 720, 486, kRate29_97) }));
        TestApplication& app = prepare(output, 486);
        auto device = m_device;
        ASSERT_TRUE(device);
        const DeviceSetupInfo setup = app.setup(30, true);
        m_steppedNanos = 0;
        device->useDevice(&setup);
        ASSERT_TRUE(device->inUse());
        const auto& test = static_cast<quicktime::TestVideoOutput&>(output.provider());
        runFrames(test, 1, 4);
        g_lines.clear();
        stepToFrame(c.jumpTo);
        ASSERT_TRUE(eventually([&] { return app.pulls() >= 1; }));
        {
            std::lock_guard lock(app.mutex);
            EXPECT_EQ(app.pullsDropped.front(), c.dropped);
            EXPECT_EQ(app.pulledFrames.front(), 13 + c.dropped)
                << "the application's frames follow the clock";
            EXPECT_EQ(app.pullDisplayTimes.front(), UInt32(14 + c.dropped) * 100);
        }
        EXPECT_EQ(logged("ZRKNDevice dataPullThread: Dropped 4 frames (3 late)!"), c.dropped == 4);
        EXPECT_EQ(logged("ZRKNDevice dataPullThread: Dropped"), c.dropped != 0);
        endRun();
    }
}

// Rate conversion in the pull thread: which turns pull and which output.
TEST_F(OutputRun, RateConversionPullsAndOutputsInItsCadence)
{
    struct Case {
        const char* what;
        SInt32 deviceHeight;
        Fixed deviceRate;
        SInt16 frameHeight;
        SInt32 appBase;
        bool appNTSC;
        double pullsPerOutput;
        const char* message;
    } const cases[] = {
        { "24 NTSC to 30 NTSC with pulldown", 486, kRate29_97, 486, 24, true, 4.0 / 5,
            "ZRKNDevice startupOutput: Software will handle 3:2 pulldown from 23.98 to 29.97." },
        { "30 to 25", 576, 25 << 16, 576, 30, false, 6.0 / 5, "Skip interval 6." },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RegisteredOutput output(
            'Run7', kTestMaker, modes({ mode(1, "M", 720, c.deviceHeight, c.deviceRate) }));
        TestApplication& app = prepare(output, c.frameHeight);
        auto device = m_device;
        ASSERT_TRUE(device);
        const DeviceSetupInfo setup = app.setup(c.appBase, c.appNTSC);
        m_steppedNanos = 0;
        device->useDevice(&setup);
        ASSERT_TRUE(device->inUse());
        const auto& test = static_cast<quicktime::TestVideoOutput&>(output.provider());
        runFrames(test, 1, 40);
        // Device frames 14 to 49 are filled by turns at this time (less the one frame a turn may
        // lag); a slow machine may take a while to reach them.
        const double outputs = 40 + 9 - 13;
        eventually([&] { return double(app.pulls()) >= outputs * c.pullsPerOutput - 3.0; });
        EXPECT_NEAR(double(app.pulls()), outputs * c.pullsPerOutput, 3.0);
        EXPECT_TRUE(std::any_of(g_lines.begin(), g_lines.end(),
            [&](const std::string& l) { return l.find(c.message) != std::string::npos; }));
        {
            std::lock_guard lock(app.mutex);
            for (size_t i = 1; i < app.pulledFrames.size(); ++i)
                EXPECT_EQ(app.pulledFrames[i], app.pulledFrames[i - 1] + 1)
                    << "every application frame is asked for";
        }
        endRun();
    }
}

TEST_F(OutputRun, ThePreviousFrameRepeatsWhenTheApplicationGivesNone)
{
    RegisteredOutput output('Run8', kTestMaker, modes({ mode(1, "NTSC", 720, 486, kRate29_97) }));
    TestApplication& app = prepare(output, 486);
    auto device = m_device;
    ASSERT_TRUE(device);
    app.lastFrameGiven = 16; // frames 13 to 15, then none
    const DeviceSetupInfo setup = app.setup(30, true);
    device->useDevice(&setup);
    ASSERT_TRUE(device->inUse());
    const auto& test = static_cast<quicktime::TestVideoOutput&>(output.provider());
    runFrames(test, 1, 19);
    const auto frames = test.frames();
    ASSERT_GE(frames.size(), 20u);
    // Displays 14 to 16 show frames 13 to 15; 17 on repeat 15.
    EXPECT_NE(frames[14].digest, frames[13].digest);
    EXPECT_NE(frames[15].digest, frames[14].digest);
    EXPECT_NE(frames[16].digest, frames[15].digest);
    for (size_t display = 17; display <= 19; ++display)
        EXPECT_EQ(frames[display].digest, frames[16].digest) << display;
}

struct PreparationLatch {
    static inline std::mutex mutex;
    static inline std::condition_variable changed;
    static inline bool held = false;
    static inline bool released = false;
    static void hold()
    {
        std::unique_lock lock(mutex);
        held = true;
        changed.notify_all();
        changed.wait(lock, [] { return released; });
    }
    static void release()
    {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
};

TEST_F(OutputRun, AStopDuringStartUpTearsDownOnlyAfterThePreparationReturns)
{
    RegisteredOutput output('Run9', kTestMaker, modes({ mode(1, "NTSC", 720, 486, kRate29_97) }));
    TestApplication& app = prepare(output, 486);
    auto device = m_device;
    ASSERT_TRUE(device);
    const DeviceSetupInfo setup = app.setup(30, true);
    ZRKNDevice::setStartupHook(PreparationLatch::hold);
    ZRKNDevice::setPollStepMicroseconds(1000); // the start stops waiting soon
    device->useDevice(&setup);
    ZRKNDevice::setStartupHook(nullptr);
    {
        std::lock_guard lock(PreparationLatch::mutex);
        ASSERT_TRUE(PreparationLatch::held);
    }
    ASSERT_TRUE(device->inUse());

    ZRKNDevice::setPollStepMicroseconds(100000); // the stop waits up to 5 s
    std::atomic<bool> stopped = false;
    std::thread stopper([&] {
        device->useDevice(nullptr);
        stopped = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(stopped) << "the stop waits for the preparation";
    EXPECT_EQ(app.halts, 0);
    PreparationLatch::release();
    stopper.join();
    EXPECT_EQ(app.halts, 1);
    EXPECT_FALSE(device->inUse());
    EXPECT_FALSE(logged("ZRKNDevice shutdownOutput: timed out after 5 seconds"));
    EXPECT_EQ(app.pulls(), 0u);
}

// A lower-field-first 576-line frame goes to the device from its second row, so that its first
// field lands on the device's upper lines: it shows what an upper-first frame painted one row
// higher shows.
TEST_F(OutputRun, LowerFieldFirstFramesAreHandedOverOneRowDown)
{
    auto rowValue = [](SInt32 row, UInt8* pixels, SInt32 rowBytes) {
        if (row < 576) {
            std::memset(pixels, row & 0xFF, size_t(rowBytes));
            return;
        }
        const std::uint32_t black = 0x10801080;
        for (SInt32 at = 0; at + 4 <= rowBytes; at += 4)
            std::memcpy(pixels + at, &black, 4);
    };
    struct Case {
        UInt8 fieldDetail;
        SInt32 rowShift; // row r is painted as row r + rowShift
    } const cases[] = {
        { ZRKNVideoBuffer::kFieldDetailLowerFirst, 0 },
        { ZRKNVideoBuffer::kFieldDetailUpperFirst, 1 },
        { ZRKNVideoBuffer::kFieldDetailUpperFirst, 0 },
    };
    std::vector<std::uint64_t> shown;
    for (const auto& c : cases) {
        RegisteredOutput output('Rw10', kTestMaker, modes({ mode(1, "PAL", 720, 576, 25 << 16) }));
        TestApplication& app = prepare(output, 576);
        ASSERT_TRUE(m_device);
        const UInt8 field[2] = { 2, c.fieldDetail };
        ICMImageDescriptionSetProperty(
            app.description, kQTPropertyClass_ImageDescription, 'fiel', sizeof field, field);
        app.paint = [&, shift = c.rowShift](ZRKNVideoBuffer& buffer) {
            auto* base = static_cast<UInt8*>(buffer.baseAddress());
            for (SInt32 row = 0; row < buffer.height(); ++row)
                rowValue(row + shift, base + row * buffer.rowBytes(), buffer.rowBytes());
        };
        const DeviceSetupInfo setup = app.setup(25, false);
        m_steppedNanos = 0;
        m_device->useDevice(&setup);
        ASSERT_TRUE(m_device->inUse());
        const auto& test = static_cast<quicktime::TestVideoOutput&>(output.provider());
        runFrames(test, 1, 14);
        shown.push_back(test.frames().at(14).digest); // the first frame given
        endRun();
    }
    EXPECT_EQ(shown[0], shown[1]);
    EXPECT_NE(shown[0], shown[2]);
}

// 3:2 pull-down in software: the device frames sent at 2 and 3 (mod 5) are mixes, the first field
// from the application frame before and the second from the slot's own; the others go out whole.
// Each application frame is painted with its pull count.
TEST_F(OutputRun, PulldownMixesFieldsOfTheFramesSentAtTwoAndThreeModFive)
{
    RegisteredOutput output('Rw11', kTestMaker, modes({ mode(1, "NTSC", 720, 486, kRate29_97) }));
    TestApplication& app = prepare(output, 486);
    ASSERT_TRUE(m_device);
    const DeviceSetupInfo setup = app.setup(24, true);
    m_steppedNanos = 0;
    m_device->useDevice(&setup);
    ASSERT_TRUE(m_device->inUse());
    ASSERT_TRUE(Access::pulldown(*m_device));
    const auto& test = static_cast<quicktime::TestVideoOutput&>(output.provider());
    runFrames(test, 1, 30);
    // The pull thread has filled what it may ahead of the clock and waits for it.
    ASSERT_TRUE(eventually([&] { return Access::pullsCaughtUp(*m_device); }));
    // Take the clock's lock, which the thread let go of when it began to wait: what it wrote into
    // the slots before is then seen here.
    TimeBaseWakeWaiters();

    const SInt32 duration = Access::deviceDuration(*m_device);
    int mixes = 0, whole = 0;
    for (size_t i = 0; i < Access::slotCount(*m_device); ++i) {
        ZRKNOutputData& slot = Access::slot(*m_device, i);
        const SInt32 sent = SInt32(slot.frameTimeRecordPtr()->value.lo) / duration - 1;
        if (sent < SInt32(Access::slotCount(*m_device)) || !slot.videoBuffer())
            continue; // a black frame of the start
        SCOPED_TRACE(sent);
        const auto own = static_cast<const UInt8*>(slot.videoBuffer()->baseAddress())[0];
        const auto& mix = slot.localVideoBuffer();
        if (sent % 5 == 2 || sent % 5 == 3) {
            ASSERT_TRUE(mix) << "sent " << sent;
            const auto* rows = static_cast<const UInt8*>(mix->baseAddress());
            // 486-line frames show their lower field (odd rows) first.
            EXPECT_EQ(rows[mix->rowBytes()], UInt8(own - 1)) << "the first field from the frame before";
            EXPECT_EQ(rows[0], own) << "the second field from the slot's own frame";
            ++mixes;
        } else {
            EXPECT_FALSE(mix) << "sent " << sent;
            ++whole;
        }
    }
    EXPECT_GT(mixes, 0);
    EXPECT_GT(whole, 0);
    endRun();
}

// A DV run through the FireWire DV output into its sink: the start waits until the minder has seen
// eleven frames more than at its start, and the file holds DV with the application's sound.
TEST_F(OutputRun, DVRunWritesThePicturesAndTheApplicationsSoundToTheSink)
{
    ASSERT_FALSE(lwtest::commandOutput("command -v ffprobe").empty())
        << "ffmpeg is needed (tools/install-deps)";
    lwtest::ScratchDir dir;
    const std::string sink = (dir / "sink.dv").string();
    const char* sinks[] = { sink.c_str() };
    IDHSetDVSinks(sinks, 1);
    ASSERT_EQ(EnsureDVHandlerInterposer(), noErr); // as the program does at its start
    auto dv = std::make_shared<quicktime::FireWireDVOutput>(kSteppedClockSubType);
    RegisteredOutput output('fire', 'vrdn', dv);
    TestApplication& app = prepare(output, 480);
    ASSERT_TRUE(m_device);
    ASSERT_EQ(m_device->audioDeviceID(), ZRKNDevice::kAudioDeviceDV25);
    std::vector<SInt16> delivered; // interleaved, in the order given
    std::vector<size_t> frameStarts; // where each slot's sound begins in delivered
    app.sound = [&](ZRKNOutputData& slot) {
        auto buffer = slot.audioBuffer();
        if (!buffer)
            return;
        frameStarts.push_back(delivered.size());
        auto* samples = static_cast<SInt16*>(buffer->bufferList()->mBuffers[0].mData);
        for (UInt32 i = 0; i < 2 * buffer->samplesThisVideoFrame(); ++i) {
            const auto value = SInt16(((delivered.size() * 37) % 20000) + 100);
            samples[i] = SInt16(std::uint16_t(value) << 8 | std::uint16_t(value) >> 8); // big-endian
            delivered.push_back(value);
        }
        buffer->setBufferIsSilent(false);
    };
    DeviceSetupInfo setup = app.setup(30, true);
    setup.desiredAudioFormat = { 48000, kAudioFormatLinearPCM,
        kAudioFormatFlagIsBigEndian | kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked, 4, 1, 4, 2,
        16, 0 };
    const std::uint32_t atStart = ZRKNDVFrameMinder::FrameCount();
    m_steppedNanos = 0;
    m_device->useDevice(&setup);
    ASSERT_TRUE(m_device->inUse());
    // One frame at a time, each until the minder has counted it; from the eleventh new one on, none
    // more until the start saw it. The start's poll then finds exactly eleven however slow the
    // machine.
    const auto dvFrames = [&] { return ZRKNDVFrameMinder::FrameCount() - atStart; };
    const auto startWentOn = [&] { return logged("ZRKNDevice startupOutput: DV started processing"); };
    int frame = 0;
    while (!startWentOn()) {
        ASSERT_LT(frame, 40) << "the start never went on";
        const std::uint32_t before = dvFrames();
        stepToFrame(++frame);
        ASSERT_TRUE(eventually([&] { return dvFrames() > before; })) << "frame " << frame;
        if (dvFrames() > 10) {
            ASSERT_TRUE(eventually(startWentOn)) << "frame " << frame;
        }
    }
    // Then each frame once the DV output took it and the pull thread kept pace, so that no slot's
    // sound comes after its time.
    while (frame < 90) {
        const std::uint32_t before = dvFrames();
        stepToFrame(++frame);
        ASSERT_TRUE(eventually([&] { return dvFrames() > before && Access::pullsKeepPace(*m_device); }))
            << "frame " << frame << ": " << Access::pullState(*m_device);
    }
    const std::string started = *std::find_if(g_lines.begin(), g_lines.end(), [](const std::string& l) {
        return l.rfind("ZRKNDevice startupOutput: DV started processing", 0) == 0;
    });
    EXPECT_NE(started.find("with " + std::to_string(atStart) + " frames and now has "
                  + std::to_string(atStart + 11) + "."),
        std::string::npos)
        << started;
    endRun();
    IDHSetDVSinks(nullptr, 0);

    const std::string probe
        = lwtest::commandOutput("ffprobe -v error -show_entries stream=codec_name,sample_rate,channels -of "
                                "default=nw=1 -f dv '"
            + sink + "' 2>&1");
    EXPECT_NE(probe.find("codec_name=dvvideo"), std::string::npos) << probe;
    EXPECT_NE(probe.find("sample_rate=48000"), std::string::npos) << probe;
    EXPECT_NE(probe.find("channels=2"), std::string::npos) << probe;
    const auto decoded = lwtest::samplesOf<std::int16_t>(
        lwtest::commandOutput("ffmpeg -v error -f dv -i '" + sink + "' -f s16le -"));
    ASSERT_GT(delivered.size(), 1000u);
    // Each DV frame carries one slot's sound. A frame the device was not ready for in time goes
    // out with silence or its previous sound, and sound that lags its picture is skipped, so the
    // slots are looked for one after another, each whole and in order.
    frameStarts.push_back(delivered.size());
    auto from = decoded.begin();
    size_t found = 0;
    for (size_t f = 0; f + 1 < frameStarts.size(); ++f) {
        const auto first = delivered.begin() + std::ptrdiff_t(frameStarts[f]);
        const auto last = delivered.begin() + std::ptrdiff_t(frameStarts[f + 1]);
        const auto at = std::search(from, decoded.end(), first, last);
        if (at == decoded.end())
            continue; // a slot whose sound lagged its picture is skipped whole
        if (f == 0) {
            EXPECT_EQ(at, std::search(decoded.begin(), decoded.end(), first, last));
        }
        from = at + (last - first);
        found += size_t(last - first);
    }
    EXPECT_GT(found, 20000u) << "the application's sound, sample for sample, in the order of its slots";
}

} // namespace
