/*
 * Keeps a registry of media sources keyed by URL text, each entry with an optional second URL
 * under which lookups also find it. Lookups try the keys first and then the second URLs;
 * findOrCreate goes on to make a missing source, or has the installed project opener load it, and
 * registers the result. Insertions and removals go through insertEntry and eraseEntry, which keep
 * the second-URL counts in step with the entries. A separate process-wide table holds the running
 * audio extractions from their start until their completion callback.
 */
#include "CMediaManager.h"

#include "CException.h"
#include "CFileAudioSource.h"
#include "NodeTypesHelper.h"

#include <Foundation/Exception.h>

#include <algorithm>
#include <limits>

namespace loop
{

CMediaManager* gCMediaManager = nullptr;

namespace
{

IAudioProjectOpener* gAudioProjectOpener = nullptr;
// Until operations are installed, start is unset and startExtractor returns an empty pointer
// instead of failing.
PeriodicAudioExtractionOperations gExtraction;

// The running extractions by URL text and sound track (-1: all its sound mixed): each track of a
// movie has its own. Lives for the process.
using ExtractorKey = std::pair<std::string, std::int32_t>;
std::map<ExtractorKey, IPeriodicAudioExtractionPtr>& extractorTable()
{
    // Allocated once and not deleted, so no destructor releases the extractors at process exit.
    static auto* table = new std::map<ExtractorKey, IPeriodicAudioExtractionPtr>();
    return *table;
}

// False when either side is null, so an entry without a second URL matches nothing.
bool sameURL(const CURLRef& a, const CURLRef& b)
{
    return a && b && a->isEqualTo(*b);
}

std::string textOf(const CURLRef& url)
{
    return url ? std::string(url->getString(false)->getUTF8String()) : std::string();
}

// Clears the flag however the load ends.
struct FlagScope {
    bool& flag;
    explicit FlagScope(bool& f)
        : flag(f)
    {
        flag = true;
    }
    ~FlagScope() { flag = false; }
};

} // namespace

void InstallAudioProjectOpener(IAudioProjectOpener* opener)
{
    gAudioProjectOpener = opener;
}

void InstallPeriodicAudioExtraction(const PeriodicAudioExtractionOperations& operations)
{
    gExtraction = operations;
}

// The table's reference keeps the extractor alive until extractionCompleted removes it. Starting
// the same URL and track again replaces the earlier entry.
IPeriodicAudioExtractionPtr CMediaManager::startExtractor(
    const CURLRef& url, const IAudioSourceRef& source, std::int32_t trackIndex)
{
    if (!url)
        rurize::raiseNullPointer("url");
    if (!gExtraction.start)
        return {};
    IPeriodicAudioExtractionPtr extractor
        = gExtraction.start(url, source, trackIndex, &CMediaManager::extractionCompleted);
    if (extractor)
        extractorTable()[{ textOf(url), trackIndex }] = extractor;
    return extractor;
}

IAudioSourceRef CMediaManager::startExtraction(const CURLRef& url)
{
    return startExtraction(url, -1);
}

IAudioSourceRef CMediaManager::startExtraction(const CURLRef& url, std::int32_t trackIndex)
{
    const IPeriodicAudioExtractionPtr extractor = startExtractor(url, {}, trackIndex);
    return extractor ? extractor->extractedSource() : IAudioSourceRef();
}

void CMediaManager::startExtractionForSource(const CURLRef& url, const IAudioSourceRef& source)
{
    // A movie's source names the one track it sounds.
    startExtractor(url, source, source ? source->trackIndex() : -1);
}

// Returns the extraction with the lowest track index for the URL: with tracks -1 and 2 running it
// is the one for -1. The pointer is borrowed from the table, so it must not be kept past the
// completion.
IPeriodicAudioExtraction* CMediaManager::extractorForURL(const CURLRef& url)
{
    if (!url)
        return nullptr;
    const auto& table = extractorTable();
    const std::string text = textOf(url);
    const auto it = table.lower_bound({ text, std::numeric_limits<std::int32_t>::min() });
    // When the URL has no extraction, lower_bound lands on the next URL's entry or on the end,
    // hence the text comparison.
    return it == table.end() || it->first.first != text ? nullptr : it->second.get();
}

IPeriodicAudioExtraction* CMediaManager::extractorForURL(const CURLRef& url, std::int32_t trackIndex)
{
    const auto& table = extractorTable();
    const auto it = url ? table.find({ textOf(url), trackIndex }) : table.end();
    return it == table.end() ? nullptr : it->second.get();
}

void CMediaManager::extractionCompleted(bool, IPeriodicAudioExtraction* extractor)
{
    if (!extractor)
        return;
    // Announced before the entry is erased, so a listener can still find the extractor by its URL.
    if (gExtraction.announceEnd)
        gExtraction.announceEnd(extractor);
    auto& table = extractorTable();
    // Keyed by the source's identity, the file it was decompressed from; the caller holds the
    // extractor while this releases the table's reference.
    const IAudioSourceRef source = extractor->extractedSource();
    const CURLRef url = source ? source->getURL() : CURLRef();
    auto it = url ? table.find({ textOf(url), source->trackIndex() }) : table.end();
    // The key can miss or name another extractor: one started with track -1 whose source reports
    // track 0 is stored under -1 but looked up under 0. The scan by pointer then finds the right
    // entry, and a newer extraction under the same key is left alone.
    if (it == table.end() || it->second.get() != extractor)
        it = std::find_if(
            table.begin(), table.end(), [&](const auto& entry) { return entry.second.get() == extractor; });
    if (it != table.end())
        table.erase(it);
}

// The URL must not be null. Its text is fetched once here, so that comparisons in the map need not
// ask for it again.
CMediaManager::Key::Key(const CURLRef& u)
    : url(u)
    , text(u->getString(false))
{
}

bool CMediaManager::KeyOrder::operator()(const Key& a, const Key& b) const
{
    return a.text->compare(*b.text, 0) < 0;
}

// Without replace an existing entry wins and the new one is dropped silently. With it the old
// entry leaves through eraseEntry, so its second URL is uncounted before the new one is counted.
void CMediaManager::insertEntry(const CURLRef& key, Entry entry, bool replace)
{
    const Key k(key);
    if (const auto it = m_entries.find(k); it != m_entries.end()) {
        if (!replace)
            return;
        eraseEntry(it);
    }
    if (entry.secondURL)
        ++m_secondURLCounts[textOf(entry.secondURL)];
    m_entries.emplace(k, std::move(entry));
}

// Two entries sharing a second URL give a count of 2; erasing one leaves 1, and erasing the other
// removes the count, so the text is no longer reported as present.
void CMediaManager::eraseEntry(Entries::iterator entry)
{
    if (entry->second.secondURL) {
        const auto count = m_secondURLCounts.find(textOf(entry->second.secondURL));
        if (count != m_secondURLCounts.end() && --count->second == 0)
            m_secondURLCounts.erase(count);
    }
    m_entries.erase(entry);
}

const CMediaManager::Entry* CMediaManager::entryWithSecondURL(const CURLRef& url) const
{
    // The count answers the common miss without walking all entries; only a counted text leads to
    // the linear scan.
    if (!m_secondURLCounts.count(textOf(url)))
        return nullptr;
    for (const auto& [key, entry] : m_entries) {
        if (sameURL(entry.secondURL, url))
            return &entry;
    }
    return nullptr;
}

CMediaManager::CMediaManager()
{
    if (gCMediaManager)
        rurize::CParamException("OI OI OI! CAN'T SET ANOTHER GLOBAL CMEDIAMANAGER").raise();
    gCMediaManager = this;
    m_finder = std::make_unique<CRelatedFileFinder>();
}

CMediaManager::~CMediaManager() noexcept(false)
{
    // The global still points to this manager while the finder and the sources are released, and
    // is cleared last.
    m_finder.reset();
    m_entries.clear();
    m_secondURLCounts.clear();
    gCMediaManager = nullptr;
}

bool CMediaManager::isRegisteredAlias(const CURLRef& url) const
{
    // add() stores a source's own URL as its second URL too, so a key must be ruled out first;
    // otherwise adding the same URL twice would raise instead of keeping the first entry.
    if (!url || m_entries.count(Key(url)))
        return false;
    return entryWithSecondURL(url) != nullptr;
}

void CMediaManager::add(const IMediaSourceRef& source)
{
    if (!source)
        rurize::CParamException("AudioSource is NULL").raise();
    const CURLRef url = source->getURL();
    if (!url)
        rurize::raiseNullPointer("url");
    if (isRegisteredAlias(url))
        rurize::CParamException("can't add source, one exists with that url").raise();
    insertEntry(url, Entry { source, url }, false);
}

void CMediaManager::remove(const IMediaSourceRef& source, bool)
{
    if (!source)
        rurize::CParamException("AudioSource is NULL").raise();
    const CURLRef url = source->getURL();
    if (url) {
        const auto it = m_entries.find(Key(url));
        if (it != m_entries.end()) {
            eraseEntry(it);
            return;
        }
    }
    // The source's URL changed after it was registered: find the object itself.
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        if (it->second.source.get() == source.get()) {
            eraseEntry(it);
            return;
        }
    }
}

void CMediaManager::rename(const IMediaSourceRef& source, const CURLRef& url)
{
    // Removal has to come first, while the source still carries its old URL. After setURL the
    // lookup would go by the new URL and could erase another source's entry there.
    remove(source);
    source->setURL(url);
    add(source);
}

IMediaSourceRef CMediaManager::find(const CURLRef& url) const
{
    if (!url)
        return {};
    if (const auto it = m_entries.find(Key(url)); it != m_entries.end())
        return it->second.source;
    if (const Entry* entry = entryWithSecondURL(url))
        return entry->source;
    return {};
}

IMediaSourceRef CMediaManager::findOrCreate(const CURLRef& url, const CURLRef& secondURL, bool createIfEmpty)
{
    if (!url)
        rurize::raiseNullPointer("url");
    if (IMediaSourceRef registered = find(url))
        return registered;

    IMediaSourceRef source;
    // Worked out before the try because both the normal and the failing exit watch it.
    const CURLRef folder(url->createByDeletingLastPathComponent());
    try {
        const NodeType type = nodeTypeOfURL(url);
        if (type != kNodeTypeAudioProject) {
            source
                = createMediaSourceOfType(url, type, createIfEmpty, IMediaSource::kAudioMediaSource, false);
            if (source)
                insertEntry(url, Entry { source, secondURL }, false);
        } else {
            source = loadAudioProject(url);
            if (source && secondURL && !sameURL(secondURL, url)) {
                // The loaded source may already be registered under its own URL, so that entry is
                // dropped and made again with the alias. With a second URL of /b/Song and a source
                // file named Mix.wav, the alias is /b/Song/Mix.wav.
                remove(source);
                const CURLRef key = source->getURL();
                const CURLRef alias(secondURL->createByAppendingPathComponent(
                    key->getLastPathComponent(), key->hasDirectoryPath()));
                insertEntry(key, Entry { source, alias }, true);
            }
        }
    } catch (...) {
        // The folder is watched once the source has been tried, made or not.
        m_finder->watchDirectory(folder);
        throw;
    }
    m_finder->watchDirectory(folder);
    return source;
}

// Returns an empty reference when no opener is installed or the load fails with a Foundation
// exception, except "Out of Memory", which is passed on. Exceptions of other types are not caught
// here.
IMediaSourceRef CMediaManager::loadAudioProject(const CURLRef& url)
{
    if (!gAudioProjectOpener)
        return {};
    FlagScope opening(m_openingAudioProject);
    try {
        return gAudioProjectOpener->audioSourceOfProject(url);
    } catch (const Foundation::Exception& e) {
        if (e.name() == QLatin1String("Out of Memory"))
            throw;
    }
    return {};
}

} // namespace loop
