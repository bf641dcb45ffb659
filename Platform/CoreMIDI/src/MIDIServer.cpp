/*
 * Keeps the table of MIDI objects and delivers packets between them on one receive thread. Senders
 * copy packets into preallocated slots ordered by due time; the thread takes the front one when it
 * is due, looks up its receivers and calls their read procedures with the model lock released. Two
 * locks are shared: the model lock covers objects and queue, the callback lock covers calls in
 * progress, and where both are needed the callback lock comes first. Functions that hand out or
 * walk objects expect the caller to hold the model lock, while queueing, flushing, waiting and
 * setup notification take it themselves.
 */
#include "MIDIServer.h"

#include <CoreFoundation/CFRunLoopHandOver.h>
#include <mach/mach_time.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <thread>

namespace midiserver
{
namespace
{

// Receive buffers: a packet larger than a slot, or one more than the slots, is dropped.
constexpr std::size_t kSlotCount = 1024;
// Slot.length is a UInt16, so this has to stay below 65536.
constexpr std::size_t kSlotBytes = 1024;
// Read procedures one packet can reach at most (input ports listening to one source).
constexpr std::size_t kMaxTargets = 64;

// One queued packet. due decides when it is delivered; stamp is only handed on to the read
// procedure, so the two may differ.
struct Slot {
    MIDITimeStamp due = 0;
    MIDITimeStamp stamp = 0;
    std::uint64_t sequence = 0;
    MIDIObjectRef target = 0;
    MIDIObjectRef port = 0; // from a source: 0 for every input port connected to it
    bool toDestination = false;
    UInt16 length = 0;
    Byte bytes[kSlotBytes];
};

// What one call needs, copied out of the model so that it can be made without the model lock. The
// shared pointer keeps the client state alive even if the client object is removed meanwhile.
struct Target {
    MIDIReadProc proc = nullptr;
    void* refCon = nullptr;
    void* connRefCon = nullptr;
    std::shared_ptr<ClientState> client;
};

class Server
{
public:
    Server()
    {
        // All storage is obtained here: with the capacities reserved below, queueing a packet
        // later moves indices around but does not allocate.
        m_slots.reset(new Slot[kSlotCount]);
        m_free.reserve(kSlotCount);
        m_order.reserve(kSlotCount);
        // Filled from the highest index down, so that slot 0 is at the back and is handed out
        // first.
        for (std::size_t i = kSlotCount; i-- > 0;)
            m_free.push_back(static_cast<std::uint16_t>(i));
        m_targets.reserve(kMaxTargets);
        // Started last, because run() uses the slots and lists at once.
        m_thread = std::thread([this] { run(); });
    }
    ~Server()
    {
        {
            const std::lock_guard<std::mutex> guard(m_lock);
            // Set under the lock: otherwise the thread could test m_stop, miss the notification
            // and then wait for good.
            m_stop = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }

    std::mutex m_lock;
    std::map<MIDIObjectRef, std::unique_ptr<Object>> m_objects;
    // Refs only count up and are not reused, so a packet queued for a removed object cannot reach
    // a newer one. 0 stays free to mean none.
    MIDIObjectRef m_nextRef = 0x1000;

    // Copies the bytes, so the caller's buffer is free again on return. False means the packet was
    // dropped, being too long or finding no free slot. Takes the model lock, which is not
    // recursive: the caller must not hold it.
    bool queue(bool toDestination, MIDIObjectRef target, MIDIObjectRef port, MIDITimeStamp due,
        MIDITimeStamp stamp, const Byte* bytes, std::size_t length)
    {
        {
            const std::lock_guard<std::mutex> guard(m_lock);
            if (length > kSlotBytes || m_free.empty()) {
                ++m_dropped;
                return false;
            }
            const std::uint16_t index = m_free.back();
            m_free.pop_back();
            Slot& slot = m_slots[index];
            slot.due = due;
            slot.stamp = stamp;
            slot.sequence = m_sequence++;
            slot.target = target;
            slot.port = port;
            slot.toDestination = toDestination;
            slot.length = static_cast<UInt16>(length);
            if (length)
                std::memcpy(slot.bytes, bytes, length);
            // The new packet has the highest sequence, so it goes behind those due at the same
            // time. With packets due at 100 and 200 queued, another due at 100 lands between them.
            const auto at = std::upper_bound(m_order.begin(), m_order.end(), index,
                [this](std::uint16_t a, std::uint16_t b) { return before(m_slots[a], m_slots[b]); });
            m_order.insert(at, index);
        }
        m_wake.notify_all();
        return true;
    }

    // A packet the receive thread has already taken for destination is waited for: what its read
    // procedure passes on (an own source forwarding it) then lands before the flush returns, where
    // a flush of that source that follows finds it.
    void flush(MIDIEndpointRef destination)
    {
        std::unique_lock<std::mutex> guard(m_lock);
        // Destination 0 flushes every destination. Packets from sources stay queued in either
        // case.
        auto kept = std::remove_if(m_order.begin(), m_order.end(), [&](std::uint16_t index) {
            const Slot& slot = m_slots[index];
            const bool drop = slot.toDestination && (destination == 0 || slot.target == destination);
            if (drop)
                m_free.push_back(index);
            return drop;
        });
        m_order.erase(kept, m_order.end());
        // A read procedure that flushes runs inside the delivery the wait below is for, so it
        // would only wait out the time limit.
        if (std::this_thread::get_id() == m_thread.get_id())
            return;
        // Bounded: a read procedure that waits for a lock the flushing thread holds would
        // otherwise stop both.
        m_delivered.wait_for(guard, std::chrono::seconds(1), [&] {
            return !m_delivering || !m_deliveringToDestination
                || (destination != 0 && m_deliveringTarget != destination);
        });
    }

    void wake() { m_wake.notify_all(); }

    // Returns once nothing is due and no delivery is running; packets due later do not hold it up.
    // Must not be called from a read procedure, whose own delivery counts as running until it
    // returns.
    void waitUntilDelivered()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        for (;;) {
            const MIDITimeStamp now = mach_absolute_time();
            const bool due = !m_order.empty() && m_slots[m_order.front()].due <= now;
            if (!due && !m_delivering)
                return;
            m_wake.notify_all();
            // The short limit makes the loop read the clock again even when no delivery ends.
            m_delivered.wait_for(lock, std::chrono::milliseconds(5));
        }
    }

    // Counts packets refused by queue(), not those flushed or left without a receiver.
    std::uint64_t dropped()
    {
        const std::lock_guard<std::mutex> guard(m_lock);
        return m_dropped;
    }

    // Held by the receive thread while it calls read procedures, so that disposing a client can
    // wait for a call in progress.
    std::mutex m_callbackLock;
    std::thread::id receiveThread() const { return m_thread.get_id(); }

private:
    static bool before(const Slot& a, const Slot& b)
    {
        return a.due != b.due ? a.due < b.due : a.sequence < b.sequence;
    }

    // Needs the model lock. Leaves m_targets empty if the object has been removed since the packet
    // was queued, and the packet then goes nowhere.
    void collectTargets(const Slot& slot)
    {
        m_targets.clear();
        auto it = m_objects.find(slot.target);
        if (it == m_objects.end())
            return;
        const Object& target = *it->second;
        if (slot.toDestination) {
            if (target.origin == Origin::Own && target.readProc && target.client)
                m_targets.push_back({ target.readProc, target.refCon, nullptr, target.client });
            return;
        }
        for (const auto& [ref, object] : m_objects) {
            if (object->kind != Kind::InputPort || !object->readProc || m_targets.size() == kMaxTargets
                || (slot.port != 0 && ref != slot.port))
                continue;
            // One target per matching connection, since each carries its own refCon.
            for (const Connection& connection : object->connections)
                if (connection.source == slot.target)
                    m_targets.push_back(
                        { object->readProc, object->refCon, connection.refCon, object->client });
        }
    }

    void run()
    {
        // One packet list with one packet of at most a slot's bytes.
        alignas(8) static Byte listBuffer[kListBytes];
        std::unique_lock<std::mutex> lock(m_lock);
        while (!m_stop) {
            if (m_order.empty()) {
                m_wake.wait(lock);
                continue;
            }
            const std::uint16_t index = m_order.front();
            const Slot& slot = m_slots[index];
            const MIDITimeStamp now = mach_absolute_time();
            if (slot.due > now) {
                // The clock may be a test's, moved without real time passing: look again soon.
                const auto wait = std::min<std::uint64_t>(slot.due - now, 20'000'000);
                // A new packet that is due earlier also ends this wait, and the loop then starts
                // over from the new front.
                m_wake.wait_for(lock, std::chrono::nanoseconds(wait));
                continue;
            }
            // A read procedure may send from an own source, which takes the model lock under the
            // callback lock: deliveries take them in that order too. Held from before the targets
            // are collected, so a port or endpoint removed after that waits in its disposal until
            // the call is over.
            lock.unlock();
            // Local to the loop body, so the continue below releases it while the model lock stays
            // held for the next round.
            std::unique_lock<std::mutex> calls(m_callbackLock);
            lock.lock();
            // Looked at again: the queue may have changed while the locks were taken.
            if (m_stop || m_order.empty() || m_order.front() != index || slot.due > now)
                continue;
            m_order.erase(m_order.begin());
            auto* list = reinterpret_cast<MIDIPacketList*>(listBuffer);
            list->numPackets = 1;
            list->packet[0].timeStamp = slot.stamp;
            list->packet[0].length = slot.length;
            // Copied out so that the slot can go back to the free list before the read procedures
            // run, which may themselves queue packets.
            std::memcpy(list->packet[0].data, slot.bytes, slot.length);
            collectTargets(slot);
            // Decided here because it searches the object table, which needs the model lock.
            const bool loopbackDestination
                = slot.toDestination && m_targets.empty() && isLoopback(slot.target);
            const MIDIObjectRef target = slot.target;
            // The slot may still be read until the unlock below, as queue() needs the same lock to
            // reuse it.
            m_free.push_back(index);
            m_delivering = true;
            m_deliveringToDestination = slot.toDestination;
            m_deliveringTarget = target;
            lock.unlock();
            if (loopbackDestination)
                recordLoopbackPacket(
                    target, list->packet[0].timeStamp, list->packet[0].data, list->packet[0].length);
            // Only this thread touches m_targets, so no model lock is needed. alive is tested
            // before each call: a read procedure may dispose a client that comes later in the
            // list.
            for (Target& t : m_targets)
                if (t.client->alive.load())
                    t.proc(list, t.refCon, t.connRefCon);
            calls.unlock();
            lock.lock();
            m_targets.clear();
            m_delivering = false;
            m_delivered.notify_all();
        }
    }

    bool isLoopback(MIDIObjectRef ref) const
    {
        auto it = m_objects.find(ref);
        return it != m_objects.end() && it->second->origin == Origin::Loopback;
    }

    // The list's count, the packet's stamp and length, then the data: 4 + 8 + 2 + 1024 = 1038
    // bytes.
    static constexpr std::size_t kListBytes
        = sizeof(UInt32) + sizeof(MIDITimeStamp) + sizeof(UInt16) + kSlotBytes;

    std::unique_ptr<Slot[]> m_slots;
    std::vector<std::uint16_t> m_free;
    std::vector<std::uint16_t> m_order; // queued slots by due time, then arrival
    std::vector<Target> m_targets;
    std::uint64_t m_sequence = 0;
    std::uint64_t m_dropped = 0;
    // Set from the moment a packet leaves the queue until its last read procedure has returned;
    // the two fields below describe that packet.
    bool m_delivering = false;
    bool m_deliveringToDestination = false;
    MIDIObjectRef m_deliveringTarget = 0;
    bool m_stop = false;
    std::condition_variable m_wake;
    std::condition_variable m_delivered;
    std::thread m_thread;
};

Server& server()
{
    static Server s;
    return s;
}

// 32-bit FNV-1a. The result depends on the text alone, so a name hashes to the same value in every
// run; the multiplication wraps modulo 2^32.
std::uint32_t fnv1a(const std::string& text)
{
    std::uint32_t h = 2166136261u;
    for (unsigned char c : text) {
        h ^= c;
        h *= 16777619u;
    }
    return h;
}

bool idInUse(MIDIUniqueID id)
{
    for (const auto& [ref, object] : server().m_objects)
        if (object->uniqueID == id)
            return true;
    return false;
}

} // namespace

std::mutex& modelLock()
{
    return server().m_lock;
}

// The pointer holds until the object is removed, so use it only while the model lock is held.
// Adding other objects does not move it.
Object* find(MIDIObjectRef ref)
{
    auto& objects = server().m_objects;
    auto it = objects.find(ref);
    return it == objects.end() ? nullptr : it->second.get();
}

// Visits in order of creation, as refs ascend. visit must not remove the object it is given, which
// would break the iteration.
void forEachObject(const std::function<void(Object&)>& visit)
{
    for (auto& [ref, object] : server().m_objects)
        visit(*object);
}

// If the hash of Synth is taken or reserved, Synth#1 is tried, then Synth#2. Objects with equal
// names therefore get ids that depend on the order they are added in.
MIDIUniqueID uniqueIDFor(const std::string& fullName)
{
    for (unsigned probe = 0;; ++probe) {
        const std::string key = probe == 0 ? fullName : fullName + "#" + std::to_string(probe);
        const auto id = static_cast<MIDIUniqueID>(fnv1a(key));
        if (id != kMIDIInvalidUniqueID && id != -1 && !idInUse(id))
            return id;
    }
}

Object& add(
    Kind kind, Origin origin, const std::string& name, const std::string& fullName, MIDIObjectRef parent)
{
    Server& s = server();
    auto object = std::make_unique<Object>();
    object->ref = s.m_nextRef++;
    object->kind = kind;
    object->origin = origin;
    object->name = name;
    object->fullName = fullName;
    object->parent = parent;
    // Clients and ports keep the default id. The search runs before the object enters the table,
    // so it cannot collide with itself.
    if (kind != Kind::Client && kind != Kind::InputPort && kind != Kind::OutputPort)
        object->uniqueID = uniqueIDFor(fullName.empty() ? name : fullName);
    Object& made = *object;
    s.m_objects.emplace(made.ref, std::move(object));
    return made;
}

// Also drops input port connections to this ref. Children are left in place, so the caller has to
// remove them itself.
void remove(MIDIObjectRef ref)
{
    auto& objects = server().m_objects;
    for (auto& [key, object] : objects)
        if (object->kind == Kind::InputPort)
            std::erase_if(object->connections, [ref](const Connection& c) { return c.source == ref; });
    objects.erase(ref);
}

std::vector<Object*> children(MIDIObjectRef parent, Kind kind)
{
    std::vector<Object*> found;
    for (auto& [ref, object] : server().m_objects)
        if (object->parent == parent && object->kind == kind)
            found.push_back(object.get());
    return found;
}

// An endpoint also counts as offline when its parent entity belongs to an offline device. Needs
// the model lock for the lookups.
bool isListed(const Object& endpoint)
{
    if (endpoint.isPrivate || endpoint.offline)
        return false;
    if (const Object* entity = endpoint.parent ? find(endpoint.parent) : nullptr;
        entity && entity->kind == Kind::Entity)
        if (const Object* device = find(entity->parent); device && device->offline)
            return false;
    return true;
}

// Posts at most one pending notification per client: three changes before its run loop turns give
// one message. The model lock is taken here and released before posting.
void setupChanged()
{
    std::vector<std::shared_ptr<ClientState>> clients;
    {
        const std::lock_guard<std::mutex> guard(modelLock());
        // The exchange comes last, so the flag is set only for clients that do get a notification
        // posted; set on others, it would never be cleared.
        for (auto& [ref, object] : server().m_objects)
            if (object->kind == Kind::Client && object->client->alive && object->client->notifyProc
                && !object->client->notificationPending.exchange(true))
                clients.push_back(object->client);
    }
    for (auto& client : clients) {
        cf::performOnRunLoop(client->loop, [client] {
            // Cleared before the call, so a change made during notifyProc posts a new
            // notification.
            client->notificationPending = false;
            // Tested again, as the client may have been disposed between posting and running.
            if (!client->alive)
                return;
            const MIDINotification message { kMIDIMsgSetupChanged, sizeof(MIDINotification) };
            client->notifyProc(&message, client->notifyRefCon);
        });
    }
}

bool queueToDestination(MIDIEndpointRef destination, MIDITimeStamp due, MIDITimeStamp stamp,
    const Byte* bytes, std::size_t length)
{
    return server().queue(true, destination, 0, due, stamp, bytes, length);
}

bool queueFromSource(
    MIDIEndpointRef source, MIDITimeStamp stamp, const Byte* bytes, std::size_t length, MIDIPortRef port)
{
    // Due time 0 makes it deliverable at once, ahead of packets scheduled for later; packets from
    // sources keep their order of arrival.
    return server().queue(false, source, port, 0, stamp, bytes, length);
}

void flushScheduled(MIDIEndpointRef destination)
{
    server().flush(destination);
}

void wakeReceiver()
{
    server().wake();
}

void waitUntilDelivered()
{
    server().waitUntilDelivered();
}

std::uint64_t droppedPackets()
{
    return server().dropped();
}

// Disposing a client: its callbacks stop, and one in progress on the receive thread ends first.
void stopCallbacks(ClientState& client)
{
    // Cleared before waiting: a call that starts after the wait then sees it. The caller must not
    // hold the model lock, which the receive thread may need before it releases the callback lock.
    client.alive = false;
    waitForCallbackInProgress();
}

void waitForCallbackInProgress()
{
    // On the receive thread the callback lock is already held around the read procedure, so
    // locking it again would hang a client disposed from its own callback.
    if (std::this_thread::get_id() != server().receiveThread()) {
        const std::lock_guard<std::mutex> wait(server().m_callbackLock);
    }
}

} // namespace midiserver
