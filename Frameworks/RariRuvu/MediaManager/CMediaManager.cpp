#include "CMediaManager.h"

#include "CException.h"
#include "CFileAudioSource.h"
#include "NodeTypesHelper.h"

#include <Foundation/Exception.h>

namespace loop
{

CMediaManager* gCMediaManager = nullptr;

namespace
{

IAudioProjectOpener* gAudioProjectOpener = nullptr;

bool sameURL(const CURLRef& a, const CURLRef& b)
{
    return a && b && a->isEqualTo(*b);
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

bool CMediaManager::KeyOrder::operator()(const CURLRef& a, const CURLRef& b) const
{
    return a->getString(false)->compare(*b->getString(false), 0) < 0;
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
    m_finder.reset();
    m_entries.clear();
    gCMediaManager = nullptr;
}

bool CMediaManager::isRegisteredAlias(const CURLRef& url) const
{
    if (!url || m_entries.count(url))
        return false;
    for (const auto& [key, entry] : m_entries) {
        if (sameURL(entry.secondURL, url))
            return true;
    }
    return false;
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
    m_entries.try_emplace(url, Entry { source, url });
}

void CMediaManager::remove(const IMediaSourceRef& source, bool)
{
    if (!source)
        rurize::CParamException("AudioSource is NULL").raise();
    const CURLRef url = source->getURL();
    if (url) {
        const auto it = m_entries.find(url);
        if (it != m_entries.end()) {
            m_entries.erase(it);
            return;
        }
    }
    // The source's URL changed after it was registered: find the object itself.
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        if (it->second.source.get() == source.get()) {
            m_entries.erase(it);
            return;
        }
    }
}

void CMediaManager::rename(const IMediaSourceRef& source, const CURLRef& url)
{
    remove(source);
    source->setURL(url);
    add(source);
}

IMediaSourceRef CMediaManager::findOrCreate(const CURLRef& url, const CURLRef& secondURL, bool createIfEmpty)
{
    if (!url)
        rurize::raiseNullPointer("url");
    if (const auto it = m_entries.find(url); it != m_entries.end())
        return it->second.source;
    for (const auto& [key, entry] : m_entries) {
        if (sameURL(entry.secondURL, url))
            return entry.source;
    }

    IMediaSourceRef source;
    const CURLRef folder(url->createByDeletingLastPathComponent());
    try {
        if (nodeTypeOfURL(url) != kNodeTypeAudioProject) {
            source = createAudioOrProjectSource(url, createIfEmpty);
            if (source)
                m_entries.try_emplace(url, Entry { source, secondURL });
        } else {
            source = loadAudioProject(url);
            if (source && secondURL && !sameURL(secondURL, url)) {
                remove(source);
                const CURLRef key = source->getURL();
                const CURLRef alias(secondURL->createByAppendingPathComponent(
                    key->getLastPathComponent(), key->hasDirectoryPath()));
                m_entries.insert_or_assign(key, Entry { source, alias });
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
