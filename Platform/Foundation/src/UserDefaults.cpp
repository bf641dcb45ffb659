#include <Foundation/UserDefaults.h>

#include <Foundation/Bridge.h>

#include <CoreFoundation/CFPreferences.h>

#include <QHash>

#include <cmath>
#include <mutex>

namespace Foundation
{

struct UserDefaults::Impl {
    QString applicationID;
    mutable std::mutex mutex;
    // Hashed: every read that finds no stored value looks here.
    QHash<QString, QVariant> registered;

    // Made once: the identifier never changes. The current application is asked for by its
    // constant, which the preferences store recognises without a string comparison.
    CFScoped<CFStringRef> id;
};

UserDefaults& UserDefaults::standardUserDefaults()
{
    static UserDefaults defaults { QString() };
    return defaults;
}

UserDefaults::UserDefaults(QString applicationID)
    : m_impl(std::make_unique<Impl>())
{
    m_impl->applicationID = std::move(applicationID);
    m_impl->id.reset(m_impl->applicationID.isEmpty()
            ? static_cast<CFStringRef>(CFRetain(kCFPreferencesCurrentApplication))
            : createCFString(m_impl->applicationID));
}

UserDefaults::~UserDefaults() = default;

const QString& UserDefaults::applicationID() const
{
    return m_impl->applicationID;
}

void UserDefaults::registerDefaults(const QVariantMap& defaults)
{
    std::lock_guard lock(m_impl->mutex);
    for (auto it = defaults.begin(); it != defaults.end(); ++it)
        m_impl->registered.insert(it.key(), it.value());
}

QVariantMap UserDefaults::registeredDefaults() const
{
    std::lock_guard lock(m_impl->mutex);
    QVariantMap all;
    for (auto it = m_impl->registered.begin(); it != m_impl->registered.end(); ++it)
        all.insert(it.key(), it.value());
    return all;
}

QVariant UserDefaults::persistentObjectForKey(const QString& key) const
{
    const CFStringRef app = m_impl->id.get();
    CFScoped<CFStringRef> k(createCFString(key));
    CFScoped<CFPropertyListRef> v(CFPreferencesCopyAppValue(k.get(), app));
    return toQVariant(v.get());
}

QVariant UserDefaults::objectForKey(const QString& key) const
{
    QVariant v = persistentObjectForKey(key);
    if (v.isValid())
        return v;
    std::lock_guard lock(m_impl->mutex);
    return m_impl->registered.value(key);
}

QString UserDefaults::stringForKey(const QString& key) const
{
    const QVariant v = objectForKey(key);
    switch (v.typeId()) {
    case QMetaType::QString:
        return v.toString();
    case QMetaType::LongLong:
    case QMetaType::Int:
    case QMetaType::Double:
        return v.toString();
    default:
        return {};
    }
}

QVariantList UserDefaults::arrayForKey(const QString& key) const
{
    const QVariant v = objectForKey(key);
    return v.typeId() == QMetaType::QVariantList || v.typeId() == QMetaType::QStringList ? v.toList()
                                                                                         : QVariantList();
}

QVariantMap UserDefaults::dictionaryForKey(const QString& key) const
{
    const QVariant v = objectForKey(key);
    return v.typeId() == QMetaType::QVariantMap ? v.toMap() : QVariantMap();
}

QByteArray UserDefaults::dataForKey(const QString& key) const
{
    const QVariant v = objectForKey(key);
    return v.typeId() == QMetaType::QByteArray ? v.toByteArray() : QByteArray();
}

double UserDefaults::doubleForKey(const QString& key) const
{
    const QVariant v = objectForKey(key);
    switch (v.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Double:
    case QMetaType::Float:
        return v.toDouble();
    case QMetaType::QString: {
        bool ok = false;
        const double d = v.toString().trimmed().toDouble(&ok);
        return ok ? d : 0.0;
    }
    default:
        return 0.0;
    }
}

float UserDefaults::floatForKey(const QString& key) const
{
    return static_cast<float>(doubleForKey(key));
}

qlonglong UserDefaults::integerForKey(const QString& key) const
{
    const QVariant v = objectForKey(key);
    switch (v.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::LongLong:
        return v.toLongLong();
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = v.toDouble();
        return std::isfinite(d) && std::fabs(d) < 9.2e18 ? static_cast<qlonglong>(d) : 0;
    }
    case QMetaType::QString: {
        bool ok = false;
        const QString s = v.toString().trimmed();
        const qlonglong i = s.toLongLong(&ok);
        if (ok)
            return i;
        const double d = s.toDouble(&ok);
        return ok && std::isfinite(d) && std::fabs(d) < 9.2e18 ? static_cast<qlonglong>(d) : 0;
    }
    default:
        return 0;
    }
}

bool UserDefaults::boolForKey(const QString& key) const
{
    const QVariant v = objectForKey(key);
    switch (v.typeId()) {
    case QMetaType::Bool:
        return v.toBool();
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Double:
    case QMetaType::Float:
        return v.toDouble() != 0.0;
    case QMetaType::QString: {
        const QString s = v.toString().trimmed();
        if (s.compare(QLatin1String("YES"), Qt::CaseInsensitive) == 0
            || s.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
            return true;
        bool ok = false;
        const double d = s.toDouble(&ok);
        return ok && d != 0.0;
    }
    default:
        return false;
    }
}

void UserDefaults::setObject(const QVariant& value, const QString& key)
{
    const CFStringRef app = m_impl->id.get();
    CFScoped<CFStringRef> k(createCFString(key));
    if (!value.isValid()) {
        CFPreferencesSetAppValue(k.get(), nullptr, app);
        return;
    }
    CFScoped<CFTypeRef> v(createCFValue(value));
    if (v)
        CFPreferencesSetAppValue(k.get(), v.get(), app);
}

void UserDefaults::setInteger(qlonglong value, const QString& key)
{
    setObject(QVariant(value), key);
}

void UserDefaults::setFloat(float value, const QString& key)
{
    setObject(QVariant(static_cast<double>(value)), key);
}

void UserDefaults::setDouble(double value, const QString& key)
{
    setObject(QVariant(value), key);
}

void UserDefaults::setBool(bool value, const QString& key)
{
    setObject(QVariant(value), key);
}

void UserDefaults::removeObjectForKey(const QString& key)
{
    setObject(QVariant(), key);
}

bool UserDefaults::synchronize()
{
    const CFStringRef app = m_impl->id.get();
    return CFPreferencesAppSynchronize(app);
}

} // namespace Foundation
