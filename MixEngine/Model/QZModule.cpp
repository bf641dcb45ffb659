/*
 * Wraps one audio unit as a node in an owner's graph, from looking up its component to saving and
 * restoring its state. SetDescription probes what the component can do, with the answers cached
 * across modules of the same description. Install obtains a node and a unit through the owner and
 * Uninstall gives them back; in between, connections, formats and parameters act on the live unit,
 * while some queries made outside that span open a temporary one. Parameter objects are loaded on
 * first demand. Formats, properties and parameter values are also passed down the chain of modules
 * linked by mSlaveModule.
 */
#include "QZModule.h"

#include "ModelUtilities.h"
#include "QZError.h"
#include "QZGraphOwner.h"
#include "QZModuleMeters.h"
#include "QZParameter.h"

#include <AudioUnit/AudioUnitParameters.h>

#include <CoreAudio/CanonicalFormat.h>
#include <CoreFoundation/CFScoped.h>
#include <CoreServices/MacMemory.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <tuple>

namespace
{

using ItemCount = unsigned long;
using DescriptionKey = std::tuple<OSType, OSType, OSType>;

// Flags and mask are left out, so descriptions that differ in those alone share one cache entry.
DescriptionKey KeyOf(const ComponentDescription& d)
{
    return { d.componentType, d.componentSubType, d.componentManufacturer };
}

// Modules are made on the main thread and on the playback framework's thread alike; the caches
// are never touched on the render path.
std::mutex gCacheMutex;
// Both caches fill on demand and are not emptied, so a component's answers last as long as the
// process.
std::map<DescriptionKey, UInt32> gCapabilitiesCache;
std::map<DescriptionKey, std::vector<AUChannelInfo>> gChannelConfigurationCache;

// Null until SetSendModuleFactory is called, which must happen before a state with a return tag is
// loaded.
QZModule::SendModuleFactory gSendModuleFactory = nullptr;

// Answered while a module is not installed: 44100 Hz stereo canonical float (flags 0x29).
AudioStreamBasicDescription DefaultFormat()
{
    return canonicalAudioUnitFormat(44100.0, 2);
}

// A code is saved as its four characters when they read as text, else as a number.
CFTypeRef NewCodeValue(OSType code)
{
    // The high byte comes first: 0x61756678 becomes "aufx" and is saved as text, while 0x00000001
    // holds unprintable bytes and is saved as a number. CodeOfValue reads both forms back. The
    // caller owns the returned object.
    char text[5] = { char(code >> 24), char(code >> 16), char(code >> 8), char(code), 0 };
    bool printable = true;
    for (int i = 0; i < 4; ++i)
        printable = printable && text[i] >= 0x20 && text[i] < 0x7F;
    if (printable) {
        CFStringRef string = CFStringCreateWithCString(nullptr, text, kCFStringEncodingASCII);
        QZ_REQUIRE_STATUS(string != NULL, -108);
        return string;
    }
    return modelutil::NewSInt32Number(SInt32(code));
}

// A number, or up to four ASCII characters (missing low bytes are zero); anything else is 0.
OSType CodeOfValue(CFDictionaryRef dictionary, CFStringRef key)
{
    CFTypeRef value = CFDictionaryGetValue(dictionary, key);
    if (value == nullptr)
        return 0;
    if (CFGetTypeID(value) == CFNumberGetTypeID())
        return OSType(modelutil::SInt32OfNumber(static_cast<CFNumberRef>(value)));
    if (CFGetTypeID(value) != CFStringGetTypeID())
        return 0;
    // The zeroed buffer supplies the missing low bytes: "ab" becomes 0x61620000. A string of five
    // or more characters, or one that does not convert to ASCII, gives 0 and is not cut short.
    char text[8] = {};
    if (CFStringGetLength(static_cast<CFStringRef>(value)) > 4
        || !CFStringGetCString(static_cast<CFStringRef>(value), text, sizeof text, kCFStringEncodingASCII))
        return 0;
    return (OSType(UInt8(text[0])) << 24) | (OSType(UInt8(text[1])) << 16) | (OSType(UInt8(text[2])) << 8)
        | OSType(UInt8(text[3]));
}

CFStringRef NewStringFromPascal(Handle handle)
{
    // A Handle points to a pointer, so both levels are checked before the text is reached. The
    // text is a Pascal string, with its length in the first byte. The caller owns the result,
    // which may be null.
    if (handle == nullptr || *handle == nullptr)
        return nullptr;
    return CFStringCreateWithPascalString(
        nullptr, reinterpret_cast<ConstStr255Param>(*handle), CFStringGetSystemEncoding());
}

} // namespace

TemporaryAudioUnit::TemporaryAudioUnit(const ComponentDescription& description, bool initialize)
{
    // FindNextComponent takes a pointer to a mutable description, hence the copy of the const
    // argument.
    ComponentDescription looking = description;
    Component component = FindNextComponent(nullptr, &looking);
    QZ_REQUIRE_STATUS(component != 0, -2005);
    QZ_THROW_IF_ERROR(::OpenAComponent(component, &mUnit));
    QZ_REQUIRE_STATUS(mUnit != NULL, -2005);
    if (initialize) {
        const OSStatus status = AudioUnitInitialize(mUnit);
        if (status != noErr) {
            // The destructor does not run when a constructor throws, so the unit has to be closed
            // here before the error goes out.
            CloseComponent(mUnit);
            QZ_THROW_IF_ERROR_TEXT(status, "::AudioUnitInitialize(mUnit)");
        }
        mInitialized = true;
    }
}

TemporaryAudioUnit::~TemporaryAudioUnit()
{
    // Uninitialising is done only if the constructor got that far, and it must precede closing,
    // which ends the life of the unit.
    if (mInitialized)
        AudioUnitUninitialize(mUnit);
    CloseComponent(mUnit);
}

QZModule::QZModule() = default;

// User data, parameters and the slave link go first, then the node, then the callbacks, which
// Uninstall has by that time detached from the unit along with the hook point. The slave module
// itself is not deleted, only the pointer to it is dropped.
QZModule::~QZModule()
{
    SetUserData(nullptr);
    mSlaveModule = nullptr;
    for (QZParameter* parameter : mParameters)
        delete parameter;
    mParameters.clear();
    if (mIsInstalled) {
        // An exception leaving a destructor would end the program, so an error from Uninstall is
        // reported and the remaining members are still released.
        try {
            Uninstall();
        } catch (const QZError& error) {
            error.Report(__FILE__, __LINE__);
        }
    }
    RemoveAllModuleCallbacks();
    if (mComponentName)
        CFRelease(mComponentName);
    if (mComponentInfo)
        CFRelease(mComponentInfo);
}

void QZModule::SetSendModuleFactory(SendModuleFactory factory)
{
    gSendModuleFactory = factory;
}

// Can throw, since probing an uncached description opens its component. The new description is
// already stored by then, but mCapabilities still holds its former value.
void QZModule::SetDescription(const ComponentDescription& description)
{
    mDescription = description;
    FillCapabilities();
}

void QZModule::FillCapabilities()
{
    const DescriptionKey key = KeyOf(mDescription);
    {
        // The lock covers the lookup alone and is released before the component is opened. Two
        // threads may therefore probe the same description at once; each then stores its own
        // result under the same key.
        std::lock_guard lock(gCacheMutex);
        if (auto found = gCapabilitiesCache.find(key); found != gCapabilitiesCache.end()) {
            mCapabilities = found->second;
            return;
        }
    }
    // An uninitialised instance is enough for asking about properties. If the component cannot be
    // opened, the exception passes the store below, so nothing is cached and the next call tries
    // again.
    TemporaryAudioUnit temporary(mDescription, false);
    UInt32 capabilities = 0, size = 0;
    Boolean writable = false;
    // Bypass counts as a capability only when the property can be written, because SetBypass has
    // to set it. Tail time must have the size of a Float64, the type GetGlobalFloat64Property
    // reads. For channel configurations it is enough that the property exists.
    if (AudioUnitGetPropertyInfo(
            temporary.Get(), kAudioUnitProperty_BypassEffect, kAudioUnitScope_Global, 0, &size, &writable)
            == noErr
        && writable)
        capabilities |= kCapabilityBypass;
    if (AudioUnitGetPropertyInfo(
            temporary.Get(), kAudioUnitProperty_TailTime, kAudioUnitScope_Global, 0, &size, &writable)
            == noErr
        && size == sizeof(Float64))
        capabilities |= kCapabilityTailTime;
    if (AudioUnitGetPropertyInfo(temporary.Get(), kAudioUnitProperty_SupportedNumChannels,
            kAudioUnitScope_Global, 0, &size, &writable)
        == noErr)
        capabilities |= kCapabilityChannelConfigurations;
    std::lock_guard lock(gCacheMutex);
    gCapabilitiesCache[key] = capabilities;
    mCapabilities = capabilities;
}

// Accepts two forms of "description": the raw bytes of a ComponentDescription, or a dictionary
// such as CopyState writes. A state without the key is refused.
void QZModule::SetDescriptionFromState(CFDictionaryRef state)
{
    CFTypeRef value = state != nullptr ? CFDictionaryGetValue(state, CFSTR("description")) : nullptr;
    QZ_REQUIRE_STATUS(value != NULL, -1701);
    ComponentDescription description {};
    if (CFGetTypeID(value) == CFDataGetTypeID()) {
        auto data = static_cast<CFDataRef>(value);
        using T = ComponentDescription;
        // The bytes are copied straight over the structure, so a block of any other length is
        // refused.
        QZ_REQUIRE_STATUS(CFDataGetLength(data) == sizeof(T), -1702);
        const UInt8* ptr = CFDataGetBytePtr(data);
        QZ_REQUIRE_STATUS(ptr != NULL, -1703);
        // Copied and not cast, since the bytes of a CFData need not be aligned for the structure.
        std::memcpy(&description, ptr, sizeof description);
    } else {
        auto dictionary
            = static_cast<CFDictionaryRef>(modelutil::CheckTypedValue(value, CFDictionaryGetTypeID()));
        description.componentType = CodeOfValue(dictionary, CFSTR("type"));
        description.componentSubType = CodeOfValue(dictionary, CFSTR("subtype"));
        description.componentManufacturer = CodeOfValue(dictionary, CFSTR("manufacturer"));
        // CopyState leaves out flags that are zero, so a missing key keeps the zero from the
        // initialiser.
        if (CFDictionaryContainsKey(dictionary, CFSTR("flags")))
            description.componentFlags = UInt32(modelutil::GetSInt32Value(dictionary, CFSTR("flags")));
        description.componentFlagsMask = 0;
    }
    SetDescription(description);
}

// Returns a module that the caller owns. The tag key alone decides between the send factory and a
// plain module.
QZModule* QZModule::CreateModuleFromState(
    QZMixer* mixer, CFDictionaryRef state, CFMutableDictionaryRef context)
{
    if (state != nullptr && CFDictionaryContainsKey(state, CFSTR("return-to-tag"))) {
        SendModuleFactory sendFactory = gSendModuleFactory;
        QZ_REQUIRE(sendFactory != NULL);
        return sendFactory(mixer, state, context);
    }
    // The unique_ptr deletes the module if its state is refused; ownership passes to the caller
    // only after the description has been accepted.
    auto module = std::make_unique<QZModule>();
    module->SetDescriptionFromState(state);
    return module.release();
}

void QZModule::FetchComponentTexts()
{
    // One text is enough to count as fetched. While both are null, after a failure or for a
    // component without texts, each call asks again.
    if (mComponentName != nullptr || mComponentInfo != nullptr)
        return;
    ComponentDescription looking = mDescription;
    Component cmp = FindNextComponent(nullptr, &looking);
    QZ_REQUIRE_STATUS(cmp != NULL, -2005);
    ComponentDescription desc {};
    Handle nameh = NewHandle(0);
    Handle desch = NewHandle(0);
    const OSErr status = GetComponentInfo(cmp, &desc, nameh, desch, NULL);
    if (status == noErr) {
        mComponentName = NewStringFromPascal(nameh);
        mComponentInfo = NewStringFromPascal(desch);
    }
    // The handles are disposed of before the status is checked, as the check may throw and they
    // would then leak.
    DisposeHandle(nameh);
    DisposeHandle(desch);
    QZ_THROW_IF_ERROR_TEXT(status, "::GetComponentInfo(cmp, &desc, nameh, desch, NULL)");
}

// The caller gets a reference of its own and must release it; the module keeps the cached one
// until it is destroyed. Null means the component gave no name.
CFStringRef QZModule::CopyComponentName()
{
    FetchComponentTexts();
    return mComponentName ? static_cast<CFStringRef>(CFRetain(mComponentName)) : nullptr;
}

CFStringRef QZModule::CopyComponentInfo()
{
    FetchComponentTexts();
    return mComponentInfo ? static_cast<CFStringRef>(CFRetain(mComponentInfo)) : nullptr;
}

// Works in two stages with different undo steps. Until the owner has added the node, a failure
// just clears the fields; after that, Uninstall takes everything back. A null upstream leaves the
// input unconnected.
void QZModule::Install(QZGraphOwner* owner, QZModule* upstream)
{
    // The condition's text is the error's text.
    // clang-format off
    QZ_REQUIRE(! mIsInstalled);
    // clang-format on
    QZ_REQUIRE(owner != NULL);
    mGraphOwner = owner;
    try {
        owner->AddModuleNode(this, mNode, mUnit);
    } catch (const QZError&) {
        mGraphOwner = nullptr;
        mUnit = nullptr;
        throw;
    }
    // Set before the hook point and the connection are made, because Uninstall, which undoes a
    // failure in either, requires it.
    mIsInstalled = true;
    try {
        mHookPoint.AttachToUnit(mUnit);
        if (upstream != nullptr)
            ConnectFrom(upstream, 0);
    } catch (const QZError& error) {
        Uninstall();
        QZ_RETHROW(error);
    }
}

// The order matters: the hook point leaves while mUnit is still set, and the input is disconnected
// while the owner and node are known. The fields are cleared last, so an exception from an earlier
// step leaves the module marked as installed.
void QZModule::Uninstall()
{
    QZ_REQUIRE(mIsInstalled);
    if (mHookPoint.IsAttached())
        mHookPoint.Detach();
    if (GetInputBusIsConnected(0))
        DisconnectInputBus(0);
    mGraphOwner->RemoveModule(this);
    // Removing the node cut every connection into it.
    mConnectedInputs.clear();
    mIsInstalled = false;
    mUnit = nullptr;
    mNode = 0;
    mGraphOwner = nullptr;
}

bool QZModule::GetInputBusIsConnected(UInt32 bus) const
{
    // A bus absent from the map counts as unconnected, just like one stored as false. Using find
    // avoids adding an entry, which this const method could not do.
    const auto found = mConnectedInputs.find(bus);
    return found != mConnectedInputs.end() && found->second;
}

// Requires input 0 to be free; ReconnectFrom is the call that replaces an existing connection. The
// flag is set after ConnectNodes returns, so a connection that throws is not recorded.
void QZModule::ConnectFrom(QZModule* upstream, UInt32 upstreamOutputBus)
{
    // clang-format off
    QZ_REQUIRE(! GetInputBusIsConnected ());
    // clang-format on
    ConnectNodes(upstream, 0, upstreamOutputBus);
    mConnectedInputs[0] = true;
}

bool QZModule::GetInputBusIsConnected() const
{
    return GetInputBusIsConnected(0);
}

void QZModule::ReconnectFrom(QZModule* upstream, UInt32 upstreamOutputBus)
{
    if (GetInputBusIsConnected(0))
        DisconnectInputBus(0);
    ConnectFrom(upstream, upstreamOutputBus);
}

// Connects first and copies second, so the output takes the format the input has once it is
// connected. Returning this module lets the result serve as the upstream of the next call.
QZModule* QZModule::FollowWithFormat(QZModule* upstream)
{
    ReconnectFrom(upstream);
    CopyInputFormatToOutput();
    return this;
}

// Replaces whatever feeds the given input and takes output 0 of the upstream module. Other inputs
// keep their connections.
void QZModule::ConnectInputBus(UInt32 inInputBusElement, QZModule* upstream)
{
    if (GetInputBusIsConnected(inInputBusElement))
        DisconnectInputBus(inInputBusElement);
    // clang-format off
    QZ_REQUIRE(! this->GetInputBusIsConnected (inInputBusElement));
    // clang-format on
    ConnectNodes(upstream, inInputBusElement, 0);
    mConnectedInputs[inInputBusElement] = true;
}

void QZModule::DisconnectInputBus(UInt32 anInputBusElement)
{
    // clang-format off
    QZ_REQUIRE(GetInputBusIsConnected (anInputBusElement));
    // clang-format on
    const UInt32 inputbus = anInputBusElement;
    // A failure throws before the flag below changes, so mConnectedInputs still shows the bus as
    // connected.
    QZ_THROW_IF_ERROR(::AUGraphDisconnectNodeInput(mGraphOwner->GetGraph(), mNode, inputbus));
    mConnectedInputs[anInputBusElement] = false;
}

OSStatus QZModule::ConnectNodes(QZModule* that, UInt32 inputbus, UInt32 inOutputBus)
{
    // The upstream node belongs to the graph only while that module is installed.
    QZ_REQUIRE(that->IsInstalled());
    QZ_THROW_IF_ERROR_TEXT(
        AUGraphConnectNodeInput(mGraphOwner->GetGraph(), that->mNode, inOutputBus, mNode, inputbus),
        "::AUGraphConnectNodeInput(mGraphOwner->GetGraph(), that->mNode, inOutputBus, mNode, inputbus)");
    // This unit takes over the sample rate of the upstream module's output 0. A failed connection
    // throws, while the outcome of setting the rate is only returned.
    const Float64 rate = that->GetOutputFormat(0).mSampleRate;
    return AudioUnitSetProperty(
        mUnit, kAudioUnitProperty_SampleRate, kAudioUnitScope_Global, inputbus, &rate, sizeof rate);
}

AudioStreamBasicDescription QZModule::GetStreamFormat(
    AudioUnitScope scope, AudioUnitElement inBusElement) const
{
    // Without a unit the default is given for any scope and element, so a format read before
    // Install says nothing about the component.
    if (!mIsInstalled)
        return DefaultFormat();
    AudioStreamBasicDescription format {};
    UInt32 size = sizeof format;
    QZ_THROW_IF_ERROR_TEXT(
        AudioUnitGetProperty(mUnit, kAudioUnitProperty_StreamFormat, scope, inBusElement, &format, &size),
        "::AudioUnitGetProperty(mUnit, kAudioUnitProperty_StreamFormat, scope, inBusElement, &format, "
        "&size)");
    return format;
}

AudioStreamBasicDescription QZModule::GetInputFormat(AudioUnitElement element) const
{
    return GetStreamFormat(kAudioUnitScope_Input, element);
}

AudioStreamBasicDescription QZModule::GetOutputFormat(AudioUnitElement element) const
{
    return GetStreamFormat(kAudioUnitScope_Output, element);
}

namespace
{

void SetUnitStreamFormat(AudioUnit mUnit, AudioUnitScope scope, const AudioStreamBasicDescription& format,
    AudioUnitElement inBusElement)
{
    AudioStreamBasicDescription formatcopy = format;
    QZ_THROW_IF_ERROR_TEXT(AudioUnitSetProperty(mUnit, kAudioUnitProperty_StreamFormat, scope, inBusElement,
                               &formatcopy, sizeof(formatcopy)),
        "::AudioUnitSetProperty(mUnit, kAudioUnitProperty_StreamFormat, scope, inBusElement, &formatcopy, "
        "sizeof(formatcopy))");
}

} // namespace

void QZModule::SetStreamFormat(
    AudioUnitScope scope, const AudioStreamBasicDescription& format, AudioUnitElement inBusElement)
{
    // Goes down the chain in order and stops at the first unit that refuses the format; the
    // modules before it keep the new one.
    for (QZModule* module = this; module != nullptr; module = module->mSlaveModule)
        SetUnitStreamFormat(module->mUnit, scope, format, inBusElement);
}

void QZModule::SetInputFormat(AudioUnitElement element, const AudioStreamBasicDescription& format)
{
    SetStreamFormat(kAudioUnitScope_Input, format, element);
}

void QZModule::SetOutputFormat(AudioUnitElement element, const AudioStreamBasicDescription& format)
{
    SetStreamFormat(kAudioUnitScope_Output, format, element);
}

void QZModule::CopyInputFormatToOutput()
{
    // Each module copies from its own input 0 to its own output 0, so slaves are not forced to the
    // format of the first module.
    for (QZModule* module = this; module != nullptr; module = module->mSlaveModule)
        SetUnitStreamFormat(module->mUnit, kAudioUnitScope_Output, module->GetInputFormat(0), 0);
}

UInt32 QZModule::GetMaximumFramesPerSlice() const
{
    UInt32 frames = 0, size = sizeof frames;
    QZ_THROW_IF_ERROR_TEXT(AudioUnitGetProperty(mUnit, kAudioUnitProperty_MaximumFramesPerSlice,
                               kAudioUnitScope_Global, 0, &frames, &size),
        "::AudioUnitGetProperty(mUnit, kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, 0, "
        "&frames, &size)");
    return frames;
}

void QZModule::SetMaximumFramesPerSlice(UInt32 frames)
{
    // The maximum is only ever raised: asking for 512 where the unit has 1024 changes nothing, and
    // asking for 4096 sets it.
    if (GetMaximumFramesPerSlice() < frames) {
        // A unit takes a new maximum only while uninitialised; an owner holding its graph down
        // has done that already.
        const bool uninitialized = mIsInstalled && mGraphOwner->GetUninitializeDepth() == 0;
        if (uninitialized)
            QZ_THROW_IF_ERROR_TEXT(
                AudioUnitUninitialize(mUnit), "::AudioUnitUninitialize(mModule->GetUnit())");
        // The status is kept and checked after the unit has been initialised again, so a refused
        // size does not leave the unit uninitialised.
        const OSStatus status = AudioUnitSetProperty(mUnit, kAudioUnitProperty_MaximumFramesPerSlice,
            kAudioUnitScope_Global, 0, &frames, sizeof(frames));
        if (uninitialized)
            QZ_THROW_IF_ERROR_TEXT(AudioUnitInitialize(mUnit), "::AudioUnitInitialize(mModule->GetUnit())");
        QZ_THROW_IF_ERROR_TEXT(status,
            "::AudioUnitSetProperty(mUnit, kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, "
            "0, "
            "&frames, sizeof(frames))");
    }
    // The call is passed on even when this unit needed no change, as each slave compares against
    // its own maximum.
    if (mSlaveModule != nullptr)
        mSlaveModule->SetMaximumFramesPerSlice(frames);
}

void QZModule::SetBypass(bool bypassed)
{
    UInt32 value = bypassed ? 1 : 0;
    QZ_THROW_IF_ERROR_TEXT(AudioUnitSetProperty(mUnit, kAudioUnitProperty_BypassEffect,
                               kAudioUnitScope_Global, 0, &value, sizeof(value)),
        "::AudioUnitSetProperty(mUnit, kAudioUnitProperty_BypassEffect, kAudioUnitScope_Global, 0, &value, "
        "sizeof(value))");
}

bool QZModule::GetBypass() const
{
    UInt32 value = 0, size = sizeof value;
    QZ_THROW_IF_ERROR_TEXT(AudioUnitGetProperty(mUnit, kAudioUnitProperty_BypassEffect,
                               kAudioUnitScope_Global, 0, &value, &size),
        "::AudioUnitGetProperty(mUnit, kAudioUnitProperty_BypassEffect, kAudioUnitScope_Global, 0, &value, "
        "&size)");
    return value != 0;
}

// Reads a global property whose value is a Float64 that may not be negative. A NaN fails the check
// as well, because its comparison with 0.0 is false.
Float64 QZModule::GetGlobalFloat64Property(AudioUnitPropertyID property) const
{
    Float64 value = 0.0;
    UInt32 size = sizeof value;
    QZ_THROW_IF_ERROR(::AudioUnitGetProperty(mUnit, property, kAudioUnitScope_Global, 0, &value, &size));
    QZ_REQUIRE_STATUS(value >= 0.0, -10879);
    return value;
}

OSStatus QZModule::SetAudioUnitProperty(
    AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, const void* data, UInt32 size)
{
    // The returned status speaks for this module's unit alone. The slaves are set whatever it was,
    // and their own results are dropped.
    const OSStatus status = AudioUnitSetProperty(mUnit, id, scope, element, data, size);
    for (QZModule* slave = mSlaveModule; slave != nullptr; slave = slave->mSlaveModule)
        AudioUnitSetProperty(slave->mUnit, id, scope, element, data, size);
    return status;
}

OSStatus QZModule::ResetScope(AudioUnitScope scope, AudioUnitElement element)
{
    // As with SetAudioUnitProperty, the slaves are reset too but only this unit's status is
    // returned.
    const OSStatus status = AudioUnitReset(mUnit, scope, element);
    for (QZModule* slave = mSlaveModule; slave != nullptr; slave = slave->mSlaveModule)
        AudioUnitReset(slave->mUnit, scope, element);
    return status;
}

// Unlike ResetScope this also clears the meters, and it throws when a unit fails, which keeps the
// call from reaching the slaves further down.
void QZModule::Reset()
{
    ResetMeters();
    QZ_THROW_IF_ERROR(::AudioUnitReset(GetUnit(), kAudioUnitScope_Global, 0));
    if (mSlaveModule != nullptr)
        mSlaveModule->Reset();
}

std::vector<AUChannelInfo> QZModule::CopyChannelConfigurations()
{
    // Declared outside the branch so that a temporary unit stays open until the last query below.
    // It is left uninitialised, unlike the one in LoadParameters.
    std::unique_ptr<TemporaryAudioUnit> temporary;
    AudioUnit unit = mUnit;
    if (!mIsInstalled) {
        temporary = std::make_unique<TemporaryAudioUnit>(mDescription, false);
        unit = temporary->Get();
    }
    UInt32 size = 0;
    QZ_THROW_IF_ERROR_TEXT(AudioUnitGetPropertyInfo(unit, kAudioUnitProperty_SupportedNumChannels,
                               kAudioUnitScope_Global, 0, &size, NULL),
        "::AudioUnitGetPropertyInfo(unit, kAudioUnitProperty_SupportedNumChannels, kAudioUnitScope_Global, "
        "0, &size, NULL)");
    // An AUChannelInfo is two 16-bit counts, 4 bytes. Rounding up gives 2 entries for 8 bytes and
    // 3 for 10, so the buffer is not smaller than the size the unit reported.
    std::vector<AUChannelInfo> infos((size + 3) / 4);
    size = UInt32(infos.size() * sizeof(AUChannelInfo));
    QZ_THROW_IF_ERROR_TEXT(AudioUnitGetProperty(unit, kAudioUnitProperty_SupportedNumChannels,
                               kAudioUnitScope_Global, 0, infos.data(), &size),
        "::AudioUnitGetProperty(unit, kAudioUnitProperty_SupportedNumChannels, kAudioUnitScope_Global, 0, "
        "infos, "
        "&size)");
    // The second call may return fewer bytes than the first announced; the list is cut to the
    // entries really filled in.
    infos.resize(size / sizeof(AUChannelInfo));
    return infos;
}

// Throws when the table has to be fetched and the unit does not offer the property;
// kCapabilityChannelConfigurations tells beforehand whether it does.
bool QZModule::SupportsChannelConfiguration(SInt16 inputChannels, SInt16 outputChannels)
{
    const DescriptionKey key = KeyOf(mDescription);
    std::vector<AUChannelInfo> table;
    {
        std::lock_guard lock(gCacheMutex);
        // The table is copied while locked, so the search below runs without the mutex.
        if (auto found = gChannelConfigurationCache.find(key); found != gChannelConfigurationCache.end())
            table = found->second;
    }
    // An empty table counts as not cached, so a unit that lists nothing is asked again on each
    // call.
    if (table.empty()) {
        table = CopyChannelConfigurations();
        std::lock_guard lock(gCacheMutex);
        gChannelConfigurationCache[key] = table;
    }
    for (const AUChannelInfo& info : table) {
        // An entry's -1 accepts any count on its side, and both sides must match within the same
        // entry. The entry {-1, 2} accepts 1 in and 2 out but not 1 in and 1 out.
        const bool inMatches = info.inChannels == inputChannels || info.inChannels == -1;
        const bool outMatches = info.outChannels == outputChannels || info.outChannels == -1;
        if (inMatches && outMatches)
            return true;
    }
    return false;
}

// Brings mParameters in line with the unit's list. If the module holds ids 1 and 2 and the unit
// now lists 2 and 3, the object for 2 is kept, one for 3 is created and the one for 1 is deleted.
// On an exception the old list stands unchanged.
void QZModule::LoadParameters()
{
    std::unique_ptr<TemporaryAudioUnit> temporary;
    AudioUnit unit = mUnit;
    if (!mIsInstalled) {
        // Here the temporary unit is initialised before it is asked for its parameters.
        temporary = std::make_unique<TemporaryAudioUnit>(mDescription, true);
        unit = temporary->Get();
    }
    UInt32 size = 0;
    Boolean writable = false;
    QZ_THROW_IF_ERROR_TEXT(AudioUnitGetPropertyInfo(unit, kAudioUnitProperty_ParameterList,
                               kAudioUnitScope_Global, 0, &size, &writable),
        "::AudioUnitGetPropertyInfo(unit, kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 0, "
        "&size, &writable)");
    // An empty list leaves mParameters and mParametersLoaded as they were, so a module not loaded
    // so far asks again on the next call.
    if (size == 0)
        return;
    std::vector<AudioUnitParameterID> ids(size / sizeof(AudioUnitParameterID));
    size = UInt32(ids.size() * sizeof(AudioUnitParameterID));
    QZ_THROW_IF_ERROR_TEXT(AudioUnitGetProperty(unit, kAudioUnitProperty_ParameterList,
                               kAudioUnitScope_Global, 0, ids.data(), &size),
        "::AudioUnitGetProperty(unit, kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 0, ids, "
        "&size)");
    ids.resize(size / sizeof(AudioUnitParameterID));
    // A parameter the unit still lists keeps its object: clients and queued events hold it.
    std::vector<QZParameter*> parameters, created;
    try {
        for (AudioUnitParameterID id : ids) {
            const auto kept = std::find_if(mParameters.begin(), mParameters.end(), [&](const QZParameter* p) {
                return p->GetParameterID() == id && p->GetScope() == kAudioUnitScope_Global
                    && p->GetElement() == 0;
            });
            if (kept != mParameters.end()) {
                parameters.push_back(*kept);
                continue;
            }
            AudioUnitParameterInfo info {};
            UInt32 infoSize = sizeof info;
            QZ_THROW_IF_ERROR_TEXT(AudioUnitGetProperty(unit, kAudioUnitProperty_ParameterInfo,
                                       kAudioUnitScope_Global, id, &info, &infoSize),
                "::AudioUnitGetProperty(unit, kAudioUnitProperty_ParameterInfo, kAudioUnitScope_Global, "
                "ids[i], &info, &size)");
            auto parameter = std::make_unique<QZParameter>(this, id, &info, kAudioUnitScope_Global, 0);
            // The unique_ptr lets go only after created holds the pointer. Should either push_back
            // throw, the object has exactly one owner: the unique_ptr before the release, the
            // cleanup below after it.
            created.push_back(parameter.get());
            parameter.release();
            parameters.push_back(created.back());
            const UInt32 both
                = kAudioUnitParameterFlag_HasCFNameString | kAudioUnitParameterFlag_CFNameRelease;
            // The name is released only when the unit both supplied one and asked for its release,
            // and only after the QZParameter has been built from info.
            if ((info.flags & both) == both && info.cfNameString != nullptr)
                CFRelease(info.cfNameString);
        }
    } catch (...) { // out of memory too
        // Only the objects made in this call are deleted; the kept ones still belong to
        // mParameters.
        for (QZParameter* parameter : created)
            delete parameter;
        throw;
    }
    // The dropped objects must be deleted before the assignment below, which overwrites the only
    // list that still names them.
    for (QZParameter* parameter : mParameters)
        if (std::find(parameters.begin(), parameters.end(), parameter) == parameters.end())
            delete parameter;
    mParameters = std::move(parameters);
    mParametersLoaded = true;
}

// Loads the list on first use. Methods that index mParameters call this first, since the vector is
// empty until then.
UInt32 QZModule::CountParameters()
{
    if (!mParametersLoaded)
        LoadParameters();
    return UInt32(mParameters.size());
}

QZParameter* QZModule::GetIndexedParameter(UInt32 index)
{
    // The check itself triggers loading, so mParameters is filled before it is indexed.
    QZ_REQUIRE(index < CountParameters());
    return mParameters[index];
}

QZParameter* QZModule::FindParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element)
{
    QZParameter* found = nullptr;
    const UInt32 count = CountParameters();
    // The whole list is scanned, so if two entries matched, the later one would be returned. No
    // match is an error, not a null result.
    for (UInt32 i = 0; i < count; ++i) {
        QZParameter* p = mParameters[i];
        if (p->GetParameterID() == id && p->GetScope() == scope && p->GetElement() == element)
            found = p;
    }
    QZ_REQUIRE(found != NULL);
    return found;
}

bool QZModule::GetParameterValue(
    AudioUnitParameterID index, AudioUnitScope scope, AudioUnitElement elem, Float32& value) const
{
    // Without a unit the result is false and value is left untouched; an error from the unit
    // throws instead.
    if (!mIsInstalled)
        return false;
    QZ_THROW_IF_ERROR(::AudioUnitGetParameter(mUnit, index, scope, elem, &value));
    return true;
}

// Slaves get the value even if this module is not installed. Each slave repeats the call for its
// own slave, so the value travels the whole chain, and an uninstalled module is merely passed
// over.
void QZModule::SetParameterValue(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
    Float32 value, UInt32 bufferframeoffset)
{
    if (mIsInstalled) {
        const AudioUnitParameter paraminfo { mUnit, id, scope, element };
        QZ_THROW_IF_ERROR(::AUParameterSet(NULL, NULL, &paraminfo, value, bufferframeoffset));
    }
    SetParameterValueOnSlaves(id, scope, element, value, bufferframeoffset);
}

void QZModule::SetParameterValueOnSlaves(AudioUnitParameterID id, AudioUnitScope scope,
    AudioUnitElement element, Float32 value, UInt32 bufferOffset)
{
    if (mSlaveModule != nullptr)
        mSlaveModule->SetParameterValue(id, scope, element, value, bufferOffset);
}

void QZModule::RefreshParameterValues()
{
    // SetCurrentValue reaches the slaves' units as well, so the client's values win over
    // whatever a slave's own list last read.
    if (!mParametersLoaded)
        return;
    for (QZParameter* parameter : mParameters)
        parameter->SetCurrentValue(parameter->GetCurrentValue());
}

// Works in the opposite direction to RefreshParameterValues: the units' values replace the ones
// held by the parameter objects. It also loads lists that have not been loaded yet.
void QZModule::ReadParameterValuesFromUnits()
{
    for (QZModule* module = this; module != nullptr; module = module->mSlaveModule) {
        const UInt32 count = module->CountParameters();
        for (UInt32 i = 0; i < count; ++i)
            module->mParameters[i]->GetCurrentValueFromAudioUnit();
    }
}

void QZModule::DiscardPendingParameterEvents()
{
    for (QZModule* module = this; module != nullptr; module = module->mSlaveModule) {
        // Without a list there are no objects an event could refer to, and without an owner there
        // is nobody to ask. As Uninstall clears the owner, events must be discarded before it.
        if (!module->mParametersLoaded || module->mGraphOwner == nullptr)
            continue;
        for (QZParameter* parameter : module->mParameters)
            module->mGraphOwner->RemoveParameterEvents(parameter);
    }
}

CFMutableDictionaryRef QZModule::CopyState()
{
    return CopyState(true);
}

CFMutableDictionaryRef QZModule::CopyState(bool withDescription)
{
    // The scoped reference frees the half-built dictionary if a later step throws. On success the
    // caller owns the result.
    CFScoped<CFMutableDictionaryRef> state(modelutil::NewDictionary());
    if (withDescription) {
        CFMutableDictionaryRef description = modelutil::NewDictionary();
        modelutil::SetCreatedValue(state.get(), CFSTR("description"), description);
        modelutil::SetCreatedValue(description, CFSTR("type"), NewCodeValue(mDescription.componentType));
        modelutil::SetCreatedValue(
            description, CFSTR("subtype"), NewCodeValue(mDescription.componentSubType));
        modelutil::SetCreatedValue(
            description, CFSTR("manufacturer"), NewCodeValue(mDescription.componentManufacturer));
        if (mDescription.componentFlags != 0)
            modelutil::SetCreatedValue(
                description, CFSTR("flags"), modelutil::NewSInt32Number(SInt32(mDescription.componentFlags)));
    }
    // Fetches live values before they are written. The call also loads the list that the loop
    // below walks, so a state can be taken from a module whose parameters nobody has asked for.
    ReadParameterValuesFromUnits();
    CFMutableArrayRef values = modelutil::NewArrayForKey(state.get(), CFSTR("parameter-values"));
    // Values are saved by position without their ids, so they fit only a unit that lists the same
    // parameters in the same order.
    for (QZParameter* parameter : mParameters) {
        CFScoped<CFNumberRef> number(modelutil::NewFloat32Number(parameter->GetCurrentValue()));
        CFArrayAppendValue(values, number.get());
    }
    if (mUserData != nullptr)
        CFDictionarySetValue(state.get(), CFSTR("user-data"), mUserData);
    return state.release();
}

// Reads what CopyState writes, except the description, which SetDescriptionFromState handles.
// Either key may be missing, and the matching part of the module then stays as it is.
void QZModule::RestoreState(CFDictionaryRef state)
{
    // Everything is checked before anything is applied: a bad state changes nothing.
    CFTypeRef userData = nullptr;
    if (CFDictionaryContainsKey(state, CFSTR("user-data"))) {
        CFTypeRef value = CFDictionaryGetValue(state, CFSTR("user-data"));
        QZ_REQUIRE_STATUS(value != NULL, -1701);
        userData = value;
    }
    std::vector<Float32> values;
    const bool hasValues = modelutil::HasTypedValue(state, CFSTR("parameter-values"), CFArrayGetTypeID());
    if (hasValues) {
        auto parameterarray = static_cast<CFArrayRef>(CFDictionaryGetValue(state, CFSTR("parameter-values")));
        // Counting also loads the parameters, so the indexes used at the end are valid. Values
        // carry no ids, hence a list of another length is refused whole.
        QZ_REQUIRE(CountParameters() == static_cast<ItemCount>(CFArrayGetCount(parameterarray)));
        const CFIndex count = CFArrayGetCount(parameterarray);
        values.reserve(size_t(count));
        for (CFIndex i = 0; i < count; ++i) {
            auto number = static_cast<CFNumberRef>(
                modelutil::CheckTypedValue(CFArrayGetValueAtIndex(parameterarray, i), CFNumberGetTypeID()));
            values.push_back(Float32(modelutil::Float64OfNumber(number)));
        }
    }
    // Nothing is applied above this line; the value has been merely borrowed from the state up to
    // here.
    if (userData != nullptr)
        SetUserData(userData);
    for (size_t i = 0; i < values.size(); ++i)
        mParameters[i]->SetCurrentValue(values[i]);
}

// Deletes the parameter objects, so pointers obtained from GetIndexedParameter or FindParameter
// are invalid afterwards. The next count loads a new list.
void QZModule::ForgetParameters()
{
    // Queued events refer to the parameter objects and so must go before those are deleted. This
    // step covers the slaves as well, though their objects are kept.
    DiscardPendingParameterEvents();
    for (QZParameter* parameter : mParameters)
        delete parameter;
    mParameters.clear();
    mParametersLoaded = false;
}

// Passing null drops the data held, as the destructor does.
void QZModule::SetUserData(CFTypeRef data)
{
    modelutil::ReplaceRetained(mUserData, data);
}

CFTypeRef QZModule::CopyUserData() const
{
    return modelutil::CopyRetained(mUserData);
}
