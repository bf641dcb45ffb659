// Byte buffers: owned and borrowed bytes, the checks of write, resize and append, string
// conversion and whole files appended; and the Memory Manager handles they copy.

#include "CBuffer.h"
#include "CException.h"
#include "CString.h"

#include "RurizeTestSupport.h"
#include "TestScratch.h"
#include "UnwrittenPipe.h"

#include <CoreServices/MacMemory.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace rurize;
using namespace lwtest;

namespace
{

// Checks CBuffer against exact bytes, sizes and error messages. The tests build a buffer with
// bufferOf or a constructor, run an operation on it and read the result back through contents;
// failing calls run inside caught, which hands back the exception so its type and text can be
// compared. A refused write, resize or append must leave the earlier bytes in place, so the
// failure tables read the contents again. Borrowed buffers lie over local arrays that have to
// outlive them.
CBufferRef bufferOf(const std::string& bytes)
{
    return CBufferRef(new CBuffer(bytes.data(), SInt32(bytes.size()), true));
}

// Goes by the buffer's own size, so zero bytes inside the data are compared too. A
// default-constructed buffer has no bytes and makes getSize and getBufferPtr throw, so store
// something before calling this.
std::string contents(const CBufferRef& buffer)
{
    return std::string(reinterpret_cast<const char*>(buffer->getBufferPtr()), std::size_t(buffer->getSize()));
}

void writeFile(const std::string& fileName, const std::string& bytes)
{
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before a caller opens it.
    std::ofstream(fileName, std::ios::binary) << bytes;
}

} // namespace

TEST(Buffer, EmptyBufferHasNoBytes)
{
    CBufferRef empty(new CBuffer());
    // The cast picks the const overload of getBufferPtr. The arguments of write would suit a
    // one-byte buffer, so the missing storage is what it has to report.
    const std::function<void()> accesses[] = {
        [&] { (void)empty->getSize(); },
        [&] { (void)empty->getBufferPtr(); },
        [&] { (void)static_cast<const CBuffer&>(*empty).getBufferPtr(); },
        [&] { empty->write("x", 1, 0); },
    };
    for (const auto& access : accesses) {
        const CException e = caught(access);
        EXPECT_EQ(e.getType(), 2);
        EXPECT_STREQ(e.getMessage(), "Error: m_data is null!");
    }
}

TEST(Buffer, OwnedCopiesAndBorrowedBytes)
{
    char lender[4] = { 'a', 'b', 'c', 'd' };
    CBufferRef borrowed(new CBuffer(lender, 4, false));
    CBufferRef copied(new CBuffer(lender, 4, true));
    CBufferRef copyOfCopy(new CBuffer(*copied));
    // Tells the two kinds apart: the borrowed buffer reads through to lender and now starts with
    // z, while the copy keeps abcd.
    lender[0] = 'z';
    EXPECT_EQ(contents(borrowed), "zbcd");
    EXPECT_EQ(contents(copied), "abcd");
    copied->write("Q", 1, 3);
    EXPECT_EQ(contents(copyOfCopy), "abcd");

    CBufferRef zeroed(new CBuffer(16, true));
    EXPECT_EQ(contents(zeroed), std::string(16, '\0'));

    const CException nullData = caught([] { CBuffer(nullptr, 4, true); });
    EXPECT_EQ(nullData.getType(), 2);
    EXPECT_STREQ(nullData.getMessage(), "Error: data is null!");
}

TEST(Buffer, CopiesOfEverySizeKeepTheirBytes)
{
    // 20480 is five times 4096 and 20481 one byte more, so the sizes fall on both sides of that
    // boundary; 65539 ends three bytes past a multiple.
    for (SInt32 size : { 1, 4095, 20480, 20481, 65536 + 3 }) {
        // The extra 4096 bytes make room for the skip below, which is at most 4095. A start 16
        // bytes past a page boundary skips 4080; an aligned one gives 4096 % 4096 = 0.
        std::vector<UInt8> source(std::size_t(size) + 4096);
        // A page-aligned start, as the large-copy case has it.
        UInt8* aligned
            = source.data() + (4096 - reinterpret_cast<std::uintptr_t>(source.data()) % 4096) % 4096;
        for (SInt32 i = 0; i < size; ++i)
            aligned[i] = UInt8(i * 7 + 1);
        CBufferRef original(new CBuffer(aligned, size, true));
        CBufferRef copy(new CBuffer(*original));
        ASSERT_EQ(copy->getSize(), size);
        EXPECT_EQ(std::memcmp(copy->getBufferPtr(), aligned, std::size_t(size)), 0) << size;
    }
}

TEST(Buffer, WriteChecksLengthOffsetAndEnd)
{
    // The buffer holds 10 bytes. Length 4 at offset 6 ends exactly at 10 and fits; at offset 7 it
    // would end at 11. In the last row length plus offset exceeds INT32_MAX, so a check that adds
    // them in 32 bits would overflow instead of refusing.
    struct Case {
        SInt32 length;
        SInt32 offset;
        const char* error; // null: succeeds
    } cases[] = {
        { 4, 6, nullptr },
        { 10, 0, nullptr },
        { 4, 7, "can't write beyond buffer (len = 4, at = 7, m_capacity = 10)" },
        { 0, 0, "can't write zero bytes" },
        { -1, 0, "can't write zero bytes" },
        { 1, -1, "can't write at negative offset" },
        { 2, INT32_MAX, "can't write beyond buffer (len = 2, at = 2147483647, m_capacity = 10)" },
    };
    const std::string source(16, 'w');
    for (const Case& c : cases) {
        CBufferRef buffer = bufferOf("0123456789");
        if (!c.error) {
            buffer->write(source.data(), c.length, c.offset);
            EXPECT_EQ(contents(buffer).substr(std::size_t(c.offset), std::size_t(c.length)),
                source.substr(0, std::size_t(c.length)));
            continue;
        }
        const CException e = caught([&] { buffer->write(source.data(), c.length, c.offset); });
        EXPECT_EQ(e.getTypeWord(), 0x01000000u) << c.error;
        EXPECT_STREQ(e.getMessage(), c.error);
        EXPECT_EQ(contents(buffer), "0123456789") << c.error;
    }
}

TEST(Buffer, ResizeKeepsTheCommonPrefix)
{
    CBufferRef buffer = bufferOf("0123456789");
    buffer->resize(4);
    EXPECT_EQ(contents(buffer), "0123");
    buffer->resize(6);
    // After growing to 6 only the first four bytes are compared; nothing is demanded of the two
    // new ones.
    EXPECT_EQ(contents(buffer).substr(0, 4), "0123");
    EXPECT_EQ(buffer->getSize(), 6);

    CBufferRef empty(new CBuffer());
    empty->resize(3);
    EXPECT_EQ(empty->getSize(), 3);

    char lender[4] = {};
    CBufferRef borrowed(new CBuffer(lender, 4, false));
    struct Case {
        CBufferRef buffer;
        SInt32 newSize;
        const char* error;
    } cases[] = {
        { buffer, 0, "newSize is not greater than zero (0)" },
        { buffer, -3, "newSize is not greater than zero (-3)" },
        { borrowed, 8, "cannot resize non-owned buffer" },
    };
    for (const Case& c : cases) {
        const std::string before = contents(c.buffer);
        const CException e = caught([&] { c.buffer->resize(c.newSize); });
        EXPECT_EQ(e.getTypeWord(), 0x01000000u) << c.error;
        EXPECT_STREQ(e.getMessage(), c.error);
        EXPECT_EQ(contents(c.buffer), before) << c.error;
    }
}

TEST(Buffer, AppendTakesOnlyBytesTheOtherBufferHas)
{
    CBufferRef buffer = bufferOf("abc");
    buffer->append(bufferOf("defgh"), 2);
    EXPECT_EQ(contents(buffer), "abcde");
    // Source and target are the same buffer. Growing it may move the storage, so a source pointer
    // taken before the growth can't be relied on afterwards.
    buffer->append(buffer, 5);
    EXPECT_EQ(contents(buffer), "abcdeabcde");
    CBufferRef empty(new CBuffer());
    empty->append(bufferOf("xy"), 2);
    EXPECT_EQ(contents(empty), "xy");

    char lender[3] = { 'l', 'm', 'n' };
    CBufferRef borrowed(new CBuffer(lender, 3, false));
    // Type 2 marks a missing object or missing bytes, type 1 an unacceptable count or target.
    // Asking for 3 bytes of a 2-byte buffer is refused, not cut short.
    struct Case {
        CBufferRef target;
        CBufferRef other;
        SInt32 count;
        std::uint8_t type;
        const char* error;
    } cases[] = {
        { bufferOf("abc"), CBufferRef(), 1, 2, "Error: buff is null!" },
        { bufferOf("abc"), bufferOf("de"), 0, 1, "byteCountToAppend is not greater than zero (0)" },
        { bufferOf("abc"), bufferOf("de"), -2, 1, "byteCountToAppend is not greater than zero (-2)" },
        { bufferOf("abc"), bufferOf("de"), 3, 1,
            "byteCountToAppend is beyond the other buffer (3, size = 2)" },
        { bufferOf("abc"), CBufferRef(new CBuffer()), 1, 2, "Error: m_data is null!" },
        { borrowed, bufferOf("de"), 2, 1, "cannot resize non-owned buffer" },
    };
    for (const Case& c : cases) {
        const std::string before = contents(c.target);
        const CException e = caught([&] { c.target->append(c.other, c.count); });
        EXPECT_EQ(e.getType(), c.type) << c.error;
        EXPECT_STREQ(e.getMessage(), c.error);
        EXPECT_EQ(contents(c.target), before) << c.error;
    }
}

TEST(Buffer, StringConversionExcludesTheTerminatingNul)
{
    // In UTF-8 the accented e takes two bytes and the bullet three; in MacRoman they are the
    // single bytes 8E and A5. The empty string yields a buffer of size 0 whose accessors work,
    // unlike a default-constructed one.
    struct Case {
        const char* utf8;
        CFStringEncoding encoding;
        std::string bytes;
    } cases[] = {
        { "", kCFStringEncodingUTF8, "" },
        { "abc", kCFStringEncodingASCII, "abc" },
        { "caf\xC3\xA9", kCFStringEncodingUTF8, "caf\xC3\xA9" },
        { "caf\xC3\xA9 \xE2\x80\xA2", kCFStringEncodingMacRoman, "caf\x8E \xA5" },
    };
    for (const Case& c : cases) {
        CBufferRef buffer(new CBuffer(text(c.utf8), c.encoding));
        EXPECT_EQ(contents(buffer), c.bytes) << c.utf8;
        // Reads one position past the reported size: the terminating zero is stored but not
        // counted.
        EXPECT_EQ(buffer->getBufferPtr()[c.bytes.size()], 0) << c.utf8;
    }

    // ASCII has no accented e, so the whole conversion fails and no substitute is put in. 1536 is
    // the value of kCFStringEncodingASCII, 0x0600.
    const CException unconvertible = caught([] { CBuffer(text("caf\xC3\xA9"), kCFStringEncodingASCII); });
    EXPECT_EQ(unconvertible.getType(), 1);
    EXPECT_STREQ(unconvertible.getMessage(),
        "failed to convert using CFStringGetCString for destinationEncoding = 1536");
    const CException empty = caught([] { CBuffer(CStringRef(), kCFStringEncodingUTF8); });
    EXPECT_EQ(empty.getType(), 2);
    EXPECT_STREQ(empty.getMessage(), "Error: ref is null!");
}

TEST(Buffer, AppendFileReadsTheWholeFile)
{
    lwtest::ScratchDir dir;
    const std::string fileName = (dir.path() / "three").string();
    writeFile(fileName, "xyz");

    // addZeros appends two zero bytes that count in the size: 3 + 2 = 5 and 2 + 3 + 2 = 7. The
    // expected strings state their length because a plain literal would end at its first zero.
    struct Case {
        const char* start; // null: empty buffer
        bool addZeros;
        std::string expected;
    } cases[] = {
        { nullptr, true, std::string("xyz\0\0", 5) },
        { nullptr, false, "xyz" },
        { "ab", false, "abxyz" },
        { "ab", true, std::string("abxyz\0\0", 7) },
    };
    for (const Case& c : cases) {
        CBufferRef buffer = c.start ? bufferOf(c.start) : CBufferRef(new CBuffer());
        buffer->appendFile(text(fileName), c.addZeros);
        EXPECT_EQ(contents(buffer), c.expected);
    }

    // File names are UTF-8.
    const std::string accented = (dir.path() / "caf\xC3\xA9").string();
    writeFile(accented, "ok");
    CBufferRef buffer(new CBuffer());
    buffer->appendFile(text(accented), false);
    EXPECT_EQ(contents(buffer), "ok");
}

TEST(Buffer, AppendFileReportsEveryFailureAndKeepsTheBuffer)
{
    lwtest::ScratchDir dir;
    const std::string huge = (dir.path() / "huge").string();
    writeFile(huge, "");
    // The cast comes before the addition, which would overflow as a 32-bit sum. The length becomes
    // 2147483648, one more than an SInt32 can express.
    ASSERT_EQ(truncate(huge.c_str(), off_t(INT32_MAX) + 1), 0); // sparse: no disk used
    lwtest::UnwrittenPipe fifo(dir.path() / "fifo");

    // The type word separates the reasons: top byte 2 for a file that could not be opened, 3 for a
    // file error, whose third byte is 1 for a wrong kind of file, 2 for too large and 3 for a
    // failed read.
    struct Case {
        const char* name;
        std::string fileName;
        std::uint32_t typeWord;
        const char* messageStart;
        bool systemFile;
    } cases[] = {
        { "missing file", (dir.path() / "missing").string(), 0x02000000, "Error: fp is null!", false },
        { "over INT32_MAX", huge, 0x03020200, "file too large for a buffer (2147483648 bytes)", false },
        // ext4 answers 2^63-1 for a directory's end, which overflowed the sum of the sizes.
        { "directory", dir.path().string(), 0x03020200, "file too large for a buffer (a directory)", false },
        // A pipe is refused before it is opened for reading: that open would wait for a writer.
        { "named pipe", fifo.path().string(), 0x03020100, "not a regular file:", false },
        // sysfs files claim a page and deliver less.
        { "short read", "/sys/kernel/mm/transparent_hugepage/enabled", 0x03020300,
            "failed to read 4096 bytes from", true },
    };
    for (const Case& c : cases) {
        if (c.systemFile && access(c.fileName.c_str(), R_OK) != 0)
            continue; // not on this machine
        CBufferRef buffer = bufferOf("keep");
        const CException e = caught([&] { buffer->appendFile(text(c.fileName), true); });
        EXPECT_EQ(e.getTypeWord(), c.typeWord) << c.name;
        // rfind at position 0 can match only at the start, so this is a prefix test; the rest of
        // the message is left open.
        EXPECT_EQ(std::string(e.getMessage()).rfind(c.messageStart, 0), 0u)
            << c.name << ": " << e.getMessage();
        // Holds for the short read as well, which shows only once reading has begun: no partly
        // read bytes may remain.
        EXPECT_EQ(contents(buffer), "keep") << c.name;
    }

    // Asked after the loop, when the named pipe row has run.
    EXPECT_FALSE(fifo.freedABlockedReader());

    const std::string three = (dir.path() / "three").string();
    writeFile(three, "xyz");
    char lender[2] = { 'b', 'r' };
    CBufferRef borrowed(new CBuffer(lender, 2, false));
    const CException e = caught([&] { borrowed->appendFile(text(three), false); });
    EXPECT_STREQ(e.getMessage(), "cannot resize non-owned buffer");
}

TEST(Buffer, HandlesCarryTheirBytes)
{
    Handle handle = NewHandle(3);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(GetHandleSize(handle), 3);
    std::memcpy(*handle, "abc", 3);
    SetHandleSize(handle, 5);
    EXPECT_EQ(MemError(), noErr);
    EXPECT_EQ(std::string(*handle, 3), "abc");
    // Dereferences the handle afresh, because SetHandleSize may move the block and a pointer kept
    // from before would be stale.
    std::memcpy(*handle + 3, "de", 2);
    CBufferRef buffer(new CBuffer(handle));
    EXPECT_EQ(contents(buffer), "abcde");
    DisposeHandle(handle);

    Handle cleared = NewHandleClear(4);
    EXPECT_EQ(std::string(*cleared, 4), std::string(4, '\0'));
    DisposeHandle(cleared);

    EXPECT_EQ(NewHandle(-1), nullptr);
    // MemError tells the outcome of the latest Memory Manager call, so it is read before another
    // one is made.
    EXPECT_EQ(MemError(), paramErr);
    EXPECT_EQ(GetHandleSize(nullptr), 0);
    EXPECT_EQ(MemError(), nilHandleErr);
    const CException nullHandle = caught([] { CBuffer(Handle(nullptr)); });
    EXPECT_STREQ(nullHandle.getMessage(), "Error: handle is null!");
}
