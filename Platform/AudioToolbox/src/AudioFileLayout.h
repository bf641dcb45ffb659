#pragma once
// Laying a file's chunks out again around its audio, as its container's facts say: the chunks
// that belong before the audio fill the space before it, the rest of that space becomes one
// filler chunk, and what does not fit follows the audio (or, where readers want the audio last
// or a describing chunk cannot follow it, the audio moves).

#include "AudioFileContainer.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace audiotoolbox
{

struct ChunkPlacement {
    std::vector<std::size_t> before; // chunk positions, in the order written before the audio
    std::vector<std::size_t> after; // and after it
    std::uint64_t dataOffset = 0; // of the first audio byte
};

// Places the chunks with the audio staying at its offset; false when they do not fit around it.
bool placeAroundAudio(
    const ContainerLayout& layout, const ChunkList& chunks, const AudioData& audio, ChunkPlacement& out);
// Places the chunks packed, the audio right after those that go before it.
bool placePacked(
    const ContainerLayout& layout, const ChunkList& chunks, const AudioData& audio, ChunkPlacement& out);
// Where the audio of a new file starts: after its describing chunks and room for a filler
// chunk, on a page boundary unless pageAlign is false.
std::uint64_t newFileDataOffset(
    const ContainerLayout& layout, const ChunkList& chunks, const AudioData& audio, bool pageAlign);

// Writes the file as placed into destination from its start, and cuts it there; fileSize becomes
// its size. Bodies not loaded and, unless audioInPlace, the audio are copied from source (the
// opened file); audioInPlace: the audio already lies in destination at the placed offset.
OSStatus writeLayout(const AudioFileContainer& container, const ChunkList& chunks, const AudioData& audio,
    const ChunkPlacement& placement, int source, int destination, bool audioInPlace, std::uint64_t& fileSize);

} // namespace audiotoolbox
