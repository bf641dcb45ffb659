/*
 * Presents one mixer strip on a EuCon surface and carries its state both ways. The constructor
 * builds the controls, fewer for the master strip or a client that lacks some features. The DawSet
 * methods write host values into the controls' primitives, while HandlePrimitiveCallback turns
 * surface events into calls on the device. Both directions share mCellIndexes, which records the
 * pan cells that exist, and the pan cells' current values, from which X and Y are paired up.
 */
#include "QZEuConProcessors.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

using QZControlSurface::DeferredPrimitiveCallback;
using QZControlSurface::SurroundParameter;

namespace
{

// Control ids.
enum : std::uint32_t {
    // HandlePrimitiveCallback compares these with event.b, so a control must be set up with the
    // same id that its case there uses.
    kFader = 0,
    kSolo = 1,
    kRecordArm = 2,
    kNameDisplay = 3,
    kChannelDisplay = 4,
    kMeter = 6,
    kPanCells = 8,
    kSelect = 11,
    kJoystick = 12,
    kPanGraph = 13,
};

struct CellSetUp {
    ExProcessorChannelStrip::Cell cell;
    std::int32_t parameter; // asked of the client; 0: always made
    double from, to;
    std::int32_t ringMode;
    const char *shortLabel, *mediumLabel, *longLabel;
    // Read only for the cells sent as surround parameters; HandlePanCell resets the pan, X and Y
    // cells to a literal 0.
    double resetValue;
};

// In the order the cells are made and pushed into the pan array.
constexpr CellSetUp kCellSetUps[] = {
    { ExProcessorChannelStrip::kLFEBalanceCell, 6, -1.0, 1.0, 1, "LFE", "LFE Bal", "LFE Balance", 0.0 },
    { ExProcessorChannelStrip::kCenterBiasCell, 5, -1.0, 1.0, 1, "Cntr", "CntrBias", "Center Bias", 0.0 },
    { ExProcessorChannelStrip::kCollapseCell, 4, 0.0, 1.0, 2, "Clps", "Collapse", "Collapse", 1.0 },
    { ExProcessorChannelStrip::kWidthCell, 3, 0.0, 1.0, 2, "Wdth", "Width", "Width", 0.0 },
    { ExProcessorChannelStrip::kRotationCell, 2, -1.0, 1.0, 1, "Rot", "Rot", "Rotation", 0.0 },
    { ExProcessorChannelStrip::kPanYCell, 1, -1.0, 1.0, 1, "PanY", "Pan Y", "Surround Pan Y", 0.0 },
    { ExProcessorChannelStrip::kPanXCell, 1, -1.0, 1.0, 1, "PanX", "Pan X", "Surround Pan X", 0.0 },
    { ExProcessorChannelStrip::kPanCell, 0, -1.0, 1.0, 1, "Pan", "Pan LR", "Pan LR", 0.0 },
};

// The search result is dereferenced unchecked, so every cell passed in needs a row in kCellSetUps.
const CellSetUp& setUpOf(ExProcessorChannelStrip::Cell cell)
{
    return *std::find_if(std::begin(kCellSetUps), std::end(kCellSetUps),
        [cell](const CellSetUp& s) { return s.cell == cell; });
}

constexpr std::int32_t kDim = JoystickTable::kJoystickDim;

} // namespace

// Channels count from 1 and track indexes from 0, so channel 5 shows "5" but is reported to the
// device as track 4. The device must already have a client, because its answers decide which
// controls are made.
ExProcessorChannelStrip::ExProcessorChannelStrip(const tEuString& name, const tEuString& uid, int channel,
    bool master, QZControlSurface::EuConDevice* device)
    : ExProcessor(device)
    , mTrackIndex(std::uint32_t(channel) - 1u)
    , mMaster(master)
    , mJoystickTable(SingletonJoystickTable::Instance())
{
    // Must come before SetUpPanCells, which overwrites only the cells it makes. On the master
    // strip no entry is overwritten, and that alone makes SetCell do nothing there.
    mCellIndexes.fill(kNoIndex);
    QZControlSurface::Client& client = *device->GetClient();
    SetAttribute(17, 0.0);
    SetAttribute(27, 2.0);
    ExUtils::InitFader(mFader, *this, kFader);
    ExUtils::InitTextDisplay(mName, *this, kNameDisplay, 1, name);
    mAdded = { &mFader, &mName };
    if (!mMaster) {
        char number[32];
        std::snprintf(number, sizeof number, "%d", channel);
        ExUtils::InitTextDisplay(mChannelNumber, *this, kChannelDisplay, 4, tEuString(number, 32));
        mAdded.push_back(&mChannelNumber);
        if (client.SupportsTrackSelectLight()) {
            ExUtils::InitSoftKey(mSelect, *this, kSelect, 10, tEuString("Select"));
            mAdded.push_back(&mSelect);
            mHasSelect = true;
        }
        ExUtils::InitSwitch(mSolo, *this, kSolo, 9, 2);
        ExUtils::InitSwitch(mRecordArm, *this, kRecordArm, 12, client.SupportsRecordArmLight() ? 2 : 0);
        mAdded.insert(mAdded.end(), { &mSolo, &mRecordArm });
    }
    if (client.SupportsTrackUIDs())
        SetPersistenceID(uid);
    SetAttribute(44, tEuString("Audio"));
    SetAttribute(47, mMaster ? 99999.0 : double(channel));
    ExUtils::InitMeter(mMeter, *this, kMeter);
    mAdded.push_back(&mMeter);
    if (!mMaster) {
        SetUpPanCells();
        SetUpJoystick();
        mPanGraph.SetId(kPanGraph);
        mPanGraph.SetAttribute(35, 59.0);
        Add(mPanGraph);
    }
}

// The controls are members and outlive this body, so they are taken off the processor while still
// intact, the last one added first.
ExProcessorChannelStrip::~ExProcessorChannelStrip()
{
    for (auto it = mAdded.rbegin(); it != mAdded.rend(); ++it)
        RemoveControl(**it);
}

void ExProcessorChannelStrip::Add(EuControl& control)
{
    AddControl(control);
    mAdded.push_back(&control);
}

void ExProcessorChannelStrip::SetUpPanCells()
{
    ExUtils::InitKnobCellArray(mPanCells, *this, kPanCells, 27);
    mAdded.push_back(&mPanCells);
    mPanCells.SetAttribute(56, 1.0);
    QZControlSurface::Client& client = *mDevice->GetClient();
    for (const CellSetUp& s : kCellSetUps) {
        // A skipped cell keeps kNoIndex, and later updates pass it by. X and Y both ask for
        // parameter 1, so they are made together or not at all; DawSetPanXY relies on this when it
        // checks one cell and then reads both.
        if (s.parameter != 0 && !client.SupportsSurroundParam(SurroundParameter(s.parameter)))
            continue;
        EuControlKnobCell& cell = mCells[s.cell];
        EuPrimitive value = cell.Primitive(0);
        value.InitializeValueTable(1, 256);
        value.LoadValueTableInterpolated(s.from, s.to);
        value.SetPositionRingMode(s.ringMode);
        EuPrimitive label = cell.Primitive(3);
        label.InitializeValueTable(2, 1);
        label.LoadValueAt(0, tEuString(s.shortLabel), tEuString(s.mediumLabel), tEuString(s.longLabel));
        EuPrimitive push = cell.Primitive(2);
        push.InitializeValueTable(0, 2);
        push.LoadValueTableInterpolated(0.0, 1.0);
        push.SetSwitchMode(0);
        // Events name a cell by this index and not by its Cell value. The two differ because the
        // table has its own order and rows can be skipped, so HandlePrimitiveCallback searches
        // this array to get back to the Cell.
        mCellIndexes[s.cell] = mPanCells.PushBack(cell);
    }
}

void ExProcessorChannelStrip::SetUpJoystick()
{
    mJoystick.SetId(kJoystick);
    mJoystick.SetAttribute(35, 56.0);
    // If the singleton or the named table is missing, the sticks are still set up, only without an
    // alternate table.
    LWEuObject* table = mJoystickTable ? EuTableManager::GetTableByName(mJoystickTable->Name()) : nullptr;
    for (std::int32_t stick : { 0, 1 }) {
        EuPrimitive primitive = mJoystick.Primitive(stick);
        if (table)
            primitive.SetAlternateTable(table);
        primitive.InitializeValueTable2D(1, kDim, kDim);
    }
    mJoystick.SetJoystick1Used(true);
    for (std::int32_t button : { 2, 3 }) {
        EuPrimitive primitive = mJoystick.Primitive(button);
        primitive.InitializeValueTable(0, 2);
        primitive.LoadValueTableInterpolated(0.0, 1.0);
        primitive.SetSwitchMode(2);
    }
    Add(mJoystick);
}

// Surface events handled from here on are reported under the new track index.
void ExProcessorChannelStrip::UpdateChannelNumber(int channel)
{
    mTrackIndex = std::uint32_t(channel) - 1u;
    SetAttribute(47, double(channel));
}

// ---- Host to surface

void ExProcessorChannelStrip::DawSetChannelName(const tEuString& text)
{
    mName.Primitive(0).SetCurrentText(text);
}
void ExProcessorChannelStrip::DawSetFader(float decibels)
{
    mFader.Primitive(0).SetCurrentValue(double(decibels));
}
void ExProcessorChannelStrip::DawSetMute(bool on)
{
    // Primitive 8 mirrors the mute state held in 7, so both are written together.
    // HandlePrimitiveCallback does the same for a mute that comes from the surface.
    mFader.Primitive(7).SetCurrentValue(on ? 1.0 : 0.0);
    mFader.Primitive(8).SetCurrentIndex(on ? 1 : 0);
}
void ExProcessorChannelStrip::DawSetSolo(bool on)
{
    if (!mMaster)
        mSolo.Primitive(0).SetCurrentValue(on ? 1.0 : 0.0);
}
void ExProcessorChannelStrip::DawSetRecordArm(bool on)
{
    if (!mMaster)
        mRecordArm.Primitive(0).SetCurrentValue(on ? 1.0 : 0.0);
}
// mSelect is initialised only when the client supports the select light and the strip is not the
// master, hence the flag instead of a test of mMaster.
void ExProcessorChannelStrip::DawSetSelect(bool on)
{
    if (!mHasSelect)
        return;
    mSelect.Primitive(0).SetCurrentValue(on ? 1.0 : 0.0);
    mSelect.Primitive(1).SetCurrentIndex(on ? 1 : 0);
}
void ExProcessorChannelStrip::SetCell(Cell cell, float value)
{
    if (mCellIndexes[cell] != kNoIndex)
        mCells[cell].Primitive(0).SetCurrentValue(double(value));
}
void ExProcessorChannelStrip::DawSetPan(float value)
{
    SetCell(kPanCell, value);
}
void ExProcessorChannelStrip::DawSetPanRotation(float value)
{
    SetCell(kRotationCell, value);
}
void ExProcessorChannelStrip::DawSetPanWidth(float value)
{
    SetCell(kWidthCell, value);
}
void ExProcessorChannelStrip::DawSetPanCollapse(float value)
{
    SetCell(kCollapseCell, value);
}
void ExProcessorChannelStrip::DawSetPanCenterBias(float value)
{
    SetCell(kCenterBiasCell, value);
}
void ExProcessorChannelStrip::DawSetPanLFEBalance(float value)
{
    SetCell(kLFEBalanceCell, value);
}
void ExProcessorChannelStrip::DawSetPanX(float x)
{
    DawSetPanXY(kPanXCell, x);
}
void ExProcessorChannelStrip::DawSetPanY(float y)
{
    DawSetPanXY(kPanYCell, y);
}

// Stores the changed axis first and then reads both back, so the graph and the joystick get a
// complete pair although the host sends one axis at a time.
void ExProcessorChannelStrip::DawSetPanXY(Cell cell, float value)
{
    if (mMaster || mCellIndexes[cell] == kNoIndex)
        return;
    mCells[cell].Primitive(0).SetCurrentValue(double(value));
    const double x = mCells[kPanXCell].Primitive(0).CurrentValue();
    const double y = mCells[kPanYCell].Primitive(0).CurrentValue();
    DrawGraphPoint(x, y);
    // Maps -1..1 onto grid columns 0..kDim - 1, dropping fractions; rows run the other way, with y
    // = 1 in row 0. If kDim were 5, x = 0.5 would give 4 * 0.75 = column 3 and y = 1 row 0, so
    // index 3.
    const auto column = std::int32_t(std::trunc((kDim - 1) * (0.5 * x + 0.5)));
    const auto row = std::int32_t(std::trunc((kDim - 1) * (0.5 - 0.5 * y)));
    // Cells are numbered row by row, and HandlePrimitiveCallback undoes this with % and /. The
    // cast keeps the index whole only while kDim * kDim is at most 65536.
    mJoystick.Primitive(0).SetCurrentIndex(std::uint16_t(row * kDim + column));
}

// Moves both axes from -1..1 to 0..1 and flips y, so (0, 1) is drawn at (0.5, 0). Clamping first
// keeps the point inside the graph.
void ExProcessorChannelStrip::DrawGraphPoint(double x, double y)
{
    x = std::clamp(x, -1.0, 1.0);
    y = std::clamp(y, -1.0, 1.0);
    mPanGraph.Primitive(0).DrawPoint(0.5 + 0.5 * x, 0.5 - 0.5 * y);
}

// ---- Surface to host

void ExProcessorChannelStrip::SurfSetPan(Cell cell, double value)
{
    // The device takes X and Y together, so the axis that did not move is read from its own cell.
    // Any cell other than kPanXCell is treated as Y, so only the X and Y cells may be passed.
    const Cell other = cell == kPanXCell ? kPanYCell : kPanXCell;
    const double otherValue = mCells[other].Primitive(0).CurrentValue();
    const double x = cell == kPanXCell ? value : otherValue;
    const double y = cell == kPanXCell ? otherValue : value;
    mDevice->ReceivePanXY(mTrackIndex, float(x), float(y));
    DrawGraphPoint(x, y);
}

void ExProcessorChannelStrip::SurfResetPan(Cell cell)
{
    // SurfSetPan does not store the value it is given. Without this line the cell would keep its
    // old position, and the next move of the other axis would send that old value again.
    mCells[cell].Primitive(0).SetCurrentValue(0.0);
    SurfSetPan(cell, 0.0);
}

// Primitive 0 is the knob's value and 2 its push. A push means reset: event.value is ignored, and
// the reset value goes both to the cell and to the device.
void ExProcessorChannelStrip::HandlePanCell(Cell cell, const DeferredPrimitiveCallback& event)
{
    if (event.d != 0 && event.d != 2)
        return;
    const bool push = event.d == 2;
    switch (cell) {
    case kPanCell:
        if (push)
            mCells[cell].Primitive(0).SetCurrentValue(0.0);
        mDevice->ReceivePan(mTrackIndex, push ? 0.0f : float(event.value));
        break;
    case kPanXCell:
    case kPanYCell:
        if (push)
            SurfResetPan(cell);
        else
            SurfSetPan(cell, event.value);
        break;
    default: {
        // Indexed by Cell, so the order must follow that enum. The first three entries are fillers
        // for the pan, X and Y cells, which the cases above take.
        static constexpr SurroundParameter kParameters[] = { SurroundParameter(0), SurroundParameter(0),
            SurroundParameter(0), QZControlSurface::SurroundRotation, QZControlSurface::SurroundWidth,
            QZControlSurface::SurroundCollapse, QZControlSurface::SurroundCenterBias,
            QZControlSurface::SurroundLFEBalance };
        double value = event.value;
        if (push) {
            // The reset value differs by cell: a push sets collapse to 1.0 but width to 0.0.
            value = setUpOf(cell).resetValue;
            mCells[cell].Primitive(0).SetCurrentValue(value);
        }
        mDevice->ReceiveSurroundParam(mTrackIndex, kParameters[cell], float(value));
        break;
    }
    }
}

// event.b selects the control, event.c the cell within the pan array and event.d the primitive
// within the control or cell. Events other than a value being set are dropped.
void ExProcessorChannelStrip::HandlePrimitiveCallback(const DeferredPrimitiveCallback& event)
{
    if (event.event != kValueSetEvent)
        return;
    const bool on = event.value != 0.0;
    switch (event.b) {
    case kFader:
        if (event.d == 0) {
            if (mMaster)
                mDevice->ReceiveMasterLevel(float(event.value));
            else
                mDevice->ReceiveLevel(mTrackIndex, float(event.value));
        } else if (event.d == 1) {
            if (mMaster)
                mDevice->ReceiveMasterTouch(on);
            else
                mDevice->ReceiveTouch(mTrackIndex, on);
        } else if (event.d == 7) {
            mFader.Primitive(8).SetCurrentIndex(event.index != 0 ? 1 : 0);
            mDevice->ReceiveMute(mTrackIndex, on);
        }
        break;
    case kSolo:
        if (!mMaster)
            mDevice->ReceiveSolo(mTrackIndex, on);
        break;
    case kRecordArm:
        if (mMaster)
            break;
        // With a record arm light the device receives the new state. Without one it receives a
        // button press, passed as true whatever the event's value is.
        if (mDevice->GetClient()->SupportsRecordArmLight())
            mDevice->ReceiveRecordArm(mTrackIndex, on);
        else
            mDevice->HandleTrackButton(mTrackIndex, QZControlSurface::TrackButtonRecordArm, true);
        break;
    case kPanCells:
        // Cells that were not made also hold kNoIndex, so without this test such an event would
        // match the first of them.
        if (mMaster || event.c == kNoIndex)
            break;
        for (std::size_t cell = 0; cell < kCellCount; ++cell)
            if (mCellIndexes[cell] == event.c) {
                HandlePanCell(Cell(cell), event);
                break;
            }
        break;
    case kSelect:
        if (!mHasSelect)
            break;
        mSelect.Primitive(1).SetCurrentIndex(on ? 1 : 0);
        mDevice->ReceiveSelect(mTrackIndex, on);
        break;
    case kJoystick: {
        // Only the sticks' cells; an index beyond the grid names no position.
        if (mMaster || event.d != 0 || event.index >= kDim * kDim)
            break;
        // Reverses the mapping in DawSetPanXY. The integer % and / give whole grid steps before
        // the conversion to double, which then keeps the scaling below from truncating. If kDim
        // were 5, index 3 would be column 3, row 0, giving x = 0.5 and y = 1.
        const double column = event.index % kDim, row = event.index / kDim;
        const double x = 2.0 * column / (kDim - 1) - 1.0;
        const double y = -(2.0 * row / (kDim - 1) - 1.0);
        mDevice->ReceivePanXY(mTrackIndex, float(x), float(y));
        DrawGraphPoint(x, y);
        break;
    }
    default:
        break;
    }
}
