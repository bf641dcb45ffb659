/*
 * Keeps the values of one marker and announces changes to them to key-value observers. The setters
 * pass their key and field to change(), which does the storing, and nil values go through the same
 * setters. Duration is worked out on request, so it is tied to the two keys it depends on.
 */
#include "KNTimeMarker.h"

#include <Foundation/Exception.h>

std::shared_ptr<KNTimeMarker> KNTimeMarker::create()
{
    return std::shared_ptr<KNTimeMarker>(new KNTimeMarker());
}

template <class T> void KNTimeMarker::change(const char* key, T& field, const T& value)
{
    const QString name = QString::fromLatin1(key);
    // The store has to sit between the two calls. Observers are told even when the new value
    // equals the old one.
    willChangeValueForKey(name);
    field = value;
    didChangeValueForKey(name);
}

void KNTimeMarker::setTime(double frames)
{
    change("time", m_inPoint, frames);
}

void KNTimeMarker::setOutPoint(double frames)
{
    change("outPoint", m_outPoint, frames);
}

void KNTimeMarker::setLabel(const QString& label)
{
    change("label", m_label, label);
}

void KNTimeMarker::setComment(const QString& comment)
{
    change("comment", m_comment, comment);
}

void KNTimeMarker::setColor(int color)
{
    change("color", m_color, color);
}

void KNTimeMarker::setType(int type)
{
    change("type", m_type, type);
}

double KNTimeMarker::duration() const
{
    // An in point of 10 and an out point of 19 give 19 - 10 + 1 = 10 frames.
    return m_outPoint > 0.0 ? m_outPoint - m_inPoint + 1.0 : 0.0;
}

QStringList KNTimeMarker::keysAffectingValueForKey(const QString& key) const
{
    if (key == QLatin1String("duration"))
        return { QStringLiteral("time"), QStringLiteral("outPoint") };
    return Object::keysAffectingValueForKey(key);
}

void KNTimeMarker::setNilValueForKey(const QString& key)
{
    if (key == QLatin1String("time"))
        setTime(0.0);
    else if (key == QLatin1String("outPoint"))
        setOutPoint(0.0);
    else if (key == QLatin1String("color"))
        setColor(0);
    else if (key == QLatin1String("type"))
        setType(0);
    else
        Foundation::Exception(Foundation::NSInvalidArgumentException,
            QStringLiteral("KNTimeMarker: could not set nil as the value for the key %1").arg(key))
            .raise();
}
