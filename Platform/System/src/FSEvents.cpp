/*
 * Watches directories through inotify and reports changes in batches to a callback, in the manner
 * of FSEvents. A stream is created, scheduled, started, stopped and released in that order;
 * starting one that is unscheduled or invalidated fails. Start spawns a reader thread that gathers
 * changed paths in StreamState, waits out the latency and delivers the batch, through the hook's
 * loop if there is one and otherwise on the reader thread itself. The controlling calls reach the
 * running reader through atomic flags and an eventfd, and clean up its fields only after joining
 * it.
 */
#include <CoreServices/FSEvents.h>
#include <CoreServices/FSEventsDelivery.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace
{

using Clock = std::chrono::steady_clock;

std::mutex gHookMutex;
fsevents::DeliveryHook gHook;

// Returns a copy, so the lock is not held while the hook's functions run.
fsevents::DeliveryHook currentHook()
{
    std::lock_guard lock(gHookMutex);
    return gHook;
}

// IN_ONLYDIR makes inotify_add_watch fail on a path that is not a directory, so Start leaves such
// a path unwatched.
constexpr std::uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM
    | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// Shared by the stream, its reader and its queued deliveries, so a delivery that runs after the
// release still finds valid state and sees active as false.
struct StreamState {
    FSEventStreamCallback callback = nullptr;
    void* info = nullptr;
    FSEventStreamCreateFlags flags = 0;
    Clock::duration latency {};
    std::vector<std::string> paths;

    // Owned by the scheduling thread.
    fsevents::DeliveryHook hook;
    void* loop = nullptr;
    bool scheduled = false;
    bool invalidated = false;
    // Read by queued deliveries on the scheduling thread, and by the reader without a hook.
    std::atomic<bool> active { false };

    // The reader thread's.
    int inotifyFD = -1;
    int wakeFD = -1;
    std::thread reader;
    std::atomic<bool> quit { false };
    std::atomic<bool> flushWanted { false };
    std::map<int, std::string> pathOfWatch;
    // Paths changed since the last report, without duplicates, in the order of their first change.
    std::vector<std::string> held;
    // Union of the flags of the whole batch; each path in it is reported with the same value.
    FSEventStreamEventFlags heldFlags = 0;
    // Start of the latency window; meaningful only while held is not empty.
    Clock::time_point firstHeld {};
    Clock::time_point lastReport {};
    bool reportedOnce = false;
};

void deliver(const std::shared_ptr<StreamState>& state, std::vector<std::string> paths,
    FSEventStreamEventFlags flags, FSEventStreamRef stream)
{
    auto call = [state, paths = std::move(paths), flags, stream] {
        // Tested when the call runs, not when it is queued: a stop in between drops the batch, and
        // the callback never gets a stream that was released meanwhile.
        if (!state->active.load())
            return;
        // These pointers borrow from the captured strings, so they are valid only until the
        // callback returns.
        std::vector<const char*> pointers;
        pointers.reserve(paths.size());
        for (const auto& p : paths)
            pointers.push_back(p.c_str());
        const std::vector<FSEventStreamEventFlags> eventFlags(paths.size(), flags);
        const std::vector<FSEventStreamEventId> ids(paths.size(), 0);
        state->callback(stream, state->info, paths.size(), pointers.data(), eventFlags.data(), ids.data());
    };
    if (state->hook.post && state->loop)
        state->hook.post(state->loop, std::move(call));
    else
        call();
}

void hold(StreamState& s, const std::string& path, FSEventStreamEventFlags flags)
{
    // Only the first path of a batch starts the clock; otherwise a steady run of changes would
    // postpone the report for ever.
    if (s.held.empty())
        s.firstHeld = Clock::now();
    if (std::find(s.held.begin(), s.held.end(), path) == s.held.end())
        s.held.push_back(path);
    s.heldFlags |= flags;
}

// Meant for a non-empty batch. With a latency of 1 s, a last report at 10.0 and a first change at
// 10.3, the batch is due at 11.3, or at 11.0 with NoDefer. With NoDefer a change at 15.0 is due at
// once, since the second after the last report is over.
Clock::time_point reportDue(const StreamState& s)
{
    if (s.flags & kFSEventStreamCreateFlagNoDefer) {
        if (!s.reportedOnce)
            return s.firstHeld;
        return std::max(s.firstHeld, s.lastReport + s.latency);
    }
    return s.firstHeld + s.latency;
}

// Takes one buffer of records per call. Whatever is left keeps the descriptor readable, so the
// next poll returns at once and the reader comes back for it.
void readEvents(StreamState& s)
{
    alignas(inotify_event) char buffer[16 * 1024];
    const ssize_t got = ::read(s.inotifyFD, buffer, sizeof buffer);
    if (got <= 0)
        return;
    const auto total = std::size_t(got);
    std::size_t offset = 0;
    // Each record is a header and a name of ev->len bytes; a record that does not fit ends the read.
    while (offset + sizeof(inotify_event) <= total) {
        inotify_event header;
        std::memcpy(&header, buffer + offset, sizeof header);
        if (header.len > total - offset - sizeof(inotify_event))
            break;
        offset += sizeof(inotify_event) + header.len;
        // The kernel dropped events and cannot say for which directory, so every watched path is
        // reported as needing a rescan.
        if (header.mask & IN_Q_OVERFLOW) {
            for (const auto& [wd, path] : s.pathOfWatch)
                hold(s, path, kFSEventStreamEventFlagMustScanSubDirs);
            continue;
        }
        const auto it = s.pathOfWatch.find(header.wd);
        if (it == s.pathOfWatch.end())
            continue;
        // The kernel has removed this watch, for instance because the directory was deleted; its
        // descriptor no longer stands for the path.
        if (header.mask & IN_IGNORED) {
            s.pathOfWatch.erase(it);
            continue;
        }
        hold(s, it->second, kFSEventStreamEventFlagNone);
    }
}

void runReader(const std::shared_ptr<StreamState>& state, FSEventStreamRef stream)
{
    StreamState& s = *state;
    while (!s.quit.load()) {
        // With nothing held there is no deadline, so poll sleeps until an event or a wake.
        int timeoutMs = -1;
        if (!s.held.empty()) {
            // Rounded up: a remaining 0.4 ms cut to 0 would make the loop spin until the batch is
            // due. An overdue batch gives 0.
            const auto wait = reportDue(s) - Clock::now();
            timeoutMs
                = int(std::max<std::int64_t>(0, std::chrono::ceil<std::chrono::milliseconds>(wait).count()));
        }
        pollfd fds[2] = { { s.inotifyFD, POLLIN, 0 }, { s.wakeFD, POLLIN, 0 } };
        const int ready = ::poll(fds, 2, timeoutMs);
        // After EINTR the revents fields are still 0, so the loop body falls through to the due
        // check.
        if (ready < 0 && errno != EINTR)
            break;
        if (fds[1].revents & POLLIN) {
            // Reading resets the eventfd counter to zero; left unread, it would make each later
            // poll return immediately.
            std::uint64_t count = 0;
            [[maybe_unused]] const auto n = ::read(s.wakeFD, &count, sizeof count);
        }
        if (s.quit.load())
            break;
        if (fds[0].revents & POLLIN)
            readEvents(s);
        // Taken after the read, so a flush also covers the events just fetched. With nothing held
        // the request is simply used up.
        const bool flush = s.flushWanted.exchange(false);
        if (!s.held.empty() && (flush || Clock::now() >= reportDue(s))) {
            std::vector<std::string> paths;
            paths.swap(s.held);
            const auto flags = s.heldFlags;
            s.heldFlags = 0;
            s.lastReport = Clock::now();
            s.reportedOnce = true;
            deliver(state, std::move(paths), flags, stream);
        }
    }
}

void wake(StreamState& s)
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(s.wakeFD, &one, sizeof one);
}

// Sets quit before the wake, so the woken reader is sure to see it. The join comes before the
// descriptors are closed and the maps cleared because the reader uses them without a lock; it also
// means the caller must not be the reader thread. Changes still held are dropped.
void stopReader(StreamState& s)
{
    if (!s.reader.joinable())
        return;
    s.quit.store(true);
    wake(s);
    s.reader.join();
    ::close(s.inotifyFD);
    ::close(s.wakeFD);
    s.inotifyFD = s.wakeFD = -1;
    s.pathOfWatch.clear();
    s.held.clear();
    s.heldFlags = 0;
}

} // namespace

struct __FSEventStream {
    std::shared_ptr<StreamState> state;
    FSEventStreamContext context {};
};

namespace fsevents
{

// Affects streams scheduled afterwards; one already scheduled keeps the copy it took.
void installDeliveryHook(const DeliveryHook& hook)
{
    std::lock_guard lock(gHookMutex);
    gHook = hook;
}

} // namespace fsevents

extern "C" {

FSEventStreamRef FSEventStreamCreate(CFAllocatorRef, FSEventStreamCallback callback,
    FSEventStreamContext* context, CFArrayRef pathsToWatch, FSEventStreamEventId sinceWhen,
    CFTimeInterval latency, FSEventStreamCreateFlags flags)
{
    // Only changes from now on can be reported, so any other starting event is refused. The
    // negated comparison rejects a NaN latency as well as a negative one.
    if (!callback || !pathsToWatch || sinceWhen != kFSEventStreamEventIdSinceNow || !(latency >= 0.0))
        return nullptr;
    auto state = std::make_shared<StreamState>();
    state->callback = callback;
    state->flags = flags;
    state->latency = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(latency));
    const CFIndex count = CFArrayGetCount(pathsToWatch);
    for (CFIndex i = 0; i < count; ++i) {
        const auto path = static_cast<CFStringRef>(CFArrayGetValueAtIndex(pathsToWatch, i));
        if (!path || CFGetTypeID(path) != CFStringGetTypeID())
            continue;
        const CFIndex max
            = CFStringGetMaximumSizeForEncoding(CFStringGetLength(path), kCFStringEncodingUTF8) + 1;
        std::string bytes(std::size_t(max), '\0');
        if (!CFStringGetCString(path, bytes.data(), max, kCFStringEncodingUTF8))
            continue;
        bytes.resize(std::strlen(bytes.c_str()));
        // "/a//" becomes "/a", while "/" stays as it is.
        while (bytes.size() > 1 && bytes.back() == '/')
            bytes.pop_back();
        state->paths.push_back(std::move(bytes));
    }
    auto* stream = new __FSEventStream;
    stream->state = std::move(state);
    if (context) {
        stream->context = *context;
        stream->state->info = context->info;
        if (context->retain && context->info)
            context->retain(context->info);
    }
    return stream;
}

// Must run on the thread that is to receive the callbacks, since the hook is asked for the current
// loop here.
void FSEventStreamScheduleOnCurrentThread(FSEventStreamRef stream)
{
    if (!stream)
        return;
    StreamState& s = *stream->state;
    s.hook = currentHook();
    s.loop = s.hook.currentLoop ? s.hook.currentLoop() : nullptr;
    s.scheduled = true;
}

Boolean FSEventStreamStart(FSEventStreamRef stream)
{
    if (!stream)
        return false;
    const auto& state = stream->state;
    StreamState& s = *state;
    if (!s.scheduled || s.invalidated)
        return false;
    // Already running: a second start succeeds and changes nothing.
    if (s.reader.joinable())
        return true;
    s.inotifyFD = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (s.inotifyFD < 0)
        return false;
    s.wakeFD = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (s.wakeFD < 0) {
        ::close(s.inotifyFD);
        s.inotifyFD = -1;
        return false;
    }
    for (const auto& path : s.paths) {
        // A path that cannot be watched is skipped and the start still succeeds. Two spellings of
        // one directory yield the same descriptor, and emplace keeps the first.
        const int wd = ::inotify_add_watch(s.inotifyFD, path.c_str(), kWatchMask);
        if (wd >= 0)
            s.pathOfWatch.emplace(wd, path);
    }
    // An earlier stop leaves quit set, so it has to be cleared before the new thread looks at it.
    s.quit.store(false);
    s.reportedOnce = false;
    s.active.store(true);
    s.reader = std::thread(runReader, state, stream);
    return true;
}

void FSEventStreamFlushAsync(FSEventStreamRef stream)
{
    if (!stream || !stream->state->reader.joinable())
        return;
    stream->state->flushWanted.store(true);
    wake(*stream->state);
}

void FSEventStreamStop(FSEventStreamRef stream)
{
    if (!stream)
        return;
    // Cleared before the join, so deliveries already queued on the loop turn into no-ops.
    stream->state->active.store(false);
    stopReader(*stream->state);
}

// Final, unlike a stop: Start refuses the stream from now on, even if it is scheduled again.
void FSEventStreamInvalidate(FSEventStreamRef stream)
{
    if (!stream)
        return;
    FSEventStreamStop(stream);
    stream->state->invalidated = true;
    stream->state->scheduled = false;
}

void FSEventStreamRelease(FSEventStreamRef stream)
{
    if (!stream)
        return;
    // The reader must be gone before info is released, as a callback may be using it, and before
    // the state's thread object can be destroyed.
    FSEventStreamStop(stream);
    if (stream->context.release && stream->context.info)
        stream->context.release(stream->context.info);
    delete stream;
}

} // extern "C"
