/*
 * Records how one scope of an Audio Unit is laid out: the channel count of each bus, whether the
 * bus count can be changed, and the channel layout tags. The facts are either read from a live
 * unit or restored from a keyed archive, and can then be archived, compared or printed. Missing
 * tags and an empty tag list are kept apart in storage and comparison.
 */
#include "XAUIOScopeInfo.h"

#include <AudioUnit/AudioUnitProperties.h>
#include <CoreAudio/CoreAudioTypes.h>

#include "XAUPropertiesInfo.h"

#include <QStringList>

#include <cstring>

// Always returns an object; a property that cannot be read just leaves its part unset or empty.
std::shared_ptr<XAUIOScopeInfo> XAUIOScopeInfo::initWithAudioUnit(AudioUnit unit, AudioUnitScope scope)
{
    auto info = std::make_shared<XAUIOScopeInfo>();
    UInt32 size = 0;
    Boolean writable = false;
    if (AudioUnitGetPropertyInfo(unit, kAudioUnitProperty_ElementCount, scope, 0, &size, &writable) == noErr)
        info->m_busCountWritable = writable;
    UInt32 count = 0;
    size = sizeof count;
    // A failed call or an unexpected size may leave count unusable, so it goes back to 0 and the
    // bus loop does not run.
    if (AudioUnitGetProperty(unit, kAudioUnitProperty_ElementCount, scope, 0, &count, &size) != noErr
        || size != sizeof count)
        count = 0;
    // Stops at the first bus without a usable format, so the list may be shorter than the element
    // count. If three buses report 2 channels, 2 channels and an error, the list is 2, 2.
    for (UInt32 bus = 0; bus < count; ++bus) {
        AudioStreamBasicDescription format {};
        size = sizeof format;
        if (AudioUnitGetProperty(unit, kAudioUnitProperty_StreamFormat, scope, bus, &format, &size) != noErr
            || size != sizeof format || format.mChannelsPerFrame == 0)
            break;
        info->m_defaultConfig.append(format.mChannelsPerFrame);
    }
    // Tags are requested only if the scope has a usable bus or could be given one.
    if (info->m_busCountWritable || !info->m_defaultConfig.isEmpty()) {
        if (CFDataRef tags
            = XAUCopyDataForProperty(unit, kAudioUnitProperty_SupportedChannelLayoutTags, scope)) {
            // The bytes are copied into the QByteArray before the release, since the copied CFData
            // belongs to this function.
            info->m_tags
                = QByteArray(reinterpret_cast<const char*>(CFDataGetBytePtr(tags)), CFDataGetLength(tags));
            CFRelease(tags);
        }
    }
    return info;
}

std::shared_ptr<XAUIOScopeInfo> XAUIOScopeInfo::initWithCoder(Foundation::KeyedUnarchiver& coder)
{
    auto info = std::make_shared<XAUIOScopeInfo>();
    for (const QVariant& n : coder.decodeValueForKey(QStringLiteral("defConf")).toList())
        info->m_defaultConfig.append(n.toUInt());
    // The encoder leaves out "writable" when it is false and "tags" when there are none, so an
    // absent key is normal and the member keeps its initial value.
    if (coder.containsValueForKey(QStringLiteral("writable")))
        info->m_busCountWritable = coder.decodeBoolForKey(QStringLiteral("writable"));
    if (coder.containsValueForKey(QStringLiteral("tags")))
        info->m_tags = coder.decodeValueForKey(QStringLiteral("tags")).toByteArray();
    return info;
}

void XAUIOScopeInfo::encodeWithCoder(Foundation::KeyedArchiver& coder) const
{
    QVariantList counts;
    // qint64 holds every UInt32 value, so the counts come back unchanged through toUInt().
    for (UInt32 n : m_defaultConfig)
        counts.append(QVariant::fromValue(qint64(n)));
    coder.encodeValue(counts, QStringLiteral("defConf"));
    if (m_busCountWritable)
        coder.encodeBool(true, QStringLiteral("writable"));
    if (m_tags)
        coder.encodeValue(*m_tags, QStringLiteral("tags"));
}

void XAUIOScopeInfo::registerArchiveClass()
{
    Foundation::KeyedUnarchiver::registerClassFactory(QStringLiteral("XAUIOScopeInfo"),
        [](Foundation::KeyedUnarchiver& c) -> Foundation::ObjectRef { return initWithCoder(c); });
}

QString XAUIOScopeInfo::description() const
{
    QStringList counts;
    for (UInt32 n : m_defaultConfig)
        counts << QString::number(n);
    QStringList tags;
    // Walks the raw bytes four at a time and ignores an incomplete tail: 10 bytes give two tags.
    if (m_tags)
        for (qsizetype i = 0; i + 4 <= m_tags->size(); i += 4) {
            UInt32 tag;
            // memcpy avoids reading a UInt32 from a byte buffer that may not be aligned for it.
            // The upper 16 bits are then the ID and the lower 16 the channel count, so 0x00650002
            // prints as ID 101 with 2 channels.
            std::memcpy(&tag, m_tags->constData() + i, 4);
            tags
                << QStringLiteral("tag ID is %1, has %2 channels").arg(int(tag >> 16)).arg(int(tag & 0xFFFF));
        }
    return QStringLiteral("element count %1 writable', default config is '%2', ACL tags: %3\n")
        .arg(m_busCountWritable ? QStringLiteral("'is") : QStringLiteral("'is not"),
            counts.join(QStringLiteral(", ")),
            tags.isEmpty() ? QStringLiteral("not supported") : tags.join(QStringLiteral(", ")));
}

// Bus order counts, so 1, 2 differs from 2, 1, and absent tags do not equal an empty list even
// though both print as not supported.
bool XAUIOScopeInfo::operator==(const XAUIOScopeInfo& other) const
{
    return m_defaultConfig == other.m_defaultConfig && m_busCountWritable == other.m_busCountWritable
        && m_tags == other.m_tags;
}
