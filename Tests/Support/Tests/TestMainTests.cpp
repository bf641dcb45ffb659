#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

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
