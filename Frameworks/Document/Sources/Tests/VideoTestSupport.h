#pragma once
// Fakes for the movie side of a document: a movie source whose rate, drop-frame flag, offline
// state, sound and markers the test sets, entered into the media registry under its URL, and a
// movie wrapper that reports a start timecode and a reel name.

#include "AudioSource.h"
#include "CFileAudioSource.h"
#include "CMediaManager.h"
#include "CMovieInstance.h"
#include "DocumentTestSupport.h"
#include "IVideoSource.h"
#include "LoopModel.h"
#include "MediaManager.h"
#include "VideoSource.h"
#include "ZodiZerivazeriz.h"

#include <RurizeTestSupport.h>
#include <TestScratch.h>
#include <TimelineMarker.h>
#include <ToolOutput.h>

#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace doctest
{

class FakeMovieInstance : public rurize::CMovieInstance
{
public:
    FakeMovieInstance(Movie movie, const CTimeCode& start, const std::string& reel)
        : CMovieInstance(movie, true)
        , m_start(start)
        , m_reel(reel)
    {
    }
    CTimeCode getStartTimeCode() override { return m_start; }
    rurize::CStringRef getTimeCodeSourceName() override
    {
        return m_reel.empty()
            ? rurize::CStringRef()
            : rurize::CStringRef(new rurize::CString(m_reel.c_str(), kCFStringEncodingUTF8));
    }

private:
    CTimeCode m_start;
    std::string m_reel;
};

class FakeVideoCore : public loop::IVideoSource
{
public:
    explicit FakeVideoCore(const CURLRef& address)
        : url(address)
    {
    }
    double lengthInBeats() override { return 0.0; }
    CURLRef getURL() override { return url; }
    void setURL(const CURLRef& address) override { url = address; }
    void rename(const CURLRef& address) override { url = address; }
    void setUserWord(std::uint32_t) override { }
    void noop() override { }
    void setDontCache(bool) override { }
    bool dontCache() override { return false; }
    std::int32_t mediaSourceType() override { return kVideoMediaSource; }
    bool isOffline() override { return offline; }
    bool setOffline(bool value) override { return std::exchange(offline, value) && !value; }
    bool isAudioBeingExtracted() override { return false; }
    void reload() override { }
    double frameRate() override { return rate; }
    bool isDropFrame() override { return dropFrame; }
    rurize::CMovieInstanceRef movie() override { return instance; }

    CURLRef url;
    double rate = 25.0;
    bool dropFrame = false;
    bool offline = false;
    rurize::CMovieInstanceRef instance;
};

class FakeVideoSource : public VideoSource
{
public:
    explicit FakeVideoSource(const rurize::CSharedObjectRef<FakeVideoCore>& core)
        : VideoSource(loop::IVideoSourceRef(core))
        , fake(core)
    {
    }
    bool hasAudio() override { return sound != nullptr; }
    std::shared_ptr<AudioSource> audioForTrackIndex(std::uint32_t index) override
    {
        return index == 0 ? sound : nullptr;
    }
    std::vector<std::shared_ptr<TimelineMarker>> markers() override { return brought; }

    rurize::CSharedObjectRef<FakeVideoCore> fake;
    std::shared_ptr<AudioSource> sound;
    std::vector<std::shared_ptr<TimelineMarker>> brought;
};

// A movie source for the file at path, entered into the shared registry.
inline std::shared_ptr<FakeVideoSource> registeredMovie(const std::string& path, double rate = 25.0)
{
    rurize::CSharedObjectRef<FakeVideoCore> core(new FakeVideoCore(lwtest::fileURL(path)));
    core->rate = rate;
    auto source = std::make_shared<FakeVideoSource>(core);
    MediaManager::sharedMediaManager()->mediaManagerRef()->add(loop::IMediaSourceRef(core));
    return source;
}

// A real audio source over the file at path.
inline std::shared_ptr<AudioSource> fileSource(const std::string& path)
{
    return AudioSource::initWithAudioSourceRef(
        loop::CFileAudioSource::create(lwtest::fileURL(path), 0, false, false, false, false));
}

// The streams ffprobe reports for a file, each as its key=value lines ("TAG:timecode" too).
inline std::vector<std::map<std::string, std::string>> probedStreams(const std::string& path)
{
    std::vector<std::map<std::string, std::string>> streams;
    std::istringstream lines(lwtest::commandOutput("ffprobe -v error -show_streams '" + path + "'"));
    for (std::string line; std::getline(lines, line);) {
        if (line == "[STREAM]")
            streams.emplace_back();
        else if (const auto equals = line.find('='); equals != std::string::npos && !streams.empty())
            streams.back()[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return streams;
}

// A document test over a fresh model and media registry, with a scratch folder for the sound files
// and movies it makes.
class MediaModelTest : public DocumentTest
{
protected:
    void SetUp() override
    {
        DocumentTest::SetUp();
        ZodiZerivazeriz::initializeDefaults();
        MediaManager::resetSharedInstanceForTesting();
        model = std::make_shared<LoopModel>();
    }
    void TearDown() override
    {
        model.reset();
        MediaManager::resetSharedInstanceForTesting();
        DocumentTest::TearDown();
    }

    // A 440 Hz mono sine at 8 kHz, made by sox at name below the scratch folder.
    std::string sine(const std::string& name, double seconds = 0.25)
    {
        const std::filesystem::path path = scratch / name;
        std::filesystem::create_directories(path.parent_path());
        lwtest::commandOutput("sox -n -r 8000 -c 1 '" + path.string() + "' synth " + std::to_string(seconds)
            + " sine 440 2>&1");
        return path.string();
    }

    lwtest::ScratchDir scratch;
    std::shared_ptr<LoopModel> model;
};

} // namespace doctest
