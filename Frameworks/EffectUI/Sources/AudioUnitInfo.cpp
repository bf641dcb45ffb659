/*
 * Describes one installed audio unit: its names, maker, category and the channel layouts it
 * accepts. The constructor splits the component name into maker and unit name, derives the name to
 * show, and picks a category from the component's maker and subtype. Category numbers double as
 * row numbers in one table, which gives the keys, their sort order and the offline flag. The
 * channel table is supplied separately through setChannelInfo, and the canProcess methods consult
 * it. Archiving writes the component description and channel table as big-endian bytes, and
 * reading accepts them only at the exact expected size.
 */
#include "AudioUnitInfo.h"

#include "AudioUnitInfoManager.h"

#include <Foundation/Bundle.h>
#include <LocalizedString.h>

#include <QtEndian>

const QString kEffectUIBundleIdentifier = QStringLiteral("org.loopwright.EffectUI");

namespace
{

constexpr OSType kVardaneEffectsManufacturer = 'KVRO';
constexpr OSType kVardaneManufacturer = 'vrdn';

// One category: the key it is known by, and whether it can be used offline.
struct CategoryRow {
    const char* key;
    bool offline;
};
// Indexed by category number, so the row order must follow the category constants. Moving a row
// changes both the key a number gives and the sort order. The meters row is the only one not
// marked offline.
constexpr CategoryRow kCategories[kEffectCategoryCount] = {
    { "DelayEffectCategory", true },
    { "DistortionEffectCategory", true },
    { "DynamicsEffectCategory", true },
    { "EQEffectCategory", true },
    { "SingleBandEQEffectCategory", true },
    { "FilterEffectCategory", true },
    { "ImagingEffectCategory", true },
    { "MetersEffectCategory", false },
    { "ModulationEffectCategory", true },
    { "PitchEffectCategory", true },
    { "ReverbEffectCategory", true },
    { "SpecializedEffectCategory", true },
    { "UtilityEffectCategory", true },
};

// The platform effects library's subtypes by category; any other stays Specialized.
std::int32_t categoryOfSubtype(OSType subtype)
{
    struct Entry {
        std::int32_t category;
        std::initializer_list<OSType> subtypes;
    };
    // Static, so the table is built once and the nested lists stay valid between calls.
    static const Entry table[] = {
        { kDelayEffectCategory, { 147, 148, 248 } },
        { kDistortionEffectCategory, { 163, 164, 165, 191, 196, 228 } },
        { kDynamicsEffectCategory, { 154, 156, 157, 179, 193, 194, 199, 266 } },
        { kEQEffectCategory, { 173, 236, 243, 246 } },
        { kSingleBandEQEffectCategory, { 139, 140, 141, 142, 143, 171, 172 } },
        { kFilterEffectCategory, { 162, 168, 'atft' } },
        { kImagingEffectCategory, { 182, 198 } },
        { kMetersEffectCategory, { 239, 240, 241 } },
        { kModulationEffectCategory, { 145, 146, 152, 161, 181, 185, 229, 230, 252 } },
        { kPitchEffectCategory, { 159, 249 } },
        { kReverbEffectCategory, { 151, 231, 'nrvb' } },
        { kUtilityEffectCategory, { 183, 253, 265 } },
    };
    // The first match wins, so a subtype belongs in one row only. Subtype 240 gives the meters
    // category, while 200 is in no row and falls through to Specialized.
    for (const Entry& e : table)
        for (OSType s : e.subtypes)
            if (s == subtype)
                return e.category;
    return kSpecializedEffectCategory;
}

std::shared_ptr<Foundation::Bundle> effectUIBundle()
{
    return Foundation::Bundle::bundleWithIdentifierOrMain(kEffectUIBundleIdentifier);
}

// Strips the parts of a component name that users need not see, then looks the rest up in the
// display name table. "AUDelay" is looked up as "Delay". The size checks keep a name made of
// nothing but "AU" or the generator suffix from becoming empty. The longer prefix is removed only
// from names that had the suffix.
QString displayNameFromName(const QString& name)
{
    static const QString generator = QStringLiteral(" Generator");
    static const QString prefix = QStringLiteral("Sonavex Pro ");
    QString shown = name;
    if (shown.size() > 2 && shown.startsWith(QLatin1String("AU")))
        shown.remove(0, 2);
    if (shown.size() > 10 && shown.endsWith(generator)) {
        shown.chop(generator.size());
        if (shown.size() > prefix.size() && shown.startsWith(prefix))
            shown.remove(0, prefix.size());
    }
    const QString table
        = effectUIBundle()->localizedStringForKey(shown, QString(), QStringLiteral("EffectDisplayNames"));
    // An empty table entry falls back to the stripped name.
    return table.isEmpty() ? shown : table;
}

// Five 32-bit words at offsets 0, 4, 8, 12 and 16 make 20 bytes. initWithCoder reads them back in
// the same order and requires that size.
QByteArray bigEndianDescription(const ComponentDescription& d)
{
    QByteArray bytes(20, '\0');
    const UInt32 words[5] = { d.componentType, d.componentSubType, d.componentManufacturer, d.componentFlags,
        d.componentFlagsMask };
    for (int i = 0; i < 5; ++i)
        qToBigEndian<quint32>(words[i], bytes.data() + 4 * i);
    return bytes;
}

} // namespace

// Built once from the table in row order, so a key's index in the list is its category number.
const QStringList& effectCategoryKeys()
{
    static const QStringList keys = [] {
        QStringList made;
        for (const CategoryRow& row : kCategories)
            made << QLatin1String(row.key);
        return made;
    }();
    return keys;
}

// A number outside the table gives a null string, so a category read from an archive can be passed
// in unchecked.
QString effectCategoryKey(std::int32_t category)
{
    return category >= 0 && category < kEffectCategoryCount ? effectCategoryKeys()[category] : QString();
}

// Gives -1 for a key that is not in the table; effectCategoryCompare relies on that.
std::int32_t effectCategoryRow(const QString& key)
{
    return std::int32_t(effectCategoryKeys().indexOf(key));
}

bool effectCategoryIsOffline(std::int32_t category)
{
    return category >= 0 && category < kEffectCategoryCount && kCategories[category].offline;
}

// Table keys sort in row order and come before all other keys, which sort by text without regard
// to case. "MetersEffectCategory" is row 7 and "ReverbEffectCategory" row 10, so the first
// precedes the second. Two unknown keys that differ only in case compare as 0.
int effectCategoryCompare(const QString& a, const QString& b)
{
    if (a == b)
        return 0;
    const std::int32_t ra = effectCategoryRow(a), rb = effectCategoryRow(b);
    if (ra >= 0 || rb >= 0) {
        if (ra < 0)
            return 1;
        if (rb < 0)
            return -1;
        return ra < rb ? -1 : (ra > rb ? 1 : 0);
    }
    const int c = a.compare(b, Qt::CaseInsensitive);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// The highest byte becomes the first character: 0x6E727662 gives "nrvb". Latin-1 maps each byte to
// one character, so the result has four characters even when some bytes are zero.
QString fourCharCodeString(OSType code)
{
    const char bytes[4] = { char(code >> 24), char(code >> 16), char(code >> 8), char(code) };
    return QString::fromLatin1(bytes, 4);
}

AudioUnitInfo::AudioUnitInfo(
    const ComponentDescription& description, const QString& componentName, const QString& info)
    : m_componentDesc(description)
    , m_info(info)
{
    // Sets the display name as well. The full component name still goes to manufacturerFromAUName
    // below, because the unit name has lost the maker's part.
    setName(nameFromAUName(componentName));
    m_manufacturer = manufacturerFromAUName(componentName, description);
    determineCategory();
}

AudioUnitInfo::~AudioUnitInfo() = default;

void AudioUnitInfo::setName(const QString& name)
{
    m_name = name;
    m_displayName = displayNameFromName(name);
}

// Takes the part after the first colon and skips one space: "Maker: Unit" and "Maker:Unit" both
// give "Unit". A name without a colon, or with nothing after it, is returned whole.
QString AudioUnitInfo::nameFromAUName(const QString& componentName)
{
    const qsizetype colon = componentName.indexOf(QLatin1Char(':'));
    if (colon < 0 || colon == componentName.size() - 1)
        return componentName;
    if (componentName.at(colon + 1) == QLatin1Char(' '))
        return componentName.mid(colon + 2);
    return componentName.mid(colon + 1);
}

// Tries three sources in order: the manager's dictionary under the four-character maker code, the
// text before the first colon, and a localized name for other makers. A dictionary entry therefore
// overrides what the component name says.
QString AudioUnitInfo::manufacturerFromAUName(
    const QString& componentName, const ComponentDescription& description)
{
    if (AudioUnitInfoManager* manager = AudioUnitInfoManager::manager().get()) {
        const auto known
            = manager->manufacturerDict().find(fourCharCodeString(description.componentManufacturer));
        if (known != manager->manufacturerDict().end())
            return known->toString();
    }
    const qsizetype colon = componentName.indexOf(QLatin1Char(':'));
    if (colon >= 0)
        return componentName.left(colon);
    return LocalizedString::forKeyFromBundleForClass(
        QStringLiteral("Other Manufacturer Name"), kEffectUIBundleIdentifier);
}

// Compares the unit names, not the display names, and reduces the result to -1, 0 or 1.
int AudioUnitInfo::caseInsensitiveNameCompare(const AudioUnitInfo& other) const
{
    const int c = m_name.compare(other.m_name, Qt::CaseInsensitive);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Accepts if any one table entry fits the pair of counts. In an entry, -1 stands for any count,
// and -1 in with -2 out allows unequal counts. An empty table places no limit. With a table, odd
// input counts above 1 are refused before any entry is looked at.
bool AudioUnitInfo::canProcessInputChannels(unsigned inputs, unsigned outputs) const
{
    if (m_channelInfo.empty())
        return true;
    if (inputs > 1 && inputs % 2 == 1)
        return false;
    const long i = long(inputs), o = long(outputs);
    for (const AUChannelInfo& entry : m_channelInfo) {
        const long ei = entry.inChannels, eo = entry.outChannels;
        bool match = false;
        if (i == o) {
            // An even count also fits a stereo entry, since it can be handled in pairs: with a 2
            // in, 2 out entry, 6 in and 6 out passes. One channel does not fit that entry and
            // needs one of the two tests below.
            if (i % 2 == 0 && (ei == -1 || ei == 2) && (eo == -1 || eo == 2))
                match = true;
            else if (ei == i && (eo == i || eo == -1))
                match = true;
            else if (ei == -1 && (eo == -1 || eo == i || eo == -2))
                match = true;
        } else {
            // For unequal counts, 1 in and 2 out fits the entries 1/2, 1/-1, -1/2 and -1/-2. It
            // does not fit -1/-1, which means any count as long as both are the same.
            if (ei == i && (eo == o || eo == -1))
                match = true;
            else if (ei == -1 && (eo == o || eo == -2))
                match = true;
        }
        if (match)
            return true;
    }
    return false;
}

// Asks whether the channels can be shared out among several instances when one cannot take them
// all. Twelve channels may be split into sixes or pairs, and eight into pairs or single channels.
// An odd count above 1 passes only through the first test.
bool AudioUnitInfo::canProcessChannelsMultipleHosted(unsigned count) const
{
    if (canProcessInputChannels(count, count))
        return true;
    if (count % 6 == 0 && (canProcessChannels(6) || canProcessChannels(2)))
        return true;
    if (count % 2 == 0 && (canProcessChannels(2) || canProcessChannels(1)))
        return true;
    return count == 1 && canProcessChannels(1);
}

// Narrows the given table for three subtypes: 265 and 266 keep only 6 channels, and 240 keeps 2 or
// 6. Other counts become 0, the -1 wildcard included, so -1/-1 under 265 becomes 0/0. Entries are
// zeroed and not removed, because an emptied table would read as no limit in
// canProcessInputChannels.
void AudioUnitInfo::setChannelInfo(std::vector<AUChannelInfo> table)
{
    m_channelInfo = std::move(table);
    const OSType subtype = m_componentDesc.componentSubType;
    auto keepOnly = [this](std::initializer_list<SInt16> kept) {
        auto limit = [&](SInt16& count) {
            if (std::find(kept.begin(), kept.end(), count) == kept.end())
                count = 0;
        };
        for (AUChannelInfo& entry : m_channelInfo) {
            limit(entry.inChannels);
            limit(entry.outChannels);
        }
    };
    if (subtype == 265 || subtype == 266)
        keepOnly({ 6 });
    else if (subtype == 240)
        keepOnly({ 2, 6 });
}

// Subtype numbers have meaning only together with their maker, so the subtype table is consulted
// for one maker's units and for two named subtypes of a second maker. A unit from elsewhere stays
// Specialized even if its subtype number is in the table.
void AudioUnitInfo::determineCategory()
{
    const OSType maker = m_componentDesc.componentManufacturer, subtype = m_componentDesc.componentSubType;
    const bool platformEffect = maker == kVardaneEffectsManufacturer
        || (maker == kVardaneManufacturer && (subtype == 'nrvb' || subtype == 'atft'));
    m_category = platformEffect ? categoryOfSubtype(subtype) : kSpecializedEffectCategory;
}

void AudioUnitInfo::encodeWithCoder(Foundation::KeyedArchiver& coder) const
{
    coder.encodeValue(m_name, QStringLiteral("name key"));
    coder.encodeValue(m_displayName, QStringLiteral("display name key"));
    coder.encodeValue(m_manufacturer, QStringLiteral("manufacturer key"));
    coder.encodeValue(m_info, QStringLiteral("info key"));
    coder.encodeInt32(m_category, QStringLiteral("category key"));
    coder.encodeInt32(std::int32_t(m_channelInfo.size()), QStringLiteral("channel info length key"));
    coder.encodeValue(
        QVariant::fromValue<qlonglong>(m_componentVersion), QStringLiteral("version number key"));
    coder.encodeBytes(bigEndianDescription(m_componentDesc), QStringLiteral("component description key"));
    // Four bytes per entry, the input count first and then the output count, each 16 bits
    // big-endian. Two entries make 8 bytes. The entry count is stored under its own key so that
    // the reader can check the size.
    QByteArray channels(qsizetype(m_channelInfo.size()) * 4, '\0');
    for (size_t n = 0; n < m_channelInfo.size(); ++n) {
        qToBigEndian<qint16>(m_channelInfo[n].inChannels, channels.data() + 4 * n);
        qToBigEndian<qint16>(m_channelInfo[n].outChannels, channels.data() + 4 * n + 2);
    }
    coder.encodeBytes(channels, QStringLiteral("channel info array key"));
}

std::shared_ptr<AudioUnitInfo> AudioUnitInfo::initWithCoder(Foundation::KeyedUnarchiver& coder)
{
    std::shared_ptr<AudioUnitInfo> info(new AudioUnitInfo());
    // Works the display name out again instead of reading the archived one, so it follows the
    // current display name table. The category, by contrast, is taken as stored.
    info->setName(coder.decodeValueForKey(QStringLiteral("name key")).toString());
    info->setManufacturer(coder.decodeValueForKey(QStringLiteral("manufacturer key")).toString());
    info->m_info = coder.decodeValueForKey(QStringLiteral("info key")).toString();
    info->m_category = coder.decodeInt32ForKey(QStringLiteral("category key"));
    const QVariant version = coder.decodeValueForKey(QStringLiteral("version number key"));
    // A missing or non-numeric version ends as -1, the same as one out of range.
    bool numeric = false;
    const qlonglong v = version.toLongLong(&numeric);
    // A stored version outside 32 bits cannot match an installed unit's.
    info->m_componentVersion = numeric && v >= INT32_MIN && v <= INT32_MAX ? std::int32_t(v) : -1;
    const QByteArray description = coder.decodeBytesForKey(QStringLiteral("component description key"));
    // Any other size leaves the description as the new object had it.
    if (description.size() == 20) {
        UInt32 words[5];
        for (int i = 0; i < 5; ++i)
            words[i] = qFromBigEndian<quint32>(description.constData() + 4 * i);
        info->m_componentDesc = { words[0], words[1], words[2], words[3], words[4] };
    }
    const std::int32_t length = coder.decodeInt32ForKey(QStringLiteral("channel info length key"));
    const QByteArray channels = coder.decodeBytesForKey(QStringLiteral("channel info array key"));
    // The count and the byte size must agree: a length of 3 needs exactly 12 bytes, otherwise the
    // table stays empty. The length is widened before the multiplication, so a huge stored value
    // cannot overflow. The entries skip setChannelInfo, whose limits were applied before they were
    // saved.
    if (length > 0 && channels.size() == qsizetype(length) * 4) {
        info->m_channelInfo.resize(size_t(length));
        for (std::int32_t n = 0; n < length; ++n) {
            info->m_channelInfo[size_t(n)].inChannels = qFromBigEndian<qint16>(channels.constData() + 4 * n);
            info->m_channelInfo[size_t(n)].outChannels
                = qFromBigEndian<qint16>(channels.constData() + 4 * n + 2);
        }
    }
    return info;
}

QString AudioUnitInfo::description() const
{
    // All three values are filled in by one call, so a "%1" inside a unit's name is not replaced
    // in turn.
    return QStringLiteral("<AudioUnitInfo %1 (%2), %3>")
        .arg(m_displayName, m_manufacturer, effectCategoryKey(m_category));
}
