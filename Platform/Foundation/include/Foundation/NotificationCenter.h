#pragma once
// Synchronous notifications: postNotification delivers on the poster's thread to every matching
// observer before it returns. Observers are identified by an address (usually `this`) and filter
// by name and by sender identity.

#include <Foundation/Object.h>

#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>

namespace Foundation
{

class Notification
{
public:
    Notification() = default;
    Notification(QString name, const void* object, QVariantMap userInfo = {})
        : m_name(std::move(name))
        , m_object(object)
        , m_userInfo(std::move(userInfo))
    {
    }
    // The sender as a shared object, so that receivers can use it.
    Notification(QString name, std::shared_ptr<Object> sender, QVariantMap userInfo = {})
        : m_name(std::move(name))
        , m_object(sender.get())
        , m_sender(std::move(sender))
        , m_userInfo(std::move(userInfo))
    {
    }

    const QString& name() const { return m_name; }
    // The sender's identity (may be null).
    const void* object() const { return m_object; }
    // The sender when it was posted as a shared object, cast to T; else null.
    template <class T = Object> std::shared_ptr<T> sender() const
    {
        return std::dynamic_pointer_cast<T>(m_sender);
    }
    const QVariantMap& userInfo() const { return m_userInfo; }

private:
    QString m_name;
    const void* m_object = nullptr;
    std::shared_ptr<Object> m_sender;
    QVariantMap m_userInfo;
};

class NotificationCenter
{
public:
    using Handler = std::function<void(const Notification&)>;

    static NotificationCenter& defaultCenter();

    NotificationCenter();
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    // An empty name matches every name; a null sender matches every sender.
    void addObserver(const void* observer, const QString& name, const void* sender, Handler handler);
    // Removes every registration of the observer. Never returns while the observer's handler is
    // running on another thread, so the observer may be destroyed right after; its own handler
    // may remove it (then no further delivery reaches it).
    void removeObserver(const void* observer);
    // Removes the registrations that match name (empty: any) and sender (null: any).
    void removeObserver(const void* observer, const QString& name, const void* sender);

    // Delivers to the matching observers, in the order they were added, on this thread.
    void postNotification(const Notification& notification);
    void postNotificationName(const QString& name, const void* sender, const QVariantMap& userInfo = {});

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace Foundation
