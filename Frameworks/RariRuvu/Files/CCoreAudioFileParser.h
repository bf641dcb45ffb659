#pragma once
// loop::CCoreAudioFileParser: the parser of every file the AudioFile service opens. It reads the
// format, channel layout, length, text, markers and source path through the service, gives
// access to user-data chunks and to this system's 'APPL' chunks, and collects the chunks that
// must survive a rewrite. The AIFF, WAV and CAF parsers derive from it. It never writes its file.
// Its file is open while it is read and a little after, among the process's recently used files
// (COpenFilePool); a later read opens it again.

#include "CBuffer.h"
#include "COpenFilePool.h"
#include "CiXMLMetadata.h"
#include "IFileParser.h"
#include "ZodaMetadataChunks.h"

#include <AudioToolbox/AudioFile.h>

#include <mutex>
#include <vector>

namespace loop
{

class CCoreAudioFileParser : public IFileParser, private COpenFilePool::Member
{
    class FileUse;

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
    // The file, read only, opened again when it was closed; null until the parser is prepared or
    // when it cannot be opened. The parser keeps ownership. For the caller's use at once: the
    // pool closes it once other files have taken its place among the recently used.
    AudioFileID audioFile();
    // Lets go of the file unless it is being read, so that the next read opens the file the path
    // names then: after a save has put a new file in the old one's place.
    void closeFile() noexcept;
    // Runs use with the file (AudioFileID), kept open meanwhile; raises what opening raises.
    template <class Use> auto withOpenFile(Use&& use);

protected:
    // Reads the whole audio within the limits of IFileParser (linear PCM only, for now).
    // The category vocabulary of the record, and back.
    Categories categories() const;
    void setCategories(const Categories& categories);

    CAudioFileChunkBufferListRef m_chunkBufferList;
    CiXMLMetadataRef m_iXMLMetadata;

private:
    // Refills the kept-chunk list with every chunk its filter keeps.
    void collectKeptChunks(AudioFileID file);
    // Under m_fileLock: opens the file when it is closed.
    void openFile();
    bool closeIfIdle() noexcept override;

    std::recursive_mutex m_fileLock; // guards the three below
    AudioFileID m_audioFile = nullptr;
    int m_fileUses = 0;
    bool m_opened = false; // once: later reads open the file again
    bool m_keptChunksCollected = false;
};

// The parser's file open, and kept open, for as long as it lives. One thread at a time per parser.
class CCoreAudioFileParser::FileUse
{
public:
    explicit FileUse(CCoreAudioFileParser& parser);
    ~FileUse();
    FileUse(const FileUse&) = delete;
    FileUse& operator=(const FileUse&) = delete;
    AudioFileID file() const { return m_parser.m_audioFile; }

private:
    CCoreAudioFileParser& m_parser;
    std::lock_guard<std::recursive_mutex> m_guard;
};

template <class Use> auto CCoreAudioFileParser::withOpenFile(Use&& use)
{
    const FileUse opened(*this);
    return use(opened.file());
}

} // namespace loop
