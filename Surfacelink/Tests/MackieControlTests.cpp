// The Mackie Control family: what the surface's messages mean to the host, the bytes the host's
// values become, the fader law, and which factory takes which unit.

#include "QZEuConDevice.h"
#include "QZMackieControl.h"
#include "SurfaceFakes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <typeinfo>

namespace
{

using namespace surfacetest;
using namespace QZControlSurface::Devices;
using Bytes = std::vector<Byte>;

// The protocol's encoders, open to the tests.
class OpenMackie : public MackieControl
{
public:
    using MackieControl::MackieControl;
    using MackieControl::UpdateFastForward;
    using MackieControl::UpdateLabel;
    using MackieControl::UpdateLevel;
    using MackieControl::UpdateMasterLevel;
    using MackieControl::UpdateMute;
    using MackieControl::UpdatePan;
    using MackieControl::UpdatePause;
    using MackieControl::UpdatePlay;
    using MackieControl::UpdateRecord;
    using MackieControl::UpdateRecordArm;
    using MackieControl::UpdateRewind;
    using MackieControl::UpdateSelect;
    using MackieControl::UpdateSolo;
    using MackieControl::UpdateStop;
};

// Packets have varying lengths, so the list can't be indexed: MIDIPacketNext finds each one from
// the length of the packet before it. The bytes are copied out, so the result stays valid after
// the list changes or goes away. Queue order is kept and each packet is one entry, which lets the
// tests compare message boundaries as well as bytes.
std::vector<Bytes> packetsOf(const MIDIEventList& list)
{
    std::vector<Bytes> packets;
    const MIDIPacketList* l = list.List();
    const MIDIPacket* packet = &l->packet[0];
    for (UInt32 i = 0; i < l->numPackets; ++i, packet = MIDIPacketNext(packet))
        packets.emplace_back(packet->data, packet->data + packet->length);
    return packets;
}

// Decodes bytes from a heap block of exactly their size, so a read past them is caught.
void decode(MackieControl& device, const Bytes& bytes)
{
    std::unique_ptr<Byte[]> exact(new Byte[bytes.size()]);
    std::copy(bytes.begin(), bytes.end(), exact.get());
    // The device gets the block without a terminator or spare bytes, so the count passed here is
    // its sole bound.
    device.HandleCompleteMessage(static_cast<std::uint16_t>(bytes.size()), exact.get());
}

// Builds the label message a unit should receive: a system exclusive frame with the unit's id, the
// display position and the text. Nothing is padded or cut here, so the caller writes out the
// blanks it expects. Strip 2 sits at position 2 × 7 = 0x0E. The clear rows pass 55 blanks in place
// of six characters.
Bytes label(Byte id, Byte position, const std::string& six)
{
    Bytes message = { 0xF0, 0x00, 0x00, 0x66, id, 0x12, position };
    message.insert(message.end(), six.begin(), six.end());
    message.push_back(0xF7);
    return message;
}

// Feeds raw bytes to a fresh device and compares the host calls the client logged. The comparison
// covers the whole log in order, so a surplus call fails a row just as a missing one does, and an
// empty list demands silence.
TEST(MackieControlDecoding, SurfaceMessagesBecomeHostCalls)
{
    struct Case {
        Bytes bytes;
        // Copied to the client before decoding. It decides whether notes 0x00 to 0x07 arrive as
        // track button kind 2 or as a record-arm toggle.
        bool recordArmLight;
        std::vector<std::string> expected;
    };
    // Strip switches carry the strip in the note: 0x17 is 0x10 + 7, the mute of strip 7. For
    // knobs, bit 0x40 gives the direction and the low bits the size in fifteenths: 0x41 is −1/15,
    // so the pan goes from 0.5 to 0.5 − 0.2875/15 = 0.4808, and 0x05 gives 0.5 + 0.2875/3 =
    // 0.5958. These results need a pan still at the centre, hence a new client for each row.
    const Case cases[] = {
        // Faders: position 1.0 is +10 dB, a gain of 3.1623; the master at 0.0 is silence.
        { { 0xE0, 0x7F, 0x7F }, false, { "level 0 3.1623" } },
        { { 0xE7, 0x7F, 0x7F }, false, { "level 7 3.1623" } },
        { { 0xE8, 0x00, 0x00 }, false, { "master 0.0000" } },
        { { 0xE9, 0x7F, 0x7F }, false, {} },
        // Strip switches.
        { { 0x90, 0x10, 0x7F }, false, { "mute 0 1" } },
        { { 0x90, 0x10, 0x00 }, false, {} },
        { { 0x90, 0x17, 0x7F }, false, { "mute 7 1" } },
        { { 0x90, 0x08, 0x7F }, false, { "solo 0 1" } },
        { { 0x90, 0x08, 0x00 }, false, {} },
        { { 0x90, 0x18, 0x00 }, false, { "track button 0 1 0" } },
        { { 0x90, 0x1F, 0x7F }, false, { "track button 7 1 1" } },
        { { 0x90, 0x20, 0x7F }, false, { "track button 0 3 1" } },
        { { 0x90, 0x27, 0x00 }, false, { "track button 7 3 0" } },
        { { 0x90, 0x10, 0x40 }, false, {} }, // only 7F presses
        // Record-arm switches: a button without the client's light, a toggle on press with it.
        { { 0x90, 0x00, 0x7F }, false, { "track button 0 2 1" } },
        { { 0x90, 0x07, 0x00 }, false, { "track button 7 2 0" } },
        { { 0x90, 0x00, 0x7F }, true, { "record arm 0 1" } },
        { { 0x90, 0x00, 0x00 }, true, {} },
        // Other switches.
        { { 0x90, 0x2E, 0x7F }, false, { "button 6 1" } },
        { { 0x90, 0x2F, 0x00 }, false, { "button 5 0" } },
        { { 0x90, 0x28, 0x7F }, false, {} },
        // Transport, on press only.
        { { 0x90, 0x5B, 0x7F }, false, { "rewind" } },
        { { 0x90, 0x5C, 0x7F }, false, { "fast forward" } },
        { { 0x90, 0x5D, 0x7F }, false, { "stop" } },
        { { 0x90, 0x5E, 0x7F }, false, { "play" } },
        { { 0x90, 0x5F, 0x7F }, false, { "record" } },
        { { 0x90, 0x5E, 0x00 }, false, {} },
        // Touch sensors.
        { { 0x90, 0x68, 0x7F }, false, { "touch 0 1" } },
        { { 0x90, 0x6F, 0x00 }, false, { "touch 7 0" } },
        { { 0x90, 0x70, 0x7F }, false, { "master touch 1" } },
        // Knobs turn the pan by delta × 0.2875 from the centre: 41 is −1/15, 05 is +1/3.
        { { 0xB0, 0x10, 0x41 }, false, { "pan 0 0.4808" } },
        { { 0xB0, 0x17, 0x05 }, false, { "pan 7 0.5958" } },
        // The jog wheel: 0 to 63 forward.
        { { 0xB0, 0x3C, 0x41 }, false, { "scrub backward" } },
        { { 0xB0, 0x3C, 0x3F }, false, { "scrub forward" } },
        { { 0xB0, 0x3C, 0x40 }, false, { "scrub backward" } },
        // Other channels and messages.
        { { 0x91, 0x10, 0x7F }, false, {} },
        { { 0xB1, 0x10, 0x41 }, false, {} },
        { { 0xB0, 0x18, 0x41 }, false, {} },
        { { 0xA0, 0x10, 0x7F }, false, {} },
        // A run is walked message by message.
        { { 0x90, 0x10, 0x7F, 0x90, 0x11, 0x7F }, false, { "mute 0 1", "mute 1 1" } },
        // Nothing is read past the message: a status with fewer than three bytes left is skipped.
        { { 0x90, 0x10 }, false, {} },
        { { 0xE0, 0x7F }, false, {} },
        { { 0xB0 }, false, {} },
        { { 0xF0, 0x00, 0x00, 0x66, 0x14, 0x90, 0xF7 }, false, {} },
        { { 0xF0, 0x00, 0x00, 0x66, 0x14, 0xE8, 0xF7 }, false, {} },
        // Data bytes with their top bit set make no message; the walk resumes at the next status.
        { { 0x90, 0x90, 0x10, 0x7F }, false, { "mute 0 1" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        MackieClient client(16); // outlives the device
        client.recordArmLight = c.recordArmLight;
        MackieControl device(MackieControl::kMackieControlID);
        device.SetClient(&client, false);
        // Drops whatever attaching the client logged, so that the comparison sees calls from the
        // decoded bytes alone.
        client.takeLog();
        decode(device, c.bytes);
        EXPECT_EQ(client.takeLog(), c.expected);
    }
}

// Walks the full range of note numbers instead of just the listed ones, so a stray entry in the
// device's table fails too. Each note is checked twice: once in the table, then by pressing and
// releasing the switch.
TEST(MackieControlDecoding, EveryOtherSwitchIsItsDeviceButton)
{
    // Note number and button, as the surface's switches are numbered.
    const std::map<int, int> buttons = { { 46, 6 }, { 47, 5 }, { 54, 19 }, { 55, 20 }, { 56, 21 }, { 57, 22 },
        { 58, 23 }, { 59, 24 }, { 60, 25 }, { 61, 26 }, { 62, 27 }, { 63, 28 }, { 64, 29 }, { 65, 30 },
        { 66, 31 }, { 67, 32 }, { 68, 33 }, { 69, 34 }, { 70, 1 }, { 71, 2 }, { 72, 4 }, { 73, 3 },
        { 80, 15 }, { 81, 16 }, { 82, 18 }, { 83, 17 }, { 84, 14 }, { 85, 13 }, { 86, 11 }, { 90, 12 },
        { 96, 9 }, { 97, 10 }, { 98, 7 }, { 99, 8 } };
    for (int note = 0; note < 128; ++note) {
        const auto found = buttons.find(note);
        // Zero in the table means no button. Strip, transport and touch notes must also hold zero,
        // which is why this check comes before they are skipped.
        EXPECT_EQ(MackieControl::SWITCH_TO_BUTTON_MAP[std::size_t(note)],
            found == buttons.end() ? 0 : found->second)
            << note;
        // Strip, transport and touch switches have their own calls.
        const bool own = note < 40 || (note >= 91 && note <= 95) || (note >= 104 && note <= 112);
        // These notes produce other calls, or none, so the button log below would not fit them.
        // SurfaceMessagesBecomeHostCalls covers examples of them.
        if (own)
            continue;
        MackieClient client(8);
        MackieControl device(MackieControl::kMackieControlID);
        device.SetClient(&client, false);
        client.takeLog();
        decode(device, { 0x90, Byte(note), 0x7F });
        decode(device, { 0x90, Byte(note), 0x00 });
        // Note 46 must log "button 6 1" and then "button 6 0". A note outside the map, such as 40,
        // must log nothing for either press or release.
        const std::vector<std::string> expected = found == buttons.end()
            ? std::vector<std::string> {}
            : std::vector<std::string> { "button " + std::to_string(found->second) + " 1",
                  "button " + std::to_string(found->second) + " 0" };
        EXPECT_EQ(client.takeLog(), expected) << note;
    }
}

// Calls one encoder per row and compares the packets it queued. Some encoders write to the list
// they are given, while others, such as UpdateTrackLabel and UpdateTrackBankOffset, queue on the
// device's own transmit list, so the test gathers both.
TEST(MackieControlEncoding, HostValuesBecomeTheSurfacesMessages)
{
    using Encode = std::function<void(OpenMackie&, MIDIEventList&)>;
    struct Case {
        const char* what;
        Encode encode;
        std::vector<Bytes> expected;
    };
    // A lambda in the table captures this string by reference, so it has to be declared before the
    // table and outlive it.
    const std::string eleven = "Lead Vocals";
    // Levels go out as 14 bits, low seven first: 0.5 × 16,383 = 8191.5, cut to 8191 = 0x1FFF,
    // which splits into 7F and 3F. Pan rings run from 1 to 0x0B with 6 in the centre, where 0x40
    // is added to give 0x46; 0.49 already falls on 5. Bank digits are characters, units at 0x4A
    // and tens at 0x4B, with a blank for a leading zero. Offset 99 shows 100 as "00", since there
    // are just two digits. The two bytes of "é" become two dots.
    const Case cases[] = {
        { "record arm", [](OpenMackie& d, MIDIEventList& l) { d.UpdateRecordArm(2, true, l); },
            { { 0x90, 0x02, 0x7F } } },
        { "solo", [](OpenMackie& d, MIDIEventList& l) { d.UpdateSolo(3, true, l); },
            { { 0x90, 0x0B, 0x7F } } },
        { "mute off", [](OpenMackie& d, MIDIEventList& l) { d.UpdateMute(4, false, l); },
            { { 0x90, 0x14, 0x00 } } },
        { "select", [](OpenMackie& d, MIDIEventList& l) { d.UpdateSelect(7, true, l); },
            { { 0x90, 0x1F, 0x7F } } },
        { "record", [](OpenMackie& d, MIDIEventList& l) { d.UpdateRecord(true, l); },
            { { 0x90, 0x5F, 0x7F } } },
        { "play", [](OpenMackie& d, MIDIEventList& l) { d.UpdatePlay(true, l); }, { { 0x90, 0x5E, 0x7F } } },
        { "pause: the play light at velocity 1",
            [](OpenMackie& d, MIDIEventList& l) { d.UpdatePause(true, l); }, { { 0x90, 0x5E, 0x01 } } },
        { "pause off", [](OpenMackie& d, MIDIEventList& l) { d.UpdatePause(false, l); },
            { { 0x90, 0x5E, 0x00 } } },
        { "stop", [](OpenMackie& d, MIDIEventList& l) { d.UpdateStop(true, l); }, { { 0x90, 0x5D, 0x7F } } },
        { "fast forward", [](OpenMackie& d, MIDIEventList& l) { d.UpdateFastForward(true, l); },
            { { 0x90, 0x5C, 0x7F } } },
        { "rewind off", [](OpenMackie& d, MIDIEventList& l) { d.UpdateRewind(false, l); },
            { { 0x90, 0x5B, 0x00 } } },
        // Levels: position × 16,383, truncated.
        { "level top", [](OpenMackie& d, MIDIEventList& l) { d.UpdateLevel(3, 1.0f, l); },
            { { 0xE3, 0x7F, 0x7F } } },
        { "level half", [](OpenMackie& d, MIDIEventList& l) { d.UpdateLevel(5, 0.5f, l); },
            { { 0xE5, 0x7F, 0x3F } } },
        { "level bottom", [](OpenMackie& d, MIDIEventList& l) { d.UpdateLevel(0, 0.0f, l); },
            { { 0xE0, 0x00, 0x00 } } },
        { "level not a number", [](OpenMackie& d, MIDIEventList& l) { d.UpdateLevel(1, std::nanf(""), l); },
            { { 0xE1, 0x00, 0x00 } } },
        { "master quarter", [](OpenMackie& d, MIDIEventList& l) { d.UpdateMasterLevel(0.25f, l); },
            { { 0xE8, 0x7F, 0x1F } } },
        // Pan rings.
        { "pan left", [](OpenMackie& d, MIDIEventList& l) { d.UpdatePan(0, 0.0f, l); },
            { { 0xB0, 0x30, 0x01 } } },
        { "pan centre", [](OpenMackie& d, MIDIEventList& l) { d.UpdatePan(1, 0.5f, l); },
            { { 0xB0, 0x31, 0x46 } } },
        { "pan right", [](OpenMackie& d, MIDIEventList& l) { d.UpdatePan(7, 1.0f, l); },
            { { 0xB0, 0x37, 0x0B } } },
        { "pan near centre", [](OpenMackie& d, MIDIEventList& l) { d.UpdatePan(2, 0.49f, l); },
            { { 0xB0, 0x32, 0x05 } } },
        // Labels: six characters at 7 × strip.
        { "label of eleven characters",
            [&](OpenMackie& d, MIDIEventList&) { d.UpdateTrackLabel(2, eleven.c_str()); },
            { label(0x14, 0x0E, "Lead V") } },
        { "empty label", [](OpenMackie& d, MIDIEventList&) { d.UpdateTrackLabel(0, ""); },
            { label(0x14, 0x00, "      ") } },
        { "label beyond plain characters",
            [](OpenMackie& d, MIDIEventList&) { d.UpdateTrackLabel(7, "Caf\xC3\xA9s"); },
            { label(0x14, 0x31, "Caf..s") } },
        { "label into a given list", [](OpenMackie& d, MIDIEventList& l) { d.UpdateLabel(1, "Bass", l); },
            { label(0x14, 0x07, "Bass  ") } },
        { "clear", [](OpenMackie& d, MIDIEventList&) { d.ClearTrackLabelDisplay(); },
            { label(0x14, 0x00, std::string(55, ' ')), label(0x14, 0x38, std::string(55, ' ')) } },
        // Bank digits show offset + 1.
        { "bank 0", [](OpenMackie& d, MIDIEventList&) { d.UpdateTrackBankOffset(0); },
            { { 0xB0, 0x4A, 0x31 }, { 0xB0, 0x4B, 0x20 } } },
        { "bank 8", [](OpenMackie& d, MIDIEventList&) { d.UpdateTrackBankOffset(8); },
            { { 0xB0, 0x4A, 0x39 }, { 0xB0, 0x4B, 0x20 } } },
        { "bank 9", [](OpenMackie& d, MIDIEventList&) { d.UpdateTrackBankOffset(9); },
            { { 0xB0, 0x4A, 0x30 }, { 0xB0, 0x4B, 0x31 } } },
        { "bank 99", [](OpenMackie& d, MIDIEventList&) { d.UpdateTrackBankOffset(99); },
            { { 0xB0, 0x4A, 0x30 }, { 0xB0, 0x4B, 0x30 } } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OpenMackie device(MackieControl::kMackieControlID);
        MIDIEventList given;
        c.encode(device, given);
        std::vector<Bytes> queued = packetsOf(given);
        // Packets from the given list come first, then those of the device. The vector made here
        // lives until the loop ends, so its packets can be moved out.
        for (Bytes& packet : packetsOf(device.TransmitList()))
            queued.push_back(std::move(packet));
        EXPECT_EQ(queued, c.expected);
    }

    // The extender uses the same label encoding with its own id, 0x15 in place of 0x14, in the
    // frame.
    OpenMackie extender(MackieControl::kMackieControlXTID);
    extender.UpdateTrackLabel(0, "Keys");
    EXPECT_EQ(packetsOf(extender.TransmitList()), std::vector<Bytes> { label(0x15, 0x00, "Keys  ") });
}

// Checks the law between decibels and fader position at its fixed points, at its edges, and by
// going there and back in both directions.
TEST(MackieControlFaderLaw, FollowsItsPointsAndInvertsItself)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Point {
        float decibels, fader;
    };
    // Positions above the top are not clamped: 12 dB continues the slope between 5 and 10 dB, 0.12
    // / 5 = 0.024 per dB, to 1.0 + 2 × 0.024 = 1.048. Below −144 dB the position drops straight
    // from 0.01 to 0, and so do minus infinity and a value that is not a number.
    const Point toFader[] = { { 10.0f, 1.0f }, { 5.0f, 0.88f }, { 0.0f, 0.76f }, { -5.0f, 0.64f },
        { -10.0f, 0.46f }, { -20.0f, 0.32f }, { -34.0f, 0.20f }, { -60.0f, 0.025f }, { -144.0f, 0.01f },
        { 12.0f, 1.048f }, { -144.5f, 0.0f }, { nan, 0.0f }, { -inf, 0.0f } };
    for (const Point& p : toFader)
        EXPECT_NEAR(MackieControl::DecibelsToFader(p.decibels), p.fader, 1e-6) << p.decibels;

    // Positions under 0.01 mean silence rather than a very low level. The comparison must be
    // exact, because the difference of two infinities is not a number and no tolerance would
    // accept it.
    EXPECT_EQ(MackieControl::FaderToDecibels(0.009f), -inf);
    EXPECT_EQ(MackieControl::FaderToDecibels(0.0f), -inf);
    EXPECT_NEAR(MackieControl::FaderToDecibels(1.0f), 10.0f, 1e-5);
    EXPECT_NEAR(MackieControl::FaderToDecibels(0.76f), 0.0f, 1e-5);
    EXPECT_NEAR(MackieControl::FaderToDecibels(0.01f), -144.0f, 1e-3);

    // Starts at 0.010, the lowest position with a finite level; anything lower turns into minus
    // infinity and comes back as 0. Counting in integers keeps rounding errors from adding up over
    // the steps.
    for (int i = 10; i <= 1000; ++i) {
        const float fader = float(i) / 1000.0f;
        EXPECT_NEAR(MackieControl::DecibelsToFader(MackieControl::FaderToDecibels(fader)), fader, 2e-6)
            << fader;
    }
    // Covers −144.0 to 10.0 dB in tenths. The tolerance is wider than in the loop above because
    // the law is steep at the bottom: 84 dB lie between positions 0.01 and 0.025, about 5,600 dB
    // per unit of travel, so a tiny error in position grows in decibels.
    for (int i = -1440; i <= 100; ++i) {
        const float dB = float(i) / 10.0f;
        EXPECT_NEAR(MackieControl::FaderToDecibels(MackieControl::DecibelsToFader(dB)), dB, 2e-3) << dB;
    }

    // Linear gain goes through the same law.
    MackieControl device(MackieControl::kMackieControlID);
    EXPECT_TRUE(device.CanRepresentLinearGain());
    // A gain of 1 is 0 dB and so lands on 0.76. A gain of 0 is minus infinity in decibels and must
    // give exactly 0, and the way back must return exactly 0 as well.
    EXPECT_NEAR(device.LinearGainToFader(1.0f), 0.76f, 1e-6);
    EXPECT_EQ(device.LinearGainToFader(0.0f), 0.0f);
    EXPECT_NEAR(device.FaderToLinearGain(0.76f), 1.0f, 1e-5);
    EXPECT_EQ(device.FaderToLinearGain(0.0f), 0.0f);
}

// Type names are what a host passes to attach a given unit, so their exact spelling matters, as
// does the registration order, which settles the default search when several factories accept a
// unit.
TEST(MackieControlFactories, RegisterInOrderUnderTheirTypeNames)
{
    struct Row {
        DeviceFactory* factory;
        const char* typeName;
        const char* className;
        const char* classTypeName;
        Byte id;
        bool cadentia, timecode;
    };
    // The rows stand in registration order, since the loop below compares them with the list by
    // index. Type names are written out in mangled form, each part preceded by its length: 16 for
    // QZControlSurface, 7 for Devices, 22 for CadentiaControlFactory. Renaming a class or
    // namespace would therefore change the name a host must pass.
    const Row rows[] = {
        { &sCadentiaControlFactory, "N16QZControlSurface7Devices22CadentiaControlFactoryE",
            "Cadentia Control", typeid(CadentiaControlFactory).name(), 0x10, true, true },
        { &sCadentiaControlXTFactory, "N16QZControlSurface7Devices24CadentiaControlXTFactoryE",
            "Cadentia Control XT", typeid(CadentiaControlXTFactory).name(), 0x11, true, false },
        { &sMackieControlFactory, "N16QZControlSurface7Devices20MackieControlFactoryE", "Mackie Control",
            typeid(MackieControlFactory).name(), 0x14, false, true },
        { &sMackieControlXTFactory, "N16QZControlSurface7Devices22MackieControlXTFactoryE",
            "Mackie Control XT", typeid(MackieControlXTFactory).name(), 0x15, false, false },
    };
    // Has more room than the five factories expected, so that an additional one shows up in the
    // count.
    DeviceFactory* listed[8] = {};
    // The EuCon factory follows the MIDI ones.
    ASSERT_EQ(DeviceRegistrar::GetFactories(listed, 8), 5u);
    EXPECT_EQ(listed[4], &QZControlSurface::Devices::sEuConFactory);
    for (std::size_t i = 0; i < 4; ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.className);
        EXPECT_EQ(listed[i], row.factory);
        EXPECT_EQ(row.factory->GetTypeName(), row.typeName);
        // Compares the literal with the name the compiler gives the class, so the two cannot drift
        // apart unnoticed.
        EXPECT_STREQ(row.classTypeName, row.typeName);
        EXPECT_STREQ(row.factory->GetDeviceClassName(), row.className);
        EXPECT_EQ(DeviceRegistrar::FindFactory(row.typeName), row.factory);
        // Create hands over ownership; the pointer deletes the device at the end of the row.
        std::unique_ptr<Device> made(row.factory->Create());
        auto* device = dynamic_cast<MackieControl*>(made.get());
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(device->DeviceID(), row.id);
        // A Cadentia device passes both casts, as it is a MackieControl too. A plain Mackie device
        // must fail this one.
        EXPECT_EQ(dynamic_cast<CadentiaControl*>(device) != nullptr, row.cadentia);
        EXPECT_EQ(device->CanShowTimecode(), row.timecode);
        EXPECT_EQ(device->SupportedTrackCount(), 8u);
        EXPECT_TRUE(device->SupportsTrackLabels());
    }
    EXPECT_EQ(DeviceRegistrar::FindFactory("Mackie Control"), nullptr) << "a class name is no type name";
}

// Adds nothing to the loopback fixture; it gives these tests a suite name of their own.
class MackieControlRecognition : public LoopbackTest
{
};

// Sets a maker and model on a loopback unit, asks the four MIDI factories about it and works out
// which would be first to take it.
TEST_F(MackieControlRecognition, TheDefaultSearchTakesTheFirstFactoryWhoseTestTheUnitPasses)
{
    struct Case {
        const char* manufacturer; // null: none
        const char* model;
        // Cadentia Control, Cadentia Control XT, Mackie Control, Mackie Control XT.
        bool looks[4];
        int taken; // index of the factory the search takes, -1 none
    };
    // The maker must match in case for "Mackie", while "Emvoro" and "emvoro" both pass, for the
    // Cadentia factories alone. The model need only contain the factory's words: "Control XT"
    // contains "Control", so it passes both Mackie tests and the earlier factory, index 2, takes
    // it. An extender is thus reached by naming its type, not by the default search.
    const Case cases[] = {
        { "Mackie", "Control", { false, false, true, false }, 2 },
        { "Mackie", "Control XT", { false, false, true, true }, 2 },
        { "Mackie", "Cadentia Control", { true, false, true, false }, 0 },
        { "Mackie", "Cadentia Control XT", { true, true, true, true }, 0 },
        { "Emvoro", "Cadentia Control", { true, false, false, false }, 0 },
        { "emvoro", "Cadentia Control XT", { true, true, false, false }, 0 },
        { "Emvoro", "Control", { false, false, false, false }, -1 },
        { "mackie", "Control", { false, false, false, false }, -1 },
        { "Mackie", "control", { false, false, false, false }, -1 },
        { nullptr, "Cadentia Control", { false, false, false, false }, -1 },
        { "Tinkerworks", "Cadentia Control", { false, false, false, false }, -1 },
    };
    // The order has to match the columns of looks, the index in taken and the registration order.
    MIDIDeviceFactory* const factories[] = { &sCadentiaControlFactory, &sCadentiaControlXTFactory,
        &sMackieControlFactory, &sMackieControlXTFactory };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.manufacturer ? c.manufacturer : "(none)") + " / " + c.model);
        // Removes the previous row's unit before the new one is made, so that no properties carry
        // over.
        midiloopback::reset();
        LoopbackSurface surface("Unit", 1);
        // Without a maker the property is left unset, which is a different case from an empty
        // string.
        if (c.manufacturer)
            midiloopback::setStringProperty(surface.box, kMIDIPropertyManufacturer, c.manufacturer);
        midiloopback::setStringProperty(surface.box, kMIDIPropertyModel, c.model);
        int taken = -1;
        for (int f = 0; f < 4; ++f) {
            EXPECT_EQ(factories[f]->LooksLikeDevice(surface.box), c.looks[f]) << f;
            // A unit counts as found when its source and its destination both pass, since the
            // device needs one to listen to and the other to send to.
            const bool both = factories[f]->LooksLikeDeviceEndpoint(surface.source)
                && factories[f]->LooksLikeDeviceEndpoint(surface.destination);
            EXPECT_EQ(both, c.looks[f]) << f;
            // Keeps the first match; later factories are still asked, so that their answers are
            // checked too.
            if (both && taken < 0)
                taken = f;
        }
        EXPECT_EQ(taken, c.taken);
    }
}

// Goes the whole way from the default search to bytes on the loopback unit: attach, a level,
// timecode, and a switch coming back.
TEST_F(MackieControlRecognition, AFoundUnitIsAttachedAndShowsTimecodeAtOnce)
{
    LoopbackSurface surface("Unit", 1);
    // Maker and model have to be set before attaching, because the search goes by them.
    midiloopback::setStringProperty(surface.box, kMIDIPropertyManufacturer, "Mackie");
    midiloopback::setStringProperty(surface.box, kMIDIPropertyModel, "Control");
    MackieClient client(4);
    client.tracks[2].level = 1.0f;
    Device* attached = QZControlSurfaceAttachDefault(&client);
    ASSERT_NE(attached, nullptr);
    auto* device = dynamic_cast<MackieControl*>(attached);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->DeviceID(), MackieControl::kMackieControlID);
    EXPECT_EQ(device->Destination(), surface.destination);
    device->RefreshTracks(false);
    // Reading the sent messages also empties them, so the refresh does not show up in the next
    // comparison.
    surface.sent();

    // A unity level is 0 dB, position 0.76.
    device->SetTrackLevel(2, 1.0f);
    // 0.76 × 16,383 = 12,451.08, cut to 12,451 = 97 × 128 + 35, which gives the low byte 0x23 and
    // the high byte 0x61. 0xE2 is the fader of strip 2.
    EXPECT_EQ(surface.sent(), std::vector<Bytes>({ { 0xE2, 0x23, 0x61 } }));

    device->ShowTimecode(1, 2, 3, 4);
    std::vector<Bytes> expected;
    // Ten characters from controller 0x49 down to 0x40: three for hours, two each for the other
    // values, then a blank. One hour shows as blank, 0, 1, so the hundreds place is blank when
    // unused while the tens place keeps its zero.
    const Byte values[] = { 0x20, 0x30, 0x31, 0x30, 0x32, 0x30, 0x33, 0x30, 0x34, 0x20 };
    for (int i = 0; i < 10; ++i)
        expected.push_back({ 0xB0, Byte(0x49 - i), values[i] });
    EXPECT_EQ(surface.sent(), expected);
    device->ShowTimecode(123, 59, 0, 29);
    const auto hundreds = surface.sent();
    // The full ten are sent again, even for places that still show the same character. Stopping
    // here on a wrong count keeps the indexing below in range.
    ASSERT_EQ(hundreds.size(), 10u);
    EXPECT_EQ(hundreds[0], (Bytes { 0xB0, 0x49, 0x31 }));
    EXPECT_EQ(hundreds[1], (Bytes { 0xB0, 0x48, 0x32 }));
    EXPECT_EQ(hundreds[2], (Bytes { 0xB0, 0x47, 0x33 }));

    // The surface's mute switch reaches the host through the endpoint.
    client.takeLog();
    // Note 0x11 is 0x10 + 1, the mute of strip 1. The track starts unmuted, so the press asks for
    // mute on.
    surface.play({ 0x90, 0x11, 0x7F });
    EXPECT_EQ(client.takeLog(), std::vector<std::string> { "mute 1 1" });
    // The client lives on this function's stack, so the device must let go of it before the test
    // returns.
    QZControlSurfaceDetach(attached);
}

} // namespace
