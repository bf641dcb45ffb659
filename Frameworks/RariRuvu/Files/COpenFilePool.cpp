/*
 * Limits how many files stay open by listing members in order of use and closing idle ones from
 * the oldest end. used and touch both move a member to the newest end, but only used trims
 * afterwards. The links, the listed flags and the count change together under m_lock, which
 * listAsNewest, unlist and trimLocked expect to be held already.
 */
#include "COpenFilePool.h"

#include "CException.h"

#include <AudioToolbox/AudioFile.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/resource.h>

namespace loop
{

namespace
{

// Room for the rest of the program (display, fonts, sound server) under a low limit: the pool
// takes at most a sixteenth of it.
std::size_t capacityForLimit()
{
    rlimit limit {};
    // A soft limit of 256 gives 16 files, unless kDefaultCapacity is lower; a limit of 20 gives 1,
    // which is raised to 2.
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return COpenFilePool::kDefaultCapacity;
    return std::clamp<std::size_t>(
        static_cast<std::size_t>(limit.rlim_cur / 16), 2, COpenFilePool::kDefaultCapacity);
}

} // namespace

bool StoredAudioShape::operator==(const StoredAudioShape& other) const
{
    // Compares the format's bytes, so each field has to match exactly, the reserved one included.
    return std::memcmp(&format, &other.format, sizeof format) == 0 && packets == other.packets
        && bytes == other.bytes;
}

StoredAudioShape StoredAudioShape::of(AudioFileID file)
{
    StoredAudioShape shape;
    UInt32 size = sizeof shape.format;
    // A property that cannot be read counts as zero, so two files that both fail on it are equal
    // in that part.
    if (AudioFileGetProperty(file, kAudioFilePropertyDataFormat, &size, &shape.format) != noErr)
        shape.format = {};
    size = sizeof shape.packets;
    if (AudioFileGetProperty(file, kAudioFilePropertyAudioDataPacketCount, &size, &shape.packets) != noErr)
        shape.packets = 0;
    size = sizeof shape.bytes;
    if (AudioFileGetProperty(file, kAudioFilePropertyAudioDataByteCount, &size, &shape.bytes) != noErr)
        shape.bytes = 0;
    return shape;
}

COpenFilePool& COpenFilePool::shared()
{
    static COpenFilePool* const pool = new COpenFilePool(capacityForLimit()); // lives as long as the process
    return *pool;
}

COpenFilePool::COpenFilePool(std::size_t capacity)
    : m_capacity(std::max<std::size_t>(capacity, 1))
{
}

void COpenFilePool::used(Member& member)
{
    const std::lock_guard<std::mutex> guard(m_lock);
    listAsNewest(member);
    // The member just used is spared even if idle; with all others busy, it would otherwise be the
    // one to close.
    trimLocked(&member);
}

void COpenFilePool::touch(Member& member)
{
    const std::lock_guard<std::mutex> guard(m_lock);
    listAsNewest(member);
}

void COpenFilePool::trim()
{
    const std::lock_guard<std::mutex> guard(m_lock);
    trimLocked(nullptr);
}

void COpenFilePool::leave(Member& member)
{
    const std::lock_guard<std::mutex> guard(m_lock);
    // Trimming or closeIdle may have taken the member out already, so an unlisted one is accepted.
    if (member.m_listed)
        unlist(member);
}

std::size_t COpenFilePool::closeIdle(const Member* except)
{
    const std::lock_guard<std::mutex> guard(m_lock);
    std::size_t closed = 0;
    for (Member* member = m_oldest; member;) {
        // Read first, because unlist clears the member's links.
        Member* const newer = member->m_newer;
        // Runs with m_lock held, so closeIfIdle must not call back into the pool: the mutex is not
        // recursive.
        if (member != except && member->closeIfIdle()) {
            unlist(*member);
            ++closed;
        }
        member = newer;
    }
    return closed;
}

std::size_t COpenFilePool::openCount() const
{
    const std::lock_guard<std::mutex> guard(m_lock);
    return m_count;
}

std::size_t COpenFilePool::capacity() const
{
    const std::lock_guard<std::mutex> guard(m_lock);
    return m_capacity;
}

void COpenFilePool::setCapacity(std::size_t capacity)
{
    const std::lock_guard<std::mutex> guard(m_lock);
    m_capacity = std::max<std::size_t>(capacity, 1);
    trimLocked(nullptr);
}

bool COpenFilePool::outOfDescriptors(int error) noexcept
{
    return error == EMFILE || error == ENFILE;
}

bool COpenFilePool::outOfDescriptors(const rurize::CException& error) noexcept
{
    // Status failures carry the service's status; system-error failures (type 4) the number.
    return error.getError() == tmfoErr || (error.getType() == 4 && outOfDescriptors(int(error.getError())));
}

void COpenFilePool::listAsNewest(Member& member) noexcept
{
    // Taken out first, so that a member is never linked or counted twice.
    if (member.m_listed)
        unlist(member);
    member.m_older = m_newest;
    member.m_newer = nullptr;
    (m_newest ? m_newest->m_newer : m_oldest) = &member;
    m_newest = &member;
    member.m_listed = true;
    ++m_count;
}

// Joins the neighbours past the member, or moves the list's end where there is no neighbour:
// taking C from A, B, C makes B the newest. The member must be listed, or the ends and the count
// go wrong.
void COpenFilePool::unlist(Member& member) noexcept
{
    (member.m_newer ? member.m_newer->m_older : m_newest) = member.m_older;
    (member.m_older ? member.m_older->m_newer : m_oldest) = member.m_newer;
    member.m_newer = member.m_older = nullptr;
    member.m_listed = false;
    --m_count;
}

// With 5 listed and a capacity of 3, the two oldest idle members other than keep are closed, and
// the walk stops there.
void COpenFilePool::trimLocked(const Member* keep) noexcept
{
    // A member busy on another thread stays open; the next one in age closes instead, and the
    // pool may hold more than its capacity until the busy ones are idle again.
    for (Member* member = m_oldest; member && m_count > m_capacity;) {
        Member* const newer = member->m_newer;
        if (member != keep && member->closeIfIdle())
            unlist(*member);
        member = newer;
    }
}

} // namespace loop
