/*
 * Replaces the process's reaction to one signal: both public calls go through install, which reads
 * the current action, leaves it alone when it already fits, and otherwise writes it back with the
 * handler changed.
 */
#include "CSignal.h"

#include "CException.h"

#include <cerrno>
#include <csignal>

namespace rurize
{

namespace
{

void doNothing(int) { }

void install(int signalType, void (*handler)(int))
{
    struct sigaction action {
    };
    if (sigaction(signalType, nullptr, &action) != 0) {
        CSignalException failure(errno);
        failure.appendMessage("sigaction() failed to get old handler signalType = %d", signalType);
        failure.raise();
    }
    // sa_handler may share storage with sa_sigaction, so it is meaningful here just when
    // SA_SIGINFO is clear.
    if (!(action.sa_flags & SA_SIGINFO) && action.sa_handler == handler)
        return;
    action.sa_flags &= ~SA_SIGINFO;
    action.sa_handler = handler;
    if (sigaction(signalType, &action, nullptr) != 0) {
        CSignalException failure(errno);
        failure.appendMessage("sigaction() failed to set new handler for signalType = %d", signalType);
        failure.raise();
    }
}

} // namespace

void CSignal::ignoreSignal(int signalType)
{
    install(signalType, SIG_IGN);
}

void CSignal::catchSignal(int signalType)
{
    install(signalType, &doNothing);
}

} // namespace rurize
