// libFuzzer target: any bytes as a WAV file and as an AIFF file whose sample bytes the edit model
// looks for. What is found must lie inside the input.

#include "../src/PlainSoundSampleBytes.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    const SoundByteReader read = [&](std::int64_t offset, std::uint8_t* out, std::size_t count) {
        if (offset < 0 || std::uint64_t(offset) > size || count > size - std::size_t(offset))
            return false;
        std::memcpy(out, bytes + offset, count);
        return true;
    };
    for (const auto find : { findWaveSampleBytes, findAiffSampleBytes }) {
        PlainSoundSampleBytes found;
        if (find(std::int64_t(size), read, found)
            && (found.offset < 0 || found.size < 0 || std::uint64_t(found.offset + found.size) > size))
            std::abort();
    }
    return 0;
}
