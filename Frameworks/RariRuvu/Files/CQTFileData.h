#pragma once
// loop::CQTFileData: the data source of a movie's sound (and of an MP3 file), pulled through the
// movie audio extraction as 32-bit native float, interleaved, and kept in the sample cache. One
// extraction serves every reading thread, serialised by its mutex.

#include "CAudioChannelLayout.h"
#include "CMovieInstance.h"
#include "CMutex.h"
#include "IFileData.h"

#include <QuickTime/MovieReading.h>

namespace loop
{

class CSampleCache;

class CQTFileData : public IFileData
{
public:
    // trackIndex (0-based) names the enabled sound track read when singleChannel is set; otherwise
    // every channel of every enabled sound track is read, discrete, in track order.
    CQTFileData(const CURLRef& url, std::uint32_t trackIndex, bool singleChannel);
    ~CQTFileData() noexcept(false) override;

    IFileContextRef createContext(std::uint32_t kind) override;
    std::int64_t readFrames(
        std::int64_t startFrame, std::int64_t frameCount, void* buffer, bool wait) override;
    void prefetch(std::int64_t startFrame, std::int64_t frameCount, std::uint32_t flags,
        std::uint64_t deadline) override;
    // Pulls frames through the extraction; -1 when it fails.
    std::int64_t readUncached(std::int64_t startFrame, std::int64_t frameCount, void* buffer) override;

    // Called when a video source takes its audio sources offline; movie data holds nothing to let go.
    static void takeAllOffline() { }

    // The layout of the extraction: one description per channel delivered.
    const rurize::CAudioChannelLayoutRef& channelLayout() const { return m_channelLayout; }
    // How many times the extraction's position was set.
    std::uint32_t seekCount() const { return m_seekCount; }

private:
    void setUpExtraction();
    void endExtraction();
    void seek(std::int64_t startFrame);

    CSampleCache* m_sampleCache = nullptr;
    rurize::CMutexRef m_extractionMutex;
    rurize::CMovieInstanceRef m_movie;
    MovieAudioExtractionRef m_extraction = nullptr;
    rurize::CAudioChannelLayoutRef m_channelLayout;
    std::int64_t m_position = -1;
    std::uint32_t m_trackIndex;
    bool m_singleChannel;
    std::uint32_t m_seekCount = 0;
};

} // namespace loop
