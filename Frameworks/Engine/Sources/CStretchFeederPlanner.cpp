/*
 * Fits a loop to a given output length by running short programs of copies, crossfades and
 * reversed reads over its decoded frames. renderBlock turns a track position into an output
 * position and calls renderPass, directly at length factor 1 and otherwise through
 * renderWithLengthFactor, which resamples an intermediate buffer. When a segment or program is
 * used up, renderPass calls plan, which picks the next segment, has build choose the steps and has
 * install check them and write the ops. Segment, op and carry state live on between calls, so
 * blocks must come in order until reset.
 */
#include "CStretchFeederPlanner.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace loop
{

namespace
{

// Frames by which the ping-pong window keeps clear of the segment end.
constexpr std::int64_t kBounceGuard = 20;
// Beyond this a source position no longer counts frames exactly.
constexpr double kLargestPosition = 9.0e15;

// The remainder takes the sign of frame, so -5 in a loop of 100 gives -5 and is lifted to 95.
// length must not be 0; plan turns empty loops away before they get here.
std::int64_t frameInLoop(std::int64_t frame, std::uint32_t length)
{
    const std::int64_t wrapped = frame % std::int64_t(length);
    return wrapped < 0 ? wrapped + length : wrapped;
}

// These kinds walk down through source A. kCrossfadeToReverse walks down through source B instead,
// which install handles where it checks B.
bool readsBackwardsA(std::uint32_t kind)
{
    return kind == kCopyReverse || kind == kCrossfadeFromReverse;
}

bool readsB(std::uint32_t kind)
{
    return kind == kCrossfade || kind == kCrossfadeToReverse || kind == kCrossfadeFromReverse;
}

bool readsA(std::uint32_t kind)
{
    return kind == kCopy || kind == kCopyReverse || kind == kFadeIn || kind == kFadeOut || readsB(kind);
}

// Sample offset of a source that starts at frame, or -1 when the span it reads for length frames
// leaves the loop.
std::int64_t checkedSpan(const StretchLoop& loop, std::int64_t frame, std::int64_t length, bool backwards)
{
    const std::int64_t channels = loop.channels;
    const std::int64_t samples = std::int64_t(loop.length) * channels;
    // A backward read starts at the last channel of its frame. In a stereo loop, 4 frames back
    // from frame 10 start at sample 21 and end at 21 - 7 = 14, the first sample of frame 7.
    const std::int64_t first = frame * channels + (backwards ? channels - 1 : 0);
    if (first < 0 || first >= samples)
        return -1;
    // A step of no length still needs a start inside the loop, since install forms a pointer from
    // it.
    if (length == 0)
        return first; // reads nothing
    const std::int64_t span = length * channels - 1;
    const std::int64_t last = backwards ? first - span : first + span;
    return last >= 0 && last < samples ? first : -1;
}

} // namespace

void CStretchFeederPlanner::reset() noexcept
{
    // Start and end both 0 tell plan that there is no earlier segment to continue. The negative
    // anchor and the kEnd op likewise make renderBlock anchor anew and renderPass plan at once.
    // The carry is left alone here; renderBlock clears it when it sets the new anchor.
    m_segmentStart = m_segmentEnd = 0;
    m_segmentOutputStart = m_segmentOutputEnd = 0;
    m_segmentRemaining = 0;
    m_anchor = -1.0;
    m_transientIndex = 0;
    m_nextTransientIndex = 1;
    m_opIndex = 0;
    m_ops[0].m_kind = kEnd;
    m_strategy = Strategy::kNone;
}

void CStretchFeederPlanner::clearCarry(double lengthFactor) noexcept
{
    // Equal start and end mean that nothing is carried.
    m_carryStart = m_carryEnd = 0;
    m_lastLengthFactor = lengthFactor;
}

std::int64_t CStretchFeederPlanner::segmentEndAt(
    const StretchLoop& loop, std::uint32_t transient, std::int64_t pass) const noexcept
{
    const std::int64_t length = loop.length;
    // An index past the last transient stands for the end of the pass.
    if (transient >= loop.transientCount)
        return length * (pass + 1);
    std::int64_t frame = loop.transients[transient];
    // A transient this close to the loop end would leave a sliver: run on to the end.
    if (double(frame) > double(length) - 0.03 * loop.sampleRate)
        frame = length;
    // Segment bounds count source frames across passes: frame 100 in pass 2 of a loop of 1000 is
    // 2100.
    return frame + pass * length;
}

void CStretchFeederPlanner::installSilence(std::int64_t frames) noexcept
{
    m_ops[0].m_kind = kSilence;
    m_ops[0].m_frameCount
        = std::uint32_t(std::clamp<std::int64_t>(frames, 0, std::numeric_limits<std::uint32_t>::max()));
    m_ops[0].m_framesDone = 0;
    m_ops[1].m_kind = kEnd;
    m_opIndex = 0;
}

CStretchFeederPlanner::Strategy CStretchFeederPlanner::plan(const StretchLoop& loop, double outputPosition,
    double outputLoopLength, std::uint32_t frames, bool mayInterpolate) noexcept
{
    const double length = loop.length;
    // The lookup runs 1.5 output frames ahead because segment output ends are truncated. With a
    // loop of 1000 played in 1500, a transient at 333 ends its segment at output 499, which maps
    // back to 332.67 and would find the old segment again; 500.5 maps to 333.67.
    const double source = (outputPosition + 1.5) * length / outputLoopLength;
    if (loop.length == 0 || !(outputLoopLength > 0.0) || !std::isfinite(outputLoopLength)
        || !std::isfinite(source) || std::fabs(source) > kLargestPosition) {
        installSilence(frames);
        m_segmentRemaining = frames;
        return m_strategy = Strategy::kSilence;
    }

    // floor also suits positions before the start: source -10 in a loop of 1000 is pass -1, frame
    // 990. The minimum below keeps rounding from giving a frame equal to the length.
    const double passNumber = std::floor(source / length);
    const std::int64_t pass = std::int64_t(passNumber);
    const auto frame = std::uint32_t(std::min(source - passNumber * length, length - 1.0));

    // The segment containing frame opens at the last transient at or before it.
    const std::uint32_t count = loop.transientCount;
    std::uint32_t index = count == 0 ? 0 : count - 1;
    if (count > 1) {
        // The transients must be in ascending order. The search skips the first one, so frames
        // before it fall into segment 0. With 0, 250 and 600, frame 300 finds 600 and yields index
        // 1; if nothing lies after the frame, the last index stands.
        const std::uint32_t* after = std::upper_bound(loop.transients + 1, loop.transients + count, frame);
        if (after != loop.transients + count)
            index = std::uint32_t(after - loop.transients) - 1;
    }
    m_transientIndex = index;
    m_nextTransientIndex = index + 1;

    // A segment begins where the one before it ended, so no source frames are skipped or repeated
    // when positions round differently. Only the first segment after a reset takes its start from
    // the output position.
    const std::int64_t start = m_segmentStart == 0 && m_segmentEnd == 0
        ? std::int64_t(std::trunc(outputPosition * length / outputLoopLength))
        : m_segmentEnd;
    std::int64_t end = segmentEndAt(loop, m_nextTransientIndex, pass);
    // Shorter than 10 ms: skip one transient, once.
    if (10.0 * loop.sampleRate / 1000.0 > double(end - start)) {
        ++m_nextTransientIndex;
        // Past the last transient the segment ends with the pass, so it can still be shorter than
        // 10 ms.
        if (m_nextTransientIndex >= count) {
            m_nextTransientIndex = 0;
            end = std::int64_t(loop.length) * (pass + 1);
        } else {
            end = segmentEndAt(loop, m_nextTransientIndex, pass);
        }
    }

    m_segmentStart = start;
    m_segmentEnd = end;
    // The output end is mapped from the absolute source end and the length is counted from the
    // position actually reached, so the truncation of one segment is made up in the next instead
    // of adding up.
    m_segmentOutputEnd = std::int64_t(std::trunc(double(end) * outputLoopLength / length));
    m_segmentOutputStart = std::int64_t(std::trunc(outputPosition));
    const std::int64_t out = m_segmentOutputEnd - m_segmentOutputStart;

    // The segment bounds have already moved to this position, so the plan that follows the silence
    // continues from them.
    if (end <= start || out <= 0) {
        installSilence(frames);
        m_segmentRemaining = frames;
        return m_strategy = Strategy::kEmpty;
    }
    m_segmentRemaining = out;

    Program program;
    m_strategy = build(loop, program, start, end, out, mayInterpolate);
    if (m_strategy == Strategy::kInterpolate) {
        auto& op = m_ops[0];
        op.m_kind = kInterpolate;
        op.m_frameCount
            = std::uint32_t(std::min<std::int64_t>(out, std::numeric_limits<std::uint32_t>::max()));
        op.m_framesDone = 0;
        op.m_position = double(frameInLoop(start, loop.length));
        op.m_step = length / outputLoopLength;
        // The wrap point counts samples, while m_position and m_step count frames.
        op.m_wrap = loop.length * loop.channels;
        op.m_sourceA = loop.frames;
        m_ops[1].m_kind = kEnd;
        m_opIndex = 0;
        if (!loop.frames)
            installSilence(out);
    } else if (m_strategy == Strategy::kSilence || !install(loop, program)) {
        // The silence lasts as long as the segment would have, so the next one still starts on
        // time.
        installSilence(out);
        m_strategy = Strategy::kSilence;
    }
    return m_strategy;
}

CStretchFeederPlanner::Strategy CStretchFeederPlanner::build(const StretchLoop& loop, Program& program,
    std::int64_t start, std::int64_t end, std::int64_t out, bool mayInterpolate) const noexcept
{
    const std::uint32_t length = loop.length;
    const auto at = [length](std::int64_t frame) { return frameInLoop(frame, length); };
    const std::int64_t in = end - start;
    const double outFrames = double(out), inFrames = double(in);
    const std::int64_t q = in / 4;

    // Close to the original length, the segment is read at a slightly different speed instead of
    // being spliced: 1000 source frames take this way for 995 to 1005 output frames.
    if (mayInterpolate && 0.9941 * inFrames < outFrames && outFrames < 1.0059 * inFrames)
        return Strategy::kInterpolate;

    if (outFrames < 0.9 * inFrames) {
        // One crossfade from the segment's beginning into its end.
        std::int64_t a = at(start), b = at(end - out);
        if (std::int64_t(length) <= b + out)
            b = length - out;
        if (std::int64_t(length) <= out + a)
            a = length - out;
        program.add(kCrossfade, out, a, b);
        program.add(kEnd, 0);
        return Strategy::kShorten;
    }

    if (outFrames < 1.5 * inFrames) {
        // Lengthening plays the last quarter again; shortening leaves out a piece before it.
        const std::int64_t first = in < out ? in - q : out - q;
        const std::int64_t tail = in < out ? out - in : 0;
        program.add(kCopy, first, at(start));
        program.add(kCrossfade, q, at(start + first), at(end - tail - q));
        program.add(kCopy, tail, at(end - tail));
        program.add(kEnd, 0);
        return Strategy::kModerate;
    }

    // A ping-pong sustain near the segment end: an odd number of bounces, each turn a crossfade.
    const double stretch = (outFrames - inFrames) / inFrames;
    // From 1000 to 2000 frames the stretch is 1, giving 2 bounces, raised to 3, and a window of
    // 333 - 250 = 83. The number must be odd because the last bounce has to turn forwards into the
    // closing copy.
    std::int64_t bounces = std::int64_t(std::trunc(2.0 * stretch));
    std::int64_t window = std::int64_t(std::trunc(inFrames * 0.5)) - q;
    if (bounces % 2 == 0) {
        bounces += 1;
        // Adding and taking away 1.0 rounds the ratio, as the sustain was always tuned with.
        window = std::int64_t(std::trunc((stretch / double(bounces) + 1.0 - 1.0) * inFrames)) - q;
    }
    // The largest odd number that passes is 27, which takes 2 * 27 + 4 = 58 steps. A segment
    // stretched to 15 times its length or more comes to 29 and falls silent.
    if (4 * bounces > 111)
        return Strategy::kSilence;
    window = std::max<std::int64_t>(window, 0);
    // What the windows and fades leave over is shared between the opening and closing copies. In
    // the example above that is 2000 - 3 * 83 - 4 * 250 = 751, split into 375 and 376, so the
    // steps add up to exactly out.
    const std::int64_t rest = out - bounces * window - (bounces + 1) * q;
    if (rest < 0)
        return Strategy::kSilence;
    const std::int64_t first = rest >> 1;
    const std::int64_t last = rest - first;

    program.add(kCopy, first, at(start));
    program.add(kCrossfadeToReverse, q, at(start + first), at(end - kBounceGuard));
    for (std::int64_t b = 1; b <= bounces; b += 2) {
        program.add(kCopyReverse, window, at(end - q - kBounceGuard));
        // Each fade must end where the next copy starts. The last one leads into the closing copy
        // at end - last; the others start q frames before the copy below, at 397 for a copy at 647
        // with end 1000, q 250 and window 83.
        const std::int64_t forwards = b == bounces ? end - last - q : end - window - 2 * q - kBounceGuard;
        program.add(kCrossfadeFromReverse, q, at(end - q - window - kBounceGuard), at(forwards));
        if (b == bounces)
            break;
        program.add(kCopy, window, at(end - q - window - kBounceGuard));
        program.add(kCrossfadeToReverse, q, at(end - q - kBounceGuard), at(end - kBounceGuard));
    }
    // Finishes exactly at the segment end, where the next segment takes up.
    program.add(kCopy, last, at(end - last));
    program.add(kEnd, 0);
    return Strategy::kStrong;
}

bool CStretchFeederPlanner::install(const StretchLoop& loop, const Program& program) noexcept
{
    if (!loop.frames)
        return false;
    // Offsets start at 0 for kinds that read no source. All steps are checked before the first op
    // is written, so a program that is turned down leaves m_ops as it was.
    std::array<std::int64_t, kOpCount> offsetA {}, offsetB {};
    for (std::uint32_t i = 0; i < program.count; ++i) {
        const Step& step = program.steps[i];
        if (step.length < 0 || step.length > std::numeric_limits<std::uint32_t>::max())
            return false;
        if (readsA(step.kind)
            && (offsetA[i] = checkedSpan(loop, step.frameA, step.length, readsBackwardsA(step.kind))) < 0)
            return false;
        if (readsB(step.kind)
            && (offsetB[i] = checkedSpan(loop, step.frameB, step.length, step.kind == kCrossfadeToReverse))
                < 0)
            return false;
    }
    for (std::uint32_t i = 0; i < program.count; ++i) {
        const Step& step = program.steps[i];
        auto& op = m_ops[i];
        op.m_kind = step.kind;
        op.m_frameCount = std::uint32_t(step.length);
        op.m_framesDone = 0;
        op.m_sourceA = loop.frames + offsetA[i];
        op.m_sourceB = loop.frames + offsetB[i];
    }
    m_opIndex = 0;
    return true;
}

void CStretchFeederPlanner::renderPass(const StretchLoop& loop, double outputPosition,
    double outputLoopLength, std::uint32_t frames, float* left, float* right, bool mayInterpolate) noexcept
{
    const bool mono = loop.channels == 1;
    std::uint32_t done = 0;
    bool plannedWithoutOutput = false;
    while (done < frames) {
        // Any of the three means that nothing is left to play: the segment's output is used up,
        // the ops have run past the array, or the end op is reached.
        if (m_segmentRemaining <= 0 || m_opIndex >= kOpCount || m_ops[m_opIndex].m_kind == kEnd) {
            // Every plan yields at least one frame; a second plan in a row without one would spin.
            if (plannedWithoutOutput)
                break;
            plan(loop, outputPosition + done, outputLoopLength, frames, mayInterpolate);
            plannedWithoutOutput = true;
            continue;
        }
        auto& op = m_ops[m_opIndex];
        // Set before each run because an op can outlast a block, and the next block brings other
        // buffers.
        op.m_left = left + done;
        op.m_right = right + done;
        const std::uint32_t made = op.produce(frames - done, mono);
        m_segmentRemaining -= made;
        done += made;
        if (made != 0)
            plannedWithoutOutput = false;
        // An op of zero length makes no frames but is passed here as well, so it cannot stall the
        // loop.
        if (op.m_framesDone >= op.m_frameCount)
            ++m_opIndex;
    }
    if (done < frames) {
        std::fill(left + done, left + frames, 0.0f);
        std::fill(right + done, right + frames, 0.0f);
    }
}

void CStretchFeederPlanner::renderBlock(const StretchLoop& loop, const BlockTiming& timing,
    std::uint32_t frames, float* left, float* right, Intermediate* intermediate) noexcept
{
    const double length = loop.length;
    const double outputLoopLength = timing.outputLoopLength;
    const double factor = timing.lengthFactor;
    const double position = std::trunc(timing.position);
    if (loop.length == 0 || !(outputLoopLength > 0.0) || !std::isfinite(outputLoopLength)
        || !std::isfinite(position) || !(factor > 0.0)) {
        std::fill(left, left + frames, 0.0f);
        std::fill(right, right + frames, 0.0f);
        return;
    }
    if (m_anchor < 0.0) {
        clearCarry(factor);
        // The anchor is kept in source frames, so it scales along when a tempo change alters the
        // output loop length. For a loop of 44100 frames, position 88200 and output length 88200,
        // it is 44100, and the first block then starts at output 0 plus the offset.
        m_anchor = length * position / (outputLoopLength / factor);
    }
    if (factor == 1.0) {
        const double output = timing.offsetFrames + (position - outputLoopLength * m_anchor / length);
        renderPass(loop, output, outputLoopLength, frames, left, right, timing.mayInterpolate);
        return;
    }
    const std::uint32_t piece = maxFramesForLengthFactor(factor);
    if (piece == 0 || !intermediate) {
        std::fill(left, left + frames, 0.0f);
        std::fill(right, right + frames, 0.0f);
        return;
    }
    const double anchored = std::trunc(outputLoopLength / factor * m_anchor / length);
    for (std::uint32_t done = 0; done < frames;) {
        const std::uint32_t count = std::min(piece, frames - done);
        // Each output frame moves the intermediate position by factor frames, counted from the
        // anchor.
        const double intermediateStart = timing.offsetFrames + factor * (position + done - anchored);
        renderWithLengthFactor(loop, intermediateStart, outputLoopLength, factor, count, left + done,
            right + done, *intermediate);
        done += count;
    }
}

std::uint32_t CStretchFeederPlanner::maxFramesForLengthFactor(double lengthFactor) noexcept
{
    if (!(lengthFactor > 0.0) || !std::isfinite(lengthFactor))
        return 0;
    double frames = std::floor(double(kIntermediateFrames - kCarryFrames) / lengthFactor);
    // Repeats the formula for neededFrames in renderWithLengthFactor, which writes silence for a
    // piece that exceeds the buffer, so the two must change together.
    while (frames > 0 && std::trunc(frames * lengthFactor + 8.0) > double(kIntermediateFrames))
        frames -= 1.0;
    return std::uint32_t(std::min(frames, double(std::numeric_limits<std::uint32_t>::max())));
}

void CStretchFeederPlanner::renderWithLengthFactor(const StretchLoop& loop, double intermediateStart,
    double outputLoopLength, double lengthFactor, std::uint32_t frames, float* left, float* right,
    Intermediate& intermediate) noexcept
{
    // The 8 extra frames cover the fractional start and the neighbour read by the interpolation.
    // 512 frames at factor 1.5 need 776, while the highest index read is 768.
    const double neededFrames = std::trunc(double(frames) * lengthFactor + 8.0);
    if (frames == 0 || !(neededFrames <= double(kIntermediateFrames)) || !(lengthFactor > 0.0)
        || !std::isfinite(intermediateStart) || std::fabs(intermediateStart) > kLargestPosition) {
        std::fill(left, left + frames, 0.0f);
        std::fill(right, right + frames, 0.0f);
        return;
    }
    const auto needed = std::int64_t(neededFrames);
    const auto k = std::int64_t(std::trunc(intermediateStart));
    const double phase = intermediateStart - double(k);

    // Frames the last block rendered past its own end start this block.
    std::int64_t carried = 0;
    if (k >= m_carryStart && k < m_carryEnd) {
        // The ops have already moved past these frames and cannot make them again. After the 776
        // frames above, the next block starts at 768, takes the 8 frames up to 776 from the carry
        // and renders only the rest.
        carried = std::min(needed, m_carryEnd - k);
        const std::int64_t from = k - m_carryStart;
        std::copy_n(m_carryLeft.begin() + from, carried, intermediate.left);
        std::copy_n(m_carryRight.begin() + from, carried, intermediate.right);
    } else if (m_carryEnd > m_carryStart) {
        // A start outside the carried range still uses the carried frames, from the first one, and
        // the pass goes on after them.
        carried = std::min(needed, m_carryEnd - m_carryStart);
        std::copy_n(m_carryLeft.begin(), carried, intermediate.left);
        std::copy_n(m_carryRight.begin(), carried, intermediate.right);
    } else if (lengthFactor != m_lastLengthFactor) {
        m_segmentRemaining = 0;
        m_lastLengthFactor = lengthFactor;
    }
    renderPass(loop, intermediateStart + double(carried), outputLoopLength, std::uint32_t(needed - carried),
        intermediate.left + carried, intermediate.right + carried, false);

    // Read the intermediate frames lengthFactor times faster.
    const float step = float(lengthFactor);
    double x = phase;
    for (std::uint32_t i = 0; i < frames; ++i) {
        // At factor 1.5 and phase 0 the reads fall at 0, 1.5 and 3, so the second output frame is
        // the mean of intermediate frames 1 and 2.
        const auto j = std::int64_t(x);
        const float fraction = float(x - double(j));
        left[i] = intermediate.left[j + 1] * fraction + intermediate.left[j] * (1.0f - fraction);
        right[i] = intermediate.right[j + 1] * fraction + intermediate.right[j] * (1.0f - fraction);
        x += step;
    }

    const std::int64_t keep = std::min<std::int64_t>(needed, kCarryFrames);
    // The carry is labelled with its absolute intermediate frames, which lets the next block find
    // its own start in it.
    m_carryStart = k + needed - keep;
    m_carryEnd = m_carryStart + keep;
    std::copy_n(intermediate.left + needed - keep, keep, m_carryLeft.begin());
    std::copy_n(intermediate.right + needed - keep, keep, m_carryRight.begin());
}

} // namespace loop
