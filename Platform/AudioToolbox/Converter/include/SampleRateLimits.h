#pragma once
// The sample rates the audio code takes, one rule for the converter and the file service alike:
// a rate a file may declare is one the converter reads it at, so that no file opens (and gets
// tagged) that can then never be read.

namespace audiotoolbox
{

inline constexpr double kMinimumSampleRate = 1.0; // frames per second
inline constexpr double kMaximumSampleRate = 8'000'000.0;

// From the minimum to the maximum, both included; NaN and the infinities are not rates.
inline bool isSupportedSampleRate(double rate)
{
    return rate >= kMinimumSampleRate && rate <= kMaximumSampleRate;
}

} // namespace audiotoolbox
