/*
 * Converts loop metadata to chunk bodies for AIFF/AIFC, WAVE and CAF, and reads the AIFF and CAF
 * ones back. Encoders append fields to a Writer and hand over its bytes; decoders check size,
 * version or UUID first, then walk a Reader in the same field order, so each pair must change
 * together. In CAF the basic and category values travel as text pairs: decodeCAFStrings yields the
 * list, readBasicInfo and readCategories interpret it, the store functions edit it and
 * encodeCAFStrings writes it. Calls share only constant tables.
 */
#include "ZodaMetadataChunks.h"

#include <AudioToolbox/AudioFileBytes.h>
#include <CoreFoundation/CFScoped.h>
#include <CoreFoundation/CFString.h>
#include <CoreFoundation/CFStringUTF8.h>
#include <CoreFoundation/TextUtilities.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string_view>
#include <unordered_set>

namespace loop
{

namespace
{

class Writer : public audiotoolbox::ByteWriter
{
public:
    // Passes the text through setTextField into a fresh field before writing, then appends the
    // whole array, so a field takes its full fixed size however short its text is.
    void field(const TextField& text)
    {
        TextField f;
        setTextField(f, std::string_view(text.data(), text.size()));
        append(f.data(), f.size());
    }
};

// Reads within the body; a read past its end fails and answers 0.
class Reader : public audiotoolbox::ByteReader
{
public:
    using ByteReader::ByteReader;
    void field(TextField& out)
    {
        // The whole field is claimed in one step, so a body that ends inside it gives a zeroed
        // field and not half a text.
        const std::uint8_t* p = take(out.size());
        if (!p) {
            out.fill(0);
            return;
        }
        setTextField(out, std::string_view(reinterpret_cast<const char*>(p), out.size()));
    }
};

// The text is handed over as a C string, so anything after an embedded NUL is lost.
rurize::CStringRef stringFromUTF8(const std::string& text)
{
    return rurize::CStringRef(new rurize::CString(text.c_str(), kCFStringEncodingUTF8));
}

// Indexed by semitones above C, so the order is fixed. Only flats are written, and rootNoteOf
// reads them back: "Db" is D, 50, less one, giving 49.
const char* const kKeyNames[] = { "C", "Db", "D", "Eb", "E", "F", "Gb", "G", "Ab", "A", "Bb", "B" };
// storeBasicInfo indexes this directly with scaleType, so the order must follow the values of the
// BasicInfo scale constants; scaleOf maps the same words back.
const char* const kScaleNames[] = { "any", "minor", "major", "neither", "both" };

// Replaces the value in place when the key exists, which keeps the order of the list, and
// otherwise appends the pair at the end.
void setPair(CAFStrings& pairs, const char* key, const std::string& value)
{
    for (auto& [k, v] : pairs)
        if (k == key) {
            v = value;
            return;
        }
    pairs.emplace_back(key, value);
}

void removePair(CAFStrings& pairs, const char* key)
{
    // remove_if only moves the kept pairs forward, in their order; erase then cuts off the tail.
    // Every pair with this key goes, not just the first.
    pairs.erase(std::remove_if(pairs.begin(), pairs.end(), [key](const auto& p) { return p.first == key; }),
        pairs.end());
}

// Decimal digits only; empty reads as 0. False past 16 bits.
bool parseSignatureNumber(std::string_view digits, long& out)
{
    // The limit is tested after each digit, so a long run of digits is refused before the sum can
    // overflow: "32767" passes, "32768" does not. On failure out is left untouched.
    long value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
        if (value > std::numeric_limits<std::int16_t>::max())
            return false;
    }
    out = value;
    return true;
}

// The leading decimal integer after blanks, 0 when there is none; clamped to the 32-bit count.
std::int64_t leadingInteger(const std::string& text)
{
    // Text after the number is ignored and a missing number is no error: " 16 beats" gives 16,
    // "-3" gives -3 and "abc" gives 0.
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    std::int64_t value = 0;
    // Clamping at every digit keeps the 64-bit product far from overflow, and a positive result
    // fits the unsigned 32-bit beat count without loss.
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value
            = std::min<std::int64_t>(value * 10 + (text[i] - '0'), std::numeric_limits<std::uint32_t>::max());
    return negative ? -value : value;
}

// Characters as text editors count them (UTF-16 units) of valid UTF-8.
std::size_t characterCount(const std::string& utf8)
{
    std::size_t count = 0;
    for (const char c : utf8) {
        const auto byte = static_cast<std::uint8_t>(c);
        // Continuation bytes (10xxxxxx) are skipped, so each character counts once at its lead
        // byte. A lead of 0xF0 or more starts a four-byte sequence, which needs a surrogate pair
        // in UTF-16 and so counts as 2.
        if ((byte & 0xC0) != 0x80)
            count += byte >= 0xF0 ? 2 : 1;
    }
    return count;
}

// Turns a key text into a note number: the letter picks the base, an accidental moves it by one,
// and the result is folded into the octave from C to B. A null key, or a text that is not one or
// two characters long, gives kNoRootNote.
std::int16_t rootNoteOf(const std::string* key)
{
    if (!key)
        return BasicInfo::kNoRootNote;
    // Characters are counted, not bytes, so a letter followed by a multi-byte sign such as U+266F
    // still has length 2. Its byte size is then 4, so it skips the accidental test below and reads
    // as the plain letter.
    const std::size_t characters = characterCount(*key);
    if (characters < 1 || characters > 2)
        return BasicInfo::kNoRootNote;
    static const std::pair<char, int> kLetters[]
        = { { 'C', 48 }, { 'D', 50 }, { 'E', 52 }, { 'F', 53 }, { 'G', 55 }, { 'A', 57 }, { 'B', 59 } };
    int note = BasicInfo::kNoRootNote;
    // The match is exact, so only the capitals C to G, A and B pick a note.
    for (const auto& [letter, value] : kLetters)
        if ((*key)[0] == letter)
            note = value;
    // Any other second character leaves the note as the letter gives it.
    if (characters == 2 && key->size() == 2) {
        if ((*key)[1] == '#')
            ++note;
        else if ((*key)[1] == 'b')
            --note;
    }
    // An accidental can leave the octave at either end: "Cb" is 48 - 1 = 47 and becomes 59, while
    // "B#" is 59 + 1 = 60 and becomes 48.
    if (note < BasicInfo::kRootNoteC)
        note += 12;
    if (note > BasicInfo::kRootNoteB)
        note -= 12;
    // A number still outside the octave after a single shift is no note, so callers get either a
    // value from C to B or kNoRootNote.
    return note >= BasicInfo::kRootNoteC && note <= BasicInfo::kRootNoteB ? static_cast<std::int16_t>(note)
                                                                          : BasicInfo::kNoRootNote;
}

// Matches the whole word, case included; an absent or unlisted word means any scale.
std::uint16_t scaleOf(const std::string* type)
{
    if (!type)
        return BasicInfo::kScaleAny;
    const std::pair<const char*, std::uint16_t> kTypes[] = { { "any", BasicInfo::kScaleAny },
        { "major", BasicInfo::kScaleMajor }, { "minor", BasicInfo::kScaleMinor },
        { "neither", BasicInfo::kScaleNeither }, { "both", BasicInfo::kScaleBoth } };
    for (const auto& [name, value] : kTypes)
        if (*type == name)
            return value;
    return BasicInfo::kScaleAny;
}

} // namespace

// Opens each CAF transient body and is compared whole by isCAFTransientChunk, so changing a byte
// would make transient chunks already stored in files unrecognisable.
const std::uint8_t kCAFTransientUUID[16]
    = { 0x03, 0x52, 0x81, 0x1B, 0x9D, 0x5D, 0x42, 0xE1, 0x88, 0x2D, 0x6A, 0xF6, 0x1A, 0x6B, 0x33, 0x0C };
// Plays the same part for the string chunk, through isCAFStringChunk.
const std::uint8_t kCAFStringUUID[16]
    = { 0x29, 0x81, 0x92, 0x73, 0xB5, 0xBF, 0x4A, 0xEF, 0xB7, 0x8D, 0x62, 0xD1, 0xEF, 0x90, 0xBB, 0x2C };

// UTF-8 has to be tried first, because MacRoman gives a meaning to every byte and would accept
// anything. For example, a lone 0x8E is not valid UTF-8 and is read as MacRoman, giving an
// accented e.
std::string decodeStoredText(const std::uint8_t* bytes, std::size_t size)
{
    if (textutil::isValidUTF8(bytes, size))
        return std::string(reinterpret_cast<const char*>(bytes), size);
    const CFScoped<CFStringRef> string(CFStringCreateWithBytes(
        nullptr, bytes, static_cast<CFIndex>(size), kCFStringEncodingMacRoman, false));
    return rurize::cStringOf(string.get());
}

// ---- 'basc' --------------------------------------------------------------------------------

ChunkBytes encodeBasicInfo(const BasicInfo& info)
{
    Writer w;
    // The version goes out as the caller set it, and decodeBasicInfo takes only 1, so a record has
    // to carry 1 to be read back.
    w.be32(info.version);
    w.be32(info.numberOfBeats);
    w.be16(static_cast<std::uint16_t>(info.rootNote));
    w.be16(info.scaleType);
    w.be16(static_cast<std::uint16_t>(info.timeSignatureNumerator));
    w.be16(static_cast<std::uint16_t>(info.timeSignatureDenominator));
    w.be16(static_cast<std::uint16_t>(info.loopType));
    w.zeros(sizeof info.reserved);
    return w.bytes;
}

std::optional<BasicInfo> decodeBasicInfo(const ChunkBytes& body)
{
    // Only the first 18 bytes are read below, so this length test also guarantees that none of
    // those reads can fail.
    if (body.size() < 84)
        return std::nullopt;
    Reader r(body);
    BasicInfo info;
    info.version = r.be32();
    if (info.version != 1)
        return std::nullopt;
    info.numberOfBeats = r.be32();
    const std::uint16_t root = r.be16();
    info.rootNote = root == 0xFFFF ? 0 : static_cast<std::int16_t>(root);
    info.scaleType = r.be16();
    info.timeSignatureNumerator = static_cast<std::int16_t>(r.be16());
    info.timeSignatureDenominator = static_cast<std::int16_t>(r.be16());
    // A part below 1 becomes 4 by itself, so 0/8 reads as 4/8. readBasicInfo applies the same rule
    // to the CAF text.
    if (info.timeSignatureNumerator < 1)
        info.timeSignatureNumerator = 4;
    if (info.timeSignatureDenominator < 1)
        info.timeSignatureDenominator = 4;
    info.loopType = static_cast<std::int16_t>(r.be16());
    return info;
}

// ---- 'trns' --------------------------------------------------------------------------------

ChunkBytes encodeTransients(std::uint16_t division, std::uint16_t detectionPercent,
    const std::vector<TransientEntry>& entries, std::uint32_t writtenAtSeconds)
{
    // The fixed part is 76 bytes: 16 bytes of numbers, 56 zeros and the entry count at offset 72.
    // Each entry then takes 24 bytes. decodeTransients relies on these offsets.
    Writer w;
    w.be16(1);
    w.be16(detectionPercent);
    w.be16(division);
    w.be16(0);
    w.be32(writtenAtSeconds);
    w.be32(0);
    w.zeros(56);
    w.be32(static_cast<std::uint32_t>(entries.size()));
    for (const auto& e : entries) {
        w.be16(e.type);
        w.be16(0);
        w.be32(e.frame);
        w.zeros(16);
    }
    return w.bytes;
}

bool isUsableTransientChunk(const ChunkBytes& body)
{
    // 100 bytes are the 76-byte fixed part plus one 24-byte entry, so a body written with no
    // entries is refused. The first two bytes are the big-endian version 1.
    return body.size() >= 100 && body[0] == 0 && body[1] == 1;
}

StoredTransients decodeTransients(const ChunkBytes& body, std::uint64_t lengthInFrames)
{
    StoredTransients out;
    if (!isUsableTransientChunk(body))
        return out;
    Reader r(body);
    r.be16();
    out.headerUsable = true;
    out.detectionPercent = r.be16();
    out.division = r.be16();
    // Six bytes have been read, so this moves to offset 72, where the count stands.
    r.skip(66);
    // Only the entries the body holds count, whatever the stored number says.
    const std::uint64_t fits = (body.size() - 76) / 24;
    const std::uint64_t count = std::min<std::uint64_t>(r.be32(), fits);
    // With fewer than two entries the list is not used, but percent and division have been taken
    // and headerUsable stays true.
    if (count < 2)
        return out;
    // Starting below zero lets a first entry at frame 0 count as increasing.
    std::int64_t previous = -1;
    for (std::uint64_t i = 0; i < count; ++i) {
        TransientEntry e;
        e.type = r.be16();
        r.be16();
        e.frame = r.be32();
        r.skip(16);
        // A frame past the end (a negative one included) spoils the whole list.
        if (e.frame > lengthInFrames) {
            // Entries already accepted must go as well. The header values stay set and
            // entriesUsable stays false, so the caller can still use percent and division.
            out.entries.clear();
            return out;
        }
        // Each entry is compared with the one stored before it, kept or not.
        const bool increasing = static_cast<std::int32_t>(e.frame) > previous;
        // Updated for dropped entries too: frames 0, 900, 400, 500 drop 400 for being below 900,
        // then keep 500 because it is compared with 400.
        previous = static_cast<std::int32_t>(e.frame);
        if (increasing)
            out.entries.push_back(e);
    }
    out.entriesUsable = true;
    return out;
}

// ---- 'sync' --------------------------------------------------------------------------------

ChunkBytes encodeSyncPoints(const std::vector<MarkerInfo>& markers)
{
    // The count field and the loop use the same capped number, so the stored count matches the
    // markers that follow.
    const std::size_t count = std::min<std::size_t>(markers.size(), 0xFFFF);
    Writer w;
    w.be16(1);
    w.be16(static_cast<std::uint16_t>(count));
    for (std::size_t i = 0; i < count; ++i) {
        const std::string name
            = rurize::cStringOf(markers[i].name ? markers[i].name->getCFString() : nullptr);
        w.be32(markers[i].markerID);
        w.be32(static_cast<std::uint32_t>(markers[i].frame));
        // The length leaves out the pad byte added after an odd name: a 5-byte name stores length
        // 5 and takes 6 bytes. decodeSyncPoints skips the pad on the same test.
        w.be32(static_cast<std::uint32_t>(name.size()));
        w.append(name.data(), name.size());
        if (name.size() & 1)
            w.u8(0);
    }
    return w.bytes;
}

std::vector<MarkerInfo> decodeSyncPoints(const ChunkBytes& body)
{
    std::vector<MarkerInfo> out;
    Reader r(body);
    r.be16();
    const std::uint32_t count = r.be16();
    // 12 bytes are the fixed part of a marker (id, frame, name length). An empty body gives a
    // count of 0, since failed reads answer 0, and so an empty list.
    for (std::uint32_t i = 0; i < count && r.remaining() >= 12; ++i) {
        MarkerInfo m;
        m.markerID = r.be32();
        m.frame = r.be32();
        m.type = 7;
        const std::uint32_t length = r.be32();
        // The length comes from the file and may exceed what is left; the marker is then dropped
        // and the ones before it are kept.
        const std::uint8_t* name = r.take(length);
        if (!name)
            break;
        // A last marker may lack its pad byte. Skipping at most what remains avoids a failed read,
        // and the marker is still added.
        if (length & 1)
            r.skip(std::min<std::size_t>(1, r.remaining()));
        m.name = stringFromUTF8(decodeStoredText(name, length));
        out.push_back(std::move(m));
    }
    return out;
}

// ---- 'cate' and 'coll' ---------------------------------------------------------------------

std::optional<std::pair<ChunkBytes, ChunkBytes>> encodeCategories(const Categories& c)
{
    // A zero first byte marks a field as empty. The subcategory is not tested, so on its own it
    // does not cause chunks to be written.
    if (!c.category[0] && !c.genre[0] && !c.collection[0] && !c.theme[0] && c.descriptors.empty())
        return std::nullopt;
    const std::size_t count = std::min<std::size_t>(c.descriptors.size(), 0xFFFF);
    Writer cate;
    cate.be32(1);
    cate.field(c.category);
    cate.field(c.subcategory);
    cate.field(c.genre);
    cate.zeros(66);
    cate.be16(static_cast<std::uint16_t>(count));
    for (std::size_t i = 0; i < count; ++i)
        cate.field(c.descriptors[i]);
    Writer coll;
    coll.be32(1);
    coll.field(c.collection);
    coll.field(c.theme);
    return std::make_pair(std::move(cate.bytes), std::move(coll.bytes));
}

bool decodeCategoryChunk(const ChunkBytes& body, Categories& c)
{
    // 222 is the version 1 layout up to and including the count, with 50-byte fields: 4 + 3 * 50 +
    // 66 + 2. Both early returns come before any field is set, so a refused chunk leaves the
    // categories as they were.
    if (body.size() < 222)
        return false;
    Reader r(body);
    const std::uint32_t version = r.be32();
    if (version != 1 && version != 2)
        return false;
    r.field(c.category);
    r.field(c.subcategory);
    r.field(c.genre);
    long count = 0;
    if (version == 1) {
        r.skip(66);
        count = r.be16();
    } else {
        // Version 2 holds collection and theme in this chunk, between the 66 skipped bytes and the
        // count; version 1 leaves them to the 'coll' chunk.
        r.skip(66);
        r.field(c.collection);
        r.field(c.theme);
        // The count is signed in this version, so 0x8000 and above turn negative and no descriptor
        // is read.
        count = static_cast<std::int16_t>(r.be16());
    }
    c.descriptors.clear();
    for (long i = 0; i < count && r.remaining() >= sizeof(TextField); ++i) {
        TextField d;
        r.field(d);
        c.descriptors.push_back(d);
    }
    return true;
}

bool decodeCollectionChunk(const ChunkBytes& body, Categories& c)
{
    // 104 bytes are the version and two 50-byte fields, which is what encodeCategories writes for
    // 'coll'.
    if (body.size() < 104)
        return false;
    Reader r(body);
    if (r.be32() != 1)
        return false;
    r.field(c.collection);
    r.field(c.theme);
    return true;
}

// ---- 'APPL' --------------------------------------------------------------------------------

ChunkBytes encodeApplicationChunk(std::uint32_t kind, const ChunkBytes& payload)
{
    Writer w;
    w.be32(kApplicationSignature);
    w.be32(kind);
    w.append(payload.data(), payload.size());
    return w.bytes;
}

bool isApplicationChunkOfKind(const ChunkBytes& body, std::uint32_t kind)
{
    // A body holding only signature and kind is refused: at least one payload byte is required.
    if (body.size() <= 8)
        return false;
    Reader r(body);
    // The two reads must happen in this order, since each moves the reader on; && guarantees it.
    return r.be32() == kApplicationSignature && r.be32() == kind;
}

ChunkBytes encodeTakes(const std::vector<TakeInfo>& takes)
{
    Writer payload;
    payload.be32(1);
    payload.be32(static_cast<std::uint32_t>(takes.size()));
    for (const auto& t : takes) {
        payload.be64(t.first);
        payload.be64(t.second);
    }
    return encodeApplicationChunk(kTakeKind, payload.bytes);
}

std::optional<std::vector<TakeInfo>> decodeTakes(const ChunkBytes& body)
{
    if (!isApplicationChunkOfKind(body, kTakeKind))
        return std::nullopt;
    Reader r(body);
    // Steps over the signature and kind that were just checked. If the body is too short for the
    // version, the read answers 0 and the chunk is refused.
    r.skip(8);
    if (r.be32() != 1)
        return std::nullopt;
    const std::uint32_t count = r.be32();
    std::vector<TakeInfo> takes;
    // The count is only an upper limit. A body cut short gives the complete 16-byte takes it
    // holds, and nothing is reserved from the stored number.
    for (std::uint32_t i = 0; i < count && r.remaining() >= 16; ++i) {
        TakeInfo t;
        t.first = r.be64();
        t.second = r.be64();
        takes.push_back(t);
    }
    return takes;
}

ChunkBytes encodeSourcePath(const std::string& pathUTF8)
{
    return encodeApplicationChunk(kPathKind, ChunkBytes(pathUTF8.begin(), pathUTF8.end()));
}

// Just the four letters, with no kind or payload, so isApplicationChunkOfKind never matches this
// body.
ChunkBytes encodeSignatureChunk()
{
    return { 'G', 'R', 'M', 'T' };
}

// ---- Text ----------------------------------------------------------------------------------

ChunkBytes encodeAIFFText(const std::string& textUTF8, bool aifc)
{
    ChunkBytes body(textUTF8.begin(), textUTF8.end());
    // The NUL becomes part of the body and so of its size: a 5-byte text gives 6 bytes in AIFF and
    // 5 in AIFC.
    if (!aifc && (body.size() & 1))
        body.push_back(0);
    return body;
}

std::optional<ChunkBytes> encodeWaveInfoList(const std::string& title, const std::string& artist,
    const std::string& comments, const std::string& copyright)
{
    Writer w;
    w.be32('INFO');
    const std::pair<std::uint32_t, const std::string*> entries[]
        = { { 'INAM', &title }, { 'IART', &artist }, { 'ICMT', &comments }, { 'ICOP', &copyright } };
    for (const auto& [id, text] : entries) {
        if (text->empty())
            continue;
        // Identifiers go out big-endian so that their letters appear in reading order, while the
        // sizes are little-endian. The size counts the text without its pad byte.
        w.be32(id);
        w.le32(static_cast<std::uint32_t>(text->size()));
        w.append(text->data(), text->size());
        if (text->size() & 1)
            w.u8(0);
    }
    // Four bytes mean that only the 'INFO' tag was written, because every text was empty.
    if (w.bytes.size() == 4)
        return std::nullopt;
    return w.bytes;
}

// ---- CAF -----------------------------------------------------------------------------------

ChunkBytes encodeCAFTransients(
    std::uint16_t division, std::uint16_t detectionPercent, const std::vector<TransientEntry>& entries)
{
    Writer w;
    // The fixed part is 36 bytes: UUID 16, zeros 4, version 2, zeros 2, percent 2, division 2,
    // count 8. Each entry adds 12, with a 64-bit frame.
    w.append(kCAFTransientUUID, 16);
    w.be32(0);
    w.be16(1);
    w.be16(0);
    w.be16(detectionPercent);
    w.be16(division);
    w.be64(entries.size());
    for (const auto& e : entries) {
        w.be16(e.type);
        w.be16(0);
        w.be64(e.frame);
    }
    return w.bytes;
}

bool isCAFTransientChunk(const ChunkBytes& body)
{
    return body.size() >= 16 && std::memcmp(body.data(), kCAFTransientUUID, 16) == 0;
}

StoredTransients decodeCAFTransients(const ChunkBytes& body, std::uint64_t lengthInFrames)
{
    StoredTransients out;
    if (!isCAFTransientChunk(body))
        return out;
    Reader r(body);
    r.skip(20);
    const std::uint16_t version = r.be16();
    r.be16();
    // Percent and division steer the detection that replaces a rejected list: kept whenever the
    // chunk holds them.
    if (body.size() >= 28) {
        out.headerUsable = true;
        out.detectionPercent = r.be16();
        out.division = r.be16();
    }
    if (body.size() < 36)
        return out;
    const std::uint64_t count = r.be64();
    // The count is checked against the body before it sizes anything: 36 + 12 * n could wrap.
    if (version != 1 || count < 2 || count > (body.size() - 36) / 12)
        return out;
    // Collected apart from the result, so that a bad entry part way through returns the header
    // values with an empty list.
    std::vector<TransientEntry> entries;
    entries.reserve(static_cast<std::size_t>(count));
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint16_t type = r.be16();
        r.be16();
        const std::uint64_t frame = r.be64();
        // A frame beyond the 32 bits of an entry would land elsewhere: the list is rejected.
        if (type != 1 || frame > lengthInFrames || frame > std::numeric_limits<std::uint32_t>::max()
            || (i > 0 && frame <= entries.back().frame))
            return out;
        TransientEntry e;
        e.type = 1;
        e.frame = static_cast<std::uint32_t>(frame);
        entries.push_back(e);
    }
    out.entries = std::move(entries);
    out.entriesUsable = true;
    return out;
}

ChunkBytes encodeCAFStrings(const CAFStrings& pairs)
{
    Writer w;
    w.append(kCAFStringUUID, 16);
    w.be32(static_cast<std::uint32_t>(pairs.size()));
    for (const auto& [key, value] : pairs) {
        // Writes up to the first NUL plus that terminator, so an embedded NUL cannot split one
        // text into two. Keys and values should not be empty, because decodeCAFStrings stops at
        // the first empty text and would miss the pairs behind it.
        w.append(key.c_str(), std::strlen(key.c_str()) + 1);
        w.append(value.c_str(), std::strlen(value.c_str()) + 1);
    }
    return w.bytes;
}

bool isCAFStringChunk(const ChunkBytes& body)
{
    return body.size() >= 16 && std::memcmp(body.data(), kCAFStringUUID, 16) == 0;
}

CAFStrings decodeCAFStrings(const ChunkBytes& body)
{
    CAFStrings pairs;
    if (!isCAFStringChunk(body) || body.size() < 20)
        return pairs;
    const std::uint32_t count = audiotoolbox::loadBE32(body.data() + 16);
    std::size_t pos = 20;
    // The next NUL-terminated text; without a terminator it runs to the end of the body. Empty
    // text, and text that is not UTF-8, end the pairs.
    auto next = [&](std::string_view& out) {
        if (pos >= body.size())
            return false;
        const auto* start = reinterpret_cast<const char*>(body.data() + pos);
        const void* nul = std::memchr(start, 0, body.size() - pos);
        const std::size_t n = nul ? static_cast<const char*>(nul) - start : body.size() - pos;
        out = std::string_view(start, n);
        // Moves past the NUL. For a text without one this lands beyond the end, and the size test
        // stops the next call.
        pos += n + 1;
        return n > 0 && textutil::isValidUTF8(out);
    };
    // The views point into body, which outlives this set, so no key is copied just to detect
    // repeats.
    std::unordered_set<std::string_view> seen;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::string_view key, value;
        if (!next(key) || !next(value))
            break;
        // The value has already been consumed here, so skipping a repeated key leaves the position
        // at the next pair.
        if (seen.insert(key).second)
            pairs.emplace_back(key, value);
    }
    return pairs;
}

// The answer points into the list, so it must not be used after pairs are added to or removed from
// it.
const std::string* findCAFString(const CAFStrings& pairs, const char* key)
{
    for (const auto& [k, v] : pairs)
        if (k == key)
            return &v;
    return nullptr;
}

void storeBasicInfo(const BasicInfo& info, CAFStrings& pairs)
{
    // The old pairs go first, so a one-shot keeps none of them and a loop without a root note does
    // not keep an earlier key or scale.
    for (const char* key : { "key signature", "key type", "time signature", "beat count" })
        removePair(pairs, key);
    if (info.loopType != BasicInfo::kLoop)
        return;
    if (info.rootNote >= BasicInfo::kRootNoteC && info.rootNote <= BasicInfo::kRootNoteB) {
        setPair(pairs, "key signature", kKeyNames[info.rootNote - BasicInfo::kRootNoteC]);
        // The scale is stored only along with a root note, and the bound keeps the index inside
        // kScaleNames.
        if (info.scaleType <= BasicInfo::kScaleBoth)
            setPair(pairs, "key type", kScaleNames[info.scaleType]);
    }
    char text[32];
    std::snprintf(text, sizeof text, "%d/%d", info.timeSignatureNumerator, info.timeSignatureDenominator);
    setPair(pairs, "time signature", text);
    setPair(pairs, "beat count", std::to_string(info.numberOfBeats));
}

void storeCategories(const Categories& c, CAFStrings& pairs)
{
    const std::pair<const char*, const TextField*> fields[]
        = { { "category", &c.category }, { "subcategory", &c.subcategory }, { "genre", &c.genre },
              { "collection", &c.collection }, { "theme", &c.theme } };
    for (const auto& [key, field] : fields) {
        // The fields hold MacRoman bytes; the chunk holds UTF-8.
        const std::string text = textOfField(*field);
        // An empty value would end the list for decodeCAFStrings, so the pair is taken out
        // instead.
        if (text.empty()) {
            removePair(pairs, key);
            continue;
        }
        const CFScoped<CFStringRef> s(
            CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(text.data()),
                static_cast<CFIndex>(text.size()), kCFStringEncodingMacRoman, false));
        if (s)
            setPair(pairs, key, rurize::cStringOf(s.get()));
    }
    if (!c.descriptors.empty()) {
        std::string joined;
        for (const auto& d : c.descriptors) {
            if (!joined.empty())
                joined += ',';
            joined += textOfField(d);
        }
        setPair(pairs, "descriptors", joined);
    }
}

CAFBasicInfo readBasicInfo(const CAFStrings& pairs)
{
    CAFBasicInfo out;
    out.info.version = 1;
    out.info.rootNote = BasicInfo::kNoRootNote;
    out.info.scaleType = BasicInfo::kScaleAny;
    out.info.timeSignatureNumerator = 4;
    out.info.timeSignatureDenominator = 4;
    const std::string* beats = findCAFString(pairs, "beat count");
    const std::string* signature = findCAFString(pairs, "time signature");
    // Both texts are needed. Without either one the defaults above stand, with a beat count of
    // 0xFFFFFFFF.
    if (!beats || !signature) {
        out.outcome = CAFBasicInfo::kMissing;
        out.info.numberOfBeats = 0xFFFFFFFFu;
        out.info.loopType = BasicInfo::kOneShot;
        return out;
    }
    const std::int64_t beatCount = leadingInteger(*beats);
    if (beatCount < 1) {
        out.outcome = CAFBasicInfo::kNoBeats;
        return out;
    }
    out.outcome = CAFBasicInfo::kRead;
    out.info.numberOfBeats = static_cast<std::uint32_t>(beatCount);
    out.info.rootNote = rootNoteOf(findCAFString(pairs, "key signature"));
    out.info.scaleType = scaleOf(findCAFString(pairs, "key type"));
    // Splits at the first slash: "6/8" gives 6 and 8, "/8" gives 4/8 because an empty part reads
    // as 0, and "4/4/4" is malformed since its second part "4/4" is not all digits.
    const std::size_t slash = signature->find('/');
    long numerator = 0, denominator = 0;
    out.timeSignatureWellFormed = slash != std::string::npos
        && parseSignatureNumber(std::string_view(*signature).substr(0, slash), numerator)
        && parseSignatureNumber(std::string_view(*signature).substr(slash + 1), denominator);
    if (out.timeSignatureWellFormed) {
        out.info.timeSignatureNumerator = static_cast<std::int16_t>(numerator < 1 ? 4 : numerator);
        out.info.timeSignatureDenominator = static_cast<std::int16_t>(denominator < 1 ? 4 : denominator);
    }
    // A malformed signature still counts as kRead but gives a one-shot with the default 4/4.
    out.info.loopType = out.timeSignatureWellFormed ? BasicInfo::kLoop : BasicInfo::kOneShot;
    return out;
}

bool readCategories(const CAFStrings& pairs, Categories& c)
{
    bool any = false;
    if (const std::string* v = findCAFString(pairs, "category")) {
        setTextField(c.category, *v);
        const std::string* sub = findCAFString(pairs, "subcategory");
        // A category without a subcategory clears the old one, so a new category is never paired
        // with a stale subcategory.
        setTextField(c.subcategory, sub ? std::string_view(*sub) : std::string_view());
        any = true;
    }
    auto readField = [&](const char* key, TextField& field) {
        if (const std::string* v = findCAFString(pairs, key)) {
            setTextField(field, *v);
            any = true;
        }
    };
    readField("genre", c.genre);
    readField("collection", c.collection);
    readField("theme", c.theme);
    if (const std::string* v = findCAFString(pairs, "descriptors")) {
        c.descriptors.clear();
        std::size_t start = 0;
        // The end position is included so that the last piece passes through the same code; start
        // then becomes size + 1 and the loop ends. "a,,b" gives "a" and "b".
        while (start <= v->size()) {
            std::size_t comma = v->find(',', start);
            if (comma == std::string::npos)
                comma = v->size();
            if (comma > start) {
                TextField d;
                setTextField(d, std::string_view(*v).substr(start, comma - start));
                c.descriptors.push_back(d);
            }
            start = comma + 1;
        }
        any = true;
    }
    return any;
}

} // namespace loop
