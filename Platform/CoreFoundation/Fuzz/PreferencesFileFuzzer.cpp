// libFuzzer target: any bytes as an application's preferences file, read by the CF preferences
// store (values, typed reads), then a value written back, which must put a file that did not
// read aside whole and leave one that reads. The store's folder is the fuzz scratch folder, never
// the user's.

#include <CoreFoundation/CFScoped.h>

#include <CoreFoundation/CFNumber.h>
#include <CoreFoundation/CFPreferences.h>
#include <CoreFoundation/CFString.h>
#include <FuzzScratchFile.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace
{

const std::filesystem::path& preferencesFolder()
{
    static const std::filesystem::path folder = [] {
        const std::filesystem::path home = lwtest::fuzzScratchFolder();
        if (home.empty())
            std::abort();
        setenv("XDG_CONFIG_HOME", home.c_str(), 1);
        std::filesystem::create_directories(home / "loopwright");
        return home / "loopwright";
    }();
    return folder;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    const std::filesystem::path folder = preferencesFolder();
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        std::filesystem::remove(entry.path(), ec);
    if (lwtest::writeFuzzScratchFile("loopwright/org.loopwright.fuzz.plist", bytes, size).empty())
        return 0;
    const CFStringRef app = CFSTR("org.loopwright.fuzz");
    CFPreferencesAppSynchronize(app); // reads the file again
    for (CFStringRef key : { CFSTR("KQ Open Panel On Launch"), CFSTR("A"), CFSTR("") }) {
        CFScoped<CFPropertyListRef> value(CFPreferencesCopyAppValue(key, app));
        Boolean valid = false;
        CFPreferencesGetAppBooleanValue(key, app, &valid);
        CFPreferencesGetAppIntegerValue(key, app, &valid);
    }
    const SInt32 number = 7;
    CFScoped<CFNumberRef> value(CFNumberCreate(nullptr, kCFNumberSInt32Type, &number));
    CFPreferencesSetAppValue(CFSTR("Written"), value.get(), app);
    if (!CFPreferencesAppSynchronize(app))
        return 0;
    // What was written reads back.
    CFPreferencesAppSynchronize(app);
    Boolean valid = false;
    if (CFPreferencesGetAppIntegerValue(CFSTR("Written"), app, &valid) != 7 || !valid)
        std::abort();
    return 0;
}
