// The preview through Configuration and the match maker, against an engine whose preview track
// records its cues and a log of what the sequencer is told: files made by sox and tagged through
// the audio-file writer, the pitch towards the model's key, the beat grid a loop joins, the
// one-shot offsets, and what a missing file leaves.
#include "MatchMakerSupport.h"
#include "PreviewFileSupport.h"

#include <AudioTrackMuteParameter.h>
#include <CCoreAudioFileWriter.h>
#include <PreferenceKeys.h>
#include <ZodiZerivazeriz.h>

#include <AudioToolbox/AudioToolbox.h>

#include <cmath>

using namespace mmtest;

namespace
{

// The tag's fields are filled by position in the case tables, so their order matters: { 8 } is an
// 8-beat loop, { 4, 57 } a 4-beat loop with root note 57, and { 0, 0, kOneShot } a one-shot
// without beats. An empty {} means a 4-beat loop in 4/4 with no root note.
struct Tag {
    std::uint32_t beats = 4;
    std::int16_t rootNote = loop::BasicInfo::kNoRootNote;
    std::int16_t loopType = loop::BasicInfo::kLoop;
    std::int16_t denominator = 4;
};

// seconds of a stereo 440 Hz sine at 44.1 kHz as an AIFF file, with the loop description tag.
std::string taggedFile(
    const lwtest::ScratchDir& scratch, const std::string& name, double seconds, const Tag& tag)
{
    loop::BasicInfo info;
    info.version = 1;
    info.numberOfBeats = tag.beats;
    info.rootNote = tag.rootNote;
    info.loopType = tag.loopType;
    // A zero denominator zeroes the numerator too, so the tag never carries half a time signature.
    info.timeSignatureNumerator = tag.denominator ? 4 : 0;
    info.timeSignatureDenominator = tag.denominator;
    return sineFile(scratch, name, seconds, info);
}

QUrl urlOf(const std::string& path)
{
    return QUrl::fromLocalFile(QString::fromStdString(path));
}

// The preview track: it logs its cues with their pitch ratio and one-shot flag.
class CueTrack : public FakeTrack
{
public:
    explicit CueTrack(CallLog& log)
        : FakeTrack(log, "preview", 2, {})
    {
    }
    // The tests compare these entries as whole strings, such as "preview.cue section one-shot 1"
    // or "preview.cue silence loop 1", so wording and spacing must stay as they are. The ratio is
    // also kept as a number, for checks that need a tolerance.
    void cueAudioSection(const loop::CSequencedObjectRef& section, double, double, double, bool oneShot,
        double ratio, double, double) override
    {
        log.add(std::string("preview.cue ") + (section ? "section" : "silence")
            + (oneShot ? " one-shot " : " loop ") + number(ratio));
        lastRatio = ratio;
    }
    void forgetAudioSection(const loop::CSequencedObjectRef&) override
    {
        log.add("preview.forgetAudioSection");
    }
    double lastRatio = 0.0;
};

class PreviewEngine : public FakeEngine
{
public:
    explicit PreviewEngine(CallLog& log)
        : FakeEngine(log)
        , track(new CueTrack(log))
    {
    }
    // Asking for the track with a section also registers that section on it, which leaves a
    // preview.newAudioSection entry in the log. Tests that look at the order of the track's calls
    // have to filter that entry out. A null section just fetches the track.
    loop::IEngineTrackBaseRef getPreviewTrack(const loop::CSequencedObjectRef& section) override
    {
        if (section)
            track->newAudioSection(section);
        return loop::IEngineTrackBaseRef(track);
    }
    CueTrack& cues() { return dynamic_cast<CueTrack&>(*track); }
    // The same track is handed out on each request, so all cues of a test end up in one CueTrack,
    // and cues() can cast back to it to read lastRatio.
    loop::IEngineTrackRef track;
};

class PreviewTests : public FrameworkTest
{
protected:
    void SetUp() override
    {
        FrameworkTest::SetUp();
        ZodiZerivazeriz::initializeDefaults();
        // At 30 s the threshold lies well above the 2 s and 8 s files used here, so files tagged
        // as loops stay loops (source type 0). Setting it for each test also undoes the 1 s that
        // the one-shot test puts there.
        ZodiZerivazeriz::setFloat(30.0f, kOneShotDeniedThresholdKey);
        // The match maker is given the reference to the engine; engine and preview are plain
        // pointers to the same object. They must not be used after a test has replaced the engine
        // in the match maker.
        auto* previewEngine = new PreviewEngine(log);
        configuration->matchMaker()->setEngine(loop::IEngineRef(previewEngine));
        engine = previewEngine;
        preview = previewEngine;
        // Pattern 0 plays 16 beats.
        model->createRowWithName(QStringLiteral("Row"), 0);
        // Sixteen beats in 8 s is 0.5 s a beat, the 120 beats per minute at which the tests start
        // their previews.
        filler = std::make_shared<AudioSection>(
            AudioSource::initWithAudioSourceRef(loop::CFileAudioSource::create(
                lwtest::fileURL(taggedFile(scratch, "filler.aif", 8.0, { 16 })), 0, false, false, false,
                false)),
            0.0, 16.0);
        model->patternAtIndex(0)->rowInstanceAtIndex(0)->addObject(filler);
        filler->setDuration(16.0);
        // The audible duration is invalidated after the filler is in place and has its length, so
        // that the check below reads a fresh value. The expected start beats rest on these 16
        // beats, and a failure here skips the test body.
        model->patternAtIndex(0)->invalidateAudibleDuration();
        ASSERT_EQ(model->patternAtIndex(0)->audibleDuration(), 16.0);
        // What the setup made the engine log is dropped, so a test starts from an empty log.
        log.clear();
    }
    void TearDown() override
    {
        // The preview goes before the base class tears down, while the configuration and match
        // maker are still there to release it. This also runs after the test that removes the
        // engine, so clearing the preview has to work without one.
        configuration->matchMaker()->setPreview(QUrl());
        FrameworkTest::TearDown();
    }

    // Picks out, in their order, the calls that set the preview section and those that ask for a
    // slice. The first kind is matched by its beginning, since an entry may end in a number (" 1")
    // that the tests compare; the second must match whole.
    std::vector<std::string> sequencerCalls() const
    {
        std::vector<std::string> calls;
        for (const auto& e : log.entries())
            if (e.rfind("sequencer.setPreviewSection", 0) == 0 || e == "sequencer.doSliceOnSequencerThread")
                calls.push_back(e);
        return calls;
    }

    lwtest::ScratchDir scratch;
    PreviewEngine* preview = nullptr;
    std::shared_ptr<AudioSection> filler;
};

// The start is the last multiple of the loop's length at or before the position: beat 13 with 4
// beats gives 12, beat 9.5 with 8 beats gives 8. A position at or past the pattern's 16 beats
// gives 0, not the remainder: beat 20 does not become 4.
TEST_F(PreviewTests, ALoopJoinsThePlayingTimelineOnItsBeatGridAndNeverAtNaN)
{
    struct Case {
        const char* what;
        Tag tag;
        double position;
        double expectedStart;
        double expectedDuration;
    };
    const Case cases[] = {
        { "beat 13, a 4-beat loop", {}, 13.0, 12.0, 4.0 },
        { "past the pattern", {}, 20.0, 0.0, 4.0 },
        { "exactly at its end", {}, 16.0, 0.0, 4.0 },
        { "a 2-bar loop at beat 9.5", { 8 }, 9.5, 8.0, 8.0 },
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case writes a file under a new name, so no case loads a path that an earlier one
        // has used.
        auto source = configuration->setPreview(
            urlOf(taggedFile(scratch, "loop" + std::to_string(n++) + ".aif", 2.0, c.tag)));
        ASSERT_TRUE(source);
        ASSERT_EQ(source->sourceType(), 0);
        std::shared_ptr<AudioSection> section = configuration->matchMaker()->previewAudioSection();
        ASSERT_TRUE(section);
        engine->playing = true;
        engine->position = c.position;
        // Cleared after setPreview and just before the start, so the list compared below holds the
        // start's own calls.
        log.clear();
        configuration->matchMaker()->startPreviewWithTempo(120.0f, 60, false);
        // A NaN would fail the comparison below as well, being unequal to everything; the separate
        // check makes the cause plain in the output.
        EXPECT_FALSE(std::isnan(section->position()));
        EXPECT_EQ(section->position(), c.expectedStart);
        EXPECT_EQ(section->duration(), c.expectedDuration);
        EXPECT_EQ(section->offset(), 0.0);
        // The whole list is compared, so both order and number count: two changes of the preview
        // section, each followed by a slice. A one-shot, by contrast, makes a single change and
        // asks for no slice.
        EXPECT_EQ(sequencerCalls(),
            (std::vector<std::string> { "sequencer.setPreviewSection", "sequencer.doSliceOnSequencerThread",
                "sequencer.setPreviewSection 1", "sequencer.doSliceOnSequencerThread" }));
        EXPECT_TRUE(log.contains("engine.startPreviewPlay"));
        EXPECT_TRUE(log.starting("preview.cue").empty()) << "the sequencer cues a joining loop";
        // Stopped before the next case, because setPreview during a running preview would stop it
        // and start it again on the new file.
        configuration->stopPreview();
        engine->playing = false;
    }
}

// Calls the static calculation directly, without fixture or engine, to reach lengths the tagged
// files above do not give. With a loop length of 0 or -1 the position is kept (13 stays 13), but a
// position at or past the pattern's end, or an empty pattern, still gives 0.
TEST(PreviewAlignment, WithoutABeatLengthALoopStartsAtThePositionFoldedIntoThePattern)
{
    struct Case {
        double position, loopLength, patternLength, expected;
    };
    const Case cases[] = {
        { 13.0, 4.0, 16.0, 12.0 }, { 13.0, 0.0, 16.0, 13.0 }, // no beats: no grid to join
        { 13.0, -1.0, 16.0, 13.0 }, // no time signature
        { 20.0, 0.0, 16.0, 0.0 }, // past the pattern
        { 5.0, 0.0, 0.0, 0.0 }, // an empty pattern: from its start
        { 16.0, 0.0, 16.0, 0.0 }, // exactly at its end
    };
    for (const Case& c : cases) {
        const double start = MatchMaker::previewStartBeat(c.position, c.loopLength, c.patternLength);
        EXPECT_FALSE(std::isnan(start));
        EXPECT_EQ(start, c.expected) << c.position << " " << c.loopLength << " " << c.patternLength;
    }
}

// The transport offset is in seconds while the engine's position is in beats: beat 6 at 120 beats
// per minute is 6 * 0.5 = 3 s. With the timeline standing the offset is 0, whatever the position.
TEST_F(PreviewTests, AOneShotStartsAtOnceAndRecordsWhereTheTransportWas)
{
    struct Case {
        const char* what;
        double seconds; // of a 4-beat loop; longer than the threshold makes it a one-shot
        Tag tag;
        bool playing;
        double expectedTransportOffset;
    };
    const Case cases[] = {
        { "a one-shot while the timeline plays", 0.5, { 0, 0, loop::BasicInfo::kOneShot }, true, 3.0 },
        { "while it stands", 0.5, { 0, 0, loop::BasicInfo::kOneShot }, false, 0.0 },
        { "a loop longer than the threshold, started as a loop", 2.0, {}, true, 3.0 },
    };
    // Lowered before any file is loaded, since the source type is checked right after setPreview.
    // The 2 s loop now exceeds the threshold and becomes type 1, while the 0.5 s files are
    // one-shots by their tag.
    ZodiZerivazeriz::setFloat(1.0f, kOneShotDeniedThresholdKey);
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto source = configuration->setPreview(
            urlOf(taggedFile(scratch, "hit" + std::to_string(n++) + ".aif", c.seconds, c.tag)));
        ASSERT_TRUE(source);
        EXPECT_EQ(source->sourceType(), 1);
        engine->playing = c.playing;
        engine->position = 6.0; // 3 s
        // Both offsets start from a stale 9.0, so the expected 3.0 and 0.0 can only come from the
        // start having written them.
        configuration->setPreviewTransportOffset(9.0, 9.0);
        log.clear();
        configuration->matchMaker()->startPreviewWithTempo(120.0f, 60, false);
        EXPECT_EQ(configuration->previewTransportOffset(), c.expectedTransportOffset);
        EXPECT_EQ(configuration->previewSectionOffset(), 0.0);
        EXPECT_EQ(sequencerCalls(), std::vector<std::string> { "sequencer.setPreviewSection 1" });
        // With the timeline playing, the engine is merely told to start the preview. With it
        // standing, the section is cued on the track first and the engine located to 0 before the
        // start.
        const std::vector<std::string> started = c.playing
            ? std::vector<std::string> { "engine.startPreviewPlay" }
            : std::vector<std::string> { "preview.cue section one-shot 1", "engine.locate 0",
                  "engine.startPreviewPlay" };
        std::vector<std::string> calls;
        for (const auto& e : log.entries())
            if (e.rfind("engine.", 0) == 0 || e.rfind("preview.cue", 0) == 0)
                calls.push_back(e);
        EXPECT_EQ(calls, started);
        configuration->stopPreview();
    }
}

// The shift is key minus root, folded into the nearest half octave, and the ratio is 2^(shift/12).
// From 57 to 66 is +9, folded to -3, about 0.841; from 48 to 66 is +18, which leaves 6 and is
// taken as -6, about 0.707. A root of 0 means no shift at all.
TEST_F(PreviewTests, ThePitchFollowsTheKeyFromTheFilesRootNote)
{
    struct Case {
        const char* what;
        std::int16_t root;
        std::int32_t key;
        double ratio;
    };
    const Case cases[] = {
        { "A in C: up 3", 57, 60, std::pow(2.0, 3.0 / 12.0) },
        { "A in F#: down 3", 57, 66, std::pow(2.0, -3.0 / 12.0) },
        { "C in F#: the tritone folds down", 48, 66, std::pow(2.0, -6.0 / 12.0) },
        { "C in C", 48, 60, 1.0 },
        { "no key plays as recorded", 0, 57, 1.0 },
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(configuration->setPreview(
            urlOf(taggedFile(scratch, "key" + std::to_string(n++) + ".aif", 2.0, { 4, c.root }))));
        configuration->matchMaker()->startPreviewWithTempo(120.0f, c.key, false);
        // The ratio is read from the cue that the start makes on the track. A loop joining a
        // playing timeline gets no such cue, and lastRatio would then still hold the previous
        // case's value.
        EXPECT_NEAR(preview->cues().lastRatio, c.ratio, 1e-6);
        configuration->stopPreview();
    }
}

TEST_F(PreviewTests, TheFileEditorPreviewPitchesTowardsCAndReportsItsDurationOnlyWhenSoloed)
{
    struct Case {
        std::int16_t root;
        double ratio;
    };
    const Case cases[] = { { 48, 1.0 }, { 57, double(std::pow(2.0f, 3.0f / 12.0f)) } };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.root);
        auto source = AudioSource::initWithAudioSourceRef(loop::CFileAudioSource::create(
            lwtest::fileURL(taggedFile(scratch, "edit" + std::to_string(n++) + ".aif", 2.0, { 4, c.root })),
            0, false, false, false, false));
        // The section is made with a length of 1 on purpose: the 4.0 checked below shows that
        // setting the preview gives it the loop's length. It also puts the section under row 0 of
        // pattern 0.
        auto section = std::make_shared<AudioSection>(source, 0.0, 1.0);
        configuration->setMWEPreviewAudioSection(section);
        EXPECT_NEAR(preview->cues().lastRatio, c.ratio, 1e-6);
        EXPECT_EQ(section->duration(), 4.0) << "the loop's length in quarter notes";
        EXPECT_EQ(section->owner().get(), model->patternAtIndex(0)->rowInstanceAtIndex(0).get());
        // Nothing in the test writes to this parameter, so its move from 0 to 1 comes from the
        // solo setting alone.
        AudioTrackMuteParameter mute(0, QStringLiteral("Mute"), 0.0f, 0.0f, 1.0f, 0);
        configuration->setSoloMWEPreview(false);
        EXPECT_EQ(configuration->previewSectionDuration(), 0.0);
        EXPECT_EQ(mute.value(), 0.0f);
        EXPECT_EQ(model->patternAtIndex(0)->duration(), 16.0);
        configuration->setSoloMWEPreview(true);
        EXPECT_EQ(configuration->previewSectionDuration(), 4.0);
        EXPECT_EQ(mute.value(), 1.0f) << "the tracks fall silent under the soloed preview";
        EXPECT_EQ(model->patternAtIndex(0)->duration(), 0.0) << "no file editor to give it a length";
        configuration->setMWEPreviewEffect(true);
        EXPECT_TRUE(configuration->soloMWEPreviewEffect());
        // The effect setting is still on at this point; turning the solo off is enough to make
        // soloMWEPreviewEffect answer false. The setting itself is cleared afterwards for the next
        // case.
        configuration->setSoloMWEPreview(false);
        EXPECT_FALSE(configuration->soloMWEPreviewEffect()) << "never without the solo preview";
        configuration->setMWEPreviewEffect(false);
    }
    // Replacing it takes the old section off the track and cues silence first.
    log.clear();
    configuration->setMWEPreviewAudioSection(nullptr);
    std::vector<std::string> calls;
    for (const auto& e : log.starting("preview."))
        if (e != "preview.newAudioSection") // the engine hands out the track for a section
            calls.push_back(e);
    // Stops the test before the two entries are indexed if fewer were logged.
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[0], "preview.forgetAudioSection");
    EXPECT_EQ(calls[1], "preview.cue silence loop 1");
    EXPECT_FALSE(configuration->preview());
}

TEST_F(PreviewTests, NilOrAMissingFileLeavesNoPreviewAndAnotherFileCarriesOnPlaying)
{
    ASSERT_TRUE(configuration->setPreview(urlOf(taggedFile(scratch, "first.aif", 2.0, {}))));
    ASSERT_TRUE(configuration->preview());
    // The empty URL meets a loaded preview and has to remove it; the missing file then meets none
    // and must not bring one about.
    for (const QUrl& url : { QUrl(), urlOf((scratch.path() / "missing.aif").string()) }) {
        SCOPED_TRACE(url.toString().toStdString());
        EXPECT_FALSE(configuration->setPreview(url));
        EXPECT_FALSE(configuration->preview());
        EXPECT_FALSE(configuration->matchMaker()->previewAudioSection());
        log.clear();
        configuration->matchMaker()->startPreviewWithTempo(120.0f, 60, false);
        EXPECT_FALSE(log.contains("engine.startPreviewPlay")) << "nothing to play";
    }

    // Loading another file while previewing stops the preview and starts it on the new file.
    auto first = configuration->setPreview(urlOf(taggedFile(scratch, "a.aif", 2.0, {})));
    configuration->matchMaker()->startPreviewWithTempo(120.0f, 60, false);
    ASSERT_TRUE(configuration->isPreviewing());
    // The first start is cleared away, so the stop and start compared below come from setPreview
    // alone.
    log.clear();
    auto second = configuration->setPreview(urlOf(taggedFile(scratch, "b.aif", 2.0, {})));
    ASSERT_TRUE(second);
    EXPECT_NE(second.get(), first.get());
    EXPECT_EQ(configuration->preview().get(), second.get());
    EXPECT_EQ(log.starting("engine."),
        (std::vector<std::string> { "engine.stopPreviewPlay", "engine.startPreviewPlay" }));
    EXPECT_TRUE(configuration->isPreviewing());
    EXPECT_TRUE(log.contains("preview.forgetAudioSection")) << "the old section leaves";
}

TEST_F(PreviewTests, WithoutAnEngineTheStartAndTheFileEditorPreviewRaiseTheNullReferenceError)
{
    configuration->setCurrentModel(nullptr);
    // From here on the engine and preview pointers of the fixture are off limits, as the match
    // maker has let go of the engine.
    configuration->matchMaker()->setEngine({});
    ASSERT_FALSE(configuration->getEngine());
    // Any exception satisfies these two checks; its type is not looked at.
    EXPECT_ANY_THROW(configuration->startPreviewWithTempo(120.0f));
    EXPECT_ANY_THROW(configuration->setMWEPreviewAudioSection(nullptr));
    // The other operations answer what nil would.
    EXPECT_FALSE(configuration->setPreview(urlOf(taggedFile(scratch, "x.aif", 2.0, {}))));
    EXPECT_FALSE(configuration->isPreviewing());
    EXPECT_EQ(configuration->previewSectionDuration(), 0.0);
    // These two calls have no result to check: the test fails if either throws. Unlike
    // startPreviewWithTempo, startPreview must return quietly without an engine.
    configuration->stopPreview();
    configuration->startPreview();
}

} // namespace
