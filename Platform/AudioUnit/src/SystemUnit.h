#pragma once
// The base of the platform's own units (output units, matrix mixer, format converter): elements
// with stream formats, inputs fed by connections or render callbacks, property listeners,
// render notifications and the entry routine. Buffers are sized when the unit initialises or its
// formats or maximum frames change (under the graph edit lock), never while rendering.

#include <AudioUnit/AudioUnitProperties.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace audiounit
{

class PullConverter;

// Our units' native format: 32-bit float, non-interleaved.
AudioStreamBasicDescription canonicalFormat(Float64 rate, UInt32 channels);
bool isCanonical(const AudioStreamBasicDescription& f);

// An AudioBufferList with room for `channels` buffers and, optionally, its own sample memory.
class BufferList
{
public:
    void allocate(UInt32 channels, UInt32 frames, bool withMemory);
    AudioBufferList* list() { return reinterpret_cast<AudioBufferList*>(m_storage.data()); }
    // Points every buffer at its own memory, sized for `frames`.
    AudioBufferList* prepare(UInt32 frames);
    UInt32 channels() const { return m_channels; }
    Float32* channel(UInt32 c) { return m_memory.data() + size_t(c) * m_frames; }

private:
    std::vector<unsigned char> m_storage;
    std::vector<Float32> m_memory;
    UInt32 m_channels = 0;
    UInt32 m_frames = 0;
};

class SystemUnit
{
public:
    SystemUnit(AudioUnit instance, UInt32 inputs, UInt32 outputs);
    virtual ~SystemUnit();
    SystemUnit(const SystemUnit&) = delete;
    SystemUnit& operator=(const SystemUnit&) = delete;

    AudioUnit instance() const { return m_instance; }

    // The entry routine's work; exceptions are turned into statuses by the caller.
    ComponentResult dispatch(ComponentParameters* cp);

    OSStatus initialize();
    void uninitialize();
    virtual OSStatus getPropertyInfo(
        AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, UInt32& size, bool& writable);
    virtual OSStatus getProperty(
        AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, void* data);
    virtual OSStatus setProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
        const void* data, UInt32 size);
    virtual OSStatus getParameter(
        AudioUnitParameterID, AudioUnitScope, AudioUnitElement, AudioUnitParameterValue&)
    {
        return kAudioUnitErr_InvalidParameter;
    }
    virtual OSStatus setParameter(
        AudioUnitParameterID, AudioUnitScope, AudioUnitElement, AudioUnitParameterValue, UInt32)
    {
        return kAudioUnitErr_InvalidParameter;
    }
    virtual OSStatus reset(AudioUnitScope, AudioUnitElement) { return noErr; }
    virtual bool isOutputUnit() const { return false; }
    // Properties whose readers must ask for exactly their size (paramErr otherwise).
    virtual bool requiresExactSize(AudioUnitPropertyID) const { return false; }
    virtual OSStatus start() { return badComponentSelector; }
    virtual OSStatus stop() { return badComponentSelector; }

    // Render thread: notifications around renderBus; gives the caller our memory when it has none.
    OSStatus render(AudioUnitRenderActionFlags* flags, const AudioTimeStamp* ts, UInt32 bus, UInt32 frames,
        AudioBufferList* data);

    static OSStatus fastGetParameter(
        void*, AudioUnitParameterID, AudioUnitScope, AudioUnitElement, AudioUnitParameterValue*);
    static OSStatus fastSetParameter(
        void*, AudioUnitParameterID, AudioUnitScope, AudioUnitElement, AudioUnitParameterValue, UInt32);
    static OSStatus fastRender(
        void*, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32, UInt32, AudioBufferList*);

protected:
    struct Input {
        AudioStreamBasicDescription format;
        AudioUnit source = nullptr;
        UInt32 sourceBus = 0;
        AURenderCallbackStruct callback {};
        BufferList buffers;
    };
    struct Output {
        AudioStreamBasicDescription format;
        BufferList buffers;
    };

    // Render thread: whether renderBus itself points a caller without memory at samples it
    // already holds (read only), instead of being given the unit's own buffers to fill.
    virtual bool lendsSamples(UInt32) const { return false; }
    // Render thread: fills `out` (frames of the bus's format) from the unit's inputs.
    virtual OSStatus renderBus(AudioUnitRenderActionFlags& flags, const AudioTimeStamp& ts, UInt32 bus,
        UInt32 frames, AudioBufferList& out)
        = 0;
    // Render thread: pulls input `bus`; on success `out` points at the samples, one float buffer
    // per channel.
    virtual OSStatus pullInput(UInt32 bus, AudioUnitRenderActionFlags& flags, const AudioTimeStamp& ts,
        UInt32 frames, AudioBufferList*& out);
    // Render thread: asks input `bus`'s connection or callback for `frames` frames into `list`.
    OSStatus callInput(UInt32 bus, AudioUnitRenderActionFlags& flags, const AudioTimeStamp& ts, UInt32 frames,
        AudioBufferList* list);
    // Render thread: fills `out` (`frames` frames) with input 0 converted by `converter`. The input
    // is pulled at its own sample time, `inputSampleTime`, which advances by the frames pulled.
    OSStatus renderConverted(PullConverter& converter, Float64& inputSampleTime,
        AudioUnitRenderActionFlags& flags, const AudioTimeStamp& ts, UInt32 frames, AudioBufferList& out);

    virtual bool acceptsFormat(
        AudioUnitScope scope, AudioUnitElement element, const AudioStreamBasicDescription& f) const;
    virtual bool canChangeElementCount(AudioUnitScope) const { return false; }
    // A format was set on (scope, element); the default keeps it for that element only.
    virtual OSStatus applyFormat(
        AudioUnitScope scope, AudioUnitElement element, const AudioStreamBasicDescription& f);
    // Formats, counts or maximum frames changed: size buffers and tables again.
    virtual void resizeBuffers();
    virtual OSStatus willInitialize() { return noErr; }
    virtual void didUninitialize() { }

    void notify(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element);
    void setElementCount(AudioUnitScope scope, UInt32 count);
    bool initialized() const { return m_initialized.load(); }
    UInt32 maxFrames() const { return m_maxFrames; }

    std::vector<Input> m_inputs;
    std::vector<Output> m_outputs;

private:
    struct Listener {
        AudioUnitPropertyID id;
        AudioUnitPropertyListenerProc proc;
        void* refCon;
    };
    struct Notify {
        AURenderCallback proc;
        void* refCon;
    };
    struct ConvertedPull;
    static OSStatus pullConverted(void* context, UInt32 frames, AudioBufferList*& list);

    AudioUnit m_instance;
    UInt32 m_maxFrames = 1024;
    std::atomic<bool> m_initialized { false }; // device notices read it on their own thread
    OSStatus m_lastRenderError = 0;
    Float32 m_renderQuality = 127;
    std::mutex m_listenersMutex; // listeners are added on control threads, told on others
    std::vector<Listener> m_listeners;
    std::vector<Notify> m_notifies; // changed under the graph edit lock only
};

// Entry routine for a unit class constructed as Unit(AudioUnit).
ComponentResult dispatchEntry(ComponentParameters* cp, Handle storage, SystemUnit* (*make)(AudioUnit));
template <class Unit> ComponentResult systemUnitEntry(ComponentParameters* cp, Handle storage)
{
    return dispatchEntry(cp, storage, [](AudioUnit ci) -> SystemUnit* { return new Unit(ci); });
}

// The units made elsewhere, for the registry.
ComponentResult defaultOutputEntry(ComponentParameters*, Handle);
ComponentResult halOutputEntry(ComponentParameters*, Handle);
ComponentResult genericOutputEntry(ComponentParameters*, Handle);
ComponentResult pulledOutputEntry(ComponentParameters*, Handle);
ComponentResult matrixMixerEntry(ComponentParameters*, Handle);
ComponentResult converterEntry(ComponentParameters*, Handle);

} // namespace audiounit
