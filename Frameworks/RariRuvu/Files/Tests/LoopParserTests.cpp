// The AIFF and WAV loop parsers over real files: which chunk fills which field, what is accepted,
// what wins, and what falls back to detection.

#include "CAIFFileParser.h"
#include "CAIFPreserveAllUnknownChunksFilter.h"
#include "CException.h"
#include "CWAVFileParser.h"
#include "LoopFileFixtures.h"
#include "ZodaMetadataChunks.h"

#include <TestScratch.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace loop;

namespace
{

using looptest::Bytes;
using looptest::Chunk;
using looptest::framesOf;
using looptest::makeFile;

// Builds a parser with its data source attached but parses nothing. For a file that cannot be
// opened the data source is an empty reference, so the failure appears at parse().
template <class Parser>
rurize::CSharedObjectRef<Parser> parserFor(
    const std::string& path, const CAudioFileChunkBufferListRef& kept = {})
{
    const CURLRef url = looptest::fileURLFor(path);
    rurize::CSharedObjectRef<Parser> parser(new Parser(url, kept));
    parser->setFileData(looptest::fileDataFor(url));
    return parser;
}

// The root is taken unsigned so that a test can pass 0xFFFF as a bit pattern; it is stored as the
// signed value -1.
Bytes basc(std::uint32_t version, std::uint32_t beats, std::uint16_t root, std::int16_t num, std::int16_t den,
    std::int16_t type)
{
    BasicInfo b;
    b.version = version;
    b.numberOfBeats = beats;
    b.rootNote = static_cast<std::int16_t>(root);
    b.timeSignatureNumerator = num;
    b.timeSignatureDenominator = den;
    b.loopType = type;
    return encodeBasicInfo(b);
}

Bytes trns(
    std::initializer_list<std::uint32_t> frames, std::uint16_t percent = 70, std::uint16_t division = 8)
{
    // The encoder takes the division before the percentage, the reverse of this helper's own
    // order.
    return encodeTransients(division, percent, looptest::transients(frames), 0);
}

std::string text(const rurize::CStringRef& s)
{
    // An absent string turns into a visible marker, so a comparison fails with a readable message
    // instead of using a null reference.
    return s ? std::string(s->getUTF8String()) : std::string("<none>");
}

// At 8000 frames a second, 32000 frames last 4 s. The ignored version 2 chunk still gives 8 beats,
// which is the length at 120 beats a minute, but root 0 and no file beats. The one-shot lasts 1 s
// and so gets 2 beats, while the stored 3 stays readable as the file's own count.
TEST(AiffLoopParser, BasicInfoChunkRules)
{
    lwtest::ScratchDir dir;
    struct Case {
        const char* name;
        Bytes chunk;
        UInt32 frames;
        int loopType;
        std::uint32_t beats;
        int root;
        std::uint32_t fileBeats;
        bool hasBasicInfo;
    } cases[] = {
        { "LoopWithOddFields", basc(1, 8, 0xFFFF, 0, 0, 1), 32000, 1, 8, 0, 8, true },
        { "Version2IsIgnored", basc(2, 8, 50, 4, 4, 1), 32000, 2, 8, 0, 0, false },
        { "OneShotBeatsFromLength", basc(1, 3, 60, 4, 4, 2), 8000, 2, 2, 60, 3, true },
    };
    for (const Case& c : cases) {
        const std::string path = (dir / (std::string(c.name) + ".aiff")).string();
        makeFile(path, 'AIFF', 8000, c.frames, { { 'basc', c.chunk } });
        auto parser = parserFor<CAIFFileParser>(path);
        parser->parse(kParseBasicInfo);
        // Started at 0 so that the 4/4 below must come from the parser. The first case stores 0/0
        // and still reads as 4/4.
        std::int16_t n = 0, d = 0;
        parser->getTimeSignature(n, d);
        EXPECT_EQ(parser->loopType(), c.loopType) << c.name;
        EXPECT_EQ(parser->numberOfBeats(), c.beats) << c.name;
        EXPECT_EQ(parser->rootNote(), c.root) << c.name;
        EXPECT_EQ(parser->fileBeatCount(), c.fileBeats) << c.name;
        EXPECT_EQ(parser->hasBasicInfo(), c.hasBasicInfo) << c.name;
        EXPECT_EQ(n, 4) << c.name;
        EXPECT_EQ(d, 4) << c.name;
    }
}

// A stored list is used when it has at least two entries and none lies past the end. Otherwise the
// whole list is dropped and detection runs. An entry that goes backwards is just skipped: 1000,
// 500, 2000 becomes 1000, 2000.
TEST(AiffLoopParser, TransientChunkRulesAndDetectionFallback)
{
    lwtest::ScratchDir dir;
    Bytes short99 = trns({ 10, 20 });
    // One byte less than the 100 that the settings check at the end of the loop asks for, so
    // neither the list nor the settings of this chunk are expected to count.
    short99.resize(99);
    struct Case {
        const char* name;
        Bytes chunk;
        bool fromFile;
        std::vector<std::uint32_t> frames; // when from the file
    } cases[] = {
        { "StoredListKept", trns({ 1000, 500, 2000 }), true, { 1000, 2000 } },
        { "TooShortIsDetected", short99, false, {} },
        { "OneEntryIsDetected", trns({ 10 }), false, {} },
        { "PastTheEndIsDetected", trns({ 10, 99999 }), false, {} },
    };
    for (const Case& c : cases) {
        const std::string path = (dir / (std::string(c.name) + ".aiff")).string();
        // The file has 16000 frames, which puts 99999 past its end. The two clicks give detection
        // something to find when the list is refused.
        makeFile(path, 'AIFF', 8000, 16000, { { 'basc', basc(1, 4, 0, 4, 4, 1) }, { 'trns', c.chunk } },
            { 4000, 12000 });
        auto parser = parserFor<CAIFFileParser>(path);
        parser->parse(kParseBasicInfo | kParseTransients);
        EXPECT_EQ(parser->hasTransients(), c.fromFile) << c.name;
        if (c.fromFile) {
            EXPECT_EQ(framesOf(parser->transients()), c.frames) << c.name;
            EXPECT_EQ(parser->transients()[0].detected, 0u);
        } else {
            // ASSERT, because the next line reads the first entry. Its detected flag is 1 for a
            // detected entry and 0 for one from the file.
            ASSERT_FALSE(parser->transients().empty()) << c.name;
            EXPECT_EQ(parser->transients()[0].detected, 1u) << c.name;
        }
        if (c.chunk.size() >= 100) {
            // The chunk's settings reach the record, and steer the detection when the list does not.
            EXPECT_EQ(parser->transientDetectionPercent(), 70u) << c.name;
            EXPECT_EQ(parser->transientDivision(), 8u) << c.name;
        }
    }
}

TEST(AiffLoopParser, DetectionFindsTheClicksOfAFileWithoutTransients)
{
    lwtest::ScratchDir dir;
    const std::string path = (dir / "clicks.aiff").string();
    makeFile(path, 'AIFF', 44100, 88200, { { 'basc', basc(1, 4, 0, 4, 4, 1) } }, { 13000, 40000, 70000 });
    auto parser = parserFor<CAIFFileParser>(path);
    parser->parse(kParseBasicInfo | kParseTransients);
    for (std::uint32_t click : { 13000u, 40000u, 70000u }) {
        bool found = false;
        // Accepts an entry up to 43 frames before the click, about 1 ms at 44100, so 12957 to
        // 13000 for the first. Grid points are left out, since one could lie near a click by
        // chance. The order test comes before the subtraction, which would wrap for an entry after
        // the click.
        for (const auto& e : parser->transients())
            if (!e.gridPoint && e.frame <= click && click - e.frame < 44)
                found = true;
        EXPECT_TRUE(found) << click;
    }
}

// Five APPL chunks share one ID, so the parser has to tell them apart by content and keep looking
// after an empty or unsuitable one.
TEST(AiffLoopParser, CategoriesTakesAndText)
{
    lwtest::ScratchDir dir;
    Bytes cate2(322, 0);
    // AIFF numbers are big-endian, so byte 3 is the low byte of the first 32-bit word, which
    // becomes 2.
    cate2[3] = 2;
    std::memcpy(&cate2[4], "Bass", 4);
    std::memcpy(&cate2[220], "A", 1);
    Bytes coll(104, 0);
    coll[3] = 1;
    std::memcpy(&coll[4], "B", 1);
    Bytes take2 = encodeTakes({ { 1, 1 } });
    // Holds one pair, (1, 1), and stands before the usable take chunk. If it were accepted, the
    // count or the second take would differ from what is expected below.
    take2[11] = 2; // version 2
    const Bytes take1 = encodeTakes({ { 5, 6 }, { 7, 8 } });
    const std::string path = (dir / "c.aiff").string();
    makeFile(path, 'AIFF', 8000, 8000,
        { { 'cate', cate2 }, { 'coll', coll }, { 'APPL', {} }, { 'APPL', take2 },
            { 'APPL', encodeSignatureChunk() }, { 'APPL', take1 },
            { 'APPL', encodeSourcePath("/Loops/é.aif") }, { 'NAME', { 'T', 'i', 't', 'l', 'e', 0 } },
            { 'AUTH', { 'A', 'b', 0, 0 } } });
    auto parser = parserFor<CAIFFileParser>(path);
    parser->parse(kParseCategories | kParseTakes | kParseTextInfo | kParsePath);
    TextField collection;
    CategoryPair category;
    parser->getCollection(collection);
    parser->getCategory(category);
    EXPECT_EQ(textOfField(collection), "B");
    EXPECT_EQ(textOfField(category[0]), "Bass");
    EXPECT_TRUE(parser->hasCategories());
    ASSERT_EQ(parser->takeCount(), 2u);
    TakeInfo take;
    // Takes are counted from 0, so index 1 is the second pair, 7 and 8.
    parser->getTake(1, take);
    EXPECT_EQ(take.first, 7u);
    EXPECT_EQ(take.second, 8u);
    EXPECT_EQ(text(parser->path()), "/Loops/é.aif");
    TextInfo info;
    parser->getTextInfo(info);
    EXPECT_EQ(text(info.title), "Title");
    EXPECT_EQ(info.title->getLength(), 5); // the pad NUL is gone
    ASSERT_TRUE(info.artist);
    EXPECT_EQ(info.artist->getLength(), 3); // of two NULs one stays
}

// Reading twice must give one marker, not two, so the second read replaces the list instead of
// adding to it. The test sets no type; 7 is what a 'sync' entry comes back with.
TEST(AiffLoopParser, MarkersAreRebuiltOnEveryRead)
{
    lwtest::ScratchDir dir;
    const std::string path = (dir / "m.aiff").string();
    MarkerInfo sync;
    sync.markerID = 9;
    sync.frame = 1234;
    sync.name = rurize::CStringRef(new rurize::CString("beat", kCFStringEncodingUTF8));
    makeFile(path, 'AIFF', 8000, 8000, { { 'sync', encodeSyncPoints({ sync }) } });
    auto parser = parserFor<CAIFFileParser>(path);
    parser->parse(kParseMarkers);
    parser->reparse(kParseMarkers);
    std::vector<MarkerInfo> markers;
    parser->getMarkers(markers);
    ASSERT_EQ(markers.size(), 1u);
    EXPECT_EQ(markers[0].type, 7u);
    EXPECT_EQ(markers[0].frame, 1234u);
    EXPECT_EQ(text(markers[0].name), "beat");
}

// The list passed to the parser collects chunks the parser does not handle itself, in file order.
// 'basc' is parsed, so it is not kept, and asking for basic info alone is enough to fill the list.
TEST(AiffLoopParser, KeepsForeignChunksForTheRewrite)
{
    lwtest::ScratchDir dir;
    const std::string path = (dir / "k.aiff").string();
    makeFile(path, 'AIFF', 8000, 800,
        { { 'CHST', { 1, 2, 3 } }, { 'ID3 ', { 4, 5 } }, { 'basc', basc(1, 4, 0, 4, 4, 1) } });
    CAudioFileChunkBufferListRef kept(
        new CAudioFileChunkBufferList(CAudioFileChunkFilterRef(new CAIFPreserveAllUnknownChunksFilter)));
    auto parser = parserFor<CAIFFileParser>(path, kept);
    parser->parse(kParseBasicInfo);
    std::vector<UInt32> ids;
    for (UInt32 i = 0; i < kept->count(); ++i)
        ids.push_back(kept->chunkAt(i)->chunkID());
    EXPECT_EQ(ids, (std::vector<UInt32> { 'CHST', 'ID3 ' }));
}

TEST(AiffLoopParser, MissingFileAndUnsupportedFormatFail)
{
    lwtest::ScratchDir dir;
    // Making a parser for a path that does not exist succeeds; the exception is expected from
    // parse().
    auto missing = parserFor<CAIFFileParser>((dir / "none.aiff").string());
    EXPECT_THROW(missing->parse(kParseBasicInfo), rurize::CException);
    const std::string path = (dir / "text.aiff").string();
    FILE* f = fopen(path.c_str(), "w");
    fputs("not audio", f);
    fclose(f);
    auto notAudio = parserFor<CAIFFileParser>(path);
    try {
        notAudio->parse(kParseBasicInfo);
        // Reached just when parse() did not throw, which would otherwise let the test pass without
        // checking the error.
        FAIL();
    } catch (const rurize::CException& e) {
        EXPECT_EQ(e.getError(), kAudioFileUnsupportedFileTypeError);
        EXPECT_NE(std::string(e.getMessage()).find("Opening audio file"), std::string::npos);
    }
}

// WAV numbers are little-endian, so the low bytes come first. Flags and root are cut to 8 bits and
// beats to 16, enough for the values used here. The beats are left out when the chunk is too short
// for their offset.
Bytes acid(std::uint32_t flags, std::uint16_t root, std::uint32_t beats, std::size_t size = 24)
{
    Bytes b(size, 0);
    b[0] = std::uint8_t(flags);
    b[4] = std::uint8_t(root);
    if (size >= 16) {
        b[12] = std::uint8_t(beats);
        b[13] = std::uint8_t(beats >> 8);
    }
    return b;
}

// A 28-byte header followed by 32-byte entries, each with its frame in little-endian order at
// offset 8. Three frames make 28 + 3 x 32 = 124 bytes.
Bytes strc(std::uint32_t percent, std::uint32_t code, std::initializer_list<std::uint32_t> frames)
{
    Bytes b(28, 0);
    b[20] = std::uint8_t(percent);
    b[24] = std::uint8_t(code);
    for (std::uint32_t f : frames) {
        Bytes e(32, 0);
        for (int i = 0; i < 4; ++i)
            e[8 + i] = std::uint8_t(f >> (8 * i));
        b.insert(b.end(), e.begin(), e.end());
    }
    return b;
}

TEST(WavLoopParser, AcidChunkRules)
{
    lwtest::ScratchDir dir;
    // Flag 1 marks a one-shot and flag 2 a valid key: root 60 without flag 2 reads as 0, while 62
    // with it is kept. A chunk of 20 bytes, or a loop of 0 beats, counts as no basic info. The
    // file then reads as a one-shot whose 2 s give 4 beats.
    struct Case {
        const char* name;
        Bytes chunk;
        UInt32 frames;
        int loopType;
        std::uint32_t beats;
        int root;
        bool hasBasicInfo;
    } cases[] = {
        // Stored as a one-shot of 0 beats; the shared validation (a tempo below 10) then estimates.
        { "OneShotWithoutBeats", acid(1, 60, 0), 16000, 2, 4, 0, true },
        { "LoopWithKey", acid(2, 62, 16), 64000, 1, 16, 62, true },
        { "ShortChunkIsIgnored", acid(2, 62, 16, 20), 16000, 2, 4, 0, false },
        { "LoopWithoutBeatsFallsBack", acid(0, 0, 0), 16000, 2, 4, 0, false },
    };
    for (const Case& c : cases) {
        const std::string path = (dir / (std::string(c.name) + ".wav")).string();
        makeFile(path, 'WAVE', 8000, c.frames, { { 'acid', c.chunk } });
        auto parser = parserFor<CWAVFileParser>(path);
        parser->parse(kParseBasicInfo);
        std::int16_t n = 0, d = 0;
        parser->getTimeSignature(n, d);
        EXPECT_EQ(parser->loopType(), c.loopType) << c.name;
        EXPECT_EQ(parser->numberOfBeats(), c.beats) << c.name;
        EXPECT_EQ(parser->rootNote(), c.root) << c.name;
        EXPECT_EQ(parser->hasBasicInfo(), c.hasBasicInfo) << c.name;
        EXPECT_EQ(n, 4);
        EXPECT_EQ(d, 4);
    }
}

TEST(WavLoopParser, StretchChunkRules)
{
    lwtest::ScratchDir dir;
    Bytes cutEntry = strc(40, 3, { 0, 300, 600 });
    // 124 - 5 leaves 119 bytes: the header, two whole entries up to byte 92, and 27 bytes of the
    // third. The frames read are therefore 0 and 300.
    cutEntry.resize(cutEntry.size() - 5); // the last entry does not lie wholly inside
    // Codes 1 to 4 stand for divisions 2, 4, 8 and 16, and an unknown code gives 8. A list with
    // several zeros is read from the last one, so the first three of the six entries are passed
    // over.
    struct Case {
        const char* name;
        Bytes chunk;
        bool fromFile;
        std::vector<std::uint32_t> frames;
        std::uint16_t division;
    } cases[] = {
        { "StartsAtTheLastZero", strc(40, 4, { 0, 300, 600, 0, 200, 400 }), true, { 0, 200, 400 }, 16 },
        { "UnknownCodeIsEighths", strc(40, 9, { 0, 300, 600 }), true, { 0, 300, 600 }, 8 },
        { "EntryPastTheEndIsDetected", strc(40, 2, { 0, 300, 99999 }), false, {}, 4 },
        { "CutEntryIsNotRead", cutEntry, true, { 0, 300 }, 8 },
        { "HeaderOnlyIsDetected", strc(40, 1, {}), false, {}, 2 },
    };
    for (const Case& c : cases) {
        const std::string path = (dir / (std::string(c.name) + ".wav")).string();
        makeFile(path, 'WAVE', 8000, 16000, { { 'acid', acid(2, 60, 4) }, { 'strc', c.chunk } });
        auto parser = parserFor<CWAVFileParser>(path);
        parser->parse(kParseBasicInfo | kParseTransients);
        // Checked for the refused lists too: the division and percentage are taken from the header
        // even when the entries are not used.
        EXPECT_EQ(parser->transientDivision(), c.division) << c.name;
        EXPECT_EQ(parser->transientDetectionPercent(), 40u) << c.name;
        EXPECT_EQ(parser->hasTransients(), c.fromFile) << c.name;
        if (c.fromFile) {
            EXPECT_EQ(framesOf(parser->transients()), c.frames) << c.name;
        } else {
            // These files are silent, as no clicks are given, yet the fallback must still leave
            // entries.
            EXPECT_FALSE(parser->transients().empty()) << c.name;
        }
    }
}

TEST(WavLoopParser, BextTimeReferenceBecomesTheTimecode)
{
    lwtest::ScratchDir dir;
    const std::string path = (dir / "b.wav").string();
    Bytes bext(602, 0);
    // The low bytes of the little-endian time reference: 0x44 + 0xAC x 256 = 44100, one second at
    // this sample rate.
    bext[338] = 0x44; // 44100 = 0xAC44
    bext[339] = 0xAC;
    // 0xE9 followed by a zero byte is not valid UTF-8, so this shows that such a description does
    // not stop the time reference from being read.
    bext[0] = 0xE9; // a Latin-1 description from another tool
    makeFile(path, 'WAVE', 44100, 4410, { { 'bext', bext } });
    auto parser = parserFor<CWAVFileParser>(path);
    parser->parse(kParseTextInfo);
    TextInfo info;
    parser->getTextInfo(info);
    EXPECT_EQ(info.timeReference.getFrameNumber(), 44100);
    CBextChunk chunk;
    // The same number is read a second way, through the chunk itself, so the timecode and the raw
    // field must agree.
    parser->getBextChunk(chunk);
    EXPECT_TRUE(chunk.isValid());
    EXPECT_EQ(chunk.timeReference(), 44100u);
}

} // namespace
