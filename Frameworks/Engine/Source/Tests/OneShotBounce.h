#pragma once
// Offline bounces for the engine's tests and benchmarks: one-shot files cued at beat 0 of their
// own stereo engine tracks at 120 BPM, pulled with manualPullABuffer over the whole range and
// written into a WAV file with ExtAudioFile, as an export writes a bounce.

#include "CAudioSection.h"
#include "CEngine.h"
#include "CEngineOutputBus.h"
#include "CEngineTrack.h"
#include "CException.h"
#include "CFScoped.h"
#include "MixerAPI.h"
#include "StretchLoopFiles.h"

#include <AudioToolbox/ExtendedAudioFile.h>
#include <CoreFoundation/CoreFoundation.h>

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

// Bounces seconds of the one-shots at paths (one track each) at exportRate into a stereo WAV
// file at wav, of 16-bit integers or 32-bit floats; answers the frames written. The engine plays
// on the current device.
inline std::int64_t bounceOneShots(const std::vector<std::string>& paths, double seconds, double exportRate,
    const std::string& wav, bool floatFile = false)
{
    loop::CEngineOutputBus::freeOutputChannelLayouts();
    AudioChannelLayout stereo {};
    stereo.mChannelLayoutTag = kAudioChannelLayoutTag_Stereo;
    loop::CEngineOutputBus::addOutputChannelLayout(stereo);
    loop::CEngineRef engine(new loop::CEngine());
    engine->setTempo(120.0f);
    const loop::IEngineTrackBaseRef bus = engine->newOutputBus(2);
    const double beats = seconds * kBeatsPerSecond;
    std::vector<loop::IEngineTrackBaseRef> strips;
    std::vector<loop::CSequencedObjectRef> sections;
    engine->setExportSampleRate(exportRate);
    engine->setBounceRange(0.0, beats);
    engine->setOfflineBounce(true, 0, true, true);
    for (const std::string& path : paths) {
        strips.push_back(engine->newTrack({}, 2, bus));
        auto& track = dynamic_cast<loop::CEngineTrack&>(*strips.back());
        track.setTempo(120.0f, 0.0);
        sections.push_back(oneShotSectionOf(path, beats));
        track.newAudioSection(sections.back());
        track.cueAudioSection(sections.back(), 0.0, 0.0, 0.0, false, 1.0, 1.0, 0.0);
    }

    AudioStreamBasicDescription client {}, file {};
    QZStreamFormatBuildDescription(2, exportRate, kQZSamplesAreFloat, false, true, 32, &client);
    QZStreamFormatBuildDescription(2, exportRate, floatFile ? kQZSamplesAreFloat : kQZSamplesAreSignedInteger,
        false, true, floatFile ? 32 : 16, &file);
    const CFScoped<CFURLRef> url(CFURLCreateFromFileSystemRepresentation(
        nullptr, reinterpret_cast<const UInt8*>(wav.c_str()), CFIndex(wav.size()), false));
    ExtAudioFileRef out = nullptr;
    const OSStatus created = ExtAudioFileCreateWithURL(
        url.get(), kAudioFileWAVEType, &file, nullptr, kAudioFileFlags_EraseFile, &out);
    check(created, "ExtAudioFileCreateWithURL");
    std::int64_t written = 0;
    try {
        check(ExtAudioFileSetProperty(out, kExtAudioFileProperty_ClientDataFormat, sizeof client, &client),
            "setting the client format");
        std::vector<Float32> block(std::size_t(kPullFrames) * 2);
        for (bool more = true; more;) {
            AudioBufferList list { 1, { { 2, UInt32(block.size() * sizeof(Float32)), block.data() } } };
            double position = 0;
            const auto before = double(written);
            more = engine->manualPullABuffer(0, &position, &list);
            const auto frames = UInt32(position - before);
            check(ExtAudioFileWrite(out, frames, &list), "ExtAudioFileWrite");
            written += frames;
        }
    } catch (...) {
        ExtAudioFileDispose(out);
        throw;
    }
    check(ExtAudioFileDispose(out), "ExtAudioFileDispose");

    engine->setOfflineBounce(false, 0, true, true);
    for (auto& strip : strips)
        engine->deleteTrack(strip);
    engine->deleteOutputBus(bus);
    loop::CEngineOutputBus::freeOutputChannelLayouts();
    return written;
}

} // namespace bouncetest
