#pragma once
// What a unit's input or output scope offers: the channel count of each bus's current format,
// whether the bus count can be set, and the channel-layout tags it accepts. Immutable; made from
// an open unit or from a keyed archive ("defConf", "writable", "tags").

#include <AudioUnit/AUComponent.h>
#include <Foundation/KeyedArchiver.h>

#include <QByteArray>
#include <QList>

#include <memory>
#include <optional>

class XAUIOScopeInfo : public Foundation::Object, public Foundation::Coding
{
public:
    // scope: kAudioUnitScope_Input or kAudioUnitScope_Output.
    static std::shared_ptr<XAUIOScopeInfo> initWithAudioUnit(AudioUnit unit, AudioUnitScope scope);
    // Reads the archive's fields; registered with the unarchiver under the class name.
    static std::shared_ptr<XAUIOScopeInfo> initWithCoder(Foundation::KeyedUnarchiver& coder);
    static void registerArchiveClass();

    const QList<UInt32>& defaultConfig() const { return m_defaultConfig; }
    bool busCountWritable() const { return m_busCountWritable; }
    // Consecutive 32-bit tags in this processor's byte order; none when the scope has no list.
    const std::optional<QByteArray>& supportedChannelLayoutTags() const { return m_tags; }

    QString description() const override;
    bool operator==(const XAUIOScopeInfo& other) const;

    QString archiveClassName() const override { return QStringLiteral("XAUIOScopeInfo"); }
    void encodeWithCoder(Foundation::KeyedArchiver& coder) const override;

private:
    QList<UInt32> m_defaultConfig;
    bool m_busCountWritable = false;
    std::optional<QByteArray> m_tags;
};
