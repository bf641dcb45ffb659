/*
 * Keeps a search index in one file: a big-endian header, then fixed-size records numbered from 1,
 * then the table of search keys. Records go to disk as they are added or rewritten, while the keys
 * stay in memory until flush writes them behind the last record. The first change sets the
 * header's marker to 0 and flush sets it back once the data is on disk, so readHeader rejects an
 * index whose writing was cut short. Searches intersect sorted record IDs per keyword, then read
 * each candidate from a mapping or from the file. readHeader must run before readSearchKeys.
 */
#include "CIndexFile.h"

#include "CAutoMutex.h"
#include "CException.h"
#include <CoreFoundation/FileReplacement.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>

#include <csetjmp>
#include <csignal>
#include <mutex>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace loop
{

namespace
{

// Shared by all index files of the process; atomic, so a hook can be set while another thread
// writes or searches.
std::atomic<CIndexFile::WriteFailureReporter> gReporter { nullptr };
std::atomic<CIndexFile::SizeReadHook> gSizeReadHook { nullptr };

// Raises a type 4 exception that carries the system error and a formatted text. It does not
// return, so callers need no path after it.
[[noreturn]] void raiseSystem(int error, const char* format, ...) __attribute__((format(printf, 2, 3)));
void raiseSystem(int error, const char* format, ...)
{
    rurize::CException e(4, error);
    e.appendMessage(" ");
    va_list arguments;
    va_start(arguments, format);
    e.appendMessageV(format, arguments);
    va_end(arguments);
    e.raise();
}

// Reads up to size bytes at offset; the number read, or -1 with errno.
ssize_t readAt(int fd, void* bytes, std::size_t size, std::uint64_t offset)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, static_cast<char*>(bytes) + done, size - done, off_t(offset + done));
        if (n < 0) {
            // A signal interrupted the read before any byte arrived, so the same range is asked
            // for again.
            if (errno == EINTR)
                continue;
            return -1;
        }
        // The file ends here. The short count is no error; callers compare it with the size they
        // asked for.
        if (n == 0)
            break;
        done += std::size_t(n);
    }
    return ssize_t(done);
}

// A file cut short by someone else while a search copies from its mapping raises SIGBUS on the
// copying thread: the copy gives up and the record is read instead. The guard is atomic and
// fenced: to the compiler a plain store that only the handler reads is dead, and with the copy
// inlined it removes it, so the handler would find no guard.
thread_local std::atomic<sigjmp_buf*> tCopyGuard { nullptr };
// The action in force before ours, which onBusError passes faults on to when no guarded copy is
// running.
struct sigaction gPreviousBusAction {
};

void onBusError(int signal, siginfo_t* info, void* context)
{
    if (sigjmp_buf* guard = tCopyGuard.load(std::memory_order_relaxed)) {
        // Cleared before the jump, so that a later fault on this thread cannot jump into a frame
        // that has already returned.
        tCopyGuard.store(nullptr, std::memory_order_relaxed);
        siglongjmp(*guard, 1);
    }
    if (gPreviousBusAction.sa_flags & SA_SIGINFO) {
        gPreviousBusAction.sa_sigaction(signal, info, context);
        return;
    }
    if (gPreviousBusAction.sa_handler == SIG_IGN)
        return;
    if (gPreviousBusAction.sa_handler != SIG_DFL) {
        gPreviousBusAction.sa_handler(signal);
        return;
    }
    // Not ours: the faulting access runs again with the default action.
    ::signal(SIGBUS, SIG_DFL);
}

void installBusErrorGuard()
{
    // Installed once per process: a second installation would store onBusError as its own
    // predecessor, and a fault outside a copy would then call it without end.
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action {
        };
        action.sa_sigaction = onBusError;
        action.sa_flags = SA_SIGINFO | SA_NODEFER;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGBUS, &action, &gPreviousBusAction);
    });
}

bool copyGuarded(void* to, const void* from, std::size_t size)
{
    // The handler runs with nothing blocked (SA_NODEFER, empty mask), so no mask need be saved:
    // saving it would cost a system call per record.
    sigjmp_buf guard;
    // A fault during the copy comes back here with 1. The target may then be partly filled, so the
    // caller must not use it.
    if (sigsetjmp(guard, 0) != 0)
        return false;
    tCopyGuard.store(&guard, std::memory_order_relaxed);
    // The fences keep the compiler from moving the copy out of the stretch in which the guard is
    // set.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    std::memcpy(to, from, size);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    tCopyGuard.store(nullptr, std::memory_order_relaxed);
    return true;
}

class CIndexingMutexHelper : public rurize::CAutoMutex
{
public:
    CIndexingMutexHelper(rurize::CMutexRef& mutex, bool lock)
        : rurize::CAutoMutex(mutex, lock)
    {
    }
};

} // namespace

// Lays the fields out at fixed offsets, whatever the compiler's own layout is. Bytes 36 to 1060
// are the root directory and 1061 to 1063 end the image. The padding is kept as fields, so bytes
// read from an existing file are written back unchanged.
void CIndexFileHeader::writeImage(std::uint8_t* out) const
{
    using namespace bigendian;
    std::memset(out, 0, kImageSize);
    put32(out + 0, version);
    put32(out + 4, marker);
    put32(out + 8, enabledByDefault);
    put32(out + 12, state.load());
    put32(out + 16, recordCount);
    put16(out + 20, unnamed);
    std::memcpy(out + 22, padding1, 2);
    put64(out + 24, keyTableOffset);
    put32(out + 32, keyCount);
    std::memcpy(out + 36, rootDirectory, kRootSize);
    std::memcpy(out + 1061, padding2, 3);
}

void CIndexFileHeader::readImage(const std::uint8_t* in)
{
    using namespace bigendian;
    version = get32(in + 0);
    marker = get32(in + 4);
    enabledByDefault = get32(in + 8);
    state = get32(in + 12);
    recordCount = get32(in + 16);
    unnamed = get16(in + 20);
    std::memcpy(padding1, in + 22, 2);
    keyTableOffset = get64(in + 24);
    keyCount = get32(in + 32);
    std::memcpy(rootDirectory, in + 36, kRootSize);
    // The text may come from a damaged file without an end, so a terminating zero is forced.
    rootDirectory[kRootSize - 1] = '\0';
    std::memcpy(padding2, in + 1061, 3);
}

void CIndexFile::setWriteFailureReporter(WriteFailureReporter reporter)
{
    gReporter = reporter;
}

void CIndexFile::setSearchSizeReadHook(SizeReadHook hook)
{
    gSizeReadHook = hook;
}

CIndexFile::CIndexFile()
    : m_mutex(new rurize::CMutex())
{
}

CIndexFile::CIndexFile(const char* path, bool create)
    : m_mutex(new rurize::CMutex())
{
    if (!path)
        rurize::raiseNullPointer("path");
    m_path = path;
    open(create);
}

CIndexFile::~CIndexFile() noexcept(false)
{
    if (m_fd < 0)
        return;
    // A failed flush is only printed, so that no CException from it leaves the destructor and the
    // mapping and descriptor are still released.
    try {
        flush();
    } catch (const rurize::CException& e) {
        std::fprintf(
            stderr, "search index '%s' not flushed: %s\n", m_path.c_str(), e.getMessageLines().c_str());
    }
    unmapRecords();
    ::close(m_fd);
}

void CIndexFile::open(bool create)
{
    // Only a missing file is created; an existing one is opened with its contents, and other stat
    // errors show up in the open below.
    if (create) {
        struct stat st {
        };
        if (::stat(m_path.c_str(), &st) != 0 && errno == ENOENT)
            createNewFile();
    }
    m_fd = ::open(m_path.c_str(), O_RDWR | O_CLOEXEC);
    // Records whether the read-write open worked. Without create, a file that cannot be written is
    // opened for reading instead.
    m_writable = m_fd >= 0;
    if (m_fd < 0 && !create)
        m_fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_fd < 0)
        raiseSystem(errno, "failed to open file '%s'", m_path.c_str());
}

// A new index appears whole or not at all: its first header goes through the save helper.
void CIndexFile::createNewFile()
{
    filereplace::Replacement replacement(m_path, nullptr, 0666);
    if (replacement.error())
        raiseSystem(replacement.error(), "failed to open file '%s'", m_path.c_str());
    std::uint8_t image[CIndexFileHeader::kImageSize];
    m_header.writeImage(image);
    // A short write need not set errno, so EIO stands in when it is zero.
    if (::pwrite(replacement.fd(), image, sizeof image, 0) != ssize_t(sizeof image))
        raiseSystem(errno ? errno : EIO, "failed to open file '%s'", m_path.c_str());
    const filereplace::Outcome outcome = replacement.commit();
    if (!outcome.saved())
        raiseSystem(outcome.error, "failed to open file '%s'", m_path.c_str());
}

// Loads the header and decides whether the index can be used. Rejection is not raised but left in
// m_header.state, with the fields as they were read.
void CIndexFile::readHeader()
{
    std::uint8_t image[CIndexFileHeader::kImageSize] = {};
    const ssize_t n = readAt(m_fd, image, sizeof image, 0);
    if (n < 0)
        raiseSystem(errno, "failed to read data of %d bytes from header", int(sizeof image));
    m_header.readImage(image);
    // The marker is 0 from the first change until the next flush, so any other value than the
    // complete one means unfinished data. A file shorter than the header is refused too.
    if (m_header.marker != CIndexFileHeader::kCompleteMarker || std::size_t(n) < sizeof image) {
        m_header.state = CIndexFileHeader::kStateRejected;
        return;
    }
    // Records that run past the end of the file are not there: the index is damaged.
    struct stat st {
    };
    if (::fstat(m_fd, &st) != 0
        || kFirstRecordOffset + std::uint64_t(m_header.recordCount) * kRecordSize
            > std::uint64_t(st.st_size)) {
        m_header.state = CIndexFileHeader::kStateRejected;
        return;
    }
    // The next record goes behind the last one, wherever the key table was left.
    m_workingKeyTableOffset = kFirstRecordOffset + std::uint64_t(m_header.recordCount) * kRecordSize;
}

// Adds the keys of the table to m_keys, using the offset and count that readHeader loaded. A count
// of 2500 is read as 1024, 1024 and 452 keys.
void CIndexFile::readSearchKeys()
{
    m_postingsStale = true;
    // Read in slices: the count is only a claim, and the end of the file ends the table.
    constexpr std::size_t kSlice = 1024;
    std::vector<std::uint8_t> buffer(kSlice * SearchKey::kImageSize);
    std::uint64_t remaining = m_header.keyCount;
    std::uint64_t offset = m_header.keyTableOffset;
    while (remaining > 0) {
        const std::size_t want = std::size_t(std::min<std::uint64_t>(remaining, kSlice));
        const ssize_t n = readAt(m_fd, buffer.data(), want * SearchKey::kImageSize, offset);
        if (n < 0)
            raiseSystem(errno, "failed to read search key (entryCount = %d)", int(remaining));
        // A key cut off by the end of the file is dropped, and the short slice ends the loop.
        const std::size_t whole = std::size_t(n) / SearchKey::kImageSize;
        for (std::size_t i = 0; i < whole; ++i)
            m_keys.insert(SearchKey::fromImage(buffer.data() + i * SearchKey::kImageSize));
        if (whole < want)
            break;
        remaining -= want;
        offset += want * SearchKey::kImageSize;
    }
}

void CIndexFile::setRootDirectory(const char* rootDirectory)
{
    if (!rootDirectory)
        rurize::raiseNullPointer("rootDirectory");
    // Clearing the field first removes the tail of a longer old path, and the limit of kRootSize -
    // 1 leaves room for the final zero. The disk gets it at the next header write.
    std::memset(m_header.rootDirectory, 0, CIndexFileHeader::kRootSize);
    const std::string_view cut = cutAtCharacter(rootDirectory, CIndexFileHeader::kRootSize - 1);
    std::memcpy(m_header.rootDirectory, cut.data(), cut.size());
    m_header.dirty = true;
}

// Goes on after partial writes until everything is out. A failure is recorded and answered with
// false, not raised, because callers differ: flush and writeHeader raise, writeRecord reports.
bool CIndexFile::writeAll(const void* bytes, std::size_t size, std::uint64_t offset)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n
            = ::pwrite(m_fd, static_cast<const char*>(bytes) + done, size - done, off_t(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write that takes no bytes sets no error, so it is treated as a full disk.
            noteWriteFailure(n < 0 ? errno : ENOSPC);
            return false;
        }
        done += std::size_t(n);
    }
    return true;
}

// From here on the file is unfinished: keep marker 0 in memory and, as far as the disk lets us,
// on disk, so the next load rejects it and the index is built again.
void CIndexFile::noteWriteFailure(int error)
{
    // The first error is kept, since later ones are often only its consequence.
    if (!m_writeFailed)
        m_writeError = error;
    m_writeFailed = true;
    m_header.marker = 0;
    // Offset 4 is where writeImage puts the marker. The result is ignored because the failure is
    // already on record.
    std::uint8_t zero[4] = {};
    (void)!::pwrite(m_fd, zero, sizeof zero, 4);
}

void CIndexFile::raiseWriteFailure(const char* what) const
{
    rurize::CFileException e(rurize::CFileException::kWrite, m_writeError);
    e.appendMessage(" failed to write %s of search index file '%s'", what, m_path.c_str());
    e.raise();
}

void CIndexFile::writeHeader()
{
    std::uint8_t image[CIndexFileHeader::kImageSize];
    m_header.writeImage(image);
    if (!writeAll(image, sizeof image, 0))
        raiseWriteFailure("the header");
}

void CIndexFile::writeHeaderMarker(std::uint32_t marker)
{
    // After a failed write the file must not be declared complete, even if this header could be
    // written.
    if (m_writeFailed && marker == CIndexFileHeader::kCompleteMarker)
        raiseWriteFailure("the header");
    m_header.marker = marker;
    writeHeader();
}

// Must come before the first byte of a change. Only the first call after a flush writes the
// header; later ones find the marker at 0 already, so a run of appends costs one extra write.
void CIndexFile::beginChange()
{
    if (m_header.marker == CIndexFileHeader::kCompleteMarker)
        writeHeaderMarker(0);
}

// Writes in a strict order: keys, sync, header with the complete marker, sync. If the program
// stops before the marker is written, the next readHeader sees 0 and rejects the index.
void CIndexFile::flush()
{
    if (m_fd < 0)
        return;
    // An earlier record may be missing even though writeRecord did not raise, so this is where the
    // caller learns of it.
    if (m_writeFailed)
        raiseWriteFailure("an earlier change");
    const bool keysWereDirty = m_keysDirty;
    if (m_keysDirty) {
        std::vector<std::uint8_t> image(m_keys.size() * SearchKey::kImageSize);
        std::uint8_t* out = image.data();
        for (const SearchKey& key : m_keys) {
            key.writeImage(out);
            out += SearchKey::kImageSize;
        }
        // The table goes directly behind the last record. The header gets the new offset and count
        // only after this write has succeeded.
        if (!writeAll(image.data(), image.size(), m_workingKeyTableOffset))
            raiseWriteFailure("the search keys");
        m_header.keyTableOffset = m_workingKeyTableOffset;
        m_header.keyCount = std::uint32_t(m_keys.size());
        m_header.dirty = true;
    }
    if (keysWereDirty || m_header.dirty) {
        // The data must be on disk before the marker says it is complete.
        if (::fsync(m_fd) != 0 && errno != EINVAL) {
            noteWriteFailure(errno);
            raiseWriteFailure("the records");
        }
        m_header.marker = CIndexFileHeader::kCompleteMarker;
        writeHeader();
    }
    // Cleared only after the header is written; an exception above leaves both flags set.
    m_keysDirty = false;
    m_header.dirty = false;
    if (::fsync(m_fd) != 0 && errno != EINVAL && errno != EBADF) {
        noteWriteFailure(errno);
        raiseWriteFailure("the header");
    }
}

// IDs start at 1, so record 1 lies at kFirstRecordOffset and record 3 two record sizes further on.
// An ID of 0 must not get here.
std::uint64_t CIndexFile::recordOffset(int fileID) const
{
    // 64-bit: past about 2.9 million records a 32-bit position would wrap onto the header.
    return kFirstRecordOffset + std::uint64_t(fileID - 1) * kRecordSize;
}

// Does not raise: a failure is passed to the reporter once per index file, so a long indexing run
// does not report every record. The next flush raises it.
void CIndexFile::writeRecord(std::uint64_t offset, const FileIndexInfo& info)
{
    std::uint8_t image[FileIndexInfo::kImageSize];
    info.writeImage(image);
    if (writeAll(image, sizeof image, offset))
        return;
    if (!m_failureReported) {
        m_failureReported = true;
        if (const WriteFailureReporter reporter = gReporter.load())
            reporter(kWriteFailureTitle, kWriteFailureMessage, m_path.c_str(), m_writeError);
    }
}

// Appends a record and stores the new ID, the raised record count, in info as well. The caller
// needs it for addSearchKeys.
int CIndexFile::addFileInfo(FileIndexInfo& info)
{
    beginChange();
    const int fileID = int(++m_header.recordCount);
    m_header.dirty = true;
    info.fileID = fileID;
    // The new record overwrites the start of the key table that a flush left there. The keys
    // survive in m_keys, and m_keysDirty makes the next flush write them again one record further
    // on.
    const std::uint64_t offset = fileID == 1 ? kFirstRecordOffset : m_workingKeyTableOffset;
    writeRecord(offset, info);
    m_workingKeyTableOffset = offset + kRecordSize;
    m_keysDirty = true;
    return fileID;
}

bool CIndexFile::readRecord(int fileID, FileIndexInfo& info)
{
    std::uint8_t image[FileIndexInfo::kImageSize];
    const ssize_t n = readAt(m_fd, image, sizeof image, recordOffset(fileID));
    if (n < 0)
        raiseSystem(errno, "failed to read file index info of %d bytes", int(sizeof image));
    // The file ends before or within this record; info is left untouched.
    if (std::size_t(n) < sizeof image)
        return false;
    info.readImage(image);
    return true;
}

void CIndexFile::unmapRecords()
{
    if (m_map)
        ::munmap(const_cast<std::uint8_t*>(m_map), m_mapSize);
    m_map = nullptr;
    m_mapSize = 0;
}

// The mapping reaches past the end with room to grow, so appends seldom make a new one; only
// bytes within the file's size at the search are ever touched.
void CIndexFile::mapForSearch(std::uint64_t fileSize)
{
    // A 4 MiB file is mapped with 4 + 2 + 1 = 7 MiB, so it can grow to 7 MiB before a new mapping
    // is made.
    if (m_map && fileSize <= m_mapSize)
        return;
    unmapRecords();
    // An empty file has nothing to map, and the upper limit keeps the enlarged size below from
    // overflowing. Without a mapping, the search reads its records with pread.
    if (fileSize == 0 || fileSize > std::uint64_t(SIZE_MAX / 4))
        return;
    const std::size_t size = std::size_t(fileSize + fileSize / 2 + (1u << 20));
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, m_fd, 0);
    if (map == MAP_FAILED)
        return;
    // In place before m_map is set, because readRecordForSearch copies from any mapping it finds.
    installBusErrorGuard();
    m_map = static_cast<const std::uint8_t*>(map);
    m_mapSize = size;
}

bool CIndexFile::readRecordForSearch(int fileID, std::uint64_t fileSize, FileIndexInfo& info)
{
    const std::uint64_t offset = recordOffset(fileID);
    // fileSize was taken at the start of the search, so a record that is only partly inside it is
    // skipped.
    if (offset + kRecordSize > fileSize)
        return false;
    if (m_map && offset + kRecordSize <= m_mapSize) {
        std::uint8_t image[FileIndexInfo::kImageSize];
        if (copyGuarded(image, m_map + offset, sizeof image)) {
            info.readImage(image);
            return true;
        }
        // The file shrank under the mapping. Dropping it sends the rest of this search through
        // readRecord, where a missing record is a short read and not a signal; the next search
        // maps again.
        unmapRecords();
    }
    return readRecord(fileID, info);
}

void CIndexFile::readFileInfo(int fileID, FileIndexInfo& info)
{
    if (fileID < 1)
        rurize::CParamException("fileID must be greater than 0 (received %d)", fileID).raise();
    // A record past the end is an error here, whereas a search passes over it.
    if (!readRecord(fileID, info)) {
        rurize::CFileException e(rurize::CFileException::kRead);
        e.appendMessage("file index info %d lies past the end of '%s'", fileID, m_path.c_str());
        e.raise();
    }
}

void CIndexFile::writeFileInfo(int fileID, const FileIndexInfo& info)
{
    if (fileID < 1)
        rurize::CParamException("fileID must be greater than 0 (received %d)", fileID).raise();
    beginChange();
    writeRecord(recordOffset(fileID), info);
    // No record moves, but flush only restores the complete marker when something is dirty.
    // Without this line the marker that beginChange cleared would stay 0.
    m_keysDirty = true;
}

// Stores one key per keyword, each with the record's ID. This marks only the postings stale;
// m_keysDirty, which makes flush write the table, is set by addFileInfo, writeFileInfo and
// resetForRebuild.
void CIndexFile::addSearchKeys(int fileID, const KeywordSet& keywords)
{
    for (const KeywordEntry& entry : keywords) {
        SearchKey key;
        key.text = entry.text;
        key.fileID = std::uint32_t(fileID);
        m_keys.insert(key);
    }
    m_postingsStale = true;
}

void CIndexFile::removeSearchKeys(int fileID)
{
    // The keys are ordered by text, so those of one record lie scattered and the whole set is
    // walked.
    std::erase_if(m_keys, [fileID](const SearchKey& key) { return key.fileID == std::uint32_t(fileID); });
    m_postingsStale = true;
}

// Empties the index but keeps the file and its root directory. Old records are not erased; the
// count of 0 hides them and new ones overwrite them from the first offset on.
void CIndexFile::resetForRebuild()
{
    m_keys.clear();
    m_postingsStale = true;
    m_header.version = CIndexFileHeader::kVersion;
    m_header.recordCount = 0;
    m_header.keyTableOffset = 0;
    m_header.keyCount = 0;
    m_header.marker = 0;
    m_header.state = CIndexFileHeader::kStateNew;
    m_header.dirty = true;
    m_workingKeyTableOffset = kFirstRecordOffset;
    m_keysDirty = true;
    // Written at once with marker 0, so a rebuild that is broken off leaves a file that the next
    // load rejects.
    writeHeader();
}

void CIndexFile::deleteFile()
{
    unmapRecords();
    if (m_fd >= 0)
        ::close(m_fd);
    // With the descriptor at -1, flush, search and the destructor all return early.
    m_fd = -1;
    if (!m_path.empty())
        ::unlink(m_path.c_str());
}

// Each text once with its record IDs sorted and unique, in one array: a search walks contiguous
// memory instead of one tree node per key.
void CIndexFile::buildPostings()
{
    if (!m_postingsStale)
        return;
    m_postings.clear();
    m_postingIDs.clear();
    m_postingIDs.reserve(m_keys.size());
    for (const SearchKey& key : m_keys) {
        // Relies on m_keys being ordered by text. Keys (Bass, 2), (Bass, 5), (Drums, 2) give Bass
        // from position 0, Drums from position 2 and the IDs 2, 5, 2.
        if (m_postings.empty() || m_postings.back().text < key.text)
            m_postings.push_back({ key.text, std::uint32_t(m_postingIDs.size()), 0 });
        m_postingIDs.push_back(key.fileID);
    }
    for (std::size_t i = 0; i < m_postings.size(); ++i) {
        Postings& p = m_postings[i];
        const std::uint32_t end
            = i + 1 < m_postings.size() ? m_postings[i + 1].first : std::uint32_t(m_postingIDs.size());
        const auto begin = m_postingIDs.begin() + std::ptrdiff_t(p.first);
        // Ascending IDs are what set_intersection in search requires.
        std::sort(begin, m_postingIDs.begin() + std::ptrdiff_t(end));
        // Dropping duplicates shortens only count. The unused places remain, so the first position
        // of the next text stays right.
        p.count = std::uint32_t(std::unique(begin, m_postingIDs.begin() + std::ptrdiff_t(end)) - begin);
    }
    m_postingsStale = false;
}

// Finds the records that carry all keywords and pass the filters, adds them to results and returns
// their number, which is counted even when results is empty.
int CIndexFile::search(const std::vector<KeywordString>& keywords, const SearchFilter& filter,
    const rurize::CStringRef& nameFilter, int rootNote, const SearchResultsRef& results, bool byCategory)
{
    // A search rebuilds the postings and replaces the mapping, so searches on several threads need
    // this lock as much as changes do.
    CIndexingMutexHelper guard(m_mutex, isLocking());
    if (m_fd < 0)
        return 0;

    std::vector<std::uint32_t> candidates;
    if (keywords.empty()) {
        // Without keywords, each record is a candidate and only the filters decide.
        candidates.resize(m_header.recordCount);
        for (std::uint32_t i = 0; i < m_header.recordCount; ++i)
            candidates[i] = i + 1;
    } else {
        buildPostings();
        bool first = true;
        for (const KeywordString& keyword : keywords) {
            const auto found = std::lower_bound(m_postings.begin(), m_postings.end(), keyword,
                [](const Postings& p, const KeywordString& text) { return p.text < text; });
            // lower_bound gives the first text not below the keyword, which may be a different
            // one. A keyword that is not in the index rules out all records.
            if (found == m_postings.end() || keyword < found->text)
                return 0;
            const auto begin = m_postingIDs.begin() + std::ptrdiff_t(found->first);
            const auto end = begin + std::ptrdiff_t(found->count);
            if (first) {
                candidates.assign(begin, end);
                first = false;
            } else {
                std::vector<std::uint32_t> both;
                // A record must have every keyword: 1, 2, 5 and 2, 5, 9 leave 2, 5. The result
                // stays sorted for the next round.
                std::set_intersection(
                    candidates.begin(), candidates.end(), begin, end, std::back_inserter(both));
                candidates = std::move(both);
            }
        }
    }

    struct stat st {
    };
    if (::fstat(m_fd, &st) != 0)
        raiseSystem(errno, "failed to read the size of '%s'", m_path.c_str());
    // One size serves the whole search, so records appended to the file meanwhile are not looked
    // at.
    const std::uint64_t fileSize = std::uint64_t(st.st_size);
    mapForSearch(fileSize);
    if (const SizeReadHook hook = gSizeReadHook.load(std::memory_order_relaxed))
        hook(m_path.c_str());

    int accepted = 0;
    FileIndexInfo info;
    for (const std::uint32_t id : candidates) {
        // A key may name a record the file does not hold.
        if (id < 1 || id > m_header.recordCount)
            continue;
        if (!readRecordForSearch(int(id), fileSize, info))
            continue;
        if (!accepts(info, filter, nameFilter, rootNote))
            continue;
        addToResults(info, keywords, results, byCategory);
        ++accepted;
    }
    return accepted;
}

bool CIndexFile::accepts(const FileIndexInfo& info, const SearchFilter& filter,
    const rurize::CStringRef& nameFilter, int rootNote) const
{
    // A tempo of -1.0 means none: type 2 wants files with a tempo, type 3 files without, and other
    // values take both.
    if (filter.fileType == 2 && info.tempo == -1.0f)
        return false;
    if (filter.fileType == 3 && info.tempo != -1.0f)
        return false;
    if (info.fileID < 0)
        return false;
    // Missing data does not exclude a file: without a root note its scale is not compared, and a
    // time signature with a zero part fits any filter.
    if (filter.scale != 0 && info.rootNote != 0 && info.scale != filter.scale)
        return false;
    if (info.timeSignatureNumerator != 0 && info.timeSignatureDenominator != 0
        && (info.timeSignatureNumerator != filter.timeSignatureNumerator
            || info.timeSignatureDenominator != filter.timeSignatureDenominator))
        return false;
    // Two steps either way are accepted, so 60 takes 58 to 62. The difference is plain and does
    // not wrap: 1 takes up to 3 but not 12.
    if (rootNote != 0 && info.rootNote != 0 && (info.rootNote < rootNote - 2 || info.rootNote > rootNote + 2))
        return false;
    if (nameFilter && nameFilter->getLength() > 0) {
        std::string_view text = info.path;
        // A single character is matched against the start of the file name, longer text anywhere
        // in the path. So "b" finds /Loops/Bass.aif but not /Beats/Kick.aif, while "ea" finds the
        // latter by its folder.
        if (nameFilter->getLength() == 1) {
            const std::size_t slash = text.rfind('/');
            if (slash != std::string_view::npos)
                text = text.substr(slash + 1);
        }
        rurize::CStringRef candidate;
        try {
            candidate = new rurize::CString(std::string(text).c_str(), kCFStringEncodingUTF8);
        } catch (const rurize::CException&) {
            // Paths that are not valid UTF-8 are read as Mac Roman, which has a character for each
            // byte, so the filter still gets a text to compare.
            candidate = new rurize::CString(std::string(text).c_str(), kCFStringEncodingMacRoman);
        }
        const bool matches = nameFilter->getLength() == 1
            ? candidate->hasPrefix(*nameFilter, kCFCompareCaseInsensitive)
            : candidate->contains(*nameFilter, kCFCompareCaseInsensitive);
        if (!matches)
            return false;
    }
    return true;
}

void CIndexFile::addToResults(const FileIndexInfo& info, const std::vector<KeywordString>& keywords,
    const SearchResultsRef& results, bool byCategory) const
{
    if (!results)
        return;
    // Without categories, all hits of a search share one heading: its first keyword, or "<all>"
    // when there is none.
    if (!byCategory) {
        results->add(keywords.empty() ? KeywordString("<all>") : keywords.front(), info);
        return;
    }
    const KeywordString* last = nullptr;
    for (const KeywordString* text : { &info.instrumentType, &info.instrument, &info.genre }) {
        // A record is listed under each category it has, so one file can appear several times in
        // results while search counts it once.
        if (text->isPresent())
            results->add(*text, info);
        last = text;
    }
    for (std::uint32_t i = 0; i < info.descriptorCount; ++i) {
        if (info.descriptors[i].isPresent())
            results->add(info.descriptors[i], info);
        last = &info.descriptors[i];
    }
    if (last && !last->isPresent())
        results->add(KeywordString(" Uncategorized"), info);
}

} // namespace loop
