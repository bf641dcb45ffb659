// The test video output.

#include <QuickTime/TestVideoOutput.h>
#include <QuickTime/TimeBases.h>

#include <QuickTime/ImageCompression.h>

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
    GWorldPtr world = nullptr;
    {
        std::lock_guard lock(m_mutex);
        // Room for four bytes a pixel serves every format a test names.
        const OSErr status = m_world.make(mode.pixelType, mode.width, mode.height, 4);
        // A failed make returns before the mode ID and the recorded frames are changed.
        if (status != noErr)
            return status;
        m_begunModeID = mode.id;
        m_frames.clear();
        world = m_world.world();
    }
    // Outside our lock: the observers' lock is held while frameDrawn takes ours.
    QTSetPortDrawnProc(world, frameDrawn, this);
    return noErr;
}

void TestVideoOutput::end()
{
    // gworld() takes and drops the lock by itself. Holding it across this call would deadlock,
    // because a frameDrawn in progress needs the lock to finish.
    if (GWorldPtr world = gworld())
        QTSetPortDrawnProc(world, nullptr, nullptr); // waits for a record in progress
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
    // The same clock that frameDrawn reads, so recorded times follow its steps.
    return systemClock(kSteppedClockSubType);
}

bool TestVideoOutput::implements(SInt16 selector) const
{
    const auto& s = m_configuration.selectors;
    return std::find(s.begin(), s.end(), selector) != s.end();
}

ComponentResult TestVideoOutput::soundOutput(long index, Component* out)
{
    // Only index 1 can name a component. Other indexes give null with noErr, so a caller must test
    // the result and not just the status.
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

OSErr TestVideoOutput::frameDrawn(CGrafPtr port, OSErr status, SInt64 displayTime, long scale, void* refCon)
{
    // The clock is read before the lock is taken. If it cannot be opened, now stays zeroed and the
    // frame's time is recorded as 0.
    auto* self = static_cast<TestVideoOutput*>(refCon);
    TimeRecord now {};
    if (ComponentInstance clock = OpenComponent(systemClock(kSteppedClockSubType))) {
        ClockGetTime(clock, &now);
        CloseComponent(clock);
    }
    const UInt64 ticks = (UInt64(now.value.hi) << 32) | now.value.lo;
    std::lock_guard lock(self->m_mutex);
    // A late call for a world that has since been replaced or released records nothing and passes
    // its status through.
    if (port != self->m_world.world())
        return status;
    // FNV-1a over the whole world.
    std::uint64_t digest = 0xcbf29ce484222325ULL;
    const unsigned char* p = self->m_world.pixels();
    for (size_t i = 0; i < self->m_world.byteCount(); ++i)
        digest = (digest ^ p[i]) * 0x100000001b3ULL;
    // The key is the zero-based index of the frame about to be recorded, counted from the last
    // begin. The planned status is both stored and returned.
    const auto failure = self->m_failures.find(self->m_frames.size());
    if (failure != self->m_failures.end())
        status = failure->second;
    // Ticks become nanoseconds in 128 bits, since the product can exceed 64: 300 ticks at scale
    // 600 give 300 * 1000000000 / 600 = 500000000.
    self->m_frames.push_back({ digest, displayTime, scale,
        now.scale > 0 ? UInt64((unsigned __int128)ticks * 1'000'000'000u / UInt64(now.scale)) : 0, status });
    return status;
}

std::vector<TestVideoOutput::RecordedFrame> TestVideoOutput::frames() const
{
    std::lock_guard lock(m_mutex);
    return m_frames;
}

void TestVideoOutput::failFrame(size_t index, OSErr status)
{
    // Planned failures outlast begin, which clears only the frames, so they may be set beforehand.
    // A second call for the same index replaces the first.
    std::lock_guard lock(m_mutex);
    m_failures[index] = status;
}

long TestVideoOutput::begunModeID() const
{
    std::lock_guard lock(m_mutex);
    return m_begunModeID;
}

} // namespace quicktime
