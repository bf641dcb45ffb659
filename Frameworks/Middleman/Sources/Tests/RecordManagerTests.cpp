// The recording back end on the null device in stepping mode: each cycle runs on the test's
// thread, the input carries a known signal, and the session file is read back whole.

#include "CCircularBuffer.h"
#include "CRecordManager.h"
#include "CRingBufferQueue.h"
#include "MiddlemanTestSupport.h"

#include <CCoreAudioFileReader.h>
#include <CException.h>
#include <EngineDecibels.h>
#include <IFile.h>
#include <IFileParser.h>
#include <MixerAPI.h>

#include <CoreAudio/HostTime.h>
#include <CoreAudio/NullDevice.h>
#include <CoreFoundation/CoreFoundation.h>

#include <AllocationCounter.h>
#include <LockCounter.h>
#include <TestScratch.h>
#include <ToolOutput.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

namespace
{

// Exact in 24 bits: multiples of 1/1024 below 1. Every channel has its own phase.
Float32 signal(UInt32 channel, UInt64 frame)
{
    return Float32(SInt64((frame * 31 + channel * 977) % 2000) - 1000) / 1024.0f;
}

void fillSignal(void*, UInt32 channel, UInt64 firstFrame, UInt32 frames, Float32* out)
{
    for (UInt32 i = 0; i < frames; ++i)
        out[i] = signal(channel, firstFrame + i);
}

constexpr UInt64 kNow = 200'000'000'000'000ull; // two days after boot
UInt64 g_transportStart = 0;
UInt64 fixedNow()
{
    return kNow;
}
UInt64 transportStart()
{
    return g_transportStart;
}

CURLRef urlFor(const std::string& path)
{
    CFURLRef url = CFURLCreateFromFileSystemRepresentation(
        nullptr, reinterpret_cast<const UInt8*>(path.c_str()), CFIndex(path.size()), false);
    CURLRef ref(url);
    CFRelease(url);
    return ref;
}

struct Report {
    SInt32 code;
    std::string message;
};

// Failures of the hardware handlers arrive on the notification thread, the others on this one.
class Reports
{
public:
    void add(Report report)
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        m_list.push_back(std::move(report));
    }
    std::vector<Report> all() const
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        return m_list;
    }
    bool empty() const { return all().empty(); }

private:
    mutable std::mutex m_lock;
    std::vector<Report> m_list;
};

void collect(rurize::CException* report, void* context)
{
    static_cast<Reports*>(context)->add({ report->getError(), report->getMessage() });
    delete report;
}

class RecordManagerTests : public ::testing::Test
{
protected:
    void SetUp() override { configureDevice(2, 48000, 512); }
    void TearDown() override
    {
        manager = nullptr;
        AudioNullDeviceSetInputProc(nullptr, nullptr);
        AudioNullDeviceSetInputChannelCount(2);
        AudioNullDeviceSetInputSampleFormat(32, true);
        AudioNullDeviceFailFormatReadsUntil(0, noErr);
        AudioNullDeviceSetStepping(false);
        loop::CRecordManager::setClocksForTesting(nullptr, nullptr);
    }

    void configureDevice(UInt32 inputs, Float64 rate, UInt32 bufferFrames)
    {
        const AudioDeviceID device = AudioNullDeviceID();
        ASSERT_EQ(AudioNullDeviceSetStepping(true), noErr);
        ASSERT_EQ(AudioNullDeviceSetInputChannelCount(inputs), noErr);
        ASSERT_EQ(AudioNullDeviceSetInputProc(&fillSignal, nullptr), noErr);
        ASSERT_EQ(AudioDeviceSetProperty(
                      device, nullptr, 0, false, kAudioDevicePropertyNominalSampleRate, sizeof rate, &rate),
            noErr);
        ASSERT_EQ(AudioDeviceSetProperty(device, nullptr, 0, false, kAudioDevicePropertyBufferFrameSize,
                      sizeof bufferFrames, &bufferFrames),
            noErr);
    }

    // Sets up and starts monitoring inside the null device on outputs 1 and 2.
    void open(const std::vector<SInt32>& map, Float64 rate = 48000)
    {
        manager = new loop::CRecordManager(&collect, &reports);
        const AudioDeviceID device = AudioNullDeviceID();
        manager->setupInput(device, map.data(), UInt32(map.size()), rate, device, 1);
        manager->start();
        ASSERT_TRUE(manager->isRunning());
    }

    // Records with the transport started `elapsedNanos` before the first cycle.
    void record(float latencyMs, double takeSeconds, double maxSeconds, UInt64 elapsedNanos = 1'000'000'000)
    {
        g_transportStart = kNow - elapsedNanos;
        loop::CRecordManager::setClocksForTesting(&fixedNow, &transportStart);
        manager->prepareTake(urlFor(path), latencyMs, takeSeconds, maxSeconds);
        manager->beginRecording();
    }

    void step(UInt32 frames, UInt32 cycles = 1)
    {
        // Faster than the device would run: the disk-write thread's blocks are written between
        // batches, as its own steps would.
        for (UInt32 i = 0; i < cycles; ++i) {
            ASSERT_EQ(AudioNullDeviceStep(frames, kNow), noErr);
            if (i % 1000 == 999)
                manager->flushPendingWrites();
        }
    }

    void finish()
    {
        manager->requestWriterStop();
        manager->finishTake();
    }

    // The file's samples as floats, interleaved.
    std::vector<Float32> readBack(UInt32& channels)
    {
        loop::CCoreAudioFileReaderRef reader(new loop::CCoreAudioFileReader(urlFor(path)));
        AudioStreamBasicDescription file {};
        reader->getFileFormat(file);
        channels = file.mChannelsPerFrame;
        AudioStreamBasicDescription client {};
        QZStreamFormatBuildDescription(
            channels, file.mSampleRate, kQZSamplesAreFloat, false, true, 32, &client);
        reader->setClientFormat(client);
        std::vector<Float32> samples(size_t(reader->lengthInFrames()) * channels);
        if (!samples.empty())
            reader->read(0, SInt64(reader->lengthInFrames()), samples.data());
        return samples;
    }

    std::vector<Float32> lastOutput(UInt32 channel, UInt32 frames)
    {
        std::vector<Float32> out(frames);
        EXPECT_EQ(AudioNullDeviceCopyLastOutput(channel, out.data(), frames), noErr);
        return out;
    }

    lwtest::ScratchDir scratch;
    std::string path = (scratch / "session.aif").string();
    Reports reports;
    loop::CRecordManagerRef manager;
};

// Each recorded channel comes from the device channel its map entry names (an entry beyond the
// device: channel 0), the monitor pair plays recorded channels 0 and 1 (0 twice for one channel),
// and the file holds the signal sample for sample from the first frame after the skip.
TEST_F(RecordManagerTests, RecordsAndMonitorsTheMappedChannels)
{
    struct Case {
        std::vector<SInt32> map;
        std::vector<UInt32> deviceChannels; // per recorded channel
    };
    const Case cases[] = {
        { { 3, 9 }, { 2, 0 } },
        { { 2 }, { 1 } },
        { { 4, 1, 2 }, { 3, 0, 1 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "first entry " << c.map[0] << ", " << c.map.size() << " channels");
        configureDevice(4, 48000, 512);
        open(c.map);
        record(0, 0, 0);
        step(512, 4);
        const UInt32 left = c.deviceChannels[0];
        const UInt32 right = c.deviceChannels.size() > 1 ? c.deviceChannels[1] : left;
        const std::vector<Float32> l = lastOutput(0, 512), r = lastOutput(1, 512);
        for (UInt32 f = 0; f < 512; f += 97) {
            EXPECT_EQ(l[f], signal(left, 3 * 512 + f));
            EXPECT_EQ(r[f], signal(right, 3 * 512 + f));
        }
        finish();
        UInt32 channels = 0;
        const std::vector<Float32> samples = readBack(channels);
        ASSERT_EQ(channels, c.map.size());
        // The transport started long ago: the 1280 latency frames are past, nothing is skipped.
        ASSERT_EQ(samples.size(), 4u * 512 * channels);
        for (UInt32 f = 0; f < 4 * 512; f += 13)
            for (UInt32 ch = 0; ch < channels; ++ch)
                ASSERT_EQ(samples[f * channels + ch], signal(c.deviceChannels[ch], f)) << "frame " << f;
        for (const Report& r : reports.all())
            ADD_FAILURE() << r.code << ": " << r.message;
        manager = nullptr;
    }
}

// Frames written, takes cut and frames dropped after the transport start, for cycle sizes that
// do not divide the lengths.
TEST_F(RecordManagerTests, CutsTakesStopsAtTheMaximumAndDropsTheLatency)
{
    struct Case {
        Float64 rate;
        UInt32 cycle, cycles;
        float latencyMs;
        UInt64 elapsedNanos;
        double takeSeconds, maxSeconds;
        SInt64 framesWritten;
        std::vector<loop::TakeInfo> takes;
    };
    const Case cases[] = {
        // 2000 cycles of 500 frames: 1,000,000 frames in 10-second takes.
        { 48000, 500, 2000, 0, 1'000'000'000, 10, 0, 1'000'000,
            { { 0, 480000 }, { 480000, 480000 }, { 960000, 40000 } } },
        // Whole cycles until 88200 or more (345 × 256 = 88320), then nothing.
        { 44100, 256, 400, 0, 1'000'000'000, 0, 2, 88320, {} },
        // 10 ms after the transport start at 48000 Hz, 1280 − 480 = 800 frames are dropped.
        { 48000, 500, 10, 0, 10'000'000, 0, 0, 10 * 500 - 800, {} },
        // A transport that started more frames ago than 32 bits hold drops nothing.
        { 48000, 500, 4, 0, 100'000'000'000'000, 0, 0, 2000, {} },
        // Latency adds to the drop: 1280 + 2.5 ms × 48 − 480 = 920.
        { 48000, 500, 10, 2.5f, 10'000'000, 0, 0, 10 * 500 - 920, {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.cycles << " cycles of " << c.cycle);
        configureDevice(2, c.rate, 512);
        open({ 1, 2 }, c.rate);
        record(c.latencyMs, c.takeSeconds, c.maxSeconds, c.elapsedNanos);
        step(c.cycle, c.cycles);
        EXPECT_EQ(manager->framesWritten(), c.framesWritten);
        finish();
        const std::vector<loop::TakeInfo> takes = manager->takes();
        ASSERT_EQ(takes.size(), c.takes.size());
        for (size_t i = 0; i < takes.size(); ++i) {
            EXPECT_EQ(takes[i].first, c.takes[i].first) << "take " << i;
            EXPECT_EQ(takes[i].second, c.takes[i].second) << "take " << i;
        }
        UInt32 channels = 0;
        const std::vector<Float32> samples = readBack(channels);
        ASSERT_EQ(samples.size(), size_t(c.framesWritten) * 2);
        const UInt64 skipped = UInt64(c.cycle) * c.cycles - UInt64(c.framesWritten);
        if (c.maxSeconds == 0) {
            EXPECT_EQ(samples[0], signal(0, skipped));
        }
        // The takes chunk reads back through the file's parser.
        const loop::IFileRef file = loop::IFile::create(urlFor(path), false, false);
        const loop::IFileParserRef parser = file->parser();
        parser->parse(loop::kParseAll);
        ASSERT_EQ(parser->takeCount(), c.takes.size());
        for (size_t i = 0; i < c.takes.size(); ++i) {
            loop::TakeInfo t;
            ASSERT_TRUE(parser->getTake(i, t));
            EXPECT_EQ(t.first, c.takes[i].first);
            EXPECT_EQ(t.second, c.takes[i].second);
        }
        EXPECT_TRUE(reports.empty());
        manager = nullptr;
    }
}

// The session file as outside tools see it: big-endian 24-bit integers from the 32-bit float
// device, with the channel count, rate and length written, and the takes chunk in its place.
TEST_F(RecordManagerTests, SessionFileReadsBackOutsideAsBigEndian24Bit)
{
    open({ 1, 2 });
    record(0, 0.005, 0);
    step(512, 3);
    finish();
    const std::string soxi = lwtest::commandOutput("soxi '" + path + "' 2>/dev/null");
    if (soxi.empty())
        GTEST_SKIP() << "soxi is missing";
    EXPECT_NE(soxi.find("Channels       : 2"), std::string::npos) << soxi;
    EXPECT_NE(soxi.find("Sample Rate    : 48000"), std::string::npos) << soxi;
    EXPECT_NE(soxi.find("Precision      : 24-bit"), std::string::npos) << soxi;
    EXPECT_NE(soxi.find("1536 samples"), std::string::npos) << soxi;
    EXPECT_NE(soxi.find("Signed Integer PCM"), std::string::npos) << soxi;

    // A walk of the chunks: the form, the sound data's size, and the takes in the application chunk.
    const std::string script = R"(
import struct, sys
data = open(sys.argv[1], 'rb').read()
print(data[8:12].decode())
pos = 12
while pos + 8 <= len(data):
    cid, size = struct.unpack('>4sI', data[pos:pos + 8])
    body = data[pos + 8:pos + 8 + size]
    if cid == b'COMM':
        ch, frames, bits = struct.unpack('>hIh', body[:8])
        print('COMM', ch, frames, bits)
    elif cid == b'SSND':
        print('SSND', size - 8)
    elif cid == b'APPL':
        print('APPL', body[:4].decode(), body[4:].hex())
    pos += 8 + size + (size & 1)
)";
    const std::string scriptPath = (scratch / "walk.py").string();
    std::ofstream(scriptPath) << script;
    const std::string walk = lwtest::commandOutput("python3 '" + scriptPath + "' '" + path + "'");
    // Integer samples asked for as AIFC are stored as a plain AIFF form (big-endian by definition).
    EXPECT_EQ(walk.rfind("AIFF\n", 0), 0u) << walk;
    EXPECT_NE(walk.find("COMM 2 1536 24"), std::string::npos) << walk;
    EXPECT_NE(walk.find("SSND " + std::to_string(1536 * 2 * 3)), std::string::npos) << walk;
    // 0.005 s at 48000 Hz: takes of 240 frames, the last one partial.
    EXPECT_NE(walk.find("APPL"), std::string::npos) << walk;
    EXPECT_EQ(manager->takes().size(), 7u);
}

// The input cycle allocates nothing while recording, across a take boundary and when a cycle
// larger than the buffer is reported (and skipped) instead of being copied past its end.
TEST_F(RecordManagerTests, InputCycleAllocatesNothingAndSkipsOversizedCycles)
{
    configureDevice(2, 48000, 256);
    open({ 1, 2 });
    record(0, 0.01, 0);
    step(256, 2); // the write thread is under way
    UInt64 allocations = 0;
    {
        lwtest::AllocationScope scope;
        step(256, 4); // 480-frame takes: boundaries inside
        allocations = scope.count();
    }
    EXPECT_EQ(allocations, 0u);
    const SInt64 before = manager->framesWritten();

    // The device now delivers 512 frames per cycle; the manager's buffers hold 256.
    manager->stop();
    UInt32 frames = 512;
    ASSERT_EQ(AudioDeviceSetProperty(AudioNullDeviceID(), nullptr, 0, false,
                  kAudioDevicePropertyBufferFrameSize, sizeof frames, &frames),
        noErr);
    manager->start();
    {
        lwtest::AllocationScope scope;
        step(512);
        allocations = scope.count();
    }
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(manager->framesWritten(), before);
    manager->deliverPendingFailure();
    bool oversized = false;
    for (const Report& r : reports.all())
        oversized = oversized
            || (r.code == loop::CRecordManager::kFailureStartStop
                && r.message.find("larger than the input buffer") != std::string::npos);
    EXPECT_TRUE(oversized);
    finish();
    EXPECT_EQ(manager->takes().size(), 4u);
}

// Thirty recorded channels: more than a fixed table of 24 would hold.
TEST_F(RecordManagerTests, RecordsThirtyChannelsWithMeters)
{
    configureDevice(32, 48000, 256);
    std::vector<SInt32> map;
    for (SInt32 c = 30; c >= 1; --c)
        map.push_back(c);
    open(map);
    record(0, 0, 0);
    step(256, 2);
    UInt32 count = 0;
    const Float32* meters = manager->meterValues(count);
    ASSERT_EQ(count, 30u);
    for (UInt32 i = 0; i < count; ++i) {
        Float32 peak = 0;
        for (UInt64 f = 256; f < 512; ++f)
            peak = std::max(peak, std::fabs(signal(29 - i, f)));
        for (UInt64 f = 0; f < 256; ++f)
            peak = std::max(peak, std::fabs(signal(29 - i, f)));
        EXPECT_FLOAT_EQ(meters[i], loop::LinearToDB(peak)) << "channel " << i;
    }
    // The read cleared the peaks.
    meters = manager->meterValues(count);
    EXPECT_EQ(meters[29], -96.0f);
    finish();
    UInt32 channels = 0;
    const std::vector<Float32> samples = readBack(channels);
    ASSERT_EQ(channels, 30u);
    ASSERT_EQ(samples.size(), 512u * 30);
    EXPECT_EQ(samples[511 * 30 + 29], signal(0, 511));
}

// A meter shows the largest magnitude of the cycle; 2048 and above, NaN and infinity are no
// level, wherever they fall in the cycle.
TEST_F(RecordManagerTests, MetersTakeTheLargestMagnitudeBelow2048)
{
    constexpr Float32 nan = std::numeric_limits<Float32>::quiet_NaN();
    constexpr Float32 inf = std::numeric_limits<Float32>::infinity();
    const struct Case {
        const char* name;
        std::vector<Float32> samples;
        Float32 peak; // 0: no level
    } cases[] = {
        { "negative", { 0.25f, -0.5f, 0.125f }, 0.5f },
        { "2048 and above", { 0.5f, 2048.0f, -3000.0f }, 0.5f },
        { "just below 2048", { -2047.5f, 1.0f }, 2047.5f },
        { "NaN and infinity", { nan, 0.25f, inf, -inf, -nan }, 0.25f },
        { "nothing but them", { nan, -inf, 2048.0f }, 0.0f },
        { "tiny", { 1e-40f, -2e-40f }, 2e-40f },
    };
    static std::vector<Float32> cycle;
    AudioNullDeviceSetInputProc(
        [](void*, UInt32, UInt64, UInt32 frames, Float32* out) {
            for (UInt32 i = 0; i < frames; ++i)
                out[i] = i < cycle.size() ? cycle[i] : 0.0f;
        },
        nullptr);
    open({ 1 });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cycle = c.samples;
        // The sample at the end of a whole cycle counts too.
        for (const UInt32 frames : { UInt32(c.samples.size()), 256u }) {
            if (frames == 256u)
                cycle.insert(cycle.begin(), 256 - c.samples.size(), 0.0f);
            ASSERT_EQ(AudioNullDeviceStep(frames, kNow), noErr);
            UInt32 count = 0;
            const Float32* meters = manager->meterValues(count);
            ASSERT_EQ(count, 1u);
            EXPECT_EQ(meters[0], c.peak > 0 ? loop::LinearToDB(c.peak) : -96.0f) << frames << " frames";
        }
    }
}

// The signal with steps below 16 bits added, every sample exact in 24 bits.
Float32 fineSignal(UInt32 channel, UInt64 frame)
{
    return signal(channel, frame) + Float32((frame + channel) % 7) / 8388608.0f;
}

void fillFineSignal(void*, UInt32 channel, UInt64 firstFrame, UInt32 frames, Float32* out)
{
    for (UInt32 i = 0; i < frames; ++i)
        out[i] = fineSignal(channel, firstFrame + i);
}

// The file keeps what the device's converter delivered: 16-bit devices in 16 bits, the others in
// 24 (a 32-bit device, float or integer, is recorded as 24-bit).
TEST_F(RecordManagerTests, RecordsAtTheDevicesSampleFormat)
{
    struct Case {
        UInt32 deviceBits;
        bool deviceFloat;
        UInt32 fileBits;
    };
    const Case cases[] = { { 16, false, 16 }, { 24, false, 24 }, { 32, false, 24 }, { 32, true, 24 } };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.deviceBits << (c.deviceFloat ? "-bit float" : "-bit integer"));
        manager = nullptr;
        ASSERT_EQ(AudioNullDeviceSetInputSampleFormat(c.deviceBits, c.deviceFloat), noErr);
        ASSERT_EQ(AudioNullDeviceSetInputProc(&fillFineSignal, nullptr), noErr);
        open({ 1, 2 });
        record(0, 0, 0);
        step(512, 2);
        finish();
        loop::CCoreAudioFileReaderRef reader(new loop::CCoreAudioFileReader(urlFor(path)));
        AudioStreamBasicDescription file {};
        reader->getFileFormat(file);
        EXPECT_EQ(file.mBitsPerChannel, c.fileBits);
        reader = nullptr;
        UInt32 channels = 0;
        const std::vector<Float32> samples = readBack(channels);
        ASSERT_EQ(samples.size(), 1024u * 2);
        const double scale = c.deviceBits == 16 ? 32768.0 : 8388608.0;
        for (UInt32 f = 0; f < 1024; ++f)
            for (UInt32 ch = 0; ch < 2; ++ch) {
                const Float32 expected = Float32(std::nearbyint(double(fineSignal(ch, f)) * scale) / scale);
                ASSERT_EQ(samples[f * 2 + ch], expected) << "frame " << f << ", channel " << ch;
            }
        EXPECT_TRUE(reports.empty());
    }
}

// The capture's format is read again 200 ms after a failed read; only a second failure is one.
TEST_F(RecordManagerTests, StreamFormatReadThatFailsOnceIsReadAgain200msLater)
{
    struct Case {
        UInt64 unreadableNanos;
        bool throws;
        bool waits;
    };
    const Case cases[] = { { 0, false, false }, { 100'000'000, false, true }, { 5'000'000'000, true, true } };
    const OSStatus busy = kAudioHardwareNotRunningError;
    open({ 1, 2 });
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "unreadable for " << c.unreadableNanos << " ns");
        const auto start = std::chrono::steady_clock::now();
        if (c.unreadableNanos)
            AudioNullDeviceFailFormatReadsUntil(AudioGetCurrentHostTime() + c.unreadableNanos, busy);
        bool threw = false;
        try {
            manager->reloadStreamFormat();
        } catch (const rurize::CException& e) {
            threw = true;
            // Four-character statuses: their sum wraps.
            EXPECT_EQ(e.getError(), OSStatus(2 * UInt32(busy)));
            EXPECT_NE(
                std::string(e.getMessage()).find("kAudioDevicePropertyStreamFormat"), std::string::npos);
        }
        AudioNullDeviceFailFormatReadsUntil(0, noErr);
        EXPECT_EQ(threw, c.throws);
        if (c.waits) {
            EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
        }
        AudioStreamBasicDescription f {};
        manager->getStreamFormat(f);
        EXPECT_EQ(f.mSampleRate, 48000.0);
    }
}

// The transport the take follows is the shared configuration's engine, read on the input thread
// without a lock or an allocation: 10 ms after its start at 48000 Hz, 800 frames are dropped.
TEST_F(RecordManagerTests, FollowsTheEnginesTransportWithoutLockingOrAllocating)
{
    const std::shared_ptr<Configuration> configuration = Configuration::create();
    mmtest::CallLog log;
    auto* engine = new mmtest::FakeEngine(log);
    engine->hostTime = kNow - 10'000'000;
    configuration->matchMaker()->setEngine(loop::IEngineRef(engine));
    open({ 1, 2 });
    loop::CRecordManager::setClocksForTesting(&fixedNow, nullptr);
    manager->prepareTake(urlFor(path), 0, 0.01, 0);
    manager->beginRecording();
    UInt64 allocations = 0, locks = 0;
    {
        lwtest::AllocationScope allocationScope;
        lwtest::BlockingLockScope lockScope;
        for (int i = 0; i < 10; ++i)
            ASSERT_EQ(AudioNullDeviceStep(500, kNow), noErr);
        allocations = allocationScope.count();
        locks = lockScope.count();
    }
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(locks, 0u);
    EXPECT_EQ(manager->framesWritten(), 10 * 500 - 800);
    finish();
    EXPECT_EQ(manager->takes().size(), 9u); // 4200 frames in takes of 480
    EXPECT_TRUE(reports.empty());
    manager = nullptr;
    configuration->matchMaker()->setEngine({});
}

TEST_F(RecordManagerTests, WithoutAnInputDeviceNothingIsBuiltOrStarted)
{
    manager = new loop::CRecordManager(&collect, &reports);
    const SInt32 map[] = { 1, 2 };
    manager->setupInput(0, map, 2, 48000, 0, 1);
    manager->start();
    EXPECT_FALSE(manager->isRunning());
    manager->prepareTake(urlFor(path), 0, 0, 0);
    EXPECT_FALSE(std::filesystem::exists(path));
    const std::vector<Report> all = reports.all();
    ASSERT_EQ(all.size(), 1u); // the take cannot be prepared
    EXPECT_EQ(all[0].code, loop::CRecordManager::kFailureStartStop);
}

// The monitor ring: oldest samples dropped on overflow, silence first on underflow, oldest
// first after a wrap, and a write larger than the ring refused.
TEST(RecordMonitorRing, DropsOldestOnOverflowAndPlaysSilenceOnUnderflow)
{
    struct Case {
        std::vector<size_t> writes; // counts of consecutive samples 1, 2, 3 ...
        size_t readCount;
        std::vector<float> expected;
    };
    const Case cases[] = {
        { { 3 }, 5, { 0, 0, 1, 2, 3 } }, // underflow: silence first
        { { 4, 4 }, 4, { 2, 3, 4, 5 } }, // overflow of an 8-sample ring (7 held): 1 dropped
        { { 6, 3 }, 5, { 3, 4, 5, 6, 7 } }, // wrapped: oldest first
        { { 9 }, 3, { 0, 0, 0 } }, // larger than the ring: refused
    };
    for (const Case& c : cases) {
        CCircularBuffer<float> ring(8);
        float next = 1;
        for (size_t n : c.writes) {
            std::vector<float> samples(n);
            for (float& s : samples)
                s = next++;
            EXPECT_EQ(ring.write(samples.data(), n), n <= 8);
        }
        std::vector<float> out(c.readCount, -1);
        ring.read(out.data(), out.size());
        EXPECT_EQ(out, c.expected);
    }
}

// The queue's drop empties blocks until the one whose span holds the sample time; an empty
// queue ends it.
TEST(RecordRingBufferQueue, DropUntilReachesTheBlockHoldingTheTime)
{
    struct Case {
        int filled; // blocks of 64 samples at sample times 0, 64, 128 ...
        Float64 sampleTime;
        Float64 answered; // sample time of the block answered; -1 for none
        bool nextWritable;
    };
    const Case cases[] = {
        { 4, 10, 0, false },
        { 4, 130, 128, true },
        { 4, 255, 192, true },
        { 4, 256, -1, true },
        { 0, 0, -1, true },
    };
    for (const Case& c : cases) {
        loop::CRingBufferQueue queue(4, 64 * 4, 4);
        std::vector<Float32> data(64, 0.5f);
        for (int i = 0; i < c.filled; ++i) {
            AudioTimeStamp ts {};
            ts.mSampleTime = 64.0 * i;
            queue.push(ts, data.data(), 64 * 4);
        }
        loop::CInputBuffer* b = queue.dropUntil(c.sampleTime);
        if (c.answered < 0) {
            EXPECT_EQ(b, nullptr) << c.sampleTime;
        } else {
            ASSERT_NE(b, nullptr) << c.sampleTime;
            EXPECT_EQ(b->timeStamp().mSampleTime, c.answered);
        }
        EXPECT_EQ(queue.hasWritableBuffer(), c.nextWritable) << c.sampleTime;
    }
}

} // namespace
