/*
 * Collects what an audio unit publishes about itself: channel pairs, input and output scopes, the
 * number of custom views and the plug-ins it can migrate from. The data comes either from a live
 * unit through the property helpers at the top, or from a keyed archive that encodeWithCoder wrote
 * earlier. Both ways fill the same members, so a stored description can be compared with a fresh
 * one or printed. Channel pairs and migration entries stay raw bytes until description decodes
 * them.
 */
#include "XAUPropertiesInfo.h"

#include "XAUValueTransformers.h"

#include <AudioUnit/AudioUnitProperties.h>
#include <CoreFoundation/CFArray.h>

#include <QStringList>

#include <algorithm>
#include <cstring>
#include <vector>

extern "C" {

// A failed query and an empty property both give 0, so callers can't tell them apart.
UInt32 XAUGetPropertySize(AudioUnit unit, AudioUnitPropertyID id, AudioUnitScope scope)
{
    UInt32 size = 0;
    return AudioUnitGetPropertyInfo(unit, id, scope, 0, &size, nullptr) == noErr ? size : 0;
}

// Asks for the size first, then fetches that many bytes from element 0 of the scope. The caller
// owns the result and must release it; null means an absent, empty or unreadable property.
CFDataRef XAUCopyDataForProperty(AudioUnit unit, AudioUnitPropertyID id, AudioUnitScope scope)
{
    UInt32 size = XAUGetPropertySize(unit, id, scope);
    if (size == 0)
        return nullptr;
    std::vector<UInt8> bytes(size, 0);
    if (AudioUnitGetProperty(unit, id, scope, 0, bytes.data(), &size) != noErr)
        return nullptr;
    // The second call may change size. If 16 bytes were announced and 8 written, the result has 8;
    // a larger size is cut to the buffer so that nothing past its end is read.
    return CFDataCreate(nullptr, bytes.data(), CFIndex(std::min<size_t>(size, bytes.size())));
}

OSStatus XAUGetComponentVersionFromResource(Component component, UInt32* version)
{
    if (!component || !version)
        return paramErr;
    ComponentDescription d {};
    // The description itself is not used: the call makes an invalid component fail with its own
    // error before the version is read.
    if (const OSErr s = GetComponentInfo(component, &d, nullptr, nullptr, nullptr); s != noErr)
        return s;
    return GetComponentRegisteredVersion(component, version);
}

} // extern "C"

std::shared_ptr<XAUPropertiesInfo> XAUPropertiesInfo::initWithAudioUnit(AudioUnit unit)
{
    auto info = std::make_shared<XAUPropertiesInfo>();
    if (CFDataRef channels
        = XAUCopyDataForProperty(unit, kAudioUnitProperty_SupportedNumChannels, kAudioUnitScope_Global)) {
        // QByteArray copies the bytes, so the CFData can be released straight after.
        info->m_supportedNumChannels = QByteArray(
            reinterpret_cast<const char*>(CFDataGetBytePtr(channels)), CFDataGetLength(channels));
        CFRelease(channels);
    }
    info->m_input = XAUIOScopeInfo::initWithAudioUnit(unit, kAudioUnitScope_Input);
    info->m_output = XAUIOScopeInfo::initWithAudioUnit(unit, kAudioUnitScope_Output);
    // The list is an array of descriptions and only its size is needed: room for two gives 2, and
    // a unit without the property gives 0.
    info->m_numCarbonViews
        = XAUGetPropertySize(unit, kAudioUnitProperty_GetUIComponentList, kAudioUnitScope_Global)
        / sizeof(ComponentDescription);
    // A bundle location, then one class name per view: both are 8-byte references here.
    const UInt32 cocoa = XAUGetPropertySize(unit, kAudioUnitProperty_CocoaUI, kAudioUnitScope_Global);
    constexpr UInt32 kReference = sizeof(void*);
    // For example, 24 bytes hold the location and two class names: (24 - 8) / 8 = 2. A size of 8
    // or less means no view, and the test also keeps the unsigned subtraction from wrapping.
    info->m_numCocoaViews = cocoa > kReference ? (cocoa - kReference) / kReference : 0;
    // A count above 32 is taken as implausible and treated as no views.
    if (info->m_numCocoaViews > 32)
        info->m_numCocoaViews = 0;
    if (CFDataRef migrate
        = XAUCopyDataForProperty(unit, kAudioUnitMigrateProperty_FromPlugin, kAudioUnitScope_Global)) {
        // The property's value is itself an array reference, so the bytes are copied into a
        // pointer instead of being read as content.
        CFArrayRef array = nullptr;
        if (CFDataGetLength(migrate) >= CFIndex(sizeof array))
            std::memcpy(&array, CFDataGetBytePtr(migrate), sizeof array);
        // This frees only the copied bytes; the array they refer to has its own reference,
        // released below.
        CFRelease(migrate);
        if (array) {
            // Anything but an array of 1 to 199 entries leaves m_migration unset, which
            // description reports as no migration support.
            if (CFGetTypeID(array) == CFArrayGetTypeID() && CFArrayGetCount(array) >= 1
                && CFArrayGetCount(array) <= 199) {
                QList<QByteArray> entries;
                // Each entry points to a record of 16 bytes, the four 32-bit words that
                // description takes apart. Null entries are skipped. The bytes are copied because
                // the array is released afterwards.
                for (CFIndex i = 0; i < CFArrayGetCount(array); ++i)
                    if (const void* entry = CFArrayGetValueAtIndex(array, i))
                        entries.append(QByteArray(static_cast<const char*>(entry), 16));
                info->m_migration = entries;
            }
            CFRelease(array);
        }
    }
    return info;
}

// Missing optional keys leave the members at their defaults, since encodeWithCoder leaves out
// unset or zero values. Both scopes are required.
std::shared_ptr<XAUPropertiesInfo> XAUPropertiesInfo::initWithCoder(Foundation::KeyedUnarchiver& coder)
{
    auto info = std::make_shared<XAUPropertiesInfo>();
    if (coder.containsValueForKey(QStringLiteral("numChans")))
        info->m_supportedNumChannels = coder.decodeValueForKey(QStringLiteral("numChans")).toByteArray();
    info->m_input
        = std::dynamic_pointer_cast<XAUIOScopeInfo>(coder.decodeObjectForKey(QStringLiteral("input")));
    info->m_output
        = std::dynamic_pointer_cast<XAUIOScopeInfo>(coder.decodeObjectForKey(QStringLiteral("output")));
    // description and the comparison dereference both scopes without a test, so an object lacking
    // one must not get out of here.
    if (!info->m_input || !info->m_output)
        Foundation::Exception(Foundation::NSInvalidUnarchiveOperationException,
            QStringLiteral("unit properties without both scopes"))
            .raise();
    if (coder.containsValueForKey(QStringLiteral("carbon")))
        info->m_numCarbonViews = UInt32(coder.decodeInt32ForKey(QStringLiteral("carbon")));
    if (coder.containsValueForKey(QStringLiteral("cocoa")))
        info->m_numCocoaViews = UInt32(coder.decodeInt32ForKey(QStringLiteral("cocoa")));
    if (coder.containsValueForKey(QStringLiteral("migrate"))) {
        QList<QByteArray> entries;
        for (const QVariant& e : coder.decodeValueForKey(QStringLiteral("migrate")).toList())
            entries.append(e.toByteArray());
        info->m_migration = entries;
    }
    return info;
}

void XAUPropertiesInfo::encodeWithCoder(Foundation::KeyedArchiver& coder) const
{
    if (m_supportedNumChannels)
        coder.encodeValue(*m_supportedNumChannels, QStringLiteral("numChans"));
    coder.encodeObject(m_input, QStringLiteral("input"));
    coder.encodeObject(m_output, QStringLiteral("output"));
    if (m_numCarbonViews)
        coder.encodeInt32(std::int32_t(m_numCarbonViews), QStringLiteral("carbon"));
    if (m_numCocoaViews)
        coder.encodeInt32(std::int32_t(m_numCocoaViews), QStringLiteral("cocoa"));
    if (m_migration) {
        QVariantList entries;
        for (const QByteArray& e : *m_migration)
            entries.append(e);
        coder.encodeValue(entries, QStringLiteral("migrate"));
    }
}

void XAUPropertiesInfo::registerArchiveClass()
{
    // An archive of this class contains two scope objects, so their class has to be known to the
    // unarchiver as well.
    XAUIOScopeInfo::registerArchiveClass();
    Foundation::KeyedUnarchiver::registerClassFactory(QStringLiteral("XAUPropertiesInfo"),
        [](Foundation::KeyedUnarchiver& c) -> Foundation::ObjectRef { return initWithCoder(c); });
}

QString XAUPropertiesInfo::description() const
{
    QString channels;
    // One pair takes 4 bytes, two signed 16-bit numbers: 8 bytes give 2 pairs, and a remainder of
    // 1 to 3 bytes is ignored.
    const qsizetype pairs = m_supportedNumChannels ? m_supportedNumChannels->size() / 4 : 0;
    if (pairs < 1) {
        channels = QStringLiteral("AU does not provide channel list");
    } else {
        channels = QStringLiteral("AU exports channel info with %1 entries: ").arg(pairs);
        QStringList each;
        for (qsizetype i = 0; i < pairs; ++i) {
            SInt16 in, out;
            // memcpy is used because the byte array promises no alignment for SInt16.
            std::memcpy(&in, m_supportedNumChannels->constData() + i * 4, 2);
            std::memcpy(&out, m_supportedNumChannels->constData() + i * 4 + 2, 2);
            each << QStringLiteral("(%1, %2)").arg(in).arg(out);
        }
        channels += each.join(QStringLiteral(", "));
    }
    QString migration;
    if (!m_migration || m_migration->isEmpty()) {
        migration = QStringLiteral("AU does not support plug-in migration");
    } else {
        migration
            = QStringLiteral("AU supports migration from %1 other plug-ins: \n").arg(m_migration->size());
        for (qsizetype i = 0; i < m_migration->size(); ++i) {
            // Entries from an archive can be shorter than 16 bytes. The words start as zero and
            // only the bytes present are copied, so an 8-byte entry fills the first two words and
            // leaves the others 0.
            UInt32 words[4] = {};
            std::memcpy(
                words, m_migration->at(i).constData(), std::min<qsizetype>(16, m_migration->at(i).size()));
            const QString format = words[0] == 1 ? QStringLiteral("MAS")
                : words[0] == 2                  ? QStringLiteral("VST")
                : words[0] == 3                  ? QStringLiteral("AU")
                                                 : QStringLiteral("UNKNOWN FORMAT");
            // The four texts go in with a single arg call, so a percent sign inside one of them is
            // not taken for a placeholder.
            migration += QStringLiteral(" %1 - from format '%2': plug-in ('%3' - '%4' - '%5')\n")
                             .arg(i)
                             .arg(format, XAUOSTypeTransformer::stringFromOSType(words[1]),
                                 XAUOSTypeTransformer::stringFromOSType(words[2]),
                                 XAUOSTypeTransformer::stringFromOSType(words[3]));
        }
    }
    return QStringLiteral(
        "- %1.\n- Input scope: %2- Output Scope: %3- %4 custom Carbon view(s) are provided, %5 custom "
        "Cocoa view(s) are provided.\n- %6\n")
        .arg(channels, m_input->description(), m_output->description())
        .arg(m_numCarbonViews)
        .arg(m_numCocoaViews)
        .arg(migration);
}

// The scopes are compared by content, not by pointer, and must be set in both objects.
bool XAUPropertiesInfo::operator==(const XAUPropertiesInfo& other) const
{
    return m_supportedNumChannels == other.m_supportedNumChannels && *m_input == *other.m_input
        && *m_output == *other.m_output && m_numCarbonViews == other.m_numCarbonViews
        && m_numCocoaViews == other.m_numCocoaViews && m_migration == other.m_migration;
}
