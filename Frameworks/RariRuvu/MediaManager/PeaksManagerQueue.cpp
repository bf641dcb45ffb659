/*
 * Keeps an ordered list of managers of which the front one alone is started, stopped and resumed
 * here. Notifications registered in the constructor drive it: a transport start stops the front
 * manager, and a transport stop resumes it. A manager that is allowed to build while playing is
 * left running through both. Adding and removing follow the same transport flag, so the front
 * manager's state depends on the last accepted transport notification as well as on its place in
 * the list.
 */
#include "PeaksManagerQueue.h"

#include "AudioSource.h"
#include "PeaksManager.h"

#include <AppKit/Application.h>
#include <Foundation/NotificationCenter.h>

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <typeinfo>

const QString WillStartTransportNotification = QStringLiteral("Will Start Transport");
const QString DidStopTransportNotification = QStringLiteral("Did Stop Transport");

namespace
{

// Compared with the whole demangled name, so a class of this name inside a namespace would not
// match.
const QString kLoopModelClassName = QStringLiteral("LoopModel");

// The document model lies above this folder: its class is known only by name.
QString classNameOf(const Foundation::Notification& notification)
{
    const std::shared_ptr<Foundation::Object> sender = notification.sender();
    if (!sender)
        return {};
    const Foundation::Object& object = *sender;
    int status = 0;
    char* name = abi::__cxa_demangle(typeid(object).name(), nullptr, nullptr, &status);
    // A failed demangling gives an empty string, which matches no class name, so the transport
    // handlers ignore that notification. The demangler allocates the name with malloc, hence free,
    // which also accepts null.
    const QString result = status == 0 && name ? QString::fromUtf8(name) : QString();
    std::free(name);
    return result;
}

} // namespace

PeaksManagerQueue& PeaksManagerQueue::sharedQueue()
{
    static PeaksManagerQueue* queue = new PeaksManagerQueue(); // lives until the process ends
    return *queue;
}

PeaksManagerQueue::PeaksManagerQueue()
{
    observe();
}

PeaksManagerQueue::~PeaksManagerQueue()
{
    Foundation::NotificationCenter::defaultCenter().removeObserver(this);
}

void PeaksManagerQueue::observe()
{
    auto& center = Foundation::NotificationCenter::defaultCenter();
    center.addObserver(this, WillStartTransportNotification, nullptr,
        [this](const Foundation::Notification& n) { _transportStarting(n.object(), classNameOf(n)); });
    center.addObserver(this, DidStopTransportNotification, nullptr,
        [this](const Foundation::Notification& n) { _transportStopped(n.object(), classNameOf(n)); });
    center.addObserver(this, AppKit::NSApplicationWillTerminateNotification, nullptr,
        [this](const Foundation::Notification&) { _applicationWillTerminate(); });
    m_observing = true;
}

bool PeaksManagerQueue::contains(const PeaksManager* manager) const
{
    return std::find(m_array.begin(), m_array.end(), manager) != m_array.end();
}

void PeaksManagerQueue::addPeaksManager(PeaksManager* manager)
{
    if (!manager || !manager->audioSource() || manager->audioSource()->offline())
        return;
    // Adding a manager twice keeps its first place, but the step below still runs, so a repeated
    // call can start the head again.
    if (!contains(manager))
        m_array.push_back(manager);
    if (head() == manager && (m_transportStopped || manager->allowedToBuildPeaksInBackgroundWhilePlaying())) {
        manager->_startPeriodicPeakBuilding();
        manager->_resumePeriodicPeakBuilding();
    }
}

void PeaksManagerQueue::removePeaksManager(PeaksManager* manager)
{
    const auto found = std::find(m_array.begin(), m_array.end(), manager);
    if (found == m_array.end())
        return;
    // Stopped before it is erased. The pointer found is then gone from the list, and the front
    // manager is looked up anew, since it may be a different one.
    manager->_stopPeriodicPeakBuilding();
    m_array.erase(found);
    if (!m_array.empty() && m_transportStopped)
        m_array.front()->_resumePeriodicPeakBuilding();
}

void PeaksManagerQueue::_transportStarting(const void* sender, const QString& senderClassName)
{
    if (!sender || senderClassName != kLoopModelClassName)
        return;
    if (!m_array.empty() && !m_array.front()->allowedToBuildPeaksInBackgroundWhilePlaying())
        m_array.front()->_stopPeriodicPeakBuilding();
    m_transportStopped = false;
}

void PeaksManagerQueue::_transportStopped(const void* sender, const QString& senderClassName)
{
    if (!sender || senderClassName != kLoopModelClassName)
        return;
    m_transportStopped = true;
    if (!m_array.empty() && !m_array.front()->allowedToBuildPeaksInBackgroundWhilePlaying())
        m_array.front()->_resumePeriodicPeakBuilding();
}

void PeaksManagerQueue::_applicationWillTerminate()
{
    Foundation::NotificationCenter::defaultCenter().removeObserver(this);
    m_observing = false;
    // The list is emptied before any manager is stopped, so a manager that removes itself while
    // stopping finds nothing to erase and cannot disturb this loop.
    const std::vector<PeaksManager*> managers = std::move(m_array);
    m_array.clear();
    for (PeaksManager* manager : managers)
        manager->_stopPeriodicPeakBuilding();
}

void PeaksManagerQueue::_applicationWillBecomeActive()
{
    if (!m_array.empty() && m_transportStopped)
        m_array.front()->_resumePeriodicPeakBuilding();
}

void PeaksManagerQueue::_applicationWillResignActive()
{
    if (!m_array.empty())
        m_array.front()->_stopPeriodicPeakBuilding();
}
