/*
 * Maintains one row's sections in a pattern and works out the fades where they overlap. Changes to
 * the sequence keep the source counts and the long one-shot counter in step and mark the pattern's
 * duration stale. Crossfades are built in two passes: detection collects overlapping pairs into
 * m_crossfades in sorted order, then resolution trims or collapses those that collide and writes
 * the fades into the sections. The stored set names sections by index, so a modification raises a
 * flag that makes the next reset or custom-fade check rebuild it; otherwise the stored set is
 * applied again.
 */
#include "CRowInstance.h"

#include "CException.h"

#include <CoreFoundation/CFPreferences.h>

#include <algorithm>

namespace loop
{

namespace
{

// The limit is exclusive: a one-shot of exactly 30.0 seconds is not long.
constexpr double kLongOneShotSeconds = 30.0;

CAudioSection* sectionOf(CSequencedObject* object) noexcept
{
    return dynamic_cast<CAudioSection*>(object);
}

} // namespace

CRowInstance::CRowInstance() noexcept
    : m_row(nullptr)
    , m_pattern(nullptr)
    , m_numberOfLongOneShots(0)
    , m_automaticallyCrossfades(true)
    , m_needToRegenerateFades(false)
{
}

CRowInstance::~CRowInstance() noexcept(false) = default;

bool CRowInstance::isLongOneShot(IAudioSource* source)
{
    // A section without a source is never long. A movie source counts whatever its length.
    if (!source)
        return false;
    return source->isFromMovie()
        || (source->sourceType() == IAudioSource::kSourceTypeOneShot
            && source->lengthInSeconds() > kLongOneShotSeconds);
}

// Uses model() unchecked, so call it only when countsSources() holds. Objects that are not audio
// sections are ignored.
void CRowInstance::countSection(CSequencedObject* object)
{
    CAudioSection* section = sectionOf(object);
    if (!section)
        return;
    const IAudioSourceRef source = section->source();
    model()->addSourceReference(IMediaSourceRef(source));
    if (isLongOneShot(source.get()))
        ++m_numberOfLongOneShots;
}

void CRowInstance::uncountSection(CSequencedObject* object)
{
    CAudioSection* section = sectionOf(object);
    if (!section)
        return;
    const IAudioSourceRef source = section->source();
    model()->removeSourceReference(IMediaSourceRef(source));
    // The test against zero keeps the unsigned counter from wrapping round.
    if (isLongOneShot(source.get()) && m_numberOfLongOneShots > 0)
        --m_numberOfLongOneShots;
}

void CRowInstance::invalidatePatternDuration()
{
    if (m_pattern)
        m_pattern->setCachedDuration(-1.0);
}

void CRowInstance::insertObject(const CSequencedObjectRef& object, std::uint32_t index)
{
    if (countsSources() && m_pattern)
        countSection(object.get());
    CAudioSection* section = sectionOf(object.get());
    if (section && model() && model()->timeMapper() && section->mode() == CAudioSection::kModeOneShot
        && section->durationSeconds() == 0.0) {
        // A one-shot section with no length in seconds gets one from its length in beats,
        // converted at its own position because the tempo there decides the result. The qualified
        // call reads the base class's duration even where the section overrides it.
        section->makeOneShot(
            model()->beatsToSecondsAtPosition(section->CSequencedObject::duration(), section->position()));
    }
    invalidatePatternDuration();
    CSequence::insertObject(object, index);
}

std::uint32_t CRowInstance::moveObject(const CSequencedObjectRef& object, double positionInBeats)
{
    const std::uint32_t index = CSequence::moveObject(object, positionInBeats);
    invalidatePatternDuration();
    return index;
}

CSequencedObjectRef CRowInstance::removeObjectAtIndex(std::uint32_t index)
{
    // The returned reference keeps the object alive, so its source can still be read for the
    // uncounting.
    CSequencedObjectRef removed = CSequence::removeObjectAtIndex(index);
    if (removed && countsSources())
        uncountSection(removed.get());
    invalidatePatternDuration();
    return removed;
}

CSequencedObjectRef CRowInstance::replaceObjectAtIndex(std::uint32_t index, const CSequencedObjectRef& object)
{
    CSequencedObjectRef old = CSequence::replaceObjectAtIndex(index, object);
    // Putting an object in its own place leaves the counts alone. Otherwise the new one is counted
    // before the old one is uncounted, so a source they share does not drop out of the model's
    // count in between.
    if (old.get() != object.get() && countsSources()) {
        if (object)
            countSection(object.get());
        if (old)
            uncountSection(old.get());
    }
    invalidatePatternDuration();
    return old;
}

void CRowInstance::removeAllObjects()
{
    CSequence::removeAllObjects();
    m_numberOfLongOneShots = 0;
    invalidatePatternDuration();
}

void CRowInstance::markAsModified()
{
    // Stays set until a rebuild in resetCrossfade or checkCustomFade, or an explicit clear, so
    // several edits in a row cost one rebuild.
    m_needToRegenerateFades = true;
    CSequence::markAsModified();
}

void CRowInstance::setPattern(IPatternTempoFollower* pattern, CLoopModel* patternModel)
{
    m_pattern = pattern;
    // A null model leaves the sequence's present model in place; only detachFromPattern clears it
    // here.
    if (patternModel)
        setModel(CLoopModelRef(patternModel));
}

void CRowInstance::attachToPattern(IPatternTempoFollower* pattern, CLoopModel* patternModel)
{
    // The model must be set first, because countsSources() is false without one. Attaching twice
    // without a detach would count each section twice.
    setPattern(pattern, patternModel);
    if (countsSources())
        for (std::uint32_t index = 0; index < count(); ++index)
            countSection(objectPointerAtIndex(index));
}

void CRowInstance::detachFromPattern()
{
    // Uncounting comes before the links are cleared, since it needs the model it is about to lose.
    if (countsSources())
        for (std::uint32_t index = 0; index < count(); ++index)
            uncountSection(objectPointerAtIndex(index));
    m_pattern = nullptr;
    setModel(CLoopModelRef());
}

void CRowInstance::recountLongOneShots()
{
    // When the instance does not count sources, the old number stays. The model's source counts
    // are not touched in either case.
    if (!countsSources())
        return;
    std::uint32_t longOneShots = 0;
    for (std::uint32_t index = 0; index < count(); ++index)
        if (CAudioSection* section = sectionOf(objectPointerAtIndex(index)))
            longOneShots += isLongOneShot(section->source().get()) ? 1 : 0;
    m_numberOfLongOneShots = longOneShots;
}

// Crossfades.

namespace
{

// 0.0 without a row instance or past its sections.
double earlierPosition(const CRowInstance::CCrossfade& crossfade)
{
    if (!crossfade.m_rowInstance)
        return 0.0;
    CSequencedObject* object = crossfade.m_rowInstance->objectPointerAtIndex(crossfade.m_earlierIndex);
    return object ? object->position() : 0.0;
}

// Takes back fades left by an earlier pass, so sections that no longer overlap lose them. Fades
// flagged as custom are kept.
void resetAutomaticFades(CAudioSection* section) noexcept
{
    if (!section)
        return;
    if (!section->hasCustomFadeIn())
        section->setFadeIn(0.0);
    if (!section->hasCustomFadeOut())
        section->setFadeOut(0.0);
}

} // namespace

// Both ends must lie inside: 2 to 10 contains 4 to 8, but neither 2 to 8 nor 4 to 10.
bool CRowInstance::CCrossfade::containsStrictly(const CCrossfade& other) const noexcept
{
    return other.m_start > m_start && effectiveEnd() > other.m_start && other.effectiveEnd() > m_start
        && effectiveEnd() > other.effectiveEnd();
}

// The trim replaces the previous one and is measured from m_end. For 4 to 8, a trim of 3 leaves 4
// to 5, a trim of 4 leaves length zero at 4, and a trim of 5 moves the start to 8.
void CRowInstance::CCrossfade::setEndTrim(double trim) noexcept
{
    if (trim > m_end - m_start)
        m_start = m_end;
    else
        m_endTrim = trim;
}

// Length of the part shared with a crossfade that starts no earlier and ends later; 0.0 for any
// other arrangement. For 4 to 8 against 6 to 10 it is 2.
double CRowInstance::CCrossfade::overlapEnd(const CCrossfade& other) const noexcept
{
    if (m_start > other.m_start || other.m_start >= effectiveEnd() || effectiveEnd() >= other.effectiveEnd())
        return 0.0;
    return effectiveEnd() - other.m_start;
}

bool CRowInstance::CCrossfade::isUsable() const noexcept
{
    // The set outlives changes to the row, so stored indices are tested against the present count.
    return m_rowInstance && m_earlierIndex < m_rowInstance->count() && m_laterIndex < m_rowInstance->count();
}

void CRowInstance::CCrossfade::apply() const
{
    if (!isUsable())
        return;
    CAudioSection* earlier = m_rowInstance->sectionAtIndex(m_earlierIndex);
    CAudioSection* later = m_rowInstance->sectionAtIndex(m_laterIndex);
    if (!earlier || !later)
        return;
    // An untrimmed crossfade fades both sections over its full length.
    if (m_endTrim == 0.0) {
        earlier->setFadeOut(length());
        later->setFadeIn(length());
        // A custom fade that no longer fits beside the crossfade is cut to what is left.
        const double earlierRoom = earlier->duration() - earlier->fadeOut();
        // With a duration of 8 and a fade-out of 3, a custom fade-in of 6 is cut to 5, so the two
        // fades do not overlap within the section.
        if (earlier->hasCustomFadeIn() && earlier->fadeIn() > earlierRoom)
            earlier->setFadeIn(earlierRoom);
        const double laterRoom = later->duration() - later->fadeIn();
        if (later->hasCustomFadeOut() && later->fadeOut() > laterRoom)
            later->setFadeOut(laterRoom);
    } else {
        // After a trim only the later section fades, over what is left: 4 to 8 trimmed by 2 gives
        // a fade-in of 2 and no fade-out on the earlier section.
        earlier->setFadeOut(0.0);
        later->setFadeIn(length());
    }
}

// Once the flags are off, resetAutomaticFades may zero these two fades again. The earlier
// section's fade-in and the later one's fade-out keep their flags.
void CRowInstance::CCrossfade::clearCustomFlags() const
{
    if (!isUsable())
        return;
    if (CAudioSection* earlier = m_rowInstance->sectionAtIndex(m_earlierIndex))
        earlier->setHasCustomFadeOut(false);
    if (CAudioSection* later = m_rowInstance->sectionAtIndex(m_laterIndex))
        later->setHasCustomFadeIn(false);
}

// Ascending start, then the earlier section that begins last, then index. The tie rule matters
// because resolveCrossfades keeps the first of several with equal starts. With sections 0 to 8, 2
// to 7 and 6 to 12, two crossfades start at 6; the one from the section at 2 comes first and the
// other collapses.
bool CRowInstance::CCrossfade::before(const CCrossfade& other) const
{
    if (m_start != other.m_start)
        return m_start < other.m_start;
    const double position = earlierPosition(*this);
    const double otherPosition = earlierPosition(other);
    if (position != otherPosition)
        return position > otherPosition;
    return m_earlierIndex < other.m_earlierIndex;
}

CAudioSection* CRowInstance::sectionAtIndex(std::uint32_t index) const
{
    CSequencedObject* object = objectPointerAtIndex(index);
    if (!object)
        rurize::raiseNullPointer("section");
    return sectionOf(object);
}

bool CRowInstance::allowsOverlappingClips() const
{
    if (model())
        return model()->allowsOverlappingClips();
    // A preference that is missing or not a boolean reads as false, so overlaps are then not
    // allowed.
    return CFPreferencesGetAppBooleanValue(
               CFSTR("Allow Overlapping Clips"), kCFPreferencesCurrentApplication, nullptr)
        != 0;
}

// Appends to m_crossfades, so callers clear it first. Automatic fades are reset along the way and
// stay at zero until resolveCrossfades writes the new ones.
void CRowInstance::detectCrossfades(double offsetInBeats)
{
    // Without a model there is no overlap setting to follow: no crossfade.
    if (!model() || !model()->allowsOverlappingClips())
        return;
    const std::uint32_t n = count();
    for (std::uint32_t i = 0; i < n; ++i) {
        CAudioSection* a = sectionAtIndex(i);
        if (!a)
            continue;
        // The offset moves selected sections for this calculation only; their stored positions do
        // not change.
        const double aShift = a->selected() ? offsetInBeats : 0.0;
        const double aStart = a->position() + aShift;
        const double aEnd = a->endPosition() + aShift;
        resetAutomaticFades(a);
        for (std::uint32_t j = i + 1; j < n; ++j) {
            CAudioSection* b = sectionAtIndex(j);
            if (!b)
                continue;
            const double bShift = b->selected() ? offsetInBeats : 0.0;
            const double bStart = b->position() + bShift;
            const double bEnd = b->endPosition() + bShift;
            resetAutomaticFades(b);
            // With starts in ascending order, no later section can reach back into a, so the
            // search for a ends.
            if (bStart > aEnd)
                break;
            // Skips sections that only touch a, or that end no later than a does. With a at 0 to
            // 8, a section at 2 to 6 is passed over, and a following one at 7 to 12 gives the
            // crossfade 7 to 8.
            if (aStart > bStart || bStart >= aEnd || aEnd >= bEnd)
                continue;
            if (aEnd - bStart > 0.0) {
                m_crossfades.push_back({ bStart, aEnd, 0.0, j, i, this });
                // One crossfade per earlier section; checkCustomFade relies on this to stop early.
                break;
            }
        }
    }
    std::stable_sort(m_crossfades.begin(), m_crossfades.end(),
        [](const CCrossfade& x, const CCrossfade& y) { return x.before(y); });
    // A crossfade equal in order to one before it is not kept.
    m_crossfades.erase(
        std::unique(m_crossfades.begin(), m_crossfades.end(),
            [](const CCrossfade& x, const CCrossfade& y) { return !x.before(y) && !y.before(x); }),
        m_crossfades.end());
}

// Ends the crossfade where a third section begins, so that no more than two sections take part in
// it.
void CRowInstance::trimCrossfade(CCrossfade& crossfade)
{
    std::uint32_t i = objectIndexAtPosition(crossfade.m_start, kRelativityCovering);
    // The later section itself may be the one found at the start; the next one in order is then
    // the candidate.
    if (i == crossfade.m_laterIndex)
        ++i;
    if (i >= count())
        return;
    CSequencedObject* third = objectPointerAtIndex(i);
    if (!third)
        rurize::raiseNullPointer("section");
    const double thirdStart = third->position();
    if (!crossfade.startsWithin(thirdStart))
        return;
    // For a crossfade 4 to 8 and a third section at 6, the trim is 2 and the end becomes 6. A
    // repeated call then changes nothing, because 6 no longer lies within 4 to 6.
    crossfade.setEndTrim(crossfade.effectiveEnd() - thirdStart);
    crossfade.apply();
}

// Walks the sorted set with x as the crossfade being settled and y as one further on. Each y lies
// outside x, shares its start or lies inside it, or overlaps its end, and each case has its own
// branch. Entries that lose are collapsed to zero length but stay in the set, so the indices p and
// q remain valid.
void CRowInstance::resolveCrossfades()
{
    const std::size_t n = m_crossfades.size();
    if (n == 0)
        return;
    // The starts as detected, in ascending order; a collapse only ever moves a start later.
    std::vector<double> detectedStarts(n);
    for (std::size_t i = 0; i < n; ++i)
        detectedStarts[i] = m_crossfades[i].m_start;
    std::size_t p = 0;
    for (;;) {
        CCrossfade& x = m_crossfades[p];
        std::size_t q = p + 1;
        x.apply();
        trimCrossfade(x);
        while (q < n) {
            CCrossfade& y = m_crossfades[q];
            if (!x.startsWithin(y.m_start)) {
                const CCrossfade before = x;
                trimCrossfade(x);
                // Once trimming leaves x as it was and no later crossfade can start within it,
                // every remaining step would trim x to no effect again.
                if (x.m_start == before.m_start && x.m_endTrim == before.m_endTrim
                    && detectedStarts[q] >= x.effectiveEnd())
                    break;
                ++q;
            } else if (y.m_start == x.m_start || x.containsStrictly(y)) {
                // Trimming y by its own length leaves it empty, so x alone governs this stretch
                // and the skip at the end of the outer loop passes over y.
                y.setEndTrim(y.length());
                trimCrossfade(x);
                ++q;
            } else {
                trimCrossfade(x);
                // Asked again because the trim just made may already have ended x before y starts.
                if (x.startsWithin(y.m_start)) {
                    // Cuts x back to the start of y: 4 to 8 against 6 to 10 is trimmed by 2 and
                    // ends at 6.
                    x.setEndTrim(x.overlapEnd(y));
                    x.apply();
                }
                ++p;
                q = p + 2;
            }
        }
        ++p;
        // Collapsed crossfades are not taken up as x, so they write no fades in this walk.
        while (p < n && m_crossfades[p].length() == 0.0)
            ++p;
        if (p >= n)
            return;
    }
}

void CRowInstance::reapplyCrossfades()
{
    bool first = true;
    for (const CCrossfade& crossfade : m_crossfades) {
        if (crossfade.m_rowInstance) {
            // Only the first crossfade resets its earlier section. In a chain A-B, B-C, resetting
            // B again for the second would wipe the fade-in that the first has just given it.
            if (first)
                resetAutomaticFades(sectionOf(objectPointerAtIndex(crossfade.m_earlierIndex)));
            resetAutomaticFades(sectionOf(objectPointerAtIndex(crossfade.m_laterIndex)));
        }
        first = false;
        crossfade.apply();
    }
}

void CRowInstance::resetCrossfade(const CSequencedObjectRef& section, bool generate)
{
    if (!allowsOverlappingClips())
        return;
    // A lone section has no partner to fade with, so the stored set is neither rebuilt nor
    // applied.
    if (count() <= 1) {
        CAudioSection* alone = sectionOf(section.get());
        if (alone && !alone->hasCustomFadeOut())
            alone->setFadeOut(0.0);
        return;
    }
    // A rebuild starts from an empty set, since detection only appends; the offset of 0.0 takes
    // the sections where they stand.
    if (generate || m_needToRegenerateFades) {
        m_crossfades.clear();
        detectCrossfades(0.0);
        m_needToRegenerateFades = false;
        resolveCrossfades();
    } else {
        reapplyCrossfades();
    }
}

// Brings the fades up to date first, then drops the custom flags on the sides that take part in a
// crossfade with this section. An index past the end does nothing.
void CRowInstance::checkCustomFade(std::uint32_t index, double offsetInBeats)
{
    if (index >= count())
        return;
    if (m_needToRegenerateFades) {
        m_crossfades.clear();
        detectCrossfades(offsetInBeats);
        resolveCrossfades();
        m_needToRegenerateFades = false;
    } else {
        reapplyCrossfades();
    }
    for (const CCrossfade& crossfade : m_crossfades) {
        if (crossfade.m_laterIndex == index) {
            crossfade.clearCustomFlags();
        } else if (crossfade.m_earlierIndex == index) {
            // A section is the earlier one in at most one crossfade, and any in which it is the
            // later one start no later in the usual order, so the search can stop here.
            crossfade.clearCustomFlags();
            return;
        }
    }
}

void CRowInstance::regenerateAllCrossfades()
{
    // Resetting with each section in turn would rebuild the same set from the same positions
    // once per section, and a rebuild reads back only fades it wrote itself: one rebuild leaves
    // the same fades, in linear rather than quadratic passes over the row.
    if (count() != 0)
        resetCrossfade(objectAtIndex(0), true);
}

} // namespace loop
