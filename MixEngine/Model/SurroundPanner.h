#pragma once
// The panner of a six-channel output (L, R, C, LFE, Ls, Rs): a 6 x 6 gain matrix from input
// channels (rows) to output channels (columns), built by the mono law for one input, by the pair
// law in the pair modes, and by the field law ('6chn', six inputs) at render time.

#include "Panner.h"

#include <memory>

class SurroundPanner : public Panner
{
public:
    // A square float matrix, row-major, zero-filled when made; copies are deep.
    class Matrix
    {
    public:
        explicit Matrix(UInt32 size);
        Matrix(const Matrix& other);
        Matrix& operator=(const Matrix& other);

        float* operator[](UInt32 row) { return mStorage.get() + row * mSize; }
        const float* operator[](UInt32 row) const { return mStorage.get() + row * mSize; }
        UInt32 Size() const { return mSize; }
        void Clear();

    private:
        UInt32 mSize;
        std::unique_ptr<float[]> mStorage;
    };

    enum { kChannels = 6 };

    SurroundPanner();

    void Process(const AudioBufferList& inputs, UInt32 inputChannels, AudioBufferList& outputs,
        UInt32 outputChannels, UInt32 frames) override;
    void ParameterChanged(AudioUnitParameterID id, AudioUnitParameterValue value) override;
    void Reset() override;
    bool SupportsAlgorithm(OSType algorithm) override { return algorithm == kPanAlgorithm_Default; }
    void SetUIMode(OSType mode) override;
    OSType GetUIMode() const override { return mUIMode; }

    // Builds mTarget from mParameterCache. Render thread: no allocation.
    void RunFieldLaw();

    Matrix mTarget;
    float mCurrent[kChannels * kChannels] = {};
    float mParameterCache[kPanParameterCount] = {};

private:
    void MonoLaw(float x, float y);
    void PairLaw(float pan);
    void CopyTargetToCurrent(UInt32 rows);
    void RampFrom(const float* previous, UInt32 rows, const AudioBufferList& inputs, AudioBufferList& outputs,
        UInt32 frames);
    // Output channels of the pair of enabled speakers round angleDegrees; false when every
    // speaker is disabled.
    bool FindSpeakerPair(float angleDegrees, int& lower, int& upper) const;
    void PlaceDirection(float* row, float angleDegrees, float gain) const;
    void PlaceSource(float* row, float angleDegrees, float spread, float crossfade, float gain) const;
};
