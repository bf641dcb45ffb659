// The video controller driving the DV output into its sink, end to end: the device's frames and
// the controller's threads move on the hand-stepped clock, and the sound is the real engine's mix
// of a model on the null device, pulled one video frame at a time. The picture and the sound are
// then found again in the sink's file with ffmpeg, ffprobe and sox.

#include "OutputDeviceFixtures.h"
#include "OutputLogCapture.h"
#include "SteppedVideoClock.h"
#include "VideoController.h"
#include "ZRKNDVFrameMinder.h"
#include "ZRKNDevice.h"
#include "ZRKNDevices.h"

// The playback framework on the real engine, as its own tests make it.
#include "../../Frameworks/Middleman/Sources/Tests/FixedDelegate.h"
#include "../../Frameworks/Middleman/Sources/Tests/PreviewModelSupport.h"

#include <CDiskCache.h>
#include <CReWire.h>
#include <CSRSampleCache.h>
#include <CSampleCache.h>
#include <LoopSequence.h>
#include <VideoSection.h>
#include <VideoSource.h>

#include <AppKit/Event.h>
#include <QuickTime/FireWireDVOutput.h>
#include <QuickTime/IsochronousDataHandler.h>
#include <TestScratch.h>
#include <ToolOutput.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <sstream>
#include <thread>

namespace
{

constexpr double kFrameSeconds = 1001.0 / 30000;
constexpr int kMovieFrames = 300;
constexpr int kWhiteFrame = 150;
constexpr double kRate = 48000;

// The program's document over the model that holds both the movie and the sound.
class MovieDocument : public mmtest::RecordingDocument
{
public:
    using RecordingDocument::RecordingDocument;
    std::shared_ptr<LoopModel> model() override { return m_model; }
    std::shared_ptr<LoopModel> m_model;
};

// The outside tools the test makes its movie with and reads the sink's file with.
std::string missingTools()
{
    return lwtest::commandOutput(
        "for t in ffmpeg ffprobe sox soxi; do command -v $t >/dev/null || printf '%s ' $t; done");
}

class ControllerDVSinkTest : public OutputLogCapture
{
protected:
    ControllerDVSinkTest()
        : OutputLogCapture(1)
    {
    }
    void SetUp() override
    {
        OutputLogCapture::SetUp();
        setenv("LOOPWRIGHT_AUDIO_DEVICE", "null", 1);
        CReWireIPCServer::setMemoryName("/tmp/ReWireMemory dv-sink-test " + std::to_string(getpid()));
        // The start's wait for the DV frames polls 100 times; held frames outlast each poll.
        ZRKNDevice::setPollStepMicroseconds(40000);
        VideoController::setClock(clock);
        VideoController::setTimeBaseClockComponent(SteppedVideoClock::component());
        AppKit::setApplicationActiveForTesting(true);
    }
    void TearDown() override
    {
        if (controller) {
            if (playback && playback->configuration->playingTimeline())
                playback->configuration->pauseTransport();
            controller->setExternalVideoEnabled(false);
            controller->stopOutput();
            controller->bindToDocument(nullptr);
            controller.reset();
        }
        VideoController::releaseSharedVideoController();
        ZRKNDevices::sharedZRKNDevices()->setActiveDevice(nullptr);
        device.reset();
        IDHSetDVSinks(nullptr, 0);
        InstallMiddleManProtocol(nullptr);
        delegate->config.reset();
        delegate->mm.reset();
        if (playback)
            playback->configuration->setCurrentModel(nullptr);
        playback.reset();
        AppKit::setApplicationActiveForTesting(std::nullopt);
        VideoController::setClock(nullptr);
        VideoController::setTimeBaseClockComponent(nullptr);
        ZRKNDevice::setPollStepMicroseconds(100000);
        OutputLogCapture::TearDown();
    }

    // The model of the program's document: 300 frames at 29.97, black but for frame 150, over a
    // 1 kHz tone that starts at that frame's time. The sound lasts 16 beats at the model's tempo,
    // the length the engine takes it for, so that it plays unstretched.
    std::shared_ptr<MTModel> movieOverTone()
    {
        const std::string moviePath = (scratch.path() / "white150.mov").string();
        std::ostringstream filter;
        filter << "drawbox=t=fill:c=white:enable='eq(n," << kWhiteFrame << ")'";
        lwtest::commandOutput(
            "ffmpeg -nostdin -v error -y -f lavfi -i color=c=black:s=720x480:r=30000/1001 -frames:v "
            + std::to_string(kMovieFrames) + " -vf \"" + filter.str() + "\" -c:v mpeg4 -q:v 2 '" + moviePath
            + "'");
        const std::string tonePath = (scratch.path() / "tone.wav").string();
        const double onset = kWhiteFrame * kFrameSeconds;
        lwtest::commandOutput("sox -n -r 48000 -c 2 -b 16 '" + tonePath + "' synth "
            + mmtest::number(8.0 - onset) + " sine 1000 vol 0.8 pad " + mmtest::number(onset) + " 0 2>&1");

        auto model = std::make_shared<MTModel>();
        model->setSampleRate(float(kRate));
        model->createRowWithName(QStringLiteral("Tone"), 0);
        model->createPattern(QStringLiteral("Main"), 0);
        model->setTempo(120.0f);
        model->tempoEnvelope()->envelopePointAtIndex(0)->setValue(120.0f);
        model->updateTempoMap();
        model->setKey(12);
        model->setLoopTransport(false);
        auto source = AudioSource::initWithAudioSourceRef(
            loop::CFileAudioSource::create(lwtest::fileURL(tonePath), 0, false, false, false, false));
        tone = std::make_shared<AudioSection>(source, 0.0, 16.0);
        tone->setMode(loop::CAudioSection::kModeLoop);
        model->patternAtIndex(0)->rowInstanceAtIndex(0)->addObject(tone);
        model->videoSequence()->addObject(std::make_shared<VideoSection>(
            VideoSource::initWithPath(QString::fromStdString(moviePath)), 0.0, kMovieFrames * kFrameSeconds));
        return model;
    }

    // The caches serve what the engine asked for, as between the blocks of an offline pull (each
    // pull runs the middleman's tick); then the clock moves one device frame and the output
    // writes it.
    void stepFrame(std::chrono::milliseconds hold = std::chrono::milliseconds(2))
    {
        loop::CSRSampleCache::instance()->serviceRequestsNow();
        loop::CSampleCache::instance()->serviceRequestsNow();
        loop::CDiskCache::instance()->serviceRequestsNow();
        const long written = dv->framesWritten();
        const bool playing = controller && controller->prerollDone();
        const int pulledBefore = playing ? controller->nextDataPullIndex() : -1;
        ++stepped;
        const auto target = UInt64(std::ceil(double(stepped) * kFrameSeconds * 1e9));
        SteppedClockAdvance(target - steppedNanos);
        steppedNanos = target;
        for (int i = 0; i < 2000 && dv->framesWritten() == written; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(hold);
        if (!playing)
            return;
        // In play every frame is pulled in its own frame, and the decoder keeps ahead of the
        // pulls, as both do in real time.
        for (int i = 0; i < 1000 && controller->nextDataPullIndex() == pulledBefore; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        for (int i = 0; i < 2000 && !nextPullReady(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    bool nextPullReady() const
    {
        const AppOutputData* next = controller->slot(controller->nextDataPullIndex());
        return next && next->waitingForPull;
    }

    lwtest::ScratchDir scratch;
    std::shared_ptr<SteppedVideoClock> clock = std::make_shared<SteppedVideoClock>();
    std::shared_ptr<mmtest::FixedDelegate> delegate = std::make_shared<mmtest::FixedDelegate>();
    std::unique_ptr<mmtest::PreviewModelPlayback> playback;
    std::shared_ptr<MTModel> model; // outlives the configuration's hold on it
    std::shared_ptr<AudioSection> tone;
    std::shared_ptr<quicktime::FireWireDVOutput> dv;
    std::shared_ptr<ZRKNDevice> device;
    std::shared_ptr<VideoController> controller;
    long stepped = 0;
    UInt64 steppedNanos = 0;
};

// Per frame of the sink's file, the average luma signalstats finds.
std::vector<double> lumaAverages(const std::string& sink)
{
    const std::string text = lwtest::commandOutput("ffmpeg -nostdin -v error -f dv -i '" + sink
        + "' -an -vf signalstats,metadata=print:key=lavfi.signalstats.YAVG:file=- -f null -");
    std::vector<double> averages;
    const std::string key = "lavfi.signalstats.YAVG=";
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + key.size()))
        averages.push_back(std::stod(text.substr(at + key.size())));
    return averages;
}

} // namespace

// The controller plays the movie from its start into the DV sink while the engine plays the tone.
// The output writes one DV frame for every period of its clock from its start to its stop, so the
// file holds the black frames of the start-up and the standing picture before play as well as the
// 300 played frames: one frame for every frame the test stepped the clock.
TEST_F(ControllerDVSinkTest, TheWhiteFrameAndTheTonesOnsetLieWithinAFrameInTheSinksFile)
{
    if (const std::string missing = missingTools(); !missing.empty())
        GTEST_SKIP() << "not installed: " << missing;
    const std::string sink = (scratch.path() / "sink.dv").string();
    const char* sinks[] = { sink.c_str() };
    IDHSetDVSinks(sinks, 1);
    ASSERT_EQ(EnsureDVHandlerInterposer(), noErr);
    dv = std::make_shared<quicktime::FireWireDVOutput>(kSteppedClockSubType);
    RegisteredOutput output('fire', 'vrdn', dv);

    playback = std::make_unique<mmtest::PreviewModelPlayback>(scratch, true);
    delegate->config = playback->configuration;
    delegate->mm = playback->middleMan;
    InstallMiddleManProtocol(delegate);
    model = movieOverTone();
    playback->configuration->setCurrentModel(model.get());
    playback->configuration->newAudioSection(tone.get(), 0);
    playback->configuration->setPannerUIMode(MatchMaker::kPannerStereo, 0);
    mmtest::CallLog calls;
    const auto document = std::make_shared<MovieDocument>(calls);
    document->m_model = model;

    controller = VideoController::sharedVideoController(); // the transport reaches it
    ASSERT_NE(controller, nullptr);
    videomedia::setOutputLogLevel(1); // the controller quiets the devices
    controller->bindToDocument(document);
    ASSERT_NE(controller->movie(), nullptr);
    ASSERT_DOUBLE_EQ(controller->sampleRate(), kRate);
    device = ZRKNDevice::deviceValidatedForComponent(output.component(), 1);
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(device->audioDeviceID(), ZRKNDevice::kAudioDeviceDV25);
    ZRKNDevices::sharedZRKNDevices()->setActiveDevice(device);

    controller->setExternalVideoEnabled(true);
    ASSERT_TRUE(device->inUse());
    ASSERT_TRUE(CReWire::sharedInstance().isActive()) << "the engine is pulled";
    // Frame by frame until the start's wait has seen the output's eleven frames: from then on each
    // frame waits for the start to go on, however slowly its poll comes round.
    const auto started = [] {
        const auto lines = capturedLines();
        return std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
            return l.rfind("ZRKNDevice startupOutput: DV started processing", 0) == 0;
        });
    };
    while (!started() && stepped < 40) {
        stepFrame();
        for (int i = 0; stepped >= 11 && i < 10000 && !started(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(started());
    // The standing picture goes out and the display catches up with it.
    for (int i = 0; i < 30; ++i)
        stepFrame();
    ASSERT_TRUE(device->inUse());
    EXPECT_EQ(playback->configuration->getPlayheadLocationSeconds(), 0.0)
        << "the pulls of the standing picture leave the engine where play starts";

    // The transport starts play as the program does; the decompression thread sleeps to the next
    // frame of the standing picture, so the clock moves one frame once play is asked for.
    std::thread nextFrame([&] {
        for (int i = 0; i < 5000 && !controller->isPlaying(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        stepFrame();
    });
    playback->configuration->pauseTransport();
    nextFrame.join();
    ASSERT_TRUE(controller->prerollDone());
    ASSERT_TRUE(playback->configuration->playingTimeline());
    // The movie, the device's pull-to-display delay and a margin.
    const long playFrom = stepped;
    const int droppedBefore = controller->videoPullsDropped();
    while (stepped < playFrom + kMovieFrames + 30)
        stepFrame();
    playback->configuration->pauseTransport();
    const long written = dv->framesWritten();
    EXPECT_EQ(controller->videoPullsDropped(), droppedBefore) << "no frame of play dropped";
    controller->setExternalVideoEnabled(false);
    ASSERT_FALSE(device->inUse());
    IDHSetDVSinks(nullptr, 0);

    const long frames
        = std::stol(lwtest::commandOutput("ffprobe -v error -count_frames -select_streams v:0 "
                                          "-show_entries stream=nb_read_frames -of default=nw=1:nk=1 -f dv '"
            + sink + "'"));
    EXPECT_EQ(frames, written);
    EXPECT_EQ(frames, stepped) << "one DV frame for every frame of the clock";

    const std::vector<double> luma = lumaAverages(sink);
    ASSERT_EQ(long(luma.size()), frames);
    std::vector<long> white;
    for (size_t i = 0; i < luma.size(); ++i)
        if (luma[i] > 128)
            white.push_back(long(i));
    ASSERT_EQ(white.size(), 1u) << "the white frame, once";
    EXPECT_GT(white.front(), playFrom + kWhiteFrame) << "shown after its pull, the device's delay later";

    // sox trims the quiet start of the decoded sound: what it takes off is where the tone begins.
    // The frames of the start-up carry no sound, so the decoded sound begins at its first packet.
    const std::string decoded = (scratch.path() / "decoded.wav").string();
    const std::string trimmed = (scratch.path() / "trimmed.wav").string();
    lwtest::commandOutput(
        "ffmpeg -nostdin -v error -y -f dv -i '" + sink + "' -vn -c:a pcm_s16le '" + decoded + "'");
    lwtest::commandOutput("sox '" + decoded + "' '" + trimmed + "' silence 1 1 10% 2>&1");
    const long total = std::stol(lwtest::commandOutput("soxi -s '" + decoded + "'"));
    const long after = std::stol(lwtest::commandOutput("soxi -s '" + trimmed + "'"));
    ASSERT_GT(after, 0) << "the tone is in the file";
    const double soundStart
        = std::stod(lwtest::commandOutput("ffprobe -v error -select_streams a:0 -show_entries "
                                          "packet=pts_time -read_intervals %+#1 -of "
                                          "default=nw=1:nk=1 -f dv '"
            + sink + "'"));
    const double onsetFrames = (soundStart + double(total - after) / kRate) / kFrameSeconds;
    const long onsetFrame = long(std::floor(onsetFrames + 1e-6));
    EXPECT_LE(std::abs(onsetFrame - white.front()), 1)
        << "white frame " << white.front() << ", the tone from frame " << onsetFrames;
    RecordProperty("toneOnsetFrame", std::to_string(onsetFrames));
    RecordProperty("whiteFrame", std::to_string(white.front()));
}
