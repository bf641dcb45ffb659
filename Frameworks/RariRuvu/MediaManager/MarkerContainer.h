#pragma once
// MarkerContainer: what a timeline marker asks of the container that holds it. The document
// model's marker container (LoopMarkerContainer) implements it; the markers sit below the
// document model and know it only through this class. A marker does not own its container: the
// container sets itself on the markers it holds and clears itself before it goes.

#include <AppKit/Image.h>
#include <Foundation/Object.h>

#include <memory>

class TimeMapper;

class MarkerContainer
{
public:
    virtual ~MarkerContainer() = default;

    // Null when the container has none; the marker's conversions then answer 0.
    virtual std::shared_ptr<TimeMapper> timeMapper() const = 0;
    // The owning document model, opaque here; null for an audio source's container.
    virtual std::shared_ptr<Foundation::Object> model() const = 0;
    // The video source of the model's first video section; null without a model or video.
    virtual std::shared_ptr<Foundation::Object> firstVideoSource() const = 0;
    // The podcast episode image of the model's document; the null image when there is none.
    virtual AppKit::Image podcastEpisodeImage() const = 0;
};
