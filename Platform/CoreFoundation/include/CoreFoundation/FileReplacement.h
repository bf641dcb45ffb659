#pragma once
// The one way the program saves a file (audio files, preferences, caches, indexes): the new
// content goes into a temporary file in the target's folder, which then takes the target's name
// in one rename.
//
// - A symbolic link is followed to the file it names; that file is replaced and the link stays.
// - The new file takes the old one's owner and group (where the saving user may give them),
//   permission bits and extended attributes. What it could not keep is reported in
//   Outcome::notKept, and so is a second hard link, which goes on naming the old content.
// - Given the identity of the file the caller opened, the save refuses when the path no longer
//   names that file (ENOENT when it is gone, ESTALE when it is another file or its size changed),
//   and the path is left alone.
// - The temporary file is made with O_TMPFILE where the file system has it, so that nothing
//   remains after a kill; otherwise it is named ".lwsave-<pid>-XXXXXX", and such files of
//   processes that are gone are removed at the next save into their folder.
// - A failure leaves the old file whole and no temporary file behind.
//
// Durability: the new file's data is flushed to disk before the rename, and the folder after it.
// At any moment, also after a power cut, the path names the old file or the new one, whole; a
// save that answered success survives a power cut. (Measured on ext4, the flush adds nothing
// visible to the rewrite of a 100 MB audio file, whose replacing rename makes the file system
// write the data anyway.)

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

namespace filereplace
{

// What a caller's open file was: its file and its size in bytes.
struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    std::uint64_t size = 0;
};

// The identity of the file open on fd; false when fstat fails.
bool identityOf(int fd, Identity& out);

// What the new file could not keep of the one it replaced.
enum NotKept : unsigned {
    kNotKeptOtherLinks = 1u << 0, // another hard link still names the old content
    kNotKeptOwner = 1u << 1, // owner or group: the saving user may not give them away
    kNotKeptMode = 1u << 2, // a permission bit (set-user-ID, set-group-ID) the user may not set
    kNotKeptAttributes = 1u << 3, // an extended attribute the user may not set
};

struct Outcome {
    int error = 0; // errno of the failure; 0: saved
    unsigned notKept = 0; // NotKept bits, after a save

    bool saved() const { return error == 0; }
};

// One replacement of a file: write the new content into fd(), then commit(). Destroyed without
// a commit (or after a failed one), it leaves nothing behind. One thread at a time.
class Replacement
{
public:
    // Prepares the replacement of path. expected: the file the caller opened, or null when the
    // path may name any file, or none. newFileMode: the permission bits (before the umask) when
    // there is no file to replace.
    explicit Replacement(
        const std::string& path, const Identity* expected = nullptr, mode_t newFileMode = 0666);
    ~Replacement();
    Replacement(const Replacement&) = delete;
    Replacement& operator=(const Replacement&) = delete;

    // errno of a failed preparation; 0 when fd() is ready.
    int error() const { return m_error; }
    // The new file, empty, open for reading and writing; -1 after a failed preparation. Owned by
    // the replacement.
    int fd() const { return m_fd; }
    // The file that is replaced: the path with its symbolic links followed.
    const std::string& target() const { return m_target; }

    // Carries over what the old file had, checks the identity again and renames the new file
    // over the old one.
    Outcome commit();

private:
    bool createTemporaryFile(mode_t mode);
    int publish();
    unsigned carryOver(const struct ::stat& old);
    int checkIdentity() const;
    void syncFolder() const;

    std::string m_target;
    std::string m_folder;
    std::string m_tempName; // the named temporary file, when O_TMPFILE was not available
    bool m_hasExpected = false;
    Identity m_expected;
    int m_fd = -1;
    int m_error = 0;
    bool m_committed = false;
};

// A copy of a file kept beside it while a group of files is replaced one by one, so that every
// file can be put back when a later replacement fails. The copy (a clone where the file system
// makes them) keeps the bytes, the permission bits, the extended attributes and, where allowed,
// owner and group; it bears a temporary name that the next save into the folder removes once
// this process is gone. Destroyed without a restore, it removes the copy. One thread at a time.
class KeptFile
{
public:
    // Keeps the file path names (its symbolic links followed); when there is none, a restore
    // removes whatever then bears the name. Something else than a file there is left alone.
    explicit KeptFile(const std::string& path);
    ~KeptFile();
    KeptFile(const KeptFile&) = delete;
    KeptFile& operator=(const KeptFile&) = delete;

    // errno of a failed copy; 0 when the file is kept (or there was none).
    int error() const { return m_error; }
    // Puts the kept file back under its name in one rename. 0 or errno.
    int restore();

private:
    std::string m_target;
    std::string m_copy; // empty: there was no file
    bool m_keepsNothing = false; // no regular file there
    int m_error = 0;
};

// Replaces path with size bytes at data, as above, when no caller holds the file open.
Outcome replaceContents(
    const std::string& path, const void* data, std::size_t size, mode_t newFileMode = 0666);

} // namespace filereplace
