// The desktop preview output.

#include <AudioUnit/AUComponent.h>
#include <QuickTime/DesktopPreviewOutput.h>
#include <QuickTime/ImageCompression.h>
#include <QuickTime/TimeBases.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRasterWindow>
#include <QScreen>
#include <QThread>

#include <cmath>

namespace quicktime
{

namespace
{

// Offers a fixed table of four picture shapes on each screen and shows frames for the one chosen.
// begin() makes the drawing world, a black image and the window, and only then installs
// frameDrawn() as observer of the world. Each drawn frame is converted into the image on the
// drawing thread, and a queued update makes the window paint it on the GUI thread. end() undoes
// this in reverse: observer, window, world. m_mutex guards the world, and m_imageLock the image
// shared by the two threads.
struct ModeShape {
    const char* label;
    SInt32 width, height;
    Fixed rate;
};

constexpr ModeShape kShapes[DesktopPreviewOutput::kModesPerScreen] = {
    { "NTSC", 720, 486, 0x001DF854 }, // 29.97
    { "PAL", 720, 576, 25 << 16 },
    { "720p", 1280, 720, 0x003BF0A8 }, // 59.94
    { "1080i", 1920, 1080, 0x001DF854 },
};

// Runs f on the GUI thread and waits for it; false without a GUI application.
template <class F> bool onGuiThread(F&& f)
{
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app)
        return false;
    // A blocking queued call to the thread it is made from would deadlock, so f runs directly
    // there. Since the caller waits in the other case, f may capture its locals by reference.
    if (QThread::currentThread() == app->thread())
        f();
    else
        QMetaObject::invokeMethod(app, std::forward<F>(f), Qt::BlockingQueuedConnection);
    return true;
}

// Stays null if no decompressor is found; displayModes() then leaves the mode's decompressor list
// as it was.
Component twoVuyDecompressor()
{
    Component codec = nullptr;
    FindCodec('2vuy', nullptr, nullptr, &codec);
    return codec;
}

// Standard-definition pixels are not square: the picture takes the width of its shape.
int displayWidth(const VideoOutputMode& mode, bool anamorphic)
{
    // Taller modes keep their own width. For 486 lines the result is 648 at 4:3 or 864 at 16:9;
    // for 576 lines it is 768 or 1024.
    if (mode.height > 576)
        return mode.width;
    return int(std::lround(mode.height * (anamorphic ? 16.0 / 9.0 : 4.0 / 3.0)));
}

} // namespace

class PreviewWindow : public QRasterWindow
{
public:
    explicit PreviewWindow(DesktopPreviewOutput& output)
        : m_output(output)
    {
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        // The target is the whole window, so a 720 pixel wide picture is scaled to the window's
        // 648 when it is drawn.
        m_output.paint(painter, QRect(QPoint(0, 0), size()));
    }

private:
    DesktopPreviewOutput& m_output;
};

DesktopPreviewOutput::DesktopPreviewOutput() = default;

DesktopPreviewOutput::~DesktopPreviewOutput()
{
    end();
}

// Without a GUI application the lambda doesn't run and the list is empty.
std::vector<VideoOutputMode> DesktopPreviewOutput::displayModes()
{
    std::vector<VideoOutputMode> modes;
    onGuiThread([&] {
        const auto screens = QGuiApplication::screens();
        const QScreen* primary = QGuiApplication::primaryScreen();
        const Component codec = twoVuyDecompressor();
        for (int s = 0; s < screens.size(); ++s)
            for (int k = 0; k < kModesPerScreen; ++k) {
                const ModeShape& shape = kShapes[k];
                VideoOutputMode mode;
                // The second screen's 720p mode gets 1 * 4 + 2 + 1 = 7. begin() reverses this with
                // (7 - 1) / 4 = 1 to find the screen, so the two formulas must change together.
                mode.id = s * kModesPerScreen + k + 1;
                mode.name = "Desktop " + std::to_string(s + 1) + " " + shape.label;
                mode.width = shape.width;
                mode.height = shape.height;
                mode.refreshRate = shape.rate;
                mode.pixelType = '2vuy';
                if (codec)
                    mode.decompressors = { codec };
                mode.mainDisplay = screens[s] == primary;
                modes.push_back(std::move(mode));
            }
    });
    return modes;
}

OSErr DesktopPreviewOutput::begin(const VideoOutputMode& mode)
{
    GWorldPtr world = nullptr;
    {
        std::lock_guard lock(m_mutex);
        const OSErr status = m_world.make('2vuy', mode.width, mode.height, 2);
        if (status != noErr)
            return status;
        world = m_world.world();
        m_mode = mode;
        m_anamorphic = false;
    }
    {
        // The image exists at the mode's size before the window does, so the first paint shows
        // black and frameDrawn() has somewhere to write.
        std::lock_guard lock(m_imageLock);
        m_image = QImage(mode.width, mode.height, QImage::Format_RGB32);
        m_image.fill(Qt::black);
    }
    // This stays the result if there is no GUI application or if the screen index is beyond the
    // screens now present. No lock is held during the call, because the GUI thread may need
    // m_imageLock to paint.
    OSErr status = kQTVideoOutputBadModeErr;
    onGuiThread([this, &mode, &status] {
        const auto screens = QGuiApplication::screens();
        const long screenIndex = (mode.id - 1) / kModesPerScreen;
        if (screenIndex < 0 || screenIndex >= screens.size())
            return;
        QScreen* screen = screens[int(screenIndex)];
        m_window = std::make_unique<PreviewWindow>(*this);
        m_window->setFlags(Qt::Window | Qt::FramelessWindowHint);
        m_window->setScreen(screen);
        m_window->setGeometry(
            QRect(screen->geometry().topLeft(), QSize(displayWidth(mode, false), mode.height)));
        m_window->show();
        status = noErr;
    });
    // Without a window the world is of no use, so it is given back and gworld() has none to offer.
    if (status != noErr) {
        std::lock_guard lock(m_mutex);
        m_world.release();
        return status;
    }
    // Each frame shows as soon as it is drawn, which is at its display time.
    QTSetPortDrawnProc(world, frameDrawn, this);
    return noErr;
}

// Runs on the thread that drew the frame. It passes the drawing status through unchanged.
OSErr DesktopPreviewOutput::frameDrawn(CGrafPtr, OSErr status, SInt64, long, void* refCon)
{
    auto* self = static_cast<DesktopPreviewOutput*>(refCon);
    {
        // Both locks are taken together, which avoids a deadlock over their order. The world must
        // not be released, nor the image painted, halfway through a conversion.
        std::scoped_lock lock(self->m_mutex, self->m_imageLock);
        self->m_converter.convert(self->m_world.pixels(), self->m_world.rowBytes(), self->m_image.bits(),
            self->m_image.bytesPerLine(), self->m_mode.width, self->m_mode.height);
    }
    // The window lives until the observer is gone; a repaint queued for it is dropped with it.
    PreviewWindow* window = self->m_window.get();
    // Widgets may only be touched on the GUI thread, and the drawing thread should not wait for a
    // repaint, so the update is queued.
    QMetaObject::invokeMethod(
        window, [window] { window->update(); }, Qt::QueuedConnection);
    return status;
}

void DesktopPreviewOutput::paint(QPainter& painter, const QRect& target)
{
    std::lock_guard lock(m_imageLock);
    painter.drawImage(target, m_image);
}

void DesktopPreviewOutput::end()
{
    // gworld() has let go of m_mutex by the time the observer is removed. Holding it here would
    // deadlock, since the frame being waited for needs it too.
    if (GWorldPtr world = gworld())
        QTSetPortDrawnProc(world, nullptr, nullptr); // waits for a frame being shown
    onGuiThread([this] { m_window.reset(); });
    std::lock_guard lock(m_mutex);
    m_world.release();
}

GWorldPtr DesktopPreviewOutput::gworld()
{
    std::lock_guard lock(m_mutex);
    return m_world.world();
}

Component DesktopPreviewOutput::clock()
{
    return systemClock(kHostClockSubType);
}

bool DesktopPreviewOutput::implements(SInt16 selector) const
{
    return selector == kQTVideoOutputSetAnamorphicSelect;
}

// Resizes only the window; the world and image keep their size, and painting stretches the picture
// to fit. begin() clears the flag, so the choice has to be made again after each one.
ComponentResult DesktopPreviewOutput::setAnamorphic(long mode)
{
    m_anamorphic = mode != 0;
    onGuiThread([this] {
        if (m_window)
            m_window->resize(displayWidth(m_mode, m_anamorphic), m_mode.height);
    });
    return noErr;
}

} // namespace quicktime

extern "C" void QTRegisterDesktopPreviewOutput(void)
{
    static std::once_flag once;
    std::call_once(once, [] {
        quicktime::registerVideoOutput('Desk', kAudioUnitManufacturer_System, 0,
            std::make_shared<quicktime::DesktopPreviewOutput>(), "Desktop preview");
    });
}
