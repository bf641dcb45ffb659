#pragma once
// Joins mono linear-PCM files of one sample rate into one multichannel AIFF file: channel k of
// the output is the k-th accepted input. Inputs that are not mono linear PCM, or whose rate
// differs from the first accepted input's, are skipped. The output is as long as the longest
// input; shorter inputs continue as silence. Paths are NUL-terminated UTF-8 POSIX paths.
//
// The output replaces an existing file only once it is complete: a failure leaves the old file
// whole and no temporary file behind. When no input is accepted nothing is written.
// Runs on the calling thread. Failures are thrown as CAXException (CAXException.h).

#include <cstdint>

extern "C" void Interleave(std::int32_t inputCount, const char* const* inputPaths, const char* outputPath);
