#pragma once
// Records every down mix the engine installs, with the mix width it was meant for, and can make
// the installation fail. The test executable links with -Wl,--wrap=QZMixerSetDownMix; include
// this from one file of it.

#include "MixerAPI.h"

#include <vector>

extern "C" OSStatus __real_QZMixerSetDownMix(QZMixer* mixer, UInt32 channels, const Float32* mixmap);

namespace downmixtest
{

struct Installation {
    UInt32 outputs = 0;
    UInt32 inputs = 0; // the mix channel count at the time
    std::vector<Float32> matrix; // outputs × inputs, row by row

    Float32 gain(UInt32 output, UInt32 input) const
    {
        return matrix.at(std::size_t(output) * inputs + input);
    }
};

inline std::vector<Installation> installations;
inline int failuresToCome = 0;

} // namespace downmixtest

extern "C" OSStatus __wrap_QZMixerSetDownMix(QZMixer* mixer, UInt32 channels, const Float32* mixmap)
{
    if (downmixtest::failuresToCome > 0) {
        --downmixtest::failuresToCome;
        return -50;
    }
    downmixtest::Installation installed;
    installed.outputs = channels;
    Float64 rate = 0;
    QZMixerGetMixFormat(mixer, &installed.inputs, &rate);
    if (mixmap)
        installed.matrix.assign(mixmap, mixmap + std::size_t(channels) * installed.inputs);
    downmixtest::installations.push_back(installed);
    return __real_QZMixerSetDownMix(mixer, channels, mixmap);
}
