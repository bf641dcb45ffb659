/*
 * Keeps one audio unit parameter in step between three places: the unit itself, a cached atomic
 * value and a list of notifiers. An immediate change goes to the module first, then to the cache,
 * then to the notifiers. A timed change or ramp is handed to the module's graph owner, leaving the
 * cache alone at that point. Reading back from the unit refreshes the cache without telling the
 * notifiers. The object owns its notifiers, its reference to the name string and the value names
 * it fetches.
 */
#include "QZParameter.h"

#include "QZError.h"
#include "QZGraphOwner.h"
#include "QZModule.h"

#include <AudioUnit/AUComponent.h>

#include <algorithm>
#include <cstring>

namespace
{

// Both flags together mean that a name string is present and that this object holds a reference to
// it, which the destructor must give up.
constexpr UInt32 kCFNameFlags
    = kAudioUnitParameterFlag_HasCFNameString | kAudioUnitParameterFlag_CFNameRelease;

} // namespace

QZParameter::QZParameter(QZModule* module, AudioUnitParameterID id, const AudioUnitParameterInfo* info,
    AudioUnitScope scope, AudioUnitElement element)
    : mModule(module)
    , mParameterID(id)
    , mScope(scope)
    , mElement(element)
    , mInfo(*info)
    , mCurrentValue(info->defaultValue)
{
    mInfo.name[sizeof mInfo.name - 1] = '\0';
    // The copied release flag speaks of the caller's reference, so it is cleared and set again
    // only once this object has retained the string itself. Without that, the destructor could
    // release a reference it never took.
    mInfo.flags &= ~kAudioUnitParameterFlag_CFNameRelease;
    if ((mInfo.flags & kAudioUnitParameterFlag_HasCFNameString) && mInfo.cfNameString != nullptr) {
        CFRetain(mInfo.cfNameString);
        mInfo.flags |= kAudioUnitParameterFlag_CFNameRelease;
    }
    // The unit's name string is the unit's; keep none of it.
    mInfo.unitName = nullptr;
}

QZParameter::QZParameter(QZModule* module, AudioUnitParameterID id, const char* name,
    AudioUnitParameterUnit unit, Float32 minValue, Float32 maxValue, Float32 defaultValue, UInt32 flags)
    : mModule(module)
    , mParameterID(id)
    , mScope(kAudioUnitScope_Global)
    , mElement(0)
    , mInfo {}
    , mCurrentValue(defaultValue)
{
    // The info was zeroed above and the name field holds 52 bytes, so copying at most 51 leaves
    // the last one as the terminator. A null name becomes an empty one.
    std::strncpy(mInfo.name, name != nullptr ? name : "", 51);
    mInfo.unit = unit;
    mInfo.minValue = minValue;
    mInfo.maxValue = maxValue;
    mInfo.defaultValue = defaultValue;
    // No CFString is supplied here, so the flag is dropped whatever the caller passed. CopyName
    // then builds its result from the C string and the destructor releases nothing.
    mInfo.flags = flags & ~kAudioUnitParameterFlag_HasCFNameString;
}

QZParameter::~QZParameter()
{
    if ((mInfo.flags & kCFNameFlags) == kCFNameFlags && mInfo.cfNameString != nullptr)
        CFRelease(mInfo.cfNameString);
    if (mValueStrings != nullptr)
        CFRelease(mValueStrings);
    for (QZValueNotifier* notifier : mValueNotifiers)
        delete notifier;
}

void QZParameter::SetOnModule(Float32 value, UInt32 bufferOffset)
{
    if (mModule != nullptr)
        mModule->SetParameterValue(mParameterID, mScope, mElement, value, bufferOffset);
}

void QZParameter::NotifyAll(Float32 value)
{
    for (QZValueNotifier* notifier : mValueNotifiers)
        notifier->Notify(value);
}

void QZParameter::SetValue(Float32 value, UInt32 bufferOffset)
{
    // While any hold is outstanding the change is dropped whole: unit, cache and notifiers all
    // keep the old value, and nothing is replayed when the hold ends.
    if (mHoldCount.load() != 0)
        return;
    SetOnModule(value, bufferOffset);
    mCurrentValue.store(value, std::memory_order_relaxed);
    NotifyAll(value);
}

Float32 QZParameter::GetCurrentValue()
{
    return mCurrentValue.load(std::memory_order_relaxed);
}

// Unlike SetValue, this ignores holds, so a value set here takes effect even between Retain and
// Release.
void QZParameter::SetCurrentValue(Float32 value)
{
    SetOnModule(value, 0);
    mCurrentValue.store(value, std::memory_order_relaxed);
    // Notifiers also run on the render thread, which walks the list under the edit lock.
    AudioUnitGraphEditScope edit;
    NotifyAll(value);
}

QZGraphOwner* QZParameter::GetEventOwner() const
{
    return mModule != nullptr ? mModule->GetGraphOwner() : nullptr;
}

void QZParameter::PostValueAtTime(Float32 value, Float64 time)
{
    QZGraphOwner* owner = GetEventOwner();
    // Events are queued by the graph owner, so the module must belong to one before anything can
    // be posted or flushed.
    QZ_REQUIRE(owner != NULL);
    owner->PostParameterValue(this, value, time);
}

void QZParameter::PostRamp(Float32 fromValue, Float64 startTime, Float32 toValue, Float64 endTime)
{
    QZGraphOwner* owner = GetEventOwner();
    QZ_REQUIRE(owner != NULL);
    owner->PostParameterRamp(this, fromValue, startTime, toValue, endTime);
}

void QZParameter::PostRampWithFunction(
    QZParameterCustomRampUPP procedure, void* refCon, Float64 startTime, Float64 endTime)
{
    QZGraphOwner* owner = GetEventOwner();
    QZ_REQUIRE(owner != NULL);
    owner->PostParameterEventPair(this, procedure, refCon, startTime, endTime);
}

void QZParameter::FlushRamps(Float64 time)
{
    QZGraphOwner* owner = GetEventOwner();
    QZ_REQUIRE(owner != NULL);
    owner->FlushParameterEvents(this, time);
}

CFStringRef QZParameter::CopyName() const
{
    // Both paths hand the caller a reference of its own to release: a retained one here, a newly
    // created string below.
    if ((mInfo.flags & kAudioUnitParameterFlag_HasCFNameString) && mInfo.cfNameString != nullptr)
        return static_cast<CFStringRef>(CFRetain(mInfo.cfNameString));
    CFStringRef cfname = CFStringCreateWithCString(nullptr, mInfo.name, kCFStringEncodingUTF8);
    QZ_REQUIRE_STATUS(cfname != NULL, -8739);
    return cfname;
}

void QZParameter::GetRangeInfo(
    Float32& minValue, Float32& maxValue, Float32& defaultValue, AudioUnitParameterUnit& unit) const
{
    minValue = mInfo.minValue;
    maxValue = mInfo.maxValue;
    defaultValue = mInfo.defaultValue;
    unit = mInfo.unit;
}

void QZParameter::GetRangeInfoWithFlags(Float32& minValue, Float32& maxValue, Float32& defaultValue,
    AudioUnitParameterUnit& unit, AudioUnitParameterOptions& flags) const
{
    GetRangeInfo(minValue, maxValue, defaultValue, unit);
    flags = mInfo.flags;
}

bool QZParameter::IsRealtime() const
{
    return (mInfo.flags & kAudioUnitParameterFlag_NonRealTime) == 0;
}

// Fetches the names on first success and caches them for the life of the parameter. A failure is
// not cached, so a call made before the module is installed can be repeated afterwards.
bool QZParameter::HasValueNames()
{
    if (mValueStrings != nullptr)
        return true;
    if (mInfo.unit != kAudioUnitParameterUnit_Indexed || mModule == nullptr || !mModule->IsInstalled())
        return false;
    AudioUnit unit = mModule->GetUnit();
    UInt32 size = 0;
    Boolean writable = false;
    if (AudioUnitGetPropertyInfo(
            unit, kAudioUnitProperty_ParameterValueStrings, mScope, mParameterID, &size, &writable)
            != noErr
        || size != sizeof(CFArrayRef))
        return false;
    CFArrayRef strings = nullptr;
    if (AudioUnitGetProperty(
            unit, kAudioUnitProperty_ParameterValueStrings, mScope, mParameterID, &strings, &size)
            != noErr
        || strings == nullptr)
        return false;
    if (CFGetTypeID(strings) != CFArrayGetTypeID()) {
        CFRelease(strings);
        return false;
    }
    mValueStrings = strings;
    return true;
}

// Returns only what HasValueNames has already cached, so call that first; otherwise the result is
// null. The caller releases the array.
CFArrayRef QZParameter::CopyValueNames()
{
    return mValueStrings != nullptr ? static_cast<CFArrayRef>(CFRetain(mValueStrings)) : nullptr;
}

void QZParameter::Retain()
{
    mHoldCount.fetch_add(1);
}

void QZParameter::Release()
{
    // fetch_sub returns the count before the decrement. With a count of 1 it returns 1 and leaves
    // 0, which is fine; with 0 it returns 0, so the count is put back before the error is raised.
    if (mHoldCount.fetch_sub(1) <= 0) {
        mHoldCount.fetch_add(1);
        QZ_REQUIRE(false);
    }
}

void QZParameter::GetCurrentValueFromAudioUnit()
{
    // The cache is written only if the read succeeds; otherwise it keeps its last value.
    Float32 value = 0.0f;
    if (mModule != nullptr && mModule->GetParameterValue(mParameterID, mScope, mElement, value))
        mCurrentValue.store(value, std::memory_order_relaxed);
}

void QZParameter::SyncWithAudioUnit()
{
    GetCurrentValueFromAudioUnit();
    // Slaves receive the cached value, which is the unit's own if the read worked and the previous
    // one if it failed.
    if (mModule != nullptr)
        mModule->SetParameterValueOnSlaves(mParameterID, mScope, mElement, GetCurrentValue(), 0);
}

// Takes ownership of the notifier, which the destructor deletes.
void QZParameter::AddValueNotifier(QZValueNotifier* notifier)
{
    {
        // Appending may move the vector's storage, so it must not overlap a walk of the list on
        // the render thread.
        AudioUnitGraphEditScope edit;
        mValueNotifiers.push_back(notifier);
    }
    // Brings the newcomer up to date at once, after the edit scope has closed.
    notifier->Notify(GetCurrentValue());
}

void QZParameter::AddValueNotifier(QZValueNotifierUPP procedure, void* refCon)
{
    AddValueNotifier(new QZValueNotifierUPPWrapper(procedure, refCon));
}

bool QZParameter::RemoveValueNotifier(QZValueNotifierUPP procedure, void* refCon)
{
    QZValueNotifier* removed = nullptr;
    {
        AudioUnitGraphEditScope edit;
        const auto found
            = std::find_if(mValueNotifiers.begin(), mValueNotifiers.end(), [&](QZValueNotifier* n) {
                  // Notifiers of other types give null here and are passed over, so only those
                  // wrapping a procedure can be removed this way. If the same pair was added
                  // twice, one call removes just the first.
                  auto* wrapper = dynamic_cast<QZValueNotifierUPPWrapper*>(n);
                  return wrapper != nullptr && wrapper->Matches(procedure, refCon);
              });
        if (found == mValueNotifiers.end())
            return false;
        removed = *found;
        mValueNotifiers.erase(found);
    }
    // Deleted once it is off the list and the edit scope has ended, which keeps the deallocation
    // out of the lock.
    delete removed;
    return true;
}
