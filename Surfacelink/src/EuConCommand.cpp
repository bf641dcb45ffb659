/*
 * Offers a fixed set of soft keys in four labelled containers and turns each value set on one of
 * them into a device button. kKeys drives both directions: the constructor makes the keys from it
 * and stores their indexes under the same row numbers, and the callback searches those rows.
 */
#include "QZEuConProcessors.h"

using QZControlSurface::DeferredPrimitiveCallback;

namespace
{

constexpr const char* kContainerLabels[] = { "Cursor", "Marker", "Utility", "User" };

struct Key {
    // Index into kContainerLabels and mContainers, and also the id that arrives as event.b.
    std::uint32_t container;
    const char* label;
    std::int32_t button;
};

// A row's position is also its place in mKeys and mKeyIndexes. Too few rows would still compile
// and leave null labels.
constexpr Key kKeys[ExProcessorCommand::kKeyCount] = {
    { 0, "Left", 7 },
    { 0, "Right", 8 },
    { 0, "Up", 9 },
    { 0, "Down", 10 },
    { 0, "Home", 11 },
    { 0, "End", 12 },
    { 1, "Next", 13 },
    { 1, "Prev", 14 },
    { 2, "Save", 15 },
    { 2, "Undo", 16 },
    { 2, "Enter", 17 },
    { 2, "Cancel", 18 },
    { 3, "F1", 19 },
    { 3, "F2", 20 },
    { 3, "F3", 21 },
    { 3, "F4", 22 },
    { 3, "F5", 23 },
    { 3, "F6", 24 },
    { 3, "F7", 25 },
    { 3, "F8", 26 },
    { 3, "F9", 27 },
    { 3, "F10", 28 },
    { 3, "F11", 29 },
    { 3, "F12", 30 },
    { 3, "F13", 31 },
    { 3, "F14", 32 },
    { 3, "F15", 33 },
    { 3, "F16", 34 },
};

} // namespace

ExProcessorCommand::ExProcessorCommand(QZControlSurface::EuConDevice* device)
    : ExProcessor(device)
{
    SetAttribute(17, 3.0);
    SetAttribute(48, 1.0);
    SetAttribute(5, tEuString("Key Commands"));
    SetAttribute(56, 1.0);
    SetPersistenceID(tEuString("Key Commands"));
    for (std::size_t i = 0; i < mContainers.size(); ++i)
        ExUtils::InitSoftKeyContainer(mContainers[i], *this, std::int32_t(i), tEuString(kContainerLabels[i]));
    for (std::size_t k = 0; k < kKeyCount; ++k)
        mKeyIndexes[k]
            = ExUtils::InitSoftKey(mKeys[k], tEuString(kKeys[k].label), mContainers[kKeys[k].container]);
}

void ExProcessorCommand::HandlePrimitiveCallback(const DeferredPrimitiveCallback& event)
{
    if (event.event != kValueSetEvent)
        return;
    // Container and index must both match: "Save" needs container 2 and its stored index, and
    // sends button 15. An event that fits no row is ignored.
    for (std::size_t k = 0; k < kKeyCount; ++k)
        if (kKeys[k].container == event.b && mKeyIndexes[k] == event.c) {
            mDevice->HandleButton(QZControlSurface::DeviceButton(kKeys[k].button), true);
            return;
        }
}
