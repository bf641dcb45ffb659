/*
 * Keeps an audio engine in step with a LoopModel: it builds tracks, buses, effects and sections
 * from the model, then adjusts them as rows and buses are added, removed or rerouted. Maps from
 * model index to engine object are the shared state, and one mutex guards them together with the
 * engine reference. A further map, from mixer-object index to strip, is rebuilt from those maps
 * after they change. Output buses are built first, since send buses and rows connect to them.
 * Changing a route means deleting the engine object and building it again at the same index.
 */
#include "MatchMaker.h"

#include <CoreFoundation/DroppedException.h>

#include "CReWire.h"
#include "Configuration.h"
#include "MiddleManSequencer.h"
#include "MiddlemanCallRecorder.h"

#include <AddressSpace.h>
#include <AudioSection.h>
#include <AudioSource.h>
#include <AudioTrack.h>
#include <CEngineManager.h>
#include <CEngineOutputBus.h>
#include <CException.h>
#include <CFeeder.h>
#include <CTransportSuspension.h>
#include <Envelope.h>
#include <LoopEffect.h>
#include <LoopModel.h>
#include <LoopModelDocument.h>
#include <LoopPattern.h>
#include <LoopRow.h>
#include <LoopSequence.h>
#include <OutputBus.h>
#include <PreferenceKeys.h>
#include <RowInstance.h>
#include <SendBus.h>
#include <VideoSection.h>
#include <ZodiZerivazeriz.h>

#include <Foundation/AssertionHandler.h>
#include <Foundation/Exception.h>
#include <Foundation/NotificationCenter.h>
#include <Foundation/NotificationQueue.h>

#include <AudioUnit/AudioUnit.h>
#include <CoreAudio/AudioHardware.h>

#include <algorithm>
#include <cstdio>

// These three are sent with the LoopModel as sender, so an observer can listen for a single model.
const QString kMasterGainDidChangeNotification = QStringLiteral("Master Gain Did Change");
const QString kEffectLoadFailedNotification = QStringLiteral("Effect Load Failed");
const QString kSampleRateUnsupportedNotification = QStringLiteral("Sample Rate Unsupported");

namespace
{

constexpr std::uint32_t kMeterChannels = 32;
constexpr float kSilentDecibels = -96.0f;

void requireParameter(bool condition, const char* text)
{
    // The file and line reported are those of this helper, so the text is what identifies the
    // condition that failed.
    if (!condition)
        Foundation::AssertionHandler::currentHandler().handleFailure(__FILE__, __LINE__,
            QStringLiteral("Invalid parameter not satisfying: %1").arg(QLatin1String(text)));
}

// Core exceptions leave as the front's exception; anything else as a null-pointer exception
// without message. The front's own exceptions pass unchanged.
template <class F> void bridged(F&& call)
{
    try {
        std::forward<F>(call)();
    } catch (const rurize::CException& exception) {
        // The exception is copied to the heap because the caught object ends with its handler.
        rurize::CException::raiseAsNSException(new rurize::CException(exception));
    } catch (const Foundation::Exception&) {
        // This handler has to stand before the catch-all, which would otherwise turn the front's
        // own exceptions into null-pointer ones.
        throw;
    } catch (...) {
        rurize::CException::raiseAsNSException(new rurize::CNullPointerException("%s", ""));
    }
}

// A null row, or a row that is neither an audio track nor a send bus, has no output bus and gives
// null; output buses themselves fall under this.
std::shared_ptr<OutputBus> outputBusOf(const LoopRow* row)
{
    if (const auto* track = dynamic_cast<const AudioTrack*>(row))
        return track->outputBus();
    if (const auto* send = dynamic_cast<const SendBus*>(row))
        return send->outputBus();
    return nullptr;
}

// Stereo is the answer for a null row, so callers need not test what the model returns.
std::uint32_t pannerFor(const LoopRow* row)
{
    return row && row->surroundPannerMode() ? MatchMaker::kPannerSurround : MatchMaker::kPannerStereo;
}

// The channel count of an audio-editor model's file; 0 without one.
std::uint32_t editedFileChannels(const LoopModel* model)
{
    LoopModelDocument* document = model ? model->audioFileDocument() : nullptr;
    std::shared_ptr<AudioSource> source = document ? document->audioSource() : nullptr;
    return source ? source->numberOfChannels() : 0;
}

bool sameStrip(const loop::IEngineTrackBase* a, const loop::IEngineTrackBase* b)
{
    // Two nulls do not count as the same strip, so a track that reports no output bus never
    // matches the bus being removed.
    return a && a == b;
}

// Moves every key from index on up by one (the map is dense, keys 0 to n - 1).
template <class Map> void openGap(Map& map, std::int32_t index)
{
    // Works from the top key down so that no entry is overwritten before it has moved. With keys
    // 0, 1, 2 and index 1, 2 goes to 3 and then 1 to 2, leaving key 1 free.
    const auto n = std::int32_t(map.size());
    for (std::int32_t k = n - 1; k >= index; --k) {
        auto found = map.find(k);
        // A key can be missing when the engine did not make the object; the hole then moves up
        // with its neighbours.
        if (found == map.end())
            continue;
        map[k + 1] = found->second;
        map.erase(k);
    }
}

// Moves every key above index down by one.
template <class Map> void closeGap(Map& map, std::int32_t index)
{
    // The entry at index must already be erased, as otherwise it and its upper neighbour would
    // claim the same key. With keys 0, 2, 3 and index 1 the result is 0, 1, 2.
    Map moved;
    for (auto& [key, value] : map)
        moved.emplace(key > index ? key - 1 : key, value);
    map.swap(moved);
}

// Clears the loading flag on every way out of the scope that set it.
class LoadingScope
{
public:
    LoadingScope(bool& flag, bool value)
        : m_flag(flag)
        , m_previous(flag)
    {
        m_flag = value;
    }
    // Restores the earlier value instead of writing false, so a scope nested inside a model build
    // leaves the flag raised. After end() this writes the same value once more.
    ~LoadingScope() { m_flag = m_previous; }
    void end() { m_flag = m_previous; }

private:
    // Held by reference, so the flag has to outlive the scope object.
    bool& m_flag;
    bool m_previous;
};

// The header values a track base takes: engine parameter kind from model parameter id.
struct ParameterCopy {
    std::uint32_t kind;
    std::uint32_t id;
};
constexpr ParameterCopy kSurroundBlock[]
    = { { 5, 7 }, { 6, 8 }, { 7, 10 }, { 8, 11 }, { 9, 12 }, { 10, 13 }, { 11, 14 },
          // The engine orders the front biases left, right, centre; the model left, centre, right.
          { 12, 16 }, { 13, 15 }, { 14, 17 }, { 15, 18 } };
constexpr ParameterCopy kStereoBlock[] = { { 3, 3 }, { 2, 2 }, { 4, 4 } };

} // namespace

MatchMaker::MatchMaker() = default;

// Destruction just drops the member references; deleting an engine through its manager happens in
// releaseEngine, not here.
MatchMaker::~MatchMaker() = default;

// ---- life cycle

loop::IEngineRef MatchMaker::getEngine() const
{
    // Callers get their own reference and keep using it after the lock is released. The mutex is
    // not recursive, so this must not be called by code that already holds m_mapMutex.
    const std::lock_guard<std::mutex> guard(m_mapMutex);
    return m_engine;
}

void MatchMaker::setEngine(const loop::IEngineRef& engine)
{
    // Declared outside the locked block, so that if this is the last reference to the former
    // engine, it is torn down after the lock has been released.
    loop::IEngineRef old;
    {
        const std::lock_guard<std::mutex> guard(m_mapMutex);
        old = m_engine;
        m_engine = engine;
        // Remembering the engine as handed in has two effects: buildSteps uses it instead of
        // asking the manager for one, and releaseEngine does not delete it.
        m_handedEngine = engine;
    }
}

void MatchMaker::setEngineManager(const loop::IEngineManagerRef& manager)
{
    m_engineManager = manager;
}

loop::IEngineManagerRef MatchMaker::engineManager()
{
    // The manager is created on first need, and a failure to create it leaves as the front's
    // exception.
    if (!m_engineManager)
        bridged([&] { m_engineManager = loop::IEngineManagerRef(loop::CEngineManager::createInstance()); });
    return m_engineManager;
}

// Binds a model and builds its engine side after releasing what was bound before. Passing null
// just unbinds.
void MatchMaker::newModel(LoopModel* model)
{
    releaseModel();
    m_model = model;
    // Watched where an owner shares it: a model whose build failed stays bound, and its owner
    // may let it go without unbinding it.
    m_modelLife = model ? model->weak_from_this() : std::weak_ptr<Foundation::Object>();
    // Records whether the model had a shared owner at binding time. Without it, an expired watch
    // could not be told from a model that was never shared.
    m_modelIsShared = !m_modelLife.expired();
    if (model)
        createEngineFromModel(model);
    setTracksAtNativeRate(false);
}

// The order matters: the preset states are fetched and the windows hidden while the model and
// engine are still bound, because hideDocumentWindows reaches the document through the model.
void MatchMaker::releaseModel()
{
    fetchEffectPresetStates();
    hideDocumentWindows(1);
    releaseEngine();
    m_model = nullptr;
    m_modelLife.reset();
    m_modelIsShared = false;
}

void MatchMaker::releaseEngine()
{
    // These locals take over the member references under the lock, so other threads find empty
    // maps at once while the real release happens afterwards.
    loop::IEngineRef engine;
    std::map<std::int32_t, loop::IEngineTrackRef> tracks;
    std::map<std::int32_t, loop::IEngineTrackBaseRef> bases;
    std::map<std::int32_t, loop::IEngineSendBusRef> sendBuses;
    std::map<std::int32_t, loop::IEngineOutputBusRef> outputBuses;
    loop::IEngineTrackRef video;
    {
        const std::lock_guard<std::mutex> guard(m_mapMutex);
        engine = m_engine;
        m_engine.reset();
        video = m_videoAudioTrack;
        m_videoAudioTrack.reset();
        tracks.swap(m_rowTrackMap);
        bases.swap(m_rowTrackBaseMap);
        sendBuses.swap(m_rowSendBusMap);
        outputBuses.swap(m_rowOutputBusMap);
    }
    // The references go outside the lock: a last release tears an engine object down.
    tracks.clear();
    bases.clear();
    sendBuses.clear();
    outputBuses.clear();
    video.reset();
    // An engine handed in through setEngine belongs to its giver and is left running; one obtained
    // from the manager goes back to it.
    if (!engine || engine == m_handedEngine.get())
        return;
    bridged([&] {
        if (!m_engineManager)
            rurize::raiseNullPointer("engine manager");
        m_engineManager->deleteEngine(engine);
    });
}

void MatchMaker::createEngineFromModel(LoopModel* model)
{
    // While the flag is up, createOutputBus does not rebuild the rows and send buses, which a
    // build creates later anyway. If the build throws, the scope's destructor lowers the flag
    // again.
    LoadingScope loading(m_loadingNewModel, true);
    m_failedToLoadEffect = false;
    bridged([&] { buildSteps(model); });
    // Lowered by hand so that verifyTrackMap runs with the flag already restored.
    loading.end();
    verifyTrackMap();
    if (m_failedToLoadEffect)
        queueEffectLoadFailed();
}

void MatchMaker::queueEffectLoadFailed()
{
    // Coalesced: a build that meets several failures reports them once.
    Foundation::NotificationQueue::defaultQueue().enqueueNotification(
        Foundation::Notification(kEffectLoadFailedNotification, static_cast<const void*>(m_model)),
        Foundation::NotificationQueue::PostWhenIdle,
        Foundation::NotificationQueue::CoalescingOnName | Foundation::NotificationQueue::CoalescingOnSender);
}

// Builds the engine side in dependency order: output buses, send buses, rows with their inserts,
// then parameter values, and the sections last. It runs inside bridged, so core exceptions raised
// here reach the caller as front exceptions.
void MatchMaker::buildSteps(LoopModel* model)
{
    // Checked before anything has been created, so a refusal here leaves no engine behind.
    raiseIfAddressSpaceLow();
    loop::IEngineRef engine = m_handedEngine;
    if (!engine) {
        loop::IEngineManagerRef manager = engineManager();
        if (!manager)
            rurize::raiseNullPointer("engine manager");
        engine = manager->newEngine();
    }
    {
        const std::lock_guard<std::mutex> guard(m_mapMutex);
        // The engine is stored this early because the create methods below fetch it through
        // getEngine and do nothing without one.
        m_engine = engine;
    }
    const loop::CLoopModelRef modelRef = model->modelRef();

    loop::setGlobalOption(model->isAudioEditorModel());
    if (model->isAudioEditorModel()) {
        std::shared_ptr<OutputBus> main = model->outputBusAtIndex(0);
        // An editor model gets a layout of at least six channels, or as many as its first output
        // bus has.
        const int channels = std::max(6, main ? main->numberOfChannels() : 0);
        AudioChannelLayout layout {};
        layout.mChannelLayoutTag = kAudioChannelLayoutTag_UseChannelBitmap;
        // Sets one bit per channel: 6 channels give 0x3F and 8 give 0xFF. Shifting a 32-bit value
        // by 32 is undefined, so 32 channels or more take the full mask directly.
        layout.mChannelBitmap = channels >= 32 ? 0xFFFFFFFFu : (1u << channels) - 1u;
        layout.mNumberChannelDescriptions = 0;
        loop::CEngineOutputBus::addOutputChannelLayout(layout);
    }
    setDefaultOutputDevice();
    setSystemSampleRate(double(model->sampleRate()));
    const loop::LoopTimeSignature signature = model->timeSignature();
    engine->setTimeSignature(
        std::uint32_t(std::int32_t(signature.numerator)), std::uint32_t(std::int32_t(signature.denominator)));
    engine->getMainOutputBus();

    for (std::uint32_t i = 0; i < model->numberOfOutputBusses(); ++i) {
        createOutputBus(i);
        std::shared_ptr<OutputBus> bus = model->outputBusAtIndex(i);
        if (!bus)
            continue;
        loop::IEngineOutputBusRef engineBus
            = sharedOutputBusForRow(std::int32_t(model->indexOfOutputBus(bus.get())));
        if (!engineBus)
            continue;
        // A base channel of -1 marks a bus that is not assigned to device channels, so its engine
        // bus is taken off the device if it is connected.
        if (bus->baseChannel() == -1) {
            if (engineBus->isConnected())
                engineBus->disconnectOutputChannels();
        } else {
            engineBus->setFirstOutputChannel(std::uint32_t(bus->baseChannel()));
        }
    }
    // The run inside setOutputDevice came before any engine bus existed and found nothing to
    // compare; this one can copy the jack state to the model.
    defaultOutputChanged();

    // Send buses come before the rows so that the sends among a row's effects can find their
    // destination.
    for (std::uint32_t i = 0; i < model->numberOfSendBusses(); ++i) {
        std::shared_ptr<SendBus> bus = model->sendBusAtIndex(i);
        createSendBus(i, bus ? bus->outputBus().get() : nullptr);
        createInsertsForRow(bus.get(), std::int32_t(i));
    }

    newAudioSectionForVideo(nullptr);
    // Kept until the end, where it is compared with the preview track the engine has by then.
    loop::IEngineTrackBaseRef previewTrack = engine->getPreviewTrack({});
    setPreviewVolume(previewTrack);

    for (std::uint32_t i = 0; i < model->numberOfRows(); ++i) {
        std::shared_ptr<LoopRow> row = model->rowAtIndex(i);
        createRow(i, outputBusOf(row.get()).get());
        createInsertsForRow(row.get(), std::int32_t(i));
    }
    // setTrackHeaderParams counts within one kind of object, so rows, send buses and output buses
    // each start again at 0.
    for (std::uint32_t i = 0; i < model->numberOfRows(); ++i)
        setTrackHeaderParams(model->rowAtIndex(i).get(), std::int32_t(i));
    for (std::uint32_t i = 0; i < model->numberOfSendBusses(); ++i)
        setTrackHeaderParams(model->sendBusAtIndex(i).get(), std::int32_t(i));
    for (std::uint32_t i = 0; i < model->numberOfOutputBusses(); ++i)
        setTrackHeaderParams(model->outputBusAtIndex(i).get(), std::int32_t(i));

    for (std::uint32_t i = 0; i < model->numberOfRows(); ++i)
        sharedSetPannerUIMode(pannerFor(model->rowAtIndex(i).get()), std::int32_t(i));
    for (std::uint32_t i = 0; i < model->numberOfSendBusses(); ++i) {
        std::shared_ptr<SendBus> bus = model->sendBusAtIndex(i);
        // Panner modes go by mixer-object index, so the send bus's position in the mixer is looked
        // up instead of passing i.
        sharedSetPannerUIMode(pannerFor(bus.get()), std::int32_t(model->indexOfMixerObject(bus.get())));
    }

    createMasterEffects(model->masterRow().get());
    for (std::uint32_t i = 0; i < model->numberOfOutputBusses(); ++i)
        createInsertsForRow(model->outputBusAtIndex(i).get(), std::int32_t(i));
    // Index -1 stands for the movie's sound; getTrackForRow resolves it to the track that
    // newAudioSectionForVideo stored above.
    createInsertsForRow(model->movieAudioRow().get(), -1);
    setTrackHeaderParams(model->movieAudioRow().get(), -1);

    // The master volume comes from the preferences, not from the model. An engine without a master
    // gain parameter ends the build with an exception.
    const float masterVolume = ZodiZerivazeriz::floatForKey(kMasterVolumeKey);
    loop::IEngineParameterRef masterGain = engine->getMasterGainParameter();
    if (!masterGain)
        rurize::raiseNullPointer("master gain parameter");
    masterGain->setCurrentValue(masterVolume);
    Foundation::NotificationCenter::defaultCenter().postNotificationName(
        kMasterGainDidChangeNotification, static_cast<const void*>(model));

    // Row instance j of a pattern belongs to row j, so j also names the track that receives the
    // section. Objects that are not audio sections are passed over.
    for (std::uint32_t p = 0; p < model->numberOfPatterns(); ++p) {
        std::shared_ptr<LoopPattern> pattern = model->patternAtIndex(p);
        if (!pattern)
            continue;
        for (std::uint32_t j = 0; j < pattern->numberOfRowInstances(); ++j) {
            std::shared_ptr<RowInstance> instance = pattern->rowInstanceAtIndex(j);
            for (std::uint32_t k = 0; instance && k < instance->numberOfObjects(); ++k)
                if (auto section = std::dynamic_pointer_cast<AudioSection>(instance->objectAtIndex(k)))
                    newAudioSection(section.get(), j);
        }
    }
    // The video's sound: the first section of the first video section's audio sequence.
    if (std::shared_ptr<LoopSequence> video = model->videoSequence())
        if (std::shared_ptr<VideoSection> first = video->videoSectionAtIndex(0))
            if (std::shared_ptr<LoopSequence> sound = first->audioSequence())
                if (auto section = sound->numberOfObjects() > 0
                        ? std::dynamic_pointer_cast<AudioSection>(sound->objectAtIndex(0))
                        : nullptr)
                    newAudioSectionForVideo(section.get());

    engine->setEnableMasterMeter(true);
    if (model->isAudioEditorModel())
        engine->setAdjacentSectionOption(false);
    // Needs output bus 0 and row 0 to exist, because it returns without effect if either is
    // missing.
    setUpZOVOutputBus();
    // Widening the output makes the engine replace its preview track with a wider one, which
    // starts at its own volume.
    if (previewTrack) {
        loop::IEngineTrackBaseRef widened = engine->getPreviewTrack({});
        if (widened != previewTrack.get())
            setPreviewVolume(widened);
    }
}

void MatchMaker::setPreviewVolume(const loop::IEngineTrackBaseRef& previewTrack)
{
    // Parameter 0 is the same kind that setTrackHeaderParams fills for other strips; here the
    // value comes from the preferences. A missing track or parameter is passed over.
    if (previewTrack)
        if (loop::IEngineParameterRef volume = previewTrack->getParameter(0))
            volume->setCurrentValue(ZodiZerivazeriz::floatForKey(kPreviewVolumeKey));
}

// ---- rows and track maps

loop::IEngineTrackRef MatchMaker::getTrackForRow(std::int32_t row) const
{
    // Two negative rows are special: -1 is the movie's sound and -2 the preview track. Other rows
    // are looked up in the map, and an unknown one gives an empty reference.
    loop::IEngineRef engine;
    {
        const std::lock_guard<std::mutex> guard(m_mapMutex);
        if (!m_engine)
            return {};
        if (row == -1)
            return m_videoAudioTrack;
        if (row != -2) {
            auto found = m_rowTrackMap.find(row);
            return found == m_rowTrackMap.end() ? loop::IEngineTrackRef() : found->second;
        }
        // Only the preview case gets here. The engine reference is copied so that getPreviewTrack
        // is called after the lock has been released.
        engine = m_engine;
    }
    return loop::IEngineTrackRef(engine->getPreviewTrack({}));
}

// The index counts all mixer objects, unlike getTrackForRow's. Here -1 means the main output bus,
// key 0 of the output bus map, unless the strip map has an entry of its own for -1.
loop::IEngineTrackBaseRef MatchMaker::getTrackBaseForRow(std::int32_t mixerObject) const
{
    const std::lock_guard<std::mutex> guard(m_mapMutex);
    if (!m_engine)
        return {};
    auto found = m_rowTrackBaseMap.find(mixerObject);
    if (found != m_rowTrackBaseMap.end())
        return found->second;
    if (mixerObject == -1) {
        auto main = m_rowOutputBusMap.find(0);
        if (main != m_rowOutputBusMap.end())
            return loop::IEngineTrackBaseRef(main->second);
    }
    return {};
}

void MatchMaker::createRow(std::uint32_t row)
{
    if (!model())
        return;
    // Takes the output bus that the model currently gives the row; a null bus leads to an empty
    // engine reference.
    createRow(row, outputBusOf(model()->rowAtIndex(row).get()).get());
}

void MatchMaker::createRow(std::uint32_t row, OutputBus* outputBus)
{
    loop::IEngineRef engine = getEngine();
    if (!engine || !model())
        return;
    const loop::IEngineOutputBusRef bus = engineBusOf(outputBus);
    const std::uint32_t channels = maxChannelsForRow(row);
    loop::IEngineTrackRef track(engine->newTrack({}, channels, loop::IEngineTrackBaseRef(bus)));
    {
        const std::lock_guard<std::mutex> guard(m_mapMutex);
        // The former entry goes first, so if the engine makes no track the row is left without one
        // and does not keep a stale one.
        m_rowTrackMap.erase(std::int32_t(row));
        if (track)
            m_rowTrackMap[std::int32_t(row)] = track;
    }
    // Has to come before the panner mode is set, because setPannerUIMode finds the strip through
    // the map rebuilt here.
    updateTrackBaseMap();
    verifyTrackMap();
    if (std::shared_ptr<LoopRow> modelRow = model()->rowAtIndex(row))
        sharedSetPannerUIMode(
            pannerFor(modelRow.get()), std::int32_t(model()->indexOfMixerObject(modelRow.get())));
}

void MatchMaker::insertRow(LoopRow* row, std::uint32_t index)
{
    if (!model())
        return;
    // The row must already stand at this index in the model, since its output bus is read from
    // there.
    insertRow(row, index, outputBusOf(model()->rowAtIndex(index).get()).get());
}

// Makes the engine track for a row that the model already holds at index, then adds the sections,
// inserts and header values. setOutputBus also relies on this to restore a row after deleting its
// track.
void MatchMaker::insertRow(LoopRow* row, std::uint32_t index, OutputBus* outputBus)
{
    loop::IEngineRef engine = getEngine();
    if (!engine || !model())
        return;
    requireParameter(row && row->isAudioTrack(), "[inRow isKindOfClass: [AudioTrack class]]");
    if (outputBus)
        requireParameter(outputBus->isOutputBus(), "[inOutputBus isKindOfClass: [OutputBus class]]");
    {
        const std::lock_guard<std::mutex> guard(m_mapMutex);
        // Tracks from index upwards move up one key first; otherwise createRow would erase the
        // entry of the track that stood at this index.
        openGap(m_rowTrackMap, std::int32_t(index));
    }
    createRow(index, outputBus);
    // The new track knows no sections yet, so those of this row are announced again from each
    // pattern.
    for (std::uint32_t p = 0; p < model()->numberOfPatterns(); ++p) {
        std::shared_ptr<LoopPattern> pattern = model()->patternAtIndex(p);
        std::shared_ptr<RowInstance> instance = pattern ? pattern->rowInstanceAtIndex(index) : nullptr;
        if (!instance)
            continue;
        for (std::uint32_t k = 0; k < instance->numberOfObjects(); ++k)
            if (auto section = std::dynamic_pointer_cast<AudioSection>(instance->objectAtIndex(k)))
                newAudioSection(section.get(), index);
        // The section played last belonged to an earlier state of the row; the new track has
        // played nothing.
        instance->setLastPlayedSection(nullptr);
    }
    createInsertsForRow(row, std::int32_t(index));
    if (row && engine->isPlaying())
        for (std::uint32_t e = 0; e < row->numberOfEnvelopes(); ++e)
            if (std::shared_ptr<Envelope> envelope = row->envelopeAtIndex(e))
                envelope->setLastPlaybackLevel(-1000.0f);
    setTrackHeaderParams(row, std::int32_t(index));
    updateTrackBaseMap();
}

// Deletes the track and moves the higher rows down one key. A row without a track returns at once,
// and then no keys are moved.
void MatchMaker::removeRow(std::uint32_t row)
{
    loop::IEngineRef engine = getEngine();
    if (!engine)
        return;
    loop::IEngineTrackRef track = getTrackForRow(std::int32_t(row));
    if (!track)
        return;
    {
        const std::lock_guard<std::mutex> guard(m_mapMutex);
        // The key goes before the engine deletes the track, so no lookup can hand out a track that
        // is being deleted. The deletion itself runs without the lock.
        m_rowTrackMap.erase(std::int32_t(row));
    }
    engine->deleteTrack(loop::IEngineTrackBaseRef(track));
    {
        const std::lock_guard<std::mutex> guard(m_mapMutex);
        closeGap(m_rowTrackMap, std::int32_t(row));
    }
    updateTrackBaseMap();
    verifyTrackMap();
}

void MatchMaker::updateTrackBaseMap()
{
    // Built in a local map without the lock, because the getters used below take the same mutex
    // and would deadlock.
    std::map<std::int32_t, loop::IEngineTrackBaseRef> rebuilt;
    if (model() && getEngine()) {
        for (std::uint32_t m = 0; m < model()->numberOfMixerObjects(); ++m) {
            std::shared_ptr<LoopRow> object = model()->mixerObjectAtIndex(m);
            loop::IEngineTrackBaseRef strip;
            if (!object)
                continue;
            // The key is the position among all mixer objects, while each strip is fetched by its
            // position within its own kind. An object without an engine strip gets no entry, so
            // this map can have holes.
            if (object->isOutputBus())
                strip = getOutputBusForRow(std::int32_t(model()->indexOfOutputBus(object.get())));
            else if (object->isSendBus())
                strip = getSendBusForRow(std::int32_t(model()->indexOfSendBus(object.get())));
            else if (object->isAudioTrack())
                strip = getTrackForRow(std::int32_t(model()->indexOfRow(object.get())));
            if (strip)
                rebuilt.emplace(std::int32_t(m), strip);
        }
    }
    {
        const std::lock_guard<std::mutex> guard(m_mapMutex);
        // After the swap the local map holds the old references, which are released after the
        // lock. Without a model or engine the swapped-in map is empty.
        m_rowTrackBaseMap.swap(rebuilt);
    }
}

void MatchMaker::setPannerUIMode(std::uint32_t mode, std::int32_t mixerObject)
{
    if (loop::IEngineTrackBaseRef strip = getTrackBaseForRow(mixerObject))
        strip->setPannerUIMode(mode);
}

// Copies the model's mixer values to the engine strip. The index counts within the row's own kind,
// not across the mixer.
void MatchMaker::setTrackHeaderParams(LoopRow* row, std::int32_t index)
{
    if (!row || !getEngine())
        return;
    requireParameter(row->parameters() != nullptr, "parameters");
    loop::IEngineTrackBaseRef strip;
    if (row->isOutputBus())
        strip = getOutputBusForRow(index);
    else if (row->isSendBus())
        strip = getSendBusForRow(index);
    else if (row->isAudioTrack())
        strip = getTrackForRow(index);
    if (!strip)
        return;
    // A parameter that the strip does not offer is skipped, so the same tables serve different
    // kinds of strip.
    auto copy = [&](std::uint32_t kind, std::uint32_t id) {
        if (loop::IEngineParameterRef parameter = strip->getParameter(kind))
            parameter->setCurrentValue(row->parameterValue(id));
    };
    copy(0, 0);
    bool surround = false;
    // The surround values go to output buses whose channel count is not 1. An editor model with
    // exactly two rows and one output bus is the exception and gets the stereo values alone.
    if (const auto* bus = dynamic_cast<const OutputBus*>(row); bus && bus->numberOfChannels() != 1) {
        surround = !(model() && model()->isAudioEditorModel() && model()->numberOfRows() == 2
            && model()->numberOfOutputBusses() == 1);
    }
    if (surround) {
        // Engine kind 1 has two possible sources: model parameter 9 in surround panner mode, and
        // parameter 1 otherwise.
        copy(1, row->surroundPannerMode() ? 9 : 1);
        for (const ParameterCopy& c : kSurroundBlock)
            copy(c.kind, c.id);
    }
    // Copied in both cases, so a surround bus receives these in addition to the surround block.
    for (const ParameterCopy& c : kStereoBlock)
        copy(c.kind, c.id);
}

// ---- output buses

loop::IEngineOutputBusRef MatchMaker::getOutputBusForRow(std::int32_t outputBus) const
{
    const std::lock_guard<std::mutex> guard(m_mapMutex);
    if (!m_engine)
        return {};
    auto found = m_rowOutputBusMap.find(outputBus);
    return found == m_rowOutputBusMap.end() ? loop::IEngineOutputBusRef() : found->second;
}

loop::IEngineOutputBusRef MatchMaker::engineBusOf(OutputBus* bus) const
{
    // A null bus gives an empty reference, which createRow and createSendBus pass on to the engine
    // as no bus chosen.
    if (!bus || !model())
        return {};
    return getOutputBusForRow(std::int32_t(model()->indexOfOutputBus(bus)));
}

// Makes or replaces the engine bus for one model bus. Tracks and send buses are tied to an engine
// bus when they are made, so outside a build they are made again afterwards.
void MatchMaker::createOutputBus(std::uint32_t index)
{
    loop::IEngineRef engine = getEngine();
    if (!engine || !model())
        return;
    std::shared_ptr<OutputBus> bus = model()->outputBusAtIndex(index);
    if (!bus)
        return;
    // An unassigned bus, with base channel -1, is requested with 0 channels, and a negative
    // channel count is raised to 0 before the unsigned conversion.
    loop::IEngineOutputBusRef engineBus(engine->newOutputBus(
        bus->baseChannel() == -1 ? 0u : std::uint32_t(std::max(0, bus->numberOfChannels()))));
    {
        const std::lock_guard<std::mutex> guard(m_mapMutex);
        m_rowOutputBusMap.erase(std::int32_t(index));
        if (engineBus)
            m_rowOutputBusMap[std::int32_t(index)] = engineBus;
    }
    // setOutputBus deletes and recreates each row and send bus so that it connects to the current
    // engine buses. During a model build this is skipped, since those objects are created after
    // the output buses.
    if (!m_loadingNewModel) {
        for (std::uint32_t r = 0; r < model()->numberOfRows(); ++r) {
            std::shared_ptr<LoopRow> row = model()->rowAtIndex(r);
            setOutputBus(outputBusOf(row.get()).get(), row.get());
        }
        for (std::uint32_t s = 0; s < model()->numberOfSendBusses(); ++s) {
            std::shared_ptr<SendBus> sendBus = model()->sendBusAtIndex(s);
            setOutputBus(outputBusOf(sendBus.get()).get(), sendBus.get());
        }
    }
    validateMainOutputBus();
    updateTrackBaseMap();
    verifyTrackMap();
}

// Expects the bus to stand at this index in the model already, because createOutputBus reads it
// from there.
void MatchMaker::insertOutputBus(LoopRow* bus, std::uint32_t index)
{
    if (!getEngine() || !model())
        return;
    requireParameter(bus && bus->isOutputBus(), "[inRow isKindOfClass: [OutputBus class]]");
    auto* outputBus = dynamic_cast<OutputBus*>(bus);
    {
        const std::lock_guard<std::mutex> guard(m_mapMutex);
        // Moves the later buses up one key so that createOutputBus does not replace the bus that
        // held this index.
        openGap(m_rowOutputBusMap, std::int32_t(index));
    }
    createOutputBus(index);
    loop::IEngineOutputBusRef engineBus = getOutputBusForRow(std::int32_t(index));
    const bool unassigned = !outputBus || outputBus->baseChannel() == -1;
    if (engineBus) {
        // createOutputBus asked for 0 channels for an unassigned bus, so it is given two for the
        // time being.
        if (unassigned) {
            engineBus->setNumChannels(2);
            engineBus->setFirstOutputChannel(0);
        } else {
            engineBus->setNumChannels(std::uint32_t(std::max(0, outputBus->numberOfChannels())));
            engineBus->setFirstOutputChannel(std::uint32_t(outputBus->baseChannel()));
        }
    }
    updateTrackBaseMap();
    verifyTrackMap();
    createInsertsForRow(bus, std::int32_t(index));
    // The inserts are made on a two-channel bus at 0; an unassigned bus then leaves the device.
    if (engineBus && unassigned)
        engineBus->disconnectOutputChannels();
}

// Moves everything that feeds the bus away from it, deletes it, then closes the gap in the keys.
void MatchMaker::removeOutputBus(std::uint32_t index)
{
    loop::IEngineRef engine = getEngine();
    if (!engine || !model())
        return;
    loop::IEngineOutputBusRef engineBus = getOutputBusForRow(std::int32_t(index));
    if (!engineBus)
        return;
    // Used just for comparing identities; engineBus keeps the object alive while this pointer is
    // in use.
    const loop::IEngineTrackBase* strip = engineBus.get();
    if (!m_loadingNewModel) {
        // The engine's own routing is asked, not the model's, so a track still connected to the
        // bus is found even if the model already says otherwise. Each one found is rebuilt in
        // place, which keeps the loop index valid.
        for (std::uint32_t r = 0; r < model()->numberOfRows(); ++r) {
            loop::IEngineTrackRef track = getTrackForRow(std::int32_t(r));
            if (track && sameStrip(track->getOutputBus().get(), strip))
                setOutputBus(nullptr, model()->rowAtIndex(r).get());
        }
        for (std::uint32_t s = 0; s < model()->numberOfSendBusses(); ++s) {
            loop::IEngineSendBusRef sendBus = getSendBusForRow(std::int32_t(s));
            if (sendBus && sameStrip(sendBus->getOutputBus().get(), strip))
                setOutputBus(nullptr, model()->sendBusAtIndex(s).get());
        }
    }
    {
        const std::lock_guard<std::mutex> guard(m_mapMutex);
        m_rowOutputBusMap.erase(std::int32_t(index));
    }
    engine->deleteOutputBus(loop::IEngineTrackBaseRef(engineBus));
    {
        const std::lock_guard<std::mutex> guard(m_mapMutex);
        closeGap(m_rowOutputBusMap, std::int32_t(index));
    }
    // Must follow closeGap: when bus 0 is removed, the former bus 1 now has key 0 and becomes the
    // engine's main bus.
    validateMainOutputBus();
    updateTrackBaseMap();
    verifyTrackMap();
}

void MatchMaker::validateMainOutputBus()
{
    // The facts are gathered under the lock but used after it, because getEngine takes the same
    // mutex.
    loop::IEngineOutputBusRef main;
    bool anyBus = false;
    {
        const std::lock_guard<std::mutex> guard(m_mapMutex);
        anyBus = !m_rowOutputBusMap.empty();
        auto found = m_rowOutputBusMap.find(0);
        if (found != m_rowOutputBusMap.end())
            main = found->second;
    }
    // Without any engine bus there is no main bus to keep; with some, key 0 must be one of them.
    if (anyBus)
        requireParameter(bool(main), "aMapIterator != m_cpp->m_rowOutputBusMap.end()");
    if (main)
        if (loop::IEngineRef engine = getEngine())
            engine->setMainOutputBus(loop::IEngineTrackBaseRef(main));
}

// Reroutes a row or send bus by deleting its engine object and building it again at the same index
// with the new output bus. A null bus leaves it without a chosen one; other kinds of row are
// ignored.
void MatchMaker::setOutputBus(OutputBus* outputBus, LoopRow* row)
{
    if (!row || !model() || !getEngine())
        return;
    if (row->isAudioTrack()) {
        const std::uint32_t index = model()->indexOfRow(row);
        {
            // Between the removal and the insertion the maps hold one track fewer than the model
            // has rows; the loading flag is raised for just that step.
            LoadingScope loading(m_loadingNewModel, true);
            removeRow(index);
        }
        insertRow(row, index, outputBus);
    } else if (row->isSendBus()) {
        const std::uint32_t index = model()->indexOfSendBus(row);
        // Sends aimed at the bus are cut loose before it is deleted. If one of them cannot be
        // found in the engine, the method stops here and the bus stays.
        const bool detached = forEachSendTo(row, [](const loop::IEngineSendRef& send, bool) {
            send->setDestination({});
            return true;
        });
        if (!detached)
            return;
        {
            LoadingScope loading(m_loadingNewModel, true);
            removeSendBus(index);
        }
        insertSendBus(row, index, outputBus);
        // The three-argument insertSendBus does not set the header values, so they are set here.
        setTrackHeaderParams(row, std::int32_t(index));
        const loop::IEngineSendBusRef engineBus = getSendBusForRow(std::int32_t(index));
        // The engine bus is a new object, so each send is pointed at it again, with its bypass
        // taken from the model's enabled flag.
        forEachSendTo(row, [&](const loop::IEngineSendRef& send, bool enabled) {
            send->setBypass(!enabled);
            send->setDestination(engineBus);
            return true;
        });
    }
}

// Calls back for each send effect on the model's rows that is aimed at the given bus. It returns
// false at the first missing engine object or refused call; sends visited before that keep what
// the callback did to them.
bool MatchMaker::forEachSendTo(
    LoopRow* bus, const std::function<bool(const loop::IEngineSendRef&, bool enabled)>& call)
{
    for (std::uint32_t r = 0; r < model()->numberOfRows(); ++r) {
        std::shared_ptr<LoopRow> row = model()->rowAtIndex(r);
        for (std::uint32_t e = 0; row && e < row->numberOfEffects(); ++e) {
            std::shared_ptr<LoopEffect> effect = row->effectAtIndex(e);
            requireParameter(bool(effect), "effect");
            auto* send = dynamic_cast<LoopSendEffect*>(effect.get());
            if (!send || send->sendBus().get() != bus)
                continue;
            loop::IEngineTrackRef track = getTrackForRow(std::int32_t(r));
            if (!track)
                return false;
            // The effect's place in the model row is used as the engine's insert index, so both
            // chains must have the same order.
            loop::IEngineSendRef engineSend(track->getInsert(e));
            if (!engineSend.get())
                return false;
            if (!call(engineSend, send->enabled()))
                return false;
        }
    }
    return true;
}

void MatchMaker::setUpZOVOutputBus()
{
    recordMiddlemanCall(QStringLiteral("matchMaker.setUpZOVOutputBus"));
    // Applies to audio-editor models alone. A stereo file still gets 6 channels, and a file of 8
    // gets 8.
    if (model() && model()->isAudioEditorModel())
        setUpZOVOutputBusToChannels(std::max<std::uint32_t>(6, editedFileChannels(model())));
}

void MatchMaker::setUpZOVOutputBusToChannels(std::uint32_t channels)
{
    loop::IEngineOutputBusRef bus = getOutputBusForRow(0);
    loop::IEngineTrackRef track = getTrackForRow(0);
    // Nothing to size without either.
    if (!bus || !track)
        return;
    bus->setNumChannels(channels);
    track->setNumChannels(channels);
    // The panner mode follows the file's channel count, not the width passed in: 1 is mono, 2 is
    // stereo, and anything else, including 0 without a file, is surround.
    const std::uint32_t fileChannels = editedFileChannels(model());
    bus->setPannerUIMode(fileChannels == 1 ? kPannerMono
            : fileChannels == 2            ? kPannerStereo
                                           : kPannerSurround);
    // Summing to mono is switched on for a one-channel file and off for the rest, so a setting
    // from an earlier file does not linger.
    sharedSumEachOutputBusToMono(fileChannels == 1, false);
}

// ---- send buses and sends

loop::IEngineSendBusRef MatchMaker::getSendBusForRow(std::int32_t sendBus) const
{
    const std::lock_guard<std::mutex> guard(m_mapMutex);
    if (!m_engine)
        return {};
    auto found = m_rowSendBusMap.find(sendBus);
    return found == m_rowSendBusMap.end() ? loop::IEngineSendBusRef() : found->second;
}

loop::IEngineSendBusRef MatchMaker::engineSendBusOf(LoopRow* bus) const
{
    if (!bus || !model())
        return {};
    return getSendBusForRow(std::int32_t(model()->indexOfSendBus(bus)));
}

void MatchMaker::createSendBus(std::uint32_t index)
{
    if (!model())
        return;
    std::shared_ptr<SendBus> bus = model()->sendBusAtIndex(index);
    createSendBus(index, bus ? bus->outputBus().get() : nullptr);
}

// Makes or replaces the engine bus for one model send bus. A core or Foundation exception from the
// engine is logged and leaves the index without an entry; other exceptions pass on.
void MatchMaker::createSendBus(std::uint32_t index, OutputBus* outputBus)
{
    loop::IEngineRef engine = getEngine();
    if (!engine || !model())
        return;
    loop::IEngineSendBusRef bus;
    // A send bus the engine cannot make on this device is left out, as a bus the engine does not
    // offer is: the rest of the model still plays. The sends aimed at it then feed nothing, which
    // the user hears of as of an effect that failed to load.
    bool failed = false;
    try {
        bus = loop::IEngineSendBusRef(
            engine->newSendBus(6, loop::IEngineTrackBaseRef(engineBusOf(outputBus))));
    } catch (const rurize::CException& e) {
        qWarning("Send bus %u left out: %s", index, e.getMessageLines().c_str());
        failed = true;
    } catch (const Foundation::Exception& e) {
        qWarning("Send bus %u left out: %s", index, qPrintable(e.reason()));
        failed = true;
    }
    if (failed) {
        // During a build the flag makes createEngineFromModel queue the same notification again,
        // and the queue merges the two.
        m_failedToLoadEffect = true;
        queueEffectLoadFailed();
    }
    {
        const std::lock_guard<std::mutex> guard(m_mapMutex);
        // Erased even when creation failed, so getSendBusForRow answers with an empty reference
        // and not with the former bus.
        m_rowSendBusMap.erase(std::int32_t(index));
        if (bus)
            m_rowSendBusMap[std::int32_t(index)] = bus;
    }
    // Set directly on the bus because the strip map, through which setPannerUIMode would look it
    // up, is rebuilt after this.
    if (bus)
        bus->setPannerUIMode(pannerFor(model()->sendBusAtIndex(index).get()));
    updateTrackBaseMap();
}

// Unlike the version with an output bus, this one also sets the header values. The bus must
// already be in the model at index.
void MatchMaker::insertSendBus(LoopRow* bus, std::uint32_t index)
{
    if (!model())
        return;
    std::shared_ptr<SendBus> current = model()->sendBusAtIndex(index);
    insertSendBus(bus, index, current ? current->outputBus().get() : nullptr);
    setTrackHeaderParams(bus, std::int32_t(index));
}

void MatchMaker::insertSendBus(LoopRow* bus, std::uint32_t index, OutputBus* outputBus)
{
    if (!getEngine() || !model())
        return;
    requireParameter(bus && bus->isSendBus(), "[inRow isKindOfClass: [SendBus class]]");
    if (outputBus)
        requireParameter(outputBus->isOutputBus(), "[inOutputBus isKindOfClass: [OutputBus class]]");
    {
        const std::lock_guard<std::mutex> guard(m_mapMutex);
        openGap(m_rowSendBusMap, std::int32_t(index));
    }
    createSendBus(index, outputBus);
    createInsertsForRow(bus, std::int32_t(index));
    updateTrackBaseMap();
    // Applies the remembered rate mode again now that a bus has been added; this also chooses the
    // default output device anew.
    setTracksAtNativeRate(m_tracksAtNativeRate);
}

// Follows the same order as removeRow. Sends aimed at the bus are not touched here; setOutputBus
// detaches them before it calls this.
void MatchMaker::removeSendBus(std::uint32_t index)
{
    loop::IEngineRef engine = getEngine();
    if (!engine)
        return;
    loop::IEngineSendBusRef bus = getSendBusForRow(std::int32_t(index));
    if (!bus)
        return;
    {
        const std::lock_guard<std::mutex> guard(m_mapMutex);
        m_rowSendBusMap.erase(std::int32_t(index));
    }
    engine->deleteSendBus(loop::IEngineTrackBaseRef(bus));
    {
        const std::lock_guard<std::mutex> guard(m_mapMutex);
        closeGap(m_rowSendBusMap, std::int32_t(index));
    }
    updateTrackBaseMap();
    verifyTrackMap();
}

// The position counts all inserts of the chain, not just sends. With 3 inserts and position 1, the
// send is made at index 3 and then moved to 1; from position 3 on it is made in place.
loop::IEngineSendRef MatchMaker::newSendOnRow(std::uint32_t row, std::uint32_t position, LoopRow* destination)
{
    loop::IEngineTrackRef track = getTrackForRow(std::int32_t(row));
    if (!track)
        return {};
    const loop::IEngineTrackBaseRef bus(engineSendBusOf(destination));
    const std::uint32_t inserts = track->getNumInserts();
    if (position < inserts) {
        loop::IEngineSendRef send = track->newSendAtInsertIndex(bus, inserts);
        moveSend(send, position, row);
        return send;
    }
    return track->newSendAtInsertIndex(bus, position);
}

loop::IEngineSendRef MatchMaker::newSendAtChainEndOnRow(std::uint32_t row, LoopRow* destination)
{
    loop::IEngineTrackRef track = getTrackForRow(std::int32_t(row));
    return track ? track->newSendAtChainEnd(loop::IEngineTrackBaseRef(engineSendBusOf(destination)))
                 : loop::IEngineSendRef();
}

loop::IEngineSendRef MatchMaker::newSendAtChainStartOnRow(std::uint32_t row, LoopRow* destination)
{
    loop::IEngineTrackRef track = getTrackForRow(std::int32_t(row));
    return track ? track->newSendAtChainStart(loop::IEngineTrackBaseRef(engineSendBusOf(destination)))
                 : loop::IEngineSendRef();
}

loop::IEngineSendRef MatchMaker::sendOnRow(std::uint32_t row, std::uint32_t number)
{
    loop::IEngineTrackRef track = getTrackForRow(std::int32_t(row));
    // The number counts the sends alone, unlike the insert positions used by newSendOnRow and
    // moveSend.
    if (!track || number >= track->getNumSends())
        return {};
    return track->getSend(number);
}

void MatchMaker::setSend(const loop::IEngineSendRef& send, LoopRow* destination)
{
    // A null destination becomes an empty bus reference, which disconnects the send just as
    // setOutputBus does.
    if (send)
        send->setDestination(engineSendBusOf(destination));
}

void MatchMaker::removeSend(const loop::IEngineSendRef& send, std::uint32_t row)
{
    loop::IEngineTrackRef track = getTrackForRow(std::int32_t(row));
    if (!track)
        return;
    // Plug-in windows are hidden before the chain changes, here and in moveSend.
    hideDocumentWindows(1);
    track->deleteSend(send);
}

void MatchMaker::moveSend(const loop::IEngineSendRef& send, std::uint32_t position, std::uint32_t row)
{
    loop::IEngineTrackRef track = getTrackForRow(std::int32_t(row));
    if (!track)
        return;
    hideDocumentWindows(1);
    track->moveInsertToInsertIndex(loop::IEngineInsertRef(send), position);
}

void MatchMaker::disconnectAndRememberSendsToSendBus(LoopRow* bus)
{
    // One list serves one bus at a time, so a second call forgets the sends remembered by the
    // first.
    m_rememberedSends.clear();
    if (!model() || !getEngine())
        return;
    forEachSendTo(bus, [this](const loop::IEngineSendRef& send, bool enabled) {
        send->setDestination({});
        // Keeps the engine's send itself, so it can be reconnected later even if the bus has been
        // replaced. The bypass state is the opposite of the model's enabled flag.
        m_rememberedSends.push_back({ send, !enabled });
        return true;
    });
}

void MatchMaker::reconnectRememberedSendsToSendBus(LoopRow* bus)
{
    // The engine bus is looked up now, not remembered, so the sends reach whichever bus stands at
    // that index after a replacement.
    const loop::IEngineSendBusRef engineBus = engineSendBusOf(bus);
    for (const RememberedSend& remembered : m_rememberedSends) {
        if (!remembered.send)
            continue;
        remembered.send->setBypass(remembered.bypassed);
        // The list is not cleared, so another call connects the same sends again.
        remembered.send->setDestination(engineBus);
    }
}

// ---- sections

void MatchMaker::newAudioSection(AudioSection* section, std::uint32_t row)
{
    loop::IEngineTrackRef track = getTrackForRow(std::int32_t(row));
    if (!track || !section)
        return;
    // Core exceptions raised while the track takes the section leave as the front's exception.
    bridged([&] { track->newAudioSection(loop::CSequencedObjectRef(section->sectionRef())); });
}

void MatchMaker::replaceAudioSection(AudioSection* oldSection, AudioSection* newSection, std::uint32_t row)
{
    if (!oldSection || !newSection)
        return;
    if (loop::IEngineTrackRef track = getTrackForRow(std::int32_t(row)))
        track->replaceAudioSection(loop::CSequencedObjectRef(oldSection->sectionRef()),
            loop::CSequencedObjectRef(newSection->sectionRef()));
}

void MatchMaker::reloadSectionsForAudioSource(AudioSource* source)
{
    loop::IEngineRef engine = getEngine();
    if (!engine || !source)
        return;
    const loop::IMediaSourceRef reference = static_cast<MediaSource*>(source)->sourceRef();
    if (reference)
        engine->reloadSectionsForAudioSource(reference);
}

void MatchMaker::convertAudioSectionToOneShot(AudioSection* section)
{
    loop::IEngineRef engine = getEngine();
    if (engine && section)
        engine->convertAudioSectionToOneShot(loop::CSequencedObjectRef(section->sectionRef()));
}

// Makes row -1 resolve to the engine's movie audio track. buildSteps calls it early with null so
// that the track is there before the movie row's inserts and values are set; the result says
// whether the engine has one.
bool MatchMaker::newAudioSectionForVideo(AudioSection*)
{
    loop::IEngineRef engine = getEngine();
    if (!engine)
        return false;
    // Fetched before the lock is taken, so that no engine call is made while the maps are locked.
    loop::IEngineTrackRef track(engine->getMovieAudioTrack());
    const std::lock_guard<std::mutex> guard(m_mapMutex);
    m_videoAudioTrack = track;
    return bool(m_videoAudioTrack);
}

void MatchMaker::adjustTrackChannelsFromSections()
{
    if (!model() || !getEngine())
        return;
    // Rows without an engine track are skipped; the others get 6 channels, or more if an edited
    // file has more.
    for (std::uint32_t r = 0; r < model()->numberOfRows(); ++r)
        if (loop::IEngineTrackRef track = getTrackForRow(std::int32_t(r)))
            track->setNumChannels(maxChannelsForRow(r));
}

void MatchMaker::setLoopPointHintSeconds(double seconds)
{
    if (loop::IEngineRef engine = getEngine())
        engine->setLoopPointHintSeconds(seconds);
}

// ---- output device, sample rates and meters

void MatchMaker::setDefaultOutputDevice()
{
    AudioDeviceID device = 0;
    UInt32 size = sizeof device;
    const AudioObjectPropertyAddress address { kAudioHardwarePropertyDefaultOutputDevice,
        kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMaster };
    // If the system cannot name a default device, 0 is passed on as the unknown device.
    if (AudioObjectGetPropertyData(kAudioObjectSystemObject, &address, 0, nullptr, &size, &device) != noErr)
        device = 0;
    setOutputDevice(device);
}

std::uint32_t MatchMaker::getOutputDevice()
{
    loop::IEngineRef engine = getEngine();
    return engine ? engine->getOutputDevice() : 0;
}

// Chooses the output and then brings the sample rate and jack state into line with it, even when
// the engine refused the device.
void MatchMaker::setOutputDevice(std::uint32_t device)
{
    loop::IEngineRef engine = getEngine();
    if (!engine)
        return;
    hideDocumentWindows(0);
    try {
        // With ReWire active the output goes to it and the device number is not used.
        if (CReWire::sharedInstance().isActive())
            engine->setOutputDevice(0, 'rewr');
        else
            engine->setOutputDevice(device, kAudioUnitSubType_HALOutput);
    } catch (...) {
        // A device that cannot be chosen leaves the engine on its previous output.
        reportDroppedException("the output device could not be chosen");
    }
    // A different device may run at a different rate, so the model's rate is requested again and
    // the engine set to what results.
    setSystemSampleRate(model() ? double(model()->sampleRate()) : 0.0);
    defaultOutputChanged();
}

float MatchMaker::getOutputHardwareLatency()
{
    loop::IEngineRef engine = getEngine();
    return engine ? engine->engineGetOutputDeviceLatency() : 0.0f;
}

void MatchMaker::defaultOutputChanged()
{
    if (!model() || !getEngine())
        return;
    for (std::uint32_t i = 0; i < model()->numberOfOutputBusses(); ++i) {
        loop::IEngineOutputBusRef engineBus = getOutputBusForRow(std::int32_t(i));
        std::shared_ptr<OutputBus> bus = model()->outputBusAtIndex(i);
        // The model is written only when the state differs, so an unchanged device causes no
        // needless change in the model.
        if (engineBus && bus && engineBus->hasJacks() != bus->hasJacks())
            bus->setHasJacks(engineBus->hasJacks());
    }
}

double MatchMaker::getSystemSampleRate()
{
    loop::IEngineRef engine = getEngine();
    return engine ? engine->getSystemSampleRate() : 0.0;
}

// Asks for a rate, then sets the engine to the rate the output really has. If 96000 is requested
// and the mix format reports 48000, the engine runs at 48000 and the notification is queued.
void MatchMaker::setSystemSampleRate(double rate)
{
    loop::IEngineRef engine = getEngine();
    if (!engine)
        return;
    hideDocumentWindows(1);
    double actual = 0.0;
    {
        // A rate change re-formats the feeders' memory: nothing may render meanwhile.
        loop::CTransportSuspension suspension(*engine);
        // A refusal is printed and not passed on, because the actual rate read below is valid
        // either way.
        try {
            engine->setSystemSampleRate(rate);
        } catch (...) {
            std::puts("Set output sample rate failed");
        }
        actual = engine->getMixFormatSampleRate();
        engine->setEngineSampleRate(actual);
    }
    if (actual != rate)
        Foundation::NotificationQueue::defaultQueue().enqueueNotification(
            Foundation::Notification(kSampleRateUnsupportedNotification, static_cast<const void*>(model())),
            Foundation::NotificationQueue::PostWhenIdle,
            Foundation::NotificationQueue::CoalescingOnName
                | Foundation::NotificationQueue::CoalescingOnSender);
}

double MatchMaker::getExportSampleRate()
{
    loop::IEngineRef engine = getEngine();
    return engine ? engine->getExportSampleRate() : 0.0;
}

void MatchMaker::setExportSampleRate(double rate)
{
    if (loop::IEngineRef engine = getEngine())
        engine->setExportSampleRate(rate);
}

// Chooses between running the engine at the system rate and at the rate of the model's own files.
// The choice is remembered even without an engine, and insertSendBus applies it again.
void MatchMaker::setTracksAtNativeRate(bool native)
{
    loop::IEngineRef engine = getEngine();
    m_tracksAtNativeRate = native;
    if (!engine)
        return;
    // Done before the suspension below begins, as it sets the sample rate and makes a suspension
    // of its own for that.
    setDefaultOutputDevice();
    loop::CTransportSuspension suspension(*engine);
    if (!native) {
        engine->setEngineSampleRate(engine->getSystemSampleRate());
        return;
    }
    std::shared_ptr<LoopPattern> main = model() ? model()->mainSequence() : nullptr;
    for (std::uint32_t r = 0; main && r < model()->numberOfRows(); ++r) {
        if (!getTrackForRow(std::int32_t(r)))
            continue;
        std::shared_ptr<RowInstance> instance = main->rowInstanceAtIndex(r);
        auto section = instance && instance->numberOfObjects() > 0
            ? std::dynamic_pointer_cast<AudioSection>(instance->objectAtIndex(0))
            : nullptr;
        // The rate belongs to the whole engine, so the last row whose first object is an audio
        // section decides: rows at 44100 and then 48000 leave it at 48000.
        if (AudioSource* source = section ? section->audioSource() : nullptr)
            engine->setEngineSampleRate(source->formatInfo().mSampleRate);
    }
}

void MatchMaker::setEnableMeter(bool on, std::uint32_t row)
{
    if (loop::IEngineTrackRef track = getTrackForRow(std::int32_t(row)))
        track->setMeteringEnabled(on);
}

std::vector<float> MatchMaker::getMetersForRow(std::int32_t mixerObject)
{
    loop::IEngineTrackBaseRef strip = getTrackBaseForRow(mixerObject);
    if (!strip)
        return {};
    // The levels start as silence, so a slot the strip leaves unwritten reads -96 and not full
    // level.
    std::vector<float> levels(kMeterChannels, kSilentDecibels);
    // Carries the buffer's size in and the number of levels out. A stereo strip that fills all 32
    // slots is cut to its 2 channels below.
    std::uint32_t count = kMeterChannels;
    strip->getMeterLevels(&count, levels.data());
    // A strip whose metering is off fills every slot it is given: one level per channel.
    levels.resize(std::min({ count, kMeterChannels, strip->getNumChannels() }));
    return levels;
}

void MatchMaker::setEnableMasterMeter(bool on)
{
    if (loop::IEngineRef engine = getEngine())
        engine->setEnableMasterMeter(on);
}

std::vector<float> MatchMaker::getMasterMeters()
{
    loop::IEngineRef engine = getEngine();
    if (!engine)
        return {};
    std::vector<float> levels(kMeterChannels, kSilentDecibels);
    std::int32_t count = std::int32_t(kMeterChannels);
    engine->getMeterLevels(&count, levels.data());
    // The engine's count is signed; a negative one would become a huge size when converted, so it
    // is limited to between 0 and 32 first.
    levels.resize(std::size_t(std::clamp<std::int32_t>(count, 0, std::int32_t(kMeterChannels))));
    return levels;
}

// The number of outputs is found by requesting the master levels and keeping just the count. The
// buffer has 256 slots so that the count is not limited to the 32 used for metering.
std::int32_t MatchMaker::numberOfMasterOutputs()
{
    loop::IEngineRef engine = getEngine();
    if (!engine)
        return 0;
    std::vector<float> levels(256, kSilentDecibels);
    std::int32_t count = 256;
    engine->getMeterLevels(&count, levels.data());
    return count;
}

void MatchMaker::setPlaybackChannelBitmap(std::uint32_t bitmap)
{
    if (loop::IEngineRef engine = getEngine())
        engine->setPlaybackChannelBitmap(bitmap);
}

void MatchMaker::sumEachOutputBusToMono(bool mono, bool attenuate)
{
    if (loop::IEngineRef engine = getEngine())
        engine->sumEachOutputBusToMono(mono, attenuate);
}

// The answer is the same for every row: 6, or an edited file's channel count if that is larger. A
// file of 2 gives 6 and one of 8 gives 8.
std::uint32_t MatchMaker::maxChannelsForRow(std::uint32_t)
{
    if (model() && model()->isAudioEditorModel()) {
        const std::uint32_t channels = editedFileChannels(model());
        return channels > 5 ? channels : 6;
    }
    return 6;
}

std::uint32_t MatchMaker::minMixerChannels()
{
    loop::IEngineRef engine = getEngine();
    if (!engine)
        return 0;
    // Declared outside the call because bridged returns nothing; the lambda writes the result
    // here.
    std::uint32_t channels = 0;
    bridged([&] { channels = engine->minMixerChannels(); });
    return channels;
}

// ---- the shared Configuration and the host document

loop::IEngineOutputBusRef MatchMaker::sharedOutputBusForRow(std::int32_t index)
{
    // Goes through the Configuration only if it holds this very MatchMaker, so another instance
    // uses its own map and leaves the shared one alone.
    auto shared = Configuration::configuration();
    if (shared && shared->matchMaker() == this)
        return shared->getOutputBusForRow(index);
    return getOutputBusForRow(index);
}

void MatchMaker::sharedSetPannerUIMode(std::uint32_t mode, std::int32_t mixerObject)
{
    // The same ownership test as in sharedOutputBusForRow: a MatchMaker the Configuration does not
    // hold sets the mode on its own strips.
    auto shared = Configuration::configuration();
    if (shared && shared->matchMaker() == this)
        shared->setPannerUIMode(mode, mixerObject);
    else
        setPannerUIMode(mode, mixerObject);
}

void MatchMaker::sharedSumEachOutputBusToMono(bool mono, bool attenuate)
{
    auto shared = Configuration::configuration();
    if (shared && shared->matchMaker() == this)
        shared->sumEachOutputBusToMono(mono, attenuate);
    else
        sumEachOutputBusToMono(mono, attenuate);
}

void MatchMaker::hideDocumentWindows(int kind)
{
    // Does nothing without a model or a document, so the release and rate methods can call it at
    // any time.
    if (LoopModelDocument* document = model() ? model()->document() : nullptr)
        document->hideCustomUIWindowsOfType(kind);
}
