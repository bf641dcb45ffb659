#pragma once
// The movie layer's failures as parameter exceptions: "error: " and the text, with the status
// put into the format's one %d, or the text formatted from the arguments given.

#include "CException.h"

#include <CoreFoundation/MacTypes.h>

#include <cstdarg>
#include <cstdio>
#include <string>

namespace rurize
{

[[noreturn]] inline void raiseStatus(OSStatus status, const char* format)
{
    char text[256];
    std::snprintf(text, sizeof text, format, int(status));
    CParamException(status, (std::string("error: ") + text).c_str()).raise();
}

[[noreturn]] inline void raiseFormattedStatus(SInt32 status, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
inline void raiseFormattedStatus(SInt32 status, const char* format, ...)
{
    char text[512];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    CParamException(status, (std::string("error: ") + text).c_str()).raise();
}

} // namespace rurize
