#pragma once
// This stand-in's own status of AudioFileOpen for a file in a container it knows but does not read.

#include <AudioToolbox/AudioFile.h>

enum {
    // The file is an RF64 (or BW64) WAV file: a RIFF file with 64-bit sizes, whose chunks this
    // service does not read.
    kAudioFileRF64NotReadError = 'rf6?'
};
