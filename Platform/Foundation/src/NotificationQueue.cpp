/*
 * Delivers notifications later from the application's event loop and merges those that match one
 * already waiting. enqueueNotification either posts at once or, under the mutex, appends to one of
 * two lists and queues one flush for that list on the application object. The flush takes the
 * whole list and posts it with the mutex released. Queued calls hold the shared state weakly, so
 * one that arrives after the queue is gone does nothing.
 */
#include <Foundation/NotificationQueue.h>

#include <QCoreApplication>
#include <QDebug>
#include <QTimer>

#include <deque>
#include <mutex>

namespace Foundation
{

struct NotificationQueue::Impl {
    explicit Impl(NotificationCenter& c)
        : center(c)
    {
    }
    // Held by reference, so the center must outlive this state.
    NotificationCenter& center;
    std::mutex mutex;
    std::deque<Notification> asap;
    std::deque<Notification> idle;
    // True from the moment a flush is queued until that flush has taken the list, so a burst of
    // notifications costs one queued call.
    bool asapScheduled = false;
    bool idleScheduled = false;

    static bool matches(const Notification& a, const Notification& b, unsigned mask)
    {
        // Without this test a mask with no criteria would fall through to the final return and
        // match everything.
        if (mask == NoCoalescing)
            return false;
        // Each criterion in the mask must hold: with both name and sender set, the same name from
        // another sender is no match.
        if ((mask & CoalescingOnName) && a.name() != b.name())
            return false;
        if ((mask & CoalescingOnSender) && a.object() != b.object())
            return false;
        return true;
    }

    void dropMatching(const Notification& n, unsigned mask)
    {
        for (auto* q : { &asap, &idle })
            std::erase_if(*q, [&](const Notification& w) { return matches(w, n, mask); });
    }

    bool waitingMatch(const Notification& n, unsigned mask) const
    {
        for (const auto* q : { &asap, &idle })
            for (const auto& w : *q)
                if (matches(w, n, mask))
                    return true;
        return false;
    }

    void post(const Notification& n)
    {
        // One failing observer is logged here, so the rest of a batch is still posted.
        try {
            center.postNotification(n);
        } catch (const std::exception& e) {
            qCritical("exception while posting %s: %s", qPrintable(n.name()), e.what());
        }
    }

    void flush(std::deque<Notification> Impl::*which, bool Impl::*scheduled)
    {
        std::deque<Notification> batch;
        {
            // Taking the list and clearing the flag under one lock means that a notification
            // enqueued by an observer during posting lands in the fresh list and queues a flush of
            // its own.
            std::lock_guard lock(mutex);
            batch.swap(this->*which);
            this->*scheduled = false;
        }
        for (const auto& n : batch)
            post(n);
    }
};

NotificationQueue& NotificationQueue::defaultQueue()
{
    // Never destroyed: at exit the notifications still waiting would release their objects, whose
    // teardown may post to observers whose windows Qt's own statics no longer carry.
    static NotificationQueue* const queue = new NotificationQueue(NotificationCenter::defaultCenter());
    return *queue;
}

NotificationQueue::NotificationQueue(NotificationCenter& center)
    : m_impl(std::make_shared<Impl>(center))
{
}
NotificationQueue::~NotificationQueue() = default;

void NotificationQueue::enqueueNotification(
    const Notification& notification, PostingStyle style, unsigned coalesceMask)
{
    auto* app = QCoreApplication::instance();
    // Without an application object there is no loop to flush from, so both deferred styles post
    // at once too. Matching notifications still waiting are dropped first, since this one replaces
    // them.
    if (style == PostNow || !app) {
        {
            std::lock_guard lock(m_impl->mutex);
            m_impl->dropMatching(notification, coalesceMask);
        }
        // Posted after the lock is released: an observer may enqueue again, and the mutex is not
        // recursive.
        m_impl->post(notification);
        return;
    }
    std::weak_ptr<Impl> weak = m_impl;
    std::lock_guard lock(m_impl->mutex);
    // The notification already waiting wins and keeps its place; the new one is discarded,
    // whichever list holds the match.
    if (m_impl->waitingMatch(notification, coalesceMask))
        return;
    if (style == PostASAP) {
        m_impl->asap.push_back(notification);
        if (!m_impl->asapScheduled) {
            m_impl->asapScheduled = true;
            QMetaObject::invokeMethod(
                app,
                [weak] {
                    if (auto impl = weak.lock())
                        impl->flush(&Impl::asap, &Impl::asapScheduled);
                },
                Qt::QueuedConnection);
        }
    } else {
        m_impl->idle.push_back(notification);
        if (!m_impl->idleScheduled) {
            m_impl->idleScheduled = true;
            // A zero timer started from the main loop fires after the events already waiting.
            QMetaObject::invokeMethod(
                app,
                [weak, app] {
                    QTimer::singleShot(0, app, [weak] {
                        if (auto impl = weak.lock())
                            impl->flush(&Impl::idle, &Impl::idleScheduled);
                    });
                },
                Qt::QueuedConnection);
        }
    }
}

void NotificationQueue::dequeueNotificationsMatching(const Notification& notification, unsigned coalesceMask)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->dropMatching(notification, coalesceMask);
}

} // namespace Foundation
