/*
 * Writes silence in place of audio, and makes or clones feeders of the silent, stretching and
 * plain kinds. createFeeder starts from a section and a track, cloneFeeder from another feeder.
 * Both run prepareForFeeders first, then pick the kind, then pass the new feeder through
 * configured, which sets its flags and reloads it.
 */
#include "CFeeder.h"
#include "CStretchFeeder.h"
#include "FeederSettings.h"

#include <cstring>

namespace loop
{

CSilentFeeder::CSilentFeeder(IEngineTrack* track)
    : CFeeder(CSequencedObjectRef(), track)
{
}

CSilentFeeder::CSilentFeeder(const CSequencedObjectRef& section, IEngineTrack* track, std::int32_t)
    : CFeeder(section, track)
{
}

CSilentFeeder::CSilentFeeder(const IFeederRef& other)
    : CFeeder(other)
{
}

bool CSilentFeeder::containsSection(const CSequencedObjectRef& section)
{
    // Only a null section counts as contained, whatever section the constructor was given.
    return !section;
}

OSStatus CSilentFeeder::render(
    double sampleTime, std::uint32_t channels, std::uint32_t frames, float** buffers)
{
    // Called although nothing is heard, so that silence does not hold up a tempo change due in
    // this block.
    applyTempoChangeInBlock(sampleTime, frames);
    for (std::uint32_t c = 0; c < channels; ++c)
        std::memset(buffers[c], 0, std::size_t(frames) * sizeof(float));
    return 0;
}

void CSilentFeeder::setSampleRate(double rate)
{
    // The format changes only under m_readLock; the atomic copy of the rate can be read without
    // it.
    m_readLock.lock();
    m_read.format.mSampleRate = rate;
    m_sampleRate.store(rate, std::memory_order_relaxed);
    m_readLock.unlock();
}

// ---- The factory

namespace
{

IFeederRef makeStretchingFeeder(
    const CSequencedObjectRef& section, IEngineTrack* track, std::int32_t stretchParameter)
{
    return IFeederRef(new CStretchFeeder(section, track, stretchParameter));
}

IFeederRef copyAsStretchingFeeder(const IFeederRef& feeder)
{
    return IFeederRef(new CStretchFeeder(feeder));
}

} // namespace

namespace
{

// The plain and stretching kinds take the looping flag, the stretching kind its state; every
// kind comes back reloaded.
IFeederRef configured(const IFeederRef& feeder, bool looping, bool stretching, bool silent)
{
    if (!silent) {
        feeder->setLooping(looping);
        if (stretching)
            feeder->setStretchingState(true);
    }
    // The flags are set before this call, so the reload already finds them in place.
    feeder->reloadFromAudioSource();
    return feeder;
}

// Control thread: what the render side needs is made here, and what it handed back released.
void prepareForFeeders()
{
    feedersettings::prepareRetirement();
    releaseRetiredFeeders();
}

} // namespace

IFeederRef createFeeder(const CSequencedObjectRef& section, IEngineTrack* track,
    std::int32_t stretchParameter, bool looping, bool stretching, bool silent)
{
    prepareForFeeders();
    // silent is tested first and so wins when stretching is set as well; stretchParameter reaches
    // only the stretching kind.
    const IFeederRef feeder = silent ? IFeederRef(new CSilentFeeder(track))
        : stretching                 ? makeStretchingFeeder(section, track, stretchParameter)
                                     : IFeederRef(new CFeeder(section, track));
    return configured(feeder, looping, stretching, silent);
}

IFeederRef cloneFeeder(const IFeederRef& source, bool looping, bool stretching, bool silent)
{
    prepareForFeeders();
    const IFeederRef feeder = silent ? IFeederRef(new CSilentFeeder(source))
        : stretching                 ? copyAsStretchingFeeder(source)
                                     : IFeederRef(new CFeeder(source));
    return configured(feeder, looping, stretching, silent);
}

} // namespace loop
