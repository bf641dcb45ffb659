/*
 * Turns what stat or fstat reports into a comparable value; an empty path, a negative descriptor
 * or a failed call gives nullopt.
 */
#include "FileIdentity.h"

#include <sys/stat.h>

namespace rurize
{

namespace
{

FileIdentity identityOfStat(const struct ::stat& st)
{
    // Seconds and nanoseconds join in one count: 2 s and 5 ns give 2000000005.
    return FileIdentity { std::uint64_t(st.st_dev), std::uint64_t(st.st_ino), std::int64_t(st.st_size),
        std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec };
}

} // namespace

std::optional<FileIdentity> FileIdentity::ofPath(const std::string& path)
{
    struct ::stat st {
    };
    if (path.empty() || ::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return identityOfStat(st);
}

std::optional<FileIdentity> FileIdentity::ofDescriptor(int fd)
{
    struct ::stat st {
    };
    if (fd < 0 || ::fstat(fd, &st) != 0)
        return std::nullopt;
    return identityOfStat(st);
}

} // namespace rurize
