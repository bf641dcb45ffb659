#include "VideoController.h"

#include "OutputLog.h"
#include "VideoOpenGLView.h"
#include "ZRKNDevice.h"
#include "ZRKNDevices.h"

#include <Configuration.h>
#include <LoopModel.h>
#include <LoopModelDocument.h>
#include <LoopMovie.h>
#include <LoopSequence.h>
#include <MiddleManProtocol.h>
#include <PerformanceControllerHooks.h>
#include <VideoSection.h>
#include <VideoSource.h>

#include <AppKit/Application.h>
#include <AppKit/Document.h>
#include <AppKit/DocumentController.h>
#include <AppKit/Window.h>
#include <AudioUnit/Components.h>
#include <Foundation/NotificationCenter.h>
#include <Foundation/UserDefaults.h>
#include <QuickTime/MovieEditing.h>
#include <QuickTime/Movies.h>
#include <Tessakit/DEZedViewModule.h>

#include <QMetaObject>
#include <QThread>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include <chrono>
#include <cmath>
#include <condition_variable>

const QString LoopVideoDisplayFrameNotification = QStringLiteral("LoopVideoDisplayFrameNotification");

using videomedia::outputLog;

namespace
{

const QString kDidChangeSampleRate = QStringLiteral("Did Change Sample Rate");
const QString kLoopBeginModalSession = QStringLiteral("LoopBeginModalSession");
const QString kDidChangeVideoSequence = QStringLiteral("Did Change Video Sequence");
const QString kUserDefaultsDidChange = QStringLiteral("NSUserDefaultsDidChangeNotification");
const QString kDidChangeAudioPullDown = QStringLiteral("Did Change Audio Pull Down");
const QString kDidChangeVideoPullDown = QStringLiteral("Did Change Video Pull Down");
const QString kVideoOutputDevice = QStringLiteral("VideoOutputDevice");
const QString kVideoOutputEnabled = QStringLiteral("VideoOutputEnabled");
const QString kVideoOutputQuarterFramesEnabled = QStringLiteral("VideoOutputQuarterFramesEnabled");

constexpr long kPlayHintsHighQuality = 0x100;
constexpr long kPlayHintsSingleField = 0x100000;

class SteadyClock final : public VideoControllerClock
{
public:
    double nowSeconds() override
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }
    void sleepSeconds(double seconds, const Boolean* cancel) override
    {
        std::unique_lock<std::mutex> hold(m_mutex);
        m_wake.wait_for(hold, std::chrono::duration<double>(std::max(seconds, 0.0)),
            [cancel] { return cancel && __atomic_load_n(cancel, __ATOMIC_ACQUIRE); });
    }
    void wakeSleepers() override
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_wake.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
};

std::mutex sSharedMutex;
std::shared_ptr<VideoController> sSharedVideoController;
bool sExternalVideoEnabled = false;
bool sRestartOutputAfterExport = false;
std::mutex sClockMutex; // apart from sSharedMutex, which is held while a controller is made
std::shared_ptr<VideoControllerClock> sClock;
Component sTimeBaseClock = nullptr;
std::atomic<double> sWaitTimeoutSeconds { 5.0 };

bool isTerminating()
{
    const auto delegate = installedMiddleManProtocol();
    return delegate && delegate->isTerminating();
}

void sleepMilliseconds(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Polls every 10 ms; a negative limit waits for good.
template <class Condition> void waitFor(Condition done, double limitSeconds)
{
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
    const auto section = std::dynamic_pointer_cast<VideoSection>(sequence->objectAtIndex(0));
    const auto source = section ? section->videoSource() : nullptr;
    return source ? source->movie() : nullptr;
}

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
    if (!sSharedVideoController && !isTerminating()) {
        sSharedVideoController = std::make_shared<VideoController>();
        sSharedVideoController->registerObservers();
        InstallPlaybackVideoController([] { return std::shared_ptr<PlaybackVideoController>(sharedVideoControllerNoAlloc()); });
    }
    return sSharedVideoController;
}

std::shared_ptr<VideoController> VideoController::sharedVideoControllerNoAlloc()
{
    std::lock_guard<std::mutex> hold(sSharedMutex);
    return sSharedVideoController;
}

void VideoController::releaseSharedVideoController()
{
    std::shared_ptr<VideoController> released;
    {
        std::lock_guard<std::mutex> hold(sSharedMutex);
        released.swap(sSharedVideoController);
    }
    InstallPlaybackVideoController({});
}

void VideoController::setClock(std::shared_ptr<VideoControllerClock> clock)
{
    std::lock_guard<std::mutex> hold(sClockMutex);
    sClock = std::move(clock);
}

std::shared_ptr<VideoControllerClock> VideoController::clock()
{
    std::lock_guard<std::mutex> hold(sClockMutex);
    if (!sClock)
        sClock = std::make_shared<SteadyClock>();
    return sClock;
}

void VideoController::setTimeBaseClockComponent(Component clock) { sTimeBaseClock = clock; }
void VideoController::setWaitTimeoutSeconds(double seconds) { sWaitTimeoutSeconds = seconds; }
double VideoController::waitTimeoutSeconds() { return sWaitTimeoutSeconds; }

VideoController::VideoController() { initVideoOut(); }

VideoController::~VideoController()
{
    *m_alive = false;
    stopOutput();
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
    if (enabled)
        sExternalVideoEnabled = false;
    setExternalVideoEnabled(enabled);
    ZRKNDevice::setLogLevel(-1);
    m_sampleRate = 48000.0;
}

void VideoController::registerObservers()
{
    auto& center = Foundation::NotificationCenter::defaultCenter();
    const std::weak_ptr<std::atomic<bool>> alive = m_alive;
    // Handlers run on the poster's thread; they reach the controller only while it lives.
    auto on = [this, alive, &center](const QString& name, const void* sender, auto handler) {
        center.addObserver(this, name, sender, [this, alive, handler](const Foundation::Notification& n) {
            if (const auto live = alive.lock(); live && *live)
                handler(this, n);
        });
    };
    on(DEZedWindowControllerDidSetDocumentNotification, nullptr,
        [](VideoController* self, const Foundation::Notification& n) { self->documentDidChange(n); });
    on(kDidChangeSampleRate, nullptr, [](VideoController* self, const Foundation::Notification& n) {
        const auto model = self->boundModel();
        if (model && n.object() == model.get())
            self->bindToDocument(self->document());
    });
    on(kLoopBeginModalSession, nullptr, [](VideoController* self, const Foundation::Notification&) { self->checkIfAppIsModal(); });
    on(AppKit::NSWindowWillBeginSheetNotification, nullptr,
        [](VideoController* self, const Foundation::Notification&) { self->checkIfAppIsModal(); });
    // There is no application object to filter by: any sender quits the one program.
    on(AppKit::NSApplicationWillTerminateNotification, nullptr,
        [](VideoController* self, const Foundation::Notification&) {
            self->stopOutput();
            releaseSharedVideoController();
        });
    on(kDidChangeVideoSequence, nullptr, [](VideoController* self, const Foundation::Notification& n) {
        const auto model = self->boundModel();
        if (!model || n.object() != model.get())
            return;
        self->m_sampleRate = double(model->sampleRate()) * double(model->audioPullDown());
        self->setMovie(movieOfFirstVideoSection(model.get()));
    });
    on(kUserDefaultsDidChange, nullptr, [](VideoController* self, const Foundation::Notification&) {
        self->setQuarterSizeVideo(Foundation::UserDefaults::standardUserDefaults().boolForKey(kVideoOutputQuarterFramesEnabled));
    });
    on(kDidChangeAudioPullDown, nullptr,
        [](VideoController* self, const Foundation::Notification&) { self->bindToDocument(self->document()); });
    on(kDidChangeVideoPullDown, nullptr, [](VideoController* self, const Foundation::Notification&) {
        self->stopOutput();
        self->bindToDocument(self->document());
    });
}

// ---- binding

std::shared_ptr<LoopModel> VideoController::boundModel() const
{
    const auto document = m_document.lock();
    return document ? document->model() : nullptr;
}

void VideoController::documentDidChange(const Foundation::Notification& notification)
{
    std::shared_ptr<LoopModelDocument> document
        = std::dynamic_pointer_cast<LoopModelDocument>(AppKit::DocumentController::sharedDocumentController().currentDocument());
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
    setQuarterSizeVideo(Foundation::UserDefaults::standardUserDefaults().boolForKey(kVideoOutputQuarterFramesEnabled));
    const double oldSampleRate = m_sampleRate;
    if (model)
        m_sampleRate = double(model->sampleRate()) * double(model->audioPullDown());
    if (movie && movie->hasVideo()) {
        if (m_sampleRate != oldSampleRate)
            stopOutput();
        setMovie(movie);
        setCurrentFrame(int(model->beatsToSeconds(document->playhead()) * movie->frameRate()));
    } else {
        setMovie(nullptr);
    }
}

void VideoController::disconnectFromDocument(const LoopModelDocument* document)
{
    if (document && document == m_document.lock().get())
        bindToDocument(nullptr);
}

// ---- the movie

void VideoController::setMovie(std::shared_ptr<LoopMovie> movie)
{
    if (movie && movie == m_originalLoopMovie && movie->videoSource().offline() == !m_movie) {
        if (deviceInUse())
            return;
        scheduleStartOutput();
    }
    if (m_movie) {
        // The threads decode from the movie: they end before it goes.
        if (deviceInUse() || m_decompressThreadActive)
            stopOutput();
        m_movie.reset();
    }
    m_localVideoSource.reset();
    auto& center = Foundation::NotificationCenter::defaultCenter();
    if (m_originalLoopMovie) {
        center.removeObserver(this, VideoSourceDidGoOnlineNotification, &m_originalLoopMovie->videoSource());
        m_originalLoopMovie.reset();
    }
    m_movieAttachedToDecompressionThread = false;
    if (!movie)
        return;
    if (!movie->videoSource().offline()) {
        m_localVideoSource = VideoSource::initWithVideoSource(movie->videoSource());
        if (m_localVideoSource && !m_localVideoSource->offline())
            m_movie = m_localVideoSource->movie();
        if (m_movie) {
            stripToVideoTracks();
            setupVideoDecompressionBuffer();
            setTotalFrames(m_movie->movieDurationInFrames());
            scheduleStartOutput();
        }
    }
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
    for (long index = GetMovieTrackCount(qtMovie); index >= 1; --index) {
        const Track track = GetMovieIndTrack(qtMovie, index);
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
    std::lock_guard<std::mutex> hold(m_renderLock);
    m_movie->setTargetGWorld(m_videoDecompressionBuffer->gworld());
    m_movie->setTargetRect(QRectF(0, 0, m_videoDecompressionBuffer->width(), m_videoDecompressionBuffer->height()));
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
    setCurrentFrame(int(r * seconds * m_movie->frameRate() + 0.000001));
}

void VideoController::setCurrentFrame(int frame)
{
    if (m_isSuspendedForExport)
        return;
    if (m_decompressThreadActive) {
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
    m_currentDisplayFrame = frame;
    if (!m_movie)
        return;
    showDisplayFrame();
}

void VideoController::showDisplayFrame()
{
    if (!VideoOpenGLView::drawSharedVideo())
        Foundation::NotificationCenter::defaultCenter().postNotificationName(LoopVideoDisplayFrameNotification, nullptr);
}

double VideoController::currentDisplaySeconds()
{
    if (!m_movie || m_movie->frameRate() <= 0)
        return 0.0;
    const int frame = m_currentDisplayFrame < 0 ? int(m_currentDecompressFrame) : int(m_currentDisplayFrame);
    const float r = videoOverAudioPullDown();
    return frame / m_movie->frameRate() * double(1.0f / r);
}

void VideoController::setLoopRegionFrom(double startSeconds, double endSeconds, bool enabled)
{
    if (!lock(m_lockDecompressFrame, sWaitTimeoutSeconds)) {
        outputLog(0, "VideoController: the loop region is busy; not set.");
        return;
    }
    const double r = videoOverAudioPullDown();
    m_loopEnabled = enabled;
    m_loopStartSeconds = startSeconds * r;
    m_loopStopSeconds = endSeconds * r;
    m_lockDecompressFrame.unlock();
}

bool VideoController::isPlaying() const
{
    const double stop = m_stopCompleteTime;
    return m_isPlaying || (stop >= 0 && stop > clock()->nowSeconds());
}

void VideoController::setStopCompleteTime(double seconds) { m_stopCompleteTime = seconds; }

int VideoController::frameForPlayCount(int n, int startFrame, Fixed rate)
{
    const double frameRate = m_movie ? m_movie->frameRate() : 0.0;
    if (frameRate <= 0)
        return startFrame;
    const double a = startFrame / frameRate;
    const double e = double(float(n) * (float(rate) * (1.0f / 65536.0f))) / frameRate;
    if (n <= 1) {
        m_loopOffsetSeconds = 0;
        m_loopReferenceSeconds = a;
        m_loopEngaged = false;
    }
    double t = a + e + m_loopOffsetSeconds;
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
        const double k = std::trunc((t - m_loopStartSeconds) / length);
        m_loopReferenceSeconds = m_loopStartSeconds;
        m_loopOffsetSeconds -= k * length;
        t -= k * length;
    }
    const double frame = std::trunc(t * frameRate + 0.5);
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

bool VideoController::externalVideoEnabled() const { return sExternalVideoEnabled; }

void VideoController::setExternalVideoEnabled(bool enabled)
{
    if (sExternalVideoEnabled == enabled)
        return;
    sExternalVideoEnabled = enabled;
    Foundation::UserDefaults::standardUserDefaults().setBool(enabled, kVideoOutputEnabled);
    const auto device = ZRKNDevices::sharedZRKNDevices()->activeDevice();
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
    if (const auto document = m_document.lock())
        document->stopTransport(this);
    if (m_isPlaying)
        setIsPlaying(false);
}

void VideoController::checkIfAppIsModal()
{
    // A sheet on the screen a desktop preview covers would be hidden behind it.
    const auto device = ZRKNDevices::sharedZRKNDevices()->activeDevice();
    if (!device || !device->inUse() || !device->isXQD() || !qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return;
    const QWindow* key = QGuiApplication::focusWindow();
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (!key || !key->screen() || screens.isEmpty())
        return;
    if ((key->screen() == screens.first()) == device->isXQDMain())
        setExternalVideoEnabled(false);
}

void VideoController::setQuarterSizeVideo(bool quarterSize)
{
    if (quarterSize == m_quarterSizeVideo)
        return;
    m_quarterSizeVideo = quarterSize;
    if (!m_movie)
        return;
    stopDocumentPlayback();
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
        stopDocumentPlayback();
        if (!m_isSuspendedForExport && deviceInUse()) {
            sRestartOutputAfterExport = true;
            stopOutput();
        }
    }
    m_isSuspendedForExport = suspended;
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
    QMetaObject::invokeMethod(app, [this, alive] {
        if (const auto live = alive.lock(); live && *live)
            startOutput();
    }, Qt::QueuedConnection);
}

void VideoController::startOutput()
{
    if (m_isSuspendedForExport)
        return;
    if (const auto document = m_document.lock())
        document->hideCustomUIWindowsOfType(1);
    // Running the device is the external output's; nothing starts without one in use.
}

void VideoController::stopOutput()
{
    stopDocumentPlayback();
    m_requestingStop = true;
    wakeThreads();
    joinThreads();
    m_requestingStop = false;
}

// ---- the ring

int VideoController::ringSize() const { return int(m_appOutputDataQueue.size()); }

const AppOutputData* VideoController::slot(int index) const
{
    return index >= 0 && index < ringSize() ? m_appOutputDataQueue[size_t(index)].get() : nullptr;
}

void VideoController::makeRing(int slotCount)
{
    releaseRing();
    if (!m_videoDecompressionBuffer)
        return;
    ImageDescriptionHandle description = m_videoDecompressionBuffer->imageDescriptionHandle();
    for (int i = 0; i < slotCount; ++i) {
        auto slot = std::make_unique<AppOutputData>();
        slot->videoBuffer = ZRKNVideoBuffer::bufferForImageDescription(description);
        m_appOutputDataQueue.push_back(std::move(slot));
    }
    DisposeHandle(reinterpret_cast<Handle>(description));
    m_nextDataDecompressIndex = m_nextDataPullIndex = m_nextDataBufferDoneIndex = m_nextDataDisplayIndex = 0;
}

void VideoController::releaseRing() { m_appOutputDataQueue.clear(); }

void VideoController::setIsPlaying(bool playing)
{
    if (m_isSuspendedForExport || playing == m_isPlaying || !m_movie)
        return;
    const double limit = sWaitTimeoutSeconds;
    if (playing && deviceInUse()) {
        waitFor([this] { return !m_wasPlaying && m_nextDataDecompressIndex == m_nextDataDisplayIndex; }, limit);
        for (auto& slot : m_appOutputDataQueue)
            slot->waitingForDisplayUpdate = false;
    }
    m_isPlaying = playing;
    if (deviceInUse()) {
        if (playing)
            waitFor([this] { return bool(m_wasPlaying); }, limit);
        return;
    }
    if (playing) {
        joinThreads();
        makeRing(kAppFrameQueueSize);
        if (m_appOutputDataQueue.empty()) {
            m_isPlaying = false;
            return;
        }
        m_movieAttachedToDecompressionThread = false;
        startDecompressionThread();
        waitFor([this] { return bool(m_prerollDone); }, limit);
    } else {
        wakeThreads();
        joinThreads();
        releaseRing();
        if (m_lastFrameActuallyDrawn != m_currentDisplayFrame)
            Foundation::NotificationCenter::defaultCenter().postNotificationName(LoopVideoDisplayFrameNotification, nullptr);
        m_movieAttachedToDecompressionThread = false;
    }
}

void VideoController::wakeThreads()
{
    __atomic_store_n(&m_cancelSleeps, Boolean(true), __ATOMIC_RELEASE);
    clock()->wakeSleepers();
    TimeBaseWakeWaiters();
}

void VideoController::startDecompressionThread()
{
    __atomic_store_n(&m_cancelSleeps, Boolean(false), __ATOMIC_RELEASE);
    m_decompressThreadActive = true;
    m_decompressThread = std::thread([this] { appVideoDecompressionThread(); });
}

void VideoController::joinThreads()
{
    if (m_decompressThread.joinable())
        m_decompressThread.join();
}

bool VideoController::lock(std::mutex& lock, double seconds)
{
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
    if (!m_outputTimeBase)
        return 0;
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
        clock = findClock(kOutputDeviceClockSubType);
        if (!clock)
            clock = findClock(kHostClockSubType);
    }
    m_outputTimeBase = ZRKNTimeBase::timeBaseForClock(clock);
    if (!m_outputTimeBase)
        return;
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
    std::lock_guard<std::mutex> hold(m_renderLock);
    if (m_movie)
        m_movie->getVideoForFrameNumber(frame);
}

void VideoController::fillSlot(AppOutputData& slot, int frame)
{
    renderFrame(frame);
    if (slot.videoBuffer && m_videoDecompressionBuffer)
        slot.videoBuffer->copyFromBuffer(*m_videoDecompressionBuffer);
    slot.srcFrameNumber = frame;
}

void VideoController::decompressIntoSlot(int index, int frame)
{
    if (index >= 0 && index < ringSize() && !m_decompressThreadActive)
        fillSlot(*m_appOutputDataQueue[size_t(index)], frame);
}

void VideoController::sleepUntilNextFrame(int scale, int frameDuration)
{
    if (scale <= 0 || frameDuration <= 0)
        return;
    const int now = getTimeBaseTime(scale);
    const int rest = frameDuration - ((now % frameDuration) + frameDuration) % frameDuration;
    clock()->sleepSeconds(double(rest) / scale, &m_cancelSleeps);
}

void VideoController::appVideoDecompressionThread()
{
    createOutputTimeBase();
    const int scale = m_movie ? m_movie->movieScale() : 0;
    const int D = m_movie ? m_movie->frameDuration() : 0;
    int start = m_currentDisplayFrame;
    bool playing = m_isPlaying;
    const double delay = 0.0; // the device's pull-to-display delay belongs to the external output
    const double speed = m_playbackSpeed > 0 ? m_playbackSpeed : 1.0f;
    const auto clk = clock();
    m_currentDecompressFrame = int(m_currentDisplayFrame);
    m_currentDisplayFrame = -1;
    m_movieAttachedToDecompressionThread = true;
    m_displayThreadActive = true;
    m_displayThread = std::thread([this] { appDisplayTimingThread(); });

    int count = 0, total = 0, dropped = 0, base = 0, last = -1;
    const int N = ringSize();
    while (!m_requestingStop && playing && N > 0 && scale > 0 && D > 0) {
        const int t = getTimeBaseTime(scale);
        if (m_isPlaying && !m_wasPlaying) {
            start = m_currentDecompressFrame;
            count = 0;
            while (count < kAppFrameQueueSize) {
                AppOutputData& slot = *m_appOutputDataQueue[size_t((m_nextDataDecompressIndex + count) % N)];
                if (!slot.readyForDecompress())
                    clk->sleepSeconds(double(D) / scale, &m_cancelSleeps);
                count += 1;
                const int frame = frameForPlayCount(count, start, 0x10000);
                m_currentDecompressFrame = last = frame;
                fillSlot(slot, frame);
            }
            m_prerollDone = true;
            // Wait for the transport to run.
            if (const auto document = m_document.lock()) {
                const auto configuration = std::dynamic_pointer_cast<Configuration>(document->configuration());
                for (int steps = 0; m_isPlaying && configuration && configuration->getTransportHostTime() == 0 && steps < 1000; ++steps)
                    sleepMilliseconds(10);
            }
            if (!lock(m_lockAVPull, sWaitTimeoutSeconds)) {
                outputLog(0, "VideoController: the frame ring is busy; preroll not timed.");
                continue;
            }
            const int t2 = getTimeBaseTime(scale);
            const int r = t2 % D;
            base = t2 - r;
            double x = delay - r;
            const double date = clk->nowSeconds();
            for (int k = 1; k <= kAppFrameQueueSize; ++k) {
                AppOutputData& slot = *m_appOutputDataQueue[size_t(m_nextDataDecompressIndex)];
                slot.pullTime = base + k * D;
                x += D;
                slot.displayTime = date + x / (scale * speed);
                slot.waitingForPull = false;
                slot.waitingForBufferDone = false;
                slot.waitingForDisplayUpdate = false;
                slot.waitingForDisplayTime = true;
                m_nextDataDecompressIndex = (m_nextDataDecompressIndex + 1) % N;
                m_nextDataPullIndex = int(m_nextDataDecompressIndex);
            }
            m_wasPlaying = true;
            m_lockAVPull.unlock();
            total = count;
            dropped = 0;
        } else if (m_isPlaying && m_wasPlaying) {
            const double date = clk->nowSeconds();
            const int decompressIndex = m_nextDataDecompressIndex;
            AppOutputData& slot = *m_appOutputDataQueue[size_t(decompressIndex)];
            const int displayIndex = m_nextDataDisplayIndex;
            if (!slot.readyForDecompress() && slot.waitingForDisplayUpdate && decompressIndex != displayIndex
                && decompressIndex != (displayIndex + N - 1) % N)
                slot.waitingForDisplayUpdate = false; // an undrawn frame is given up
            const int queued = (decompressIndex + N - m_nextDataPullIndex) % N;
            if (slot.readyForDecompress() && queued < kAppFrameQueueSize) {
                count += 1;
                total += 1;
                int pt = base + count * D;
                if (t > pt) {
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
                    count -= 1;
                    continue;
                }
                if (m_currentDecompressFrame != last) {
                    start = m_currentDecompressFrame;
                    count = 0;
                    base = pt;
                }
                frame = frameForPlayCount(count, start, 0x10000);
                m_currentDecompressFrame = last = frame;
                m_lockDecompressFrame.unlock();
                slot.pullTime = pt;
                slot.displayTime = date + (delay + pt - t) / (scale * speed);
                fillSlot(slot, frame);
                slot.waitingForDisplayUpdate = false;
                slot.waitingForDisplayTime = true;
                m_nextDataDecompressIndex = (decompressIndex + 1) % N;
                m_nextDataPullIndex = int(m_nextDataDecompressIndex);
            } else {
                sleepUntilNextFrame(scale, D);
            }
        } else if (!m_isPlaying && m_wasPlaying) {
            if (!lock(m_lockAVPull, sWaitTimeoutSeconds)) {
                outputLog(0, "VideoController: the frame ring is busy; stop not settled.");
                break;
            }
            const int decompressIndex = m_nextDataDecompressIndex;
            const int pendingPulls = (decompressIndex + N - m_nextDataPullIndex) % N;
            const int pendingDisplays = (decompressIndex + N - m_nextDataDisplayIndex) % N;
            const int first = pendingPulls < pendingDisplays ? int(m_nextDataPullIndex) : int(m_nextDataDisplayIndex);
            for (int i = first; i != decompressIndex; i = (i + 1) % N) {
                AppOutputData& s = *m_appOutputDataQueue[size_t(i)];
                s.waitingForPull = s.waitingForBufferDone = s.waitingForDisplayTime = s.waitingForDisplayUpdate = false;
            }
            m_nextDataDecompressIndex = first;
            m_nextDataPullIndex = first;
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
        playing = m_isPlaying;
        if (!playing && m_wasPlaying)
            m_prerollDone = false;
    }
    if (m_wasPlaying && N > 0)
        setStopCompleteTime(m_appOutputDataQueue[size_t((m_nextDataPullIndex + N - 1) % N)]->displayTime);
    m_wasPlaying = false;
    m_prerollDone = false;
    __atomic_store_n(&m_cancelSleeps, Boolean(true), __ATOMIC_RELEASE);
    clk->wakeSleepers();
    TimeBaseWakeWaiters();
    if (m_displayThread.joinable())
        m_displayThread.join();
    if (const auto performance = sharedPerformanceController(); performance && performance->dumpPlaybackTimes() && scale > 0) {
        performance->logItemKey(QStringLiteral("Playback Speed"), (total - dropped) / (double(D) * total / scale));
        performance->logItemKey(QStringLiteral("Dropped Frames"), dropped * 100.0 / total);
    }
    if (m_currentDisplayFrame == -1)
        m_currentDisplayFrame = m_currentDecompressFrame == last && last >= 0 ? last : start;
    m_movieAttachedToDecompressionThread = false;
    releaseOutputTimeBase();
    m_decompressThreadActive = false;
}

void VideoController::appDisplayTimingThread()
{
    const int scale = m_movie ? m_movie->movieScale() : 0;
    const int D = m_movie ? m_movie->frameDuration() : 0;
    const auto clk = clock();
    const int N = ringSize();
    while (!m_requestingStop && m_decompressThreadActive && !__atomic_load_n(&m_cancelSleeps, __ATOMIC_ACQUIRE) && N > 0) {
        const int index = m_nextDataDisplayIndex;
        AppOutputData& slot = *m_appOutputDataQueue[size_t(index)];
        if (slot.waitingForDisplayTime) {
            const double x = slot.displayTime - clk->nowSeconds();
            if (x > 0) {
                clk->sleepSeconds(std::floor(x * 1e6) / 1e6, &m_cancelSleeps);
            } else {
                slot.waitingForDisplayTime = false;
                slot.waitingForDisplayUpdate = true;
                m_nextDataDisplayIndex = (index + 1) % N;
                const AppOutputData& next = *m_appOutputDataQueue[size_t((index + 1) % N)];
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
    index = -1;
    if (!m_movie) {
        buffer.reset();
        return;
    }
    if (m_decompressThreadActive) {
        const int N = ringSize();
        if (N == 0)
            return;
        const int k = (m_nextDataDisplayIndex + N - 1) % N;
        AppOutputData& slot = *m_appOutputDataQueue[size_t(k)];
        if (slot.waitingForDisplayUpdate || !m_isPlaying) {
            buffer = slot.videoBuffer;
            index = k;
            m_lastFrameActuallyDrawn = int(slot.srcFrameNumber);
        }
        return;
    }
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
    if (index < 0 || index >= N)
        return;
    for (int i = m_nextDataPullIndex; i != index; i = (i + 1) % N)
        m_appOutputDataQueue[size_t(i)]->waitingForDisplayUpdate = false;
    m_appOutputDataQueue[size_t(index)]->waitingForDisplayUpdate = false;
}
