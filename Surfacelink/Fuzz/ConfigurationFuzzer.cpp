// A preference value handed back as the surface configuration: any property list, however its
// entries are typed. Each entry reads as a type name and two unique IDs without touching a value
// of the wrong type, and the working and stored lists made from it hold only what it names.
// Input: the preference value as a property list file (XML or binary).

#include "QZCSConfiguration.h"

#include <CoreFoundation/CFScoped.h>

#include <cstdint>
#include <cstdlib>

namespace
{

void check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    CFScoped<CFDataRef> data(CFDataCreate(nullptr, bytes, CFIndex(size)));
    CFScoped<CFPropertyListRef> value(
        CFPropertyListCreateWithData(nullptr, data.get(), kCFPropertyListImmutable, nullptr, nullptr));
    const bool empty = QZControlSurfaceConfigurationIsEmpty(value.get());
    if (empty)
        return 0;
    auto configuration = static_cast<CFArrayRef>(value.get());
    const CFIndex count = CFArrayGetCount(configuration);
    for (CFIndex i = 0; i < count; ++i) {
        const auto info = QZControlSurface::ControlSurfaceInfoForConfigurationEntry(
            CFArrayGetValueAtIndex(configuration, i));
        check(info.usable() == (!info.typeName.empty() && info.inputUniqueID && info.outputUniqueID));
    }
    // No port is listed here: only entries that ignore MIDI can stay.
    CFScoped<CFMutableArrayRef> descriptors(QZControlSurface::CreateSurfaceDescriptors());
    CFScoped<CFArrayRef> none(CFArrayCreate(nullptr, nullptr, 0, &kCFTypeArrayCallBacks));
    CFScoped<CFMutableArrayRef> working(
        QZControlSurface::CreateWorkingConfiguration(value.get(), descriptors.get(), none.get(), none.get()));
    check(CFArrayGetCount(working.get()) <= count);
    CFScoped<CFArrayRef> stored(QZControlSurface::CreateStoredConfiguration(working.get()));
    check(CFArrayGetCount(stored.get()) == CFArrayGetCount(working.get()));
    for (CFIndex i = 0; i < CFArrayGetCount(stored.get()); ++i) {
        const auto info = QZControlSurface::ControlSurfaceInfoForConfigurationEntry(
            CFArrayGetValueAtIndex(stored.get(), i));
        check(info.usable() && info.inputUniqueID == 1 && info.outputUniqueID == 1);
    }
    return 0;
}
