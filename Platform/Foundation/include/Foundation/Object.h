#pragma once
// Base of every front class. Front objects are held by std::shared_ptr; what must not keep an
// object alive (delegates, observers, back pointers) holds a weak_ptr or a plain pointer.
//
// Key-value observing: an object announces a change of one of its values, named by a run-time
// string key, with willChangeValueForKey before and didChangeValueForKey after the change; every
// observer registered on that object for that key, or for a key whose value follows it
// (keysAffectingValueForKey), is told of both, in order. A registration ends when it is removed,
// when the object goes or when the observer goes. Observing is not thread-safe: register,
// announce and destroy on the thread that edits the object (the main thread, or under the lock
// that guards the object).

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace Foundation
{

class KeyValueObserver;

class Object : public std::enable_shared_from_this<Object>
{
public:
    Object();
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;
    virtual ~Object();

    // Text for logs and debugging; the class name and address by default.
    virtual QString description() const;

    // shared_from_this cast to a derived type; null when the object is not held by a shared_ptr.
    template <class T> std::shared_ptr<T> sharedAs()
    {
        return std::dynamic_pointer_cast<T>(weak_from_this().lock());
    }

    // Registers observer (not retained) for key; registering twice tells it twice.
    void addObserver(KeyValueObserver* observer, const QString& key);
    // Removes one registration of observer for key; nothing when there is none.
    void removeObserver(KeyValueObserver* observer, const QString& key);

    void willChangeValueForKey(const QString& key);
    void didChangeValueForKey(const QString& key);

    // The keys whose changes also change the value of key (its observers are told of them
    // too, once per change); none by default. Followed transitively.
    virtual QStringList keysAffectingValueForKey(const QString& key) const;

private:
    friend class KeyValueObserver;
    struct Registration {
        KeyValueObserver* observer;
        QString key;
    };

    void announce(const QString& changedKey, bool prior);
    bool keyFollows(const QString& observedKey, const QString& changedKey) const;
    void forget(KeyValueObserver* observer);

    std::vector<Registration> m_registrations;
};

// Receives the change announcements of the objects it is registered on.
class KeyValueObserver
{
public:
    KeyValueObserver() = default;
    KeyValueObserver(const KeyValueObserver&) = delete;
    KeyValueObserver& operator=(const KeyValueObserver&) = delete;
    // Ends every registration of this observer.
    virtual ~KeyValueObserver();

    // prior: true for the will-change announcement, false for the did-change one. key is the
    // key the observer registered for, also when the change was of a key it follows.
    virtual void observeValueForKey(const QString& key, Object* object, bool prior) = 0;

private:
    friend class Object;
    // One entry per registration.
    std::vector<Object*> m_observedObjects;
};

using ObjectRef = std::shared_ptr<Object>;

} // namespace Foundation
