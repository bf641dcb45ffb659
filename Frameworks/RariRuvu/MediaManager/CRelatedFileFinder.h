#pragma once
// loop::CRelatedFileFinder: for every audio source of the registry, the files in its folder that
// belong with it (other takes or channels of one recording), recognised by name or by the iXML
// family identifier. It watches the folders of all registered sources and queues a changed
// folder for every source to look at again at its next update.
//
// Threads: registration (watchDirectory, restartWatcher) on the main thread, which also receives
// the event stream's reports; updates on background threads. One mutex guards the tables and is
// never held while a candidate file is opened. A newer update makes an older one stop at its next
// folder or item by taking over the scan owner.

#include "CURL.h"
#include "IMediaSource.h"

#include <CoreServices/FSEvents.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace loop
{

class CRelatedFileFinder
{
public:
    // Reports of a folder are coalesced over this many seconds (tests shorten it).
    static constexpr double kDefaultWatcherLatencySeconds = 30.0;

    CRelatedFileFinder();
    ~CRelatedFileFinder();
    CRelatedFileFinder(const CRelatedFileFinder&) = delete;
    CRelatedFileFinder& operator=(const CRelatedFileFinder&) = delete;

    // The folder of a URL the registry was asked for; a "qzap" package stands for its parent.
    void watchDirectory(const CURLRef& folder);
    // Scans every watched folder the first time, the source's pending folders later.
    void updateRelatedFiles(const IMediaSourceRef& source);
    // In URL-text order; nothing while the source has no entry yet.
    std::optional<std::vector<CURLRef>> relatedFiles(const IMediaSourceRef& source) const;
    // Queues a watched folder for every source.
    void directoryChanged(const CURLRef& folder);
    void restartWatcher();
    void scanDirectory(const IMediaSourceRef& source, const CURLRef& folder);
    void considerCandidate(const IMediaSourceRef& source, const CURLRef& candidate);
    bool isSameFamily(const IMediaSourceRef& source, const CURLRef& candidate);
    // Over the registry's sources, in its order.
    void updateAllSources();
    void scanDirectoryForAllSources(const CURLRef& folder);

    std::vector<CURLRef> watchedFolders() const;
    std::vector<CURLRef> pendingFolders(const IMediaSourceRef& source) const;

    static void setWatcherLatency(double seconds);
    // Called after each candidate is considered, on the scanning thread (tests).
    void setCandidateObserver(std::function<void(const CURLRef&)> observer);

    // The hash of a URL key: over the bytes of the URL's path as it holds it (escaped).
    static std::uint32_t pathHash(const std::string& escapedPath);

private:
    struct Key {
        std::string text; // the URL text: equality
        std::string path; // the escaped path: hash
    };
    struct KeyHash {
        std::size_t operator()(const Key& k) const { return pathHash(k.path); }
    };
    struct KeyEqual {
        bool operator()(const Key& a, const Key& b) const { return a.text == b.text; }
    };
    using URLSet = std::map<std::string, CURLRef>; // by URL text
    struct SourceEntry {
        URLSet related;
        URLSet pending;
    };

    static Key keyOf(const CURLRef& url);
    static Key keyOfSource(const IMediaSourceRef& source);
    bool overtaken() const { return m_scanOwner.load() != std::this_thread::get_id(); }
    static void eventCallback(ConstFSEventStreamRef stream, void* info, size_t count, void* paths,
        const FSEventStreamEventFlags flags[], const FSEventStreamEventId ids[]);
    void stopWatcher();

    mutable std::mutex m_mutex;
    std::unordered_set<Key, KeyHash, KeyEqual> m_watchedFolders;
    std::unordered_map<Key, SourceEntry, KeyHash, KeyEqual> m_sources;
    std::unordered_map<std::string, CURLRef> m_folderURLs; // by URL text
    std::function<void(const CURLRef&)> m_candidateObserver;

    std::mutex m_streamMutex;
    FSEventStreamRef m_stream = nullptr;
    std::atomic<std::thread::id> m_scanOwner {};
};

} // namespace loop
