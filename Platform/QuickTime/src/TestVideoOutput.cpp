// The test video output.

#include <QuickTime/TestVideoOutput.h>
#include <QuickTime/TimeBases.h>

#include <algorithm>

namespace quicktime
{

TestVideoOutput::TestVideoOutput(Configuration configuration)
    : m_configuration(std::move(configuration))
{
}

TestVideoOutput::~TestVideoOutput() = default;

std::vector<VideoOutputMode> TestVideoOutput::displayModes()
{
    return m_configuration.modes;
}

OSErr TestVideoOutput::begin(const VideoOutputMode& mode)
{
    std::lock_guard lock(m_mutex);
    // Room for four bytes a pixel serves every format a test names.
    const OSErr status = m_world.make(mode.pixelType, mode.width, mode.height, 4);
    if (status != noErr)
        return status;
    m_begunModeID = mode.id;
    return noErr;
}

void TestVideoOutput::end()
{
    std::lock_guard lock(m_mutex);
    m_world.release();
    m_begunModeID = 0;
}

GWorldPtr TestVideoOutput::gworld()
{
    std::lock_guard lock(m_mutex);
    return m_world.world();
}

Component TestVideoOutput::clock()
{
    return systemClock(kSteppedClockSubType);
}

bool TestVideoOutput::implements(SInt16 selector) const
{
    const auto& s = m_configuration.selectors;
    return std::find(s.begin(), s.end(), selector) != s.end();
}

ComponentResult TestVideoOutput::soundOutput(long index, Component* out)
{
    if (!out)
        return paramErr;
    *out = index == 1 ? m_configuration.soundOutput : nullptr;
    return noErr;
}

ComponentResult TestVideoOutput::copyAudioDeviceUID(long index, CFStringRef* out)
{
    if (!out)
        return paramErr;
    *out = nullptr;
    if (index == 1 && !m_configuration.audioDeviceUID.empty())
        *out = CFStringCreateWithCString(
            nullptr, m_configuration.audioDeviceUID.c_str(), kCFStringEncodingUTF8);
    return noErr;
}

long TestVideoOutput::begunModeID() const
{
    std::lock_guard lock(m_mutex);
    return m_begunModeID;
}

} // namespace quicktime
