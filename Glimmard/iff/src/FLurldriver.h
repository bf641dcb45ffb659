#pragma once
// URL drivers: objects that produce or consume the data of a URL whose host part names them.
// Every driver joins the process-wide driver list when constructed; find answers a fresh
// instance, off the list, for a URL job to own. The expression language defines more drivers as
// named attribute sets that refer to another driver ("defdriver", "defaccom").

#include <string>
#include <utility>
#include <vector>

namespace Glimmard
{

class FLfile;
struct XLscope;

class FLurldriver
{
public:
    FLurldriver();
    virtual ~FLurldriver();
    FLurldriver(const FLurldriver&) = delete;
    FLurldriver& operator=(const FLurldriver&) = delete;

    virtual const char* name() const = 0;
    // Worker thread: produce the URL's data into output / consume the data to store from input.
    virtual void read(FLfile* output) = 0;
    virtual void write(FLfile* input) = 0;
    virtual FLurldriver* create() const = 0;

    // Keys compare without regard to case; none when absent.
    const char* attribute(const char* key) const;
    // An existing key takes value as given (none removes it); a new key and its value are
    // stored without surrounding spaces; a new key without a value changes nothing.
    void setAttribute(const char* key, const char* value);
    // "key=value" sets key; a text without "=" removes that key.
    void setAttributeText(const char* text);
    void copyAttributes(const FLurldriver& from);
    const std::vector<std::pair<std::string, std::string>>& attributes() const { return m_attributes; }

    // A new instance (caller owns it) for the first driver of that name, resolved through its
    // "driver" attribute; none when there is none or its plug-in cannot be had.
    static FLurldriver* find(const char* name);

private:
    static FLurldriver* resolve(const char* name, int depth);
    void unlink();
    std::vector<std::pair<std::string, std::string>> m_attributes;
    FLurldriver* m_next = nullptr;
    bool m_linked = false;
};

// A driver defined by a script: a name and attributes; it reads no data and discards writes.
class XLurldriver : public FLurldriver
{
public:
    explicit XLurldriver(const char* name = nullptr);
    const char* name() const override { return m_name.c_str(); }
    void read(FLfile*) override { }
    void write(FLfile*) override { }
    FLurldriver* create() const override { return new XLurldriver; }

private:
    std::string m_name;
};

// Defines "defdriver" and "defaccom" (signature "+ss") in the expression language's global
// scope; later calls do nothing. The global scope does this itself when it is first made.
void XLregisterUrlDriverFunctions();
// The same for the global scope while it is being made (it cannot be asked for yet).
void XLregisterUrlDriverFunctionsIn(XLscope* global);
// Takes the two functions out of the global scope again (a process ending cleanly, tests).
void XLunregisterUrlDriverFunctions();
// What the two language functions do, for callers with the texts at hand.
XLurldriver* XLdefineDriver(const std::vector<const char*>& texts);
XLurldriver* XLdefineAccom(const std::vector<const char*>& texts);

// The remote path as one word for the remote shell: quoted, with a leading "~" or "~user" left
// to expand.
std::string FLremoteShellWord(const std::string& path);
// True for a host name the resolver may be asked about: labels of letters, digits and "-"
// (not at either end) joined by dots, at most 253 characters.
bool FLisHostName(const std::string& host);

} // namespace Glimmard
