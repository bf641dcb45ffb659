#pragma once
// Loop files for the stretch feeder's tests and benchmarks: 16-bit AIFF audio made with sox,
// described as the tagging window writes a loop, and stretch feeders made over them as the
// feeder factory makes them.

#include "CAudioSection.h"
#include "CCoreAudioFileWriter.h"
#include "CFileAudioSource.h"
#include "CStretchFeeder.h"

#include <MixerAPI.h>

#include <RurizeTestSupport.h>

#include <AudioToolbox/AudioToolbox.h>

#include <string>
#include <vector>

namespace stretchtest
{

using StretchFeederRef = rurize::CSharedObjectRef<loop::CStretchFeeder, loop::IFeeder>;

// Writes a loop of beats with transients at the given frames into the 16-bit 44.1 kHz AIFF file
// at path.
inline void describeLoop(const std::string& path, std::uint32_t channels, std::uint32_t beats,
    const std::vector<std::uint32_t>& transients)
{
    AudioStreamBasicDescription format {};
    QZStreamFormatBuildDescription(channels, 44100.0, kQZSamplesAreSignedInteger, true, true, 16, &format);
    loop::CCoreAudioFileWriterRef writer(
        new loop::CCoreAudioFileWriter(lwtest::fileURL(path), kAudioFileAIFFType, format, false));
    loop::BasicInfo info;
    info.version = 1;
    info.numberOfBeats = beats;
    info.loopType = loop::BasicInfo::kLoop;
    writer->writeBasicInfo(info);
    std::vector<loop::TransientEntry> entries(transients.size());
    for (std::size_t i = 0; i < transients.size(); ++i)
        entries[i].frame = transients[i];
    writer->writeTransients(16, 50, entries);
}

// A loop section (position 0, four beats unless told) of a new source over the file at path.
inline loop::CSequencedObjectRef sectionOf(const std::string& path, double beats = 4.0)
{
    const loop::IAudioSourceRef source
        = loop::CFileAudioSource::create(lwtest::fileURL(path), 0, false, false, false, false);
    return loop::CAudioSectionRef(new loop::CAudioSection(source, 0.0, beats, -1));
}

inline loop::IAudioSourceRef sourceOf(const loop::CSequencedObjectRef& section)
{
    return dynamic_cast<loop::CAudioSection&>(*section).source();
}

// A looping stretch feeder, loaded, as the factory makes one.
inline StretchFeederRef stretchFeeder(const loop::CSequencedObjectRef& section, loop::IEngineTrack* track)
{
    StretchFeederRef feeder(new loop::CStretchFeeder(section, track, 2));
    feeder->setLooping(true);
    feeder->setStretchingState(true);
    feeder->reloadFromAudioSource();
    return feeder;
}

} // namespace stretchtest
