#pragma once
// The one exception type of the interleave library, thrown by value: the failed operation's text
// (at most 255 bytes) and the platform status.

#include <cstdint>

#include <cstring>

class CAXException
{
public:
    CAXException(const char* operation, std::int32_t error)
        : mError(error)
    {
        if (!operation) {
            mOperation[0] = '\0';
            return;
        }
        std::strncpy(mOperation, operation, sizeof mOperation - 1);
        mOperation[sizeof mOperation - 1] = '\0';
    }

    const char* operation() const { return mOperation; }
    std::int32_t error() const { return mError; }

    char mOperation[256];
    std::int32_t mError;
};
