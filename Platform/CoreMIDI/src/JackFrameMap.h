#pragma once
// How the JACK backend maps the server's frames to host time (JackMIDI.cpp).

#include <jack/types.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace jackmidi
{

// The map from the server's frames to host time. Host times keep the frames' distances at the
// nominal rate, so that stamps keep the distances a peer meant in frames; a server that falls
// behind the host clock (a late dummy driver) is not followed until it is kMaxDriftNanos out. A
// cycle that starts earlier than the map says shows that the cycle it was set from woke late: the
// map slews toward it, by at most a part in kSlewDivisor of the frames passed, so that stamps a
// clock apart stay as many frames apart whatever a cycle's wake. It jumps only when it is more
// than the lead (one period) late, where a stamp made now would go out before its time.
class FrameMap
{
public:
    static constexpr std::int64_t kMaxDriftNanos = 500'000'000;
    static constexpr std::int64_t kSlewDivisor = 2048;

    void reset() { m_anchored = false; }

    // The host time of the cycle starting at cycleStart, which the server says began at cycleHost.
    std::int64_t follow(jack_nframes_t cycleStart, std::int64_t cycleHost, jack_nframes_t frames,
        double nanosPerFrame, std::int64_t leadNanos)
    {
        const std::uint32_t sinceAnchor = cycleStart - m_anchorFrame;
        std::int64_t startHost = m_anchorHost + std::int64_t(double(sinceAnchor) * nanosPerFrame);
        const std::int64_t early = startHost - cycleHost; // > 0: the cycle began before the map says
        if (!m_anchored || sinceAnchor > (1u << 30) || std::llabs(early) > kMaxDriftNanos
            || early > leadNanos) {
            m_anchored = true;
            m_anchorFrame = cycleStart;
            m_anchorHost = cycleHost;
            return cycleHost;
        }
        if (early > 0) {
            const std::int64_t limit
                = std::max<std::int64_t>(1, std::int64_t(nanosPerFrame * frames) / kSlewDivisor);
            const std::int64_t step = std::min(early, limit);
            m_anchorHost -= step;
            startHost -= step;
        }
        // Keeps the frames since the anchor well inside their range.
        if (sinceAnchor > (1u << 29)) {
            m_anchorFrame = cycleStart;
            m_anchorHost = startHost;
        }
        return startHost;
    }

private:
    bool m_anchored = false;
    jack_nframes_t m_anchorFrame = 0;
    std::int64_t m_anchorHost = 0;
};

} // namespace jackmidi
