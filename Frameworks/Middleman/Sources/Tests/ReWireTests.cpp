// The ReWire publisher against a test party: a forked process maps the shared record and writes
// the party's side, and a driver thread makes the calls the party's driver would make.

#include "MiddlemanTestSupport.h"

#include <CReWire.h>
#include <CReWireMessageHandler.h>
#include <CoreServices/PosixIPCName.h>
#include <Envelope.h>
#include <LoopParameter.h>
#include <MiddleManSequencer.h>
#include <ReWireSharedRecord.h>
#include <RurizeTestSupport.h>
#include <TestScratch.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace mmtest;
using Calls = std::vector<std::string>;

namespace
{

std::string testMemoryName()
{
    return "/tmp/ReWireMemory rewire-test " + std::to_string(getpid());
}

// Runs f in a child process and waits for it; true when it exited with 0.
bool inChildProcess(const std::function<int()>& f)
{
    const pid_t child = fork();
    if (child == 0)
        _exit(f());
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The party's side, written from another process through its own mapping.
struct PartyState {
    std::uint32_t tempoMilli = 120000;
    std::uint32_t position = 0;
    std::uint32_t loopStart = 0;
    std::uint32_t loopEnd = 0;
    std::int32_t loopOn = 0;
    std::uint32_t sampleRate = 44100;
};

bool partyWrites(const std::string& name, const PartyState& s)
{
    return inChildProcess([&] {
        const int fd = shm_open(PosixIPCName(name).c_str(), O_RDWR, 0);
        if (fd < 0)
            return 1;
        void* p = mmap(nullptr, sizeof(ReWireSharedRecord), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (p == MAP_FAILED)
            return 2;
        auto* r = static_cast<ReWireSharedRecord*>(p);
        r->tempoMilli = s.tempoMilli;
        r->partyPosition = s.position;
        r->partyLoopStart = s.loopStart;
        r->partyLoopEnd = s.loopEnd;
        r->partyLoopOn = s.loopOn;
        r->audioSampleRate = s.sampleRate;
        return 0;
    });
}

// Tells which output the engine was switched to.
class OutputLoggingEngine : public FakeEngine
{
public:
    explicit OutputLoggingEngine(CallLog& log)
        : FakeEngine(log)
        , m_log(log)
    {
    }
    void setOutputDevice(std::uint32_t, std::uint32_t subtype) override
    {
        m_log.add(subtype == 'rewr' ? "engine.output pulled" : "engine.output hardware");
    }

private:
    CallLog& m_log;
};

std::uint32_t ticks(double beats)
{
    return std::uint32_t(beats * 15360.0 + 0.5);
}

} // namespace

class ReWireTests : public FrameworkTest
{
protected:
    void SetUp() override
    {
        FrameworkTest::SetUp();
        CReWireIPCServer::setMemoryName(testMemoryName());
        rewire().reopen();
        ASSERT_TRUE(rewire().usesSharedMemory());
        std::memset(&rewire().record(), 0, sizeof(ReWireSharedRecord));
        log.clear();
    }
    void TearDown() override
    {
        // A party that leaves resets what the callbacks kept.
        drive([] { CReWire::sharedInstance().dispatch(-1); });
        FrameworkTest::TearDown();
    }
    static CReWire& rewire() { return CReWire::sharedInstance(); }

    // The party's driver thread makes the calls while this thread serves the main loop.
    void drive(const std::function<void()>& calls)
    {
        std::atomic<bool> done { false };
        std::thread driver([&] {
            calls();
            done = true;
        });
        spinUntil([&] { return done.load(); });
        driver.join();
        // What the calls queued for the main thread.
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    // Starts the party at beat `at` (120 BPM, 44.1 kHz) and settles the log.
    void partyStartsAt(double at)
    {
        PartyState s;
        s.position = ticks(at);
        ASSERT_TRUE(partyWrites(testMemoryName(), s));
        drive([] { CReWire::sharedInstance().dispatch(512); });
        ASSERT_TRUE(rewire().isPartyRunning());
        log.clear();
    }
};

TEST_F(ReWireTests, TheRecordKeepsItsLayoutAndAPrivateRecordItsStartingValues)
{
    const struct {
        const char* field;
        std::size_t offset, expected;
    } fields[] = {
        { "running", offsetof(ReWireSharedRecord, running), 0 },
        { "locatePosition", offsetof(ReWireSharedRecord, locatePosition), 8 },
        { "tempoMilli", offsetof(ReWireSharedRecord, tempoMilli), 36 },
        { "partyPosition", offsetof(ReWireSharedRecord, partyPosition), 40 },
        { "partyLoopStart", offsetof(ReWireSharedRecord, partyLoopStart), 44 },
        { "partyLoopEnd", offsetof(ReWireSharedRecord, partyLoopEnd), 48 },
        { "partyLoopOn", offsetof(ReWireSharedRecord, partyLoopOn), 52 },
        { "audioSampleRate", offsetof(ReWireSharedRecord, audioSampleRate), 64 },
        { "audioRequested", offsetof(ReWireSharedRecord, audioRequested), 72 },
        { "bufferCount", offsetof(ReWireSharedRecord, bufferCount), 76 },
        { "framesPerBuffer", offsetof(ReWireSharedRecord, framesPerBuffer), 80 },
    };
    for (const auto& f : fields)
        EXPECT_EQ(f.offset, f.expected) << f.field;
    EXPECT_EQ(sizeof(ReWireSharedRecord), 88u);

    const ReWireRecord record(2, 16384, 0);
    EXPECT_EQ(record.fields().running, -1);
    EXPECT_EQ(record.fields().locatePosition, -1);
    EXPECT_EQ(record.fields().tempoMilli, 120000u);
    EXPECT_EQ(record.fields().bufferCount, 2u);
    EXPECT_EQ(record.fields().framesPerBuffer, 16384u);
    EXPECT_EQ(record.fields().reserved56, 4u);
    ASSERT_NE(record.buffer(1), nullptr);
    EXPECT_EQ(record.buffer(1)[16383], 0.0f);
    EXPECT_EQ(record.buffer(2), nullptr);
}

// A new shared record reads all zero: with the publisher active the transport takes the model's
// tempo, not a tempo of 0. The object is the user's alone.
TEST_F(ReWireTests, AFreshSharedRecordReadsZeroAndIsClosedToOthers)
{
    // The program's own name, as every process finds it under /dev/shm.
    EXPECT_EQ(PosixIPCName("/tmp/ReWireMemory"), "/tmp%2FReWireMemory");
    struct stat info {
    };
    ASSERT_EQ(stat(("/dev/shm" + PosixIPCName(testMemoryName())).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    const auto* bytes = reinterpret_cast<const unsigned char*>(&rewire().record());
    for (std::size_t i = 0; i < sizeof(ReWireSharedRecord); ++i)
        ASSERT_EQ(bytes[i], 0) << "byte " << i;
    rewire().setActive(true);
    EXPECT_EQ(configuration->calcTempoAtPlayhead(), model->tempoAtBeat(0.0));
    // The party's tempo, once written, wins.
    ASSERT_TRUE(partyWrites(testMemoryName(), PartyState { 96500 }));
    EXPECT_EQ(configuration->calcTempoAtPlayhead(), 96.5f);
}

// A stale object too small for the record: the publisher keeps its private record, warns, and
// the transport carries on.
TEST_F(ReWireTests, AStaleObjectTooSmallFallsBackToThePrivateRecord)
{
    const std::string name = testMemoryName() + " stale";
    ASSERT_TRUE(inChildProcess([&] {
        const int fd = shm_open(PosixIPCName(name).c_str(), O_RDWR | O_CREAT, 0600);
        return fd >= 0 && ftruncate(fd, 40) == 0 ? 0 : 1;
    }));
    CReWireIPCServer::setMemoryName(name);
    rewire().reopen();
    shm_unlink(PosixIPCName(name).c_str());
    CReWireIPCServer::setMemoryName(testMemoryName());
    EXPECT_FALSE(rewire().usesSharedMemory());
    EXPECT_EQ(rewire().tempoMilli(), 120000u);

    rewire().setActive(true);
    configuration->startTransport();
    configuration->setPlayheadLocation(2.0);
    configuration->stopTransport();
    EXPECT_EQ(rewire().running(), 0);
    EXPECT_EQ(rewire().locatePosition(), 2 * 15360);
    EXPECT_TRUE(log.contains("rewire.running 1"));
}

// A record another user made first (or one others could open) is refused, as a second user of
// the machine finds it at start: the warning names the system's error and what failed each on a
// line of its own, and the message after it starts on its own line.
TEST_F(ReWireTests, TheWarningOfARefusedRecordEndsItsLinesBeforeTheNextMessage)
{
    const std::string name = testMemoryName() + " others";
    ASSERT_TRUE(inChildProcess([&] {
        const int fd = shm_open(PosixIPCName(name).c_str(), O_RDWR | O_CREAT, 0600);
        return fd >= 0 && fchmod(fd, 0644) == 0 ? 0 : 1;
    }));
    CReWireIPCServer::setMemoryName(name);
    const lwtest::ScratchDir dir;
    const std::string capture = (dir / "stderr.txt").string();
    std::fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    const int into = open(capture.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(into, 0);
    dup2(into, STDERR_FILENO);
    close(into);
    rewire().reopen();
    qWarning("the next message");
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    shm_unlink(PosixIPCName(name).c_str());
    CReWireIPCServer::setMemoryName(testMemoryName());
    EXPECT_FALSE(rewire().usesSharedMemory());

    std::ifstream in(capture);
    const std::string said((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(said,
        "ReWire: using a private record: System Error = " + std::to_string(EACCES) + " {"
            + std::strerror(EACCES) + "}\nFailed to create memory mapped file " + name
            + "\nthe next message\n");
}

// The first dispatch ties the publisher to the engine, which starts the program's transport
// (running 1 in the record). The first running cycle then locates to the party's position and
// starts in mode 1, which sends only MIDI start.
TEST_F(ReWireTests, TheFirstRunningCycleLocatesAndStartsInPartyMode)
{
    PartyState s;
    s.position = ticks(8.0);
    ASSERT_TRUE(partyWrites(testMemoryName(), s));
    drive([] { CReWire::sharedInstance().dispatch(512); });
    EXPECT_TRUE(rewire().isActive());
    EXPECT_TRUE(rewire().isPartyRunning());
    EXPECT_EQ(rewire().running(), 1);
    EXPECT_EQ(log.starting("document."), (Calls { "document.setPlayhead 8", "document.startTransport" }));
    const auto entries = log.entries();
    const auto partyStart = std::find(entries.begin(), entries.end(), "document.startTransport");
    EXPECT_EQ(Calls(partyStart + 1, entries.end()), Calls { "sync.sendStart" });
}

// With T the party's tempo and d the beats the program lags: a drift of up to 0.1 s corrects the
// tempo by d times the cycles per minute (44100 / 512 = 86 cycles, 5160 a minute), within
// [30, 400]; within 0.01 s the tempo is the party's; a zero tempo is not chased at all.
TEST_F(ReWireTests, TheTempoChaseCorrectsBySmallDriftsOnly)
{
    const struct {
        const char* what;
        std::uint32_t tempoMilli;
        double lagBeats;
        const char* tempoEvent; // null: none
    } cases[] = {
        { "1/64 s behind", 120000, 0.03125, "engine.addTempoEvent 281.25 at 4" },
        { "0.05 s behind, capped", 120000, 0.1, "engine.addTempoEvent 400 at 4" },
        { "0.05 s ahead, floored", 120000, -0.1, "engine.addTempoEvent 30 at 4" },
        { "on time at another tempo", 90000, 0.0, "engine.addTempoEvent 90 at 4" },
        { "on time", 120000, 0.0, nullptr },
        { "no tempo written", 0, 0.05, nullptr },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        partyStartsAt(4.0);
        engine->position = 4.0;
        PartyState s;
        s.tempoMilli = c.tempoMilli;
        s.position = ticks(4.0 + c.lagBeats);
        ASSERT_TRUE(partyWrites(testMemoryName(), s));
        drive([] { CReWire::sharedInstance().dispatch(512); });
        const auto events = log.starting("engine.addTempoEvent");
        if (c.tempoEvent)
            EXPECT_EQ(events, Calls { c.tempoEvent });
        else
            EXPECT_TRUE(events.empty()) << events.front();
        drive([] { CReWire::sharedInstance().dispatch(-1); });
    }
}

// Six cycles over 0.1 s off change nothing; the seventh moves the sequencer's offset by the
// drift; none of them changes the tempo.
TEST_F(ReWireTests, SevenCyclesFarOffResynchroniseTheSequencer)
{
    partyStartsAt(10.0);
    engine->position = 11.0; // the program is a beat (0.5 s) ahead
    MiddleManSequencer* sequencer = configuration->sequencer();
    ASSERT_NE(sequencer, nullptr);
    const double before = sequencer->mainTimelineLoopOffset();
    drive([] {
        for (int i = 0; i < 6; ++i)
            CReWire::sharedInstance().dispatch(512);
    });
    EXPECT_EQ(sequencer->mainTimelineLoopOffset(), before);
    drive([] { CReWire::sharedInstance().dispatch(512); });
    EXPECT_DOUBLE_EQ(sequencer->mainTimelineLoopOffset(), before + 1.0);
    EXPECT_TRUE(log.starting("engine.addTempoEvent").empty());
}

// A stop at the position already located to only stops; one elsewhere locates there too. Either
// way the next running cycle is the party's first again.
TEST_F(ReWireTests, AStopAtTheLastStopPositionOnlyStops)
{
    partyStartsAt(3.0);
    drive([] { CReWire::sharedInstance().dispatch(0); });
    EXPECT_EQ(log.starting("document."), (Calls { "document.stopTransport", "document.setPlayhead 3" }));
    EXPECT_FALSE(rewire().isPartyRunning());
    log.clear();
    drive([] { CReWire::sharedInstance().dispatch(0); });
    EXPECT_EQ(log.starting("document."), Calls { "document.stopTransport" });
}

// The loop reaches the model when the party changes it, and only then: an edit made in the
// program meanwhile stays.
TEST_F(ReWireTests, ThePartysLoopReachesTheModelOnlyWhenItChanges)
{
    PartyState s;
    s.loopOn = 1;
    s.loopStart = ticks(4.0);
    s.loopEnd = ticks(12.0);
    ASSERT_TRUE(partyWrites(testMemoryName(), s));
    drive([] { CReWire::sharedInstance().dispatch(512); });
    EXPECT_EQ(model->loopRangeStart(), 4.0);
    EXPECT_EQ(model->loopRangeEnd(), 12.0);

    model->setLoopRangeStart(6.0);
    drive([] { CReWire::sharedInstance().dispatch(512); });
    EXPECT_EQ(model->loopRangeStart(), 6.0);

    s.loopEnd = ticks(16.0);
    ASSERT_TRUE(partyWrites(testMemoryName(), s));
    drive([] { CReWire::sharedInstance().dispatch(512); });
    EXPECT_EQ(model->loopRangeStart(), 4.0);
    EXPECT_EQ(model->loopRangeEnd(), 16.0);
}

TEST_F(ReWireTests, PartyGoneStopsAndGivesTheOutputBack)
{
    engine = new OutputLoggingEngine(log);
    configuration->matchMaker()->setEngine(loop::IEngineRef(engine));
    PartyState s;
    ASSERT_TRUE(partyWrites(testMemoryName(), s));
    log.clear();
    drive([] { CReWire::sharedInstance().dispatch(512); });
    ASSERT_TRUE(rewire().isActive());
    EXPECT_EQ(log.starting("engine.output"), Calls { "engine.output pulled" });
    log.clear();
    drive([] { CReWire::sharedInstance().dispatch(-1); });
    EXPECT_FALSE(rewire().isActive());
    EXPECT_EQ(log.starting("document."), Calls { "document.stopTransport" });
    EXPECT_EQ(log.starting("engine.output"), Calls { "engine.output hardware" });
}

TEST_F(ReWireTests, TempoAndRateChangesFromTheParty)
{
    partyStartsAt(0.0);
    engine->position = 2.0;
    PartyState s;
    s.tempoMilli = 133000;
    s.sampleRate = 48000;
    ASSERT_TRUE(partyWrites(testMemoryName(), s));
    testing::internal::CaptureStdout();
    drive([] {
        CReWire::sharedInstance().tempoChanged();
        CReWire::sharedInstance().tempoChanged();
        CReWire::sharedInstance().sampleRateChanged();
    });
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "New Sample Rate: 48000\n");
    EXPECT_EQ(log.starting("engine.addTempoEvent"), Calls { "engine.addTempoEvent 133 at 2" });
    EXPECT_FLOAT_EQ(model->tempoEnvelope()->parameter()->parameterRef()->value(), 133.0f);
}

// The base class's running cycle: 50 Hz and 75 Hz sawtooths that carry on across cycles.
TEST(ReWireServer, TheBaseRunningCycleWritesTheTestSawtooths)
{
    CReWireIPCServer::setMemoryName("/tmp/ReWireMemory rewire-test base " + std::to_string(getpid()));
    CReWireIPCServer server;
    server.record().audioSampleRate = 800; // steps of 0.125 and 0.1875, exact in floats
    server.running(30);
    const float* low = server.privateRecord().buffer(0);
    const float* high = server.privateRecord().buffer(1);
    EXPECT_EQ(low[0], 0.125f);
    EXPECT_EQ(low[7], 1.0f);
    EXPECT_EQ(low[8], -1.0f); // above 1.0 wraps to -1.0
    EXPECT_EQ(low[9], -0.875f);
    EXPECT_EQ(high[4], 0.9375f);
    EXPECT_EQ(high[5], -1.0f);
    EXPECT_EQ(low[29], -0.5f);
    server.running(4);
    EXPECT_EQ(low[0], -0.375f); // carries on from the last cycle
    server.record().audioSampleRate = 0;
    server.running(5); // no rate: no signal, no division by zero
}

// How many mappings of this process show the shared object of that name.
int mappingsOf(const std::string& name)
{
    std::ifstream maps("/proc/self/maps");
    int count = 0;
    for (std::string line; std::getline(maps, line);)
        count += line.find(PosixIPCName(name)) != std::string::npos ? 1 : 0;
    return count;
}

// Every reopen replaces the record; the replaced one is unmapped as soon as no reader holds it, so
// a party that asks again and again leaves one mapping, not one per request.
TEST(ReWireServer, RepeatedReopensUnmapEachRecordOnceNoReaderHoldsIt)
{
    const std::string name = "/tmp/ReWireMemory rewire-test reopen " + std::to_string(getpid());
    CReWireIPCServer::setMemoryName(name);
    CReWireIPCServer server;
    for (int i = 0; i < 50; ++i)
        server.reopen();
    EXPECT_TRUE(server.usesSharedMemory());
    EXPECT_EQ(mappingsOf(name), 1);

    // A reader that holds the record across a reopen still reads it; the next reopen lets it go.
    server.withRecord([&](ReWireSharedRecord& held) {
        ReWireStore(held.tempoMilli, 555u);
        server.reopen();
        EXPECT_EQ(ReWireLoad(held.tempoMilli), 555u);
        EXPECT_EQ(mappingsOf(name), 2);
    });
    EXPECT_EQ(server.withRecord([](const ReWireSharedRecord& r) { return ReWireLoad(r.tempoMilli); }), 0u)
        << "the new record is another one";
    server.reopen();
    EXPECT_EQ(mappingsOf(name), 1);
}

// Readers on another thread meanwhile never meet an unmapped record (a read of one crashes).
TEST(ReWireServer, ReadersOnAnotherThreadSurviveReopens)
{
    const std::string name = "/tmp/ReWireMemory rewire-test readers " + std::to_string(getpid());
    CReWireIPCServer::setMemoryName(name);
    CReWireIPCServer server;
    std::atomic<bool> stop { false };
    std::atomic<long> reads { 0 };
    std::thread reader([&] {
        while (!stop.load()) {
            server.withRecord([](ReWireSharedRecord& r) {
                ReWireStore(r.running, ReWireLoad(r.running) + 1);
                return ReWireLoad(r.framesPerBuffer);
            });
            ++reads;
        }
    });
    for (int i = 0; i < 200; ++i) {
        server.reopen();
        const long before = reads.load();
        // Each reopen meets the reader at work.
        ASSERT_TRUE(lwtest::eventually([&] { return reads.load() > before; }, std::chrono::seconds(10)));
    }
    stop = true;
    reader.join();
    EXPECT_LE(mappingsOf(name), 2);
}

// The party's string message maps the record again and is answered "messy"; other messages get
// no answer. The record mapped again is the one under the name, which the party finds.
TEST(ReWireServer, AStringMessageMapsTheRecordAgain)
{
    const std::string name = "/tmp/ReWireMemory rewire-test message " + std::to_string(getpid());
    CReWireIPCServer::setMemoryName(name);
    CReWireIPCServer server;
    CReWireMessageHandler handler(server);
    EXPECT_EQ(handler.messageType(), 8);
    handler.setFlag();
    const auto text
        = [](const char* s) { return rurize::CStringRef(new rurize::CString(s, kCFStringEncodingUTF8)); };

    const rurize::CXMLService other(text("<integer>3</integer>"));
    EXPECT_TRUE(handler.handleMessage(other).isNull());
    EXPECT_TRUE(handler.flag());

    const rurize::CXMLService message(text("<string>wake</string>"));
    const rurize::CStringRef answer = handler.handleMessage(message);
    ASSERT_FALSE(answer.isNull());
    EXPECT_STREQ(answer->getUTF8String(), "messy");
    EXPECT_FALSE(handler.flag());
    // The record in use is now the object of the new name.
    server.record().tempoMilli = 777;
    const int fd = shm_open(PosixIPCName(name).c_str(), O_RDONLY, 0);
    ASSERT_GE(fd, 0);
    void* p = mmap(nullptr, sizeof(ReWireSharedRecord), PROT_READ, MAP_SHARED, fd, 0);
    close(fd);
    ASSERT_NE(p, MAP_FAILED);
    EXPECT_EQ(static_cast<const ReWireSharedRecord*>(p)->tempoMilli, 777u);
    munmap(p, sizeof(ReWireSharedRecord));
}
