#pragma once
// A video output for tests: its modes, its optional selectors and its sound device are set by the
// test; its clock is the stepped clock. It records each frame drawn into its world and can fail a
// given one. Not a hardware output. Control threads, and the drawing threads for the records.

#include <QuickTime/VideoOutput.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace quicktime
{

class TestVideoOutput : public VideoOutputProvider
{
public:
    struct Configuration {
        std::vector<VideoOutputMode> modes;
        // Answered by the optional selectors the output implements (see implements()).
        std::vector<SInt16> selectors;
        // What CopyIndAudioOutputDeviceUID answers for index 1; empty names no device.
        std::string audioDeviceUID;
        // What GetIndSoundOutput answers for index 1.
        Component soundOutput = nullptr;
    };

    explicit TestVideoOutput(Configuration configuration);
    ~TestVideoOutput() override;

    std::vector<VideoOutputMode> displayModes() override;
    OSErr begin(const VideoOutputMode& mode) override;
    void end() override;
    GWorldPtr gworld() override;
    Component clock() override;
    bool implements(SInt16 selector) const override;
    ComponentResult soundOutput(long index, Component* out) override;
    ComponentResult copyAudioDeviceUID(long index, CFStringRef* out) override;

    // The mode of the running output; 0 while none runs.
    long begunModeID() const;

    struct RecordedFrame {
        std::uint64_t digest = 0; // of the world's pixels after the draw
        SInt64 displayTime = 0; // in scale; 0 for a frame drawn at once
        long scale = 0;
        UInt64 completionNanos = 0; // the stepped clock when the draw ended
        OSErr status = noErr; // what the frame reported
    };
    // The frames drawn since the output began, in order.
    std::vector<RecordedFrame> frames() const;
    // The frame of that index since the output began (0 the first) reports status instead of
    // its own.
    void failFrame(size_t index, OSErr status);

private:
    static OSErr frameDrawn(CGrafPtr port, OSErr status, SInt64 displayTime, long scale, void* refCon);

    const Configuration m_configuration;
    mutable std::mutex m_mutex;
    long m_begunModeID = 0;
    OutputWorld m_world;
    std::vector<RecordedFrame> m_frames;
    std::map<size_t, OSErr> m_failures;
};

} // namespace quicktime
