#pragma once
// loop::CCoreAudioFileParser: the parser of every file the AudioFile service opens. It reads the
// format, channel layout, length, text, markers and source path through the service, gives
// access to user-data chunks and to this system's 'APPL' chunks, and collects the chunks that
// must survive a rewrite. The AIFF, WAV and CAF parsers derive from it. It never writes its file.

#include "CBuffer.h"
#include "CiXMLMetadata.h"
#include "IFileParser.h"
#include "ZodaMetadataChunks.h"

#include <AudioToolbox/AudioFile.h>

#include <vector>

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

    // The iXML document of the first 'iXML' chunk, when it is one and no larger than
    // CiXMLMetadata::kMaxChunkBytes (a larger one stays a foreign chunk only).
    virtual CiXMLMetadataRef iXMLMetadata() const { return m_iXMLMetadata; }
    // The payload (after signature and kind) of the index-th 'APPL' chunk of this system with that
    // kind ('take', 'path'), in file order; empty when there is none.
    virtual rurize::CBufferRef findApplicationChunk(FourCharCode kind, UInt32 index);
    virtual UInt32 countApplicationChunks(FourCharCode kind);
    // The payloads of every 'APPL' chunk of this system with that kind, in file order: one pass.
    std::vector<ChunkBytes> applicationChunks(FourCharCode kind);

    // The largest chunk body read into memory, a description's or one kept to be carried over. A
    // chunk's size is what the file claims, and a sparse file holds any size it claims as holes.
    static constexpr UInt32 kMaxUserDataBytes = 64u << 20;

    // The body of the index-th chunk with that ID; empty when there is none, it is empty, it is
    // larger than kMaxUserDataBytes, or the service fails.
    rurize::CBufferRef getUserData(UInt32 chunkID, UInt32 index);
    // The same body as bytes; empty in the same cases.
    ChunkBytes userDataBytes(UInt32 chunkID, UInt32 index);
    // 0 when the service fails.
    UInt32 countUserData(UInt32 chunkID);
    // The open file, read only; null until the parser is prepared. The parser keeps ownership.
    AudioFileID audioFile() const { return m_audioFile; }

protected:
    // Reads the whole audio within the limits of IFileParser (linear PCM only, for now).
    // The category vocabulary of the record, and back.
    Categories categories() const;
    void setCategories(const Categories& categories);

    AudioFileID m_audioFile = nullptr;
    CAudioFileChunkBufferListRef m_chunkBufferList;
    CiXMLMetadataRef m_iXMLMetadata;

private:
    // Refills the kept-chunk list with every chunk its filter keeps.
    void collectKeptChunks();
};

} // namespace loop
