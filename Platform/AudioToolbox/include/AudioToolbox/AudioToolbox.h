#pragma once
// Umbrella header of the AudioToolbox stand-in: graphs, converters, audio files, extended audio
// files and format queries.

#include <AudioToolbox/AUGraph.h>
#include <AudioToolbox/AudioConverter.h>
#include <AudioToolbox/AudioFile.h>
#include <AudioToolbox/AudioFormat.h>
#include <AudioToolbox/ExtendedAudioFile.h>
