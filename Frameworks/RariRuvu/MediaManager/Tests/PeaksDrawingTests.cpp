// Waveform columns in bitmaps, pixel for pixel, and the images a manager makes of its source.

#include "AudioSourceTestSupport.h"
#include "PeaksDrawing.h"
#include "PeaksManager.h"

#include <AppKit/BitmapImageRep.h>
#include <Foundation/AssertionHandler.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

using namespace audiotest;
using loop::PeakValue;

namespace
{

// No byte is zero, so a store that reaches only part of a transparent pixel leaves a value that is
// neither 0 nor ink, and inkedRows() reports it.
constexpr std::uint32_t kInk = 0xff3f7fffu; // any colour with every byte set
constexpr float kInf = std::numeric_limits<float>::infinity();
// The maximum comes first, then the minimum. With the maximum below the minimum, the first real
// sample replaces both in a running maximum and minimum. The mono, stereo and lane cases draw such
// a peak as a centre line, while the single routine leaves it out or bridges it.
const PeakValue kUnset { -kInf, kInf };

// peaks[column][channel]
loop::CPeaksBufferRef peaksOf(const std::vector<std::vector<PeakValue>>& columns)
{
    // The first column fixes the channel count of the whole buffer, so the columns must be equally
    // long. With no columns the count is 1, and columns[0] is not read.
    loop::CPeaksBufferRef peaks(new loop::CPeaksBuffer(
        std::uint32_t(columns.size()), std::uint32_t(columns.empty() ? 1 : columns[0].size())));
    for (std::uint32_t x = 0; x < columns.size(); ++x)
        for (std::uint32_t c = 0; c < columns[x].size(); ++c)
            peaks->setPeak(x, c, columns[x][c]);
    return peaks;
}

// The inked rows of column x as ranges, "0-5,8-13"; every pixel must be ink or transparent.
std::string inkedRows(const AppKit::BitmapImageRep& bitmap, std::uint32_t x)
{
    std::string out;
    long runStart = -1;
    // The loop goes one row past the bottom, where the pixel counts as 0, so a run that reaches
    // the last row is closed here as well. At a height of 100, a run from row 0 is closed at y =
    // 100 and gives "0-99".
    for (long y = 0; y <= long(bitmap.pixelsHigh()); ++y) {
        const std::uint32_t pixel = y < long(bitmap.pixelsHigh()) ? bitmap.row(std::uint32_t(y))[x] : 0;
        EXPECT_TRUE(pixel == 0 || pixel == kInk) << "row " << y;
        if (pixel == kInk && runStart < 0)
            runStart = y;
        if (pixel != kInk && runStart >= 0) {
            out += (out.empty() ? "" : ",") + std::to_string(runStart);
            // A run of one row is written as one number: started at 50 and closed at y = 51, it
            // gives "50" and not "50-50".
            if (y - 1 > runStart)
                out += "-" + std::to_string(y - 1);
            runStart = -1;
        }
    }
    return out;
}

enum class Routine { mono, stereo, lanes, single };

// A maxColumns of -1 sets no limit: the cases that leave it out get ink in each column they expect
// it in. A limit of 2 stops the drawing after columns 0 and 1.
std::unique_ptr<AppKit::BitmapImageRep> draw(Routine routine, const loop::CPeaksBufferRef& peaks, int width,
    int height, float zoom = 1.0f, long maxColumns = -1)
{
    auto bitmap = AppKit::BitmapImageRep::create(std::uint32_t(width), std::uint32_t(height));
    // The canvas holds a plain pointer, so the bitmap has to stay owned here until the routine has
    // returned.
    const loop::WaveformCanvas canvas { bitmap.get(), kInk, maxColumns };
    const QSizeF size(width, height);
    switch (routine) {
    case Routine::mono:
        loop::drawMonoWaveform(peaks, size, zoom, canvas);
        break;
    case Routine::stereo:
        loop::drawStereoWaveform(peaks, size, zoom, canvas);
        break;
    case Routine::lanes:
        loop::drawNWaveform(peaks, size, zoom, canvas);
        break;
    case Routine::single:
        // This routine draws one channel, here channel 0; the other three take no channel index.
        loop::drawWaveform(peaks, 0, size, zoom, canvas);
        break;
    }
    return bitmap;
}

// The number of strings in columns is also the width of the bitmap. A case therefore needs a
// string for each pixel column, an empty one where nothing is drawn.
struct Case {
    const char* what;
    Routine routine;
    std::vector<std::vector<PeakValue>> peaks;
    int height;
    float zoom;
    std::vector<std::string> columns; // inked rows per column
};

} // namespace

TEST(PeaksDrawing, ColumnsMatchTheDrawingRulesPixelForPixel)
{
    // One column of five channels. At a height of 40 the lanes start 8 rows apart, each with 6
    // inked rows and a gap of 2. That takes 5 * 6 + 4 * 2 = 38 rows and leaves rows 38 and 39
    // blank.
    const std::vector<PeakValue> five1(5, PeakValue { 1, -1 });
    const std::vector<PeakValue> fiveUnset(5, kUnset);
    // The outer braces list columns, the next ones the channels of a column. Neighbouring columns
    // are joined so that the line has no breaks: 0.5 to 0.4 inks 25-30, and -0.4 to -0.5 alone
    // would ink 70-75 but is drawn from 30. The single routine inks nothing before the first set
    // peak. Over later unset peaks it holds one row, the edge of the last set peak nearer to the
    // next one: 25, its maximum, or 35, its minimum.
    const Case cases[] = {
        { "mono full scale fills the height", Routine::mono, { { { 1, -1 } } }, 100, 1, { "0-99" } },
        { "mono half scale", Routine::mono, { { { 0.5f, -0.5f } } }, 100, 1, { "25-75" } },
        { "mono zoom doubles", Routine::mono, { { { 0.5f, -0.5f } } }, 100, 2, { "0-99" } },
        { "mono beyond 1000 clamps and clips", Routine::mono, { { { 5000, -5000 } } }, 10, 1, { "0-9" } },
        { "mono unset is the middle line", Routine::mono, { { kUnset }, { kUnset } }, 100, 1,
            { "50", "50" } },
        { "mono NaN draws as zero", Routine::mono, { { { NAN, NAN } } }, 100, 1, { "50" } },
        { "mono joins to the previous column", Routine::mono, { { { 0.5f, 0.4f } }, { { -0.4f, -0.5f } } },
            100, 1, { "25-30", "30-75" } },
        { "stereo full scale", Routine::stereo, { { { 1, -1 }, { 1, -1 } } }, 100, 1,
            { "0-97" } }, // the lanes touch
        { "stereo half scale", Routine::stereo, { { { 0.5f, -0.5f }, { 0.5f, -0.5f } } }, 100, 1,
            { "12-36,61-85" } },
        { "stereo unset", Routine::stereo, { { kUnset, kUnset } }, 100, 1, { "24,73" } },
        { "stereo beyond 1000", Routine::stereo, { { { 1000, -1000 }, { 1000, -1000 } } }, 100, 1,
            { "1-48,50-97" } },
        { "five lanes at 40 have gaps of 2", Routine::lanes, { five1 }, 40, 1,
            { "0-5,8-13,16-21,24-29,32-37" } },
        { "five lanes at 16 have gaps of 1", Routine::lanes, { five1 }, 16, 1,
            { "0-1,3-4,6-8,10-11,13-14" } },
        { "five lanes at 8 have no gaps", Routine::lanes, { five1 }, 8, 1, { "0-7" } },
        { "five unset lanes", Routine::lanes, { fiveUnset }, 40, 1, { "3,11,19,27,35" } },
        { "single channel skips and bridges at the previous maximum", Routine::single,
            { { kUnset }, { { 0.5f, -0.5f } }, { kUnset }, { kUnset }, { { -0.2f, -0.4f } } }, 100, 1,
            { "", "25-75", "25", "25", "60-70" } },
        { "single channel bridges at the previous minimum above", Routine::single,
            { { { 0.5f, 0.3f } }, { kUnset }, { { 0.1f, -0.1f } } }, 100, 1, { "25-35", "35", "35-55" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto bitmap = draw(c.routine, peaksOf(c.peaks), int(c.columns.size()), c.height, c.zoom);
        for (std::uint32_t x = 0; x < c.columns.size(); ++x)
            EXPECT_EQ(inkedRows(*bitmap, x), c.columns[x]) << "column " << x;
    }
}

TEST(PeaksDrawing, OnlyTheBuiltColumnsAndThePeaksThereAreDraw)
{
    // Three peaks for a bitmap five pixels wide, so columns 3 and 4 have no peak even when no
    // limit is given.
    const auto peaks = peaksOf({ { { 1, -1 } }, { { 1, -1 } }, { { 1, -1 } } });
    for (Routine r : { Routine::mono, Routine::lanes, Routine::single }) {
        // With a limit of 2, column 1 is the last one drawn. Column 2 has a peak in the buffer and
        // must stay blank all the same.
        const auto bitmap = draw(r, peaks, 5, 10, 1.0f, 2);
        EXPECT_NE(inkedRows(*bitmap, 1), "");
        EXPECT_EQ(inkedRows(*bitmap, 2), ""); // not built yet
        EXPECT_EQ(inkedRows(*draw(r, peaks, 5, 10), 4), ""); // no peak for it
    }
    // A null peaks reference must be accepted and draw nothing.
    EXPECT_EQ(inkedRows(*draw(Routine::mono, loop::CPeaksBufferRef(), 3, 10), 0), "");
}

TEST(PeaksDrawing, TinyImagesAreNeverWrittenOutside)
{
    // AddressSanitizer catches a stray store; every size from 0 to 4 pixels each way.
    for (int channels = 1; channels <= 5; ++channels)
        for (int w = 0; w <= 4; ++w)
            for (int h = 0; h <= 4; ++h)
                for (Routine r : { Routine::mono, Routine::stereo, Routine::lanes, Routine::single })
                    for (float v : { 1.0f, 1000.0f, -kInf, 0.0f }) {
                        // For v = -kInf the pair becomes { -inf, inf }, the unset peak. The value
                        // 1000 at zoom 3 lies far outside the image, and 0 gives a flat line.
                        const std::vector<PeakValue> column(std::size_t(channels), PeakValue { v, -v });
                        // Five columns of peaks against a width of at most 4, so a routine that
                        // loops over the peaks without looking at the bitmap's width would store
                        // past the end of a row. Nothing is asserted: the test passes if the calls
                        // return without a report.
                        draw(r, peaksOf({ column, column, column, column, column }), w, h, 3.0f);
                    }
}

TEST(PeaksDrawing, TheColourPacksAsRedGreenBlueAlphaBytes)
{
    const std::uint32_t pixel = loop::pixelValueOfColor(1.0, 0.5, 0.25, 0.999);
    // Reading through a byte pointer checks the order in memory rather than the integer's value,
    // which would depend on the byte order of the machine. The products are cut off: 0.5 * 255 =
    // 127.5 gives 127 and 0.25 * 255 = 63.75 gives 63.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&pixel);
    EXPECT_EQ(bytes[0], 255);
    EXPECT_EQ(bytes[1], 127);
    EXPECT_EQ(bytes[2], 63);
    EXPECT_EQ(bytes[3], 254); // truncated, not rounded
}

// The one colour of the image's opaque pixels; invalid when there are none or more colours.
QColor inkOf(const QImage& picture)
{
    QColor ink;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const QColor c = picture.pixelColor(x, y);
            // Only fully transparent pixels are passed over. A half transparent one counts as ink,
            // so a blended edge would make a second colour and an invalid result.
            if (c.alpha() == 0)
                continue;
            if (ink.isValid() && c != ink)
                return {};
            ink = c;
        }
    return ink;
}

class WaveformImages : public AudioSourceTest
{
protected:
    void SetUp() override
    {
        AudioSourceTest::SetUp();
        eventLoopApp();
    }
};

// Equal cache keys mean that two QImages share the same data, so the key tells a cached picture
// from one drawn again with identical pixels.
TEST_F(WaveformImages, TheWholeSourceImageIsCachedUntilInvalidatedOrAskedDifferently)
{
    writeWAV(path("a.wav"), 2, 4000);
    auto source = open(path("a.wav"));
    PeaksManager& manager = *source->peaksManager();
    manager.setWaveformColor(QColor(255, 0, 0));
    const AppKit::Image first = manager.waveformImageForSize(QSizeF(50, 20));
    ASSERT_EQ(first.size(), QSizeF(50, 20));
    EXPECT_EQ(inkOf(first.picture()), QColor(255, 0, 0));
    EXPECT_EQ(manager.waveformImageForSize(QSizeF(50, 20)).picture().cacheKey(), first.picture().cacheKey());

    const AppKit::Image zoomed = manager.waveformImageForSize(QSizeF(50, 20), 0, -1, 2.0f);
    EXPECT_NE(zoomed.picture().cacheKey(), first.picture().cacheKey());
    EXPECT_EQ(manager.waveformImageForSize(QSizeF(50, 20), 0, -1, 2.0f).picture().cacheKey(),
        zoomed.picture().cacheKey());
    // The arguments stay the same as in the request before, so a new key can only come from the
    // cache having been dropped.
    manager.invalidateCache();
    EXPECT_NE(manager.waveformImageForSize(QSizeF(50, 20), 0, -1, 2.0f).picture().cacheKey(),
        zoomed.picture().cacheKey());
    // This picture is cached in the old colour. The request after setWaveformColor() uses the same
    // size and zoom, so it would get this one back if the colour did not count.
    const AppKit::Image recoloured = manager.waveformImageForSize(QSizeF(50, 20), 0, -1, 2.0f);
    manager.setWaveformColor(QColor(0, 0, 255));
    EXPECT_EQ(inkOf(manager.waveformImageForSize(QSizeF(50, 20), 0, -1, 2.0f).picture()), QColor(0, 0, 255));
    EXPECT_NE(recoloured.picture().cacheKey(),
        manager.waveformImageForSize(QSizeF(50, 20), 0, -1, 2.0f).picture().cacheKey());

    const qint64 beforeOpacity = manager.waveformImageForSize(QSizeF(50, 20)).picture().cacheKey();
    manager.setWaveformOpacity(0.37f);
    EXPECT_NE(manager.waveformImageForSize(QSizeF(50, 20)).picture().cacheKey(), beforeOpacity);

    // The height of 8 does not survive either: a picture without width is a null QImage, whose
    // size is 0 by 0.
    const AppKit::Image range = manager.waveformImageForRange(QSizeF(-5, 8), 0, 999);
    EXPECT_EQ(range.size(), QSizeF(0, 0)); // negative sizes count as 0

    // Without the variable, getenv() returns null and nothing is written. The result of save() is
    // not checked, so a bad directory does not fail the test.
    if (const char* dir = std::getenv("LW_TEST_ARTEFACTS")) // for a look by eye
        manager.waveformImageForSize(QSizeF(2000, 300)).picture().save(QString(dir) + "/whole-source.png");
}

TEST_F(WaveformImages, ASourceOfNoFramesGivesATransparentImage)
{
    writeWAV(path("empty.wav"), 1, 0);
    auto source = open(path("empty.wav"));
    // No frames means no peaks to draw, yet the picture must keep the size asked for.
    const QImage picture = source->peaksManager()->waveformImageForSize(QSizeF(4, 4)).picture();
    ASSERT_EQ(picture.size(), QSize(4, 4));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(picture.pixelColor(x, y).alpha(), 0);
}

TEST_F(WaveformImages, TilesAreWidenedOnTheLeftByAWholeNumberOfPixels)
{
    writeWAV(path("b.wav"), 1, 4000);
    auto source = open(path("b.wav"));
    PeaksManager& manager = *source->peaksManager();
    struct TileCase {
        double framesPerPixel;
        std::int64_t from, to;
        int tileWidth;
        double validX;
    };
    // In the first case 200 frames at 2 a pixel fill 100 pixels, and 3 more pixels reach back 6
    // frames to 994. At 0.5 a frame takes 2 pixels, so 3 pixels would split one; the tile grows by
    // 4, which is 2 frames. From frame 0 there is nothing to the left and no widening. The valid
    // rectangle starts after the added pixels and is always 100 wide.
    const TileCase cases[] = {
        { 2, 1000, 1199, 103, 3 },
        { 2, 2, 201, 101, 1 }, // not enough frames before the start for 3 pixels
        { 1, 0, 99, 100, 0 },
        { 0.5, 1000, 1049, 104, 4 },
        { 0.25, 1000, 1024, 104, 4 },
    };
    for (const TileCase& c : cases) {
        SCOPED_TRACE(c.framesPerPixel);
        QRectF valid;
        const AppKit::Image tile
            = manager.waveformTile(QSizeF(100, 10), c.framesPerPixel, 1.0f, 0, c.from, c.to, &valid);
        EXPECT_EQ(tile.size(), QSizeF(c.tileWidth, 10));
        EXPECT_EQ(valid, QRectF(c.validX, 0, 100, 10));
    }

    QString reported;
    // The handler writes to a local by reference, so it has to be taken off again before the test
    // returns. A value of 1.5 is neither a whole number nor one over a whole number, which must
    // give the message and a null tile.
    Foundation::AssertionHandler::currentHandler().setHandler(
        [&](const QString&, int, const QString& description) { reported = description; });
    EXPECT_TRUE(manager.waveformTile(QSizeF(100, 10), 1.5, 1.0f, 0, 1000, 1149).isNull());
    Foundation::AssertionHandler::currentHandler().setHandler(nullptr);
    EXPECT_EQ(reported, "Peaks Manager - expecting an integer, or 1/integer for framesPerPixel");
}

// Each source drawn keeps its table and its cached image. Drawn one after another, as a list is
// stepped through, the sources keep them within the budget: those drawn longest ago give theirs up,
// and one drawn again builds the same picture from its file.
TEST_F(WaveformImages, OverviewsOfSourcesDrawnInTurnStayWithinTheirBudget)
{
    const QSizeF size(400, 2500); // 4 MB a picture: four fill the budget
    const std::uint64_t pictureBytes = 400 * 2500 * 4;
    writeWAV(path("s.wav"), 2, 4000);
    std::vector<std::shared_ptr<AudioSource>> sources;
    for (int i = 0; i < 12; ++i) {
        // Each source gets a file of its own, so that twelve separate managers compete for the
        // budget.
        const std::string name = path("s" + std::to_string(i) + ".wav");
        std::filesystem::copy_file(path("s.wav"), name);
        sources.push_back(open(name));
    }
    // The deep copy keeps the pixels apart from the cached picture, which is given up later in the
    // test.
    const QImage firstPicture = sources[0]->peaksManager()->waveformImageForSize(size).picture().copy();
    // Source 0 is drawn first again, so after the loop it is the one drawn longest ago. Twelve
    // pictures of 4,000,000 bytes make 48,000,000, far more than the budget holds.
    for (const auto& source : sources)
        EXPECT_FALSE(source->peaksManager()->waveformImageForSize(size).isNull());
    EXPECT_LE(PeaksManager::allOverviewBytes(), PeaksManager::kOverviewBudgetBytes);
    EXPECT_EQ(sources[0]->peaksManager()->overviewBytes(), 0u);
    // At least, not exactly: the table's own bytes count on top of the picture.
    EXPECT_GE(sources.back()->peaksManager()->overviewBytes(), pictureBytes);

    // QImage compares pixels here, not cache keys, so a picture drawn again passes if its content
    // is the same.
    EXPECT_EQ(sources[0]->peaksManager()->waveformImageForSize(size).picture(), firstPicture);
    EXPECT_TRUE(sources[0]->peaksManager()->peaksBuildingIsDone());
}
