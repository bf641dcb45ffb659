#include "LoopModel.h"

#include "AudioSource.h"
#include "DocumentRuntime.h"
#include "LoopModelDocument.h"
#include "LoopTimeMapper.h"

#include <map>

namespace
{

const QString kItemsKey = QStringLiteral("items");

// Hears the core's source counting: holds the sources' fronts, counts their document uses and
// announces the document's sources.
class SourceReferenceFront : public loop::ISourceReferenceObserver
{
public:
    explicit SourceReferenceFront(LoopModel& model)
        : m_model(model)
    {
    }
    void sourceReferencesWillChange() override
    {
        if (const auto provider = sourceProvider())
            provider->willChangeValueForKey(kItemsKey);
    }
    void sourceReferencesDidChange() override
    {
        if (const auto provider = sourceProvider())
            provider->didChangeValueForKey(kItemsKey);
    }
    void sourceEntered(loop::IMediaSource* source) override
    {
        if (Foundation::Object* front = source->getObjectiveCObject())
            m_heldSources.emplace(source, front->sharedAs<Foundation::Object>());
    }
    void sourceEnteredUse(loop::IMediaSource* source) override
    {
        if (AudioSource* front = audioSourceOf(source))
            front->incrementDocumentCount();
    }
    void sourceLeftUse(loop::IMediaSource* source) override
    {
        if (AudioSource* front = audioSourceOf(source))
            front->decrementDocumentCount();
    }

private:
    std::shared_ptr<Foundation::Object> sourceProvider() const
    {
        LoopModelDocument* document = m_model.document();
        return document ? document->sourceProvider() : nullptr;
    }
    AudioSource* audioSourceOf(loop::IMediaSource* source) const
    {
        return dynamic_cast<AudioSource*>(source->getObjectiveCObject());
    }

    LoopModel& m_model;
    std::map<const loop::IMediaSource*, std::shared_ptr<Foundation::Object>> m_heldSources;
};

} // namespace

struct LoopModelData {
    loop::CLoopModelRef ref;
    std::unique_ptr<SourceReferenceFront> sourceFront;
};

LoopModel::LoopModel(LoopModelDocument* document)
    : LoopModel(loop::CLoopModelRef(new loop::CLoopModel()), document)
{
}

LoopModel::LoopModel(const loop::CLoopModelRef& modelRef, LoopModelDocument* document)
    : m_data(std::make_unique<LoopModelData>(LoopModelData { modelRef, nullptr }))
    , m_document(document)
    , m_timeMapper(std::make_shared<LoopTimeMapper>())
{
    LWDocumentAssert(modelRef, "LoopModel");
    if (modelRef) {
        modelRef->setObjectiveCObject(this);
        modelRef->setTimeMapper(m_timeMapper->timeMapperRef());
        m_data->sourceFront = std::make_unique<SourceReferenceFront>(*this);
        modelRef->setSourceReferenceObserver(m_data->sourceFront.get());
    }
}

LoopModel::~LoopModel()
{
    if (m_data->ref && m_data->ref->getObjectiveCObject() == this) {
        m_data->ref->setObjectiveCObject(nullptr);
        m_data->ref->setSourceReferenceObserver(nullptr);
    }
}

loop::CLoopModelRef LoopModel::modelRef() const
{
    return m_data->ref;
}

float LoopModel::audioPullDown() const
{
    return m_timeMapper->audioPullDown();
}

void LoopModel::setAudioPullDown(float factor)
{
    m_timeMapper->setAudioPullDown(factor);
}

float LoopModel::videoPullDown() const
{
    return m_timeMapper->videoPullDown();
}

void LoopModel::setVideoPullDown(float factor)
{
    m_timeMapper->setVideoPullDown(factor);
}

float LoopModel::sampleRate() const
{
    return m_timeMapper->sampleRate();
}

void LoopModel::setSampleRate(float sampleRate)
{
    m_timeMapper->setSampleRate(sampleRate);
}

double LoopModel::beatsToSeconds(double beats) const
{
    return m_timeMapper->beatsToSeconds(beats);
}

double LoopModel::beatsToSeconds(double durationInBeats, double atPositionInBeats) const
{
    return m_timeMapper->beatsToSeconds(durationInBeats, atPositionInBeats);
}

std::int64_t LoopModel::beatsToFrames(double beats) const
{
    return m_timeMapper->beatsToFrames(beats);
}

double LoopModel::secondsToBeats(double seconds) const
{
    return m_timeMapper->secondsToBeats(seconds);
}

double LoopModel::secondsToBeats(double durationInSeconds, double atPositionInBeats) const
{
    return m_timeMapper->secondsToBeats(durationInSeconds, atPositionInBeats);
}

std::int64_t LoopModel::secondsToFrames(double seconds) const
{
    return m_timeMapper->secondsToFrames(seconds);
}

double LoopModel::framesToBeats(std::int64_t frames) const
{
    return m_timeMapper->framesToBeats(frames);
}

double LoopModel::framesToSeconds(std::int64_t frames) const
{
    return m_timeMapper->framesToSeconds(frames);
}

float LoopModel::tempoAtBeat(double beats) const
{
    return m_timeMapper->tempoAtBeat(beats);
}

float LoopModel::tempoEventAtBeat(double beats) const
{
    return m_timeMapper->tempoEventAtBeat(beats);
}

double LoopModel::videoFrameRate() const
{
    return m_timeMapper->videoFrameRate();
}

bool LoopModel::videoFrameRateIsDropFrameCapable() const
{
    return m_timeMapper->videoFrameRateIsDropFrameCapable();
}

bool LoopModel::videoIsDropFrame() const
{
    return m_timeMapper->videoIsDropFrame();
}

std::int64_t LoopModel::toPullDownFrames(std::int64_t frames) const
{
    return m_timeMapper->toPullDownFrames(frames);
}

std::int64_t LoopModel::fromPullDownFrames(std::int64_t frames) const
{
    return m_timeMapper->fromPullDownFrames(frames);
}

double LoopModel::toPullDownSeconds(double seconds) const
{
    return m_timeMapper->toPullDownSeconds(seconds);
}

double LoopModel::fromPullDownSeconds(double seconds) const
{
    return m_timeMapper->fromPullDownSeconds(seconds);
}

double LoopModel::toPullDownBeats(double beats) const
{
    return m_timeMapper->toPullDownBeats(beats);
}

double LoopModel::fromPullDownBeats(double beats) const
{
    return m_timeMapper->fromPullDownBeats(beats);
}

bool LoopModel::playsAtNativeSpeed() const
{
    return m_timeMapper->playsAtNativeSpeed();
}

QStringList LoopModel::keysAffectingValueForKey(const QString& key) const
{
    QStringList keys = Foundation::Object::keysAffectingValueForKey(key);
    if (key == QLatin1String("playsAtNativeSpeed"))
        keys << QStringLiteral("audioPullDown") << QStringLiteral("videoPullDown");
    return keys;
}

void LoopModel::updateTempoMap()
{
    CallCore([&] { m_data->ref->updateTempoMap(); });
}

void LoopModel::setSuspendUpdatingTempoMap(bool suspend)
{
    CallCore([&] { m_data->ref->setSuspendUpdatingTempoMap(suspend); });
}
