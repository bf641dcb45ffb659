// libFuzzer target: any bytes as two inputs to Interleave (one file given twice), with the output
// written beside it. The library opens inputs by path and resolves that path to the file's own
// name, so the input is a real file in this process's scratch folder. Both inputs are one file, so
// an output, when there is one, is an AIFF file of two channels.

#include "CAXException.h"
#include "QZPInterleave.h"

#include <FuzzScratchFile.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <string>
#include <vector>

namespace
{

std::uint32_t bigEndian(const std::uint8_t* p, int bytes)
{
    std::uint32_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value = value << 8 | p[i];
    return value;
}

// The channel count of the file's common chunk; 0 when it is not an AIFF file with one.
std::uint32_t aiffChannels(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> file(
        (std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (file.size() < 12 || std::memcmp(file.data(), "FORM", 4) != 0
        || std::memcmp(file.data() + 8, "AIFF", 4) != 0)
        return 0;
    for (std::size_t at = 12; at + 8 <= file.size();) {
        const std::uint32_t chunkSize = bigEndian(file.data() + at + 4, 4);
        if (std::memcmp(file.data() + at, "COMM", 4) == 0)
            return chunkSize >= 2 && file.size() - at - 8 >= 2 ? bigEndian(file.data() + at + 8, 2) : 0;
        if (file.size() - at - 8 < chunkSize)
            return 0;
        at += 8 + chunkSize + (chunkSize & 1);
    }
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input = lwtest::writeFuzzScratchFile("input", data, size).string();
    if (input.empty())
        return 0;
    const std::filesystem::path output = lwtest::fuzzScratchFolder() / "out.aif";
    std::error_code ec;
    std::filesystem::remove(output, ec);
    const char* inputs[] = { input.c_str(), input.c_str() };
    try {
        Interleave(2, inputs, output.c_str());
    } catch (const CAXException&) {
        return 0;
    } catch (const std::bad_alloc&) {
        return 0;
    }
    if (std::filesystem::exists(output, ec) && aiffChannels(output) != 2)
        __builtin_trap(); // an output that is not what joining one mono file twice gives
    return 0;
}
