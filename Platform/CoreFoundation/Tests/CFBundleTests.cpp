// Bundles: folders found beside the executable, info keys, resources and string tables.

#include <CoreFoundation/CFBundle.h>
#include <CoreFoundation/CFString.h>
#include <CoreFoundation/CFURL.h>

#include <TestScratch.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace
{

std::string pathOf(CFURLRef url)
{
    char buffer[4096];
    if (!url || !CFURLGetFileSystemRepresentation(url, true, reinterpret_cast<UInt8*>(buffer), sizeof buffer))
        return {};
    return buffer;
}

std::string text(CFStringRef s)
{
    char buffer[1024];
    return s && CFStringGetCString(s, buffer, sizeof buffer, kCFStringEncodingUTF8) ? buffer : "";
}

// A bundle folder in share/loopwright beside the test executable, removed afterwards.
class BundleBesideExecutable : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        root = fs::read_symlink("/proc/self/exe").parent_path() / "share" / "loopwright";
        folder = root / "CFBundleTestKit";
        fs::create_directories(folder / "Sub");
        std::ofstream(folder / "Info.plist") << R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>CFBundleIdentifier</key><string>org.loopwright.test.kit</string>
<key>Flavour</key><string>plain</string></dict></plist>)";
        std::ofstream(folder / "Localizable.strings") << R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>bytes</key><string>Bytes</string></dict></plist>)";
        std::ofstream(folder / "Default Values.plist") << "<plist/>";
        std::ofstream(folder / "Sub" / "Inner.txt") << "x";
        fs::create_directories(root / "Unnamed");
    }
    static void TearDownTestSuite() { fs::remove_all(root.parent_path()); }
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
    EXPECT_EQ(CFBundleGetBundleWithIdentifier(CFSTR("org.loopwright.test.kit")), b);
    // A folder without Info.plist takes its identifier from its name.
    EXPECT_TRUE(CFBundleGetBundleWithIdentifier(CFSTR("org.loopwright.Unnamed")));
    EXPECT_FALSE(CFBundleGetBundleWithIdentifier(CFSTR("org.loopwright.absent")));
}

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
        CFURLRef url = CFBundleCopyResourceURL(b, c.name, c.type, c.sub);
        EXPECT_EQ(pathOf(url), c.expected.empty() ? "" : (folder / c.expected).string());
        if (url)
            CFRelease(url);
    }
}

TEST_F(BundleBesideExecutable, LocalizedStringFallsBackToValueThenKey)
{
    CFBundleRef b = CFBundleGetBundleWithIdentifier(CFSTR("org.loopwright.test.kit"));
    ASSERT_TRUE(b);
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
        CFStringRef s = CFBundleCopyLocalizedString(b, c.key, c.value, c.table);
        EXPECT_EQ(text(s), c.expected);
        CFRelease(s);
    }
}

TEST(CFBundle, MainBundleIsNamedAfterTheExecutable)
{
    CFBundleRef main = CFBundleGetMainBundle();
    ASSERT_TRUE(main);
    EXPECT_EQ(text(CFBundleGetIdentifier(main)), "org.loopwright.Platform_CoreFoundation_CFBundleTests");
    EXPECT_EQ(text(static_cast<CFStringRef>(CFBundleGetValueForInfoDictionaryKey(main, kCFBundleNameKey))),
        "Platform_CoreFoundation_CFBundleTests");
    EXPECT_EQ(CFBundleGetBundleWithIdentifier(CFBundleGetIdentifier(main)), main);
}

TEST(CFBundle, BundleMadeFromAFolderURL)
{
    lwtest::ScratchDir scratch;
    const std::string p = scratch.path().string();
    CFURLRef url = CFURLCreateFromFileSystemRepresentation(
        nullptr, reinterpret_cast<const UInt8*>(p.data()), static_cast<CFIndex>(p.size()), true);
    CFBundleRef b = CFBundleCreate(nullptr, url);
    ASSERT_TRUE(b);
    CFURLRef resources = CFBundleCopyResourcesDirectoryURL(b);
    EXPECT_TRUE(fs::equivalent(pathOf(resources), scratch.path()));
    CFRelease(resources);
    CFRelease(b);
    CFRelease(url);
}
