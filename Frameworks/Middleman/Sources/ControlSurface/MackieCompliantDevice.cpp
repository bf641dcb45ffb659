/*
 * Turns the saved surface configuration into one attached aggregate device, held in a file-level
 * atomic pointer that the methods here load before use. The constructor publishes itself to the
 * shared client, attaches, then starts observing windows; the destructor undoes this, observers
 * first. Host changes travel outward through the Refresh methods, while surface events come back
 * through the client. Without a device these paths do nothing. When an action is refused during a
 * modal window, a full refresh is postponed until the window has gone.
 */
#include "MackieCompliantDevice.h"

#include "ControlSurface.h"
#include "MackieClient.h"

#include <EngineDecibels.h>

#include <AppKit/ApplicationState.h>
#include <AppKit/Window.h>

#include <Foundation/MainThread.h>
#include <Foundation/NotificationCenter.h>
#include <Foundation/UserDefaults.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QTimer>

#include <algorithm>

#include <array>
#include <cstdio>

namespace
{

// The library's name and unique-ID arrays hold this many surfaces.
constexpr std::size_t kMaxSurfaces = 16;
// Counted in UTF-8 bytes, not characters, because the cut is made after toUtf8.
constexpr std::size_t kMaxTypeName = 63;

// Filled by connectAndRegister and emptied by disconnectAll. Users load it once into a local
// variable, so the null test and the call that follows see the same pointer.
std::atomic<QZControlSurface::Device*> g_aggregate { nullptr };

// A deferred full refresh that runs once no modal window is up.
void refreshWhenNotModal(std::weak_ptr<MackieCompliantDevice> device)
{
    // The lambda carries a weak pointer, so a waiting refresh does not keep the device object
    // alive.
    Foundation::runOnMainThread(
        [device] {
            const auto alive = device.lock();
            if (!alive)
                return;
            // Polls by starting over after 50 ms, so a window that stays up for one second costs
            // about twenty checks. The timer is tied to the application object and does not fire
            // once that is gone.
            if (AppKit::isModalWindowUp())
                QTimer::singleShot(
                    50, QCoreApplication::instance(), [device] { refreshWhenNotModal(device); });
            else
                alive->refreshDevice();
        },
        false);
}

} // namespace

MackieCompliantDevice::MackieCompliantDevice(ControlSurface* controlSurface)
    : ControlSurfacePlug(QStringLiteral("MackieButtonInfo"), controlSurface)
{
    // Must come before the attach, since the library may call the client as soon as it has it.
    sharedClient().setPlug(this);
    if (!connectAndRegister())
        std::fprintf(stderr, "ERROR: control surface initialization failure\n");
    // No sender is given, so these notifications count from whichever window posts them. The
    // lambda captures a bare this, which is why the destructor has to remove the observer.
    auto& center = Foundation::NotificationCenter::defaultCenter();
    for (const QString& name :
        { AppKit::NSWindowDidEndSheetNotification, AppKit::NSWindowDidBecomeKeyNotification })
        center.addObserver(this, name, nullptr, [this](const Foundation::Notification&) { refreshDevice(); });
}

MackieCompliantDevice::~MackieCompliantDevice()
{
    // Goes first, so that no notification can reach refreshDevice on a half-destroyed object.
    Foundation::NotificationCenter::defaultCenter().removeObserver(this);
    disconnectAll();
    // Clears the pointer only if it is still ours; a plug that another object has set since stays
    // in place.
    if (sharedClient().plug() == this)
        sharedClient().setPlug(nullptr);
}

MackieClient& MackieCompliantDevice::sharedClient()
{
    // Allocated and deliberately left alive, so it is not torn down with the other statics at exit
    // while the library may still hold its address. The language makes this initialization run
    // once even with several threads.
    static auto* client = new MackieClient;
    return *client;
}

// The pointer is good only until disconnectAll detaches the device, so do not keep it.
QZControlSurface::Device* MackieCompliantDevice::sharedAggregateDevice()
{
    return g_aggregate.load();
}

// Overwrites g_aggregate without detaching what it held, so an earlier aggregate must go through
// disconnectAll first.
bool MackieCompliantDevice::connectAndRegister()
{
    const QVariantList configuration = Foundation::UserDefaults::standardUserDefaults().arrayForKey(
        QStringLiteral("Control Surface Configuration2"));
    // Extra entries are ignored: with 20 configured surfaces the first 16 are attached, and an
    // empty list gives 0.
    const std::size_t count = std::min<std::size_t>(std::size_t(configuration.size()), kMaxSurfaces);
    // Owns the bytes that namePointers refers to, so it must stay unchanged until the last attach
    // call has returned.
    std::array<QByteArray, kMaxSurfaces> names;
    std::array<const char*, kMaxSurfaces> namePointers {};
    std::array<long, kMaxSurfaces> inputs {}, outputs {};
    // Runs over all the slots, not just count, so that unused ones also get a valid pointer to an
    // empty string.
    for (std::size_t i = 0; i < kMaxSurfaces; ++i) {
        if (i < count) {
            // A missing or wrongly typed level turns into an empty map, so a damaged entry ends up
            // as an empty name and port IDs of 0 instead of failing.
            const QVariantMap entry = configuration[qsizetype(i)].toMap();
            names[i] = entry.value(QStringLiteral("QZCSConfigSurfaceTypeKey"))
                           .toMap()
                           .value(QStringLiteral("QZCSSurfaceTypeKey"))
                           .toString()
                           .toUtf8()
                           .left(qsizetype(kMaxTypeName));
            inputs[i] = long(entry.value(QStringLiteral("QZCSConfigInputPortKey"))
                                 .toMap()
                                 .value(QStringLiteral("QZPortUniqueIDKey"))
                                 .toLongLong());
            outputs[i] = long(entry.value(QStringLiteral("QZCSConfigOutputPortKey"))
                                  .toMap()
                                  .value(QStringLiteral("QZPortUniqueIDKey"))
                                  .toLongLong());
        }
        // Taken after the assignment above, which can replace the array's buffer.
        namePointers[i] = names[i].constData();
    }
    QZControlSurface::Device* device
        = QZControlSurfaceAttachAggregate(nullptr, count, namePointers.data(), inputs.data(), outputs.data());
    // If the configured attach gives nothing, tries again with a count of 0, so that the arrays'
    // contents no longer matter.
    if (!device)
        device
            = QZControlSurfaceAttachAggregate(nullptr, 0, namePointers.data(), inputs.data(), outputs.data());
    // Stored before SetClient, so that a client call arriving right away already finds the device.
    g_aggregate.store(device);
    if (device)
        device->SetClient(&sharedClient(), false);
    return true;
}

void MackieCompliantDevice::disconnectAll()
{
    // Taking the pointer and clearing it is one step, so two callers cannot detach the same
    // device, and later loads see null before the detach begins.
    if (QZControlSurface::Device* device = g_aggregate.exchange(nullptr))
        QZControlSurfaceDetach(device);
}

// Reads the configuration afresh through connectAndRegister. The bank offset in the client is left
// as it was.
void MackieCompliantDevice::disconnectAndReconnectAll()
{
    disconnectAll();
    sharedClient().setPlug(this);
    if (!connectAndRegister())
        std::fprintf(stderr, "ERROR: control surface reinitialization failure\n");
}

void MackieCompliantDevice::refreshDevice()
{
    // Cleared before the refresh, so that an action refused while RefreshTracks runs can ask for
    // another one.
    m_delayedFullRefresh = false;
    if (QZControlSurface::Device* device = g_aggregate.load())
        device->RefreshTracks(false);
}

bool MackieCompliantDevice::checkIfCanInvokeSelector()
{
    const bool okay = ControlSurfacePlug::checkIfCanInvokeSelector();
    // The exchange lets only the first refusal start the wait; later ones find the flag already
    // set until refreshDevice clears it.
    if (!okay && !m_delayedFullRefresh.exchange(true) && AppKit::isModalWindowUp())
        refreshWhenNotModal(sharedAs<MackieCompliantDevice>());
    return okay;
}

void MackieCompliantDevice::newDataToProcess()
{
    // The library then calls the client's handlers on this thread.
    if (QZControlSurface::Device* device = g_aggregate.load())
        device->ReceiveDeferredEvents();
}

// Moves by a whole set of faders and stops at the ends. With 8 faders and 20 rows, next goes 0, 8,
// 16 and stays there, since 20 is not greater than 24; previous goes 16, 8, 0.
void MackieCompliantDevice::switchBank(bool next)
{
    QZControlSurface::Device* device = g_aggregate.load();
    if (!device)
        return;
    MackieClient& client = sharedClient();
    const std::uint32_t faders = device->SupportedTrackCount();
    std::uint32_t offset = client.bankTrackOffset();
    const std::uint32_t before = offset;
    if (next) {
        // Strictly greater, so a bank with no tracks is never shown: 16 rows on 8 faders end at
        // offset 8.
        if (numberOfRows() > offset + faders)
            offset += faders;
    } else if (faders <= offset) {
        // The test above keeps this unsigned subtraction from wrapping below zero.
        offset -= faders;
    }
    // Also covers a device reporting 0 faders, where adding or subtracting changes nothing.
    if (offset == before)
        return;
    // The client and the device both get the new offset before the refresh, so values asked for
    // during it belong to the new bank.
    client.setBankTrackOffset(offset);
    device->SetBankTrackOffset(offset);
    device->RefreshTracks(true);
    std::fprintf(stderr, "SwitchBanks(isBankNext=%d) ==> new track offset: %lu\n", next ? 1 : 0,
        (unsigned long)offset);
}

void MackieCompliantDevice::nextBank()
{
    switchBank(true);
}

void MackieCompliantDevice::previousBank()
{
    switchBank(false);
}

// Gives a track offset, not a bank number: the second bank of 8 faders is 8.
std::uint32_t MackieCompliantDevice::bank()
{
    return sharedClient().bankTrackOffset();
}

std::uint32_t MackieCompliantDevice::numFaders()
{
    QZControlSurface::Device* device = g_aggregate.load();
    return device ? device->SupportedTrackCount() : 0;
}

// Host tracks are unsigned on the library's side; the master row has its own calls.
void MackieCompliantDevice::RefreshLevelForTrackIndex(int track, float decibels)
{
    QZControlSurface::Device* device = g_aggregate.load();
    if (!device)
        return;
    // Track -1 is the master. At -95.5 dB or lower it is sent as exactly 0, while -95.4 dB still
    // goes through DBToLinear. Other negative tracks are dropped.
    if (track == -1)
        device->SetMasterLevel(decibels <= -95.5f ? 0.0f : loop::DBToLinear(decibels));
    else if (track >= 0)
        device->SetTrackLevel(QZControlSurface::TrackIndex(track), loop::DBToLinear(decibels));
}

// Declares device and may return from the enclosing function, so use it once, as the last
// statement, where a parameter named track exists. The call's arguments are evaluated after the
// guard, so a negative track is never cast to the unsigned index.
#define LW_REFRESH_TRACK(call)                                                                               \
    QZControlSurface::Device* device = g_aggregate.load();                                                   \
    if (!device || track < 0)                                                                                \
        return;                                                                                              \
    device->call

// Like the refreshes below, this pushes a host value straight to the device without passing
// through the client.
void MackieCompliantDevice::RefreshPanForTrackIndex(int track, float pan)
{
    LW_REFRESH_TRACK(SetTrackPan(QZControlSurface::TrackIndex(track), pan));
}

void MackieCompliantDevice::RefreshPanXYForTrackIndex(int track, float x, float y)
{
    LW_REFRESH_TRACK(SetTrackPanXY(QZControlSurface::TrackIndex(track), x, y));
}

// The parameter number is cast unchecked, so it must already be one of the library's own values.
void MackieCompliantDevice::RefreshSurroundParam(int parameter, int track, float value)
{
    LW_REFRESH_TRACK(SetTrackSurroundParam(
        QZControlSurface::TrackIndex(track), QZControlSurface::SurroundParameter(parameter), value));
}

void MackieCompliantDevice::RefreshMuteForTrackIndex(int track, bool on)
{
    LW_REFRESH_TRACK(SetTrackMute(QZControlSurface::TrackIndex(track), on));
}

void MackieCompliantDevice::RefreshSoloForTrackIndex(int track, bool on)
{
    LW_REFRESH_TRACK(SetTrackSolo(QZControlSurface::TrackIndex(track), on));
}

void MackieCompliantDevice::RefreshRecordArmForTrackIndex(int track, bool on)
{
    LW_REFRESH_TRACK(SetTrackRecordArm(QZControlSurface::TrackIndex(track), on));
}

void MackieCompliantDevice::RefreshSelectForTrackIndex(int track, bool on)
{
    LW_REFRESH_TRACK(SetTrackSelect(QZControlSurface::TrackIndex(track), on));
}

void MackieCompliantDevice::RefreshTrackLabelForTrackIndex(int track, const char* label)
{
    QZControlSurface::Device* device = g_aggregate.load();
    // Needs its own guard, because the device must also support labels. A null label is sent as an
    // empty string, which the library can read as text.
    if (device && track >= 0 && device->SupportsTrackLabels())
        device->SetTrackLabel(QZControlSurface::TrackIndex(track), label ? label : "");
}

#undef LW_REFRESH_TRACK

void MackieCompliantDevice::RefreshControlSurfaceHours(int hours, int minutes, int seconds, int frames)
{
    // The casts keep the low eight bits, so each part must lie between 0 and 255; 256 would arrive
    // as 0.
    if (QZControlSurface::Device* device = g_aggregate.load())
        device->ShowTimecode(
            std::uint8_t(hours), std::uint8_t(minutes), std::uint8_t(seconds), std::uint8_t(frames));
}
