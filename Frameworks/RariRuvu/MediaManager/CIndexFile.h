#pragma once
// loop::CIndexFile: one loop search index file: a 1064-byte header, 1464-byte records from offset
// 1064 (record n at 1064 + (n - 1) * 1464) and the key table of 40-byte search keys behind the
// last record. The keys live in memory and are written back whole at each flush after a change.
//
// Crash safety: the header's marker is 0xABCDDCBA only after a complete flush. The first change
// after a flush writes marker 0 to the disk before anything else, and a failed write keeps it 0
// for good (flush then refuses and throws), so an index that was not written completely is
// rejected (state 4) at its next load.
//
// Threads: every read and write goes through one descriptor with explicit positions. While the
// locking flag is set, search and the indexing steps hold mutex(); the other operations are
// called by the index's owner or the indexing thread.

#include "CMutex.h"
#include "CSharedObject.h"
#include "CSharedObjectRef.h"
#include "CString.h"
#include "SearchIndexTypes.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace loop
{

class CIndexFileHeader
{
public:
    static constexpr std::size_t kImageSize = 1064;
    static constexpr std::size_t kRootSize = 1025;
    static constexpr std::uint32_t kVersion = 2;
    static constexpr std::uint32_t kCompleteMarker = 0xABCDDCBA;

    enum State : std::uint32_t {
        kStateNew = 0,
        kStateComplete = 1,
        kStateFirstIndexing = 2,
        kStateUpdating = 3,
        kStateRejected = 4,
        kStateIncomplete = 5
    };

    virtual ~CIndexFileHeader() = default;

    std::uint32_t version = kVersion;
    std::uint32_t marker = 0;
    std::uint32_t enabledByDefault = 1;
    std::atomic<std::uint32_t> state { kStateNew }; // read by the client while a run sets it
    std::atomic<std::uint32_t> recordCount { 0 }; // also the highest file ID
    std::uint16_t unnamed = 1;
    std::uint8_t padding1[2] = {};
    std::uint64_t keyTableOffset = 0;
    std::uint32_t keyCount = 0;
    char rootDirectory[kRootSize] = {};
    std::uint8_t padding2[3] = {};
    bool dirty = false;

    void writeImage(std::uint8_t* out) const;
    // The root directory is kept within its width.
    void readImage(const std::uint8_t* in);
};

class CIndexFile : public rurize::CSharedObject
{
public:
    static constexpr std::uint64_t kFirstRecordOffset = CIndexFileHeader::kImageSize;
    static constexpr std::uint64_t kRecordSize = FileIndexInfo::kImageSize;

    // Opens path: with create, for reading and writing, a missing file being made through the
    // save helper with a new header; without, for reading and writing, else for reading only.
    // Type 4 with the system error when no open succeeds.
    CIndexFile(const char* path, bool create);
    // No file: a probe carrying a root directory.
    CIndexFile();
    // Flushes (a failure is reported, not thrown) and closes.
    ~CIndexFile() noexcept(false) override;

    // Loads the header; afterwards state() is 4 when it was rejected (wrong marker, short, or
    // records that run past the end of the file).
    void readHeader();
    // Loads the key table; stops at the end of the file.
    void readSearchKeys();
    // Writes the keys and the header (marker 0xABCDDCBA) when they changed, then fsync. After a
    // failed write it writes nothing and throws the type-3 write error.
    void flush();
    // Writes the header as held, at once (a new index's first header). Throws on failure.
    void writeHeader();

    std::uint32_t version() const { return m_header.version; }
    std::uint32_t state() const { return m_header.state.load(); }
    void setState(std::uint32_t state) { m_header.state = state; }
    std::uint32_t recordCount() const { return m_header.recordCount; }
    const char* rootDirectory() const { return m_header.rootDirectory; }
    void setRootDirectory(const char* rootDirectory);
    bool isEnabledByDefault() const { return m_header.enabledByDefault != 0; }
    std::uint32_t headerMarker() const { return m_header.marker; }
    // Sets the marker and writes the header at once; throws on failure.
    void writeHeaderMarker(std::uint32_t marker);
    rurize::CMutexRef& mutex() { return m_mutex; }
    bool isLocking() const { return m_locking.load(); }
    void setLocking(bool locking) { m_locking = locking; }
    const SearchKeySet& searchKeys() const { return m_keys; }
    const std::string& path() const { return m_path; }
    bool isWritable() const { return m_writable; }
    // Whether a write of this object failed (the index stays unfinished on disk).
    bool writeFailed() const { return m_writeFailed; }

    // Appends the record under the next ID, which is written into info and returned.
    int addFileInfo(FileIndexInfo& info);
    // Type 1 for an ID below 1; type 4 for a failed read, type 3 for a record past the end.
    void readFileInfo(int fileID, FileIndexInfo& info);
    void writeFileInfo(int fileID, const FileIndexInfo& info);

    void addSearchKeys(int fileID, const KeywordSet& keywords);
    void removeSearchKeys(int fileID);

    // The number of records accepted, each added to results.
    int search(const std::vector<KeywordString>& keywords, const SearchFilter& filter,
        const rurize::CStringRef& nameFilter, int rootNote, const SearchResultsRef& results, bool byCategory);

    // Forgets the records and keys of an index that was rejected, keeping its root directory,
    // so that its next run builds it again from the start (writes the header at once).
    void resetForRebuild();

    // Closes the file and removes it from the disk.
    void deleteFile();

    // How a failed record write reaches the user: installed by the front (an alert on the main
    // thread); called on the writing thread, once per index object, and must not block.
    using WriteFailureReporter
        = void (*)(const char* title, const char* message, const char* path, int error);
    static void setWriteFailureReporter(WriteFailureReporter reporter);
    static constexpr const char* kWriteFailureTitle = "Couldn't write search index file";
    static constexpr const char* kWriteFailureMessage
        = "Sonavex was not able to update the search index file. Please check privileges and disk space.";

    // For tests: called by every search, on its thread, with the index's path, after it has read
    // the file's size and before it copies the first record, so that a test can cut the file
    // short at that moment. Null (the default) calls nothing.
    using SizeReadHook = void (*)(const char* path);
    static void setSearchSizeReadHook(SizeReadHook hook);

private:
    std::uint64_t recordOffset(int fileID) const;
    void open(bool create);
    void createNewFile();
    // Before the first change after a flush: marker 0 on disk.
    void beginChange();
    bool writeAll(const void* bytes, std::size_t size, std::uint64_t offset);
    void noteWriteFailure(int error);
    [[noreturn]] void raiseWriteFailure(const char* what) const;
    void writeRecord(std::uint64_t offset, const FileIndexInfo& info);
    bool readRecord(int fileID, FileIndexInfo& info);
    // A record for a search: copied from the read-only mapping when it covers it, else read.
    bool readRecordForSearch(int fileID, std::uint64_t fileSize, FileIndexInfo& info);
    void mapForSearch(std::uint64_t fileSize);
    void unmapRecords();
    void buildPostings();
    bool accepts(const FileIndexInfo& info, const SearchFilter& filter, const rurize::CStringRef& nameFilter,
        int rootNote) const;
    void addToResults(const FileIndexInfo& info, const std::vector<KeywordString>& keywords,
        const SearchResultsRef& results, bool byCategory) const;

    rurize::CMutexRef m_mutex;
    std::atomic<bool> m_locking { false };
    std::string m_path;
    CIndexFileHeader m_header;
    SearchKeySet m_keys;
    int m_fd = -1;
    bool m_keysDirty = false;
    bool m_writable = false;
    std::uint64_t m_workingKeyTableOffset = kFirstRecordOffset;
    bool m_writeFailed = false;
    int m_writeError = 0;
    bool m_failureReported = false;
    // Searches copy records out of a read-only mapping of the file, kept between searches.
    const std::uint8_t* m_map = nullptr;
    std::size_t m_mapSize = 0;
    struct Postings {
        KeywordString text;
        std::uint32_t first;
        std::uint32_t count;
    };
    std::vector<Postings> m_postings;
    std::vector<std::uint32_t> m_postingIDs;
    bool m_postingsStale = true;
};

using CIndexFileRef = rurize::CSharedObjectRef<CIndexFile>;

} // namespace loop
