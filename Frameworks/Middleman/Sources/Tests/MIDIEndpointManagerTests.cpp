// The program's MIDI client on the loopback backend: its two forms, the destination list and its
// labels, the sends of MIDI sync, the private destination's loop out through the sync source and
// setup changes.

#include "MiddlemanTestSupport.h"

#include "MIDIEndpointManager.h"

#include <AllocationCounter.h>
#include <CoreMIDI/MIDILoopback.h>

#include <CoreMIDI/CoreMIDI.h>
#include <Foundation/CoreFoundationHandOver.h>
#include <Foundation/Thread.h>
#include <mach/mach_time.h>

#include <QCoreApplication>

#include <mutex>

using namespace mmtest;
using midiloopback::SentPacket;
using Bytes = std::vector<Byte>;

namespace
{

// What the input callbacks heard, on the receive thread.
struct Heard {
    // Taken by hear while it appends and by takeHeard while it empties the list, because those two
    // run on different threads.
    std::mutex lock;
    // Each entry pairs the connection pointer given to the callback with one packet's bytes. The
    // time stamp is dropped, so comparing entries proves nothing about timing.
    std::vector<std::pair<void*, Bytes>> packets;
};
Heard gHeard;

void hear(const MIDIPacketList* list, void* sourceConnection)
{
    const std::lock_guard<std::mutex> guard(gHeard.lock);
    const MIDIPacket* packet = &list->packet[0];
    // Packets vary in length, so the next one is found from the current one rather than by
    // indexing. The step also runs after the last packet, but its result is not read then.
    for (UInt32 i = 0; i < list->numPackets; ++i, packet = MIDIPacketNext(packet))
        gHeard.packets.push_back({ sourceConnection, Bytes(packet->data, packet->data + packet->length) });
}

std::vector<std::pair<void*, Bytes>> takeHeard()
{
    // The wait has to come before the lock: hear needs the same lock to finish a delivery, so
    // waiting with it held could block for ever.
    midiloopback::waitUntilDelivered();
    const std::lock_guard<std::mutex> guard(gHeard.lock);
    // Leaves an empty list behind, so a later call reports just what arrived since this one.
    return std::exchange(gHeard.packets, {});
}

void* connectionOf(MIDIEndpointRef source)
{
    // The expected pointer holds the endpoint's number, not an address; it serves for comparison
    // and must not be dereferenced.
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(source));
}

MIDIUniqueID idOf(MIDIObjectRef object)
{
    // The result code is ignored: if the property cannot be read the id stays 0, which equals
    // kMIDIInvalidUniqueID.
    SInt32 id = 0;
    MIDIObjectGetIntegerProperty(object, kMIDIPropertyUniqueID, &id);
    return id;
}

// Runs the main event loop until the setup-changed notifications queued so far have run.
void deliverSetupChanges()
{
    // One pass may not be enough, as an event handled in it can post another. Each pass is capped
    // at 5 ms, so an idle loop costs little.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// manager() dereferences existingInstance() without a check, so a test that destroys the instance
// must create another before it calls manager() again, as the reduced form's test does.
class MIDIEndpointManagerTest : public FrameworkTest
{
protected:
    void SetUp() override
    {
        FrameworkTest::SetUp();
        Foundation::InstallCoreFoundationHandOver();
        // Notifications left from start-up are run before the log is cleared; otherwise they would
        // be counted in tests that expect an exact number of sync.syncChanged entries.
        deliverSetupChanges();
        log.clear();
    }
    void TearDown() override
    {
        // A test may have destroyed the instance already, and then there is nothing to take the
        // callback from.
        if (MIDIEndpointManager* manager = MIDIEndpointManager::existingInstance())
            manager->removeInputCallback(hear);
        FrameworkTest::TearDown();
        // Runs even when the test or the middleman's stop has destroyed the instance, so it has to
        // accept that there is none.
        MIDIEndpointManager::destroySharedInstance();
        midiloopback::reset();
        // gHeard outlives the fixture. What is left in it is thrown away here, or the next test
        // would find it in its first takeHeard.
        takeHeard();
    }
    // The manager the middleman thread made.
    MIDIEndpointManager& manager() { return *MIDIEndpointManager::existingInstance(); }
};

// A plain TEST rather than one on the fixture, because it creates and destroys the shared instance
// itself; the application object, exception bridge, configuration services and hand-over are
// therefore set up by hand.
TEST(MIDIEndpointManagerLaunch, BothFormsComeUpWithoutAServerAndTheLaunchOrderRepeats)
{
    lwtest::widgetsApp();
    InstallCNSExceptionBridge();
    InstallConfigurationServices();
    Foundation::InstallCoreFoundationHandOver();
    struct Case {
        bool full;
        std::size_t sources; // our own sync source only in the full form
    };
    for (const Case& c : { Case { false, 0 }, Case { true, 1 } }) {
        SCOPED_TRACE(c.full ? "full" : "reduced");
        MIDIEndpointManager::createSharedInstance(c.full);
        MIDIEndpointManager& manager = *MIDIEndpointManager::existingInstance();
        EXPECT_NE(manager.inputPort(), 0u);
        EXPECT_NE(manager.outputPort(), 0u);
        EXPECT_EQ(manager.syncSource() != 0, c.full);
        EXPECT_EQ(manager.syncDestination() != 0, c.full);
        EXPECT_EQ(MIDIGetNumberOfSources(), c.sources);
        // The full form has a sync destination and a private one of its own by now, yet neither
        // may show up in the list offered to the user.
        EXPECT_EQ(manager.destinationNames(), QStringList { QStringLiteral("None") });
        EXPECT_TRUE(manager.connectedSources().empty()) << "our own sync source is never connected";
        MIDIObjectRef found = 0;
        const MIDIUniqueID privateID = manager.privateDestinationUniqueID();
        // A result of 0 means the object was found. The reduced form reports the invalid id, and
        // looking that up has to fail.
        EXPECT_EQ(MIDIObjectFindByUniqueID(privateID, &found, nullptr) == 0, c.full);
        if (!c.full) {
            EXPECT_EQ(privateID, kMIDIInvalidUniqueID);
        }
        // Creating keeps an instance that already exists, so without this the second pass would
        // still be looking at the reduced form.
        MIDIEndpointManager::destroySharedInstance();
        EXPECT_EQ(MIDIEndpointManager::existingInstance(), nullptr);
    }

    // The program's order: the reduced form, then the middleman, whose start asks for the full
    // form (and keeps the reduced one) and whose stop destroys it.
    for (int run = 0; run < 100; ++run) {
        MIDIEndpointManager::createSharedInstance(false);
        auto middleMan = MiddleMan::create();
        ASSERT_NE(MIDIEndpointManager::existingInstance(), nullptr);
        ASSERT_EQ(MIDIEndpointManager::existingInstance()->syncSource(), 0u);
        middleMan->thread()->stop();
        middleMan.reset();
        ASSERT_EQ(MIDIEndpointManager::existingInstance(), nullptr);
        // Runs what this round left in the main queue, so that it does not pile up over the
        // hundred rounds.
        QCoreApplication::processEvents();
    }
}

TEST_F(MIDIEndpointManagerTest, DestinationLabelsNameDevicesAndWhatIsConnectedToThem)
{
    const MIDIDeviceRef device = midiloopback::addDevice("Device");
    const MIDIEntityRef entity = midiloopback::addEntity(device, "Port");
    const MIDIEndpointRef port = midiloopback::addDestination(entity, "Port");
    MIDIEndpointRef externalEnds[2] = {};
    for (int i = 0; i < 2; ++i) {
        const std::string name = "Ext" + std::to_string(i + 1);
        // The second argument marks the device as external, which decides how a connection to it
        // is named in the label.
        const MIDIDeviceRef ext = midiloopback::addDevice(name, true);
        externalEnds[i] = midiloopback::addDestination(midiloopback::addEntity(ext, name), name + " In");
    }
    const MIDIEndpointRef plain = midiloopback::addDestination(0, "Soft Synth");
    // A connected object that is not external is named by itself.
    const MIDIEndpointRef other = midiloopback::addDestination(0, "Other");
    // Both ids belong to endpoints of external devices, so the label shows the device names:
    // "Ext1", not "Ext1 In".
    midiloopback::setConnectionUniqueIDs(port, { idOf(externalEnds[0]), idOf(externalEnds[1]) });
    // No object has the id 12345. It is left out of the label without a trace, which gives "Soft
    // Synth:  Other" with no trailing comma.
    midiloopback::setConnectionUniqueIDs(plain, { idOf(other), 12345 });

    const QStringList names = manager().destinationNames();
    // The external devices' own destinations are listed too, as the MIDI layer lists them.
    const QStringList expected { QStringLiteral("None"), QStringLiteral("Device Port:  Ext1, Ext2"),
        QStringLiteral("Ext1 Ext1 In"), QStringLiteral("Ext2 Ext2 In"), QStringLiteral("Soft Synth:  Other"),
        QStringLiteral("Other") };
    EXPECT_EQ(names, expected);
    EXPECT_FALSE(names.contains(QStringLiteral("SonavexProSyncDestination")));

    // The position here is the index in the list: port is 1 and other is 5. Entry 0 stands for
    // "None", which the loop skips because it has no endpoint.
    const MIDIEndpointRef byLabel[] = { 0, port, externalEnds[0], externalEnds[1], plain, other };
    for (int index = 1; index < 6; ++index) {
        SCOPED_TRACE(index);
        EXPECT_EQ(manager().uniqueIDForIndex(index), idOf(byLabel[index]));
        EXPECT_EQ(manager().indexForUniqueID(idOf(byLabel[index])), index);
        // The configuration object answers the same two questions and has to agree with the
        // manager in both directions.
        EXPECT_EQ(configuration->getPortIDFromIndex(index), idOf(byLabel[index]));
        EXPECT_EQ(configuration->getIndexFromPortID(idOf(byLabel[index])), index);
    }
    EXPECT_EQ(configuration->getMIDIOutputPortNames(), expected);
    // The sync destination is a real object with an id of its own, but it is not in the table, so
    // the lookup gives -1.
    EXPECT_EQ(manager().indexForUniqueID(idOf(manager().syncDestination())), -1);
    // The mapping is not symmetric at "None": index 0 gives the invalid id, but the invalid id
    // gives -1, not 0.
    EXPECT_EQ(manager().indexForUniqueID(kMIDIInvalidUniqueID), -1) << "\"None\" is no destination";
    EXPECT_EQ(manager().indexForUniqueID(-1), -1);
}

TEST_F(MIDIEndpointManagerTest, TheDestinationTableListsAtMost254AndAnswersNothingOutsideIt)
{
    std::vector<MIDIEndpointRef> made;
    // One more than the table takes. With "None" at index 0, made[0] sits at 1 and made[253] at
    // 254, while made[254] finds no place.
    for (int i = 0; i < 255; ++i)
        made.push_back(midiloopback::addDestination(0, "Destination " + std::to_string(i)));
    const QStringList names = manager().destinationNames();
    ASSERT_EQ(names.size(), 255) << "\"None\" and the first 254";
    struct Case {
        int index;
        MIDIUniqueID expected;
    };
    const Case cases[] = {
        { -1, kMIDIInvalidUniqueID },
        { 0, kMIDIInvalidUniqueID },
        { 1, idOf(made[0]) },
        { 254, idOf(made[253]) },
        { 255, kMIDIInvalidUniqueID },
        { 256, kMIDIInvalidUniqueID },
        { 100000, kMIDIInvalidUniqueID },
    };
    for (const Case& c : cases)
        EXPECT_EQ(manager().uniqueIDForIndex(c.index), c.expected) << c.index;
    EXPECT_EQ(manager().indexForUniqueID(idOf(made[254])), -1) << "left out of the list";

    // A shorter list afterwards: the entries past it are gone too.
    for (std::size_t i = 2; i < made.size(); ++i)
        midiloopback::removeEndpoint(made[i]);
    // Two destinations and "None" remain. No setup change is delivered first, so destinationNames
    // has to read the current destinations itself; the lookups that follow are asked after it.
    EXPECT_EQ(manager().destinationNames().size(), 3);
    EXPECT_EQ(manager().uniqueIDForIndex(2), idOf(made[1]));
    EXPECT_EQ(manager().uniqueIDForIndex(3), kMIDIInvalidUniqueID);
    EXPECT_EQ(manager().indexForUniqueID(idOf(made[5])), -1);
}

TEST_F(MIDIEndpointManagerTest, SendsCarryTheBytesTheirStatusTakes)
{
    // Time now moves just when the test advances it, so a packet stamped at sending can be
    // compared exactly with the value read into now.
    midiloopback::useSteppableClock(5'000'000'000);
    const MIDIEndpointRef dest = midiloopback::addDestination(0, "Clock Slave");
    MIDIDestinationList list;
    list.add(idOf(dest));
    list.add(idOf(dest));
    list.add(12345); // unknown: not added
    struct Case {
        Byte status;
        Bytes sent;
    };
    // Every row is sent with the data bytes 1 and 2, and the status decides how many go out: 0xF2
    // takes both, 0xC0 one, 0xF8 none. The 0xF0 row still expects one packet, with no bytes in it.
    const Case cases[] = {
        { 0xF2, { 0xF2, 1, 2 } },
        { 0xF1, { 0xF1, 1 } },
        { 0xF3, { 0xF3, 1 } },
        { 0xF8, { 0xF8 } },
        { 0xFA, { 0xFA } },
        { 0xFB, { 0xFB } },
        { 0xFC, { 0xFC } },
        { 0xF0, {} },
        { 0x90, { 0x90, 1, 2 } },
        { 0xB3, { 0xB3, 1, 2 } },
        { 0xC0, { 0xC0, 1 } },
        { 0xD5, { 0xD5, 1 } },
        { 0xE0, { 0xE0, 1, 2 } },
    };
    const MIDITimeStamp now = mach_absolute_time();
    for (const Case& c : cases) {
        MIDIEndpointManager::sendMessage(list, 0, c.status, 1, 2);
        midiloopback::waitUntilDelivered();
        EXPECT_EQ(midiloopback::takeSent(dest), (std::vector<SentPacket> { { now, c.sent } }))
            << "status " << int(c.status) << ", once though added twice, stamped now";
    }

    // Scheduled ahead, then flushed.
    MIDIEndpointManager::sendMessage(list, now + 1'000'000, 0xF8, 0, 0);
    MIDIEndpointManager::sendMessage(list, now + 3'000'000, 0xFC, 0, 0);
    // Now at 2,000,000 past the start: the first message, due at 1,000,000, has gone out, and the
    // second, due at 3,000,000, is still waiting.
    midiloopback::advanceClock(2'000'000);
    midiloopback::waitUntilDelivered();
    EXPECT_EQ(midiloopback::takeSent(dest), (std::vector<SentPacket> { { now + 1'000'000, { 0xF8 } } }));
    list.flush();
    // This brings the clock to 7,000,000, well past the second message's time, so its absence is
    // due to the flush and not to its being early.
    midiloopback::advanceClock(5'000'000);
    midiloopback::waitUntilDelivered();
    EXPECT_TRUE(midiloopback::takeSent(dest).empty());

    // One remove is enough although the destination was added twice, since the list holds it once.
    list.remove(idOf(dest));
    MIDIEndpointManager::sendMessage(list, 0, 0xF8, 0, 0);
    midiloopback::waitUntilDelivered();
    EXPECT_TRUE(midiloopback::takeSent(dest).empty());
}

TEST_F(MIDIEndpointManagerTest, SendBytesRefusesWhatDoesNotFitItsPacketList)
{
    const MIDIEndpointRef dest = midiloopback::addDestination(0, "Time Code Reader");
    MIDIDestinationList list;
    list.add(idOf(dest));
    Bytes fullFrame { 0xF0, 0x7F, 0x7F, 0x01, 0x01, 0x21, 0x02, 0x03, 0x04, 0xF7 };
    // Exactly at the limit, so this row would fail if the size check were off by one on the strict
    // side.
    Bytes large(MIDIEndpointManager::kMaxSendBytes, 0x10);
    Bytes tooLarge(1024, 0x10);
    struct Case {
        const char* name;
        const Byte* bytes;
        std::size_t count;
        bool sent;
    };
    const Case cases[] = {
        { "full frame", fullFrame.data(), fullFrame.size(), true },
        { "largest that fits", large.data(), large.size(), true },
        { "1024 bytes", tooLarge.data(), tooLarge.size(), false },
        { "null pointer", nullptr, 10, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MIDIEndpointManager::sendBytes(list, 0, c.bytes, c.count);
        midiloopback::waitUntilDelivered();
        const auto sent = midiloopback::takeSent(dest);
        // An ASSERT, because the comparison after it reads sent[0].
        ASSERT_EQ(sent.size(), c.sent ? 1u : 0u);
        // The expected bytes are built for sent rows alone; the null row has a count of 10 but no
        // memory to copy from.
        if (c.sent) {
            EXPECT_EQ(sent[0].bytes, Bytes(c.bytes, c.bytes + c.count));
        }
    }
}

TEST_F(MIDIEndpointManagerTest, ASendFromTheMiddlemanThreadAllocatesNothing)
{
    const MIDIEndpointRef dest = midiloopback::addDestination(0, "Clock Slave");
    MIDIDestinationList list;
    list.add(idOf(dest));
    const Byte fullFrame[] = { 0xF0, 0x7F, 0x7F, 0x01, 0x01, 0x21, 0x02, 0x03, 0x04, 0xF7 };
    // Starts at 1 so that the check fails if the block never runs.
    std::uint64_t allocations = 1;
    middleMan->thread()->runtimeThread()->performAndWait([&] {
        // The scope opens inside the block, after the hand-over to the thread, and is read before
        // it closes, so the count is meant to cover just the two sends. The destination list was
        // filled beforehand for the same reason.
        lwtest::AllocationScope scope;
        MIDIEndpointManager::sendMessage(list, 0, 0xF8, 0, 0);
        MIDIEndpointManager::sendBytes(list, 0, fullFrame, sizeof fullFrame);
        allocations = scope.count();
    });
    EXPECT_EQ(allocations, 0u);
    midiloopback::waitUntilDelivered();
    // Shows that both sends really happened; one that gave up early would have allocated nothing
    // as well.
    EXPECT_EQ(midiloopback::takeSent(dest).size(), 2u);
}

TEST_F(MIDIEndpointManagerTest, ThePrivateDestinationLeavesThroughTheSyncSourceAndIsNeverHeard)
{
    // Another program on the machine, listening to our sync source.
    struct Listener {
        std::mutex lock;
        std::vector<Bytes> heard;
    } listener;
    MIDIClientRef other = 0;
    MIDIPortRef otherIn = 0;
    MIDIClientCreate(CFSTR("Other Program"), nullptr, nullptr, &other);
    MIDIInputPortCreate(
        other, CFSTR("In"),
        [](const MIDIPacketList* list, void* refCon, void*) {
            auto* self = static_cast<Listener*>(refCon);
            const std::lock_guard<std::mutex> guard(self->lock);
            // Keeps the first packet of each list, so the check relies on the two messages
            // arriving as separate lists.
            self->heard.emplace_back(list->packet[0].data, list->packet[0].data + list->packet[0].length);
        },
        &listener, &otherIn);
    MIDIPortConnectSource(otherIn, manager().syncSource(), nullptr);
    manager().addInputCallback(hear);

    MIDIDestinationList internal;
    internal.add(manager().privateDestinationUniqueID());
    MIDIEndpointManager::sendMessage(internal, 0, 0xF2, 0x05, 0x01);
    MIDIEndpointManager::sendMessage(internal, 0, 0xF8, 0, 0);
    midiloopback::waitUntilDelivered();
    // The first wait covers delivery to the private destination, whose handler passes the message
    // on through the sync source; the second covers that onward delivery to the listener.
    midiloopback::waitUntilDelivered();
    {
        const std::lock_guard<std::mutex> guard(listener.lock);
        EXPECT_EQ(listener.heard, (std::vector<Bytes> { { 0xF2, 0x05, 0x01 }, { 0xF8 } }));
    }
    EXPECT_TRUE(takeHeard().empty());

    // Sent to the sync destination, it is heard, with no source connection.
    MIDIDestinationList toSync;
    toSync.add(idOf(manager().syncDestination()));
    MIDIEndpointManager::sendMessage(toSync, 0, 0xFA, 0, 0);
    // The message came to a destination of our own and not through a connected source, so the
    // connection pointer is null.
    EXPECT_EQ(takeHeard(), (std::vector<std::pair<void*, Bytes>> { { nullptr, { 0xFA } } }));
    // The client's port goes with it. Its callback points at the local listener, so this has to
    // happen before the test returns.
    MIDIClientDispose(other);
}

TEST_F(MIDIEndpointManagerTest, SetupChangesRereadSyncAndReconnectTheSources)
{
    manager().addInputCallback(hear);
    const MIDIEndpointRef first = midiloopback::addSource(0, "Sequencer");
    // The new source is connected when the notification runs on the main loop, not at the moment
    // it is added.
    deliverSetupChanges();
    EXPECT_EQ(log.starting("sync.syncChanged").size(), 1u);
    EXPECT_EQ(manager().connectedSources(), std::vector<MIDIEndpointRef> { first });
    midiloopback::inject(first, 7, { 0xF8 });
    EXPECT_EQ(takeHeard(), (std::vector<std::pair<void*, Bytes>> { { connectionOf(first), { 0xF8 } } }));

    midiloopback::removeEndpoint(first);
    const MIDIEndpointRef second = midiloopback::addSource(0, "Sequencer 2");
    // The removal and the addition are two changes, but they are delivered together, so the count
    // goes from 1 to 2 and not to 3.
    deliverSetupChanges();
    EXPECT_EQ(log.starting("sync.syncChanged").size(), 2u) << "one per burst";
    EXPECT_EQ(manager().connectedSources(), std::vector<MIDIEndpointRef> { second });
    // The first source is gone, so its 0xFA must not be heard; what is taken next holds the second
    // source's 0xFC alone.
    midiloopback::inject(first, 8, { 0xFA });
    midiloopback::inject(second, 9, { 0xFC });
    EXPECT_EQ(takeHeard(), (std::vector<std::pair<void*, Bytes>> { { connectionOf(second), { 0xFC } } }));
}

TEST_F(MIDIEndpointManagerTest, TheReducedFormHearsSourcesFromTheFirstSetupChange)
{
    // What the middleman thread's stop does.
    MIDIEndpointManager::destroySharedInstance();
    const MIDIEndpointRef source = midiloopback::addSource(0, "Keyboard");
    // Uses up the notification for the new source while there is no instance. Left in the queue,
    // it would count as the new instance's first setup change and connect the source too early.
    deliverSetupChanges();
    MIDIEndpointManager::createSharedInstance(false);
    manager().addInputCallback(hear);
    midiloopback::inject(source, 1, { 0x90, 60, 100 });
    EXPECT_TRUE(takeHeard().empty());
    // Any change will do: adding a destination makes the manager look at the sources again and
    // connect the keyboard that was there all along.
    midiloopback::addDestination(0, "Anything");
    deliverSetupChanges();
    midiloopback::inject(source, 2, { 0x80, 60, 0 });
    EXPECT_EQ(
        takeHeard(), (std::vector<std::pair<void*, Bytes>> { { connectionOf(source), { 0x80, 60, 0 } } }));
}

TEST_F(MIDIEndpointManagerTest, ACallbackAfterDestructionMakesNoInstance)
{
    const MIDIEndpointRef source = midiloopback::addSource(0, "Late");
    // The notification of this change is still queued when the instance goes.
    MIDIEndpointManager::destroySharedInstance();
    // The queued notification now runs with no instance to receive it, and must neither crash nor
    // bring one back.
    deliverSetupChanges();
    midiloopback::inject(source, 1, { 0xF8 });
    midiloopback::waitUntilDelivered();
    EXPECT_EQ(MIDIEndpointManager::existingInstance(), nullptr);
}

} // namespace
