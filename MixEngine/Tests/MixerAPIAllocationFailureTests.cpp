// Each creating call of the C interface with its Nth allocation failing, for N = 1, 2, ... until
// it succeeds: every failure answers -108, writes nothing and leaks nothing.

#include "AllocationCounter.h"
#include "MixerAPI.h"

#include <TestFiles.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer brings LeakSanitizer's interface with it, so the explicit leak check is
// compiled in only when that sanitizer is on. GCC announces it by the macro tested first.
#define LW_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang answers through __has_feature instead, which needs its own nested #if because other
// preprocessors could not parse the call.
#define LW_LEAK_CHECK 1
#endif
#endif
#ifdef LW_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

namespace
{

// Set during static initialisation, so the variable is in place before main runs a test. The &&
// leaves the environment alone when thisFileRuns answers false, and the comma operator drops
// setenv's own result.
const bool kUseNullDevice
    = lwtest::thisFileRuns(__FILE__) && (setenv("LOOPWRIGHT_AUDIO_DEVICE", "null", 1), true);

// Declares silence and leaves the buffers unwritten.
OSStatus SilentSupplier(void*, Float64, UInt32, UInt32, Float32**, Boolean* issilence)
{
    *issilence = true;
    return 0;
}

// This signature has no silence flag, so the zeros have to be written. Widening to size_t first
// keeps the product of channels and frames from wrapping at 32 bits.
OSStatus SilentInterleavedSupplier(void*, Float64, UInt32 channels, UInt32 frames, Float32* buffer)
{
    std::fill(buffer, buffer + size_t(channels) * frames, 0.0f);
    return 0;
}

// Runs `attempt` with its first allocation failing, then its second, and so on until it
// succeeds; `attempt` answers the status and whether its out-parameter was left alone. What it
// made in the end is undone by `undo`, with every allocation granted.
void FailEachAllocationInTurn(
    const std::function<OSStatus(bool& untouched)>& attempt, const std::function<void()>& undo)
{
    // A bound on the loop: an attempt that goes on meeting failures ends in FAIL below instead of
    // running for ever.
    constexpr std::uint64_t kGiveUp = 20000;
    for (std::uint64_t n = 0; n < kGiveUp; ++n) {
        OSStatus status = 0;
        bool untouched = true;
        std::uint64_t failures = 0;
        {
            // The index counts from 0, hence the n + 1 in the messages. The inner block ends the
            // scope before the checks and undo run, because those allocate too; the failure count
            // has to be read while the scope still exists.
            lwtest::FailingAllocationScope failing(n);
            status = attempt(untouched);
            failures = failing.failures();
        }
        // No failure means the attempt finished before reaching allocation n. An attempt with
        // three allocations fails at n = 0, 1 and 2, and the pass with n = 3 ends the loop.
        if (failures == 0) {
            EXPECT_EQ(status, 0) << "with every allocation granted";
            undo();
#ifdef LW_LEAK_CHECK
            // One check after undo covers the leavings of every earlier failed pass as well. The
            // recoverable form returns non-zero on a leak and lets the process go on to the other
            // tests.
            EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "leaks after " << n << " failures";
#endif
            return;
        }
        // ASSERT leaves only this helper, at the first allocation that is handled wrongly; the
        // calling test carries on after it.
        ASSERT_EQ(status, -108) << "allocation " << n + 1 << " failing";
        ASSERT_TRUE(untouched) << "allocation " << n + 1 << " failing";
    }
    FAIL() << "still failing after " << kGiveUp << " allocations";
}

// Lets unique_ptr release the handle through the C interface, so a test that returns early on an
// ASSERT still destroys its mixer.
struct MixerDeleter {
    void operator()(QZMixer* mixer) const { QZMixerDestroy(mixer); }
};
using MixerPtr = std::unique_ptr<QZMixer, MixerDeleter>;

MixerPtr NewMixer(UInt32 features)
{
    QZMixer* mixer = nullptr;
    // ASSERT cannot be used in a function that returns a value. A failed creation comes back as an
    // empty pointer, which the caller has to test.
    EXPECT_EQ(QZMixerCreate(features, &mixer), 0);
    return MixerPtr(mixer);
}

} // namespace

TEST(MixerAPIAllocationFailure, MixerCreationFailsCleanly)
{
    ASSERT_TRUE(kUseNullDevice);
    for (UInt32 features : { 0x0u, 0x1Fu }) {
        SCOPED_TRACE(testing::Message() << std::hex << "features 0x" << features);
        QZMixer* mixer = nullptr;
        FailEachAllocationInTurn(
            [&](bool& untouched) {
                const OSStatus status = QZMixerCreate(features, &mixer);
                // A successful call is meant to write the pointer, so it counts as untouched. As
                // failed passes must leave it null, the same variable serves all passes.
                untouched = status == 0 || mixer == nullptr;
                return status;
            },
            [&] { EXPECT_EQ(QZMixerDestroy(mixer), 0); });
    }
}

TEST(MixerAPIAllocationFailure, TrackCreationFailsCleanly)
{
    ASSERT_TRUE(kUseNullDevice);
    const struct {
        UInt32 features;
        Float64 rate; // another rate than the mix's puts a rate converter in front
        bool interleaved;
    } cases[] = { { 0x0, 44100.0, false }, { 0x1F, 44100.0, false }, { 0x0, 32000.0, false },
        { 0x1F, 44100.0, true } };
    // One mixer serves all the cases, so anything a failed creation left on it would still show in
    // the count at the end.
    MixerPtr mixer = NewMixer(0x1F);
    ASSERT_NE(mixer, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "features 0x" << c.features << std::dec << " rate "
                                        << c.rate << (c.interleaved ? " interleaved" : ""));
        // A non-null marker that is never dereferenced. It tells a pointer left alone from one
        // that a failing call set to null.
        QZTrack* const sentinel = reinterpret_cast<QZTrack*>(std::uintptr_t(0x5A5A));
        QZTrack* track = sentinel;
        FailEachAllocationInTurn(
            [&](bool& untouched) {
                const OSStatus status = c.interleaved
                    ? QZMixerCreateInterleavedTrack(mixer.get(), &SilentInterleavedSupplier, nullptr, 2,
                        c.rate, false, c.features, nullptr, &track)
                    : QZMixerCreateTrack(
                        mixer.get(), &SilentSupplier, nullptr, 2, c.rate, false, c.features, nullptr, &track);
                untouched = status == 0 || track == sentinel;
                return status;
            },
            [&] { EXPECT_EQ(QZMixerDestroyTrack(mixer.get(), track), 0); });
    }
    // Starts at 99 so that a call that wrote nothing could not pass for a count of 0. By now each
    // created track has been destroyed and no failed one may be listed.
    UInt32 count = 99;
    EXPECT_EQ(QZMixerCountTracks(mixer.get(), &count), 0);
    EXPECT_EQ(count, 0u);
}
