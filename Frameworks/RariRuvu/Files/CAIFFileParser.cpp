#include "CAIFFileParser.h"

#include "ZodaMetadataChunks.h"

namespace loop
{

namespace
{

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
    const std::optional<BasicInfo> stored = decodeBasicInfo(userDataBytes('basc', 0));
    if (!stored) {
        estimateNumberOfBeats(0.0);
        setOneShot();
        return;
    }
    setBasicInfo(*stored);
    setFileBeatCount(stored->numberOfBeats);
    if (stored->loopType == BasicInfo::kOneShot) {
        // A one-shot's beat count comes from its length; its key from the chunk.
        estimateNumberOfBeats(0.0);
        setRootNote(stored->rootNote);
    }
    setHasBasicInfo(true);
}

void CAIFFileParser::readHasTransients()
{
    setHasTransients(isUsableTransientChunk(userDataBytes('trns', 0)));
}

void CAIFFileParser::readTransients()
{
    const StoredTransients stored = decodeTransients(userDataBytes('trns', 0), lengthInFrames());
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
    for (const ChunkBytes& payload : applicationChunks(kTakeKind)) {
        if (payload.size() < 8)
            continue;
        if (const auto takes = decodeTakes(encodeApplicationChunk(kTakeKind, payload))) {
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
    for (auto& m : decodeSyncPoints(userDataBytes('sync', 0)))
        markers.push_back(std::move(m));
    setMarkers(markers);
}

void CAIFFileParser::readCategories()
{
    Categories read = categories();
    bool used = decodeCategoryChunk(userDataBytes('cate', 0), read);
    used = decodeCollectionChunk(userDataBytes('coll', 0), read) || used;
    if (!used)
        return;
    setCategories(read);
    setHasCategories(true);
}

} // namespace loop
