#pragma once
// One shared copy of every identifier and literal text of the image library's languages: equal
// texts intern to one address, valid until clear() or destruction. One thread at a time.

#include "FLpool.h"

#include <cstddef>
#include <cstdint>

namespace Glimmard
{

class XLstrings : public FLmpool
{
public:
    static constexpr std::size_t kBucketCount = 4096;

    XLstrings();
    ~XLstrings();
    XLstrings(const XLstrings&) = delete;
    XLstrings& operator=(const XLstrings&) = delete;

    // text may hold NUL bytes; the answer is NUL-terminated after length bytes.
    const char* string(const char* text, std::size_t length);
    const char* string(const char* text);
    // The decimal text of value.
    const char* string(std::int32_t value);
    // Forgets every text (their addresses become invalid); the counters stay.
    void clear();
    void printStats(const char* className) const;

    int calls() const { return m_calls; }
    int matches() const { return m_matches; }
    // The bucket a text lands in: hashed on at most its first 16 bytes.
    static std::size_t bucketOf(const char* text, std::size_t length);

private:
    // Each entry is one arena block: the link is pointer-sized so the text after it stays
    // aligned on 64-bit hosts.
    struct Entry {
        Entry* next;
        std::uint32_t length;
    };
    static char* textOf(Entry* entry) { return reinterpret_cast<char*>(entry + 1); }

    Entry** m_buckets;
    int m_calls = 0;
    int m_matches = 0;
};

} // namespace Glimmard
