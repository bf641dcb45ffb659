/*
 * Finds, for each media source, the files that belong with it by name or by iXML family, in a set
 * of watched folders. Watching a folder restarts the event stream, and a reported change only
 * queues the folder as pending for the sources already known. The scan itself runs in
 * updateRelatedFiles: over all watched folders the first time, over the pending ones later. What
 * it finds gathers under the source's key, where relatedFiles reads it. m_mutex guards the tables
 * and the observer and m_streamMutex the stream; no folder is read with m_mutex held, so events
 * can be queued during a scan.
 */
#include "CRelatedFileFinder.h"

#include "AudioFileUtilities.h"
#include "CException.h"
#include "CFileAudioSource.h"
#include "CMediaManager.h"
#include "NodeTypesHelper.h"
#include "iXMLMetadata.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace loop
{

namespace
{

std::atomic<double> gWatcherLatency { CRelatedFileFinder::kDefaultWatcherLatencySeconds };

constexpr std::size_t kBucketHint = 10;

std::string utf8(const rurize::CStringRef& s)
{
    return s ? std::string(s->getUTF8String()) : std::string();
}

// An audio-project package: the extension "qzap" in any case.
bool isPackage(const fs::path& path)
{
    std::string extension = path.extension().string();
    // Taken as unsigned char, because std::tolower is undefined for negative values, which the
    // bytes of non-ASCII names can be.
    std::transform(extension.begin(), extension.end(), extension.begin(),
        [](unsigned char c) { return char(std::tolower(c)); });
    return extension == ".qzap";
}

std::string withoutTrailingSlash(std::string path)
{
    // The root "/" keeps its slash; "/a/b//" becomes "/a/b".
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// The name without extension, "copy" removed wherever it stands, then the digits, dashes,
// underscores, slashes, dots, brackets and blanks trimmed from both ends.
std::string baseName(const fs::path& path)
{
    // "Take copy 02.wav" and "01 - Take_3.wav" both come out as "Take". The search for "copy" is
    // case-sensitive, so "Copy" stays.
    std::string name = path.stem().string();
    // Searched from the start after each removal, since closing the gap can form the word anew:
    // "cocopypy" becomes "copy" and then nothing.
    for (std::size_t at; (at = name.find("copy")) != std::string::npos;)
        name.erase(at, 4);
    static constexpr const char* kTrimmed = "1234567890-_/.() ";
    const std::size_t first = name.find_first_not_of(kTrimmed);
    // A name made of trimmed characters alone, such as "001", gives the empty text.
    if (first == std::string::npos)
        return {};
    const std::size_t last = name.find_last_not_of(kTrimmed);
    return name.substr(first, last - first + 1);
}

} // namespace

// A multiplicative hash that wraps at 32 bits: "ab" gives 97 * 131 + 98 = 12805. The cast to
// signed char fixes the result for bytes above 127 whatever the platform's char is; 0xE9 adds -23.
std::uint32_t CRelatedFileFinder::pathHash(const std::string& escapedPath)
{
    std::uint32_t h = 0;
    for (const char c : escapedPath)
        h = h * 131u + std::uint32_t(std::int32_t(static_cast<signed char>(c)));
    return h;
}

CRelatedFileFinder::CRelatedFileFinder()
    : m_watchedFolders(kBucketHint)
    , m_sources(kBucketHint)
{
    m_watchedFolders.max_load_factor(1.0f);
    m_sources.max_load_factor(1.0f);
}

CRelatedFileFinder::~CRelatedFileFinder()
{
    // The stream's context holds a bare pointer to this object, so the stream has to go before the
    // members do.
    stopWatcher();
}

void CRelatedFileFinder::setWatcherLatency(double seconds)
{
    // Read when a stream is created, so a running stream keeps its latency until the next
    // restartWatcher.
    gWatcherLatency.store(seconds);
}

void CRelatedFileFinder::setCandidateObserver(std::function<void(const CURLRef&)> observer)
{
    std::lock_guard lock(m_mutex);
    m_candidateObserver = std::move(observer);
}

// Both the literal URL text and the path go into the key. url must not be empty; the callers test
// it first.
CRelatedFileFinder::Key CRelatedFileFinder::keyOf(const CURLRef& url)
{
    return Key { utf8(url->getString(false)), utf8(url->getURLPath()) };
}

CRelatedFileFinder::Key CRelatedFileFinder::keyOfSource(const IMediaSourceRef& source)
{
    const CURLRef url = source->getURL();
    if (!url)
        rurize::raiseNullPointer("url");
    return keyOf(url);
}

void CRelatedFileFinder::watchDirectory(const CURLRef& folder)
{
    if (!folder)
        return;
    std::string path = withoutTrailingSlash(fileSystemPathOf(folder));
    if (path.empty())
        return;
    // A package stands for the folder that holds it: "/Music/Song.qzap" watches "/Music".
    if (isPackage(path))
        path = withoutTrailingSlash(fs::path(path).parent_path().string());
    // Folder URLs are rebuilt from their paths, so that the event stream's reports, made the same
    // way, compare equal.
    const CURLRef url = fileURLOfFileSystemPath(path, true);
    bool added = false;
    {
        std::lock_guard lock(m_mutex);
        const Key key = keyOf(url);
        added = m_watchedFolders.insert(key).second;
        // Each watched key has its URL stored here under the same text; the at() lookups elsewhere
        // rely on this pair being added together under one lock.
        if (added)
            m_folderURLs.emplace(key.text, url);
    }
    // Done after the lock is released, since both calls take m_mutex themselves. The stream
    // reports only changes from now on, so directoryChanged is called by hand to queue the files
    // already in the folder for sources that had their first scan.
    if (added) {
        restartWatcher();
        directoryChanged(url);
    }
}

std::vector<CURLRef> CRelatedFileFinder::watchedFolders() const
{
    std::lock_guard lock(m_mutex);
    std::vector<CURLRef> out;
    for (const Key& key : m_watchedFolders)
        out.push_back(m_folderURLs.at(key.text));
    return out;
}

void CRelatedFileFinder::stopWatcher()
{
    std::lock_guard lock(m_streamMutex);
    if (!m_stream)
        return;
    // FSEvents wants a stream stopped, then invalidated, then released. Clearing m_stream makes a
    // second call do nothing, which the destructor and restartWatcher count on.
    FSEventStreamFlushAsync(m_stream);
    FSEventStreamStop(m_stream);
    FSEventStreamInvalidate(m_stream);
    FSEventStreamRelease(m_stream);
    m_stream = nullptr;
}

// A stream's paths are fixed when it is created, so a new folder needs a new stream over the whole
// set. The paths are collected before m_streamMutex is taken, which keeps the two locks from
// nesting.
void CRelatedFileFinder::restartWatcher()
{
    stopWatcher();
    std::vector<std::string> paths;
    for (const CURLRef& folder : watchedFolders())
        paths.push_back(withoutTrailingSlash(fileSystemPathOf(folder)));
    CFMutableArrayRef array = CFArrayCreateMutable(nullptr, CFIndex(paths.size()), &kCFTypeArrayCallBacks);
    for (const auto& path : paths) {
        CFStringRef string = CFStringCreateWithCString(nullptr, path.c_str(), kCFStringEncodingUTF8);
        // A path that is not valid UTF-8 makes no string and is left out; adding null to an array
        // with these callbacks would crash. The array retains the string, so the local reference
        // is released.
        if (string) {
            CFArrayAppendValue(array, string);
            CFRelease(string);
        }
    }
    FSEventStreamContext context { 0, this, nullptr, nullptr, nullptr };
    std::lock_guard lock(m_streamMutex);
    // The flags shape what eventCallback receives: without the CFTypes flag the paths come as an
    // array of C strings, which it casts to, and without the file-events flag they name
    // directories. Adding either flag means changing the callback too.
    m_stream = FSEventStreamCreate(nullptr, &CRelatedFileFinder::eventCallback, &context, array,
        kFSEventStreamEventIdSinceNow, gWatcherLatency.load(), kFSEventStreamCreateFlagNoDefer);
    CFRelease(array);
    if (m_stream) {
        FSEventStreamScheduleOnCurrentThread(m_stream);
        FSEventStreamStart(m_stream);
    }
}

void CRelatedFileFinder::eventCallback(ConstFSEventStreamRef, void* info, size_t count, void* paths,
    const FSEventStreamEventFlags[], const FSEventStreamEventId[])
{
    auto* self = static_cast<CRelatedFileFinder*>(info);
    char** list = static_cast<char**>(paths);
    for (size_t i = 0; i < count; ++i) {
        // The try stands inside the loop, so one bad path doesn't cost the rest of the batch, and
        // the exception doesn't unwind through the system's C code.
        try {
            self->directoryChanged(fileURLOfFileSystemPath(withoutTrailingSlash(list[i]), true));
        } catch (const rurize::CException&) {
            // A path that makes no URL names no watched folder.
        }
    }
}

void CRelatedFileFinder::directoryChanged(const CURLRef& folder)
{
    if (!folder)
        return;
    const Key key = keyOf(folder);
    std::lock_guard lock(m_mutex);
    // FSEvents also reports changes deeper in the tree; a subfolder that is not itself watched
    // ends here.
    if (!m_watchedFolders.count(key))
        return;
    const CURLRef& url = m_folderURLs.at(key.text);
    // Sources without an entry are not reached and need not be: their first update scans every
    // watched folder. A folder queued twice is held once.
    for (auto& [source, entry] : m_sources)
        entry.pending.emplace(key.text, url);
}

void CRelatedFileFinder::updateRelatedFiles(const IMediaSourceRef& source)
{
    if (!source)
        return;
    const Key key = keyOfSource(source);
    // Claims the scan for this thread before the first folder is read; a later update on another
    // thread replaces the value.
    m_scanOwner.store(std::this_thread::get_id());

    std::vector<CURLRef> folders;
    bool firstUpdate = false;
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_sources.find(key);
        firstUpdate = it == m_sources.end();
        if (firstUpdate) {
            for (const Key& folder : m_watchedFolders)
                folders.push_back(m_folderURLs.at(folder.text));
        } else {
            for (const auto& [text, url] : it->second.pending)
                folders.push_back(url);
        }
    }
    for (const CURLRef& folder : folders) {
        scanDirectory(source, folder);
        if (overtaken())
            return; // the newer update takes over; pending folders stay for it
    }
    std::lock_guard lock(m_mutex);
    // Makes the entry even when nothing related was found, so that relatedFiles answers an empty
    // list instead of nullopt and directoryChanged starts to queue folders for this source.
    SourceEntry& entry = m_sources[key];
    if (!firstUpdate) {
        // Only what was scanned: a folder queued during the scan stays pending.
        for (const CURLRef& folder : folders)
            entry.pending.erase(utf8(folder->getString(false)));
    }
}

// nullopt means that the source has no entry yet; an empty list means that it has one, with
// nothing related found.
std::optional<std::vector<CURLRef>> CRelatedFileFinder::relatedFiles(const IMediaSourceRef& source) const
{
    if (!source)
        return std::nullopt;
    const Key key = keyOfSource(source);
    std::lock_guard lock(m_mutex);
    const auto it = m_sources.find(key);
    if (it == m_sources.end())
        return std::nullopt;
    std::vector<CURLRef> out;
    for (const auto& [text, url] : it->second.related)
        out.push_back(url);
    return out;
}

// Unlike relatedFiles this needs a non-empty source; one without an entry gives an empty list.
std::vector<CURLRef> CRelatedFileFinder::pendingFolders(const IMediaSourceRef& source) const
{
    const Key key = keyOfSource(source);
    std::lock_guard lock(m_mutex);
    std::vector<CURLRef> out;
    if (const auto it = m_sources.find(key); it != m_sources.end()) {
        for (const auto& [text, url] : it->second.pending)
            out.push_back(url);
    }
    return out;
}

// Reads one level of the folder and offers each item to considerCandidate; subfolders are not
// entered.
void CRelatedFileFinder::scanDirectory(const IMediaSourceRef& source, const CURLRef& folder)
{
    const std::string folderPath = withoutTrailingSlash(fileSystemPathOf(folder));
    if (folderPath.empty())
        return;
    std::error_code error;
    fs::directory_iterator items(folderPath, error);
    if (error)
        return; // an unreadable folder lists nothing
    // Stepped with an error code: a folder that fails half-way lists what it gave.
    for (; !error && items != fs::directory_iterator(); items.increment(error)) {
        const fs::directory_entry& item = *items;
        std::error_code kindError;
        const bool isDirectory = item.is_directory(kindError);
        // File names are bytes: one that is not UTF-8 ("Caf\xe9.wav") is carried escaped in
        // its URL, and never ends the scan.
        considerCandidate(source, fileURLOfFileSystemPath(item.path().string(), isDirectory));
        std::function<void(const CURLRef&)> observer;
        {
            std::lock_guard lock(m_mutex);
            // Copied under the lock and called without it, so the observer may call back into the
            // finder.
            observer = m_candidateObserver;
        }
        if (observer)
            observer(folder);
        // Asked after each item, so an overtaken scan of a large folder ends early; what it found
        // so far stays recorded.
        if (overtaken())
            return;
    }
}

void CRelatedFileFinder::considerCandidate(const IMediaSourceRef& source, const CURLRef& candidate)
{
    const CURLRef sourceURL = source->getURL();
    const fs::path sourcePath = withoutTrailingSlash(fileSystemPathOf(sourceURL));
    const fs::path candidatePath = withoutTrailingSlash(fileSystemPathOf(candidate));
    if (sourcePath.empty() || candidatePath.empty())
        return;

    std::error_code error;
    // Plain folders are passed over, while packages, which are directories too, go on as files.
    if (fs::is_directory(candidatePath, error) && !isPackage(candidatePath))
        return;
    // A source inside a package is represented by the whole package.
    fs::path base = sourcePath;
    // For "/Music/Song.qzap/audio.wav" the base is "/Music/Song.qzap", so "Song copy.qzap" matches
    // by the name "Song", and the package is not listed as related to its own content. Only the
    // direct parent is looked at.
    const fs::path sourceFolder = sourcePath.parent_path();
    if (isPackage(sourceFolder))
        base = sourceFolder;
    if (base == candidatePath)
        return;

    const NodeType type = NodeTypesHelper::getNodeType(candidatePath.string());
    if (!nodeTypeIsAudio(type) && type != kNodeTypeMovie && type > kNodeTypeAlias)
        return;

    // The names are compared first because isSameFamily opens the candidate as an audio file,
    // which is far slower.
    const bool related = baseName(base) == baseName(candidatePath) || isSameFamily(source, candidate);
    if (!related)
        return;
    const Key key = keyOfSource(source);
    std::lock_guard lock(m_mutex);
    // Keyed by the URL's text, so scanning a folder again adds no duplicates.
    m_sources[key].related.emplace(utf8(candidate->getString(false)), candidate);
}

bool CRelatedFileFinder::isSameFamily(const IMediaSourceRef& source, const CURLRef& candidate)
{
    auto* audio = dynamic_cast<IAudioSource*>(source.get());
    // Sources that are not audio can be related by name alone.
    if (!audio)
        return false;
    try {
        const CiXMLMetadataRef mine = audio->getIXMLMetadata();
        if (!mine)
            return false;
        const IAudioSourceRef other = CFileAudioSource::create(candidate, 0, false, false, false, false);
        if (!other)
            return false;
        const CiXMLMetadataRef theirs = other->getIXMLMetadata();
        if (!theirs)
            return false;
        // Two documents without a family identifier both give the empty text: one family.
        return utf8(iXMLMetadata::iXMLFamilyUID(mine->document()))
            == utf8(iXMLMetadata::iXMLFamilyUID(theirs->document()));
    } catch (const rurize::CException&) {
        // A candidate that can't be opened or parsed counts as not related, so it doesn't end the
        // scan of its folder.
        return false;
    }
}

void CRelatedFileFinder::updateAllSources()
{
    if (!gCMediaManager)
        return;
    // The references are copied first: they keep the sources alive, and a change to the registry
    // during the long scans can't invalidate the iteration.
    std::vector<IMediaSourceRef> sources;
    for (auto it = gCMediaManager->begin(); it != gCMediaManager->end(); ++it)
        sources.push_back(CMediaManager::entrySource(it));
    for (const auto& source : sources)
        updateRelatedFiles(source);
}

// Scans the given folder at once, watched or not, and leaves the pending folders as they are.
void CRelatedFileFinder::scanDirectoryForAllSources(const CURLRef& folder)
{
    if (!gCMediaManager)
        return;
    std::vector<IMediaSourceRef> sources;
    for (auto it = gCMediaManager->begin(); it != gCMediaManager->end(); ++it)
        sources.push_back(CMediaManager::entrySource(it));
    m_scanOwner.store(std::this_thread::get_id());
    for (const auto& source : sources)
        scanDirectory(source, folder);
}

} // namespace loop
