// The outside backend: JACK MIDI. Outside MIDI ports become sources and destinations (their
// client a device, each port an entity); our input ports read through one JACK input port per
// connected source, our output port writes through one JACK output port per destination in use,
// connected to it alone; our virtual endpoints are JACK ports of their own. The ports that listen
// to outside sources belong to a second JACK client: the server runs a client only after every
// client feeding it, and we listen to all sources, so with one client a late source would make
// every send of ours late. The process callbacks only move bytes between the ports and
// preallocated queues; a control thread does the rest.

#include "JackCycleInput.h"
#include "JackFrameMap.h"
#include "JackProcessSeam.h"
#include "MIDIBackends.h"
#include "MIDIServer.h"
#include <CoreMIDI/JackMIDIInput.h>
#include <CoreMIDI/MIDIKnownEndpoints.h>
#include <CoreMIDI/MIDIPacketParsing.h>

#include <CoreFoundation/AudioDeviceChoice.h>
#include <CoreFoundation/JackCycleOrder.h>
#include <CoreFoundation/ProgramName.h>
#include <CoreFoundation/UniqueName.h>

#include <mach/mach_time.h>

#include <jack/jack.h>
#include <jack/metadata.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>

#include <semaphore.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace midiserver;

namespace
{

// Metadata keys of ours on outside ports, settable with jack_property.
const std::string kManufacturerKey = program::urn("midi:manufacturer");
const std::string kModelKey = program::urn("midi:model");
// Decimal unique IDs, separated by blanks or commas.
const std::string kConnectionsKey = program::urn("midi:connection-unique-ids");

constexpr std::size_t kMaxPorts = 256; // JACK ports of ours at most
constexpr std::size_t kOutSlots = 2048;
constexpr std::size_t kOutSlotBytes = 1024;
constexpr std::size_t kInRingBytes = 1 << 18;

struct OutSlot {
    MIDITimeStamp at = 0;
    std::uint64_t sequence = 0;
    int port = -1; // index into ports
    MIDIEndpointRef destination = 0;
    UInt16 length = 0;
    Byte bytes[kOutSlotBytes];
};

// Our JACK clients: own endpoints and sends; the ports that listen to outside sources.
enum Side { kMain, kListener, kSides };

// One JACK port of ours.
struct PortEntry {
    std::atomic<jack_port_t*> port { nullptr };
    Side side = kMain;
    bool input = false;
    // Input: what arriving bytes are: from outside source `model` to the input port `owner` (each
    // of our input ports listens through a JACK port of its own), or to own destination `model`.
    // Output: the own source or outside destination it serves.
    MIDIObjectRef model = 0;
    bool toDestination = false;
    MIDIPortRef owner = 0; // the input or output port of ours it belongs to (0: an own endpoint)
    std::string target; // the outside port it is to be connected to
    // JACK refuses a connection to a client that is not yet active: retried until it holds. The
    // sends to it wait in the queue, for a while, until a cycle sees the port connected (a
    // connection takes effect a cycle or so after it was made).
    bool connected = false;
    std::atomic<bool> holding { false };
    int cyclesConnected = 0; // process thread, while holding
    std::chrono::steady_clock::time_point holdUntil;
    // Input from an outside source no port of ours listens to any more: the port passes nothing on
    // and goes a while later, unless a port of ours connects to the source again before then.
    std::atomic<bool> retiring { false };
    std::chrono::steady_clock::time_point retireAt;
    // Input: what the last call found (process thread).
    jackmidi::CycleInput cycleInput;
};

// How long sends wait for a destination whose client has not yet activated, and how many cycles
// of the connection they wait for once it is made.
constexpr auto kHoldUnconnected = std::chrono::seconds(10);
constexpr int kCyclesBeforeRelease = 3;
// How long a port that listened to a source stays after its last connection went. A client that
// drops a connection and makes it again at once (as one that reconnects every source on each
// setup change does) keeps the port: a new one takes effect only at a later cycle, and what the
// source sends until then would be lost.
constexpr auto kKeepRetiring = std::chrono::seconds(1);

// The JACK calls of the process callbacks, as the server answers them. The callbacks take them as a
// type, so that a test can run the same code with calls of its own (ListenerCycleForTesting) at
// no cost to the server's cycle.
struct ServerCalls {
    static int cycleTimes(const jack_client_t* client, jack_nframes_t* cycleStart, jack_time_t* startMicros,
        jack_time_t* nextMicros, float* periodMicros)
    {
        return jack_get_cycle_times(client, cycleStart, startMicros, nextMicros, periodMicros);
    }
    static jack_time_t time() { return jack_get_time(); }
    static jack_nframes_t lastFrameTime(const jack_client_t* client) { return jack_last_frame_time(client); }
    static void* buffer(jack_port_t* port, jack_nframes_t frames)
    {
        return jack_port_get_buffer(port, frames);
    }
    static int connected(const jack_port_t* port) { return jack_port_connected(port); }
    static std::uint32_t eventCount(void* buffer) { return jack_midi_get_event_count(buffer); }
    static int event(jack_midi_event_t* event, void* buffer, std::uint32_t index)
    {
        return jack_midi_event_get(event, buffer, index);
    }
    static void clear(void* buffer) { jack_midi_clear_buffer(buffer); }
    static std::size_t maxEventSize(void* buffer) { return jack_midi_max_event_size(buffer); }
    static int write(void* buffer, jack_nframes_t frame, const jack_midi_data_t* bytes, std::size_t size)
    {
        return jack_midi_event_write(buffer, frame, bytes, size);
    }
};

// One JACK client of ours, and what its process thread keeps: the map from its frames to host
// time.
struct SideClient {
    jack_client_t* client = nullptr;
    std::string name;
    jack_ringbuffer_t* inRing = nullptr;
    jackmidi::FrameMap map;
};

class Jack
{
public:
    std::mutex lock; // control side: ports table, clients
    jack_client_t* client = nullptr; // sides[kMain].client
    SideClient sides[kSides];
    int users = 0;
    PortEntry ports[kMaxPorts];

    // Sends: bounded, time-ordered, drained by the process callback, which only try-locks.
    std::mutex outLock;
    std::unique_ptr<OutSlot[]> outSlots { new OutSlot[kOutSlotCount()] };
    std::vector<std::uint16_t> outFree, outOrder;
    std::uint64_t outSequence = 0;

    std::atomic<std::uint64_t> inDropped { 0 };
    // Odd while a cycle of that side runs (see removePort).
    std::atomic<std::uint32_t> cycleEpoch[kSides] {};
    // Set before the clients are deactivated: cycles only clear our outputs (see quietCycles).
    std::atomic<bool> quiet { false };
    std::atomic<bool> connectionsPending { false };
    std::atomic<bool> retirePending { false };
    std::atomic<std::uint64_t> periodNanos { 0 }; // 0 while closed
    sem_t wake;
    std::atomic<bool> rescanWanted { false };
    std::atomic<bool> stop { false };
    // Set when the server shut our clients down: libjack crashes on calls through them then.
    std::atomic<bool> serverGone { false };
    std::thread control;
    std::int64_t clockOffsetNanos = 0; // host time minus JACK time
    jack_nframes_t sampleRate = 48000;

    static constexpr std::size_t kOutSlotCount() { return kOutSlots; }

    Jack()
    {
        outFree.reserve(kOutSlots);
        outOrder.reserve(kOutSlots);
        for (std::size_t i = kOutSlots; i-- > 0;)
            outFree.push_back(static_cast<std::uint16_t>(i));
        sem_init(&wake, 0, 0);
    }
    ~Jack()
    {
        close();
        sem_destroy(&wake);
    }

    bool openSide(Side side, const char* name, JackProcessCallback callback)
    {
        SideClient& s = sides[side];
        jack_status_t status {};
        s.client = jack_client_open(name, JackNoStartServer, &status);
        if (!s.client)
            return false;
        s.name = jack_get_client_name(s.client);
        s.inRing = jack_ringbuffer_create(kInRingBytes);
        jack_ringbuffer_mlock(s.inRing);
        jack_set_process_callback(s.client, callback, this);
        jack_on_shutdown(s.client, serverQuit, this);
        return true;
    }

    // libjack's notification thread, as the server goes: only raises the flag, which the lock's
    // next holders see. It never waits: a call made under the lock may itself wait for this
    // thread (deactivating a client waits for its notifications), and the server, as it quits,
    // waits for its clients to take the news.
    static void serverQuit(void* arg)
    {
        auto* self = static_cast<Jack*>(arg);
        self->serverGone = true;
        self->periodNanos = 0;
        sem_post(&self->wake);
    }

    // With lock held: whether calls through the clients may be made.
    bool reachable() const { return client && !serverGone; }

    // With lock held, cycles quiet: the clients leave the server's graph, and stay open.
    void deactivate()
    {
        for (SideClient& s : sides)
            if (s.client && !serverGone)
                jack_deactivate(s.client);
    }

    // The clients of a server that quit are never closed: libjack frees them when the process
    // next opens a client, whichever thread does.
    void forgetClients()
    {
        for (SideClient& s : sides) {
            s.client = nullptr;
            if (s.inRing)
                jack_ringbuffer_free(s.inRing);
            s.inRing = nullptr;
        }
    }

    // Deactivating a client ends its process thread at once, wherever that thread is (libjack
    // cancels it asynchronously): a cycle cut short in its sends would keep outLock for ever. From
    // here on cycles only clear our outputs, and one already past that choice runs to its end.
    void quietCycles()
    {
        quiet = true;
        waitForCyclesInProgress();
    }

    // Our JACK clients, once open, stay open for the process's life: the last MIDI client's going
    // deactivates them and takes their ports off (close). Closing the process's last client closes
    // the metadata store all clients share, which waits for good on the store's lock once a client
    // of another program died holding it (a quit would hang); and a client closed while others
    // come and go can leave a stale entry behind in the process, so that one opened later is never
    // run.
    bool open()
    {
        if (client)
            return true;
        // The null device named: MIDI stays in the process as well, and libjack is never asked.
        if (audiodevice::nullWanted())
            return false;
        jack_set_error_function([](const char*) {});
        jack_set_info_function([](const char*) {});
        if (serverGone)
            forgetClients();
        serverGone = false;
        // A process thread ended in a cycle left its mark odd.
        quiet = false;
        for (auto& epoch : cycleEpoch)
            epoch = 0;
        if (!sides[kMain].client
            && !openSide(kMain, (program::name() + " MIDI").c_str(), processMain<ServerCalls>))
            return false;
        if (!sides[kListener].client
            && !openSide(kListener, (program::name() + " MIDI Input").c_str(), processListener<ServerCalls>))
            return false;
        for (SideClient& s : sides) {
            jack_ringbuffer_reset(s.inRing);
            s.map.reset();
        }
        client = sides[kMain].client;
        jack_set_port_registration_callback(client, portRegistered, this);
        jack_set_port_connect_callback(client, portConnected, this);
        jack_set_port_rename_callback(client, portRenamed, this);
        jack_set_property_change_callback(client, propertyChanged, this);
        // A client that dies takes its ports along without a port notification of its own.
        jack_set_client_registration_callback(client, clientRegistered, this);
        jack_set_graph_order_callback(client, graphChanged, this);
        sampleRate = std::max<jack_nframes_t>(1, jack_get_sample_rate(client));
        periodNanos = std::uint64_t(1e9 * double(jack_get_buffer_size(client)) / double(sampleRate));
        clockOffsetNanos = static_cast<std::int64_t>(mach_absolute_time())
            - static_cast<std::int64_t>(jack_get_time()) * 1000;
        if (jack_activate(client) != 0 || jack_activate(sides[kListener].client) != 0) {
            quietCycles();
            deactivate();
            client = nullptr;
            return false;
        }
        stop = false;
        rescanWanted = true;
        control = std::thread([this] { run(); });
        return true;
    }

    void close()
    {
        if (!client)
            return;
        stop = true;
        periodNanos = 0;
        sem_post(&wake);
        control.join();
        std::unique_lock<std::mutex> calls(lock);
        quietCycles();
        deactivate();
        for (PortEntry& entry : ports) {
            jack_port_t* port = entry.port.exchange(nullptr);
            if (port && !serverGone)
                jack_port_unregister(sides[entry.side].client, port);
            entry.model = 0;
            entry.owner = 0;
            entry.target.clear();
            entry.connected = false;
            entry.holding = false;
            entry.retiring = false;
        }
        connectionsPending = false;
        retirePending = false;
        client = nullptr;
        calls.unlock();
        {
            const std::lock_guard<std::mutex> guard(outLock);
            for (std::uint16_t index : outOrder)
                outFree.push_back(index);
            outOrder.clear();
        }
        // What came from the server is gone with it.
        const std::lock_guard<std::mutex> guard(modelLock());
        forEachObject([](Object& o) {
            if (o.origin == Origin::Jack)
                o.offline = 1;
        });
    }

    // ---- ports of ours (with lock held)

    // Ports that listen to outside sources for an input port of ours (owner) go on the listener.
    static Side sideFor(bool input, MIDIPortRef owner) { return input && owner ? kListener : kMain; }

    int addPort(
        bool input, MIDIObjectRef model, bool toDestination, MIDIPortRef owner, const std::string& base)
    {
        const Side side = sideFor(input, owner);
        const std::string name = uniquePortName(side, base);
        for (std::size_t i = 0; i < kMaxPorts; ++i) {
            PortEntry& entry = ports[i];
            if (entry.port.load() || entry.model)
                continue;
            jack_port_t* port = jack_port_register(sides[side].client, name.c_str(), JACK_DEFAULT_MIDI_TYPE,
                input ? JackPortIsInput : JackPortIsOutput, 0);
            if (!port)
                return -1;
            entry.side = side;
            entry.input = input;
            entry.model = model;
            entry.toDestination = toDestination;
            entry.owner = owner;
            entry.target.clear();
            entry.connected = false;
            entry.holding = false;
            entry.retiring = false;
            entry.cyclesConnected = 0;
            entry.cycleInput.reset();
            entry.port.store(port);
            return static_cast<int>(i);
        }
        return -1;
    }

    void removePort(int index)
    {
        PortEntry& entry = ports[index];
        jack_port_t* port = entry.port.exchange(nullptr);
        // A cycle that took the pointer before it was cleared still reads the entry and the port:
        // the entry is rewritten, and the port goes, only once that cycle is over.
        waitForCyclesInProgress();
        if (port) {
            dropScheduled(index);
            jack_port_unregister(sides[entry.side].client, port);
        }
        entry.model = 0;
        entry.owner = 0;
        entry.target.clear();
        entry.connected = false;
        entry.holding = false;
        entry.retiring = false;
    }

    void waitForCyclesInProgress()
    {
        for (const auto& epoch : cycleEpoch) {
            const std::uint32_t seen = epoch.load();
            if ((seen & 1) == 0)
                continue;
            // A cycle is short; the limit only guards against a server that stopped mid-cycle.
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            while (epoch.load() == seen && std::chrono::steady_clock::now() < limit)
                std::this_thread::yield();
        }
    }

    // With lock held. True when our port is connected to its target (or already was).
    bool connectPort(int index)
    {
        PortEntry& entry = ports[index];
        jack_port_t* port = entry.port.load();
        if (!port || entry.target.empty())
            return false;
        const char* ours = jack_port_name(port);
        const int status = entry.input ? jack_connect(client, entry.target.c_str(), ours)
                                       : jack_connect(client, ours, entry.target.c_str());
        return status == 0 || status == EEXIST;
    }

    // With lock held: (re)connects to target; a refused connection is tried again while sends
    // wait for it, then at every rescan.
    void connectTo(int index, const std::string& target, bool holdSends)
    {
        PortEntry& entry = ports[index];
        entry.target = target;
        entry.connected = connectPort(index);
        entry.holdUntil = std::chrono::steady_clock::now() + kHoldUnconnected;
        entry.holding = holdSends;
        if (!entry.connected)
            connectionsPending = true;
    }

    // Control thread: the connections JACK refused so far; those whose sends no longer wait only
    // after a rescan, when the set-up may have changed.
    void retryConnections(bool rescanned)
    {
        const std::lock_guard<std::mutex> guard(lock);
        if (!reachable())
            return;
        bool waiting = false;
        const auto now = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < kMaxPorts; ++i) {
            PortEntry& entry = ports[i];
            if (!entry.port.load() || entry.target.empty() || entry.connected)
                continue;
            const bool inWindow = now < entry.holdUntil;
            if (inWindow || rescanned)
                entry.connected = connectPort(static_cast<int>(i));
            // The destination never came: what waits goes out, to nobody.
            if (!entry.connected && !inWindow)
                entry.holding = false;
            waiting = waiting || (!entry.connected && inWindow);
        }
        connectionsPending = waiting;
    }

    std::string uniquePortName(Side side, const std::string& base)
    {
        const std::string stem = base.substr(0, 200);
        return uniquename::firstFree([&](long n) { return uniquename::numbered(stem, std::string("-"), n); },
            [&](const std::string& name) {
                return jack_port_by_name(client, (sides[side].name + ":" + name).c_str())
                    ? uniquename::Look::taken
                    : uniquename::Look::free;
            },
            std::numeric_limits<long>::max())
            .value_or(stem);
    }

    void dropScheduled(int portIndex)
    {
        const std::lock_guard<std::mutex> guard(outLock);
        auto kept = std::remove_if(outOrder.begin(), outOrder.end(), [&](std::uint16_t i) {
            const bool drop = outSlots[i].port == portIndex;
            if (drop)
                outFree.push_back(i);
            return drop;
        });
        outOrder.erase(kept, outOrder.end());
    }

    bool schedule(
        int portIndex, MIDIEndpointRef destination, MIDITimeStamp at, const Byte* bytes, std::size_t length)
    {
        const std::lock_guard<std::mutex> guard(outLock);
        if (length > kOutSlotBytes || outFree.empty())
            return false;
        const std::uint16_t index = outFree.back();
        outFree.pop_back();
        OutSlot& slot = outSlots[index];
        slot.at = at;
        slot.sequence = outSequence++;
        slot.port = portIndex;
        slot.destination = destination;
        slot.length = static_cast<UInt16>(length);
        std::memcpy(slot.bytes, bytes, length);
        const auto where = std::upper_bound(
            outOrder.begin(), outOrder.end(), index, [&](std::uint16_t a, std::uint16_t b) {
                const OutSlot& x = outSlots[a];
                const OutSlot& y = outSlots[b];
                return x.at != y.at ? x.at < y.at : x.sequence < y.sequence;
            });
        outOrder.insert(where, index);
        return true;
    }

    // ---- process thread: no lock but try-locks, no allocation; JACK's calls through Calls
    // (ServerCalls)

    template <class Calls> static int processMain(jack_nframes_t frames, void* arg)
    {
        const jackcycle::Scope order;
        static_cast<Jack*>(arg)->process<Calls>(kMain, frames);
        return 0;
    }

    template <class Calls> static int processListener(jack_nframes_t frames, void* arg)
    {
        const jackcycle::Scope order;
        static_cast<Jack*>(arg)->process<Calls>(kListener, frames);
        return 0;
    }

    // The cycle's mark for removePort and quietCycles (sequentially consistent with their
    // clearing and their look at it), set by hand: nothing here has a destructor for the
    // cancellation's unwinding to run.
    template <class Calls> void process(Side side, jack_nframes_t frames)
    {
        cycleEpoch[side].fetch_add(1);
        if (quiet.load())
            clearOutputs<Calls>(side, frames);
        else
            cycle<Calls>(side, frames);
        cycleEpoch[side].fetch_add(1);
    }

    template <class Calls> void clearOutputs(Side side, jack_nframes_t frames)
    {
        for (PortEntry& entry : ports) {
            jack_port_t* port = entry.port.load();
            if (port && entry.side == side && !entry.input)
                Calls::clear(Calls::buffer(port, frames));
        }
    }

    template <class Calls> void cycle(Side side, jack_nframes_t frames)
    {
        SideClient& s = sides[side];
        jack_nframes_t cycleStart = 0;
        jack_time_t startMicros = 0, nextMicros = 0;
        float periodMicros = 0;
        if (Calls::cycleTimes(s.client, &cycleStart, &startMicros, &nextMicros, &periodMicros) != 0
            || nextMicros <= startMicros) {
            startMicros = Calls::time();
            cycleStart = Calls::lastFrameTime(s.client);
        }
        // Host time follows the frame count, so that stamps keep the distances a peer meant in
        // frames (FrameMap).
        const double nanosPerFrame = 1e9 / double(sampleRate);
        const std::int64_t cycleHost = static_cast<std::int64_t>(startMicros) * 1000 + clockOffsetNanos;
        const std::int64_t startHost = s.map.follow(
            cycleStart, cycleHost, frames, nanosPerFrame, std::int64_t(nanosPerFrame * frames));
        bool woke = false;
        for (std::size_t i = 0; i < kMaxPorts; ++i) {
            PortEntry& entry = ports[i];
            // Sequentially consistent with removePort's clearing and its look at cycleEpoch.
            jack_port_t* port = entry.port.load();
            if (!port || entry.side != side)
                continue;
            void* buffer = Calls::buffer(port, frames);
            if (!entry.input) {
                // Cleared even when the cycle start repeats the last call's: that call was a late
                // one for the cycle before, and a reader run between the two would get its events twice.
                Calls::clear(buffer);
                // A reader that has just activated may miss the first cycles of a new connection.
                if (entry.holding.load(std::memory_order_relaxed) && Calls::connected(port) > 0
                    && ++entry.cyclesConnected >= kCyclesBeforeRelease)
                    entry.holding.store(false, std::memory_order_relaxed);
                continue;
            }
            const std::uint32_t count = Calls::eventCount(buffer);
            jackmidi::EventDigest digest;
            for (std::uint32_t e = 0; e < count; ++e) {
                jack_midi_event_t event;
                if (Calls::event(&event, buffer, e) == 0)
                    digest.add(event.time, event.buffer, event.size);
            }
            // A late call for a cycle the server has moved past reports the next one's start.
            if (!entry.cycleInput.isNew(cycleStart, digest.value())
                || entry.retiring.load(std::memory_order_relaxed))
                continue;
            for (std::uint32_t e = 0; e < count; ++e) {
                jack_midi_event_t event;
                if (Calls::event(&event, buffer, e) != 0 || event.size > jackinput::kMaxEventBytes)
                    continue;
                const jackinput::Header header { entry.model, static_cast<std::uint8_t>(entry.toDestination),
                    static_cast<MIDITimeStamp>(startHost + std::int64_t(event.time * nanosPerFrame)), 0,
                    entry.owner };
                if (!jackinput::push(s.inRing, header, event.buffer, event.size)) {
                    inDropped.fetch_add(1, std::memory_order_relaxed);
                    continue;
                }
                woke = true;
            }
        }
        if (woke)
            sem_post(&wake);
        // Scheduled sends due in this cycle, at their frames. Busy: they go out next cycle.
        if (side != kMain || !outLock.try_lock())
            return;
        const std::int64_t endHost = startHost + std::int64_t(nanosPerFrame * frames);
        bool full[kMaxPorts] = {};
        std::size_t used = 0, held = 0;
        for (; used < outOrder.size(); ++used) {
            OutSlot& slot = outSlots[outOrder[used]];
            if (static_cast<std::int64_t>(slot.at) >= endHost)
                break;
            jack_port_t* port = slot.port >= 0 ? ports[slot.port].port.load() : nullptr;
            // Waits, in order, until the port has been connected for a few cycles, or for the next
            // cycle once this one's buffer is full.
            if (port && (ports[slot.port].holding.load(std::memory_order_relaxed) || full[slot.port])) {
                outOrder[held++] = outOrder[used];
                continue;
            }
            if (port && slot.length) {
                const double offset = (static_cast<std::int64_t>(slot.at) - startHost) / nanosPerFrame;
                const jack_nframes_t frame = offset <= 0
                    ? 0
                    : std::min<jack_nframes_t>(frames - 1, static_cast<jack_nframes_t>(offset + 0.5));
                void* buffer = Calls::buffer(port, frames);
                // A full buffer keeps the rest for the next cycle; what not even an empty one could
                // hold is dropped.
                if (slot.length > Calls::maxEventSize(buffer) && Calls::eventCount(buffer) > 0) {
                    full[slot.port] = true;
                    outOrder[held++] = outOrder[used];
                    continue;
                }
                Calls::write(buffer, frame, slot.bytes, slot.length);
            }
            outFree.push_back(outOrder[used]);
        }
        outOrder.erase(outOrder.begin() + static_cast<std::ptrdiff_t>(held),
            outOrder.begin() + static_cast<std::ptrdiff_t>(used));
        outLock.unlock();
    }

    // ---- JACK notification thread: no JACK calls, only a wake-up

    static void portRegistered(jack_port_id_t, int, void* arg) { static_cast<Jack*>(arg)->wantRescan(); }
    static void portConnected(jack_port_id_t, jack_port_id_t, int, void* arg)
    {
        static_cast<Jack*>(arg)->wantRescan();
    }
    static void portRenamed(jack_port_id_t, const char*, const char*, void* arg)
    {
        static_cast<Jack*>(arg)->wantRescan();
    }
    static void clientRegistered(const char*, int, void* arg) { static_cast<Jack*>(arg)->wantRescan(); }
    static int graphChanged(void* arg)
    {
        static_cast<Jack*>(arg)->wantRescan();
        return 0;
    }
    static void propertyChanged(jack_uuid_t, const char*, jack_property_change_t, void* arg)
    {
        static_cast<Jack*>(arg)->wantRescan();
    }
    void wantRescan()
    {
        rescanWanted = true;
        sem_post(&wake);
    }

    // ---- control thread

    void waitForWake(long nanoseconds)
    {
        timespec until {};
        clock_gettime(CLOCK_REALTIME, &until);
        until.tv_nsec += nanoseconds;
        until.tv_sec += until.tv_nsec / 1'000'000'000;
        until.tv_nsec %= 1'000'000'000;
        sem_timedwait(&wake, &until);
    }

    void run()
    {
        std::vector<Byte> bytes(0x10000);
        while (!stop) {
            waitForWake(50'000'000);
            forwardIncoming(bytes);
            if (serverGone)
                continue;
            bool rescanned = false;
            if (rescanWanted.exchange(false)) {
                settle(bytes);
                rescan();
                rescanned = true;
            }
            if (connectionsPending || rescanned)
                retryConnections(rescanned);
            if (retirePending)
                removeRetired();
        }
    }

    // Control thread: the ports that listened to a source and were not taken back in time.
    void removeRetired()
    {
        const std::lock_guard<std::mutex> guard(lock);
        if (!reachable())
            return;
        bool waiting = false;
        const auto now = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < kMaxPorts; ++i) {
            PortEntry& entry = ports[i];
            if (!entry.retiring.load() || !entry.port.load())
                continue;
            if (now < entry.retireAt)
                waiting = true;
            else
                removePort(static_cast<int>(i));
        }
        retirePending = waiting;
    }

    // A peer that starts or quits sends a burst of callbacks (client, ports, connections):
    // wait until the server has been quiet for a moment, so the burst gives one rescan and
    // one setup change, while incoming MIDI keeps flowing.
    void settle(std::vector<Byte>& bytes)
    {
        using Clock = std::chrono::steady_clock;
        constexpr auto kQuiet = std::chrono::milliseconds(30);
        const auto limit = Clock::now() + std::chrono::milliseconds(300);
        auto quietUntil = Clock::now() + kQuiet;
        while (!stop) {
            const auto now = Clock::now();
            const auto until = std::min(quietUntil, limit);
            if (now >= until)
                return;
            waitForWake(long(std::chrono::duration_cast<std::chrono::nanoseconds>(until - now).count()));
            forwardIncoming(bytes);
            if (rescanWanted.exchange(false))
                quietUntil = Clock::now() + kQuiet;
        }
    }

    void forwardIncoming(std::vector<Byte>& bytes)
    {
        for (SideClient& s : sides) {
            jackinput::drain(s.inRing, bytes.data(), [](const jackinput::Header& header, const Byte* data) {
                if (header.toDestination)
                    queueToDestination(header.model, 0, header.stamp, data, header.length);
                else
                    queueFromSource(header.model, header.stamp, data, header.length, header.port);
            });
        }
    }

    static std::string property(jack_port_t* port, const char* key)
    {
        char* value = nullptr;
        char* type = nullptr;
        const jack_uuid_t uuid = jack_port_uuid(port);
        if (jack_get_property(uuid, key, &value, &type) != 0 || !value)
            return {};
        std::string out(value, strnlen(value, 4096));
        jack_free(value);
        if (type)
            jack_free(type);
        return out;
    }

    struct Seen {
        bool source;
        std::string name, device, entity, manufacturer, model;
        std::vector<MIDIUniqueID> connections;
    };

    void rescan()
    {
        std::map<std::string, Seen> seen;
        {
            const std::lock_guard<std::mutex> guard(lock);
            if (!reachable())
                return;
            const char** names = jack_get_ports(client, nullptr, JACK_DEFAULT_MIDI_TYPE, 0);
            // The server going ends the scan: its clients may be freed (forgetClients).
            for (const char** n = names; n && *n && !serverGone; ++n) {
                const std::string full = *n;
                if (std::any_of(std::begin(sides), std::end(sides),
                        [&](const SideClient& s) { return full.rfind(s.name + ":", 0) == 0; }))
                    continue;
                jack_port_t* port = jack_port_by_name(client, *n);
                if (!port)
                    continue;
                Seen s;
                s.source = (jack_port_flags(port) & JackPortIsOutput) != 0;
                const std::size_t colon = full.find(':');
                s.device = colon == std::string::npos ? full : full.substr(0, colon);
                s.name = colon == std::string::npos ? full : full.substr(colon + 1);
                char* aliases[2] = { static_cast<char*>(std::malloc(jack_port_name_size())),
                    static_cast<char*>(std::malloc(jack_port_name_size())) };
                if (aliases[0] && aliases[1] && jack_port_get_aliases(port, aliases) > 0) {
                    const std::string alias(aliases[0], strnlen(aliases[0], jack_port_name_size()));
                    const std::size_t c = alias.find(':');
                    s.name = c == std::string::npos ? alias : alias.substr(c + 1);
                }
                std::free(aliases[0]);
                std::free(aliases[1]);
                s.entity = s.name;
                s.manufacturer = property(port, kManufacturerKey.c_str());
                s.model = property(port, kModelKey.c_str());
                s.connections = midipackets::parseUniqueIDs(property(port, kConnectionsKey.c_str()));
                seen.emplace(full, std::move(s));
            }
            if (names)
                jack_free(names);
        }
        bool changed = false, added = false;
        {
            const std::lock_guard<std::mutex> guard(modelLock());
            std::map<std::string, Object*> known;
            forEachObject([&](Object& o) {
                if (o.origin == Origin::Jack && (o.kind == Kind::Source || o.kind == Kind::Destination))
                    known[(o.kind == Kind::Source ? "s:" : "d:") + o.fullName] = &o;
            });
            for (auto& [full, s] : seen) {
                auto it = known.find((s.source ? "s:" : "d:") + full);
                Object* endpoint = it == known.end() ? nullptr : it->second;
                if (!endpoint) {
                    endpoint = &add(s.source ? Kind::Source : Kind::Destination, Origin::Jack, s.name, full,
                        entityFor(s.device, s.entity));
                    changed = true;
                    added = true;
                } else {
                    known.erase(it);
                }
                changed = changed || endpoint->offline || endpoint->name != s.name
                    || endpoint->connectionIDs != s.connections;
                endpoint->offline = 0;
                endpoint->name = s.name;
                endpoint->manufacturer = s.manufacturer;
                endpoint->model = s.model;
                endpoint->connectionIDs = s.connections;
                if (Object* device = deviceOf(*endpoint)) {
                    device->offline = 0;
                    if (!s.manufacturer.empty())
                        device->manufacturer = s.manufacturer;
                    if (!s.model.empty())
                        device->model = s.model;
                }
            }
            for (auto& [key, endpoint] : known) {
                if (!endpoint->offline)
                    changed = true;
                endpoint->offline = 1;
            }
            // A device whose endpoints are all gone is offline.
            forEachObject([&](Object& device) {
                if (device.origin != Origin::Jack || device.kind != Kind::Device)
                    return;
                bool online = false;
                for (Object* entity : children(device.ref, Kind::Entity))
                    for (Kind kind : { Kind::Source, Kind::Destination })
                        for (Object* e : children(entity->ref, kind))
                            online = online || !e->offline;
                device.offline = online ? 0 : 1;
            });
        }
        syncConnections();
        if (added)
            rememberKnown();
        if (changed)
            setupChanged();
    }

    // The endpoints seen in earlier runs, offline until a rescan finds them.
    void loadKnown()
    {
        const auto records = knownendpoints::load();
        const std::lock_guard<std::mutex> guard(modelLock());
        std::set<std::string> present;
        forEachObject([&](Object& o) {
            if (o.origin == Origin::Jack && (o.kind == Kind::Source || o.kind == Kind::Destination))
                present.insert((o.kind == Kind::Source ? "s:" : "d:") + o.fullName);
        });
        for (const auto& r : records) {
            if (!present.insert((r.source ? "s:" : "d:") + r.fullName).second)
                continue;
            Object& endpoint = add(r.source ? Kind::Source : Kind::Destination, Origin::Jack, r.name,
                r.fullName, entityFor(r.device, r.entity));
            bool used = false;
            forEachObject([&](Object& o) { used = used || (&o != &endpoint && o.uniqueID == r.uniqueID); });
            if (!used)
                endpoint.uniqueID = r.uniqueID;
            endpoint.offline = 1;
            if (Object* device = deviceOf(endpoint))
                device->offline = 1;
        }
    }

    void rememberKnown()
    {
        std::vector<knownendpoints::Record> records;
        {
            const std::lock_guard<std::mutex> guard(modelLock());
            forEachObject([&](Object& o) {
                if (o.origin != Origin::Jack || (o.kind != Kind::Source && o.kind != Kind::Destination))
                    return;
                const Object* entity = find(o.parent);
                const Object* device = entity ? find(entity->parent) : nullptr;
                records.push_back({ o.kind == Kind::Source, o.uniqueID, device ? device->name : std::string(),
                    entity ? entity->name : std::string(), o.name, o.fullName });
            });
        }
        knownendpoints::save(records);
    }

    static Object* deviceOf(Object& endpoint)
    {
        Object* entity = find(endpoint.parent);
        return entity ? find(entity->parent) : nullptr;
    }

    // With the model lock held.
    MIDIEntityRef entityFor(const std::string& deviceName, const std::string& entityName)
    {
        Object* device = nullptr;
        forEachObject([&](Object& o) {
            if (!device && o.origin == Origin::Jack && o.kind == Kind::Device && o.name == deviceName)
                device = &o;
        });
        if (!device)
            device = &add(Kind::Device, Origin::Jack, deviceName, "jack-device:" + deviceName, 0);
        for (Object* entity : children(device->ref, Kind::Entity))
            if (entity->name == entityName)
                return entity->ref;
        return add(Kind::Entity, Origin::Jack, entityName, "jack-entity:" + deviceName + ":" + entityName,
            device->ref)
            .ref;
    }

    // Our JACK input ports follow the connections of our input ports to outside sources.
    void syncConnections()
    {
        struct Want {
            MIDIPortRef port;
            MIDIEndpointRef source;
            std::string target;
            std::string portName;
        };
        std::vector<Want> wanted;
        {
            const std::lock_guard<std::mutex> guard(modelLock());
            forEachObject([&](Object& o) {
                if (o.kind != Kind::InputPort)
                    return;
                for (const Connection& c : o.connections) {
                    const Object* source = find(c.source);
                    if (source && source->origin == Origin::Jack && !source->offline)
                        wanted.push_back({ o.ref, c.source, source->fullName, o.name });
                }
            });
        }
        const std::lock_guard<std::mutex> guard(lock);
        if (!reachable())
            return;
        for (std::size_t i = 0; i < kMaxPorts; ++i) {
            PortEntry& entry = ports[i];
            if (!entry.input || !entry.owner || !entry.port.load() || entry.retiring.load())
                continue;
            const bool keep = std::any_of(wanted.begin(), wanted.end(),
                [&](const Want& w) { return w.port == entry.owner && w.source == entry.model; });
            if (keep)
                continue;
            entry.retireAt = std::chrono::steady_clock::now() + kKeepRetiring;
            entry.retiring = true;
            retirePending = true;
        }
        for (const Want& w : wanted) {
            int index = -1;
            for (std::size_t i = 0; i < kMaxPorts && index < 0; ++i)
                if (ports[i].input && ports[i].owner == w.port && ports[i].model == w.source
                    && ports[i].port.load())
                    index = static_cast<int>(i);
            if (index < 0)
                index = addPort(true, w.source, false, w.port, w.portName);
            if (index < 0)
                continue;
            ports[index].retiring = false;
            if (ports[index].target != w.target)
                connectTo(index, w.target, false);
        }
    }

    // With lock held. Stamped packets go out this long after their stamps: one handed over at
    // its own time (a sync output's first clock, stamped now; a packet our own source forwards
    // when due) would otherwise find the cycle holding its frame already run, go out at the start
    // of whichever cycle comes next, and lose its place between the packets around it.
    MIDITimeStamp outputStamp(MIDITimeStamp at) const
    {
        return at ? at + MIDITimeStamp(1e9 * double(jack_get_buffer_size(client)) / double(sampleRate)) : 0;
    }

    int ownEndpointPort(MIDIEndpointRef endpoint)
    {
        for (std::size_t i = 0; i < kMaxPorts; ++i)
            if (ports[i].model == endpoint && !ports[i].owner && ports[i].port.load())
                return static_cast<int>(i);
        return -1;
    }
};

Jack& jack()
{
    // The model is made first, so that it outlives the backend at exit.
    modelLock();
    static Jack j;
    return j;
}

} // namespace

namespace backends
{

void clientWillOpen()
{
    Jack& j = jack();
    bool opened = false;
    {
        const std::lock_guard<std::mutex> guard(j.lock);
        opened = j.users++ == 0 && !j.client && j.open();
    }
    // The outside ports are known before the new client's first look at the set-up.
    if (opened) {
        j.loadKnown();
        j.rescan();
    }
}

void clientDidClose()
{
    Jack& j = jack();
    std::unique_lock<std::mutex> guard(j.lock);
    if (j.users > 0 && --j.users == 0 && j.client) {
        guard.unlock();
        j.close();
    }
}

void connectionsChanged(MIDIPortRef)
{
    Jack& j = jack();
    if (j.client)
        j.syncConnections();
}

void portWillGo(MIDIPortRef port)
{
    Jack& j = jack();
    const std::lock_guard<std::mutex> guard(j.lock);
    if (!j.reachable())
        return;
    for (std::size_t i = 0; i < kMaxPorts; ++i)
        if (j.ports[i].owner == port && j.ports[i].port.load())
            j.removePort(static_cast<int>(i));
}

void endpointMade(MIDIEndpointRef endpoint)
{
    std::string name;
    bool source = false;
    {
        const std::lock_guard<std::mutex> guard(modelLock());
        const Object* o = find(endpoint);
        if (!o || o->isPrivate)
            return;
        name = o->name;
        source = o->kind == Kind::Source;
    }
    Jack& j = jack();
    const std::lock_guard<std::mutex> guard(j.lock);
    if (j.reachable() && j.ownEndpointPort(endpoint) < 0)
        j.addPort(!source, endpoint, !source, 0, name.empty() ? "MIDI" : name);
}

void endpointWillGo(MIDIEndpointRef endpoint)
{
    Jack& j = jack();
    const std::lock_guard<std::mutex> guard(j.lock);
    if (!j.reachable())
        return;
    for (int index; (index = j.ownEndpointPort(endpoint)) >= 0;)
        j.removePort(index);
}

void endpointPrivacyChanged(MIDIEndpointRef endpoint)
{
    bool own = false, hidden = false;
    {
        const std::lock_guard<std::mutex> guard(modelLock());
        const Object* o = find(endpoint);
        own = o && o->origin == Origin::Own && (o->kind == Kind::Source || o->kind == Kind::Destination);
        hidden = o && o->isPrivate;
    }
    if (!own)
        return;
    if (hidden)
        endpointWillGo(endpoint);
    else
        endpointMade(endpoint);
}

MIDITimeStamp ownDestinationLead()
{
    // Twice the period the outside readers of our source are behind (outputStamp): the receive
    // thread runs at normal priority and may wake that late.
    return 2 * jack().periodNanos.load();
}

// Outside readers of our source get each packet one period after its time stamp (outputStamp).
// Flushing the source drops what still waits.
void sendFromOwnSource(MIDIEndpointRef source, MIDITimeStamp at, const Byte* bytes, std::size_t length)
{
    Jack& j = jack();
    int index = -1;
    {
        const std::lock_guard<std::mutex> guard(j.lock);
        if (!j.reachable())
            return;
        index = j.ownEndpointPort(source);
        at = j.outputStamp(at);
    }
    if (index >= 0)
        j.schedule(index, source, at, bytes, length);
}

bool sendToOutside(
    MIDIPortRef port, MIDIEndpointRef destination, MIDITimeStamp at, const Byte* bytes, std::size_t length)
{
    Jack& j = jack();
    std::string target, portName;
    int index = -1;
    {
        const std::lock_guard<std::mutex> guard(j.lock);
        if (!j.reachable())
            return false;
        for (std::size_t i = 0; i < kMaxPorts && index < 0; ++i)
            if (!j.ports[i].input && j.ports[i].owner == port && j.ports[i].model == destination
                && j.ports[i].port.load())
                index = static_cast<int>(i);
        if (index < 0) {
            // First send to this destination: a port of ours connected to it alone.
            {
                const std::lock_guard<std::mutex> model(modelLock());
                const Object* d = find(destination);
                const Object* p = find(port);
                if (!d || !p)
                    return false;
                target = d->fullName;
                portName = p->name;
            }
            index = j.addPort(false, destination, false, port, portName);
            if (index < 0)
                return false;
            j.connectTo(index, target, true);
            if (j.connectionsPending)
                sem_post(&j.wake);
        }
        at = j.outputStamp(at);
    }
    return j.schedule(index, destination, at, bytes, length);
}

void flushOutside(MIDIEndpointRef destination)
{
    Jack& j = jack();
    const std::lock_guard<std::mutex> guard(j.outLock);
    auto kept = std::remove_if(j.outOrder.begin(), j.outOrder.end(), [&](std::uint16_t i) {
        const bool drop = destination == 0 || j.outSlots[i].destination == destination;
        if (drop)
            j.outFree.push_back(i);
        return drop;
    });
    j.outOrder.erase(kept, j.outOrder.end());
}

} // namespace backends

namespace jackmidi
{

namespace
{

constexpr jack_nframes_t kSeamPeriodFrames = 256;

// What the seam's client and port pointers stand for.
struct SeamClock {
    jack_nframes_t cycleStart = 0;
};
struct SeamPort {
    const std::vector<SeamEvent>* events = nullptr;
};

// The process callback's JACK calls on a seam: its clock, and its ports' events as their buffers.
struct SeamCalls {
    static const SeamClock& clock(const jack_client_t* client)
    {
        return *reinterpret_cast<const SeamClock*>(client);
    }
    static const std::vector<SeamEvent>& events(void* buffer)
    {
        return *static_cast<SeamPort*>(buffer)->events;
    }

    static int cycleTimes(const jack_client_t* client, jack_nframes_t* cycleStart, jack_time_t* startMicros,
        jack_time_t* nextMicros, float* periodMicros)
    {
        constexpr double kMicrosPerFrame = 1e6 / 48000.0;
        *cycleStart = clock(client).cycleStart;
        *startMicros = 1'000'000 + jack_time_t(double(*cycleStart) * kMicrosPerFrame);
        *periodMicros = float(kSeamPeriodFrames * kMicrosPerFrame);
        *nextMicros = *startMicros + jack_time_t(*periodMicros);
        return 0;
    }
    static jack_time_t time() { return 0; }
    static jack_nframes_t lastFrameTime(const jack_client_t* client) { return clock(client).cycleStart; }
    static void* buffer(jack_port_t* port, jack_nframes_t) { return port; }
    static int connected(const jack_port_t*) { return 1; }
    static std::uint32_t eventCount(void* buffer) { return std::uint32_t(events(buffer).size()); }
    static int event(jack_midi_event_t* event, void* buffer, std::uint32_t index)
    {
        const std::vector<SeamEvent>& all = events(buffer);
        if (index >= all.size())
            return ENODATA;
        event->time = all[index].frame;
        event->size = all[index].bytes.size();
        event->buffer = const_cast<jack_midi_data_t*>(all[index].bytes.data());
        return 0;
    }
    // The seam has input ports only.
    static void clear(void*) { }
    static std::size_t maxEventSize(void*) { return 0; }
    static int write(void*, jack_nframes_t, const jack_midi_data_t*, std::size_t) { return ENOBUFS; }
};

} // namespace

struct ListenerCycleForTesting::State {
    Jack jack;
    SeamClock clock;
    std::vector<SeamPort> ports;
};

ListenerCycleForTesting::ListenerCycleForTesting(std::size_t inputs)
    : m_state(std::make_unique<State>())
{
    if (inputs > kMaxPorts)
        throw std::invalid_argument("more inputs than a backend has ports");
    Jack& j = m_state->jack;
    SideClient& s = j.sides[kListener];
    s.client = reinterpret_cast<jack_client_t*>(&m_state->clock);
    s.inRing = jack_ringbuffer_create(kInRingBytes);
    m_state->ports.resize(inputs);
    for (std::size_t i = 0; i < inputs; ++i) {
        PortEntry& entry = j.ports[i];
        entry.side = kListener;
        entry.input = true;
        entry.model = MIDIObjectRef(i + 1);
        entry.owner = MIDIPortRef(kMaxPorts + 1);
        entry.port.store(reinterpret_cast<jack_port_t*>(&m_state->ports[i]));
    }
}

ListenerCycleForTesting::~ListenerCycleForTesting()
{
    Jack& j = m_state->jack;
    for (PortEntry& entry : j.ports)
        entry.port.store(nullptr);
    jack_ringbuffer_free(j.sides[kListener].inRing);
    j.sides[kListener] = {};
}

std::vector<ListenerCycleForTesting::Passed> ListenerCycleForTesting::call(
    jack_nframes_t cycleStart, const std::vector<std::vector<SeamEvent>>& events)
{
    if (events.size() != m_state->ports.size())
        throw std::invalid_argument("one event list per input is needed");
    m_state->clock.cycleStart = cycleStart;
    for (std::size_t i = 0; i < events.size(); ++i)
        m_state->ports[i].events = &events[i];
    Jack::processListener<SeamCalls>(kSeamPeriodFrames, &m_state->jack);
    std::vector<Passed> passed;
    std::vector<Byte> bytes(jackinput::kMaxEventBytes);
    jackinput::drain(m_state->jack.sides[kListener].inRing, bytes.data(),
        [&](const jackinput::Header& header, const Byte* data) {
            passed.push_back(
                { std::size_t(header.model - 1), std::vector<Byte>(data, data + header.length) });
        });
    return passed;
}

} // namespace jackmidi
