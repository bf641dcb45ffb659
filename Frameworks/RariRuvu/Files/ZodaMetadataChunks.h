#pragma once
// Byte layouts of the loop-description chunks stored in AIFF/AIFC ('basc', 'trns', 'sync',
// 'cate', 'coll', 'APPL' qmrt, text chunks), WAVE ('LIST' INFO) and CAF ('uuid' transient and
// string chunks) files, and the rules by which a reader accepts them. Bodies only: the AudioFile
// service writes chunk headers and pad bytes. AIFF and CAF integers are big-endian, WAVE ones
// little-endian. Decoders never read past the body they are given: counted entries that do not
// fit are left out.

#include "IFileParser.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace loop
{

using ChunkBytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kApplicationSignature = 'qmrt'; // this system's 'APPL' chunks
constexpr std::uint32_t kWrittenBySignature = 'GRMT'; // marks a file written by this system
constexpr std::uint32_t kTakeKind = 'take';
constexpr std::uint32_t kPathKind = 'path';

// Text stored by any program: valid UTF-8 reads as UTF-8, anything else as MacRoman. Answers UTF-8.
std::string decodeStoredText(const std::uint8_t* bytes, std::size_t size);

// ---- AIFF / AIFC ---------------------------------------------------------------------------

ChunkBytes encodeBasicInfo(const BasicInfo& info);
// Used only when at least 84 bytes long and of version 1.
std::optional<BasicInfo> decodeBasicInfo(const ChunkBytes& body);

struct StoredTransients {
    bool headerUsable = false; // percent and division were taken
    std::uint32_t detectionPercent = 0;
    std::uint16_t division = 0;
    bool entriesUsable = false; // the entries below replace detection
    std::vector<TransientEntry> entries;
};

ChunkBytes encodeTransients(std::uint16_t division, std::uint16_t detectionPercent,
    const std::vector<TransientEntry>& entries, std::uint32_t writtenAtSeconds);
StoredTransients decodeTransients(const ChunkBytes& body, std::uint64_t lengthInFrames);
bool isUsableTransientChunk(const ChunkBytes& body);

// At most 65535 sync points are written: the count is 16 bits wide.
ChunkBytes encodeSyncPoints(const std::vector<MarkerInfo>& markers);
std::vector<MarkerInfo> decodeSyncPoints(const ChunkBytes& body);

struct Categories {
    TextField category {};
    TextField subcategory {};
    TextField genre {};
    TextField collection {};
    TextField theme {};
    std::vector<TextField> descriptors;
};

// 'cate' (version 1) and 'coll'; nothing when category, genre, collection, theme and the
// descriptors are all empty.
std::optional<std::pair<ChunkBytes, ChunkBytes>> encodeCategories(const Categories& categories);
// Each answers whether the chunk was used (and so sets the has-categories flag).
bool decodeCategoryChunk(const ChunkBytes& body, Categories& categories);
bool decodeCollectionChunk(const ChunkBytes& body, Categories& categories);

// 'APPL' chunks of this system: signature, kind, payload.
ChunkBytes encodeApplicationChunk(std::uint32_t kind, const ChunkBytes& payload);
bool isApplicationChunkOfKind(const ChunkBytes& body, std::uint32_t kind);
ChunkBytes encodeTakes(const std::vector<TakeInfo>& takes);
// From a whole "take" 'APPL' body; empty when its version is not 1.
std::optional<std::vector<TakeInfo>> decodeTakes(const ChunkBytes& body);
ChunkBytes encodeSourcePath(const std::string& pathUTF8);
ChunkBytes encodeSignatureChunk();

// 'NAME', 'AUTH', '(c) ', 'ANNO': the text as UTF-8; in AIFF (not AIFC) an odd length gets a NUL.
ChunkBytes encodeAIFFText(const std::string& textUTF8, bool aifc);

// ---- WAVE ----------------------------------------------------------------------------------

// 'LIST' INFO with INAM, IART, ICMT, ICOP for the non-empty texts (UTF-8); none when all are empty.
std::optional<ChunkBytes> encodeWaveInfoList(const std::string& title, const std::string& artist,
    const std::string& comments, const std::string& copyright);

// ---- CAF -----------------------------------------------------------------------------------

extern const std::uint8_t kCAFTransientUUID[16];
extern const std::uint8_t kCAFStringUUID[16];

ChunkBytes encodeCAFTransients(
    std::uint16_t division, std::uint16_t detectionPercent, const std::vector<TransientEntry>& entries);
bool isCAFTransientChunk(const ChunkBytes& body);
StoredTransients decodeCAFTransients(const ChunkBytes& body, std::uint64_t lengthInFrames);

using CAFStrings = std::vector<std::pair<std::string, std::string>>; // UTF-8 key and value, in order
ChunkBytes encodeCAFStrings(const CAFStrings& pairs);
bool isCAFStringChunk(const ChunkBytes& body);
// Stops at an empty key or value, at a text that is not UTF-8, at the end of the body or after
// the counted pairs; a text without its NUL runs to the end of the body. The first pair with a
// key wins. Time and memory linear in the body, whatever the count claims.
CAFStrings decodeCAFStrings(const ChunkBytes& body);
const std::string* findCAFString(const CAFStrings& pairs, const char* key);

// The four basic pairs, for a loop only (removed for a one-shot).
void storeBasicInfo(const BasicInfo& info, CAFStrings& pairs);
// The category pairs: each removed when empty; "descriptors" set whenever there are some.
void storeCategories(const Categories& categories, CAFStrings& pairs);

// The basic record the pairs give. "beat count" is its leading decimal integer; "key signature"
// of one or two characters is a letter C to B, then "#" (up) or "b" (down) or any other
// character (no change), folded into the octave; "time signature" is digits, "/", digits (an
// empty number or one below 1 reads as 4; one beyond 16 bits spoils it).
struct CAFBasicInfo {
    enum Outcome {
        kMissing, // no beat count or time signature: info is the default one-shot, to be estimated
        kNoBeats, // fewer than one beat: the record stays as it was
        kRead // info.numberOfBeats is the file's beat count
    } outcome
        = kMissing;
    BasicInfo info;
    bool timeSignatureWellFormed = false; // only then is the record stored
};
CAFBasicInfo readBasicInfo(const CAFStrings& pairs);
// Sets the fields whose keys are present ("subcategory" only with "category"); descriptors are
// split at "," without the empty pieces. Answers whether "category", "genre", "collection",
// "theme" or "descriptors" was present.
bool readCategories(const CAFStrings& pairs, Categories& categories);

} // namespace loop
