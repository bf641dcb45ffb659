/*
 * Wraps a mix-engine parameter and translates between the user's scale and the engine's. A write
 * goes through the converter to the mix engine and a read comes back the opposite way; with no
 * converter, values pass unchanged. Timed calls also turn beats into frames through the engine. A
 * flags word, fetched once, decides whether plain reads and writes reach the mix engine. After
 * detach both pointers are null, and calls that need them return early.
 */
#include "CEngineParameter.h"

#include "AudioFileUtilities.h"
#include "IEngine.h"
#include "MixerAPI.h"

#include <CoreFoundation/CFString.h>

namespace loop
{

namespace
{

bool nameIs(QZParameter* parameter, CFStringRef wanted)
{
    CFStringRef name = nullptr;
    if (QZParameterCopyName(parameter, &name) != noErr || !name)
        return false;
    const bool same = CFStringCompare(name, wanted, kCFCompareCaseInsensitive) == kCFCompareEqualTo;
    // QZParameterCopyName hands over a copy, so each path that got a name must release it.
    CFRelease(name);
    return same;
}

} // namespace

CEngineParameter::CEngineParameter(QZParameter* parameter, IEngine* engine, int converterKind)
    : m_parameter(parameter)
    , m_engine(engine)
    , m_converter(CEngineParameterValueConverter::makeForKind(converterKind))
{
}

CEngineParameter::~CEngineParameter() noexcept(false)
{
    m_parameter = nullptr;
    m_engine = nullptr;
}

void CEngineParameter::toEngine(float& value) const
{
    if (m_converter)
        m_converter->toEngineValue(value);
}

void CEngineParameter::fromEngine(float& value) const
{
    if (m_converter)
        m_converter->fromEngineValue(value);
}

// The fetch is a virtual call, so a subclass supplies its own flags. The result is kept for good:
// a later change in the mix engine goes unseen.
UInt32 CEngineParameter::flags()
{
    if (!m_flagsValid) {
        UInt32 fetched = 0;
        getRangeInfoWithFlags(nullptr, nullptr, nullptr, nullptr, &fetched);
        m_flags = fetched;
        m_flagsValid = true;
    }
    return m_flags;
}

// The converter changes the by-value argument in place, so the caller's number stays as it was.
float CEngineParameter::engineValueOf(float userValue) const
{
    toEngine(userValue);
    return userValue;
}

float CEngineParameter::userValueOf(float engineValue) const
{
    fromEngine(engineValue);
    return engineValue;
}

// A missing parameter gives plain 0, while an unreadable one gives the user form of engine value
// 0, which may be another number.
float CEngineParameter::readValue(OSStatus (*getter)(QZParameter*, Float32*), const char* failure)
{
    if (!m_parameter)
        return 0.0f;
    if (!(flags() & kReadable))
        return userValueOf(0.0f);
    float value = 0.0f;
    if (OSStatus status = getter(m_parameter, &value))
        raiseStatus(status, "%s failed with %ld", failure, long(status));
    return userValueOf(value);
}

bool CEngineParameter::isGainConverted() const
{
    // Casting a null converter gives null, so having none answers false; a class derived from the
    // gain converter counts as one.
    return dynamic_cast<const CEPVGainConverter*>(m_converter.get()) != nullptr;
}

// Uses m_engine unchecked, so callers must test it first, as the three timed calls do.
double CEngineParameter::framesOf(double beats) const
{
    return m_engine->beatsToFrames(beats);
}

void CEngineParameter::setCurrentValue(float value)
{
    if (!m_parameter)
        return;
    const float engineValue = engineValueOf(value);
    // A value for a parameter that is not writable is dropped without an error.
    if (flags() & kWritable)
        QZParameterSetCurrentValue(m_parameter, engineValue);
}

float CEngineParameter::getCurrentValue()
{
    return readValue(QZParameterGetCurrentValue, "QZParameterGetCurrentValue");
}

float CEngineParameter::getCurrentValueFromAudioUnit()
{
    return readValue(QZParameterGetCurrentValueFromAudioUnit, "QZParameterGetCurrentValueFromAudioUnit");
}

// Nested touches are counted and just the outermost pair reaches the mix engine: begin, begin,
// end, end retains on 0 to 1 and releases on 1 to 0. A surplus end is ignored.
void CEngineParameter::touch(bool begin)
{
    if (!m_parameter)
        return;
    if (begin) {
        if (m_touchCount == 0)
            QZParameterRetain(m_parameter);
        ++m_touchCount;
    } else if (m_touchCount > 0) {
        if (--m_touchCount == 0)
            QZParameterRelease(m_parameter);
    }
}

bool CEngineParameter::isTouched()
{
    return m_touchCount > 0;
}

void CEngineParameter::resetTouchState()
{
    if (isTouched()) {
        // Touches hold one retain whatever their depth, so a count of 3 is cut to 1 and the single
        // end that follows releases once.
        m_touchCount = 1;
        touch(false);
    }
}

void CEngineParameter::postValueAtTime(float value, double positionInBeats)
{
    if (!m_engine || !m_parameter)
        return;
    if (OSStatus status
        = QZParameterPostValueAtTime(m_parameter, engineValueOf(value), framesOf(positionInBeats)))
        raiseStatus(status, "QZParameterPostValueAtTime failed with %ld", long(status));
}

// Each end goes through the value and beat conversions on its own; nothing between them is
// converted here.
void CEngineParameter::postRamp(float fromValue, double fromBeats, float toValue, double toBeats)
{
    if (!m_engine || !m_parameter)
        return;
    const double fromFrame = framesOf(fromBeats);
    const double toFrame = framesOf(toBeats);
    if (OSStatus status = QZParameterPostRamp(
            m_parameter, engineValueOf(fromValue), fromFrame, engineValueOf(toValue), toFrame))
        raiseStatus(status, "QZParameterPostRamp failed with %ld", long(status));
}

void CEngineParameter::flushRamps(double positionInBeats)
{
    if (!m_engine || !m_parameter)
        return;
    if (OSStatus status = QZParameterFlushRamps(m_parameter, framesOf(positionInBeats)))
        raiseStatus(status, "QZParameterFlushRamps failed with %ld", long(status));
}

void CEngineParameter::copyName(CFStringRef* name)
{
    if (!m_parameter || !name)
        return;
    if (OSStatus status = QZParameterCopyName(m_parameter, name))
        raiseStatus(status, "QZParameterCopyName failed with %ld", long(status));
}

void CEngineParameter::getRangeInfo(float* minimum, float* maximum, float* defaultValue, UInt32* unit)
{
    getRangeInfoWithFlags(minimum, maximum, defaultValue, unit, nullptr);
}

// Null out pointers are skipped. Without a parameter none is written, so callers need starting
// values of their own, as flags() has with its 0.
void CEngineParameter::getRangeInfoWithFlags(
    float* minimum, float* maximum, float* defaultValue, UInt32* unit, UInt32* outFlags)
{
    if (!m_parameter)
        return;
    float low = 0.0f, high = 0.0f, initial = 0.0f;
    UInt32 unitCode = 0, flagWord = 0;
    if (OSStatus status
        = QZParameterGetRangeInfoWithFlags(m_parameter, &low, &high, &initial, &unitCode, &flagWord))
        raiseStatus(status, "QZParameterGetRangeInfoWithFlags failed with %ld", long(status));
    // Conversion comes before the cap below, which compares 6 with decibels: a level reaching 12
    // dB is reported as 6, and a lower maximum stays. The name is tested last because it takes a
    // copy from the mix engine.
    fromEngine(low);
    fromEngine(high);
    fromEngine(initial);
    if (m_converter)
        m_converter->convertUnit(unitCode);
    // Levels of the mix engine reach +12 dB; users are offered at most +6.
    if (high > 6.0f && isGainConverted() && nameIs(m_parameter, CFSTR("level")))
        high = 6.0f;
    if (minimum)
        *minimum = low;
    if (maximum)
        *maximum = high;
    if (defaultValue)
        *defaultValue = initial;
    if (unit)
        *unit = unitCode;
    if (outFlags)
        *outFlags = flagWord;
}

bool CEngineParameter::isMeter()
{
    if (!m_parameter)
        return false;
    if (!nameIs(m_parameter, CFSTR("Meter")) || (flags() & kWritable))
        return false;
    UInt32 unitCode = 0;
    // Asks the mix engine directly, since getRangeInfoWithFlags would pass the unit through the
    // converter and this test needs the raw code.
    if (OSStatus status
        = QZParameterGetRangeInfoWithFlags(m_parameter, nullptr, nullptr, nullptr, &unitCode, nullptr))
        raiseStatus(status, "QZParameterGetRangeInfoWithFlags failed with %ld", long(status));
    return unitCode == 14;
}

void CEngineParameter::copyValueNames(CFArrayRef* names)
{
    if (!m_parameter || !names)
        return;
    if (OSStatus status = QZParameterCopyValueNames(m_parameter, names))
        raiseStatus(status, "QZParameterCopyValueNames failed with %ld", long(status));
}

bool CEngineParameter::isRealtime()
{
    if (!m_parameter)
        return false;
    Boolean realtime = false;
    if (OSStatus status = QZParameterIsRealtime(m_parameter, &realtime))
        raiseStatus(status, "QZParameterIsRealtime failed with %ld", long(status));
    return realtime;
}

void CEngineParameter::detach()
{
    m_parameter = nullptr;
    m_engine = nullptr;
}

// As with setCurrentValue, a parameter that is not writable is left alone.
void CEngineParameter::syncWithAudioUnit()
{
    if (!m_parameter)
        return;
    if (flags() & kWritable)
        QZParameterSyncWithAudioUnit(m_parameter);
}

} // namespace loop
