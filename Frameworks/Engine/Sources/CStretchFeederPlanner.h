#pragma once
// loop::CStretchFeederPlanner: the stretch state of one stretch feeder. It cuts the decoded loop
// at its transients, plans one segment at a time as a short program of stretch ops that makes
// the segment as long as the tempo asks, runs the programs into a left and a right output, and
// for a length factor other than 1 renders that much longer into intermediate buffers and reads
// them that much faster, carrying a few frames from block to block.
//
// Positions: source frames count on the unwrapped loop timeline (pass × loop length + frame in
// the loop); output frames count at the track's rate.
//
// Render thread: every operation but the constructor. No locks, no allocation, no exceptions.

#include "CStretchFeederPrimitive.h"

#include <array>
#include <cstdint>

namespace loop
{

// The decoded loop as the planner reads it. Plain data the feeder fills at load.
struct StretchLoop {
    const float* frames = nullptr; // frame 0, interleaved; null: nothing to read, plays silence
    std::uint32_t length = 0; // frames
    std::uint32_t channels = 0; // 1 or 2
    double sampleRate = 0;
    const std::uint32_t* transients = nullptr; // frame positions, ascending
    std::uint32_t transientCount = 0;
};

class CStretchFeederPlanner
{
public:
    static constexpr std::uint32_t kOpCount = 128;
    // Frames of each intermediate buffer of the length-factor path.
    static constexpr std::uint32_t kIntermediateFrames = 16384;
    static constexpr std::uint32_t kCarryFrames = 8;

    enum class Strategy { kNone, kEmpty, kSilence, kInterpolate, kShorten, kModerate, kStrong };

    // The left and right intermediate buffers of the length-factor path.
    struct Intermediate {
        float left[kIntermediateFrames];
        float right[kIntermediateFrames];
    };

    // Where one block sits and how long a pass of the loop is at the block's tempo.
    struct BlockTiming {
        double position; // track frame of the block's first frame (engine frame + frame origin)
        double outputLoopLength; // output frames of one pass, length factor included
        double offsetFrames; // output frames of the offset into the section
        double lengthFactor;
        bool mayInterpolate; // the engine has one tempo
    };

    CStretchFeederPlanner() { reset(); }

    // Renders frames frames of the block: anchors on the first block after a reset, then takes
    // the plain path or, for a length factor other than 1, the length-factor path in pieces that
    // fit the intermediate buffers (silence without them).
    void renderBlock(const StretchLoop& loop, const BlockTiming& timing, std::uint32_t frames, float* left,
        float* right, Intermediate* intermediate) noexcept;

    // Back to no anchor and no segment: the next pass anchors and plans from its position.
    void reset() noexcept;

    // Plans the segment that holds output position outputPosition; frames is the frame count of
    // the pass that plans (the length of an empty segment's silence). mayInterpolate: the output
    // may be resampled straight through (no length factor, one tempo in the engine).
    Strategy plan(const StretchLoop& loop, double outputPosition, double outputLoopLength,
        std::uint32_t frames, bool mayInterpolate) noexcept;

    // Runs the programs for frames output frames from output position outputPosition, planning
    // as segments end.
    void renderPass(const StretchLoop& loop, double outputPosition, double outputLoopLength,
        std::uint32_t frames, float* left, float* right, bool mayInterpolate) noexcept;

    // The length-factor path for frames output frames: intermediateStart is the block's position
    // on the intermediate (lengthFactor times longer) timeline. frames must keep
    // trunc(frames × lengthFactor + 8) within kIntermediateFrames.
    void renderWithLengthFactor(const StretchLoop& loop, double intermediateStart, double outputLoopLength,
        double lengthFactor, std::uint32_t frames, float* left, float* right,
        Intermediate& intermediate) noexcept;

    // The most output frames one length-factor call may take at lengthFactor (0: none fits).
    static std::uint32_t maxFramesForLengthFactor(double lengthFactor) noexcept;

    // The anchor: the source frame of the first pass after a reset; below 0 until then.
    double anchor() const noexcept { return m_anchor; }
    void setAnchor(double anchor) noexcept { m_anchor = anchor; }
    // Forgets the carried frames (a new anchor).
    void clearCarry(double lengthFactor) noexcept;

    // What the last plan decided.
    Strategy strategy() const noexcept { return m_strategy; }
    std::int64_t segmentStart() const noexcept { return m_segmentStart; }
    std::int64_t segmentEnd() const noexcept { return m_segmentEnd; }
    std::int64_t segmentOutputStart() const noexcept { return m_segmentOutputStart; }
    std::int64_t segmentOutputEnd() const noexcept { return m_segmentOutputEnd; }
    std::int64_t segmentRemaining() const noexcept { return m_segmentRemaining; }
    std::uint32_t transientIndex() const noexcept { return m_transientIndex; }
    std::uint32_t nextTransientIndex() const noexcept { return m_nextTransientIndex; }
    const CStretchFeederPrimitiveFloat& op(std::uint32_t index) const noexcept { return m_ops[index]; }

private:
    // An op as the planner builds it: source frames (in the loop) before they become addresses.
    struct Step {
        std::uint32_t kind;
        std::int64_t length;
        std::int64_t frameA;
        std::int64_t frameB;
    };
    struct Program {
        std::array<Step, kOpCount> steps;
        std::uint32_t count = 0;
        void add(std::uint32_t kind, std::int64_t length, std::int64_t frameA = 0, std::int64_t frameB = 0)
        {
            steps[count++] = { kind, length, frameA, frameB };
        }
    };

    std::int64_t segmentEndAt(
        const StretchLoop& loop, std::uint32_t transient, std::int64_t pass) const noexcept;
    Strategy build(const StretchLoop& loop, Program& program, std::int64_t start, std::int64_t end,
        std::int64_t out, bool mayInterpolate) const noexcept;
    // Makes the program the op table's; false when a span it reads leaves the decoded loop.
    bool install(const StretchLoop& loop, const Program& program) noexcept;
    void installSilence(std::int64_t frames) noexcept;

    std::array<CStretchFeederPrimitiveFloat, kOpCount> m_ops;
    std::uint32_t m_opIndex = 0;
    Strategy m_strategy = Strategy::kNone;
    std::int64_t m_segmentStart = 0;
    std::int64_t m_segmentEnd = 0;
    std::int64_t m_segmentOutputStart = 0;
    std::int64_t m_segmentOutputEnd = 0;
    std::int64_t m_segmentRemaining = 0;
    double m_anchor = -1.0;
    std::uint32_t m_transientIndex = 0;
    std::uint32_t m_nextTransientIndex = 1;

    std::array<float, kCarryFrames> m_carryLeft {};
    std::array<float, kCarryFrames> m_carryRight {};
    std::int64_t m_carryStart = 0;
    std::int64_t m_carryEnd = 0;
    double m_lastLengthFactor = 1.0;
};

} // namespace loop
