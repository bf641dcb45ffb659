// Named shared memory, named semaphores, shared-memory buffers and signal handling, within one
// process and between two.

#include "CAutoSemaphore.h"
#include "CException.h"
#include "CSemaphore.h"
#include "CSharableBuffer.h"
#include "CSharedMemory.h"
#include "CSignal.h"
#include "CString.h"
#include "RurizeTestSupport.h"

#include <CoreServices/PosixIPCName.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <sched.h>
#include <semaphore.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

using namespace rurize;
using namespace lwtest;

namespace
{

// A name no other test run uses; spaces and slashes on purpose.
std::string uniqueName(const char* what)
{
    static int counter = 0;
    // The process id separates concurrent test runs and the counter separates calls within one,
    // giving for example "/lw test 4711/shrunk 1".
    return "/lw test " + std::to_string(getpid()) + "/" + what + " " + std::to_string(++counter);
}

// Removes the named semaphore a shared memory made, when the test ends.
struct SemaphoreName {
    std::string name;
    // Unlinking removes the name, while handles that are already open keep working. The result is
    // ignored because a test may end before the semaphore was made.
    ~SemaphoreName() { sem_unlink(PosixIPCName(name).c_str()); }
};

std::string semaphoreNameFor(const std::string& memoryName)
{
    // Has to match the name the library gives a memory's semaphore. With any other text the
    // cleanup would unlink nothing and say nothing.
    return "/vossel semaphore " + memoryName;
}

// Called with the descriptor just before the library's next mapping is made.
std::function<void(int)> gBeforeMapping;

// How many mappings of this process show the object's name.
int mappingsOf(const std::string& name)
{
    // Linux lists one mapping per line with the path of the object behind it. An unlinked object
    // keeps its path there, so the count also works after the name has been removed.
    std::ifstream maps("/proc/self/maps");
    int count = 0;
    for (std::string line; std::getline(maps, line);)
        count += line.find(PosixIPCName(name)) != std::string::npos ? 1 : 0;
    return count;
}

} // namespace

// The library's mmap calls come here (the test links with --wrap=mmap).
extern "C" void* __real_mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset);
extern "C" void* __wrap_mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset)
{
    if (gBeforeMapping)
        std::exchange(gBeforeMapping, nullptr)(fd);
    return __real_mmap(address, length, protection, flags, fd, offset);
}

// Another party shrinks the object between the size check and the mapping: the memory is refused
// (a read of the mapping would raise SIGBUS), the new object as the reused or opened one.
TEST(SharedMemory, AnObjectShrunkBeforeItIsMappedIsRefused)
{
    struct Case {
        const char* what;
        bool existing;
        bool byDescriptor;
    };
    for (const Case c : { Case { "new", false, false }, Case { "reused", true, false },
             Case { "opened by its descriptor", true, true } }) {
        SCOPED_TRACE(c.what);
        const std::string name = uniqueName("shrunk");
        CSharedMemoryRef first;
        if (c.existing)
            first = CSharedMemoryRef(new CSharedMemory(1000, 0, text(name)));
        bool shrunk = false;
        // Cuts the object to 8 bytes after the library has checked its size, which is the moment
        // between the two steps that the test needs to hit.
        gBeforeMapping = [&](int fd) { shrunk = ftruncate(fd, 8) == 0; };
        const auto map = [&] {
            if (c.byDescriptor)
                CSharedMemory opened(CSharedMemory::Descriptor { text(name), 0 });
            else
                CSharedMemory mapped(1000, 0, text(name));
        };
        expectFailure(map, 2, "shrank below 1000 bytes while it was mapped");
        // Shows that the hook ran and the truncation worked, so the refusal above was not caused
        // by something else.
        EXPECT_TRUE(shrunk);
        // The 1 is the mapping that first still holds. The refused attempt must not add another to
        // it.
        EXPECT_EQ(mappingsOf(name), c.existing ? 1 : 0) << "the refused mapping is let go";
        // The hook captures locals of this round by reference, so it must not outlive the round if
        // no mapping was made.
        gBeforeMapping = nullptr;
        shm_unlink(PosixIPCName(name).c_str());
    }
}

// A released mapping is the caller's: it stays readable after the object is gone, and only
// unmap lets it go.
TEST(SharedMemory, AReleasedMappingLivesUntilItIsUnmapped)
{
    const std::string name = uniqueName("released");
    CSharedMemory::Mapping mapping;
    {
        CSharedMemory memory(64, 0, text(name));
        static_cast<char*>(memory.getMappedAddress())[63] = 'q';
        // Ownership moves to the local variable. The object's address becomes null, and its
        // destructor at the end of the block leaves the mapping in place.
        mapping = memory.releaseMapping();
        EXPECT_EQ(memory.getMappedAddress(), nullptr);
    }
    ASSERT_EQ(mapping.bytes, 64u);
    EXPECT_EQ(static_cast<const char*>(mapping.address)[63], 'q');
    EXPECT_EQ(mappingsOf(name), 1);
    CSharedMemory::unmap(mapping);
    EXPECT_EQ(mappingsOf(name), 0);
}

TEST(SharedMemory, CreatesAlignedMemoryOfSizePlusAlignment)
{
    const std::string name = uniqueName("aligned");
    CSharedMemoryRef memory(new CSharedMemory(4096, 16, text(name)));
    const auto mapped = reinterpret_cast<std::uintptr_t>(memory->getMappedAddress());
    const auto aligned = reinterpret_cast<std::uintptr_t>(memory->getAlignedAddress());
    EXPECT_EQ(aligned % 16, 0u);
    EXPECT_GE(aligned, mapped);
    // Rounding up to a multiple of 16 skips at most 15 bytes, so the 16 extra bytes in the object
    // leave the full 4096 usable after the aligned address.
    EXPECT_LE(aligned - mapped, 15u);
    EXPECT_EQ(memory->getSize(), 4096u);

    struct stat info;
    const int fd = shm_open(PosixIPCName(name).c_str(), O_RDONLY, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(fstat(fd, &info), 0);
    close(fd);
    // 4096 + 16: the object is larger than what getSize reports, because the alignment reserve is
    // part of it.
    EXPECT_EQ(info.st_size, 4112);

    // An opener sees the object's size minus the alignment, and the same bytes.
    std::memcpy(memory->getAlignedAddress(), "shared!", 8);
    CSharedMemoryRef opened(new CSharedMemory(memory->getDescriptor()));
    // The opener is told no size. It takes the object's 4112 bytes and subtracts the descriptor's
    // alignment of 16.
    EXPECT_EQ(opened->getSize(), 4096u);
    EXPECT_STREQ(static_cast<const char*>(opened->getAlignedAddress()), "shared!");
}

TEST(SharedMemory, ReusesAnObjectThatFitsAndRefusesOneTooSmall)
{
    const std::string name = uniqueName("reuse");
    CSharedMemoryRef first(new CSharedMemory(1000, 0, text(name)));
    static_cast<char*>(first->getAlignedAddress())[999] = 'z';
    CSharedMemoryRef again(new CSharedMemory(500, 0, text(name)));
    // Byte 999 lies past the 500 asked for. Finding the z there shows that the existing object was
    // taken as it was, neither truncated nor cleared.
    EXPECT_EQ(static_cast<char*>(again->getAlignedAddress())[999], 'z');
    // The request includes the alignment, 2000 + 16 = 2016, and is compared with the 1000 bytes
    // that exist.
    expectFailure([&] { CSharedMemory tooBig(2000, 16, text(name)); }, 2,
        "Programming Error: existing memory mapped file " + name
            + " size (1000 bytes) is less than request (2016 bytes)");
}

TEST(SharedMemory, APrivateModeCreatesAClosedObjectAndRefusesAnOpenOne)
{
    const auto modeOf = [](const std::string& name) {
        const int fd = shm_open(PosixIPCName(name).c_str(), O_RDONLY, 0);
        struct stat info {
        };
        fstat(fd, &info);
        close(fd);
        return unsigned(info.st_mode & 0777);
    };
    // With the mask at 0 the permissions read back are exactly those the library asked for. The
    // mask belongs to the whole process, so it is restored at the end.
    const mode_t oldMask = umask(0);
    const std::string name = uniqueName("private");
    {
        CSharedMemoryRef memory(new CSharedMemory(88, 0, text(name), 0600));
        EXPECT_EQ(modeOf(name), 0600u);
        // A second user asking for the same private mode is accepted, since the existing object is
        // no more open than requested.
        CSharedMemoryRef again(new CSharedMemory(88, 0, text(name), 0600));
        EXPECT_NE(again->getMappedAddress(), nullptr);
    }
    // One someone else left open to all is not taken as ours.
    const std::string planted = uniqueName("planted");
    {
        CSharedMemoryRef memory(new CSharedMemory(88, 0, text(planted)));
        EXPECT_EQ(modeOf(planted), 0777u);
        expectFailure([&] { CSharedMemory opened(88, 0, text(planted), 0600); }, 2,
            "Failed to create memory mapped file " + planted);
    }
    umask(oldMask);
}

TEST(SharedMemory, OpenerRefusesAnObjectSmallerThanItsAlignment)
{
    const std::string name = uniqueName("small");
    CSharedMemoryRef small(new CSharedMemory(8, 0, text(name)));
    // A copy, so the raised alignment does not affect the memory itself. With 8 bytes and an
    // alignment of 64 the subtraction would go below zero, which the opener has to refuse instead
    // of computing a size.
    CSharedMemory::Descriptor descriptor = small->getDescriptor();
    descriptor.alignment = 64;
    expectFailure([&] { CSharedMemory opened(descriptor); }, 2, "does not fit alignment");
    expectFailure(
        [&] {
            CSharedMemory missing(CSharedMemory::Descriptor { text(uniqueName("missing")), 0 });
        },
        2, "Failed to open memory mapped file");
}

TEST(SharedMemory, DestructorRemovesTheName)
{
    const std::string name = uniqueName("removed");
    {
        CSharedMemoryRef memory(new CSharedMemory(64, 0, text(name)));
    }
    const int fd = shm_open(PosixIPCName(name).c_str(), O_RDONLY, 0);
    EXPECT_LT(fd, 0);
    // Reached when the check above has failed; the descriptor is closed so that the failure does
    // not leak it.
    if (fd >= 0)
        close(fd);
}

TEST(SharedMemory, TemporaryNamesAreFreshAndShareable)
{
    CSharableBuffer sharable(256, 32);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(sharable.getBufferPtr()) % 32, 0u);
    EXPECT_EQ(sharable.getSize(), 256);
    // 18 characters and the terminating null, which the string comparison on the other side relies
    // on.
    std::memcpy(sharable.getBufferPtr(), "through the buffer", 19);
    CSharedBuffer shared(sharable.getDescriptor());
    EXPECT_EQ(shared.getSize(), 256);
    EXPECT_STREQ(reinterpret_cast<const char*>(shared.getBufferPtr()), "through the buffer");
    CSharableBuffer other(16, 0);
    EXPECT_NE(textOf(other.getDescriptor().name), textOf(sharable.getDescriptor().name));
}

TEST(SharedMemory, SemaphoreMisuseIsReported)
{
    const std::string name = uniqueName("semaphore misuse");
    // Declared before the memory and therefore destroyed after it, so the name is removed once the
    // memory is done with it.
    SemaphoreName cleanup { semaphoreNameFor(name) };
    CSharedMemoryRef memory(new CSharedMemory(64, 0, text(name)));
    expectFailure([&] { memory->unlock(); }, 1, "CSharedMemory::unlock: semaphore not allocated!");
    expectFailure(
        [&] { memory->allocateSemaphore(0); }, 1, "concurrentUsers must be greater than one (0 passed in)");
    // No semaphore was allocated explicitly, yet this succeeds: the first lock attempt makes one
    // that admits a single user.
    EXPECT_TRUE(memory->tryLock());
    EXPECT_FALSE(memory->tryLock());
    memory->unlock();
    EXPECT_TRUE(memory->tryLock());
    memory->unlock();
}

TEST(Semaphore, CountsAcrossObjectsAndChecksItsArguments)
{
    const std::string name = uniqueName("count");
    SemaphoreName cleanup { name };
    CSemaphoreRef first(new CSemaphore(name.c_str(), 1));
    // Opening an existing name joins its count and does not add to it, so the two objects share
    // one unit and only one of them can hold it.
    CSemaphoreRef second(new CSemaphore(name.c_str(), 1));
    EXPECT_TRUE(first->tryLock());
    EXPECT_TRUE(first->isLocked());
    EXPECT_FALSE(second->tryLock());
    first->unlock();
    EXPECT_FALSE(first->isLocked());
    EXPECT_TRUE(second->tryLock());
    second->unlock();
    second->unlock(); // not held: nothing

    CSemaphore unopened;
    EXPECT_FALSE(unopened.isOpen());
    expectFailure([&] { unopened.lock(); }, 2, "Error: m_semaphore is null!");
    expectFailure([&] { unopened.open(nullptr, 1); }, 2, "Error: semaphoreName is null!");
    expectFailure(
        [&] { unopened.open(name.c_str(), 0); }, 1, "resourceCount must be greater than one (0 passed in)");
    CSemaphoreRef target;
    expectFailure([&] { CSemaphore::assignChecked(target, CSemaphoreRef()); }, 2,
        "Error: (CSemaphoreRef) ref is null!");
}

TEST(Semaphore, OtherUsersMayOpenIt)
{
    const std::string name = uniqueName("mode");
    SemaphoreName cleanup { name };
    CSemaphoreRef semaphore(new CSemaphore(name.c_str(), 1));
    // The C library keeps named semaphores as "sem.<name>" files; a mode of 0 would lock out
    // every other non-root process.
    struct stat info;
    // The name's leading slash is dropped because the file name has the prefix in its place.
    ASSERT_EQ(stat(("/dev/shm/sem." + PosixIPCName(name).substr(1)).c_str(), &info), 0);
    // The mask can be read only by setting it, hence the second call that puts it back. With a
    // mask of 022 the expected mode is 0755.
    const mode_t umaskValue = umask(0);
    umask(umaskValue);
    EXPECT_EQ(info.st_mode & 0777, 0777 & ~umaskValue);
}

TEST(SharedMemory, TwoProcessesTakeTurnsThroughTheSemaphore)
{
    const std::string name = uniqueName("two processes");
    SemaphoreName cleanup { semaphoreNameFor(name) };
    // Laid over the raw shared bytes without a constructor call. A new shared memory object reads
    // as zeros, so the counters and ready start at 0.
    struct Shared {
        volatile long counter;
        volatile long turns[2];
        std::atomic<int> ready; // both processes start together
    };
    // An atomic that used a hidden lock would keep it in each process's own memory and would not
    // protect anything between the two.
    static_assert(std::atomic<int>::is_always_lock_free);
    CSharedMemoryRef memory(new CSharedMemory(sizeof(Shared), 64, text(name)));
    auto* shared = static_cast<Shared*>(memory->getAlignedAddress());
    // Done before the fork, so the semaphore already exists with its count of 1 when the child
    // opens the memory.
    memory->allocateSemaphore(1);
    constexpr long kRounds = 1000;

    auto work = [](CSharedMemoryRef& m, int who) {
        auto* s = static_cast<Shared*>(m->getAlignedAddress());
        s->ready.fetch_add(1);
        // The wait is bounded, so a child that dies early leads to failed counts and not to a test
        // that hangs.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (s->ready.load() < 2 && std::chrono::steady_clock::now() < giveUp)
            sched_yield();
        for (long i = 0; i < kRounds; ++i) {
            // A new guard each round releases the semaphore at the end of the round, which gives
            // the other process a chance to take it.
            CAutoSemaphore guard(m);
            guard.lock();
            const long before = s->counter; // without the semaphore the other process slips in here
            // Widens the gap between reading and writing the counter, so that an update made
            // without the lock would almost surely be lost and show up in the total.
            usleep(1);
            s->counter = before + 1;
            s->turns[who] = s->turns[who] + 1;
        }
    };

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int status = 0;
        try {
            CSharedMemoryRef opened(new CSharedMemory(CSharedMemory::Descriptor { text(name), 64 }));
            work(opened, 1);
            opened.reset();
        } catch (...) {
            status = 1;
        }
        // _exit skips static destructors and exit handlers and does not unwind this copy of the
        // test. Otherwise the child would run the cleanup of objects copied by the fork, such as
        // removing names the parent still uses, and go on as a second test runner.
        _exit(status);
    }
    work(memory, 0);
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // A lost update would leave the total under 2000. The separate turns show that each process
    // did its full 1000 rounds.
    EXPECT_EQ(shared->counter, 2 * kRounds);
    EXPECT_EQ(shared->turns[0], kRounds);
    EXPECT_EQ(shared->turns[1], kRounds);
}

TEST(AutoSemaphore, HoldsOnceAndReleasesAtTheEnd)
{
    const std::string name = uniqueName("auto");
    SemaphoreName cleanup { semaphoreNameFor(name) };
    CSharedMemoryRef memory(new CSharedMemory(64, 0, text(name)));
    {
        CAutoSemaphore guard(memory);
        EXPECT_TRUE(guard.tryLock());
        // The guard refuses from its own record of the hold. Waiting on the semaphore here would
        // block for good, since this same thread would have to release it.
        expectFailure([&] { guard.lock(); }, 1, "semaphore is already locked through CAutoSemaphore!");
        EXPECT_FALSE(memory->tryLock());
    }
    EXPECT_TRUE(memory->tryLock());
    memory->unlock();
}

TEST(Signal, IgnoringTwiceChangesNothingTheSecondTime)
{
    struct sigaction saved {
    };
    // A null new action only reads the current one, which is put back at the end so that the
    // change to SIGPIPE does not reach other tests.
    sigaction(SIGPIPE, nullptr, &saved);
    CSignal::ignoreSignal(SIGPIPE);
    CSignal::ignoreSignal(SIGPIPE);
    struct sigaction now {
    };
    sigaction(SIGPIPE, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
    EXPECT_EQ(raise(SIGPIPE), 0); // ignored: the process lives on

    CSignal::catchSignal(SIGUSR1);
    // The default action of SIGUSR1 ends the process, so getting past this line shows that a
    // handler is installed.
    EXPECT_EQ(raise(SIGUSR1), 0);
    // The system does not let SIGKILL be ignored, so setting the new handler fails; 9 is its
    // number. The number 12345 below is no signal at all, so there the earlier step of reading the
    // old handler already fails.
    expectFailure([] { CSignal::ignoreSignal(SIGKILL); }, 10,
        "sigaction() failed to set new handler for signalType = 9");
    expectFailure(
        [] { CSignal::ignoreSignal(12345); }, 10, "sigaction() failed to get old handler signalType = 12345");
    sigaction(SIGPIPE, &saved, nullptr);
}
