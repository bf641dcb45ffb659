/*
 * Runs processors through CJQThreadManager and checks how the rows are shared out between its
 * workers and the calling thread. A recording processor notes the band and thread of each call,
 * which gives the exact split, also when one worker's thread fails to start. A real pixel
 * converter then has to give the same bytes with several threads as with one direct call.
 */
#include "WorkerBands.h"

#include "CJQ16BitConverters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

using namespace Glimmard;

namespace
{

// Records which rows each call converted and on which thread; one byte per row, one row per byte
// of pitch, so a row's number is its offset from the first row.
class BandRecorder : public CJQProcessor
{
public:
    struct Band {
        std::uint32_t first, rows;
        std::thread::id thread;
        // Equal first rows are ordered by row count, so empty worker bands come before the
        // caller's: with 4 threads and 3 rows, { 0, 3 } sorts after the three { 0, 0 } and stays
        // last.
        bool operator<(const Band& other) const
        {
            return first != other.first ? first < other.first : rows < other.rows;
        }
    };
    // The base must be the same pointer that is given to runProcessor as the source, or the row
    // offsets are wrong.
    explicit BandRecorder(const std::uint8_t* base)
        : m_base(base)
    {
    }
    int process(std::int32_t, std::uint32_t height, const void* src, std::ptrdiff_t, void* dst,
        std::ptrdiff_t) const override
    {
        // This needs no lock, since each band has its own rows of the destination; an empty band
        // writes nothing.
        std::memset(dst, 1, height);
        // Several threads call process on the one recorder, so the shared vector is locked; it and
        // the mutex are mutable because process is const.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bands.push_back({ std::uint32_t(static_cast<const std::uint8_t*>(src) - m_base), height,
            std::this_thread::get_id() });
        return 0;
    }
    std::vector<Band> bands() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Workers finish in no fixed order, so a copy is sorted before the tests compare it by
        // index.
        std::vector<Band> sorted = m_bands;
        std::sort(sorted.begin(), sorted.end());
        return sorted;
    }

private:
    const std::uint8_t* m_base;
    mutable std::mutex m_mutex;
    mutable std::vector<Band> m_bands;
};

// A worker whose thread cannot be created.
class UnstartableWorker : public CJQProcessorThread
{
public:
    using CJQProcessorThread::CJQProcessorThread;

protected:
    // Reports failure by return value, as pthread_create does, and never runs the given function.
    int createThread(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) override { return EAGAIN; }
};

CJQProcessorThread* firstWorkerUnstartable(CJQConditionalMutex& mutex)
{
    // The count lasts for the whole process, so only the first worker ever made here fails to
    // start.
    static int made = 0;
    return made++ == 0 ? new UnstartableWorker(mutex) : new CJQProcessorThread(mutex);
}

} // namespace

TEST(WorkerBands, FourThreadsSplitRowsIntoEvenBandsWithTheRestOnTheCaller)
{
    struct Case {
        int threads;
        std::uint32_t height;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> bands; // first row, rows
    };
    const Case cases[] = {
        { 4, 1080, { { 0, 270 }, { 270, 270 }, { 540, 270 }, { 810, 270 } } },
        // Bands are even: 1081 / 4 = 270; the caller takes the odd row.
        { 4, 1081, { { 0, 270 }, { 270, 270 }, { 540, 270 }, { 810, 271 } } },
        // 7 / 3 = 2 rows per worker.
        { 3, 7, { { 0, 2 }, { 2, 2 }, { 4, 3 } } },
        // Fewer rows than threads: the workers get nothing, the caller everything.
        { 4, 3, { { 0, 0 }, { 0, 0 }, { 0, 0 }, { 0, 3 } } },
        { 1, 5, { { 0, 5 } } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.threads) + " threads, " + std::to_string(c.height) + " rows");
        std::vector<std::uint8_t> src(c.height + 1), dst(c.height, 0);
        BandRecorder recorder(src.data());
        {
            CJQThreadManager manager(c.threads);
            EXPECT_EQ(manager.runProcessor(recorder, 1, c.height, src.data(), 1, dst.data(), 1), 0);
        }
        const auto bands = recorder.bands();
        ASSERT_EQ(bands.size(), c.bands.size());
        std::vector<std::thread::id> threads;
        for (std::size_t n = 0; n < bands.size(); ++n) {
            EXPECT_EQ(bands[n].first, c.bands[n].first) << "band " << n;
            EXPECT_EQ(bands[n].rows, c.bands[n].second) << "band " << n;
            threads.push_back(bands[n].thread);
        }
        // The last band is the caller's.
        EXPECT_EQ(bands.back().thread, std::this_thread::get_id());
        // Sorting brings equal ids together; unique then returns the end only if every band ran on
        // a thread of its own.
        std::sort(threads.begin(), threads.end());
        EXPECT_EQ(std::unique(threads.begin(), threads.end()), threads.end());
        EXPECT_EQ(std::count(dst.begin(), dst.end(), 1), std::ptrdiff_t(c.height))
            << "a row left unconverted";
    }
}

TEST(WorkerBands, AWorkerThatDidNotStartLeavesItsRowsToTheOthers)
{
    std::vector<std::uint8_t> src(1081), dst(1080, 0);
    BandRecorder recorder(src.data());
    {
        CJQThreadManager manager(4, firstWorkerUnstartable);
        // Without the mend this call waits for ever on the worker that never ran.
        EXPECT_EQ(manager.runProcessor(recorder, 1, 1080, src.data(), 1, dst.data(), 1), 0);
        // A second call on the same manager must split the rows the same way, still without the
        // first worker.
        EXPECT_EQ(manager.runProcessor(recorder, 1, 1080, src.data(), 1, dst.data(), 1), 0);
    }
    const auto bands = recorder.bands();
    // Two running workers and the caller: three bands of 360 rows per call.
    ASSERT_EQ(bands.size(), 6u);
    for (std::size_t n = 0; n < bands.size(); ++n) {
        // Both calls record the same three bands, so sorting puts them in pairs: n = 2 and n = 3
        // both start at row 360.
        EXPECT_EQ(bands[n].first, n / 2 * 360);
        EXPECT_EQ(bands[n].rows, 360u);
    }
    EXPECT_EQ(std::count(dst.begin(), dst.end(), 1), 1080);
}

TEST(WorkerBands, ThreadedConversionEqualsOneThread)
{
    const int width = 37;
    // 101 rows do not divide evenly by 2, 3 or 4; three threads, for example, get 33, 33 and 35
    // rows.
    const std::uint32_t height = 101;
    std::vector<std::uint8_t> src(std::size_t(width) * 8 * height);
    // Neighbouring rows get different bytes, so a band written to the wrong rows would show.
    for (std::size_t i = 0; i < src.size(); ++i)
        src[i] = std::uint8_t(i * 131 + (i >> 7));
    const CJQ_b64aToR4fl converter(1.8f, false);
    std::vector<std::uint8_t> single(std::size_t(width) * 16 * height), threaded(single.size(), 0);
    converter.process(width, height, src.data(), width * 8, single.data(), width * 16);
    // With 0 the manager picks the number of threads itself, and it must come to at least one.
    for (int threads : { 2, 3, 4, 0 }) {
        SCOPED_TRACE(threads);
        // Clearing keeps the result of the previous thread count from hiding rows that this round
        // leaves out.
        std::fill(threaded.begin(), threaded.end(), 0);
        CJQThreadManager manager(threads);
        EXPECT_GE(manager.threadCount(), 1);
        manager.runProcessor(converter, width, height, src.data(), width * 8, threaded.data(), width * 16);
        // The manager still exists here, so runProcessor must not return before the last worker
        // has finished its band.
        EXPECT_EQ(threaded, single);
    }
}
