#pragma once
// The Core Foundation run loops and the local notification center, on Qt: a thread's run loop is
// its event loop, and local notifications reach the default NotificationCenter too. The program
// and the tests call it once at start, on the main thread.

namespace Foundation
{

void InstallCoreFoundationHandOver();

} // namespace Foundation
