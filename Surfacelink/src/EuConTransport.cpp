/*
 * Builds the transport keys, the time displays and the RTZ key, and turns their events into calls
 * on the device. The control id ties it together: it picks the label at construction and the
 * action when an event arrives.
 */
#include "QZEuConProcessors.h"

using QZControlSurface::DeferredPrimitiveCallback;
using QZControlSurface::DeviceButton;
using QZControlSurface::EuConTransportButton;

namespace
{

// The position is the control id, and the first six must keep the order of kTransport in
// HandlePrimitiveCallback: id 3 is "FF" here and fast forward there.
constexpr const char* kKeyLabels[]
    = { "Stop", "Play", "Record", "FF", "Rewind", "Pause", "Cycle", "Prev", "Next" };
constexpr const char* kDisplayTexts[] = { "00:00:00:00", "000:00:000", "00:00:01:00", "00:00:02:00" };

// The displays follow the nine keys and take ids 9 to 12, one for each text, which leaves 13 for
// the last key.
constexpr std::int32_t kFirstDisplay = 9;
constexpr std::int32_t kReturnToZero = 13;

} // namespace

ExProcessorTransport::ExProcessorTransport(QZControlSurface::EuConDevice* device)
    : ExProcessor(device)
{
    SetAttribute(17, 5.0);
    SetAttribute(48, 1.0);
    SetAttribute(5, tEuString("Transport"));
    SetAttribute(56, 1.0);
    SetPersistenceID(tEuString("System"));
    for (std::int32_t id = 0; id < std::int32_t(mKeys.size()); ++id)
        ExUtils::InitSoftKey(mKeys[std::size_t(id)], *this, id, id + 1, tEuString(kKeyLabels[id]));
    for (std::int32_t i = 0; i < std::int32_t(mDisplays.size()); ++i)
        ExUtils::InitTextDisplay(mDisplays[std::size_t(i)], *this, kFirstDisplay + i, kFirstDisplay + i + 1,
            tEuString(kDisplayTexts[i]));
    ExUtils::InitSoftKey(mReturnToZero, *this, kReturnToZero, kReturnToZero + 1, tEuString("RTZ"));
}

ExProcessorTransport::~ExProcessorTransport()
{
    for (EuControlSwitch& key : mKeys)
        RemoveControl(key);
    for (EuControlTextDisplay& display : mDisplays)
        RemoveControl(display);
    RemoveControl(mReturnToZero);
}

void ExProcessorTransport::HandlePrimitiveCallback(const DeferredPrimitiveCallback& event)
{
    if (event.event != kValueSetEvent)
        return;
    // Every event is a press; the value is not read.
    static constexpr EuConTransportButton kTransport[]
        = { QZControlSurface::EuConTransportStop, QZControlSurface::EuConTransportPlay,
              QZControlSurface::EuConTransportRecord, QZControlSurface::EuConTransportFastForward,
              QZControlSurface::EuConTransportRewind, QZControlSurface::EuConTransportPause };
    // Ids 0 to 5 index the table. Ids 7, 8 and 13 go out as device buttons, the first two under
    // their own number. Other ids do nothing.
    if (event.b < std::size(kTransport))
        mDevice->HandleTransport(kTransport[event.b], true);
    else if (event.b == 7 || event.b == 8)
        mDevice->HandleButton(DeviceButton(event.b), true);
    else if (event.b == kReturnToZero)
        mDevice->HandleButton(DeviceButton(35), true);
}
