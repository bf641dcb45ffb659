// Key/value metadata of a movie instance: read into a map, and copied from another movie.

#include "CMovieInstance.h"

#include "CException.h"

#include <CoreFoundation/CFScoped.h>
#include <QuickTime/MovieMetaData.h>

#include <string>
#include <vector>

namespace rurize
{

namespace
{

// Releases a metadata reference on every way out.
class MetaDataHolder
{
public:
    MetaDataHolder() = default;
    // Two holders of one reference would release it twice, so copying is ruled out.
    MetaDataHolder(const MetaDataHolder&) = delete;
    MetaDataHolder& operator=(const MetaDataHolder&) = delete;
    ~MetaDataHolder() { reset(); }
    // Clearing the pointer makes a repeated reset, or the destructor after one, do nothing.
    void reset()
    {
        if (m_ref)
            QTMetaDataRelease(m_ref);
        m_ref = nullptr;
    }
    // Gives a copy call the place to store its reference. What was held is released first, so one
    // holder can serve several calls in turn, as copyMetadata does when it moves from the movie to
    // a track.
    QTMetaDataRef* out()
    {
        reset();
        return &m_ref;
    }
    QTMetaDataRef get() const { return m_ref; }

private:
    QTMetaDataRef m_ref = nullptr;
};

// Bytes as text in encoding, as UTF-8; empty when they do not decode.
std::string textOf(const UInt8* bytes, std::size_t size, CFStringEncoding encoding)
{
    CFScoped<CFStringRef> text(CFStringCreateWithBytes(nullptr, bytes, CFIndex(size), encoding, false));
    if (!text.get())
        return {};
    return CString(text.get()).getUTF8String();
}

std::string keyOf(QTMetaDataRef metaData, QTMetaDataItem item)
{
    UInt8 key[256];
    ByteCount size = 0;
    if (QTMetaDataGetItemProperty(metaData, item, 'mdit', 'key ', sizeof key, key, &size) != noErr)
        CParamException("could not get key").raise();
    return textOf(key, std::min<ByteCount>(size, sizeof key), kCFStringEncodingMacRoman);
}

// The first call passes no buffer and only asks for the size; the second fetches the bytes. An
// empty result stands for an empty value as well as for a failure of either call, and callers
// cannot tell them apart.
std::vector<UInt8> valueOf(QTMetaDataRef metaData, QTMetaDataItem item)
{
    ByteCount size = 0;
    std::vector<UInt8> value;
    if (QTMetaDataGetItemValue(metaData, item, nullptr, 0, &size) != noErr || size == 0)
        return value;
    value.resize(size);
    if (QTMetaDataGetItemValue(metaData, item, value.data(), size, &size) != noErr)
        value.clear();
    else
        value.resize(std::min<ByteCount>(size, value.size()));
    // The second call may report fewer bytes than the first; the vector can only shrink here, from
    // 10 to 8 for example.
    return value;
}

// The message goes through "%s" so that a percent sign in it would not be read as a format.
UInt32 wordProperty(QTMetaDataRef metaData, QTMetaDataItem item, QTPropertyID id, const char* failure)
{
    UInt32 word = 0;
    if (QTMetaDataGetItemProperty(metaData, item, 'mdit', id, sizeof word, &word, nullptr) != noErr)
        CParamException("%s", failure).raise();
    return word;
}

} // namespace

// Looks in the movie first, then in its first enabled visual track, then in its first enabled
// audible one, and reads only the first of these that has matching items. Entries already in the
// map survive, since emplace does not overwrite; for the same reason the first of several items
// with one key wins.
void CMovieInstance::copyMetadata(std::map<std::string, std::string>& metadata)
{
    MetaDataHolder source;
    if (!m_movie || QTCopyMovieMetaData(m_movie, source.out()) != noErr)
        CParamException("could not get meta data from movie").raise();
    ItemCount count = 0;
    // Only items with 'mdta' as both storage and key format are counted. A movie whose metadata is
    // all of other kinds therefore counts as 0 and the tracks are tried.
    if (QTMetaDataGetItemCountWithKey(source.get(), 'mdta', 'mdta', nullptr, 0, &count) != noErr)
        CParamException("could not get meta data item count").raise();
    const struct {
        OSType characteristic;
        const char* copyFailure;
        const char* countFailure;
    } fallbacks[] = {
        { 'eyes', "could not get meta data from video track", "could not get video meta data item count" },
        { 'ears', "could not get meta data from audio track", "could not get audio meta data item count" },
    };
    for (const auto& fallback : fallbacks) {
        // Once a source has items, the holder must keep it: the loop further down enumerates
        // whatever source holds.
        if (count != 0)
            break;
        Track track = GetMovieIndTrackType(
            m_movie, 1, fallback.characteristic, movieTrackCharacteristic | movieTrackEnabledOnly);
        if (!track)
            continue;
        if (QTCopyTrackMetaData(track, source.out()) != noErr)
            CParamException("%s", fallback.copyFailure).raise();
        if (QTMetaDataGetItemCountWithKey(source.get(), 'mdta', 'mdta', nullptr, 0, &count) != noErr)
            CParamException("%s", fallback.countFailure).raise();
    }
    if (count == 0)
        return;
    // The uninitialized item asks for the first one; after that, each call gets the previous item
    // and returns its successor. The invalid-item status is the normal end of the list, and any
    // other failure raises.
    QTMetaDataItem item = kQTMetaDataItemUninitialized;
    for (bool first = true;; first = false) {
        const OSStatus status = QTMetaDataGetNextItem(source.get(), 'mdta', item, 'mdta', nullptr, 0, &item);
        if (status == kQTMetaDataInvalidItemErr)
            break;
        if (status != noErr)
            CParamException(
                first ? "could not get first meta data item" : "could not get next meta data item")
                .raise();
        const std::string key = keyOf(source.get(), item);
        // The type is read but not used: an item whose type cannot be read raises, and the others
        // are decoded as UTF-8 whatever their type.
        wordProperty(source.get(), item, 'dtyp', "could not get dataType");
        const std::vector<UInt8> value = valueOf(source.get(), item);
        // An item without bytes adds no entry, while bytes that are not valid UTF-8 add their key
        // with an empty text.
        if (!value.empty())
            metadata.emplace(key, textOf(value.data(), value.size(), kCFStringEncodingUTF8));
    }
}

// Unlike copyMetadata, this passes 0 for storage and key format, which matches items of all kinds,
// and moves keys and values as raw bytes with no text conversion.
void CMovieInstance::copyMetadataFrom(Movie sourceMovie)
{
    MetaDataHolder source;
    if (!sourceMovie || QTCopyMovieMetaData(sourceMovie, source.out()) != noErr)
        CParamException("could not get meta data from movie").raise();
    ItemCount count = 0;
    if (QTMetaDataGetItemCountWithKey(source.get(), 0, 0, nullptr, 0, &count) != noErr)
        CParamException("could not get meta data item count").raise();
    // With nothing to copy it returns before the destination is opened, so m_movie is not even
    // checked in that case.
    if (count == 0)
        return;
    MetaDataHolder destination;
    if (!m_movie || QTCopyMovieMetaData(m_movie, destination.out()) != noErr)
        CParamException("could not get meta data from movie").raise();
    QTMetaDataItem item = kQTMetaDataItemUninitialized;
    for (bool first = true;; first = false) {
        const OSStatus status = QTMetaDataGetNextItem(source.get(), 0, item, 0, nullptr, 0, &item);
        if (status == kQTMetaDataInvalidItemErr)
            break;
        if (status != noErr)
            CParamException(
                first ? "could not get first meta data item" : "could not get next meta data item")
                .raise();
        UInt8 key[256];
        ByteCount keySize = 0;
        if (QTMetaDataGetItemProperty(source.get(), item, 'mdit', 'key ', sizeof key, key, &keySize) != noErr)
            CParamException("could not get key").raise();
        // These three words go with the item: they say where it is stored, how its key is to be
        // read and what its value is. Without them the copied bytes could not be interpreted the
        // same way.
        const UInt32 storage = wordProperty(source.get(), item, 'sfmt', "could not get storageFormat");
        const UInt32 keyFormat = wordProperty(source.get(), item, 'keyf', "could not get keyFormat");
        const UInt32 dataType = wordProperty(source.get(), item, 'dtyp', "could not get dataType");
        const std::vector<UInt8> value = valueOf(source.get(), item);
        QTMetaDataAddItem(destination.get(), storage, keyFormat, key,
            std::min<ByteCount>(keySize, sizeof key), value.data(), value.size(), dataType, nullptr);
    }
}

} // namespace rurize
