// Joining mono files into one AIFF file, checked against sox and the file layer's own reading.

#include "CAXException.h"
#include "QZPInterleave.h"

#include <TestScratch.h>
#include <ToolOutput.h>
#include <UnwrittenPipe.h>

#include <AudioToolbox/ExtendedAudioFile.h>
#include <CoreFoundation/CFScoped.h>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <signal.h>
#include <sys/resource.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{

namespace fs = std::filesystem;

// A tone of `frames` frames made by sox; `spec` gives its format ("-r 44100 -b 16 -c 1").
std::string tone(const lwtest::ScratchDir& dir, const std::string& name, const std::string& spec, long frames,
    int hz = 440)
{
    const std::string path = (dir / name).string();
    // The generator's own rate and channels go before -n, or sox converts from its defaults.
    std::string generator;
    // Copies each option with its value. In "-r 44100 -b 16 -c 1" the search for a space from at +
    // 3 ends "-r 44100" at index 8; "-c 1" has no space after it, so the count is huge and substr
    // stops at the end of the string.
    for (const char* option : { "-r ", "-c " })
        if (const auto at = spec.find(option); at != std::string::npos)
            generator += spec.substr(at, spec.find(' ', at + 3) - at) + " ";
    // The "s" after the count makes synth take it as samples, not seconds, so the file has exactly
    // `frames` frames.
    lwtest::commandOutput("sox " + generator + "-n " + spec + " '" + path + "' synth "
        + std::to_string(frames) + "s sine " + std::to_string(hz) + " vol 0.5");
    return path;
}

void interleave(const std::vector<std::string>& inputs, const std::string& output)
{
    // The pointers lead into the caller's strings, which outlive the call. An empty list passes a
    // count of 0.
    std::vector<const char*> paths;
    for (const auto& p : inputs)
        paths.push_back(p.c_str());
    Interleave(static_cast<std::int32_t>(paths.size()), paths.data(), output.c_str());
}

// For cases that must succeed: a failure's text and status in the test's output.
void interleaveOrFail(const std::vector<std::string>& inputs, const std::string& output)
{
    // The failure is recorded without ending the test, so the checks after the call still run and
    // show what the output looks like.
    try {
        interleave(inputs, output);
    } catch (const CAXException& e) {
        ADD_FAILURE() << e.operation() << " " << e.error();
    }
}

struct FileFacts {
    AudioStreamBasicDescription format {};
    SInt64 frames = 0;
};

FileFacts factsOf(const std::string& path)
{
    FileFacts facts;
    const CFScoped<CFURLRef> url(CFURLCreateFromFileSystemRepresentation(
        nullptr, reinterpret_cast<const UInt8*>(path.c_str()), CFIndex(path.size()), false));
    ExtAudioFileRef file = nullptr;
    EXPECT_EQ(ExtAudioFileOpenURL(url.get(), &file), noErr) << path;
    // A file that did not open gives zero facts, so the caller's comparisons fail too instead of
    // reading through a null reference.
    if (!file)
        return facts;
    // The size goes in as the room available and comes back as the bytes written, so it is set
    // anew before the second property.
    UInt32 size = sizeof facts.format;
    EXPECT_EQ(
        ExtAudioFileGetProperty(file, kExtAudioFileProperty_FileDataFormat, &size, &facts.format), noErr);
    size = sizeof facts.frames;
    EXPECT_EQ(
        ExtAudioFileGetProperty(file, kExtAudioFileProperty_FileLengthFrames, &size, &facts.frames), noErr);
    ExtAudioFileDispose(file);
    return facts;
}

std::string contentsOf(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

std::vector<std::string> namesIn(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    // Directory iteration has no fixed order; sorting makes the list comparable.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(Interleave, InputsWithNothingToJoinMakeNoFileAndKeepTheOldOne)
{
    lwtest::ScratchDir dir;
    const std::string stereo = tone(dir, "stereo.aif", "-r 44100 -b 16 -c 2", 1000);
    const std::string output = (dir / "out.aif").string();
    std::ofstream(output) << "old";
    // No input at all and stereo inputs only: neither leaves a mono file to join, and neither
    // counts as an error, since interleave would throw out of the test.
    for (const auto& inputs : { std::vector<std::string> {}, std::vector<std::string> { stereo, stereo } }) {
        interleave(inputs, output);
        EXPECT_EQ(contentsOf(output), "old");
    }
    // With a count of 0 a null list is allowed, and where no output existed none is made.
    Interleave(0, nullptr, (dir / "none.aif").c_str());
    EXPECT_FALSE(fs::exists(dir / "none.aif"));
}

TEST(Interleave, OutputFollowsTheAcceptedMonoInputs)
{
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, long>> inputs; // sox format, frames
        UInt32 channels;
        Float64 rate;
        UInt32 bits;
        SInt64 frames;
    };
    // In the first case the 48000 stereo file is passed over, the 700-frame mono file fixes the
    // rate at 44100, the 48000 mono file is skipped and the 300-frame one is accepted. That leaves
    // two channels, as long as the longer of them: 700 frames.
    const std::vector<Case> cases = {
        { "stereo first does not fix the rate; a mono file at another rate is skipped",
            { { "-r 48000 -b 16 -c 2", 500 }, { "-r 44100 -b 16 -c 1", 700 }, { "-r 48000 -b 16 -c 1", 900 },
                { "-r 44100 -b 16 -c 1", 300 } },
            2, 44100, 16, 700 },
        { "the longest input sets the length",
            { { "-r 44100 -b 16 -c 1", 100000 }, { "-r 44100 -b 16 -c 1", 40000 } }, 2, 44100, 16, 100000 },
        { "exactly two passes", { { "-r 44100 -b 16 -c 1", 65536 } }, 1, 44100, 16, 65536 },
        { "the deepest input sets the depth",
            { { "-r 44100 -b 16 -c 1", 100 }, { "-r 44100 -b 24 -c 1", 100 } }, 2, 44100, 24, 100 },
        { "float input gives 32-bit integers", { { "-r 96000 -e floating-point -b 32 -c 1", 100 } }, 1, 96000,
            32, 100 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        lwtest::ScratchDir dir;
        std::vector<std::string> inputs;
        // The name takes the list's size before the push, giving in0.aif, in1.aif and so on.
        for (const auto& [spec, frames] : c.inputs)
            inputs.push_back(tone(dir, "in" + std::to_string(inputs.size()) + ".aif", spec, frames));
        const std::string output = (dir / "out.aif").string();
        interleaveOrFail(inputs, output);
        const FileFacts facts = factsOf(output);
        EXPECT_EQ(facts.format.mFormatID, kAudioFormatLinearPCM);
        // Masking both flags checks two things at once: signed integer is set and float is clear.
        EXPECT_EQ(facts.format.mFormatFlags & (kAudioFormatFlagIsFloat | kAudioFormatFlagIsSignedInteger),
            UInt32(kAudioFormatFlagIsSignedInteger));
        EXPECT_EQ(facts.format.mChannelsPerFrame, c.channels);
        EXPECT_EQ(facts.format.mSampleRate, c.rate);
        EXPECT_EQ(facts.format.mBitsPerChannel, c.bits);
        // Samples are packed without padding: 24 bits in two channels make 6 bytes a frame.
        EXPECT_EQ(facts.format.mBytesPerFrame, c.bits / 8 * c.channels);
        EXPECT_EQ(facts.frames, c.frames);
    }
}

TEST(Interleave, ShorterInputContinuesAsSilence)
{
    lwtest::ScratchDir dir;
    const std::string output = (dir / "out.aif").string();
    interleaveOrFail({ tone(dir, "a.aif", "-r 44100 -b 16 -c 1", 100000, 440),
                         tone(dir, "b.aif", "-r 44100 -b 16 -c 1", 40000, 660) },
        output);
    const auto samples = lwtest::soxSamples<float>(output, "f32");
    // 100000 frames of two channels. An ASSERT, because the loop below indexes by this size.
    ASSERT_EQ(samples.size(), 200000u);
    float tail = 0, head = 0;
    // Index 2 * frame + 1 is the second channel, which holds the 40000-frame input. Its peak is
    // kept apart for the frames before and after that input's end.
    for (std::size_t frame = 0; frame < 100000; ++frame)
        (frame < 40000 ? head : tail)
            = std::max(frame < 40000 ? head : tail, std::fabs(samples[2 * frame + 1]));
    // The tone peaks near 0.5, so this shows that the channel carries sound at all; without it an
    // all-silent channel would pass the tail check.
    EXPECT_GT(head, 0.4f);
    EXPECT_EQ(tail, 0.0f);
}

TEST(Interleave, TwelveBitInputGivesSixteenBitOutput)
{
    lwtest::ScratchDir dir;
    // A 12-bit AIFF: sox writes no such file, so the bytes are laid out here.
    const fs::path input = dir / "twelve.aif";
    // The quoted 'PY' keeps the shell from touching the script, and the path arrives as an
    // argument. Each 12-bit value sits in the top bits of a 16-bit word: the first, -2048, is
    // shifted by 4 to -32768. The COMM size of 18 is 2 + 4 + 2 bytes of fields and 10 of rate;
    // SSND counts 8 bytes for its two leading fields besides the data.
    lwtest::commandOutput("python3 - '" + input.string()
        + "' <<'PY'\n"
          "import struct, sys\n"
          "frames = 1000\n"
          "data = b''.join(struct.pack('>h', ((i * 37) % 4096 - 2048) << 4) for i in range(frames))\n"
          "rate = b'\\x40\\x0e\\xac\\x44' + bytes(6)\n"
          "comm = b'COMM' + struct.pack('>IhIh', 18, 1, frames, 12) + rate\n"
          "ssnd = b'SSND' + struct.pack('>III', 8 + len(data), 0, 0) + data\n"
          "body = b'AIFF' + comm + ssnd\n"
          "open(sys.argv[1], 'wb').write(b'FORM' + struct.pack('>I', len(body)) + body)\n"
          "PY");
    const std::string output = (dir / "out.aif").string();
    interleaveOrFail({ input.string() }, output);
    const FileFacts facts = factsOf(output);
    EXPECT_EQ(facts.format.mBitsPerChannel, 16u);
    EXPECT_EQ(facts.format.mBytesPerFrame, 2u);
    EXPECT_EQ(facts.frames, 1000);
    // Reading both files as 16-bit samples shows that widening the depth did not move or rescale
    // the values.
    EXPECT_EQ(lwtest::soxSamples<std::int16_t>(output, "s16"),
        lwtest::soxSamples<std::int16_t>(input.string(), "s16"));
}

TEST(Interleave, OutputMatchesSoxMergeSampleForSample)
{
    lwtest::ScratchDir dir;
    // Three container formats and two depths at one rate, so the comparison also covers the 16-bit
    // input being raised to 24 bits.
    const std::vector<std::string> inputs = { tone(dir, "a.aif", "-r 48000 -b 24 -c 1", 50000, 440),
        tone(dir, "b.wav", "-r 48000 -b 16 -c 1", 50000, 550),
        tone(dir, "c.caf", "-r 48000 -b 24 -c 1", 50000, 770) };
    const std::string output = (dir / "out.aif").string();
    interleaveOrFail(inputs, output);
    const std::string reference = (dir / "sox.aif").string();
    // -D turns dither off; with it the samples could differ by noise. 24-bit samples fit a float
    // exactly, so the float comparison below is still an exact one.
    lwtest::commandOutput(
        "sox -D -M '" + inputs[0] + "' '" + inputs[1] + "' '" + inputs[2] + "' -b 24 '" + reference + "'");
    EXPECT_EQ(lwtest::soxSamples<float>(output, "f32"), lwtest::soxSamples<float>(reference, "f32"));
    for (const auto& [flag, answer] :
        { std::pair { "-t", "aiff\n" }, { "-c", "3\n" }, { "-r", "48000\n" }, { "-b", "24\n" } })
        EXPECT_EQ(lwtest::commandOutput(std::string("soxi ") + flag + " '" + output + "'"), answer);
    EXPECT_NE(
        lwtest::commandOutput("sndfile-info '" + output + "'").find("Channels    : 3"), std::string::npos);
}

TEST(Interleave, FailuresKeepTheOldOutputAndLeaveNoTemporaryFile)
{
    lwtest::ScratchDir dir;
    const std::string good = tone(dir, "good.aif", "-r 44100 -b 16 -c 1", 200000);
    const fs::path outDir = dir / "out";
    fs::create_directory(outDir);
    const std::string output = (outDir / "out.aif").string();
    // The old content is the marker: each failing case must leave it as it was.
    std::ofstream(output) << "old";
    lwtest::UnwrittenPipe pipe(dir / "pipe.aif");

    struct Case {
        const char* what;
        std::vector<std::string> inputs;
        std::string output;
        const char* operation;
        std::int32_t status;
        rlim_t fileSizeLimit;
    };
    // A status of 0 means that the error code is not checked. In the last case 200000 frames of 2
    // bytes need 400000 bytes of audio, so a limit of 100000 stops the write part of the way
    // through.
    const std::vector<Case> cases = {
        { "missing input", { good, (dir / "missing.aif").string() }, output, "locate audio file", fnfErr,
            RLIM_INFINITY },
        // Refused at once: the file layer never waits for a writer.
        { "input is a named pipe", { good, pipe.path().string() }, output, "ExtAudioFileOpen failed",
            kAudioFileUnsupportedFileTypeError, RLIM_INFINITY },
        { "missing output folder", { good }, (dir / "nowhere" / "out.aif").string(),
            "Couldn't locate output directory", fnfErr, RLIM_INFINITY },
        { "write fails half-way", { good }, output, "Couldn't write audio file", 0, 100000 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rlimit saved {};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
        // Passing the size limit raises SIGXFSZ, which by default ends the process. Ignored, it
        // lets the write fail with an error that the library can report.
        const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
        rlimit limited = saved;
        // Only the soft limit is lowered, so it can be raised again afterwards. The min keeps
        // RLIM_INFINITY from exceeding a finite hard limit, which setrlimit would refuse.
        limited.rlim_cur = std::min(c.fileSizeLimit, saved.rlim_max);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
        bool thrown = false;
        try {
            interleave(c.inputs, c.output);
        } catch (const CAXException& e) {
            thrown = true;
            EXPECT_STREQ(e.operation(), c.operation);
            if (c.status != 0) {
                EXPECT_EQ(e.error(), c.status);
            }
        }
        // Put back before the checks, so that neither the test's own output nor the files of the
        // next case meet the limit.
        setrlimit(RLIMIT_FSIZE, &saved);
        signal(SIGXFSZ, oldHandler);
        EXPECT_TRUE(thrown);
        EXPECT_EQ(contentsOf(output), "old");
        // A temporary file left beside the output would appear in this list. The folder is checked
        // in every case, also where the output was meant for another one.
        EXPECT_EQ(namesIn(outDir), std::vector<std::string> { "out.aif" });
    }
    EXPECT_FALSE(pipe.freedABlockedReader());
}

TEST(Interleave, OutputNameKeepsAColon)
{
    lwtest::ScratchDir dir;
    // A colon is ordinary in a POSIX file name but was the separator in classic Mac paths; here it
    // has to come through as part of the name.
    interleaveOrFail({ tone(dir, "a.aif", "-r 44100 -b 16 -c 1", 100) }, (dir / "take:1.aif").string());
    EXPECT_EQ(factsOf((dir / "take:1.aif").string()).frames, 100);
}

TEST(Interleave, LibraryExportsOnlyInterleaveAndNeedsNothingOfTheProgram)
{
    Dl_info info {};
    // dladdr names the shared object that holds Interleave, so the checks below run on the library
    // this test really loaded.
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&Interleave), &info), 0);
    const std::string library = info.dli_fname;
    // The whole output is compared, so one more exported symbol fails the test.
    EXPECT_EQ(
        lwtest::commandOutput("nm -D --defined-only '" + library + "' | awk '{print $3}'"), "Interleave\n");
    // grep ends with status 1 when nothing matches; "|| true" keeps a library without dependencies
    // from looking like a failed command.
    const std::string needed = lwtest::commandOutput("readelf -d '" + library + "' | grep NEEDED || true");
    for (const char* ours : { "rurize", "RariRuvu", "Platform_", "Document", "Loopwright" })
        EXPECT_EQ(needed.find(ours), std::string::npos) << needed;
}

} // namespace
