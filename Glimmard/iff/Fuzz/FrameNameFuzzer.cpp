// libFuzzer target: any bytes as a sequence file name expanded for a few frames, and as a frame
// list. Neither may touch memory outside its own.

#include "ILframeName.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(bytes), size);
    for (float frame : { 7.0f, -2.5f, 1e30f })
        (void)Glimmard::expandFrameName(text.c_str(), frame);
    std::vector<float> frames;
    const int count = Glimmard::frameList(text.c_str(), &frames);
    if (count > Glimmard::kMostFrames || (count >= 0 && std::size_t(count) != frames.size()))
        std::abort();
    return 0;
}
