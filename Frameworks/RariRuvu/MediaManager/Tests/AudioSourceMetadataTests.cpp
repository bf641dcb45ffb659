/*
 * Checks what an audio source reports about its file beyond the samples: loop tags, format names,
 * channel names, texts, broadcast-wave fields and iXML. Most tests write a file into the scratch
 * directory, add metadata with the project's own writer or an outside tool, and then open it
 * through the fixture. The file has to be finished before it is opened, so a test that changes a
 * file later opens a new source to see the change. Outside tools give expected values that do not
 * depend on the code under test.
 */
#include "AudioSourceTestSupport.h"

#include "CCoreAudioFileWriter.h"
#include "IFile.h"

#include <AudioToolbox/AudioFile.h>

#include <QDateTime>

#include <cstdio>
#include <fstream>

using namespace audiotest;

namespace
{

// The defaults describe a 4/4 loop with no beats, no root note and no key. A null category means
// that no category record is written at all, so subcategory and genre count only when category is
// set.
struct Tags {
    std::int16_t loopType = loop::BasicInfo::kLoop;
    std::uint32_t beats = 0;
    std::int16_t rootNote = loop::BasicInfo::kNoRootNote;
    std::uint16_t scaleType = loop::BasicInfo::kScaleNeither;
    std::int16_t numerator = 4, denominator = 4;
    bool transients = false;
    const char* category = nullptr; // with subcategory and genre below
    const char* subcategory = "";
    const char* genre = "";
};

// Writes a loop description in place through the file layer's writer.
void tag(const std::string& path, const Tags& tags)
{
    const loop::IFileRef file = loop::IFile::create(mediatest::fileURL(path), false, false);
    loop::FormatInfo format;
    file->parser()->getFormatInfo(format);
    // The extension alone picks the container, and the match is case-sensitive: a name that ends
    // in neither .wav nor .caf is written as AIFF, so callers must name their files to suit.
    const UInt32 type = path.ends_with(".wav") ? kAudioFileWAVEType
        : path.ends_with(".caf")               ? kAudioFileCAFType
                                               : kAudioFileAIFFType;
    rurize::CSharedObjectRef<loop::CCoreAudioFileWriter> writer(
        new loop::CCoreAudioFileWriter(mediatest::fileURL(path), type, format.description, false));
    loop::BasicInfo basic;
    basic.version = 1;
    basic.loopType = tags.loopType;
    basic.numberOfBeats = tags.beats;
    basic.rootNote = tags.rootNote;
    basic.scaleType = tags.scaleType;
    basic.timeSignatureNumerator = tags.numerator;
    basic.timeSignatureDenominator = tags.denominator;
    writer->writeBasicInfo(basic);
    if (tags.transients) {
        loop::TransientEntry entry;
        entry.frame = 100;
        writer->writeTransients(16, 50, { entry });
    }
    if (tags.category) {
        loop::CategoryPair category {};
        loop::TextField genre {}, empty {};
        loop::setTextField(category[0], tags.category);
        loop::setTextField(category[1], tags.subcategory);
        loop::setTextField(genre, tags.genre);
        writer->writeCategories(category, genre, empty, empty, {});
    }
    writer.reset();
}

class AudioSourceMetadata : public AudioSourceTest
{
protected:
    // Makes the file, tags it and only then opens it, so the returned source has the tags from the
    // start. Even default tags write a basic loop description, unlike a file that tag() never
    // touched.
    std::shared_ptr<AudioSource> sine(const std::string& name, double seconds, const Tags& tags)
    {
        const std::string file = path(name);
        mediatest::makeSine(file, seconds);
        tag(file, tags);
        return open(file);
    }
};

} // namespace

TEST_F(AudioSourceMetadata, LoopInformationFromTheWritersTags)
{
    Tags tagged;
    tagged.beats = 8;
    tagged.rootNote = 50; // D
    tagged.scaleType = loop::BasicInfo::kScaleNeither;
    tagged.numerator = 3; // beats are quarter notes: 8 of them in 4 s is 120 BPM
    tagged.denominator = 4;
    tagged.category = "Drums";
    tagged.subcategory = "Kits";
    tagged.genre = "Rock/Blues";
    auto loop = sine("Tagged.aif", 4.0, tagged);
    // 8 beats in 4 seconds are 2 a second, which is 120 a minute. The 3/4 signature must not
    // change that.
    EXPECT_FLOAT_EQ(loop->tempo(), 120.0f);
    EXPECT_EQ(loop->midiRootNote(), 50u);
    EXPECT_EQ(loop->key(), QStringLiteral("D"));
    EXPECT_EQ(loop->scale(), QStringLiteral("Neither Key"));
    EXPECT_EQ(loop->timeSignatureString(), QStringLiteral("3/4"));
    EXPECT_EQ(loop->timeSignatureTopNumber(), 3);
    EXPECT_EQ(loop->genreString(), QStringLiteral("Rock/Blues"));
    EXPECT_EQ(loop->instrumentTypeString(), QStringLiteral("Drums"));
    EXPECT_EQ(loop->instrumentSubTypeString(), QStringLiteral("Kits"));
    EXPECT_EQ(loop->instrumentString(), QStringLiteral("Drums Kits"));
    // Half the sample rate: the sine file runs at 8000 Hz.
    EXPECT_DOUBLE_EQ(loop->nyquistFrequency(), 4000.0);

    // Without a root note the key reads as the word "none" rather than as an empty text. The null
    // category leaves the file without a genre.
    Tags plain;
    auto untagged = sine("Plain.aif", 1.0, plain);
    EXPECT_EQ(untagged->key(), QStringLiteral("none"));
    EXPECT_TRUE(untagged->genreString().isEmpty());
}

TEST_F(AudioSourceMetadata, ScaleNamesAndUnknownScaleTypes)
{
    const struct {
        std::uint16_t scaleType;
        const char* name; // null: no name
    } cases[] = {
        { 0, "Any Key" },
        { 1, "Minor" },
        { 2, "Major" },
        { 3, "Neither Key" },
        { 4, "Both Keys" },
        { 7, nullptr },
    };
    const std::string file = path("Scale.aif");
    mediatest::makeSine(file, 1.0);
    for (const auto& c : cases) {
        // The scale type is changed only in the parser's copy of the information and not in the
        // file, so each case opens the file afresh. That lets the test use 7, a value without a
        // name, for which the scale must be a null string and not just an empty one.
        auto source = open(file);
        loop::BasicInfo basic;
        source->sourceRef()->getParser()->getBasicInfo(basic);
        basic.scaleType = c.scaleType; // as a file with any scale type would read
        source->sourceRef()->getParser()->setBasicInfo(basic);
        const QString scale = source->scale();
        if (c.name)
            EXPECT_EQ(scale, QString::fromLatin1(c.name));
        else
            EXPECT_TRUE(scale.isNull()) << c.scaleType;
    }
}

TEST_F(AudioSourceMetadata, TempoOfAFileWithoutLengthIsTheDefault)
{
    const std::string file = path("Empty.wav");
    // With 0 frames the duration is 0 seconds, so no tempo can be worked out from beats over time,
    // and 120 has to come back instead of a division by zero.
    writeWAV(file, 1, 0);
    EXPECT_FLOAT_EQ(open(file)->tempo(), 120.0f);
}

TEST_F(AudioSourceMetadata, HintQualityCountsBeatsTransientsAndCategories)
{
    Tags full;
    full.beats = 4;
    full.transients = true;
    full.category = "Bass";
    Tags oneShot = full;
    oneShot.loopType = loop::BasicInfo::kOneShot;
    // Both tagged files carry the same 4 beats, transients and category, and differ only in loop
    // type: the loop scores 7, the one-shot just 1. So the type decides how much the other hints
    // count.
    const struct {
        const char* name;
        Tags tags;
        bool tagged;
        std::uint32_t quality;
    } cases[] = {
        { "Full.aif", full, true, 7 },
        { "OneShot.aif", oneShot, true, 1 },
        { "Nothing.aif", Tags {}, false, 0 },
    };
    for (const auto& c : cases) {
        const std::string file = path(c.name);
        mediatest::makeSine(file, 2.0);
        // The last case skips this step, so its file has no loop description at all, not one
        // filled with defaults.
        if (c.tagged)
            tag(file, c.tags);
        EXPECT_EQ(open(file)->hintQuality(), c.quality) << c.name;
    }
}

TEST_F(AudioSourceMetadata, FormatNamesAndLosslessBitDepth)
{
    const std::string pcm = path("Pcm.aif");
    const std::string ulaw = path("Ulaw.wav");
    const std::string source24 = path("Source24.wav");
    const std::string lossless = path("Lossless.caf");
    mediatest::makeSine(pcm, 0.1);
    // u-law keeps 8 bits for each 16-bit sample, which is the 2:1 in the expected name.
    lwtest::commandOutput("sox -n -r 8000 -c 1 -e u-law '" + ulaw + "' synth 0.1 sine 440");
    mediatest::makeSine(source24, 0.2, 1, 44100, 24);
    lwtest::commandOutput(
        "ffmpeg -v error -y -i '" + source24 + "' -c:a alac -fflags +bitexact '" + lossless + "'");

    EXPECT_EQ(open(pcm)->formatDescription(), QStringLiteral("Linear PCM, 16-bit big-endian signed integer"));
    EXPECT_EQ(open(ulaw)->formatDescription(), QStringLiteral("\u00B5-law 2:1"));
    EXPECT_EQ(open(pcm)->bitDepth(), 16u);

    // The outside encoder leaves the flags at 0: no depth to tell.
    auto encoded = open(lossless);
    EXPECT_EQ(encoded->formatInfo().mFormatID, UInt32('alac'));
    EXPECT_EQ(encoded->bitDepth(), 0u);
    // Lets go of the file before its bytes are changed in place below.
    encoded.reset();

    // The same file with its description saying "from 24-bit source".
    std::fstream bytes(lossless, std::ios::in | std::ios::out | std::ios::binary);
    std::string head(4096, '\0');
    bytes.read(head.data(), std::streamsize(head.size()));
    // A CAF chunk starts with a 4-byte type and an 8-byte size, 12 bytes in all. The sample rate
    // takes 8 more and the format ID 4, so the flags begin 24 bytes after the start of "desc".
    const std::size_t desc = head.find("desc");
    ASSERT_NE(desc, std::string::npos);
    // A file shorter than 4096 bytes ends the read early and sets the stream's fail bit, and then
    // the seek and the write would do nothing. Clearing the state makes both work whatever the
    // file's length.
    bytes.clear();
    bytes.seekp(std::streamoff(desc + 12 + 8 + 4)); // chunk header, rate, format ID: the flags
    // CAF numbers are big-endian, so the value 3 sits in the last of the four bytes.
    const char flags[4] = { 0, 0, 0, 3 };
    bytes.write(flags, 4);
    bytes.close();
    auto flagged = open(lossless);
    EXPECT_EQ(flagged->bitDepth(), 24u);
    EXPECT_EQ(flagged->formatDescription(), QStringLiteral("Lossless, from 24-bit source"));
    // Going offline drops the depth to 0, although the same source gave 24 just before.
    flagged->sourceRef()->setOffline(true);
    EXPECT_EQ(flagged->bitDepth(), 0u);
}

TEST_F(AudioSourceMetadata, ChannelNamesFromTheLayoutOrTheChannelCount)
{
    const std::string six = path("Six.aif");
    const std::string surround = path("Surround.wav");
    mediatest::makeSine(six, 0.05, 6);
    // ffmpeg stores the layout as the WAV channel mask.
    lwtest::commandOutput("ffmpeg -v error -y -f lavfi -i 'sine=frequency=440:duration=0.05' -af "
                          "'pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0' -fflags +bitexact -c:a pcm_s16le '"
        + surround + "'");
    // The AIFF gets its names from its count of six channels, the WAV from its stored layout.
    // Channels are counted from 0, so 5 is the last one. Index 6 is the first past the end, and
    // 100 shows that a far larger index also gives an empty name instead of a failure.
    const struct {
        const std::string* file;
        std::uint32_t channel;
        const char* name;
    } cases[] = {
        { &six, 0, "L" },
        { &six, 3, "LFE" },
        { &six, 5, "Rs" },
        { &six, 6, "" },
        { &six, 100, "" },
        { &surround, 0, "L" },
        { &surround, 2, "C" },
        { &surround, 3, "LFE" },
        { &surround, 4, "Ls" }, // the side pair of the channel mask
        { &surround, 5, "Rs" },
        { &surround, 6, "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(open(*c.file)->channelIdentifierForChannel(c.channel), QString::fromLatin1(c.name))
            << *c.file << " " << c.channel;
}

TEST_F(AudioSourceMetadata, TextsAreNullWhenTheFileHasNone)
{
    const std::string file = path("Texts.wav");
    mediatest::makeSine(file, 0.1);
    auto bare = open(file);
    EXPECT_TRUE(bare->title().isNull());
    EXPECT_TRUE(bare->copyright().isNull());
    EXPECT_FALSE(bare->startTimecode());
    // Releases the source before an outside tool rewrites the file. The texts are then read
    // through a new source.
    bare.reset();

    lwtest::commandOutput(
        "sndfile-metadata-set --str-title 'Zoda Groove' --str-artist 'Pat Zoda' --str-comment "
        "'Dry take' '"
        + file + "' >/dev/null");
    auto source = open(file);
    EXPECT_EQ(source->title(), QStringLiteral("Zoda Groove"));
    EXPECT_EQ(source->author(), QStringLiteral("Pat Zoda"));
    EXPECT_EQ(source->annotation(), QStringLiteral("Dry take"));
    EXPECT_TRUE(source->copyright().isNull());
}

TEST_F(AudioSourceMetadata, BroadcastWaveFields)
{
    const std::string file = path("Bext.wav");
    const std::string badDate = path("BadDate.wav");
    const std::string plain = path("Plain.wav");
    // Only the path and the date vary between the two encoded files, so a difference in what they
    // report comes from the date.
    const auto encode = [&](const std::string& out, const char* date) {
        lwtest::commandOutput(
            std::string("ffmpeg -v error -y -f lavfi -i 'sine=frequency=440:duration=0.1' -ar 48000 "
                        "-fflags +bitexact -write_bext 1 -metadata description='Zoda room tone' "
                        "-metadata originator='Zoda Recorder' -metadata originator_reference=ZODA0001 "
                        "-metadata origination_date=")
            + date + " -metadata origination_time=13:45:30 -metadata time_reference=48000 -c:a pcm_s16le '"
            + out + "'");
    };
    encode(file, "2007-06-15");
    // February has no 30th. The date must then be missing, while the other fields of the same
    // chunk still read normally, as the originator shows below.
    encode(badDate, "2007-02-30");
    mediatest::makeSine(plain, 0.1);

    auto source = open(file);
    EXPECT_EQ(source->BWFDescription(), QStringLiteral("Zoda room tone"));
    EXPECT_EQ(source->BWFOriginator(), QStringLiteral("Zoda Recorder"));
    EXPECT_EQ(source->BWFOriginatorReference(), QStringLiteral("ZODA0001"));
    const auto date = source->BWFOriginationDate();
    ASSERT_TRUE(date);
    EXPECT_EQ(*date, QDateTime(QDate(2007, 6, 15), QTime(13, 45, 30), Qt::LocalTime));
    const auto timecode = source->startTimecode();
    // The reference of 48000 samples at 48000 Hz is one second past midnight.
    ASSERT_TRUE(timecode); // the time reference gives the file's rate

    EXPECT_FALSE(open(badDate)->BWFOriginationDate());
    EXPECT_EQ(open(badDate)->BWFOriginator(), QStringLiteral("Zoda Recorder"));

    auto none = open(plain);
    EXPECT_TRUE(none->BWFDescription().isNull());
    EXPECT_FALSE(none->BWFOriginationDate());
}

TEST_F(AudioSourceMetadata, IXMLDocumentMatchesAnOutsideReader)
{
    const std::string xml
        = "<BWFXML><PROJECT>Zoda Session</PROJECT><SCENE>12A</SCENE><TAKE>3</TAKE></BWFXML>";
    const std::string file = path("Ixml.wav");
    writeWAV(file, 1, 100, 8000, {}, xml);
    // The outside reader gets the same XML as a plain file, since xmllint cannot look inside a
    // WAV.
    const std::string xmlFile = path("outside.xml");
    std::ofstream(xmlFile) << xml;
    auto source = open(file);
    const rurize::CXMLServiceRef document = source->iXMLMetadata();
    ASSERT_TRUE(document);
    for (const char* field : { "PROJECT", "SCENE", "TAKE" }) {
        std::string outside = lwtest::commandOutput(
            std::string("xmllint --xpath 'string(/BWFXML/") + field + ")' '" + xmlFile + "'");
        // xmllint ends its output with a newline that is not part of the value, so it is cut
        // before comparing.
        while (!outside.empty() && outside.back() == '\n')
            outside.pop_back();
        const rurize::CXMLServiceRef node
            = document->getChildByPath(lwtest::text(std::string("BWFXML/") + field));
        ASSERT_TRUE(node) << field;
        EXPECT_EQ(lwtest::textOf(node->getInnerText()), outside) << field;
    }
    std::remove(xmlFile.c_str());

    // Observers see the change around a reload.
    struct Observer : Foundation::KeyValueObserver {
        std::vector<bool> seen;
        void observeValueForKey(const QString&, Foundation::Object*, bool prior) override
        {
            seen.push_back(prior);
        }
    } observer;
    source->addObserver(&observer, QStringLiteral("iXMLMetadata"));
    source->reloadWithFile(loop::IFile::create(mediatest::fileURL(file), false, false));
    EXPECT_EQ(observer.seen, (std::vector<bool> { true, false }));
    // The observer lives on the stack and is destroyed before the source, which was declared
    // earlier. It has to be taken off first, or the source would be left with a dangling pointer.
    source->removeObserver(&observer, QStringLiteral("iXMLMetadata"));

    const std::string plain = path("NoIxml.wav");
    writeWAV(plain, 1, 100);
    EXPECT_FALSE(open(plain)->iXMLMetadata());
}
