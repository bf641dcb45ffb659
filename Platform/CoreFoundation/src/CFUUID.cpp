/*
 * Holds a UUID as sixteen bytes in an immutable object and converts it from random data, byte
 * structs and text, and back to the last two. Each creator settles the bytes first and then builds
 * the object, so they don't change afterwards. Text goes out through describe() and comes back
 * through a parser that accepts only that layout, in either letter case. Constant UUIDs take
 * another path: a process-wide map under a mutex hands out one shared object for each byte
 * pattern.
 */
#include "CFRuntime.h"

#include <CoreFoundation/CFString.h>
#include <CoreFoundation/CFUUID.h>

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <random>

struct __CFUUID : cf::Object {
    using Bytes = std::array<UInt8, 16>;
    // The static local registers the type on the first call; C++ runs that initialisation once
    // even when threads race.
    static CFTypeID staticTypeID()
    {
        static const CFTypeID id = cf::registerType("CFUUID");
        return id;
    }
    explicit __CFUUID(const Bytes& b)
        : cf::Object(staticTypeID())
        , bytes(b)
    {
    }

    // The cast is unchecked, so other must already be known to be a __CFUUID.
    bool equal(const cf::Object& other) const override
    {
        return bytes == static_cast<const __CFUUID&>(other).bytes;
    }
    CFHashCode hash() const override
    {
        CFHashCode h;
        // memcpy avoids an unaligned read, and eight bytes at most from offset 8 stay within the
        // sixteen.
        std::memcpy(&h, bytes.data() + 8, sizeof h); // the random half of a v4 UUID
        return h;
    }
    std::string describe() const override
    {
        static const char hex[] = "0123456789ABCDEF";
        std::string text;
        for (size_t i = 0; i < bytes.size(); ++i) {
            // Breaking before these bytes gives groups of 8-4-4-4-12 digits, 36 characters in all.
            if (i == 4 || i == 6 || i == 8 || i == 10)
                text += '-';
            text += hex[bytes[i] >> 4];
            text += hex[bytes[i] & 15];
        }
        return text;
    }

    const Bytes bytes;
};

namespace
{

__CFUUID::Bytes fromStruct(const CFUUIDBytes& b)
{
    __CFUUID::Bytes out;
    static_assert(sizeof(CFUUIDBytes) == 16);
    std::memcpy(out.data(), &b, 16);
    return out;
}

void fillRandom(UInt8* out, size_t size)
{
    size_t done = 0;
    while (done < size) {
        // A call may deliver fewer bytes than asked, so each round requests only the rest, and an
        // interrupted call is simply repeated.
        const ssize_t got = getrandom(out + done, size - done, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += size_t(got);
    }
    if (done < size) { // no getrandom(): fall back to the C++ device
        std::random_device device;
        for (; done < size; ++done)
            out[done] = static_cast<UInt8>(device());
    }
}

int hexValue(UniChar c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

extern "C" {

CFTypeID CFUUIDGetTypeID(void)
{
    return __CFUUID::staticTypeID();
}

CFUUIDRef CFUUIDCreate(CFAllocatorRef)
{
    __CFUUID::Bytes b;
    fillRandom(b.data(), b.size());
    // Only the high four bits are replaced: 0xAB becomes 0x4B.
    b[6] = static_cast<UInt8>((b[6] & 0x0F) | 0x40); // version 4
    // Only the top two bits are replaced: 0xFF becomes 0xBF.
    b[8] = static_cast<UInt8>((b[8] & 0x3F) | 0x80); // RFC 4122 variant
    return new __CFUUID(b);
}

CFUUIDRef CFUUIDCreateWithBytes(CFAllocatorRef, UInt8 byte0, UInt8 byte1, UInt8 byte2, UInt8 byte3,
    UInt8 byte4, UInt8 byte5, UInt8 byte6, UInt8 byte7, UInt8 byte8, UInt8 byte9, UInt8 byte10, UInt8 byte11,
    UInt8 byte12, UInt8 byte13, UInt8 byte14, UInt8 byte15)
{
    return new __CFUUID({ byte0, byte1, byte2, byte3, byte4, byte5, byte6, byte7, byte8, byte9, byte10,
        byte11, byte12, byte13, byte14, byte15 });
}

CFUUIDRef CFUUIDCreateFromUUIDBytes(CFAllocatorRef, CFUUIDBytes bytes)
{
    return new __CFUUID(fromStruct(bytes));
}

CFUUIDRef CFUUIDCreateFromString(CFAllocatorRef, CFStringRef uuidStr)
{
    // The exact length keeps the fixed buffer and each pos++ below in range: 32 digits plus 4
    // hyphens.
    if (CFGetTypeID(uuidStr) != CFStringGetTypeID() || CFStringGetLength(uuidStr) != 36)
        return nullptr;
    UniChar text[36];
    CFStringGetCharacters(uuidStr, CFRangeMake(0, 36), text);
    __CFUUID::Bytes b;
    size_t pos = 0;
    for (size_t i = 0; i < b.size(); ++i) {
        // With two digits per byte, the hyphens are expected at text positions 8, 13, 18 and 23.
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            if (text[pos++] != '-')
                return nullptr;
        }
        const int high = hexValue(text[pos++]);
        const int low = hexValue(text[pos++]);
        // The -1 of a bad digit must be caught before the shift; "7F" gives 7 << 4 | 15, which is
        // 127.
        if (high < 0 || low < 0)
            return nullptr;
        b[i] = static_cast<UInt8>(high << 4 | low);
    }
    return new __CFUUID(b);
}

CFStringRef CFUUIDCreateString(CFAllocatorRef alloc, CFUUIDRef uuid)
{
    const __CFUUID* u = cf::as<__CFUUID>(uuid);
    if (!u)
        return nullptr;
    return CFStringCreateWithCString(alloc, u->describe().c_str(), kCFStringEncodingASCII);
}

CFUUIDRef CFUUIDGetConstantUUIDWithBytes(CFAllocatorRef, UInt8 byte0, UInt8 byte1, UInt8 byte2, UInt8 byte3,
    UInt8 byte4, UInt8 byte5, UInt8 byte6, UInt8 byte7, UInt8 byte8, UInt8 byte9, UInt8 byte10, UInt8 byte11,
    UInt8 byte12, UInt8 byte13, UInt8 byte14, UInt8 byte15)
{
    // Constants live for the whole process, like CFSTR literals, and are never freed.
    static std::mutex lock;
    // The map is allocated and never deleted, so no destructor at exit can pull it from under late
    // callers.
    static auto* constants = new std::map<__CFUUID::Bytes, const __CFUUID*>();
    const __CFUUID::Bytes b { byte0, byte1, byte2, byte3, byte4, byte5, byte6, byte7, byte8, byte9, byte10,
        byte11, byte12, byte13, byte14, byte15 };
    std::lock_guard<std::mutex> guard(lock);
    // operator[] inserts a null entry for a new key; the reference lets the code below fill that
    // entry, all under the lock.
    const __CFUUID*& slot = (*constants)[b];
    if (!slot) {
        auto* made = new __CFUUID(b);
        made->makeImmortal();
        slot = made;
    }
    return slot;
}

CFUUIDBytes CFUUIDGetUUIDBytes(CFUUIDRef uuid)
{
    // Stays all zero when the cast below yields null.
    CFUUIDBytes out {};
    if (const __CFUUID* u = cf::as<__CFUUID>(uuid))
        std::memcpy(&out, u->bytes.data(), sizeof out);
    return out;
}

} // extern "C"
