/*
 * Puts sound into DV frames on their way out by standing in front of the system's DV handler
 * component. Installing a pull hook also registers the interposer, which opens the real handler
 * behind each of its own instances and passes calls on to it. A write whose size matches a DV
 * frame first goes to the minder, which pulls samples into the hook's block and writes them into
 * the frame in place. Settings, hook and frame count live in one process-wide state under one
 * lock, held for the whole of a frame.
 */
#include "ZRKNDVFrameMinder.h"

#include "DVFrameAccess.h"
#include "OutputLog.h"
#include "ZRKNSynchronizable.h"

#include <AudioUnit/AUComponent.h>
#include <AudioUnit/ComponentDispatch.h>
#include <CoreServices/MacMemory.h>
#include <QuickTime/IsochronousDataHandler.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>

namespace
{

// The hook and its sample block are owned here and, like the other fields, are touched only under
// the lock.
struct MinderState {
    ZRKNSynchronizable lock;
    std::uint32_t frameCount = 0;
    DVFramePullHook* hook = nullptr;
    std::int32_t rateCode = kDVRate48k;
    std::int32_t bits = 16;
    std::int32_t channels = 2;
};

MinderState& minder()
{
    static MinderState* state = new MinderState; // outlives every thread that writes frames
    return *state;
}

// Holds the minder's lock for a scope, so early returns release it too. Copying is barred because
// a copy would unlock a second time.
class MinderLock
{
public:
    MinderLock() { minder().lock.Lock(); }
    ~MinderLock() { minder().lock.Unlock(); }
    MinderLock(const MinderLock&) = delete;
    MinderLock& operator=(const MinderLock&) = delete;
};

void freeHook(DVFramePullHook* hook)
{
    if (!hook)
        return;
    // The block came from calloc and the hook from new, so each needs its own kind of release.
    std::free(hook->params.block);
    delete hook;
}

// Atomic because installing writes it while another thread may be opening an interposer instance,
// which reads it.
std::atomic<Component> g_capturedHandler { nullptr };

constexpr std::uint32_t kDVFrameSizes[] = { 120000, 144000, 240000, 288000, 480000, 576000 };
constexpr OSErr kNoHandlerErr = -3005;
constexpr OSErr kInstallErr = -42;

} // namespace

OSStatus ZRKNDVFrameMinder::SetAudioSettings(
    std::int32_t sampleRate, std::int32_t bits, std::int32_t channels)
{
    std::int32_t code;
    switch (sampleRate) {
    case 32000:
        code = kDVRate32k;
        break;
    case 44100:
        code = kDVRate44k;
        break;
    case 48000:
        code = kDVRate48k;
        break;
    default:
        return paramErr;
    }
    MinderLock lock;
    // Rate and bits apply from the next frame. The channel count is copied into a hook when that
    // hook is made, so a change of channels needs SetFramePullHook called again afterwards.
    minder().rateCode = code;
    minder().bits = bits;
    minder().channels = channels;
    return noErr;
}

OSStatus ZRKNDVFrameMinder::SetFramePullHook(DVFramePullProc pull, std::uint32_t blockBytes)
{
    {
        MinderLock lock;
        // The lock is held while a frame is processed, so the old block cannot be freed under a
        // running pull. The old hook goes first, and if the new one cannot be allocated there is
        // none.
        freeHook(minder().hook);
        minder().hook = nullptr;
        if (pull) {
            auto* hook = new (std::nothrow) DVFramePullHook;
            // Asking for at least one byte makes a null answer mean lack of memory even when
            // blockBytes is 0.
            void* block = std::calloc(blockBytes ? blockBytes : 1, 1);
            if (!hook || !block) {
                delete hook;
                std::free(block);
                videomedia::outputLog(
                    0, "ZRKNDVFrameMinder: no memory for a %u-byte audio block\n", blockBytes);
            } else {
                hook->pull = pull;
                hook->params.channels = minder().channels;
                hook->params.blockBytes = blockBytes;
                hook->params.block = static_cast<std::int16_t*>(block);
                minder().hook = hook;
            }
        }
    }
    // Done after the scope above has released the minder lock, so outgoing frames are not held up
    // while components are searched and registered.
    if (pull)
        EnsureDVHandlerInterposer();
    return noErr;
}

std::uint32_t ZRKNDVFrameMinder::FrameCount()
{
    MinderLock lock;
    return minder().frameCount;
}

OSStatus ZRKNDVFrameMinder::HandleFrame(std::uint8_t* frame, std::uint32_t frameBytes)
{
    MinderLock lock;
    OSStatus status = noErr;
    if (minder().hook)
        status = ProcessFrame(minder().hook, frame, frameBytes);
    // Counted after processing whatever the status, so during a pull the count does not yet
    // include the current frame.
    ++minder().frameCount;
    return status;
}

OSStatus ZRKNDVFrameMinder::ProcessFrame(DVFramePullHook* hook, std::uint8_t* frame, std::uint32_t frameBytes)
{
    const DVFrameInfo info = DVFrameInfoInit(frame, frameBytes);
    // A header that claims more sequences than the frame holds would send the writes past it.
    if (!DVFrameGeometryIsWhole(info)) {
        videomedia::outputLog(0,
            "ZRKNDVFrameMinder: a %u-byte frame whose header claims %u sequences passes untouched\n",
            frameBytes, DVSequenceCount(info));
        return noErr;
    }
    const std::int32_t rateCode = minder().rateCode, bits = minder().bits;
    const std::int32_t channels = hook->params.channels; // the layout the block was made for
    // The cycle position lives in the hook, so the varying sample counts carry on from frame to
    // frame and restart at 0 with a new hook.
    const std::uint32_t samples = DVAudioSamplesForFrame(info, rateCode, &hook->cyclePosition);
    OSStatus status;
    // Exceptions stop here because the caller is a component entry point. After a throw no sound
    // is written, whereas a pull that returns an error still has its block written before the
    // status is answered.
    try {
        status = hook->pull(frame, frameBytes, &hook->params, samples);
    } catch (int thrown) {
        return thrown;
    } catch (...) {
        return -1;
    }
    DVWriteAAUXPacks(info, rateCode, bits, channels, samples);
    // Turns the block's bytes into a capacity in sample frames: 8192 bytes with 2 channels are
    // 8192 / 4 = 2048. The fallback of 1 avoids a division by zero.
    const std::size_t frameBytesPerSample = channels > 0 ? std::size_t(channels) * sizeof(std::int16_t) : 1;
    DVWriteAudioSamples(
        info, hook->params.block, hook->params.blockBytes / frameBytesPerSample, bits, channels, samples);
    return status;
}

std::uint32_t ZRKNDVFrameMinder::SubtractDropFrameAdjustment(std::uint32_t f)
{
    // Drop-frame numbering skips two numbers a minute except in every tenth, which makes 18 per
    // ten minutes. Count 1802 becomes 1800, and 19802 becomes 19802 - 18 - 2 = 19782.
    const std::uint32_t r = f - 18 * (f / 18000) - 2 * ((f / 1800) % 10);
    if (f % 1800 > 1798)
        return r - (f % 1800) + 1798;
    return r;
}

ComponentResult DVHandlerInterposerInspectWrite(Handle /*storage*/, IDHParameterBlock* pb)
{
    if (!pb || !pb->buffer)
        return noErr;
    // The requested size is the only sign of a DV frame; a write of another length passes on
    // unchanged and uncounted.
    for (const std::uint32_t size : kDVFrameSizes)
        if (pb->requestedCount == size)
            return ZRKNDVFrameMinder::HandleFrame(static_cast<std::uint8_t*>(pb->buffer), pb->requestedCount);
    return noErr;
}

ComponentResult DVHandlerInterposerEntry(ComponentParameters* cp, Handle storage)
{
    using componentdispatch::argument;
    using componentdispatch::argumentCount;
    // The captured handler's instance, kept pointer-sized.
    auto* inner = reinterpret_cast<ComponentInstance*>(storage ? *storage : nullptr);
    // Each interposer instance keeps its own instance of the captured handler in its storage
    // handle. Open creates the pair, close takes it apart, and other calls are forwarded to the
    // inner instance.
    switch (cp->what) {
    case kComponentOpenSelect: {
        ComponentInstance self = argument<ComponentInstance>(cp, 0);
        ComponentInstance opened = nullptr;
        const OSErr status = OpenAComponent(g_capturedHandler.load(), &opened);
        if (status != noErr)
            return status;
        Handle kept = NewHandle(sizeof(ComponentInstance));
        if (!kept) {
            // The inner handler has to be closed here, since without storage no later close call
            // could find it.
            CloseComponent(opened);
            return memFullErr;
        }
        *reinterpret_cast<ComponentInstance*>(*kept) = opened;
        SetComponentInstanceStorage(self, kept);
        return noErr;
    }
    case kComponentCloseSelect:
        // Storage is null when the open did not get as far as setting it, and then there is
        // nothing to release.
        if (storage) {
            if (*inner)
                CloseComponent(*inner);
            DisposeHandle(storage);
        }
        return noErr;
    case kIDHWriteSelect:
        if (argumentCount(cp) > 0 && argument<IDHParameterBlock*>(cp, 0)) {
            const ComponentResult inspected
                = DVHandlerInterposerInspectWrite(storage, argument<IDHParameterBlock*>(cp, 0));
            // An error from the minder ends the call here, so the captured handler never receives
            // that write.
            if (inspected != noErr)
                return inspected;
        }
        [[fallthrough]];
    default:
        if (!inner || !*inner)
            return badComponentInstance;
        return DelegateComponentCall(cp, *inner);
    }
}

OSErr InstallDVHandlerInterposer(Component handler)
{
    ComponentDescription description {};
    Handle name = NewHandle(0), info = NewHandle(0), icon = NewHandle(0);
    OSErr status = GetComponentInfo(handler, &description, name, info, icon);
    if (status == noErr) {
        // Registered with the handler's own description and name, so that a search for the DV
        // handler matches the interposer as well.
        Component interposer = RegisterComponent(&description, DVHandlerInterposerEntry, 0, name, info, icon);
        // Set before the capture because the interposer can be opened as soon as it is registered.
        // After a successful capture it is replaced by the identifier CaptureComponent returns,
        // which is the one that reaches the captured handler.
        g_capturedHandler = handler;
        Component captured = interposer ? CaptureComponent(handler, interposer) : nullptr;
        if (captured)
            g_capturedHandler = captured;
        else {
            // A failed capture withdraws the registration, so no interposer stays behind without a
            // captured handler.
            if (interposer)
                UnregisterComponent(interposer);
            status = kInstallErr;
        }
    }
    DisposeHandle(name);
    DisposeHandle(info);
    DisposeHandle(icon);
    return status;
}

OSErr InstallSystemDVHandlerInterposer()
{
    // The zero flags mask leaves component flags out of the match; type, subtype and manufacturer
    // decide.
    ComponentDescription looking { kIDHComponentType, kIDHSubtypeDV, kAudioUnitManufacturer_System, 0, 0 };
    Component handler = FindNextComponent(nullptr, &looking);
    if (!handler)
        return kNoHandlerErr;
    return InstallDVHandlerInterposer(handler);
}

OSErr EnsureDVHandlerInterposer()
{
    // Until it succeeds: the handler may be registered after the first hook.
    static std::mutex mutex;
    static bool installed = false;
    // The mutex covers both the test and the installation, so two threads setting hooks at once
    // cannot stack two interposers.
    std::lock_guard lock(mutex);
    if (installed)
        return noErr;
    const OSErr status = InstallSystemDVHandlerInterposer();
    installed = status == noErr;
    if (!installed)
        videomedia::outputLog(0, "ZRKNDVFrameMinder: no DV handler interposer (%d)\n", int(status));
    return noErr;
}
