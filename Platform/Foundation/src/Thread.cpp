#include <Foundation/Thread.h>

#include <Foundation/Exception.h>

#include <QDebug>
#include <QObject>
#include <QThread>

#include <condition_variable>
#include <mutex>

namespace Foundation
{

Thread::Thread(QString name)
    : m_thread(new QThread)
    , m_port(new QObject)
{
    if (!name.isEmpty())
        m_thread->setObjectName(name);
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
    if (isCurrentThread()) {
        m_thread->quit();
        return;
    }
    // Queued after the calls already sent, so they all run first.
    QMetaObject::invokeMethod(
        m_port, [t = m_thread] { t->quit(); }, Qt::QueuedConnection);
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
    QMetaObject::invokeMethod(
        m_port,
        [fn = std::move(fn)] {
            try {
                fn();
            } catch (const std::exception& e) {
                qCritical("exception in thread call: %s", e.what());
            } catch (...) {
                qCritical("unknown exception in thread call");
            }
        },
        Qt::QueuedConnection);
}

void Thread::performAndWait(std::function<void()> fn)
{
    if (isCurrentThread()) {
        fn();
        return;
    }
    if (!m_thread->isRunning())
        throw Exception(NSInternalInconsistencyException,
            QStringLiteral("performAndWait on a thread that is not running"));
    struct Pending {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        std::exception_ptr error;
    };
    auto pending = std::make_shared<Pending>();
    QMetaObject::invokeMethod(
        m_port,
        [fn = std::move(fn), pending] {
            std::exception_ptr error;
            try {
                fn();
            } catch (...) {
                error = std::current_exception();
            }
            std::lock_guard lock(pending->mutex);
            pending->error = error;
            pending->finished = true;
            pending->done.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(pending->mutex);
    pending->done.wait(lock, [&] { return pending->finished; });
    if (pending->error)
        std::rethrow_exception(pending->error);
}

} // namespace Foundation
