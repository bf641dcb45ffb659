/*
 * Turns a failed assumption into one warning in the system log, then hands the same report to a
 * replaceable hook and returns to the caller.
 */
#include <CoreServices/DebugAssert.h>

#include <CoreServices/SystemFacts.h>

#include <syslog.h>

namespace
{
DebugAssertHook& hook()
{
    // Built on first use, so an assertion during static initialisation still finds it constructed.
    static DebugAssertHook h;
    return h;
}

std::string signatureText(std::uint32_t signature)
{
    std::string text;
    // Highest byte first: 0x61620064 gives "ab?d", since bytes outside printable ASCII become '?'.
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = static_cast<char>((signature >> shift) & 0xff);
        text += (c >= 0x20 && c < 0x7f) ? c : '?';
    }
    return text;
}
} // namespace

void DebugAssert(std::uint32_t componentSignature, const char* message, const char* file, long line)
{
    DebugAssertReport report { componentSignature, message ? message : "", file ? file : "", line };
    SystemFacts::systemLog(LOG_WARNING,
        "Assertion '" + signatureText(componentSignature) + "': " + report.message + " (" + report.file + ":"
            + std::to_string(line) + ")");
    if (hook())
        hook()(report);
}

DebugAssertHook SetDebugAssertHook(DebugAssertHook h)
{
    DebugAssertHook previous = std::move(hook());
    hook() = std::move(h);
    return previous;
}
