#pragma once
// Where a WAV file keeps its sample bytes: the demuxer reads them without an index, so the edit
// model finds the 'data' chunk itself to refer to them.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

struct WaveSampleBytes {
    std::int64_t offset = 0; // of the first sample byte in the file
    std::int64_t size = 0; // bytes, never past the file's end
};

// Reads count bytes at offset; false when the file holds fewer.
using WaveByteReader = std::function<bool(std::int64_t offset, std::uint8_t* bytes, std::size_t count)>;

// The 'data' chunk of a RIFF, RF64 or BW64 WAVE file of fileSize bytes. Each chunk header is read once,
// so the walk is linear in the file's chunk count. A size past the file's end is cut to it (a file
// whose writing stopped early); false when the file is no WAVE file or holds no 'data' chunk.
bool findWaveSampleBytes(std::int64_t fileSize, const WaveByteReader& read, WaveSampleBytes& found);
bool findWaveSampleBytes(const std::string& path, WaveSampleBytes& found);
