// The main of every test executable. Whoever starts it (CTest, a shell, a debugger), the tests
// see a scratch home and scratch XDG folders (the runtime one private, as Qt insists), so no test
// touches the user's own settings, and the Qt platform is the offscreen one.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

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

} // namespace

int main(int argc, char** argv)
{
    useScratchFolders();
    testing::InitGoogleMock(&argc, argv);
    int result = RUN_ALL_TESTS();
    removeOwnScratch();
    return result;
}
