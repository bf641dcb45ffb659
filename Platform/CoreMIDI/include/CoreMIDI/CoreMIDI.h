#pragma once
// Umbrella header of the MIDI stand-in.

#include <CoreMIDI/MIDIServices.h>
