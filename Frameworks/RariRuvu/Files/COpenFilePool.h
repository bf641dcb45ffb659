#pragma once
// loop::COpenFilePool: the audio files the process keeps open between reads, a bounded number of
// them. A member (a parser's file, a decoder's handles, one file of the disk cache) opens what it
// needs when it is read and tells the pool; when more members hold files than the pool's capacity,
// the least recently used ones close theirs while idle and open them again when next read. So a
// list of thousands of files holds a few dozen descriptors, and the files in use stay open.
// Any thread.

#include <AudioToolbox/AudioFile.h>

#include <cstddef>
#include <cstdint>
#include <mutex>

namespace rurize
{
class CException;
}

namespace loop
{

// What a file's stored audio is, as far as its header tells. A member that finds another file at
// its path when it opens it again (FileIdentity) reads it only when it has the same shape: a
// save that keeps the audio keeps all of it.
struct StoredAudioShape {
    AudioStreamBasicDescription format {};
    std::uint64_t packets = 0;
    std::uint64_t bytes = 0; // 0 where the file does not tell

    bool operator==(const StoredAudioShape& other) const;
    // Of an open file; what the service cannot tell stays 0.
    static StoredAudioShape of(AudioFileID file);
};

class COpenFilePool
{
public:
    class Member
    {
    public:
        Member() = default;
        Member(const Member&) = delete;
        Member& operator=(const Member&) = delete;

    protected:
        // A derived destructor leaves the pool before its files go.
        ~Member() = default;

    private:
        friend class COpenFilePool;
        // Closes what the member holds unless it is being read (on any thread); true when it
        // holds nothing now. Runs under the pool's lock: it may only try its own locks, never
        // wait for one, and never call the pool.
        virtual bool closeIfIdle() noexcept = 0;

        Member* m_newer = nullptr;
        Member* m_older = nullptr;
        bool m_listed = false;
    };

    static constexpr std::size_t kDefaultCapacity = 16;

    // The process's pool: kDefaultCapacity, fewer under a low open-file limit, at least 2.
    static COpenFilePool& shared();
    explicit COpenFilePool(std::size_t capacity);
    COpenFilePool(const COpenFilePool&) = delete;
    COpenFilePool& operator=(const COpenFilePool&) = delete;

    // member opened or read its files: it is the most recent. Members beyond the capacity, the
    // least recent first, are asked to close.
    void used(Member& member);
    // The same without asking anyone to close: for a caller that holds a lock a member's
    // closeIfIdle tries. It calls trim once that lock is released.
    void touch(Member& member);
    void trim();
    // member holds nothing any more, or is about to be destroyed; nothing when it is not listed.
    void leave(Member& member);
    // Asks every member but except to close (the process ran out of descriptors, or something
    // else needs them); answers how many did.
    std::size_t closeIdle(const Member* except = nullptr);

    // Members holding files.
    std::size_t openCount() const;
    std::size_t capacity() const;
    void setCapacity(std::size_t capacity);

    // Whether an open failed for want of descriptors: errno EMFILE or ENFILE.
    static bool outOfDescriptors(int error) noexcept;
    // Whether error was raised for want of descriptors: the file service's status (tmfoErr), or
    // the system's error number.
    static bool outOfDescriptors(const rurize::CException& error) noexcept;

private:
    void listAsNewest(Member& member) noexcept;
    void unlist(Member& member) noexcept;
    void trimLocked(const Member* keep) noexcept;

    mutable std::mutex m_lock;
    std::size_t m_capacity;
    std::size_t m_count = 0;
    Member* m_newest = nullptr;
    Member* m_oldest = nullptr;
};

} // namespace loop
