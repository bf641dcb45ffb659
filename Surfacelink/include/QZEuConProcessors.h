#pragma once
// The EuCon processors: the shared set-ups of their controls, the channel strip, the transport,
// the key commands and the jog wheel. Each is made and owned by the EuCon device and hands what
// the surface does to the device's receive operations.
//
// Attributes: 5 name shown, 17 kind of processor, 27 layout, 35 control number, 44 "Audio",
// 47 channel number, 48 and 56 flags, 54 meter.

#include "QZEuConDevice.h"

#include <array>
#include <atomic>

namespace ExUtils
{

void InitSwitch(EuControlSwitch& control, EuProcessor& processor, std::int32_t id, std::int32_t number,
    std::int32_t switchMode);
void InitFader(EuControlFader& control, EuProcessor& processor, std::int32_t id);
void InitTextDisplay(EuControlTextDisplay& control, EuProcessor& processor, std::int32_t id,
    std::int32_t number, const tEuString& text);
void InitMeter(EuControlMultiMeter& control, EuProcessor& processor, std::int32_t id);
void InitKnobCellArray(
    EuControlKnobCellArray& control, EuProcessor& processor, std::int32_t id, std::int32_t number);
void InitSoftKeyContainer(
    EuControlSwitchArray& control, EuProcessor& processor, std::int32_t id, const tEuString& label);
// Pushed into container; answers the key's index there.
std::uint32_t InitSoftKey(EuControlSwitch& control, const tEuString& label, EuControlSwitchArray& container);
void InitSoftKey(EuControlSwitch& control, EuProcessor& processor, std::int32_t id, std::int32_t number,
    const tEuString& label);
void InitWheel(EuControlWheel& control, EuProcessor& processor, std::int32_t id);

} // namespace ExUtils

// The value table of the joysticks' cells, shared by every strip and kept for the process.
class JoystickTable
{
public:
    JoystickTable();
    const tEuString& Name() const { return mName; }
    static constexpr std::int32_t kJoystickDim = 64;

private:
    tEuString mName;
    EuPrimitiveTable mTable;
};

class SingletonJoystickTable
{
public:
    // Made at the first call; null without the library.
    static JoystickTable* Instance();
};

class ExProcessorChannelStrip : public ExProcessor
{
public:
    // channel counts from 1; a master strip has fader, name and meter only.
    ExProcessorChannelStrip(const tEuString& name, const tEuString& uid, int channel, bool master,
        QZControlSurface::EuConDevice* device);
    ~ExProcessorChannelStrip() override;

    void UpdateChannelNumber(int channel);
    // channel - 1; all ones for the master.
    std::uint32_t TrackIndex() const { return mTrackIndex.load(std::memory_order_relaxed); }
    bool IsMaster() const { return mMaster; }

    void DawSetChannelName(const tEuString& text);
    void DawSetFader(float decibels);
    void DawSetMute(bool on);
    void DawSetSolo(bool on);
    void DawSetRecordArm(bool on);
    void DawSetSelect(bool on);
    // Pans and surround values -1..+1 (width and collapse 0..1).
    void DawSetPan(float value);
    void DawSetPanX(float x);
    void DawSetPanY(float y);
    void DawSetPanRotation(float value);
    void DawSetPanWidth(float value);
    void DawSetPanCollapse(float value);
    void DawSetPanCenterBias(float value);
    void DawSetPanLFEBalance(float value);

    void HandlePrimitiveCallback(const QZControlSurface::DeferredPrimitiveCallback& event) override;

    enum Cell {
        kPanCell,
        kPanXCell,
        kPanYCell,
        kRotationCell,
        kWidthCell,
        kCollapseCell,
        kCenterBiasCell,
        kLFEBalanceCell,
        kCellCount
    };
    static constexpr std::uint32_t kNoIndex = 0xFFFFFFFFu;
    // The cell's index in the pan array; kNoIndex when the cell was not made.
    std::uint32_t CellIndex(Cell cell) const { return mCellIndexes[cell]; }

private:
    void Add(EuControl& control);
    void SetUpJoystick();
    void SetUpPanCells();
    void SetCell(Cell cell, float value);
    void HandlePanCell(Cell cell, const QZControlSurface::DeferredPrimitiveCallback& event);
    void SurfSetPan(Cell cell, double value);
    void SurfResetPan(Cell cell);
    void DrawGraphPoint(double x, double y);
    void DawSetPanXY(Cell cell, float value);

    // Renumbered by the host while the library's thread may read it.
    std::atomic<std::uint32_t> mTrackIndex;
    bool mMaster;
    bool mHasSelect = false;
    EuControlDualJoystick mJoystick;
    JoystickTable* mJoystickTable;
    EuControlGraph mPanGraph;
    EuControlFader mFader;
    EuControlSwitch mSolo, mRecordArm;
    EuControlTextDisplay mName, mChannelNumber;
    EuControlMultiMeter mMeter;
    EuControlKnobCellArray mPanCells;
    EuControlSwitch mSelect;
    std::array<EuControlKnobCell, kCellCount> mCells;
    std::array<std::uint32_t, kCellCount> mCellIndexes;
    std::vector<EuControl*> mAdded;
};

class ExProcessorTransport : public ExProcessor
{
public:
    explicit ExProcessorTransport(QZControlSurface::EuConDevice* device);
    ~ExProcessorTransport() override;

    void HandlePrimitiveCallback(const QZControlSurface::DeferredPrimitiveCallback& event) override;

    // The host shows nothing here: the surface keeps its own lights and texts.
    void DawSetStop(bool) { }
    void DawSetPlay(bool) { }
    void DawSetRecord(bool) { }
    void DawSetFastForward(bool) { }
    void DawSetRewind(bool) { }
    void DawSetPause(bool) { }
    void DawSetCycle(bool) { }
    void DawSetPrevious(bool) { }
    void DawSetNext(bool) { }
    void DawSetReturnToZero(bool) { }
    void DawSetPrimaryTimeDisplay(const tEuString&) { }
    void DawSetSecondaryTimeDisplay(const tEuString&) { }
    void DawSetLeftLocator(const tEuString&) { }
    void DawSetRightLocator(const tEuString&) { }

private:
    std::array<EuControlSwitch, 9> mKeys; // Stop .. Next, ids 0 to 8
    std::array<EuControlTextDisplay, 4> mDisplays; // ids 9 to 12
    EuControlSwitch mReturnToZero; // id 13
};

class ExProcessorCommand : public ExProcessor
{
public:
    explicit ExProcessorCommand(QZControlSurface::EuConDevice* device);

    void HandlePrimitiveCallback(const QZControlSurface::DeferredPrimitiveCallback& event) override;

    static constexpr std::size_t kKeyCount = 28;

private:
    std::array<EuControlSwitchArray, 4> mContainers;
    std::array<EuControlSwitch, kKeyCount> mKeys;
    std::array<std::uint32_t, kKeyCount> mKeyIndexes {};
};

class ExProcessorEditController : public ExProcessor
{
public:
    enum tWheelModes : std::int32_t { kNone = 0, kShuttle, kScrub, kZoomHorizontal, kZoomVertical };

    explicit ExProcessorEditController(QZControlSurface::EuConDevice* device);
    ~ExProcessorEditController() override;

    void SetWheelMode(tWheelModes mode);
    tWheelModes WheelMode() const { return mWheelMode; }
    void HandlePrimitiveCallback(const QZControlSurface::DeferredPrimitiveCallback& event) override;

protected:
    bool CarriesWheelStep(std::uint32_t controlID) const override { return controlID == 0; }

private:
    EuControlWheel mWheel;
    std::array<EuControlSwitch, 4> mModeKeys; // shuttle, scrub, zoom horizontal, zoom vertical
    tWheelModes mWheelMode = kNone;
};
