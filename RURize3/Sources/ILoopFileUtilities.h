#pragma once
// loop::ILoopFileUtilities: the path services of the loop user interface (unique names, folders
// made on demand with the missing-volume redirect, free space, the has-bundle flag), for the
// layers below it (audio file access, the media manager, recording and export). The user
// interface installs its implementation at start; until then every call answers what a message
// to nil would (empty, 0, false). Any thread.

#include <cstdint>
#include <memory>
#include <string>

namespace loop
{

class ILoopFileUtilities
{
public:
    virtual ~ILoopFileUtilities();

    // The installed services, or the nil object; never null.
    static std::shared_ptr<ILoopFileUtilities> current();
    // For the whole process; null installs the nil object again.
    static void install(std::shared_ptr<ILoopFileUtilities> utilities);

    // Paths are UTF-8.
    virtual std::string uniqueFileName(const std::string& path, const std::string& delim)
    {
        (void)path, (void)delim;
        return {};
    }
    // Empty when no folder could be made there.
    virtual std::string ensureDirectoryExists(const std::string& path)
    {
        (void)path;
        return {};
    }
    // Bytes.
    virtual std::uint64_t calculateFreeDiskSpace(const std::string& path)
    {
        (void)path;
        return 0;
    }
    virtual bool setBundleBitForPath(const std::string& path)
    {
        (void)path;
        return false;
    }
};

} // namespace loop
