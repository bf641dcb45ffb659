#pragma once
// The application's defaults over the CF preferences store: user values persist; registered
// values (the registration domain) live in memory only and answer for keys without a user
// value. Safe to call from any thread.

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <memory>

namespace Foundation
{

class UserDefaults
{
public:
    // Defaults of the running application (its main bundle's identifier).
    static UserDefaults& standardUserDefaults();

    explicit UserDefaults(QString applicationID);
    ~UserDefaults();
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    // Merges into the registration domain (later registrations replace equal keys).
    void registerDefaults(const QVariantMap& defaults);
    QVariantMap registeredDefaults() const;

    // The user value, else the registered value, else an invalid QVariant.
    QVariant objectForKey(const QString& key) const;
    // The user's own value only (the registration domain is not asked).
    QVariant persistentObjectForKey(const QString& key) const;

    // Typed reads answer the zero value (null, 0, 0.0, false) when the key has no value or
    // the value is not of a fitting kind.
    QString stringForKey(const QString& key) const; // strings; numbers as their text
    QVariantList arrayForKey(const QString& key) const;
    QVariantMap dictionaryForKey(const QString& key) const;
    QByteArray dataForKey(const QString& key) const;
    qlonglong integerForKey(const QString& key) const; // numbers, booleans and numeric strings
    float floatForKey(const QString& key) const;
    double doubleForKey(const QString& key) const;
    bool boolForKey(const QString& key) const; // also "YES"/"true" (any case) and non-zero numbers

    // An invalid QVariant removes the user value. Values that are not property-list values are
    // ignored.
    void setObject(const QVariant& value, const QString& key);
    void setInteger(qlonglong value, const QString& key);
    void setFloat(float value, const QString& key);
    void setDouble(double value, const QString& key);
    void setBool(bool value, const QString& key);
    void removeObjectForKey(const QString& key);

    // Writes the user values to disk; false when that failed.
    bool synchronize();

    const QString& applicationID() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace Foundation
