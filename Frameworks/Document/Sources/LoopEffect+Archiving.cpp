// The records of effects and send effects: name, state, preset, parameters and the component
// description as five big-endian words. A description that is not exactly 20 bytes leaves the
// effect's all-zero one (an effect the playback framework cannot build is dropped there).

#include "LoopEffect.h"

#include "DocumentArchiving.h"
#include "LoopParameterList.h"
#include "LoopRow.h"

#include <CoreFoundation/CFByteOrder.h>

#include <array>
#include <cstring>

namespace
{
// Encoding and decoding share these keys, so changing a string makes decoding miss the value in
// documents already written.
const QString kNameKey = QStringLiteral("name");
const QString kEnabledKey = QStringLiteral("enabled");
const QString kExpandedKey = QStringLiteral("expanded");
const QString kParametersKey = QStringLiteral("parameters");
const QString kPresetIDKey = QStringLiteral("preset ID");
const QString kPresetKey = QStringLiteral("preset");
const QString kPresetDataKey = QStringLiteral("preset data");
const QString kDescriptionKey = QStringLiteral("description");
const QString kSendBusKey = QStringLiteral("send bus");

// Five words of four bytes, 20 in all: the length written when encoding and the only length
// accepted when decoding.
constexpr qsizetype kDescriptionBytes = 5 * qsizetype(sizeof(std::uint32_t));

// Names of effects that were renamed since older documents were written.
QString currentEffectName(const QString& name)
{
    // The match is exact and case-sensitive, and other names pass through unchanged. Only decoding
    // calls this, so an old document carries the new name once it is saved again.
    if (name == QLatin1String("Sonavex Reverb"))
        return QStringLiteral("Sonavex Pro Reverb");
    if (name == QLatin1String("Sonavex AutoFilter"))
        return QStringLiteral("Sonavex Pro Autofilter");
    return name;
}

// Lists the plain value types allowed under the preset key. preset() answers a string or an int,
// and both are among them.
bool isArchivableValue(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::QString:
    case QMetaType::QByteArray:
    case QMetaType::QVariantMap:
    case QMetaType::QVariantList:
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Double:
    case QMetaType::Bool:
        return true;
    default:
        return false;
    }
}

} // namespace

QString LoopEffect::archiveClassName() const
{
    return QStringLiteral("LoopEffect");
}

QStringList LoopEffect::archiveSuperclassNames() const
{
    return { QStringLiteral("NSObject") };
}

void LoopEffect::encodeWithCoder(Foundation::KeyedArchiver& coder) const
{
    // The qualified call bypasses the virtual name(): for a send effect that would answer the
    // localized label, and the archive would then depend on the user's language. The peer's own
    // name is written instead.
    archiving::encodeString(coder, LoopEffect::name(), kNameKey);
    coder.encodeBool(enabled(), kEnabledKey);
    coder.encodeBool(expanded(), kExpandedKey);
    coder.encodeObject(parameters(), kParametersKey);
    const QVariant currentPreset = preset();
    bool isNumber = false;
    const int presetNumber = currentPreset.toInt(&isNumber);
    // QVariant turns a string such as "12" into a number, so the type is checked as well. Preset
    // number 7 writes 7 under both keys; a preset named "12" writes -1 as the ID and "12" as the
    // preset.
    const bool numeric = isNumber && currentPreset.typeId() != QMetaType::QString;
    coder.encodeInt32(numeric ? presetNumber : -1, kPresetIDKey);
    if (isArchivableValue(currentPreset))
        coder.encodeValue(currentPreset, kPresetKey);
    // The running unit's state when a preset manager serves the effect, else the stored one.
    QVariantMap presetData;
    // The cast gives null both for an absent manager and for one that lacks the interface; either
    // way the stored dictionary is used below.
    if (auto* managing = dynamic_cast<LoopEffectPresetManaging*>(m_presetManager.get()))
        presetData = managing->presetData();
    if (presetData.isEmpty())
        presetData = m_presetDictionary;
    if (!presetData.isEmpty())
        coder.encodeValue(presetData, kPresetDataKey);
    const ComponentDescription description = componentDescription();
    // Fixing the byte order keeps the record the same on any host: a word of 1 is stored as 00 00
    // 00 01. Decoding relies on this order of the five fields.
    const std::array<std::uint32_t, 5> words { CFSwapInt32HostToBig(description.componentType),
        CFSwapInt32HostToBig(description.componentSubType),
        CFSwapInt32HostToBig(description.componentManufacturer),
        CFSwapInt32HostToBig(description.componentFlags),
        CFSwapInt32HostToBig(description.componentFlagsMask) };
    coder.encodeBytes(
        QByteArray(reinterpret_cast<const char*>(words.data()), kDescriptionBytes), kDescriptionKey);
}

std::shared_ptr<LoopEffect> LoopEffect::initWithCoder(Foundation::KeyedUnarchiver& coder)
{
    auto effect = std::make_shared<LoopEffect>();
    // The effect is handed to the coder before its fields are read, so the coder already knows it
    // while nested objects such as the parameter list are decoded.
    coder.setObjectBeingDecoded(effect);
    effect->decodeWithCoder(coder);
    return effect;
}

void LoopEffect::decodeWithCoder(Foundation::KeyedUnarchiver& coder)
{
    setName(currentEffectName(archiving::decodeString(coder, kNameKey)));
    setEnabled(coder.decodeBoolForKey(kEnabledKey));
    setExpanded(coder.decodeBoolForKey(kExpandedKey));
    // The order matters. A named preset was stored with ID -1, so the number is set first and the
    // name then replaces it. Read the other way round, the -1 would erase the name. A record
    // holding only the ID still gets its number.
    if (coder.containsValueForKey(kPresetIDKey))
        setPreset(coder.decodeInt32ForKey(kPresetIDKey));
    if (coder.containsValueForKey(kPresetKey))
        setPreset(coder.decodeValueForKey(kPresetKey));
    // With a missing key or an object of another class, the empty list made by the constructor
    // stays in place.
    if (coder.containsValueForKey(kParametersKey))
        if (auto list
            = std::dynamic_pointer_cast<LoopParameterList>(coder.decodeObjectForKey(kParametersKey)))
            setParameters(list);
    if (coder.containsValueForKey(kPresetDataKey)) {
        const QVariant data = coder.decodeValueForKey(kPresetDataKey);
        if (data.typeId() == QMetaType::QVariantMap)
            setPresetDictionary(data.toMap());
    }
    const QByteArray bytes = coder.decodeBytesForKey(kDescriptionKey);
    if (bytes.size() == kDescriptionBytes) {
        std::array<std::uint32_t, 5> words {};
        // The length check above guards this copy of exactly 20 bytes. Copying into an aligned
        // array also avoids reading words straight from a byte buffer.
        std::memcpy(words.data(), bytes.constData(), size_t(kDescriptionBytes));
        ComponentDescription description {};
        description.componentType = CFSwapInt32BigToHost(words[0]);
        description.componentSubType = CFSwapInt32BigToHost(words[1]);
        description.componentManufacturer = CFSwapInt32BigToHost(words[2]);
        description.componentFlags = CFSwapInt32BigToHost(words[3]);
        description.componentFlagsMask = CFSwapInt32BigToHost(words[4]);
        setComponentDescription(description);
    }
}

QString LoopSendEffect::archiveClassName() const
{
    return QStringLiteral("LoopSendEffect");
}

QStringList LoopSendEffect::archiveSuperclassNames() const
{
    return { QStringLiteral("LoopEffect"), QStringLiteral("NSObject") };
}

void LoopSendEffect::encodeWithCoder(Foundation::KeyedArchiver& coder) const
{
    LoopEffect::encodeWithCoder(coder);
    coder.encodeObject(sendBus(), kSendBusKey);
}

// Repeats the steps of the base version because that one creates a plain LoopEffect; the shared
// fields still go through decodeWithCoder.
std::shared_ptr<LoopSendEffect> LoopSendEffect::initWithCoder(Foundation::KeyedUnarchiver& coder)
{
    auto effect = std::make_shared<LoopSendEffect>();
    coder.setObjectBeingDecoded(effect);
    effect->decodeWithCoder(coder);
    // Without a stored bus, or when the object is not a row, the send keeps the null bus it was
    // constructed with.
    if (coder.containsValueForKey(kSendBusKey))
        if (const auto bus = std::dynamic_pointer_cast<LoopRow>(coder.decodeObjectForKey(kSendBusKey)))
            effect->setSendBus(bus.get());
    return effect;
}
