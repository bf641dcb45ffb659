#pragma once
// The length an MP3 file's info frame (the "Xing" or "Info" frame an encoder writes first) gives,
// net of the encoder delay and padding its encoder extension records: what a decoder delivers.

#include <cstddef>
#include <cstdint>

// The bytes of the first audio frame from its sync word on (at least its first 200 bytes for an
// answer). Samples, or -1 when the frame is no info frame with a frame count.
std::int64_t mp3InfoFrameSamples(const std::uint8_t* frame, std::size_t size);

// Where the first frame of an MP3 file starts, past an ID3v2 tag: the tag's size from its
// 10-byte header (header and footer included), or 0 when the bytes start no tag.
std::size_t mp3ID3v2TagSize(const std::uint8_t* bytes, std::size_t size);
