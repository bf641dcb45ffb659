#pragma once
// loop::CCoreAudioFileWriter: the one writer of AIFF, AIFC, WAVE and CAF files. It creates (or
// opens) a file through the AudioFile service, converts the caller's "virtual" interleaved PCM
// to the file's format, and writes the loop-description chunks of each container.
//
// Saving a description: either construct on the target with create = true, write the description
// and the audio and reset the last reference: the new file, written unnamed beside the target,
// then replaces it; or construct on the target with create = false: the service then rewrites
// the file through a temporary file beside it when the writer closes, audio untouched. Both go
// through the one save helper (FileReplacement.h): a symbolic link is followed to the file it
// names, and a failure, even a kill, leaves the target as it was and nothing beside it. In place, this
// system's 'APPL' chunks (take, path, signature) and CAF 'uuid' chunks replace the ones the reader takes, so
// every save reads back; the CAF key/value pairs start from those in the file.
//
// The file is closed when the last reference goes. A failed close throws from there: release
// with reset() (not by letting the reference die) to hear of it. A last reference released on a
// thread that is unwinding an exception abandons the file instead (see abandon), so a failure
// that passes through a caller never completes a half-written file. Not locked: one thread at a
// time.

#include "CAudioChannelLayout.h"
#include "CBextChunk.h"
#include "CBuffer.h"
#include "CException.h"
#include "IFileParser.h"
#include "IFileWriter.h"
#include "ZodaMetadataChunks.h"

#include <AudioToolbox/AudioConverter.h>
#include <AudioToolbox/AudioFile.h>

#include <functional>
#include <optional>
#include <sys/time.h>
#include <vector>

namespace loop
{

class CCoreAudioFileWriter : public IFileWriter
{
public:
    // fileType: 'AIFF', 'AIFC', 'WAVE', 'caff', 'Sd2f' or 'NeXT'. Integer PCM asked for as 'AIFC'
    // is written as 'AIFF'. The flags of linear PCM are made the container's; those of an encoded
    // format mean what its codec says and are kept. With create, the file is new: it replaces an existing one
    // when the writer closes; without, an existing file is opened for reading and writing, and refused
    // (error kAudioNotKeptError) when its header does not account for every byte it holds
    // (checkEveryByteIsAccountedFor). Throws a type-1 CException. With create and replacing, a new file is
    // written unnamed too and takes the path only when the writer closes, whether or not a file is there:
    // nothing half-written ever bears the name.
    CCoreAudioFileWriter(const CURLRef& url, UInt32 fileType, const AudioStreamBasicDescription& fileFormat,
        bool create, bool replacing = false);
    ~CCoreAudioFileWriter() noexcept(false) override;

    // A new file under a unique name (prefix, a UUID, the type's extension) in folder, else in the
    // render-file folder, else in the temporary folder; empty when none can be made.
    static rurize::CSharedObjectRef<CCoreAudioFileWriter> createInFolder(const rurize::CStringRef& folder,
        const rurize::CStringRef& name, UInt32 fileType, const AudioStreamBasicDescription& format);
    static rurize::CSharedObjectRef<CCoreAudioFileWriter> createInRenderFolder(
        const rurize::CStringRef& name, UInt32 fileType, const AudioStreamBasicDescription& format);
    static rurize::CSharedObjectRef<CCoreAudioFileWriter> createTemporary(
        const rurize::CStringRef& name, UInt32 fileType, const AudioStreamBasicDescription& format);
    // "aiff", "wav", "caf", "sd2", "au"; empty for another type.
    static rurize::CStringRef extensionForFileType(UInt32 fileType);

    // Frames in the virtual format, written at packet startFrame. A file of an encoded format has
    // no virtual format until one is set: its audio is copied with copyEncodedAudio.
    std::uint32_t write(std::int64_t startFrame, std::int64_t frameCount, const void* data) override;
    // The audio of the open file source as it is stored, never decoded: its packets, with the
    // packet table's frame counts, the codec's magic cookie and the AIFC compression name where
    // the source has them. The source is the file a parser read (still open after its path has
    // gone) or, for the URL form, the file the URL names. Its audio must be in this file's format;
    // this file must be new and hold no audio yet. Refused (error kAudioNotKeptError) for packets
    // of varying size that no packet table tells apart, for a codec's packets without the magic
    // cookie they decode with, and for a source whose header does not account for every byte it
    // holds (checkEveryByteIsAccountedFor). Reads in blocks of bounded size; throws on failure.
    void copyEncodedAudio(AudioFileID source);
    void copyEncodedAudio(const CURLRef& source);
    // Called when the writer closes, once the new file is written and before it takes the target's
    // place, with a URL that opens the new file for reading (valid during the call). An exception
    // it raises keeps the target as it was and is raised from the close. Only for a writer that
    // replaces its file (create with replacing, or create = false).
    using SaveCheck = std::function<void(const CURLRef& newFile)>;
    void setSaveCheck(SaveCheck check);
    // Tests only: the writes of frames that follow, in any writer, leave out their last frames, up
    // to frames in all, and answer as if they had written them, as a disk or codec that loses audio
    // without saying so would: what only the save's check of the new file catches.
    static void loseFramesForTesting(std::int64_t frames);
    // Drops the file unsaved: a file being replaced stays as it was, nothing is left beside it,
    // and the last reference then closes nothing. For a save that failed part-way.
    void abandon() noexcept;
    // 0 when the service cannot tell.
    std::uint64_t packetCount() override;
    void trim(std::uint64_t packetsToRemove) override;

    // Interleaved linear PCM at the file's sample rate. After a refused format the previous one
    // stays in use.
    void setVirtualFormat(const AudioStreamBasicDescription& format);
    void getVirtualFormat(AudioStreamBasicDescription& out) const { out = m_virtualFormat; }
    void getFileFormat(AudioStreamBasicDescription& out) const { out = m_fileFormat; }
    UInt32 fileType() const { return m_fileType; }
    // One source channel index per file channel; only while converting.
    void setChannelMap(const std::vector<SInt32>& sourceChannels);
    void setChannelLayout(const rurize::CAudioChannelLayoutRef& layout);

    // The loop description. These report nothing: a chunk the service refuses leaves the file as
    // it was. Which container receives what is fixed by the chunk formats.
    void writeBasicInfo(const BasicInfo& info);
    void writeTransients(
        std::uint16_t division, std::uint16_t detectionPercent, const std::vector<TransientEntry>& entries);
    void writeSyncChunk(const std::vector<MarkerInfo>& syncPoints);
    // Takes out every chunk with this ID (in place, a sync or marker chunk the description no
    // longer has).
    void removeChunks(UInt32 chunkID);
    void writeCategories(const CategoryPair& category, const TextField& genre, const TextField& collection,
        const TextField& theme, const std::vector<TextField>& descriptors);
    // Texts are written as UTF-8, whatever their characters.
    void writeTextInfo(const TextInfo& text);
    void writeMarkers(const std::vector<MarkerInfo>& markers);
    void writeTakes(const std::vector<TakeInfo>& takes);
    void writeSourcePath(const rurize::CStringRef& path);
    void writeApplicationSignature();
    void writeBextChunk(const CBextChunk& bext);
    // The chunks the parser carries, when its filter accepts this file's type.
    void writePreservedChunks(const IFileParserRef& parser);
    // What a rewrite in place keeps and neither a description nor the carried chunks write, from a
    // parser of a file of the same family: from an AIFF file, every chunk the AIFF filter leaves
    // out that no description writes (comments, instrument, MIDI, recording, application data), in
    // file order; from a CAF file, the information keys other than the four texts. After
    // writeTextInfo, whose texts stay as written.
    void writeUnrewrittenChunks(const IFileParserRef& parser);
    void writeLoopInfo(const IFileParserRef& parser);

private:
    void createConverter();
    void disposeConverter() noexcept;
    bool isAIFF() const { return m_fileType == kAudioFileAIFFType || m_fileType == kAudioFileAIFCType; }
    void setUserData(UInt32 chunkID, UInt32 index, const ChunkBytes& body);
    ChunkBytes userData(UInt32 chunkID, UInt32 index);
    enum class Existing { kFirst, kLast };
    // The chunk index of a kind written at its own index, chosen on its first write: in place, the
    // existing chunk of that kind the reader takes (isKind), else after the chunks with that ID.
    UInt32 ownIndex(UInt32& slot, UInt32 chunkID, bool (*isKind)(const ChunkBytes&), Existing which);
    CAFStrings& cafStrings();

    CURLRef m_fileURL;
    bool m_inPlace;
    bool m_isConverting = false;
    AudioConverterRef m_converter = nullptr;
    rurize::CBufferRef m_conversionBuffer;
    UInt32 m_fileType;
    AudioFileID m_audioFile = nullptr;
    AudioStreamBasicDescription m_fileFormat;
    AudioStreamBasicDescription m_virtualFormat {};
    timeval m_fileTime {};
    UInt32 m_pathChunkIndex = 0xFFFFFFFF;
    UInt32 m_takeChunkIndex = 0xFFFFFFFF;
    UInt32 m_signatureChunkIndex = 0xFFFFFFFF;
    UInt32 m_transientUUIDIndex = 0xFFFFFFFF;
    UInt32 m_stringUUIDIndex = 0xFFFFFFFF;
    std::optional<CAFStrings> m_cafStrings;
    SaveCheck m_saveCheck;
    std::optional<rurize::CException> m_saveCheckFailure;
};

using CCoreAudioFileWriterRef = rurize::CSharedObjectRef<CCoreAudioFileWriter>;

} // namespace loop
