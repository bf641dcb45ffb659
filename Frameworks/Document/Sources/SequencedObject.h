#pragma once
// SequencedObject: the front of loop::CSequencedObject, base of the fronts of envelope points,
// pattern instances and sections. Positions and durations are beats. Main thread, or the
// model's lock.

#include "CSequencedObject.h"
#include <Foundation/KeyedArchiver.h>

#include <Foundation/Object.h>

#include <memory>

class AudioSource;
class LoopSequence;
struct SequencedObjectData;

class SequencedObject : public Foundation::Object, public Foundation::Coding
{
public:
    // Wraps a new default core object.
    SequencedObject();
    // Wraps objectRef and becomes its front object.
    explicit SequencedObject(const loop::CSequencedObjectRef& objectRef);
    ~SequencedObject() override;

    // ---- document archive (SequencedObject+Archiving.cpp)
    QString archiveClassName() const override;
    QStringList archiveSuperclassNames() const override;
    void encodeWithCoder(Foundation::KeyedArchiver& coder) const override;
    static std::shared_ptr<SequencedObject> initWithCoder(Foundation::KeyedUnarchiver& coder);
    // Shape A: "position" and "duration".
    void decodeSequencedObject(Foundation::KeyedUnarchiver& coder);

    loop::CSequencedObjectRef objectRef() const;

    double position() const;
    void setPosition(double positionInBeats);
    double duration() const;
    void setDuration(double durationInBeats);
    double endPosition() const;
    bool selected() const;
    void setSelected(bool selected);
    // The front of the owning sequence; null when none (or when it has no front).
    std::shared_ptr<LoopSequence> owner() const;
    void setOwner(LoopSequence* sequence);

    // The source whose item proxy hears when this object comes into or leaves a sequence;
    // audio sections answer theirs, other objects null.
    virtual AudioSource* itemSource() const { return nullptr; }

    // A copy of this object of its own class. Subclasses implement it; this one raises the core
    // exception CParamException "SequencedObject subclass must implement copying" as it is.
    virtual std::shared_ptr<SequencedObject> copy() const;

private:
    std::unique_ptr<SequencedObjectData> m_data;
};
