// A fader move from a desk on a private JACK server to the engine's gain parameter of row 0, through
// the surface library, the client, the plug and the middleman thread, against the delivery of the
// same MIDI message to a bare read procedure on the same server in the same run. The desk is a JACK
// client of this process that writes one pitch bend per cycle when asked and notes the time it
// wrote it. Figures: "p99_engine_us", "p99_bare_us" and "ratio_p99" (target: at most 2), and
// "p99_added_us", the p99 of each move's engine time less its bare time.

#include "../Tests/FixedDelegate.h"
#include "Configuration.h"
#include "ConfigurationServices.h"
#include "ControlSurfaceManager.h"
#include "MatchMaker.h"
#include "MiddleMan.h"
#include "MiddleManProtocol.h"
#include "MiddlemanThread.h"

#include <CNSExceptionBridge.h>
#include <IEngine.h>
#include <IEngineManager.h>
#include <IEngineOutputBus.h>
#include <IEngineTrack.h>
#include <LoopModel.h>
#include <LoopModelDocument.h>
#include <LoopPattern.h>

#include <QZMackieControl.h>

#include <BenchmarkSupport.h>
#include <JackServer.h>
#include <MIDIObjectNames.h>
#include <ToolOutput.h>
#include <WidgetsTestApp.h>

#include <AppKit/ApplicationState.h>
#include <Foundation/UserDefaults.h>

#include <benchmark/benchmark.h>
#include <jack/jack.h>
#include <jack/midiport.h>

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;

// Desk, TimedParameter and bareRead all take their times here, within one process and from one
// steady clock, so stamps made on different threads can be subtracted and a change of the wall
// clock cannot distort a figure.
std::int64_t nowNanos()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// The engine's gain parameter notes when a value arrives.
class TimedParameter : public loop::IEngineParameter
{
public:
    // The one setter that leaves a time. postValueAtTime and postRamp drop what they are given, so
    // a gain sent through them would never set arrivedNanos and the benchmark would report the
    // move as lost.
    void setCurrentValue(float v) override
    {
        // The value goes in before the time, so a thread that sees a nonzero arrivedNanos can
        // already read the value that came with it.
        value.store(v);
        arrivedNanos.store(nowNanos());
    }
    float getCurrentValue() override { return value.load(); }
    float getCurrentValueFromAudioUnit() override { return value.load(); }
    void touch(bool) override { }
    bool isTouched() override { return false; }
    void resetTouchState() override { }
    void postValueAtTime(float, double) override { }
    void postRamp(float, double, float, double) override { }
    void flushRamps(double) override { }
    void copyName(CFStringRef* name) override { *name = nullptr; }
    void getRangeInfo(float*, float*, float*, UInt32*) override { }
    void getRangeInfoWithFlags(float*, float*, float*, UInt32*, UInt32*) override { }
    bool isMeter() override { return false; }
    void copyValueNames(CFArrayRef* names) override { *names = nullptr; }
    bool isRealtime() override { return false; }
    void detach() override { }
    void syncWithAudioUnit() override { }
    std::atomic<float> value { 0.0f };
    // Zero means that nothing has arrived since the benchmark last cleared it.
    std::atomic<std::int64_t> arrivedNanos { 0 };
};

class Strip : public loop::IEngineTrack
{
public:
    loop::IEngineParameterRef getParameter(std::uint32_t kind) override
    {
        // Kind 0 is the gain; for other kinds the caller gets an empty reference and must cope
        // with it.
        return kind == 0 ? gain : loop::IEngineParameterRef();
    }
    loop::IEngineParameterRef gain { new TimedParameter };
};

class Bus : public loop::IEngineOutputBus
{
public:
    loop::IEngineParameterRef getParameter(std::uint32_t kind) override
    {
        return kind == 0 ? gain : loop::IEngineParameterRef();
    }
    bool isConnected() override { return true; }
    loop::IEngineParameterRef gain { new TimedParameter };
};

class Engine : public loop::IEngine
{
public:
    loop::IEngineParameterRef getMasterRowAutomatableGainParameter() override { return {}; }
    loop::IEngineParameterRef getMasterGainParameter() override { return masterGain; }
    loop::IEngineTrackBaseRef getMainOutputBus() override { return main; }
    void setMainOutputBus(loop::IEngineTrackBaseRef bus) override { main = bus; }
    loop::IEngineTrackBaseRef newOutputBus(std::uint32_t) override
    {
        return loop::IEngineTrackBaseRef(new Bus);
    }
    // Makes a strip for each request and remembers the first, which Rig::gain later reads as the
    // strip of row 0. The model therefore has to hold its one row when it is bound; strips made
    // later do not replace it.
    loop::IEngineTrackBaseRef newTrack(
        const loop::CSequencedObjectRef&, std::uint32_t, const loop::IEngineTrackBaseRef&) override
    {
        loop::IEngineTrackBaseRef strip(new Strip);
        if (!first)
            first = strip;
        return strip;
    }
    loop::IEngineTrackBaseRef first, main;
    // Kept apart from the strips' gains, so a change of the master level cannot pass for the
    // arrival of a fader move.
    loop::IEngineParameterRef masterGain { new TimedParameter };
};

class Engines : public loop::IEngineManager
{
public:
    loop::IEngineRef newEngine() override
    {
        last = new Engine;
        return loop::IEngineRef(last);
    }
    void deleteEngine(const loop::IEngineRef&) override { }
    void deleteAllEngines() override { }
    Engine* last = nullptr;
};

// The least a model needs from its document: the transport stands still at 0, there is no undo
// manager and no audio source, and requests to play, stop or scrub do nothing.
class Document : public LoopModelDocument
{
public:
    Kind kind() const override { return Kind::Other; }
    std::shared_ptr<Foundation::Object> itemProxyForSource(AudioSource*) override { return nullptr; }
    std::shared_ptr<Foundation::Object> clipProvider() override { return nullptr; }
    std::shared_ptr<Foundation::Object> sourceProvider() override { return nullptr; }
    void setNeedsToRecalculateSources(bool) override { }
    double playhead() const override { return 0.0; }
    bool isPlaying() const override { return false; }
    std::shared_ptr<Foundation::Object> configuration() override { return Configuration::configuration(); }
    Foundation::UndoManager* undoManager() override { return nullptr; }
    std::shared_ptr<AudioSource> audioSource() override { return nullptr; }
    void stopTransport(Foundation::Object*) override { }
    void startTransport(Foundation::Object*) override { }
    void setPlayhead(double) override { }
    void scrubTo(double) override { }
};

// The desk: a JACK client with MIDI ports "out" and "in" that writes the requested pitch bend on
// channel 1 in its next cycle and notes when.
class Desk
{
public:
    // JackNoStartServer makes the open fail when no server runs, instead of launching one. The
    // ports and the callback are set up before jack_activate because process may run as soon as
    // the client is active, and it uses both ports at once.
    Desk()
    {
        m_client = jack_client_open("Desk", JackNoStartServer, nullptr);
        if (!m_client)
            throw std::runtime_error("the desk cannot join the server");
        m_out = jack_port_register(m_client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        m_in = jack_port_register(m_client, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(m_client, &Desk::process, this);
        jack_activate(m_client);
    }
    ~Desk()
    {
        // Deactivating first takes the client out of the process cycle, so process no longer runs
        // on this object while it is being torn down.
        jack_deactivate(m_client);
        jack_client_close(m_client);
    }
    // Sends fader 1 to the 14-bit position; answers once the desk has written it.
    std::int64_t move(int position)
    {
        // The time is cleared before the position is published. In the other order process could
        // write its stamp between the two stores, the clearing would wipe it, and the loop below
        // would wait for a stamp that never comes. The position must lie between 0 and 16383,
        // since a negative one counts as no request.
        m_sentNanos.store(0);
        m_position.store(position);
        while (m_sentNanos.load() == 0)
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        return m_sentNanos.load();
    }

private:
    // JACK calls this on its real-time thread once per cycle, so it shares only atomics with move
    // and takes no lock.
    static int process(jack_nframes_t frames, void* argument)
    {
        auto* self = static_cast<Desk*>(argument);
        void* buffer = jack_port_get_buffer(self->m_out, frames);
        // An output buffer has to be cleared in each cycle, even when nothing is sent, or old
        // contents could go out again.
        jack_midi_clear_buffer(buffer);
        jack_port_get_buffer(self->m_in, frames);
        // Taking the request and putting back -1 in one step sends a position once, however many
        // cycles pass before the next move.
        const int position = self->m_position.exchange(-1);
        if (position >= 0) {
            // Pitch bend on channel 1 carries the low seven bits first, then the high seven.
            // Position 5242 is 40 * 128 + 122 and goes out as E0, 122, 40; 12451 is 97 * 128 + 35
            // and goes out as E0, 35, 97.
            const jack_midi_data_t bend[3]
                = { 0xE0, jack_midi_data_t(position & 0x7F), jack_midi_data_t((position >> 7) & 0x7F) };
            jack_midi_event_write(buffer, 0, bend, sizeof bend);
            // Stamped after the event is in the buffer, so the waiting move returns only once the
            // message is really on its way.
            self->m_sentNanos.store(nowNanos());
        }
        return 0;
    }

    jack_client_t* m_client = nullptr;
    jack_port_t* m_out = nullptr;
    jack_port_t* m_in = nullptr;
    std::atomic<int> m_position { -1 };
    std::atomic<std::int64_t> m_sentNanos { 0 };
};

std::atomic<std::int64_t> g_bareArrivedNanos { 0 };

// The baseline does nothing but note the time: it neither parses the packets nor hands them to
// another thread, so its figure is the cost of delivery alone.
void bareRead(const MIDIPacketList*, void*, void*)
{
    g_bareArrivedNanos.store(nowNanos());
}

// The program's side set up once: the server, the desk as the configured surface, the playback
// framework with a model of one row bound to an engine of timed parameters.
struct Rig {
    // Members are destroyed in reverse order, so the server, declared first, outlives the desk and
    // the framework objects that use it.
    lwtest::JackServer jack;
    std::string why;
    MIDIClientRef bareClient = 0;
    MIDIPortRef barePort = 0;
    std::unique_ptr<Desk> desk;
    std::shared_ptr<mmtest::FixedDelegate> delegate = std::make_shared<mmtest::FixedDelegate>();
    std::shared_ptr<Document> document = std::make_shared<Document>();
    std::shared_ptr<MiddleMan> middleMan;
    std::shared_ptr<Configuration> configuration;
    std::shared_ptr<LoopModel> model;
    Engines* engines = new Engines;

    Rig()
    {
        if (!jack.start(why, 48000, 256))
            throw std::runtime_error("no private JACK server: " + why);
        lwtest::widgetsApp();
        InstallCNSExceptionBridge();
        InstallConfigurationServices();
        AppKit::setApplicationActiveOverride(true);
        MIDIClientCreate(CFSTR("Bare"), nullptr, nullptr, &bareClient);
        desk = std::make_unique<Desk>();
        // The directions swap between the two libraries: the desk's JACK output appears as a MIDI
        // source, and its JACK input as a MIDI destination.
        const MIDIEndpointRef out
            = lwtest::waitForEndpoint(MIDIGetNumberOfSources, MIDIGetSource, "out", "Desk");
        const MIDIEndpointRef in
            = lwtest::waitForEndpoint(MIDIGetNumberOfDestinations, MIDIGetDestination, "in", "Desk");
        if (!out || !in)
            throw std::runtime_error("the desk's ports are not seen");
        MIDIEntityRef entity = 0;
        MIDIDeviceRef device = 0;
        MIDIEndpointGetEntity(out, &entity);
        MIDIEntityGetDevice(entity, &device);
        SInt32 deviceID = 0, outID = 0, inID = 0;
        MIDIObjectGetIntegerProperty(device, kMIDIPropertyUniqueID, &deviceID);
        MIDIObjectGetIntegerProperty(out, kMIDIPropertyUniqueID, &outID);
        MIDIObjectGetIntegerProperty(in, kMIDIPropertyUniqueID, &inID);
        // Six commands, three properties on each of the two ports, give the desk the maker and
        // model of a Mackie Control. Both ports carry the same device ID, taken from the output's
        // device.
        for (const char* port : { "Desk:out", "Desk:in" })
            for (const auto& [key, value] :
                { std::pair<std::string, std::string> { "manufacturer", "Mackie" }, { "model", "Control" },
                    { "connection-unique-ids", std::to_string(deviceID) } })
                lwtest::commandOutput("jack_property --port -s -- '" + std::string(port)
                    + "' urn:loopwright:midi:" + key + " '" + value + "' 2>&1");
        using QZControlSurface::Devices::sMackieControlFactory;
        // The properties are set by another process and take time to show up, so this asks until
        // the factory accepts the endpoint, for at most 500 waits of 20 ms, or ten seconds.
        for (int i = 0; i < 500 && !sMackieControlFactory.LooksLikeDeviceEndpoint(out); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));

        // The bare port listens to the same source that the surface is configured to use, so one
        // message from the desk feeds both measurements.
        MIDIInputPortCreate(bareClient, CFSTR("Bare in"), bareRead, nullptr, &barePort);
        MIDIPortConnectSource(barePort, out, nullptr);

        // The gain and pan limits and the surface configuration are stored before the framework
        // objects are created, so they are in place when those are built.
        auto& defaults = Foundation::UserDefaults::standardUserDefaults();
        for (const auto& [key, value] :
            { std::pair { "Minimum Gain", -96.0 }, std::pair { "Maximum Gain", 6.0 },
                std::pair { "Minimum Pan", -1.0 }, std::pair { "Maximum Pan", 1.0 } })
            defaults.setObject(value, QString::fromLatin1(key));
        // One surface, with the ports seen from the program's side: its input port is the desk's
        // output, and its output port is the desk's input.
        defaults.setObject(QVariantList { QVariantMap {
                               { QStringLiteral("QZCSConfigSurfaceTypeKey"),
                                   QVariantMap { { QStringLiteral("QZCSSurfaceTypeKey"),
                                       QString::fromStdString(sMackieControlFactory.GetTypeName()) } } },
                               { QStringLiteral("QZCSConfigInputPortKey"),
                                   QVariantMap { { QStringLiteral("QZPortUniqueIDKey"), outID } } },
                               { QStringLiteral("QZCSConfigOutputPortKey"),
                                   QVariantMap { { QStringLiteral("QZPortUniqueIDKey"), inID } } },
                           } },
            QStringLiteral("Control Surface Configuration2"));

        // The middleman and the configuration are made separately and then told of each other. The
        // engine manager has to be set before the model becomes current, because the strip must
        // come from Engines for its gain to be a TimedParameter.
        middleMan = MiddleMan::create();
        configuration = Configuration::create();
        configuration->setMiddleMan(middleMan);
        middleMan->setConfiguration(configuration.get());
        configuration->matchMaker()->setEngineManager(loop::IEngineManagerRef(engines));
        delegate->config = configuration;
        delegate->mm = middleMan;
        InstallMiddleManProtocol(delegate);
        model = std::make_shared<LoopModel>(document.get());
        model->appendPattern(std::make_shared<LoopPattern>(QStringLiteral("Main")));
        model->createRowWithName(QStringLiteral("Row"), 0);
        configuration->setCurrentModel(model.get());
        middleMan->controlSurfaceManager()->setModelForControlSurface(model.get());
        // Checked once here, so gain can follow both pointers without testing them again.
        if (!engines->last || !engines->last->first)
            throw std::runtime_error("the row has no engine strip");
    }

    // The cast holds because Strip creates its gain as a TimedParameter. The reference stays good
    // after the temporary handle is gone, since the strip keeps its own handle to the same object.
    TimedParameter& gain() { return static_cast<TimedParameter&>(*engines->last->first->getParameter(0)); }
};

void BM_FaderToEngineGainAgainstBareRead(benchmark::State& state)
{
    static Rig rig; // one server for every repetition; stopped at exit
    TimedParameter& gain = rig.gain();
    std::vector<double> engine, bare, extra;
    // Step 0 sends 12451 and step 399 sends 5242, so the next repetition, starting again at 12451,
    // also moves the fader. An odd iteration count would send 12451 twice in a row across that
    // boundary.
    int step = 0;
    for (auto _ : state) {
        // Alternate between two positions well apart, so every move changes the gain.
        const int position = (step++ % 2) ? 5242 : 12451;
        // Both arrival times are cleared before the move, since clearing them afterwards could
        // wipe out an arrival that was quicker than this thread.
        gain.arrivedNanos.store(0);
        g_bareArrivedNanos.store(0);
        const std::int64_t sent = rig.desk->move(position);
        const auto deadline = Clock::now() + std::chrono::seconds(2);
        // Waits for both arrivals, for up to two seconds after the desk has written. The 20
        // microsecond sleep does not coarsen the counters, because the receivers take the times
        // themselves.
        while ((gain.arrivedNanos.load() == 0 || g_bareArrivedNanos.load() == 0) && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        // The loop also ends at the deadline, so the arrivals are tested again. A lost move ends
        // the repetition with an error and without counters.
        if (gain.arrivedNanos.load() == 0 || g_bareArrivedNanos.load() == 0) {
            state.SkipWithError("a fader move was lost");
            return;
        }
        // Nanoseconds to microseconds, from the desk's write: sent at 1,000,000 with the gain at
        // 1,450,000 and the bare read at 1,400,000 gives 450, 400 and an extra of 50.
        engine.push_back(double(gain.arrivedNanos.load() - sent) / 1000.0);
        bare.push_back(double(g_bareArrivedNanos.load() - sent) / 1000.0);
        // Paired move by move, because the difference of two p99 values may compare two different
        // moves.
        extra.push_back(engine.back() - bare.back());
        // The model's copy of each move waits for the main thread; let it run between moves.
        state.PauseTiming();
        // Returns once no events are pending, or after about 1 ms if they keep coming.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        state.ResumeTiming();
    }
    // With 400 moves in a repetition, about four lie above the p99, so a single slow move does not
    // decide it.
    const double engineP99 = lwtest::percentile(engine, 0.99), bareP99 = lwtest::percentile(bare, 0.99);
    state.counters["p99_engine_us"] = engineP99;
    state.counters["p99_bare_us"] = bareP99;
    state.counters["ratio_p99"] = engineP99 / bareP99;
    // What the program adds to the same move's delivery, whose JACK period dominates both.
    state.counters["p99_added_us"] = lwtest::percentile(extra, 0.99);
}

} // namespace

// The fixed count keeps the library from choosing its own, so each of the three repetitions takes
// its percentiles over the same 400 moves. The unit applies to the library's own times; the
// counters stay in microseconds.
BENCHMARK(BM_FaderToEngineGainAgainstBareRead)
    ->Iterations(400)
    ->Repetitions(3)
    ->Unit(benchmark::kMillisecond);
