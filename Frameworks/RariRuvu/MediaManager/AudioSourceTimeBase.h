#pragma once
// How an audio source makes the time mapper and the container of its sync points. Both classes
// belong to the document model, above this folder: the model installs its factory at start-up
// (InstallAudioSourceTimeBaseFactory). With none installed a source reads no sync points and its
// markers() answers null. Main thread.

#include <cstddef>
#include <memory>

class MarkerContainer;
class TimeMapper;
class TimelineMarker;

// What an audio source asks of the container that holds its sync points.
class SyncPointContainer
{
public:
    virtual ~SyncPointContainer() = default;

    // The container the markers point back to (not owned by them).
    virtual MarkerContainer* markerContainer() = 0;
    virtual void addMarker(const std::shared_ptr<TimelineMarker>& marker) = 0;
    virtual std::size_t count() const = 0;
    // Null for an index at or past count().
    virtual std::shared_ptr<TimelineMarker> markerAtIndex(std::size_t index) const = 0;
};

class AudioSourceTimeBaseFactory
{
public:
    virtual ~AudioSourceTimeBaseFactory() = default;

    // A time mapper at one fixed tempo (beats per minute) and sample rate (frames per second).
    virtual std::shared_ptr<TimeMapper> makeTimeMapper(float tempo, float sampleRate) = 0;
    // An empty container converting through timeMapper.
    virtual std::shared_ptr<SyncPointContainer> makeMarkerContainer(
        const std::shared_ptr<TimeMapper>& timeMapper)
        = 0;
};

// Replaces the installed factory; null removes it.
void InstallAudioSourceTimeBaseFactory(std::shared_ptr<AudioSourceTimeBaseFactory> factory);
// The installed factory, or null.
std::shared_ptr<AudioSourceTimeBaseFactory> AudioSourceTimeBaseFactoryInstalled();
