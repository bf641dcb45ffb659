// The loop description record: defaults, the parse dispatcher, and the checks and estimates every
// parser shares.

#include "IFileParser.h"

#include "CException.h"
#include "LoopFileFixtures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace loop;
using looptest::framesOf;
using looptest::transients;

namespace
{

// A parser over a made-up file: its parts come from the fields below; it counts its reads.
class FakeParser : public IFileParser
{
public:
    // Together these defaults make a file of two seconds, 88200 / 44100. A test that needs another
    // length sets frames before it calls parse, since readLength hands over whatever is here at
    // that moment.
    double rate = 44100;
    std::uint64_t frames = 88200;
    // The stored values are what the read hooks pass to the base class's setters, so a test can
    // compare what the file "holds" with what the record keeps after the shared checks.
    BasicInfo stored;
    std::vector<TransientEntry> storedTransients;
    // These tell a call that reached the hook from one answered out of what the record already
    // had.
    int formatReads = 0, basicReads = 0, transientReads = 0, textReads = 0, opens = 0;

    void open() override { ++opens; }
    void readFormatInfo() override
    {
        ++formatReads;
        FormatInfo f;
        f.description.mSampleRate = rate;
        f.description.mChannelsPerFrame = 1;
        setFormatInfo(f);
    }
    void readLength() override { setLengthInFrames(frames); }
    void readTransients() override
    {
        ++transientReads;
        setTransients(storedTransients);
    }
    void readHasTransients() override { }
    void readTextInfo() override { ++textReads; }
    void readCategories() override { }
    void readBasicInfo() override
    {
        ++basicReads;
        setBasicInfo(stored);
    }
    bool supportsMetadata() override { return true; }
    // An overriding destructor may not have a looser exception specification than the one it
    // overrides, so this compiles only while the base destructor is noexcept(false) too.
    ~FakeParser() noexcept(false) override = default;
};

// Loop type 1 marks a loop; the tests below expect 2 once a record is turned into a one-shot.
BasicInfo loop(std::uint32_t beats)
{
    BasicInfo b;
    b.version = 1;
    b.numberOfBeats = beats;
    b.loopType = 1;
    return b;
}

TEST(FileParserRecord, NewRecordDefaults)
{
    FakeParser p;
    std::int16_t n = 0, d = 0;
    p.getTimeSignature(n, d);
    EXPECT_EQ(n, 4);
    EXPECT_EQ(d, 4);
    BasicInfo b;
    p.getBasicInfo(b);
    EXPECT_EQ(b.scaleType, 3);
    EXPECT_EQ(p.loopType(), 2);
    EXPECT_EQ(p.numberOfBeats(), 0u);
    EXPECT_EQ(p.transientDetectionPercent(), 50u);
    EXPECT_EQ(p.transientDivision(), 16u);
    EXPECT_TRUE(p.transients().empty());
    EXPECT_EQ(p.lengthInQuarterNotes(), 0);
    TextField genre;
    p.getGenre(genre);
    EXPECT_EQ(textOfField(genre), "");
    FormatInfo f;
    // FAIL returns from the test, so reaching it cannot be mistaken for the exception that the
    // handler checks.
    try {
        p.getFormatInfo(f);
        FAIL() << "an unread format is not valid";
    } catch (const rurize::CException& e) {
        EXPECT_STREQ(e.getMessage(), "format info is not valid. Cannot return");
    }
    f.description.mSampleRate = -1.0;
    EXPECT_THROW(p.setFormatInfo(f), rurize::CException);
}

TEST(FileParserRecord, ValidationTurnsImplausibleLoopsIntoOneShots)
{
    // Tempo is beats x 60 / seconds. 4 beats in 2 s are 120 BPM and survive; 4 beats in 30 s are 8
    // BPM and 64 beats in 2 s are 1920 BPM, so both become one-shots. Their beat count is then
    // replaced by an estimate from the length: 4 for 2 s, 64 for 30 s.
    struct Case {
        const char* name;
        BasicInfo info;
        std::uint64_t frames;
        int loopType;
        std::uint32_t beats;
    } cases[] = {
        { "120BpmSurvives", loop(4), 88200, 1, 4 },
        { "8BpmBecomesOneShot", loop(4), 44100 * 30, 2, 64 },
        { "NoBeatsBecomesOneShot", loop(0), 88200, 2, 4 },
        { "1920BpmBecomesOneShot", loop(64), 88200, 2, 4 },
    };
    for (const Case& c : cases) {
        FakeParser p;
        p.frames = c.frames;
        p.stored = c.info;
        // Set to a nonzero count where the case has beats, so that the 0 expected below shows that
        // turning the record into a one-shot clears it.
        p.setFileBeatCount(c.info.numberOfBeats);
        // Only the basic information is asked for, yet the outcome depends on the length and the
        // rate, so the parse has to fetch those first.
        p.parse(kParseBasicInfo);
        EXPECT_EQ(p.loopType(), c.loopType) << c.name;
        EXPECT_EQ(p.numberOfBeats(), c.beats) << c.name;
        if (c.loopType == 2) {
            EXPECT_EQ(p.fileBeatCount(), 0u) << c.name;
        }
    }
}

TEST(FileParserRecord, BeatEstimates)
{
    // The expected counts are powers of two that stop at 256. 30 s at 120 BPM would be 60 beats
    // and gives 64; 300 s would be 600 and gives 256; 0.8 s gives 1.
    struct Case {
        double seconds;
        std::uint32_t beats;
    } cases[] = { { 30, 64 }, { 0.5, 1 }, { 300, 256 }, { 2, 4 }, { 0.8, 1 } };
    for (const Case& c : cases) {
        FakeParser p;
        p.prepare();
        // A nonzero root note, so that the 0 checked below comes from the estimate and not from
        // the default.
        p.setRootNote(50);
        p.estimateNumberOfBeats(c.seconds);
        EXPECT_EQ(p.numberOfBeats(), c.beats) << c.seconds;
        EXPECT_EQ(p.rootNote(), 0);
    }
}

TEST(FileParserRecord, ShortOneShotsGetNoTransientsShortLoopsDo)
{
    FakeParser oneShot;
    oneShot.frames = 17640; // 0.4 s
    oneShot.stored = BasicInfo {};
    oneShot.stored.numberOfBeats = 1;
    oneShot.storedTransients = transients({ 0, 5000 });
    oneShot.parse(kParseBasicInfo | kParseTransients);
    EXPECT_EQ(oneShot.transientReads, 0);

    // Same length as the one-shot, but one beat in 0.4 s is 150 BPM, which passes the tempo check.
    // The record stays a loop, and only the loop type decides that the transients are read.
    FakeParser shortLoop;
    shortLoop.frames = 17640;
    shortLoop.stored = loop(1);
    shortLoop.storedTransients = transients({ 0, 5000 });
    shortLoop.parse(kParseBasicInfo | kParseTransients);
    EXPECT_EQ(shortLoop.loopType(), 1);
    EXPECT_EQ(shortLoop.transientReads, 1);
    EXPECT_EQ(framesOf(shortLoop.transients()), (std::vector<std::uint32_t> { 0, 5000 }));
}

TEST(FileParserRecord, ThinningKeepsEntriesMoreThan5msApart)
{
    FakeParser p;
    p.stored = loop(4);
    // 5 ms at 44100 Hz are 220.5 frames. 100 and 200 lie too close to 0, 300 is far enough, and
    // the second 300 has no distance from the first. The 200 placed after 300 shows that an entry
    // out of order does no harm.
    p.storedTransients = transients({ 0, 100, 300, 300, 200, 5000 });
    p.parse(kParseBasicInfo | kParseTransients);
    EXPECT_EQ(framesOf(p.transients()), (std::vector<std::uint32_t> { 0, 300, 5000 }));
}

TEST(FileParserRecord, ThinningADenseListKeepsOneEntryPerGap)
{
    // 160,000 entries a frame apart: each kept one lies 221 frames (just over 5 ms at 44.1 kHz)
    // after the one before it, measured from the last one kept.
    FakeParser p;
    // Four seconds with 8 beats are 120 BPM, so the record stays a loop and its transients are
    // read. The 176400 frames also leave room for the 160000 entries.
    p.frames = 44100 * 4;
    p.stored = loop(8);
    std::vector<TransientEntry> dense(160000);
    for (std::size_t i = 0; i < dense.size(); ++i)
        dense[i].frame = std::uint32_t(i);
    p.storedTransients = dense;
    p.parse(kParseBasicInfo | kParseTransients);
    const std::vector<std::uint32_t> kept = framesOf(p.transients());
    // The division rounds up: 160000 / 221 is just under 724, so 724 entries stay, the last at 723
    // x 221 = 159783.
    ASSERT_EQ(kept.size(), (160000u + 220u) / 221u);
    for (std::size_t i = 0; i < kept.size(); ++i)
        ASSERT_EQ(kept[i], 221u * i);
}

TEST(FileParserRecord, ScaledTransientsFollowTheTargetRate)
{
    FakeParser p;
    // Prepare gives the record the file's own 44100 Hz, which the scaling divides by.
    p.prepare();
    p.setTransients(transients({ 0, 300, 5001 }));
    p.setTargetSampleRate(88200);
    EXPECT_EQ(framesOf(p.scaledTransients()), (std::vector<std::uint32_t> { 0, 600, 10002 }));
    p.setTargetSampleRate(44100);
    // Compares addresses: at the file's own rate the original list itself is returned, not an
    // equal copy.
    EXPECT_EQ(&p.scaledTransients(), &p.transients());
    p.setTargetSampleRate(48000);
    // Rounded to the nearest frame, not cut: 300 x 48000 / 44100 = 326.5 gives 327.
    EXPECT_EQ(framesOf(p.scaledTransients()),
        (std::vector<std::uint32_t> { 0, 327, 5443 })); // 5001 x 48000 / 44100 = 5443.1
}

TEST(FileParserRecord, TextFieldsAndQuarterNotes)
{
    FakeParser p;
    TextField genre;
    genre.fill('x'); // a text that fills its field loses its last byte
    p.setGenre(genre);
    p.getGenre(genre);
    EXPECT_EQ(std::strlen(genre.data()), 49u);
    CategoryPair category {};
    // The first half has no terminator and the second follows it in the pair, so this also shows
    // that each half is ended on its own.
    category[0].fill('c');
    setTextField(category[1], "Sub");
    p.setCategory(category);
    CategoryPair back;
    p.getCategory(back);
    EXPECT_EQ(std::strlen(back[0].data()), 49u);
    EXPECT_EQ(textOfField(back[1]), "Sub");

    p.setNumberOfBeats(6);
    p.setTimeSignature(6, 8);
    // Quarter notes are beats x 4 / denominator: 6 x 4 / 8 = 3. A denominator of 0 gives -1 below
    // instead of a division.
    EXPECT_EQ(p.lengthInQuarterNotes(), 3);
    p.setNumberOfBeats(5);
    EXPECT_EQ(p.lengthInQuarterNotes(), 2); // 2.5 rounds to even
    p.setTimeSignature(4, 0);
    EXPECT_EQ(p.lengthInQuarterNotes(), -1);
    TakeInfo take;
    EXPECT_FALSE(p.getTake(0, take));
}

TEST(FileParserRecord, TextFieldsAreCutAtACharacterBoundary)
{
    const std::string e48(48, 'e');
    // A field holds 49 bytes of text and a terminator. After 48 bytes a two-byte character would
    // need bytes 49 and 50, so it is dropped whole; after 46 bytes one three-byte character ends
    // exactly at 49 and the next is dropped.
    const struct {
        std::string text;
        std::string stored;
    } cases[] = {
        { e48 + "\xC3\xA9", e48 }, // a two-byte character across the 49th byte goes whole
        { std::string(47, 'e') + "\xC3\xA9" + "x", std::string(47, 'e') + "\xC3\xA9" }, // ends at 49
        { std::string(46, 'e') + "\xE2\x82\xAC\xE2\x82\xAC", std::string(46, 'e') + "\xE2\x82\xAC" },
        { e48 + "\xF0\x9F\x8E\xB5", e48 }, // a four-byte character
        { "short \xC3\xA9", "short \xC3\xA9" },
        { std::string(60, 'a'), std::string(49, 'a') },
    };
    for (const auto& c : cases) {
        TextField field;
        // Filled with a nonzero byte first, so the loop below proves that the setter clears the
        // rest of the field and does not merely end the text.
        field.fill('x');
        setTextField(field, c.text);
        EXPECT_EQ(textOfField(field), c.stored) << c.text;
        for (std::size_t i = c.stored.size(); i < field.size(); ++i)
            EXPECT_EQ(field[i], 0) << c.text;
    }
}

TEST(FileParserRecord, ReparseReadsOnlyWhatPrepareDoesNotCache)
{
    FakeParser p;
    p.stored = loop(4);
    p.parse(kParseBasicInfo | kParseTextInfo);
    p.parse(kParseBasicInfo | kParseTextInfo);
    EXPECT_EQ(p.basicReads, 1);
    EXPECT_EQ(p.textReads, 1);
    // Format and length were already read for the first parse, so asking for them again neither
    // reads the format nor opens the file a second time.
    p.reparse(kParseFormatInfo | kParseLength);
    EXPECT_EQ(p.formatReads, 1);
    EXPECT_EQ(p.opens, 1);
    // Basic information is not held that way, so a reparse picks up the changed record. 8 beats in
    // 2 s are 240 BPM; had the record become a one-shot, the estimate would have given 4 instead.
    p.stored = loop(8);
    p.reparse(kParseBasicInfo);
    EXPECT_EQ(p.basicReads, 2);
    EXPECT_EQ(p.numberOfBeats(), 8u);
}

} // namespace
