/*
 * Gives a timeline marker an observable face: title, comment, type, unit, position and duration
 * live in a core peer, while the link, image and chapter settings are kept here. Calls to the peer
 * go through CallCore, and setters announce the change of their key around the write. Position and
 * duration are numbers in the marker's own unit; other units are worked out by the time mapper of
 * the marker's container and come out as 0 without one. Unit and container therefore have to be
 * set before the position. The image is made on request and cached until a setting it depends on
 * changes.
 */
#include "TimelineMarker.h"

#include "LoopMovie.h"
#include "MarkerContainer.h"
#include "TimeMapper.h"
#include "VideoSource.h"

#include <CException.h>
#include <CStringBridge.h>
#include <CallCore.h>
#include <Foundation/AssertionHandler.h>
#include <Foundation/Bridge.h>
#include <Foundation/NotificationCenter.h>
#include <Foundation/NotificationQueue.h>

#include <type_traits>
#include <utility>

// Posted with the marker as its object when the image settings change. Changes of position, link
// or chapter flag do not post it.
const QString TimelineMarkerPodcastMarkerDidChangeNotification = QStringLiteral("Podcast Marker Did Change");

namespace
{

// Has to equal what archiveClassName answers, since the unarchiver finds the factory by the name
// written into the archive.
const QString kArchivedClassName = QStringLiteral("TimelineMarker");

// These keys are used both for announcing a change and in keysAffectingValueForKey, and the two
// must agree. They are not the archive keys, which are spelled with spaces.
const QString kPositionKey = QStringLiteral("position");
const QString kImageTypeKey = QStringLiteral("imageType");
const QString kImageOtherImageKey = QStringLiteral("imageOtherImage");
const QString kImageVideoPositionKey = QStringLiteral("imageVideoPosition");

// Types with behaviour of their own.
constexpr std::uint8_t kNotEditableUnarchivedType = 4;
// Like type 4, this type blocks editing altogether; see isEditable.
constexpr std::uint8_t kNotEditableType = 5;
// A sync point is a moment: its duration is held at 0, and its duration, comment and unit are not
// editable.
constexpr std::uint8_t kSyncPointType = 7;
constexpr std::uint8_t kPodcastType = 8;

// Runs a call into the core peer: a core exception reaches the caller through the installed
// bridge as CNSExceptionWrapper; an empty peer reference throws the null-reference exception
// the same way.
rurize::CStringRef coreString(const QString& text)
{
    // A null text becomes an empty reference, not an empty string, so "no title" and "title of no
    // characters" stay different in the peer.
    if (text.isNull())
        return {};
    CFScoped<CFStringRef> string(Foundation::createCFString(text));
    return rurize::CStringRef(string.get());
}

// Announces a change of key around change.
template <class F> void changeValue(Foundation::Object& object, const QString& key, F&& change)
{
    // The whole change has to happen between the two calls, including the dropping of a cached
    // image: an observer that reads the marker on the second call must find the new state.
    object.willChangeValueForKey(key);
    std::forward<F>(change)();
    object.didChangeValueForKey(key);
}

} // namespace

// The cast selects the constructor that takes a type; a marker made without one is of type 1.
TimelineMarker::TimelineMarker()
    : TimelineMarker(std::uint8_t(1))
{
}

TimelineMarker::TimelineMarker(std::uint8_t markerType)
    : TimelineMarker(loop::CTimelineMarkerRef(new loop::CTimelineMarker()))
{
    // Written straight to the peer, without an announcement, because nobody can observe an object
    // that is still being built.
    m_marker->setMarkerType(markerType);
}

// Wraps an existing peer, which may also be an empty reference. Such a marker can be built and
// destroyed, but its forwarded accessors throw.
TimelineMarker::TimelineMarker(const loop::CTimelineMarkerRef& marker)
    : m_marker(marker)
{
    // Done on every construction but effective once, so the unarchiver knows the class as soon as
    // the first marker exists.
    registerArchivedClass();
    // The peer gets a plain pointer back to this object, which does not keep it alive; the
    // destructor has to clear it.
    if (m_marker)
        m_marker->setObjectiveCObject(this);
}

TimelineMarker::~TimelineMarker()
{
    // The peer may outlive this object, so the pointer must not stay behind. It is cleared only
    // while it still points here: another wrapper of the same peer may have put itself in its
    // place.
    if (m_marker && m_marker->getObjectiveCObject() == this)
        m_marker->setObjectiveCObject(nullptr);
}

void TimelineMarker::registerArchivedClass()
{
    // The static's initializer runs once, even when several threads build their first marker
    // together.
    static const bool once = [] {
        Foundation::KeyedUnarchiver::registerClassFactory(kArchivedClassName,
            [](Foundation::KeyedUnarchiver& coder) -> Foundation::ObjectRef { return initWithCoder(coder); });
        return true;
    }();
    (void)once;
}

// ---- Accessors forwarded to the peer ----

std::uint8_t TimelineMarker::markerType() const
{
    return CallCore([&] { return m_marker->markerType(); });
}

void TimelineMarker::setMarkerType(std::uint8_t type)
{
    changeValue(
        *this, QStringLiteral("markerType"), [&] { CallCore([&] { m_marker->setMarkerType(type); }); });
}

std::uint8_t TimelineMarker::markerUnit() const
{
    return CallCore([&] { return m_marker->markerUnit(); });
}

void TimelineMarker::setMarkerUnit(std::uint8_t unit)
{
    // Nothing is converted here: the position and duration are not run through the mapper when the
    // unit changes. Set the unit first, then the position.
    changeValue(
        *this, QStringLiteral("markerUnit"), [&] { CallCore([&] { m_marker->setMarkerUnit(unit); }); });
}

std::int32_t TimelineMarker::basicMarkerDisplayType() const
{
    return CallCore([&] { return m_marker->basicMarkerDisplayType(); });
}

void TimelineMarker::setBasicMarkerDisplayType(std::int32_t type)
{
    changeValue(*this, QStringLiteral("basicMarkerDisplayType"),
        [&] { CallCore([&] { m_marker->setBasicMarkerDisplayType(type); }); });
}

QString TimelineMarker::title() const
{
    return CallCore([&] { return NSStringFromCStringRef(m_marker->title()); });
}

void TimelineMarker::setTitle(const QString& title)
{
    changeValue(
        *this, QStringLiteral("title"), [&] { CallCore([&] { m_marker->setTitle(coreString(title)); }); });
}

QString TimelineMarker::comment() const
{
    return CallCore([&] { return NSStringFromCStringRef(m_marker->comment()); });
}

void TimelineMarker::setComment(const QString& comment)
{
    changeValue(*this, QStringLiteral("comment"),
        [&] { CallCore([&] { m_marker->setComment(coreString(comment)); }); });
}

QUrl TimelineMarker::URL() const
{
    return CallCore([&] { return Foundation::toQUrl(m_marker->URL()); });
}

void TimelineMarker::setURL(const QUrl& url)
{
    // Made before the change is announced and released when the function ends, after the peer has
    // taken it. A marker with a URL is no longer editable.
    CFScoped<CFURLRef> coreURL(Foundation::createCFURL(url));
    changeValue(*this, QStringLiteral("URL"), [&] { CallCore([&] { m_marker->setURL(coreURL.get()); }); });
}

double TimelineMarker::position() const
{
    return CallCore([&] { return m_marker->position(); });
}

void TimelineMarker::setPosition(double position)
{
    const std::shared_ptr<TimeMapper> mapper = timeMapper();
    // The frame count goes along with every position. At 48000 frames a second, 1.5 s gives 72000.
    // A position in beats takes the beats conversion; the other units, samples included, count as
    // seconds. Without a mapper the count is 0.
    const std::int64_t frames = !mapper          ? 0
        : markerUnit() == loop::kBeatsMarkerUnit ? mapper->beatsToFrames(position)
                                                 : mapper->secondsToFrames(position);
    changeValue(*this, kPositionKey, [&] {
        CallCore([&] {
            m_marker->setPosition(position);
            m_marker->setPositionInFrames(frames);
        });
        // An image of this type is the video frame at the marker, so moving the marker makes the
        // cached one stale. Other types do not depend on the position.
        if (m_imageType == kMarkerPositionImageType)
            m_cachedImage = {};
    });
}

double TimelineMarker::duration() const
{
    return CallCore([&] { return m_marker->duration(); });
}

void TimelineMarker::setDuration(double duration)
{
    // A sync point has no length; NaN compares unequal and is refused with the rest.
    if (markerType() == kSyncPointType && !(duration == 0.0))
        return;
    // Reached with the duration as given; negative values are not refused here.
    changeValue(
        *this, QStringLiteral("duration"), [&] { CallCore([&] { m_marker->setDuration(duration); }); });
}

std::shared_ptr<Foundation::Object> TimelineMarker::model() const
{
    // Null while no container holds the marker.
    return m_markerContainer ? m_markerContainer->model() : nullptr;
}

std::shared_ptr<TimeMapper> TimelineMarker::timeMapper() const
{
    // Null without a container, so each conversion below has to test the result before use.
    return m_markerContainer ? m_markerContainer->timeMapper() : nullptr;
}

// ---- Unit conversions ----

double TimelineMarker::positionInBeats() const
{
    const std::shared_ptr<TimeMapper> mapper = timeMapper();
    // A sample marker shares the seconds branch because its position is stored in seconds, next to
    // the frame count. A result of 0 can mean the very start, a missing mapper or an unknown unit.
    switch (markerUnit()) {
    case loop::kSecondsMarkerUnit:
    case loop::kSampleMarkerUnit:
        return mapper ? mapper->secondsToBeats(position()) : 0.0;
    case loop::kBeatsMarkerUnit:
        return position();
    default:
        return 0.0;
    }
}

double TimelineMarker::positionInSeconds() const
{
    // Only a marker in beats needs the mapper here; the others answer even without a container.
    const std::shared_ptr<TimeMapper> mapper = timeMapper();
    switch (markerUnit()) {
    case loop::kSecondsMarkerUnit:
    case loop::kSampleMarkerUnit:
        return position();
    case loop::kBeatsMarkerUnit:
        return mapper ? mapper->beatsToSeconds(position()) : 0.0;
    default:
        return 0.0;
    }
}

std::int64_t TimelineMarker::positionInFrames() const
{
    const std::shared_ptr<TimeMapper> mapper = timeMapper();
    switch (markerUnit()) {
    case loop::kSecondsMarkerUnit:
        return mapper ? mapper->secondsToFrames(position()) : 0;
    case loop::kBeatsMarkerUnit:
        return mapper ? mapper->beatsToFrames(position()) : 0;
    case loop::kSampleMarkerUnit:
        // The stored count is returned as it is, not worked out again from the seconds, so it
        // stays exact and needs no mapper.
        return CallCore([&] { return m_marker->positionInFrames(); });
    default:
        return 0;
    }
}

void TimelineMarker::setPositionInBeats(double beats)
{
    const std::shared_ptr<TimeMapper> mapper = timeMapper();
    switch (markerUnit()) {
    case loop::kSecondsMarkerUnit:
        // Without a mapper the marker moves to 0; it does not keep its old position.
        setPosition(mapper ? mapper->beatsToSeconds(beats) : 0.0);
        break;
    case loop::kBeatsMarkerUnit:
        setPosition(beats);
        break;
    case loop::kSampleMarkerUnit:
        // Goes through the frames, not through setPosition, so the marker lands on a whole frame.
        setPositionInFrames(mapper ? mapper->beatsToFrames(beats) : 0);
        break;
    default:
        break;
    }
}

void TimelineMarker::setPositionInSeconds(double seconds)
{
    const std::shared_ptr<TimeMapper> mapper = timeMapper();
    switch (markerUnit()) {
    case loop::kSecondsMarkerUnit:
        setPosition(seconds);
        break;
    case loop::kBeatsMarkerUnit:
        setPosition(mapper ? mapper->secondsToBeats(seconds) : 0.0);
        break;
    case loop::kSampleMarkerUnit:
        // The time is rounded to a frame first: at 48000 frames a second, 0.00001 s is 0.48
        // frames, so both the count and the position become 0.
        setPositionInFrames(mapper ? mapper->secondsToFrames(seconds) : 0);
        break;
    default:
        break;
    }
}

void TimelineMarker::setPositionInFrames(std::int64_t frames)
{
    // Frames can be set only on a sample marker. With another unit the failure is reported and,
    // should the handler return, the marker stays unchanged.
    if (markerUnit() != loop::kSampleMarkerUnit) {
        Foundation::AssertionHandler::currentHandler().handleFailure(__FILE__, __LINE__,
            QStringLiteral("Invalid parameter not satisfying: [self markerUnit] == kSampleMarkerUnit"));
        return;
    }
    const std::shared_ptr<TimeMapper> mapper = timeMapper();
    // The seconds are derived from the frames, for example 24000 frames at 48000 a second give
    // 0.5. Without a mapper the position becomes 0 while the count is kept, which is why
    // unarchiving writes to the peer directly.
    const double seconds = mapper ? mapper->framesToSeconds(frames) : 0.0;
    // The position stays on the frame grid; an image of type 2 keeps its cache, as the frames
    // only refine the position.
    changeValue(*this, kPositionKey, [&] {
        CallCore([&] {
            m_marker->setPositionInFrames(frames);
            m_marker->setPosition(seconds);
        });
    });
}

double TimelineMarker::durationInBeats() const
{
    const std::shared_ptr<TimeMapper> mapper = timeMapper();
    switch (markerUnit()) {
    case loop::kSecondsMarkerUnit:
    case loop::kSampleMarkerUnit:
        // The same time can hold a different number of beats depending on where it starts, as the
        // tempo may change along the way. Hence the start position goes along, in beats, as the
        // mapper expects it.
        return mapper ? mapper->secondsToBeats(duration(), positionInBeats()) : 0.0;
    case loop::kBeatsMarkerUnit:
        return duration();
    default:
        return 0.0;
    }
}

double TimelineMarker::durationInSeconds() const
{
    const std::shared_ptr<TimeMapper> mapper = timeMapper();
    switch (markerUnit()) {
    case loop::kSecondsMarkerUnit:
    case loop::kSampleMarkerUnit:
        return duration();
    case loop::kBeatsMarkerUnit:
        // At a steady 120 beats a minute, 4 beats last 2 s; with tempo changes the start position
        // decides.
        return mapper ? mapper->beatsToSeconds(duration(), positionInBeats()) : 0.0;
    default:
        return 0.0;
    }
}

void TimelineMarker::setDurationInBeats(double beats)
{
    const std::shared_ptr<TimeMapper> mapper = timeMapper();
    switch (markerUnit()) {
    case loop::kSecondsMarkerUnit:
    case loop::kSampleMarkerUnit:
        // The length is measured from the current position, so set the position before the
        // duration. The result passes through setDuration, which still refuses a length for a sync
        // point.
        setDuration(mapper ? mapper->beatsToSeconds(beats, positionInBeats()) : 0.0);
        break;
    case loop::kBeatsMarkerUnit:
        setDuration(beats);
        break;
    default:
        break;
    }
}

void TimelineMarker::setDurationInSeconds(double seconds)
{
    const std::shared_ptr<TimeMapper> mapper = timeMapper();
    switch (markerUnit()) {
    case loop::kSecondsMarkerUnit:
    case loop::kSampleMarkerUnit:
        setDuration(seconds);
        break;
    case loop::kBeatsMarkerUnit:
        // Only the beats unit depends on the position here; a marker in seconds or samples stores
        // the value directly.
        setDuration(mapper ? mapper->secondsToBeats(seconds, positionInBeats()) : 0.0);
        break;
    default:
        break;
    }
}

std::int64_t TimelineMarker::endPositionInFrames() const
{
    const std::shared_ptr<TimeMapper> mapper = timeMapper();
    const double seconds = durationInSeconds();
    // Start and length are turned into frames separately and added: a start of 48000 and 0.5 s at
    // 48000 frames a second end at 72000. A duration of 0, below 0 or NaN adds nothing, and
    // neither does a missing mapper.
    return positionInFrames() + (mapper && seconds > 0.0 ? mapper->secondsToFrames(seconds) : 0);
}

// ---- Editability and kinds ----

bool TimelineMarker::isEditable() const
{
    const std::uint8_t type = markerType();
    // A URL marks a marker as coming from a file, as scoring markers do. This is only an answer
    // for callers: the setters do not ask it and would still change such a marker.
    return URL().isEmpty() && type != kNotEditableUnarchivedType && type != kNotEditableType;
}

bool TimelineMarker::isDurationEditable() const
{
    return isEditable() && markerType() != kSyncPointType;
}

bool TimelineMarker::isCommentEditable() const
{
    return isEditable() && markerType() != kSyncPointType;
}

bool TimelineMarker::isMarkerUnitEditable() const
{
    // The marker's own flag can only take the permission away; it cannot make the unit of a locked
    // marker or a sync point editable.
    return m_markerUnitIsEditable && isEditable() && markerType() != kSyncPointType;
}

bool TimelineMarker::isScoringMarker() const
{
    // Decided by unit and URL alone; the marker type plays no part.
    return markerUnit() == loop::kSecondsMarkerUnit && !URL().isEmpty();
}

bool TimelineMarker::isPodcastMarker() const
{
    return markerType() == kPodcastType;
}

void TimelineMarker::setMarksPodcastChapter(bool marks)
{
    // Independent of the marker type: isPodcastMarker does not look at this flag. The change is
    // announced even when the value stays the same.
    changeValue(*this, QStringLiteral("marksPodcastChapter"), [&] { m_marksPodcastChapter = marks; });
}

void TimelineMarker::setLinkURL(const QUrl& url)
{
    // Setting the same link again is not announced.
    if (url == m_linkURL)
        return;
    changeValue(*this, QStringLiteral("linkURL"), [&] { m_linkURL = url; });
}

void TimelineMarker::setLinkURLTitle(const QString& title)
{
    // QString treats a null and an empty string as equal, so the second test is needed to let a
    // change from "no title" to an empty one through.
    if (title == m_linkURLTitle && title.isNull() == m_linkURLTitle.isNull())
        return;
    changeValue(*this, QStringLiteral("linkURLTitle"), [&] { m_linkURLTitle = title; });
}

// ---- Image ----

void TimelineMarker::postPodcastMarkerDidChange()
{
    // Delivered at once, before the setter returns, unlike the queued post in
    // setImageVideoPosition.
    Foundation::NotificationCenter::defaultCenter().postNotification(
        Foundation::Notification(TimelineMarkerPodcastMarkerDidChangeNotification, sharedAs<Object>()));
}

void TimelineMarker::setImageType(std::int32_t type)
{
    if (type == m_imageType)
        return;
    // A new type means a new source for the picture, so the cache goes whatever it held.
    changeValue(*this, kImageTypeKey, [&] {
        m_imageType = type;
        m_cachedImage = {};
    });
    postPodcastMarkerDidChange();
}

void TimelineMarker::setImageOtherImage(const AppKit::Image& image)
{
    if (image == m_imageOtherImage)
        return;
    changeValue(*this, kImageOtherImageKey, [&] {
        m_imageOtherImage = image;
        // The stored image counts only while the type asks for it; for other types the cache stays
        // valid.
        if (m_imageType == kOtherImageType)
            m_cachedImage = {};
    });
    postPodcastMarkerDidChange();
}

void TimelineMarker::setImageVideoPosition(double seconds)
{
    // Not compared with the old value, so a repeated position is announced as well and drops the
    // cached frame.
    changeValue(*this, kImageVideoPositionKey, [&] {
        m_imageVideoPosition = seconds;
        if (m_imageType == kVideoPositionImageType)
            m_cachedImage = {};
    });
    // Dragging the position calls this many times; the queue coalesces by name and sender.
    Foundation::NotificationQueue::defaultQueue().enqueueNotification(
        Foundation::Notification(TimelineMarkerPodcastMarkerDidChangeNotification, sharedAs<Object>()),
        Foundation::NotificationQueue::PostASAP);
}

AppKit::Image TimelineMarker::image()
{
    // A null cache means "not made yet" as well as "could not be made", so a failed attempt is
    // repeated on the next call.
    if (!m_cachedImage.isNull())
        return m_cachedImage;
    switch (m_imageType) {
    case kPodcastEpisodeImageType:
        m_cachedImage = m_markerContainer ? m_markerContainer->podcastEpisodeImage() : AppKit::Image();
        break;
    case kVideoPositionImageType:
    case kMarkerPositionImageType: {
        // A frame of the model's first video at its natural size; none without video.
        const auto object = m_markerContainer ? m_markerContainer->firstVideoSource() : nullptr;
        // Every step may come back null: no container, no video in the model, or no movie. The
        // cache then stays null and the caller gets a null image.
        const auto source = object ? object->sharedAs<VideoSource>() : nullptr;
        if (const auto movie = source ? source->movie() : nullptr) {
            // Type decides the moment: a time chosen for the image, or the place of the marker
            // itself.
            const double time = m_imageType == kVideoPositionImageType ? m_imageVideoPosition : position();
            const QImage frame = movie->imageForTime(time, movie->naturalBounds().size());
            // A frame that could not be read is not stored, so a later call tries again.
            if (!frame.isNull())
                m_cachedImage = AppKit::Image(frame);
        }
        break;
    }
    case kOtherImageType:
        m_cachedImage = m_imageOtherImage;
        break;
    default:
        break;
    }
    return m_cachedImage;
}

void TimelineMarker::setImage(const AppKit::Image& image)
{
    // The type goes first, so that the image setter finds it in place and drops the cache.
    setImageType(kOtherImageType);
    setImageOtherImage(image);
    // Sent even when both setters returned early because nothing differed, so observers hear of
    // each call at least once.
    postPodcastMarkerDidChange();
}

QStringList TimelineMarker::keysAffectingValueForKey(const QString& key) const
{
    // The image has no setter key of its own: observers of "image" are told through the four
    // values it is made from.
    if (key == QLatin1String("image"))
        return { kImageTypeKey, kImageOtherImageKey, kImageVideoPositionKey, kPositionKey };
    return Object::keysAffectingValueForKey(key);
}

// ---- Copies, comparison, description ----

std::shared_ptr<TimelineMarker> TimelineMarker::copy() const
{
    // The type comes with the constructor, then unit and container follow before the position,
    // because setPosition picks its conversion by the unit and takes the mapper from the
    // container.
    auto out = std::make_shared<TimelineMarker>(markerType());
    out->setMarkerUnit(markerUnit());
    out->setMarkerContainer(m_markerContainer);
    // Through the setter, so a sample marker's frames are recomputed by the container's mapper.
    out->setPosition(position());
    out->setDuration(duration());
    out->setTitle(title());
    out->setComment(comment());
    out->setURL(URL());
    out->setMarkerUnitIsEditable(m_markerUnitIsEditable);
    out->setLinkURL(m_linkURL);
    out->setLinkURLTitle(m_linkURLTitle);
    // The cached picture is not carried over; the copy makes its own on the first call of image().
    out->setImageType(m_imageType);
    out->setImageOtherImage(m_imageOtherImage);
    out->setImageVideoPosition(m_imageVideoPosition);
    out->setMarksPodcastChapter(m_marksPodcastChapter);
    return out;
}

int TimelineMarker::comparePositions(const TimelineMarker& other) const
{
    // Compares the stored numbers without converting units, so the order means something only
    // between markers of one unit: 2 beats and 2 seconds count as equal.
    const double mine = position();
    const double theirs = other.position();
    if (theirs > mine)
        return -1;
    if (mine > theirs)
        return 1;
    // Also the answer when either position is NaN, since both comparisons fail.
    return 0;
}

QString TimelineMarker::description() const
{
    // A null title is shown as "(null)", an empty one as nothing. All four texts go into one arg
    // call, so a "%2" inside a title is not taken for a place to fill.
    const QString text = title();
    return QStringLiteral("title=%1 type=%2 position=%3 duration=%4")
        .arg(text.isNull() ? QStringLiteral("(null)") : text, markerTypeDescription(),
            QString::asprintf("%.2f", position()), QString::asprintf("%.2f", duration()));
}

QString TimelineMarker::markerTypeDescription() const
{
    // The word names the marker's unit, not its type: a marker of type 7 in seconds reads
    // "Seconds". Units other than seconds and samples, unknown ones included, read "Beats".
    switch (markerUnit()) {
    case loop::kSecondsMarkerUnit:
        return QStringLiteral("Seconds");
    case loop::kSampleMarkerUnit:
        return QStringLiteral("Sample");
    default:
        return QStringLiteral("Beats");
    }
}
