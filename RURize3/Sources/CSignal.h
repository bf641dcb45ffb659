#pragma once
// rurize::CSignal: changes how the process reacts to a signal (process-wide). Failures throw
// type 10 with errno.

#include "CSharedObject.h"

namespace rurize
{

class CSignal : public CSharedObject
{
public:
    // Ignore the signal; nothing changes when it is ignored already. Mask and flags are kept.
    static void ignoreSignal(int signalType);
    // Catch the signal with a handler that does nothing (so it still interrupts waits).
    static void catchSignal(int signalType);
};

} // namespace rurize
