// The desktop preview on a virtual X display with two screens: the modes it lists for each, and
// a colour-bar frame it shows, grabbed from the screen and compared with ffmpeg's conversion.
// The preview runs in a child process (this executable again) on the display.

#include "TestScratch.h"
#include "ToolOutput.h"
#include "VirtualDisplay.h"

#include <CoreServices/MacMemory.h>
#include <QuickTime/DesktopPreviewOutput.h>
#include <QuickTime/ImageCompression.h>

#include <TestSkips.h>
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QThread>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace
{

// Two halves run in two processes. DesktopPreviewChild.Run opens the preview component, prints its
// modes and, if a frame file is given, shows that frame. The PreviewOnScreens tests start the
// virtual display, launch the child on it and read its printed lines. MODE lines carry the list,
// SHOWN means the picture can be grabbed, and READY means the work is finished. In the other
// direction the parent signals through a file named "done", which the child waits for before it
// takes the picture down.
constexpr int kShowWidth = 1280;
constexpr int kShowHeight = 720;
// Mode IDs start at 1 and run screen by screen, so ID 3 is the third mode of the first screen, as
// the list expected further down shows.
constexpr long kFirstScreen720p = 3;

// A file that can't be opened gives an empty string, so callers check the size before they index
// into the result.
std::string fileBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), {} };
}

// The child: lists the preview's modes, and with a frame to show, shows it until told to stop.
TEST(DesktopPreviewChild, Run)
{
    const QByteArray frameFile = qgetenv("LW_PREVIEW_FRAME");
    // In an ordinary run of the whole executable this test has no display prepared for it, so it
    // skips unless the parent set the variable.
    if (qEnvironmentVariableIsEmpty("LW_PREVIEW_CHILD"))
        LW_DESIGN_SKIP() << "run by the display tests";
    // Qt reads the platform name while the application object is constructed, so this has to come
    // first.
    qputenv("QT_QPA_PLATFORM", "xcb");
    // QGuiApplication keeps references to argc and argv, which must therefore live as long as it
    // does. All are static, and the application is never deleted.
    static int argc = 1;
    static char name[] = "preview";
    static char* argv[] = { name, nullptr };
    static auto* app = new QGuiApplication(argc, argv);
    (void)app;

    QTRegisterDesktopPreviewOutput();
    ComponentDescription looking { QTVideoOutputComponentType, 'Desk', 'vrdn', 0, 0 };
    ComponentInstance vo = OpenComponent(FindNextComponent(nullptr, &looking));
    ASSERT_NE(vo, nullptr);
    QTAtomContainer list = nullptr;
    ASSERT_EQ(QTVideoOutputGetDisplayModeList(vo, &list), noErr);
    for (short i = 1; i <= QTCountChildrenOfType(list, kParentAtomIsContainer, kQTVODisplayModeItem); ++i) {
        QTAtomID id = 0;
        const QTAtom mode = QTFindChildByIndex(list, kParentAtomIsContainer, kQTVODisplayModeItem, i, &id);
        long size = 0;
        Ptr text = nullptr;
        QTGetAtomDataPtr(list, QTFindChildByIndex(list, mode, kQTVOName, 1, nullptr), &size, &text);
        // The second field reports whether the main-display atom exists at all; its data is not
        // read.
        std::printf("MODE %ld %d %s\n", long(id),
            QTFindChildByIndex(list, mode, kQTVOMainDisplay, 1, nullptr) ? 1 : 0, text);
    }
    QTDisposeAtomContainer(list);

    if (!frameFile.isEmpty()) {
        ASSERT_EQ(QTVideoOutputSetDisplayMode(vo, kFirstScreen720p), noErr);
        ASSERT_EQ(QTVideoOutputBegin(vo), noErr);
        GWorldPtr world = nullptr;
        ASSERT_EQ(QTVideoOutputGetGWorld(vo, &world), noErr);
        std::string frame = fileBytes(frameFile.toStdString());
        // '2vuy' takes two bytes per pixel, so the frame must be exactly 1280 * 720 * 2 = 1843200
        // bytes. A missing or short file stops here, before its memory is wrapped as a picture.
        ASSERT_EQ(frame.size(), size_t(kShowWidth * kShowHeight * 2));
        // Drawn as the output's frames are: through a decompression sequence into its world.
        const Rect bounds { 0, 0, kShowHeight, kShowWidth };
        GWorldPtr source = nullptr;
        // The source world uses the string's own memory, with rows of 1280 * 2 = 2560 bytes, so
        // frame has to outlive it. Its pixel map serves to build the image description.
        ASSERT_EQ(
            QTNewGWorldFromPtr(&source, '2vuy', &bounds, nullptr, nullptr, 0, frame.data(), kShowWidth * 2),
            noErr);
        ImageDescriptionHandle description = nullptr;
        ASSERT_EQ(MakeImageDescriptionForPixMap(GetGWorldPixMap(source), &description), noErr);
        ImageSequence sequence = 0;
        ASSERT_EQ(DecompressSequenceBeginS(&sequence, description, nullptr, 0, world, nullptr, nullptr,
                      nullptr, srcCopy, nullptr, 0, codecNormalQuality, nullptr),
            noErr);
        ASSERT_EQ(
            DecompressSequenceFrameS(sequence, frame.data(), long(frame.size()), 0, nullptr, nullptr), noErr);
        CDSequenceEnd(sequence);
        DisposeHandle(reinterpret_cast<Handle>(description));
        DisposeGWorld(source);
        // The preview window repaints through events on this thread. One second of event handling
        // lets the window appear and the picture be painted before SHOWN is printed.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (std::chrono::steady_clock::now() < until)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        std::printf("SHOWN\n");
        // Standard output is a pipe here and would be buffered. Without the flush the parent would
        // go on waiting for a line already printed.
        std::fflush(stdout);
        const std::filesystem::path done = qgetenv("LW_PREVIEW_DONE").toStdString();
        // Events keep being handled while the parent takes its screenshot. The 30 second limit
        // lets the child finish even if the file never appears.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!std::filesystem::exists(done) && std::chrono::steady_clock::now() < limit)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        EXPECT_EQ(QTVideoOutputEnd(vo), noErr);
    }
    // When only listing, this follows the MODE lines directly; when showing, it comes after the
    // output has ended.
    std::printf("READY\n");
    std::fflush(stdout);
    CloseComponent(vo);
}

// Owns the display, a scratch folder and the child process. A test calls startChild(), reads with
// linesUntil(), and finishes with endChild(), which also checks the exit code.
class PreviewOnScreens : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The child is this same executable with the variable set, so a fixture running there must
        // not start another display and child.
        if (!qEnvironmentVariableIsEmpty("LW_PREVIEW_CHILD"))
            LW_DESIGN_SKIP() << "inside its own child process";
        if (const QStringList missing = lwtest::VirtualDisplay::missingTools({ "Xvfb", "import", "ffmpeg" });
            !missing.isEmpty())
            GTEST_SKIP() << "needs " << missing.join(", ").toStdString()
                         << " (tools/install-deps installs them)";
        // Two X screens, which Qt lists as two. With Xinerama on, Xvfb joins them into one X
        // screen (whose heads overlap) and Qt sees a single screen.
        const QString why = m_display.start(QStringLiteral("1280x1024x24"),
            { QStringLiteral("-screen"), QStringLiteral("1"), QStringLiteral("800x600x24") });
        ASSERT_TRUE(why.isEmpty()) << why.toStdString();
    }

    // With no argument the frame variable is set but empty, which the child takes as a request to
    // list modes only.
    void startChild(const QString& frame = {})
    {
        m_display.startTestsInChild(m_child, m_scratch.path(), QStringLiteral("DesktopPreviewChild.Run"),
            { { QStringLiteral("LW_PREVIEW_CHILD"), QStringLiteral("1") },
                { QStringLiteral("LW_PREVIEW_FRAME"), frame },
                { QStringLiteral("LW_PREVIEW_DONE"),
                    QString::fromStdString((m_scratch / "done").string()) } });
    }

    // The child's lines up to the one that is stop.
    QStringList linesUntil(const QString& stop)
    {
        QStringList lines;
        // A null line means that no more output will come, so the loop records a failure and
        // returns what it has instead of waiting for stop. The stop line itself is consumed and
        // left out.
        for (QString line; (line = lwtest::nextLineOf(m_child)) != stop;) {
            if (line.isNull()) {
                ADD_FAILURE() << "the child ended early: " << m_child.readAllStandardError().toStdString();
                break;
            }
            lines << line;
        }
        return lines;
    }

    // Creating the file releases a child that is holding a picture; a child that only listed modes
    // never looks for it. A failed assertion in the child shows up here as a non-zero exit code,
    // with its error output attached.
    void endChild()
    {
        std::ofstream(m_scratch / "done") << "";
        EXPECT_TRUE(m_child.waitForFinished(30000));
        EXPECT_EQ(0, m_child.exitCode()) << m_child.readAllStandardError().toStdString();
    }

    lwtest::VirtualDisplay m_display;
    lwtest::ScratchDir m_scratch;
    QProcess m_child;
};

TEST_F(PreviewOnScreens, ModesForBothScreensAndOnlyTheFirstIsMain)
{
    startChild();
    const QStringList lines = linesUntil(QStringLiteral("READY"));
    QStringList modes;
    // Other output of the child, such as the test framework's own lines, is passed over. "MODE 3 1
    // Desktop 1 720p" becomes "3 1 Desktop 1 720p" once the five-character prefix is cut.
    for (const QString& line : lines)
        if (line.startsWith(QStringLiteral("MODE ")))
            modes << line.mid(5);
    EXPECT_EQ(modes,
        (QStringList { "1 1 Desktop 1 NTSC", "2 1 Desktop 1 PAL", "3 1 Desktop 1 720p", "4 1 Desktop 1 1080i",
            "5 0 Desktop 2 NTSC", "6 0 Desktop 2 PAL", "7 0 Desktop 2 720p", "8 0 Desktop 2 1080i" }));
    endChild();
}

TEST_F(PreviewOnScreens, ColourBarsShowAsFfmpegConvertsThem)
{
    const std::string frame = (m_scratch / "bars.yuv").string();
    const std::string reference = (m_scratch / "bars.rgb").string();
    const std::string size = std::to_string(kShowWidth) + "x" + std::to_string(kShowHeight);
    // ffmpeg makes both files: the bars as uyvy422, which is the byte order of '2vuy', and then
    // the RGB picture converted from those same bytes. The comparison is thus between two
    // conversions of one input.
    lwtest::commandOutput("ffmpeg -v error -y -f lavfi -i smptebars=size=" + size
        + ":rate=30 -frames:v 1 -pix_fmt uyvy422 -f rawvideo '" + frame + "'");
    lwtest::commandOutput("ffmpeg -v error -y -f rawvideo -pix_fmt uyvy422 -s " + size + " -i '" + frame
        + "' -pix_fmt rgb24 -f rawvideo '" + reference + "'");
    startChild(QString::fromStdString(frame));
    linesUntil(QStringLiteral("SHOWN"));
    // The grab has to fall between SHOWN and endChild(), because the child closes its window once
    // it is released. RGB888 gives three bytes per pixel in the same order as the rgb24 reference.
    const QImage screen
        = m_display.screenshot(m_scratch / "preview-bars.png").convertToFormat(QImage::Format_RGB888);
    endChild();
    ASSERT_GE(screen.width(), kShowWidth);
    ASSERT_GE(screen.height(), kShowHeight);

    // The window sits at the top left of the first screen, so screen pixel (x, y) is compared with
    // frame pixel (x, y). No offset is needed.
    const std::string expected = fileBytes(reference);
    ASSERT_EQ(expected.size(), size_t(kShowWidth * kShowHeight * 3));
    double squares = 0;
    for (int y = 0; y < kShowHeight; ++y) {
        // QImage may pad its rows while the reference file is packed at 1280 * 3 = 3840 bytes a
        // row, so each row's start is found separately for the two.
        const uchar* shown = screen.constScanLine(y);
        for (int x = 0; x < kShowWidth * 3; ++x) {
            // char may be signed; without the cast a sample of 200 could read as -56.
            const double d
                = double(shown[x]) - double(uchar(expected[size_t(y) * kShowWidth * 3 + size_t(x)]));
            squares += d * d;
        }
    }
    const double mse = squares / (double(kShowWidth) * kShowHeight * 3);
    // Equal pictures have a mean square error of 0, which would divide by zero, so 99 stands in.
    // The 35 dB limit allows a mean square error of about 20.6, or roughly 4.5 levels out of 255
    // per sample.
    const double psnr = mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : 99;
    EXPECT_GE(psnr, 35.0);
    std::printf("PSNR %.2f dB\n", psnr);
}

} // namespace
