// The section writer: sections of sox-made files written with fades agree with sox's own trim and
// fade, the loop's basic record, sections shorter than their fades, and failures that must leave
// nothing (or the old file) at the target.
#include "CSectionWriter.h"

#include <CAudioSection.h>
#include <CEnvelopePoint.h>
#include <CFileAudioSource.h>
#include <CLoopModel.h>
#include <CTempoMap.h>
#include <CTimeMapper.h>
#include <IFile.h>
#include <LongRunningTask.h>

#include <RurizeTestSupport.h>
#include <TestScratch.h>
#include <ToolOutput.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{

namespace fs = std::filesystem;

constexpr double kRate = 44100.0;
// 22050 frames, so an offset of 0.5 beats is frame 11025.
constexpr double kFramesPerBeat = kRate / 2.0; // 120 beats per minute

bool haveSox()
{
    // The shell's exit status is 0 when it finds sox; the output is discarded because the status
    // is enough.
    return std::system("command -v sox >/dev/null 2>&1") == 0;
}

// A model at 120 beats per minute.
struct TimedModel {
    TimedModel()
    {
        // One tempo point at beat 0 with nothing after it, so the tempo is the same for the whole
        // section and beats turn into frames by one fixed factor.
        map->appendObject(loop::CSequencedObjectRef(new loop::CEnvelopePoint(0.0, 0, 120.0f)));
        mapper->setTempoMap(loop::CSequenceRef(map));
        model->setTimeMapper(mapper);
    }
    // Members are initialised in this order before the constructor's body runs, so the body can
    // connect objects that already exist.
    loop::CTempoMapRef map { new loop::CTempoMap() };
    loop::CTimeMapperRef mapper { new loop::CTimeMapper() };
    loop::CLoopModelRef model { new loop::CLoopModel() };
};

// seconds of stereo audio, a different sweep in each channel (so that a shifted or swapped
// range shows), with sox's output options (word length, encoding).
std::string sweepFile(
    const lwtest::ScratchDir& scratch, const std::string& name, double seconds, const std::string& options)
{
    // The options stand after the null input and before the path, so sox applies them to the file
    // it writes. A volume of 0.8 keeps the sweeps below full scale, away from clipping.
    const std::string path = (scratch / name).string();
    lwtest::commandOutput("sox -n -r 44100 -c 2 " + options + " '" + path + "' synth "
        + std::to_string(seconds) + " sine 200-2000 sine 3000-300 vol 0.8 2>&1");
    return path;
}

// A section of the file at path from offsetBeats into it, durationBeats long. A loop wraps its
// offset into the source; a one-shot keeps it as given.
loop::CSequencedObjectRef sectionOf(const std::string& path, double offsetBeats, double durationBeats,
    std::uint8_t mode = loop::CAudioSection::kModeLoop)
{
    const loop::IAudioSourceRef source
        = loop::CFileAudioSource::create(lwtest::fileURL(path), 0, false, false, false, false);
    loop::CAudioSectionRef section(new loop::CAudioSection(source, 0.0, durationBeats, -1));
    section->setMode(mode);
    section->setOffsetAllowingNegativeOffset(offsetBeats);
    return section;
}

// Decodes a file to interleaved little-endian 32-bit floats, two values for each stereo frame. The
// effects follow the output on sox's command line, so they are applied before the samples come
// back. Messages are dropped to keep them out of the sample data; a failed run shows up as missing
// samples, which is why the tests check sizes.
std::vector<float> floatsOf(const std::string& path, const std::string& effects = "")
{
    return lwtest::samplesOf<float>(
        lwtest::commandOutput("sox '" + path + "' -t f32 -L - " + effects + " 2>/dev/null"));
}

// The trailing s makes sox count samples per channel instead of seconds, so ranges are exact to
// the frame.
std::string frames(std::int64_t count)
{
    return std::to_string(count) + "s";
}

// Looks at the common length alone, and gives 0 when either side is empty, so callers must compare
// the sizes first.
float largestDifference(const std::vector<float>& a, const std::vector<float>& b)
{
    float most = 0.0f;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        most = std::max(most, std::fabs(a[i] - b[i]));
    return most;
}

// Gives an empty string for a file that can't be opened; the caller checks separately that the
// file exists.
std::string contentsOf(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Sorted because a directory is listed in no particular order, and two listings are to be compared
// for equality.
std::vector<std::string> namesIn(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class SectionWriter : public testing::Test
{
protected:
    void SetUp() override
    {
        // A skip in SetUp also keeps the test's body from running, so no test goes on to compare
        // empty sox output.
        if (!haveSox())
            GTEST_SKIP() << "sox is not installed";
    }

    // Each test gets a fresh fixture and so its own folder, but the cases looped over inside one
    // test share it and need distinct file names or a clean-up.
    lwtest::ScratchDir scratch;
    TimedModel timed;
};

TEST_F(SectionWriter, FadedSectionsEqualSoxTrimAndFade)
{
    struct Case {
        const char* name;
        const char* soxOptions;
        double offsetBeats;
        double durationBeats;
        // The written file is expected to keep the word length and encoding that soxOptions gave
        // the source.
        UInt32 expectedBits;
        bool expectedFloat;
        const char* sourceExtension;
    };
    // Offsets and lengths are whole frames at 120 beats per minute; 4 beats cover several
    // processing chunks, so chunk joins are compared too. A little-endian source is stored
    // otherwise than the file it gives.
    const Case cases[] = {
        { "16-bit", "-b 16", 0.5, 4.0, 16, false, ".aiff" },
        { "24-bit", "-b 24", 1.5, 3.0, 24, false, ".aiff" },
        { "float", "-e floating-point -b 32", 0.0, 5.5, 32, true, ".aifc" },
        { "24-bit-wave", "-b 24", 1.5, 3.0, 24, false, ".wav" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string source
            = sweepFile(scratch, std::string("source-") + c.name + c.sourceExtension, 4.0, c.soxOptions);
        const std::string target = (scratch / (std::string("section-") + c.name + ".aiff")).string();
        // The duration goes in twice: as the length of the section, and as the beat count for the
        // basic record. The last argument is the fade in seconds, here 0.05 * 44100 = 2205 frames.
        loop::CSectionWriterRef writer(
            new loop::CSectionWriter(sectionOf(source, c.offsetBeats, c.durationBeats),
                lwtest::fileURL(target), timed.model, false, c.durationBeats, false, 0.05f));
        ASSERT_TRUE(writer->writeSection());

        // The casts cut off fractions, which is harmless for whole frames: 0.5 beats is 11025 and
        // 4 beats is 88200.
        const auto start = std::int64_t(c.offsetBeats * kFramesPerBeat);
        const auto count = std::int64_t(c.durationBeats * kFramesPerBeat);
        EXPECT_EQ(writer->sourceStartFrame(), start);
        EXPECT_EQ(writer->frameCount(), count);
        // Trimming comes first so that the fades count from the section's edges, not the source's.
        // For sox, q is a quarter-sine curve and -0 places the end of the fade-out at the end of
        // the audio.
        const std::vector<float> expected
            = floatsOf(source, "trim " + frames(start) + " " + frames(count) + " fade q 0.05 -0 0.05");
        const std::vector<float> written = floatsOf(target);
        // Two channels, hence two values a frame. These size checks must precede
        // largestDifference, which ignores a surplus on either side.
        ASSERT_EQ(written.size(), std::size_t(count) * 2);
        ASSERT_EQ(written.size(), expected.size());
        // The tolerance is about three steps of 16-bit audio, one step being 1/32768 or roughly
        // 0.00003.
        EXPECT_LT(largestDifference(written, expected), 1e-4f);
        // The fades are there: silence at the very start, almost none just before the end.
        EXPECT_EQ(written[0], 0.0f);
        EXPECT_EQ(written[1], 0.0f);

        EXPECT_EQ(lwtest::commandOutput("soxi -b '" + target + "'"), std::to_string(c.expectedBits) + "\n");
        // soxi names the encoding in words, and the word Floating tells a float file from a 32-bit
        // integer one.
        EXPECT_EQ(lwtest::commandOutput("soxi -e '" + target + "'").find("Floating") != std::string::npos,
            c.expectedFloat);
    }
}

// When the fades don't fit, the file becomes longer than the section asked for: a whole fade-in of
// 2205 frames from the section's start, then a whole fade-out of the 2205 source frames that
// follow, 4410 frames together.
TEST_F(SectionWriter, SectionShorterThanTwoFadesWritesBothFadesOnly)
{
    const std::string source = sweepFile(scratch, "source.aiff", 1.0, "-b 24");
    const std::string target = (scratch / "short.aiff").string();
    // 0.05 beats: 1102 frames, less than the two fades of 2205 frames each.
    loop::CSectionWriterRef writer(new loop::CSectionWriter(
        sectionOf(source, 0.5, 0.05), lwtest::fileURL(target), timed.model, false, 0.05, false, 0.05f));
    ASSERT_TRUE(writer->writeSection());

    // Offset 0.5 beats is frame 11025, so the fade-out's range starts at 11025 + 2205 = 13230.
    const std::int64_t start = 11025, fade = 2205;
    std::vector<float> expected
        = floatsOf(source, "trim " + frames(start) + " " + frames(fade) + " fade q 0.05");
    // A fade-in length of 0 leaves the start of this piece at full level, so just the closing fade
    // is applied.
    const std::vector<float> fadeOut
        = floatsOf(source, "trim " + frames(start + fade) + " " + frames(fade) + " fade q 0 -0 0.05");
    expected.insert(expected.end(), fadeOut.begin(), fadeOut.end());
    const std::vector<float> written = floatsOf(target);
    ASSERT_EQ(written.size(), std::size_t(2 * fade) * 2);
    ASSERT_EQ(expected.size(), written.size());
    EXPECT_LT(largestDifference(written, expected), 1e-4f);
}

TEST_F(SectionWriter, NoFadeCopiesTheRangeUnchanged)
{
    const std::string source = sweepFile(scratch, "source.aiff", 2.0, "-b 16");
    const std::string target = (scratch / "plain.aiff").string();
    loop::CSectionWriterRef writer(new loop::CSectionWriter(
        sectionOf(source, 1.0, 2.0), lwtest::fileURL(target), timed.model, false, 2.0, false, 0.0f));
    ASSERT_TRUE(writer->writeSection());
    const std::vector<float> expected = floatsOf(source, "trim 22050s 44100s");
    // Exact equality, with no tolerance: without fades the samples must not pass through any gain.
    // Comparing the vectors covers the length as well.
    EXPECT_EQ(floatsOf(target), expected);
}

// The record as fillBasicInfo makes it, and as it reads back from a written file.
TEST_F(SectionWriter, BasicRecordCarriesBeatsKeyAndSignature)
{
    struct Case {
        const char* name;
        std::int32_t key;
        std::int16_t numerator, denominator;
        bool oneShot;
        double beats;
        std::uint32_t expectedBeats;
        std::int16_t expectedRoot;
    };
    // The valid keys follow 48 + (key + 9) mod 12: key 0 gives 57, key 3 gives 48 and key 11 gives
    // 56. Beats are counted in the signature's denominator, so 3 beats in 6/8 become 3 * 8 / 4 =
    // 6, and 2.6 in 3/4 rounds to 3.
    const Case cases[] = {
        { "key 0 is A", 0, 4, 4, false, 4.0, 4, 57 },
        { "key 2 is the top of the octave", 2, 4, 4, false, 4.0, 4, 59 },
        { "key 3 wraps to its bottom", 3, 4, 4, false, 4.0, 4, 48 },
        { "key 11", 11, 4, 4, false, 4.0, 4, 56 },
        { "key 12 is no key", 12, 4, 4, false, 4.0, 4, -1 },
        { "a key no document has", 40, 4, 4, false, 4.0, 4, -1 },
        { "a one-shot has no key", 3, 4, 4, true, 4.0, 4, -1 },
        { "beats double in 6/8", 3, 6, 8, false, 3.0, 6, 48 },
        { "beats are rounded", 5, 3, 4, false, 2.6, 3, 50 },
    };
    // 2 s, so that every beat count here reads back as a plausible tempo.
    const std::string source = sweepFile(scratch, "source.aiff", 2.0, "-b 16");
    // Files are numbered because the case names contain spaces and, in 6/8, a slash that would be
    // taken for a folder.
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The model is shared by the cases, so each one sets both key and signature and nothing
        // carries over from the case before.
        timed.model->setKey(c.key);
        timed.model->setTimeSignature({ c.numerator, c.denominator });
        const std::string target = (scratch / ("described-" + std::to_string(index++) + ".aiff")).string();
        // The section stays 4 beats long while c.beats varies, which shows that the recorded beat
        // count comes from the argument and not from the section.
        loop::CSectionWriterRef writer(new loop::CSectionWriter(sectionOf(source, 0.0, 4.0),
            lwtest::fileURL(target), timed.model, c.oneShot, c.beats, false, 0.05f));

        loop::BasicInfo filled;
        // Filled before anything is written, so the record can't depend on the finished file.
        writer->fillBasicInfo(filled);
        ASSERT_TRUE(writer->writeSection());
        const loop::IFileRef written = loop::IFile::create(lwtest::fileURL(target), false, false);
        ASSERT_TRUE(written);
        const loop::IFileParserRef parser = written->parser();
        ASSERT_TRUE(parser);
        parser->parse(loop::kParseAll);
        ASSERT_TRUE(parser->hasBasicInfo());
        loop::BasicInfo read;
        parser->getBasicInfo(read);

        // Both records go through the same checks, and the address tells which one is at hand, for
        // the two places where reading back differs.
        for (const loop::BasicInfo* info : { &filled, &read }) {
            const bool readBack = info == &read;
            SCOPED_TRACE(readBack ? "read back" : "filled");
            EXPECT_EQ(info->version, 1u);
            // A reader takes a one-shot's beats from its length, and stored "no key" as none.
            if (!(readBack && c.oneShot)) {
                EXPECT_EQ(info->numberOfBeats, c.expectedBeats);
            }
            EXPECT_EQ(info->rootNote,
                readBack && c.expectedRoot == -1 ? loop::BasicInfo::kNoRootNote : c.expectedRoot);
            EXPECT_EQ(info->scaleType, loop::BasicInfo::kScaleNeither);
            EXPECT_EQ(info->timeSignatureNumerator, c.numerator);
            EXPECT_EQ(info->timeSignatureDenominator, c.denominator);
            EXPECT_EQ(info->loopType, c.oneShot ? loop::BasicInfo::kOneShot : loop::BasicInfo::kLoop);
        }
    }
}

// A read that comes back short throws, and what the target named before stays as it was, with
// nothing left beside it.
TEST_F(SectionWriter, ShortReadLeavesNoPartialFile)
{
    struct Case {
        const char* name;
        double offsetBeats;
        double durationBeats;
        // The third case must be a one-shot: a loop would wrap offset 3 back into the 2-beat
        // source and the read would succeed.
        std::uint8_t mode;
    };
    // The source holds 2 beats (1 s).
    const Case cases[] = {
        { "the middle runs past the end", 0.0, 4.0, loop::CAudioSection::kModeLoop },
        { "only the fade-out runs past the end", 0.0, 2.04, loop::CAudioSection::kModeLoop },
        { "the section starts after the source's end", 3.0, 1.0, loop::CAudioSection::kModeOneShot },
    };
    // One second is 44100 frames. A section of 2.04 beats is 44982 frames and its fade-out starts
    // at 42777, so everything before the fade-out can be read and the failure comes at the last
    // step, 882 frames past the end.
    const std::string source = sweepFile(scratch, "source.aiff", 1.0, "-b 16");
    for (const bool targetExists : { false, true }) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (targetExists ? ", over an old file" : ", new file"));
            const fs::path target = scratch / "section.aiff";
            std::string before;
            if (targetExists) {
                // The temporary stream is destroyed at the end of this statement, which flushes
                // and closes the file before contentsOf reads it.
                std::ofstream(target, std::ios::binary) << "an earlier section";
                before = contentsOf(target);
            }
            // Taken after the old file is made, so the listing includes it. Comparing whole
            // listings also catches a temporary file left under another name.
            const std::vector<std::string> namesBefore = namesIn(scratch.path());

            loop::CSectionWriterRef writer(
                new loop::CSectionWriter(sectionOf(source, c.offsetBeats, c.durationBeats, c.mode),
                    lwtest::fileURL(target.string()), timed.model, false, c.durationBeats, false, 0.05f));
            lwtest::expectFailure([&] { writer->writeSection(); }, 1, "Could not read audio data");

            EXPECT_EQ(namesIn(scratch.path()), namesBefore);
            EXPECT_EQ(fs::exists(target), targetExists);
            if (targetExists) {
                // The name alone would not show that the old file had been overwritten, so its
                // bytes are compared.
                EXPECT_EQ(contentsOf(target), before);
            }
            // The next case uses the same path and must find it free; removing a file that isn't
            // there is no error.
            fs::remove(target);
        }
    }
}

// The write is one subtask of the thread's progress task, closed however the write ends.
TEST_F(SectionWriter, ProgressIsOneSubtaskOfTheThreadsTask)
{
    const std::string source = sweepFile(scratch, "source.aiff", 3.0, "-b 16");
    struct Case {
        const char* name;
        double durationBeats; // the source holds 6
        bool succeeds;
    };
    const Case cases[] = { { "written", 5.0, true }, { "a short read", 8.0, false } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto task = LongRunningTask::taskWithMessage(QStringLiteral("Writing"), nullptr);
        task->setAllowUI(false);
        task->begin();
        // The next subtask is worth half of the task, so the fraction must read 0.5 once the write
        // has closed it, after a failure as well as after a success.
        task->setSubtaskWeight(0.5f);
        loop::CSectionWriterRef writer(new loop::CSectionWriter(sectionOf(source, 0.0, c.durationBeats),
            lwtest::fileURL((scratch / "section.aiff").string()), timed.model, false, c.durationBeats, false,
            0.05f));
        bool written = false;
        try {
            // The short read throws before the assignment, so written stays false. Only the
            // library's own exception is caught; another type would fail the test.
            written = writer->writeSection();
        } catch (const rurize::CException&) {
        }
        EXPECT_EQ(written, c.succeeds);
        // Checked after the exception too, so the subtask has to be closed while the stack
        // unwinds.
        EXPECT_FALSE(task->haveSubtask());
        EXPECT_FLOAT_EQ(task->fractionComplete(), 0.5f);
        // Ended here so that the next case begins its own task on this thread without this one
        // still open.
        task->end();
    }
}

TEST_F(SectionWriter, MissingPiecesAreEmptyReferenceFailures)
{
    // The source and target are good ones, so each case fails for the one piece it lacks.
    const std::string source = sweepFile(scratch, "source.aiff", 1.0, "-b 16");
    const CURLRef target = lwtest::fileURL((scratch / "section.aiff").string());
    struct Case {
        const char* name;
        loop::CSequencedObjectRef section;
        loop::CLoopModelRef model;
    };
    // The second case passes a valid object of the wrong kind, which has to end in the same
    // failure as a null reference.
    const Case cases[] = {
        { "no section", {}, timed.model },
        { "not an audio section", loop::CSequencedObjectRef(new loop::CSequencedObject(0.0, 1.0)),
            timed.model },
        { "a section without a source", loop::CAudioSectionRef(new loop::CAudioSection()), timed.model },
        { "no model", sectionOf(source, 0.0, 1.0), {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        loop::CSectionWriterRef writer(
            new loop::CSectionWriter(c.section, target, c.model, false, 1.0, false, 0.05f));
        EXPECT_EQ(lwtest::caught([&] { writer->writeSection(); }).getType(), 2);
        // The cases share one target path, so a file left by any of them would show up here.
        EXPECT_FALSE(fs::exists(scratch / "section.aiff"));
    }
}

} // namespace
