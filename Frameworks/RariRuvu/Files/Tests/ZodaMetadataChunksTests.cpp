// Byte layouts of the loop-description chunks, their acceptance rules, and bodies that claim
// more entries than they hold.

#include "ZodaMetadataChunks.h"

#include "LoopFileFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

using namespace loop;
using looptest::framesOf;
using looptest::transients;

namespace
{

// Writes big-endian over bytes that already exist, so a test can patch one field of an encoded
// chunk: 500 becomes 0x01 0xF4. Nothing checks the range, so at + 1 must lie inside the body.
void put16(ChunkBytes& b, std::size_t at, std::uint16_t v)
{
    b[at] = std::uint8_t(v >> 8);
    b[at + 1] = std::uint8_t(v);
}
void put32(ChunkBytes& b, std::size_t at, std::uint32_t v)
{
    put16(b, at, std::uint16_t(v >> 16));
    put16(b, at + 2, std::uint16_t(v));
}

MarkerInfo marker(std::uint32_t id, std::uint64_t frame, const char* name)
{
    MarkerInfo m;
    m.markerID = id;
    m.frame = frame;
    m.type = 7;
    if (name)
        m.name = rurize::CStringRef(new rurize::CString(name, kCFStringEncodingUTF8));
    return m;
}

std::string nameOf(const MarkerInfo& m)
{
    return m.name ? std::string(m.name->getUTF8String()) : std::string();
}

TEST(BasicInfoChunk, RoundTripsAndReadsOddValuesAsDefaults)
{
    BasicInfo info;
    info.version = 1;
    info.numberOfBeats = 8;
    info.rootNote = 50;
    info.scaleType = 2;
    info.timeSignatureNumerator = 6;
    info.timeSignatureDenominator = 8;
    info.loopType = 1;
    info.reserved[3] = 9; // never written
    ChunkBytes body = encodeBasicInfo(info);
    ASSERT_EQ(body.size(), 84u);
    // Byte 21 stays zero although reserved[3] holds 9, so reserved contents set by a caller do not
    // reach the chunk.
    EXPECT_EQ(body[21], 0);
    auto read = decodeBasicInfo(body);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->numberOfBeats, 8u);
    EXPECT_EQ(read->rootNote, 50);
    EXPECT_EQ(read->timeSignatureNumerator, 6);
    EXPECT_EQ(read->timeSignatureDenominator, 8);
    EXPECT_EQ(read->loopType, 1);

    // Offset 8 holds the root note, 12 the numerator and 14 the denominator. Root note 0xFFFF
    // reads as 0 and a zeroed time signature as 4/4, while the chunk itself is still accepted.
    put16(body, 8, 0xFFFF);
    put16(body, 12, 0);
    put16(body, 14, 0);
    read = decodeBasicInfo(body);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->rootNote, 0);
    EXPECT_EQ(read->timeSignatureNumerator, 4);
    EXPECT_EQ(read->timeSignatureDenominator, 4);

    put32(body, 0, 2);
    EXPECT_FALSE(decodeBasicInfo(body)); // unknown version
    put32(body, 0, 1);
    body.pop_back();
    EXPECT_FALSE(decodeBasicInfo(body)); // too short
}

TEST(TransientChunk, AcceptanceRules)
{
    // Repeats and steps back are skipped one by one: in 100, 100, 50, 200 the second 100 and the
    // 50 do not exceed the last kept 100, so 100 and 200 remain. A frame past the end, 2000 with a
    // length of 1000, instead empties the whole list.
    struct Case {
        const char* name;
        std::vector<std::uint32_t> frames;
        std::uint64_t length;
        bool usable;
        std::vector<std::uint32_t> kept;
    } cases[] = {
        { "KeepsIncreasing", { 10, 20, 30 }, 100, true, { 10, 20, 30 } },
        { "SkipsRepeatedAndDecreasing", { 100, 100, 50, 200 }, 1000, true, { 100, 200 } },
        { "OnePastTheEndRejectsAll", { 10, 2000 }, 1000, false, {} },
        { "FewerThanTwo", { 10 }, 1000, false, {} },
    };
    for (const Case& c : cases) {
        std::vector<TransientEntry> entries;
        for (auto f : c.frames)
            entries.push_back(transients({ f })[0]);
        const ChunkBytes body = encodeTransients(8, 70, entries, 12345);
        // The header takes 76 bytes and each entry 24, so four entries give 172. Repeated and
        // decreasing frames are written too; it is decodeTransients that drops them.
        EXPECT_EQ(body.size(), 76 + 24 * entries.size()) << c.name;
        const StoredTransients read = decodeTransients(body, c.length);
        EXPECT_TRUE(read.headerUsable) << c.name;
        // Percent and division reach the record even when the entries do not.
        EXPECT_EQ(read.detectionPercent, 70u) << c.name;
        EXPECT_EQ(read.division, 8u) << c.name;
        EXPECT_EQ(read.entriesUsable, c.usable) << c.name;
        EXPECT_EQ(framesOf(read.entries), c.kept) << c.name;
    }
}

TEST(TransientChunk, CountBeyondTheBodyKeepsTheEntriesThatFit)
{
    ChunkBytes body = encodeTransients(16, 50, transients({ 1, 2, 3 }), 0);
    // The count sits at offset 72, right before the first entry at 76. The body has 148 bytes, so
    // three entries are read however large the count is.
    put32(body, 72, 0xFFFFFFFF);
    StoredTransients read = decodeTransients(body, 100);
    EXPECT_TRUE(read.entriesUsable);
    EXPECT_EQ(framesOf(read.entries), (std::vector<std::uint32_t> { 1, 2, 3 }));
    // A body holding one entry is not enough, whatever it claims.
    body.resize(100);
    read = decodeTransients(body, 100);
    EXPECT_FALSE(read.entriesUsable);
    body.resize(99);
    EXPECT_FALSE(decodeTransients(body, 100).headerUsable);
    EXPECT_FALSE(isUsableTransientChunk(body));
}

TEST(SyncChunk, EntriesArePaddedToEvenNameLengths)
{
    // An entry has 12 fixed bytes and then the name, padded to an even length: abc takes 4 and
    // makes 16, ab needs no pad and makes 14. The other 4 bytes are the chunk header.
    const ChunkBytes three = encodeSyncPoints({ marker(1, 10, "abc") });
    const ChunkBytes two = encodeSyncPoints({ marker(1, 10, "ab") });
    EXPECT_EQ(three.size(), 4u + 16u);
    EXPECT_EQ(two.size(), 4u + 14u);
    // The first name mixes two-byte and three-byte UTF-8 characters, so its stored length has to
    // count bytes, not characters, for the second entry to be found.
    const auto read
        = decodeSyncPoints(encodeSyncPoints({ marker(5, 99, "Ünï ✓"), marker(6, 0x1'0000'0010, nullptr) }));
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].markerID, 5u);
    EXPECT_EQ(read[0].frame, 99u);
    EXPECT_EQ(read[0].type, 7u);
    EXPECT_EQ(nameOf(read[0]), "Ünï ✓");
    EXPECT_EQ(read[1].frame, 0x10u); // low 32 bits
}

TEST(SyncChunk, WritesAtMost65535EntriesWithAMatchingCount)
{
    // A 16-bit count cannot hold 70000; it would wrap to 4464 and disagree with the entries.
    // Stopping at 65535 keeps both equal, and without names each entry is just its 12 fixed bytes.
    std::vector<MarkerInfo> many(70000);
    for (std::size_t i = 0; i < many.size(); ++i)
        many[i].frame = i;
    const ChunkBytes body = encodeSyncPoints(many);
    EXPECT_EQ(body[2], 0xFF);
    EXPECT_EQ(body[3], 0xFF);
    EXPECT_EQ(body.size(), 4u + 65535u * 12u);
    EXPECT_EQ(decodeSyncPoints(body).size(), 65535u);
}

TEST(SyncChunk, CountBeyondTheBodyAndForeignNames)
{
    ChunkBytes body = encodeSyncPoints({ marker(1, 10, "a"), marker(2, 20, "b") });
    put16(body, 2, 500);
    EXPECT_EQ(decodeSyncPoints(body).size(), 2u);
    // A name length past the body ends the list there.
    put32(body, 4 + 8, 0x7FFFFFFF);
    // The damaged length belongs to the first entry, so the intact second one is lost with it: the
    // decoder cannot tell where the next entry begins.
    EXPECT_EQ(decodeSyncPoints(body).size(), 0u);
    // A name that is not UTF-8 reads as MacRoman.
    ChunkBytes macRoman = { 0, 1, 0, 1, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 1, 0x8E, 0 };
    // 0x8E cannot start a UTF-8 sequence, so the one-byte name falls back to MacRoman, where it is
    // é. The zero after it is padding, not part of the name.
    const auto read = decodeSyncPoints(macRoman);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(nameOf(read[0]), "é");
}

TEST(CategoryChunks, WriteReadAndAcceptance)
{
    Categories c;
    setTextField(c.category, "Bass");
    setTextField(c.subcategory, "Electric Bass");
    setTextField(c.genre, "Rock/Blues");
    setTextField(c.collection, "Set");
    setTextField(c.theme, "Theme");
    TextField d1, d2;
    setTextField(d1, "Single");
    setTextField(d2, "Clean");
    c.descriptors = { d1, d2 };
    // The result is a pair of chunks: second has room for collection and theme only, and first
    // carries the rest. Both decoders fill the same Categories object, so a full read needs both
    // calls.
    auto chunks = encodeCategories(c);
    ASSERT_TRUE(chunks);
    EXPECT_EQ(chunks->first.size(), 222u + 100u);
    EXPECT_EQ(chunks->second.size(), 104u);
    Categories read;
    EXPECT_TRUE(decodeCategoryChunk(chunks->first, read));
    EXPECT_TRUE(decodeCollectionChunk(chunks->second, read));
    EXPECT_STREQ(read.category.data(), "Bass");
    EXPECT_STREQ(read.subcategory.data(), "Electric Bass");
    EXPECT_STREQ(read.genre.data(), "Rock/Blues");
    EXPECT_STREQ(read.collection.data(), "Set");
    ASSERT_EQ(read.descriptors.size(), 2u);
    EXPECT_STREQ(read.descriptors[1].data(), "Clean");

    // More descriptors claimed than the body holds: those that fit.
    ChunkBytes claimed = chunks->first;
    put16(claimed, 220, 1000);
    Categories more;
    EXPECT_TRUE(decodeCategoryChunk(claimed, more));
    EXPECT_EQ(more.descriptors.size(), 2u);

    // 221 bytes are one short of the fixed part, which cuts the descriptor count at offset 220 in
    // half.
    ChunkBytes shortChunk(chunks->first.begin(), chunks->first.begin() + 221);
    EXPECT_FALSE(decodeCategoryChunk(shortChunk, more));
    ChunkBytes version3 = chunks->first;
    put32(version3, 0, 3);
    EXPECT_FALSE(decodeCategoryChunk(version3, more));

    // Subcategory alone writes nothing.
    Categories onlySub;
    setTextField(onlySub.subcategory, "x");
    EXPECT_FALSE(encodeCategories(onlySub));
}

TEST(CategoryChunks, CollectionChunkWinsOverVersion2)
{
    // Version 2 keeps collection and theme inside the category chunk, at 220 and 270, which moves
    // the descriptor count to 320 and the descriptors to 322. The zeroed body supplies the
    // terminators that the memcpy calls leave out.
    ChunkBytes v2(322 + 50, 0);
    put32(v2, 0, 2);
    std::memcpy(&v2[4], "Drums", 5);
    std::memcpy(&v2[220], "FromCate", 8);
    std::memcpy(&v2[270], "ThemeCate", 9);
    put16(v2, 320, 1);
    std::memcpy(&v2[322], "Word", 4);
    Categories c;
    ASSERT_TRUE(decodeCategoryChunk(v2, c));
    EXPECT_STREQ(c.collection.data(), "FromCate");
    EXPECT_EQ(c.descriptors.size(), 1u);
    ChunkBytes coll(104, 0);
    put32(coll, 0, 1);
    std::memcpy(&coll[4], "FromColl", 8);
    // Decoded second into the same object, the collection chunk replaces collection and theme even
    // with empty text: its zeroed theme clears ThemeCate. The category is not among its fields and
    // stays Drums.
    ASSERT_TRUE(decodeCollectionChunk(coll, c));
    EXPECT_STREQ(c.collection.data(), "FromColl");
    EXPECT_STREQ(c.theme.data(), "");
    EXPECT_STREQ(c.category.data(), "Drums");
}

TEST(TextFields, LongTextIsCutAt49BytesAndZeroFilled)
{
    TextField field;
    field.fill('x');
    setTextField(field, std::string(60, 'g'));
    EXPECT_EQ(std::strlen(field.data()), 49u);
    EXPECT_EQ(field[49], 0);
    // The explicit length keeps the zero inside the string. The text ends at that zero, so cd is
    // dropped, and the rest of the field is cleared of the earlier g run.
    setTextField(field, std::string("ab\0cd", 5));
    EXPECT_EQ(textOfField(field), "ab");
    EXPECT_TRUE(std::all_of(field.begin() + 2, field.end(), [](char c) { return c == 0; }));
}

TEST(ApplicationChunks, KindsTakesAndPath)
{
    const ChunkBytes exactlyEight = { 'q', 'm', 'r', 't', 'p', 'a', 't', 'h' };
    EXPECT_FALSE(isApplicationChunkOfKind(exactlyEight, kPathKind));
    EXPECT_TRUE(isApplicationChunkOfKind(encodeSourcePath("/a/b.aif"), kPathKind));
    EXPECT_FALSE(isApplicationChunkOfKind(encodeSignatureChunk(), kPathKind));
    EXPECT_EQ(encodeSignatureChunk().size(), 4u);

    const std::vector<TakeInfo> takes = { { 1, 2 }, { 0x1'0000'0000ull, 7 } };
    ChunkBytes body = encodeTakes(takes);
    EXPECT_EQ(body.size(), 8u + 8u + 32u);
    auto read = decodeTakes(body);
    ASSERT_TRUE(read);
    ASSERT_EQ(read->size(), 2u);
    EXPECT_EQ((*read)[1].first, 0x1'0000'0000ull);
    // At 16 bytes per take this count needs 2^32 bytes, which a 32-bit product would wrap to 0.
    // The two takes present are still returned.
    put32(body, 12, 0x10000000); // count past the body
    read = decodeTakes(body);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->size(), 2u);
    put32(body, 8, 2);
    EXPECT_FALSE(decodeTakes(body)); // version 2
}

TEST(TextChunks, AiffPaddingAndNonAsciiAsUtf8)
{
    struct Case {
        const char* text;
        bool aifc;
        ChunkBytes body;
    } cases[] = {
        { "Loop", false, { 'L', 'o', 'o', 'p' } },
        { "Loops", false, { 'L', 'o', 'o', 'p', 's', 0 } },
        { "Loops", true, { 'L', 'o', 'o', 'p', 's' } },
        { "Café", true, { 'C', 'a', 'f', 0xC3, 0xA9 } },
    };
    // Padding to an even length applies only without aifc: Loops then gets a zero as its sixth
    // byte. Café is five bytes because é takes two in UTF-8, and with aifc set it stays at five.
    for (const Case& c : cases)
        EXPECT_EQ(encodeAIFFText(c.text, c.aifc), c.body) << c.text;
    const ChunkBytes utf8 = { 'C', 'a', 'f', 0xC3, 0xA9 };
    EXPECT_EQ(decodeStoredText(utf8.data(), utf8.size()), "Café");
    const ChunkBytes macRoman = { 'C', 'a', 'f', 0x8E };
    EXPECT_EQ(decodeStoredText(macRoman.data(), macRoman.size()), "Café");
}

TEST(WaveInfoList, OrderPaddingAndEmpty)
{
    EXPECT_FALSE(encodeWaveInfoList("", "", "", ""));
    // Empty texts are left out, so the third argument yields no entry. Sizes are little-endian and
    // exclude the pad: T has size 1 but takes two bytes, while © is already two bytes and gets no
    // pad.
    const auto list = encodeWaveInfoList("T", "Ar", "", "©");
    ASSERT_TRUE(list);
    const ChunkBytes expected = { 'I', 'N', 'F', 'O', 'I', 'N', 'A', 'M', 1, 0, 0, 0, 'T', 0, 'I', 'A', 'R',
        'T', 2, 0, 0, 0, 'A', 'r', 'I', 'C', 'O', 'P', 2, 0, 0, 0, 0xC2, 0xA9 };
    EXPECT_EQ(*list, expected);
}

TEST(CafTransientChunk, AcceptedOnlyWhole)
{
    const StoredTransients ok
        = decodeCAFTransients(encodeCAFTransients(4, 60, transients({ 5, 9, 40 })), 100);
    EXPECT_TRUE(ok.entriesUsable);
    EXPECT_EQ(framesOf(ok.entries), (std::vector<std::uint32_t> { 5, 9, 40 }));
    EXPECT_EQ(ok.detectionPercent, 60u);
    EXPECT_FALSE(decodeCAFTransients(encodeCAFTransients(4, 60, transients({ 5 })), 100).entriesUsable);
    // Unlike decodeTransients, the CAF decoder does not skip a repeated frame: 5, 5, 40 makes the
    // whole list unusable.
    EXPECT_FALSE(
        decodeCAFTransients(encodeCAFTransients(4, 60, transients({ 5, 5, 40 })), 100).entriesUsable);
    // A count whose byte size would wrap is rejected before anything is read.
    ChunkBytes huge = encodeCAFTransients(4, 60, transients({ 5, 9 }));
    // Bytes 28 to 35 hold the 64-bit count, big-endian, so 0x20 in the first makes it 2^61.
    // Multiplied by an entry size divisible by 8, that wraps to 0 and would seem to fit.
    for (int i = 0; i < 8; ++i)
        huge[28 + i] = i == 0 ? 0x20 : 0;
    const StoredTransients wrapped = decodeCAFTransients(huge, 100);
    EXPECT_TRUE(wrapped.headerUsable);
    EXPECT_FALSE(wrapped.entriesUsable);
}

TEST(CafStringChunk, BasicInfoAndCategoriesRoundTrip)
{
    BasicInfo info;
    info.version = 1;
    info.numberOfBeats = 16;
    info.rootNote = 51;
    info.scaleType = 1;
    info.timeSignatureNumerator = 7;
    info.timeSignatureDenominator = 8;
    info.loopType = 1;
    Categories c;
    setTextField(c.category, "Guitars");
    TextField d1, d2;
    setTextField(d1, "Acoustic");
    setTextField(d2, "Relaxed");
    c.descriptors = { d1, d2 };
    CAFStrings pairs;
    storeBasicInfo(info, pairs);
    storeCategories(c, pairs);
    const CAFStrings read = decodeCAFStrings(encodeCAFStrings(pairs));
    ASSERT_NE(findCAFString(read, "key signature"), nullptr);
    EXPECT_EQ(*findCAFString(read, "key signature"), "Eb");
    EXPECT_EQ(*findCAFString(read, "time signature"), "7/8");
    EXPECT_EQ(*findCAFString(read, "descriptors"), "Acoustic,Relaxed");
    const CAFBasicInfo basic = readBasicInfo(read);
    EXPECT_EQ(basic.outcome, CAFBasicInfo::kRead);
    EXPECT_TRUE(basic.timeSignatureWellFormed);
    EXPECT_EQ(basic.info.numberOfBeats, 16u);
    EXPECT_EQ(basic.info.rootNote, 51);
    EXPECT_EQ(basic.info.scaleType, 1u);
    EXPECT_EQ(basic.info.loopType, 1);
    Categories back;
    EXPECT_TRUE(readCategories(read, back));
    EXPECT_STREQ(back.category.data(), "Guitars");
    ASSERT_EQ(back.descriptors.size(), 2u);
}

TEST(CafStringChunk, KeyRulesAndOneShots)
{
    BasicInfo oneShot;
    oneShot.loopType = 2;
    // The pair put in beforehand shows that storing a one-shot, loopType 2, removes an old beat
    // count. With no pairs left, reading reports kMissing.
    CAFStrings pairs = { { "beat count", "4" } };
    storeBasicInfo(oneShot, pairs);
    EXPECT_TRUE(pairs.empty());
    EXPECT_EQ(readBasicInfo(pairs).outcome, CAFBasicInfo::kMissing);

    BasicInfo noKey;
    noKey.loopType = 1;
    noKey.rootNote = 60;
    noKey.numberOfBeats = 4;
    storeBasicInfo(noKey, pairs);
    EXPECT_EQ(findCAFString(pairs, "key signature"), nullptr);
    EXPECT_EQ(findCAFString(pairs, "key type"), nullptr);

    // Cb wraps within the octave to 59, the same as B. An unknown second character is ignored, so
    // Dx and D with U+266F give plain D, 50, but Ebb with its third character and the unknown
    // letter H give 0.
    struct Key {
        const char* text;
        int root;
    } keys[] = { { "C#", 49 }, { "Cb", 59 }, { "B", 59 }, { "H", 0 }, { "Dx", 50 }, { "Ebb", 0 },
        { "D\u266F", 50 }, { "\u00C9", 0 } };
    for (const Key& k : keys) {
        const CAFStrings p
            = { { "beat count", "4" }, { "time signature", "4/4" }, { "key signature", k.text } };
        EXPECT_EQ(readBasicInfo(p).info.rootNote, k.root) << k.text;
    }
    const CAFStrings badSignature = { { "beat count", "4" }, { "time signature", "4/x" } };
    // A denominator that is not a number also turns the result into a one-shot, loopType 2,
    // although a beat count is present.
    const CAFBasicInfo bad = readBasicInfo(badSignature);
    EXPECT_FALSE(bad.timeSignatureWellFormed);
    EXPECT_EQ(bad.info.loopType, 2);
    EXPECT_EQ(readBasicInfo({ { "beat count", "0" }, { "time signature", "4/4" } }).outcome,
        CAFBasicInfo::kNoBeats);

    Categories c;
    EXPECT_TRUE(readCategories({ { "descriptors", "a,,b" } }, c));
    EXPECT_EQ(c.descriptors.size(), 2u);
}

TEST(CafStringChunk, TruncatedAndEmptyPairsStopReading)
{
    ChunkBytes body = encodeCAFStrings({ { "genre", "Rock" }, { "theme", "Sea" } });
    // Offset 16 holds the pair count; with it set this high, reading ends with the body. The two
    // bytes cut below are the final zero and the a of Sea, which leaves Se.
    put32(body, 16, 0xFFFFFFFF);
    body.resize(body.size() - 2); // the last value loses its end
    const CAFStrings read = decodeCAFStrings(body);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[1].second, "Se");
    ChunkBytes empty = encodeCAFStrings({ { "genre", "" }, { "theme", "Sea" } });
    // An empty value ends the list instead of being skipped, so the intact theme pair after it is
    // lost too.
    EXPECT_TRUE(decodeCAFStrings(empty).empty());
}

} // namespace
