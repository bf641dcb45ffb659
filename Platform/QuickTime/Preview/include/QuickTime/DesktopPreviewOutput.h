#pragma once
// The desktop preview, video output 'vout' 'Desk' 'vrdn': four modes on every screen, '2vuy'
// pictures shown in a frameless window on the mode's screen, on the host clock; its sound goes
// to the default output device. Not a hardware output. Needs the Qt GUI application; its windows
// live on the GUI thread, and calls from other threads wait for it.

#include <QuickTime/TwoVuyToBGRA.h>
#include <QuickTime/VideoOutput.h>

#include <memory>
#include <mutex>
#include <vector>

class QTimer;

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
    void showFrame();

    std::mutex m_mutex;
    OutputWorld m_world;
    VideoOutputMode m_mode;
    bool m_anamorphic = false;
    std::unique_ptr<PreviewWindow> m_window; // GUI thread
    std::unique_ptr<QTimer> m_timer; // GUI thread
    TwoVuyToBGRA m_converter; // GUI thread
};

} // namespace quicktime

extern "C" {
// Registers the desktop preview once (later calls do nothing).
void QTRegisterDesktopPreviewOutput(void);
}
