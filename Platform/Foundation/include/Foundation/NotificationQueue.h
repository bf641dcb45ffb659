#pragma once
// Notifications posted later on the main thread, through a notification center: as soon as
// possible (the next turn of the main event loop) or when idle (after the events already
// waiting), with coalescing of equal notifications still in the queue.

#include <Foundation/NotificationCenter.h>

#include <memory>

namespace Foundation
{

class NotificationQueue
{
public:
    enum PostingStyle { PostWhenIdle = 1, PostASAP = 2, PostNow = 3 };
    enum Coalescing : unsigned { NoCoalescing = 0, CoalescingOnName = 1, CoalescingOnSender = 2 };

    // The main thread's queue, posting to NotificationCenter::defaultCenter().
    static NotificationQueue& defaultQueue();

    explicit NotificationQueue(NotificationCenter& center);
    ~NotificationQueue();
    NotificationQueue(const NotificationQueue&) = delete;
    NotificationQueue& operator=(const NotificationQueue&) = delete;

    // Callable from any thread. With coalescing, a notification equal (by the mask) to one still
    // waiting is dropped; PostNow first drops the waiting equals and posts at once on the caller.
    void enqueueNotification(const Notification& notification, PostingStyle style,
        unsigned coalesceMask = CoalescingOnName | CoalescingOnSender);
    // Drops the waiting notifications equal to this one by the mask.
    void dequeueNotificationsMatching(const Notification& notification, unsigned coalesceMask);

private:
    struct Impl;
    std::shared_ptr<Impl> m_impl;
};

} // namespace Foundation
