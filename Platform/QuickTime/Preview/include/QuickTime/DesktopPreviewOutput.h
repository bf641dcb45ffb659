#pragma once
// The desktop preview, video output 'vout' 'Desk' 'vrdn': four modes on every screen; each frame
// drawn into its '2vuy' world is shown, converted on the drawing thread, in a frameless window on
// the mode's screen. Host clock; its sound goes to the default output device. Not a hardware output. Needs
// the Qt GUI application; its windows live on the GUI thread, and calls from other threads wait for it.

#include <QuickTime/TwoVuyToBGRA.h>
#include <QuickTime/VideoOutput.h>

#include <QImage>

#include <memory>
#include <mutex>
#include <vector>

class QPainter;
class QRect;

namespace quicktime
{

class PreviewWindow;

class DesktopPreviewOutput : public VideoOutputProvider
{
public:
    // The modes of one screen, in order; their IDs follow screen by screen.
    static constexpr int kModesPerScreen = 4;

    DesktopPreviewOutput();
    ~DesktopPreviewOutput() override;

    std::vector<VideoOutputMode> displayModes() override;
    OSErr begin(const VideoOutputMode& mode) override;
    void end() override;
    GWorldPtr gworld() override;
    Component clock() override;
    bool implements(SInt16 selector) const override;
    // 1 shows the picture at 16:9, 0 at the mode's own shape (4:3 for standard definition).
    ComponentResult setAnamorphic(long mode) override;

private:
    friend class PreviewWindow;
    static OSErr frameDrawn(CGrafPtr port, OSErr status, SInt64 displayTime, long scale, void* refCon);
    void paint(QPainter& painter, const QRect& target); // GUI thread

    std::mutex m_mutex; // the world and mode
    OutputWorld m_world;
    VideoOutputMode m_mode;
    bool m_anamorphic = false;
    std::unique_ptr<PreviewWindow> m_window; // made and destroyed on the GUI thread
    std::mutex m_imageLock;
    QImage m_image; // the picture shown
    TwoVuyToBGRA m_converter; // the drawing thread
};

} // namespace quicktime

extern "C" {
// Registers the desktop preview once (later calls do nothing).
void QTRegisterDesktopPreviewOutput(void);
}
