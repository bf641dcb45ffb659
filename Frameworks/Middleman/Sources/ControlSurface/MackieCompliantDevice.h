#pragma once
// MackieCompliantDevice: attaches every surface of "Control Surface Configuration2" as one
// aggregate device, passes the host's refreshes to it, switches banks of faders and refreshes the
// whole surface when windows change. The client and the aggregate are process-wide: one device
// object is attached at a time.

#include "ControlSurfacePlug.h"

#include <atomic>

class MackieClient;
namespace QZControlSurface
{
class Device;
}

class MackieCompliantDevice : public ControlSurfacePlug
{
public:
    // Loads "MackieButtonInfo", attaches, and follows sheets and key windows.
    explicit MackieCompliantDevice(ControlSurface* controlSurface);
    ~MackieCompliantDevice() override;

    // Made on first use, never destroyed.
    static MackieClient& sharedClient();
    // Null while nothing is attached.
    static QZControlSurface::Device* sharedAggregateDevice();

    bool connectAndRegister();
    void disconnectAll();
    void disconnectAndReconnectAll();
    // Nothing: a changed configuration is taken up by disconnectAndReconnectAll.
    void reattachDevice() { }
    // Clears the pending full refresh; with a device, RefreshTracks(false).
    void refreshDevice();
    bool checkIfCanInvokeSelector() override;
    bool delayedFullRefresh() const { return m_delayedFullRefresh.load(); }
    void newDataToProcess();

    void nextBank() override;
    void previousBank() override;
    std::uint32_t bank() override;
    std::uint32_t numFaders() override;

    void RefreshLevelForTrackIndex(int track, float decibels);
    void RefreshPanForTrackIndex(int track, float pan);
    void RefreshPanXYForTrackIndex(int track, float x, float y);
    void RefreshSurroundParam(int parameter, int track, float value);
    void RefreshMuteForTrackIndex(int track, bool on);
    void RefreshSoloForTrackIndex(int track, bool on);
    void RefreshRecordArmForTrackIndex(int track, bool on);
    void RefreshSelectForTrackIndex(int track, bool on);
    void RefreshTrackLabelForTrackIndex(int track, const char* label);
    void RefreshControlSurfaceHours(int hours, int minutes, int seconds, int frames);

private:
    void switchBank(bool next);

    std::atomic<bool> m_delayedFullRefresh { false };
};
