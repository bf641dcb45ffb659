#pragma once
// The one object of the process that keeps a document's video in step with the transport: a
// private video-only copy of the document's movie, positions and the loop region converted from
// audio seconds to video frames, and the frame ring that a decompression thread fills ahead of
// time and a display-timing thread shows. Main thread unless a method says otherwise.

#include "ZRKNTimeBase.h"
#include "ZRKNVideoBuffer.h"

#include <Foundation/NotificationCenter.h>
#include <Foundation/Object.h>
#include <PlaybackVideoController.h>

#include <QuickTime/TimeBases.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class GenericPull;
class LoopModel;
class LoopModelDocument;
class LoopMovie;
class VideoSource;
class ZRKNDevice;
class ZRKNOutputData;

extern const QString LoopVideoDisplayFrameNotification; // "LoopVideoDisplayFrameNotification"

// The clock of display times and of the threads' sleeps. Tests replace it by the stepped clock.
class VideoControllerClock
{
public:
    virtual ~VideoControllerClock() = default;
    virtual double nowSeconds() = 0;
    // Returns early once *cancel is set (read atomically) and the sleeper is woken.
    virtual void sleepSeconds(double seconds, const Boolean* cancel) = 0;
    // Wakes every sleeper so that it reads its cancel flag.
    virtual void wakeSleepers() = 0;
};

// One slot of the frame ring.
class AppOutputData
{
public:
    // Written by the decompression thread, read by the display thread and the view.
    std::atomic<int> srcFrameNumber { 0 };
    std::shared_ptr<ZRKNVideoBuffer> videoBuffer;
    std::atomic<int> pullTime { 0 };
    std::atomic<double> displayTime { 0.0 }; // seconds of the controller's clock
    std::atomic<bool> waitingForPull { false };
    std::atomic<bool> waitingForBufferDone { false };
    std::atomic<bool> waitingForDisplayTime { false };
    std::atomic<bool> waitingForDisplayUpdate { false };

    bool readyForDecompress() const
    {
        return !waitingForPull && !waitingForBufferDone && !waitingForDisplayTime && !waitingForDisplayUpdate;
    }
};

class VideoController : public Foundation::Object, public PlaybackVideoController
{
public:
    static constexpr int kAppFrameQueueSize = 10;

    // The shared controller, made on first call unless the program is terminating (then null).
    static std::shared_ptr<VideoController> sharedVideoController();
    static std::shared_ptr<VideoController> sharedVideoControllerNoAlloc();
    // Drops the shared controller (termination); it goes away with its last holder.
    static void releaseSharedVideoController();

    // Seams for tests: null restores the steady clock; a null component restores the search for
    // the output device's clock, then the host clock.
    static void setClock(std::shared_ptr<VideoControllerClock> clock);
    static std::shared_ptr<VideoControllerClock> clock();
    static void setTimeBaseClockComponent(Component clock);
    // The 5 s of lock:withTimeout: callers and of the waits of setIsPlaying.
    static void setWaitTimeoutSeconds(double seconds);
    // Runs on the decompression thread once a preroll has rendered its frames and before it
    // times them; tests hold the thread there. Null for none.
    static void setPrerollHook(void (*hook)());

    VideoController();
    ~VideoController() override;

    void bindToDocument(const std::shared_ptr<LoopModelDocument>& document);
    void disconnectFromDocument(const LoopModelDocument* document);
    std::shared_ptr<LoopModelDocument> document() const { return m_document.lock(); }

    // PlaybackVideoController; any thread the framework calls from.
    void setIsPlaying(bool playing) override;
    void setCurrentSeconds(double seconds) override;
    bool deviceInUse() override;
    double currentDisplaySeconds() override;
    void setLoopRegion(double fromSeconds, double toSeconds, bool enabled) override
    {
        setLoopRegionFrom(fromSeconds, toSeconds, enabled);
    }

    bool isPlaying() const;
    // Frames; may be called while the decompression thread runs.
    void setCurrentFrame(int frame);
    void setCurrentDisplayFrame(int frame);
    int currentDisplayFrame() const { return m_currentDisplayFrame; }
    int currentDecompressFrame() const { return m_currentDecompressFrame; }
    // Audio seconds.
    void setLoopRegionFrom(double startSeconds, double endSeconds, bool enabled);
    double loopStartSeconds() const { return m_loopStartSeconds; }
    double loopStopSeconds() const { return m_loopStopSeconds; }
    void setTotalFrames(int frames) { m_totalFrames = frames; }
    // Hertz: the model's rate times its audio pull-down.
    double sampleRate() const { return m_sampleRate; }
    float playbackSpeed() const { return m_playbackSpeed; }
    // Takes effect when the next output time base is made.
    void setPlaybackSpeed(float speed) { m_playbackSpeed = speed; }

    std::shared_ptr<LoopMovie> movie() const { return m_movie; }
    std::shared_ptr<LoopMovie> originalMovie() const { return m_originalLoopMovie; }
    // By value: callers pass the controller's own movie, which this releases.
    void setMovie(std::shared_ptr<LoopMovie> movie);
    void setupVideoDecompressionBuffer();
    std::shared_ptr<ZRKNVideoBuffer> videoDecompressionBuffer() const { return m_videoDecompressionBuffer; }
    void setVideoDecompressionBuffer(std::shared_ptr<ZRKNVideoBuffer> buffer);

    bool externalVideoEnabled() const;
    void setExternalVideoEnabled(bool enabled);
    bool quarterSizeVideo() const { return m_quarterSizeVideo; }
    void setQuarterSizeVideo(bool quarterSize);
    bool isSuspendedForExport() const { return m_isSuspendedForExport; }
    void setIsSuspendedForExport(bool suspended);
    // The external output on the active device: a ring sized for the device, the still frame in
    // slot 0, the engine's mix pulled one video frame at a time, and the decompression thread.
    // stopOutput also ends the threads of on-screen play.
    void startOutput();
    void stopOutput();

    // The device's callbacks, on its data-pull thread. The halting report hands its work to the
    // main thread: it switches external video off and shows an alert.
    void strelkonPull(const std::shared_ptr<ZRKNOutputData>& data);
    void strelkonVideoBufferDone(const std::shared_ptr<ZRKNVideoBuffer>& buffer);
    void strelkonHalting(SInt16 lastError);
    // Interleaved 16-bit samples from float channels: clipped to [-1, 1], scaled by 32766 and
    // truncated; a null channel is silence. Frames lie stride samples apart (at least channelCount).
    static void convertToInterleaved16(
        const float* const* channels, UInt32 channelCount, UInt32 frames, SInt16* out, UInt32 stride = 0);
    int frameworkDroppedFrames() const { return m_frameworkDroppedFrames; }
    int nextDataPullIndex() const { return m_nextDataPullIndex; }
    int nextDataBufferDoneIndex() const { return m_nextDataBufferDoneIndex; }
    int appFrameQueueSize() const { return kAppFrameQueueSize; }

    // The on-screen view's access. buffer is left as given when there is nothing new to draw;
    // index -1 when no ring slot was handed out.
    void updateGetBuffer(std::shared_ptr<ZRKNVideoBuffer>& buffer, int& index);
    void updateDone(int index);

    // Tries the lock every millisecond for up to seconds; whether it was taken.
    static bool lock(std::mutex& lock, double seconds);
    // Time of the output time base in scale (the movie's when 0); 0 without a time base.
    int getTimeBaseTime(TimeScale scale = 0);
    // Movie frame of play count n from start, at 16.16 rate q; follows the loop region.
    int frameForPlayCount(int n, int startFrame, Fixed rate);

    // The decompression thread's step: renders frame and copies it into ring slot index. Public
    // for the decoding benchmark; not while the thread runs.
    void decompressIntoSlot(int index, int frame);
    // Makes a ring of that many slots for the decompression buffer (none without one).
    void makeRing(int slotCount);

    // Ring state for the view and for tests.
    int ringSize() const;
    const AppOutputData* slot(int index) const;
    int nextDataDecompressIndex() const { return m_nextDataDecompressIndex; }
    int nextDataDisplayIndex() const { return m_nextDataDisplayIndex; }
    int videoPullsDropped() const { return m_videoPullsDropped; }
    int framesSkippedLate() const { return m_framesSkippedLate; }
    bool decompressThreadActive() const { return m_decompressThreadActive; }
    bool prerollDone() const { return m_prerollDone; }
    std::mutex& decompressFrameLock() { return m_lockDecompressFrame; }
    std::mutex& avPullLock() { return m_lockAVPull; }

private:
    std::shared_ptr<LoopModel> boundModel() const;
    // Video pull-down over audio pull-down, in single precision as the model holds them.
    float videoOverAudioPullDown() const;
    void initVideoOut();
    void registerObservers();
    void documentDidChange(const Foundation::Notification& notification);
    void checkIfAppIsModal();
    // Draws the frame in the shared view, or asks whoever shows frames to.
    void showDisplayFrame();
    void stopDocumentPlayback();
    void scheduleStartOutput();
    void stripToVideoTracks();
    void setStopCompleteTime(double seconds);
    void releaseRing();
    void startDecompressionThread();
    void joinThreads();
    void sleepUntilNextFrame(int scale, int frameDuration);
    void wakeThreads();
    void renderFrame(int frame);
    void fillSlot(AppOutputData& slot, int frame);
    void createOutputTimeBase();
    void releaseOutputTimeBase();
    void appVideoDecompressionThread();
    void appDisplayTimingThread();
    void showHaltingAlert(SInt16 lastError);
    void fillSound(ZRKNOutputData& data);
    // The engine of the pulls plays a preview and not the timeline.
    static bool engineSoundsWhileStanding();
    void deliverStill(int scale, int D, double delay, int& last);

    std::weak_ptr<LoopModelDocument> m_document;
    std::shared_ptr<LoopMovie> m_originalLoopMovie;
    std::shared_ptr<LoopMovie> m_movie;
    std::shared_ptr<VideoSource> m_localVideoSource;
    std::shared_ptr<ZRKNVideoBuffer> m_videoDecompressionBuffer;
    std::vector<std::unique_ptr<AppOutputData>> m_appOutputDataQueue;
    std::atomic<int> m_videoPullsDropped { 0 };
    std::atomic<int> m_framesSkippedLate { 0 };
    std::atomic<int> m_frameworkDroppedFrames { 0 };
    std::atomic<int> m_framesPulled { 0 };
    std::shared_ptr<GenericPull> m_genericPull;
    std::atomic<long> m_maxSoundPull { 0 };
    std::mutex m_lockAVPull;
    std::mutex m_lockDecompressFrame;
    std::atomic<bool> m_isPlaying { false };
    std::atomic<bool> m_wasPlaying { false };
    std::shared_ptr<ZRKNTimeBase> m_outputTimeBase;
    std::atomic<bool> m_displayThreadActive { false };
    std::atomic<bool> m_decompressThreadActive { false };
    std::atomic<bool> m_prerollDone { false };
    bool m_quarterSizeVideo = false;
    // The decoder is used by one thread at a time behind its own lock; the flag keeps the
    // hand-back steps of the movie between the threads.
    std::atomic<bool> m_movieAttachedToDecompressionThread { false };
    bool m_isSuspendedForExport = false;
    std::atomic<int> m_currentDisplayFrame { 0 };
    std::atomic<int> m_currentDecompressFrame { 0 };
    // The movie's frame rate, 0 without one: the middleman thread reads the display time while the
    // main thread changes the movie.
    std::atomic<double> m_displayFrameRate { 0.0 };
    std::atomic<int> m_lastFrameActuallyDrawn { -1 };
    int m_totalFrames = 0;
    bool m_loopEnabled = false;
    double m_loopStartSeconds = 0.0;
    double m_loopStopSeconds = 0.0;
    std::atomic<int> m_nextDataDecompressIndex { 0 };
    std::atomic<int> m_nextDataPullIndex { 0 };
    std::atomic<int> m_nextDataBufferDoneIndex { 0 };
    std::atomic<int> m_nextDataDisplayIndex { 0 };
    double m_sampleRate = 48000.0;
    std::atomic<double> m_stopCompleteTime { -1.0 }; // negative: none
    float m_playbackSpeed = 1.0f;
    std::mutex m_lockTimeBase;
    std::atomic<bool> m_requestingStop { false };
    // Set while the threads should leave their sleeps.
    Boolean m_cancelSleeps = false;
    std::thread m_decompressThread;
    std::thread m_displayThread;
    std::mutex m_renderLock; // one thread decodes into the decompression buffer at a time
    // frameForPlayCount's loop state; the decompression thread's own.
    double m_loopOffsetSeconds = 0.0;
    double m_loopReferenceSeconds = 0.0;
    bool m_loopEngaged = false;
    std::shared_ptr<std::atomic<bool>> m_alive = std::make_shared<std::atomic<bool>>(true);
};
