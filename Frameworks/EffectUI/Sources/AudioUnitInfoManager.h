#pragma once
// AudioUnitInfoManager: the process-wide registry of effect descriptions by component key, with
// the manufacturer names, kept between launches in the effects cache file
// ($XDG_DATA_HOME/loopwright/EffectsCache.plist). The file is read once, when the shared
// instance is made, and written when it is destroyed. Main thread.

#include "AudioUnitInfo.h"

#include <Foundation/Object.h>

#include <QString>
#include <QVariantMap>

#include <map>
#include <memory>

class LoopEffect;

class AudioUnitInfoManager : public Foundation::Object
{
public:
    // Made on first use; null once destroySharedInstance has run.
    static const std::shared_ptr<AudioUnitInfoManager>& manager();
    // Writes the effects cache and drops the shared instance for good.
    static void destroySharedInstance();
    // Tests only: forgets the shared instance (without writing) so that the next manager() reads
    // the file again.
    static void resetSharedInstanceForTesting();

    static QString effectsCachePath();
    // The largest effects cache read (an untrusted file): more than a cache of every installed
    // unit could hold. A larger one is left unread.
    static constexpr std::size_t kMaxCacheBytes = 64u << 20;

    // Loads the manufacturer names, then the effects cache file at cachePath.
    explicit AudioUnitInfoManager(const QString& cachePath = effectsCachePath());
    ~AudioUnitInfoManager() override;

    void loadManufacturerDict();
    const QVariantMap& manufacturerDict() const { return m_manufacturerDict; }
    void readEffectsCache();
    // False when the file could not be written (the old one is then kept whole).
    bool writeEffectsCache() const;

    // The description of the component (null: only a stored one) under the description's key.
    std::shared_ptr<AudioUnitInfo> infoForComponent(
        Component component, const ComponentDescription& description);
    std::shared_ptr<AudioUnitInfo> infoForEffect(const LoopEffect& effect);
    std::shared_ptr<AudioUnitInfo> infoForComponentDescription(const ComponentDescription& description);
    // The registered version of the component; negative when there is none.
    static std::int32_t getComponentVersion(Component component, const ComponentDescription& description);
    // The type, subtype and manufacturer codes as text ("aufxdelyabcd"; a code whose first byte is
    // 0 as its decimal value).
    static QString descriptionAsString(const ComponentDescription& description);
    // Whether the processing unit of that kind (0 to 6) supports count channels.
    static bool canSupportChannelCount(unsigned count, int kind);

    const std::map<QString, std::shared_ptr<AudioUnitInfo>>& infoDictionary() const
    {
        return m_infoDictionary;
    }

private:
    static void initAUChannelInfo(AudioUnitInfo& info, Component component);

    QString m_cachePath;
    std::map<QString, std::shared_ptr<AudioUnitInfo>> m_infoDictionary;
    QVariantMap m_manufacturerDict;
};
