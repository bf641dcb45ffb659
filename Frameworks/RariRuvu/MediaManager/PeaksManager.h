#pragma once
// PeaksManager: the waveform overview of one audio source: its peak table (one standard
// interval of frames per peak), built at once when a view first asks for peaks or in slices
// while the main loop is idle and the transport is stopped, read back at any resolution,
// archived as peaks data and kept in step with edits of the audio. Announces every change with
// "Audio Waveform Did Change" (and "Did Complete") from its source. Main thread.

#include "CPeaksBuffer.h"
#include "CPrivatePeaksBuffer.h"
#include "PeaksDrawing.h"

#include <AppKit/Image.h>

#include <Foundation/Object.h>

#include <QByteArray>
#include <QColor>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

class AudioSource;
class PeaksAnimator;

extern const QString AudioWaveformWillBeginNotification; // "Audio Waveform Will Begin"
extern const QString AudioWaveformDidCompleteNotification; // "Audio Waveform Did Complete"
extern const QString PeakIdleTimeNotification; // "Peak Idle Time Notification"
// User-info key of the change notification: 16 bytes, start frame then number of frames, both
// signed 64-bit in host byte order.
extern const QString AudioWaveformDidChangeFrameRangeKey; // "Audio Waveform Did Change Frame Range"

class PeaksManager : public Foundation::Object
{
public:
    // Frames per peak when "Peaks Table Interval" holds no positive value.
    static constexpr std::int32_t kFallbackPeaksTableInterval = 256;
    // Seconds one idle slice aims at.
    static constexpr double kSliceTimeBudget = 0.04;
    // What the tables and cached images of all managers may hold together. Beyond it, those
    // drawn longest ago give theirs up and build them again (from the file) when next drawn.
    static constexpr std::uint64_t kOverviewBudgetBytes = std::uint64_t(16) << 20;

    // source is not owned: it owns this manager.
    explicit PeaksManager(AudioSource* source);
    ~PeaksManager() override;

    AudioSource* audioSource() const { return m_audioSource; }
    std::uint32_t numberOfChannels() const;
    std::int64_t lengthInFrames() const;
    std::int64_t savedLengthInFrames() const { return m_savedLengthInFrames; }
    std::int32_t standardInterval() const { return m_standardInterval; }
    // The table; may be empty.
    const loop::CPrivatePeaksBufferRef& peaksBuffer() const { return m_table; }
    void setPeaksBuffer(const loop::CPrivatePeaksBufferRef& table) { m_table = table; }
    float currentInterval() const { return m_currentInterval; }
    void setCurrentInterval(float interval) { m_currentInterval = interval; }
    bool peaksBuildingIsDone() const { return m_peaksTableBuilt; }
    bool peaksBuildingOnTimer() const { return m_buildingPeaksOnTimer; }
    bool allowedToBuildPeaksInBackgroundWhilePlaying() const { return false; }
    // The next frame an idle slice builds.
    std::int64_t framesCompleted() const { return m_framesCompleted; }
    std::int64_t framesPerTimerCall() const { return m_framesPerTimerCall; }
    bool idleTimeNotificationScheduled() const { return m_timer; }
    std::int64_t invalidStartFrame() const { return m_invalidStartFrame; }
    std::int64_t invalidLastFrame() const { return m_invalidLastFrame; }
    // Frames from fromFrame to toFrame (inclusive) in size peaks of interval frames (0: the
    // range divided by size), of channels firstChannel to firstChannel + numberOfChannels - 1.
    // isPlaying changes no result. A channel range outside the source gives an empty result.
    //
    // Computed from the audio; the table itself is filled when interval is at least the
    // standard interval over all channels. Core exceptions pass.
    loop::CPrivatePeaksBufferRef floatPeaksFromFrame(std::int64_t fromFrame, std::int64_t toFrame,
        std::int64_t size, bool isPlaying, float interval, int firstChannel, int numberOfChannels);
    // For display: aggregated from the table above the standard interval, else computed. Empty
    // without a table (building in slices has not laid one out yet).
    loop::CPeaksBufferRef getPeaksFromFrame(std::int64_t fromFrame, std::int64_t toFrame, std::int64_t size,
        bool isPlaying, float interval, int firstChannel, int numberOfChannels);

    // Building.
    void createPeakTable(bool isPlaying);
    void invalidatePeaksTable();
    void startPeriodicPeakBuilding();
    void stopPeriodicPeakBuilding();
    void resumePeriodicPeakBuilding();
    // Sent by the shared queue.
    void _startPeriodicPeakBuilding();
    void _resumePeriodicPeakBuilding();
    void _stopPeriodicPeakBuilding();
    // One idle slice (what the idle-time notification runs).
    void peakIdleTimeNotification();
    float fractionComputed() const;

    // The slice size rules, on their own. The slice while the mouse button is held or a menu or
    // drag is tracked: a twentieth, at least 5 intervals.
    static std::int64_t reducedSliceFrames(std::int64_t framesPerTimerCall, std::int32_t standardInterval);
    // The nominal slice after one of sliceFrames took elapsedSeconds: towards the time budget,
    // growing by at most half, never below 5 intervals.
    static std::int64_t adaptedFramesPerTimerCall(std::int64_t sliceFrames, std::int64_t framesPerTimerCall,
        double elapsedSeconds, std::int32_t standardInterval);

    // Announcements.
    void _updatedWaveformFrom(std::int64_t startFrame, std::int64_t numberOfFrames);
    void sendInvalidateNotifications();
    // The cached whole-source image is stale.
    void invalidateCache() { m_validCache = false; }
    // Bytes of table and cached image this manager holds; of all managers together.
    std::uint64_t overviewBytes() const;
    static std::uint64_t allOverviewBytes();

    // Images of the waveform in the waveform colour on transparent pixels, one peak per column;
    // sizes in pixels (negative counts as 0). numberOfChannels < 0 means all the source's.
    // The whole source; the same image until the cache is invalidated or another key is asked.
    AppKit::Image waveformImageForSize(
        QSizeF size, int firstChannel = 0, int numberOfChannels = -1, float verticalZoom = 1.0f);
    // Frames fromFrame to toFrame; not cached.
    AppKit::Image waveformImageForRange(QSizeF size, std::int64_t fromFrame, std::int64_t toFrame,
        int firstChannel = 0, int numberOfChannels = -1, float verticalZoom = 1.0f);
    // A tile of one channel at a whole number of frames per pixel (or pixels per frame), widened
    // on the left by a margin so joins at its edge match the tile before; validRect receives the
    // requested part. Other frames per pixel go to the assertion handler.
    AppKit::Image waveformTile(QSizeF size, double framesPerPixel, float verticalZoom, std::uint32_t channel,
        std::int64_t fromFrame, std::int64_t toFrame, QRectF* validRect = nullptr);

    // Drawing into a bitmap in the waveform colour; only the built columns while building on
    // the timer.
    void drawMonoWaveform(const loop::CPeaksBufferRef& peaks, QSizeF size, float verticalZoom,
        AppKit::BitmapImageRep* bitmap) const;
    void drawStereoWaveform(const loop::CPeaksBufferRef& peaks, QSizeF size, float verticalZoom,
        AppKit::BitmapImageRep* bitmap) const;
    void drawNWaveform(const loop::CPeaksBufferRef& peaks, QSizeF size, float verticalZoom,
        AppKit::BitmapImageRep* bitmap) const;
    void drawWaveform(const loop::CPeaksBufferRef& peaks, std::uint32_t channel, QSizeF size,
        float verticalZoom, AppKit::BitmapImageRep* bitmap) const;

    const QColor& waveformColor() const { return m_waveformColor; }
    void setWaveformColor(const QColor& color);
    std::uint32_t waveformColorAsLong() const { return m_waveformColorAsLong; }
    float waveformOpacity() const { return m_waveformOpacity; }
    void setWaveformOpacity(float opacity);
    void setCachedImage(
        const AppKit::Image& image, QSizeF size, int firstChannel, int numberOfChannels, float verticalZoom);
    static std::int64_t scaleFramesForSampleRate(std::int64_t frames) { return frames; }

    // Archiving: the complete table as big-endian maximum/minimum pairs of standard-interval
    // peaks from frame 0; empty while the table is not complete.
    QByteArray peaksData();
    // Restores a complete table. Data of another channel count than the source's, for another
    // length than the source's, or not a whole table leaves the manager as it was and raises
    // the core parameter error (through the bridge).
    void setPeaksData(const QByteArray& data, int channelCount, std::int64_t frameLength);

    // Edits of the audio.
    void invalidate();
    void invalidateFromFrame(
        std::int64_t startFrame, std::int64_t length, bool animate = false, bool suppressTimer = false);
    void _deletePeakFrames(std::int64_t startFrame, std::int64_t numberOfFrames);
    struct FrameRange {
        std::int64_t start = 0;
        std::int64_t length = 0;
        bool isEmpty() const { return length == 0; }
        std::int64_t lastFrame() const { return start + length - 1; }
    };
    void invalidateFrameRange(FrameRange changed, FrameRange inserted, FrameRange deleted, bool animate);
    PeaksAnimator* peaksAnimator() const { return m_peaksAnimator.get(); }
    // Set by an invalidation that should animate the change once the rebuild completes.
    bool willAnimate() const { return m_willAnimate; }

private:
    // Called after each drawing: this manager becomes the most recently drawn, and those drawn
    // longest ago give up their overviews while all together exceed the budget.
    void keepOverviewsWithinBudget();
    bool mayGiveUpOverview() const;
    // Back to the state of a new manager: no table, no cached image.
    void giveUpOverview();
    bool sourceIsOnline() const;
    bool shouldBuildPeaksWithTimer() const;
    void _doSampleConversion();
    void _scheduleIdleTimeNotification();
    void fitTableToLength(std::int64_t oldLength, std::int64_t newLength);
    static bool animationAllowed();
    loop::WaveformCanvas canvasFor(AppKit::BitmapImageRep* bitmap) const;
    void drawChannels(const loop::CPeaksBufferRef& peaks, int numberOfChannels, QSizeF size,
        float verticalZoom, AppKit::BitmapImageRep* bitmap) const;

    AudioSource* m_audioSource;
    loop::CPrivatePeaksBufferRef m_table;
    bool m_peaksTableBuilt = false;
    bool m_buildingPeaksOnTimer = false;
    std::int32_t m_standardInterval;
    bool m_validCache = false;
    // Time slicing.
    bool m_timerToldToInvalidate = false;
    bool m_timerInitialized = false;
    std::int64_t m_framesCompleted = 0;
    std::int64_t m_framesPerTimerCall = 0;
    bool m_timer = false;
    bool m_needSampleConversion = false;

    std::int64_t m_savedLengthInFrames = 0;
    std::int64_t m_invalidStartFrame = -1;
    std::int64_t m_invalidLastFrame = -1;
    bool m_willAnimate = false;
    std::shared_ptr<PeaksAnimator> m_peaksAnimator;
    float m_currentInterval = 0.0f;
    std::optional<double> m_periodicBuildingStartSeconds; // host clock; only while times are dumped
    // Drawing.
    AppKit::Image m_cachedImage;
    QSizeF m_cachedImageSize;
    int m_cachedImageFirstChannel = 0;
    int m_cachedImageNumberOfChannels = 0;
    float m_cachedImageVerticalZoom = 0.0f;
    QColor m_waveformColor;
    std::uint32_t m_waveformColorAsLong = 0;
    float m_waveformOpacity = 1.0f;
};
