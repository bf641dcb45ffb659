// The sequencer against a recording engine: which sections it cues where (with offsets, pitch,
// speed and fade), the loop state a preroll takes, envelope values, gain ramps split at whole
// decibels, tempo links, the envelopes of effects, the displayed values of automated parameters
// and the parameter overrides.
#include "MatchMakerSupport.h"

#include <Configuration.h>

#include <Envelope.h>
#include <EnvelopePoint.h>
#include <LoopEffect.h>
#include <LoopParameter.h>
#include <LoopParameterList.h>
#include <LoopRow.h>
#include <NumericUtilities.h>
#include <PatternInstance.h>
#include <VideoSection.h>

#include "SyncTestSupport.h"

#include <CReWire.h>
#include <CSync.h>
#include <CoreMIDI/MIDILoopback.h>
#include <MIDIEndpointManager.h>
#include <MiddlemanCallRecorder.h>
#include <PreferenceKeys.h>
#include <Sync.h>

#include <QCoreApplication>

#include <algorithm>
#include <cmath>
#include <future>
#include <map>
#include <thread>

using namespace mmtest;

namespace
{

// Sections are named in the log by the name the test gave them.
using SectionNames = std::map<const void*, std::string>;

// The address of the referenced object is the key, so a reference handed to cueAudioSection finds
// the name that makeSection stored under a different reference to the same object.
const void* keyOf(const loop::CSequencedObjectRef& ref)
{
    return ref.get();
}

// Turns each call into one line of text in the shared log, so a test can compare calls on strips,
// inserts and the master by their order. The three forms are "name set v" for an immediate value,
// "name v@beat" for a scheduled one and "name a@b>c@d" for a ramp.
class RecordingParameter : public FakeParameter
{
public:
    RecordingParameter(CallLog& log, std::string name)
        : log(log)
        , name(std::move(name))
    {
    }
    void setCurrentValue(float v) override
    {
        // The immediate setter alone stores its value; scheduled posts, ramps and flushes are
        // logged and leave the stored value as it was.
        value = v;
        log.add(name + " set " + number(v));
    }
    void postValueAtTime(float v, double beat) override
    {
        log.add(name + " " + number(v) + "@" + number(beat));
    }
    void postRamp(float from, double fromBeat, float to, double toBeat) override
    {
        log.add(name + " " + number(from) + "@" + number(fromBeat) + ">" + number(to) + "@" + number(toBeat));
    }
    void flushRamps(double beat) override { log.add(name + " flush@" + number(beat)); }

    // Held by reference, so the log must outlive the parameter. The fixture declares its log
    // before the sequencer that owns the tracks, and members are destroyed in reverse order.
    CallLog& log;
    std::string name;
};

class RecordingTrack : public loop::IEngineTrack
{
public:
    RecordingTrack(CallLog& log, const SectionNames& names, std::string name)
        : log(log)
        , names(names)
        , name(std::move(name))
    {
    }
    // Parameters are made on the first request and kept by kind, so a later lookup answers the
    // same object. The ".k" put into the name here is what cues() looks for when it leaves strip
    // parameters out of its result.
    loop::IEngineParameterRef getParameter(std::uint32_t kind) override
    {
        auto& parameter = parameters[kind];
        if (!parameter)
            parameter
                = loop::IEngineParameterRef(new RecordingParameter(log, name + ".k" + std::to_string(kind)));
        return parameter;
    }
    void cueAudioSection(const loop::CSequencedObjectRef& section, double beat, double offsetBeats,
        double offsetSeconds, bool oneShot, double pitch, double speed, double fade) override
    {
        if (!section) {
            log.add(name + " -@" + number(beat) + " f" + number(fade));
            return;
        }
        // A section the test did not make through makeSection is logged as "?", so an unexpected
        // cue shows up as a mismatch in the comparison.
        auto found = names.find(keyOf(section));
        log.add(name + " " + (found == names.end() ? std::string("?") : found->second) + "@" + number(beat)
            + " +" + number(offsetBeats) + "/" + number(offsetSeconds) + (oneShot ? " once" : "") + " p"
            + number(pitch) + " x" + number(speed) + " f" + number(fade));
    }

    std::uint32_t getNumInserts() override { return std::uint32_t(inserts.size()); }
    loop::IEngineInsertRef getInsert(std::uint32_t index) override
    {
        // An index past the end answers a null reference, which is how a test presents an effect
        // that has no insert on the strip.
        return index < inserts.size() ? inserts[index] : loop::IEngineInsertRef();
    }

    CallLog& log;
    // A reference to the fixture's map and not a copy: tracks are created before the sections are
    // named, and names added later must still be found.
    const SectionNames& names;
    std::string name;
    std::map<std::uint32_t, loop::IEngineParameterRef> parameters;
    std::vector<loop::IEngineInsertRef> inserts;
};

// An insert whose parameters log under its name, by index.
class RecordingInsert : public loop::IEngineInsert
{
public:
    RecordingInsert(CallLog& log, std::string name)
        : log(log)
        , name(std::move(name))
    {
    }
    loop::IEngineParameterRef getParameter(int index) override
    {
        // The index, and not a parameter's ID, makes the ".p" name. The effects test relies on
        // this to see which position in the list an automated parameter was resolved to.
        auto& parameter = parameters[index];
        if (!parameter)
            parameter
                = loop::IEngineParameterRef(new RecordingParameter(log, name + ".p" + std::to_string(index)));
        return parameter;
    }
    CallLog& log;
    std::string name;
    std::map<int, loop::IEngineParameterRef> parameters;
};

class SequencerEngine : public loop::IEngine
{
public:
    // The two gain parameters are declared before the log member and so are initialised before it.
    // That works because the name log in these initialisers means the constructor's argument, not
    // the member.
    explicit SequencerEngine(CallLog& log)
        : masterRowGain(new RecordingParameter(log, "masterRow.gain"))
        , masterGain(new RecordingParameter(log, "master.gain"))
        , log(log)
    {
    }
    loop::IEngineParameterRef getMasterRowAutomatableGainParameter() override { return masterRowGain; }
    loop::IEngineParameterRef getMasterGainParameter() override { return masterGain; }
    void addTempoEvent(float tempo, double beat) override
    {
        log.add("tempo " + number(tempo) + "@" + number(beat));
    }
    void setMasterEffectsBypass(bool bypass, double beat) override
    {
        log.add("master.bypass " + std::to_string(int(bypass)) + "@" + number(beat));
    }
    std::uint32_t numberOfMasterEffects() override { return std::uint32_t(masterEffects.size()); }
    loop::IEngineInsertRef masterEffectAtIndex(std::uint32_t index) override
    {
        // Master effects are looked up by index like a strip's inserts, and an index past the end
        // gives a null reference.
        return index < masterEffects.size() ? masterEffects[index] : loop::IEngineInsertRef();
    }
    loop::IEngineParameterRef masterRowGain;
    loop::IEngineParameterRef masterGain;
    std::vector<loop::IEngineInsertRef> masterEffects;
    // Named log in the derived test engine too, so an engine that overrides more calls can write
    // to the same list.
    CallLog& log;
};

// The sequencer with its engine lookups answered by the test.
class TestSequencer : public MiddleManSequencer
{
public:
    loop::IEngineRef engine() const override { return theEngine; }
    // Row numbers below zero select the special tracks: -2 the preview and -1 the video. Other
    // negative numbers, and rows without a track, answer null; the sign is tested before the cast
    // to an unsigned index.
    loop::IEngineTrackRef trackForRow(std::int32_t row) const override
    {
        if (row == -2)
            return preview;
        if (row == -1)
            return video;
        return row >= 0 && std::size_t(row) < tracks.size() ? tracks[std::size_t(row)]
                                                            : loop::IEngineTrackRef();
    }
    loop::IEngineTrackBaseRef trackBaseForMixerObject(std::uint32_t index) const override
    {
        // Here the index goes straight into the row tracks; the preview and video tracks cannot be
        // reached this way.
        return index < tracks.size() ? loop::IEngineTrackBaseRef(tracks[index]) : loop::IEngineTrackBaseRef();
    }
    double playheadLocation() const override { return playhead; }
    // Events are collected instead of delivered, so a test can count them by subtype: the tempo
    // test counts subtype 2 and the video test subtype 8.
    void postEvent(short subtype) override { events.push_back(subtype); }
    using MiddleManSequencer::forgetLastTempo;
    using MiddleManSequencer::lastTempo;
    using MiddleManSequencer::videoPlaying;

    loop::IEngineRef theEngine;
    std::vector<loop::IEngineTrackRef> tracks;
    loop::IEngineTrackRef preview;
    loop::IEngineTrackRef video;
    std::vector<short> events;
    // Stays at 0 unless a test moves it. It does not follow the slices, so a test that depends on
    // the playhead has to set it itself, as the one for envelopes after a wrap does with 8.1.
    double playhead = 0.0;
};

// Position, duration and fades are in beats. The trailing defaults let a table give just a name, a
// position and a duration for a looped section without fades, while a one-shot has to spell out
// both fades to reach the mode.
struct SectionShape {
    const char* name;
    double position;
    double duration;
    double fadeIn = 0.0;
    double fadeOut = 0.0;
    std::uint8_t mode = 1; // 0: one-shot
};

// The usual course of a test is addRows, then place, then prerollFrom, then slices, comparing the
// cues each step returns. Rows must exist before sections are placed on them, and the log is
// cleared by prerollFrom and slice, so each result covers one step.
class SequencerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        lwtest::widgetsApp();
        InstallCNSExceptionBridge();
        // 10 s: one-shots keep the durations the tests give them.
        source = soxSource(scratch, "tone.wav", 1, 48000, 10.0);
        model = std::make_shared<LoopModel>();
        model->createPattern(QStringLiteral("Main"), 0);
        // The expected offsets in seconds rest on this tempo: one beat lasts half a second, so an
        // offset of 3 beats is logged as 1.5 seconds.
        model->setTempo(120.0f);
        model->setKey(12); // no key: sections play at their own pitch
        // Engine, preview and video tracks exist from the start; row tracks are added by addRows.
        // All of them write to the same log, which keeps calls on different tracks in the order
        // they were made.
        sequencer.theEngine = loop::IEngineRef(new SequencerEngine(log));
        sequencer.preview = loop::IEngineTrackRef(new RecordingTrack(log, names, "preview"));
        sequencer.video = loop::IEngineTrackRef(new RecordingTrack(log, names, "video"));
    }
    void TearDown() override
    {
        // The clock, the party and the call recorder are shared by the whole process and not owned
        // by the fixture, so they are put back here to keep one test's settings out of the next.
        CSync::setClockForTesting(false, 0.0f);
        CReWire::sharedInstance().setActive(false);
        InstallMiddlemanCallRecorder({});
    }

    // The tempo map: (beat, beats per minute) points.
    void setTempoPoints(const std::vector<std::pair<double, float>>& points)
    {
        auto envelope = model->tempoEnvelope();
        // The points replace the earlier ones, including what the model's own tempo left there, so
        // a case sees exactly the points it lists.
        envelope->removeAllObjects();
        for (const auto& [beat, tempo] : points)
            envelope->addObject(std::make_shared<EnvelopePoint>(beat, 3, tempo));
        // The map is brought up to date once, after the last point is in; a lookup made before
        // this step would not be based on the new points.
        model->updateTempoMap();
    }
    // The entries of the log that start with prefix.
    std::vector<std::string> logged(const std::string& prefix) const { return log.starting(prefix); }

    // Adds a model row and a recording track in step, so that row i of the model is tracks[i] and
    // logs as "rowi". Call it once per test: a second call would number the rows from 0 again
    // while its tracks go to the end of the list.
    void addRows(int count)
    {
        for (int i = 0; i < count; ++i) {
            model->createRowWithName(QStringLiteral("Row %1").arg(i), std::uint32_t(i));
            sequencer.tracks.push_back(
                loop::IEngineTrackRef(new RecordingTrack(log, names, "row" + std::to_string(i))));
        }
    }

    // Builds a section over the shared ten-second source, applies the shape and registers it for
    // the log. The result is not on any row yet: place() adds it to one, and other tests hand it
    // to the preview or the video.
    std::shared_ptr<AudioSection> makeSection(const SectionShape& shape)
    {
        auto section = std::make_shared<AudioSection>(source, shape.position, shape.duration);
        section->setFadeIn(shape.fadeIn);
        section->setFadeOut(shape.fadeOut);
        section->setMode(shape.mode);
        // A duration of 4 beats becomes 2 seconds here. The factor holds for the fixture's 120
        // beats per minute and would have to change with the tempo set in SetUp.
        if (shape.mode == 0) // one-shots keep their length in seconds (120 beats per minute)
            section->makeOneshotWithDuration(shape.duration / 2.0);
        // Registered before the section reaches the sequencer, since cues are named at the moment
        // they are logged.
        names[keyOf(loop::CSequencedObjectRef(section->sectionRef()))] = shape.name;
        // Lets a test get at a section by name to change it or to compare pointers. Using a name
        // again replaces the earlier section here.
        sections[shape.name] = section;
        return section;
    }

    // Row and pattern default to 0, the pattern called "Main" in SetUp. Sections are added to
    // whatever the row already holds, so a test that runs several cases has to empty the row in
    // between.
    void place(const std::vector<SectionShape>& shapes, std::uint32_t row = 0, std::uint32_t pattern = 0)
    {
        for (const SectionShape& shape : shapes)
            model->patternAtIndex(pattern)->rowInstanceAtIndex(row)->addObject(makeSection(shape));
    }

    // Binds the model, prerolls from beat and starts; answers what the preroll cued.
    std::vector<std::string> prerollFrom(double beat)
    {
        // The locate comes first because it hands the model to the sequencer, and it may itself
        // post values. Clearing the log after it leaves just what the preroll and the start post.
        sequencer.syncAutomatedValuesToLocation(beat, model.get());
        log.clear();
        sequencer.preRollEngineFrom(beat);
        // The preroll runs before the start: it has already buffered up to a beat ahead by the
        // time slices begin, so the first slice continues from bufferedUpTo() and not from the
        // beat given.
        sequencer.start();
        return cues();
    }
    std::vector<std::string> slice(double to, double offset = 0.0)
    {
        // Clearing first means the result, and whatever a test then reads with logged(), belongs
        // to this slice alone. An empty result therefore says that nothing was cued again.
        log.clear();
        sequencer.bufferSliceEngineTo(to, offset);
        return cues();
    }
    // The cues of the log (calls on the tracks other than parameter posts).
    std::vector<std::string> cues() const
    {
        // Filters by text: ".k" marks strip parameters, and rfind with position 0 matches just at
        // the beginning of an entry. Insert parameters are named ".p" and would pass this filter,
        // which is why the effects test reads its entries with logged().
        std::vector<std::string> found;
        for (const auto& entry : log.entries())
            if (entry.find(".k") == std::string::npos && entry.rfind("master", 0) != 0
                && entry.rfind("tempo", 0) != 0)
                found.push_back(entry);
        return found;
    }

    lwtest::ScratchDir scratch;
    CallLog log;
    SectionNames names;
    std::map<std::string, std::shared_ptr<AudioSection>> sections;
    std::shared_ptr<AudioSource> source;
    std::shared_ptr<LoopModel> model;
    TestSequencer sequencer;
};

using Cues = std::vector<std::string>;

// Appends the cues of a slice to those of the preroll, so a case can state one expected list
// without caring where the preroll stopped.
Cues operator+(Cues a, const Cues& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(SequencerTest, PrerollTakesTheLoopStateOfItsStart)
{
    // The inputs come first, then the state expected after the preroll: the start actually used,
    // the loop offset, whether playback is inside the loop region and how far has been buffered.
    struct Case {
        const char* what;
        bool loop;
        BeatRange range;
        bool audioEditor;
        double beat;
        double startedAt;
        double offset;
        bool inRegion;
        double bufferedTo;
    };
    // A preroll buffers one beat ahead, so a start at 3 ends at 4, but it does not cross the
    // loop's end: from 5.5 in a range of 4 to 6 it stops at 6 and not at 6.5. With looping on and
    // no range, the song is the region, and a start at 10 behind the 8 beats of the song takes 10
    // as its loop offset.
    const Case cases[] = {
        { "a start near 0 is 0", false, {}, false, 0.05, 0.0, 0.0, false, 1.0 },
        { "thousandths", false, {}, false, 3.0004, 3.0, 0.0, false, 4.0 },
        { "an audio editor keeps them", false, {}, true, 3.0004, 3.0004, 0.0, false, 4.0004 },
        { "loop off", false, { 2.0, 6.0 }, false, 3.0, 3.0, 0.0, false, 4.0 },
        { "before the range", true, { 4.0, 6.0 }, false, 2.0, 2.0, 0.0, false, 3.0 },
        { "inside the range", true, { 4.0, 6.0 }, false, 5.5, 5.5, 0.0, true, 6.0 },
        { "at the range end", true, { 4.0, 6.0 }, false, 6.0, 6.0, 0.0, false, 6.0 },
        { "past the range", true, { 4.0, 6.0 }, false, 7.0, 7.0, 0.0, false, 8.0 },
        { "no range, inside the song", true, {}, false, 2.0, 2.0, 0.0, true, 3.0 },
        { "no range, past the song", true, {}, false, 10.0, 10.0, 10.0, true, 10.0 },
    };
    addRows(1);
    // This one section makes the song 8 beats long, which the two cases without a range depend on.
    place({ { "A", 0.0, 8.0 } });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The transport and range are set before the preroll because it is the preroll that
        // derives the loop state from them.
        model->setLoopTransport(c.loop);
        model->setLoopRange(c.range);
        model->setIsAudioEditorModel(c.audioEditor);
        prerollFrom(c.beat);
        EXPECT_DOUBLE_EQ(sequencer.startedAt(), c.startedAt);
        EXPECT_DOUBLE_EQ(sequencer.mainTimelineLoopOffset(), c.offset);
        EXPECT_EQ(sequencer.inAPBLoop(), c.inRegion);
        EXPECT_DOUBLE_EQ(sequencer.bufferedUpTo(), c.bufferedTo);
        EXPECT_FALSE(sequencer.prerolling());
        // The cases share one sequencer, so each run is stopped before the model's loop settings
        // change for the next.
        sequencer.stop();
    }
}

TEST_F(SequencerTest, SectionPassCuesEveryChangeInsideTheSlice)
{
    struct Case {
        const char* what;
        std::vector<SectionShape> sections;
        double from;
        double to;
        // Cues are expected in the order they are made, preroll and slice together. Between A
        // ending at 4 and B starting at 8 lie 4 beats, or 2 seconds, so a silence is cued at 4.
        // With B at 4.5 the gap is a quarter of a second and B's own cue ends A.
        Cues expected;
    };
    // The fade-in cases start at 5, one beat into B's fade of 2 beats from 4. With A before it, A
    // is cued just ahead of its end at 3.999, then silence at 4, then B from its beginning with
    // the whole fade. Without A, silence comes at 5 and B enters one beat in with the one beat of
    // fade that is left.
    const Case cases[] = {
        { "a section from its start", { { "A", 0.0, 4.0 } }, 0.0, 3.0, { "row0 A@0 +0/0 p1 x1 f0" } },
        { "a start inside a section", { { "A", 0.0, 4.0 } }, 1.5, 3.0, { "row0 A@1.5 +1.5/0.75 p1 x1 f0" } },
        { "a one-shot", { { "A", 2.0, 4.0, 0.0, 0.0, 0 } }, 3.0, 4.0, { "row0 A@3 +1/0.5 once p1 x1 f0" } },
        { "a gap of two seconds is silent", { { "A", 0.0, 4.0 }, { "B", 8.0, 4.0 } }, 0.0, 10.0,
            { "row0 A@0 +0/0 p1 x1 f0", "row0 -@4 f0", "row0 B@8 +0/0 p1 x1 f0" } },
        { "less than a second apart: the next section is the next change",
            { { "A", 0.0, 4.0 }, { "B", 4.5, 4.0 } }, 0.0, 6.0,
            { "row0 A@0 +0/0 p1 x1 f0", "row0 B@4.5 +0/0 p1 x1 f0" } },
        { "a start in a fade-in cues the section before it first",
            { { "A", 0.0, 4.0 }, { "B", 4.0, 4.0, 2.0 } }, 5.0, 6.0,
            { "row0 A@3.999 +3.999/1.9995 p1 x1 f0", "row0 -@4 f0", "row0 B@4 +0/0 p1 x1 f2" } },
        { "a start in a fade-in without a section before: silence first", { { "B", 4.0, 4.0, 2.0 } }, 5.0,
            6.0, { "row0 -@5 f0", "row0 B@5 +1/0.5 p1 x1 f1" } },
        { "nothing to play at the start", { { "A", 8.0, 4.0 } }, 0.0, 3.0, { "row0 -@0 f-1" } },
    };
    addRows(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The row is reused by the cases, and sections left from the one before would be cued
        // along with the new ones.
        model->patternAtIndex(0)->rowInstanceAtIndex(0)->removeAllObjects();
        place(c.sections);
        Cues got = prerollFrom(c.from);
        // A short case may be finished by the preroll: from 3 it has already buffered to 4, and
        // there is nothing left to slice. From 0 to 3 it stops at 1 and a slice does the rest.
        if (c.to > sequencer.bufferedUpTo())
            got = got + slice(c.to);
        EXPECT_EQ(got, c.expected);
        sequencer.stop();
    }
}

// Asks the lookup directly, without playing. Besides the section it checks the beat of the next
// change, from which the section pass knows how far a cue holds.
TEST_F(SequencerTest, TheSectionAtABeatIsTheLastOneStillSoundingThere)
{
    // A long section with a short one inside it, then two sections end to end; fade-outs end
    // what sounds while playing.
    addRows(1);
    // A spans 0 to 10 with B over it from 2 to 3. B's fade-out of 0.5 means it sounds until 2.5,
    // and C's of 1.0 ends its sound at 13 although it lasts until 14.
    place({ { "A", 0.0, 10.0 }, { "B", 2.0, 1.0, 0.0, 0.5 }, { "C", 12.0, 2.0, 0.0, 1.0 },
        { "D", 14.0, 2.0 } });
    sequencer.syncAutomatedValuesToLocation(0.0, model.get());
    struct Case {
        double t;
        const char* expected; // null: silence
        double next;
    };
    // The next change counts a section's full length: at 2.25 B is found and the change is at 3,
    // even though B is given up at 2.5. At 13.5 nothing sounds and the change is D's start at 14.
    // With nothing ahead the answer is a beat far out of reach, 1e11.
    const Case cases[] = {
        { 0.0, "A", 2.0 }, // at a start
        { 2.25, "B", 3.0 }, // a later section over an earlier one
        { 2.5, "A", 10.0 }, // the later one faded out: the long one sounds again
        { 5.0, "A", 10.0 },
        { 10.0, nullptr, 12.0 }, // at an end: between sections
        { 12.0, "C", 14.0 },
        { 13.5, nullptr, 14.0 }, // inside a fade-out
        { 14.0, "D", 16.0 },
        { 20.0, nullptr, 1e11 }, // past the last
        { 2.25, "B", 3.0 }, // after a jump backwards
        { 0.0, "A", 2.0 },
    };
    // The order of the cases matters: one sequencer answers them in turn, so the last two follow a
    // lookup at 20 and show that going back gives the same answers as going forward.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.t);
        double next = 0.0;
        const AudioSection* found
            = sequencer.sectionAtTimeInPattern(c.t, *model->patternAtIndex(0), 0, &next);
        // Pointers are compared, so an equal copy of the section would not pass.
        EXPECT_EQ(found, c.expected ? sections[c.expected].get() : nullptr);
        EXPECT_DOUBLE_EQ(next, c.next);
    }
}

// After the first cue, a slice stays quiet as long as the section is unchanged. The steps build on
// one another, each changing the section that the earlier ones left playing.
TEST_F(SequencerTest, APlayingSectionIsCuedAgainOnlyWhenItChanges)
{
    addRows(1);
    place({ { "A", 0.0, 8.0, 0.0, 1.0, 0 } });
    auto& a = *sections["A"];
    EXPECT_EQ(prerollFrom(0.0), Cues { "row0 A@0 +0/0 once p1 x1 f0" });
    EXPECT_EQ(slice(2.0), Cues {});

    // A change takes effect where buffering stands, not where the section began. The slice before
    // the new duration ended at 2.5, so A is cued there with an offset of 2.5 beats or 1.25
    // seconds, and keeps its place in the sound.
    struct Step {
        const char* what;
        std::function<void()> change;
        double to;
        Cues expected;
    };
    // Disabling cues a silence whose fade is the section's own fade-out of 1 beat. Enabling it
    // again at 4 picks the sound up 4 beats in, as if it had played on.
    const Step steps[] = {
        { "nothing changed", [] {}, 2.5, {} },
        { "a one-shot's new duration", [&] { a.setDuration(7.0); }, 3.0,
            { "row0 A@2.5 +2.5/1.25 once p1 x1 f0" } },
        { "disabled: it fades out", [&] { a.setEnabled(false); }, 3.5, { "row0 -@3 f1" } },
        { "still disabled", [] {}, 4.0, {} },
        { "enabled again", [&] { a.setEnabled(true); }, 4.5, { "row0 A@4 +4/2 once p1 x1 f0" } },
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        EXPECT_EQ(slice(step.to), step.expected);
    }
}

TEST_F(SequencerTest, ASilencePointFadesOutWhatSoundsPastIt)
{
    addRows(1);
    place({ { "A", 0.0, 8.0, 0.0, 1.0 } });
    prerollFrom(0.0);
    // The silence point lies inside the next slice, which runs from 1 to 5, so the cue has to be
    // placed at 3 and not at either edge. Its fade is A's fade-out, and A stays silent although it
    // would last until 8.
    sequencer.scheduleSilenceFrom(3.0);
    EXPECT_EQ(slice(5.0), Cues { "row0 -@3 f1" });
    EXPECT_EQ(slice(9.0), Cues {});
}

TEST_F(SequencerTest, PatternModePlaysThePatternAndAnEmptyPatternNothing)
{
    addRows(1);
    model->createPattern(QStringLiteral("One"), 1);
    model->createPattern(QStringLiteral("Empty"), 2);
    // The section goes on row 0 of pattern 1, while the main pattern stays empty; a cue for P can
    // therefore come just from the current pattern.
    place({ { "P", 0.0, 2.0 } }, 0, 1);
    struct Case {
        std::int32_t pattern;
        Cues expected;
    };
    // The slice runs to 3, past P's end at 2, and adds no cue. In the empty pattern the preroll
    // cues one silence with a fade of -1, and the slice does not repeat it.
    const Case cases[] = {
        { 1, { "row0 P@0 +0/0 p1 x1 f0" } },
        { 2, { "row0 -@0 f-1" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        sequencer.setCurrentPattern(c.pattern);
        Cues got = prerollFrom(0.0);
        got = got + slice(3.0);
        EXPECT_EQ(got, c.expected);
        sequencer.stop();
    }
}

TEST_F(SequencerTest, APatternInstanceOfAnEmptyPatternYieldsNoSection)
{
    addRows(1);
    model->createPattern(QStringLiteral("Empty"), 1);
    // The instance covers 0 to 8 on the timeline but its pattern has no sections to look in, so
    // the lookup has to answer with null and still give a usable next change.
    auto instance = std::make_shared<PatternInstance>(model->patternAtIndex(1).get(), 0.0, 8.0);
    model->patternSequence()->addObject(instance);
    double next = 0.0;
    // Starts at -1 so that the 0 checked below proves the lookup wrote it. The next change is the
    // instance's end at 8.
    double repeat = -1.0;
    sequencer.syncAutomatedValuesToLocation(0.0, model.get());
    EXPECT_EQ(sequencer.sectionAtTime(3.0, 0, &next, &repeat), nullptr);
    EXPECT_DOUBLE_EQ(repeat, 0.0);
    EXPECT_DOUBLE_EQ(next, 8.0);
}

// The preview plays on its own track beside the rows. Row 0 is empty here and contributes just its
// one silence to the preroll.
TEST_F(SequencerTest, ThePreviewSectionIsCuedAgainOnlyWhenTheLoopWraps)
{
    addRows(1);
    auto looped = makeSection({ "L", 0.0, 4.0 });
    sequencer.setPreviewSection(looped);
    EXPECT_EQ(prerollFrom(0.0), (Cues { "row0 -@0 f-1", "preview L@0 +0/0 p1 x1 f0" }));
    EXPECT_EQ(slice(2.0), Cues {});
    EXPECT_EQ(slice(4.0), Cues {});
    // The offset of 4 says the loop has wrapped at 4, so L starts over there. The slice that ended
    // exactly at 4 with the old offset must not have cued it yet.
    EXPECT_EQ(slice(4.5, 4.0), Cues { "preview L@4 +0/0 p1 x1 f0" });
    EXPECT_EQ(slice(5.0, 4.0), Cues {});

    auto oneShot = makeSection({ "O", 0.0, 4.0, 0.0, 0.0, 0 });
    sequencer.setPreviewSection(oneShot);
    // A section set during playback enters where buffering stands, at 5, and from its own
    // beginning, not from the wrap at 4.
    EXPECT_EQ(slice(5.5, 4.0), Cues { "preview O@5 +0/0 once p1 x1 f0" });
    sequencer.setPreviewSection(nullptr);
    // Taking the preview section away does not cue a silence.
    EXPECT_EQ(slice(6.0, 4.0), Cues {});
}

TEST_F(SequencerTest, TheFileEditorsSectionIsCuedOncePerLoopRepetitionAndAtEveryPreroll)
{
    addRows(1);
    const std::shared_ptr<Configuration> configuration = Configuration::create();
    // The sequencer is given a plain pointer while the test holds the configuration. The sequencer
    // belongs to the fixture and lives longer, so the pointer is set back to null at the end of
    // the test.
    sequencer.setConfiguration(configuration.get());
    configuration->setSoloMWEPreview(true);
    model->setLoopTransport(true);
    model->setLoopRange({ 0.0, 4.0 });
    sequencer.setMWEPreviewSection(makeSection({ "M", 0.0, 4.0 }));
    // Row 0 logs its own cues in the same slices, so just the preview track's entries are kept.
    const auto fileEditorCues = [&](const Cues& found) {
        Cues mine;
        for (const std::string& cue : found)
            if (cue.rfind("preview ", 0) == 0)
                mine.push_back(cue);
        return mine;
    };

    EXPECT_EQ(fileEditorCues(prerollFrom(0.0)), Cues { "preview M@0 +0/0 p1 x1 f0" });
    EXPECT_EQ(fileEditorCues(slice(2.0)), Cues {});
    EXPECT_EQ(fileEditorCues(slice(4.0)), Cues {});
    // The next repetition: the wrap's own slice passes, the first one inside it cues.
    sequencer.setMainTimelineLoopOffset(4.0, true);
    sequencer.resetStartingPlaybackFlags(false);
    // Two slices are joined because what counts is one cue for the repetition, whichever of the
    // two slices makes it.
    Cues wrapped = fileEditorCues(slice(4.5, 4.0));
    const Cues after = fileEditorCues(slice(5.0, 4.0));
    wrapped.insert(wrapped.end(), after.begin(), after.end());
    ASSERT_EQ(wrapped.size(), 1u);
    EXPECT_EQ(fileEditorCues(slice(7.5, 4.0)), Cues {});
    // Without the solo the file editor's section is not played.
    configuration->setSoloMWEPreview(false);
    EXPECT_EQ(fileEditorCues(slice(9.0, 8.0)), Cues {});
    configuration->setSoloMWEPreview(true);
    // Just the number of cues is checked, since this start lies inside the section at beat 1 and
    // its offset is not the point here.
    EXPECT_EQ(fileEditorCues(prerollFrom(1.0)).size(), 1u) << "every preroll cues it again";
    sequencer.setConfiguration(nullptr);
}

TEST_F(SequencerTest, EnvelopeValuesBetweenPoints)
{
    Envelope envelope(0.0f, 10.0f, 2.0f, nullptr);
    // Clears the envelope before filling it, so the expected values depend on the listed points
    // alone.
    envelope.removeAllObjects();
    for (const auto& [position, curve, value] : std::vector<std::tuple<double, std::uint8_t, float>> {
             { 2.0, 0, 2.0f }, { 4.0, 0, 6.0f }, { 6.0, 1, 8.0f }, { 8.0, 3, 4.0f } })
        envelope.addObject(std::make_shared<EnvelopePoint>(position, curve, value));
    struct Case {
        double t;
        float stepped;
        float ramped;
        double nextPoint;
    };
    // At 3, halfway from 2.0 to 6.0, the ramp gives 4.0 while the stepped value stays at 2.0. The
    // curve of the point at the far end decides whether a stretch ramps. The next point at a point
    // is that point itself, and behind the last one the answer is the beat asked for.
    const Case cases[] = {
        { 1.0, 0.0f, 4.0f, 2.0 }, // before the first point: the last point's value
        { 2.0, 2.0f, 2.0f, 2.0 },
        { 3.0, 2.0f, 4.0f, 4.0 },
        { 5.0, 6.0f, 6.0f, 6.0 }, // the next point's curve is not 0: held
        { 7.0, 8.0f, 8.0f, 8.0 },
        { 9.0, 4.0f, 4.0f, 9.0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.t);
        EXPECT_FLOAT_EQ(MiddleManSequencer::steppedValueAtTime(c.t, &envelope), c.stepped);
        EXPECT_FLOAT_EQ(MiddleManSequencer::rampedValueAtTime(c.t, &envelope), c.ramped);
        EXPECT_DOUBLE_EQ(MiddleManSequencer::whereIsTheEnevelopePoint(c.t, &envelope), c.nextPoint);
    }

    Envelope fader(-96.0f, 6.0f, 0.0f, nullptr);
    fader.removeAllObjects();
    fader.addObject(std::make_shared<EnvelopePoint>(0.0, 0, DecibelsToFaderPosition(0.0f)));
    fader.addObject(std::make_shared<EnvelopePoint>(4.0, 0, DecibelsToFaderPosition(-12.0f)));
    // A quarter of the way from 0 dB to -12 dB must read -3 dB, so the value is checked in
    // decibels after converting the fader position back.
    EXPECT_NEAR(
        FaderPositionToDecibels(MiddleManSequencer::rampedTaperedValueAtTime(1.0, &fader)), -3.0f, 0.01f);
    EXPECT_NEAR(
        FaderPositionToDecibels(MiddleManSequencer::rampedTaperedValueAtTime(4.0, &fader)), -12.0f, 0.01f);
}

// Exercises the splitting by itself, without an engine or a playing sequencer: the parameter given
// to postGainRamp just records where each ramp ends.
TEST_F(SequencerTest, GainRampsAreSplitAtWholeDecibels)
{
    struct Case {
        const char* what;
        float from;
        double fromBeat;
        float to;
        double toBeat;
        std::vector<std::pair<double, double>> ends; // (beat, decibels) of each ramp's end
    };
    const float zero = DecibelsToFaderPosition(0.0f);
    // In the first case 10.5 dB over 21 beats makes 1 dB every 2 beats: ten ramps to whole
    // decibels and an eleventh for the last half decibel, ending at 21. Where there is no whole
    // decibel to stop at, or the positions are less than 1.0 apart, one ramp covers the stretch.
    // Levels under the floor end at -96.
    const Case cases[] = {
        // The fader law in single precision misses 0 dB by a few millionths: no sliver of a
        // ramp for that.
        { "a fade of 10.5 dB over 21 beats", zero, 0.0, DecibelsToFaderPosition(-10.5f), 21.0,
            { { 2, -1 }, { 4, -2 }, { 6, -3 }, { 8, -4 }, { 10, -5 }, { 12, -6 }, { 14, -7 }, { 16, -8 },
                { 18, -9 }, { 20, -10 }, { 21, -10.5 } } },
        { "less than 1.0 apart", zero, 0.0, zero - 0.5f, 4.0,
            { { 4, FaderPositionToDecibels(zero - 0.5f) } } },
        { "both below the floor", -100.0f, 0.0, -120.0f, 4.0, { { 4, -96 } } },
        { "no whole decibel between", DecibelsToFaderPosition(-3.2f), 0.0, DecibelsToFaderPosition(-3.8f),
            4.0, { { 4, -3.8 } } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        struct Ramps : FakeParameter {
            std::vector<std::pair<double, double>> ends;
            double lastEnd = 0.0;
            bool chained = true;
            void postRamp(float, double fromBeat, float to, double toBeat) override
            {
                // Each ramp must begin where the one before it ended, or the gain would jump or
                // pause between them. The first ramp has nothing to compare with.
                chained = chained && (ends.empty() ? true : std::abs(fromBeat - lastEnd) < 1e-9);
                lastEnd = toBeat;
                ends.emplace_back(toBeat, FaderPositionToDecibels(to));
            }
        } ramps;
        // The last argument shifts the beats, here by 100, and the expected ends are shifted the
        // same way below.
        MiddleManSequencer::postGainRamp(ramps, c.from, c.fromBeat, c.to, c.toBeat, 100.0);
        ASSERT_EQ(ramps.ends.size(), c.ends.size());
        EXPECT_TRUE(ramps.chained);
        for (std::size_t i = 0; i < c.ends.size(); ++i) {
            EXPECT_NEAR(ramps.ends[i].first, c.ends[i].first + 100.0, 1e-4) << i; // well under a frame
            EXPECT_NEAR(ramps.ends[i].second, c.ends[i].second, 0.01) << i;
        }
    }
}

TEST_F(SequencerTest, TempoLinkedValuesFollowTheTempo)
{
    struct Case {
        const char* what;
        std::uint32_t unit;
        float minimum, maximum, value, tempo, expected;
    };
    // An ordinary value moves against the tempo: 500 linked at 120 becomes 500 * 120 / 60 = 1000
    // at 60, and is held at 800 if that is the maximum. Unit 22 moves with it: 100 * 180 / 120 =
    // 150. Ranged 0 to 126 it follows another rule and gives 84 where plain scaling would give 63.
    const Case cases[] = {
        { "a delay doubles at half the tempo", 0, 0.0f, 2000.0f, 500.0f, 60.0f, 1000.0f },
        { "clamped to its range", 0, 0.0f, 800.0f, 500.0f, 60.0f, 800.0f },
        { "a tempo unit ranged 0 to 126", 22, 0.0f, 126.0f, 42.0f, 180.0f, 84.0f },
        { "a tempo unit of another range", 22, 0.0f, 300.0f, 100.0f, 180.0f, 150.0f },
        { "no tempo: unchanged", 0, 0.0f, 2000.0f, 500.0f, 0.0f, 500.0f },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoopParameter parameter(1, QStringLiteral("P"), c.value, c.minimum, c.maximum, c.unit);
        parameter.setTempoLinked(true);
        // The tempo the stored value was set at; the expected values are relative to it. A current
        // tempo of 0 gives no ratio to apply, and the value comes back unchanged.
        parameter.setTempoAtLinkTime(120.0f);
        EXPECT_FLOAT_EQ(MiddleManSequencer::valueWithTempoLink(c.value, &parameter, c.tempo), c.expected);
    }
}

TEST_F(SequencerTest, EffectEnvelopesPlayOnTheirInsertOrTheMastersEffectOfTheSameIndex)
{
    addRows(2);
    // The sequencer holds interface references, while filling the lists needs the recording types.
    // The casts are valid because SetUp and addRows created these very objects.
    auto* engine = static_cast<SequencerEngine*>(sequencer.theEngine.get());
    engine->masterEffects.push_back(loop::IEngineInsertRef(new RecordingInsert(log, "masterfx0")));
    static_cast<RecordingTrack*>(sequencer.tracks[0].get())
        ->inserts.push_back(loop::IEngineInsertRef(new RecordingInsert(log, "row0.fx0")));
    const float zero = DecibelsToFaderPosition(0.0f);
    const float minus3 = DecibelsToFaderPosition(-3.0f);

    // An effect's envelope: its points, over 4 beats from beat 0.
    const auto automate = [&](const std::shared_ptr<LoopRow>& row, const std::shared_ptr<LoopEffect>& effect,
                              std::uint32_t parameterID, float from, float to) {
        row->appendEffect(effect);
        std::shared_ptr<LoopParameter> parameter;
        const auto list = effect->parameters();
        // The search ends at the first match. An effect that already has the parameter keeps it,
        // since a second one with the same ID would sit at another index.
        for (std::uint32_t i = 0; i < list->numberOfParameters() && !parameter; ++i)
            if (list->parameterAtIndex(i)->parameterID() == parameterID)
                parameter = list->parameterAtIndex(i);
        if (!parameter) {
            parameter = LoopParameter::parameterWithID(parameterID, QStringLiteral("P"), from, 0.0f, 2.0f, 0);
            list->appendParameter(parameter);
        }
        auto envelope = std::make_shared<Envelope>(0.0f, 2.0f, from, model.get());
        envelope->setParameter(parameter);
        envelope->removeAllObjects();
        envelope->addObject(std::make_shared<EnvelopePoint>(0.0, 0, from));
        envelope->addObject(std::make_shared<EnvelopePoint>(4.0, 0, to));
        row->appendEnvelope(envelope);
    };
    const auto row0 = model->rowAtIndex(0);
    const auto row1 = model->rowAtIndex(1);
    const auto echo
        = [] { return std::make_shared<LoopEffect>(QStringLiteral("Echo"), ComponentDescription {}); };
    // Row 0: insert 0 has a strip insert; its second parameter is automated.
    auto first = echo();
    // Takes index 0 in the list, so the automated parameter with ID 2 lands at index 1. The log
    // must then name ".p1", which shows that the engine is addressed by position and not by ID.
    first->parameters()->appendParameter(
        LoopParameter::parameterWithID(1, QStringLiteral("Mix"), 0.5f, 0.0f, 1.0f, 0));
    automate(row0, first, 2, 0.25f, 0.75f);
    // Row 0, insert 1: neither the strip nor the master has one.
    auto second = echo();
    second->parameters()->appendParameter(
        LoopParameter::parameterWithID(1, QStringLiteral("Mix"), 0.5f, 0.0f, 1.0f, 0));
    second->parameters()->appendParameter(
        LoopParameter::parameterWithID(2, QStringLiteral("Time"), 0.5f, 0.0f, 1.0f, 0));
    automate(row0, second, 3, 0.1f, 0.2f);
    // The master row's effect 0 is the engine's master effect 0.
    automate(model->masterRow(), echo(), 1, 1.0f, 0.5f);
    // A send's level ramps as a row's Volume: evenly along the taper, split at its whole steps.
    const auto bus = model->createSendBusWithName(QStringLiteral("Bus"), 0);
    static_cast<RecordingTrack*>(sequencer.tracks[1].get())
        ->inserts.push_back(loop::IEngineInsertRef(new RecordingInsert(log, "row1.fx0")));
    automate(row1, std::make_shared<LoopSendEffect>(bus.get()), 0, zero, minus3);

    sequencer.syncAutomatedValuesToLocation(0.0, model.get());
    log.clear();
    sequencer.preRollEngineFrom(0.0);
    // The ramp is posted whole, to its end at 4, although the preroll buffers just one beat. The
    // flush comes before it, so that it cannot discard what was just posted.
    EXPECT_EQ(logged("row0.fx0"), (Cues { "row0.fx0.p1 flush@1", "row0.fx0.p1 0.25@0>0.75@4" }));
    EXPECT_EQ(logged("masterfx0"), (Cues { "masterfx0.p0 flush@1", "masterfx0.p0 1@0>0.5@4" }));
    const auto sendRamps = logged("row1.fx0.p0");
    ASSERT_EQ(sendRamps.size(), 4u) << "a flush, then ramps to -1, -2 and -3 dB";
    // The last ramp has to end at the envelope's point at 4; the beats of the steps between are
    // left open here.
    EXPECT_NE(sendRamps.back().find("@4"), std::string::npos) << sendRamps.back();
}

TEST_F(SequencerTest, TheDisplayedParametersFollowTheirEnvelopesWhileTheSequencerPlays)
{
    // The main thread's part needs a sequencer held as the middleman thread holds it.
    auto shared = std::make_shared<TestSequencer>();
    // Engine and tracks are shared with the fixture's sequencer, so no second set of recorders is
    // needed.
    shared->theEngine = sequencer.theEngine;
    addRows(1);
    shared->tracks = sequencer.tracks;
    const std::shared_ptr<Envelope> volume = model->rowAtIndex(0)->envelopeForParameterID(0);
    ASSERT_TRUE(volume);
    volume->removeAllObjects();
    volume->addObject(std::make_shared<EnvelopePoint>(0.0, 0, 0.3f));
    volume->addObject(std::make_shared<EnvelopePoint>(4.0, 0, 0.9f));
    const std::shared_ptr<LoopParameter> parameter = volume->parameter();
    ASSERT_TRUE(parameter);
    const auto stored = [&] { return parameter->parameterRef()->value(); };
    // A starting value that is neither the 0.3 nor the 0.9 of the envelope, so that a write by the
    // sequencer cannot go unnoticed.
    parameter->parameterRef()->setValue(0.5f);
    // One tick of the display: the update asks for the values, and processing the events lets the
    // part meant for this thread run before the value is read.
    const auto tick = [&] {
        shared->updateEnvelopeUIFromBeat(0.0, 1.0);
        QCoreApplication::processEvents();
    };

    shared->syncAutomatedValuesToLocation(0.0, model.get());
    tick();
    EXPECT_FLOAT_EQ(stored(), 0.5f) << "stopped: the display is left alone";

    shared->preRollEngineFrom(0.0);
    shared->start();
    {
        // While another thread holds the model, the request waits for the next tick.
        std::promise<void> locked, release;
        // The lock is taken and given back by the same second thread. Waiting for locked makes
        // sure the model is held before the tick, and release keeps it held until the value has
        // been checked.
        std::thread holder([&] {
            model->lock();
            locked.set_value();
            release.get_future().wait();
            model->unlock();
        });
        locked.get_future().wait();
        tick();
        EXPECT_FLOAT_EQ(stored(), 0.5f);
        release.set_value();
        // Joined before the next tick, so the model is certainly free again when the display is
        // updated.
        holder.join();
    }
    tick();
    // The playhead of the test sequencer stays at 0, where the envelope's first point holds 0.3.
    EXPECT_FLOAT_EQ(stored(), 0.3f) << "the value at the playhead";
    shared->stop();
}

TEST_F(SequencerTest, ParameterOverridesReachTheirEngineParameters)
{
    addRows(2);
    // The overrides need a model, and this locate gives it to the sequencer; what it posts is
    // cleared from the log before each case.
    sequencer.syncAutomatedValuesToLocation(0.0, model.get());
    struct Case {
        std::int32_t row, parameter;
        float value;
        std::vector<std::string> expected;
    };
    // A row's parameter number is not the engine's kind: 5 arrives at k1 and 11 at k6, while 12
    // has no counterpart and is dropped. Row -1 is the master, with its own meanings for the
    // numbers. Row 5 does not exist, as there are just two rows, and has to be ignored.
    const Case cases[] = {
        { -1, 2, 1.0f, {} }, // a master Mute of 1.0 changes nothing
        { -1, 0, 0.5f, { "master.gain set 0.5" } },
        { -1, 4, 1.0f, { "master.bypass 1@0" } },
        { 1, 5, 0.25f, { "row1.k1 set 0.25" } },
        { 0, 11, 1.0f, { "row0.k6 set 1" } },
        { 0, 12, 1.0f, {} },
        { 5, 0, 1.0f, {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.row) + " " + std::to_string(c.parameter));
        log.clear();
        sequencer.changeParamForRow(c.row, c.parameter, c.value);
        // Compares the whole log, since cues() would leave out the very entries this test is
        // about.
        EXPECT_EQ(log.entries(), c.expected);
    }
}

TEST_F(SequencerTest, TempoIsLookedUpAfreshThenPostedOnlyWhenItChanges)
{
    addRows(1);
    struct Case {
        const char* what;
        std::vector<std::pair<double, float>> points;
        double from; // where the tempo was looked up last (a locate)
        bool forget; // the next slice looks it up afresh, as after a preroll
        double to, offset;
        Cues tempo;
    };
    // A point's beat is moved by the loop offset: the change at 4 with an offset of 16 is posted
    // at 20. The single tempo at 0 stays at timeline beat 0 all the same. After a forget the same
    // event is posted twice. A running slice posts a change when it holds one whole beat: 3.9 to
    // 4.05 contains 4, while 3.9 to 5.1 contains both 4 and 5 and posts nothing.
    const Case cases[] = {
        { "the event before the start", { { 0, 120 }, { 4, 90 } }, 7.5, true, 8.5, 0,
            { "tempo 90@4", "tempo 90@4" } },
        { "the same with a loop offset", { { 0, 120 }, { 4, 90 } }, 23.5, true, 24.5, 16,
            { "tempo 90@20", "tempo 90@20" } },
        { "a single tempo lands at timeline beat 0", { { 0, 100 } }, 16, true, 17, 16,
            { "tempo 100@0", "tempo 100@0" } },
        { "a slice holding one whole beat", { { 0, 120 }, { 4, 90 } }, 3.9, false, 4.05, 0,
            { "tempo 90@4" } },
        { "a slice holding two whole beats", { { 0, 120 }, { 4, 90 } }, 3.9, false, 5.1, 0, {} },
        { "a tempo equal to the current one", { { 0, 120 }, { 4, 120 } }, 3.9, false, 4.05, 0, {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setTempoPoints(c.points);
        // The locate stands in for the preroll: it sets the tempo last looked up and the beat from
        // which the slice starts.
        sequencer.syncAutomatedValuesToLocation(c.from, model.get());
        sequencer.start();
        if (c.forget)
            sequencer.forgetLastTempo();
        sequencer.events.clear();
        log.clear();
        sequencer.bufferSliceEngineTo(c.to, c.offset);
        EXPECT_EQ(logged("tempo"), c.tempo);
        const bool changed = !c.tempo.empty();
        // The event is sent once per slice with a change, even when the tempo itself is posted
        // twice.
        EXPECT_EQ(std::count(sequencer.events.begin(), sequencer.events.end(), short(2)), changed ? 1 : 0);
        sequencer.stop();
    }
}

TEST_F(SequencerTest, AFollowedClockIsMeasuredEveryFifthSliceAndAPartyTempoStopsThePosts)
{
    addRows(1);
    int measured = 0;
    InstallMiddlemanCallRecorder(
        [&](const QString& call, double) { measured += call == QLatin1String("sync.measureTempo"); });
    CSync::setClockForTesting(true, 100.0f);
    // The preroll stops at 1, which is where the slices of 0.1 beat below continue.
    prerollFrom(0.0); // a locate, then the preroll: each looks the tempo up and measures
    EXPECT_EQ(measured, 2);
    EXPECT_EQ(logged("tempo"), Cues { "tempo 100@0" });
    std::vector<int> measuredAfter;
    for (int i = 1; i <= 10; ++i) {
        // The clock changes at the third slice but is not measured before the fifth, which runs
        // from 1.4 to 1.5 and so posts the new tempo at its start, 1.4. The tenth measures again,
        // finds 110 unchanged and posts nothing.
        if (i == 3)
            CSync::setClockForTesting(true, 110.0f);
        log.clear();
        sequencer.bufferSliceEngineTo(1.0 + 0.1 * i, 0.0);
        measuredAfter.push_back(measured);
        if (i == 5)
            EXPECT_EQ(logged("tempo"), Cues { "tempo 110@1.4" });
        else
            EXPECT_EQ(logged("tempo"), Cues {}) << i;
    }
    EXPECT_EQ(measuredAfter, (std::vector<int> { 2, 2, 2, 2, 3, 3, 3, 3, 3, 4 }));
    sequencer.stop();

    CSync::setClockForTesting(false, 0.0f);
    CReWire::sharedInstance().setActive(true);
    // Thousandths of a beat per minute: 96500 is the 96.5 expected below.
    CReWire::sharedInstance().setTempoMilli(96500);
    prerollFrom(0.0);
    EXPECT_EQ(logged("tempo"), Cues { "tempo 96.5@0" });
    EXPECT_FLOAT_EQ(sequencer.lastTempo(), 96.5f);
    // The map now changes at beat 2, inside the next slice. Nothing may be posted for it, because
    // the party's tempo has taken the map's place.
    setTempoPoints({ { 0, 120 }, { 2, 90 } });
    EXPECT_EQ(slice(2.05), Cues {});
    EXPECT_EQ(logged("tempo"), Cues {});
    // TearDown leaves the party but does not touch its tempo, so the shared instance gets an
    // ordinary one back here.
    CReWire::sharedInstance().setTempoMilli(120000);
}

// An outside clock played into a MIDI source reaches the sync input on the receive thread; the
// sequencer's slices measure it and post what it measured to the engine.
class SequencerClockTest : public SequencerTest
{
protected:
    // Nanoseconds, as are the steps given to play().
    static constexpr std::uint64_t kStartTime = 10'000'000'000;

    void SetUp() override
    {
        // The fixture's own setup comes first, then the clock and the source, then the endpoint
        // manager. The input is registered last, when the host and its preference for receiving a
        // clock are in place.
        SequencerTest::SetUp();
        midiloopback::useSteppableClock(kStartTime);
        clockOut = midiloopback::addSource(0, "Clock Out");
        MIDIEndpointManager::createSharedInstance(true);
        host.preferences[kMIDIClockReceiveEnableKey] = true;
        CSync::setHostForTesting(&host);
        CSync::registerInput();
    }
    void TearDown() override
    {
        // Taken down from the user to the used: the manager goes before the loopback is reset, and
        // the host is detached before this fixture destroys it.
        MIDIEndpointManager::destroySharedInstance();
        CSync::setHostForTesting(nullptr);
        midiloopback::reset();
        SequencerTest::TearDown();
    }

    // Plays bytes stamped now, after the clock moved on by nanos, and waits for their delivery.
    void play(const std::vector<Byte>& bytes, std::uint64_t nanos = 0)
    {
        // The loopback's clock and the fixture's own time move by the same amount, so a message's
        // stamp agrees with the clock at its delivery. Waiting at the end matters because the
        // bytes are received on another thread.
        midiloopback::advanceClock(nanos);
        now += nanos;
        midiloopback::inject(clockOut, now, bytes);
        midiloopback::waitUntilDelivered();
    }
    void clocks(int count, double beatsPerMinute)
    {
        // A MIDI clock sends 24 messages per quarter note, so 100 beats per minute gives 60e9 /
        // 100 / 24 = 25,000,000 ns between them. The time passes before each message, which keeps
        // the spacing even across calls.
        const auto spacing = std::uint64_t(std::llround(60e9 / beatsPerMinute / 24.0));
        for (int i = 0; i < count; ++i)
            play({ 0xF8 }, spacing);
    }

    synctest::RecordingHost host;
    MIDIEndpointRef clockOut = 0;
    std::uint64_t now = kStartTime;
};

TEST_F(SequencerClockTest, TheMeasuredTempoOfAnOutsideClockReachesTheEngineEveryFifthSlice)
{
    addRows(1);
    int measured = 0;
    InstallMiddlemanCallRecorder(
        [&](const QString& call, double) { measured += call == QLatin1String("sync.measureTempo"); });
    // MIDI Start followed by the first clock message; after both the sync follows the source and
    // has asked the host to set the playhead to 0 and to start.
    play({ 0xFA });
    play({ 0xF8 });
    ASSERT_TRUE(CSync::isFollowingClock());
    EXPECT_EQ(host.takeRequests(), (std::vector<std::string> { "playhead 0", "start" }));
    Sync::sendStart(); // the transport starts as asked

    // 48 messages are two beats of steady clock at 100, played before the preroll so that its
    // measurement has something to work on.
    clocks(48, 100.0);
    prerollFrom(0.0);
    EXPECT_EQ(logged("tempo"), Cues { "tempo 100@0" });

    // The clock speeds up; the slices between the fifths post nothing.
    clocks(48, 110.0);
    for (int i = 1; i <= 5; ++i) {
        log.clear();
        sequencer.bufferSliceEngineTo(1.0 + 0.1 * i, 0.0);
        if (i < 5) {
            EXPECT_EQ(logged("tempo"), Cues {}) << i;
        }
    }
    EXPECT_EQ(logged("tempo"), Cues { "tempo 110@1.4" });
    EXPECT_FLOAT_EQ(sequencer.lastTempo(), 110.0f);

    // Without new clocks the tempo holds, and nothing more is posted.
    for (int i = 6; i <= 10; ++i)
        slice(1.0 + 0.1 * i);
    // slice() clears the log, so this looks at the last of the five slices, the tenth in all and
    // the one on which a measurement falls due.
    EXPECT_EQ(logged("tempo"), Cues {});

    // The source's Stop stops the transport, whose stop ends the following: the slices measure
    // no more.
    play({ 0xFC }, 20'000'000);
    const std::vector<std::string> requests = host.takeRequests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0], "stop");
    Sync::sendStop();
    EXPECT_FALSE(CSync::isFollowingClock());
    // The ten slices that follow would include two measurements if the clock were still being
    // followed.
    const int measuredAtStop = measured;
    for (int i = 11; i <= 20; ++i)
        slice(1.0 + 0.1 * i);
    EXPECT_EQ(measured, measuredAtStop);
    sequencer.stop();
}

TEST_F(SequencerTest, PatternModeTempoLandsAtTheNextPointInsideTheSliceElseAtItsStart)
{
    addRows(1);
    model->createPattern(QStringLiteral("One"), 1);
    sequencer.setCurrentPattern(1);
    struct Case {
        std::vector<std::pair<double, float>> points;
        double to;
        Cues tempo;
    };
    // The slice runs from 1 to 1.5. A point at 1.25 lies inside it and sets the beat of the post,
    // but the tempo posted is still the 100 in force at the start. A point at 3 lies outside and
    // changes nothing. Unlike in the song, the tempo is posted once.
    const Case cases[] = {
        { { { 0, 100 } }, 1.5, { "tempo 100@1" } }, // no point in the slice: its start
        { { { 0, 100 }, { 1.25, 90 } }, 1.5, { "tempo 100@1.25" } },
        { { { 0, 100 }, { 3, 90 } }, 1.5, { "tempo 100@1" } },
    };
    for (const Case& c : cases) {
        setTempoPoints(c.points);
        sequencer.syncAutomatedValuesToLocation(1.0, model.get());
        sequencer.start();
        sequencer.forgetLastTempo();
        log.clear();
        sequencer.bufferSliceEngineTo(c.to, 0.0);
        EXPECT_EQ(logged("tempo"), c.tempo);
        sequencer.stop();
    }
}

TEST_F(SequencerTest, TheVideoSoundIsCuedFromTheFirstSliceInsideItAndHeldOffAfterAResync)
{
    addRows(1);
    auto video = std::make_shared<VideoSection>();
    // The sound spans 8 to 16 and is registered under "V", but it is placed in the video's own
    // sequence and not on a row.
    auto sound = makeSection({ "V", 8.0, 8.0, 0.0, 0.0, 0 });
    video->audioSequence()->addObject(sound);
    model->videoSequence()->addObject(video);
    const auto videoCues = [&](double to, double offset = 0.0) {
        log.clear();
        sequencer.bufferSliceEngineTo(to, offset);
        return logged("video");
    };

    prerollFrom(6.0);
    EXPECT_EQ(videoCues(7.5), Cues {});
    EXPECT_EQ(videoCues(8.2), Cues {}) << "a slice starting before the video cues nothing";
    // The cue falls at the start of the slice, 8.2, and not at the sound's start at 8. The seconds
    // count from the start of the timeline: 8.2 beats are 4.1 s.
    EXPECT_EQ(videoCues(8.7), Cues { "video V@8.2 +0/4.1 once p0 x1 f-1" });
    EXPECT_EQ(videoCues(9.2), Cues {});

    // A resync: 14 slices leave it alone, the 15th cues it and reports it.
    sequencer.forceVideoResync();
    sequencer.resetStartingPlaybackFlags(false);
    sequencer.events.clear();
    // Carried on through the loops below in steps of 0.1, so the fifteenth slice starts at 10.6,
    // where the cue is expected.
    double to = 9.2;
    for (int i = 1; i <= 14; ++i)
        EXPECT_EQ(videoCues(to += 0.1), Cues {}) << i;
    EXPECT_EQ(videoCues(to += 0.1), Cues { "video V@10.6 +0/5.3 once p0 x1 f-1" });
    EXPECT_EQ(std::count(sequencer.events.begin(), sequencer.events.end(), short(8)), 1);

    // A new duration while it plays silences it and holds it off again.
    sound->setDuration(6.0, model.get());
    EXPECT_EQ(videoCues(to += 0.1), Cues { "video -@0 f-1" });
    EXPECT_EQ(sequencer.countdownToResyncronizeVideo(), 15);
    for (int i = 1; i <= 14; ++i)
        EXPECT_EQ(videoCues(to += 0.1), Cues {}) << i;
    EXPECT_EQ(videoCues(to += 0.1).size(), 1u);

    // Past its end it is silenced at the end; a pattern silences it at 0.
    EXPECT_EQ(videoCues(14.5), Cues {});
    // The slice to 14.5 contains the end and still cues nothing. The silence comes with the slice
    // that begins behind the end, and is placed back at 14.
    EXPECT_EQ(videoCues(15.0), Cues { "video -@14 f-1" });
    sequencer.resetStartingPlaybackFlags(false);
    // With an offset of 5, beat 15 plays what lies at 10, inside the sound again: 10 beats are the
    // 5 seconds in the cue. Resetting the playback flags lets it enter at once, without the count
    // of fifteen.
    EXPECT_EQ(videoCues(15.5, 5.0), Cues { "video V@15 +0/5 once p0 x1 f-1" });
    sequencer.setCurrentPattern(1);
    model->createPattern(QStringLiteral("One"), 1);
    EXPECT_EQ(videoCues(16.0, 5.0), Cues { "video -@0 f-1" });
    EXPECT_FALSE(sequencer.videoPlaying());
}

TEST_F(SequencerTest, EnvelopesPostOnceAtALocateAndCatchUpFromThePlayheadAfterAWrap)
{
    addRows(1);
    const std::shared_ptr<LoopRow> row = model->patternAtIndex(0)->rowInstanceAtIndex(0)->row();
    // The row's volume envelope drops 12 dB over 4 beats, or 3 dB per beat, so the level expected
    // at a beat can be worked out directly.
    const std::shared_ptr<Envelope> volume = row->envelopeForParameterID(0);
    ASSERT_TRUE(volume);
    volume->removeAllObjects();
    volume->addObject(std::make_shared<EnvelopePoint>(0.0, 0, DecibelsToFaderPosition(0.0f)));
    volume->addObject(std::make_shared<EnvelopePoint>(4.0, 0, DecibelsToFaderPosition(-12.0f)));
    volume->resetIsModified();

    // Stopped, the strip takes the value at once, one post per locate.
    log.clear();
    sequencer.syncAutomatedValuesToLocation(2.0, model.get());
    const auto posts = logged("row0.k0");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].rfind("row0.k0 set ", 0), 0u);
    // The text in front of the number, "row0.k0 set ", is 12 characters long. Beat 2 is halfway
    // down the fade, hence -6 dB.
    EXPECT_NEAR(FaderPositionToDecibels(std::stof(posts[0].substr(12))), -6.0f, 0.01f);

    model->setLoopTransport(true);
    model->setLoopRange({ 0.0, 8.0 });
    prerollFrom(0.0);
    log.clear();
    sequencer.bufferSliceEngineTo(2.0, 0.0);
    EXPECT_EQ(logged("row0.k0"), Cues {}) << "a ramp is posted once, by the slice its start entered";

    // The loop wrapped: the ramp restarts at the playhead, split at whole decibels.
    sequencer.bufferSliceEngineTo(8.0, 0.0);
    // These two calls together are the wrap as the sequencer sees it: the new offset, then the
    // flags that make the next slice begin afresh.
    sequencer.setMainTimelineLoopOffset(8.0, true);
    sequencer.resetStartingPlaybackFlags(false);
    // The playhead is already past the wrap at 8. The ramp has to begin there, at 8.1, and still
    // end at the second point's beat moved by the offset, 4 + 8 = 12.
    sequencer.playhead = 8.1;
    log.clear();
    sequencer.bufferSliceEngineTo(8.5, 8.0);
    const auto ramps = logged("row0.k0");
    ASSERT_GT(ramps.size(), 10u);
    EXPECT_NE(ramps.front().find("@8.1>"), std::string::npos) << ramps.front();
    EXPECT_EQ(ramps.back().substr(ramps.back().size() - 3), "@12") << ramps.back();
}

TEST_F(SequencerTest, ImmediateSettingsReachTheMasterAndThePreviewTrack)
{
    // Adds to the recording engine a preview track and the two playing states that the requests
    // can ask for. The tempo it is given is logged as "setTempo", apart from the "tempo" events of
    // the timeline.
    struct PreviewEngine : SequencerEngine {
        using SequencerEngine::SequencerEngine;
        loop::IEngineTrackBaseRef getPreviewTrack(const loop::CSequencedObjectRef&) override { return track; }
        bool isPreviewPlaying() override { return previewing; }
        bool isPlaying() override { return timeline; }
        void setTempo(float tempo) override { log.add("setTempo " + number(tempo)); }
        loop::IEngineTrackBaseRef track;
        bool previewing = true;
        bool timeline = false;
    };
    // The reference stored in the sequencer keeps the engine; the plain pointer is kept beside it
    // to switch the timeline state between the cases.
    auto* engine = new PreviewEngine(log);
    engine->track = loop::IEngineTrackBaseRef(sequencer.preview);
    sequencer.theEngine = loop::IEngineRef(engine);
    sequencer.setPreviewSection(makeSection({ "L", 0.0, 4.0 }));

    struct Case {
        const char* what;
        bool timeline;
        std::function<void()> request;
        std::vector<std::string> expected;
    };
    // The last two cases make the same request and differ just in whether the timeline plays.
    // While it does, the preview's tempo must not reach the engine, because it would change the
    // speed of the song.
    const Case cases[] = {
        { "master gain", false, [&] { sequencer.sendMasterGain(0.25f); }, { "master.gain set 0.25" } },
        { "preview gain", false, [&] { sequencer.sendPreviewParameter(0, 0.5f); }, { "preview.k0 set 0.5" } },
        { "preview mute", false, [&] { sequencer.sendPreviewParameter(2, 1.0f); }, { "preview.k2 set 1" } },
        { "preview tempo", false, [&] { sequencer.sendPreviewTempo(96.0f); }, { "setTempo 96" } },
        { "the timeline owns the tempo", true, [&] { sequencer.sendPreviewTempo(96.0f); }, {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        engine->timeline = c.timeline;
        log.clear();
        c.request();
        EXPECT_EQ(log.entries(), c.expected);
    }
}

TEST_F(SequencerTest, BufferedUpToFollowsTheSlicesAndJumpsToTheOffsetAfterAWrap)
{
    addRows(1);
    prerollFrom(2.0);
    EXPECT_DOUBLE_EQ(sequencer.bufferedUpTo(), 3.0);
    slice(3.5);
    EXPECT_DOUBLE_EQ(sequencer.bufferedUpTo(), 3.5);
    slice(3.2); // a slice ending before what was buffered does nothing
    EXPECT_DOUBLE_EQ(sequencer.bufferedUpTo(), 3.5);
    log.clear();
    // Buffering stood at 3.5 and the loop offset is already 8, so the stretch between is skipped
    // and the slice covers 8.0 to 8.1.
    sequencer.bufferSliceEngineTo(8.1, 8.0); // wrapped past what was buffered: from the offset on
    EXPECT_DOUBLE_EQ(sequencer.bufferedUpTo(), 8.1);
    sequencer.stop();
    // After the stop a slice must leave the position alone, even one that ends well beyond it.
    slice(9.0);
    EXPECT_DOUBLE_EQ(sequencer.bufferedUpTo(), 8.1) << "nothing is buffered while stopped";
}

} // namespace
