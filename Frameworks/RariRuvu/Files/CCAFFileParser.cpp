/*
 * Reads a CAF file's loop description out of its 'uuid' user-data chunks and hands it to the base
 * parser's setters. Each override scans the chunks afresh and lets the shared decoders judge the
 * body. Where nothing usable is stored, transients are detected from the audio and the beat count
 * is estimated, while categories stay as they were.
 */
#include "CCAFFileParser.h"

namespace loop
{

CCAFFileParser::CCAFFileParser(const CURLRef& url)
    : CCoreAudioFileParser(url, CAudioFileChunkBufferListRef())
{
}

CCAFFileParser::~CCAFFileParser() noexcept(false) = default;

ChunkBytes CCAFFileParser::findTransientChunk()
{
    const UInt32 count = countUserData('uuid');
    for (UInt32 i = 0; i < count; ++i) {
        // An empty or unreadable 'uuid' chunk (perhaps another program's) is skipped.
        ChunkBytes chunk = userDataBytes('uuid', i);
        if (isCAFTransientChunk(chunk))
            return chunk;
    }
    return {};
}

CAFStrings CCAFFileParser::readPairs()
{
    CAFStrings pairs;
    const UInt32 count = countUserData('uuid');
    for (UInt32 i = 0; i < count; ++i) {
        const ChunkBytes chunk = userDataBytes('uuid', i);
        // Assignment replaces the earlier pairs whole instead of merging them, so the loop runs to
        // the end where findTransientChunk stops at its first match.
        if (isCAFStringChunk(chunk))
            pairs = decodeCAFStrings(chunk);
    }
    return pairs;
}

void CCAFFileParser::readHasTransients()
{
    setHasTransients(!findTransientChunk().empty());
}

void CCAFFileParser::readTransients()
{
    const ChunkBytes chunk = findTransientChunk();
    if (chunk.empty()) {
        detectTransients(false);
        return;
    }
    const StoredTransients stored = decodeCAFTransients(chunk, lengthInFrames());
    // Applied before the entries are judged, so the early return below cannot lose them.
    if (stored.headerUsable) {
        setTransientDetectionPercent(stored.detectionPercent);
        setTransientDivision(stored.division);
    }
    if (!stored.entriesUsable) {
        detectTransients(false);
        return;
    }
    setTransients(stored.entries);
    setHasTransients(true);
}

void CCAFFileParser::readBasicInfo()
{
    // The loop:: prefix reaches the free decoder; the bare name would find this member, which
    // takes no arguments.
    const CAFBasicInfo read = loop::readBasicInfo(readPairs());
    switch (read.outcome) {
    case CAFBasicInfo::kMissing:
        setBasicInfo(read.info);
        setHasBasicInfo(true);
        estimateNumberOfBeats(0.0);
        return;
    // Nothing is stored or estimated here, and the has-info flag is not touched.
    case CAFBasicInfo::kNoBeats:
        return;
    case CAFBasicInfo::kRead:
        setFileBeatCount(read.info.numberOfBeats);
        // With an unreadable time signature only the beat count is the file's.
        if (read.timeSignatureWellFormed) {
            setBasicInfo(read.info);
            setHasBasicInfo(true);
        }
        return;
    }
}

void CCAFFileParser::readCategories()
{
    // The decoder fills a copy, so a failed read never reaches the setters.
    Categories read = categories();
    if (!loop::readCategories(readPairs(), read))
        return;
    setCategories(read);
    setHasCategories(true);
}

} // namespace loop
