#pragma once
// MTModel: the model of a multitrack document (and of the tagging window's preview): a LoopModel
// with MTTimelineSettings, the visibility of each track kind in the timeline and the mixer, and
// pull-down factors from the preferences. Main thread, as LoopModel.

#include "LoopModel.h"

class MTTimelineSettings;

class MTModel : public LoopModel
{
public:
    // A new document; the podcast track and pull-downs follow the preferences, every other
    // kind is shown.
    explicit MTModel(LoopModelDocument* document = nullptr);
    // Wraps a filled peer (archives), which then sets the flags it read.
    explicit MTModel(const loop::CLoopModelRef& modelRef, LoopModelDocument* document = nullptr);
    ~MTModel() override;

    // ---- document archive (MTModel+Archiving.cpp): the root record, then the visibility flags
    // and the nudge amount.
    QString archiveClassName() const override;
    QStringList archiveSuperclassNames() const override;
    void encodeWithCoder(Foundation::KeyedArchiver& coder) const override;
    static std::shared_ptr<MTModel> initWithCoder(Foundation::KeyedUnarchiver& coder);

    std::shared_ptr<MTTimelineSettings> multitrackTimelineSettings() const;

    bool videoTrackVisible() const noexcept { return m_videoTrackVisible; }
    void setVideoTrackVisible(bool visible) noexcept { m_videoTrackVisible = visible; }
    bool podcastTrackVisible() const noexcept { return m_podcastTrackVisible; }
    void setPodcastTrackVisible(bool visible) noexcept { m_podcastTrackVisible = visible; }
    bool tracksVisible() const noexcept { return m_tracksVisible; }
    void setTracksVisible(bool visible) noexcept { m_tracksVisible = visible; }
    bool sendBussesVisible() const noexcept { return m_sendBussesVisible; }
    void setSendBussesVisible(bool visible) noexcept { m_sendBussesVisible = visible; }
    bool outputBussesVisible() const noexcept { return m_outputBussesVisible; }
    void setOutputBussesVisible(bool visible) noexcept { m_outputBussesVisible = visible; }
    bool mixerTracksVisible() const noexcept { return m_mixerTracksVisible; }
    void setMixerTracksVisible(bool visible) noexcept { m_mixerTracksVisible = visible; }
    bool mixerSendBussesVisible() const noexcept { return m_mixerSendBussesVisible; }
    void setMixerSendBussesVisible(bool visible) noexcept { m_mixerSendBussesVisible = visible; }
    bool mixerOutputBussesVisible() const noexcept { return m_mixerOutputBussesVisible; }
    void setMixerOutputBussesVisible(bool visible) noexcept { m_mixerOutputBussesVisible = visible; }

private:
    bool m_videoTrackVisible = true;
    bool m_podcastTrackVisible = false;
    bool m_tracksVisible = true;
    bool m_sendBussesVisible = true;
    bool m_outputBussesVisible = true;
    bool m_mixerTracksVisible = true;
    bool m_mixerSendBussesVisible = true;
    bool m_mixerOutputBussesVisible = true;
};
