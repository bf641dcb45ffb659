// Loading a bundle's executable: the shared object its Info.plist names, looked up by function
// name, kept loaded whichever bundle object loaded it.

#include <CoreFoundation/CFBundle.h>
#include <CoreFoundation/CFString.h>
#include <CoreFoundation/CFURL.h>

#include <CoreFoundation/CFScoped.h>
#include <TestScratch.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace
{

namespace fs = std::filesystem;

// Writes the Info.plist before creating the bundle; the temporary stream closes at the end of its
// statement, so the file is complete when it is read. The name goes into the XML unescaped, so it
// must hold no markup characters.
CFScoped<CFBundleRef> bundleWithExecutable(const fs::path& folder, const std::string& executable)
{
    fs::create_directories(folder);
    std::ofstream(folder / "Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>CFBundleExecutable</key><string>"
        << executable << "</string></dict></plist>\n";
    const std::string p = folder.string();
    const CFScoped<CFURLRef> url(CFURLCreateFromFileSystemRepresentation(
        nullptr, reinterpret_cast<const UInt8*>(p.data()), static_cast<CFIndex>(p.size()), true));
    return CFScoped<CFBundleRef>(CFBundleCreate(nullptr, url.get()));
}

TEST(CFBundleExecutable, LoadsTheNamedSharedObjectAndFindsItsFunctions)
{
    lwtest::ScratchDir scratch;
    fs::create_directories(scratch / "Maths.bundle");
    // A real shared library under a new name, so the load has to follow the Info.plist. The path
    // is that of Debian-style x86-64 systems, and the folder must exist before the copy.
    fs::copy_file("/lib/x86_64-linux-gnu/libm.so.6", scratch / "Maths.bundle" / "maths.so");
    auto bundle = bundleWithExecutable(scratch / "Maths.bundle", "maths.so");
    ASSERT_TRUE(bundle);
    EXPECT_FALSE(CFBundleIsExecutableLoaded(bundle.get()));
    EXPECT_TRUE(CFBundleLoadExecutable(bundle.get()));
    EXPECT_TRUE(CFBundleIsExecutableLoaded(bundle.get()));
    auto cosine
        = reinterpret_cast<double (*)(double)>(CFBundleGetFunctionPointerForName(bundle.get(), CFSTR("cos")));
    // Must stop the test on null, because the next line calls through the pointer.
    ASSERT_NE(cosine, nullptr);
    EXPECT_EQ(cosine(0.0), 1.0);
    EXPECT_EQ(CFBundleGetFunctionPointerForName(bundle.get(), CFSTR("noSuchFunction")), nullptr);

    // Another bundle object of the same folder finds it loaded.
    auto again = bundleWithExecutable(scratch / "Maths.bundle", "maths.so");
    EXPECT_TRUE(CFBundleIsExecutableLoaded(again.get()));
}

// Four ways to have nothing to load: no such file, a file that is not a shared object, a name that
// leads out of the folder, and an empty name.
TEST(CFBundleExecutable, BundlesWithoutLoadableCodeAreRefused)
{
    lwtest::ScratchDir scratch;
    struct Case {
        const char* folder;
        const char* executable;
        bool makeFile;
    };
    for (const Case c :
        { Case { "Missing.bundle", "missing.so", false }, Case { "Text.bundle", "text.so", true },
            Case { "Escape.bundle", "../escape.so", false }, Case { "Empty.bundle", "", false } }) {
        // The folder is made here because an output stream does not create folders, and the helper
        // that would make it runs later.
        if (c.makeFile) {
            fs::create_directories(scratch / c.folder);
            std::ofstream(scratch / c.folder / c.executable) << "not code";
        }
        auto bundle = bundleWithExecutable(scratch / c.folder, c.executable);
        // The bundle object itself is still created; only loading its code fails.
        ASSERT_TRUE(bundle);
        EXPECT_FALSE(CFBundleLoadExecutable(bundle.get())) << c.folder;
        EXPECT_FALSE(CFBundleIsExecutableLoaded(bundle.get())) << c.folder;
        EXPECT_EQ(CFBundleGetFunctionPointerForName(bundle.get(), CFSTR("cos")), nullptr) << c.folder;
    }
}

} // namespace
