#include <Foundation/UserDefaults.h>

#include <Foundation/Bridge.h>
#include <Foundation/NotificationCenter.h>

#include <CoreFoundation/CFPreferences.h>

#include <QHash>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <type_traits>
#include <unordered_map>

namespace Foundation
{

namespace
{

// Keys made on the fly (rare: keys are nearly always constants) stop being remembered past this
// many, so that the table stays small.
constexpr std::size_t kMaxUnregisteredKeys = 1024;

std::atomic<std::uint64_t> g_lastSerial { 0 };

} // namespace

struct UserDefaults::Impl {
    QString applicationID;
    mutable std::mutex mutex;
    // Never reused, unlike the address: tells this object's entries in the per-thread memo.
    const std::uint64_t serial = ++g_lastSerial;

    // One entry per key seen: its CF string, made once, and its registered value. A node-based
    // map, so an entry stays put once made; its text and CF string never change and can be used
    // outside the lock.
    struct Key {
        QString text;
        CFScoped<CFStringRef> cf;
        std::optional<QVariant> registered;
    };
    std::unordered_map<QString, Key> keys;
    std::size_t unregisteredKeys = 0;
    // Raised, with the mutex held, after each registration.
    std::atomic<std::uint64_t> registrations { 0 };

    // Made once: the identifier never changes. The current application is asked for by its
    // constant, which the preferences store recognises without a string comparison.
    CFScoped<CFStringRef> id;

    // Caller holds the mutex. The text is copied: a key over a caller's buffer may change later.
    Key& addKey(const QString& key)
    {
        const QString text(key.constData(), key.size());
        CFScoped<CFStringRef> cf(createCFString(text));
        Key& k = keys[text];
        k.text = text;
        k.cf = std::move(cf);
        return k;
    }

    // One per thread and slot: the key last seen there, found by the address of its text first,
    // without hashing it, and the value last read for it when that is a number, a boolean or no
    // value at all (the kinds read many times over; others are read each time), current while
    // both counts stay as they were when it was read. Plain data, all zero at first (no serial is
    // 0): the memo needs no set-up and no tear-down, so it is still there for reads from static
    // destructors.
    struct Recent {
        std::uint64_t owner;
        const QChar* text;
        const Key* entry;
        bool hasValue;
        UInt64 changeCount;
        std::uint64_t registrationCount;
        int typeID; // QMetaType::UnknownType (0) for no value
        qlonglong integer;
        double number; // as doubleForKey answers it

        // False, remembering nothing, for a value of another kind.
        bool remember(const QVariant& v, UInt64 changes, std::uint64_t registrations)
        {
            hasValue = false;
            typeID = v.isValid() ? v.typeId() : int(QMetaType::UnknownType);
            switch (typeID) {
            case QMetaType::UnknownType:
                integer = 0;
                number = 0.0;
                break;
            case QMetaType::Bool:
            case QMetaType::Int:
            case QMetaType::LongLong:
                integer = v.toLongLong();
                number = v.toDouble();
                break;
            case QMetaType::Double:
            case QMetaType::Float:
                integer = 0;
                number = v.toDouble();
                break;
            default:
                return false;
            }
            hasValue = true;
            changeCount = changes;
            registrationCount = registrations;
            return true;
        }

        QVariant value() const
        {
            switch (typeID) {
            case QMetaType::Bool:
                return QVariant(integer != 0);
            case QMetaType::Int:
                return QVariant(int(integer));
            case QMetaType::LongLong:
                return QVariant(integer);
            case QMetaType::Double:
                return QVariant(number);
            case QMetaType::Float:
                return QVariant(float(number));
            default:
                return QVariant();
            }
        }
    };

    static_assert(std::is_trivial_v<Recent>);

    // The key's entry, or nullptr when the table is full (then `spare` owns the key's CF string).
    // `slot`, when asked for, is the thread's memo of the key (null when the table is full).
    const Key* entryFor(const QString& key, CFScoped<CFStringRef>& spare, Recent** slot = nullptr)
    {
        // Sets of four, so that a few keys whose texts land on the same set do not keep
        // displacing each other.
        constexpr std::size_t kWays = 4;
        constexpr std::size_t kSets = 64;
        thread_local std::array<Recent, kWays * kSets> recent;
        thread_local std::array<std::uint8_t, kSets> nextWay;
        const auto address = reinterpret_cast<std::uintptr_t>(key.constData());
        const std::size_t set = (address * 0x9E3779B97F4A7C15ULL) >> 58; // 64 sets
        Recent* const ways = &recent[set * kWays];
        if (slot)
            *slot = nullptr;
        for (std::size_t way = 0; way < kWays; ++way) {
            Recent& r = ways[way];
            if (r.owner == serial && r.text == key.constData() && r.entry->text.size() == key.size()
                && std::memcmp(r.entry->text.constData(), key.constData(), sizeof(QChar) * key.size()) == 0) {
                if (slot)
                    *slot = &r;
                return r.entry;
            }
        }
        Recent& r = ways[nextWay[set]++ % kWays];
        const Key* entry = nullptr;
        {
            std::lock_guard lock(mutex);
            if (auto it = keys.find(key); it != keys.end()) {
                entry = &it->second;
            } else if (unregisteredKeys < kMaxUnregisteredKeys) {
                entry = &addKey(key);
                ++unregisteredKeys;
            }
        }
        if (!entry) {
            spare.reset(createCFString(key));
            return nullptr;
        }
        r.owner = serial;
        r.text = key.constData();
        r.entry = entry;
        r.hasValue = false;
        if (slot)
            *slot = &r;
        return entry;
    }

    CFStringRef cfKey(
        const QString& key, const Key*& entry, CFScoped<CFStringRef>& spare, Recent** slot = nullptr)
    {
        entry = entryFor(key, spare, slot);
        return entry ? entry->cf.get() : spare.get();
    }

    // The thread's memo of the key when it holds the key's current value (read now and
    // remembered when it was not current); else null, and `uncached` holds the value.
    const Recent* currentMemo(const QString& key, QVariant& uncached)
    {
        // The counts are taken before the value is read: a change after them makes the value
        // remembered below stale at the next read, never the other way round.
        const UInt64 changes = _CFPreferencesGetChangeCount();
        const std::uint64_t registrationCount = registrations.load(std::memory_order_acquire);
        const Key* entry;
        CFScoped<CFStringRef> spare;
        Recent* memo;
        const CFStringRef k = cfKey(key, entry, spare, &memo);
        if (memo && memo->hasValue && memo->changeCount == changes
            && memo->registrationCount == registrationCount)
            return memo;
        uncached = storedValue(k);
        if (!uncached.isValid())
            uncached = registeredValue(entry, key);
        return memo && memo->remember(uncached, changes, registrationCount) ? memo : nullptr;
    }

    QVariant currentValue(const QString& key)
    {
        QVariant uncached;
        const Recent* memo = currentMemo(key, uncached);
        return memo ? memo->value() : uncached;
    }

    QVariant storedValue(CFStringRef cfKey) const
    {
        CFScoped<CFPropertyListRef> v(CFPreferencesCopyAppValue(cfKey, id.get()));
        return toQVariant(v.get());
    }

    QVariant registeredValue(const Key* k, const QString& key) const
    {
        std::lock_guard lock(mutex);
        if (!k) {
            const auto it = keys.find(key);
            k = it == keys.end() ? nullptr : &it->second;
        }
        return k && k->registered ? *k->registered : QVariant();
    }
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
    for (auto it = defaults.begin(); it != defaults.end(); ++it) {
        const auto found = m_impl->keys.find(it.key());
        Impl::Key& k = found == m_impl->keys.end() ? m_impl->addKey(it.key()) : found->second;
        if (found != m_impl->keys.end() && !k.registered)
            --m_impl->unregisteredKeys;
        k.registered = it.value();
    }
    m_impl->registrations.fetch_add(1, std::memory_order_release);
}

QVariantMap UserDefaults::registeredDefaults() const
{
    std::lock_guard lock(m_impl->mutex);
    QVariantMap all;
    for (const auto& [key, k] : m_impl->keys)
        if (k.registered)
            all.insert(key, *k.registered);
    return all;
}

QVariant UserDefaults::persistentObjectForKey(const QString& key) const
{
    const Impl::Key* entry;
    CFScoped<CFStringRef> spare;
    return m_impl->storedValue(m_impl->cfKey(key, entry, spare));
}

QVariant UserDefaults::objectForKey(const QString& key) const
{
    return m_impl->currentValue(key);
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

namespace
{

double doubleOf(const QVariant& v)
{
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

} // namespace

double UserDefaults::doubleForKey(const QString& key) const
{
    // Numbers are read most, many times each while building a document: answered straight from
    // the memo.
    QVariant uncached;
    const Impl::Recent* memo = m_impl->currentMemo(key, uncached);
    return memo ? memo->number : doubleOf(uncached);
}

float UserDefaults::floatForKey(const QString& key) const
{
    return static_cast<float>(doubleForKey(key));
}

qlonglong UserDefaults::integerForKey(const QString& key) const
{
    const QVariant v = m_impl->currentValue(key);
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
    const QVariant v = m_impl->currentValue(key);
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
    const Impl::Key* entry;
    CFScoped<CFStringRef> spare;
    const CFStringRef cfKey = m_impl->cfKey(key, entry, spare);
    if (!value.isValid()) {
        CFPreferencesSetAppValue(cfKey, nullptr, app);
    } else {
        CFScoped<CFTypeRef> v(createCFValue(value));
        if (!v)
            return;
        CFPreferencesSetAppValue(cfKey, v.get(), app);
    }
    NotificationCenter::defaultCenter().postNotificationName(
        QStringLiteral("NSUserDefaultsDidChangeNotification"), this);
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
