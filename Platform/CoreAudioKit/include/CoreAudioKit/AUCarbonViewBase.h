#pragma once
// View components: a unit's own editor in a Carbon window (HIToolboxWindows.h). A view component
// is a Component Manager component of type 'auvw'; its create call builds the editor as a view
// under the given parent view and answers it. Units list theirs in their UI-component-list
// property. Written in C++ by deriving from AUCarbonViewBase and registering
// AUCarbonViewEntry<YourView> as the component's entry routine. Main thread only.

#include <AudioUnit/AudioUnit.h>
#include <AudioUnit/ComponentDispatch.h>
#include <CoreAudioKit/HIToolboxWindows.h>

enum : OSType {
    kAudioUnitCarbonViewComponentType = 'auvw',
    kAUCarbonViewSubType_Generic = 'gnrc',
    kAUCarbonViewManufacturer_Generic = 'vrdn'
};
enum : SInt16 { kAudioUnitCarbonViewCreateSelect = 0x0101 };

struct Float32Point {
    Float32 x;
    Float32 y;
};

// Makes the editor of inAudioUnit under inParentControl of inWindow, at inLocation; a size of
// 0 x 0 asks for the editor's own size, which the new view's bounds then hold.
OSStatus AudioUnitCarbonViewCreate(ComponentInstance inView, AudioUnit inAudioUnit, WindowRef inWindow,
    ControlRef inParentControl, const Float32Point* inLocation, const Float32Point* inSize,
    ControlRef* outControl);

// Registers, once, a view component for every installed LV2 plug-in unit that has an X11 editor:
// the editor runs in the Carbon window as a child of its native window, its control changes set
// the unit's parameters and the unit's parameter changes reach it; its resize requests change the
// editor view's bounds.
void AUCarbonViewInstallPlugInEditors();

class AUCarbonViewBase
{
public:
    virtual ~AUCarbonViewBase() = default;
    virtual OSStatus createCarbonView(AudioUnit unit, WindowRef window, ControlRef parent,
        const Float32Point& location, const Float32Point& size, ControlRef& outControl)
        = 0;
};

// Entry routine of a view component whose instances are View objects (default-constructed at open,
// deleted at close).
template <class View> ComponentResult AUCarbonViewEntry(ComponentParameters* cp, Handle storage)
{
    using componentdispatch::argument;
    switch (cp->what) {
    case kComponentOpenSelect: {
        auto instance = argument<ComponentInstance>(cp, 0);
        SetComponentInstanceStorage(
            instance, reinterpret_cast<Handle>(static_cast<AUCarbonViewBase*>(new View)));
        return noErr;
    }
    case kComponentCloseSelect:
        delete reinterpret_cast<AUCarbonViewBase*>(storage);
        return noErr;
    case kComponentCanDoSelect:
        return argument<SInt16>(cp, 0) == kAudioUnitCarbonViewCreateSelect;
    case kAudioUnitCarbonViewCreateSelect: {
        auto* view = reinterpret_cast<AUCarbonViewBase*>(storage);
        auto* location = argument<const Float32Point*>(cp, 3);
        auto* size = argument<const Float32Point*>(cp, 4);
        auto* out = argument<ControlRef*>(cp, 5);
        if (!view || !out)
            return paramErr;
        *out = nullptr;
        return view->createCarbonView(argument<AudioUnit>(cp, 0), argument<WindowRef>(cp, 1),
            argument<ControlRef>(cp, 2), location ? *location : Float32Point {},
            size ? *size : Float32Point {}, *out);
    }
    default:
        return badComponentSelector;
    }
}
