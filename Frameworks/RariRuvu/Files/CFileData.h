#pragma once
// loop::CFileData: the data source of an uncompressed linear-PCM file, delivering frames exactly
// as stored (any bit depth and byte order, interleaved) through the process-wide disk cache,
// which keeps the raw bytes and opens the file only while it is read. Reads from any thread at
// once; non-waiting reads (render thread) take no lock and allocate nothing.
//
// A file replaced at its path (a save writes a new file and renames it over the old) is read
// from the new file when the old one is closed, once that holds the same audio: the same format
// and length, wherever its audio starts.

#include "IFileData.h"

#include <AudioToolbox/AudioFile.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace loop
{

class CDiskCache;

class CFileData : public IFileData
{
public:
    // Raises CParamException "Only linear PCM audio data is supported." for any other data,
    // before any descriptor is opened.
    explicit CFileData(const CURLRef& url);
    // The same from audioFile, the URL's file already opened for reading (a parser's), which is
    // read but neither opened again nor closed.
    CFileData(const CURLRef& url, AudioFileID audioFile);
    ~CFileData() noexcept(false) override;

    IFileContextRef createContext(std::uint32_t kind) override;
    // A failed read delivers 0 frames.
    std::int64_t readFrames(
        std::int64_t startFrame, std::int64_t frameCount, void* buffer, bool wait) override;
    void prefetch(std::int64_t startFrame, std::int64_t frameCount, std::uint32_t flags,
        std::uint64_t deadline) override;

    // Format, data offset and length of an open file; raises what the constructors raise.
    struct Description {
        AudioStreamBasicDescription format {};
        std::int64_t dataOffset = 0; // bytes before the first frame
        std::int64_t lengthInFrames = 0;
    };
    static Description describe(AudioFileID audioFile);

private:
    // Where the audio is read: the disk cache's file and the bytes before the first frame.
    struct Placement {
        int file = -1;
        std::int64_t dataOffset = 0;
    };
    enum class Way { waiting, now, pastTheCache };

    void adopt(const Description& description);
    // A new placement at the URL's file, opened through the disk cache; kept until destruction.
    // Under m_replacing, or from a constructor.
    const Placement* place(std::int64_t dataOffset);
    // Opens the URL's file through the disk cache.
    int openCachedFile() const;
    // The placement of the file now at the path when at's file was replaced by one with the same
    // audio; null otherwise.
    const Placement* followReplacement(const Placement* at);
    std::int64_t readBytes(
        const Placement& at, std::int64_t startFrame, std::int64_t bytes, char* destination, Way way);

    CDiskCache* m_diskCache = nullptr;
    std::atomic<const Placement*> m_placement { nullptr };
    std::mutex m_replacing; // guards m_placements
    // Every placement made: a reader may still hold an earlier one.
    std::vector<std::unique_ptr<const Placement>> m_placements;
};

} // namespace loop
