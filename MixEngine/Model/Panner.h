#pragma once
// The gain laws and per-buffer work of the panner unit, one object per output channel count:
// MonoPanner (one output), StereoPanner (two), SurroundPanner (six, SurroundPanner.h).
//
// Threads: ParameterChanged, Reset, SupportsAlgorithm and SetUIMode run on control threads;
// Process runs on the render thread (no locks, no allocation). A gain change made after the first
// render is handed over through mPending and ramped in by the next Process.

#include "SteadyGains.h"

#include <AudioUnit/AUComponent.h>
#include <CoreAudio/CoreAudioTypes.h>

class AUSurroundPanner;

// The unit's parameters (global scope, element 0).
enum : AudioUnitParameterID {
    kPanParameter_X = 0,
    kPanParameter_Y = 1,
    kPanParameter_LFE = 2,
    kPanParameter_Rotation = 3,
    kPanParameter_Width = 4,
    kPanParameter_Collapse = 5,
    kPanParameter_CBias = 6,
    kPanParameter_LEnable = 7,
    kPanParameter_REnable = 8,
    kPanParameter_CEnable = 9,
    kPanParameter_LsEnable = 10,
    kPanParameter_RsEnable = 11,
    kPanParameterCount = 12
};

// Pan algorithms and placement modes (four-character codes).
enum : OSType {
    kPanAlgorithm_Default = 'dflt',
    kPanAlgorithm_Cross = 'crss',
    kPannerUIMode_Surround = '6chn',
    kPannerUIMode_Pair12 = '12st',
    kPannerUIMode_Pair34 = '34st',
    kPannerUIMode_Pair56 = '56st',
    kPannerUIMode_LeftMono = 'Lmno',
    kPannerUIMode_RightMono = 'Rmno'
};

class Panner
{
public:
    Panner() = default;
    Panner(const Panner&) = delete;
    Panner& operator=(const Panner&) = delete;
    virtual ~Panner() = default;

    // Render thread. One non-interleaved float buffer per channel in both lists.
    virtual void Process(const AudioBufferList& inputs, UInt32 inputChannels, AudioBufferList& outputs,
        UInt32 outputChannels, UInt32 frames)
        = 0;
    virtual void ParameterChanged(AudioUnitParameterID id, AudioUnitParameterValue value) = 0;
    virtual void Reset() = 0;
    // Whether the panner takes the algorithm; may switch to it.
    virtual bool SupportsAlgorithm(OSType algorithm) = 0;
    virtual void SetUIMode(OSType mode) = 0;
    virtual OSType GetUIMode() const = 0;
    // Render thread, between slices, with no change waiting: whether Process would only scale
    // each output from one input, and if so those gains added to gains (its channels the inputs).
    virtual bool AddSteadyGains(SteadyGains&) const { return false; }

    AUSurroundPanner* mOwner = nullptr; // not owned
    bool mPending = false; // target gains wait for the next render to ramp them in
    bool mRendered = false; // a buffer was rendered since the last reset: changes ramp
    OSType mAlgorithm = kPanAlgorithm_Default;
    UInt32 mInputChannels = 0;
    OSType mUIMode = kPannerUIMode_Surround;

protected:
    // The owner's current value of one of its parameters.
    AudioUnitParameterValue OwnerParameter(AudioUnitParameterID id) const;
};

class MonoPanner : public Panner
{
public:
    void Process(const AudioBufferList& inputs, UInt32 inputChannels, AudioBufferList& outputs,
        UInt32 outputChannels, UInt32 frames) override;
    void ParameterChanged(AudioUnitParameterID, AudioUnitParameterValue) override { }
    void Reset() override { }
    bool SupportsAlgorithm(OSType algorithm) override { return algorithm == kPanAlgorithm_Default; }
    void SetUIMode(OSType mode) override { mUIMode = mode; }
    OSType GetUIMode() const override { return mUIMode; }
    bool AddSteadyGains(SteadyGains& gains) const override;
};

class StereoPanner : public Panner
{
public:
    // Gains for a centred pan, current equal to target.
    StereoPanner();

    void Process(const AudioBufferList& inputs, UInt32 inputChannels, AudioBufferList& outputs,
        UInt32 outputChannels, UInt32 frames) override;
    void ParameterChanged(AudioUnitParameterID id, AudioUnitParameterValue value) override;
    void Reset() override { CommitGains(); }
    bool SupportsAlgorithm(OSType algorithm) override;
    void SetUIMode(OSType mode) override { mUIMode = mode; }
    OSType GetUIMode() const override { return mUIMode; }
    // The balance of two inputs and the pan of any count but six, not the cross pan.
    bool AddSteadyGains(SteadyGains& gains) const override;

    // Gain order in mCurrent and mTarget.
    enum { kLeftToLeft = 0, kRightToRight = 1, kLeftToRight = 2, kRightToLeft = 3 };

    void CommitGains();

    float mCurrent[4] = {};
    float mTarget[4] = {};
    bool mCross = false; // the 'crss' algorithm is in force

private:
    void ComputeGains(float pan);
};

// cos² of an angle in radians, exactly 0 for the single-precision quarter turn, whose cosine is
// 4e-8 short of it: a pan at either end must silence its side, not leave it at -290 dB.
float PanCosineSquared(float radians);

// destination[i] += source[i] * (start + i * (end - start) / count): the ramp of
// VectorLinearFadeCopy, added. Runs only in the one buffer that ramps in a change.
void LinearFadeMix(const float* source, float* destination, UInt32 count, float start, float end);

// New panners in their initial state: 'dflt', '6chn', no input channels, both flags clear.
Panner* NewMonoPanner();
Panner* NewStereoPanner();
Panner* NewSurroundPanner();
// The panner for an output channel count, or null when no panner serves that count.
Panner* NewPannerForOutputChannels(UInt32 outputChannels);
