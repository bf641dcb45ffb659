#pragma once
// AudioUnitInfo: the effect user interface's description of one installed effect unit: the name
// shown to the user, its manufacturer, category, supported channel configurations and component
// version. Kept in the effects cache file between launches (AudioUnitInfoManager). Main thread.

#include <AudioUnit/AudioUnitProperties.h>
#include <AudioUnit/Components.h>
#include <Foundation/KeyedArchiver.h>
#include <Foundation/Object.h>

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <vector>

// The identifier of this library's bundle (AUManufacturers, the strings tables, the preset panels).
extern const QString kEffectUIBundleIdentifier;

// The fixed category table: the row is what a description's category holds, the key also the
// localized title's key.
enum EffectCategory : std::int32_t {
    kDelayEffectCategory = 0,
    kDistortionEffectCategory,
    kDynamicsEffectCategory,
    kEQEffectCategory,
    kSingleBandEQEffectCategory,
    kFilterEffectCategory,
    kImagingEffectCategory,
    kMetersEffectCategory,
    kModulationEffectCategory,
    kPitchEffectCategory,
    kReverbEffectCategory,
    kSpecializedEffectCategory,
    kUtilityEffectCategory,
    kEffectCategoryCount
};
const QStringList& effectCategoryKeys();
// Empty for a row outside the table.
QString effectCategoryKey(std::int32_t category);
// -1 for a string that is not a category key.
std::int32_t effectCategoryRow(const QString& key);
// Whether menus built for use off line offer the category.
bool effectCategoryIsOffline(std::int32_t category);
// Categories first in table order, then every other string case-insensitively: -1, 0 or 1.
int effectCategoryCompare(const QString& a, const QString& b);

// Four bytes, most significant first ("KVRO").
QString fourCharCodeString(OSType code);

class AudioUnitInfo : public Foundation::Object, public Foundation::Coding
{
public:
    // componentName and info as the component gives them; the name is split from its manufacturer.
    AudioUnitInfo(const ComponentDescription& description, const QString& componentName, const QString& info);
    ~AudioUnitInfo() override;

    QString name() const { return m_name; }
    QString displayName() const { return m_displayName; }
    QString manufacturer() const { return m_manufacturer; }
    QString info() const { return m_info; }
    std::int32_t category() const { return m_category; }
    // Negative: no version could be read.
    std::int32_t componentVersion() const { return m_componentVersion; }
    const ComponentDescription& component() const { return m_componentDesc; }

    // Also derives the display name.
    void setName(const QString& name);
    void setManufacturer(const QString& manufacturer) { m_manufacturer = manufacturer; }
    void setComponentVersion(long version) { m_componentVersion = std::int32_t(version); }

    // The name after the manufacturer's "Maker: " prefix; the whole name without a colon or with
    // a colon at its end.
    static QString nameFromAUName(const QString& componentName);
    // The dictionary's name of the manufacturer code, else the text before the first colon, else
    // the localized "Other Manufacturer Name".
    static QString manufacturerFromAUName(
        const QString& componentName, const ComponentDescription& description);

    // By name, case-insensitively: -1, 0 or 1.
    int caseInsensitiveNameCompare(const AudioUnitInfo& other) const;

    bool canProcessChannels(unsigned count) const { return canProcessInputChannels(count, count); }
    bool canProcessInputChannels(unsigned inputs, unsigned outputs) const;
    // Whether several instances of the unit can serve a bus of count channels.
    bool canProcessChannelsMultipleHosted(unsigned count) const;

    const std::vector<AUChannelInfo>& channelInfo() const { return m_channelInfo; }
    // Takes the table and applies the restrictions of the few units whose tables overstate.
    void setChannelInfo(std::vector<AUChannelInfo> table);

    void determineCategory();

    // ---- the effects cache record
    QString archiveClassName() const override { return QStringLiteral("AudioUnitInfo"); }
    void encodeWithCoder(Foundation::KeyedArchiver& coder) const override;
    static std::shared_ptr<AudioUnitInfo> initWithCoder(Foundation::KeyedUnarchiver& coder);

    QString description() const override;

private:
    AudioUnitInfo() = default;

    ComponentDescription m_componentDesc {};
    QString m_name;
    QString m_displayName;
    QString m_manufacturer;
    QString m_info;
    std::int32_t m_category = kSpecializedEffectCategory;
    std::vector<AUChannelInfo> m_channelInfo;
    std::int32_t m_componentVersion = 0;
};
