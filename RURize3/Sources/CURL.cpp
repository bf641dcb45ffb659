/*
 * Holds one retained CFURLRef in a shared object and builds, reads, derives and edits URLs through
 * it. Getters copy a part out of the reference; the derived-URL methods return new objects and
 * leave this one alone, while setParameter swaps the reference in place. Edits that must keep the
 * other parts split the URL with partsOf, decode and escape the pieces, and join them again with
 * URLParts::tail. Where Core Foundation gives NULL for something required, raiseNullPointer
 * reports it under a name. The free functions at the end read and write Finder type and creator
 * codes and put backslashes before chosen characters.
 */
#include "CURL.h"

#include "CException.h"
#include "CString.h"
#include <CoreFoundation/CFStringUTF8.h>

#include <CoreFoundation/CFScoped.h>
#include <CoreFoundation/CFString.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

using rurize::CParamException;
using rurize::createCFStringFromUTF8;
using rurize::CString;
using rurize::CStringRef;
using rurize::raiseNullPointer;
using rurize::utf8Of;

namespace
{

// A new CString for a created CFString (released here); NULL gives an empty reference.
CStringRef adopt(CFStringRef created)
{
    CFScoped<CFStringRef> held(created);
    return held ? CStringRef(held.get()) : CStringRef();
}

// As adopt, but NULL throws "Error: m_str is null!".
CStringRef adoptOrThrow(CFStringRef created)
{
    if (!created)
        raiseNullPointer("m_str");
    return adopt(created);
}

// The result is borrowed, so s must outlive its use. An empty reference gives NULL, which the
// escaping call takes as "no characters to leave alone".
CFStringRef cf(const CStringRef& s)
{
    return s ? s->getCFString() : nullptr;
}

// Callers run this before handing the style to Core Foundation, so a value other than the two path
// styles ends in an exception that names it.
void checkStyle(int style)
{
    if (style != CURL::kPOSIXPathStyle && style != CURL::kHFSPathStyle)
        CParamException("no such path style (%d). See CURL's PathStyle enum for valid values", style).raise();
}

// Takes over the created reference: the new CURL retains the URL for itself and held drops the
// creation count on return, which leaves one owner.
CURL* derived(CFURLRef created)
{
    CFScoped<CFURLRef> held(created);
    if (!held)
        raiseNullPointer("url");
    return new CURL(held.get());
}

// Fully decoded text; "Error: m_str is null!" when the escapes are no UTF-8.
std::string decoded(const std::string& text)
{
    CFScoped<CFStringRef> in(createCFStringFromUTF8(text));
    CFScoped<CFStringRef> out(
        in ? CFURLCreateStringByReplacingPercentEscapes(nullptr, in.get(), CFSTR("")) : nullptr);
    if (!out)
        raiseNullPointer("m_str");
    return utf8Of(out.get());
}

// Escapes whatever a URL may not hold, except the characters in leave, and also the legal
// characters in extra. A "%" in the input is escaped too, so text that already has escapes must be
// decoded first or they are doubled: "%20" would become "%2520".
std::string escaped(
    const std::string& text, CFStringRef leave, const std::string& extra, CFStringEncoding encoding)
{
    CFScoped<CFStringRef> in(createCFStringFromUTF8(text));
    CFScoped<CFStringRef> extraCF(createCFStringFromUTF8(extra));
    CFScoped<CFStringRef> out(in
            ? CFURLCreateStringByAddingPercentEscapes(nullptr, in.get(), leave, extraCF.get(), encoding)
            : nullptr);
    if (!out)
        raiseNullPointer("m_str");
    return utf8Of(out.get());
}

// A part of the URL as written (escapes kept); nothing when the URL has none.
std::optional<std::string> rawPart(CFStringRef (*copy)(CFURLRef, CFStringRef), CFURLRef url)
{
    CFScoped<CFStringRef> part(copy(url, nullptr));
    if (!part)
        return std::nullopt;
    return utf8Of(part.get());
}

// The URL in its RFC 1808 parts: scheme and net location as written, then the path, the
// parameter string, the query and the fragment. A rebuilt URL puts them back in this order, so
// that a change of the parameters keeps the query and the fragment where they were.
struct URLParts {
    std::string head; // "scheme://netloc" as written (the whole string when it cannot be split)
    std::string path; // as written
    std::optional<std::string> parameters, query, fragment; // as written

    // ";params?query#fragment" from the parts given, each only when present.
    static std::string tail(const std::optional<std::string>& parameters,
        const std::optional<std::string>& query, const std::optional<std::string>& fragment)
    {
        // A part that is present but empty still writes its mark, so a query of "" gives a lone
        // "?". With parameters "a=1", no query and fragment "top" the result is ";a=1#top".
        std::string text;
        if (parameters)
            text += ";" + *parameters;
        if (query)
            text += "?" + *query;
        if (fragment)
            text += "#" + *fragment;
        return text;
    }

    // The parameter string decoded twice over (a value that was escaped again when set).
    std::string decodedParameters() const { return decoded(decoded(parameters.value_or(""))); }
};

URLParts partsOf(CFURLRef url)
{
    URLParts parts;
    const std::string text = utf8Of(CFURLGetString(url));
    CFScoped<CFStringRef> path(CFURLCopyPath(url));
    if (!path) {
        parts.head = text; // no parts below the scheme ("mailto:x")
        return parts;
    }
    parts.path = utf8Of(path.get());
    parts.parameters = rawPart(CFURLCopyParameterString, url);
    parts.query = rawPart(CFURLCopyQueryString, url);
    parts.fragment = rawPart(CFURLCopyFragment, url);
    const std::size_t after
        = parts.path.size() + URLParts::tail(parts.parameters, parts.query, parts.fragment).size();
    // The min keeps the unsigned subtraction from wrapping if the parts ever measure longer than
    // the text.
    parts.head = text.substr(0, text.size() - std::min(after, text.size()));
    return parts;
}

// Empty items are kept: "a=1&&b" gives "a=1", "" and "b", and an empty string gives one empty
// item, so the result has at least one element.
std::vector<std::string> splitItems(const std::string& parameters)
{
    std::vector<std::string> items;
    std::size_t start = 0;
    for (;;) {
        const std::size_t amp = parameters.find('&', start);
        items.push_back(parameters.substr(start, amp == std::string::npos ? std::string::npos : amp - start));
        if (amp == std::string::npos)
            return items;
        start = amp + 1;
    }
}

std::string itemName(const std::string& item)
{
    // Without a "=" find gives npos and the whole item is the name. Only the first "=" counts:
    // "c=x=y" has the name "c".
    return item.substr(0, item.find('='));
}

// The 32 bytes of the file's Finder information; false when they cannot be read.
bool readFinderInfo(const CURL& url, UInt8 info[32])
{
    char path[kFSRefPathCapacity];
    if (!CFURLGetFileSystemRepresentation(url.getCFURL(), true, reinterpret_cast<UInt8*>(path), sizeof path))
        return false;
    attrlist list { ATTR_BIT_MAP_COUNT, 0, ATTR_CMN_FNDRINFO, 0, 0, 0, 0 };
    // getattrlist puts a 4-byte length before the attributes it returns, so the Finder information
    // starts at offset 4.
    UInt8 reply[4 + 32];
    if (getattrlist(path, &list, reply, sizeof reply, 0) != 0)
        return false;
    std::memcpy(info, reply + 4, 32);
    return true;
}

// Built by shifts, so the result does not depend on the host's byte order: 54 45 58 54 gives
// 0x54455854.
FourCharCode bigEndianCode(const UInt8* bytes)
{
    return (FourCharCode(bytes[0]) << 24) | (FourCharCode(bytes[1]) << 16) | (FourCharCode(bytes[2]) << 8)
        | FourCharCode(bytes[3]);
}

} // namespace

// ---- CURLRef

CURLRef::CURLRef(CFURLRef url)
    : Base(url ? new CURL(url) : nullptr)
{
}

// ---- construction

CURL::CURL(const CURL& other)
    : rurize::CSharedObject()
    , m_urlRef(other.m_urlRef)
{
    // Both objects share one CFURL, which cannot change, and each holds its own count. A later
    // setParameter on one replaces only that object's reference.
    if (m_urlRef)
        CFRetain(m_urlRef);
}

CURL::CURL(const CStringRef& urlString)
    : m_urlRef(CFURLCreateWithString(nullptr, urlString->getCFString(), nullptr))
{
    if (!m_urlRef)
        raiseNullPointer("m_urlRef");
}

CURL::CURL(const CStringRef& path, int pathStyle, bool isDirectory)
    : m_urlRef(nullptr)
{
    // Runs while m_urlRef is still null. An exception leaves the constructor without a call to the
    // destructor, so nothing may be owned yet at this point.
    checkStyle(pathStyle);
    if (!path)
        raiseNullPointer("this");
    m_urlRef = CFURLCreateWithFileSystemPath(nullptr, path->getCFString(), pathStyle, isDirectory);
    if (!m_urlRef)
        raiseNullPointer("m_urlRef");
}

CURL::CURL(const CStringRef& fileSystemPath, bool isDirectory)
    : m_urlRef(nullptr)
{
    const char* bytes = fileSystemPath->getUTF8String();
    // The length is in bytes, not characters, and the bytes are taken as a file system path: a "%"
    // in them is part of a file name, not the start of an escape.
    m_urlRef = CFURLCreateFromFileSystemRepresentation(
        nullptr, reinterpret_cast<const UInt8*>(bytes), CFIndex(std::strlen(bytes)), isDirectory);
    if (!m_urlRef)
        raiseNullPointer("m_urlRef");
}

CURL::CURL(const FSRef& ref)
    : m_urlRef(CFURLCreateFromFSRef(nullptr, &ref))
{
    if (!m_urlRef)
        raiseNullPointer("m_urlRef");
}

// Retains for itself; the caller keeps its own reference and still has to release it. The null
// check must come first because CFRetain does not accept NULL.
CURL::CURL(CFURLRef url)
    : m_urlRef(url)
{
    if (!m_urlRef)
        raiseNullPointer("urlRef");
    CFRetain(m_urlRef);
}

CURL::~CURL() noexcept(false)
{
    if (m_urlRef)
        CFRelease(m_urlRef);
}

CURL* CURL::createWithEscapedString(const CStringRef& string)
{
    CStringRef escapedText = adoptOrThrow(CFURLCreateStringByAddingPercentEscapes(
        nullptr, string->getCFString(), nullptr, nullptr, kCFStringEncodingUTF8));
    return new CURL(escapedText);
}

CURL* CURL::createResolvingAlias(const CStringRef& path)
{
    return new CURL(path, false);
}

// Returns a borrowed reference. setParameter releases it, so code that holds on to the result
// across that call must retain it.
CFURLRef CURL::getCFURL() const
{
    if (!m_urlRef)
        raiseNullPointer("m_urlRef");
    return m_urlRef;
}

// ---- parts

CStringRef CURL::getScheme() const
{
    // A URL without this part gives an empty reference, not an exception; the host, user name,
    // password and URL path getters do the same.
    return adopt(CFURLCopyScheme(getCFURL()));
}
CStringRef CURL::getHost() const
{
    return adopt(CFURLCopyHostName(getCFURL()));
}
SInt32 CURL::getPortNumber() const
{
    // Core Foundation gives -1 when the URL names no port.
    return CFURLGetPortNumber(getCFURL());
}
CStringRef CURL::getUserName() const
{
    return adopt(CFURLCopyUserName(getCFURL()));
}
CStringRef CURL::getPassword() const
{
    return adopt(CFURLCopyPassword(getCFURL()));
}
CStringRef CURL::getURLPath() const
{
    return adopt(CFURLCopyPath(getCFURL()));
}

CStringRef CURL::getPath(int pathStyle) const
{
    checkStyle(pathStyle);
    return adoptOrThrow(CFURLCopyFileSystemPath(getCFURL(), pathStyle));
}

CStringRef CURL::getLastPathComponent() const
{
    return adoptOrThrow(CFURLCopyLastPathComponent(getCFURL()));
}

CStringRef CURL::getPathExtension() const
{
    CFStringRef extension = CFURLCopyPathExtension(getCFURL());
    // No extension still gives a string object, so the caller need not test for an empty
    // reference.
    return extension ? adopt(extension) : CStringRef(new CString(kCFStringEncodingUTF8));
}

CStringRef CURL::getParameterString() const
{
    return adopt(CFURLCopyParameterString(getCFURL(), CFSTR(""))).nullIfEmpty();
}

bool CURL::canBeDecomposed() const
{
    return CFURLCanBeDecomposed(getCFURL());
}
bool CURL::hasDirectoryPath() const
{
    return CFURLHasDirectoryPath(getCFURL());
}

CStringRef CURL::getString(bool maskPassword) const
{
    CFURLRef url = getCFURL();
    CStringRef password = getPassword();
    // Without a password to hide, or when no masking is asked for, the text is returned as
    // written.
    if (!maskPassword || !password)
        return CStringRef(CFURLGetString(url));
    CStringRef scheme = getScheme();
    CStringRef user = getUserName();
    // Throws when the masked form cannot be built; falling back to the plain text would show the
    // password.
    if (!scheme || !user)
        raiseNullPointer("this");
    CStringRef host = getHost().copyOrEmpty();
    CStringRef path = adopt(CFURLCopyFileSystemPath(url, kCFURLPOSIXPathStyle)).copyOrEmpty();
    return CString::createWithFormat(CFSTR("%@://%@:\u2022\u2022\u2022\u2022\u2022\u2022@%@%@"),
        scheme->getCFString(), user->getCFString(), host->getCFString(), path->getCFString());
}

CStringRef CURL::getUnescapedString() const
{
    return adoptOrThrow(
        CFURLCreateStringByReplacingPercentEscapes(nullptr, CFURLGetString(getCFURL()), CFSTR("")));
}

bool CURL::isEqualTo(const CURL& other) const
{
    return CFStringCompare(CFURLGetString(getCFURL()), CFURLGetString(other.getCFURL()), 0)
        == kCFCompareEqualTo;
}

// ---- derived URLs

CURL* CURL::createByDeletingLastPathComponent() const
{
    return derived(CFURLCreateCopyDeletingLastPathComponent(nullptr, getCFURL()));
}

CURL* CURL::createByDeletingPathExtension() const
{
    return derived(CFURLCreateCopyDeletingPathExtension(nullptr, getCFURL()));
}

CURL* CURL::createByAppendingPathComponent(const CStringRef& component, bool isDirectory) const
{
    if (!component)
        raiseNullPointer("stringToAppend");
    // The component is a plain name; Core Foundation escapes it where needed. isDirectory decides
    // whether the new path ends in a slash.
    return derived(
        CFURLCreateCopyAppendingPathComponent(nullptr, getCFURL(), component->getCFString(), isDirectory));
}

CURL* CURL::createByAppendingPathExtension(const CStringRef& extension) const
{
    if (!extension)
        raiseNullPointer("stringToAppend");
    return derived(CFURLCreateCopyAppendingPathExtension(nullptr, getCFURL(), extension->getCFString()));
}

CURLRef CURL::createWithHostAndPort(
    const CStringRef& scheme, const CStringRef& host, SInt32 port, const CStringRef& parameters) const
{
    CStringRef s = (scheme ? scheme : getScheme()).copyOrEmpty();
    CStringRef h = (host ? host : getHost()).copyOrEmpty();
    const SInt32 p = port >= 0 ? port : getPortNumber();
    CStringRef params = (parameters ? parameters : getParameterString()).nullIfEmpty();
    CStringRef text = params
        ? CString::createWithFormat(CFSTR("%@://%@:%d;%@"), cf(s), cf(h), int(p), cf(params))
        : CString::createWithFormat(CFSTR("%@://%@:%d"), cf(s), cf(h), int(p));
    return CURLRef(createWithEscapedString(text));
}

CURLRef CURL::createWithPath(const CStringRef& scheme, const CStringRef& host, const CStringRef& path,
    const CStringRef& parameters) const
{
    // As in createWithHostAndPort, empty arguments fall back to this URL's own parts. The port,
    // query and fragment are not carried over.
    CStringRef s = (scheme ? scheme : getScheme()).copyOrEmpty();
    CStringRef h = (host ? host : getHost()).copyOrEmpty();
    CStringRef p = path;
    if (!p) {
        // A path the file system cannot name (escapes that are no UTF-8, a NUL, a "/" inside a
        // component) fails as getPath does, instead of leaving the new URL without it.
        CFScoped<CFStringRef> own(CFURLCopyPath(getCFURL()));
        // The fallback must be the decoded path because the whole text is escaped at the end:
        // "/a%20b" is read as "/a b" and becomes "/a%20b" again. Taking it as written would end in
        // "/a%2520b".
        if (own && CFStringGetLength(own.get()) > 0)
            p = getPath(kPOSIXPathStyle);
    }
    p = p.copyOrEmpty();
    CStringRef params = (parameters ? parameters : getParameterString()).nullIfEmpty();
    CStringRef text = params
        ? CString::createWithFormat(CFSTR("%@://%@%@;%@"), cf(s), cf(h), cf(p), cf(params))
        : CString::createWithFormat(CFSTR("%@://%@%@"), cf(s), cf(h), cf(p));
    return CURLRef(createWithEscapedString(text));
}

// ---- parameters

CStringRef CURL::getParameter(const CStringRef& name, bool throwIfNoValue) const
{
    // The first item with the name wins, compared with case. With "a=1&b&c=x=y", "a" gives "1",
    // "c" gives "x=y", and "b", which has no "=", gives an empty reference or throws as
    // throwIfNoValue says. A name not in the list gives an empty reference, but a URL with no
    // parameters at all throws whatever the flag is.
    const std::string wanted = utf8Of(name->getCFString());
    CStringRef parameters = getParameterString();
    if (!parameters) {
        CParamException e("Parameter %s does not exist", wanted.c_str());
        e.appendMessage("Throwing");
        e.raise();
    }
    for (const std::string& item : splitItems(utf8Of(parameters->getCFString()))) {
        if (itemName(item) != wanted)
            continue;
        const std::size_t equals = item.find('=');
        if (equals == std::string::npos) {
            if (!throwIfNoValue)
                return CStringRef();
            CParamException e("Paramter %s does not exist in URL %s", wanted.c_str(),
                utf8Of(CFURLGetString(getCFURL())).c_str());
            e.appendMessage("Throwing");
            e.raise();
        }
        // For "a=" the start index equals the item's length, which substr allows, so the value is
        // an empty string and not an empty reference.
        return adoptOrThrow(createCFStringFromUTF8(item.substr(equals + 1)));
    }
    return CStringRef();
}

void CURL::setParameter(const CStringRef& name, const CStringRef& value)
{
    const std::string n = utf8Of(name->getCFString());
    const std::string v = utf8Of(value->getCFString());
    const URLParts parts = partsOf(getCFURL());
    // "#" as well: a decoded "#" must not become the fragment mark.
    const std::string extra = "&?;<>\"'#";
    std::string text;
    if (!parts.parameters) {
        // The first item is escaped as later ones are: a space in it would be refused, and a "#"
        // or "?" would end the parameters early. The rest keeps its escapes.
        text = parts.head + parts.path
            + URLParts::tail(
                escaped(n + "=" + v, nullptr, extra, kCFStringEncodingUTF8), parts.query, parts.fragment);
    } else {
        // The list is split only after decoding, because the "&" between items is itself stored
        // escaped (see the join below).
        std::vector<std::string> items = splitItems(parts.decodedParameters());
        bool replaced = false;
        for (std::string& item : items) {
            if (itemName(item) == n) {
                item = n + "=" + v;
                replaced = true;
                // Only the first item with the name changes, the same one getParameter reads;
                // later duplicates stay as they are.
                break;
            }
        }
        std::string parameters;
        for (std::size_t i = 0; i < items.size(); ++i)
            parameters += (i ? "&" : "") + items[i];
        // A new name goes to the end, so the existing items keep their order.
        if (!replaced)
            parameters += "&" + n + "=" + v;
        // The joined list is escaped as one piece, "&" included: setting "a" to 5 in ";a=1&b=2"
        // writes ";a=5%26b=2", which getParameterString decodes to "a=5&b=2" before it is split.
        // The path is decoded first so that its escapes are not doubled.
        text = parts.head + escaped(decoded(parts.path), nullptr, extra, kCFStringEncodingUTF8)
            + URLParts::tail(
                escaped(parameters, nullptr, extra, kCFStringEncodingUTF8), parts.query, parts.fragment);
    }
    CFScoped<CFStringRef> textCF(createCFStringFromUTF8(text));
    CFURLRef url = textCF ? CFURLCreateWithString(nullptr, textCF.get(), nullptr) : nullptr;
    if (!url)
        raiseNullPointer("m_urlRef");
    // The old reference goes only once the new URL exists, so a failure above leaves the object
    // unchanged. The count from creation passes to m_urlRef, hence no retain here.
    CFRelease(m_urlRef);
    m_urlRef = url;
}

// Only returns text; the URL held here does not change. The head is copied as written and is
// neither decoded nor escaped.
CStringRef CURL::createEscapedString(
    const CStringRef& leave, const CStringRef& extra, CFStringEncoding encoding) const
{
    const std::string extraText = extra ? utf8Of(extra->getCFString()) : std::string();
    const URLParts parts = partsOf(getCFURL());
    // Each part is decoded and escaped again with the extra characters, and with the marks that
    // would end it early, so that the text keeps the URL's parts where they were.
    const auto part
        = [&](const std::optional<std::string>& raw, const std::string& marks) -> std::optional<std::string> {
        if (!raw)
            return std::nullopt;
        return escaped(decoded(*raw), cf(leave), marks + extraText, encoding);
    };
    // The marks to escape shrink from part to part, because each part can be ended only by the
    // marks that may follow it: "?", ";" and "#" for the path, "?" and "#" for the parameters, "#"
    // for the query. A path "/a%3Fb" decodes to "/a?b", and escaping the "?" again keeps it from
    // starting a query.
    std::string text = parts.head + escaped(decoded(parts.path), cf(leave), "?;#" + extraText, encoding);
    const std::optional<std::string> parameters = parts.parameters
        ? std::optional(escaped(parts.decodedParameters(), cf(leave), "?#" + extraText, encoding))
        : std::nullopt;
    text += URLParts::tail(parameters, part(parts.query, "#"), part(parts.fragment, "#"));
    return adoptOrThrow(createCFStringFromUTF8(text));
}

bool CURL::getFSRef(FSRef* ref) const
{
    // An FSRef stands for an existing file or folder, so this gives false for a path with nothing
    // there.
    return CFURLGetFSRef(getCFURL(), ref);
}

// ---- Finder information and backslash escaping

namespace rurize
{

// Reads all 32 bytes, changes at most the first 8 and writes all 32 back, so the other Finder
// information survives. If the read fails nothing is written, as the bytes to keep are unknown.
void setFileTypeAndCreator(const CURL& url, FourCharCode type, FourCharCode creator)
{
    UInt8 info[32];
    if (!readFinderInfo(url, info))
        return;
    // A zero code leaves the stored one.
    for (int i = 0; i < 4; ++i) {
        // The highest byte goes first: for 0x54455854, i = 0 shifts by 24 and stores 0x54, i = 1
        // shifts by 16 and stores 0x45. The type fills bytes 0 to 3, the creator 4 to 7.
        if (type)
            info[i] = UInt8(type >> (24 - 8 * i));
        if (creator)
            info[4 + i] = UInt8(creator >> (24 - 8 * i));
    }
    char path[kFSRefPathCapacity];
    if (!CFURLGetFileSystemRepresentation(url.getCFURL(), true, reinterpret_cast<UInt8*>(path), sizeof path))
        return;
    attrlist list { ATTR_BIT_MAP_COUNT, 0, ATTR_CMN_FNDRINFO, 0, 0, 0, 0 };
    // Unlike the reply of getattrlist, the buffer for setattrlist has no length in front, so info
    // is passed as it is.
    setattrlist(path, &list, info, sizeof info, 0);
}

CStringRef getFileType(const CURL& url)
{
    UInt8 info[32];
    return readFinderInfo(url, info) ? CString::createFromFourCharCode(bigEndianCode(info)) : CStringRef();
}

CStringRef getFileCreator(const CURL& url)
{
    UInt8 info[32];
    // The creator code follows the 4 bytes of the type.
    return readFinderInfo(url, info) ? CString::createFromFourCharCode(bigEndianCode(info + 4))
                                     : CStringRef();
}

// Copies the text in one pass over its UTF-16 units and puts a backslash before each unit found in
// the set: "a$b" with the set "$" gives "a\$b". Backslashes added here are not looked at again, so
// a set that contains the backslash doubles only those of the input.
CStringRef escapeCharacters(const CStringRef& string, const CStringRef& characters)
{
    CFStringRef text = string->getCFString();
    CFStringRef set = characters->getCFString();
    const CFIndex length = CFStringGetLength(text);
    const CFIndex setLength = CFStringGetLength(set);
    // The extra element keeps the buffer non-empty when the set has no characters.
    std::vector<UniChar> setUnits(std::size_t(setLength) + 1);
    CFStringGetCharacters(set, CFRangeMake(0, setLength), setUnits.data());
    std::vector<UniChar> out;
    // Room for the worst case, in which each unit gets a backslash.
    out.reserve(std::size_t(length) * 2);
    for (CFIndex i = 0; i < length; ++i) {
        const UniChar c = CFStringGetCharacterAtIndex(text, i);
        for (CFIndex k = 0; k < setLength; ++k) {
            if (setUnits[std::size_t(k)] == c) {
                out.push_back('\\');
                // Stops at the first match, so a character listed twice in the set still gets one
                // backslash.
                break;
            }
        }
        out.push_back(c);
    }
    return CStringRef(new CString(out.data(), CFIndex(out.size())));
}

CStringRef escapeDollarSigns(const CStringRef& string)
{
    return escapeCharacters(string, CStringRef(CFSTR("$")));
}

CStringRef escapeShellCharacters(const CStringRef& string)
{
    return escapeCharacters(string, CStringRef(CFSTR("\\!|&;<>()$'` \t\n*?[]#~=%\"")));
}

} // namespace rurize
