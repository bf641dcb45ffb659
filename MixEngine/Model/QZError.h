#pragma once
// The mix engine's one exception: the status its C interface returns, the expression or call
// that failed, and where it was thrown. Thrown by value, caught as const QZError&.

#include <CoreFoundation/MacTypes.h>

struct QZError {
    const char* mExpression; // static text of the failed condition or call
    SInt32 mStatus;
    const char* mFile; // static path of the throwing source file
    UInt32 mLine; // 0: no location

    QZError(SInt32 status, const char* expression, const char* file, UInt32 line) noexcept;
    // Re-throw after undoing a half-done step: keeps every field of the first throw; only the
    // report names the re-throw location.
    QZError(const QZError& caught, UInt32 rethrowLine, const char* rethrowFile) noexcept;
    QZError(const QZError&) noexcept = default;
    QZError& operator=(const QZError&) noexcept = default;

    // Prints the report to standard error with a re-throw location; throws nothing.
    void Report(const char* rethrowFile, UInt32 rethrowLine) const noexcept;

    // Process-wide and off at start; nothing in the system turns it on. A developer may set it
    // from a debugger or a test. While on, every construction prints its report.
    static bool sReportingEnabled;
};

// A false precondition throws -50 with the condition's own text.
#define QZ_REQUIRE(condition)                                                                                \
    do {                                                                                                     \
        if (!(condition))                                                                                    \
            throw QZError(paramErr, #condition, __FILE__, __LINE__);                                         \
    } while (0)

// A non-zero status from a system call is thrown unchanged with the call's text. The status is
// taken as a signed 32-bit value, so a 16-bit Component Manager status arrives sign-extended.
#define QZ_THROW_IF_ERROR(call)                                                                              \
    do {                                                                                                     \
        const SInt32 qzStatus_ = static_cast<SInt32>(call);                                                  \
        if (qzStatus_ != 0)                                                                                  \
            throw QZError(qzStatus_, #call, __FILE__, __LINE__);                                             \
    } while (0)

// The same with the text given, for calls whose written form does not fit on one line.
#define QZ_THROW_IF_ERROR_TEXT(call, text)                                                                   \
    do {                                                                                                     \
        const SInt32 qzStatus_ = static_cast<SInt32>(call);                                                  \
        if (qzStatus_ != 0)                                                                                  \
            throw QZError(qzStatus_, text, __FILE__, __LINE__);                                              \
    } while (0)

// Throws status with the condition's text when condition is false (allocation, saved state).
#define QZ_REQUIRE_STATUS(condition, status)                                                                 \
    do {                                                                                                     \
        if (!(condition))                                                                                    \
            throw QZError((status), #condition, __FILE__, __LINE__);                                         \
    } while (0)

// Throws a caught error again from here, keeping its fields.
#define QZ_RETHROW(caught) throw QZError((caught), __LINE__, __FILE__)
