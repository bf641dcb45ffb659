/*
 * Drives FSEvents streams over real scratch folders and checks what they deliver, then checks how
 * file references compare. startStream hands the stream a pointer to the test's Reports; each
 * delivery runs the callback, which appends one batch under the mutex and wakes waitFor on the
 * test thread. The Reports object must therefore outlive the stream. A stream ends with Stop,
 * Invalidate and Release in that order, either through endStream or step by step in the test.
 */
#include <CoreServices/FSEvents.h>
#include <CoreServices/FileRefCompare.h>

#include "TestScratch.h"
#include "ToolOutput.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace
{

// Reports as they arrive on the reader thread (no delivery hook in these tests).
struct Reports {
    // Guards batches, which the callback fills while the test thread looks at it. The released
    // counter is changed without it.
    std::mutex mutex;
    std::condition_variable arrived;
    // One inner vector per callback call: the outer size counts deliveries, the inner size counts
    // the paths named in one delivery.
    std::vector<std::vector<std::string>> batches;
    // Tests expect exactly 1 once the stream is released, so both a missed and a doubled release
    // of the context show up.
    int released = 0;

    static void callback(ConstFSEventStreamRef, void* info, size_t count, void* paths,
        const FSEventStreamEventFlags[], const FSEventStreamEventId[])
    {
        auto* self = static_cast<Reports*>(info);
        std::vector<std::string> batch;
        // The path array belongs to the stream and is good only during the call, so the strings
        // are copied. Reading it as char** holds because no test passes the flag that asks for CF
        // types.
        for (size_t i = 0; i < count; ++i)
            batch.emplace_back(static_cast<char**>(paths)[i]);
        std::lock_guard lock(self->mutex);
        self->batches.push_back(std::move(batch));
        self->arrived.notify_all();
    }
    static void release(const void* info) { ++static_cast<Reports*>(const_cast<void*>(info))->released; }

    // The predicate is checked under the lock before sleeping, so a batch that came earlier counts
    // too. It is met by count or more batches, which is why tests that need an exact number assert
    // it separately.
    bool waitFor(std::size_t count, std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(mutex);
        return arrived.wait_for(lock, timeout, [&] { return batches.size() >= count; });
    }
    std::size_t size()
    {
        std::lock_guard lock(mutex);
        return batches.size();
    }
};

// The caller owns the returned array and must release it. The array's callbacks retain each
// string, so the loop below gives up only the reference from creation.
CFArrayRef pathArray(const std::vector<std::string>& paths)
{
    std::vector<CFStringRef> strings;
    for (const auto& p : paths)
        strings.push_back(CFStringCreateWithCString(nullptr, p.c_str(), kCFStringEncodingUTF8));
    CFArrayRef array = CFArrayCreate(nullptr, reinterpret_cast<const void**>(strings.data()),
        CFIndex(strings.size()), &kCFTypeArrayCallBacks);
    for (auto s : strings)
        CFRelease(s);
    return array;
}

// Returns null when creation is refused. A failed start is recorded as a test failure, but the
// stream is still returned, so the caller has to end it in either case.
FSEventStreamRef startStream(
    Reports& reports, const std::vector<std::string>& paths, double latency, FSEventStreamCreateFlags flags)
{
    // Version 0, the info pointer, no retain, the release hook, no description. The release hook
    // is expected to run once even though nothing was retained through the context.
    FSEventStreamContext context { 0, &reports, nullptr, &Reports::release, nullptr };
    CFArrayRef array = pathArray(paths);
    FSEventStreamRef stream = FSEventStreamCreate(
        nullptr, &Reports::callback, &context, array, kFSEventStreamEventIdSinceNow, latency, flags);
    CFRelease(array);
    if (stream) {
        FSEventStreamScheduleOnCurrentThread(stream);
        EXPECT_TRUE(FSEventStreamStart(stream));
    }
    return stream;
}

void touch(const fs::path& path)
{
    // The temporary stream is destroyed at the end of the statement, so the file is closed before
    // touch returns.
    std::ofstream(path) << "x";
}

void endStream(FSEventStreamRef stream)
{
    // The flush asks for changes still held back before Stop ends delivery. Release comes last
    // because it gives up the reference the other calls use.
    FSEventStreamFlushAsync(stream);
    FSEventStreamStop(stream);
    FSEventStreamInvalidate(stream);
    FSEventStreamRelease(stream);
}

} // namespace

// Two folders are watched but only one changes, so the report must name that one alone.
// inotifywait watches the same folder as an independent witness.
TEST(FSEvents, ReportNamesTheChangedFolderAsInotifywaitDoes)
{
    lwtest::ScratchDir dir;
    const fs::path watched = dir / "watched";
    const fs::path other = dir / "other";
    fs::create_directories(watched);
    fs::create_directories(other);

    // inotifywait -m prints the watched folder of each creation; it reports readiness on stderr.
    const fs::path log = dir / "inotifywait.log";
    // The shell puts inotifywait in the background and echoes its process id, which is all that
    // commandOutput reads, as the tool's own output goes to the log.
    const std::string command = "inotifywait -m -q -e create --format '%w' '" + watched.string() + "' > '"
        + log.string() + "' 2>&1 & echo $!";
    const pid_t watcher = pid_t(std::stol(lwtest::commandOutput(command)));

    Reports reports;
    FSEventStreamRef stream
        = startStream(reports, { watched.string(), other.string() }, 0.05, kFSEventStreamCreateFlagNoDefer);
    ASSERT_NE(stream, nullptr);
    std::this_thread::sleep_for(300ms); // inotifywait sets its watch up

    touch(watched / "Kick.wav");
    ASSERT_TRUE(reports.waitFor(1, 5s));
    std::string seen;
    // Polls for up to 50 times 50 ms, 2.5 seconds. The log is reopened each round, so an earlier
    // end of file does not stick.
    for (int i = 0; i < 50 && seen.empty(); ++i) {
        std::this_thread::sleep_for(50ms);
        std::ifstream in(log);
        std::getline(in, seen);
    }
    ::kill(watcher, SIGTERM);
    endStream(stream);

    // Checked only after both watchers are ended, so a failure from here on leaves neither
    // running.
    ASSERT_FALSE(seen.empty());
    std::lock_guard lock(reports.mutex);
    ASSERT_EQ(reports.batches[0].size(), 1u);
    EXPECT_EQ(reports.batches[0][0], watched.string());
    // inotifywait prints the folder with its trailing slash.
    EXPECT_EQ(fs::path(seen).parent_path(), watched);
    EXPECT_EQ(reports.released, 1);
}

TEST(FSEvents, NoDeferReportsTheFirstChangeAtOnceAndCoalescesTheRest)
{
    lwtest::ScratchDir dir;
    Reports reports;
    const double latency = 2.0;
    FSEventStreamRef stream
        = startStream(reports, { dir.path().string() }, latency, kFSEventStreamCreateFlagNoDefer);
    ASSERT_NE(stream, nullptr);

    const auto start = std::chrono::steady_clock::now();
    touch(dir / "a.wav");
    ASSERT_TRUE(reports.waitFor(1, 5s));
    // One second is half the latency: a report held back for the full 2 seconds fails, while a
    // slow machine still has room.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1000ms); // not held for the latency

    for (int i = 0; i < 20; ++i)
        touch(dir / ("b" + std::to_string(i) + ".wav"));
    ASSERT_TRUE(reports.waitFor(2, 5s));
    // Leaves time for a wrongly split third batch to arrive before the exact count is taken.
    std::this_thread::sleep_for(200ms);
    endStream(stream);

    std::lock_guard lock(reports.mutex);
    ASSERT_EQ(reports.batches.size(), 2u); // twenty changes of one folder: one report naming it once
    EXPECT_EQ(reports.batches[1], std::vector<std::string> { dir.path().string() });
}

TEST(FSEvents, FlushSendsHeldChangesBeforeTheLatency)
{
    lwtest::ScratchDir dir;
    Reports reports;
    // With a latency of 30 seconds and a wait of at most 5, a report can arrive in time only
    // because of the flush.
    FSEventStreamRef stream
        = startStream(reports, { dir.path().string() }, 30.0, kFSEventStreamCreateFlagNone);
    ASSERT_NE(stream, nullptr);
    touch(dir / "a.wav");
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(reports.size(), 0u);
    FSEventStreamFlushAsync(stream);
    EXPECT_TRUE(reports.waitFor(1, 5s));
    endStream(stream);
}

// The missing folder in the list must not prevent creation. Zero latency with no deferral would
// report a change at once, so silence after Stop means that delivery really ended.
TEST(FSEvents, StoppedStreamReportsNothingAndBadArgumentsMakeNoStream)
{
    lwtest::ScratchDir dir;
    Reports reports;
    FSEventStreamRef stream = startStream(
        reports, { dir.path().string(), (dir / "missing").string() }, 0.0, kFSEventStreamCreateFlagNoDefer);
    ASSERT_NE(stream, nullptr);
    FSEventStreamStop(stream);
    touch(dir / "a.wav");
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(reports.size(), 0u);
    FSEventStreamInvalidate(stream);
    // An invalidated stream cannot be started again, yet it still has to be released.
    EXPECT_FALSE(FSEventStreamStart(stream));
    FSEventStreamRelease(stream);
    EXPECT_EQ(reports.released, 1);

    CFArrayRef paths = pathArray({ dir.path().string() });
    EXPECT_EQ(FSEventStreamCreate(nullptr, nullptr, nullptr, paths, kFSEventStreamEventIdSinceNow, 1.0, 0),
        nullptr);
    // A starting point of 7, rather than "since now", is refused.
    EXPECT_EQ(FSEventStreamCreate(nullptr, &Reports::callback, nullptr, paths, 7, 1.0, 0), nullptr);
    EXPECT_EQ(FSEventStreamCreate(
                  nullptr, &Reports::callback, nullptr, nullptr, kFSEventStreamEventIdSinceNow, 1.0, 0),
        nullptr);
    CFRelease(paths);
}

TEST(FileRefCompare, SameFileMeansSameDeviceAndInode)
{
    lwtest::ScratchDir dir;
    fs::create_directories(dir / "sub");
    touch(dir / "a.wav");
    touch(dir / "b.wav");
    fs::create_hard_link(dir / "a.wav", dir / "hard.wav");
    fs::create_symlink(dir / "a.wav", dir / "soft.wav");
    // Writes the path straight into the reference, so one can be made for gone.wav, which never
    // exists. snprintf limits the copy to the array and terminates it.
    const auto refOf = [](const fs::path& p) {
        FSRef ref {};
        std::snprintf(reinterpret_cast<char*>(ref.path), sizeof ref.path, "%s", p.c_str());
        return ref;
    };
    // Links and ".." lead to the same file and match. b.wav has the same content as a.wav but is
    // another file, so equal bytes do not count.
    const struct {
        fs::path other;
        OSErr expected;
    } cases[] = {
        { dir / "a.wav", noErr },
        { dir / "hard.wav", noErr },
        { dir / "soft.wav", noErr },
        { dir / "sub" / ".." / "a.wav", noErr },
        { dir / "b.wav", errFSRefsDifferent },
        { dir / "gone.wav", fnfErr },
    };
    const FSRef a = refOf(dir / "a.wav");
    for (const auto& c : cases) {
        const FSRef other = refOf(c.other);
        EXPECT_EQ(FSCompareFSRefs(&a, &other), c.expected) << c.other;
    }
    EXPECT_EQ(FSCompareFSRefs(nullptr, &a), paramErr);
}
