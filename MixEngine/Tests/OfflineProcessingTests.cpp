// Offline processing of a mixer's strip and slaved mixers, on the null device without starting
// it: pulls cut at the end time, pass sizes, per-bus clusters, the C interface's statuses and
// a slave rendered once per time for all the tracks it feeds.

#include "AllocationCounter.h"
#include "MixerAPI.h"
#include "QZError.h"
#include "QZMixer.h"
#include "QZMixerProcessing.h"
#include "QZModule.h"
#include "QZTrack.h"
#include "QZTransport.h"
#include "TestScratch.h"
#include "TestSuppliers.h"
#include "ToolOutput.h"
#include "TrackTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

namespace
{

using tracktest::ConstantSupplier;
using tracktest::ErrorText;

// Sample n of the timeline is n / 65536 on every channel: shows which frames arrived where.
class TimeRampSupplier : public QZAudioSupplier
{
public:
    // Dividing by 65536 is exact in a Float32 for the short timelines used here, so a sample times
    // 65536 gives its frame number back: frame 512 reads 0.0078125.
    bool Supply(
        Float64 startFrame, UInt32 channels, UInt32 frames, Float32** buffers, bool* isSilence) override
    {
        for (UInt32 c = 0; c < channels; ++c)
            for (UInt32 i = 0; i < frames; ++i)
                buffers[c][i] = Float32((startFrame + i) / 65536.0);
        *isSilence = false;
        return true;
    }
};

// Signed 16-bit samples with the channels interleaved in one buffer, so a stereo frame takes 4
// bytes.
AudioStreamBasicDescription Interleaved16(UInt32 channels, Float64 rate)
{
    AudioStreamBasicDescription format {};
    EXPECT_EQ(
        QZStreamFormatBuildDescription(channels, rate, kQZSamplesAreSignedInteger, false, true, 16, &format),
        noErr);
    return format;
}

// A client list of planar float buffers.
struct PlanarBuffers {
    // The list is variable in length, so its memory is counted in 8-byte words, rounded up, which
    // also aligns its pointers: two channels need 8 + 2 * 16 = 40 bytes, or five words. The -9.0
    // fill makes frames that were not written stand out.
    PlanarBuffers(UInt32 channels, UInt32 frames)
        : samples(channels, std::vector<Float32>(frames, -9.0f))
        , storage((AudioBufferListByteSize(channels) + 7) / 8)
    {
        list().mNumberBuffers = channels;
        for (UInt32 c = 0; c < channels; ++c)
            list().mBuffers[c] = { 1, UInt32(frames * sizeof(Float32)), samples[c].data() };
    }
    // The list points into samples, so those vectors must not be resized, and a copy of this
    // struct would still point at the original's memory.
    AudioBufferList& list() { return *reinterpret_cast<AudioBufferList*>(storage.data()); }
    std::vector<std::vector<Float32>> samples;
    std::vector<UInt64> storage;
};

class OfflineMixer : public tracktest::SteppedMixer
{
protected:
    // The input rate is taken from the owner's mix format at the time of the call, so a test that
    // wants another mix rate has to set it before adding tracks. The owner is a parameter because
    // the slave's tracks are made here too.
    QZTrack* AddTrack(
        QZAudioSupplier* supplier, QZMixer& owner, QZOutputBus* bus = nullptr, UInt32 channels = 2)
    {
        QZTrack* track = owner.CreateTrack(0x0C, bus);
        track->SetInputFormat(channels, owner.GetMixFormat().mSampleRate);
        track->SetInput(supplier, true);
        track->SetEnabled(true);
        return track;
    }
    // Times are in frames of the mix. Tests that pass 0 for both get a mix without an end, which
    // keeps delivering full blocks.
    void SetRange(Float64 start, Float64 end)
    {
        mixer->GetTransport()->SetStartTime(start);
        mixer->GetTransport()->SetEndTime(end);
    }
};

// The end falls inside the second block: 1000 - 512 leaves 488 frames, and later pulls deliver
// nothing while the time stays at 1000.
TEST_F(OfflineMixer, PullsStopExactlyAtTheEndTime)
{
    AddTrack(new TimeRampSupplier, *mixer);
    SetRange(0.0, 1000.0);
    // Without a client format, processing delivers the mix's own planar floats, which is what
    // PlanarBuffers holds.
    mixer->StartProcessing(nullptr, 0, nullptr);

    PlanarBuffers out(2, 512);
    struct Block {
        UInt32 delivered;
        Float64 time;
    };
    const Block blocks[] = { { 512, 512.0 }, { 488, 1000.0 }, { 0, 1000.0 }, { 0, 1000.0 } };
    UInt32 firstFrame = 0;
    for (const Block& expected : blocks) {
        // Carries the request in and the delivered count out, so it has to be set again before
        // each pull; otherwise the third pull would ask for 488.
        UInt32 frames = 512;
        Float64 time = -1.0;
        // Process returns true even after the end. In the C++ interface a count of 0 is what shows
        // that the range is used up; only the C interface turns it into a status.
        EXPECT_TRUE(mixer->Process(out.list(), frames, &time));
        EXPECT_EQ(frames, expected.delivered);
        EXPECT_EQ(time, expected.time);
        // Continues from the frames already delivered, so a block that repeated or skipped a frame
        // at the seam would fail here.
        for (UInt32 i = 0; i < frames; i += 97)
            ASSERT_FLOAT_EQ(out.samples[1][i], Float32((firstFrame + i) / 65536.0)) << firstFrame + i;
        firstFrame += frames;
    }
}

TEST_F(OfflineMixer, CInterfaceReportsTheEndOnTheCallAfterTheLastFrame)
{
    AddTrack(new TimeRampSupplier, *mixer);
    SetRange(0.0, 1000.0);
    PlanarBuffers out(2, 512);
    UInt32 frames = 512;
    // The call is refused for the missing start alone, since the list and the frame count are the
    // same ones that succeed below.
    EXPECT_EQ(QZMixerProcess(mixer.get(), &out.list(), &frames, nullptr), -50); // not started

    ASSERT_EQ(QZMixerStartProcessing(mixer.get(), nullptr, 0), noErr);
    AudioStreamBasicDescription format {};
    ASSERT_EQ(QZMixerGetProcessingFormat(mixer.get(), &format), noErr);
    EXPECT_EQ(format.mChannelsPerFrame, 2u);

    // The short block of 488 still returns noErr, so a client must use the delivered count and not
    // wait for a full block. -39 comes with no frames, and asking again repeats it.
    const std::pair<OSStatus, UInt32> expected[] = { { noErr, 512 }, { noErr, 488 }, { -39, 0 }, { -39, 0 } };
    for (const auto& [status, delivered] : expected) {
        frames = 512;
        Float64 time = 0.0;
        EXPECT_EQ(QZMixerProcess(mixer.get(), &out.list(), &frames, &time), status);
        EXPECT_EQ(frames, delivered);
    }
    ASSERT_EQ(QZMixerStopProcessing(mixer.get()), noErr);
    // Stopping discards the processing format, so asking for it fails with -50, the same status as
    // processing before a start.
    EXPECT_EQ(QZMixerGetProcessingFormat(mixer.get(), &format), -50);
    EXPECT_EQ(QZMixerStopProcessing(mixer.get()), noErr); // harmless when not processing
}

// At 48 kHz, 1024 - 64 = 960 input frames make 960 * 48000 / 44100 = 1044.9 output frames, cut to
// 1044. Rounding up would ask for more input than the pull buffer can supply.
TEST_F(OfflineMixer, PassSizeFollowsTheConverter)
{
    mixer->SetMixFormat(2, 44100.0, false);
    mixer->SetMaximumFramesPerSlice(1024);
    ASSERT_EQ(mixer->GetMaximumFramesPerSlice(), 1024u);
    struct Case {
        Float64 destRate;
        UInt32 framesPerPass;
    };
    // Equal rates: a whole pull buffer; otherwise what 1024 - 64 input frames make at 48 kHz.
    for (const Case& c : { Case { 44100.0, 1024 }, Case { 48000.0, 1044 } }) {
        const AudioStreamBasicDescription format = Interleaved16(2, c.destRate);
        // The second case starts again without stopping first, and the formatter read afterwards
        // must be the new one with its own pass size.
        mixer->StartProcessing(&format, 0, nullptr);
        EXPECT_EQ(mixer->GetProcessingFormatter()->GetPullBufferFrames(), 1024u);
        EXPECT_EQ(mixer->GetProcessingFormatter()->GetFramesPerPass(), c.framesPerPass) << c.destRate;
    }
}

TEST_F(OfflineMixer, ResamplesToTheClientRate)
{
    mixer->SetMixFormat(2, 44100.0, false);
    AddTrack(new ConstantSupplier(0.25f), *mixer);
    SetRange(0.0, 44100.0);
    const AudioStreamBasicDescription format = Interleaved16(2, 48000.0);
    mixer->StartProcessing(&format, 0, nullptr);
    // Room for 60000 frames, more than the 48000 the range can give, so a single call has to run
    // into the end time and return short.
    std::vector<SInt16> pcm(2 * 60000);
    AudioBufferList list { 1, { { 2, UInt32(pcm.size() * 2), pcm.data() } } };
    UInt32 frames = 60000;
    Float64 time = 0.0;
    mixer->Process(list, frames, &time);
    // The time counts frames at the mix rate and not at the client's, so it ends at 44100 although
    // 48000 frames were delivered.
    EXPECT_EQ(time, 44100.0);
    // One second of input is one second of output, with what the filter still held when the pull
    // reached the end time.
    EXPECT_EQ(frames, 48000u);
    // Index 2 * 24000 is the left sample of the middle frame, far from the filter's edges at the
    // start and the end. The tolerance of two steps leaves room for conversion and rounding.
    EXPECT_NEAR(pcm[2 * 24000], 0.25 * 32767, 2.0);
}

// The buses cover channels 0-1 and 4-5 of a six-channel mix, so channels 2 and 3 belong to no
// buffer. Different constants on the two buses show whether the rear bus was read from its own
// channels.
TEST_F(OfflineMixer, OutputBussesBecomeOneInterleavedBufferEach)
{
    mixer->SetMixFormat(6, 48000.0, false);
    QZOutputBus* front = mixer->CreateOutputBus(0, 2);
    QZOutputBus* rear = mixer->CreateOutputBus(4, 2);
    AddTrack(new ConstantSupplier(0.25f), *mixer, front);
    AddTrack(new ConstantSupplier(0.5f), *mixer, rear);
    SetRange(0.0, 0.0);
    const AudioStreamBasicDescription client = Interleaved16(2, 48000.0);
    mixer->StartProcessingForOutputBusses(client);
    EXPECT_EQ(mixer->GetProcessingFormatter()->CountClusters(), 2u);
    // 12 bytes are six 16-bit samples, the channel count of the whole mix, not the four channels
    // that the two buses cover.
    EXPECT_EQ(mixer->GetProcessingFormat().mBytesPerFrame, 12u);

    std::array<std::vector<SInt16>, 2> pcm { std::vector<SInt16>(2 * 300), std::vector<SInt16>(2 * 300) };
    // Five 8-byte words are the 40 bytes of a list with two buffers. The plain struct has room for
    // only one.
    std::array<UInt64, 5> storage {};
    auto& list = *reinterpret_cast<AudioBufferList*>(storage.data());
    // Both buffers are filled in, but the count first claims one. A list with fewer buffers than
    // clusters has to be refused; only the count changes before the call that succeeds.
    list.mNumberBuffers = 1;
    list.mBuffers[0] = { 2, 1200, pcm[0].data() };
    list.mBuffers[1] = { 2, 1200, pcm[1].data() };
    UInt32 frames = 300;
    EXPECT_EQ(ErrorText([&] { mixer->Process(list, frames, nullptr); }),
        "buffer.mNumberBuffers == mClusters.size()");

    list.mNumberBuffers = 2;
    EXPECT_TRUE(mixer->Process(list, frames, nullptr));
    EXPECT_EQ(frames, 300u);
    // Samples 0 and 1 are the first frame, 598 and 599 the last of the 300, left and right in
    // turn. The front bus should read about 0.25 * 32767 = 8192.
    for (UInt32 i : { 0u, 1u, 598u, 599u }) {
        EXPECT_NEAR(pcm[0][i], 0.25 * 32767, 1.0) << i;
        EXPECT_NEAR(pcm[1][i], 0.5 * 32767, 1.0) << i;
    }
}

// Each row breaks one rule, and the text shows which check caught it. The order matters: the last
// row needs a mixer that is not processing, so the refused starts before it must not leave a
// formatter behind.
TEST_F(OfflineMixer, BadRequestsAreRefusedWithTheirTexts)
{
    const AudioStreamBasicDescription stereo = Interleaved16(2, 48000.0);
    AudioStreamBasicDescription compressed = stereo;
    compressed.mFormatID = 'aac ';
    AudioStreamBasicDescription noChannels = stereo;
    noChannels.mChannelsPerFrame = 0;
    // Read as pairs, one for each client channel: the cluster, then the channel within it. This
    // map puts both channels in cluster 0, as its channels 0 and 1.
    const UInt16 map[] = { 0, 0, 0, 1 };
    const UInt16 holed[] = { 0, 1, 0, 1 }; // channel 1 twice, channel 0 never
    const AudioStreamBasicDescription floatStereo = mixer->GetMixFormat();
    struct Case {
        const char* what;
        std::function<void()> call;
        const char* text;
    };
    // The wrapping start is the subtle one: 0xFFFFFFFF + 2 is 1 in 32 bits, which would pass as
    // being within the two output channels if the sum were not guarded.
    const Case cases[] = {
        { "channels past the output", [&] { mixer->StartProcessing(&stereo, 1, nullptr); },
            "(startchannel + dstformat.mChannelsPerFrame) <= mixer->GetOutputChannelCount()" },
        { "start channel that wraps", [&] { mixer->StartProcessing(&stereo, 0xFFFFFFFFu, nullptr); },
            "(startchannel + dstformat.mChannelsPerFrame) <= mixer->GetOutputChannelCount()" },
        { "cluster map with a compressed format", [&] { mixer->StartProcessing(&compressed, 0, map); },
            "(clustermap == NULL) || (dstformat.mFormatID == kAudioFormatLinearPCM)" },
        { "cluster map with a hole", [&] { mixer->StartProcessing(&floatStereo, 0, holed); },
            "mChannelCount == mChannelMap.size()" },
        { "bus split without channels", [&] { mixer->StartProcessingForOutputBusses(noChannels); },
            "format.mChannelsPerFrame != 0 || format.mBytesPerFrame == 0" },
        { "processing before a start",
            [&] {
                UInt32 frames = 1;
                AudioBufferList list {};
                mixer->Process(list, frames, nullptr);
            },
            "mProcessingFormatter != NULL" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(ErrorText(c.call), c.text) << c.what;
    EXPECT_EQ(mixer->GetProcessingFormatter(), nullptr);
}

// --- slaved mixers
// ------------------------------------------------------------------------------------------

class SlavedMixer : public OfflineMixer
{
protected:
    // The slave runs at the master's rate with no features of its own. Its one constant track
    // makes 0.25 the value to expect wherever the slave is heard.
    void SetUp() override
    {
        OfflineMixer::SetUp();
        slave = std::make_unique<QZMixer>();
        slave->Initialize(0);
        slave->SetMixFormat(2, 48000.0, false);
        AddTrack(new ConstantSupplier(0.25f), *slave);
    }
    void TearDown() override
    {
        mixer.reset(); // the master's tracks go before the slave they read
        slave.reset();
        OfflineMixer::TearDown();
    }
    std::unique_ptr<QZMixer> slave;
};

// A count of 0 asks for all the slave's channels and is accepted only from channel 0. Otherwise
// start + count must stay within the slave's two: 1 + 1 fits, 1 + 2 does not, and 0xFFFFFFFF + 2
// must not slip through as 1.
TEST_F(SlavedMixer, SlaveTrackChannelRangesAreChecked)
{
    QZTrack* track = nullptr;
    struct Case {
        QZMixer* slaveMixer;
        UInt32 start;
        UInt32 count;
        OSStatus status;
    };
    const Case cases[] = {
        { nullptr, 0, 2, -50 }, // the master itself
        { slave.get(), 1, 0, -50 }, // count 0 on a stereo slave needs start 0
        { slave.get(), 1, 2, -50 },
        { slave.get(), 0xFFFFFFFFu, 2, -50 }, // wraps around in 32 bits
        { slave.get(), 0, 0, noErr },
        { slave.get(), 1, 1, noErr },
    };
    for (const Case& c : cases) {
        QZMixer* source = c.slaveMixer != nullptr ? c.slaveMixer : mixer.get();
        EXPECT_EQ(
            QZMixerCreateSlaveTrack(mixer.get(), source, 0.0, c.start, c.count, false, 0x0C, nullptr, &track),
            c.status)
            << c.start << "+" << c.count;
    }
    // Only the two accepted rows added a track; a refused request must not leave a half-made one
    // in the master. This is checked before the next call, which creates one more.
    EXPECT_EQ(mixer->CountTracks(), 2u);
    // On a stereo slave, start 1 with count 0 fails because 1 < 2 - 1 is false. It is the second
    // row's request, made directly in C++ to see its text.
    EXPECT_EQ(ErrorText([&] { slave->SlaveToTrack(mixer->CreateTrack(0x0C, nullptr), 1, 0, 0.0); }),
        "startchannel < (outputchannels - 1)");
}

// The second track asks for 0 channels and gets the slave's two, so both tracks read the same
// pair.
TEST_F(SlavedMixer, TwoTracksOfOneSlaveRenderItOncePerBlock)
{
    QZTrack* a = nullptr;
    QZTrack* b = nullptr;
    ASSERT_EQ(QZMixerCreateSlaveTrack(mixer.get(), slave.get(), 0.0, 0, 2, false, 0x0C, nullptr, &a), noErr);
    ASSERT_EQ(QZMixerCreateSlaveTrack(mixer.get(), slave.get(), 0.0, 0, 0, false, 0x0C, nullptr, &b), noErr);
    EXPECT_EQ(a->GetInputChannelCount(), 2u);
    EXPECT_EQ(b->GetInputChannelCount(), 2u);
    SetRange(0.0, 0.0);
    mixer->StartProcessing(nullptr, 0, nullptr);
    PlanarBuffers out(2, 256);
    for (int block = 1; block <= 3; ++block) {
        UInt32 frames = 256;
        ASSERT_TRUE(mixer->Process(out.list(), frames, nullptr));
        // The count grows by one per block and not by two: the track that pulls second must reuse
        // what the first one rendered for that time. Rendering again would also advance the slave
        // twice.
        EXPECT_EQ(slave->GetPullListener()->CountRenders(), UInt64(block));
    }
    EXPECT_FLOAT_EQ(out.samples[0][100], 0.5f); // both tracks carry the slave's 0.25
    EXPECT_FLOAT_EQ(out.samples[1][255], 0.5f);
}

TEST_F(SlavedMixer, ChannelsGoneFromAShrunkSlaveAreSilentAndNothingAllocates)
{
    QZTrack* track = nullptr;
    ASSERT_EQ(
        QZMixerCreateSlaveTrack(mixer.get(), slave.get(), 100.0, 0, 2, false, 0x0C, nullptr, &track), noErr);
    // The supplier is called directly, without the master, so its allocations and the buffers it
    // writes can be seen on their own.
    QZAudioSupplier* supplier = track->GetSupplier();
    std::vector<Float32> left(256, -1.0f), right(256, -1.0f);
    Float32* buffers[] = { left.data(), right.data() };
    bool silent = false;
    ASSERT_TRUE(supplier->Supply(1000.0, 2, 256, buffers, &silent)); // warm
    {
        lwtest::AllocationScope scope;
        // Starts at 1000 + 256, right after the warming pull, as in steady playback.
        ASSERT_TRUE(supplier->Supply(1256.0, 2, 256, buffers, &silent));
        EXPECT_EQ(scope.count(), 0u);
    }
    EXPECT_FLOAT_EQ(right[10], 0.25f);

    // A larger slice reallocates the pulled buffers.
    slave->SetMaximumFramesPerSlice(4096);
    std::vector<Float32> longLeft(4096), longRight(4096);
    Float32* longBuffers[] = { longLeft.data(), longRight.data() };
    ASSERT_TRUE(supplier->Supply(5000.0, 2, 4096, longBuffers, &silent));
    EXPECT_FLOAT_EQ(longRight[4095], 0.25f);

    // The track goes on asking for two channels although the slave now has one. The right buffer
    // still holds 0.25 from the pulls before, so reading 0 there proves that it was cleared and
    // not just skipped.
    slave->SetMixFormat(1, 48000.0, false);
    ASSERT_EQ(slave->GetPullListener()->Buffers().Channels(), 1u);
    ASSERT_TRUE(supplier->Supply(1512.0, 2, 256, buffers, &silent));
    EXPECT_FLOAT_EQ(left[10], 0.25f);
    EXPECT_EQ(right[10], 0.0f);
}

// --- against outside tools
// ----------------------------------------------------------------------------------

// A mono source played from memory on every channel of its track.
class MemorySupplier : public QZAudioSupplier
{
public:
    // Takes the samples by value, so a caller can move a long signal in or keep its own by passing
    // a copy.
    explicit MemorySupplier(std::vector<Float32> samples)
        : mSamples(std::move(samples))
    {
    }
    bool Supply(
        Float64 startFrame, UInt32 channels, UInt32 frames, Float32** buffers, bool* isSilence) override
    {
        // Frames past the end of the signal read as zero, so pulls that go beyond it are harmless.
        // The start is cut to a whole frame and has to be zero or more, since it becomes an
        // unsigned index.
        for (UInt32 i = 0; i < frames; ++i) {
            const size_t at = size_t(startFrame) + i;
            const Float32 value = at < mSamples.size() ? mSamples[at] : 0.0f;
            for (UInt32 c = 0; c < channels; ++c)
                buffers[c][i] = value;
        }
        *isSilence = false;
        return true;
    }

private:
    std::vector<Float32> mSamples;
};

// Writes the bare samples without a header, so whatever reads the file has to be told the rate,
// type and channel count.
void WriteFile(const std::string& path, const void* data, size_t bytes)
{
    std::ofstream(path, std::ios::binary).write(static_cast<const char*>(data), std::streamsize(bytes));
}

// 16 band-limited tones at 44.1 kHz, mixed and converted to 48 kHz 16-bit without dither, by
// the mixer offline and by sox, compared with numpy after aligning the converters' delays.
TEST_F(OfflineMixer, SixteenTrackMixMatchesSoxMixAndRate)
{
    // Two seconds of mix. The same tones go to the mixer from memory and to sox as files, so a
    // difference can only come from mixing, conversion and rounding.
    constexpr UInt32 kFrames = 2 * 44100;
    lwtest::ScratchDir scratch;
    mixer->SetMixFormat(2, 44100.0, false);
    mixer->SetRenderQuality(2);
    std::string soxInputs;
    for (UInt32 k = 0; k < 16; ++k) {
        std::vector<Float32> tone(kFrames);
        // The tones run from 117.7 Hz for k = 0 to 1883.2 Hz for k = 15, far below half of either
        // rate. At 0.05 each, sixteen peaks add up to at most 0.8, so the sum cannot clip in 16
        // bits.
        const double frequency = 110.0 * (k + 1) * 1.07;
        for (UInt32 i = 0; i < kFrames; ++i)
            tone[i] = Float32(0.05 * std::sin(2.0 * std::numbers::pi * frequency * i / 44100.0 + k));
        const std::string path = (scratch / ("tone" + std::to_string(k) + ".f32")).string();
        WriteFile(path, tone.data(), tone.size() * 4);
        // The explicit -v 1 keeps each input at full level; without it sox scales the inputs of a
        // mix down by their number.
        soxInputs += " -v 1 -t raw -r 44100 -e floating-point -b 32 -c 1 '" + path + "'";
        // The move leaves tone empty, so the file has to be written before this.
        AddTrack(new MemorySupplier(std::move(tone)), *mixer);
    }
    SetRange(0.0, kFrames);
    const AudioStreamBasicDescription format = Interleaved16(2, 48000.0);
    ASSERT_EQ(QZMixerStartProcessing(mixer.get(), &format, 0), noErr);
    std::vector<SInt16> ours;
    std::vector<SInt16> block(2 * 4096);
    OSStatus status = noErr;
    // Ends on the first status other than noErr. That last call delivers 0 frames and so appends
    // nothing, and the check below makes sure that it was the end and not an error.
    while (status == noErr) {
        AudioBufferList list { 1, { { 2, UInt32(block.size() * 2), block.data() } } };
        UInt32 frames = 4096;
        status = QZMixerProcess(mixer.get(), &list, &frames, nullptr);
        ours.insert(ours.end(), block.begin(), block.begin() + 2 * frames);
    }
    ASSERT_EQ(status, -39);
    const std::string oursPath = (scratch / "ours.s16").string();
    WriteFile(oursPath, ours.data(), ours.size() * 2);
    const std::string soxPath = (scratch / "sox.s16").string();
    lwtest::commandOutput("sox -D -m" + soxInputs + " -t raw -e signed-integer -b 16 -c 1 '" + soxPath
        + "' rate -v 48000 2>/dev/null");

    const std::string script = (scratch / "snr.py").string();
    // The [::2] keeps the left channel of our stereo, as sox wrote mono. The lag with the highest
    // correlation over 8000 samples, searched 2000 either way, lines the two up. Leaving out 4000
    // samples at both ends keeps the shifted range within the data and the converters' edges out
    // of the result.
    std::ofstream(script)
        << "import sys, numpy as np\n"
           "a = np.fromfile(sys.argv[1], dtype='<i2')[::2].astype(float)\n"
           "b = np.fromfile(sys.argv[2], dtype='<i2').astype(float)\n"
           "m = 4000; n = min(len(a), len(b)) - 2 * m\n"
           "best = max(range(-2000, 2001), key=lambda l: np.dot(a[m + l:m + l + 8000], b[m:m + 8000]))\n"
           "x = a[m + best:m + best + n]; y = b[m:m + n]\n"
           "print('%.2f' % (10 * np.log10(np.sum(y * y) / max(np.sum((x - y) ** 2), 1e-30))))\n";
    // stod throws when the command printed no number, so a missing tool or a broken script fails
    // the test and cannot pass unnoticed.
    const double snr = std::stod(
        lwtest::commandOutput("/usr/bin/python3 '" + script + "' '" + oursPath + "' '" + soxPath + "'"));
    // Rounding both results to 16 bits limits the ratio to about 81 dB for this signal, whose
    // power is 16 * 0.05 * 0.05 / 2 = 0.02. So 80 leaves the mixing and conversion very little
    // error of their own.
    EXPECT_GE(snr, 80.0);
}

// Ten seconds at 44.1 kHz exported at 48 kHz: every one of the 480,000 frames comes out, the
// filter's last ones too, and the C interface reports the end once, on the call after the last
// frame. The tail matches sox's conversion of the same signal.
TEST_F(OfflineMixer, AResampledExportDeliversTheConvertersLastFramesAndEndsOnce)
{
    constexpr UInt32 kFrames = 10 * 44100;
    mixer->SetMixFormat(2, 44100.0, false);
    mixer->SetRenderQuality(2);
    std::vector<Float32> signal(kFrames);
    for (UInt32 i = 0; i < kFrames; ++i)
        signal[i] = Float32(0.3 * std::sin(2.0 * std::numbers::pi * 997.0 * i / 44100.0)
            + 0.2 * std::sin(2.0 * std::numbers::pi * 5003.0 * i / 44100.0));
    lwtest::ScratchDir scratch;
    const std::string inPath = (scratch / "in.f32").string();
    WriteFile(inPath, signal.data(), signal.size() * 4);
    AddTrack(new MemorySupplier(signal), *mixer);
    SetRange(0.0, kFrames);
    // Float output, because 16-bit rounding would hide the small differences that the 100 dB limit
    // below is meant to catch.
    AudioStreamBasicDescription format {};
    ASSERT_EQ(
        QZStreamFormatBuildDescription(2, 48000.0, kQZSamplesAreFloat, false, true, 32, &format), noErr);
    ASSERT_EQ(QZMixerStartProcessing(mixer.get(), &format, 0), noErr);

    std::vector<Float32> ours;
    std::vector<Float32> block(2 * 4096);
    std::vector<OSStatus> statuses;
    UInt32 lastFrames = 0;
    // The list is empty before the first call, so that is tested first; back() on an empty vector
    // is undefined.
    while (statuses.empty() || statuses.back() == noErr) {
        AudioBufferList list { 1, { { 2, UInt32(block.size() * 4), block.data() } } };
        UInt32 frames = 4096;
        statuses.push_back(QZMixerProcess(mixer.get(), &list, &frames, nullptr));
        // Both channels carry the same signal, so the left one is enough to compare with sox's
        // mono output.
        for (UInt32 i = 0; i < frames; ++i)
            ours.push_back(block[2 * i]);
        lastFrames = frames;
        // Full blocks take 118 calls for 480000 frames (117 * 4096 = 479232, then 768) and one
        // more for the end. The limit of 200 stops the loop if the end is never reported.
        ASSERT_LT(statuses.size(), 200u);
    }
    EXPECT_EQ(statuses.back(), -39);
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), -39), 1);
    EXPECT_EQ(lastFrames, 0u);
    ASSERT_EQ(ours.size(), 480000u);

    const std::vector<Float32> sox = lwtest::samplesOf<Float32>(
        lwtest::commandOutput("sox -D -t raw -r 44100 -e floating-point -b 32 -c 1 -L '" + inPath
            + "' -t f32 -L - rate -v 48000 2>/dev/null"));
    ASSERT_EQ(sox.size(), 480000u);
    // The last 50 ms.
    double energy = 0, error = 0;
    // Compares sample by sample with no search for a lag, so a converter delay left in our output
    // would fail here even with the right frame count. 2400 frames at 48 kHz are the 50 ms.
    for (size_t i = ours.size() - 2400; i < ours.size(); ++i) {
        energy += double(sox[i]) * sox[i];
        error += (double(ours[i]) - sox[i]) * (double(ours[i]) - sox[i]);
    }
    EXPECT_GE(10.0 * std::log10(energy / std::max(error, 1e-30)), 100.0);
}

// A client procedure from memory: 512 frames of one track, looped.
OSStatus SupplyLooped(
    void* refcon, Float64 start, UInt32 channels, UInt32 frames, Float32** buffers, Boolean*)
{
    // The refcon is one track's pair of loops. Channels beyond the second are left unwritten, and
    // the silence flag is not touched.
    const auto& loop = *static_cast<const std::array<std::vector<Float32>, 2>*>(refcon);
    for (UInt32 c = 0; c < channels && c < 2; ++c)
        for (UInt32 i = 0; i < frames; ++i)
            buffers[c][i] = loop[c][(UInt64(start) + i) % loop[c].size()];
    return noErr;
}

// 64 stereo tracks with level and pan, with the playback engine's track features too, in a mixer
// with its bus mixers' features, through the C interface: once going, the mix allocates nothing
// (neither through new nor through the C functions), and it is the sum of the tracks' samples
// with their gains.
TEST(OfflineMixAllocation, SixtyFourTracksMixThroughTheCInterfaceWithoutAnAllocation)
{
    ASSERT_TRUE(tracktest::kUseNullDevice);
    constexpr UInt32 kTracks = 64, kSlice = 512;
    struct Case {
        const char* name;
        UInt32 features;
    } const cases[]
        = { { "level and pan",
                kQZTrackFeatureLevellerMask | kQZTrackFeatureLevelModuleMask | kQZTrackFeaturePannerMask },
              { "the playback engine's", 0xFF } };
    // The tracks keep pointers to these elements, so the vector gets its full size here and must
    // not grow while a mixer exists. Both cases read the same samples.
    std::vector<std::array<std::vector<Float32>, 2>> loops(kTracks);
    for (UInt32 t = 0; t < kTracks; ++t)
        for (UInt32 c = 0; c < 2; ++c) {
            loops[t][c].resize(kSlice);
            // The loop is exactly one slice long, so a slice starting at a multiple of 512 repeats
            // the same samples. That is why the check at the end can compare the last slice with
            // the loops directly, whichever slice it was.
            for (UInt32 i = 0; i < kSlice; ++i)
                loops[t][c][i] = Float32(std::sin(0.01 * (i + 1) * (t + 1) + c));
        }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QZMixer* mixer = nullptr;
        ASSERT_EQ(QZMixerCreate(0x3B, &mixer), noErr);
        ASSERT_EQ(QZMixerSetMixFormat(mixer, 2, 48000.0), noErr);
        for (UInt32 t = 0; t < kTracks; ++t) {
            QZTrack* track = nullptr;
            QZParameter* level = nullptr;
            QZModule* pan = nullptr;
            QZParameter* x = nullptr;
            ASSERT_EQ(QZMixerCreateTrack(mixer, NewQZAudioSupplierUPP(&SupplyLooped), &loops[t], 2, 48000.0,
                          false, c.features, nullptr, &track),
                noErr);
            ASSERT_EQ(QZTrackGetLevelParameter(track, &level), noErr);
            ASSERT_EQ(QZParameterSetCurrentValue(level, 0.5f), noErr);
            ASSERT_EQ(QZTrackGetPanModule(track, &pan), noErr);
            ASSERT_EQ(QZModuleGetParameter(pan, 0, kAudioUnitScope_Global, 0, &x), noErr);
            // Odd tracks go hard right and so add nothing on the left; centred ones keep full gain
            // on both sides. With the level at 0.5, a centred track adds half of its samples to
            // each side.
            ASSERT_EQ(QZParameterSetCurrentValue(x, t % 2 ? 1.0f : 0.0f), noErr); // centred or hard right
        }
        AudioStreamBasicDescription format {};
        ASSERT_EQ(
            QZStreamFormatBuildDescription(2, 48000.0, kQZSamplesAreFloat, false, false, 32, &format), noErr);
        ASSERT_EQ(QZMixerStartProcessing(mixer, &format, 0), noErr);
        PlanarBuffers out(2, kSlice);
        // The assertions sit in a lambda, so a failure returns from the lambda only and the test
        // itself goes on.
        auto process = [&] {
            UInt32 frames = kSlice;
            ASSERT_EQ(QZMixerProcess(mixer, &out.list(), &frames, nullptr), noErr);
            ASSERT_EQ(frames, kSlice);
        };
        process(); // settles
        process();
        {
            // The scope covers eight slices after two uncounted ones, so memory taken on first use
            // does not count. Frees are checked too, since a buffer dropped while mixing is as
            // unwelcome as a new one.
            lwtest::AllocationScope scope;
            for (int i = 0; i < 8; ++i)
                process();
            EXPECT_EQ(scope.count(), 0u);
            EXPECT_EQ(scope.frees(), 0u);
        }
        // The expected sums are built in double from the same loops, so the tolerance of 1e-4 has
        // to cover only the Float32 rounding of 64 added tracks.
        for (UInt32 i = 0; i < kSlice; i += 61) {
            double left = 0, right = 0;
            for (UInt32 t = 0; t < kTracks; ++t) {
                left += t % 2 ? 0.0 : 0.5 * loops[t][0][i];
                right += 0.5 * loops[t][1][i];
            }
            EXPECT_NEAR(out.samples[0][i], left, 1e-4) << "frame " << i;
            EXPECT_NEAR(out.samples[1][i], right, 1e-4) << "frame " << i;
        }
        EXPECT_EQ(QZMixerStopProcessing(mixer), noErr);
        EXPECT_EQ(QZMixerDestroy(mixer), noErr);
    }
    QZTrack::PurgeTrackPool();
}

// The per-bus split: each bus's buffer is an interleaved file with the bus's channel count.
TEST_F(OfflineMixer, BusBuffersReadBackThroughSoxWithTheBusChannelCount)
{
    // The client format asks for one channel, yet the buffers below take two and four: in the
    // split, the channel count comes from the bus, and the client format gives only the sample
    // type and rate.
    mixer->SetMixFormat(6, 48000.0, false);
    QZOutputBus* front = mixer->CreateOutputBus(0, 2);
    QZOutputBus* back = mixer->CreateOutputBus(2, 4);
    AddTrack(new ConstantSupplier(0.25f), *mixer, front);
    // The track gets four channels explicitly, since the default of two would leave the bus's last
    // channel, the one checked below, without signal.
    AddTrack(new ConstantSupplier(0.5f), *mixer, back, 4);
    SetRange(0.0, 1024.0);
    const AudioStreamBasicDescription client = Interleaved16(1, 48000.0);
    ASSERT_EQ(QZMixerStartProcessingForOutputBusses(mixer.get(), &client), noErr);
    std::vector<SInt16> stereo(2 * 1024), quad(4 * 1024);
    std::array<UInt64, 5> storage {};
    auto& list = *reinterpret_cast<AudioBufferList*>(storage.data());
    list.mNumberBuffers = 2;
    list.mBuffers[0] = { 2, UInt32(stereo.size() * 2), stereo.data() };
    list.mBuffers[1] = { 4, UInt32(quad.size() * 2), quad.data() };
    UInt32 frames = 1024;
    EXPECT_EQ(QZMixerProcess(mixer.get(), &list, &frames, nullptr), noErr);
    ASSERT_EQ(frames, 1024u);
    // A separate count, so that the 1024 frames delivered by the first call stay available for its
    // own check.
    UInt32 after = 1024;
    EXPECT_EQ(QZMixerProcess(mixer.get(), &list, &after, nullptr), -39);
    EXPECT_EQ(after, 0u);

    lwtest::ScratchDir scratch;
    struct Case {
        // Only a reference, which is enough because the two vectors outlive the loop.
        const std::vector<SInt16>& samples;
        UInt32 channels;
        Float32 level;
    };
    for (const Case& c : { Case { stereo, 2, 0.25f }, Case { quad, 4, 0.5f } }) {
        const std::string path = (scratch / ("bus" + std::to_string(c.channels) + ".s16")).string();
        WriteFile(path, c.samples.data(), c.samples.size() * 2);
        // Remix with the channel count picks the last channel, the first to go wrong if the
        // interleaving were off. The 1024 samples that come back also confirm the frame count,
        // since the file holds that many times the channel count.
        const auto last = lwtest::samplesOf<Float32>(lwtest::commandOutput(
            "sox -t raw -r 48000 -e signed-integer -b 16 -c " + std::to_string(c.channels) + " '" + path
            + "' -t f32 -L - remix " + std::to_string(c.channels) + " 2>/dev/null"));
        ASSERT_EQ(last.size(), 1024u) << c.channels;
        EXPECT_NEAR(last[1023], c.level, 1e-4) << c.channels;
    }
}

} // namespace
