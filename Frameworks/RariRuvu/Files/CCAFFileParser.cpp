#include "CCAFFileParser.h"

#include <CoreFoundation/CoreFoundation.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace loop
{

namespace
{

// 0352811B-9D5D-42E1-882D-6AF61A6B330C
constexpr std::uint8_t kTransientUUID[16]
    = { 0x03, 0x52, 0x81, 0x1B, 0x9D, 0x5D, 0x42, 0xE1, 0x88, 0x2D, 0x6A, 0xF6, 0x1A, 0x6B, 0x33, 0x0C };
// 29819273-B5BF-4AEF-B78D-62D1EF90BB2C
constexpr std::uint8_t kPairsUUID[16]
    = { 0x29, 0x81, 0x92, 0x73, 0xB5, 0xBF, 0x4A, 0xEF, 0xB7, 0x8D, 0x62, 0xD1, 0xEF, 0x90, 0xBB, 0x2C };

constexpr std::size_t kTransientHeaderSize = 36;
constexpr std::size_t kTransientEntrySize = 12;

bool carriesUUID(const rurize::CBufferRef& chunk, const std::uint8_t (&uuid)[16])
{
    return chunk && chunk->getSize() >= 16 && std::memcmp(chunk->getConstData(), uuid, 16) == 0;
}

std::uint64_t be(const std::uint8_t* p, int bytes)
{
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v = (v << 8) | p[i];
    return v;
}

bool isUTF8Text(const std::uint8_t* bytes, std::size_t size)
{
    CFStringRef text
        = CFStringCreateWithBytes(nullptr, bytes, static_cast<CFIndex>(size), kCFStringEncodingUTF8, false);
    if (!text)
        return false;
    const bool nonEmpty = CFStringGetLength(text) > 0;
    CFRelease(text);
    return nonEmpty;
}

// A zero-filled 50-byte field with at most 49 bytes of the text.
void fillField(char (&field)[50], const std::string& text)
{
    std::memset(field, 0, sizeof field);
    std::memcpy(field, text.data(), std::min<std::size_t>(text.size(), 49));
}

const std::string* find(const CCAFFileParser::PairDictionary& pairs, const char* key)
{
    const auto it = pairs.find(key);
    return it == pairs.end() ? nullptr : &it->second;
}

// "C" to "B" with an optional "#" or "b", folded into 48..59; 0 when it is no key.
std::int16_t rootNoteOf(const std::string* key)
{
    if (!key || key->empty() || key->size() > 2)
        return 0;
    int note;
    switch ((*key)[0]) {
    case 'C':
        note = 48;
        break;
    case 'D':
        note = 50;
        break;
    case 'E':
        note = 52;
        break;
    case 'F':
        note = 53;
        break;
    case 'G':
        note = 55;
        break;
    case 'A':
        note = 57;
        break;
    case 'B':
        note = 59;
        break;
    default:
        return 0;
    }
    if (key->size() == 2) {
        if ((*key)[1] == '#')
            ++note;
        else if ((*key)[1] == 'b')
            --note;
    }
    if (note < 48)
        note += 12;
    if (note > 59)
        note -= 12;
    return note >= 48 && note <= 59 ? static_cast<std::int16_t>(note) : 0;
}

std::uint16_t scaleOf(const std::string* type)
{
    if (!type)
        return 0;
    if (*type == "major")
        return 2;
    if (*type == "minor")
        return 1;
    if (*type == "neither")
        return 3;
    if (*type == "both")
        return 4;
    return 0;
}

// Digits, "/", digits and nothing else; either number may be empty (then 4), as may one below 1.
bool parseTimeSignature(const std::string& text, std::int16_t& numerator, std::int16_t& denominator)
{
    const std::size_t slash = text.find('/');
    if (slash == std::string::npos)
        return false;
    auto number = [](const std::string& digits, std::int16_t& out) {
        long value = 0;
        for (const char c : digits) {
            if (c < '0' || c > '9')
                return false;
            value = value * 10 + (c - '0');
            if (value > std::numeric_limits<std::int16_t>::max())
                return false;
        }
        out = static_cast<std::int16_t>(value < 1 ? 4 : value);
        return true;
    };
    return number(text.substr(0, slash), numerator) && number(text.substr(slash + 1), denominator);
}

// The leading decimal integer, 0 when there is none; clamped to the 32-bit beat count.
std::int64_t leadingInteger(const std::string& text)
{
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    std::int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value
            = std::min<std::int64_t>(value * 10 + (text[i] - '0'), std::numeric_limits<std::uint32_t>::max());
    return negative ? -value : value;
}

} // namespace

CCAFFileParser::CCAFFileParser(const CURLRef& url)
    : CCoreAudioFileParser(url, CAudioFileChunkBufferListRef())
{
}

CCAFFileParser::~CCAFFileParser() noexcept(false) = default;

rurize::CBufferRef CCAFFileParser::findTransientChunk()
{
    const UInt32 count = countUserData('uuid');
    for (UInt32 i = 0; i < count; ++i) {
        // An empty or unreadable 'uuid' chunk (perhaps another program's) is skipped.
        rurize::CBufferRef chunk = getUserData('uuid', i);
        if (carriesUUID(chunk, kTransientUUID))
            return chunk;
    }
    return {};
}

bool CCAFFileParser::readPairs(PairDictionary& out)
{
    bool found = false;
    const UInt32 count = countUserData('uuid');
    for (UInt32 i = 0; i < count; ++i) {
        const rurize::CBufferRef chunk = getUserData('uuid', i);
        if (!carriesUUID(chunk, kPairsUUID))
            continue;
        out = parsePairs(chunk->getConstData(), static_cast<std::size_t>(chunk->getSize()));
        found = true;
    }
    return found;
}

CCAFFileParser::PairDictionary CCAFFileParser::parsePairs(const std::uint8_t* body, std::size_t size)
{
    PairDictionary pairs;
    if (size < 16)
        return pairs;
    const std::uint8_t* data = body + 16;
    const std::size_t length = size - 16;
    if (length <= 4)
        return pairs;
    const std::uint64_t n = be(data, 4);
    // Where a text starting at `at` ends: its NUL, or the end of the data.
    auto endOf = [&](std::size_t at) {
        const void* nul = std::memchr(data + at, 0, length - at);
        return nul ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - data) : length;
    };
    std::size_t at = 4;
    for (std::uint64_t pair = 0; pair < n && at < length; ++pair) {
        const std::size_t keyEnd = endOf(at);
        if (keyEnd == at || !isUTF8Text(data + at, keyEnd - at))
            break;
        const std::size_t valueStart = keyEnd + 1;
        if (valueStart >= length)
            break;
        const std::size_t valueEnd = endOf(valueStart);
        if (valueEnd == valueStart || !isUTF8Text(data + valueStart, valueEnd - valueStart))
            break;
        pairs.emplace(std::string(reinterpret_cast<const char*>(data + at), keyEnd - at),
            std::string(reinterpret_cast<const char*>(data + valueStart), valueEnd - valueStart));
        at = valueEnd + 1;
    }
    return pairs;
}

void CCAFFileParser::readHasTransients()
{
    setHasTransients(static_cast<bool>(findTransientChunk()));
}

void CCAFFileParser::readTransients()
{
    const rurize::CBufferRef chunk = findTransientChunk();
    if (!chunk) {
        detectTransients(false);
        return;
    }
    const std::uint8_t* bytes = chunk->getConstData();
    const auto size = static_cast<std::size_t>(chunk->getSize());
    bool valid = size >= kTransientHeaderSize;
    if (size >= 28) {
        setTransientDetectionPercent(static_cast<std::uint32_t>(be(bytes + 24, 2)));
        setTransientDivision(static_cast<std::uint16_t>(be(bytes + 26, 2)));
    }
    std::vector<TransientEntry> transients;
    if (valid) {
        const std::uint64_t n = be(bytes + 28, 8);
        // Checked by division: 36 + 12 x n overflows for a hostile count.
        valid = be(bytes + 20, 2) == 1 && n >= 2 && n <= (size - kTransientHeaderSize) / kTransientEntrySize;
        const std::uint64_t length = lengthInFrames();
        for (std::uint64_t i = 0; valid && i < n; ++i) {
            const std::uint8_t* entry = bytes + kTransientHeaderSize + i * kTransientEntrySize;
            const std::uint64_t frame = be(entry + 4, 8);
            if (be(entry, 2) != 1 || (i > 0 && frame <= transients.back().frame) || frame > length
                || frame > std::numeric_limits<std::uint32_t>::max()) {
                valid = false;
                break;
            }
            TransientEntry t;
            t.type = 1;
            t.frame = static_cast<std::uint32_t>(frame);
            transients.push_back(t);
        }
    }
    if (!valid) {
        detectTransients(false);
        return;
    }
    setTransients(transients);
    setHasTransients(true);
}

void CCAFFileParser::readBasicInfo()
{
    PairDictionary pairs;
    readPairs(pairs);
    const std::string* keySignature = find(pairs, "key signature");
    const std::string* keyType = find(pairs, "key type");
    const std::string* timeSignature = find(pairs, "time signature");
    const std::string* beatCount = find(pairs, "beat count");

    BasicInfo info;
    info.version = 1;
    info.scaleType = 0;
    info.rootNote = 0;
    info.timeSignatureNumerator = 4;
    info.timeSignatureDenominator = 4;
    if (!beatCount || !timeSignature) {
        info.numberOfBeats = 0xFFFFFFFFu;
        info.loopType = 2;
        setBasicInfo(info);
        setHasBasicInfo(true);
        estimateNumberOfBeats(0.0);
        return;
    }
    const std::int64_t beats = leadingInteger(*beatCount);
    info.numberOfBeats = beats < 1 ? 0 : static_cast<std::uint32_t>(beats);
    info.rootNote = rootNoteOf(keySignature);
    info.scaleType = keyType && !keyType->empty() ? scaleOf(keyType) : 0;
    const bool parsed
        = parseTimeSignature(*timeSignature, info.timeSignatureNumerator, info.timeSignatureDenominator);
    if (!parsed) {
        info.timeSignatureNumerator = 4;
        info.timeSignatureDenominator = 4;
    }
    info.loopType = parsed && beats >= 1 ? 1 : 2;
    if (beats < 1)
        return;
    setFileBeatCount(info.numberOfBeats);
    if (!parsed)
        return;
    setBasicInfo(info);
    setHasBasicInfo(true);
}

void CCAFFileParser::readCategories()
{
    PairDictionary pairs;
    readPairs(pairs);
    const std::string* category = find(pairs, "category");
    const std::string* subcategory = find(pairs, "subcategory");
    const std::string* genre = find(pairs, "genre");
    const std::string* collection = find(pairs, "collection");
    const std::string* theme = find(pairs, "theme");
    const std::string* descriptors = find(pairs, "descriptors");

    if (category) {
        char fields[100] = {};
        char field[50];
        fillField(field, *category);
        std::memcpy(fields, field, 50);
        fillField(field, subcategory ? *subcategory : std::string());
        std::memcpy(fields + 50, field, 50);
        setCategory(fields);
    }
    char field[50];
    if (genre) {
        fillField(field, *genre);
        setGenre(field);
    }
    if (collection) {
        fillField(field, *collection);
        setCollection(field);
    }
    if (theme) {
        fillField(field, *theme);
        setTheme(field);
    }
    if (descriptors) {
        std::vector<Descriptor> list;
        std::size_t start = 0;
        for (;;) {
            const std::size_t comma = descriptors->find(',', start);
            const std::string piece
                = descriptors->substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            if (!piece.empty()) {
                Descriptor d {};
                std::memcpy(d.data(), piece.data(), std::min<std::size_t>(piece.size(), 49));
                list.push_back(d);
            }
            if (comma == std::string::npos)
                break;
            start = comma + 1;
        }
        setDescriptors(list);
    }
    if (category || genre || collection || theme || descriptors)
        setHasCategories(true);
}

} // namespace loop
