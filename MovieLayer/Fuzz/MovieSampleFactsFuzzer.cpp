// libFuzzer target: any bytes as the first sample of a DV movie. Only an answer may come back.

#include "MovieSampleFacts.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    // An exact-size copy, so that a read past the sample is seen.
    const std::unique_ptr<UInt8[]> sample(new UInt8[size ? size : 1]);
    std::copy(bytes, bytes + size, sample.get());
    rurize::fieldDominanceOfDVFrame(size ? sample.get() : nullptr, size);
    return 0;
}
