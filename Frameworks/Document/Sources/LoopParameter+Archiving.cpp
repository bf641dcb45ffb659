// The parameter's record in a document archive. Archives are outside data: a value of the wrong
// type reads as if its key were absent.

#include "LoopParameter.h"

#include "LoopEffect.h"

namespace
{

// The class name and keys are part of the archive format, shared by encoder and decoder. Changing
// one makes records already written read as if that entry were absent.
const QString kArchivedClassName = QStringLiteral("LoopParameter");
const QString kParameterIDKey = QStringLiteral("parameter ID");
const QString kNameKey = QStringLiteral("name");
const QString kLocalEffectKey = QStringLiteral("local effect");
const QString kUnitTypeKey = QStringLiteral("unit type");
const QString kValueKey = QStringLiteral("value");
const QString kMinimumKey = QStringLiteral("minimum");
const QString kMaximumKey = QStringLiteral("maximum");
const QString kAutomatedKey = QStringLiteral("automated");
const QString kAutomatableKey = QStringLiteral("automatable");
const QString kTempoLinkedKey = QStringLiteral("tempo linked");
const QString kTempoAtLinkTimeKey = QStringLiteral("tempo at link time");

constexpr float kDefaultTempoAtLinkTime = 120.0f;

} // namespace

QString LoopParameter::archiveClassName() const
{
    return kArchivedClassName;
}

// Writes the state as the accessors answer it, except the effect: that is m_localEffect, the one
// given to setEffect, and not what effect() finds through the peer.
void LoopParameter::encodeWithCoder(Foundation::KeyedArchiver& coder) const
{
    // The unsigned identifier travels as a signed 32-bit number and is cast back when decoded, so
    // 4294967295 is written as -1 and returns unchanged.
    coder.encodeInt32(std::int32_t(parameterID()), kParameterIDKey);
    const QString ownName = name();
    // A null name becomes an invalid QVariant. The decoder's type test then passes over it and
    // leaves the name alone.
    coder.encodeValue(ownName.isNull() ? QVariant() : QVariant(ownName), kNameKey);
    coder.encodeObject(m_localEffect, kLocalEffectKey);
    coder.encodeInt32(std::int32_t(unitType()), kUnitTypeKey);
    // What the parameter answers now, as a subclass may see it.
    coder.encodeFloat(const_cast<LoopParameter*>(this)->value(), kValueKey);
    coder.encodeFloat(minimumValue(), kMinimumKey);
    coder.encodeFloat(maximumValue(), kMaximumKey);
    coder.encodeBool(automated(), kAutomatedKey);
    coder.encodeBool(automatable(), kAutomatableKey);
    coder.encodeBool(tempoLinked(), kTempoLinkedKey);
    coder.encodeFloat(tempoAtLinkTime(), kTempoAtLinkTimeKey);
}

std::shared_ptr<LoopParameter> LoopParameter::initWithCoder(Foundation::KeyedUnarchiver& coder)
{
    auto parameter = std::make_shared<LoopParameter>();
    parameter->decodeRecord(coder);
    return parameter;
}

// Goes through the ordinary setters, so their side effects apply. On the fresh parameter from
// initWithCoder there is neither list nor effect yet, so setValue and setAutomated find no engine
// parameter to act on. That is why the effect is attached last.
void LoopParameter::decodeRecord(Foundation::KeyedUnarchiver& coder)
{
    setParameterID(std::uint32_t(coder.decodeInt32ForKey(kParameterIDKey)));
    const QVariant archivedName = coder.decodeValueForKey(kNameKey);
    if (archivedName.typeId() == QMetaType::QString)
        setName(archivedName.toString());
    setUnitType(std::uint32_t(coder.decodeInt32ForKey(kUnitTypeKey)));
    setValue(coder.decodeFloatForKey(kValueKey));
    setMinimumValue(coder.decodeFloatForKey(kMinimumKey));
    setMaximumValue(coder.decodeFloatForKey(kMaximumKey));
    setAutomated(coder.decodeBoolForKey(kAutomatedKey));
    // Asks for the key first because a missing one must mean true here, unlike the other flags.
    setAutomatable(
        coder.containsValueForKey(kAutomatableKey) ? coder.decodeBoolForKey(kAutomatableKey) : true);
    setTempoLinked(coder.decodeBoolForKey(kTempoLinkedKey));
    setTempoAtLinkTime(coder.containsValueForKey(kTempoAtLinkTimeKey)
            ? coder.decodeFloatForKey(kTempoAtLinkTimeKey)
            : kDefaultTempoAtLinkTime);
    // An object of another class fails the cast, and the parameter is left without a local effect.
    if (coder.containsValueForKey(kLocalEffectKey))
        if (auto effect = std::dynamic_pointer_cast<LoopEffect>(coder.decodeObjectForKey(kLocalEffectKey)))
            setEffect(effect);
}

void LoopParameter::registerArchivedClass()
{
    // A static local is initialised once, even with several threads, so every constructor can call
    // this and only the first call registers the factory.
    static const bool once = [] {
        Foundation::KeyedUnarchiver::registerClassFactory(kArchivedClassName,
            [](Foundation::KeyedUnarchiver& coder) -> Foundation::ObjectRef { return initWithCoder(coder); });
        return true;
    }();
    (void)once;
}
