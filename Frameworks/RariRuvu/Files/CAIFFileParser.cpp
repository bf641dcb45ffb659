#include "CAIFFileParser.h"

#include "ZodaMetadataChunks.h"

#include <cstring>

namespace loop
{

namespace
{

ChunkBytes bytesOf(const rurize::CBufferRef& buffer)
{
    if (!buffer)
        return {};
    const auto* p = static_cast<const std::uint8_t*>(buffer->getConstData());
    return ChunkBytes(p, p + buffer->getSize());
}

// One trailing U+0000 (the pad byte of an odd AIFF text) is not part of the text.
rurize::CStringRef withoutTrailingNul(const rurize::CStringRef& text)
{
    if (!text)
        return text;
    const CFIndex length = text->getLength();
    if (length == 0 || text->getCharacterAtIndex(length - 1) != 0)
        return text;
    return rurize::CStringRef(new rurize::CString(*text, 0, length - 1));
}

} // namespace

CAIFFileParser::CAIFFileParser(const CURLRef& url, const CAudioFileChunkBufferListRef& chunkBufferList)
    : CCoreAudioFileParser(url, chunkBufferList)
{
}

CAIFFileParser::~CAIFFileParser() noexcept(false) = default;

void CAIFFileParser::readBasicInfo()
{
    const std::optional<BasicInfo> stored = decodeBasicInfo(bytesOf(getUserData('basc', 0)));
    if (!stored) {
        estimateNumberOfBeats(0.0);
        setOneShot();
        return;
    }
    setBasicInfo(*stored);
    setFileBeatCount(stored->numberOfBeats);
    if (stored->loopType == 2) {
        // A one-shot's beat count comes from its length; its key from the chunk.
        estimateNumberOfBeats(0.0);
        setRootNote(stored->rootNote);
    }
    setHasBasicInfo(true);
}

void CAIFFileParser::readHasTransients()
{
    setHasTransients(isUsableTransientChunk(bytesOf(getUserData('trns', 0))));
}

void CAIFFileParser::readTransients()
{
    const StoredTransients stored = decodeTransients(bytesOf(getUserData('trns', 0)), lengthInFrames());
    if (stored.headerUsable) {
        // These stay even when the entries are rejected, and steer the detection that then runs.
        setTransientDetectionPercent(stored.detectionPercent);
        setTransientDivision(stored.division);
    }
    if (stored.entriesUsable) {
        setTransients(stored.entries);
        setHasTransients(true);
        return;
    }
    detectTransients(false);
}

void CAIFFileParser::readTakes()
{
    const UInt32 count = countApplicationChunks(kTakeKind);
    for (UInt32 i = 0; i < count; ++i) {
        const rurize::CBufferRef payload = findApplicationChunk(kTakeKind, i);
        if (!payload || payload->getSize() < 8)
            continue;
        ChunkBytes body = encodeApplicationChunk(kTakeKind, bytesOf(payload));
        if (const auto takes = decodeTakes(body)) {
            setTakes(*takes);
            return;
        }
    }
}

void CAIFFileParser::readTextInfo()
{
    CCoreAudioFileParser::readTextInfo();
    TextInfo text;
    getTextInfo(text);
    text.artist = withoutTrailingNul(text.artist);
    text.copyright = withoutTrailingNul(text.copyright);
    text.comments = withoutTrailingNul(text.comments);
    text.title = withoutTrailingNul(text.title);
    setTextInfo(text);
}

void CAIFFileParser::readMarkers()
{
    // Starting from an empty list, so that reading again after a save does not repeat the sync points.
    setMarkers({});
    CCoreAudioFileParser::readMarkers();
    std::vector<MarkerInfo> markers;
    getMarkers(markers);
    for (auto& m : decodeSyncPoints(bytesOf(getUserData('sync', 0))))
        markers.push_back(std::move(m));
    setMarkers(markers);
}

void CAIFFileParser::readCategories()
{
    Categories categories;
    char both[100];
    getCategory(both);
    setTextField(categories.category, both);
    setTextField(categories.subcategory, both + 50);
    getGenre(categories.genre);
    getCollection(categories.collection);
    getTheme(categories.theme);
    std::vector<Descriptor> descriptors;
    getDescriptors(descriptors);
    categories.descriptors = descriptors;

    bool used = decodeCategoryChunk(bytesOf(getUserData('cate', 0)), categories);
    used = decodeCollectionChunk(bytesOf(getUserData('coll', 0)), categories) || used;
    if (!used)
        return;
    char category[100];
    std::memcpy(category, categories.category, 50);
    std::memcpy(category + 50, categories.subcategory, 50);
    setCategory(category);
    setGenre(categories.genre);
    setCollection(categories.collection);
    setTheme(categories.theme);
    setDescriptors(categories.descriptors);
    setHasCategories(true);
}

} // namespace loop
