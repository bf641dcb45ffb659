// The media a document refers to: the audio sources its sections use (counted by the core
// model) and those it only remembers, the movies whose sound is in use, the sections of each
// source, and where the media of a collected project are loaded from.

#include "LoopModel.h"

#include "AudioSection.h"
#include "AudioSource.h"
#include "DocumentRuntime.h"
#include "FileSpecification.h"
#include "LoopModelDocument.h"
#include "LoopPattern.h"
#include "LoopTimeMapper.h"
#include "MediaManager.h"
#include "RowInstance.h"
#include "VideoSource.h"

#include <Foundation/Bridge.h>
#include <Foundation/Exception.h>

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <optional>

#include <Foundation/FilePathText.h>

namespace
{

// Process-wide, without a lock: archives are read and written on one thread at a time.
struct CollectedProjectState {
    // Both model pointers are borrowed: coalescedMediaURL, savingCoalesced and their neighbours
    // dereference them whenever they are not null, so a model must be replaced by null here before
    // it is destroyed.
    LoopModel* modelBeingRead = nullptr;
    LoopModel* modelBeingWritten = nullptr;
    // Both paths switch something off when empty: without this one no medium is redirected into
    // the collected folder, and without audioProjectPath the "qzap" rule in coalescedMediaURL does
    // not apply.
    QString coalescePath;
    QString audioProjectPath;
};

// Built on the first call and handed out by reference, so the setters write to the one shared
// instance and coalescePath() can return a reference that stays valid.
CollectedProjectState& collectedProject()
{
    static CollectedProjectState state;
    return state;
}

// The core's reference map is keyed by the address of the IMediaSource base, so lookups have to go
// through this cast instead of using the AudioSource pointer itself.
const loop::IMediaSource* keyOf(const AudioSource* source)
{
    return source ? static_cast<const loop::IMediaSource*>(source->sourceRef().get()) : nullptr;
}

// The way back from a core key to its front object. A source with no front, or whose front is not
// an AudioSource, gives null, and callers leave it out of their lists.
std::shared_ptr<AudioSource> audioFrontOf(const loop::IMediaSource* source)
{
    auto* front = source ? dynamic_cast<AudioSource*>(source->getObjectiveCObject()) : nullptr;
    return front ? front->sharedAs<AudioSource>() : nullptr;
}

// name inside folder; none when name is no file name ("", "." or ".."), which would leave the
// folder.
std::optional<QUrl> fileURLInFolder(const QString& folder, const QString& name)
{
    // A name can be refused by an exception or by a null URL. Both end as nullopt, so a caller can
    // keep the URL it already had with value_or.
    try {
        const CURLRef url = rurize::createFileURLInFolder(
            MediaSourceCoreURL(Foundation::fileURLOfPath(folder)), DocumentCoreString(name));
        if (url)
            return Foundation::toQUrl(url->getCFURL());
    } catch (const rurize::CException&) {
    }
    return std::nullopt;
}

} // namespace

// ---- use counts and source lists

bool LoopModel::countingAudioSourceReferences() const
{
    return CallCore([&] { return core().isCountingSourceReferences(); });
}

void LoopModel::setCountAudioSourceReferences(bool counting)
{
    CallCore([&] { core().setCountingSourceReferences(counting); });
}

std::uint32_t LoopModel::audioSourceUseCountChangeState() const
{
    return CallCore([&] { return core().sourceChangeCount(); });
}

// -1 means the source is null or unknown to the core, while 0 means it is known but has no counted
// use. Callers must not treat the two alike.
int LoopModel::changeCountForSource(const AudioSource* source) const
{
    if (!source)
        return -1;
    return CallCore(
        [&] {
            const auto& references = core().sourceReferences();
            const auto entry = references.find(keyOf(source));
            return entry == references.end() ? -1 : int(entry->second.count);
        },
        -1);
}

std::shared_ptr<const std::vector<std::shared_ptr<AudioSource>>> LoopModel::usedAudioSources()
{
    // The core's change count decides whether the cached list still holds. It is read before the
    // list is built and stored afterwards, so a change during the build makes the next call build
    // again.
    const std::uint32_t state = audioSourceUseCountChangeState();
    if (state == m_usedAudioSourcesChangeCount)
        return m_usedAudioSources;
    // Each name is fetched once and kept beside its source, so the sort does not ask for file
    // strings at every comparison.
    std::vector<std::pair<QString, std::shared_ptr<AudioSource>>> named;
    CallCore([&] {
        for (const auto& [source, use] : core().sourceReferences())
            if (std::shared_ptr<AudioSource> front = audioFrontOf(source))
                named.emplace_back(front->fileString(false), std::move(front));
    });
    // Names that differ only in case, such as "Kick.wav" and "kick.WAV", compare equal and keep
    // the order in which the core listed them.
    std::stable_sort(named.begin(), named.end(),
        [](const auto& a, const auto& b) { return a.first.compare(b.first, Qt::CaseInsensitive) < 0; });
    auto sources = std::make_shared<std::vector<std::shared_ptr<AudioSource>>>();
    sources->reserve(named.size());
    for (auto& entry : named)
        sources->push_back(std::move(entry.second));
    // A new vector replaces the old one instead of being refilled, so a caller still holding the
    // earlier list can go on iterating over it.
    m_usedAudioSources = std::move(sources);
    m_usedAudioSourcesChangeCount = state;
    // Null rebuilds the lists of all sources, which is why the mapping flag can be cleared right
    // after. The document is notified only on such a rebuild, not when the cached list is
    // returned.
    calculateSectionsForSource(nullptr);
    m_needToUpdateMapping = false;
    if (m_document)
        m_document->setNeedsToRecalculateSources(true);
    return m_usedAudioSources;
}

std::vector<std::shared_ptr<AudioSource>> LoopModel::unusedAudioSources() const
{
    std::vector<std::shared_ptr<AudioSource>> unused;
    unused.reserve(15);
    CallCore([&] {
        for (const auto& [source, use] : core().sourceReferences())
            if (use.count == 0)
                if (std::shared_ptr<AudioSource> front = audioFrontOf(source))
                    unused.push_back(std::move(front));
    });
    return unused;
}

// Not const, because asking may rebuild the source list and the section mapping through
// usedAudioSources.
bool LoopModel::hasOfflineSources()
{
    const auto used = usedAudioSources();
    return used
        && std::any_of(used->begin(), used->end(), [](const auto& source) { return source->offline(); });
}

void LoopModel::rememberMediaURL(const QUrl& url)
{
    // A medium that cannot be loaded is not remembered; the document opens without it.
    try {
        MediaManager* manager = MediaManager::sharedMediaManager();
        const std::shared_ptr<MediaSource> loaded
            = manager ? manager->loadWithURL(url, false, false, MediaManager::kHintNone) : nullptr;
        std::shared_ptr<AudioSource> source = std::dynamic_pointer_cast<AudioSource>(loaded);
        // A movie is remembered through the sound of its first track. The cast above gives null
        // for a movie, so without this step it would be dropped; a movie without that track still
        // is.
        if (const auto movie = std::dynamic_pointer_cast<VideoSource>(loaded))
            source = movie->audioForTrackIndex(0);
        if (!source)
            return;
        CallCore([&] { core().rememberSource(loop::IMediaSourceRef(source->sourceRef())); });
        // Comes after the core call, so an exception caught below leaves this list unchanged.
        m_rememberedSources.push_back(source);
    } catch (const Foundation::Exception&) {
    }
}

void LoopModel::forgetSource(const AudioSource* source)
{
    if (!source)
        return;
    CallCore([&] { core().forgetSource(loop::IMediaSourceRef(source->sourceRef())); });
}

void LoopModel::forgetUnusedSources()
{
    CallCore([&] { core().forgetUnusedSources(); });
}

// ---- movie sources

void LoopModel::_addVideoSource(const std::shared_ptr<VideoSource>& source)
{
    if (source)
        m_videoSources.push_back(source);
}

void LoopModel::_removeVideoSource(const VideoSource* source)
{
    // Removes each entry for this movie. _addVideoSource does not look for duplicates, so a movie
    // added twice is gone after one removal.
    std::erase_if(m_videoSources, [source](const auto& held) { return held.get() == source; });
}

bool LoopModel::hasVideo() const
{
    return m_timeMapper->hasVideo();
}

// ---- sections by source

void LoopModel::calculateSectionsForSource(const AudioSource* source)
{
    // Works in two modes: with null the whole mapping is cleared and refilled, with a source its
    // sections are gathered in found and only that source's list is replaced. Either way sections
    // are listed by row, then by index within the row.
    std::vector<std::shared_ptr<AudioSection>> found;
    if (!source)
        m_audioSourceSectionMapping.clear();
    else
        found.reserve(5);
    const std::shared_ptr<LoopPattern> main = mainSequence();
    const std::uint32_t rowInstances = main ? main->numberOfRowInstances() : 0;
    // Sections of one source mostly follow each other: keep the last list at hand.
    const AudioSource* lastKey = nullptr;
    std::vector<std::shared_ptr<AudioSection>>* lastList = nullptr;
    for (std::uint32_t row = 0; row < rowInstances; ++row) {
        const std::shared_ptr<RowInstance> rowInstance = main->rowInstanceAtIndex(row);
        for (std::uint32_t index = 0, n = rowInstance ? rowInstance->numberOfObjects() : 0; index < n;
             ++index) {
            std::shared_ptr<AudioSection> section = rowInstance->audioSectionAtIndex(index);
            if (!section)
                continue;
            // May be null; such sections are collected under the null key in the full rebuild.
            const AudioSource* key = section->audioSource();
            if (source) {
                if (key == source)
                    found.push_back(std::move(section));
                continue;
            }
            // The test of lastList matters for a null key, which equals the initial lastKey and
            // would otherwise reach push_back through a null pointer. Entries are inserted only
            // here, where lastList is set anew, so it cannot go stale. Keys A, A, B, A cost three
            // lookups.
            if (!lastList || key != lastKey) {
                lastKey = key;
                lastList = &m_audioSourceSectionMapping[key];
            }
            lastList->push_back(std::move(section));
        }
    }
    if (source && !found.empty())
        m_audioSourceSectionMapping[source] = std::move(found);
}

// The reference points into the mapping and lasts only until the next rebuild, which
// usedAudioSources or allAudioSections may trigger. Copy the list before calling anything that
// might do so.
const std::vector<std::shared_ptr<AudioSection>>& LoopModel::audioSectionsForAudioSource(
    const AudioSource* source)
{
    static const std::vector<std::shared_ptr<AudioSection>> none;
    if (m_needToUpdateMapping) {
        calculateSectionsForSource(nullptr);
        m_needToUpdateMapping = false;
    }
    const auto entry = m_audioSourceSectionMapping.find(source);
    return entry == m_audioSourceSectionMapping.end() ? none : entry->second;
}

std::vector<std::shared_ptr<AudioSection>> LoopModel::allAudioSections()
{
    if (m_needToUpdateMapping) {
        calculateSectionsForSource(nullptr);
        m_needToUpdateMapping = false;
    }
    // Sections come out grouped by source in the mapping's order, not in the order of the rows.
    std::vector<std::shared_ptr<AudioSection>> all;
    for (const auto& [source, sections] : m_audioSourceSectionMapping)
        all.insert(all.end(), sections.begin(), sections.end());
    return all;
}

int LoopModel::numberOfAudioSections() const
{
    // Counts from the rows directly, without touching the mapping, and so can stay const. Rows
    // with 3, 0 and 2 objects give 5, and a missing row adds nothing.
    const std::shared_ptr<LoopPattern> main = mainSequence();
    int count = 0;
    for (std::uint32_t row = 0, n = main ? main->numberOfRowInstances() : 0; row < n; ++row)
        if (const std::shared_ptr<RowInstance> rowInstance = main->rowInstanceAtIndex(row))
            count += int(rowInstance->numberOfObjects());
    return count;
}

bool LoopModel::didRenameAudioSource(AudioSource* source)
{
    bool plays = false;
    for (std::uint32_t index = 0, n = numberOfPatterns(); index < n; ++index)
        if (const std::shared_ptr<LoopPattern> pattern = patternAtIndex(index))
            plays = pattern->didRenameAudioSource(source) || plays;
    return plays;
}

// ---- collected projects

void LoopModel::setCoalescePath(const QString& path)
{
    collectedProject().coalescePath = path;
}

const QString& LoopModel::coalescePath()
{
    return collectedProject().coalescePath;
}

QString LoopModel::coalescePathRelativeToProjectPath(const QString& projectPath)
{
    // The folder sits beside the project: "/Music/Song/Song.x" gives "/Music/Song/Media". The path
    // is only composed, not created or stored; setCoalescePath does the storing.
    return QDir(QFileInfo(projectPath).path()).filePath(QStringLiteral("Media"));
}

void LoopModel::setAudioProjectPath(const QString& path)
{
    collectedProject().audioProjectPath = path;
}

void LoopModel::setModelBeingRead(LoopModel* model)
{
    collectedProject().modelBeingRead = model;
}

LoopModel* LoopModel::modelBeingRead()
{
    return collectedProject().modelBeingRead;
}

void LoopModel::setModelBeingWritten(LoopModel* model)
{
    collectedProject().modelBeingWritten = model;
}

bool LoopModel::savingCoalesced()
{
    // With no model being written the answer is false, so setModelBeingWritten has to be called
    // before anything asks.
    const LoopModel* model = collectedProject().modelBeingWritten;
    return model && model->saveCoalesced();
}

bool LoopModel::savingVideoCoalesced()
{
    const LoopModel* model = collectedProject().modelBeingWritten;
    return model && model->coalesceVideo();
}

QUrl LoopModel::coalescedMediaURL(const QUrl& url, std::int32_t hint)
{
    const CollectedProjectState& state = collectedProject();
    const QString path = url.path();
    // The name as the document stored it: outside input, joined only as one file name.
    const QString name = QFileInfo(path).fileName();
    QUrl chosen = url;
    const LoopModel* reading = state.modelBeingRead;
    // Redirection into the collected folder needs a model being read, that model's collected flag
    // and a folder to look in.
    const bool collected = reading && reading->saveCoalesced() && !state.coalescePath.isEmpty();
    // Audio follows the collected flag alone, while video also needs coalesceVideo. Other hints
    // keep the URL as it was.
    if (collected
        && ((hint == MediaManager::kHintVideo && reading->coalesceVideo())
            || hint == MediaManager::kHintAudio))
        chosen = fileURLInFolder(state.coalescePath, name).value_or(chosen);
    // Tests the folder of the original URL and comes second, so it overrides the choice above.
    // With the audio project path "/b/New", "/a/Song.qzap/Kick.wav" has the parent "Song.qzap" and
    // becomes "/b/New/Kick.wav". This rule needs no model being read.
    if (!state.audioProjectPath.isEmpty()
        && QFileInfo(QFileInfo(path).path()).suffix() == QLatin1String("qzap"))
        chosen = fileURLInFolder(state.audioProjectPath, name).value_or(chosen);
    return chosen;
}

std::shared_ptr<MediaSource> LoopModel::loadMediaSourceUsingCoalescePathAndURL(
    const QUrl& url, bool showOfflineDialog, std::int32_t hint)
{
    MediaManager* manager = MediaManager::sharedMediaManager();
    if (!manager)
        return nullptr;
    // Only the redirected URL is passed on; the stored one is not tried afterwards.
    std::shared_ptr<MediaSource> loaded
        = manager->loadWithURL(coalescedMediaURL(url, hint), false, showOfflineDialog, hint);
    // A request for audio can return a movie whose sound is wanted. The model being read then
    // keeps that movie in its list; outside of reading, no model records it.
    if (hint == MediaManager::kHintAudio && loaded
        && loaded->mediaSourceType() == loop::IMediaSource::kVideoMediaSource)
        if (LoopModel* reading = modelBeingRead())
            reading->_addVideoSource(std::dynamic_pointer_cast<VideoSource>(loaded));
    return loaded;
}
