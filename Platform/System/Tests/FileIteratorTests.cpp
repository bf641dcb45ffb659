// Folder iterators: a folder's own entries, one call after another, then "no more items".

#include <CoreServices/CarbonWindows.h>
#include <CoreServices/FileRefs.h>
#include <CoreServices/MacMemory.h>
#include <TestScratch.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace
{

namespace fs = std::filesystem;

// The path must exist at this moment. A failure is recorded but does not stop the test, and the
// reference is returned regardless.
FSRef refOf(const fs::path& path)
{
    FSRef ref {};
    EXPECT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr), noErr) << path;
    return ref;
}

// Three entries lie directly in the folder and two lie deeper; a flat iteration must give the
// three and never descend into sub.
TEST(FileIterator, ListsTheFolderItselfOneEntryAtATime)
{
    lwtest::ScratchDir scratch;
    fs::create_directories(scratch / "sub" / "deeper");
    std::ofstream(scratch / "a.txt") << "a";
    std::ofstream(scratch / "b.component") << "b";
    std::ofstream(scratch / "sub" / "hidden.txt") << "not listed: below the folder";
    const FSRef folder = refOf(scratch.path());
    FSIterator iterator = nullptr;
    ASSERT_EQ(FSOpenIterator(&folder, kFSIterateFlat, &iterator), noErr);
    // A set, so the test does not depend on the order in which entries come.
    std::set<std::string> seen;
    for (;;) {
        FSRef entry {};
        FSCatalogInfo info {};
        // Both outputs start with values the call has to overwrite: 99 is never a right count
        // here, and true would fail the check below.
        ItemCount count = 99;
        Boolean changed = true;
        const OSErr status = FSGetCatalogInfoBulk(
            iterator, 1, &count, &changed, kFSCatInfoNodeFlags, &info, &entry, nullptr, nullptr);
        EXPECT_FALSE(changed);
        // The end arrives as a call of its own with a count of 0, not together with the last
        // entry.
        if (status == errFSNoMoreItems) {
            EXPECT_EQ(count, 0u);
            break;
        }
        ASSERT_EQ(status, noErr);
        ASSERT_EQ(count, 1u);
        const std::string path(reinterpret_cast<const char*>(entry.path));
        const bool isFolder = info.nodeFlags & kFSNodeIsDirectoryMask;
        // Folders get a trailing slash, so one comparison covers both name and kind: sub becomes
        // "sub/", while a.txt stays as it is.
        seen.insert(fs::path(path).filename().string() + (isFolder ? "/" : ""));
    }
    EXPECT_EQ(seen, (std::set<std::string> { "a.txt", "b.component", "sub/" }));
    // Exhausted stays exhausted.
    ItemCount count = 0;
    // Asks for four entries with no info wanted and every optional output null, which must not
    // change the answer.
    EXPECT_EQ(FSGetCatalogInfoBulk(iterator, 4, &count, nullptr, 0, nullptr, nullptr, nullptr, nullptr),
        errFSNoMoreItems);
    EXPECT_EQ(FSCloseIterator(iterator), noErr);
}

TEST(FileIterator, RefusesWhatIsNoFolder)
{
    lwtest::ScratchDir scratch;
    std::ofstream(scratch / "plain") << "x";
    fs::create_directories(scratch / "gone");
    const FSRef plain = refOf(scratch / "plain");
    const FSRef gone = refOf(scratch / "gone");
    // Removed only after its reference was made, since refOf needs an existing path. The reference
    // now names nothing, which is told apart from naming a plain file.
    fs::remove(scratch / "gone");
    const FSRef folder = refOf(scratch.path());
    // Starts as a non-null dummy, so the first refusal has to clear it for the check in the loop
    // to pass.
    FSIterator iterator = reinterpret_cast<FSIterator>(1);
    struct Case {
        const FSRef* ref;
        FSIteratorFlags flags;
        OSErr status;
    };
    const Case cases[] = {
        { &plain, kFSIterateFlat, dirNFErr },
        { &gone, kFSIterateFlat, fnfErr },
        { &folder, kFSIterateSubtree, paramErr },
        { nullptr, kFSIterateFlat, paramErr },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FSOpenIterator(c.ref, c.flags, &iterator), c.status);
        EXPECT_EQ(iterator, nullptr);
    }
    EXPECT_EQ(FSOpenIterator(&folder, kFSIterateFlat, nullptr), paramErr);
    EXPECT_EQ(FSCloseIterator(nullptr), paramErr);
}

TEST(CarbonWindows, NoWindowIsEverFoundByDefault)
{
    // A dummy value again: the call must set the window to null, not just return its code.
    WindowRef window = reinterpret_cast<WindowRef>(1);
    EXPECT_EQ(FindWindow(Point { 5, 5 }, &window), inNoWindow);
    EXPECT_EQ(window, nullptr);
    DragWindow(nullptr, Point { 0, 0 }, nullptr); // nothing to drag
    // The address of a local int serves as an opaque dialog pointer. The test expects the same
    // address back as the window.
    int dialog = 0;
    EXPECT_EQ(GetDialogWindow(reinterpret_cast<DialogRef>(&dialog)), reinterpret_cast<WindowRef>(&dialog));
}

TEST(MacMemory, HandleStateComesBackAsItWas)
{
    Handle h = NewHandle(8);
    // The saved byte includes the lock state, so putting it back also undoes HLock.
    const SInt8 before = HGetState(h);
    HLock(h);
    EXPECT_NE(HGetState(h), before);
    HSetState(h, before);
    EXPECT_EQ(HGetState(h), before);
    // The result 0 alone does not tell an error from a plain state, so MemError has to be asked
    // right afterwards, before another Memory Manager call.
    EXPECT_EQ(HGetState(nullptr), 0);
    EXPECT_EQ(MemError(), nilHandleErr);
    DisposeHandle(h);
}

} // namespace
