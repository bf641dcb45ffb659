#pragma once
// Suppliers that the track tests feed their tracks with.

#include "QZTrack.h"

#include <atomic>

namespace tracktest
{

// A constant on every channel; counts its deletions through a shared counter.
class ConstantSupplier : public QZAudioSupplier
{
public:
    explicit ConstantSupplier(Float32 value, std::atomic<int>* deleted = nullptr)
        : mValue(value)
        , mDeleted(deleted)
    {
    }
    ~ConstantSupplier() override
    {
        if (mDeleted != nullptr)
            mDeleted->fetch_add(1);
    }
    bool Supply(Float64, UInt32 channels, UInt32 frames, Float32** buffers, bool* isSilence) override
    {
        for (UInt32 c = 0; c < channels; ++c)
            for (UInt32 i = 0; i < frames; ++i)
                buffers[c][i] = mValue;
        *isSilence = mValue == 0.0f;
        return true;
    }
    void SetMaximumFrames(UInt32 frames) override { maximumFrames = frames; }
    UInt32 maximumFrames = 0;

private:
    Float32 mValue;
    std::atomic<int>* mDeleted;
};

} // namespace tracktest
