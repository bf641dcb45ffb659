#pragma once
// loop::CCoreAudioFileParser: the parser of every file the AudioFile service opens. It reads the
// format, channel layout, length, text, markers and source path through the service, gives
// access to user-data chunks and to this system's 'APPL' chunks, and collects the chunks that
// must survive a rewrite. The AIFF, WAV and CAF parsers derive from it. It never writes its file.

#include "CBuffer.h"
#include "CiXMLMetadata.h"
#include "IFileParser.h"

#include <AudioToolbox/AudioFile.h>

namespace loop
{

class CCoreAudioFileParser : public IFileParser
{
public:
    // chunkBufferList may be empty: then no chunk is kept.
    CCoreAudioFileParser(const CURLRef& url, const CAudioFileChunkBufferListRef& chunkBufferList);
    ~CCoreAudioFileParser() noexcept(false) override;

    void open() override;
    void readFormatInfo() override;
    void readLength() override;
    void readTransients() override;
    void readHasTransients() override;
    void readPath() override;
    void readTextInfo() override;
    void readMarkers() override;
    void readCategories() override;
    void readBasicInfo() override;
    void parse(std::uint16_t mask) override;
    bool supportsMetadata() override { return true; }
    CAudioFileChunkBufferListRef chunkBufferList() const override { return m_chunkBufferList; }

    virtual CiXMLMetadataRef iXMLMetadata() const { return m_iXMLMetadata; }
    // The payload (after signature and kind) of the index-th 'APPL' chunk of this system with that
    // kind ('take', 'path'), in file order; empty when there is none.
    virtual rurize::CBufferRef findApplicationChunk(FourCharCode kind, UInt32 index);
    virtual UInt32 countApplicationChunks(FourCharCode kind);

    // The body of the index-th chunk with that ID; empty when there is none, it is empty, or the
    // service fails.
    rurize::CBufferRef getUserData(UInt32 chunkID, UInt32 index);
    // 0 when the service fails.
    UInt32 countUserData(UInt32 chunkID);

protected:
    void readAnalysisAudio(std::vector<float>& samples, std::uint32_t& channels, double& sampleRate) override;
    // Throws a type-1 CException with the status and "error: " followed by the text.
    [[noreturn]] static void fail(OSStatus status, const char* format, ...)
        __attribute__((format(printf, 2, 3)));
    std::string urlText() const;

    AudioFileID m_audioFile = nullptr;
    CAudioFileChunkBufferListRef m_chunkBufferList;
    CiXMLMetadataRef m_iXMLMetadata;
};

} // namespace loop
