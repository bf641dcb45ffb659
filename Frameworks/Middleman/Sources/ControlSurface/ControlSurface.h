#pragma once
// ControlSurface: the model the surfaces show, the refreshes that reach them, the transport time
// on their display and the surface library's persistent data. Passes refreshes on to its device
// object, a MackieCompliantDevice.

#include <Foundation/Object.h>

#include <QByteArray>

#include <memory>
#include <optional>

class LoopModel;
class MackieCompliantDevice;
class MiddleMan;

class ControlSurface : public Foundation::Object
{
public:
    // Makes the device object, which attaches the configured surfaces.
    explicit ControlSurface(MiddleMan* middleMan);
    ~ControlSurface() override;

    MiddleMan* middleMan() const { return m_middleMan; }
    MackieCompliantDevice* aDevice() const { return m_device.get(); }
    // Not retained: the model's owner clears it before the model goes.
    LoopModel* modelForControlSurface() const { return m_model; }
    void setModelForControlSurface(LoopModel* model);
    // Data the surface library keeps with the model; kept here while no model is bound.
    void setControlSurfaceData(const std::optional<QByteArray>& data);
    // The bound model's data, or none.
    std::optional<QByteArray> controlSurfaceData() const;
    bool isAudioFileDocument() const;

    // Track -1 is the master row; levels in dB.
    void RefreshLevelForTrackIndex(int track, float decibels);
    void RefreshPanForTrackIndex(int track, float pan);
    void RefreshPanXYForTrackIndex(int track, float x, float y);
    void RefreshSurroundParam(int parameter, int track, float value);
    void RefreshSoloForTrackIndex(int track, bool on);
    void RefreshMuteForTrackIndex(int track, bool on);
    void RefreshRecordArmForTrackIndex(int track, bool on);
    void RefreshSelectForTrackIndex(int track, bool on);
    void RefreshTrackLabelForTrackIndex(int track, const char* label);
    // The transport time on the surfaces' time display; beats are not used.
    void RefreshControlSurfaceTime(double seconds, double beats);
    void RefreshEntireControlSurface();
    void postControlSurfaceFullRefresh() { RefreshEntireControlSurface(); }

private:
    void preferredUnitsChanged();

    MiddleMan* m_middleMan;
    LoopModel* m_model = nullptr;
    std::shared_ptr<MackieCompliantDevice> m_device;
    // The model bound before the binding was cleared, and data stored meanwhile; the model is not kept alive.
    std::weak_ptr<LoopModel> m_modelLastUsed;
    std::optional<QByteArray> m_dataWhileUnbound;
};
