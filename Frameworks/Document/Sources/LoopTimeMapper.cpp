/*
 * Converts positions among beats, seconds, frames and video frames, and holds the tempo, pull-down
 * and video rate settings used along the way. Beat, second and frame conversions go to the wrapped
 * core mapper, whose tempo map is the core object of an Envelope. Video frames are worked out
 * here: videoFrameRate and videoIsDropFrame set up a TimeCode that converts to and from seconds,
 * and the core takes seconds on to beats. The constructor needs a non-null core ref and gives it a
 * new tempo map; without a video section that is online, the user-specified rate applies.
 */
#include "LoopTimeMapper.h"

#include "DocumentRuntime.h"
#include "Envelope.h"
#include "EnvelopePoint.h"
#include "LocalizedString.h"
#include "LoopModel.h"
#include "LoopParameter.h"
#include "LoopTimelineSettings.h"
#include "LoopVideoTiming.h"
#include "PreferenceKeys.h"
#include "SequencedObject.h"
#include "ZodiZerivazeriz.h"

#include <Foundation/NotificationCenter.h>
#include <TimeCode.h>

#include <cmath>
#include <limits>

const QString kDidChangeAudioPullDownNotification = QStringLiteral("Did Change Audio Pull Down");
const QString kDidChangeVideoPullDownNotification = QStringLiteral("Did Change Video Pull Down");
// Posted only when the stored rate really changes, whereas the two pull-down notifications also go
// out when the same factor is set again.
const QString kLoopDidChangeUserSetFrameRateNotification = QStringLiteral("LoopDidChangeUserSetFrameRate");

struct LoopTimeMapperData {
    loop::CTimeMapperRef ref;
};

namespace
{

constexpr std::uint32_t kTempoParameterID = 6;
constexpr std::uint32_t kTempoUnitType = 22;

// Drop frames are counted only at the two NTSC rates.
bool isDropFrameCapable(double rate)
{
    // The tolerance lets a rounded 29.97 pass for 30 / 1.001 (about 29.97003) yet keeps out a
    // plain 30, which is 0.03 away.
    return std::fabs(rate - 30.0 / 1.001) < 0.01 || std::fabs(rate - 60.0 / 1.001) < 0.01;
}

// Clamps to the 32-bit range, since a plain cast would turn a frame number beyond it into an
// unrelated one, possibly of the other sign.
std::int32_t saturatingVideoFrames(std::int64_t frames)
{
    if (frames > std::numeric_limits<std::int32_t>::max())
        return std::numeric_limits<std::int32_t>::max();
    if (frames < std::numeric_limits<std::int32_t>::min())
        return std::numeric_limits<std::int32_t>::min();
    return std::int32_t(frames);
}

} // namespace

LoopTimeMapper::LoopTimeMapper()
    : LoopTimeMapper(loop::CTimeMapperRef(new loop::CTimeMapper()))
{
}

// Also replaces whatever tempo map a wrapped core mapper already had, because createTempoMap runs
// for every mapper.
LoopTimeMapper::LoopTimeMapper(const loop::CTimeMapperRef& timeMapperRef)
    : m_data(std::make_unique<LoopTimeMapperData>(LoopTimeMapperData { timeMapperRef }))
{
    const loop::CTimeMapperRef& ref = timeMapperRef;
    LWDocumentAssert(ref, "LoopTimeMapper");
    // The core keeps a plain pointer to its front object, which is why the destructor has to clear
    // it.
    core()->setObjectiveCObject(this);
    createTempoMap();
}

LoopTimeMapper::~LoopTimeMapper()
{
    // Tests the ref directly, as core() would throw on null and an exception leaving a destructor
    // ends the program. The pointer is cleared only while it still names this object, so another
    // front that has taken over the core stays registered.
    if (m_data->ref && m_data->ref->getObjectiveCObject() == this)
        m_data->ref->setObjectiveCObject(nullptr);
}

const loop::CTimeMapperRef& LoopTimeMapper::core() const
{
    // Turns a null ref into an exception instead of a null dereference, so the other methods can
    // use core() without a check. timeMapperRef has no such guard and may hand out null.
    if (!m_data->ref)
        CallCore([] { rurize::CSharedObjectRefBase::throwNullReference(); });
    return m_data->ref;
}

loop::CTimeMapperRef LoopTimeMapper::timeMapperRef() const
{
    return m_data->ref;
}

void LoopTimeMapper::createTempoMap()
{
    // The envelope wraps a core tempo map rather than a plain core envelope, so that
    // setTempoEnvelope can give its sequence to the core mapper.
    auto envelope = std::make_shared<Envelope>(loop::CEnvelopeRef(new loop::CTempoMap()));
    const float defaultTempo = ZodiZerivazeriz::floatForKey(kDefaultTempoKey);
    const float minimumTempo = ZodiZerivazeriz::floatForKey(kMinimumTempoKey);
    const float maximumTempo = ZodiZerivazeriz::floatForKey(kMaximumTempoKey);
    const QString label = DocumentLocalizedString(QStringLiteral("Tempo"));
    envelope->setMinimumValue(minimumTempo);
    envelope->setMaximumValue(maximumTempo);
    envelope->setPrimaryLabel(label);
    // Adding the point rebuilds the steps.
    envelope->addObject(std::make_shared<EnvelopePoint>(0.0, 0, defaultTempo));
    // tempo and setTempo work on this parameter, not on the envelope's points; it starts at the
    // same default as the point at beat 0.
    const std::shared_ptr<LoopParameter> tempoParameter = LoopParameter::parameterWithID(
        kTempoParameterID, label, defaultTempo, minimumTempo, maximumTempo, kTempoUnitType);
    LWDocumentAssert(tempoParameter, "LoopTimeMapper");
    envelope->setParameter(tempoParameter);
    envelope->registerForTransportNotifications();
    // Comes last, so the core mapper receives a map that already has its point, limits and
    // parameter.
    setTempoEnvelope(envelope);
}

std::shared_ptr<Envelope> LoopTimeMapper::tempoEnvelope() const
{
    // A row can hand the core mapper another envelope (a Tempo envelope appended to it).
    const loop::CSequenceRef& map = core()->tempoMap();
    if (!map)
        return nullptr;
    // The kept envelope counts only while the core still uses its sequence; otherwise the front
    // object of the core's current map is answered, or null when that map has none or it is no
    // Envelope.
    if (m_tempoEnvelope && m_tempoEnvelope->sequenceRef().get() == map.get())
        return m_tempoEnvelope;
    Foundation::Object* front = map->getObjectiveCObject();
    return front ? front->sharedAs<Envelope>() : nullptr;
}

void LoopTimeMapper::setTempoEnvelope(const std::shared_ptr<Envelope>& envelope)
{
    if (!envelope)
        return;
    CallCore([&] {
        // The core goes first: if it throws, m_tempoEnvelope still holds the previous envelope and
        // is not replaced by one the core never took.
        core()->setTempoMap(envelope->sequenceRef());
        m_tempoEnvelope = envelope;
    });
}

float LoopTimeMapper::tempo() const
{
    const std::shared_ptr<Envelope> envelope = tempoEnvelope();
    const std::shared_ptr<LoopParameter> parameter = envelope ? envelope->parameter() : nullptr;
    // The parameter's current value, whatever the position; tempoAtBeat is the one to ask for a
    // given beat. Answers 0 without an envelope or parameter, so check before dividing by it.
    return parameter ? parameter->value() : 0.0f;
}

void LoopTimeMapper::setTempo(float tempo)
{
    const std::shared_ptr<Envelope> envelope = tempoEnvelope();
    if (const std::shared_ptr<LoopParameter> parameter = envelope ? envelope->parameter() : nullptr)
        parameter->setValue(tempo);
}

void LoopTimeMapper::updateTempoMap()
{
    CallCore([&] { core()->updateTempoMap(); });
}

float LoopTimeMapper::tempoAtBeat(double beats) const
{
    return CallCore([&] { return core()->tempoAtBeat(beats); });
}

float LoopTimeMapper::tempoEventAtBeat(double beats) const
{
    return CallCore([&] { return core()->tempoEventAtBeat(beats); });
}

double LoopTimeMapper::beatsToSeconds(double beats)
{
    return CallCore([&] { return core()->beatsToSeconds(beats); });
}

double LoopTimeMapper::secondsToBeats(double seconds)
{
    return CallCore([&] { return core()->secondsToBeats(seconds); });
}

std::int64_t LoopTimeMapper::secondsToFrames(double seconds)
{
    return core()->secondsToFrames(seconds);
}

double LoopTimeMapper::framesToSeconds(std::int64_t frames)
{
    return core()->framesToSeconds(frames);
}

std::int64_t LoopTimeMapper::beatsToFrames(double beats)
{
    return CallCore([&] { return core()->beatsToFrames(beats); });
}

double LoopTimeMapper::framesToBeats(std::int64_t frames)
{
    return CallCore([&] { return core()->framesToBeats(frames); });
}

// A duration has no fixed length in beats once the tempo varies, so its position goes along: 2
// seconds are 4 beats at 120 beats per minute but 2 beats at 60.
double LoopTimeMapper::secondsToBeats(double durationInSeconds, double atPositionInBeats)
{
    return CallCore([&] { return core()->secondsToBeats(durationInSeconds, atPositionInBeats); });
}

double LoopTimeMapper::beatsToSeconds(double durationInBeats, double atPositionInBeats)
{
    return CallCore([&] { return core()->beatsToSeconds(durationInBeats, atPositionInBeats); });
}

float LoopTimeMapper::sampleRate() const
{
    return core()->sampleRate();
}

void LoopTimeMapper::setSampleRate(float sampleRate)
{
    core()->setSampleRate(sampleRate);
}

float LoopTimeMapper::audioPullDown() const
{
    return core()->audioPullDown();
}

void LoopTimeMapper::setAudioPullDown(float factor)
{
    core()->setAudioPullDown(factor);
    // A refused factor leaves the old one and posts nothing.
    if (core()->audioPullDown() == factor)
        Foundation::NotificationCenter::defaultCenter().postNotificationName(
            kDidChangeAudioPullDownNotification, this);
}

float LoopTimeMapper::videoPullDown() const
{
    return core()->videoPullDown();
}

void LoopTimeMapper::setVideoPullDown(float factor)
{
    core()->setVideoPullDown(factor);
    // A refused factor leaves the old one and posts nothing.
    if (core()->videoPullDown() == factor)
        Foundation::NotificationCenter::defaultCenter().postNotificationName(
            kDidChangeVideoPullDownNotification, this);
}

bool LoopTimeMapper::playsAtNativeSpeed() const
{
    return audioPullDown() == 1.0f && videoPullDown() == 1.0f;
}

std::int64_t LoopTimeMapper::toPullDownFrames(std::int64_t frames) const
{
    return core()->toPullDownFrames(frames);
}

std::int64_t LoopTimeMapper::fromPullDownFrames(std::int64_t frames) const
{
    return core()->fromPullDownFrames(frames);
}

double LoopTimeMapper::toPullDownSeconds(double seconds) const
{
    return core()->toPullDownTime(seconds);
}

double LoopTimeMapper::fromPullDownSeconds(double seconds) const
{
    return core()->fromPullDownTime(seconds);
}

double LoopTimeMapper::toPullDownBeats(double beats) const
{
    // Beats go to the same core conversion as seconds do in toPullDownSeconds, with no step
    // through beatsToSeconds.
    return core()->toPullDownTime(beats);
}

double LoopTimeMapper::fromPullDownBeats(double beats) const
{
    return core()->fromPullDownTime(beats);
}

void LoopTimeMapper::setVideoSequence(const std::shared_ptr<LoopSequence>& sequence)
{
    m_videoSequence = sequence;
}

std::shared_ptr<LoopModel> LoopTimeMapper::model() const
{
    // The mapper keeps no model of its own, so this is null until a video sequence that has one is
    // set.
    return m_videoSequence ? m_videoSequence->model() : nullptr;
}

namespace
{

// The last video section of sequence, or null without one.
std::shared_ptr<LoopVideoTiming> lastVideoSection(const std::shared_ptr<LoopSequence>& sequence)
{
    // The count is unsigned, so the empty case must leave before count() - 1 wraps round.
    if (!sequence || sequence->count() == 0)
        return nullptr;
    // Only the last object is tried: one of another type gives null even if a video section comes
    // before it.
    return std::dynamic_pointer_cast<LoopVideoTiming>(sequence->objectAtIndex(sequence->count() - 1));
}

} // namespace

bool LoopTimeMapper::hasVideo() const
{
    // True for a sequence with any object, online or not, so videoFrameRate may still answer the
    // user-specified rate.
    return m_videoSequence && m_videoSequence->count() > 0;
}

double LoopTimeMapper::videoFrameRate() const
{
    const std::shared_ptr<LoopVideoTiming> section = lastVideoSection(m_videoSequence);
    return section && section->isVideoOnline() ? section->frameRate() : m_userSpecifiedFrameRate;
}

void LoopTimeMapper::setVideoFrameRate(double rate)
{
    // While the last section is online its own rate rules, and the request is dropped without a
    // notification.
    const std::shared_ptr<LoopVideoTiming> section = lastVideoSection(m_videoSequence);
    if (section && section->isVideoOnline())
        return;
    setUserSpecifiedFrameRate(rate);
}

void LoopTimeMapper::setUserSpecifiedFrameRate(double rate)
{
    // From preferences ("Default Video Frame Rate" / 100) and archives: not trusted.
    if (!std::isfinite(rate) || rate <= 0.0)
        return;
    // A fractional rate is taken as a rounded NTSC rate and made exact: 29.97 goes up to 30 and
    // becomes 30 / 1.001, 23.976 becomes 24 / 1.001. Whole rates such as 25 stay as they are. This
    // precedes the comparison below, so setting 29.97 twice notifies once.
    if (rate != std::floor(rate))
        rate = double(std::int64_t(std::ceil(rate))) / 1.001;
    if (rate == m_userSpecifiedFrameRate)
        return;
    // Stored before the ruler check, because videoFrameRateIsDropFrameCapable reads it back
    // through videoFrameRate.
    m_userSpecifiedFrameRate = rate;
    if (const std::shared_ptr<LoopTimelineSettings> settings = m_timelineSettings.lock())
        if (settings->timeRulerUnits() == 2 && !videoFrameRateIsDropFrameCapable())
            settings->setTimeRulerUnits(3);
    Foundation::NotificationCenter::defaultCenter().postNotificationName(
        kLoopDidChangeUserSetFrameRateNotification, this);
}

bool LoopTimeMapper::videoIsDropFrame() const
{
    // A last video section decides by itself, online or not; the ruler units count only without
    // one.
    if (const std::shared_ptr<LoopVideoTiming> section = lastVideoSection(m_videoSequence))
        return section->isDropFrame();
    const std::shared_ptr<LoopTimelineSettings> settings = m_timelineSettings.lock();
    return settings && settings->timeRulerUnits() == 2;
}

bool LoopTimeMapper::videoFrameRateIsDropFrameCapable() const
{
    return isDropFrameCapable(videoFrameRate());
}

double LoopTimeMapper::videoFramesToSeconds(std::int32_t videoFrames) const
{
    TimeCode timeCode(videoFrameRate(), videoIsDropFrame());
    timeCode.setFrameNumber(std::int64_t(videoFrames));
    return timeCode.getSeconds();
}

double LoopTimeMapper::videoFramesToBeats(std::int32_t videoFrames) const
{
    const double seconds = videoFramesToSeconds(videoFrames);
    return CallCore([&] { return core()->secondsToBeats(seconds); });
}

std::int32_t LoopTimeMapper::secondsToVideoFrames(double seconds) const
{
    // Infinities go to the matching end of the range and NaN, which fails both comparisons, to 0,
    // so the TimeCode gets finite seconds only.
    if (!std::isfinite(seconds))
        return seconds > 0.0 ? std::numeric_limits<std::int32_t>::max()
                             : (seconds < 0.0 ? std::numeric_limits<std::int32_t>::min() : 0);
    TimeCode timeCode(videoFrameRate(), videoIsDropFrame());
    timeCode.setSeconds(seconds, true);
    return saturatingVideoFrames(timeCode.getFrameNumber());
}

std::int32_t LoopTimeMapper::beatsToVideoFrames(double beats) const
{
    const double seconds = CallCore([&] { return core()->beatsToSeconds(beats); });
    return secondsToVideoFrames(seconds);
}

bool LoopTimeMapper::tempoChangeExistsInRange(const BeatRange& range) const
{
    const std::shared_ptr<Envelope> tempo = tempoEnvelope();
    if (!tempo)
        return false;
    const loop::CEnvelopeRef envelope = tempo->envelopeRef();
    const std::uint32_t n = envelope->count();
    const std::uint32_t first
        = envelope->objectIndexAtPosition(range.start, loop::kRelativityStartAtOrBefore);
    // May lie at or beyond the count, hence the second bound in the loop below.
    const std::uint32_t last = envelope->objectIndexAtPosition(range.end, loop::kRelativityFirstReaching);
    if (first >= n)
        return false;
    const float tempoInForce = envelope->pointAtIndex(first)->value();
    // Compares values, not the mere presence of points: 120, 120 is no change, while 120, 90, 120
    // is one, found at the second point.
    for (std::uint32_t i = first + 1; i <= last && i < n; ++i)
        if (envelope->pointAtIndex(i)->value() != tempoInForce)
            return true;
    return false;
}
