#pragma once
// Calls queued to the thread of a QObject: the one way MainThread and Thread hand work over.

#include <QObject>

#include <functional>

namespace Foundation::detail
{

// The object whose thread runs the calling thread's event loop: the application object on the
// main thread, else the thread's event dispatcher; null for a thread without a loop.
QObject* currentThreadLoop();

// Queues fn; an exception it throws is logged with `where`, never lost silently.
void postCall(QObject* target, std::function<void()> fn, const char* where);
// Queues fn and waits until it has run; an exception it throws is rethrown to the caller. The
// target's thread handles it in any nested event loop too (modal sessions).
void postCallAndWait(QObject* target, std::function<void()> fn);

} // namespace Foundation::detail
