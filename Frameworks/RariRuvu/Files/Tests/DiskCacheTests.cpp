// The disk block cache: blocking reads, recycling, preferences, the render hand-over with its
// stale-block guard, prefetch requests, the statistics dump, and a stress run of every caller.

#include "AllocationCounter.h"
#include "AudioFileProcessing.h"
#include "CDiskCache.h"
#include "CFileSegment.h"
#include "CSRSampleCache.h"
#include "CSampleCache.h"
#include "TestScratch.h"

#include <CoreFoundation/CFBundle.h>
#include <CoreFoundation/CFData.h>
#include <CoreFoundation/CFDictionary.h>
#include <CoreFoundation/CFNumber.h>
#include <CoreFoundation/CFPreferences.h>
#include <CoreFoundation/CFPropertyList.h>
#include <CoreFoundation/CFScoped.h>
#include <CoreFoundation/CFURL.h>
#include <mach/mach_time.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <streambuf>
#include <string>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

// Checks the disk cache through generated files whose bytes encode their own origin, so a wrong
// byte betrays a mixed-up block. Apart from the preference test, each test builds its own caches
// with makeCache, opens pattern files in the fixture's scratch directory and compares what was
// read with patternByte. Which blocks are present is learnt from the text of dump, so the helpers
// depend on its line format. Render-side reads pass kNonBlocking and need an order of calls: a
// blocking read or prefetch fills a block, updateLRU publishes it, and preRender adopts it.
constexpr std::uint32_t kBlock = 65536;

// Byte p of file `id`: little-endian words holding the file's id and the word's index, so any
// byte shows which file and which place it came from.
std::uint8_t patternByte(std::uint32_t id, std::int64_t p)
{
    // The id takes the top 6 bits and the word index the low 26, so ids must stay below 64, and
    // the pattern repeats after 2^26 words, or 256 MiB. For id 3 and p = 7 the index is 1 and the
    // word 0x0C000001.
    const std::uint32_t word = (id << 26) | std::uint32_t((p / 4) & 0x03ffffff);
    // Picks the byte in little-endian order: in the word 0x0C000001, p = 4 gives 0x01, p = 5 gives
    // 0x00 and p = 7 gives 0x0C.
    return std::uint8_t(word >> (8 * (p % 4)));
}

// The name depends on the id alone, so a second call with the same id in one directory rewrites
// the same file. Two files that are to be open together need different ids.
std::string writePatternFile(const lwtest::ScratchDir& dir, std::uint32_t id, std::int64_t size)
{
    const std::string path = (dir / ("pattern" + std::to_string(id))).string();
    std::string bytes(std::size_t(size), '\0');
    for (std::int64_t p = 0; p < size; ++p)
        bytes[std::size_t(p)] = char(patternByte(id, p));
    // The stream is a temporary that closes at the end of this statement, so the bytes have left
    // its buffer before the caller opens the path.
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    return path;
}

// Index of the first byte that is not file id's byte at offset + i, or -1.
std::int64_t firstWrongByte(
    const std::vector<char>& got, std::int32_t count, std::uint32_t id, std::int64_t offset)
{
    // A count of zero compares nothing and gives -1, so callers can pass the delivered count of a
    // read that yielded nothing. Bytes from count onwards are not judged.
    for (std::int32_t i = 0; i < count; ++i)
        if (std::uint8_t(got[std::size_t(i)]) != patternByte(id, offset + i))
            return i;
    return -1;
}

// A new cache for each call lets a test count blocks and misses from zero. The default of 20
// blocks is the smallest count the preferences accept, and is quick to fill when a test wants
// recycling.
loop::CDiskCacheRef makeCache(std::uint32_t blockCount = 20, std::uint32_t blockSize = kBlock)
{
    return loop::CDiskCacheRef(
        new loop::CDiskCache(loop::CDiskCache::Configuration { blockSize, blockCount }));
}

std::string dumpOf(loop::CDiskCache& cache)
{
    std::ostringstream text;
    cache.dump(text);
    return text.str();
}

// The block lines of the dump (" fd 3 offset 10000 ..."), by descriptor and hex offset.
bool isCached(loop::CDiskCache& cache, int fd, std::int64_t offset)
{
    // The leading newline keeps out the recency list, whose lines start with "entry" before the
    // same fd text. The closing space ends the number: without it, block 1 at hex 10000 would also
    // match block 16 at 100000. The descriptor is written before std::hex takes effect and stays
    // decimal.
    std::ostringstream key;
    key << "\n fd " << fd << " offset " << std::hex << offset << " ";
    return dumpOf(cache).find(key.str()) != std::string::npos;
}

std::size_t cachedBlockCount(loop::CDiskCache& cache)
{
    const std::string text = dumpOf(cache);
    std::size_t count = 0;
    // Uses the same leading newline as isCached, so a block that also stands in the recency list
    // is counted once and queued requests are not counted.
    for (std::size_t at = text.find("\n fd "); at != std::string::npos; at = text.find("\n fd ", at + 1))
        ++count;
    return count;
}

// Forces the publication so that it happens even when no render cycle has finished since the last
// one. The preRender and postRender pair then forms one whole cycle, which also lets a later
// unforced updateLRU through.
void publishAndAdopt(loop::CDiskCache& cache)
{
    cache.updateLRU(true);
    cache.preRender();
    cache.postRender();
}

void setIntegerPreference(CFStringRef key, const long* value)
{
    // Null removes the key instead of storing a zero. That makes the "absent" case and also serves
    // to clean up.
    if (value == nullptr) {
        CFPreferencesSetAppValue(key, nullptr, kCFPreferencesCurrentApplication);
        return;
    }
    // CFNumberCreate reads through the pointer as the type it is told, so the value is first
    // copied into a real CFIndex.
    CFIndex stored = *value;
    const CFScoped<CFNumberRef> number(CFNumberCreate(nullptr, kCFNumberCFIndexType, &stored));
    CFPreferencesSetAppValue(key, number.get(), kCFPreferencesCurrentApplication);
}

// The integer the RariRuvu bundle's "Default Values" gives key, or -1.
long bundleDefault(CFStringRef key)
{
    // A Get function hands out no ownership, so the bundle is not released here, while the results
    // of the Copy and Create calls below go into CFScoped. The lookup finds a bundle only if it is
    // known to the process; without it the answer is -1, the same as for a missing key.
    CFBundleRef bundle = CFBundleGetBundleWithIdentifier(CFSTR("org.loopwright.RariRuvu"));
    if (bundle == nullptr)
        return -1;
    const CFScoped<CFURLRef> url(
        CFBundleCopyResourceURL(bundle, CFSTR("Default Values"), CFSTR("plist"), nullptr));
    char path[4096] = {};
    if (!url
        || !CFURLGetFileSystemRepresentation(url.get(), true, reinterpret_cast<UInt8*>(path), sizeof path))
        return -1;
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const CFScoped<CFDataRef> data(
        CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(bytes.data()), CFIndex(bytes.size())));
    const CFScoped<CFPropertyListRef> plist(
        CFPropertyListCreateWithData(nullptr, data.get(), 0, nullptr, nullptr));
    if (!plist || CFGetTypeID(plist.get()) != CFDictionaryGetTypeID())
        return -1;
    // The type is checked before the cast, since a property list may hold a value of another kind
    // under the key. CFNumberGetValue also reports failure when the number does not fit a long
    // without loss, and that ends in -1 too.
    const void* value = CFDictionaryGetValue(static_cast<CFDictionaryRef>(plist.get()), key);
    long number = -1;
    if (value == nullptr || CFGetTypeID(value) != CFNumberGetTypeID()
        || !CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberLongType, &number))
        return -1;
    return number;
}

// GoogleTest constructs a new fixture for each test, so pattern files are not shared between
// tests. The directory is a member and therefore outlives the caches that are locals of the test
// body.
class DiskCache : public ::testing::Test
{
protected:
    int open(loop::CDiskCache& cache, std::uint32_t id, std::int64_t size)
    {
        // The path is a temporary string that lives until this statement ends, long enough for
        // openFile to use its pointer. The check below is an EXPECT because a fatal assertion
        // cannot be used in a function that returns a value.
        const int fd = cache.openFile(writePatternFile(m_dir, id, size).c_str(), O_RDONLY, 0);
        EXPECT_GE(fd, 0);
        return fd;
    }

    lwtest::ScratchDir m_dir;
};

} // namespace

TEST_F(DiskCache, PreferencesBelowTheMinimumFallBackToTheDefaults)
{
    // These are named variables because the table holds pointers, with null meaning that no
    // preference is set. The value of huge is 2^40, which does not fit in 32 bits; plain
    // truncation would turn it into 0.
    const long v19 = 19, v20 = 20, v63 = 63, v64 = 64, v256 = 256, huge = 1L << 40;
    // Sizes go in as KB and come out as bytes: 64 gives 65536 and 256 gives 262144. A value
    // outside the range is replaced by the default, not moved to the nearest limit, so 63 gives
    // 131072 and not 65536, and a count of 19 gives 128 and not 20.
    struct Case {
        const char* name;
        const long* sizeKB;
        const long* count;
        std::uint32_t blockSize, blockCount;
    } cases[] = {
        { "absent", nullptr, nullptr, 131072, 128 },
        { "just below the minimum", &v63, &v19, 131072, 128 },
        { "at the minimum", &v64, &v20, 65536, 20 },
        { "larger", &v256, &v64, 262144, 64 },
        { "absurdly large", &huge, &huge, 131072, 128 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setIntegerPreference(CFSTR("Disk I/O Disk Cache Buffer Size KB"), c.sizeKB);
        setIntegerPreference(CFSTR("Disk I/O Disk Cache Buffer Count"), c.count);
        const auto configuration = loop::CDiskCache::configurationFromPreferences();
        EXPECT_EQ(c.blockSize, configuration.blockSizeInBytes);
        EXPECT_EQ(c.blockCount, configuration.blockCount);
    }
    // The last case leaves the huge values behind. They are removed so that the shared instance
    // below, and tests that run later in this process, do not meet them.
    setIntegerPreference(CFSTR("Disk I/O Disk Cache Buffer Size KB"), nullptr);
    setIntegerPreference(CFSTR("Disk I/O Disk Cache Buffer Count"), nullptr);
    // The fallbacks are the bundle's registered defaults.
    const loop::CDiskCache::Configuration fallback;
    // The same defaults are kept in two places, the default-constructed Configuration and the
    // bundle's property list, and must be changed together. The list holds KB, hence the division:
    // 131072 / 1024 = 128.
    EXPECT_EQ(
        long(fallback.blockSizeInBytes / 1024), bundleDefault(CFSTR("Disk I/O Disk Cache Buffer Size KB")));
    EXPECT_EQ(long(fallback.blockCount), bundleDefault(CFSTR("Disk I/O Disk Cache Buffer Count")));
    const loop::CSampleCache::Configuration sampleFallback;
    EXPECT_EQ(long(sampleFallback.blockSizeInBytes / 1024),
        bundleDefault(CFSTR("Disk I/O Sample Cache Buffer Size KB")));
    EXPECT_EQ(long(sampleFallback.blockCount), bundleDefault(CFSTR("Disk I/O Sample Cache Buffer Count")));
    // The converting cache's block size depends on the machine's memory and its count on the block
    // size, so neither is there.
    EXPECT_EQ(-1, bundleDefault(CFSTR("Disk I/O Buffer Count")));
    EXPECT_EQ(-1, bundleDefault(CFSTR("Disk I/O Buffer Size KB")));
    // The whole-file processing block.
    EXPECT_EQ(long(loop::fileProcessingSizeFromPreference(0, false)),
        bundleDefault(CFSTR("File Processing Size In Bytes")));
    // Progress of long work on edited data's segments.
    EXPECT_EQ(long(loop::CFileSegment::framesBetweenFractionUpdatesFrom(0, false)),
        bundleDefault(CFSTR("Max Frames to Process Between Fraction Updates")));
    // Both calls must give the same shared cache. This test asks for it only after removing its
    // preferences, and expects the default block of 128 KB.
    EXPECT_EQ(loop::CDiskCache::instance(), loop::CDiskCache::instance());
    EXPECT_EQ(131072u, loop::CDiskCache::instance()->blockSize());
}

TEST_F(DiskCache, BlockingReadsDeliverTheFileUpToItsEnd)
{
    // The file is 328680 bytes long, so its sixth block, number 5, holds only 1000. The read
    // across three blocks starts at 65526 and takes 10 + 65536 + 10 = 65556 bytes. A read at size
    // + 10 delivers nothing yet still caches block 5, whereas one at block 7, where the file has
    // no bytes, keeps no block.
    const std::int64_t size = 5 * kBlock + 1000;
    struct Case {
        const char* name;
        std::int64_t offset;
        std::int32_t length;
        std::int32_t delivered;
        std::size_t blocksAfter;
    } cases[] = {
        { "inside one block", 100, 200, 200, 1 },
        { "across three blocks from inside the first", kBlock - 10, std::int32_t(kBlock) + 20,
            std::int32_t(kBlock) + 20, 3 },
        { "whole file", 0, std::int32_t(size) + 500, std::int32_t(size), 6 },
        { "at the end of the file", size - 300, 1000, 300, 1 },
        { "beyond the end, inside the last block", size + 10, 100, 0, 1 },
        { "entirely beyond the end", 7 * kBlock, 100, 0, 0 },
        { "empty", 100, 0, 0, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto cache = makeCache();
        const int fd = open(*cache, 1, size);
        // The 64 spare bytes give the overrun check below a byte to look at even when the full
        // length is delivered, and max keeps the size sensible for the empty read.
        std::vector<char> buffer(std::size_t(std::max(c.length, 1)) + 64, '\x7f');
        EXPECT_EQ(c.delivered, cache->read(fd, buffer.data(), c.offset, c.length, 0));
        EXPECT_EQ(-1, firstWrongByte(buffer, c.delivered, 1, c.offset));
        EXPECT_EQ('\x7f', buffer[std::size_t(c.delivered)]); // nothing written past what was delivered
        EXPECT_EQ(c.blocksAfter, cachedBlockCount(*cache));
        // A second read is served from the cache.
        const auto before = cache->statistics();
        EXPECT_EQ(c.delivered, cache->read(fd, buffer.data(), c.offset, c.length, 0));
        // Present blocks add no miss on the second pass. The read entirely beyond the end kept no
        // block, so it misses once more; the empty read kept none either, but with length 0 it
        // looks for nothing and adds no miss.
        EXPECT_EQ(before.misses + (c.blocksAfter == 0 && c.length > 0 ? 1 : 0), cache->statistics().misses);
        EXPECT_EQ(0, cache->closeFile(fd));
    }
    auto cache = makeCache();
    const int fd = open(*cache, 1, 100);
    char byte = 0;
    EXPECT_EQ(-1, cache->read(fd, &byte, -1, 1, 0));
    EXPECT_EQ(-1, cache->read(fd, &byte, -1, 1, loop::CDiskCache::kNonBlocking));
    EXPECT_EQ(0, cache->statistics().reads); // a negative offset counts nothing
    EXPECT_EQ(0, cache->read(-1, &byte, 0, 1, 0)); // a bad descriptor reads nothing and keeps nothing
    EXPECT_EQ(0u, cachedBlockCount(*cache));
    EXPECT_EQ(-1, cache->openFile((m_dir / "missing").c_str(), O_RDONLY, 0));
}

namespace
{

// Pages of the file in the kernel's cache, counted through a mapping that touches none of them.
std::size_t residentPages(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY);
    const off_t size = ::lseek(fd, 0, SEEK_END);
    void* mapped = ::mmap(nullptr, std::size_t(size), PROT_READ, MAP_SHARED, fd, 0);
    const std::size_t page = std::size_t(::sysconf(_SC_PAGESIZE));
    // Rounds up so that a partly filled last page has its entry too, because mincore writes one
    // byte for each page of the range. With 4096-byte pages, 262144 bytes need 64 entries.
    std::vector<unsigned char> pages((std::size_t(size) + page - 1) / page);
    EXPECT_EQ(0, ::mincore(mapped, std::size_t(size), pages.data()));
    ::munmap(mapped, std::size_t(size));
    ::close(fd);
    // Only the lowest bit tells whether a page is resident; the other bits are masked off.
    return std::size_t(std::count_if(pages.begin(), pages.end(), [](unsigned char p) { return p & 1; }));
}

} // namespace

// The cache keeps the bytes it reads, but a file another reader had in the kernel's cache stays
// there: the next reader does not find it cold. Bytes that were not cached read the same.
TEST_F(DiskCache, ReadingLeavesTheKernelsCachedPagesOfTheFile)
{
    const std::int64_t size = 4 * kBlock;
    const std::string path = writePatternFile(m_dir, 12, size);
    {
        const int fd = ::open(path.c_str(), O_RDONLY);
        ASSERT_EQ(0, ::fsync(fd)); // clean pages: only those can be dropped
        ::close(fd);
    }
    std::vector<char> buffer(static_cast<std::size_t>(size));
    // An ordinary read brings the file into the kernel's cache, playing the other reader.
    std::ifstream(path, std::ios::binary).read(buffer.data(), std::streamsize(size));
    const std::size_t pages = residentPages(path);
    // Without resident pages to begin with, the comparison after the cache's read could hold as 0
    // == 0 and show nothing.
    ASSERT_GT(pages, 0u);

    auto cache = makeCache();
    int fd = cache->openFile(path.c_str(), O_RDONLY, 0);
    ASSERT_EQ(std::int32_t(size), cache->read(fd, buffer.data(), 0, std::int32_t(size), 0));
    EXPECT_EQ(-1, firstWrongByte(buffer, std::int32_t(size), 12, 0));
    EXPECT_EQ(pages, residentPages(path));
    EXPECT_EQ(0, cache->closeFile(fd));

    // Cold: read from the disk.
    fd = cache->openFile(path.c_str(), O_RDONLY, 0);
    {
        const int own = ::open(path.c_str(), O_RDONLY);
        // Offset 0 with length 0 covers the whole file. The advice is given through a descriptor
        // of the test's own, leaving the one the cache opened alone.
        ASSERT_EQ(0, ::posix_fadvise(own, 0, 0, POSIX_FADV_DONTNEED));
        ::close(own);
    }
    // The first buffer already holds the right bytes and would hide a read that copied nothing, so
    // this one starts with a filler.
    std::vector<char> cold(std::size_t(size), '\x7f');
    ASSERT_EQ(std::int32_t(size), cache->read(fd, cold.data(), 0, std::int32_t(size), 0));
    EXPECT_EQ(-1, firstWrongByte(cold, std::int32_t(size), 12, 0));
    EXPECT_EQ(0, cache->closeFile(fd));
}

TEST_F(DiskCache, FullCacheRecyclesTheLeastRecentlyUsedBlock)
{
    auto cache = makeCache(20);
    const int fd = open(*cache, 2, 30 * kBlock);
    std::vector<char> buffer(16);
    // Sixteen bytes are enough to bring in a whole block, so this fills all 20 places, with block
    // 0 the oldest.
    for (int block = 0; block < 20; ++block)
        cache->read(fd, buffer.data(), block * kBlock, 16, 0);
    cache->read(fd, buffer.data(), 0, 16, 0); // block 0 becomes the most recently used
    cache->read(fd, buffer.data(), 20 * kBlock, 16, 0); // recycles block 1
    EXPECT_EQ(20u, cachedBlockCount(*cache));
    struct Case {
        std::int64_t block;
        bool cached;
    } cases[] = { { 0, true }, { 1, false }, { 2, true }, { 19, true }, { 20, true } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.block);
        EXPECT_EQ(c.cached, isCached(*cache, fd, c.block * kBlock));
    }
    // The checks above only read the dump, so the order from oldest to newest is still 2, 3 and so
    // on to 19, then 0, then 20. Block 2 goes next, while block 0 stays thanks to its second read.
    cache->read(fd, buffer.data(), 21 * kBlock, 16, 0); // then block 2
    EXPECT_FALSE(isCached(*cache, fd, 2 * kBlock));
    EXPECT_TRUE(isCached(*cache, fd, 0));
    // The buffer still holds the last read, which landed in a recycled block: it must carry block
    // 21's bytes and nothing of block 2.
    EXPECT_EQ(-1, firstWrongByte(buffer, 16, 2, 21 * kBlock));
}

TEST_F(DiskCache, CloseFileDropsOnlyThatFilesBlocks)
{
    auto cache = makeCache();
    const int a = open(*cache, 3, 3 * kBlock);
    const int b = open(*cache, 4, 3 * kBlock);
    std::vector<char> buffer(3 * kBlock);
    cache->read(a, buffer.data(), 0, 3 * kBlock, 0);
    cache->read(b, buffer.data(), 0, 3 * kBlock, 0);
    EXPECT_EQ(0, cache->closeFile(a));
    EXPECT_EQ(3u, cachedBlockCount(*cache));
    // Looks for the file's name, so the record of the file itself must be gone from the dump, not
    // just its blocks.
    EXPECT_EQ(std::string::npos, dumpOf(*cache).find("pattern3"));
    const auto before = cache->statistics();
    // Reading the other file again without a new miss shows that its three blocks survived the
    // close, which a count of three alone would not tell.
    EXPECT_EQ(std::int32_t(3 * kBlock), cache->read(b, buffer.data(), 0, 3 * kBlock, 0));
    EXPECT_EQ(before.misses, cache->statistics().misses);
    EXPECT_EQ(-1, firstWrongByte(buffer, 3 * kBlock, 4, 0));
    EXPECT_EQ(-1, cache->closeFile(a)); // already closed
}

TEST_F(DiskCache, RenderReadsSeeOnlyPublishedAndAdoptedBlocks)
{
    struct Case {
        const char* name;
        bool publish, adopt;
        std::int32_t delivered;
    } cases[] = {
        { "filled after the last publication", false, false, 0 },
        { "published, not yet adopted", true, false, 0 },
        { "published and adopted", true, true, 300 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto cache = makeCache();
        const int fd = open(*cache, 5, 4 * kBlock);
        // This also completes a render cycle. The unforced updateLRU below depends on that:
        // without a finished cycle since the last publication it would publish nothing, and the
        // third case would deliver 0.
        publishAndAdopt(*cache); // an empty publication
        std::vector<char> buffer(300);
        // One byte fills the whole of block 0, so bytes 1000 to 1299 are in the cache in each
        // case. What differs is only whether the render side has been shown the block.
        cache->read(fd, buffer.data(), 0, 1, 0);
        if (c.publish)
            cache->updateLRU(false);
        if (c.adopt)
            cache->preRender();
        std::vector<char> got(300, '\x7f');
        EXPECT_EQ(c.delivered, cache->read(fd, got.data(), 1000, 300, loop::CDiskCache::kNonBlocking));
        // A missed render read must overwrite the 0x7f filler with zeros, so the caller gets
        // silence and not old buffer contents.
        if (c.delivered == 0) {
            EXPECT_EQ(std::vector<char>(300, 0), got);
        }
        EXPECT_EQ(-1, firstWrongByte(got, c.delivered, 5, 1000));
        EXPECT_EQ(c.delivered == 0 ? 1 : 0, cache->renderMisses());
    }
}

TEST_F(DiskCache, RenderReadStopsAtTheFirstMissingBlockAndSilencesTheRest)
{
    auto cache = makeCache();
    const int fd = open(*cache, 6, 4 * kBlock);
    std::vector<char> buffer(16);
    cache->read(fd, buffer.data(), 0, 1, 0);
    cache->read(fd, buffer.data(), 2 * kBlock, 1, 0); // block 1 stays missing
    publishAndAdopt(*cache);
    std::vector<char> got(3 * kBlock, '\x7f');
    // The read starts at 65436 and ends at 262044, inside the 262144-byte file, so the zeros come
    // from the missing block and not from the end of the file. Block 0 gives 100 bytes and block 1
    // is absent; the other 196508 bytes are silenced although block 2 is present.
    const std::int64_t offset = kBlock - 100;
    EXPECT_EQ(100, cache->read(fd, got.data(), offset, 3 * kBlock, loop::CDiskCache::kNonBlocking));
    EXPECT_EQ(-1, firstWrongByte(got, 100, 6, offset));
    EXPECT_TRUE(std::all_of(got.begin() + 100, got.end(), [](char b) { return b == 0; }));
    // The count is for the read, not for blocks: blocks 1 and 3 are both absent, yet one miss is
    // recorded.
    EXPECT_EQ(1, cache->renderMisses());
    // Taking the count returns it and resets it to zero, while renderMisses only looks.
    EXPECT_EQ(1, cache->takeRenderMisses());
    EXPECT_EQ(0, cache->renderMisses());
    const auto s = cache->statistics();
    EXPECT_EQ(1, s.nonBlockingReads);
    EXPECT_FALSE(isCached(*cache, fd, kBlock)); // the render path never reads the disk
}

TEST_F(DiskCache, UnforcedPublicationWaitsForARenderCycle)
{
    struct Case {
        const char* name;
        bool force;
        bool renderCycleBetween;
        bool secondBlockSeen;
    } cases[] = {
        { "twice without a cycle publishes once", false, false, false },
        { "forced publishes every time", true, false, true },
        { "a finished cycle lets the next one through", false, true, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto cache = makeCache();
        const int fd = open(*cache, 7, 4 * kBlock);
        std::vector<char> got(16);
        cache->read(fd, got.data(), 0, 16, 0);
        // The first publication goes through even unforced, as no earlier one is waiting for the
        // render side. It lists block 0 only, because block 1 is read afterwards.
        cache->updateLRU(c.force);
        if (c.renderCycleBetween) {
            cache->preRender();
            cache->postRender();
        }
        cache->read(fd, got.data(), kBlock, 16, 0);
        // Without a cycle in between, this unforced call leaves the first publication in place, so
        // the preRender below adopts a list with block 0 alone and block 1 is a miss.
        cache->updateLRU(c.force);
        cache->preRender();
        EXPECT_EQ(16, cache->read(fd, got.data(), 0, 16, loop::CDiskCache::kNonBlocking));
        EXPECT_EQ(c.secondBlockSeen ? 16 : 0,
            cache->read(fd, got.data(), kBlock, 16, loop::CDiskCache::kNonBlocking));
        cache->postRender();
    }
}

TEST_F(DiskCache, StaleRenderListingsNeverDeliverAnotherFilesBytes)
{
    auto cache = makeCache(20);
    const int a = open(*cache, 8, 20 * kBlock);
    std::vector<char> buffer(kBlock);
    // Fills the cache with the first file, and the publication that follows lists all 20 of its
    // blocks for the render side.
    for (int block = 0; block < 20; ++block)
        cache->read(a, buffer.data(), block * kBlock, 1, 0);
    publishAndAdopt(*cache);

    // Recycling the whole cache for another file keeps the listed blocks (and their bytes) alive.
    const int other = open(*cache, 9, 80 * kBlock);
    // The index now holds the second file's blocks 0 to 19 while the render side still lists the
    // first file's, so up to 40 blocks have to exist at once. The render reads below must still
    // get the first file's blocks in full.
    for (int block = 0; block < 20; ++block)
        cache->read(other, buffer.data(), block * kBlock, 1, 0);
    std::vector<char> got(kBlock);
    for (int block = 0; block < 20; ++block) {
        const std::int32_t n
            = cache->read(a, got.data(), block * kBlock, kBlock, loop::CDiskCache::kNonBlocking);
        ASSERT_EQ(std::int32_t(kBlock), n);
        EXPECT_EQ(-1, firstWrongByte(got, n, 8, block * kBlock));
    }
    // Published, not adopted: now every block is listed somewhere. Beyond twice the count,
    // listed blocks are re-keyed: a render read of them is a miss, not
    // the new file's bytes.
    cache->updateLRU(true);
    for (int block = 20; block < 80; ++block)
        cache->read(other, buffer.data(), block * kBlock, 1, 0);
    for (int block = 0; block < 20; ++block) {
        const std::int32_t n
            = cache->read(a, got.data(), block * kBlock, kBlock, loop::CDiskCache::kNonBlocking);
        // How many listed blocks were taken is left open. A read may give the old bytes or
        // nothing, and both pass here since a count of 0 compares nothing; the check after the
        // loop asks for at least one miss.
        EXPECT_EQ(-1, firstWrongByte(got, n, 8, block * kBlock));
    }
    EXPECT_GT(cache->renderMisses(), 0);

    // Once adopted, retired blocks are free again, and the index never outgrows the count.
    publishAndAdopt(*cache);
    for (int block = 0; block < 30; ++block)
        cache->read(other, buffer.data(), block * kBlock, 1, 0);
    EXPECT_EQ(20u, cachedBlockCount(*cache));

    // A closed descriptor reused by a new file: the old listing must not match the new file.
    EXPECT_EQ(0, cache->closeFile(a));
    const int reused = open(*cache, 10, 20 * kBlock);
    cache->read(reused, buffer.data(), 0, kBlock, 0);
    const std::int32_t n = cache->read(reused, got.data(), 0, kBlock, loop::CDiskCache::kNonBlocking);
    // The system usually hands out the lowest free descriptor, so the new file often gets the old
    // number, but this is not certain; the check applies only when it did.
    if (reused == a) {
        EXPECT_EQ(0, n);
    }
    // The new file's block 0 reaches the render side only through this publication and adoption,
    // after which the same read delivers all 65536 bytes.
    publishAndAdopt(*cache);
    EXPECT_EQ(
        std::int32_t(kBlock), cache->read(reused, got.data(), 0, kBlock, loop::CDiskCache::kNonBlocking));
    EXPECT_EQ(-1, firstWrongByte(got, kBlock, 10, 0));
}

TEST_F(DiskCache, QueuedPrefetchesHonourTheirDeadlines)
{
    // Deadlines are in mach_absolute_time ticks and 0 stands for none. Subtracting 1 gives a
    // deadline that has already passed however fast the test runs.
    const std::uint64_t now = mach_absolute_time();
    struct Case {
        const char* name;
        std::uint64_t deadline;
        std::uint32_t flags;
        bool read;
    } cases[] = {
        { "deadline passed", now - 1, 0, false },
        { "no deadline", 0, 0, true },
        { "deadline ahead", now + 60'000'000'000ull, 0, true },
        { "at once, deadline passed", now - 1, loop::CDiskCache::kPrefetchNow, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto cache = makeCache();
        const int fd = open(*cache, 11, 4 * kBlock);
        // Ten bytes from kBlock + 5 lie inside block 1, so that block alone may be filled; block 2
        // is checked below as the neighbour that must stay out.
        cache->requestPrefetch(fd, kBlock + 5, 10, c.flags, c.deadline);
        if (c.flags & loop::CDiskCache::kPrefetchNow) {
            EXPECT_TRUE(isCached(*cache, fd, kBlock)); // before anyone serves the queue
        } else {
            // A marker behind it: once it is present, the worker has passed the request.
            cache->requestPrefetch(fd, 3 * kBlock, 10, 0, 0);
            // The wait matters most for the expired request: checked too early, its block would be
            // absent simply because nobody had reached it. The loop gives up after 5000 sleeps of
            // at least 1 ms, so a stuck worker cannot hang the test.
            for (int tries = 0; tries < 5000 && !isCached(*cache, fd, 3 * kBlock); ++tries)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            cache->serviceRequestsNow();
        }
        EXPECT_EQ(c.read, isCached(*cache, fd, kBlock));
        EXPECT_FALSE(isCached(*cache, fd, 2 * kBlock));
    }
}

TEST_F(DiskCache, ServiceRequestsNowFillsTheQueueBeforeReturning)
{
    // Room for 40 blocks keeps all 32 requested ones. With the default of 20 the early ones would
    // be recycled and the count could not show that the whole queue was served.
    auto cache = makeCache(40);
    const int fd = open(*cache, 12, 32 * kBlock);
    for (int block = 0; block < 32; ++block)
        cache->requestPrefetch(fd, block * kBlock, kBlock, 0, 0);
    cache->serviceRequestsNow();
    EXPECT_EQ(32u, cachedBlockCount(*cache));
    cache->clearRequests();
    EXPECT_NE(std::string::npos, dumpOf(*cache).find("cache request queue\n"));
}

namespace
{

// A stream that stops at a given text until released, so that a dump holds its locks.
class PausingBuffer : public std::streambuf
{
public:
    // Triggers are used up in the order given, one pause for each; after the last one the stream
    // runs on without stopping.
    explicit PausingBuffer(std::vector<std::string> triggers)
        : m_triggers(std::move(triggers))
    {
    }
    // Waits until the writer stopped at trigger number `pauses` (from 1).
    void waitUntilPaused(int pauses)
    {
        std::unique_lock lock(m_mutex);
        m_condition.wait(lock, [&] { return m_pauses >= pauses; });
    }
    // Reads the text without the lock, so call it only when the writing thread has been joined.
    const std::string& text() const { return m_text; }
    void release()
    {
        std::lock_guard lock(m_mutex);
        // A count, not a flag: a release that comes before its pause is remembered, and the writer
        // then passes that pause without waiting.
        ++m_releases;
        m_condition.notify_all();
    }

protected:
    std::streamsize xsputn(const char* text, std::streamsize count) override
    {
        // The search covers all text so far, so a trigger split over several writes is still
        // found. The pause comes after the whole write that completes it has been appended.
        m_text.append(text, std::size_t(count));
        if (std::size_t(m_pauses) < m_triggers.size()
            && m_text.find(m_triggers[std::size_t(m_pauses)]) != std::string::npos) {
            std::unique_lock lock(m_mutex);
            ++m_pauses;
            m_condition.notify_all();
            // The dump is held inside its own write call here, so whatever locks it has taken stay
            // taken until release is called.
            m_condition.wait(lock, [this] { return m_releases >= m_pauses; });
        }
        return count;
    }
    // The buffer sets up no put area, so characters written singly arrive here. Passing them to
    // xsputn puts them under the same trigger check.
    int_type overflow(int_type c) override
    {
        if (c != traits_type::eof()) {
            const char ch = char(c);
            xsputn(&ch, 1);
        }
        return c;
    }

private:
    std::vector<std::string> m_triggers;
    std::string m_text;
    std::mutex m_mutex;
    std::condition_variable m_condition;
    int m_pauses = 0; // under m_mutex, or written by the writer before it waits
    int m_releases = 0;
};

} // namespace

TEST_F(DiskCache, RenderPathNeitherAllocatesNorWaitsForTheLocks)
{
    auto cache = makeCache();
    const int fd = open(*cache, 13, 4 * kBlock);
    std::vector<char> buffer(4 * kBlock);
    cache->read(fd, buffer.data(), 0, kBlock, 0);
    // Publishes block 0 before the dump starts, since the render cycle below can deliver only what
    // has been published.
    cache->updateLRU(false);

    // A dump paused inside the request queue holds the cache lock and the request mutex. The
    // requests are queued while it holds the cache lock: the worker gets stuck on that lock with
    // at most one of them, so the other is still queued when the dump lists the queue.
    PausingBuffer pausing({ "hits ", "request fd " });
    std::ostream stream(&pausing);
    std::thread dumper([&] { cache->dump(stream); });
    pausing.waitUntilPaused(1);
    cache->requestPrefetch(fd, 2 * kBlock, 1, 0, 0);
    cache->requestPrefetch(fd, 3 * kBlock, 1, 0, 0);
    pausing.release();
    // The second trigger appears when the dump reaches a queued request. Those lines give the
    // offset in decimal, so block 3 is 196608, while the block lines use hex and would show 30000.
    pausing.waitUntilPaused(2);

    // Allocated before the counting scope so that it does not count. It has 1024 floats, or 4096
    // bytes, all within block 0.
    std::vector<float> frames(512 * 2);
    std::int32_t first = 0, second = 0;
    {
        lwtest::AllocationScope scope;
        // The dump stays paused until this same thread releases it further down. A render call
        // that waited for either lock would therefore hang the test instead of failing a check.
        cache->preRender();
        first = cache->read(fd, frames.data(), 0, std::int32_t(frames.size() * sizeof(float)),
            loop::CDiskCache::kNonBlocking);
        second = cache->read(fd, frames.data(), kBlock, 16, loop::CDiskCache::kNonBlocking); // a miss
        cache->postRender();
        EXPECT_EQ(0u, scope.count());
    }
    pausing.release();
    // The join must come before text() is read, and before the stream and its buffer are
    // destroyed, as the dump writes to both.
    dumper.join();
    EXPECT_EQ(std::int32_t(frames.size() * sizeof(float)), first);
    EXPECT_EQ(0, second);
    // The worker took at most the first request; the second was listed as queued.
    EXPECT_NE(std::string::npos,
        pausing.text().find("request fd " + std::to_string(fd) + " offset 196608 size 1 flags 0\n"));
    cache->serviceRequestsNow();
}

TEST_F(DiskCache, DumpListsCountersFilesBlocksAndRecency)
{
    auto cache = makeCache();
    // The last block holds only 10 bytes; the prefetch below reaches it at 131072, which the dump
    // shows as hex 20000.
    const int fd = open(*cache, 14, 2 * kBlock + 10);
    std::vector<char> buffer(2 * kBlock);
    cache->read(fd, buffer.data(), kBlock, 10, 0);
    cache->read(fd, buffer.data(), 0, 10, 0);
    cache->read(fd, buffer.data(), 0, 10, loop::CDiskCache::kNonBlocking);
    cache->requestPrefetch(fd, 2 * kBlock, 5, loop::CDiskCache::kPrefetchNow, 0);
    std::string text = dumpOf(*cache);
    // Addresses, access times and the scratch path differ from run to run, so they are replaced by
    // fixed words before the text is compared. The dot does not match a line end, so the path
    // pattern stays on its own line.
    text = std::regex_replace(text, std::regex("0x[0-9a-f]+"), "ADDR");
    text = std::regex_replace(text, std::regex("access time [0-9a-f]+"), "access time T");
    text = std::regex_replace(text, std::regex("\tpath .*"), "\tpath P");
    const std::string fdText = std::to_string(fd);
    // The non-blocking read counts among the 3 reads and misses because nothing was published; two
    // blocking reads and the prefetch make 4 misses. Block lines come in order of offset, but the
    // recency list runs from the newest: 20000 from the prefetch, then 0, then 10000. The request
    // queue is empty because kPrefetchNow was served at once.
    const std::string expected = "hits 0, misses 4\n"
                                 "reads 3, non-blocking reads 1, prefetches 1, unused fills 0\n"
                                 "file descriptor "
        + fdText
        + "\n\tpath P\n\tflags 0\n\tmode 0\n"
          " fd "
        + fdText + " offset 0 buffer ADDR access time T\n fd " + fdText
        + " offset 10000 buffer ADDR access time T\n fd " + fdText
        + " offset 20000 buffer ADDR access time T\n"
          "LRU list\nLRU list\nMRU ADDR\nLRU ADDR\n"
          "entry ADDR  fd "
        + fdText + " offset 20000 buffer ADDR access time T\nentry ADDR  fd " + fdText
        + " offset 0 buffer ADDR access time T\nentry ADDR  fd " + fdText
        + " offset 10000 buffer ADDR access time T\n"
          "cache request queue\n";
    EXPECT_EQ(expected, text);
}
