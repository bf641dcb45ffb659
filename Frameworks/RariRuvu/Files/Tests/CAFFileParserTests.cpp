// The CAF loop parser reads its description from 'uuid' chunks: transients when the chunk is
// sound (else detection), basic record and categories from the key/value pairs.

#include "CCAFFileParser.h"
#include "LoopFileFixtures.h"

#include <TestScratch.h>

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

using namespace loop;

namespace
{

using looptest::Bytes;

// The 16 bytes that open a 'uuid' body and mark it as the transient chunk; the next table does the
// same for the key/value pairs.
const Bytes kTransientUUID
    = { 0x03, 0x52, 0x81, 0x1B, 0x9D, 0x5D, 0x42, 0xE1, 0x88, 0x2D, 0x6A, 0xF6, 0x1A, 0x6B, 0x33, 0x0C };
const Bytes kPairsUUID
    = { 0x29, 0x81, 0x92, 0x73, 0xB5, 0xBF, 0x4A, 0xEF, 0xB7, 0x8D, 0x62, 0xD1, 0xEF, 0x90, 0xBB, 0x2C };
constexpr UInt32 kLength = 44100; // frames: one second

// Appends the low bytes of v, highest first: 0x0102 in two bytes gives 01 02. Bits above the
// requested width are dropped.
void putBE(Bytes& b, std::uint64_t v, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        b.push_back(std::uint8_t(v >> (8 * i)));
}

struct Entry {
    std::uint16_t kind;
    std::uint64_t frame;
};

// Builds a 36-byte header, made of the UUID and 20 bytes of fields, then 12 bytes per entry. The
// count is passed apart from the entries so that a test can make it disagree with them.
Bytes transientChunk(std::uint16_t version, std::uint16_t percent, std::int16_t division, std::uint64_t count,
    const std::vector<Entry>& entries)
{
    Bytes b = kTransientUUID;
    putBE(b, 0, 4);
    putBE(b, version, 2);
    putBE(b, 0, 2);
    putBE(b, percent, 2);
    putBE(b, std::uint16_t(division), 2);
    putBE(b, count, 8);
    for (const Entry& e : entries) {
        putBE(b, e.kind, 2);
        putBE(b, 0, 2);
        putBE(b, e.frame, 8);
    }
    return b;
}

// A negative count stands for the real number of pairs, while zero is written as given. The 64-bit
// type lets 0xFFFFFFFF through as a positive value. Keys and values each end in a NUL.
Bytes pairsChunk(const std::vector<std::pair<std::string, std::string>>& pairs, std::int64_t count = -1)
{
    Bytes b = kPairsUUID;
    putBE(b, count < 0 ? pairs.size() : std::uint64_t(count), 4);
    for (const auto& [key, value] : pairs) {
        b.insert(b.end(), key.begin(), key.end());
        b.push_back(0);
        b.insert(b.end(), value.begin(), value.end());
        b.push_back(0);
    }
    return b;
}

// A mono 16-bit CAF file of one second with clicks every 11025 frames and the given 'uuid' chunks.
void makeCAF(const std::string& path, const std::vector<Bytes>& uuidChunks)
{
    std::vector<looptest::Chunk> chunks;
    for (const Bytes& body : uuidChunks)
        chunks.push_back({ 'uuid', body });
    looptest::makeFile(path, kAudioFileCAFType, 44100, kLength, chunks, { 0, 11025, 22050, 33075 });
}

// Writes the file, then gives the parser its data before prepare(). No description has been read
// on return; the tests call the read methods themselves. The directory belongs to the caller, so
// it is still there while the parser is in use.
CCAFFileParserRef parserFor(const lwtest::ScratchDir& dir, const std::vector<Bytes>& uuidChunks)
{
    const std::string path = (dir / "loop.caf").string();
    makeCAF(path, uuidChunks);
    const CURLRef url = looptest::fileURLFor(path);
    CCAFFileParserRef parser(new CCAFFileParser(url));
    parser->setFileData(looptest::fileDataFor(url));
    parser->prepare();
    return parser;
}

bool allDetected(const std::vector<TransientEntry>& transients)
{
    // An empty list counts as a failure, or a parser that found nothing would pass for one that
    // fell back to detection.
    if (transients.empty())
        return false;
    for (const TransientEntry& t : transients)
        if (t.detected != 1)
            return false;
    return true;
}

// The chunk is taken whole or not at all: one bad entry, a wrong version or a count that doesn't
// fit sends the parser to detection in the audio.
TEST(CAFFileParser, TransientChunkIsUsedOnlyWhenSound)
{
    // Sixteen characters in place of a known UUID, then three bytes of content. The parser has to
    // pass over it and go on to later chunks.
    const Bytes foreign
        = { 'f', 'o', 'r', 'e', 'i', 'g', 'n', '-', 'u', 'u', 'i', 'd', '-', 'x', 'y', 'z', 1, 2, 3 };
    // The smallest count for which 36 + 12n no longer fits in 64 bits. The sum wraps round to 8,
    // less than the real 60 bytes of the chunk, so a check that multiplies first would accept it.
    const std::uint64_t wrapping
        = (std::numeric_limits<std::uint64_t>::max() - 35) / 12 + 1; // 36 + 12n wraps
    // Cut to 30 bytes in a case below. The count starts at byte 28, so only two of its eight bytes
    // are left.
    const Bytes header = transientChunk(1, 70, 8, 2, {});
    // The limits sit in pairs: a position equal to the file length is accepted, one frame more is
    // not. Positions must strictly increase, and at least two entries are needed.
    struct Case {
        const char* name;
        std::vector<Bytes> chunks;
        std::vector<UInt32> expected; // empty: detected from the audio
    } cases[] = {
        { "sound", { transientChunk(1, 70, 8, 3, { { 1, 0 }, { 1, 1000 }, { 1, 20000 } }) },
            { 0, 1000, 20000 } },
        { "position equal to the length", { transientChunk(1, 70, 8, 2, { { 1, 0 }, { 1, kLength } }) },
            { 0, kLength } },
        { "after a foreign and a short chunk",
            { foreign, Bytes { 1, 2, 3 }, transientChunk(1, 70, 8, 2, { { 1, 10 }, { 1, 900 } }) },
            { 10, 900 } },
        { "after a zero-size chunk", { Bytes {}, transientChunk(1, 70, 8, 2, { { 1, 10 }, { 1, 900 } }) },
            { 10, 900 } },
        { "first of two wins",
            { transientChunk(1, 70, 8, 2, { { 1, 5 }, { 1, 50 } }),
                transientChunk(1, 70, 8, 2, { { 1, 6 }, { 1, 60 } }) },
            { 5, 50 } },
        { "one entry", { transientChunk(1, 70, 8, 1, { { 1, 1000 } }) }, {} },
        { "not increasing", { transientChunk(1, 70, 8, 3, { { 1, 0 }, { 1, 1000 }, { 1, 1000 } }) }, {} },
        { "past the length", { transientChunk(1, 70, 8, 2, { { 1, 0 }, { 1, kLength + 1 } }) }, {} },
        { "version 2", { transientChunk(2, 70, 8, 2, { { 1, 0 }, { 1, 1000 } }) }, {} },
        { "kind 2", { transientChunk(1, 70, 8, 2, { { 1, 0 }, { 2, 1000 } }) }, {} },
        { "count beyond the chunk", { transientChunk(1, 70, 8, 3, { { 1, 0 }, { 1, 1000 } }) }, {} },
        { "count that wraps the size check",
            { transientChunk(1, 70, 8, wrapping, { { 1, 0 }, { 1, 1000 } }) }, {} },
        { "huge count", { transientChunk(1, 70, 8, std::uint64_t(1) << 62, {}) }, {} },
        { "cut header", { Bytes(header.begin(), header.begin() + 30) }, {} },
        { "none", { foreign }, {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lwtest::ScratchDir dir;
        CCAFFileParserRef parser = parserFor(dir, c.chunks);
        // Shows that the file really holds all the chunks, the empty and the three-byte ones
        // included, before the result is judged.
        ASSERT_EQ(parser->countUserData('uuid'), c.chunks.size());
        parser->readTransients();
        const std::vector<TransientEntry>& transients = parser->transients();
        // For a rejected or absent chunk the exact frames depend on the detector, so only the
        // origin of the entries is checked.
        if (c.expected.empty()) {
            EXPECT_TRUE(allDetected(transients));
            continue;
        }
        EXPECT_TRUE(parser->hasTransients());
        ASSERT_EQ(transients.size(), c.expected.size());
        for (size_t i = 0; i < transients.size(); ++i) {
            EXPECT_EQ(transients[i].frame, c.expected[i]);
            EXPECT_EQ(transients[i].type, 1);
            EXPECT_EQ(transients[i].detected, 0u);
        }
    }
}

TEST(CAFFileParser, DetectionSettingsOfARejectedChunkStay)
{
    lwtest::ScratchDir dir;
    // The count of 2^62 makes the entries unusable, but the percentage and the division in the
    // header are still taken over and remain after the fallback to detection.
    CCAFFileParserRef parser = parserFor(dir, { transientChunk(1, 33, 12, std::uint64_t(1) << 62, {}) });
    parser->readTransients();
    EXPECT_EQ(parser->transientDetectionPercent(), 33u);
    EXPECT_EQ(parser->transientDivision(), 12);
    EXPECT_TRUE(allDetected(parser->transients()));
}

// Only the presence of the UUID counts here, not the content: version 9 with no entries still
// gives true, although readTransients() would refuse such a chunk.
TEST(CAFFileParser, HasTransientsFollowsThePresenceOfTheChunk)
{
    struct Case {
        const char* name;
        std::vector<Bytes> chunks;
        bool expected;
    } cases[] = {
        { "no uuid chunk", {}, false },
        { "only pairs", { pairsChunk({ { "genre", "Rock" } }) }, false },
        { "malformed transient chunk", { transientChunk(9, 0, 0, 0, {}) }, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lwtest::ScratchDir dir;
        CCAFFileParserRef parser = parserFor(dir, c.chunks);
        // Set to the opposite of the expected value, so the check fails if readHasTransients()
        // leaves the flag alone.
        parser->setHasTransients(!c.expected);
        parser->readHasTransients();
        EXPECT_EQ(parser->hasTransients(), c.expected);
    }
}

// A record is stored only when both the beat count and the time signature can be read. A missing
// key signature or key type doesn't prevent it and leaves zero.
TEST(CAFFileParser, BasicRecordFromThePairs)
{
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        const char* name;
        Pairs pairs;
        bool stored;
        // Kept apart from the record: with "16" and the signature "44" the file's beat count
        // becomes 16 although no record is stored.
        std::uint32_t fileBeats; // 0: unchanged
        std::uint32_t beats;
        // Notes lie in one octave from C = 48 to B = 59. F# is 53 + 1 = 54; Cb would be 47 and
        // wraps to 59; B# would be 60 and wraps to 48. No key, or "any", gives 0.
        std::int16_t root;
        // 1 is minor and 2 is major; 0 means no key type was given or the key is "any".
        std::uint16_t scale;
        std::int16_t numerator, denominator, loopType;
    } cases[] = {
        { "full",
            { { "beat count", "8" }, { "time signature", "6/8" }, { "key signature", "F#" },
                { "key type", "minor" } },
            true, 8, 8, 54, 1, 6, 8, 1 },
        { "C flat wraps to B",
            { { "beat count", "4" }, { "time signature", "4/4" }, { "key signature", "Cb" },
                { "key type", "major" } },
            true, 4, 4, 59, 2, 4, 4, 1 },
        { "B sharp wraps to C",
            { { "beat count", "4" }, { "time signature", "3/4" }, { "key signature", "B#" } }, true, 4, 4, 48,
            0, 3, 4, 1 },
        { "any key",
            { { "beat count", "4" }, { "time signature", "4/4" }, { "key signature", "any" },
                { "key type", "Major" } },
            true, 4, 4, 0, 0, 4, 4, 1 },
        { "slash alone", { { "beat count", "16" }, { "time signature", "/" } }, true, 16, 16, 0, 0, 4, 4, 1 },
        { "zero beats", { { "beat count", "0" }, { "time signature", "4/4" } }, false, 0, 0, 0, 0, 0, 0, 0 },
        { "no number", { { "beat count", "many" }, { "time signature", "4/4" } }, false, 0, 0, 0, 0, 0, 0,
            0 },
        { "trailing text", { { "beat count", "16" }, { "time signature", "4/4x" } }, false, 16, 0, 0, 0, 0, 0,
            0 },
        { "no slash", { { "beat count", "16" }, { "time signature", "44" } }, false, 16, 0, 0, 0, 0, 0, 0 },
        { "first of a repeated key",
            { { "beat count", "2" }, { "beat count", "9" }, { "time signature", "4/4" } }, true, 2, 2, 0, 0,
            4, 4, 1 },
        // Where the chunk rules read these otherwise, the CAF parser's rules hold: a second
        // character other than "#" or "b" leaves the letter's note, and a numerator needs no
        // more than 16 bits.
        { "second key character neither sharp nor flat",
            { { "beat count", "4" }, { "time signature", "4/4" }, { "key signature", "Cx" } }, true, 4, 4, 48,
            0, 4, 4, 1 },
        { "numerator beyond 8 bits", { { "beat count", "4" }, { "time signature", "200/4" } }, true, 4, 4, 0,
            0, 200, 4, 1 },
        { "numerator beyond 16 bits", { { "beat count", "4" }, { "time signature", "40000/4" } }, false, 4, 0,
            0, 0, 0, 0, 0 },
        { "zeros read as four", { { "beat count", "4" }, { "time signature", "0/0" } }, true, 4, 4, 0, 0, 4,
            4, 1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lwtest::ScratchDir dir;
        CCAFFileParserRef parser = parserFor(dir, { pairsChunk(c.pairs) });
        // Taken before the read, to compare with when the pairs are refused.
        BasicInfo before;
        parser->getBasicInfo(before);
        parser->readBasicInfo();
        BasicInfo info;
        parser->getBasicInfo(info);
        // Checked ahead of the early exit below, because the beat count can be set even when the
        // record is refused.
        EXPECT_EQ(parser->fileBeatCount(), c.fileBeats);
        EXPECT_EQ(parser->hasBasicInfo(), c.stored);
        if (!c.stored) {
            // Compares the whole structure, so a refused record can't leave a single field half
            // updated.
            EXPECT_EQ(std::memcmp(&info, &before, sizeof info), 0);
            continue;
        }
        EXPECT_EQ(info.version, 1u);
        EXPECT_EQ(info.numberOfBeats, c.beats);
        EXPECT_EQ(info.rootNote, c.root);
        EXPECT_EQ(info.scaleType, c.scale);
        EXPECT_EQ(info.timeSignatureNumerator, c.numerator);
        EXPECT_EQ(info.timeSignatureDenominator, c.denominator);
        EXPECT_EQ(info.loopType, c.loopType);
    }
}

TEST(CAFFileParser, WithoutPairsTheRecordIsAnEstimatedOneShot)
{
    // The second set has a beat count but no time signature, which is not enough. Its 8 beats are
    // ignored and the estimate is the same as with no chunk at all.
    for (const std::vector<Bytes>& chunks :
        { std::vector<Bytes> {}, std::vector<Bytes> { pairsChunk({ { "beat count", "8" } }) } }) {
        lwtest::ScratchDir dir;
        CCAFFileParserRef parser = parserFor(dir, chunks);
        parser->readBasicInfo();
        BasicInfo info;
        parser->getBasicInfo(info);
        EXPECT_TRUE(parser->hasBasicInfo());
        // An estimated record is marked 2, where one read from the pairs has 1.
        EXPECT_EQ(info.loopType, 2);
        // One beat in a second would be only 60 per minute, too slow; doubling it gives 120.
        EXPECT_EQ(info.numberOfBeats, 2u); // one second: 2 beats reach 75 per minute
        EXPECT_EQ(info.rootNote, 0);
        EXPECT_EQ(info.scaleType, 0);
        EXPECT_EQ(info.timeSignatureNumerator, 4);
        EXPECT_EQ(info.timeSignatureDenominator, 4);
    }
}

TEST(CAFFileParser, CategoriesFromThePairs)
{
    lwtest::ScratchDir dir;
    // Longer than the field, of which 49 characters are kept.
    const std::string longCategory(60, 'c');
    // With two pairs chunks the last one counts, so "Old" must not appear. Transient chunks go the
    // other way: there the first one wins.
    CCAFFileParserRef parser = parserFor(dir,
        { pairsChunk({ { "genre", "Old" } }),
            pairsChunk({ { "category", longCategory }, { "genre", "Funk" }, { "collection", "Box" },
                { "theme", "Night" }, { "descriptors", "Dry,,Clean, Bright" } }) });
    parser->readCategories();
    EXPECT_TRUE(parser->hasCategories());
    CategoryPair pair;
    parser->getCategory(pair);
    EXPECT_EQ(textOfField(pair[0]), longCategory.substr(0, 49));
    EXPECT_EQ(textOfField(pair[1]), ""); // no subcategory
    TextField field;
    parser->getGenre(field);
    EXPECT_EQ(textOfField(field), "Funk"); // the last chunk's pairs
    parser->getCollection(field);
    EXPECT_EQ(textOfField(field), "Box");
    parser->getTheme(field);
    EXPECT_EQ(textOfField(field), "Night");
    std::vector<IFileParser::Descriptor> descriptors;
    parser->getDescriptors(descriptors);
    // The list is split at commas. The empty item between the two commas is dropped, but the space
    // before "Bright" stays.
    ASSERT_EQ(descriptors.size(), 3u);
    EXPECT_STREQ(descriptors[0].data(), "Dry");
    EXPECT_STREQ(descriptors[1].data(), "Clean");
    EXPECT_STREQ(descriptors[2].data(), " Bright");
}

// A subcategory without a category is not stored, and the flag keeps the false it had before the
// read.
TEST(CAFFileParser, SubcategoryAloneLeavesTheFlagAsItWas)
{
    lwtest::ScratchDir dir;
    CCAFFileParserRef parser
        = parserFor(dir, { pairsChunk({ { "subcategory", "Pads" }, { "beat count", "4" } }) });
    parser->readCategories();
    EXPECT_FALSE(parser->hasCategories());
    CategoryPair pair;
    parser->getCategory(pair);
    EXPECT_EQ(textOfField(pair[1]), "");
}

TEST(CAFFileParser, PairsAreReadAsFarAsTheyAreComplete)
{
    using Pairs = CAFStrings;
    // Calls the decoder directly on the bytes, so these cases need no file and no parser.
    auto parse = [](const Bytes& b) { return decodeCAFStrings(b); };
    // Ends in "Day" and its NUL. Cutting two bytes leaves the value "Da", which is still accepted;
    // cutting four leaves the key "theme" with no value, and that pair is dropped.
    const Bytes whole = pairsChunk({ { "genre", "Rock" }, { "theme", "Day" } });
    // A repeated key is skipped and reading goes on, but an empty value or a key that is not UTF-8
    // ends it, so the sound "theme" pair after it is lost too. A count larger than the data is
    // harmless, as reading stops where the bytes run out.
    struct Case {
        const char* name;
        Bytes body;
        Pairs expected;
    } cases[] = {
        { "whole", whole, { { "genre", "Rock" }, { "theme", "Day" } } },
        { "first of a repeated key",
            pairsChunk({ { "genre", "Rock" }, { "genre", "Pop" }, { "theme", "Day" } }),
            { { "genre", "Rock" }, { "theme", "Day" } } },
        { "count limits", pairsChunk({ { "genre", "Rock" }, { "theme", "Day" } }, 1),
            { { "genre", "Rock" } } },
        { "huge count", pairsChunk({ { "genre", "Rock" } }, 0xFFFFFFFF), { { "genre", "Rock" } } },
        { "zero count", pairsChunk({ { "genre", "Rock" } }, 0), {} },
        // The last value runs to the end of the data without its NUL.
        { "cut in the last value", Bytes(whole.begin(), whole.end() - 2),
            { { "genre", "Rock" }, { "theme", "Da" } } },
        { "cut after a key", Bytes(whole.begin(), whole.end() - 4), { { "genre", "Rock" } } },
        { "empty value ends", pairsChunk({ { "genre", "" }, { "theme", "Day" } }), {} },
        { "invalid UTF-8 key ends", pairsChunk({ { "\xff\xfe", "x" }, { "theme", "Day" } }), {} },
        { "only the UUID", kPairsUUID, {} },
        { "too short for the UUID", Bytes { 1, 2, 3 }, {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse(c.body), c.expected);
    }
}

TEST(CAFFileParser, ParseReadsTheWholeDescription)
{
    lwtest::ScratchDir dir;
    CCAFFileParserRef parser = parserFor(dir,
        { transientChunk(1, 50, 16, 4, { { 1, 0 }, { 1, 11025 }, { 1, 22050 }, { 1, 33075 } }),
            pairsChunk({ { "beat count", "2" }, { "time signature", "4/4" }, { "key signature", "A" },
                { "key type", "major" }, { "category", "Drums" }, { "subcategory", "Kits" } }) });
    // One call does the work of the separate read methods used in the other tests, with both kinds
    // of chunk in the same file.
    parser->parse(kParseAll);
    BasicInfo info;
    parser->getBasicInfo(info);
    EXPECT_EQ(info.loopType, 1);
    EXPECT_EQ(info.numberOfBeats, 2u);
    // A lies nine semitones above C: 48 + 9 = 57.
    EXPECT_EQ(info.rootNote, 57);
    EXPECT_TRUE(parser->hasTransients());
    ASSERT_EQ(parser->transients().size(), 4u);
    EXPECT_EQ(parser->transients()[3].frame, 33075u);
    CategoryPair pair;
    parser->getCategory(pair);
    EXPECT_EQ(textOfField(pair[0]), "Drums");
    // Stored this time, because a category stands beside it.
    EXPECT_EQ(textOfField(pair[1]), "Kits");
}

} // namespace
