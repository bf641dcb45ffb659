#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

// Every XDG folder the test main sets lies inside the scratch folder; the runtime one is private,
// or Qt warns on every widget test.
TEST(TestMain, PointsXDGFoldersIntoThePrivateScratch)
{
    const char* scratch = std::getenv("LW_TEST_SCRATCH");
    ASSERT_NE(scratch, nullptr);
    const fs::path root = fs::canonical(scratch);
    for (const char* variable : { "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR" }) {
        SCOPED_TRACE(variable);
        const char* value = std::getenv(variable);
        ASSERT_NE(value, nullptr);
        const fs::path folder = fs::canonical(value);
        EXPECT_EQ(folder.parent_path(), root);
        struct stat info {
        };
        ASSERT_EQ(stat(folder.c_str(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        EXPECT_EQ(info.st_uid, getuid());
    }
}

namespace
{

struct FixtureRun {
    int status = -1;
    std::string output;
};

// Runs the two-file fixture executable with the given environment and arguments.
FixtureRun runFixture(const std::string& environment, const std::string& arguments)
{
    const std::string command
        = "env -u CI -u LW_STRICT_SKIPS -u LW_ALLOW_SKIPS -u LW_TEST_LOG -u GTEST_FILTER " + environment
        + " " LW_TEST_MAIN_FIXTURE " " + arguments + " 2>&1";
    FixtureRun run;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return run;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        run.output.append(buffer, n);
    const int status = ::pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

bool ran(const FixtureRun& run, const std::string& test)
{
    return run.output.find("[       OK ] " + test) != std::string::npos;
}

} // namespace

// CTest runs each test file of a shared executable as its own entry.
TEST(TestMain, RunsTheTestsOfTheNamedFileOnly)
{
    const struct {
        const char* arguments;
        int status;
        std::vector<const char*> run, notRun;
    } cases[] = {
        { "--lw_test_file=AlphaCases", 0, { "Alpha.One", "Alpha.Two" }, { "Beta.Plain" } },
        { "--lw_test_file=BetaCases", 0, { "Beta.Plain" }, { "Alpha.One" } },
        // A death test or a child process names its test: that filter wins.
        { "--lw_test_file=AlphaCases --gtest_filter=Beta.Plain", 0, { "Beta.Plain" }, { "Alpha.One" } },
        // A misspelt file must not pass for a file whose tests all passed.
        { "--lw_test_file=GammaCases", 1, {}, { "Alpha.One", "Beta.Plain" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const FixtureRun run = runFixture("", c.arguments);
        EXPECT_EQ(run.status, c.status) << run.output;
        for (const char* test : c.run)
            EXPECT_TRUE(ran(run, test)) << test << "\n" << run.output;
        for (const char* test : c.notRun)
            EXPECT_FALSE(ran(run, test)) << test << "\n" << run.output;
    }
}

// In a strict run a skip for a missing tool fails, and names the test and its reason; a skip of
// the test's own design still passes; LW_ALLOW_SKIPS lets a developer without the tools run.
TEST(TestMain, AStrictRunFailsOnASkipThatIsNotTheTestsDesign)
{
    const struct {
        const char* environment;
        int status;
    } cases[] = {
        { "LW_FIXTURE_SKIP=1", 0 }, { "LW_FIXTURE_SKIP=1 LW_STRICT_SKIPS=1", 1 },
        { "LW_FIXTURE_SKIP=1 CI=true", 1 }, { "LW_FIXTURE_SKIP=1 CI=true LW_ALLOW_SKIPS=1", 0 },
        { "LW_STRICT_SKIPS=1", 0 }, // the design skip alone
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.environment);
        const FixtureRun run = runFixture(c.environment, "--lw_test_file=BetaCases");
        EXPECT_EQ(run.status, c.status) << run.output;
        const bool named
            = run.output.find("SKIPPED Beta.SkipsForAMissingTool: the fixture tool is not installed")
            != std::string::npos;
        EXPECT_EQ(named, c.status != 0) << run.output;
        EXPECT_EQ(run.output.find("SKIPPED Beta.SkipsByDesign"), std::string::npos) << run.output;
    }
}

// The log that make test's summary reads: the run, each skip with its kind and reason, the result.
TEST(TestMain, LogsTheRunItsSkipsAndItsResult)
{
    const fs::path log = fs::path(std::getenv("LW_TEST_SCRATCH")) / "main-log.tsv";
    fs::remove(log);
    const FixtureRun run
        = runFixture("LW_FIXTURE_SKIP=1 LW_TEST_NAME=Fixture.BetaCases LW_TEST_LOG=" + log.string(),
            "--lw_test_file=BetaCases");
    ASSERT_EQ(run.status, 0) << run.output;
    std::ifstream in(log);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line.substr(0, line.find('\t')) + " " + line.substr(line.rfind('\t') + 1));
    EXPECT_EQ(lines,
        (std::vector<std::string> { "start ",
            "skip Beta.SkipsForAMissingTool the fixture tool is not installed",
            "skip-by-design Beta.SkipsByDesign [by design] started by its parent test", "pass " }));
    // A child process a test starts is part of its parent's run: it logs nothing.
    fs::remove(log);
    runFixture("LW_TEST_LOG=" + log.string(), "--lw_test_file=BetaCases --gtest_filter=Beta.Plain");
    EXPECT_FALSE(fs::exists(log));
}
