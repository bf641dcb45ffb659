#include "LoopParameter+AUExtras.h"

#include "AudioUnitInfo.h"
#include "EffectUIAssert.h"

#include <CallCore.h>
#include <Configuration.h>
#include <LocalizedString.h>
#include <LoopEffect.h>
#include <LoopParameter.h>
#include <LoopParameterList.h>

#include <AudioUnit/AudioUnitProperties.h>
#include <CoreFoundation/CFScoped.h>
#include <Foundation/Bridge.h>

#include <cmath>
#include <limits>

namespace
{

constexpr std::uint32_t kIndexedUnit = kAudioUnitParameterUnit_Indexed;
constexpr std::uint32_t kBooleanUnit = kAudioUnitParameterUnit_Boolean;

struct EngineLookup {
    loop::IEngineRef engine;
    std::shared_ptr<LoopEffect> effect;
    std::shared_ptr<LoopParameterList> owner;
};

EngineLookup lookUp(LoopParameter& parameter)
{
    EngineLookup found;
    found.owner = parameter.owner();
    found.effect = found.owner ? found.owner->effect() : nullptr;
    if (const auto configuration = Configuration::configuration())
        found.engine = configuration->getEngine();
    return found;
}

// The engine parameter of the model parameter; empty when the effect has no engine instance or
// the instance lacks the parameter.
loop::IEngineParameterRef engineParameterOf(const EngineLookup& found, LoopParameter& parameter)
{
    const int index = int(found.owner->indexOfParameter(&parameter));
    if (found.effect->isSend()) {
        const loop::IEngineSendRef send = found.effect->engineSend();
        return send ? send->getParameter(index) : loop::IEngineParameterRef();
    }
    const loop::IEngineEffectRef effect = found.effect->engineEffect();
    return effect ? effect->getParameter(index) : loop::IEngineParameterRef();
}

// Null when the engine parameter has no names.
std::optional<QStringList> copyNames(const loop::IEngineParameterRef& engineParameter)
{
    CFArrayRef names = nullptr;
    engineParameter->copyValueNames(&names);
    if (!names)
        return std::nullopt;
    CFScoped<CFArrayRef> owned(names);
    QStringList copied;
    for (const QVariant& name : Foundation::toQVariantList(names))
        copied << name.toString();
    return copied;
}

QString localized(const char* key)
{
    const auto bundle = Foundation::Bundle::bundleWithIdentifierOrMain(kEffectUIBundleIdentifier);
    return bundle->localizedStringForKey(QLatin1String(key));
}

} // namespace

std::optional<QStringList> indexedParameterValueStrings(LoopParameter& parameter)
{
    const std::uint32_t unit = parameter.unitType();
    if (unit != kIndexedUnit && unit != kBooleanUnit)
        return std::nullopt;
    if (!parameter.indexedValueStrings().isEmpty())
        return parameter.indexedValueStrings();
    if (!EFFECTUI_REQUIRE(Configuration::configuration(), "configuration"))
        return std::nullopt;
    const EngineLookup found = lookUp(parameter);
    std::optional<QStringList> names;
    if (found.engine && found.effect) {
        names = CallCore([&]() -> std::optional<QStringList> {
            const loop::IEngineParameterRef engineParameter = engineParameterOf(found, parameter);
            return engineParameter ? copyNames(engineParameter) : std::nullopt;
        });
    }
    if ((!names || names->isEmpty()) && unit == kBooleanUnit)
        names = QStringList { localized("Off"), localized("On") };
    // An empty list cannot be told from "not yet asked" in the parameter's cache: it is asked
    // again next time.
    if (names)
        parameter.setIndexedValueStrings(*names);
    return names;
}

int numberOfIndexedValues(LoopParameter& parameter)
{
    const int fallback = parameter.unitType() == kBooleanUnit ? 2 : 0;
    if (!EFFECTUI_REQUIRE(Configuration::configuration(), "configuration"))
        return fallback;
    const EngineLookup found = lookUp(parameter);
    if (!found.engine || !found.effect)
        return fallback;
    const double count = CallCore([&]() -> double {
        // A missing instance or parameter raises the null-reference failure here.
        const loop::IEngineParameterRef engineParameter = engineParameterOf(found, parameter);
        if (const auto names = copyNames(engineParameter))
            return double(names->size());
        return std::trunc(double(parameter.maximumValue()) + 1.0 - double(parameter.minimumValue()));
    });
    // Limited before it is taken as a 16-bit count: a wide range must not wrap to a negative or
    // zero count.
    const double limited = std::isnan(count) ? 0.0 : std::clamp(count, -32768.0, 32767.0);
    const auto counted = std::int16_t(limited);
    return counted == 0 ? fallback : int(counted);
}
