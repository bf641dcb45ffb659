// Registering the components a bundle file lists: each registered with its entry routine from
// the bundle's code; bundles without code or with a malformed list are refused.

#include <AudioUnit/Components.h>

#include <CoreServices/FileRefs.h>
#include <TestScratch.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace
{

namespace fs = std::filesystem;

// A bundle whose code is a copy of the maths library: its "cos" stands in for an entry routine
// that is never called.
fs::path makeBundle(const lwtest::ScratchDir& scratch, const std::string& name, const std::string& components,
    bool withCode = true)
{
    const fs::path folder = scratch / name;
    fs::create_directories(folder);
    std::ofstream(folder / "Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>CFBundleExecutable</key><string>code.so</string>"
        << components << "</dict></plist>\n";
    // The property list names code.so either way; leaving out the copy makes a bundle that
    // promises code it doesn't have.
    if (withCode)
        fs::copy_file("/lib/x86_64-linux-gnu/libm.so.6", folder / "code.so");
    return folder;
}

std::string component(const std::string& subtype, const std::string& entry)
{
    // The subtype goes in unchecked, so a test can write a malformed list by passing a code that
    // isn't four characters long.
    return "<dict><key>type</key><string>aufx</string><key>subtype</key><string>" + subtype
        + "</string><key>manufacturer</key><string>test</string><key>name</key><string>Test: Unit</string>"
          "<key>entry</key><string>"
        + entry + "</string></dict>";
}

OSErr registerFolder(const fs::path& folder)
{
    FSRef ref;
    // The -1 differs from the -43 and -50 that the tests expect, so a path that can't be turned
    // into a reference doesn't pass for a refusal.
    if (FSPathMakeRef(reinterpret_cast<const UInt8*>(folder.c_str()), &ref, nullptr) != noErr)
        return -1;
    return RegisterComponentFileRef(&ref, 0);
}

TEST(ComponentFile, RegistersEveryListedComponentWithItsEntryRoutine)
{
    lwtest::ScratchDir scratch;
    // Both entry names are functions the maths library exports, so looking them up succeeds. The
    // test finds the components but doesn't open them, so neither function is called as an entry
    // routine.
    const fs::path bundle = makeBundle(scratch, "Two.component",
        "<key>Components</key><array>" + component("one1", "cos") + component("two2", "sin") + "</array>");
    ASSERT_EQ(registerFolder(bundle), noErr);
    for (OSType subtype : { OSType('one1'), OSType('two2') }) {
        ComponentDescription looking { 'aufx', subtype, 'test', 0, 0 };
        Component found = FindNextComponent(nullptr, &looking);
        ASSERT_NE(found, nullptr);
        UnregisterComponent(found);
    }
}

TEST(ComponentFile, BundlesWithoutCodeOrWithAMalformedListAreRefused)
{
    lwtest::ScratchDir scratch;
    struct Case {
        const char* name;
        std::string list;
        bool withCode;
        OSErr expected;
    };
    // A missing code file gives -43. The other cases have code and give -50: no component list, a
    // subtype of seven characters where a code has four, and an entry name the library doesn't
    // export.
    const Case cases[] = {
        { "NoCode.component", "<key>Components</key><array>" + component("none", "cos") + "</array>", false,
            -43 },
        { "NoList.component", "", true, -50 },
        { "LongCode.component", "<key>Components</key><array>" + component("toolong", "cos") + "</array>",
            true, -50 },
        { "NoEntry.component",
            "<key>Components</key><array>" + component("miss", "noSuchRoutine") + "</array>", true, -50 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(registerFolder(makeBundle(scratch, c.name, c.list, c.withCode)), c.expected) << c.name;
    // A refusal must also leave nothing behind, so the component whose entry routine wasn't found
    // can't turn up in a search.
    ComponentDescription missing { 'aufx', 'miss', 'test', 0, 0 };
    EXPECT_EQ(FindNextComponent(nullptr, &missing), nullptr);
    EXPECT_EQ(RegisterComponentFileRef(nullptr, 0), -50);
}

} // namespace
