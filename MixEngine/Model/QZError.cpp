/*
 * Fills in the engine's exception and, while reporting is on, prints it to standard error as it is
 * built.
 */
#include "QZError.h"

#include <cstdio>

bool QZError::sReportingEnabled = false;

QZError::QZError(SInt32 status, const char* expression, const char* file, UInt32 line) noexcept
    : mExpression(expression)
    , mStatus(status)
    , mFile(file)
    , mLine(line)
{
    if (sReportingEnabled)
        Report(nullptr, 0);
}

// Delegates to the plain copy, which prints nothing, so a re-throw gives one report with both
// locations.
QZError::QZError(const QZError& caught, UInt32 rethrowLine, const char* rethrowFile) noexcept
    : QZError(caught)
{
    if (sReportingEnabled)
        Report(rethrowFile, rethrowLine);
}

void QZError::Report(const char* rethrowFile, UInt32 rethrowLine) const noexcept
{
    // Widened to long so that it matches %ld whatever type SInt32 is.
    const long status = mStatus;
    // Without a first location, the re-throw location is left out too.
    if (mLine == 0)
        std::fprintf(stderr, "QZError: \"%s\" (error: %ld)\n", mExpression, status);
    else if (rethrowLine == 0)
        std::fprintf(stderr, "QZError: \"%s\" (error: %ld, file: \"%s\", line: %u)\n", mExpression, status,
            mFile, mLine);
    else
        std::fprintf(stderr,
            "QZError: \"%s\" (error: %ld, file: \"%s\", line: %u) (re-thrown at file: \"%s\", "
            "line: %u)\n",
            mExpression, status, mFile, mLine, rethrowFile ? rethrowFile : "", rethrowLine);
    std::fflush(stderr);
}
