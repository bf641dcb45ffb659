/*
 * Fronts the peer of one pattern placement. The pattern is stored only in the peer, as a peer
 * pointer: setPattern unwraps the front to reach it, and pattern() goes back from the peer to its
 * front. The other constructors all end in the one that wraps a reference, so its check covers
 * each of them.
 */
#include "PatternInstance.h"

#include "DocumentRuntime.h"
#include "LoopPattern.h"

PatternInstance::PatternInstance()
    : PatternInstance(loop::CPatternInstanceRef(new loop::CPatternInstance()))
{
}

PatternInstance::PatternInstance(const loop::CPatternInstanceRef& patternInstanceRef)
    : SequencedObject(loop::CSequencedObjectRef(patternInstanceRef))
{
    LWDocumentAssert(patternInstanceRef, "PatternInstance");
}

PatternInstance::PatternInstance(LoopPattern* pattern, double positionInBeats, double durationInBeats)
    : PatternInstance()
{
    setPattern(pattern);
    setPosition(positionInBeats);
    setDuration(durationInBeats);
}

PatternInstance::~PatternInstance() = default;

loop::CPatternInstanceRef PatternInstance::patternInstanceRef() const
{
    return loop::CPatternInstanceRef(objectRef());
}

std::shared_ptr<LoopPattern> PatternInstance::pattern() const
{
    // Null has two causes, no pattern placed or a pattern peer without a front, and callers cannot
    // tell them apart.
    loop::CPattern* pattern = patternInstanceRef()->pattern();
    Foundation::Object* front = pattern ? pattern->getObjectiveCObject() : nullptr;
    return front ? front->sharedAs<LoopPattern>() : nullptr;
}

void PatternInstance::setPattern(LoopPattern* pattern)
{
    patternInstanceRef()->setPattern(pattern ? pattern->patternRef().get() : nullptr);
}

std::shared_ptr<SequencedObject> PatternInstance::copy() const
{
    // The peer is copy-constructed and wrapped in a new front, so the copy has its own peer; a
    // later move or resize of one leaves the other alone.
    return std::make_shared<PatternInstance>(
        loop::CPatternInstanceRef(new loop::CPatternInstance(*patternInstanceRef().get())));
}

QString PatternInstance::description() const
{
    // Held in a local so the pattern's front stays alive while its description is formatted.
    const std::shared_ptr<LoopPattern> placed = pattern();
    return QString::asprintf("%p pattern=%s, position=%.2f, duration=%.2f, selected=%d",
        static_cast<const void*>(this), placed ? qUtf8Printable(placed->description()) : "nil", position(),
        duration(), int(selected()));
}
