/*
 * Lets tests drive code written against the engine interfaces with no engine running. Parameter
 * values come from a stored float until a unit is attached, and from that unit afterwards. An
 * Effect hands out its parameters by index and passes property writes on to its unit. Both note
 * some of the calls they receive, so a test can check what was asked as well as what came back.
 */
#pragma once
// Stand-ins for the playback engine as the effect user interface reaches it: engine parameters
// with value names, an effect insert over an optional unit, an engine, and a configuration that
// answers that engine.

#include <Configuration.h>
#include <IEngine.h>
#include <IEngineEffect.h>
#include <IEngineParameter.h>
#include <MatchMaker.h>

#include <AudioUnit/AudioUnit.h>
#include <CoreFoundation/CFArray.h>
#include <CoreFoundation/CFString.h>

#include <QStringList>

#include <optional>
#include <vector>

namespace effectfakes
{

class Parameter : public loop::IEngineParameter
{
public:
    // No names and an empty list differ: std::nullopt makes copyValueNames answer null, while an
    // empty list gives an array of length 0.
    explicit Parameter(std::optional<QStringList> names = std::nullopt, float value = 0.0f)
        : m_names(std::move(names))
        , m_value(value)
    {
    }
    // Changes the stored value alone. After readFromUnit with a non-null unit, getCurrentValue no
    // longer looks at it.
    void setCurrentValue(float value) override { m_value = value; }
    float getCurrentValue() override { return m_unit ? unitValue() : m_value; }
    float getCurrentValueFromAudioUnit() override { return getCurrentValue(); }
    void touch(bool) override { }
    bool isTouched() override { return false; }
    void resetTouchState() override { }
    void postValueAtTime(float, double) override { }
    void postRamp(float, double, float, double) override { }
    void flushRamps(double) override { }
    void copyName(CFStringRef*) override { }
    void getRangeInfo(float*, float*, float*, UInt32*) override { }
    void getRangeInfoWithFlags(float*, float*, float*, UInt32*, UInt32*) override { }
    bool isMeter() override { return false; }
    // The caller owns the array it gets and must release it.
    void copyValueNames(CFArrayRef* names) override
    {
        // Counted before the check for names, so a request that yields null counts too.
        ++namesCopied;
        *names = nullptr;
        if (!m_names)
            return;
        std::vector<CFStringRef> strings;
        for (const QString& n : *m_names)
            strings.push_back(
                CFStringCreateWithCString(nullptr, n.toUtf8().constData(), kCFStringEncodingUTF8));
        *names = CFArrayCreate(nullptr, reinterpret_cast<const void**>(strings.data()),
            CFIndex(strings.size()), &kCFTypeArrayCallBacks);
        // The array retains its strings through kCFTypeArrayCallBacks, so the references from
        // creating them are given up here; otherwise each string would leak.
        for (CFStringRef s : strings)
            CFRelease(s);
    }
    bool isRealtime() override { return false; }
    void detach() override { }
    void syncWithAudioUnit() override { }

    // The value is read from that parameter of the unit.
    void readFromUnit(AudioUnit unit, AudioUnitParameterID id)
    {
        m_unit = unit;
        m_id = id;
    }
    int namesCopied = 0;

private:
    float unitValue() const
    {
        AudioUnitParameterValue v = 0;
        AudioUnitGetParameter(m_unit, m_id, kAudioUnitScope_Global, 0, &v);
        return v;
    }
    std::optional<QStringList> m_names;
    float m_value;
    // Not owned: it is never disposed of here, so it must stay valid while values are read.
    AudioUnit m_unit = nullptr;
    AudioUnitParameterID m_id = 0;
};

class Effect : public loop::IEngineEffect
{
public:
    std::uint32_t countParameters() override { return std::uint32_t(parameters.size()); }
    loop::IEngineParameterRef getParameter(int index) override
    {
        // An index below 0 or past the end gives an empty reference.
        return index >= 0 && size_t(index) < parameters.size() ? parameters[size_t(index)]
                                                               : loop::IEngineParameterRef();
    }
    void resetPrivateProperty() override { }
    AudioUnit getAudioUnit() override { return unit; }
    OSStatus setAudioUnitProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
        const void* data, UInt32 size) override
    {
        // Noted before the unit is looked at, so a test without a unit still sees which properties
        // were requested, although the call returns -50.
        propertiesSet.push_back(id);
        return unit ? AudioUnitSetProperty(unit, id, scope, element, data, size) : -50;
    }

    std::vector<loop::IEngineParameterRef> parameters;
    AudioUnit unit = nullptr;
    std::vector<AudioUnitPropertyID> propertiesSet;
};

class Engine : public loop::IEngine
{
public:
    loop::IEngineParameterRef getMasterRowAutomatableGainParameter() override { return {}; }
};

// The shared configuration, with the given engine (or none).
inline std::shared_ptr<Configuration> configurationWithEngine(const loop::IEngineRef& engine)
{
    auto configuration = Configuration::create();
    configuration->matchMaker()->setEngine(engine);
    return configuration;
}

} // namespace effectfakes
