// Movies and MP3 files as audio files: their parser, their data source, the factory and the
// classification, over small files made by ffmpeg.

#include "CException.h"
#include "CQTFileData.h"
#include "CQTFileParser.h"
#include "IFile.h"
#include "LoopFileFixtures.h"
#include "NodeTypesHelper.h"
#include "RurizeTestSupport.h"

#include <MovieFixtures.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

using namespace loop;

namespace
{

// Runs the movie parser and the movie data source over small generated files and compares them
// with known track layouts and with ffmpeg's own decoding. Parser tests build a parser on a URL, a
// track index and a single-track flag, parse the parts they need and only then ask for format,
// text or length. Data source tests read float frames directly and compare them bit for bit. The
// last test goes through the classification and the factory, which choose the parser and data
// source themselves. Fixtures come from one shared set, so a test that moves or damages a file
// works on a copy in a scratch directory.
std::string fixture(const char* name)
{
    return lwtest::MovieFixtures::shared().path(name);
}

// Dereferences the layout unchecked, so the caller must first make sure that the format has one.
std::vector<AudioChannelLabel> labelsOf(const FormatInfo& format)
{
    std::vector<AudioChannelLabel> labels;
    const AudioChannelLayout* layout = format.channelLayout->getLayout();
    for (UInt32 i = 0; i < layout->mNumberChannelDescriptions; ++i)
        labels.push_back(layout->mChannelDescriptions[i].mChannelLabel);
    return labels;
}

} // namespace

TEST(QTFileParser, ReportsTheChosenTrackWithItsOwnDiscreteChannels)
{
    struct Case {
        const char* name;
        std::uint32_t track;
        bool single;
        double rate;
        UInt32 bits;
        bool isFloat;
        // A label is 0x10000 plus the channel's position among all channels of the movie, not
        // within its track: the stereo track of two.mov follows one mono channel, so it gets
        // 0x10001 and 0x10002.
        std::vector<AudioChannelLabel> labels;
        // Counted at the rate reported in the same row: 132300 frames at 44100 Hz are three
        // seconds. With all tracks of two.mov together, its one second counts as 48000 frames,
        // though track 0 alone runs at 44100 Hz.
        std::uint64_t frames;
    } cases[] = {
        // The third mono track behind two others is discrete channel 2.
        { "three.mov", 2, true, 48000, 16, false, { 0x10002 }, 48000 },
        { "three.mov", 0, true, 44100, 16, false, { 0x10000 }, 44100 },
        // A stereo track behind a mono one keeps both its channels.
        { "two.mov", 1, true, 48000, 16, false, { 0x10001, 0x10002 }, 48000 },
        { "stereo.mp3", 0, true, 44100, 16, false, { 0x10000, 0x10001 }, 44100 },
        // All tracks: every channel, discrete, at the highest rate, as float.
        { "two.mov", 0, false, 48000, 32, true, { 0x10000, 0x10001, 0x10002 }, 48000 },
        { "long44k.mov", 0, true, 44100, 32, true, { 0x10000 }, 132300 },
        // A picture that runs on past the sound does not lengthen it.
        { "longer-picture-aac.mov", 0, true, 44100, 16, false, { 0x10000 }, 44100 },
        { "longer-picture-pcm.mov", 0, false, 44100, 32, true, { 0x10000 }, 44100 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " track " + std::to_string(c.track));
        const IFileParserRef parser(
            new CQTFileParser(looptest::fileURLFor(fixture(c.name)), c.track, c.single));
        parser->parse(kParseAll);
        FormatInfo format;
        parser->getFormatInfo(format);
        EXPECT_EQ(format.description.mSampleRate, c.rate);
        EXPECT_EQ(format.description.mBitsPerChannel, c.bits);
        EXPECT_EQ((format.description.mFormatFlags & kAudioFormatFlagIsFloat) != 0, c.isFloat);
        EXPECT_EQ(format.description.mChannelsPerFrame, UInt32(c.labels.size()));
        // Fatal, because labelsOf on the next line would follow a null layout.
        ASSERT_TRUE(format.channelLayout);
        EXPECT_EQ(labelsOf(format), c.labels);
        EXPECT_EQ(parser->lengthInFrames(), c.frames);
        // Nothing of a loop: a one-shot without transients, markers, takes or categories.
        EXPECT_EQ(parser->loopType(), BasicInfo::kOneShot);
        EXPECT_FALSE(parser->hasTransients());
        EXPECT_EQ(parser->markerCount(), 0u);
        EXPECT_EQ(parser->takeCount(), 0u);
        EXPECT_FALSE(parser->hasCategories());
    }
}

TEST(QTFileParser, TimeReferenceIsTheTimecodeTrackStart)
{
    const IFileParserRef parser(
        new CQTFileParser(looptest::fileURLFor(fixture("timecode-sound.mov")), 0, true));
    parser->parse(kParseTextInfo | kParseFormatInfo);
    TextInfo text;
    parser->getTextInfo(text);
    EXPECT_TRUE(text.timeReference.isDropFrame());
    // 30000/1001 is about 29.97 frames a second, the rate that drop-frame counting goes with.
    EXPECT_NEAR(text.timeReference.getRate(), 30000.0 / 1001.0, 1e-9);
    EXPECT_EQ(text.timeReference.getHours(), 1);
    EXPECT_EQ(text.timeReference.getMinutes(), 0);

    const IFileParserRef plain(new CQTFileParser(looptest::fileURLFor(fixture("two.mov")), 0, false));
    plain->parse(kParseTextInfo);
    // text still holds the first movie's time reference, so the check below also shows that a
    // movie without timecode overwrites it instead of leaving the old rate standing.
    plain->getTextInfo(text);
    EXPECT_FALSE(text.timeReference.hasKnownRate());
}

TEST(QTFileParser, MetadataIsNotSupportedAndSaysSoPlainly)
{
    const IFileParserRef parser(new CQTFileParser(looptest::fileURLFor(fixture("two.mov")), 0, false));
    // No parse comes first: the refusal does not depend on the file having been read.
    const rurize::CException e = lwtest::caught([&] { parser->supportsMetadata(); });
    EXPECT_EQ(e.getType(), 1);
    EXPECT_STREQ(e.getMessage(), "function is not implemented");
}

TEST(QTFileParser, TextThenFormatAnalysesTheMovieOnce)
{
    // The file is gone after the first parse: a second analysis would fail.
    lwtest::ScratchDir dir;
    const std::string path = (dir / "moved.mov").string();
    std::filesystem::copy_file(fixture("timecode-sound.mov"), path);
    // A second parser reads the copy while it is still in place and supplies the length to compare
    // with.
    const IFileParserRef whole(new CQTFileParser(looptest::fileURLFor(path), 0, true));
    whole->parse(kParseFormatInfo | kParseLength);
    const IFileParserRef parser(new CQTFileParser(looptest::fileURLFor(path), 0, true));
    // Only text is asked for, yet this parse must also keep what format and length need, as the
    // file is renamed before they are requested.
    parser->parse(kParseTextInfo);
    std::filesystem::rename(path, dir / "away.mov");
    parser->parse(kParseFormatInfo | kParseLength);
    FormatInfo format;
    parser->getFormatInfo(format);
    EXPECT_EQ(format.description.mSampleRate, 48000.0);
    EXPECT_EQ(parser->lengthInFrames(), whole->lengthInFrames());
    TextInfo text;
    // The text from the first parse must survive the second one, which did not ask for it.
    parser->getTextInfo(text);
    EXPECT_EQ(text.timeReference.getHours(), 1);

    // A parser that has not analysed the file yet fails on it.
    const IFileParserRef late(new CQTFileParser(looptest::fileURLFor(path), 0, true));
    // Shows that the rename really took the file away; without this, the parse above could have
    // passed by reading the file again.
    EXPECT_THROW(late->parse(kParseFormatInfo), rurize::CException);
}

TEST(QTFileParser, MissingTracksAndBrokenFilesFailClearly)
{
    lwtest::ScratchDir dir;
    const std::string source = fixture("two.mov");
    // The first 2000 bytes only, so the movie breaks off early.
    const std::string cut = (dir / "cut.mov").string();
    lwtest::commandOutput("head -c 2000 '" + source + "' > '" + cut + "'");
    const std::string spoiled = (dir / "spoiled.mov").string();
    // A genuine start of 100 bytes followed by 30000 random ones, which differ on each run; so the
    // table expects a failure but no particular message.
    lwtest::commandOutput(
        "head -c 100 '" + source + "' > '" + spoiled + "'; head -c 30000 /dev/urandom >> '" + spoiled + "'");
    struct Case {
        std::string path;
        std::uint32_t track;
        const char* message; // empty: any clear failure
    } cases[] = {
        // No third sound track: its format cannot be read.
        { fixture("two.mov"), 2, "error: Could not get source sample format" },
        { fixture("video.mov"), 0, "error: Could not get source sample format" },
        { cut, 0, "" },
        { spoiled, 0, "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        try {
            // Built inside the try block, so a failure may come from the constructor or from the
            // parse. An exception of another class is not caught here and fails the test.
            const IFileParserRef parser(new CQTFileParser(looptest::fileURLFor(c.path), c.track, true));
            parser->parse(kParseFormatInfo | kParseLength);
            ADD_FAILURE() << "parsed";
        } catch (const rurize::CException& e) {
            EXPECT_EQ(e.getType(), 1);
            // The type is checked for every row, the wording only where the row gives one.
            if (*c.message) {
                EXPECT_STREQ(e.getMessage(), c.message);
            }
        }
    }
}

TEST(QTFileData, ReadsEqualWhatFfmpegDecodes)
{
    struct Case {
        const char* name;
        std::uint32_t track;
        UInt32 channels;
    } cases[] = {
        { "two.mov", 0, 1 }, // PCM
        { "aac.m4a", 0, 1 }, // AAC
        { "three.mov", 1, 1 }, // ALAC
        { "mono.mp3", 0, 1 }, { "stereo.mp3", 0, 2 }, // both channels of a stereo MP3
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = fixture(c.name);
        const rurize::CSharedObjectRef<CQTFileData> data(
            new CQTFileData(looptest::fileURLFor(path), c.track, true));
        const AudioStreamBasicDescription format = data->format();
        ASSERT_EQ(format.mChannelsPerFrame, c.channels);
        // Interleaved floats, so sizes here are frames times channels: a stereo file has two
        // values for each frame.
        const std::vector<float> theirs = lwtest::MovieFixtures::decoded(path, int(c.track));
        const std::int64_t length = data->lengthInFrames();
        // ffmpeg keeps a compressed track's last packet whole; the data ends at the track's end.
        ASSERT_LE(size_t(length) * c.channels, theirs.size());
        // The assertion before this must hold first: these sizes are unsigned, and a shorter
        // ffmpeg result would wrap to a huge number. The surplus allowed is under 2048 frames,
        // which is 4096 floats in stereo.
        EXPECT_LT(theirs.size() - size_t(length) * c.channels, size_t(2048) * c.channels);
        std::vector<float> ours(size_t(length) * c.channels);
        ASSERT_EQ(data->readFrames(0, length, ours.data(), true), length);
        // Compares bytes, without tolerance, and only over our length, which leaves ffmpeg's
        // surplus at the end out of it.
        EXPECT_EQ(std::memcmp(ours.data(), theirs.data(), ours.size() * sizeof(float)), 0);
    }
}

TEST(QTFileData, OnlyReadsAwayFromThePositionSetTheTime)
{
    const rurize::CSharedObjectRef<CQTFileData> data(
        new CQTFileData(looptest::fileURLFor(fixture("long44k.mov")), 0, true));
    const std::vector<float> theirs = lwtest::MovieFixtures::decoded(fixture("long44k.mov"), 0);
    std::vector<float> block(1000);
    struct Step {
        std::int64_t start;
        // The running total after the step, not the seeks of that step. The first read seeks once;
        // 1000 and 2000 start where the read before ended and add none. Then 50000 jumps ahead
        // (2), 51000 carries on from it, and 100 jumps back (3).
        std::uint32_t seeks;
    } steps[] = { { 0, 1 }, { 1000, 1 }, { 2000, 1 }, { 50000, 2 }, { 51000, 2 }, { 100, 3 } };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.start);
        // Fatal, since a short read would leave old samples in the block and make the comparison
        // below meaningless.
        ASSERT_EQ(data->readUncached(step.start, 1000, block.data()), 1000);
        EXPECT_EQ(data->seekCount(), step.seeks);
        // 4000 bytes are 1000 floats; the track is mono, so a frame number is also an index into
        // ffmpeg's samples.
        EXPECT_EQ(std::memcmp(block.data(), theirs.data() + step.start, 4000), 0);
    }
}

TEST(QTFileData, SingleTrackTwoOfThreeIsDiscreteChannelTwo)
{
    const rurize::CSharedObjectRef<CQTFileData> data(
        new CQTFileData(looptest::fileURLFor(fixture("three.mov")), 2, true));
    const AudioChannelLayout* layout = data->channelLayout()->getLayout();
    ASSERT_EQ(layout->mNumberChannelDescriptions, 1u);
    // The data source must number channels as the parser does: two mono tracks come before this
    // one, hence 0x10002 although it has a single channel.
    EXPECT_EQ(layout->mChannelDescriptions[0].mChannelLabel, 0x10002u);
    EXPECT_EQ(data->format().mSampleRate, 48000.0);
    CQTFileData::takeAllOffline();
}

TEST(QTFile, FactoryAndClassificationOfMovies)
{
    lwtest::ScratchDir dir;
    const std::string unnamed = (dir / "noextension").string();
    // 3000 equal bytes under a name without extension: neither the name nor the content points to
    // a movie.
    std::ofstream(unnamed, std::ios::binary) << std::string(3000, '\x11');
    struct Case {
        std::string path;
        NodeType type;
        bool audio;
        bool video;
    } cases[] = {
        { fixture("two.mov"), kNodeTypeMovie, true, false },
        { fixture("video.mov"), kNodeTypeMovie, false, true },
        // No table names Matroska: the movie layer's judgement by name does.
        { fixture("sound.mkv"), kNodeTypeMovie, true, false },
        { unnamed, kNodeTypeUnknown, false, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const NodeType type = nodeTypeOfURL(looptest::fileURLFor(c.path));
        EXPECT_EQ(type, c.type);
        // Takes the type just computed, as a caller would. Both .mov files share one type, so
        // their differing answers for audio and video must come from the file at the path.
        EXPECT_EQ(nodeTypeHasAudioAtPath(type, c.path), c.audio);
        EXPECT_EQ(nodeTypeHasVideo(type, c.path), c.video);
    }

    // An MP3 is read single-track, whatever the caller asks.
    const IFileRef mp3 = IFile::create(looptest::fileURLFor(fixture("stereo.mp3")), 0, false, false, false);
    // The cast gives null for any other parser class, so the assertion checks which one the
    // factory chose before it is used.
    const auto* parser = dynamic_cast<const CQTFileParser*>(mp3->parser().get());
    ASSERT_TRUE(parser);
    EXPECT_TRUE(parser->singleTrack());
    ASSERT_TRUE(dynamic_cast<const CQTFileData*>(mp3->fileData().get()));
    EXPECT_EQ(mp3->fileData()->format().mChannelsPerFrame, 2u);

    // The short form opens sound track 0 of a movie.
    const IFileRef movie = IFile::create(looptest::fileURLFor(fixture("two.mov")), false, true);
    FormatInfo format;
    // The format is there without a parse call here, unlike with the parsers built by hand above.
    movie->parser()->getFormatInfo(format);
    // 44100 Hz and one channel tell track 0 apart from the whole movie, which would report 48000
    // Hz and three channels.
    EXPECT_EQ(format.description.mSampleRate, 44100.0);
    EXPECT_EQ(format.description.mChannelsPerFrame, 1u);
    EXPECT_EQ(movie->fileData()->lengthInFrames(), 44100);
}
