/*
 * Turns a free-form name into one leading slash plus escaped text of bounded length. Short names
 * keep an escaped form, and longer ones end in a hash of the name as given.
 */
#include <CoreServices/PosixIPCName.h>

#include <cstdint>
#include <cstdio>

namespace
{

std::uint64_t fnv1a64(std::string_view bytes)
{
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (unsigned char c : bytes) {
        hash ^= c;
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

} // namespace

std::string PosixIPCName(std::string_view name)
{
    const std::string_view original = name;
    if (!name.empty() && name.front() == '/')
        name.remove_prefix(1);

    std::string mapped = "/";
    // An empty name, or a lone slash, becomes "/%"; no other name maps to that, since a real
    // percent sign becomes "%25".
    if (name.empty())
        mapped += '%';
    for (char c : name) {
        if (c == '%')
            mapped += "%25";
        else if (c == '/')
            mapped += "%2F";
        else
            mapped += c;
    }
    if (mapped.size() <= PosixIPCNameMaxBytes)
        return mapped;

    // Too long: keep a head that does not cut an escape in half, then the hash of the whole name.
    char tail[18];
    std::snprintf(tail, sizeof tail, "~%016llx", static_cast<unsigned long long>(fnv1a64(original)));
    std::size_t head = PosixIPCNameMaxBytes - 17;
    // A cut right after "%" or "%2" moves back to before the percent sign, so the head ends on a
    // whole escape.
    for (std::size_t back = 1; back <= 2 && head > back; ++back) {
        if (mapped[head - back] == '%') {
            head -= back;
            break;
        }
    }
    mapped.resize(head);
    mapped += tail;
    return mapped;
}
