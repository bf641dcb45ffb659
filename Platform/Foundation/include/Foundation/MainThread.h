#pragma once
// Running work on the main thread (the thread of the Qt application object).

#include <functional>

namespace Foundation
{

// True on the thread that runs the application's event loop (the process's first thread when
// there is no application object).
bool isMainThread();

// Runs fn on the main thread. With wait, returns after fn has run there, rethrowing what it
// threw; on the main thread itself it runs at once. Without wait, fn runs at a later turn of the
// main event loop and an exception from it is logged. Whatever fn captures (a shared_ptr to its
// target) lives until it has run. Without an application object fn runs at once on the caller.
void runOnMainThread(std::function<void()> fn, bool wait);

} // namespace Foundation

namespace Foundation
{

// Delivers file-system event streams (Platform/System) on the event loop of the thread that
// scheduled them. The program and the tests call it once at start.
void InstallFileSystemEventDelivery();

} // namespace Foundation
