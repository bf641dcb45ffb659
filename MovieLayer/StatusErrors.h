#pragma once
// The movie layer's failures as parameter exceptions: "error: " and the text, with the status
// put into the format's one %d.

#include "CException.h"

#include <MacTypes.h>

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

} // namespace rurize
