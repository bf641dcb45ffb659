#pragma once
// loop::CEngineOutputBus: an output bus of the playback engine. Its own sub-mixer takes the
// tracks and send returns routed to it; a slave track of the engine mixer plays that sub-mixer
// into a range of the engine mixer's output channels (an engine-mixer output bus), and carries
// the bus's inserts, meter and parameters. Control threads only; the render thread sees the
// mix-engine objects alone.
//
// The class also keeps the process-wide list of hardware output channel layouts, from which the
// engine sizes its main output bus; the list is changed only while engines are built or
// destroyed (control thread), so it takes no lock.

#include "CEngineTrackBase.h"
#include "IEngineOutputBus.h"

#include <CoreAudio/CoreAudioTypes.h>

#include <cstdint>
#include <map>

struct QZOutputBus;

namespace loop
{

class CEngine;

class CEngineOutputBus : public CEngineTrackBase, public IEngineOutputBus
{
public:
    // firstOutputChannel comes rounded up to a multiple of numChannels; qzOutputBus is the
    // engine-mixer output bus found for that range, or null.
    CEngineOutputBus(CEngine* engine, std::uint32_t firstOutputChannel, std::uint32_t numChannels,
        QZOutputBus* qzOutputBus);
    ~CEngineOutputBus() noexcept(false) override;

    void trackIsInvalid() override;
    std::uint32_t getNumChannels() override { return m_numChannels; }
    void setNumChannels(std::uint32_t channels) override;
    // Levels of the bus's own channels within its mix width; -96 dB while metering is off.
    void getMeterLevels(std::uint32_t* count, float* levels) override;
    IEngineParameterRef getParameterRef(std::uint32_t kind) override;
    IEngineParameterRef getParameter(std::uint32_t kind) override;
    void updateInsertChainFlags() override;

    std::uint32_t getFirstOutputChannel() const override { return m_firstOutputChannel; }
    bool isConnected() override { return m_qzOutputBus != nullptr; }
    bool hasJacks() override { return isConnected(); }
    void setFirstOutputChannel(std::uint32_t first) override;
    void setOutputChannels(std::uint32_t first, std::uint32_t channels);
    std::uint32_t getMixWidth() const { return m_mixWidth; }
    void disconnectOutputChannels() override;
    // Taken off the device channels and not given any since: a device change leaves it off.
    bool isUnassigned() const { return m_unassigned; }
    bool hasOutputChannels() const { return m_qzOutputBus != nullptr; }
    // First channel to channel count for every engine-mixer output bus, then one single-channel
    // entry for each hardware output that none covers.
    std::map<std::uint32_t, std::uint32_t> getOutputChannelGroups();
    // The alternate pan algorithm when true; the mix engine's status.
    OSStatus setPanAlgorithm(bool alternate);
    void setPreviewMuteLink(bool link) { m_previewMuteLink = link; }
    bool isPreviewMuteLinked() const { return m_previewMuteLink; }
    void setTrackInputSampleRate(double rate);

    void updateChannelAssignment();
    void applyDefaultPannerMode();
    QZOutputBus* getQZOutputBus() const { return m_qzOutputBus; }
    QZMixer* getSubMixer() const { return m_subMixer; }
    QZTrack* getSlaveTrack() const { return m_track; }

    // With the list empty: one 5.1 layout (six channels).
    static void ensureDefaultOutputChannelLayout();
    // Channels of the layout at index: 2 past the end, for stereo and for unknown tags; 6 for
    // 5.1; for a bitmap layout the highest channel it names (0b1011 gives 4).
    static std::uint32_t getOutputChannelLayoutChannelCount(std::uint32_t index);
    // The channel bitmap of the layout at index; 0 past the end and for a layout by tag.
    static AudioChannelBitmap getOutputChannelLayoutBitmap(std::uint32_t index);
    // The list then holds a copy of this layout alone, with its mNumberChannelDescriptions
    // descriptions (layout must hold that many).
    static void addOutputChannelLayout(const AudioChannelLayout& layout);
    static void freeOutputChannelLayouts();
    static std::uint32_t numberOfOutputChannelLayouts();

private:
    // The slave track is made again (a device change takes it off the device and gives it back)
    // with what the old one held; the pan values and a chosen panner mode only where the bus keeps
    // its channels.
    std::uint32_t stripPlace() const override { return m_firstOutputChannel; }
    std::uint32_t assignedPannerMode() const override { return m_assignedPannerMode; }
    // Once a new slave track has its defaults: they are the bus's own, and the kept settings
    // come back over them.
    void restoreStripSettings();
    void destroySlaveTrack() noexcept;
    // Where the bus's first channel lies among the values its meter module reports.
    std::uint32_t meterOffset() const;

    CEngine* m_owner;
    std::uint32_t m_firstOutputChannel;
    std::uint32_t m_mixWidth;
    QZOutputBus* m_qzOutputBus;
    QZMixer* m_subMixer = nullptr;
    bool m_previewMuteLink = false;
    double m_sampleRate = 0.0;
    bool m_constructing = true;
    bool m_unassigned = false;
    std::uint32_t m_assignedPannerMode = kNoPannerMode; // the mode the last assignment gave
};

using CEngineOutputBusRef = rurize::CSharedObjectRef<CEngineOutputBus, IEngineTrackBase>;

} // namespace loop
