// The request thread: each posted audio source is asked for its data source once, on the thread;
// an empty post only wakes it; a full ring refuses the post; kept requests wait for
// processPending.

#include "CIORequestThread.h"
#include "MediaTestSupport.h"
#include "TestScratch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace
{

// A file's audio source that counts the calls for its data source and notes their thread.
class CountingAudioSource : public loop::CFileAudioSource
{
public:
    explicit CountingAudioSource(const std::string& path)
        : CFileAudioSource(mediatest::fileURL(path), 0, false, false, false, false)
    {
    }

    loop::IFileDataRef getFileData() override
    {
        callingThread = std::this_thread::get_id();
        calls.fetch_add(1);
        return CFileAudioSource::getFileData();
    }

    std::atomic<int> calls { 0 };
    std::thread::id callingThread;
};

using CountingAudioSourceRef = rurize::CSharedObjectRef<CountingAudioSource>;

// A request thread whose step may be run on the calling thread.
class SteppableRequestThread : public loop::CIORequestThread
{
public:
    using CIORequestThread::CIORequestThread;
    void stepNow() { step(); }
};

class IORequestThreadTest : public ::testing::Test
{
protected:
    IORequestThreadTest() { mediatest::makeSine(m_path, 0.1); }

    CountingAudioSourceRef makeSource() { return new CountingAudioSource(m_path); }

    lwtest::ScratchDir m_scratch;
    std::string m_path = (m_scratch / "loop.aiff").string();
};

} // namespace

TEST_F(IORequestThreadTest, AsksEachPostedSourceOnceOnTheThread)
{
    loop::CIORequestThreadRef thread(new loop::CIORequestThread(8));
    thread->startWithPriorityOffset(0, 0);
    std::vector<CountingAudioSourceRef> sources;
    for (int i = 0; i < 3; ++i) {
        sources.push_back(makeSource());
        thread->postRequest(loop::IMediaSourceRef(sources.back()), i, -i);
    }
    EXPECT_TRUE(lwtest::eventually([&] {
        for (const auto& source : sources)
            if (source->calls.load() == 0)
                return false;
        return true;
    }));
    // Woken with nothing posted: nobody is asked again.
    thread->postRequest(nullptr, 0, 0);
    thread->requestStop();
    thread->postRequest(nullptr, 0, 0);
    thread->stop(false, 1000);
    thread->rethrowFailure();
    for (const auto& source : sources) {
        EXPECT_EQ(source->calls.load(), 1);
        EXPECT_NE(source->callingThread, std::this_thread::get_id());
        EXPECT_NE(source->callingThread, std::thread::id());
    }
}

TEST_F(IORequestThreadTest, AnEmptySourceOnlyWakesTheThread)
{
    rurize::CSharedObjectRef<SteppableRequestThread> thread(new SteppableRequestThread(2));
    // Without a wake the step would wait: an empty post gives it one and posts nothing.
    thread->postRequest(nullptr, 1, 2);
    thread->stepNow();
    // So both blocks are free for sources.
    const CountingAudioSourceRef a = makeSource(), b = makeSource();
    thread->postRequest(loop::IMediaSourceRef(a), 0, 0);
    thread->postRequest(loop::IMediaSourceRef(b), 0, 0);
    thread->stepNow();
    EXPECT_EQ(a->calls.load(), 1);
    EXPECT_EQ(b->calls.load(), 1);
}

TEST_F(IORequestThreadTest, AFullRingRefusesThePostAndKeepsWhatItHolds)
{
    rurize::CSharedObjectRef<SteppableRequestThread> thread(new SteppableRequestThread(2));
    const CountingAudioSourceRef a = makeSource(), b = makeSource(), c = makeSource();
    thread->postRequest(loop::IMediaSourceRef(a), 0, 0);
    thread->postRequest(loop::IMediaSourceRef(b), 0, 0);
    const rurize::CException e = lwtest::caught([&] { thread->postRequest(loop::IMediaSourceRef(c), 0, 0); });
    EXPECT_EQ(e.getType(), 254);
    EXPECT_EQ(e.getError(), 1);
    EXPECT_STREQ(e.getMessage(),
        "CIORequestThread::postRequest could not post to buffer-- currrent in-buffer is not empty");
    thread->stepNow();
    EXPECT_EQ(a->calls.load(), 1);
    EXPECT_EQ(b->calls.load(), 1);
    EXPECT_EQ(c->calls.load(), 0);
}

TEST_F(IORequestThreadTest, QueuedRequestsWaitForProcessPending)
{
    rurize::CSharedObjectRef<SteppableRequestThread> thread(new SteppableRequestThread(2));
    const CountingAudioSourceRef kept = makeSource(), now = makeSource();
    thread->queueRequest(loop::IMediaSourceRef(kept), 0, 0, false);
    thread->queueRequest(loop::IMediaSourceRef(now), 0, 0, true);
    thread->stepNow();
    EXPECT_EQ(now->calls.load(), 1);
    EXPECT_EQ(kept->calls.load(), 0);
    thread->processPending();
    EXPECT_EQ(kept->calls.load(), 1);
    EXPECT_EQ(kept->callingThread, std::this_thread::get_id());
    thread->processPending(); // the kept requests went with the first call
    EXPECT_EQ(kept->calls.load(), 1);
}

TEST(IORequestThread, ConstructionChecksItsCount)
{
    for (int count : { 0, -3 })
        lwtest::expectFailure([&] { loop::CIORequestThread thread(count); }, 1,
            "buffersToAllocate must be positive (got " + std::to_string(count) + ")");
}
