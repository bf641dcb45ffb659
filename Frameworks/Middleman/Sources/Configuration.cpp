/*
 * Ties the loop engine, sequencer, video controller, ReWire link and CSync into one transport, so
 * that a start, stop or locate reaches them in a fixed order. Requests from other threads hop to
 * the main thread and go to the model's document with m_transportMode set meanwhile; the transport
 * methods read that mode to choose between driving the engine and passing the request on. Engine
 * and previews are reached through the match maker. Instances must come from create(), since
 * setMiddleMan and setCurrentModel use what it builds without a null test.
 */
#include "Configuration.h"

#include "CReWire.h"
#include "CSync.h"
#include "ControlSurfaceManager.h"
#include "ExportManager.h"
#include "MatchMaker.h"
#include "MiddleMan.h"
#include "MiddleManSequencer.h"
#include "MiddlemanReadAhead.h"
#include "MiddlemanThread.h"
#include "PlaybackVideoController.h"
#include "RecordingManager.h"
#include "Sync.h"

#include <AudioSection.h>
#include <AudioSource.h>
#include <CFeeder.h>
#include <CallCore.h>
#include <Envelope.h>
#include <EnvelopePoint.h>
#include <LoopModel.h>
#include <LoopModelDocument.h>
#include <LoopPattern.h>
#include <NumericUtilities.h>
#include <PreferenceKeys.h>
#include <ZodiZerivazeriz.h>

#include <Foundation/MainThread.h>
#include <Foundation/NotificationCenter.h>
#include <Foundation/Thread.h>

#include <QDateTime>

#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

const QString kDidStopScrubbingNotification = QStringLiteral("Did Stop Scrubbing");
const QString kEngineDefaultOutputDeviceNotification = QStringLiteral("Engine Default Output Device");

namespace
{

// Guards gShared, which create(), configuration() and the destructor may touch from different
// threads. The pointer is weak, so the shared instance lives no longer than its owners keep it.
std::mutex gSharedMutex;
std::weak_ptr<Configuration> gShared;

std::mutex gClockMutex;
std::function<double()> gClock;

const QString kLocateUIByFromQueue = QStringLiteral("locateUIByFromQueue");

// The scrub mute, process-wide: the master gain a standing scrub saved (decibels) and the
// standing ticks in a row.
constexpr float kNothingSaved = -1.0f;
constexpr float kSilentDecibels = -96.0f;
// Decibels taken off the master gain while a scrub stands still; muteScrub clamps the result at
// kSilentDecibels.
constexpr float kScrubMuteDecibels = 18.0f;
std::atomic<float> gScrubSavedMasterGain { kNothingSaved };
std::atomic<std::int32_t> gScrubMuteRequests { 0 };

// Positions as the ReWire record counts them.
constexpr double kReWireTicksPerBeat = 15360.0;

// Does nothing when there is no video controller, so callers need no test of their own.
void tellVideo(const std::function<void(PlaybackVideoController&)>& call)
{
    if (auto video = PlaybackVideoController::sharedVideoControllerNoAlloc())
        call(*video);
}

// Sets the transport mode for the length of one request.
class TransportModeScope
{
public:
    // Holds a reference to the mode, so the scope must not outlive the variable it was given.
    TransportModeScope(std::int32_t& mode, std::int32_t value)
        : m_mode(mode)
    {
        m_mode = value;
    }
    // The end sets TransportFromProgram and not the value found at the start. Scopes therefore
    // must not be nested: the inner one would end the mode of the outer one too early.
    ~TransportModeScope() { m_mode = Configuration::TransportFromProgram; }

private:
    std::int32_t& m_mode;
};

} // namespace

Configuration::Configuration() = default;

// Wires the parts that need no MiddleMan. The sequencer handed over here is still null, because
// sequencer() reads it through m_middleMan; setMiddleMan passes the real one later. The newest
// instance replaces any earlier one in gShared.
std::shared_ptr<Configuration> Configuration::create()
{
    auto configuration = std::make_shared<Configuration>();
    loop::setScrubMode(false);
    configuration->m_modelEngineMatchMaker = std::make_shared<MatchMaker>();
    configuration->m_exportManager = std::make_shared<ExportManager>();
    configuration->m_exportManager->setMiddleMan(nullptr);
    configuration->m_exportManager->setConfiguration(configuration.get());
    configuration->m_modelEngineMatchMaker->setSequencer(configuration->sequencer());
    const std::lock_guard<std::mutex> guard(gSharedMutex);
    gShared = configuration;
    return configuration;
}

Configuration::~Configuration()
{
    // Pending delayed calls, such as the one queued by queueUpLocateUIBy, are registered under
    // this pointer and are withdrawn before the members go.
    Foundation::cancelPreviousPerformRequests(this);
    {
        const std::lock_guard<std::mutex> guard(gSharedMutex);
        // By now the weak pointer to this object has expired. If a newer instance has been created
        // meanwhile, gShared points to that one, is not expired and stays as it is.
        if (gShared.expired())
            gShared.reset();
    }
    if (m_middleMan) {
        if (MiddlemanThread* thread = m_middleMan->thread())
            thread->operateNonRealTime(true);
        if (MiddlemanReadAhead* readAhead = m_middleMan->readAhead())
            readAhead->stopThread();
    }
    // Lets a playhead query of another thread finish before the model goes.
    for (int i = 0; --m_playheadLocationLock >= 0 && i < 100000; ++i) {
        // Gives back the count the loop condition took, so that a waiting pass leaves the lock as
        // it was. The wait is bounded: 100000 passes of at least 75 microseconds come to 7.5
        // seconds or more, after which teardown goes on regardless.
        ++m_playheadLocationLock;
        std::this_thread::sleep_for(std::chrono::microseconds(75));
    }
    releaseCurrentModel();
    // The back pointer is cleared only while it still names this object; a MiddleMan already
    // handed to another configuration keeps its new one.
    if (m_middleMan && m_middleMan->configuration() == this)
        m_middleMan->setConfiguration(nullptr);
    CSync::setMiddleMan(nullptr, nullptr);
}

// Returns null before create() and after the last owner has let go, so the result must be tested.
// The returned pointer keeps the instance alive while the caller uses it.
std::shared_ptr<Configuration> Configuration::configuration()
{
    const std::lock_guard<std::mutex> guard(gSharedMutex);
    return gShared.lock();
}

bool Configuration::isAnythingPlaying()
{
    auto shared = configuration();
    return shared && (shared->isPreviewing() || shared->playingTimeline());
}

// An empty function brings back the steady clock, because now() tests gClock before calling it.
void Configuration::setClockForTesting(std::function<double()> clock)
{
    const std::lock_guard<std::mutex> guard(gClockMutex);
    gClock = std::move(clock);
}

double Configuration::now() const
{
    {
        // The replacement clock runs with this mutex held, so it must not call now() or
        // setClockForTesting() itself; that would lock a non-recursive mutex twice.
        const std::lock_guard<std::mutex> guard(gClockMutex);
        if (gClock)
            return gClock();
    }
    // Seconds with microsecond resolution from an arbitrary start. The steady clock never runs
    // backwards, so differences are usable for the scrub and queue timing, but the value is not a
    // time of day.
    return double(std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
                      .count())
        / 1e6;
}

// ---- model and links

void Configuration::setMiddleMan(const std::shared_ptr<MiddleMan>& middleMan)
{
    // Stored first, since the sequencer() call below finds the sequencer through this member.
    m_middleMan = middleMan;
    m_exportManager->setMiddleMan(middleMan.get());
    m_modelEngineMatchMaker->setSequencer(sequencer());
    CSync::setMiddleMan(middleMan.get(), this);
}

// Null until a MiddleMan with a thread is set. Callers look it up again at each use and test it
// instead of keeping it.
MiddleManSequencer* Configuration::sequencer() const
{
    return m_middleMan && m_middleMan->thread() ? m_middleMan->thread()->sequencer() : nullptr;
}

// Gives an empty reference when there is no match maker. The transport methods treat an empty
// engine as nothing to do.
loop::IEngineRef Configuration::getEngine() const
{
    return m_modelEngineMatchMaker ? m_modelEngineMatchMaker->getEngine() : loop::IEngineRef();
}

int Configuration::automationMode() const
{
    LoopModel* model = currentModel();
    return model ? model->automationMode() : 0;
}

void Configuration::setCurrentModel(LoopModel* model)
{
    LoopModel* old = currentModel();
    if (model == old)
        return;
    if (old) {
        // The old model is marked invalid under its own lock before anything is stopped, so code
        // that takes that lock and checks validity sees the change.
        old->lock();
        old->setValid(false);
        old->unlock();
    }
    // Preview and transport stop while the old model is still current, because stopTransport needs
    // the engine that the match maker holds for it. Only then does the match maker get the new
    // model.
    stopPreview();
    stopTransport();
    CReWire::sharedInstance().disconnect();
    m_modelEngineMatchMaker->newModel(model);
    // Published with release order after newModel has run, so a thread that loads the pointer with
    // acquire order also sees the work done before it.
    m_model.store(model, std::memory_order_release);
    if (model) {
        CSync::syncChanged();
        CReWire::sharedInstance().connect();
        model->setValid(true);
    }
}

// Goes through setCurrentModel first, so playback stops and the ReWire link is cut before the
// match maker releases its model. With no current model the first step returns at once and the
// release still runs.
void Configuration::releaseCurrentModel()
{
    setCurrentModel(nullptr);
    m_modelEngineMatchMaker->releaseModel();
}

// ---- transport

void Configuration::startTransport()
{
    CReWire& rewire = CReWire::sharedInstance();
    // A request that came from the ReWire side is answered with a sync start and leaves the local
    // engine alone.
    if (rewire.isActive() && m_transportMode == TransportFromReWireParty) {
        Sync::sendStart();
        return;
    }
    if (!getEngine())
        return;
    // A start is a restart: stopping first clears a running engine and sequencer, so the preroll
    // below begins from a stopped state at the current playhead.
    stopTransport();
    if (m_middleMan)
        m_middleMan->prerollSequencer(currentModel(), getPlayheadLocation());
    // Video stays still during a scrub, including the short phase in which startScrub starts the
    // transport before m_scrubbing is set; m_startingScrub covers that phase.
    if (!m_scrubbing && !m_startingScrub && !soloMWEPreview()) {
        LoopModel* model = currentModel();
        const double seconds = model ? model->beatsToSeconds(getDisplayPlayheadLocation()) : 0.0;
        tellVideo([seconds](PlaybackVideoController& video) {
            video.setCurrentSeconds(seconds);
            video.setIsPlaying(true);
        });
    }
    m_modelEngineMatchMaker->setUpZOVOutputBus();
    if (auto engine = getEngine())
        CallCore([&] { engine->start(); });
    if (m_middleMan)
        m_middleMan->postSequencerStart();
    // The running state is reported only for starts made by the program itself. A start requested
    // under another mode leaves it untouched here.
    if (rewire.isActive() && m_transportMode == TransportFromProgram)
        rewire.setRunning(1);
}

// Works in the reverse sense of startTransport: the video halts first, then the ReWire state and
// the sequencer, and the engine last. Without an engine even the video is left alone.
void Configuration::stopTransport()
{
    CReWire& rewire = CReWire::sharedInstance();
    if (rewire.isActive() && m_transportMode == TransportFromReWireParty) {
        Sync::sendStop();
        return;
    }
    if (!getEngine())
        return;
    tellVideo([](PlaybackVideoController& video) { video.setIsPlaying(false); });
    if (rewire.isActive() && m_transportMode == TransportFromProgram)
        rewire.setRunning(0);
    if (m_middleMan)
        m_middleMan->postSequencerStop();
    if (auto engine = getEngine())
        CallCore([&] { engine->stop(); });
}

// Toggles. A stopped engine is prerolled and started from its present position; a playing one is
// stopped along with video and sequencer. The engine is fetched again after the other steps rather
// than reused.
void Configuration::pauseTransport()
{
    auto engine = getEngine();
    if (!engine)
        return;
    if (!CallCore([&] { return engine->isPlaying(); })) {
        stopTransport();
        if (m_middleMan)
            m_middleMan->prerollSequencer(currentModel(), getPlayheadLocation());
        if (!m_scrubbing)
            tellVideo([](PlaybackVideoController& video) { video.setIsPlaying(true); });
        if (auto again = getEngine())
            CallCore([&] { again->start(); });
        if (m_middleMan)
            m_middleMan->postSequencerStart();
    } else {
        tellVideo([](PlaybackVideoController& video) { video.setIsPlaying(false); });
        if (m_middleMan)
            m_middleMan->postSequencerStop();
        if (auto again = getEngine())
            CallCore([&] { again->stop(); });
    }
}

void Configuration::moveTransportToSongStart()
{
    if (auto engine = getEngine())
        CallCore([&] { engine->locate(0.0); });
}

void Configuration::moveTransportToSongEnd()
{
    LoopModel* model = currentModel();
    if (!model)
        return;
    if (auto engine = getEngine())
        CallCore([&] { engine->locate(model->duration()); });
}

void Configuration::setPlaybackSpeed(float speed)
{
    // Compared in single precision: 1.1 itself is taken.
    if (!(speed > 0.0f) || speed > 1.1f)
        return;
    if (auto engine = getEngine())
        CallCore([&] { engine->setPlaybackSpeed(speed); });
}

bool Configuration::playingTimeline() const
{
    auto engine = getEngine();
    return engine && CallCore([&] { return engine->isPlaying(); });
}

double Configuration::getPlayheadLocation() const
{
    if (!m_modelEngineMatchMaker)
        return 0.0;
    auto engine = getEngine();
    return engine ? CallCore([&] { return engine->getPlayheadLocation(); }, 0.0) : 0.0;
}

double Configuration::getPlayheadLocationSeconds() const
{
    auto engine = getEngine();
    return engine ? CallCore([&] { return engine->getPlayheadLocationSeconds(); }, 0.0) : 0.0;
}

// Gives the position to show, in beats. A locate in progress wins, then a video device in use,
// then the engine. The result is folded into the current pattern, or, for pattern 0, shifted by
// the timeline loop offset, replaced by the scrub position if scrubbing, and moved into the loop
// range.
double Configuration::getDisplayPlayheadLocation() const
{
    MiddleManSequencer* sequencer = this->sequencer();
    LoopModel* model = currentModel();
    const std::int32_t p = sequencer ? sequencer->currentPattern() : 0;
    double pos = m_locatingPosition.load();
    // A negative m_locatingPosition means no locate is running; _setPlayheadLocation sets it to
    // -1.0 when it is done.
    if (!(pos >= 0.0)) {
        auto video = PlaybackVideoController::sharedVideoControllerNoAlloc();
        if (video && video->deviceInUse() && !soloMWEPreview())
            return model ? model->secondsToBeats(video->currentDisplaySeconds()) : 0.0;
        pos = getPlayheadLocation();
    }
    if (p != 0) {
        // An empty pattern folds nothing.
        const auto pattern = model ? model->patternAtIndex(std::uint32_t(p)) : nullptr;
        const double d = pattern ? pattern->duration() : 0.0;
        // Takes off the whole passes through the pattern: at position 10 with a duration of 4,
        // trunc(2.5) is 2, so 10 - 8 gives 2.
        return d > 0.0 ? pos - std::trunc(pos / d) * d : pos;
    }
    double r = pos - (sequencer ? sequencer->mainTimelineLoopOffset() : 0.0);
    if (m_scrubbing)
        r = m_scrubLocation;
    if (model && sequencer && model->loopTransport() && sequencer->inAPBLoop()) {
        const BeatRange range = model->loopRange();
        double start = range.start, end = range.end;
        double length = 0.0;
        if (const auto p0 = model->patternAtIndex(0)) {
            const double duration = p0->duration(), audible = p0->audibleDuration();
            // Amounts to the full duration whenever that is above zero; the audible duration is
            // the fallback for a pattern without one.
            length = audible != duration && duration > 0.0 ? duration : audible;
        }
        // An empty range stands for looping the whole of pattern 0, so it is widened to 0 up to
        // that length.
        if (start == end) {
            start = 0.0;
            end = length;
        }
        const double loopLength = end - start;
        // Positions before the loop start are lifted by whole loops. With a loop from 4 to 8 and r
        // at 1, ceil(3 / 4) is 1 and r becomes 5; at -6, ceil(10 / 4) is 3 and r becomes 6. The
        // minimum length keeps the division from dividing by zero and the loop below from never
        // ending.
        if (r < start && loopLength >= 0.00001) {
            r += std::ceil((start - r) / loopLength) * loopLength;
            while (r < start) // rounding of the step above
                r += loopLength;
        }
    }
    return r;
}

double Configuration::getDisplayPlayheadLocationInSeconds() const
{
    MiddleManSequencer* sequencer = this->sequencer();
    LoopModel* model = currentModel();
    const std::int32_t p = sequencer ? sequencer->currentPattern() : 0;
    if (p == 0)
        return model ? model->beatsToSeconds(getDisplayPlayheadLocation()) : 0.0;
    const auto pattern = model ? model->patternAtIndex(std::uint32_t(p)) : nullptr;
    const double d = pattern ? pattern->duration() : 0.0;
    if (!(d > 0.0) || !model)
        return getPlayheadLocationSeconds();
    // The fold is worked out in beats and then converted. At position 10 in a pattern of 4 beats,
    // the time of 8 beats is taken off; at a steady 120 beats per minute that is 5 - 4 = 1 second.
    return getPlayheadLocationSeconds() - model->beatsToSeconds(std::trunc(getPlayheadLocation() / d) * d);
}

// Ignored while recording, so a locate cannot move the playhead under a take.
// setPlayheadLocationAndStartTransport does not make this test.
void Configuration::setPlayheadLocation(double beats)
{
    if (RecordingManager::sharedIsRecording())
        return;
    _setPlayheadLocation(beats, false);
    LoopModel* model = currentModel();
    if (m_middleMan && m_middleMan->controlSurfaceManager())
        m_middleMan->controlSurfaceManager()->RefreshControlSurfaceTime(
            model ? model->beatsToSeconds(beats) : 0.0, beats);
}

void Configuration::setPlayheadLocationAndStartTransport(double beats)
{
    _setPlayheadLocation(beats, true);
}

// Moves engine, video and sync partners to beat b, and starts the transport if asked or if it was
// playing. Playback and preview are halted around the engine's locate and resumed afterwards.
void Configuration::_setPlayheadLocation(double b, bool start)
{
    CReWire& rewire = CReWire::sharedInstance();
    if (rewire.isActive() && m_transportMode != TransportFromRemote) {
        CSync::sendLocate(b);
        // In any mode but the program's own, the sent locate is the whole answer; the local engine
        // is not moved.
        if (m_transportMode != TransportFromProgram)
            return;
        // Converted to ticks: beat 4 becomes 61440. The result must fit 32 bits, which holds up to
        // about beat 139810.
        rewire.setLocatePosition(std::int32_t(b * kReWireTicksPerBeat));
    }
    if (!getEngine())
        return;
    LoopModel* model = currentModel();
    if (!soloMWEPreview()) {
        const double seconds = model ? model->beatsToSeconds(b) : 0.0;
        tellVideo([seconds](PlaybackVideoController& video) { video.setCurrentSeconds(seconds); });
    }
    // While scrubbing, only the scrub position and the video move. The running engine is neither
    // stopped nor located, which would interrupt the scrub.
    if (m_scrubbing) {
        m_scrubLocation = b;
        return;
    }
    const bool wasPlaying = playingTimeline();
    const bool wasPreviewing = isPreviewing();
    // Set before the stop and restart below, so that getDisplayPlayheadLocation, which
    // startTransport also uses to place the video, reports the target and not the engine's passing
    // position.
    m_locatingPosition = b;
    if (wasPreviewing)
        stopPreview();
    if (wasPlaying)
        stopTransport();
    sendTempoChangeList();
    if (auto engine = getEngine())
        CallCore([&] { engine->locate(b); });
    CSync::sendLocate(b);
    if (wasPlaying || start) {
        // A start lets the sequencer preroll from the new position. When the transport stays
        // stopped, the automated values are brought to that position directly instead.
        startTransport();
    } else if (MiddleManSequencer* sequencer = this->sequencer()) {
        sequencer->syncAutomatedValuesToLocation(b, model);
    }
    m_locatingPosition = -1.0;
    m_lastSetPlayheadLocation = b;
    if (wasPreviewing)
        startPreview();
}

std::uint64_t Configuration::getTransportHostTime() const
{
    auto engine = getEngine();
    return engine ? CallCore([&] { return engine->getTransportHostTime(); }, std::uint64_t(0)) : 0;
}

// Sources are tried in order: a followed clock, then a ReWire tempo, then the model. While
// stopped, the model is asked at the last position set here, not at the engine's playhead. The
// result is 0 without a model.
float Configuration::calcTempoAtPlayhead() const
{
    if (CSync::isFollowingClock())
        return CSync::receivedTempo();
    CReWire& rewire = CReWire::sharedInstance();
    // Integer division makes anything below 1000 count as no tempo. A value of 120500 passes and
    // gives 120.5.
    if (rewire.isActive() && rewire.tempoMilli() / 1000 != 0)
        return float(rewire.tempoMilli()) / 1000.0f;
    LoopModel* model = currentModel();
    if (!model)
        return 0.0f;
    return model->tempoAtBeat(
        playingTimeline() ? getDisplayPlayheadLocation() : m_lastSetPlayheadLocation.load());
}

// Uses the same order of sources as calcTempoAtPlayhead. A followed clock or ReWire tempo is sent
// as one event at beat 0; only the model's own tempo is sent as a list.
void Configuration::sendTempoChangeList()
{
    auto engine = getEngine();
    if (!engine)
        return;
    if (CSync::isFollowingClock()) {
        if (const float tempo = CSync::receivedTempo(); tempo != 0.0f)
            CallCore([&] { engine->addTempoEvent(tempo, 0.0); });
        return;
    }
    CReWire& rewire = CReWire::sharedInstance();
    if (rewire.isActive() && rewire.tempoMilli() / 1000 != 0) {
        const float tempo = float(rewire.tempoMilli()) / 1000.0f;
        CallCore([&] { engine->addTempoEvent(tempo, 0.0); });
        return;
    }
    LoopModel* model = currentModel();
    if (!model)
        return;
    double last = 0.0;
    if (const auto envelope = model->tempoEnvelope(); envelope && envelope->numberOfEnvelopePoints() > 0)
        if (const auto point = envelope->envelopePointAtIndex(envelope->numberOfEnvelopePoints() - 1))
            last = std::ceil(point->position());
    // Asks the model at each whole beat up to the last envelope point, rounded up: a last point at
    // 7.25 gives beats 0 to 8. Zero means no event at that beat. Without an envelope, beat 0 is
    // still asked.
    for (double x = 0.0; x <= last; x += 1.0)
        if (const float tempo = model->tempoEventAtBeat(x); tempo != 0.0f)
            CallCore([&] { engine->addTempoEvent(tempo, x); });
}

// ---- requests from other threads

void Configuration::startUI(Foundation::Object* sender)
{
    if (!Foundation::isMainThread()) {
        auto self = sharedAs<Configuration>();
        Foundation::runOnMainThread([self, sender] { self->startUI(sender); }, false);
        return;
    }
    const TransportModeScope mode(m_transportMode, sender ? TransportFromRemote : TransportFromReWireParty);
    if (LoopModel* model = currentModel(); model && model->document())
        model->document()->startTransport(nullptr);
}

void Configuration::stopUI(Foundation::Object* sender)
{
    if (!Foundation::isMainThread()) {
        auto self = sharedAs<Configuration>();
        Foundation::runOnMainThread([self, sender] { self->stopUI(sender); }, false);
        return;
    }
    const TransportModeScope mode(m_transportMode, sender ? TransportFromRemote : TransportFromReWireParty);
    if (LoopModel* model = currentModel(); model && model->document())
        model->document()->stopTransport(nullptr);
}

void Configuration::locateUI(double beats)
{
    if (!Foundation::isMainThread()) {
        auto self = sharedAs<Configuration>();
        Foundation::runOnMainThread([self, beats] { self->locateUI(beats); }, false);
        return;
    }
    const TransportModeScope mode(m_transportMode, TransportFromRemote);
    if (LoopModel* model = currentModel(); model && model->document())
        model->document()->setPlayhead(beats);
}

void Configuration::scrubUI(double beats)
{
    if (!Foundation::isMainThread()) {
        auto self = sharedAs<Configuration>();
        Foundation::runOnMainThread([self, beats] { self->scrubUI(beats); }, false);
        return;
    }
    const TransportModeScope mode(m_transportMode, TransportFromRemote);
    if (LoopModel* model = currentModel(); model && model->document())
        model->document()->scrubTo(beats);
}

// Gathers small moves into one locate. Each call adds to the delta and replaces the pending call,
// so three quick moves of 1 beat end as one move of 3. Within 0.1 seconds of the last performed
// locate the call waits 0.05 seconds; otherwise it has no delay.
void Configuration::queueUpLocateUIBy(float beats)
{
    m_locateUIByDelta += beats;
    Foundation::cancelPreviousPerformRequests(this, kLocateUIByFromQueue);
    const bool recent
        = m_lastTimeQueuedLocateUIWasPerformed >= 0.0 && now() - m_lastTimeQueuedLocateUIWasPerformed <= 0.1;
    auto self = sharedAs<Configuration>();
    // The queued call holds a weak pointer, so it does not keep the configuration alive and does
    // nothing once that is gone.
    std::weak_ptr<Configuration> weak = self;
    Foundation::performSelectorAfterDelay(
        this, kLocateUIByFromQueue,
        [weak] {
            if (auto configuration = weak.lock())
                configuration->locateUIByFromQueue();
        },
        recent ? 0.05 : 0.0);
}

void Configuration::locateUIByFromQueue()
{
    m_lastTimeQueuedLocateUIWasPerformed = now();
    LoopModel* model = currentModel();
    const double playhead = model && model->document() ? model->document()->playhead() : 0.0;
    double target = playhead + double(m_locateUIByDelta);
    // A move back past the start lands on 0: with the playhead at 2 and a delta of -5, 5 is
    // greater than 2.
    if (m_locateUIByDelta < 0.0f && -double(m_locateUIByDelta) > playhead)
        target = 0.0;
    locateUI(target);
    m_locateUIByDelta = 0.0f;
}

// ---- preview

std::shared_ptr<AudioSource> Configuration::setPreview(const QUrl& url)
{
    return m_modelEngineMatchMaker->setPreview(url);
}

std::shared_ptr<MediaSource> Configuration::preview() const
{
    return m_modelEngineMatchMaker ? m_modelEngineMatchMaker->preview() : nullptr;
}

void Configuration::setPreviewAudioSection(const std::shared_ptr<AudioSection>& section)
{
    m_modelEngineMatchMaker->setPreviewAudioSection(section);
}

void Configuration::setMWEPreviewAudioSection(const std::shared_ptr<AudioSection>& section)
{
    m_mwePreviewAudioSection = section;
    m_modelEngineMatchMaker->setMWEPreviewAudioSection(section);
}

void Configuration::reloadCurrentMWEPreviewAudioSection()
{
    m_modelEngineMatchMaker->reloadCurrentMWEPreviewAudioSection();
}

bool Configuration::isPreviewing() const
{
    return m_modelEngineMatchMaker && m_modelEngineMatchMaker->isPreviewing();
}

// The tempo list is sent only while the timeline is stopped, leaving the events of a playing
// engine untouched. Without a model the key passed on is 0.
void Configuration::startPreview()
{
    if (!playingTimeline())
        sendTempoChangeList();
    LoopModel* model = currentModel();
    const std::int32_t key = model ? KeyIndexToMIDINote(model->key()) : 0;
    if (m_modelEngineMatchMaker)
        m_modelEngineMatchMaker->startPreviewWithTempo(calcTempoAtPlayhead(), key);
}

void Configuration::startPreviewWithTempo(float tempo)
{
    loop::IEngineRef engine = getEngine();
    // Unlike the other transport calls, which return quietly without an engine, this one reports
    // the missing engine by way of throwNullReference.
    if (!engine)
        rurize::CSharedObjectRefBase::throwNullReference();
    engine->stop();
    engine->addTempoEvent(tempo, 0.0);
    LoopModel* model = currentModel();
    const std::int32_t key = model ? KeyIndexToMIDINote(model->key()) : 0;
    m_modelEngineMatchMaker->startPreviewWithTempo(tempo, key, true);
}

void Configuration::stopPreview()
{
    if (m_modelEngineMatchMaker)
        m_modelEngineMatchMaker->stopPreview();
}

void Configuration::previewUserChangedKey()
{
    auto engine = getEngine();
    // The key is handed over when a preview starts, so a running preview is restarted to take up
    // the new one.
    if (engine && CallCore([&] { return engine->isPreviewPlaying(); })) {
        stopPreview();
        startPreview();
    }
}

void Configuration::setPreviewTransportOffset(double transportSeconds, double sectionSeconds)
{
    m_previewTransportOffset = transportSeconds;
    m_previewSectionOffset = sectionSeconds;
}

double Configuration::previewSectionDuration() const
{
    return m_modelEngineMatchMaker ? m_modelEngineMatchMaker->previewSectionDuration() : 0.0;
}

void Configuration::setLoopPointHintSeconds(double seconds)
{
    m_modelEngineMatchMaker->setLoopPointHintSeconds(seconds);
}

// ---- scrub

void Configuration::startScrub(double beats)
{
    const bool wasPlaying = playingTimeline();
    m_scrubLocation.store(beats, std::memory_order_relaxed);
    m_startingScrub.store(true, std::memory_order_relaxed);
    m_lastScrubUpdateTime.store(now(), std::memory_order_relaxed);
    tellVideo([](PlaybackVideoController& video) { video.setIsPlaying(false); });
    // The engine must run for a scrub to be heard, so a stopped one is started at the scrub
    // position.
    if (!wasPlaying)
        setPlayheadLocationAndStartTransport(beats);
    // Set only after the start above: _setPlayheadLocation returns early when m_scrubbing is true
    // and would not start the engine.
    m_scrubbing.store(true, std::memory_order_relaxed);
    loop::setScrubMode(true);
    m_startingScrub.store(false, std::memory_order_relaxed);
}

// May be called without a scrub running: the transport is then left alone and no notification is
// sent, but the mute, velocity and time are still reset.
void Configuration::stopScrub()
{
    m_startingScrub.store(false, std::memory_order_relaxed);
    if (m_scrubbing.load(std::memory_order_relaxed)) {
        m_scrubbing.store(false, std::memory_order_relaxed);
        loop::setScrubMode(false);
        stopTransport();
        Foundation::NotificationCenter::defaultCenter().postNotificationName(
            kDidStopScrubbingNotification, currentModel());
    }
    muteScrub(false);
    m_scrubVelocity.store(0.0f, std::memory_order_relaxed);
    m_lastScrubUpdateTime.store(0.0, std::memory_order_relaxed);
}

void Configuration::updateScrubPosition()
{
    const float velocity = m_scrubVelocity.load(std::memory_order_relaxed);
    if (velocity == 0.0f)
        return;
    LoopModel* model = currentModel();
    const double t = now();
    const double location = m_scrubLocation.load(std::memory_order_relaxed);
    const double tempo = model ? double(model->tempoAtBeat(location)) : 0.0;
    // Velocity scales the tempo, and the division by 60 turns minutes into seconds. With velocity
    // 1, tempo 120 and 0.05 seconds gone, the position moves by 0.1 beats. Without a model the
    // tempo is 0 and it stays put.
    const double x = location
        + double(velocity) * tempo * (t - m_lastScrubUpdateTime.load(std::memory_order_relaxed)) / 60.0;
    auto self = sharedAs<Configuration>();
    // Running off the front ends the movement: velocity goes to 0, and the transport is stopped
    // and set to beat 0 on the main thread. Passing self as sender makes stopUI use
    // TransportFromRemote.
    if (x < 0.0) {
        m_scrubVelocity.store(0.0f, std::memory_order_relaxed);
        if (self)
            Foundation::runOnMainThread(
                [self] {
                    self->stopUI(self.get());
                    self->locateUI(0.0);
                },
                false);
    } else if (self) {
        Foundation::runOnMainThread([self, x] { self->scrubUI(x); }, false);
    }
    m_lastScrubUpdateTime.store(t, std::memory_order_relaxed);
}

// Has no effect when scrubbing while stopped is to stay audible by preference. Otherwise muting
// lowers the master gain and switches the meter off, and unmuting puts back the saved gain.
void Configuration::muteScrub(bool mute)
{
    if (ZodiZerivazeriz::boolForKey(kScrubWhileStoppedKey))
        return;
    LoopModel* model = currentModel();
    LoopModelDocument* document = model ? model->document() : nullptr;
    if (!mute) {
        // The exchange takes the saved gain and clears it in one step, so two unmutes at once
        // cannot both restore it.
        const float saved = gScrubSavedMasterGain.exchange(kNothingSaved, std::memory_order_relaxed);
        if (saved != kNothingSaved) {
            if (document)
                document->setMasterGain(saved);
            gScrubMuteRequests.store(0, std::memory_order_relaxed);
            setEnableMasterMeter(true);
        }
        return;
    }
    // The first two requests change nothing; the third is the first to mute, so a brief standstill
    // does not cut the sound.
    if (gScrubMuteRequests.fetch_add(1, std::memory_order_relaxed) + 1 < 3)
        return;
    setEnableMasterMeter(false);
    // Saved once per mute. Later requests keep the first value, so a gain that has already been
    // lowered does not replace it.
    if (gScrubSavedMasterGain.load(std::memory_order_relaxed) == kNothingSaved)
        gScrubSavedMasterGain.store(
            ZodiZerivazeriz::floatForKey(kMasterVolumeKey), std::memory_order_relaxed);
    float gain = ZodiZerivazeriz::floatForKey(kMasterVolumeKey);
    if (gain == kSilentDecibels)
        return;
    // A gain of 0 becomes -18; one of -90 would become -108 and is raised to the floor of -96
    // below.
    if (gain > kSilentDecibels)
        gain -= kScrubMuteDecibels;
    if (gain < kSilentDecibels)
        gain = kSilentDecibels;
    if (document)
        document->setMasterGain(gain);
}
