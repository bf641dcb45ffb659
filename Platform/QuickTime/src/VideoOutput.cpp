// Video-output components over providers: the calls, the mode list and the exclusive Begin.

#include "BigEndian.h"

#include <AudioUnit/AUComponent.h>
#include <AudioUnit/ComponentDispatch.h>
#include <QuickTime/TimeBases.h>
#include <QuickTime/VideoOutput.h>

#include <map>
#include <mutex>
#include <new>

namespace quicktime
{

QTAtomContainer VideoOutputProvider::displayModeList()
{
    return newDisplayModeList(displayModes());
}

ComponentResult VideoOutputProvider::soundOutput(long, Component*)
{
    return badComponentSelector;
}

ComponentResult VideoOutputProvider::copyAudioDeviceUID(long, CFStringRef*)
{
    return badComponentSelector;
}

ComponentResult VideoOutputProvider::setAnamorphic(long)
{
    return badComponentSelector;
}

namespace
{

struct Registration {
    std::shared_ptr<VideoOutputProvider> provider;
    ComponentInstance begunBy = nullptr;
};

std::mutex g_mutex;
std::map<Component, Registration> g_outputs;

struct OutputInstance {
    ComponentInstance self = nullptr;
    Component component = nullptr;
    std::shared_ptr<VideoOutputProvider> provider;
    long modeID = 0;
    bool begun = false;
    ComponentInstance clock = nullptr;
    std::string clientName;
};

OutputInstance* instanceOf(Handle storage)
{
    return reinterpret_cast<OutputInstance*>(storage);
}

bool findMode(VideoOutputProvider& provider, long id, VideoOutputMode& out)
{
    for (auto& mode : provider.displayModes())
        if (mode.id == id) {
            out = std::move(mode);
            return true;
        }
    return false;
}

ComponentResult begin(OutputInstance* self)
{
    if (self->begun)
        return noErr;
    VideoOutputMode mode;
    if (!findMode(*self->provider, self->modeID, mode))
        return kQTVideoOutputBadModeErr;
    {
        std::lock_guard lock(g_mutex);
        auto& reg = g_outputs[self->component];
        if (reg.begunBy && reg.begunBy != self->self)
            return videoOutputInUseErr;
        reg.begunBy = self->self;
    }
    const OSErr status = self->provider->begin(mode);
    std::lock_guard lock(g_mutex);
    if (status != noErr) {
        g_outputs[self->component].begunBy = nullptr;
        return status;
    }
    self->begun = true;
    return noErr;
}

void end(OutputInstance* self)
{
    if (!self->begun)
        return;
    self->provider->end();
    self->begun = false;
    std::lock_guard lock(g_mutex);
    const auto found = g_outputs.find(self->component);
    if (found != g_outputs.end() && found->second.begunBy == self->self)
        found->second.begunBy = nullptr;
}

ComponentResult openInstance(ComponentInstance ci)
{
    const Component component = GetComponentFromInstance(ci);
    std::shared_ptr<VideoOutputProvider> provider;
    {
        std::lock_guard lock(g_mutex);
        const auto found = g_outputs.find(component);
        if (found == g_outputs.end())
            return cantOpenHandler;
        provider = found->second.provider;
    }
    auto* self = new (std::nothrow) OutputInstance;
    if (!self)
        return memFullErr;
    self->self = ci;
    self->component = component;
    self->provider = std::move(provider);
    SetComponentInstanceStorage(ci, reinterpret_cast<Handle>(self));
    return noErr;
}

void closeInstance(OutputInstance* self)
{
    end(self);
    if (self->clock)
        CloseComponent(self->clock);
    delete self;
}

ComponentResult getClock(OutputInstance* self, ComponentInstance* clock)
{
    if (!clock)
        return paramErr;
    if (!self->clock) {
        const Component c = self->provider->clock();
        if (!c)
            return badComponentType;
        const OSErr status = OpenAComponent(c, &self->clock);
        if (status != noErr)
            return status;
    }
    *clock = self->clock;
    return noErr;
}

bool optional(SInt16 selector)
{
    switch (selector) {
    case kQTVideoOutputCustomConfigureDisplaySelect:
    case kQTVideoOutputSetEchoPortSelect:
    case kQTVideoOutputGetIndSoundOutputSelect:
    case kQTVideoOutputCopyIndAudioOutputDeviceUIDSelect:
    case kQTVideoOutputSetAnamorphicSelect:
    case kQTVideoOutputSetProgressiveSelect:
        return true;
    default:
        return false;
    }
}

bool canDo(const VideoOutputProvider& provider, SInt16 selector)
{
    switch (selector) {
    case kQTVideoOutputGetDisplayModeListSelect:
    case kQTVideoOutputSetClientNameSelect:
    case kQTVideoOutputBeginSelect:
    case kQTVideoOutputEndSelect:
    case kQTVideoOutputSetDisplayModeSelect:
    case kQTVideoOutputGetDisplayModeSelect:
    case kQTVideoOutputGetGWorldSelect:
    case kQTVideoOutputGetClockSelect:
        return true;
    default:
        return optional(selector) && provider.implements(selector);
    }
}

ComponentResult outputEntry(ComponentParameters* cp, Handle storage)
{
    using componentdispatch::argument;
    using componentdispatch::argumentCount;
    if (cp->what == kComponentOpenSelect)
        return openInstance(argument<ComponentInstance>(cp, 0));
    OutputInstance* self = instanceOf(storage);
    if (!self)
        return badComponentInstance;
    const auto arg
        = [cp]<class T>(int index) { return argumentCount(cp) > index ? argument<T>(cp, index) : T {}; };
    switch (cp->what) {
    case kComponentCloseSelect:
        closeInstance(self);
        return noErr;
    case kComponentCanDoSelect:
        return canDo(*self->provider, arg.operator()<SInt16>(0));
    case kQTVideoOutputGetDisplayModeListSelect: {
        auto* out = arg.operator()<QTAtomContainer*>(0);
        if (!out)
            return paramErr;
        *out = self->provider->displayModeList();
        return *out ? ComponentResult(noErr) : ComponentResult(memFullErr);
    }
    case kQTVideoOutputSetClientNameSelect:
        if (const auto* name = arg.operator()<ConstStr255Param>(0))
            self->clientName.assign(reinterpret_cast<const char*>(name + 1), name[0]);
        return noErr;
    case kQTVideoOutputSetDisplayModeSelect: {
        const long id = arg.operator()<long>(0);
        VideoOutputMode mode;
        if (self->begun)
            return videoOutputInUseErr;
        if (!findMode(*self->provider, id, mode))
            return kQTVideoOutputBadModeErr;
        self->modeID = id;
        return noErr;
    }
    case kQTVideoOutputGetDisplayModeSelect:
        if (auto* out = arg.operator()<long*>(0))
            *out = self->modeID;
        return noErr;
    case kQTVideoOutputBeginSelect:
        return begin(self);
    case kQTVideoOutputEndSelect:
        end(self);
        return noErr;
    case kQTVideoOutputGetClockSelect:
        return getClock(self, arg.operator()<ComponentInstance*>(0));
    case kQTVideoOutputGetGWorldSelect: {
        auto* out = arg.operator()<GWorldPtr*>(0);
        if (!out)
            return paramErr;
        if (!self->begun)
            return kQTVideoOutputNotBegunErr;
        *out = self->provider->gworld();
        return *out ? ComponentResult(noErr) : ComponentResult(kQTVideoOutputNoWorldErr);
    }
    default:
        break;
    }
    if (!optional(cp->what) || !self->provider->implements(cp->what))
        return badComponentSelector;
    switch (cp->what) {
    case kQTVideoOutputGetIndSoundOutputSelect:
        return self->provider->soundOutput(arg.operator()<long>(0), arg.operator()<Component*>(1));
    case kQTVideoOutputCopyIndAudioOutputDeviceUIDSelect:
        return self->provider->copyAudioDeviceUID(arg.operator()<long>(0), arg.operator()<CFStringRef*>(1));
    case kQTVideoOutputSetAnamorphicSelect:
        return self->provider->setAnamorphic(arg.operator()<long>(0));
    default:
        return noErr;
    }
}

OSErr insertBig32(QTAtomContainer list, QTAtom parent, QTAtomType type, std::uint32_t value)
{
    std::uint8_t bytes[4];
    qtbytes::writeBig32(bytes, value);
    return QTInsertChild(list, parent, type, 1, 0, sizeof bytes, bytes, nullptr);
}

OSErr insertMode(QTAtomContainer list, const VideoOutputMode& mode)
{
    QTAtom item = 0;
    OSErr status
        = QTInsertChild(list, kParentAtomIsContainer, kQTVODisplayModeItem, mode.id, 0, 0, nullptr, &item);
    if (status != noErr)
        return status;
    std::string name = mode.name;
    status = QTInsertChild(list, item, kQTVOName, 1, 0, long(name.size() + 1), name.data(), nullptr);
    std::uint8_t size[8];
    qtbytes::writeBig32(size, std::uint32_t(mode.width));
    qtbytes::writeBig32(size + 4, std::uint32_t(mode.height));
    if (status == noErr)
        status = QTInsertChild(list, item, kQTVODimensions, 1, 0, sizeof size, size, nullptr);
    if (status == noErr)
        status = insertBig32(list, item, kQTVORefreshRate, std::uint32_t(mode.refreshRate));
    if (status == noErr)
        status = insertBig32(list, item, kQTVOPixelType, mode.pixelType);
    if (status == noErr && mode.mainDisplay)
        status = QTInsertChild(list, item, kQTVOMainDisplay, 1, 0, 0, nullptr, nullptr);
    for (size_t i = 0; status == noErr && i < mode.decompressors.size(); ++i) {
        QTAtom entry = 0;
        status = QTInsertChild(list, item, kQTVODecompressors, QTAtomID(i + 1), 0, 0, nullptr, &entry);
        Component component = mode.decompressors[i];
        if (status == noErr)
            status = QTInsertChild(
                list, entry, kQTVODecompressorComponent, 1, 0, sizeof component, &component, nullptr);
    }
    return status;
}

} // namespace

Component systemClock(OSType clockSubtype)
{
    ComponentDescription d { clockComponentType, clockSubtype, kAudioUnitManufacturer_System, 0, 0 };
    return FindNextComponent(nullptr, &d);
}

OSErr OutputWorld::make(OSType pixelType, SInt32 width, SInt32 height, long bytesPerPixel)
{
    release();
    if (width <= 0 || height <= 0 || bytesPerPixel <= 0)
        return paramErr;
    m_rowBytes = long(width) * bytesPerPixel;
    m_pixels.assign(size_t(m_rowBytes) * size_t(height), 0);
    if (pixelType == '2vuy')
        for (size_t i = 0; i + 1 < m_pixels.size(); i += 2) {
            m_pixels[i] = 128; // Cb or Cr
            m_pixels[i + 1] = 16; // Y' of black
        }
    const Rect bounds { 0, 0, short(height), short(width) };
    const OSErr status
        = QTNewGWorldFromPtr(&m_world, pixelType, &bounds, nullptr, nullptr, 0, m_pixels.data(), m_rowBytes);
    if (status != noErr)
        m_world = nullptr;
    return status;
}

void OutputWorld::release()
{
    if (m_world)
        DisposeGWorld(m_world);
    m_world = nullptr;
}

QTAtomContainer newDisplayModeList(const std::vector<VideoOutputMode>& modes)
{
    QTAtomContainer list = nullptr;
    if (QTNewAtomContainer(&list) != noErr)
        return nullptr;
    for (const auto& mode : modes)
        if (insertMode(list, mode) != noErr) {
            QTDisposeAtomContainer(list);
            return nullptr;
        }
    return list;
}

Component registerVideoOutput(OSType subtype, OSType manufacturer, UInt32 flags,
    std::shared_ptr<VideoOutputProvider> provider, const char* name)
{
    if (!provider)
        return nullptr;
    ComponentDescription d { QTVideoOutputComponentType, subtype, manufacturer, flags, 0 };
    const Component component = RegisterComponentWithNames(&d, outputEntry, name, "video output");
    if (component) {
        std::lock_guard lock(g_mutex);
        g_outputs[component] = Registration { std::move(provider), nullptr };
    }
    return component;
}

OSErr unregisterVideoOutput(Component output)
{
    const OSErr status = UnregisterComponent(output);
    std::lock_guard lock(g_mutex);
    g_outputs.erase(output);
    return status;
}

} // namespace quicktime

extern "C" {

ComponentResult QTVideoOutputGetDisplayModeList(QTVideoOutputComponent vo, QTAtomContainer* outputs)
{
    return componentdispatch::call(vo, kQTVideoOutputGetDisplayModeListSelect, outputs);
}

ComponentResult QTVideoOutputSetClientName(QTVideoOutputComponent vo, ConstStr255Param str)
{
    return componentdispatch::call(vo, kQTVideoOutputSetClientNameSelect, str);
}

ComponentResult QTVideoOutputSetDisplayMode(QTVideoOutputComponent vo, long displayModeID)
{
    return componentdispatch::call(vo, kQTVideoOutputSetDisplayModeSelect, displayModeID);
}

ComponentResult QTVideoOutputGetDisplayMode(QTVideoOutputComponent vo, long* displayModeID)
{
    return componentdispatch::call(vo, kQTVideoOutputGetDisplayModeSelect, displayModeID);
}

ComponentResult QTVideoOutputBegin(QTVideoOutputComponent vo)
{
    return componentdispatch::call(vo, kQTVideoOutputBeginSelect);
}

ComponentResult QTVideoOutputEnd(QTVideoOutputComponent vo)
{
    return componentdispatch::call(vo, kQTVideoOutputEndSelect);
}

ComponentResult QTVideoOutputGetClock(QTVideoOutputComponent vo, ComponentInstance* clock)
{
    return componentdispatch::call(vo, kQTVideoOutputGetClockSelect, clock);
}

ComponentResult QTVideoOutputGetGWorld(QTVideoOutputComponent vo, GWorldPtr* gw)
{
    return componentdispatch::call(vo, kQTVideoOutputGetGWorldSelect, gw);
}

ComponentResult QTVideoOutputGetIndSoundOutput(
    QTVideoOutputComponent vo, long index, Component* outputComponent)
{
    return componentdispatch::call(vo, kQTVideoOutputGetIndSoundOutputSelect, index, outputComponent);
}

ComponentResult QTVideoOutputCopyIndAudioOutputDeviceUID(
    QTVideoOutputComponent vo, long index, CFStringRef* audioDeviceUID)
{
    return componentdispatch::call(
        vo, kQTVideoOutputCopyIndAudioOutputDeviceUIDSelect, index, audioDeviceUID);
}

} // extern "C"
