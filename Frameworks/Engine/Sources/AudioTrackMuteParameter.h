#pragma once
// AudioTrackMuteParameter: an audio track's mute. While the file editor's preview is soloed every
// audio track reads as muted, so whatever follows the model's mutes (engine tracks, export)
// silences the ordinary tracks and only the preview is heard. The stored value never changes for
// it, and archiving writes the stored value. Registered under "AudioTrackMuteParameter" by the
// engine manager, so the document's rows make their mute with it.

#include "LoopParameter.h"

#include <QString>

#include <cstdint>

extern const QString kAudioTrackMuteParameterClassName;

class AudioTrackMuteParameter : public LoopParameter
{
public:
    AudioTrackMuteParameter() = default;
    AudioTrackMuteParameter(std::uint32_t parameterID, const QString& name, float value, float minimum,
        float maximum, std::uint32_t unitType);

    // 1.0 while the preview is soloed, unless encoding; else the parameter's own value. Read on
    // every call: the tracks are audible again as soon as the solo ends.
    float value() override;

    // Held around the archiving of the parameter: meanwhile value() answers the stored value.
    class EncodingScope
    {
    public:
        explicit EncodingScope(AudioTrackMuteParameter& parameter) noexcept
            : m_parameter(parameter)
        {
            m_parameter.m_isEncoding = true;
        }
        ~EncodingScope() { m_parameter.m_isEncoding = false; }
        EncodingScope(const EncodingScope&) = delete;
        EncodingScope& operator=(const EncodingScope&) = delete;

    private:
        AudioTrackMuteParameter& m_parameter;
    };
    bool isEncoding() const noexcept { return m_isEncoding; }

    // The parameter's record, with the stored value rather than the solo's.
    QString archiveClassName() const override;
    QStringList archiveSuperclassNames() const override;
    void encodeWithCoder(Foundation::KeyedArchiver& coder) const override;

    // Makes the document's rows create their mute with this class, and archives read it back.
    static void registerClass();

private:
    bool m_isEncoding = false;
};
