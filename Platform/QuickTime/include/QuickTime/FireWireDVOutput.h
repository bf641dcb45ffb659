#pragma once
// The FireWire DV output, video output 'vout' 'fire' 'vrdn', over the DV handler's sinks: NTSC
// and PAL modes of DV25 and DV50. Like a FireWire device it runs at its own frame clock: while
// begun, a thread writes one DV frame buffer per frame period through the DV handler (whose
// writes the DV frame minder, when installed, fills with picture and sound in place). A buffer
// nothing fills keeps its last picture; it starts black. Its graphics world is a '2vuy' frame of
// the mode. Not a hardware output.

#include <QuickTime/TimeBases.h>
#include <QuickTime/VideoOutput.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace quicktime
{

class FireWireDVOutput : public VideoOutputProvider
{
public:
    // clockSubtype: the 'clok' component that paces the frames ('soun', or 'step' in tests).
    explicit FireWireDVOutput(OSType clockSubtype);
    ~FireWireDVOutput() override;

    std::vector<VideoOutputMode> displayModes() override;
    OSErr begin(const VideoOutputMode& mode) override;
    void end() override;
    GWorldPtr gworld() override;
    Component clock() override;
    bool implements(SInt16 selector) const override;

    // Frames written since the output began.
    long framesWritten() const { return m_framesWritten.load(); }

private:
    void run(TimeScale scale, TimeValue64 duration);
    // The handler, time base and world; the caller holds m_mutex.
    void releaseOutput();

    const OSType m_clockSubtype;
    std::mutex m_mutex;
    OutputWorld m_world;
    std::vector<unsigned char> m_frame; // the DV frame buffer written every period
    ComponentInstance m_handler = nullptr;
    TimeBase m_timeBase = nullptr;
    std::thread m_thread;
    Boolean m_stop = false; // atomic stores only (TimeBaseWaitUntil reads it so)
    std::atomic<long> m_framesWritten { 0 };
};

} // namespace quicktime

extern "C" {
// Registers the FireWire DV output on the host clock once (later calls do nothing).
void QTRegisterFireWireDVOutput(void);
}
