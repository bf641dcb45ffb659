/*
 * Carries out the common part of an audio unit: component calls come in as numbered selectors and
 * end as work on the elements held in four scopes. AUBaseComponentDispatch unpacks the arguments
 * and calls the Dispatch methods, which answer the standard properties themselves and pass other
 * ids to GetPropertyInfo, GetProperty and SetProperty. Input, output and group elements come into
 * being in BuildElements, and buffers are sized by DispatchInitialize before Initialize runs.
 * Errors travel in two ways, as a returned OSStatus or as a thrown one; the fast parameter
 * procedures turn a throw back into a status, while AUBaseComponentDispatch lets it pass to its
 * caller.
 */
#include "AUBase.h"
#include "AURenderFlow.h"
#include "StripEpoch.h"

#include <AudioUnit/ComponentDispatch.h>

#include <algorithm>
#include <bit>
#include <cstring>

namespace
{

// The exception object is the bare OSStatus. Being noreturn, it can close a switch in a function
// that must return a value, as in MakeElement and ElementStreamFormat.
[[noreturn]] void Throw(OSStatus status)
{
    throw status;
}

// Field by field, where a field that is 0 on either side matches anything.
bool FormatsDiffer(const AudioStreamBasicDescription& a, const AudioStreamBasicDescription& b)
{
    // A rate of 0 against 48000 is no difference, 44100 against 48000 is one. Equality of this
    // kind does not carry over: two formats that both match a third may still differ from each
    // other.
    auto differ = [](auto x, auto y) { return x != 0 && y != 0 && x != y; };
    return differ(a.mSampleRate, b.mSampleRate) || differ(a.mFormatID, b.mFormatID)
        || differ(a.mBytesPerPacket, b.mBytesPerPacket) || differ(a.mFramesPerPacket, b.mFramesPerPacket)
        || differ(a.mBytesPerFrame, b.mBytesPerFrame) || differ(a.mChannelsPerFrame, b.mChannelsPerFrame)
        || differ(a.mBitsPerChannel, b.mBitsPerChannel) || differ(a.mFormatFlags, b.mFormatFlags);
}

// Shifts fix the byte order whatever the host's own order is: 0x01020304 is appended as 01 02 03
// 04. ReadBigEndian is the inverse, and saved state depends on the two staying in step.
void AppendBigEndian(std::vector<UInt8>& data, UInt32 word)
{
    const UInt8 bytes[4] = { UInt8(word >> 24), UInt8(word >> 16), UInt8(word >> 8), UInt8(word) };
    data.insert(data.end(), bytes, bytes + 4);
}

// Needs four readable bytes at p and does not check for them; the caller does. Each byte is
// widened before its shift, because a byte promoted to int and moved up by 24 could run into the
// sign bit.
UInt32 ReadBigEndian(const UInt8* p)
{
    return UInt32(p[0]) << 24 | UInt32(p[1]) << 16 | UInt32(p[2]) << 8 | UInt32(p[3]);
}

// False for a missing key, for a value that is not a number and for a number that does not fit an
// SInt32 without loss, so the caller needs no separate checks.
bool NumberEquals(CFDictionaryRef dictionary, const char* key, SInt32 expected)
{
    CFStringRef name = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
    const void* value = CFDictionaryGetValue(dictionary, name);
    CFRelease(name);
    SInt32 number = 0;
    return value && CFGetTypeID(value) == CFNumberGetTypeID()
        && CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberSInt32Type, &number)
        && number == expected;
}

// The result is borrowed from the dictionary: do not release it, and retain it if it must outlive
// the dictionary. It is null for a missing key, and its type is still unchecked.
const void* ValueFor(CFDictionaryRef dictionary, const char* key)
{
    CFStringRef name = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
    const void* value = CFDictionaryGetValue(dictionary, name);
    CFRelease(name);
    return value;
}

// Takes over the caller's reference to value: the dictionary retains it for itself, then the
// caller's reference is released. This lets a freshly created object be passed straight in, while
// a borrowed one must be retained first. The value must not be null, since CFRelease does not
// accept null.
void SetValue(CFMutableDictionaryRef dictionary, const char* key, CFTypeRef value)
{
    CFStringRef name = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
    CFDictionarySetValue(dictionary, name, value);
    CFRelease(name);
    CFRelease(value);
}

// The caller owns the number; CopyClassInfo hands that reference on to SetValue.
CFNumberRef MakeNumber(SInt32 value)
{
    return CFNumberCreate(nullptr, kCFNumberSInt32Type, &value);
}

} // namespace

// The three counts are only remembered here, and BuildElements later turns them into elements; the
// global scope alone gets its single element at once. The order of the mScopes initialisers
// matters, because the rest of the class indexes the array by scope constant: global 0, input 1,
// output 2, group 3.
AUBase::AUBase(ComponentInstance instance, UInt32 inputCount, UInt32 outputCount, UInt32 groupCount)
    : ComponentBase(instance)
    , mInputCount(inputCount)
    , mOutputCount(outputCount)
    , mGroupCount(groupCount)
    , mScopes { { *this, kAudioUnitScope_Global }, { *this, kAudioUnitScope_Input },
        { *this, kAudioUnitScope_Output }, { *this, kAudioUnitScope_Group } }
{
    const OSErr status
        = GetComponentInfo(GetComponentFromInstance(instance), &mDescription, nullptr, nullptr, nullptr);
    if (status != noErr)
        Throw(status);
    // Lets the first 24 events be appended by ScheduleParameters without an allocation.
    mScheduledEvents.reserve(24);
    SetMaxFramesPerSlice(1024);
    mScopes[kAudioUnitScope_Global].SetElementCount(1);
    // Last: the destructor that releases it does not run when the constructor throws.
    mCurrentPresetName = CFStringCreateWithCString(nullptr, "Untitled", kCFStringEncodingUTF8);
}

AUBase::~AUBase()
{
    if (mCurrentPresetName)
        CFRelease(mCurrentPresetName);
}

// Runs its body once. The flag keeps a later call from putting back the constructor's counts after
// SetElementCount has changed them, and it is set last, so a throw on the way leaves the work to
// be tried again.
void AUBase::BuildElements()
{
    if (mElementsBuilt)
        return;
    mScopes[kAudioUnitScope_Input].SetElementCount(mInputCount);
    mScopes[kAudioUnitScope_Output].SetElementCount(mOutputCount);
    mScopes[kAudioUnitScope_Group].SetElementCount(mGroupCount);
    mElementsBuilt = true;
}

// The new element belongs to the caller. Whatever is made for the input and output scopes has to
// be an AUIOElement, because ResizeAllBuffers casts to that type without a check.
AUElement* AUBase::MakeElement(AudioUnitScope scope, UInt32)
{
    switch (scope) {
    case kAudioUnitScope_Global:
    case kAudioUnitScope_Group:
        return new AUElement(*this);
    case kAudioUnitScope_Input:
        return new AUInputElement(*this);
    case kAudioUnitScope_Output:
        return new AUOutputElement(*this);
    default:
        Throw(kAudioUnitErr_InvalidScope);
    }
}

// Gives code outside this file the same throw, as Throw itself is local to it.
void AUBase::ThrowStatus(OSStatus status)
{
    Throw(status);
}

// The scope test comes first because scope is used as an index into the four entries of mScopes.
// The global scope accepts a count of 1 and nothing else.
void AUBase::SetElementCount(AudioUnitScope scope, UInt32 count)
{
    if (scope > kAudioUnitScope_Group || (scope == kAudioUnitScope_Global && count != 1))
        Throw(kAudioUnitErr_InvalidScope);
    mScopes[scope].SetElementCount(count);
}

// Listeners are picked by property id alone; scope and element are passed along so that each can
// decide whether the change concerns it. The calls are made on the calling thread, in order of
// registration, before this returns.
void AUBase::NotifyPropertyListeners(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element)
{
    for (const PropertyListener& listener : mPropertyListeners)
        if (listener.id == id)
            listener.procedure(listener.refCon, mComponentInstance, id, scope, element);
}

// Before the buffers have been sized for the first time the number is just stored, and
// ResizeAllBuffers finds it later. After that the buffers are resized at once, ahead of the
// notification, so a listener sees the unit already changed.
void AUBase::SetMaxFramesPerSlice(UInt32 frames)
{
    mMaxFramesPerSlice = frames;
    if (mBuffersSized)
        ResizeAllBuffers();
    NotifyPropertyListeners(kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, 0);
}

// Elements must exist before the loop, or there would be nothing to size. Only inputs and outputs
// are visited, as MakeElement gives the other two scopes plain AUElements without a buffer. The
// flag is set last and makes SetMaxFramesPerSlice resize from then on.
void AUBase::ResizeAllBuffers()
{
    BuildElements();
    for (AudioUnitScope scope : { kAudioUnitScope_Output, kAudioUnitScope_Input }) {
        AUElementScope& elements = mScopes[scope];
        for (UInt32 i = 0; i < elements.GetElementCount(); ++i)
            static_cast<AUIOElement&>(GetElement(scope, i)).SizeBuffer();
    }
    mBuffersSized = true;
}

// One attempt counts until DispatchUninitialize is called. The first call returns the status of
// Initialize itself; repeats return noErr after a success and kAudioUnitErr_FailedInitialization
// after a failure, whatever the first status was, without running Initialize again.
OSStatus AUBase::DispatchInitialize()
{
    if (mInitializationAttempted)
        return mInitialized ? OSStatus(noErr) : OSStatus(kAudioUnitErr_FailedInitialization);
    // Marked first: elements size their buffers only while the unit is initialised.
    mInitialized = true;
    ResizeAllBuffers();
    // Called after the sizing, so an Initialize may count on elements and buffers being there. It
    // also sees mInitialized as true already, which is taken back below if it fails.
    const OSStatus status = Initialize();
    mInitializationAttempted = true;
    if (status != noErr)
        mInitialized = false;
    return status;
}

// Uninitialize runs only to match an Initialize that succeeded. Clearing mInitializationAttempted
// is done in either case, since that is what allows a unit whose initialisation failed to be tried
// again.
void AUBase::DispatchUninitialize()
{
    if (mInitialized)
        Uninitialize();
    mInitializationAttempted = false;
    mInitialized = false;
    // Its buffers go with it: the next cycle renders anew, even one stamped with the last time.
    mLastRenderSampleTime = -1.0;
}

// Scope and element are ignored: the last render time is forgotten for the unit as a whole.
OSStatus AUBase::Reset(AudioUnitScope, AudioUnitElement)
{
    mLastRenderSampleTime = -1.0;
    return noErr;
}

// End of the line for an id that DispatchGetPropertyInfo does not know. The two outputs are left
// alone; the selector dispatch has preset them to 0 and false.
OSStatus AUBase::GetPropertyInfo(AudioUnitPropertyID, AudioUnitScope, AudioUnitElement, UInt32&, Boolean&)
{
    return kAudioUnitErr_InvalidProperty;
}

OSStatus AUBase::GetProperty(AudioUnitPropertyID, AudioUnitScope, AudioUnitElement, void*)
{
    return kAudioUnitErr_InvalidProperty;
}

// An implementation that returns noErr need not notify listeners itself, because
// DispatchSetProperty does so after this call.
OSStatus AUBase::SetProperty(AudioUnitPropertyID, AudioUnitScope, AudioUnitElement, const void*, UInt32)
{
    return kAudioUnitErr_InvalidProperty;
}

// Nothing is compared with earlier entries: the same registration made twice is kept twice and
// called twice. The first one reserves room for 32, so the vector does not grow again until that
// is used up.
OSStatus AUBase::AddPropertyListener(
    AudioUnitPropertyID id, AudioUnitPropertyListenerProc procedure, void* refCon)
{
    if (mPropertyListeners.capacity() == 0)
        mPropertyListeners.reserve(32);
    mPropertyListeners.push_back({ id, procedure, refCon });
    return noErr;
}

// The refCon plays no part, so one call removes all registrations of this id and procedure. The
// walk goes backwards because erase moves later entries down: with entry 1 of 0, 1, 2 erased, old
// entry 2 lands in slot 1, and it has already been looked at.
OSStatus AUBase::RemovePropertyListener(AudioUnitPropertyID id, AudioUnitPropertyListenerProc procedure)
{
    for (size_t i = mPropertyListeners.size(); i-- > 0;)
        if (mPropertyListeners[i].id == id && mPropertyListeners[i].procedure == procedure)
            mPropertyListeners.erase(mPropertyListeners.begin() + std::ptrdiff_t(i));
    return noErr;
}

// The procedure and refCon together identify a notification. Adding a known pair again reports
// success and stores nothing, so it is not called twice per render.
OSStatus AUBase::AddRenderNotification(AURenderCallback procedure, void* refCon)
{
    if (!procedure)
        return paramErr;
    for (const RenderNotification& n : mRenderNotifications)
        if (n.procedure == procedure && n.refCon == refCon)
            return noErr;
    mRenderNotifications.push_back({ procedure, refCon });
    return noErr;
}

// One erase is enough, as AddRenderNotification keeps a pair at most once. A pair that was not
// registered is no error.
OSStatus AUBase::RemoveRenderNotification(AURenderCallback procedure, void* refCon)
{
    const auto found = std::find_if(mRenderNotifications.begin(), mRenderNotifications.end(),
        [&](const RenderNotification& n) { return n.procedure == procedure && n.refCon == refCon; });
    if (found != mRenderNotifications.end())
        mRenderNotifications.erase(found);
    return noErr;
}

// Anything thrown while the element is looked up or read passes through to the caller;
// FastGetParameter is the variant that turns it into a status.
OSStatus AUBase::GetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
    AudioUnitParameterValue& outValue)
{
    outValue = GetElement(scope, element).GetParameter(id);
    return noErr;
}

// The last argument, the offset into the buffer, is ignored here: the element takes the value at
// once.
OSStatus AUBase::SetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
    AudioUnitParameterValue value, UInt32)
{
    GetElement(scope, element).SetParameter(id, value);
    return noErr;
}

// An immediate event is both applied now and queued; other kinds are only queued. Code that reads
// mScheduledEvents will therefore meet immediate events whose value the element already holds.
OSStatus AUBase::ScheduleParameters(const AudioUnitParameterEvent* events, UInt32 count)
{
    for (UInt32 i = 0; i < count; ++i) {
        const AudioUnitParameterEvent& event = events[i];
        if (event.eventType == kParameterEvent_Immediate)
            SetParameter(event.parameter, event.scope, event.element, event.eventValues.immediate.value,
                event.eventValues.immediate.bufferOffset);
        mScheduledEvents.push_back(event);
    }
    return noErr;
}

// Produces nothing: the flags are untouched and success is reported. A unit that makes or changes
// sound needs its own version.
OSStatus AUBase::RenderSlice(AudioUnitRenderActionFlags&, const AudioTimeStamp&, UInt32)
{
    return noErr;
}

// Connects an input to another unit's output, or disconnects it when sourceAudioUnit is null. The
// source's format is fetched, tested and adopted by the input before Connect, so a refusal at one
// of those steps leaves the earlier connection in place. An input at 44100 fed by a source at
// 48000 changes to 48000.
OSStatus AUBase::ConnectInput(const AudioUnitConnection& connection)
{
    AUInputElement& input = GetInput(connection.destInputNumber);
    // A disconnect has no source format to ask for, so it skips the checks and hands the input the
    // connection with its null source. Listeners hear of it as of a new connection.
    if (!connection.sourceAudioUnit) {
        input.Connect(connection);
        NotifyPropertyListeners(
            kAudioUnitProperty_MakeConnection, kAudioUnitScope_Input, connection.destInputNumber);
        return noErr;
    }
    AudioStreamBasicDescription source {};
    UInt32 size = sizeof source;
    const OSStatus status = AudioUnitGetProperty(connection.sourceAudioUnit, kAudioUnitProperty_StreamFormat,
        kAudioUnitScope_Output, connection.sourceOutputNumber, &source, &size);
    if (status != noErr)
        return status;
    if (!AcceptsFormat(kAudioUnitScope_Input, connection.destInputNumber, source))
        return kAudioUnitErr_FormatNotSupported;
    const AudioStreamBasicDescription current = input.GetStreamFormat();
    // IsStreamFormatWritable is not consulted: a connection imposes the source's format even on an
    // input whose format a caller may not set. The element is written only if the formats differ,
    // so a matching connection raises no stream format notification.
    if (FormatsDiffer(source, current)
        && ApplyStreamFormat(kAudioUnitScope_Input, connection.destInputNumber, current, source) != noErr)
        return kAudioUnitErr_FormatNotSupported;
    input.Connect(connection);
    NotifyPropertyListeners(
        kAudioUnitProperty_MakeConnection, kAudioUnitScope_Input, connection.destInputNumber);
    return noErr;
}

// The id is passed in rather than fixed, so listeners are told under the property the caller
// actually set.
OSStatus AUBase::SetInputRenderCallback(
    AudioUnitPropertyID id, AudioUnitElement element, AURenderCallback procedure, void* refCon)
{
    GetInput(element).SetRenderCallback(procedure, refCon);
    NotifyPropertyListeners(id, kAudioUnitScope_Input, element);
    return noErr;
}

// Elements of one scope may have different numbers of parameters; the list comes from the one with
// the most, the lowest index winning a tie. With counts 2, 5, 5 element 1 is used. A null outIDs
// asks for the count alone; otherwise the array needs room for that many ids. A scope without
// parameters gives 0.
OSStatus AUBase::ListParameters(AudioUnitScope scope, AudioUnitParameterID* outIDs, UInt32& outCount)
{
    AUElementScope& elements = GetScope(scope);
    AUElement* most = nullptr;
    for (UInt32 i = 0; i < elements.GetElementCount(); ++i) {
        AUElement* e = elements.GetElement(i);
        if (e && (!most || e->GetParameterCount() > most->GetParameterCount()))
            most = e;
    }
    outCount = most ? most->GetParameterCount() : 0;
    if (outIDs && most)
        most->CopyParameterIDs(outIDs);
    return noErr;
}

// The base class knows no names or ranges, so each id is refused until a unit describes its own.
OSStatus AUBase::DescribeParameter(AudioUnitScope, AudioUnitParameterID, AudioUnitParameterInfo&)
{
    return kAudioUnitErr_InvalidParameter;
}

// Builds the saved state that ApplyClassInfo reads. The data bytes are one block per element:
// scope and element index as big-endian words, then what WriteParameterBlock adds. Input 1 thus
// starts 00 00 00 01 00 00 00 01. On success the caller owns the dictionary; on failure outInfo is
// not written.
OSStatus AUBase::CopyClassInfo(CFPropertyListRef& outInfo)
{
    ComponentDescription description {};
    const OSErr status = GetComponentInfo(
        GetComponentFromInstance(mComponentInstance), &description, nullptr, nullptr, nullptr);
    if (status != noErr)
        return status;
    std::vector<UInt8> data;
    for (AudioUnitScope scope = 0; scope <= kAudioUnitScope_Group; ++scope) {
        AUElementScope& elements = mScopes[scope];
        for (UInt32 i = 0; i < elements.GetElementCount(); ++i) {
            AUElement* e = elements.GetElement(i);
            // Empty slots and elements without parameters leave no block. If that holds for the
            // whole unit the data is empty, which ApplyClassInfo accepts as having nothing to
            // restore.
            if (!e || e->GetParameterCount() == 0)
                continue;
            AppendBigEndian(data, scope);
            AppendBigEndian(data, i);
            e->WriteParameterBlock(data);
        }
    }
    CFMutableDictionaryRef info = CFDictionaryCreateMutable(
        nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    if (!info)
        return memFullErr;
    // ApplyClassInfo demands exactly this version, and the same three description codes, so a
    // change here must be made there too.
    SetValue(info, "version", MakeNumber(0));
    SetValue(info, "type", MakeNumber(SInt32(description.componentType)));
    SetValue(info, "subtype", MakeNumber(SInt32(description.componentSubType)));
    SetValue(info, "manufacturer", MakeNumber(SInt32(description.componentManufacturer)));
    SetValue(info, "data", CFDataCreate(nullptr, data.data(), CFIndex(data.size())));
    // The extra retain pays for the release in SetValue; without it the unit would lose its own
    // reference to the name.
    SetValue(info, "name", CFRetain(mCurrentPresetName));
    outInfo = info;
    return noErr;
}

// Restores what CopyClassInfo wrote. The version, the description codes and the type of the data
// are checked before an element is touched, and the preset name and number change only once all
// blocks have been read. GetElement can also end the walk by throwing. The info stays the
// caller's.
OSStatus AUBase::ApplyClassInfo(CFPropertyListRef info)
{
    if (!info || CFGetTypeID(info) != CFDictionaryGetTypeID())
        return kAudioUnitErr_InvalidPropertyValue;
    const auto dictionary = static_cast<CFDictionaryRef>(info);
    ComponentDescription description {};
    const OSErr status = GetComponentInfo(
        GetComponentFromInstance(mComponentInstance), &description, nullptr, nullptr, nullptr);
    if (status != noErr)
        return status;
    if (!NumberEquals(dictionary, "version", 0)
        || !NumberEquals(dictionary, "type", SInt32(description.componentType))
        || !NumberEquals(dictionary, "subtype", SInt32(description.componentSubType))
        || !NumberEquals(dictionary, "manufacturer", SInt32(description.componentManufacturer)))
        return kAudioUnitErr_InvalidPropertyValue;
    const void* data = ValueFor(dictionary, "data");
    if (!data || CFGetTypeID(data) != CFDataGetTypeID())
        return kAudioUnitErr_InvalidPropertyValue;

    // Every header and count is checked against the bytes left: a block that does not fit ends
    // the walk, the blocks before it staying applied.
    const UInt8* at = CFDataGetBytePtr(static_cast<CFDataRef>(data));
    const UInt8* const end = at + CFDataGetLength(static_cast<CFDataRef>(data));
    while (at != end) {
        // A header takes 8 bytes, two words of 4. With 12 bytes left the header is read and 4
        // remain for the block; with 5 left the walk stops before ReadBigEndian could pass the
        // end.
        if (end - at < 8)
            return kAudioUnitErr_InvalidPropertyValue;
        const UInt32 scope = ReadBigEndian(at);
        const UInt32 element = ReadBigEndian(at + 4);
        AUElement& e = GetElement(scope, element);
        // Returns the position just after the block, where the next header starts, or null if the
        // block does not fit before end.
        at = e.ReadParameterBlock(at + 8, end);
        if (!at)
            return kAudioUnitErr_InvalidPropertyValue;
    }

    const void* name = ValueFor(dictionary, "name");
    // The old name may be the very object held by the dictionary, since CopyClassInfo puts it
    // there. The dictionary's own reference keeps it alive through this release, so the retain
    // below is still valid.
    CFRelease(mCurrentPresetName);
    if (name && CFGetTypeID(name) == CFStringGetTypeID())
        mCurrentPresetName = static_cast<CFStringRef>(CFRetain(name));
    else
        mCurrentPresetName = CFStringCreateWithCString(nullptr, "Untitled", kCFStringEncodingUTF8);
    // A negative number marks a state that is no factory preset; DispatchSetProperty likewise asks
    // SelectFactoryPreset only for numbers from 0 up.
    mCurrentPresetNumber = -1;
    return noErr;
}

// Accepts 32-bit little-endian float PCM with one buffer per channel. Since a frame is then
// counted within one channel's buffer, mBytesPerFrame is 4 for stereo as well, not 8. Sample rate
// and channel count are not judged here, so a unit with limits on them has to check for itself.
bool AUBase::AcceptsFormat(AudioUnitScope, AudioUnitElement, const AudioStreamBasicDescription& f)
{
    return f.mFormatID == kAudioFormatLinearPCM && f.mFramesPerPacket == 1
        && f.mBytesPerPacket == f.mBytesPerFrame && (f.mFormatFlags & kAudioFormatFlagIsFloat)
        && !(f.mFormatFlags & kAudioFormatFlagIsBigEndian) && f.mBitsPerChannel == 32
        && (f.mFormatFlags & kAudioFormatFlagIsNonInterleaved) && f.mBytesPerFrame == 4;
}

// Global scope stands for output 0, and the group scope has no format and throws. The result
// refers to the element's own format, so copy it before doing anything that may change that
// format.
const AudioStreamBasicDescription& AUBase::ElementStreamFormat(AudioUnitScope scope, AudioUnitElement element)
{
    switch (scope) {
    case kAudioUnitScope_Input:
        return GetInput(element).GetStreamFormat();
    case kAudioUnitScope_Global:
        return GetOutput(0).GetStreamFormat();
    case kAudioUnitScope_Output:
        return GetOutput(element).GetStreamFormat();
    default:
        Throw(kAudioUnitErr_InvalidScope);
    }
}

// Takes the new format without looking at the old one, which is there for versions that need to
// compare. Global scope writes to output 0, yet listeners are told the scope the caller used, so
// such a change is announced as global.
OSStatus AUBase::ApplyStreamFormat(AudioUnitScope scope, AudioUnitElement element,
    const AudioStreamBasicDescription&, const AudioStreamBasicDescription& newFormat)
{
    AUIOElement* io = nullptr;
    switch (scope) {
    case kAudioUnitScope_Input:
        io = &GetInput(element);
        break;
    case kAudioUnitScope_Global:
        io = &GetOutput(0);
        break;
    case kAudioUnitScope_Output:
        io = &GetOutput(element);
        break;
    default:
        Throw(kAudioUnitErr_InvalidScope);
    }
    io->SetStreamFormat(newFormat);
    NotifyPropertyListeners(kAudioUnitProperty_StreamFormat, scope, element);
    return noErr;
}

// While an input is fed by a connection its format follows the source, so it is not writable
// whatever CanChangeStreamFormat says. Global scope is asked about as output 0; scopes without a
// format answer false instead of throwing.
bool AUBase::IsStreamFormatWritable(AudioUnitScope scope, AudioUnitElement element)
{
    switch (scope) {
    case kAudioUnitScope_Input: {
        AUInputElement& input = GetInput(element);
        return input.GetInputKind() != AUInputElement::kFromConnection
            && CanChangeStreamFormat(kAudioUnitScope_Input, element);
    }
    case kAudioUnitScope_Global:
        return CanChangeStreamFormat(kAudioUnitScope_Output, 0);
    case kAudioUnitScope_Output:
        return CanChangeStreamFormat(kAudioUnitScope_Output, element);
    default:
        return false;
    }
}

// Shared by the sample rate and stream format properties. Permission is checked before the format
// itself, so a fixed format reports kAudioUnitErr_PropertyNotWritable even for a value that would
// also be unsupported. Setting a format that does not differ succeeds without a notification.
OSStatus AUBase::SetStreamFormatProperty(
    AudioUnitScope scope, AudioUnitElement element, const AudioStreamBasicDescription& format)
{
    if (!IsStreamFormatWritable(scope, element))
        return kAudioUnitErr_PropertyNotWritable;
    if (!AcceptsFormat(scope, element, format))
        return kAudioUnitErr_FormatNotSupported;
    // A copy, because ElementStreamFormat returns a reference and ApplyStreamFormat writes to the
    // format behind it; the old format would otherwise change while it is being passed on.
    const AudioStreamBasicDescription current = ElementStreamFormat(scope, element);
    if (FormatsDiffer(current, format))
        return ApplyStreamFormat(scope, element, current, format);
    return noErr;
}

// Sizes are those of the x86-64 structures the stand-in declares.
OSStatus AUBase::DispatchGetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope,
    AudioUnitElement element, UInt32& outSize, Boolean& outWritable)
{
    // The throw leaves the whole method from inside the lambda, so a case needs no test after
    // calling it.
    auto requireGlobal = [scope] {
        if (scope != kAudioUnitScope_Global)
            Throw(kAudioUnitErr_InvalidScope);
    };
    auto answer = [&](UInt32 size, bool writable) {
        outSize = size;
        outWritable = writable;
        return noErr;
    };
    switch (id) {
    case kAudioUnitProperty_ClassInfo:
        requireGlobal();
        return answer(sizeof(CFPropertyListRef), true);
    case kAudioUnitProperty_MakeConnection:
        if (scope != kAudioUnitScope_Global && scope != kAudioUnitScope_Input)
            Throw(kAudioUnitErr_InvalidScope);
        // The element is not used; the call is made so that a scope or index it cannot resolve
        // ends the query by a throw. The other cases that discard the result do it for the same
        // reason.
        GetElement(scope, element);
        return answer(sizeof(AudioUnitConnection), true);
    case kAudioUnitProperty_SampleRate:
        GetElement(scope, element);
        return answer(sizeof(Float64), IsStreamFormatWritable(scope, element));
    case kAudioUnitProperty_ParameterList: {
        UInt32 count = 0;
        const OSStatus status = ListParameters(scope, nullptr, count);
        // Three parameters give 12 bytes, one 4-byte id each. The size is filled in before the
        // status of ListParameters is returned, in case that is an error.
        answer(count * UInt32(sizeof(AudioUnitParameterID)), false);
        return status;
    }
    case kAudioUnitProperty_ParameterInfo:
        return answer(sizeof(AudioUnitParameterInfo), false);
    case kAudioUnitProperty_FastDispatch:
        requireGlobal();
        return answer(sizeof(void*), false);
    case kAudioUnitProperty_StreamFormat:
        GetElement(scope, element);
        return answer(sizeof(AudioStreamBasicDescription), IsStreamFormatWritable(scope, element));
    case kAudioUnitProperty_ElementCount:
        return answer(sizeof(UInt32), CanChangeElementCount(scope));
    case kAudioUnitProperty_Latency:
        requireGlobal();
        return answer(sizeof(Float64), false);
    case kAudioUnitProperty_SupportedNumChannels: {
        requireGlobal();
        const AUChannelInfo* table = nullptr;
        // A count of 0 means the unit states no channel configurations, and the property is then
        // reported as not existing rather than as an empty list. DispatchGetProperty makes the
        // same test.
        const UInt32 count = ChannelConfigurations(&table);
        if (count == 0)
            return kAudioUnitErr_InvalidProperty;
        return answer(count * UInt32(sizeof(AUChannelInfo)), false);
    }
    case kAudioUnitProperty_MaximumFramesPerSlice:
        requireGlobal();
        return answer(sizeof(UInt32), true);
    case kAudioUnitProperty_ParameterValueStrings:
        return answer(sizeof(CFArrayRef), false);
    case kAudioUnitProperty_TailTime:
        requireGlobal();
        if (!HasTailTime())
            return kAudioUnitErr_InvalidProperty;
        return answer(sizeof(Float64), false);
    case kAudioUnitProperty_LastRenderError:
        requireGlobal();
        return answer(sizeof(OSStatus), false);
    case kAudioUnitProperty_SetRenderCallback:
        if (scope != kAudioUnitScope_Global && scope != kAudioUnitScope_Input)
            Throw(kAudioUnitErr_InvalidScope);
        GetElement(scope, element);
        return answer(sizeof(AURenderCallbackStruct), true);
    case kAudioUnitProperty_FactoryPresets:
        requireGlobal();
        return answer(sizeof(CFArrayRef), false);
    case kAudioUnitProperty_HostCallbacks:
        requireGlobal();
        return answer(sizeof(HostCallbackInfo), true);
    case kAudioUnitProperty_CurrentPreset:
        requireGlobal();
        return answer(sizeof(AUPreset), true);
    default:
        return GetPropertyInfo(id, scope, element, outSize, outWritable);
    }
}

OSStatus AUBase::DispatchGetProperty(
    AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, void* outData)
{
    auto requireGlobal = [scope] {
        if (scope != kAudioUnitScope_Global)
            Throw(kAudioUnitErr_InvalidScope);
    };
    // Copies bytes because outData may have no particular alignment. The amount written is the
    // size of the value's own type, so each value has to have the type whose size
    // DispatchGetPropertyInfo reports for that id.
    auto put = [outData](const auto& value) {
        std::memcpy(outData, &value, sizeof value);
        return noErr;
    };
    switch (id) {
    case kAudioUnitProperty_ClassInfo: {
        requireGlobal();
        CFPropertyListRef info = nullptr;
        const OSStatus status = CopyClassInfo(info);
        // Hands over the reference made by CopyClassInfo: the caller has to release the
        // dictionary.
        if (status == noErr)
            put(info);
        return status;
    }
    case kAudioUnitProperty_SampleRate:
        GetElement(scope, element);
        return put(ElementStreamFormat(scope, element).mSampleRate);
    case kAudioUnitProperty_ParameterList: {
        UInt32 count = 0;
        // The count is dropped here; outData must already have the room that
        // DispatchGetPropertyInfo worked out from the same list.
        return ListParameters(scope, static_cast<AudioUnitParameterID*>(outData), count);
    }
    case kAudioUnitProperty_ParameterInfo:
        // For this property the element argument carries the parameter id, not an element index.
        return DescribeParameter(scope, element, *static_cast<AudioUnitParameterInfo*>(outData));
    case kAudioUnitProperty_FastDispatch:
        requireGlobal();
        // Here element is a selector, naming the call the host wants to make directly. The answer
        // is a function pointer that takes the unit as its first argument, so later calls bypass
        // AUBaseComponentDispatch.
        switch (element) {
        case kAudioUnitGetParameterSelect:
            return put(&FastGetParameter);
        case kAudioUnitSetParameterSelect:
            return put(&FastSetParameter);
        case kAudioUnitRenderSelect:
            return put(FastRenderProcedure());
        default:
            return kAudioUnitErr_InvalidElement;
        }
    case kAudioUnitProperty_StreamFormat:
        GetElement(scope, element);
        return put(ElementStreamFormat(scope, element));
    case kAudioUnitProperty_ElementCount: {
        // The count is given only for an initialised unit, so a first read initialises it. If an
        // attempt has already failed it is not repeated, and the read returns
        // kAudioUnitErr_Uninitialized.
        if (!mInitializationAttempted)
            DispatchInitialize();
        if (!mInitialized)
            return kAudioUnitErr_Uninitialized;
        return put(GetScope(scope).GetElementCount());
    }
    case kAudioUnitProperty_Latency:
        requireGlobal();
        return put(LatencySeconds());
    case kAudioUnitProperty_SupportedNumChannels: {
        requireGlobal();
        const AUChannelInfo* table = nullptr;
        const UInt32 count = ChannelConfigurations(&table);
        if (count == 0)
            return kAudioUnitErr_InvalidProperty;
        std::memcpy(outData, table, count * sizeof(AUChannelInfo));
        return noErr;
    }
    case kAudioUnitProperty_MaximumFramesPerSlice:
        return put(mMaxFramesPerSlice);
    case kAudioUnitProperty_ParameterValueStrings:
        return ParameterValueStrings(scope, element, *static_cast<CFArrayRef*>(outData));
    case kAudioUnitProperty_TailTime:
        requireGlobal();
        if (!HasTailTime())
            return kAudioUnitErr_InvalidProperty;
        return put(TailTimeSeconds());
    case kAudioUnitProperty_LastRenderError:
        requireGlobal();
        // Reading clears the error, so it is copied out first. A second read without a failed
        // render in between gives noErr.
        put(mLastRenderError);
        mLastRenderError = noErr;
        return noErr;
    case kAudioUnitProperty_FactoryPresets:
        requireGlobal();
        *static_cast<CFArrayRef*>(outData) = nullptr;
        // The slot is nulled beforehand, so a FactoryPresets that fails or writes nothing does not
        // leave the caller with a stray pointer.
        return FactoryPresets(*static_cast<CFArrayRef*>(outData));
    case kAudioUnitProperty_HostCallbacks:
        requireGlobal();
        return put(mHostCallbacks);
    case kAudioUnitProperty_CurrentPreset:
        requireGlobal();
        // The name is not retained for the caller. It stays the unit's own reference, which the
        // next preset or state change may release.
        return put(AUPreset { mCurrentPresetNumber, mCurrentPresetName });
    default:
        return GetProperty(id, scope, element, outData);
    }
}

// Each case copies its structure out of data first and then acts. Notifications come from the
// helpers, from the element count case and, for ids passed on to SetProperty, from the default
// case.
OSStatus AUBase::DispatchSetProperty(
    AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, const void* data, UInt32 size)
{
    auto requireGlobal = [scope] {
        if (scope != kAudioUnitScope_Global)
            Throw(kAudioUnitErr_InvalidScope);
    };
    // A set shorter than the property's structure would be read past its end.
    auto get = [data, size](auto& value) {
        // A longer size is accepted and its extra bytes ignored. The throw spares the cases a
        // check of their own.
        if (size < sizeof value)
            Throw(paramErr);
        std::memcpy(&value, data, sizeof value);
    };
    switch (id) {
    case kAudioUnitProperty_ClassInfo: {
        requireGlobal();
        CFPropertyListRef info = nullptr;
        get(info);
        ApplyClassInfo(info);
        return noErr;
    }
    case kAudioUnitProperty_MakeConnection: {
        if (scope != kAudioUnitScope_Global && scope != kAudioUnitScope_Input)
            Throw(kAudioUnitErr_InvalidScope);
        GetElement(scope, element);
        AudioUnitConnection connection;
        get(connection);
        // The input that gets connected is the one named by destInputNumber inside the structure;
        // the element argument has only been looked up above.
        return ConnectInput(connection);
    }
    case kAudioUnitProperty_SampleRate: {
        GetElement(scope, element);
        Float64 rate;
        get(rate);
        // The rate is changed in a copy of the full format, so a rate set alone passes the same
        // permission and format checks as a whole stream format.
        AudioStreamBasicDescription format = ElementStreamFormat(scope, element);
        format.mSampleRate = rate;
        return SetStreamFormatProperty(scope, element, format);
    }
    case kAudioUnitProperty_StreamFormat: {
        GetElement(scope, element);
        AudioStreamBasicDescription format;
        get(format);
        return SetStreamFormatProperty(scope, element, format);
    }
    case kAudioUnitProperty_ElementCount: {
        UInt32 count;
        get(count);
        // Permission is tested ahead of state. Unlike a read of this property, a set does not
        // initialise the unit by itself: before initialisation it is refused.
        if (!CanChangeElementCount(scope))
            return kAudioUnitErr_PropertyNotWritable;
        if (!mInitialized)
            return kAudioUnitErr_Uninitialized;
        GetScope(scope).SetElementCount(count);
        NotifyPropertyListeners(id, scope, element);
        return noErr;
    }
    case kAudioUnitProperty_MaximumFramesPerSlice: {
        UInt32 frames;
        get(frames);
        SetMaxFramesPerSlice(frames);
        return noErr;
    }
    case kAudioUnitProperty_SetExternalBuffer: {
        AudioUnitExternalBuffer external;
        get(external);
        if (!mInitialized)
            return kAudioUnitErr_Uninitialized;
        // The address must be a multiple of 16: 0x1010 passes, 0x1008 does not. Null passes as
        // well and goes on to UseExternalMemory.
        if (reinterpret_cast<std::uintptr_t>(external.buffer) % 16 != 0)
            return paramErr;
        // Any scope but input is taken as output. The cast on one arm gives both arms the common
        // type AUIOElement.
        AUIOElement& io = scope == kAudioUnitScope_Input ? static_cast<AUIOElement&>(GetInput(element))
                                                         : GetOutput(element);
        io.GetBuffer().UseExternalMemory(external.buffer, external.size);
        return noErr;
    }
    case kAudioUnitProperty_SetRenderCallback: {
        if (scope != kAudioUnitScope_Global && scope != kAudioUnitScope_Input)
            Throw(kAudioUnitErr_InvalidScope);
        GetElement(scope, element);
        AURenderCallbackStruct callback;
        get(callback);
        return SetInputRenderCallback(id, element, callback.inputProc, callback.inputProcRefCon);
    }
    case kAudioUnitProperty_HostCallbacks:
        requireGlobal();
        // The one structure here that may come in short: it is cleared first and then filled as
        // far as the data goes, so members the caller did not supply are null and none survives
        // from an earlier set. Extra bytes are cut off.
        std::memset(&mHostCallbacks, 0, sizeof mHostCallbacks);
        std::memcpy(&mHostCallbacks, data, std::min<size_t>(size, sizeof mHostCallbacks));
        return noErr;
    case kAudioUnitProperty_CurrentPreset: {
        requireGlobal();
        AUPreset preset;
        get(preset);
        if (!preset.presetName)
            return kAudioUnitErr_InvalidPropertyValue;
        // Numbers from 0 up are factory presets and must be accepted by SelectFactoryPreset;
        // negative ones only carry a name. A refusal returns before the current name and number
        // are touched.
        if (preset.presetNumber >= 0 && SelectFactoryPreset(preset) != noErr)
            return kAudioUnitErr_InvalidPropertyValue;
        // Retained before the old name is released, because both may be the same object: a get of
        // this property hands out the unit's own name. The other order could destroy it before the
        // retain.
        CFRetain(preset.presetName);
        CFRelease(mCurrentPresetName);
        mCurrentPresetName = preset.presetName;
        mCurrentPresetNumber = preset.presetNumber;
        return noErr;
    }
    default: {
        // Listeners hear of the change only when it succeeded, and after it was made.
        const OSStatus status = SetProperty(id, scope, element, data, size);
        if (status == noErr)
            NotifyPropertyListeners(id, scope, element);
        return status;
    }
    }
}

OSStatus AUBase::DispatchRender(AudioUnitRenderActionFlags& flags, const AudioTimeStamp& timeStamp,
    UInt32 bus, UInt32 frames, AudioBufferList& data)
{
    return RenderRecordingError<AUBase>(flags, timeStamp, bus, frames, data);
}

// Called through a plain function pointer, so exceptions are caught and returned as a status. The
// unit must have been passed as an AUBase pointer, since a cast from void adjusts nothing. Unlike
// FastSetParameter it opens no ChangeScope, as a read changes nothing.
OSStatus AUBase::FastGetParameter(void* unit, AudioUnitParameterID id, AudioUnitScope scope,
    AudioUnitElement element, AudioUnitParameterValue* outValue)
{
    if (!unit || !outValue)
        return paramErr;
    try {
        return static_cast<AUBase*>(unit)->GetParameter(id, scope, element, *outValue);
    } catch (...) {
        return StatusOfCurrentException();
    }
}

OSStatus AUBase::FastSetParameter(void* unit, AudioUnitParameterID id, AudioUnitScope scope,
    AudioUnitElement element, AudioUnitParameterValue value, UInt32 bufferOffset)
{
    if (!unit)
        return paramErr;
    // Declared outside the try block, so it spans the whole of SetParameter and the handling of a
    // throw from it.
    const stripepoch::ChangeScope change;
    try {
        return static_cast<AUBase*>(unit)->SetParameter(id, scope, element, value, bufferOffset);
    } catch (...) {
        return StatusOfCurrentException();
    }
}

// Has the same shape as the two procedures above, with the unit as a void pointer that has to come
// from an AUBase.
OSStatus AUBase::FastRender(void* unit, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* timeStamp,
    UInt32 bus, UInt32 frames, AudioBufferList* data)
{
    return FastRenderOf<AUBase>(unit, flags, timeStamp, bus, frames, data);
}

// The single way in for component calls. It reads each argument by position and type, so the types
// given to argument must match those the caller packed. Cases that need an output pointer test it
// here, because the unit's methods take references.
ComponentResult AUBaseComponentDispatch(ComponentParameters* params, ComponentBase* component)
{
    using componentdispatch::argument;
    // A null component stays null through the cast, so the test below covers it before the unit is
    // used.
    auto* unit = static_cast<AUBase*>(component);
    if (!unit)
        return paramErr;
    // Anything else may change what a unit renders next.
    const stripepoch::ChangeScope change(params->what != kAudioUnitGetPropertyInfoSelect
        && params->what != kAudioUnitGetPropertySelect && params->what != kAudioUnitGetParameterSelect
        && params->what != kAudioUnitRenderSelect && params->what != kComponentCanDoSelect);
    // Argument 0 of every Audio Unit call is the instance itself.
    switch (params->what) {
    case kComponentCanDoSelect:
        // Argument 0 is here the selector being asked about, not an instance. A selector newly
        // handled in the switch below has to be listed here too, or a caller that asks first gets
        // the base class's answer instead.
        switch (argument<SInt16>(params, 0)) {
        case 1:
        case 2:
        case 3:
        case 4:
        case 5:
        case 6:
        case 7:
        case 9:
        case 10:
        case 11:
        case 14:
        case 15:
        case 16:
        case 17:
            return 1;
        default:
            return ComponentBase::ComponentBaseDispatch(params, component);
        }
    case kAudioUnitInitializeSelect:
        return unit->DispatchInitialize();
    case kAudioUnitUninitializeSelect:
        unit->DispatchUninitialize();
        return noErr;
    case kAudioUnitGetPropertyInfoSelect: {
        UInt32 size = 0;
        Boolean writable = false;
        const OSStatus status = unit->DispatchGetPropertyInfo(argument<UInt32>(params, 1),
            argument<UInt32>(params, 2), argument<UInt32>(params, 3), size, writable);
        // Both output pointers are optional. They are filled even when an error status is
        // returned, with 0 and false if nothing was worked out.
        if (auto* outSize = argument<UInt32*>(params, 4))
            *outSize = size;
        if (auto* outWritable = argument<Boolean*>(params, 5))
            *outWritable = writable;
        return status;
    }
    case kAudioUnitGetPropertySelect: {
        const auto id = argument<UInt32>(params, 1);
        const auto scope = argument<UInt32>(params, 2);
        const auto element = argument<UInt32>(params, 3);
        auto* outData = argument<void*>(params, 4);
        auto* ioSize = argument<UInt32*>(params, 5);
        // The size pointer is required, as it carries the room on the way in and the amount on the
        // way out.
        if (!ioSize)
            return paramErr;
        UInt32 size = 0;
        Boolean writable = false;
        OSStatus status = unit->DispatchGetPropertyInfo(id, scope, element, size, writable);
        // A null buffer turns the call into a question for the size alone, so it is answered
        // before *ioSize is looked at as a capacity.
        if (!outData) {
            *ioSize = size;
            return status;
        }
        if (*ioSize == 0)
            return paramErr;
        if (status == noErr) {
            // With enough room the value is written straight into the caller's buffer and *ioSize
            // is lowered to the real size.
            if (*ioSize >= size) {
                status = unit->DispatchGetProperty(id, scope, element, outData);
                if (status == noErr)
                    *ioSize = size;
            } else {
                // With too little room the full value goes to a temporary and only its leading
                // part is copied. For a 40-byte stream format and *ioSize of 8 the caller gets the
                // first 8 bytes, the sample rate, and *ioSize stays 8. Writing directly would run
                // past the caller's buffer.
                std::vector<UInt8> whole(size);
                status = unit->DispatchGetProperty(id, scope, element, whole.data());
                if (status == noErr)
                    std::memcpy(outData, whole.data(), *ioSize);
            }
        }
        // Tells a caller that looks only at the size that nothing was delivered.
        if (status != noErr)
            *ioSize = 0;
        return status;
    }
    case kAudioUnitSetPropertySelect: {
        const auto* data = argument<const void*>(params, 4);
        const auto size = argument<UInt32>(params, 5);
        // DispatchSetProperty copies from data without a null test, so null and empty sets are
        // stopped here.
        if (!data || size == 0)
            return paramErr;
        return unit->DispatchSetProperty(argument<UInt32>(params, 1), argument<UInt32>(params, 2),
            argument<UInt32>(params, 3), data, size);
    }
    case kAudioUnitGetParameterSelect: {
        auto* outValue = argument<AudioUnitParameterValue*>(params, 4);
        if (!outValue)
            return paramErr;
        return unit->GetParameter(
            argument<UInt32>(params, 1), argument<UInt32>(params, 2), argument<UInt32>(params, 3), *outValue);
    }
    case kAudioUnitSetParameterSelect:
        return unit->SetParameter(argument<UInt32>(params, 1), argument<UInt32>(params, 2),
            argument<UInt32>(params, 3), argument<float>(params, 4), argument<UInt32>(params, 5));
    case kAudioUnitResetSelect:
        // Done separately, so the last render is forgotten whatever Reset itself does or returns.
        unit->ForgetLastRender();
        return unit->Reset(argument<UInt32>(params, 1), argument<UInt32>(params, 2));
    case kAudioUnitAddPropertyListenerSelect:
        return unit->AddPropertyListener(argument<UInt32>(params, 1),
            argument<AudioUnitPropertyListenerProc>(params, 2), argument<void*>(params, 3));
    case kAudioUnitRemovePropertyListenerSelect:
        return unit->RemovePropertyListener(
            argument<UInt32>(params, 1), argument<AudioUnitPropertyListenerProc>(params, 2));
    case kAudioUnitRenderSelect: {
        auto* flags = argument<AudioUnitRenderActionFlags*>(params, 1);
        const auto* timeStamp = argument<const AudioTimeStamp*>(params, 2);
        auto* data = argument<AudioBufferList*>(params, 5);
        if (!timeStamp || !data)
            return paramErr;
        // Flags are optional for the caller but not for DispatchRender, which takes a reference.
        // The local takes their place, and what is written to it is dropped.
        AudioUnitRenderActionFlags none = 0;
        return unit->DispatchRender(flags ? *flags : none, *timeStamp, argument<UInt32>(params, 3),
            argument<UInt32>(params, 4), *data);
    }
    case kAudioUnitAddRenderNotifySelect:
        return unit->AddRenderNotification(argument<AURenderCallback>(params, 1), argument<void*>(params, 2));
    case kAudioUnitRemoveRenderNotifySelect:
        return unit->RemoveRenderNotification(
            argument<AURenderCallback>(params, 1), argument<void*>(params, 2));
    case kAudioUnitScheduleParametersSelect:
        return unit->ScheduleParameters(
            argument<const AudioUnitParameterEvent*>(params, 1), argument<UInt32>(params, 2));
    default:
        // Selectors that are not Audio Unit calls handled above belong to the component in general
        // and go to the base class.
        return ComponentBase::ComponentBaseDispatch(params, component);
    }
}
