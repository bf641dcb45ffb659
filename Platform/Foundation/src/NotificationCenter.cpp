#include <Foundation/NotificationCenter.h>

#include <QDebug>
#include <QHash>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace Foundation
{

namespace
{

struct Registration {
    const void* observer;
    QString name;
    const void* sender;
    NotificationCenter::Handler handler;
    bool removed = false;
    // Threads that are delivering to this registration right now (a thread may appear twice
    // when a handler posts again).
    std::vector<std::thread::id> deliveringThreads;
};

} // namespace

struct NotificationCenter::Impl {
    std::mutex mutex;
    std::condition_variable deliveryEnded;
    // Keyed by a running number, so delivery follows the order of registration.
    std::map<std::uint64_t, std::shared_ptr<Registration>> registrations;
    // Each observer's registrations, so removing one observer does not scan everyone's.
    std::unordered_map<const void*, std::vector<std::uint64_t>> byObserver;
    // The registrations by the name they filter on (the empty name takes every name), so a post
    // visits only those of its name: a document being read adds and posts thousands.
    QHash<QString, std::map<std::uint64_t, std::shared_ptr<Registration>>> byName;
    std::uint64_t nextNumber = 0;

    void unindex(std::uint64_t number, const Registration& r)
    {
        auto named = byName.find(r.name);
        if (named == byName.end())
            return;
        named->erase(number);
        if (named->empty())
            byName.erase(named);
    }

    template <class Match> void remove(const void* observer, Match match)
    {
        std::unique_lock lock(mutex);
        auto own = byObserver.find(observer);
        if (own == byObserver.end())
            return;
        std::vector<std::shared_ptr<Registration>> gone;
        std::erase_if(own->second, [&](std::uint64_t number) {
            auto it = registrations.find(number);
            if (!match(*it->second))
                return false;
            it->second->removed = true;
            unindex(number, *it->second);
            gone.push_back(std::move(it->second));
            registrations.erase(it);
            return true;
        });
        if (own->second.empty())
            byObserver.erase(own);
        const auto self = std::this_thread::get_id();
        deliveryEnded.wait(lock, [&] {
            return std::all_of(gone.begin(), gone.end(), [&](const auto& r) {
                return std::all_of(r->deliveringThreads.begin(), r->deliveringThreads.end(),
                    [&](std::thread::id t) { return t == self; });
            });
        });
    }
};

NotificationCenter& NotificationCenter::defaultCenter()
{
    // Never destroyed, as the default queue that posts into it: nothing is delivered or released
    // by a destructor that runs at exit.
    static NotificationCenter* const center = new NotificationCenter;
    return *center;
}

NotificationCenter::NotificationCenter()
    : m_impl(std::make_unique<Impl>())
{
}
NotificationCenter::~NotificationCenter() = default;

void NotificationCenter::addObserver(
    const void* observer, const QString& name, const void* sender, Handler handler)
{
    if (!observer || !handler)
        return;
    auto r = std::make_shared<Registration>();
    r->observer = observer;
    r->name = name;
    r->sender = sender;
    r->handler = std::move(handler);
    std::lock_guard lock(m_impl->mutex);
    const std::uint64_t number = m_impl->nextNumber++;
    m_impl->byObserver[observer].push_back(number);
    m_impl->byName[r->name].emplace(number, r);
    m_impl->registrations.emplace(number, std::move(r));
}

void NotificationCenter::removeObserver(const void* observer)
{
    m_impl->remove(observer, [](const Registration&) { return true; });
}

void NotificationCenter::removeObserver(const void* observer, const QString& name, const void* sender)
{
    m_impl->remove(observer, [&](const Registration& r) {
        return (name.isEmpty() || r.name == name) && (!sender || r.sender == sender);
    });
}

void NotificationCenter::postNotification(const Notification& notification)
{
    const auto self = std::this_thread::get_id();
    std::vector<std::shared_ptr<Registration>> targets;
    {
        std::lock_guard lock(m_impl->mutex);
        static const std::map<std::uint64_t, std::shared_ptr<Registration>> none;
        const auto namedAt = m_impl->byName.constFind(notification.name());
        const auto anyAt
            = notification.name().isEmpty() ? m_impl->byName.constEnd() : m_impl->byName.constFind(QString());
        const auto& named = namedAt == m_impl->byName.constEnd() ? none : *namedAt;
        const auto& any = anyAt == m_impl->byName.constEnd() ? none : *anyAt;
        // Both in registration order: merged, delivery keeps that order across them.
        auto n = named.begin(), a = any.begin();
        while (n != named.end() || a != any.end()) {
            const bool takeNamed = a == any.end() || (n != named.end() && n->first < a->first);
            const std::shared_ptr<Registration>& r = takeNamed ? (n++)->second : (a++)->second;
            if (!r->sender || r->sender == notification.object()) {
                r->deliveringThreads.push_back(self);
                targets.push_back(r);
            }
        }
    }
    auto endDelivery = [&](Registration& r) {
        std::lock_guard lock(m_impl->mutex);
        auto it = std::find(r.deliveringThreads.begin(), r.deliveringThreads.end(), self);
        if (it != r.deliveringThreads.end())
            r.deliveringThreads.erase(it);
        m_impl->deliveryEnded.notify_all();
    };
    std::exception_ptr error;
    for (size_t i = 0; i < targets.size(); ++i) {
        auto& r = *targets[i];
        bool removed;
        {
            std::lock_guard lock(m_impl->mutex);
            removed = r.removed;
        }
        if (!removed && !error) {
            try {
                r.handler(notification);
            } catch (...) {
                // The remaining registrations are released before the exception goes on.
                error = std::current_exception();
            }
        }
        endDelivery(r);
    }
    if (error)
        std::rethrow_exception(error);
}

void NotificationCenter::postNotificationName(
    const QString& name, const void* sender, const QVariantMap& userInfo)
{
    postNotification(Notification(name, sender, userInfo));
}

} // namespace Foundation
