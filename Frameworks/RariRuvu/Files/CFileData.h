#pragma once
// loop::CFileData: the data source of an uncompressed linear-PCM file, delivering frames exactly
// as stored (any bit depth and byte order, interleaved) through the process-wide disk cache,
// which keeps the raw bytes. Reads from any thread at once; non-waiting reads (render thread)
// take no lock and allocate nothing.

#include "IFileData.h"

#include <AudioToolbox/AudioFile.h>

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

    int fileDescriptor() const { return m_fd; }

private:
    // Format, data offset and length from the open file, then the descriptor of the disk cache.
    void describe(AudioFileID audioFile);
    void openDescriptor();

    CDiskCache* m_diskCache = nullptr;
    int m_fd = -1;
    std::int64_t m_dataOffset = 0; // bytes before the first frame
};

} // namespace loop
