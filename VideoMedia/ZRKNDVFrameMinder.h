#pragma once
// Writes the output's sound into each DV frame just before the frame leaves through the DV
// handler. Process-wide: the audio settings, the frame-pull hook the output device installs, and
// a count of the frames seen. An interposer component captures the system's DV handler and hands
// every written DV frame to the minder.

#include <AudioUnit/Components.h>
#include <CoreFoundation/MacTypes.h>

#include <cstdint>

struct IDHParameterBlock;

// What the pull function fills: `samples` sample frames of interleaved signed 16-bit audio,
// `channels` per sample frame, into block (blockBytes bytes).
struct DVFramePullParams {
    std::int32_t one = 1;
    std::int32_t channels = 0;
    std::uint32_t blockBytes = 0;
    std::int16_t* block = nullptr;
};

// Runs on the DV handler's thread, under the minder lock. May throw an int (answered as the
// status).
using DVFramePullProc = OSStatus (*)(
    std::uint8_t* frame, std::uint32_t frameBytes, DVFramePullParams* params, std::uint32_t samples);

struct DVFramePullHook {
    DVFramePullProc pull = nullptr;
    DVFramePullParams params;
    std::uint16_t cyclePosition = 0; // in the 525-line sample cycle
};

class ZRKNDVFrameMinder
{
public:
    // 32000, 44100 or 48000 Hz; bits 16 or 12. Any other rate answers paramErr and keeps the settings.
    static OSStatus SetAudioSettings(std::int32_t sampleRate, std::int32_t bits, std::int32_t channels);
    // Replaces the hook (none removes it). The first hook with a function installs the
    // interposer over the system's DV handler.
    static OSStatus SetFramePullHook(DVFramePullProc pull, std::uint32_t blockBytes);
    static std::uint32_t FrameCount();
    // One outgoing frame: fills its sound through the hook when there is one; counts it always.
    static OSStatus HandleFrame(std::uint8_t* frame, std::uint32_t frameBytes);
    // A frame whose size is not what its header claims passes untouched (answer 0).
    static OSStatus ProcessFrame(DVFramePullHook* hook, std::uint8_t* frame, std::uint32_t frameBytes);
    // A 29.97 drop-frame count as a non-drop count.
    static std::uint32_t SubtractDropFrameAdjustment(std::uint32_t frameCount);
};

// The interposer over the DV handler 'ihlr' 'dv  ' 'vrdn'; -3005 when there is none.
OSErr InstallSystemDVHandlerInterposer();
OSErr InstallDVHandlerInterposer(Component handler);
// Installs the system interposer once (retried while no handler exists). Answers 0.
OSErr EnsureDVHandlerInterposer();
ComponentResult DVHandlerInterposerEntry(ComponentParameters* cp, Handle storage);
ComponentResult DVHandlerInterposerInspectWrite(Handle storage, IDHParameterBlock* pb);
