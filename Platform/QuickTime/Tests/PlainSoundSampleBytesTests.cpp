// Where a WAV or AIFF file's sample bytes lie, as the edit model finds them to refer to its sound.

#include "../src/PlainSoundSampleBytes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace
{

using Bytes = std::vector<std::uint8_t>;

using Finder = bool (*)(std::int64_t, const SoundByteReader&, PlainSoundSampleBytes&);

// Appends the low width bytes of value, highest first when big-endian: 0x0102 at width 2 gives 01
// 02, or 02 01 when little-endian.
void put(Bytes& out, std::uint64_t value, int width, bool bigEndian)
{
    for (int i = 0; i < width; ++i)
        out.push_back(std::uint8_t(value >> (8 * (bigEndian ? width - 1 - i : i))));
}

// A chunk as WAV (little-endian size) or AIFF (big-endian) stores it, padded to an even size.
Bytes chunk(const char* id, const Bytes& body, std::uint64_t statedSize = ~0ull, bool bigEndian = false)
{
    Bytes out(id, id + 4);
    // The 64-bit all-ones default means the body's real size. Any other value is written as it
    // stands while the body stays the same, which lets a case misstate its size. A 32-bit
    // 0xffffffff is not the default, so it does reach the header.
    put(out, statedSize == ~0ull ? body.size() : statedSize, 4, bigEndian);
    out.insert(out.end(), body.begin(), body.end());
    // The pad byte is not counted in the size: a body of 3 bytes states 3 but takes 8 + 3 + 1 = 12
    // bytes.
    if (body.size() % 2)
        out.push_back(0);
    return out;
}

// Wraps the chunks in the outer container. Its size counts the kind and the chunks but not the
// first eight bytes.
Bytes file(const char* tag, const char* kind, const std::vector<Bytes>& chunks, bool bigEndian)
{
    Bytes body(kind, kind + 4);
    for (const Bytes& c : chunks)
        body.insert(body.end(), c.begin(), c.end());
    Bytes out(tag, tag + 4);
    put(out, body.size(), 4, bigEndian);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// RF64 and BW64 files differ here only in the tag; their ds64 chunk is passed in like any other.
Bytes wave(const std::vector<Bytes>& chunks, const char* tag = "RIFF")
{
    return file(tag, "WAVE", chunks, false);
}

// The container's size is big-endian, and the chunks passed in must have been built big-endian as
// well.
Bytes aiff(const std::vector<Bytes>& chunks, const char* kind = "AIFF")
{
    return file("FORM", kind, chunks, true);
}

// An 'SSND' chunk: the offset to the first sample, a block size of 0, then the bytes.
Bytes sound(std::uint32_t skip, const Bytes& bytes, std::uint64_t statedSize = ~0ull)
{
    // A stated size covers these eight bytes of fields as well as the samples.
    Bytes body;
    put(body, skip, 4, true);
    put(body, 0, 4, true);
    body.insert(body.end(), bytes.begin(), bytes.end());
    return chunk("SSND", body, statedSize, true);
}

// Runs a finder over a file held in memory, through the same reader interface it would use on a
// real one.
bool find(Finder finder, const Bytes& file, PlainSoundSampleBytes& found)
{
    return finder(
        std::int64_t(file.size()),
        [&](std::int64_t offset, std::uint8_t* into, std::size_t count) {
            // A read that would pass the end fails whole and copies nothing, so a finder cannot
            // take a short read for a full one.
            if (std::uint64_t(offset) + count > file.size())
                return false;
            std::memcpy(into, file.data() + offset, count);
            return true;
        },
        found);
}

} // namespace

TEST(PlainSoundSampleBytes, TheSampleChunkIsFoundAndCutToTheFile)
{
    const Bytes format = chunk("fmt ", Bytes(16, 1));
    const Bytes common = chunk("COMM", Bytes(18, 1), ~0ull, true);
    const Bytes four { 1, 2, 3, 4 };
    // Three 64-bit little-endian values, only the second of which the cases depend on. They make a
    // chunk of 32 bytes.
    Bytes ds64;
    put(ds64, 0, 8, false);
    put(ds64, 4, 8, false); // the data size
    put(ds64, 2, 8, false);
    const Finder inWave = findWaveSampleBytes, inAiff = findAiffSampleBytes;
    // Expected offsets add up what comes before the samples. Plain WAVE: 12 for the container, 24
    // for the format chunk and 8 for the data header make 44. Plain AIFF: 12 + 26 + 8, then 8 for
    // the sound fields, make 54. An offset field of 2 moves that to 56 and leaves 2 of the 4
    // bytes.
    const struct {
        const char* name;
        Finder finder;
        Bytes file;
        bool found;
        std::int64_t offset;
        // The bytes really in the file, so a stated 1000 still gives 4.
        std::int64_t size;
    } cases[] = {
        { "plain", inWave, wave({ format, chunk("data", four) }), true, 44, 4 },
        { "odd chunk padded", inWave, wave({ format, chunk("LIST", { 'a', 'b', 'c' }), chunk("data", four) }),
            true, 56, 4 },
        { "size past the end", inWave, wave({ format, chunk("data", four, 1000) }), true, 44, 4 },
        { "RF64 size from ds64", inWave,
            wave({ chunk("ds64", ds64), format, chunk("data", four, 0xffffffffu) }, "RF64"), true, 76, 4 },
        { "BW64 size from ds64", inWave,
            wave({ chunk("ds64", ds64), format, chunk("data", four, 0xffffffffu) }, "BW64"), true, 76, 4 },
        { "RIFF keeps an all-ones size", inWave, wave({ format, chunk("data", four, 0xffffffffu) }), true, 44,
            4 },
        { "chunk past the end hides data", inWave,
            wave({ format, chunk("junk", {}, 0xfffffff0u), chunk("data", four) }), false, 0, 0 },
        { "no data chunk", inWave, wave({ format }), false, 0, 0 },
        { "not WAVE", inWave, aiff({ common, sound(0, four) }), false, 0, 0 },
        { "too short", inWave, Bytes { 'R', 'I', 'F', 'F' }, false, 0, 0 },
        { "AIFF", inAiff, aiff({ common, sound(0, four) }), true, 54, 4 },
        { "AIFC with an offset", inAiff, aiff({ common, sound(2, four) }, "AIFC"), true, 56, 2 },
        { "AIFF odd chunk padded", inAiff,
            aiff({ chunk("NAME", { 'x' }, ~0ull, true), common, sound(0, four) }), true, 64, 4 },
        { "SSND past the end", inAiff, aiff({ common, sound(0, four, 1000) }), true, 54, 4 },
        { "offset past the chunk", inAiff, aiff({ common, sound(9, four) }), false, 0, 0 },
        { "SSND without its fields", inAiff, aiff({ common, chunk("SSND", { 0, 0 }, ~0ull, true) }), false, 0,
            0 },
        { "no SSND", inAiff, aiff({ common }), false, 0, 0 },
        { "not AIFF", inAiff, wave({ format, chunk("data", four) }), false, 0, 0 },
    };
    for (const auto& c : cases) {
        PlainSoundSampleBytes found;
        ASSERT_EQ(find(c.finder, c.file, found), c.found) << c.name;
        // For a file that is refused, nothing is asked of the offset and size.
        if (c.found) {
            EXPECT_EQ(found.offset, c.offset) << c.name;
            EXPECT_EQ(found.size, c.size) << c.name;
        }
    }
}
