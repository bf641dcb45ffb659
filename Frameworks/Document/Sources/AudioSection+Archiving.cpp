// The audio section's record, written whole by the section (not through shape A). One-shot
// sections keep their length and offset in seconds, the other modes in beats. Loading the source
// is allowed to fail: the section then reads as nil, unless memory ran out.

#include "AudioSection.h"

#include "DocumentArchiving.h"
#include "LoopModel.h"

#include <AudioSource.h>
#include <CException.h>
#include <MediaManager.h>
#include <VideoSource.h>

#include <Foundation/Bridge.h>
#include <Foundation/NotificationCenter.h>

#include <QFileInfo>

#include <Foundation/FilePathText.h>

namespace
{
// These strings are the record's format. encodeWithCoder and initWithCoder both use them, so
// changing the text of one makes that value read as absent from every record already saved.
const QString kPositionKey = QStringLiteral("position");
const QString kDurationKey = QStringLiteral("duration");
const QString kModeKey = QStringLiteral("mode");
const QString kDurationSecondsKey = QStringLiteral("duration seconds");
const QString kOffsetSecondsKey = QStringLiteral("offsetSeconds");
const QString kOffsetKey = QStringLiteral("offset");
const QString kTransposeKey = QStringLiteral("transpose");
const QString kSpeedKey = QStringLiteral("speed");
const QString kFadeInKey = QStringLiteral("fade in");
const QString kFadeOutKey = QStringLiteral("fade out");
const QString kCustomFadeInKey = QStringLiteral("custom fade in");
const QString kCustomFadeOutKey = QStringLiteral("custom fade out");
const QString kFadeInCurveKey = QStringLiteral("fade in curve type key");
const QString kFadeOutCurveKey = QStringLiteral("fade out curve type key");
const QString kEnabledKey = QStringLiteral("enabled");
const QString kLockedKey = QStringLiteral("locked");
const QString kNameKey = QStringLiteral("name");
const QString kUUIDKey = QStringLiteral("uuid");
const QString kColorKey = QStringLiteral("color");
const QString kChannelMapKey = QStringLiteral("channel map");
const QString kSelectedWhenDroppedKey = QStringLiteral("set selected when dropped");
const QString kURLKey = QStringLiteral("url");
const QString kTrackIndexKey = QStringLiteral("track index");
const QString kSeparateTracksKey = QStringLiteral("read as separate tracks");
const QString kItemHistoryKey = QStringLiteral("item history");

// Compared with the name of a caught exception in initWithCoder. A match is thrown on to the
// caller instead of turning the section into nil.
const QString kOutOfMemory = QStringLiteral("Out of Memory");

// Older documents play a movie's sound tracks mixed into one: the section plays the channels
// that its own track takes in that mix.
void setMovieTrackPlaybackChannels(AudioSection& section, VideoSource& movie, std::uint32_t trackIndex)
{
    const loop::IVideoSourceRef core = movie.sourceRef();
    // Leaving early keeps the section's channels as they are. An index at or past the track count
    // has no place in the mix to compute.
    if (!core || trackIndex >= movie.numberOfAudioTracks())
        return;
    // The mix lays the tracks' channels end to end, so the first channel is the sum of the counts
    // before this track. With tracks of 2, 1 and 6 channels, track 2 gets firstChannel 3 and count
    // 6, which is channels 3 to 8.
    std::int64_t firstChannel = 0;
    std::uint32_t count = 0;
    try {
        for (std::uint32_t i = 0; i < trackIndex; ++i)
            firstChannel += core->audioTrackChannelCount(i);
        count = core->audioTrackChannelCount(trackIndex);
    } catch (const rurize::CException&) {
        return; // the movie cannot say: all channels play
    }
    // The sum is taken in 64 bits, so it cannot wrap before the test, and the test makes both
    // narrowing casts exact. A track with no channels changes nothing.
    if (count > 0 && firstChannel + count <= INT32_MAX)
        section.setPlaybackChannels(std::int32_t(count), std::int32_t(firstChannel));
}

} // namespace

const QString kCouldNotMakeSourceLoopableNotification = QStringLiteral("Could Not Make Source Loopable");

QString AudioSection::archiveClassName() const
{
    return QStringLiteral("AudioSection");
}

// Nearest ancestor first, root last.
QStringList AudioSection::archiveSuperclassNames() const
{
    return { QStringLiteral("SequencedObject"), QStringLiteral("NSObject") };
}

// Name, UUID, channel map, track index and the separate-tracks flag are written only when there is
// something to record. The reader tests for most keys before using them, so a key left out here
// keeps the value a new section starts with.
void AudioSection::encodeWithCoder(Foundation::KeyedArchiver& coder) const
{
    coder.encodeDouble(position(), kPositionKey);
    const std::uint8_t sectionMode = mode();
    coder.encodeInt32(sectionMode, kModeKey);
    // The mode picks the unit, and the reader must pick by the same mode. A one-shot of 2.5
    // seconds writes "duration seconds" as 2.5 and no "duration" at all.
    if (sectionMode == 0) {
        coder.encodeDouble(durationSeconds(), kDurationSecondsKey);
        coder.encodeDouble(offsetSeconds(), kOffsetSecondsKey);
    } else {
        coder.encodeDouble(duration(), kDurationKey);
        coder.encodeDouble(offset(), kOffsetKey);
    }
    coder.encodeFloat(transpose(), kTransposeKey);
    coder.encodeFloat(speedMultiplier(), kSpeedKey);
    coder.encodeDouble(fadeIn(), kFadeInKey);
    coder.encodeDouble(fadeOut(), kFadeOutKey);
    coder.encodeBool(hasCustomFadeIn(), kCustomFadeInKey);
    coder.encodeBool(hasCustomFadeOut(), kCustomFadeOutKey);
    coder.encodeInt32(fadeInCurveType(), kFadeInCurveKey);
    coder.encodeInt32(fadeOutCurveType(), kFadeOutCurveKey);
    coder.encodeBool(isEnabled(), kEnabledKey);
    coder.encodeBool(isLocked(), kLockedKey);
    // A section without a name of its own writes none, so after loading name() still falls back to
    // the source's file name.
    if (m_name && !m_name->isNull())
        coder.encodeValue(*m_name, kNameKey);
    // Text that does not convert to exactly 16 bytes is left out. The reader makes the same size
    // test.
    const QByteArray uuid = archiving::uuidBytesFromString(uuidString());
    if (uuid.size() == 16)
        coder.encodeBytes(uuid, kUUIDKey);
    // Kept as the property-list value it is; anything else has no archived form.
    coder.encodeValue(Foundation::toQVariant(itemHistory()), kItemHistoryKey);
    coder.encodeInt32(color(), kColorKey);
    // The map is a run of consecutive channels: count 2 from channel 4 is written as 4, 5. No map
    // means no key.
    if (const auto map = playbackChannelMap()) {
        QVariantList channels;
        for (const std::int32_t channel : *map)
            channels.append(channel);
        coder.encodeValue(channels, kChannelMapKey);
    }
    coder.encodeBool(selectedWhenDropped(), kSelectedWhenDroppedKey);

    // The project path wins over the file URL when the source has one. In a coalesced save only
    // the file name is kept, so /Music/Drums/kick.wav is written as a URL for kick.wav.
    const AudioSource* source = audioSource();
    QUrl url;
    if (source) {
        const QString projectPath = source->unescapedProjectPath();
        url = projectPath.isNull() ? source->fileURL() : Foundation::fileURLOfPath(projectPath);
        if (LoopModel::savingCoalesced() && url.isValid())
            url = Foundation::fileURLOfPath(QFileInfo(Foundation::pathOfFileURL(url)).fileName());
    }
    // The key is written even without a usable URL. The reader loads media only when the value is
    // a URL, so a null value gives a section without a source.
    coder.encodeValue(url.isValid() ? QVariant(url) : QVariant(), kURLKey);
    // Track 0 is the usual case and is not written. The reader asks for this key without testing
    // that it is there.
    if (source && source->trackIndex() != 0)
        coder.encodeInt32(std::int32_t(source->trackIndex()), kTrackIndexKey);
    // For a movie the flag is written even when it is false. Its absence is what tells the reader
    // that the record is an older one with the tracks mixed.
    if (source && source->isFromMovie())
        coder.encodeBool(readAsSeparateTracks(), kSeparateTracksKey);
}

// Plain values are decoded first, then the source is loaded, and the mode is settled last because
// it depends on the source. A null result means that loading threw. A missing URL or a file of
// another kind still gives a section, only without a source.
std::shared_ptr<AudioSection> AudioSection::initWithCoder(Foundation::KeyedUnarchiver& coder)
{
    auto section = std::make_shared<AudioSection>();
    coder.setObjectBeingDecoded(section);
    section->decodeSequencedObject(coder);
    // Only the low byte counts, so a stored 257 reads as 1. This local copy chooses the units
    // below and may still be changed before it is set on the section.
    std::uint8_t sectionMode = std::uint8_t(coder.decodeInt64ForKey(kModeKey) & 0xff);
    // Here and below finiteOr puts 0.0 in place of a NaN or an infinity from the record.
    section->setPosition(archiving::finiteOr(coder.decodeDoubleForKey(kPositionKey), 0.0));
    section->setTranspose(float(archiving::finiteOr(coder.decodeFloatForKey(kTransposeKey), 0.0)));
    section->setSpeedMultiplier(coder.decodeFloatForKey(kSpeedKey));
    // A one-shot record without the seconds key falls back to the length in beats. The offset is
    // chosen the same way, on its own key.
    if (sectionMode == 0 && coder.containsValueForKey(kDurationSecondsKey))
        section->setDurationSeconds(archiving::finiteOr(coder.decodeDoubleForKey(kDurationSecondsKey), 0.0));
    else
        section->setDuration(archiving::finiteOr(coder.decodeDoubleForKey(kDurationKey), 0.0));
    if (sectionMode == 0 && coder.containsValueForKey(kOffsetSecondsKey))
        section->setOffsetSeconds(archiving::finiteOr(coder.decodeDoubleForKey(kOffsetSecondsKey), 0.0));
    else
        section->setOffset(archiving::finiteOr(coder.decodeDoubleForKey(kOffsetKey), 0.0));
    if (coder.containsValueForKey(kFadeInKey))
        section->setFadeIn(archiving::finiteOr(coder.decodeDoubleForKey(kFadeInKey), 0.0));
    if (coder.containsValueForKey(kFadeOutKey))
        section->setFadeOut(archiving::finiteOr(coder.decodeDoubleForKey(kFadeOutKey), 0.0));
    // Without a curve key the section keeps the curve its constructor took from the user's
    // preferences.
    if (coder.containsValueForKey(kFadeInCurveKey))
        section->setFadeInCurveType(coder.decodeInt32ForKey(kFadeInCurveKey));
    if (coder.containsValueForKey(kFadeOutCurveKey))
        section->setFadeOutCurveType(coder.decodeInt32ForKey(kFadeOutCurveKey));
    section->setColor(coder.containsValueForKey(kColorKey) ? coder.decodeInt32ForKey(kColorKey) : 0);
    if (coder.containsValueForKey(kEnabledKey))
        section->setEnabled(coder.decodeBoolForKey(kEnabledKey));
    if (coder.containsValueForKey(kLockedKey))
        section->setLocked(coder.decodeBoolForKey(kLockedKey));
    if (coder.containsValueForKey(kChannelMapKey)) {
        std::vector<std::int32_t> map;
        const QVariantList channels = archiving::decodeList(coder, kChannelMapKey);
        // Entries that are not whole numbers from -1 to 1024 are dropped. A list of 0, 1, 5000
        // becomes 0, 1, which setPlaybackChannelMap takes as two channels from channel 0.
        for (const QVariant& channel : channels) {
            bool ok = false;
            const qlonglong value = channel.toLongLong(&ok);
            if (ok && value >= -1 && value <= 1024)
                map.push_back(std::int32_t(value));
        }
        section->setPlaybackChannelMap(map);
    }
    if (coder.containsValueForKey(kSelectedWhenDroppedKey))
        section->setSelectedWhenDropped(coder.decodeBoolForKey(kSelectedWhenDroppedKey));
    if (coder.containsValueForKey(kCustomFadeInKey))
        section->setHasCustomFadeIn(coder.decodeBoolForKey(kCustomFadeInKey));
    if (coder.containsValueForKey(kCustomFadeOutKey))
        section->setHasCustomFadeOut(coder.decodeBoolForKey(kCustomFadeOutKey));
    // _setName rather than setName, so that loading a document registers no undo step.
    if (coder.containsValueForKey(kNameKey))
        section->_setName(archiving::decodeString(coder, kNameKey));
    // With any other size the section keeps the identity it was made with.
    const QByteArray uuid = coder.decodeBytesForKey(kUUIDKey);
    if (uuid.size() == 16)
        section->setUUIDWithString(archiving::uuidStringFromBytes(uuid));
    if (coder.containsValueForKey(kItemHistoryKey)) {
        const CFScoped<CFTypeRef> history(
            Foundation::createCFValue(coder.decodeValueForKey(kItemHistoryKey)));
        section->setItemHistory(history.get());
    }
    const std::int32_t trackIndex = coder.decodeInt32ForKey(kTrackIndexKey);
    const QVariant urlValue = coder.decodeValueForKey(kURLKey);

    std::shared_ptr<AudioSource> source;
    if (urlValue.typeId() == QMetaType::QUrl) {
        MediaManager* manager = MediaManager::sharedMediaManager();
        try {
            // The flag belongs to the shared manager, so its old value is kept and put back after
            // this one load.
            const bool ignoredVideo = manager->ignoreVideoWhenOpeningAudioProject();
            manager->setIgnoreVideoWhenOpeningAudioProject(true);
            std::shared_ptr<MediaSource> loaded;
            try {
                loaded = LoopModel::loadMediaSourceUsingCoalescePathAndURL(
                    urlValue.toUrl(), AudioSection::showOfflineDialog(), 1);
            } catch (...) {
                // The throwing path must restore the flag too, or later loads through the shared
                // manager would go on ignoring video. The exception then goes on to the handler
                // below.
                manager->setIgnoreVideoWhenOpeningAudioProject(ignoredVideo);
                throw;
            }
            manager->setIgnoreVideoWhenOpeningAudioProject(ignoredVideo);
            if (auto movie = std::dynamic_pointer_cast<VideoSource>(loaded)) {
                bool separate = false;
                if (coder.containsValueForKey(kSeparateTracksKey))
                    separate = coder.decodeBoolForKey(kSeparateTracksKey);
                else if (trackIndex >= 0)
                    setMovieTrackPlaybackChannels(*section, *movie, std::uint32_t(trackIndex));
                // A negative track index selects no track, so the section stays without a source.
                source = trackIndex >= 0 ? movie->audioForTrackIndex(std::uint32_t(trackIndex), separate)
                                         : nullptr;
            } else
                source = std::dynamic_pointer_cast<AudioSource>(loaded);
            if (source)
                section->setAudioSource(source);
        } catch (const Foundation::Exception& e) {
            // Only Foundation exceptions are turned into nil here. Other types pass through to the
            // caller.
            if (e.name() == kOutOfMemory)
                throw;
            return nullptr;
        }
    }
    // Mode 1 needs a source that can be looped. One that can be converted is converted now.
    // Otherwise, or with no source at all, the notification goes out and the section falls back to
    // mode 0.
    if (sectionMode == 1 && !(source && source->canBeLooped())) {
        if (source && source->canBeMadeLoopable()) {
            source->makeLoopable();
        } else {
            Foundation::NotificationCenter::defaultCenter().postNotificationName(
                kCouldNotMakeSourceLoopableNotification, source.get());
            sectionMode = 0;
        }
    }
    section->setMode(sectionMode);
    return section;
}
