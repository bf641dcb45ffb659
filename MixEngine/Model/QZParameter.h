#pragma once
// The engine's handle on one automatable value: a global parameter of a module's unit, or a
// synthetic value of a track. Values are set at once, scheduled through the graph owner's event
// queue, held against automation while a user touches them, and reported to value notifiers.

#include "QZEventQueue.h"

#include <AudioUnit/AudioUnitProperties.h>
#include <CoreFoundation/CoreFoundation.h>

#include <atomic>
#include <vector>

class QZModule;
class QZGraphOwner;

typedef void (*QZValueNotifierUPP)(void* refCon, Float32 value);

class QZParameter : public QZScheduledParameter
{
public:
    // Hears every value the parameter takes, on the thread that sets it (the render thread for
    // scheduled values): no locks, no allocation.
    class QZValueNotifier
    {
    public:
        virtual ~QZValueNotifier() = default;
        virtual void Notify(Float32 value) = 0;
    };

    QZParameter(QZModule* module, AudioUnitParameterID id, const AudioUnitParameterInfo* info,
        AudioUnitScope scope, AudioUnitElement element);
    // The synthetic form: at most 51 characters of name are kept.
    QZParameter(QZModule* module, AudioUnitParameterID id, const char* name, AudioUnitParameterUnit unit,
        Float32 minValue, Float32 maxValue, Float32 defaultValue, UInt32 flags);
    virtual ~QZParameter();
    QZParameter(const QZParameter&) = delete;
    QZParameter& operator=(const QZParameter&) = delete;

    // Render thread (the event queue): ignored while held.
    void SetValue(Float32 value, UInt32 bufferOffset) override;
    virtual Float32 GetCurrentValue();
    // Any client thread: applies whatever the hold count.
    virtual void SetCurrentValue(Float32 value);
    // Times are sample times of the owner's render timeline, floored to whole frames.
    virtual void PostValueAtTime(Float32 value, Float64 time);
    virtual void PostRamp(Float32 fromValue, Float64 startTime, Float32 toValue, Float64 endTime);
    virtual void PostRampWithFunction(
        QZParameterCustomRampUPP procedure, void* refCon, Float64 startTime, Float64 endTime);
    virtual void FlushRamps(Float64 time);

    AudioUnitParameterID GetParameterID() const { return mParameterID; }
    AudioUnitScope GetScope() const { return mScope; }
    AudioUnitElement GetElement() const { return mElement; }
    QZModule* GetModule() const { return mModule; }
    const AudioUnitParameterInfo& GetInfo() const { return mInfo; }

    // New or retained for the caller.
    CFStringRef CopyName() const;
    void GetRangeInfo(
        Float32& minValue, Float32& maxValue, Float32& defaultValue, AudioUnitParameterUnit& unit) const;
    void GetRangeInfoWithFlags(Float32& minValue, Float32& maxValue, Float32& defaultValue,
        AudioUnitParameterUnit& unit, AudioUnitParameterOptions& flags) const;
    bool IsRealtime() const;
    // Asked of the unit once, and only for an indexed parameter; never throws.
    bool HasValueNames();
    CFArrayRef CopyValueNames(); // retained for the caller, or null

    void Retain();
    void Release(); // -50 "false" when not held; the count stays usable
    SInt32 GetHoldCount() const { return mHoldCount.load(); }

    void GetCurrentValueFromAudioUnit();
    void SyncWithAudioUnit();

    // The parameter owns the notifier from here on; it is told the current value at once.
    // The list changes under the graph edit lock, since the render thread walks it.
    void AddValueNotifier(QZValueNotifier* notifier);
    void AddValueNotifier(QZValueNotifierUPP procedure, void* refCon);
    bool RemoveValueNotifier(QZValueNotifierUPP procedure, void* refCon);

protected:
    // The graph owner whose queue carries the scheduled values.
    virtual QZGraphOwner* GetEventOwner() const;
    void NotifyAll(Float32 value);
    void SetOnModule(Float32 value, UInt32 bufferOffset);

    QZModule* mModule;
    AudioUnitParameterID mParameterID;
    AudioUnitScope mScope;
    AudioUnitElement mElement;
    AudioUnitParameterInfo mInfo;
    std::atomic<Float32> mCurrentValue;
    std::atomic<SInt32> mHoldCount { 0 };
    CFArrayRef mValueStrings = nullptr;
    std::vector<QZValueNotifier*> mValueNotifiers;
};

// A client's notifier procedure and its refcon.
class QZValueNotifierUPPWrapper : public QZParameter::QZValueNotifier
{
public:
    QZValueNotifierUPPWrapper(QZValueNotifierUPP procedure, void* refCon)
        : mProcedure(procedure)
        , mRefCon(refCon)
    {
    }
    void Notify(Float32 value) override { mProcedure(mRefCon, value); }
    bool Matches(QZValueNotifierUPP procedure, void* refCon) const
    {
        return mProcedure == procedure && mRefCon == refCon;
    }

private:
    QZValueNotifierUPP mProcedure;
    void* mRefCon;
};
