// Validation runs with a fake validation program that logs when each unit starts and ends: queue
// order and manufacturer groups, units that need no program, failures, abort, output sections,
// the time limit, a property read that crashes the host, and events handled while a copy of the
// process opens a unit.

#include "XAUCache.h"
#include "XAUProgressController.h"
#include "XAUPropertiesInfo.h"
#include "XAUTextResultsView.h"
#include "XAUValidator.h"
#include "XAUValueTransformers.h"

#include <AppKit/Alert.h>
#include <CoreServices/HostClockSeam.h>

#include "LV2FixtureBundle.h"
#include "TestScratch.h"
#include "ToolOutput.h"
#include "WidgetsTestApp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

// A component type used for the units registered here, so the search mask in create() does not
// pick up the fixture effects.
constexpr OSType kType = 'lwvr';

ComponentResult plainEntry(ComponentParameters* parameters, Handle)
{
    // Opens and closes; every other call is unsupported, so a property read finds nothing.
    return parameters->what == kComponentOpenSelect || parameters->what == kComponentCloseSelect ? noErr : -4;
}

ComponentResult crashingEntry(ComponentParameters* parameters, Handle)
{
    // SIGKILL cannot be caught or handled, so the process that opens the unit ends at once without
    // any cleanup.
    if (parameters->what == kComponentOpenSelect)
        kill(getpid(), SIGKILL);
    return noErr;
}

// The copy of the test process that a scan opens a unit in says so, then waits at the open until
// the test lets it go; after 20 s it gives up and fails.
pid_t g_testProcess = 0;
// Pipe ends set by the test before the scan. The copy inherits them open, as close-on-exec acts at
// an exec and not at a fork.
int g_copyOpening = -1, g_copyMayGoOn = -1;

ComponentResult waitingInTheCopyEntry(ComponentParameters* parameters, Handle storage)
{
    // The later open in the test process itself has the recorded pid and goes straight through,
    // otherwise it would wait for a release that nobody sends.
    if (parameters->what == kComponentOpenSelect && getpid() != g_testProcess) {
        if (write(g_copyOpening, "o", 1) != 1)
            _exit(3);
        pollfd released { g_copyMayGoOn, POLLIN, 0 };
        // One means the release byte has arrived, 0 is the timeout and -1 an error. The byte is
        // left in the pipe, as its arrival is all that matters.
        if (poll(&released, 1, 20000) != 1)
            _exit(3);
    }
    return plainEntry(parameters, storage);
}

// Runs with `count` processors schedulable, the previous mask restored afterwards.
class Processors
{
public:
    // Takes the first allowed processors and not simply numbers 0 and up, since the process may
    // already be confined to others. If fewer are allowed than asked for, it uses those.
    explicit Processors(int count)
    {
        sched_getaffinity(0, sizeof m_original, &m_original);
        cpu_set_t set;
        CPU_ZERO(&set);
        for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < count; ++cpu)
            if (CPU_ISSET(cpu, &m_original)) {
                CPU_SET(cpu, &set);
                ++taken;
            }
        sched_setaffinity(0, sizeof set, &set);
    }
    ~Processors() { sched_setaffinity(0, sizeof m_original, &m_original); }

private:
    cpu_set_t m_original;
};

// Collects the output in a string, so the scan's text can be checked without a widget. Scrolling
// has nothing to do here.
class TextView : public XAUResultsView
{
public:
    QString text;
    void setText(const QString& t) override { text = t; }
    qsizetype textLength() const override { return text.size(); }
    void insertText(const QString& t, qsizetype position) override { text.insert(position, t); }
    void scrollToStart() override { }
    void scrollToEnd() override { }
};

class RunDelegate : public XAUCacheSearchDelegate
{
public:
    // Three states: empty means the delegate gives no answer, which the scan treats like true.
    std::optional<bool> disableFailed;
    XAUResultsView* view = nullptr;
    std::optional<bool> xaucacheShouldDisableFailedAUs() override { return disableFailed; }
    std::optional<XAUResultsView*> xaucacheResultsViewForShowingAuvalOutput() override
    {
        // A delegate without a view answers nothing instead of handing over a null pointer.
        return view ? std::optional<XAUResultsView*>(view) : std::nullopt;
    }
};

// One line of the validation program's log, such as "start ord1 1000.25". Start and end times come
// from the same system clock and can be compared across units.
struct LogEntry {
    std::string event, subtype;
    double seconds;
};

// Gives a test its own record store, a scripted validation program and scripted alert answers. A
// test registers units with add(), builds a cache with create(), runs the scan and then reads
// log() or starts() to see which programs really ran.
class ValidationRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Set before any cache is created, so the records go to a folder of this test and not to
        // the user's.
        setenv("XDG_CACHE_HOME", m_cacheHome.path().c_str(), 1);
        // Before the first scan of plug-in types loads the plug-ins; this program also scans the
        // plug-in that aborts wherever it is opened.
        lv2fixture::folder(true);
        m_tool = m_scratch / "tool";
        m_log = m_scratch / "log";
        // -v type subtype maker ...: subtypes starting "F" fail, "L" run long, others pass.
        std::ofstream(m_tool) << "#!/bin/sh\n"
                              << "if [ \"$1\" = -vers ]; then echo 1.2.0; exit 0; fi\n"
                              << "echo \"start $3 $(date +%s.%N)\" >> '" << m_log.string() << "'\n"
                              << "echo \"out $3 one\"\n"
                              << "case \"$3\" in L*) sleep 30;; W*) while [ ! -e '"
                              << (m_scratch / "stop").string()
                              << "' ]; do sleep 0.02; done;; *) sleep 0.3;; esac\n"
                              << "echo \"out $3 two\"\n"
                              << "echo \"end $3 $(date +%s.%N)\" >> '" << m_log.string() << "'\n"
                              << "case \"$3\" in F*) exit 255;; esac\nexit 0\n";
        // The stream was a temporary and closed at the end of its statement, so the script is
        // complete before it becomes executable and is run.
        std::filesystem::permissions(m_tool, std::filesystem::perms::owner_all);
        setenv("LOOPWRIGHT_UNITBRIDGE_VALIDATOR", m_tool.c_str(), 1);
        // The version is remembered between runs. Forgetting it makes the next scan ask the
        // program just named, which answers 1.2.0.
        XAUValidator::forgetAuvalVersion();
        // Records the message and returns the scripted answer, so no dialog blocks the test. It
        // captures the fixture and must be removed in TearDown.
        AppKit::Alert::setModalRunner([this](const AppKit::Alert& alert) {
            alerts.push_back(alert.messageText());
            return alertAnswer;
        });
    }
    void TearDown() override
    {
        AppKit::Alert::setModalRunner({});
        // Hooks set by the tests capture their local variables by reference; clearing them here
        // also covers a test that left early through a failed assertion.
        XAUProgressController::setEventHook({});
        hostclock::replaceForTesting(nullptr);
        unsetenv("LOOPWRIGHT_UNITBRIDGE_VALIDATOR");
        XAUValidator::forgetAuvalVersion();
        for (Component c : m_components)
            UnregisterComponent(c);
    }

    void add(const char* subtype, OSType maker, ComponentRoutineUPP entry = &plainEntry)
    {
        // Packs the first four characters with the first in the top byte, as a four-character
        // literal does: "ord1" becomes 0x6F726431. A shorter name would be read past its end.
        const OSType code = OSType(subtype[0]) << 24 | OSType(subtype[1]) << 16 | OSType(subtype[2]) << 8
            | OSType(subtype[3]);
        const ComponentDescription d { kType, code, maker, 0, 0 };
        m_components.push_back(
            RegisterComponentWithVersion(&d, entry, (std::string("Maker: ") + subtype).c_str(), "", 0x10000));
    }
    std::shared_ptr<XAUCache> create(bool validation = true)
    {
        // Zero fields match anything, so the mask finds every subtype and manufacturer of this
        // type.
        const ComponentDescription mask { kType, 0, 0, 0, 0 };
        return XAUCache::newSharedAUCache(
            QStringLiteral("host.a"), QStringLiteral("Host"), validation, &mask, 1, nullptr);
    }
    std::vector<LogEntry> log() const
    {
        std::vector<LogEntry> entries;
        std::ifstream in(m_log);
        LogEntry e;
        // Ends at the end of the file or at once if there is no file, so a run that started no
        // program gives an empty list.
        while (in >> e.event >> e.subtype >> e.seconds)
            entries.push_back(e);
        return entries;
    }
    std::vector<std::string> starts() const
    {
        std::vector<std::string> order;
        for (const LogEntry& e : log())
            if (e.event == "start")
                order.push_back(e.subtype);
        return order;
    }

    lwtest::ScratchDir m_cacheHome, m_scratch;
    std::filesystem::path m_tool, m_log;
    std::vector<Component> m_components;
    std::vector<QString> alerts;
    int alertAnswer = AppKit::AlertFirstButtonReturn;
};

TEST_F(ValidationRun, OneProcessorKeepsTheGivenOrder)
{
    for (const char* s : { "ord3", "ord1", "ord2" })
        add(s, 'Mkr1');
    auto cache = create();
    // Reversed from the cache's own order, so a scan that ignored the list it was given would fail
    // the comparison.
    std::vector<std::shared_ptr<XAUPlugInInfo>> units(
        cache->audioUnits().rbegin(), cache->audioUnits().rend());
    // With a single slot the starts follow one another, and the log order is the order in which
    // units were picked.
    Processors one(1);
    EXPECT_EQ(cache->performPendingValidationAndPropertyUpdatesForAudioUnits(units, nullptr), 0u);
    std::vector<std::string> expected;
    for (const auto& u : units)
        expected.push_back(XAUOSTypeTransformer::stringFromOSType(u->subTypeID()).toStdString());
    EXPECT_EQ(starts(), expected);
    for (const auto& u : units) {
        EXPECT_EQ(u->auvalStatus(), 1);
        EXPECT_EQ(u->propertiesStatus(), 1);
    }
}

TEST_F(ValidationRun, OneManufacturerGroupNeverValidatesTwiceAtOnce)
{
    // Three units share one manufacturer, with others mixed in between, so a scan that simply took
    // the next unit for a free slot could run two of the group together.
    add("AAa1", 'AAAA');
    add("BBb1", 'BBBB');
    add("VVv1", 'vrdn');
    add("AAa2", 'AAAA');
    add("VVv2", 'vrdn');
    add("AAa3", 'AAAA');
    auto cache = create();
    Processors two(2);
    ASSERT_GE(cache->numProcs(), 2u);
    // The run's own log of slot starts: the headers, appended as each validation starts.
    TextView view;
    RunDelegate delegate;
    delegate.view = &view;
    cache->performPendingValidationAndPropertyUpdatesForAudioUnits(cache->audioUnits(), &delegate);
    ASSERT_EQ(starts().size(), 6u);
    EXPECT_TRUE(view.text.startsWith(QStringLiteral("validating Audio Unit AAa"))) << view.text.toStdString();
    std::map<std::string, std::pair<double, double>> spans;
    // The conditional yields a reference, so the time is stored straight into the start or the end
    // of that unit's span.
    for (const LogEntry& e : log())
        (e.event == "start" ? spans[e.subtype].first : spans[e.subtype].second) = e.seconds;
    for (const char* a : { "AAa1", "AAa2", "AAa3" })
        for (const char* b : { "AAa1", "AAa2", "AAa3" })
            if (std::string(a) < b) {
                // Two spans are apart when one ends no later than the other starts. The name
                // comparison above takes each pair once and skips a unit against itself.
                EXPECT_TRUE(spans[a].second <= spans[b].first || spans[b].second <= spans[a].first)
                    << a << " " << b;
            }
    int overlapping = 0; // the run did use both slots
    // Counts pairs whose spans cross. Without this check a scan that ran everything in sequence
    // would also pass the test above.
    for (const auto& [x, sx] : spans)
        for (const auto& [y, sy] : spans)
            overlapping += x < y && sx.first < sy.second && sy.first < sx.second;
    EXPECT_GT(overlapping, 0);
}

TEST_F(ValidationRun, UnitsThatNeedNoProgramStartNoneAreSavedOnceAndStillCount)
{
    // A unit needs the program if validation is on and it has not passed, and needs opening if its
    // properties are unread. These rows leave out the first need in different ways, so no row may
    // start a program.
    const struct {
        const char* name;
        bool validation;
        SInt16 status;
        SInt16 propertiesBefore, propertiesAfter;
        // Row writes per unit: the "crashed" mark before the unit is opened, then the result.
        int writesPerUnit;
    } cases[] = {
        { "all passed and read", true, 1, 1, 1, 0 },
        { "passed, properties not read", true, 1, 0, 1, 2 },
        { "validation off", false, 0, 0, 1, 2 },
        { "validation off, failed earlier", false, -3, 0, 1, 2 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (Component old : m_components)
            UnregisterComponent(old);
        // Emptied as well as unregistered, so TearDown does not unregister the same components a
        // second time.
        m_components.clear();
        // Without the old store the next cache starts from fresh records and rows 1 to 3.
        std::filesystem::remove_all(m_cacheHome.path() / "loopwright");
        for (const char* s : { "nop1", "nop2", "nop3" })
            add(s, 'Mkr1');
        auto cache = create(c.validation);
        for (const auto& u : cache->audioUnits()) {
            u->setValueForKey(c.status, QStringLiteral("auvalStatus"));
            u->setValueForKey(c.propertiesBefore, QStringLiteral("propertiesStatus"));
        }
        // Saved before the trigger exists, so writing these starting values is not counted as part
        // of the run.
        ASSERT_TRUE(cache->save());
        // Every write of a unit's row during the run is logged beside the records.
        const std::string store = XAUCache::storePath().toStdString();
        // Error output is included, so the empty string expected here also proves that the table
        // and trigger were created.
        ASSERT_EQ(lwtest::commandOutput("sqlite3 '" + store
                      + "' 'CREATE TABLE runWrites(unit INTEGER); CREATE TRIGGER logWrite AFTER UPDATE ON "
                        "XAUPlugInInfoEntity BEGIN INSERT INTO runWrites VALUES (new.rowid); END;' 2>&1"),
            "");
        XAUProgressController& progress = XAUProgressController::shared();
        EXPECT_EQ(
            cache->performPendingValidationAndPropertyUpdatesForAudioUnits(cache->audioUnits(), nullptr), 0u);
        // One line per row and its number of writes, such as "1|2" for two writes. With no writes
        // the grouped query returns no lines, which matches the empty string.
        std::string expectedWrites;
        if (c.writesPerUnit)
            for (int row = 1; row <= 3; ++row)
                expectedWrites += std::to_string(row) + "|" + std::to_string(c.writesPerUnit) + "\n";
        EXPECT_EQ(lwtest::commandOutput("sqlite3 '" + store
                      + "' 'SELECT unit, count(*) FROM runWrites GROUP BY unit ORDER BY unit' 2>&1"),
            expectedWrites);
        EXPECT_TRUE(starts().empty());
        // Units that need nothing still move the progress: otherwise it would stop short of 3 of
        // 3.
        EXPECT_EQ(progress.maxValue(), 3);
        EXPECT_EQ(progress.doubleValue(), 3);
        EXPECT_EQ(progress.mainText(), QStringLiteral("Scanning Audio Units (finalized 3 of 3)"));
        for (const auto& u : cache->audioUnits())
            EXPECT_EQ(u->propertiesStatus(), c.propertiesAfter);
    }
}

TEST_F(ValidationRun, AFailedUnitIsDisabledUnlessTheDelegateKeepsIt)
{
    const struct {
        const char* name;
        std::optional<bool> disable;
        unsigned disabledCount;
        bool disabled;
        SInt16 propertiesStatus;
    } cases[] = {
        { "no answer", std::nullopt, 1, true, 0 },
        { "disable", true, 1, true, 0 },
        { "keep it", false, 0, false, 1 },
    };
    // The leading F makes the script exit with 255, which the scan records as -3.
    add("Fai1", 'Mkr1');
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(m_cacheHome.path() / "loopwright");
        auto cache = create();
        RunDelegate delegate;
        delegate.disableFailed = c.disable;
        EXPECT_EQ(
            cache->performPendingValidationAndPropertyUpdatesForAudioUnits(cache->audioUnits(), &delegate),
            c.disabledCount);
        auto u = cache->audioUnitAtIndex(0);
        EXPECT_EQ(u->auvalStatus(), -3);
        // Version 1.2.0 as the script reports it, packed as 0x10200: major in the upper 16 bits,
        // minor in the next 8.
        EXPECT_EQ(u->lastAuvalVersionUsed(), std::optional<UInt32>((1 << 16) | (2 << 8)));
        EXPECT_EQ(u->isDisabled(), c.disabled);
        // A disabled unit is not opened, so its properties stay unread at 0. A kept one is read in
        // the same run although it failed validation.
        EXPECT_EQ(u->propertiesStatus(), c.propertiesStatus);
    }
}

TEST_F(ValidationRun, AbortAsksAndEitherContinuesOrStopsEveryProgram)
{
    const struct {
        const char* name;
        int answer;
        bool allDone;
    } cases[] = {
        { "Continue scan", AppKit::AlertSecondButtonReturn, true },
        { "Abort scan", AppKit::AlertFirstButtonReturn, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (Component old : m_components)
            UnregisterComponent(old);
        m_components.clear();
        std::filesystem::remove_all(m_cacheHome.path() / "loopwright");
        // The log would otherwise carry the previous case's entries into this one.
        std::filesystem::remove(m_log);
        for (const char* s : { "ab01", "ab02", "ab03", "ab04" })
            add(s, 'Mkr1');
        auto cache = create();
        alertAnswer = c.answer;
        alerts.clear();
        std::vector<pid_t> seen;
        int calls = 0;
        // Runs at the event turns of the scan. The pid is 0 while a slot has no program, so the
        // list holds just those that really ran, some of them several times.
        XAUProgressController::setEventHook([&] {
            for (unsigned i = 0; i < cache->numProcs(); ++i)
                if (pid_t pid = cache->validatorForProcessor(i)->processIdentifier())
                    seen.push_back(pid);
            // By the third turn the run is under way and, with one slot, units are still waiting,
            // so an abort has something to cut short.
            if (++calls == 3) {
                // Several clicks before the poll: one question.
                XAUProgressController::shared().clickedAbort();
                XAUProgressController::shared().clickedAbort();
            }
        });
        Processors one(1);
        cache->performPendingValidationAndPropertyUpdatesForAudioUnits(cache->audioUnits(), nullptr);
        XAUProgressController::setEventHook({});
        EXPECT_EQ(
            alerts, std::vector<QString> { QStringLiteral("You are about to abort the scan process.") });
        int passed = 0;
        for (const auto& u : cache->audioUnits())
            passed += u->auvalStatus() == 1;
        // Continuing must leave all four passed; aborting must leave at least one that did not.
        EXPECT_EQ(passed == 4, c.allDone) << passed;
        EXPECT_FALSE(seen.empty());
        // A process that has ended but was not waited for still has its /proc entry, so this
        // checks that the program was both ended and collected.
        for (pid_t pid : seen)
            EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(pid))) << pid;
    }
}

TEST_F(ValidationRun, EachSlotsOutputStaysBelowItsOwnHeader)
{
    for (const char* s : { "out1", "out2", "out3" })
        add(s, OSType('Mk00' + (s[3] - '0')));
    auto cache = create();
    // A widget can be created only once the application object exists.
    lwtest::widgetsApp();
    AppKit::PlainTextView widget;
    XAUTextResultsView results(&widget);
    RunDelegate delegate;
    delegate.view = &results;
    Processors two(2);
    cache->performPendingValidationAndPropertyUpdatesForAudioUnits(cache->audioUnits(), &delegate);
    const QString text = widget.toPlainText();
    std::istringstream lines(text.toStdString());
    std::string line, current;
    std::vector<std::string> headers;
    int outputLines = 0;
    while (std::getline(lines, line)) {
        if (line.rfind("validating Audio Unit ", 0) == 0) {
            // The header text before the name is 22 characters long, so the four-character name
            // starts there. It becomes the unit that the output lines below must belong to.
            current = line.substr(22, 4);
            headers.push_back(current);
        } else if (line.rfind("out ", 0) == 0) {
            ++outputLines;
            EXPECT_EQ(line.substr(4, 4), current) << text.toStdString();
        }
    }
    // Two lines from each of three units: a lost or repeated line shows here, a misplaced one in
    // the comparison above.
    EXPECT_EQ(outputLines, 6);
    // Which slot starts first is not fixed, so the headers are compared without regard to order.
    std::sort(headers.begin(), headers.end());
    EXPECT_EQ(headers, (std::vector<std::string> { "out1", "out2", "out3" }));
    EXPECT_NE(text.indexOf(QStringLiteral("validation result: ")), -1);
    EXPECT_NE(text.indexOf(QStringLiteral("done.\n")), -1);
}

std::atomic<std::uint64_t> g_fakeNanos { 0 };

TEST_F(ValidationRun, AValidationPastTheTimeLimitIsRecordedAsCrashed)
{
    // The leading L makes the script sleep for 30 real seconds; the faked clock reaches the limit
    // long before that.
    add("Lng1", 'Mkr1');
    auto cache = create();
    g_fakeNanos = 1'000'000'000;
    // The replacement is a plain function pointer, so the lambda cannot capture and reads a global
    // instead.
    hostclock::replaceForTesting([]() -> std::uint64_t { return g_fakeNanos.load(); });
    pid_t program = 0;
    XAUProgressController::setEventHook([&] {
        // Keeps the first pid seen, because the slot no longer has one after the program is ended.
        if (!program)
            program = cache->validatorForProcessor(0)->processIdentifier();
        g_fakeNanos += 100'000'000'000ull; // 100 s a step
    });
    Processors one(1);
    // The unit that ran out of time counts as disabled, like one that failed.
    EXPECT_EQ(
        cache->performPendingValidationAndPropertyUpdatesForAudioUnits(cache->audioUnits(), nullptr), 1u);
    EXPECT_EQ(cache->audioUnitAtIndex(0)->auvalStatus(), -5);
    ASSERT_GT(program, 0);
    // Giving up on the result is not enough: the program must also be gone, well before its sleep
    // is over.
    EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(program)));
}

TEST_F(ValidationRun, ALongValidationComesToTheFrontAfter15SecondsThenEvery30)
{
    // The leading W makes the script wait for the stop file, so the test decides how long the
    // validation lasts on the faked clock.
    add("Wai1", 'Mkr1');
    auto cache = create();
    g_fakeNanos = 1'000'000'000;
    hostclock::replaceForTesting([]() -> std::uint64_t { return g_fakeNanos.load(); });
    std::vector<unsigned> requestsAt; // front requests seen at each whole second
    XAUProgressController::setEventHook([&] {
        if (requestsAt.size() == 50)
            return; // the program was told to end: time stands still until it has
        // Noted before the clock moves on, so entry n is what the slot had asked for after n faked
        // seconds.
        requestsAt.push_back(cache->validatorForProcessor(0)->frontRequests());
        g_fakeNanos += 1'000'000'000ull;
        // After the 50th entry the program is let go. It ends by itself and so can still pass.
        if (requestsAt.size() == 50)
            std::ofstream(m_scratch / "stop") << "";
    });
    Processors one(1);
    cache->performPendingValidationAndPropertyUpdatesForAudioUnits(cache->audioUnits(), nullptr);
    ASSERT_EQ(requestsAt.size(), 50u);
    // The requests are due after 15 s and again 30 s later, at 45 s. The entries right after these
    // times are not checked, since the scan may notice a second or two late.
    EXPECT_EQ(requestsAt[15], 0u);
    EXPECT_EQ(requestsAt[17], 1u);
    EXPECT_EQ(requestsAt[46], 1u);
    EXPECT_EQ(requestsAt[49], 2u);
    EXPECT_EQ(cache->audioUnitAtIndex(0)->auvalStatus(), 1);
}

TEST_F(ValidationRun, APropertyReadThatKillsTheHostIsReportedAtTheNextCreation)
{
    add("crsh", 'Mkr1', &crashingEntry);
    // Stores a record for the unit first, so the scan below works on a known unit and not on one
    // found for the first time.
    create(false)->save();
    {
        // The unit kills only the copy of this process that the scan opens it in first: the scan
        // goes on and keeps the unit as crashed.
        auto cache = create(false);
        cache->performPendingValidationAndPropertyUpdatesForAudioUnits(cache->audioUnits(), nullptr);
        EXPECT_EQ(cache->audioUnitAtIndex(0)->propertiesStatus(), -5);
    }
    alerts.clear();
    // Stands for the next launch: the first cache is gone, so the crashed mark must come from the
    // store, and finding it there raises the alert.
    auto cache = create(false);
    EXPECT_EQ(cache->audioUnitAtIndex(0)->propertiesStatus(), -5);
    EXPECT_EQ(alerts,
        std::vector<QString> {
            QStringLiteral("An error has occured with an installed Audio Unit plug-in.") });
    // Saving after the report settles it: the creation below finds the same unit and must stay
    // silent.
    cache->save();
    alerts.clear();
    create(false);
    EXPECT_TRUE(alerts.empty());
}

TEST_F(ValidationRun, EventsAreHandledWhileACopyOfTheProcessOpensTheUnit)
{
    // [0] read end, [1] write end; the copy tells through the first and is let go through the second.
    std::array<int, 2> opening {}, mayGoOn {};
    // The reading end must not block, as the hook looks at it on every event turn, mostly before
    // the copy has written anything. The second pipe may block because the copy polls it first.
    ASSERT_EQ(pipe2(opening.data(), O_CLOEXEC | O_NONBLOCK), 0);
    ASSERT_EQ(pipe2(mayGoOn.data(), O_CLOEXEC), 0);
    g_testProcess = getpid();
    g_copyOpening = opening[1];
    g_copyMayGoOn = mayGoOn[0];
    add("wait", 'Mkr1', &waitingInTheCopyEntry);
    auto cache = create(false);
    int turnsWithTheCopyWaiting = 0;
    // Releases the copy from inside an event turn. If the scan blocked while waiting for the copy,
    // this would never run and the copy would give up after 20 s.
    XAUProgressController::setEventHook([&] {
        char byte = 0;
        if (read(opening[0], &byte, 1) == 1) {
            ++turnsWithTheCopyWaiting;
            EXPECT_EQ(write(mayGoOn[1], "g", 1), 1);
        }
    });
    cache->performPendingValidationAndPropertyUpdatesForAudioUnits(cache->audioUnits(), nullptr);
    // Cleared before the descriptors are closed, since the hook still refers to them.
    XAUProgressController::setEventHook({});
    for (int fd : { opening[0], opening[1], mayGoOn[0], mayGoOn[1] })
        close(fd);
    // Let go by an event turn, the copy lived and the properties were read here.
    EXPECT_EQ(turnsWithTheCopyWaiting, 1);
    // A copy that had timed out would have failed, and the unit would not have been read.
    EXPECT_EQ(cache->audioUnitAtIndex(0)->propertiesStatus(), 1);
}

TEST_F(ValidationRun, FailedUnitAlertsAnswerTheirDefaultWhenTheyTimeOut)
{
    lwtest::widgetsApp();
    // Takes away the scripted answers from SetUp, so the alerts really run and end by their own
    // timeout.
    AppKit::Alert::setModalRunner({});
    XAUCache::setFailedUnitAlertTimeoutForTesting(0.05);
    add("alrt", 'Mkr1');
    auto cache = create(false);
    // The option may change what the alert offers, but a timeout must answer false with either
    // value.
    for (bool option : { true, false }) {
        EXPECT_FALSE(cache->alertAboutDisabledAUs(2, option));
        EXPECT_FALSE(cache->alertAboutIncompatibleAUs(2, option));
    }
    // The setting is static and would otherwise shorten the alerts of later tests.
    XAUCache::setFailedUnitAlertTimeoutForTesting(600);
}

// The real validation program over the fixture plug-ins: each result recorded, failures disabled
// (or kept and read, when the delegate says so), the passed unit's properties read, results seen
// by the next creation, and no program left behind.
TEST_F(ValidationRun, TheValidationProgramJudgesTheFixturePlugIns)
{
    // Without the override from SetUp the real program is used; the version remembered for the
    // script has to go with it.
    unsetenv("LOOPWRIGHT_UNITBRIDGE_VALIDATOR");
    XAUValidator::forgetAuvalVersion();
    const ComponentDescription effects { 'aufx', 0, 0, 0, 0 };
    auto createEffects = [&] {
        return XAUCache::newSharedAUCache(
            QStringLiteral("host.a"), QStringLiteral("Host"), true, &effects, 1, nullptr);
    };
    // The last two columns differ because a failed unit is read only if it is kept. The gain and
    // nan units can be opened, the crash unit too, while the one lacking its feature fails again
    // with -4.
    const struct {
        const char* name;
        SInt16 auvalStatus;
        bool disabled;
        SInt16 propertiesStatus, propertiesStatusWhenKept;
    } cases[] = {
        { "Fixture gain", 1, false, 1, 1 }, { "Fixture nan", -3, true, 0, 1 },
        { "Fixture crash", -5, true, 0, 1 }, // crashes only when it renders
        { "Fixture feature", -4, true, 0, -4 }, // needs a feature no host offers
    };
    for (const bool keepFailed : { false, true }) {
        SCOPED_TRACE(keepFailed ? "the delegate keeps failed units" : "failed units disabled");
        std::filesystem::remove_all(m_cacheHome.path() / "loopwright");
        auto cache = createEffects();
        ASSERT_TRUE(cache);
        std::vector<std::shared_ptr<XAUPlugInInfo>> units;
        // Collected in table order, so units[i] belongs to cases[i] in the checks below. The size
        // assertion catches a fixture that is missing or listed twice.
        for (const auto& c : cases)
            for (const auto& u : cache->audioUnits())
                if (u->name() == QString::fromLatin1(c.name))
                    units.push_back(u);
        ASSERT_EQ(units.size(), std::size(cases));
        TextView view;
        RunDelegate delegate;
        delegate.view = &view;
        if (keepFailed)
            delegate.disableFailed = false;
        // Three of the four fail, and they count as disabled unless the delegate keeps them.
        EXPECT_EQ(cache->performPendingValidationAndPropertyUpdatesForAudioUnits(units, &delegate),
            keepFailed ? 0u : 3u);
        for (unsigned i = 0; i < cache->numProcs(); ++i)
            EXPECT_FALSE(cache->validatorForProcessor(i)->privGetPSN()) << "a program is left running";
        EXPECT_TRUE(view.text.contains(QStringLiteral("validation result: successfully validated")));
        for (size_t i = 0; i < std::size(cases); ++i)
            EXPECT_EQ(units[i]->isDisabled(), cases[i].disabled && !keepFailed) << cases[i].name;
        // The records and the cache are let go before the next creation, so that it has to rely on
        // what was stored.
        units.clear();
        cache.reset();

        // What the next launch reads back; its scan disables the failures the user did not choose.
        cache = createEffects();
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            std::shared_ptr<XAUPlugInInfo> u;
            for (const auto& candidate : cache->audioUnits())
                if (candidate->name() == QString::fromLatin1(c.name))
                    u = candidate;
            ASSERT_TRUE(u);
            EXPECT_EQ(u->auvalStatus(), c.auvalStatus);
            // The same in both rounds: keeping a failed unit holds for the run with that delegate,
            // and the next creation, which has none, disables it.
            EXPECT_EQ(u->isDisabled(), c.disabled);
            EXPECT_EQ(u->propertiesStatus(), keepFailed ? c.propertiesStatusWhenKept : c.propertiesStatus);
            if (u->propertiesStatus() == 1) {
                ASSERT_TRUE(u->propertiesInfo());
                // One mono output bus shows that the properties themselves were stored and not
                // just the status.
                EXPECT_EQ(u->propertiesInfo()->defaultOutputConfig(), QList<UInt32> { 1 });
            }
        }
    }
}

// A plug-in that aborts whatever process instantiates it: the scan opens a unit in a copy of
// itself before it opens it here, so it goes on, records the unit as crashed, and reads the
// properties of the units that live through it; with validation (failures kept, so the unit is
// read after it failed) and without.
TEST_F(ValidationRun, TheScanOutlivesAPlugInThatAbortsTheProcessItIsOpenedIn)
{
    unsetenv("LOOPWRIGHT_UNITBRIDGE_VALIDATOR");
    XAUValidator::forgetAuvalVersion();
    const ComponentDescription effects { 'aufx', 0, 0, 0, 0 };
    for (const bool validation : { true, false }) {
        SCOPED_TRACE(validation ? "validated first" : "not validated");
        std::filesystem::remove_all(m_cacheHome.path() / "loopwright");
        auto cache = XAUCache::newSharedAUCache(
            QStringLiteral("host.a"), QStringLiteral("Host"), validation, &effects, 1, nullptr);
        ASSERT_TRUE(cache);
        std::shared_ptr<XAUPlugInInfo> aborting, gain;
        for (const auto& u : cache->audioUnits()) {
            if (u->name() == QLatin1String("Fixture abort"))
                aborting = u;
            if (u->name() == QLatin1String("Fixture gain"))
                gain = u;
        }
        // Both must be found, since a null entry would be handed to the scan below.
        ASSERT_TRUE(aborting && gain);
        RunDelegate delegate;
        // A disabled unit would not be opened, so the failed one is kept to make the scan reach
        // the dangerous read in the validated round too.
        delegate.disableFailed = false;
        // The aborting unit comes first, so good properties for the second one show that the scan
        // carried on after the crash.
        cache->performPendingValidationAndPropertyUpdatesForAudioUnits({ aborting, gain }, &delegate);
        EXPECT_EQ(aborting->propertiesStatus(), -5);
        EXPECT_FALSE(aborting->propertiesInfo());
        EXPECT_EQ(gain->propertiesStatus(), 1);
        EXPECT_TRUE(gain->propertiesInfo());
        // Without validation the program never runs, so there is no result of its own to compare.
        if (validation) {
            EXPECT_EQ(aborting->auvalStatus(), -5) << "the validation program's copy crashed too";
            EXPECT_EQ(gain->auvalStatus(), 1);
        }
    }
}

// Starting a program waits until the child runs: two slots that start programs in one pass
// handle events between the two starts, so eight starts never stall the interface together.
TEST_F(ValidationRun, EventsAreHandledBetweenTwoSlotsThatStartPrograms)
{
    Processors two(2);
    // Different manufacturers, because units of one group would wait for each other and never fill
    // both slots.
    add("evt1", 'Mkr1');
    add("evt2", 'Mkr2');
    auto cache = create();
    std::vector<unsigned> alive;
    // Notes the number of running programs at every event turn. The sequence shows whether a turn
    // came between the two starts.
    XAUProgressController::setEventHook([&] {
        unsigned running = 0;
        for (unsigned i = 0; i < cache->numProcs(); ++i)
            running += cache->validatorForProcessor(i)->privGetPSN();
        alive.push_back(running);
    });
    cache->performPendingValidationAndPropertyUpdatesForAudioUnits(cache->audioUnits(), nullptr);
    XAUProgressController::setEventHook({});
    ASSERT_FALSE(alive.empty());
    // The first turn must find one program. Two would mean that both starts happened in a row,
    // with the interface waiting through both.
    EXPECT_EQ(alive.front(), 1u) << "the second program started before any event was handled";
    // Rules out the trivial way to pass the check above, which is running the two units one after
    // the other.
    EXPECT_EQ(*std::max_element(alive.begin(), alive.end()), 2u);
    EXPECT_EQ(starts().size(), 2u);
}

} // namespace
