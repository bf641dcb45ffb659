#pragma once
// loop::CAIFFileParser: reads the loop description this system stores in AIFF and AIFC files
// ('basc', 'trns', 'sync', 'cate', 'coll', 'APPL' takes); everything else comes from the Core
// Audio parser.

#include "CCoreAudioFileParser.h"

namespace loop
{

class CAIFFileParser : public CCoreAudioFileParser
{
public:
    CAIFFileParser(const CURLRef& url, const CAudioFileChunkBufferListRef& chunkBufferList);
    ~CAIFFileParser() noexcept(false) override;

    void readTransients() override;
    void readHasTransients() override;
    void readTakes() override;
    void readTextInfo() override;
    // Rebuilt on every read: the service's markers, then the 'sync' points.
    void readMarkers() override;
    void readCategories() override;
    void readBasicInfo() override;
    bool supportsMetadata() override { return true; }
};

} // namespace loop
