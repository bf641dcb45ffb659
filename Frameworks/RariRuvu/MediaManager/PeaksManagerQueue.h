#pragma once
// PeaksManagerQueue: the one queue of peaks managers that build in idle time. Only the head
// builds, and only while the transport is stopped, so overview building never competes with
// playback. Managers join and leave it themselves; a manager leaves before it goes, so the queue
// holds plain pointers. Main thread.

#include <QString>

#include <vector>

class PeaksManager;

// Posted by the playback framework with the document model as object.
extern const QString WillStartTransportNotification; // "Will Start Transport"
extern const QString DidStopTransportNotification; // "Did Stop Transport"

class PeaksManagerQueue
{
public:
    static PeaksManagerQueue& sharedQueue();

    PeaksManagerQueue();
    ~PeaksManagerQueue();
    PeaksManagerQueue(const PeaksManagerQueue&) = delete;
    PeaksManagerQueue& operator=(const PeaksManagerQueue&) = delete;

    void addPeaksManager(PeaksManager* manager);
    void removePeaksManager(PeaksManager* manager);
    bool contains(const PeaksManager* manager) const;
    PeaksManager* head() const { return m_array.empty() ? nullptr : m_array.front(); }
    bool transportStopped() const { return m_transportStopped; }

    // The transport notifications count only with a document model ("LoopModel") as sender.
    void _transportStarting(const void* sender, const QString& senderClassName);
    void _transportStopped(const void* sender, const QString& senderClassName);
    void _applicationWillTerminate();
    void _applicationWillBecomeActive();
    void _applicationWillResignActive();

private:
    void observe();

    std::vector<PeaksManager*> m_array;
    bool m_transportStopped = true;
    bool m_observing = false;
};
