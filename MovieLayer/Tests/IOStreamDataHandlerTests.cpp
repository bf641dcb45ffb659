// The IO-stream data handler, driven only through the Component Manager by the data-handler
// selectors, as the movie writer drives it; files are checked byte for byte.

#include "CIOStreamDataHandler.h"
#include "RurizeTestSupport.h"
#include "TestScratch.h"

#include <CoreServices/CoreServices.h>
#include <CoreServices/MacMemory.h>

#include <TestSkips.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/xattr.h>

namespace
{

namespace fs = std::filesystem;
using rurize::CIOStreamDataHandler;

// The length is explicit because the text contains NULs that would end it early. It is an 8-byte
// "wide" atom followed by an mdat header whose size is still 0, 16 bytes together.
const std::string kHeader("\0\0\0\x08wide\0\0\0\0mdat", 16);

// Opens the file afresh, so a comparison passes when the handler's bytes have already reached the
// file, not while they wait in a stream buffer. A missing file reads as empty.
std::string contents(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Builds a reference as the handler expects it, the path's bytes with the closing NUL. The caller
// disposes the handle.
Handle dataRef(const std::string& path)
{
    Handle h = NewHandle(Size(path.size() + 1));
    std::memcpy(*h, path.c_str(), path.size() + 1);
    return h;
}

// One open handler instance on a path.
class Handler
{
public:
    // Registers before opening, as the lookup needs the component. This runs for each Handler, so
    // the registration must bear being repeated.
    explicit Handler(const std::string& path)
    {
        rurize::registerIOStreamDataHandler();
        m_ci = OpenDefaultComponent(dataHandlerComponentType, 'cios');
        EXPECT_NE(m_ci, nullptr);
        Handle ref = dataRef(path);
        EXPECT_EQ(DataHSetDataRef(m_ci, ref), noErr);
        // Disposed right after the call, so the handler has to keep its own copy of the path.
        DisposeHandle(ref);
    }
    // Streams left open are closed along with the instance; the shared-path test depends on that.
    ~Handler() { CloseComponent(m_ci); }
    operator DataHandler() const { return m_ci; }

private:
    ComponentInstance m_ci = nullptr;
};

// The returned handle belongs to the caller, so it is disposed here. The string is built from the
// handle's size and therefore keeps the closing NUL, which comparisons must include.
std::string pathOfDataRef(DataHandler dh)
{
    Handle ref = nullptr;
    EXPECT_EQ(DataHGetDataRef(dh, &ref), noErr);
    if (!ref)
        return "<none>";
    std::string path(*ref, size_t(GetHandleSize(ref)));
    DisposeHandle(ref);
    return path;
}

TEST(IOStreamDataHandler, WritesAMovieFileAsTheWriterDrivesIt)
{
    lwtest::ScratchDir scratch;
    const fs::path file = scratch / "movie.mov";
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // handler opens the file.
    std::ofstream(file) << "old contents";
    Handler dh(file.string());
    EXPECT_EQ(DataHCreateFile(dh, 'TVOD', true), noErr); // the Boolean in its own slot: truncates
    EXPECT_EQ(contents(file), "");
    EXPECT_EQ(DataHOpenForWrite(dh), noErr);

    // The first append starts with the movie-data header; later ones do not.
    char first[] = "ABCD";
    wide offset {};
    EXPECT_EQ(DataHAppend64(dh, first, &offset, 4), noErr);
    // The offset handed back is where the data starts, not where the header starts: 16 header
    // bytes precede it.
    EXPECT_EQ(rurize::wideToInt64(offset), 16);
    char second[] = "EFG";
    EXPECT_EQ(DataHAppend64(dh, second, &offset, 3), noErr);
    // 16 + 4 bytes of the first append, with no second header.
    EXPECT_EQ(rurize::wideToInt64(offset), 20);
    long fileOffset = 0;
    Handle piece = NewHandle(4);
    std::memcpy(*piece, "wxyz", 4);
    // Takes 3 bytes from offset 1 of the handle, "xyz", and puts them at 20 + 3 = 23.
    EXPECT_EQ(DataHPutData(dh, piece, 1, &fileOffset, 3), noErr);
    EXPECT_EQ(fileOffset, 23);
    DisposeHandle(piece);
    EXPECT_EQ(contents(file), kHeader + "ABCDEFGxyz");

    // Writes at offsets, the 32-bit and the 64-bit call, with their completions.
    struct Completion {
        int calls = 0;
        Ptr request = nullptr;
        long refcon = 0;
    };
    // Static because the completion must be a plain function pointer, and a lambda converts to one
    // only without captures.
    static Completion done;
    const DataHCompletionUPP completion = [](Ptr request, long refcon, OSErr err) {
        ++done.calls;
        done.request = request;
        done.refcon = refcon;
        EXPECT_EQ(err, noErr);
    };
    char patch[] = "mdat";
    const wide at = rurize::int64ToWide(4);
    // Offset 4 is the type field of the leading atom, so "wide" becomes "mdat". A writer uses that
    // reserved space when the movie data needs the larger header.
    EXPECT_EQ(DataHWrite64(dh, patch, &at, 4, completion, 77), noErr);
    // The completion has already run when the call returns; nothing here waits for it.
    EXPECT_EQ(done.calls, 1);
    EXPECT_EQ(done.request, patch);
    EXPECT_EQ(done.refcon, 77);
    char tail[] = "!!";
    // The file is 26 bytes long, so writing at 26 extends it to 28. A null completion is allowed.
    EXPECT_EQ(DataHWrite(dh, tail, 26, 2, nullptr, 0), noErr);
    EXPECT_EQ(contents(file), std::string("\0\0\0\x08mdat\0\0\0\0mdatABCDEFGxyz!!", 28));

    wide size {};
    EXPECT_EQ(DataHGetFileSize64(dh, &size), noErr);
    EXPECT_EQ(rurize::wideToInt64(size), 28);
    const wide shorter = rurize::int64ToWide(20);
    EXPECT_EQ(DataHSetFileSize64(dh, &shorter), noErr);
    long size32 = 0;
    EXPECT_EQ(DataHGetFileSize(dh, &size32), noErr);
    EXPECT_EQ(size32, 20);
    // Cuts to 16 header bytes plus "AB". Both size calls must shorten the file, not just extend
    // it.
    EXPECT_EQ(DataHSetFileSize(dh, 18), noErr);
    EXPECT_EQ(contents(file), std::string("\0\0\0\x08mdat\0\0\0\0mdatAB", 18));
    // Appends after other calls still land at the end.
    char last[] = "Q";
    EXPECT_EQ(DataHAppend64(dh, last, &offset, 1), noErr);
    EXPECT_EQ(rurize::wideToInt64(offset), 18);
    // Moves the stream's position to 1. The next append must seek to the end again and report 19,
    // or it would overwrite the header.
    EXPECT_EQ(DataHWrite(dh, last, 0, 1, nullptr, 0), noErr);
    EXPECT_EQ(DataHAppend64(dh, last, &offset, 1), noErr);
    EXPECT_EQ(rurize::wideToInt64(offset), 19);
    EXPECT_EQ(contents(file), std::string("Q\0\0\x08mdat\0\0\0\0mdatABQQ", 20));
    EXPECT_EQ(DataHCloseForWrite(dh), noErr);
}

TEST(IOStreamDataHandler, ScheduledReadsCompleteBeforeTheyReturn)
{
    lwtest::ScratchDir scratch;
    const fs::path file = scratch / "read.mov";
    std::ofstream(file) << "0123456789abcdef";
    Handler dh(file.string());
    EXPECT_EQ(DataHOpenForWrite(dh), noErr);
    static int completions = 0;
    // Starts at 1 so that a later noErr proves the completion ran.
    static OSErr lastError = 1;
    const DataHCompletionUPP completion = [](Ptr, long refcon, OSErr err) {
        // Adds the refcon, passed as 1 below, so the sum counts the calls and shows that the
        // refcon arrived.
        completions += int(refcon);
        lastError = err;
    };
    char place[6] = {};
    const wide at = rurize::int64ToWide(10);
    // Six bytes from offset 10 are exactly the rest of the 16-byte file.
    EXPECT_EQ(DataHScheduleData64(dh, place, &at, 6, 1, nullptr, completion), noErr);
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(lastError, noErr);
    EXPECT_EQ(std::string(place, 6), "abcdef");
    // The write stream was the read stream: the next write lands behind what was read.
    char more[] = "Z";
    wide offset {};
    EXPECT_EQ(DataHAppend64(dh, more, &offset, 1), noErr);
    // The 16 bytes already there plus the 16-byte header, which the first append through this
    // handler still writes, put the data at 32.
    EXPECT_EQ(rurize::wideToInt64(offset), 32);
    EXPECT_EQ(DataHScheduleData(dh, place, 2, 3, 1, nullptr, completion), noErr);
    EXPECT_EQ(std::string(place, 3), "234");
    // Past the end: the short read is reported, to the caller and to the completion.
    const wide late = rurize::int64ToWide(30);
    // The file now holds 33 bytes, so from offset 30 just 3 of the 6 asked bytes exist.
    EXPECT_EQ(DataHScheduleData64(dh, place, &late, 6, 1, nullptr, completion), eofErr);
    EXPECT_EQ(lastError, eofErr);
    // The failed read counts too: a caller waiting for its completion would otherwise wait for
    // good.
    EXPECT_EQ(completions, 3);
}

TEST(IOStreamDataHandler, InstancesOnOnePathShareOneRegistryEntry)
{
    lwtest::ScratchDir scratch;
    const std::string path = (scratch / "shared.mov").string();
    std::ofstream(path) << "";
    // The registry is keyed by path, so this string must be built as the handler builds its own
    // for the lookup to match.
    const rurize::CString key(path.c_str(), kCFStringEncodingMacRoman);
    {
        Handler writer(path);
        Handler reader(path);
        EXPECT_EQ(DataHOpenForWrite(writer), noErr);
        EXPECT_EQ(DataHOpenForRead(reader), noErr);
        // Counts open streams for the path, across instances: one for writing and one for reading.
        EXPECT_EQ(CIOStreamDataHandler::registeredOpenCount(key), 2u);
        // The header goes out once per path, whichever instance appends first.
        char data[] = "d";
        wide offset {};
        EXPECT_EQ(DataHAppend64(writer, data, &offset, 1), noErr);
        EXPECT_EQ(rurize::wideToInt64(offset), 16);
        EXPECT_EQ(DataHCloseForRead(reader), noErr);
        EXPECT_EQ(CIOStreamDataHandler::registeredOpenCount(key), 1u);
        // Asked again for the header of a new movie.
        EXPECT_EQ(DataHSetMovieUsageFlags(writer, kDataHMovieUsageDoAppendMDAT), noErr);
        EXPECT_EQ(DataHAppend64(writer, data, &offset, 1), noErr);
        // The file was 17 bytes long, and a second header of 16 puts the data at 33.
        EXPECT_EQ(rurize::wideToInt64(offset), 33);
        EXPECT_EQ(DataHOpenForRead(reader), noErr);
        EXPECT_EQ(CIOStreamDataHandler::registeredOpenCount(key), 2u);
        // Two writers taking turns: each append goes behind the other's.
        EXPECT_EQ(DataHOpenForWrite(reader), noErr);
        char a[] = "a", b[] = "b";
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(DataHAppend64(writer, a, &offset, 1), noErr);
            EXPECT_EQ(DataHAppend64(reader, b, &offset, 1), noErr);
        }
        // The four bytes land at 34, 35, 36 and 37. An instance trusting its own last position
        // would overwrite the other's byte.
        EXPECT_EQ(rurize::wideToInt64(offset), 37);
        EXPECT_EQ(DataHCloseForWrite(reader), noErr);
    }
    // Closing the instances closes what they left open.
    EXPECT_EQ(CIOStreamDataHandler::registeredOpenCount(key), 0u);
    EXPECT_EQ(contents(path), kHeader + "d" + kHeader + "dabab");
}

TEST(IOStreamDataHandler, DataReferencesRenamesAndDeletes)
{
    lwtest::ScratchDir scratch;
    const std::string path = (scratch / "name.mov").string();
    Handler dh(path);
    EXPECT_EQ(pathOfDataRef(dh), path + std::string(1, '\0'));
    Boolean equal = false;
    Handle same = dataRef(path), other = dataRef(path + "x"), empty = NewHandle(0);
    EXPECT_EQ(DataHCompareDataRef(dh, same, &equal), noErr);
    EXPECT_TRUE(equal);
    EXPECT_EQ(DataHCompareDataRef(dh, other, &equal), noErr);
    EXPECT_FALSE(equal);
    long flags = 0;
    EXPECT_EQ(DataHCanUseDataRef(dh, same, &flags), noErr);
    EXPECT_EQ(flags, 27);
    EXPECT_EQ(DataHGetTemporaryDataRefCapabilities(dh, &flags), noErr);
    EXPECT_EQ(flags, 3);
    EXPECT_EQ(DataHGetScheduleAheadTime(dh, &flags), noErr);
    EXPECT_EQ(flags, 1000);
    // Preset to 9 so that a 0 afterwards shows that the call wrote its result.
    UInt32 infoFlags = 9;
    EXPECT_EQ(DataHGetInfoFlags(dh, &infoFlags), noErr);
    EXPECT_EQ(infoFlags, 0u);

    // Created without deleting, then renamed: the file moves and the reference follows.
    EXPECT_EQ(DataHCreateFile(dh, 'TVOD', false), noErr);
    EXPECT_TRUE(fs::exists(path));
    const std::string renamed = (scratch / "renamed.mov").string();
    Handle newRef = dataRef(renamed);
    EXPECT_EQ(DataHRenameFile(dh, newRef), noErr);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(fs::exists(renamed));
    // The handler must switch to the new path itself, or later calls would look for a file that
    // has moved.
    EXPECT_EQ(pathOfDataRef(dh), renamed + std::string(1, '\0'));

    // A temporary reference: the path with the tick count behind it.
    const UInt32 before = TickCount();
    EXPECT_EQ(DataHUseTemporaryDataRef(dh, 0), noErr);
    const std::string temporary = pathOfDataRef(dh);
    const std::string prefix = renamed + "TEMPdataRef";
    // Asserted because the substr below would throw on a shorter path. The number's parsing then
    // stops at the closing NUL.
    ASSERT_EQ(temporary.compare(0, prefix.size(), prefix), 0) << temporary;
    const long ticks = std::stol(temporary.substr(prefix.size()));
    EXPECT_GE(ticks, long(before));
    EXPECT_LE(ticks, long(TickCount()));
    EXPECT_EQ(DataHCreateFile(dh, 0, false), noErr);
    // c_str() drops the closing NUL that the string still carries and that is no part of the file
    // name.
    EXPECT_TRUE(fs::exists(temporary.c_str()));
    EXPECT_EQ(DataHDeleteFile(dh), noErr); // no stream open: by path
    EXPECT_FALSE(fs::exists(temporary.c_str()));

    // Deleting with a stream open closes it too.
    Handle back = dataRef(renamed);
    EXPECT_EQ(DataHSetDataRef(dh, back), noErr);
    EXPECT_EQ(DataHOpenForWrite(dh), noErr);
    EXPECT_EQ(DataHDeleteFile(dh), noErr);
    EXPECT_FALSE(fs::exists(renamed));
    // An entry left behind here would make a later open of the same path look shared.
    EXPECT_EQ(CIOStreamDataHandler::registeredOpenCount(
                  rurize::CString(renamed.c_str(), kCFStringEncodingMacRoman)),
        0u);

    // A reference without data names no file.
    EXPECT_EQ(DataHSetDataRef(dh, empty), noErr);
    EXPECT_EQ(DataHCompareDataRef(dh, nullptr, &equal), noErr);
    EXPECT_FALSE(equal); // an empty path is still a path
    EXPECT_EQ(pathOfDataRef(dh), "<none>");
    for (Handle h : { same, other, empty, newRef, back })
        DisposeHandle(h);
}

TEST(IOStreamDataHandler, FileTypeAndCreatorAreSetOneAtATime)
{
    lwtest::ScratchDir scratch;
    const std::string path = (scratch / "typed.mov").string();
    std::ofstream(path) << "";
    // Type and creator are stored in extended attributes, so a file system that refuses the probe
    // cannot run this test.
    if (setxattr(path.c_str(), "user.probe", "1", 1, 0) != 0)
        LW_DESIGN_SKIP() << "no user extended attributes here";
    Handler dh(path);
    EXPECT_EQ(DataHCreateFile(dh, 'TVOD', false), noErr);
    EXPECT_EQ(DataHSetMacOSFileType(dh, 'MooV'), noErr);
    const CURL url(lwtest::text(path), CURL::kPOSIXPathStyle, false);
    // Creating the file set the creator; setting the type afterwards must leave it alone, so the
    // two values come from different calls.
    EXPECT_EQ(lwtest::textOf(rurize::getFileType(url)), "MooV");
    EXPECT_EQ(lwtest::textOf(rurize::getFileCreator(url)), "TVOD");
}

TEST(IOStreamDataHandler, SelectorsItTakes)
{
    lwtest::ScratchDir scratch;
    Handler dh((scratch / "any.mov").string());
    // Asks through the Component Manager, so the entry routine's can-do path is covered along with
    // the handler's own list.
    for (SInt16 s : { 3, 4, 5, 6, 8, 9, 10, 11, 13, 14, 15, 18, 19, 21, 22, 23, 25, 26, 30, 43, 46, 47, 48,
             49, 50, 52, 69, 70, 71, 72, 73 })
        EXPECT_EQ(CallComponentCanDo(dh, s), 1) << s;
    for (SInt16 s : { 2, 7, 12, 34, 45, 68, 74 })
        EXPECT_EQ(CallComponentCanDo(dh, s), 0) << s;
    // Taken, yet not done here.
    EXPECT_EQ(DataHFlushData(dh), badComponentSelector);
    unsigned long added = 0;
    EXPECT_EQ(DataHPreextend(dh, 10, &added), badComponentSelector);
}

TEST(IOStreamDataHandler, FailuresComeBackAsResults)
{
    lwtest::ScratchDir scratch;
    const fs::path plain = scratch / "plain";
    std::ofstream(plain) << "a file, not a folder";
    char data[] = "x";
    wide offset {};
    struct Case {
        const char* name;
        std::string path;
        // A plain function pointer, so the DataH calls can stand in the table next to captureless
        // lambdas.
        ComponentResult (*call)(DataHandler);
    };
    const Case cases[] = {
        { "create under a file", (plain / "movie.mov").string(),
            [](DataHandler dh) { return DataHCreateFile(dh, 'TVOD', true); } },
        { "open a missing file for write", (scratch / "missing.mov").string(), DataHOpenForWrite },
        { "open a missing file for read", (scratch / "missing.mov").string(), DataHOpenForRead },
        { "rename a missing file", (scratch / "missing.mov").string(),
            [](DataHandler dh) {
                // The handler's own file is missing, so the rename has nothing to move wherever
                // the target lies. The handle is disposed after the call, whatever the result.
                Handle to = dataRef("/nonexistent-folder/x.mov");
                const ComponentResult r = DataHRenameFile(dh, to);
                DisposeHandle(to);
                return r;
            } },
    };
    for (const Case& c : cases) {
        Handler dh(c.path);
        const ComponentResult r = c.call(dh);
        EXPECT_NE(r, noErr) << c.name;
        // The exact error is left open, but this one would mean that the call was not handled at
        // all.
        EXPECT_NE(r, badComponentSelector) << c.name;
    }
    // Streams that were never opened: the null reference as a result.
    Handler idle((scratch / "idle.mov").string());
    EXPECT_EQ(DataHAppend64(idle, data, &offset, 1), paramErr);
    const wide at {};
    EXPECT_EQ(DataHWrite64(idle, data, &at, 1, nullptr, 0), paramErr);
    EXPECT_EQ(DataHGetFileSize64(idle, &offset), paramErr);
    // Out-pointers that are missing.
    EXPECT_EQ(DataHGetFileSize64(idle, nullptr), paramErr);
    EXPECT_EQ(DataHGetDataRef(idle, nullptr), paramErr);
    EXPECT_EQ(DataHCanUseDataRef(idle, nullptr, nullptr), paramErr);
}

} // namespace
