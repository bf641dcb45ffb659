// XDG base folders: the variables when usable, the defaults under the home folder otherwise,
// and the password entry when even HOME is missing.

#include <CoreFoundation/XDGFolders.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <pwd.h>
#include <string>
#include <unistd.h>

namespace
{

// SetUp and TearDown both walk this list; a test that sets a variable outside it would leak the
// value into later tests.
const char* const kVariables[] = { "HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME" };

// Clears the variables for one test and puts the test runner's values back afterwards.
class XDGFolders : public testing::Test
{
protected:
    void SetUp() override
    {
        for (const char* name : kVariables) {
            // The value is copied into a std::string before unsetenv, which may invalidate the
            // pointer from getenv. A variable that was not set gets no entry.
            if (const char* value = std::getenv(name))
                m_saved[name] = value;
            ::unsetenv(name);
        }
    }

    void TearDown() override
    {
        for (const char* name : kVariables) {
            // A missing entry means the variable was unset before the test, so it is unset again
            // rather than set to an empty string.
            auto it = m_saved.find(name);
            if (it != m_saved.end())
                ::setenv(name, it->second.c_str(), 1);
            else
                ::unsetenv(name);
        }
    }

    // The final 1 overwrites an existing value, which lets a test set the same variable several
    // times.
    static void set(const char* name, const char* value) { ::setenv(name, value, 1); }

    std::map<std::string, std::string> m_saved;
};

} // namespace

TEST_F(XDGFolders, UnsetVariablesFallBackToTheDefaultsUnderHome)
{
    set("HOME", "/home/tester");
    EXPECT_EQ(xdg::homeFolder(), "/home/tester");
    EXPECT_EQ(xdg::configHome(), "/home/tester/.config");
    EXPECT_EQ(xdg::cacheHome(), "/home/tester/.cache");
    EXPECT_EQ(xdg::dataHome(), "/home/tester/.local/share");
}

TEST_F(XDGFolders, AbsoluteVariablesWinAndEmptyOrRelativeOnesAreIgnored)
{
    set("HOME", "/home/tester/");
    // HOME ends in a slash here, so the fallback rows also check that it is trimmed before
    // "/.config" is added.
    struct Case {
        const char* value;
        const char* config;
    } const cases[] = {
        { "/srv/config", "/srv/config" },
        { "/srv/config//", "/srv/config" },
        { "", "/home/tester/.config" },
        { "relative/config", "/home/tester/.config" },
        { "~/config", "/home/tester/.config" },
    };
    for (const auto& c : cases) {
        set("XDG_CONFIG_HOME", c.value);
        EXPECT_EQ(xdg::configHome(), c.config) << "XDG_CONFIG_HOME=" << c.value;
    }
    set("XDG_CACHE_HOME", "/var/cache/tester");
    set("XDG_DATA_HOME", "/var/data/tester");
    EXPECT_EQ(xdg::cacheHome(), "/var/cache/tester");
    EXPECT_EQ(xdg::dataHome(), "/var/data/tester");
}

TEST_F(XDGFolders, WithoutHomeThePasswordEntryGivesTheHomeFolder)
{
    const passwd* entry = ::getpwuid(::getuid());
    ASSERT_NE(entry, nullptr) << "the test user needs a password entry";
    // Copied because pw_dir points into storage that a later getpwuid call may overwrite.
    std::string expected = entry->pw_dir;
    // Trims trailing slashes as homeFolder is expected to; the size check keeps a home of "/" from
    // becoming empty.
    while (expected.size() > 1 && expected.back() == '/')
        expected.pop_back();
    EXPECT_EQ(xdg::homeFolder(), expected);
    // A root home contributes an empty prefix, giving "/.config" instead of "//.config".
    EXPECT_EQ(xdg::configHome(), (expected == "/" ? "" : expected) + "/.config");

    set("HOME", "not/absolute");
    // A relative HOME counts as missing, so the password entry is used again.
    EXPECT_EQ(xdg::homeFolder(), expected);
}

TEST_F(XDGFolders, RootHomeGivesNoDoubleSlash)
{
    set("HOME", "/");
    EXPECT_EQ(xdg::homeFolder(), "/");
    EXPECT_EQ(xdg::cacheHome(), "/.cache");
    EXPECT_EQ(xdg::expandTilde("~/Music"), "/Music");
}

TEST_F(XDGFolders, TildeExpandsOnlyAsTheFirstComponent)
{
    set("HOME", "/home/tester");
    // "~other/x" comes back unchanged: another user's home is not looked up.
    const std::pair<const char*, const char*> cases[] = {
        { "~", "/home/tester" },
        { "~/Logs/x", "/home/tester/Logs/x" },
        { "~other/x", "~other/x" },
        { "/abs/~/x", "/abs/~/x" },
        { "", "" },
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(xdg::expandTilde(in), out) << in;
}
