// Replays a fuzz target's corpus in an ordinary build: `<replay> <target> <file or folder>...`.
// Every file named on the command line, or found in a folder named there, goes once through the
// target's LLVMFuzzerTestOneInput. A crash or a sanitizer report fails the run, so what fuzzing
// once found stays fixed.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include <cstring>

#include "FuzzReplayTable.h"

int main(int argc, char** argv)
{
    const lw::FuzzReplayEntry* target = nullptr;
    for (const lw::FuzzReplayEntry* e = lw::fuzzReplayTable; argc > 1 && e->name; ++e)
        if (std::strcmp(e->name, argv[1]) == 0)
            target = e;
    if (!target) {
        std::fprintf(stderr, "fuzz replay: usage: %s <target> <file or folder>...; targets:", argv[0]);
        for (const lw::FuzzReplayEntry* e = lw::fuzzReplayTable; e->name; ++e)
            std::fprintf(stderr, " %s", e->name);
        std::fprintf(stderr, "\n");
        return 1;
    }
    // The target sees its corpus arguments as libFuzzer would pass them.
    argv[1] = argv[0];
    ++argv;
    --argc;
    if (target->initialize)
        target->initialize(&argc, &argv);
    std::vector<std::filesystem::path> inputs;
    for (int i = 1; i < argc; ++i) {
        std::filesystem::path arg = argv[i];
        if (std::filesystem::is_directory(arg)) {
            for (const auto& entry : std::filesystem::recursive_directory_iterator(arg))
                if (entry.is_regular_file())
                    inputs.push_back(entry.path());
        } else {
            inputs.push_back(arg);
        }
    }
    std::sort(inputs.begin(), inputs.end());
    if (inputs.empty()) {
        std::fprintf(stderr, "fuzz replay: no corpus input given\n");
        return 1;
    }
    for (const auto& path : inputs) {
        std::ifstream in(path, std::ios::binary);
        std::vector<std::uint8_t> bytes(
            (std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::fprintf(stderr, "%s\n", path.c_str());
        target->testOneInput(bytes.data(), bytes.size());
    }
    std::fprintf(stderr, "fuzz replay: %zu inputs\n", inputs.size());
    return 0;
}
