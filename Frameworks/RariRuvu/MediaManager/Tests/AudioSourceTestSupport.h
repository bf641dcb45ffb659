#pragma once
// Fixtures of the audio-source tests: WAV files from a small chunk writer (PCM data, cue points,
// iXML), a time-base factory standing in for the document model's, and a registry per test.

#include "AudioSource.h"
#include "AudioSourceTimeBase.h"
#include "CFileAudioSource.h"
#include "MarkerTestSupport.h"
#include "MediaTestSupport.h"
#include "TimelineMarker.h"

#include <CNSExceptionBridge.h>
#include <TestScratch.h>
#include <ToolOutput.h>

#include <QCoreApplication>
#include <QString>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace audiotest
{

// The application object the delayed calls need: they run on a turn of the event loop.
inline QCoreApplication& eventLoopApp()
{
    static int argc = 1;
    static char name[] = "audio-source-tests";
    static char* argv[] = { name, nullptr };
    static QCoreApplication* app = new QCoreApplication(argc, argv); // lives until exit
    return *app;
}

// The 16-bit sample the chunk writer stores at a frame and channel.
inline int sampleAt(std::int64_t frame, int channel)
{
    return int((frame * 7 + channel * 1000) % 32000) - 16000;
}

inline float floatSampleAt(std::int64_t frame, int channel)
{
    return float(sampleAt(frame, channel)) / 32768.0f;
}

struct Cue {
    std::uint32_t frame;
    std::string label; // empty: no label
};

// A 16-bit PCM WAV of sampleAt values, with cue points (and their labels) and an iXML chunk.
inline void writeWAV(const std::string& path, int channels, int frames, int rate = 8000,
    const std::vector<Cue>& cues = {}, const std::string& iXML = {})
{
    std::string cueList;
    for (const Cue& c : cues)
        cueList += "(" + std::to_string(c.frame) + ",'" + c.label + "'),";
    const std::string script = R"PY(
import struct, sys
path, channels, frames, rate = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
cues = [)PY"
        + cueList + R"PY(]
ixml = sys.stdin.read().encode()
def chunk(cid, body):
    return cid + struct.pack('<I', len(body)) + body + (b'\0' if len(body) % 2 else b'')
fmt = struct.pack('<HHIIHH', 1, channels, rate, rate * channels * 2, channels * 2, 16)
data = bytearray()
for f in range(frames):
    for c in range(channels):
        data += struct.pack('<h', (f * 7 + c * 1000) % 32000 - 16000)
body = b'WAVE' + chunk(b'fmt ', fmt) + chunk(b'data', bytes(data))
if cues:
    cue = struct.pack('<I', len(cues))
    adtl = b'adtl'
    for i, (frame, label) in enumerate(cues, 1):
        cue += struct.pack('<II4sIII', i, frame, b'data', 0, 0, frame)
        if label:
            adtl += chunk(b'labl', struct.pack('<I', i) + label.encode() + b'\0')
    body += chunk(b'cue ', cue)
    if len(adtl) > 4:
        body += chunk(b'LIST', adtl)
if ixml:
    body += chunk(b'iXML', ixml)
open(path, 'wb').write(b'RIFF' + struct.pack('<I', len(body)) + body)
)PY";
    const std::string scriptPath = path + ".py";
    const std::string xmlPath = path + ".ixml";
    std::ofstream(scriptPath) << script;
    std::ofstream(xmlPath) << iXML;
    lwtest::commandOutput("python3 '" + scriptPath + "' '" + path + "' " + std::to_string(channels) + " "
        + std::to_string(frames) + " " + std::to_string(rate) + " < '" + xmlPath + "'");
    std::filesystem::remove(scriptPath);
    std::filesystem::remove(xmlPath);
}

inline loop::IAudioSourceRef coreSource(
    const std::string& path, std::int32_t trackIndex = 0, bool offline = false, bool fromMovie = false)
{
    return loop::CFileAudioSource::create(
        mediatest::fileURL(path), trackIndex, false, offline, fromMovie, false);
}

// A sync-point container over the markers' test container.
class FakeSyncPointContainer : public SyncPointContainer
{
public:
    explicit FakeSyncPointContainer(std::shared_ptr<TimeMapper> mapper)
        : m_container(std::move(mapper))
    {
    }
    MarkerContainer* markerContainer() override { return &m_container; }
    void addMarker(const std::shared_ptr<TimelineMarker>& marker) override { m_markers.push_back(marker); }
    std::size_t count() const override { return m_markers.size(); }
    std::shared_ptr<TimelineMarker> markerAtIndex(std::size_t index) const override
    {
        return index < m_markers.size() ? m_markers[index] : nullptr;
    }

    FakeMarkerContainer m_container;
    std::vector<std::shared_ptr<TimelineMarker>> m_markers;
};

// Makes fixed-tempo mappers and remembers the tempo and rate it was asked for.
class FakeTimeBaseFactory : public AudioSourceTimeBaseFactory
{
public:
    std::shared_ptr<TimeMapper> makeTimeMapper(float tempo, float sampleRate) override
    {
        lastTempo = tempo;
        lastSampleRate = sampleRate;
        return std::make_shared<FixedTempoTimeMapper>(tempo, sampleRate);
    }
    std::shared_ptr<SyncPointContainer> makeMarkerContainer(
        const std::shared_ptr<TimeMapper>& mapper) override
    {
        return std::make_shared<FakeSyncPointContainer>(mapper);
    }
    float lastTempo = 0;
    float lastSampleRate = 0;
};

class AudioSourceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        InstallCNSExceptionBridge();
        InstallAudioSourceTimeBaseFactory(factory);
    }
    void TearDown() override { InstallAudioSourceTimeBaseFactory(nullptr); }

    std::string path(const std::string& name) const { return (dir / name).string(); }
    std::shared_ptr<AudioSource> open(const std::string& file, std::int32_t trackIndex = 0)
    {
        return AudioSource::initWithAudioSourceRef(coreSource(file, trackIndex));
    }

    lwtest::ScratchDir dir;
    std::shared_ptr<FakeTimeBaseFactory> factory = std::make_shared<FakeTimeBaseFactory>();
};

} // namespace audiotest
