/*
 * Converts index records and keys between memory and fixed-size byte images, and gathers search
 * results. Texts pass through one cutting routine on their way into fixed fields, which keeps them
 * terminated and whole in UTF-8; comparison and image writing rely on that. Writing clears the
 * image first, so gaps between fields are zero, and reading goes through the same assigning
 * methods, so damaged texts and counts are brought back within their limits.
 */
#include "SearchIndexTypes.h"

#include "CException.h"

#include <bit>
#include <cctype>
#include <cstring>
#include <ctime>

namespace loop
{

std::string_view cutAtCharacter(std::string_view text, std::size_t maxBytes)
{
    if (text.size() <= maxBytes)
        return text;
    // text[n] is the first byte left out, and it exists because text is longer than maxBytes. For
    // "aé", bytes 61 C3 A9, and a limit of 2, A9 is a continuation byte, so n falls to 1 and only
    // "a" remains.
    std::size_t n = maxBytes;
    // Back off over continuation bytes so the cut falls before a character's first byte.
    while (n > 0 && (std::uint8_t(text[n]) & 0xC0) == 0x80)
        --n;
    return text.substr(0, n);
}

void KeywordString::clear()
{
    std::memset(text, 0, kSize);
}

void KeywordString::assign(std::string_view value)
{
    // Clearing first leaves zeros after the text, which supply the terminator. For the same reason
    // value must not be a view of this object's own text.
    clear();
    const std::size_t nul = value.find('\0');
    if (nul != std::string_view::npos)
        value = value.substr(0, nul);
    const std::string_view cut = cutAtCharacter(value, kSize - 1);
    std::memcpy(text, cut.data(), cut.size());
}

bool operator<(const KeywordString& a, const KeywordString& b)
{
    return std::strcmp(a.text, b.text) < 0;
}

bool operator==(const KeywordString& a, const KeywordString& b)
{
    return std::strcmp(a.text, b.text) == 0;
}

bool operator!=(const KeywordString& a, const KeywordString& b)
{
    return !(a == b);
}

int compareIgnoringCase(const char* a, const char* b)
{
    for (;; ++a, ++b) {
        // The cast matters: toupper is undefined for negative values, which bytes of non-ASCII
        // text become where char is signed.
        const int ca = std::toupper(static_cast<unsigned char>(*a));
        const int cb = std::toupper(static_cast<unsigned char>(*b));
        if (ca != cb)
            return ca - cb;
        if (ca == 0)
            return 0;
    }
}

KeywordEntry::KeywordEntry(
    std::string_view entryText, std::uint32_t entryKind, const KeywordEntry* parentEntry)
    : text(entryText)
    , kind(entryKind)
{
    // The parent's text is copied, so the parent entry need not outlive this one.
    if (parentEntry)
        parent = parentEntry->text;
}

void SearchKey::writeImage(std::uint8_t* out) const
{
    // The text fills bytes 4 to 33 and the ID bytes 36 to 39; bytes 0 to 3 and 34 to 35 stay zero.
    std::memset(out, 0, kImageSize);
    std::memcpy(out + 4, text.text, KeywordString::kSize);
    bigendian::put32(out + 36, fileID);
}

SearchKey SearchKey::fromImage(const std::uint8_t* in)
{
    SearchKey key;
    key.text.assign(std::string_view(reinterpret_cast<const char*>(in + 4), KeywordString::kSize - 1));
    key.fileID = bigendian::get32(in + 36);
    return key;
}

FileIndexInfo::FileIndexInfo()
    : indexTime(std::uint32_t(std::time(nullptr)))
{
}

FileIndexInfo::FileIndexInfo(const char* filePath, const KeywordSet& keywords)
    : FileIndexInfo()
{
    if (!filePath)
        rurize::raiseNullPointer("fileName");
    setPath(filePath);
    // The set is ordered by text, so of several genres the last in byte order wins, and of more
    // than ten descriptors the first ten are kept.
    for (const KeywordEntry& entry : keywords) {
        switch (entry.kind) {
        case KeywordEntry::kInstrumentType:
            instrumentType = entry.text;
            break;
        case KeywordEntry::kInstrument:
            instrument = entry.text;
            break;
        case KeywordEntry::kGenre:
            genre = entry.text;
            break;
        case KeywordEntry::kDescriptor:
            if (descriptorCount < kMaxDescriptors)
                descriptors[descriptorCount++] = entry.text;
            break;
        default:
            break;
        }
    }
}

const KeywordString& FileIndexInfo::descriptorAt(long index) const
{
    // Checked against the descriptors in use, not the ten slots, so an unused slot is refused as
    // well.
    if (index < 0 || index >= long(descriptorCount))
        rurize::CParamException(
            "index out of range (got %ld, but there are only %ld descriptors)", index, long(descriptorCount))
            .raise();
    return descriptors[index];
}

void FileIndexInfo::setPath(std::string_view filePath)
{
    std::memset(path, 0, kPathSize);
    const std::size_t nul = filePath.find('\0');
    if (nul != std::string_view::npos)
        filePath = filePath.substr(0, nul);
    const std::string_view cut = cutAtCharacter(filePath, kPathSize - 1);
    std::memcpy(path, cut.data(), cut.size());
}

void FileIndexInfo::writeImage(std::uint8_t* out) const
{
    using namespace bigendian;
    // The offsets are the file format and must match readImage. The ten descriptors of 30 bytes
    // run from 136 to 435, and the path ends at 1460, which leaves three bytes of padding.
    std::memset(out, 0, kImageSize);
    put32(out + 0, std::uint32_t(fileID));
    put32(out + 4, indexTime);
    put16(out + 8, timeSignatureNumerator);
    put16(out + 10, timeSignatureDenominator);
    put16(out + 12, scale);
    // The float's bits are stored as an integer, so the tempo gets the same byte order and returns
    // exactly.
    put32(out + 16, std::bit_cast<std::uint32_t>(tempo));
    put32(out + 20, std::uint32_t(rootNote));
    put32(out + 24, std::uint32_t(lengthInQuarterNotes));
    put32(out + 28, beatCountMismatch);
    put32(out + 32, noTransients);
    put32(out + 36, noCategories);
    std::memcpy(out + 40, instrumentType.text, KeywordString::kSize);
    std::memcpy(out + 70, instrument.text, KeywordString::kSize);
    std::memcpy(out + 100, genre.text, KeywordString::kSize);
    put32(out + 132, descriptorCount);
    for (std::uint32_t i = 0; i < kMaxDescriptors; ++i)
        std::memcpy(out + 136 + i * KeywordString::kSize, descriptors[i].text, KeywordString::kSize);
    std::memcpy(out + 436, path, kPathSize);
}

FileIndexInfo FileIndexInfo::fromImage(const std::uint8_t* in)
{
    FileIndexInfo info;
    info.readImage(in);
    return info;
}

void FileIndexInfo::readImage(const std::uint8_t* in)
{
    using namespace bigendian;
    const auto textAt = [in](std::size_t offset, std::size_t width) {
        // The field's last byte is left out, so a field without a terminator still yields a text
        // that fits.
        return std::string_view(reinterpret_cast<const char*>(in + offset), width - 1);
    };
    FileIndexInfo& info = *this;
    info.fileID = std::int32_t(get32(in + 0));
    info.indexTime = get32(in + 4);
    info.timeSignatureNumerator = get16(in + 8);
    info.timeSignatureDenominator = get16(in + 10);
    info.scale = get16(in + 12);
    info.tempo = std::bit_cast<float>(get32(in + 16));
    info.rootNote = std::int32_t(get32(in + 20));
    info.lengthInQuarterNotes = std::int32_t(get32(in + 24));
    info.beatCountMismatch = get32(in + 28);
    info.noTransients = get32(in + 32);
    info.noCategories = get32(in + 36);
    info.instrumentType.assign(textAt(40, KeywordString::kSize));
    info.instrument.assign(textAt(70, KeywordString::kSize));
    info.genre.assign(textAt(100, KeywordString::kSize));
    // A count beyond the ten slots would send every reader of the descriptors past the record.
    const std::uint32_t count = get32(in + 132);
    info.descriptorCount = count < kMaxDescriptors ? count : kMaxDescriptors;
    for (std::uint32_t i = 0; i < kMaxDescriptors; ++i)
        info.descriptors[i].assign(textAt(136 + i * KeywordString::kSize, KeywordString::kSize));
    info.setPath(textAt(436, kPathSize));
}

void SearchResults::add(const KeywordString& name, const FileIndexInfo& info)
{
    // A name is kept once however many records are listed under it, while entries gains one for
    // each call.
    categoryNames.insert(name);
    entries.emplace(name, info);
}

void SearchResults::clear()
{
    categoryNames.clear();
    entries.clear();
}

} // namespace loop
