/*
 * Reads and writes typed settings in the standard user defaults and prepares them at launch. Plain
 * values pass straight through, while colours and calendar dates are wrapped in small archivable
 * classes and stored as keyed archives, which the matching getters decode again.
 * initializeDefaults depends on its order: it first carries over an older preferences file, then
 * notes which values the user has stored, and only then registers the factory values and migrates
 * old keys. After registration a plain lookup can no longer tell a stored value from a factory
 * one.
 */
#include "ZodiZerivazeriz.h"

#include "DrawingPalette.h"
#include "LocalizedString.h"
#include "PreferenceKeys.h"

#include <Foundation/Bridge.h>
#include <Foundation/Bundle.h>
#include <Foundation/KeyedArchiver.h>
#include <Foundation/PropertyListFileReading.h>
#include <Foundation/UserDefaults.h>

#include <CoreFoundation/CFPreferences.h>
#include <CoreFoundation/CFPropertyList.h>
#include <CoreFoundation/CFScoped.h>
#include <CoreFoundation/FileReplacement.h>
#include <CoreFoundation/RegularFile.h>

#include <QDebug>
#include <QFile>
#include <QTimeZone>

#include <algorithm>
#include <cmath>

namespace
{

using Foundation::UserDefaults;

UserDefaults& defaults()
{
    return UserDefaults::standardUserDefaults();
}

// The archived forms of colours and calendar dates.
class ArchivedColor : public Foundation::Object, public Foundation::Coding
{
public:
    QColor color;
    QString archiveClassName() const override { return QStringLiteral("NSColor"); }
    void encodeWithCoder(Foundation::KeyedArchiver& c) const override
    {
        c.encodeInt32(1, QStringLiteral("NSColorSpace")); // calibrated RGB
        // Nine significant digits are enough to restore a float exactly. Half-strength red,
        // opaque, is written as "0.5 0 0 1", and decode relies on this order and on the single
        // spaces.
        const QByteArray rgba = QByteArray::number(color.redF(), 'g', 9) + ' '
            + QByteArray::number(color.greenF(), 'g', 9) + ' ' + QByteArray::number(color.blueF(), 'g', 9)
            + ' ' + QByteArray::number(color.alphaF(), 'g', 9);
        c.encodeBytes(rgba, QStringLiteral("NSRGB"));
    }
    static Foundation::ObjectRef decode(Foundation::KeyedUnarchiver& d)
    {
        auto out = std::make_shared<ArchivedColor>();
        const QList<QByteArray> parts = d.decodeBytesForKey(QStringLiteral("NSRGB")).trimmed().split(' ');
        // Opaque black is the starting point, so a short list still gives a colour: "0.25 0.5"
        // decodes to red 0.25, green 0.5, blue 0 and alpha 1. Parts after the fourth are ignored.
        double v[4] = { 0, 0, 0, 1 };
        for (int i = 0; i < 4 && i < parts.size(); ++i) {
            // A component that is no number ("nan" reads as one) keeps its default.
            const double component = parts[i].toDouble();
            if (std::isfinite(component))
                v[i] = std::clamp(component, 0.0, 1.0);
        }
        out->color = QColor::fromRgbF(static_cast<float>(v[0]), static_cast<float>(v[1]),
            static_cast<float>(v[2]), static_cast<float>(v[3]));
        return out;
    }
};

class ArchivedCalendarDate : public Foundation::Object, public Foundation::Coding
{
public:
    QDateTime date;
    QString archiveClassName() const override { return QStringLiteral("NSCalendarDate"); }
    QStringList archiveSuperclassNames() const override
    {
        // Lists the ancestors from nearest to root; the class itself is named by archiveClassName.
        return { QStringLiteral("NSDate"), QStringLiteral("NSObject") };
    }
    void encodeWithCoder(Foundation::KeyedArchiver& c) const override
    {
        // Seconds are counted from 2001-01-01 00:00 UTC, which is 978307200 s after the Unix epoch
        // and is stored as 0. decode adds the same offset back, so the two must change together.
        c.encodeDouble(
            static_cast<double>(date.toMSecsSinceEpoch()) / 1000.0 - 978307200.0, QStringLiteral("NS.time"));
        // The instant and the zone are stored separately, so decode can restore the local time as
        // well as the moment.
        c.encodeValue(QString::fromUtf8(date.timeZone().id()), QStringLiteral("NS.timezone"));
    }
    static Foundation::ObjectRef decode(Foundation::KeyedUnarchiver& d)
    {
        auto out = std::make_shared<ArchivedCalendarDate>();
        const double ms = (d.decodeDoubleForKey(QStringLiteral("NS.time")) + 978307200.0) * 1000.0;
        // This has to come before the cast to qint64 below, because converting a NaN or an
        // out-of-range double to an integer is undefined. The bound of 8.0e15 ms lies well inside
        // the qint64 range.
        if (!std::isfinite(ms) || std::fabs(ms) > 8.0e15)
            Foundation::Exception(Foundation::NSInvalidUnarchiveOperationException,
                QStringLiteral("calendar date out of range"))
                .raise();
        QTimeZone zone(d.decodeValueForKey(QStringLiteral("NS.timezone")).toString().toUtf8());
        // An unknown or absent zone falls back to UTC; the instant stays the same and only its
        // local representation changes.
        out->date = QDateTime::fromMSecsSinceEpoch(
            static_cast<qint64>(ms), zone.isValid() ? zone : QTimeZone::utc());
        return out;
    }
};

void registerArchivedClasses()
{
    // A static local is initialised once, even when several threads arrive together, so the
    // getters can call this before each decode at little cost.
    static const bool once = [] {
        Foundation::KeyedUnarchiver::registerClassFactory(QStringLiteral("NSColor"), &ArchivedColor::decode);
        Foundation::KeyedUnarchiver::registerClassFactory(
            QStringLiteral("NSCalendarDate"), &ArchivedCalendarDate::decode);
        return true;
    }();
    (void)once;
}

// The largest "Default Values" resource read.
constexpr qint64 kMaxDefaultValuesBytes = 4 << 20;

QVariantMap loadDefaultValues()
{
    const QString path
        = RariRuvuBundle()->pathForResource(QStringLiteral("Default Values"), QStringLiteral("plist"));
    return Foundation::dictionaryOfFile(path, kMaxDefaultValuesBytes);
}

QString preferencesFile(const QString& identifier)
{
    // A CoreFoundation function with Copy in its name hands ownership to the caller, so the path
    // needs an owner here just as the created identifier does.
    CFScoped<CFStringRef> id(Foundation::createCFString(identifier));
    CFScoped<CFStringRef> path(_CFPreferencesCopyAppFilePath(id.get()));
    return Foundation::toQString(path.get());
}

} // namespace

// Each check stops before anything is written, and an existing current file is never replaced, so
// a successful copy is not repeated while that file remains. False covers both "nothing to do" and
// a failed read or write; initializeDefaults ignores the answer and carries on.
bool ZodiZerivazeriz::copyOldPreferencesIfNeeded(const QString& runningBundleIdentifier)
{
    if (runningBundleIdentifier != kSonavexProBundleIdentifier)
        return false;
    const QString newFile = preferencesFile(kSonavexProBundleIdentifier);
    if (newFile.isEmpty() || QFile::exists(newFile))
        return false;
    const QString oldFile = preferencesFile(kSonavexOldBundleIdentifier);
    if (oldFile.isEmpty() || !QFile::exists(oldFile))
        return false;
    // Read only from a regular file (a named pipe in its place would hold the launch for ever),
    // and written through the save helper, so that a failed copy leaves no half a file behind.
    std::string bytes;
    if (!regularfile::readAll(QFile::encodeName(oldFile).constData(), bytes))
        return false;
    // Mode 0600 lets only the owning user read or write the copied preferences.
    if (!filereplace::replaceContents(
            QFile::encodeName(newFile).toStdString(), bytes.data(), bytes.size(), 0600)
             .saved())
        return false;
    // Has to follow the replacement, so that the defaults can pick up the file just written.
    synchronize();
    qInfo("copied preferences from com.vardane.Sonavex prefs");
    return true;
}

void ZodiZerivazeriz::initializeDefaults()
{
    LoopBuildDrawingPalette();
    LoopBuildLabelAttributes();
    UserDefaults& d = defaults();
    // Comes before the persistent reads below, so that carried-over values count as the user's
    // own.
    copyOldPreferencesIfNeeded(Foundation::Bundle::mainBundle()->bundleIdentifier());

    // Read before registering: tells the user's own values from factory ones.
    const QVariant selectedTab = d.persistentObjectForKey(kFileBrowserSelectedTabKey);
    const QVariant scrollwheel = d.persistentObjectForKey(kScrollwheelActionKey);
    const QVariant oldDoubleClick = d.persistentObjectForKey(kShowDoubleClickClipDialogOldKey);
    const QVariant newDoubleClick = d.persistentObjectForKey(kShowDoubleClickClipDialogKey);

    // Registered values are only fallbacks for keys without a stored value, and they are not
    // written to the preferences file.
    d.registerDefaults(loadDefaultValues());

    // Once this has stored 1, scrollwheel is valid at the next launch, so a later choice by the
    // user is not overwritten.
    if (selectedTab.isValid() && !scrollwheel.isValid())
        setInt(1, kScrollwheelActionKey);
    // Set without a check, so a value stored earlier is replaced at each launch.
    setBool(false, kVardaneScrollAnimationEnabledKey);
    // The old key's value moves over only while the new key has none of its own. An old true with
    // no new value gives a new true; a stored new value wins.
    if (oldDoubleClick.isValid() && !newDoubleClick.isValid())
        setBool(boolForKey(kShowDoubleClickClipDialogOldKey), kShowDoubleClickClipDialogKey);
}

void ZodiZerivazeriz::synchronize()
{
    defaults().synchronize();
}

QVariant ZodiZerivazeriz::objectForKey(const QString& key)
{
    return defaults().objectForKey(key);
}

void ZodiZerivazeriz::setObject(const QVariant& value, const QString& key)
{
    defaults().setObject(value, key);
}

QColor ZodiZerivazeriz::colorForKey(const QString& key)
{
    // An absent key is answered here, before the unarchiver, so that it gives an invalid colour
    // and not an exception. Registered factory values count as present.
    if (!objectForKey(key).isValid())
        return {};
    registerArchivedClasses();
    Foundation::KeyedUnarchiver u(defaults().dataForKey(key));
    // The cast gives null when the archive holds another class, such as a calendar date, and that
    // is reported as an error and not as a missing value.
    auto color = std::dynamic_pointer_cast<ArchivedColor>(u.decodeObjectForKey(QStringLiteral("root")));
    if (!color)
        Foundation::Exception(Foundation::NSInvalidUnarchiveOperationException,
            QStringLiteral("\"%1\" holds no colour").arg(key))
            .raise();
    return color->color;
}

void ZodiZerivazeriz::setColor(const QColor& color, const QString& key)
{
    if (!color.isValid()) {
        setObject({}, key);
        return;
    }
    auto archived = std::make_shared<ArchivedColor>();
    // Only RGB components are archived, so a colour given as HSV or CMYK is read back as an RGB
    // colour.
    archived->color = color.toRgb();
    setObject(Foundation::KeyedArchiver::archivedDataWithRootObject(archived), key);
}

QDateTime ZodiZerivazeriz::calendarDateForKey(const QString& key)
{
    if (!objectForKey(key).isValid())
        return {};
    registerArchivedClasses();
    Foundation::KeyedUnarchiver u(defaults().dataForKey(key));
    // "root" is the key under which archivedDataWithRootObject files its object, so setter and
    // getter meet there.
    auto date = std::dynamic_pointer_cast<ArchivedCalendarDate>(u.decodeObjectForKey(QStringLiteral("root")));
    if (!date)
        Foundation::Exception(
            Foundation::NSInvalidUnarchiveOperationException, QStringLiteral("\"%1\" holds no date").arg(key))
            .raise();
    return date->date;
}

void ZodiZerivazeriz::setCalendarDate(const QDateTime& date, const QString& key)
{
    // An invalid date has no instant to archive, so an empty value is set in its place.
    if (!date.isValid()) {
        setObject({}, key);
        return;
    }
    auto archived = std::make_shared<ArchivedCalendarDate>();
    archived->date = date;
    setObject(Foundation::KeyedArchiver::archivedDataWithRootObject(archived), key);
}

QDateTime ZodiZerivazeriz::dateForKey(const QString& key)
{
    const QVariant v = objectForKey(key);
    // The exact type is required because QVariant would also convert a string: a stored text
    // "2024-01-01" gives an invalid date here, not a parsed one.
    return v.typeId() == QMetaType::QDateTime ? v.toDateTime() : QDateTime();
}

void ZodiZerivazeriz::setDate(const QDateTime& date, const QString& key)
{
    // Unlike setCalendarDate, this hands over the bare QDateTime without an archive, so a key must
    // be read with the getter that matches its setter.
    setObject(date.isValid() ? QVariant(date) : QVariant(), key);
}

QString ZodiZerivazeriz::stringForKey(const QString& key)
{
    return defaults().stringForKey(key);
}

void ZodiZerivazeriz::setString(const QString& value, const QString& key)
{
    setObject(value, key);
}

QVariantMap ZodiZerivazeriz::dictForKey(const QString& key)
{
    return defaults().dictionaryForKey(key);
}

void ZodiZerivazeriz::setDict(const QVariantMap& value, const QString& key)
{
    setObject(value, key);
}

QVariantList ZodiZerivazeriz::arrayForKey(const QString& key)
{
    return defaults().arrayForKey(key);
}

void ZodiZerivazeriz::setArray(const QVariantList& value, const QString& key)
{
    setObject(value, key);
}

float ZodiZerivazeriz::floatForKey(const QString& key)
{
    return defaults().floatForKey(key);
}

void ZodiZerivazeriz::setFloat(float value, const QString& key)
{
    defaults().setFloat(value, key);
}

std::int64_t ZodiZerivazeriz::intForKey(const QString& key)
{
    return defaults().integerForKey(key);
}

void ZodiZerivazeriz::setInt(std::int64_t value, const QString& key)
{
    defaults().setInteger(value, key);
}

bool ZodiZerivazeriz::boolForKey(const QString& key)
{
    return defaults().boolForKey(key);
}

void ZodiZerivazeriz::setBool(bool value, const QString& key)
{
    defaults().setBool(value, key);
}

std::int32_t LoopSearchFileTypeMask()
{
    // The masks differ only in the bit of value 2: 7 is binary 111 and 5 is 101. The preference is
    // read on each call, so a change applies from the next one.
    return ZodiZerivazeriz::boolForKey(kSearchForMoviesKey) ? 5 : 7;
}
