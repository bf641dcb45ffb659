#pragma once
// rurize::FileIdentity: which file a path or a descriptor names and how it was when looked at
// (device, inode, size in bytes, last modification in nanoseconds), so that a reader can tell,
// when it opens a path again, whether it finds the file it read: not another one renamed over
// it, not the same one rewritten in place. Plain value; any thread.

#include <cstdint>
#include <optional>
#include <string>

namespace rurize
{

struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modificationNanos = 0;

    bool operator==(const FileIdentity&) const = default;
    // The same file, whatever was written into it since.
    bool sameFile(const FileIdentity& other) const { return device == other.device && inode == other.inode; }

    // None when the path names nothing that can be examined (symbolic links are followed).
    static std::optional<FileIdentity> ofPath(const std::string& path);
    static std::optional<FileIdentity> ofDescriptor(int fd);
};

// The identity of the file an opening through path opened: open runs between two looks at the
// path, and the identity is known only when both saw the same file unchanged. Opening raises or
// answers as open does.
template <class Open> std::optional<FileIdentity> identityAcrossOpening(const std::string& path, Open&& open)
{
    const std::optional<FileIdentity> before = FileIdentity::ofPath(path);
    open();
    const std::optional<FileIdentity> after = FileIdentity::ofPath(path);
    return before == after ? before : std::nullopt;
}

} // namespace rurize
