#pragma once
// What a slice of sound comes to through a strip whose units, while nothing changes, do no more
// than scale it: each output channel is one input channel times a few gains in turn, each product
// rounded before the next (the order the units apply them in), or zeros; or the whole slice is
// silence. The units of a settled strip add their part in signal order, and the mixer applies the
// whole in one pass (VectorGainChainMix), giving the samples the walk through the units gives.

#include "VectorKernels.h"

#include <CoreFoundation/MacTypes.h>

#include <algorithm>

struct SteadyGains {
    static constexpr UInt32 kMaxChannels = 8;

    // channels channels, each its own input as it is; false (and no channels) past kMaxChannels.
    bool Begin(UInt32 channels)
    {
        *this = {};
        if (channels == 0 || channels > kMaxChannels)
            return false;
        this->channels = channels;
        for (UInt32 c = 0; c < channels; ++c)
            source[c] = UInt8(c);
        return true;
    }

    // Channel c multiplied by gain. A gain of 1 changes no sample and is left out; false when the
    // channel has all the gains it can hold.
    bool Scale(UInt32 c, float gain)
    {
        if (zeros[c] || gain == 1.0f)
            return true;
        if (factorCount[c] == kMaxGainChainFactors)
            return false;
        factors[c][factorCount[c]++] = gain;
        return true;
    }

    // Channel c written as zeros, whatever came in.
    void Zero(UInt32 c) { zeros[c] = true; }

    // A new layout of outputs channels: output o is what channel from[o] is now.
    bool Route(UInt32 outputs, const UInt8* from)
    {
        if (outputs == 0 || outputs > kMaxChannels)
            return false;
        SteadyGains routed = *this;
        routed.channels = outputs;
        for (UInt32 o = 0; o < outputs; ++o) {
            const UInt32 c = from[o];
            if (c >= channels)
                return false;
            routed.source[o] = source[c];
            routed.factorCount[o] = factorCount[c];
            std::copy(factors[c], factors[c] + kMaxGainChainFactors, routed.factors[o]);
            routed.zeros[o] = zeros[c];
        }
        *this = routed;
        return true;
    }

    UInt32 channels = 0; // outputs
    bool silent = false; // the slice comes out flagged silent
    UInt8 source[kMaxChannels] {}; // the input channel of each output
    UInt8 factorCount[kMaxChannels] {};
    float factors[kMaxChannels][kMaxGainChainFactors] {};
    bool zeros[kMaxChannels] {};
};

// A settled strip's slice, supplied into memory its shortcut keeps: input channel c at
// samples + c * stride, to be mixed in with gains.
struct SteadySlice {
    const Float32* samples = nullptr;
    UInt32 stride = 0;
    const SteadyGains* gains = nullptr;
};
