/*
 * Carries a mixing surface's reads, writes and button presses to the plug as named actions such as
 * "TrackGain" or "Play". Writes and presses go through invoke, which follows the plug's key
 * mapping; reads mostly go through ask, which calls the counterpart getter of the same key and
 * takes the value back in a QVariant. A few paths call the plug directly: the master level read,
 * track count, names, touches and the stored surface data. Small converters translate between the
 * plug's units (pan -100 to +100, gains in dB) and the ranges of knobs and faders. The plug can be
 * absent, so each path tests for it before use and falls back to a neutral result or does nothing.
 */
#include "MackieClient.h"

#include "ControlSurface.h"
#include "MackieCompliantDevice.h"
#include "PanXYPoint.h"

#include <EngineDecibels.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

using namespace QZControlSurface;

namespace
{

// The model's envelope parameter of a surround parameter (9999: none).
int modelParameterOf(SurroundParameter p)
{
    switch (int(p)) {
    case 2:
        return 10;
    case 3:
        return 11;
    case 4:
        return 12;
    case 5:
        return 13;
    case 6:
        return 8;
    default:
        return 9999;
    }
}

// Stores the index as a plain int, the type the plug's track methods take.
QVariant trackArgument(TrackIndex track)
{
    return QVariant(int(track));
}

} // namespace

// Maps pan -100 to +100 onto knob 0 to 1, so 50 gives (50 + 100) / 200 = 0.75. In flip mode the
// value passes unchanged, and LevelToFader does the pan scaling instead.
float MackieClient::PanToKnob(float pan)
{
    const auto* p = plug();
    return p && p->flipMode() ? pan : (pan + 100.0f) / 200.0f;
}

// Inverse of PanToKnob: 0.75 gives 0.75 * 200 - 100 = 50. Both must test the same mode and use the
// same range, or a value read back would differ from the one set.
float MackieClient::KnobToPan(float knob)
{
    const auto* p = plug();
    return p && p->flipMode() ? knob : knob * 200.0f - 100.0f;
}

// In flip mode the fader takes values from -100 to +100, so 0 lands at the middle, 0.5. Otherwise
// level and fader share one scale.
float MackieClient::LevelToFader(float level)
{
    const auto* p = plug();
    return p && p->flipMode() ? (level + 100.0f) / 200.0f : level;
}

float MackieClient::FaderToLevel(float fader)
{
    const auto* p = plug();
    return p && p->flipMode() ? fader * 200.0f - 100.0f : fader;
}

float MackieClient::LevelToLinearGain(float level)
{
    return level;
}

float MackieClient::LinearGainToLevel(float gain)
{
    return gain;
}

// Parameter 2 spans 180 units to either side and 3 to 6 are percentages: 90 for parameter 2 and 50
// for parameter 4 both become 0.5. Other parameters have no conversion and give 0.
float MackieClient::ClientParamToSurfaceParam(SurroundParameter parameter, float value)
{
    if (parameter == 2)
        return value / 180.0f;
    if (parameter >= 3 && parameter <= 6)
        return value / 100.0f;
    return 0.0f;
}

float MackieClient::SurfaceParamToClientParam(SurroundParameter parameter, float value)
{
    if (parameter == 2)
        return value * 180.0f;
    if (parameter >= 3 && parameter <= 6)
        return value * 100.0f;
    return 0.0f;
}

// Reads through the getter paired with the key's setter. This runs the selector directly, so the
// mapping's fixed arguments are not added and the caller must pass exactly what the getter takes.
// On false the answer is left as it was; an invalid QVariant then converts to 0.
bool MackieClient::ask(const char* key, const QVariantList& arguments, QVariant& answer)
{
    MackieCompliantDevice* p = plug();
    if (!p)
        return false;
    return p->invokeSelector(
        p->counterpartStringSelectorForKey(QString::fromLatin1(key)), arguments, &answer);
}

// The mapping's fixed arguments are placed before these, and the total must match the action's
// arity or nothing runs. Setters expect the new value first and the track last.
void MackieClient::invoke(const char* key, const QVariantList& arguments)
{
    if (MackieCompliantDevice* p = plug())
        p->invokeSelectorForKey(QString::fromLatin1(key), arguments, nullptr);
}

float MackieClient::GetMasterLevel()
{
    MackieCompliantDevice* p = plug();
    return p ? p->gainForTrack(-1) : 0.0f;
}

// Track -1 addresses the master row, so the ordinary track action serves it too.
void MackieClient::SetMasterLevel(float level)
{
    invoke("TrackGain", { loop::LinearToDB(level), -1 });
}

std::uint32_t MackieClient::CountTracks()
{
    MackieCompliantDevice* p = plug();
    return p ? p->numberOfRows() : 0;
}

// False means only that there is no plug. A null buffer or a capacity without room for the
// terminator writes nothing yet still returns true.
bool MackieClient::copyText(const QString& text, char* buffer, int capacity)
{
    if (!plug())
        return false;
    if (!buffer || capacity <= 0)
        return true;
    const QByteArray bytes = text.toUtf8();
    // Whole characters only: a cut never splits a UTF-8 sequence.
    qsizetype length = std::min<qsizetype>(bytes.size(), capacity - 1);
    // A byte of the form 10xxxxxx continues a character, so the cut moves back until it falls on a
    // character's start. With a two-byte "é" and capacity 2, length starts at 1, byte 1 is a
    // continuation, and the result is an empty string.
    while (length > 0 && length < bytes.size() && (std::uint8_t(bytes[length]) & 0xC0) == 0x80)
        --length;
    std::memcpy(buffer, bytes.constData(), std::size_t(length));
    buffer[length] = '\0';
    return true;
}

bool MackieClient::GetTrackLabel(TrackIndex track, char* buffer, int capacity)
{
    MackieCompliantDevice* p = plug();
    return copyText(p ? p->nameForTrack(int(track)) : QString(), buffer, capacity);
}

bool MackieClient::GetTrackUID(TrackIndex track, char* buffer, int capacity)
{
    MackieCompliantDevice* p = plug();
    return copyText(p ? p->uidForTrack(int(track)) : QString(), buffer, capacity);
}

float MackieClient::GetTrackLevel(TrackIndex track)
{
    QVariant answer;
    ask("TrackGain", { trackArgument(track) }, answer);
    return loop::DBToLinear(answer.toFloat());
}

void MackieClient::SetTrackLevel(TrackIndex track, float level)
{
    invoke("TrackGain", { loop::LinearToDB(level), trackArgument(track) });
}

float MackieClient::GetTrackPan(TrackIndex track)
{
    QVariant answer;
    ask("TrackPan", { trackArgument(track) }, answer);
    return answer.toFloat();
}

void MackieClient::SetTrackPan(TrackIndex track, float pan)
{
    invoke("TrackPan", { pan, trackArgument(track) });
}

// The result comes back through the shared point, not through the answer: the getter writes into
// the object and x and y are read from it afterwards.
void MackieClient::GetTrackPanXY(TrackIndex track, float& x, float& y)
{
    const auto point = std::make_shared<PanXYPoint>(x, y);
    QVariant answer;
    ask("TrackPanXY", { PanXYPoint::wrap(point), PanXYPoint::wrap(point), trackArgument(track) }, answer);
    x = point->xValue().toFloat();
    y = point->yValue().toFloat();
}

void MackieClient::SetTrackPanXY(TrackIndex track, float x, float y)
{
    const auto point = std::make_shared<PanXYPoint>(x, y);
    invoke("TrackPanXY", { PanXYPoint::wrap(point), PanXYPoint::wrap(point), trackArgument(track) });
}

float MackieClient::GetTrackSurroundParam(TrackIndex track, SurroundParameter p)
{
    QVariant answer;
    ask("TrackSurroundParam", { modelParameterOf(p), trackArgument(track) }, answer);
    return answer.toFloat();
}

void MackieClient::SetTrackSurroundParam(TrackIndex track, SurroundParameter p, float value)
{
    invoke("TrackSurroundParam", { value, modelParameterOf(p), trackArgument(track) });
}

bool MackieClient::getFlag(const char* key, TrackIndex track)
{
    QVariant answer;
    ask(key, { trackArgument(track) }, answer);
    return answer.toFloat() != 0.0f;
}

// The surface's requested state is not used: a press toggles what the program reports.
void MackieClient::toggleFlag(const char* key, TrackIndex track)
{
    QVariant answer;
    // Toggles only when the current state could be read. Without this test a failed read would
    // count as 0 and switch the flag on.
    if (ask(key, { trackArgument(track) }, answer))
        invoke(key, { answer.toFloat() == 0.0f ? 1 : 0, trackArgument(track) });
}

bool MackieClient::GetTrackMute(TrackIndex track)
{
    return getFlag("TrackMute", track);
}

void MackieClient::SetTrackMute(TrackIndex track, bool)
{
    toggleFlag("TrackMute", track);
}

bool MackieClient::GetTrackSolo(TrackIndex track)
{
    return getFlag("TrackSolo", track);
}

void MackieClient::SetTrackSolo(TrackIndex track, bool)
{
    toggleFlag("TrackSolo", track);
}

bool MackieClient::GetTrackRecordArm(TrackIndex track)
{
    return getFlag("TrackRecordArm", track);
}

void MackieClient::SetTrackRecordArm(TrackIndex track, bool)
{
    toggleFlag("TrackRecordArm", track);
}

bool MackieClient::GetTrackSelect(TrackIndex track)
{
    return getFlag("TrackSelect", track);
}

void MackieClient::SetTrackSelect(TrackIndex track, bool)
{
    toggleFlag("TrackSelect", track);
}

void MackieClient::HandleRecord()
{
    invoke("Record", {});
}

void MackieClient::HandlePlay()
{
    invoke("Play", {});
}

void MackieClient::HandlePause()
{
    invoke("Stop", {});
}

void MackieClient::HandleStop()
{
    invoke("Stop", {});
}

void MackieClient::HandleFastForward()
{
    invoke("Fast Forward", {});
}

void MackieClient::HandleRewind()
{
    invoke("Rewind", {});
}

void MackieClient::HandleScrubOnce(bool) { }

// The wheel's direction becomes a step of +1 or -1; other scrub parameters are ignored.
void MackieClient::HandleScrubOnce(ScrubParameter parameter, bool forward)
{
    if (parameter == ScrubWheel)
        invoke("DataWheel", { forward ? 1 : -1 });
}

bool MackieClient::ShouldDeferReceivedEvents()
{
    return true;
}

// Goes with ShouldDeferReceivedEvents answering true: received events wait, and this tells the
// plug that there are some to process.
void MackieClient::DeferredEventsPending()
{
    if (MackieCompliantDevice* p = plug())
        p->newDataToProcess();
}

// Returns a mapping key with static lifetime, never null, because HandleButton dereferences it to
// detect an unmapped button.
const char* MackieClient::keyForButton(int button)
{
    static const char* const kFunctionKeys[] = { "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10",
        "F11", "F12", "F13", "F14", "F15", "F16" };
    switch (button) {
    case 1:
    case 16:
        return "Undo";
    case 2:
        return "Option";
    case 5:
        return "Bank Right";
    case 6:
        return "Bank Left";
    case 7:
        return "Left";
    case 8:
        return "Right";
    case 9:
        return "Up";
    case 10:
        return "Down";
    case 11:
        return "Cycle";
    case 12:
        return "Clear Solo";
    case 13:
        return "Nudge";
    case 14:
        return "Marker";
    case 15:
        return "Save";
    case 17:
        return "Enter";
    case 18:
        return "Cancel";
    case 35:
        return "RTZ";
    default:
        // Buttons 19 to 34 are consecutive, so 19 gives index 0, "F1", and 34 gives index 15,
        // "F16". The range test keeps the index inside the table.
        return button >= 19 && button <= 34 ? kFunctionKeys[button - 19] : "";
    }
}

void MackieClient::HandleButton(DeviceButton button, bool pressed)
{
    // Acts on the press alone; handling the release too would run the action twice per push.
    if (!pressed)
        return;
    const char* key = keyForButton(int(button));
    if (*key)
        invoke(key, {});
    else
        std::fprintf(stderr, "HandleButton(%u, %u)\n", unsigned(button), 1u);
}

void MackieClient::HandleTrackButton(TrackIndex track, TrackButton button, bool pressed)
{
    // Releases are dropped because the select and record buttons toggle, and a second toggle would
    // undo the first.
    if (!pressed)
        return;
    switch (button) {
    case TrackButtonSelect:
        toggleFlag("TrackSelect", track);
        break;
    case TrackButtonRecordArm:
        toggleFlag("Record Ready", track);
        break;
    case TrackButtonKnobPush:
        invoke("Center Pan", { trackArgument(track) });
        break;
    default:
        std::fprintf(stderr, "HandleTrackButton(%u, %u, %u)\n", unsigned(track), unsigned(button), 1u);
        break;
    }
}

void MackieClient::HandleMasterTouch(bool) { }

// Bypasses the key mappings. A touch sends 18 with value 1 and a release sends 19 with value 0,
// the same number serving as both the engine's parameter ID and the plug's code.
void MackieClient::HandleTrackTouch(TrackIndex track, bool touched)
{
    if (MackieCompliantDevice* p = plug())
        p->dispatchRowParameter(touched ? 18 : 19, touched ? 18 : 19, int(track), touched ? 1.0f : 0.0f);
}

bool MackieClient::SupportsSurroundParam(SurroundParameter parameter)
{
    return parameter >= 1 && parameter <= 6;
}

bool MackieClient::SupportsScrubParam(ScrubParameter parameter)
{
    return parameter == ScrubWheel;
}

bool MackieClient::SupportsRecordArmLight()
{
    return true;
}

bool MackieClient::SupportsTrackSelectLight()
{
    return true;
}

bool MackieClient::SupportsTrackUIDs()
{
    return true;
}

// Gives null and size 0 when nothing is stored.
std::uint32_t MackieClient::GetControlSurfaceData(void*& data)
{
    MackieCompliantDevice* p = plug();
    const auto stored = p && p->controlSurface() ? p->controlSurface()->controlSurfaceData() : std::nullopt;
    if (!stored) {
        data = nullptr;
        return 0;
    }
    // Kept in a member because the caller receives a bare pointer and the local copy ends with
    // this call. The pointer holds until the next call replaces the member, so the caller must not
    // free it or keep it longer.
    m_dataHandedOut = *stored;
    data = m_dataHandedOut.data();
    return std::uint32_t(m_dataHandedOut.size());
}

// Null data or size 0 clears the stored value rather than storing an empty one. Otherwise
// QByteArray copies the bytes, so the caller keeps ownership of its buffer.
void MackieClient::SetControlSurfaceData(const void* data, unsigned size)
{
    MackieCompliantDevice* p = plug();
    if (!p || !p->controlSurface())
        return;
    if (size == 0 || !data)
        p->controlSurface()->setControlSurfaceData(std::nullopt);
    else
        p->controlSurface()->setControlSurfaceData(
            QByteArray(static_cast<const char*>(data), qsizetype(size)));
}
