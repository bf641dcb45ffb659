// The video controller over movies made by ffmpeg and a fake document: creation only on request and
// never while quitting, the private video-only movie, positions and the loop region through the
// pull-downs, frames of play counts, the lock's time-out, and on-screen play on the stepped clock.

#include "OutputDeviceFixtures.h"
#include "OutputLogCapture.h"
#include "SteppedVideoClock.h"
#include "VideoController.h"
#include "ZRKNDevice.h"
#include "ZRKNDevices.h"
#include "ZRKNOutputData.h"

#include <LoopModel.h>
#include <LoopModelDocument.h>
#include <LoopMovie.h>
#include <LoopSequence.h>
#include <MiddleManProtocol.h>
#include <VideoSection.h>
#include <VideoSource.h>

#include <AppKit/Alert.h>
#include <AppKit/Application.h>
#include <AppKit/Event.h>
#include <CoreAudio/NullDevice.h>
#include <AppKit/Window.h>
#include <Tessakit/DEZedViewModule.h>
#include <AudioUnit/Components.h>
#include <Foundation/NotificationCenter.h>
#include <Foundation/UserDefaults.h>
#include <MovieFixtures.h>
#include <QuickTime/Movies.h>
#include <TestScratch.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

struct ZRKNDeviceTestAccess {
    static const DeviceSetupInfo& setup(const ZRKNDevice& d) { return d.m_appOutputSetup; }
};

namespace
{

class FakeDocument : public LoopModelDocument
{
public:
    Kind kind() const override { return Kind::Other; }
    std::shared_ptr<Foundation::Object> itemProxyForSource(AudioSource*) override { return nullptr; }
    std::shared_ptr<Foundation::Object> clipProvider() override { return nullptr; }
    std::shared_ptr<Foundation::Object> sourceProvider() override { return nullptr; }
    void setNeedsToRecalculateSources(bool) override { }
    double playhead() const override { return 0.0; }
    bool isPlaying() const override { return false; }
    std::shared_ptr<Foundation::Object> configuration() override { return nullptr; }
    Foundation::UndoManager* undoManager() override { return nullptr; }
    void stopTransport(Foundation::Object*) override { }
    void startTransport(Foundation::Object*) override { }
    std::shared_ptr<AudioSource> audioSource() override { return nullptr; }
    std::shared_ptr<LoopModel> model() override { return m_model; }

    std::shared_ptr<LoopModel> m_model = std::make_shared<LoopModel>(this);
};

class Delegate : public MiddleManProtocol
{
public:
    bool isTerminating() override { return terminating; }
    std::shared_ptr<Configuration> configuration() override { return nullptr; }
    std::shared_ptr<MiddleMan> middleMan() override { return nullptr; }
    bool terminating = false;
};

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
        VideoController::releaseSharedVideoController();
        VideoController::setClock(nullptr);
        VideoController::setTimeBaseClockComponent(nullptr);
        VideoController::setWaitTimeoutSeconds(5.0);
        InstallMiddleManProtocol(nullptr);
        OutputLogCapture::TearDown();
    }
    // A movie of seconds at rate, 96 × 64 unless given, made once.
    std::string movie(const std::string& rate, const std::string& extra = "", const std::string& seconds = "6")
    {
        const std::string path = (scratch / ("m" + std::to_string(made++) + ".mov")).string();
        lwtest::commandOutput("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=96x64:rate=" + rate + ":d=" + seconds
            + " " + extra + " -c:v mpeg4 '" + path + "'");
        return path;
    }
    // A document whose first video section is the movie at path.
    std::shared_ptr<FakeDocument> documentOver(const std::string& path)
    {
        auto document = std::make_shared<FakeDocument>();
        const auto source = VideoSource::initWithPath(QString::fromStdString(path));
        if (source)
            document->m_model->videoSequence()->addObject(std::make_shared<VideoSection>(source, 0.0, 6.0));
        return document;
    }

    std::shared_ptr<Delegate> delegate = std::make_shared<Delegate>();
    lwtest::ScratchDir scratch;
    int made = 0;
};

std::vector<OSType> trackTypes(Movie movie)
{
    std::vector<OSType> types;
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
    EXPECT_EQ(PlaybackVideoController::sharedVideoControllerNoAlloc(), nullptr);
    EXPECT_EQ(VideoController::sharedVideoControllerNoAlloc(), nullptr) << "transport calls reach nothing";

    delegate->terminating = true;
    EXPECT_EQ(VideoController::sharedVideoController(), nullptr);
    EXPECT_EQ(VideoController::sharedVideoControllerNoAlloc(), nullptr);

    delegate->terminating = false;
    const auto made = VideoController::sharedVideoController();
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(PlaybackVideoController::sharedVideoControllerNoAlloc(), made);
    std::weak_ptr<VideoController> weak = made;

    Foundation::NotificationCenter::defaultCenter().postNotificationName(AppKit::NSApplicationWillTerminateNotification, nullptr);
    EXPECT_EQ(VideoController::sharedVideoControllerNoAlloc(), nullptr);
    EXPECT_EQ(PlaybackVideoController::sharedVideoControllerNoAlloc(), nullptr);
}

TEST_F(VideoControllerTest, ThePrivateMovieKeepsOnlyPicturesAndTheDocumentsMovieKeepsAll)
{
    const std::string path = movie("30000/1001", "-f lavfi -i sine=d=6 -timecode \'01:00:00;00\' -c:a pcm_s16le", "2");
    ASSERT_EQ(lwtest::MovieFixtures::probe(path).size(), 3u) << "video, sound and timecode";
    const auto document = documentOver(path);
    VideoController controller;
    controller.bindToDocument(document);
    ASSERT_NE(controller.movie(), nullptr);
    ASSERT_NE(controller.originalMovie(), nullptr);
    EXPECT_EQ(trackTypes(controller.movie()->QTMovie()), std::vector<OSType> { 'vide' });
    EXPECT_EQ(trackTypes(controller.originalMovie()->QTMovie()).size(), 3u);

    const auto buffer = controller.videoDecompressionBuffer();
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->pixelType(), OSType('2vuy'));
    EXPECT_EQ(buffer->width(), 96);
    EXPECT_EQ(buffer->height(), 64);

    Foundation::UserDefaults::standardUserDefaults().setBool(true, QStringLiteral("VideoOutputQuarterFramesEnabled"));
    controller.bindToDocument(document);
    Foundation::UserDefaults::standardUserDefaults().setBool(false, QStringLiteral("VideoOutputQuarterFramesEnabled"));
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

    controller.setCurrentSeconds(2.0);
    EXPECT_EQ(controller.currentDisplayFrame(), 59) << "59.94 truncated";
    EXPECT_NEAR(controller.currentDisplaySeconds(), 59 * 1.001 / 30, 1e-9);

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
    VideoController::setWaitTimeoutSeconds(0.02);
    std::mutex& guarded = controller.decompressFrameLock();
    std::atomic<bool> held { false }, release { false };
    std::thread holder([&] {
        guarded.lock();
        held = true;
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        guarded.unlock(); // undefined, and caught by the sanitizer, had another thread released it
    });
    ASSERT_TRUE(eventually([&] { return bool(held); }));
    g_lines.clear();
    controller.setLoopRegionFrom(5.0, 9.0, false);
    EXPECT_EQ(controller.loopStartSeconds(), 1.0);
    EXPECT_EQ(controller.loopStopSeconds(), 2.0);
    EXPECT_EQ(g_lines.size(), 1u);
    EXPECT_FALSE(guarded.try_lock()) << "still the holder's";
    release = true;
    holder.join();
    EXPECT_TRUE(VideoController::lock(guarded, 0.0));
    guarded.unlock();
}

TEST_F(VideoControllerTest, OnScreenPlayPrerollsTenFramesAFrameApartAndStopsAfterTheLastQueued)
{
    auto clock = std::make_shared<SteppedVideoClock>();
    VideoController::setClock(clock);
    VideoController::setTimeBaseClockComponent(SteppedVideoClock::component());
    const auto document = documentOver(movie("30"));
    VideoController controller;
    controller.bindToDocument(document);
    ASSERT_NE(controller.movie(), nullptr);
    const double frame = double(controller.movie()->frameDuration()) / controller.movie()->movieScale();
    EXPECT_DOUBLE_EQ(frame, 1.0 / 30);

    controller.setCurrentFrame(10);
    controller.setIsPlaying(true);
    EXPECT_TRUE(controller.prerollDone());
    ASSERT_EQ(controller.ringSize(), 10);
    ASSERT_TRUE(eventually([&] { return controller.slot(9)->waitingForDisplayTime.load(); }));
    const double prerolled = clock->nowSeconds();
    EXPECT_LE(controller.slot(0)->displayTime - prerolled, frame + 1e-9);
    EXPECT_GT(controller.slot(0)->displayTime - prerolled, 0.0);
    for (int k = 0; k < 10; ++k) {
        EXPECT_EQ(controller.slot(k)->srcFrameNumber, 11 + k);
        if (k > 0) {
            EXPECT_NEAR(controller.slot(k)->displayTime - controller.slot(k - 1)->displayTime, frame, 1e-6) << k;
            EXPECT_EQ(controller.slot(k)->pullTime - controller.slot(k - 1)->pullTime, controller.movie()->frameDuration());
        }
    }

    // Three frames come due and are shown.
    SteppedClockAdvance(110'000'000);
    ASSERT_TRUE(eventually([&] { return controller.nextDataDisplayIndex() == 3; }));
    EXPECT_EQ(controller.currentDisplayFrame(), 13);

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
    defaults.setObject(name, QStringLiteral("VideoOutputDevice"));
    defaults.setBool(true, QStringLiteral("VideoOutputEnabled"));
    ZRKNDevices::sharedZRKNDevices()->setActiveDevice(nullptr);
    const auto made = VideoController::sharedVideoController();
    ASSERT_NE(made, nullptr);
    EXPECT_TRUE(made->externalVideoEnabled());
    ASSERT_NE(ZRKNDevices::sharedZRKNDevices()->activeDevice(), nullptr);
    EXPECT_EQ(ZRKNDevices::sharedZRKNDevices()->activeDevice()->unlocalizedName(), name);
    made->setExternalVideoEnabled(false);
    EXPECT_FALSE(defaults.boolForKey(QStringLiteral("VideoOutputEnabled"))) << "the switch is kept";

    VideoController::releaseSharedVideoController();
    Foundation::UserDefaults::standardUserDefaults().setObject(QStringLiteral("no such device"), QStringLiteral("VideoOutputDevice"));
    ASSERT_NE(VideoController::sharedVideoController(), nullptr);
    EXPECT_EQ(ZRKNDevices::sharedZRKNDevices()->activeDevice(), nullptr);
    Foundation::UserDefaults::standardUserDefaults().removeObjectForKey(QStringLiteral("VideoOutputDevice"));
}

TEST_F(VideoControllerTest, TheObserversRebindOrUpdateForTheirSenders)
{
    const std::string path = movie("25", "", "2");
    auto& center = Foundation::NotificationCenter::defaultCenter();
    struct Row {
        const char* what;
        // Changes the document quietly and posts; then whether the controller followed.
        std::function<void(FakeDocument&, VideoController&)> post;
        std::function<bool(FakeDocument&, VideoController&)> followed;
    };
    const auto sequenceMovie = [&](FakeDocument& d) {
        d.m_model->videoSequence()->addObject(
            std::make_shared<VideoSection>(VideoSource::initWithPath(QString::fromStdString(path)), 0.0, 2.0));
    };
    const auto rateFollowed = [](FakeDocument& d, VideoController& c) { return c.sampleRate() == double(d.m_model->sampleRate()); };
    const Row rows[] = {
        { "the window's document, from a module", [&](FakeDocument& d, VideoController&) {
             auto module = std::make_shared<DEZedViewModule>();
             module->setDocument(d.sharedAs<Foundation::Object>());
             center.postNotification(Foundation::Notification(DEZedWindowControllerDidSetDocumentNotification, module));
         }, [](FakeDocument& d, VideoController& c) { return c.document().get() == &d; } },
        { "sample rate, from the model", [&](FakeDocument& d, VideoController& c) {
             c.bindToDocument(d.sharedAs<LoopModelDocument>());
             d.m_model->setSampleRate(96000.0f);
             center.postNotificationName(QStringLiteral("Did Change Sample Rate"), d.m_model.get());
         }, rateFollowed },
        { "sample rate, from another object: ignored", [&](FakeDocument& d, VideoController& c) {
             c.bindToDocument(d.sharedAs<LoopModelDocument>());
             d.m_model->setSampleRate(96000.0f);
             center.postNotificationName(QStringLiteral("Did Change Sample Rate"), &c);
         }, [&](FakeDocument& d, VideoController& c) { return !rateFollowed(d, c); } },
        { "video sequence, from the model", [&](FakeDocument& d, VideoController& c) {
             c.bindToDocument(d.sharedAs<LoopModelDocument>());
             sequenceMovie(d);
             center.postNotificationName(QStringLiteral("Did Change Video Sequence"), d.m_model.get());
         }, [](FakeDocument&, VideoController& c) { return c.movie() != nullptr; } },
        { "video sequence, from another model: ignored", [&](FakeDocument& d, VideoController& c) {
             c.bindToDocument(d.sharedAs<LoopModelDocument>());
             sequenceMovie(d);
             const auto other = std::make_shared<LoopModel>();
             center.postNotificationName(QStringLiteral("Did Change Video Sequence"), other.get());
         }, [](FakeDocument&, VideoController& c) { return c.movie() == nullptr; } },
        { "audio pull-down, from any object", [&](FakeDocument& d, VideoController& c) {
             c.bindToDocument(d.sharedAs<LoopModelDocument>());
             d.m_model->setAudioPullDown(1.001f); // the time mapper posts
         }, [](FakeDocument& d, VideoController& c) { return c.sampleRate() == double(d.m_model->sampleRate()) * double(1.001f); } },
        { "video pull-down, from any object", [&](FakeDocument& d, VideoController& c) {
             c.bindToDocument(d.sharedAs<LoopModelDocument>());
             d.m_model->setSampleRate(96000.0f);
             center.postNotificationName(QStringLiteral("Did Change Video Pull Down"), nullptr);
         }, rateFollowed },
        { "user defaults", [&](FakeDocument& d, VideoController& c) {
             c.bindToDocument(d.sharedAs<LoopModelDocument>());
             sequenceMovie(d);
             c.bindToDocument(d.sharedAs<LoopModelDocument>());
             Foundation::UserDefaults::standardUserDefaults().setBool(true, QStringLiteral("VideoOutputQuarterFramesEnabled"));
         }, [](FakeDocument&, VideoController& c) { return c.quarterSizeVideo(); } },
        { "a sheet begins: no preview in use, nothing changes", [&](FakeDocument& d, VideoController& c) {
             c.bindToDocument(d.sharedAs<LoopModelDocument>());
             center.postNotificationName(AppKit::NSWindowWillBeginSheetNotification, nullptr);
             center.postNotificationName(QStringLiteral("LoopBeginModalSession"), nullptr);
         }, [](FakeDocument& d, VideoController& c) { return c.document().get() == &d; } },
        { "termination releases the controller", [&](FakeDocument&, VideoController&) {
             center.postNotificationName(AppKit::NSApplicationWillTerminateNotification, nullptr);
         }, [](FakeDocument&, VideoController&) { return VideoController::sharedVideoControllerNoAlloc() == nullptr; } },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Foundation::UserDefaults::standardUserDefaults().setBool(false, QStringLiteral("VideoOutputQuarterFramesEnabled"));
        const auto document = std::make_shared<FakeDocument>();
        const auto controller = VideoController::sharedVideoController();
        ASSERT_NE(controller, nullptr);
        row.post(*document, *controller);
        EXPECT_TRUE(row.followed(*document, *controller));
        controller->bindToDocument(nullptr);
        VideoController::releaseSharedVideoController();
    }
    Foundation::UserDefaults::standardUserDefaults().setBool(false, QStringLiteral("VideoOutputQuarterFramesEnabled"));
}

TEST_F(VideoControllerTest, AnOfflineSourceLeavesNoPrivateMovieUntilItComesBackOnline)
{
    const std::string path = movie("25", "", "2");
    const auto document = documentOver(path);
    const auto source = document->m_model->videoSequence()->count() > 0
        ? std::dynamic_pointer_cast<VideoSection>(document->m_model->videoSequence()->objectAtIndex(0))->videoSource()
        : nullptr;
    ASSERT_NE(source, nullptr);
    const auto controller = VideoController::sharedVideoController();
    controller->bindToDocument(document);
    ASSERT_NE(controller->movie(), nullptr);

    std::filesystem::rename(path, path + ".away");
    source->setOffline(true);
    Foundation::NotificationCenter::defaultCenter().postNotificationName(
        QStringLiteral("Did Change Video Sequence"), document->m_model.get());
    EXPECT_EQ(controller->movie(), nullptr);
    EXPECT_NE(controller->originalMovie(), nullptr);

    std::filesystem::rename(path + ".away", path);
    lwtest::commandOutput("touch '" + path + "'");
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
    const int D = controller.movie()->frameDuration();
    controller.setCurrentFrame(10);
    controller.setIsPlaying(true);
    ASSERT_TRUE(eventually([&] { return controller.slot(9)->waitingForDisplayTime.load(); }));
    const int lastPrerolled = controller.slot(9)->pullTime;

    // The view draws what is due, as the display thread asks it to.
    const auto viewDraws = [&] {
        std::shared_ptr<ZRKNVideoBuffer> buffer;
        int index = -1;
        controller.updateGetBuffer(buffer, index);
        controller.updateDone(index);
    };
    controller.setCurrentFrame(200);
    SteppedClockAdvance(110'000'000); // three frames come due, the first two skipped as late
    ASSERT_TRUE(eventually([&] { return controller.nextDataDisplayIndex() == 3; }));
    EXPECT_EQ(controller.framesSkippedLate(), 2);
    viewDraws();
    SteppedClockAdvance(34'000'000); // the next frame boundary wakes the decompression
    ASSERT_TRUE(eventually([&] { return controller.slot(1)->srcFrameNumber == 201; }));
    EXPECT_EQ(controller.slot(0)->srcFrameNumber, 200);
    EXPECT_EQ(controller.slot(0)->pullTime, lastPrerolled + D) << "no gap";
    EXPECT_EQ(controller.slot(1)->pullTime, lastPrerolled + 2 * D);

    SteppedClockAdvance(1'000'000'000); // thirty frames late
    ASSERT_TRUE(eventually([&] { return controller.framesSkippedLate() >= 10; }));
    viewDraws();
    SteppedClockAdvance(34'000'000);
    const int now = controller.getTimeBaseTime(controller.movie()->movieScale());
    ASSERT_TRUE(eventually([&] {
        for (int k = 0; k < controller.ringSize(); ++k)
            if (controller.slot(k)->pullTime > now)
                return true;
        return false;
    })) << "play goes on at the clock's time";
    for (int k = 0; k < controller.ringSize(); ++k) {
        if (controller.slot(k)->pullTime <= now)
            continue;
        EXPECT_EQ(controller.slot(k)->srcFrameNumber, 200 + (controller.slot(k)->pullTime - lastPrerolled - D) / D) << k;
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
    controller.setMovie(nullptr);
    EXPECT_FALSE(controller.decompressThreadActive());
    EXPECT_EQ(controller.movie(), nullptr);
}

TEST(VideoControllerSound, FloatChannelsBecomeClippedInterleaved16BitSamples)
{
    const float left[] = { 1.5f, -1.0f, 0.5f, -2.0f };
    const float right[] = { 0.0f, 1.0f, -0.5f, 0.99999f };
    const struct {
        const char* name;
        std::vector<const float*> channels;
        std::vector<SInt16> expected;
    } rows[] = {
        { "stereo", { left, right }, { 32766, 0, -32766, 32766, 16383, -16383, -32766, 32765 } },
        { "a channel without a buffer is silent", { left, nullptr }, { 32766, 0, -32766, 0, 16383, 0, -32766, 0 } },
        { "mono", { right }, { 0, 32766, -16383, 32765 } },
    };
    for (const auto& row : rows) {
        std::vector<SInt16> out(row.expected.size(), 7);
        VideoController::convertToInterleaved16(row.channels.data(), UInt32(row.channels.size()), 4, out.data());
        EXPECT_EQ(out, row.expected) << row.name;
    }
}

namespace
{

QCoreApplication& coreApp()
{
    static int argc = 1;
    static char name[] = "loopwright-video-tests";
    static char* argv[] = { name, nullptr };
    static QCoreApplication* app = new QCoreApplication(argc, argv); // lives until exit
    return *app;
}

bool spinUntil(const std::function<bool()>& done)
{
    for (int i = 0; i < 2000 && !done(); ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
}

// The controller over a 29.97 movie with a device of the test output active and the program
// active; external video off until a test turns it on.
class ExternalOutputTest : public VideoControllerTest
{
protected:
    void SetUp() override
    {
        VideoControllerTest::SetUp();
        coreApp();
        ZRKNDevice::setPollStepMicroseconds(40000);
        AudioNullDeviceSetStepping(true);
        VideoController::setClock(clock);
        VideoController::setTimeBaseClockComponent(SteppedVideoClock::component());
        AppKit::setApplicationActiveForTesting(true);
        AppKit::Alert::setModalRunner([this](const AppKit::Alert& alert) {
            alerts.push_back({ alert.messageText(), alert.buttonTitles(), alert.alertStyle(),
                QThread::currentThread() == QCoreApplication::instance()->thread() });
            return AppKit::AlertFirstButtonReturn;
        });
    }
    void TearDown() override
    {
        if (controller) {
            controller->setExternalVideoEnabled(false);
            controller->stopOutput();
            controller.reset();
        }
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
    void prepare()
    {
        if (path.empty())
            path = movie("30000/1001", "", "2");
        controller = std::make_shared<VideoController>();
        document = documentOver(path);
        controller->bindToDocument(document);
        ASSERT_NE(controller->movie(), nullptr);
        device = ZRKNDevice::deviceValidatedForComponent(output.component(), 1);
        ASSERT_NE(device, nullptr);
        ZRKNDevices::sharedZRKNDevices()->setActiveDevice(device);
    }
    quicktime::TestVideoOutput& test() { return static_cast<quicktime::TestVideoOutput&>(output.provider()); }
    // One device frame of the stepped clock, with the null device playing that frame's sound, as
    // the pull thread waits for the sound of a slot before it reuses it; a short wait for a draw.
    void stepDeviceFrame()
    {
        const size_t drawn = test().frames().size();
        SteppedClockAdvance(33'366'667);
        for (int cycle = 0; cycle < 7; ++cycle)
            AudioNullDeviceStep(256, soundNanos += 5'333'333);
        for (int i = 0; i < 20 && test().frames().size() == drawn; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    UInt64 soundNanos = 0;

    struct ShownAlert {
        QString message;
        QStringList buttons;
        AppKit::AlertStyle style;
        bool onMainThread;
    };
    std::vector<ShownAlert> alerts;
    std::shared_ptr<SteppedVideoClock> clock = std::make_shared<SteppedVideoClock>();
    RegisteredOutput output { 'Ctl1', kTestMaker, modes({ mode(1, "NTSC", 720, 486, kRate29_97) }) };
    std::string path;
    std::shared_ptr<FakeDocument> document;
    std::shared_ptr<VideoController> controller;
    std::shared_ptr<ZRKNDevice> device;
};

} // namespace

TEST_F(ExternalOutputTest, TheOutputStartsOnlyWhenEverythingIsReady)
{
    const struct {
        const char* name;
        std::function<void(VideoController&)> block;
    } rows[] = {
        { "suspended for an export", [](VideoController& c) { c.setIsSuspendedForExport(true); } },
        { "no movie", [](VideoController& c) { c.setMovie(nullptr); } },
        { "no device", [](VideoController&) { ZRKNDevices::sharedZRKNDevices()->setActiveDevice(nullptr); } },
        { "the device has no component", [](VideoController&) {
             ZRKNDevices::sharedZRKNDevices()->setActiveDevice(ZRKNDevice::deviceNone());
         } },
        { "the program is not active", [](VideoController&) { AppKit::setApplicationActiveForTesting(false); } },
    };
    for (const auto& row : rows) {
        prepare();
        row.block(*controller);
        controller->setExternalVideoEnabled(true);
        controller->startOutput();
        EXPECT_FALSE(device->inUse()) << row.name;
        EXPECT_EQ(controller->ringSize(), 0) << row.name;
        EXPECT_FALSE(controller->decompressThreadActive()) << row.name;
        controller->setExternalVideoEnabled(false);
        AppKit::setApplicationActiveForTesting(true);
        ZRKNDevices::sharedZRKNDevices()->setActiveDevice(device);
    }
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
    EXPECT_EQ(controller->ringSize(), 10 + device->outputQueueSize() + device->deviceFrameLatency());
    const AppOutputData* still = controller->slot(0);
    EXPECT_EQ(still->srcFrameNumber, 12);
    EXPECT_FALSE(still->waitingForDisplayTime);
    EXPECT_FALSE(still->waitingForDisplayUpdate);

    const DeviceSetupInfo& setup = ZRKNDeviceTestAccess::setup(*device);
    EXPECT_EQ(setup.framebase, controller->movie()->framebase());
    EXPECT_EQ(setup.ntscrate, controller->movie()->ntscrate());
    EXPECT_TRUE(setup.ntscrate);
    const AudioStreamBasicDescription& sound = setup.desiredAudioFormat;
    EXPECT_EQ(sound.mFormatID, kAudioFormatLinearPCM);
    EXPECT_DOUBLE_EQ(sound.mSampleRate, controller->sampleRate());
    EXPECT_EQ(sound.mBitsPerChannel, 16u);
    EXPECT_EQ(sound.mChannelsPerFrame, device->audioNumChannels());
    EXPECT_TRUE(sound.mFormatFlags & kAudioFormatFlagIsSignedInteger);
    EXPECT_FALSE(sound.mFormatFlags & kAudioFormatFlagIsBigEndian);
    EXPECT_FALSE(sound.mFormatFlags & kAudioFormatFlagIsNonInterleaved);

    controller->startOutput();
    EXPECT_EQ(controller->slot(0), still) << "a device in use is not started again";

    // Buffers given back out of turn are found from slot 0.
    controller->strelkonVideoBufferDone(controller->slot(3)->videoBuffer);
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
    EXPECT_FALSE(still->waitingForPull);
    controller->strelkonPull(data);
    EXPECT_EQ(data->videoBuffer(), controller->slot(1)->videoBuffer);
    controller->strelkonPull(data);
    EXPECT_EQ(data->videoBuffer(), nullptr) << "a slot not waiting for a pull gives no frame";
    EXPECT_EQ(controller->videoPullsDropped(), droppedBefore + 1);
    EXPECT_EQ(controller->nextDataPullIndex(), 2);

    controller->stopOutput();
    EXPECT_FALSE(device->inUse());
    EXPECT_FALSE(controller->decompressThreadActive());
    EXPECT_EQ(controller->ringSize(), 0);
    controller->strelkonPull(data);
    EXPECT_EQ(data->videoBuffer(), nullptr) << "no frames once the output stopped";
}

TEST_F(ExternalOutputTest, ADeviceErrorSwitchesExternalVideoOffAndTellsTheUserOnTheMainThread)
{
    prepare();
    test().failFrame(1, -8969);
    controller->setExternalVideoEnabled(true);
    ASSERT_TRUE(device->inUse());
    for (int frame = 1; frame <= 60 && device->inUse(); ++frame) {
        SteppedClockAdvance(34'000'000);
        for (int i = 0; i < 40 && device->inUse(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_FALSE(device->inUse());
    EXPECT_TRUE(controller->externalVideoEnabled()) << "nothing is done on the device's thread";
    ASSERT_TRUE(spinUntil([&] { return !alerts.empty(); }));
    EXPECT_FALSE(controller->externalVideoEnabled());
    EXPECT_FALSE(Foundation::UserDefaults::standardUserDefaults().boolForKey(QStringLiteral("VideoOutputEnabled")));
    EXPECT_FALSE(controller->decompressThreadActive());
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].message, QStringLiteral("Device error -8969.  External Video disabled."));
    EXPECT_EQ(alerts[0].buttons, QStringList { QStringLiteral("OK") });
    EXPECT_EQ(alerts[0].style, AppKit::AlertStyle::Critical);
    EXPECT_TRUE(alerts[0].onMainThread);

    controller->setExternalVideoEnabled(true);
    std::thread([&] { controller->strelkonHalting(0); }).join();
    QCoreApplication::processEvents(); // the report would have been queued before the join
    EXPECT_EQ(alerts.size(), 1u) << "a report of 0 shows nothing";
    EXPECT_TRUE(controller->externalVideoEnabled());
}

TEST_F(ExternalOutputTest, AnExportSuspendsTheOutputAndQuarterSizeRemakesItsFrames)
{
    prepare();
    controller->setIsSuspendedForExport(true);
    controller->setIsSuspendedForExport(false);
    QCoreApplication::processEvents();
    EXPECT_FALSE(device->inUse()) << "lifting a suspension that stopped nothing starts nothing";

    controller->setExternalVideoEnabled(true);
    ASSERT_TRUE(device->inUse());
    controller->setIsSuspendedForExport(true);
    EXPECT_FALSE(device->inUse());
    controller->setIsSuspendedForExport(false);
    EXPECT_FALSE(device->inUse()) << "the restart waits for the event loop";
    QCoreApplication::processEvents();
    EXPECT_TRUE(device->inUse());

    const SInt32 fullWidth = controller->videoDecompressionBuffer()->width();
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
    for (int frame = 0; frame < 40 && test().frames().size() < 20; ++frame)
        stepDeviceFrame();
    ASSERT_GE(test().frames().size(), 20u) << "the run goes on with the sound played";
    const auto shown = test().frames();
    for (const auto& f : shown)
        ASSERT_EQ(f.status, noErr);
    const std::uint64_t still = shown.back().digest;

    const double movedAt = clock->nowSeconds();
    controller->setCurrentFrame(40);
    for (int frame = 0; frame < 20; ++frame)
        stepDeviceFrame();
    const auto frames = test().frames();
    const auto moved = std::find_if(frames.begin() + std::ptrdiff_t(shown.size()), frames.end(),
        [&](const auto& f) { return f.digest != still; });
    ASSERT_NE(moved, frames.end()) << "the new frame reaches the device";
    // Pulled at the first frame boundary after the move, it is shown the device's pull delay later.
    const double frame = 1001.0 / 30000, pullDelay = 10010.0 / 30000;
    const double shownAt = double(moved->displayTime) / double(moved->scale);
    EXPECT_GT(shownAt, movedAt + pullDelay - 1e-6);
    EXPECT_LE(shownAt, movedAt + pullDelay + frame + 1e-6);
    for (auto f = moved; f != frames.end(); ++f) {
        EXPECT_EQ(f->digest, moved->digest) << "and stays while the transport stands";
        EXPECT_EQ(f->status, noErr);
    }
}
