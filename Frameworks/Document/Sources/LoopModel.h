#pragma once
// LoopModel: the document model's root front object. So far only what its sequences need of
// it: its core peer, its document, the mark that the source-to-section mapping is stale, and its
// time mapper with the conversions it forwards.

#include "CLoopModel.h"

#include <Foundation/Object.h>

#include <cstdint>
#include <memory>

class LoopModelDocument;
class LoopTimeMapper;
class LoopRow;
class OutputBus;
struct LoopModelData;

class LoopModel : public Foundation::Object
{
public:
    // document is not retained (it owns the model); null for a model without one.
    explicit LoopModel(LoopModelDocument* document = nullptr);
    explicit LoopModel(const loop::CLoopModelRef& modelRef, LoopModelDocument* document = nullptr);
    ~LoopModel() override;

    LoopModelDocument* document() const noexcept { return m_document; }
    loop::CLoopModelRef modelRef() const;

    // Made with the model; also the core peer's time mapper.
    const std::shared_ptr<LoopTimeMapper>& timeMapper() const noexcept { return m_timeMapper; }
    // Forwarded to the time mapper (see LoopTimeMapper).
    float audioPullDown() const;
    void setAudioPullDown(float factor);
    float videoPullDown() const;
    void setVideoPullDown(float factor);
    float sampleRate() const;
    void setSampleRate(float sampleRate);
    double beatsToSeconds(double beats) const;
    double beatsToSeconds(double durationInBeats, double atPositionInBeats) const;
    std::int64_t beatsToFrames(double beats) const;
    double secondsToBeats(double seconds) const;
    double secondsToBeats(double durationInSeconds, double atPositionInBeats) const;
    std::int64_t secondsToFrames(double seconds) const;
    double framesToBeats(std::int64_t frames) const;
    double framesToSeconds(std::int64_t frames) const;
    float tempoAtBeat(double beats) const;
    float tempoEventAtBeat(double beats) const;
    double videoFrameRate() const;
    bool videoFrameRateIsDropFrameCapable() const;
    bool videoIsDropFrame() const;
    std::int64_t toPullDownFrames(std::int64_t frames) const;
    std::int64_t fromPullDownFrames(std::int64_t frames) const;
    double toPullDownSeconds(double seconds) const;
    double fromPullDownSeconds(double seconds) const;
    double toPullDownBeats(double beats) const;
    double fromPullDownBeats(double beats) const;
    // Both factors exactly 1.0; observers of it hear of either factor's change.
    bool playsAtNativeSpeed() const;
    QStringList keysAffectingValueForKey(const QString& key) const override;
    // Through the core model: rebuilds the tempo steps, then the patterns follow.
    void updateTempoMap();
    void setSuspendUpdatingTempoMap(bool suspend);

    void setNeedToUpdateSourceSectionMapping(bool needToUpdate) noexcept
    {
        m_needToUpdateMapping = needToUpdate;
    }
    bool needToUpdateSourceSectionMapping() const noexcept { return m_needToUpdateMapping; }

    // The row's index among the mixer objects; the count when absent. The list comes with the
    // model root: until then it is empty and every row answers 0.
    std::uint32_t indexOfMixerObject(const LoopRow*) const noexcept { return 0; }
    // The bus's index among the model's output buses; 0 until the list comes with the root.
    std::uint32_t indexOfOutputBus(const OutputBus*) const noexcept { return 0; }

private:
    std::unique_ptr<LoopModelData> m_data;
    LoopModelDocument* m_document;
    std::shared_ptr<LoopTimeMapper> m_timeMapper;
    bool m_needToUpdateMapping = false;
};
