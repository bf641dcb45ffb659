#pragma once
// What the recording controller asks of a multitake coordinator: the section the takes are
// recorded over, and where each finished take goes. The timeline above this layer implements it.
// Main thread.

#include <Foundation/Object.h>

#include <QUrl>

#include <memory>

class AudioSection;

class MulticlipTimelineCoordinator : public Foundation::Object
{
public:
    // The section recorded over: its position, offset and end (beats), its row and its source.
    virtual std::shared_ptr<AudioSection> multitrackAudioSection() = 0;
    // A finished take's file (a local file URL).
    virtual void addTakeFromURL(const QUrl& url) = 0;
};
