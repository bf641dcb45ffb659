#include <CoreFoundation/PropertyListParsing.h>

#include <CoreFoundation/CFPropertyList.h>

#include <plist/plist.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace plistio
{

void NodeFree::operator()(void* node) const noexcept
{
    plist_free(static_cast<plist_t>(node));
}

namespace
{

// Element nesting of an XML document; comments, CDATA, declarations and processing
// instructions do not count. Answers false when it exceeds kMaxDepth, or the text holds a NUL.
bool xmlSafeForParser(const char* text, size_t size)
{
    auto skipPast = [&](size_t from, const char* end) -> size_t {
        const size_t endLength = std::strlen(end);
        for (size_t i = from; i + endLength <= size; ++i) {
            if (std::memcmp(text + i, end, endLength) == 0)
                return i + endLength;
        }
        return size;
    };
    auto startsWith = [&](size_t at, const char* prefix) {
        const size_t n = std::strlen(prefix);
        return at + n <= size && std::memcmp(text + at, prefix, n) == 0;
    };
    if (std::memchr(text, 0, size))
        return false; // XML forbids NUL; libplist would abort on one inside a key
    int depth = 0;
    size_t i = 0;
    while (i < size) {
        if (text[i] != '<') {
            ++i;
            continue;
        }
        if (startsWith(i, "<!--")) {
            i = skipPast(i + 4, "-->");
        } else if (startsWith(i, "<![CDATA[")) {
            i = skipPast(i + 9, "]]>");
        } else if (startsWith(i, "<?")) {
            i = skipPast(i + 2, "?>");
        } else if (startsWith(i, "<!")) {
            i = skipPast(i + 2, ">");
        } else if (startsWith(i, "</")) {
            if (depth > 0)
                --depth;
            i = skipPast(i + 2, ">");
        } else {
            const size_t end = skipPast(i + 1, ">");
            const bool selfClosing = end >= 2 && end <= size && text[end - 1] == '>' && text[end - 2] == '/';
            if (!selfClosing && ++depth > kMaxDepth)
                return false;
            i = end;
        }
    }
    return true;
}

// The object graph of a binary property list ("bplist00"): offsets, references and sizes in
// range, no cycles, nesting and materialised bytes within limits. The values of numbers and
// dates are left to libplist.
class BinaryPlistCheck
{
public:
    BinaryPlistCheck(const UInt8* bytes, size_t size)
        : m_bytes(bytes)
        , m_size(size)
        , m_limit(maxMaterialisedBytes(size))
    {
    }

    bool run(std::string& why)
    {
        if (m_size < 8 + 32) {
            why = "The binary property list is truncated.";
            return false;
        }
        const UInt8* trailer = m_bytes + m_size - 32;
        m_offsetSize = trailer[6];
        m_refSize = trailer[7];
        const std::uint64_t objectCount = readBE(trailer + 8, 8);
        const std::uint64_t root = readBE(trailer + 16, 8);
        const std::uint64_t tableOffset = readBE(trailer + 24, 8);
        const std::uint64_t objectsEnd = m_size - 32;
        if (m_offsetSize < 1 || m_offsetSize > 8 || m_refSize < 1 || m_refSize > 8 || objectCount == 0
            || root >= objectCount || tableOffset < 8 || tableOffset > objectsEnd
            || objectCount > (objectsEnd - tableOffset) / m_offsetSize) {
            why = "The binary property list has a damaged trailer.";
            return false;
        }
        m_objectsEnd = tableOffset;
        m_offsets.resize(objectCount);
        for (std::uint64_t i = 0; i < objectCount; ++i) {
            m_offsets[i] = readBE(m_bytes + tableOffset + i * m_offsetSize, m_offsetSize);
            if (m_offsets[i] < 8 || m_offsets[i] >= m_objectsEnd) {
                why = "The binary property list has an object offset out of range.";
                return false;
            }
        }
        m_keyState.assign(objectCount, KeyUnchecked);
        return walk(root, why);
    }

    std::uint64_t materialisedBytes() const { return m_materialised; }

private:
    struct Frame {
        std::uint64_t object;
        std::uint64_t refsAt; // file offset of the first reference
        std::uint64_t refCount;
        std::uint64_t next;
    };

    // What one object is, as far as the walk needs it.
    struct Shape {
        bool isDictionary = false;
        std::uint64_t refsAt = 0;
        std::uint64_t refCount = 0; // references it holds (keys and values of a dictionary)
        std::uint64_t ownBytes = 0; // what it materialises itself, shared children not counted
    };

    enum : UInt8 { KeyUnchecked, KeyClean, KeyBad };

    static std::uint64_t readBE(const UInt8* p, unsigned n)
    {
        std::uint64_t v = 0;
        for (unsigned i = 0; i < n; ++i)
            v = v << 8 | p[i];
        return v;
    }

    // Element count and content offset of an object whose marker's low nibble is a count (0xF:
    // an integer object that follows holds it): false when it runs past the objects.
    bool countedHeader(std::uint64_t object, std::uint64_t& count, std::uint64_t& contentAt) const
    {
        std::uint64_t at = m_offsets[object];
        count = m_bytes[at++] & 0x0F;
        if (count == 0x0F) {
            if (at >= m_objectsEnd || (m_bytes[at] & 0xF0) != 0x10)
                return false;
            const unsigned width = 1u << (m_bytes[at] & 0x0F);
            ++at;
            if (width > 8 || width > m_objectsEnd - at)
                return false;
            count = readBE(m_bytes + at, width);
            at += width;
        }
        contentAt = at;
        return true;
    }

    // Data and text are checked against the bytes they claim, containers against their
    // references; other leaves are fixed-size and left to libplist.
    bool shape(std::uint64_t object, Shape& s) const
    {
        const unsigned kind = m_bytes[m_offsets[object]] >> 4;
        s = Shape {};
        s.ownBytes = kObjectCost;
        std::uint64_t unit = 0;
        switch (kind) {
        case 0x4: // data
        case 0x5: // ASCII text
            unit = 1;
            break;
        case 0x6: // UTF-16 text
            unit = 2;
            break;
        case 0xA: // array
        case 0xC: // set
            unit = m_refSize;
            break;
        case 0xD: // dictionary
            unit = 2u * m_refSize;
            break;
        default:
            return true;
        }
        std::uint64_t count = 0, at = 0;
        if (!countedHeader(object, count, at) || count > (m_objectsEnd - at) / unit)
            return false;
        if (kind <= 0x6) {
            s.ownBytes += count * unit;
        } else {
            s.isDictionary = kind == 0xD;
            s.refsAt = at;
            s.refCount = s.isDictionary ? count * 2 : count;
        }
        return true;
    }

    // libplist aborts on a dictionary key holding a NUL: keys must be NUL-free strings. Each key
    // object is looked at once, however many dictionaries share it.
    bool cleanKey(std::uint64_t object)
    {
        if (object >= m_offsets.size())
            return false;
        if (m_keyState[object] == KeyUnchecked)
            m_keyState[object] = isCleanKey(object) ? KeyClean : KeyBad;
        return m_keyState[object] == KeyClean;
    }

    bool isCleanKey(std::uint64_t object) const
    {
        const unsigned kind = m_bytes[m_offsets[object]] >> 4;
        const std::uint64_t unit = kind == 0x5 ? 1 : kind == 0x6 ? 2 : 0;
        std::uint64_t count = 0, at = 0;
        if (unit == 0 || !countedHeader(object, count, at) || count > (m_objectsEnd - at) / unit)
            return false;
        for (std::uint64_t i = 0; i < count; ++i) {
            const UInt8* p = m_bytes + at + i * unit;
            if (p[0] == 0 && (unit == 1 || p[1] == 0))
                return false;
        }
        return true;
    }

    // Adds what a child materialises to its parent's count; false past the limit.
    bool add(std::uint64_t& total, std::uint64_t part, std::string& why) const
    {
        total = std::min(total + part, m_limit + 1);
        if (total <= m_limit)
            return true;
        why = "The binary property list expands to more than " + std::to_string(m_limit)
            + " bytes once its shared objects are copied.";
        return false;
    }

    // Depth-first with an explicit stack; what each object materialises is kept, so a shared
    // object is walked once and counted at every reference.
    bool walk(std::uint64_t root, std::string& why)
    {
        enum : UInt8 { Unseen, Open, Done };
        std::vector<UInt8> state(m_offsets.size(), Unseen);
        std::vector<std::uint64_t> expanded(m_offsets.size(), 0);
        std::vector<Frame> stack;
        auto open = [&](std::uint64_t object) -> bool {
            Shape s;
            if (!shape(object, s)) {
                why = "The binary property list has an object running past its end.";
                return false;
            }
            for (std::uint64_t k = 0; s.isDictionary && k < s.refCount / 2; ++k) {
                if (!cleanKey(readBE(m_bytes + s.refsAt + k * m_refSize, m_refSize))) {
                    why = "The binary property list has a dictionary key that is not a string.";
                    return false;
                }
            }
            if (stack.size() >= size_t(kMaxDepth)) {
                why = "The binary property list nests too deeply.";
                return false;
            }
            state[object] = Open;
            expanded[object] = 0;
            if (!add(expanded[object], s.ownBytes, why))
                return false;
            stack.push_back({ object, s.refsAt, s.refCount, 0 });
            return true;
        };
        if (!open(root))
            return false;
        while (!stack.empty()) {
            Frame& top = stack.back();
            if (top.next == top.refCount) {
                state[top.object] = Done;
                const std::uint64_t size = expanded[top.object];
                stack.pop_back();
                if (!stack.empty() && !add(expanded[stack.back().object], size, why))
                    return false;
                continue;
            }
            const std::uint64_t current = top.object;
            const std::uint64_t child = readBE(m_bytes + top.refsAt + top.next * m_refSize, m_refSize);
            ++top.next; // top is not used past here: open() may move the stack
            if (child >= m_offsets.size()) {
                why = "The binary property list refers to an object that does not exist.";
                return false;
            }
            if (state[child] == Open) {
                why = "The binary property list contains itself.";
                return false;
            }
            if (state[child] == Unseen) {
                if (!open(child))
                    return false;
                continue;
            }
            if (!add(expanded[current], expanded[child], why))
                return false;
        }
        m_materialised = expanded[root];
        return true;
    }

    const UInt8* const m_bytes;
    const size_t m_size;
    const std::uint64_t m_limit;
    unsigned m_offsetSize = 0;
    unsigned m_refSize = 0;
    std::uint64_t m_objectsEnd = 0;
    std::uint64_t m_materialised = 0;
    std::vector<std::uint64_t> m_offsets;
    std::vector<UInt8> m_keyState;
};

bool looksLikeOpenStep(const char* text, size_t size)
{
    size_t i = 0;
    if (size >= 3 && std::memcmp(text, "\xEF\xBB\xBF", 3) == 0)
        i = 3;
    while (i < size && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n'))
        ++i;
    return i < size && (text[i] == '{' || text[i] == '(' || text[i] == '"');
}

} // namespace

ParseResult parse(const char* bytes, std::size_t size)
{
    ParseResult r;
    r.errorCode = kCFPropertyListReadCorruptError;
    if (size == 0) {
        r.error = "The property list is empty.";
        return r;
    }
    if (size > UINT32_MAX) {
        r.error = "The property list is too large.";
        return r;
    }
    plist_t root = nullptr;
    r.binary = size >= 8 && std::memcmp(bytes, "bplist00", 8) == 0;
    if (r.binary) {
        BinaryPlistCheck check(reinterpret_cast<const UInt8*>(bytes), size);
        if (!check.run(r.error))
            return r;
        r.materialisedBytes = check.materialisedBytes();
        plist_from_bin(bytes, std::uint32_t(size), &root);
    } else if (size >= 6 && std::memcmp(bytes, "bplist", 6) == 0) {
        r.errorCode = kCFPropertyListReadUnknownVersionError;
        r.error = "The binary property list has an unknown version.";
        return r;
    } else if (looksLikeOpenStep(bytes, size)) {
        r.error = "OpenStep-format property lists cannot be read.";
        return r;
    } else {
        if (!xmlSafeForParser(bytes, size)) {
            r.error = "The XML property list nests too deeply or holds a NUL character.";
            return r;
        }
        r.materialisedBytes = size;
        // libplist refuses the UTF-8 byte-order mark some editors put first.
        const size_t skip = size >= 3 && std::memcmp(bytes, "\xEF\xBB\xBF", 3) == 0 ? 3 : 0;
        plist_from_xml(bytes + skip, std::uint32_t(size - skip), &root);
    }
    if (!root) {
        r.error = r.binary ? "The binary property list is damaged." : "The XML property list is damaged.";
        return r;
    }
    r.root.reset(root);
    r.errorCode = 0;
    return r;
}

} // namespace plistio
