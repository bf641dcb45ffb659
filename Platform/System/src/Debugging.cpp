/*
 * Breaks into an attached debugger, or only prints a line when there is none, and ends the process
 * on request.
 */
#include <CoreServices/Debugging.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace
{

bool debuggerAttached()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("TracerPid:", 0) == 0)
            return std::strtol(line.c_str() + 10, nullptr, 10) != 0;
    // An unreadable status file also counts as no debugger.
    return false;
}

} // namespace

extern "C" void Debugger(void)
{
    // Without a tracer, SIGTRAP would by default kill the process.
    if (debuggerAttached())
        std::raise(SIGTRAP);
    else
        std::fputs("Debugger: no debugger is attached\n", stderr);
}

extern "C" void ExitToShell(void)
{
    std::exit(1);
}
