// A catch-all that drops an exception says so on standard error: the program, where, and what.

#include <CoreFoundation/DroppedException.h>

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>

namespace
{

// Each check compares the whole text written to standard error with an exact line. reportOf starts
// the capture, runs the thrower and calls reportDroppedException inside the catch block, while the
// exception is still the current one. The last test calls the reporter with no exception being
// handled.
std::string reportOf(const std::function<void()>& thrower, const char* context)
{
    testing::internal::CaptureStderr();
    try {
        thrower();
    } catch (...) {
        reportDroppedException(context);
    }
    return testing::internal::GetCapturedStderr();
}

} // namespace

TEST(DroppedException, NamesTheProgramTheContextAndWhatWasDropped)
{
    struct Case {
        const char* name;
        std::function<void()> thrower;
        const char* context;
        const char* expected;
    };
    // A null context leaves its place empty, so logic_error("odd") gives "loopwright: : odd". The
    // thrown int has no what() to quote and gets the unknown-type wording.
    const Case cases[] = {
        { "standard exception", [] { throw std::runtime_error("disk full"); }, "saving",
            "loopwright: saving: disk full\n" },
        { "derived standard exception", [] { throw std::bad_alloc(); }, "closing",
            "loopwright: closing: std::bad_alloc\n" },
        { "not a standard exception", [] { throw 42; }, "a packet",
            "loopwright: a packet: an exception of unknown type\n" },
        { "no context", [] { throw std::logic_error("odd"); }, nullptr, "loopwright: : odd\n" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(reportOf(c.thrower, c.context), c.expected) << c.name;
}

TEST(DroppedException, OutsideACatchBlockItStillWritesAndDoesNotThrow)
{
    testing::internal::CaptureStderr();
    // With no current exception the wording is the same as for the thrown int.
    reportDroppedException("nothing");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "loopwright: nothing: an exception of unknown type\n");
}
