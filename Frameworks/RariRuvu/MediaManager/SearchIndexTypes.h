#pragma once
// The value types of the loop search index: fixed keyword texts, keyword entries, search keys,
// the per-file record with its on-disk image, the search filter and the results of a search.
// Every on-disk integer is big-endian; the images are built and read here and nowhere else.

#include "CSharedObject.h"
#include "CSharedObjectRef.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>

namespace loop
{

// A 30-byte text field: at most 29 bytes of UTF-8 text (cut at a character boundary), NUL after.
struct KeywordString {
    static constexpr std::size_t kSize = 30;
    char text[kSize] = {};

    KeywordString() = default;
    explicit KeywordString(std::string_view value) { assign(value); }
    void clear();
    // Up to the first NUL of value, at most 29 bytes.
    void assign(std::string_view value);
    bool isPresent() const { return text[0] != '\0'; }
    const char* c_str() const { return text; }
};

bool operator<(const KeywordString& a, const KeywordString& b);
bool operator==(const KeywordString& a, const KeywordString& b);
bool operator!=(const KeywordString& a, const KeywordString& b);

// Bytes compared after the C library's toupper; the difference of the first differing pair, 0
// when equal up to and including the terminator.
int compareIgnoringCase(const char* a, const char* b);

// The longest prefix of text of at most maxBytes bytes that does not split a UTF-8 character.
std::string_view cutAtCharacter(std::string_view text, std::size_t maxBytes);

// A vocabulary keyword. Kinds: 0 unknown, 1 instrument type, 2 instrument (parent: its type),
// 3 genre, 4 descriptor. Ordered and compared by text alone.
struct KeywordEntry {
    enum Kind : std::uint32_t {
        kUnknown = 0,
        kInstrumentType = 1,
        kInstrument = 2,
        kGenre = 3,
        kDescriptor = 4
    };
    KeywordString text;
    std::uint32_t kind = kUnknown;
    KeywordString parent;

    KeywordEntry() = default;
    KeywordEntry(
        std::string_view entryText, std::uint32_t entryKind, const KeywordEntry* parentEntry = nullptr);
    const KeywordString& parentText() const { return parent; }
};

inline bool operator<(const KeywordEntry& a, const KeywordEntry& b)
{
    return a.text < b.text;
}

// A file's keywords: unique by text.
using KeywordSet = std::set<KeywordEntry>;

// One search key of the key table: a keyword and the (positive) ID of the record it points at.
struct SearchKey {
    static constexpr std::size_t kImageSize = 40;
    KeywordString text;
    std::uint32_t fileID = 0;

    SearchKey() = default;
    SearchKey(std::string_view keyText, std::uint32_t id)
        : text(keyText)
        , fileID(id)
    {
    }
    void writeImage(std::uint8_t* out) const; // 40 bytes
    // The file ID and the text within its width; the reserved fields are not looked at.
    static SearchKey fromImage(const std::uint8_t* in);
};

struct SearchKeyTextLess {
    bool operator()(const SearchKey& a, const SearchKey& b) const { return a.text < b.text; }
};
// Sorted by text; equal texts stay in the order they were added.
using SearchKeySet = std::multiset<SearchKey, SearchKeyTextLess>;

// The record of one indexed file.
struct FileIndexInfo {
    static constexpr std::size_t kImageSize = 1464;
    static constexpr std::size_t kPathSize = 1025;
    static constexpr std::uint32_t kMaxDescriptors = 10;

    std::int32_t fileID = 0; // negative while the file is missing (retired)
    std::uint32_t indexTime = 0; // seconds since 1970
    std::uint16_t timeSignatureNumerator = 4;
    std::uint16_t timeSignatureDenominator = 4;
    std::uint16_t scale = 3;
    float tempo = 0.0f; // beats per minute; -1.0: no loop timing
    std::int32_t rootNote = 0;
    std::int32_t lengthInQuarterNotes = 0;
    std::uint32_t beatCountMismatch = 0;
    std::uint32_t noTransients = 0;
    std::uint32_t noCategories = 0;
    KeywordString instrumentType;
    KeywordString instrument;
    KeywordString genre;
    std::uint32_t descriptorCount = 0; // at most 10
    KeywordString descriptors[kMaxDescriptors];
    char path[kPathSize] = {};

    // A new record: index time now, 4/4, scale 3, no texts.
    FileIndexInfo();
    // The path and the category texts of a keyword set; the numeric fields stay as above.
    FileIndexInfo(const char* filePath, const KeywordSet& keywords);

    // Throws type 1 for index >= descriptorCount.
    const KeywordString& descriptorAt(long index) const;
    void setPath(std::string_view filePath);

    void writeImage(std::uint8_t* out) const; // 1464 bytes, zero padding
    // Counts are clamped and texts kept within their widths: any 1464 bytes give a sound record.
    static FileIndexInfo fromImage(const std::uint8_t* in);
    // The same, into this record: every field is replaced.
    void readImage(const std::uint8_t* in);
};

// Zero in the scale means any; file type 2 loops only, 3 one-shots only.
struct SearchFilter {
    std::uint16_t timeSignatureNumerator = 0;
    std::uint16_t timeSignatureDenominator = 0;
    std::uint16_t scale = 0;
    std::uint16_t fileType = 0;
};

// What a search found, owned by its caller: the names the records were listed under and the
// records themselves (equal names in insertion order).
class SearchResults : public rurize::CSharedObject
{
public:
    std::set<KeywordString> categoryNames;
    std::multimap<KeywordString, FileIndexInfo> entries;

    void add(const KeywordString& name, const FileIndexInfo& info);
    void clear();
};
using SearchResultsRef = rurize::CSharedObjectRef<SearchResults>;

// Big-endian words of the on-disk images.
namespace bigendian
{
inline void put16(std::uint8_t* p, std::uint16_t v)
{
    p[0] = std::uint8_t(v >> 8);
    p[1] = std::uint8_t(v);
}
inline void put32(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = std::uint8_t(v >> (24 - 8 * i));
}
inline void put64(std::uint8_t* p, std::uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        p[i] = std::uint8_t(v >> (56 - 8 * i));
}
inline std::uint16_t get16(const std::uint8_t* p)
{
    return std::uint16_t((p[0] << 8) | p[1]);
}
inline std::uint32_t get32(const std::uint8_t* p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}
inline std::uint64_t get64(const std::uint8_t* p)
{
    return (std::uint64_t(get32(p)) << 32) | get32(p + 4);
}
} // namespace bigendian

} // namespace loop
