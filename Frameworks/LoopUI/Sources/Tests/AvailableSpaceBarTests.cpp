// The available-space bar over a volume whose figures the test sets, and over real ones: texts
// in numbered formats, units, the timer's updates that redraw only on a change, and the drawn
// shares.

#include "DEZedAvailableSpaceBar.h"
#include "LoopFileUtilities.h"
#include "LoopUIThemeStore.h"

#include <AppKit/GraphicsContext.h>

#include <PaintRecorder.h>
#include <TestScratch.h>
#include <WidgetsTestApp.h>

#include <gtest/gtest.h>

#include <QLabel>
#include <QStorageInfo>
#include <QTest>

#include <filesystem>

namespace fs = std::filesystem;

namespace
{

// A volume whose size and free space the test sets.
class FakeVolumeBar : public DEZedAvailableSpaceBar
{
public:
    // The bar sees these figures only when it measures, so a test sets them first and then calls
    // setVolumePath, updateNow or the timer's fire.
    std::uint64_t fakeCapacity = 0;
    std::uint64_t fakeFree = 0;

protected:
    // Both overrides ignore the path, so "/" and "/tmp" give the same figures here; the path still
    // decides the display name.
    std::uint64_t measureCapacity(const QString&) const override { return fakeCapacity; }
    std::uint64_t measureFreeSpace(const QString&) const override { return fakeFree; }
};

// The suffixes carry their own leading space: "12.5" and " GB" join to "12.5 GB" with nothing
// added between them.
const QVariantMap kUnits = {
    { QStringLiteral("b"), QStringLiteral(" B") },
    { QStringLiteral("kb"), QStringLiteral(" KB") },
    { QStringLiteral("mb"), QStringLiteral(" MB") },
    { QStringLiteral("gb"), QStringLiteral(" GB") },
    { QStringLiteral("tb"), QStringLiteral(" TB") },
};

// Units step by 1024, so kGB is 1,073,741,824 bytes and the 50 GB used below are 53,687,091,200.
constexpr std::uint64_t kKB = 1024;
constexpr std::uint64_t kGB = kKB * kKB * kKB;

// Draws the bar straight into a 200 x 20 recorder and keeps the image operations in drawing order.
// Callers resize the bar to the same 200 x 20, so the recorded rectangles can be read as shares of
// 200.
std::vector<lwtest::PaintOp> drawnImages(DEZedAvailableSpaceBar& bar)
{
    lwtest::PaintRecorder recorder(QSize(200, 20));
    {
        // The inner scope ends the painter before the recorder is read.
        QPainter painter(&recorder);
        AppKit::GraphicsContext context(painter);
        bar.drawRect(bar.bounds(), context);
    }
    return recorder.opsOfKind(lwtest::PaintOp::Image);
}

// The horizontal extent of what was drawn.
std::pair<double, double> spanOf(const std::vector<lwtest::PaintOp>& ops, std::size_t first, std::size_t end)
{
    // The start values lie outside any coordinate drawn here, so the first operation replaces
    // both. An empty range gives back { 1e9, -1e9 }, which fails the comparisons below instead of
    // passing by chance.
    double left = 1e9, right = -1e9;
    for (std::size_t i = first; i < end && i < ops.size(); ++i) {
        left = std::min(left, ops[i].rect.left());
        right = std::max(right, ops[i].rect.right());
    }
    return { left, right };
}

} // namespace

TEST(AvailableSpaceBar, TextsInNumberedFormatsAndUnits)
{
    // Qt needs its application object before the first widget is built, so this call comes before
    // the bar.
    lwtest::widgetsApp();
    FakeVolumeBar bar;
    bar.setByteSuffixDictionary(kUnits);
    bar.fakeCapacity = 50 * kGB;
    // 12.5 of 50 GB is a quarter, which gives the 25.0% in the texts below; in bytes it is
    // 13,421,772,800.
    bar.fakeFree = 12 * kGB + kGB / 2;
    bar.setVolumePath(QStringLiteral("/"));
    const QString name = bar.volumeDisplayName();
    ASSERT_FALSE(name.isEmpty());
    EXPECT_EQ(bar.toolTip(), name + QStringLiteral(" 12.5 GB (25.0%)"));
    // The numbers pick the value whatever the order in the format: 1 the name, 2 and 3 the free
    // space as text and in bytes, 4 and 5 the same for the capacity, 6 and 7 the percentage as
    // text and as a number.
    EXPECT_EQ(bar.stringWithFormat(QStringLiteral("%6$@ free")), QStringLiteral("25.0% free"));
    EXPECT_EQ(bar.stringWithFormat(QStringLiteral("%4$@ of %5$qu bytes, %7$.2f")),
        QStringLiteral("50.0 GB of 53687091200 bytes, 25.00"));
    EXPECT_EQ(bar.stringWithFormat(QStringLiteral("%3$qu|%2$@|%1$@")),
        QStringLiteral("13421772800|12.5 GB|") + name);

    // Each amount in the largest unit that keeps it at 1 or more.
    struct Case {
        std::uint64_t bytes;
        const char* text;
    };
    // The unit is chosen before rounding: one byte short of 1 MB stays in KB and rounds up to
    // "1,024.0 KB". Past TB there is no larger unit, so 2^51 bytes become "2,048.0 TB".
    const Case cases[] = {
        { 0, "0.0 B" },
        { 1023, "1,023.0 B" },
        { 1024, "1.0 KB" },
        { kKB * kKB - 1, "1,024.0 KB" },
        { kKB * kKB, "1.0 MB" },
        { 3 * kGB / 2, "1.5 GB" },
        { kGB * kKB, "1.0 TB" },
        { kGB * kKB * kKB * 2, "2,048.0 TB" },
    };
    // The largest 64-bit value, so that every free amount in the table fits within the capacity.
    bar.fakeCapacity = ~std::uint64_t(0);
    bar.setVolumePath(QStringLiteral("/tmp"));
    for (const Case& c : cases) {
        bar.fakeFree = c.bytes;
        bar.updateNow();
        EXPECT_EQ(bar.stringWithFormat(QStringLiteral("%2$@")), QString::fromLatin1(c.text)) << c.bytes;
    }

    // A text control placed in the form lends its text as the format.
    QLabel label(QStringLiteral("%6$@ free on %1$@"));
    // No format is passed here; awakeFromNib then takes the label's own text as the format and
    // empties the label until there is a volume to describe.
    bar.setDisplayControl(&label, QString());
    bar.awakeFromNib();
    EXPECT_EQ(bar.displayControlFormat(), QStringLiteral("%6$@ free on %1$@"));
    EXPECT_TRUE(label.text().isEmpty());
    bar.fakeCapacity = 4 * kKB;
    bar.fakeFree = kKB;
    bar.setVolumePath(QStringLiteral("/"));
    EXPECT_EQ(label.text(), QStringLiteral("25.0% free on ") + name);
    // A widget without a text is refused.
    QWidget plain;
    // The refused call leaves the earlier control in place, so the label is still the display
    // control.
    bar.setDisplayControl(&plain, QStringLiteral("x"));
    EXPECT_EQ(bar.displayControl(), &label);
}

TEST(AvailableSpaceBar, APathOnNoReadableVolumeShowsDashesStartsNoTimerAndDrawsTheBarFull)
{
    lwtest::widgetsApp();
    lwtest::ScratchDir scratch;
    DEZedAvailableSpaceBar bar;
    bar.resize(200, 20);
    QLabel label;
    bar.setDisplayControl(&label, QStringLiteral("%2$@ free"));
    // Nothing creates this folder inside the scratch directory, so the real measurement finds no
    // volume and the capacity stays 0.
    bar.setVolumePath(QString::fromStdString((scratch / "not" / "there").string()));
    EXPECT_EQ(bar.capacity(), 0u);
    // With no capacity there is no share to work out, so the dashes replace the whole text, the
    // word "free" of the label's format included.
    EXPECT_EQ(bar.toolTip(), QStringLiteral("---"));
    EXPECT_EQ(label.text(), QStringLiteral("---"));
    EXPECT_EQ(bar.updateTimer(), nullptr);

    const auto ops = drawnImages(bar);
    ASSERT_FALSE(ops.empty()) << "the disc-bar artwork is missing";
    // Background and fill are drawn with the same number of image parts, so the middle of the list
    // separates them.
    const std::size_t half = ops.size() / 2; // the background's parts, then the fill's
    const auto fill = spanOf(ops, half, ops.size());
    EXPECT_DOUBLE_EQ(fill.first, 0.0);
    EXPECT_DOUBLE_EQ(fill.second, 200.0);
}

TEST(AvailableSpaceBar, TicksRedrawOnlyWhenTheFreeSpaceChanged)
{
    lwtest::widgetsApp();
    FakeVolumeBar bar;
    bar.resize(200, 20);
    bar.setByteSuffixDictionary(kUnits);
    bar.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
    bar.fakeCapacity = 8 * kKB;
    bar.fakeFree = 2 * kKB;
    bar.setVolumePath(QStringLiteral("/"));
    ASSERT_NE(bar.updateTimer(), nullptr);
    // The test has set no interval, so this is the bar's default.
    EXPECT_DOUBLE_EQ(bar.updateTimer()->timeInterval(), 10.0);
    // Draws what showing the bar and setting the path left pending; the next check needs an empty
    // region to start from.
    bar.displayIfNeeded();
    ASSERT_TRUE(bar.needsDisplayRegion().isEmpty());

    // Firing by hand runs the update at once, without waiting for the interval to pass.
    bar.updateTimer()->fire();
    EXPECT_TRUE(bar.needsDisplayRegion().isEmpty()) << "unchanged free space redrew the bar";

    // From 2 to 4 of 8 KB, so the text moves from 25% to 50% and the bar needs a redraw.
    bar.fakeFree = 4 * kKB;
    bar.updateTimer()->fire();
    EXPECT_FALSE(bar.needsDisplayRegion().isEmpty());
    EXPECT_TRUE(bar.toolTip().endsWith(QStringLiteral(" 4.0 KB (50.0%)"))) << bar.toolTip().toStdString();
    // Empties the region again, or the redraw still pending from this tick would spoil the next
    // check.
    bar.displayIfNeeded();

    // A full volume after updateNow measures the 0 just stored: the texts stay as they were.
    bar.fakeFree = 0;
    bar.updateNow();
    EXPECT_TRUE(bar.needsDisplayRegion().isEmpty());
    EXPECT_TRUE(bar.toolTip().endsWith(QStringLiteral(" 4.0 KB (50.0%)")));

    // A new interval restarts a running timer; no interval, no timer.
    bar.setUpdateInterval(2.5);
    ASSERT_NE(bar.updateTimer(), nullptr);
    EXPECT_DOUBLE_EQ(bar.updateTimer()->timeInterval(), 2.5);
    // Kept so that the timer itself can still be asked about its validity after the bar has left
    // its superview.
    const auto timer = bar.updateTimer();
    bar.removeFromSuperview();
    EXPECT_FALSE(timer->isValid());
    bar.setUpdateInterval(0);
    bar.setVolumePath(QStringLiteral("/tmp"));
    EXPECT_EQ(bar.updateTimer(), nullptr);
}

TEST(AvailableSpaceBar, DrawnSharesFollowTheFreeSpace)
{
    lwtest::widgetsApp();
    FakeVolumeBar bar;
    bar.resize(200, 20);
    bar.fakeCapacity = 4 * kKB;
    bar.fakeFree = kKB;
    bar.setVolumePath(QStringLiteral("/"));

    // The theme: the groove across the bounds, the used three quarters filled one point lower.
    auto ops = drawnImages(bar);
    ASSERT_GE(ops.size(), 2u);
    const std::size_t half = ops.size() / 2;
    EXPECT_EQ(spanOf(ops, 0, half), std::make_pair(0.0, 200.0));
    // 3 of 4 KB are used, so the fill ends at 200 * 3 / 4 = 150.
    EXPECT_EQ(spanOf(ops, half, ops.size()), std::make_pair(0.0, 150.0));
    EXPECT_DOUBLE_EQ(ops[half].rect.top(), 1.0);

    // Both images: the used part from the background's right, the free part from the
    // foreground's left.
    QImage back(100, 10, QImage::Format_ARGB32), front(100, 10, QImage::Format_ARGB32);
    back.fill(Qt::red);
    front.fill(Qt::green);
    bar.setBackgroundImage(AppKit::Image(back));
    bar.setForegroundImage(AppKit::Image(front));
    ops = drawnImages(bar);
    ASSERT_EQ(ops.size(), 2u);
    // The bar is twice as wide and high as the images, so the 150 points of used space come from
    // 75 image pixels, starting at 25, and the 50 free points from the first 25.
    EXPECT_EQ(ops[0].rect, QRectF(50, 0, 150, 20));
    EXPECT_EQ(ops[0].source, QRectF(25, 0, 75, 10));
    // Source mode replaces what is underneath instead of blending with it.
    EXPECT_EQ(ops[0].mode, QPainter::CompositionMode_Source);
    EXPECT_EQ(ops[1].rect, QRectF(0, 0, 50, 20));
    EXPECT_EQ(ops[1].source, QRectF(0, 0, 25, 10));
}

TEST(AvailableSpaceBar, RealVolumesGiveTheirCapacityAndName)
{
    lwtest::widgetsApp();
    // Linux paths: the link leads to the running test program, whose folder lies on a real volume,
    // and /dev/shm is normally a memory file system of its own.
    const fs::path build = fs::read_symlink("/proc/self/exe").parent_path();
    for (const fs::path& folder : { build, fs::path("/dev/shm") }) {
        DEZedAvailableSpaceBar bar;
        const QString path = QString::fromStdString(folder.string());
        // The added "/./" must be gone from volumePath, which shows that the bar tidies the path
        // it is given.
        bar.setVolumePath(path + QStringLiteral("/./"));
        EXPECT_EQ(bar.volumePath(), path);
        EXPECT_EQ(bar.capacity(), LoopFileUtilities::volumeCapacity(path)) << folder;
        // Two failed measurements would also be equal, both 0, so the check above is not enough by
        // itself.
        EXPECT_GT(bar.capacity(), 0u) << folder;
        EXPECT_EQ(bar.volumeDisplayName(), QStorageInfo(path).displayName()) << folder;
        EXPECT_NE(bar.updateTimer(), nullptr);
    }
}
