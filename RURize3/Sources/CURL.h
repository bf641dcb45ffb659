#pragma once
// CURL: the URL value of the whole system, over one retained CFURL (RFC 1808 reading, with the
// ";params" part). Made from URL strings, file-system paths (POSIX or HFS style), file
// references or CFURLs; gives the parts, derives sibling URLs and keeps settings in the
// parameter string as name=value items joined by "&".
//
// A CURL is a value: only setParameter changes it, and every derived URL is a new object at
// count 0 that the caller puts into a CURLRef. Strings come back as new CStrings.

#include "CSharedObject.h"
#include "CSharedObjectRef.h"

#include <CoreFoundation/CFURL.h>
#include <CoreFoundation/MacTypes.h>
#include <CoreServices/FileRefs.h>

class CURL;

class CURLRef : public rurize::CSharedObjectRef<CURL>
{
public:
    using Base = rurize::CSharedObjectRef<CURL>;
    using Base::Base;
    using Base::operator=;
    CURLRef() noexcept = default;
    CURLRef(const Base& other) noexcept
        : Base(other)
    {
    }
    // A reference to a new CURL for the URL; an empty reference for NULL.
    explicit CURLRef(CFURLRef url);
};

class CURL : public rurize::CSharedObject
{
public:
    enum PathStyle { kPOSIXPathStyle = 0, kHFSPathStyle = 1 };

    // Shares the other's CFURL.
    CURL(const CURL& other);
    // The URL string as it is; "Error: m_urlRef is null!" when it is no URL.
    explicit CURL(const rurize::CStringRef& urlString);
    // A file URL for a path in the style (0 POSIX, 1 HFS; any other throws).
    CURL(const rurize::CStringRef& path, int pathStyle, bool isDirectory);
    // A file URL from the path's C-string bytes.
    CURL(const rurize::CStringRef& fileSystemPath, bool isDirectory);
    explicit CURL(const FSRef& ref);
    // Retains the URL; "Error: urlRef is null!" for NULL.
    explicit CURL(CFURLRef url);
    CURL& operator=(const CURL&) = delete;
    ~CURL() noexcept(false) override;

    // The string with every character that may not stand in a URL escaped (UTF-8), parsed.
    static CURL* createWithEscapedString(const rurize::CStringRef& string);
    // Linux has no Finder aliases: the URL of the path itself (file-system representation).
    static CURL* createResolvingAlias(const rurize::CStringRef& path);

    CFURLRef getCFURL() const; // borrowed

    // ---- parts (empty references when absent)
    rurize::CStringRef getScheme() const;
    rurize::CStringRef getHost() const;
    SInt32 getPortNumber() const; // -1 when none
    rurize::CStringRef getUserName() const;
    rurize::CStringRef getPassword() const;
    rurize::CStringRef getURLPath() const; // escapes kept
    // Escapes decoded; "Error: m_str is null!" when the URL gives no such path.
    rurize::CStringRef getPath(int pathStyle) const;
    rurize::CStringRef getLastPathComponent() const;
    // Without the "."; an empty string when there is none.
    rurize::CStringRef getPathExtension() const;
    // Escapes decoded; empty reference when there is none or it is empty.
    rurize::CStringRef getParameterString() const;
    bool canBeDecomposed() const;
    bool hasDirectoryPath() const;
    // maskPassword shows scheme://user:••••••@host/path, without port, parameters or query.
    rurize::CStringRef getString(bool maskPassword) const;
    rurize::CStringRef getUnescapedString() const;
    bool isEqualTo(const CURL& other) const;

    // ---- derived URLs ("Error: url is null!" when none can be made)
    CURL* createByDeletingLastPathComponent() const;
    CURL* createByDeletingPathExtension() const;
    CURL* createByAppendingPathComponent(const rurize::CStringRef& component, bool isDirectory) const;
    CURL* createByAppendingPathExtension(const rurize::CStringRef& extension) const;
    // "scheme://host:port[;params]"; each part left empty (port below 0) comes from this URL.
    CURLRef createWithHostAndPort(const rurize::CStringRef& scheme, const rurize::CStringRef& host,
        SInt32 port, const rurize::CStringRef& parameters) const;
    // "scheme://host/path[;params]"; each part left empty comes from this URL, the path as the
    // file system names it (getPath: "Error: m_str is null!" when it cannot).
    CURLRef createWithPath(const rurize::CStringRef& scheme, const rurize::CStringRef& host,
        const rurize::CStringRef& path, const rurize::CStringRef& parameters) const;

    // ---- settings in the parameter string. Items are matched by their whole name (the text
    // before "="), case-sensitive.
    // The item's value (empty string for "name="); an empty reference when there is no such
    // item. Throws when the URL has no parameter string, and, with throwIfNoValue, when the item
    // has no "=".
    rurize::CStringRef getParameter(const rurize::CStringRef& name, bool throwIfNoValue) const;
    // Replaces the item's value or appends "name=value"; the URL is replaced. Scheme, net
    // location, query and fragment stay as written, the parameters before the query.
    void setParameter(const rurize::CStringRef& name, const rurize::CStringRef& value);

    // The URL's string with each part decoded and escaped again, the parts kept in place: extra
    // escaped everywhere, and the marks that would end a part early ("?;#" in the path, "?#" in
    // the parameters, "#" in query and fragment); characters in leave stay. Scheme and net
    // location are kept as written. Either may be empty.
    rurize::CStringRef createEscapedString(
        const rurize::CStringRef& leave, const rurize::CStringRef& extra, CFStringEncoding encoding) const;

    // True when the URL names an existing file.
    bool getFSRef(FSRef* ref) const;

private:
    CFURLRef m_urlRef;
};

namespace rurize
{

// Writes both codes into the file's Finder information, a zero code leaving the stored one;
// silent when it cannot be read.
void setFileTypeAndCreator(const CURL& url, FourCharCode type, FourCharCode creator);
// The code as a four-character string; an empty reference when the information cannot be read.
CStringRef getFileType(const CURL& url);
CStringRef getFileCreator(const CURL& url);

// A backslash before every character of the string that is in the set.
CStringRef escapeCharacters(const CStringRef& string, const CStringRef& characters);
CStringRef escapeDollarSigns(const CStringRef& string);
CStringRef escapeShellCharacters(const CStringRef& string);

} // namespace rurize
