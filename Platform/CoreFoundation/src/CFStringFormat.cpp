// The format engine of CFStringCreateWithFormat. The caller's format is parsed here, one
// conversion at a time; only a conversion rebuilt from the parsed parts ever reaches
// snprintf, so no text of the caller is used as a C format.

#include "CFStringPrivate.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

namespace cf::str
{

// Expands a printf-style format and its arguments into UTF-16 text. Under appendFormat,
// parseConversion turns each '%' sequence into a Conversion, kindOf names the C type to fetch for
// it, and readArg fills a table of Arg values in list order. Only then is output written, in
// format order, since a conversion may name a later argument than the one after it. resolvedSpec
// supplies the "*" values and render produces the text. Numbers go through snprintf under the
// locale from cLocale, while characters, strings, objects and pointers are padded by appendPadded.
locale_t cLocale()
{
    // Created on the first call and kept from then on; C++ runs the initialiser of a local static
    // once even when several threads arrive together.
    static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    return c;
}

namespace
{

// A width or precision of -1 means "not given", which differs from 0: "%.0f" asks for no decimals,
// "%f" for the default six. The '-' flag is held twice, in flags for snprintf and in leftAlign for
// appendPadded.
struct Spec {
    bool leftAlign = false;
    std::string flags; // as written, for snprintf
    int width = -1;
    int precision = -1;
    enum class Length { None, HH, H, L, LL, BigL, Z, T, J } length = Length::None;
};

// '0' counts as a flag, so a literal width can only start with 1 to 9: in "%08d" the 0 goes to the
// flags and 8 is the width.
bool isFlag(char16_t c)
{
    return c == u'-' || c == u'+' || c == u' ' || c == u'#' || c == u'0' || c == u'\'';
}

// Advances i past the digits and answers their value, or 0 with i unchanged when there are none.
// The value sticks at INT_MAX: "2147483650" gives 2147483647, and any further digits are skipped
// without being added.
int readNumber(std::u16string_view f, std::size_t& i)
{
    long long v = 0;
    while (i < f.size() && f[i] >= u'0' && f[i] <= u'9') {
        if (v < INT_MAX)
            v = std::min<long long>(v * 10 + (f[i] - u'0'), INT_MAX);
        ++i;
    }
    return int(v);
}

const char* lengthText(Spec::Length l)
{
    switch (l) {
    case Spec::Length::BigL:
        return "L";
    default:
        return "ll"; // every integer is passed to snprintf as a long long
    }
}

// Flags "-", width 8, precision 3, length "ll" and conversion 'd' give "%-8.3lld". The length must
// match the type of the value handed to appendC, because snprintf fetches its argument by this
// text alone.
std::string cSpec(const Spec& s, const char* length, char conversion)
{
    std::string spec(1, '%');
    spec += s.flags;
    if (s.width >= 0)
        spec += std::to_string(s.width);
    if (s.precision >= 0) {
        spec += '.';
        spec += std::to_string(s.precision);
    }
    spec += length;
    spec += conversion;
    return spec;
}

void appendASCII(std::u16string& out, const char* text, std::size_t n)
{
    out.reserve(out.size() + n);
    // Going through unsigned char keeps a byte from being sign-extended into a 0xFFxx unit where
    // char is signed.
    for (std::size_t i = 0; i < n; ++i)
        out.push_back(static_cast<unsigned char>(text[i]));
}

// snprintf in the "C" locale, so that numbers never take the user's decimal comma.
template <class T> void appendC(std::u16string& out, const std::string& spec, T value)
{
    char small[128];
    // uselocale changes the calling thread only, so other threads keep their own locale meanwhile.
    locale_t previous = uselocale(cLocale());
    int n = std::snprintf(small, sizeof small, spec.c_str(), value);
    // snprintf answers the full length without the NUL, so 127 characters fit in small and 128 do
    // not. A longer result, such as that of "%.200f", is formatted again into n + 1 bytes. A
    // negative answer means failure and appends nothing.
    if (n >= 0 && std::size_t(n) < sizeof small) {
        appendASCII(out, small, std::size_t(n));
    } else if (n > 0) {
        std::string big(std::size_t(n) + 1, '\0');
        std::snprintf(big.data(), big.size(), spec.c_str(), value);
        appendASCII(out, big.data(), std::size_t(n));
    }
    uselocale(previous);
}

// Text conversions: precision cuts (in UTF-16 units, never inside a pair), width pads with spaces.
void appendPadded(std::u16string& out, std::u16string_view text, const Spec& s, bool applyPrecision)
{
    if (applyPrecision && s.precision >= 0 && std::size_t(s.precision) < text.size()) {
        std::size_t cut = std::size_t(s.precision);
        // A high surrogate just before the cut would lose its partner, so the cut moves back by
        // one. With precision 3 and "ab" followed by a pair, text[2] is the high half and only
        // "ab" is kept.
        if (cut > 0 && text[cut - 1] >= 0xD800 && text[cut - 1] <= 0xDBFF)
            --cut;
        text = text.substr(0, cut);
    }
    // Measured after the cut: "%5.2s" style padding of two kept units adds 3 spaces. A text wider
    // than the width is left whole.
    std::size_t pad
        = s.width > 0 && std::size_t(s.width) > text.size() ? std::size_t(s.width) - text.size() : 0;
    if (!s.leftAlign)
        out.append(pad, u' ');
    out += text;
    if (s.leftAlign)
        out.append(pad, u' ');
}

void appendCodePoint(std::u16string& out, unsigned long c)
{
    // Surrogate values and anything above 0x10FFFF are not characters, and become U+FFFD rather
    // than a broken pair.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        out.push_back(0xFFFD);
    } else if (c >= 0x10000) {
        // For U+1F600 the remainder is 0xF600: its top bits, 0x3D, give 0xD83D and its low ten
        // bits, 0x200, give 0xDE00.
        c -= 0x10000;
        out.push_back(char16_t(0xD800 + (c >> 10)));
        out.push_back(char16_t(0xDC00 + (c & 0x3FF)));
    } else {
        out.push_back(char16_t(c));
    }
}

// One argument of the caller's list, read with the type its conversion names.
enum class ArgKind : unsigned char {
    None,
    Int,
    UInt,
    Long,
    ULong,
    LongLong,
    ULongLong,
    Size,
    SSize,
    PtrDiff,
    IntMax,
    UIntMax,
    WInt,
    Double,
    LongDouble,
    Pointer,
};

// Fields that readArg does not fill for the kind stay zero. If "%1$d %1$s" share a position, it is
// read as an int and the second conversion sees a null p, not the integer taken as an address.
struct Arg {
    ArgKind kind = ArgKind::None;
    long long s = 0;
    unsigned long long u = 0;
    double d = 0;
    long double ld = 0;
    const void* p = nullptr;
};

// Numbered arguments ("%3$d") beyond this are not read: their conversions stay as written.
constexpr int kMaxArguments = 64;

// Keeps offsets into the format, so that a conversion which cannot be carried out can be copied
// back exactly as written.
struct Conversion {
    std::size_t start = 0; // the '%'
    std::size_t end = 0; // one past the conversion character
    Spec spec;
    char16_t conversion = 0;
    int arg = -1; // 0-based index of the value; -1 when the conversion takes none
    int widthArg = -1; // "*": the index of the width
    int precisionArg = -1;
    bool known = false;
};

// The h and hh lengths fall to the default cases because C promotes char and short arguments to
// int; render narrows them afterwards. None marks a conversion character that is not supported,
// and parseConversion relies on that to set known.
ArgKind kindOf(const Conversion& c)
{
    using L = Spec::Length;
    switch (c.conversion) {
    case u'd':
    case u'i':
        switch (c.spec.length) {
        case L::L:
            return ArgKind::Long;
        case L::LL:
            return ArgKind::LongLong;
        case L::Z:
            return ArgKind::SSize;
        case L::T:
            return ArgKind::PtrDiff;
        case L::J:
            return ArgKind::IntMax;
        default:
            return ArgKind::Int;
        }
    case u'u':
    case u'o':
    case u'x':
    case u'X':
        switch (c.spec.length) {
        case L::L:
            return ArgKind::ULong;
        case L::LL:
            return ArgKind::ULongLong;
        case L::Z:
            return ArgKind::Size;
        case L::T:
            return ArgKind::PtrDiff;
        case L::J:
            return ArgKind::UIntMax;
        default:
            return ArgKind::UInt;
        }
    case u'f':
    case u'F':
    case u'e':
    case u'E':
    case u'g':
    case u'G':
    case u'a':
    case u'A':
        return c.spec.length == L::BigL ? ArgKind::LongDouble : ArgKind::Double;
    case u'c':
        return c.spec.length == L::L ? ArgKind::WInt : ArgKind::Int;
    case u's':
    case u'@':
    case u'p':
    case u'n':
        return ArgKind::Pointer;
    default:
        return ArgKind::None;
    }
}

// ap is taken by reference so that each read moves the caller's list on. The kind must be set
// beforehand, and the calls must follow the order of the arguments.
void readArg(Arg& a, va_list& ap)
{
    switch (a.kind) {
    case ArgKind::Int:
        a.s = va_arg(ap, int);
        break;
    case ArgKind::UInt:
        a.u = va_arg(ap, unsigned);
        break;
    case ArgKind::Long:
        a.s = va_arg(ap, long);
        break;
    case ArgKind::ULong:
        a.u = va_arg(ap, unsigned long);
        break;
    case ArgKind::LongLong:
        a.s = va_arg(ap, long long);
        break;
    case ArgKind::ULongLong:
        a.u = va_arg(ap, unsigned long long);
        break;
    case ArgKind::Size:
        a.u = va_arg(ap, size_t);
        break;
    case ArgKind::SSize:
        a.s = va_arg(ap, ssize_t);
        break;
    case ArgKind::PtrDiff:
        a.s = va_arg(ap, ptrdiff_t);
        break;
    case ArgKind::IntMax:
        a.s = va_arg(ap, intmax_t);
        break;
    case ArgKind::UIntMax:
        a.u = va_arg(ap, uintmax_t);
        break;
    case ArgKind::WInt:
        a.u = va_arg(ap, wint_t);
        break;
    case ArgKind::Double:
        a.d = va_arg(ap, double);
        break;
    case ArgKind::LongDouble:
        a.ld = va_arg(ap, long double);
        break;
    case ArgKind::Pointer:
        a.p = va_arg(ap, const void*);
        break;
    case ArgKind::None:
        break;
    }
    // Every integer is also kept in the other signedness, for a position two conversions share.
    switch (a.kind) {
    case ArgKind::Int:
    case ArgKind::Long:
    case ArgKind::LongLong:
    case ArgKind::SSize:
    case ArgKind::PtrDiff:
    case ArgKind::IntMax:
        a.u = static_cast<unsigned long long>(a.s);
        break;
    case ArgKind::UInt:
    case ArgKind::ULong:
    case ArgKind::ULongLong:
    case ArgKind::Size:
    case ArgKind::UIntMax:
    case ArgKind::WInt:
        a.s = static_cast<long long>(a.u);
        break;
    default:
        break;
    }
}

// "n$" after a '%' or a '*': the 1-based position n, or 0 when there is none (i unchanged).
int readPosition(std::u16string_view f, std::size_t& i)
{
    if (i >= f.size() || f[i] < u'1' || f[i] > u'9')
        return 0;
    // Scans with a copy of i, since the digits may turn out to be a width: in "%10d" no '$'
    // follows, and the caller must still find the 10.
    std::size_t j = i;
    const int n = readNumber(f, j);
    if (j >= f.size() || f[j] != u'$')
        return 0;
    i = j + 1;
    return n;
}

// Parses the conversion at f[i] == '%'. Answers false for an unfinished one (the rest of the
// format is then kept as written). Positions are 0-based; next is the next unnumbered one.
bool parseConversion(std::u16string_view f, std::size_t i, int& next, Conversion& c)
{
    const std::size_t n = f.size();
    // Remembered because a "*" advances next before the conversion character shows whether the
    // conversion is known.
    const int firstNext = next;
    c.start = i++;
    Spec& s = c.spec;
    const int position = readPosition(f, i);
    while (i < n && isFlag(f[i])) {
        if (f[i] == u'-')
            s.leftAlign = true;
        s.flags.push_back(char(f[i]));
        ++i;
    }
    // Unnumbered values are taken in the order width, precision, value, as in C: "%*.*f" at the
    // start of a format uses indexes 0, 1 and 2.
    if (i < n && f[i] == u'*') {
        ++i;
        const int p = readPosition(f, i);
        c.widthArg = p > 0 ? p - 1 : next++;
    } else if (i < n && f[i] >= u'1' && f[i] <= u'9') {
        s.width = readNumber(f, i);
    }
    if (i < n && f[i] == u'.') {
        ++i;
        if (i < n && f[i] == u'*') {
            ++i;
            const int p = readPosition(f, i);
            c.precisionArg = p > 0 ? p - 1 : next++;
        } else {
            // A dot without digits gives precision 0, not "not given".
            s.precision = readNumber(f, i);
        }
    }
    if (i < n) {
        switch (f[i]) {
        case u'h':
            ++i;
            s.length = Spec::Length::H;
            if (i < n && f[i] == u'h') {
                ++i;
                s.length = Spec::Length::HH;
            }
            break;
        case u'l':
            ++i;
            s.length = Spec::Length::L;
            if (i < n && f[i] == u'l') {
                ++i;
                s.length = Spec::Length::LL;
            }
            break;
        case u'q':
            ++i;
            s.length = Spec::Length::LL;
            break;
        case u'L':
            ++i;
            s.length = Spec::Length::BigL;
            break;
        case u'z':
            ++i;
            s.length = Spec::Length::Z;
            break;
        case u't':
            ++i;
            s.length = Spec::Length::T;
            break;
        case u'j':
            ++i;
            s.length = Spec::Length::J;
            break;
        default:
            break;
        }
    }
    // The format ended before a conversion character, as in "50%".
    if (i >= n)
        return false;
    c.conversion = f[i++];
    c.end = i;
    c.known = c.conversion == u'%' || kindOf(c) != ArgKind::None;
    if (!c.known) {
        // Stays as written and takes nothing, not even the "*" values it named.
        next = firstNext;
        c.widthArg = c.precisionArg = -1;
        return true;
    }
    if (c.conversion != u'%') {
        if (position > 0) {
            c.arg = position - 1;
            // Unnumbered conversions continue after the numbered one: in "%2$d %d" the second
            // reads the third argument.
            next = position;
        } else {
            c.arg = next++;
        }
    }
    return true;
}

// The width and precision of a conversion, with its "*" values filled in.
Spec resolvedSpec(const Conversion& c, const std::vector<Arg>& args)
{
    Spec s = c.spec;
    if (c.widthArg >= 0) {
        // The indexes are not checked here; appendFormat must have found both readable first.
        int w = static_cast<int>(args[std::size_t(c.widthArg)].s);
        // As in C, a negative width means left alignment: -8 becomes the '-' flag with width 8.
        // INT_MIN has no positive counterpart in int, so it is taken as INT_MAX.
        if (w < 0) {
            s.leftAlign = true;
            s.flags.push_back('-');
            w = w == INT_MIN ? INT_MAX : -w;
        }
        s.width = w;
    }
    if (c.precisionArg >= 0) {
        const int p = static_cast<int>(args[std::size_t(c.precisionArg)].s);
        // A negative precision from the list counts as not given.
        s.precision = p < 0 ? -1 : p;
    }
    return s;
}

void render(std::u16string& out, std::u16string_view f, const Conversion& c, const Spec& s, const Arg& a)
{
    using L = Spec::Length;
    switch (c.conversion) {
    case u'd':
    case u'i': {
        // The value is cut back to the type this conversion names, which may be narrower than the
        // one read. Where long has 64 bits, "%1$ld %1$d" with 4294967297 prints that number and
        // then 1.
        long long v = a.s;
        if (s.length == L::HH)
            v = static_cast<signed char>(v);
        else if (s.length == L::H)
            v = static_cast<short>(v);
        else if (a.kind == ArgKind::Int || s.length == L::None || s.length == L::BigL)
            v = static_cast<int>(v);
        appendC(out, cSpec(s, lengthText(L::LL), char(c.conversion)), v);
        break;
    }
    case u'u':
    case u'o':
    case u'x':
    case u'X': {
        // u may hold a sign-extended int: -1 in "%1$d %1$x" must print as ffffffff, so the upper
        // half is dropped here.
        unsigned long long v = a.u;
        if (s.length == L::HH)
            v = static_cast<unsigned char>(v);
        else if (s.length == L::H)
            v = static_cast<unsigned short>(v);
        else if (s.length == L::None || s.length == L::BigL)
            v = static_cast<unsigned>(v);
        appendC(out, cSpec(s, lengthText(L::LL), char(c.conversion)), v);
        break;
    }
    case u'f':
    case u'F':
    case u'e':
    case u'E':
    case u'g':
    case u'G':
    case u'a':
    case u'A':
        // Chosen by the kind that was read, not by this conversion's own length, since a shared
        // position fills either d or ld.
        if (a.kind == ArgKind::LongDouble)
            appendC(out, cSpec(s, "L", char(c.conversion)), a.ld);
        else
            appendC(out, cSpec(s, "", char(c.conversion)), a.d);
        break;
    case u'c': {
        std::u16string wide;
        if (s.length == L::L) {
            appendCodePoint(wide, static_cast<unsigned long>(a.u));
        } else {
            // The cast keeps the index within the 256 entries of the table, whatever int was
            // passed.
            wide.push_back(kMacRomanToUnicode[static_cast<unsigned char>(a.s)]);
        }
        appendPadded(out, wide, s, false);
        break;
    }
    case u's': {
        if (s.length == L::L) {
            const auto* w = static_cast<const wchar_t*>(a.p);
            std::u16string text;
            if (!w) {
                text = u"(null)";
            } else {
                for (std::size_t k = 0; w[k] && (s.precision < 0 || k < std::size_t(s.precision)); ++k)
                    appendCodePoint(text, static_cast<unsigned long>(w[k]));
            }
            appendPadded(out, text, s, false);
            break;
        }
        const auto* text = static_cast<const char*>(a.p);
        if (!text) {
            appendPadded(out, u"(null)", s, true);
            break;
        }
        // The precision bounds the bytes read: the text need not be terminated within it.
        std::size_t len = s.precision >= 0 ? strnlen(text, std::size_t(s.precision)) : std::strlen(text);
        appendPadded(out, decodeCText(std::string_view(text, len)), s, false);
        break;
    }
    case u'@': {
        CFTypeRef obj = a.p;
        // For objects the precision counts UTF-16 units of the finished text, whereas for "%s" it
        // counts bytes of the source.
        if (const __CFString* str = cf::as<__CFString>(obj))
            appendPadded(out, str->view(), s, true);
        else
            appendPadded(out, decodeCText(cf::describe(obj)), s, true);
        break;
    }
    case u'p': {
        // "0x", at most 16 digits for a 64-bit value and the NUL need 19 bytes.
        char text[32];
        int len = std::snprintf(text, sizeof text, "0x%llx",
            static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(a.p)));
        std::u16string wide;
        appendASCII(wide, text, std::size_t(len));
        appendPadded(out, wide, s, false);
        break;
    }
    // The pointer still takes its place in the list, so later conversions keep their own
    // arguments.
    case u'n': // never written through
        break;
    default:
        out.append(f.substr(c.start, c.end - c.start));
        break;
    }
}

} // namespace

// Two passes: the conversions are parsed first, so that each argument is read once, in the
// order of the list, with the type the conversion naming its position gives it ("%2$d %1$@").
// An argument no conversion names cannot be read past safely: the conversions from that
// position on stay as written.
void appendFormat(std::u16string& out, std::u16string_view f, va_list args)
{
    std::vector<Conversion> conversions;
    int next = 0;
    // The search resumes after the whole conversion, so the second '%' of "%%" does not start
    // another one.
    for (std::size_t i = f.find(u'%'); i != std::u16string_view::npos; i = f.find(u'%', i)) {
        Conversion c;
        if (!parseConversion(f, i, next, c))
            break; // unfinished: kept as written with the rest of the format
        i = c.end;
        conversions.push_back(std::move(c));
    }

    std::vector<Arg> table(kMaxArguments);
    // The first conversion to name a position settles its type; later claims, and indexes outside
    // the table, are ignored.
    auto claim = [&table](int index, ArgKind kind) {
        if (index >= 0 && index < kMaxArguments && table[std::size_t(index)].kind == ArgKind::None)
            table[std::size_t(index)].kind = kind;
    };
    for (const Conversion& c : conversions) {
        claim(c.widthArg, ArgKind::Int);
        claim(c.precisionArg, ArgKind::Int);
        if (c.arg >= 0)
            claim(c.arg, kindOf(c));
    }
    std::size_t available = 0;
    {
        va_list ap;
        // Reading from a copy leaves the caller's list where it was.
        va_copy(ap, args);
        // Stops at the first position without a type, because its size in the list is unknown.
        // With "%1$d %3$d" only one argument is available, and "%3$d" is copied as written.
        while (available < table.size() && table[available].kind != ArgKind::None)
            readArg(table[available++], ap);
        va_end(ap);
    }
    // An index of -1 passes, since it means that no argument is needed.
    auto readable = [available](int index) { return index < 0 || std::size_t(index) < available; };

    std::size_t i = 0;
    for (const Conversion& c : conversions) {
        out.append(f.substr(i, c.start - i));
        i = c.end;
        if (c.conversion == u'%' && c.known) {
            out.push_back(u'%');
            continue;
        }
        if (!c.known || !readable(c.arg) || !readable(c.widthArg) || !readable(c.precisionArg)) {
            out.append(f.substr(c.start, c.end - c.start));
            continue;
        }
        render(out, f, c, resolvedSpec(c, table), c.arg >= 0 ? table[std::size_t(c.arg)] : Arg {});
    }
    // Covers the text after the last conversion, including an unfinished one; with no conversions
    // it is the whole format.
    out.append(f.substr(i));
}

} // namespace cf::str
