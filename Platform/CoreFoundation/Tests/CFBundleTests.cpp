// Bundles: folders found beside the executable, info keys, resources and string tables.

#include <CoreFoundation/CFBundle.h>
#include <CoreFoundation/CFString.h>
#include <CoreFoundation/CFURL.h>

#include <CoreFoundation/CFScoped.h>
#include <TestScratch.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace
{

// Gives an empty string for a null URL or a path that does not fit, so "no URL" can be compared
// like any other result.
std::string pathOf(CFURLRef url)
{
    char buffer[4096];
    if (!url || !CFURLGetFileSystemRepresentation(url, true, reinterpret_cast<UInt8*>(buffer), sizeof buffer))
        return {};
    return buffer;
}

// A null string and text that does not fit in 1024 bytes with its terminator both give "", the
// same as a string that is really empty.
std::string text(CFStringRef s)
{
    char buffer[1024];
    return s && CFStringGetCString(s, buffer, sizeof buffer, kCFStringEncodingUTF8) ? buffer : "";
}

// A bundle folder in share/loopwright beside the test executable, removed afterwards.
class BundleBesideExecutable : public testing::Test
{
protected:
    // Runs once before the first test of the suite, so the folders are in place before any lookup
    // by identifier.
    static void SetUpTestSuite()
    {
        // The link names the running executable, so the folder is found whatever the working
        // directory is. This needs Linux's /proc.
        root = fs::read_symlink("/proc/self/exe").parent_path() / "share" / "loopwright";
        folder = root / "CFBundleTestKit";
        fs::create_directories(folder / "Sub");
        // There is no CFBundleName here on purpose of the first test, which expects the folder's
        // name in its place.
        std::ofstream(folder / "Info.plist") << R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>CFBundleIdentifier</key><string>org.loopwright.test.kit</string>
<key>Flavour</key><string>plain</string></dict></plist>)";
        std::ofstream(folder / "Localizable.strings") << R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>bytes</key><string>Bytes</string></dict></plist>)";
        std::ofstream(folder / "Default Values.plist") << "<plist/>";
        std::ofstream(folder / "Sub" / "Inner.txt") << "x";
        fs::create_directories(root / "Unnamed");
    }
    // The parent of root is the share folder, so everything under it goes, the Unnamed folder
    // included.
    static void TearDownTestSuite() { fs::remove_all(root.parent_path()); }
    // Static because the suite's set-up has no test object; the tests read the same two paths.
    static inline fs::path root;
    static inline fs::path folder;
};

} // namespace

TEST_F(BundleBesideExecutable, LibraryBundleIsFoundByIdentifierWithItsInfoKeys)
{
    CFBundleRef b = CFBundleGetBundleWithIdentifier(CFSTR("org.loopwright.test.kit"));
    ASSERT_TRUE(b);
    EXPECT_EQ(text(static_cast<CFStringRef>(CFBundleGetValueForInfoDictionaryKey(b, kCFBundleNameKey))),
        "CFBundleTestKit");
    EXPECT_EQ(
        text(static_cast<CFStringRef>(CFBundleGetValueForInfoDictionaryKey(b, CFSTR("Flavour")))), "plain");
    // A second lookup gives the same object, not an equal one. The tests do not own what a Get
    // call returns, so none of them releases it.
    EXPECT_EQ(CFBundleGetBundleWithIdentifier(CFSTR("org.loopwright.test.kit")), b);
    // A folder without Info.plist takes its identifier from its name.
    EXPECT_TRUE(CFBundleGetBundleWithIdentifier(CFSTR("org.loopwright.Unnamed")));
    EXPECT_FALSE(CFBundleGetBundleWithIdentifier(CFSTR("org.loopwright.absent")));
}

// The two rows with ".." lead back to the kit's own Info.plist, which exists. An empty result
// therefore shows that the path was refused, not that the file was missing.
TEST_F(BundleBesideExecutable, ResourcesAreFoundByNameAndTypeAndNeverOutsideTheFolder)
{
    CFBundleRef b = CFBundleGetBundleWithIdentifier(CFSTR("org.loopwright.test.kit"));
    ASSERT_TRUE(b);
    struct Case {
        CFStringRef name, type, sub;
        std::string expected; // relative to the bundle folder; "" for none
    } cases[] = {
        { CFSTR("Default Values"), CFSTR("plist"), nullptr, "Default Values.plist" },
        { CFSTR("Default Values.plist"), nullptr, nullptr, "Default Values.plist" },
        { CFSTR("Inner"), CFSTR("txt"), CFSTR("Sub"), "Sub/Inner.txt" },
        { CFSTR("Missing"), CFSTR("plist"), nullptr, "" },
        { CFSTR("../CFBundleTestKit/Info"), CFSTR("plist"), nullptr, "" },
        { CFSTR("Info"), CFSTR("plist"), CFSTR("../CFBundleTestKit"), "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(text(c.name));
        const CFScoped<CFURLRef> url(CFBundleCopyResourceURL(b, c.name, c.type, c.sub));
        // A null URL becomes "" in pathOf, which matches the rows that expect nothing.
        EXPECT_EQ(pathOf(url.get()), c.expected.empty() ? "" : (folder / c.expected).string());
    }
}

TEST_F(BundleBesideExecutable, LocalizedStringFallsBackToValueThenKey)
{
    CFBundleRef b = CFBundleGetBundleWithIdentifier(CFSTR("org.loopwright.test.kit"));
    ASSERT_TRUE(b);
    // No table name and "Localizable" both reach Localizable.strings. "KB" is not in it, so the
    // given value is returned, or the key when that value is empty. The table "Other" has no file,
    // so the result is the key "bytes" and not the translated "Bytes".
    struct Case {
        CFStringRef key, value, table;
        const char* expected;
    } cases[] = {
        { CFSTR("bytes"), nullptr, nullptr, "Bytes" },
        { CFSTR("bytes"), nullptr, CFSTR("Localizable"), "Bytes" },
        { CFSTR("KB"), CFSTR("kilobytes"), nullptr, "kilobytes" },
        { CFSTR("KB"), CFSTR(""), nullptr, "KB" },
        { CFSTR("bytes"), nullptr, CFSTR("Other"), "bytes" },
    };
    for (const auto& c : cases) {
        // The temporary owner lives to the end of the whole expression, so the string is still
        // valid while text copies it.
        EXPECT_EQ(text(CFScoped<CFStringRef>(CFBundleCopyLocalizedString(b, c.key, c.value, c.table)).get()),
            c.expected);
    }
}

TEST(CFBundle, MainBundleIsNamedAfterTheExecutable)
{
    CFBundleRef main = CFBundleGetMainBundle();
    ASSERT_TRUE(main);
    // The expected names come from the running file, so renaming the test binary does not break
    // the test.
    const std::string executable = std::filesystem::read_symlink("/proc/self/exe").filename();
    EXPECT_EQ(text(CFBundleGetIdentifier(main)), "org.loopwright." + executable);
    EXPECT_EQ(text(static_cast<CFStringRef>(CFBundleGetValueForInfoDictionaryKey(main, kCFBundleNameKey))),
        executable);
    // Looking up the main bundle's own identifier must give the main bundle itself, not a second
    // object.
    EXPECT_EQ(CFBundleGetBundleWithIdentifier(CFBundleGetIdentifier(main)), main);
}

TEST(CFBundle, BundleMadeFromAFolderURL)
{
    lwtest::ScratchDir scratch;
    const std::string p = scratch.path().string();
    const CFScoped<CFURLRef> url(CFURLCreateFromFileSystemRepresentation(
        nullptr, reinterpret_cast<const UInt8*>(p.data()), static_cast<CFIndex>(p.size()), true));
    const CFScoped<CFBundleRef> b(CFBundleCreate(nullptr, url.get()));
    ASSERT_TRUE(b);
    const CFScoped<CFURLRef> resources(CFBundleCopyResourcesDirectoryURL(b.get()));
    // Compares the folders themselves and not the spelling of their paths, so a trailing slash or
    // a symbolic link makes no difference.
    EXPECT_TRUE(fs::equivalent(pathOf(resources.get()), scratch.path()));
}
