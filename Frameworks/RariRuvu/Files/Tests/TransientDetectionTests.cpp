// Transient detection on synthetic audio: silence, click tracks at several rates and channel
// counts, and audio too short for one analysis window.

#include "AllocationCounter.h"
#include "CCAFFileParser.h"
#include "CException.h"
#include "CMemoryFileContext.h"
#include "IFile.h"
#include "IFileParser.h"
#include "LoopFileFixtures.h"

#include <TestScratch.h>
#include <ToolOutput.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <new>

using namespace loop;
using looptest::framesOf;

namespace
{

std::vector<float> silence(std::uint64_t frames, std::uint32_t channels)
{
    return std::vector<float>(frames * channels, 0.0f);
}

TEST(TransientDetection, SilentLoopGetsTheGrid)
{
    const auto audio = silence(88200, 1);
    TransientDetectionState state;
    analyseTransientEnergy(audio.data(), 88200, 1, 44100, state);
    const auto result = pickTransients(state, 4, 50, 16, 44100);
    std::vector<std::uint32_t> expected = { 0 };
    for (std::uint32_t k = 1; k <= 16; ++k)
        expected.push_back(5512 * k);
    EXPECT_EQ(framesOf(result), expected);
    for (const auto& e : result) {
        EXPECT_EQ(e.detected, 1u);
        EXPECT_EQ(e.type, 1u);
    }
    EXPECT_EQ(result[1].gridPoint, 1u);
    // Without beats there is no grid and no onset: the whole file.
    EXPECT_EQ(framesOf(pickTransients(state, 0, 50, 16, 44100)), (std::vector<std::uint32_t> { 0, 88200 }));
    // Without a time signature the work list cannot be sized.
    EXPECT_THROW(pickTransients(state, -1, 50, 16, 44100), std::bad_alloc);
}

struct ClickTrack {
    const char* name;
    double rate;
    std::uint32_t channels;
    std::uint32_t clickChannel; // the clicks are only in this channel
};

class Clicks : public ::testing::TestWithParam<ClickTrack>
{
};

TEST_P(Clicks, EachClickIsFoundWithinOneWindow)
{
    const ClickTrack& t = GetParam();
    const auto frames = static_cast<std::uint64_t>(t.rate * 2);
    std::vector<float> audio = silence(frames, t.channels);
    std::srand(7);
    for (float& s : audio)
        s = float(std::rand() % 2001 - 1000) * 1e-6f; // a little noise everywhere
    std::vector<std::uint64_t> clicks;
    for (double seconds : { 0.3, 0.8, 1.3, 1.7 })
        clicks.push_back(static_cast<std::uint64_t>(seconds * t.rate) + 17);
    for (std::uint64_t c : clicks)
        for (int k = 0; k < 3; ++k)
            audio[(c + k) * t.channels + t.clickChannel] = k % 2 ? -0.9f : 0.9f;

    TransientDetectionState state;
    analyseTransientEnergy(audio.data(), frames, t.channels, t.rate, state);
    // Fed in uneven pieces, a window split between two pieces sums the same.
    TransientDetectionState pieces;
    TransientEnergyAnalyser analyser(frames, t.channels, t.rate, pieces);
    for (std::uint64_t start = 0, n = 1; start < frames; start += n, n = n * 3 % 1999 + 1)
        analyser.add(audio.data() + start * t.channels, std::min(n, frames - start));
    analyser.finish();
    EXPECT_EQ(pieces.windowEnergies, state.windowEnergies);
    EXPECT_EQ(pieces.meanEnergy, state.meanEnergy);
    const auto result = pickTransients(state, 4, 50, 16, t.rate);
    for (std::uint64_t c : clicks) {
        bool found = false;
        for (const auto& e : result)
            if (!e.gridPoint && e.frame <= c && c - e.frame < state.windowLength)
                found = true;
        EXPECT_TRUE(found) << "click at " << c;
    }
    for (std::size_t i = 1; i < result.size(); ++i)
        EXPECT_GT(result[i].frame, result[i - 1].frame);
}

INSTANTIATE_TEST_SUITE_P(RatesAndChannels, Clicks,
    ::testing::Values(ClickTrack { "Mono44100", 44100, 1, 0 }, ClickTrack { "Stereo48000", 48000, 2, 1 },
        ClickTrack { "Six96000", 96000, 6, 4 }, ClickTrack { "Eight22050", 22050, 8, 7 },
        ClickTrack { "Three11025", 11025, 3, 2 }),
    [](const ::testing::TestParamInfo<ClickTrack>& info) { return std::string(info.param.name); });

TEST(TransientDetection, AudioShorterThanAWindowIsTheWholeFile)
{
    const auto audio = silence(22, 2); // 0.5 ms
    TransientDetectionState state;
    analyseTransientEnergy(audio.data(), 22, 2, 44100, state);
    EXPECT_EQ(framesOf(pickTransients(state, 4, 50, 16, 44100)), (std::vector<std::uint32_t> { 0, 22 }));
    analyseTransientEnergy(audio.data(), 0, 2, 44100, state);
    EXPECT_EQ(framesOf(pickTransients(state, 4, 50, 16, 44100)), (std::vector<std::uint32_t> { 0, 0 }));
}

// Audio that ends before the frames announced (a file cut short) is analysed as the audio
// delivered, as if its length had been known.
TEST(TransientDetection, AudioEndingEarlyIsAnalysedAsWhatCame)
{
    std::vector<float> audio = silence(30000, 2);
    for (std::size_t i = 0; i < audio.size(); ++i)
        audio[i] = float(i % 97) * 0.01f;
    for (const std::uint64_t delivered : { 0u, 1u, 2u, 46u, 47u, 12345u, 30000u }) {
        SCOPED_TRACE(delivered);
        TransientDetectionState whole, cut;
        analyseTransientEnergy(audio.data(), delivered, 2, 44100, whole);
        TransientEnergyAnalyser analyser(44100, 2, 44100, cut);
        analyser.add(audio.data(), delivered);
        analyser.finish();
        EXPECT_EQ(cut.analysisLength, whole.analysisLength);
        EXPECT_EQ(cut.windowCount, whole.windowCount);
        EXPECT_EQ(cut.windowEnergies, whole.windowEnergies);
        EXPECT_EQ(cut.meanEnergy, whole.meanEnergy);
    }
}

TEST(TransientDetection, RatesBelow1000HzUseOneFrameWindows)
{
    std::vector<float> audio = silence(1000, 1);
    audio[300] = 1.0f;
    TransientDetectionState state;
    analyseTransientEnergy(audio.data(), 1000, 1, 500, state);
    EXPECT_EQ(state.windowLength, 1u);
    EXPECT_EQ(state.windowCount, 1002u);
    const auto result = pickTransients(state, 4, 50, 4, 500);
    ASSERT_GE(result.size(), 2u);
    EXPECT_EQ(result.front().frame, 0u);
    for (std::size_t i = 1; i < result.size(); ++i)
        EXPECT_GT(result[i].frame, result[i - 1].frame);
}

TEST(TransientDetection, NewSettingsReuseTheAnalysisAndRatesScale)
{
    std::vector<float> audio = silence(44100, 1);
    audio[20000] = 1.0f;
    TransientDetectionState state;
    analyseTransientEnergy(audio.data(), 44100, 1, 44100, state);
    const TransientDetectionState kept = state;
    const auto loose = pickTransients(state, 4, 90, 8, 44100);
    analyseTransientEnergy(audio.data(), 44100, 1, 44100, state);
    EXPECT_EQ(framesOf(pickTransients(kept, 4, 90, 8, 44100)), framesOf(loose));
    EXPECT_EQ(framesOf(pickTransients(state, 4, 90, 8, 44100)), framesOf(loose));
    // Analysed at 44100 Hz for a file at 88200 Hz: every frame doubles.
    const auto scaled = pickTransients(state, 4, 90, 8, 88200);
    ASSERT_EQ(scaled.size(), loose.size());
    for (std::size_t i = 0; i < scaled.size(); ++i)
        EXPECT_EQ(scaled[i].frame, loose[i].frame * 2);
}

} // namespace

namespace
{

// Clicks in a compressed file are found through the file's data source, as in PCM; a parser
// without a data source cannot analyse.
TEST(TransientDetection, CompressedFilesGetTransientsThroughTheirDataSource)
{
    lwtest::ScratchDir dir;
    const std::string source = (dir / "clicks.wav").string();
    // A click every half second over silence.
    lwtest::commandOutput(
        "sox -n -r 44100 -c 1 -b 16 '" + source + "' synth 2 square 2 vol 0.001 gain -n -1 highpass 3000");
    for (const char* codec : { "alac", "pcm_s16be" }) {
        SCOPED_TRACE(codec);
        const std::string path = (dir / (std::string(codec) + ".caf")).string();
        lwtest::commandOutput(
            "ffmpeg -loglevel error -y -i '" + source + "' -c:a " + std::string(codec) + " '" + path + "'");
        const IFileRef file = IFile::create(looptest::fileURLFor(path), false, false);
        ASSERT_EQ(file->parser()->fileData().get(), file->fileData().get());
        file->parser()->setTimeSignature(4, 4);
        file->parser()->detectTransients(true);
        std::size_t detected = 0;
        for (const auto& e : file->parser()->transients())
            detected += !e.gridPoint && e.frame > 0;
        EXPECT_GE(detected, 3u);
    }
    CCAFFileParserRef bare(new CCAFFileParser(looptest::fileURLFor((dir / "pcm_s16be.caf").string())));
    bare->parse(kParseFormatInfo | kParseLength);
    try {
        bare->detectTransients(true);
        FAIL() << "no error";
    } catch (const rurize::CException& e) {
        EXPECT_EQ(e.getType(), 2);
    }
}

} // namespace

namespace
{

// Listing a file reads its transients, and a file without any has them detected: however long
// the file, only a piece of it is decoded at a time, and the analysis is not kept (many files are
// listed; the one whose settings change analyses again). A minute and a half of stereo decodes to
// 32 MB of floats.
TEST(TransientDetection, ListingALongFileDecodesItAPieceAtATime)
{
    lwtest::ScratchDir dir;
    const std::string warm = (dir / "warm.aif").string(), path = (dir / "long.aif").string();
    lwtest::commandOutput("sox -n -r 44100 -c 2 -b 16 '" + warm + "' synth 95 sine 300 vol 0.3");
    lwtest::commandOutput("cp '" + warm + "' '" + path + "'");
    // The disk cache makes its blocks on first use: with another file of the size read (and kept
    // open, which keeps its blocks), the file measured only reuses them.
    const IFileRef warmFile = IFile::create(looptest::fileURLFor(warm), false, false);
    warmFile->parser()->parse(kParseAll);

    const IFileRef file = IFile::create(looptest::fileURLFor(path), false, false);
    const IFileParserRef parser = file->parser();
    parser->parse(kParseFormatInfo | kParseLength | kParseBasicInfo);
    const std::uint64_t decodedBytes = parser->lengthInFrames() * 2 * sizeof(float);
    // Audio decoded whole is mapped apart from the heap: its own count shows it.
    CMemoryFileContext::resetMostBytesHeld();
    const std::uint64_t heldBefore = CMemoryFileContext::bytesHeld();
    lwtest::AllocationScope scope;
    parser->parse(kParseAll);
    const std::uint64_t decodedWhole = CMemoryFileContext::mostBytesHeld() - heldBefore;
    EXPECT_LT(scope.peakBytes() + decodedWhole, decodedBytes / 8) << decodedBytes << " bytes decoded";
    EXPECT_GE(parser->transients().size(), 2u);
    EXPECT_TRUE(parser->detectionBuffer().windowEnergies.empty());

    // A detection asked for by itself keeps its analysis for the next settings.
    const std::vector<TransientEntry> listed = parser->transients();
    parser->detectTransients(false);
    EXPECT_FALSE(parser->detectionBuffer().windowEnergies.empty());
    EXPECT_EQ(framesOf(parser->transients()), framesOf(listed));
}

} // namespace
