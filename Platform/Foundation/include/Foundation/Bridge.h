#pragma once
// The one bridge between CF values and Qt values. create… results are owned (+1) by the caller;
// the to… functions never take ownership.

#include <CoreFoundation/CFScoped.h>

#include <CoreFoundation/CoreFoundation.h>

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

namespace Foundation
{

QString toQString(CFStringRef s);
CFStringRef createCFString(const QString& s);

// URLs by their full, percent-encoded string; an empty or unparsable one gives none.
QUrl toQUrl(CFURLRef url);
CFURLRef createCFURL(const QUrl& url);

QByteArray toQByteArray(CFDataRef data);
CFDataRef createCFData(const QByteArray& bytes);

// CFDate is seconds since 2001-01-01 UTC.
QDateTime toQDateTime(CFDateRef date);
CFDateRef createCFDate(const QDateTime& dateTime);

// Strings, numbers (integers as qlonglong, floats as double), booleans, data, dates, arrays
// and dictionaries; other CF types and NULL give an invalid QVariant.
QVariant toQVariant(CFTypeRef value);
QVariantMap toQVariantMap(CFDictionaryRef dict);
QVariantList toQVariantList(CFArrayRef array);

// The reverse; NULL for an invalid QVariant or a type without a CF counterpart (dictionary keys
// become strings).
CFTypeRef createCFValue(const QVariant& value);
CFDictionaryRef createCFDictionary(const QVariantMap& map);
CFArrayRef createCFArray(const QVariantList& list);

// Older name of the one CF scope holder, kept for callers outside the stand-ins.
template <class T> using CFHolder = ::CFScoped<T>;

} // namespace Foundation
