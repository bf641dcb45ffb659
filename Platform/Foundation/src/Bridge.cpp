/*
 * Converts values between Qt and Core Foundation in both directions. The functions named to...
 * copy out of a CF object and leave its ownership alone; those named create... return a reference
 * the caller must release, or null when there is nothing to make. Nested values go through two
 * recursive walks, convert towards Qt and create towards CF, which dispatch on the value's type,
 * use the scalar functions for the leaves and share one depth limit.
 */
#include <Foundation/Bridge.h>

#include <Foundation/FilePathText.h>

#include <QTimeZone>

#include <cmath>
#include <vector>

namespace Foundation
{

namespace
{
// CF counts seconds from 2001, Unix from 1970: 31 years with 8 leap days are 11323 days, times
// 86400 gives 978307200.
constexpr double kReferenceDateOffset = 978307200.0; // 2001-01-01 in Unix seconds
// The root is depth 0, so values down to depth 512 are converted and deeper ones count as absent.
// This bounds the stack and also ends the walk of a CF container that contains itself.
constexpr int kMaxDepth = 512;

QVariant convert(CFTypeRef value, int depth);
} // namespace

QString toQString(CFStringRef s)
{
    if (!s)
        return {};
    const CFIndex length = CFStringGetLength(s);
    // CF hands out a direct pointer only when it can do so cheaply, so null here is normal and
    // leads to the copy below. Both ways copy the text, so the result outlives the CF string.
    if (const UniChar* direct = CFStringGetCharactersPtr(s))
        return QString(reinterpret_cast<const QChar*>(direct), static_cast<qsizetype>(length));
    QString out(static_cast<qsizetype>(length), Qt::Uninitialized);
    CFStringGetCharacters(s, CFRangeMake(0, length), reinterpret_cast<UniChar*>(out.data()));
    return out;
}

CFStringRef createCFString(const QString& s)
{
    return CFStringCreateWithCharacters(
        kCFAllocatorDefault, reinterpret_cast<const UniChar*>(s.constData()), s.size());
}

QUrl toQUrl(CFURLRef url)
{
    if (!url)
        return {};
    // A CF URL may be relative to a base, and CFURLGetString gives only the relative part, so it
    // is resolved first.
    CFScoped<CFURLRef> absolute(CFURLCopyAbsoluteURL(url));
    return QUrl(toQString(CFURLGetString(absolute ? absolute.get() : url)), QUrl::StrictMode);
}

CFURLRef createCFURL(const QUrl& url)
{
    if (!url.isValid() || url.isEmpty())
        return nullptr;
    // A file's URL is made from the path's bytes: Qt leaves ";" standing in a path, where a CF URL
    // would start its parameters and cut the name there.
    if (url.isLocalFile() && url.host().isEmpty()) {
        const QString path = pathOfFileURL(url);
        // A path that is not absolute goes on to the text form below, as does a file URL with a
        // host.
        if (path.startsWith(QLatin1Char('/'))) {
            const QByteArray bytes = fileSystemBytesOfPath(path);
            return CFURLCreateFromFileSystemRepresentation(kCFAllocatorDefault,
                reinterpret_cast<const UInt8*>(bytes.constData()), bytes.size(),
                path.endsWith(QLatin1Char('/')));
        }
    }
    CFScoped<CFStringRef> text(createCFString(url.toString(QUrl::FullyEncoded)));
    return CFURLCreateWithString(kCFAllocatorDefault, text.get(), nullptr);
}

QByteArray toQByteArray(CFDataRef data)
{
    if (!data)
        return {};
    return QByteArray(
        reinterpret_cast<const char*>(CFDataGetBytePtr(data)), static_cast<qsizetype>(CFDataGetLength(data)));
}

CFDataRef createCFData(const QByteArray& bytes)
{
    return CFDataCreate(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(bytes.constData()), bytes.size());
}

QDateTime toQDateTime(CFDateRef date)
{
    if (!date)
        return {};
    const double ms = (CFDateGetAbsoluteTime(date) + kReferenceDateOffset) * 1000.0;
    // NaN would pass the magnitude test, hence isfinite. The bound, roughly 250000 years either
    // side of 1970, keeps llround within qint64 and whole milliseconds exact in a double.
    if (!std::isfinite(ms) || std::fabs(ms) > 8.0e15)
        return {};
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(ms)), QTimeZone::utc());
}

CFDateRef createCFDate(const QDateTime& dateTime)
{
    if (!dateTime.isValid())
        return nullptr;
    // The instant is kept but not the time zone: 978307200500 ms becomes 0.5, and toQDateTime
    // reads it back as UTC.
    return CFDateCreate(kCFAllocatorDefault,
        static_cast<double>(dateTime.toMSecsSinceEpoch()) / 1000.0 - kReferenceDateOffset);
}

namespace
{

QVariant convert(CFTypeRef value, int depth)
{
    if (!value || depth > kMaxDepth)
        return {};
    const CFTypeID type = CFGetTypeID(value);
    if (type == CFStringGetTypeID())
        return toQString(static_cast<CFStringRef>(value));
    // CF's Boolean is an unsigned char; without the bool cast the variant would hold an integer.
    if (type == CFBooleanGetTypeID())
        return bool(CFBooleanGetValue(static_cast<CFBooleanRef>(value)));
    if (type == CFNumberGetTypeID()) {
        auto n = static_cast<CFNumberRef>(value);
        // Widths are not kept: floating-point numbers come back as double and integers as
        // qlonglong.
        if (CFNumberIsFloatType(n)) {
            double d = 0;
            CFNumberGetValue(n, kCFNumberDoubleType, &d);
            return d;
        }
        long long i = 0;
        CFNumberGetValue(n, kCFNumberLongLongType, &i);
        return static_cast<qlonglong>(i);
    }
    if (type == CFDataGetTypeID())
        return toQByteArray(static_cast<CFDataRef>(value));
    if (type == CFDateGetTypeID())
        return toQDateTime(static_cast<CFDateRef>(value));
    if (type == CFArrayGetTypeID()) {
        auto a = static_cast<CFArrayRef>(value);
        QVariantList list;
        const CFIndex n = CFArrayGetCount(a);
        list.reserve(static_cast<qsizetype>(n));
        // An element that cannot be converted stays in the list as an invalid variant, so indexes
        // match those of the CF array.
        for (CFIndex i = 0; i < n; ++i)
            list.append(convert(CFArrayGetValueAtIndex(a, i), depth + 1));
        return list;
    }
    if (type == CFDictionaryGetTypeID()) {
        auto d = static_cast<CFDictionaryRef>(value);
        const CFIndex n = CFDictionaryGetCount(d);
        // CF fills the two arrays in matching order, so index i gives a key and its own value.
        std::vector<const void*> keys(static_cast<size_t>(n)), values(static_cast<size_t>(n));
        CFDictionaryGetKeysAndValues(d, keys.data(), values.data());
        QVariantMap map;
        for (CFIndex i = 0; i < n; ++i) {
            // QVariantMap takes only string keys, so entries with other keys are left out.
            if (CFGetTypeID(keys[static_cast<size_t>(i)]) != CFStringGetTypeID())
                continue;
            map.insert(toQString(static_cast<CFStringRef>(keys[static_cast<size_t>(i)])),
                convert(values[static_cast<size_t>(i)], depth + 1));
        }
        return map;
    }
    return {};
}

// Returns an owned reference or null, which is why the callers in the container cases wrap the
// result in CFScoped.
CFTypeRef create(const QVariant& value, int depth)
{
    if (!value.isValid() || depth > kMaxDepth)
        return nullptr;
    switch (value.typeId()) {
    case QMetaType::QString:
        return createCFString(value.toString());
    case QMetaType::Bool:
        // The boolean constants are shared objects; the retain gives the caller a reference to
        // release, as with the other cases.
        return CFRetain(value.toBool() ? kCFBooleanTrue : kCFBooleanFalse);
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong: {
        const long long i = value.toLongLong();
        return CFNumberCreate(kCFAllocatorDefault, kCFNumberLongLongType, &i);
    }
    case QMetaType::Float: {
        const float f = value.toFloat();
        return CFNumberCreate(kCFAllocatorDefault, kCFNumberFloatType, &f);
    }
    case QMetaType::Double: {
        const double d = value.toDouble();
        return CFNumberCreate(kCFAllocatorDefault, kCFNumberDoubleType, &d);
    }
    case QMetaType::QByteArray:
        return createCFData(value.toByteArray());
    case QMetaType::QDateTime:
        return createCFDate(value.toDateTime());
    case QMetaType::QStringList:
    // toList turns a QStringList into a list of variants, so one loop serves both types.
    case QMetaType::QVariantList: {
        CFMutableArrayRef a = CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks);
        for (const auto& item : value.toList()) {
            CFScoped<CFTypeRef> v(create(item, depth + 1));
            // The array retains what it is given, so v can drop its own reference. Null cannot be
            // stored and is skipped, which moves later items up: "a", invalid, "b" becomes an
            // array of two.
            if (v)
                CFArrayAppendValue(a, v.get());
        }
        return a;
    }
    case QMetaType::QVariantMap: {
        const QVariantMap map = value.toMap();
        CFMutableDictionaryRef d = CFDictionaryCreateMutable(
            kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
        for (auto it = map.begin(); it != map.end(); ++it) {
            CFScoped<CFTypeRef> v(create(it.value(), depth + 1));
            // A key whose value has no CF form is left out of the dictionary. The temporary key
            // string lives until the call ends, by which time the dictionary has retained it.
            if (v)
                CFDictionarySetValue(d, CFScoped<CFStringRef>(createCFString(it.key())).get(), v.get());
        }
        return d;
    }
    // Types without a case, QUrl for one, have no CF form here; inside a container they are
    // dropped.
    default:
        return nullptr;
    }
}

} // namespace

QVariant toQVariant(CFTypeRef value)
{
    return convert(value, 0);
}

QVariantMap toQVariantMap(CFDictionaryRef dict)
{
    // A null dictionary gives an invalid variant, which toMap turns into an empty map.
    return convert(dict, 0).toMap();
}

QVariantList toQVariantList(CFArrayRef array)
{
    return convert(array, 0).toList();
}

CFTypeRef createCFValue(const QVariant& value)
{
    return create(value, 0);
}

CFDictionaryRef createCFDictionary(const QVariantMap& map)
{
    // The cast holds because a QVariantMap at depth 0 reaches the dictionary case; an empty map
    // gives an empty dictionary, not null.
    return static_cast<CFDictionaryRef>(create(map, 0));
}

CFArrayRef createCFArray(const QVariantList& list)
{
    return static_cast<CFArrayRef>(create(list, 0));
}

} // namespace Foundation
