// The output device, the sample rates, the mixer's channel options, the meters, the menu of
// output channels and the MIDI sync settings, as the windows set them.

#include "Configuration.h"

#include "CSync.h"
#include "MIDIEndpointManager.h"
#include "MatchMaker.h"

#include <CString.h>
#include <CallCore.h>
#include <LoopModel.h>
#include <OutputBus.h>
#include <PreferenceKeys.h>
#include <TimeCode.h>
#include <ZodiZerivazeriz.h>

#include <AppKit/Menu.h>
#include <Foundation/Bundle.h>
#include <Foundation/NotificationCenter.h>
#include <Tessakit/DEZedControls.h>

namespace
{

// Device, rate, mixer and meter settings pass to the match maker, while the system rate and the
// jack count are asked of the engine itself. Jack data flows from engine to model to menu:
// checkOutputJacks copies what a connected engine bus reports into the model's bus, and
// setupOutputJacksMenu combines the jack count with those model values. A channel item stands for
// its zero-based first channel, and -1 means no output both in the menu and on a disconnected bus.
// The MIDI port and sync calls go to the shared endpoint manager and to CSync and keep no state
// here.
constexpr int kSurroundChannels = 6;
// Preference value that selects drop frame; validateMTCString turns it into 30 / 1.001, about
// 29.97 frames a second.
constexpr int kDropFrameRateKey = 29;

QString localized(const QString& key)
{
    return Foundation::Bundle::mainBundle()->localizedStringForKey(key, QString(""));
}

// Adds an item to menu: a title, no action, the base channel as represented object, placed at
// index when the menu reaches that far, else appended.
void addChannelItem(QMenu* menu, const QString& title, int base, int index = -1)
{
    auto* item = new DEZedMenuItem(title, menu);
    AppKit::setRepresentedObject(item, base);
    AppKit::insertMenuItem(menu, item, index);
}

QMenu* addSubmenu(QMenu* menu, const QString& titleKey, const QString& represented)
{
    QAction* item = AppKit::addMenuItem(menu, localized(titleKey));
    AppKit::setRepresentedObject(item, represented);
    // Auto-enabling is off because the channel items carry no action, and AppKit's rule would grey
    // out such items.
    auto* submenu = new DEZedMenu;
    AppKit::setAutoenablesItems(submenu, false);
    AppKit::setSubmenu(item, submenu);
    return submenu;
}

// Looks an item up by base channel, not by title, so a "(missing)" suffix or a translation cannot
// hide a match. Ask it of one submenu at a time: base 0 can stand in surround, stereo and mono
// alike.
bool holds(const QMenu* menu, int base)
{
    return AppKit::indexOfMenuItemWithRepresentedObject(menu, base) >= 0;
}

} // namespace

// ---- device and rates

std::uint32_t Configuration::getOutputDevice()
{
    return m_modelEngineMatchMaker->getOutputDevice();
}

void Configuration::setOutputDevice(std::uint32_t device)
{
    m_modelEngineMatchMaker->setOutputDevice(device);
    // Posted after the match maker has been given the device, so observers that react by asking
    // for it do not run ahead of the change.
    Foundation::NotificationCenter::defaultCenter().postNotificationName(
        kEngineDefaultOutputDeviceNotification, nullptr);
}

float Configuration::getOutputHardwareLatency()
{
    return m_modelEngineMatchMaker->getOutputHardwareLatency();
}

void Configuration::setSystemSampleRate(double rate)
{
    // Transport and preview are stopped around the rate change and brought back afterwards;
    // without an engine the change simply runs.
    rebuildWithTransportRestored([&] { m_modelEngineMatchMaker->setSystemSampleRate(rate); });
}

double Configuration::getSystemSampleRate() const
{
    auto engine = getEngine();
    // 0.0 stands for "no engine", so test the result before dividing by it.
    return engine ? CallCore([&] { return engine->getSystemSampleRate(); }, 0.0) : 0.0;
}

void Configuration::setExportSampleRate(double rate)
{
    m_modelEngineMatchMaker->setExportSampleRate(rate);
}

double Configuration::getExportSampleRate()
{
    return m_modelEngineMatchMaker->getExportSampleRate();
}

void Configuration::setTracksAtNativeRate(bool native)
{
    m_modelEngineMatchMaker->setTracksAtNativeRate(native);
}

void Configuration::setPlaybackChannelBitmap(std::uint32_t bitmap)
{
    m_modelEngineMatchMaker->setPlaybackChannelBitmap(bitmap);
}

void Configuration::sumEachOutputBusToMono(bool mono, bool attenuate)
{
    // Without a match maker the request is dropped, not kept for later.
    if (m_modelEngineMatchMaker)
        m_modelEngineMatchMaker->sumEachOutputBusToMono(mono, attenuate);
}

std::uint32_t Configuration::minMixerChannels()
{
    return matchMaker()->minMixerChannels();
}

// ---- meters

int Configuration::numberOfMasterOutputs()
{
    return m_modelEngineMatchMaker->numberOfMasterOutputs();
}

void Configuration::setEnableMasterMeter(bool on)
{
    m_modelEngineMatchMaker->setEnableMasterMeter(on);
}

std::vector<float> Configuration::getMasterMeters()
{
    return m_modelEngineMatchMaker->getMasterMeters();
}

void Configuration::setEnableMeter(bool on, std::uint32_t row)
{
    m_modelEngineMatchMaker->setEnableMeter(on, row);
}

std::vector<float> Configuration::getMetersForRow(std::uint32_t row)
{
    return m_modelEngineMatchMaker->getMetersForRow(std::int32_t(row));
}

// ---- output jacks

std::uint32_t Configuration::numberOfOutputJacks()
{
    auto engine = getEngine();
    return engine ? CallCore([&] { return engine->numberOfOutputJacks(); }, std::uint32_t(0)) : 0;
}

// Brings the model's buses in line with the engine's. It walks the model's buses, so an engine bus
// beyond their number is not looked at, and an index lacking either bus is skipped.
void Configuration::checkOutputJacks()
{
    LoopModel* model = currentModel();
    if (!model)
        return;
    for (std::uint32_t i = 0; i < model->numberOfOutputBusses(); ++i) {
        const std::shared_ptr<OutputBus> bus = model->outputBusAtIndex(i);
        loop::IEngineOutputBusRef engineBus = getOutputBusForRow(std::int32_t(i));
        if (!bus || !engineBus)
            continue;
        // A disconnected bus keeps both values at -1, the number that the menu's "none" item
        // represents.
        int base = -1, channels = -1;
        if (engineBus->isConnected()) {
            base = int(engineBus->getFirstOutputChannel());
            channels = int(engineBus->getNumChannels());
        }
        // Each setter runs only on a real difference, so a pass that finds nothing new leaves the
        // model untouched.
        if (bus->baseChannel() != base)
            bus->setBaseChannel(base);
        if (bus->numberOfChannels() != channels)
            bus->setNumberOfChannels(channels);
        const bool jacks = engineBus->hasJacks();
        if (bus->hasJacks() != jacks)
            bus->setHasJacks(jacks);
    }
}

// Titles count from 1 while base counts from 0: base 0 with six channels gives "1 - 6", base 2
// with two gives "3, 4", and base 2 with one gives "3".
QString Configuration::outputMenuTitleForBaseChannel(int base, int count, bool hasJacks)
{
    QString title = QString::number(base + 1);
    if (count > 2)
        title += QStringLiteral(" - %1").arg(base + count);
    else if (count == 2)
        title += QStringLiteral(", %1").arg(base + 2);
    if (!hasJacks)
        title += localized(QStringLiteral(" (missing)"));
    return title;
}

void Configuration::setupOutputJacksMenu(DEZedMenu* menu)
{
    if (!menu)
        return;
    // Without an engine n is 0: the three submenus then receive only what the model's buses add at
    // the end.
    const int n = int(numberOfOutputJacks());
    AppKit::removeAllMenuItems(menu);
    AppKit::setAutoenablesItems(menu, false);
    QAction* none = AppKit::addMenuItem(menu, localized(QStringLiteral("SelectedOutputJacks_None")));
    AppKit::setRepresentedObject(none, -1);
    QMenu* surround = addSubmenu(menu, QStringLiteral("OutputBus_Surround"), QStringLiteral("surround"));
    QMenu* stereo = addSubmenu(menu, QStringLiteral("OutputBus_Stereo"), QStringLiteral("stereo"));
    QMenu* mono = addSubmenu(menu, QStringLiteral("OutputBus_Mono"), QStringLiteral("mono"));

    // Six-channel groups start wherever at least a stereo pair is left beyond the base.
    const int limit = n > 5 ? n - 4 : n;
    // With 8 jacks limit is 4 and only base 0 is offered; with 12 it is 8, which gives bases 0 and
    // 6.
    for (int base = 0; limit != 0 && base < limit; base += kSurroundChannels)
        addChannelItem(surround, outputMenuTitleForBaseChannel(base, kSurroundChannels, true), base);
    // The test is needed because the do loop runs its body once before comparing: with 0 jacks it
    // would still offer "1, 2". With 4 jacks it adds bases 0 and 2.
    if (n != 0) {
        int base = 0;
        do {
            addChannelItem(stereo, outputMenuTitleForBaseChannel(base, 2, true), base);
            base += 2;
        } while (base < n);
    }
    for (int base = 0; base < n; ++base)
        addChannelItem(mono, outputMenuTitleForBaseChannel(base, 1, true), base);

    // What a bus of the model uses and the device lacks, so that its setting can be shown.
    LoopModel* model = currentModel();
    for (std::uint32_t i = 0; model && i < model->numberOfOutputBusses(); ++i) {
        const std::shared_ptr<OutputBus> bus = model->outputBusAtIndex(i);
        const int b = bus ? bus->baseChannel() : -1;
        // Covers a null bus as well as one without an output; neither has a channel to show.
        if (b == -1)
            continue;
        const bool jacks = bus->hasJacks();
        // Clears the lowest bit to find the pair's first channel, so bases 8 and 9 both give 8.
        const int even = b & ~1;
        if (!holds(mono, even)) {
            // Mono items are added as a pair. With 8 jacks and a bus at base 9, channels 9 and 10
            // go in at indexes 8 and 9, where index equals base. A second bus on the same pair
            // then finds it held and adds nothing.
            addChannelItem(mono, outputMenuTitleForBaseChannel(even, 1, jacks), even, even);
            addChannelItem(mono, outputMenuTitleForBaseChannel(even + 1, 1, jacks), even + 1, even + 1);
        }
        // Stereo bases step by two, so the index is half the base: base 8 goes to index 4, after
        // 0, 2, 4 and 6.
        if (!holds(stereo, b) && bus->numberOfChannels() == 2)
            addChannelItem(stereo, outputMenuTitleForBaseChannel(b, 2, jacks), b, b / 2);
        if (!holds(surround, b) && bus->numberOfChannels() == kSurroundChannels)
            addChannelItem(surround, outputMenuTitleForBaseChannel(b, kSurroundChannels, jacks), b, b / 2);
    }
}

// ---- MIDI sync settings

QStringList Configuration::getMIDIOutputPortNames()
{
    return MIDIEndpointManager::sharedInstance(true)->destinationNames();
}

int Configuration::getIndexFromPortID(std::int32_t portID)
{
    return MIDIEndpointManager::sharedInstance(true)->indexForUniqueID(portID);
}

std::int32_t Configuration::getPortIDFromIndex(int index)
{
    return MIDIEndpointManager::sharedInstance(true)->uniqueIDForIndex(index);
}

void Configuration::syncChanged()
{
    // Call on the main thread, as CSync requires for syncChanged.
    CSync::syncChanged();
}

bool Configuration::syncedToMIDIClock()
{
    return CSync::isFollowingClock();
}

// Parses the text at the preferred frame rate and writes it out again, so the caller gets the time
// code's own spelling, not the typed one. A null or empty result comes back as an empty string.
QString Configuration::validateMTCString(const QString& text)
{
    const auto r = std::int32_t(ZodiZerivazeriz::intForKey(kMIDITimeCodeFrameRateKey));
    const bool drop = r == kDropFrameRateKey;
    // A rate of 25 is used as 25.0 without drop frame; only the drop-frame key yields a fractional
    // rate.
    TimeCode timeCode(drop ? 30.0 / 1.001 : double(r), drop);
    const QByteArray utf8 = text.toUtf8();
    timeCode.setFromString(
        rurize::CStringRef(new rurize::CString(utf8.constData(), kCFStringEncodingUTF8)), 1);
    const rurize::CStringRef result = timeCode.getString();
    const char* out = result ? result->getUTF8String() : nullptr;
    return out && *out ? QString::fromUtf8(out) : QString();
}
