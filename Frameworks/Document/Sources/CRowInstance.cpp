#include "CRowInstance.h"

namespace loop
{

namespace
{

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
    if (!source)
        return false;
    return source->isFromMovie()
        || (source->sourceType() == IAudioSource::kSourceTypeOneShot
            && source->lengthInSeconds() > kLongOneShotSeconds);
}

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
    CSequencedObjectRef removed = CSequence::removeObjectAtIndex(index);
    if (removed && countsSources())
        uncountSection(removed.get());
    invalidatePatternDuration();
    return removed;
}

CSequencedObjectRef CRowInstance::replaceObjectAtIndex(std::uint32_t index, const CSequencedObjectRef& object)
{
    CSequencedObjectRef old = CSequence::replaceObjectAtIndex(index, object);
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
    m_needToRegenerateFades = true;
    CSequence::markAsModified();
}

void CRowInstance::setPattern(IPatternTempoFollower* pattern, CLoopModel* patternModel)
{
    m_pattern = pattern;
    if (patternModel)
        setModel(CLoopModelRef(patternModel));
}

void CRowInstance::attachToPattern(IPatternTempoFollower* pattern, CLoopModel* patternModel)
{
    setPattern(pattern, patternModel);
    if (countsSources())
        for (std::uint32_t index = 0; index < count(); ++index)
            countSection(objectPointerAtIndex(index));
}

void CRowInstance::detachFromPattern()
{
    if (countsSources())
        for (std::uint32_t index = 0; index < count(); ++index)
            uncountSection(objectPointerAtIndex(index));
    m_pattern = nullptr;
    setModel(CLoopModelRef());
}

void CRowInstance::recountLongOneShots()
{
    if (!countsSources())
        return;
    std::uint32_t longOneShots = 0;
    for (std::uint32_t index = 0; index < count(); ++index)
        if (CAudioSection* section = sectionOf(objectPointerAtIndex(index)))
            longOneShots += isLongOneShot(section->source().get()) ? 1 : 0;
    m_numberOfLongOneShots = longOneShots;
}

} // namespace loop
