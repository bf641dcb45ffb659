#pragma once
// The document a model may be given: what the model's classes send it. No class of this program
// implements it; a model without a document sends nothing and takes its defaults.

#include <Foundation/Object.h>

#include <memory>

class AudioSource;

namespace Foundation
{
class UndoManager;
}

class LoopModelDocument : public Foundation::Object
{
public:
    enum class Kind { Multitrack, AudioFile, Loop, Other };

    ~LoopModelDocument() override;

    // In place of tests of the document's class.
    virtual Kind kind() const = 0;

    // Objects whose key "items" is announced when the sections of a source, or the clips, change;
    // null when there is none.
    virtual std::shared_ptr<Foundation::Object> itemProxyForSource(AudioSource* source) = 0;
    virtual std::shared_ptr<Foundation::Object> clipProvider() = 0;
    // Its key "items" lists the document's sources.
    virtual std::shared_ptr<Foundation::Object> sourceProvider() = 0;
    virtual void setNeedsToRecalculateSources(bool needsToRecalculate) = 0;

    // In beats.
    virtual double playhead() const = 0;
    virtual bool isPlaying() const = 0;
    // The playback configuration.
    virtual std::shared_ptr<Foundation::Object> configuration() = 0;
    virtual Foundation::UndoManager* undoManager() = 0;
    virtual void stopTransport(Foundation::Object* sender) = 0;
    virtual void startTransport(Foundation::Object* sender) = 0;
    // The source of a loop document (Kind::Loop); null for the others.
    virtual std::shared_ptr<AudioSource> audioSource() = 0;
};
