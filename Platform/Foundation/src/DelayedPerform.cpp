// Delayed calls on the scheduling thread's loop. The cancellable ones are kept in a registry by
// target and selector; each is run by a single-shot timer that first checks it was not cancelled.

#include <Foundation/Thread.h>

#include <QDebug>
#include <QTimer>

#include <cmath>
#include <cstdint>
#include <limits>
#include <list>
#include <mutex>

namespace Foundation
{
namespace
{

struct Request {
    std::uint64_t id;
    const void* target;
    QString selector;
    double delayInSeconds;
};

std::mutex gRequestsMutex;
std::list<Request> gRequests;
std::uint64_t gNextId = 1;

// Removes the request; false when it was cancelled (it is then no longer listed).
bool take(std::uint64_t id)
{
    const std::lock_guard<std::mutex> guard(gRequestsMutex);
    for (auto it = gRequests.begin(); it != gRequests.end(); ++it)
        if (it->id == id) {
            gRequests.erase(it);
            return true;
        }
    return false;
}

int milliseconds(double delayInSeconds)
{
    const double ms = delayInSeconds > 0.0 ? delayInSeconds * 1000.0 : 0.0;
    return ms < double(std::numeric_limits<int>::max()) ? int(std::ceil(ms))
                                                        : std::numeric_limits<int>::max();
}

// Runs fn, logging what it throws: a delayed call has no caller to hand it to.
void runLogged(const std::function<void()>& fn)
{
    try {
        fn();
    } catch (const std::exception& e) {
        qCritical("exception in a delayed call: %s", e.what());
    } catch (...) {
        qCritical("unknown exception in a delayed call");
    }
}

} // namespace

void performAfterDelay(std::function<void()> fn, double delayInSeconds)
{
    QTimer::singleShot(milliseconds(delayInSeconds), [fn = std::move(fn)] { runLogged(fn); });
}

void performSelectorAfterDelay(
    const void* target, const QString& selector, std::function<void()> fn, double delayInSeconds)
{
    std::uint64_t id;
    {
        const std::lock_guard<std::mutex> guard(gRequestsMutex);
        id = gNextId++;
        gRequests.push_back({ id, target, selector, delayInSeconds });
    }
    QTimer::singleShot(milliseconds(delayInSeconds), [id, fn = std::move(fn)] {
        if (take(id))
            runLogged(fn);
    });
}

void cancelPreviousPerformRequests(const void* target)
{
    const std::lock_guard<std::mutex> guard(gRequestsMutex);
    gRequests.remove_if([target](const Request& r) { return r.target == target; });
}

void cancelPreviousPerformRequests(const void* target, const QString& selector)
{
    const std::lock_guard<std::mutex> guard(gRequestsMutex);
    gRequests.remove_if([&](const Request& r) { return r.target == target && r.selector == selector; });
}

std::vector<PendingPerformRequest> pendingPerformRequests(const void* target)
{
    const std::lock_guard<std::mutex> guard(gRequestsMutex);
    std::vector<PendingPerformRequest> pending;
    for (const Request& r : gRequests)
        if (r.target == target)
            pending.push_back({ r.selector, r.delayInSeconds });
    return pending;
}

} // namespace Foundation
