#pragma once
// What a test asks of the stand-in EuCon library, found in it with dlsym("LWFakeEuConControl").

#include <QZEuConSeam.h>

#include <cstdint>
#include <string>
#include <vector>

struct FakeEuConControl {
    // What the manager's start answers from now on (0 at load).
    void (*setInitializeStatus)(std::int32_t status);
    // Every call since the last take, as "operation arguments", objects named n1, p2, c3, t4 and
    // primitives c3.0.
    std::vector<std::string> (*takeCalls)();
    // Calls the processor's primitive callback from a thread of the library's own and waits.
    void (*deliverPrimitive)(LWEuObject* processor, std::int32_t event, std::uint32_t b, std::uint32_t c,
        std::uint32_t d, std::uint16_t index, double value, std::int32_t step);
    // Calls the node's callback with event from a thread of the library's own and waits; the record
    // the host filled is copied to recordOut when given.
    void (*deliverNodeEvent)(LWEuObject* node, std::int32_t event, LWEuDataRecord* recordOut);
    // What a request for the surface's data hands out, and the request's status.
    void (*setSurfaceData)(const char* data, std::int32_t requestStatus);
    // Buffers handed out by requests and not yet released.
    int (*outstandingArrays)();
    // The name the calls give object ("p2").
    std::string (*nameOf)(LWEuObject* object);
};

typedef const FakeEuConControl* (*FakeEuConControlEntry)();
