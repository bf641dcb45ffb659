#pragma once
// The record that carries work to the middleman thread, and its types. Records travel by value
// through the thread's queue; types not listed (0, 1, 8, 11, 15 and up) are dropped unhandled.

#include <cstdint>

class LoopModel;

enum MiddlemanMessageType : std::int32_t {
    MiddlemanMessageParameterOverride = 2,
    MiddlemanMessagePatternChange = 3,
    MiddlemanMessagePreroll = 4,
    MiddlemanMessageSequencerStart = 5,
    MiddlemanMessageParameterOverrideAlt = 6,
    MiddlemanMessageSequencerStop = 7,
    MiddlemanMessageMIDI = 9,
    MiddlemanMessageMIDIHostConnectionReply = 10,
    MiddlemanMessageMTC = 12,
    MiddlemanMessageRealTime = 13,
    MiddlemanMessageNonRealTime = 14,
};

// Who posted a record; the receiver does not read it.
enum : std::int32_t {
    MiddlemanFromFramework = 1,
    MiddlemanFromPreviewer = 2,
    MiddlemanFromControlSurface = 4,
};

struct MiddlemanMessage {
    std::int32_t type = 0;
    // A time or position: a preroll's start beat, MTC seconds, a MIDI host time.
    double timestamp = 0;
    std::int32_t from = 0;
    // Not retained: the poster keeps the model alive until the record is handled.
    LoopModel* model = nullptr;
    std::int32_t rowIndex = 0;
    std::int32_t parameter = 0;
    float value = 0;
};
