// Comparing, searching, numeric values and case mapping of CFStrings, on ICU.

#include "CFStringPrivate.h"

#include <unicode/uchar.h>
#include <unicode/ucol.h>
#include <unicode/uloc.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{

using cf::str::view;

// The casts in icu() below rely on both types having the same width.
static_assert(sizeof(UChar) == sizeof(char16_t));

const UChar* icu(const char16_t* p)
{
    return reinterpret_cast<const UChar*>(p);
}
UChar* icu(char16_t* p)
{
    return reinterpret_cast<UChar*>(p);
}

bool isHigh(char16_t u)
{
    return u >= 0xD800 && u <= 0xDBFF;
}
bool isLow(char16_t u)
{
    return u >= 0xDC00 && u <= 0xDFFF;
}

// Reduces a difference of any size to -1, 0 or 1, because string_view::compare promises only the
// sign of its result.
int sign(long v)
{
    return v < 0 ? -1 : (v > 0 ? 1 : 0);
}

// Simple (one-to-one) case folding, unit for unit, so that positions in the folded text are
// positions in the original.
std::u16string foldCase(std::u16string_view s)
{
    // Starts from a copy and overwrites units where folding changes them, so the length stays the
    // same. findIn depends on this when it turns a match position in folded text into a range of
    // the original.
    std::u16string out(s);
    for (std::size_t i = 0; i < out.size(); ++i) {
        char16_t u = out[i];
        // A complete pair is folded as one code point. Lone halves go through the other branch as
        // single units.
        if (isHigh(u) && i + 1 < out.size() && isLow(out[i + 1])) {
            UChar32 c = U16_GET_SUPPLEMENTARY(u, out[i + 1]);
            UChar32 f = u_foldCase(c, U_FOLD_CASE_DEFAULT);
            // The folded character is stored only if it also needs two units; otherwise the
            // original pair stays, since a shorter result would shift all later positions.
            if (f >= 0x10000) {
                out[i] = U16_LEAD(f);
                out[i + 1] = U16_TRAIL(f);
            }
            ++i;
        } else {
            UChar32 f = u_foldCase(u, U_FOLD_CASE_DEFAULT);
            // The counterpart for single units: a result that needed a pair would not fit, so the
            // unit is kept.
            if (f < 0x10000)
                out[i] = char16_t(f);
        }
    }
    return out;
}

// Decomposes characters so that composed and decomposed spellings compare equal: U+00E9 becomes
// U+0065 U+0301. If ICU reports an error the text comes back unchanged. The NFD instance belongs
// to ICU and is not closed.
std::u16string normalizeNFD(std::u16string_view s)
{
    UErrorCode err = U_ZERO_ERROR;
    const UNormalizer2* nfd = unorm2_getNFDInstance(&err);
    if (U_FAILURE(err))
        return std::u16string(s);
    // A first guess with room for some growth: 10 units get a buffer of 23. If that is too small,
    // ICU reports the length it needs and the second attempt uses exactly that.
    std::u16string out(s.size() + s.size() / 2 + 8, u'\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Must be reset for each attempt, since ICU functions return at once when they are entered
        // with a failure code, and the overflow is one.
        err = U_ZERO_ERROR;
        int32_t n = unorm2_normalize(
            nfd, icu(s.data()), int32_t(s.size()), icu(out.data()), int32_t(out.size()), &err);
        if (err == U_BUFFER_OVERFLOW_ERROR) {
            out.assign(std::size_t(n), u'\0');
            continue;
        }
        if (U_FAILURE(err))
            return std::u16string(s);
        out.resize(std::size_t(n));
        return out;
    }
    return std::u16string(s);
}

bool isDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}

// Unit order; runs of ASCII digits by value when numerically.
CFComparisonResult compareUnits(std::u16string_view a, std::u16string_view b, bool numerically)
{
    // The two positions move separately, because digit runs that are equal in value can differ in
    // length: after "007" and "7" they stand at 3 and 1.
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (numerically && isDigit(a[i]) && isDigit(b[j])) {
            std::size_t ei = i;
            std::size_t ej = j;
            while (ei < a.size() && isDigit(a[ei]))
                ++ei;
            while (ej < b.size() && isDigit(b[ej]))
                ++ej;
            std::size_t si = i;
            std::size_t sj = j;
            // Skips leading zeros but keeps the last digit, so "000" is compared as "0".
            while (si + 1 < ei && a[si] == u'0')
                ++si;
            while (sj + 1 < ej && b[sj] == u'0')
                ++sj;
            // Without leading zeros the longer run is the larger number, so values of any length
            // compare without overflow: "10" beats "9" by two digits to one. Runs of equal length
            // are decided digit by digit.
            if (ei - si != ej - sj)
                return ei - si < ej - sj ? kCFCompareLessThan : kCFCompareGreaterThan;
            int c = a.substr(si, ei - si).compare(b.substr(sj, ej - sj));
            if (c)
                return sign(c);
            i = ei;
            j = ej;
            continue;
        }
        // This is the order of units, not of code points: a surrogate pair such as D83D DE00 sorts
        // before U+FF01.
        if (a[i] != b[j])
            return a[i] < b[j] ? kCFCompareLessThan : kCFCompareGreaterThan;
        ++i;
        ++j;
    }
    // One text is a prefix of the other here, and the longer one is the greater.
    if (i < a.size())
        return kCFCompareGreaterThan;
    if (j < b.size())
        return kCFCompareLessThan;
    return kCFCompareEqualTo;
}

CFComparisonResult compareLocalized(
    std::u16string_view a, std::u16string_view b, CFStringCompareFlags options)
{
    // The C locale means no preference here, not byte order: use the root rules for it.
    const char* locale = uloc_getDefault();
    // An empty name selects ICU's root collation.
    if (std::strstr(locale, "POSIX"))
        locale = "";
    UErrorCode err = U_ZERO_ERROR;
    UCollator* coll = ucol_open(locale, &err);
    if (U_FAILURE(err)) {
        // ucol_close accepts null, so this is fine whether or not a collator was opened.
        ucol_close(coll);
        return compareUnits(a, b, options & kCFCompareNumerically);
    }
    // At secondary strength ICU ignores case but still tells accented letters apart, so "A" equals
    // "a" while "e" differs from "é".
    if (options & kCFCompareCaseInsensitive)
        ucol_setStrength(coll, UCOL_SECONDARY);
    if (options & kCFCompareNumerically)
        ucol_setAttribute(coll, UCOL_NUMERIC_COLLATION, UCOL_ON, &err);
    UCollationResult r
        = ucol_strcoll(coll, icu(a.data()), int32_t(a.size()), icu(b.data()), int32_t(b.size()));
    ucol_close(coll);
    return r == UCOL_LESS ? kCFCompareLessThan
                          : (r == UCOL_GREATER ? kCFCompareGreaterThan : kCFCompareEqualTo);
}

bool rangeInside(CFRange range, std::size_t length)
{
    return range.location >= 0 && range.length >= 0 && std::size_t(range.location) <= length
        && std::size_t(range.length) <= length - std::size_t(range.location);
}

// Shared by the find, prefix and suffix calls. An empty needle is never found, so every string
// lacks an empty prefix. On failure the result is not written; it may also be null.
bool findIn(std::u16string_view text, std::u16string_view needle, CFRange searchRange,
    CFStringCompareFlags options, CFRange* result)
{
    if (needle.empty() || !rangeInside(searchRange, text.size())
        || needle.size() > std::size_t(searchRange.length))
        return false;
    std::u16string_view hay = text.substr(std::size_t(searchRange.location), std::size_t(searchRange.length));
    // Declared outside the block because hay and needle become views of them and are read until
    // the end.
    std::u16string foldedHay;
    std::u16string foldedNeedle;
    if (options & kCFCompareCaseInsensitive) {
        foldedHay = foldCase(hay);
        foldedNeedle = foldCase(needle);
        hay = foldedHay;
        needle = foldedNeedle;
    }
    // The highest position where the needle still fits. It cannot wrap below zero: the needle was
    // checked against the range, and folding keeps both lengths. A range of 10 units and a needle
    // of 4 give 6.
    const std::size_t last = hay.size() - needle.size();
    const bool backwards = options & kCFCompareBackwards;
    const bool anchored = options & kCFCompareAnchored;
    auto matchesAt = [&](std::size_t at) { return hay.compare(at, needle.size(), needle) == 0; };
    std::size_t found = std::u16string_view::npos;
    // An anchored search tries a single position: the start of the range, or its end when
    // searching backwards.
    if (anchored) {
        std::size_t at = backwards ? last : 0;
        if (matchesAt(at))
            found = at;
    } else if (backwards) {
        found = hay.rfind(needle);
    } else {
        found = hay.find(needle);
    }
    if (found == std::u16string_view::npos)
        return false;
    // The match was found relative to the range, so its start is added back: position 2 in a range
    // starting at 5 is reported as 7.
    if (result)
        *result = CFRangeMake(searchRange.location + CFIndex(found), CFIndex(needle.size()));
    return true;
}

// Applies an ICU case mapping to the whole buffer.
template <class Mapper> void mapCase(std::u16string& s, Mapper map)
{
    if (s.empty())
        return;
    // Mapping goes into a second buffer, so the text is replaced only after success and an ICU
    // error leaves it untouched. The length can change: upper-casing "ß" gives "SS", so the first
    // attempt with one unit overflows and the second gets the reported two.
    std::u16string out(s.size(), u'\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode err = U_ZERO_ERROR;
        // The empty locale name selects ICU's root rules, so the result does not depend on the
        // user's language.
        int32_t n = map(icu(out.data()), int32_t(out.size()), icu(s.data()), int32_t(s.size()), "", &err);
        if (err == U_BUFFER_OVERFLOW_ERROR) {
            out.assign(std::size_t(n), u'\0');
            continue;
        }
        if (U_FAILURE(err))
            return;
        out.resize(std::size_t(n));
        s = std::move(out);
        return;
    }
}

bool isSpace(char16_t c)
{
    // Testing single units is enough, as all Unicode white space lies below U+10000.
    return u_isUWhiteSpace(c);
}

std::size_t skipSpace(std::u16string_view v)
{
    std::size_t i = 0;
    while (i < v.size() && isSpace(v[i]))
        ++i;
    return i;
}

} // namespace

extern "C" {

// The range applies to the first string only; the second is compared whole. A range that does not
// fit yields "equal". Localized comparison goes to the collator at once and skips the normalizing
// and folding below.
CFComparisonResult CFStringCompareWithOptions(CFStringRef theString1, CFStringRef theString2,
    CFRange rangeToCompare, CFStringCompareFlags compareOptions)
{
    std::u16string_view a = view(theString1);
    std::u16string_view b = view(theString2);
    if (!rangeInside(rangeToCompare, a.size()))
        return kCFCompareEqualTo;
    a = a.substr(std::size_t(rangeToCompare.location), std::size_t(rangeToCompare.length));
    if (compareOptions & kCFCompareLocalized)
        return compareLocalized(a, b, compareOptions);
    // These strings, and the folded ones further down, own the text behind a and b, so they must
    // live until compareUnits returns.
    std::u16string na;
    std::u16string nb;
    // Decomposition comes before folding: "É" as U+00C9 and "e" followed by U+0301 first become E
    // + U+0301 and e + U+0301, and then fold to the same units.
    if (compareOptions & kCFCompareNonliteral) {
        na = normalizeNFD(a);
        nb = normalizeNFD(b);
        a = na;
        b = nb;
    }
    std::u16string fa;
    std::u16string fb;
    if (compareOptions & kCFCompareCaseInsensitive) {
        fa = foldCase(a);
        fb = foldCase(b);
        a = fa;
        b = fb;
    }
    return compareUnits(a, b, compareOptions & kCFCompareNumerically);
}

CFComparisonResult CFStringCompare(
    CFStringRef theString1, CFStringRef theString2, CFStringCompareFlags compareOptions)
{
    return CFStringCompareWithOptions(
        theString1, theString2, CFRangeMake(0, CFStringGetLength(theString1)), compareOptions);
}

Boolean CFStringFindWithOptions(CFStringRef theString, CFStringRef stringToFind, CFRange rangeToSearch,
    CFStringCompareFlags searchOptions, CFRange* result)
{
    return findIn(view(theString), view(stringToFind), rangeToSearch, searchOptions, result);
}

CFRange CFStringFind(CFStringRef theString, CFStringRef stringToFind, CFStringCompareFlags compareOptions)
{
    // Preset to "not found", though the failure path returns its own value and r is read only
    // after a match.
    CFRange r = CFRangeMake(kCFNotFound, 0);
    std::u16string_view v = view(theString);
    if (!findIn(v, view(stringToFind), CFRangeMake(0, CFIndex(v.size())), compareOptions, &r))
        return CFRangeMake(kCFNotFound, 0);
    return r;
}

Boolean CFStringHasPrefix(CFStringRef theString, CFStringRef prefix)
{
    std::u16string_view v = view(theString);
    return findIn(v, view(prefix), CFRangeMake(0, CFIndex(v.size())), kCFCompareAnchored, nullptr);
}

Boolean CFStringHasSuffix(CFStringRef theString, CFStringRef suffix)
{
    // Backwards and anchored together try only the last position where the suffix fits.
    std::u16string_view v = view(theString);
    return findIn(v, view(suffix), CFRangeMake(0, CFIndex(v.size())),
        kCFCompareAnchored | kCFCompareBackwards, nullptr);
}

// Reads optional white space, one sign and the ASCII digits up to the first other character: "
// -12abc" gives -12, and text without digits gives 0. Values outside the 32-bit range are clamped
// to its ends.
SInt32 CFStringGetIntValue(CFStringRef str)
{
    std::u16string_view v = view(str);
    std::size_t i = skipSpace(v);
    bool negative = false;
    if (i < v.size() && (v[i] == u'-' || v[i] == u'+')) {
        negative = v[i] == u'-';
        ++i;
    }
    long long value = 0;
    bool overflow = false;
    for (; i < v.size() && isDigit(v[i]); ++i) {
        if (!overflow) {
            value = value * 10 + (v[i] - u'0');
            // The bound is the magnitude of INT32_MIN, so "-2147483648" is still read exactly.
            // Accumulation stops once it is passed, so value never exceeds 21474836489 and cannot
            // overflow a long long.
            if (value > 2147483648LL)
                overflow = true;
        }
    }
    if (negative)
        value = -value;
    // Positive 2147483648 gets past the loop without setting the flag and is caught by the second
    // test.
    if (overflow || value > INT32_MAX)
        return negative ? INT32_MIN : INT32_MAX;
    return SInt32(value);
}

double CFStringGetDoubleValue(CFStringRef str)
{
    std::u16string_view v = view(str);
    std::size_t i = skipSpace(v);
    std::string ascii;
    // A number consists of ASCII only, so the copy can end at the first other character.
    for (; i < v.size() && v[i] < 0x80; ++i)
        ascii.push_back(char(v[i]));
    const char* first = ascii.data();
    const char* end = ascii.data() + ascii.size();
    bool negative = false;
    if (first != end && (*first == '+' || *first == '-')) {
        negative = *first == '-';
        ++first;
        // from_chars takes the sign itself only as '-', and only once.
        if (first != end && (*first == '+' || *first == '-'))
            return 0.0;
    }
    double value = 0.0;
    // from_chars ignores the locale, so the decimal separator is always '.', and "1,5" gives 1. It
    // stops at the first character that does not belong to the number.
    auto [ptr, ec] = std::from_chars(first, end, value, std::chars_format::general);
    if (ptr == first)
        return 0.0;
    // from_chars leaves value unchanged when the number is out of range, so strtod_l parses the
    // same characters again and supplies the infinity or the tiny value: "1e999" becomes infinity.
    // The sign was stripped before and is applied to both results below.
    if (ec == std::errc::result_out_of_range)
        value
            = strtod_l(std::string(first, ptr).c_str(), nullptr, cf::str::cLocale()); // overflow or underflow
    return negative ? -value : value;
}

void CFStringLowercase(CFMutableStringRef theString, CFLocaleRef)
{
    if (__CFString* s = cf::str::mutableString(theString))
        mapCase(s->buffer(), u_strToLower);
}

void CFStringUppercase(CFMutableStringRef theString, CFLocaleRef)
{
    if (__CFString* s = cf::str::mutableString(theString))
        mapCase(s->buffer(), u_strToUpper);
}

void CFStringTrimWhitespace(CFMutableStringRef theString)
{
    __CFString* s = cf::str::mutableString(theString);
    if (!s)
        return;
    std::u16string& b = s->buffer();
    std::size_t start = skipSpace(b);
    std::size_t end = b.size();
    // Stopping at start matters for text that is all white space: start then equals the length,
    // and the result is empty.
    while (end > start && isSpace(b[end - 1]))
        --end;
    b = b.substr(start, end - start);
}

} // extern "C"
