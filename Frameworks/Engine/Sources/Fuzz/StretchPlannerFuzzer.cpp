// libFuzzer target: any bytes as a decoded loop's shape and transient list (as a file may hold
// them: unordered, repeated, past the loop end), a pass length, a length factor and a run of
// blocks with resets between them, rendered through the stretch planner. The ops check nothing
// themselves, so every span the planner lets them read must lie inside the loop.

#include "CStretchFeederPlanner.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace
{

class Input
{
public:
    Input(const std::uint8_t* data, std::size_t size)
        : m_data(data)
        , m_size(size)
    {
    }
    std::uint32_t byte() { return m_at < m_size ? m_data[m_at++] : 0; }
    std::uint32_t word() { return byte() | byte() << 8; }
    bool empty() const { return m_at >= m_size; }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_at = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Input in(data, size);
    loop::StretchLoop loop;
    loop.channels = 1 + (in.byte() & 1);
    loop.length = 1 + in.word() % 8192;
    loop.sampleRate = 100 + in.word() * 2;
    std::vector<float> samples(std::size_t(loop.length) * loop.channels, 0.25f);
    loop.frames = samples.data();
    std::vector<std::uint32_t> transients(in.byte() % 33);
    for (std::uint32_t& frame : transients)
        frame = in.word() % (loop.length + 64);
    loop.transients = transients.data();
    loop.transientCount = std::uint32_t(transients.size());

    loop::CStretchFeederPlanner planner;
    auto intermediate = std::make_unique<loop::CStretchFeederPlanner::Intermediate>();
    loop::CStretchFeederPlanner::BlockTiming timing {};
    timing.outputLoopLength = loop.length * (double(1 + in.word()) / 4096.0);
    timing.lengthFactor = in.byte() % 4 == 0 ? 1.0 : double(1 + in.byte() % 48) / 12.0;
    timing.offsetFrames = in.byte();
    timing.mayInterpolate = in.byte() & 1;
    std::vector<float> left(20000), right(20000);
    double position = in.word();
    for (int block = 0; block < 64 && !in.empty(); ++block) {
        const std::uint32_t code = in.word();
        if (code % 17 == 0)
            planner.reset();
        const std::uint32_t frames = 1 + code % std::uint32_t(left.size());
        timing.position = position;
        planner.renderBlock(loop, timing, frames, left.data(), right.data(), intermediate.get());
        position += frames;
    }
    return 0;
}
