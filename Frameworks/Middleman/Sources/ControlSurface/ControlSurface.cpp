/*
 * Stands between the bound model and the surface device: it filters mixer refreshes, turns
 * transport seconds into display fields and keeps the surface library's data with the model. For
 * an audio editor model the track refreshes and the time are held back, but the master level and a
 * full refresh still pass. Binding a model also moves the observer that redraws the time when the
 * preferred units change.
 */
#include "ControlSurface.h"

#include "MackieCompliantDevice.h"

#include <LoopModel.h>
#include <LoopModelDocument.h>
#include <LoopTimelineSettings.h>
#include <TimeCode.h>

#include <Foundation/NotificationCenter.h>

namespace
{

// Time units of the timeline settings shown as video frames.
constexpr int kDropFrameUnits = 6;
constexpr int kNonDropFrameUnits = 7;

} // namespace

ControlSurface::ControlSurface(MiddleMan* middleMan)
    : m_middleMan(middleMan)
{
    // Made in the body, when m_middleMan and the null m_model are already set for the device to
    // read through this. m_device is still null until the constructor returns, so the device must
    // not call a refresh from there.
    m_device = std::make_shared<MackieCompliantDevice>(this);
}

ControlSurface::~ControlSurface()
{
    // The observer captures a bare this and uses m_device, so it goes first. The device is then
    // released by hand while the other members still live; left to member destruction, it would go
    // after m_dataWhileUnbound and m_modelLastUsed, which its calls back can reach.
    Foundation::NotificationCenter::defaultCenter().removeObserver(this);
    m_device.reset();
}

void ControlSurface::setModelForControlSurface(LoopModel* model)
{
    if (model) {
        // Data stored while unbound goes back only to the model that was bound before. Bind A,
        // clear, store D: binding A again writes D into A, but binding B drops D. If A has died,
        // lock() gives null and matches no model, even one at A's old address.
        const auto lastUsed = m_modelLastUsed.lock();
        if (lastUsed.get() == model && m_dataWhileUnbound)
            model->setControlSurfaceData(*m_dataWhileUnbound);
        m_dataWhileUnbound.reset();
        m_modelLastUsed.reset();
    } else if (m_model) {
        // Clearing twice keeps the remembered model, since m_model is already null the second
        // time.
        m_modelLastUsed = m_model->sharedAs<LoopModel>();
    }
    auto& center = Foundation::NotificationCenter::defaultCenter();
    // Removed before the new one is added, so that the previous model's settings no longer trigger
    // a redraw.
    center.removeObserver(this, kLoopDidChangePreferredTimeRepresentationUnitsNotification, nullptr);
    m_model = model;
    // With no model the observer is still added, with a null object; preferredUnitsChanged() then
    // returns at its own test.
    const void* settings = model ? static_cast<const void*>(model->timelineSettings().get()) : nullptr;
    center.addObserver(this, kLoopDidChangePreferredTimeRepresentationUnitsNotification, settings,
        [this](const Foundation::Notification&) { preferredUnitsChanged(); });
}

void ControlSurface::setControlSurfaceData(const std::optional<QByteArray>& data)
{
    // With a model bound, no data is stored as an empty array, which controlSurfaceData() reads
    // back as none.
    if (m_model)
        m_model->setControlSurfaceData(data.value_or(QByteArray()));
    else
        m_dataWhileUnbound = data;
}

std::optional<QByteArray> ControlSurface::controlSurfaceData() const
{
    if (!m_model || m_model->controlSurfaceData().isEmpty())
        return std::nullopt;
    return m_model->controlSurfaceData();
}

bool ControlSurface::isAudioFileDocument() const
{
    return m_model && m_model->isAudioEditorModel();
}

void ControlSurface::RefreshLevelForTrackIndex(int track, float decibels)
{
    // The master row passes even for an audio editor model; row 0 and up are dropped there.
    if (track == -1 || !isAudioFileDocument())
        m_device->RefreshLevelForTrackIndex(track, decibels);
}

void ControlSurface::RefreshPanForTrackIndex(int track, float pan)
{
    if (!isAudioFileDocument())
        m_device->RefreshPanForTrackIndex(track, pan);
}

void ControlSurface::RefreshPanXYForTrackIndex(int track, float x, float y)
{
    if (!isAudioFileDocument())
        m_device->RefreshPanXYForTrackIndex(track, x, y);
}

void ControlSurface::RefreshSurroundParam(int parameter, int track, float value)
{
    if (!isAudioFileDocument())
        m_device->RefreshSurroundParam(parameter, track, value);
}

void ControlSurface::RefreshSoloForTrackIndex(int track, bool on)
{
    if (!isAudioFileDocument())
        m_device->RefreshSoloForTrackIndex(track, on);
}

void ControlSurface::RefreshMuteForTrackIndex(int track, bool on)
{
    if (!isAudioFileDocument())
        m_device->RefreshMuteForTrackIndex(track, on);
}

void ControlSurface::RefreshRecordArmForTrackIndex(int track, bool on)
{
    if (!isAudioFileDocument())
        m_device->RefreshRecordArmForTrackIndex(track, on);
}

void ControlSurface::RefreshSelectForTrackIndex(int track, bool on)
{
    if (!isAudioFileDocument())
        m_device->RefreshSelectForTrackIndex(track, on);
}

void ControlSurface::RefreshTrackLabelForTrackIndex(int track, const char* label)
{
    if (!isAudioFileDocument())
        m_device->RefreshTrackLabelForTrackIndex(track, label);
}

void ControlSurface::RefreshControlSurfaceTime(double seconds, double /*beats*/)
{
    if (isAudioFileDocument())
        return;
    const int units = m_model ? m_model->timelineSettings()->preferredTimeRepresentationUnits() : 0;
    double rate = 100.0; // the frames field shows hundredths of a second
    // Frame units count from the model's start time code, so it is added before the split. With
    // units 7, 24 frames per second and a start of 3600 s, 3.5 s shows as 1 h 0 min 3 s 12 frames;
    // in other units it shows as 3 s and 50 hundredths.
    if (m_model && (units == kDropFrameUnits || units == kNonDropFrameUnits)) {
        seconds += m_model->startTimecode();
        rate = m_model->videoFrameRate();
    }
    TimeCode timeCode(rate, units == kDropFrameUnits);
    timeCode.setSeconds(seconds, true);
    // The cast cuts off any part of a frame.
    m_device->RefreshControlSurfaceHours(
        timeCode.getHours(), timeCode.getMinutes(), timeCode.getSecondsField(), int(timeCode.getFrames()));
}

void ControlSurface::RefreshEntireControlSurface()
{
    m_device->refreshDevice();
}

void ControlSurface::preferredUnitsChanged()
{
    if (!m_model)
        return;
    // Redraws from the document's playhead, so the display changes format even while the transport
    // stands still. Without a document it shows beat 0.
    const LoopModelDocument* document = m_model->document();
    const double playhead = document ? document->playhead() : 0.0;
    RefreshControlSurfaceTime(m_model->beatsToSeconds(playhead), playhead);
}
