#include "CURL.h"

#include "CException.h"
#include "CFStringUTF8.h"
#include "CString.h"

#include <CoreFoundation/CFString.h>

#include <cstring>
#include <string>
#include <vector>

using rurize::CException;
using rurize::CNullPointerException;
using rurize::CParamException;
using rurize::createCFStringFromUTF8;
using rurize::CString;
using rurize::CStringRef;
using rurize::utf8Of;

namespace
{

[[noreturn]] void throwNull(const char* name)
{
    CNullPointerException("Error: %s is null!", name).raise();
}

// A new CString for a created CFString (released here); NULL gives an empty reference.
CStringRef adopt(CFStringRef created)
{
    if (!created)
        return CStringRef();
    CStringRef s(created);
    CFRelease(created);
    return s;
}

// As adopt, but NULL throws "Error: m_str is null!".
CStringRef adoptOrThrow(CFStringRef created)
{
    if (!created)
        throwNull("m_str");
    return adopt(created);
}

CFStringRef cf(const CStringRef& s)
{
    return s ? s->getCFString() : nullptr;
}

void checkStyle(int style)
{
    if (style != CURL::kPOSIXPathStyle && style != CURL::kHFSPathStyle) {
        CParamException e;
        e.appendMessage("no such path style (%d). See CURL's PathStyle enum for valid values", style);
        e.raise();
    }
}

CURL* derived(CFURLRef created)
{
    if (!created)
        throwNull("url");
    CURL* url = new CURL(created);
    CFRelease(created);
    return url;
}

// Fully decoded text; NULL when the escapes are no UTF-8.
CFStringRef decoded(CFStringRef s)
{
    return CFURLCreateStringByReplacingPercentEscapes(nullptr, s, CFSTR(""));
}

std::string escaped(
    const std::string& text, CFStringRef leave, const std::string& extra, CFStringEncoding encoding)
{
    CFStringRef in = createCFStringFromUTF8(text);
    CFStringRef extraCF = createCFStringFromUTF8(extra);
    CFStringRef out
        = in ? CFURLCreateStringByAddingPercentEscapes(nullptr, in, leave, extraCF, encoding) : nullptr;
    if (in)
        CFRelease(in);
    if (extraCF)
        CFRelease(extraCF);
    if (!out)
        throwNull("m_str");
    std::string result = utf8Of(out);
    CFRelease(out);
    return result;
}

// The URL split around its parameter string: the part before the ";" (decoded) and the
// parameter string decoded twice over (a value that was escaped again when set).
struct ParameterSplit {
    bool hasParameters = false;
    std::string base; // decoded
    std::string parameters; // decoded twice
};

ParameterSplit splitParameters(CFURLRef url)
{
    ParameterSplit split;
    CFStringRef raw = CFURLCopyParameterString(url, nullptr);
    if (!raw) {
        CFStringRef whole = decoded(CFURLGetString(url));
        if (!whole)
            throwNull("m_str");
        split.base = utf8Of(whole);
        CFRelease(whole);
        return split;
    }
    // The text before ";params" as written: the string without ";", the parameters, and what
    // follows them (query, fragment).
    const std::string text = utf8Of(CFURLGetString(url));
    std::string tail = ";" + utf8Of(raw);
    CFRelease(raw);
    if (CFStringRef query = CFURLCopyQueryString(url, nullptr)) {
        tail += "?" + utf8Of(query);
        CFRelease(query);
    }
    if (CFStringRef fragment = CFURLCopyFragment(url, nullptr)) {
        tail += "#" + utf8Of(fragment);
        CFRelease(fragment);
    }
    const std::string prefix = text.substr(0, text.size() - tail.size());
    CFStringRef prefixCF = createCFStringFromUTF8(prefix);
    CFStringRef base = prefixCF ? decoded(prefixCF) : nullptr;
    if (prefixCF)
        CFRelease(prefixCF);
    CFStringRef once = CFURLCopyParameterString(url, CFSTR(""));
    CFStringRef twice = once ? decoded(once) : nullptr;
    if (once)
        CFRelease(once);
    if (!base || !twice) {
        if (base)
            CFRelease(base);
        if (twice)
            CFRelease(twice);
        throwNull("m_str");
    }
    split.hasParameters = true;
    split.base = utf8Of(base);
    split.parameters = utf8Of(twice);
    CFRelease(base);
    CFRelease(twice);
    return split;
}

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
    return item.substr(0, item.find('='));
}

// The 32 bytes of the file's Finder information; false when they cannot be read.
bool readFinderInfo(const CURL& url, UInt8 info[32])
{
    char path[kFSRefPathCapacity];
    if (!CFURLGetFileSystemRepresentation(url.getCFURL(), true, reinterpret_cast<UInt8*>(path), sizeof path))
        return false;
    attrlist list { ATTR_BIT_MAP_COUNT, 0, ATTR_CMN_FNDRINFO, 0, 0, 0, 0 };
    UInt8 reply[4 + 32];
    if (getattrlist(path, &list, reply, sizeof reply, 0) != 0)
        return false;
    std::memcpy(info, reply + 4, 32);
    return true;
}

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
    if (m_urlRef)
        CFRetain(m_urlRef);
}

CURL::CURL(const CStringRef& urlString)
    : m_urlRef(CFURLCreateWithString(nullptr, urlString->getCFString(), nullptr))
{
    if (!m_urlRef)
        throwNull("m_urlRef");
}

CURL::CURL(const CStringRef& path, int pathStyle, bool isDirectory)
    : m_urlRef(nullptr)
{
    checkStyle(pathStyle);
    if (!path)
        throwNull("this");
    m_urlRef = CFURLCreateWithFileSystemPath(nullptr, path->getCFString(), pathStyle, isDirectory);
    if (!m_urlRef)
        throwNull("m_urlRef");
}

CURL::CURL(const CStringRef& fileSystemPath, bool isDirectory)
    : m_urlRef(nullptr)
{
    const char* bytes = fileSystemPath->getUTF8String();
    m_urlRef = CFURLCreateFromFileSystemRepresentation(
        nullptr, reinterpret_cast<const UInt8*>(bytes), CFIndex(std::strlen(bytes)), isDirectory);
    if (!m_urlRef)
        throwNull("m_urlRef");
}

CURL::CURL(const FSRef& ref)
    : m_urlRef(CFURLCreateFromFSRef(nullptr, &ref))
{
    if (!m_urlRef)
        throwNull("m_urlRef");
}

CURL::CURL(CFURLRef url)
    : m_urlRef(url)
{
    if (!m_urlRef)
        throwNull("urlRef");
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

CFURLRef CURL::getCFURL() const
{
    if (!m_urlRef)
        throwNull("m_urlRef");
    return m_urlRef;
}

// ---- parts

CStringRef CURL::getScheme() const
{
    return adopt(CFURLCopyScheme(getCFURL()));
}
CStringRef CURL::getHost() const
{
    return adopt(CFURLCopyHostName(getCFURL()));
}
SInt32 CURL::getPortNumber() const
{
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
    if (!maskPassword || !password)
        return CStringRef(CFURLGetString(url));
    CStringRef scheme = getScheme();
    CStringRef user = getUserName();
    if (!scheme || !user)
        throwNull("this");
    CStringRef host = getHost().copyOrEmpty();
    CStringRef path = adopt(CFURLCopyFileSystemPath(url, kCFURLPOSIXPathStyle)).copyOrEmpty();
    return CString::createWithFormat(CFSTR("%@://%@:\u2022\u2022\u2022\u2022\u2022\u2022@%@%@"),
        scheme->getCFString(), user->getCFString(), host->getCFString(), path->getCFString());
}

CStringRef CURL::getUnescapedString() const
{
    return adoptOrThrow(decoded(CFURLGetString(getCFURL())));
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
        throwNull("stringToAppend");
    return derived(
        CFURLCreateCopyAppendingPathComponent(nullptr, getCFURL(), component->getCFString(), isDirectory));
}

CURL* CURL::createByAppendingPathExtension(const CStringRef& extension) const
{
    if (!extension)
        throwNull("stringToAppend");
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
    CStringRef s = (scheme ? scheme : getScheme()).copyOrEmpty();
    CStringRef h = (host ? host : getHost()).copyOrEmpty();
    CStringRef p
        = (path ? path : adopt(CFURLCopyFileSystemPath(getCFURL(), kCFURLPOSIXPathStyle))).copyOrEmpty();
    CStringRef params = (parameters ? parameters : getParameterString()).nullIfEmpty();
    CStringRef text = params
        ? CString::createWithFormat(CFSTR("%@://%@%@;%@"), cf(s), cf(h), cf(p), cf(params))
        : CString::createWithFormat(CFSTR("%@://%@%@"), cf(s), cf(h), cf(p));
    return CURLRef(createWithEscapedString(text));
}

// ---- parameters

CStringRef CURL::getParameter(const CStringRef& name, bool throwIfNoValue) const
{
    const std::string wanted = utf8Of(name->getCFString());
    CStringRef parameters = getParameterString();
    if (!parameters) {
        CException e(1);
        e.appendMessage("Parameter %s does not exist", wanted.c_str());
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
            CException e(1);
            e.appendMessage("Paramter %s does not exist in URL %s", wanted.c_str(),
                utf8Of(CFURLGetString(getCFURL())).c_str());
            e.appendMessage("Throwing");
            e.raise();
        }
        return adoptOrThrow(createCFStringFromUTF8(item.substr(equals + 1)));
    }
    return CStringRef();
}

void CURL::setParameter(const CStringRef& name, const CStringRef& value)
{
    const std::string n = utf8Of(name->getCFString());
    const std::string v = utf8Of(value->getCFString());
    const ParameterSplit split = splitParameters(getCFURL());
    std::string text;
    if (!split.hasParameters) {
        text = utf8Of(CFURLGetString(getCFURL())) + ";" + n + "=" + v;
    } else {
        std::vector<std::string> items = splitItems(split.parameters);
        bool replaced = false;
        for (std::string& item : items) {
            if (itemName(item) == n) {
                item = n + "=" + v;
                replaced = true;
                break;
            }
        }
        std::string parameters;
        for (std::size_t i = 0; i < items.size(); ++i)
            parameters += (i ? "&" : "") + items[i];
        if (!replaced)
            parameters += "&" + n + "=" + v;
        const std::string extra = "&?;<>\"'";
        text = escaped(split.base, nullptr, extra, kCFStringEncodingUTF8) + ";"
            + escaped(parameters, nullptr, extra, kCFStringEncodingUTF8);
    }
    CFStringRef textCF = createCFStringFromUTF8(text);
    CFURLRef url = textCF ? CFURLCreateWithString(nullptr, textCF, nullptr) : nullptr;
    if (textCF)
        CFRelease(textCF);
    if (!url)
        throwNull("m_urlRef");
    CFRelease(m_urlRef);
    m_urlRef = url;
}

CStringRef CURL::createEscapedString(
    const CStringRef& leave, const CStringRef& extra, CFStringEncoding encoding) const
{
    const std::string extraText = extra ? utf8Of(extra->getCFString()) : std::string();
    const ParameterSplit split = splitParameters(getCFURL());
    std::string text = escaped(split.base, cf(leave), "?;" + extraText, encoding);
    if (split.hasParameters)
        text += ";" + escaped(split.parameters, cf(leave), extraText, encoding);
    return adoptOrThrow(createCFStringFromUTF8(text));
}

bool CURL::getFSRef(FSRef* ref) const
{
    return CFURLGetFSRef(getCFURL(), ref);
}

// ---- Finder information and backslash escaping

namespace rurize
{

void setFileTypeAndCreator(const CURL& url, FourCharCode type, FourCharCode creator)
{
    UInt8 info[32];
    if (!readFinderInfo(url, info))
        return;
    for (int i = 0; i < 4; ++i) {
        info[i] = UInt8(type >> (24 - 8 * i));
        info[4 + i] = UInt8(creator >> (24 - 8 * i));
    }
    char path[kFSRefPathCapacity];
    if (!CFURLGetFileSystemRepresentation(url.getCFURL(), true, reinterpret_cast<UInt8*>(path), sizeof path))
        return;
    attrlist list { ATTR_BIT_MAP_COUNT, 0, ATTR_CMN_FNDRINFO, 0, 0, 0, 0 };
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
    return readFinderInfo(url, info) ? CString::createFromFourCharCode(bigEndianCode(info + 4))
                                     : CStringRef();
}

CStringRef escapeCharacters(const CStringRef& string, const CStringRef& characters)
{
    CFStringRef text = string->getCFString();
    CFStringRef set = characters->getCFString();
    const CFIndex length = CFStringGetLength(text);
    const CFIndex setLength = CFStringGetLength(set);
    std::vector<UniChar> setUnits(std::size_t(setLength) + 1);
    CFStringGetCharacters(set, CFRangeMake(0, setLength), setUnits.data());
    std::vector<UniChar> out;
    out.reserve(std::size_t(length) * 2);
    for (CFIndex i = 0; i < length; ++i) {
        const UniChar c = CFStringGetCharacterAtIndex(text, i);
        for (CFIndex k = 0; k < setLength; ++k) {
            if (setUnits[std::size_t(k)] == c) {
                out.push_back('\\');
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
