#pragma once
// Offline bounces for the engine's tests and benchmarks: sections cued on stereo engine tracks at
// 120 BPM (one-shot files at beat 0 of their own tracks, or what a test cues), pulled with
// manualPullABuffer over the whole range and written into a WAV file with ExtAudioFile, as an
// export writes a bounce.

#include "CAudioSection.h"
#include "CEngine.h"
#include "CEngineOutputBus.h"
#include "CEngineTrack.h"
#include "CException.h"
#include "MixerAPI.h"
#include "StretchLoopFiles.h"
#include <CoreFoundation/CFScoped.h>

#include <AudioToolbox/ExtendedAudioFile.h>
#include <CoreFoundation/CoreFoundation.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace bouncetest
{

constexpr double kBeatsPerSecond = 2.0; // 120 BPM
constexpr UInt32 kPullFrames = 1024; // the most one pull renders

// A one-shot section of beats over a new source of the file at path.
inline loop::CSequencedObjectRef oneShotSectionOf(const std::string& path, double beats)
{
    const loop::CSequencedObjectRef section = stretchtest::sectionOf(path, beats);
    dynamic_cast<loop::CAudioSection&>(*section).setMode(loop::CAudioSection::kModeOneShot);
    return section;
}

inline void check(OSStatus status, const char* what)
{
    if (status != noErr)
        throw std::runtime_error(std::string(what) + " failed with " + std::to_string(status));
}

// An engine at 120 BPM with a stereo output bus, set to bounce beats from beat 0 offline at
// exportRate: its tracks are made and cued, then the bounce is pulled into a WAV file. The engine
// plays on the current device.
class OfflineBounce
{
public:
    OfflineBounce(double beats, double exportRate)
        : m_exportRate(exportRate)
    {
        loop::CEngineOutputBus::freeOutputChannelLayouts();
        AudioChannelLayout stereo {};
        stereo.mChannelLayoutTag = kAudioChannelLayoutTag_Stereo;
        loop::CEngineOutputBus::addOutputChannelLayout(stereo);
        m_engine = loop::CEngineRef(new loop::CEngine());
        m_engine->setTempo(120.0f);
        m_bus = m_engine->newOutputBus(2);
        m_engine->setExportSampleRate(exportRate);
        m_engine->setBounceRange(0.0, beats);
        m_engine->setOfflineBounce(true, 0, true, true);
    }
    OfflineBounce(const OfflineBounce&) = delete;
    OfflineBounce& operator=(const OfflineBounce&) = delete;
    ~OfflineBounce()
    {
        try {
            m_engine->setOfflineBounce(false, 0, true, true);
            for (auto& strip : m_strips)
                m_engine->deleteTrack(strip);
            m_engine->deleteOutputBus(m_bus);
        } catch (...) {
            std::fputs("tearing the bounce engine down failed\n", stderr);
        }
        loop::CEngineOutputBus::freeOutputChannelLayouts();
    }

    loop::CEngine& engine() { return *m_engine; }
    const loop::IEngineTrackBaseRef& bus() const { return m_bus; }

    // A new stereo track at 120 BPM on the bus.
    loop::CEngineTrack& newTrack()
    {
        m_strips.push_back(m_engine->newTrack({}, 2, m_bus));
        auto& track = dynamic_cast<loop::CEngineTrack&>(*m_strips.back());
        track.setTempo(120.0f, 0.0);
        return track;
    }

    // Pulls the whole bounce with manualPullABuffer into a stereo WAV file at wav, of 16-bit
    // integers or 32-bit floats, written with ExtAudioFile as an export writes it; answers the
    // frames written.
    std::int64_t pullInto(const std::string& wav, bool floatFile = false)
    {
        AudioStreamBasicDescription client {}, file {};
        QZStreamFormatBuildDescription(2, m_exportRate, kQZSamplesAreFloat, false, true, 32, &client);
        QZStreamFormatBuildDescription(2, m_exportRate,
            floatFile ? kQZSamplesAreFloat : kQZSamplesAreSignedInteger, false, true, floatFile ? 32 : 16,
            &file);
        const CFScoped<CFURLRef> url(CFURLCreateFromFileSystemRepresentation(
            nullptr, reinterpret_cast<const UInt8*>(wav.c_str()), CFIndex(wav.size()), false));
        ExtAudioFileRef out = nullptr;
        const OSStatus created = ExtAudioFileCreateWithURL(
            url.get(), kAudioFileWAVEType, &file, nullptr, kAudioFileFlags_EraseFile, &out);
        check(created, "ExtAudioFileCreateWithURL");
        std::int64_t written = 0;
        try {
            check(
                ExtAudioFileSetProperty(out, kExtAudioFileProperty_ClientDataFormat, sizeof client, &client),
                "setting the client format");
            std::vector<Float32> block(std::size_t(kPullFrames) * 2);
            for (bool more = true; more;) {
                AudioBufferList list { 1, { { 2, UInt32(block.size() * sizeof(Float32)), block.data() } } };
                double position = 0;
                const auto before = double(written);
                more = m_engine->manualPullABuffer(0, &position, &list);
                const auto frames = UInt32(position - before);
                check(ExtAudioFileWrite(out, frames, &list), "ExtAudioFileWrite");
                written += frames;
            }
        } catch (...) {
            ExtAudioFileDispose(out);
            throw;
        }
        check(ExtAudioFileDispose(out), "ExtAudioFileDispose");
        return written;
    }

private:
    double m_exportRate;
    loop::CEngineRef m_engine;
    loop::IEngineTrackBaseRef m_bus;
    std::vector<loop::IEngineTrackBaseRef> m_strips;
};

// Bounces seconds of the one-shots at paths (one track each) at exportRate into a stereo WAV
// file at wav, of 16-bit integers or 32-bit floats; answers the frames written.
inline std::int64_t bounceOneShots(const std::vector<std::string>& paths, double seconds, double exportRate,
    const std::string& wav, bool floatFile = false)
{
    const double beats = seconds * kBeatsPerSecond;
    std::vector<loop::CSequencedObjectRef> sections; // outlive the engine's tracks
    OfflineBounce bounce(beats, exportRate);
    for (const std::string& path : paths) {
        loop::CEngineTrack& track = bounce.newTrack();
        sections.push_back(oneShotSectionOf(path, beats));
        track.newAudioSection(sections.back());
        track.cueAudioSection(sections.back(), 0.0, 0.0, 0.0, false, 1.0, 1.0, 0.0);
    }
    return bounce.pullInto(wav, floatFile);
}

} // namespace bouncetest
