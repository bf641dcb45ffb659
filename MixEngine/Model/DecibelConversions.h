#pragma once
// The decibel conversions shared by the mix engine, the file layer and the playback engine:
// 32-bit floats, computed in double precision.

namespace loop
{

// 10^(dB / 20).
float DBToLinear(float decibels);
// 20 × log10(x); -96 dB (the floor of every meter) for x ≤ 0; NaN stays NaN.
float LinearToDB(float linear);

} // namespace loop
