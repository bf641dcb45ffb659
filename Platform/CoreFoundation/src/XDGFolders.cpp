/*
 * Finds the home folder and the XDG base folders, and expands a leading tilde. A base folder comes
 * from its environment variable if that holds an absolute path, otherwise from a fixed path under
 * home. Home falls back from HOME to the password database and then to "/", so it is never empty.
 */
#include <CoreFoundation/XDGFolders.h>

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace xdg
{

namespace
{

std::string withoutTrailingSlashes(std::string path)
{
    // Stopping at one character keeps the root: "///" becomes "/".
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// The variable's value when it is an absolute path; "" otherwise.
std::string absoluteVariable(const char* name)
{
    const char* value = std::getenv(name);
    return value && value[0] == '/' ? withoutTrailingSlashes(value) : std::string();
}

std::string passwordHome()
{
    // sysconf returns -1 when there is no fixed limit, hence the fallback size.
    const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(static_cast<size_t>(size > 0 ? size : 16384));
    passwd entry {};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found
        || !found->pw_dir || found->pw_dir[0] != '/')
        return {};
    return withoutTrailingSlashes(found->pw_dir);
}

std::string join(const std::string& folder, const char* relative)
{
    // Root counts as empty here, giving "/.config" rather than "//.config".
    return (folder == "/" ? std::string() : folder) + "/" + relative;
}

std::string baseFolder(const char* variable, const char* underHome)
{
    const std::string value = absoluteVariable(variable);
    return value.empty() ? join(homeFolder(), underHome) : value;
}

} // namespace

std::string homeFolder()
{
    std::string home = absoluteVariable("HOME");
    if (home.empty())
        home = passwordHome();
    return home.empty() ? std::string("/") : home;
}

std::string configHome()
{
    return baseFolder("XDG_CONFIG_HOME", ".config");
}

std::string cacheHome()
{
    return baseFolder("XDG_CACHE_HOME", ".cache");
}

std::string dataHome()
{
    return baseFolder("XDG_DATA_HOME", ".local/share");
}

std::string expandTilde(const std::string& path)
{
    if (path == "~")
        return homeFolder();
    // Forms such as "~name" are returned unchanged.
    if (path.rfind("~/", 0) == 0)
        return join(homeFolder(), path.c_str() + 2);
    return path;
}

} // namespace xdg
