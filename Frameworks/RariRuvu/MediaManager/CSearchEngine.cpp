/*
 * Keeps a set of audio and video search indexes, one per root folder, answers searches from the
 * enabled ones and brings an index in line with the files on disk. Construction loads the index
 * files and the enable flags, which searches and settings then share. In an indexing run, beginRun
 * walks the root into a sorted file list, and repeated syncStep calls check the old records
 * against that list, then add what is left of it. These steps run on the caller's thread or inside
 * CIndexingThread. A background run that has ended is collected by isIndexingDone, which the
 * start, stop and status calls go through.
 */
#include "CSearchEngine.h"

#include "CAutoMutex.h"
#include "CException.h"
#include "CUUID.h"
#include "NodeTypesHelper.h"
#include <CoreFoundation/CFStringUTF8.h>
#include <CoreFoundation/FileReplacement.h>
#include <CoreFoundation/XDGFolders.h>

#include <CoreFoundation/CFData.h>
#include <CoreFoundation/CFDictionary.h>
#include <CoreFoundation/CFNumber.h>
#include <CoreFoundation/CFPropertyList.h>
#include <CoreFoundation/CFScoped.h>
#include <CoreFoundation/PropertyListReading.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace loop
{

namespace
{

// newIndexFileURL fills in a UUID. loadIndexFiles recognises index files by the text before and
// after it, so a change here has to be made there too.
constexpr const char* kIndexFileName = "Search Index %s.txt";

// Callers pass the index's own isLocking() as the flag. The indexing thread turns that on for the
// length of its run, so locking is tied to a background run.
class CIndexingMutexHelper : public rurize::CAutoMutex
{
public:
    CIndexingMutexHelper(rurize::CMutexRef& mutex, bool lock)
        : rurize::CAutoMutex(mutex, lock)
    {
    }
};

// Trailing slashes are dropped first, so "/a/b/" gives "b". A single "/" is kept by the loop and
// then gives an empty string, as does an empty path.
std::string lastComponent(const std::string& path)
{
    std::string p = path;
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    const std::size_t slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

// Adds the audio and video files below the folder to the set, depth first. A folder that can't be
// opened adds nothing, and names starting with a dot are passed over. When stop becomes true the
// walk returns early and the set holds just what was found until then; a null stop means the walk
// can't be interrupted.
void walk(const std::string& folder, std::set<CFileSyncInfo>& files, const std::atomic<bool>* stop,
    std::set<std::pair<dev_t, ino_t>>& visited)
{
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    // The names are gathered and the folder closed before any subfolder is entered, so a deep tree
    // doesn't hold one open descriptor per level.
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.')
            names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    for (const std::string& name : names) {
        if (stop && stop->load())
            return;
        // Without the special case, an entry of the root folder would become "//name" and not
        // match the path stored in a record.
        const std::string path = folder == "/" ? "/" + name : folder + "/" + name;
        struct stat st {
        };
        // stat follows links, so a linked file or folder is treated as its target. A dangling link
        // fails here and is skipped.
        if (::stat(path.c_str(), &st) != 0) {
            // Saved at once, because later library calls may change errno.
            const int error = errno;
            std::printf("stat error = '%s' (#%d)\n", std::strerror(error), error);
            continue;
        }
        if (!S_ISDIR(st.st_mode)) {
            // The file was just found not to be a folder: its name decides, as it would in
            // getNodeType, without looking the path up again.
            const std::size_t dot = name.rfind('.');
            // For "take.wav" the extension passed on is "wav". A name without a dot starts as
            // unknown and, like an extension that isn't recognised, falls through to the look at
            // the path itself.
            NodeType type = dot == std::string::npos
                ? NodeType(kNodeTypeUnknown)
                : NodeTypesHelper::nodeTypeFromExtension(name.substr(dot + 1));
            if (type == kNodeTypeUnknown)
                type = NodeTypesHelper::getNodeType(path);
            if (!nodeTypeHasAudioAtPath(type, path) && !nodeTypeHasVideo(type, path))
                continue;
            // The constructor raises for a path that is too long. Such a file is left out and the
            // walk goes on with the next name.
            try {
                CFileSyncInfo file(
                    path.c_str(), std::uint32_t(st.st_mtim.tv_sec), std::uint32_t(st.st_mtim.tv_nsec));
                file.setNodeType(type);
                files.insert(std::move(file));
            } catch (const rurize::CException&) {
            }
            continue;
        }
        // A package counts as one item although it is a folder on disk, so the files inside it are
        // not indexed one by one.
        if (NodeTypesHelper::nodeTypeFromPath(path) == kNodeTypePackage)
            continue;
        // A link back to an enclosing folder would otherwise be walked without end.
        if (!visited.insert({ st.st_dev, st.st_ino }).second)
            continue;
        walk(path, files, stop, visited);
    }
}

} // namespace

// Raises on a null path and on one longer than kMaxPathBytes; a path of exactly that length is
// accepted.
CFileSyncInfo::CFileSyncInfo(
    const char* path, std::uint32_t modificationSeconds, std::uint32_t modificationNanoseconds)
    : m_seconds(modificationSeconds)
    , m_nanoseconds(modificationNanoseconds)
{
    if (!path)
        rurize::raiseNullPointer("fileName");
    const std::size_t length = std::strlen(path);
    if (length > kMaxPathBytes)
        rurize::CParamException("fileName (%s) is too long (%d bytes)", path, int(length)).raise();
    m_path = path;
}

// The preferences folder is also the first user folder, so the flags that writeEnableFile saves
// there are read back at the next start.
CSearchEngine::Folders CSearchEngine::Folders::standard()
{
    const std::string config = xdg::configHome() + "/loopwright";
    const std::string data = xdg::dataHome() + "/loopwright";
    Folders f;
    f.userPreferences = config;
    f.system = { "/etc/xdg/loopwright", "/usr/share/loopwright/Vardane Vuzev Index" };
    f.user = { config, data + "/Vardane Vuzev Index" };
    return f;
}

// Created on the first call. As a static it is released at program exit, when the destructor stops
// a run and saves the flags.
CSearchEngine& CSearchEngine::instance()
{
    static CSearchEngineRef engine(new CSearchEngine());
    return *engine;
}

// Orders indexes by the bytes of their root alone, so two indexes of one root are duplicates to
// the set. The root of an index must not change while the set holds it, or lookups would go wrong.
bool CSearchEngine::RootLess::operator()(const CIndexFileRef& a, const CIndexFileRef& b) const
{
    return std::strcmp(a->rootDirectory(), b->rootDirectory()) < 0;
}

// System folders come before user folders, and the set keeps the first index inserted for a root,
// so a system index wins over a user index of the same root. Default flags come last because they
// need both the loaded indexes and the flags read from disk.
CSearchEngine::CSearchEngine(const Folders& folders)
    : m_folders(folders)
{
    m_indexer = m_folders.keywordDictionary.empty() ? new CFileIndexer()
                                                    : new CFileIndexer(m_folders.keywordDictionary);
    std::vector<std::string> seen;
    // True the first time a folder is seen. A folder named in both lists is therefore loaded with
    // the system ones and skipped among the user ones.
    const auto once = [&seen](const std::string& folder) {
        if (std::find(seen.begin(), seen.end(), folder) != seen.end())
            return false;
        seen.push_back(folder);
        return true;
    };
    for (const std::string& folder : m_folders.system)
        if (once(folder))
            loadIndexFiles(folder);
    for (const std::string& folder : m_folders.user) {
        if (!once(folder))
            continue;
        loadIndexFiles(folder);
        readEnableFile(folder);
    }
    applyDefaultFlags();
}

// A failure to stop the run is printed rather than passed on, so the flags still get written
// afterwards.
CSearchEngine::~CSearchEngine() noexcept(false)
{
    try {
        stopIndexing();
    } catch (const rurize::CException& e) {
        std::fprintf(stderr, "search engine: %s\n", e.getMessageLines().c_str());
    }
    writeEnableFile();
}

// A missing folder is no error. Files with another header version are passed over and stay on
// disk.
void CSearchEngine::loadIndexFiles(const std::string& folder)
{
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.find("Search Index ") != std::string::npos && name.find(".txt") != std::string::npos)
            names.push_back(name);
    }
    ::closedir(dir);
    // readdir gives no fixed order. Sorting makes the choice between two files with the same root
    // the same at each start.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        // The try block is inside the loop so that one unreadable index file doesn't keep the
        // others from loading.
        try {
            CIndexFileRef index(new CIndexFile((folder + "/" + name).c_str(), false));
            index->readHeader();
            if (index->version() != CIndexFileHeader::kVersion)
                continue;
            // The keys of a rejected index are not read. It still enters the set, so that it can
            // be found by its root, and is reset first if it is writable and names a root.
            if (index->state() != CIndexFileHeader::kStateRejected)
                index->readSearchKeys();
            else if (index->isWritable() && index->rootDirectory()[0] != '\0')
                index->resetForRebuild(); // left unfinished: built again by its next run
            // Has no effect if an index of the same root was loaded earlier.
            m_indexes.insert(index);
        } catch (const rurize::CException&) {
        }
    }
}

// Merges a property list of root path to boolean into the flags. An entry of another type is
// skipped by itself, and a root named in a folder read later replaces the earlier value.
void CSearchEngine::readEnableFile(const std::string& folder)
{
    const std::string path = folder + "/" + kEnableFileName;
    const CFScoped<CFPropertyListRef> plist(
        plistio::createFromFile(path.c_str(), kMaxEnableFileBytes, CFDictionaryGetTypeID()));
    if (!plist)
        return;
    const CFDictionaryRef dictionary = static_cast<CFDictionaryRef>(plist.get());
    const CFIndex count = CFDictionaryGetCount(dictionary);
    // CFDictionaryGetKeysAndValues fills buffers that must already have room for count entries.
    // The pointers are borrowed from the dictionary, so they are not released here and are valid
    // just as long as plist.
    std::vector<const void*> keys(static_cast<std::size_t>(count));
    std::vector<const void*> values(static_cast<std::size_t>(count));
    CFDictionaryGetKeysAndValues(dictionary, keys.data(), values.data());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const CFTypeRef key = static_cast<CFTypeRef>(keys[i]);
        const CFTypeRef value = static_cast<CFTypeRef>(values[i]);
        if (!key || CFGetTypeID(key) != CFStringGetTypeID() || !value
            || CFGetTypeID(value) != CFBooleanGetTypeID())
            continue;
        m_enableFlags[rurize::cStringOf(static_cast<CFStringRef>(key))]
            = CFBooleanGetValue(static_cast<CFBooleanRef>(value));
    }
}

// Gives a flag to each loaded root that has none and leaves flags read from disk as they are.
void CSearchEngine::applyDefaultFlags()
{
    std::set<std::string> roots;
    for (const CIndexFileRef& index : m_indexes) {
        const std::string root = index->rootDirectory();
        roots.insert(root);
        if (m_enableFlags.count(root))
            continue;
        // The name of the folder decides here, ahead of the index's own default.
        if (lastComponent(root) == kLegacyRootName) {
            m_enableFlags[root] = false;
            std::fprintf(stderr, "Found the loops index from Sonavex 1.x - leaving it disabled\n");
        } else {
            m_enableFlags[root] = index->isEnabledByDefault();
        }
    }
    // Flags of roots without a loaded index are dropped, so they also vanish from the file at its
    // next write.
    std::erase_if(m_enableFlags, [&roots](const auto& entry) { return !roots.count(entry.first); });
}

// Through the save helper: a failed write leaves the previous flags whole.
void CSearchEngine::writeEnableFile() const
{
    // An empty preferences folder turns saving off.
    if (m_folders.userPreferences.empty())
        return;
    // With an error code, create_directories doesn't throw for a file system error. A folder that
    // is still missing shows up when the replacement is opened.
    std::error_code ec;
    std::filesystem::create_directories(m_folders.userPreferences, ec);
    CFScoped<CFMutableDictionaryRef> dictionary(CFDictionaryCreateMutable(
        nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    for (const auto& [root, enabled] : m_enableFlags) {
        // The conversion gives null if the bytes of a root are not valid UTF-8. That root is left
        // out, since a null key may not be put into the dictionary.
        CFScoped<CFStringRef> key(CFStringCreateWithCString(nullptr, root.c_str(), kCFStringEncodingUTF8));
        if (key)
            CFDictionarySetValue(dictionary.get(), key.get(), enabled ? kCFBooleanTrue : kCFBooleanFalse);
    }
    CFScoped<CFDataRef> data(
        CFPropertyListCreateData(nullptr, dictionary.get(), kCFPropertyListXMLFormat_v1_0, 0, nullptr));
    const std::string path = m_folders.userPreferences + "/" + kEnableFileName;
    filereplace::Replacement replacement(path);
    bool written = data && replacement.error() == 0;
    if (written) {
        const std::size_t size = std::size_t(CFDataGetLength(data.get()));
        // A short write counts as a failure, and the && then keeps commit from replacing the old
        // file.
        written = ::write(replacement.fd(), CFDataGetBytePtr(data.get()), size) == ssize_t(size)
            && replacement.commit().saved();
    }
    if (!written)
        std::fprintf(stderr, "search engine: could not write '%s'\n", path.c_str());
}

// A root without a flag counts as disabled, as does a null index.
bool CSearchEngine::isIndexEnabled(const CIndexFileRef& index) const
{
    if (!index)
        return false;
    const auto it = m_enableFlags.find(index->rootDirectory());
    return it != m_enableFlags.end() && it->second;
}

// Saved at once, so the choice doesn't depend on an orderly exit.
void CSearchEngine::setIndexEnabled(const CIndexFileRef& index, bool enabled)
{
    if (!index)
        return;
    m_enableFlags[index->rootDirectory()] = enabled;
    writeEnableFile();
}

// Replaces the contents of results and returns the sum of what the indexes report. An index left
// incomplete by a stopped run is still searched; one that is new, in the middle of a run or
// rejected is not.
int CSearchEngine::search(const std::vector<KeywordString>& keywords, const SearchFilter& filter,
    const rurize::CStringRef& nameFilter, int rootNote, const SearchResultsRef& results, bool byCategory)
{
    if (!results)
        rurize::raiseNullPointer("results");
    results->clear();
    int total = 0;
    for (const CIndexFileRef& index : m_indexes) {
        const std::uint32_t state = index->state();
        if ((state != CIndexFileHeader::kStateComplete && state != CIndexFileHeader::kStateIncomplete)
            || !isIndexEnabled(index))
            continue;
        total += index->search(keywords, filter, nameFilter, rootNote, results, byCategory);
    }
    return total;
}

// Collects the search keys that the keyword dictionary knows, sorted and without repeats across
// indexes. Unlike search, this also reads indexes in the middle of a run, so the keys are read
// under the index's lock.
void CSearchEngine::availableKeywords(std::vector<KeywordEntry>& out) const
{
    out.clear();
    for (const CIndexFileRef& index : m_indexes) {
        if (index->state() == CIndexFileHeader::kStateRejected || !isIndexEnabled(index))
            continue;
        CIndexingMutexHelper guard(index->mutex(), index->isLocking());
        for (const SearchKey& key : index->searchKeys()) {
            KeywordEntry entry;
            if (!m_indexer->lookupKeyword(key.text.c_str(), entry))
                continue;
            // Finds the place where the entry belongs. If the same text is already there it is not
            // inserted again, which keeps out sorted and free of repeats for the next lookup.
            const auto at = std::lower_bound(out.begin(), out.end(), entry);
            if (at == out.end() || at->text != entry.text)
                out.insert(at, entry);
        }
    }
}

// Looks up with a throwaway index that has just its root set, which is enough because the set
// compares nothing else. The match is by exact bytes: "/a" and "/a/" are different roots.
CIndexFileRef CSearchEngine::findIndex(const char* rootDirectory) const
{
    if (!rootDirectory)
        return {};
    CIndexFileRef probe(new CIndexFile());
    probe->setRootDirectory(rootDirectory);
    const auto it = m_indexes.find(probe);
    return it == m_indexes.end() ? CIndexFileRef() : *it;
}

// With a UUID in the usual 36-character form the name is 13 + 36 + 4 = 53 characters long, well
// within the buffer.
std::string CSearchEngine::newIndexFileURL(const std::string& folder) const
{
    const std::string uuid = rurize::CUUID().getString()->getUTF8String();
    char name[128];
    std::snprintf(name, sizeof name, kIndexFileName, uuid.c_str());
    return folder + "/" + name;
}

// Makes a writable index file in the preferences folder and puts its header on disk straight away.
// The root should have no index yet: the set would keep the old one and the new one would stay
// outside it, which is why findOrCreateIndex looks first.
CIndexFileRef CSearchEngine::createIndex(const char* rootDirectory)
{
    if (!rootDirectory)
        rurize::raiseNullPointer("rootDirectory");
    const std::string& folder = m_folders.userPreferences;
    struct stat st {
    };
    // A plain file at this path would keep the folder from being created, so it is removed. If
    // that fails the call raises before an index exists.
    if (::lstat(folder.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
        if (::unlink(folder.c_str()) != 0)
            rurize::CParamException(
                "found an item at path '%s'. It's not a directory, and we failed to remove it!",
                folder.c_str())
                .raise();
    }
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    CIndexFileRef index(new CIndexFile(newIndexFileURL(folder).c_str(), true));
    // The root has to be set before the insert below, as it is the sort key of the set.
    index->setRootDirectory(rootDirectory);
    index->writeHeader();
    m_indexes.insert(index);
    return index;
}

// A null root finds nothing and then raises in createIndex.
CIndexFileRef CSearchEngine::findOrCreateIndex(const char* rootDirectory)
{
    CIndexFileRef index = findIndex(rootDirectory);
    return index ? index : createIndex(rootDirectory);
}

// The index is matched by root, and the file deleted is that of the index held in the set. An
// index whose root isn't in the set is ignored.
void CSearchEngine::removeIndex(const CIndexFileRef& index)
{
    if (!index)
        return;
    const auto it = m_indexes.find(index);
    if (it == m_indexes.end())
        return;
    (*it)->deleteFile();
    m_indexes.erase(it);
}

// Positions follow the order of the roots and shift when an index is added or removed. An index
// past the end gives an empty reference.
CIndexFileRef CSearchEngine::indexAt(std::size_t i) const
{
    if (i >= m_indexes.size())
        return {};
    return *std::next(m_indexes.begin(), std::ptrdiff_t(i));
}

// In the background the call returns once the thread is started, and a failure is kept for
// isIndexingDone to report. In the foreground it blocks until the run is complete and a failure
// reaches the caller directly.
void CSearchEngine::startIndexing(const CIndexFileRef& index, bool background)
{
    if (!index)
        rurize::raiseNullPointer("index");
    // One run at a time: the engine keeps one thread, and two runs would share one descriptor.
    if (!isIndexingDone())
        rurize::CParamException(
            "an indexing run of '%s' is still going on", m_thread->index()->rootDirectory())
            .raise();
    // The state records whether the index had been built before: a first run stays a first run
    // when started again, while a complete or incomplete index becomes an updating one. A rejected
    // index is not run at all.
    switch (index->state()) {
    case CIndexFileHeader::kStateNew:
    case CIndexFileHeader::kStateFirstIndexing:
        index->setState(CIndexFileHeader::kStateFirstIndexing);
        break;
    case CIndexFileHeader::kStateComplete:
    case CIndexFileHeader::kStateUpdating:
    case CIndexFileHeader::kStateIncomplete:
        index->setState(CIndexFileHeader::kStateUpdating);
        break;
    case CIndexFileHeader::kStateRejected:
        return;
    default:
        break;
    }
    m_background = background;
    // Cleared before the thread exists, or a stop left from an earlier run would end the new walk
    // at once.
    m_stop = false;
    m_status = IndexingStatus();
    if (background) {
        m_thread = new CIndexingThread(this, index);
        m_thread->startWithPriorityOffset(0.0, -1);
        return;
    }
    IndexSyncState state;
    beginRun(state, index);
    while (!state.finished)
        syncStep(state);
    index->setState(CIndexFileHeader::kStateComplete);
    index->flush();
    m_status.filesFoundByLastWalk = state.filesFound;
}

void CSearchEngine::indexFolderNow(const char* rootDirectory)
{
    startIndexing(findOrCreateIndex(rootDirectory), false);
}

// Prepares the state and does the whole walk in one go, so this is one long step that m_stop can
// cut short. Walked is set last because statusOf reports scanning until then.
void CSearchEngine::beginRun(IndexSyncState& state, const CIndexFileRef& index)
{
    state.index = index;
    state.fileIDToCheck = 1;
    // Record IDs start at 1. The count is fixed here so that records appended during the adding
    // phase are not checked as old ones.
    state.recordCountAtStart = int(index->recordCount());
    state.filesToAdd = 0;
    state.fileBeingAdded = 0;
    state.addingPhase = false;
    state.finished = false;
    state.files.clear();
    collectIndexableFiles(index->rootDirectory(), state.files, &m_stop);
    state.filesFound = int(state.files.size());
    state.walked = true;
}

// Does one small piece of work per call and holds the index's lock just for that piece, so others
// can use the index in between. With 3 old records and 2 new files it takes 7 calls: 3 checks, 1
// to switch phase, 2 additions and 1 that sets finished.
void CSearchEngine::syncStep(IndexSyncState& state)
{
    CIndexFile& index = *state.index;
    CIndexingMutexHelper guard(index.mutex(), index.isLocking());
    const int id = state.fileIDToCheck;
    if (id <= state.recordCountAtStart) {
        FileIndexInfo info;
        index.readFileInfo(id, info);
        // The times are given as 0, so this lookup relies on the set being ordered by path alone.
        const auto found = state.files.find(CFileSyncInfo(info.path, 0, 0));
        if (found == state.files.end()) {
            // A record whose file is gone keeps its place and gets a negative file ID, 7 becoming
            // -7. If the file turns up again the sign is turned back. A record already marked is
            // not written again.
            if (info.fileID > 0) {
                info.fileID = -info.fileID;
                index.writeFileInfo(id, info);
            }
        } else {
            if (info.fileID < 0) {
                info.fileID = -info.fileID;
                index.writeFileInfo(id, info);
            }
            struct stat st {
            };
            // A file is indexed again under its existing record ID if it was modified in a later
            // second than the one it was indexed in.
            if (::stat(info.path, &st) == 0 && st.st_mtim.tv_sec > time_t(info.indexTime))
                m_indexer->indexFile(info.path, state, id);
            // Taking out the files that have a record leaves just the new ones for the adding
            // phase.
            state.files.erase(found);
        }
        state.fileIDToCheck = id + 1;
        return;
    }
    if (!state.addingPhase) {
        // Taken once all erasing is over, since an earlier begin() could point at an element that
        // has since been erased.
        state.position = state.files.begin();
        state.filesToAdd = int(state.files.size());
        state.fileBeingAdded = 1;
        state.addingPhase = true;
        return;
    }
    if (state.position == state.files.end()) {
        state.finished = true;
        return;
    }
    m_indexer->indexFile(state.position->path().c_str(), state, 0, state.position->nodeType());
    ++state.position;
    // The counter stops at the total: with 3 files it reads 1, 2, 3 and stays at 3 after the last
    // one is added.
    if (state.fileBeingAdded < state.filesToAdd)
        ++state.fileBeingAdded;
}

// Called by the indexing thread at its natural end and by stopIndexing once the thread has been
// stopped.
void CSearchEngine::finishRun(const CIndexFileRef& index, bool finished)
{
    index->setState(finished ? CIndexFileHeader::kStateComplete : CIndexFileHeader::kStateIncomplete);
    CIndexingMutexHelper guard(index->mutex(), index->isLocking());
    index->flush();
}

// The flag ends a walk in progress, and stop ends the stepping. Whether the run had finished is
// read after that and decides between the complete and incomplete states.
void CSearchEngine::stopIndexing()
{
    if (isIndexingDone())
        return;
    m_stop = true;
    // This reference keeps the thread object, and with it the state and index used below, alive
    // after m_thread is cleared.
    const CIndexingThreadRef thread = m_thread;
    thread->stop(true, 10);
    const bool finished = thread->syncState().finished;
    m_status.filesFoundByLastWalk = thread->syncState().filesFound;
    m_thread = nullptr;
    finishRun(thread->index(), finished);
}

// More than a query: the first call after the thread ends copies its results into m_status and
// lets go of it. A thread that was created but hasn't started yet counts as still going.
bool CSearchEngine::isIndexingDone()
{
    if (!m_background || !m_thread)
        return true;
    if (!m_thread->hasStarted() || m_thread->isRunning())
        return false;
    m_status.filesFoundByLastWalk = m_thread->syncState().filesFound;
    m_status.recordCount = int(m_thread->index()->recordCount());
    // A failure on the thread is raised again here and kept as text, so callers asking for the
    // status don't get an exception from it.
    try {
        m_thread->rethrowFailure();
        m_status.failure.clear();
    } catch (const rurize::CException& e) {
        m_status.failure = e.getMessage();
    }
    m_thread = nullptr;
    return true;
}

// Works out the phase from the flags of the run: not walked is scanning, walked but not adding is
// checking, and the rest is adding.
IndexingStatus CSearchEngine::statusOf(const IndexSyncState& state, const CIndexFileRef& index)
{
    IndexingStatus status;
    status.recordCount = index ? int(index->recordCount()) : 0;
    if (!state.walked) {
        status.kind = IndexingStatus::kScanning;
        status.filesFound = state.filesFound;
    } else if (!state.addingPhase) {
        status.kind = IndexingStatus::kChecking;
        status.fileIDBeingChecked = state.fileIDToCheck;
        status.recordsToCheck = state.recordCountAtStart;
    } else {
        status.kind = IndexingStatus::kAdding;
        status.fileBeingAdded = state.fileBeingAdded;
        status.filesToAdd = state.filesToAdd;
    }
    status.filesFound = state.filesFound;
    return status;
}

// While a run is going on the figures come from its live state, apart from the last walk's count,
// which is kept in m_status. Otherwise the saved status is returned as finished, including any
// failure text.
IndexingStatus CSearchEngine::indexingStatus()
{
    if (m_thread && !isIndexingDone()) {
        IndexingStatus status = statusOf(m_thread->syncState(), m_thread->index());
        status.filesFoundByLastWalk = m_status.filesFoundByLastWalk;
        return status;
    }
    IndexingStatus status = m_status;
    status.kind = IndexingStatus::kFinished;
    return status;
}

// Adds to files without clearing it first; beginRun does that for itself.
void CSearchEngine::collectIndexableFiles(
    const char* folder, std::set<CFileSyncInfo>& files, const std::atomic<bool>* stop)
{
    if (!folder)
        rurize::raiseNullPointer("directory");
    std::set<std::pair<dev_t, ino_t>> visited;
    struct stat st {
    };
    // The start folder is marked as visited too, so a link to it from further down doesn't walk
    // the tree a second time.
    if (::stat(folder, &st) == 0)
        visited.insert({ st.st_dev, st.st_ino });
    walk(folder, files, stop, visited);
}

// Decides by the same audio and video tests as the walk, but for a single path.
bool CSearchEngine::isIndexableFile(const char* path)
{
    if (!path)
        return false;
    const NodeType type = NodeTypesHelper::getNodeType(path);
    return nodeTypeHasAudioAtPath(type, path) || nodeTypeHasVideo(type, path);
}

// ---- the indexing thread

CIndexingThread::CIndexingThread(CSearchEngine* engine, const CIndexFileRef& index)
    : m_engine(engine)
    , m_index(index)
{
}

// Turns off the locking that the first step turned on, whether the run finished, failed or was
// stopped.
CIndexingThread::~CIndexingThread() noexcept(false)
{
    if (m_index)
        m_index->setLocking(false);
}

// One turn of the thread's loop. The first turn switches locking on before it touches the index
// and does the walk, later turns do one syncStep each, and the turn after the state is finished
// closes the run.
void CIndexingThread::step()
{
    if (!m_started) {
        m_index->setLocking(true);
        m_started = true;
        m_engine->beginRun(m_state, m_index);
        return;
    }
    if (!m_state.finished) {
        m_engine->syncStep(m_state);
        return;
    }
    // The final flush may not overlap a search of the same index.
    m_engine->finishRun(m_index, true);
    // Asked for after finishRun, so the index is marked complete and flushed before the thread
    // ends and its result is collected.
    requestStop();
}

} // namespace loop
