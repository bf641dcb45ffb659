/*
 * Watches a scratch directory with FSEvents and checks that reports reach the main thread, and
 * only once its event loop runs. The stream carries a Seen as its info pointer: callback writes to
 * it and the test body reads the count between steps. Delivery is installed before the stream is
 * scheduled and started, and the Seen outlives the released stream.
 */
#include <Foundation/MainThread.h>

#include <CoreServices/FSEvents.h>

#include "QtTestApp.h"
#include "TestScratch.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

namespace
{

struct Seen {
    std::atomic<int> reports { 0 };
    std::atomic<bool> onMainThread { false };
};

void callback(ConstFSEventStreamRef, void* info, size_t, void*, const FSEventStreamEventFlags[],
    const FSEventStreamEventId[])
{
    auto* seen = static_cast<Seen*>(info);
    seen->onMainThread = Foundation::isMainThread();
    ++seen->reports;
}

} // namespace

TEST(FileSystemEventDelivery, ReportsReachTheThreadThatScheduledTheStream)
{
    testApp();
    Foundation::InstallFileSystemEventDelivery();
    lwtest::ScratchDir dir;
    Seen seen;
    FSEventStreamContext context { 0, &seen, nullptr, nullptr, nullptr };
    CFStringRef path = CFStringCreateWithCString(nullptr, dir.path().c_str(), kCFStringEncodingUTF8);
    CFArrayRef paths
        = CFArrayCreate(nullptr, reinterpret_cast<const void**>(&path), 1, &kCFTypeArrayCallBacks);
    // NoDefer sends the first report after a quiet spell at once; later changes are gathered for
    // the 1.0 second latency.
    FSEventStreamRef stream = FSEventStreamCreate(nullptr, &callback, &context, paths,
        kFSEventStreamEventIdSinceNow, 1.0, kFSEventStreamCreateFlagNoDefer);
    CFRelease(paths);
    CFRelease(path);
    ASSERT_NE(stream, nullptr);
    FSEventStreamScheduleOnCurrentThread(stream);
    ASSERT_TRUE(FSEventStreamStart(stream));

    std::ofstream(dir / "a.wav") << "x";
    // Nothing arrives while the main loop does not run.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(seen.reports.load(), 0);
    EXPECT_TRUE(spinUntil([&] { return seen.reports.load() > 0; }));
    EXPECT_EQ(seen.reports.load(), 1);
    EXPECT_TRUE(seen.onMainThread.load());

    // Reports queued before the stream stopped (the rest of a.wav's changes and b.wav, coalesced
    // over the second) are dropped when they arrive.
    std::ofstream(dir / "b.wav") << "x";
    // Outlasts the latency, so b.wav's report is queued while no loop runs to deliver it.
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    FSEventStreamStop(stream);
    FSEventStreamInvalidate(stream);
    FSEventStreamRelease(stream);
    // Gives the queued report its chance to arrive; the count must stay 1.
    QCoreApplication::processEvents();
    EXPECT_EQ(seen.reports.load(), 1);
}
