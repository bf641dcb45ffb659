/*
 * Parses, builds and edits URLs, and maps file URLs to paths and back. Text enters through
 * __CFURL::create, which checks its characters before the constructor splits it into offsets; the
 * text then stays fixed, and edits build a new URL through the withPath method. Accessors slice
 * the stored text by those offsets and decode escapes only on the way out. File paths come in
 * through fileURLFromPOSIXBytes and go out through decodedPOSIXPath, with HFS paths converted to
 * or from POSIX form at the edge.
 */
#include "CFRuntime.h"
#include "CFStringPrivate.h"
#include <CoreFoundation/CFScoped.h>
#include <CoreFoundation/PathBytes.h>
#include <CoreFoundation/RegularFile.h>
#include <CoreFoundation/TextUtilities.h>

#include <CoreFoundation/CFData.h>
#include <CoreFoundation/CFString.h>
#include <CoreFoundation/CFURL.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{

// Stands for the file system root in HFS paths; posixToHFS writes it and hfsToPOSIX accepts no
// other volume.
constexpr const char* kHFSVolumeName = "Root";

struct Span {
    bool present = false;
    size_t begin = 0;
    size_t length = 0;
};

// RFC 1808 decomposition of a URL string; offsets into the string.
struct Parts {
    bool decomposable = true;
    Span scheme, netLocation, path, parameters, query, fragment;
};

bool isAlpha(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}
bool isAlnum(char c)
{
    return isAlpha(c) || isDigit(c);
}
bool isHex(char c)
{
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
int hexValue(char c)
{
    if (isDigit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return c - 'A' + 10;
}

bool isUnreserved(char c)
{
    return isAlnum(c) || std::strchr("-_.!~*'()", c) != nullptr;
}
bool isReserved(char c)
{
    return c != '\0' && std::strchr(";/?:@&=+$,", c) != nullptr;
}
// Characters that may stand in a URL as they are (RFC 2396, with "#" as the fragment mark and
// the brackets of IPv6 hosts).
bool isURLCharacter(char c)
{
    return isUnreserved(c) || isReserved(c) || c == '#' || c == '[' || c == ']';
}

bool validURLText(std::string_view s)
{
    bool sawHash = false;
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '%') {
            // An escape needs two hex digits inside the text: in "a%4" the "%" is at 1 and 1 + 2
            // reaches the size 3, so it fails.
            if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2]))
                return false;
            i += 2;
            continue;
        }
        if (c == '#') {
            if (sawHash)
                return false;
            sawHash = true;
            continue;
        }
        // Bytes above 0x7F fail here, so non-ASCII text must already be escaped. Empty text passes
        // the whole check.
        if (!isURLCharacter(c))
            return false;
    }
    return true;
}

Parts decompose(std::string_view s)
{
    Parts p;
    size_t end = s.size();
    // The fragment goes first, so a "?", ";" or "/" inside it cannot be taken for a delimiter.
    if (size_t hash = s.find('#'); hash != std::string_view::npos) {
        p.fragment = { true, hash + 1, end - hash - 1 };
        end = hash;
    }
    size_t pos = 0;
    if (end > 0 && isAlpha(s[0])) {
        size_t i = 1;
        while (i < end && (isAlnum(s[i]) || s[i] == '+' || s[i] == '-' || s[i] == '.'))
            ++i;
        if (i < end && s[i] == ':') {
            p.scheme = { true, 0, i };
            pos = i + 1;
        }
    }
    // A host and port without a scheme land here too: "localhost:80" reads as scheme "localhost"
    // followed by "8".
    if (p.scheme.present && (pos >= end || s[pos] != '/')) {
        // "mailto:x": nothing below the scheme can be named.
        p.decomposable = false;
        p.fragment = {};
        return p;
    }
    if (end - pos >= 2 && s[pos] == '/' && s[pos + 1] == '/') {
        size_t i = pos + 2;
        while (i < end && s[i] != '/' && s[i] != '?' && s[i] != ';')
            ++i;
        p.netLocation = { true, pos + 2, i - pos - 2 };
        pos = i;
    }
    // Searched before ";" so that "/a?b;c" keeps "b;c" as its query.
    if (size_t q = s.substr(0, end).find('?', pos); q != std::string_view::npos) {
        p.query = { true, q + 1, end - q - 1 };
        end = q;
    }
    // The first ";" ends the path, even with slashes after it: "/a;x/b" gives path "/a" and
    // parameters "x/b".
    if (size_t semi = s.substr(0, end).find(';', pos); semi != std::string_view::npos) {
        p.parameters = { true, semi + 1, end - semi - 1 };
        end = semi;
    }
    p.path = { true, pos, end - pos };
    return p;
}

// Splits a net location into user info, host and port text.
struct NetLocation {
    bool hasUser = false, hasPassword = false, hasPort = false;
    std::string user, password, host, port;
};

NetLocation splitNetLocation(std::string_view n)
{
    NetLocation r;
    std::string_view hostPort = n;
    // The last "@" ends the user info, and the first ":" inside it ends the user name:
    // "u:p:q@h:80" gives user "u", password "p:q", host "h" and port "80".
    if (size_t at = n.rfind('@'); at != std::string_view::npos) {
        std::string_view info = n.substr(0, at);
        hostPort = n.substr(at + 1);
        r.hasUser = true;
        if (size_t colon = info.find(':'); colon != std::string_view::npos) {
            r.user = info.substr(0, colon);
            r.password = info.substr(colon + 1);
            r.hasPassword = true;
        } else {
            r.user = info;
        }
    }
    size_t hostEnd = hostPort.size();
    // Brackets keep the colons of an IPv6 address out of the port search: "[::1]:8080" gives host
    // "::1" and port "8080". Without a closing bracket the plain rule below applies.
    if (!hostPort.empty() && hostPort[0] == '[') {
        size_t close = hostPort.find(']');
        if (close != std::string_view::npos) {
            r.host = hostPort.substr(1, close - 1);
            if (close + 1 < hostPort.size() && hostPort[close + 1] == ':') {
                r.hasPort = true;
                r.port = hostPort.substr(close + 2);
            }
            return r;
        }
    }
    if (size_t colon = hostPort.rfind(':'); colon != std::string_view::npos) {
        r.hasPort = true;
        r.port = hostPort.substr(colon + 1);
        hostEnd = colon;
    }
    r.host = hostPort.substr(0, hostEnd);
    return r;
}

// ---- UTF-8 and CFString

using cf::str::utf8Of;

CFStringRef makeString(std::string_view s, CFStringEncoding encoding = kCFStringEncodingUTF8)
{
    return CFStringCreateWithBytes(
        nullptr, reinterpret_cast<const UInt8*>(s.data()), CFIndex(s.size()), encoding, false);
}

// Length of the UTF-8 sequence that starts with byte c (1 for stray bytes).
size_t sequenceLength(unsigned char c)
{
    if (c >= 0xF0 && c < 0xF8)
        return 4;
    // Bytes from 0xF8 up also come this way and count as stray, as do the continuation bytes 0x80
    // to 0xBF that fall through to the end.
    if (c >= 0xE0)
        return c < 0xF0 ? 3 : 1;
    if (c >= 0xC0)
        return 2;
    return 1;
}

// Compares whole UTF-8 characters, stepping from one start byte to the next, so a match cannot
// begin in the middle of a character. The min keeps a sequence cut off at the end within the set.
bool contains(std::string_view set, std::string_view character)
{
    for (size_t i = 0; i < set.size();) {
        size_t n = std::min(sequenceLength(static_cast<unsigned char>(set[i])), set.size() - i);
        if (set.substr(i, n) == character)
            return true;
        i += n;
    }
    return false;
}

void appendEscape(std::string& out, unsigned char byte)
{
    static const char digits[] = "0123456789ABCDEF";
    out += '%';
    out += digits[byte >> 4];
    out += digits[byte & 15];
}

// Percent-escapes UTF-8 text; mayStand tells which ASCII characters stand as they are.
template <class Pred>
bool addEscapes(std::string_view text, std::string& out, std::string_view leave, std::string_view extra,
    CFStringEncoding encoding, Pred mayStand)
{
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const size_t n = std::min(sequenceLength(c), text.size() - i);
        std::string_view character = text.substr(i, n);
        i += n;
        // Tested first, so a character in both leave and extra stands as it is.
        if (contains(leave, character)) {
            out += character;
            continue;
        }
        if (c < 0x80 && mayStand(char(c)) && !contains(extra, character)) {
            out += char(c);
            continue;
        }
        // UTF-8 is escaped byte for byte, while other encodings need a conversion first: "é"
        // becomes "%C3%A9" in UTF-8 but "%E9" in Latin-1.
        if (encoding == kCFStringEncodingUTF8 || c < 0x80) {
            for (unsigned char b : character)
                appendEscape(out, b);
            continue;
        }
        CFScoped<CFStringRef> one(makeString(character));
        if (!one)
            return false;
        UInt8 bytes[16];
        CFIndex used = 0;
        // The loss byte 0 forbids substitutes, so a character the encoding lacks converts nothing
        // and the whole call fails; out may already hold earlier text by then.
        const CFIndex converted = CFStringGetBytes(one.get(), CFRangeMake(0, CFStringGetLength(one.get())),
            encoding, 0, false, bytes, sizeof bytes, &used);
        if (converted == 0)
            return false;
        for (CFIndex k = 0; k < used; ++k)
            appendEscape(out, bytes[k]);
    }
    return true;
}

// Decodes %XX escapes to raw bytes; escapes of ASCII characters in leave stay. Used both for
// text (then checked by the caller's encoding) and for file-system bytes.
std::string decodeBytes(std::string_view text, std::string_view leave)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // A "%" without two hex digits is copied as it is. Decoding is a single pass, so "%2541"
        // gives "%41" and not "A".
        if (text[i] == '%' && i + 2 < text.size() && isHex(text[i + 1]) && isHex(text[i + 2])) {
            const char byte = char(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            if (static_cast<unsigned char>(byte) < 0x80 && contains(leave, std::string_view(&byte, 1))) {
                out += text.substr(i, 3);
            } else {
                out += byte;
            }
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

CFStringRef decodedString(
    std::string_view text, CFStringRef leaveEscaped, CFStringEncoding encoding = kCFStringEncodingUTF8)
{
    // Null means no decoding at all; a set means decode everything except the ASCII characters it
    // lists.
    if (!leaveEscaped)
        return makeString(text);
    return makeString(decodeBytes(text, utf8Of(leaveEscaped)), encoding);
}

std::string currentDirectory()
{
    std::vector<char> buffer(4096);
    // getcwd reports ERANGE when the buffer is too small, so it doubles from 4096 until the path
    // fits; any other error falls back to the root.
    while (!getcwd(buffer.data(), buffer.size())) {
        if (errno != ERANGE)
            return "/";
        buffer.resize(buffer.size() * 2);
    }
    return buffer.data();
}

} // namespace

// ---- the object

struct __CFURL : cf::Object {
    static CFTypeID staticTypeID()
    {
        static const CFTypeID id = cf::registerType("CFURL");
        return id;
    }
    // m_parts holds offsets into m_text, so m_text must be declared, and thereby initialised,
    // first. The text is expected to have passed validURLText; create sees to that.
    explicit __CFURL(std::string text)
        : cf::Object(staticTypeID())
        , m_text(std::move(text))
        , m_parts(decompose(m_text))
    {
        m_string.reset(makeString(m_text));
    }

    bool equal(const cf::Object& other) const override
    {
        return m_text == static_cast<const __CFURL&>(other).m_text;
    }
    CFHashCode hash() const override { return std::hash<std::string>()(m_text); }
    std::string describe() const override { return m_text; }

    // The view points into m_text and is valid only while this object lives. An absent span gives
    // an empty view, so check present where that matters.
    std::string_view part(const Span& s) const { return std::string_view(m_text).substr(s.begin, s.length); }

    // A new URL with the path replaced; NULL when that text is no URL.
    CFURLRef withPath(std::string_view newPath) const
    {
        std::string text = m_text.substr(0, m_parts.path.begin);
        text += newPath;
        text += m_text.substr(m_parts.path.begin + m_parts.path.length);
        return create(std::move(text));
    }

    // The only place that constructs a URL, so each one holds checked text.
    static CFURLRef create(std::string text)
    {
        if (!validURLText(text))
            return nullptr;
        return new __CFURL(std::move(text));
    }

    std::string m_text;
    Parts m_parts;
    CFScoped<CFStringRef> m_string;
};

namespace
{

const __CFURL* url(CFURLRef ref)
{
    return cf::as<__CFURL>(ref);
}

// The path of a decomposable URL, or null.
const __CFURL* withPath(CFURLRef ref)
{
    const __CFURL* u = url(ref);
    return u && u->m_parts.decomposable ? u : nullptr;
}

// The net location of a decomposable URL, split; nothing when it has none.
std::optional<NetLocation> netLocationOf(CFURLRef ref)
{
    const __CFURL* u = withPath(ref);
    if (!u || !u->m_parts.netLocation.present)
        return std::nullopt;
    return splitNetLocation(u->part(u->m_parts.netLocation));
}

std::string trimmedPath(std::string_view p)
{
    std::string s(p);
    // Stops at one character so the root survives: "/a//" becomes "/a", "//" becomes "/".
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s;
}

bool equalsIgnoringASCIICase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const char x = a[i] >= 'A' && a[i] <= 'Z' ? char(a[i] + 32) : a[i];
        const char y = b[i] >= 'A' && b[i] <= 'Z' ? char(b[i] + 32) : b[i];
        if (x != y)
            return false;
    }
    return true;
}

// Only a "file" URL without a host, or with the host "localhost" and nothing else in the net
// location, names a file of this machine.
bool isLocalFileURL(const __CFURL& u)
{
    if (!u.m_parts.scheme.present || !equalsIgnoringASCIICase(u.part(u.m_parts.scheme), "file"))
        return false;
    if (!u.m_parts.netLocation.present)
        return true;
    const std::string_view net = u.part(u.m_parts.netLocation);
    return net.empty() || equalsIgnoringASCIICase(net, "localhost");
}

// The decoded POSIX path of a URL; nothing when its components cannot be told apart once
// decoded (an escaped "/" or NUL).
std::optional<std::string> decodedPOSIXPath(const __CFURL& u)
{
    const std::string_view escaped = u.part(u.m_parts.path);
    if (escaped.empty())
        return std::nullopt;
    const std::optional<std::string> posix = pathbytes::unescapedPath(escaped);
    if (!posix)
        return std::nullopt;
    // The trailing slash is dropped here, so "/a/" and "/a" give the same path;
    // CFURLHasDirectoryPath tells them apart.
    return trimmedPath(*posix);
}

// Swaps the two separators, since each is an ordinary character in the other style: "/a:b/c"
// becomes "Root:a/b:c". A relative path gets a leading colon instead of the volume: "a/b" becomes
// ":a:b".
std::string posixToHFS(const std::string& posix)
{
    if (posix.empty() || posix[0] != '/') {
        std::string out = ":";
        for (char c : posix)
            out += c == '/' ? ':' : c == ':' ? '/' : c;
        return out;
    }
    std::string out = kHFSVolumeName;
    out += ':';
    for (size_t i = 1; i < posix.size(); ++i) {
        const char c = posix[i];
        out += c == '/' ? ':' : c == ':' ? '/' : c;
    }
    return out;
}

// An HFS path as an absolute POSIX path; false for a volume other than the root's.
bool hfsToPOSIX(const std::string& hfs, std::string& posix)
{
    std::vector<std::string> components;
    std::string current;
    for (char c : hfs) {
        if (c == ':') {
            components.push_back(current);
            current.clear();
        } else {
            current += c == '/' ? ':' : c;
        }
    }
    components.push_back(current);
    std::string base;
    size_t first = 1;
    // A leading colon means relative to the current directory, while a leading name must be the
    // root volume: "a:b" is refused because "a" is not "Root".
    if (hfs.empty() || hfs[0] == ':') {
        base = currentDirectory();
    } else if (components[0] == kHFSVolumeName) {
        base = "";
    } else {
        return false;
    }
    posix = base;
    for (size_t i = first; i < components.size(); ++i) {
        const std::string& part = components[i];
        if (part.empty() && i + 1 == components.size()) {
            posix += '/'; // trailing ":" names a folder
            break;
        }
        posix += '/';
        // An empty component inside the path is two colons in a row and goes up one folder:
        // "Root:a::b" becomes "/a/../b", with the ".." left unresolved.
        posix += part.empty() ? std::string("..") : part;
    }
    if (posix.empty())
        posix = "/";
    return true;
}

CFURLRef fileURLFromPOSIXBytes(std::string path, bool isDirectory)
{
    // C path functions stop at the first NUL, so the URL would name a different file than the
    // bytes say.
    if (path.find('\0') != std::string::npos)
        return nullptr;
    if (path.empty() || path[0] != '/') {
        std::string cwd = currentDirectory();
        if (cwd.empty() || cwd.back() != '/')
            cwd += '/';
        path = cwd + path;
    }
    // The final slash is the only record of isDirectory in the URL, and CFURLHasDirectoryPath
    // reads it back.
    if (isDirectory) {
        if (path.back() != '/')
            path += '/';
    } else {
        path = trimmedPath(path);
    }
    return __CFURL::create(pathbytes::fileURLOfBytes(path));
}

} // namespace

extern "C" {

CFTypeID CFURLGetTypeID(void)
{
    return __CFURL::staticTypeID();
}

CFURLRef CFURLCreateWithString(CFAllocatorRef, CFStringRef URLString, CFURLRef baseURL)
{
    // Relative text is accepted without a base, but with any base the call gives null: no URL here
    // stores one.
    if (!URLString || baseURL)
        return nullptr;
    return __CFURL::create(utf8Of(URLString));
}

CFURLRef CFURLCreateWithFileSystemPath(
    CFAllocatorRef, CFStringRef filePath, CFURLPathStyle pathStyle, Boolean isDirectory)
{
    if (!filePath)
        return nullptr;
    std::string path = utf8Of(filePath);
    // HFS paths are turned into POSIX form first, so both styles share fileURLFromPOSIXBytes.
    // There isDirectory overrides what a trailing colon said.
    if (pathStyle == kCFURLHFSPathStyle) {
        std::string posix;
        if (!hfsToPOSIX(path, posix))
            return nullptr;
        path = posix;
    } else if (pathStyle != kCFURLPOSIXPathStyle) {
        return nullptr;
    }
    return fileURLFromPOSIXBytes(std::move(path), isDirectory);
}

CFURLRef CFURLCreateFromFileSystemRepresentation(
    CFAllocatorRef, const UInt8* buffer, CFIndex bufLen, Boolean isDirectory)
{
    if (!buffer || bufLen < 0)
        return nullptr;
    return fileURLFromPOSIXBytes(
        std::string(reinterpret_cast<const char*>(buffer), size_t(bufLen)), isDirectory);
}

Boolean CFURLGetFileSystemRepresentation(CFURLRef anURL, Boolean, UInt8* buffer, CFIndex maxBufLen)
{
    const __CFURL* u = withPath(anURL);
    if (!u || !buffer || !isLocalFileURL(*u))
        return false;
    const std::optional<std::string> bytes = decodedPOSIXPath(*u);
    // Asks for room for the closing NUL too: a path of 4 bytes needs maxBufLen 5. On failure the
    // buffer is left untouched.
    if (!bytes || CFIndex(bytes->size()) + 1 > maxBufLen)
        return false;
    std::memcpy(buffer, bytes->c_str(), bytes->size() + 1);
    return true;
}

CFURLRef CFURLCopyAbsoluteURL(CFURLRef relativeURL)
{
    // No base is ever kept, so the URL is its own absolute form; the extra reference is for the
    // caller to release.
    return static_cast<CFURLRef>(CFRetain(url(relativeURL)));
}

CFStringRef CFURLGetString(CFURLRef anURL)
{
    const __CFURL* u = url(anURL);
    // Borrowed from the URL and valid only while it lives, unlike the results of the Copy
    // functions.
    return u ? u->m_string.get() : nullptr;
}

Boolean CFURLCanBeDecomposed(CFURLRef anURL)
{
    const __CFURL* u = url(anURL);
    return u && u->m_parts.decomposable;
}

CFStringRef CFURLCopyScheme(CFURLRef anURL)
{
    // Uses url and not withPath, because a URL such as "mailto:x" still has a scheme to report.
    const __CFURL* u = url(anURL);
    return u && u->m_parts.scheme.present ? makeString(u->part(u->m_parts.scheme)) : nullptr;
}

CFStringRef CFURLCopyNetLocation(CFURLRef anURL)
{
    const __CFURL* u = withPath(anURL);
    return u && u->m_parts.netLocation.present ? makeString(u->part(u->m_parts.netLocation)) : nullptr;
}

CFStringRef CFURLCopyHostName(CFURLRef anURL)
{
    const std::optional<NetLocation> n = netLocationOf(anURL);
    return n && !n->host.empty() ? decodedString(n->host, CFSTR("")) : nullptr;
}

CFStringRef CFURLCopyUserName(CFURLRef anURL)
{
    const std::optional<NetLocation> n = netLocationOf(anURL);
    return n && n->hasUser ? decodedString(n->user, CFSTR("")) : nullptr;
}

CFStringRef CFURLCopyPassword(CFURLRef anURL)
{
    const std::optional<NetLocation> n = netLocationOf(anURL);
    return n && n->hasPassword ? decodedString(n->password, CFSTR("")) : nullptr;
}

SInt32 CFURLGetPortNumber(CFURLRef anURL)
{
    const std::optional<NetLocation> n = netLocationOf(anURL);
    // At most 9 digits are accepted, since 999999999 fits SInt32 and a tenth digit could overflow.
    // A colon with nothing after it counts as no port.
    if (!n || !n->hasPort || n->port.empty() || n->port.size() > 9)
        return -1;
    SInt32 port = 0;
    for (char c : n->port) {
        if (!isDigit(c))
            return -1;
        port = port * 10 + (c - '0');
    }
    return port;
}

CFStringRef CFURLCopyPath(CFURLRef anURL)
{
    const __CFURL* u = withPath(anURL);
    return u ? makeString(u->part(u->m_parts.path)) : nullptr;
}

CFStringRef CFURLCopyParameterString(CFURLRef anURL, CFStringRef charactersToLeaveEscaped)
{
    const __CFURL* u = withPath(anURL);
    return u && u->m_parts.parameters.present
        ? decodedString(u->part(u->m_parts.parameters), charactersToLeaveEscaped)
        : nullptr;
}

CFStringRef CFURLCopyQueryString(CFURLRef anURL, CFStringRef charactersToLeaveEscaped)
{
    const __CFURL* u = withPath(anURL);
    return u && u->m_parts.query.present ? decodedString(u->part(u->m_parts.query), charactersToLeaveEscaped)
                                         : nullptr;
}

CFStringRef CFURLCopyFragment(CFURLRef anURL, CFStringRef charactersToLeaveEscaped)
{
    const __CFURL* u = withPath(anURL);
    return u && u->m_parts.fragment.present
        ? decodedString(u->part(u->m_parts.fragment), charactersToLeaveEscaped)
        : nullptr;
}

CFStringRef CFURLCopyFileSystemPath(CFURLRef anURL, CFURLPathStyle pathStyle)
{
    const __CFURL* u = withPath(anURL);
    if (!u)
        return nullptr;
    const std::optional<std::string> posix = decodedPOSIXPath(*u);
    // Names that are not UTF-8 give null here, because the result has to be text; for local file
    // URLs, CFURLGetFileSystemRepresentation still returns them as bytes.
    if (!posix || !textutil::isValidUTF8(*posix))
        return nullptr;
    if (pathStyle == kCFURLHFSPathStyle)
        return makeString(posixToHFS(*posix));
    if (pathStyle != kCFURLPOSIXPathStyle)
        return nullptr;
    return makeString(*posix);
}

CFStringRef CFURLCopyLastPathComponent(CFURLRef url)
{
    const __CFURL* u = withPath(url);
    if (!u || u->m_parts.path.length == 0)
        return nullptr;
    std::string path = trimmedPath(u->part(u->m_parts.path));
    if (path == "/")
        return makeString(path);
    // The split happens before decoding, so an escaped slash "%2F" in a name cannot be taken for a
    // separator.
    size_t slash = path.rfind('/');
    std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
    // A name in another encoding still shows, with its undecodable bytes replaced; the bytes
    // themselves stay in the URL for the file system.
    const std::u16string chars = cf::str::decodeUTF8Lossy(decodeBytes(last, ""));
    return CFStringCreateWithCharacters(
        nullptr, reinterpret_cast<const UniChar*>(chars.data()), CFIndex(chars.size()));
}

CFStringRef CFURLCopyPathExtension(CFURLRef url)
{
    CFScoped<CFStringRef> last(CFURLCopyLastPathComponent(url));
    if (!last)
        return nullptr;
    const std::string name = utf8Of(last.get());
    size_t dot = name.rfind('.');
    // A leading dot, as in ".profile", or a trailing one, as in "a.", makes no extension;
    // "a.tar.gz" gives "gz".
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size())
        return nullptr;
    return makeString(name.substr(dot + 1));
}

Boolean CFURLHasDirectoryPath(CFURLRef anURL)
{
    const __CFURL* u = withPath(anURL);
    return u && u->m_parts.path.length > 0 && u->part(u->m_parts.path).back() == '/';
}

CFURLRef CFURLCreateCopyDeletingLastPathComponent(CFAllocatorRef, CFURLRef anURL)
{
    const __CFURL* u = withPath(anURL);
    if (!u)
        return nullptr;
    std::string path(u->part(u->m_parts.path));
    if (path.empty())
        return u->withPath(u->m_parts.netLocation.present ? "/../" : "../");
    if (path == "/")
        return u->withPath("/../");
    std::string trimmed = trimmedPath(path);
    size_t slash = trimmed.rfind('/');
    if (slash == std::string::npos)
        return u->withPath("./");
    // Keeps the slash so the result names a directory: "/a/b" and "/a/b/" both give "/a/".
    return u->withPath(trimmed.substr(0, slash + 1));
}

CFURLRef CFURLCreateCopyDeletingPathExtension(CFAllocatorRef, CFURLRef anURL)
{
    const __CFURL* u = withPath(anURL);
    if (!u)
        return nullptr;
    std::string path(u->part(u->m_parts.path));
    const bool directory = path.size() > 1 && path.back() == '/';
    std::string trimmed = trimmedPath(path);
    size_t slash = trimmed.rfind('/');
    size_t start = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = trimmed.rfind('.');
    // A dot in an earlier component or at the start of the name is no extension: in "/a.b/c" the
    // dot is at 2 and the name starts at 5. The same URL comes back with one more reference, so
    // the caller releases the result either way.
    if (dot == std::string::npos || dot <= start)
        return static_cast<CFURLRef>(CFRetain(u));
    std::string newPath = trimmed.substr(0, dot);
    if (directory)
        newPath += '/';
    return u->withPath(newPath);
}

CFURLRef CFURLCreateCopyAppendingPathComponent(
    CFAllocatorRef, CFURLRef anURL, CFStringRef pathComponent, Boolean isDirectory)
{
    const __CFURL* u = withPath(anURL);
    if (!u || !pathComponent)
        return nullptr;
    std::string path(u->part(u->m_parts.path));
    if (path.empty())
        path = u->m_parts.netLocation.present ? "/" : "";
    else if (path.back() != '/')
        path += '/';
    path += pathbytes::escapedComponent(utf8Of(pathComponent));
    if (isDirectory)
        path += '/';
    return u->withPath(path);
}

CFURLRef CFURLCreateCopyAppendingPathExtension(CFAllocatorRef, CFURLRef anURL, CFStringRef extension)
{
    const __CFURL* u = withPath(anURL);
    if (!u || !extension)
        return nullptr;
    std::string path(u->part(u->m_parts.path));
    const bool directory = path.size() > 1 && path.back() == '/';
    std::string trimmed = trimmedPath(path);
    // There is no name to extend. Otherwise the extension goes before the final slash: "/a/" with
    // "txt" becomes "/a.txt/".
    if (trimmed.empty() || trimmed == "/")
        return nullptr;
    trimmed += '.';
    trimmed += pathbytes::escapedComponent(utf8Of(extension));
    if (directory)
        trimmed += '/';
    return u->withPath(trimmed);
}

CFStringRef CFURLCreateStringByAddingPercentEscapes(CFAllocatorRef, CFStringRef originalString,
    CFStringRef charactersToLeaveUnescaped, CFStringRef legalURLCharactersToBeEscaped,
    CFStringEncoding encoding)
{
    if (!originalString)
        return nullptr;
    std::string out;
    const std::string leave = utf8Of(charactersToLeaveUnescaped);
    const std::string extra = utf8Of(legalURLCharactersToBeEscaped);
    // "%" is not among the characters that may stand, so text that is already escaped gets escaped
    // again: "%20" becomes "%2520" unless leave lists "%". Square brackets are escaped too, though
    // validURLText accepts them.
    if (!addEscapes(utf8Of(originalString), out, leave, extra, encoding,
            [](char c) { return isUnreserved(c) || isReserved(c) || c == '#'; }))
        return nullptr;
    return makeString(out);
}

CFStringRef CFURLCreateStringByReplacingPercentEscapes(
    CFAllocatorRef, CFStringRef originalString, CFStringRef charactersToLeaveEscaped)
{
    return CFURLCreateStringByReplacingPercentEscapesUsingEncoding(
        nullptr, originalString, charactersToLeaveEscaped, kCFStringEncodingUTF8);
}

CFStringRef CFURLCreateStringByReplacingPercentEscapesUsingEncoding(
    CFAllocatorRef, CFStringRef origString, CFStringRef charactersToLeaveEscaped, CFStringEncoding encoding)
{
    if (!origString)
        return nullptr;
    if (!charactersToLeaveEscaped)
        return CFStringCreateCopy(nullptr, origString);
    const std::string text = utf8Of(origString);
    const std::string leave = utf8Of(charactersToLeaveEscaped);
    if (encoding == kCFStringEncodingUTF8)
        return makeString(decodeBytes(text, leave));
    // Escapes decode as bytes of the encoding; the text around them is already characters.
    CFScoped<CFMutableStringRef> result(CFStringCreateMutable(nullptr, 0));
    // At most one of the two holds text at a time: each branch flushes the other before adding.
    // Consecutive escapes gather in bytes so that a multi-byte character is converted whole. For
    // "a%E9b" in Latin-1, "a" is appended when "%E9" comes, then "é" when "b" comes, and "b" by
    // the last flush.
    std::string plain, bytes;
    auto flush = [&]() -> bool {
        if (!plain.empty()) {
            CFStringAppend(result.get(), CFScoped<CFStringRef>(makeString(plain)).get());
            plain.clear();
        }
        if (!bytes.empty()) {
            CFScoped<CFStringRef> s(makeString(bytes, encoding));
            if (!s)
                return false;
            CFStringAppend(result.get(), s.get());
            bytes.clear();
        }
        return true;
    };
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && isHex(text[i + 1]) && isHex(text[i + 2])) {
            const char byte = char(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            if (static_cast<unsigned char>(byte) < 0x80 && contains(leave, std::string_view(&byte, 1))) {
                // A kept escape is plain text, so gathered bytes must go out first to keep the
                // order.
                if (!flush())
                    return nullptr;
                plain += text.substr(i, 3);
            } else {
                if (!plain.empty() && !flush())
                    return nullptr;
                bytes += byte;
            }
            i += 2;
        } else {
            if (!bytes.empty() && !flush())
                return nullptr;
            plain += text[i];
        }
    }
    return flush() ? result.release() : nullptr;
}

Boolean CFURLCreateDataAndPropertiesFromResource(CFAllocatorRef, CFURLRef anURL, CFDataRef* resourceData,
    CFDictionaryRef* properties, CFArrayRef, SInt32* errorCode)
{
    // Cleared before any check, so a failing call leaves null rather than an old value. properties
    // stays null on success as well.
    if (properties)
        *properties = nullptr;
    if (resourceData)
        *resourceData = nullptr;
    auto fail = [&](SInt32 code) -> Boolean {
        if (errorCode)
            *errorCode = code;
        return false;
    };
    const __CFURL* u = withPath(anURL);
    if (!u)
        return fail(kCFURLUnknownError);
    if (!u->m_parts.scheme.present || !equalsIgnoringASCIICase(u->part(u->m_parts.scheme), "file"))
        return fail(kCFURLUnknownSchemeError);
    char path[4096];
    // Paths of 4096 bytes or more do not fit with their NUL and end here, as do file URLs that
    // name another host.
    if (!CFURLGetFileSystemRepresentation(anURL, true, reinterpret_cast<UInt8*>(path), sizeof path))
        return fail(kCFURLUnknownError);
    const int fd = regularfile::open(path, O_RDONLY);
    if (fd < 0)
        return fail(kCFURLResourceNotFoundError);
    std::string bytes;
    // The descriptor is closed before the result is looked at, so neither outcome leaks it.
    const bool read = regularfile::readAll(fd, bytes);
    ::close(fd);
    if (!read)
        return fail(kCFURLUnknownError);
    if (resourceData)
        *resourceData
            = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(bytes.data()), CFIndex(bytes.size()));
    if (errorCode)
        *errorCode = 0;
    return true;
}

} // extern "C"
