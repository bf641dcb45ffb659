// The timeline markers of the tagging window: marker gestures as undoable tag-set edits, tag-set
// changes moving the markers back, and the recomputation after a beat count or time signature
// change.

#include "PreviewWindowTestSupport.h"

#include "KQMainBundle.h"

#include <AudioSource.h>
#include <BasicTimelineCoordinator.h>

#include <QLineEdit>

using namespace taggertest;

namespace
{

// Marker types as the TimelineMarker constructor and markersOfType take them. Both kinds share the
// timeline's marker list, so the tests filter by type before they count or compare.
constexpr std::uint8_t kTransient = 0;
constexpr std::uint8_t kSyncPoint = 7;

class MarkerTest : public PreviewWindowTest
{
protected:
    // A 2-second loop of 4 beats (88200 frames) with transients at the frames given.
    std::string loopWithTransients(const std::string& name, std::vector<std::uint32_t> frames,
        std::int16_t top = 4, std::int16_t bottom = 4, std::uint32_t beats = 4)
    {
        // At 88200 frames for 4 beats one beat is 22050 frames, so a transient at frame 44100
        // shows at beat 2.0 and one at 66150 at beat 3.0. The expected positions in the tests rest
        // on this.
        LoopDescription d;
        d.transients = std::move(frames);
        d.timeTop = top;
        d.timeBottom = bottom;
        d.beats = beats;
        return loopFile(name, d, 2.0);
    }
    // Puts the marker in the current source's list. Tests that need it on the timeline select the
    // file again afterwards, so that the preview is built with the sync point in it.
    std::shared_ptr<TimelineMarker> syncPointAt(double seconds)
    {
        auto marker = std::make_shared<TimelineMarker>(kSyncPoint);
        marker->setMarkerUnit(1);
        marker->setBasicMarkerDisplayType(kSyncPoint);
        current()->addSyncMarker(marker);
        marker->setPositionInSeconds(seconds);
        return marker;
    }
    // The user drags marker to beats and lets go, as the markers row reports it.
    void drag(const std::shared_ptr<TimelineMarker>& marker, double beats)
    {
        // The position has to change before the notification is posted: the notification carries
        // the marker alone, with neither the old nor the new position, so the receiver can learn
        // the new one only from the marker.
        marker->setPosition(beats);
        Foundation::NotificationCenter::defaultCenter().postNotificationName(kBasicMarkerChangeNotification,
            static_cast<const Foundation::Object*>(&model()),
            { { QStringLiteral("Marker"), QVariant::fromValue<Foundation::ObjectRef>(marker) } });
    }
    // Reads the list held by the source file's parser, which is separate from the tag set that
    // samples() reports. After an edit, compare the two once endEvent() has run.
    std::vector<std::uint32_t> parserFrames() const
    {
        std::vector<std::uint32_t> out;
        for (const auto& entry : current()->audioSource()->sourceRef()->getParser()->transients())
            out.push_back(entry.frame);
        return out;
    }
    // Positions are in beats and in the order markersOfType gives. The tests compare them with
    // ascending lists, so a marker out of order fails just as a missing one does.
    std::vector<double> transientPositions() const
    {
        std::vector<double> out;
        for (const auto& marker : markersOfType(kTransient))
            out.push_back(marker->position());
        return out;
    }
    BasicTimelineCoordinator& coordinator() const { return *c().timeline->coordinator(); }
};

TEST_F(MarkerTest, MarkersAreMadeOnlyOnOneLoopFile)
{
    LoopDescription oneShot;
    oneShot.loopType = loop::BasicInfo::kOneShot;
    const std::string shot = loopFile("Shot.aif", oneShot, 1.0);
    const std::string loop = loopWithTransients("Loop.aif", { 22050, 44100 });
    const std::string other = loopWithTransients("Other.aif", { 22050, 44100 });

    select(shot);
    // Taken before the double-click, so that a refused creation can be shown to leave the tag set
    // exactly as it was.
    const auto shotTransients = current()->transients();
    EXPECT_FALSE(ui->shouldCreateMarker());
    EXPECT_FALSE(coordinator().createMarkerAtPosition(1.0)); // a double-click on a one-shot
    EXPECT_TRUE(markersOfType(kTransient).empty());
    EXPECT_EQ(current()->transients(), shotTransients);

    select(loop);
    EXPECT_TRUE(ui->shouldCreateMarker());
    EXPECT_TRUE(ui->shouldRemoveMarker());

    ui->multipleFilesSelected({ QString::fromStdString(loop), QString::fromStdString(other) });
    EXPECT_FALSE(ui->shouldCreateMarker());
    EXPECT_FALSE(ui->shouldRemoveMarker());
    // A marker that arrives anyway changes no tag set.
    auto stray = std::make_shared<TimelineMarker>(kTransient);
    // Both loops were written with two transients, so a stray marker applied to either tagger
    // would show up as a count of 3.
    stray->setPosition(1.0);
    ui->didCreateMarker(stray);
    for (const auto& tagger : document->currentTaggers())
        EXPECT_EQ(tagger->numberOfTransients(), 2u);

    ui->noFileSelected();
    EXPECT_FALSE(ui->shouldCreateMarker());
}

TEST_F(MarkerTest, ANilMarkerIsAnAssertionFailure)
{
    select(loopWithTransients("Loop.aif", {}));
    ui->didCreateMarker(nullptr);
    ui->didRemoveMarker(nullptr);
    // One failure is expected from each of the two calls. The size is asserted first, since the
    // loop below would pass on an empty list.
    ASSERT_EQ(assertions.size(), 2u);
    for (const QString& text : assertions)
        EXPECT_EQ(text, "Invalid parameter not satisfying: marker");
}

TEST_F(MarkerTest, AMarkerMadeOnTheTimelineIsAnUndoableUserTransient)
{
    select(loopWithTransients("Loop.aif", { 44100, 66150 }));
    const auto made = coordinator().createMarkerAtPosition(1.0); // 1 of 4 beats in 88200 frames
    ASSERT_TRUE(made);
    // Beat 1.0 becomes sample 22050 and is sorted in before the two from the file. The second
    // value of the new transient is 1, the same as that of its neighbours.
    EXPECT_EQ(
        current()->transients(), (std::vector<KQTransient> { { 22050, 1 }, { 44100, 1 }, { 66150, 1 } }));
    EXPECT_EQ(undo().undoActionName(), KQLocalizedString("KQ_ADD_TRANSIENT"));
    EXPECT_EQ(markersOfType(kTransient).size(), 3u); // the one made, no second one for it
    // The new sample is the lowest, hence index 0. The marker must be the very object the
    // coordinator returned, not a replacement made when the tag set changed.
    EXPECT_EQ(ui->markerForTransientAtIndex(0), made);
    endEvent();

    undo().undo();
    EXPECT_EQ(samples(), (std::vector<std::int32_t> { 44100, 66150 }));
    EXPECT_EQ(transientPositions(), (std::vector<double> { 2.0, 3.0 }));
    undo().redo();
    EXPECT_EQ(samples(), (std::vector<std::int32_t> { 22050, 44100, 66150 }));
    EXPECT_EQ(transientPositions(), (std::vector<double> { 1.0, 2.0, 3.0 }));
}

TEST_F(MarkerTest, UndoingTheRemovalOfATransientBringsItsMarkerBackOnce)
{
    select(loopWithTransients("Loop.aif", { 22050, 44100 }));
    const auto marker = ui->markerForTransientAtIndex(0);
    ASSERT_TRUE(marker);
    markers().removeMarker(marker); // as the timeline does before it tells its delegate
    // The marker is already out of the model here, so undo has to restore both the tag and a
    // marker for it.
    ui->didRemoveMarker(marker);
    EXPECT_EQ(samples(), std::vector<std::int32_t> { 44100 });
    EXPECT_EQ(undo().undoActionName(), KQLocalizedString("KQ_REMOVE_TRANSIENT"));
    EXPECT_EQ(transientPositions(), std::vector<double> { 2.0 });
    endEvent();

    undo().undo();
    EXPECT_EQ(samples(), (std::vector<std::int32_t> { 22050, 44100 }));
    // A marker restored twice, once by the undo and once by the tag-set change, would read 1.0,
    // 1.0, 2.0 here.
    EXPECT_EQ(transientPositions(), (std::vector<double> { 1.0, 2.0 }));
    undo().redo();
    // Nobody calls removeMarker on redo, so the marker has to go because the tag set changed.
    EXPECT_EQ(transientPositions(), std::vector<double> { 2.0 });
}

TEST_F(MarkerTest, RemovingASyncPointMarkerRemovesTheSourcesSyncPoint)
{
    const std::string file = loopWithTransients("Loop.aif", { 44100, 66150 });
    select(file);
    const auto sync = syncPointAt(0.5);
    select(file); // shown again: the sync point is on the timeline
    ASSERT_EQ(markersOfType(kSyncPoint).size(), 1u);
    // Ends the event that holds the setup, so that the undo below takes back the removal and not
    // the adding of the sync point as well.
    endEvent();
    markers().removeMarker(sync);
    ui->didRemoveMarker(sync);
    EXPECT_TRUE(current()->syncMarkers().empty());
    EXPECT_EQ(undo().undoActionName(), KQLocalizedString("KQ_REMOVE_SYNC_POINT_MARKER"));
    EXPECT_EQ(samples(), (std::vector<std::int32_t> { 44100, 66150 }));

    // Undo and redo show on the timeline, not only in the source's list.
    endEvent();
    undo().undo();
    // The pointers are compared, so undo has to bring back the same marker object and not an equal
    // copy.
    EXPECT_EQ(current()->syncMarkers(), (std::vector<std::shared_ptr<TimelineMarker>> { sync }));
    EXPECT_EQ(markersOfType(kSyncPoint), (std::vector<std::shared_ptr<TimelineMarker>> { sync }));
    undo().redo();
    EXPECT_TRUE(current()->syncMarkers().empty());
    EXPECT_TRUE(markersOfType(kSyncPoint).empty());
}

TEST_F(MarkerTest, ASyncPointIsInsertedAtTheShownPlayhead)
{
    select(loopWithTransients("Loop.aif", {}));
    // The playhead is set in beats while the sync point is checked in seconds: with 4 beats in 2
    // seconds, beat 2.0 lies at 1 second.
    ui->setPlayhead(2.0);
    ui->insertSyncPointMarker();
    // A copy of the list, which keeps the marker alive and syncs.front() valid after undo has
    // emptied the source's own list.
    const auto syncs = current()->syncMarkers();
    ASSERT_EQ(syncs.size(), 1u);
    EXPECT_NEAR(syncs.front()->positionInSeconds(), model().beatsToSeconds(2.0), 1e-9);
    EXPECT_EQ(undo().undoActionName(), KQLocalizedString("KQ_INSERT_SYNC_POINT_MARKER"));
    EXPECT_TRUE(markers().isMarkerInModel(syncs.front()));
    endEvent();

    undo().undo();
    EXPECT_TRUE(current()->syncMarkers().empty());
    EXPECT_FALSE(markers().isMarkerInModel(syncs.front()));
    undo().redo();
    EXPECT_TRUE(markers().isMarkerInModel(syncs.front()));
    EXPECT_TRUE(current()->isEdited());
}

// Dragging a transient's marker moves that transient of the tag set and of the parser, and
// nothing else, whatever else the model's marker list holds; undo and redo move the same marker.
TEST_F(MarkerTest, DraggingATransientMovesThatTransientOnly)
{
    struct Case {
        const char* name;
        std::vector<std::uint32_t> frames;
        std::int32_t added; // a second transient the tag set is given at a sample it holds; 0: none
        double syncSeconds; // below 0: none
        std::size_t dragged; // index of the transient whose marker is dragged
        std::vector<std::int32_t> after; // the tag set after the drag to 3.5 beats (77175)
    };
    // The drop at 3.5 beats is 3.5 * 22050 = 77175, beyond every other sample used here, so the
    // dragged transient always ends up last. In the first case 44100 at index 1 leaves its place,
    // 66150 moves down to index 1 and 77175 takes index 2.
    const Case cases[] = {
        { "sync point before it", { 22050, 44100, 66150 }, 0, 0.25, 1, { 22050, 66150, 77175 } },
        { "sync point at its place", { 22050, 44100, 66150 }, 0, 1.0, 1, { 22050, 66150, 77175 } },
        { "sync points before and after", { 11025, 44100 }, 0, 0.1, 0, { 44100, 77175 } },
        { "two transients at one sample", { 22050, 44100, 66150 }, 44100, 0.25, 1,
            { 22050, 44100, 66150, 77175 } },
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const std::string file = loopWithTransients(std::string(k.name) + ".aif", k.frames);
        select(file);
        if (k.syncSeconds >= 0) {
            syncPointAt(k.syncSeconds);
            // 1.9 seconds is beat 3.8, after the drop point, while the first sync point at 0.1
            // seconds is beat 0.2, before both transients. Marker-list indexes and transient
            // indexes therefore differ.
            if (k.dragged == 0)
                syncPointAt(1.9);
            select(file);
        }
        if (k.added)
            current()->insertTransientValue(k.added, 1);
        // Read after the extra transient is inserted, so undo must return to a list that still
        // holds 44100 twice in the last case.
        const std::vector<std::int32_t> before = samples();
        const auto marker = ui->markerForTransientAtIndex(k.dragged);
        ASSERT_TRUE(marker);
        const double from = marker->position();
        // Keeps the setup and the drag in separate events, so that one undo reverts the drag and
        // leaves the inserted transient in place.
        endEvent();

        drag(marker, 3.5);
        EXPECT_EQ(samples(), k.after);
        EXPECT_EQ(undo().undoActionName(), KQLocalizedString("KQ_CHANGE_TRANSIENT"));
        endEvent(); // the parser takes the list
        // The tag set holds signed samples and the parser unsigned frames, so the expected list is
        // converted before it is compared.
        const std::vector<std::uint32_t> parsed(k.after.begin(), k.after.end());
        EXPECT_EQ(parserFrames(), parsed);
        // One marker for each distinct sample, each where its transient is.
        std::vector<double> expected;
        for (const std::int32_t sample : k.after)
            if (expected.empty() || expected.back() != current()->transientValueToBeats(sample))
                expected.push_back(current()->transientValueToBeats(sample));
        // Where two transients shared 44100, one marker stood for both. Once it is dragged away,
        // the transient left behind needs a marker of its own, giving beats 1, 2, 3 and 3.5.
        EXPECT_EQ(transientPositions(), expected);
        // The dragged marker must stay tied to its transient although the index has changed from
        // k.dragged to the last one. Otherwise a second drag would move the wrong transient.
        EXPECT_EQ(ui->markerForTransientAtIndex(k.after.size() - 1), marker);

        undo().undo();
        EXPECT_EQ(samples(), before);
        EXPECT_DOUBLE_EQ(marker->position(), from);
        undo().redo();
        EXPECT_EQ(samples(), k.after);
        EXPECT_DOUBLE_EQ(marker->position(), 3.5);
        EXPECT_EQ(ui->markerForTransientAtIndex(k.after.size() - 1), marker);
        ui->noFileSelected();
        endEvent();
    }
}

TEST_F(MarkerTest, DraggingASyncPointCountsAnEdit)
{
    const std::string file = loopWithTransients("Loop.aif", { 44100, 66150 });
    select(file);
    const auto sync = syncPointAt(0.5);
    select(file);
    endEvent();
    // From beat 1.0 (0.5 seconds) to beat 1.5. The same notification serves both marker types, so
    // the transients are checked to be unchanged.
    drag(sync, 1.5);
    EXPECT_EQ(undo().undoActionName(), KQLocalizedString("KQ_CHANGE_SYNC_POINT_MARKER"));
    EXPECT_EQ(samples(), (std::vector<std::int32_t> { 44100, 66150 }));
}

// A 2-second loop given 8 beats: the section, the implied tempo, the parser and the markers.
TEST_F(MarkerTest, BeatCountAndTimeSignatureRecomputeThePreview)
{
    struct Case {
        const char* name;
        std::int16_t top, bottom;
        float tempo;
        double section;
        double transientBeats; // where the transient at 0.5 seconds lies
    };
    // Tempo and section length count quarter notes. In 4/4, 8 beats in 2 seconds give 240 and a
    // section of 8. In 6/8 the 8 beats are eighths, which make 4 quarters, so the tempo is 120 and
    // the section 4. The transient at 0.5 seconds then lies at 0.5 * 240 / 60 = 2 or 0.5 * 120 /
    // 60 = 1.
    const Case cases[] = {
        { "4/4", 4, 4, 240.0f, 8.0, 2.0 },
        { "6/8", 6, 8, 120.0f, 4.0, 1.0 },
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        select(loopWithTransients(
            std::string("Loop ") + std::to_string(k.top) + ".aif", { 22050, 66150 }, k.top, k.bottom, 4));
        current()->setNumberOfBeats(8);
        // The tempo, section, parser and fields are read after the event has ended, as the tag
        // change alone is not yet expected to have reached them.
        endEvent();
        EXPECT_FLOAT_EQ(model().tempo(), k.tempo);
        EXPECT_NEAR(c().fileTempoField->text().toDouble(), k.tempo, 0.001);
        ASSERT_TRUE(ui->currentSection());
        EXPECT_DOUBLE_EQ(ui->currentSection()->duration(), k.section);
        const auto parser = current()->audioSource()->sourceRef()->getParser();
        EXPECT_EQ(parser->numberOfBeats(), 8u);
        std::int16_t top = 0, bottom = 0;
        parser->getTimeSignature(top, bottom);
        // The parser is expected to report 4/4 in both cases, the 6/8 loop included, so these
        // values are not taken from the case table.
        EXPECT_EQ(top, 4);
        EXPECT_EQ(bottom, 4);
        EXPECT_EQ(c().numberBeatsField->text(), "8");
        ASSERT_EQ(transientPositions().size(), 2u);
        EXPECT_NEAR(transientPositions().front(), k.transientBeats, 1e-6);
        // Frame 66150 is 1.5 seconds, three times as far in as 22050, and this ratio holds at
        // either tempo.
        EXPECT_NEAR(transientPositions().back(), 3 * k.transientBeats, 1e-6);
    }
}

TEST_F(MarkerTest, ATimeSignatureChangeRecomputesThePreview)
{
    // The file starts with 8 beats in 4/4, which is 240 and a section of 8. Changing the signature
    // alone must halve both, ending at the same numbers as the 6/8 case above.
    select(loopWithTransients("Loop.aif", { 22050, 66150 }, 4, 4, 8));
    current()->setTimeSignatureTag(3); // 6/8
    endEvent();
    EXPECT_FLOAT_EQ(model().tempo(), 120.0f);
    EXPECT_DOUBLE_EQ(ui->currentSection()->duration(), 4.0);
    ASSERT_EQ(transientPositions().size(), 2u);
    // The transient stays at 0.5 seconds; its place in beats drops from 2 to 1 because the tempo
    // has halved.
    EXPECT_NEAR(transientPositions().front(), 1.0, 1e-6);
}

} // namespace
