// Writing and reading back a 4096 × 4096 8-bit RGBA picture as a tiled file with the RLE codec,
// against the outside converter writing the same pixels in its run-length-coded raster format and
// reading them back, in the same run. Both sides start from the raw pixels on disk and end with
// them on disk again. Target: a ratio (their seconds over ours) of at least 1.

#include "IFFImage.h"

#include <TestScratch.h>
#include <ToolOutput.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

constexpr int kSide = 4096;

const lwtest::ScratchDir& folder()
{
    static const lwtest::ScratchDir dir;
    return dir;
}

// A picture-like frame: smooth ramps, flat areas and a band of grain.
const std::string& rawFrame()
{
    static const std::string made = [] {
        std::vector<unsigned char> pixels(std::size_t(kSide) * kSide * 4);
        std::mt19937 random(17);
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x) {
                unsigned char* p = &pixels[(std::size_t(y) * kSide + x) * 4];
                const bool flat = (x / 512 + y / 512) % 3 == 0;
                const bool grain = y > 3000 && y < 3400;
                p[0] = static_cast<unsigned char>(flat ? 40 : x / 16);
                p[1] = static_cast<unsigned char>(flat ? 90 : y / 16);
                p[2] = static_cast<unsigned char>(grain ? random() : (x + y) / 32);
                p[3] = 255;
            }
        const std::string path = (folder() / "frame.rgba").string();
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(pixels.data()), std::streamsize(pixels.size()));
        return path;
    }();
    return made;
}

double seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void WriteAndReadTiledRLE(benchmark::State& state)
{
    try {
        const std::string& raw = rawFrame();
        // The extension picks the converter's run-length-coded raster format.
        const std::string coded = (folder() / "frame.sgi").string();
        const std::string theirsBack = (folder() / "theirs.rgba").string();
        const std::string converter = "convert -size 4096x4096 -depth 8 rgba:'" + raw + "' -compress RLE '"
            + coded + "' && convert '" + coded + "' -depth 8 rgba:'" + theirsBack + "'";
        const std::string tiled = (folder() / "frame.iff").string();
        const std::string oursBack = (folder() / "ours.rgba").string();
        double baseline = 0;
        double best = 0;
        for (auto _ : state) {
            const double theirs = lwtest::bestCommandSeconds(converter, 1);
            baseline = baseline == 0 ? theirs : std::min(baseline, theirs);
            const auto start = std::chrono::steady_clock::now();
            std::string pixels = readAll(raw);
            {
                Glimmard::IFFImageWriter writer(tiled.c_str());
                if (writer.writePixels(pixels.data(), kSide, kSide, kSide * 4, 1) != 0)
                    throw std::runtime_error("the tiled file could not be written");
            }
            std::string back(pixels.size(), '\0');
            {
                Glimmard::IFFImageReader reader(tiled.c_str());
                reader.readPixels(back.data(), kSide * 4);
            }
            std::ofstream(oursBack, std::ios::binary).write(back.data(), std::streamsize(back.size()));
            const double ours = seconds(start);
            if (back != pixels)
                throw std::runtime_error("the pixels read back differ");
            state.SetIterationTime(ours);
            best = best == 0 ? ours : std::min(best, ours);
        }
        state.counters["converter_seconds"] = baseline;
        state.counters["tiled_file_bytes"] = double(std::filesystem::file_size(tiled));
        state.counters["converter_file_bytes"] = double(std::filesystem::file_size(coded));
        state.counters["ratio_to_converter"] = baseline / best;
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}
BENCHMARK(WriteAndReadTiledRLE)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

} // namespace
