/*
 * Checks how the engine drives the mix engine: which tracks it creates, where its buses land, and
 * what is heard and metered at the end. Link-time wrappers stand between the two and share
 * g_creations and g_failing with the tables, so a table clears the record just before the step it
 * watches and resets the failing name right after the step that throws. The output channel layouts
 * also outlive an engine: tables that need the default free them first, and those that add a
 * stereo layout free them before they finish. The last two tables render offline and compare
 * samples, meters and sox's figures.
 */
#pragma once
// The engine-track, channel-allocation and suspension tables, run by one test executable per
// device (the null device and JACK servers of 2, 4 and 6 playback ports). Each executable links
// with the mix-engine calls below wrapped (see CMakeLists.txt): the wraps record every track
// creation and fail a call on request.

#include "EngineTestSupport.h"
#include "OfflineMixRender.h"

#include "CEngineOutputBus.h"
#include "CEngineTrack.h"
#include "IEngineEffect.h"

#include "CException.h"
#include "EngineDecibels.h"
#include "TestScratch.h"
#include "ToolOutput.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace enginetest
{

// The arguments of one QZMixerCreateTrack call, copied before it is passed on, so an entry tells
// what was asked for and not whether it succeeded. The mixer and bus pointers are borrowed and
// serve for comparison alone.
struct TrackCreation {
    QZMixer* mixer;
    UInt32 channels;
    bool startDisabled;
    UInt32 features;
    QZOutputBus* bus;
};

// Entries pile up across sections until someone clears them. Being inline, it is one vector for
// the whole executable, which the wrappers and the tables must share.
inline std::vector<TrackCreation> g_creations;
// The name of the mix-engine call to fail (-50), or empty.
inline std::string g_failing;

} // namespace enginetest

extern "C" {
// The linker's wrap option sends calls of a function to its __wrap_ name and binds its __real_
// name to the function itself. Both must have C linkage, since the linker matches plain, unmangled
// names, and each signature must stay equal to the one in MixerAPI.h.
OSStatus __real_QZMixerCreateTrack(
    QZMixer*, QZAudioSupplierUPP, void*, UInt32, Float64, Boolean, UInt32, QZOutputBus*, QZTrack**);
OSStatus __real_QZMixerCountOutputBusses(QZMixer*, UInt32*);
OSStatus __real_QZMixerSetMixFormat(QZMixer*, UInt32, Float64);

// A forced failure returns before the entry is made and before the track pointer is written, so
// g_creations holds requests that reached the mix engine and no refused ones.
OSStatus __wrap_QZMixerCreateTrack(QZMixer* mixer, QZAudioSupplierUPP supplier, void* refcon, UInt32 channels,
    Float64 rate, Boolean startDisabled, UInt32 features, QZOutputBus* bus, QZTrack** track)
{
    if (enginetest::g_failing == "QZMixerCreateTrack")
        return -50;
    enginetest::g_creations.push_back({ mixer, channels, bool(startDisabled), features, bus });
    return __real_QZMixerCreateTrack(
        mixer, supplier, refcon, channels, rate, startDisabled, features, bus, track);
}

// The failure point for deleteOutputBus in the suspension table. When it fails, the count is left
// as the caller had it.
OSStatus __wrap_QZMixerCountOutputBusses(QZMixer* mixer, UInt32* count)
{
    if (enginetest::g_failing == "QZMixerCountOutputBusses")
        return -50;
    return __real_QZMixerCountOutputBusses(mixer, count);
}

// The failure point for resizeOutputBus. The mixer keeps its present format, because the real call
// is not made.
OSStatus __wrap_QZMixerSetMixFormat(QZMixer* mixer, UInt32 channels, Float64 rate)
{
    if (enginetest::g_failing == "QZMixerSetMixFormat")
        return -50;
    return __real_QZMixerSetMixFormat(mixer, channels, rate);
}
}

namespace enginetest
{

using loop::CEngine;
using loop::CEngineOutputBus;
using loop::CEngineTrack;
using loop::IEngineTrackBaseRef;

// The cast to a reference throws std::bad_cast if the strip is of another kind, so a wrong strip
// ends the test instead of giving a null pointer. The result owns nothing: keep the strip's ref
// alive while using it.
inline CEngineTrack& trackOf(const IEngineTrackBaseRef& strip)
{
    return dynamic_cast<CEngineTrack&>(*strip);
}

inline CEngineOutputBus& busOf(const IEngineTrackBaseRef& strip)
{
    return dynamic_cast<CEngineOutputBus&>(*strip);
}

// The braces zero the bitmap and the number of channel descriptions, so the tag alone describes
// the layout and nothing has to follow the struct in memory.
inline AudioChannelLayout stereoLayout()
{
    AudioChannelLayout layout {};
    layout.mChannelLayoutTag = kAudioChannelLayoutTag_Stereo;
    return layout;
}

// An insert whose module is gone, as every insert is between pullThePlug and replug.
class DetachedInsert : public loop::IEngineEffect
{
public:
    loop::IEngineParameterRef getParameter(int) override { return {}; }
    void resetPrivateProperty() override { }
    // A null module is what makes this insert detached: code that walks the effects list meets an
    // entry with nothing to connect or dispose of.
    QZModule* getModule() override { return nullptr; }
    void saveState() override { }
    void restoreState() override { }
    void detachFromTrack() override { }
    void attachToTrack(QZTrack*, std::uint32_t) override { }
    // Counted rather than flagged, so that a teardown that tells an insert twice is noticed as
    // well as one that forgets it.
    void ownerIsInvalid() override { ++ownerGone; }
    double getTailTime(bool) override { return 0.0; }
    void reset() override { }
    int ownerGone = 0;
};

// Track construction and every re-creation of its mix-engine track.
inline void runEngineTrackTable(CEngine& engine)
{
    CEngineOutputBus::freeOutputChannelLayouts(); // the 5.1 default
    // Shared by several sections below, so it is deleted at the very end, after the tracks that
    // play into it.
    IEngineTrackBaseRef six = engine.newOutputBus(6);
    CEngineOutputBus& sixBus = busOf(six);

    {
        SCOPED_TRACE("counts of six or fewer keep a six-channel track; eight re-create it without pan");
        IEngineTrackBaseRef strip = engine.newTrack({}, 6, six);
        CEngineTrack& track = trackOf(strip);
        QZTrack* before = track.getQZTrack();
        // Creating the strip has just added an entry of its own, which must not count as a
        // re-creation.
        g_creations.clear();
        for (std::uint32_t channels : { 1u, 2u, 6u }) {
            track.setNumChannels(channels);
            EXPECT_EQ(track.getNumChannels(), 6u) << channels;
            // An unchanged pointer, together with the empty record after the loop, shows that the
            // mix-engine track was kept and not replaced by an equal one.
            EXPECT_EQ(track.getQZTrack(), before) << channels;
        }
        EXPECT_TRUE(g_creations.empty());
        track.setNumChannels(8);
        ASSERT_EQ(g_creations.size(), 1u);
        EXPECT_EQ(g_creations[0].channels, 8u);
        EXPECT_EQ(g_creations[0].features, 0xEFu);
        // The wider track must be made in the sub-mixer of the bus it was already on; re-creation
        // does not move it.
        EXPECT_EQ(g_creations[0].mixer, sixBus.getSubMixer());
        EXPECT_EQ(track.getNumChannels(), 8u);
        engine.deleteTrack(strip);
    }
    {
        SCOPED_TRACE("a stereo track takes the pair its six-channel bus starts on");
        // Built directly so that a six-channel bus can start at channel 2, where the engine's own
        // allocation would not be asked to put it.
        IEngineTrackBaseRef offset(
            new CEngineOutputBus(&engine, 2, 6, engine.getQZOutputBusFor(0, 6, false)));
        ASSERT_EQ(offset->getNumChannels(), 6u);
        IEngineTrackBaseRef strip(new CEngineTrack(&engine, offset, 2, nullptr));
        // The digits count outputs from one: a bus starting at channel 2 begins with the third and
        // fourth outputs, hence '34st', just as a start at 4 gives '56st' in the meter table.
        EXPECT_EQ(strip->getPannerUIMode(), std::uint32_t('34st'));
        // Strips made with new instead of through the engine are invalidated by hand, the track
        // before the bus it plays into.
        strip->trackIsInvalid();
        offset->trackIsInvalid();
    }
    {
        SCOPED_TRACE("without a bus the track parks, disabled, in the main bus's sub-mixer");
        g_creations.clear();
        IEngineTrackBaseRef strip = engine.newTrack({}, 2, {});
        // The number of creations is left open here; the last entry is the one that describes the
        // track as it now stands.
        ASSERT_FALSE(g_creations.empty());
        EXPECT_EQ(g_creations.back().mixer, busOf(engine.getMainOutputBus()).getSubMixer());
        EXPECT_TRUE(g_creations.back().startDisabled);
        EXPECT_FALSE(g_creations.back().bus);
        EXPECT_TRUE(trackOf(strip).isDisabledToOutputBus());
        EXPECT_FALSE(trackOf(strip).getOutputBus());
        // The request is accepted without an exception but has no effect while the track has no
        // bus.
        strip->enable(true, 0.0);
        EXPECT_FALSE(strip->isEnabled());
        engine.deleteTrack(strip);
    }
    {
        SCOPED_TRACE("a track on a bus without hardware outputs stays disabled");
        IEngineTrackBaseRef stranded(new CEngineOutputBus(&engine, 2, 2, nullptr));
        busOf(stranded).disconnectOutputChannels();
        // Checks the precondition: on a connected bus the expectations below would test something
        // else.
        ASSERT_FALSE(busOf(stranded).isConnected());
        g_creations.clear();
        IEngineTrackBaseRef strip(new CEngineTrack(&engine, stranded, 2, nullptr));
        ASSERT_FALSE(g_creations.empty());
        EXPECT_TRUE(g_creations.back().startDisabled);
        strip->enable(true, 0.0);
        EXPECT_FALSE(strip->isEnabled());
        strip->trackIsInvalid();
        stranded->trackIsInvalid();
    }
    {
        SCOPED_TRACE("a tempo change while a tempo is set waits as pending");
        IEngineTrackBaseRef strip = engine.newTrack({}, 2, six);
        CEngineTrack& track = trackOf(strip);
        // The running tempo stays at 120 while 130 is noted for frame 4410, a tenth of a second at
        // 44,100 Hz.
        track.setTempo(130.0f, 4410.0);
        EXPECT_EQ(track.getTempoState()->get().tempo, 120.0f);
        EXPECT_EQ(track.getTempoState()->get().pendingTempo, 130.0f);
        EXPECT_EQ(track.getTempoState()->get().pendingChangeFrame, 4410.0);
        // The next track starts from the first one's record.
        IEngineTrackBaseRef second = engine.newTrack({}, 2, six);
        EXPECT_EQ(trackOf(second).getTempoState()->get().pendingTempo, 130.0f);
        engine.deleteTrack(second);
        engine.deleteTrack(strip);
    }
    {
        SCOPED_TRACE("a locked track plays straight into the engine mixer and stays enabled");
        IEngineTrackBaseRef strip = engine.newTrack({}, 2, six);
        g_creations.clear();
        // Locking replaces the mix-engine track exactly once, moving it out of the bus's
        // sub-mixer.
        strip->lockEnabled(true);
        ASSERT_EQ(g_creations.size(), 1u);
        EXPECT_EQ(g_creations[0].mixer, engine.getMixer());
        EXPECT_FALSE(g_creations[0].startDisabled);
        // Comparing pointers works because asking again for the same channels, two from 0, yields
        // the same bus object that the track was given.
        EXPECT_EQ(g_creations[0].bus, engine.getQZOutputBusFor(0, 2, false));
        EXPECT_FALSE(trackOf(strip).getOutputBus());
        strip->disable(0.0);
        EXPECT_TRUE(strip->isEnabled());
        engine.deleteTrack(strip);
    }
    {
        SCOPED_TRACE("enabling never unlocks");
        IEngineTrackBaseRef strip = engine.newTrack({}, 2, six);
        try {
            // Refused even though this strip was never locked: the argument alone decides.
            // ADD_FAILURE does not leave the function, so the strip is deleted below either way.
            strip->lockEnabled(false);
            ADD_FAILURE() << "unlocking must throw";
        } catch (const rurize::CException& e) {
            EXPECT_STREQ(e.getMessage(),
                "CEngineTrack::lockEnabled Cannot unlock track enable once it's been locked.");
        }
        engine.deleteTrack(strip);
    }
    {
        SCOPED_TRACE("a track torn down after pullThePlug finishes with empty lists");
        IEngineTrackBaseRef strip = engine.newTrack({}, 2, six);
        CEngineTrack& track = trackOf(strip);
        track.pullThePlug();
        EXPECT_EQ(track.getQZTrack(), nullptr);
        // The test keeps a ref of its own, so ownerGone can still be read after the track has
        // emptied its list.
        rurize::CSharedObjectRef<DetachedInsert> insert(new DetachedInsert());
        track.getEffects()->push_back(loop::IEngineInsertRef(insert.get()));
        track.getEffects()->push_back(loop::IEngineInsertRef(new DetachedInsert()));
        engine.deleteTrack(strip);
        // Reading the track after deleteTrack is possible because strip still refers to it.
        EXPECT_TRUE(track.getEffects()->empty());
        EXPECT_EQ(track.getNumSends(), 0u);
        EXPECT_EQ(insert->ownerGone, 1);
    }
    engine.deleteOutputBus(six);
}

// Where new output buses go, and what deleting them does to the main bus and its tracks.
inline void runChannelAllocationTable(std::uint32_t jacks)
{
    CEngineOutputBus::freeOutputChannelLayouts();
    {
        SCOPED_TRACE("the first bus starts at channel 0 with the default layout's six channels");
        // Sections here make an engine each, since where a bus lands depends on the buses the same
        // engine already has.
        loop::CEngineRef engine(new CEngine());
        IEngineTrackBaseRef first = engine->newOutputBus(0);
        EXPECT_EQ(busOf(first).getFirstOutputChannel(), 0u);
        EXPECT_EQ(first->getNumChannels(), 6u);
    }
    {
        SCOPED_TRACE("fresh engine: the main bus on demand, kept at the same width, replaced at another");
        loop::CEngineRef engine(new CEngine());
        IEngineTrackBaseRef main = engine->getMainOutputBus();
        ASSERT_TRUE(main);
        // Zero asks for the default layout's width, six, which the main bus already has, so the
        // same bus comes back instead of a second one.
        EXPECT_EQ(engine->newOutputBus(0), main);
        loop::CEngineRef other(new CEngine());
        IEngineTrackBaseRef onDemand = other->getMainOutputBus();
        IEngineTrackBaseRef parked = other->newTrack({}, 2, {});
        // Two channels differ from the six of the bus made on demand, so that bus is replaced and
        // the new one becomes the main bus.
        IEngineTrackBaseRef stereo = other->newOutputBus(2);
        EXPECT_NE(stereo, onDemand);
        EXPECT_EQ(other->getMainOutputBus(), stereo);
        // The parked track leaves the replaced bus's sub-mixer for the new main bus.
        EXPECT_EQ(trackOf(parked).getOutputBus(), stereo);
        EXPECT_NE(trackOf(parked).getQZTrack(), nullptr);
        other->deleteTrack(parked);
    }
    // From here to the end of the table the stereo layout is in force, for engines made later too.
    CEngineOutputBus::addOutputChannelLayout(stereoLayout());
    struct Case {
        const char* what;
        // The values are the first channels expected on a device with more than two outputs; with
        // two, each of these buses is expected at 0.
        std::vector<std::uint32_t> pairs; // stereo buses made first, in order
        std::uint32_t channels;
        std::uint32_t expectedFirst;
    };
    // With more than two outputs, a pair on 0-1 sends the next stereo bus to 2 but a four-channel
    // bus to 4, skipping the free channels 2 and 3. With pairs on 0-1 and 2-3 the four-channel bus
    // also goes to 4. On two outputs the buses share channel 0.
    const Case cases[] = {
        { "four channels after pairs on 0-1 and 2-3", { 0, 2 }, 4, jacks == 2 ? 0u : 4u },
        { "four channels after a pair on 0-1", { 0 }, 4, jacks == 2 ? 0u : 4u },
        { "another stereo bus", { 0 }, 2, jacks == 2 ? 0u : 2u },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        loop::CEngineRef engine(new CEngine());
        for (std::uint32_t first : c.pairs) {
            IEngineTrackBaseRef pair = engine->newOutputBus(2);
            EXPECT_EQ(busOf(pair).getFirstOutputChannel(), jacks > 2 ? first : 0u);
        }
        IEngineTrackBaseRef made = engine->newOutputBus(c.channels);
        EXPECT_EQ(busOf(made).getFirstOutputChannel(), c.expectedFirst);
        EXPECT_EQ(made->getNumChannels(), c.channels);
    }
    {
        SCOPED_TRACE("deleting the main bus moves its tracks to the lowest remaining bus");
        loop::CEngineRef engine(new CEngine());
        IEngineTrackBaseRef main = engine->newOutputBus(2);
        IEngineTrackBaseRef high = engine->newOutputBus(2);
        IEngineTrackBaseRef low = engine->newOutputBus(2);
        // Reverses the order of the two remaining buses: the one made second goes to 4 and the one
        // made third to 2. Choosing the lowest channel and choosing the first in the list then
        // give different answers.
        if (jacks > 2) {
            busOf(high).setFirstOutputChannel(4);
            busOf(low).setFirstOutputChannel(2);
        }

        IEngineTrackBaseRef onMain = engine->newTrack({}, 2, main);
        IEngineTrackBaseRef parked = engine->newTrack({}, 2, {});
        IEngineTrackBaseRef onHigh = engine->newTrack({}, 2, high);
        engine->deleteOutputBus(main);
        const IEngineTrackBaseRef expected = jacks > 2 ? low : high; // all at 0 on two ports: list order
        EXPECT_EQ(engine->getMainOutputBus(), expected);
        // One track was routed to the deleted bus and one had no bus at all; both must end up on
        // the new main bus with a live mix-engine track.
        for (const auto& moved : { onMain, parked }) {
            EXPECT_EQ(trackOf(moved).getOutputBus(), expected);
            ASSERT_NE(trackOf(moved).getQZTrack(), nullptr);
        }
        // A track on a bus that was not deleted must stay where it is, even when another bus takes
        // over as main.
        EXPECT_EQ(trackOf(onHigh).getOutputBus(), high);
        engine->deleteTrack(onMain);
        engine->deleteTrack(parked);
        engine->deleteTrack(onHigh);
    }
    {
        SCOPED_TRACE("after the last bus goes the next starts at 0, on a new main bus");
        loop::CEngineRef engine(new CEngine());
        IEngineTrackBaseRef only = engine->newOutputBus(2);
        IEngineTrackBaseRef orphan = engine->newTrack({}, 2, only);
        engine->deleteOutputBus(only);
        EXPECT_TRUE(engine->getOutputBuses().empty());
        EXPECT_EQ(trackOf(orphan).getQZTrack(), nullptr); // out of the gone bus's sub-mixer
        IEngineTrackBaseRef next = engine->newOutputBus(2);
        // The ref in only keeps the old bus alive, so the new one cannot have the same address by
        // chance.
        EXPECT_NE(next, only);
        EXPECT_EQ(busOf(next).getFirstOutputChannel(), 0u);
        EXPECT_EQ(engine->getMainOutputBus(), next);
        engine->deleteTrack(orphan);
    }
    CEngineOutputBus::freeOutputChannelLayouts();
}

// A mix-engine failure inside a graph change resumes the transport on the way out.
inline void runSuspensionTable()
{
    CEngineOutputBus::freeOutputChannelLayouts();
    struct Case {
        const char* what;
        const char* failing;
        // Makes the graph change that must run into the failing call and throw.
        std::function<void(CEngine&, IEngineTrackBaseRef&)> change;
    };
    const Case cases[] = {
        { "newTrack", "QZMixerCreateTrack",
            [](CEngine& e, IEngineTrackBaseRef& bus) { e.newTrack({}, 2, bus); } },
        { "deleteOutputBus", "QZMixerCountOutputBusses",
            [](CEngine& e, IEngineTrackBaseRef& bus) { e.deleteOutputBus(bus); } },
        { "resizeOutputBus", "QZMixerSetMixFormat",
            [](CEngine& e, IEngineTrackBaseRef& bus) {
                QZOutputBus* qz = busOf(bus).getQZOutputBus();
                // Going from two channels to eight changes the width, which is what leads to the
                // mix format call named above.
                e.resizeOutputBus(&busOf(bus), qz, 0, 8);
            } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh engine for each case, so that a change broken off halfway cannot affect the next
        // one.
        loop::CEngineRef engine(new CEngine());
        IEngineTrackBaseRef bus = engine->newOutputBus(2);
        IEngineTrackBaseRef strip = engine->newTrack({}, 2, bus);
        engine->start();
        // Without a running transport beforehand, finding it running afterwards would prove
        // nothing about resuming.
        ASSERT_TRUE(transportPlays(*engine));
        // Set after the bus and the strip exist, because making the strip itself goes through
        // QZMixerCreateTrack.
        g_failing = c.failing;
        EXPECT_THROW(c.change(*engine, bus), rurize::CException);
        // Cleared before the teardown, which needs the real calls. EXPECT_THROW does not return on
        // failure, so this line is reached even if nothing was thrown.
        g_failing.clear();
        // Zero means that each suspend was matched by a resume; one left over would keep later
        // graph changes from restarting the transport.
        EXPECT_EQ(engine->getSuspendCount(), 0u);
        EXPECT_TRUE(transportPlays(*engine));
        engine->stop();
        engine->deleteTrack(strip);
    }
}

// Stereo buses at channels 0, 2 and 4 of six outputs, each on a pair of its own: the one at 4
// has mix width 6, mode '56st' and pan 0.0, and each meter reads its own pair.
inline void runMetersOfStereoBusPairs(CEngine& engine)
{
    CEngineOutputBus::addOutputChannelLayout(stereoLayout());
    std::vector<IEngineTrackBaseRef> buses;
    for (int i = 0; i < 3; ++i)
        buses.push_back(engine.newOutputBus(2));
    CEngineOutputBus& bus = busOf(buses[2]);
    ASSERT_EQ(bus.getFirstOutputChannel(), 4u);
    // The mix must reach the bus's last channel: a start at 4 plus two channels makes 6.
    EXPECT_EQ(bus.getMixWidth(), 6u);
    EXPECT_EQ(bus.getPannerUIMode(), std::uint32_t('56st'));
    ASSERT_TRUE(bus.getParameterRef(1));
    EXPECT_FLOAT_EQ(bus.getParameterRef(1)->getCurrentValue(), 0.0f);

    // Each bus in turn carries known levels: its own pair sounds at them, and its meter reads
    // them while the other buses' meters read nothing.
    SampleSupplier levels { { std::vector<Float32>(8192, 0.5f), std::vector<Float32>(8192, 0.125f) } };
    // The two levels differ by a factor of four, so swapped or summed channels show up in the
    // meters.
    const float expected[2] = { loop::LinearToDB(0.5f), loop::LinearToDB(0.125f) };
    for (const IEngineTrackBaseRef& carrier : buses) {
        const std::uint32_t first = busOf(carrier).getFirstOutputChannel();
        SCOPED_TRACE(testing::Message() << "bus at " << first);
        IEngineTrackBaseRef strip = engine.newTrack({}, 2, carrier);
        levels.installOn(trackOf(strip), engine.getEngineSampleRate());
        float meters[3][2] = {};
        // Goes in as the room in each meter array and comes back as the number of values written,
        // hence the checks on counts below.
        std::uint32_t counts[3] = { 2, 2, 2 };
        // The callback reads the meters of all three buses, so the sounding bus and the silent
        // ones are judged by the same render.
        const std::vector<Float32> mix = renderOffline(engine, 4096, 6, [&] {
            for (std::size_t b = 0; b < buses.size(); ++b)
                buses[b]->getMeterLevels(&counts[b], meters[b]);
        });
        // Past the bus the master row may scale the mix: the pair is told by its two levels apart.
        for (UInt32 channel = 0; channel < 6; ++channel) {
            // For the bus at 2, channels 0, 1, 4 and 5 must be exactly zero; even a faint leak
            // into a neighbouring pair fails.
            if (channel != first && channel != first + 1) {
                EXPECT_EQ(peakOf(mix, 6, channel), 0.0f) << channel;
            }
        }
        const float left = peakOf(mix, 6, first), right = peakOf(mix, 6, first + 1);
        EXPECT_GT(left, 0.1f);
        // 0.5 over 0.125 is 4. A gain applied to both channels cancels out in the quotient, so it
        // need not be known.
        EXPECT_NEAR(left / right, 4.0f, 0.01f);
        for (std::size_t b = 0; b < buses.size(); ++b) {
            if (buses[b] == carrier) {
                ASSERT_EQ(counts[b], 2u);
                for (std::uint32_t i = 0; i < 2; ++i)
                    EXPECT_NEAR(meters[b][i], expected[i], 0.1f) << i;
                continue;
            }
            // A silent strip may skip its pan stage, which then reports fewer values.
            EXPECT_LE(counts[b], 2u);
            // A silent meter reads -96.0, not minus infinity, and only entries the bus reported
            // are looked at.
            for (std::uint32_t i = 0; i < counts[b]; ++i)
                EXPECT_EQ(meters[b][i], -96.0f) << "bus " << b << " entry " << i;
        }
        engine.deleteTrack(strip);
    }
    for (auto& each : buses)
        engine.deleteOutputBus(each);
    CEngineOutputBus::freeOutputChannelLayouts();
}

// An interleaved 44.1 kHz float mix written with sox as stem.wav (beside stem.f32); its path.
inline std::string writeMixWAV(const std::vector<Float32>& mix, UInt32 channels, const std::string& stem)
{
    const std::string raw = stem + ".f32", wav = stem + ".wav";
    // The stream is a temporary, closed at the end of this statement, so the samples are on disk
    // before sox opens the file. The 4 is the size of a Float32 in bytes.
    std::ofstream(raw, std::ios::binary)
        .write(reinterpret_cast<const char*>(mix.data()), std::streamsize(mix.size() * 4));
    // Raw samples carry no header, so rate, encoding and channel count have to be given; a wrong
    // count would shift samples between channels without an error.
    lwtest::commandOutput("sox -t raw -r 44100 -e floating-point -b 32 -c " + std::to_string(channels) + " '"
        + raw + "' '" + wav + "' 2>&1");
    return wav;
}

// Per channel of a 6-channel float mix written as a WAV file: sox's peak level in dB.
inline std::vector<double> soxPeakLevels(
    const std::vector<Float32>& mix, const std::string& folder, const char* name)
{
    const std::string wav = writeMixWAV(mix, 6, folder + "/" + name);
    std::vector<double> peaks;
    // sox numbers channels from one, while the result is indexed from zero: remix 3 fills
    // peaks[2].
    for (int channel = 1; channel <= 6; ++channel) {
        // The first half second is trimmed so that the start of the sound does not affect the
        // peak; a mix must therefore be longer than that. sox prints its statistics on the error
        // stream, hence the redirection.
        const std::string stats = lwtest::commandOutput(
            "sox '" + wav + "' -n remix " + std::to_string(channel) + " trim 0.5 stats 2>&1");
        const auto at = stats.find("Pk lev dB");
        // The list returned is then shorter than six, which the callers' size checks turn into a
        // stop before they index it.
        if (at == std::string::npos) {
            ADD_FAILURE() << stats;
            return peaks;
        }
        // The label is nine characters long, so the value begins at at + 9 and runs up to the end
        // of that line; std::stod skips the blanks in front of the number.
        const std::string value = stats.substr(at + 9, stats.find('\n', at) - at - 9);
        // sox prints -inf for a channel of pure zeros, and the caller compares such channels with
        // -INFINITY for equality.
        peaks.push_back(value.find("-inf") != std::string::npos ? -INFINITY : std::stod(value));
    }
    return peaks;
}

// A sox-made 1 kHz sine on a track of a stereo bus at channel 2, rendered offline: sox finds it
// on channels 2 and 3 only, 6.02 dB lower with the fader at -6 dB, and nothing when muted.
inline void runSoxSineOnChannelTwo(CEngine& engine)
{
    lwtest::ScratchDir scratch;
    const std::string folder = scratch.path().string();
    const std::string sine = folder + "/sine.wav";
    lwtest::commandOutput(
        "sox -n -r 44100 -c 2 -e floating-point -b 32 '" + sine + "' synth 1 sine 1000 vol 0.5 2>&1");
    const std::vector<Float32> samples = lwtest::soxSamples<Float32>(sine, "f32");
    // One second of two channels at 44,100 Hz is 88,200 interleaved samples; anything else means
    // sox did not make the file as asked.
    ASSERT_EQ(samples.size(), 2u * 44100u);
    SampleSupplier tone;
    tone.channels.resize(2);
    // Even positions belong to the left channel and odd ones to the right.
    for (std::size_t i = 0; i < samples.size(); ++i)
        tone.channels[i % 2].push_back(samples[i]);

    CEngineOutputBus::addOutputChannelLayout(stereoLayout());
    // Takes channels 0 and 1 so that the next stereo bus lands on 2; nothing is played into it.
    IEngineTrackBaseRef front = engine.newOutputBus(2);
    IEngineTrackBaseRef side = engine.newOutputBus(2);
    ASSERT_EQ(busOf(side).getFirstOutputChannel(), 2u);
    IEngineTrackBaseRef strip = engine.newTrack({}, 2, side);
    tone.installOn(trackOf(strip), 44100.0);

    const std::vector<double> plain = soxPeakLevels(renderOffline(engine, 44100, 6), folder, "plain");
    ASSERT_EQ(plain.size(), 6u);
    for (int channel : { 0, 1, 4, 5 })
        EXPECT_EQ(plain[channel], -INFINITY) << channel;
    // The sine peaks at 0.5, about -6 dB, so this leaves room for some 14 dB of loss on the way
    // and still tells sound from silence.
    EXPECT_GT(plain[2], -20.0);
    EXPECT_GT(plain[3], -20.0);

    strip->getParameter(0)->setCurrentValue(-6.0f);
    const std::vector<double> lowered = soxPeakLevels(renderOffline(engine, 44100, 6), folder, "lowered");
    ASSERT_EQ(lowered.size(), 6u);
    // 6.02 dB is a halving of the amplitude; the tolerance of 0.05 also admits a drop of exactly 6
    // dB. The difference to the first render is used, so other gains on the way cancel out.
    EXPECT_NEAR(plain[2] - lowered[2], 6.02, 0.05);
    EXPECT_NEAR(plain[3] - lowered[3], 6.02, 0.05);

    strip->setMute(1.0f, 0.0);
    // Muting takes effect with a time of 0.0, so the samples must be exact zeros from the first
    // frame; they are tested directly, without sox and its trimmed start.
    const std::vector<Float32> muted = renderOffline(engine, 44100, 6);
    EXPECT_TRUE(std::all_of(muted.begin(), muted.end(), [](Float32 v) { return v == 0.0f; }));
    // The track goes before the bus it plays into, and both buses go before the layouts are freed.
    engine.deleteTrack(strip);
    engine.deleteOutputBus(side);
    engine.deleteOutputBus(front);
    CEngineOutputBus::freeOutputChannelLayouts();
}

} // namespace enginetest
