/*
 * Wraps a core envelope, a sequence of points that give a parameter's value over beats, and
 * records live value changes into it. Labels, limits and values live in the core and are reached
 * through CallCore, while the parameter leads to the row and the model. A recording runs from the
 * first startRecordingPass() to endRecordingAtPosition() and may hold several passes, as the
 * transport cycles or moves in between. During a pass two temporary points travel just after the
 * playhead, points passed over go to one buffer and new points are also listed in another.
 * Transport notifications and touches open and close the passes; thinning and the clean-up of both
 * buffers come last.
 */
#include "Envelope.h"

#include "CStringBridge.h"
#include "DocumentRuntime.h"
#include "EnvelopePoint.h"
#include "LoopEffect.h"
#include "LoopModel.h"
#include "LoopParameter.h"
#include "LoopParameterList.h"
#include "LoopRow.h"
#include "PreferenceKeys.h"
#include "ZodiZerivazeriz.h"

#include "LoopModelDocument.h"
#include "LoopPattern.h"
#include "NumericUtilities.h"

#include <Foundation/KeyedArchiver.h>
#include <Foundation/MainThread.h>
#include <Foundation/NotificationCenter.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <unordered_set>
#include <vector>

const QString kAboutToMoveTransportNotification = QStringLiteral("About To Move Transport");
const QString kAboutToCycleTransportNotification = QStringLiteral("About To Cycle Transport");
const QString kDidCycleTransportNotification = QStringLiteral("Did Cycle Transport");
const QString kDidMoveTransportNotification = QStringLiteral("Did Move Transport");
const QString kDidStartTransportNotification = QStringLiteral("Did Start Transport");
const QString kPlayheadLocationKey = QStringLiteral("Playhead Location");
const QString kDidChangeEnvelopeSequenceNotification = QStringLiteral("Did Change Envelope Sequence");
const QString kModifiedEnvelopePointsKey = QStringLiteral("Modified Envelope Points");

namespace
{

// Points closer than this to a position count as lying at it.
constexpr double kPositionTolerance = 0.00001;
// Where the temporary points stand after the playhead while recording; also the shortest pass.
constexpr double kCurrentPointOffset = 0.00001;
// Twice the offset above, so the end point stands behind the current-value point: with the
// playhead at 4.0 they lie at 4.00002 and 4.00001.
constexpr double kEndPointOffset = 0.00002;
// An automatic touch closes when no value arrived for this long.
constexpr double kAutomaticTouchTimeoutSeconds = 0.85;

// The high half is widened before the shift, as shifting a 32-bit value by 32 is undefined. With
// hi 1 and lo 5 the result is 4294967301.
std::uint64_t ticksOf(AbsoluteTime time)
{
    return (std::uint64_t(time.hi) << 32) | time.lo;
}

QColor defaultBackgroundColor()
{
    return QColor::fromRgb(187, 164, 232);
}

// The reference made here is gone on return, so the result is valid only while the envelope's own
// reference keeps the core object alive.
loop::CEnvelope& coreOf(const loop::CSequenceRef& ref)
{
    // The presenting reference tests the class; an empty one raises the null-reference error.
    return *loop::CEnvelopeRef(ref);
}

} // namespace

Envelope::Envelope()
    : Envelope(loop::CEnvelopeRef(new loop::CEnvelope()))
{
}

Envelope::Envelope(const loop::CEnvelopeRef& envelopeRef)
    : LoopSequence(loop::CSequenceRef(envelopeRef))
    , m_backgroundColor(defaultBackgroundColor())
{
}

// The limits are in place before the first point is added. That point stands at beat 0, so
// initialValue() and setInitialValue() have something to work on.
Envelope::Envelope(float minimumValue, float maximumValue, float initialValue, LoopModel* model)
    : Envelope()
{
    setMinimumValue(minimumValue);
    setMaximumValue(maximumValue);
    appendObject(std::make_shared<EnvelopePoint>(0.0, 0, initialValue));
    setModel(model);
}

Envelope::~Envelope()
{
    // Returns only once no handler of ours runs on another thread.
    unregisterForTransportNotifications();
    releaseRecordingBuffers();
}

loop::CEnvelopeRef Envelope::envelopeRef() const
{
    return sequenceRef();
}

std::shared_ptr<LoopSequence> Envelope::newEmptySequence() const
{
    return std::make_shared<Envelope>();
}

// A null parameter is ignored and the earlier one stays. Only a parameter without an effect can
// get a center value: an effect numbers its parameters itself, so its ID 0 is not the volume. The
// flag is cleared before both tests, so a change from volume to, say, an effect's parameter leaves
// no old center behind.
void Envelope::setParameter(const std::shared_ptr<LoopParameter>& parameter)
{
    if (!parameter)
        return;
    m_parameter = parameter;
    CallCore([&] { coreOf(sequenceRef()).setParameter(parameter->parameterRef().get()); });
    m_hasCenterValue = false;
    if (CallCore([&] { return parameter->parameterRef()->effect(); }))
        return;
    switch (parameter->parameterID()) {
    case 0: // volume
        m_centerValue = DocumentFloatPreference(kDefaultRowGainKey);
        m_hasCenterValue = true;
        break;
    case 1: // pan and the first three surround pans
    case 7:
    case 8:
    case 9:
        m_centerValue = DocumentFloatPreference(kDefaultRowPanKey);
        m_hasCenterValue = true;
        break;
    default:
        break;
    }
}

std::uint32_t Envelope::parameterID() const
{
    return CallCore([&] { return coreOf(sequenceRef()).parameterID(); });
}

std::shared_ptr<LoopEffect> Envelope::effect() const
{
    return m_parameter ? m_parameter->effect() : nullptr;
}

// The effect is tested as well because an effect may have a parameter 6 of its own.
bool Envelope::isTempoEnvelope() const
{
    return !effect() && parameterID() == 6;
}

std::shared_ptr<LoopRow> Envelope::row() const
{
    if (!m_parameter)
        return nullptr;
    const std::shared_ptr<LoopParameterList> owner = m_parameter->owner();
    return owner ? owner->row() : nullptr;
}

// The model is found through parameter, list and row, and a gap anywhere gives null. An envelope
// without a parameter therefore has no model and lets transport notifications pass, since
// isFromModel() is then false.
std::shared_ptr<LoopModel> Envelope::model() const
{
    const std::shared_ptr<LoopRow> owningRow = row();
    return owningRow ? owningRow->model() : nullptr;
}

std::uint32_t Envelope::unitType() const
{
    return m_parameter ? m_parameter->unitType() : 0;
}

bool Envelope::isIntegral() const
{
    return m_parameter && m_parameter->isIntegral();
}

// Units whose values move in steps get curve type 3. Recording and thinning branch on it: such an
// envelope needs no extra point before a pass, and only repeated values are thinned out.
std::uint8_t Envelope::defaultCurveType() const
{
    switch (unitType()) {
    case 1: // indexed
    case 2: // Boolean
    case 10: // relative semitones
    case 11: // MIDI note number
        return 3;
    default:
        return 0;
    }
}

QString Envelope::primaryLabel() const
{
    return CallCore([&] { return NSStringFromCStringRef(coreOf(sequenceRef()).primaryLabel()); });
}

// A null label is handed on as a null C string, which is not the same as an empty label. The bytes
// are held in a local because the C string points into them until the CString is built.
void Envelope::setPrimaryLabel(const QString& label)
{
    CallCore([&] {
        const QByteArray utf8 = label.toUtf8();
        coreOf(sequenceRef())
            .setPrimaryLabel(rurize::CStringRef(
                new rurize::CString(label.isNull() ? nullptr : utf8.constData(), kCFStringEncodingUTF8)));
    });
}

void Envelope::setPrimaryLabel(const rurize::CStringRef& label)
{
    CallCore([&] {
        // The test stands inside CallCore so that this error takes the same way out as one raised
        // by the core.
        if (!label)
            rurize::CSharedObjectRefBase::throwNullReference();
        coreOf(sequenceRef()).setPrimaryLabel(label);
    });
}

QString Envelope::secondaryLabel() const
{
    return CallCore([&] { return NSStringFromCStringRef(coreOf(sequenceRef()).secondaryLabel()); });
}

void Envelope::setSecondaryLabel(const QString& label)
{
    CallCore([&] {
        const QByteArray utf8 = label.toUtf8();
        coreOf(sequenceRef())
            .setSecondaryLabel(rurize::CStringRef(
                new rurize::CString(label.isNull() ? nullptr : utf8.constData(), kCFStringEncodingUTF8)));
    });
}

float Envelope::minimumValue() const
{
    return CallCore([&] { return coreOf(sequenceRef()).minimumValue(); });
}

void Envelope::setMinimumValue(float value)
{
    CallCore([&] { coreOf(sequenceRef()).setMinimumValue(value); });
}

float Envelope::maximumValue() const
{
    return CallCore([&] { return coreOf(sequenceRef()).maximumValue(); });
}

void Envelope::setMaximumValue(float value)
{
    CallCore([&] { coreOf(sequenceRef()).setMaximumValue(value); });
}

// Without a point the value is 0, and setInitialValue() does nothing.
float Envelope::initialValue() const
{
    const std::shared_ptr<EnvelopePoint> first = envelopePointAtIndex(0);
    return first ? first->value() : 0.0f;
}

void Envelope::setInitialValue(float value)
{
    if (const std::shared_ptr<EnvelopePoint> first = envelopePointAtIndex(0))
        first->setValue(value);
}

// Callers such as movePoint() and settleTemporaryPoints() also ask for the index just past the
// last point and take null to mean that there is no neighbor.
std::shared_ptr<EnvelopePoint> Envelope::envelopePointAtIndex(std::uint32_t index) const
{
    return std::dynamic_pointer_cast<EnvelopePoint>(objectAtIndex(index));
}

// Looks from the last point before the position to the first one after it, since several points
// may share a position. The position may differ by less than the tolerance, but the value must be
// equal: for a point at 4.0, one at 4.000005 with the same value matches and one at 4.00002 does
// not.
std::shared_ptr<EnvelopePoint> Envelope::envelopePointMatching(const EnvelopePoint& point) const
{
    const double position = point.position();
    const float value = point.value();
    const std::uint32_t n = count();
    if (n == 0)
        return nullptr;
    // With no point before the position the search starts at the first point.
    std::uint32_t first = objectIndexAtPosition(position, loop::kRelativityStartBefore);
    if (first < 1 || first >= n)
        first = 0;
    const std::uint32_t last = std::min(objectIndexAtPosition(position, loop::kRelativityStartAfter), n - 1);
    for (std::uint32_t index = first; index <= last; ++index) {
        const std::shared_ptr<EnvelopePoint> candidate = envelopePointAtIndex(index);
        if (candidate && std::fabs(candidate->position() - position) < kPositionTolerance
            && candidate->value() == value)
            return candidate;
    }
    return nullptr;
}

float Envelope::envelopeValueAtPosition(double positionInBeats, std::uint8_t relativity) const
{
    return CallCore([&] { return coreOf(sequenceRef()).valueAtPosition(positionInBeats, relativity); });
}

// Shifts the segment under the position up or down until it passes through value there. With
// points 0.2 at beat 0 and 0.6 at beat 4, the line is 0.3 at beat 1; asking for 0.5 adds 0.2 to
// both and gives 0.4 and 0.8.
void Envelope::modifyPointsAtPosition(double positionInBeats, float value)
{
    CallCore([&] {
        const loop::CEnvelope& envelope = coreOf(sequenceRef());
        const std::uint32_t n = envelope.count();
        const std::uint32_t i
            = envelope.objectIndexAtPosition(positionInBeats, loop::kRelativityStartAtOrBefore);
        // Before the first point, or without points, there is nothing to move.
        if (i >= n)
            return;
        loop::CEnvelopePoint* a = envelope.pointAtIndex(i);
        if (i == n - 1 || positionInBeats == a->position()) {
            a->setValue(value);
            return;
        }
        loop::CEnvelopePoint* b = envelope.pointAtIndex(i + 1);
        if (positionInBeats == b->position()) {
            a->setValue(value);
            return;
        }
        const float va = a->value();
        const float vb = b->value();
        // Neither point lies at the position here, so the position is strictly between them and
        // the divisor is above zero.
        const float t = float((positionInBeats - a->position()) / (b->position() - a->position()));
        const float current = va + t * (vb - va);
        // Both points move by the same amount; at a bound the segment keeps its rise.
        float na = va - current + value;
        float nb = vb - current + value;
        const float rise = std::fabs(va - vb);
        const float minimum = envelope.minimumValue();
        const float maximum = envelope.maximumValue();
        if (nb < minimum) {
            nb = minimum;
            na = minimum + rise;
        }
        if (na < minimum) {
            na = minimum;
            nb = minimum + rise;
        }
        // The point that crosses the bound is set onto it and the other is placed a full rise
        // away. In the example above with a maximum of 1, asking for 0.9 first gives 0.8 and 1.2,
        // then 0.6 and 1.0.
        if (nb > maximum) {
            nb = maximum;
            na = maximum - rise;
        }
        if (na > maximum) {
            na = maximum;
            nb = maximum - rise;
        }
        b->setValue(nb);
        a->setValue(na);
    });
}

// Finds the first and last index inside the range, then sets the flag on everything between. With
// points at 0, 4, 6 and 8 and the range 4 to 8, an inclusive call reaches 4, 6 and 8, and an
// exclusive one only 6.
void Envelope::setEnvelopePointsSelected(bool selected, const BeatRange& range, bool inclusive)
{
    CallCore([&] {
        const loop::CEnvelope& envelope = coreOf(sequenceRef());
        const std::int64_t n = envelope.count();
        std::int64_t a = envelope.objectIndexAtPosition(range.start, loop::kRelativityFirstReaching);
        // Signed, because stepping back from index 0 gives -1, which makes the loop below run zero
        // times.
        std::int64_t b = envelope.objectIndexAtPosition(range.end, loop::kRelativityFirstReaching);
        if (a == n)
            return;
        const auto positionOf
            = [&](std::int64_t index) { return envelope.pointAtIndex(std::uint32_t(index))->position(); };
        // The first point found may already lie beyond the end; it counts only when it is within
        // the tolerance of it.
        if (!(range.end > positionOf(a)) && std::fabs(positionOf(a) - range.end) >= kPositionTolerance)
            return;
        if (b == n || positionOf(b) > range.end)
            --b;
        if (!inclusive) {
            if (std::fabs(positionOf(a) - range.start) < kPositionTolerance) {
                const bool nextAlsoAtStart
                    = a + 1 < n && std::fabs(positionOf(a + 1) - range.start) < kPositionTolerance;
                // Two points may stand at the same start, as at a jump in value, and both are left
                // out.
                a += nextAlsoAtStart ? 2 : 1;
            }
            if (b >= 0 && std::fabs(positionOf(b) - range.end) < kPositionTolerance)
                --b;
        }
        for (std::int64_t index = a; index <= b; ++index)
            envelope.pointAtIndex(std::uint32_t(index))->setSelected(selected);
    });
}

void Envelope::insertTemporaryPointAtIndex(std::uint32_t index, double positionInBeats, float value)
{
    auto point = std::make_shared<EnvelopePoint>(positionInBeats, defaultCurveType(), value);
    point->setTemporary(true);
    insertObject(point, index);
}

// Gives each temporary point that differs in value from a neighbor a permanent place. The others
// are removed, or with Keep stay in the envelope still marked temporary. For the values 0.2, 0.5,
// 0.5, 0.5 with the middle two temporary, index 2 is removed and index 1 is kept, because its left
// neighbor is 0.2.
void Envelope::settleTemporaryPoints(TemporaryPointEnd unchangedPoints)
{
    const std::uint32_t n = count();
    // Without this, n - 1 would wrap around to the largest index.
    if (n == 0)
        return;
    // Goes downward so that a removal shifts only points already visited. Index 0 is left out: the
    // first point is not removed, only made permanent after the loop.
    for (std::uint32_t index = n - 1; index >= 1; --index) {
        const std::shared_ptr<EnvelopePoint> point = envelopePointAtIndex(index);
        if (!point || !point->isTemporary())
            continue;
        const float value = point->value();
        const std::shared_ptr<EnvelopePoint> previous = envelopePointAtIndex(index - 1);
        const std::shared_ptr<EnvelopePoint> next = envelopePointAtIndex(index + 1);
        const bool changesValue
            = (previous && previous->value() != value) || (next && next->value() != value);
        if (changesValue)
            point->setTemporary(false);
        else if (unchangedPoints == TemporaryPointEnd::Remove)
            removeObjectAtIndex(index);
    }
    if (const std::shared_ptr<EnvelopePoint> first = envelopePointAtIndex(0))
        first->setTemporary(false);
}

void Envelope::cleanupTemporaryPoints()
{
    settleTemporaryPoints(TemporaryPointEnd::Remove);
}

void Envelope::promoteTemporaryPoints()
{
    settleTemporaryPoints(TemporaryPointEnd::Keep);
}

// Unlike cleanupTemporaryPoints(), this drops temporary points even where they change the value.
// The first point is again kept and made permanent.
void Envelope::removeTemporaryPoints()
{
    const std::uint32_t n = count();
    if (n == 0)
        return;
    for (std::uint32_t index = n - 1; index >= 1; --index) {
        const std::shared_ptr<EnvelopePoint> point = envelopePointAtIndex(index);
        if (point && point->isTemporary())
            removeObjectAtIndex(index);
    }
    if (const std::shared_ptr<EnvelopePoint> first = envelopePointAtIndex(0))
        first->setTemporary(false);
}

bool Envelope::needsAutomationUpdate()
{
    return CallCore([&] { return coreOf(sequenceRef()).needsAutomationUpdate(); });
}

void Envelope::incrementAutomationUpdate()
{
    CallCore([&] { coreOf(sequenceRef()).incrementAutomationUpdate(); });
}

bool Envelope::needsFullRedrawUpdate()
{
    return CallCore([&] { return coreOf(sequenceRef()).needsFullRedrawUpdate(); });
}

void Envelope::incrementFullRedrawUpdate()
{
    CallCore([&] { coreOf(sequenceRef()).incrementFullRedrawUpdate(); });
}

QString Envelope::description() const
{
    QString text
        = QStringLiteral("%1 %2 number of points=%3").arg(primaryLabel(), secondaryLabel()).arg(count());
    for (std::uint32_t index = 0, n = count(); index < n; ++index) {
        const std::shared_ptr<EnvelopePoint> point = envelopePointAtIndex(index);
        text += QStringLiteral("\n\tpoint %1: ").arg(index)
            + (point ? point->description() : QStringLiteral("(null)"));
    }
    return text;
}

// ---- automation recording

std::uint32_t Envelope::indexOfPoint(const EnvelopePoint* point) const
{
    // The count stands for "not found", and callers test the result against it.
    if (!point)
        return count();
    return CallCore([&] {
        const loop::CSequence& core = *sequenceRef();
        const loop::CSequencedObjectRef target = point->objectRef();
        const double position = target->position();
        // Points sharing a position stand just before the first point after it.
        for (std::uint32_t k = core.objectIndexAtPosition(position, loop::kRelativityStartAfter); k > 0;
             --k) {
            loop::CSequencedObject* candidate = core.objectPointerAtIndex(k - 1);
            if (candidate == target.get())
                return k - 1;
            if (candidate->position() != position)
                break;
        }
        // Reached when the point was not among those at its position. This searches by identity
        // instead.
        return core.indexOfObject(target);
    });
}

// The position is changed in place as long as the order of the points holds, and moveObject() is
// used only when it would not. Between neighbors at 2 and 6, a move to 5 stays in place, while a
// move to 6 or 7 goes through moveObject(). A point that is not in this envelope just gets the new
// position.
void Envelope::movePoint(const PointPtr& point, double positionInBeats)
{
    const std::uint32_t index = indexOfPoint(point.get());
    const std::uint32_t n = count();
    if (index < n) {
        const std::shared_ptr<EnvelopePoint> previous = index > 0 ? envelopePointAtIndex(index - 1) : nullptr;
        const std::shared_ptr<EnvelopePoint> next = envelopePointAtIndex(index + 1);
        const bool staysInPlace = (!previous || previous->position() <= positionInBeats)
            && (!next || positionInBeats < next->position());
        if (!staysInPlace) {
            moveObject(point, positionInBeats);
            return;
        }
    }
    point->setPosition(positionInBeats);
}

// A null point still sends the notification, only without the list of points, so callers can pass
// a locked weak pointer without testing it.
void Envelope::announcePoint(const PointPtr& point)
{
    if (!point) {
        announceChange();
        return;
    }
    // The pointer is stored as a pointer to the base class, and a receiver has to take it out of
    // the variant as that same type.
    const QVariantList points { QVariant::fromValue(std::static_pointer_cast<Foundation::Object>(point)) };
    Foundation::NotificationCenter::defaultCenter().postNotificationName(
        kDidChangeEnvelopeSequenceNotification, this, QVariantMap { { kModifiedEnvelopePointsKey, points } });
}

void Envelope::announceChange()
{
    Foundation::NotificationCenter::defaultCenter().postNotificationName(
        kDidChangeEnvelopeSequenceNotification, this);
}

void Envelope::registerForTransportNotifications()
{
    if (m_isRegisteredForTransportNotifications)
        return;
    Foundation::NotificationCenter& center = Foundation::NotificationCenter::defaultCenter();
    // These handlers raise the flag at once instead of waiting for the main thread, so that values
    // arriving while the transport jumps are ignored from here on.
    const auto prepare
        = [this](const Foundation::Notification& n) { prepareToEndCurrentRecordingPass(n.object()); };
    center.addObserver(this, kAboutToMoveTransportNotification, nullptr, prepare);
    center.addObserver(this, kAboutToCycleTransportNotification, nullptr, prepare);
    // The work of these three runs later on the main thread: the call holds the envelope until
    // then, and one no longer held by anyone is left alone.
    center.addObserver(
        this, kDidCycleTransportNotification, nullptr, [this](const Foundation::Notification& n) {
            if (!isRecording() || !isFromModel(n.object()))
                return;
            const std::shared_ptr<Envelope> self = sharedAs<Envelope>();
            if (!self)
                return;
            Foundation::runOnMainThread([self] { self->transportDidCycle(); }, false);
        });
    center.addObserver(
        this, kDidMoveTransportNotification, nullptr, [this](const Foundation::Notification& n) {
            if (!isRecording() || !isFromModel(n.object()))
                return;
            const std::shared_ptr<Envelope> self = sharedAs<Envelope>();
            if (!self)
                return;
            Foundation::runOnMainThread(
                [self, userInfo = n.userInfo()] { self->transportDidMove(userInfo); }, false);
        });
    center.addObserver(
        this, kDidStartTransportNotification, nullptr, [this](const Foundation::Notification& n) {
            const std::shared_ptr<Envelope> self = sharedAs<Envelope>();
            if (!self || !isFromModel(n.object()))
                return;
            Foundation::runOnMainThread(
                [self, userInfo = n.userInfo()] { self->transportDidStart(userInfo); }, false);
        });
    center.addObserver(
        this, kDidStopTransportNotification, nullptr, [this](const Foundation::Notification& n) {
            // A stop can follow an "about to" announcement without any move. If the flag stayed
            // up, ignoreRecordingPosition() would go on refusing values.
            if (isFromModel(n.object()))
                m_aboutToEndCurrentRecordingPass.store(false, std::memory_order_release);
        });
    // A send switching between pre- and post-fader glitches the transport without moving it.
    center.addObserver(
        this, kAboutToChangeSendPostFaderStateNotification, nullptr, [this](const Foundation::Notification&) {
            m_glitchingTransportCount.fetch_add(1, std::memory_order_acq_rel);
        });
    center.addObserver(
        this, kChangedSendPostFaderStateNotification, nullptr, [this](const Foundation::Notification&) {
            // A change that began before the envelope listened never takes the count below 0.
            std::int32_t count = m_glitchingTransportCount.load(std::memory_order_acquire);
            // A failed exchange loads the present count, so the loop tests it against 0 again
            // before the next try.
            while (count > 0 && !m_glitchingTransportCount.compare_exchange_weak(count, count - 1)) { }
        });
    m_isRegisteredForTransportNotifications = true;
}

void Envelope::unregisterForTransportNotifications()
{
    if (!m_isRegisteredForTransportNotifications)
        return;
    Foundation::NotificationCenter::defaultCenter().removeObserver(this);
    m_isRegisteredForTransportNotifications = false;
}

// Compares addresses only and does not use the object. Without a model the answer is false for any
// object.
bool Envelope::isFromModel(const void* object) const
{
    const std::shared_ptr<LoopModel> owningModel = model();
    return owningModel && object == owningModel.get();
}

void Envelope::prepareToEndCurrentRecordingPass(const void* object)
{
    if (!isFromModel(object))
        return;
    // While a send is being switched the flag stays down, and values go on being recorded.
    if (isRecording() && m_glitchingTransportCount.load(std::memory_order_acquire) <= 0)
        m_aboutToEndCurrentRecordingPass.store(true, std::memory_order_release);
}

// An empty loop range means the whole main sequence: 4 to 4 with a duration of 32 gives 0 to 32.
// Without a model or a main sequence the end is 0, which validatePlaybackStart() takes as no
// range.
BeatRange Envelope::playbackLoopRange() const
{
    const std::shared_ptr<LoopModel> owningModel = model();
    if (!owningModel)
        return {};
    BeatRange range = owningModel->loopRange();
    if (range.start == range.end) {
        const std::shared_ptr<LoopPattern> main = owningModel->mainSequence();
        range = { 0.0, main ? main->duration() : 0.0 };
    }
    return range;
}

// While looping, a start past the end goes back to the loop's start. For a loop from 4 to 8, 9
// becomes 4, but 8 and 2 stay as they are.
double Envelope::validatePlaybackStart(double positionInBeats) const
{
    const std::shared_ptr<LoopModel> owningModel = model();
    if (!owningModel || !owningModel->loopTransport())
        return positionInBeats;
    const BeatRange range = playbackLoopRange();
    if (range.end == 0.0)
        return positionInBeats;
    return positionInBeats > range.end ? range.start : positionInBeats;
}

double Envelope::playheadLocation(const QVariantMap& userInfo) const
{
    // Info that lacks the key reads as 0.0; the document's playhead is asked only when there is no
    // info at all.
    if (!userInfo.isEmpty())
        return userInfo.value(kPlayheadLocationKey).toDouble();
    const std::shared_ptr<LoopModel> owningModel = model();
    LoopModelDocument* document = owningModel ? owningModel->document() : nullptr;
    return document ? document->playhead() : 0.0;
}

// Closes the pass at the loop's end and opens the next at its start with the same value. The value
// is read first because ending the pass empties the weak pointer to the current-value point.
void Envelope::transportDidCycle()
{
    const BeatRange range = playbackLoopRange();
    const PointPtr current = m_tempCurrentRecordingPoint.lock();
    const float value = current ? current->value() : 0.0f;
    endCurrentRecordingPass(range.end);
    startRecordingPass(range.start, value);
}

void Envelope::transportDidMove(const QVariantMap& userInfo)
{
    // Values were ignored since "about to move", so the current-value point still stands where
    // the pass stopped recording.
    const PointPtr current = m_tempCurrentRecordingPoint.lock();
    const double endPosition = current ? current->position() : 0.0;
    const float value = current ? current->value() : 0.0f;
    // With the parameter let go, the move ends recording. If it is still held, a new pass begins
    // at the new place and carries the value over.
    if (!m_parameter || !m_parameter->isTouched()) {
        endCurrentRecordingPass(endPosition);
        return;
    }
    const double start = validatePlaybackStart(playheadLocation(userInfo));
    endCurrentRecordingPass(endPosition);
    startRecordingPass(start, value);
}

void Envelope::transportDidStart(const QVariantMap& userInfo)
{
    if (!m_parameter || !m_parameter->isTouched())
        return;
    touchAtPosition(validatePlaybackStart(playheadLocation(userInfo)), true);
}

// Within a pass recording only goes forward: a position at or before the last recorded point,
// within the tolerance, is refused. With that point at 4.0, the position 4.000005 is ignored and
// 4.5 is taken.
bool Envelope::ignoreRecordingPosition(double positionInBeats) const
{
    const PointPtr recordOver = m_recordOverPointRef.lock();
    if (recordOver && recordOver->position() > positionInBeats - kPositionTolerance)
        return true;
    return m_aboutToEndCurrentRecordingPass.load(std::memory_order_acquire);
}

// The first pass of a recording creates both buffers; later passes add to them and only move the
// beginning back if they start earlier. A recording begun at 6 that cycles to 4 has 4 as its
// beginning, and thinning starts there.
void Envelope::startRecordingPass(double positionInBeats)
{
    if (m_recordingStarted) {
        m_beginRecordingPosition = std::min(m_beginRecordingPosition, positionInBeats);
    } else {
        m_recordedOverPoints = std::make_shared<Envelope>();
        // The buffers hold points that this envelope holds or has held, so they are not set as
        // primary owners.
        m_recordedOverPoints->setIsPrimaryOwner(false);
        m_recordedPoints = std::make_shared<Envelope>();
        m_recordedPoints->setIsPrimaryOwner(false);
        m_beginRecordingPosition = positionInBeats;
        m_recordingStarted = true;
    }
    m_currentRecordingPassStartTime = positionInBeats;
    m_isRecording.store(true, std::memory_order_release);
    if (m_parameter)
        m_parameter->override(true);
    // The order matters: the start point is taken from the curve before the temporary points join
    // it, and the end point must exist before the current-value point, which is put directly in
    // front of it.
    maybeCreateRecordingStartPoint(positionInBeats);
    updateTempEndRecordingPoint(positionInBeats, true);
    updateTempCurrentRecordingPoint(positionInBeats, envelopeValueAtPosition(positionInBeats));
    announcePoint(m_tempEndRecordingPoint.lock());
    announcePoint(m_tempCurrentRecordingPoint.lock());
}

void Envelope::startRecordingPass(double positionInBeats, float value)
{
    startRecordingPass(positionInBeats);
    // From the very start, the first point may be recorded over.
    const PointPtr recordOver = m_recordOverPointRef.lock();
    // A record-over point at 0 would make ignoreRecordingPosition() refuse position 0, and the
    // carried value would be lost. Without the reference, removal also starts at index 0.
    if (positionInBeats == 0.0 && recordOver && std::fabs(recordOver->position()) < kPositionTolerance)
        m_recordOverPointRef.reset();
    recordPointAtPosition(positionInBeats, value);
}

void Envelope::maybeCreateRecordingStartPoint(double positionInBeats)
{
    const double start = positionInBeats - kPositionTolerance;
    const PointPtr previous
        = envelopePointAtIndex(objectIndexAtPosition(start, loop::kRelativityStartBefore));
    m_recordOverPointRef.reset();
    if (previous) {
        if (start < 0.0 || std::fabs(previous->position() - start) < kPositionTolerance
            || defaultCurveType() == 3)
            m_recordOverPointRef = previous;
        else
            insertRecordedEnvelopePoint(envelopeValueAtPosition(start), start);
    }
    // No point lies before the start, as in a pass from beat 0. The first point takes the role, so
    // removal begins after it.
    if (m_recordOverPointRef.expired() && count() > 0)
        m_recordOverPointRef = envelopePointAtIndex(0);
}

// Adds a real point and makes it the new record-over point, after which the next removal starts.
// If a real point with the same value is found there, that one takes the role and nothing is
// added.
void Envelope::insertRecordedEnvelopePoint(float value, double positionInBeats)
{
    std::uint32_t index = objectIndexAtPosition(positionInBeats, loop::kRelativityStartAt);
    PointPtr existing = envelopePointAtIndex(index);
    // The temporary points stand just after the playhead, not at it: rounding must not decide
    // whether a repeated value is recorded (thinning takes the repeats out).
    if (existing && existing->isTemporary() && existing->position() > positionInBeats)
        existing = nullptr;
    // Steps back over temporary points to the last real one, or to null at the front of the
    // envelope.
    while (existing && existing->isTemporary())
        existing = index > 0 ? envelopePointAtIndex(--index) : nullptr;
    if (existing && existing->value() == value) {
        m_recordOverPointRef = existing;
        return;
    }
    auto point = std::make_shared<EnvelopePoint>(positionInBeats, defaultCurveType(), value);
    addObject(point);
    m_recordOverPointRef = point;
    if (m_recordedPoints)
        m_recordedPoints->appendObject(point);
    markAsModified();
    announcePoint(point);
}

// Takes one arriving value. In automation mode 2 values are recorded only under a touch, so a
// value without one opens an automatic touch; in other modes the value starts a pass by itself.
void Envelope::recordPointAtPosition(double positionInBeats, float value)
{
    if (ignoreRecordingPosition(positionInBeats))
        return;
    const std::shared_ptr<LoopModel> owningModel = model();
    if (owningModel && owningModel->automationMode() == 2) {
        if (!isRecording()) {
            // An automatic touch whose pass the transport ended is over too.
            if (m_usingAutomaticTouch)
                resetTouchAutomation();
            if (m_touchCount == 0) {
                touchAtPosition(positionInBeats, true);
                m_usingAutomaticTouch = isRecording();
            }
        }
        // recordOverPointsUpToPosition() measures its timeout from this moment, so each value
        // taken keeps the automatic touch open.
        if (m_usingAutomaticTouch)
            m_automaticTouchLastRecordedPointTime = m_hostClock ? m_hostClock() : UpTime();
        // Stopped, or held without a pass: nothing to record into (no stray temporary points).
        if (!isRecording())
            return;
    } else if (!isRecording()) {
        startRecordingPass(positionInBeats);
    }
    // The new point goes in last because it becomes the record-over point. Added earlier, it would
    // move the start of the removal past the old points that still have to go.
    recordOverPointsUpToPosition(positionInBeats, false);
    updateTempEndRecordingPoint(positionInBeats, false);
    updateTempCurrentRecordingPoint(positionInBeats, value);
    announcePoint(m_tempEndRecordingPoint.lock());
    announcePoint(m_tempCurrentRecordingPoint.lock());
    insertRecordedEnvelopePoint(value, positionInBeats);
}

void Envelope::updateTempEndRecordingPoint(double positionInBeats, bool force, std::optional<float> endValue)
{
    const PointPtr end = m_tempEndRecordingPoint.lock();
    if (!force && end && !(end->position() < positionInBeats))
        return;
    const double endPosition = positionInBeats + kEndPointOffset;
    const float value = endValue ? *endValue : envelopeValueAtPosition(endPosition);
    if (end) {
        movePoint(end, endPosition);
        end->setValue(value);
        return;
    }
    auto point = std::make_shared<EnvelopePoint>(endPosition, defaultCurveType(), value);
    point->setTemporary(true);
    addObject(point);
    m_tempEndRecordingPoint = point;
}

// Shows the value being recorded right after the playhead, always in front of the end point when
// there is one.
void Envelope::updateTempCurrentRecordingPoint(double positionInBeats, float value)
{
    const double position = positionInBeats + kCurrentPointOffset;
    const PointPtr end = m_tempEndRecordingPoint.lock();
    PointPtr current = m_tempCurrentRecordingPoint.lock();
    if (current) {
        // Usually it already stands just before the end point: then it only changes in place.
        const std::uint32_t index = indexOfPoint(current.get());
        const PointPtr previous = index > 0 ? envelopePointAtIndex(index - 1) : nullptr;
        if (end && index < count() && envelopePointAtIndex(index + 1) == end
            && (!previous || previous->position() <= position) && position <= end->position()) {
            current->setValue(value);
            current->setPosition(position);
            return;
        }
        // Taken out before its position changes and then put back, so the sequence does not hold a
        // point out of order. The local pointer keeps the point alive meanwhile, as the member is
        // only a weak one.
        if (index < count())
            removeObjectAtIndex(index);
        current->setValue(value);
        current->setPosition(position);
    } else {
        current = std::make_shared<EnvelopePoint>(position, defaultCurveType(), value);
        current->setTemporary(true);
        m_tempCurrentRecordingPoint = current;
    }
    if (end)
        insertObject(current, indexOfPoint(end.get()));
    else
        addObject(current);
}

// Called as the playhead advances, also when no value arrives: it removes the old points passed
// over and closes an automatic touch that has run out. With updateRecordingPoints the temporary
// points follow the playhead too; recordPointAtPosition() passes false and moves them itself.
void Envelope::recordOverPointsUpToPosition(double positionInBeats, bool updateRecordingPoints)
{
    if (!isRecording() || m_aboutToEndCurrentRecordingPass.load(std::memory_order_acquire))
        return;
    if (m_usingAutomaticTouch) {
        const std::uint64_t now = ticksOf(m_hostClock ? m_hostClock() : UpTime());
        const std::uint64_t then = ticksOf(m_automaticTouchLastRecordedPointTime);
        // The difference is unsigned, so a time earlier than the stored one has to give 0 instead
        // of a huge number.
        const std::uint64_t elapsed = now > then ? now - then : 0;
        AbsoluteTime difference;
        difference.lo = UInt32(elapsed & 0xFFFFFFFFu);
        difference.hi = UInt32(elapsed >> 32);
        // 900000000 nanoseconds give 0.9 seconds, which is over the limit of 0.85, so the touch is
        // released and its pass ends.
        const double seconds = double(ticksOf(AbsoluteToNanoseconds(difference))) / 1e9;
        if (seconds > kAutomaticTouchTimeoutSeconds) {
            touchAtPosition(positionInBeats, false);
            resetTouchAutomation();
            return;
        }
    }
    if (!updateRecordingPoints) {
        removePointsPassedOver(positionInBeats);
        return;
    }
    // The end point takes the value the envelope has before the points passed over go; they go
    // before the temporary points move, so that those move in place instead of across them.
    const float endValue = envelopeValueAtPosition(positionInBeats + kEndPointOffset);
    const PointPtr recordOver = m_recordOverPointRef.lock();
    removePointsPassedOver(positionInBeats, false);
    updateTempEndRecordingPoint(positionInBeats, false, endValue);
    const PointPtr current = m_tempCurrentRecordingPoint.lock();
    updateTempCurrentRecordingPoint(
        positionInBeats, current ? current->value() : envelopeValueAtPosition(positionInBeats));
    announcePoint(m_tempEndRecordingPoint.lock());
    announcePoint(m_tempCurrentRecordingPoint.lock());
    // The points on both sides are announced as well, since the segments that meet them have
    // changed.
    announcePoint(recordOver);
    announcePoint(envelopePointAtIndex(objectIndexAtPosition(positionInBeats, loop::kRelativityStartAfter)));
}

// Removes the real points after the record-over point up to and including the position. With the
// record-over point at index 2 and the first later point at index 6, indices 5, 4 and 3 are
// visited. Without a record-over point the range starts at index 0.
void Envelope::removePointsPassedOver(double positionInBeats, bool announce)
{
    const std::uint32_t end = objectIndexAtPosition(positionInBeats, loop::kRelativityStartAfter);
    const PointPtr recordOver = m_recordOverPointRef.lock();
    const std::uint32_t start = recordOver ? indexOfPoint(recordOver.get()) + 1 : 0;
    // From the highest down, so the indices still to visit stay where they were.
    for (std::uint32_t index = end; index > start; --index)
        if (index - 1 < count())
            removeRecordedOverPointAtIndex(index - 1);
    if (!announce)
        return;
    announcePoint(recordOver);
    announcePoint(envelopePointAtIndex(objectIndexAtPosition(positionInBeats, loop::kRelativityStartAfter)));
}

// The point is put into the buffer before it leaves the envelope, so what was recorded over
// remains available. Temporary points are not touched and give false.
bool Envelope::removeRecordedOverPointAtIndex(std::uint32_t index)
{
    const PointPtr point = envelopePointAtIndex(index);
    if (!point || point->isTemporary())
        return false;
    if (m_recordedOverPoints)
        m_recordedOverPoints->addObject(point);
    removeObjectAtIndex(index);
    return true;
}

// Moves a temporary point to its final place and turns it into a recorded one. It is dropped
// instead when the point before it has the same value at the same position. The slot is cleared
// first, so the next pass makes a new point.
void Envelope::settleTemporaryRecordingPoint(std::weak_ptr<EnvelopePoint>& slot, double positionInBeats)
{
    const PointPtr point = slot.lock();
    slot.reset();
    if (!point)
        return;
    movePoint(point, positionInBeats);
    const std::uint32_t index = indexOfPoint(point.get());
    const PointPtr previous = index > 0 && index < count() ? envelopePointAtIndex(index - 1) : nullptr;
    if (previous && previous->value() == point->value()
        && std::fabs(previous->position() - point->position()) < kPositionTolerance) {
        removeObjectAtIndex(index);
    } else {
        point->setTemporary(false);
        if (m_recordedPoints)
            m_recordedPoints->appendObject(point);
    }
    announcePoint(point);
}

void Envelope::endCurrentRecordingPass(double positionInBeats)
{
    if (isRecording()) {
        m_aboutToEndCurrentRecordingPass.store(false, std::memory_order_release);
        // Leaves room for both closing points even in a pass without length: started and ended at
        // 4.0, it closes with points at 4.00001 and 4.00002.
        const double end = std::max(positionInBeats, m_currentRecordingPassStartTime + kEndPointOffset);
        // The removal below starts from here, so points placed earlier in the pass stay and only
        // the last stretch is cleared.
        m_recordOverPointRef = envelopePointAtIndex(
            objectIndexAtPosition(end - kEndPointOffset, loop::kRelativityStartBefore));
        removePointsPassedOver(end);
        // The current-value point is settled first, so the end point is then compared with it and
        // goes away if both have the same value.
        settleTemporaryRecordingPoint(m_tempCurrentRecordingPoint, end - kCurrentPointOffset);
        settleTemporaryRecordingPoint(m_tempEndRecordingPoint, end);
        if (m_parameter)
            m_parameter->override(false);
    }
    // From here on the steps also run when no pass was open.
    m_isRecording.store(false, std::memory_order_release);
    m_recordOverPointRef.reset();
    if (m_parameter)
        m_parameter->synchronizeValue();
}

// Clears only the count and the automatic touch; a running pass is not ended here.
void Envelope::resetTouchAutomation()
{
    m_touchCount = 0;
    m_usingAutomaticTouch = false;
    m_automaticTouchLastRecordedPointTime = {};
}

// Counts touches in mode 2, so that the first opens a pass and the last release ends it: touch,
// touch, release, release gives 1, 2, 1, 0. Mode 1 does not open or close passes by touch, and
// only fixes a new start point when recording already runs. In mode 0, or while the document is
// not playing, the touch state is just cleared.
void Envelope::touchAtPosition(double positionInBeats, bool touched)
{
    const std::shared_ptr<LoopModel> owningModel = model();
    LoopModelDocument* document = owningModel ? owningModel->document() : nullptr;
    const int mode = owningModel ? owningModel->automationMode() : 0;
    if (mode == 0 || !document || !document->isPlaying()) {
        resetTouchAutomation();
        return;
    }
    if (mode == 1) {
        resetTouchAutomation();
        if (touched && isRecording())
            maybeCreateRecordingStartPoint(positionInBeats);
        return;
    }
    if (mode != 2)
        return;
    if (touched) {
        if (m_touchCount == 0) {
            startRecordingPass(positionInBeats);
            m_touchCount = 1;
            return;
        }
        // The user's own touch takes over from one opened for arriving values.
        if (m_usingAutomaticTouch) {
            // The count goes from 1 to 0 and back to 1, so the same pass continues, but the
            // timeout no longer applies to it.
            --m_touchCount;
            m_usingAutomaticTouch = false;
        }
        ++m_touchCount;
        return;
    }
    --m_touchCount;
    // Tested before the count is brought back to 0: a release without a touch gives -1 and must
    // not end a pass.
    if (m_touchCount == 0)
        endCurrentRecordingPass(positionInBeats);
    if (m_touchCount < 0)
        m_touchCount = 0;
}

// Closes the whole recording, not just a pass. The end position must be stored before thinning,
// which reads it, and clearing m_recordingStarted makes the next pass begin with new buffers. A
// sensitivity of 0 turns thinning off.
void Envelope::endRecordingAtPosition(double positionInBeats)
{
    endCurrentRecordingPass(positionInBeats);
    m_endRecordingPosition = positionInBeats;
    m_recordingStarted = false;
    resetTouchAutomation();
    if (DocumentFloatPreference(kControlSurfaceAutomationSensitivityKey) != 0.0f)
        thinRecordedEnvelopePoints();
    removeUnusedRecordedPoints();
}

// A point in both buffers was recorded in one pass and passed over by a later one, for example
// after a cycle. It was neither there before the recording nor is it there now, so it leaves both.
// What remains is what the recording replaced and what it added.
void Envelope::removeUnusedRecordedPoints()
{
    if (!m_recordedPoints || !m_recordedOverPoints)
        return;
    std::unordered_set<const EnvelopePoint*> recordedOver;
    for (std::uint32_t index = 0, n = m_recordedOverPoints->count(); index < n; ++index)
        recordedOver.insert(m_recordedOverPoints->envelopePointAtIndex(index).get());
    for (std::uint32_t index = m_recordedPoints->count(); index > 0; --index) {
        const PointPtr point = m_recordedPoints->envelopePointAtIndex(index - 1);
        if (!point || !recordedOver.count(point.get()))
            continue;
        m_recordedPoints->removeObjectAtIndex(index - 1);
        m_recordedOverPoints->removeObjectAtIndex(m_recordedOverPoints->indexOfPoint(point.get()));
    }
}

// Marks points that the curve can do without, then removes those that this recording added.
// Marking works on a copy of the list, so the indices hold until all decisions are made.
void Envelope::thinRecordedEnvelopePoints()
{
    if (!m_recordedPoints)
        return;
    const std::uint32_t n = count();
    std::uint32_t first = objectIndexAtPosition(m_beginRecordingPosition, loop::kRelativityStartAt);
    if (first >= n)
        first = objectIndexAtPosition(m_beginRecordingPosition, loop::kRelativityStartAfter);
    const std::uint32_t stop = objectIndexAtPosition(m_endRecordingPosition, loop::kRelativityStartAfter);
    // These pointers also keep removed points alive to the end, so the addresses in the sets below
    // stay unique.
    std::vector<PointPtr> points;
    points.reserve(n);
    for (std::uint32_t index = 0; index < n; ++index)
        points.push_back(envelopePointAtIndex(index));
    std::vector<bool> marked(n, false);

    // Only a repeat of the last kept value is marked: 1, 1, 2, 2, 1 becomes 1, 2, 1.
    if (defaultCurveType() == 3) {
        PointPtr lastKept;
        for (std::uint32_t index = first; index < stop; ++index) {
            if (lastKept && points[index]->value() == lastKept->value())
                marked[index] = true;
            else
                lastKept = points[index];
        }
    } else {
        const float sensitivity = DocumentFloatPreference(kControlSurfaceAutomationSensitivityKey);
        const float range = maximumValue() - minimumValue();
        // A row's level is compared as the ear hears it.
        const bool inDecibels = parameterID() == 0;
        const auto level = [&](std::uint32_t index) {
            const float value = points[index]->value();
            return inDecibels ? FaderPositionToDecibels(value) : value;
        };
        const auto goesOn = [&](std::uint32_t index, int direction) {
            const float from = level(index - 1), to = level(index);
            return direction > 0 ? to > from : direction < 0 ? to < from : to == from;
        };
        // Follows a run that rises, falls or stays level from the anchor, and marks points close
        // to a straight line across it. Take seven points at beats 0 to 6 with values 0 to 0.6 and
        // a recording ended at 5: the apex is index 5, the line runs to index 6, and indices 1 to
        // 4 lie on it and are marked.
        std::uint32_t anchor = first;
        while (anchor < stop && anchor + 1 < n) {
            const std::uint32_t afterAnchor = anchor + 1;
            const int direction = level(afterAnchor) > level(anchor) ? 1
                : level(afterAnchor) < level(anchor)                 ? -1
                                                                     : 0;
            std::uint32_t apex = afterAnchor;
            while (apex + 1 < n && points[apex + 1]->position() <= m_endRecordingPosition
                && goesOn(apex + 1, direction))
                ++apex;
            // The run is afterAnchor .. apex - 1; the line runs from the anchor to the point after the apex.
            const std::uint32_t reference = apex + 1;
            // There is no point between anchor and apex to measure, or none after the apex to draw
            // the line to.
            if (apex == afterAnchor || reference >= n) {
                anchor += 2;
                continue;
            }
            const double x0 = points[anchor]->position(), x1 = points[reference]->position();
            const float y0 = level(anchor), y1 = level(reference);
            std::uint32_t next = reference;
            for (std::uint32_t index = afterAnchor; index < apex; ++index) {
                const float t = float((points[index]->position() - x0) / (x1 - x0));
                const float line = y0 + t * (y1 - y0);
                // The distance is a percentage of the envelope's range: 0.015 in a range of 1 is
                // 1.5, which is marked at a sensitivity of 2. A range of 0 keeps the point and
                // avoids the division. The negated comparison also keeps a point whose distance is
                // not a number.
                if (range == 0.0f || !(std::fabs(line - level(index)) * 100.0f / range < sensitivity)) {
                    next = index;
                    break;
                }
                marked[index] = true;
            }
            // The first point too far from the line becomes the next anchor; otherwise the search
            // goes on from the line's end.
            anchor = next;
        }
    }

    std::unordered_set<const EnvelopePoint*> recorded;
    for (std::uint32_t index = 0, count = m_recordedPoints->count(); index < count; ++index)
        recorded.insert(m_recordedPoints->envelopePointAtIndex(index).get());
    std::unordered_set<const EnvelopePoint*> removed;
    for (std::uint32_t index = n; index > 0; --index) {
        // Marked points that were there before the recording stay; they only helped to shape the
        // runs.
        if (!marked[index - 1] || !recorded.count(points[index - 1].get()))
            continue;
        removeObjectAtIndex(index - 1);
        removed.insert(points[index - 1].get());
    }
    if (removed.empty())
        return;
    // The buffer must list only points that are still in the envelope, so the thinned ones leave
    // it too.
    for (std::uint32_t index = m_recordedPoints->count(); index > 0; --index)
        if (removed.count(m_recordedPoints->envelopePointAtIndex(index - 1).get()))
            m_recordedPoints->removeObjectAtIndex(index - 1);
    announceChange();
}

// Code that uses the buffers tests them for null, so they may be released at any point of a
// recording; points are then no longer collected.
void Envelope::releaseRecordingBuffers()
{
    m_recordedOverPoints.reset();
    m_recordedPoints.reset();
}
