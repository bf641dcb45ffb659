// The frame minder fills outgoing DV frames with the hook's sound: settings, frames it must leave
// alone, channel layouts, the interposer over the DV handler, and frames that ffmpeg makes and
// reads back.

#include "DVFrameAccess.h"
#include "DVTestFrames.h"
#include "OutputLogCapture.h"
#include "TestScratch.h"
#include "ToolOutput.h"
#include "ZRKNDVFrameMinder.h"

#include <QuickTime/IsochronousDataHandler.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace
{

// Sample t of channel c, over the whole run; the first is the most negative value.
std::int16_t known(std::uint64_t t, std::int32_t c)
{
    // Sample 0 of channel 0 exercises the one value that must not reach a DV frame as it is.
    if (t == 0 && c == 0)
        return -32768;
    // The multiplier scatters neighbouring samples and 0x3A5B sets the channels apart, so a
    // swapped or shifted sample is noticed: known(1, 0) is 7100 and known(1, 1) is 7100 + 14939 =
    // 22039.
    return std::int16_t(std::uint16_t((t * 2654435761u >> 9) + std::uint64_t(c) * 0x3A5B));
}

// The run of sound goes on from pull to pull, so that a lost or repeated sample between frames
// shows; install() starts it again.
std::uint64_t g_nextSample = 0;
int g_pulls = 0;

OSStatus pullKnown(std::uint8_t*, std::uint32_t, DVFramePullParams* params, std::uint32_t samples)
{
    ++g_pulls;
    // The block's room in frames: 7836 bytes of stereo hold 7836 / 4 = 1959. The loop stops at
    // that bound, while g_nextSample moves by the full count asked for.
    const std::uint32_t frames = params->blockBytes / (2 * std::uint32_t(params->channels));
    for (std::uint32_t k = 0; k < samples && k < frames; ++k)
        for (std::int32_t c = 0; c < params->channels; ++c)
            params->block[k * std::uint32_t(params->channels) + std::uint32_t(c)]
                = known(g_nextSample + k, c);
    g_nextSample += samples;
    return noErr;
}

// Throws a plain int, which HandleFrame must turn into its return value.
OSStatus pullThrowing(std::uint8_t*, std::uint32_t, DVFramePullParams*, std::uint32_t)
{
    throw 1234;
}

class DVFrameMinder : public OutputLogCapture
{
protected:
    // A block that holds exactly the largest frame of `channels`, so a read past it is caught.
    void install(
        std::int32_t rate, std::int32_t bits, std::int32_t channels, DVFramePullProc pull = pullKnown)
    {
        ASSERT_EQ(ZRKNDVFrameMinder::SetAudioSettings(rate, bits, channels), noErr);
        ASSERT_EQ(ZRKNDVFrameMinder::SetFramePullHook(pull, 1959u * 2 * std::uint32_t(channels)), noErr);
        g_nextSample = 0;
        g_pulls = 0;
    }
    void TearDown() override
    {
        // The hook is process-wide, so it is taken out before the next test, which may not expect
        // this pull.
        ZRKNDVFrameMinder::SetFramePullHook(nullptr, 0);
        OutputLogCapture::TearDown();
    }
};

std::int16_t sampleAt(const std::vector<std::uint8_t>& frame, std::uint32_t offset)
{
    // DV stores samples high byte first: 0x80 0x01 is -32767.
    return std::int16_t(std::uint16_t(frame[offset] << 8 | frame[offset + 1]));
}

TEST_F(DVFrameMinder, UnknownRateKeepsTheSettings)
{
    install(32000, 12, 2);
    // The refusal must keep the bits of the earlier call as well as the rate; both are read back
    // from the header of a frame handled afterwards.
    EXPECT_EQ(ZRKNDVFrameMinder::SetAudioSettings(96000, 16, 8), paramErr);
    std::vector<std::uint8_t> frame = frameOf(kDVFormatDV, false);
    ASSERT_EQ(ZRKNDVFrameMinder::HandleFrame(frame.data(), std::uint32_t(frame.size())), noErr);
    std::int32_t rate = -1, bits = -1, channels = -1;
    std::uint32_t samples = 0;
    DVReadAudioInfo(
        DVFrameInfoInit(frame.data(), std::uint32_t(frame.size())), &rate, &bits, &channels, &samples);
    EXPECT_EQ(rate, kDVRate32k);
    EXPECT_EQ(bits, 12);
    // A 625-line frame lasts 1/25 s, so it holds 32000 / 25 = 1280 samples.
    EXPECT_EQ(samples, 1280u);
}

TEST_F(DVFrameMinder, FramesWhoseHeaderClaimsMoreThanTheyHoldPassUntouched)
{
    struct Case {
        const char* what;
        std::int32_t format;
        bool is525;
        std::uint32_t size;
    };
    // In the first three cases the header stands for more bytes than the frame has, such as 144000
    // for 625 lines in 120000. In the last it stands for 120000 in a frame of 240000. A mismatch
    // either way must stop the minder before it pulls or writes.
    const Case cases[] = {
        { "DVCPRO HD header on a DV frame", kDVFormatDVCPROHD, true, 120000 },
        { "625 lines on a 525-line frame", kDVFormatDV, false, 120000 },
        { "DVCPRO50 header on a 625-line DV frame", kDVFormatDVCPRO50, false, 144000 },
        { "525-line DV header on a DVCPRO50 frame", kDVFormatDV, true, 240000 },
    };
    for (const std::int32_t channels : { 2, 3, 6 }) {
        install(48000, 16, channels);
        for (const auto& c : cases) {
            std::vector<std::uint8_t> frame = frameOf(c.format, c.is525, c.size);
            const std::vector<std::uint8_t> before = frame;
            // The count runs for the whole process, so only its growth is compared.
            const std::uint32_t count = ZRKNDVFrameMinder::FrameCount();
            EXPECT_EQ(ZRKNDVFrameMinder::HandleFrame(frame.data(), c.size), noErr) << c.what;
            EXPECT_EQ(ZRKNDVFrameMinder::FrameCount(), count + 1) << "still counted: " << c.what;
            EXPECT_TRUE(frame == before) << c.what;
        }
        EXPECT_EQ(g_pulls, 0);
    }
}

TEST_F(DVFrameMinder, ChannelsAreReadAtTheConfiguredCountAndMissingOnesAreSilent)
{
    struct Case {
        std::int32_t format;
        std::int32_t channels;
        std::vector<std::int32_t> perPosition; // source channel at each channel position, -1 silent
    };
    // The hook's block is interleaved by the configured count, even when the frame has fewer or
    // more positions. DV with 3 channels takes 0 and 1 and drops 2; DV with 1 channel fills its
    // second position with zeros.
    const Case cases[] = {
        { kDVFormatDV, 3, { 0, 1 } },
        { kDVFormatDV, 1, { 0, -1 } },
        { kDVFormatDVCPRO50, 3, { 0, 1, 2, -1 } },
        { kDVFormatDVCPRO50, 6, { 0, 1, 2, 3 } },
        { kDVFormatDVCPROHD, 3, { 0, 1, 2, -1, -1, -1, -1, -1 } },
        { kDVFormatDVCPROHD, 6, { 0, 1, 2, 3, 4, 5, -1, -1 } },
        { kDVFormatDVCPROHD, 8, { 0, 1, 2, 3, 4, 5, 6, 7 } },
    };
    for (const auto& c : cases) {
        install(48000, 16, c.channels);
        std::vector<std::uint8_t> frame = frameOf(c.format, true);
        // 0x77 makes a position that was never written read as 0x7777, so silence has to be
        // written as zeros to pass.
        std::fill(frame.begin() + 452, frame.end(), 0x77);
        ASSERT_EQ(ZRKNDVFrameMinder::HandleFrame(frame.data(), std::uint32_t(frame.size())), noErr);
        // Sample 1 (sample 0 is the most negative value) of each channel position.
        const std::uint32_t second = 3 * 80 * 16 + 6 * 80 + 8 + 2 * 12000; // sequence 2, audio block 3
        for (std::size_t p = 0; p < c.perPosition.size(); ++p) {
            // Two positions share each 120000 bytes, the second of them 5 sequences of 12000
            // further on: position 3 starts at 120000 + 60000. Within that, audio blocks lie 16
            // blocks of 80 bytes apart, the first at block 6, with 8 bytes before the samples, so
            // second is 3840 + 480 + 8 + 24000 = 28328.
            const std::uint32_t at = std::uint32_t(p / 2) * 120000 + std::uint32_t(p % 2) * 60000 + second;
            const std::int16_t want = c.perPosition[p] < 0 ? 0 : known(1, c.perPosition[p]);
            EXPECT_EQ(sampleAt(frame, at), want) << c.channels << " channels, position " << p;
        }
    }
}

TEST_F(DVFrameMinder, ThrownStatusIsAnswered)
{
    install(48000, 16, 2, pullThrowing);
    std::vector<std::uint8_t> frame = frameOf(kDVFormatDV, true);
    EXPECT_EQ(ZRKNDVFrameMinder::HandleFrame(frame.data(), std::uint32_t(frame.size())), 1234);
}

std::string contents(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), {} };
}

ComponentResult write(ComponentInstance idh, std::vector<std::uint8_t>& bytes)
{
    IDHParameterBlock pb {};
    pb.buffer = bytes.data();
    pb.requestedCount = std::uint32_t(bytes.size());
    return IDHWrite(idh, &pb);
}

TEST_F(DVFrameMinder, FramesWrittenThroughTheDVHandlerReachTheMinder)
{
    lwtest::ScratchDir dir;
    const std::string sink = (dir / "out.dv").string();
    const char* paths[] = { sink.c_str() };
    IDHSetDVSinks(paths, 1);
    install(48000, 16, 2); // installs the interposer

    ComponentInstance idh = OpenDefaultComponent(kIDHComponentType, kIDHSubtypeDV);
    ASSERT_NE(idh, nullptr);
    ASSERT_EQ(IDHOpenDevice(idh, kIDHOpenWrite), noErr);
    std::vector<std::uint8_t> frame = frameOf(kDVFormatDV, false);
    std::vector<std::uint8_t> other(1000, 0x55);
    const std::uint32_t count = ZRKNDVFrameMinder::FrameCount();
    EXPECT_EQ(write(idh, frame), noErr);
    EXPECT_EQ(ZRKNDVFrameMinder::FrameCount(), count + 1);
    // 1000 bytes are no DV frame: they are passed on but not counted.
    EXPECT_EQ(write(idh, other), noErr);
    EXPECT_EQ(ZRKNDVFrameMinder::FrameCount(), count + 1);
    EXPECT_EQ(IDHCloseDevice(idh), noErr);
    CloseComponent(idh);

    const std::string written = contents(sink);
    ASSERT_EQ(written.size(), 145000u);
    // Byte 3 of the first sequence's fourth audio block follows its 3-byte block ID; 0x50 is the
    // header of DV's audio source pack.
    EXPECT_EQ(std::uint8_t(written[(6 + 16 * 3) * 80 + 3]), 0x50) << "the frame went out with its packs";
    EXPECT_EQ(written.substr(144000), std::string(other.begin(), other.end()));
    // The sinks are process-wide like the hook; a later test must not write to this scratch file.
    IDHSetDVSinks(nullptr, 0);
}

// Round trips: ffmpeg makes the frames, the minder writes known sound into them, ffmpeg reads it.
struct RoundTrip {
    const char* what;
    const char* make; // ffmpeg arguments after the inputs
    const char* size;
    const char* rate;
    // Cuts the file into frames. The channels field counts over all pairs, so DVCPRO50's 4 come
    // back from ffmpeg as two stereo streams.
    std::uint32_t frameBytes;
    std::int32_t sampleRate;
    std::int32_t bits;
    std::int32_t channels;
};

std::vector<std::int16_t> decoded(const std::string& path, int stream)
{
    return lwtest::samplesOf<std::int16_t>(lwtest::commandOutput(
        "ffmpeg -v error -f dv -i '" + path + "' -map 0:a:" + std::to_string(stream) + " -f s16le -"));
}

// 12-bit codes widened back the way the format lays down, outside our code.
std::vector<std::int16_t> expanded(const std::vector<std::int16_t>& codes)
{
    std::string list;
    for (const std::int16_t code : codes)
        list += std::to_string(code) + " ";
    // Each segment s undoes a right shift by s: 600 lies in 512 to 767, so s is 1 and it becomes
    // (600 - 256) << 1 = 688; -600 becomes -687. The script must contain no single quote, as the
    // shell gets it between single quotes.
    const std::string python = R"(
import sys
def expand(y):
    if -512 <= y <= 511:
        return y
    for s in range(1, 7):
        if 256 * (s + 1) <= y <= 256 * (s + 2) - 1:
            return (y - 256 * s) << s
        if -256 * (s + 2) <= y <= -256 * (s + 1) - 1:
            return ((y + 256 * s + 1) << s) - 1
print(" ".join(str(expand(int(y))) for y in sys.stdin.read().split()))
)";
    std::istringstream in(lwtest::commandOutput("echo '" + list + "' | python3 -c '" + python + "'"));
    std::vector<std::int16_t> out;
    for (int value = 0; in >> value;)
        out.push_back(std::int16_t(value));
    return out;
}

TEST_F(DVFrameMinder, FfmpegReadsBackTheSoundWeWrite)
{
    const RoundTrip cases[] = {
        { "NTSC 16-bit 48 kHz", "-target ntsc-dv", "720x480", "30000/1001", 120000, 48000, 16, 2 },
        { "PAL 12-bit 32 kHz", "-target pal-dv -ar 32000", "720x576", "25", 144000, 32000, 12, 2 },
        { "DVCPRO50 16-bit 48 kHz", "-c:v dvvideo -pix_fmt yuv422p -c:a pcm_s16le -ar 48000 -ac 2 -f dv",
            "720x480", "30000/1001", 240000, 48000, 16, 4 },
    };
    lwtest::ScratchDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = (dir / "x.dv").string();
        lwtest::commandOutput(std::string("ffmpeg -v error -f lavfi -i testsrc=size=") + c.size
            + ":rate=" + c.rate + " -f lavfi -i sine=r=" + std::to_string(c.sampleRate) + " -t 0.2 " + c.make
            + " -y '" + path + "'");
        std::string bytes = contents(path);
        ASSERT_GT(bytes.size(), 0u);
        ASSERT_EQ(bytes.size() % c.frameBytes, 0u);

        // What ffmpeg wrote matches what we read of its first frame.
        auto* first = reinterpret_cast<std::uint8_t*>(bytes.data());
        std::int32_t rate = -1, bits = -1, channels = -1;
        std::uint32_t samples = 0;
        DVReadAudioInfo(DVFrameInfoInit(first, c.frameBytes), &rate, &bits, &channels, &samples);
        const std::string probed = lwtest::commandOutput(
            "ffprobe -v error -select_streams a:0 -show_entries stream=sample_rate,channels -of csv=p=0 '"
            + path + "'");
        EXPECT_EQ(probed.substr(0, probed.find('\n')), std::to_string(c.sampleRate) + ",2");
        // ffmpeg writes 16 bits in every case, also where the minder then writes 12. ffprobe
        // counts the 2 channels of one stream, the header all of the frame's.
        EXPECT_EQ(bits, 16);
        EXPECT_EQ(channels, c.channels);

        install(c.sampleRate, c.bits, c.channels);
        // In file order, for the pulls continue one run of sound. NTSC at 48 kHz averages 1601.6
        // samples a frame, so frame lengths vary and g_nextSample holds the true total.
        for (std::size_t at = 0; at < bytes.size(); at += c.frameBytes)
            ASSERT_EQ(ZRKNDVFrameMinder::HandleFrame(first + at, c.frameBytes), noErr);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;

        for (int pair = 0; pair < c.channels / 2; ++pair) {
            const std::vector<std::int16_t> got = decoded(path, pair);
            ASSERT_EQ(got.size(), 2 * g_nextSample);
            std::vector<std::int16_t> want;
            for (std::uint64_t t = 0; t < g_nextSample; ++t)
                for (int c2 = 2 * pair; c2 < 2 * pair + 2; ++c2) {
                    const std::int16_t x = known(t, c2);
                    // DV keeps the most negative code for invalid samples, so -2048 goes out as
                    // -2047 and -32768 as -32767.
                    if (c.bits == 12)
                        want.push_back(std::max<std::int16_t>(DVAudio16To12Bit(x), -2047));
                    else
                        want.push_back(x == -32768 ? -32767 : x);
                }
            if (c.bits == 12)
                want = expanded(want);
            ASSERT_EQ(want.size(), got.size());
            std::size_t firstDifference = 0;
            while (firstDifference < got.size() && got[firstDifference] == want[firstDifference])
                ++firstDifference;
            // The message is evaluated only on failure, so the index past the end is not read when
            // all samples match.
            EXPECT_EQ(firstDifference, got.size())
                << "pair " << pair << ": " << got[firstDifference] << " for " << want[firstDifference];
        }
    }
}

} // namespace
