/*
 * Replaces the real audio engine with fakes, so that a build can be checked by what it asked for
 * and what it left behind. A RecordingManager makes a RecordingEngine, the engine makes fake
 * tracks, buses and sends buses, and these strips hold fake effects and sends in an insert chain.
 * The logged calls go to one CallLog shared by reference, which gives a single order across
 * objects and means that the log must outlive the fakes. Settings also stay readable in public
 * fields. The functions at the end put together models to bind, with sources made from files that
 * sox writes.
 */
#pragma once
// What the engine builder's tests share: a recording engine whose strips, sends and parameters
// log what the builder asks of them in one ordered list, its manager, and the sample models.

#include "MatchMaker.h"
#include "MiddlemanTestSupport.h"

#include <AudioSection.h>
#include <AudioSource.h>
#include <CException.h>
#include <CFileAudioSource.h>
#include <IEngine.h>
#include <IEngineEffect.h>
#include <IEngineManager.h>
#include <LoopEffect.h>
#include <LoopModel.h>
#include <LoopModelDocument.h>
#include <LoopPattern.h>
#include <OutputBus.h>
#include <RowInstance.h>
#include <SendBus.h>

#include <RurizeTestSupport.h>
#include <TestScratch.h>
#include <ToolOutput.h>

#include <gtest/gtest.h>

#include <AudioUnit/AudioUnitProperties.h>
#include <Foundation/Bridge.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace mmtest
{

// Takes the code's bytes from the highest to the lowest, so the constant 'ahal' gives the text
// ahal. The result has four characters for every input: a code of 0, such as a panner mode that
// was not set, gives four NUL characters and not an empty string.
inline std::string fourCC(std::uint32_t code)
{
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8)
        text += char((code >> shift) & 0xFF);
    return text;
}

// An effect insert with a parameter per slot; it logs bypass, reset and class-info sets, and
// refuses class info with refuseClassInfo when that is not 0.
class FakeEffect : public loop::IEngineEffect
{
public:
    // Gives each slot a parameter object of its own, so that a value set in one slot does not show
    // in another.
    FakeEffect(CallLog& log, std::string name, std::uint32_t parameterCount)
        : log(log)
        , name(std::move(name))
    {
        for (std::uint32_t i = 0; i < parameterCount; ++i)
            parameters.push_back(loop::IEngineParameterRef(new FakeParameter));
    }
    std::uint32_t countParameters() override { return std::uint32_t(parameters.size()); }
    // The negative check comes before the cast, because -1 as a size_t would become a huge index.
    // An index out of range gives an empty reference.
    loop::IEngineParameterRef getParameter(int index) override
    {
        return index >= 0 && std::size_t(index) < parameters.size() ? parameters[std::size_t(index)]
                                                                    : loop::IEngineParameterRef();
    }
    void setBypass(bool bypass) override
    {
        log.add(name + ".setBypass " + std::to_string(int(bypass)));
        bypassed = bypass;
    }
    void resetPrivateProperty() override { log.add(name + ".resetPrivateProperty"); }
    // Answers an OSStatus as an audio unit does, 0 meaning success. Properties other than class
    // info are logged by number and size and otherwise accepted without effect.
    OSStatus setAudioUnitProperty(
        AudioUnitPropertyID id, AudioUnitScope, AudioUnitElement, const void* data, UInt32 size) override
    {
        log.add(name + ".setAudioUnitProperty " + std::to_string(id) + " " + std::to_string(size));
        // The call is already in the log at this point, so a refused set still shows there, while
        // classInfo keeps what it held before.
        if (refuseClassInfo != 0)
            return refuseClassInfo;
        // The data argument points at a dictionary reference and is not the dictionary itself,
        // hence the size of one reference in the check and the extra dereference in the
        // conversion.
        if (id == kAudioUnitProperty_ClassInfo && size == sizeof(CFPropertyListRef))
            classInfo = Foundation::toQVariantMap(*static_cast<const CFDictionaryRef*>(data));
        return 0;
    }
    // Has no range check, unlike getParameter: index must be below countParameters().
    float value(std::size_t index) { return parameters[index]->getCurrentValue(); }

    CallLog& log;
    std::string name;
    std::vector<loop::IEngineParameterRef> parameters;
    bool bypassed = false;
    OSStatus refuseClassInfo = 0;
    QVariantMap classInfo;
};

// Subtypes of the effects the fake strips make: 'px3 ' has 3 parameters, 'px5 ' 5, others 2.
inline std::uint32_t parameterCountOf(std::uint32_t subtype)
{
    // The space after the digit belongs to the code, since a subtype is four characters long.
    return subtype == 'px3 ' ? 3 : subtype == 'px5 ' ? 5 : 2;
}

// Effects whose class info the next ones made refuse, by subtype.
inline std::map<std::uint32_t, OSStatus>& refusingSubtypes()
{
    // There is one map for the whole test program, as the static of an inline function is shared
    // between source files. An entry lasts until it is erased, so a test that adds one has to take
    // it out again, or effects made in later tests refuse as well.
    static std::map<std::uint32_t, OSStatus> refusing;
    return refusing;
}

// A strip that offers the parameter kinds it was made with; kind values read back as `unset`.
template <class Interface> class FakeStrip : public Interface
{
public:
    // Lets a test tell a parameter that was not asked for from one that was set to 0.
    static constexpr float unset = -12345.0f;

    FakeStrip(CallLog& log, std::string name, std::uint32_t channels, std::set<std::uint32_t> kinds)
        : log(log)
        , name(std::move(name))
        , channels(channels)
        , kinds(std::move(kinds))
    {
    }
    // Makes the parameter at the first request and answers the same object from then on, so what
    // the builder sets can be read back through value(). A kind outside the strip's set gives an
    // empty reference and leaves no entry. Asking is enough to end the unset state, even if no
    // value follows.
    loop::IEngineParameterRef getParameter(std::uint32_t kind) override
    {
        if (!kinds.count(kind))
            return {};
        auto& parameter = parameters[kind];
        if (!parameter)
            parameter = loop::IEngineParameterRef(new FakeParameter);
        return parameter;
    }
    // The shared end of the three newEffect calls, which have logged the request by now and have
    // brought the position into range: at may be at most inserts.size(). A subtype in unmakeable
    // gives an empty reference and leaves the chain as it was.
    loop::IEngineInsertRef madeEffect(const ComponentDescription* d, std::size_t at)
    {
        if (unmakeable.count(d->componentSubType))
            return {};
        auto* effect = new FakeEffect(
            log, name + "." + fourCC(d->componentSubType), parameterCountOf(d->componentSubType));
        // The refusal is copied into the effect as it is made. Changing the map later does not
        // alter effects that already exist.
        if (auto found = refusingSubtypes().find(d->componentSubType); found != refusingSubtypes().end())
            effect->refuseClassInfo = found->second;
        // The chain stores a second reference to the same effect, so it lives on when the caller
        // lets go of the returned one.
        loop::IEngineInsertRef insert(effect);
        inserts.insert(inserts.begin() + std::ptrdiff_t(at), insert);
        return insert;
    }
    // Looks without creating, in contrast to getParameter, so reading a kind in a test does not
    // turn it from unset into set.
    float value(std::uint32_t kind)
    {
        auto found = parameters.find(kind);
        return found == parameters.end() ? unset : found->second->getCurrentValue();
    }
    std::uint32_t getNumChannels() override { return channels; }
    void setNumChannels(std::uint32_t n) override
    {
        log.add(name + ".setNumChannels " + std::to_string(n));
        channels = n;
    }
    void setPannerUIMode(std::uint32_t mode) override
    {
        log.add(name + ".setPannerUIMode " + fourCC(mode));
        panner = mode;
    }
    std::uint32_t getPannerUIMode() override { return panner; }
    void setMeteringEnabled(bool on) override { metering = on; }
    // On entry count is the room in levels, on return the number written. Channel i reads -6 - i
    // while metering is on, so a stereo strip gives -6 and -7 and swapped channels would show;
    // with metering off each channel reads -96.
    void getMeterLevels(std::uint32_t* count, float* levels) override
    {
        const std::uint32_t n = std::min<std::uint32_t>(*count, channels);
        for (std::uint32_t i = 0; i < n; ++i)
            levels[i] = metering ? -6.0f - float(i) : -96.0f;
        *count = n;
    }

    // The insert chain: effects and sends in one order; effects are also counted alone.
    std::uint32_t getNumInserts() override { return std::uint32_t(inserts.size()); }
    loop::IEngineInsertRef getInsert(std::uint32_t index) override
    {
        return index < inserts.size() ? inserts[index] : loop::IEngineInsertRef();
    }
    // The index counts in the chain with the insert already taken out. Moving a in [a, b, c] to 2
    // leaves [b, c] first and then gives [b, c, a]; an index past the end appends.
    void moveInsertToInsertIndex(loop::IEngineInsertRef insert, std::uint32_t index) override
    {
        log.add(name + ".moveInsertToInsertIndex " + std::to_string(index));
        // Only an insert of this chain moves.
        if (std::erase(inserts, insert) == 0)
            return;
        inserts.insert(inserts.begin() + std::min<std::size_t>(index, inserts.size()), insert);
    }
    // Walks the chain and counts the inserts that are effects; sends in between add nothing.
    std::uint32_t getNumEffects() override
    {
        std::uint32_t n = 0;
        for (auto& i : inserts)
            n += dynamic_cast<loop::IEngineEffect*>(i.get()) != nullptr;
        return n;
    }
    // The number counts effects alone. It goes down only at an effect, since the type test stands
    // first in the condition: in [send, e0, send, e1] number 1 passes e0, becomes 0 there and
    // answers e1. A number beyond the effects gives an empty reference.
    loop::IEngineInsertRef getEffect(std::uint32_t number) override
    {
        for (auto& i : inserts)
            if (dynamic_cast<loop::IEngineEffect*>(i.get()) && number-- == 0)
                return i;
        return {};
    }
    // This index counts effects and sends together, unlike the number getEffect takes. The log
    // keeps the index as asked, while the insertion limits it to the chain's end.
    loop::IEngineInsertRef newEffectAtInsertIndex(const ComponentDescription* d, std::uint32_t index) override
    {
        log.add(
            name + ".newEffectAtInsertIndex " + fourCC(d->componentSubType) + " " + std::to_string(index));
        return madeEffect(d, std::min<std::size_t>(index, inserts.size()));
    }
    loop::IEngineInsertRef newEffectAtChainStart(const ComponentDescription* d) override
    {
        log.add(name + ".newEffectAtChainStart " + fourCC(d->componentSubType));
        return madeEffect(d, 0);
    }
    loop::IEngineInsertRef newEffectAtChainEnd(const ComponentDescription* d) override
    {
        log.add(name + ".newEffectAtChainEnd " + fourCC(d->componentSubType));
        return madeEffect(d, inserts.size());
    }
    void deleteEffect(loop::IEngineInsertRef insert) override
    {
        log.add(name + ".deleteEffect");
        std::erase(inserts, insert);
    }
    void setSurroundFlags(bool surround, bool isExplicit) override
    {
        log.add(name + ".setSurroundFlags " + std::to_string(surround) + " " + std::to_string(isExplicit));
    }
    // Units of these subtypes cannot be made (an effect that fails to load).
    std::set<std::uint32_t> unmakeable;

    CallLog& log;
    std::string name;
    std::uint32_t channels;
    std::set<std::uint32_t> kinds;
    // Holds effects and sends by their common base, in chain order; their kind is found by a
    // dynamic cast when they are counted.
    std::vector<loop::IEngineInsertRef> inserts;
    // Filled by getParameter on demand, so a key here means that the kind was asked for and
    // offered.
    std::map<std::uint32_t, loop::IEngineParameterRef> parameters;
    std::uint32_t panner = 0;
    bool metering = true;
};

// The kinds 0 to 15, which output buses are made with. Tracks and send buses offer 0 to 4 only, so
// asking one of them for kind 12 gives an empty reference.
inline std::set<std::uint32_t> allKinds()
{
    std::set<std::uint32_t> kinds;
    for (std::uint32_t k = 0; k < 16; ++k)
        kinds.insert(k);
    return kinds;
}

class FakeSendBus;

// A send as an insert of a track's chain. Its destination may be empty, which is how a send
// detached from its bus looks, and it offers no parameters.
class FakeSend : public loop::IEngineSend
{
public:
    FakeSend(CallLog& log, std::string name, const loop::IEngineSendBusRef& destination)
        : log(log)
        , name(std::move(name))
        , destination(destination)
    {
    }
    loop::IEngineParameterRef getParameter(int) override { return {}; }
    void setDestination(const loop::IEngineSendBusRef& bus) override
    {
        // The line tells whether a bus was given but not which one; a test that needs to know
        // compares destination.
        log.add(name + (bus ? ".setDestination" : ".setDestination none"));
        destination = bus;
    }
    void setBypass(bool bypass) override
    {
        log.add(name + ".setBypass " + std::to_string(int(bypass)));
        bypassed = bypass;
    }
    CallLog& log;
    std::string name;
    loop::IEngineSendBusRef destination;
    bool bypassed = false;
};

class FakeTrack : public FakeStrip<loop::IEngineTrack>
{
public:
    // An empty bus is accepted and kept as it is. The engine passes one on when the builder names
    // no bus, and the log then calls it main.
    FakeTrack(CallLog& log, std::string name, std::uint32_t channels, const loop::IEngineTrackBaseRef& bus)
        : FakeStrip(log, std::move(name), channels, { 0, 1, 2, 3, 4 })
        , bus(bus)
    {
    }
    void newAudioSection(const loop::CSequencedObjectRef&) override { log.add(name + ".newAudioSection"); }
    loop::IEngineTrackBaseRef getOutputBus() override { return bus; }
    // The index counts effects and sends together and is limited to the chain's end, after the
    // asked value has been logged. The returned reference and the one in the chain share one send.
    loop::IEngineSendRef newSendAtInsertIndex(
        const loop::IEngineTrackBaseRef& destination, std::uint32_t index) override
    {
        log.add(name + ".newSendAtInsertIndex " + std::to_string(index));
        // Each send of a track gets the same name, such as track5.send, so log entries tell tracks
        // apart but not two sends of one track.
        loop::IEngineSendRef send(new FakeSend(log, name + ".send", loop::IEngineSendBusRef(destination)));
        inserts.insert(
            inserts.begin() + std::min<std::size_t>(index, inserts.size()), loop::IEngineInsertRef(send));
        return send;
    }
    loop::IEngineSendRef newSendAtChainEnd(const loop::IEngineTrackBaseRef& destination) override
    {
        log.add(name + ".newSendAtChainEnd");
        loop::IEngineSendRef send(new FakeSend(log, name + ".send", loop::IEngineSendBusRef(destination)));
        inserts.push_back(loop::IEngineInsertRef(send));
        return send;
    }
    std::uint32_t getNumSends() override
    {
        std::uint32_t n = 0;
        for (auto& i : inserts)
            n += dynamic_cast<loop::IEngineSend*>(i.get()) != nullptr;
        return n;
    }
    // Counts down at sends alone, the way getEffect does at effects, so number 0 is the first send
    // wherever it stands in the chain.
    loop::IEngineSendRef getSend(std::uint32_t number) override
    {
        for (auto& i : inserts)
            if (dynamic_cast<loop::IEngineSend*>(i.get()) && number-- == 0)
                return loop::IEngineSendRef(i);
        return {};
    }

    loop::IEngineTrackBaseRef bus;
};

class FakeOutputBus : public FakeStrip<loop::IEngineOutputBus>
{
public:
    FakeOutputBus(CallLog& log, std::string name, std::uint32_t channels)
        : FakeStrip(log, std::move(name), channels, allKinds())
    {
    }
    // An output bus offers pan only while it has 1, 2 or 6 channels.
    loop::IEngineParameterRef getParameter(std::uint32_t kind) override
    {
        // Tested at each request against the current count, so a bus resized from 2 to 8 channels
        // stops offering pan. A pan value set before that stays in the map, and value(1) still
        // reads it.
        if (kind == 1 && channels != 1 && channels != 2 && channels != 6)
            return {};
        return FakeStrip::getParameter(kind);
    }
    bool isConnected() override { return connected; }
    bool hasJacks() override { return connected; }
    std::uint32_t getFirstOutputChannel() const override { return first; }
    // Choosing a channel also connects the bus again, which undoes an earlier
    // disconnectOutputChannels.
    void setFirstOutputChannel(std::uint32_t channel) override
    {
        log.add(name + ".setFirstOutputChannel " + std::to_string(channel));
        first = channel;
        connected = true;
    }
    // The first channel keeps its last value, so a test has to ask isConnected() to see that a bus
    // is detached.
    void disconnectOutputChannels() override
    {
        log.add(name + ".disconnectOutputChannels");
        connected = false;
    }
    // A new bus counts as connected, on channel 0, until the builder places or disconnects it.
    bool connected = true;
    std::uint32_t first = 0;
};

class FakeSendBus : public FakeStrip<loop::IEngineSendBus>
{
public:
    FakeSendBus(CallLog& log, std::string name, std::uint32_t channels, const loop::IEngineTrackBaseRef& bus)
        : FakeStrip(log, std::move(name), channels, { 0, 1, 2, 3, 4 })
        , bus(bus)
    {
    }
    loop::IEngineTrackBaseRef getOutputBus() override { return bus; }
    loop::IEngineTrackBaseRef bus;
};

// Gives null for an empty reference and for a strip of another kind. The tests use this to find
// out which kind a lookup answered.
template <class T> T* fake(const loop::IEngineTrackBaseRef& strip)
{
    return dynamic_cast<T*>(strip.get());
}

// An engine that logs every call the builder makes of it ("engine.<call>") and makes fake
// strips named track<n>, bus<n> and send<n> in the order it makes them.
class RecordingEngine : public loop::IEngine
{
public:
    explicit RecordingEngine(CallLog& log)
        : log(log)
    {
    }
    loop::IEngineParameterRef getMasterRowAutomatableGainParameter() override { return {}; }
    void setTimeSignature(std::uint32_t n, std::uint32_t d) override
    {
        log.add("engine.setTimeSignature " + std::to_string(n) + "/" + std::to_string(d));
    }
    loop::IEngineTrackBaseRef getMainOutputBus() override
    {
        log.add("engine.getMainOutputBus");
        return main;
    }
    // Needs a bus made by newOutputBus, because its name is read without a null check; the same
    // goes for the delete calls.
    void setMainOutputBus(loop::IEngineTrackBaseRef bus) override
    {
        log.add("engine.setMainOutputBus " + fake<FakeOutputBus>(bus)->name);
        main = bus;
    }
    // The engine keeps no list of its buses, tracks and send buses. They live through the
    // references their callers hold, and the delete calls only write a line.
    loop::IEngineTrackBaseRef newOutputBus(std::uint32_t channels) override
    {
        const std::string name = "bus" + std::to_string(made++);
        log.add("engine.newOutputBus " + std::to_string(channels) + " " + name);
        return loop::IEngineTrackBaseRef(new FakeOutputBus(log, name, channels));
    }
    void deleteOutputBus(loop::IEngineTrackBaseRef bus) override
    {
        log.add("engine.deleteOutputBus " + fake<FakeOutputBus>(bus)->name);
    }
    // The name is taken from the counter before the line is written, so the log shows the name by
    // which later calls on this track are listed.
    loop::IEngineTrackBaseRef newTrack(const loop::CSequencedObjectRef&, std::uint32_t channels,
        const loop::IEngineTrackBaseRef& bus) override
    {
        const std::string name = "track" + std::to_string(made++);
        log.add("engine.newTrack " + std::to_string(channels) + " on "
            + (bus ? fake<FakeOutputBus>(bus)->name : std::string("main")) + " " + name);
        return loop::IEngineTrackBaseRef(new FakeTrack(log, name, channels, bus));
    }
    void deleteTrack(loop::IEngineTrackBaseRef track) override
    {
        log.add("engine.deleteTrack " + fake<FakeTrack>(track)->name);
    }
    loop::IEngineTrackBaseRef newSendBus(std::int32_t channels, const loop::IEngineTrackBaseRef& bus) override
    {
        // A refusal comes before the counter moves, so it leaves no gap in the numbers of the
        // strips made after it.
        if (refuseSendBuses) {
            log.add("engine.newSendBus refused");
            rurize::CParamException("no room for a send bus").raise();
        }
        const std::string name = "send" + std::to_string(made++);
        log.add("engine.newSendBus " + std::to_string(channels) + " on "
            + (bus ? fake<FakeOutputBus>(bus)->name : std::string("main")) + " " + name);
        return loop::IEngineTrackBaseRef(new FakeSendBus(log, name, std::uint32_t(channels), bus));
    }
    void deleteSendBus(loop::IEngineTrackBaseRef bus) override
    {
        log.add("engine.deleteSendBus " + fake<FakeSendBus>(bus)->name);
    }
    loop::IEngineTrackBaseRef getPreviewTrack(const loop::CSequencedObjectRef&) override
    {
        log.add("engine.getPreviewTrack");
        // Made at the first request and then kept, with a fixed name and without using up a
        // number. That is why the first row's track after bus0 is track1, although the builder
        // asked for the preview track in between.
        if (!preview)
            preview = loop::IEngineTrackBaseRef(new FakeTrack(log, "preview", 6, {}));
        return preview;
    }
    // Stays empty unless a test's prepare step has put a track in video.
    loop::IEngineTrackBaseRef getMovieAudioTrack() override
    {
        log.add("engine.getMovieAudioTrack");
        return video;
    }
    loop::IEngineParameterRef getMasterGainParameter() override
    {
        log.add("engine.getMasterGainParameter");
        return masterGain;
    }
    void setEnableMasterMeter(bool on) override
    {
        log.add("engine.setEnableMasterMeter " + std::to_string(on));
    }
    void setAdjacentSectionOption(bool on) override
    {
        log.add("engine.setAdjacentSectionOption " + std::to_string(on));
    }
    void sumEachOutputBusToMono(bool mono, bool attenuate) override
    {
        log.add("engine.sumEachOutputBusToMono " + std::to_string(mono) + " " + std::to_string(attenuate));
    }
    void setOutputDevice(std::uint32_t, std::uint32_t subtype) override
    {
        log.add("engine.setOutputDevice " + fourCC(subtype));
    }
    // The log shows the rate that was asked for and mixRate the rate that came of it. With
    // deviceRate at 48000, a request for 44100 leaves 48000; with deviceRate at 0 the request is
    // taken as it is.
    void setSystemSampleRate(double rate) override
    {
        log.add("engine.setSystemSampleRate " + number(rate));
        mixRate = deviceRate > 0.0 ? deviceRate : rate;
    }
    double getSystemSampleRate() override { return mixRate; }
    double getMixFormatSampleRate() override { return mixRate; }
    void setEngineSampleRate(double rate) override
    {
        // Suspending and resuming write no line of their own. This suffix is their trace in the
        // log: it shows that the rate was changed while the transport was held.
        log.add("engine.setEngineSampleRate " + number(rate) + (suspended > 0 ? " suspended" : ""));
        engineRate = rate;
    }
    void suspendTransport() override { ++suspended; }
    void resumeTransport() override { --suspended; }
    bool isPlaying() override { return playing; }
    // The count works as in a strip's meters, room on entry and number written on return, and
    // masterChannels sets the upper limit.
    void getMeterLevels(std::int32_t* count, float* levels) override
    {
        const std::int32_t n = std::min(*count, masterChannels);
        for (std::int32_t i = 0; i < n; ++i)
            levels[i] = -3.0f;
        *count = n;
    }

    // The master chain.
    std::uint32_t numberOfMasterEffects() override { return std::uint32_t(masterEffects.size()); }
    loop::IEngineInsertRef masterEffectAtIndex(std::uint32_t index) override
    {
        return index < masterEffects.size() ? masterEffects[index] : loop::IEngineInsertRef();
    }
    loop::IEngineInsertRef newMasterEffectAtChainStart(const ComponentDescription* d) override
    {
        log.add("engine.newMasterEffectAtChainStart " + fourCC(d->componentSubType));
        return madeMasterEffect(d, 0);
    }
    loop::IEngineInsertRef newMasterEffectAtChainEnd(const ComponentDescription* d) override
    {
        log.add("engine.newMasterEffectAtChainEnd " + fourCC(d->componentSubType));
        return madeMasterEffect(d, masterEffects.size());
    }
    loop::IEngineInsertRef newMasterEffectAtIndex(const ComponentDescription* d, std::uint32_t index) override
    {
        log.add("engine.newMasterEffectAtIndex " + fourCC(d->componentSubType) + " " + std::to_string(index));
        return madeMasterEffect(d, std::min<std::size_t>(index, masterEffects.size()));
    }
    void removeMasterEffect(loop::IEngineInsertRef effect) override
    {
        log.add("engine.removeMasterEffect");
        std::erase(masterEffects, effect);
    }
    // As on a strip, the index counts in the chain after the effect has been taken out: moving the
    // first of three effects to 2 puts it last.
    void moveEffectToIndex(loop::IEngineInsertRef effect, std::uint32_t index) override
    {
        log.add("engine.moveEffectToIndex " + std::to_string(index));
        std::erase(masterEffects, effect);
        masterEffects.insert(
            masterEffects.begin() + std::min<std::size_t>(index, masterEffects.size()), effect);
    }
    void setMasterEffectsOnSurround(bool on) override
    {
        log.add("engine.setMasterEffectsOnSurround " + std::to_string(on));
    }
    // Master effects are listed under master and their subtype, which keeps them apart from the
    // effects of a strip. The caller limits at to the chain's length.
    loop::IEngineInsertRef madeMasterEffect(const ComponentDescription* d, std::size_t at)
    {
        auto* effect = new FakeEffect(
            log, "master." + fourCC(d->componentSubType), parameterCountOf(d->componentSubType));
        if (auto found = refusingSubtypes().find(d->componentSubType); found != refusingSubtypes().end())
            effect->refuseClassInfo = found->second;
        loop::IEngineInsertRef insert(effect);
        masterEffects.insert(masterEffects.begin() + std::ptrdiff_t(at), insert);
        return insert;
    }

    CallLog& log;
    std::vector<loop::IEngineInsertRef> masterEffects;
    // One counter for output buses, tracks and send buses, so the numbers in their names give the
    // order across the three kinds: bus0 and then track1, not track0.
    int made = 0;
    // A depth and not a flag, so nested suspensions count as suspended until the last one has been
    // resumed.
    int suspended = 0;
    bool refuseSendBuses = false; // newSendBus throws, as an engine with no room for one does
    bool playing = false;
    // Above 0, the device keeps to this rate whatever it is asked for.
    double deviceRate = 0.0;
    double mixRate = 0.0;
    double engineRate = 0.0;
    std::int32_t masterChannels = 2;
    loop::IEngineTrackBaseRef main;
    loop::IEngineTrackBaseRef preview;
    loop::IEngineTrackBaseRef video;
    // Present from the start, since a build sets the master volume on it. A test that empties it
    // makes the build fail at that step, after the rows have their tracks.
    loop::IEngineParameterRef masterGain { new FakeParameter };
};

// Makes recording engines and logs their deletion; the last one made stays reachable.
class RecordingManager : public loop::IEngineManager
{
public:
    explicit RecordingManager(CallLog& log)
        : log(log)
    {
    }
    loop::IEngineRef newEngine() override
    {
        log.add("manager.newEngine");
        last = new RecordingEngine(log);
        // Runs before the builder sees the engine, so a video track, a fixed device rate or a
        // missing gain parameter is in place for the build's first call. The function stays set
        // and is applied to later engines too.
        if (prepare)
            prepare(*last);
        return loop::IEngineRef(last);
    }
    void deleteEngine(const loop::IEngineRef&) override { log.add("manager.deleteEngine"); }
    void deleteAllEngines() override { }

    CallLog& log;
    // A plain pointer that keeps nothing alive: it may be used while the builder or a test still
    // holds that engine. deleteEngine does not clear it.
    RecordingEngine* last = nullptr;
    std::function<void(RecordingEngine&)> prepare;
};

// The host document of an audio-editor model: it edits the file at path.
class EditedFileDocument : public LoopModelDocument
{
public:
    // Holds the source and answers it from audioSource(); together with the AudioFile kind that is
    // all the document tells, as its other queries answer null, false or 0.
    explicit EditedFileDocument(std::shared_ptr<AudioSource> source)
        : source(std::move(source))
    {
    }
    Kind kind() const override { return Kind::AudioFile; }
    std::shared_ptr<Foundation::Object> itemProxyForSource(AudioSource*) override { return nullptr; }
    std::shared_ptr<Foundation::Object> clipProvider() override { return nullptr; }
    std::shared_ptr<Foundation::Object> sourceProvider() override { return nullptr; }
    void setNeedsToRecalculateSources(bool) override { }
    double playhead() const override { return 0.0; }
    bool isPlaying() const override { return false; }
    std::shared_ptr<Foundation::Object> configuration() override { return nullptr; }
    Foundation::UndoManager* undoManager() override { return nullptr; }
    std::shared_ptr<AudioSource> audioSource() override { return source; }
    void stopTransport(Foundation::Object*) override { }
    void startTransport(Foundation::Object*) override { }
    void setPlayhead(double) override { }
    void scrubTo(double) override { }
    std::shared_ptr<AudioSource> source;
};

// A file made by sox, opened as a source: `channels` channels of a sine at rate.
inline std::shared_ptr<AudioSource> soxSource(const lwtest::ScratchDir& scratch, const std::string& name,
    int channels, int rate = 44100, double seconds = 0.5)
{
    const std::string path = (scratch.path() / name).string();
    // The path stands in single quotes so that spaces in it survive the shell, and sox has to be
    // installed for this to work. Using a name again in the same scratch directory overwrites the
    // earlier file.
    lwtest::commandOutput("sox -n -r " + std::to_string(rate) + " -c " + std::to_string(channels) + " -b 16 '"
        + path + "' synth " + number(seconds) + " sine 440 2>&1");
    return AudioSource::initWithAudioSourceRef(
        loop::CFileAudioSource::create(lwtest::fileURL(path), 0, false, false, false, false));
}

// The sample models of the builder's tests. Each keeps what it is made of alive.
struct SampleModel {
    // The model is given a bare pointer to the document. Members are destroyed in reverse order,
    // so standing first keeps the document alive until this struct has let go of the model.
    std::shared_ptr<EditedFileDocument> document;
    std::shared_ptr<LoopModel> model;
    std::vector<std::shared_ptr<AudioSection>> sections;
};

// The tagging program's preview model: one row, one pattern, one section on row 0.
inline SampleModel previewModel(const std::shared_ptr<AudioSource>& source)
{
    SampleModel m;
    m.model = std::make_shared<LoopModel>();
    m.model->createPattern(QStringLiteral("Main"), 0);
    m.model->createRowWithName(QStringLiteral("Preview"), 0);
    auto section = std::make_shared<AudioSection>(source, 0.0, 4.0);
    // Sections hang on the pattern's instance of a row, so the pattern and the row have to exist
    // before this step.
    m.model->patternAtIndex(0)->rowInstanceAtIndex(0)->addObject(section);
    m.sections.push_back(section);
    return m;
}

// Three rows, two send buses and three output buses on base channels -1, 0 and 3.
inline SampleModel busModel()
{
    SampleModel m;
    m.model = std::make_shared<LoopModel>();
    m.model->createPattern(QStringLiteral("Main"), 0);
    const int bases[] = { -1, 0, 3 };
    for (int i = 0; i < 3; ++i) {
        // A new model already has output bus 0, so only the buses 1 and 2 are created here.
        if (i > 0)
            m.model->createOutputBusWithName(QStringLiteral("Out %1").arg(i), std::uint32_t(i));
        auto bus = m.model->outputBusAtIndex(std::uint32_t(i));
        // Bus 0 gets -1, which detaches it, bus 1 starts at channel 0 and bus 2 at channel 3.
        // Three different bases let a test see which bus was placed where.
        bus->setBaseChannel(bases[i]);
        bus->setNumberOfChannels(2);
    }
    for (int i = 0; i < 3; ++i)
        m.model->createRowWithName(QStringLiteral("Row %1").arg(i), std::uint32_t(i));
    for (int i = 0; i < 2; ++i)
        m.model->createSendBusWithName(QStringLiteral("Send %1").arg(i), std::uint32_t(i));
    return m;
}

// An audio-editor model on source: two rows (the file and its preview) and one output bus of
// busChannels channels.
inline SampleModel audioEditorModel(const std::shared_ptr<AudioSource>& source, int busChannels = 2)
{
    SampleModel m;
    m.document = std::make_shared<EditedFileDocument>(source);
    // The model does not own its document; m.document keeps it alive.
    m.model = std::make_shared<LoopModel>(m.document.get());
    m.model->setIsAudioEditorModel(true);
    m.model->createPattern(QStringLiteral("Main"), 0);
    m.model->outputBusAtIndex(0)->setNumberOfChannels(busChannels);
    m.model->outputBusAtIndex(0)->setBaseChannel(0);
    m.model->createRowWithName(QStringLiteral("File"), 0);
    m.model->createRowWithName(QStringLiteral("Preview"), 1);
    auto section = std::make_shared<AudioSection>(source, 0.0, 4.0);
    // Only row 0 gets a section. The preview row stays empty.
    m.model->patternAtIndex(0)->rowInstanceAtIndex(0)->addObject(section);
    m.sections.push_back(section);
    return m;
}

} // namespace mmtest
