#pragma once
// Counts the resamplers made in the process, each of which the converter warms up as it makes it.
// An executable that links lw_resampler_count has soxr_create wrapped to count them.

namespace lwtest
{

int resamplersMade() noexcept;

} // namespace lwtest
