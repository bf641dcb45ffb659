// The plug's action registry: every selector a button mapping may name, with its arity.

#include "ControlSurfacePlug.h"

#include "Configuration.h"
#include "ControlSurface.h"
#include "ControlSurfaceManager.h"
#include "MiddleMan.h"
#include "MiddleManProtocol.h"
#include "PanXYPoint.h"
#include "RecordingManager.h"

#include <AudioTrack.h>
#include <LoopMarkerContainer.h>
#include <LoopModel.h>
#include <LoopModelDocument.h>
#include <LoopRow.h>
#include <LoopTimelineSettings.h>

#include <AppKit/ApplicationState.h>

#include <Foundation/MainThread.h>
#include <Foundation/NotificationCenter.h>
#include <Foundation/UndoManager.h>

namespace
{

float number(const QVariant& value)
{
    return value.toFloat();
}

// QVariant gives 0 for a value it cannot convert, and 0 is the first mixer object, not the master,
// which is -1.
int trackOf(const QVariant& value)
{
    return value.toInt();
}

// The pointer is borrowed, so it is for use during the call only. It may be null; panXY and
// setPanXY both return early then.
PanXYPoint* pointOf(const QVariant& value)
{
    return PanXYPoint::unwrap(value).get();
}

} // namespace

// A row that is not an audio track cannot be armed, so the surface is told to show it as off.
// Compare setRec, which ignores such a row without a refresh.
void ControlSurfacePlug::setRecordArm(float value, int t)
{
    const auto row = rowForIndex(t);
    const auto track = std::dynamic_pointer_cast<AudioTrack>(row);
    if (!track) {
        if (m_controlSurface)
            m_controlSurface->RefreshRecordArmForTrackIndex(t, false);
        return;
    }
    const auto recording = RecordingManager::sharedInstance();
    // Arming is refused while a recording runs. The surface is sent the track's real state
    // instead, so that its light agrees with the track again.
    if (recording->isRecording()) {
        if (m_controlSurface)
            m_controlSurface->RefreshRecordArmForTrackIndex(t, track->armedForRecording());
        return;
    }
    // The closing true makes the caller wait, so the row has been handled when this returns. The
    // block holds shared references to the manager and the track for as long as it needs them.
    Foundation::runOnMainThread(
        [recording, track, value] {
            if (value != 0.0f)
                recording->armRow(track);
            else
                recording->disarmRow(track);
        },
        true);
}

// Queues the change and returns without waiting, unlike setRecordArm, and does not look at whether
// a recording is running.
void ControlSurfacePlug::setRec(float value, int t)
{
    const auto track = std::dynamic_pointer_cast<AudioTrack>(rowForIndex(t));
    if (!track)
        return;
    const auto recording = RecordingManager::sharedInstance();
    onMainThread([recording, track, value] {
        if (value != 0.0f)
            recording->armRow(track);
        else
            recording->disarmRow(track);
    });
}

// The value is ignored: a call with 0 selects the row just as a call with 1 does, and deselecting
// comes from selecting another row.
void ControlSurfacePlug::setSelect(float /*value*/, int t)
{
    MiddleMan* mm = m_controlSurface ? m_controlSurface->middleMan() : nullptr;
    if (ControlSurfaceManager* manager = mm ? mm->controlSurfaceManager() : nullptr) {
        // The shared reference keeps the manager alive until the queued selection has run.
        auto keep = manager->sharedAs<ControlSurfaceManager>();
        onMainThread([keep, t] { keep->setSelectedTrack(t); });
    }
    // Lights the surface at once, without waiting for the queued selection and the notifications
    // that follow from it.
    if (m_controlSurface)
        m_controlSurface->RefreshSelectForTrackIndex(t, true);
}

// numberOfRows gives 0 while a sheet or modal window is up and for an audio file document, so
// nothing is sent then. Counting starts at 0, which leaves out the master row at -1. Each row is a
// dispatch of its own.
void ControlSurfacePlug::clearSolo()
{
    const std::uint32_t rows = numberOfRows();
    for (std::uint32_t t = 0; t < rows; ++t)
        setSolo(0.0f, int(t));
}

// Asks the current model for its loop transport flag at every call, so a change made elsewhere
// shows up too. Without a document or a model the answer is false.
bool ControlSurfacePlug::cycleMode() const
{
    const LoopModelDocument* current = document();
    const auto* shown = current ? model() : nullptr;
    return shown && shown->loopTransport();
}

// Runs from the constructor. invokeSelector compares the size of the argument list with the arity
// given here before it calls, which is why the blocks index x without checking; a wrong arity
// would read past the list. The blocks capture this and live in the plug's own registry.
void ControlSurfacePlug::registerActions()
{
    SurfaceActionRegistry& a = m_actions;
    // An invalid variant is the answer of an action that returns nothing; invokeSelector then
    // leaves the caller's result untouched.
    const QVariant none;

    // Track values.
    a.add(QStringLiteral("gainForTrack:"), 1,
        [this](const QVariantList& x) { return QVariant(gainForTrack(trackOf(x[0]))); });
    a.add(QStringLiteral("setGain:forTrack:"), 2, [this, none](const QVariantList& x) {
        setGain(number(x[0]), trackOf(x[1]));
        return none;
    });
    a.add(QStringLiteral("panForTrack:"), 1,
        [this](const QVariantList& x) { return QVariant(panForTrack(trackOf(x[0]))); });
    a.add(QStringLiteral("setPan:forTrack:"), 2, [this, none](const QVariantList& x) {
        setPan(number(x[0]), trackOf(x[1]));
        return none;
    });
    // The first argument is a point object that receives both coordinates, so the values come back
    // through it and not through the answer. The second argument only fills its place in the
    // selector.
    a.add(QStringLiteral("panX:panY:forTrack:"), 3, [this, none](const QVariantList& x) {
        panXY(pointOf(x[0]), trackOf(x[2]));
        return none;
    });
    // Both coordinates travel in the point given first; the second argument is not read.
    a.add(QStringLiteral("setPanX:panY:forTrack:"), 3, [this, none](const QVariantList& x) {
        setPanXY(pointOf(x[0]), trackOf(x[2]));
        return none;
    });
    a.add(QStringLiteral("valueForSurroundParam:forTrack:"), 2, [this](const QVariantList& x) {
        return QVariant(valueForSurroundParam(x[0].toInt(), trackOf(x[1])));
    });
    a.add(QStringLiteral("setValue:forSurroundParam:forTrack:"), 3, [this, none](const QVariantList& x) {
        setValueForSurroundParam(number(x[0]), x[1].toInt(), trackOf(x[2]));
        return none;
    });
    using Getter = float (ControlSurfacePlug::*)(int);
    using Setter = void (ControlSurfacePlug::*)(float, int);
    // Pairs each getter with its setter, all sharing two signatures, so that one loop can register
    // them. A new on/off value that fits these signatures needs just one more line.
    const struct {
        const char* getter;
        Getter get;
        const char* setter;
        Setter set;
    } flags[] = {
        { "muteForTrack:", &ControlSurfacePlug::muteForTrack,
            "setMute:forTrack:", &ControlSurfacePlug::setMute },
        { "soloForTrack:", &ControlSurfacePlug::soloForTrack,
            "setSolo:forTrack:", &ControlSurfacePlug::setSolo },
        { "bypassForTrack:", &ControlSurfacePlug::bypassForTrack,
            "setBypass:forTrack:", &ControlSurfacePlug::setBypass },
        { "recordArmForTrack:", &ControlSurfacePlug::recordArmForTrack,
            "setRecordArm:forTrack:", &ControlSurfacePlug::setRecordArm },
        { "recForTrack:", &ControlSurfacePlug::recForTrack, "setRec:forTrack:", &ControlSurfacePlug::setRec },
    };
    for (const auto& f : flags) {
        // The member pointer is copied into the block, because the table is a local that is gone
        // once this method returns.
        a.add(QString::fromLatin1(f.getter), 1,
            [this, get = f.get](const QVariantList& x) { return QVariant((this->*get)(trackOf(x[0]))); });
        a.add(QString::fromLatin1(f.setter), 2, [this, set = f.set, none](const QVariantList& x) {
            (this->*set)(number(x[0]), trackOf(x[1]));
            return none;
        });
    }
    a.add(QStringLiteral("selectForTrack:"), 1,
        [this](const QVariantList& x) { return QVariant(selectForTrack(trackOf(x[0]))); });
    a.add(QStringLiteral("setSelect:forTrack:"), 2, [this, none](const QVariantList& x) {
        setSelect(number(x[0]), trackOf(x[1]));
        return none;
    });
    a.add(QStringLiteral("nameForTrack:"), 1,
        [this](const QVariantList& x) { return QVariant(nameForTrack(trackOf(x[0]))); });
    a.add(QStringLiteral("uidForTrack:"), 1,
        [this](const QVariantList& x) { return QVariant(uidForTrack(trackOf(x[0]))); });
    a.add(QStringLiteral("centerPanForTrack:"), 1, [this, none](const QVariantList& x) {
        setPan(0.0f, trackOf(x[0]));
        return none;
    });
    a.add(QStringLiteral("recordReadyForTrack:"), 1, [](const QVariantList& x) { return x[0]; });
    a.add(QStringLiteral("setRecordReady:forTrack:"), 2, [none](const QVariantList&) { return none; });

    registerTransportActions();
}

void ControlSurfacePlug::registerTransportActions()
{
    SurfaceActionRegistry& a = m_actions;
    const QVariant none;
    // An action of no arguments.
    auto add0 = [&a, none](const char* selector, std::function<void()> work) {
        a.add(QString::fromLatin1(selector), 0, [work = std::move(work), none](const QVariantList&) {
            work();
            return none;
        });
    };
    // Builds an action that looks up the configuration when the button is pressed, not at
    // registration, and so follows a later change of delegate. The queued block holds both the
    // configuration and the plug, which is passed as the sender. Without a configuration nothing
    // is queued.
    auto withConfiguration = [this](void (Configuration::*call)(Foundation::Object*)) {
        return [this, call] {
            if (const auto config = configuration())
                onMainThread([config, call, self = sharedAs<Foundation::Object>()] {
                    (config.get()->*call)(self.get());
                });
        };
    };
    // Only the pointer to the selector text is captured, so callers must pass string literals or
    // other text that outlives the action. The request carries no arguments, although the
    // selectors end in a colon.
    auto toDocument = [this](const char* selector) {
        return [this, selector] { requestDocument(QString::fromLatin1(selector), {}); };
    };
    // The returned block refers to the member itself and not to this helper's parameter, so it
    // flips the plug's own flag at each press.
    auto toggle = [](bool& mode) { return [&mode] { mode = !mode; }; };

    add0("nextBank", [this] { nextBank(); });
    add0("previousBank", [this] { previousBank(); });
    add0("transportPlay", withConfiguration(&Configuration::startUI));
    add0("transportStop", withConfiguration(&Configuration::stopUI));
    // The transport is moved at once on the calling thread and the start is queued after it, so
    // playing begins from the new position.
    add0("transportPlayFromBeginning", [this] {
        if (const auto config = configuration()) {
            config->moveTransportToSongStart();
            onMainThread([config, self = sharedAs<Foundation::Object>()] { config->startUI(self.get()); });
        }
    });
    add0("transportRecord", toDocument("record:"));
    a.add(QStringLiteral("transportJumpBy:"), 1, [this, none](const QVariantList& x) {
        if (const auto config = configuration()) {
            // The number is taken out before queueing, since the argument list need not exist any
            // more when the work runs.
            const float beats = number(x[0]);
            onMainThread([config, beats] { config->queueUpLocateUIBy(beats); });
        }
        return none;
    });
    // One press starts scrubbing and the next stops it. The playhead is read at the press, but
    // isScrubbing is asked on the main thread, after work queued by earlier presses has had its
    // turn.
    auto scrub = [this] {
        const auto config = configuration();
        if (!config)
            return;
        const LoopModelDocument* current = document();
        const double playhead = current ? current->playhead() : 0.0;
        onMainThread([config, playhead] {
            if (!config->isScrubbing())
                config->startScrub(playhead);
            else
                config->stopScrub();
        });
    };
    add0("scrub", scrub);
    // In scrub mode the wheel's amount is ignored and each call toggles scrubbing. Otherwise the
    // amount becomes the jump in beats, sent through the registry and so past the same checks as a
    // button.
    a.add(QStringLiteral("dataWheelTo:"), 1, [this, scrub, none](const QVariantList& x) {
        if (m_scrubMode)
            scrub();
        else
            invokeSelector(QStringLiteral("transportJumpBy:"), { x[0] }, nullptr);
        return none;
    });
    a.add(QStringLiteral("playHeadPosition"), 0, [this](const QVariantList&) {
        const LoopModelDocument* current = document();
        return QVariant(current ? current->playhead() : 0.0);
    });
    add0("moveToSongStart", toDocument("moveTransportToSongStart:"));
    add0("moveToSongEnd", toDocument("moveTransportToSongEnd:"));
    add0("jumpToPreviousGridLine", toDocument("moveTransportToPreviousGridLine:"));
    add0("nudgeLeft", toDocument("moveTransportToPreviousGridLine:"));
    add0("jumpToNextGridLine", toDocument("moveTransportToNextGridLine:"));
    add0("nudgeRight", toDocument("moveTransportToNextGridLine:"));
    // The target depends on the zoom mode at the moment of the press: with it on, left means
    // horizontalZoomOut; with it off, nudgeLeft, which asks the document for the previous grid
    // line.
    add0("left", [this] {
        invokeSelector(
            m_zoomMode ? QStringLiteral("horizontalZoomOut") : QStringLiteral("nudgeLeft"), {}, nullptr);
    });
    add0("right", [this] {
        invokeSelector(
            m_zoomMode ? QStringLiteral("horizontalZoomIn") : QStringLiteral("nudgeRight"), {}, nullptr);
    });
    add0("up", [this] { invokeSelector(QStringLiteral("verticalZoomIn"), {}, nullptr); });
    add0("down", [this] { invokeSelector(QStringLiteral("verticalZoomOut"), {}, nullptr); });
    for (const char* nothing : { "horizontalZoomIn", "horizontalZoomOut", "verticalZoomIn", "verticalZoomOut",
             "nudgeUp", "nudgeDown", "shift", "command", "control", "option", "initiateOperation" })
        add0(nothing, [] {});
    a.add(QStringLiteral("commitThisOperation:"), 1, [none](const QVariantList&) { return none; });
    a.add(QStringLiteral("doOperation:onTrack:from:"), 3, [none](const QVariantList&) { return none; });
    a.add(QStringLiteral("terminateOperation:onTrack:"), 2, [none](const QVariantList&) { return none; });
    a.add(QStringLiteral("operationInProgress"), 0, [](const QVariantList&) { return QVariant(true); });
    add0("saveMarker", toDocument("insertBeatMarker:"));
    add0("previousMarker", toDocument("movePlayheadToPreviousMarker:"));
    add0("nextMarker", toDocument("movePlayheadToNextMarker:"));
    // Model changes wait for the main thread, where every other edit of the model happens.
    add0("clearAllMarkers", [this] {
        // The model is looked up when the work runs, so it acts on whichever model is current by
        // then and does nothing if there is none.
        onMainThread([this] {
            if (LoopModel* current = model(); current && current->markers())
                current->markers()->clearAllMarkers();
        });
    });
    add0("undo", [this] {
        onMainThread([this] {
            if (LoopModelDocument* current = document(); current && current->undoManager())
                current->undoManager()->undo();
        });
    });
    add0("redo", [this] {
        onMainThread([this] {
            if (LoopModelDocument* current = document(); current && current->undoManager())
                current->undoManager()->redo();
        });
    });
    add0("save", toDocument("saveDocument:"));
    add0("revert", toDocument("revertDocumentToSaved:"));
    add0("clearSolo", [this] { clearSolo(); });
    add0("clearRowSelect", [this] {
        onMainThread([this] {
            if (LoopModel* current = model())
                current->deselectAllRows();
        });
    });
    add0("toggleFlipMode", toggle(m_flipMode));
    add0("toggleScrubMode", toggle(m_scrubMode));
    add0("toggleMarkerMode", toggle(m_markerMode));
    add0("toggleZoomMode", toggle(m_zoomMode));
    add0("toggleNudgeMode", toggle(m_nudgeMode));
    // Solos are cleared on every press, when the mode goes off as well as when it comes on.
    add0("toggleClearSoloMode", [this] {
        m_clearSoloMode = !m_clearSoloMode;
        clearSolo();
    });
    add0("toggleCycleMode", [this] {
        onMainThread([this] {
            // The model is taken only when it has a document, the same condition cycleMode() uses
            // to read the flag back.
            if (LoopModel* shown = document() ? model() : nullptr) {
                shown->setLoopTransport(!shown->loopTransport());
                Foundation::NotificationCenter::defaultCenter().postNotificationName(
                    kDidToggleZodaTransportNotification, shown);
            }
            m_cycleMode = !m_cycleMode;
        });
    });
    a.add(QStringLiteral("cycleMode"), 0, [this](const QVariantList&) { return QVariant(cycleMode()); });
    // The table holds pointers to the members, not their values, so a query answers with the mode
    // as it is at the time of the call.
    const struct {
        const char* name;
        const bool* mode;
    } modes[]
        = { { "flipMode", &m_flipMode }, { "clearSoloMode", &m_clearSoloMode }, { "scrubMode", &m_scrubMode },
              { "markerMode", &m_markerMode }, { "zoomMode", &m_zoomMode }, { "nudgeMode", &m_nudgeMode } };
    for (const auto& m : modes)
        a.add(
            QString::fromLatin1(m.name), 0, [mode = m.mode](const QVariantList&) { return QVariant(*mode); });
    add0("toggleSnapping", [this] {
        onMainThread([this] {
            LoopModel* current = model();
            if (!current || !current->timelineSettings())
                return;
            // Posted after the flip, so observers read the new state. The notification's object is
            // the settings object and not a row.
            const auto& settings = current->timelineSettings();
            settings->setSnapping(!settings->snapping());
            Foundation::NotificationCenter::defaultCenter().postNotificationName(
                SurfaceNotifications::kDidChangeSnapping, settings.get());
        });
    });
    add0("toggleSnapToMarkers", toDocument("snapToMarkers:"));
    add0("toggleLoopTransport", [this] {
        onMainThread([this] {
            if (LoopModel* current = model())
                current->setLoopTransport(!current->loopTransport());
        });
    });
    add0("toggleShowMarkerTitle", toDocument("toggleShowMarkerTitle:"));
    add0("toggleShowMarkerLine", toDocument("toggleShowMarkerLine:"));
    add0("toggleTimeRulerVisible", toDocument("toggleTimeRuler:"));
    add0("toggleShowMasterEnvelopes", toDocument("toggleShowMasterEnvelopes:"));
    auto ifResponding = [this](const char* selector) {
        return [this, selector] {
            const QString request = QString::fromLatin1(selector);
            if (LoopModelDocument* current = document(); current && current->respondsToSelector(request))
                requestDocument(request, {});
        };
    };
    add0("toggleShowGuideLine", ifResponding("toggleShowGuideLine:"));
    add0("toggleShowTrackHeaders", ifResponding("toggleShowTrackHeaders:"));
    add0("enter", [] { AppKit::postEnterKeyDown(); });
    const struct {
        const char* name;
        void (MiddleManProtocol::*call)();
    } windows[] = { { "openVardanescriptFolder", &MiddleManProtocol::openSelectedScriptFolder },
        { "showControlSurfaceButtonMapper", &MiddleManProtocol::showControlSurfaceButtonMapper },
        { "showPreferences", &MiddleManProtocol::showPreferences },
        { "showFileBrowser", &MiddleManProtocol::showFileBrowser },
        { "showMovieWindow", &MiddleManProtocol::showMovieWindow } };
    // The delegate is fetched anew at each press and held for the length of the call. Without one
    // the press has no effect.
    for (const auto& w : windows)
        add0(w.name, [call = w.call] {
            if (const auto delegate = installedMiddleManProtocol())
                (delegate.get()->*call)();
        });
    // The argument must be a variant holding a shared Foundation::Object that is a LoopRow;
    // anything else casts to null and posts nothing. A current model is needed as well, though the
    // notification carries the row.
    a.add(QStringLiteral("uiTempoForRow:"), 1, [this, none](const QVariantList& x) {
        if (model())
            if (const auto row
                = std::dynamic_pointer_cast<LoopRow>(x[0].value<std::shared_ptr<Foundation::Object>>()))
                Foundation::NotificationCenter::defaultCenter().postNotificationName(
                    kTempoDidChangeNotification, row.get());
        return none;
    });
}
