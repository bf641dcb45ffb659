/*
 * Captures a source's peak table with its file URL, track index and modification date, and puts it
 * back if the file still counts as unchanged. The capture passes through an archive by
 * encodeWithCoder and initWithCoder. Afterwards applyPeaks finds the source through the media
 * manager, while applyPeaksToSource is given one; both check validity and then hand the table to
 * the source's PeaksManager. The class must be registered before an archive holding it is decoded.
 */
#include "PeaksCache.h"

#include "AudioSource.h"
#include "MediaManager.h"
#include "PeaksManager.h"
#include "VideoSource.h"

#include <QFileInfo>

#include <Foundation/FileManager.h>
#include <Foundation/FilePathText.h>

namespace
{

// These strings name the fields in archives: after a change to one, values in existing documents
// would no longer be found.
const QString kURLKey = QStringLiteral("url");
const QString kTrackIndexKey = QStringLiteral("track index");
const QString kModificationDateKey = QStringLiteral("modification date");
const QString kChannelsKey = QStringLiteral("channels");
const QString kCacheKey = QStringLiteral("cache");
const QString kNumberOfFramesKey = QStringLiteral("number of frames");

} // namespace

std::shared_ptr<PeaksCache> PeaksCache::initWithAudioSource(AudioSource& source)
{
    registerArchivedClass();
    auto cache = std::make_shared<PeaksCache>();
    cache->m_fileURL = source.fileURL();
    cache->m_trackIndex = source.trackIndex();
    // Returning here leaves m_cache empty, and that is what makes isCacheValid answer false.
    if (source.offline() || !source.peaksManager())
        return cache;
    PeaksManager& manager = *source.peaksManager();
    cache->m_lastModificationDate = _modificationDateForFile(cache->m_fileURL);
    cache->m_channels = int(manager.numberOfChannels());
    cache->m_cache = manager.peaksData();
    cache->m_numberOfFrames = manager.savedLengthInFrames();
    return cache;
}

std::optional<QDateTime> PeaksCache::_modificationDateForFile(const QUrl& url)
{
    if (!url.isLocalFile())
        return std::nullopt;
    const auto attributes = Foundation::FileManager::defaultManager().fileAttributesAtPath(
        Foundation::pathOfFileURL(url), true);
    if (!attributes)
        return std::nullopt;
    return attributes->value(Foundation::NSFileModificationDate).toDateTime();
}

bool PeaksCache::isCacheValid() const
{
    // Tested before the date: otherwise a missing file would let a cache without peaks pass as
    // valid.
    if (m_cache.isEmpty())
        return false;
    const std::optional<QDateTime> now = _modificationDateForFile(m_fileURL);
    // A file that is gone gives no date, and no date compares as the same.
    return !now || (m_lastModificationDate && *now == *m_lastModificationDate);
}

void PeaksCache::applyPeaksToSource(AudioSource* source) const
{
    if (source && isCacheValid())
        applyPeaksToSourceWithoutModificationDateValidation(source);
}

void PeaksCache::applyPeaks() const
{
    if (!isCacheValid())
        return;
    const auto loaded = MediaManager::sharedMediaManager()->loadWithURL(m_fileURL, false, false, 1);
    // For a movie this cast gives null, and the recorded track index then picks the audio source
    // inside it. If nothing was loaded, source stays null and the last call does nothing.
    auto source = std::dynamic_pointer_cast<AudioSource>(loaded);
    if (const auto movie = std::dynamic_pointer_cast<VideoSource>(loaded))
        source = movie->audioForTrackIndex(m_trackIndex);
    applyPeaksToSourceWithoutModificationDateValidation(source.get());
}

void PeaksCache::applyPeaksToSourceWithoutModificationDateValidation(AudioSource* source) const
{
    // The channel and frame counts were recorded with the table and must go with it, as the bytes
    // are passed on as they are.
    if (source && source->peaksManager())
        source->peaksManager()->setPeaksData(m_cache, m_channels, m_numberOfFrames);
}

void PeaksCache::registerArchivedClass()
{
    // The static initialiser runs once, so each capture may call this freely.
    static const bool once = [] {
        Foundation::KeyedUnarchiver::registerClassFactory(QStringLiteral("PeaksCache"),
            [](Foundation::KeyedUnarchiver& coder) -> Foundation::ObjectRef { return initWithCoder(coder); });
        return true;
    }();
    (void)once;
}

void PeaksCache::encodeWithCoder(Foundation::KeyedArchiver& coder) const
{
    coder.encodeValue(QVariant(m_fileURL), kURLKey);
    // The cast is undone by initWithCoder, so a large index survives: 4294967295 is written as -1
    // and reads back as 4294967295.
    coder.encodeInt32(std::int32_t(m_trackIndex), kTrackIndexKey);
    // A missing date and an empty table are left out; the decoder then keeps the members'
    // defaults, which mean the same.
    if (m_lastModificationDate)
        coder.encodeValue(QVariant(*m_lastModificationDate), kModificationDateKey);
    coder.encodeValue(QVariant(m_channels), kChannelsKey);
    if (!m_cache.isEmpty())
        coder.encodeValue(QVariant(m_cache), kCacheKey);
    coder.encodeInt64(m_numberOfFrames, kNumberOfFramesKey);
}

std::shared_ptr<PeaksCache> PeaksCache::initWithCoder(Foundation::KeyedUnarchiver& coder)
{
    // Outside data: a value of the wrong kind is taken as absent; the peaks data itself is
    // checked when it is applied.
    auto cache = std::make_shared<PeaksCache>();
    const QVariant url = coder.decodeValueForKey(kURLKey);
    // The stored type itself is tested, because toUrl would also turn a string into a URL.
    if (url.typeId() == QMetaType::QUrl)
        cache->m_fileURL = url.toUrl();
    cache->m_trackIndex = std::uint32_t(coder.decodeInt32ForKey(kTrackIndexKey));
    const QVariant date = coder.decodeValueForKey(kModificationDateKey);
    if (date.typeId() == QMetaType::QDateTime)
        cache->m_lastModificationDate = date.toDateTime();
    const QVariant channels = coder.decodeValueForKey(kChannelsKey);
    // Looser than the other checks: whatever kind converts to int is taken, and text that is no
    // number gives 0.
    if (channels.canConvert<int>())
        cache->m_channels = channels.toInt();
    const QVariant data = coder.decodeValueForKey(kCacheKey);
    if (data.typeId() == QMetaType::QByteArray)
        cache->m_cache = data.toByteArray();
    cache->m_numberOfFrames = coder.decodeInt64ForKey(kNumberOfFramesKey);
    return cache;
}
