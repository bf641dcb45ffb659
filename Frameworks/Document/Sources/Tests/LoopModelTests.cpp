// The model root: a new document built from the preferences, rows and patterns kept aligned,
// the lock, the settings and their notifications, and a model that goes with everything it held.

#include "DocumentTestSupport.h"
#include "EngineFakes.h"
#include "LoopFileSupport.h"

#include "AudioSection.h"
#include "AudioSource.h"
#include "CFileAudioSource.h"

#include "AudioTrack.h"
#include "Envelope.h"
#include "EnvelopePoint.h"
#include "LoopGroup.h"
#include "LoopMarkerContainer.h"
#include "LoopModel.h"
#include "LoopParameter.h"
#include "LoopParameterList.h"
#include "LoopPattern.h"
#include "LoopSequence.h"
#include "LoopTimeMapper.h"
#include "LoopTimelineSettings.h"
#include "MTModel.h"
#include "MTTimelineSettings.h"
#include "OutputBus.h"
#include "PlaybackServices.h"
#include "RowInstance.h"
#include "SendBus.h"
#include "ZodiZerivazeriz.h"

#include <TestScratch.h>
#include <TimelineMarker.h>

#include <future>

using namespace doctest;

namespace
{

// Sets a preference for one scope and puts the old value back.
class PreferenceOverride
{
public:
    // The old value is read in the initializer list, before the body writes the new one. Moving
    // the read after setObject would save the override itself, and the destructor would then
    // restore nothing.
    PreferenceOverride(const QString& key, const QVariant& value)
        : m_key(key)
        , m_old(ZodiZerivazeriz::objectForKey(key))
    {
        ZodiZerivazeriz::setObject(value, key);
    }
    // The value goes back even when a failed ASSERT leaves the test early, so one test's
    // preference does not leak into the next.
    ~PreferenceOverride() { ZodiZerivazeriz::setObject(m_old, m_key); }

private:
    // Held by value because the destructor needs the key long after the caller's temporary string
    // is gone.
    QString m_key;
    QVariant m_old;
};

class ModelTest : public DocumentTest
{
protected:
    void SetUp() override
    {
        // The base fixture is set up first, then the preference defaults. Tests that set no
        // override count on these defaults, such as the start timecode and ruler units checked
        // below.
        DocumentTest::SetUp();
        ZodiZerivazeriz::initializeDefaults();
    }
};

// One count per pattern, in pattern order, and an empty vector for a model without patterns.
// Comparing the whole vector shows which pattern fell out of step, where a sum could hide one gain
// against one loss.
std::vector<std::uint32_t> rowInstanceCounts(const LoopModel& model)
{
    std::vector<std::uint32_t> counts;
    for (std::uint32_t index = 0; index < model.numberOfPatterns(); ++index)
        counts.push_back(model.patternAtIndex(index)->numberOfRowInstances());
    return counts;
}

} // namespace

TEST_F(ModelTest, ANewDocumentHasItsOutputBusRowsSequencesAndSettings)
{
    // Must come before the model is made, since the constructor is what reads the preference. 0.5
    // is exact in binary, so the checks on the master output can use plain equality.
    PreferenceOverride gain(QStringLiteral("Default Master Gain"), 0.5f);
    const auto model = std::make_shared<LoopModel>();

    EXPECT_EQ(model->numberOfOutputBusses(), 1u);
    EXPECT_EQ(model->numberOfRows(), 0u);
    EXPECT_EQ(model->numberOfSendBusses(), 0u);
    EXPECT_EQ(model->numberOfPatterns(), 0u);
    EXPECT_EQ(model->description(), QStringLiteral("rows=0, patterns=0, sendBusses=0, outputBusses=1"));
    EXPECT_TRUE(model->valid());

    // The two special rows live outside the list.
    ASSERT_TRUE(model->masterRow());
    ASSERT_TRUE(model->movieAudioRow());
    // An index equal to the number of mixer objects means "not found". A new model has one mixer
    // object, its output bus, so 1 says that neither special row is in the list.
    EXPECT_EQ(model->indexOfMixerObject(model->masterRow().get()), 1u);
    EXPECT_EQ(model->indexOfMixerObject(model->movieAudioRow().get()), 1u);
    EXPECT_EQ(model->masterRow()->model(), model);
    EXPECT_TRUE(model->movieAudioRow()->isAudioTrack());
    EXPECT_EQ(model->patternSequence()->model(), model);
    EXPECT_EQ(model->timeMapper()->videoSequence(), model->videoSequence());

    // One untitled chapter in the podcast container.
    ASSERT_EQ(model->podcastMarkers()->numberOfMarkers(), 1u);
    const auto chapter = model->podcastMarkers()->markerAtIndex(0);
    EXPECT_EQ(chapter->markerType(), 8);
    EXPECT_EQ(chapter->markerUnit(), 1) << "seconds";
    EXPECT_TRUE(chapter->marksPodcastChapter());
    EXPECT_EQ(chapter->title(), QStringLiteral("Untitled Chapter"));
    EXPECT_TRUE(model->podcastMarkers()->isPodcastContainer());
    EXPECT_EQ(model->markers()->numberOfMarkers(), 0u);

    // Master row: volume, a hidden transpose envelope that jumps, the hidden tempo envelope.
    const auto master = model->masterRow();
    EXPECT_TRUE(master->parameters()->parameterByID(0));
    const auto transpose = master->envelopeForParameterID(5);
    ASSERT_TRUE(transpose);
    EXPECT_FALSE(transpose->visible());
    EXPECT_EQ(transpose->envelopePointAtIndex(0)->curve(), 3);
    const auto tempo = model->tempoEnvelope();
    ASSERT_TRUE(tempo);
    // The same convention as for mixer objects: an index below the count proves that the tempo
    // envelope is one of the master row's own. Hidden at the moment and always hidden are separate
    // flags, and only the first is set here.
    EXPECT_LT(master->indexOfEnvelope(tempo.get()), master->numberOfEnvelopes());
    EXPECT_FALSE(tempo->visible());
    EXPECT_FALSE(tempo->alwaysHiddenFromUser());

    const auto output = model->masterOutput();
    // The gain preference has to land in two places, the parameter's current value and the initial
    // value of its envelope. If only one were set, the two would disagree from the start.
    EXPECT_EQ(output->parameterValue(0), 0.5f);
    EXPECT_EQ(output->envelopeForParameterID(0)->initialValue(), 0.5f);

    // Rulers and start timecode from the shipped preferences.
    const auto settings = model->timelineSettings();
    EXPECT_EQ(settings->timeRulerUnits(), 2) << "drop frames";
    EXPECT_EQ(settings->preferredTimeRepresentationUnits(), 3);
    EXPECT_EQ(settings->subdominantTimeRepresentationUnits(), 6);
    // Drop-frame numbering skips two frame numbers a minute except in each tenth minute. An hour
    // is therefore 30 * 3600 - 2 * 54 = 107892 frames, which reads as 01:00:00;00, with the
    // semicolon marking drop frame.
    EXPECT_EQ(model->startTimecodeAsArchivedString(), QStringLiteral("29.970 107892 DF"));
    EXPECT_EQ(model->secondsToString(model->startTimecode()), QStringLiteral("01:00:00;00"));
    EXPECT_EQ(model->loopRange(), (BeatRange { 0.0, 4.0 }));
    EXPECT_TRUE(model->muteMovieAudioOnExport());
    EXPECT_TRUE(model->saveUnusedCoalesced());
    EXPECT_TRUE(model->coalesceVideo());
    EXPECT_EQ(model->mixDestination(), QString());
}

TEST_F(ModelTest, NewDocumentPreferencesAreMendedWhereTheyMust)
{
    // One preference, the value to store in it and a check on the model that results. A key may
    // appear several times, since every case gets its own override and its own model.
    struct Case {
        const char* key;
        QVariant value;
        std::function<void(const LoopModel&)> check;
    };
    // Mended and accepted values sit side by side. A zoom of 0.5 comes out as 0.623 while 1.5
    // passes unchanged; quantization 2 passes unchanged while 9, 16 and 12 become -1, -2 and 0. A
    // change to the mapping has to keep both kinds right.
    const Case cases[] = {
        { "Default Vertical Zoom", 0.5f,
            [](const LoopModel& m) { EXPECT_FLOAT_EQ(m.verticalZoomFactor(), 0.623f); } },
        { "Default Vertical Zoom", 1.5f,
            [](const LoopModel& m) { EXPECT_FLOAT_EQ(m.verticalZoomFactor(), 1.5f); } },
        { "Default Multitrack Document Quantization", 9,
            [](const LoopModel& m) { EXPECT_EQ(m.timelineSettings()->quantization(), -1.0); } },
        { "Default Multitrack Document Quantization", 16,
            [](const LoopModel& m) { EXPECT_EQ(m.timelineSettings()->quantization(), -2.0); } },
        { "Default Multitrack Document Quantization", 12,
            [](const LoopModel& m) { EXPECT_EQ(m.timelineSettings()->quantization(), 0.0); } },
        { "Default Multitrack Document Quantization", 2,
            [](const LoopModel& m) { EXPECT_EQ(m.timelineSettings()->quantization(), 2.0); } },
        // Not a timecode: the document still comes, at its own start, and says why.
        { "Default Start Timecode", QStringLiteral("01:00:00:00"),
            [](const LoopModel& m) { EXPECT_EQ(m.startTimecode(), 0.0); } },
        { "Default Start Timecode", QStringLiteral("25.000 90000 NDF"),
            [](const LoopModel& m) {
                // 90000 frames at 25 a second are 3600 seconds, so the start is again one hour.
                // The NDF mark gives ruler units 3 instead of 2, and a colon before the frames
                // instead of a semicolon.
                EXPECT_EQ(m.timelineSettings()->timeRulerUnits(), 3);
                EXPECT_EQ(m.secondsToString(m.startTimecode()), QStringLiteral("01:00:00:00"));
            } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + c.value.toString().toStdString());
        // Lives for one pass of the loop, so the stored value is back before the next case saves
        // it. The model is made after it and destroyed before it.
        PreferenceOverride preference(QString::fromLatin1(c.key), c.value);
        const auto model = std::make_shared<LoopModel>();
        c.check(*model);
    }
}

TEST_F(ModelTest, AMultitrackModelTakesItsPullDownsAndGangModeFromThePreferences)
{
    {
        // The inner block ends these three overrides before the second model is made, which is why
        // that one sees the shipped values.
        PreferenceOverride audio(QStringLiteral("Default Audio Pulldown"), 1001);
        PreferenceOverride video(QStringLiteral("Default Video Pulldown"), 1000);
        PreferenceOverride podcast(QStringLiteral("podcast track visible"), true);
        const auto model = std::make_shared<MTModel>();
        // The preference is a whole number of thousandths: 1001 stands for a factor of about
        // 1.001, and 1000 for exactly 1. The expected value repeats the float multiplication,
        // because the literal 1.001f could differ in the last bit.
        EXPECT_EQ(model->audioPullDown(), 1001.0f * 0.001f);
        EXPECT_EQ(model->videoPullDown(), 1.0f);
        EXPECT_TRUE(model->podcastTrackVisible());
        EXPECT_EQ(model->multitrackTimelineSettings()->gangEditMode(), 3);
    }
    // With the shipped values: 30/1.001 frames per second, starting at one hour.
    const auto model = std::make_shared<MTModel>();
    // 30 / 1.001 is 29.97002997..., about 0.00003 above the 29.970 written in the archived start
    // timecode. The tight tolerance fails a model that takes the rounded figure as its rate.
    EXPECT_NEAR(model->videoFrameRate(), 30.0 / 1.001, 1e-9);
    EXPECT_TRUE(model->playsAtNativeSpeed());
    EXPECT_FALSE(model->podcastTrackVisible());
    EXPECT_TRUE(model->tracksVisible() && model->sendBussesVisible() && model->outputBussesVisible());
    EXPECT_TRUE(
        model->mixerTracksVisible() && model->mixerSendBussesVisible() && model->mixerOutputBussesVisible());
    EXPECT_TRUE(model->videoTrackVisible());
    EXPECT_EQ(model->secondsToString(model->startTimecode()), QStringLiteral("01:00:00;00"));
}

TEST_F(ModelTest, RowsAndRowInstancesStayAlignedInEveryPattern)
{
    const auto model = std::make_shared<LoopModel>();
    // This row exists before any pattern, so each new pattern has to make a row instance for it.
    // The second row comes after the patterns and tests the other direction, where a new row has
    // to reach every pattern.
    const auto first = model->createRowWithName(QStringLiteral("First"), 0);
    for (const char* name : { "Main", "Verse", "Chorus" })
        model->createPattern(QString::fromLatin1(name), model->numberOfPatterns());
    EXPECT_EQ(rowInstanceCounts(*model), std::vector<std::uint32_t>({ 1, 1, 1 }));

    // Inserted at the front on purpose. Counts alone would also pass if the instances were
    // appended, so the loop below checks that index 0 belongs to the new row and index 1 to the
    // old one in each pattern.
    const auto second = model->createRowWithName(QStringLiteral("Second"), 0);
    EXPECT_EQ(rowInstanceCounts(*model), std::vector<std::uint32_t>({ 2, 2, 2 }));
    for (std::uint32_t index = 0; index < 3; ++index) {
        const auto pattern = model->patternAtIndex(index);
        EXPECT_EQ(pattern->rowInstanceAtIndex(0)->row(), second);
        EXPECT_EQ(pattern->rowInstanceAtIndex(1)->row(), first);
    }
    // The cast is unchecked and relies on createRowWithName having made an AudioTrack.
    EXPECT_EQ(std::static_pointer_cast<AudioTrack>(second)->outputBus(), model->masterOutput());

    // A send bus routes to the master output and takes no row instance.
    const auto send = model->createSendBusWithName(QStringLiteral("Reverb"), 0);
    EXPECT_EQ(std::static_pointer_cast<SendBus>(send)->outputBus(), model->masterOutput());
    EXPECT_EQ(rowInstanceCounts(*model), std::vector<std::uint32_t>({ 2, 2, 2 }));

    // removeRow answers the index the row had, here 0. The test still holds the row, so it can
    // check afterwards that the link to the model was cleared.
    EXPECT_EQ(model->removeRow(second), 0u);
    EXPECT_EQ(rowInstanceCounts(*model), std::vector<std::uint32_t>({ 1, 1, 1 }));
    EXPECT_EQ(model->patternAtIndex(2)->rowInstanceAtIndex(0)->row(), first);
    EXPECT_EQ(second->model(), nullptr);

    // A row that is not there: an error, and every pattern keeps its row instances.
    EXPECT_THROW(model->removeRow(second), Foundation::Exception);
    EXPECT_EQ(rowInstanceCounts(*model), std::vector<std::uint32_t>({ 1, 1, 1 }));
    EXPECT_EQ(model->description(), QStringLiteral("rows=1, patterns=3, sendBusses=1, outputBusses=1"));
}

TEST_F(ModelTest, RefusedFrontInsertionsAndRemovalsKeepEveryObject)
{
    const auto model = std::make_shared<LoopModel>();
    const auto bus = std::make_shared<SendBus>(QStringLiteral("Stray"));
    // A baseline for the two refused calls: an insertion that kept a reference before throwing, or
    // a removal that released one it never held, would change the count.
    const long heldBefore = bus.use_count();
    // With no send buses the only valid insertion index is 0, so 1 lies past the end.
    EXPECT_THROW(model->insertSendBus(bus, 1), Foundation::Exception);
    EXPECT_THROW(model->removeSendBus(bus), Foundation::Exception);
    EXPECT_EQ(bus.use_count(), heldBefore);
    // A null lookup answers the list's count, as any miss does: 0 with no send buses, 1 with one
    // output bus. Reading a row out of range gives null and does not throw.
    EXPECT_EQ(model->indexOfSendBus(nullptr), 0u);
    EXPECT_EQ(model->indexOfOutputBus(nullptr), 1u);
    EXPECT_EQ(model->rowAtIndex(0), nullptr);
    EXPECT_EQ(model->numberOfMixerObjects(), 1u);

    // Starts the record afresh, so the two entries checked at the end come from the calls below:
    // one from the null mixer object, one from asking a document of the wrong kind. Asking without
    // a document adds none.
    assertions.clear();
    EXPECT_EQ(model->indexOfMixerObject(nullptr), 1u);
    EXPECT_EQ(model->multitrackDocument(), nullptr) << "no document, no report";
    FakeDocument other;
    model->setDocument(&other);
    EXPECT_EQ(model->audioFileDocument(), &other) << "answered anyway";
    // The fake is declared after the model and so is destroyed before it. Detaching it here keeps
    // the model from holding a pointer to a dead object.
    model->setDocument(nullptr);
    ASSERT_EQ(assertions.size(), 2u);
    EXPECT_EQ(assertions[0].description, "indexOfMixerObject: mixerObject can't be nil!");
    EXPECT_EQ(assertions[1].description, "Expected audioFile document");
    EXPECT_EQ(assertions[1].file, "Pyrolith/Frameworks/Document/Sources/LoopModel");
}

TEST_F(ModelTest, ADroppedModelReleasesEverythingAndUnlinksWhatSurvives)
{
    // Weak pointers, so that watching an object does not keep it alive. The survivors just below
    // are strong on purpose, to outlive the model.
    std::vector<std::weak_ptr<Foundation::Object>> held;
    std::shared_ptr<LoopRow> survivor;
    std::shared_ptr<LoopPattern> survivingPattern;
    lwtest::ScratchDir scratch;
    const std::string path = (scratch / "Loop.aiff").string();
    // Four seconds described as eight beats, which makes a loop at 120 beats a minute.
    writeLoopFile(path, 4.0, 8);
    // Declared outside the block so that it outlives the model and can be asked for its document
    // count afterwards.
    const auto source = AudioSource::initWithAudioSourceRef(
        loop::CFileAudioSource::create(lwtest::fileURL(path), 0, false, false, false, false));
    {
        const auto model = std::make_shared<MTModel>();
        for (const char* name : { "Main", "Verse", "Chorus" })
            model->createPattern(QString::fromLatin1(name), model->numberOfPatterns());
        survivor = model->createRowWithName(QStringLiteral("Kept"), 0);
        held.push_back(model->createRowWithName(QStringLiteral("Drums"), 1));
        held.push_back(model->createSendBusWithName(QStringLiteral("Reverb"), 0));
        held.push_back(model->createOutputBusWithName(QStringLiteral("Stems"), 1));
        // Starts at pattern 1 because pattern 0 is kept alive by the test. A section in pattern 0
        // would survive with it, so it would not expire and would go on holding the source.
        for (std::uint32_t pattern = 1; pattern < 3; ++pattern) {
            auto section = std::make_shared<AudioSection>(source, 0.0, 8.0);
            model->patternAtIndex(pattern)->rowInstanceAtIndex(1)->addObject(section);
            held.push_back(section);
        }
        // Two sections share the source, yet the count is 1: it counts documents, not uses.
        EXPECT_EQ(source->documentCount(), 1u);
        auto marker = std::make_shared<TimelineMarker>();
        model->markers()->addMarker(marker);
        held.push_back(marker);
        auto chapter = std::make_shared<TimelineMarker>(std::uint8_t(8));
        model->podcastMarkers()->addMarker(chapter);
        held.push_back(chapter);
        // The list holds strong copies, but only until the loop ends. By the close of the block,
        // the local model pointer is the last one the test has to the model.
        for (const auto& object : std::initializer_list<std::shared_ptr<Foundation::Object>> {
                 model->masterRow(), model->movieAudioRow(), model->masterOutput(), model->videoSequence(),
                 model->patternSequence(), model->patternAtIndex(1), model->patternAtIndex(2),
                 model->markers(), model->timeMapper(), model->timelineSettings(),
                 model->patternAtIndex(1)->rowInstanceAtIndex(1) })
            held.push_back(object);
        survivingPattern = model->patternAtIndex(0);
        held.push_back(model);
    }
    // The printed number follows the order of the push_back calls: 0 to 2 are the Drums row and
    // the two buses, 3 and 4 the sections, 5 and 6 the markers, 7 to 17 the list above, 18 the
    // model. Add new objects with that in mind.
    for (std::size_t index = 0; index < held.size(); ++index)
        EXPECT_TRUE(held[index].expired()) << "object " << index;
    EXPECT_EQ(survivor->model(), nullptr);
    EXPECT_EQ(survivingPattern->model(), nullptr);
    EXPECT_EQ(survivingPattern->rowInstanceAtIndex(0)->model(), nullptr);
    EXPECT_EQ(source->documentCount(), 0u);
    // Only the local pointer is left, so both sections have let go of the source.
    EXPECT_EQ(source.use_count(), 1);
}

TEST_F(ModelTest, TheModelLockIsRecursiveAndKeepsOtherThreadsOut)
{
    const auto model = std::make_shared<LoopModel>();
    // The attempt has to run on another thread, since a recursive lock always admits its owner.
    // std::launch::async guarantees that; a deferred task would run inside get() on the calling
    // thread and succeed.
    const auto tryElsewhere = [&model] {
        return std::async(std::launch::async, [&model] {
            const bool taken = model->tryLock();
            // Released on the thread that took it, before that thread ends. Otherwise the lock
            // would stay held by a finished thread.
            if (taken)
                model->unlock();
            return taken;
        }).get();
    };
    // Two locks need two unlocks: after the first unlock the other thread must still be refused.
    model->lock();
    model->lock();
    EXPECT_FALSE(tryElsewhere());
    model->unlock();
    EXPECT_FALSE(tryElsewhere());
    model->unlock();
    EXPECT_TRUE(tryElsewhere());
}

TEST_F(ModelTest, SettingsStoreWhatTheyAreGivenAndAnnounceChanges)
{
    const auto model = std::make_shared<LoopModel>();
    EXPECT_EQ(model->numberOfBeatsPerMeasure(), 4u);
    EXPECT_EQ(model->beatsMultiplier(), 1.0);
    model->setTimeSignature({ 6, 8 });
    EXPECT_EQ(model->numberOfBeatsPerMeasure(), 6u);
    // The multiplier goes from 1 in 4/4 to 2 in 6/8, in step with the bottom number, 8 / 4.
    EXPECT_EQ(model->beatsMultiplier(), 2.0);
    model->setNumberOfBeatsPerMeasure(3);
    EXPECT_EQ(model->timeSignature().numerator, 3);
    EXPECT_EQ(model->timeSignature().denominator, 8) << "the bottom stays";

    NotificationLog log(
        { kZodaDidChangeEnvelopeSelectionModeNotification, kIncomingSyncChangedNotification });
    // Writing back the current mode posts nothing, and neither does the second 2 below. Of the
    // three mode calls only the change to 2 is logged, so the log ends with two entries.
    model->setEnvelopeSelectionMode(model->envelopeSelectionMode());
    model->setEnvelopeSelectionMode(2);
    model->setEnvelopeSelectionMode(2);
    model->setIncomingSyncEnabled(false);
    EXPECT_EQ(log.entries(),
        std::vector<std::string>({ "Zoda Did Change Envelope Selection Mode", "Incoming Sync Changed" }));

    model->setShowGridLines(false);
    EXPECT_FALSE(model->showGridLines());
    EXPECT_FALSE(model->timelineSettings()->showGridlines());

    // The tempo is held by the model and by the first point of the tempo envelope. Both are set
    // before the map is updated, so that it is not worked out from two different tempos.
    const auto setTempo = [&model](float tempo) {
        model->setTempo(tempo);
        model->tempoEnvelope()->envelopePointAtIndex(0)->setValue(tempo);
        model->updateTempoMap();
    };
    setTempo(120.0f);
    // At 120 beats a minute a beat lasts half a second, so 100 pixels a second are 50 a beat. At
    // 60 a beat lasts a full second, and the same 50 pixels a beat become 50 a second.
    model->setPixelsPerSecond(100.0f);
    EXPECT_FLOAT_EQ(model->pixelsPerBeat(), 50.0f);
    EXPECT_FLOAT_EQ(model->pixelsPerSecond(), 100.0f);
    setTempo(60.0f);
    EXPECT_FLOAT_EQ(model->pixelsPerSecond(), 50.0f) << "the beats zoom stays";

    model->setVerticalZoomFactor(0.9f);
    EXPECT_TRUE(model->useMiniViewForZoom());
    // The end is stored even when it lies before the start, so the duration can be negative.
    // Callers must not assume an ordered range.
    model->setLoopRangeEnd(-2.0);
    EXPECT_EQ(model->loopRangeDuration(), -2.0 - model->loopRangeStart()) << "not ordered";
    // The file is cleared first, because the flag is refused only while there is no file to
    // update.
    model->setOriginalFileToUpdate({});
    model->setUpdateOriginalFileOnSave(true);
    EXPECT_FALSE(model->updateOriginalFileOnSave()) << "no file to update";
}

TEST_F(ModelTest, RulerSettersFollowTheLeadingRuler)
{
    // A change to the settings, the units expected after it, and the exact notifications in the
    // order they are posted.
    struct Step {
        const char* what;
        std::function<void(LoopTimelineSettings&)> change;
        int preferred, subdominant;
        std::vector<std::string> posted;
    };
    const std::string preferred = "LoopDidChangePreferredTimeRepresentationUnits";
    const std::string subdominant = "LoopDidChangeSubdominantTimeRepresentationUnits";
    const std::string dominant = "LoopDidChangeDominantRuler";
    // Ruler units set the units on the time side, which is subdominant while the beats lead and
    // preferred while the time leads. Units 5 give 1, and units 2 give 6.
    const std::vector<Step> steps = {
        { "ruler units 5 while the beats lead", [](auto& s) { s.setTimeRulerUnits(5); }, 0, 1,
            { subdominant } },
        { "the time ruler leads", [](auto& s) { s.setDominantRuler(1); }, 1, 3,
            { preferred, subdominant, dominant } },
        { "leading again posts nothing", [](auto& s) { s.setDominantRuler(1); }, 1, 3, {} },
        { "drop frames while the time leads", [](auto& s) { s.setTimeRulerUnits(2); }, 6, 3, { preferred } },
        { "an unknown unit keeps the units", [](auto& s) { s.setTimeRulerUnits(9); }, 6, 3, {} },
        { "the beats lead again", [](auto& s) { s.setDominantRuler(0); }, 3, 0,
            { preferred, subdominant, dominant } },
        { "an unknown unit copies the preferred units", [](auto& s) { s.setTimeRulerUnits(9); }, 3, 3,
            { subdominant } },
    };
    // One object for all steps: each starts from what the one before left, so the steps can't be
    // reordered or run alone.
    LoopTimelineSettings settings;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // A new log for each step, made before the change, so that it holds that step's
        // notifications alone.
        NotificationLog log({ QString::fromStdString(preferred), QString::fromStdString(subdominant),
            QString::fromStdString(dominant) });
        step.change(settings);
        EXPECT_EQ(settings.preferredTimeRepresentationUnits(), step.preferred);
        EXPECT_EQ(settings.subdominantTimeRepresentationUnits(), step.subdominant);
        EXPECT_EQ(log.entries(), step.posted);
    }
}

TEST_F(ModelTest, ObjectsFindThemselvesThroughTheModel)
{
    const auto model = std::make_shared<LoopModel>();
    model->createPattern(QStringLiteral("Main"), 0);
    model->createPattern(QStringLiteral("Verse"), 1);
    const auto a = model->createRowWithName(QStringLiteral("A"), 0);
    const auto b = model->createRowWithName(QStringLiteral("B"), 1);

    // The time base of a row reaches its row instance in the first pattern only.
    const auto timeBases = [&model](std::uint32_t rowIndex) {
        return std::make_pair(model->patternAtIndex(0)->rowInstanceAtIndex(rowIndex)->timeBase(),
            model->patternAtIndex(1)->rowInstanceAtIndex(rowIndex)->timeBase());
    };
    // Read before any change, so the test does not depend on what time base the second pattern
    // starts with.
    const std::int32_t untouched = timeBases(1).second;
    b->setTimeBase(loop::kTimeBaseSeconds);
    // The conversion gives both pairs the same type, as make_pair would otherwise deduce it from
    // the constant.
    EXPECT_EQ(timeBases(1), std::make_pair(std::int32_t(loop::kTimeBaseSeconds), untouched));
    b->setTimeBase(loop::kTimeBaseBeats);
    EXPECT_EQ(timeBases(1), std::make_pair(std::int32_t(loop::kTimeBaseBeats), untouched));
    EXPECT_EQ(timeBases(0).first, loop::kTimeBaseBeats);

    // A group's row leaves the row instances at its index in the group's model.
    auto group = std::make_shared<LoopGroup>(QStringLiteral("Group"));
    // The group gets a plain pointer to the model, through which it reaches the row instances. It
    // is cleared again at the end of this part.
    group->setModel(model.get());
    group->appendRow(a);
    group->appendRow(b);
    // Row b has index 1 both in the group and in the model, so the instances at index 1 go. The
    // check after the counts makes sure that those left belong to a.
    EXPECT_EQ(group->removeRow(b), 1u);
    EXPECT_EQ(rowInstanceCounts(*model), std::vector<std::uint32_t>({ 1, 1 }));
    EXPECT_EQ(model->patternAtIndex(1)->rowInstanceAtIndex(0)->row(), a);
    group->setModel(nullptr);

    // An output bus asks the engine by its index among the output buses.
    const auto stems
        = std::static_pointer_cast<OutputBus>(model->createOutputBusWithName(QStringLiteral("Stems"), 1));
    // Records each index it is asked for and answers with an empty reference, which is why both
    // buses report that they are not connected.
    struct Services : PlaybackServices {
        loop::IEngineTrackBaseRef getOutputBusForRow(int index) override
        {
            asked.push_back(index);
            return {};
        }
        std::vector<int> asked;
    };
    auto services = std::make_shared<Services>();
    InstallPlaybackServices(services);
    EXPECT_FALSE(stems->isConnected());
    EXPECT_FALSE(model->masterOutput()->isConnected());
    InstallPlaybackServices(nullptr);
    // Stems is asked for as 1 and the master output as 0, once each. The two rows in the model do
    // not shift these numbers.
    EXPECT_EQ(services->asked, std::vector<int>({ 1, 0 }));
}

TEST_F(ModelTest, AUserRateThatCannotDropFramesMovesTheRulerToNonDrop)
{
    const auto model = std::make_shared<LoopModel>();
    // The rest proves something only if the ruler starts on drop frames, so the test stops here
    // otherwise.
    ASSERT_EQ(model->timelineSettings()->timeRulerUnits(), 2);
    EXPECT_TRUE(model->videoIsDropFrame()) << "no video: the ruler decides";
    model->timeMapper()->setUserSpecifiedFrameRate(25.0);
    EXPECT_EQ(model->timelineSettings()->timeRulerUnits(), 3);
    EXPECT_FALSE(model->videoIsDropFrame());
}

TEST_F(ModelTest, ARowParameterFindsItsEngineTrackByTheRowsPlaceInTheList)
{
    // Declared before the model, so it is still there when the model is destroyed.
    FakeDocument document;
    const auto model = std::make_shared<LoopModel>(&document);
    model->createRowWithName(QStringLiteral("A"), 0);
    const auto b = model->createRowWithName(QStringLiteral("B"), 1);
    auto services = std::make_shared<FakePlaybackServices>();
    InstallPlaybackServices(services);
    const auto volume = b->parameters()->parameterByID(0);
    ASSERT_TRUE(volume);
    // The result is ignored; the call is made for the row index it passes to the fake services.
    volume->_getEngineParameter();
    const auto bus = model->createSendBusWithName(QStringLiteral("Reverb"), 0);
    bus->parameters()->parameterByID(0)->_getEngineParameter();
    InstallPlaybackServices(nullptr);
    // Row B is second in the list and asks for 1. The send bus is first among the sends, but its
    // index follows the two rows: 2 + 0 = 2.
    EXPECT_EQ(services->askedRows, std::vector<int>({ 1, 2 }));
}
