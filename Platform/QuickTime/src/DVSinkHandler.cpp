// The DV handler over files and pipes.

#include <AudioUnit/AUComponent.h>
#include <AudioUnit/ComponentDispatch.h>
#include <CoreServices/FileRefs.h>
#include <CoreServices/MacMemory.h>
#include <QuickTime/IsochronousDataHandler.h>

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

// Guards g_sinks, which IDHSetDVSinks replaces while instances may be opening or listing devices.
// It is held only to copy from the list, not during file work.
std::mutex g_sinksMutex;
std::vector<std::string> g_sinks;

// One per open component instance; fd is -1 while its device is closed.
struct HandlerInstance {
    int fd = -1;
};

// The storage is a plain HandlerInstance pointer cast to Handle at open, not a Memory Manager
// handle, so no handle call may be made on it.
HandlerInstance* instanceOf(Handle storage)
{
    return storage ? reinterpret_cast<HandlerInstance*>(storage) : nullptr;
}

// Opens the first sink of the list. A device already open keeps its descriptor, so a changed list
// takes effect only after a close and a new open.
ComponentResult openDevice(HandlerInstance* self)
{
    if (self->fd >= 0)
        return noErr;
    // The path is copied so that the lock is free during open, which on a named pipe waits for a
    // reader.
    std::string path;
    {
        std::lock_guard lock(g_sinksMutex);
        if (g_sinks.empty())
            return kIDHErrDeviceNotConfigured;
        path = g_sinks.front();
    }
    // Appending keeps what a file already holds, so frames written after a reopen follow the
    // earlier ones.
    self->fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    return self->fd >= 0 ? ComponentResult(noErr) : ComponentResult(ioErr);
}

void closeDevice(HandlerInstance* self)
{
    if (self->fd >= 0)
        ::close(self->fd);
    // Resetting to -1 lets a second close, or the component's own close after it, do nothing.
    self->fd = -1;
}

ComponentResult writeFrame(HandlerInstance* self, IDHParameterBlock* pb)
{
    // A null buffer is accepted for a count of 0. On paramErr the block's fields are left
    // untouched.
    if (!pb || (!pb->buffer && pb->requestedCount))
        return paramErr;
    pb->actualCount = 0;
    if (self->fd < 0)
        return pb->result = kIDHErrDeviceNotOpened;
    const auto* bytes = static_cast<const char*>(pb->buffer);
    // A pipe may take part of a frame: if 65536 of 120000 bytes go through, the next write offers
    // the remaining 54464. An interrupted write is retried, and after an ioErr actualCount still
    // tells how many bytes went out.
    while (pb->actualCount < pb->requestedCount) {
        const ssize_t n = ::write(self->fd, bytes + pb->actualCount, pb->requestedCount - pb->actualCount);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return pb->result = ioErr;
        pb->actualCount += UInt32(n);
    }
    return pb->result = noErr;
}

ComponentResult deviceList(QTAtomContainer* out)
{
    if (!out)
        return paramErr;
    std::vector<std::string> sinks;
    {
        std::lock_guard lock(g_sinksMutex);
        sinks = g_sinks;
    }
    // Builds one device atom per sink, with IDs from 1 in list order, each holding the path as its
    // name without a terminating zero.
    OSErr status = QTNewAtomContainer(out);
    for (size_t i = 0; status == noErr && i < sinks.size(); ++i) {
        QTAtom device = 0;
        status = QTInsertChild(
            *out, kParentAtomIsContainer, kIDHDeviceAtomType, QTAtomID(i + 1), 0, 0, nullptr, &device);
        if (status == noErr)
            status = QTInsertChild(
                *out, device, kIDHNameAtomType, 1, 0, long(sinks[i].size()), sinks[i].data(), nullptr);
    }
    // A list that fails part way is disposed of and nulled, so the caller gets a whole list or
    // none.
    if (status != noErr && *out) {
        QTDisposeAtomContainer(*out);
        *out = nullptr;
    }
    return status;
}

ComponentResult handlerEntry(ComponentParameters* cp, Handle storage)
{
    using componentdispatch::argument;
    using componentdispatch::argumentCount;
    switch (cp->what) {
    // The instance made here comes back as storage on later calls and is deleted at close.
    case kComponentOpenSelect: {
        auto* self = new (std::nothrow) HandlerInstance;
        if (!self)
            return memFullErr;
        SetComponentInstanceStorage(argument<ComponentInstance>(cp, 0), reinterpret_cast<Handle>(self));
        return noErr;
    }
    case kComponentCloseSelect:
        // Storage is null when open failed to allocate, and there is nothing to free then.
        if (auto* self = instanceOf(storage)) {
            closeDevice(self);
            delete self;
        }
        return noErr;
    case kComponentCanDoSelect: {
        const SInt16 what = argumentCount(cp) > 0 ? argument<SInt16>(cp, 0) : 0;
        return what == kIDHGetDeviceListSelect || what == kIDHOpenDeviceSelect
            || what == kIDHCloseDeviceSelect || what == kIDHWriteSelect;
    }
    case kIDHGetDeviceListSelect:
        return deviceList(argumentCount(cp) > 0 ? argument<QTAtomContainer*>(cp, 0) : nullptr);
    case kIDHOpenDeviceSelect:
        return instanceOf(storage) ? openDevice(instanceOf(storage)) : badComponentInstance;
    case kIDHCloseDeviceSelect:
        if (!instanceOf(storage))
            return badComponentInstance;
        closeDevice(instanceOf(storage));
        return noErr;
    case kIDHWriteSelect:
        if (!instanceOf(storage))
            return badComponentInstance;
        return writeFrame(
            instanceOf(storage), argumentCount(cp) > 0 ? argument<IDHParameterBlock*>(cp, 0) : nullptr);
    default:
        return badComponentSelector;
    }
}

} // namespace

extern "C" {

ComponentResult IDHGetDeviceList(ComponentInstance idh, QTAtomContainer* deviceList)
{
    return componentdispatch::call(idh, kIDHGetDeviceListSelect, deviceList);
}

ComponentResult IDHOpenDevice(ComponentInstance idh, UInt32 permissions)
{
    return componentdispatch::call(idh, kIDHOpenDeviceSelect, permissions);
}

ComponentResult IDHCloseDevice(ComponentInstance idh)
{
    return componentdispatch::call(idh, kIDHCloseDeviceSelect);
}

ComponentResult IDHWrite(ComponentInstance idh, IDHParameterBlock* pb)
{
    return componentdispatch::call(idh, kIDHWriteSelect, pb);
}

// The handler is registered on the first call only; each call replaces the whole list. Null
// entries are skipped, and null paths empty the list, after which opening answers
// kIDHErrDeviceNotConfigured.
void IDHSetDVSinks(const char* const* paths, int count)
{
    static std::once_flag once;
    std::call_once(once, [] {
        ComponentDescription d { kIDHComponentType, kIDHSubtypeDV, kAudioUnitManufacturer_System, 0, 0 };
        RegisterComponentWithNames(&d, handlerEntry, "DV", "DV frames to a file or pipe");
    });
    std::lock_guard lock(g_sinksMutex);
    g_sinks.clear();
    for (int i = 0; paths && i < count; ++i)
        if (paths[i])
            g_sinks.emplace_back(paths[i]);
}

} // extern "C"
