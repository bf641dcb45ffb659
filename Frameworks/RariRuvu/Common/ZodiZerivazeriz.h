#pragma once
// The one gateway to the application's settings: class methods over the standard user
// defaults, plus the start-up work that makes them usable (palette, factory defaults,
// carried-over and migrated values). Callable from any thread, except initializeDefaults
// (main thread, at launch).

#include <QColor>
#include <QDateTime>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <cstdint>

class ZodiZerivazeriz
{
public:
    static void initializeDefaults();
    static void synchronize();

    static QVariant objectForKey(const QString& key);
    static void setObject(const QVariant& value, const QString& key);

    // Colours and calendar dates (a QDateTime with its time zone) are stored as keyed
    // archives; an invalid answer means the key has no value. Data that is not such an archive
    // throws Foundation::Exception (NSInvalidUnarchiveOperationException).
    static QColor colorForKey(const QString& key);
    static void setColor(const QColor& color, const QString& key);
    static QDateTime calendarDateForKey(const QString& key);
    static void setCalendarDate(const QDateTime& date, const QString& key);
    // Plain dates are stored as property-list dates.
    static QDateTime dateForKey(const QString& key);
    static void setDate(const QDateTime& date, const QString& key);

    static QString stringForKey(const QString& key);
    static void setString(const QString& value, const QString& key);
    static QVariantMap dictForKey(const QString& key);
    static void setDict(const QVariantMap& value, const QString& key);
    static QVariantList arrayForKey(const QString& key);
    static void setArray(const QVariantList& value, const QString& key);
    static float floatForKey(const QString& key);
    static void setFloat(float value, const QString& key);
    static std::int64_t intForKey(const QString& key);
    static void setInt(std::int64_t value, const QString& key);
    static bool boolForKey(const QString& key);
    static void setBool(bool value, const QString& key);

    // Copies the older product's preferences file to the current one when the running bundle is
    // the newer product and has no file yet; answers whether it copied.
    static bool copyOldPreferencesIfNeeded(const QString& runningBundleIdentifier);
};

#include "MovieSearchMask.h"
