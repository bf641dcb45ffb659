/*
 * Opens URLs as files, for reading or writing, and keeps the named drivers that can serve them.
 * Drivers enter a process-wide list when constructed, and a lookup turns a matching definition
 * into a separate instance with the definition's attributes. openURL first tries the URL's host as
 * a driver name and, on a match, runs the instance through sproc with a pipe between it and the
 * caller. Otherwise the host must be a real one: a file on this machine is opened by its path, and
 * one elsewhere is reached through rsh and cat. Two native functions, defdriver and defaccom, add
 * definitions at run time.
 */
#include "FLurldriver.h"

#include "FLconverter.h"
#include "FLerror.h"
#include "FLfile.h"
#include "FLpool.h"
#include "XLfunction.h"

#include <cctype>
#include <mutex>
#include <strings.h>

#include <netdb.h>
#include <unistd.h>

namespace Glimmard
{

namespace
{

struct DriverList {
    std::mutex mutex;
    std::vector<FLurldriver*> drivers; // in order of construction
};

// The list is built on the first call, so drivers that are static objects in other source files
// can register whatever the order of initialization.
DriverList& driverList()
{
    static DriverList* list = new DriverList; // outlives static drivers
    return *list;
}

std::string trimSpaces(const std::string& text)
{
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    // For "  a b " the first non-space is at 2 and the last at 4, so 3 characters are kept: "a b".
    // Tabs are not trimmed.
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Definitions that name each other in a ring are not resolved.
constexpr int kMaxDriverChain = 16;

} // namespace

FLurldriver::FLurldriver()
{
    DriverList& list = driverList();
    std::lock_guard guard(list.mutex);
    list.drivers.push_back(this);
    m_linked = true;
}

FLurldriver::~FLurldriver()
{
    unlink();
}

// A second call does nothing, which the destructor relies on: resolve has already unlinked the
// instances it hands out. m_linked is read under the list's mutex, like the list itself.
void FLurldriver::unlink()
{
    DriverList& list = driverList();
    std::lock_guard guard(list.mutex);
    if (m_linked)
        std::erase(list.drivers, this);
    m_linked = false;
}

// Case and spaces around the key do not matter. The pointer returned belongs to the stored string,
// so it holds only until the attributes are next changed.
const char* FLurldriver::attribute(const char* key) const
{
    if (!key)
        return nullptr;
    const std::string wanted = trimSpaces(key);
    for (const auto& [name, value] : m_attributes)
        if (::strcasecmp(name.c_str(), wanted.c_str()) == 0)
            return value.c_str();
    return nullptr;
}

void FLurldriver::setAttribute(const char* key, const char* value)
{
    if (!key)
        return;
    const std::string wanted = trimSpaces(key);
    for (auto entry = m_attributes.begin(); entry != m_attributes.end(); ++entry)
        if (::strcasecmp(entry->first.c_str(), wanted.c_str()) == 0) {
            if (value)
                entry->second = value;
            else
                m_attributes.erase(entry);
            return;
        }
    if (value)
        m_attributes.emplace_back(wanted, trimSpaces(value));
}

// The first '=' splits the text: "a=b=c" sets a to "b=c", and "a=" stores an empty value. Text
// without '=' removes that attribute.
void FLurldriver::setAttributeText(const char* text)
{
    if (!text)
        return;
    const std::string whole = text;
    const std::size_t equals = whole.find('=');
    if (equals == std::string::npos)
        setAttribute(whole.c_str(), nullptr);
    else
        setAttribute(whole.substr(0, equals).c_str(), whole.c_str() + equals + 1);
}

void FLurldriver::copyAttributes(const FLurldriver& from)
{
    const auto copied = from.m_attributes; // from may be this
    for (const auto& [key, value] : copied)
        setAttribute(key.c_str(), value.c_str());
}

FLurldriver* FLurldriver::find(const char* name)
{
    return resolve(name, 0);
}

// Follows a chain of definitions to a real driver. If A names B as its "driver", B's instance is
// made first and A's attributes are then copied over it, so A wins where both set a key. Depths 0
// to 16 are accepted, so a ring gives null after 17 lookups.
FLurldriver* FLurldriver::resolve(const char* name, int depth)
{
    if (!name || depth > kMaxDriverChain)
        return nullptr;
    FLurldriver* found = nullptr;
    {
        // The lock covers just the search: the recursion and unlink below lock the same
        // non-recursive mutex and would deadlock. The list is in order of construction, so the
        // earliest driver with the name wins.
        DriverList& list = driverList();
        std::lock_guard guard(list.mutex);
        for (FLurldriver* driver : list.drivers)
            if (::strcasecmp(driver->name(), name) == 0) {
                found = driver;
                break;
            }
    }
    if (!found)
        return nullptr;
    const char* base = found->attribute("driver");
    if (base && *base) {
        // The plugin is loaded before the base is looked up, so that a driver it registers can be
        // found. A load that returns 0 ends the lookup.
        const char* plugin = found->attribute("dso");
        if (plugin && *plugin && FLloadPlugins(plugin) == 0)
            return nullptr;
        FLurldriver* instance = resolve(std::string(base).c_str(), depth + 1);
        if (instance)
            instance->copyAttributes(*found);
        return instance;
    }
    // A fresh instance carries its definition's attributes, so definitions built on it inherit them.
    FLurldriver* instance = found->create();
    if (instance) {
        // The constructor has listed the instance like a definition. It belongs to the caller from
        // here on, so it is taken out and later lookups do not pick it up.
        instance->unlink();
        instance->copyAttributes(*found);
    }
    return instance;
}

XLurldriver::XLurldriver(const char* name)
    : m_name(name ? name : "")
{
}

XLurldriver* XLdefineDriver(const std::vector<const char*>& texts)
{
    if (texts.empty() || !texts[0])
        return nullptr;
    auto* driver = new XLurldriver(texts[0]);
    for (std::size_t i = 1; i < texts.size(); ++i)
        driver->setAttributeText(texts[i]);
    return driver;
}

XLurldriver* XLdefineAccom(const std::vector<const char*>& texts)
{
    XLurldriver* driver = XLdefineDriver(texts);
    if (driver) {
        // Set after the caller's texts, so these two replace any "driver" or "dso" given there.
        driver->setAttributeText("driver=Vardane Compozo's Accom Driver v1.0");
        driver->setAttributeText("dso=plugins/delayed/accom.so");
    }
    return driver;
}

namespace
{

// A native call with no result: each entry is the address of a string argument's word.
std::vector<const char*> stringArguments(void** arguments, int count)
{
    std::vector<const char*> texts;
    // A missing argument becomes a null entry, which keeps positions intact: XLdefineDriver makes
    // no driver when the first is null, and setAttributeText ignores the others.
    for (int i = 0; i < count; ++i)
        texts.push_back(arguments && arguments[i] ? *static_cast<const char* const*>(arguments[i]) : nullptr);
    return texts;
}

// The driver returned can be dropped, because its constructor has put it in the shared list, where
// find reaches it by name.
int defdriverNative(void** arguments, int count, void*)
{
    (void)XLdefineDriver(stringArguments(arguments, count));
    return 0;
}

int defaccomNative(void** arguments, int count, void*)
{
    (void)XLdefineAccom(stringArguments(arguments, count));
    return 0;
}

} // namespace

namespace
{
// Guards the two pointers below. A non-null pointer means that the function is defined, so
// registering again keeps the existing one.
std::mutex gFunctionsMutex;
XLfunction* gDefdriver = nullptr;
XLfunction* gDefaccom = nullptr;
} // namespace

void XLregisterUrlDriverFunctionsIn(XLscope* global)
{
    std::lock_guard guard(gFunctionsMutex);
    if (!gDefdriver)
        gDefdriver = defineFunction(
            global, "defdriver", "+ss", kXLvoid, 0, defdriverNative, nullptr, nullptr, nullptr);
    if (!gDefaccom)
        gDefaccom = defineFunction(
            global, "defaccom", "+ss", kXLvoid, 0, defaccomNative, nullptr, nullptr, nullptr);
}

void XLregisterUrlDriverFunctions()
{
    XLregisterUrlDriverFunctionsIn(globalScope());
}

void XLunregisterUrlDriverFunctions()
{
    std::lock_guard guard(gFunctionsMutex);
    for (XLfunction** function : { &gDefdriver, &gDefaccom })
        if (*function) {
            // The pointer is cleared once its storage is back in the pool, so a second call skips
            // it and a later registration defines the function anew.
            deleteFunction(*function);
            XLfunctionPool().free(*function, sizeof(XLfunction));
            *function = nullptr;
        }
}

// Accepts dot-separated labels of 1 to 63 letters, digits and hyphens, with no hyphen at either
// end of a label; "a..b", "a." and "-a" fail. openURL passes the host to rsh as a bare argument,
// where a leading '-' would be read as an option.
bool FLisHostName(const std::string& host)
{
    if (host.empty() || host.size() > 253)
        return false;
    std::size_t labelLength = 0;
    char previous = '.';
    for (const char c : host) {
        if (c == '.') {
            if (labelLength == 0 || previous == '-')
                return false;
            labelLength = 0;
        } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '-') {
            if (c == '-' && labelLength == 0)
                return false;
            if (++labelLength > 63)
                return false;
        } else {
            return false;
        }
        previous = c;
    }
    return labelLength > 0 && previous != '-';
}

// Quotes a path so that the remote shell takes it as one word: "it's" becomes 'it'\''s', and
// "~bob/a b" becomes ~bob'/a b'. In "~a b/x" the scan stops at the space, not at a '/', so the
// whole path is quoted, tilde included.
std::string FLremoteShellWord(const std::string& path)
{
    std::string word;
    std::size_t start = 0;
    if (!path.empty() && path[0] == '~') {
        // "~" or "~user" stays bare so the remote shell expands it; user names are plain words.
        std::size_t end = 1;
        while (end < path.size()
            && (std::isalnum(static_cast<unsigned char>(path[end])) || path[end] == '_' || path[end] == '-'
                || path[end] == '.'))
            ++end;
        if (end == path.size() || path[end] == '/') {
            word = path.substr(0, end);
            start = end;
        }
    }
    if (start == path.size())
        return word;
    word += '\'';
    for (std::size_t i = start; i < path.size(); ++i) {
        if (path[i] == '\'')
            word += "'\\''";
        else
            word += path[i];
    }
    word += '\'';
    return word;
}

namespace
{

struct UrlJob {
    FLfile* file;
    FLurldriver* driver;
    bool writing;
};

// Owns the job, its file and its driver once sproc has succeeded, so openURL must not touch them
// after that. The file is deleted only when the driver's read or write has returned.
void runUrlJob(void* opaque)
{
    auto* job = static_cast<UrlJob*>(opaque);
    if (job->writing)
        job->driver->write(job->file);
    else
        job->driver->read(job->file);
    delete job->file;
    delete job->driver;
    delete job;
}

// The official name of a host, or empty when the resolver does not know it.
std::string officialName(const std::string& host)
{
    addrinfo hints {};
    hints.ai_flags = AI_CANONNAME;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found)
        return {};
    // The name is copied out before freeaddrinfo releases the memory it lies in.
    std::string name = found->ai_canonname ? found->ai_canonname : host;
    ::freeaddrinfo(found);
    return name;
}

std::string thisHostName()
{
    // The buffer is zeroed and one byte is held back from gethostname, so even a truncated name
    // ends in a null.
    char host[65] = {};
    if (::gethostname(host, sizeof host - 1) != 0)
        return {};
    const std::string name = officialName(host);
    return name.empty() ? std::string(host) : name;
}

} // namespace

int FLfile::openURL(const char* url, const char* mode, bool raw)
{
    if (isOpen())
        close();
    if (!url || !mode || !*mode) {
        setError(kBadArgument);
        return -1;
    }
    const std::string text = url;
    std::string protocol;
    std::size_t restAt;
    if (text[0] != '/') {
        const std::size_t slash = text.find('/');
        if (slash == std::string::npos || slash == 0 || text.compare(slash, 2, "//") != 0) {
            setError(kBadArgument);
            return -1;
        }
        protocol = text.substr(0, slash - 1);
        restAt = slash + 2;
    } else {
        if (text.compare(0, 2, "//") != 0) {
            setError(kBadArgument);
            return -1;
        }
        restAt = 2;
    }
    const std::string rest = text.substr(restAt);
    const std::size_t slash = rest.find('/');
    const std::string host = rest.substr(0, slash);
    const std::string filename = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
    const bool writing = mode[0] != 'r';

    if (FLurldriver* driver = FLurldriver::find(host.c_str())) {
        FLmpipeEnd* readEnd = nullptr;
        FLmpipeEnd* writeEnd = nullptr;
        if (FLmakeMpipe(&readEnd, &writeEnd, kFLmpipeCapacity) != 0) {
            delete driver;
            setError(kSystemCallError);
            return -1;
        }
        // Set after the lookup, so the URL's values replace those of the definition. Without a
        // protocol in the URL, one given by the definition stays.
        driver->setAttribute("host", host.c_str());
        if (!protocol.empty())
            driver->setAttribute("protocol", protocol.c_str());
        driver->setAttribute("filename", filename.c_str());
        auto* job = new UrlJob { new FLfile, driver, writing };
        job->file->setFilterName({});
        if (job->file->openMpipe(writing ? readEnd : writeEnd, writing ? "r" : "w", true) != 0) {
            FLmpipeClose(writing ? readEnd : writeEnd);
            FLmpipeClose(writing ? writeEnd : readEnd);
            delete job->file;
            delete driver;
            delete job;
            setError(kSystemCallError);
            return -1;
        }
        // From here the two ends are served at the same time; the pipe has a limited capacity, so
        // a driver run to completion first could block with nobody at the other end. If the start
        // fails, the job never ran and is freed here.
        const FLid id = system::sproc(runUrlJob, job, true);
        if (id == kFLinvalidId) {
            delete job->file;
            delete driver;
            delete job;
            FLmpipeClose(writing ? writeEnd : readEnd);
            setError(kSystemCallError);
            return -1;
        }
        const int opened = writing ? openMpipe(writeEnd, "w", true) : openMpipe(readEnd, "r", raw);
        // Closing the file waits for the driver; a failed open has closed the end already.
        if (opened == 0)
            addWaitId(id);
        else
            FLwait(id, nullptr);
        return opened;
    }

    // Only a plain host name reaches the resolver or the remote shell. This machine's own names
    // need no resolver.
    char ownName[65] = {};
    const bool named = FLisHostName(host);
    const bool self = named
        && (::strcasecmp(host.c_str(), "localhost") == 0
            || (::gethostname(ownName, sizeof ownName - 1) == 0 && ::strcasecmp(host.c_str(), ownName) == 0));
    // An empty name covers both an invalid host and one the resolver does not know. This machine's
    // own names skip the resolver and stand as they are.
    const std::string official = !named ? std::string() : self ? host : officialName(host);
    if (official.empty()) {
        setError(kUnknownHost);
        return -1;
    }
    if (filename.empty()) {
        setError(kBadArgument);
        return -1;
    }
    // The split at the first '/' took the leading slash away: "//host/etc/x" gives "/etc/x" again,
    // while "~bob/x" and "./x" are kept as they are.
    const std::string prefix = filename[0] == '.' || filename[0] == '~' ? "" : "/";
    if (self || ::strcasecmp(official.c_str(), thisHostName().c_str()) == 0)
        return open((prefix + filename).c_str(), mode, raw, NameKind::PlainPath);

    int ends[2];
    if (FLpipe(ends, false) != 0) {
        setError(kSystemCallError);
        return -1;
    }
    const std::string remotePath = FLremoteShellWord(prefix + filename);
    // rsh joins its arguments into one command line for the remote shell, so ">" works there as a
    // redirection and the path needs quoting. When reading, -n keeps rsh from consuming this
    // process's standard input.
    const std::vector<std::string> arguments = writing
        ? std::vector<std::string> { "rsh", host, "cat", ">", remotePath }
        : std::vector<std::string> { "rsh", "-n", host, "cat", remotePath };
    const pid_t pid
        = writing ? FLspawnArguments(arguments, ends[0], -1) : FLspawnArguments(arguments, -1, ends[1]);
    ::close(writing ? ends[0] : ends[1]);
    // The child's end has just been closed here. When reading, a write end left open in this
    // process would keep the end of the file from ever being seen.
    const int kept = writing ? ends[1] : ends[0];
    if (pid < 0) {
        ::close(kept);
        setError(kSystemCallError);
        return -1;
    }
    const std::string end = "fd:" + std::to_string(kept);
    const int opened = open(end.c_str(), writing ? "w" : "r", raw);
    if (opened != 0) {
        ::close(kept);
        // The kept end is closed before the wait, so the child finds its pipe gone and can finish;
        // waiting first could block for good.
        FLwait(pid, nullptr);
        return -1;
    }
    addWaitId(pid);
    return 0;
}

} // namespace Glimmard
