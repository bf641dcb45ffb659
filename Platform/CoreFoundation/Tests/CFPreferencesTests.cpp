// Preferences store: values, typed reads, persistence across processes, damaged files.

#include <CoreFoundation/CFNumber.h>
#include <CoreFoundation/CFPreferences.h>
#include <CoreFoundation/CFScoped.h>
#include <CoreFoundation/CFString.h>
#include <CoreFoundation/XDGFolders.h>

#include <CoreFoundation/PreferencesFileLimit.h>
#include <UnwrittenPipe.h>

#include <TestScratch.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <linux/capability.h>
#include <sstream>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace
{

using lwtest::readFile;

// The main bundle is named after the executable that holds the tests.
std::string mainBundleIdentifier()
{
    // /proc/self/exe links to the running binary, so a test binary called MyTests gives
    // "org.loopwright.MyTests".
    return "org.loopwright." + fs::read_symlink("/proc/self/exe").filename().string();
}

// Asked for afresh on each call. Its parent, the configuration home itself, is where the tests
// below put or look for files that lie outside the preferences folder.
fs::path folder()
{
    return fs::path(xdg::configHome()) / "loopwright";
}

// The caller owns the returned string. Tests that make one wrap it in CFScoped, which must outlive
// every use of the raw reference.
CFStringRef str(const char* s)
{
    return CFStringCreateWithCString(nullptr, s, kCFStringEncodingUTF8);
}

} // namespace

// The child writes and the parent reads, so the parent can see the values only through the file:
// it makes no call on this domain before the fork.
TEST(CFPreferences, ValuesSurviveIntoTheNextProcess)
{
    const CFStringRef app = CFSTR("org.loopwright.test.handover");
    // A file left by an earlier run already holds 42 and would let the test pass without the child
    // having written anything.
    fs::remove(folder() / "org.loopwright.test.handover.plist");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int v = 42;
        CFScoped<CFNumberRef> n(CFNumberCreate(nullptr, kCFNumberIntType, &v));
        CFPreferencesSetAppValue(CFSTR("Answer"), n.get(), app);
        CFPreferencesSetAppValue(CFSTR("Name"), CFSTR("Zoda 1"), app);
        // A failed expectation in the child would not reach the parent's test result, so the
        // outcome travels as the exit status. _exit skips the exit handlers and stream flushing
        // that the child inherited from the test runner.
        _exit(CFPreferencesAppSynchronize(app) ? 0 : 1);
    }
    int status = 0;
    // Reading must wait until the child has ended, or the parent might look before the file is
    // written.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    Boolean valid = false;
    EXPECT_EQ(CFPreferencesGetAppIntegerValue(CFSTR("Answer"), app, &valid), 42);
    EXPECT_TRUE(valid);
    CFScoped<CFPropertyListRef> name(CFPreferencesCopyAppValue(CFSTR("Name"), app));
    ASSERT_TRUE(name);
    EXPECT_TRUE(CFEqual(name.get(), CFSTR("Zoda 1")));
}

// Every other setting of a file that does not parse would be lost with the first write: the file
// is moved aside first, under a dated name beside it, and the user is told where it went.
TEST(CFPreferences, UnreadableFileIsMovedAsideBeforeTheFirstWrite)
{
    const CFStringRef app = CFSTR("org.loopwright.test.damaged");
    const fs::path file = folder() / "org.loopwright.test.damaged.plist";
    fs::create_directories(folder());
    // Lists the files set aside for this domain. It is called three times: to clear old ones,
    // after the first write, and after the second.
    auto asideFiles = [] {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(folder()))
            if (entry.path().filename().string().starts_with("org.loopwright.test.damaged.unreadable-"))
                found.push_back(entry.path());
        return found;
    };
    // The paths are gathered into a vector first, so nothing is removed from the folder while it
    // is being iterated.
    for (const fs::path& old : asideFiles()) // of an earlier run in the same scratch home
        fs::remove(old);
    // The text stops inside the tag that follows key A. The key is there to be seen, yet a read of
    // A must give nothing rather than a partial result.
    const std::string damaged = "<?xml version=\"1.0\"?><plist><dict><key>A</key><integ";
    // The temporary stream is closed at the end of the statement, so the bytes are on disk before
    // the first read.
    std::ofstream(file, std::ios::binary) << damaged;

    testing::internal::CaptureStderr();
    // The first read of the domain loads the file. It must answer NULL and say on standard error
    // that the file is unreadable.
    CFScoped<CFPropertyListRef> v(CFPreferencesCopyAppValue(CFSTR("A"), app));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(v);
    EXPECT_NE(log.find("unreadable"), std::string::npos);

    // Reading again changes nothing on disk.
    testing::internal::CaptureStderr();
    // Nothing was set yet, so this synchronise has nothing to write: it must succeed and leave the
    // damaged bytes in place.
    EXPECT_TRUE(CFPreferencesAppSynchronize(app));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(readFile(file), damaged);

    CFPreferencesSetAppValue(CFSTR("A"), kCFBooleanTrue, app);
    // Capture begins after the value is set and before the synchronise, so the warning checked
    // below has to come from the step that writes the file.
    testing::internal::CaptureStderr();
    EXPECT_TRUE(CFPreferencesAppSynchronize(app));
    const std::string warning = testing::internal::GetCapturedStderr();
    EXPECT_NE(readFile(file).find("<true/>"), std::string::npos);
    EXPECT_TRUE(CFPreferencesGetAppBooleanValue(CFSTR("A"), app, nullptr));

    // Exactly one file went aside. It still ends in .plist, holds the damaged bytes unchanged, and
    // its full path appears in the warning.
    const std::vector<fs::path> aside = asideFiles();
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(aside[0].extension(), ".plist");
    EXPECT_EQ(readFile(aside[0]), damaged);
    EXPECT_NE(warning.find(aside[0].string()), std::string::npos);

    // Only the file that could not be read goes aside; later writes replace the good one.
    CFPreferencesSetAppValue(CFSTR("A"), kCFBooleanFalse, app);
    EXPECT_TRUE(CFPreferencesAppSynchronize(app));
    // The same single path as before: the second write neither set another file aside nor renamed
    // the first.
    EXPECT_EQ(asideFiles(), aside);
}

// A named pipe where the preferences file should be is not waited on: the domain reads as empty,
// and the pipe goes aside at the first write as an unreadable file does.
TEST(CFPreferences, PipeInPlaceOfTheFileIsNotWaitedOn)
{
    const CFStringRef app = CFSTR("org.loopwright.test.pipe");
    fs::create_directories(folder());
    // The prefix ends in a dot, so it matches both the preferences file itself and whatever an
    // earlier run set aside. The path must be free before the pipe is made there.
    for (const auto& entry : fs::directory_iterator(folder()))
        if (entry.path().filename().string().starts_with("org.loopwright.test.pipe."))
            fs::remove(entry.path());
    // Opening a named pipe for reading normally blocks until some process opens it for writing,
    // which nothing in this test does.
    lwtest::UnwrittenPipe pipe(folder() / "org.loopwright.test.pipe.plist");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(CFScoped<CFPropertyListRef>(CFPreferencesCopyAppValue(CFSTR("A"), app)));
    CFPreferencesSetAppValue(CFSTR("A"), kCFBooleanTrue, app);
    EXPECT_TRUE(CFPreferencesAppSynchronize(app));
    testing::internal::GetCapturedStderr();
    // No reader may have got stuck on the pipe, neither in the read nor in the synchronise above.
    EXPECT_FALSE(pipe.freedABlockedReader());
    // After the write the pipe's old path holds an ordinary file, so the new settings were not
    // written into the pipe.
    EXPECT_TRUE(fs::is_regular_file(pipe.path()));
    EXPECT_TRUE(CFPreferencesGetAppBooleanValue(CFSTR("A"), app, nullptr));
}

// A file larger than any preferences file is not read whole: it reads as no values and goes aside,
// whole, before the first write.
TEST(CFPreferences, OversizedFileIsNotReadAndGoesAsideWhole)
{
    const CFStringRef app = CFSTR("org.loopwright.test.oversized");
    const fs::path file = folder() / "org.loopwright.test.oversized.plist";
    fs::create_directories(folder());
    for (const auto& entry : fs::directory_iterator(folder()))
        if (entry.path().filename().string().starts_with("org.loopwright.test.oversized.unreadable-"))
            fs::remove(entry.path());
    // A complete property list in which A is true. If the file were read after all, the lookup of
    // A below would find a value.
    const std::string valid
        = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>A</key><true/></dict></plist>";
    // The padding alone equals the limit, so the file exceeds it by the 82 bytes of the list.
    // White space after the root element is legal XML, which leaves size as the only reason to
    // refuse the file.
    std::ofstream(file, std::ios::binary) << valid << std::string(kCFPreferencesMaxFileBytes, ' ');

    testing::internal::CaptureStderr();
    CFScoped<CFPropertyListRef> v(CFPreferencesCopyAppValue(CFSTR("A"), app));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(v);
    EXPECT_NE(log.find("unreadable"), std::string::npos);

    CFPreferencesSetAppValue(CFSTR("B"), kCFBooleanTrue, app);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(CFPreferencesAppSynchronize(app));
    testing::internal::GetCapturedStderr();
    size_t aside = 0;
    for (const auto& entry : fs::directory_iterator(folder()))
        if (entry.path().filename().string().starts_with("org.loopwright.test.oversized.unreadable-")) {
            ++aside;
            // The full size shows that the file was moved as it was, not cut at the limit or
            // rewritten from what had been read.
            EXPECT_EQ(fs::file_size(entry.path()), valid.size() + kCFPreferencesMaxFileBytes);
        }
    EXPECT_EQ(aside, 1u);
}

// A file the process may not read is not an empty one: it goes aside before the first write, as
// a file that does not parse does. (Root reads every file: the child gives up that right.)
TEST(CFPreferences, FileThatCannotBeReadIsMovedAsideBeforeTheFirstWrite)
{
    const fs::path file = folder() / "org.loopwright.test.locked.plist";
    fs::create_directories(folder());
    for (const auto& entry : fs::directory_iterator(folder()))
        if (entry.path().filename().string().starts_with("org.loopwright.test.locked.unreadable-"))
            fs::remove(entry.path());
    // The child of an earlier run left a new file under this name. Removing it lets the stream
    // below create a fresh one, whatever mode the old one had.
    fs::remove(file);
    const std::string kept = "<?xml version=\"1.0\"?><plist><dict><key>Kept</key><true/></dict></plist>";
    std::ofstream(file, std::ios::binary) << kept;
    // Comes after the content is written, since from here on even the owner may not open the file.
    fs::permissions(file, fs::perms::none);

    // The capabilities are given up in a child so that the test process keeps its own for the
    // checks below and for later tests.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Process id 0 stands for the caller itself. Version 3 of the interface passes 64
        // capability bits as two 32-bit halves, hence the array of two.
        __user_cap_header_struct header { _LINUX_CAPABILITY_VERSION_3, 0 };
        __user_cap_data_struct caps[2] = {};
        // The current sets are fetched first, so that the capset below changes only the two bits
        // cleared in between.
        syscall(SYS_capget, &header, caps);
        // The two capabilities are numbers 1 and 2, so both lie in the first half and the mask is
        // 2 | 4 = 6. With either one in effect, root could still read the file despite its mode.
        caps[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        syscall(SYS_capset, &header, caps);
        // Makes sure that the file is really closed to this process. Otherwise the rest would
        // prove nothing, and status 10 tells this apart from a failed synchronise, 11.
        if (std::ifstream(file).is_open())
            _exit(10);
        const CFStringRef app = CFSTR("org.loopwright.test.locked");
        CFPreferencesSetAppValue(CFSTR("New"), kCFBooleanTrue, app);
        _exit(CFPreferencesAppSynchronize(app) ? 0 : 11);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_NE(readFile(file).find("<key>New</key>"), std::string::npos);
    size_t aside = 0;
    for (const auto& entry : fs::directory_iterator(folder()))
        if (entry.path().filename().string().starts_with("org.loopwright.test.locked.unreadable-")) {
            ++aside;
            // A moved file keeps its mode, here no permissions at all, so the parent grants itself
            // reading before it compares the content.
            fs::permissions(entry.path(), fs::perms::owner_read);
            EXPECT_EQ(readFile(entry.path()), kept);
        }
    EXPECT_EQ(aside, 1u);
}

// A settings file kept elsewhere behind a symbolic link stays there, with its permissions.
TEST(CFPreferences, WritesThroughALinkAndKeepsTheFileMode)
{
    const CFStringRef app = CFSTR("org.loopwright.test.linked");
    fs::create_directories(folder());
    // Sits in the configuration home, one level above the preferences folder, so only the link
    // leads to it from there.
    const fs::path real = folder().parent_path() / "kept-elsewhere.plist";
    const fs::path link = folder() / "org.loopwright.test.linked.plist";
    // Both go first, because create_symlink throws when the link's name is already taken.
    fs::remove(real);
    fs::remove(link);
    std::ofstream(real) << "<?xml version=\"1.0\"?><plist><dict/></plist>";
    fs::permissions(real, fs::perms(0640));
    fs::create_symlink(real, link);

    CFPreferencesSetAppValue(CFSTR("B"), kCFBooleanTrue, app);
    ASSERT_TRUE(CFPreferencesAppSynchronize(app));
    // Replacing the path by renaming a new file over it would turn the link into a regular file
    // and leave the real one with its old content.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_NE(readFile(real).find("<true/>"), std::string::npos);
    // Mode 0640 differs from the usual 0644 or 0600 of a newly made file, so a file created anew
    // would most likely show here.
    EXPECT_EQ(fs::status(real).permissions(), fs::perms(0640));
}

TEST(CFPreferences, TypedReadsAcceptTheirTextForms)
{
    const CFStringRef app = CFSTR("org.loopwright.test.typed");
    // For each text, the expected result and validity of a boolean read and of an integer read.
    // "12" is valid as both, true and 12; "YES" is valid only as a boolean; "12abc" is valid as
    // neither, so leading digits alone do not count.
    struct Case {
        const char* text;
        bool boolean;
        bool boolValid;
        CFIndex integer;
        bool intValid;
    } cases[] = {
        { "YES", true, true, 0, false },
        { "true", true, true, 0, false },
        { "no", false, true, 0, false },
        { "12", true, true, 12, true },
        { "0", false, true, 0, true },
        { "maybe", false, false, 0, false },
        { "12abc", false, false, 0, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        CFPreferencesSetAppValue(CFSTR("K"), CFScoped<CFStringRef>(str(c.text)).get(), app);
        // Starts as the opposite of what is expected, so a read that leaves the flag untouched
        // fails the check. The same is done before the integer read.
        Boolean valid = !c.boolValid;
        EXPECT_EQ(bool(CFPreferencesGetAppBooleanValue(CFSTR("K"), app, &valid)), c.boolean);
        EXPECT_EQ(bool(valid), c.boolValid);
        valid = !c.intValid;
        EXPECT_EQ(CFPreferencesGetAppIntegerValue(CFSTR("K"), app, &valid), c.integer);
        EXPECT_EQ(bool(valid), c.intValid);
    }
    // A stored real is cut towards zero: 2.75 reads as 2, where rounding would give 3.
    double d = 2.75;
    CFPreferencesSetAppValue(
        CFSTR("K"), CFScoped<CFNumberRef>(CFNumberCreate(nullptr, kCFNumberDoubleType, &d)).get(), app);
    EXPECT_EQ(CFPreferencesGetAppIntegerValue(CFSTR("K"), app, nullptr), 2);

    // Setting NULL removes the key. The flag starts as true, so the read must itself report that
    // there is no value.
    CFPreferencesSetAppValue(CFSTR("K"), nullptr, app);
    Boolean valid = true;
    EXPECT_FALSE(CFPreferencesGetAppBooleanValue(CFSTR("K"), app, &valid));
    EXPECT_FALSE(valid);
}

TEST(CFPreferences, IdentifiersThatLeaveTheFolderAreRefused)
{
    // Each of these is refused as a name for a file in the preferences folder. "../escape", for
    // one, would lead to escape.plist in the folder above.
    for (const char* id : { "../escape", ".hidden", "a/b", "" }) {
        SCOPED_TRACE(id);
        const CFScoped<CFStringRef> app(str(id));
        CFPreferencesSetAppValue(CFSTR("K"), kCFBooleanTrue, app.get());
        // Setting a value returns nothing, so the refusal first shows here. The read after it must
        // find no value either, not even one held in memory.
        EXPECT_FALSE(CFPreferencesAppSynchronize(app.get()));
        EXPECT_EQ(CFPreferencesCopyAppValue(CFSTR("K"), app.get()), nullptr);
    }
    EXPECT_FALSE(fs::exists(folder().parent_path() / "escape.plist"));
}

TEST(CFPreferences, CurrentApplicationIsTheMainBundleIdentifier)
{
    CFPreferencesSetAppValue(CFSTR("Current"), CFSTR("x"), kCFPreferencesCurrentApplication);
    ASSERT_TRUE(CFPreferencesAppSynchronize(kCFPreferencesCurrentApplication));
    // A domain's file is its identifier followed by ".plist", so the constant must have been
    // resolved to the bundle's identifier before the file was named.
    EXPECT_TRUE(fs::exists(folder() / (mainBundleIdentifier() + ".plist")));
}

// The current application's domain is found once; its values must still follow writes made under
// any of its names, and another process's file once synchronised.
TEST(CFPreferences, CurrentApplicationByAnyNameSharesOneDomainThatStaysCurrent)
{
    const CFScoped<CFStringRef> bundleIDText(str(mainBundleIdentifier().c_str()));
    const CFStringRef bundleID = bundleIDText.get();
    // A separate string object with the text of the constant's name: the store has to recognise it
    // by content, not by address.
    const CFScoped<CFStringRef> sameText(str("kCFPreferencesCurrentApplication"));
    CFPreferencesSetAppValue(CFSTR("Shared"), CFSTR("one"), kCFPreferencesCurrentApplication);
    for (CFStringRef name : { kCFPreferencesCurrentApplication, sameText.get(), bundleID }) {
        CFScoped<CFPropertyListRef> v(CFPreferencesCopyAppValue(CFSTR("Shared"), name));
        ASSERT_TRUE(v);
        EXPECT_TRUE(CFEqual(v.get(), CFSTR("one")));
    }
    CFPreferencesSetAppValue(CFSTR("Shared"), CFSTR("two"), bundleID);
    // Puts "two" on disk and leaves the parent with nothing waiting to be written, so its later
    // synchronise cannot replace the child's "three".
    ASSERT_TRUE(CFPreferencesAppSynchronize(sameText.get()));

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        CFPreferencesSetAppValue(CFSTR("Shared"), CFSTR("three"), bundleID);
        _exit(CFPreferencesAppSynchronize(bundleID) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The file already says "three", but the parent has not synchronised since the child wrote it,
    // so it must still answer with its own "two".
    CFScoped<CFPropertyListRef> before(
        CFPreferencesCopyAppValue(CFSTR("Shared"), kCFPreferencesCurrentApplication));
    ASSERT_TRUE(before);
    EXPECT_TRUE(CFEqual(before.get(), CFSTR("two")));
    // With no changes of its own to write, this synchronise serves to take in the other process's
    // file.
    ASSERT_TRUE(CFPreferencesAppSynchronize(kCFPreferencesCurrentApplication));
    CFScoped<CFPropertyListRef> after(
        CFPreferencesCopyAppValue(CFSTR("Shared"), kCFPreferencesCurrentApplication));
    ASSERT_TRUE(after);
    EXPECT_TRUE(CFEqual(after.get(), CFSTR("three")));
}
