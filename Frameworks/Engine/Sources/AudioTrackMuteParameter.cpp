/*
 * Lets a solo override what readers of the mute see without touching the stored value, and keeps
 * that override out of archives: encodeWithCoder raises m_isEncoding through EncodingScope, and
 * value() checks the flag before it looks at the solo.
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
    // The flag comes first, so while encoding the playback services are not even asked.
    if (!m_isEncoding && PlaybackServices::current()->soloMWEPreview())
        return 1.0f;
    return LoopParameter::value();
}

QString AudioTrackMuteParameter::archiveClassName() const
{
    return kAudioTrackMuteParameterClassName;
}

QStringList AudioTrackMuteParameter::archiveSuperclassNames() const
{
    return { LoopParameter::archiveClassName(), QStringLiteral("NSObject") };
}

void AudioTrackMuteParameter::encodeWithCoder(Foundation::KeyedArchiver& coder) const
{
    // The archiver hands out const objects; the mark lasts only while the record is written.
    EncodingScope encoding(const_cast<AudioTrackMuteParameter&>(*this));
    // The scope's destructor lowers the flag on return and on an exception alike, so a failed save
    // cannot leave the solo ignored.
    LoopParameter::encodeWithCoder(coder);
}

void AudioTrackMuteParameter::registerClass()
{
    // The first factory fills a default-built parameter from its record; the second hands out a
    // blank one.
    Foundation::KeyedUnarchiver::registerClassFactory(
        kAudioTrackMuteParameterClassName,
        [](Foundation::KeyedUnarchiver& coder) -> Foundation::ObjectRef {
            auto parameter = std::make_shared<AudioTrackMuteParameter>();
            parameter->decodeRecord(coder);
            return parameter;
        },
        [] { return std::make_shared<AudioTrackMuteParameter>(); });
}
