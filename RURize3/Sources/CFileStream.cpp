/*
 * Reads, writes, resizes, renames and deletes one file through a POSIX descriptor. The methods
 * that need the descriptor call openFile first, so a stream built with a deferred open, or closed
 * earlier, opens at its next use. Failures are raised as a CFileException whose subtype names the
 * operation. Renaming and deleting work on the path and carry along the "._" companion file.
 */
#include "CFileStream.h"

#include "CException.h"
#include "CString.h"

#include <CoreFoundation/RegularFile.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace rurize
{

namespace
{

// The file's path as the file system spells it (escapes decoded, any bytes).
std::string posixPath(const CURLRef& url)
{
    // Relative URLs are resolved against their base. A path that cannot be converted, or does not
    // fit the buffer, raises a type 2 exception.
    char path[kFSRefPathCapacity];
    if (!CFURLGetFileSystemRepresentation(url->getCFURL(), true, reinterpret_cast<UInt8*>(path), sizeof path))
        CNullPointerException("Error: m_str is null!").raise();
    return path;
}

// "._name" beside the file.
std::string companionPath(const std::string& path)
{
    // "dir/a.txt" gives "dir/._a.txt", and a bare "a.txt" gives "._a.txt".
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return "._" + path;
    return path.substr(0, slash + 1) + "._" + path.substr(slash + 1);
}

[[noreturn]] void throwFileError(std::uint8_t operation, int error, const char* words)
{
    CFileException failure(operation, error);
    // The words go through "%s" because they may hold a file name, in which a percent sign would
    // otherwise be read as a format.
    failure.appendMessage("%s", words);
    failure.raise();
}

} // namespace

CFileStream::CFileStream(const CURLRef& url, const CIOStreamMode& mode, bool deferOpen)
    : m_mode(mode)
{
    // The stream keeps its own URL object, so a later rename does not change the caller's.
    m_url = CURLRef(new CURL(*url));
    if (!deferOpen)
        openFile();
}

CFileStream::~CFileStream() noexcept(false)
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void CFileStream::openFile()
{
    if (m_isOpen)
        return;
    // Marks that an open was tried, not that it succeeded. After a failure m_fd stays -1, and
    // closeFile must clear the mark before another try.
    m_isOpen = true;
    const std::string path = posixPath(m_url);
    const int flags = m_mode.getOpenFlags() | O_CLOEXEC;
    const mode_t permissions = mode_t(m_mode.getPermissions() & 07777);
    // A stream that reads takes only a regular file: a named pipe would block it for ever. One
    // that only writes may feed a pipe.
    const auto openExisting = [&](int existingFlags) {
        if ((existingFlags & O_ACCMODE) != O_WRONLY)
            return regularfile::open(path.c_str(), existingFlags);
        int opened;
        do
            opened = ::open(path.c_str(), existingFlags);
        while (opened < 0 && errno == EINTR);
        return opened;
    };
    int fd = -1;
    if (flags & O_CREAT) {
        // Find out whether this open creates the file: only a new file gets the permissions,
        // set with fchmod so that the process umask is never touched.
        for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
            // Tried without O_CREAT first, so a file that exists keeps its permissions.
            fd = openExisting(flags & ~O_CREAT);
            if (fd >= 0)
                break;
            if (errno == EINTR)
                continue;
            if (errno != ENOENT)
                break;
            // O_EXCL makes success mean that this call created the file. The umask may have
            // reduced the mode, 0666 to 0644 under umask 022, and fchmod restores it.
            fd = ::open(path.c_str(), flags | O_EXCL, permissions);
            if (fd >= 0) {
                ::fchmod(fd, permissions);
                break;
            }
            // EEXIST means another process created the file after the first try, so the loop goes
            // round and opens that one. The attempt limit stops an endless race with a file that
            // keeps coming and going.
            if (errno != EEXIST && errno != EINTR)
                break;
        }
    } else {
        fd = openExisting(flags);
    }
    if (fd < 0) {
        CFileException e(CFileException::kOpen);
        e.appendMessage("%s", path.c_str());
        e.raise();
    }
    m_fd = fd;
    // Copies read a file once from start to end.
    ::posix_fadvise(m_fd, 0, 0, POSIX_FADV_SEQUENTIAL);
}

int CFileStream::closeFile()
{
    int result = -1;
    if (m_fd >= 0) {
        result = ::close(m_fd);
        // Forgetting the descriptor keeps the destructor from closing it twice, and clearing
        // m_isOpen lets the next use open the file again.
        m_fd = -1;
    }
    m_isOpen = false;
    return result;
}

void CFileStream::setPosition(SInt64 position)
{
    openFile();
    if (::lseek(m_fd, off_t(position), SEEK_SET) < 0)
        throwFileError(CFileException::kSeekOrSize, errno, "Failed to seek to start of file");
}

void CFileStream::setStreamSize(SInt64 size)
{
    openFile();
    // Growing the file fills the new part with zeros, and the current position does not move.
    if (::ftruncate(m_fd, off_t(size)) != 0)
        throwFileError(CFileException::kSeekOrSize, errno, "Failed to set size of file");
}

SInt64 CFileStream::seekToEnd()
{
    openFile();
    // This moves the stream's position, so the next write lands at the end; getStreamSize asks
    // fstat instead and leaves the position alone.
    const off_t end = ::lseek(m_fd, 0, SEEK_END);
    if (end < 0)
        throwFileError(CFileException::kSeekOrSize, errno, "Failed to seek to end of file");
    return SInt64(end);
}

SInt64 CFileStream::getStreamSize()
{
    openFile();
    struct stat info {
    };
    if (::fstat(m_fd, &info) != 0)
        throwFileError(CFileException::kSeekOrSize, errno, "Failed to get size of file");
    return SInt64(info.st_size);
}

int CFileStream::rewind()
{
    setPosition(0);
    // Clears the mark that a read of zero bytes set.
    m_atEnd = false;
    return 0;
}

int CFileStream::read(const CBufferRef& buffer)
{
    openFile();
    const SInt32 size = buffer->getSize();
    ssize_t count;
    do {
        count = ::read(m_fd, buffer->getBufferPtr(), std::size_t(size));
    } while (count < 0 && errno == EINTR);
    if (count < 0)
        throwFileError(CFileException::kRead, errno, "Failed to read file");
    // A short read is normal and not the end. Reading exactly the last byte does not set the mark
    // either; the next read, which gets 0 bytes, does.
    if (count == 0)
        m_atEnd = true;
    return int(count);
}

int CFileStream::write(const CBufferRef& buffer, int byteCount)
{
    openFile();
    if (byteCount < 0 || byteCount > buffer->getSize())
        CParamException("can't write %d bytes from a buffer of %d", byteCount, int(buffer->getSize()))
            .raise();
    const UInt8* data = static_cast<const CBuffer&>(*buffer).getBufferPtr();
    int written = 0;
    int error = 0;
    // A pipe or a nearly full disk may take part of the data: if 60 of 100 bytes go out, the next
    // turn offers the remaining 40. The method returns the full count or throws.
    while (written < byteCount) {
        const ssize_t n = ::write(m_fd, data + written, std::size_t(byteCount - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 1) {
            // A write that moves nothing without an error is treated as EIO, so the loop cannot
            // spin for ever.
            error = n < 0 ? errno : EIO;
            break;
        }
        written += int(n);
    }
    if (written < byteCount)
        throwFileError(error == ENOSPC ? CFileException::kWriteDiskFull : CFileException::kWrite, error,
            "Failed to write file");
    return written;
}

void CFileStream::renameStream(const CURLRef& newURL)
{
    const std::string oldPath = posixPath(m_url);
    if (!newURL)
        CSharedObjectRefBase::throwNullReference();
    const std::string newPath = posixPath(newURL);
    if (::rename(oldPath.c_str(), newPath.c_str()) != 0) {
        // Saved at once, because formatting the message may change errno.
        const int error = errno;
        char words[CException::kMessageCapacity];
        std::snprintf(
            words, sizeof words, "Failed to rename %s \n to ----- %s\n", oldPath.c_str(), newPath.c_str());
        throwFileError(CFileException::kRenameOrDelete, error, words);
    }
    ::rename(companionPath(oldPath).c_str(), companionPath(newPath).c_str()); // usually there is none
    // Replaced only after the rename succeeded, so a failure leaves the stream on its old path. An
    // open descriptor follows the file and stays usable.
    m_url = CURLRef(new CURL(*newURL));
}

void CFileStream::deleteStream()
{
    closeFile();
    const std::string path = posixPath(m_url);
    if (::unlink(path.c_str()) != 0) {
        // A file that is already gone counts as deleted, and its companion is then left untouched.
        if (errno == ENOENT)
            return;
        throwFileError(CFileException::kRenameOrDelete, errno, "fcntl failed");
    }
    ::unlink(companionPath(path).c_str());
}

void CFileStream::closeStream()
{
    closeFile();
}

} // namespace rurize
