// The test video output.

#include <AudioUnit/AUComponent.h>
#include <QuickTime/TestVideoOutput.h>
#include <QuickTime/TimeBases.h>

#include <algorithm>

namespace quicktime
{

TestVideoOutput::TestVideoOutput(Configuration configuration)
    : m_configuration(std::move(configuration))
{
}

TestVideoOutput::~TestVideoOutput()
{
    freeWorld();
}

std::vector<VideoOutputMode> TestVideoOutput::displayModes()
{
    return m_configuration.modes;
}

OSErr TestVideoOutput::begin(const VideoOutputMode& mode)
{
    std::lock_guard lock(m_mutex);
    if (mode.width <= 0 || mode.height <= 0)
        return paramErr;
    // Room for four bytes a pixel serves every format a test names.
    const long rowBytes = long(mode.width) * 4;
    m_pixels.assign(size_t(rowBytes) * size_t(mode.height), 0);
    const Rect bounds { 0, 0, short(mode.height), short(mode.width) };
    const OSErr status = QTNewGWorldFromPtr(
        &m_world, mode.pixelType, &bounds, nullptr, nullptr, 0, m_pixels.data(), rowBytes);
    if (status != noErr) {
        m_world = nullptr;
        return status;
    }
    m_begunModeID = mode.id;
    return noErr;
}

void TestVideoOutput::end()
{
    std::lock_guard lock(m_mutex);
    freeWorld();
    m_begunModeID = 0;
}

void TestVideoOutput::freeWorld()
{
    if (m_world)
        DisposeGWorld(m_world);
    m_world = nullptr;
}

GWorldPtr TestVideoOutput::gworld()
{
    std::lock_guard lock(m_mutex);
    return m_world;
}

Component TestVideoOutput::clock()
{
    ComponentDescription d { clockComponentType, kSteppedClockSubType, kAudioUnitManufacturer_System, 0, 0 };
    return FindNextComponent(nullptr, &d);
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
