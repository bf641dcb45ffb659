#pragma once
// Start-up of the program's layers: the exception bridge first, then every upward interface
// and hand-over the lower layers declare, each answered by its real implementation. The
// program calls it before anything else, and the tests call it too. Main thread, once the Qt
// application exists; calling it again changes nothing.

void InstallLoopwrightServices();
