#pragma once
// Where a track's samples come from: a client's producer, or a supplier wrapped around one
// (a rate converter). The control operations run on the client's thread; Supply runs on the
// render thread and must not allocate, lock or throw anything but QZError.

#include <CoreFoundation/MacTypes.h>

class QZAudioSupplier
{
public:
    virtual ~QZAudioSupplier() = default;
    // Forget buffered state.
    virtual void Reset() { }
    // The mixer's render quality: 0, 1 or 2.
    virtual void SetQuality(UInt32 /*quality*/) { }
    // kAudioUnitProperty_Latency or kAudioUnitProperty_TailTime, in seconds.
    virtual Float64 GetLatency(UInt32 /*kind*/) { return 0.0; }
    // The largest request to expect, in frames.
    virtual void SetMaximumFrames(UInt32 /*frames*/) { }
    // Render thread: one non-interleaved float buffer per channel, frames samples from the sample
    // time startFrame. Sets *isSilence when all of it is silence; false is a failure.
    virtual bool Supply(
        Float64 startFrame, UInt32 channels, UInt32 frames, Float32** buffers, bool* isSilence)
        = 0;
    // As Supply, into buffers that hold zeros already: a supplier that finds silence may leave
    // them as they are.
    virtual bool SupplyOverZeros(
        Float64 startFrame, UInt32 channels, UInt32 frames, Float32** buffers, bool* isSilence)
    {
        return Supply(startFrame, channels, frames, buffers, isSilence);
    }
};

// A supplier that forwards to another one, the chained supplier.
class QZPatchingSupplier : public QZAudioSupplier
{
public:
    QZPatchingSupplier() = default;
    // Deletes the chained supplier when it owns it.
    ~QZPatchingSupplier() override;
    QZPatchingSupplier(const QZPatchingSupplier&) = delete;
    QZPatchingSupplier& operator=(const QZPatchingSupplier&) = delete;

    // Tells supplier the largest request announced so far, then holds it. The previous chained
    // supplier is neither deleted nor told anything: the caller deals with it.
    virtual void SetChainedSupplier(QZAudioSupplier* supplier, bool owns);
    QZAudioSupplier* GetChainedSupplier() const { return mChainedSupplier; }
    bool GetOwnsChainedSupplier() const { return mOwnsChainedSupplier; }
    UInt32 GetChainedMaxFrames() const { return mChainedMaxFrames; }

protected:
    QZAudioSupplier* mChainedSupplier = nullptr;
    bool mOwnsChainedSupplier = false;
    UInt32 mChainedMaxFrames = 0;
};
