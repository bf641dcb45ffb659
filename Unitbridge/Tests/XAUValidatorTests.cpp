// The validation runner: its status table and version rules with fake programs, its output in
// chunks, stopping a program that does not end, and the real validation program on the fixture
// plug-ins and an installed one.

#include "XAUValidator.h"

#include <AudioUnit/AudioUnit.h>
#include <CoreServices/MacMemory.h>

#include "LV2FixtureBundle.h"
#include "TestScratch.h"

#include <gtest/gtest.h>

#include <QString>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <signal.h>
#include <string>
#include <thread>

namespace
{

using lwtest::readFile;

// A process that has ended but not been waited for keeps its /proc entry, so false here means
// reaped as well as ended. A pid of 0 or below counts as not existing.
bool processExists(pid_t pid)
{
    return pid > 0 && std::filesystem::exists("/proc/" + std::to_string(pid));
}

// A fake validation program: answers -vers with `version` (a shell word list, printed as lines)
// and runs `body` for anything else. LOOPWRIGHT_UNITBRIDGE_VALIDATOR names it until the fixture goes.
class FakeTool
{
public:
    // Both strings are pasted into the script as shell code. A version script has to exit by
    // itself; otherwise a -vers run would go on to write `arguments` and run the body. `arguments`
    // therefore holds what the validation run was given, while `calls` gets one line for each run
    // of either kind.
    FakeTool(const std::string& versionScript, const std::string& body)
    {
        m_path = m_scratch / "tool";
        // The stream is a temporary and closes at the end of this statement; a script still open
        // for writing could not be started.
        std::ofstream(m_path) << "#!/bin/sh\necho run >> '" << (m_scratch / "calls").string() << "'\n"
                              << "if [ \"$1\" = -vers ]; then " << versionScript << "\nfi\n"
                              << "echo \"$@\" > '" << (m_scratch / "arguments").string() << "'\n"
                              << body << "\n";
        std::filesystem::permissions(m_path, std::filesystem::perms::owner_all);
        setenv("LOOPWRIGHT_UNITBRIDGE_VALIDATOR", m_path.c_str(), 1);
        // A version learnt from another tool must not decide how this one's exit statuses are
        // read.
        XAUValidator::forgetAuvalVersion();
    }
    ~FakeTool()
    {
        unsetenv("LOOPWRIGHT_UNITBRIDGE_VALIDATOR");
        XAUValidator::forgetAuvalVersion();
    }
    std::filesystem::path file(const char* name) const { return m_scratch / name; }

private:
    lwtest::ScratchDir m_scratch;
    std::filesystem::path m_path;
};

// Polls until the program has ended (status no longer 0).
SInt32 finalStatus(XAUValidator& v)
{
    // There is no time limit. After abort() the status stays Running, so this must not be called
    // on an aborted validation; before a launch it returns InternalError at once.
    SInt32 s;
    while ((s = v.status()) == XAUValidator::Running)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return s;
}

const ComponentDescription kEffect { kAudioUnitType_Effect, 'abcd', 'efgh', 0, 0 };

TEST(XAUValidator, StatusFollowsTheExitStatusAndTheProgramVersion)
{
    // The same exit status can mean different things: with version 1.2.0, 1 is an internal error
    // and 2 a unit that cannot be opened, but with 1.1.0 both are crashes. An exit status of 3 and
    // death by a signal count as a crash too.
    struct Case {
        const char* body;
        const char* version;
        SInt32 status;
    } cases[] = {
        { "exit 0", "1.2.0", XAUValidator::Passed },
        { "exit 1", "1.2.0", XAUValidator::InternalError },
        { "exit 1", "1.1.0", XAUValidator::Crashed },
        { "exit 2", "1.2.0", XAUValidator::CannotOpen },
        { "exit 2", "1.1.0", XAUValidator::Crashed },
        { "exit 255", "1.2.0", XAUValidator::Failed },
        { "exit 127", "1.2.0", XAUValidator::InternalError },
        { "exit 3", "1.2.0", XAUValidator::Crashed },
        { "kill -SEGV $$", "1.2.0", XAUValidator::Crashed },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.body) + " with " + c.version);
        FakeTool tool(std::string("echo ") + c.version + "; exit 0", c.body);
        XAUValidator v;
        EXPECT_EQ(XAUValidator::InternalError, v.status()) << "before any launch";
        ASSERT_TRUE(v.startValidationForAU(&kEffect, false));
        EXPECT_EQ(c.status, finalStatus(v));
        // `$@` is echoed joined by single spaces. The second argument of startValidationForAU
        // chose -q here; true gives -qp, as the next test shows.
        EXPECT_EQ("-v aufx abcd efgh -q -de -work_ui\n", readFile(tool.file("arguments")));
    }
}

TEST(XAUValidator, OfflineEffectsTakeTheConverterTypeWithOlderPrograms)
{
    struct Case {
        const char* version;
        const char* type;
    } cases[] = { { "1.1.0", "aufc" }, { "1.2.0", "auol" } };
    for (const Case& c : cases) {
        FakeTool tool(std::string("echo ") + c.version + "; exit 0", "exit 0");
        XAUValidator v;
        const ComponentDescription offline { kAudioUnitType_OfflineEffect, 'abcd', 'efgh', 0, 0 };
        ASSERT_TRUE(v.startValidationForAU(&offline, true));
        // The script writes `arguments` itself, so the file is complete once the program has
        // ended.
        finalStatus(v);
        EXPECT_EQ(
            std::string("-v ") + c.type + " abcd efgh -qp -de -work_ui\n", readFile(tool.file("arguments")));
    }
}

TEST(XAUValidator, VersionIsTheFirstLineWithinBounds)
{
    // Each part takes one byte: 20.20.40 becomes 0x14, 0x14, 0x28, that is 0x141428. Lines that
    // are no version are passed over, so 2.3.4 wins over the later 1.2.0. Rejected as 0 are a
    // major number of 0 or 21, a minor of 21, a last part of 41, a version of two parts, and a
    // good line from a program that exits with 1.
    struct Case {
        const char* script;
        SInt32 version;
    } cases[] = {
        { "echo 1.2.0; exit 0", 0x10200 },
        { "echo 'version follows'; echo 2.3.4; echo 1.2.0; exit 0", 0x20304 },
        { "echo 20.20.40; exit 0", 0x141428 },
        { "echo 0.5.0; exit 0", 0 },
        { "echo 21.0.0; exit 0", 0 },
        { "echo 1.21.0; exit 0", 0 },
        { "echo 1.0.41; exit 0", 0 },
        { "echo 1.2; exit 0", 0 },
        { "echo 1.2.0; exit 1", 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        FakeTool tool(c.script, "exit 0");
        EXPECT_EQ(c.version, XAUValidator::scalarAuvalVersion());
    }
}

TEST(XAUValidator, NoVersionIsAskedForAgainAndAHangingProgramIsStopped)
{
    // `exec` keeps the shell's pid, so the pid written is that of the sleep, and a TERM ignored by
    // the shell stays ignored across it: TERM does not end this program.
    FakeTool tool("echo $$ > \"$(dirname \"$0\")/version-pid\"; trap '' TERM; exec sleep 30", "exit 0");
    EXPECT_EQ(0, XAUValidator::scalarAuvalVersion());
    const pid_t pid = pid_t(std::atoi(readFile(tool.file("version-pid")).c_str()));
    EXPECT_FALSE(processExists(pid)) << "stopped and reaped";
    EXPECT_EQ(0, XAUValidator::scalarAuvalVersion());
    // Two questions, two runs: a 0 is not kept as an answer.
    EXPECT_EQ("run\nrun\n", readFile(tool.file("calls")));
}

TEST(XAUValidator, OutputArrivesInChunksWithWholeCharacters)
{
    // 255 ASCII bytes, then a two-byte character split across the first two reads of 256 bytes.
    const std::string first(255, 'a');
    FakeTool tool("echo 1.2.0; exit 0", "printf '" + first + "é" + std::string(600, 'b') + "ü'");
    XAUValidator v;
    ASSERT_TRUE(v.startValidationForAU(&kEffect, true));
    QString all;
    int chunks = 0;
    for (;;) {
        // Read before the draining loop, so output written just before the end is still fetched by
        // one more pass. Asked the other way round, text arriving between the last fetch and the
        // end would be lost.
        const bool ended = v.status() != XAUValidator::Running;
        std::optional<QString> chunk;
        while ((chunk = v.pendingOutput())) {
            EXPECT_FALSE(chunk->contains(QChar::ReplacementCharacter));
            all += *chunk;
            ++chunks;
        }
        if (ended)
            break;
    }
    EXPECT_EQ(QString::fromStdString(first + "é" + std::string(600, 'b') + "ü"), all);
    EXPECT_GT(chunks, 1);
}

TEST(XAUValidator, AnAbortedProgramIsKilledAndReapedWithoutAnyoneAskingAgain)
{
    // The first program ends at a TERM; the second ignores it and has to be killed.
    struct Case {
        const char* body;
    } cases[] = { { "exec sleep 30" }, { "trap '' TERM; while :; do sleep 1; done" } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        FakeTool tool("echo 1.2.0; exit 0", c.body);
        XAUValidator v;
        ASSERT_TRUE(v.startValidationForAU(&kEffect, false));
        EXPECT_EQ(XAUValidator::Running, v.status());
        EXPECT_TRUE(v.privGetPSN());
        // Taken while the program runs. Nothing asks for the status between abort() and the check
        // below, so abort() itself has to have waited for the process.
        const pid_t pid = v.processIdentifier();
        v.abort();
        EXPECT_FALSE(processExists(pid));
        EXPECT_EQ(XAUValidator::Running, v.status()) << "an aborted validation has no result";
        EXPECT_FALSE(v.privGetPSN());
    }
}

// The real program, found beside the library, on the fixture plug-ins and an installed one.
TEST(XAUValidator, ValidationProgramJudgesThePlugIns)
{
    lv2fixture::folder();
    XAUValidator::forgetAuvalVersion();
    EXPECT_EQ(0x10200, XAUValidator::scalarAuvalVersion());
    struct Case {
        const char* uri;
        SInt32 status;
    } cases[] = {
        { "urn:loopwright:test:gain", XAUValidator::Passed },
        { "urn:loopwright:test:nan", XAUValidator::Failed },
        { "urn:loopwright:test:crash", XAUValidator::Crashed },
        { "urn:loopwright:test:feature", XAUValidator::CannotOpen },
        { "http://drobilla.net/plugins/mda/Detune", XAUValidator::Passed },
        { "http://drobilla.net/plugins/mda/JX10", XAUValidator::Passed },
    };
    // The URI is in the component's info string, a Pascal string: p[0] is the length and the text
    // starts at p + 1. `info` is dereferenced anew in each round, as its block may move when
    // another string is stored. The description is cleared after a miss, so an unknown URI gives a
    // type of 0.
    auto find = [](const char* uri) {
        Handle info = NewHandle(0);
        ComponentDescription d {};
        for (Component c = FindNextComponent(nullptr, nullptr); c; c = FindNextComponent(c, nullptr)) {
            GetComponentInfo(c, &d, nullptr, info, nullptr);
            const auto* p = reinterpret_cast<const unsigned char*>(*info);
            if (std::string(reinterpret_cast<const char*>(p + 1), p[0]) == uri)
                break;
            d = {};
        }
        DisposeHandle(info);
        return d;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        const ComponentDescription d = find(c.uri);
        ASSERT_NE(0u, d.componentType);
        XAUValidator v;
        ASSERT_TRUE(v.startValidationForAU(&d, true));
        QString output;
        const SInt32 status = finalStatus(v);
        while (auto chunk = v.pendingOutput())
            output += *chunk;
        EXPECT_EQ(c.status, status) << output.toStdString();
    }

    // A plug-in that never returns from its run function: aborted, then killed and reaped.
    XAUValidator v;
    const ComponentDescription hang = find("urn:loopwright:test:hang");
    ASSERT_TRUE(v.startValidationForAU(&hang, true));
    QString output;
    while (!output.contains(QStringLiteral("Rendering"))) {
        // Ends the wait as well if the program stops before it has rendered; without this the loop
        // would never finish.
        ASSERT_EQ(XAUValidator::Running, v.status()) << output.toStdString();
        if (auto chunk = v.pendingOutput())
            output += *chunk;
    }
    const pid_t pid = v.processIdentifier();
    v.abort();
    EXPECT_FALSE(processExists(pid)) << "no process and no zombie left";
}

} // namespace
