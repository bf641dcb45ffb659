/*
 * Lets a test stand at either end of a control surface and read what crossed over. Host calls end
 * up as text lines in LoggingSurface or as MIDI bytes from TinyMIDISurface, and what a surface
 * reports ends up as lines in LoggingClient. LoopbackSurface provides the endpoints and the named
 * box by which TinyFactory recognises them, and LoopbackTest clears them between tests. Taking a
 * log or the sent packets also empties it, so a test takes once to discard earlier traffic, acts,
 * and takes again to check.
 */
#pragma once
// Fakes shared by the library's tests: a host client that logs what the surface tells it, a
// surface of the device model that logs what the host shows on it, and a MIDI surface that speaks
// a tiny protocol over real MIDI endpoints.
//
// The MIDI surface's protocol: 90 strip vv is the strip's mute light (vv 7F on, 00 off) and, from
// the surface, a mute press (vv 7F on, 00 off); E<strip> lsb msb is the strip's fader, 14 bits.

#include "QZMIDIDevice.h"
#include <CoreMIDI/MIDILoopback.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace surfacetest
{

using namespace QZControlSurface;
using QZMIDIUtilities::MIDIEventList;

// A host with tracks; every call of the surface side is logged with the thread it came on.
class LoggingClient : public Client
{
public:
    // What the getters answer, set directly by a test. Clearing hasLabel makes GetTrackLabel fail
    // for that track.
    struct Track {
        bool mute = false, solo = false;
        float level = 0.0f, pan = 0.5f;
        std::string label;
        bool hasLabel = true;
    };

    explicit LoggingClient(std::uint32_t trackCount = 0) { setTrackCount(trackCount); }

    // New tracks are labelled "Track <n>".
    void setTrackCount(std::uint32_t count)
    {
        // Only added tracks get a label, counted from 0: going from 4 to 6 names "Track 4" and
        // "Track 5" and keeps what a test put in the first four. Shrinking discards tracks, and
        // growing again brings them back with default values.
        const std::size_t before = tracks.size();
        tracks.resize(count);
        for (std::size_t t = before; t < count; ++t)
            tracks[t].label = "Track " + std::to_string(t);
    }

    // The calls since the last take; their threads are forgotten with them.
    std::vector<std::string> takeLog()
    {
        const std::lock_guard<std::mutex> guard(lock);
        callThreads.clear();
        return std::exchange(log, {});
    }
    // The threads of the calls and pending-event notices since the last take.
    std::vector<std::thread::id> threads()
    {
        const std::lock_guard<std::mutex> guard(lock);
        return callThreads;
    }
    // Counts since the client was made; takeLog does not set it back to 0.
    int pendingCalls()
    {
        const std::lock_guard<std::mutex> guard(lock);
        return pending;
    }

    float GetMasterLevel() override { return master; }
    // Like the other setters, this logs the request and leaves the stored value alone, so the
    // matching getter keeps answering what the test put there.
    void SetMasterLevel(float level) override { note("master " + number(level)); }
    std::uint32_t CountTracks() override { return static_cast<std::uint32_t>(tracks.size()); }
    bool GetTrackLabel(TrackIndex track, char* buffer, int capacity) override
    {
        // On false the buffer is left untouched. With a capacity of 8, "Track 10" fills all eight
        // bytes and leaves no room for the terminating zero, so the caller has to add its own.
        if (track >= tracks.size() || !tracks[track].hasLabel)
            return false;
        // As a careless host might: the whole capacity, unterminated when the label is longer.
        std::strncpy(buffer, tracks[track].label.c_str(), std::size_t(capacity));
        return true;
    }
    float GetTrackLevel(TrackIndex track) override { return at(track).level; }
    void SetTrackLevel(TrackIndex track, float level) override
    {
        note("level " + std::to_string(track) + " " + number(level));
    }
    float GetTrackPan(TrackIndex track) override { return at(track).pan; }
    void SetTrackPan(TrackIndex track, float pan) override
    {
        note("pan " + std::to_string(track) + " " + number(pan));
    }
    bool GetTrackMute(TrackIndex track) override { return at(track).mute; }
    void SetTrackMute(TrackIndex track, bool on) override
    {
        // The bool is printed as a number: muting track 3 gives "mute 3 1".
        note("mute " + std::to_string(track) + " " + std::to_string(on));
    }
    bool GetTrackSolo(TrackIndex track) override { return at(track).solo; }
    void SetTrackSolo(TrackIndex track, bool on) override
    {
        note("solo " + std::to_string(track) + " " + std::to_string(on));
    }
    void HandlePlay() override { note("play"); }
    void HandlePause() override { note("pause"); }
    void HandleStop() override { note("stop"); }
    void HandleFastForward() override { note("fast forward"); }
    void HandleRewind() override { note("rewind"); }
    void HandleButton(DeviceButton button, bool pressed) override
    {
        // Buttons are logged by their numeric value, so expected lines change if the enumeration
        // is reordered.
        note("button " + std::to_string(button) + " " + std::to_string(pressed));
    }
    void HandleTrackButton(TrackIndex track, TrackButton button, bool pressed) override
    {
        note("track button " + std::to_string(track) + " " + std::to_string(button) + " "
            + std::to_string(pressed));
    }
    void HandleMasterTouch(bool touched) override { note("master touch " + std::to_string(touched)); }
    void HandleTrackTouch(TrackIndex track, bool touched) override
    {
        note("touch " + std::to_string(track) + " " + std::to_string(touched));
    }
    bool ShouldDeferReceivedEvents() override { return defer; }
    void DeferredEventsPending() override
    {
        // A notice records its thread but writes no line, so with deferral on, threads() can be
        // longer than the log and the two do not match index by index.
        const std::lock_guard<std::mutex> guard(lock);
        ++pending;
        callThreads.push_back(std::this_thread::get_id());
    }
    void Attached() override { note("attached"); }
    void Detached() override { note("detached"); }

    // Four decimals make levels comparable as text and hide small rounding differences: 8192 /
    // 16383 prints as 0.5000.
    static std::string number(float value)
    {
        char text[32];
        std::snprintf(text, sizeof text, "%.4f", double(value));
        return text;
    }

    // The lock does not cover these three members. Change them only while no other thread can be
    // calling the client.
    std::vector<Track> tracks;
    float master = 0.0f;
    bool defer = false;

protected:
    // The line and its thread are added under one lock, so calls from several threads cannot
    // separate them.
    void note(const std::string& text)
    {
        const std::lock_guard<std::mutex> guard(lock);
        log.push_back(text);
        callThreads.push_back(std::this_thread::get_id());
    }

private:
    // A track past the end reads as a default one: unmuted, level 0, pan 0.5. The fallback object
    // is shared by all clients, so it must only be read.
    Track& at(TrackIndex track)
    {
        static Track none;
        return track < tracks.size() ? tracks[track] : none;
    }

    // Guards the log, the thread list and the pending count, because surface calls can arrive on a
    // different thread from the one that reads them.
    std::mutex lock;
    std::vector<std::string> log;
    std::vector<std::thread::id> callThreads;
    int pending = 0;
};

// A host that also logs record arm, record and the jog wheel, with or without record-arm lights.
class MackieClient : public LoggingClient
{
public:
    using LoggingClient::LoggingClient;
    // Decides only what SupportsRecordArmLight answers; requests to arm a track are logged either
    // way.
    bool recordArmLight = false;

    bool SupportsRecordArmLight() override { return recordArmLight; }
    bool GetTrackRecordArm(TrackIndex) override { return false; }
    void SetTrackRecordArm(TrackIndex track, bool on) override
    {
        note("record arm " + std::to_string(track) + " " + std::to_string(on));
    }
    void HandleRecord() override { note("record"); }
    using Client::HandleScrubOnce;
    // An override hides the base's other functions of the same name; the using declaration above
    // keeps them callable on this class.
    void HandleScrubOnce(bool forward) override { note(forward ? "scrub forward" : "scrub backward"); }
};

// A surface of 8 strips (by default) that logs each update as text; "transmit" marks a send.
class LoggingSurface : public DeviceBase
{
public:
    // The arguments fix what the surface claims to support. The update functions log regardless of
    // them, so a test can notice an update that should have been held back.
    explicit LoggingSurface(std::uint32_t strips = 8, bool labels = true, bool timecode = false)
        : mStrips(strips)
        , mLabels(labels)
        , mTimecode(timecode)
    {
    }

    // There is no lock here, unlike in the client, so the surface must be driven and read from one
    // thread at a time.
    std::vector<std::string> takeLog() { return std::exchange(log, {}); }

    std::uint32_t SupportedTrackCount() override { return mStrips; }
    bool SupportsTrackLabels() override { return mLabels; }
    bool CanShowTimecode() override { return mTimecode; }
    void ShowTimecode(std::uint8_t h, std::uint8_t m, std::uint8_t s, std::uint8_t f) override
    {
        log.push_back("timecode " + std::to_string(h) + ":" + std::to_string(m) + ":" + std::to_string(s)
            + ":" + std::to_string(f));
    }
    // This surface never receives input, so it has nothing to hand on.
    void ReceiveDeferredEvents() override { }

    std::vector<std::string> log;

protected:
    void UpdateMute(std::uint32_t strip, bool on) override { put("mute", strip, on); }
    void UpdateSolo(std::uint32_t strip, bool on) override { put("solo", strip, on); }
    void UpdateLevel(std::uint32_t strip, float fader) override { put("level", strip, fader); }
    void UpdatePan(std::uint32_t strip, float knob) override { put("pan", strip, knob); }
    void UpdateMasterLevel(float fader) override { log.push_back("master " + LoggingClient::number(fader)); }
    void UpdateRecord(bool on) override { light("record", on); }
    void UpdatePlay(bool on) override { light("play", on); }
    void UpdatePause(bool on) override { light("pause", on); }
    void UpdateStop(bool on) override { light("stop", on); }
    void UpdateFastForward(bool on) override { light("fast forward", on); }
    void UpdateRewind(bool on) override { light("rewind", on); }
    void UpdateTrackBankOffset(unsigned offset) override { log.push_back("bank " + std::to_string(offset)); }
    void Transmit() override { log.push_back("transmit"); }
    void ClearTrackLabelDisplay() override { log.push_back("clear labels"); }
    void UpdateTrackLabel(std::uint32_t strip, const char* text) override
    {
        // The quotes make an empty label and trailing spaces visible in the log.
        log.push_back("label " + std::to_string(strip) + " '" + text + "'");
    }

private:
    // The value's type picks the overload: a bool gives "mute 2 1", a float "level 2 0.5000". Pass
    // exactly one of those types, since an int or a double converts equally well to both and would
    // not compile.
    void put(const char* what, std::uint32_t strip, bool on)
    {
        log.push_back(std::string(what) + " " + std::to_string(strip) + " " + std::to_string(on));
    }
    void put(const char* what, std::uint32_t strip, float value)
    {
        log.push_back(std::string(what) + " " + std::to_string(strip) + " " + LoggingClient::number(value));
    }
    void light(const char* what, bool on) { log.push_back(std::string(what) + " " + std::to_string(on)); }

    std::uint32_t mStrips;
    bool mLabels, mTimecode;
};

// Lines of log that start with prefix.
inline std::vector<std::string> linesStarting(const std::vector<std::string>& log, const std::string& prefix)
{
    // Searching backwards from position 0 can match only at the start, which makes rfind a prefix
    // test. The prefix "mute 1" also takes "mute 10 1"; end it with a space to get strip 1 alone.
    std::vector<std::string> found;
    for (const std::string& line : log)
        if (line.rfind(prefix, 0) == 0)
            found.push_back(line);
    return found;
}

// A MIDI surface of the tiny protocol; it records each decoded message with its thread.
class TinyMIDISurface : public MIDIDevice
{
public:
    struct Decoded {
        MIDITimeStamp stamp;
        std::vector<Byte> bytes;
        std::thread::id thread;
    };

    // With accept false, Initialize refuses, which lets a test follow what happens to a surface
    // that was created but cannot be used.
    explicit TinyMIDISurface(std::uint32_t strips = 8, bool timecode = false, bool accept = true)
        : mStrips(strips)
        , mTimecode(timecode)
        , mAccept(accept)
    {
        ++sLiving;
    }
    ~TinyMIDISurface() override { --sLiving; }

    std::vector<Decoded> takeDecoded()
    {
        const std::lock_guard<std::mutex> guard(mDecodedLock);
        return std::exchange(mDecoded, {});
    }

    std::uint32_t SupportedTrackCount() override { return mStrips; }
    bool CanShowTimecode() override { return mTimecode; }
    void ShowTimecode(std::uint8_t h, std::uint8_t m, std::uint8_t s, std::uint8_t f) override
    {
        // The second argument is the number of bytes that follow and has to agree with them.
        // Timecode is transmitted at once, whereas the light and fader updates below only add to
        // the list they are given.
        TransmitList().AddEvent(0, 6, 0xF0, 0x7D, h, m, s, f);
        Transmit();
    }
    bool Initialize() override { return mAccept; }

    void HandleCompleteMessage(MIDITimeStamp stamp, std::uint16_t length, const Byte* bytes) override
    {
        {
            // The inner scope gives up the lock before the message is acted on, so whatever the
            // handlers below reach may call takeDecoded without a deadlock. The bytes are copied,
            // so the record does not depend on the sender's buffer.
            const std::lock_guard<std::mutex> guard(mDecodedLock);
            mDecoded.push_back(
                { stamp, std::vector<Byte>(bytes, bytes + length), std::this_thread::get_id() });
        }
        // Messages that fit neither form are recorded but change nothing. A mute carries its strip
        // in the second byte, a fader in the low four bits of the first. For E2 00 40 the value is
        // 0x40 << 7 = 8192, so strip 2 reports 8192 / 16383, about 0.5.
        if (length == 3 && bytes[0] == 0x90)
            ReceivedMuteExplicit(bytes[1], bytes[2] != 0, false);
        else if (length == 3 && (bytes[0] & 0xF0) == 0xE0)
            ReceivedLevel(bytes[0] & 0x0F, float((bytes[2] << 7) | bytes[1]) / 16383.0f, false);
    }

    // Surfaces constructed and not yet destroyed, across all tests; a test compares it with 0 to
    // find one that was never given up.
    static inline int sLiving = 0;

protected:
    void UpdateMute(std::uint32_t strip, bool on, MIDIEventList& events) override
    {
        events.AddEvent(0, 3, 0x90, int(strip), on ? 0x7F : 0x00);
    }
    // Solo, like the other empty updates below, has no message in this protocol, so sent packets
    // contain only mutes and faders from the update functions.
    void UpdateSolo(std::uint32_t, bool, MIDIEventList&) override { }
    void UpdateLevel(std::uint32_t strip, float fader, MIDIEventList& events) override
    {
        // Adding 0.5 rounds to the nearest step: fader 0.5 gives 8192, sent as 00 40, and 1.0
        // gives 16383, sent as 7F 7F. The fader must lie between 0 and 1 and the strip below 16,
        // because the strip shares its byte with the message type.
        const int value = int(fader * 16383.0f + 0.5f);
        events.AddEvent(0, 3, 0xE0 | int(strip), value & 0x7F, (value >> 7) & 0x7F);
    }
    void UpdatePan(std::uint32_t, float, MIDIEventList&) override { }
    void UpdateMasterLevel(float, MIDIEventList&) override { }
    void UpdateRecord(bool, MIDIEventList&) override { }
    void UpdatePlay(bool, MIDIEventList&) override { }
    void UpdatePause(bool, MIDIEventList&) override { }
    void UpdateStop(bool, MIDIEventList&) override { }
    void UpdateFastForward(bool, MIDIEventList&) override { }
    void UpdateRewind(bool, MIDIEventList&) override { }
    void UpdateTrackBankOffset(unsigned) override { }

private:
    std::uint32_t mStrips;
    bool mTimecode, mAccept;
    std::mutex mDecodedLock;
    std::vector<Decoded> mDecoded;
};

// Recognises endpoints connected to an object whose name contains its needle.
class TinyFactory : public MIDIDeviceFactory
{
public:
    explicit TinyFactory(
        std::string needle = "Tiny", std::uint32_t strips = 8, bool timecode = false, bool accept = true)
        : mNeedle(std::move(needle))
        , mStrips(strips)
        , mTimecode(timecode)
        , mAccept(accept)
    {
    }
    const char* GetDeviceClassName() const override { return "Tiny Surface"; }
    // The needle is part of the type name, so factories with different needles can be registered
    // side by side and looked up separately, although they share one class name.
    std::string GetTypeName() const override { return "Tiny:" + mNeedle; }
    bool LooksLikeDeviceNamed(const char* name) override
    {
        // The test is case-sensitive and matches anywhere in the name: "Tiny" takes "Tiny Unit".
        // An empty needle would match every name.
        return std::strstr(name, mNeedle.c_str()) != nullptr;
    }
    using MIDIDeviceFactory::LooksLikeDeviceNamed;
    Device* Create() override
    {
        // Counts each creation, including surfaces that then refuse to initialize. The caller
        // takes over the new object.
        ++created;
        return new TinyMIDISurface(mStrips, mTimecode, mAccept);
    }
    int created = 0;

private:
    std::string mNeedle;
    std::uint32_t mStrips;
    bool mTimecode, mAccept;
};

inline MIDIUniqueID uniqueIDOf(MIDIObjectRef object)
{
    SInt32 id = 0;
    MIDIObjectGetIntegerProperty(object, kMIDIPropertyUniqueID, &id);
    return id;
}

// A surface behind a MIDI interface port on the loopback backend: the interface's source and
// destination, each connected to the external box named name.
struct LoopbackSurface {
    // The IDs belong to the interface's two endpoints, which is what the attach functions take;
    // the box only lends its name.
    MIDIEndpointRef source = 0, destination = 0;
    MIDIDeviceRef box = 0;
    MIDIUniqueID sourceID = 0, destinationID = 0;

    explicit LoopbackSurface(const std::string& name, int port)
    {
        // The port number goes into the interface, entity and endpoint names, so surfaces in one
        // test need different numbers to be told apart.
        const MIDIDeviceRef interface = midiloopback::addDevice("Interface " + std::to_string(port));
        const MIDIEntityRef entity = midiloopback::addEntity(interface, "Port " + std::to_string(port));
        source = midiloopback::addSource(entity, "Port " + std::to_string(port) + " In");
        destination = midiloopback::addDestination(entity, "Port " + std::to_string(port) + " Out");
        box = midiloopback::addDevice(name, true);
        // The connection refers to the box by unique ID, so the box has to be added before this
        // point.
        midiloopback::setConnectionUniqueIDs(source, { uniqueIDOf(box) });
        midiloopback::setConnectionUniqueIDs(destination, { uniqueIDOf(box) });
        sourceID = uniqueIDOf(source);
        destinationID = uniqueIDOf(destination);
    }

    // What the device sent since the last call, each packet's bytes.
    std::vector<std::vector<Byte>> sent() const
    {
        // Delivery has to finish first; a packet still on its way would be missed now and turn up
        // in the next call's result.
        midiloopback::waitUntilDelivered();
        std::vector<std::vector<Byte>> packets;
        for (const auto& packet : midiloopback::takeSent(destination))
            packets.push_back(packet.bytes);
        return packets;
    }
    // Plays the surface's part: the bytes enter at the source, and the call returns once they are
    // delivered, so a test can check the client right away.
    void play(const std::vector<Byte>& bytes, MIDITimeStamp stamp = 1) const
    {
        midiloopback::inject(source, stamp, bytes);
        midiloopback::waitUntilDelivered();
    }
};

// Every test starts and ends with an empty loopback set-up.
class LoopbackTest : public ::testing::Test
{
protected:
    // Before the fixture's own members make their endpoints.
    LoopbackTest() { midiloopback::reset(); }
    // Runs while the fixture's members still exist. That is fine for LoopbackSurface, which holds
    // plain handles and has no destructor that would use them after the reset.
    void TearDown() override { midiloopback::reset(); }
};

} // namespace surfacetest
