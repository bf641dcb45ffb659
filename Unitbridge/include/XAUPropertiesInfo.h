#pragma once
// The properties a host needs before it makes a unit: channel configurations, the two scopes,
// the number of editor views and the plug-ins it can take settings over from. Immutable; made from
// an open unit or from a keyed archive ("numChans", "input", "output", "carbon", "cocoa",
// "migrate").

#include "XAUIOScopeInfo.h"

#include <CoreFoundation/CFData.h>

#include <QVariantList>

class XAUPropertiesInfo : public Foundation::Object, public Foundation::Coding
{
public:
    static std::shared_ptr<XAUPropertiesInfo> initWithAudioUnit(AudioUnit unit);
    static std::shared_ptr<XAUPropertiesInfo> initWithCoder(Foundation::KeyedUnarchiver& coder);
    // Registers both archive classes with the unarchiver.
    static void registerArchiveClass();

    // Pairs of signed 16-bit counts (input, output); none when the unit has no such list.
    const std::optional<QByteArray>& supportedNumChannels() const { return m_supportedNumChannels; }
    const QList<UInt32>& defaultInputConfig() const { return m_input->defaultConfig(); }
    const QList<UInt32>& defaultOutputConfig() const { return m_output->defaultConfig(); }
    bool isInputBuscountWritable() const { return m_input->busCountWritable(); }
    bool isOutputBuscountWritable() const { return m_output->busCountWritable(); }
    const std::optional<QByteArray>& supportedInputChannelLayoutTags() const
    {
        return m_input->supportedChannelLayoutTags();
    }
    const std::optional<QByteArray>& supportedOutputChannelLayoutTags() const
    {
        return m_output->supportedChannelLayoutTags();
    }
    UInt32 numCarbonViews() const { return m_numCarbonViews; }
    UInt32 numCocoaViews() const { return m_numCocoaViews; }
    // 16-byte entries (format, type, subtype, manufacturer); none without migration support.
    const std::optional<QList<QByteArray>>& plugInMigrationList() const { return m_migration; }

    QString description() const override;
    bool operator==(const XAUPropertiesInfo& other) const;

    QString archiveClassName() const override { return QStringLiteral("XAUPropertiesInfo"); }
    void encodeWithCoder(Foundation::KeyedArchiver& coder) const override;

private:
    std::optional<QByteArray> m_supportedNumChannels;
    std::shared_ptr<XAUIOScopeInfo> m_input, m_output;
    UInt32 m_numCarbonViews = 0;
    UInt32 m_numCocoaViews = 0;
    std::optional<QList<QByteArray>> m_migration;
};

extern "C" {
// The size AudioUnitGetPropertyInfo reports for element 0 of the scope; 0 when it fails.
UInt32 XAUGetPropertySize(AudioUnit unit, AudioUnitPropertyID id, AudioUnitScope scope);
// The property's value for element 0 as new data the caller releases; null when its size cannot be
// had, is 0, or the read fails.
CFDataRef XAUCopyDataForProperty(AudioUnit unit, AudioUnitPropertyID id, AudioUnitScope scope);
// The version the component's registration records: -50 for a null argument, -193 when the
// component is not registered, -192 when it records no version; the version is left alone then.
OSStatus XAUGetComponentVersionFromResource(Component component, UInt32* version);
}
