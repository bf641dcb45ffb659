/*
 * Numbers a movie's sound channels consecutively across its tracks, and builds a Core Audio layout
 * that labels one run of those numbers.
 */
#include "MovieTrackChannels.h"

#include <cstddef>

namespace loop
{

UInt32 firstDiscreteChannelOfTrack(rurize::CMovieInstance& movie, UInt32 trackIndex)
{
    UInt32 first = 0;
    // Track numbers passed to the movie start at 1 while trackIndex starts at 0, so only earlier
    // tracks are added: after tracks of 2 and 6 channels, index 2 gives 8.
    for (UInt32 n = 1; n <= trackIndex; ++n) {
        AudioStreamBasicDescription format {};
        if (!movie.getAudioTrackFormat(n, format))
            break;
        first += format.mChannelsPerFrame;
    }
    return first;
}

std::vector<std::uint8_t> discreteChannelsLayout(UInt32 firstChannel, UInt32 channelCount)
{
    std::vector<std::uint8_t> bytes(
        offsetof(AudioChannelLayout, mChannelDescriptions) + channelCount * sizeof(AudioChannelDescription));
    auto* layout = reinterpret_cast<AudioChannelLayout*>(bytes.data());
    layout->mChannelLayoutTag = kAudioChannelLayoutTag_UseChannelDescriptions;
    layout->mNumberChannelDescriptions = channelCount;
    // A discrete label holds its channel number in the low 16 bits, hence the mask.
    for (UInt32 i = 0; i < channelCount; ++i)
        layout->mChannelDescriptions[i].mChannelLabel
            = kAudioChannelLabel_Discrete_0 | ((firstChannel + i) & 0xffff);
    return bytes;
}

} // namespace loop
