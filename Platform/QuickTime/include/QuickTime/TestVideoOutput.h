#pragma once
// A video output for tests: its modes, its optional selectors and its sound device are set by the
// test; its clock is the stepped clock. Not a hardware output. Control threads.

#include <QuickTime/VideoOutput.h>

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

private:
    const Configuration m_configuration;
    mutable std::mutex m_mutex;
    long m_begunModeID = 0;
    OutputWorld m_world;
};

} // namespace quicktime
