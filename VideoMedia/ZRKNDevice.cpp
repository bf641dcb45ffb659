// External output device: validation, classification, opening, arithmetic and codec choice.

#include "ZRKNDevice.h"

#include "OutputLog.h"

#include <CoreFoundation/CFPreferences.h>
#include <Foundation/Bridge.h>
#include <Foundation/Bundle.h>
#include <QuickTime/IsochronousDataHandler.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

using videomedia::FourCC;
using videomedia::outputLog;

namespace
{

const QString kBundleIdentifier = QStringLiteral("org.loopwright.VideoMedia");
const QString kStringsTable = QStringLiteral("Strelkon");

} // namespace

// Set by openComponent once an open succeeds and cleared by closeComponent. While it holds an
// instance, openComponent refuses every other device.
ComponentInstance ZRKNDevice::s_openInstance = nullptr;

namespace
{

// Without a bundle the fallback comes back unchanged. A caller that passes the key as its own
// fallback can therefore tell a missing translation by comparing the answer with the key.
QString localized(const QString& key, const QString& fallback)
{
    const auto bundle = Foundation::Bundle::bundleWithIdentifierOrMain(kBundleIdentifier);
    return bundle ? bundle->localizedStringForKey(key, fallback, kStringsTable) : fallback;
}

// Assembles the value byte by byte, most significant first, so the answer does not depend on the
// host's byte order or on alignment: 00 00 07 80 gives 1920. The caller must have made sure that
// four bytes are readable.
std::uint32_t big32(const void* data)
{
    const auto* p = static_cast<const unsigned char*>(data);
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

// The atom's data when it holds exactly size bytes.
const void* atomDataOfSize(QTAtomContainer list, QTAtom atom, long size)
{
    // A zero atom is accepted and answers null, so the result of a failed child search can be
    // passed straight in. The pointer returned leads into the container itself: it must not be
    // used after the container is unlocked or disposed of.
    long actual = 0;
    Ptr data = nullptr;
    if (!atom || QTGetAtomDataPtr(list, atom, &actual, &data) != noErr || actual != size)
        return nullptr;
    return data;
}

// A null component yields an all-zero description, which matches none of the subtype and maker
// tests, so callers need no null check of their own.
ComponentDescription descriptionOf(Component component)
{
    ComponentDescription d {};
    if (component)
        GetComponentInfo(component, &d, nullptr, nullptr, nullptr);
    return d;
}

// Whether the value names a registered component: a mode list may hold anything.
bool isRegistered(Component candidate)
{
    // An all-zero description is a wildcard for FindNextComponent, so the loop walks every
    // registered component. The candidate is compared only as a pointer value and never handed to
    // the Component Manager, which matters because it may be garbage.
    ComponentDescription any {};
    for (Component c = FindNextComponent(nullptr, &any); c; c = FindNextComponent(c, &any))
        if (c == candidate)
            return true;
    return false;
}

// The index counts from 1 and is narrowed to short; readMode checks it against the number of modes
// before calling.
QTAtom modeAtom(QTAtomContainer list, SInt32 index, QTAtomID* id)
{
    return QTFindChildByIndex(list, kParentAtomIsContainer, kQTVODisplayModeItem, short(index), id);
}

} // namespace

std::shared_ptr<ZRKNDevice> ZRKNDevice::deviceNone()
{
    // With no component and no decompressors the type works out as 0, so isSupported answers
    // false, and openComponent answers null without trying anything.
    auto device = std::make_shared<ZRKNDevice>();
    device->_setName(localized(QStringLiteral("None"), QString()));
    device->_setUnlocalizedName(QStringLiteral("None"));
    return device;
}

std::shared_ptr<ZRKNDevice> ZRKNDevice::deviceValidatedForComponent(Component component, SInt32 modeIndex)
{
    auto device = std::make_shared<ZRKNDevice>();
    return device->initValidatedForComponent(component, modeIndex) ? device : nullptr;
}

ZRKNDevice::~ZRKNDevice()
{
    // The output has to stop before the thread is joined and before the channel map and the
    // component go away beneath it.
    if (m_inUse)
        useDevice(nullptr);
    if (m_dataPullThread.joinable()) {
        // The last reference may be dropped on the pull thread itself. A thread cannot join
        // itself, and destroying a std::thread that is still joinable ends the process, so in that
        // case it is detached.
        if (m_dataPullThread.get_id() == std::this_thread::get_id())
            m_dataPullThread.detach();
        else
            m_dataPullThread.join();
    }
    delete[] m_channelMap;
    closeComponent();
}

// Opens the component just long enough to read the mode, the capabilities, the classification and
// the audio device, then closes it whether or not the mode was valid. The mode ID is still 0 at
// this first open, so openComponent selects no display mode; later opens do.
bool ZRKNDevice::initValidatedForComponent(Component component, SInt32 modeIndex)
{
    m_component = component;
    if (!openComponent())
        return false;
    QTAtomContainer list = nullptr;
    QString modeName;
    bool valid = QTVideoOutputGetDisplayModeList(m_componentInstance, &list) == noErr && list;
    if (valid)
        valid = readMode(list, modeIndex, modeName);
    // The list belongs to this method once it is handed out, so it is disposed of even when
    // readMode rejected the index.
    if (list)
        QTDisposeAtomContainer(list);
    if (valid) {
        // These questions go to the open instance, so the answers are stored now for use after it
        // is closed.
        m_hasOptions
            = ComponentFunctionImplemented(m_componentInstance, kQTVideoOutputCustomConfigureDisplaySelect);
        m_hasEchoPort = ComponentFunctionImplemented(m_componentInstance, kQTVideoOutputSetEchoPortSelect);
        m_handlesAnamorphic
            = ComponentFunctionImplemented(m_componentInstance, kQTVideoOutputSetAnamorphicSelect);
        m_handlesProgressive
            = ComponentFunctionImplemented(m_componentInstance, kQTVideoOutputSetProgressiveSelect);

        // Both names start from the plain mode name. Only the displayed one may gain the
        // dimensions below; the unlocalized one stays free of translation and size.
        m_name = modeName;
        _setUnlocalizedName(modeName);
        // Classified here, while the component is open, since a preview's type needs its mode list.
        if (!isXQD()) {
            // The key doubles as the fallback, so getting it back means there is no translation,
            // and the plain mode name is kept. Otherwise the format receives the name, width and
            // height in that order.
            const QString key = QStringLiteral("DeviceNameWithDimensionsFormatStr");
            const QString format = localized(key, key);
            if (format != key)
                m_name = format.arg(modeName).arg(m_width).arg(m_height);
        }
        // Counted in device frames and used by pullToDisplayTimeDelay. The desktop preview's -1
        // shortens the delay by one frame instead of lengthening it.
        m_deviceFrameLatency = isDV() || isProIo() ? 3 : isXQD() ? -1 : 0;
        // Slots held back from filling. outputQueueSize adds them and pullToDisplayTimeDelay takes
        // them off again, so they enlarge the queue without lengthening the reported delay.
        m_readyToPullDelay = 3;
        // Needs both the open component and the device type, so it comes after the classification
        // and before the close.
        audioDeviceIDForVideoDevice();
        if (m_audioDeviceID)
            audioInfoInit();
    }
    closeComponent();
    return valid;
}

// Only a bad index makes this fail. A missing name, size, rate, pixel type or decompressor list
// leaves the matching members at their defaults, and the mode still counts as valid.
bool ZRKNDevice::readMode(QTAtomContainer list, SInt32 modeIndex, QString& modeName)
{
    m_displayModeCount = QTCountChildrenOfType(list, kParentAtomIsContainer, kQTVODisplayModeItem);
    if (modeIndex < 1 || modeIndex > m_displayModeCount) {
        outputLog(0, "ZRKNDevice initValidatedForComponent: Bad modeIndex %d, total %d.\n", int(modeIndex),
            int(m_displayModeCount));
        return false;
    }
    QTAtomID id = 0;
    const QTAtom mode = modeAtom(list, modeIndex, &id);
    // The atom's ID, not its position in the list, is what QTVideoOutputSetDisplayMode receives
    // and what modeIsMain searches for.
    m_modeID = SInt32(id);
    // The data pointers taken below lead into the container, which must not move until the last of
    // them has been read.
    QTLockContainer(list);

    long size = 0;
    Ptr data = nullptr;
    const QTAtom nameAtom = QTFindChildByIndex(list, mode, kQTVOName, 1, nullptr);
    // The name need not end in a zero byte, so its length is bounded by the atom's size and cut at
    // the first zero, if there is one.
    if (nameAtom && QTGetAtomDataPtr(list, nameAtom, &size, &data) == noErr && size > 0)
        modeName = QString::fromUtf8(data, long(strnlen(data, size_t(size))));
    else
        outputLog(0, "Error getting video out name.\n");

    // Eight bytes, width first and then height, both big-endian: 00 00 02 D0 00 00 01 E0 gives 720
    // by 480.
    if (const void* dimn
        = atomDataOfSize(list, QTFindChildByIndex(list, mode, kQTVODimensions, 1, nullptr), 8)) {
        m_width = SInt32(big32(dimn));
        m_height = SInt32(big32(static_cast<const char*>(dimn) + 4));
    }
    if (const void* refr
        = atomDataOfSize(list, QTFindChildByIndex(list, mode, kQTVORefreshRate, 1, nullptr), 4)) {
        // The rate is 16.16 fixed point. Any rate from 29 up to but not including 30 is snapped to
        // 29.97, so slightly different spellings of it agree. The frame base is the rounded rate,
        // and a fractional part marks an NTSC rate: 29.97 gives 30 and true, 23.976 gives 24 and
        // true, 25.0 gives 25 and false.
        m_frameRate = Fixed(big32(refr));
        float rate = float(m_frameRate) / 65536.0f;
        if (rate >= 29.0f && rate < 30.0f)
            rate = 29.97f;
        m_framebase = SInt32(rate + 0.5f);
        m_ntscrate = rate != float(SInt32(rate));
    }
    if (const void* pixl
        = atomDataOfSize(list, QTFindChildByIndex(list, mode, kQTVOPixelType, 1, nullptr), 4))
        m_pixelType = big32(pixl);
    readDecompressors(list, mode);
    QTUnlockContainer(list);
    return true;
}

// All or nothing: the entries are gathered in a local vector and stored only after every one has
// passed. One bad entry leaves the count at 0 and the array empty, which decompressorForFormat
// answers with null.
void ZRKNDevice::readDecompressors(QTAtomContainer list, QTAtom mode)
{
    const SInt32 count = QTCountChildrenOfType(list, mode, kQTVODecompressors);
    std::vector<Component> decompressors(size_t(count), nullptr);
    for (SInt32 i = 1; i <= count; ++i) {
        const QTAtom entry = QTFindChildByIndex(list, mode, kQTVODecompressors, short(i), nullptr);
        // A Component is a pointer: an entry of any other size is not one.
        const void* data = atomDataOfSize(list,
            entry ? QTFindChildByIndex(list, entry, kQTVODecompressorComponent, 1, nullptr) : 0,
            long(sizeof(Component)));
        Component codec = nullptr;
        // Unlike the big-endian numbers of the mode, this is a pointer in the host's own form, so
        // it is copied as it stands; memcpy also makes no demand on the alignment of the atom
        // data.
        if (data)
            std::memcpy(&codec, data, sizeof codec);
        // The pointer must be proven to be a registered component before it is stored, since
        // descriptionOf later passes it to GetComponentInfo.
        if (!data || !isRegistered(codec)) {
            outputLog(0, "Failed to get decompressors.\n");
            return;
        }
        decompressors[size_t(i - 1)] = codec;
    }
    m_decompressorCount = count;
    m_decompressorArray = std::move(decompressors);
}

void ZRKNDevice::_setUnlocalizedName(const QString& name)
{
    // The test is for a null string, not an empty one: an empty but non-null name is stored as the
    // bare prefix.
    m_unlocalizedName = name.isNull() ? QString() : QStringLiteral("** ") + name;
}

Rect ZRKNDevice::bounds() const
{
    // A Rect lists top, left, bottom, right, so the height comes before the width: a 720 by 480
    // mode gives { 0, 0, 480, 720 }.
    return Rect { 0, 0, short(m_height), short(m_width) };
}

// Opening twice on the same device is logged but answers the existing instance. There is no open
// count, so a single closeComponent ends it for every caller.
ComponentInstance ZRKNDevice::openComponent()
{
    if (m_componentInstance) {
        outputLog(0,
            "ZRKNDevice openComponent: This component is already open!  It is not okay to open more than "
            "once!\n");
        return m_componentInstance;
    }
    if (s_openInstance) {
        outputLog(0,
            "ZRKNDevice openComponent: There is already a different component open.  Can only do one at a "
            "time!\n");
        return nullptr;
    }
    if (!m_component)
        return nullptr;
    m_componentInstance = OpenComponent(m_component);
    if (!m_componentInstance) {
        const ComponentDescription d = descriptionOf(m_component);
        outputLog(1, "ZRKNDevice openComponent: Failed to open Subtype '%4.4s', Manufacturer '%4.4s'\n",
            FourCC(d.componentSubType).text, FourCC(d.componentManufacturer).text);
        return nullptr;
    }
    // Registered only after the open has succeeded, so a failed attempt does not block other
    // devices.
    s_openInstance = m_componentInstance;
    // A Pascal string: the first byte is the length, 8, and must change along with the text.
    static const unsigned char clientName[] = "\x08Strelkon";
    QTVideoOutputSetClientName(m_componentInstance, clientName);
    // The ID is 0 until readMode has run, so the mode is selected on opens after validation, not
    // during it.
    if (m_modeID)
        QTVideoOutputSetDisplayMode(m_componentInstance, m_modeID);
    return m_componentInstance;
}

// Does nothing when no instance is open, so the destructor can call it without checking.
void ZRKNDevice::closeComponent()
{
    if (!m_componentInstance)
        return;
    CloseComponent(m_componentInstance);
    if (m_componentInstance == s_openInstance)
        s_openInstance = nullptr;
    else
        outputLog(0,
            "ZRKNDevice closeComponent: This instance didn't match the global instance!  Should never "
            "happen!\n");
    m_componentInstance = nullptr;
    m_videoClockInstance = nullptr; // owned by the output instance
    m_gworld = nullptr;
}

// Zero doubles as "not computed yet", so a device that fits no class is worked out again at each
// call. A nonzero type is kept, which matters for the preview: its main-display test needs the
// open component, and the answer found during validation must outlive the close.
SInt32 ZRKNDevice::deviceType()
{
    if (!m_deviceType)
        m_deviceType = computeDeviceType();
    return m_deviceType;
}

// The mere presence of the main-display atom decides; its data is not read. With the component
// closed the answer is false, which would classify a main preview as the other kind.
bool ZRKNDevice::modeIsMain()
{
    QTAtomContainer list = nullptr;
    if (!m_componentInstance || QTVideoOutputGetDisplayModeList(m_componentInstance, &list) != noErr || !list)
        return false;
    const QTAtom mode
        = QTFindChildByID(list, kParentAtomIsContainer, kQTVODisplayModeItem, m_modeID, nullptr);
    const bool main = mode && QTFindChildByIndex(list, mode, kQTVOMainDisplay, 1, nullptr);
    QTDisposeAtomContainer(list);
    return main;
}

// The types are distinct bits, so adding them works like combining flags. A main preview gives 8 +
// 32 = 40, any other preview 16 + 32 = 48. The FireWire and DVHD branches return a single DV bit,
// or 0 when the first listed decompressor of a FireWire device is neither DV25 nor DV50.
SInt32 ZRKNDevice::computeDeviceType()
{
    const ComponentDescription d = descriptionOf(m_component);
    const OSType subtype = d.componentSubType;
    const OSType maker = d.componentManufacturer;
    if (subtype == 'Desk' && maker == 'vrdn')
        return (modeIsMain() ? kDeviceTypeXQDMain : kDeviceTypeXQDOther) + kDeviceType2vuy;
    if (subtype == 'fire' && maker == 'vrdn') {
        if (!m_decompressorArray.empty()) {
            const OSType codec = descriptionOf(m_decompressorArray.front()).componentSubType;
            if (codec == 'dv5n' || codec == 'dv5p')
                return kDeviceTypeDV50;
            if (codec == 'dvc ' || codec == 'dvcp' || codec == 'dvpp')
                return kDeviceTypeDV25;
        }
        outputLog(0,
            "ZRKNDevice deviceType: FireWire DV device type \"%s\" doesn't support either DV25 or DV50!",
            m_name.toUtf8().constData());
        return 0;
    }
    if (subtype == 'DVHD' && maker == 'DVHD')
        return kDeviceTypeDV100;
    SInt32 type = 0;
    // Assigned rather than added, so several matching decompressors still set the bit once. The
    // maker bits below are then added on top: 32 + 64 = 96 with a match, 64 alone without one.
    for (Component codec : m_decompressorArray)
        if (descriptionOf(codec).componentSubType == '2vuy')
            type = kDeviceType2vuy;
    if (subtype == 'Alpn' && maker == 'vrdn')
        type += kDeviceTypeProIo;
    if (subtype == 'KonX' && maker == 'AjaV')
        type += kDeviceTypeKona2;
    return type;
}

// DV25 depends on what is attached at the moment, so the answer can change between calls. For the
// rest the stored type decides: DV50 and DV100 carry none of the accepted bits, and a ProIo or
// Kona2 type counts only together with the 2vuy bit.
bool ZRKNDevice::isSupported()
{
    if (isDV25())
        return countDVDevices() > 0;
    return deviceType() & (kDeviceTypeXQDMain | kDeviceTypeXQDOther | kDeviceType2vuy);
}

// Any failure, whether to open the handler or to get its list, counts as no devices.
SInt32 ZRKNDevice::countDVDevices()
{
    ComponentInstance handler = OpenDefaultComponent(kIDHComponentType, kIDHSubtypeDV);
    if (!handler)
        return 0;
    QTAtomContainer list = nullptr;
    SInt32 count = 0;
    if (IDHGetDeviceList(handler, &list) == noErr && list) {
        count = QTCountChildrenOfType(list, kParentAtomIsContainer, kIDHDeviceAtomType);
        QTDisposeAtomContainer(list);
    }
    CloseComponent(handler);
    return count;
}

bool ZRKNDevice::deviceHandlesPulldown()
{
    const bool handles = isProIo() || isKona2();
    const ComponentDescription d = descriptionOf(m_component);
    outputLog(1,
        "ZRKNDevice deviceHandlesPulldown: Video Out Subtype '%4.4s', Manufacturer '%4.4s' %s handle "
        "pulldown.",
        FourCC(d.componentSubType).text, FourCC(d.componentManufacturer).text, handles ? "Does" : "Does not");
    return handles;
}

SInt32 ZRKNDevice::outputQueueSize()
{
    // The conditional is evaluated before the addition. A validated device holds back 3 slots, so
    // a frame base of 60 gives 20 + 3 = 23, while 30, or a preview at any rate, gives 10 + 3 = 13.
    return (m_framebase > 30 && !isXQD() ? 20 : 10) + m_readyToPullDelay;
}

// Adds the time the filled queue takes to play to the device's own latency. With timeScale 600,
// both scales 2500, both durations 100, 10 slots and a latency of 3, a frame is 600 * 100 / 2500 =
// 24 units, so the delay is 24 * 10 + 3 * 100 * 600 / 2500 = 240 + 72 = 312.
SInt32 ZRKNDevice::pullToDisplayTimeDelay(SInt32 timeScale)
{
    const SInt32 queue = outputQueueSize() - m_readyToPullDelay;
    SInt32 delay = 0;
    // Before the start-up reaches its time scales (or after a start that timed out) there is
    // nothing to divide by.
    if (m_appTimeScale && m_deviceInputTimeScale) {
        // 64-bit steps, so that an unusual scale cannot overflow on the way.
        std::int64_t perFrame = std::int64_t(timeScale) * m_appFrameDuration / m_appTimeScale;
        // When a slower application rate is converted up to the device's, each queued slot is
        // counted as one device frame, not as one of the application's longer frames.
        if (m_doingRateConversion && m_appOutputSetup.framebase < m_framebase)
            perFrame = std::int64_t(timeScale) * m_deviceInputFrameDuration / m_deviceInputTimeScale;
        delay = SInt32(perFrame * queue
            + std::int64_t(deviceFrameLatency()) * m_deviceInputFrameDuration * timeScale
                / m_deviceInputTimeScale);
    }
    outputLog(1,
        "ZRKNDevice pullToDisplayTimeDelay: Delay %d scale %d, app scale %d, device scale %d, queue size %d, "
        "device delay %d.",
        int(delay), int(timeScale), int(m_appTimeScale), int(m_deviceInputTimeScale), int(queue),
        int(m_deviceFrameLatency));
    return delay;
}

// The first match in list order wins. Without a match the first entry is used, so a caller cannot
// assume that the codec returned handles the format it asked for.
Component ZRKNDevice::decompressorForFormat(OSType format)
{
    if (m_decompressorArray.empty())
        return nullptr;
    int index = 0;
    const char* how = "No match, using";
    for (size_t i = 0; i < m_decompressorArray.size(); ++i)
        if (descriptionOf(m_decompressorArray[i]).componentSubType == format) {
            index = int(i);
            how = "Matched";
            break;
        }
    const Component codec = m_decompressorArray[size_t(index)];
    const ComponentDescription d = descriptionOf(codec);
    outputLog(1,
        "ZRKNDevice decompressorForFormat: %s video out decompressor #%d, Subtype '%4.4s', Manufacturer "
        "'%4.4s' for format '%4.4s'",
        how, index, FourCC(d.componentSubType).text, FourCC(d.componentManufacturer).text,
        FourCC(format).text);
    return codec;
}

Component ZRKNDevice::compressorForFormat(OSType format)
{
    const Component decompressor = decompressorForFormat(format);
    if (!decompressor)
        return nullptr;
    // Starts from the chosen decompressor's own description, so after a fallback the search is for
    // that codec's subtype and not for the requested format. The flags and their mask are cleared
    // because those of a decompressor would otherwise restrict the search.
    ComponentDescription d = descriptionOf(decompressor);
    d.componentType = compressorComponentType;
    d.componentFlags = 0;
    d.componentFlagsMask = 0;
    Component compressor = FindNextComponent(nullptr, &d);
    if (!compressor) {
        // A zero manufacturer matches any maker, so the second search keeps only the type and
        // subtype.
        d.componentManufacturer = 0;
        compressor = FindNextComponent(nullptr, &d);
    }
    if (compressor) {
        const ComponentDescription found = descriptionOf(compressor);
        outputLog(1,
            "ZRKNDevice compressorForFormat: Selected video out compressor Subtype '%4.4s', Manufacturer "
            "'%4.4s'",
            FourCC(found.componentSubType).text, FourCC(found.componentManufacturer).text);
    }
    return compressor;
}

// The rate is timeScale / frameDuration. Normally the duration is 100: base 25 gives 2500, base 30
// at NTSC rate gives 3000 - 3 = 2997, base 60 gives 6000 - 6 = 5994. An unlisted base is logged
// but still computed, and either output pointer may be null.
void ZRKNDevice::baseToScale(SInt32 framebase, bool ntscrate, SInt32* timeScale, SInt32* frameDuration)
{
    switch (framebase) {
    case 24:
    case 25:
    case 30:
    case 50:
    case 60:
        break;
    default:
        outputLog(
            0, "ZRKNDevice baseToScale: bad framebase %d%s!\n", int(framebase), ntscrate ? " NTSC rate" : "");
    }
    SInt32 scale = framebase * 100 - (ntscrate ? framebase / 10 : 0);
    SInt32 duration = 100;
    // The general formula would give 2400 - 2 = 2398 over 100, or 23.98. 2997 / 125 is 23.976,
    // closer to the true 24000 / 1001.
    if (framebase == 24 && ntscrate) {
        scale = 2997;
        duration = 125;
    }
    if (timeScale)
        *timeScale = scale;
    if (frameDuration)
        *frameDuration = duration;
}

SInt32 ZRKNDevice::setLogLevel(SInt32 level)
{
    const SInt32 previous = videomedia::outputLogLevel();
    CFStringRef domain = CFStringCreateWithCString(nullptr, kPreferencesDomain, kCFStringEncodingUTF8);
    // Picks up a file changed since it was last read.
    CFPreferencesAppSynchronize(domain);
    Boolean exists = false;
    const CFIndex stored = CFPreferencesGetAppIntegerValue(CFSTR("Strelkon_LogLevel"), domain, &exists);
    videomedia::setOutputLogLevel(exists ? SInt32(stored) : level);
    // Reuses the exists flag, so it must come after the first result has been applied. Without
    // this preference the test level stays as it was.
    const CFIndex test = CFPreferencesGetAppIntegerValue(CFSTR("Strelkon_TestLogLevel"), domain, &exists);
    if (exists)
        videomedia::setOutputTestLogLevel(SInt32(test));
    CFRelease(domain);
    return previous;
}

// Fills in what audioInfoInit would otherwise ask of Core Audio. The non-empty name makes that
// method return at once, so a pseudo device ID is never queried as if it were real.
void ZRKNDevice::setAudioInfo(const char* name, double rate, UInt32 channels, UInt32 bits)
{
    m_audioName = QString::fromUtf8(name);
    m_audioSampleRate = rate;
    m_audioNumChannels = channels;
    m_audioBitDepth = bits;
}

// Tries the sources in order: the audio device UID the component names, the pseudo device of a DV
// stream, the component's sound output, and last the system's default output. The ID stays 0 when
// the source reached gives nothing.
void ZRKNDevice::audioDeviceIDForVideoDevice()
{
    if (!m_componentInstance) {
        outputLog(0,
            "ZRKNDevice audioDeviceIDForVideoDevice: video component must be open when getting audio "
            "deviceID.");
        return;
    }
    // Cleared first, so that a result from an earlier call cannot pass for a hit in the check
    // after the UID lookup.
    m_audioDeviceID = 0;
    if (ComponentFunctionImplemented(m_componentInstance, kQTVideoOutputCopyIndAudioOutputDeviceUIDSelect)) {
        CFStringRef uid = nullptr;
        const ComponentResult status = QTVideoOutputCopyIndAudioOutputDeviceUID(m_componentInstance, 1, &uid);
        if (status != noErr)
            outputLog(2,
                "ZRKNDevice audioDeviceIDForVideoDevice: failed getting the associated Core Audio device. %d",
                int(status));
        else if (!uid)
            outputLog(2, "ZRKNDevice audioDeviceIDForVideoDevice: Got nil audio deviceUID.");
        else {
            const ComponentDescription d = descriptionOf(m_component);
            outputLog(2,
                "ZRKNDevice audioDeviceIDForVideoDevice: QTVideoOutputCopyIndAudioOutputDeviceUID(\"%s\") "
                "==> \"%s\"",
                FourCC(d.componentSubType).text, Foundation::toQString(uid).toUtf8().constData());
            AudioDeviceID device = 0;
            // The translation carries the addresses of uid and device; Core Audio reads the first
            // and writes its answer through the second, so both must stay alive during the call.
            AudioValueTranslation translation { &uid, sizeof uid, &device, sizeof device };
            UInt32 size = sizeof translation;
            const OSStatus err
                = AudioHardwareGetProperty(kAudioHardwarePropertyDeviceForUID, &size, &translation);
            if (err != noErr)
                outputLog(0,
                    "ZRKNDevice audioDeviceIDForVideoDevice: error %d getting audio device from UID.",
                    int(err));
            else if (!device)
                outputLog(0,
                    "ZRKNDevice audioDeviceIDForVideoDevice: vout claimed uniqueID that does not map to an "
                    "audio device.");
            m_audioDeviceID = err == noErr ? device : 0;
            // The Copy call hands over ownership of the string, so it is released here whether or
            // not the translation worked.
            CFRelease(uid);
        }
    } else
        outputLog(2,
            "ZRKNDevice audioDeviceIDForVideoDevice: video out doesn't support getting the associated Core "
            "Audio device.");
    // A UID that failed or mapped to no device leaves 0 here, and the search goes on with the next
    // source.
    if (m_audioDeviceID)
        return;

    if (isDV25() || isDV50()) {
        const bool dv25 = isDV25();
        m_audioDeviceID = dv25 ? kAudioDeviceDV25 : kAudioDeviceDV50;
        setAudioInfo(dv25 ? "DV25 Audio" : "DV50 Audio", 48000, 2, 16);
        return;
    }

    if (ComponentFunctionImplemented(m_componentInstance, kQTVideoOutputGetIndSoundOutputSelect)) {
        Component sound = nullptr;
        const ComponentResult status = QTVideoOutputGetIndSoundOutput(m_componentInstance, 1, &sound);
        ComponentDescription d {};
        OSErr infoStatus = noErr;
        if (status != noErr)
            outputLog(0,
                "ZRKNDevice audioDeviceIDForVideoDevice: Could not get preferred sdev for video out. %d",
                int(status));
        else if (!sound)
            outputLog(0, "ZRKNDevice audioDeviceIDForVideoDevice: Got nil sdev component from vout.");
        else if ((infoStatus = GetComponentInfo(sound, &d, nullptr, nullptr, nullptr)) != noErr)
            outputLog(0,
                "ZRKNDevice audioDeviceIDForVideoDevice: Could not get information about the sdev component. "
                "%d",
                int(infoStatus));
        else if (d.componentType == 'sdev' && d.componentSubType == 'halx') {
            ComponentInstance hal = OpenComponent(sound);
            if (!hal)
                outputLog(0, "ZRKNDevice audioDeviceIDForVideoDevice: Cannot open HAL sound component.");
            else {
                // No sound component here answers the HAL device query.
                outputLog(0,
                    "ZRKNDevice audioDeviceIDForVideoDevice: Cannot get sound component HAL device. %d",
                    int(badComponentSelector));
                m_audioDeviceID = 0;
                CloseComponent(hal);
            }
        } else
            outputLog(0, "ZRKNDevice audioDeviceIDForVideoDevice: sdev is not a HAL device.");
        // A component that offers this call ends the search here whatever it answered; the default
        // output below is only for components without it.
        return;
    }

    const ComponentDescription d = descriptionOf(m_component);
    // Room for three four-character codes and the closing zero: 3 * 4 + 1 = 13.
    char codes[13] = {};
    std::snprintf(codes, sizeof codes, "%s%s%s", FourCC(d.componentType).text,
        FourCC(d.componentSubType).text, FourCC(d.componentManufacturer).text);
    outputLog(1,
        "ZRKNDevice audioDeviceIDForVideoDevice: video out doesn't provide a preferred sdev.  Using default "
        "output device for \"%s\".",
        codes);
    AudioDeviceID device = 0;
    UInt32 size = sizeof device;
    if (AudioHardwareGetProperty(kAudioHardwarePropertyDefaultOutputDevice, &size, &device) != noErr) {
        outputLog(0,
            "ZRKNDevice audioDeviceIDForVideoDevice: vout claimed uniqueID that does not map to an audio "
            "device.");
        device = 0;
    }
    m_audioDeviceID = device;
}

void ZRKNDevice::audioInfoInit()
{
    // The name serves as the "already read" mark. It is set before the streams are queried, so a
    // failure further down is not retried by a later call.
    if (!m_audioName.isEmpty())
        return;
    if (!m_audioDeviceID) {
        outputLog(0, "ZRKNDevice audioInfoInit: No audio device found, so we can't get info.");
        return;
    }
    CFStringRef name = nullptr;
    UInt32 size = sizeof name;
    OSStatus err = AudioDeviceGetProperty(m_audioDeviceID, 0, false, kAudioObjectPropertyName, &size, &name);
    if (err != noErr || !name) {
        outputLog(0,
            "ZRKNDevice audioInfoInit: Could not get audio device name, error %d, for device \"%s\".",
            int(err), FourCC(m_audioDeviceID).text);
        return;
    }
    m_audioName = Foundation::toQString(name);
    CFRelease(name);
    const QByteArray nameText = m_audioName.toUtf8();

    // Asks for the size first, since the number of streams is unknown. The false argument selects
    // the device's output side.
    err = AudioDeviceGetPropertyInfo(m_audioDeviceID, 0, false, kAudioDevicePropertyStreams, &size, nullptr);
    if (err != noErr) {
        outputLog(0,
            "ZRKNDevice audioInfoInit: Could not AudioDeviceGetPropertyInfo of kAudioDevicePropertyStreams "
            "for %s.  Error %d.",
            nameText.constData(), int(err));
        return;
    }
    std::vector<AudioStreamID> streams(size / sizeof(AudioStreamID));
    size = UInt32(streams.size() * sizeof(AudioStreamID));
    err = AudioDeviceGetProperty(
        m_audioDeviceID, 0, false, kAudioDevicePropertyStreams, &size, streams.data());
    if (err != noErr) {
        outputLog(0, "ZRKNDevice audioInfoInit: Could not get kAudioDevicePropertyStreams for %s.  Error %d.",
            nameText.constData(), int(err));
        return;
    }
    // The second call reports how many bytes it really filled; trimming to that keeps unfilled
    // entries out of the loop.
    streams.resize(std::min<size_t>(streams.size(), size / sizeof(AudioStreamID)));
    m_audioNumChannels = 0;
    m_audioBitDepth = 0;
    for (size_t i = 0; i < streams.size(); ++i) {
        AudioStreamBasicDescription format {};
        UInt32 formatSize = sizeof format;
        err = AudioStreamGetProperty(streams[i], 0, kAudioStreamPropertyPhysicalFormat, &formatSize, &format);
        if (err != noErr) {
            outputLog(0,
                "ZRKNDevice audioInfoInit: Could not get stream %d kAudioStreamPropertyPhysicalFormat for "
                "%s.  Error %d.",
                int(i), nameText.constData(), int(err));
            // One unreadable stream is left out, and the others still count.
            continue;
        }
        // The rate comes from the last readable stream, the channels are summed and the depth is
        // the greatest found: two stereo streams of 16 and 24 bits give 4 channels at 24 bits.
        m_audioSampleRate = format.mSampleRate;
        m_audioNumChannels += format.mChannelsPerFrame;
        m_audioBitDepth = std::max(m_audioBitDepth, format.mBitsPerChannel);
    }
    outputLog(2,
        "ZRKNDevice audioInfoInit: Audio device '%s' %f samples per second, %d channels, %d bits per sample.",
        nameText.constData(), m_audioSampleRate, int(m_audioNumChannels), int(m_audioBitDepth));
}
