#pragma once
// Texts and fader positions as the EuCon surfaces take them: the host's UTF-8 widened to the
// library's zero-terminated 32-bit characters, and the faders' linear decibel law.

#include <cstddef>
#include <cstdint>

namespace QZControlSurface::EuCon
{

// Decodes utf8 (zero-terminated; null reads as empty) into at most capacity - 1 characters and a
// terminating zero, whatever the locale; each byte of a malformed sequence becomes U+FFFD. Answers
// the characters written, without the zero. Nothing is written when capacity is 0.
std::size_t WidenUTF8(const char* utf8, std::int32_t* buffer, std::size_t capacity);

// Surface faders run from -96 to +12 dB: position = (dB + 96) / 108, both limited to their range;
// a value that is not a number passes through.
float DecibelsToFader(float decibels);
float FaderToDecibels(float position);

} // namespace QZControlSurface::EuCon
