#pragma once
// PatternInstance: the front of loop::CPatternInstance, one placement of a pattern on the
// model's pattern sequence. Main thread, or the model's lock.

#include "CPattern.h"
#include "SequencedObject.h"
#include <Foundation/KeyedArchiver.h>

#include <memory>

class LoopPattern;

class PatternInstance : public SequencedObject
{
public:
    PatternInstance();
    explicit PatternInstance(const loop::CPatternInstanceRef& patternInstanceRef);
    PatternInstance(LoopPattern* pattern, double positionInBeats, double durationInBeats);
    ~PatternInstance() override;

    // ---- document archive (PatternInstance+Archiving.cpp)
    QString archiveClassName() const override;
    QStringList archiveSuperclassNames() const override;
    void encodeWithCoder(Foundation::KeyedArchiver& coder) const override;
    static std::shared_ptr<PatternInstance> initWithCoder(Foundation::KeyedUnarchiver& coder);

    loop::CPatternInstanceRef patternInstanceRef() const;
    // The front of the placed pattern, or null.
    std::shared_ptr<LoopPattern> pattern() const;
    void setPattern(LoopPattern* pattern);

    // Same pattern, position, duration and selection.
    std::shared_ptr<SequencedObject> copy() const override;
    QString description() const override;
};
