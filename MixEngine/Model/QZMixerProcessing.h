#pragma once
// Taking a mixer's output other than through its output unit: offline processing (the client
// pulls the strip block by block, converted to a format of its own and optionally split per
// output bus), and slaving (the whole strip feeds a track of another mixer). Both render the
// strip's last module, bypassing the time module and the output unit.

#include "QZAudioSupplier.h"
#include "QZMixer.h"

#include <AudioToolbox/AudioConverter.h>
#include <AudioUnit/AudioUnit.h>

#include <memory>
#include <vector>

// Non-interleaved 32-bit float buffers with their list, allocated once on a control thread.
class QZSampleBufferList
{
public:
    QZSampleBufferList() = default;
    QZSampleBufferList(const QZSampleBufferList&) = delete;
    QZSampleBufferList& operator=(const QZSampleBufferList&) = delete;

    void Allocate(UInt32 channels, UInt32 frames);
    bool IsAllocated() const { return !mHeader.empty(); }
    UInt32 Channels() const { return mChannels; }
    UInt32 CapacityFrames() const { return mFrames; }
    Float32* Channel(UInt32 channel) { return mSamples.data() + size_t(channel) * mFrames; }
    // Render thread: every buffer back at its start, frames long.
    AudioBufferList& Prepare(UInt32 frames);
    AudioBufferList& List() { return *reinterpret_cast<AudioBufferList*>(mHeader.data()); }

private:
    std::vector<UInt64> mHeader; // holds an AudioBufferList, 8-byte aligned
    std::vector<Float32> mSamples;
    UInt32 mChannels = 0;
    UInt32 mFrames = 0;
};

// Owns an audio converter between two formats; its fill pulls input through Fill().
class FormatConverterClient
{
public:
    FormatConverterClient() = default;
    virtual ~FormatConverterClient();
    FormatConverterClient(const FormatConverterClient&) = delete;
    FormatConverterClient& operator=(const FormatConverterClient&) = delete;

    // Replaces the converter; AudioConverterNew's status.
    virtual OSStatus Initialize(
        const AudioStreamBasicDescription& source, const AudioStreamBasicDescription& dest);
    AudioConverterRef GetConverter() const { return mConverter; }
    const AudioStreamBasicDescription& GetSourceFormat() const { return mSourceFormat; }
    const AudioStreamBasicDescription& GetDestFormat() const { return mDestFormat; }

protected:
    // Hands the converter up to *ioPackets packets in buffers; a thrown QZError or OSStatus becomes
    // the converter's status.
    virtual void FillInput(UInt32& ioPackets, AudioBufferList& buffers) = 0;
    static OSStatus InputProc(AudioConverterRef converter, UInt32* ioPackets, AudioBufferList* buffers,
        AudioStreamPacketDescription** descriptions, void* refCon);

    AudioConverterRef mConverter = nullptr;
    AudioStreamBasicDescription mSourceFormat {};
    AudioStreamBasicDescription mDestFormat {};
};

class QZMixer::ProcessingFormatter
{
public:
    static constexpr UInt32 kAlignmentFrames = 64;
    static constexpr UInt32 kMaxClientBuffers = 64;

    // One output bus's share of the process channels, interleaved into one client buffer.
    class Cluster : public FormatConverterClient
    {
    public:
        explicit Cluster(QZSampleBufferList* inFlight)
            : mInFlightBuffers(inFlight)
        {
        }
        // Places process channel processChannel at channel of this cluster's client buffer.
        void MapChannel(UInt32 channel, UInt32 processChannel);
        OSStatus Initialize(
            const AudioStreamBasicDescription& source, const AudioStreamBasicDescription& dest) override;
        // Converts frames of the process buffers into client (one buffer).
        void Convert(UInt32 frames, AudioBuffer& client);
        UInt32 GetChannelCount() const { return mChannelCount; }
        UInt32 GetDestBytesPerFrame() const { return mDestBytesPerFrame; }

    protected:
        void FillInput(UInt32& ioPackets, AudioBufferList& buffers) override;

    private:
        QZSampleBufferList* mInFlightBuffers; // not owned
        std::vector<UInt16> mChannelMap; // cluster channel -> process channel
        std::vector<bool> mMapped;
        UInt32 mChannelCount = 0;
        UInt32 mDestBytesPerFrame = 0;
        UInt32 mPassFrames = 0;
    };

    // clusterMap: one (cluster index, channel) pair of signed 16-bit numbers per process channel.
    ProcessingFormatter(QZMixer* mixer, const AudioStreamBasicDescription* format, UInt32 startChannel,
        const UInt16* clusterMap);
    virtual ~ProcessingFormatter();
    ProcessingFormatter(const ProcessingFormatter&) = delete;
    ProcessingFormatter& operator=(const ProcessingFormatter&) = delete;

    void SetQuality(UInt32 quality);
    // False only when the end was passed before the call or pulling failed; frames in: wanted,
    // out: delivered. *time: the sample time after the block (untouched on failure). With an end
    // time, frames keep coming after the pull has reached it until the converter is drained.
    bool Process(AudioBufferList& buffers, UInt32& frames, Float64* time);
    // Every frame up to the end time has been delivered: later calls deliver nothing.
    bool IsDrained() const { return mDrained; }
    const AudioStreamBasicDescription& GetDestFormat() const { return mDestFormat; }
    Float64 GetCurrentTime() const { return mCurrentTime; }
    Float64 GetEndTime() const { return mEndTime; }
    UInt32 GetFramesPerPass() const { return mFramesPerPass; }
    UInt32 GetPullBufferFrames() const { return mPullBufferFrames; }
    size_t CountClusters() const { return mClusters.size(); }

private:
    static OSStatus GetSamplesHelper(AudioConverterRef converter, UInt32* ioPackets, AudioBufferList* buffers,
        AudioStreamPacketDescription** descriptions, void* refCon);
    // Renders the mix into buffers, one per source channel; *silent tells a silent slice.
    void PullSamples(UInt32& ioFrames, AudioBufferList& buffers, bool* silent = nullptr);
    // Whether pass has room for frames of the client format, as the converter would find it.
    bool HoldsFrames(const AudioBufferList& pass, UInt32 frames) const;

    QZMixer* mMixer;
    // At the mix's rate and without clusters the converter only lays samples out: the mix is
    // pulled here, and an all-silent slice is written as zero bytes where those are silence.
    bool mWritesSilence = false;
    std::vector<UInt64> mSourceList; // holds an AudioBufferList of the source channels
    QZSampleBufferList mPullBuffers;
    UInt32 mPullBufferFrames = 0;
    UInt32 mFramesPerPass = 0;
    Float64 mCurrentTime = 0.0;
    Float64 mEndTime = 0.0;
    bool mDrained = false; // the input ended and the converter has given its last frame
    AudioConverterRef mConverter = nullptr;
    AudioStreamBasicDescription mDestFormat {};
    UInt32 mStartChannel = 0;
    UInt32 mSourceChannels = 0;
    std::vector<std::unique_ptr<Cluster>> mClusters;
    QZSampleBufferList mInFlightBuffers;
    AudioStreamBasicDescription mProcessFormat {};
};

// Renders a slave mixer's last module for every supplier that slaves it, once per sample time.
class QZMixer::PullListener
{
public:
    explicit PullListener(QZMixer* mixer);
    ~PullListener();
    PullListener(const PullListener&) = delete;
    PullListener& operator=(const PullListener&) = delete;

    // Control thread: reallocates the buffers for the unit's format and slice, under the graph
    // edit lock, so that no render cycle reads them meanwhile.
    void Update();
    void ForgetLastTime() { mLastPulledTime = -1.0; }
    // Render thread: renders the strip at time unless it was the last time rendered; false when
    // the render fails. Sets *isSilence from the render's flags.
    bool PullAt(Float64 time, UInt32 frames, bool* isSilence);
    QZSampleBufferList& Buffers() { return mBuffers; }
    UInt64 CountRenders() const { return mRenderCount; }

private:
    static void PropertyListenerHelper(void* refCon, AudioUnit unit, AudioUnitPropertyID property,
        AudioUnitScope scope, AudioUnitElement element);
    void CopyRendered(const AudioBufferList& rendered, UInt32 frames);
    void ClearBuffers(UInt32 frames);

    QZSampleBufferList mBuffers;
    UInt32 mZeroFrames = 0; // every channel's first frames that hold zeros
    Float64 mLastPulledTime = -1.0;
    bool mLastWasSilent = false;
    QZMixer* mMixer;
    AudioUnit mPullFromUnit = nullptr;
    UInt64 mRenderCount = 0;
};

// A master track's input: channels of a slave mixer's output at the master's time minus offset.
class SlavedMixerAudioSupplier : public QZAudioSupplier
{
public:
    SlavedMixerAudioSupplier(QZMixer* slave, UInt32 startChannel, Float64 timeOffset)
        : mSlave(slave)
        , mStartChannel(startChannel)
        , mTimeOffset(timeOffset)
    {
    }
    void Reset() override;
    void SetQuality(UInt32 quality) override;
    Float64 GetLatency(UInt32 kind) override;
    void SetMaximumFrames(UInt32 frames) override;
    bool Supply(
        Float64 startFrame, UInt32 channels, UInt32 frames, Float32** buffers, bool* isSilence) override;
    bool SupplyOverZeros(
        Float64 startFrame, UInt32 channels, UInt32 frames, Float32** buffers, bool* isSilence) override;

private:
    bool SupplyInto(Float64 startFrame, UInt32 channels, UInt32 frames, Float32** buffers, bool* isSilence,
        bool overZeros);

    QZMixer* mSlave; // not owned; outlives the track
    UInt32 mStartChannel;
    Float64 mTimeOffset;
};
