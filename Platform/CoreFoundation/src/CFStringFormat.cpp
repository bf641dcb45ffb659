// The format engine of CFStringCreateWithFormat. The caller's format is parsed here, one
// conversion at a time; only a conversion rebuilt from the parsed parts ever reaches
// snprintf, so no text of the caller is used as a C format.

#include "CFStringPrivate.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>

namespace cf::str
{

locale_t cLocale()
{
    static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    return c;
}

namespace
{

struct Spec {
    bool leftAlign = false;
    std::string flags; // as written, for snprintf
    int width = -1;
    int precision = -1;
    enum class Length { None, HH, H, L, LL, BigL, Z, T, J } length = Length::None;
};

bool isFlag(char16_t c)
{
    return c == u'-' || c == u'+' || c == u' ' || c == u'#' || c == u'0' || c == u'\'';
}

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
    for (std::size_t i = 0; i < n; ++i)
        out.push_back(static_cast<unsigned char>(text[i]));
}

// snprintf in the "C" locale, so that numbers never take the user's decimal comma.
template <class T> void appendC(std::u16string& out, const std::string& spec, T value)
{
    char small[128];
    locale_t previous = uselocale(cLocale());
    int n = std::snprintf(small, sizeof small, spec.c_str(), value);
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
        if (cut > 0 && text[cut - 1] >= 0xD800 && text[cut - 1] <= 0xDBFF)
            --cut;
        text = text.substr(0, cut);
    }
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
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        out.push_back(0xFFFD);
    } else if (c >= 0x10000) {
        c -= 0x10000;
        out.push_back(char16_t(0xD800 + (c >> 10)));
        out.push_back(char16_t(0xDC00 + (c & 0x3FF)));
    } else {
        out.push_back(char16_t(c));
    }
}

} // namespace

void appendFormat(std::u16string& out, std::u16string_view f, va_list args)
{
    va_list ap;
    va_copy(ap, args);
    const std::size_t n = f.size();
    std::size_t i = 0;
    while (i < n) {
        if (f[i] != u'%') {
            std::size_t next = f.find(u'%', i);
            if (next == std::u16string_view::npos)
                next = n;
            out.append(f.substr(i, next - i));
            i = next;
            continue;
        }
        const std::size_t start = i++;
        Spec s;
        while (i < n && isFlag(f[i])) {
            if (f[i] == u'-')
                s.leftAlign = true;
            s.flags.push_back(char(f[i]));
            ++i;
        }
        if (i < n && f[i] == u'*') {
            int w = va_arg(ap, int);
            if (w < 0) {
                s.leftAlign = true;
                s.flags.push_back('-');
                w = w == INT_MIN ? INT_MAX : -w;
            }
            s.width = w;
            ++i;
        } else if (i < n && f[i] >= u'1' && f[i] <= u'9') {
            s.width = readNumber(f, i);
        }
        if (i < n && f[i] == u'.') {
            ++i;
            if (i < n && f[i] == u'*') {
                int p = va_arg(ap, int);
                s.precision = p < 0 ? -1 : p;
                ++i;
            } else {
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
        if (i >= n) { // unfinished: keep the text as written
            out.append(f.substr(start));
            break;
        }
        const char16_t conversion = f[i++];
        switch (conversion) {
        case u'd':
        case u'i': {
            long long v;
            switch (s.length) {
            case Spec::Length::HH:
                v = static_cast<signed char>(va_arg(ap, int));
                break;
            case Spec::Length::H:
                v = static_cast<short>(va_arg(ap, int));
                break;
            case Spec::Length::L:
                v = va_arg(ap, long);
                break;
            case Spec::Length::LL:
                v = va_arg(ap, long long);
                break;
            case Spec::Length::Z:
                v = va_arg(ap, ssize_t);
                break;
            case Spec::Length::T:
                v = va_arg(ap, ptrdiff_t);
                break;
            case Spec::Length::J:
                v = va_arg(ap, intmax_t);
                break;
            default:
                v = va_arg(ap, int);
                break;
            }
            appendC(out, cSpec(s, lengthText(Spec::Length::LL), char(conversion)), v);
            break;
        }
        case u'u':
        case u'o':
        case u'x':
        case u'X': {
            unsigned long long v;
            switch (s.length) {
            case Spec::Length::HH:
                v = static_cast<unsigned char>(va_arg(ap, unsigned));
                break;
            case Spec::Length::H:
                v = static_cast<unsigned short>(va_arg(ap, unsigned));
                break;
            case Spec::Length::L:
                v = va_arg(ap, unsigned long);
                break;
            case Spec::Length::LL:
                v = va_arg(ap, unsigned long long);
                break;
            case Spec::Length::Z:
                v = va_arg(ap, size_t);
                break;
            case Spec::Length::T:
                v = static_cast<unsigned long long>(va_arg(ap, ptrdiff_t));
                break;
            case Spec::Length::J:
                v = va_arg(ap, uintmax_t);
                break;
            default:
                v = va_arg(ap, unsigned);
                break;
            }
            appendC(out, cSpec(s, lengthText(Spec::Length::LL), char(conversion)), v);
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
            if (s.length == Spec::Length::BigL)
                appendC(out, cSpec(s, "L", char(conversion)), va_arg(ap, long double));
            else
                appendC(out, cSpec(s, "", char(conversion)), va_arg(ap, double));
            break;
        case u'c': {
            char16_t text[2];
            std::u16string wide;
            if (s.length == Spec::Length::L) {
                appendCodePoint(wide, static_cast<unsigned long>(va_arg(ap, wint_t)));
                appendPadded(out, wide, s, false);
            } else {
                text[0] = kMacRomanToUnicode[static_cast<unsigned char>(va_arg(ap, int))];
                appendPadded(out, std::u16string_view(text, 1), s, false);
            }
            break;
        }
        case u's': {
            if (s.length == Spec::Length::L) {
                const wchar_t* w = va_arg(ap, const wchar_t*);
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
            const char* c = va_arg(ap, const char*);
            if (!c) {
                appendPadded(out, u"(null)", s, true);
                break;
            }
            // The precision bounds the bytes read: the text need not be terminated within it.
            std::size_t len = s.precision >= 0 ? strnlen(c, std::size_t(s.precision)) : std::strlen(c);
            appendPadded(out, decodeCText(std::string_view(c, len)), s, false);
            break;
        }
        case u'@': {
            CFTypeRef obj = va_arg(ap, CFTypeRef);
            if (const __CFString* str = cf::as<__CFString>(obj))
                appendPadded(out, str->view(), s, true);
            else
                appendPadded(out, decodeCText(cf::describe(obj)), s, true);
            break;
        }
        case u'p': {
            char text[32];
            int len = std::snprintf(text, sizeof text, "0x%llx",
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(va_arg(ap, void*))));
            std::u16string wide;
            appendASCII(wide, text, std::size_t(len));
            appendPadded(out, wide, s, false);
            break;
        }
        case u'n':
            (void)va_arg(ap, void*); // never written through
            break;
        case u'%':
            out.push_back(u'%');
            break;
        default:
            out.append(f.substr(start, i - start));
            break;
        }
    }
    va_end(ap);
}

} // namespace cf::str
