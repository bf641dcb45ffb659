/*
 * Makes a parameter read as 1 while soloMWEPreview() holds, and registers a factory so the
 * unarchiver can create it by class name.
 */
#include "AudioTrackMuteParameter.h"

#include "PlaybackServices.h"

#include <Foundation/KeyedArchiver.h>

#include <memory>

const QString kAudioTrackMuteParameterClassName = QStringLiteral("AudioTrackMuteParameter");

AudioTrackMuteParameter::AudioTrackMuteParameter(std::uint32_t parameterID, const QString& name, float value,
    float minimum, float maximum, std::uint32_t unitType)
    : LoopParameter(parameterID, name, value, minimum, maximum, unitType)
{
}

float AudioTrackMuteParameter::value()
{
    // While encoding, the stored value answers instead, so the forced 1 is not archived.
    if (!m_isEncoding && PlaybackServices::current()->soloMWEPreview())
        return 1.0f;
    return LoopParameter::value();
}

void AudioTrackMuteParameter::registerClass()
{
    Foundation::KeyedUnarchiver::registerClassFactory(
        kAudioTrackMuteParameterClassName, {}, [] { return std::make_shared<AudioTrackMuteParameter>(); });
}
