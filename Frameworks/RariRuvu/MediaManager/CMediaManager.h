#pragma once
// loop::CMediaManager: the one registry of media sources in the process. It keeps at most one
// core source per URL (also found under a second URL: a former location, a requested name),
// creates sources on first request through the media factory, opens audio projects through the
// installed opener and owns the related-file finder. Main thread; no lock.

#include "CRelatedFileFinder.h"
#include "CSharedObject.h"
#include "CSharedObjectRef.h"
#include "CURL.h"
#include "IAudioSource.h"
#include "IMediaSource.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

namespace loop
{

// How the registry opens an audio project document: the document system implements it and
// installs it; with none installed no project opens. Answers the project's audio source, or
// empty. May raise; only "Out of Memory" reaches the registry's caller.
class IAudioProjectOpener
{
public:
    virtual ~IAudioProjectOpener() = default;
    // The document open for the file, or a new one not noted as recent.
    virtual IMediaSourceRef audioSourceOfProject(const CURLRef& url) = 0;
};
// Not owned; null removes it.
void InstallAudioProjectOpener(IAudioProjectOpener* opener);

// A running periodic extraction (the front extractor, which owns its timer and notifications),
// as the registry keeps it in its table of extractions.
class IPeriodicAudioExtraction
{
public:
    virtual ~IPeriodicAudioExtraction() = default;
    // The source being filled; empty once the extraction let it go.
    virtual IAudioSourceRef extractedSource() const = 0;
    virtual bool cancelled() const = 0;
};
using IPeriodicAudioExtractionPtr = std::shared_ptr<IPeriodicAudioExtraction>;

// How the registry starts extractions and announces their end; the front layer installs it.
// start makes an extractor for the file at url (over source, or over a new source when source is
// empty) of the sound track trackIndex (from 0; -1: all its sound mixed) and schedules its repeating timer on
// the current run loop; null when set-up fails. completion is to be called once, when the extraction has
// ended. announceEnd posts "Ended Decompression" for the extractor. Nothing installed: no extraction starts.
struct PeriodicAudioExtractionOperations {
    using Completion = void (*)(bool cancelled, IPeriodicAudioExtraction* extractor);
    IPeriodicAudioExtractionPtr (*start)(
        const CURLRef& url, const IAudioSourceRef& source, std::int32_t trackIndex, Completion completion)
        = nullptr;
    void (*announceEnd)(IPeriodicAudioExtraction* extractor) = nullptr;
};
void InstallPeriodicAudioExtraction(const PeriodicAudioExtractionOperations& operations);

class CMediaManager : public rurize::CSharedObject
{
public:
    struct Entry {
        IMediaSourceRef source;
        CURLRef secondURL; // may be empty
    };
    // The URL with its text, made once: keys compare by literal, case-sensitive text.
    struct Key {
        explicit Key(const CURLRef& u);
        CURLRef url;
        rurize::CStringRef text;
    };
    struct KeyOrder {
        bool operator()(const Key& a, const Key& b) const;
    };
    using Entries = std::map<Key, Entry, KeyOrder>;

    // Raises "OI OI OI! CAN'T SET ANOTHER GLOBAL CMEDIAMANAGER" while another registry lives.
    CMediaManager();
    ~CMediaManager() noexcept(false) override;

    // Under the source's getURL, with that URL as second URL. A registered key keeps its source;
    // another entry's second URL raises "can't add source, one exists with that url".
    void add(const IMediaSourceRef& source);
    bool isRegisteredAlias(const CURLRef& url) const;
    // By the source's URL, else by the object itself; dontCache has no effect.
    void remove(const IMediaSourceRef& source, bool dontCache = false);
    void rename(const IMediaSourceRef& source, const CURLRef& url);
    // The source registered under url, or with url as its second URL; empty when none is.
    IMediaSourceRef find(const CURLRef& url) const;
    // The registered source, or a new one; empty when none results. Errors of the media factory
    // pass through.
    IMediaSourceRef findOrCreate(const CURLRef& url, const CURLRef& secondURL, bool createIfEmpty);
    IMediaSourceRef loadAudioProject(const CURLRef& url);

    // A new extraction of the file at url: the source it fills (offline until the work file is
    // complete), or empty when none could be set up.
    IAudioSourceRef startExtraction(const CURLRef& url);
    // The same for one sound track of a movie (from 0).
    IAudioSourceRef startExtraction(const CURLRef& url, std::int32_t trackIndex);
    void startExtractionForSource(const CURLRef& url, const IAudioSourceRef& source);
    // The running extraction of that URL's sound track (-1: all its sound mixed), else null; without
    // a track, the first running for the URL. The table is the process's, kept across registries.
    static IPeriodicAudioExtraction* extractorForURL(const CURLRef& url);
    static IPeriodicAudioExtraction* extractorForURL(const CURLRef& url, std::int32_t trackIndex);

    bool openingAudioProject() const { return m_openingAudioProject; }
    bool ignoreVideoWhenOpeningAudioProject() const { return m_ignoreVideoWhenOpeningAudioProject; }
    void setIgnoreVideoWhenOpeningAudioProject(bool ignore) { m_ignoreVideoWhenOpeningAudioProject = ignore; }

    Entries::const_iterator begin() const { return m_entries.begin(); }
    Entries::const_iterator end() const { return m_entries.end(); }
    static const IMediaSourceRef& entrySource(Entries::const_iterator entry) { return entry->second.source; }
    std::size_t size() const { return m_entries.size(); }

    CRelatedFileFinder& relatedFileFinder() { return *m_finder; }

private:
    void insertEntry(const CURLRef& key, Entry entry, bool replace);
    void eraseEntry(Entries::iterator entry);
    // The first entry in key order whose second URL equals url; null when none.
    const Entry* entryWithSecondURL(const CURLRef& url) const;
    static IPeriodicAudioExtractionPtr startExtractor(
        const CURLRef& url, const IAudioSourceRef& source, std::int32_t trackIndex);
    static void extractionCompleted(bool cancelled, IPeriodicAudioExtraction* extractor);

    Entries m_entries;
    // How many entries have each second URL (by text): most lookups miss, and miss at once.
    std::unordered_map<std::string, std::size_t> m_secondURLCounts;
    bool m_openingAudioProject = false;
    bool m_ignoreVideoWhenOpeningAudioProject = false;
    std::unique_ptr<CRelatedFileFinder> m_finder;
};

using CMediaManagerRef = rurize::CSharedObjectRef<CMediaManager>;

// The registry while one lives, else null.
extern CMediaManager* gCMediaManager;

} // namespace loop
