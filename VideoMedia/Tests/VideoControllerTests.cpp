// The video controller over movies made by ffmpeg and a fake document: creation only on request and
// never while quitting, the private video-only movie, positions and the loop region through the
// pull-downs, frames of play counts, the lock's time-out, on-screen play on the stepped clock, and
// the external output on a test output: its start and stop, stills, device errors, and play with
// the device's pulls on a clock the test moves by hand.

#include "ControllerDocumentFixtures.h"
#include "OutputDeviceFixtures.h"
#include "OutputLogCapture.h"
#include "SteppedVideoClock.h"
#include "VideoController.h"
#include "ZRKNAudioBuffer.h"
#include "ZRKNDevice.h"
#include "ZRKNDevices.h"
#include "ZRKNOutputData.h"

#include <CReWire.h>
#include <Configuration.h>
#include <IEngine.h>
#include <LoopModel.h>
#include <LoopModelDocument.h>
#include <LoopMovie.h>
#include <LoopPattern.h>
#include <LoopSequence.h>
#include <MatchMaker.h>
#include <MiddleManProtocol.h>
#include <VideoSection.h>
#include <VideoSource.h>

#include <AppKit/Alert.h>
#include <AppKit/Application.h>
#include <AppKit/Event.h>
#include <AppKit/Window.h>
#include <AudioUnit/AudioUnit.h>
#include <AudioUnit/ComponentDispatch.h>
#include <AudioUnit/Components.h>
#include <AudioUnit/PulledOutputUnit.h>
#include <CoreAudio/NullDevice.h>
#include <Foundation/NotificationCenter.h>
#include <Foundation/UserDefaults.h>
#include <MovieFixtures.h>
#include <QuickTime/Movies.h>
#include <QuickTime/TimeBases.h>
#include <Tessakit/DEZedViewModule.h>
#include <TestScratch.h>

#include <TestSkips.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <pthread.h>
#include <thread>
#include <unistd.h>

// Runs a video controller against generated movies by moving fake clocks, then inspects its ring
// of slots, its decompress, pull and display indices, and the frames a test output recorded. The
// fixtures build on one another: the base restores process-wide settings, the next adds an output
// device on a stepped clock, and the last moves the controller's clock by hand while the device's
// stands still, so that tests do the pulling. Worker threads run for real, so a test moves a clock
// first and then polls until an index or flag shows the thread has reacted. This accessor reads
// the device state from which the stepping helpers work out when its next pull falls due.
struct ZRKNDeviceTestAccess {
    static const DeviceSetupInfo& setup(const ZRKNDevice& d) { return d.m_appOutputSetup; }
    // Returned as a mutable reference because std::thread::native_handle, which the priority test
    // calls on it, is not a const member.
    static std::thread& pullThread(ZRKNDevice& d) { return d.m_dataPullThread; }
    // The display time of the frame the device pulls next, in its scale.
    static SInt64 nextFrameTime(const ZRKNDevice& d) { return d.m_nextOutputFrameTime; }
    static SInt32 scale(const ZRKNDevice& d) { return d.m_deviceInputTimeScale; }
    // Nanoseconds of the device's time base: now, and when its next pull falls due.
    static SInt64 nowNanos(const ZRKNDevice& d)
    {
        // At a scale of a billion the low 32 bits overflow after about 4.29 seconds, so both
        // halves of the record are needed. The low half is unsigned and can be joined to the
        // shifted high half without sign extension.
        TimeRecord now {};
        GetTimeBaseTime(d.m_timeBase->timeBase(), 1'000'000'000, &now);
        return (SInt64(now.value.hi) << 32) | now.value.lo;
    }
    static SInt64 nextPullNanos(const ZRKNDevice& d)
    {
        // How many frames before its display time a frame is pulled. With a queue of 4 and a
        // ready-to-pull delay of 1, for example, it is 4 - 1 - 1 = 2, so the pull falls due two
        // frame durations before the frame is shown.
        const SInt64 ahead = SInt64(d.m_outputDataArray.size()) - d.m_readyToPullDelay - 1;
        const SInt64 due = d.m_nextOutputFrameTime - d.m_deviceInputFrameDuration * ahead;
        const SInt64 scale = d.m_deviceInputTimeScale;
        // Rounds up, so that a clock moved to exactly this nanosecond has reached the due time
        // once it is converted back to the device's scale. A due time of 1001 at scale 30000 gives
        // 33366667 ns; 33366666 would convert back to 1000, one unit short.
        return (due * 1'000'000'000 + scale - 1) / scale;
    }
};

namespace
{

// Gives a test a fake application delegate and a scratch directory for its movies. Controllers
// declared inside a test body are already destroyed when TearDown runs, so what remains to undo
// there is the shared controller and the static settings.
class VideoControllerTest : public OutputLogCapture
{
protected:
    void SetUp() override
    {
        OutputLogCapture::SetUp();
        InstallMiddleManProtocol(delegate);
    }
    void TearDown() override
    {
        // The shared controller goes first, while the clock and the delegate it was working with
        // are still installed. The calls after it undo process-wide settings that would otherwise
        // leak into the next test, among them the wait time-out, which some tests cut to a few
        // hundredths of a second.
        VideoController::releaseSharedVideoController();
        VideoController::setClock(nullptr);
        VideoController::setTimeBaseClockComponent(nullptr);
        VideoController::setWaitTimeoutSeconds(5.0);
        InstallMiddleManProtocol(nullptr);
        OutputLogCapture::TearDown();
    }
    // A movie of seconds at rate, 96 × 64 unless given, made once.
    std::string movie(
        const std::string& rate, const std::string& extra = "", const std::string& seconds = "6")
    {
        // The counter gives every call its own file name, so two movies made in one test do not
        // overwrite each other.
        const std::string path = (scratch / ("m" + std::to_string(made++) + ".mov")).string();
        // The extra text goes after the picture's input and before the video codec, so it can
        // bring further inputs as well as output options. Without -nostdin ffmpeg could read from
        // the terminal the tests run in.
        lwtest::commandOutput("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=96x64:rate=" + rate
            + ":d=" + seconds + " " + extra + " -c:v mpeg4 '" + path + "'");
        return path;
    }
    // A document whose first video section is the movie at path.
    std::shared_ptr<FakeDocument> documentOver(const std::string& path)
    {
        auto document = std::make_shared<FakeDocument>();
        // If the movie could not be made or opened, the document is returned with an empty
        // sequence and not null. Tests therefore assert that the controller has a movie before
        // they rely on it. The section spans 0 to 6 seconds whatever the length of the file.
        const auto source = VideoSource::initWithPath(QString::fromStdString(path));
        if (source)
            document->m_model->videoSequence()->addObject(std::make_shared<VideoSection>(source, 0.0, 6.0));
        return document;
    }

    std::shared_ptr<FakeDelegate> delegate = std::make_shared<FakeDelegate>();
    lwtest::ScratchDir scratch;
    int made = 0;
};

// Lists the media handler type of every track in track order. A null movie gives an empty list, so
// a comparison with an expected list fails cleanly where it would otherwise read a missing movie.
std::vector<OSType> trackTypes(Movie movie)
{
    std::vector<OSType> types;
    // QuickTime numbers tracks from 1, so the loop includes the count itself.
    for (long i = 1; movie && i <= GetMovieTrackCount(movie); ++i) {
        OSType type = 0;
        GetMediaHandlerDescription(GetTrackMedia(GetMovieIndTrack(movie, i)), &type, nullptr, nullptr);
        types.push_back(type);
    }
    return types;
}

} // namespace

TEST_F(VideoControllerTest, OnlyARequestMakesTheControllerAndNotWhileQuitting)
{
    // Both lookups must leave the controller unmade. If either created one, the later check that a
    // quitting program gets none would no longer start from nothing.
    EXPECT_EQ(PlaybackVideoController::sharedVideoControllerNoAlloc(), nullptr);
    EXPECT_EQ(VideoController::sharedVideoControllerNoAlloc(), nullptr) << "transport calls reach nothing";

    delegate->terminating = true;
    EXPECT_EQ(VideoController::sharedVideoController(), nullptr);
    EXPECT_EQ(VideoController::sharedVideoControllerNoAlloc(), nullptr);

    delegate->terminating = false;
    auto made = VideoController::sharedVideoController();
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(PlaybackVideoController::sharedVideoControllerNoAlloc(), made);
    // The weak pointer lets the test see the destruction. After the notification the local pointer
    // should be the last holder, so resetting it must expire the weak one; an extra reference kept
    // anywhere would show here.
    std::weak_ptr<VideoController> weak = made;

    // Posting calls the observers before it returns, so the lookups below can be checked at once
    // without waiting.
    Foundation::NotificationCenter::defaultCenter().postNotificationName(
        AppKit::NSApplicationWillTerminateNotification, nullptr);
    EXPECT_EQ(VideoController::sharedVideoControllerNoAlloc(), nullptr);
    EXPECT_EQ(PlaybackVideoController::sharedVideoControllerNoAlloc(), nullptr);
    made.reset();
    EXPECT_TRUE(weak.expired()) << "the controller goes with its last holder";
}

TEST_F(VideoControllerTest, ThePrivateMovieKeepsOnlyPicturesAndTheDocumentsMovieKeepsAll)
{
    // The second input adds sound and the timecode option adds a timecode track. The semicolon
    // before the frame number marks drop-frame counting, which belongs to the 29.97 rate.
    const std::string path
        = movie("30000/1001", "-f lavfi -i sine=d=6 -timecode \'01:00:00;00\' -c:a pcm_s16le", "2");
    // Proves that the file really has something to strip. With a movie of one video track the
    // check on the private movie would pass without testing anything.
    ASSERT_EQ(lwtest::MovieFixtures::probe(path).size(), 3u) << "video, sound and timecode";
    const auto document = documentOver(path);
    VideoController controller;
    controller.bindToDocument(document);
    ASSERT_NE(controller.movie(), nullptr);
    ASSERT_NE(controller.originalMovie(), nullptr);
    // The two movies come from the same file: the private one is reduced to its video track, while
    // the original must keep its three tracks untouched.
    EXPECT_EQ(trackTypes(controller.movie()->QTMovie()), std::vector<OSType> { 'vide' });
    EXPECT_EQ(trackTypes(controller.originalMovie()->QTMovie()).size(), 3u);

    const auto buffer = controller.videoDecompressionBuffer();
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->pixelType(), OSType('2vuy'));
    EXPECT_EQ(buffer->width(), 96);
    EXPECT_EQ(buffer->height(), 64);

    // The switch is set just before the second bind, which picks it up, and cleared right after so
    // that later tests start with it off. This controller is not the shared one and does not
    // follow the reset, so its buffer stays at half of 96 × 64, which is 48 × 32.
    Foundation::UserDefaults::standardUserDefaults().setBool(
        true, QStringLiteral("VideoOutputQuarterFramesEnabled"));
    controller.bindToDocument(document);
    Foundation::UserDefaults::standardUserDefaults().setBool(
        false, QStringLiteral("VideoOutputQuarterFramesEnabled"));
    ASSERT_NE(controller.videoDecompressionBuffer(), nullptr);
    EXPECT_EQ(controller.videoDecompressionBuffer()->width(), 48);
    EXPECT_EQ(controller.videoDecompressionBuffer()->height(), 32);
}

TEST_F(VideoControllerTest, PositionsAndTheLoopRegionCrossThePullDowns)
{
    const auto document = documentOver(movie("30000/1001"));
    VideoController controller;
    controller.bindToDocument(document);
    ASSERT_NE(controller.movie(), nullptr);

    // At 30000/1001 frames a second, 2.0 s is 59.94 frames, so the position lands on frame 59.
    // Read back as seconds it is the start of that frame, 59 × 1.001 / 30 = 1.9686, and not the
    // 2.0 that was set.
    controller.setCurrentSeconds(2.0);
    EXPECT_EQ(controller.currentDisplayFrame(), 59) << "59.94 truncated";
    EXPECT_NEAR(controller.currentDisplaySeconds(), 59 * 1.001 / 30, 1e-9);

    // The region is given in audio seconds and kept in video seconds, so it is divided by the
    // pull-down: 10.0 / 1.001 = 9.990 and 20.0 / 1.001 = 19.980. The display position goes the
    // other way and is multiplied. The factor is a float, which is why the last tolerance is wider
    // than the one used before it.
    document->m_model->setAudioPullDown(1.001f);
    controller.setLoopRegionFrom(10.0, 20.0, true);
    EXPECT_NEAR(controller.loopStartSeconds(), 9.99, 1e-3);
    EXPECT_NEAR(controller.loopStopSeconds(), 19.98, 1e-3);
    EXPECT_NEAR(controller.currentDisplaySeconds(), 59 * 1.001 / 30 * 1.001, 1e-6) << "back to audio seconds";
}

TEST_F(VideoControllerTest, PlayCountsWrapAtTheLoopEndOnlyWhenPlayBeganBeforeIt)
{
    const auto document = documentOver(movie("25"));
    VideoController controller;
    controller.bindToDocument(document);
    ASSERT_NE(controller.movie(), nullptr);
    // At 25 frames a second the loop from 2.0 to 4.0 s covers frames 50 to 99. Without a wrap the
    // frame is the start frame plus the count: 25 + 74 = 99, and count 75 would reach 100, the
    // loop's end, so it goes back to 50. Starting at 125 is already past the end, so 125 + 75 =
    // 200 is left alone.
    const struct {
        const char* what;
        double loopStart, loopEnd;
        int startFrame;
        int lastCount;
        std::vector<int> framesFrom74; // the frames of counts 74 … 77
    } cases[] = {
        { "play from 1 s wraps from frame 99 to 50", 2.0, 4.0, 25, 77, { 99, 50, 51, 52 } },
        { "play from 5 s runs on", 2.0, 4.0, 125, 77, { 199, 200, 201, 202 } },
        { "a loop without length does not wrap", 2.0, 2.0, 25, 77, { 99, 100, 101, 102 } },
        { "a loop ending before it starts does not wrap", 4.0, 2.0, 25, 77, { 99, 100, 101, 102 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        controller.setLoopRegionFrom(c.loopStart, c.loopEnd, true);
        std::vector<int> frames;
        // Counts are asked for in order from 1, as play would, but only those around the loop's
        // end are kept. Count 74 is the last one before the wrap in the first case.
        for (int n = 1; n <= c.lastCount; ++n) {
            const int frame = controller.frameForPlayCount(n, c.startFrame, 0x10000);
            if (n >= 74)
                frames.push_back(frame);
        }
        EXPECT_EQ(frames, c.framesFrom74);
    }
}

TEST_F(VideoControllerTest, ACallerThatCannotGetTheLockWritesNothingAndLeavesItHeld)
{
    VideoController controller;
    videomedia::setOutputLogLevel(0); // the controller silences the output classes
    controller.setLoopRegionFrom(1.0, 2.0, true);
    // Short, so that the call which cannot get the lock gives up after 20 ms and the test does not
    // wait out the usual bound.
    VideoController::setWaitTimeoutSeconds(0.02);
    std::mutex& guarded = controller.decompressFrameLock();
    std::atomic<bool> held { false }, release { false };
    // The lock has to be held by another thread. A std::mutex must be unlocked by the thread that
    // locked it, and trying to lock it again from the owning thread is undefined, so this thread
    // could not both hold the lock and probe it.
    std::thread holder([&] {
        guarded.lock();
        held = true;
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        guarded.unlock(); // undefined, and caught by the sanitizer, had another thread released it
    });
    ASSERT_TRUE(eventually([&] { return bool(held); }));
    // Cleared once the lock is known to be held, so that the single line counted below can come
    // only from the call that times out.
    g_lines.clear();
    // The call gives up and must change nothing: the region stays at 1.0 to 2.0 as set before the
    // lock was taken, and one line is logged.
    controller.setLoopRegionFrom(5.0, 9.0, false);
    EXPECT_EQ(controller.loopStartSeconds(), 1.0);
    EXPECT_EQ(controller.loopStopSeconds(), 2.0);
    EXPECT_EQ(g_lines.size(), 1u);
    // If the timed-out call had unlocked a mutex it never got, this attempt would succeed.
    EXPECT_FALSE(guarded.try_lock()) << "still the holder's";
    release = true;
    holder.join();
    // A time-out of zero still takes a mutex that is free. The test owns it after this call and
    // has to release it before the controller goes out of scope.
    EXPECT_TRUE(VideoController::lock(guarded, 0.0));
    guarded.unlock();
}

TEST_F(VideoControllerTest, OnScreenPlayPrerollsTenFramesAFrameApartAndStopsAfterTheLastQueued)
{
    // One stepped time drives both the controller's sleeps and its time base. If only one of them
    // were replaced, frames would be timed on one clock and waited for on another.
    auto clock = std::make_shared<SteppedVideoClock>();
    VideoController::setClock(clock);
    VideoController::setTimeBaseClockComponent(SteppedVideoClock::component());
    const auto document = documentOver(movie("30"));
    VideoController controller;
    controller.bindToDocument(document);
    ASSERT_NE(controller.movie(), nullptr);
    const double frame = double(controller.movie()->frameDuration()) / controller.movie()->movieScale();
    EXPECT_DOUBLE_EQ(frame, 1.0 / 30);

    // Play starts with the frame after the playhead, so a playhead at 10 fills the ten slots with
    // source frames 11 to 20.
    controller.setCurrentFrame(10);
    controller.setIsPlaying(true);
    EXPECT_TRUE(controller.prerollDone());
    ASSERT_EQ(controller.ringSize(), 10);
    // The last slot's flag is the signal that the whole preroll is filled and timed, so the slots
    // can be read without racing the thread that writes them.
    ASSERT_TRUE(eventually([&] { return controller.slot(9)->waitingForDisplayTime.load(); }));
    const double prerolled = clock->nowSeconds();
    // The first frame is due at the next frame boundary: later than now, but no more than one
    // frame away. The small allowance absorbs rounding in the seconds.
    EXPECT_LE(controller.slot(0)->displayTime - prerolled, frame + 1e-9);
    EXPECT_GT(controller.slot(0)->displayTime - prerolled, 0.0);
    for (int k = 0; k < 10; ++k) {
        EXPECT_EQ(controller.slot(k)->srcFrameNumber, 11 + k);
        if (k > 0) {
            EXPECT_NEAR(controller.slot(k)->displayTime - controller.slot(k - 1)->displayTime, frame, 1e-6)
                << k;
            EXPECT_EQ(controller.slot(k)->pullTime - controller.slot(k - 1)->pullTime,
                controller.movie()->frameDuration());
        }
    }

    // Three frames come due and are shown.
    SteppedClockAdvance(110'000'000);
    // The clock was moved by 110 ms, a little over three frames of 33.3 ms. With the first slot
    // due a frame after the start, slots 0 to 2 come due and the fourth, at 133 ms, does not, so
    // the picture shown is 10 + 3 = 13.
    ASSERT_TRUE(eventually([&] { return controller.nextDataDisplayIndex() == 3; }));
    EXPECT_EQ(controller.currentDisplayFrame(), 13);

    // Stopping ends the thread and empties the ring at once, but the controller still reports play
    // until the time of the last frame that was queued. The ten prerolled frames reach about 333
    // ms past the start, so a further second is sure to pass it.
    controller.setIsPlaying(false);
    EXPECT_FALSE(controller.decompressThreadActive());
    EXPECT_EQ(controller.ringSize(), 0) << "the frames not yet shown are dropped";
    EXPECT_TRUE(controller.isPlaying()) << "until the last queued frame's time";
    SteppedClockAdvance(1'000'000'000);
    EXPECT_FALSE(controller.isPlaying());
}

TEST_F(VideoControllerTest, CreationMakesTheNamedDeviceActive)
{
    const auto& list = ZRKNDevices::sharedZRKNDevices()->buildList();
    ASSERT_FALSE(list.empty());
    const QString name = list.back()->unlocalizedName();
    auto& defaults = Foundation::UserDefaults::standardUserDefaults();
    // Both defaults must be in place before the controller is made, because creation is what reads
    // them. The active device is cleared as well, so that finding one afterwards proves that
    // creation chose it.
    defaults.setObject(name, QStringLiteral("VideoOutputDevice"));
    defaults.setBool(true, QStringLiteral("VideoOutputEnabled"));
    ZRKNDevices::sharedZRKNDevices()->setActiveDevice(nullptr);
    const auto made = VideoController::sharedVideoController();
    ASSERT_NE(made, nullptr);
    EXPECT_TRUE(made->externalVideoEnabled());
    ASSERT_NE(ZRKNDevices::sharedZRKNDevices()->activeDevice(), nullptr);
    EXPECT_EQ(ZRKNDevices::sharedZRKNDevices()->activeDevice()->unlocalizedName(), name);
    // Turning the switch off is written back to the defaults, so the choice outlasts this
    // controller.
    made->setExternalVideoEnabled(false);
    EXPECT_FALSE(defaults.boolForKey(QStringLiteral("VideoOutputEnabled"))) << "the switch is kept";

    // The shared controller has to be given up first; otherwise the next request would return the
    // existing one and the changed name would not be read. A name that matches no device must
    // leave none active.
    VideoController::releaseSharedVideoController();
    Foundation::UserDefaults::standardUserDefaults().setObject(
        QStringLiteral("no such device"), QStringLiteral("VideoOutputDevice"));
    ASSERT_NE(VideoController::sharedVideoController(), nullptr);
    EXPECT_EQ(ZRKNDevices::sharedZRKNDevices()->activeDevice(), nullptr);
    // Removed so that controllers made by later tests do not look for this name.
    Foundation::UserDefaults::standardUserDefaults().removeObjectForKey(QStringLiteral("VideoOutputDevice"));
}

TEST_F(VideoControllerTest, TheObserversRebindOrUpdateForTheirSenders)
{
    const std::string path = movie("25", "", "2");
    auto& center = Foundation::NotificationCenter::defaultCenter();
    // One notification case: the first function alters the document and posts, the second tells
    // whether the shared controller reacted. The cases marked as ignored have a second function
    // that is true when the controller did not react, so the loop can expect true for every row.
    struct Row {
        const char* what;
        // Changes the document quietly and posts; then whether the controller followed.
        std::function<void(FakeDocument&, VideoController&)> post;
        std::function<bool(FakeDocument&, VideoController&)> followed;
    };
    // Adds a section without anything being posted by itself. The case with another model as
    // sender depends on this: if the addition announced itself, the movie would appear there too.
    const auto sequenceMovie = [&](FakeDocument& d) {
        d.m_model->videoSequence()->addObject(std::make_shared<VideoSection>(
            VideoSource::initWithPath(QString::fromStdString(path)), 0.0, 2.0));
    };
    const auto rateFollowed = [](FakeDocument& d, VideoController& c) {
        return c.sampleRate() == double(d.m_model->sampleRate());
    };
    const Row rows[] = {
        { "the window's document, from a module",
            [&](FakeDocument& d, VideoController&) {
                // The document arrives indirectly: the module is the notification's sender and the
                // controller has to take the document from it. This case does not bind first, so
                // finding the document afterwards proves that the notification was followed.
                auto module = std::make_shared<DEZedViewModule>();
                module->setDocument(d.sharedAs<Foundation::Object>());
                center.postNotification(
                    Foundation::Notification(DEZedWindowControllerDidSetDocumentNotification, module));
            },
            [](FakeDocument& d, VideoController& c) { return c.document().get() == &d; } },
        { "sample rate, from the model",
            [&](FakeDocument& d, VideoController& c) {
                c.bindToDocument(d.sharedAs<LoopModelDocument>());
                d.m_model->setSampleRate(96000.0f);
                center.postNotificationName(QStringLiteral("Did Change Sample Rate"), d.m_model.get());
            },
            rateFollowed },
        { "sample rate, from another object: ignored",
            [&](FakeDocument& d, VideoController& c) {
                // The rate really changes, but the notification is sent in the name of the
                // controller. The controller's rate must stay behind the model's, which shows that
                // the sender is compared and the event name alone is not enough.
                c.bindToDocument(d.sharedAs<LoopModelDocument>());
                d.m_model->setSampleRate(96000.0f);
                center.postNotificationName(QStringLiteral("Did Change Sample Rate"), &c);
            },
            [&](FakeDocument& d, VideoController& c) { return !rateFollowed(d, c); } },
        { "video sequence, from the model",
            [&](FakeDocument& d, VideoController& c) {
                c.bindToDocument(d.sharedAs<LoopModelDocument>());
                sequenceMovie(d);
                center.postNotificationName(QStringLiteral("Did Change Video Sequence"), d.m_model.get());
            },
            [](FakeDocument&, VideoController& c) { return c.movie() != nullptr; } },
        { "video sequence, from another model: ignored",
            [&](FakeDocument& d, VideoController& c) {
                c.bindToDocument(d.sharedAs<LoopModelDocument>());
                sequenceMovie(d);
                const auto other = std::make_shared<LoopModel>();
                center.postNotificationName(QStringLiteral("Did Change Video Sequence"), other.get());
            },
            [](FakeDocument&, VideoController& c) { return c.movie() == nullptr; } },
        { "audio pull-down, from any object",
            [&](FakeDocument& d, VideoController& c) {
                c.bindToDocument(d.sharedAs<LoopModelDocument>());
                d.m_model->setAudioPullDown(1.001f); // the time mapper posts
            },
            [](FakeDocument& d, VideoController& c) {
                // The controller's rate is the model's rate times the pull-down. The factor is
                // written as a float widened to double because the comparison is exact; the double
                // 1.001 differs from it in the later digits.
                return c.sampleRate() == double(d.m_model->sampleRate()) * double(1.001f);
            } },
        { "video pull-down, from any object",
            [&](FakeDocument& d, VideoController& c) {
                c.bindToDocument(d.sharedAs<LoopModelDocument>());
                d.m_model->setSampleRate(96000.0f);
                // Sent with no sender at all. The changed sample rate is just a visible trace: it
                // reaches the controller only if this notification makes it update.
                center.postNotificationName(QStringLiteral("Did Change Video Pull Down"), nullptr);
            },
            rateFollowed },
        { "user defaults",
            [&](FakeDocument& d, VideoController& c) {
                // The second bind is needed because the movie is added after the first and nothing
                // is posted for it. With the movie in place, changing the default is what must
                // switch the controller to quarter size.
                c.bindToDocument(d.sharedAs<LoopModelDocument>());
                sequenceMovie(d);
                c.bindToDocument(d.sharedAs<LoopModelDocument>());
                Foundation::UserDefaults::standardUserDefaults().setBool(
                    true, QStringLiteral("VideoOutputQuarterFramesEnabled"));
            },
            [](FakeDocument&, VideoController& c) { return c.quarterSizeVideo(); } },
        { "a sheet begins: no preview in use, nothing changes",
            [&](FakeDocument& d, VideoController& c) {
                c.bindToDocument(d.sharedAs<LoopModelDocument>());
                center.postNotificationName(AppKit::NSWindowWillBeginSheetNotification, nullptr);
                center.postNotificationName(QStringLiteral("LoopBeginModalSession"), nullptr);
            },
            [](FakeDocument& d, VideoController& c) { return c.document().get() == &d; } },
        { "termination releases the controller",
            [&](FakeDocument&, VideoController&) {
                center.postNotificationName(AppKit::NSApplicationWillTerminateNotification, nullptr);
            },
            [](FakeDocument&, VideoController&) {
                return VideoController::sharedVideoControllerNoAlloc() == nullptr;
            } },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Every row starts with quarter size off and with a fresh document and shared controller,
        // so a change made by one row cannot make the next one pass.
        Foundation::UserDefaults::standardUserDefaults().setBool(
            false, QStringLiteral("VideoOutputQuarterFramesEnabled"));
        const auto document = std::make_shared<FakeDocument>();
        const auto controller = VideoController::sharedVideoController();
        ASSERT_NE(controller, nullptr);
        // The local pointer keeps the controller alive through the termination row, in which the
        // shared reference is dropped while the row is still running.
        row.post(*document, *controller);
        EXPECT_TRUE(row.followed(*document, *controller));
        // Unbound before the document goes out of scope at the end of the pass, and before the
        // shared controller is given up.
        controller->bindToDocument(nullptr);
        VideoController::releaseSharedVideoController();
    }
    Foundation::UserDefaults::standardUserDefaults().setBool(
        false, QStringLiteral("VideoOutputQuarterFramesEnabled"));
}

TEST_F(VideoControllerTest, AnOfflineSourceLeavesNoPrivateMovieUntilItComesBackOnline)
{
    const std::string path = movie("25", "", "2");
    const auto document = documentOver(path);
    // An empty sequence gives a null source, caught by the assertion below, where indexing into it
    // would fail less clearly.
    const auto source = document->m_model->videoSequence()->count() > 0
        ? std::dynamic_pointer_cast<VideoSection>(document->m_model->videoSequence()->objectAtIndex(0))
              ->videoSource()
        : nullptr;
    ASSERT_NE(source, nullptr);
    const auto controller = VideoController::sharedVideoController();
    controller->bindToDocument(document);
    ASSERT_NE(controller->movie(), nullptr);

    // Moving the file away makes the source truly unavailable, so the rebuild that the
    // notification starts cannot simply open the movie again by its path.
    std::filesystem::rename(path, path + ".away");
    source->setOffline(true);
    Foundation::NotificationCenter::defaultCenter().postNotificationName(
        QStringLiteral("Did Change Video Sequence"), document->m_model.get());
    // Only the private movie goes; the original remains so that the document still has something
    // to refer to while its source is offline.
    EXPECT_EQ(controller->movie(), nullptr);
    EXPECT_NE(controller->originalMovie(), nullptr);

    std::filesystem::rename(path + ".away", path);
    lwtest::commandOutput("touch '" + path + "'");
    // No notification is posted by hand here, unlike on the way offline: coming back online must
    // be enough for the shared controller to rebuild its private movie, again with the video track
    // alone.
    ASSERT_TRUE(source->setOffline(false)); // posts "Video Source Did Go Online"
    ASSERT_NE(controller->movie(), nullptr);
    EXPECT_EQ(trackTypes(controller->movie()->QTMovie()), std::vector<OSType> { 'vide' });
}

TEST_F(VideoControllerTest, AMoveDuringPlayRestartsAtTheNextSlotAndLateFramesAreSkipped)
{
    VideoController::setClock(std::make_shared<SteppedVideoClock>());
    VideoController::setTimeBaseClockComponent(SteppedVideoClock::component());
    const auto document = documentOver(movie("30"));
    VideoController controller;
    controller.bindToDocument(document);
    ASSERT_NE(controller.movie(), nullptr);
    // One frame in the movie's time scale. Pull times are compared in these whole units, so the
    // checks for gaps are exact and need no tolerance.
    const int D = controller.movie()->frameDuration();
    controller.setCurrentFrame(10);
    controller.setIsPlaying(true);
    ASSERT_TRUE(eventually([&] { return controller.slot(9)->waitingForDisplayTime.load(); }));
    // The pull time of the last prerolled frame is the anchor for the rest of the test: the frames
    // after the move must carry on from it at steps of one frame.
    const int lastPrerolled = controller.slot(9)->pullTime;

    // The view draws what is due, as the display thread asks it to.
    const auto viewDraws = [&] {
        // Taking the buffer and reporting it done belong together: the index handed out by the
        // first call is what the second gives back, which tells the controller that the slot was
        // drawn.
        std::shared_ptr<ZRKNVideoBuffer> buffer;
        int index = -1;
        controller.updateGetBuffer(buffer, index);
        controller.updateDone(index);
    };
    controller.setCurrentFrame(200);
    SteppedClockAdvance(110'000'000); // three frames come due, the first two skipped as late
    // Three frames come due in a single step, so just the newest of them is worth showing and the
    // two before it count as skipped.
    ASSERT_TRUE(eventually([&] { return controller.nextDataDisplayIndex() == 3; }));
    EXPECT_EQ(controller.framesSkippedLate(), 2);
    viewDraws();
    SteppedClockAdvance(34'000'000); // the next frame boundary wakes the decompression
    // Slot 1 is the second one filled after the move, so once it holds 201 the first, slot 0 with
    // frame 200, is complete as well and can be checked.
    ASSERT_TRUE(eventually([&] { return controller.slot(1)->srcFrameNumber == 201; }));
    EXPECT_EQ(controller.slot(0)->srcFrameNumber, 200);
    // The ring of ten wraps, so the first frame after the move goes into slot 0. It is timed one
    // frame after the last prerolled one, which leaves neither a hole nor an overlap between the
    // old frames and the new.
    EXPECT_EQ(controller.slot(0)->pullTime, lastPrerolled + D) << "no gap";
    EXPECT_EQ(controller.slot(1)->pullTime, lastPrerolled + 2 * D);

    SteppedClockAdvance(1'000'000'000); // thirty frames late
    // A second is thirty frames, three times the ring, so whatever was queued is late. The count
    // passes ten, while the two from the first step were already in it.
    ASSERT_TRUE(eventually([&] { return controller.framesSkippedLate() >= 10; }));
    viewDraws();
    SteppedClockAdvance(34'000'000);
    // Read once and kept as the fixed line between old and new: slots at or before it may be
    // leftovers from before the jump, and slots after it must belong to play that has caught up.
    const int now = controller.getTimeBaseTime(controller.movie()->movieScale());
    ASSERT_TRUE(eventually([&] {
        for (int k = 0; k < controller.ringSize(); ++k)
            if (controller.slot(k)->pullTime > now)
                return true;
        return false;
    })) << "play goes on at the clock's time";
    // The thread may still be filling the ring: wait until it stands at the clock, then check.
    const auto onTime = [&](int k) {
        return controller.slot(k)->srcFrameNumber
            == 200 + (controller.slot(k)->pullTime - lastPrerolled - D) / D;
    };
    // The result is not used on purpose: this just gives the thread time to settle. The loop after
    // it repeats the check slot by slot, so a failure names the slot, its frame and its time.
    eventually([&] {
        for (int k = 0; k < controller.ringSize(); ++k)
            if (controller.slot(k)->pullTime > now && !onTime(k))
                return false;
        return true;
    });
    for (int k = 0; k < controller.ringSize(); ++k) {
        if (controller.slot(k)->pullTime <= now)
            continue;
        EXPECT_TRUE(onTime(k)) << k << ": frame " << controller.slot(k)->srcFrameNumber << " at "
                               << controller.slot(k)->pullTime;
    }
    controller.setIsPlaying(false);
}

TEST_F(VideoControllerTest, ANewMovieDuringPlayEndsTheThreadsBeforeTheOldOneGoes)
{
    VideoController::setClock(std::make_shared<SteppedVideoClock>());
    VideoController::setTimeBaseClockComponent(SteppedVideoClock::component());
    const auto document = documentOver(movie("30", "", "2"));
    VideoController controller;
    controller.bindToDocument(document);
    controller.setIsPlaying(true);
    ASSERT_TRUE(controller.decompressThreadActive());
    // Replacing the movie must stop the decompression thread before the old movie is released,
    // since that thread decodes from it. The checks that follow need no waiting because the thread
    // has to be finished when the call returns.
    controller.setMovie(nullptr);
    EXPECT_FALSE(controller.decompressThreadActive());
    EXPECT_EQ(controller.movie(), nullptr);
}

TEST(VideoControllerSound, FloatChannelsBecomeClippedInterleaved16BitSamples)
{
    // Samples are clipped to the range -1 to 1, multiplied by 32766 and cut toward zero. So 1.5
    // gives 32766, -2.0 gives -32766, 0.5 gives 16383, and 0.99999 gives 32765.67, which becomes
    // 32765.
    const float left[] = { 1.5f, -1.0f, 0.5f, -2.0f };
    const float right[] = { 0.0f, 1.0f, -0.5f, 0.99999f };
    const struct {
        const char* name;
        std::vector<const float*> channels;
        std::vector<SInt16> expected;
    } rows[] = {
        { "stereo", { left, right }, { 32766, 0, -32766, 32766, 16383, -16383, -32766, 32765 } },
        { "a channel without a buffer is silent", { left, nullptr },
            { 32766, 0, -32766, 0, 16383, 0, -32766, 0 } },
        { "mono", { right }, { 0, 32766, -16383, 32765 } },
    };
    for (const auto& row : rows) {
        // Filled with 7 beforehand, so that a channel without a buffer has to be written as zeros.
        // Samples merely left alone would show up as 7.
        std::vector<SInt16> out(row.expected.size(), 7);
        VideoController::convertToInterleaved16(
            row.channels.data(), UInt32(row.channels.size()), 4, out.data());
        EXPECT_EQ(out, row.expected) << row.name;
    }
}

namespace
{

QCoreApplication& coreApp()
{
    // QCoreApplication keeps a reference to the argument count and uses the argument array for as
    // long as it lives, so these have to be static and not locals of the first call.
    static int argc = 1;
    static char name[] = "loopwright-video-tests";
    static char* argv[] = { name, nullptr };
    static QCoreApplication* app = new QCoreApplication(argc, argv); // lives until exit
    return *app;
}

// Runs the event loop while it waits. Work that another thread queues to the main thread is
// carried out only when events are processed here, so a plain sleeping wait would not see it
// happen. Gives up after four seconds.
bool spinUntil(const std::function<bool()>& done)
{
    return lwtest::eventuallyPumping([] { QCoreApplication::processEvents(QEventLoop::AllEvents, 5); }, done,
        std::chrono::seconds(4), std::chrono::milliseconds(2));
}

// The controller over a 29.97 movie with a device of the test output active and the program
// active; external video off until a test turns it on.
class ExternalOutputTest : public VideoControllerTest
{
protected:
    void SetUp() override
    {
        VideoControllerTest::SetUp();
        // The application object must exist before the output starts, because device errors and
        // delayed restarts are delivered through its event queue, and the alert runner compares
        // threads with it.
        coreApp();
        ZRKNDevice::setPollStepMicroseconds(40000);
        // With stepping on, the null audio device moves only when a test tells it to, so the sound
        // keeps pace with the stepped clock and not with real time.
        AudioNullDeviceSetStepping(true);
        VideoController::setClock(clock);
        VideoController::setTimeBaseClockComponent(SteppedVideoClock::component());
        AppKit::setApplicationActiveForTesting(true);
        // Replaces the modal alert, which would block the test, with a record of what would have
        // been shown. It also notes whether the alert came on the main thread and answers with the
        // first button.
        AppKit::Alert::setModalRunner([this](const AppKit::Alert& alert) {
            alerts.push_back({ alert.messageText(), alert.buttonTitles(), alert.alertStyle(),
                QThread::currentThread() == QCoreApplication::instance()->thread() });
            return AppKit::AlertFirstButtonReturn;
        });
    }
    void TearDown() override
    {
        // The order matters: external video is switched off and the output stopped while the
        // controller is still whole, then the controller is dropped, and only afterwards the
        // device. A test that failed halfway may have left the output running, with threads that
        // use both.
        if (controller) {
            controller->setExternalVideoEnabled(false);
            controller->stopOutput();
            controller.reset();
        }
        // Covers a test in which the controller was already gone or did not release the device, so
        // that it is not destroyed while in use.
        if (device && device->inUse())
            device->useDevice(nullptr);
        ZRKNDevices::sharedZRKNDevices()->setActiveDevice(nullptr);
        device.reset();
        AppKit::Alert::setModalRunner({});
        AppKit::setApplicationActiveForTesting(std::nullopt);
        AudioNullDeviceSetStepping(false);
        ZRKNDevice::setPollStepMicroseconds(100000);
        VideoControllerTest::TearDown();
    }
    // A private controller hears no notifications; the shared one is the program's.
    void prepare(bool shared = false)
    {
        // Tests call this several times, so the movie is made on the first call and reused.
        // Controller and document are new on each call, except that a shared controller is
        // whichever one the program holds.
        if (path.empty())
            path = movie("30000/1001", "", "2");
        controller = shared ? VideoController::sharedVideoController() : std::make_shared<VideoController>();
        ASSERT_NE(controller, nullptr);
        document = documentOver(path);
        controller->bindToDocument(document);
        ASSERT_NE(controller->movie(), nullptr);
        device = ZRKNDevice::deviceValidatedForComponent(output.component(), 1);
        ASSERT_NE(device, nullptr);
        // Comes after the controller is made, because creation sets the active device from the
        // stored name and would undo an earlier choice.
        ZRKNDevices::sharedZRKNDevices()->setActiveDevice(device);
    }
    quicktime::TestVideoOutput& test() { return static_cast<quicktime::TestVideoOutput&>(output.provider()); }
    // One device frame of the stepped clock, with the null device playing that frame's sound, as
    // the pull thread waits for the sound of a slot before it reuses it; a short wait for a draw.
    void stepDeviceFrame()
    {
        // The count before the step is what the closing wait compares with. That wait is limited
        // to 20 × 5 ms and is no failure when it runs out, since some steps produce no frame while
        // the device is starting.
        const size_t drawn = test().frames().size();
        // One frame at 30000/1001 a second, 1001/30000 s, rounded up to a whole nanosecond.
        SteppedClockAdvance(33'366'667);
        // Seven cycles of 256 samples at 48000 a second last about 37.3 ms, slightly more than the
        // 33.4 ms frame, so the sound stays ahead of the picture and the pull thread does not have
        // to wait for it.
        for (int cycle = 0; cycle < 7; ++cycle)
            AudioNullDeviceStep(256, soundNanos += 5'333'333);
        for (int i = 0; i < 20 && test().frames().size() == drawn; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    UInt64 soundNanos = 0;
    // One frame in two moves of the clock, so that the controller and the device never wake on the
    // same step. The device's frames are a little longer, so its next pull falls due just after the
    // controller's next frame boundary: first to a nanosecond before that pull, past the boundary
    // and past where the controller's sleep, begun at a boundary or a pull, ends, waiting until
    // `settled` holds; then to the pull, with a short wait for it.
    bool stepInOrder(const std::function<bool()>& settled = {})
    {
        for (int cycle = 0; cycle < 7; ++cycle)
            AudioNullDeviceStep(256, soundNanos += 5'333'333);
        const SInt64 scale = controller->movie()->movieScale(), D = controller->movie()->frameDuration();
        const auto advanceTo = [&](SInt64 nanos) {
            // The clock moves only forward. Without the test a target already passed would give a
            // negative difference, which turns into an enormous step as an unsigned number.
            if (const SInt64 now = ZRKNDeviceTestAccess::nowNanos(*device); nanos > now)
                SteppedClockAdvance(UInt64(nanos - now));
        };
        const auto boundaryNanos = [&](SInt64 k) { return (k * D * 1'000'000'000 + scale - 1) / scale; };
        // The number of the next frame boundary, one past the last boundary reached. For example,
        // at scale 30000 with a frame of 1001, a time of 50 ms lies after boundary 1, so the
        // result is 2, at 66733334 ns.
        const SInt64 boundary = ZRKNDeviceTestAccess::nowNanos(*device) * scale / (D * 1'000'000'000) + 1;
        // Stops one nanosecond short of the device's pull, or at the boundary if that is later.
        // The controller wakes and does its work here while the device still sleeps.
        advanceTo(std::max(boundaryNanos(boundary), ZRKNDeviceTestAccess::nextPullNanos(*device) - 1));
        // A condition not met in time ends the step before the pull, so the caller's assertion
        // fails at the cause and not at some later frame.
        if (settled && !eventually(settled))
            return false;
        // Every pull due before the controller's following boundary; a device behind the clock
        // catches up on the way.
        for (int pull = 0;
             pull < 3 && ZRKNDeviceTestAccess::nextPullNanos(*device) < boundaryNanos(boundary + 1); ++pull) {
            // The due time is read afresh on every pass, since a completed pull moves it on by a
            // frame. At most three pulls are followed, and the wait for each is limited, so a
            // stalled device cannot hang the test; callers that need it caught up check that
            // themselves.
            advanceTo(ZRKNDeviceTestAccess::nextPullNanos(*device));
            for (int i = 0; i < 20 && !devicePulledAllDue(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
    bool devicePulledAllDue() const
    {
        // The device moves its next due time forward when it pulls, so a due time still in the
        // future means that nothing is outstanding at the present clock time.
        return ZRKNDeviceTestAccess::nextPullNanos(*device) > ZRKNDeviceTestAccess::nowNanos(*device);
    }

    struct ShownAlert {
        QString message;
        QStringList buttons;
        AppKit::AlertStyle style;
        bool onMainThread;
    };
    std::vector<ShownAlert> alerts;
    std::shared_ptr<SteppedVideoClock> clock = std::make_shared<SteppedVideoClock>();
    // Declared before the controller and the device. Members are destroyed in reverse order, so
    // the registered output outlives both of them.
    RegisteredOutput output { 'Ctl1', kTestMaker, modes({ mode(1, "NTSC", 720, 486, kRate29_97) }) };
    std::string path;
    std::shared_ptr<FakeDocument> document;
    std::shared_ptr<VideoController> controller;
    std::shared_ptr<ZRKNDevice> device;
};

} // namespace

TEST_F(ExternalOutputTest, TheOutputStartsOnlyWhenEverythingIsReady)
{
    // Every row takes away exactly one condition from a setup that would otherwise start. A start
    // that slips through therefore points at the one condition that was not checked.
    const struct {
        const char* name;
        std::function<void(VideoController&)> block;
    } rows[] = {
        { "suspended for an export", [](VideoController& c) { c.setIsSuspendedForExport(true); } },
        { "no movie", [](VideoController& c) { c.setMovie(nullptr); } },
        { "no device", [](VideoController&) { ZRKNDevices::sharedZRKNDevices()->setActiveDevice(nullptr); } },
        { "the device has no component",
            [](VideoController&) {
                ZRKNDevices::sharedZRKNDevices()->setActiveDevice(ZRKNDevice::deviceNone());
            } },
        { "the program is not active",
            [](VideoController&) { AppKit::setApplicationActiveForTesting(false); } },
    };
    for (const auto& row : rows) {
        prepare();
        row.block(*controller);
        // The start is tried in two ways, by turning external video on and by asking for the
        // output directly, and neither may take the device, make a ring or start the thread.
        controller->setExternalVideoEnabled(true);
        controller->startOutput();
        EXPECT_FALSE(device->inUse()) << row.name;
        EXPECT_EQ(controller->ringSize(), 0) << row.name;
        EXPECT_FALSE(controller->decompressThreadActive()) << row.name;
        // Puts back whatever the row may have changed outside the controller, the program's active
        // state and the active device, before the next row prepares a new controller.
        controller->setExternalVideoEnabled(false);
        AppKit::setApplicationActiveForTesting(true);
        ZRKNDevices::sharedZRKNDevices()->setActiveDevice(device);
    }
    // The reverse case: movie, device and active program are all in place, and only the switch is
    // off.
    prepare();
    controller->startOutput();
    EXPECT_FALSE(device->inUse()) << "external video off";
}

TEST_F(ExternalOutputTest, StartingFillsTheRingForTheDeviceAndStopGivesItBack)
{
    prepare();
    controller->setCurrentFrame(12);
    controller->setExternalVideoEnabled(true);
    ASSERT_TRUE(device->inUse());
    EXPECT_TRUE(controller->decompressThreadActive());
    // The ring holds the ten frames of a preroll plus those the device keeps to itself: the ones
    // in its queue and the ones in its latency. With fewer slots the controller would have to
    // reuse a buffer the device still shows.
    EXPECT_EQ(controller->ringSize(), 10 + device->outputQueueSize() + device->deviceFrameLatency());
    // While the transport stands the first slot already holds the playhead's frame. It waits for
    // neither a display time nor a redraw, because it is meant for the device's first pull and not
    // for the view.
    const AppOutputData* still = controller->slot(0);
    EXPECT_EQ(still->srcFrameNumber, 12);
    EXPECT_FALSE(still->waitingForDisplayTime);
    EXPECT_FALSE(still->waitingForDisplayUpdate);

    const DeviceSetupInfo& setup = ZRKNDeviceTestAccess::setup(*device);
    EXPECT_EQ(setup.framebase, controller->movie()->framebase());
    EXPECT_EQ(setup.ntscrate, controller->movie()->ntscrate());
    EXPECT_TRUE(setup.ntscrate);
    // The device is asked for packed 16-bit signed samples with the channels interleaved. The
    // clear big-endian flag means little-endian, which matches the samples the controller's
    // conversion writes.
    const AudioStreamBasicDescription& sound = setup.desiredAudioFormat;
    EXPECT_EQ(sound.mFormatID, kAudioFormatLinearPCM);
    EXPECT_DOUBLE_EQ(sound.mSampleRate, controller->sampleRate());
    EXPECT_EQ(sound.mBitsPerChannel, 16u);
    EXPECT_EQ(sound.mChannelsPerFrame, device->audioNumChannels());
    EXPECT_TRUE(sound.mFormatFlags & kAudioFormatFlagIsSignedInteger);
    EXPECT_FALSE(sound.mFormatFlags & kAudioFormatFlagIsBigEndian);
    EXPECT_FALSE(sound.mFormatFlags & kAudioFormatFlagIsNonInterleaved);

    controller->startOutput();
    // The slot's address is compared: had the second start rebuilt the ring, slot 0 would be a
    // different object.
    EXPECT_EQ(controller->slot(0), still) << "a device in use is not started again";

    // Buffers given back out of turn are found from slot 0.
    controller->strelkonVideoBufferDone(controller->slot(3)->videoBuffer);
    // The index moves to the slot after the one whose buffer came back, here 3 + 1, even though
    // slots 0 to 2 were not returned.
    EXPECT_EQ(controller->nextDataBufferDoneIndex(), 4);
    controller->strelkonVideoBufferDone(ZRKNVideoBuffer::bufferForImageDescription(nullptr));
    EXPECT_EQ(controller->nextDataBufferDoneIndex(), 4) << "a buffer of no slot changes nothing";

    // Pulls while the transport stands: the still, the thread's first still, then nothing due.
    ASSERT_TRUE(eventually([&] { return controller->nextDataDecompressIndex() == 2; }));
    const auto data = std::make_shared<ZRKNOutputData>();
    const int droppedBefore = controller->videoPullsDropped();
    controller->strelkonPull(data);
    EXPECT_EQ(data->videoBuffer(), still->videoBuffer);
    EXPECT_EQ(data->srcFrameNumber(), 12);
    // Taking a slot clears its flag, so the same still is not handed out twice from one slot.
    EXPECT_FALSE(still->waitingForPull);
    controller->strelkonPull(data);
    EXPECT_EQ(data->videoBuffer(), controller->slot(1)->videoBuffer);
    // Slot 2 has not been filled. The pull gives no picture, is counted as dropped and leaves the
    // index at 2, so the slot is still the next one once it has been rendered.
    controller->strelkonPull(data);
    EXPECT_EQ(data->videoBuffer(), nullptr) << "a slot not waiting for a pull gives no frame";
    EXPECT_EQ(controller->videoPullsDropped(), droppedBefore + 1);
    EXPECT_EQ(controller->nextDataPullIndex(), 2);

    controller->stopOutput();
    EXPECT_FALSE(device->inUse());
    EXPECT_FALSE(controller->decompressThreadActive());
    EXPECT_EQ(controller->ringSize(), 0);
    // A device may pull once more around the time it is stopped. With the ring gone such a pull
    // has to come back empty and must not touch any slot.
    controller->strelkonPull(data);
    EXPECT_EQ(data->videoBuffer(), nullptr) << "no frames once the output stopped";
}

// Quitting stops the running external output of the program's controller: the device is let go,
// the frames come back and the shared controller is given up.
TEST_F(ExternalOutputTest, TerminationStopsTheOutput)
{
    // The shared controller is required here, since a private one would not receive the
    // notification. The fixture's own pointer keeps the object alive, so its state can still be
    // read after the shared reference is given up.
    prepare(true);
    controller->setCurrentFrame(12);
    controller->setExternalVideoEnabled(true);
    ASSERT_TRUE(device->inUse());
    ASSERT_TRUE(controller->decompressThreadActive());
    Foundation::NotificationCenter::defaultCenter().postNotificationName(
        AppKit::NSApplicationWillTerminateNotification, nullptr);
    EXPECT_FALSE(device->inUse());
    EXPECT_FALSE(controller->decompressThreadActive());
    EXPECT_EQ(controller->ringSize(), 0);
    EXPECT_EQ(VideoController::sharedVideoControllerNoAlloc(), nullptr);
}

TEST_F(ExternalOutputTest, ADeviceErrorSwitchesExternalVideoOffAndTellsTheUserOnTheMainThread)
{
    prepare();
    // Arranged before the output starts, so that the failure is met during the run and comes back
    // through the device's own thread.
    test().failFrame(1, -8969);
    controller->setExternalVideoEnabled(true);
    ASSERT_TRUE(device->inUse());
    // Steps until the device has let go of itself, at most sixty frames with up to 200 ms of real
    // time each. The inner wait gives the pull thread a chance to act on every step.
    for (int frame = 1; frame <= 60 && device->inUse(); ++frame) {
        SteppedClockAdvance(34'000'000);
        for (int i = 0; i < 40 && device->inUse(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_FALSE(device->inUse());
    // The device has stopped, but the switch is still on: its thread may only queue the report.
    // The change and the alert happen when the main thread processes events, which is what the
    // next wait does.
    EXPECT_TRUE(controller->externalVideoEnabled()) << "nothing is done on the device's thread";
    ASSERT_TRUE(spinUntil([&] { return !alerts.empty(); }));
    EXPECT_FALSE(controller->externalVideoEnabled());
    EXPECT_FALSE(
        Foundation::UserDefaults::standardUserDefaults().boolForKey(QStringLiteral("VideoOutputEnabled")));
    EXPECT_FALSE(controller->decompressThreadActive());
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].message, QStringLiteral("Device error -8969.  External Video disabled."));
    EXPECT_EQ(alerts[0].buttons, QStringList { QStringLiteral("OK") });
    EXPECT_EQ(alerts[0].style, AppKit::AlertStyle::Critical);
    EXPECT_TRUE(alerts[0].onMainThread);

    controller->setExternalVideoEnabled(true);
    // Called from another thread, as the device would do it. The value 0 stands for an ordinary
    // stop, so neither an alert nor a change of the switch may follow.
    std::thread([&] { controller->strelkonHalting(0); }).join();
    QCoreApplication::processEvents(); // the report would have been queued before the join
    EXPECT_EQ(alerts.size(), 1u) << "a report of 0 shows nothing";
    EXPECT_TRUE(controller->externalVideoEnabled());
}

TEST_F(ExternalOutputTest, AnExportSuspendsTheOutputAndQuarterSizeRemakesItsFrames)
{
    prepare();
    // External video is off here, so the suspension had nothing to stop. Lifting it must not start
    // an output that was not running before.
    controller->setIsSuspendedForExport(true);
    controller->setIsSuspendedForExport(false);
    QCoreApplication::processEvents();
    EXPECT_FALSE(device->inUse()) << "lifting a suspension that stopped nothing starts nothing";

    controller->setExternalVideoEnabled(true);
    ASSERT_TRUE(device->inUse());
    controller->setIsSuspendedForExport(true);
    EXPECT_FALSE(device->inUse());
    // The restart is queued and not made within the call, so the device stays free until events
    // are processed. Code that lifts a suspension cannot count on the output running when the call
    // returns.
    controller->setIsSuspendedForExport(false);
    EXPECT_FALSE(device->inUse()) << "the restart waits for the event loop";
    QCoreApplication::processEvents();
    EXPECT_TRUE(device->inUse());

    const SInt32 fullWidth = controller->videoDecompressionBuffer()->width();
    // Changing the size stops the output at once, because the slots were made for the old width.
    // The decompression buffer is remade immediately, while the ring with its half-width buffers
    // comes back only with the queued restart.
    controller->setQuarterSizeVideo(true);
    EXPECT_FALSE(device->inUse());
    EXPECT_EQ(controller->videoDecompressionBuffer()->width(), fullWidth / 2);
    QCoreApplication::processEvents();
    ASSERT_TRUE(device->inUse());
    EXPECT_EQ(controller->slot(0)->videoBuffer->width(), fullWidth / 2);
}

TEST_F(ExternalOutputTest, AMoveWhileTheTransportStandsReachesTheDeviceAtTheNextFrame)
{
    prepare();
    controller->setCurrentFrame(12);
    controller->setExternalVideoEnabled(true);
    ASSERT_TRUE(device->inUse());
    // The thread's first still: its time base now runs, from the same instant as the device's.
    ASSERT_TRUE(eventually([&] { return controller->nextDataDecompressIndex() == 2; }));
    // The number of the device's own pictures before the first still: one to prime it and one per
    // queue slot. Waiting for six more makes sure that the digest taken below belongs to the still
    // and not to a start frame.
    const size_t firstPass = 1 + size_t(device->outputQueueSize());
    for (int frame = 0; frame < 40 && test().frames().size() < firstPass + 6; ++frame)
        stepDeviceFrame();
    // A device that found its sound or its slots not ready sleeps a whole frame: step in order
    // until it keeps up.
    for (int frame = 0; frame < 40 && (frame == 0 || !devicePulledAllDue()); ++frame)
        ASSERT_TRUE(stepInOrder());
    ASSERT_TRUE(devicePulledAllDue()) << "the device keeps up with the clock";
    const auto shown = test().frames();
    ASSERT_GE(shown.size(), firstPass + 6);
    for (const auto& f : shown)
        ASSERT_EQ(f.status, noErr);
    // A digest stands for the whole picture, so a change of the shown frame can be found without
    // comparing pixels.
    const std::uint64_t still = shown.back().digest;

    // Right after a pull, with none due: the device's next pull is the first after the move.
    const SInt64 nextPull = ZRKNDeviceTestAccess::nextFrameTime(*device);
    const double movedAt = clock->nowSeconds();
    const int decompressIndex = controller->nextDataDecompressIndex();
    controller->setCurrentFrame(40);
    // Waits for the controller to have rendered the new still before the device is allowed to
    // pull. Otherwise the two threads would race, and the pull after the move could take either
    // picture.
    ASSERT_TRUE(stepInOrder([&] { return controller->nextDataDecompressIndex() != decompressIndex; }))
        << "the controller renders the new still at its next frame boundary";
    for (int frame = 0; frame < 14; ++frame)
        ASSERT_TRUE(stepInOrder());

    const auto frames = test().frames();
    // Searches only the frames recorded after the move, for the first whose picture differs from
    // the old still. The device's queue may deliver old pictures for a while first.
    const auto moved = std::find_if(frames.begin() + std::ptrdiff_t(shown.size()), frames.end(),
        [&](const auto& f) { return f.digest != still; });
    ASSERT_NE(moved, frames.end()) << "the new frame reaches the device";
    EXPECT_EQ(moved->scale, ZRKNDeviceTestAccess::scale(*device));
    EXPECT_EQ(moved->displayTime, nextPull) << "in the device's first pull after the move";
    // So it is shown within a frame and the pull delay of the move.
    const double frame = 1001.0 / 30000;
    // The delay is asked for at scale 30000 and divided by the same number to get seconds. The
    // limit is then one frame of waiting for a boundary plus the time from pull to display.
    const double pullDelay = double(device->pullToDisplayTimeDelay(30000)) / 30000;
    EXPECT_LE(double(moved->displayTime) / double(moved->scale), movedAt + frame + pullDelay);
    for (auto f = moved; f != frames.end(); ++f) {
        EXPECT_EQ(f->digest, moved->digest) << "and stays while the transport stands";
        EXPECT_EQ(f->status, noErr);
    }
}

// The device's first pictures are its own start frames: the one it primes with and one per slot of
// its queue. From its first pull on it shows slot 0's still, decoded from the playhead's frame as
// the decompression thread decodes it.
TEST_F(ExternalOutputTest, TheDeviceShowsItsStartFramesThenTheStillOfThePlayhead)
{
    prepare();
    // A second controller decodes the same movie by itself to give the expected pixels. Making it
    // changes the active device, which is why the device is made active again afterwards.
    auto reference = std::make_shared<VideoController>(); // made before the device is active again
    reference->bindToDocument(document);
    reference->makeRing(2);
    // Decoded directly into the slots on this thread, so no clock or worker is involved. Frame 0
    // is there just to prove that different frames give different bytes; without that the
    // comparisons below could pass on any picture.
    reference->decompressIntoSlot(0, 12);
    reference->decompressIntoSlot(1, 0);
    const auto pixels = [](const AppOutputData* slot) {
        const auto* p = static_cast<const unsigned char*>(slot->videoBuffer->baseAddress());
        return std::vector<unsigned char>(p, p + slot->videoBuffer->dataSize());
    };
    const auto frame12 = pixels(reference->slot(0));
    ASSERT_NE(frame12, pixels(reference->slot(1))) << "the frames can be told apart";
    reference.reset();
    ZRKNDevices::sharedZRKNDevices()->setActiveDevice(device);

    controller->setCurrentFrame(12);
    controller->setExternalVideoEnabled(true);
    ASSERT_TRUE(device->inUse());
    ASSERT_TRUE(eventually([&] { return controller->nextDataDecompressIndex() == 2; }));
    EXPECT_EQ(pixels(controller->slot(0)), frame12) << "the start-up still";
    EXPECT_EQ(pixels(controller->slot(1)), frame12) << "the thread's first still";

    const size_t firstPass = 1 + size_t(device->outputQueueSize());
    for (int step = 0; step < 40 && test().frames().size() < firstPass + 6; ++step)
        stepDeviceFrame();
    const auto frames = test().frames();
    ASSERT_GE(frames.size(), firstPass + 6);
    // Two groups are expected: the start frames are all alike, and from the first pull on every
    // picture equals the first still. The check after the loop makes sure that the two groups
    // differ.
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].status, noErr) << i;
        const auto& same = i < firstPass ? frames[0] : frames[firstPass];
        EXPECT_EQ(frames[i].digest, same.digest) << i;
    }
    EXPECT_NE(frames[firstPass].digest, frames[0].digest) << "the still follows the start frames";
}

namespace
{

// The controller's own clock, moved only by the test. The device's stepped clock stands meanwhile,
// so its pull thread waits in its first pass and the test pulls as the device would.
class HandClock final : public VideoControllerClock
{
public:
    // Registered once for the process, on first use, since the local is static. The time bases
    // then read their time through the entry function below, which serves the same value as the
    // clock object.
    static Component component()
    {
        static const Component made = [] {
            ComponentDescription d { clockComponentType, 'hand', kTestMaker, 0, 0 };
            return RegisterComponentWithNames(&d, entry, "Hand clock", "clock");
        }();
        return made;
    }
    static void setNanos(std::uint64_t nanos)
    {
        {
            // The time is changed under the mutex although it is atomic. A sleeper that has just
            // tested the old time but is not yet waiting holds that mutex, so it cannot miss the
            // notification.
            std::lock_guard<std::mutex> hold(s_mutex);
            s_nanos = nanos;
        }
        s_moved.notify_all();
    }
    double nowSeconds() override { return double(s_nanos) / 1e9; }
    void sleepSeconds(double seconds, const Boolean* cancel) override
    {
        std::unique_lock<std::mutex> hold(s_mutex);
        // The end of the sleep is counted on the hand clock and not in real time: asleep for 0.5 s
        // at 1.0 s, a thread wakes when the test sets 1.5 s or more. A negative length counts as
        // zero and returns at once.
        const std::uint64_t until = s_nanos + std::uint64_t(std::max(seconds, 0.0) * 1e9);
        // The flag is read with acquire order, so a thread woken by a cancellation also sees what
        // was written before the flag was set.
        s_moved.wait(
            hold, [&] { return s_nanos >= until || (cancel && __atomic_load_n(cancel, __ATOMIC_ACQUIRE)); });
    }
    void wakeSleepers() override
    {
        {
            // The empty hold is needed. It waits out a sleeper that has tested the cancel flag but
            // not yet begun to wait, so the notification after it cannot fall into that gap and be
            // lost.
            std::lock_guard<std::mutex> hold(s_mutex);
        }
        s_moved.notify_all();
    }

private:
    static ComponentResult entry(ComponentParameters* cp, Handle)
    {
        switch (cp->what) {
        case kComponentOpenSelect:
        case kComponentCloseSelect:
            return noErr;
        case kComponentCanDoSelect:
            // Reading the time is the one optional call that this clock claims to support.
            return componentdispatch::argument<SInt16>(cp, 0) == kClockGetTimeSelect;
        case kClockGetTimeSelect: {
            auto* out = componentdispatch::argument<TimeRecord*>(cp, 0);
            if (!out)
                return paramErr;
            // Read once into a local, so that both halves come from the same moment even when the
            // test moves the clock in between. Five seconds, for example, is 1 in the high half
            // and 705032704 in the low half.
            const std::uint64_t nanos = s_nanos;
            out->value.lo = UInt32(nanos);
            out->value.hi = SInt32(nanos >> 32);
            out->scale = 1'000'000'000;
            out->base = nullptr;
            return noErr;
        }
        default:
            return badComponentSelector;
        }
    }
    // The state is static because the component's entry function has no object to work on. In this
    // way the time base and every clock object share one time.
    static inline std::mutex s_mutex;
    static inline std::condition_variable s_moved;
    static inline std::atomic<std::uint64_t> s_nanos { 0 };
};

// The master gain the framework sets when it builds the engine; nothing else.
class GainParameter : public loop::IEngineParameter
{
public:
    void setCurrentValue(float v) override { m_value = v; }
    float getCurrentValue() override { return m_value; }
    float getCurrentValueFromAudioUnit() override { return m_value; }
    void touch(bool) override { }
    bool isTouched() override { return false; }
    void resetTouchState() override { }
    void postValueAtTime(float, double) override { }
    void postRamp(float, double, float, double) override { }
    void flushRamps(double) override { }
    void copyName(CFStringRef* name) override { *name = nullptr; }
    void getRangeInfo(float*, float*, float*, UInt32*) override { }
    void getRangeInfoWithFlags(float*, float*, float*, UInt32*, UInt32*) override { }
    bool isMeter() override { return false; }
    void copyValueNames(CFArrayRef* names) override { *names = nullptr; }
    bool isRealtime() override { return false; }
    void detach() override { }
    void syncWithAudioUnit() override { }

private:
    float m_value = 1.0f;
};

// An engine whose mix is a known level on each channel, on the output unit a pull renders.
class LevelEngine : public loop::IEngine
{
public:
    // Even and odd channels differ, so swapped or repeated channels would show in the interleaved
    // result. As 16-bit samples the levels become 16383 and, cut toward zero from -8191.5, -8191.
    static float level(UInt32 channel) { return channel % 2 ? -0.25f : 0.5f; }
    explicit LevelEngine(UInt32 channels)
    {
        ComponentDescription d { kAudioUnitType_Output, kAudioUnitSubType_PulledOutput,
            kAudioUnitManufacturer_System, 0, 0 };
        OpenAComponent(FindNextComponent(nullptr, &d), &m_unit);
        // The canonical format keeps each channel in a buffer of its own, so a frame is 4 bytes,
        // one 32-bit float, however many channels there are.
        const AudioStreamBasicDescription format { 48000, kAudioFormatLinearPCM,
            kAudioFormatFlagsAudioUnitCanonical, 4, 1, 4, channels, 32, 0 };
        AudioUnitSetProperty(
            m_unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &format, sizeof format);
        AURenderCallbackStruct callback { &LevelEngine::mix, nullptr };
        AudioUnitSetProperty(m_unit, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0,
            &callback, sizeof callback);
        // A quarter of a second at 48000 a second. The limit has to be set before the unit is
        // initialized, because the unit sizes its buffers by it.
        const UInt32 maxFrames = 12000;
        AudioUnitSetProperty(m_unit, kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, 0,
            &maxFrames, sizeof maxFrames);
        AudioUnitInitialize(m_unit);
    }
    ~LevelEngine() override
    {
        AudioUnitUninitialize(m_unit);
        CloseComponent(m_unit);
    }
    AudioUnit getOutputUnit() override { return m_unit; }
    loop::IEngineParameterRef getMasterRowAutomatableGainParameter() override { return {}; }
    loop::IEngineParameterRef getMasterGainParameter() override { return m_gain; }
    bool isPreviewPlaying() override { return previewing; }
    bool isPlaying() override { return timeline; }
    bool isPreviewOrTimelinePlaying() override { return previewing || timeline; }
    // The renders of the mix so far, in all level engines.
    static long renders() { return s_renders; }

    // Atomic because a test changes these while other threads may be asking the engine whether it
    // plays.
    std::atomic<bool> previewing { false };
    std::atomic<bool> timeline { false };

private:
    static OSStatus mix(void*, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32, UInt32 frames,
        AudioBufferList* data)
    {
        for (UInt32 c = 0; c < data->mNumberBuffers; ++c)
            std::fill_n(static_cast<Float32*>(data->mBuffers[c].mData), frames, level(c));
        // Counted so that a test can tell an engine that rendered silence from one that was not
        // run at all; the samples alone would not show the difference.
        s_renders += 1;
        return noErr;
    }
    static inline std::atomic<long> s_renders { 0 };
    AudioUnit m_unit = nullptr;
    loop::IEngineParameterRef m_gain { new GainParameter };
};

// Holds the decompression thread after a preroll's frames while set; bounded, so that a failing
// test cannot hang.
std::atomic<bool> g_holdPreroll { false };
// Tells the test that the thread has arrived in the hook, so the state between the filling of the
// frames and their timing can be inspected while it stands still.
std::atomic<bool> g_heldAtPreroll { false };
// Returns almost at once unless a test has set the hold. While held it waits in steps of a
// millisecond, 20000 at most, so about twenty seconds.
void holdPreroll()
{
    g_heldAtPreroll = true;
    for (int i = 0; i < 20000 && g_holdPreroll; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    g_heldAtPreroll = false;
}

// setIsPlaying on a thread of its own, so that the test can watch it wait.
class PlayCall
{
public:
    PlayCall(VideoController& controller, bool playing)
        : m_thread([this, &controller, playing] {
            controller.setIsPlaying(playing);
            m_returned = true;
        })
    {
    }
    // Leaving the scope waits until setIsPlaying has returned. A test that holds the preroll must
    // release it before that point, or the scope lasts as long as the call's own bound.
    ~PlayCall() { m_thread.join(); }
    bool returned() const { return m_returned; }

private:
    // Declared before the thread, and members are initialized in that order, so the flag exists
    // before the new thread can write to it.
    std::atomic<bool> m_returned { false };
    std::thread m_thread;
};

// External output on the hand clock: the still of frame 12 and the decompression thread's first
// still, both pulled and shown, at 12 frames of the controller's time.
class ExternalPlayTest : public ExternalOutputTest
{
protected:
    void SetUp() override
    {
        // The base fixture installs the stepped clock for the controller, so the hand clock has to
        // be set after it. The device keeps the stepped clock, which is what stops it from pulling
        // on its own.
        ExternalOutputTest::SetUp();
        HandClock::setNanos(0);
        VideoController::setClock(hand);
        VideoController::setTimeBaseClockComponent(HandClock::component());
        VideoController::setPrerollHook(holdPreroll);
    }
    void TearDown() override
    {
        // Released first: a failed test may have left the decompression thread in the hook, and
        // the base fixture's stop would have to wait for it.
        g_holdPreroll = false;
        VideoController::setPrerollHook(nullptr);
        ExternalOutputTest::TearDown();
        // Done after the controller and its output are gone, so that no pull can still reach the
        // engine. The model is taken out before the references to the configuration are dropped.
        if (configuration)
            configuration->setCurrentModel(nullptr);
        delegate->config.reset();
        configuration.reset();
    }
    void startStill(bool sound = false)
    {
        prepare();
        if (sound)
            engineSounds();
        // Leaves a known state for the play tests: both stills were pulled and their buffers
        // returned, so nothing is out with the device and the next slot to be filled and pulled is
        // 2.
        controller->setCurrentFrame(12);
        controller->setExternalVideoEnabled(true);
        ASSERT_TRUE(device->inUse());
        ASSERT_TRUE(eventually([&] { return controller->nextDataDecompressIndex() == 2; }));
        scale = controller->movie()->movieScale();
        D = controller->movie()->frameDuration();
        delay = device->pullToDisplayTimeDelay(scale);
        ASSERT_GT(delay, D);
        // The thread's still is shown a pull delay after the next frame boundary.
        moveTo(delay + 2 * D);
        // Both stills count as displayed once the clock has passed their display times. The second
        // one was due a pull delay after a frame boundary, which is why the clock went that far.
        ASSERT_TRUE(eventually([&] { return controller->nextDataDisplayIndex() == 2; }));
        for (int k = 0; k < 2; ++k) {
            ASSERT_EQ(pull().video, 12);
            controller->strelkonVideoBufferDone(controller->slot(k)->videoBuffer);
        }
        ASSERT_EQ(controller->nextDataPullIndex(), 2);
    }
    // The engine of the playback framework plays the level engine's mix for the pulls.
    void engineSounds()
    {
        // The process id keeps test programs that run at the same time from sharing one memory
        // file. Reopening makes the new name take effect.
        CReWireIPCServer::setMemoryName("/tmp/ReWireMemory video-test " + std::to_string(getpid()));
        CReWire::sharedInstance().reopen();
        configuration = Configuration::create();
        delegate->config = configuration;
        document->m_model->appendPattern(std::make_shared<LoopPattern>(QStringLiteral("Main")));
        // The raw pointer is kept so that tests can set the engine's play flags. The engine
        // belongs to the configuration, so the pointer must not be used after that is released.
        engine = new LevelEngine(UInt32(device->audioNumChannels()));
        configuration->matchMaker()->setEngine(loop::IEngineRef(engine));
        configuration->setCurrentModel(document->m_model.get());
    }
    // Play from the still: ten frames prerolled and timed at 13 frames of the controller's time,
    // the base of their pull times.
    void startPlay(bool sound = false)
    {
        startStill(sound);
        {
            // The inner scope matters: at its end the call is joined, so setIsPlaying has returned
            // and the preroll is timed before any slot is looked at.
            PlayCall call(*controller, true);
            // Play must be seen to have begun before the clock moves. Moved earlier, the thread
            // could wake at the boundary, find nothing to start and sleep again with nobody to
            // wake it.
            ASSERT_TRUE(eventually([&] { return controller->isPlaying(); }));
            nextFrame(); // wakes the thread
        }
        // The stills used slots 0 and 1, so the ten prerolled frames lie in slots 2 to 11. Slot 11
        // waiting for its pull means that the whole preroll is ready.
        ASSERT_TRUE(controller->slot(11)->waitingForPull);
        base = controller->getTimeBaseTime(scale);
        ASSERT_EQ(controller->slot(2)->pullTime, base + D);
    }
    // Sets the controller's time, in the movie's scale.
    void moveTo(int units)
    {
        // Rounded up, so that reading the time back in the movie's scale gives exactly these
        // units; rounding down could land one unit short. The assertion holds that promise for the
        // boundary tests, which depend on single units.
        HandClock::setNanos(
            (std::uint64_t(units) * 1'000'000'000 + std::uint64_t(scale) - 1) / std::uint64_t(scale));
        ASSERT_EQ(controller->getTimeBaseTime(scale), units);
    }
    // The next frame boundary of the controller's time.
    void nextFrame()
    {
        // Moves on even when the clock stands exactly on a boundary. With a frame of 1001, both
        // 2002 and 2500 lead to 3003.
        const int t = controller->getTimeBaseTime(scale);
        moveTo(t - t % D + D);
    }
    struct Pulled {
        int video = -1; // the source frame; -1 for none
        bool silent = false;
        std::vector<SInt16> sound; // interleaved, the whole buffer
    };
    // One pull as the device makes it, with a frame's sound of samples into a buffer that holds
    // more; unwritten samples keep a mark.
    Pulled pull(UInt32 samples = 1602, UInt32 capacity = 2000)
    {
        // The buffer has the format that was agreed with the device, so the channel count and the
        // sample layout are those a real pull would bring.
        const AudioStreamBasicDescription format = ZRKNDeviceTestAccess::setup(*device).desiredAudioFormat;
        const auto audio = ZRKNAudioBuffer::audioBufferForFormat(&format, capacity);
        audio->prepareForNextVideoFrameWithSampleCount(samples);
        auto* words = static_cast<SInt16*>(audio->bufferList()->mBuffers[0].mData);
        const size_t count = audio->bufferList()->mBuffers[0].mDataByteSize / sizeof(SInt16);
        // The mark is neither silence nor one of the level engine's samples, so any word that
        // still holds it was not written by the pull.
        std::fill(words, words + count, kMark);
        const auto data = std::make_shared<ZRKNOutputData>();
        data->setAudioBuffer(audio);
        // The number is set to -1 beforehand and reported only when a picture came with it, so a
        // pull without a picture cannot return the number of an earlier frame.
        data->setSrcFrameNumber(-1);
        controller->strelkonPull(data);
        return { data->videoBuffer() ? data->srcFrameNumber() : -1, audio->bufferIsSilent(),
            std::vector<SInt16>(words, words + count) };
    }
    static constexpr SInt16 kMark = 0x5A5A;

    std::shared_ptr<HandClock> hand = std::make_shared<HandClock>();
    int scale = 0, D = 0, delay = 0, base = 0;
    std::shared_ptr<Configuration> configuration;
    LevelEngine* engine = nullptr; // the configuration's
};

} // namespace

// The caller of a start waits until the decompression thread has prerolled and timed its frames,
// and gives up at the bound when it never does; a pull while play starts gets silence.
TEST_F(ExternalPlayTest, StartingPlayWaitsForThePrerollUpToItsBound)
{
    startStill();
    const struct {
        const char* name;
        double boundSeconds;
        bool returnsWhileHeld;
    } rows[] = {
        { "the caller waits for the preroll", 5.0, false },
        { "the caller gives up at the bound", 0.05, true },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        VideoController::setWaitTimeoutSeconds(row.boundSeconds);
        // The second row must start where the first did, so slot and frame are read afresh and the
        // checks below are relative to them.
        const int first = controller->nextDataDecompressIndex();
        const int from = controller->currentDecompressFrame();
        g_holdPreroll = true;
        {
            PlayCall call(*controller, true);
            ASSERT_TRUE(eventually([&] { return controller->isPlaying(); }));
            nextFrame(); // wakes the thread
            ASSERT_TRUE(eventually([] { return bool(g_heldAtPreroll); }));
            // The frames are decoded but not yet timed. The caller must therefore be waiting for
            // more than this flag, which is what the two rows tell apart.
            EXPECT_TRUE(controller->prerollDone());
            if (row.returnsWhileHeld) {
                EXPECT_TRUE(eventually([&] { return call.returned(); }));
            } else {
                // A short real wait to give a wrong early return the chance to happen. The bound
                // of this row is five seconds, so the call must still be waiting.
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                EXPECT_FALSE(call.returned());
            }
            EXPECT_TRUE(controller->isPlaying());
            EXPECT_FALSE(controller->slot(first)->waitingForPull) << "not yet timed";

            const int dropped = controller->videoPullsDropped();
            // The device does not stop pulling while play starts. Such a pull finds no timed slot,
            // counts as dropped and must not run the engine, or the sound would begin ahead of the
            // picture.
            const Pulled starting = pull();
            EXPECT_TRUE(starting.silent);
            EXPECT_EQ(starting.video, -1) << "no slot is waiting for a pull yet";
            EXPECT_EQ(controller->videoPullsDropped(), dropped + 1);

            // Has to come before the end of the scope, where the play call is joined.
            g_holdPreroll = false;
        }
        // Ten frames from the playhead on, each due a frame after the one before.
        ASSERT_TRUE(eventually([&] { return controller->slot(first + 9)->waitingForPull.load(); }));
        // The clock has not moved since the boundary that woke the thread, so the first frame is
        // due one frame after it and the tenth ten frames after it.
        const int t = controller->getTimeBaseTime(scale);
        for (int k = 0; k < 10; ++k) {
            const AppOutputData& slot = *controller->slot(first + k);
            EXPECT_EQ(slot.srcFrameNumber, from + 1 + k) << k;
            EXPECT_EQ(slot.pullTime, t - t % D + (k + 1) * D) << k;
            EXPECT_TRUE(slot.waitingForBufferDone) << k;
        }
        // The usual bound is put back before the stop, so that stopping is not cut short by the
        // 0.05 s of the second row.
        VideoController::setWaitTimeoutSeconds(5.0);
        controller->setIsPlaying(false);
        nextFrame();
        // With nothing pulled, every prerolled slot is given back and the index returns to where
        // it stood, so the next row can use the same slots.
        ASSERT_TRUE(eventually([&] { return controller->nextDataDecompressIndex() == first; }));
        EXPECT_FALSE(controller->isPlaying()) << "nothing was pulled: the still stays";
    }
}

// While the transport stands, the pulls of the still picture carry what an engine that sounds of
// its own (a preview) renders. A pull runs the engine on, so a standing engine, or a timeline that
// starts before the picture, is not pulled: its sound goes out silent and play starts where the
// playhead stands.
TEST_F(ExternalPlayTest, StillPullsCarryTheSoundOfAPreviewAndLeaveAStandingEngineWhereItIs)
{
    startStill(true);
    ASSERT_NE(engine, nullptr);
    const UInt32 channels = ZRKNDeviceTestAccess::setup(*device).desiredAudioFormat.mChannelsPerFrame;
    ASSERT_GT(channels, 0u);
    const struct {
        const char* what;
        bool previewing, timeline, sounds;
    } rows[] = {
        { "the engine stands", false, false, false },
        { "the engine plays a preview", true, false, true },
        { "the timeline starts before the picture", false, true, false },
        { "the timeline starts during a preview", true, true, false },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        engine->previewing = row.previewing;
        engine->timeline = row.timeline;
        // Both sample counts occur in practice: at 48000 a second a 29.97 frame is 1601.6 samples
        // long, so devices alternate between 1602 and 1601.
        for (UInt32 samples : { 1602u, 1601u }) {
            SCOPED_TRACE(samples);
            const long renders = LevelEngine::renders();
            const Pulled got = pull(samples);
            EXPECT_EQ(got.silent, !row.sounds);
            if (!row.sounds) {
                // The render count is compared and not just the silence: an engine run on and then
                // muted would sound the same here but would have left the playhead.
                EXPECT_EQ(LevelEngine::renders(), renders) << "the engine is not run on";
                continue;
            }
            EXPECT_GT(LevelEngine::renders(), renders);
            const size_t written = size_t(samples) * channels;
            std::vector<SInt16> mix(written);
            // Repeats the conversion to 16 bits for the level of each channel, so the result must
            // match in value and also in the order of the channels.
            for (size_t i = 0; i < written; ++i)
                mix[i] = SInt16(LevelEngine::level(UInt32(i % channels)) * 32766);
            EXPECT_TRUE(std::equal(mix.begin(), mix.end(), got.sound.begin()))
                << "the engine's mix, interleaved";
        }
    }
}

// During play a pull takes the slot that is due: more than half a frame early nothing, more than
// half a frame late the next slot that is not, each skipped slot a dropped pull. Each pull takes
// exactly the frame's count of samples from the engine.
TEST_F(ExternalPlayTest, PullsDuringPlayTakeTheSlotThatIsDue)
{
    startPlay(true);
    const int h = D / 2;
    // Frame 13 is due at D after the base, 14 at 2D, and so on. With a D of 1001 and an h of 500,
    // a pull at 5D + 501 finds 15, 16 and 17 too late, the last by one unit, and takes 18, due at
    // 6D and so exactly 500 early.
    const struct {
        const char* name;
        int at; // after the base
        UInt32 samples;
        int frame; // -1 for none
        int dropped;
    } pulls[] = {
        { "more than half a frame early: nothing", D - h - 1, 1602, -1, 0 },
        { "half a frame early: due", D - h, 1602, 13, 0 },
        { "half a frame late: still due", 2 * D + h, 1601, 14, 0 },
        { "three slots late: skipped", 5 * D + h + 1, 1602, 18, 3 },
        { "on time after the skip", 7 * D, 1601, 19, 0 },
    };
    const UInt32 channels = ZRKNDeviceTestAccess::setup(*device).desiredAudioFormat.mChannelsPerFrame;
    ASSERT_GT(channels, 0u);
    for (const auto& row : pulls) {
        SCOPED_TRACE(row.name);
        moveTo(base + row.at);
        const int dropped = controller->videoPullsDropped();
        const Pulled got = pull(row.samples);
        EXPECT_EQ(got.video, row.frame);
        // The first row expects 0 although no picture comes: a slot that is merely early stays
        // queued and is not counted as dropped, unlike a slot that was never filled.
        EXPECT_EQ(controller->videoPullsDropped() - dropped, row.dropped);
        EXPECT_FALSE(got.silent);
        const size_t written = size_t(row.samples) * channels;
        std::vector<SInt16> mix(written);
        for (size_t i = 0; i < written; ++i)
            mix[i] = SInt16(LevelEngine::level(UInt32(i % channels)) * 32766);
        EXPECT_TRUE(std::equal(mix.begin(), mix.end(), got.sound.begin())) << "the engine's mix, interleaved";
        // The buffer holds 2000 samples per channel and the frame asks for about 1600. The marks
        // past the frame must all be left, which shows that the pull kept to the count asked for
        // and not to the size of the buffer.
        EXPECT_EQ(std::count(got.sound.begin() + std::ptrdiff_t(written), got.sound.end(), kMark),
            std::ptrdiff_t(got.sound.size() - written))
            << "nothing past the frame's samples";
    }
}

// A pull renders at most a quarter of a second of the engine at the device's rate, the largest
// pull of the run, however many samples its frame asks for; the rest of the frame stays silent.
TEST_F(ExternalPlayTest, APullRendersAtMostAQuarterSecondOfTheEngine)
{
    startPlay(true);
    const AudioStreamBasicDescription format = ZRKNDeviceTestAccess::setup(*device).desiredAudioFormat;
    const UInt32 channels = format.mChannelsPerFrame;
    ASSERT_GT(channels, 0u);
    // At 48000 a second this is 12000, so the pull below asks for 12100 samples in a buffer that
    // holds 12200. That leaves three parts to check: the mix, then 100 samples of silence, then
    // 100 that were not asked for.
    const UInt32 quarter = UInt32(format.mSampleRate / 4);
    moveTo(base + D);
    const Pulled got = pull(quarter + 100, quarter + 200);
    EXPECT_FALSE(got.silent);
    const size_t rendered = size_t(quarter) * channels, asked = size_t(quarter + 100) * channels;
    ASSERT_EQ(got.sound.size(), size_t(quarter + 200) * channels);
    std::vector<SInt16> mix(rendered);
    for (size_t i = 0; i < rendered; ++i)
        mix[i] = SInt16(LevelEngine::level(UInt32(i % channels)) * 32766);
    EXPECT_TRUE(std::equal(mix.begin(), mix.end(), got.sound.begin())) << "the engine's mix, interleaved";
    // The samples asked for beyond the limit must be written as zeros. Left unwritten they would
    // still hold the mark, and a device would play whatever was in the buffer.
    EXPECT_EQ(std::count(
                  got.sound.begin() + std::ptrdiff_t(rendered), got.sound.begin() + std::ptrdiff_t(asked), 0),
        std::ptrdiff_t(asked - rendered))
        << "past the largest pull: silence";
    EXPECT_EQ(std::count(got.sound.begin() + std::ptrdiff_t(asked), got.sound.end(), kMark),
        std::ptrdiff_t(got.sound.size() - asked))
        << "nothing past the frame's samples";
}

// A stop discards the frames queued and not pulled; play counts as running until the last pulled
// frame's display time, a pull delay after its pull time.
TEST_F(ExternalPlayTest, AStopDiscardsWhatWasNotPulledAndPlaysOnUntilTheLastDisplayTime)
{
    startPlay();
    moveTo(base + D);
    ASSERT_EQ(pull().video, 13);
    moveTo(base + 2 * D);
    ASSERT_EQ(pull().video, 14);

    controller->setIsPlaying(false);
    nextFrame(); // wakes the thread
    // The two pulled frames are in slots 2 and 3, so the next slot to fill goes back to 4, right
    // behind the last one the device has taken.
    ASSERT_TRUE(eventually([&] { return controller->nextDataDecompressIndex() == 4; }));
    for (int k = 0; k < controller->ringSize(); ++k) {
        const AppOutputData& slot = *controller->slot(k);
        EXPECT_FALSE(slot.waitingForPull) << k;
        // Slots that were queued but not pulled are free again. The two pulled ones stay reserved
        // until the device returns their buffers, even though play has been stopped.
        EXPECT_EQ(slot.waitingForBufferDone, k == 2 || k == 3) << k << ": only the device's frames are out";
    }
    EXPECT_EQ(controller->currentDecompressFrame(), 14) << "the still is the last frame pulled";

    // Frame 14 was due to be pulled at 2D after the base and is shown a pull delay later. The
    // clock is set one unit to either side of that moment, so a result early or late by a frame
    // would be caught.
    const int shown = base + delay + 2 * D;
    moveTo(shown - 1);
    EXPECT_TRUE(controller->isPlaying());
    moveTo(shown + 1);
    EXPECT_FALSE(controller->isPlaying());
    EXPECT_EQ(pull().video, -1) << "nothing left to pull";
}

// A new run's pull thread often reuses the id of the last run's thread, which was raised once.
TEST_F(ExternalOutputTest, EveryRunRaisesItsOwnPullThread)
{
    prepare();
    const auto runPriority = [&] {
        controller->setExternalVideoEnabled(true);
        // Twenty frames make sure that the pull thread is well into its run and has had the chance
        // to raise itself before its priority is read.
        for (int frame = 0; frame < 40 && test().frames().size() < 20; ++frame)
            stepDeviceFrame();
        int policy = -1;
        sched_param param {};
        // Has to be read while the output still runs, since switching external video off ends the
        // thread and its handle can no longer be asked.
        pthread_getschedparam(ZRKNDeviceTestAccess::pullThread(*device).native_handle(), &policy, &param);
        controller->setExternalVideoEnabled(false);
        return std::pair { policy, param.sched_priority };
    };
    const auto first = runPriority();
    // An ordinary policy after the first run means that the system refuses real-time priority, so
    // there is nothing to compare. Otherwise the two later runs must reach the same policy and
    // priority as the first, even if their threads carry an id that was seen before.
    if (first.first == SCHED_OTHER)
        LW_DESIGN_SKIP() << "real-time priority is not allowed here";
    EXPECT_EQ(runPriority(), first);
    EXPECT_EQ(runPriority(), first);
}
