#include <RegularFile.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace regularfile
{

int open(const char* path, int flags, mode_t mode)
{
    if (!path) {
        errno = EFAULT;
        return -1;
    }
    // O_NOCTTY: a terminal named by a hostile path must not become the process's controlling one.
    int fd;
    do
        fd = ::open(path, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return -1;
    struct stat st {
    };
    int error = 0;
    if (::fstat(fd, &st) != 0)
        error = errno;
    else if (S_ISDIR(st.st_mode))
        error = EISDIR;
    else if (!S_ISREG(st.st_mode))
        error = EINVAL;
    else if (!(flags & O_NONBLOCK)) {
        const int status = ::fcntl(fd, F_GETFL);
        if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0)
            error = errno;
    }
    if (error != 0) {
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

bool readAll(int fd, std::string& out)
{
    out.clear();
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            out.clear();
            return false;
        }
        if (n == 0)
            return true;
        out.append(chunk, std::size_t(n));
    }
}

bool readAll(const char* path, std::string& out)
{
    out.clear();
    const int fd = open(path, O_RDONLY);
    if (fd < 0)
        return false;
    const bool read = readAll(fd, out);
    const int error = errno;
    ::close(fd);
    errno = error;
    return read;
}

} // namespace regularfile
