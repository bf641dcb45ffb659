/*
 * Opens regular files only and reads them whole into a string under a byte limit. The path form of
 * readAll goes through open, compares the reported size with the limit, then leaves the reading to
 * the descriptor form. Failures come back as -1 or false with the reason in errno, and a failed
 * read leaves the output empty.
 */
#include <CoreFoundation/RegularFile.h>

#include <cerrno>
#include <cstdint>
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
    // Without O_NONBLOCK, opening a FIFO that has no writer would hang here, before fstat could
    // reject it.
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
        // Nonblocking mode served only the opening, so it is removed unless the caller asked for
        // it.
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

bool readAll(int fd, std::string& out, std::size_t maxBytes)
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
        // out never grows past maxBytes, so the subtraction cannot wrap. With a limit of 10 and 8
        // bytes held, 2 more fit and 3 fail.
        if (std::size_t(n) > maxBytes - out.size()) {
            out.clear();
            errno = EFBIG;
            return false;
        }
        out.append(chunk, std::size_t(n));
    }
}

bool readAll(int fd, std::string& out)
{
    return readAll(fd, out, out.max_size());
}

bool readAll(const char* path, std::string& out, std::size_t maxBytes)
{
    out.clear();
    const int fd = open(path, O_RDONLY);
    if (fd < 0)
        return false;
    struct stat st {
    };
    bool read = false;
    if (::fstat(fd, &st) == 0) {
        // Rejects early and sizes the reservation; the loop checks again because the file may grow
        // meanwhile.
        if (std::uint64_t(st.st_size) > maxBytes) {
            errno = EFBIG;
        } else {
            out.reserve(std::size_t(st.st_size));
            read = readAll(fd, out, maxBytes);
        }
    }
    // close may overwrite errno.
    const int error = errno;
    ::close(fd);
    errno = error;
    return read;
}

bool readAll(const char* path, std::string& out)
{
    return readAll(path, out, out.max_size());
}

} // namespace regularfile
