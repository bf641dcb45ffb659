// The video section's record: shape A, its length in seconds and its movie's URL. A section
// whose URL loads something other than a movie reads as nil.

#include "VideoSection.h"

#include "DocumentArchiving.h"
#include "LoopModel.h"
#include "LoopSequence.h"

#include <MediaManager.h>
#include <VideoSource.h>

#include <QFileInfo>

#include <Foundation/FilePathText.h>

namespace
{
const QString kDurationSecondsKey = QStringLiteral("duration seconds");
const QString kURLKey = QStringLiteral("url");
const QString kCreateAudioSequenceKey = QStringLiteral("create audio sequence");
} // namespace

QString VideoSection::archiveClassName() const
{
    return QStringLiteral("VideoSection");
}

QStringList VideoSection::archiveSuperclassNames() const
{
    return { QStringLiteral("SequencedObject"), QStringLiteral("NSObject") };
}

// The URL goes in as a null value when there is no source or its URL is invalid. initWithCoder
// then sees something that is not a URL and returns a section without a movie.
void VideoSection::encodeWithCoder(Foundation::KeyedArchiver& coder) const
{
    SequencedObject::encodeWithCoder(coder);
    coder.encodeDouble(durationSeconds(), kDurationSecondsKey);
    QUrl url;
    if (const auto source = videoSource()) {
        url = source->fileURL();
        // A coalesced save keeps only the file name: /a/b/clip.mov is stored as the file URL of
        // clip.mov, so the record does not depend on the folder.
        if (LoopModel::savingCoalesced() && LoopModel::savingVideoCoalesced() && url.isValid())
            url = Foundation::fileURLOfPath(QFileInfo(Foundation::pathOfFileURL(url)).fileName());
    }
    coder.encodeValue(url.isValid() ? QVariant(url) : QVariant(), kURLKey);
    // Written false each time, so a record from here reads back with an empty audio sequence. The
    // rebuild in initWithCoder runs only for a record that holds true.
    coder.encodeBool(false, kCreateAudioSequenceKey);
}

std::shared_ptr<VideoSection> VideoSection::initWithCoder(Foundation::KeyedUnarchiver& coder)
{
    auto section = std::make_shared<VideoSection>();
    coder.setObjectBeingDecoded(section);
    section->decodeSequencedObject(coder);
    // Set before the sound is rebuilt, since restoreAudioSequence takes this length for an offline
    // movie.
    if (coder.containsValueForKey(kDurationSecondsKey))
        section->setDurationSeconds(archiving::finiteOr(coder.decodeDoubleForKey(kDurationSecondsKey), 0.0));
    const QVariant url = coder.decodeValueForKey(kURLKey);
    if (url.typeId() != QMetaType::QUrl)
        return section;
    MediaManager* manager = MediaManager::sharedMediaManager();
    // The dialog is held back only when both hold: an audio project is being opened and its video
    // is to be ignored.
    const bool showOfflineDialog
        = !(manager->openingAudioProject() && manager->ignoreVideoWhenOpeningAudioProject());
    const auto source = std::dynamic_pointer_cast<VideoSource>(
        LoopModel::loadMediaSourceUsingCoalescePathAndURL(url.toUrl(), showOfflineDialog, 2));
    if (!source)
        return nullptr;
    // Must come before restoreAudioSequence, which finds the sound through videoSource().
    section->setVideoSource(source);
    if (coder.decodeBoolForKey(kCreateAudioSequenceKey))
        section->restoreAudioSequence();
    else
        section->setAudioSequence(std::make_shared<LoopSequence>());
    return section;
}
