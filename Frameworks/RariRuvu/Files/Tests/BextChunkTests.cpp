// The Broadcast-Wave chunk holder: fields, copies, bad chunks, and chunks written by another tool.

#include "CBextChunk.h"
#include "CException.h"
#include "CString.h"
#include "TestScratch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using loop::CBextChunk;

namespace
{

rurize::CStringRef utf8(const char* text)
{
    return rurize::CStringRef(new rurize::CString(text, kCFStringEncodingUTF8));
}

// A null reference turns into "(null)", so a missing string can't pass for an empty one in a
// comparison.
std::string text(const rurize::CStringRef& s)
{
    return s.isNull() ? std::string("(null)") : std::string(s->getUTF8String());
}

// Takes raw bytes, NULs included, so padding can be compared too. There is no bounds check: offset
// plus length must lie within the body.
std::string field(const CBextChunk& chunk, int offset, int length)
{
    return std::string(reinterpret_cast<const char*>(chunk.bytes()->getBufferPtr()) + offset, size_t(length));
}

// The body of the first 'bext' chunk of a RIFF file; empty when there is none.
std::vector<unsigned char> bextBody(const std::string& path)
{
    // A file that can't be opened gives an empty vector, and the loop below then never runs.
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The first 12 bytes are the RIFF header: the tag, the size and the form type. At least 8
    // bytes must remain for the next chunk's tag and size.
    for (size_t at = 12; at + 8 <= file.size();) {
        // The size is little-endian: 5A 02 00 00 gives 602. The top byte is widened before the
        // shift, as shifting an int by 24 could reach its sign bit.
        const size_t size
            = file[at + 4] | (file[at + 5] << 8) | (file[at + 6] << 16) | (size_t(file[at + 7]) << 24);
        if (std::memcmp(&file[at], "bext", 4) == 0 && at + 8 + size <= file.size())
            return std::vector<unsigned char>(
                file.begin() + long(at + 8), file.begin() + long(at + 8 + size));
        // RIFF chunks start at even offsets, so an odd body is followed by a pad byte its size
        // doesn't count: 631 moves on by 640.
        at += 8 + size + (size & 1);
    }
    return {};
}

} // namespace

TEST(BextChunk, FreshChunkIsEmptyAndZero)
{
    CBextChunk chunk;
    EXPECT_FALSE(chunk.isValid());
    chunk.allocate();
    ASSERT_TRUE(chunk.isValid());
    EXPECT_EQ(602, chunk.bytes()->getSize());
    EXPECT_EQ("", text(chunk.description()));
    EXPECT_EQ("", text(chunk.codingHistory()));
    EXPECT_EQ(0, chunk.version());
    EXPECT_EQ(0u, chunk.timeReference());
}

TEST(BextChunk, TextFieldsAreCutAtTheirLengthAndAtTheFirstNonAscii)
{
    CBextChunk chunk;
    chunk.allocate();
    // Ten digits, 26 letters and four more make 40 characters, eight too many for the 32-byte
    // field.
    const std::string forty = "0123456789abcdefghijklmnopqrstuvwxyzABCD";
    chunk.setOriginator(utf8(forty.c_str()));
    EXPECT_EQ(forty.substr(0, 32), field(chunk, 256, 32)); // no NUL when full
    EXPECT_EQ(forty.substr(0, 32), text(chunk.originator()));
    EXPECT_EQ(0, chunk.bytes()->getBufferPtr()[288]); // the next field is untouched

    // The literal is split because the hex escape would otherwise take "cd" as further digits. The
    // first non-ASCII character ends the stored text, so "cd" is lost as well.
    chunk.setDescription(utf8("ab\xC3\xA9"
                              "cd"));
    EXPECT_EQ("ab", text(chunk.description()));
    // An empty text must clear the whole field, or the "ab" from before would remain.
    chunk.setDescription(utf8(""));
    EXPECT_EQ(std::string(256, '\0'), field(chunk, 0, 256));
    chunk.setOriginatorReference(utf8("REF-1"));
    EXPECT_EQ("REF-1", text(chunk.originatorReference()));
}

TEST(BextChunk, BytesAbove127ReadAsLatin1)
{
    CBextChunk chunk;
    chunk.allocate();
    const unsigned char latin1[] = { 'C', 'a', 'f', 0xE9, 0 };
    chunk.bytes()->write(latin1, 5, 0);
    // Only four bytes go in here, without the NUL; the zeros from allocate() end the text.
    chunk.bytes()->write(latin1, 4, 256);
    EXPECT_EQ("Caf\xC3\xA9", text(chunk.description()));
    EXPECT_EQ("Caf\xC3\xA9", text(chunk.originator()));
}

TEST(BextChunk, CodingHistoryResizesTheBody)
{
    CBextChunk chunk;
    chunk.allocate();
    chunk.setCodingHistory(utf8("A=PCM,F=48000,W=24,M=stereo\r\n"));
    // The text is 29 characters long, CR and LF included, and no NUL is added to the body.
    EXPECT_EQ(602 + 29, chunk.bytes()->getSize());
    EXPECT_EQ("A=PCM,F=48000,W=24,M=stereo\r\n", text(chunk.codingHistory()));
    // Unlike the description, a history with a non-ASCII character isn't cut at it: nothing is
    // kept and the body shrinks back to 602 bytes.
    chunk.setCodingHistory(utf8("caf\xC3\xA9"));
    EXPECT_EQ(602, chunk.bytes()->getSize());
    // Gives the empty history that follows something to remove.
    chunk.setCodingHistory(utf8("x"));
    chunk.setCodingHistory(utf8(""));
    EXPECT_EQ(602, chunk.bytes()->getSize());
}

TEST(BextChunk, NumbersAreLittleEndianAtTheirOffsets)
{
    CBextChunk chunk;
    chunk.allocate();
    // The low 32 bits come first, then the high ones. They are stored in the same order, at
    // offsets 338 and 342, and read back as one 64-bit number.
    chunk.setTimeReference(0x11223344, 0x01);
    chunk.setVersion(2);
    const UInt8* b = chunk.bytes()->getBufferPtr();
    EXPECT_EQ(0x44, b[338]);
    EXPECT_EQ(0x11, b[341]);
    EXPECT_EQ(0x01, b[342]);
    EXPECT_EQ(2, b[346]);
    EXPECT_EQ(0x111223344ull, chunk.timeReference());
    EXPECT_EQ(2, chunk.version());
}

TEST(BextChunk, OriginationDateRoundTripsAndInvalidDatesChangeNothing)
{
    CBextChunk chunk;
    chunk.allocate();
    // The time text holds whole seconds only, so 7.9 is cut to 07 and not rounded to 08.
    chunk.setOriginationDateTime({ 2007, 3, 2, 9, 5, 7.9 });
    EXPECT_EQ("2007-03-02", field(chunk, 320, 10));
    EXPECT_EQ("09:05:07", field(chunk, 330, 8));
    loop::BextGregorianDate read {};
    chunk.originationDate(read);
    EXPECT_EQ(2007, read.year);
    EXPECT_EQ(3, read.month);
    EXPECT_EQ(2, read.day);
    EXPECT_EQ(9, read.hour);
    EXPECT_EQ(5, read.minute);
    EXPECT_EQ(7.0, read.second);

    // Every entry breaks one limit: day 30 in February, month 13, hour 24, second 60. The earlier
    // date and time must both survive, so nothing may be written before the whole value is
    // checked.
    for (loop::BextGregorianDate bad :
        { loop::BextGregorianDate { 2007, 2, 30, 0, 0, 0 }, loop::BextGregorianDate { 2007, 13, 1, 0, 0, 0 },
            loop::BextGregorianDate { 2007, 1, 1, 24, 0, 0 },
            loop::BextGregorianDate { 2007, 1, 1, 0, 0, 60.0 } }) {
        chunk.setOriginationDateTime(bad);
        EXPECT_EQ("2007-03-02", field(chunk, 320, 10));
        EXPECT_EQ("09:05:07", field(chunk, 330, 8));
    }
}

TEST(BextChunk, ShortChunkIsInvalidAndAnswersEmpty)
{
    // Two bytes short of the 602-byte fixed part.
    std::vector<unsigned char> body(600, 'x');
    CBextChunk chunk(body.data(), UInt32(body.size()));
    EXPECT_FALSE(chunk.isValid());
    EXPECT_TRUE(chunk.description().isNull());
    EXPECT_TRUE(chunk.codingHistory().isNull());
    EXPECT_EQ(0u, chunk.timeReference());
    EXPECT_EQ(0, chunk.version());
    // Filled in beforehand to show that an invalid chunk leaves the caller's date alone.
    loop::BextGregorianDate date { 1999, 1, 1, 1, 1, 1.0 };
    chunk.originationDate(date);
    EXPECT_EQ(1999, date.year);
    // Setters on a short chunk do nothing; above all they must not grow the body.
    chunk.setVersion(3);
    chunk.setOriginatorReference(utf8("x"));
    EXPECT_EQ(600, chunk.bytes()->getSize());

    // With no body at all the setters differ: description and originator throw, while the
    // originator reference returns quietly.
    CBextChunk none;
    EXPECT_THROW(none.setDescription(utf8("x")), rurize::CException);
    EXPECT_THROW(none.setOriginator(utf8("x")), rurize::CException);
    none.setOriginatorReference(utf8("x"));
}

TEST(BextChunk, CopiesShareNothing)
{
    CBextChunk a;
    a.allocate();
    a.setDescription(utf8("first"));
    CBextChunk b(a);
    CBextChunk c;
    c.assign(a);
    // Changed only after both copies exist, so a shared body would show up in b or c.
    a.setDescription(utf8("changed"));
    EXPECT_EQ("first", text(b.description()));
    EXPECT_EQ("first", text(c.description()));
    c = CBextChunk();
    EXPECT_FALSE(c.isValid());
}

TEST(BextChunk, ReadsTheChunkAnotherToolWrote)
{
    lwtest::ScratchDir dir;
    const std::string path = (dir / "bwf.wav").string();
    // Needs ffmpeg on the search path. The time reference of 96000 samples is two seconds at 48000
    // per second.
    const std::string command
        = "ffmpeg -loglevel error -y -f lavfi -i sine=frequency=440:duration=0.1 -ar 48000 "
          "-write_bext 1 -metadata description='Caf\xC3\xA9 take' -metadata originator=Recorder "
          "-metadata origination_date=2021-06-30 -metadata origination_time=12:34:56 "
          "-metadata time_reference=96000 '"
        + path + "'";
    ASSERT_EQ(0, std::system(command.c_str()));
    const std::vector<unsigned char> body = bextBody(path);
    // Stops here if the chunk is missing, since bextBody() then returns an empty body.
    ASSERT_GE(body.size(), 602u);
    CBextChunk chunk(body.data(), UInt32(body.size()));
    ASSERT_TRUE(chunk.isValid());
    // The UTF-8 bytes of the other tool read as Latin-1, never as a failure.
    EXPECT_EQ("Caf\xC3\x83\xC2\xA9 take", text(chunk.description()));
    EXPECT_EQ("Recorder", text(chunk.originator()));
    EXPECT_EQ(96000u, chunk.timeReference());
    loop::BextGregorianDate date {};
    chunk.originationDate(date);
    EXPECT_EQ(2021, date.year);
    EXPECT_EQ(6, date.month);
    EXPECT_EQ(30, date.day);
    EXPECT_EQ(12, date.hour);
    EXPECT_EQ(34, date.minute);
    EXPECT_EQ(56.0, date.second);
}
