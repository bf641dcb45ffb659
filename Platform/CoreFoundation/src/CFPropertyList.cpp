/*
 * Converts between CF objects and property list bytes, with a libplist node tree as the halfway
 * form. Writing runs from write through toPlist, which builds the tree recursively, to libplist's
 * XML or binary writer; reading runs from read through plistio::parse to fromPlist, which recurses
 * through the array and dictionary helpers. A null result means failure, and the reason travels
 * beside it in a Failure that the public functions turn into a CFError or a string, or drop.
 * Functions named Create hand the caller a reference to release.
 */
#include "CFRuntime.h"
#include <CoreFoundation/CFScoped.h>
#include <CoreFoundation/PropertyListParsing.h>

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

// Reading and writing go through libplist; bytes reach its parsers only through
// plistio::parse, which checks them first.

namespace
{

using plistio::kMaxDepth;

struct Failure {
    // The default suits reading; write replaces it before anything can fail, so one struct serves
    // both directions.
    CFIndex code = kCFPropertyListReadCorruptError;
    // UTF-8 text that makeString later turns into the error description.
    std::string text;
};

// ---- CF to libplist

bool utf8Of(CFStringRef str, std::string& out)
{
    // Counts UTF-16 units, the same measure CFStringGetBytes returns, which makes the comparison
    // below meaningful: "é" is 1 unit but 2 bytes.
    const CFIndex length = CFStringGetLength(str);
    const CFRange all = CFRangeMake(0, length);
    CFIndex bytes = 0;
    // A null buffer makes this a measuring pass. With a loss byte of 0 the conversion stops at the
    // first unit it cannot encode, so a count short of length reveals it. An empty string gives 0
    // == 0 and passes.
    if (CFStringGetBytes(str, all, kCFStringEncodingUTF8, 0, false, nullptr, 0, &bytes) != length)
        return false; // an unpaired surrogate has no UTF-8 form
    out.resize(size_t(bytes));
    // Second pass, now with a buffer of exactly the measured size; no terminator is written, since
    // std::string keeps its own.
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
    // The root is depth 0, so objects at kMaxDepth itself still pass. This limit is also what ends
    // the recursion when a container holds itself.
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
        // Integers and reals are separate node kinds, so the number's own type decides: 1.0 stored
        // as a double stays a real and does not turn into the integer 1.
        if (CFNumberIsFloatType(number)) {
            double value = 0;
            CFNumberGetValue(number, kCFNumberFloat64Type, &value);
            return plist_new_real(value);
        }
        SInt64 value = 0;
        // A negative value passes through as its two's complement bits: -1 becomes 2^64 - 1, and
        // fromPlist casts it back.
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
        // For t = -1.5, floor gives -2 and trunc gives -1. Truncation leaves a remainder with the
        // sign of t, which the microseconds below carry.
        const double whole = wholeSecondDates ? std::floor(t) : std::trunc(t);
        // Written as a negated range test so that NaN, for which both comparisons are false, is
        // refused as well. It must come before the casts to 32 bits, which are undefined for
        // values out of range.
        if (!(whole >= INT32_MIN && whole <= INT32_MAX)) {
            failure.text = "A date lies outside the years a property list can store here (1933-2069).";
            return nullptr;
        }
        // With t = -1.5 and whole = -1 the remainder is -0.5, stored as -500000. In whole-second
        // mode the fraction is dropped, as whole already holds the rounded value.
        const auto micros = wholeSecondDates
            ? 0
            : static_cast<std::int32_t>(std::lround((t - whole) * 1e6)); // may be negative
        return plist_new_date(static_cast<std::int32_t>(whole), micros);
    }
    if (type == CFArrayGetTypeID()) {
        const auto array = static_cast<CFArrayRef>(object);
        // Owns the partly built array, so an early return for a bad element frees it together with
        // the children already attached.
        plistio::NodePtr node(plist_new_array());
        const CFIndex count = CFArrayGetCount(array);
        for (CFIndex i = 0; i < count; ++i) {
            plist_t child = toPlist(CFArrayGetValueAtIndex(array, i), depth + 1, wholeSecondDates, failure);
            if (!child)
                return nullptr;
            // The array node takes ownership of child here; freeing child separately would free it
            // twice.
            plist_array_append_item(node.get(), child);
        }
        // Gives up ownership to the caller, which either attaches the node to a parent or holds it
        // in a NodePtr.
        return node.release();
    }
    if (type == CFDictionaryGetTypeID()) {
        const auto dict = static_cast<CFDictionaryRef>(object);
        const CFIndex count = CFDictionaryGetCount(dict);
        // The keys and values are borrowed from dict, so nothing here is released.
        std::vector<const void*> keys(static_cast<size_t>(count)), values(static_cast<size_t>(count));
        CFDictionaryGetKeysAndValues(dict, keys.data(), values.data());
        plistio::NodePtr node(plist_new_dict());
        std::string key;
        for (CFIndex i = 0; i < count; ++i) {
            // A dictionary made with custom callbacks may hold null or non-CF-string keys; null is
            // tested first because the type lookup needs an object.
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
            // libplist copies the key text, which lets the key buffer be reused for the next
            // entry, and takes ownership of child.
            plist_dict_set_item(node.get(), key.c_str(), child);
        }
        return node.release();
    }
    failure.text = std::string("A ") + cf::typeName(type) + " cannot be stored in a property list.";
    return nullptr;
}

// ---- libplist to CF

struct ReadContext {
    // Picks immutable results, mutable containers, or mutable containers plus mutable strings and
    // data. It is the same for the whole tree, so nested containers follow the root.
    CFOptionFlags mutability;
    // Filled at the point of failure deep in the recursion and copied out by read.
    Failure failure;
};

// Copies the bytes, so the string outlives the node tree. Answers null when they are not valid
// UTF-8.
CFStringRef stringFromUTF8(const char* text, size_t length)
{
    return CFStringCreateWithBytes(
        nullptr, reinterpret_cast<const UInt8*>(text), CFIndex(length), kCFStringEncodingUTF8, false);
}

// Declared early because the container helpers below and this function call each other. A non-null
// result is a reference the caller owns.
CFTypeRef fromPlist(plist_t node, int depth, ReadContext& context);

CFTypeRef arrayFromPlist(plist_t node, int depth, ReadContext& context)
{
    // Holds the references from fromPlist while items holds the bare pointers the CF calls need.
    // The new array retains each element itself, so when owned is destroyed only the extra
    // references go.
    std::vector<CFScoped<CFTypeRef>> owned;
    std::vector<CFTypeRef> items;
    plist_array_iter iter = nullptr;
    plist_array_new_iter(node, &iter);
    if (!iter)
        return nullptr;
    for (;;) {
        plist_t child = nullptr;
        // A null child marks the end of the array, not an error.
        plist_array_next_item(node, iter, &child);
        if (!child)
            break;
        owned.emplace_back(fromPlist(child, depth + 1, context));
        if (!owned.back()) {
            // The iterator is a plain heap block with no owner object, so each way out of the loop
            // has to free it.
            std::free(iter);
            return nullptr;
        }
        items.push_back(owned.back().get());
    }
    std::free(iter);
    if (context.mutability == kCFPropertyListImmutable)
        return CFArrayCreate(nullptr, items.data(), CFIndex(items.size()), &kCFTypeArrayCallBacks);
    // Capacity 0 means no limit on growth.
    CFMutableArrayRef array = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    for (CFTypeRef item : items)
        CFArrayAppendValue(array, item);
    return array;
}

CFTypeRef dictionaryFromPlist(plist_t node, int depth, ReadContext& context)
{
    // Holds keys and values alternately, while keys and values are the separate pointer lists with
    // matching indexes. The finished dictionary retains its own references, and these are dropped
    // on return.
    std::vector<CFScoped<CFTypeRef>> owned;
    std::vector<CFTypeRef> keys, values;
    plist_dict_iter iter = nullptr;
    plist_dict_new_iter(node, &iter);
    if (!iter)
        return nullptr;
    // Failures leave the loop through break instead of returning, so the iterator is freed in one
    // place. After a bad value keys is one longer than values, which does no harm because neither
    // list is then used.
    bool ok = true;
    for (;;) {
        char* keyText = nullptr;
        plist_t child = nullptr;
        plist_dict_next_item(node, iter, &keyText, &child);
        if (!child) {
            std::free(keyText);
            break;
        }
        owned.emplace_back(keyText ? stringFromUTF8(keyText, std::strlen(keyText)) : nullptr);
        // The iterator hands out its own heap copy of the key; the CFString made above has already
        // copied the text.
        std::free(keyText);
        if (!owned.back()) {
            context.failure.text = "A dictionary key is not valid UTF-8.";
            ok = false;
            break;
        }
        keys.push_back(owned.back().get());
        owned.emplace_back(fromPlist(child, depth + 1, context));
        if (!owned.back()) {
            ok = false;
            break;
        }
        values.push_back(owned.back().get());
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
    // Affects string and data values only. Numbers, dates, booleans and dictionary keys stay
    // immutable in every mode.
    const bool mutableLeaves = context.mutability == kCFPropertyListMutableContainersAndLeaves;
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t value = 0;
        plist_get_bool_val(node, &value);
        // Returned without a retain although callers release the result: the boolean constants are
        // immortal and ignore both.
        return value ? kCFBooleanTrue : kCFBooleanFalse;
    }
    case PLIST_UINT: {
        std::uint64_t bits = 0;
        plist_get_uint_val(node, &bits);
        if (bits > std::uint64_t(INT64_MAX)) {
            // Negative, or an unsigned value past SInt64 (other writers allow up to 2^64 - 1);
            // libplist marks the latter only in a size that a comparison reveals. Those have
            // no CFNumber integer type: they become the nearest double rather than wrap.
            plistio::NodePtr asSigned(plist_new_uint(bits));
            // The probe is an ordinary 64-bit node with the same bits. For -1 the two match and
            // the signed cast below applies; for an unsigned 2^64 - 1 they differ, and the result
            // is a double of about 1.8e19.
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
            plistio::NodePtr positive(plist_new_date(0, micros < 0 ? -micros : micros));
            negative = !plist_compare_node_value(node, positive.get());
        }
        // The fraction moves away from zero on the negative side: seconds = -1 with 500000
        // microseconds gives -1.5, not -0.5.
        return CFDateCreate(nullptr, negative ? seconds - fraction : seconds + fraction);
    }
    case PLIST_STRING: {
        std::uint64_t length = 0;
        const char* text = plist_get_string_ptr(node, &length);
        CFScoped<CFStringRef> str(text ? stringFromUTF8(text, size_t(length)) : nullptr);
        if (!str) {
            context.failure.text = "A string is not valid UTF-8.";
            return nullptr;
        }
        // The mutable copy is a new object, so str still owns the immutable one and releases it on
        // return; otherwise release passes that reference to the caller.
        return mutableLeaves ? CFStringCreateMutableCopy(nullptr, 0, str.get()) : str.release();
    }
    case PLIST_DATA: {
        std::uint64_t length = 0;
        const char* bytes = plist_get_data_ptr(node, &length);
        // Null bytes with length 0 are an ordinary empty data object and go on to CFDataCreate.
        if (!bytes && length > 0) {
            context.failure.text = "A data object is damaged.";
            return nullptr;
        }
        CFScoped<CFDataRef> data(
            CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(bytes), CFIndex(length)));
        return mutableLeaves && data ? CFDataCreateMutableCopy(nullptr, 0, data.get()) : data.release();
    }
    case PLIST_ARRAY:
        return arrayFromPlist(node, depth, context);
    case PLIST_DICT:
        return dictionaryFromPlist(node, depth, context);
    default:
        // A UID node, for one, has no case above and would end here, failing the whole read.
        context.failure.text = "The property list holds an object of a kind this reader does not accept.";
        return nullptr;
    }
}

CFPropertyListRef read(CFDataRef data, CFOptionFlags options, CFPropertyListFormat* format, Failure& failure)
{
    if (CFGetTypeID(data) != CFDataGetTypeID()) {
        failure.text = "No data to read a property list from.";
        return nullptr;
    }
    // A value above the highest known mode, such as 3, is read as immutable instead of being
    // refused.
    if (options > kCFPropertyListMutableContainersAndLeaves)
        options = kCFPropertyListImmutable;
    plistio::ParseResult parsed = plistio::parse(
        reinterpret_cast<const char*>(CFDataGetBytePtr(data)), size_t(CFDataGetLength(data)));
    if (!parsed.root) {
        failure.code = parsed.errorCode;
        failure.text = std::move(parsed.error);
        return nullptr;
    }
    const bool binary = parsed.binary;
    ReadContext context { options, {} };
    // The tree belongs to parsed and is freed on return, so everything in the result has to be a
    // copy.
    CFTypeRef result = fromPlist(parsed.root.get(), 0, context);
    if (!result) {
        failure = context.failure;
        return nullptr;
    }
    // Set only on success; after a failure the caller's variable keeps its old value.
    if (format)
        *format = binary ? kCFPropertyListBinaryFormat_v1_0 : kCFPropertyListXMLFormat_v1_0;
    return result;
}

CFDataRef write(CFPropertyListRef plist, CFPropertyListFormat format, Failure& failure)
{
    // Set first so that failures from toPlist, which fills in only the text, also carry a write
    // code.
    failure.code = kCFPropertyListWriteStreamError;
    if (format != kCFPropertyListXMLFormat_v1_0 && format != kCFPropertyListBinaryFormat_v1_0) {
        failure.text = "Property lists are written as XML or binary only.";
        return nullptr;
    }
    plistio::NodePtr root(toPlist(plist, 0, format == kCFPropertyListXMLFormat_v1_0, failure));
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
    // Copies the buffer, which is then freed with the function that matches the writer that made
    // it.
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
    CFScoped<CFStringRef> text(makeString(failure.text));
    const void* keys[] = { kCFErrorDescriptionKey };
    const void* values[] = { text.get() };
    // If the text could not become a CFString, the count of 0 gives an empty info dictionary,
    // since the value callbacks cannot retain a null.
    CFScoped<CFDictionaryRef> info(CFDictionaryCreate(nullptr, keys, values, text ? 1 : 0,
        &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    return CFErrorCreate(nullptr, kCFErrorDomainCocoa, failure.code, info.get());
}

} // namespace

extern "C" {

Boolean CFPropertyListIsValid(CFPropertyListRef plist, CFPropertyListFormat format)
{
    if (format != kCFPropertyListXMLFormat_v1_0 && format != kCFPropertyListBinaryFormat_v1_0)
        return false;
    Failure failure;
    // Validity is decided by a trial conversion; the tree and any failure text are thrown away.
    plistio::NodePtr node(toPlist(plist, 0, false, failure));
    return node != nullptr;
}

CFDataRef CFPropertyListCreateData(CFAllocatorRef, CFPropertyListRef propertyList,
    CFPropertyListFormat format, CFOptionFlags, CFErrorRef* error)
{
    Failure failure;
    CFDataRef data = write(propertyList, format, failure);
    // error is written only on failure, and only if the caller passed a place for it; the caller
    // then owns the CFError.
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
    // Null is the only sign of failure here, as this call has nowhere to report the reason.
    return write(propertyList, kCFPropertyListXMLFormat_v1_0, failure);
}

CFPropertyListRef CFPropertyListCreateFromXMLData(
    CFAllocatorRef, CFDataRef xmlData, CFOptionFlags mutabilityOption, CFStringRef* errorString)
{
    Failure failure;
    // Goes through the same reader as above, so binary data is accepted too; the null format means
    // the caller is not told which it was.
    CFPropertyListRef result = read(xmlData, mutabilityOption, nullptr, failure);
    if (!result && errorString)
        *errorString = makeString(failure.text);
    return result;
}

} // extern "C"
