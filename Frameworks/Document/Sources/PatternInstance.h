#pragma once
// PatternInstance: the front of loop::CPatternInstance, one placement of a pattern on the
// model's pattern sequence. Main thread, or the model's lock.

#include "CPattern.h"
#include "SequencedObject.h"

#include <memory>

class LoopPattern;

class PatternInstance : public SequencedObject
{
public:
    PatternInstance();
    explicit PatternInstance(const loop::CPatternInstanceRef& patternInstanceRef);
    PatternInstance(LoopPattern* pattern, double positionInBeats, double durationInBeats);
    ~PatternInstance() override;

    loop::CPatternInstanceRef patternInstanceRef() const;
    // The front of the placed pattern, or null.
    std::shared_ptr<LoopPattern> pattern() const;
    void setPattern(LoopPattern* pattern);

    // Same pattern, position, duration and selection.
    std::shared_ptr<SequencedObject> copy() const override;
    QString description() const override;
};
