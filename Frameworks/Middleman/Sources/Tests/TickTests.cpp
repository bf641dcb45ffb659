// The 0.05-second tick, run one tick at a time on the test's thread (the thread operates
// non-real-time) against a test model and a fake engine at 120 beats per minute, where the
// look-ahead is the playhead plus 0.3 beats.

#include "MiddlemanTestSupport.h"

#include "ExportManager.h"
#include "RecordingManager.h"

#include <AudioSource.h>
#include <CException.h>
#include <LoopPattern.h>
#include <MediaManager.h>

#include <AppKit/ApplicationDefinedEvent.h>

#include <TestScratch.h>
#include <ToolOutput.h>

#include <QUrl>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <thread>

using namespace mmtest;

namespace
{

// Counts the application-defined events of one subtype that reach the application object.
class EventCounter : public QObject
{
public:
    explicit EventCounter(short subtype)
        : m_subtype(subtype)
    {
        qApp->installEventFilter(this);
    }
    ~EventCounter() override { qApp->removeEventFilter(this); }
    // A filter on the application object sees the events of other objects too, so the receiver is
    // ignored. The type is tested before the cast, which is valid only for application-defined
    // events.
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == AppKit::ApplicationDefinedEvent::qtType()
            && static_cast<AppKit::ApplicationDefinedEvent*>(event)->subtype() == m_subtype)
            ++count;
        // False lets the event go on to its receiver, so counting changes nothing for the program.
        return false;
    }
    int count = 0;

private:
    short m_subtype;
};

class TickTests : public FrameworkTest
{
protected:
    void SetUp() override
    {
        FrameworkTest::SetUp();
        pattern()->setDuration(4.0); // an end of song at beat 4
        model->setLoopTransport(false);
        middleMan->prerollSequencer(model.get(), 0.0);
        sequencer().start();
        // Drops what the preroll and the start logged, so that a test sees only calls made after
        // the set-up.
        log.clear();
    }
    void TearDown() override
    {
        // The recording manager is a shared instance, so a flag left on would carry over into the
        // next test.
        RecordingManager::sharedInstance()->setRecordingForTesting(false);
        configuration->exportManager()->setExportInProgressForTesting(false);
        FrameworkTest::TearDown();
    }

    MiddleManSequencer& sequencer() { return *middleMan->thread()->sequencer(); }
    std::shared_ptr<LoopPattern> pattern() { return model->patternAtIndex(0); }

    // One tick with the playhead at beats; answers the slices it buffered, as "to@offset".
    std::vector<std::string> tickAt(double beats)
    {
        engine->position = beats;
        // Cleared before the tick and not after it: a test can still look through this tick's
        // calls once tickAt has returned.
        log.clear();
        middleMan->thread()->threadRunOnce();
        return slices();
    }

    // Pairs each buffered slice with the engine offset logged directly after it. An entry without
    // a number counts as 0, and so does a missing offset entry: "sequencer.bufferSliceEngineTo
    // 1.3" followed by a bare "sequencer.sendToEngineOffset" gives "1.3@0".
    std::vector<std::string> slices() const
    {
        std::vector<std::string> found;
        const auto entries = log.entries();
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (entries[i].rfind("sequencer.bufferSliceEngineTo", 0) == 0) {
                // 30 is the length of the call's name plus the space before its argument; for the
                // offset entry below it is 29.
                const std::string to = entries[i].size() > 30 ? entries[i].substr(30) : "0";
                std::string offset = "0";
                if (i + 1 < entries.size() && entries[i + 1].rfind("sequencer.sendToEngineOffset", 0) == 0
                    && entries[i + 1].size() > 29)
                    offset = entries[i + 1].substr(29);
                found.push_back(to + "@" + offset);
            }
        return found;
    }

    // Matches by prefix, so a name without its argument finds the call with any value.
    bool logged(const std::string& prefix) const
    {
        for (const auto& entry : log.entries())
            if (entry.rfind(prefix, 0) == 0)
                return true;
        return false;
    }
};

using Slices = std::vector<std::string>;

} // namespace

TEST_F(TickTests, WithTheTransportStoppedOnlyThePreviewedFileIsPrefetched)
{
    lwtest::ScratchDir scratch;
    const std::string path = (scratch / "hit.wav").string();
    lwtest::commandOutput("sox -n -r 44100 -c 1 -b 16 '" + path + "' synth 1 sine 440 2>&1");
    auto source = std::dynamic_pointer_cast<AudioSource>(MediaManager::sharedMediaManager()->loadWithURL(
        QUrl::fromLocalFile(QString::fromStdString(path)), false));
    ASSERT_TRUE(source);
    ASSERT_EQ(source->sourceType(), 1); // a file without a loop description is a one-shot
    configuration->matchMaker()->setPreview(source);
    // SetUp started the sequencer; this test needs the transport stopped.
    sequencer().stop();
    recordAll = true;

    engine->previewing = false;
    EXPECT_EQ(tickAt(2.0), Slices {});
    EXPECT_EQ(log.entries(), std::vector<std::string> {}); // not previewing: nothing at all

    engine->previewing = true;
    EXPECT_EQ(tickAt(2.0), Slices {});
    EXPECT_EQ(log.entries(), std::vector<std::string> { "readAhead.updateCaches" });
    // The match maker lets go of the source before the shared media manager is reset, so the
    // scratch file does not stay loaded for later tests.
    configuration->matchMaker()->setPreview(nullptr);
    MediaManager::resetSharedInstanceForTesting();
}

TEST_F(TickTests, BelowATenthOfABeatMIDIClockGoesOutAndNothingIsBuffered)
{
    EXPECT_EQ(tickAt(0.05), Slices {});
    EXPECT_EQ(log.entries(), std::vector<std::string> { "sync.sendSyncTill 0.05" });
    // The playhead at 1 plus the look-ahead of 0.3 gives a slice up to 1.3; no loop has wrapped,
    // so its offset is 0.
    EXPECT_EQ(tickAt(1.0), Slices { "1.3@0" });
    EXPECT_TRUE(logged("sync.sendSyncTill 1"));
    EXPECT_TRUE(logged("surfaces.time 1.3"));
}

TEST_F(TickTests, PastTheEndOfASongOneEventATickExceptWhileRecordingOrExporting)
{
    EventCounter ends(7);
    tickAt(3.0);
    // The events are queued, so they are counted only once the event loop has run.
    QCoreApplication::processEvents();
    EXPECT_EQ(ends.count, 0);
    tickAt(5.0);
    tickAt(5.5);
    QCoreApplication::processEvents();
    // One event for each of the two ticks past beat 4; the tick at 3 gave none.
    EXPECT_EQ(ends.count, 2);

    RecordingManager::sharedInstance()->setRecordingForTesting(true);
    tickAt(6.0);
    // Recording goes off before the export goes on, so each flag has to hold back the event by
    // itself.
    RecordingManager::sharedInstance()->setRecordingForTesting(false);
    configuration->exportManager()->setExportInProgressForTesting(true);
    EXPECT_EQ(tickAt(6.5), Slices { "6.8@0" });
    QCoreApplication::processEvents();
    EXPECT_EQ(ends.count, 2);
    EXPECT_TRUE(sequencer().silenceScheduled());
    EXPECT_EQ(sequencer().silenceFrom(), 4.0);
}

TEST_F(TickTests, TheSongLoopWrapsOnTimeAndRestartsAtTheLookAheadWhenLate)
{
    model->setLoopTransport(true);
    // With an empty loop range the whole pattern is the loop, so the cases wrap every 4 beats.
    model->setLoopRange({ 0.0, 0.0 });
    struct Case {
        const char* what;
        double offset;
        double playhead;
        Slices expected;
        double offsetAfter;
        bool resync;
    } cases[] = {
        { "not yet at the end", 0.0, 3.0, { "3.3@0" }, 0.0, false },
        { "on time: buffered to the end, then from the next pass", 0.0, 3.8, { "4@0", "4.1@4" }, 4.0, false },
        { "a quarter second late (0.5 beats): restart at the look-ahead", 0.0, 4.3, { "4.6@4.6" }, 4.6,
            true },
        { "a later pass", 4.0, 7.9, { "8@4", "8.2@8" }, 8.0, false },
    };
    // The countdown stays at 15 after the late case, so the expectation has to stay true for the
    // rows after it. This makes the order of the rows matter.
    bool resynced = false;
    for (const Case& c : cases) {
        // Each row sets its own offset and does not depend on where the row before it ended. In
        // the last one the offset 4 puts the end at beat 8, and the look-ahead of 8.2 crosses it.
        sequencer().setMainTimelineLoopOffset(c.offset, true);
        EXPECT_EQ(tickAt(c.playhead), c.expected) << c.what;
        EXPECT_DOUBLE_EQ(sequencer().mainTimelineLoopOffset(), c.offsetAfter) << c.what;
        resynced = resynced || c.resync;
        // Only a late wrap asks the video to resynchronise.
        EXPECT_EQ(sequencer().countdownToResyncronizeVideo() == 15, resynced) << c.what;
    }
}

TEST_F(TickTests, ALoopRegionSeveralLengthsBehindIsCaughtUpInOneTick)
{
    model->setLoopTransport(true);
    model->setLoopRange({ 2.0, 4.0 });
    sequencer().setMainTimelineLoopOffset(0.0, true);
    // The look-ahead at 13.3 is past the end (4) by 4.65 loop lengths: buffered to the end, then
    // the offset moves by five lengths in one step.
    EXPECT_EQ(tickAt(13.0), (Slices { "4@0", "13.3@10" }));
    // Four lengths of 2 would leave the look-ahead at 13.3 - 8 = 5.3, still past the end; five
    // bring it to 3.3, inside the region from 2 to 4.
    EXPECT_EQ(sequencer().mainTimelineLoopOffset(), 10.0);
    EXPECT_TRUE(sequencer().inAPBLoop());
    // The read-ahead window folds into the loop.
    EXPECT_EQ(tickAt(13.2), (Slices { "13.5@10" }));
}

// The region is given to the video in seconds, which at 120 beats per minute are half the beats:
// the 4-beat song becomes 0 to 2, the loop from 1 to 3 becomes 0.5 to 1.5.
TEST_F(TickTests, TheVideoLoopRegionGoesOutOnTheFirstPlayingTickAndThenOnlyOnChange)
{
    tickAt(1.0);
    EXPECT_TRUE(log.contains("video.loopRegion 0 2 off"));
    tickAt(1.5);
    EXPECT_FALSE(logged("video.loopRegion"));
    model->setLoopTransport(true);
    model->setLoopRange({ 1.0, 3.0 });
    tickAt(2.0);
    EXPECT_TRUE(log.contains("video.loopRegion 0.5 1.5 on"));
    tickAt(2.1);
    EXPECT_FALSE(logged("video.loopRegion"));
}

TEST_F(TickTests, ALockedOrInvalidModelIsSkippedForThatTick)
{
    std::atomic<bool> held { false }, release { false };
    // The lock must be held by another thread, since the tick itself runs on this one.
    std::thread holder([&] {
        model->lock();
        held = true;
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        model->unlock();
    });
    // Without this wait the tick could run before the holder has the lock.
    while (!held)
        std::this_thread::yield();
    EXPECT_EQ(tickAt(1.0), Slices {}); // waits half a second, then gives up
    // Must come before the join, which would otherwise wait forever for a thread that is waiting
    // for this flag.
    release = true;
    holder.join();
    EXPECT_EQ(tickAt(1.0), Slices { "1.3@0" });

    model->setValid(false);
    EXPECT_EQ(tickAt(1.0), Slices {});
    model->setValid(true);
}

TEST_F(TickTests, AnExceptionInAStepLeavesTheModelUnlocked)
{
    // Probes the lock from a fresh thread, because a try on the thread that ran the tick would not
    // reliably show a lock that thread still holds. A successful try is undone at once, and the
    // join makes the result ready to read.
    auto modelLockedElsewhere = [this] {
        bool locked = false;
        std::thread([&] {
            locked = !model->tryLock();
            if (!locked)
                model->unlock();
        }).join();
        return locked;
    };
    // A core failure becomes a Cocoa exception: the tick's work ends, the surfaces get no time.
    int queries = 0;
    engine->onPlayheadQuery = [&] {
        // The first query passes and the second throws, so the failure comes after the playhead
        // has been read once.
        if (++queries == 2)
            throw rurize::CException(1, -1, "engine gone");
    };
    engine->playing = true;
    EXPECT_EQ(tickAt(1.0), Slices {});
    EXPECT_FALSE(logged("surfaces.time"));
    EXPECT_FALSE(modelLockedElsewhere());

    // Any other exception leaves the tick, and the model unlocked.
    queries = 0;
    engine->onPlayheadQuery = [&] {
        if (++queries == 2)
            throw std::runtime_error("not a Cocoa exception");
    };
    EXPECT_THROW(tickAt(1.0), std::runtime_error);
    EXPECT_FALSE(modelLockedElsewhere());
    // The hook refers to the local counter, so it must be gone before the test returns. The tick
    // after it shows that playback recovers.
    engine->onPlayheadQuery = {};
    EXPECT_EQ(tickAt(1.0), Slices { "1.3@0" });
}

TEST_F(TickTests, AnEmptyPatternFoldsNothing)
{
    model->appendPattern(std::make_shared<LoopPattern>(QStringLiteral("Empty")));
    sequencer().setCurrentPattern(1);
    const Slices slices = tickAt(2.0);
    // A length of zero allows no whole passes, so the offset stays 0; dividing by it could put a
    // "nan" into the logged calls.
    EXPECT_EQ(slices, Slices { "2.3@0" });
    for (const auto& entry : log.entries())
        EXPECT_EQ(entry.find("nan"), std::string::npos) << entry;

    // A pattern with a length folds by whole passes.
    model->patternAtIndex(1)->setDuration(1.0);
    // With a length of 1 the playhead at 2 is two whole passes in, so the offset becomes 2 and the
    // look-ahead folds to 0.3.
    EXPECT_EQ(tickAt(2.0), Slices { "2.3@2" });
    sequencer().setCurrentPattern(0);
}
