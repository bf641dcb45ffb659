/*
 * Interns texts: looks a text up in a hash table of chained entries and hands back the stored
 * copy, adding one when none matches. The other two string() forms reduce their argument to a text
 * and a length and go through the first, so the counters and the bucket order cover them too.
 * Entries live in the base class's pool and only the bucket array is allocated here, so clear()
 * has to empty both together.
 */
#include "XLstrings.h"

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Glimmard
{

namespace
{

constexpr std::size_t kPageBytes = 10240;
constexpr std::size_t kHashedBytes = 16;

// 256 distinct pseudo-random 31-bit values; only the bucket placement depends on them.
constexpr std::array<std::uint32_t, 256> makeHashTable()
{
    std::array<std::uint32_t, 256> table {};
    std::uint64_t state = 0x2545F4914F6CDD1Dull;
    // i moves on only when the new value is not in the table yet, so a repeat costs another round
    // and leaves no gap.
    for (std::size_t i = 0; i < table.size();) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        const auto value = static_cast<std::uint32_t>(state >> 33) & 0x7FFFFFFFu;
        bool fresh = true;
        for (std::size_t j = 0; j < i; ++j)
            fresh = fresh && table[j] != value;
        if (fresh)
            table[i++] = value;
    }
    return table;
}

constexpr std::array<std::uint32_t, 256> kHashTable = makeHashTable();

} // namespace

XLstrings::XLstrings()
    : FLmpool(kPageBytes)
    , m_buckets(static_cast<Entry**>(std::calloc(kBucketCount, sizeof(Entry*))))
{
    if (!m_buckets)
        std::abort();
}

XLstrings::~XLstrings()
{
    std::free(m_buckets);
}

std::size_t XLstrings::bucketOf(const char* text, std::size_t length)
{
    std::uint32_t h = 0;
    const std::size_t n = length < kHashedBytes ? length : kHashedBytes;
    // Each step doubles what came before, so order counts: "ab" gives table['b'] + 2 * table['a'],
    // and "ba" swaps the weights. Unsigned overflow simply wraps.
    for (std::size_t i = 0; i < n; ++i)
        h = kHashTable[static_cast<unsigned char>(text[i])] + 2 * h;
    return h % kBucketCount;
}

const char* XLstrings::string(const char* text, std::size_t length)
{
    assert(text != nullptr && "str!=0");
    ++m_calls;
    Entry** bucket = &m_buckets[bucketOf(text, length)];
    for (Entry** link = bucket; *link; link = &(*link)->next) {
        Entry* entry = *link;
        // Length is compared first, so memcmp never reads past a shorter entry and "ab" does not
        // match "abc".
        if (entry->length == length && std::memcmp(textOf(entry), text, length) == 0) {
            ++m_matches;
            // Texts met again are met often: keep them near the front of their bucket.
            *link = entry->next;
            entry->next = *bucket;
            *bucket = entry;
            return textOf(entry);
        }
    }
    auto* entry = static_cast<Entry*>(alloc(sizeof(Entry) + length + 1));
    if (!entry)
        std::abort();
    entry->next = *bucket;
    entry->length = static_cast<std::uint32_t>(length);
    char* chars = textOf(entry);
    std::memcpy(chars, text, length);
    chars[length] = '\0';
    *bucket = entry;
    return textOf(entry);
}

const char* XLstrings::string(const char* text)
{
    assert(text != nullptr && "str!=0");
    return string(text, std::strlen(text));
}

const char* XLstrings::string(std::int32_t value)
{
    // The longest value, -2147483648, takes 11 characters and the NUL, so 16 are enough.
    char digits[16];
    const int length = std::snprintf(digits, sizeof digits, "%d", static_cast<int>(value));
    return string(digits, static_cast<std::size_t>(length));
}

void XLstrings::clear()
{
    // The heads must be zeroed along with the pool: one left set would lead the next lookup into
    // memory the pool may hand out again.
    reset();
    std::memset(m_buckets, 0, kBucketCount * sizeof(Entry*));
}

void XLstrings::printStats(const char* className) const
{
    FLmpool::printStats(className);
    std::fprintf(stderr,
        "XLstrings stats for class %s:\n    number of calls   : %d\n    number of matches : %d\n"
        "    hit/miss ratio    : %0.2f\n\n",
        className ? className : "unknown", m_calls, m_matches,
        static_cast<double>(m_calls ? static_cast<float>(m_matches) / static_cast<float>(m_calls) : 0.0f));
}

} // namespace Glimmard
