// The main of every test executable. Whoever starts it (CTest, a shell, a debugger), the tests
// see a scratch home and scratch XDG folders (the runtime one private, as Qt insists), so no test
// touches the user's own settings, and the Qt platform is the offscreen one.
//
// A component's test files share one executable; `--lw_test_file=<File>` runs the tests of
// Tests/<File>.cpp only (an explicit --gtest_filter wins, as death tests and child processes pass
// one). In a strict run (`CI=true` or `LW_STRICT_SKIPS=1`, unless `LW_ALLOW_SKIPS=1`) a skipped test
// fails the run, unless the skip is the test's own design (TestSkips.h): a missing tool or a
// server that did not start must not pass for a green run. With `LW_TEST_LOG`, each run appends
// what it ran and skipped to that file, which `tools/test-summary` reads.

#include "TestSkips.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace
{

// Made when the caller gave no scratch folder (a test run by hand); removed at exit by the
// process that made it, never by a forked child that exits.
std::filesystem::path ownScratch;
pid_t ownScratchProcess = 0;

void removeOwnScratch()
{
    std::error_code ec;
    if (!ownScratch.empty() && ownScratchProcess == getpid())
        std::filesystem::remove_all(ownScratch, ec);
}

void useScratchFolders()
{
    std::filesystem::path scratch;
    if (const char* given = std::getenv("LW_TEST_SCRATCH"); given && *given) {
        scratch = given;
    } else {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/lw-test-XXXXXX";
        if (!mkdtemp(pattern.data())) {
            std::perror("test main: cannot create a scratch folder");
            std::exit(2);
        }
        scratch = ownScratch = pattern;
        ownScratchProcess = getpid();
        std::atexit(removeOwnScratch);
        setenv("LW_TEST_SCRATCH", pattern.c_str(), 1);
    }
    std::filesystem::create_directories(scratch);
    const std::pair<const char*, const char*> folders[] = {
        { "HOME", "" },
        { "XDG_CONFIG_HOME", "config" },
        { "XDG_CACHE_HOME", "cache" },
        { "XDG_DATA_HOME", "data" },
        { "XDG_RUNTIME_DIR", "runtime" },
    };
    for (auto [variable, sub] : folders) {
        auto path = *sub ? scratch / sub : scratch;
        std::filesystem::create_directories(path);
        if (*sub)
            std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        setenv(variable, path.c_str(), 1);
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

bool flagSet(const char* name)
{
    const char* value = std::getenv(name);
    return value && *value && std::strcmp(value, "0") != 0 && std::strcmp(value, "false") != 0;
}

bool strictSkips()
{
    if (flagSet("LW_ALLOW_SKIPS"))
        return false;
    const char* ci = std::getenv("CI");
    return flagSet("LW_STRICT_SKIPS") || (ci && std::strcmp(ci, "true") == 0);
}

// Takes `--lw_test_file=<File>` out of the arguments; empty when none was given.
std::string takeTestFile(int& argc, char** argv)
{
    constexpr std::string_view flag = "--lw_test_file=";
    std::string file;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg.substr(0, flag.size()) == flag)
            file = arg.substr(flag.size());
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    argv[argc] = nullptr;
    return file;
}

bool hasExplicitFilter(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]).substr(0, 15) == "--gtest_filter=")
            return true;
    return std::getenv("GTEST_FILTER") != nullptr;
}

// The full names of the tests defined in Tests/<file>.cpp, as one GoogleTest filter.
std::string filterForFile(const std::string& file, int& count)
{
    std::string filter;
    count = 0;
    const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
    for (int s = 0; s < unit.total_test_suite_count(); ++s) {
        const testing::TestSuite& suite = *unit.GetTestSuite(s);
        for (int t = 0; t < suite.total_test_count(); ++t) {
            const testing::TestInfo& info = *suite.GetTestInfo(t);
            if (std::filesystem::path(info.file()).stem() != file)
                continue;
            if (!filter.empty())
                filter += ':';
            filter += std::string(info.test_suite_name()) + '.' + info.name();
            ++count;
        }
    }
    return filter;
}

std::string skipReason(const testing::TestResult& result)
{
    for (int i = 0; i < result.total_part_count(); ++i) {
        const testing::TestPartResult& part = result.GetTestPartResult(i);
        if (part.skipped())
            return part.message();
    }
    return {};
}

// Collects the skips, counts the ones that may not pass in a strict run, and logs the run.
class SkipWatch : public testing::EmptyTestEventListener
{
public:
    SkipWatch(bool strict, std::string logPath, std::string runName)
        : strict_(strict)
        , logPath_(std::move(logPath))
        , runName_(std::move(runName))
    {
    }

    void OnTestProgramStart(const testing::UnitTest&) override { log("start", ""); }

    void OnTestEnd(const testing::TestInfo& info) override
    {
        const testing::TestResult& result = *info.result();
        if (!result.Skipped())
            return;
        std::string reason = skipReason(result);
        const bool byDesign = reason.rfind(lwtest::kDesignSkipMark, 0) == 0;
        const std::string name = std::string(info.test_suite_name()) + '.' + info.name();
        if (!byDesign && strict_)
            refused_.push_back(name + ": " + reason);
        for (char& c : reason)
            if (c == '\n')
                c = ' ';
        log(byDesign ? "skip-by-design" : "skip", name + " " + reason);
    }

    void OnTestProgramEnd(const testing::UnitTest& unit) override
    {
        log(unit.Passed() && refused_.empty() ? "pass" : "fail", "");
        if (refused_.empty())
            return;
        std::fprintf(stderr,
            "\n%zu test(s) skipped for a missing tool or server; a strict run (CI=true or LW_STRICT_SKIPS=1) "
            "counts that as a failure, LW_ALLOW_SKIPS=1 lets it pass:\n",
            refused_.size());
        for (const auto& line : refused_)
            std::fprintf(stderr, "  SKIPPED %s\n", line.c_str());
    }

    bool refusedAny() const { return !refused_.empty(); }

private:
    void log(const char* what, const std::string& detail) const
    {
        if (logPath_.empty())
            return;
        std::ofstream out(logPath_, std::ios::app);
        out << what << '\t' << runName_ << '\t' << getpid() << '\t' << detail << '\n';
    }

    bool strict_;
    std::string logPath_;
    std::string runName_;
    std::vector<std::string> refused_;
};

} // namespace

int main(int argc, char** argv)
{
    useScratchFolders();
    const std::string testFile = takeTestFile(argc, argv);
    const bool explicitFilter = hasExplicitFilter(argc, argv);
    testing::InitGoogleMock(&argc, argv);

    if (!testFile.empty() && !explicitFilter) {
        int count = 0;
        const std::string filter = filterForFile(testFile, count);
        if (count == 0) {
            std::fprintf(stderr, "test main: this executable holds no tests of %s.cpp\n", testFile.c_str());
            return 1;
        }
        GTEST_FLAG_SET(filter, filter);
    }

    const char* logPath = std::getenv("LW_TEST_LOG");
    const char* runName = std::getenv("LW_TEST_NAME");
    const std::string name = runName && *runName ? runName : testFile;
    // Only CTest's runs of a test file are logged: a child process a test starts (a death test, an
    // entry point run with its own filter) is part of its parent's run.
    const bool logged = logPath && !testFile.empty() && !explicitFilter;
    auto* watch = new SkipWatch(strictSkips(), logged ? logPath : "", name);
    testing::UnitTest::GetInstance()->listeners().Append(watch);

    int result = RUN_ALL_TESTS();
    if (result == 0 && watch->refusedAny())
        result = 1;
    removeOwnScratch();
    return result;
}
