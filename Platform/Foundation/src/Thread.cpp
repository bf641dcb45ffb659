/*
 * Runs functions on a thread of its own by queuing them to an object that lives there. The
 * thread's event loop takes them in the order sent, and quitting from outside is itself queued
 * behind them.
 */
#include <Foundation/Thread.h>

#include <Foundation/Exception.h>

#include "QueuedCall.h"

#include <QObject>
#include <QThread>

namespace Foundation
{

Thread::Thread(QString name)
    : m_thread(new QThread)
    , m_port(new QObject)
{
    if (!name.isEmpty())
        m_thread->setObjectName(name);
    // Queued calls run in the thread their target lives in, so this move is what brings them here.
    m_port->moveToThread(m_thread);
}

Thread::~Thread()
{
    quit();
    delete m_port;
    delete m_thread;
}

void Thread::start()
{
    m_thread->start();
}

void Thread::quit()
{
    if (!m_thread->isRunning())
        return;
    // A thread cannot wait for its own end, so from inside it only asks its loop to stop.
    if (isCurrentThread()) {
        m_thread->quit();
        return;
    }
    // Queued after the calls already sent, so they all run first; handed over as they are.
    detail::postCall(
        m_port, [t = m_thread] { t->quit(); }, "thread quit");
    m_thread->wait();
}

bool Thread::isRunning() const
{
    return m_thread->isRunning();
}

bool Thread::isCurrentThread() const
{
    return QThread::currentThread() == m_thread;
}

void Thread::perform(std::function<void()> fn)
{
    detail::postCall(m_port, std::move(fn), "thread call");
}

void Thread::performAndWait(std::function<void()> fn)
{
    // Queuing to itself and waiting would block the very loop that has to run the call.
    if (isCurrentThread()) {
        fn();
        return;
    }
    if (!m_thread->isRunning())
        throw Exception(NSInternalInconsistencyException,
            QStringLiteral("performAndWait on a thread that is not running"));
    detail::postCallAndWait(m_port, std::move(fn));
}

} // namespace Foundation
