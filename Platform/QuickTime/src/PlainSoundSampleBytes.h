#pragma once
// Where a WAV or AIFF file keeps its sample bytes: the demuxer reads them without an index, so the
// edit model finds the sample chunk itself to refer to them.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

struct PlainSoundSampleBytes {
    std::int64_t offset = 0; // of the first sample byte in the file
    std::int64_t size = 0; // bytes, never past the file's end
};

// Reads count bytes at offset; false when the file holds fewer.
using SoundByteReader = std::function<bool(std::int64_t offset, std::uint8_t* bytes, std::size_t count)>;

// The 'data' chunk of a RIFF, RF64 or BW64 WAVE file of fileSize bytes, or the sample data of the
// 'SSND' chunk of an AIFF or AIFC file (after its offset field). Each chunk header is read once, so
// the walk is linear in the file's chunk count. A size past the file's end is cut to it (a file
// whose writing stopped early); false when the file is neither kind or holds no sample chunk.
bool findWaveSampleBytes(std::int64_t fileSize, const SoundByteReader& read, PlainSoundSampleBytes& found);
bool findAiffSampleBytes(std::int64_t fileSize, const SoundByteReader& read, PlainSoundSampleBytes& found);
// The same over the file at path; aiff picks the kind.
bool findSampleBytesInFile(const std::string& path, bool aiff, PlainSoundSampleBytes& found);
