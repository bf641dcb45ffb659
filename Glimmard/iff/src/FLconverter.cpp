/*
 * Keeps the process-wide registry of converters together with the default filter name, the install
 * folder and the remembered results of script plug-ins, all guarded by one mutex. A converter
 * links itself in when constructed and out when destroyed; find uses a registered one as the
 * pattern for a fresh, unregistered instance. The script loader turns a relative path into
 * absolute candidates and calls itself with them. The mutex is not recursive, so it is released
 * before create or a script runs, as both can come back into this code.
 */
#include "FLconverter.h"

#include "FLerror.h"
#include "XLparser.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <strings.h>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace Glimmard
{

namespace
{

struct Registry {
    std::mutex mutex;
    FLconverter* head = nullptr;
    std::string defaultFilter;
    std::string installFolder = "/usr/torvel/compozo/";
    // Every ".asc" path ever tried and its status: -1 loading or failed, 0 loaded.
    std::vector<std::pair<std::string, int>> scripts;
};

Registry& registry()
{
    // Never deleted, because the destructor of a static converter calls unlink at exit and still
    // needs the mutex and the list.
    static Registry* instance = new Registry; // outlives static converters
    return *instance;
}

bool endsWithNoCase(const std::string& text, const char* suffix)
{
    const std::size_t n = std::char_traits<char>::length(suffix);
    // The length test comes first, so the subtraction cannot point before the start of a text
    // shorter than the suffix.
    return text.size() >= n && ::strcasecmp(text.c_str() + text.size() - n, suffix) == 0;
}

int runScript(const std::string& path, XLscope* scope)
{
    return XlexRunFile(path.c_str(), scope);
}

} // namespace

FLconverter::FLconverter()
{
    Registry& r = registry();
    std::lock_guard guard(r.mutex);
    // Walks to the last null link and appends there, so that find meets converters of the same
    // name in the order they were constructed.
    FLconverter** link = &r.head;
    while (*link)
        link = &(*link)->m_next;
    *link = this;
    m_linked = true;
}

FLconverter::~FLconverter()
{
    unlink();
}

void FLconverter::unlink()
{
    Registry& r = registry();
    std::lock_guard guard(r.mutex);
    // An instance from find is unlinked there and again by its destructor; the flag turns the
    // second call into nothing.
    if (!m_linked)
        return;
    for (FLconverter** link = &r.head; *link; link = &(*link)->m_next)
        if (*link == this) {
            *link = m_next;
            break;
        }
    m_next = nullptr;
    m_linked = false;
}

FLconverter* FLconverter::find(const char* name)
{
    if (!name)
        return nullptr;
    const FLconverter* found = nullptr;
    {
        // The lock covers the search only: create runs the constructor, which takes the same mutex
        // and would deadlock.
        Registry& r = registry();
        std::lock_guard guard(r.mutex);
        for (FLconverter* c = r.head; c && !found; c = c->m_next)
            if (::strcasecmp(c->name(), name) == 0)
                found = c;
    }
    if (!found)
        return nullptr;
    FLconverter* instance = found->create();
    if (instance)
        instance->unlink();
    return instance;
}

int FLloadPlugins(const char*)
{
    return 0;
}

void FLsetDefaultFilter(const char* name)
{
    std::string cleaned;
    // White space inside the name goes too: " My Filter" becomes "myfilter". A null name leaves
    // the text empty.
    for (const char* p = name; p && *p; ++p)
        if (!std::isspace(static_cast<unsigned char>(*p)))
            cleaned.push_back(char(std::tolower(static_cast<unsigned char>(*p))));
    Registry& r = registry();
    std::lock_guard guard(r.mutex);
    r.defaultFilter = cleaned;
}

std::string FLdefaultFilter()
{
    Registry& r = registry();
    std::lock_guard guard(r.mutex);
    return r.defaultFilter;
}

void FLsetInstallFolder(const char* path)
{
    std::string folder = path ? path : "";
    // "/opt/x//" is stored as "/opt/x/"; null, "" and "/" are all stored as "/".
    while (!folder.empty() && (folder.back() == '/' || folder.back() == '\\'))
        folder.pop_back();
    Registry& r = registry();
    std::lock_guard guard(r.mutex);
    r.installFolder = folder + "/";
}

std::string FLinstallFolder()
{
    Registry& r = registry();
    std::lock_guard guard(r.mutex);
    return r.installFolder;
}

int FLloadScriptPlugin(const char* path, XLscope* scope)
{
    if (!path || !*path) {
        FLsetSystemError(ENOENT);
        return -2;
    }
    if (path[0] != '/') {
        const std::string installed = FLinstallFolder() + "plugins/" + path;
        const int answer = FLloadScriptPlugin(installed.c_str(), scope);
        // Only "not found" moves on to the personal folder; a script that was found but failed
        // ends the search with -1.
        if (answer != -2)
            return answer;
        const char* home = std::getenv("HOME");
        if (!home)
            return -2;
        const std::string personal = std::string(home) + "/.torvel/compozo/plugins/" + path;
        return FLloadScriptPlugin(personal.c_str(), scope);
    }
    const std::string file = path;
    if (endsWithNoCase(file, ".so") || endsWithNoCase(file, ".dll") || !endsWithNoCase(file, ".asc"))
        return -1;
    Registry& r = registry();
    {
        std::lock_guard guard(r.mutex);
        for (const auto& [tried, status] : r.scripts)
            if (::strcasecmp(tried.c_str(), file.c_str()) == 0)
                return status;
    }
    // Opened only to prove that the file can be read. A path that fails here is not remembered, so
    // a later call tries it again.
    const int descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        FLsetSystemError();
        return -2;
    }
    ::close(descriptor);
    std::size_t index;
    {
        std::lock_guard guard(r.mutex);
        index = r.scripts.size();
        // Entered as failed before it runs, so a script that asks for itself gets -1 instead of
        // running again without end.
        r.scripts.emplace_back(file, -1);
    }
    if (runScript(file, scope) != 0)
        return -1;
    std::lock_guard guard(r.mutex);
    // Addressed by index, since scripts loaded meanwhile may have made the vector move its
    // elements.
    r.scripts[index].second = 0;
    return 0;
}

} // namespace Glimmard
