// The MIDI layer on its in-process loopback backend: packet lists, scheduled sends, input ports,
// own endpoints, the set-up lists, properties and setup-changed notifications.

#include <CoreMIDI/MIDILoopback.h>
#include <CoreMIDI/MIDIPacketParsing.h>

#include <AllocationCounter.h>
#include <CoreFoundation/CFRunLoopHandOver.h>
#include <CoreMIDI/CoreMIDI.h>
#include <mach/mach_time.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace
{

using midiloopback::SentPacket;
using Bytes = std::vector<Byte>;

// One packet list with one packet.
struct OnePacket {
    // Zero-filled and aligned for the casts to MIDIPacketList. With 4 bytes of list count and 10
    // of packet header, 1086 bytes are left for data; a longer event is refused by
    // MIDIPacketListAdd and the list stays empty, since the result is not checked here.
    alignas(8) Byte buffer[1100] = {};
    OnePacket(MIDITimeStamp stamp, const Bytes& bytes)
    {
        auto* list = reinterpret_cast<MIDIPacketList*>(buffer);
        MIDIPacketListAdd(list, sizeof buffer, MIDIPacketListInit(list), stamp, bytes.size(), bytes.data());
    }
    // Points into this object, so the list of a temporary lasts only until the end of the full
    // expression. That covers the MIDISend or MIDIReceived call it is passed to, but the pointer
    // must not be kept.
    const MIDIPacketList* list() const { return reinterpret_cast<const MIDIPacketList*>(buffer); }
};

struct Received {
    void* connRefCon = nullptr;
    MIDITimeStamp stamp = 0;
    Bytes bytes;
    bool operator==(const Received&) const = default;
};

// What read procedures were given, from the receive thread.
struct Inbox {
    // Held for both packets and thread: read() fills them on the receive thread while the test
    // takes packets on its own.
    std::mutex lock;
    std::vector<Received> packets;
    std::thread::id thread;

    // refCon is the Inbox named when the port or destination was created; connRefCon is the one
    // given to MIDIPortConnectSource, and null for an own destination. The bytes are copied out,
    // so later comparisons do not depend on the list.
    static void read(const MIDIPacketList* list, void* refCon, void* connRefCon)
    {
        auto* inbox = static_cast<Inbox*>(refCon);
        const std::lock_guard<std::mutex> guard(inbox->lock);
        inbox->thread = std::this_thread::get_id();
        const MIDIPacket* packet = &list->packet[0];
        // Packets vary in length, so the next one is found from the current one by MIDIPacketNext
        // and not by indexing.
        for (UInt32 i = 0; i < list->numPackets; ++i, packet = MIDIPacketNext(packet))
            inbox->packets.push_back(
                { connRefCon, packet->timeStamp, Bytes(packet->data, packet->data + packet->length) });
    }
    std::vector<Received> take()
    {
        // Waits before taking the lock. The other way round, read() would block on the lock while
        // this thread waited for that same delivery.
        midiloopback::waitUntilDelivered();
        const std::lock_guard<std::mutex> guard(lock);
        // Leaves the inbox empty, so each take() answers only what came since the one before.
        return std::exchange(packets, {});
    }
};

// The main thread's run loop, pumped by the test: notifications wait here until pump().
struct TestRunLoop {
    // Has no lock of its own, so a test that changes the set-up from another thread joins that
    // thread before it pumps.
    static inline std::deque<std::function<void()>> queued;
    static inline std::thread::id mainThread;
    // The queue's address serves as an opaque, non-null token; nothing in these tests uses it as a
    // real run loop.
    static CFRunLoopRef loop() { return reinterpret_cast<CFRunLoopRef>(&queued); }
    static void install()
    {
        mainThread = std::this_thread::get_id();
        // The first function answers null on any thread but the one that installed, the second
        // answers the loop on every thread, and the third only queues. Nothing handed over runs
        // before pump().
        cf::installRunLoopHandOver(
            { [] { return std::this_thread::get_id() == mainThread ? loop() : nullptr; },
                [] { return loop(); },
                [](CFRunLoopRef, std::function<void()> fn) { queued.push_back(std::move(fn)); } });
    }
    static void uninstall()
    {
        cf::installRunLoopHandOver({ nullptr, nullptr, nullptr });
        // The queue is static and would carry over into the next test, with functions that may
        // still refer to this test's objects.
        queued.clear();
    }
    static void pump()
    {
        while (!queued.empty()) {
            // Taken off the queue before it runs, so a function that queues more does not disturb
            // the one running; the loop then runs the new ones as well.
            auto fn = std::move(queued.front());
            queued.pop_front();
            fn();
        }
    }
};

struct Notifications {
    int setupChanged = 0;
    std::thread::id thread;
    static void notify(const MIDINotification* message, void* refCon)
    {
        auto* self = static_cast<Notifications*>(refCon);
        // Only setup-changed messages are counted, but the thread is noted for every message.
        if (message->messageID == kMIDIMsgSetupChanged)
            ++self->setupChanged;
        self->thread = std::this_thread::get_id();
    }
};

// Gives each test a client with one input port feeding inbox and one output port. Both notes and
// inbox are handed out by address, so the client has to be gone before the fixture is.
class MIDILoopback : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Comes before the client is created, so that the client finds this run loop as that of
        // its creating thread and its notifications wait for pump().
        TestRunLoop::install();
        ASSERT_EQ(MIDIClientCreate(CFSTR("Test Client"), Notifications::notify, &notes, &client), 0);
        ASSERT_EQ(MIDIInputPortCreate(client, CFSTR("In"), Inbox::read, &inbox, &inPort), 0);
        ASSERT_EQ(MIDIOutputPortCreate(client, CFSTR("Out"), &outPort), 0);
    }
    void TearDown() override
    {
        // The client goes first, because its callbacks write into notes and inbox. Only then are
        // the backend's objects cleared and the run loop taken away.
        MIDIClientDispose(client);
        midiloopback::reset();
        TestRunLoop::uninstall();
    }
    static std::string nameOf(MIDIObjectRef object)
    {
        CFStringRef name = nullptr;
        if (MIDIObjectGetStringProperty(object, kMIDIPropertyName, &name) != 0)
            return {};
        std::string text = CFStringGetCStringPtr(name, kCFStringEncodingUTF8);
        CFRelease(name);
        return text;
    }
    static MIDIUniqueID idOf(MIDIObjectRef object)
    {
        // The status is ignored: an object without an ID leaves the caller with 0, which is no
        // valid ID.
        SInt32 id = 0;
        MIDIObjectGetIntegerProperty(object, kMIDIPropertyUniqueID, &id);
        return id;
    }
    static std::vector<MIDIEndpointRef> destinations()
    {
        std::vector<MIDIEndpointRef> out;
        // Kept in index order, so comparing the result with an expected vector checks the order of
        // the listing as well as its contents.
        for (ItemCount i = 0; i < MIDIGetNumberOfDestinations(); ++i)
            out.push_back(MIDIGetDestination(i));
        return out;
    }
    static std::vector<MIDIEndpointRef> sources()
    {
        std::vector<MIDIEndpointRef> out;
        for (ItemCount i = 0; i < MIDIGetNumberOfSources(); ++i)
            out.push_back(MIDIGetSource(i));
        return out;
    }

    Notifications notes;
    Inbox inbox;
    MIDIClientRef client = 0;
    MIDIPortRef inPort = 0, outPort = 0;
};

TEST(MIDIPacketList, AddJoinsSameTimeStampsAndRefusesWhatDoesNotFit)
{
    struct Case {
        const char* name;
        // The size MIDIPacketListAdd is told, kept below the 128 bytes really there so that the
        // byte just after it can be checked.
        std::size_t bufferSize;
        std::vector<std::pair<MIDITimeStamp, Bytes>> adds;
        std::vector<std::pair<MIDITimeStamp, Bytes>> expected; // the packets of the list
        std::size_t refusedFrom; // index of the first add answered null (adds.size(): none)
    };
    // Sizes are spelled out as 4 for the count, 10 for each packet header, then data. "Exactly
    // full" is 17 bytes: three data bytes fill it, so a joining fourth is refused at index 1. In
    // the last row, 24 bytes less the 15 of the first packet leave 9, one too few for even an
    // empty packet's header.
    const Case cases[] = {
        { "same stamp joins", 64, { { 5, { 0x90, 60, 1 } }, { 5, { 0x80, 60, 0 } } },
            { { 5, { 0x90, 60, 1, 0x80, 60, 0 } } }, 2 },
        { "new stamp, new packet", 64, { { 5, { 0xF8 } }, { 6, { 0xFA } } },
            { { 5, { 0xF8 } }, { 6, { 0xFA } } }, 2 },
        { "system exclusive stays alone", 64, { { 5, { 0xF0, 1, 0xF7 } }, { 5, { 0xF8 } } },
            { { 5, { 0xF0, 1, 0xF7 } }, { 5, { 0xF8 } } }, 2 },
        { "header only: nothing fits", 4 + 10, { { 1, { 0xF8 } } }, {}, 0 },
        { "exactly full", 4 + 10 + 3, { { 1, { 0x90, 1, 2 } }, { 1, { 0xF8 } } }, { { 1, { 0x90, 1, 2 } } },
            1 },
        { "second packet header does not fit", 4 + 10 + 1 + 9, { { 1, { 0xF8 } }, { 2, {} } },
            { { 1, { 0xF8 } } }, 1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        alignas(8) Byte buffer[128];
        // A marker value, so that a write past bufferSize shows up in the last check of the loop.
        std::memset(buffer, 0xEE, sizeof buffer);
        auto* list = reinterpret_cast<MIDIPacketList*>(buffer);
        MIDIPacket* cur = MIDIPacketListInit(list);
        std::size_t refused = c.adds.size();
        for (std::size_t i = 0; i < c.adds.size(); ++i) {
            MIDIPacket* next = MIDIPacketListAdd(
                list, c.bufferSize, cur, c.adds[i].first, c.adds[i].second.size(), c.adds[i].second.data());
            if (!next) {
                // A refused add keeps cur at the last good packet, so later adds still go on from
                // a valid place. The minimum keeps the index of the first refusal, and the
                // starting value adds.size() means there was none.
                refused = std::min(refused, i);
                continue;
            }
            cur = next;
        }
        EXPECT_EQ(refused, c.refusedFrom);
        std::vector<std::pair<MIDITimeStamp, Bytes>> got;
        midipackets::forEachPacket(buffer, c.bufferSize, [&](MIDITimeStamp t, const Byte* b, std::size_t n) {
            got.push_back({ t, Bytes(b, b + n) });
        });
        EXPECT_EQ(got, c.expected);
        EXPECT_EQ(buffer[c.bufferSize], 0xEE) << "wrote past the buffer";
    }
}

TEST(MIDIPacketList, OutsideListsAreReadOnlyAsFarAsTheirBytesGo)
{
    // Builds the bytes by hand because the count and the lengths must be able to disagree with
    // what follows, which MIDIPacketListAdd would not produce. Each header is an 8-byte stamp,
    // left zero, and a 2-byte length at offset 8.
    auto list = [](UInt32 count, std::vector<std::pair<UInt16, Bytes>> packets) {
        Bytes out(4);
        std::memcpy(out.data(), &count, 4);
        for (auto& [length, bytes] : packets) {
            Byte header[10] = {};
            std::memcpy(header + 8, &length, 2);
            out.insert(out.end(), header, header + 10);
            out.insert(out.end(), bytes.begin(), bytes.end());
        }
        return out;
    };
    struct Case {
        const char* name;
        Bytes data;
        std::size_t packets;
    };
    // The data's end wins over what the list claims. A count of 0xFFFFFFFF with one packet present
    // gives 1, and a packet claiming 500 bytes with only 2 there is left out whole, not shortened.
    // The fourth row has a full count but just 3 of the 10 header bytes.
    const Case cases[] = {
        { "two whole packets", list(2, { { 1, { 0xF8 } }, { 3, { 0x90, 1, 2 } } }), 2 },
        { "count larger than the packets", list(0xFFFFFFFF, { { 1, { 0xF8 } } }), 1 },
        { "length past the end", list(1, { { 500, { 0x90, 1 } } }), 0 },
        { "header cut short", Bytes { 1, 0, 0, 0, 0, 0, 0 }, 0 },
        { "shorter than the count", Bytes { 1, 0 }, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(
            midipackets::forEachPacket(c.data.data(), c.data.size(), [](auto, auto, auto) {}), c.packets);
        // Whatever the list claims, the size answered must stay within the bytes given, so that a
        // caller copying that many never reads beyond them.
        EXPECT_LE(
            midipackets::wholeListSize(reinterpret_cast<const MIDIPacketList*>(c.data.data()), c.data.size()),
            c.data.size());
    }
}

TEST(MIDIPacketList, RawEventsSplitIntoWholeMessages)
{
    struct Case {
        const char* name;
        Bytes event;
        std::vector<Bytes> messages;
    };
    // A message is passed on only when complete. In { 0x90, 0xF8, 0x80, 1, 2 } the 0xF8 ends the
    // unfinished 0x90, which is dropped, then counts as a message itself, and 0x80 starts afresh.
    // System exclusive follows the same rule: without its closing 0xF7 nothing of it comes out.
    const Case cases[] = {
        { "note and clock", { 0x90, 60, 100, 0xF8 }, { { 0x90, 60, 100 }, { 0xF8 } } },
        { "quarter frame and song position", { 0xF1, 0x21, 0xF2, 1, 2 }, { { 0xF1, 0x21 }, { 0xF2, 1, 2 } } },
        { "program change", { 0xC0, 5 }, { { 0xC0, 5 } } },
        { "cut short at the end", { 0x90, 60 }, {} },
        { "stray data bytes skipped", { 5, 6, 0xFA }, { { 0xFA } } },
        { "status inside a message restarts", { 0x90, 0xF8, 0x80, 1, 2 }, { { 0xF8 }, { 0x80, 1, 2 } } },
        { "system exclusive whole", { 0xF0, 0x7F, 1, 0xF7 }, { { 0xF0, 0x7F, 1, 0xF7 } } },
        { "system exclusive unterminated", { 0xF0, 0x7F, 1 }, {} },
        { "system exclusive broken by a status", { 0xF0, 1, 0x90, 1, 2 }, { { 0x90, 1, 2 } } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Bytes> got;
        midipackets::forEachMessage(c.event.data(), c.event.size(),
            [&](const Byte* b, std::size_t n) { got.emplace_back(b, b + n); });
        EXPECT_EQ(got, c.messages);
    }
}

TEST(MIDIPacketList, ConnectionIDTextKeepsOnlyNumbersInRange)
{
    struct Case {
        const char* text;
        std::vector<MIDIUniqueID> ids;
    };
    // Zero is dropped as no valid ID, and 2147483648 is one above the 32-bit maximum while
    // -2147483648 just fits. A minus sign without a digit after it is skipped, so "--5" still
    // gives -5.
    const Case cases[] = {
        { "12, -7", { 12, -7 } },
        { "1 2\t3,4", { 1, 2, 3, 4 } },
        { "0, 99999999999, 2147483648, -2147483648", { INT32_MIN } },
        { "-, --5, ,", { -5 } },
        { "", {} },
    };
    for (const Case& c : cases)
        EXPECT_EQ(midipackets::parseUniqueIDs(c.text), c.ids) << c.text;
    std::string many;
    for (int i = 1; i <= 100; ++i)
        many += std::to_string(i) + " ";
    EXPECT_EQ(midipackets::parseUniqueIDs(many).size(), 64u) << "at most 64 are read";
}

TEST_F(MIDILoopback, SendsArriveAtTheirTimeStampsAndFlushDropsTheRest)
{
    // From here the time moves only through advanceClock(), which is why now can be compared
    // exactly with the stamps that arrive.
    midiloopback::useSteppableClock(1'000'000'000);
    const MIDIEndpointRef dest = midiloopback::addDestination(0, "Synth");
    const MIDITimeStamp now = mach_absolute_time();
    MIDISend(outPort, dest, OnePacket(0, { 0xFA }).list());
    // Sent out of order on purpose: the packet due at +2'000'000 goes in before the one due at
    // +1'000'000, and the expected list below has them sorted by time.
    MIDISend(outPort, dest, OnePacket(now + 2'000'000, { 0xF8 }).list());
    MIDISend(outPort, dest, OnePacket(now + 1'000'000, { 0xF2, 0, 4 }).list());
    MIDISend(outPort, dest, OnePacket(now + 5'000'000, { 0xFC }).list());
    midiloopback::waitUntilDelivered();
    EXPECT_EQ(midiloopback::takeSent(dest), (std::vector<SentPacket> { { now, { 0xFA } } })) << "0 means now";

    // Lands exactly on the later stamp, so a packet due at the present moment counts as due. The
    // one at +5'000'000 stays queued for the flush.
    midiloopback::advanceClock(2'000'000);
    midiloopback::waitUntilDelivered();
    EXPECT_EQ(midiloopback::takeSent(dest),
        (std::vector<SentPacket> { { now + 1'000'000, { 0xF2, 0, 4 } }, { now + 2'000'000, { 0xF8 } } }));

    MIDIFlushOutput(dest);
    // Takes the clock to now + 12'000'000, well past the last stamp, so an empty result means the
    // packet was dropped and not merely still waiting.
    midiloopback::advanceClock(10'000'000);
    midiloopback::waitUntilDelivered();
    EXPECT_TRUE(midiloopback::takeSent(dest).empty());
}

TEST_F(MIDILoopback, InputPortsHearConnectedSourcesWithTheirConnectionReference)
{
    const MIDIEndpointRef a = midiloopback::addSource(0, "Keys A");
    const MIDIEndpointRef b = midiloopback::addSource(0, "Keys B");
    // Only the addresses matter: they tell the two connections apart in what the one read
    // procedure receives.
    int refA = 0, refB = 0;
    MIDIPortConnectSource(inPort, a, &refA);
    MIDIPortConnectSource(inPort, b, &refB);
    midiloopback::inject(a, 11, { 0x90, 60, 100 });
    midiloopback::inject(b, 12, { 0xF8 });
    midiloopback::inject(a, 13, { 0x80, 60, 0 });
    EXPECT_EQ(inbox.take(),
        (std::vector<Received> {
            { &refA, 11, { 0x90, 60, 100 } }, { &refB, 12, { 0xF8 } }, { &refA, 13, { 0x80, 60, 0 } } }));
    // Read procedures run on a thread of the backend, not inside inject(), so whatever they touch
    // needs a lock or an atomic.
    EXPECT_NE(inbox.thread, std::this_thread::get_id());

    MIDIPortDisconnectSource(inPort, a);
    midiloopback::inject(a, 14, { 0xFA });
    midiloopback::inject(b, 15, { 0xFC });
    EXPECT_EQ(inbox.take(), (std::vector<Received> { { &refB, 15, { 0xFC } } }));
}

TEST_F(MIDILoopback, OwnEndpointsReachReadProceduresAndInputPortsInProcess)
{
    Inbox destInbox;
    MIDIEndpointRef source = 0, dest = 0, hidden = 0;
    MIDISourceCreate(client, CFSTR("Sync Source"), &source);
    MIDIDestinationCreate(client, CFSTR("Sync Destination"), Inbox::read, &destInbox, &dest);
    MIDIDestinationCreate(client, CFSTR("Hidden"), Inbox::read, &destInbox, &hidden);
    // Being private only takes the endpoint out of the listing. The checks below still find it by
    // its ID and send to it.
    MIDIObjectSetIntegerProperty(hidden, kMIDIPropertyPrivate, 1);

    EXPECT_EQ(sources(), std::vector<MIDIEndpointRef> { source });
    EXPECT_EQ(destinations(), std::vector<MIDIEndpointRef> { dest })
        << "a private destination is never listed";
    MIDIObjectRef found = 0;
    // Starts at a value other than the expected type, so the check passes only if the call really
    // wrote it.
    MIDIObjectType type = -1;
    EXPECT_EQ(MIDIObjectFindByUniqueID(idOf(hidden), &found, &type), 0);
    EXPECT_EQ(found, hidden);
    EXPECT_EQ(type, kMIDIObjectType_Destination);

    // Stamps 3 and 4 are long past, so both packets go out at once, yet they arrive with those
    // stamps unchanged; only a stamp of 0 is replaced by the present time.
    MIDISend(outPort, hidden, OnePacket(3, { 0xF1, 0x11 }).list());
    MIDISend(outPort, dest, OnePacket(4, { 0xFB }).list());
    EXPECT_EQ(destInbox.take(),
        (std::vector<Received> { { nullptr, 3, { 0xF1, 0x11 } }, { nullptr, 4, { 0xFB } } }));

    int ref = 0;
    MIDIPortConnectSource(inPort, source, &ref);
    MIDIReceived(source, OnePacket(9, { 0xF8 }).list());
    EXPECT_EQ(inbox.take(), (std::vector<Received> { { &ref, 9, { 0xF8 } } }));
}

TEST_F(MIDILoopback, DevicesEntitiesAndPropertiesDescribeTheSetUp)
{
    const MIDIDeviceRef interface = midiloopback::addDevice("Interface");
    midiloopback::setStringProperty(interface, kMIDIPropertyManufacturer, "Maker");
    midiloopback::setStringProperty(interface, kMIDIPropertyModel, "Four Port");
    const MIDIEntityRef port1 = midiloopback::addEntity(interface, "Port 1");
    const MIDIEndpointRef out1 = midiloopback::addDestination(port1, "Port 1");
    const MIDIEndpointRef in1 = midiloopback::addSource(port1, "Port 1");
    // The second argument makes the device external: it is missing from MIDIGetNumberOfDevices()
    // and found through MIDIGetExternalDevice(), while its endpoint is listed among the
    // destinations like any other.
    const MIDIDeviceRef box = midiloopback::addDevice("Drum Box", true);
    const MIDIEntityRef boxEntity = midiloopback::addEntity(box, "Drum Box");
    const MIDIEndpointRef boxIn = midiloopback::addDestination(boxEntity, "Drum Box In");
    midiloopback::setConnectionUniqueIDs(out1, { idOf(boxIn) });

    MIDIEntityRef entity = 0;
    MIDIDeviceRef device = 0;
    EXPECT_EQ(MIDIEndpointGetEntity(out1, &entity), 0);
    EXPECT_EQ(MIDIEntityGetDevice(entity, &device), 0);
    EXPECT_EQ(device, interface);
    EXPECT_EQ(MIDIGetNumberOfDevices(), 1u);
    EXPECT_EQ(MIDIGetExternalDevice(0), box);
    EXPECT_EQ(MIDIEntityGetSource(port1, 0), in1);
    EXPECT_EQ(MIDIEntityGetDestination(port1, 0), out1);

    struct Case {
        MIDIObjectRef object;
        CFStringRef property;
        const char* expected; // null: no such property
    };
    // A string property the endpoint lacks is looked for on the device above it, which is how out1
    // answers "Maker". The drum box was given no manufacturer and has nothing above it, so it
    // fails, as does asking for an integer property as a string.
    const Case cases[] = {
        { out1, kMIDIPropertyName, "Port 1" },
        { out1, kMIDIPropertyManufacturer, "Maker" }, // from its device
        { in1, kMIDIPropertyModel, "Four Port" }, { box, kMIDIPropertyManufacturer, nullptr },
        { out1, kMIDIPropertyUniqueID, nullptr }, // an integer
    };
    for (const Case& c : cases) {
        CFStringRef value = nullptr;
        const OSStatus status = MIDIObjectGetStringProperty(c.object, c.property, &value);
        if (!c.expected) {
            EXPECT_NE(status, 0);
            continue;
        }
        ASSERT_EQ(status, 0);
        EXPECT_STREQ(CFStringGetCStringPtr(value, kCFStringEncodingUTF8), c.expected);
        // The caller owns the string it was given and releases it; the failing rows have left the
        // loop before this.
        CFRelease(value);
    }

    CFDataRef connections = nullptr;
    ASSERT_EQ(MIDIObjectGetDataProperty(out1, kMIDIPropertyConnectionUniqueID, &connections), 0);
    ASSERT_EQ(CFDataGetLength(connections), 4);
    MIDIUniqueID connected = 0;
    // The data is a plain array of 4-byte IDs, here just one, copied in the machine's own byte
    // order without swapping.
    std::memcpy(&connected, CFDataGetBytePtr(connections), 4);
    CFRelease(connections);
    MIDIObjectRef found = 0;
    MIDIObjectType type = 0;
    MIDIObjectFindByUniqueID(connected, &found, &type);
    EXPECT_EQ(found, boxIn);
    EXPECT_EQ(type, kMIDIObjectType_ExternalDestination);
    EXPECT_NE(MIDIObjectFindByUniqueID(kMIDIInvalidUniqueID, &found, &type), 0);
    // found still held boxIn from the lookup before, so 0 shows that a failed lookup clears it.
    EXPECT_EQ(found, 0u);

    // The endpoint is marked offline rather than destroyed: its handle still answers properties
    // and its entity still counts it, but destinations() leaves it out.
    midiloopback::removeEndpoint(out1);
    SInt32 offline = 0;
    MIDIObjectGetIntegerProperty(out1, kMIDIPropertyOffline, &offline);
    EXPECT_EQ(offline, 1);
    EXPECT_EQ(destinations(), std::vector<MIDIEndpointRef> { boxIn })
        << "offline endpoints stay known, unlisted";
    EXPECT_EQ(MIDIEntityGetDestination(port1, 0), out1);
    MIDIObjectSetIntegerProperty(interface, kMIDIPropertyOffline, 1);
    EXPECT_TRUE(sources().empty()) << "endpoints of an offline device are not listed";
}

TEST_F(MIDILoopback, UniqueIDsFollowTheFullNameNeverZeroOrMinusOne)
{
    const MIDIEndpointRef a = midiloopback::addSource(0, "A", "peer:midi_out");
    const MIDIUniqueID first = idOf(a);
    // The same full name again, this time for a destination: sources and destinations share one
    // set of IDs, so the second cannot have the hash itself.
    const MIDIEndpointRef twin = midiloopback::addDestination(0, "A", "peer:midi_out");
    EXPECT_NE(idOf(twin), first) << "a collision is probed past";
    for (MIDIObjectRef o : { a, twin })
        EXPECT_TRUE(idOf(o) != 0 && idOf(o) != -1);
    // Frees the IDs in use. Otherwise the name added again would meet its own earlier entry and be
    // probed on to another ID.
    midiloopback::reset();
    const MIDIEndpointRef again = midiloopback::addSource(0, "A", "peer:midi_out");
    EXPECT_EQ(idOf(again), first);
    // FNV-1a of the name: the same in every process and run.
    std::uint32_t h = 2166136261u;
    for (char c : std::string("peer:midi_out"))
        h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
    EXPECT_EQ(first, static_cast<MIDIUniqueID>(h));
}

TEST_F(MIDILoopback, AnEndpointWithoutUniqueIDIsListedButCannotBeFound)
{
    const MIDIEntityRef port = midiloopback::addEntity(midiloopback::addDevice("Interface"), "Port 1");
    const MIDIEndpointRef source = midiloopback::addSource(port, "Port 1");
    const MIDIUniqueID before = idOf(source);
    midiloopback::clearUniqueID(source);

    SInt32 id = 0;
    EXPECT_NE(MIDIObjectGetIntegerProperty(source, kMIDIPropertyUniqueID, &id), 0);
    MIDIObjectRef found = 0;
    MIDIObjectType type = 0;
    EXPECT_NE(MIDIObjectFindByUniqueID(before, &found, &type), 0);
    EXPECT_EQ(sources(), std::vector<MIDIEndpointRef> { source });
    EXPECT_EQ(MIDIObjectSetIntegerProperty(source, kMIDIPropertyUniqueID, before), kMIDIUnknownProperty)
        << "an ID cannot be given back";
}

TEST_F(MIDILoopback, SetupChangesNotifyTheCreatingThreadOncePerBurst)
{
    // Setting up the client may have queued notifications already. They are run and the counter
    // cleared, so the counts below cover only this test's changes.
    TestRunLoop::pump();
    notes = {};
    midiloopback::addSource(0, "One");
    midiloopback::addSource(0, "Two");
    midiloopback::addDestination(0, "Three");
    EXPECT_EQ(notes.setupChanged, 0) << "delivered by the run loop, not inside the change";
    TestRunLoop::pump();
    EXPECT_EQ(notes.setupChanged, 1);
    EXPECT_EQ(notes.thread, std::this_thread::get_id());

    std::thread other([] { midiloopback::addSource(0, "Four"); });
    // The change must be complete and its notification queued before pump() looks at the queue.
    other.join();
    TestRunLoop::pump();
    EXPECT_EQ(notes.setupChanged, 2);

    // Leaves a notification waiting in the queue while the client goes away, so pump() runs it too
    // late and the count has to stay at 2.
    midiloopback::addSource(0, "Five");
    MIDIClientDispose(client);
    TestRunLoop::pump();
    EXPECT_EQ(notes.setupChanged, 2) << "a disposed client hears nothing";
    // TearDown disposes of client, so it needs a live one again.
    MIDIClientCreate(CFSTR("Test Client"), Notifications::notify, &notes, &client);
}

// Once a read procedure has entered, lets it go on a moment later from another thread, while the
// caller goes on to what must wait for it.
std::thread releaseOnceEntered(const std::atomic<bool>& entered, std::atomic<bool>& release)
{
    // Returns only while the read procedure is spinning, so the dispose or flush that follows
    // overlaps with it.
    while (!entered)
        std::this_thread::yield();
    // The pause lets the caller reach its blocking call before the callback may end. The caller
    // has to join the thread, since destroying a joinable std::thread ends the program.
    return std::thread([&release] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        release = true;
    });
}

TEST_F(MIDILoopback, DisposingAClientWaitsForItsRunningCallback)
{
    // Static because the read procedure is a plain function pointer: its lambda can capture
    // nothing.
    static std::atomic<bool> entered { false }, release { false }, finished { false };
    entered = release = finished = false;
    MIDIEndpointRef dest = 0;
    MIDIDestinationCreate(
        client, CFSTR("Slow"),
        [](const MIDIPacketList*, void*, void*) {
            entered = true;
            while (!release)
                std::this_thread::yield();
            finished = true;
        },
        nullptr, &dest);
    MIDISend(outPort, dest, OnePacket(0, { 0xF8 }).list());
    std::thread releaser = releaseOnceEntered(entered, release);
    MIDIClientDispose(client);
    // An EXPECT and not an ASSERT, which would leave the function before releaser is joined.
    EXPECT_TRUE(finished) << "dispose returned while the read procedure ran";
    releaser.join();
    MIDIClientCreate(CFSTR("Test Client"), Notifications::notify, &notes, &client);
}

// Whoever owns a port or an endpoint frees what its read procedure uses once it is disposed of.
TEST_F(MIDILoopback, DisposingAPortOrDestinationWaitsForItsRunningCallback)
{
    static std::atomic<bool> entered { false }, release { false }, finished { false };
    const MIDIReadProc slow = [](const MIDIPacketList*, void*, void*) {
        entered = true;
        while (!release)
            std::this_thread::yield();
        finished = true;
    };
    const MIDIEndpointRef outside = midiloopback::addSource(0, "Surface");
    struct Case {
        const char* what;
        std::function<MIDIObjectRef()> make; // starts a call of slow, answers what to dispose of
        std::function<OSStatus(MIDIObjectRef)> dispose;
    };
    const Case cases[] = {
        { "input port",
            [&] {
                MIDIPortRef port = 0;
                MIDIInputPortCreate(client, CFSTR("Slow In"), slow, nullptr, &port);
                MIDIPortConnectSource(port, outside, nullptr);
                midiloopback::inject(outside, 0, { 0xF8 });
                return port;
            },
            [](MIDIObjectRef port) { return MIDIPortDispose(port); } },
        { "own destination",
            [&] {
                MIDIEndpointRef dest = 0;
                MIDIDestinationCreate(client, CFSTR("Slow"), slow, nullptr, &dest);
                MIDISend(outPort, dest, OnePacket(0, { 0xF8 }).list());
                return dest;
            },
            [](MIDIObjectRef dest) { return MIDIEndpointDispose(dest); } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Has to come before make(), which starts the callback. A release left true from the row
        // before would let it run straight through, and a stale entered would start the releaser
        // too early.
        entered = release = finished = false;
        const MIDIObjectRef made = c.make();
        std::thread releaser = releaseOnceEntered(entered, release);
        EXPECT_EQ(c.dispose(made), 0);
        EXPECT_TRUE(finished) << "dispose returned while the read procedure ran";
        releaser.join();
    }
}

// An own destination that passes what it gets on through an own source: a flush that returned
// while a packet taken before it was still on its way would let that packet out after whatever the
// flusher sends next (a clock after its stop).
TEST_F(MIDILoopback, FlushingADestinationWaitsForTheDeliveryToItUnderWay)
{
    static std::atomic<bool> entered { false }, release { false }, finished { false };
    static MIDIEndpointRef source = 0;
    MIDISourceCreate(client, CFSTR("Forward"), &source);
    MIDIPortConnectSource(inPort, source, nullptr);
    MIDIEndpointRef dest = 0;
    MIDIDestinationCreate(
        client, CFSTR("Relay"),
        [](const MIDIPacketList* list, void*, void*) {
            entered = true;
            while (!release)
                std::this_thread::yield();
            // Passed on before finished is set, so a flush that sees finished knows the packet has
            // already been handed to the source.
            MIDIReceived(source, list);
            finished = true;
        },
        nullptr, &dest);
    // Endpoint 0 asks for a flush of every destination, which has to wait for the running delivery
    // just as a flush of the one does.
    for (const MIDIEndpointRef flushed : { dest, MIDIEndpointRef(0) }) {
        SCOPED_TRACE(flushed ? "the destination" : "every destination");
        entered = release = finished = false;
        MIDISend(outPort, dest, OnePacket(0, { 0xF8 }).list());
        std::thread releaser = releaseOnceEntered(entered, release);
        EXPECT_EQ(MIDIFlushOutput(flushed), 0);
        EXPECT_TRUE(finished) << "the flush returned while the read procedure ran";
        releaser.join();
        const std::vector<Received> passedOn = inbox.take();
        // The flush waits for a delivery under way but does not cancel it: the packet comes
        // through, exactly once.
        ASSERT_EQ(passedOn.size(), 1u);
        EXPECT_EQ(passedOn[0].bytes, Bytes { 0xF8 });
    }
}

TEST_F(MIDILoopback, SendingAllocatesNothingAndOversizedPacketsAreDroppedAndCounted)
{
    const MIDIEndpointRef dest = midiloopback::addDestination(0, "Synth");
    // Built before the counting starts, because the byte vector passed in allocates. The braces
    // below end the count before waiting and collecting, which may allocate too.
    OnePacket clock(0, { 0xF8 });
    {
        lwtest::AllocationScope scope;
        for (int i = 0; i < 16; ++i)
            MIDISend(outPort, dest, clock.list());
        EXPECT_EQ(scope.count(), 0u);
    }
    midiloopback::waitUntilDelivered();
    EXPECT_EQ(midiloopback::takeSent(dest).size(), 16u);

    // Only the difference is checked, so the count the test starts from does not matter.
    const std::uint64_t dropped = midiloopback::droppedPacketCount();
    // At 1030 bytes the event still fits OnePacket's 1086, so the list is well formed and the
    // refusal comes from MIDISend itself.
    Bytes sysex(1030, 0x10);
    sysex.front() = 0xF0;
    sysex.back() = 0xF7;
    EXPECT_NE(MIDISend(outPort, dest, OnePacket(0, sysex).list()), 0);
    EXPECT_EQ(midiloopback::droppedPacketCount(), dropped + 1);
}

} // namespace
