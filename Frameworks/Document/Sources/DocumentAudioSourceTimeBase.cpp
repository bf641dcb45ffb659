/*
 * Gives audio sources the document's own time mapper and marker container through a factory
 * installed once. The factory makes a mapper at one tempo, then a container tied to that mapper,
 * wrapped in an adapter that forwards to it.
 */
#include "DocumentAudioSourceTimeBase.h"

#include "Envelope.h"
#include "EnvelopePoint.h"
#include "LoopMarkerContainer.h"
#include "LoopTimeMapper.h"

#include <AudioSourceTimeBase.h>

namespace
{

// An audio source asks its container only to hold sync points in order.
class SyncPointMarkerContainer final : public SyncPointContainer
{
public:
    explicit SyncPointMarkerContainer(std::shared_ptr<LoopMarkerContainer> container)
        : m_container(std::move(container))
    {
    }

    // The adapter shares ownership of the container, but this plain pointer does not: it must not
    // outlive the container.
    MarkerContainer* markerContainer() override { return m_container.get(); }
    void addMarker(const std::shared_ptr<TimelineMarker>& marker) override { m_container->addMarker(marker); }
    std::size_t count() const override { return m_container->numberOfMarkers(); }
    std::shared_ptr<TimelineMarker> markerAtIndex(std::size_t index) const override
    {
        return m_container->markerAtIndex(index);
    }

private:
    std::shared_ptr<LoopMarkerContainer> m_container;
};

class DocumentTimeBaseFactory final : public AudioSourceTimeBaseFactory
{
public:
    std::shared_ptr<TimeMapper> makeTimeMapper(float tempo, float sampleRate) override
    {
        auto mapper = std::make_shared<LoopTimeMapper>();
        mapper->setSampleRate(sampleRate); // a rate that is not usable keeps the default
        if (const std::shared_ptr<Envelope> envelope = mapper->tempoEnvelope()) {
            // Relies on a new mapper's envelope already having a point at index 0, which then
            // carries the file's tempo.
            envelope->envelopePointAtIndex(0)->setValue(tempo);
            mapper->setTempo(tempo);
            // The steps are derived from the envelope's points, so the rebuild comes after the new
            // value is in place.
            mapper->updateTempoMap();
        }
        return mapper;
    }

    std::shared_ptr<SyncPointContainer> makeMarkerContainer(
        const std::shared_ptr<TimeMapper>& timeMapper) override
    {
        // A null mapper, or one of another class, casts to null, and the container is then made
        // without a mapper.
        auto mapper = std::dynamic_pointer_cast<LoopTimeMapper>(timeMapper);
        auto container = mapper ? std::make_shared<LoopMarkerContainer>(mapper)
                                : std::make_shared<LoopMarkerContainer>();
        return std::make_shared<SyncPointMarkerContainer>(std::move(container));
    }
};

} // namespace

void InstallDocumentAudioSourceTimeBase()
{
    InstallAudioSourceTimeBaseFactory(std::make_shared<DocumentTimeBaseFactory>());
}
