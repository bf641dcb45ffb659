#include <CoreFoundation/FileReplacement.h>
#include <CoreFoundation/UniqueName.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <optional>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace filereplace
{

namespace
{

constexpr char kTempPrefix[] = ".lwsave-";
constexpr std::size_t kRandomLength = 6;
constexpr int kMaxLinkHops = 40;

// The file a path names once its symbolic links are followed; a link to nothing yet names the
// file it will create. 0 or the errno of the failure.
int resolveLinks(const std::string& path, std::string& out)
{
    std::string current = path;
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        struct stat st {
        };
        if (::lstat(current.c_str(), &st) != 0) {
            if (errno != ENOENT)
                return errno;
            out = current;
            return 0;
        }
        if (!S_ISLNK(st.st_mode)) {
            out = current;
            return 0;
        }
        std::vector<char> link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
        const ssize_t n = ::readlink(current.c_str(), link.data(), link.size());
        if (n < 0)
            return errno;
        if (static_cast<std::size_t>(n) >= link.size())
            return ENAMETOOLONG;
        const std::string next(link.data(), static_cast<std::size_t>(n));
        const std::size_t slash = current.rfind('/');
        current
            = next.front() == '/' || slash == std::string::npos ? next : current.substr(0, slash + 1) + next;
    }
    return ELOOP;
}

std::string folderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string randomTempName()
{
    return kTempPrefix + std::to_string(::getpid()) + "-" + uniquename::randomLetters(kRandomLength);
}

// A fresh temporary name in folder that take (0, or an errno) took; EEXIST tries another name.
// error is what the last try answered.
template <class Take>
std::optional<std::string> takeTempName(const std::string& folder, int& error, Take take)
{
    error = EEXIST;
    return uniquename::firstFree([&](long) { return folder + "/" + randomTempName(); },
        [&](const std::string& name) {
            error = take(name);
            if (error == 0)
                return uniquename::Look::free;
            return error == EEXIST ? uniquename::Look::taken : uniquename::Look::failed;
        },
        100);
}

// The process that named a temporary file ".lwsave-<pid>-XXXXXX"; 0 for any other name.
pid_t ownerOfTempName(const char* name)
{
    const std::size_t prefix = sizeof kTempPrefix - 1;
    if (std::strncmp(name, kTempPrefix, prefix) != 0)
        return 0;
    const char* p = name + prefix;
    long pid = 0;
    std::size_t digits = 0;
    for (; *p >= '0' && *p <= '9' && digits < 10; ++p, ++digits)
        pid = pid * 10 + (*p - '0');
    if (digits == 0 || *p != '-' || std::strlen(p + 1) != kRandomLength || pid > INT_MAX)
        return 0;
    return static_cast<pid_t>(pid);
}

// Removes the temporary files in folder that processes now gone left behind (killed mid-save on
// a file system without O_TMPFILE). A process of another user still counts as alive.
void removeLeftovers(const std::string& folder)
{
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    const int dirFd = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        const pid_t owner = ownerOfTempName(entry->d_name);
        if (owner <= 0 || owner == ::getpid() || ::kill(owner, 0) == 0 || errno != ESRCH)
            continue;
        struct stat st {
        };
        if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            ::unlinkat(dirFd, entry->d_name, 0);
    }
    ::closedir(dir);
}

// Reads an extended attribute's value; false when it is gone or cannot be read.
template <class Get> bool readAttribute(Get get, std::vector<char>& value)
{
    for (int attempt = 0; attempt < 4; ++attempt) {
        const ssize_t size = get(nullptr, 0);
        if (size < 0)
            return false;
        value.resize(static_cast<std::size_t>(size));
        const ssize_t n = get(value.data(), value.size());
        if (n >= 0) {
            value.resize(static_cast<std::size_t>(n));
            return true;
        }
        if (errno != ERANGE) // grew between the two calls: ask again
            return false;
    }
    return false;
}

// Copies the extended attributes of the file at path onto fd; false when one could not be set.
bool copyAttributes(const std::string& path, int fd)
{
    std::vector<char> names;
    if (!readAttribute(
            [&](char* out, std::size_t size) { return ::llistxattr(path.c_str(), out, size); }, names))
        return errno == ENOTSUP;
    bool all = true;
    std::vector<char> value, present;
    for (std::size_t at = 0; at < names.size(); at += std::strlen(names.data() + at) + 1) {
        const char* name = names.data() + at;
        if (!readAttribute(
                [&](char* out, std::size_t size) { return ::lgetxattr(path.c_str(), name, out, size); },
                value)) {
            all = false;
            continue;
        }
        // A label the system gave the new file already may be one its user could not set.
        if (readAttribute(
                [&](char* out, std::size_t size) { return ::fgetxattr(fd, name, out, size); }, present)
            && present == value)
            continue;
        if (::fsetxattr(fd, name, value.data(), value.size(), 0) != 0)
            all = false;
    }
    return all;
}

int writeAll(int fd, const void* data, std::size_t size)
{
    const auto* p = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return EIO; // no progress and no errno to tell why
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

} // namespace

bool identityOf(int fd, Identity& out)
{
    struct stat st {
    };
    if (::fstat(fd, &st) != 0)
        return false;
    out = { st.st_dev, st.st_ino, static_cast<std::uint64_t>(st.st_size) };
    return true;
}

Replacement::Replacement(const std::string& path, const Identity* expected, mode_t newFileMode)
{
    if (expected) {
        m_hasExpected = true;
        m_expected = *expected;
    }
    if (path.empty()) {
        m_error = ENOENT;
        return;
    }
    if ((m_error = resolveLinks(path, m_target)) != 0)
        return;
    m_folder = folderOf(m_target);
    // Nothing is written when the file already is not the one the caller holds.
    if ((m_error = checkIdentity()) != 0)
        return;
    removeLeftovers(m_folder);
    if (!createTemporaryFile(newFileMode & 07777))
        m_error = errno;
}

Replacement::~Replacement()
{
    if (m_fd >= 0)
        ::close(m_fd);
    if (!m_committed && !m_tempName.empty())
        ::unlink(m_tempName.c_str());
}

bool Replacement::createTemporaryFile(mode_t mode)
{
    m_fd = ::open(m_folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    if (m_fd >= 0)
        return true;
    // EISDIR: a kernel that does not know O_TMPFILE; EOPNOTSUPP: a file system without it.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
        return false;
    int error = 0;
    const std::optional<std::string> name = takeTempName(m_folder, error, [&](const std::string& candidate) {
        m_fd = ::open(candidate.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, mode);
        return m_fd >= 0 ? 0 : errno;
    });
    if (!name) {
        errno = error;
        return false;
    }
    m_tempName = *name;
    return true;
}

int Replacement::checkIdentity() const
{
    if (!m_hasExpected)
        return 0;
    struct stat st {
    };
    if (::lstat(m_target.c_str(), &st) != 0)
        return errno;
    if (st.st_dev != m_expected.device || st.st_ino != m_expected.inode
        || static_cast<std::uint64_t>(st.st_size) != m_expected.size)
        return ESTALE;
    return 0;
}

// Owner and group first: changing them clears the set-ID bits, which the mode then restores.
unsigned Replacement::carryOver(const struct ::stat& old)
{
    unsigned notKept = old.st_nlink > 1 ? kNotKeptOtherLinks : 0u;
    struct stat now {
    };
    ::fstat(m_fd, &now);
    if (now.st_uid != old.st_uid || now.st_gid != old.st_gid) {
        if (::fchown(m_fd, old.st_uid, old.st_gid) != 0)
            (void)::fchown(m_fd, static_cast<uid_t>(-1), old.st_gid); // a group of the saving user
        if (::fstat(m_fd, &now) != 0 || now.st_uid != old.st_uid || now.st_gid != old.st_gid)
            notKept |= kNotKeptOwner;
    }
    const mode_t mode = old.st_mode & 07777;
    if (::fchmod(m_fd, mode) != 0 || ::fstat(m_fd, &now) != 0 || (now.st_mode & 07777) != mode)
        notKept |= kNotKeptMode;
    if (!copyAttributes(m_target, m_fd))
        notKept |= kNotKeptAttributes;
    return notKept;
}

// Makes the rename itself last. The file is replaced by then, whatever this answers: a failure
// here cannot be undone, so it is not reported as a failed save.
void Replacement::syncFolder() const
{
    const int folder = ::open(m_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
}

// An O_TMPFILE file gets a temporary name first, since a link cannot replace a file.
int Replacement::publish()
{
    if (!m_tempName.empty()) {
        if (::rename(m_tempName.c_str(), m_target.c_str()) != 0)
            return errno;
        m_tempName.clear();
        return 0;
    }
    const std::string self = "/proc/self/fd/" + std::to_string(m_fd);
    int error = 0;
    const std::optional<std::string> name = takeTempName(m_folder, error, [&](const std::string& candidate) {
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return 0;
        if (errno == EEXIST)
            return EEXIST;
        // Without /proc: only a process that may read any file links by descriptor.
        return ::linkat(m_fd, "", AT_FDCWD, candidate.c_str(), AT_EMPTY_PATH) == 0 ? 0 : errno;
    });
    if (!name)
        return error;
    if (::rename(name->c_str(), m_target.c_str()) != 0) {
        const int renameError = errno;
        ::unlink(name->c_str());
        return renameError;
    }
    return 0;
}

Outcome Replacement::commit()
{
    Outcome out;
    if (m_fd < 0 || m_committed) {
        out.error = m_error ? m_error : EBADF;
        return out;
    }
    struct stat old {
    };
    if (::lstat(m_target.c_str(), &old) == 0) {
        if (S_ISREG(old.st_mode))
            out.notKept = carryOver(old);
    } else if (errno != ENOENT) {
        out.error = errno;
        return out;
    }
    // The data is on disk before the name points at it: a power cut leaves the old file or the
    // new one, whole. The identity is checked as late as possible: the rename follows at once.
    if (::fdatasync(m_fd) != 0)
        out.error = errno;
    else if ((out.error = checkIdentity()) == 0)
        out.error = publish();
    if (out.error != 0) {
        out.notKept = 0;
        return out;
    }
    m_committed = true;
    syncFolder();
    return out;
}

namespace
{

// The bytes of in onto out: a clone where the file system shares extents, else a kernel copy,
// else plain reads and writes. 0 or errno.
int copyBytes(int in, int out, std::uint64_t size)
{
    if (::ioctl(out, FICLONE, in) == 0)
        return 0;
    std::uint64_t done = 0;
    while (done < size) {
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, size - done, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<std::uint64_t>(n);
    }
    if (done >= size)
        return 0;
    if (::lseek(in, static_cast<off_t>(done), SEEK_SET) < 0
        || ::lseek(out, static_cast<off_t>(done), SEEK_SET) < 0)
        return errno;
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return 0;
        if (const int error = writeAll(out, buffer.data(), static_cast<std::size_t>(n)); error != 0)
            return error;
    }
}

} // namespace

KeptFile::KeptFile(const std::string& path)
{
    if ((m_error = resolveLinks(path, m_target)) != 0)
        return;
    const int in = ::open(m_target.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        if (errno != ENOENT)
            m_error = errno;
        return;
    }
    struct stat st {
    };
    if (::fstat(in, &st) != 0) {
        m_error = errno;
        ::close(in);
        return;
    }
    if (!S_ISREG(st.st_mode)) {
        // No save replaces a folder or a device: there is nothing to put back.
        m_keepsNothing = true;
        ::close(in);
        return;
    }
    const std::string folder = folderOf(m_target);
    int out = -1;
    int error = 0;
    const std::optional<std::string> taken = takeTempName(folder, error, [&](const std::string& candidate) {
        out = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777);
        return out >= 0 ? 0 : errno;
    });
    if (!taken) {
        m_error = error;
        ::close(in);
        return;
    }
    const std::string& name = *taken;
    m_error = copyBytes(in, out, static_cast<std::uint64_t>(st.st_size));
    if (m_error == 0) {
        // What the user may not give away stays the saver's: the bytes are what counts here.
        (void)!::fchown(out, st.st_uid, st.st_gid);
        (void)!::fchmod(out, st.st_mode & 07777);
        copyAttributes(m_target, out);
    }
    ::close(in);
    if (::close(out) != 0 && m_error == 0)
        m_error = errno;
    if (m_error != 0)
        ::unlink(name.c_str());
    else
        m_copy = name;
}

KeptFile::~KeptFile()
{
    if (!m_copy.empty())
        ::unlink(m_copy.c_str());
}

int KeptFile::restore()
{
    if (m_error != 0)
        return m_error;
    if (m_keepsNothing)
        return 0;
    if (m_copy.empty())
        return ::unlink(m_target.c_str()) == 0 || errno == ENOENT ? 0 : errno;
    if (::rename(m_copy.c_str(), m_target.c_str()) != 0)
        return errno;
    m_copy.clear();
    const int folder = ::open(folderOf(m_target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return 0;
}

Outcome replaceContents(const std::string& path, const void* data, std::size_t size, mode_t newFileMode)
{
    Replacement replacement(path, nullptr, newFileMode);
    Outcome out;
    if ((out.error = replacement.error()) != 0)
        return out;
    if ((out.error = writeAll(replacement.fd(), data, size)) != 0)
        return out;
    return replacement.commit();
}

} // namespace filereplace
