/*
 * Lets observers register for a key of an object and tells them before and after its value
 * changes. The link is kept on both sides: the object stores observer and key, and the observer
 * stores the object once per registration. Whichever side dies first uses its own list to remove
 * itself from the other. A change is announced to observers of the changed key and of keys that
 * depend on it.
 */
#include <Foundation/Object.h>

#include <algorithm>
#include <typeinfo>

namespace Foundation
{

Object::Object() = default;

Object::~Object()
{
    // An observer registered for two keys lists this object twice, so each registration erases
    // exactly one entry.
    for (const Registration& registration : m_registrations) {
        auto& observed = registration.observer->m_observedObjects;
        observed.erase(std::find(observed.begin(), observed.end(), this));
    }
}

QString Object::description() const
{
    return QStringLiteral("<%1: %2>")
        .arg(QString::fromLatin1(typeid(*this).name()))
        .arg(reinterpret_cast<quintptr>(this), 0, 16);
}

void Object::addObserver(KeyValueObserver* observer, const QString& key)
{
    if (!observer)
        return;
    // Duplicates are not filtered: the same observer and key added twice is told twice and needs
    // two removals.
    m_registrations.push_back({ observer, key });
    observer->m_observedObjects.push_back(this);
}

void Object::removeObserver(KeyValueObserver* observer, const QString& key)
{
    const auto found = std::find_if(m_registrations.begin(), m_registrations.end(),
        [&](const Registration& r) { return r.observer == observer && r.key == key; });
    if (found == m_registrations.end())
        return;
    m_registrations.erase(found);
    auto& observed = observer->m_observedObjects;
    observed.erase(std::find(observed.begin(), observed.end(), this));
}

void Object::forget(KeyValueObserver* observer)
{
    // Clears only this side; the observer's destructor, which calls this, clears its own list.
    std::erase_if(m_registrations, [observer](const Registration& r) { return r.observer == observer; });
}

void Object::willChangeValueForKey(const QString& key)
{
    announce(key, true);
}

void Object::didChangeValueForKey(const QString& key)
{
    announce(key, false);
}

QStringList Object::keysAffectingValueForKey(const QString&) const
{
    return {};
}

// True when observedKey is changedKey or depends on it, directly or through other keys. If "a" is
// affected by "b" and "b" by "c", a change of "c" reaches observers of "a": the pending list goes
// from a to b to c.
bool Object::keyFollows(const QString& observedKey, const QString& changedKey) const
{
    // Breadth-first over the affecting keys; the visited list stops cycles.
    QStringList pending { observedKey };
    QStringList visited;
    while (!pending.isEmpty()) {
        const QString key = pending.takeFirst();
        if (key == changedKey)
            return true;
        if (visited.contains(key))
            continue;
        visited.append(key);
        pending.append(keysAffectingValueForKey(key));
    }
    return false;
}

void Object::announce(const QString& changedKey, bool prior)
{
    if (m_registrations.empty())
        return;
    // An observer may remove registrations (its own or others') while it is told: work on a
    // snapshot and skip what is no longer registered.
    const std::vector<Registration> snapshot = m_registrations;
    for (const Registration& registration : snapshot) {
        if (!keyFollows(registration.key, changedKey))
            continue;
        const bool stillRegistered
            = std::any_of(m_registrations.begin(), m_registrations.end(), [&](const Registration& r) {
                  // Compared by value, because a removal shifts the entries of the live list and
                  // an addition may reallocate it.
                  return r.observer == registration.observer && r.key == registration.key;
              });
        if (stillRegistered)
            registration.observer->observeValueForKey(registration.key, this, prior);
    }
}

KeyValueObserver::~KeyValueObserver()
{
    // Each observed object drops all registrations of this observer at once.
    while (!m_observedObjects.empty()) {
        Object* object = m_observedObjects.back();
        object->forget(this);
        std::erase(m_observedObjects, object);
    }
}

} // namespace Foundation
