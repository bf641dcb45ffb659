/*
 * Shows the first video section of the bound document in the on-screen view and on an external
 * output device. It opens a source of its own from the document's movie and decodes into one
 * buffer. While play or output runs, a decoding thread copies frames from that buffer into a ring
 * of slots with pull and display times. The device's callbacks take slots by pull time, and a
 * timing thread releases them to the view by display time. Threads and device must have let go
 * before the movie or the ring is released, which stopOutput sees to in that order.
 */
#include "VideoController.h"

#include "OutputLog.h"
#include "VideoOpenGLView.h"
#include "ZRKNDevice.h"
#include "ZRKNDevices.h"

#include "ZRKNAudioBuffer.h"
#include "ZRKNOutputData.h"

#include <Configuration.h>
#include <GenericPull.h>
#include <LoopModel.h>
#include <LoopModelDocument.h>
#include <LoopMovie.h>
#include <LoopSequence.h>
#include <MiddleManProtocol.h>
#include <MixerAPI.h>
#include <PerformanceControllerHooks.h>
#include <VideoSection.h>
#include <VideoSource.h>

#include <AppKit/Alert.h>
#include <AppKit/Application.h>
#include <AppKit/Document.h>
#include <AppKit/DocumentController.h>
#include <AppKit/Event.h>
#include <AppKit/Window.h>
#include <AudioUnit/Components.h>
#include <Foundation/Bundle.h>
#include <Foundation/NotificationCenter.h>
#include <Foundation/UserDefaults.h>
#include <QuickTime/MovieEditing.h>
#include <QuickTime/Movies.h>
#include <Tessakit/DEZedViewModule.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMetaObject>
#include <QScreen>
#include <QThread>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>

#include <pthread.h>
#include <sched.h>

const QString LoopVideoDisplayFrameNotification = QStringLiteral("LoopVideoDisplayFrameNotification");

using videomedia::outputLog;

namespace
{

// These strings have to match, letter for letter, the names under which the notifications are
// posted and the preferences are stored; a changed letter would make an observer silent without
// any error.
const QString kDidChangeSampleRate = QStringLiteral("Did Change Sample Rate");
const QString kLoopBeginModalSession = QStringLiteral("LoopBeginModalSession");
const QString kDidChangeVideoSequence = QStringLiteral("Did Change Video Sequence");
const QString kUserDefaultsDidChange = QStringLiteral("NSUserDefaultsDidChangeNotification");
const QString kDidChangeAudioPullDown = QStringLiteral("Did Change Audio Pull Down");
const QString kDidChangeVideoPullDown = QStringLiteral("Did Change Video Pull Down");
const QString kVideoOutputDevice = QStringLiteral("VideoOutputDevice");
const QString kVideoOutputEnabled = QStringLiteral("VideoOutputEnabled");
const QString kVideoOutputQuarterFramesEnabled = QStringLiteral("VideoOutputQuarterFramesEnabled");

// Bits for SetMoviePlayHints. setupVideoDecompressionBuffer passes both as the mask and one as the
// value, so setting one also clears the other.
constexpr long kPlayHintsHighQuality = 0x100;
constexpr long kPlayHintsSingleField = 0x100000;

// The default clock. It is monotonic, so a change of the system's time of day does not move the
// display times of queued frames.
class SteadyClock final : public VideoControllerClock
{
public:
    double nowSeconds() override
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }
    // The cancel flag is tested before the wait and at each wake, so a flag that is already set
    // returns at once and a stray wake goes on waiting. Negative times count as zero; with a null
    // flag the full time passes.
    void sleepSeconds(double seconds, const Boolean* cancel) override
    {
        std::unique_lock<std::mutex> hold(m_mutex);
        m_wake.wait_for(hold, std::chrono::duration<double>(std::max(seconds, 0.0)),
            [cancel] { return cancel && __atomic_load_n(cancel, __ATOMIC_ACQUIRE); });
    }
    // The caller sets its cancel flag first. Taking the mutex here closes the gap in which a
    // sleeper has tested the flag but does not wait yet and would miss the notification.
    void wakeSleepers() override
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_wake.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
};

// Guards sSharedVideoController. It is not recursive and is held while the controller is
// constructed and registers its observers, so nothing on that path may ask for the shared
// controller.
std::mutex sSharedMutex;
std::shared_ptr<VideoController> sSharedVideoController;
// Belongs to the process, not to one controller, so it keeps its value when the shared controller
// is released and made again.
bool sExternalVideoEnabled = false;
// Remembers that an export stopped a running device, so that the end of the export starts it
// again, and does so once.
bool sRestartOutputAfterExport = false;
std::mutex sClockMutex; // apart from sSharedMutex, which is held while a controller is made
std::shared_ptr<VideoControllerClock> sClock;
// Null means that createOutputTimeBase looks for a clock component itself.
Component sTimeBaseClock = nullptr;
// Limits the waits for the locks shared with the threads and the waits of setIsPlaying. After it
// the caller gives up its step and goes on.
std::atomic<double> sWaitTimeoutSeconds { 5.0 };
std::atomic<void (*)()> sPrerollHook { nullptr };
// The pull thread whose priority was last raised, so that strelkonPull does this once per thread
// and not at each pull.
std::atomic<pthread_t> sOutputPullThread {};

std::shared_ptr<ZRKNDevice> activeDevice()
{
    return ZRKNDevices::sharedZRKNDevices()->activeDevice();
}

// The pull thread runs at a real-time priority where the rtprio limit allows; failing is harmless.
void raisePullThreadPriority()
{
    int policy = SCHED_OTHER;
    sched_param param {};
    if (pthread_getschedparam(pthread_self(), &policy, &param) != 0)
        return;
    // The ordinary policies take no real-time priority, so they are exchanged for SCHED_FIFO
    // first; a thread that already has a real-time policy keeps it.
    if (policy == SCHED_OTHER || policy == SCHED_BATCH || policy == SCHED_IDLE)
        policy = SCHED_FIFO;
    // Uses 63, or the policy's highest priority where that is lower.
    param.sched_priority = std::min(63, sched_get_priority_max(policy));
    pthread_setschedparam(pthread_self(), policy, &param);
}

bool isTerminating()
{
    const auto delegate = installedMiddleManProtocol();
    return delegate && delegate->isTerminating();
}

void sleepMilliseconds(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Polls every 10 ms; a negative limit waits for good.
template <class Condition> void waitFor(Condition done, double limitSeconds)
{
    // The condition is tested before the first sleep, so one that already holds costs nothing. A
    // limit of 5 seconds allows 500 sleeps; the caller is not told whether the condition or the
    // limit ended the wait.
    for (int steps = 0; !done(); ++steps) {
        if (limitSeconds >= 0 && steps * 0.01 >= limitSeconds)
            return;
        sleepMilliseconds(10);
    }
}

// The movie of the model's first video section; null without one.
std::shared_ptr<LoopMovie> movieOfFirstVideoSection(const LoopModel* model)
{
    const auto sequence = model ? model->videoSequence() : nullptr;
    if (!sequence || sequence->count() == 0)
        return nullptr;
    // Only the object at index 0 counts: if it is no video section the answer is null, even when a
    // later one is.
    const auto section = std::dynamic_pointer_cast<VideoSection>(sequence->objectAtIndex(0));
    const auto source = section ? section->videoSource() : nullptr;
    return source ? source->movie() : nullptr;
}

// Zeros for manufacturer and flags match any component of this type and subtype. Null when there
// is none, on which createOutputTimeBase relies to try the next kind.
Component findClock(OSType subType)
{
    ComponentDescription description { clockComponentType, subType, 0, 0, 0 };
    return FindNextComponent(nullptr, &description);
}

} // namespace

// ---- creation

std::shared_ptr<VideoController> VideoController::sharedVideoController()
{
    std::lock_guard<std::mutex> hold(sSharedMutex);
    // During termination no new controller is made, so callers must be ready for null; one that
    // exists is still handed out.
    if (!sSharedVideoController && !isTerminating()) {
        sSharedVideoController = std::make_shared<VideoController>();
        sSharedVideoController->registerObservers();
        // The hook looks the controller up at each call without making one, so it neither keeps a
        // released controller alive nor brings up a new one.
        InstallPlaybackVideoController(
            [] { return std::shared_ptr<PlaybackVideoController>(sharedVideoControllerNoAlloc()); });
    }
    return sSharedVideoController;
}

// The returned pointer shares ownership, so the controller cannot go away under a caller that
// holds it, even if the shared one is released meanwhile.
std::shared_ptr<VideoController> VideoController::sharedVideoControllerNoAlloc()
{
    std::lock_guard<std::mutex> hold(sSharedMutex);
    return sSharedVideoController;
}

void VideoController::releaseSharedVideoController()
{
    // The controller is moved out under the lock but destroyed after it, when this local goes. Its
    // destructor joins threads and stops the device, and code running there may ask for the shared
    // controller and would deadlock on a held lock.
    std::shared_ptr<VideoController> released;
    {
        std::lock_guard<std::mutex> hold(sSharedMutex);
        released.swap(sSharedVideoController);
    }
    InstallPlaybackVideoController({});
}

// Change the clock only while no thread runs. The thread functions keep the one they took at their
// start, but sleepUntilNextFrame asks anew and wakeThreads wakes the sleepers of the current clock
// only.
void VideoController::setClock(std::shared_ptr<VideoControllerClock> clock)
{
    std::lock_guard<std::mutex> hold(sClockMutex);
    sClock = std::move(clock);
}

std::shared_ptr<VideoControllerClock> VideoController::clock()
{
    std::lock_guard<std::mutex> hold(sClockMutex);
    // Made on first use, and again after setClock with null.
    if (!sClock)
        sClock = std::make_shared<SteadyClock>();
    return sClock;
}

void VideoController::setTimeBaseClockComponent(Component clock)
{
    sTimeBaseClock = clock;
}
void VideoController::setWaitTimeoutSeconds(double seconds)
{
    sWaitTimeoutSeconds = seconds;
}
void VideoController::setPrerollHook(void (*hook)())
{
    sPrerollHook = hook;
}

VideoController::VideoController()
{
    initVideoOut();
}

// The life flag goes down first, so that notifications, queued calls and device callbacks arriving
// later find it false and return. Then the threads end, and only after that do the movie and the
// buffer they decode with go.
VideoController::~VideoController()
{
    *m_alive = false;
    stopOutput();
    // setIsPlaying ignores calls during an export or without a movie, so the flag is cleared
    // directly before the threads are awaited.
    m_isPlaying = false;
    wakeThreads();
    joinThreads();
    setMovie(nullptr);
    setVideoDecompressionBuffer(nullptr);
    Foundation::NotificationCenter::defaultCenter().removeObserver(this);
}

void VideoController::initVideoOut()
{
    auto& devices = *ZRKNDevices::sharedZRKNDevices();
    devices.buildList();
    const QString name = Foundation::UserDefaults::standardUserDefaults().stringForKey(kVideoOutputDevice);
    devices.setActiveDevice(devices.deviceForUnlocalizedName(name));
    const bool enabled = Foundation::UserDefaults::standardUserDefaults().boolForKey(kVideoOutputEnabled);
    // setExternalVideoEnabled returns at once when the value does not change, and the flag may
    // still be true from an earlier controller. Lowering it first makes the call below take
    // effect.
    if (enabled)
        sExternalVideoEnabled = false;
    setExternalVideoEnabled(enabled);
    ZRKNDevice::setLogLevel(-1);
    // Stands until a document with a model is bound and supplies its own rate.
    m_sampleRate = 48000.0;
}

void VideoController::registerObservers()
{
    auto& center = Foundation::NotificationCenter::defaultCenter();
    // Each handler holds this weakly, so a registration does not prolong the flag's life and an
    // expired flag counts as dead.
    const std::weak_ptr<std::atomic<bool>> alive = m_alive;
    // Handlers run on the poster's thread; they reach the controller only while it lives.
    auto on = [this, alive, &center](const QString& name, const void* sender, auto handler) {
        // All registrations use this as the observer, so the single removeObserver in the
        // destructor takes them away together.
        center.addObserver(this, name, sender, [this, alive, handler](const Foundation::Notification& n) {
            if (const auto live = alive.lock(); live && *live)
                handler(this, n);
        });
    };
    on(DEZedWindowControllerDidSetDocumentNotification, nullptr,
        [](VideoController* self, const Foundation::Notification& n) { self->documentDidChange(n); });
    // Each model posts this, so the sender is compared with the bound one. Binding the same
    // document again takes over the new rate and stops a device that runs at the old one.
    on(kDidChangeSampleRate, nullptr, [](VideoController* self, const Foundation::Notification& n) {
        const auto model = self->boundModel();
        if (model && n.object() == model.get())
            self->bindToDocument(self->document());
    });
    on(kLoopBeginModalSession, nullptr,
        [](VideoController* self, const Foundation::Notification&) { self->checkIfAppIsModal(); });
    on(AppKit::NSWindowWillBeginSheetNotification, nullptr,
        [](VideoController* self, const Foundation::Notification&) { self->checkIfAppIsModal(); });
    // There is no application object to filter by: any sender quits the one program.
    on(AppKit::NSApplicationWillTerminateNotification, nullptr,
        [](VideoController* self, const Foundation::Notification&) {
            // The release may destroy self, so output is stopped before it and nothing may follow
            // it in this handler.
            self->stopOutput();
            releaseSharedVideoController();
        });
    on(kDidChangeVideoSequence, nullptr, [](VideoController* self, const Foundation::Notification& n) {
        const auto model = self->boundModel();
        if (!model || n.object() != model.get())
            return;
        // The rate that is really played includes the pull down: 48000 with a pull down of 0.999
        // becomes 47952.
        self->m_sampleRate = double(model->sampleRate()) * double(model->audioPullDown());
        self->setMovie(movieOfFirstVideoSection(model.get()));
    });
    // Posted for a change of any preference; setQuarterSizeVideo returns at once while its own
    // value is the same, so unrelated changes do not disturb play.
    on(kUserDefaultsDidChange, nullptr, [](VideoController* self, const Foundation::Notification&) {
        self->setQuarterSizeVideo(
            Foundation::UserDefaults::standardUserDefaults().boolForKey(kVideoOutputQuarterFramesEnabled));
    });
    on(kDidChangeAudioPullDown, nullptr, [](VideoController* self, const Foundation::Notification&) {
        self->bindToDocument(self->document());
    });
    // The video pull down is no part of m_sampleRate, so bindToDocument would see no change and
    // leave the device running. It is stopped here explicitly.
    on(kDidChangeVideoPullDown, nullptr, [](VideoController* self, const Foundation::Notification&) {
        self->stopOutput();
        self->bindToDocument(self->document());
    });
}

// ---- binding

std::shared_ptr<LoopModel> VideoController::boundModel() const
{
    // The document is held weakly: once it is closed this answers null, and the controller does
    // not keep it alive.
    const auto document = m_document.lock();
    return document ? document->model() : nullptr;
}

void VideoController::documentDidChange(const Foundation::Notification& notification)
{
    // The current document comes first; only without one does the module that sent the
    // notification supply it. If both fail, null is bound, which clears the movie.
    std::shared_ptr<LoopModelDocument> document = std::dynamic_pointer_cast<LoopModelDocument>(
        AppKit::DocumentController::sharedDocumentController().currentDocument());
    if (!document) {
        if (const auto module = notification.sender<DEZedViewModule>())
            document = std::dynamic_pointer_cast<LoopModelDocument>(module->document());
    }
    bindToDocument(document);
}

void VideoController::bindToDocument(const std::shared_ptr<LoopModelDocument>& document)
{
    m_document = document;
    const auto model = document ? document->model() : nullptr;
    const auto movie = movieOfFirstVideoSection(model.get());
    setQuarterSizeVideo(
        Foundation::UserDefaults::standardUserDefaults().boolForKey(kVideoOutputQuarterFramesEnabled));
    // Kept for the comparison below. The device was set up with the old rate, so a change has to
    // stop it before setMovie schedules a new start.
    const double oldSampleRate = m_sampleRate;
    if (model)
        m_sampleRate = double(model->sampleRate()) * double(model->audioPullDown());
    if (movie && movie->hasVideo()) {
        if (m_sampleRate != oldSampleRate)
            stopOutput();
        setMovie(movie);
        // A movie is found only through a model, so document and model are not null here. The
        // product is cut to a whole frame: 2.5 seconds at 25 frames a second gives frame 62.
        setCurrentFrame(int(model->beatsToSeconds(document->playhead()) * movie->frameRate()));
    } else {
        setMovie(nullptr);
    }
}

void VideoController::disconnectFromDocument(const LoopModelDocument* document)
{
    // Only the bound document may clear the binding; closing another one changes nothing.
    if (document && document == m_document.lock().get())
        bindToDocument(nullptr);
}

// ---- the movie

void VideoController::setMovie(std::shared_ptr<LoopMovie> movie)
{
    // Nothing has changed if this is the bound movie and a local copy exists exactly when its
    // source is online; a running device is then left alone. When a source has just come online,
    // offline() is false while m_movie is still null, so the two differ and the movie is loaded.
    if (movie && movie == m_originalLoopMovie && movie->videoSource().offline() == !m_movie) {
        if (deviceInUse())
            return;
        scheduleStartOutput();
    }
    if (m_movie) {
        // The threads decode from the movie: they end before it goes.
        if (deviceInUse() || m_decompressThreadActive)
            stopOutput();
        // A rate of zero makes currentDisplaySeconds answer 0 while there is no movie.
        m_displayFrameRate = 0.0;
        m_movie.reset();
    }
    m_localVideoSource.reset();
    auto& center = Foundation::NotificationCenter::defaultCenter();
    if (m_originalLoopMovie) {
        // The observer is filtered by the source's address, so it has to be removed while the
        // original movie is still held.
        center.removeObserver(this, VideoSourceDidGoOnlineNotification, &m_originalLoopMovie->videoSource());
        m_originalLoopMovie.reset();
    }
    m_movieAttachedToDecompressionThread = false;
    if (!movie)
        return;
    if (!movie->videoSource().offline()) {
        // The controller works on a source of its own, because stripToVideoTracks removes tracks
        // and setupVideoDecompressionBuffer redirects the drawing, and neither should reach the
        // document's movie.
        m_localVideoSource = VideoSource::initWithVideoSource(movie->videoSource());
        if (m_localVideoSource && !m_localVideoSource->offline())
            m_movie = m_localVideoSource->movie();
        if (m_movie) {
            m_displayFrameRate = m_movie->frameRate();
            stripToVideoTracks();
            // The buffer has to exist before output starts: startOutput builds its ring and the
            // device's setup from it.
            setupVideoDecompressionBuffer();
            setTotalFrames(m_movie->movieDurationInFrames());
            scheduleStartOutput();
        }
    }
    // Remembered even if the source is offline or could not be opened, since the notification
    // below calls setMovie with it once the source goes online.
    m_originalLoopMovie = movie;
    const std::weak_ptr<std::atomic<bool>> alive = m_alive;
    center.addObserver(this, VideoSourceDidGoOnlineNotification, &movie->videoSource(),
        [this, alive](const Foundation::Notification&) {
            if (const auto live = alive.lock(); live && *live)
                setMovie(m_originalLoopMovie);
        });
}

void VideoController::stripToVideoTracks()
{
    const Movie qtMovie = m_movie->QTMovie();
    if (!qtMovie)
        return;
    // Runs from the last track down, because disposing a track moves those behind it to lower
    // indices. Of video, sound, sound, track 3 goes first, then track 2, and track 1 keeps its
    // place.
    for (long index = GetMovieTrackCount(qtMovie); index >= 1; --index) {
        const Track track = GetMovieIndTrack(qtMovie, index);
        // The type of a track without media stays at this value, which matches neither kind of
        // picture, so such a track is disposed too.
        OSType type = 'ffff';
        if (const Media media = track ? GetTrackMedia(track) : nullptr)
            GetMediaHandlerDescription(media, &type, nullptr, nullptr);
        if (type != 'vide' && type != 'm2v ' && track)
            DisposeMovieTrack(track);
    }
}

void VideoController::setupVideoDecompressionBuffer()
{
    if (!m_movie)
        return;
    // The handle is this function's to dispose. Format and size are changed in it before the
    // buffer is made, because the buffer takes its layout from the description.
    ImageDescriptionHandle description = m_movie->imageDescriptionHandle();
    if (!description) {
        setVideoDecompressionBuffer(nullptr);
        return;
    }
    ZRKNVideoBuffer::imageDescriptionHandleSetVideoFormat(description, '2vuy');
    if (m_quarterSizeVideo)
        ZRKNVideoBuffer::imageDescriptionHandleSetQuarterSize(description);
    setVideoDecompressionBuffer(ZRKNVideoBuffer::bufferForImageDescription(description));
    DisposeHandle(reinterpret_cast<Handle>(description));
    if (!m_videoDecompressionBuffer)
        return;
    // renderFrame decodes under the same lock, so the target cannot change in the middle of a
    // frame.
    std::lock_guard<std::mutex> hold(m_renderLock);
    m_movie->setTargetGWorld(m_videoDecompressionBuffer->gworld());
    m_movie->setTargetRect(
        QRectF(0, 0, m_videoDecompressionBuffer->width(), m_videoDecompressionBuffer->height()));
    // Quarter size asks for a single field and drops high quality; full size does the reverse.
    if (const Movie qtMovie = m_movie->QTMovie())
        SetMoviePlayHints(qtMovie, m_quarterSizeVideo ? kPlayHintsSingleField : kPlayHintsHighQuality,
            kPlayHintsHighQuality | kPlayHintsSingleField);
}

void VideoController::setVideoDecompressionBuffer(std::shared_ptr<ZRKNVideoBuffer> buffer)
{
    m_videoDecompressionBuffer = std::move(buffer);
}

// ---- position

float VideoController::videoOverAudioPullDown() const
{
    // The ratio is 1 when no model is bound or the audio pull down is zero, which cannot be
    // divided by. A video pull down of 0.999 with an audio pull down of 1 gives 0.999.
    const auto model = boundModel();
    if (!model || model->audioPullDown() == 0.0f)
        return 1.0f;
    return model->videoPullDown() / model->audioPullDown();
}

void VideoController::setCurrentSeconds(double seconds)
{
    if (!m_movie)
        return;
    const double r = videoOverAudioPullDown();
    // The small addition keeps a product just below a whole number from losing a frame: 0.29
    // seconds at 100 frames a second comes out as 28.999… and would be cut to 28 instead of 29.
    setCurrentFrame(int(r * seconds * m_movie->frameRate() + 0.000001));
}

void VideoController::setCurrentFrame(int frame)
{
    if (m_isSuspendedForExport)
        return;
    // While the decoding thread runs, the frame is only left for it. The thread sees that it
    // differs from the last one it chose and goes on from there; otherwise the frame is shown at
    // once.
    if (m_decompressThreadActive) {
        // The thread may hold this lock while it chooses a frame. When the wait runs out, the
        // request is logged and dropped, so the caller does not hang.
        if (!lock(m_lockDecompressFrame, sWaitTimeoutSeconds)) {
            outputLog(0, "VideoController: the frame to decode is busy; frame %d not set.", frame);
            return;
        }
        m_currentDecompressFrame = frame;
        m_lockDecompressFrame.unlock();
        return;
    }
    setCurrentDisplayFrame(frame);
}

void VideoController::setCurrentDisplayFrame(int frame)
{
    if (frame == m_currentDisplayFrame)
        return;
    // Stored even without a movie, so the number is there when one is set; the same number again
    // causes no new drawing.
    m_currentDisplayFrame = frame;
    if (!m_movie)
        return;
    showDisplayFrame();
}

void VideoController::showDisplayFrame()
{
    // Runs on the caller's thread, which is the timing thread during play. If the shared view does
    // not take the drawing, the notification asks for it, and its observers run on that same
    // thread.
    if (!VideoOpenGLView::drawSharedVideo())
        Foundation::NotificationCenter::defaultCenter().postNotificationName(
            LoopVideoDisplayFrameNotification, nullptr);
}

double VideoController::currentDisplaySeconds()
{
    const double rate = m_displayFrameRate;
    if (rate <= 0)
        return 0.0;
    // A negative display frame means that the decoding thread has started but no frame was due
    // yet, so the frame to decode stands in. Dividing by the ratio undoes setCurrentSeconds: frame
    // 250 at 25 frames a second and a ratio of 0.999 is about 10.01 seconds.
    const int frame = m_currentDisplayFrame < 0 ? int(m_currentDecompressFrame) : int(m_currentDisplayFrame);
    const float r = videoOverAudioPullDown();
    return frame / rate * double(1.0f / r);
}

void VideoController::setLoopRegionFrom(double startSeconds, double endSeconds, bool enabled)
{
    // The playing loop chooses its frames under the same lock, so it sees both ends and the switch
    // of one region together and not half of an old one.
    if (!lock(m_lockDecompressFrame, sWaitTimeoutSeconds)) {
        outputLog(0, "VideoController: the loop region is busy; not set.");
        return;
    }
    const double r = videoOverAudioPullDown();
    m_loopEnabled = enabled;
    // Kept in the movie's seconds, the unit in which frameForPlayCount computes.
    m_loopStartSeconds = startSeconds * r;
    m_loopStopSeconds = endSeconds * r;
    m_lockDecompressFrame.unlock();
}

bool VideoController::isPlaying() const
{
    // Frames already queued at a stop are still to be shown, so play counts as going on until the
    // last one's display time. A negative time means that none is set.
    const double stop = m_stopCompleteTime;
    return m_isPlaying || (stop >= 0 && stop > clock()->nowSeconds());
}

void VideoController::setStopCompleteTime(double seconds)
{
    m_stopCompleteTime = seconds;
}

// Gives the frame that lies n frames after startFrame, folded into the loop region. The rate is
// 16.16 fixed point, so 0x10000 is normal speed. The loop state carries over from call to call, so
// n has to grow from a fresh start.
int VideoController::frameForPlayCount(int n, int startFrame, Fixed rate)
{
    const double frameRate = m_movie ? m_movie->frameRate() : 0.0;
    if (frameRate <= 0)
        return startFrame;
    const double a = startFrame / frameRate;
    const double e = double(float(n) * (float(rate) * (1.0f / 65536.0f))) / frameRate;
    // A count of 0 or 1 begins a new run: the loop offset of the previous one is dropped and the
    // starting point becomes the reference.
    if (n <= 1) {
        m_loopOffsetSeconds = 0;
        m_loopReferenceSeconds = a;
        m_loopEngaged = false;
    }
    double t = a + e + m_loopOffsetSeconds;
    // The reference decides whether the loop takes hold. Play that begins at or behind the
    // region's end does not satisfy the last test and runs on; play that begins before the end
    // engages once it reaches the region. With looping off the reference follows play, so a region
    // switched on later is judged from the current place.
    if (!m_loopEnabled) {
        m_loopEngaged = false;
        m_loopReferenceSeconds = t;
    } else if (m_loopStartSeconds > t) {
        m_loopEngaged = false;
    } else if (m_loopStopSeconds > m_loopReferenceSeconds) {
        m_loopEngaged = true;
    }
    // A region without length cannot wrap: play runs on.
    const double length = m_loopStopSeconds - m_loopStartSeconds;
    if (m_loopEngaged && length > 0 && t >= m_loopStopSeconds) {
        // Whole passes are taken off at once and kept in the offset for the calls that follow.
        // With a region from 1 to 2 seconds and t = 2.0, k is 1, t becomes 1.0, and at 25 frames a
        // second the frame is 25.
        const double k = std::trunc((t - m_loopStartSeconds) / length);
        m_loopReferenceSeconds = m_loopStartSeconds;
        m_loopOffsetSeconds -= k * length;
        t -= k * length;
    }
    const double frame = std::trunc(t * frameRate + 0.5);
    // A value that does not fit an int must not be converted to one, so the start frame is given
    // instead.
    if (!std::isfinite(frame) || frame > INT32_MAX || frame < INT32_MIN)
        return startFrame;
    return int(frame);
}

// ---- options

bool VideoController::deviceInUse()
{
    const auto device = ZRKNDevices::sharedZRKNDevices()->activeDevice();
    return device && device->inUse();
}

bool VideoController::externalVideoEnabled() const
{
    return sExternalVideoEnabled;
}

void VideoController::setExternalVideoEnabled(bool enabled)
{
    if (sExternalVideoEnabled == enabled)
        return;
    // Set before the device is touched, since startOutput returns while this flag is false. The
    // preference is stored even if there is no device to switch.
    sExternalVideoEnabled = enabled;
    Foundation::UserDefaults::standardUserDefaults().setBool(enabled, kVideoOutputEnabled);
    const auto device = ZRKNDevices::sharedZRKNDevices()->activeDevice();
    // Play ends before the device is switched, because on-screen play and play through a device
    // run their threads and ring differently. Switching on without a movie comes to a stop.
    if (device && device->component()) {
        stopDocumentPlayback();
        if (enabled && m_movie)
            startOutput();
        else
            stopOutput();
    }
}

void VideoController::stopDocumentPlayback()
{
    if (!m_isPlaying)
        return;
    // The transport is asked first so that sound and picture stop together. If that has not
    // cleared the flag, it is cleared here.
    if (const auto document = m_document.lock())
        document->stopTransport(this);
    if (m_isPlaying)
        setIsPlaying(false);
}

void VideoController::checkIfAppIsModal()
{
    // A sheet on the screen a desktop preview covers would be hidden behind it.
    const auto device = ZRKNDevices::sharedZRKNDevices()->activeDevice();
    // Focus window and screens can be asked for only in a program with a GUI application object.
    if (!device || !device->inUse() || !device->isXQD()
        || !qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return;
    const QWindow* key = QGuiApplication::focusWindow();
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (!key || !key->screen() || screens.isEmpty())
        return;
    // The first screen in the list is the primary one. Output is switched off when the window and
    // the preview are both on it or both off it; a window on the second screen leaves a preview on
    // the main one running.
    if ((key->screen() == screens.first()) == device->isXQDMain())
        setExternalVideoEnabled(false);
}

void VideoController::setQuarterSizeVideo(bool quarterSize)
{
    if (quarterSize == m_quarterSizeVideo)
        return;
    m_quarterSizeVideo = quarterSize;
    // Without a movie only the choice is stored, and the next movie's buffer is set up with it.
    if (!m_movie)
        return;
    stopDocumentPlayback();
    // Asked before the stop, which would make the answer false. The slots of a running ring have
    // the old size, so output must end before the buffer changes and start again with a new ring.
    const bool wasInUse = deviceInUse();
    if (wasInUse)
        stopOutput();
    setupVideoDecompressionBuffer();
    if (wasInUse)
        scheduleStartOutput();
}

void VideoController::setIsSuspendedForExport(bool suspended)
{
    if (suspended && !m_isSuspendedForExport) {
        // Play and device are stopped while the flag is still down, because setIsPlaying ignores
        // calls during an export.
        stopDocumentPlayback();
        if (!m_isSuspendedForExport && deviceInUse()) {
            sRestartOutputAfterExport = true;
            stopOutput();
        }
    }
    m_isSuspendedForExport = suspended;
    // The flag is already down at this point, as startOutput would return while it is set.
    if (!suspended && sRestartOutputAfterExport) {
        sRestartOutputAfterExport = false;
        scheduleStartOutput();
    }
}

void VideoController::scheduleStartOutput()
{
    const auto app = QCoreApplication::instance();
    if (!app)
        return;
    const std::weak_ptr<std::atomic<bool>> alive = m_alive;
    // Queued to the main thread, so the start happens after the caller has finished its own
    // changes. Several queued starts do no harm: the first puts the device in use and the others
    // return. The life flag is checked again because the controller may have gone by then.
    QMetaObject::invokeMethod(
        app,
        [this, alive] {
            if (const auto live = alive.lock(); live && *live)
                startOutput();
        },
        Qt::QueuedConnection);
}

void VideoController::startOutput()
{
    if (m_isSuspendedForExport)
        return;
    if (const auto document = m_document.lock())
        document->hideCustomUIWindowsOfType(1);
    // Each missing condition ends the start without a message: a device with a component that is
    // not running yet, a movie, output switched on and the application in front.
    const auto device = activeDevice();
    if (!device || device->inUse() || !m_movie || !sExternalVideoEnabled || !device->component()
        || !AppKit::applicationIsActive())
        return;
    stopDocumentPlayback();
    // An on-screen run that ended by itself still holds its thread.
    if (m_decompressThreadActive)
        return;
    // A thread that has ended is still joinable, and assigning a new one over it would end the
    // program.
    joinThreads();
    // The ring has room for the frames decoded ahead plus those that the device queues and holds
    // back before they show.
    makeRing(kAppFrameQueueSize + device->outputQueueSize() + device->deviceFrameLatency());
    // The ring stays empty if there is no decompression buffer, and the setup below needs that
    // buffer.
    if (m_appOutputDataQueue.empty())
        return;
    m_frameworkDroppedFrames = 0;
    m_framesPulled = 0;
    m_videoPullsDropped = 0;
    m_currentDecompressFrame = int(m_currentDisplayFrame);
    m_movieAttachedToDecompressionThread = false;

    // The still frame first, so that the device shows the playhead from its first pull.
    AppOutputData& still = *m_appOutputDataQueue[0];
    fillSlot(still, m_currentDecompressFrame);
    still.displayTime = clock()->nowSeconds();
    still.waitingForPull = true;
    still.waitingForBufferDone = true;
    still.waitingForDisplayTime = true;
    still.waitingForDisplayUpdate = false;
    // Slot 0 holds the still, so decoding goes on at slot 1, and the display index also stands one
    // past it, which marks it as the slot shown last. The pull index stays at 0, where the
    // device's first pull finds it.
    m_nextDataDecompressIndex = 1;
    m_nextDataDisplayIndex = 1;
    still.waitingForDisplayTime = false;

    const std::weak_ptr<std::atomic<bool>> alive = m_alive;
    // The callbacks may be called after the controller has gone; the weak flag lets them return
    // without touching it.
    auto live = [alive] {
        const auto flag = alive.lock();
        return flag && *flag;
    };
    DeviceSetupInfo setup;
    setup.pull = [this, live](const std::shared_ptr<ZRKNOutputData>& data) {
        if (live())
            strelkonPull(data);
    };
    setup.videoBufferDone = [this, live](const std::shared_ptr<ZRKNVideoBuffer>& buffer) {
        if (live())
            strelkonVideoBufferDone(buffer);
    };
    setup.outputHalting = [this, live](SInt16 lastError) {
        if (live())
            strelkonHalting(lastError);
    };
    // A handle made for this setup; it is disposed below, once useDevice has returned.
    setup.imageDescriptionHandle = m_videoDecompressionBuffer->imageDescriptionHandle();
    setup.framebase = m_movie->framebase();
    setup.ntscrate = m_movie->ntscrate();
    QZStreamFormatBuildDescription(device->audioNumChannels(), m_sampleRate, kQZSamplesAreSignedInteger,
        false, true, 16, &setup.desiredAudioFormat);
    if (!m_genericPull)
        m_genericPull = std::make_shared<GenericPull>();
    // A quarter of a second is the most that one pull renders, 12000 samples at 48000; fillSound
    // keeps to it.
    m_maxSoundPull = long(m_sampleRate * 0.25);
    // Started before the device, since its first pull may come as soon as useDevice begins.
    m_genericPull->startAtRate(
        long(m_sampleRate), long(setup.desiredAudioFormat.mChannelsPerFrame), m_maxSoundPull);
    // The new run's pull thread may get the id of the last one, which was raised: raise it too.
    sOutputPullThread = pthread_t {};
    device->useDevice(&setup);
    // Comes after useDevice: the thread asks at its start whether the device is in use, and with
    // neither play nor a device its loop would end at once.
    startDecompressionThread();
    DisposeHandle(reinterpret_cast<Handle>(setup.imageDescriptionHandle));
}

void VideoController::stopOutput()
{
    stopDocumentPlayback();
    // The loops test this flag, and the wake cuts short the sleeps that would delay the test. The
    // threads are joined before the device is released, and the ring goes last, because the
    // device's callbacks read its slots.
    m_requestingStop = true;
    wakeThreads();
    joinThreads();
    if (m_displayThreadActive)
        outputLog(0, "VideoController: the display thread outlived the decompression thread.");
    const auto device = activeDevice();
    if (device && device->inUse())
        device->useDevice(nullptr);
    if (device && device->component()) {
        if (m_genericPull)
            m_genericPull->stop();
        m_movieAttachedToDecompressionThread = false;
        releaseRing();
    }
    // Lowered only after the join; left up, it would end the next run's loops at their first test.
    m_requestingStop = false;
}

// ---- the device's callbacks

void VideoController::strelkonHalting(SInt16 lastError)
{
    // The report comes on the device's data-pull thread; preferences, outputs and the alert
    // belong to the main thread.
    if (lastError == 0)
        return;
    // Without an application object there is no main event loop to queue the report on, so it is
    // dropped.
    const auto app = QCoreApplication::instance();
    if (!app)
        return;
    const std::weak_ptr<std::atomic<bool>> alive = m_alive;
    QMetaObject::invokeMethod(
        app,
        [this, alive, lastError] {
            if (const auto live = alive.lock(); live && *live)
                showHaltingAlert(lastError);
        },
        Qt::QueuedConnection);
}

void VideoController::showHaltingAlert(SInt16 lastError)
{
    // A report that follows our own switch-off tells the user nothing new.
    if (!sExternalVideoEnabled)
        return;
    // Switched off before the alert opens, so a second report that arrives meanwhile returns at
    // the test above and opens no further alert.
    setExternalVideoEnabled(false);
    // Written now, not at quit: a device that fails once may well take the program down next, and
    // the next launch must not drive it again.
    Foundation::UserDefaults::standardUserDefaults().synchronize();
    AppKit::Alert alert;
    alert.setAlertStyle(AppKit::AlertStyle::Critical);
    alert.setMessageText(QStringLiteral("Device error %1.  External Video disabled.").arg(int(lastError)));
    const auto bundle = Foundation::Bundle::mainBundle();
    alert.addButtonWithTitle(
        bundle ? bundle->localizedStringForKey(QStringLiteral("OK"), QString()) : QStringLiteral("OK"));
    alert.runModal();
}

void VideoController::convertToInterleaved16(
    const float* const* channels, UInt32 channelCount, UInt32 frames, SInt16* out, UInt32 stride)
{
    // A stride below the channel count would make the channels overwrite each other. The output
    // has to hold frames · stride samples; those between channelCount and stride are left as they
    // are.
    if (stride < channelCount)
        stride = channelCount;
    for (UInt32 k = 0; k < channelCount; ++k) {
        // Channel k goes to every stride-th place from k on: with a stride of 2, sample 3 of
        // channel 1 lands at index 7. Values are clamped to ±1 and cut to whole numbers, so 0.5
        // becomes 16383; a null channel is written as zeros.
        const float* in = channels[k];
        for (UInt32 i = 0; i < frames; ++i)
            out[size_t(i) * stride + k] = in ? SInt16(std::clamp(in[i], -1.0f, 1.0f) * 32766.0f) : SInt16(0);
    }
}

bool VideoController::engineSoundsWhileStanding()
{
    const auto delegate = installedMiddleManProtocol();
    const auto configuration = delegate ? delegate->configuration() : nullptr;
    const loop::IEngineRef engine = configuration ? configuration->getEngine() : loop::IEngineRef();
    // True for a preview that sounds while the timeline stands. Without an engine the answer is
    // no, and the standing picture stays silent.
    return engine && engine->isPreviewPlaying() && !engine->isPlaying();
}

void VideoController::fillSound(ZRKNOutputData& data)
{
    const auto& audio = data.audioBuffer();
    if (!audio)
        return;
    // Play starting or stopping goes out silent. A pull runs the engine on even while its transport
    // stands, so the standing picture pulls only a preview's sound: play must start where the
    // playhead stands, and a timeline that starts before the picture waits for it.
    if (m_isPlaying != m_wasPlaying || (!m_isPlaying && !engineSoundsWhileStanding())) {
        audio->setBufferIsSilent(true);
        return;
    }
    AudioBufferList* list = audio->bufferList();
    if (!list || list->mNumberBuffers == 0 || !list->mBuffers[0].mData || !m_genericPull)
        return;
    // All channels lie interleaved in the first buffer, so its channel count is also the stride
    // for the conversion.
    const UInt32 c = list->mBuffers[0].mNumberChannels;
    if (c == 0)
        return;
    // Never more than the buffer holds nor than one pull renders; the rest stays silent.
    const UInt32 capacity = list->mBuffers[0].mDataByteSize / UInt32(sizeof(SInt16) * c);
    const UInt32 n = std::min<UInt32>(
        { audio->samplesThisVideoFrame(), capacity, UInt32(std::max(0L, long(m_maxSoundPull))) });
    auto* out = static_cast<SInt16*>(list->mBuffers[0].mData);
    // Cleared over the whole video frame, as far as the buffer goes, because the pull below may
    // fill fewer samples.
    std::fill(out, out + size_t(std::min(audio->samplesThisVideoFrame(), capacity)) * c, SInt16(0));
    m_genericPull->pullThisManySamples(long(n));
    constexpr UInt32 kMaxChannels = 64;
    const float* channels[kMaxChannels] {};
    const UInt32 used = std::min(c, kMaxChannels);
    for (UInt32 k = 0; k < used; ++k)
        channels[k] = m_genericPull->getBufferForChannelIndex(long(k));
    convertToInterleaved16(channels, used, n, out, c); // channels past the first 64 stay silent
    audio->setBufferIsSilent(false);
}

void VideoController::strelkonPull(const std::shared_ptr<ZRKNOutputData>& data)
{
    if (!data)
        return;
    const pthread_t self = pthread_self();
    if (!pthread_equal(sOutputPullThread.load(), self)) {
        sOutputPullThread = self;
        raisePullThreadPriority();
    }
    // Without a decoding thread nobody fills the ring, so the device gets neither picture nor
    // sound.
    if (!m_decompressThreadActive) {
        data->setVideoBuffer(nullptr);
        if (const auto audio = data->audioBuffer())
            audio->setBufferIsSilent(true);
        return;
    }
    // The decoding thread holds this lock while it times the first slots or settles a stop, so a
    // pull does not meet slots in between. If the wait runs out, the data goes back as it came.
    if (!lock(m_lockAVPull, sWaitTimeoutSeconds))
        return;
    const int N = ringSize();
    if (N == 0) {
        m_lockAVPull.unlock();
        return;
    }
    const int scale = m_movie ? m_movie->movieScale() : 0;
    const int D = m_movie ? m_movie->frameDuration() : 0;
    m_framesPulled = data->framePullCount();
    m_frameworkDroppedFrames = data->pullsDropped();
    AppOutputData* slot = m_appOutputDataQueue[size_t(m_nextDataPullIndex % N)].get();
    bool deliver = slot->waitingForPull;
    if (!deliver) {
        data->setVideoBuffer(nullptr);
        // The ring had nothing ready. The decoding thread reads this count and skips as many
        // frames, so that the picture keeps its place against the sound.
        m_videoPullsDropped += 1;
    } else if (m_isPlaying && m_wasPlaying && scale > 0 && D > 0) {
        // A slot may be half a frame early or late. At scale 600 with 24 units a frame h is 12,
        // and a slot for time 240 goes out from 228 to 252; at 253 it is skipped, at 227 it is
        // held back.
        const int h = D / 2;
        int t = getTimeBaseTime(scale);
        if (t > slot->pullTime + h) {
            // Late slots are skipped so that the picture keeps up with the sound.
            for (int skipped = 0; slot->waitingForPull && t > slot->pullTime + h && skipped < N; ++skipped) {
                data->setVideoBuffer(nullptr);
                m_nextDataPullIndex = (m_nextDataPullIndex + 1) % N;
                // The device does not get a skipped buffer and so will not report it done. The
                // index and the flag are therefore moved on here, which frees the slot for
                // decoding.
                m_nextDataBufferDoneIndex = (m_nextDataBufferDoneIndex + 1) % N;
                slot->waitingForPull = false;
                slot->waitingForBufferDone = false;
                m_videoPullsDropped += 1;
                slot = m_appOutputDataQueue[size_t(m_nextDataPullIndex)].get();
                t = getTimeBaseTime(scale);
            }
            deliver = slot->waitingForPull;
            if (!deliver)
                m_videoPullsDropped += 1;
        } else if (slot->pullTime > t + h) {
            // Too early: the slot keeps its place and waits for a later pull. This does not count
            // as a dropped frame.
            deliver = false;
            data->setVideoBuffer(nullptr);
        }
    }
    if (deliver) {
        // The buffer is now with the device. Only waitingForPull is cleared below;
        // waitingForBufferDone stays set until the device hands the buffer back, so the slot is
        // not refilled while it is being read.
        data->setVideoBuffer(slot->videoBuffer);
        data->setSrcFrameNumber(slot->srcFrameNumber);
        m_nextDataPullIndex = (m_nextDataPullIndex + 1) % N;
        slot->waitingForPull = false;
    }
    // Sound is filled in even if no picture goes out with this pull.
    fillSound(*data);
    m_lockAVPull.unlock();
}

void VideoController::strelkonVideoBufferDone(const std::shared_ptr<ZRKNVideoBuffer>& buffer)
{
    const int N = ringSize();
    if (!buffer || N == 0)
        return;
    // Buffers normally come back in the order they were pulled, so the expected slot is tried
    // first. Otherwise the ring is searched, and a buffer that is not in it, such as one from an
    // earlier ring, is ignored.
    int index = m_nextDataBufferDoneIndex % N;
    if (m_appOutputDataQueue[size_t(index)]->videoBuffer != buffer) {
        index = -1;
        for (int i = 0; i < N; ++i)
            if (m_appOutputDataQueue[size_t(i)]->videoBuffer == buffer) {
                index = i;
                break;
            }
        if (index < 0)
            return;
    }
    m_appOutputDataQueue[size_t(index)]->waitingForBufferDone = false;
    // Counting goes on from the slot that was found, so one buffer out of order does not make each
    // later one miss.
    m_nextDataBufferDoneIndex = (index + 1) % N;
}

// ---- the ring

int VideoController::ringSize() const
{
    return int(m_appOutputDataQueue.size());
}

const AppOutputData* VideoController::slot(int index) const
{
    // Null for an index outside the ring, which includes each index while the ring is empty.
    return index >= 0 && index < ringSize() ? m_appOutputDataQueue[size_t(index)].get() : nullptr;
}

void VideoController::makeRing(int slotCount)
{
    // The old slots go at once, so no thread and no device may be using them. Without a
    // decompression buffer the ring stays empty, which the callers take as a failed start.
    releaseRing();
    if (!m_videoDecompressionBuffer)
        return;
    ImageDescriptionHandle description = m_videoDecompressionBuffer->imageDescriptionHandle();
    for (int i = 0; i < slotCount; ++i) {
        auto slot = std::make_unique<AppOutputData>();
        // Each slot gets a buffer of the same description as the decompression buffer, so that
        // copyFromBuffer finds equal layouts.
        slot->videoBuffer = ZRKNVideoBuffer::bufferForImageDescription(description);
        m_appOutputDataQueue.push_back(std::move(slot));
    }
    DisposeHandle(reinterpret_cast<Handle>(description));
    m_nextDataDecompressIndex = m_nextDataPullIndex = m_nextDataBufferDoneIndex = m_nextDataDisplayIndex = 0;
}

void VideoController::releaseRing()
{
    m_appOutputDataQueue.clear();
}

void VideoController::setIsPlaying(bool playing)
{
    if (m_isSuspendedForExport || playing == m_isPlaying || !m_movie)
        return;
    const double limit = sWaitTimeoutSeconds;
    if (playing && deviceInUse()) {
        // The decoding thread of a running device carries on from play to play. A new one has to
        // wait until the last stop is settled and the queued frames have passed the display, or
        // the two runs would mix in the ring.
        waitFor(
            [this] { return !m_wasPlaying && m_nextDataDecompressIndex == m_nextDataDisplayIndex; }, limit);
        for (auto& slot : m_appOutputDataQueue)
            slot->waitingForDisplayUpdate = false;
    }
    m_isPlaying = playing;
    if (deviceInUse()) {
        // m_wasPlaying rises when the first slots are filled and timed, so the caller goes on with
        // pictures ready for the device.
        if (playing)
            waitFor([this] { return bool(m_wasPlaying); }, limit);
        return;
    }
    if (playing) {
        // An earlier run may have ended by itself with its thread still unjoined; it must be
        // joined before its ring is replaced.
        joinThreads();
        makeRing(kAppFrameQueueSize);
        if (m_appOutputDataQueue.empty()) {
            m_isPlaying = false;
            return;
        }
        m_movieAttachedToDecompressionThread = false;
        startDecompressionThread();
        // Returning after the preroll lets the caller start the transport with the first frames
        // decoded. The thread in turn waits for the transport before it sets display times.
        waitFor([this] { return bool(m_prerollDone); }, limit);
    } else {
        // On screen the cleared play flag ends the decoding loop, and the wake spares the join a
        // full sleep. The ring is released after the join, since both threads work in it.
        wakeThreads();
        joinThreads();
        releaseRing();
        // The timing thread may have set a last frame that the view has not drawn yet; the
        // notification asks for that drawing.
        if (m_lastFrameActuallyDrawn != m_currentDisplayFrame)
            Foundation::NotificationCenter::defaultCenter().postNotificationName(
                LoopVideoDisplayFrameNotification, nullptr);
        m_movieAttachedToDecompressionThread = false;
    }
}

void VideoController::wakeThreads()
{
    // The flag has to be set before the wake, or a woken sleeper would find it clear and sleep on.
    // It stays set until startDecompressionThread clears it, so sleeps that begin later return at
    // once too.
    __atomic_store_n(&m_cancelSleeps, Boolean(true), __ATOMIC_RELEASE);
    clock()->wakeSleepers();
    TimeBaseWakeWaiters();
}

void VideoController::startDecompressionThread()
{
    // Both flags are set before the thread exists: a leftover cancel would end its sleeps, and the
    // timing thread it starts leaves its loop when the active flag is down. No joinable thread may
    // be left in m_decompressThread.
    __atomic_store_n(&m_cancelSleeps, Boolean(false), __ATOMIC_RELEASE);
    m_decompressThreadActive = true;
    m_decompressThread = std::thread([this] { appVideoDecompressionThread(); });
}

void VideoController::joinThreads()
{
    // Waits for both threads, because the decoding thread joins the timing thread before it ends.
    // Neither of the two may call this.
    if (m_decompressThread.joinable())
        m_decompressThread.join();
}

bool VideoController::lock(std::mutex& lock, double seconds)
{
    // Tries once a millisecond, so 5 seconds mean 5000 sleeps before it gives up; zero or less
    // means a single try. After true the caller has to unlock.
    for (int n = int(1000 * seconds);; --n) {
        if (lock.try_lock())
            return true;
        if (n <= 0)
            return false;
        sleepMilliseconds(1);
    }
}

int VideoController::getTimeBaseTime(TimeScale scale)
{
    std::lock_guard<std::mutex> hold(m_lockTimeBase);
    // Zero stands for no time base, which is the case whenever no decoding thread runs.
    if (!m_outputTimeBase)
        return 0;
    // Time is counted in units of the scale: two seconds at 600 are 1200. A scale of zero takes
    // the movie's, or 600 without one.
    if (scale == 0)
        scale = m_movie ? m_movie->movieScale() : 600;
    return GetTimeBaseTime(m_outputTimeBase->timeBase(), scale, nullptr);
}

void VideoController::createOutputTimeBase()
{
    std::lock_guard<std::mutex> hold(m_lockTimeBase);
    Component clock = sTimeBaseClock;
    if (!clock) {
        DisposeTimeBase(NewTimeBase()); // registers the clocks
        // The output device's clock is preferred, so that the picture follows the sound; the host
        // clock serves where there is none.
        clock = findClock(kOutputDeviceClockSubType);
        if (!clock)
            clock = findClock(kHostClockSubType);
    }
    m_outputTimeBase = ZRKNTimeBase::timeBaseForClock(clock);
    if (!m_outputTimeBase)
        return;
    // The speed becomes 16.16 fixed point: 1 gives 65536 and 0.5 gives 32768. From 32768 times
    // normal speed on the value no longer fits and stays at the largest Fixed.
    const double rate = std::trunc(double(65536.0f * m_playbackSpeed));
    SetTimeBaseRate(m_outputTimeBase->timeBase(), rate >= 2147483648.0 ? Fixed(0x7FFFFFFF) : Fixed(rate));
}

void VideoController::releaseOutputTimeBase()
{
    std::lock_guard<std::mutex> hold(m_lockTimeBase);
    m_outputTimeBase.reset();
}

void VideoController::renderFrame(int frame)
{
    // The movie decodes into the one buffer set as its target, so frames are decoded one at a
    // time, whether the decoding thread or the main thread asks.
    std::lock_guard<std::mutex> hold(m_renderLock);
    if (m_movie)
        m_movie->getVideoForFrameNumber(frame);
}

void VideoController::fillSlot(AppOutputData& slot, int frame)
{
    // Each frame is decoded into the shared decompression buffer and then copied, so the slots can
    // hold different frames. The flags are left to the caller, who raises them once the picture is
    // complete.
    renderFrame(frame);
    if (slot.videoBuffer && m_videoDecompressionBuffer)
        slot.videoBuffer->copyFromBuffer(*m_videoDecompressionBuffer);
    slot.srcFrameNumber = frame;
}

void VideoController::decompressIntoSlot(int index, int frame)
{
    // Refused while the decoding thread runs, since that thread fills the slots itself.
    if (index >= 0 && index < ringSize() && !m_decompressThreadActive)
        fillSlot(*m_appOutputDataQueue[size_t(index)], frame);
}

void VideoController::sleepUntilNextFrame(int scale, int frameDuration)
{
    if (scale <= 0 || frameDuration <= 0)
        return;
    const int now = getTimeBaseTime(scale);
    // Sleeps to the next multiple of the frame duration: at time 250 with 24 units a frame the
    // rest is 14, at scale 600 about 23 ms. The double remainder keeps a negative time in range:
    // -10 gives 10. Exactly on a boundary a full frame is slept.
    const int rest = frameDuration - ((now % frameDuration) + frameDuration) % frameDuration;
    clock()->sleepSeconds(double(rest) / scale, &m_cancelSleeps);
}

// Each pass of the loop does one of three things: it prerolls and times the first slots when play
// begins, fills the next free slot while play goes on, or settles a stop and delivers stills to a
// running device. It also owns the output time base and the timing thread, both of which end with
// it.
void VideoController::appVideoDecompressionThread()
{
    createOutputTimeBase();
    const int scale = m_movie ? m_movie->movieScale() : 0;
    const int D = m_movie ? m_movie->frameDuration() : 0;
    int start = m_currentDisplayFrame;
    bool playing = m_isPlaying;
    const auto device = activeDevice();
    bool inUse = device && device->inUse();
    // Frames reach the screen of the device that long after their pull.
    const double delay = inUse && scale > 0 ? double(device->pullToDisplayTimeDelay(scale)) : 0.0;
    const double speed = m_playbackSpeed > 0 ? m_playbackSpeed : 1.0f;
    const auto clk = clock();
    // Decoding begins at the frame on display. The display frame then becomes -1 until the timing
    // thread shows one, and currentDisplaySeconds uses the decode frame meanwhile.
    m_currentDecompressFrame = int(m_currentDisplayFrame);
    m_currentDisplayFrame = -1;
    m_movieAttachedToDecompressionThread = true;
    m_displayThreadActive = true;
    m_displayThread = std::thread([this] { appDisplayTimingThread(); });

    // count numbers the frames since start, and base is the time of count 0, so a frame is due at
    // base + count · D. last is the frame this thread chose last; if m_currentDecompressFrame
    // differs from it, someone else has moved the position.
    int count = 0, total = 0, dropped = 0, base = 0, last = -1;
    int deviceDropped = 0, seenDropped = 0, seenDeviceDropped = 0;
    const int N = ringSize();
    // On screen the loop ends with play; with a device it goes on while play stands, so that
    // stills still get out.
    while (!m_requestingStop && (playing || inUse) && N > 0 && scale > 0 && D > 0) {
        const int t = getTimeBaseTime(scale);
        if (m_isPlaying && !m_wasPlaying) {
            start = m_currentDecompressFrame;
            count = 0;
            while (count < kAppFrameQueueSize) {
                AppOutputData& slot = *m_appOutputDataQueue[size_t((m_nextDataDecompressIndex + count) % N)];
                if (!slot.readyForDecompress())
                    clk->sleepSeconds(double(D) / scale, &m_cancelSleeps);
                count += 1;
                // Counting starts at 1 because the start frame is already on display: from frame
                // 10 the preroll decodes 11, 12 and so on.
                const int frame = frameForPlayCount(count, start, 0x10000);
                m_currentDecompressFrame = last = frame;
                fillSlot(slot, frame);
            }
            // Lets the waiting setIsPlaying return, after which the transport can start.
            m_prerollDone = true;
            if (const auto hook = sPrerollHook.load())
                hook();
            // Wait for the transport to run; the device's pulls keep their own time.
            if (const auto document = inUse ? nullptr : m_document.lock()) {
                const auto configuration
                    = std::dynamic_pointer_cast<Configuration>(document->configuration());
                // Gives up after 1000 sleeps of 10 ms, about ten seconds, or when play is stopped
                // meanwhile.
                for (int steps = 0; m_isPlaying && configuration && configuration->getTransportHostTime() == 0
                     && steps < 1000;
                     ++steps)
                    sleepMilliseconds(10);
            }
            // Pulls stay out while the slots get their times and flags. If the lock cannot be had,
            // the pass ends without timing anything, and the next one starts the preroll over.
            if (!lock(m_lockAVPull, sWaitTimeoutSeconds)) {
                outputLog(0, "VideoController: the frame ring is busy; preroll not timed.");
                continue;
            }
            const int t2 = getTimeBaseTime(scale);
            const int r = t2 % D;
            // Times lie on frame boundaries. With t2 = 250 and D = 24, r is 10 and base is 240, so
            // the first slot is due at 264. Its display time lies the remaining 14 units plus the
            // device's delay after date, which x adds up.
            base = t2 - r;
            double x = delay - r;
            const double date = clk->nowSeconds();
            for (int k = 1; k <= kAppFrameQueueSize; ++k) {
                AppOutputData& slot = *m_appOutputDataQueue[size_t(m_nextDataDecompressIndex)];
                slot.pullTime = base + k * D;
                x += D;
                slot.displayTime = date + x / (scale * speed);
                slot.waitingForPull = inUse;
                slot.waitingForBufferDone = inUse;
                slot.waitingForDisplayUpdate = false;
                slot.waitingForDisplayTime = true;
                m_nextDataDecompressIndex = (m_nextDataDecompressIndex + 1) % N;
                // Without a device nobody pulls, so the pull index follows the decoding index and
                // the count of queued frames stays at zero.
                if (!inUse)
                    m_nextDataPullIndex = int(m_nextDataDecompressIndex);
            }
            // Drops from before this point belong to an earlier run and must not make this one
            // skip frames.
            seenDropped = m_videoPullsDropped;
            seenDeviceDropped = m_frameworkDroppedFrames;
            // Raised last: with it strelkonPull begins to compare pull times, and a waiting
            // setIsPlaying goes on.
            m_wasPlaying = true;
            m_lockAVPull.unlock();
            total = count;
            dropped = deviceDropped = 0;
        } else if (m_isPlaying && m_wasPlaying) {
            const double date = clk->nowSeconds();
            const int decompressIndex = m_nextDataDecompressIndex;
            AppOutputData& slot = *m_appOutputDataQueue[size_t(decompressIndex)];
            const int displayIndex = m_nextDataDisplayIndex;
            // The slot shown last and the one next to be shown are exempt, since the view may
            // still be about to draw from them.
            if (!slot.readyForDecompress() && slot.waitingForDisplayUpdate && decompressIndex != displayIndex
                && decompressIndex != (displayIndex + N - 1) % N)
                slot.waitingForDisplayUpdate = false; // an undrawn frame is given up
            // Slots filled but not yet pulled, across the ring's end: with 8 slots, decoding at 1
            // and pulling at 6, the count is 3.
            const int queued = (decompressIndex + N - m_nextDataPullIndex) % N;
            if (slot.readyForDecompress() && queued < kAppFrameQueueSize) {
                count += 1;
                total += 1;
                int pt = base + count * D;
                if (inUse) {
                    // Frames the device could not take are skipped; its own drops move the base.
                    if (const int d = m_videoPullsDropped - seenDropped; d > 0) {
                        count += d;
                        total += d;
                        dropped += d;
                        seenDropped += d;
                    }
                    // Here the device itself lost pulls: only the base moves, so the frames that
                    // follow are due later but none is left out.
                    if (const int e = m_frameworkDroppedFrames - seenDeviceDropped; e > 0) {
                        deviceDropped += e;
                        base += e * D;
                        seenDeviceDropped += e;
                    }
                    pt = base + count * D;
                } else if (t > pt) {
                    // Jumps to the first frame boundary after t. With base 240, D = 24, count 3
                    // and t = 350, late is (350 - 14 + 24 - 240) / 24 = 5: two frames are skipped
                    // and the next is due at 360.
                    const int late = (t - t % D + D - base) / D;
                    total += late - count;
                    dropped += late - count;
                    m_framesSkippedLate += late - count;
                    count = late;
                    pt = base + count * D;
                }
                int frame;
                if (!lock(m_lockDecompressFrame, sWaitTimeoutSeconds)) {
                    outputLog(0, "VideoController: the frame to decode is busy; slot skipped.");
                    // The frame was not chosen, so its count is taken back and the next pass tries
                    // the same one again.
                    count -= 1;
                    continue;
                }
                // The position was set from outside. The new frame itself is shown at the time
                // already computed, so count restarts at 0 with the base at pt, and
                // frameForPlayCount forgets its loop offset.
                if (m_currentDecompressFrame != last) {
                    start = m_currentDecompressFrame;
                    count = 0;
                    base = pt;
                }
                frame = frameForPlayCount(count, start, 0x10000);
                // Both change together under the lock, so the next pass can tell a position set
                // from outside from its own.
                m_currentDecompressFrame = last = frame;
                m_lockDecompressFrame.unlock();
                slot.pullTime = pt;
                // The way from now to the pull time, plus the device's delay, turned into clock
                // seconds: with pt = 360, t = 350, no delay, scale 600 and normal speed this is
                // about 17 ms after date.
                slot.displayTime = date + (delay + pt - t) / (scale * speed);
                fillSlot(slot, frame);
                // The flags rise only after the picture has been copied, because the pull and
                // timing threads take a slot as soon as they see them.
                slot.waitingForPull = inUse;
                slot.waitingForBufferDone = inUse;
                slot.waitingForDisplayUpdate = false;
                slot.waitingForDisplayTime = true;
                m_nextDataDecompressIndex = (decompressIndex + 1) % N;
                if (!inUse)
                    m_nextDataPullIndex = int(m_nextDataDecompressIndex);
            } else {
                sleepUntilNextFrame(scale, D);
            }
        } else {
            if (!m_isPlaying && m_wasPlaying) {
                if (!lock(m_lockAVPull, sWaitTimeoutSeconds)) {
                    outputLog(0, "VideoController: the frame ring is busy; stop not settled.");
                    break;
                }
                const int decompressIndex = m_nextDataDecompressIndex;
                const int pendingPulls = (decompressIndex + N - m_nextDataPullIndex) % N;
                const int pendingDisplays = (decompressIndex + N - m_nextDataDisplayIndex) % N;
                // Takes the index that is further ahead. With decoding at 7, pulling at 5 and
                // display at 3, first is 5: slots 5 and 6 are dropped, while 3 and 4, already
                // pulled, are still shown.
                const int first
                    = pendingPulls < pendingDisplays ? int(m_nextDataPullIndex) : int(m_nextDataDisplayIndex);
                for (int i = first; i != decompressIndex; i = (i + 1) % N) {
                    AppOutputData& s = *m_appOutputDataQueue[size_t(i)];
                    s.waitingForPull = s.waitingForBufferDone = s.waitingForDisplayTime
                        = s.waitingForDisplayUpdate = false;
                }
                m_nextDataDecompressIndex = first;
                m_nextDataPullIndex = first;
                // The last slot handed out. The position goes back from the frames decoded ahead
                // to the one in it, unless someone has set another frame meanwhile, and the stop
                // is complete when that slot is shown.
                const AppOutputData& shown = *m_appOutputDataQueue[size_t((first + N - 1) % N)];
                if (lock(m_lockDecompressFrame, sWaitTimeoutSeconds)) {
                    if (m_currentDecompressFrame == last)
                        m_currentDecompressFrame = last = shown.srcFrameNumber;
                    m_lockDecompressFrame.unlock();
                }
                setStopCompleteTime(shown.displayTime);
                m_wasPlaying = false;
                m_lockAVPull.unlock();
            }
            if (inUse && !m_isPlaying && !m_wasPlaying)
                deliverStill(scale, D, delay, last);
        }
        inUse = device && device->inUse();
        playing = m_isPlaying;
        if (!playing && m_wasPlaying)
            m_prerollDone = false;
    }
    if (m_wasPlaying && N > 0)
        setStopCompleteTime(m_appOutputDataQueue[size_t((m_nextDataPullIndex + N - 1) % N)]->displayTime);
    m_wasPlaying = false;
    m_prerollDone = false;
    // The timing thread may be asleep until its next frame; the cancel flag ends both the sleep
    // and its loop, so that the join does not wait for that frame.
    __atomic_store_n(&m_cancelSleeps, Boolean(true), __ATOMIC_RELEASE);
    clk->wakeSleepers();
    TimeBaseWakeWaiters();
    if (m_displayThread.joinable())
        m_displayThread.join();
    if (const auto performance = sharedPerformanceController();
        performance && performance->dumpPlaybackTimes() && scale > 0) {
        // Logs frames shown per second of play: 250 frames of 24 units at scale 600 last 10
        // seconds, and with 5 dropped the result is 24.5, along with 2 percent dropped.
        performance->logItemKey(
            QStringLiteral("Playback Speed"), (total - dropped) / (double(D) * total / scale));
        performance->logItemKey(QStringLiteral("Dropped Frames"), dropped * 100.0 / total);
    }
    // No frame became due in this run, so the -1 from its start is replaced by the frame decoded
    // last or, if the position was moved or nothing was decoded, by the start frame.
    if (m_currentDisplayFrame == -1)
        m_currentDisplayFrame = m_currentDecompressFrame == last && last >= 0 ? last : start;
    m_movieAttachedToDecompressionThread = false;
    releaseOutputTimeBase();
    // Cleared at the end, because from here on the main thread decodes for itself and
    // setCurrentFrame shows frames directly.
    m_decompressThreadActive = false;
}

void VideoController::deliverStill(int scale, int D, double delay, int& last)
{
    const int N = ringSize();
    const int index = m_nextDataDecompressIndex;
    AppOutputData& slot = *m_appOutputDataQueue[size_t(index)];
    const int frame = m_currentDecompressFrame;
    // Nothing goes out if the slot is still in use or the device already has this frame; the
    // thread then rests until the next boundary.
    if (!slot.readyForDecompress() || frame == last) {
        sleepUntilNextFrame(scale, D);
        return;
    }
    // A still reaches the device at the next frame boundary.
    const int t2 = getTimeBaseTime(scale);
    // The boundary after t2: with 24 units a frame, time 250 gives 264, and the double remainder
    // holds for negative times too.
    const int pt = t2 - ((t2 % D) + D) % D + D;
    const double speed = m_playbackSpeed > 0 ? m_playbackSpeed : 1.0f;
    slot.pullTime = pt;
    slot.displayTime = clock()->nowSeconds() + (delay + pt - t2) / (scale * speed);
    fillSlot(slot, frame);
    // Passed back to the thread's loop, so that the same still is not sent again and a later move
    // is noticed.
    last = frame;
    slot.waitingForPull = true;
    slot.waitingForBufferDone = true;
    slot.waitingForDisplayTime = true;
    slot.waitingForDisplayUpdate = false;
    m_nextDataDecompressIndex = (index + 1) % N;
    // Waiting for the boundary limits the stills to one per frame time while the position is being
    // dragged.
    if (const int t3 = getTimeBaseTime(scale); pt > t3)
        clock()->sleepSeconds(double(pt - t3) / scale, &m_cancelSleeps);
}

// Walks the ring slot by slot in display order. A slot whose time has come is handed to the view;
// before that the thread sleeps, and where no slot is waiting it looks again at the next frame
// boundary.
void VideoController::appDisplayTimingThread()
{
    const int scale = m_movie ? m_movie->movieScale() : 0;
    const int D = m_movie ? m_movie->frameDuration() : 0;
    const auto clk = clock();
    const int N = ringSize();
    while (!m_requestingStop && m_decompressThreadActive
        && !__atomic_load_n(&m_cancelSleeps, __ATOMIC_ACQUIRE) && N > 0) {
        const int index = m_nextDataDisplayIndex;
        AppOutputData& slot = *m_appOutputDataQueue[size_t(index)];
        if (slot.waitingForDisplayTime) {
            const double x = slot.displayTime - clk->nowSeconds();
            if (x > 0) {
                // Cut down to whole microseconds so as not to oversleep. After a wake, early or
                // not, the loop computes the rest anew.
                clk->sleepSeconds(std::floor(x * 1e6) / 1e6, &m_cancelSleeps);
            } else {
                slot.waitingForDisplayTime = false;
                // The flag and the index have to change before the drawing: updateGetBuffer takes
                // the slot just before the display index and, during play, only if this flag is
                // set.
                slot.waitingForDisplayUpdate = true;
                m_nextDataDisplayIndex = (index + 1) % N;
                const AppOutputData& next = *m_appOutputDataQueue[size_t((index + 1) % N)];
                // If the next slot is due as well, this one is passed over without drawing, so a
                // slow view falls behind by frames left out and not by a growing delay.
                if (next.waitingForDisplayTime && next.displayTime <= clk->nowSeconds()) {
                    m_currentDisplayFrame = int(slot.srcFrameNumber); // skipped
                    m_framesSkippedLate += 1;
                } else if (m_decompressThreadActive) {
                    m_currentDisplayFrame = int(slot.srcFrameNumber);
                    showDisplayFrame();
                }
            }
        } else {
            sleepUntilNextFrame(scale, D);
        }
    }
    m_displayThreadActive = false;
}

void VideoController::updateGetBuffer(std::shared_ptr<ZRKNVideoBuffer>& buffer, int& index)
{
    // With -1 the caller has no slot to give back, and updateDone ignores it. Where no case below
    // applies, the buffer stays as the caller passed it.
    index = -1;
    if (!m_movie) {
        buffer.reset();
        return;
    }
    if (m_decompressThreadActive) {
        const int N = ringSize();
        if (N == 0)
            return;
        // The display index points at the next slot to show, so the current picture is in the one
        // before it; index 0 in a ring of 8 leads to slot 7.
        const int k = (m_nextDataDisplayIndex + N - 1) % N;
        AppOutputData& slot = *m_appOutputDataQueue[size_t(k)];
        // During play a slot is handed out only until updateDone marks it drawn. While play stands
        // the same slot may be drawn again and again, for example when the window is uncovered.
        if (slot.waitingForDisplayUpdate || !m_isPlaying) {
            buffer = slot.videoBuffer;
            index = k;
            m_lastFrameActuallyDrawn = int(slot.srcFrameNumber);
        }
        return;
    }
    // Without a decoding thread the frame is decoded here and now, but only on the main thread; a
    // caller on another thread gets nothing new.
    if (QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread()) {
        m_movieAttachedToDecompressionThread = false;
        m_lastFrameActuallyDrawn = int(m_currentDisplayFrame);
        renderFrame(m_currentDisplayFrame);
        buffer = m_videoDecompressionBuffer;
    }
}

void VideoController::updateDone(int index)
{
    const int N = ringSize();
    // Turns away the -1 of updateGetBuffer and an index that no longer fits because the ring was
    // released or made smaller in between.
    if (index < 0 || index >= N)
        return;
    // Slots before the drawn one will not be drawn any more, so they are freed along with it. The
    // walk wraps: with 8 slots, pulling at 6 and index 1, it clears 6, 7 and 0, then 1 below.
    for (int i = m_nextDataPullIndex; i != index; i = (i + 1) % N)
        m_appOutputDataQueue[size_t(i)]->waitingForDisplayUpdate = false;
    m_appOutputDataQueue[size_t(index)]->waitingForDisplayUpdate = false;
}
