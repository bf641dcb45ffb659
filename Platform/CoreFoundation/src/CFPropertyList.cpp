#include "CFRuntime.h"

#include <CoreFoundation/CFArray.h>
#include <CoreFoundation/CFData.h>
#include <CoreFoundation/CFDate.h>
#include <CoreFoundation/CFDictionary.h>
#include <CoreFoundation/CFError.h>
#include <CoreFoundation/CFNumber.h>
#include <CoreFoundation/CFPropertyList.h>
#include <CoreFoundation/CFString.h>

#include <plist/plist.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

// Reading and writing go through libplist. Its parsers recurse once per nesting level and
// expand shared binary objects into copies, so input is checked first for what would make
// them overflow the stack or blow up: nesting deeper than kMaxDepth, reference cycles,
// references out of range, and expanded trees larger than the file could hold without
// sharing containers (at least kMinExpandedLimit objects).

namespace
{

constexpr int kMaxDepth = 512;
// A tree that shares only leaves has no more objects than references, so no more than the
// file has bytes; only shared containers multiply it.
constexpr std::uint64_t kMinExpandedLimit = 1u << 20;

struct PlistDeleter {
    void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

struct Failure {
    CFIndex code = kCFPropertyListReadCorruptError;
    std::string text;
};

// ---- CF to libplist

bool utf8Of(CFStringRef str, std::string& out)
{
    const CFIndex length = CFStringGetLength(str);
    const CFRange all = CFRangeMake(0, length);
    CFIndex bytes = 0;
    if (CFStringGetBytes(str, all, kCFStringEncodingUTF8, 0, false, nullptr, 0, &bytes) != length)
        return false; // an unpaired surrogate has no UTF-8 form
    out.resize(size_t(bytes));
    CFStringGetBytes(
        str, all, kCFStringEncodingUTF8, 0, false, reinterpret_cast<UInt8*>(out.data()), bytes, &bytes);
    return true;
}

// libplist keeps strings NUL-terminated: a NUL inside one would cut it short.
bool stringForPlist(CFStringRef str, std::string& out, Failure& failure)
{
    if (!utf8Of(str, out)) {
        failure.text = "A string holds an unpaired UTF-16 surrogate.";
        return false;
    }
    if (out.find('\0') != std::string::npos) {
        failure.text = "A string holds a NUL character, which a property list cannot store.";
        return false;
    }
    return true;
}

// XML holds dates to the second: wholeSecondDates rounds them down, as other writers do
// (libplist alone would round toward zero).
plist_t toPlist(CFTypeRef object, int depth, bool wholeSecondDates, Failure& failure)
{
    if (depth > kMaxDepth) {
        failure.text = "The property list nests too deeply (or contains itself).";
        return nullptr;
    }
    const CFTypeID type = CFGetTypeID(object);
    if (!object) {
        failure.text = "A property list cannot hold NULL.";
        return nullptr;
    }
    if (type == CFStringGetTypeID()) {
        std::string text;
        return stringForPlist(static_cast<CFStringRef>(object), text, failure)
            ? plist_new_string(text.c_str())
            : nullptr;
    }
    if (type == CFNumberGetTypeID()) {
        const auto number = static_cast<CFNumberRef>(object);
        if (CFNumberIsFloatType(number)) {
            double value = 0;
            CFNumberGetValue(number, kCFNumberFloat64Type, &value);
            return plist_new_real(value);
        }
        SInt64 value = 0;
        CFNumberGetValue(number, kCFNumberSInt64Type, &value);
        return plist_new_uint(static_cast<std::uint64_t>(value)); // libplist keeps the sign in the bits
    }
    if (type == CFBooleanGetTypeID())
        return plist_new_bool(CFBooleanGetValue(static_cast<CFBooleanRef>(object)));
    if (type == CFDataGetTypeID()) {
        const auto data = static_cast<CFDataRef>(object);
        return plist_new_data(reinterpret_cast<const char*>(CFDataGetBytePtr(data)),
            static_cast<std::uint64_t>(CFDataGetLength(data)));
    }
    if (type == CFDateGetTypeID()) {
        // libplist takes whole seconds as 32 bits: 1933 to 2069.
        const double t = CFDateGetAbsoluteTime(static_cast<CFDateRef>(object));
        const double whole = wholeSecondDates ? std::floor(t) : std::trunc(t);
        if (!(whole >= INT32_MIN && whole <= INT32_MAX)) {
            failure.text = "A date lies outside the years a property list can store here (1933-2069).";
            return nullptr;
        }
        const auto micros = wholeSecondDates
            ? 0
            : static_cast<std::int32_t>(std::lround((t - whole) * 1e6)); // may be negative
        return plist_new_date(static_cast<std::int32_t>(whole), micros);
    }
    if (type == CFArrayGetTypeID()) {
        const auto array = static_cast<CFArrayRef>(object);
        PlistPtr node(plist_new_array());
        const CFIndex count = CFArrayGetCount(array);
        for (CFIndex i = 0; i < count; ++i) {
            plist_t child = toPlist(CFArrayGetValueAtIndex(array, i), depth + 1, wholeSecondDates, failure);
            if (!child)
                return nullptr;
            plist_array_append_item(node.get(), child);
        }
        return node.release();
    }
    if (type == CFDictionaryGetTypeID()) {
        const auto dict = static_cast<CFDictionaryRef>(object);
        const CFIndex count = CFDictionaryGetCount(dict);
        std::vector<const void*> keys(static_cast<size_t>(count)), values(static_cast<size_t>(count));
        CFDictionaryGetKeysAndValues(dict, keys.data(), values.data());
        PlistPtr node(plist_new_dict());
        std::string key;
        for (CFIndex i = 0; i < count; ++i) {
            if (!keys[size_t(i)] || CFGetTypeID(keys[size_t(i)]) != CFStringGetTypeID()) {
                failure.text = "A dictionary key is not a string.";
                return nullptr;
            }
            if (!stringForPlist(static_cast<CFStringRef>(keys[size_t(i)]), key, failure))
                return nullptr;
            // Two distinct key objects with one text (possible without CFEqual callbacks) would
            // silently lose a value.
            if (plist_dict_get_item(node.get(), key.c_str())) {
                failure.text = "A dictionary holds the key \"" + key + "\" twice.";
                return nullptr;
            }
            plist_t child = toPlist(values[size_t(i)], depth + 1, wholeSecondDates, failure);
            if (!child)
                return nullptr;
            plist_dict_set_item(node.get(), key.c_str(), child);
        }
        return node.release();
    }
    failure.text = std::string("A ") + cf::typeName(type) + " cannot be stored in a property list.";
    return nullptr;
}

// ---- Checks ahead of libplist's parsers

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

// The object graph of a binary property list ("bplist00"): offsets and references in range,
// no cycles, nesting and expanded size within limits. Leaf objects are left to libplist.
class BinaryPlistCheck
{
public:
    BinaryPlistCheck(const UInt8* bytes, size_t size)
        : m_bytes(bytes)
        , m_size(size)
        , m_expandedLimit(std::max<std::uint64_t>(kMinExpandedLimit, size))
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
        return walk(root, why);
    }

private:
    struct Frame {
        std::uint64_t object;
        std::uint64_t refsAt; // file offset of the first reference
        std::uint64_t refCount;
        std::uint64_t next;
    };

    static std::uint64_t readBE(const UInt8* p, unsigned n)
    {
        std::uint64_t v = 0;
        for (unsigned i = 0; i < n; ++i)
            v = v << 8 | p[i];
        return v;
    }

    // The marker nibble, element count and content offset of an object: false when the count
    // runs past the objects.
    bool header(std::uint64_t object, unsigned& kind, std::uint64_t& count, std::uint64_t& contentAt) const
    {
        std::uint64_t at = m_offsets[object];
        const UInt8 marker = m_bytes[at++];
        kind = marker >> 4;
        count = marker & 0x0F;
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

    // Reads the references of an array, set or dictionary (none for a leaf): false when they run
    // past the objects.
    bool container(
        std::uint64_t object, std::uint64_t& refsAt, std::uint64_t& refCount, bool& isDictionary) const
    {
        unsigned kind = 0;
        std::uint64_t count = 0;
        refCount = 0;
        isDictionary = false;
        if (!header(object, kind, count, refsAt))
            return false;
        if (kind != 0xA && kind != 0xC && kind != 0xD)
            return true;
        const std::uint64_t perEntry = kind == 0xD ? 2u * m_refSize : m_refSize;
        if (count > (m_objectsEnd - refsAt) / perEntry)
            return false;
        isDictionary = kind == 0xD;
        refCount = isDictionary ? count * 2 : count;
        return true;
    }

    // libplist aborts on a dictionary key holding a NUL: keys must be NUL-free strings.
    bool cleanKey(std::uint64_t object) const
    {
        if (object >= m_offsets.size())
            return false;
        unsigned kind = 0;
        std::uint64_t count = 0, at = 0;
        if (!header(object, kind, count, at))
            return false;
        const std::uint64_t unit = kind == 0x5 ? 1 : kind == 0x6 ? 2 : 0;
        if (unit == 0 || count > (m_objectsEnd - at) / unit)
            return false;
        for (std::uint64_t i = 0; i < count; ++i) {
            const UInt8* p = m_bytes + at + i * unit;
            if (p[0] == 0 && (unit == 1 || p[1] == 0))
                return false;
        }
        return true;
    }

    // Depth-first with an explicit stack; sizes memoised so shared objects cost one visit.
    bool walk(std::uint64_t root, std::string& why)
    {
        enum : UInt8 { Unseen, Open, Done };
        std::vector<UInt8> state(m_offsets.size(), Unseen);
        std::vector<std::uint64_t> expanded(m_offsets.size(), 0);
        std::vector<Frame> stack;
        auto open = [&](std::uint64_t object) -> bool {
            Frame f { object, 0, 0, 0 };
            bool isDictionary = false;
            if (!container(object, f.refsAt, f.refCount, isDictionary)) {
                why = "The binary property list has a container running past its end.";
                return false;
            }
            for (std::uint64_t k = 0; isDictionary && k < f.refCount / 2; ++k) {
                if (!cleanKey(readBE(m_bytes + f.refsAt + k * m_refSize, m_refSize))) {
                    why = "The binary property list has a dictionary key that is not a string.";
                    return false;
                }
            }
            if (stack.size() >= size_t(kMaxDepth)) {
                why = "The binary property list nests too deeply.";
                return false;
            }
            state[object] = Open;
            expanded[object] = 1;
            stack.push_back(f);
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
                if (!stack.empty()) {
                    std::uint64_t& parent = expanded[stack.back().object];
                    parent = std::min(parent + size, m_expandedLimit + 1);
                    if (parent > m_expandedLimit) {
                        why = "The binary property list expands to too many objects.";
                        return false;
                    }
                }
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
            std::uint64_t& size = expanded[current];
            size = std::min(size + expanded[child], m_expandedLimit + 1);
            if (size > m_expandedLimit) {
                why = "The binary property list expands to too many objects.";
                return false;
            }
        }
        if (expanded[root] > m_expandedLimit) {
            why = "The binary property list expands to too many objects.";
            return false;
        }
        return true;
    }

    const UInt8* const m_bytes;
    const size_t m_size;
    const std::uint64_t m_expandedLimit;
    unsigned m_offsetSize = 0;
    unsigned m_refSize = 0;
    std::uint64_t m_objectsEnd = 0;
    std::vector<std::uint64_t> m_offsets;
};

// ---- libplist to CF

struct ReadContext {
    CFOptionFlags mutability;
    Failure failure;
};

CFStringRef stringFromUTF8(const char* text, size_t length)
{
    return CFStringCreateWithBytes(
        nullptr, reinterpret_cast<const UInt8*>(text), CFIndex(length), kCFStringEncodingUTF8, false);
}

CFTypeRef fromPlist(plist_t node, int depth, ReadContext& context);

CFTypeRef arrayFromPlist(plist_t node, int depth, ReadContext& context)
{
    std::vector<CFTypeRef> items;
    struct Release {
        std::vector<CFTypeRef>& items;
        ~Release()
        {
            for (CFTypeRef item : items)
                CFRelease(item);
        }
    } release { items };
    plist_array_iter iter = nullptr;
    plist_array_new_iter(node, &iter);
    if (!iter)
        return nullptr;
    for (;;) {
        plist_t child = nullptr;
        plist_array_next_item(node, iter, &child);
        if (!child)
            break;
        CFTypeRef item = fromPlist(child, depth + 1, context);
        if (!item) {
            std::free(iter);
            return nullptr;
        }
        items.push_back(item);
    }
    std::free(iter);
    if (context.mutability == kCFPropertyListImmutable)
        return CFArrayCreate(nullptr, items.data(), CFIndex(items.size()), &kCFTypeArrayCallBacks);
    CFMutableArrayRef array = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    for (CFTypeRef item : items)
        CFArrayAppendValue(array, item);
    return array;
}

CFTypeRef dictionaryFromPlist(plist_t node, int depth, ReadContext& context)
{
    std::vector<CFTypeRef> keys, values;
    struct Release {
        std::vector<CFTypeRef>& keys;
        std::vector<CFTypeRef>& values;
        ~Release()
        {
            for (CFTypeRef k : keys)
                CFRelease(k);
            for (CFTypeRef v : values)
                CFRelease(v);
        }
    } release { keys, values };
    plist_dict_iter iter = nullptr;
    plist_dict_new_iter(node, &iter);
    if (!iter)
        return nullptr;
    bool ok = true;
    for (;;) {
        char* keyText = nullptr;
        plist_t child = nullptr;
        plist_dict_next_item(node, iter, &keyText, &child);
        if (!child) {
            std::free(keyText);
            break;
        }
        CFStringRef key = keyText ? stringFromUTF8(keyText, std::strlen(keyText)) : nullptr;
        std::free(keyText);
        if (!key) {
            context.failure.text = "A dictionary key is not valid UTF-8.";
            ok = false;
            break;
        }
        keys.push_back(key);
        CFTypeRef value = fromPlist(child, depth + 1, context);
        if (!value) {
            ok = false;
            break;
        }
        values.push_back(value);
    }
    std::free(iter);
    if (!ok)
        return nullptr;
    if (context.mutability == kCFPropertyListImmutable)
        return CFDictionaryCreate(nullptr, keys.data(), values.data(), CFIndex(keys.size()),
            &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    CFMutableDictionaryRef dict = CFDictionaryCreateMutable(
        nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    for (size_t i = 0; i < keys.size(); ++i)
        CFDictionarySetValue(dict, keys[i], values[i]);
    return dict;
}

CFTypeRef fromPlist(plist_t node, int depth, ReadContext& context)
{
    if (depth > kMaxDepth) {
        context.failure.text = "The property list nests too deeply.";
        return nullptr;
    }
    const bool mutableLeaves = context.mutability == kCFPropertyListMutableContainersAndLeaves;
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t value = 0;
        plist_get_bool_val(node, &value);
        return value ? kCFBooleanTrue : kCFBooleanFalse;
    }
    case PLIST_UINT: {
        std::uint64_t bits = 0;
        plist_get_uint_val(node, &bits);
        if (bits > std::uint64_t(INT64_MAX)) {
            // Negative, or an unsigned value past SInt64 (other writers allow up to 2^64 - 1);
            // libplist marks the latter only in a size that a comparison reveals. Those have
            // no CFNumber integer type: they become the nearest double rather than wrap.
            PlistPtr asSigned(plist_new_uint(bits));
            if (!plist_compare_node_value(node, asSigned.get())) {
                const auto value = static_cast<double>(bits);
                return CFNumberCreate(nullptr, kCFNumberFloat64Type, &value);
            }
        }
        const auto value = static_cast<SInt64>(bits);
        return CFNumberCreate(nullptr, kCFNumberSInt64Type, &value);
    }
    case PLIST_REAL: {
        double value = 0;
        plist_get_real_val(node, &value);
        return CFNumberCreate(nullptr, kCFNumberFloat64Type, &value);
    }
    case PLIST_DATE: {
        std::int32_t seconds = 0, micros = 0;
        plist_get_date_val(node, &seconds, &micros);
        // libplist answers the microseconds without their sign; between -1 and 0 seconds only a
        // comparison with the positive value tells.
        const double fraction = std::fabs(double(micros)) / 1e6;
        bool negative = seconds < 0;
        if (seconds == 0 && micros != 0) {
            PlistPtr positive(plist_new_date(0, micros < 0 ? -micros : micros));
            negative = !plist_compare_node_value(node, positive.get());
        }
        return CFDateCreate(nullptr, negative ? seconds - fraction : seconds + fraction);
    }
    case PLIST_STRING: {
        std::uint64_t length = 0;
        const char* text = plist_get_string_ptr(node, &length);
        CFStringRef str = text ? stringFromUTF8(text, size_t(length)) : nullptr;
        if (!str) {
            context.failure.text = "A string is not valid UTF-8.";
            return nullptr;
        }
        if (!mutableLeaves)
            return str;
        CFMutableStringRef copy = CFStringCreateMutableCopy(nullptr, 0, str);
        CFRelease(str);
        return copy;
    }
    case PLIST_DATA: {
        std::uint64_t length = 0;
        const char* bytes = plist_get_data_ptr(node, &length);
        if (!bytes && length > 0) {
            context.failure.text = "A data object is damaged.";
            return nullptr;
        }
        CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(bytes), CFIndex(length));
        if (!mutableLeaves || !data)
            return data;
        CFMutableDataRef copy = CFDataCreateMutableCopy(nullptr, 0, data);
        CFRelease(data);
        return copy;
    }
    case PLIST_ARRAY:
        return arrayFromPlist(node, depth, context);
    case PLIST_DICT:
        return dictionaryFromPlist(node, depth, context);
    default:
        context.failure.text = "The property list holds an object of a kind this reader does not accept.";
        return nullptr;
    }
}

bool looksLikeOpenStep(const char* text, size_t size)
{
    size_t i = 0;
    if (size >= 3 && std::memcmp(text, "\xEF\xBB\xBF", 3) == 0)
        i = 3;
    while (i < size && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n'))
        ++i;
    return i < size && (text[i] == '{' || text[i] == '(' || text[i] == '"');
}

CFPropertyListRef read(CFDataRef data, CFOptionFlags options, CFPropertyListFormat* format, Failure& failure)
{
    if (CFGetTypeID(data) != CFDataGetTypeID()) {
        failure.text = "No data to read a property list from.";
        return nullptr;
    }
    if (options > kCFPropertyListMutableContainersAndLeaves)
        options = kCFPropertyListImmutable;
    const auto* bytes = reinterpret_cast<const char*>(CFDataGetBytePtr(data));
    const CFIndex length = CFDataGetLength(data);
    if (length == 0) {
        failure.text = "The property list is empty.";
        return nullptr;
    }
    if (std::uint64_t(length) > UINT32_MAX) {
        failure.text = "The property list is too large.";
        return nullptr;
    }
    const bool binary = length >= 8 && std::memcmp(bytes, "bplist00", 8) == 0;
    plist_t root = nullptr;
    if (binary) {
        BinaryPlistCheck check(reinterpret_cast<const UInt8*>(bytes), size_t(length));
        if (!check.run(failure.text))
            return nullptr;
        plist_from_bin(bytes, std::uint32_t(length), &root);
    } else if (length >= 6 && std::memcmp(bytes, "bplist", 6) == 0) {
        failure.code = kCFPropertyListReadUnknownVersionError;
        failure.text = "The binary property list has an unknown version.";
        return nullptr;
    } else if (looksLikeOpenStep(bytes, size_t(length))) {
        failure.text = "OpenStep-format property lists cannot be read.";
        return nullptr;
    } else {
        if (!xmlSafeForParser(bytes, size_t(length))) {
            failure.text = "The XML property list nests too deeply or holds a NUL character.";
            return nullptr;
        }
        // libplist refuses the UTF-8 byte-order mark some editors put first.
        const size_t skip = length >= 3 && std::memcmp(bytes, "\xEF\xBB\xBF", 3) == 0 ? 3 : 0;
        plist_from_xml(bytes + skip, std::uint32_t(size_t(length) - skip), &root);
    }
    if (!root) {
        failure.text = binary ? "The binary property list is damaged." : "The XML property list is damaged.";
        return nullptr;
    }
    PlistPtr owner(root);
    ReadContext context { options, {} };
    CFTypeRef result = fromPlist(root, 0, context);
    if (!result) {
        failure = context.failure;
        return nullptr;
    }
    if (format)
        *format = binary ? kCFPropertyListBinaryFormat_v1_0 : kCFPropertyListXMLFormat_v1_0;
    return result;
}

CFDataRef write(CFPropertyListRef plist, CFPropertyListFormat format, Failure& failure)
{
    failure.code = kCFPropertyListWriteStreamError;
    if (format != kCFPropertyListXMLFormat_v1_0 && format != kCFPropertyListBinaryFormat_v1_0) {
        failure.text = "Property lists are written as XML or binary only.";
        return nullptr;
    }
    PlistPtr root(toPlist(plist, 0, format == kCFPropertyListXMLFormat_v1_0, failure));
    if (!root)
        return nullptr;
    char* out = nullptr;
    std::uint32_t length = 0;
    if (format == kCFPropertyListXMLFormat_v1_0)
        plist_to_xml(root.get(), &out, &length);
    else
        plist_to_bin(root.get(), &out, &length);
    if (!out) {
        failure.text = "The property list could not be written.";
        return nullptr;
    }
    CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(out), CFIndex(length));
    if (format == kCFPropertyListXMLFormat_v1_0)
        plist_to_xml_free(out);
    else
        plist_to_bin_free(out);
    return data;
}

CFStringRef makeString(const std::string& text)
{
    return CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(text.data()), CFIndex(text.size()),
        kCFStringEncodingUTF8, false);
}

CFErrorRef makeError(const Failure& failure)
{
    CFStringRef text = makeString(failure.text);
    const void* keys[] = { kCFErrorDescriptionKey };
    const void* values[] = { text };
    CFDictionaryRef info = CFDictionaryCreate(nullptr, keys, values, text ? 1 : 0,
        &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    CFErrorRef error = CFErrorCreate(nullptr, kCFErrorDomainCocoa, failure.code, info);
    CFRelease(info);
    if (text)
        CFRelease(text);
    return error;
}

} // namespace

extern "C" {

Boolean CFPropertyListIsValid(CFPropertyListRef plist, CFPropertyListFormat format)
{
    if (format != kCFPropertyListXMLFormat_v1_0 && format != kCFPropertyListBinaryFormat_v1_0)
        return false;
    Failure failure;
    PlistPtr node(toPlist(plist, 0, false, failure));
    return node != nullptr;
}

CFDataRef CFPropertyListCreateData(CFAllocatorRef, CFPropertyListRef propertyList,
    CFPropertyListFormat format, CFOptionFlags, CFErrorRef* error)
{
    Failure failure;
    CFDataRef data = write(propertyList, format, failure);
    if (!data && error)
        *error = makeError(failure);
    return data;
}

CFPropertyListRef CFPropertyListCreateWithData(
    CFAllocatorRef, CFDataRef data, CFOptionFlags options, CFPropertyListFormat* format, CFErrorRef* error)
{
    Failure failure;
    CFPropertyListRef result = read(data, options, format, failure);
    if (!result && error)
        *error = makeError(failure);
    return result;
}

CFDataRef CFPropertyListCreateXMLData(CFAllocatorRef, CFPropertyListRef propertyList)
{
    Failure failure;
    return write(propertyList, kCFPropertyListXMLFormat_v1_0, failure);
}

CFPropertyListRef CFPropertyListCreateFromXMLData(
    CFAllocatorRef, CFDataRef xmlData, CFOptionFlags mutabilityOption, CFStringRef* errorString)
{
    Failure failure;
    CFPropertyListRef result = read(xmlData, mutabilityOption, nullptr, failure);
    if (!result && errorString)
        *errorString = makeString(failure.text);
    return result;
}

} // extern "C"
