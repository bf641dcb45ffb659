// libFuzzer target: any bytes as a stored text sample and as a caption sample. Only an answer may
// come back, and never more caption words than the sample holds.

#include "MovieTextSamples.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    // An exact-size copy, so that a read past the sample is seen.
    const std::unique_ptr<UInt8[]> sample(new UInt8[size ? size : 1]);
    std::copy(bytes, bytes + size, sample.get());
    rurize::textOfTextSample(size ? sample.get() : nullptr, size);
    std::vector<UInt16> words;
    rurize::appendClosedCaptionWords(size ? sample.get() : nullptr, size, words);
    if (words.size() * 2 > size)
        std::abort();
    return 0;
}
