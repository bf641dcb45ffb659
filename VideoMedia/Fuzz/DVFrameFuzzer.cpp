// libFuzzer target: any bytes as an outgoing DV frame that the frame minder fills with sound.
// The first byte picks the frame size (one of the six DV sizes, or the rest of the input as it
// is), the second the channels (bits 0-2), the bits (bit 3) and the rate (bits 4-7, modulo 3);
// the rest is the frame, zero-padded or cut to size.
// Whatever the header claims, nothing may be written outside the frame.

#include "DVFrameAccess.h"
#include "OutputLog.h"
#include "ZRKNDVFrameMinder.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace
{

OSStatus pull(std::uint8_t*, std::uint32_t, DVFramePullParams* params, std::uint32_t samples)
{
    const std::size_t count = params->blockBytes / sizeof(std::int16_t);
    for (std::size_t i = 0; i < count && i < std::size_t(samples) * std::size_t(params->channels); ++i)
        params->block[i] = std::int16_t(i * 977);
    return noErr;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    if (size < 2)
        return 0;
    videomedia::setOutputLogLevel(-1);
    const std::uint8_t sizeChoice = bytes[0] % 7, settings = bytes[1];
    constexpr std::uint32_t kSizes[] = { 120000, 144000, 240000, 288000, 480000, 576000 };
    const std::size_t rest = size - 2;
    const std::size_t frameBytes = sizeChoice < 6 ? kSizes[sizeChoice] : rest;
    const std::int32_t channels = 1 + settings % 8;
    const std::int32_t bits = settings & 8 ? 12 : 16;
    const std::int32_t rates[] = { 32000, 44100, 48000 };
    ZRKNDVFrameMinder::SetAudioSettings(rates[(settings >> 4) % 3], bits, channels);
    ZRKNDVFrameMinder::SetFramePullHook(pull, 1959u * 2 * std::uint32_t(channels));

    std::vector<std::uint8_t> frame(frameBytes);
    std::memcpy(frame.data(), bytes + 2, std::min(rest, frameBytes));
    ZRKNDVFrameMinder::HandleFrame(frame.data(), std::uint32_t(frame.size()));
    std::int32_t rate = 0, readBits = 0, readChannels = 0;
    std::uint32_t samples = 0;
    DVReadAudioInfo(DVFrameInfoInit(frame.data(), std::uint32_t(frame.size())), &rate, &readBits,
        &readChannels, &samples);
    ZRKNDVFrameMinder::SetFramePullHook(nullptr, 0);
    return 0;
}
