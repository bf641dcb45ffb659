// Exports rendered through the real engine on the null device, checked with sox, soxi and
// ffprobe: the mixed export's files and channel layouts, its metadata, the rendered audio against
// its source, cancelling and failing without harm to what stood at the paths, the row export's
// choice of rows, and playback whole again after every export.
#include "ExportTestSupport.h"

#include <AUEffectBase.h>
#include <CMovieInstance.h>
#include <CoreFoundation/CFScoped.h>
#include <CoreServices/FileRefs.h>
#include <LoopTimeMapper.h>
#include <TestGenerator.h>
#include <VideoSection.h>
#include <VideoSource.h>

#include <MixerAPI.h>

#include <AudioToolbox/AudioFile.h>
#include <AudioUnit/AudioUnit.h>
#include <Foundation/NotificationCenter.h>

#include <TestSkips.h>
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <vector>

using namespace exporttest;

namespace
{

// Asks the shell to look the name up on the PATH: command -v exits with 0 when it finds the tool,
// and its output is dropped. The name goes into the command line unquoted, so pass a plain program
// name.
bool haveTool(const char* tool)
{
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs soxi with one query option, such as -c for channels or -s for frames per channel. The path
// stands in single quotes and so must not contain one itself. Error output is merged in, so when
// soxi cannot read a file its message shows up as the actual value of the failed comparison.
std::string soxi(const std::string& option, const std::string& path)
{
    std::string out = lwtest::commandOutput("soxi " + option + " '" + path + "' 2>&1");
    // The tool ends its answer with a newline. Without the trim "48000\n" would not equal "48000"
    // in the string comparisons of the tests.
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

// The MD5 of a movie's video packets as they are stored.
std::string videoPackets(const std::string& file)
{
    // -c copy passes the packets on without decoding them, so equal strings mean that the encoded
    // pictures are the same bytes, not just that they look alike. The container around them may
    // differ.
    return lwtest::commandOutput("ffmpeg -nostdin -v error -i '" + file + "' -map 0:v -c copy -f md5 - 2>&1");
}

// A file's sound (the stream chosen by an ffmpeg stream specifier) as 16-bit stereo samples.
std::vector<std::int16_t> decoded(const std::string& file, const std::string& stream = "a")
{
    // -ac 2 turns every stream into stereo, so the result holds two values per frame whatever the
    // file's channel count: one second at 48 kHz gives 96000 values. Error text is thrown away
    // here because it would otherwise be read as samples; a stream that cannot be decoded shows as
    // an empty or short vector.
    return lwtest::samplesOf<std::int16_t>(lwtest::commandOutput(
        "ffmpeg -nostdin -v error -i '" + file + "' -map 0:" + stream + " -f s16le -ac 2 - 2>/dev/null"));
}

// One echo a quarter second behind at half the level: a sound rings on for exactly that long after
// it stops. The unit reports a tail of one second.
constexpr UInt32 kEchoFrames = 12000;
// Four times as long as the echo sounds (12000 frames are 0.25 s at 48 kHz). The gap lets a test
// tell the tail the engine renders from the part of it that is audible.
constexpr Float64 kEchoTailSeconds = 1.0;

// A delay line of fixed length used as a ring. One index serves for reading and writing: the slot
// about to be overwritten holds the input of exactly kEchoFrames frames ago.
class EchoKernel : public AUKernelBase
{
public:
    using AUKernelBase::AUKernelBase;
    // Empties the line, so that nothing played before the reset can echo after it.
    void Reset() override
    {
        std::fill(m_line.begin(), m_line.end(), 0.0f);
        m_at = 0;
    }
    // The line stores the input and not the output, so there is one echo and no feedback: a sample
    // of 1.0 at frame 0 comes out as 1.0 there, as 0.5 at frame 12000, and then never again. The
    // input is copied to a local before the output is written, so source and destination may be
    // the same buffer.
    void Process(
        const Float32* source, Float32* destination, UInt32 frames, UInt32 stride, bool& silence) override
    {
        for (UInt32 i = 0; i < frames; ++i) {
            // When the input is flagged silent, zeros are fed in rather than what the buffer
            // holds. The line keeps moving, and the echo of earlier sound still comes out.
            const Float32 in = silence ? 0.0f : source[i * stride];
            destination[i * stride] = in + 0.5f * m_line[m_at];
            m_line[m_at] = in;
            m_at = (m_at + 1) % kEchoFrames;
        }
        // Even for silent input the output may still carry the echo. Leaving the flag set would
        // let the host treat the ringing tail as silence.
        silence = false;
    }

private:
    std::vector<Float32> m_line = std::vector<Float32>(kEchoFrames, 0.0f);
    // Stays within 0 to kEchoFrames - 1 through the modulo in Process, and so is valid as an index
    // at any time.
    UInt32 m_at = 0;
};

// Wraps the kernel as an effect that reports a tail. The two tail methods are what the engine's
// mix tail time is expected to reflect; the tail test asserts that it reads exactly this value
// before it renders.
class EchoUnit : public AUEffectBase
{
public:
    using AUEffectBase::AUEffectBase;
    // Gives a new kernel on each call, with a delay line of its own, so that no two kernels mix
    // their histories.
    std::unique_ptr<AUKernelBase> CreateKernel() override { return std::make_unique<EchoKernel>(*this); }
    bool HasTailTime() override { return true; }
    Float64 TailTimeSeconds() override { return kEchoTailSeconds; }
};

// The lambda that initialises the static runs once, so the unit is registered on the first call
// and later calls only hand back the same description. The tail test calls this once per case.
ComponentDescription echoUnit()
{
    static const ComponentDescription description = [] {
        const ComponentDescription d { kAudioUnitType_Effect, 'echo', lwtest::kTestManufacturer, 0, 0 };
        RegisterComponentWithNames(&d, AUEntry<EchoUnit>, "Echo", "One echo a quarter second behind");
        return d;
    }();
    return description;
}

// Files may grow to at most bytes while it lives, as on a disk about to fill; a write past it
// fails (EFBIG) instead of raising a signal.
class FileSizeLimit
{
public:
    // Applies to the whole process and to children started while it lives, so keep its scope tight
    // around the export under test. With 64 * 1024 bytes the limit is hit part way: one second of
    // 16-bit sound at 48 kHz takes 96000 bytes in mono and 192000 in stereo.
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_saved);
        // Has to come before the limit is lowered: the default action of SIGXFSZ ends the process,
        // and with it the whole test run. Once ignored, the write itself returns the error, as it
        // does on a full disk.
        m_savedHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_saved;
        // Just the soft limit is lowered. The hard limit stays, so the destructor can raise the
        // soft one again without special rights.
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Undoes the constructor in reverse: the limit is lifted first and the old handler comes back
    // second, so no write can meet the low limit while the signal has its old action.
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_savedHandler);
    }
    // A copy would restore the saved limit a second time, perhaps in the middle of another
    // object's life.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit m_saved {};
    void (*m_savedHandler)(int) = nullptr;
};

// Adds to the common export fixture the need for sox and two helpers for reference material. Tests
// that also use ffmpeg, ffprobe or python3 check for those themselves.
class ExportRenderTest : public ExportTest
{
protected:
    // GTEST_SKIP returns from this function alone. The body of the test is then not run, but a
    // derived SetUp carries on after its call to this one and must look at IsSkipped itself.
    void SetUp() override
    {
        ExportTest::SetUp();
        if (!haveTool("sox") || !haveTool("soxi"))
            GTEST_SKIP() << "sox is not installed";
    }

    // The model's first two beats (one second) as the mixed export writes them.
    std::vector<std::int16_t> mixOfTwoBeats()
    {
        // Needs a model made beforehand. At 120 beats per minute two beats are one second, so the
        // result should hold 48000 frames, or 96000 values. The check is an EXPECT because a fatal
        // assertion cannot be used in a function that returns a value.
        const std::string file = path("Mix.aif");
        EXPECT_EQ(exports->doMixedExportTo(
                      q(file), model.get(), 0.0, 2.0, 16, false, kAudioFileAIFFType, loopData()),
            0);
        std::vector<std::int16_t> mix = decoded(file);
        // Movie tests list the scratch folder and accept only the files they know, so the helper
        // must not leave its own file there.
        std::filesystem::remove(file);
        return mix;
    }
    // Shared by the mixed and row exports of these tests, so that their cases differ just in the
    // arguments they set out to vary.
    ExportManager::ExportData loopData() const { return { false, 50, 4, 4, 16 }; }
    // Film.mov: two seconds of pictures with the sound that soundArguments (ffmpeg's) add.
    std::string filmWith(const std::string& soundArguments)
    {
        // The arguments stand between the picture input and the output options, so they may hold
        // further inputs, -map choices and the sound codec. The generators run without end; -t 2
        // on the output is what stops them. -y replaces the film of an earlier case.
        const std::string film = path("Film.mov");
        lwtest::commandOutput("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=64x48:rate=10 "
            + soundArguments + " -t 2 -c:v mpeg4 '" + film + "' 2>&1");
        return film;
    }
};

// Runs one tone through buses of one, two and six channels. Without dual mono the file stands at
// the given path; with it, a folder named after the file takes one mono file per channel, each
// with the channel's name before the extension: Mix.aif becomes Mix/Mix.L.aif and so on.
TEST_F(ExportRenderTest, MixedExportWritesOneFileOrOneMonoFilePerChannel)
{
    struct Case {
        const char* what;
        int busChannels;
        bool dualMono;
        // Bits per sample handed to the export. The first case passes 0 and still expects 16-bit
        // files, so it covers the default.
        int bits;
        std::vector<std::string> files; // relative to the scratch folder
        int fileChannels;
        int fileBits;
    } const cases[] = {
        { "stereo, dual mono", 2, true, 0, { "Mix/Mix.L.aif", "Mix/Mix.R.aif" }, 1, 16 },
        { "stereo", 2, false, 24, { "Mix.aif" }, 2, 24 },
        { "one channel", 1, false, 16, { "Mix.aif" }, 1, 16 },
        { "six channels", 6, false, 16, { "Mix.aif" }, 6, 16 },
        { "six channels, dual mono", 6, true, 16,
            { "Mix/Mix.L.aif", "Mix/Mix.R.aif", "Mix/Mix.C.aif", "Mix/Mix.LFE.aif", "Mix/Mix.Ls.aif",
                "Mix/Mix.Rs.aif" },
            1, 16 },
    };
    const std::string tone = soxFile("tone.wav", 2, 1.0, "sine 440 vol 0.5");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears what an earlier case wrote; otherwise a leftover Mix.aif could pass for the
        // output of this one.
        std::filesystem::remove_all(path("Mix"));
        std::filesystem::remove(path("Mix.aif"));
        // A bus of one channel still gets a device of two: max(1, 2) is 2, while six channels ask
        // for six. The device is set before the model is made.
        ASSERT_EQ(AudioNullDeviceSetOutputChannelCount(UInt32(std::max(c.busChannels, 2))), noErr);
        makeModel(c.busChannels, { { QStringLiteral("Tone"), tone } });
        const std::int32_t result = exports->doMixedExportTo(
            q(path("Mix.aif")), model.get(), 0.0, 2.0, c.bits, c.dualMono, kAudioFileAIFFType, loopData());
        EXPECT_EQ(result, 0);
        // Fatal on a mismatch, because the loop below indexes exportedFiles() by the positions of
        // the expected list. The order counts too: L, R, C, LFE, Ls, Rs.
        ASSERT_EQ(std::size_t(exports->exportedFiles().size()), c.files.size());
        for (std::size_t i = 0; i < c.files.size(); ++i) {
            const std::string file = path(c.files[i]);
            EXPECT_EQ(exports->exportedFiles()[int(i)].toStdString(), file);
            ASSERT_TRUE(std::filesystem::exists(file)) << file;
            EXPECT_EQ(soxi("-c", file), std::to_string(c.fileChannels)) << file;
            EXPECT_EQ(soxi("-b", file), std::to_string(c.fileBits)) << file;
            EXPECT_EQ(soxi("-r", file), "48000") << file;
            // Two beats at 120 per minute make 48000 frames. The check is a lower bound, so a file
            // that holds more than the range passes as well.
            EXPECT_GE(std::stoll(soxi("-s", file)), 48000) << "one second at 120 beats per minute";
        }
        // The only case that puts more than two channels into one file. There a reader needs the
        // layout to know which channel is which; the mono files say it in their names.
        if (c.busChannels == 6 && !c.dualMono) {
            const std::string file = path("Mix.aif");
            const CFScoped<CFURLRef> url(CFURLCreateFromFileSystemRepresentation(
                nullptr, reinterpret_cast<const UInt8*>(file.c_str()), CFIndex(file.size()), false));
            AudioFileID audioFile = nullptr;
            ASSERT_EQ(AudioFileOpenURL(url.get(), kAudioFileReadPermission, 0, &audioFile), noErr);
            // An AudioChannelLayout has a variable length: a 12-byte header and 20 bytes per
            // description, so 132 bytes for six channels. The 1024 bytes here leave room, and a
            // vector of 32-bit words has the alignment the cast below needs.
            std::vector<std::uint32_t> layout(256);
            UInt32 size = UInt32(layout.size() * sizeof(std::uint32_t));
            const OSStatus status
                = AudioFileGetProperty(audioFile, kAudioFilePropertyChannelLayout, &size, layout.data());
            // Closed before the status is asserted, so that a failed assertion does not leave the
            // file open.
            AudioFileClose(audioFile);
            ASSERT_EQ(status, noErr);
            // The tag itself, or its channels described one by one: L R C LFE Ls Rs.
            const auto* read = reinterpret_cast<const AudioChannelLayout*>(layout.data());
            // The file format may give back the 5.1 tag or spell the channels out. Both are right,
            // but the second form has to be checked label by label for the same order.
            if (read->mChannelLayoutTag != AudioChannelLayoutTag(kAudioChannelLayoutTag_MPEG_5_1_A)) {
                EXPECT_EQ(read->mChannelLayoutTag,
                    AudioChannelLayoutTag(kAudioChannelLayoutTag_UseChannelDescriptions));
                ASSERT_EQ(read->mNumberChannelDescriptions, 6u);
                const AudioChannelLabel order[] = { kAudioChannelLabel_Left, kAudioChannelLabel_Right,
                    kAudioChannelLabel_Center, kAudioChannelLabel_LFEScreen, kAudioChannelLabel_LeftSurround,
                    kAudioChannelLabel_RightSurround };
                for (UInt32 k = 0; k < 6; ++k)
                    EXPECT_EQ(read->mChannelDescriptions[k].mChannelLabel, order[k]) << "channel " << k;
            }
        }
        // Playback is checked while the case's model is still current. Afterwards the model is
        // taken off the configuration, before the next case makes its own.
        expectPlaybackRestored();
        configuration->setCurrentModel(nullptr);
    }
}

// Compares the export with its source as signals instead of bytes, because the mixer scales the
// sound. First the one gain that fits best is worked out and the remaining error measured, then
// shifted copies are correlated to show that the sound is not early or late by even one frame.
TEST_F(ExportRenderTest, TheExportMatchesItsSourceUpToOneGainAndIsSampleAligned)
{
    // Noise has one sharp correlation peak.
    const std::string source = soxFile("noise.wav", 2, 2.0, "whitenoise vol 0.3");
    makeModel(2, { { QStringLiteral("Noise"), source } });
    ASSERT_EQ(exports->doMixedExportTo(
                  q(path("Out.wav")), model.get(), 0.0, 4.0, 24, false, kAudioFileWAVEType, loopData()),
        0);
    const std::vector<float> in = lwtest::soxSamples<float>(source, "f32");
    const std::vector<float> out = lwtest::soxSamples<float>(path("Out.wav"), "f32");
    ASSERT_GE(out.size(), in.size() - 2);
    // The gain of the pan law, measured once over the whole file.
    double cross = 0.0, power = 0.0;
    for (std::size_t i = 0; i < in.size(); ++i) {
        cross += double(in[i]) * out[i];
        power += double(in[i]) * in[i];
    }
    // The least-squares gain: if every output sample were 0.7 times its input, cross would be 0.7
    // * power and the quotient 0.7.
    const double gain = cross / power;
    // Rules out a silent export, for which the gain would be near zero and the relative error
    // below would mean nothing.
    ASSERT_GT(gain, 0.1);
    double residual = 0.0;
    for (std::size_t i = 0; i < in.size(); ++i)
        residual += std::pow(out[i] - gain * in[i], 2.0);
    // The error's energy as a share of the scaled signal's energy. Below one thousandth means at
    // least 30 dB under the signal, which leaves room for rounding but not for a dropout or a
    // change of gain along the way.
    EXPECT_LT(residual / (gain * gain * power), 1e-3) << "the same signal, scaled";
    // The peak of the cross-correlation is at lag 0.
    const auto correlationAt = [&](long lag) {
        // The lag counts frames, so it is doubled to step through interleaved stereo, and i
        // advances by 2 to use the left channel alone. Lag 64 pairs in[0] with out[128]; lag -64
        // would pair it with out[-128], which the bounds check leaves out. Stopping 4800 frames
        // before the end keeps the sums comparable for all the lags used.
        double sum = 0.0;
        for (std::size_t i = 0; i + 2 * 4800 < in.size(); i += 2) {
            const long j = long(i) + 2 * lag;
            if (j >= 0 && std::size_t(j) < out.size())
                sum += double(in[i]) * out[std::size_t(j)];
        }
        return sum;
    };
    const double atZero = correlationAt(0);
    // Neighbouring samples of white noise have nothing to do with each other, so a shift of a
    // single frame already brings the sum far below half of its peak. With a sine the sums at lags
    // 1 and 2 would hardly differ from the one at 0.
    for (long lag : { -64L, -2L, -1L, 1L, 2L, 64L })
        EXPECT_LT(correlationAt(lag), 0.5 * atZero) << "lag " << lag;
}

// The chunk is expected when there is metadata or a start time other than zero, and absent when
// there is neither. With metadata but no author the originator is filled in; without any metadata
// it stays empty.
TEST_F(ExportRenderTest, WaveFilesCarryBroadcastMetadataBeforeTheAudio)
{
    if (!haveTool("ffprobe"))
        GTEST_SKIP() << "ffprobe is not installed";
    const std::string tone = soxFile("tone.wav", 2, 1.0, "sine 440 vol 0.5");
    struct Case {
        const char* what;
        LoopModelDocument::Kind kind;
        QVariantMap metadata;
        const char* startTimecode;
        bool hasBext;
        const char* description;
        const char* originator;
        // The start counted in samples. For the second case 90000 frames at 25 per second are 3600
        // s, and 3600 * 48000 gives 172800000.
        const char* timeReference;
    } const cases[] = {
        { "a multitrack document with an annotation and no author", LoopModelDocument::Kind::Multitrack,
            { { QStringLiteral("annotation"), QStringLiteral("Bridge take") },
                { QStringLiteral("BWFReference"), QStringLiteral("REF-7") } },
            "25.000 0 NDF", true, "Bridge take", "Sonavex Pro", "0" },
        { "a start at 3600 s without metadata", LoopModelDocument::Kind::Other, {}, "25.000 90000 NDF", true,
            "", "", "172800000" },
        { "a start at 0 s without metadata", LoopModelDocument::Kind::Multitrack, {}, "25.000 0 NDF", false,
            "", "", "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        document->documentKind = c.kind;
        document->metadata = c.metadata;
        makeModel(2, { { QStringLiteral("Tone"), tone } });
        // The clock of the start timecode is kept at the model's own rate.
        model->timeMapper()->setUserSpecifiedFrameRate(25.0);
        model->setStartTimecodeFromArchivedString(QString::fromLatin1(c.startTimecode));
        const std::string file = path("Bwf.wav");
        ASSERT_EQ(exports->doMixedExportTo(
                      q(file), model.get(), 0.0, 2.0, 16, false, kAudioFileWAVEType, loopData()),
            0);
        const std::string bytes = readAll(file);
        // Looks for the chunk names in the raw bytes. Their positions then show the order in the
        // file: a reader that goes from front to back meets the metadata before the samples.
        const std::size_t bext = bytes.find("bext");
        const std::size_t data = bytes.find("data");
        // Without the chunk there are no tags to compare, so the case ends here. It still has to
        // take its model off, as the end of the loop does for the others.
        if (!c.hasBext) {
            EXPECT_EQ(bext, std::string::npos);
            configuration->setCurrentModel(nullptr);
            continue;
        }
        ASSERT_NE(bext, std::string::npos);
        EXPECT_LT(bext, data) << "before the audio";
        const std::string format = lwtest::commandOutput("ffprobe -v error -show_format '" + file + "' 2>&1");
        // Reads one line of the form TAG:name=value. The 5 added to the name's length covers
        // "TAG:" and "=": for "comment" the value starts 12 characters after the match. A tag that
        // is missing gives an empty string, the same as an empty field, which is what the second
        // case expects for comment and encoded_by.
        const auto tag = [&](const std::string& name) {
            const std::size_t at = format.find("TAG:" + name + "=");
            if (at == std::string::npos)
                return std::string();
            const std::size_t start = at + name.size() + 5;
            return format.substr(start, format.find('\n', start) - start);
        };
        // ffprobe's names: the description is the comment, the originator the encoder.
        EXPECT_EQ(tag("comment"), c.description);
        EXPECT_EQ(tag("encoded_by"), c.originator);
        EXPECT_EQ(tag("time_reference"), c.timeReference);
        // Date and time depend on when the test runs, so only the length of their fixed forms is
        // checked.
        EXPECT_EQ(tag("date").size(), 10u) << "yyyy-mm-dd";
        EXPECT_EQ(tag("creation_time").size(), 8u) << "hh:mm:ss";
        configuration->setCurrentModel(nullptr);
    }
}

// Exports in dual mono to get two files from one run, which shows what belongs to the export as a
// whole and what to each file: the loop record appears in the first file alone, the signature and
// the project's path in both. The checks search the raw bytes.
TEST_F(ExportRenderTest, AiffFilesCarryTheLoopRecordSignatureAndProjectPath)
{
    const std::string tone = soxFile("tone.wav", 2, 1.0, "sine 440 vol 0.5");
    document->file = q(path("Song.qzap"));
    makeModel(2, { { QStringLiteral("Tone"), tone } });
    ASSERT_EQ(exports->doMixedExportTo(
                  q(path("Mix.aif")), model.get(), 0.0, 2.0, 16, true, kAudioFileAIFFType, loopData()),
        0);
    const std::string left = readAll(path("Mix/Mix.L.aif"));
    const std::string right = readAll(path("Mix/Mix.R.aif"));
    EXPECT_NE(left.find("basc"), std::string::npos) << "the first file";
    EXPECT_EQ(right.find("basc"), std::string::npos) << "only the first file";
    for (const std::string* file : { &left, &right }) {
        EXPECT_NE(file->find("APPL"), std::string::npos) << "the application signature";
        EXPECT_NE(file->find(path("Song.qzap")), std::string::npos) << "the project's path";
    }
}

// A cancelled export returns 0 just as a finished one does, so the result alone cannot tell them
// apart. The test relies on the missing final report and on the folder: the old left file
// unchanged, no right file, and no temporary files.
TEST_F(ExportRenderTest, CancellingLeavesWhatStoodAtThePathsAndReturnsZero)
{
    const std::string tone = soxFile("tone.wav", 2, 4.0, "sine 440 vol 0.5");
    struct Case {
        const char* what;
        // Installs the way of cancelling for a case. It runs after the model is made and the
        // reports are cleared, just before the export starts.
        std::function<void(ExportRenderTest&)> arm;
    } const cases[] = {
        // The key is struck once the render runs (the reports are on the main thread).
        { "Escape",
            [](ExportRenderTest& t) {
                // The count lets the key be struck for a single report, not again at each later
                // one. The key press is posted as an event, so the export has to process events
                // while it renders in order to notice it.
                t.document->onReport = [&t](const QVariantMap&) {
                    if (t.document->reports.size() == 1)
                        postKey(Qt::Key_Escape);
                };
            } },
        { "Ctrl+.",
            [](ExportRenderTest& t) {
                t.document->onReport = [&t](const QVariantMap&) {
                    if (t.document->reports.size() == 1)
                        postKey(Qt::Key_Period, Qt::ControlModifier);
                };
            } },
        { "the document answers a report with cancelExport",
            [](ExportRenderTest& t) {
                // Cancels from within the report's own callback, without the event queue. There is
                // no count here, so repeated calls have to be harmless.
                t.document->onReport = [&t](const QVariantMap&) { t.exports->cancelExport(); };
            } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(path("Mix"));
        std::filesystem::create_directories(path("Mix"));
        // Just the left of the two targets exists beforehand. One run therefore covers both
        // duties: keep a file that was there and do not create one that was not.
        const std::string old = path("Mix/Mix.L.aif");
        {
            std::ofstream(old) << "the file that stood here";
        }
        const std::string before = readAll(old);
        document->reports.clear();
        document->onReport = nullptr;
        makeModel(2, { { QStringLiteral("Tone"), tone } });
        c.arm(*this);
        const std::int32_t result = exports->doMixedExportTo(
            q(path("Mix.aif")), model.get(), 0.0, 8.0, 16, true, kAudioFileAIFFType, loopData());
        EXPECT_EQ(result, 0);
        ASSERT_FALSE(document->reports.empty()) << "a progress report came";
        // Despite its name the value is a fraction that ends at 1.0, as the test of the
        // in-progress notices shows for a finished export.
        EXPECT_LT(document->reports.back().value(QStringLiteral("percent")).toDouble(), 1.0)
            << "no final report";
        EXPECT_EQ(readAll(old), before) << "byte for byte";
        EXPECT_FALSE(std::filesystem::exists(path("Mix/Mix.R.aif")));
        // The list names both targets of the dual-mono export although neither was written, so it
        // must not be read as proof that the files exist.
        EXPECT_EQ(exports->exportedFiles().size(), 2);
        // Whatever the export wrote while rendering has to be gone again; the old file is the one
        // entry allowed.
        for (const auto& entry : std::filesystem::directory_iterator(path("Mix")))
            EXPECT_EQ(entry.path().string(), old) << "nothing beside it";
        expectPlaybackRestored();
        configuration->setCurrentModel(nullptr);
    }
}

// Goes through the ways to fail one after the other: no engine, a target that cannot be created, a
// missing folder, a disk that fills, and a model with nothing to export. Each has its result code,
// and after each the files must be as they were.
TEST_F(ExportRenderTest, FailedExportsLeaveEveryPathAsItWasAndPlaybackWhole)
{
    const std::string tone = soxFile("tone.wav", 2, 1.0, "sine 440 vol 0.5");
    const std::string old = path("Mix.aif");
    {
        std::ofstream(old) << "the file that stood here";
    }
    const std::string before = readAll(old);

    // No engine.
    makeModel(2, { { QStringLiteral("Tone"), tone } });
    // Without an engine there is no playback to compare, so this step checks the two states an
    // export could leave behind instead: the in-progress flag and the thread's non-real-time mode.
    configuration->matchMaker()->setEngine(loop::IEngineRef());
    EXPECT_EQ(
        exports->doMixedExportTo(q(old), model.get(), 0.0, 2.0, 16, false, kAudioFileAIFFType, loopData()),
        ExportManager::kExportFailed);
    EXPECT_EQ(readAll(old), before);
    EXPECT_FALSE(exports->exportIsInProgress());
    EXPECT_FALSE(middleMan->thread()->operatingNonRealTime());
    configuration->setCurrentModel(nullptr);

    // A file that cannot be created: the second of a dual-mono pair lands in a file, not a folder.
    makeModel(2, { { QStringLiteral("Tone"), tone } });
    std::filesystem::create_directories(path("Pair"));
    {
        std::ofstream(path("Pair/Pair.L.aif")) << "left";
    }
    // A folder with something in it stands where the right channel's file should go, so no file
    // can take that name. The left channel's target is fine by itself, yet it must keep its old
    // content, because the pair succeeds or fails together.
    std::filesystem::create_directories(path("Pair/Pair.R.aif/inside"));
    EXPECT_EQ(exports->doMixedExportTo(
                  q(path("Pair.aif")), model.get(), 0.0, 2.0, 16, true, kAudioFileAIFFType, loopData()),
        ExportManager::kExportFileFailed);
    EXPECT_EQ(readAll(path("Pair/Pair.L.aif")), "left");
    expectPlaybackRestored();

    // A row export into a folder that is not there makes nothing and renders nothing.
    EXPECT_EQ(exports->doTrackExportTo(
                  q(path("missing")), model.get(), 0.0, 2.0, 16, false, kAudioFileAIFFType, loopData()),
        ExportManager::kExportFileFailed);
    EXPECT_FALSE(std::filesystem::exists(path("missing")));
    expectPlaybackRestored();

    // A disk that fills during the render: every write past a small file size fails.
    std::filesystem::create_directories(path("rows"));
    {
        std::ofstream(path("rows/Tone.aif")) << "the row's old file";
    }
    document->reports.clear();
    {
        // One second of 16-bit stereo needs 192000 bytes, so a row's file fails at about a third
        // of its length. The inner scope ends the limit right after the export.
        const FileSizeLimit full(64 * 1024);
        EXPECT_EQ(exports->doTrackExportTo(
                      q(path("rows")), model.get(), 0.0, 2.0, 16, false, kAudioFileAIFFType, loopData()),
            ExportManager::kExportFileFailed);
    }
    EXPECT_EQ(readAll(path("rows/Tone.aif")), "the row's old file");
    for (const auto& entry : std::filesystem::directory_iterator(path("rows")))
        EXPECT_EQ(entry.path().filename(), "Tone.aif") << "nothing beside it";
    // A final report of 1.0 would mean that the render ran on to its end after the write had
    // failed.
    for (const QVariantMap& report : document->reports)
        EXPECT_LT(report.value(QStringLiteral("percent")).toDouble(), 1.0)
            << "the render ends at the failure";
    expectPlaybackRestored();
    configuration->setCurrentModel(nullptr);

    // A model without mixer objects.
    makeModel(2, {});
    // A model without tracks still has its output bus, which counts as a mixer object. Only with
    // the bus removed is there no row left to export, and the assertion below makes sure of that.
    model->removeOutputBus(model->outputBusAtIndex(0));
    ASSERT_EQ(model->numberOfMixerObjects(), 0u);
    EXPECT_EQ(exports->doTrackExportTo(
                  q(path("rows")), model.get(), 0.0, 2.0, 16, false, kAudioFileAIFFType, loopData()),
        ExportManager::kExportFailed);
    expectPlaybackRestored();
}

// The rows are rendered first and renamed into place afterwards. The third rename is made to fail
// after two have gone through, so the first two have to be undone: an old file comes back, and a
// new one is removed.
TEST_F(ExportRenderTest, ARowExportReplacesEveryFileOrNone)
{
    const std::string tone = soxFile("tone.wav", 2, 1.0, "sine 440 vol 0.5");
    struct Case {
        const char* what;
        // Whether a file stood at the first row's path. It decides what undoing means for that
        // row: restoring the old content or leaving the name free.
        bool firstExisted;
        bool thirdBecomesAFolder; // during the render, so that only its rename fails
    } const cases[] = {
        { "the third rename fails", true, true },
        { "the third rename fails, the first file is new", false, true },
        { "every rename succeeds", true, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        makeModel(2,
            { { QStringLiteral("One"), tone }, { QStringLiteral("Two"), tone },
                { QStringLiteral("Three"), tone } });
        // Every mixer object is a row of the export, the main output bus after the tracks: its file
        // comes after the one that fails.
        const std::vector<std::string> files = { "rows/One.aif", "rows/Two.aif", "rows/Three.aif",
            "rows/" + model->outputBusAtIndex(0)->name().toStdString() + ".aif" };
        std::filesystem::remove_all(path("rows"));
        std::filesystem::create_directories(path("rows"));
        std::set<std::string> expectedNames;
        for (std::size_t i = 0; i < files.size(); ++i) {
            if (i > 0 || c.firstExisted)
                std::ofstream(path(files[i])) << "the old " << files[i];
            // The first name is missing from the expected set in one case only: it did not exist
            // and the export fails, so it must be gone again. Three names are expected there and
            // four in the other two cases.
            if (i > 0 || c.firstExisted || !c.thirdBecomesAFolder)
                expectedNames.insert(std::filesystem::path(files[i]).filename().string());
        }
        document->reports.clear();
        // Swaps the third target for a folder once the render is under way. Done earlier, the
        // export could refuse at the start, as it does for the pair in the test above, and no
        // rename would be tried. The sub-folder inside keeps the new folder from being empty.
        document->onReport = [&](const QVariantMap&) {
            if (c.thirdBecomesAFolder && document->reports.size() == 1) {
                std::filesystem::remove(path(files[2]));
                std::filesystem::create_directories(path(files[2]) + "/inside");
            }
        };
        const std::int32_t result = exports->doTrackExportTo(
            q(path("rows")), model.get(), 0.0, 2.0, 16, false, kAudioFileAIFFType, loopData());
        // The callback refers to variables of this pass of the loop and must not outlive it.
        document->onReport = nullptr;
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(path("rows")))
            names.insert(entry.path().filename().string());
        EXPECT_EQ(names, expectedNames) << "nothing beside them";
        if (c.thirdBecomesAFolder) {
            EXPECT_EQ(result, ExportManager::kExportFileFailed);
            if (c.firstExisted)
                EXPECT_EQ(readAll(path(files[0])), "the old " + files[0]) << "put back, byte for byte";
            else
                EXPECT_FALSE(std::filesystem::exists(path(files[0]))) << "a new file goes again";
            EXPECT_EQ(readAll(path(files[1])), "the old " + files[1]);
            EXPECT_TRUE(std::filesystem::is_directory(path(files[2])));
            // This row's turn comes after the one that fails, so its old file should never have
            // been touched.
            EXPECT_EQ(readAll(path(files[3])), "the old " + files[3]) << "never replaced";
        } else {
            EXPECT_EQ(result, 0);
            for (const std::string& file : files)
                EXPECT_EQ(soxi("-c", path(file)), "2") << file;
        }
        expectPlaybackRestored();
        configuration->setCurrentModel(nullptr);
    }
}

// In multiple or dual mono the export makes sub-folders for its files. When it does not finish,
// the folders it made must go, but one that was there before must stay even though it is empty. A
// track named Kept makes the export want to use exactly that folder.
TEST_F(ExportRenderTest, AFailedOrCancelledExportTakesBackTheFoldersItMade)
{
    const std::string tone = soxFile("tone.wav", 2, 1.0, "sine 440 vol 0.5");
    struct Case {
        const char* what;
        bool rows; // a multiple-mono row export, else a dual-mono mixed export
        bool cancel; // else the disk fills during the render
        // A full disk has a different code for each kind of export: kExportFileFailed for rows and
        // kExportFailed for a mix. Cancelling gives 0.
        std::int32_t result;
    } const cases[] = {
        { "rows, the disk fills", true, false, ExportManager::kExportFileFailed },
        { "rows, cancelled", true, true, 0 },
        { "a mix, the disk fills", false, false, ExportManager::kExportFailed },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(path("out"));
        std::filesystem::create_directories(path("out/Kept"));
        makeModel(2, { { QStringLiteral("Tone"), tone }, { QStringLiteral("Kept"), tone } });
        document->reports.clear();
        document->onReport = [&](const QVariantMap&) {
            if (c.cancel)
                exports->cancelExport();
        };
        std::int32_t result = -1;
        {
            // The optional lets the limit depend on the case and still end with this scope, before
            // the folder is examined. A mono second takes 96000 bytes, so 64 * 1024 is reached in
            // these files too.
            std::optional<FileSizeLimit> full;
            if (!c.cancel)
                full.emplace(64 * 1024);
            if (c.rows)
                result = exports->doTrackExportTo(
                    q(path("out")), model.get(), 0.0, 2.0, 16, true, kAudioFileAIFFType, loopData());
            else
                result = exports->doMixedExportTo(
                    q(path("out/Mix.aif")), model.get(), 0.0, 2.0, 16, true, kAudioFileAIFFType, loopData());
        }
        document->onReport = nullptr;
        EXPECT_EQ(result, c.result);
        // Without a report the export might have given up before it made any folder, and the check
        // below would prove nothing.
        EXPECT_FALSE(document->reports.empty()) << "the render ran";
        std::set<std::string> names;
        // Recursive, so that a file left behind inside Kept would be found as well.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(path("out")))
            names.insert(std::filesystem::relative(entry.path(), path("out")).string());
        EXPECT_EQ(names, (std::set<std::string> { "Kept" })) << "the folder that stood there stays";
        expectPlaybackRestored();
        configuration->setCurrentModel(nullptr);
    }
}

// Each notice records what exportIsInProgress says at that moment. The expected list of true and
// then false therefore checks the number of notices, their order, and that the flag has already
// changed when the notice goes out.
TEST_F(ExportRenderTest, EveryInProgressChangeIsAnnouncedAndTheTickIsDrivenDuringTheRender)
{
    const std::string tone = soxFile("tone.wav", 2, 2.0, "sine 440 vol 0.5");
    makeModel(2, { { QStringLiteral("Tone"), tone } });
    std::vector<bool> announced;
    Foundation::NotificationCenter::defaultCenter().addObserver(this, kExportInProgressNotification, exports,
        [&](const Foundation::Notification&) { announced.push_back(exports->exportIsInProgress()); });
    bool nonRealTimeDuringRender = false;
    document->onReport
        = [&](const QVariantMap&) { nonRealTimeDuringRender = middleMan->thread()->operatingNonRealTime(); };
    EXPECT_EQ(exports->doMixedExportTo(
                  q(path("Mix.aif")), model.get(), 0.0, 4.0, 16, false, kAudioFileAIFFType, loopData()),
        0);
    // The observer's callback writes to a local vector, so it is removed before the test returns.
    // The export has already ended by then, so no notice is lost.
    Foundation::NotificationCenter::defaultCenter().removeObserver(this);
    EXPECT_EQ(announced, (std::vector<bool> { true, false }));
    EXPECT_TRUE(nonRealTimeDuringRender) << "message 14 stopped the tick";
    EXPECT_EQ(document->reports.back().value(QStringLiteral("percent")).toDouble(), 1.0);
    expectPlaybackRestored();
}

// Renders beats 8 to 12. A frame count that was taken from the start of the model instead of the
// range would give 6 s, or 288000 frames, where 96000 are expected.
TEST_F(ExportRenderTest, AnExportThatDoesNotStartAtZeroCountsFromItsFirstFrame)
{
    const std::string tone = soxFile("tone.wav", 2, 8.0, "sine 440 vol 0.5");
    makeModel(2, { { QStringLiteral("Tone"), tone } });
    // Makes the section last 16 beats, the full 8 s of the tone, so that there is sound at the
    // place where the range begins.
    sections[0]->setDuration(16.0);
    ASSERT_EQ(exports->doMixedExportTo(
                  q(path("Late.aif")), model.get(), 8.0, 4.0, 16, false, kAudioFileAIFFType, loopData()),
        0);
    // 4 beats at 120 beats per minute: two seconds, and only the frames rendered.
    EXPECT_EQ(std::stoll(soxi("-s", path("Late.aif"))), 96000);
    EXPECT_EQ(exports->getLastExportFrameCount(), 96000);
    float peak = 0.0f;
    for (float x : lwtest::soxSamples<float>(path("Late.aif"), "f32"))
        peak = std::max(peak, std::fabs(x));
    // The right length alone could also be silence; the peak shows that the range really holds the
    // tone.
    EXPECT_GT(peak, 0.05f) << "the sound from beat 8 on";
}

// Puts the echo on the master chain and looks at three zones of the file: the range with its tone,
// a quarter second of echo, and the rest of the tail, which has to be exactly zero. The tone lasts
// 6 s and would go on past the range, so sound in the last zone would mean that the section was
// still playing.
TEST_F(ExportRenderTest, ASoundRingingPastTheEndKeepsTheEngineTailUnlessTheModelLoops)
{
    // The tone fills the two-beat range; its echo rings a quarter second past the end. A tail of the
    // engine's one second follows the range, and only the echo may sound in it.
    const std::string tone = soxFile("tone.wav", 2, 6.0, "sine 440 vol 0.5");
    struct Case {
        const char* what;
        bool looped;
        double sectionBeats;
        double startBeat;
        // Range plus tail in frames: two beats are 48000, and the reported second of tail adds
        // another 48000. A looped model gets the range alone.
        std::int64_t fileFrames;
    } const cases[] = {
        { "the range and the whole tail", false, 2.0, 0.0, 48000 + 48000 },
        { "a looped model: the range only", true, 2.0, 0.0, 48000 },
        { "part of a longer section: it stops at the range end", false, 8.0, 0.0, 48000 + 48000 },
        { "a range from beat 8 keeps its tail the same way", false, 12.0, 8.0, 48000 + 48000 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        makeModel(2, { { QStringLiteral("Tone"), tone } });
        sections.back()->setDuration(c.sectionBeats); // this model's section
        // A new model loops over a range of its own.
        model->setLoopRange(c.looped ? BeatRange { 0.0, 2.0 } : BeatRange { 0.0, 0.0 });
        const ComponentDescription echo = echoUnit();
        const loop::IEngineRef engine = configuration->getEngine();
        // The effect is added to the engine of the model just made. The assertion on the tail time
        // comes before the export because the expected file lengths depend on that value.
        const loop::IEngineInsertRef insert = engine->newMasterEffectAtChainEnd(&echo);
        ASSERT_TRUE(insert);
        ASSERT_DOUBLE_EQ(engine->getMixTailTime(true), kEchoTailSeconds);
        const std::string file = path("Tail.aif");
        ASSERT_EQ(exports->doMixedExportTo(
                      q(file), model.get(), c.startBeat, 2.0, 16, false, kAudioFileAIFFType, loopData()),
            0);
        // Takes the echo off the master chain before playback is checked and before the next case
        // adds one of its own.
        engine->removeMasterEffect(insert);
        expectPlaybackRestored();
        configuration->setCurrentModel(nullptr);
        EXPECT_EQ(std::stoll(soxi("-s", file)), c.fileFrames) << "nothing beyond";
        const std::vector<float> samples = lwtest::soxSamples<float>(file, "f32");
        ASSERT_EQ(std::int64_t(samples.size()), 2 * c.fileFrames);
        // The bounds are frames, the end excluded, and both channels count: frames 47000 to 48000
        // are values 94000 to 95999. The end is cut to the file's length, so a window cannot read
        // past it.
        const auto peakOf = [&](std::int64_t from, std::int64_t to) {
            float peak = 0.0f;
            for (std::int64_t i = 2 * from; i < 2 * std::min(to, c.fileFrames); ++i)
                peak = std::max(peak, std::fabs(samples[std::size_t(i)]));
            return peak;
        };
        EXPECT_GT(peakOf(47000, 48000), 0.05f) << "the tone up to the end of the range";
        // The tail checks below need frames after the range, which a looped export does not have.
        // Its last counted frame is the end of the range.
        if (c.looped) {
            EXPECT_EQ(exports->getLastExportFrameCount(), 48000);
            continue;
        }
        // Covers frames 48100 to 59800. The margins keep clear of the two edges where the tone and
        // its echo stop. The threshold is lower than for the tone because the echo has half its
        // level.
        EXPECT_GT(peakOf(48000 + 100, 48000 + kEchoFrames - 200), 0.02f) << "the echo rings on";
        // Starts 200 frames after the echo should have ended, at frame 60200, and runs to the end
        // of the file. Exact zero is the right demand here: the delay line then holds nothing but
        // zeros.
        EXPECT_EQ(peakOf(48000 + kEchoFrames + 200, c.fileFrames), 0.0f) << "then silence to the tail's end";
        // The last frame above -96 dB: the last positive half-wave of the echo.
        const std::int64_t last = exports->getLastExportFrameCount();
        EXPECT_LE(last, 48000 + std::int64_t(kEchoFrames) + 5);
        // The echo ends at frame 60000. A 440 Hz tone has a period of about 109 frames at 48 kHz,
        // so its last positive half-wave lies less than 120 frames before that end, while the
        // bound above allows 5 frames of play after it.
        EXPECT_GE(last, 48000 + std::int64_t(kEchoFrames) - 120);
    }
}

// Each case changes the model and names the files that must and must not appear. Mute takes a row
// out; a solo or a selection leaves the other track out. A track without sound gets no file at
// all. In multiple mono every row has a folder of its own.
TEST_F(ExportRenderTest, RowExportWritesTheChosenRowsIntoFilesOfTheirOwn)
{
    const std::string bass = soxFile("bass.wav", 2, 1.0, "sine 110 vol 0.5");
    const std::string drums = soxFile("drums.wav", 2, 1.0, "pinknoise vol 0.3");
    struct Case {
        const char* what;
        bool multipleMono;
        // Null for cases that export the model as it was made. Otherwise it runs after the model
        // is made and before the export; by the cases' names, parameter 2 mutes a row and
        // parameter 3 solos it.
        std::function<void(LoopModel&)> edit;
        std::vector<std::string> files;
        std::vector<std::string> absent;
        int channels;
        // Exported for the whole render, as the silence the row sounds.
        bool silent = false;
    } const cases[] = {
        { "two stereo tracks", false, nullptr, { "rows/Bass.aif", "rows/Drums.aif" }, { "rows/Empty.aif" },
            2 },
        { "multiple mono", true, nullptr,
            { "rows/Bass/Bass.L.aif", "rows/Bass/Bass.R.aif", "rows/Drums/Drums.L.aif",
                "rows/Drums/Drums.R.aif" },
            {}, 1 },
        { "a muted track", false, [](LoopModel& m) { m.rowAtIndex(1)->setParameterValue(2, 1.0f); },
            { "rows/Bass.aif" }, { "rows/Drums.aif" }, 2 },
        { "a soloed track", false, [](LoopModel& m) { m.rowAtIndex(1)->setParameterValue(3, 1.0f); },
            { "rows/Drums.aif" }, { "rows/Bass.aif" }, 2 },
        { "a selection", false, [](LoopModel& m) { m.rowAtIndex(0)->setSelected(true); }, { "rows/Bass.aif" },
            { "rows/Drums.aif" }, 2 },
        { "a muted track that is soloed", false,
            [](LoopModel& m) {
                // The solo gets the row exported in spite of the mute, but the mute still silences
                // it. So the file is there and has its full length, with nothing but zeros in it.
                m.rowAtIndex(1)->setParameterValue(2, 1.0f);
                m.rowAtIndex(1)->setParameterValue(3, 1.0f);
            },
            { "rows/Drums.aif" }, { "rows/Bass.aif" }, 2, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(path("rows"));
        std::filesystem::create_directories(path("rows"));
        makeModel(2,
            { { QStringLiteral("Bass"), bass }, { QStringLiteral("Drums"), drums },
                { QStringLiteral("Empty"), "" } });
        if (c.edit)
            c.edit(*model);
        EXPECT_EQ(exports->doTrackExportTo(q(path("rows")), model.get(), 0.0, 2.0, 16, c.multipleMono,
                      kAudioFileAIFFType, loopData()),
            0);
        for (const std::string& file : c.files) {
            ASSERT_TRUE(std::filesystem::exists(path(file))) << file;
            EXPECT_EQ(soxi("-c", path(file)), std::to_string(c.channels)) << file;
            const std::vector<float> samples = lwtest::soxSamples<float>(path(file), "f32");
            float peak = 0.0f;
            for (float x : samples)
                peak = std::max(peak, std::fabs(x));
            if (c.silent) {
                // The silence must not be shortened or dropped: two beats are 48000 frames, and
                // all of them are written.
                EXPECT_EQ(std::stoll(soxi("-s", path(file))), 48000) << file << " holds the whole render";
                EXPECT_EQ(peak, 0.0f) << file;
                continue;
            }
            EXPECT_GE(std::stoll(soxi("-s", path(file))), 40000) << file;
            EXPECT_GT(peak, 0.05f) << file << " holds its row's sound";
        }
        for (const std::string& file : c.absent)
            EXPECT_FALSE(std::filesystem::exists(path(file))) << file;
        // The reported list must agree with what is on the disk. Only presence is checked, so the
        // list may hold more than these files.
        for (const std::string& file : c.files)
            EXPECT_TRUE(exports->exportedFiles().contains(q(path(file)))) << file;
        expectPlaybackRestored();
        configuration->setCurrentModel(nullptr);
    }
}

// With a single channel there is nothing to split, so both modes must give the same result: one
// mono file directly in the folder. The sound has to come from the second channel of the device
// pair, where the bus is placed.
TEST_F(ExportRenderTest, AOneChannelBusOnAnOddBaseChannelGivesOneMonoFileFromTheRight)
{
    const std::string tone = soxFile("tone.wav", 2, 1.0, "sine 440 vol 0.5");
    for (const bool multipleMono : { false, true }) {
        SCOPED_TRACE(multipleMono ? "multiple mono" : "one file per row");
        std::filesystem::remove_all(path("rows"));
        std::filesystem::create_directories(path("rows"));
        makeModel(1, { { QStringLiteral("Tone"), tone } });
        const std::shared_ptr<OutputBus> bus = model->outputBusAtIndex(0);
        // Base channels count from 0, so 1 is the right side of the first pair. Reading the left
        // side instead would give a silent file and fail the peak check at the end.
        bus->setBaseChannel(1);
        // Selecting the bus limits the export to its row. Without that the track would be exported
        // as well and the count of one file would not hold.
        bus->setSelected(true);
        ASSERT_EQ(exports->doTrackExportTo(q(path("rows")), model.get(), 0.0, 2.0, 16, multipleMono,
                      kAudioFileAIFFType, loopData()),
            0);
        ASSERT_EQ(exports->exportedFiles().size(), 1);
        const std::string file = path("rows/" + bus->name().toStdString() + ".aif");
        EXPECT_EQ(exports->exportedFiles().front().toStdString(), file) << "no sub-folder";
        ASSERT_TRUE(std::filesystem::exists(file));
        EXPECT_EQ(soxi("-c", file), "1");
        float peak = 0.0f;
        for (float x : lwtest::soxSamples<float>(file, "f32"))
            peak = std::max(peak, std::fabs(x));
        EXPECT_GT(peak, 0.05f) << "the bus's sound, from the right of its pair";
        expectPlaybackRestored();
        configuration->setCurrentModel(nullptr);
    }
}

// A stereo source becomes a six-channel row only through the surround panner, which needs three
// things first: a device with six channels, a six-channel bus, and surround mode both in the
// configuration and on the row.
TEST_F(ExportRenderTest, ASixChannelTrackGivesOneSixChannelFile)
{
    ASSERT_EQ(AudioNullDeviceSetOutputChannelCount(6), noErr);
    const std::string tone = soxFile("tone.wav", 2, 1.0, "sine 440 vol 0.5");
    makeModel(6, { { QStringLiteral("Wide"), tone } });
    configuration->setPannerUIMode(MatchMaker::kPannerSurround, 0);
    model->rowAtIndex(0)->setSurroundPannerMode(true);
    std::filesystem::create_directories(path("rows"));
    ASSERT_EQ(exports->doTrackExportTo(
                  q(path("rows")), model.get(), 0.0, 2.0, 16, false, kAudioFileAIFFType, loopData()),
        0);
    ASSERT_TRUE(std::filesystem::exists(path("rows/Wide.aif")));
    EXPECT_EQ(soxi("-c", path("rows/Wide.aif")), "6");
    expectPlaybackRestored();
}

// Every case first cancels an export and then runs one to the end on the same path. The finished
// movie's sound is compared with a mixed export of the same two beats, sample by sample. A last
// part uses one path as source and as target.
TEST_F(ExportRenderTest, AMovieExportHoldsTheMixAndTakesItsPathOnlyWhenWhole)
{
    if (!haveTool("ffmpeg") || !haveTool("ffprobe"))
        GTEST_SKIP() << "ffmpeg is not installed";
    const std::string tone = soxFile("tone.wav", 2, 4.0, "sine 440 vol 0.5");
    // A movie a video section plays: pictures and three sound tracks of its own.
    const std::string film = filmWith(
        "-f lavfi -i sine=frequency=220:sample_rate=48000 -f lavfi -i sine=frequency=330:sample_rate=48000 "
        "-f lavfi -i sine=frequency=550:sample_rate=48000 -map 0 -map 1 -map 2 -map 3 -c:a pcm_s16be");
    const std::string filmBytes = readAll(film);
    ASSERT_FALSE(filmBytes.empty());
    AudioStreamBasicDescription format {};
    ASSERT_EQ(QZStreamFormatBuildDescription(2, 48000.0, kQZSamplesAreSignedInteger, true, true, 16, &format),
        noErr);
    // Made without a source. The path of the movie is given to the export separately; here the
    // pointer itself decides, with null asking for a movie of the sound alone.
    VideoSection section;

    struct Case {
        const char* what;
        VideoSection* section;
        // Which sound track of the copy the mix takes the place of, counted from 0. Tracks before
        // it stay and later ones go: with index 1 of three tracks, the first is kept, the second
        // becomes the mix, and the third is dropped.
        std::uint32_t trackIndex;
        const char* streams;
        const char* mixStream;
    } const cases[] = {
        { "a new movie of the sound alone", nullptr, 0, "audio\n", "a" },
        { "a copy of the section's movie: its sound tracks give way to the mix", &section, 0,
            "video\naudio\n", "a" },
        { "a copy for its second sound track: the first stays, the third goes", &section, 1,
            "video\naudio\naudio\n", "a:1" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string movie = path("Sound.mov");
        {
            std::ofstream(movie) << "the file that stood here";
        }
        makeModel(2, { { QStringLiteral("Tone"), tone } });

        // Cancelled: the file at the path stays as it was, and nothing stands beside it.
        document->onReport = [this](const QVariantMap& report) {
            // Progress reports are the ones with a percent value. Waiting for one makes sure that
            // the render has started before it is cancelled.
            if (report.contains(QStringLiteral("percent")))
                exports->cancelExport();
        };
        EXPECT_EQ(exports->doQTExportFromFile(
                      q(film), c.section, q(movie), model.get(), 8.0, format, true, true, 0),
            0);
        // Has to be cleared, or the complete export that follows would be cancelled as well.
        document->onReport = nullptr;
        EXPECT_EQ(readAll(movie), "the file that stood here");
        // The movie is built somewhere else before it takes its path, so a cancelled export could
        // leave a temporary file. Mix.aif must not appear here either, which is why each case
        // deletes it at its end.
        for (const auto& entry : std::filesystem::directory_iterator(scratch.path()))
            EXPECT_TRUE(entry.path() == movie || entry.path() == tone || entry.path() == film)
                << entry.path() << ": nothing beside it";
        expectPlaybackRestored();

        // Whole: the movie replaces the file, and its one sound track is the mix.
        ASSERT_EQ(exports->doQTExportFromFile(
                      q(film), c.section, q(movie), model.get(), 2.0, format, true, true, c.trackIndex),
            0);
        expectPlaybackRestored();
        EXPECT_EQ(lwtest::commandOutput(
                      "ffprobe -v error -show_entries stream=codec_type -of csv=p=0 '" + movie + "'"),
            c.streams);
        if (c.section) {
            EXPECT_EQ(videoPackets(movie), videoPackets(film)) << "the pictures, packet for packet";
            // Compared inside EXPECT_TRUE, so that a mismatch does not print two whole movies into
            // the test log.
            EXPECT_TRUE(readAll(film) == filmBytes) << "the section's movie is only read";
        }
        if (c.trackIndex > 0) {
            EXPECT_TRUE(decoded(movie, "a:0") == decoded(film, "a:0")) << "the first sound track as it was";
        }
        // Made from the same model as the movie, so both should contain the same samples.
        ASSERT_EQ(exports->doMixedExportTo(
                      q(path("Mix.aif")), model.get(), 0.0, 2.0, 16, false, kAudioFileAIFFType, loopData()),
            0);
        const std::vector<std::int16_t> fromMovie = decoded(movie, c.mixStream);
        const std::vector<std::int16_t> fromMix = decoded(path("Mix.aif"));
        EXPECT_EQ(fromMovie.size(), std::size_t(48000 * 2)) << "two beats, stereo";
        // Fatal, because the loop below uses one index for both vectors. The subtraction there is
        // done in int, so the widest gap between two 16-bit samples, 65535, still fits.
        ASSERT_EQ(fromMovie.size(), fromMix.size());
        int largestDifference = 0;
        for (std::size_t i = 0; i < fromMix.size(); ++i)
            largestDifference = std::max(largestDifference, std::abs(fromMovie[i] - fromMix[i]));
        EXPECT_EQ(largestDifference, 0) << "the mixed export's sound";
        std::filesystem::remove(path("Mix.aif"));
        configuration->setCurrentModel(nullptr);
    }

    // A new movie of the sound alone asked for at the movie's own path replaces it whole.
    const std::string own = path("Own.mov");
    // A copy of the film is source and target at once. With no section nothing of it may be
    // carried over, so the pictures and the three old sound tracks all have to be gone afterwards.
    std::filesystem::copy_file(film, own);
    makeModel(2, { { QStringLiteral("Tone"), tone } });
    ASSERT_EQ(
        exports->doQTExportFromFile(q(own), nullptr, q(own), model.get(), 2.0, format, true, true, 0), 0);
    expectPlaybackRestored();
    EXPECT_EQ(
        lwtest::commandOutput("ffprobe -v error -show_entries stream=codec_type -of csv=p=0 '" + own + "'"),
        "audio\n");
    EXPECT_EQ(decoded(own).size(), std::size_t(48000 * 2));
    for (const auto& entry : std::filesystem::directory_iterator(scratch.path()))
        EXPECT_TRUE(entry.path() == own || entry.path() == tone || entry.path() == film
            || entry.path() == path("Sound.mov"))
            << entry.path() << ": nothing beside it";
}

// The old file is written first, then the folder is made immutable. The new movie cannot be put in
// place there, and the export has a result code of its own for that: kExportTargetNotReplaced.
TEST_F(ExportRenderTest, AMovieWhoseFolderRefusesANewFileLeavesTheOldOne)
{
    const std::string tone = soxFile("tone.wav", 2, 4.0, "sine 440 vol 0.5");
    std::filesystem::create_directories(path("locked"));
    const std::string movie = path("locked/Sound.mov");
    {
        std::ofstream(movie) << "the file that stood here";
    }
    // An immutable folder refuses new files even to the superuser.
    const std::string folder = path("locked");
    // Setting the attribute needs special rights and a file system that knows it, so the test is
    // skipped where chattr fails. The object that takes the attribute off again is made only once
    // this has worked.
    if (std::system(("chattr +i '" + folder + "' 2>/dev/null").c_str()) != 0)
        LW_DESIGN_SKIP() << "the folder cannot be made immutable here";
    struct Unlock {
        std::string folder;
        // Runs however the test ends, also after a fatal assertion. While the attribute is set,
        // neither the folder nor its content can be deleted, so the scratch folder could not be
        // cleared away.
        ~Unlock() { std::system(("chattr -i '" + folder + "'").c_str()); }
    } const unlock { folder };
    AudioStreamBasicDescription format {};
    ASSERT_EQ(QZStreamFormatBuildDescription(2, 48000.0, kQZSamplesAreSignedInteger, true, true, 16, &format),
        noErr);
    makeModel(2, { { QStringLiteral("Tone"), tone } });
    EXPECT_EQ(
        exports->doQTExportFromFile(QString(), nullptr, q(movie), model.get(), 2.0, format, true, true, 0),
        ExportManager::kExportTargetNotReplaced);
    EXPECT_EQ(readAll(movie), "the file that stood here");
    expectPlaybackRestored();
}

// For each way of writing a movie, the export first fails at the size limit and then succeeds
// without it. The second run shows that the limit was the cause of the failure and not some other
// fault in the arguments.
TEST_F(ExportRenderTest, AMovieWhoseWritingFailsLeavesTheOldFile)
{
    if (!haveTool("ffmpeg"))
        GTEST_SKIP() << "ffmpeg is not installed";
    const std::string tone = soxFile("tone.wav", 2, 4.0, "sine 440 vol 0.5");
    // The sound is at 44100 Hz while the export runs at 48000, so the third case cannot write over
    // the old samples and has to write a whole new movie.
    const std::string film
        = filmWith("-f lavfi -i sine=frequency=220:sample_rate=44100 -ac 2 -c:a pcm_s16be");
    const std::string filmBytes = readAll(film);
    ASSERT_FALSE(filmBytes.empty());
    AudioStreamBasicDescription format {};
    ASSERT_EQ(QZStreamFormatBuildDescription(2, 48000.0, kQZSamplesAreSignedInteger, true, true, 16, &format),
        noErr);
    VideoSection section;
    const std::string sound = path("Sound.mov");

    // Each movie is larger than the disk lets a file grow: writing it out fails part way.
    struct Case {
        const char* what;
        VideoSection* section;
        // Refers to the strings sound and film, which live longer than the table. The order of the
        // cases matters: the last one ends by changing the film itself, and the earlier ones
        // compare the film with its first content.
        const std::string& target;
    } const cases[] = {
        { "a new movie of the sound alone", nullptr, sound },
        { "a copy of the section's movie", &section, sound },
        { "the section's movie written anew in its place (its sound is at another rate)", &section, film },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            // Written again for each case, because the successful export at the end of the first
            // two replaces it.
            std::ofstream(sound) << "the file that stood here";
        }
        makeModel(2, { { QStringLiteral("Tone"), tone } });
        std::int32_t result = 0;
        {
            // A second of the mix takes 192000 bytes, and the film's own sound about 350000, so
            // any of these movies passes 65536 bytes while it is being written.
            const FileSizeLimit full(64 * 1024);
            result = exports->doQTExportFromFile(
                q(film), c.section, q(c.target), model.get(), 2.0, format, true, true, 0);
        }
        EXPECT_EQ(result, ExportManager::kExportMovieError);
        EXPECT_EQ(readAll(sound), "the file that stood here");
        EXPECT_TRUE(readAll(film) == filmBytes) << "the section's movie as it was";
        for (const auto& entry : std::filesystem::directory_iterator(scratch.path()))
            EXPECT_TRUE(entry.path() == sound || entry.path() == tone || entry.path() == film)
                << entry.path() << ": nothing beside it";
        expectPlaybackRestored();
        // The same export on a disk with room is whole: only the limit failed it.
        EXPECT_EQ(exports->doQTExportFromFile(
                      q(film), c.section, q(c.target), model.get(), 2.0, format, true, true, 0),
            ExportManager::kExportOK);
        configuration->setCurrentModel(nullptr);
    }
}

// A model of one stereo tone and its mix of the first second, for exports into a section's movie.
class InPlaceMovieExportTest : public ExportRenderTest
{
protected:
    void SetUp() override
    {
        ExportRenderTest::SetUp();
        // The skip in the base class returns only from the base's SetUp. Without this check the
        // code would go on and call sox although it is missing.
        if (IsSkipped())
            return;
        if (!haveTool("ffmpeg") || !haveTool("ffprobe"))
            GTEST_SKIP() << "ffmpeg is not installed";
        tone = soxFile("tone.wav", 2, 4.0, "sine 440 vol 0.5");
        ASSERT_EQ(
            QZStreamFormatBuildDescription(2, 48000.0, kQZSamplesAreSignedInteger, true, true, 16, &format),
            noErr);
        makeModel(2, { { QStringLiteral("Tone"), tone } });
        // Taken from the very model that the tests then export, which is why they can demand equal
        // samples. The size is asserted so that later comparisons cannot pass on an empty mix.
        mix = mixOfTwoBeats();
        ASSERT_EQ(mix.size(), std::size_t(48000 * 2));
    }

    // Film.mov: two seconds of pictures and of one sound track in the export's format.
    std::string filmInTheExportFormat()
    {
        // Two channels of 16-bit big-endian samples at 48 kHz, matching the format set up above.
        // That match is what allows the export to write over the samples where they stand. The
        // generator makes one channel, so -ac 2 is needed.
        return filmWith("-f lavfi -i sine=frequency=220:sample_rate=48000 -ac 2 -c:a pcm_s16be");
    }

    std::string tone;
    AudioStreamBasicDescription format {};
    VideoSection section;
    // One second in stereo, 96000 values: what the start of a movie's sound must be after a
    // two-beat export.
    std::vector<std::int16_t> mix;
};

// A movie whose sound has the export's format is changed within the file. The film lasts two
// seconds and the mix one, so the first half of the sound has to change and the second half must
// not. The second part covers files that are refused.
TEST_F(InPlaceMovieExportTest, AMovieUpdatedInPlaceTakesTheMixOverItsOwnSamples)
{

    // The first second takes the mix; the file keeps its size and its pictures.
    const std::string film = filmInTheExportFormat();
    const std::string before = readAll(film);
    const std::vector<std::int16_t> oldSound = decoded(film);
    ASSERT_EQ(oldSound.size(), std::size_t(96000 * 2));
    const std::string pictures = videoPackets(film);
    EXPECT_EQ(
        exports->doQTExportFromFile(q(film), &section, q(film), model.get(), 2.0, format, true, true, 0), 0);
    expectPlaybackRestored();
    // An unchanged size is the sign that the samples were written over and the movie was not built
    // anew.
    EXPECT_EQ(readAll(film).size(), before.size());
    EXPECT_EQ(videoPackets(film), pictures);
    const std::vector<std::int16_t> newSound = decoded(film);
    // Both comparisons below run through the two vectors in step, so their lengths must agree
    // first.
    ASSERT_EQ(newSound.size(), oldSound.size());
    EXPECT_TRUE(std::equal(mix.begin(), mix.end(), newSound.begin())) << "the mix over the first second";
    EXPECT_TRUE(std::equal(newSound.begin() + std::ptrdiff_t(mix.size()), newSound.end(),
        oldSound.begin() + std::ptrdiff_t(mix.size())))
        << "the rest as it was";

    // DV streams, by content or by Finder type, are refused and left alone.
    const std::string raw = path("Raw.dv");
    lwtest::commandOutput("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=720x576:rate=25 -t 0.2 "
                          "-c:v dvvideo -pix_fmt yuv420p -f dv '"
        + raw + "' 2>&1");
    const std::string typed = path("Typed.mov");
    // A copy of the film that has just been updated successfully. Once it is marked, the Finder
    // type is the one thing that can make the export refuse it.
    std::filesystem::copy_file(film, typed);
    std::array<UInt8, 32> finderInfo {};
    // The Finder information is 32 bytes long and begins with the four-character file type. The
    // other bytes stay zero.
    finderInfo[0] = 'd', finderInfo[1] = 'v', finderInfo[2] = 'c', finderInfo[3] = '!';
    attrlist attributes { ATTR_BIT_MAP_COUNT, 0, ATTR_CMN_FNDRINFO, 0, 0, 0, 0 };
    ASSERT_EQ(setattrlist(typed.c_str(), &attributes, finderInfo.data(), finderInfo.size(), 0), 0);
    for (const std::string& file : { raw, typed }) {
        const std::string bytes = readAll(file);
        EXPECT_EQ(
            exports->doQTExportFromFile(q(file), &section, q(file), model.get(), 2.0, format, true, true, 0),
            ExportManager::kExportMovieNotUpdatable)
            << file;
        EXPECT_TRUE(readAll(file) == bytes) << file << " untouched";
        expectPlaybackRestored();
    }
}

// Here the export gets no path to the source movie and has to find it through the section. A copy,
// an update in place and a new movie of the sound alone follow from the section and from whether
// the target is the section's own movie.
TEST_F(InPlaceMovieExportTest, ASectionsExportTakesTheMovieItsSourcePlays)
{
    const std::string film = filmInTheExportFormat();
    const std::string pictures = videoPackets(film);
    const std::shared_ptr<VideoSource> source = VideoSource::initWithPath(q(film));
    ASSERT_TRUE(source);
    // This section has a source and so a movie behind it, while the one below has none. That
    // difference is what the last step of the test is about.
    VideoSection playing(source, 0.0, 2.0);
    VideoSection empty;
    const std::string copy = path("Copy.mov");
    const std::string sound = path("Sound.mov");

    // In order: the copy leaves the movie as it was, then the movie itself is written over.
    struct Case {
        const char* what;
        VideoSection* section;
        const std::string& target;
        const char* streams;
    } const cases[] = {
        { "a copy of the movie the section plays", &playing, copy, "video\naudio\n" },
        { "the movie the section plays, in place", &playing, film, "video\naudio\n" },
        { "no section: a movie of the sound alone", nullptr, sound, "audio\n" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Read anew in each pass, because the second case changes the film and the third has to be
        // measured against the changed one.
        const std::string before = readAll(film);
        ASSERT_EQ(exports->doQTExportFromMovie(c.section, q(c.target), model.get(), 2.0, true, true), 0);
        expectPlaybackRestored();
        EXPECT_EQ(lwtest::commandOutput(
                      "ffprobe -v error -show_entries stream=codec_type -of csv=p=0 '" + c.target + "'"),
            c.streams);
        EXPECT_EQ(lwtest::commandOutput("ffprobe -v error -select_streams a -show_entries "
                                        "stream=codec_name,sample_rate,channels -of csv=p=0 '"
                      + c.target + "'"),
            "pcm_s16be,48000,2\n")
            << "two channels of 16-bit big-endian samples at the export rate";
        const std::vector<std::int16_t> written = decoded(c.target);
        // The film updated in place keeps its two seconds of sound, so the result may be longer
        // than the mix; only its beginning is compared. The size is asserted so that the
        // comparison does not read past the end.
        ASSERT_GE(written.size(), mix.size());
        EXPECT_TRUE(std::equal(mix.begin(), mix.end(), written.begin())) << "the mix";
        if (c.section) {
            EXPECT_EQ(videoPackets(c.target), pictures);
        }
        // Compares the paths as text. In place, the size must stay the same while the content
        // changes; for the other targets the film must not change by a single byte.
        if (c.target == film) {
            EXPECT_EQ(readAll(film).size(), before.size()) << "written over in place";
        } else {
            EXPECT_TRUE(readAll(film) == before) << "the section's movie is only read";
        }
    }

    // A section without a source has no movie to copy: the file at the path stays.
    {
        // Puts plain text in the place of the movie the first case wrote there, so that any write
        // by the failing export would show.
        std::ofstream(copy) << "the file that stood here";
    }
    EXPECT_EQ(exports->doQTExportFromMovie(&empty, q(copy), model.get(), 2.0, true, true),
        ExportManager::kExportFailed);
    EXPECT_EQ(readAll(copy), "the file that stood here");
    expectPlaybackRestored();
}

// Covers movies whose samples cannot be replaced where they stand: compressed sound, another
// sample rate, two tracks, and none at all. The result takes the old path, with the pictures and
// any earlier sound track kept. Each case first cancels an export to show that the old movie
// survives.
TEST_F(InPlaceMovieExportTest, AMovieWhoseSoundCannotBeWrittenOverIsWrittenAnewInItsPlace)
{

    // The sound the export replaces is listed last; the mix is the movie's last sound track.
    struct Case {
        const char* what;
        const char* sound;
        // The sound track to replace, counted from 0. It is the last one in each of these films;
        // in the film without sound, 0 names a track that does not exist yet, and the movie gains
        // one.
        std::uint32_t trackIndex;
        const char* streams;
        const char* keptSound; // a sound track that stays as it was, or none
    } const cases[] = {
        { "compressed sound", "-f lavfi -i sine=frequency=220:sample_rate=48000 -map 0 -map 1 -c:a aac", 0,
            "video\naudio\n", nullptr },
        { "plain samples at another rate",
            "-f lavfi -i sine=frequency=220:sample_rate=44100 -map 0 -map 1 -ac 2 -c:a pcm_s16be", 0,
            "video\naudio\n", nullptr },
        { "the second of two sound tracks, the first staying",
            "-f lavfi -i sine=frequency=330:sample_rate=48000 -f lavfi -i "
            "sine=frequency=220:sample_rate=48000 "
            "-map 0 -map 1 -map 2 -ac 2 -c:a pcm_s16be",
            1, "video\naudio\naudio\n", "a:0" },
        { "a movie without sound", "-map 0", 0, "video\naudio\n", nullptr },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string film = filmWith(c.sound);
        const std::string before = readAll(film);
        ASSERT_FALSE(before.empty());
        const std::string pictures = videoPackets(film);
        // Decoded before the exports, since the film at this path is replaced by the second of
        // them.
        const std::vector<std::int16_t> kept
            = c.keptSound ? decoded(film, c.keptSound) : std::vector<std::int16_t>();

        // Cancelled: the movie stays as it was, and nothing stands beside it.
        document->onReport = [this](const QVariantMap& report) {
            if (report.contains(QStringLiteral("percent")))
                exports->cancelExport();
        };
        // Eight beats are four seconds, longer than the film itself. The export is stopped at the
        // first progress report, and 0 is the result of cancelling.
        EXPECT_EQ(exports->doQTExportFromFile(
                      q(film), &section, q(film), model.get(), 8.0, format, true, true, c.trackIndex),
            0);
        document->onReport = nullptr;
        expectPlaybackRestored();
        EXPECT_TRUE(readAll(film) == before);
        for (const auto& entry : std::filesystem::directory_iterator(scratch.path()))
            EXPECT_TRUE(entry.path() == film || entry.path() == tone)
                << entry.path() << ": nothing beside it";

        ASSERT_EQ(exports->doQTExportFromFile(
                      q(film), &section, q(film), model.get(), 2.0, format, true, true, c.trackIndex),
            0);
        expectPlaybackRestored();
        EXPECT_EQ(lwtest::commandOutput(
                      "ffprobe -v error -show_entries stream=codec_type -of csv=p=0 '" + film + "'"),
            c.streams);
        EXPECT_EQ(videoPackets(film), pictures);
        const std::string lastSound = c.keptSound ? "a:1" : "a:0";
        // Equality of the whole track, not just of its beginning: a movie written anew holds the
        // one second of the mix and nothing of the film's two seconds of old sound. An update in
        // place would have kept the second half.
        EXPECT_TRUE(decoded(film, lastSound) == mix) << "the mix";
        if (c.keptSound) {
            EXPECT_TRUE(decoded(film, c.keptSound) == kept) << "the other sound track";
        }
    }
}

// Three exports in a row on the same file: a new movie, then an update for another project, then
// an update for a model without a project. Each step starts from the movie the one before has
// left, so their order cannot be changed.
TEST_F(ExportRenderTest, AMovieNamesTheProjectItsSoundCameFrom)
{
    if (!haveTool("python3"))
        GTEST_SKIP() << "python3 is not installed";
    // The items under moov/udta, "type=payload" a line (common tools refuse these files).
    const std::string reader = path("udta.py");
    // Movie files are nested boxes: a 32-bit big-endian size, a four-character type, then the
    // content. A size of 1 means that a 64-bit size follows, and 0 means up to the end of the
    // parent. The script stops at a box shorter than its own header or reaching past its parent,
    // so it cannot loop forever. The stream is a temporary and closes with the statement, so the
    // script is complete when python3 reads it.
    std::ofstream(reader) << R"(import struct, sys
data = open(sys.argv[1], 'rb').read()
def boxes(start, end):
    while start + 8 <= end:
        size, kind = struct.unpack('>I4s', data[start:start + 8])
        header = 8
        if size == 1:
            size, header = struct.unpack('>Q', data[start + 8:start + 16])[0], 16
        elif size == 0:
            size = end - start
        if size < header or start + size > end:
            return
        yield kind.decode('latin-1'), start + header, start + size
        start += size
for kind, body, end in boxes(0, len(data)):
    if kind == 'moov':
        for child, cbody, cend in boxes(body, end):
            if child == 'udta':
                for item, ibody, iend in boxes(cbody, cend):
                    print(item + '=' + data[ibody:iend].decode('utf-8', 'replace'))
)";
    // Gives one line per item, so comparing the whole output also shows that there is no second
    // item.
    const auto userData = [&](const std::string& file) {
        return lwtest::commandOutput("python3 '" + reader + "' '" + file + "' 2>&1");
    };
    const std::string tone = soxFile("tone.wav", 2, 4.0, "sine 440 vol 0.5");
    AudioStreamBasicDescription format {};
    ASSERT_EQ(QZStreamFormatBuildDescription(2, 48000.0, kQZSamplesAreSignedInteger, true, true, 16, &format),
        noErr);
    const std::string movie = path("Sound.mov");
    const std::string project = path("Song.qzap");

    // A new movie from a project's model names it.
    document->file = q(project);
    makeModel(2, { { QStringLiteral("Tone"), tone } });
    ASSERT_EQ(
        exports->doQTExportFromFile(QString(), nullptr, q(movie), model.get(), 2.0, format, true, true, 0),
        0);
    EXPECT_EQ(userData(movie), "qzpl=" + project + "\n");
    configuration->setCurrentModel(nullptr);

    // Updated in place for another project's model: the movie is written anew naming that one.
    const std::string other = path("Other.qzmp");
    // This path is one character longer than the first, so the new link does not have the same
    // size as the old one.
    document->file = q(other);
    makeModel(2, { { QStringLiteral("Tone"), tone } });
    // As in the other in-place tests, it is the section being given, together with equal source
    // and target paths, that asks for an update.
    VideoSection inPlace;
    ASSERT_EQ(
        exports->doQTExportFromFile(q(movie), &inPlace, q(movie), model.get(), 2.0, format, true, true, 0),
        0);
    EXPECT_EQ(userData(movie), "qzpl=" + other + "\n");
    expectPlaybackRestored();
    configuration->setCurrentModel(nullptr);

    // Written over in place for a model of no project: the link goes, and the file keeps its size.
    document->file.clear();
    makeModel(2, { { QStringLiteral("Tone"), tone } });
    // Taken before the export, since the file is changed at its own path. An equal size afterwards
    // shows that the link was taken out without building the movie anew.
    const std::size_t size = readAll(movie).size();
    VideoSection section;
    ASSERT_EQ(
        exports->doQTExportFromFile(q(movie), &section, q(movie), model.get(), 2.0, format, true, true, 0),
        0);
    EXPECT_EQ(userData(movie).find("qzpl"), std::string::npos) << userData(movie);
    EXPECT_EQ(readAll(movie).size(), size);
    expectPlaybackRestored();
}

// The target is a movie held in memory, not a path. Its content is checked by writing it out to a
// file and comparing the decoded sound with a mixed export of the same two beats.
TEST_F(ExportRenderTest, AnExportIntoAnOpenMovieAddsTheMixAsANewAudioTrack)
{
    if (!haveTool("ffmpeg"))
        GTEST_SKIP() << "ffmpeg is not installed";
    const std::string tone = soxFile("tone.wav", 2, 4.0, "sine 440 vol 0.5");
    makeModel(2, { { QStringLiteral("Tone"), tone } });
    const rurize::CMovieInstanceRef movie(new rurize::CMovieInstance(false));
    ASSERT_TRUE(movie->getMovie());
    ASSERT_EQ(exports->doExportIntoMovie(movie->getMovie(), model.get(), 2.0), 0);
    expectPlaybackRestored();
    // The movie was created without tracks, so the one audio track counted here comes from the
    // export.
    EXPECT_EQ(movie->getAudioTrackCount(), 1);
    const std::string file = path("Open.mov");
    // ffmpeg can only read a file, so the open movie is written out first.
    movie->flattenToFile(lwtest::fileURL(file), 0);
    ASSERT_EQ(exports->doMixedExportTo(
                  q(path("Mix.aif")), model.get(), 0.0, 2.0, 16, false, kAudioFileAIFFType, loopData()),
        0);
    const std::vector<std::int16_t> sound = decoded(file);
    EXPECT_EQ(sound.size(), std::size_t(48000 * 2)) << "two beats, stereo";
    EXPECT_TRUE(sound == decoded(path("Mix.aif"))) << "the mixed export's sound";
    // No movie to write into gives kExportFailed. Playback has to be whole after this early
    // failure too.
    EXPECT_EQ(exports->doExportIntoMovie(nullptr, model.get(), 2.0), ExportManager::kExportFailed);
    expectPlaybackRestored();
}

} // namespace
