#pragma once
// The one budget of decoded audio the program keeps in memory while it runs, whatever the number
// and length of the files it lists: the blocks of the sample cache (compressed files decoded) and
// of the rate-converting cache (audio at the engine's rate) share it. A loop being played is held
// decoded whole by its reading context on top of it, for as long as that context lives; a file
// being read otherwise (overviews, transient detection) is read piece by piece through the caches.

#include <cstdint>

namespace loop
{
class IFileData;
}

namespace loop::decodedaudio
{

inline constexpr std::uint64_t kBudgetBytes = std::uint64_t(32) << 20;

// Bytes of block memory the two caches hold now.
std::uint64_t cachedBytes();
// Bytes of audio that memory contexts hold decoded whole now.
std::uint64_t wholeFileBytes();
// Drops data's blocks from both caches. The blocks hold their data source: a file no longer
// listed would otherwise keep its decoded audio, and its data source, until they are recycled.
void forgetCachedAudio(IFileData& data);

} // namespace loop::decodedaudio
