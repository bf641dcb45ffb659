#pragma once
// ControlSurfaceManager: turns the model's change notifications into refreshes of the attached
// control surfaces, through the surface front it owns. Made by MiddleMan at start-up.

#include <Foundation/Object.h>

#include <QString>

#include <memory>

class ControlSurface;
class LoopModel;
class MiddleMan;

// The model notifications the surfaces follow (their object: a row, or an envelope for pan and
// envelope-sequence changes).
namespace SurfaceNotifications
{
extern const QString kDidChangeTrackSolo; // "Did Change Track Solo"
extern const QString kDidChangeTrackMute; // "Did Change Track Mute"
extern const QString kDidChangeTrackName; // "Did Change Track Name"
extern const QString kDidChangeTrackSelected; // "Did Change Track Selected"
extern const QString kDidArmRow; // "LoopDidArmRowNotification"
extern const QString kDidDisarmRow; // "LoopDidDisarmRowNotification"
extern const QString kDidChangeSnapping; // "Did Change Snapping"
} // namespace SurfaceNotifications

class ControlSurfaceManager : public Foundation::Object
{
public:
    // The middleman is not retained; the surface front is made for the shared middleman.
    explicit ControlSurfaceManager(MiddleMan* middleMan);
    ~ControlSurfaceManager() override;

    ControlSurface* controlSurface() const { return m_controlSurface.get(); }
    void setModelForControlSurface(LoopModel* model);
    void postControlSurfaceFullRefresh();
    // Middleman thread (tick) or main thread (locate).
    void RefreshControlSurfaceTime(double seconds, double beats);

    // While set, gain envelope changes no longer move the faders.
    void disableRefreshLevelForTrackIndex(bool disable)
    {
        m_shouldDisableRefreshLevelForTrackIndex = disable;
    }
    // Main thread: the row at the mixer-object index becomes the only selected row.
    void setSelectedTrack(int trackIndex);

private:
    void addNotificationObservers();
    // The bound model's row or envelope behind a notification's object; null for objects of
    // any other model (the pointer is only compared, never followed).
    struct Found;
    Found findRow(const void* object) const;
    Found findEnvelope(const void* object) const;
    int indexOf(const Found& found) const;
    void refreshEnvelopeParameter(const Found& found, bool viaSequence);

    std::shared_ptr<ControlSurface> m_controlSurface;
    bool m_shouldDisableRefreshLevelForTrackIndex = false;
};
