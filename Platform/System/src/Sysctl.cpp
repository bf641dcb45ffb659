// sysctl facts from sysconf, /sys and /proc.

#include <sys/sysctl.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace
{

// The width is what a size query reports; the value itself is copied at the width of the caller's
// buffer.
struct Fact {
    std::uint64_t value = 0;
    std::size_t width = 4; // bytes of the answer's native type
};

std::uint64_t physicalMemoryBytes()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0)
        return 0;
    // Both factors are widened before the multiplication, so the product does not overflow where
    // long has 32 bits.
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

std::optional<std::uint64_t> cpuFrequencyHz()
{
    {
        // The kernel gives this figure in kHz: 3600000 becomes 3600000000 Hz. A missing file or a
        // zero falls through to /proc/cpuinfo.
        std::ifstream maxFreq("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq");
        std::uint64_t kHz = 0;
        if (maxFreq >> kHz && kHz > 0)
            return kHz * 1000;
    }
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line)) {
        // Searching backwards from position 0 can match only at the start of the line, so this is
        // a prefix test.
        if (line.rfind("cpu MHz", 0) != 0)
            continue;
        const auto colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        try {
            const double mhz = std::stod(line.substr(colon + 1));
            if (mhz > 0)
                return static_cast<std::uint64_t>(mhz * 1000000.0);
        } catch (const std::logic_error&) {
            // Not a number, or out of range: the next line may hold one.
        }
    }
    return std::nullopt;
}

// Keeps 4-byte facts positive for callers that read them as int: 8589934592 bytes of memory are
// reported as 2147483647.
std::uint64_t clampToInt(std::uint64_t v)
{
    const auto maxInt = static_cast<std::uint64_t>(std::numeric_limits<int>::max());
    return v > maxInt ? maxInt : v;
}

std::optional<Fact> factNamed(const char* name)
{
    const std::string n(name);
    if (n == "hw.ncpu" || n == "hw.activecpu" || n == "hw.logicalcpu") {
        // hw.ncpu counts the configured processors, the other two names those online now. A
        // sysconf failure (-1) is answered as 1.
        const long cpus = sysconf(n == "hw.ncpu" ? _SC_NPROCESSORS_CONF : _SC_NPROCESSORS_ONLN);
        return Fact { static_cast<std::uint64_t>(cpus > 0 ? cpus : 1), 4 };
    }
    if (n == "hw.physmem")
        return Fact { clampToInt(physicalMemoryBytes()), 4 };
    if (n == "hw.memsize")
        return Fact { physicalMemoryBytes(), 8 };
    if (n == "hw.pagesize")
        return Fact { static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE)), 4 };
    if (n == "hw.cpufrequency") {
        if (auto hz = cpuFrequencyHz())
            return Fact { *hz, 8 };
        return std::nullopt;
    }
    if (n == "sysctl.proc_native")
        return Fact { 1, 4 };
    return std::nullopt;
}

// Both sysctl entry points end here. Facts are read-only, so a new value is refused before the
// other arguments are looked at, and a null oldp asks only for the size.
int answer(const Fact& fact, void* oldp, size_t* oldlenp, void* newp)
{
    if (newp != nullptr) {
        errno = EPERM;
        return -1;
    }
    if (oldlenp == nullptr) {
        errno = EINVAL;
        return -1;
    }
    if (oldp == nullptr) {
        *oldlenp = fact.width;
        return 0;
    }
    // The buffer length chooses the copy, not the fact's width. Eight bytes take any fact,
    // zero-extended; four take only what fits, so 8 GiB of hw.memsize in a 4-byte buffer fails
    // with ENOMEM, as does any other length.
    if (*oldlenp == 8) {
        const std::uint64_t v = fact.value;
        std::memcpy(oldp, &v, 8);
        return 0;
    }
    if (*oldlenp == 4 && fact.value <= std::numeric_limits<std::uint32_t>::max()) {
        const auto v = static_cast<std::uint32_t>(fact.value);
        std::memcpy(oldp, &v, 4);
        return 0;
    }
    errno = ENOMEM;
    return -1;
}

} // namespace

extern "C" int sysctlbyname(const char* name, void* oldp, size_t* oldlenp, void* newp, size_t)
{
    if (name == nullptr) {
        errno = EINVAL;
        return -1;
    }
    const auto fact = factNamed(name);
    if (!fact) {
        errno = ENOENT;
        return -1;
    }
    return answer(*fact, oldp, oldlenp, newp);
}

extern "C" int sysctl(int* name, unsigned int namelen, void* oldp, size_t* oldlenp, void* newp, size_t)
{
    // Only two-level CTL_HW names are known; the switch then maps them to the same facts as the
    // string names.
    if (name == nullptr || namelen != 2 || name[0] != CTL_HW) {
        errno = ENOENT;
        return -1;
    }
    std::optional<Fact> fact;
    switch (name[1]) {
    case HW_NCPU:
        fact = factNamed("hw.ncpu");
        break;
    case HW_PHYSMEM:
        fact = factNamed("hw.physmem");
        break;
    case HW_PAGESIZE:
        fact = factNamed("hw.pagesize");
        break;
    case HW_MEMSIZE:
        fact = factNamed("hw.memsize");
        break;
    case HW_CPU_FREQ:
        // Unlike the string name, which gives 8 unclamped bytes, this form answers an int: 3.6 GHz
        // reads as 2147483647.
        if (auto hz = cpuFrequencyHz())
            fact = Fact { clampToInt(*hz), 4 };
        break;
    default:
        break;
    }
    if (!fact) {
        errno = ENOENT;
        return -1;
    }
    return answer(*fact, oldp, oldlenp, newp);
}
