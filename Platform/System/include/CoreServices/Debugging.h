#pragma once
// Breaking into a debugger and ending the process, for assertion reports.

#ifdef __cplusplus
extern "C" {
#endif

// Stops in the debugger (SIGTRAP) when one is attached (a non-zero TracerPid in
// /proc/self/status); otherwise writes one line to standard error saying none is attached.
void Debugger(void);
// Ends the process with exit status 1.
void ExitToShell(void);

#ifdef __cplusplus
}
#endif
