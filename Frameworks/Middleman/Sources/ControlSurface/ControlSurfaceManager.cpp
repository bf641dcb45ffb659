/*
 * Listens for the model's change notifications, finds the row or envelope behind each one and
 * calls the matching refresh on the surface front. The lookup walks the rows of the model now
 * bound to the surface, so an object that is not found there is dropped. Flags and names are read
 * from the row itself, gain and pan values from its envelopes at the playhead. setSelectedTrack
 * works the other way: it changes the model's selection and posts notifications, which the
 * observers registered here turn back into select refreshes.
 */
#include "ControlSurfaceManager.h"

#include "ControlSurface.h"
#include "MiddleMan.h"
#include "MiddlemanCallRecorder.h"

#include <Envelope.h>
#include <LoopEffect.h>
#include <LoopModel.h>
#include <LoopModelDocument.h>
#include <LoopParameter.h>
#include <LoopRow.h>

#include <Foundation/NotificationCenter.h>

#include <array>

namespace SurfaceNotifications
{
const QString kDidChangeTrackSolo = QStringLiteral("Did Change Track Solo");
const QString kDidChangeTrackMute = QStringLiteral("Did Change Track Mute");
const QString kDidChangeTrackName = QStringLiteral("Did Change Track Name");
const QString kDidChangeTrackSelected = QStringLiteral("Did Change Track Selected");
const QString kDidArmRow = QStringLiteral("LoopDidArmRowNotification");
const QString kDidDisarmRow = QStringLiteral("LoopDidDisarmRowNotification");
const QString kDidChangeSnapping = QStringLiteral("Did Change Snapping");
} // namespace SurfaceNotifications

namespace
{

const QString kDidChangeTrackGain = QStringLiteral("Did Change Track Gain");
const QString kDidChangeTrackPan = QStringLiteral("Did Change Track Pan");

// The envelope parameters a surface shows.
constexpr std::array<std::uint32_t, 9> kShownParameters { 0, 1, 7, 8, 9, 10, 11, 12, 13 };

// A model without a document counts as standing at position 0, so envelope values are then read at
// the start.
double playheadOf(const LoopModel& model)
{
    const LoopModelDocument* document = model.document();
    return document ? document->playhead() : 0.0;
}

float valueAtPlayhead(const LoopRow& row, std::uint32_t parameterID, double playhead)
{
    const auto envelope = row.envelopeForParameterID(parameterID);
    return envelope ? envelope->envelopeValueAtPosition(playhead) : 0.0f;
}

} // namespace

// The result of a lookup. A set row implies a set model, which lets indexOf and
// refreshEnvelopeParameter use both unchecked; a null row means not found. Row and envelope are
// shared, so they stay alive while a handler works on them. Only findEnvelope fills in the
// envelope.
struct ControlSurfaceManager::Found {
    LoopModel* model = nullptr;
    std::shared_ptr<LoopRow> row;
    std::shared_ptr<Envelope> envelope;
};

ControlSurfaceManager::ControlSurfaceManager(MiddleMan* /*middleMan*/)
{
    const auto shared = MiddleMan::sharedMiddleMan();
    // The shared middleman is preferred; middleman() is asked only when there is no shared one.
    m_controlSurface = std::make_shared<ControlSurface>(shared ? shared.get() : MiddleMan::middleman().get());
    // Comes after the surface is made, because the handlers dereference m_controlSurface without a
    // check.
    addNotificationObservers();
}

ControlSurfaceManager::~ControlSurfaceManager()
{
    // The observer blocks capture this, so they have to be removed before the members go away.
    Foundation::NotificationCenter::defaultCenter().removeObserver(this);
}

void ControlSurfaceManager::setModelForControlSurface(LoopModel* model)
{
    m_controlSurface->setModelForControlSurface(model);
}

void ControlSurfaceManager::postControlSurfaceFullRefresh()
{
    m_controlSurface->postControlSurfaceFullRefresh();
}

void ControlSurfaceManager::RefreshControlSurfaceTime(double seconds, double beats)
{
    recordMiddlemanCall(QStringLiteral("surfaces.time"), beats);
    m_controlSurface->RefreshControlSurfaceTime(seconds, beats);
}

// Rows of the bound model: its mixer objects, then its rows outside them (master, movie audio).
ControlSurfaceManager::Found ControlSurfaceManager::findRow(const void* object) const
{
    LoopModel* model = m_controlSurface->modelForControlSurface();
    if (!model || !object)
        return {};
    const std::uint32_t count = model->numberOfMixerObjects();
    for (std::uint32_t i = 0; i < count; ++i)
        if (auto row = model->mixerObjectAtIndex(i); row && static_cast<const void*>(row.get()) == object)
            return { model, row, nullptr };
    for (auto row : { model->masterRow(), model->movieAudioRow() })
        if (row && static_cast<const void*>(row.get()) == object)
            return { model, row, nullptr };
    return {};
}

// Tries the nine shown parameters on each row until an address matches, at most 234 lookups for 24
// mixer objects plus the two outside rows. An envelope of another parameter, such as 2 for mute,
// is not found, and its notification has no effect.
ControlSurfaceManager::Found ControlSurfaceManager::findEnvelope(const void* object) const
{
    LoopModel* model = m_controlSurface->modelForControlSurface();
    if (!model || !object)
        return {};
    // A null row gives an empty result, so a model lacking a master or movie audio row needs no
    // special case in the loops below.
    auto search = [&](const std::shared_ptr<LoopRow>& row) -> Found {
        if (!row)
            return {};
        for (std::uint32_t id : kShownParameters)
            if (auto envelope = row->envelopeForParameterID(id);
                envelope && static_cast<const void*>(envelope.get()) == object)
                return { model, row, envelope };
        return {};
    };
    const std::uint32_t count = model->numberOfMixerObjects();
    for (std::uint32_t i = 0; i < count; ++i)
        if (Found found = search(model->mixerObjectAtIndex(i)); found.row)
            return found;
    for (auto row : { model->masterRow(), model->movieAudioRow() })
        if (Found found = search(row); found.row)
            return found;
    return {};
}

int ControlSurfaceManager::indexOf(const Found& found) const
{
    return int(found.model->indexOfMixerObject(found.row.get()));
}

// viaSequence is true for an envelope-sequence change and false for a pan notification. Both need
// found.envelope to be set. The case is chosen by the envelope's own parameter id.
void ControlSurfaceManager::refreshEnvelopeParameter(const Found& found, bool viaSequence)
{
    const LoopRow& row = *found.row;
    const std::uint32_t id = found.envelope->parameterID();
    const double playhead = playheadOf(*found.model);
    const int index = indexOf(found);
    ControlSurface& surface = *m_controlSurface;
    switch (id) {
    case 0:
        // Gain passes here only for a sequence change, and only while the disable flag is clear.
        // The flag does not touch the kDidChangeTrackGain observer, which calls the surface
        // directly.
        if (!viaSequence || m_shouldDisableRefreshLevelForTrackIndex)
            return;
        // An index equal to the object count becomes -1, the number
        // ControlSurfacePlug::rowForIndex takes for the master row. With 8 mixer objects, 8 turns
        // into -1 while 0 to 7 go through unchanged.
        surface.RefreshLevelForTrackIndex(
            std::uint32_t(index) == found.model->numberOfMixerObjects() ? -1 : index,
            found.envelope->envelopeValueAtPosition(playhead));
        return;
    case 1:
        surface.RefreshPanForTrackIndex(index, found.envelope->envelopeValueAtPosition(playhead));
        return;
    // Parameters 9 and 7 form one X and Y pair, so a change of either sends both, with the partner
    // read at the same playhead.
    case 7:
    case 9:
        surface.RefreshPanXYForTrackIndex(
            index, valueAtPlayhead(row, 9, playhead), valueAtPlayhead(row, 7, playhead));
        return;
    // Subtracting 8 numbers these 2 to 5: id 10 becomes 2 and id 13 becomes 5. Id 8 would come out
    // as 0 that way and has its own case with the number 6.
    case 10:
    case 11:
    case 12:
    case 13:
        surface.RefreshSurroundParam(int(id) - 8, index, found.envelope->envelopeValueAtPosition(playhead));
        return;
    case 8:
        surface.RefreshSurroundParam(6, index, found.envelope->envelopeValueAtPosition(playhead));
        return;
    default:
        return;
    }
}

// The observers pass no object filter, so notifications about other models arrive too; findRow and
// findEnvelope sort them out.
void ControlSurfaceManager::addNotificationObservers()
{
    using Foundation::Notification;
    namespace N = SurfaceNotifications;
    auto& center = Foundation::NotificationCenter::defaultCenter();
    center.addObserver(this, kDidChangeTrackGain, nullptr, [this](const Notification& n) {
        const Found found = findRow(n.object());
        if (found.row)
            m_controlSurface->RefreshLevelForTrackIndex(
                indexOf(found), valueAtPlayhead(*found.row, 0, playheadOf(*found.model)));
    });
    center.addObserver(this, kDidChangeTrackPan, nullptr, [this](const Notification& n) {
        const Found found = findEnvelope(n.object());
        if (found.envelope)
            refreshEnvelopeParameter(found, false);
    });
    center.addObserver(this, kDidChangeEnvelopeSequenceNotification, nullptr, [this](const Notification& n) {
        const Found found = findEnvelope(n.object());
        if (!found.envelope)
            return;
        // An envelope whose parameter belongs to a send effect is left out. One without a
        // parameter or an effect carries on to the refresh.
        if (const auto parameter = found.envelope->parameter())
            if (const auto effect = parameter->effect(); effect && effect->isSend())
                return;
        refreshEnvelopeParameter(found, true);
    });
    center.addObserver(this, N::kDidChangeTrackSolo, nullptr, [this](const Notification& n) {
        if (const Found found = findRow(n.object()); found.row)
            m_controlSurface->RefreshSoloForTrackIndex(indexOf(found), found.row->parameterValue(3) != 0.0f);
    });
    center.addObserver(this, N::kDidChangeTrackMute, nullptr, [this](const Notification& n) {
        if (const Found found = findRow(n.object()); found.row)
            m_controlSurface->RefreshMuteForTrackIndex(indexOf(found), found.row->parameterValue(2) != 0.0f);
    });
    center.addObserver(this, N::kDidChangeTrackName, nullptr, [this](const Notification& n) {
        // The UTF-8 bytes are a temporary that lives until this call returns, so the pointer must
        // not be kept beyond it.
        if (const Found found = findRow(n.object()); found.row)
            m_controlSurface->RefreshTrackLabelForTrackIndex(
                indexOf(found), found.row->name().toUtf8().constData());
    });
    // The armed state comes from which notification arrived, not from the row.
    center.addObserver(this, N::kDidArmRow, nullptr, [this](const Notification& n) {
        if (const Found found = findRow(n.object()); found.row)
            m_controlSurface->RefreshRecordArmForTrackIndex(indexOf(found), true);
    });
    center.addObserver(this, N::kDidDisarmRow, nullptr, [this](const Notification& n) {
        if (const Found found = findRow(n.object()); found.row)
            m_controlSurface->RefreshRecordArmForTrackIndex(indexOf(found), false);
    });
    center.addObserver(this, N::kDidChangeTrackSelected, nullptr, [this](const Notification& n) {
        if (const Found found = findRow(n.object()); found.row)
            m_controlSurface->RefreshSelectForTrackIndex(indexOf(found), found.row->selected());
    });
}

// Clears the other rows first, then selects the wanted one, and posts only for rows that really
// change. If rows 0 and 2 are selected and 2 is asked for, row 0 gets the one notification.
// Negative indexes, the master's -1 included, are ignored.
void ControlSurfaceManager::setSelectedTrack(int trackIndex)
{
    LoopModel* model = m_controlSurface->modelForControlSurface();
    if (!model || trackIndex < 0)
        return;
    const auto row = model->mixerObjectAtIndex(std::uint32_t(trackIndex));
    if (!row)
        return;
    auto& center = Foundation::NotificationCenter::defaultCenter();
    const std::uint32_t count = model->numberOfMixerObjects();
    for (std::uint32_t i = 0; i < count; ++i) {
        const auto other = model->mixerObjectAtIndex(i);
        if (!other)
            break;
        if (other != row && other->selected()) {
            other->setSelected(false);
            // Posted after the change, since the observer reads selected() from the row to decide
            // what to show.
            center.postNotificationName(SurfaceNotifications::kDidChangeTrackSelected, other.get());
        }
    }
    if (!row->selected()) {
        row->setSelected(true);
        center.postNotificationName(SurfaceNotifications::kDidChangeTrackSelected, row.get());
    }
}
