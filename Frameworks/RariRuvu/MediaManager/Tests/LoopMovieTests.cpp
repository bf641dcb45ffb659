// The movie wrapper over movies made by ffmpeg: the frame grid of each rate and track time
// scale, checked against ffprobe, positioning, and following the source offline and online.

#include "AudioSourceTestSupport.h"

#include "LoopMovie.h"
#include "VideoSource.h"

#include <Foundation/NotificationCenter.h>
#include <MovieFixtures.h>

#include <filesystem>
#include <fstream>
#include <map>

namespace fs = std::filesystem;

namespace
{

// A small testsrc movie at that rate, with the track time scale given (empty: ffmpeg's own).
std::string gridMovie(const std::string& rate, const std::string& timescale, const std::string& seconds = "1")
{
    // Shared by the whole test process, so a movie made for one test is found again by a later
    // call with the same arguments. Tests that change a file must work on a copy or make their
    // own.
    static lwtest::ScratchDir* dir = new lwtest::ScratchDir(); // lives until exit
    std::string name = rate + "-" + timescale + "-" + seconds + ".mov";
    // The rate may be a fraction whose slash would read as a directory: "24000/1001" with an empty
    // time scale and one second becomes "24000_1001--1.mov".
    std::replace(name.begin(), name.end(), '/', '_');
    const std::string path = (dir->path() / name).string();
    // The file name holds all three arguments, so an existing file already has the wanted content
    // and ffmpeg runs once per combination.
    if (!fs::exists(path))
        lwtest::commandOutput("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=96x64:rate=" + rate
            + ":d=" + seconds + " -c:v mpeg4 "
            + (timescale.empty() ? "" : "-video_track_timescale " + timescale) + " '" + path + "'");
    return path;
}

class LoopMovieTest : public audiotest::AudioSourceTest
{
protected:
    void SetUp() override
    {
        audiotest::AudioSourceTest::SetUp();
        audiotest::eventLoopApp();
    }
    // gtest builds a new fixture for each test, so this scope opens before SetUp and closes after
    // the test, along with the base class's state.
    mediatest::RegistryScope registry;
};

} // namespace

// Whole rates get a scale of 100 units per frame whatever the track uses: 25 fps in a 600 track
// still ends at 2500 and 100. The NTSC rates keep the track's scale and fit the frame to it: at
// 2997, 30 fps takes 100 units and 24 fps takes 125.
TEST_F(LoopMovieTest, FrameGridFollowsTheTrackTimeScaleAndRate)
{
    const struct {
        const char* rate;
        const char* timescale;
        int framebase;
        bool ntsc;
        int scale; // 0: the track's own time scale
        int frameDuration;
        double frameRate;
    } cases[] = {
        { "24000/1001", "", 24, true, 0, 1001, 24 / 1.001 },
        { "24", "", 24, false, 2400, 100, 24 },
        { "25", "", 25, false, 2500, 100, 25 },
        { "30000/1001", "", 30, true, 0, 1001, 30 / 1.001 },
        { "30", "", 30, false, 3000, 100, 30 },
        { "60000/1001", "", 60, true, 0, 1001, 60 / 1.001 },
        { "30000/1001", "30000", 30, true, 30000, 1001, 30 / 1.001 },
        { "30000/1001", "2997", 30, true, 2997, 100, 30 / 1.001 },
        { "24000/1001", "2997", 24, true, 2997, 125, 24 / 1.001 },
        { "25", "600", 25, false, 2500, 100, 25 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.rate) + " at " + c.timescale);
        const std::string path = gridMovie(c.rate, c.timescale);
        const auto probed = lwtest::MovieFixtures::probe(path).at(0);
        // ffprobe prints the time base as a fraction such as "1/30000"; skipping two characters
        // leaves the denominator, which holds as long as the numerator is 1.
        const int trackScale = std::stoi(probed.at("time_base").substr(2));
        const auto source = VideoSource::initWithPath(QString::fromStdString(path));
        ASSERT_TRUE(source);
        const auto movie = source->movie();
        EXPECT_EQ(movie->framebase(), c.framebase);
        EXPECT_EQ(movie->ntscrate(), c.ntsc);
        // Rows with scale 0 leave the choice of time scale to ffmpeg, so the expected value comes
        // from the probe instead of a fixed number.
        EXPECT_EQ(movie->movieScale(), c.scale ? c.scale : trackScale);
        EXPECT_EQ(movie->frameDuration(), c.frameDuration);
        // The tolerance is tight enough to tell the exact rate from the quotient of scale and
        // duration: 2997 / 100 is 29.97, while 30 / 1.001 is about 29.97003.
        EXPECT_NEAR(movie->frameRate(), c.frameRate, 1e-9);
        EXPECT_EQ(movie->movieDurationInFrames(), std::stoi(probed.at("nb_frames")));
        // A hundredth of a second is less than one frame even at 60 fps, so a length wrong by a
        // whole frame fails.
        EXPECT_NEAR(movie->duration(), std::stod(probed.at("duration")), 0.01);
        EXPECT_EQ(movie->width(), 96);
        EXPECT_EQ(movie->height(), 64);
        EXPECT_EQ(movie->squarePixelBounds(), QRectF(0, 0, 96, 64));
        EXPECT_EQ(movie->frameNumberToMovieTime(3), 3 * c.frameDuration);
        // Times inside a frame round down to it: with 100 units per frame, 99 is still frame 0 and
        // 500 is the start of frame 5.
        EXPECT_EQ(movie->movieTimeToFrameNumber(c.frameDuration - 1), 0);
        EXPECT_EQ(movie->movieTimeToFrameNumber(c.frameDuration * 5), 5);
    }
}

// A rate between whole numbers goes up to the next one and is reported as that, not as 12.5. A
// grid frame then lasts 100/1300, about 0.077 seconds, against 0.08 for a picture in the file, so
// grid frames and pictures don't line up one to one.
TEST_F(LoopMovieTest, TwelveAndAHalfFramesTakeTheGridOfThirteen)
{
    const auto source = VideoSource::initWithPath(QString::fromStdString(gridMovie("12.5", "", "2")));
    ASSERT_TRUE(source);
    const auto movie = source->movie();
    EXPECT_EQ(movie->framebase(), 13);
    EXPECT_FALSE(movie->ntscrate());
    EXPECT_EQ(movie->movieScale(), 1300);
    EXPECT_EQ(movie->frameDuration(), 100);
    EXPECT_DOUBLE_EQ(movie->frameRate(), 13.0);
}

TEST_F(LoopMovieTest, AnUnknownRateKeepsTheMediaScaleAndOneSampleAsTheFrame)
{
    const auto source = VideoSource::initWithPath(QString::fromStdString(gridMovie("25", "600")));
    ASSERT_TRUE(source);
    const auto movie = source->movie();
    // Opening the movie has already set the 2500 grid of 25 fps; this call replaces it on the live
    // movie. In the track's 600 units one picture lasts 600 / 25 = 24, which becomes the frame, so
    // time 240 is frame 10. The framebase stays at 25.
    movie->setInfoForRate(CRate::kUnknown);
    EXPECT_EQ(movie->movieScale(), 600);
    EXPECT_EQ(movie->frameDuration(), 24);
    EXPECT_EQ(movie->framebase(), 25);
    EXPECT_EQ(movie->movieTimeToFrameNumber(240), 10);
}

// The result tells whether the position changed. From 2.0 with a tolerance of 0.5, a request for
// 2.3 is near enough and leaves the movie at 2.0, while 2.6 is carried out.
TEST_F(LoopMovieTest, SetCurrentTimeMovesUnlessWithinTheTolerance)
{
    const auto source = VideoSource::initWithPath(QString::fromStdString(gridMovie("25", "", "3")));
    ASSERT_TRUE(source);
    const auto movie = source->movie();
    const struct {
        double from;
        double to;
        double tolerance;
        bool moves;
    } cases[] = {
        { 0.1, 0.3, 0.5, true }, // below the tolerance itself: any other time moves
        { 2.0, 2.3, 0.5, false }, { 2.0, 2.6, 0.5, true }, { 1.0, 1.0, 0.0, false },
        { 1.0, 99.0, 0.0, true }, // clamped to the end
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.to);
        movie->setCurrentTime(c.from);
        // The rows share one movie, so each must really begin at its own start time; otherwise the
        // distance tested against the tolerance would depend on the row before.
        ASSERT_NEAR(movie->currentTime(), c.from, 0.01);
        EXPECT_EQ(movie->setCurrentTime(c.to, c.tolerance), c.moves);
        // A refused move must leave the old position, not a partly adjusted one. A request for 99
        // seconds counts as a move and lands on the movie's end at about 3.
        EXPECT_NEAR(movie->currentTime(), c.moves ? std::min(c.to, movie->duration()) : c.from, 0.01);
    }
}

// The picture shrinks to fit with its proportions kept but isn't enlarged: a 200 by 200 rect still
// gives 96 by 64. For 100 by 20 the height decides, 20 / 64 = 0.3125, giving 30 by 20. For 50 by
// 50 the height of 33.3 comes out as the whole number 33. An empty rect gives an empty size.
TEST_F(LoopMovieTest, RecommendedImageSizeFitsTheNaturalSizeIntoTheRect)
{
    const auto source = VideoSource::initWithPath(QString::fromStdString(gridMovie("25", "")));
    ASSERT_TRUE(source);
    const auto movie = source->movie();
    const struct {
        QRectF rect;
        QSizeF size;
    } cases[] = {
        { QRectF(0, 0, 200, 200), QSizeF(96, 64) },
        { QRectF(0, 0, 48, 100), QSizeF(48, 32) },
        { QRectF(0, 0, 100, 20), QSizeF(30, 20) },
        { QRectF(0, 0, 50, 50), QSizeF(50, 33) },
        { QRectF(0, 0, 0, 0), QSizeF(0, 0) },
    };
    for (const auto& c : cases)
        EXPECT_EQ(movie->recommendedImageSizeForRect(c.rect), c.size)
            << c.rect.width() << "x" << c.rect.height();
}

TEST_F(LoopMovieTest, FollowsTheSourceOfflineAndBackOnline)
{
    const std::string file = path("movie.mov");
    // A private copy keeps the shared movie out of the offline and online switching.
    fs::copy_file(gridMovie("25", ""), file);
    const auto source = VideoSource::initWithPath(QString::fromStdString(file));
    ASSERT_TRUE(source);
    const auto movie = source->movie();
    // Counts by notification name. Reading a name that was never posted gives 0, so a missing
    // notification shows up as a wrong count.
    std::map<QString, int> posted;
    // Passing the movie as the sender limits the observer to this movie's notifications. The name
    // is captured by value because the loop variable ends with each pass.
    for (const QString& name : { LoopMovieDidGoOnlineNotification, LoopMovieWillGoOfflineNotification })
        Foundation::NotificationCenter::defaultCenter().addObserver(
            this, name, movie.get(), [&posted, name](const auto&) { ++posted[name]; });
    // In both calls here the result is true when the source ends up online, so false is the
    // expected answer to going offline. The count is read straight after, which requires the
    // notification to be delivered before the call returns.
    EXPECT_FALSE(source->setOffline(true));
    EXPECT_EQ(posted[LoopMovieWillGoOfflineNotification], 1);
    EXPECT_TRUE(movie->isOffline());
    EXPECT_EQ(movie->QTMovie(), nullptr);
    // With no QuickTime movie behind the wrapper there is nothing to position, so the request is
    // refused instead of being kept for later.
    EXPECT_FALSE(movie->setCurrentTime(0.5));
    // The grid stays as it was.
    EXPECT_EQ(movie->movieScale(), 2500);
    EXPECT_TRUE(source->setOffline(false));
    EXPECT_EQ(posted[LoopMovieDidGoOnlineNotification], 1);
    // Going online must give the same wrapper a usable movie again; the frame count below is read
    // through the pointer obtained before the switch.
    EXPECT_NE(movie->QTMovie(), nullptr);
    EXPECT_EQ(movie->movieDurationInFrames(), 25);
    // The observers hold a reference to the local map, so they have to be gone before this
    // function returns. The checks since registration are all EXPECT, which don't leave early, so
    // this line is reached even when one fails.
    Foundation::NotificationCenter::defaultCenter().removeObserver(this);
}

namespace
{

// Peak signal-to-noise ratio of the image's RGB against RGBA bytes of the same size.
double psnr(const QImage& image, const std::string& rgba)
{
    double squares = 0.0;
    std::size_t count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            // The raw bytes are packed rows of four bytes per pixel without padding: in a 96 wide
            // image, pixel (10, 1) starts at (96 + 10) * 4 = 424. The fourth byte, alpha, is left
            // out of the comparison.
            const std::size_t at = (std::size_t(y) * std::size_t(image.width()) + std::size_t(x)) * 4;
            // Plain char may be signed, and a channel value of 200 would then read as -56; the
            // cast restores the range 0 to 255.
            const int expected[]
                = { std::uint8_t(rgba[at]), std::uint8_t(rgba[at + 1]), std::uint8_t(rgba[at + 2]) };
            const int got[] = { qRed(pixel), qGreen(pixel), qBlue(pixel) };
            for (int c = 0; c < 3; ++c) {
                squares += double(got[c] - expected[c]) * double(got[c] - expected[c]);
                ++count;
            }
        }
    // The mean runs over channels, three per pixel. An image without pixels gives 0 / 0, which is
    // not a number and fails the callers' "at least 40" checks.
    const double mse = squares / double(count);
    // Identical images have no error to divide by, so a fixed 99 stands for a perfect match and
    // stays above the limits used here.
    return mse == 0.0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

} // namespace

TEST_F(LoopMovieTest, StillImagesMatchTheFramesFfmpegDecodes)
{
    const std::string file = gridMovie("25", "", "2");
    const auto source = VideoSource::initWithPath(QString::fromStdString(file));
    ASSERT_TRUE(source);
    const auto movie = source->movie();
    ASSERT_EQ(movie->movieDurationInFrames(), 50);
    // First frame, one in the middle and the last of the 50, so an offset by one at either end
    // shows.
    for (const int n : { 0, 13, 49 }) {
        SCOPED_TRACE(n);
        const QImage image = movie->imageForVideoFrame(n, QSizeF(96, 64));
        ASSERT_FALSE(image.isNull());
        ASSERT_EQ(image.size(), QSize(96, 64));
        // The comma inside eq() is escaped because ffmpeg separates filters with commas, and the
        // single quotes keep the shell from taking the backslash.
        const std::string expected = lwtest::commandOutput("ffmpeg -nostdin -v error -i '" + file
            + "' -vf 'select=eq(n\\," + std::to_string(n) + ")' -frames:v 1 -pix_fmt rgba -f rawvideo -");
        // psnr indexes these bytes without a range check, so a short or empty answer from ffmpeg
        // has to stop the test here.
        ASSERT_EQ(expected.size(), std::size_t(96 * 64 * 4));
        // 40 dB allows a mean squared error of about 6.5, or some 2.5 levels per channel: room for
        // differing colour conversion, but too little for a neighbouring testsrc frame to be
        // expected to pass.
        EXPECT_GE(psnr(image, expected), 40.0);
    }
    // The length in frames still shows the last position; past it the image is black.
    EXPECT_GE(psnr(movie->imageForVideoFrame(50, QSizeF(96, 64)),
                  lwtest::commandOutput("ffmpeg -nostdin -v error -i '" + file
                      + "' -vf 'select=eq(n\\,49)' -frames:v 1 -pix_fmt rgba -f rawvideo -")),
        40.0);
    const QImage past = movie->imageForVideoFrame(51, QSizeF(96, 64));
    ASSERT_FALSE(past.isNull());
    EXPECT_EQ(past.pixel(10, 10), qRgb(0, 0, 0));
    // The bottom right corner shows that the black image has the full requested size too.
    EXPECT_EQ(past.pixel(95, 63), qRgb(0, 0, 0));
    // Sizes below one pixel and an offline source answer nothing.
    EXPECT_TRUE(movie->imageForVideoFrame(0, QSizeF(0.5, 100)).isNull());
    EXPECT_TRUE(movie->imageForVideoFrame(0, QSizeF(100, 0.9)).isNull());
    EXPECT_FALSE(source->setOffline(true));
    EXPECT_TRUE(movie->imageForVideoFrame(0, QSizeF(96, 64)).isNull());
}

TEST_F(LoopMovieTest, RenderingPastTheEndFillsTheTargetWorldWithBlack)
{
    const auto source = VideoSource::initWithPath(QString::fromStdString(gridMovie("25", "")));
    ASSERT_TRUE(source);
    const auto movie = source->movie();
    const struct {
        OSType format;
        // '2vuy' stores Cb, Y, Cr, Y, and video black is chroma 0x80 with luma 0x10, so zeros
        // would not be black there. In ARGB the alpha byte is expected to be zero as well.
        std::uint8_t black[4];
    } cases[] = {
        { '2vuy', { 0x80, 0x10, 0x80, 0x10 } },
        { k32ARGBPixelFormat, { 0, 0, 0, 0 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        // Room for 8 rows of 64 bytes. The filler 0x55 occurs in neither black pattern, so a byte
        // left unwritten is noticed.
        std::vector<std::uint8_t> pixels(16 * 4 * 8, 0x55);
        // A QuickDraw Rect lists top, left, bottom, right: this one is 16 wide and 8 high.
        const Rect bounds { 0, 0, 8, 16 };
        GWorldPtr world = nullptr;
        // The world draws straight into the vector, with 64 bytes per row. Sixteen '2vuy' pixels
        // need just 32 of them, so the check of the whole buffer also demands that the rest of
        // each row is filled.
        ASSERT_EQ(
            QTNewGWorldFromPtr(&world, c.format, &bounds, nullptr, nullptr, 0, pixels.data(), 64), noErr);
        movie->setTargetGWorld(world);
        // Frames count from 0, so the length in frames is the first number past the end. Here it
        // already gives black, whereas imageForVideoFrame still shows the last picture at that
        // number.
        movie->getVideoForFrameNumber(movie->movieDurationInFrames());
        for (std::size_t i = 0; i < pixels.size(); ++i)
            ASSERT_EQ(pixels[i], c.black[i % 4]) << i;
        // A frame inside the movie draws the picture.
        movie->getVideoForFrameNumber(3);
        EXPECT_NE(std::count(pixels.begin(), pixels.end(), c.black[1]), std::ptrdiff_t(pixels.size() / 4));
        // The movie must let go of the world before it is disposed, or it would keep a target that
        // no longer exists.
        movie->setTargetGWorld(nullptr);
        DisposeGWorld(world);
    }
}

TEST_F(LoopMovieTest, TargetRectSetsTheMovieBoxWhenTheSizeChanges)
{
    const auto source = VideoSource::initWithPath(QString::fromStdString(gridMovie("25", "")));
    ASSERT_TRUE(source);
    const auto movie = source->movie();
    // The box takes the size and drops the origin: a target at (5, 7) still draws from (0, 0) in
    // the world.
    EXPECT_TRUE(movie->setTargetRect(QRectF(5, 7, 48, 32)));
    Rect box {};
    GetMovieBox(movie->QTMovie(), &box);
    EXPECT_EQ(box.left, 0);
    EXPECT_EQ(box.top, 0);
    EXPECT_EQ(box.right, 48);
    EXPECT_EQ(box.bottom, 32);
    // A new origin alone is no change.
    EXPECT_FALSE(movie->setTargetRect(QRectF(0, 0, 48, 32)));
    // The refused call stores nothing, so the old origin is still reported.
    EXPECT_EQ(movie->targetRect(), QRectF(5, 7, 48, 32));

    // The frame fills the box and leaves the rest of a larger world alone.
    std::vector<std::uint8_t> pixels(96 * 4 * 64, 0x55);
    const Rect bounds { 0, 0, 64, 96 };
    GWorldPtr world = nullptr;
    ASSERT_EQ(
        QTNewGWorldFromPtr(&world, k32ARGBPixelFormat, &bounds, nullptr, nullptr, 0, pixels.data(), 96 * 4),
        noErr);
    movie->setTargetGWorld(world);
    movie->getVideoForFrameNumber(2);
    // Takes a half-open pixel range and looks at all four bytes of each pixel, in rows of 96 * 4 =
    // 384 bytes; one changed byte is enough to answer false.
    auto untouched = [&](int x0, int y0, int x1, int y1) {
        for (int y = y0; y < y1; ++y)
            for (int x = 4 * x0; x < 4 * x1; ++x)
                if (pixels[std::size_t(y) * 96 * 4 + std::size_t(x)] != 0x55)
                    return false;
        return true;
    };
    EXPECT_FALSE(untouched(0, 0, 48, 32));
    // The strip to the right at full height and the part below the picture together cover
    // everything outside the 48 by 32 box.
    EXPECT_TRUE(untouched(48, 0, 96, 64));
    EXPECT_TRUE(untouched(0, 32, 48, 64));
    movie->setTargetGWorld(nullptr);
    DisposeGWorld(world);

    EXPECT_FALSE(source->setOffline(true));
    // The size differs from the stored one, yet the answer is false: offline there is no movie
    // whose box could be set.
    EXPECT_FALSE(movie->setTargetRect(QRectF(0, 0, 10, 10)));
}

TEST_F(LoopMovieTest, DescriptionIsACopyAndMpegTwoIsDescribedAsDecodedFrames)
{
    // A plain movie hands out copies of its stored description.
    const auto plain = VideoSource::initWithPath(QString::fromStdString(gridMovie("25", "")));
    ASSERT_TRUE(plain);
    const auto plainMovie = plain->movie();
    // Each call returns a new handle that the caller must dispose.
    ImageDescriptionHandle first = plainMovie->imageDescriptionHandle();
    ImageDescriptionHandle second = plainMovie->imageDescriptionHandle();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(*first, *second);
    EXPECT_EQ((*first)->cType, plainMovie->videoFormat());
    EXPECT_EQ((*first)->width, 96);
    DisposeHandle(reinterpret_cast<Handle>(first));
    // Read after the first handle is gone, which works only if the two share no storage.
    EXPECT_EQ((*second)->height, 64);
    DisposeHandle(reinterpret_cast<Handle>(second));

    // 'm2v ' pictures take the grid of the timecode rate and a '2vuy' description of their size.
    lwtest::ScratchDir dir;
    const std::string path = (dir.path() / "m2v.mov").string();
    lwtest::commandOutput(
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=96x64:rate=25:d=1 -c:v mpeg2video '" + path
        + "'");
    {
        // Changes the codec tag in place from "m2v1" to "m2v ". The length stays the same, so no
        // offset in the file moves. The block closes the stream, and so writes the byte out,
        // before the movie is opened.
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        // Reading through the buffer iterator leaves the stream's state flags alone, so the seek
        // and write below still work after the end was reached.
        std::string bytes((std::istreambuf_iterator<char>(file)), {});
        const std::size_t at = bytes.find("m2v1");
        ASSERT_NE(at, std::string::npos);
        file.seekp(std::streamoff(at + 3));
        file.put(' ');
    }
    const auto source = VideoSource::initWithPath(QString::fromStdString(path));
    ASSERT_TRUE(source);
    const auto movie = source->movie();
    EXPECT_EQ(movie->videoFormat(), OSType('m2v '));
    EXPECT_EQ(movie->framebase(), 25);
    EXPECT_EQ(movie->movieScale(), 2500);
    EXPECT_EQ(movie->frameDuration(), 100);
    ImageDescriptionHandle description = movie->imageDescriptionHandle();
    ASSERT_NE(description, nullptr);
    EXPECT_EQ((*description)->cType, OSType('m2v '));
    EXPECT_EQ((*description)->width, 96);
    EXPECT_EQ((*description)->height, 64);
    EXPECT_EQ((*description)->depth, 24);
    // 192 bytes per row is two for each of the 96 pixels, the size of an uncompressed frame: 12288
    // bytes. The type above nevertheless remains the file's own 'm2v '.
    EXPECT_EQ((*description)->dataSize, 64 * 192);
    DisposeHandle(reinterpret_cast<Handle>(description));
}

TEST_F(LoopMovieTest, PosterTimeFollowsTheMovieScale)
{
    const auto source = VideoSource::initWithPath(QString::fromStdString(gridMovie("25", "", "3")));
    ASSERT_TRUE(source);
    const auto movie = source->movie();
    EXPECT_DOUBLE_EQ(movie->posterTime(), 0.0);
    // In the scale of 2500 this is 7500 / 2 = 3750 units, read back as 1.5 seconds.
    SetMoviePosterTime(movie->QTMovie(), 3 * movie->movieScale() / 2);
    EXPECT_DOUBLE_EQ(movie->posterTime(), 1.5);
    // A written movie keeps its poster, and the poster stays on its second in another scale.
    const std::string written = path("poster.mov");
    source->sourceRef()->movie()->flattenToFile(mediatest::fileURL(written), 0);
    const auto reopened = VideoSource::initWithPath(QString::fromStdString(written));
    ASSERT_TRUE(reopened);
    EXPECT_DOUBLE_EQ(reopened->movie()->posterTime(), 1.5);
    SetMovieTimeScale(movie->QTMovie(), 600);
    // The poster is converted with the scale: 1.5 seconds at 600 units is 900.
    EXPECT_EQ(GetMoviePosterTime(movie->QTMovie()), 900);
    EXPECT_FALSE(source->setOffline(true));
    EXPECT_DOUBLE_EQ(movie->posterTime(), 0.0);
}

TEST_F(LoopMovieTest, MarkerImagesOfVideoTypesAreFramesOfTheFirstVideo)
{
    // Adds a video to the fake container, which by itself answers null for the first video source.
    struct WithVideo : FakeMarkerContainer {
        std::shared_ptr<VideoSource> video;
        std::shared_ptr<Foundation::Object> firstVideoSource() const override { return video; }
    } container;
    container.video = VideoSource::initWithPath(QString::fromStdString(gridMovie("25", "", "2")));
    ASSERT_TRUE(container.video);
    const auto movie = container.video->movie();
    const QSizeF natural = movie->naturalBounds().size();
    ASSERT_EQ(natural, QSizeF(96, 64));

    auto byVideoPosition = std::make_shared<TimelineMarker>(std::uint8_t(1));
    byVideoPosition->setMarkerContainer(&container);
    byVideoPosition->setImageType(TimelineMarker::kVideoPositionImageType);
    // This marker's picture comes from its own video time, 0.52 * 25 = frame 13, with no position
    // set on the marker.
    byVideoPosition->setImageVideoPosition(0.52);
    auto byPosition = std::make_shared<TimelineMarker>(std::uint8_t(1));
    byPosition->setMarkerContainer(&container);
    byPosition->setMarkerUnit(1);
    // Compared below with the frame at 1.2 seconds, number 30. If the position were taken as
    // beats, the container's tempo of 120 would turn it into 0.6 seconds and another frame.
    byPosition->setPosition(1.2);
    byPosition->setImageType(TimelineMarker::kMarkerPositionImageType);

    const QImage first = byVideoPosition->image().picture();
    const QImage second = byPosition->image().picture();
    ASSERT_FALSE(first.isNull());
    ASSERT_FALSE(second.isNull());
    EXPECT_EQ(first, movie->imageForTime(0.52, natural));
    EXPECT_EQ(second, movie->imageForTime(1.2, natural));
    // Guards against both markers falling back to one and the same picture.
    EXPECT_NE(first, second);

    // Without video there is no frame.
    FakeMarkerContainer plain;
    byPosition->setMarkerContainer(&plain);
    byPosition->setPosition(1.6);
    EXPECT_TRUE(byPosition->image().picture().isNull());
}
