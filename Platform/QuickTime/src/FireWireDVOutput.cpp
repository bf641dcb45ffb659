// The FireWire DV output over the DV handler.

#include <AudioUnit/AUComponent.h>
#include <QuickTime/FireWireDVOutput.h>
#include <QuickTime/ImageCompression.h>
#include <QuickTime/IsochronousDataHandler.h>
#include <QuickTime/TimeBases.h>

#include <iterator>

namespace quicktime
{

namespace
{

// One output format. The rate is 16.16 fixed point, so 25 << 16 is 25 frames a second.
struct DVMode {
    const char* name;
    SInt32 width, height;
    Fixed rate;
    CodecType codec;
};

// A mode's id is its position here plus one, so reordering or inserting entries changes the ids
// that displayModes hands out and dvModeOf looks up.
constexpr DVMode kModes[] = {
    { "NTSC DV", 720, 480, 0x001DF854, 'dvc ' }, // 29.97
    { "PAL DV", 720, 576, 25 << 16, 'dvcp' },
    { "NTSC DV50", 720, 480, 0x001DF854, 'dv5n' },
    { "PAL DV50", 720, 576, 25 << 16, 'dv5p' },
};

const DVMode* dvModeOf(long id)
{
    return id >= 1 && id <= long(std::size(kModes)) ? &kModes[id - 1] : nullptr;
}

// The frame as the codec compresses the picture; empty when it cannot.
std::vector<unsigned char> compressFrame(GWorldPtr world, const Rect& bounds, CodecType codec)
{
    PixMapHandle pixels = GetGWorldPixMap(world);
    ImageSequence sequence = 0;
    if (CompressSequenceBegin(&sequence, pixels, nullptr, &bounds, nullptr, 0, codec, nullptr,
            codecNormalQuality, codecNormalQuality, 1, nullptr, 0, nullptr)
        != noErr)
        return {};
    long size = 0;
    std::vector<unsigned char> frame;
    // The buffer is sized for the worst case first and cut to the written length afterwards. Any
    // failure leaves the frame empty, and the sequence is ended on each path from here.
    if (GetCSequenceMaxCompressionSize(sequence, pixels, &size) == noErr && size > 0) {
        frame.resize(size_t(size));
        long written = size;
        if (CompressSequenceFrame(
                sequence, pixels, &bounds, 0, reinterpret_cast<Ptr>(frame.data()), &written, nullptr, nullptr)
                != noErr
            || written <= 0 || written > size)
            frame.clear();
        else
            frame.resize(size_t(written));
    }
    CDSequenceEnd(sequence);
    return frame;
}

} // namespace

FireWireDVOutput::FireWireDVOutput(OSType clockSubtype)
    : m_clockSubtype(clockSubtype)
{
}

// Joins the thread through end(), since destroying a std::thread that is still joinable terminates
// the program.
FireWireDVOutput::~FireWireDVOutput()
{
    end();
}

std::vector<VideoOutputMode> FireWireDVOutput::displayModes()
{
    std::vector<VideoOutputMode> modes;
    for (size_t i = 0; i < std::size(kModes); ++i) {
        const DVMode& m = kModes[i];
        VideoOutputMode mode { long(i + 1), m.name, m.width, m.height, m.rate, m.codec, {}, false };
        // A mode whose codec isn't installed is still listed, but with no decompressors.
        Component codec = nullptr;
        if (FindCodec(m.codec, nullptr, nullptr, &codec) == noErr && codec)
            mode.decompressors = { codec };
        modes.push_back(std::move(mode));
    }
    return modes;
}

OSErr FireWireDVOutput::begin(const VideoOutputMode& mode)
{
    std::lock_guard lock(m_mutex);
    const DVMode* dv = dvModeOf(mode.id);
    if (!dv)
        return kQTVideoOutputBadModeErr;
    OSErr status = m_world.make('2vuy', dv->width, dv->height, 2);
    if (status != noErr)
        return status;
    const Rect bounds { 0, 0, short(dv->height), short(dv->width) };
    m_frame = compressFrame(m_world.world(), bounds, dv->codec);
    m_timeBase = NewTimeBase();
    m_handler = OpenDefaultComponent(kIDHComponentType, kIDHSubtypeDV);
    if (m_frame.empty() || !m_timeBase)
        status = memFullErr;
    else if (!m_handler)
        status = cantOpenHandler;
    else
        status = OSErr(IDHOpenDevice(m_handler, kIDHOpenWrite));
    // Several resources may exist by now, so releaseOutput tests each one before disposing of it.
    if (status != noErr) {
        releaseOutput();
        return status;
    }
    SetTimeBaseMasterClock(m_timeBase, clock(), nullptr);
    SetTimeBaseRate(m_timeBase, 1 << 16);
    // The flag may still be true from an earlier end(), so it is cleared before the thread starts,
    // or the wait would see a stop request at once.
    __atomic_store_n(&m_stop, Boolean(false), __ATOMIC_SEQ_CST);
    m_framesWritten = 0;
    const bool ntsc = dv->height == 480;
    // Gives the frame length as a fraction: 1001 / 30000 s, about 33.37 ms, for 480 lines, and 1 /
    // 25 s, or 40 ms, otherwise.
    m_thread = std::thread([this, ntsc] { run(ntsc ? 30000 : 25, ntsc ? 1001 : 1); });
    return noErr;
}

// Runs on the output thread. Each deadline is the previous one plus a frame length, not the
// current time plus one, so slow writes don't add up to drift. It ends when the wait returns
// false.
void FireWireDVOutput::run(TimeScale scale, TimeValue64 duration)
{
    for (TimeValue64 next = duration; TimeBaseWaitUntil(m_timeBase, next, scale, &m_stop); next += duration) {
        IDHParameterBlock pb {};
        pb.buffer = m_frame.data();
        pb.requestedCount = UInt32(m_frame.size());
        if (IDHWrite(m_handler, &pb) == noErr)
            ++m_framesWritten;
    }
}

// The flag is set before the waiters are woken, so the thread finds it on waking. The join must
// come before releaseOutput, because run() uses the handler and time base without a lock. Calling
// it with no thread running is harmless.
void FireWireDVOutput::end()
{
    if (m_thread.joinable()) {
        __atomic_store_n(&m_stop, Boolean(true), __ATOMIC_SEQ_CST);
        TimeBaseWakeWaiters();
        m_thread.join();
    }
    std::lock_guard lock(m_mutex);
    releaseOutput();
}

// Takes no lock itself; begin() and end() call it with m_mutex held. Cleared pointers let it run
// twice without closing anything again.
void FireWireDVOutput::releaseOutput()
{
    if (m_handler) {
        IDHCloseDevice(m_handler);
        CloseComponent(m_handler);
    }
    m_handler = nullptr;
    if (m_timeBase)
        DisposeTimeBase(m_timeBase);
    m_timeBase = nullptr;
    m_world.release();
}

GWorldPtr FireWireDVOutput::gworld()
{
    std::lock_guard lock(m_mutex);
    return m_world.world();
}

Component FireWireDVOutput::clock()
{
    return systemClock(m_clockSubtype);
}

bool FireWireDVOutput::implements(SInt16) const
{
    return false;
}

} // namespace quicktime

extern "C" void QTRegisterFireWireDVOutput(void)
{
    // Repeated calls register the output just once; the shared pointer hands the instance to the
    // registry.
    static std::once_flag once;
    std::call_once(once, [] {
        quicktime::registerVideoOutput('fire', kAudioUnitManufacturer_System, 0,
            std::make_shared<quicktime::FireWireDVOutput>(kHostClockSubType), "FireWire DV");
    });
}
