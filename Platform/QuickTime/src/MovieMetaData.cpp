// Key/value metadata: read from what the demuxer found, added through metadata references, and
// written back as a QuickTime 'meta' box.

#include "BigEndian.h"
#include "MovieMetaDataPrivate.h"

#include <QuickTime/MovieMetaData.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>

// One key with its value. The defaults fit what itemsOf reads from the demuxer, which sets just
// key and value; QTMetaDataAddItem overwrites them with the caller's. value holds plain bytes with
// no terminator.
struct MetaDataItem {
    OSType storage = 'mdta';
    OSType keyFormat = 'mdta';
    std::string key;
    std::vector<UInt8> value;
    UInt32 dataType = kQTMetaDataTypeUTF8;
};

struct MetaDataItems {
    std::vector<MetaDataItem> items;
};

// What a QTMetaDataRef points at: a share in the movie's or track's own list, not a copy. An item
// added through one reference is seen through the others, and the list outlives its movie while a
// reference holds it.
struct QTMetaDataRecord {
    std::shared_ptr<MetaDataItems> items;
};

namespace
{

using qtbytes::put32;

// Entries that tell the file's type or how a stream was muxed, not what the movie is.
bool isContainerFact(const std::string& key)
{
    static const std::set<std::string> kFacts
        = { "major_brand", "minor_version", "compatible_brands", "handler_name", "vendor_id", "language" };
    return kFacts.count(key) != 0;
}

std::shared_ptr<MetaDataItems> itemsOf(const AVDictionary* dictionary)
{
    auto made = std::make_shared<MetaDataItems>();
    const AVDictionaryEntry* entry = nullptr;
    // An empty key with AV_DICT_IGNORE_SUFFIX matches every entry, and passing the previous entry
    // back makes the call go on from there, so the loop walks the whole dictionary.
    while ((entry = av_dict_get(dictionary, "", entry, AV_DICT_IGNORE_SUFFIX))) {
        if (isContainerFact(entry->key))
            continue;
        MetaDataItem item;
        item.key = entry->key;
        item.value.assign(entry->value, entry->value + std::strlen(entry->value));
        made->items.push_back(std::move(item));
    }
    return made;
}

// A storage or key format of 0 matches any, and so does a null key. A key that is given must match
// in length and bytes, so "title" does not match "titles".
bool matches(const MetaDataItem& item, OSType storage, OSType keyFormat, const UInt8* key, ByteCount keySize)
{
    return (storage == 0 || item.storage == storage) && (keyFormat == 0 || item.keyFormat == keyFormat)
        && (!key || (item.key.size() == keySize && std::memcmp(item.key.data(), key, keySize) == 0));
}

// Item numbers count from 1, so 0 and numbers past the end give null. The pointer is into the
// list's vector and must not be kept once an item is added.
const MetaDataItem* itemAt(QTMetaDataRef metaData, QTMetaDataItem item)
{
    if (!metaData || item < 1 || item > metaData->items->items.size())
        return nullptr;
    return &metaData->items->items[std::size_t(item - 1)];
}

// Writes a zero size for closeBox to fill in. The answer is an offset, not a pointer, because the
// vector may move as it grows.
std::size_t openBox(std::vector<UInt8>& out, OSType type)
{
    const std::size_t at = out.size();
    put32(out, 0);
    put32(out, type);
    return at;
}

void closeBox(std::vector<UInt8>& out, std::size_t at)
{
    // The size counts from the header to the end of out, so a box must be closed right after its
    // content and before its parent. The hdlr box below comes to 8 + 12 + 13 = 33 bytes.
    qtbytes::writeBig32(out.data() + at, UInt32(out.size() - at));
}

} // namespace

std::vector<UInt8> movieMetaDataBox(MovieBody& movie)
{
    std::vector<UInt8> out;
    if (!movie.metadata)
        return out;
    std::vector<const MetaDataItem*> items;
    for (const MetaDataItem& item : movie.metadata->items)
        if (item.storage == 'mdta' && item.keyFormat == 'mdta')
            items.push_back(&item);
    if (items.empty())
        return out;
    const std::size_t meta = openBox(out, 'meta');
    const std::size_t hdlr = openBox(out, 'hdlr');
    put32(out, 0);
    put32(out, 0);
    put32(out, 'mdta');
    out.insert(out.end(), 13, 0);
    closeBox(out, hdlr);
    const std::size_t keys = openBox(out, 'keys');
    put32(out, 0);
    put32(out, UInt32(items.size()));
    for (const MetaDataItem* item : items) {
        const std::size_t key = openBox(out, 'mdta');
        out.insert(out.end(), item->key.begin(), item->key.end());
        closeBox(out, key);
    }
    closeBox(out, keys);
    const std::size_t ilst = openBox(out, 'ilst');
    for (std::size_t i = 0; i < items.size(); ++i) {
        // An entry's type is not a code but the number of its key in the keys box, from 1: the
        // second item's value is stored under type 2.
        const std::size_t entry = openBox(out, UInt32(i + 1));
        const std::size_t data = openBox(out, 'data');
        put32(out, items[i]->dataType & 0xFFFFFF);
        put32(out, 0); // locale
        out.insert(out.end(), items[i]->value.begin(), items[i]->value.end());
        closeBox(out, data);
        closeBox(out, entry);
    }
    closeBox(out, ilst);
    closeBox(out, meta);
    return out;
}

extern "C" {

OSStatus QTCopyMovieMetaData(Movie inMovie, QTMetaDataRef* outMetaData)
{
    MovieBody* body = movieBody(inMovie);
    if (!body || !outMetaData)
        return body ? qtParamErr : invalidMovie;
    // The demuxer's entries are read once; later calls share the same list, so items added since
    // are kept. A movie with no file starts with an empty list.
    if (!body->metadata)
        body->metadata = body->format ? itemsOf(body->format->metadata) : std::make_shared<MetaDataItems>();
    *outMetaData = new QTMetaDataRecord { body->metadata };
    return noErr;
}

OSStatus QTCopyTrackMetaData(Track inTrack, QTMetaDataRef* outMetaData)
{
    MovieTrack* track = trackBody(inTrack);
    if (!track || !outMetaData)
        return track ? qtParamErr : invalidTrack;
    // A new track has streamIndex -1, and stream() would index the stream array with it, so that
    // test must come first.
    if (!track->metadata)
        track->metadata = track->streamIndex >= 0 && track->movie->format ? itemsOf(track->stream()->metadata)
                                                                          : std::make_shared<MetaDataItems>();
    *outMetaData = new QTMetaDataRecord { track->metadata };
    return noErr;
}

OSStatus QTMetaDataRelease(QTMetaDataRef inMetaData)
{
    delete inMetaData;
    return noErr;
}

OSStatus QTMetaDataGetItemCountWithKey(QTMetaDataRef inMetaData, QTMetaDataStorageFormat inMetaDataFormat,
    QTMetaDataKeyFormat inKeyFormat, const UInt8* inKeyPtr, ByteCount inKeySize, ItemCount* outCount)
{
    if (!inMetaData || !outCount)
        return qtParamErr;
    *outCount = ItemCount(std::count_if(
        inMetaData->items->items.begin(), inMetaData->items->items.end(), [&](const MetaDataItem& item) {
            return matches(item, inMetaDataFormat, inKeyFormat, inKeyPtr, inKeySize);
        }));
    return noErr;
}

OSStatus QTMetaDataGetNextItem(QTMetaDataRef inMetaData, QTMetaDataStorageFormat inMetaDataFormat,
    QTMetaDataItem inCurrentItem, QTMetaDataKeyFormat inKeyFormat, const UInt8* inKeyPtr, ByteCount inKeySize,
    QTMetaDataItem* outNextItem)
{
    if (!inMetaData || !outNextItem)
        return qtParamErr;
    const auto& items = inMetaData->items->items;
    // An item's number is also the index of the one after it, so starting there skips the current
    // item: from item 2 the search begins at index 2 and answers 3 if that matches. 0 starts at
    // the first.
    for (QTMetaDataItem i = inCurrentItem; i < items.size(); ++i) {
        if (matches(items[std::size_t(i)], inMetaDataFormat, inKeyFormat, inKeyPtr, inKeySize)) {
            *outNextItem = i + 1;
            return noErr;
        }
    }
    return kQTMetaDataInvalidItemErr;
}

OSStatus QTMetaDataGetItemProperty(QTMetaDataRef inMetaData, QTMetaDataItem inItem,
    QTPropertyClass inPropClass, QTPropertyID inPropID, ByteCount inPropValueSize,
    QTPropertyValuePtr outPropValueAddress, ByteCount* outPropValueSizeUsed)
{
    const MetaDataItem* item = itemAt(inMetaData, inItem);
    if (!item)
        return kQTMetaDataInvalidItemErr;
    if (inPropClass != 'mdit' || !outPropValueAddress)
        return qtParamErr;
    if (inPropID == 'key ') {
        // A key longer than the buffer is cut, not refused, and no terminator is added; the size
        // used tells how much was copied.
        const ByteCount copied = std::min<ByteCount>(inPropValueSize, item->key.size());
        std::memcpy(outPropValueAddress, item->key.data(), copied);
        if (outPropValueSizeUsed)
            *outPropValueSizeUsed = copied;
        return noErr;
    }
    UInt32 word = 0;
    if (inPropID == 'dtyp')
        word = item->dataType;
    else if (inPropID == 'sfmt')
        word = item->storage;
    else if (inPropID == 'keyf')
        word = item->keyFormat;
    else
        return qtParamErr;
    if (inPropValueSize < 4)
        return kQTPropertyBadValueSizeErr;
    std::memcpy(outPropValueAddress, &word, 4);
    if (outPropValueSizeUsed)
        *outPropValueSizeUsed = 4;
    return noErr;
}

OSStatus QTMetaDataGetItemValue(QTMetaDataRef inMetaData, QTMetaDataItem inItem, UInt8* outValuePtr,
    ByteCount inValueSize, ByteCount* outActualSize)
{
    const MetaDataItem* item = itemAt(inMetaData, inItem);
    if (!item)
        return kQTMetaDataInvalidItemErr;
    // Set before the size check, so a caller can ask for the length with a null buffer, and learns
    // it too when its buffer is too small.
    if (outActualSize)
        *outActualSize = item->value.size();
    if (!outValuePtr)
        return noErr;
    if (inValueSize < item->value.size())
        return qtParamErr;
    if (!item->value.empty())
        std::memcpy(outValuePtr, item->value.data(), item->value.size());
    return noErr;
}

OSStatus QTMetaDataAddItem(QTMetaDataRef inMetaData, QTMetaDataStorageFormat inMetaDataFormat,
    QTMetaDataKeyFormat inKeyFormat, const UInt8* inKeyPtr, ByteCount inKeySize, const UInt8* inValuePtr,
    ByteCount inValueSize, UInt32 inDataType, QTMetaDataItem* outItem)
{
    // A storage format of 0 is refused because matches takes 0 as a wildcard. A null key or value
    // passes if its size is 0.
    if (!inMetaData || (!inKeyPtr && inKeySize > 0) || (!inValuePtr && inValueSize > 0)
        || inMetaDataFormat == 0)
        return qtParamErr;
    MetaDataItem item;
    item.storage = inMetaDataFormat;
    item.keyFormat = inKeyFormat;
    item.key.assign(reinterpret_cast<const char*>(inKeyPtr), inKeySize);
    item.value.assign(inValuePtr, inValuePtr + inValueSize);
    item.dataType = inDataType;
    inMetaData->items->items.push_back(std::move(item));
    if (outItem)
        *outItem = inMetaData->items->items.size();
    return noErr;
}
}
