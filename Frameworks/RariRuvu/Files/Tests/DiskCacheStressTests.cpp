// Every caller of the disk cache at once on a small cache, so blocks are recycled and files are
// closed under the render thread's feet: every byte delivered must be the right file's byte. The
// render side passes between two threads under a lock, as between a device's cycle, which only
// try-locks, and an offline pull, which waits for it. Meant for AddressSanitizer (the test build)
// and ThreadSanitizer (make tsan).

#include "CDiskCache.h"
#include "TestScratch.h"

#include <mach/mach_time.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace
{

constexpr std::uint32_t kBlock = 65536;
constexpr std::int64_t kChurnSize = 4 * kBlock + 100;

std::uint8_t patternByte(std::uint32_t id, std::int64_t p)
{
    const std::uint32_t word = (id << 26) | std::uint32_t((p / 4) & 0x03ffffff);
    return std::uint8_t(word >> (8 * (p % 4)));
}

std::string writePatternFile(const lwtest::ScratchDir& dir, std::uint32_t id, std::int64_t size)
{
    const std::string path = (dir / ("pattern" + std::to_string(id))).string();
    std::string bytes(std::size_t(size), '\0');
    for (std::int64_t p = 0; p < size; ++p)
        bytes[std::size_t(p)] = char(patternByte(id, p));
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    return path;
}

struct StableFile {
    std::uint32_t id;
    int fd;
    std::int64_t size;
};

// Counts delivered bytes that are not the file's own; with zeroRest, also non-zero bytes after them.
int wrongBytes(const std::vector<char>& got, std::int32_t delivered, std::int32_t length, std::uint32_t id,
    std::int64_t offset, bool zeroRest)
{
    int wrong = 0;
    for (std::int32_t i = 0; i < delivered; ++i)
        wrong += std::uint8_t(got[std::size_t(i)]) != patternByte(id, offset + i);
    if (zeroRest)
        for (std::int32_t i = std::max(delivered, 0); i < length; ++i)
            wrong += got[std::size_t(i)] != 0;
    return wrong;
}

} // namespace

TEST(DiskCacheStress, EveryDeliveredByteIsRightOrACountedMiss)
{
    lwtest::ScratchDir dir;
    loop::CDiskCacheRef cache(new loop::CDiskCache(loop::CDiskCache::Configuration { kBlock, 20 }));
    std::vector<StableFile> files;
    for (std::uint32_t id = 1; id <= 3; ++id) {
        const std::int64_t size = 10 * kBlock + 777 * id;
        const int fd = cache->openFile(writePatternFile(dir, id, size).c_str(), O_RDONLY, 0);
        ASSERT_GE(fd, 0);
        files.push_back({ id, fd, size });
    }
    std::vector<std::string> churnPaths;
    for (std::uint32_t id = 10; id < 14; ++id)
        churnPaths.push_back(writePatternFile(dir, id, kChurnSize));

    std::atomic<bool> stop { false };
    std::atomic<int> wrong { 0 };
    std::atomic<int> renderBytes { 0 };
    // The churn file the render thread may read: (id << 32) | descriptor, or -1.
    std::atomic<std::int64_t> churnFile { -1 };
    std::atomic<std::uint64_t> renderCycles { 0 };
    std::vector<std::thread> threads;

    std::mutex renderSide; // the graph edit lock of the engines
    const auto renderThread = [&](bool waits, unsigned seed) {
        std::mt19937 random(seed);
        std::vector<char> got(4096);
        while (!stop.load()) {
            std::unique_lock<std::mutex> cycle(renderSide, std::defer_lock);
            if (waits)
                cycle.lock();
            else if (!cycle.try_lock()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            cache->preRender();
            for (const StableFile& file : files) {
                const std::int64_t offset = std::int64_t(random() % std::uint64_t(file.size));
                const std::int32_t length = std::int32_t(got.size());
                const std::int32_t n
                    = cache->read(file.fd, got.data(), offset, length, loop::CDiskCache::kNonBlocking);
                const bool missed = offset + n < file.size && n < length;
                wrong += wrongBytes(got, n, length, file.id, offset, missed);
                renderBytes += n;
            }
            // A reused descriptor must not reach the blocks of the file it named before.
            const std::int64_t churn = churnFile.load();
            if (churn >= 0) {
                const std::int64_t offset = std::int64_t(random() % (4 * kBlock));
                const std::int32_t length = std::int32_t(got.size());
                const std::int32_t n = cache->read(
                    int(churn & 0xffffffff), got.data(), offset, length, loop::CDiskCache::kNonBlocking);
                wrong += wrongBytes(got, n, length, std::uint32_t(churn >> 32), offset,
                    n < length && offset + n < kChurnSize);
            }
            cache->postRender();
            ++renderCycles;
            cycle.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    threads.emplace_back(renderThread, false, 1); // the device's cycle
    threads.emplace_back(renderThread, true, 5); // an offline pull
    threads.emplace_back([&] { // the read-ahead
        std::mt19937 random(2);
        while (!stop.load()) {
            const std::uint64_t now = mach_absolute_time();
            for (const StableFile& file : files) {
                const std::uint64_t deadlines[] = { 0, now - 1, now + 2'000'000 };
                cache->requestPrefetch(file.fd, std::int64_t(random() % std::uint64_t(file.size)), 3 * kBlock,
                    0, deadlines[random() % 3]);
            }
            cache->serviceRequestsNow();
            cache->updateLRU(random() % 10 == 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    for (unsigned seed = 3; seed < 5; ++seed) {
        threads.emplace_back([&, seed] { // blocking readers
            std::mt19937 random(seed);
            std::vector<char> got(3 * kBlock);
            while (!stop.load()) {
                const StableFile& file = files[random() % files.size()];
                const std::int64_t offset = std::int64_t(random() % std::uint64_t(file.size));
                const std::int32_t length = std::int32_t(random() % got.size());
                const std::int32_t n = cache->read(file.fd, got.data(), offset, length, 0);
                wrong += (n != std::int32_t(std::min<std::int64_t>(length, file.size - offset)));
                wrong += wrongBytes(got, n, length, file.id, offset, false);
            }
        });
    }
    threads.emplace_back([&] { // files opened and closed, recycling blocks
        std::vector<char> got(kChurnSize);
        for (std::size_t round = 0; !stop.load(); ++round) {
            const std::uint32_t id = std::uint32_t(10 + round % churnPaths.size());
            const int fd = cache->openFile(churnPaths[round % churnPaths.size()].c_str(), O_RDONLY, 0);
            const std::int32_t n = cache->read(fd, got.data(), 0, std::int32_t(got.size()), 0);
            wrong += (n != std::int32_t(got.size()));
            wrong += wrongBytes(got, n, n, id, 0, false);
            churnFile = (std::int64_t(id) << 32) | fd;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            // Every render read of the file ends before it is closed.
            churnFile = -1;
            const std::uint64_t cycle = renderCycles.load();
            while (!stop.load() && renderCycles.load() < cycle + 2)
                std::this_thread::yield();
            cache->closeFile(fd);
        }
    });

    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    stop = true;
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(0, wrong.load());
    EXPECT_GT(renderBytes.load(), 0); // the render thread did read present blocks
    EXPECT_GT(cache->renderMisses(), 0);
    for (const StableFile& file : files)
        EXPECT_EQ(0, cache->closeFile(file.fd));
}
