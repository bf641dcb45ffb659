#pragma once
// loop::CWAVFileParser: reads the loop description of WAV and Broadcast-Wave files: basic
// information from 'acid', transients from 'strc', text from the info dictionary, and the 'bext'
// chunk, whose time reference becomes the text's timecode. Little-endian chunks, read only.

#include "CBextChunk.h"
#include "CCoreAudioFileParser.h"

namespace loop
{

class CWAVFileParser : public CCoreAudioFileParser
{
public:
    CWAVFileParser(const CURLRef& url, const CAudioFileChunkBufferListRef& chunkBufferList);
    ~CWAVFileParser() noexcept(false) override;

    void readTransients() override;
    void readHasTransients() override;
    void readTextInfo() override;
    void readBasicInfo() override;
    bool supportsMetadata() override { return true; }

    void getBextChunk(CBextChunk& out) const { out = m_bextChunk; }

private:
    CBextChunk m_bextChunk;
};

} // namespace loop
