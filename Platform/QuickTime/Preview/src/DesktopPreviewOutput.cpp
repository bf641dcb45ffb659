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
#include <QTimer>

#include <cmath>

namespace quicktime
{

namespace
{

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
    if (QThread::currentThread() == app->thread())
        f();
    else
        QMetaObject::invokeMethod(app, std::forward<F>(f), Qt::BlockingQueuedConnection);
    return true;
}

Component twoVuyDecompressor()
{
    Component codec = nullptr;
    FindCodec('2vuy', nullptr, nullptr, &codec);
    return codec;
}

// Standard-definition pixels are not square: the picture takes the width of its shape.
int displayWidth(const VideoOutputMode& mode, bool anamorphic)
{
    if (mode.height > 576)
        return mode.width;
    return int(std::lround(mode.height * (anamorphic ? 16.0 / 9.0 : 4.0 / 3.0)));
}

} // namespace

class PreviewWindow : public QRasterWindow
{
public:
    QImage image;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.drawImage(QRect(QPoint(0, 0), size()), image);
    }
};

DesktopPreviewOutput::DesktopPreviewOutput() = default;

DesktopPreviewOutput::~DesktopPreviewOutput()
{
    end();
}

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
    std::lock_guard lock(m_mutex);
    OSErr status = m_world.make('2vuy', mode.width, mode.height, 2);
    if (status != noErr)
        return status;
    m_mode = mode;
    m_anamorphic = false;
    const bool shown = onGuiThread([this, &status] {
        const auto screens = QGuiApplication::screens();
        const long screenIndex = (m_mode.id - 1) / kModesPerScreen;
        if (screenIndex < 0 || screenIndex >= screens.size()) {
            status = kQTVideoOutputBadModeErr;
            return;
        }
        QScreen* screen = screens[int(screenIndex)];
        m_window = std::make_unique<PreviewWindow>();
        m_window->setFlags(Qt::Window | Qt::FramelessWindowHint);
        m_window->setScreen(screen);
        m_window->image = QImage(m_mode.width, m_mode.height, QImage::Format_RGB32);
        m_window->image.fill(Qt::black);
        m_window->setGeometry(
            QRect(screen->geometry().topLeft(), QSize(displayWidth(m_mode, false), m_mode.height)));
        m_window->show();
        m_timer = std::make_unique<QTimer>();
        m_timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(m_timer.get(), &QTimer::timeout, [this] { showFrame(); });
        m_timer->start(int(std::lround(1000.0 * 65536.0 / double(m_mode.refreshRate))));
    });
    if (!shown)
        status = kQTVideoOutputBadModeErr;
    if (status != noErr)
        m_world.release();
    return status;
}

void DesktopPreviewOutput::showFrame()
{
    std::lock_guard lock(m_mutex);
    if (!m_window || !m_world.world())
        return;
    QImage& image = m_window->image;
    m_converter.convert(m_world.pixels(), m_world.rowBytes(), image.bits(), image.bytesPerLine(),
        m_mode.width, m_mode.height);
    m_window->update();
}

void DesktopPreviewOutput::end()
{
    onGuiThread([this] {
        m_timer.reset();
        m_window.reset();
    });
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
