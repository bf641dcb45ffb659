// Where a WAV file's sample bytes lie, as the edit model finds them to refer to a WAV file's sound.

#include "../src/WaveSampleBytes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace
{

using Bytes = std::vector<std::uint8_t>;

// Builds small WAV files in memory and checks where findWaveSampleBytes says their samples lie.
// putLittle writes the numbers, chunk wraps a body in its header, wave joins chunks under a file
// tag, and find gives the result to the code under test through a callback that reads from the
// vector.
void putLittle(Bytes& out, std::uint64_t value, int width)
{
    for (int i = 0; i < width; ++i)
        out.push_back(std::uint8_t(value >> (8 * i)));
}

// A statedSize other than the default goes into the header alone; the body keeps its real length,
// which makes headers that lie about it. The default is 64 bits of ones, so the 32-bit 0xffffffff
// can still be stated.
Bytes chunk(const char* id, const Bytes& body, std::uint64_t statedSize = ~0ull)
{
    Bytes out(id, id + 4);
    putLittle(out, statedSize == ~0ull ? body.size() : statedSize, 4);
    out.insert(out.end(), body.begin(), body.end());
    // The padding byte after an odd body is not counted in the chunk's size.
    if (body.size() % 2)
        out.push_back(0);
    return out;
}

Bytes wave(const std::vector<Bytes>& chunks, const char* tag = "RIFF")
{
    Bytes body { 'W', 'A', 'V', 'E' };
    for (const Bytes& c : chunks)
        body.insert(body.end(), c.begin(), c.end());
    Bytes out(tag, tag + 4);
    // Counts 'WAVE' and the chunks, but not the tag and this size field.
    putLittle(out, body.size(), 4);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

bool find(const Bytes& file, WaveSampleBytes& found)
{
    return findWaveSampleBytes(
        std::int64_t(file.size()),
        [&](std::int64_t offset, std::uint8_t* into, std::size_t count) {
            // A read that ends exactly at the end of the file is allowed; one that goes further
            // fails whole, with nothing copied.
            if (std::uint64_t(offset) + count > file.size())
                return false;
            std::memcpy(into, file.data() + offset, count);
            return true;
        },
        found);
}

} // namespace

TEST(WaveSampleBytes, TheDataChunkIsFoundAndCutToTheFile)
{
    const Bytes format = chunk("fmt ", Bytes(16, 1));
    const Bytes four { 1, 2, 3, 4 };
    Bytes ds64;
    putLittle(ds64, 0, 8);
    putLittle(ds64, 4, 8); // the data size
    putLittle(ds64, 2, 8);
    // Plain offset: 12 bytes of file header, 24 of format chunk and 8 of data header make 44. The
    // odd chunk adds 8 + 3 + 1 = 12, giving 56, and ds64 adds 8 + 24 = 32, giving 76. A stated
    // size of 1000 is cut to the 4 bytes the file has.
    const struct {
        const char* name;
        Bytes file;
        bool found;
        std::int64_t offset;
        std::int64_t size;
    } cases[] = {
        { "plain", wave({ format, chunk("data", four) }), true, 44, 4 },
        { "odd chunk padded", wave({ format, chunk("LIST", { 'a', 'b', 'c' }), chunk("data", four) }), true,
            56, 4 },
        { "size past the end", wave({ format, chunk("data", four, 1000) }), true, 44, 4 },
        { "RF64 size from ds64",
            wave({ chunk("ds64", ds64), format, chunk("data", four, 0xffffffffu) }, "RF64"), true, 76, 4 },
        { "BW64 size from ds64",
            wave({ chunk("ds64", ds64), format, chunk("data", four, 0xffffffffu) }, "BW64"), true, 76, 4 },
        { "RIFF keeps an all-ones size", wave({ format, chunk("data", four, 0xffffffffu) }), true, 44, 4 },
        { "chunk past the end hides data",
            wave({ format, chunk("junk", {}, 0xfffffff0u), chunk("data", four) }), false, 0, 0 },
        { "no data chunk", wave({ format }), false, 0, 0 },
        { "not WAVE", wave({ format, chunk("data", four) }, "FORM"), false, 0, 0 },
        { "too short", Bytes { 'R', 'I', 'F', 'F' }, false, 0, 0 },
    };
    for (const auto& c : cases) {
        WaveSampleBytes found;
        // The result must match before the offset and size are looked at, and they are compared
        // only where data should be found.
        ASSERT_EQ(find(c.file, found), c.found) << c.name;
        if (c.found) {
            EXPECT_EQ(found.offset, c.offset) << c.name;
            EXPECT_EQ(found.size, c.size) << c.name;
        }
    }
}
