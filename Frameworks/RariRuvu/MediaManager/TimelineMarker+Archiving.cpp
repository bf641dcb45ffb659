// Keyed archiving of timeline markers. Archives are outside data: every value is checked for its
// type and range, and one that does not fit is skipped as if the key were absent.

#include "TimelineMarker.h"

#include <cmath>
#include <limits>
#include <optional>

namespace
{

const QString kMarkerTypeKey = QStringLiteral("marker type");
const QString kTitleKey = QStringLiteral("title");
const QString kCommentKey = QStringLiteral("comment");
const QString kLinkURLKey = QStringLiteral("link url");
const QString kLinkURLTitleKey = QStringLiteral("link url title");
const QString kImageTypeKey = QStringLiteral("image type");
const QString kImageOtherImageKey = QStringLiteral("image other image");
const QString kImageVideoPositionKey = QStringLiteral("image video position");
const QString kMarkerUnitKey = QStringLiteral("marker unit");
const QString kPositionKey = QStringLiteral("position");
const QString kDurationKey = QStringLiteral("duration");
const QString kMarksPodcastChapterKey = QStringLiteral("marks podcast chapter");
const QString kPositionInFramesKey = QStringLiteral("position in frames");

QVariant stringValue(const QString& text)
{
    return text.isNull() ? QVariant() : QVariant(text);
}

QString decodeString(Foundation::KeyedUnarchiver& coder, const QString& key)
{
    const QVariant value = coder.decodeValueForKey(key);
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

// An 8-bit field stored as a 32-bit integer; nothing for a value outside 0 to 255.
std::optional<std::uint8_t> decodeByte(Foundation::KeyedUnarchiver& coder, const QString& key)
{
    const std::int32_t value = coder.decodeInt32ForKey(key);
    if (value < 0 || value > std::numeric_limits<std::uint8_t>::max())
        return std::nullopt;
    return static_cast<std::uint8_t>(value);
}

std::optional<double> decodeFiniteDouble(Foundation::KeyedUnarchiver& coder, const QString& key)
{
    if (!coder.containsValueForKey(key))
        return std::nullopt;
    const double value = coder.decodeDoubleForKey(key);
    return std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
}

} // namespace

QString TimelineMarker::archiveClassName() const
{
    return QStringLiteral("TimelineMarker");
}

void TimelineMarker::encodeWithCoder(Foundation::KeyedArchiver& coder) const
{
    coder.encodeInt32(markerType(), kMarkerTypeKey);
    coder.encodeValue(stringValue(title()), kTitleKey);
    coder.encodeValue(stringValue(comment()), kCommentKey);
    coder.encodeValue(m_linkURL.isEmpty() ? QVariant() : QVariant(m_linkURL), kLinkURLKey);
    coder.encodeValue(stringValue(m_linkURLTitle), kLinkURLTitleKey);
    coder.encodeInt32(m_imageType, kImageTypeKey);
    AppKit::Image::encodeImage(coder, m_imageOtherImage, kImageOtherImageKey);
    coder.encodeDouble(m_imageVideoPosition, kImageVideoPositionKey);
    coder.encodeInt32(markerUnit(), kMarkerUnitKey);
    coder.encodeDouble(position(), kPositionKey);
    coder.encodeDouble(duration(), kDurationKey);
    coder.encodeBool(m_marksPodcastChapter, kMarksPodcastChapterKey);
    if (markerUnit() == loop::kSampleMarkerUnit)
        coder.encodeInt64(positionInFrames(), kPositionInFramesKey);
}

std::shared_ptr<TimelineMarker> TimelineMarker::initWithCoder(Foundation::KeyedUnarchiver& coder)
{
    auto out = std::make_shared<TimelineMarker>(loop::CTimelineMarkerRef(new loop::CTimelineMarker()));
    if (const auto type = decodeByte(coder, kMarkerTypeKey))
        out->setMarkerType(*type);
    out->setTitle(decodeString(coder, kTitleKey));
    out->setComment(decodeString(coder, kCommentKey));
    const QVariant link = coder.decodeValueForKey(kLinkURLKey);
    if (link.typeId() == QMetaType::QUrl)
        out->setLinkURL(link.toUrl());
    if (const auto unit = decodeByte(coder, kMarkerUnitKey))
        out->setMarkerUnit(*unit);
    const std::optional<double> position = decodeFiniteDouble(coder, kPositionKey);
    if (position)
        out->setPosition(*position);
    out->setLinkURLTitle(decodeString(coder, kLinkURLTitleKey));
    if (coder.containsValueForKey(kImageTypeKey))
        out->setImageType(coder.decodeInt32ForKey(kImageTypeKey));
    if (coder.containsValueForKey(kImageOtherImageKey))
        out->setImageOtherImage(AppKit::Image::decodeImageForKey(coder, kImageOtherImageKey));
    if (const auto seconds = decodeFiniteDouble(coder, kImageVideoPositionKey))
        out->m_imageVideoPosition = *seconds; // no announcement for an object nobody observes yet
    out->setMarksPodcastChapter(coder.decodeBoolForKey(kMarksPodcastChapterKey));
    // The marker has no container yet, so setPositionInFrames would turn the frames into 0
    // seconds: keep the archived position and frame count as they are; conversions apply once a
    // container holds the marker. Frames with another unit are bad input and skipped.
    if (coder.containsValueForKey(kPositionInFramesKey) && out->markerUnit() == loop::kSampleMarkerUnit) {
        const std::int64_t frames = coder.decodeInt64ForKey(kPositionInFramesKey);
        out->m_marker->setPositionInFrames(frames);
        out->m_marker->setPosition(position.value_or(0.0));
    }
    if (const auto duration = decodeFiniteDouble(coder, kDurationKey))
        out->setDuration(*duration);
    return out;
}
