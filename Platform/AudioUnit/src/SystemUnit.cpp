/*
 * Runs the common part of an audio unit: component calls become C++ methods, formats and
 * connections are kept per input and output, and audio is pulled from upstream. dispatchEntry
 * creates, finds and deletes the unit, dispatch unpacks arguments, and getPropertyInfo decides for
 * getProperty and setProperty what exists and can be written. When rendering, render checks the
 * request and calls renderBus, while pullInput fetches an input from a connected unit or a
 * callback. Buffers follow the formats and m_maxFrames only while the unit is initialized, so
 * changes to either go through resizeBuffers.
 */
#include "SystemUnit.h"

#include "PullConverter.h"

#include <AudioUnit/ComponentDispatch.h>
#include <CoreAudio/CanonicalFormat.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace audiounit
{

using componentdispatch::argument;

AudioStreamBasicDescription canonicalFormat(Float64 rate, UInt32 channels)
{
    return canonicalAudioUnitFormat(rate, channels);
}

// Bytes per packet and per frame are 4 whatever the channel count, because a non-interleaved
// format counts one channel only. A zero or NaN rate fails the last test.
bool isCanonical(const AudioStreamBasicDescription& f)
{
    return f.mFormatID == kAudioFormatLinearPCM && f.mFramesPerPacket == 1 && f.mBytesPerPacket == 4
        && f.mBytesPerFrame == 4 && f.mBitsPerChannel == 32 && (f.mFormatFlags & kAudioFormatFlagIsFloat)
        && !(f.mFormatFlags & kAudioFormatFlagIsBigEndian)
        && (f.mFormatFlags & kAudioFormatFlagIsNonInterleaved) && f.mChannelsPerFrame >= 1
        && f.mChannelsPerFrame <= 64 && f.mSampleRate > 0;
}

// Lays out the list and, with memory, one block of channels times frames samples. Without memory
// m_frames stays 0, which tells prepare to leave the data pointers null. The list has room for one
// buffer even with zero channels.
void BufferList::allocate(UInt32 channels, UInt32 frames, bool withMemory)
{
    m_storage.assign(AudioBufferListByteSize(std::max<UInt32>(channels, 1)), 0);
    m_memory.assign(withMemory ? size_t(channels) * frames : 0, 0.0f);
    m_channels = channels;
    m_frames = withMemory ? frames : 0;
    list()->mNumberBuffers = channels;
}

// Rewrites the whole list each time, because a callee can swap the pointers, sizes or buffer count
// for its own. The caller keeps frames within the allocated size; 512 frames give 2048 bytes per
// buffer.
AudioBufferList* BufferList::prepare(UInt32 frames)
{
    AudioBufferList* l = list();
    l->mNumberBuffers = m_channels;
    for (UInt32 c = 0; c < m_channels; ++c)
        l->mBuffers[c] = { 1, frames * UInt32(sizeof(Float32)), m_frames ? channel(c) : nullptr };
    return l;
}

SystemUnit::SystemUnit(AudioUnit instance, UInt32 inputs, UInt32 outputs)
    : m_instance(instance)
{
    m_inputs.resize(inputs);
    m_outputs.resize(outputs);
    for (auto& i : m_inputs)
        i.format = canonicalFormat(44100.0, 2);
    for (auto& o : m_outputs)
        o.format = canonicalFormat(44100.0, 2);
    // Room up front, so that adding the first 16 notifies does not move the array render walks.
    m_notifies.reserve(16);
}

SystemUnit::~SystemUnit() = default;

OSStatus SystemUnit::initialize()
{
    if (m_initialized)
        return noErr;
    if (OSStatus s = willInitialize(); s != noErr)
        return s;
    // Set before resizeBuffers, which does nothing while the flag is false.
    m_initialized = true;
    try {
        resizeBuffers();
    } catch (...) {
        // Out of memory part way: back to uninitialised, with what was made let go.
        m_initialized = false;
        didUninitialize();
        throw;
    }
    return noErr;
}

void SystemUnit::uninitialize()
{
    // A repeated call does nothing, so didUninitialize is not run twice for one initialize.
    if (!m_initialized)
        return;
    m_initialized = false;
    didUninitialize();
}

// Before initialization this returns at once, so setup can change formats and counts without
// allocating; initialize then makes the first real call. Afterwards it has to follow each change
// of format, element count or m_maxFrames.
void SystemUnit::resizeBuffers()
{
    if (!m_initialized)
        return;
    for (auto& i : m_inputs)
        i.buffers.allocate(i.format.mChannelsPerFrame, m_maxFrames, true);
    for (auto& o : m_outputs)
        o.buffers.allocate(o.format.mChannelsPerFrame, m_maxFrames, true);
}

bool SystemUnit::acceptsFormat(AudioUnitScope, AudioUnitElement, const AudioStreamBasicDescription& f) const
{
    return isCanonical(f);
}

// Stores the format unchecked: the caller has already tested it with acceptsFormat and checked the
// element's range. Any scope but input means output.
OSStatus SystemUnit::applyFormat(
    AudioUnitScope scope, AudioUnitElement element, const AudioStreamBasicDescription& f)
{
    if (scope == kAudioUnitScope_Input)
        m_inputs[element].format = f;
    else
        m_outputs[element].format = f;
    resizeBuffers();
    return noErr;
}

// Elements that remain keep their format and connection; new ones take the format of the last old
// element. Growing two inputs to four gives inputs 2 and 3 the format of input 1. Growing from
// zero uses 44100 Hz stereo.
void SystemUnit::setElementCount(AudioUnitScope scope, UInt32 count)
{
    if (scope == kAudioUnitScope_Input) {
        // Copied, not referenced, since resize can move or drop the element it comes from.
        const AudioStreamBasicDescription f
            = m_inputs.empty() ? canonicalFormat(44100.0, 2) : m_inputs.back().format;
        m_inputs.resize(count);
        // A format ID of 0 marks an element that resize has just added.
        for (auto& i : m_inputs)
            if (i.format.mFormatID == 0)
                i.format = f;
    } else {
        const AudioStreamBasicDescription f
            = m_outputs.empty() ? canonicalFormat(44100.0, 2) : m_outputs.back().format;
        m_outputs.resize(count);
        for (auto& o : m_outputs)
            if (o.format.mFormatID == 0)
                o.format = f;
    }
    resizeBuffers();
}

// Calls the procs from a copy with the mutex released, so a proc can add or remove listeners
// itself. One removed while this runs can still get this call.
void SystemUnit::notify(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element)
{
    std::vector<Listener> snapshot;
    {
        std::lock_guard lock(m_listenersMutex);
        snapshot = m_listeners;
    }
    for (const Listener& l : snapshot)
        if (l.id == id)
            l.proc(l.refCon, m_instance, id, scope, element);
}

// getProperty and setProperty call this first and then index m_inputs and m_outputs by element
// without another range check, so the checks here must stay strict. A new property needs a case
// here and in the getter, the setter or both.
OSStatus SystemUnit::getPropertyInfo(
    AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, UInt32& size, bool& writable)
{
    writable = false;
    auto elementExists = [&]() -> OSStatus {
        if (scope == kAudioUnitScope_Global)
            return element == 0 ? OSStatus(noErr) : OSStatus(kAudioUnitErr_InvalidElement);
        if (scope == kAudioUnitScope_Input)
            return element < m_inputs.size() ? OSStatus(noErr) : OSStatus(kAudioUnitErr_InvalidElement);
        if (scope == kAudioUnitScope_Output)
            return element < m_outputs.size() ? OSStatus(noErr) : OSStatus(kAudioUnitErr_InvalidElement);
        return kAudioUnitErr_InvalidScope;
    };
    switch (id) {
    case kAudioUnitProperty_MakeConnection:
    case kAudioUnitProperty_SetRenderCallback:
        if (scope != kAudioUnitScope_Input && scope != kAudioUnitScope_Global)
            return kAudioUnitErr_InvalidScope;
        if (element >= m_inputs.size())
            return kAudioUnitErr_InvalidElement;
        size = id == kAudioUnitProperty_MakeConnection ? sizeof(AudioUnitConnection)
                                                       : sizeof(AURenderCallbackStruct);
        writable = true;
        return noErr;
    case kAudioUnitProperty_SampleRate:
    case kAudioUnitProperty_StreamFormat:
        if (OSStatus s = elementExists(); s != noErr)
            return s;
        // Global scope stands for output 0 here, so there has to be one.
        if (scope == kAudioUnitScope_Global && m_outputs.empty())
            return kAudioUnitErr_InvalidElement;
        size = id == kAudioUnitProperty_SampleRate ? sizeof(Float64) : sizeof(AudioStreamBasicDescription);
        // A connected input follows its source unit's format, so it is read-only until
        // disconnected. An input fed by a callback stays writable.
        writable = !(scope == kAudioUnitScope_Input && m_inputs[element].source);
        return noErr;
    case kAudioUnitProperty_ParameterList:
        // An empty list: reading it succeeds and writes nothing.
        size = 0;
        return noErr;
    case kAudioUnitProperty_FastDispatch:
        // The element is the selector whose function is wanted, so it is not range-checked here;
        // getProperty rejects selectors that have no fast function.
        if (scope != kAudioUnitScope_Global)
            return kAudioUnitErr_InvalidScope;
        size = sizeof(void*);
        return noErr;
    case kAudioUnitProperty_ElementCount:
        if (scope > kAudioUnitScope_Group)
            return kAudioUnitErr_InvalidScope;
        size = sizeof(UInt32);
        writable = canChangeElementCount(scope);
        return noErr;
    case kAudioUnitProperty_Latency:
    case kAudioUnitProperty_TailTime:
        if (scope != kAudioUnitScope_Global)
            return kAudioUnitErr_InvalidScope;
        size = sizeof(Float64);
        return noErr;
    case kAudioUnitProperty_MaximumFramesPerSlice:
    case kAudioUnitProperty_LastRenderError:
    case kAudioUnitProperty_RenderQuality:
        if (scope != kAudioUnitScope_Global)
            return kAudioUnitErr_InvalidScope;
        size = sizeof(UInt32);
        writable = id != kAudioUnitProperty_LastRenderError;
        return noErr;
    default:
        return kAudioUnitErr_InvalidProperty;
    }
}

// Writes the full value without knowing how much room data has; dispatch passes a temporary when
// the caller's buffer is shorter.
OSStatus SystemUnit::getProperty(
    AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, void* data)
{
    UInt32 size = 0;
    bool writable = false;
    if (OSStatus s = getPropertyInfo(id, scope, element, size, writable); s != noErr)
        return s;
    switch (id) {
    case kAudioUnitProperty_SampleRate:
    case kAudioUnitProperty_StreamFormat: {
        const AudioStreamBasicDescription& f = scope == kAudioUnitScope_Input
            ? m_inputs[element].format
            : m_outputs[scope == kAudioUnitScope_Global ? 0 : element].format;
        if (id == kAudioUnitProperty_SampleRate)
            std::memcpy(data, &f.mSampleRate, sizeof(Float64));
        else
            std::memcpy(data, &f, sizeof f);
        return noErr;
    }
    case kAudioUnitProperty_ParameterList:
        return noErr;
    case kAudioUnitProperty_FastDispatch: {
        void* proc = nullptr;
        if (element == kAudioUnitGetParameterSelect)
            proc = reinterpret_cast<void*>(&SystemUnit::fastGetParameter);
        else if (element == kAudioUnitSetParameterSelect)
            proc = reinterpret_cast<void*>(&SystemUnit::fastSetParameter);
        else if (element == kAudioUnitRenderSelect)
            proc = reinterpret_cast<void*>(&SystemUnit::fastRender);
        else
            return kAudioUnitErr_InvalidElement;
        std::memcpy(data, &proc, sizeof proc);
        return noErr;
    }
    case kAudioUnitProperty_ElementCount: {
        UInt32 n = scope == kAudioUnitScope_Global ? 1
            : scope == kAudioUnitScope_Input       ? UInt32(m_inputs.size())
            : scope == kAudioUnitScope_Output      ? UInt32(m_outputs.size())
                                                   : 0;
        std::memcpy(data, &n, sizeof n);
        return noErr;
    }
    case kAudioUnitProperty_Latency:
    case kAudioUnitProperty_TailTime: {
        const Float64 zero = 0.0;
        std::memcpy(data, &zero, sizeof zero);
        return noErr;
    }
    case kAudioUnitProperty_MaximumFramesPerSlice:
        std::memcpy(data, &m_maxFrames, sizeof m_maxFrames);
        return noErr;
    case kAudioUnitProperty_LastRenderError:
        std::memcpy(data, &m_lastRenderError, sizeof m_lastRenderError);
        // Reading clears it. As render keeps only the first failure, error A followed by error B
        // reads as A, and the next read gives 0.
        m_lastRenderError = 0;
        return noErr;
    case kAudioUnitProperty_RenderQuality: {
        const UInt32 q = UInt32(m_renderQuality);
        std::memcpy(data, &q, sizeof q);
        return noErr;
    }
    default:
        return kAudioUnitErr_InvalidProperty; // write-only ones
    }
}

OSStatus SystemUnit::setProperty(
    AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, const void* data, UInt32 size)
{
    UInt32 expected = 0;
    bool writable = false;
    if (OSStatus s = getPropertyInfo(id, scope, element, expected, writable); s != noErr)
        return s;
    if (!writable)
        return kAudioUnitErr_PropertyNotWritable;
    // A larger size is accepted and the extra bytes are ignored.
    if (size < expected)
        return kAudioUnitErr_InvalidPropertyValue;
    switch (id) {
    case kAudioUnitProperty_MakeConnection: {
        AudioUnitConnection c;
        std::memcpy(&c, data, sizeof c);
        // The check above covered the element argument; the input to connect is named inside the
        // struct and needs its own.
        if (c.destInputNumber >= m_inputs.size())
            return kAudioUnitErr_InvalidElement;
        Input& in = m_inputs[c.destInputNumber];
        // A null source disconnects and leaves the format as it is. Otherwise the input takes over
        // the source's output format, and a refusal returns before the old connection is replaced.
        if (c.sourceAudioUnit) {
            AudioStreamBasicDescription f {};
            UInt32 fsize = sizeof f;
            if (OSStatus s = AudioUnitGetProperty(c.sourceAudioUnit, kAudioUnitProperty_StreamFormat,
                    kAudioUnitScope_Output, c.sourceOutputNumber, &f, &fsize);
                s != noErr)
                return s;
            if (!acceptsFormat(kAudioUnitScope_Input, c.destInputNumber, f))
                return kAudioUnitErr_FormatNotSupported;
            if (!formatsMatchWhereSet(f, in.format)) {
                if (applyFormat(kAudioUnitScope_Input, c.destInputNumber, f) != noErr)
                    return kAudioUnitErr_FormatNotSupported;
                notify(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, c.destInputNumber);
            }
        }
        in.source = c.sourceAudioUnit;
        in.sourceBus = c.sourceOutputNumber;
        // An input has one supplier: making a connection drops the callback, and setting a
        // callback drops the connection.
        in.callback = {};
        notify(id, kAudioUnitScope_Input, c.destInputNumber);
        return noErr;
    }
    case kAudioUnitProperty_SetRenderCallback: {
        AURenderCallbackStruct cb;
        std::memcpy(&cb, data, sizeof cb);
        m_inputs[element].callback = cb;
        // With no source left, the input's format can be set directly again.
        m_inputs[element].source = nullptr;
        notify(id, kAudioUnitScope_Input, element);
        return noErr;
    }
    case kAudioUnitProperty_SampleRate:
    case kAudioUnitProperty_StreamFormat: {
        const AudioUnitElement e = scope == kAudioUnitScope_Global ? 0 : element;
        const AudioUnitScope s
            = scope == kAudioUnitScope_Global ? AudioUnitScope(kAudioUnitScope_Output) : scope;
        // Starts from the current format, so a rate change alters that one field and then goes
        // through the same checks as a full format.
        AudioStreamBasicDescription f = s == kAudioUnitScope_Input ? m_inputs[e].format : m_outputs[e].format;
        const AudioStreamBasicDescription current = f;
        if (id == kAudioUnitProperty_SampleRate)
            std::memcpy(&f.mSampleRate, data, sizeof(Float64));
        else
            std::memcpy(&f, data, sizeof f);
        if (!acceptsFormat(s, e, f))
            return kAudioUnitErr_FormatNotSupported;
        // Setting what is already there neither reallocates nor tells listeners.
        if (formatsMatchWhereSet(f, current))
            return noErr;
        if (OSStatus st = applyFormat(s, e, f); st != noErr)
            return st;
        notify(kAudioUnitProperty_StreamFormat, s, e);
        return noErr;
    }
    case kAudioUnitProperty_ElementCount: {
        UInt32 n;
        std::memcpy(&n, data, sizeof n);
        if (n > 64)
            return kAudioUnitErr_InvalidPropertyValue;
        setElementCount(scope, n);
        notify(id, scope, element);
        return noErr;
    }
    case kAudioUnitProperty_MaximumFramesPerSlice: {
        UInt32 n;
        std::memcpy(&n, data, sizeof n);
        // Zero would leave the buffers without memory, which prepare shows as null data. The upper
        // limit bounds the allocation: 65536 frames take 256 KiB per channel.
        if (n == 0 || n > 65536)
            return kAudioUnitErr_InvalidPropertyValue;
        m_maxFrames = n;
        resizeBuffers();
        notify(id, kAudioUnitScope_Global, 0);
        return noErr;
    }
    case kAudioUnitProperty_RenderQuality: {
        UInt32 q;
        std::memcpy(&q, data, sizeof q);
        // Clamped, not refused: 200 is stored as 127.
        m_renderQuality = Float32(std::min<UInt32>(q, 127));
        return noErr;
    }
    default:
        return kAudioUnitErr_InvalidProperty;
    }
}

// On success out points at the input's own list, which holds either our memory, filled, or
// pointers the supplier put there instead. The next pull of the same input rewrites that list. On
// failure out is left alone.
OSStatus SystemUnit::pullInput(UInt32 bus, AudioUnitRenderActionFlags& flags, const AudioTimeStamp& ts,
    UInt32 frames, AudioBufferList*& out)
{
    if (bus >= m_inputs.size())
        return kAudioUnitErr_InvalidElement;
    Input& in = m_inputs[bus];
    // A channel mismatch means the buffers were not allocated for the current format, as before
    // the first initialize.
    if (in.buffers.channels() != in.format.mChannelsPerFrame || frames > m_maxFrames)
        return kAudioUnitErr_Uninitialized;
    AudioBufferList* list = in.buffers.prepare(frames);
    if (OSStatus status = callInput(bus, flags, ts, frames, list); status != noErr)
        return status;
    if (list->mNumberBuffers != in.format.mChannelsPerFrame)
        return kAudioUnitErr_FormatNotSupported;
    // The supplier may have put in its own memory, so each channel is checked before anyone reads
    // it: 512 frames need 2048 bytes.
    for (UInt32 c = 0; c < list->mNumberBuffers; ++c)
        if (!list->mBuffers[c].mData || list->mBuffers[c].mDataByteSize < frames * sizeof(Float32))
            return kAudioUnitErr_NoConnection;
    out = list;
    return noErr;
}

OSStatus SystemUnit::callInput(UInt32 bus, AudioUnitRenderActionFlags& flags, const AudioTimeStamp& ts,
    UInt32 frames, AudioBufferList* list)
{
    const Input& in = m_inputs[bus];
    // A connected unit is asked for its own output bus, while a callback is given our input
    // number.
    if (in.source)
        return AudioUnitRender(in.source, &flags, &ts, in.sourceBus, frames, list);
    if (in.callback.inputProc)
        return in.callback.inputProc(in.callback.inputProcRefCon, &flags, &ts, bus, frames, list);
    return kAudioUnitErr_NoConnection;
}

// Carries renderConverted's arguments through the converter's void pointer. It holds pointers to
// them, so it is good for one fill only.
struct SystemUnit::ConvertedPull {
    SystemUnit* unit;
    Float64* inputSampleTime;
    AudioUnitRenderActionFlags* flags;
    const AudioTimeStamp* ts;
};

OSStatus SystemUnit::pullConverted(void* context, UInt32 frames, AudioBufferList*& list)
{
    auto* pull = static_cast<ConvertedPull*>(context);
    AudioTimeStamp ts = *pull->ts;
    // Upstream runs at its own rate, so its sample time comes from a separate count of input
    // frames; the rest of the stamp is the output's. From 0, pulls of 512 and 128 frames are
    // stamped 0 and 512 and leave the count at 640.
    ts.mSampleTime = *pull->inputSampleTime;
    const OSStatus s = pull->unit->pullInput(0, *pull->flags, ts, frames, list);
    // A failed pull does not advance the count, so the next one asks for the same time again.
    if (s == noErr)
        *pull->inputSampleTime += frames;
    return s;
}

// The context can live on the stack because fill calls back only before it returns.
// inputSampleTime belongs to the caller and has to persist between renders to keep the input's
// time continuous.
OSStatus SystemUnit::renderConverted(PullConverter& converter, Float64& inputSampleTime,
    AudioUnitRenderActionFlags& flags, const AudioTimeStamp& ts, UInt32 frames, AudioBufferList& out)
{
    ConvertedPull pull { this, &inputSampleTime, &flags, &ts };
    return converter.fill(&SystemUnit::pullConverted, &pull, frames, out);
}

// Once the checks pass, pre-render notifies, renderBus and post-render notifies run in that order.
// A request that fails a check reaches no notify but is recorded as the last render error; a null
// ts or data is refused without being recorded.
OSStatus SystemUnit::render(AudioUnitRenderActionFlags* flagsIn, const AudioTimeStamp* ts, UInt32 bus,
    UInt32 frames, AudioBufferList* data)
{
    if (!ts || !data)
        return paramErr;
    AudioUnitRenderActionFlags localFlags = 0;
    AudioUnitRenderActionFlags& flags = flagsIn ? *flagsIn : localFlags;
    OSStatus status = noErr;
    if (frames > m_maxFrames)
        status = kAudioUnitErr_TooManyFramesToProcess;
    else if (bus >= m_outputs.size())
        status = kAudioUnitErr_InvalidElement;
    else if (!m_initialized)
        status = kAudioUnitErr_Uninitialized;
    else if (data->mNumberBuffers != m_outputs[bus].format.mChannelsPerFrame)
        status = paramErr;
    if (status == noErr) {
        for (const Notify& n : m_notifies) {
            // Each notify gets a copy of the flags, so what it changes there reaches neither
            // renderBus nor the next notify.
            AudioUnitRenderActionFlags f = flags | kAudioUnitRenderAction_PreRender;
            n.proc(n.refCon, &f, ts, bus, frames, data);
        }
        // A null first buffer asks the unit to supply the memory, and then all the buffers are
        // replaced, whatever the others hold. Where lendsSamples is true the null is left for
        // renderBus. Pre-render notifies have already run, so they see the list as the caller
        // passed it.
        if (!data->mBuffers[0].mData && !lendsSamples(bus)) {
            AudioBufferList* own = m_outputs[bus].buffers.prepare(frames);
            for (UInt32 c = 0; c < data->mNumberBuffers; ++c)
                data->mBuffers[c] = own->mBuffers[c];
        }
        status = renderBus(flags, *ts, bus, frames, *data);
        for (const Notify& n : m_notifies) {
            AudioUnitRenderActionFlags f = flags | kAudioUnitRenderAction_PostRender;
            // Post-render notifies run after a failure as well, and this flag is how they learn of
            // it.
            if (status != noErr)
                f |= kAudioUnitRenderAction_PostRenderError;
            n.proc(n.refCon, &f, ts, bus, frames, data);
        }
    }
    // Keeps the first failure until it is read, so later errors do not hide it.
    if (status != noErr && m_lastRenderError == 0)
        m_lastRenderError = status;
    return status;
}

ComponentResult SystemUnit::dispatch(ComponentParameters* cp)
{
    switch (cp->what) {
    // Lists what the outer switch and dispatchEntry handle, so a new selector has to be added here
    // too. Start and stop are reported only by output units.
    case kComponentCanDoSelect: {
        const SInt16 s = argument<SInt16>(cp, 0);
        switch (s) {
        case kComponentOpenSelect:
        case kComponentCloseSelect:
        case kComponentCanDoSelect:
        case kComponentVersionSelect:
        case kAudioUnitInitializeSelect:
        case kAudioUnitUninitializeSelect:
        case kAudioUnitGetPropertyInfoSelect:
        case kAudioUnitGetPropertySelect:
        case kAudioUnitSetPropertySelect:
        case kAudioUnitGetParameterSelect:
        case kAudioUnitSetParameterSelect:
        case kAudioUnitResetSelect:
        case kAudioUnitAddPropertyListenerSelect:
        case kAudioUnitRemovePropertyListenerSelect:
        case kAudioUnitRenderSelect:
        case kAudioUnitAddRenderNotifySelect:
        case kAudioUnitRemoveRenderNotifySelect:
        case kAudioUnitScheduleParametersSelect:
            return 1;
        case kAudioOutputUnitStartSelect:
        case kAudioOutputUnitStopSelect:
            return isOutputUnit() ? 1 : 0;
        default:
            return 0;
        }
    }
    case kComponentVersionSelect:
        return 0x00010000;
    case kAudioUnitInitializeSelect:
        return initialize();
    case kAudioUnitUninitializeSelect:
        uninitialize();
        return noErr;
    case kAudioUnitGetPropertyInfoSelect: {
        UInt32 size = 0;
        bool writable = false;
        const OSStatus s = getPropertyInfo(
            argument<UInt32>(cp, 1), argument<UInt32>(cp, 2), argument<UInt32>(cp, 3), size, writable);
        if (s != noErr)
            return s;
        if (auto* p = argument<UInt32*>(cp, 4))
            *p = size;
        if (auto* p = argument<Boolean*>(cp, 5))
            *p = writable;
        return noErr;
    }
    case kAudioUnitGetPropertySelect: {
        const UInt32 id = argument<UInt32>(cp, 1), scope = argument<UInt32>(cp, 2),
                     element = argument<UInt32>(cp, 3);
        void* data = argument<void*>(cp, 4);
        UInt32* ioSize = argument<UInt32*>(cp, 5);
        if (!ioSize)
            return paramErr;
        UInt32 size = 0;
        bool writable = false;
        if (OSStatus s = getPropertyInfo(id, scope, element, size, writable); s != noErr) {
            *ioSize = 0;
            return s;
        }
        // A null buffer asks for the size alone. Returning before getProperty also means that such
        // a query does not clear the last render error.
        if (!data) {
            *ioSize = size;
            return noErr;
        }
        if (*ioSize == 0 || (requiresExactSize(id) && *ioSize != size))
            return paramErr;
        OSStatus s;
        if (*ioSize >= size) {
            s = getProperty(id, scope, element, data);
            if (s == noErr)
                *ioSize = size;
        } else {
            // The full value is built aside and then cut to fit. A 40-byte stream format read with
            // a size of 16 yields its first 16 bytes, and the reported size stays 16.
            std::vector<unsigned char> temp(size);
            s = getProperty(id, scope, element, temp.data());
            if (s == noErr)
                std::memcpy(data, temp.data(), *ioSize);
        }
        if (s != noErr)
            *ioSize = 0;
        return s;
    }
    case kAudioUnitSetPropertySelect: {
        const void* data = argument<const void*>(cp, 4);
        const UInt32 size = argument<UInt32>(cp, 5);
        // Null data is refused, so a connection is undone by passing a struct whose source is
        // null.
        if (!data || size == 0)
            return paramErr;
        return setProperty(
            argument<UInt32>(cp, 1), argument<UInt32>(cp, 2), argument<UInt32>(cp, 3), data, size);
    }
    case kAudioUnitGetParameterSelect: {
        auto* value = argument<AudioUnitParameterValue*>(cp, 4);
        if (!value)
            return paramErr;
        return getParameter(
            argument<UInt32>(cp, 1), argument<UInt32>(cp, 2), argument<UInt32>(cp, 3), *value);
    }
    case kAudioUnitSetParameterSelect:
        return setParameter(argument<UInt32>(cp, 1), argument<UInt32>(cp, 2), argument<UInt32>(cp, 3),
            argument<float>(cp, 4), argument<UInt32>(cp, 5));
    case kAudioUnitResetSelect:
        return reset(argument<UInt32>(cp, 1), argument<UInt32>(cp, 2));
    case kAudioUnitAddPropertyListenerSelect: {
        auto proc = argument<AudioUnitPropertyListenerProc>(cp, 2);
        if (!proc)
            return paramErr;
        std::lock_guard lock(m_listenersMutex);
        // Duplicates are kept, so a proc added twice for one property is called twice.
        m_listeners.push_back({ argument<UInt32>(cp, 1), proc, argument<void*>(cp, 3) });
        return noErr;
    }
    case kAudioUnitRemovePropertyListenerSelect: {
        const UInt32 id = argument<UInt32>(cp, 1);
        auto proc = argument<AudioUnitPropertyListenerProc>(cp, 2);
        std::lock_guard lock(m_listenersMutex);
        // The refCon is not compared: all entries with this ID and proc go, whatever refCon they
        // were added with. Finding none is not an error.
        std::erase_if(m_listeners, [&](const Listener& l) { return l.id == id && l.proc == proc; });
        return noErr;
    }
    case kAudioUnitRenderSelect:
        return render(argument<AudioUnitRenderActionFlags*>(cp, 1), argument<const AudioTimeStamp*>(cp, 2),
            argument<UInt32>(cp, 3), argument<UInt32>(cp, 4), argument<AudioBufferList*>(cp, 5));
    case kAudioUnitAddRenderNotifySelect: {
        auto proc = argument<AURenderCallback>(cp, 1);
        void* refCon = argument<void*>(cp, 2);
        if (!proc)
            return paramErr;
        // Unlike property listeners, a pair of proc and refCon is held once, so a repeated add
        // succeeds without effect and one removal is enough.
        for (const Notify& n : m_notifies)
            if (n.proc == proc && n.refCon == refCon)
                return noErr;
        m_notifies.push_back({ proc, refCon });
        return noErr;
    }
    case kAudioUnitRemoveRenderNotifySelect: {
        auto proc = argument<AURenderCallback>(cp, 1);
        void* refCon = argument<void*>(cp, 2);
        auto it = std::find_if(m_notifies.begin(), m_notifies.end(),
            [&](const Notify& n) { return n.proc == proc && n.refCon == refCon; });
        if (it != m_notifies.end())
            m_notifies.erase(it);
        return noErr;
    }
    case kAudioUnitScheduleParametersSelect: {
        const auto* events = argument<const AudioUnitParameterEvent*>(cp, 1);
        const UInt32 count = argument<UInt32>(cp, 2);
        if (!events && count)
            return paramErr;
        // Events are applied in order up to the first failure; those before it stay applied.
        for (UInt32 i = 0; i < count; ++i) {
            const AudioUnitParameterEvent& e = events[i];
            // Our units do not ramp: a ramp lands on its end value.
            const bool immediate = e.eventType == kParameterEvent_Immediate;
            const OSStatus s = setParameter(e.parameter, e.scope, e.element,
                immediate ? e.eventValues.immediate.value : e.eventValues.ramp.endValue,
                immediate ? e.eventValues.immediate.bufferOffset : 0);
            if (s != noErr)
                return s;
        }
        return noErr;
    }
    case kAudioOutputUnitStartSelect:
        return start();
    case kAudioOutputUnitStopSelect:
        return stop();
    default:
        return badComponentSelector;
    }
}

// The fast functions skip dispatch and its argument unpacking. Their storage has to be the
// SystemUnit pointer that dispatchEntry stored for the instance.
OSStatus SystemUnit::fastGetParameter(void* storage, AudioUnitParameterID id, AudioUnitScope scope,
    AudioUnitElement element, AudioUnitParameterValue* value)
{
    if (!storage || !value)
        return paramErr;
    return static_cast<SystemUnit*>(storage)->getParameter(id, scope, element, *value);
}

OSStatus SystemUnit::fastSetParameter(void* storage, AudioUnitParameterID id, AudioUnitScope scope,
    AudioUnitElement element, AudioUnitParameterValue value, UInt32 offset)
{
    if (!storage)
        return paramErr;
    return static_cast<SystemUnit*>(storage)->setParameter(id, scope, element, value, offset);
}

OSStatus SystemUnit::fastRender(void* storage, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* ts,
    UInt32 bus, UInt32 frames, AudioBufferList* data)
{
    if (!storage)
        return paramErr;
    return static_cast<SystemUnit*>(storage)->render(flags, ts, bus, frames, data);
}

// Callers expect a result code, so exceptions end here: failed allocation becomes memFullErr, a
// thrown OSStatus is returned as it is, and anything else gives -1. Open and close are handled
// here because dispatch needs a unit that exists before and after the call.
ComponentResult dispatchEntry(ComponentParameters* cp, Handle storage, SystemUnit* (*make)(AudioUnit))
{
    try {
        if (cp->what == kComponentOpenSelect) {
            auto ci = argument<ComponentInstance>(cp, 0);
            // Storage is cast back to SystemUnit later, so it must hold exactly that pointer type,
            // which make returns. If make throws, no storage is set.
            SetComponentInstanceStorage(ci, reinterpret_cast<Handle>(make(ci)));
            return noErr;
        }
        auto* unit = reinterpret_cast<SystemUnit*>(storage);
        if (!unit)
            return paramErr;
        if (cp->what == kComponentCloseSelect) {
            delete unit;
            return noErr;
        }
        return unit->dispatch(cp);
    } catch (const std::bad_alloc&) {
        return memFullErr;
    } catch (OSStatus s) {
        return s;
    } catch (...) {
        return -1;
    }
}

} // namespace audiounit
