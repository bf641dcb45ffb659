#pragma once
// loop::CEngineParameter: an engine parameter over one mix-engine parameter. Values pass through
// the optional converter (users see decibels and -100 … 100; the mix engine stores linear gain and
// -1 … 1); positions in beats become engine frames through the engine. No locks: the mix-engine
// calls run on the caller's thread.

#include "CEngineParameterValueConverter.h"
#include "IEngineParameter.h"

#include <memory>

struct QZParameter;

namespace loop
{

class IEngine;

class CEngineParameter : public IEngineParameter
{
public:
    // converterKind: 0 none, 1 gain, 2 pan. parameter and engine may be null.
    CEngineParameter(QZParameter* parameter, IEngine* engine, int converterKind);
    ~CEngineParameter() noexcept(false) override;

    void setCurrentValue(float value) override;
    float getCurrentValue() override;
    float getCurrentValueFromAudioUnit() override;
    void touch(bool begin) override;
    bool isTouched() override;
    void resetTouchState() override;
    void postValueAtTime(float value, double positionInBeats) override;
    void postRamp(float fromValue, double fromBeats, float toValue, double toBeats) override;
    void flushRamps(double positionInBeats) override;
    void copyName(CFStringRef* name) override;
    void getRangeInfo(float* minimum, float* maximum, float* defaultValue, UInt32* unit) override;
    void getRangeInfoWithFlags(
        float* minimum, float* maximum, float* defaultValue, UInt32* unit, UInt32* flags) override;
    bool isMeter() override;
    void copyValueNames(CFArrayRef* names) override;
    bool isRealtime() override;
    // The owner is going: every query answers as if there were no parameter from now on.
    void detach() override;
    void syncWithAudioUnit() override;

    static constexpr UInt32 kWritable = 0x80000000u;
    static constexpr UInt32 kReadable = 0x40000000u;

protected:
    void toEngine(float& value) const;
    void fromEngine(float& value) const;
    // What the mix engine is given for a user value, and the user value of what it holds; a
    // subclass may scale them.
    virtual float engineValueOf(float userValue) const;
    virtual float userValueOf(float engineValue) const;
    // The user value read through getter (reporting failures as name does), or of 0.0 when the
    // parameter is not readable.
    float readValue(OSStatus (*getter)(QZParameter*, Float32*), const char* failure);
    // Fetched once through getRangeInfoWithFlags, so a subclass's answer counts.
    UInt32 flags();
    bool isGainConverted() const;
    double framesOf(double beats) const;

    QZParameter* m_parameter;
    IEngine* m_engine;
    std::unique_ptr<CEngineParameterValueConverter> m_converter;
    UInt32 m_flags = 0;
    bool m_flagsValid = false;
    std::int32_t m_touchCount = 0;
};

using CEngineParameterRef = rurize::CSharedObjectRef<CEngineParameter, IEngineParameter>;

} // namespace loop
