// The records of rows and of every row kind: the row's own keys, then its envelopes and effects
// as unkeyed objects; tracks and send buses add their output bus, output buses their channels,
// groups their rows. Sends before the last plain effect are pre-fader, the others post-fader.

#include "LoopRow.h"

#include "AudioTrack.h"
#include "CAudioTrack.h"
#include "CGroup.h"
#include "COutputBus.h"
#include "CSendBus.h"
#include "DocumentArchiving.h"
#include "Envelope.h"
#include "LoopEffect.h"
#include "LoopGroup.h"
#include "LoopParameterList.h"
#include "OutputBus.h"
#include "SendBus.h"

#include <AppKit/Image.h>

namespace
{
const QString kNameKey = QStringLiteral("name");
const QString kImageKey = QStringLiteral("image");
const QString kSelectedKey = QStringLiteral("selected");
const QString kExplicitlyNamedKey = QStringLiteral("explicitly named");
const QString kHasExplicitImageKey = QStringLiteral("has explicit image");
const QString kShowEnvelopesKey = QStringLiteral("show envelopes");
const QString kBypassEffectsKey = QStringLiteral("bypass effects");
const QString kSurroundModeKey = QStringLiteral("panner surround mode");
const QString kParametersKey = QStringLiteral("parameters");
const QString kInputDeviceKey = QStringLiteral("input device uid");
const QString kInputChannelsKey = QStringLiteral("input channels array");
const QString kInputFileChannelCountKey = QStringLiteral("input file channel count");
const QString kNumberOfEnvelopesKey = QStringLiteral("number of envelopes");
const QString kNumberOfEffectsKey = QStringLiteral("number of effects");
const QString kIsLockedKey = QStringLiteral("is locked");
const QString kUUIDKey = QStringLiteral("uuid");
const QString kOutputBusKey = QStringLiteral("output bus");
// The texts of this key and the next are literally what documents store. Like the other keys they
// are part of the format: a changed text no longer finds the value in existing documents.
const QString kBaseChannelKey = QStringLiteral("kOutputBusBaseChannelKey");
const QString kNumberOfChannelsKey = QStringLiteral("kOutputBusNumberOfChannelsKey");
const QString kRowsKey = QStringLiteral("rows");

const QString kNSObject = QStringLiteral("NSObject");
const QString kLoopRowClass = QStringLiteral("LoopRow");

// Serves tracks and send buses alike. A missing key, or an object that is not an OutputBus, leaves
// the row with the output bus it had.
template <class Row> void decodeOutputBus(Row& row, Foundation::KeyedUnarchiver& coder)
{
    if (coder.containsValueForKey(kOutputBusKey))
        if (const auto bus = std::dynamic_pointer_cast<OutputBus>(coder.decodeObjectForKey(kOutputBusKey)))
            row.setOutputBus(bus.get());
}

} // namespace

// ---- LoopRow

QString LoopRow::archiveClassName() const
{
    return kLoopRowClass;
}

QStringList LoopRow::archiveSuperclassNames() const
{
    return { kNSObject };
}

// The row kinds call this first and then add their own keys. Envelopes and effects carry no key,
// so decodeWithCoder finds them by position alone: the two counts and the order, envelopes before
// effects, must stay the same on both sides.
void LoopRow::encodeWithCoder(Foundation::KeyedArchiver& coder) const
{
    archiving::encodeString(coder, name(), kNameKey);
    if (!m_image.isNull())
        AppKit::Image::encodeImage(coder, AppKit::Image(m_image), kImageKey);
    coder.encodeBool(selected(), kSelectedKey);
    coder.encodeBool(hasExplicitName(), kExplicitlyNamedKey);
    coder.encodeBool(hasExplicitImage(), kHasExplicitImageKey);
    coder.encodeBool(showEnvelopes(), kShowEnvelopesKey);
    coder.encodeBool(bypassEffects(), kBypassEffectsKey);
    coder.encodeBool(surroundPannerMode(), kSurroundModeKey);
    coder.encodeObject(parameters(), kParametersKey);
    archiving::encodeString(coder, m_inputDevice, kInputDeviceKey);
    coder.encodeValue(m_inputChannels, kInputChannelsKey);
    // The input file type is stored under a channel count key, and decodeWithCoder reads it back
    // as such.
    coder.encodeInt32(m_inputFileType, kInputFileChannelCountKey);
    const std::uint32_t envelopes = numberOfEnvelopes();
    const std::uint32_t effects = numberOfEffects();
    coder.encodeInt32(std::int32_t(envelopes), kNumberOfEnvelopesKey);
    coder.encodeInt32(std::int32_t(effects), kNumberOfEffectsKey);
    coder.encodeBool(isLocked(), kIsLockedKey);
    // Only a UUID that converts to exactly 16 bytes is written. Without it, decoding leaves the
    // row the UUID it already has.
    const QByteArray uuid = archiving::uuidBytesFromString(uuidString());
    if (uuid.size() == 16)
        coder.encodeBytes(uuid, kUUIDKey);
    for (std::uint32_t i = 0; i < envelopes; ++i)
        coder.encodeObject(envelopeAtIndex(i));
    for (std::uint32_t i = 0; i < effects; ++i)
        coder.encodeObject(effectAtIndex(i));
}

std::shared_ptr<LoopRow> LoopRow::initWithCoder(Foundation::KeyedUnarchiver& coder)
{
    // Wraps a bare core row instead of using the name constructor, which would fill in standard
    // parameters only for decodeWithCoder to replace the list.
    auto row = std::make_shared<LoopRow>(CallCore([] { return loop::CRowRef(new loop::CRow()); }));
    coder.setObjectBeingDecoded(row);
    row->decodeWithCoder(coder);
    return row;
}

void LoopRow::decodeWithCoder(Foundation::KeyedUnarchiver& coder)
{
    setName(archiving::decodeString(coder, kNameKey));
    setImage(AppKit::Image::decodeImageForKey(coder, kImageKey).picture());
    if (coder.containsValueForKey(kSelectedKey))
        setSelected(coder.decodeBoolForKey(kSelectedKey));
    setHasExplicitName(coder.decodeBoolForKey(kExplicitlyNamedKey));
    // Needs the image set above: an archive without this key counts an image it contains as
    // explicit, so a row with a picture gets true and one without gets false.
    setHasExplicitImage(coder.containsValueForKey(kHasExplicitImageKey)
            ? coder.decodeBoolForKey(kHasExplicitImageKey)
            : !m_image.isNull());
    setShowEnvelopes(coder.decodeBoolForKey(kShowEnvelopesKey));
    setBypassEffects(coder.decodeBoolForKey(kBypassEffectsKey));
    setSurroundPannerMode(coder.decodeBoolForKey(kSurroundModeKey));
    // The list goes in before the envelopes are read and before createSurroundPanEnvelopes, which
    // gives up when the row has no list.
    const auto list = std::dynamic_pointer_cast<LoopParameterList>(coder.decodeObjectForKey(kParametersKey));
    // A row always has a parameter list; an archive without one gives an empty list.
    setParameters(list ? list : std::make_shared<LoopParameterList>(this));
    setInputDevice(archiving::decodeString(coder, kInputDeviceKey));
    // Anything but a list is ignored, and the row keeps the default channels its constructor took
    // from the playback services.
    if (coder.containsValueForKey(kInputChannelsKey)) {
        const QVariant channels = coder.decodeValueForKey(kInputChannelsKey);
        if (channels.typeId() == QMetaType::QVariantList)
            m_inputChannels = channels.toList();
    }
    const std::int32_t channelCount = coder.decodeInt32ForKey(kInputFileChannelCountKey);
    // Counts below 1 fall back to 2: a stored 0 or -1 gives 2, while 1 stays 1 and 6 stays 6.
    setInputFileType(channelCount < 1 ? 2 : channelCount);
    if (coder.containsValueForKey(kIsLockedKey))
        setLocked(coder.decodeBoolForKey(kIsLockedKey));
    const QByteArray uuid = coder.decodeBytesForKey(kUUIDKey);
    if (uuid.size() == 16)
        setUUIDWithString(archiving::uuidStringFromBytes(uuid));
    const std::int32_t envelopes = coder.decodeInt32ForKey(kNumberOfEnvelopesKey);
    const std::int32_t effects = coder.decodeInt32ForKey(kNumberOfEffectsKey);
    // appendEnvelope also keeps the envelope alive and registers it for transport notifications,
    // so decoded envelopes are treated like those added later. The envelopes must be consumed
    // before the first effect is read.
    archiving::decodeUnkeyedObjects(
        coder, envelopes, [&](const Foundation::ObjectRef& decoded, std::int32_t) {
            appendEnvelope(archiving::required<Envelope>(decoded, "envelope"));
        });
    archiving::decodeUnkeyedObjects(coder, effects, [&](const Foundation::ObjectRef& decoded, std::int32_t) {
        appendEffect(archiving::required<LoopEffect>(decoded, "effect"));
    });
    // Runs after the envelopes are in place, since it needs parameter 1 and its envelope. It adds
    // the surround parameters the archive did not hold and skips those it did.
    createSurroundPanEnvelopes();
    // Follows the surround step so that archived names give way to localized ones, in the
    // parameters and in their envelope labels alike.
    _localizeStandardParameterNames();

    // Sends placed before the last plain effect feed it (pre-fader); the others come after.
    const std::uint32_t count = numberOfEffects();
    // typeid matches LoopEffect itself only, so sends and other derived effects do not count. With
    // the effects send, plain, send, plain, send the last plain index is 3: the sends at 0 and 2
    // get false, the one at 4 gets true. Without a plain effect the index stays 0 and every send
    // gets true.
    std::uint32_t lastPlainEffect = 0;
    for (std::uint32_t i = 0; i < count; ++i)
        if (const auto effect = effectAtIndex(i); effect && typeid(*effect) == typeid(LoopEffect))
            lastPlainEffect = i;
    for (std::uint32_t i = 0; i < count; ++i)
        if (const auto send = std::dynamic_pointer_cast<LoopSendEffect>(effectAtIndex(i)))
            send->setEnablePostFaderParam(i >= lastPlainEffect);
}

// ---- AudioTrack

QString AudioTrack::archiveClassName() const
{
    return QStringLiteral("AudioTrack");
}

// Nearest superclass first, ending at the root.
QStringList AudioTrack::archiveSuperclassNames() const
{
    return { kLoopRowClass, kNSObject };
}

void AudioTrack::encodeWithCoder(Foundation::KeyedArchiver& coder) const
{
    LoopRow::encodeWithCoder(coder);
    coder.encodeObject(outputBus(), kOutputBusKey);
}

std::shared_ptr<AudioTrack> AudioTrack::initWithCoder(Foundation::KeyedUnarchiver& coder)
{
    auto track = std::make_shared<AudioTrack>(
        CallCore([] { return loop::CAudioTrackRef(new loop::CAudioTrack()); }));
    coder.setObjectBeingDecoded(track);
    track->decodeWithCoder(coder);
    // The bus is read after the row's own record, in the order encodeWithCoder wrote them.
    decodeOutputBus(*track, coder);
    return track;
}

// ---- SendBus

QString SendBus::archiveClassName() const
{
    return QStringLiteral("SendBus");
}

QStringList SendBus::archiveSuperclassNames() const
{
    return { kLoopRowClass, kNSObject };
}

void SendBus::encodeWithCoder(Foundation::KeyedArchiver& coder) const
{
    LoopRow::encodeWithCoder(coder);
    coder.encodeObject(outputBus(), kOutputBusKey);
}

std::shared_ptr<SendBus> SendBus::initWithCoder(Foundation::KeyedUnarchiver& coder)
{
    auto bus = std::make_shared<SendBus>(CallCore([] { return loop::CSendBusRef(new loop::CSendBus()); }));
    coder.setObjectBeingDecoded(bus);
    bus->decodeWithCoder(coder);
    decodeOutputBus(*bus, coder);
    return bus;
}

// ---- OutputBus

QString OutputBus::archiveClassName() const
{
    return QStringLiteral("OutputBus");
}

QStringList OutputBus::archiveSuperclassNames() const
{
    return { kLoopRowClass, kNSObject };
}

void OutputBus::encodeWithCoder(Foundation::KeyedArchiver& coder) const
{
    LoopRow::encodeWithCoder(coder);
    coder.encodeInt32(baseChannel(), kBaseChannelKey);
    coder.encodeInt32(numberOfChannels(), kNumberOfChannelsKey);
}

std::shared_ptr<OutputBus> OutputBus::initWithCoder(Foundation::KeyedUnarchiver& coder)
{
    auto bus
        = std::make_shared<OutputBus>(CallCore([] { return loop::COutputBusRef(new loop::COutputBus()); }));
    coder.setObjectBeingDecoded(bus);
    bus->decodeWithCoder(coder);
    // Both values are set without asking whether their keys exist, so the new core bus does not
    // keep its initial ones.
    bus->setBaseChannel(coder.decodeInt32ForKey(kBaseChannelKey));
    bus->setNumberOfChannels(coder.decodeInt32ForKey(kNumberOfChannelsKey));
    return bus;
}

// ---- LoopGroup

QString LoopGroup::archiveClassName() const
{
    return QStringLiteral("LoopGroup");
}

QStringList LoopGroup::archiveSuperclassNames() const
{
    return { kLoopRowClass, kNSObject };
}

// Rows go into one keyed list rather than being written as unkeyed objects, so they need no count
// and do not shift the positions at which envelopes and effects are read. Each is wrapped as
// Foundation::ObjectRef, the exact type initWithCoder tests for.
void LoopGroup::encodeWithCoder(Foundation::KeyedArchiver& coder) const
{
    LoopRow::encodeWithCoder(coder);
    QVariantList rows;
    for (std::uint32_t i = 0, count = numberOfRows(); i < count; ++i)
        rows.append(QVariant::fromValue(Foundation::ObjectRef(rowAtIndex(i))));
    coder.encodeValue(rows, kRowsKey);
}

std::shared_ptr<LoopGroup> LoopGroup::initWithCoder(Foundation::KeyedUnarchiver& coder)
{
    auto group = std::make_shared<LoopGroup>(CallCore([] { return loop::CGroupRef(new loop::CGroup()); }));
    coder.setObjectBeingDecoded(group);
    group->decodeWithCoder(coder);
    // Appending in list order restores the row order. An entry that is not an object reference is
    // passed to required as null.
    for (const QVariant& value : archiving::decodeList(coder, kRowsKey))
        group->appendRow(archiving::required<LoopRow>(value.typeId() == qMetaTypeId<Foundation::ObjectRef>()
                ? value.value<Foundation::ObjectRef>()
                : nullptr,
            "row"));
    return group;
}
