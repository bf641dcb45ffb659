#pragma once
// loop::CSearchEngine: the owner of every loop search index. It loads the index files of three
// system and three user folders, keeps the per-index enable flags ("Enable File.plist"),
// searches the enabled indexes, lists the vocabulary keywords they hold, creates and removes
// indexes, and keeps an index in step with its root folder, either at once on the caller's
// thread or on one background indexing thread at a time.
//
// Threads: used from one client thread; a background run adds the indexing thread, which holds
// the index's mutex for each step, as the client's searches do.

#include "CFileIndexer.h"
#include "CIndexFile.h"
#include "CIndexingThread.h"
#include "CSharedObject.h"
#include "CSharedObjectRef.h"
#include "IndexSyncState.h"

#include <atomic>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace loop
{

struct IndexingStatus {
    enum Kind : int { kScanning = 1, kChecking = 2, kAdding = 3, kFinished = 4 };
    int kind = kFinished;
    CIndexFileRef index; // left empty
    int filesFound = 0;
    int fileIDBeingChecked = 0;
    int recordsToCheck = 0;
    int fileBeingAdded = 0;
    int filesToAdd = 0;
    int recordCount = 0;
    int filesFoundByLastWalk = 0;
    std::string failure; // why the last background run ended early, empty when it did not
};

class CSearchEngine : public rurize::CSharedObject
{
public:
    // The largest "Enable File.plist" read; a larger one enables nothing.
    static constexpr std::size_t kMaxEnableFileBytes = 1u << 20;

    // Where indexes and the enable flags live.
    struct Folders {
        std::string userPreferences; // new indexes and "Enable File.plist"
        std::vector<std::string> system; // read in order
        std::vector<std::string> user; // read in order, with their "Enable File.plist"
        std::string keywordDictionary; // empty: the main bundle's "Keyword Dictionary"
        // The XDG places of the six folders.
        static Folders standard();
    };

    static constexpr const char* kEnableFileName = "Enable File.plist";
    static constexpr const char* kLegacyRootName = "Vardane Vuzev for Sonavex";

    // The one engine of the process, made at the first call.
    static CSearchEngine& instance();

    explicit CSearchEngine(const Folders& folders = Folders::standard());
    // Stops a run and writes the enable flags.
    ~CSearchEngine() noexcept(false) override;

    int search(const std::vector<KeywordString>& keywords, const SearchFilter& filter,
        const rurize::CStringRef& nameFilter, int rootNote, const SearchResultsRef& results, bool byCategory);
    void availableKeywords(std::vector<KeywordEntry>& out) const;

    bool isIndexEnabled(const CIndexFileRef& index) const;
    // Writes "Enable File.plist" at once.
    void setIndexEnabled(const CIndexFileRef& index, bool enabled);

    CIndexFileRef findIndex(const char* rootDirectory) const;
    CIndexFileRef createIndex(const char* rootDirectory);
    CIndexFileRef findOrCreateIndex(const char* rootDirectory);
    void removeIndex(const CIndexFileRef& index);

    // Background: on the indexing thread; otherwise complete before returning. Type 1 while a
    // background run is still active.
    void startIndexing(const CIndexFileRef& index, bool background);
    void indexFolderNow(const char* rootDirectory);
    void stopIndexing();
    bool isIndexingDone();
    IndexingStatus indexingStatus();

    std::size_t indexCount() const { return m_indexes.size(); }
    CIndexFileRef indexAt(std::size_t i) const;
    const std::string& preferencesFolder() const { return m_folders.userPreferences; }
    std::string newIndexFileURL(const std::string& folder) const;
    CFileIndexer& indexer() { return *m_indexer; }

    // The run's steps, shared by the synchronous run and the indexing thread.
    void beginRun(IndexSyncState& state, const CIndexFileRef& index);
    void syncStep(IndexSyncState& state);
    // The walk: files with audio or video under folder, depth first; a folder reached again
    // (through a link) is not walked twice. Stops early when stop becomes true.
    static void collectIndexableFiles(
        const char* folder, std::set<CFileSyncInfo>& files, const std::atomic<bool>* stop);
    static bool isIndexableFile(const char* path);
    // The progress a run's state shows for its index: kinds 1 to 3. The index is passed apart
    // because the run sets the state's own reference on its thread.
    static IndexingStatus statusOf(const IndexSyncState& state, const CIndexFileRef& index);

private:
    struct RootLess {
        bool operator()(const CIndexFileRef& a, const CIndexFileRef& b) const;
    };

    void loadIndexFiles(const std::string& folder);
    void readEnableFile(const std::string& folder);
    void applyDefaultFlags();
    void writeEnableFile() const;
    void finishRun(const CIndexFileRef& index, bool finished);

    Folders m_folders;
    std::atomic<bool> m_background { false };
    std::atomic<bool> m_stop { false };
    CIndexingThreadRef m_thread;
    CFileIndexerRef m_indexer;
    std::set<CIndexFileRef, RootLess> m_indexes;
    IndexingStatus m_status;
    std::map<std::string, bool> m_enableFlags;

    friend class CIndexingThread;
};

using CSearchEngineRef = rurize::CSharedObjectRef<CSearchEngine>;

} // namespace loop
