// The on-screen video view: where a frame lands for a visible rectangle, and, in a child process
// on a virtual X display with Mesa, what the view draws: one field of a frame with fields on grey,
// nothing before its first paint, the deferred check on the stepped clock, and a frame that agrees
// with ffmpeg's own decoding.

#include "SteppedVideoClock.h"
#include "VideoController.h"
#include "VideoOpenGLView.h"
#include "ZRKNVideoBuffer.h"

#include <LoopMovie.h>
#include <VideoSource.h>

#include <AudioUnit/Components.h>
#include <CoreServices/MacMemory.h>
#include <Foundation/NotificationCenter.h>
#include <TestScratch.h>
#include <ToolOutput.h>
#include <VirtualDisplay.h>
#include <WidgetsTestApp.h>

#include <QApplication>
#include <QElapsedTimer>

#include <TestSkips.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

namespace
{

// The parent test passes this name to the child run. Where the variable is missing, the on-screen
// suite creates no QApplication and skips its tests, so the parent process never needs a display
// of its own.
constexpr const char* kChildVariable = "LW_VIDEO_VIEW_CHILD";

// The description handle belongs to this helper, not to the buffer made from it, so it is disposed
// before the buffer is returned.
std::shared_ptr<ZRKNVideoBuffer> buffer2vuy(SInt16 width, SInt16 height)
{
    ImageDescriptionHandle description = ZRKNVideoBuffer::imageDescriptionForPixelType('2vuy', width, height);
    auto buffer = ZRKNVideoBuffer::bufferForImageDescription(description);
    DisposeHandle(reinterpret_cast<Handle>(description));
    return buffer;
}

} // namespace

TEST(VideoQuad, TheVisibleRectangleSelectsTheFramesRowsAndColumns)
{
    const auto fields = buffer2vuy(720, 486);
    ASSERT_NE(fields, nullptr);
    ASSERT_TRUE(fields->hasFields());
    ImageDescriptionHandle description = fields->imageDescriptionHandle();
    const double pixelAspect = ZRKNVideoBuffer::pixelAspectRatioForImageDescription(description);
    DisposeHandle(reinterpret_cast<Handle>(description));
    const struct {
        const char* what;
        QRectF visible;
        // The expected s values count frame pixels, 0 to 720, although the texture is 360 texels
        // wide; the t values count rows of one field, 0 to 243. Half the view's height is
        // therefore 121.5 rows.
        float s0, s1, t0, t1;
    } cases[] = {
        { "whole view", QRectF(0, 0, 720, 540), 0, 720, 0, 243 },
        { "lower half", QRectF(0, 270, 720, 270), 0, 720, 121.5f, 243 },
        { "upper half", QRectF(0, 0, 720, 270), 0, 720, 0, 121.5f },
        { "right half", QRectF(360, 0, 360, 540), 360, 720, 0, 243 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const VideoQuad quad = VideoOpenGLView::quadFor(*fields, QSizeF(720, 540), c.visible);
        // A 2vuy pixel takes two bytes, so a row of 720 pixels has 1440 bytes, which make 360
        // texels of four bytes.
        EXPECT_EQ(quad.textureWidth, 360) << "row bytes ÷ 4";
        EXPECT_EQ(quad.textureHeight, 243) << "one field";
        // Two rows of 360 texels: stepping 720 texels from row to row passes over the other
        // field's row in between.
        EXPECT_EQ(quad.rowLengthTexels, 720) << "every other row";
        EXPECT_FLOAT_EQ(quad.s0, c.s0);
        EXPECT_FLOAT_EQ(quad.s1, c.s1);
        EXPECT_FLOAT_EQ(quad.t0, c.t0);
        EXPECT_FLOAT_EQ(quad.t1, c.t1);
        EXPECT_FLOAT_EQ(std::max(quad.x, quad.y), 1.0f) << "fills the view one way";
        // x and y are the shares of the view's width and height that the picture covers, so x ·
        // 720 over y · 540 is its shape on the screen, whichever part of it is visible.
        EXPECT_NEAR(quad.x * 720 / (quad.y * 540), 720 * pixelAspect / 486, 0.01)
            << "at the frame's pixel aspect";
    }
    // Without fields all 240 rows go into the texture, and the row length is the plain 320 · 2 / 4
    // = 160 texels, with nothing passed over.
    const auto progressive = buffer2vuy(320, 240);
    const VideoQuad whole = VideoOpenGLView::quadFor(*progressive, QSizeF(320, 240), QRectF(0, 0, 320, 240));
    EXPECT_EQ(whole.textureHeight, 240);
    EXPECT_EQ(whole.rowLengthTexels, 160);
    EXPECT_FLOAT_EQ(whole.x, 1.0f);
    EXPECT_FLOAT_EQ(whole.y, 1.0f);
}

TEST(VideoOpenGLView, DrawsOnAVirtualDisplayInAChildProcess)
{
    lwtest::VirtualDisplay display;
    const QString why = display.start(QStringLiteral("1024x768x24"));
    // The display answers with a reason when it cannot start; a machine without one skips this
    // test instead of failing it.
    if (!why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    const lwtest::ScratchDir scratch;
    const auto child = display.runTestsInChild(
        scratch.path(), kChildVariable, QStringLiteral("VideoOpenGLViewOnScreen.*"));
    EXPECT_EQ(child.exitCode, 0) << child.output;
    // Skipped tests also leave an exit code of 0, so the count proves that the suite really ran.
    // It has to change with the number of VideoOpenGLViewOnScreen tests.
    EXPECT_NE(child.output.find("[  PASSED  ] 4 tests"), std::string::npos) << child.output;
}

namespace
{

class VideoOpenGLViewOnScreen : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        if (!std::getenv(kChildVariable))
            return;
        // QApplication keeps references to argc and argv for as long as it lives, so these are
        // static and not locals of this function.
        static int argc = 3;
        static char name[] = "video-view-tests";
        static char platform[] = "-platform";
        static char xcb[] = "xcb";
        static char* argv[] = { name, platform, xcb, nullptr };
        new QApplication(argc, argv); // lives until exit
    }
    void SetUp() override
    {
        if (!std::getenv(kChildVariable))
            LW_DESIGN_SKIP() << "runs in the child process of DrawsOnAVirtualDisplayInAChildProcess";
    }
    // The controller goes before its clock: its destructor wakes sleeping threads through the
    // current clock, which must still be the one they sleep on. A null clock then makes the next
    // user get a fresh steady one.
    void TearDown() override
    {
        VideoController::releaseSharedVideoController();
        VideoController::setClock(nullptr);
    }
    std::string movie(const std::string& source, const std::string& options)
    {
        // The running number gives each movie of a test its own file in the scratch directory.
        const std::string path = (scratch.path() / ("m" + std::to_string(made++) + ".mov")).string();
        lwtest::commandOutput(
            "ffmpeg -nostdin -v error -y -f lavfi -i " + source + " " + options + " '" + path + "'");
        return path;
    }
    // Shows the movie's frame in a view of that size and answers the view once it painted.
    std::unique_ptr<VideoOpenGLView> showFrame(const std::string& path, int frame, QSize size)
    {
        // The fixture holds the source, so it outlasts the test body and is still there when
        // TearDown releases the controller that shows its movie.
        m_source = VideoSource::initWithPath(QString::fromStdString(path));
        if (!m_source)
            return nullptr;
        const auto controller = VideoController::sharedVideoController();
        controller->setMovie(m_source->movie());
        controller->setCurrentDisplayFrame(frame);
        auto view = std::make_unique<VideoOpenGLView>();
        view->resize(size);
        view->show();
        // A view becomes the shared one with its first paint, so this wait ends once the window
        // has really been drawn. Running into the limit gives null, which the tests assert
        // against.
        if (!lwtest::spinUntil([&] { return VideoOpenGLView::sharedVideoOpenGLView() == view.get(); }, 10000))
            return nullptr;
        return view;
    }

    lwtest::ScratchDir scratch;
    std::shared_ptr<VideoSource> m_source;
    int made = 0;
};

// One step of rounding is allowed in each channel, so 50 to 52 count as grey and 49 or 53 do not.
bool isGrey(QRgb pixel)
{
    return std::abs(qRed(pixel) - 51) <= 1 && std::abs(qGreen(pixel) - 51) <= 1
        && std::abs(qBlue(pixel) - 51) <= 1;
}

} // namespace

TEST_F(VideoOpenGLViewOnScreen, DrawVideoBeforeTheFirstPaintDrawsNothing)
{
    VideoOpenGLView view;
    view.resize(160, 120);
    // The view has not been shown, so there has been no paint to set it up. The call must leave
    // the shared view, the update time and the controller as they were.
    view.drawVideo();
    QCoreApplication::processEvents();
    EXPECT_EQ(VideoOpenGLView::sharedVideoOpenGLView(), nullptr);
    EXPECT_EQ(view.lastUpdateTime(), 0.0);
    EXPECT_EQ(VideoController::sharedVideoControllerNoAlloc(), nullptr)
        << "only a paint makes the controller";
}

TEST_F(VideoOpenGLViewOnScreen, AFrameWithFieldsDrawsOneFieldAtItsPixelAspectOnGrey)
{
    const auto view
        = showFrame(movie("testsrc=size=720x486:rate=30000/1001:d=1", "-aspect 4:3 -c:v mpeg4 -q:v 2"), 5,
            QSize(900, 540));
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(VideoController::sharedVideoControllerNoAlloc()->videoDecompressionBuffer()->hasFields());
    const QImage image = view->grabFramebuffer();
    EXPECT_EQ(view->lastTextureSize(), QSize(360, 243));
    ASSERT_EQ(image.size(), QSize(900, 540));
    // At 4:3 a picture 540 high is about 720 wide, which leaves bars of some 90 pixels on each
    // side of the 900. Columns 5 and 894 lie in the bars, column 450 in the picture.
    EXPECT_TRUE(isGrey(image.pixel(5, 270))) << "bars at the sides";
    EXPECT_TRUE(isGrey(image.pixel(894, 270)));
    EXPECT_FALSE(isGrey(image.pixel(450, 270))) << "the picture";
}

TEST_F(VideoOpenGLViewOnScreen, ADeferredPaintPostsOnceFromTheCheckOnTheStepClock)
{
    // The display times and the check on the hand-stepped clock.
    VideoController::setClock(std::make_shared<SteppedVideoClock>());
    const auto view = showFrame(movie("testsrc=size=160x120:rate=25:d=1", "-c:v mpeg4"), 3, QSize(160, 120));
    ASSERT_NE(view, nullptr);
    int posted = 0;
    // Added only after showFrame, so that a post made while the first frame is set does not count.
    // The address of posted serves as the observer's identity for the removal below.
    Foundation::NotificationCenter::defaultCenter().addObserver(&posted, LoopVideoDisplayFrameNotification,
        nullptr, [&](const Foundation::Notification&) { ++posted; });

    view->drawVideo(); // a direct draw makes the next ordinary paint a deferred one
    lwtest::spinUntil({}, 300);
    view->update();
    lwtest::spinUntil({}, 300);
    EXPECT_EQ(posted, 0) << "the stepped clock has not moved";
    SteppedClockAdvance(150'000'000);
    EXPECT_TRUE(lwtest::spinUntil([&] { return posted > 0; }));
    // More events get their turn before the count is checked, so that a second post would show up.
    lwtest::spinUntil({}, 200);
    EXPECT_EQ(posted, 1);
    // The handler holds a reference to the local counter, so it must be gone before the test
    // returns.
    Foundation::NotificationCenter::defaultCenter().removeObserver(&posted);
}

TEST_F(VideoOpenGLViewOnScreen, AFrameAgreesWithFfmpegsDecoding)
{
    const std::string path = movie("smptebars=size=320x240:rate=25:d=6", "-c:v mpeg4 -q:v 2");
    // At 25 frames a second frame 120 lies 4.8 seconds into the six-second movie, so the view has
    // to seek well past the start.
    const auto view = showFrame(path, 120, QSize(320, 240));
    ASSERT_NE(view, nullptr);
    const QImage image = view->grabFramebuffer().convertToFormat(QImage::Format_RGB888);
    const std::string reference = lwtest::commandOutput("ffmpeg -nostdin -v error -i '" + path
        + "' -vf \"select=eq(n\\,120),scale=320:240\" -frames:v 1 -pix_fmt rgb24 -f rawvideo -");
    // The loop below indexes this string without further checks, so a short or failed ffmpeg
    // output has to end the test here.
    ASSERT_EQ(reference.size(), size_t(320 * 240 * 3));
    double squares = 0;
    for (int y = 0; y < 240; ++y) {
        const uchar* row = image.constScanLine(y);
        for (int x = 0; x < 320 * 3; ++x) {
            const double d = double(row[x]) - double(uchar(reference[size_t(y * 320 * 3 + x)]));
            squares += d * d;
        }
    }
    const double mse = squares / (320.0 * 240 * 3);
    // Equal pictures would divide by zero, so 99 stands for them. The limit of 30 dB allows a mean
    // square error of about 65, since 65025 / 65 is close to 1000.
    const double psnr = mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
    EXPECT_GE(psnr, 30.0);
}
