/*
 * Combines stream mode bits into open(2) flags; write, truncate and create (2 + 16 + 32 = 50) give
 * O_WRONLY | O_TRUNC | O_CREAT.
 */
#include "CIOStreamMode.h"

#include <fcntl.h>

namespace rurize
{

int CIOStreamMode::getOpenFlags() const
{
    int flags = O_RDONLY;
    if (m_mode & kWrite)
        flags = (m_mode & kRead) ? O_RDWR : O_WRONLY;
    if (m_mode & kAppend)
        flags |= O_APPEND;
    if (m_mode & kTruncate)
        flags |= O_TRUNC;
    if (m_mode & kCreate)
        flags |= O_CREAT;
    return flags;
}

} // namespace rurize
