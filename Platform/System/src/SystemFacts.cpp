/*
 * Collects facts about the machine, the user and the running process from the C library, the
 * processor and /proc. Failures come back as an empty string, a zero or false rather than as
 * exceptions. The two user names share one password lookup, and total memory goes through the
 * sysctl call.
 */
#include <CoreServices/SystemFacts.h>

#include <sys/sysctl.h>

#include <fstream>
#include <pwd.h>
#include <syslog.h>
#include <unistd.h>
#include <vector>

namespace SystemFacts
{

std::string machineName()
{
    // The zeroed buffer and the length one byte short keep the text terminated even when a long
    // name is cut off.
    char buffer[256] = {};
    if (::gethostname(buffer, sizeof buffer - 1) != 0)
        return {};
    return buffer;
}

namespace
{

bool passwordEntry(std::string* login, std::string* gecos)
{
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(static_cast<size_t>(size > 0 ? size : 16384));
    passwd entry {};
    passwd* found = nullptr;
    // A user without an entry gives 0 with a null result, so both are checked. The entry's strings
    // point into the buffer and are copied out before it is freed.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return false;
    *login = found->pw_name ? found->pw_name : "";
    *gecos = found->pw_gecos ? found->pw_gecos : "";
    return true;
}

} // namespace

std::string userName()
{
    std::string login, gecos;
    return passwordEntry(&login, &gecos) ? login : std::string();
}

std::string userFullName()
{
    std::string login, gecos;
    if (!passwordEntry(&login, &gecos))
        return {};
    // The full name ends at the first comma: "Full Name,Room 5" gives "Full Name". Without a comma
    // the whole field is taken, and an empty result falls back to the login.
    const std::string full = gecos.substr(0, gecos.find(','));
    return full.empty() ? login : full;
}

unsigned vectorFeatures()
{
    unsigned features = 0;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("sse2"))
        features |= kVectorSSE2;
    if (__builtin_cpu_supports("sse3"))
        features |= kVectorSSE3;
    if (__builtin_cpu_supports("ssse3"))
        features |= kVectorSSSE3;
    if (__builtin_cpu_supports("sse4.1"))
        features |= kVectorSSE41;
    if (__builtin_cpu_supports("avx"))
        features |= kVectorAVX;
    if (__builtin_cpu_supports("avx2"))
        features |= kVectorAVX2;
#endif
    return features;
}

std::uint64_t physicalMemoryBytes()
{
    std::uint64_t bytes = 0;
    // The 8-byte length selects the 64-bit answer, so the figure is not clamped to an int.
    size_t length = sizeof bytes;
    int mib[2] = { CTL_HW, HW_MEMSIZE };
    if (::sysctl(mib, 2, &bytes, &length, nullptr, 0) != 0)
        return 0;
    return bytes;
}

bool taskMemory(TaskMemory& out)
{
    std::ifstream statm("/proc/self/statm");
    // The first two fields of statm are total and resident size in pages. The output is left
    // untouched on failure.
    std::uint64_t sizePages = 0, residentPages = 0;
    if (!(statm >> sizePages >> residentPages))
        return false;
    const long page = ::sysconf(_SC_PAGESIZE);
    if (page <= 0)
        return false;
    out.virtualBytes = sizePages * static_cast<std::uint64_t>(page);
    out.residentBytes = residentPages * static_cast<std::uint64_t>(page);
    return true;
}

// The mask keeps only the severity bits of the priority, and the fixed format prints percent signs
// in the message literally.
void systemLog(int priority, const std::string& message)
{
    ::syslog(LOG_USER | (priority & LOG_PRIMASK), "%s", message.c_str());
}

} // namespace SystemFacts
