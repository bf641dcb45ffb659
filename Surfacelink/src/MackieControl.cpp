/*
 * Translates between an eight-strip MIDI control surface and the host. Incoming bytes pass through
 * HandleCompleteMessage, which picks out three-byte messages and hands the notes to DecodeNote;
 * both report what they find through the Received calls. Host state goes the other way as MIDI
 * events, appended either to a list the caller passes in or to the device's own TransmitList. One
 * table of fader points serves both conversions between decibels and fader position, so a change
 * to it moves both together.
 */
#include "QZMackieControl.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace QZControlSurface::Devices
{

using QZMIDIUtilities::MIDIEventList;

namespace
{

constexpr Byte kNoteOn = 0x90;
constexpr Byte kControlChange = 0xB0;
constexpr Byte kPitchBend = 0xE0;
constexpr Byte kMasterPitchBend = 0xE8;
constexpr Byte kPressed = 0x7F;
constexpr Byte kSpace = 0x20;
constexpr Byte kFullStop = 0x2E;
constexpr Byte kDisplayCommand = 0x12;
// Opens a system-exclusive message with the manufacturer's ID. The device ID, the command and the
// data follow, and each message must be closed with 0xF7.
constexpr Byte kHeader[] = { 0xF0, 0x00, 0x00, 0x66 };
// The Update methods mask strips with a literal 7, so changing this count alone would leave those
// masks behind.
constexpr std::uint32_t kStrips = 8;
constexpr std::uint32_t kClearLineLength = 55;

// Controllers of the two-digit display and of the ten timecode digits.
constexpr Byte kBankUnits = 0x4A;
constexpr Byte kBankTens = 0x4B;
// The digits run downwards from here: the leftmost is controller 0x49 and the tenth is 0x40.
constexpr Byte kTimecodeFirst = 0x49;

// Notes of the switches the decoder handles itself.
constexpr Byte kRecordArmFirst = 0, kSoloFirst = 8, kMuteFirst = 16, kSelectFirst = 24, kKnobPushFirst = 32;
constexpr Byte kRewind = 91, kFastForward = 92, kStop = 93, kPlay = 94, kRecord = 95;
constexpr Byte kTouchFirst = 104, kMasterTouch = 112;
// Controllers of the knobs and of the jog wheel.
constexpr Byte kKnobFirst = 16, kJogWheel = 60, kKnobRingFirst = 0x30;

// The fader law's points, from the top.
struct LawPoint {
    double decibels, fader;
};
// Both columns must keep falling strictly. The searches take the first segment whose lower end is
// not above the input, and two equal neighbours would make interpolate divide by zero.
constexpr LawPoint kLaw[] = { { 10.0, 1.00 }, { 5.0, 0.88 }, { -5.0, 0.64 }, { -10.0, 0.46 }, { -20.0, 0.32 },
    { -34.0, 0.20 }, { -60.0, 0.025 }, { -144.0, 0.01 } };
constexpr std::size_t kLawPoints = sizeof kLaw / sizeof kLaw[0];

// An x outside x0 to x1 is not clamped but extends the line, which the top segment of the fader
// law relies on.
double interpolate(double x, double x0, double x1, double y0, double y1)
{
    return y0 + (x - x0) / (x1 - x0) * (y1 - y0);
}

Byte light(bool on)
{
    return on ? kPressed : 0x00;
}

// A 14-bit fader value; out-of-range and not-a-number positions end at the nearer stop.
int faderValue(float fader)
{
    // Written as a negated comparison because comparisons with NaN are false, so NaN also returns
    // 0 here and never reaches the integer conversion.
    if (!(fader > 0.0f))
        return 0;
    if (fader >= 1.0f)
        return 16383;
    // The fraction is cut off, not rounded: 0.5 gives 8191.5 and so 8191, which UpdateLevel sends
    // as low byte 127 and high byte 63.
    return static_cast<int>(static_cast<double>(fader) * 16383.0);
}

Byte digit(unsigned value)
{
    return static_cast<Byte>((0x30 + value % 10) & 0x7F);
}

} // namespace

// 55 spaces and the terminator; kClearLineLength counts the spaces alone.
const char MackieControl::CLEAR_LINE[56] = "                                                       ";

// Indexed by note number. Entries not set below stay zero, and DecodeNote passes over those that
// equal DeviceButtonNone. Notes it handles itself, such as 91 to 95, need no entry because they
// never get as far as this table.
const std::array<DeviceButton, 128> MackieControl::SWITCH_TO_BUTTON_MAP = [] {
    std::array<DeviceButton, 128> map {};
    auto set = [&](int note, int button) { map[std::size_t(note)] = static_cast<DeviceButton>(button); };
    set(46, 6);
    set(47, 5);
    // Sixteen notes in a row map to sixteen buttons in a row: 54 gives 19 and 69 gives 34.
    for (int note = 54; note <= 69; ++note)
        set(note, note - 35);
    // The button numbers are out of step with the notes here, so they are listed: note 72 gives 4
    // and note 73 gives 3.
    const int fromSeventy[] = { 1, 2, 4, 3 };
    for (int i = 0; i < 4; ++i)
        set(70 + i, fromSeventy[i]);
    const int fromEighty[] = { 15, 16, 18, 17, 14, 13, 11 };
    for (int i = 0; i < 7; ++i)
        set(80 + i, fromEighty[i]);
    set(90, 12);
    const int fromNinetySix[] = { 9, 10, 7, 8 };
    for (int i = 0; i < 4; ++i)
        set(96 + i, fromNinetySix[i]);
    return map;
}();

MackieControl::MackieControl(std::uint8_t deviceID)
    : mDeviceID(deviceID)
{
}

MackieControl::~MackieControl()
{
    // Runs while this class's part of the object still exists. Virtual calls made from within a
    // destructor do not reach a derived class's overrides.
    Disconnect();
}

bool MackieControl::SupportsTrackLabels()
{
    return true;
}

std::uint32_t MackieControl::SupportedTrackCount()
{
    return kStrips;
}

bool MackieControl::CanShowTimecode()
{
    return DeviceID() == kMackieControlID;
}

bool MackieControl::CanRepresentLinearGain()
{
    return true;
}

float MackieControl::LinearGainToFader(float gain)
{
    // Zero gain needs no special case: its logarithm is minus infinity, which DecibelsToFader
    // turns into 0, as it does the NaN from a negative gain. A gain of 1 is 0 dB, halfway between
    // -5 and 5 dB, and gives 0.64 + 0.5 * 0.24 = 0.76.
    return DecibelsToFader(static_cast<float>(20.0 * std::log10(static_cast<double>(gain))));
}

float MackieControl::FaderToLinearGain(float fader)
{
    // A fader below the law's bottom point comes back as minus infinity decibels, which the power
    // turns into a gain of exactly 0.
    return static_cast<float>(std::pow(10.0, static_cast<double>(FaderToDecibels(fader)) / 20.0));
}

float MackieControl::DecibelsToFader(float decibels)
{
    const double dB = decibels;
    const LawPoint& bottom = kLaw[kLawPoints - 1];
    if (std::isnan(dB) || dB < bottom.decibels)
        return 0.0f;
    // This segment has no upper limit, so more than 10 dB gives a position above 1: 15 dB gives
    // 1.12. faderValue later holds that at 16383.
    if (dB >= kLaw[1].decibels)
        return static_cast<float>(
            interpolate(dB, kLaw[1].decibels, kLaw[0].decibels, kLaw[1].fader, kLaw[0].fader));
    // Starts at the second point because the test above has taken all from 5 dB upwards. At -15 dB
    // the search stops at the -20 dB point and gives 0.32 + 0.5 * 0.14 = 0.39.
    for (std::size_t i = 1; i + 1 < kLawPoints; ++i)
        if (dB >= kLaw[i + 1].decibels)
            return static_cast<float>(
                interpolate(dB, kLaw[i + 1].decibels, kLaw[i].decibels, kLaw[i + 1].fader, kLaw[i].fader));
    return static_cast<float>(bottom.fader);
}

float MackieControl::FaderToDecibels(float fader)
{
    const double position = fader;
    const LawPoint& bottom = kLaw[kLawPoints - 1];
    // Against the bottom point as a float, so that the position the law gives for -144 dB maps back.
    if (std::isnan(position) || fader < static_cast<float>(bottom.fader))
        return -std::numeric_limits<float>::infinity();
    if (position >= kLaw[1].fader)
        return static_cast<float>(
            interpolate(position, kLaw[1].fader, kLaw[0].fader, kLaw[1].decibels, kLaw[0].decibels));
    // The same search as in DecibelsToFader with the columns swapped: 0.39 stops at the 0.32 point
    // and gives about -15 dB.
    for (std::size_t i = 1; i + 1 < kLawPoints; ++i)
        if (position >= kLaw[i + 1].fader)
            return static_cast<float>(interpolate(
                position, kLaw[i + 1].fader, kLaw[i].fader, kLaw[i + 1].decibels, kLaw[i].decibels));
    return static_cast<float>(bottom.decibels); // between the bottom point and its float
}

// ---- Surface to host

void MackieControl::HandleCompleteMessage(std::uint16_t length, const Byte* bytes)
{
    if (!bytes)
        return;
    // i stays below length inside the loop, so the unsigned length - i cannot wrap.
    std::uint32_t i = 0;
    while (i < length) {
        const Byte status = bytes[i];
        const bool known = status == kNoteOn || status == kControlChange
            || (status >= kPitchBend && status <= kMasterPitchBend);
        // A status too near the end would read past the message; data bytes with their top bit set
        // make no message either: such a status stands alone and the walk goes on after it.
        if (!known || length - i < 3 || bytes[i + 1] >= 0x80 || bytes[i + 2] >= 0x80) {
            ++i;
            continue;
        }
        const Byte first = bytes[i + 1], second = bytes[i + 2];
        i += 3;
        if (status == kNoteOn) {
            // Only velocity 0x7F counts as a press; any other value, zero included, is a release.
            DecodeNote(first, second == kPressed);
        } else if (status == kControlChange) {
            if (first >= kKnobFirst && first < kKnobFirst + kStrips) {
                // The low four bits hold the amount and bit 6 the direction: 0x45 is a turn of
                // -5/15, about -0.33.
                const float magnitude = static_cast<float>(second & 0x0F) / 15.0f;
                ReceivedPanDelta(first - kKnobFirst, (second & 0x40) ? -magnitude : magnitude, false);
            } else if (first == kJogWheel) {
                ReceivedScrubOnce(ScrubWheel, second <= 63);
            }
        } else {
            // The low seven bits come first. Bytes 0x00 0x40 make 8192, just over 0.5, and 0x7F
            // 0x7F make 16383, exactly 1.
            const float position = static_cast<float>(((second << 7) | first) / 16383.0);
            if (status == kMasterPitchBend)
                ReceivedMasterLevel(position, false);
            else
                ReceivedLevel(status - kPitchBend, position, false);
        }
    }
}

// The tests run in rising note order, and the table is asked last. The caller has rejected data
// bytes from 0x80 up, so note stays within the table's 128 entries.
void MackieControl::DecodeNote(Byte note, bool pressed)
{
    if (note < kRecordArmFirst + kStrips) {
        const std::uint32_t strip = note - kRecordArmFirst;
        // The client decides how this row is reported: as a toggle on the press alone, or as a
        // plain track button whose press and release are both passed on.
        if (GetClient()->SupportsRecordArmLight()) {
            if (pressed)
                ReceivedRecordArmToggle(strip, false);
        } else {
            ReceivedTrackButton(strip, TrackButtonRecordArm, pressed);
        }
    } else if (note < kSoloFirst + kStrips) {
        if (pressed)
            ReceivedSoloToggle(note - kSoloFirst, false);
    } else if (note < kMuteFirst + kStrips) {
        if (pressed)
            ReceivedMuteToggle(note - kMuteFirst, false);
    } else if (note < kSelectFirst + kStrips) {
        ReceivedTrackButton(note - kSelectFirst, TrackButtonSelect, pressed);
    } else if (note < kKnobPushFirst + kStrips) {
        ReceivedTrackButton(note - kKnobPushFirst, TrackButtonKnobPush, pressed);
    } else if (note >= kRewind && note <= kRecord) {
        // Transport switches act on the press; without this the release would trigger the command
        // a second time.
        if (!pressed)
            return;
        switch (note) {
        case kRewind:
            ReceivedRewind(false);
            break;
        case kFastForward:
            ReceivedFastForward(false);
            break;
        case kStop:
            ReceivedStop(false);
            break;
        case kPlay:
            ReceivedPlay(false);
            break;
        // Only kRecord is left, since the range test admits just the five notes 91 to 95.
        default:
            ReceivedRecord(false);
            break;
        }
    } else if (note >= kTouchFirst && note < kTouchFirst + kStrips) {
        ReceivedTouch(note - kTouchFirst, pressed);
    } else if (note == kMasterTouch) {
        ReceivedMasterTouch(pressed);
    } else if (SWITCH_TO_BUTTON_MAP[note] != DeviceButtonNone) {
        ReceivedButton(SWITCH_TO_BUTTON_MAP[note], pressed);
    }
}

// ---- Host to surface

void MackieControl::UpdateMute(std::uint32_t strip, bool on, MIDIEventList& events)
{
    // The light is addressed by the same note that its switch sends. The mask folds higher strips
    // onto the eight present, so strip 9 lights strip 1.
    events.AddEvent(0, 3, kNoteOn, int(kMuteFirst + (strip & 7)), light(on));
}

void MackieControl::UpdateSolo(std::uint32_t strip, bool on, MIDIEventList& events)
{
    events.AddEvent(0, 3, kNoteOn, int(kSoloFirst + (strip & 7)), light(on));
}

void MackieControl::UpdateRecordArm(std::uint32_t strip, bool on, MIDIEventList& events)
{
    events.AddEvent(0, 3, kNoteOn, int(kRecordArmFirst + (strip & 7)), light(on));
}

void MackieControl::UpdateSelect(std::uint32_t strip, bool on, MIDIEventList& events)
{
    events.AddEvent(0, 3, kNoteOn, int(kSelectFirst + (strip & 7)), light(on));
}

void MackieControl::UpdateLabel(std::uint32_t strip, const char* text, MIDIEventList& events)
{
    QueueLabel(strip, text, events);
}

void MackieControl::UpdateLevel(std::uint32_t strip, float fader, MIDIEventList& events)
{
    const int value = faderValue(fader);
    // The low seven bits go first, the order HandleCompleteMessage reads back. The strip is
    // carried in the status byte, so strip 2 sends 0xE2.
    events.AddEvent(0, 3, int(kPitchBend + (strip & 0x0F)), value & 0x7F, (value >> 7) & 0x7F);
}

void MackieControl::UpdatePan(std::uint32_t strip, float knob, MIDIEventList& events)
{
    const double tenths = std::trunc(static_cast<double>(knob) * 10.0);
    // NaN and out-of-range values are settled before the cast, as converting them to int would be
    // undefined.
    const int position = (std::isnan(tenths) || tenths < 0.0) ? 0 : tenths > 15.0 ? 15 : int(tenths);
    // Knob 0 gives ring value 1 and knob 1 gives 11. Bit 6 is added only at exactly 0.5, which
    // gives 6 | 0x40 = 0x46.
    const int ring = ((position + 1) % 16) | (knob == 0.5f ? 0x40 : 0x00);
    events.AddEvent(0, 3, kControlChange, int(kKnobRingFirst + (strip & 7)), ring);
}

void MackieControl::UpdateMasterLevel(float fader, MIDIEventList& events)
{
    const int value = faderValue(fader);
    events.AddEvent(0, 3, kMasterPitchBend, value & 0x7F, (value >> 7) & 0x7F);
}

void MackieControl::UpdateRecord(bool on, MIDIEventList& events)
{
    events.AddEvent(0, 3, kNoteOn, kRecord, light(on));
}

void MackieControl::UpdatePlay(bool on, MIDIEventList& events)
{
    events.AddEvent(0, 3, kNoteOn, kPlay, light(on));
}

// Uses the same note as UpdatePlay, so the later event decides the light: UpdatePause(false) after
// UpdatePlay(true) sends velocity 0.
void MackieControl::UpdatePause(bool on, MIDIEventList& events)
{
    // Pause is the play switch's light at its dim velocity.
    events.AddEvent(0, 3, kNoteOn, kPlay, on ? 0x01 : 0x00);
}

void MackieControl::UpdateStop(bool on, MIDIEventList& events)
{
    events.AddEvent(0, 3, kNoteOn, kStop, light(on));
}

void MackieControl::UpdateFastForward(bool on, MIDIEventList& events)
{
    events.AddEvent(0, 3, kNoteOn, kFastForward, light(on));
}

void MackieControl::UpdateRewind(bool on, MIDIEventList& events)
{
    events.AddEvent(0, 3, kNoteOn, kRewind, light(on));
}

// These two changes queue nothing for the surface.
void MackieControl::UpdatePanXY(std::uint32_t, float, float) { }
void MackieControl::UpdateSurroundParam(std::uint32_t, SurroundParameter, float) { }

// Builds one strip's label for UpdateLabel, with the caller's list, and for UpdateTrackLabel, with
// the device's own. Strips past the eighth are dropped here, not folded as the lights are.
void MackieControl::QueueLabel(std::uint32_t strip, const char* text, MIDIEventList& events)
{
    if (strip >= kStrips)
        return; // beyond the display's first line
    Byte message[7 + TRACK_LABEL_WIDTH + 1];
    std::memcpy(message, kHeader, sizeof kHeader);
    message[4] = DeviceID();
    message[5] = kDisplayCommand;
    // Labels start seven display cells apart, so strip 3 starts at cell 21.
    message[6] = static_cast<Byte>(7 * strip);
    // Once set, this stops further reads of text, so a short or null label is filled up with
    // spaces and nothing past its terminator is touched.
    bool ended = text == nullptr;
    for (unsigned c = 0; c < TRACK_LABEL_WIDTH; ++c) {
        const Byte ch = ended ? 0 : static_cast<Byte>(text[c]);
        ended = ended || ch == 0;
        // Data bytes inside a system-exclusive message must stay below 0x80. Replacement is by
        // byte, so a two-byte UTF-8 letter shows as two full stops.
        message[7 + c] = ended ? kSpace : ch >= 0x80 ? kFullStop : ch;
    }
    message[sizeof message - 1] = 0xF7;
    events.AddEvent(0, std::uint32_t(sizeof message), static_cast<const Byte*>(message));
}

void MackieControl::UpdateTrackLabel(std::uint32_t strip, const char* text)
{
    QueueLabel(strip, text, TransmitList());
}

void MackieControl::ClearTrackLabelDisplay()
{
    // One message for each line of the display, the second starting at cell 0x38, which is 56.
    for (Byte position : { Byte(0x00), Byte(0x38) }) {
        Byte message[7 + kClearLineLength + 1];
        std::memcpy(message, kHeader, sizeof kHeader);
        message[4] = DeviceID();
        message[5] = kDisplayCommand;
        message[6] = position;
        // Copies the spaces without the terminator, leaving the last byte of the message for 0xF7.
        std::memcpy(message + 7, CLEAR_LINE, kClearLineLength);
        message[sizeof message - 1] = 0xF7;
        TransmitList().AddEvent(0, std::uint32_t(sizeof message), static_cast<const Byte*>(message));
    }
}

void MackieControl::UpdateTrackBankOffset(unsigned offset)
{
    // The display counts from one. Offset 11 shows 12, with 2 on the units controller and 1 on the
    // tens; offset 0 shows 1 after a blank. From 100 on, only the last two digits appear.
    const unsigned shown = offset + 1;
    MIDIEventList& events = TransmitList();
    events.AddEvent(0, 3, kControlChange, kBankUnits, digit(shown));
    events.AddEvent(0, 3, kControlChange, kBankTens, shown <= 9 ? kSpace : digit(shown / 10));
}

void MackieControl::ShowTimecode(
    std::uint8_t hours, std::uint8_t minutes, std::uint8_t seconds, std::uint8_t frames)
{
    // Ordered from the left. The first place holds the hundreds of the hours and stays blank up to
    // 99; the last is always blank. 01:02:03:04 is sent as a space, 01020304 and a space.
    const Byte digits[10] = {
        hours <= 99 ? kSpace : digit(hours / 100),
        digit(hours / 10),
        digit(hours),
        digit(minutes / 10),
        digit(minutes),
        digit(seconds / 10),
        digit(seconds),
        digit(frames / 10),
        digit(frames),
        kSpace,
    };
    MIDIEventList& events = TransmitList();
    for (int i = 0; i < 10; ++i)
        events.AddEvent(0, 3, kControlChange, kTimecodeFirst - i, digits[i]);
    // The label and bank methods only queue their events; this one also calls Transmit itself.
    Transmit();
}

} // namespace QZControlSurface::Devices
