#pragma once
// One open audio file of the AudioFile service: the container's chunks in file order, the audio
// data's place and format, and the rules that lay the chunks out again when the file is closed.
// Plain C++ on byte strings; the C interface (AudioFile.cpp) converts to and from CF values.
// One thread at a time per object, as the service's callers use it.

#include <CoreAudio/CoreAudioTypes.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace audiotoolbox
{

enum class AudioFileKind { AIFF, AIFC, WAVE, CAF, NeXT };

struct AudioFileChunk {
    std::uint32_t id = 0;
    std::uint64_t size = 0; // body bytes, without header and pad byte
    std::uint64_t sourceOffset = 0; // body offset in the opened file while not loaded
    bool loaded = false;
    bool afterAudio = false; // the chunk follows the audio chunk
    std::vector<std::uint8_t> body; // when loaded
};

// A marker as the containers store it; names are the stored bytes (decoded by the caller).
struct AudioFileMarkerData {
    double framePosition = 0;
    bool hasName = false;
    std::string name;
    std::int32_t markerID = 0;
    std::uint32_t type = 0;
    std::uint16_t channel = 0;
};

// The info dictionary: key and the stored bytes of its text, in file order.
using AudioFileInfoList = std::vector<std::pair<std::string, std::string>>;

struct AudioFilePacketTable {
    std::int64_t numberValidFrames = 0;
    std::int32_t primingFrames = 0;
    std::int32_t remainderFrames = 0;
};

class AudioFileObject
{
public:
    ~AudioFileObject();
    AudioFileObject(const AudioFileObject&) = delete;
    AudioFileObject& operator=(const AudioFileObject&) = delete;

    // Opens an existing file (path in UTF-8). typeHint 0 lets the content decide.
    static OSStatus open(const std::string& path, bool writable, std::uint32_t typeHint,
        std::unique_ptr<AudioFileObject>& out);
    // Creates a new file, or replaces an existing one's content when eraseExisting is set
    // (else an existing file is an error). Flag 2 (kAudioFileFlags_DontPageAlignAudioData)
    // reserves no filler space before the audio.
    static OSStatus create(const std::string& path, std::uint32_t fileType,
        const AudioStreamBasicDescription& format, std::uint32_t flags, bool eraseExisting,
        std::unique_ptr<AudioFileObject>& out);

    // Writes what is pending (sizes, chunks) and closes. The object holds no file afterwards.
    OSStatus close();

    std::uint32_t fileType() const;
    const AudioStreamBasicDescription& dataFormat() const { return m_format; }
    bool isWritable() const { return m_writable; }

    // Audio data.
    std::uint64_t dataOffset() const { return m_dataOffset; }
    std::uint64_t dataByteCount() const { return m_dataByteCount; }
    std::uint64_t packetCount() const;
    std::uint32_t maximumPacketSize() const;
    OSStatus setPacketCount(std::uint64_t count);
    // At the end of the data fewer bytes come back with eofErr (-39).
    OSStatus readBytes(std::int64_t start, std::uint32_t& ioBytes, void* out);
    // At the end of the data fewer packets come back, without error.
    OSStatus readPackets(std::int64_t start, std::uint32_t& ioPackets, std::uint32_t* outBytes,
        AudioStreamPacketDescription* descriptions, void* out);
    OSStatus writePackets(
        std::int64_t start, std::uint32_t& ioPackets, std::uint32_t numBytes, const void* data);

    bool hasPacketTable() const { return m_hasPacketTable; }
    const AudioFilePacketTable& packetTable() const { return m_packetTable; }
    OSStatus setPacketTable(const AudioFilePacketTable& table);

    // User data: top-level chunk bodies by ID and index among the chunks with that ID.
    std::uint32_t countUserData(std::uint32_t id) const;
    OSStatus userDataSize(std::uint32_t id, std::uint32_t index, std::uint64_t& size) const;
    // Copies up to ioSize bytes of the body; ioSize becomes the count copied.
    OSStatus readUserData(std::uint32_t id, std::uint32_t index, std::uint32_t& ioSize, void* out) const;
    OSStatus setUserData(std::uint32_t id, std::uint32_t index, const void* data, std::uint32_t size);
    OSStatus removeUserData(std::uint32_t id, std::uint32_t index);
    // Each chunk ID once, in file order.
    std::vector<std::uint32_t> chunkIDs() const;

    // Properties kept in chunks.
    OSStatus info(AudioFileInfoList& out) const;
    OSStatus setInfo(const AudioFileInfoList& entries);
    OSStatus markers(std::vector<AudioFileMarkerData>& out) const;
    OSStatus setMarkers(const std::vector<AudioFileMarkerData>& markers);
    // The layout in its in-memory form (native byte order); 'pty?' when the file has none.
    OSStatus channelLayout(std::vector<std::uint8_t>& out) const;
    OSStatus setChannelLayout(const void* layout, std::uint32_t size);

private:
    AudioFileObject() = default;

    // Container parsing and building (AudioFileContainers.cpp).
    OSStatus parse(std::uint32_t typeHint);
    OSStatus parseAIFF(std::uint64_t end);
    OSStatus parseWAVE(std::uint64_t end);
    OSStatus parseCAF(std::uint64_t end);
    OSStatus parseNeXT();
    void parsePacketTable(const std::vector<std::uint8_t>& pakt);
    OSStatus walkChunks(std::uint64_t start, std::uint64_t end);
    OSStatus formatFromAIFFComm(const std::vector<std::uint8_t>& comm, std::uint64_t& frames);
    OSStatus formatFromWAVEFmt(const std::vector<std::uint8_t>& fmt);
    OSStatus formatFromCAFDesc(const std::vector<std::uint8_t>& desc);
    OSStatus buildFormatChunks(const AudioStreamBasicDescription& format);
    void refreshStructuralChunks();
    bool isStructural(std::uint32_t id) const;
    bool isFiller(std::uint32_t id) const;
    std::uint32_t chunkHeaderSize() const { return m_kind == AudioFileKind::CAF ? 12 : 8; }
    std::uint32_t containerHeaderSize() const { return m_kind == AudioFileKind::CAF ? 8 : 12; }
    bool padsOddChunks() const { return m_kind != AudioFileKind::CAF; }

    // Chunk access.
    AudioFileChunk* findChunk(std::uint32_t id, std::uint32_t index);
    const AudioFileChunk* findChunk(std::uint32_t id, std::uint32_t index) const;
    OSStatus loadBody(const AudioFileChunk& chunk, std::vector<std::uint8_t>& out) const;
    OSStatus loadChunk(AudioFileChunk& chunk);
    OSStatus loadChunksAfterAudio();
    void putChunk(std::uint32_t id, std::uint32_t index, std::vector<std::uint8_t> body);
    void eraseChunk(std::uint32_t id, std::uint32_t index);
    // LIST chunks of a WAVE file by their form type ("INFO", "adtl").
    AudioFileChunk* findListChunk(std::uint32_t formType);
    const AudioFileChunk* findListChunk(std::uint32_t formType) const;

    // Writing back (AudioFileObject.cpp).
    OSStatus finalize();
    // inPlace: the audio keeps its offset and is not written (kLayoutNeedsCopy when it cannot).
    // planOnly: only answers whether the audio can keep its offset; nothing is written.
    OSStatus writeLayout(int destination, bool inPlace, bool planOnly = false);
    OSStatus preadExact(std::uint64_t offset, void* out, std::size_t size) const;

    std::string m_path;
    int m_fd = -1;
    bool m_writable = false;
    bool m_created = false; // made by create(): written in place
    bool m_dirty = false; // sizes or chunks changed since opening
    AudioFileKind m_kind = AudioFileKind::AIFF;
    std::uint64_t m_fileSize = 0;
    AudioStreamBasicDescription m_format {};
    std::uint32_t m_aifcCompression = 0;
    std::uint32_t m_nextEncoding = 0;

    std::vector<AudioFileChunk> m_chunks; // every top-level chunk but filler, in file order
    std::size_t m_audioChunk = 0; // index of the audio chunk in m_chunks
    std::vector<std::uint8_t> m_audioPrefix; // bytes between the audio chunk's body and the audio
    std::uint64_t m_dataOffset = 0;
    std::uint64_t m_dataByteCount = 0;
    std::uint64_t m_aiffFrames = 0; // COMM frame count as read
    bool m_hasPacketTable = false;
    AudioFilePacketTable m_packetTable;
    std::uint64_t m_caffPacketCount = 0; // 'pakt' packet count of a variable-rate file
    // Packets of a variable-rate file: start offsets (one more than packets) and, when the frames
    // per packet vary, the frames of each.
    std::vector<std::uint64_t> m_packetOffsets;
    std::vector<std::uint32_t> m_packetFrames;
    std::uint32_t m_maximumPacketSize = 0;
};

} // namespace audiotoolbox
