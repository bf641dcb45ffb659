#pragma once
// One open audio file of the AudioFile service: its container, its chunks in order, the place and
// format of its audio, and the rules that lay the chunks out again when the file is closed. What
// differs between containers lives in their descriptions (AudioFileContainer.h); this object only
// walks them. Plain C++ on byte strings; the C interface (AudioFile.cpp) converts to and from CF
// values. One thread at a time per object, as the service's callers use it.

#include "AudioFileChunks.h"
#include "AudioFileContainer.h"

#include <AudioToolbox/AudioFileIdentity.h>

#include <CoreFoundation/FileReplacement.h>

#include <CoreAudio/CoreAudioTypes.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace audiotoolbox
{

struct ChunkPlacement;

class AudioFileObject
{
public:
    ~AudioFileObject();
    AudioFileObject(const AudioFileObject&) = delete;
    AudioFileObject& operator=(const AudioFileObject&) = delete;

    // Opens an existing file (path in UTF-8). typeHint 0 lets the content decide.
    static OSStatus open(const std::string& path, bool writable, std::uint32_t typeHint,
        std::unique_ptr<AudioFileObject>& out);
    // What create does with a file already at the path.
    enum class Existing {
        kRefuse, // the create fails
        // A named file is kept whole until close, as with kReplaceOnClose; a file that no name
        // reaches any more (opened through its descriptor) is emptied and written in place.
        kErase,
        // Left whole while the new file is written unnamed beside it (FileReplacement.h); the new
        // file takes its place at close(), through a symbolic link to the file the link names. A
        // failure, or an object destroyed unclosed, leaves the old file as it was and nothing else.
        kReplaceOnClose,
    };
    // Creates a new file. Flag 2 (kAudioFileFlags_DontPageAlignAudioData) reserves no filler
    // space before the audio.
    static OSStatus create(const std::string& path, std::uint32_t fileType,
        const AudioStreamBasicDescription& format, std::uint32_t flags, Existing existing,
        std::unique_ptr<AudioFileObject>& out);

    // Called with a path that opens the new content of a save through a replacement, once it is
    // written and before it takes the file's place; a status other than noErr keeps the file as it
    // was and is what close() answers.
    void setSaveCheck(std::function<OSStatus(const std::string& newContentPath)> check)
    {
        m_saveCheck = std::move(check);
    }

    // Writes what is pending (sizes, chunks) and closes. The object holds no file afterwards.
    // An opened file is saved through a file that replaces it (FileReplacement.h): when the path
    // no longer names the file that was opened, nothing is written and the status says so; when
    // the new file could not keep all the old one had, it is saved and the status says that.
    OSStatus close();

    std::uint32_t fileType() const { return m_container->layout().fileType; }
    bool hasChunks() const { return m_container->layout().hasChunks(); }
    const AudioStreamBasicDescription& dataFormat() const { return m_audio.format; }
    bool isWritable() const { return m_writable; }

    // Audio data.
    std::uint64_t dataOffset() const { return m_audio.offset; }
    std::uint64_t dataByteCount() const { return m_audio.byteCount; }
    std::uint64_t packetCount() const { return m_audio.packetCount(); }
    std::uint32_t maximumPacketSize() const;
    OSStatus setPacketCount(std::uint64_t count);
    // At the end of the data fewer bytes come back with eofErr (-39).
    OSStatus readBytes(std::int64_t start, std::uint32_t& ioBytes, void* out);
    // At the end of the data fewer packets come back, without error.
    OSStatus readPackets(std::int64_t start, std::uint32_t& ioPackets, std::uint32_t* outBytes,
        AudioStreamPacketDescription* descriptions, void* out);
    // descriptions: one per packet, for packets without a constant size (else ignored; may be null).
    OSStatus writePackets(std::int64_t start, std::uint32_t& ioPackets, std::uint32_t numBytes,
        const AudioStreamPacketDescription* descriptions, const void* data);

    // Whether the header and chunks of an opened file account for every byte it holds, and if not
    // the first thing found that they do not (AudioFileByteAccount.h); a created file does.
    OSStatus byteAccount(AudioFileByteAccount& out) const;
    // The file the descriptor reads, as the system tells it now.
    OSStatus identity(AudioFileIdentity& out) const;

    bool hasPacketTable() const { return m_audio.hasPacketTable; }
    const AudioFilePacketTable& packetTable() const { return m_audio.packetTable; }
    OSStatus setPacketTable(const AudioFilePacketTable& table);

    OSStatus magicCookie(std::vector<std::uint8_t>& out) const
    {
        return m_container->magicCookie(m_chunks, out);
    }
    // Only while the file is being created: the cookie describes the packets written after it.
    OSStatus setMagicCookie(const void* data, std::uint32_t size);
    OSStatus compressionName(std::string& out) const { return m_container->compressionName(m_chunks, out); }
    OSStatus setCompressionName(const std::string& name);

    // User data: top-level chunk bodies by ID and index among the chunks with that ID.
    std::uint32_t countUserData(std::uint32_t id) const { return m_chunks.count(id); }
    OSStatus userDataSize(std::uint32_t id, std::uint32_t index, std::uint64_t& size) const;
    // Copies up to ioSize bytes of the body; ioSize becomes the count copied.
    OSStatus readUserData(std::uint32_t id, std::uint32_t index, std::uint32_t& ioSize, void* out) const;
    OSStatus setUserData(std::uint32_t id, std::uint32_t index, const void* data, std::uint32_t size);
    OSStatus removeUserData(std::uint32_t id, std::uint32_t index);
    OSStatus removeAllUserData(std::uint32_t id);
    // Each chunk ID once, in chunk order.
    const std::vector<std::uint32_t>& chunkIDs() const { return m_chunks.ids(); }

    // Properties kept in chunks.
    OSStatus info(AudioFileInfoList& out) const { return m_container->info(m_chunks, out); }
    OSStatus setInfo(const AudioFileInfoList& entries);
    OSStatus markers(std::vector<AudioFileMarkerData>& out) const
    {
        return m_container->markers(m_chunks, out);
    }
    OSStatus setMarkers(const std::vector<AudioFileMarkerData>& markers);
    // The layout in its in-memory form (native byte order); 'pty?' when the file has none.
    OSStatus channelLayout(std::vector<std::uint8_t>& out) const;
    OSStatus setChannelLayout(const void* layout, std::uint32_t size);

private:
    AudioFileObject() = default;

    OSStatus parse();
    OSStatus appendVariablePackets(std::uint32_t& ioPackets, std::uint32_t numBytes,
        const AudioStreamPacketDescription* descriptions, const void* data);
    OSStatus changeAllowed() const;
    bool isDirty() const { return m_dirty || m_chunks.changed(); }
    // The file grew to end bytes through a write of ours.
    void wroteUpTo(std::uint64_t end) { m_identity.size = std::max(m_identity.size, end); }

    OSStatus finalize();
    OSStatus saveByReplacement(bool audioStays, const ChunkPlacement& placement);
    OSStatus checkNewContent(int fd) const;

    std::string m_path;
    int m_fd = -1;
    bool m_writable = false;
    bool m_created = false; // made by create(): written in place
    bool m_dirty = false; // the audio's size or description changed since opening
    const AudioFileContainer* m_container = nullptr;
    ChunkList m_chunks; // every top-level chunk but filler, in order
    AudioData m_audio;
    // The file as we left it: a save refuses to replace any other.
    filereplace::Identity m_identity;
    std::uint64_t m_sizeWhenOpened = 0;
    std::uint64_t m_declaredSize = 0; // as the container's header gives it
    // A created file that replaces the path's file at close (Existing::kReplaceOnClose).
    std::unique_ptr<filereplace::Replacement> m_replacement;
    std::function<OSStatus(const std::string&)> m_saveCheck;
};

} // namespace audiotoolbox
