#pragma once
// The channels of one sound track of a movie among the discrete channels of all its enabled
// sound tracks (in track order), as the movie parser and the movie data source read them.

#include "CMovieInstance.h"

#include <CoreAudio/CoreAudioTypes.h>

#include <cstdint>
#include <vector>

namespace loop
{

// The first discrete channel of the enabled audio track at trackIndex (0-based): the channels of
// the tracks before it.
UInt32 firstDiscreteChannelOfTrack(rurize::CMovieInstance& movie, UInt32 trackIndex);

// A layout of channelCount descriptions (tag 0) labelled discrete firstChannel, firstChannel + 1 ...
std::vector<std::uint8_t> discreteChannelsLayout(UInt32 firstChannel, UInt32 channelCount);

} // namespace loop
