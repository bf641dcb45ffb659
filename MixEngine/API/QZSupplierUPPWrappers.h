#pragma once
// Suppliers that pull a track's samples from a client's procedure. The track owns its adapter.

#include "MixerAPI.h"
#include "QZAudioSupplier.h"

class QZAudioSupplierUPPWrapper : public QZAudioSupplier
{
public:
    QZAudioSupplierUPPWrapper(QZAudioSupplierUPP proc, void* refcon)
        : mProc(proc)
        , mRefcon(refcon)
    {
    }
    bool Supply(
        Float64 startFrame, UInt32 channels, UInt32 frames, Float32** buffers, bool* isSilence) override;

private:
    QZAudioSupplierUPP mProc;
    void* mRefcon;
};

// Interleaving channels other than one go through a buffer of its own, reserved for 2048 frames
// and grown (zeroed) only when a request is larger than any before.
class QZInterleavedAudioSupplierUPPWrapper : public QZAudioSupplier
{
public:
    QZInterleavedAudioSupplierUPPWrapper(QZInterleavedAudioSupplierUPP proc, void* refcon, UInt32 channels);
    ~QZInterleavedAudioSupplierUPPWrapper() override;
    QZInterleavedAudioSupplierUPPWrapper(const QZInterleavedAudioSupplierUPPWrapper&) = delete;
    QZInterleavedAudioSupplierUPPWrapper& operator=(const QZInterleavedAudioSupplierUPPWrapper&) = delete;

    void SetMaximumFrames(UInt32 frames) override { Reserve(mChannels, frames); }
    bool Supply(
        Float64 startFrame, UInt32 channels, UInt32 frames, Float32** buffers, bool* isSilence) override;

    UInt32 GetCapacity() const { return mCapacity; }
    const Float32* GetInterleaveBuffer() const { return mBuffer; }

private:
    void Reserve(UInt32 channels, UInt32 frames);

    QZInterleavedAudioSupplierUPP mProc;
    void* mRefcon;
    Float32* mBuffer = nullptr;
    UInt32 mCapacity;
    UInt32 mChannels;
};
