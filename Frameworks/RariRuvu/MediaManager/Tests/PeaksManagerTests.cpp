/*
 * Makes small sound files, mostly with sox, lets a source's peaks manager build its table from
 * them, and compares the result with a plain scan of the same samples. Further tests follow the
 * table through its life: built at once or in slices on a timer, queued behind another manager,
 * edited, invalidated, stored as bytes and read back, and blended during an animation. Tests that
 * need a known table interval write it to the user defaults before opening the source, and the
 * fixture removes it afterwards. Notifications are the other shared channel: they carry progress
 * to the log and transport state to the queue.
 */
#include "AudioSourceTestSupport.h"
#include "MediaManager.h"
#include "PeaksAnimator.h"
#include "PeaksCache.h"
#include "PeaksManager.h"
#include "PeaksManagerQueue.h"

#include <PerformanceControllerHooks.h>
#include <PreferenceKeys.h>
#include <ZodiZerivazeriz.h>

#include <AppKit/Application.h>
#include <Foundation/Exception.h>
#include <Foundation/NotificationCenter.h>
#include <Foundation/UserDefaults.h>

#include <QCoreApplication>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>

using namespace audiotest;

// The document model's class as the transport notifications carry it: known here by name only.
class LoopModel : public Foundation::Object
{
};

namespace
{

// Starts as the unset peak, so a scan over no frames returns -inf and inf. Code that expects a
// zero peak has to put zeros in itself.
struct Scan {
    float maximum = -INFINITY;
    float minimum = INFINITY;
};

// The plain scan the table must equal: frames [start, end) of one channel.
Scan scan(const std::vector<float>& samples, int channels, int channel, std::int64_t start, std::int64_t end)
{
    Scan s;
    const std::int64_t frames = std::int64_t(samples.size()) / channels;
    // The end is cut to the frames there are, so callers may ask for a whole interval at a partial
    // last peak. A start past the end gives an empty scan.
    for (std::int64_t f = start; f < std::min(end, frames); ++f) {
        s.maximum = std::max(s.maximum, samples[std::size_t(f * channels + channel)]);
        s.minimum = std::min(s.minimum, samples[std::size_t(f * channels + channel)]);
    }
    return s;
}

// Records the waveform notifications of one source, in order.
struct WaveformLog {
    // The callbacks capture this and are registered under it, so a log must stay where it was
    // made. Only notifications sent by the given source are recorded, and only those posted after
    // this point.
    explicit WaveformLog(const void* source)
    {
        auto& center = Foundation::NotificationCenter::defaultCenter();
        for (const QString& name : { AudioWaveformWillBeginNotification, AudioWaveformDidChangeNotification,
                 AudioWaveformDidCompleteNotification })
            center.addObserver(this, name, source, [this](const Foundation::Notification& n) {
                names.push_back(n.name());
                const QByteArray range
                    = n.userInfo().value(AudioWaveformDidChangeFrameRangeKey).toByteArray();
                // The range travels as two 64-bit integers in the machine's own byte order. A
                // notification without one adds a name but no range, so names and ranges do not
                // run in step.
                if (range.size() == 16) {
                    std::int64_t r[2];
                    std::memcpy(r, range.constData(), 16);
                    ranges.push_back({ r[0], r[1] });
                }
            });
    }
    // Without this the centre would go on calling into a log that is gone.
    ~WaveformLog() { Foundation::NotificationCenter::defaultCenter().removeObserver(this); }
    int count(const QString& name) const { return int(std::count(names.begin(), names.end(), name)); }

    std::vector<QString> names;
    // First frame and length, not first and last frame.
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
};

class Peaks : public AudioSourceTest
{
protected:
    void SetUp() override
    {
        AudioSourceTest::SetUp();
        eventLoopApp();
    }
    void TearDown() override
    {
        // The settings are shared by the whole process, so one left behind would change the
        // interval or the animation time in later tests.
        Foundation::UserDefaults::standardUserDefaults().removeObjectForKey(kPeaksTableIntervalKey);
        Foundation::UserDefaults::standardUserDefaults().removeObjectForKey(kPeaksAnimationTimeKey);
        AudioSourceTest::TearDown();
    }
    // Returns the full path of the file made. The switch -D turns dither off, so digital silence
    // stays exactly 0 and the samples repeat from run to run. The effects go through a shell as
    // written.
    std::string sox(const std::string& name, const std::string& effects, int channels = 1, int rate = 8000)
    {
        const std::string file = path(name);
        // The format comes before -n: synth lengths in samples count at the file's own rate.
        lwtest::commandOutput("sox -D -r " + std::to_string(rate) + " -c " + std::to_string(channels)
            + " -b 16 -n '" + file + "' " + effects);
        return file;
    }
    // Hides the base version and takes a bare name, to which it adds the test directory.
    std::shared_ptr<AudioSource> open(const std::string& name) { return AudioSourceTest::open(path(name)); }
    static void setInterval(int frames)
    {
        Foundation::UserDefaults::standardUserDefaults().setInteger(frames, kPeaksTableIntervalKey);
    }
    // Runs the main loop until the manager's building on the timer ends (or a bound of turns).
    static int runUntilBuilt(PeaksManager& manager, int maxTurns = 10000)
    {
        int turns = 0;
        while (manager.peaksBuildingOnTimer() && turns++ < maxTurns)
            QCoreApplication::processEvents();
        return turns;
    }
};

TEST_F(Peaks, TablePeaksEqualAPlainScanAndSoxStatsForEveryChannelLayout)
{
    // The effects list one waveform for each channel, so channels that were mixed up would show
    // different values.
    struct Case {
        const char* name;
        int channels;
        const char* effects;
    };
    const Case cases[] = {
        { "sine-mono.wav", 1, "synth 0.4 sine 440" },
        { "noise-stereo.wav", 2, "synth 0.4 sine 300 whitenoise" },
        { "clicks-six.wav", 6, "synth 0.4 square 7 sine 500 whitenoise square 3 pinknoise sine 90" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = sox(c.name, c.effects, c.channels);
        auto source = open(c.name);
        PeaksManager& manager = *source->peaksManager();
        manager.createPeakTable(false);
        ASSERT_TRUE(manager.peaksBuildingIsDone());
        const auto& table = *manager.peaksBuffer();
        const std::int32_t interval = manager.standardInterval();
        const std::vector<float> samples = lwtest::soxSamples<float>(file, "f32");
        // Frames divided by the interval, rounded up, so that a partial last peak counts. With
        // 3200 frames and an interval of 256 this would be (3200 + 255) / 256 = 13.
        ASSERT_EQ(table.getPeakCount(), (samples.size() / c.channels + interval - 1) / interval);
        for (std::uint32_t p = 0; p < table.getPeakCount(); ++p)
            for (int ch = 0; ch < c.channels; ++ch) {
                const Scan expected = scan(
                    samples, c.channels, ch, std::int64_t(p) * interval, std::int64_t(p + 1) * interval);
                // Entries are interleaved: the channels of peak 0, then those of peak 1. In a
                // stereo table, peak 3 of channel 1 is entry 7.
                const loop::PeakEntry& entry = table.entry(std::size_t(p) * c.channels + ch);
                ASSERT_EQ(entry.maximum, expected.maximum) << "peak " << p << " channel " << ch;
                ASSERT_EQ(entry.minimum, expected.minimum) << "peak " << p << " channel " << ch;
            }
        // The second peak as sox itself reports it (to its printed precision).
        const std::string stats = lwtest::commandOutput("sox '" + file + "' -n trim "
            + std::to_string(interval) + "s " + std::to_string(interval) + "s stats 2>&1");
        for (const char* label : { "Max level", "Min level" }) {
            const std::size_t at = stats.find(label);
            ASSERT_NE(at, std::string::npos) << stats;
            std::istringstream line(stats.substr(at + std::strlen(label)));
            std::vector<double> columns;
            // Reading stops at the first word that is not a number, which is the label on the next
            // line.
            for (double v; line >> v;)
                columns.push_back(v);
            // For more than one channel sox prints an overall column before the separate ones; for
            // mono there is a single column.
            const std::size_t first = c.channels == 1 ? 0 : 1; // the overall column comes first
            ASSERT_GE(columns.size(), first + c.channels);
            for (int ch = 0; ch < c.channels; ++ch) {
                const loop::PeakEntry& entry = table.entry(std::size_t(c.channels) + ch);
                // The second letter tells the labels apart: "Max" has an a, "Min" an i.
                const float value = label[1] == 'a' ? entry.maximum : entry.minimum;
                EXPECT_NEAR(value, columns[first + ch], 1e-6) << label << " channel " << ch;
            }
        }
    }
}

TEST_F(Peaks, ThePartialLastPeakScansOnlyTheFramesDelivered)
{
    setInterval(256);
    // 768 loud frames fill peaks 0 to 2 exactly, and the 100 silent ones leave peak 3 partial: 868
    // frames, rounded up, make 4 peaks.
    sox("loud-then-short-silence.wav", "synth 768s square 440 pad 0 100s");
    auto source = open("loud-then-short-silence.wav");
    PeaksManager& manager = *source->peaksManager();
    manager.createPeakTable(false);
    const auto& table = *manager.peaksBuffer();
    ASSERT_EQ(table.getPeakCount(), 4u);
    EXPECT_GT(table.entry(2).maximum, 0.5f);
    // Exact zeros: a scan of a full 256 frames would run past the 100 that were delivered, and
    // loud samples still in the buffer would show here.
    EXPECT_EQ(table.entry(3).maximum, 0.0f);
    EXPECT_EQ(table.entry(3).minimum, 0.0f);
}

TEST_F(Peaks, ReadBackCases)
{
    setInterval(256);
    const std::string file = sox("four.wav", "synth 0.5 sine 100 sine 200 whitenoise square 50", 4);
    const std::vector<float> samples = lwtest::soxSamples<float>(file, "f32");
    auto source = open("four.wav");
    PeaksManager& manager = *source->peaksManager();
    const std::int64_t length = source->lengthInFrames();

    // Interval 0 over frames 0 to 999 in 10 peaks: 100 frames each, from the audio.
    const loop::CPeaksBufferRef fine = manager.getPeaksFromFrame(0, 999, 10, false, 0, 0, 4);
    ASSERT_TRUE(fine);
    EXPECT_EQ(manager.currentInterval(), 100.0f);
    for (std::uint32_t p = 0; p < 10; ++p)
        for (int c = 0; c < 4; ++c) {
            const Scan s = scan(samples, 4, c, p * 100, p * 100 + 100);
            EXPECT_EQ(fine->getPeak(p, c).maximum, s.maximum);
            EXPECT_EQ(fine->getPeak(p, c).minimum, s.minimum);
        }

    // One channel of four.
    const loop::CPeaksBufferRef one = manager.getPeaksFromFrame(0, 999, 10, false, 100, 2, 1);
    ASSERT_TRUE(one);
    ASSERT_EQ(one->getChannelCount(), 1u);
    for (std::uint32_t p = 0; p < 10; ++p)
        EXPECT_EQ(one->getPeak(p, 0).maximum, scan(samples, 4, 2, p * 100, p * 100 + 100).maximum);

    // At the standard interval over every channel the table's own peaks in the range are
    // recomputed and copied: the range's, not the table's from frame 0.
    const loop::CPeaksBufferRef standard = manager.getPeaksFromFrame(512, 1023, 2, false, 256, 0, 4);
    ASSERT_TRUE(standard);
    ASSERT_EQ(standard->getPeakCount(), 2u);
    for (std::uint32_t p = 0; p < 2; ++p)
        for (int c = 0; c < 4; ++c) {
            EXPECT_EQ(
                standard->getPeak(p, c).maximum, scan(samples, 4, c, 512 + p * 256, 768 + p * 256).maximum);
            EXPECT_EQ(standard->getPeak(p, c).maximum, manager.peaksBuffer()->entry((2 + p) * 4 + c).maximum);
        }

    // Display peaks beyond the table are the zero peak; one that starts inside aggregates to the end.
    const std::int64_t lastPeakStart = (length - 1) / 256 * 256;
    const loop::CPeaksBufferRef beyond
        = manager.getPeaksFromFrame(lastPeakStart, lastPeakStart + 4095, 4, false, 1024, 0, 4);
    ASSERT_TRUE(beyond);
    EXPECT_EQ(beyond->getPeak(0, 1).maximum, scan(samples, 4, 1, lastPeakStart, length).maximum);
    for (std::uint32_t p = 1; p < 4; ++p) {
        EXPECT_EQ(beyond->getPeak(p, 0).maximum, 0.0f);
        EXPECT_EQ(beyond->getPeak(p, 0).minimum, 0.0f);
    }

    // A channel range outside the source gives nothing.
    const std::pair<int, int> badChannels[] = { { -1, 1 }, { 0, 5 }, { 3, 2 }, { 0, 0 }, { 4, 1 } };
    for (const auto& [first, count] : badChannels) {
        EXPECT_FALSE(manager.getPeaksFromFrame(0, 999, 10, false, 1000, first, count))
            << first << "+" << count;
        EXPECT_FALSE(manager.floatPeaksFromFrame(0, 999, 10, false, 100, first, count))
            << first << "+" << count;
    }
}

TEST_F(Peaks, CoarseAggregationEqualsAPlainScanOverRandomRangesAndSizes)
{
    setInterval(256);
    const std::string file = sox("stereo.wav", "synth 1.5 pinknoise sine 3", 2);
    const std::vector<float> samples = lwtest::soxSamples<float>(file, "f32");
    auto source = open("stereo.wav");
    PeaksManager& manager = *source->peaksManager();
    const std::int64_t length = source->lengthInFrames();
    // The fixed seed gives the same ranges on each run with the same standard library, so a
    // failing round can be repeated.
    std::mt19937 random(37);
    for (int round = 0; round < 40; ++round) {
        const std::int64_t from = std::uniform_int_distribution<std::int64_t>(0, length - 1)(random);
        // May lie up to 3000 frames past the end, so some display peaks start beyond the table.
        const std::int64_t to = std::uniform_int_distribution<std::int64_t>(from, length + 3000)(random);
        const std::int64_t size = std::uniform_int_distribution<std::int64_t>(1, 50)(random);
        const float interval = float((double(to) + 1.0 - double(from)) / double(size));
        // Finer display peaks are not put together from the table, and the expectation below holds
        // only for those that are.
        if (interval <= 256.0f)
            continue;
        const loop::CPeaksBufferRef peaks = manager.getPeaksFromFrame(from, to, size, false, 0, 0, 2);
        ASSERT_TRUE(peaks);
        for (std::uint32_t p = 0; p < std::uint32_t(size); ++p) {
            // Worked out in float. In double a start could round to a neighbouring frame and, at
            // the edge of a table peak, fall into another one.
            const auto s = std::int64_t(float(p) * interval + float(from));
            const auto e = std::int64_t(float(s) + interval - 1.0f);
            for (int c = 0; c < 2; ++c) {
                Scan expected { 0.0f, 0.0f };
                // 12000 frames make 47 peaks, the last one partial, and the table's coverage
                // rounds up to 12032. A display peak that starts before that takes in each table
                // peak it touches, whole: with s = 300 and e = 900 the scan runs from 256 up to
                // 1024. One that starts later must be the zero peak, not the unset one.
                if (s < (length + 255) / 256 * 256)
                    expected = scan(samples, 2, c, s / 256 * 256, (e / 256 + 1) * 256);
                ASSERT_EQ(peaks->getPeak(p, c).maximum, expected.maximum) << round << " peak " << p;
                ASSERT_EQ(peaks->getPeak(p, c).minimum, expected.minimum) << round << " peak " << p;
            }
        }
    }
}

TEST_F(Peaks, ASourceOfNoFramesHasACompleteEmptyTableAndZeroDisplayPeaks)
{
    writeWAV(path("empty.wav"), 1, 0);
    auto source = open("empty.wav");
    PeaksManager& manager = *source->peaksManager();
    // The read-back is what completes the table here; no call to createPeakTable() comes first.
    const loop::CPeaksBufferRef peaks = manager.getPeaksFromFrame(0, 999, 10, false, 1000, 0, 1);
    ASSERT_TRUE(peaks);
    EXPECT_TRUE(manager.peaksBuildingIsDone());
    EXPECT_EQ(manager.peaksBuffer()->getPeakCount(), 0u);
    for (std::uint32_t p = 0; p < 10; ++p)
        EXPECT_EQ(peaks->getPeak(p, 0).maximum, 0.0f);
}

TEST_F(Peaks, ANonPositiveIntervalSettingTakesTheRegisteredDefault)
{
    // The interval divides the frame count, so neither value may reach the table code.
    // createPeakTable() must also come to an end with the interval put in its place.
    for (int bad : { 0, -5 }) {
        setInterval(bad);
        sox("short.wav", "synth 0.1 sine 300");
        auto source = open("short.wav");
        EXPECT_GT(source->peaksManager()->standardInterval(), 0);
        source->peaksManager()->createPeakTable(false);
        EXPECT_TRUE(source->peaksManager()->peaksBuildingIsDone());
    }
}

TEST(PeaksSlices, SliceSizesShrinkWhileTrackingAndAdaptTowardsTheTimeBudget)
{
    const std::int32_t interval = 256;
    // For a slice of 25600 frames a twentieth and the floor of 5 * 256 are both 1280; for 256000
    // the twentieth is well above the floor.
    EXPECT_EQ(PeaksManager::reducedSliceFrames(25600, interval), 1280); // 5 intervals floor
    EXPECT_EQ(PeaksManager::reducedSliceFrames(256000, interval), 12800); // a twentieth

    struct Case {
        std::int64_t slice, nominal;
        double seconds;
        std::int64_t expected;
    };
    // The budget is 0.04 seconds a slice. At 0.08 the slice scales by 0.04 / 0.08 to 12800. At
    // 0.001 the same rule would give 40 times as much, which is held to 1.5 times, 38400. At 10
    // seconds it would give about 102 frames, which is raised to 1280.
    const Case cases[] = {
        { 25600, 25600, 0.04, 25600 }, // on budget: unchanged
        { 25600, 25600, 0.08, 12800 }, // twice as slow: halved
        { 25600, 25600, 0.001, 38400 }, // far quicker: grows by half at most
        { 25600, 25600, 10.0, 1280 }, // very slow: the 5-interval floor
        { 1280, 25600, 0.001, 1280 }, // after a reduced slice: the floor, growing again from there
    };
    for (const Case& c : cases)
        EXPECT_EQ(
            PeaksManager::adaptedFramesPerTimerCall(c.slice, c.nominal, c.seconds, interval), c.expected)
            << c.slice << " frames in " << c.seconds << " s";
}

// Records which timings are logged and ignores the durations. It answers yes to monitoring and to
// the peaks manager's times, the setting under which the test below expects the timer's key.
class FakePerformanceController : public PerformanceControllerProtocol
{
public:
    bool performanceMonitoringEnabled() const override { return true; }
    bool dumpEngineTimes() const override { return false; }
    bool dumpPeaksManagerTimes() const override { return true; }
    void logItemKey(const QString& key, double) override { keys.push_back(key); }
    std::vector<QString> keys;
};

TEST_F(Peaks, IdleSlicesBuildALongSourceToItsLastFrameAndCompleteOnce)
{
    setInterval(256);
    const std::string file = sox("long.wav", "synth 31 sine 220");
    auto source = open("long.wav");
    // The rest of the test depends on this: 31 seconds is long enough for the source to choose the
    // timer over building in one go.
    ASSERT_TRUE(source->shouldBuildPeaksWithTimer());
    auto controller = std::make_shared<FakePerformanceController>();
    InstallPerformanceController(controller);
    PeaksManager& manager = *source->peaksManager();
    // Has to be made before building starts, or the first range would not be recorded.
    WaveformLog log(source.get());

    source->incrementDocumentCount(); // 0 -> 1 starts building
    EXPECT_TRUE(manager.peaksBuildingOnTimer());
    // A read-back during timer building may return peaks or nothing, but it must not finish the
    // table on the spot.
    EXPECT_FALSE(manager.getPeaksFromFrame(0, 99999, 10, false, 0, 0, 1) && manager.peaksBuildingIsDone());
    EXPECT_LT(manager.fractionComputed(), 1.0f);
    runUntilBuilt(manager);
    // Taken out again because the installed controller is global. The local pointer keeps the
    // object alive for the check of its keys.
    InstallPerformanceController(nullptr);

    EXPECT_TRUE(manager.peaksBuildingIsDone());
    EXPECT_EQ(manager.fractionComputed(), 1.0f);
    EXPECT_EQ(log.count(AudioWaveformDidCompleteNotification), 1);
    ASSERT_FALSE(log.ranges.empty());
    EXPECT_EQ(log.ranges.front().first, 0);
    EXPECT_EQ(log.ranges.back().first + log.ranges.back().second, source->lengthInFrames());
    // Each range starts where the one before ended. With the first at 0 and the last ending at the
    // source's length, the slices cover each frame exactly once.
    for (std::size_t i = 1; i < log.ranges.size(); ++i)
        EXPECT_EQ(log.ranges[i].first, log.ranges[i - 1].first + log.ranges[i - 1].second);
    EXPECT_NE(
        std::find(controller->keys.begin(), controller->keys.end(), QStringLiteral("Building Peaks (timer)")),
        controller->keys.end());

    const std::vector<float> samples = lwtest::soxSamples<float>(file, "f32");
    const auto& table = *manager.peaksBuffer();
    // A sample of the 969 peaks: 0, 97, 194 and so on up to 873. The source is mono, so the entry
    // index is the peak index.
    for (std::uint32_t p = 0; p < table.getPeakCount(); p += 97)
        ASSERT_EQ(table.entry(p).maximum, scan(samples, 1, 0, p * 256, p * 256 + 256).maximum) << p;
    source->decrementDocumentCount();
}

// Uses the process-wide queue, so both documents have to be given back at the end for later tests
// to find it empty of these managers.
TEST_F(Peaks, TheQueueBuildsOneManagerAtATimeAndPausesWhileTheTransportPlays)
{
    setInterval(256);
    sox("first.wav", "synth 31 sine 220");
    sox("second.wav", "synth 31 sine 330");
    auto first = open("first.wav");
    auto second = open("second.wav");
    PeaksManager& a = *first->peaksManager();
    PeaksManager& b = *second->peaksManager();
    PeaksManagerQueue& queue = PeaksManagerQueue::sharedQueue();

    first->incrementDocumentCount();
    second->incrementDocumentCount();
    second->incrementDocumentCount(); // a second document starts nothing new
    EXPECT_EQ(queue.head(), &a);
    EXPECT_TRUE(queue.contains(&b));
    EXPECT_TRUE(a.idleTimeNotificationScheduled());
    EXPECT_FALSE(b.idleTimeNotificationScheduled());

    // Runs until the first slice is in, so the pause is tested on a build that has started. The
    // bound keeps a stalled queue from hanging the test.
    for (int turn = 0; turn < 1000 && a.framesCompleted() == 0; ++turn)
        QCoreApplication::processEvents();
    // The queue listens only to a sender of this type, which is why a plain Object is used for the
    // counter-check further down.
    const auto model = std::make_shared<LoopModel>();
    auto& center = Foundation::NotificationCenter::defaultCenter();
    center.postNotification(Foundation::Notification(WillStartTransportNotification, model));
    const std::int64_t pausedAt = a.framesCompleted();
    EXPECT_GT(pausedAt, 0);
    // Twenty turns would be ample for more slices if the queue were still handing out idle time.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(a.framesCompleted(), pausedAt);
    // Another sender than the document model changes nothing.
    center.postNotification(
        Foundation::Notification(DidStopTransportNotification, std::make_shared<Foundation::Object>()));
    EXPECT_FALSE(queue.transportStopped());

    center.postNotification(Foundation::Notification(DidStopTransportNotification, model));
    for (int turn = 0; turn < 1000 && a.framesCompleted() == pausedAt; ++turn)
        QCoreApplication::processEvents();
    EXPECT_GT(a.framesCompleted(), pausedAt);
    runUntilBuilt(a);
    EXPECT_TRUE(a.peaksBuildingIsDone());
    EXPECT_EQ(queue.head(), &b); // idle time passed on
    EXPECT_TRUE(b.idleTimeNotificationScheduled());

    // The last document going stops building; a decrement at zero stays at zero.
    second->decrementDocumentCount();
    EXPECT_TRUE(queue.contains(&b));
    second->decrementDocumentCount();
    EXPECT_FALSE(queue.contains(&b));
    // Called at a count of 0, where an unsigned count that went on down would wrap to a huge
    // number.
    second->decrementDocumentCount();
    EXPECT_EQ(second->documentCount(), 0u);
    first->decrementDocumentCount();
}

TEST_F(Peaks, WillTerminateEmptiesAQueue)
{
    setInterval(256);
    sox("long.wav", "synth 31 sine 220");
    auto source = open("long.wav");
    PeaksManager& manager = *source->peaksManager();
    // A queue of its own, declared after the source so that it is destroyed first; it holds plain
    // pointers to managers the source owns.
    PeaksManagerQueue queue;
    queue.addPeaksManager(&manager);
    EXPECT_TRUE(manager.idleTimeNotificationScheduled());
    Foundation::NotificationCenter::defaultCenter().postNotificationName(
        AppKit::NSApplicationWillTerminateNotification, nullptr);
    EXPECT_EQ(queue.head(), nullptr);
    EXPECT_FALSE(manager.idleTimeNotificationScheduled());
}

TEST_F(Peaks, ComingBackOnlineWithAChangedFileMakesANewManager)
{
    sox("long.wav", "synth 31 sine 220");
    auto source = open("long.wav");
    source->incrementDocumentCount();
    PeaksManager* before = source->peaksManager();
    // Going offline takes the manager out of the queue although a document still holds the source.
    source->setOffline(true);
    EXPECT_FALSE(PeaksManagerQueue::sharedQueue().contains(before));
    // Changes only the modification time; the audio stays the same. That alone must count as a
    // changed file.
    lwtest::commandOutput("touch -d '2001-01-01 00:00:00' '" + path("long.wav") + "'");
    source->setOffline(false);
    // The old manager may be gone by now, so the pointer is only compared. The document count is
    // still 1, which is why the new manager starts building without another increment.
    EXPECT_NE(source->peaksManager(), before);
    EXPECT_TRUE(source->peaksManager()->peaksBuildingOnTimer());
    source->decrementDocumentCount();
}

TEST_F(Peaks, PeaksDataRoundTripsInBothLayouts)
{
    setInterval(100);
    sox("thousand.wav", "synth 1000s sine 300 whitenoise", 2);
    auto source = open("thousand.wav");
    PeaksManager& manager = *source->peaksManager();
    EXPECT_TRUE(manager.peaksData().isEmpty()); // not complete yet
    manager.createPeakTable(false);
    const QByteArray data = manager.peaksData();
    // 1000 frames at 100 a peak make 10 peaks; times 2 channels and 8 bytes for the two floats,
    // 160 bytes.
    ASSERT_EQ(data.size(), 160);

    auto restored = open("thousand.wav");
    (void)restored;
    // A manager made directly on the same source starts without a table, so what it holds
    // afterwards comes from the bytes alone.
    PeaksManager fresh(source.get());
    fresh.setPeaksData(data, 2, 1000);
    ASSERT_TRUE(fresh.peaksBuildingIsDone());
    ASSERT_EQ(fresh.peaksBuffer()->getPeakCount(), 10u);
    for (std::size_t i = 0; i < 20; ++i) {
        EXPECT_EQ(fresh.peaksBuffer()->entry(i).maximum, manager.peaksBuffer()->entry(i).maximum);
        // The short layout stores no lengths. They are worked out again on reading: 1000 frames
        // over 10 peaks.
        EXPECT_EQ(fresh.peaksBuffer()->entry(i).length, 100);
    }

    // 480 bytes: the 24-byte layout, frames and lengths as written.
    QByteArray wide;
    for (int p = 0; p < 10; ++p)
        for (int c = 0; c < 2; ++c) {
            const std::int64_t fields[2] = { p * 100, 100 };
            // Both integers are written with the highest byte first, whatever the machine's own
            // order.
            for (std::int64_t f : fields)
                for (int b = 7; b >= 0; --b)
                    wide.append(char(f >> (8 * b)));
            // Copies the 8 value bytes of the matching entry, so both layouts must yield the same
            // maxima and minima.
            wide.append(data.mid((p * 2 + c) * 8, 8));
        }
    PeaksManager wideReader(source.get());
    wideReader.setPeaksData(wide, 2, 1000);
    ASSERT_EQ(wideReader.peaksBuffer()->getPeakCount(), 10u);
    // Entry 19 is peak 9 of channel 1, hence frame 900.
    EXPECT_EQ(wideReader.peaksBuffer()->entry(19).frame, 900);
    EXPECT_EQ(wideReader.peaksBuffer()->entry(19).minimum, manager.peaksBuffer()->entry(19).minimum);
}

TEST_F(Peaks, HostilePeaksDataLeavesTheManagerAsItWas)
{
    setInterval(100);
    sox("thousand.wav", "synth 1000s sine 300", 2);
    auto source = open("thousand.wav");
    PeaksManager& manager = *source->peaksManager();
    // The right size for 10 peaks of 2 channels, so in the cases that use it unchanged only the
    // channel or frame count is at odds with it.
    const QByteArray good(160, '\0');
    // Ten 2-channel peaks in the 24-byte layout, peak p at the frame and length given.
    const auto wide = [](const std::function<std::pair<std::int64_t, std::int64_t>(int)>& place) {
        QByteArray out;
        for (int p = 0; p < 10; ++p)
            for (int c = 0; c < 2; ++c) {
                const auto [frame, length] = place(p);
                for (const std::int64_t field : { frame, length })
                    for (int b = 7; b >= 0; --b)
                        out.append(char(field >> (8 * b)));
                out.append(QByteArray(8, '\0'));
            }
        return out;
    };
    constexpr std::int64_t k2To62 = std::int64_t(1) << 62;
    struct Case {
        const char* name;
        QByteArray data;
        int channels;
        std::int64_t frames;
    };
    // Two-channel peaks take 16 bytes in the short layout: 157 bytes is no whole number of them,
    // 16 is one peak and 80 is five, where 1000 frames need ten.
    const Case cases[] = {
        { "no channels", good, 0, 1000 },
        { "negative channels", good, -1, 1000 },
        { "a thousand channels", good, 1000, 1000 },
        { "truncated", good.left(157), 2, 1000 },
        { "2^40 frames", good, 2, std::int64_t(1) << 40 },
        { "negative frames", good, 2, -1 },
        // Peaks that do not cover the file would draw as its whole waveform, blank past them.
        { "one peak", good.left(16), 2, 1000 },
        { "half the peaks", good.left(80), 2, 1000 },
        { "twice the peaks", good + good, 2, 1000 },
        { "peaks after frame 2^62", wide([&](int p) {
             // The peaks follow each other without a gap, so comparing neighbours finds nothing.
             // Only their extent is wrong: the first alone reaches far past frame 1000.
             return p == 0 ? std::pair(std::int64_t(0), k2To62)
                           : std::pair(k2To62 + (p - 1) * 100, std::int64_t(100));
         }),
            2, 1000 },
        { "a gap", wide([](int p) {
             // Peak 4 ends at 500 and peak 5 starts at 550. In the case after this one there is no
             // gap, but ten peaks of 90 frames stop at 900.
             return std::pair<std::int64_t, std::int64_t>(p * 100 + (p > 4 ? 50 : 0), 100);
         }),
            2, 1000 },
        { "ending before the last frame",
            wide([](int p) { return std::pair<std::int64_t, std::int64_t>(p * 90, 90); }), 2, 1000 },
    };
    // One manager goes through all the cases, so state left behind by a rejected call would also
    // show in the cases after it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(manager.setPeaksData(c.data, c.channels, c.frames), Foundation::Exception);
        EXPECT_FALSE(manager.peaksBuildingIsDone());
        EXPECT_FALSE(manager.peaksBuffer());
    }
    // The table is then built from the audio.
    EXPECT_TRUE(manager.getPeaksFromFrame(0, 999, 5, false, 0, 0, 2));
    EXPECT_TRUE(manager.peaksBuildingIsDone());
}

TEST_F(Peaks, EditsFitTheTable)
{
    setInterval(100);
    // A source that grew from 0 to 250 frames: three unset peaks.
    loop::CPrivatePeaksBuffer grown(0, 1);
    // 250 frames at 100 a peak round up to 3. The last one also gets the full length of 100, so it
    // reaches to 300.
    grown.appendEmptyPeaks(250, 100);
    ASSERT_EQ(grown.getPeakCount(), 3u);
    for (std::uint32_t p = 0; p < 3; ++p) {
        EXPECT_EQ(grown.entry(p).frame, p * 100);
        EXPECT_EQ(grown.entry(p).length, 100);
        EXPECT_EQ(grown.entry(p).maximum, -INFINITY);
        EXPECT_EQ(grown.entry(p).minimum, INFINITY);
    }
    grown.appendEmptyPeaks(100, 0); // a zero interval must not append forever
    EXPECT_EQ(grown.getPeakCount(), 3u);

    sox("thousand.wav", "synth 1000s sine 300");
    auto source = open("thousand.wav");
    PeaksManager& manager = *source->peaksManager();
    manager.createPeakTable(false);
    ASSERT_EQ(manager.peaksBuffer()->getPeakCount(), 10u);

    // Deleting 150 frames at 250.
    manager._deletePeakFrames(250, 150);
    const auto& table = *manager.peaksBuffer();
    const std::pair<std::int64_t, std::int64_t> afterDelete[]
        = { { 0, 100 }, { 100, 100 }, { 200, 50 }, { 250, 100 }, { 350, 100 } };
    for (std::size_t i = 0; i < std::size(afterDelete); ++i) {
        EXPECT_EQ(table.entry(i).frame, afterDelete[i].first) << i;
        EXPECT_EQ(table.entry(i).length, afterDelete[i].second) << i;
    }
    EXPECT_EQ(table.getPeakCount(), 9u);
}

TEST_F(Peaks, InsertingFramesMakesZeroPeaksAndInvalidatesTheSpan)
{
    setInterval(100);
    sox("thousand.wav", "synth 1000s sine 300");
    auto source = open("thousand.wav");
    PeaksManager& manager = *source->peaksManager();
    manager.createPeakTable(false);
    WaveformLog log(source.get());
    // The middle range is the insertion: 250 frames at 420. New peaks go in at 400, the start of
    // the peak that holds 420, with lengths 100, 100 and 50. What started at 400 now starts at
    // 650.
    manager.invalidateFrameRange({}, { 420, 250 }, {}, false);
    const auto& table = *manager.peaksBuffer();
    const std::pair<std::int64_t, std::int64_t> expected[]
        = { { 300, 100 }, { 400, 100 }, { 500, 100 }, { 600, 50 }, { 650, 100 }, { 750, 100 } };
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(table.entry(i + 3).frame, expected[i].first) << i;
        EXPECT_EQ(table.entry(i + 3).length, expected[i].second) << i;
    }
    // Entry 4 is the first of the new peaks. They start at zero rather than unset.
    EXPECT_EQ(table.entry(4).maximum, 0.0f);
    ASSERT_FALSE(log.ranges.empty());
    // The span is the 250 new frames plus the 100 of the peak moved to 650, since the insertion
    // fell inside it: 400 up to 750.
    EXPECT_EQ(log.ranges.back(), std::make_pair(std::int64_t(400), std::int64_t(350)));
}

TEST_F(Peaks, InvalidatingANonTimerSourceAnnouncesInOrderAndTheNextReadBackRebuilds)
{
    sox("short.wav", "synth 0.2 sine 300");
    auto source = open("short.wav");
    PeaksManager& manager = *source->peaksManager();
    manager.createPeakTable(false);
    // Made after the table was built, so the log holds only what invalidate() posts.
    WaveformLog log(source.get());
    manager.invalidate();
    EXPECT_FALSE(manager.peaksBuildingIsDone());
    const std::vector<QString> order = { AudioWaveformWillBeginNotification,
        AudioWaveformDidChangeNotification, AudioWaveformDidCompleteNotification };
    // A source that does not use the timer announces completion at once, although the table is
    // still to be built. The rebuild waits for the read-back further down.
    EXPECT_EQ(log.names, order);
    ASSERT_EQ(log.ranges.size(), 1u);
    EXPECT_EQ(log.ranges[0], std::make_pair(std::int64_t(0), source->lengthInFrames()));
    EXPECT_TRUE(manager.getPeaksFromFrame(0, 1599, 2, false, 0, 0, 1));
    EXPECT_TRUE(manager.peaksBuildingIsDone());
}

TEST_F(Peaks, CachesArchiveSixKeysAndStayValidWhileTheFileIsUnchanged)
{
    setInterval(100);
    sox("thousand.wav", "synth 1000s sine 300", 2);
    auto source = open("thousand.wav");
    source->peaksManager()->createPeakTable(false);
    const auto cache = PeaksCache::initWithAudioSource(*source);
    ASSERT_TRUE(cache->isCacheValid());

    const QByteArray archive = Foundation::KeyedArchiver::archivedDataWithRootObject(cache);
    const std::string archivePath = path("cache.plist");
    {
        // The stream lives in its own block so that the file is flushed and closed before
        // plistutil reads it.
        std::ofstream out(archivePath, std::ios::binary);
        out.write(archive.constData(), archive.size());
    }
    const std::string dump = lwtest::commandOutput("plistutil -f xml -i '" + archivePath + "'");
    for (const char* key :
        { "url", "track index", "modification date", "channels", "cache", "number of frames" })
        EXPECT_NE(dump.find(std::string("<key>") + key + "</key>"), std::string::npos) << key;

    // The unarchiver returns a general object; the cast gives null if the archive held another
    // type.
    const auto decoded = std::dynamic_pointer_cast<PeaksCache>(
        Foundation::KeyedUnarchiver::unarchiveObjectWithData(archive));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->cache().size(), 160);
    EXPECT_EQ(decoded->numberOfFrames(), 1000);
    EXPECT_TRUE(decoded->isCacheValid());

    // Applied to the source once its table is gone.
    source->peaksManager()->invalidatePeaksTable();
    decoded->applyPeaksToSource(source.get());
    EXPECT_TRUE(source->peaksManager()->peaksBuildingIsDone());

    // Through the media manager: the registry's source for the file gets the table.
    const auto registered
        = std::dynamic_pointer_cast<AudioSource>(MediaManager::sharedMediaManager()->loadWithURL(
            QUrl::fromLocalFile(QString::fromStdString(path("thousand.wav"))), false, false, 1));
    ASSERT_TRUE(registered);
    // The table is dropped first here too, so that done can only mean the cache was applied.
    registered->peaksManager()->invalidatePeaksTable();
    decoded->applyPeaks();
    EXPECT_TRUE(registered->peaksManager()->peaksBuildingIsDone());

    lwtest::commandOutput("touch -d '2001-01-01 00:00:00' '" + path("thousand.wav") + "'");
    // The modification time no longer agrees with the one stored in the cache.
    EXPECT_FALSE(decoded->isCacheValid());
    registered->peaksManager()->invalidatePeaksTable();
    decoded->applyPeaks();
    EXPECT_FALSE(registered->peaksManager()->peaksBuildingIsDone()) << "a changed file keeps no old table";
    std::filesystem::remove(path("thousand.wav"));
    EXPECT_TRUE(decoded->isCacheValid()); // a deleted file's cache counts as valid
}

TEST_F(Peaks, AnimationsRunFortyStepsASecondAndNoneWithoutADuration)
{
    struct Case {
        float seconds;
        std::uint32_t steps;
        int posts;
    };
    // Forty steps a second: 0.5 seconds gives 20 steps of 0.025 seconds, and one post more than
    // there are steps. Zero and negative times give no steps and no posts.
    const Case cases[] = { { 0.5f, 20, 21 }, { 0.0f, 0, 0 }, { -1.0f, 0, 0 } };
    writeWAV(path("short.wav"), 1, 100);
    auto source = open("short.wav");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        ZodiZerivazeriz::setFloat(c.seconds, kPeaksAnimationTimeKey);
        PeaksAnimator animator(source->peaksManager());
        int posts = 0;
        // The counter's address serves as the observer's identity, and it is removed under the
        // same address before the counter goes out of scope.
        Foundation::NotificationCenter::defaultCenter().addObserver(
            &posts, LoopAnimateWaveformNotification, source.get(), [&](const auto&) { ++posts; });
        animator.startAnimation();
        EXPECT_EQ(animator.numberOfAnimationSteps(), c.steps);
        if (c.steps > 0) {
            EXPECT_DOUBLE_EQ(animator.stepIntervalSeconds(), 0.025);
        }
        // Steps the animation by hand instead of waiting for time to pass. The bound of 100 is
        // well above 20 steps and ends the loop if the animation never stops.
        for (int i = 0; i < 100 && animator.isAnimating(); ++i)
            animator.updateAnimation();
        Foundation::NotificationCenter::defaultCenter().removeObserver(&posts);
        EXPECT_EQ(posts, c.posts);
        EXPECT_FALSE(animator.isAnimating());
        EXPECT_FALSE(animator.savedPeaks());
    }
}

TEST_F(Peaks, AnimationBlendsFromTheSavedWaveformWithAnEasedStep)
{
    ZodiZerivazeriz::setFloat(0.5f, kPeaksAnimationTimeKey); // 20 steps
    writeWAV(path("short.wav"), 1, 200);
    auto source = open("short.wav");
    PeaksAnimator animator(source->peaksManager());
    struct Case {
        int step;
        float maximum; // of the new peak inside the saved range
    };
    const float eased = std::sin(float(M_PI) / 4.0f);
    // The weight of the new peak is sin(step / 20 * pi / 2). Step 0 shows the saved 1.0, step 20
    // the new 0.2, and step 10 gives 1 - 0.8 * 0.7071, about 0.434, further along than halfway.
    const Case cases[] = { { 0, 1.0f }, { 10, 1.0f - 0.8f * eased }, { 20, 0.2f } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        loop::CPeaksBufferRef saved(new loop::CPeaksBuffer(1, 1));
        saved->setPeak(0, 0, { 1.0f, -1.0f });
        animator.startAnimation();
        animator.setSavedPeaks(saved);
        animator.setSavedFirstFrame(0);
        // The last frame is inclusive, so the one saved peak covers 100 frames, the same as the
        // first of the two new ones.
        animator.setSavedLastFrame(99);
        for (int i = 0; i < c.step; ++i)
            animator.updateAnimation();
        loop::CPeaksBufferRef now(new loop::CPeaksBuffer(2, 1)); // frames 0-99, then 100-199
        now->setPeak(0, 0, { 0.2f, -0.2f });
        now->setPeak(1, 0, { 0.3f, -0.3f });
        // Blends in place: now holds the result afterwards, so each round has to make a new
        // buffer.
        animator.animatePeaks(now, 0, 199);
        EXPECT_NEAR(now->getPeak(0, 0).maximum, c.maximum, 1e-6);
        EXPECT_NEAR(now->getPeak(0, 0).minimum, -c.maximum, 1e-6);
        EXPECT_EQ(now->getPeak(1, 0).maximum, 0.3f); // outside the saved range
        // Ends the round so that the next one counts its steps from 0.
        animator.stopAnimation();
    }
}

TEST_F(Peaks, OnlyAnInvalidationOfDisplayedPeaksAnimates)
{
    sox("short.wav", "synth 0.2 sine 300");
    auto source = open("short.wav");
    PeaksManager& manager = *source->peaksManager();
    manager.invalidateFromFrame(0, 100, true);
    EXPECT_FALSE(manager.willAnimate()); // no read-back yet: current interval 0
    ASSERT_TRUE(manager.getPeaksFromFrame(0, 1599, 4, false, 0, 0, 1));
    // The read-back of 1600 frames in 4 peaks sets the current interval to 400. A length of 0
    // changes nothing on display, 100 frames do, and 400 * 500000 frames, half a million display
    // peaks, is too long a span to animate.
    const std::pair<std::int64_t, bool> cases[] = { { 0, false }, { 100, true }, { 400 * 500000, false } };
    for (const auto& [length, animates] : cases) {
        manager.invalidateFromFrame(0, length, true);
        EXPECT_EQ(manager.willAnimate(), animates) << length;
        // Reads the peaks back again so that the next case also starts with peaks on display.
        manager.getPeaksFromFrame(0, 1599, 4, false, 0, 0, 1);
    }
}

} // namespace
