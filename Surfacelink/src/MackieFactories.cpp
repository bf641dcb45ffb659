// The four factories of the Mackie Control family, then the EuCon one. They are defined here
// together so that they are built, and so registered, in this order: a unit that passes several
// recognition tests is taken by the first of them.

#include "QZEuConDevice.h"
#include "QZMackieControl.h"

namespace QZControlSurface::Devices
{

namespace
{

// The closing null ends the loop in LooksLikeDevice, so a name added to either list must go before
// it.
constexpr const char* kMackieMaker[] = { "Mackie", nullptr };
constexpr const char* kCadentiaMakers[] = { "emvoro", "Emvoro", "Mackie", nullptr };

} // namespace

MackieFamilyFactory::MackieFamilyFactory(const char* const* manufacturers, const char* model)
    : mManufacturers(manufacturers)
    , mModel(model)
{
}

// The model must match and so must one of the makers. The model is tested first, so the maker list
// is walked only for objects that pass it.
bool MackieFamilyFactory::LooksLikeDevice(MIDIObjectRef object)
{
    if (!StringPropertyContains(object, kMIDIPropertyModel, mModel))
        return false;
    for (const char* const* maker = mManufacturers; *maker; ++maker)
        if (StringPropertyContains(object, kMIDIPropertyManufacturer, *maker))
            return true;
    return false;
}

CadentiaControlFactory::CadentiaControlFactory()
    : MackieFamilyFactory(kCadentiaMakers, "Cadentia Control")
{
}
const char* CadentiaControlFactory::GetDeviceClassName() const
{
    return "Cadentia Control";
}
// Hands over a new object through a plain pointer and keeps no reference to it.
Device* CadentiaControlFactory::Create()
{
    return new CadentiaControl(MackieControl::kCadentiaControlID);
}

CadentiaControlXTFactory::CadentiaControlXTFactory()
    : MackieFamilyFactory(kCadentiaMakers, "Cadentia Control XT")
{
}
const char* CadentiaControlXTFactory::GetDeviceClassName() const
{
    return "Cadentia Control XT";
}
Device* CadentiaControlXTFactory::Create()
{
    // The XT unit uses the same class as the main one and differs only in the ID given to it.
    return new CadentiaControl(MackieControl::kCadentiaControlXTID);
}

MackieControlFactory::MackieControlFactory()
    : MackieFamilyFactory(kMackieMaker, "Control")
{
}
const char* MackieControlFactory::GetDeviceClassName() const
{
    return "Mackie Control";
}
Device* MackieControlFactory::Create()
{
    return new MackieControl(MackieControl::kMackieControlID);
}

MackieControlXTFactory::MackieControlXTFactory()
    : MackieFamilyFactory(kMackieMaker, "Control XT")
{
}
const char* MackieControlXTFactory::GetDeviceClassName() const
{
    return "Mackie Control XT";
}
Device* MackieControlXTFactory::Create()
{
    return new MackieControl(MackieControl::kMackieControlXTID);
}

// Objects in one source file are constructed in the order of their definitions. C++ gives no such
// promise between files, so moving one of these elsewhere would lose the order of registration.
CadentiaControlFactory sCadentiaControlFactory;
CadentiaControlXTFactory sCadentiaControlXTFactory;
MackieControlFactory sMackieControlFactory;
MackieControlXTFactory sMackieControlXTFactory;
EuConFactory sEuConFactory;

} // namespace QZControlSurface::Devices
