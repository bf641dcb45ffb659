/*
 * Turns the track's tempo and the loop's quarter-note length into an output loop length, and has
 * the planner fill each block at that length. A control thread builds a whole Stretch after the
 * plain feeder has done its own part, then swaps it in under m_readLock. render holds the same
 * lock while it stretches: it takes the tempo, applies a requested reset, fetches the loop's
 * current frames and renders the block in one piece, or in two around a tempo change. Blocks it
 * cannot stretch go to CFeeder::render.
 */
#include "CStretchFeeder.h"

#include "CAudioSection.h"
#include "CException.h"
#include "CMemoryFileContext.h"
#include "IEngine.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>

namespace loop
{

namespace
{

constexpr std::uint32_t kSixChannelPannerMode = '6chn';
constexpr float kSixChannelSpreadGain = 0.4f;

void zeroFrames(float* buffer, std::uint32_t frames) noexcept
{
    std::memset(buffer, 0, std::size_t(frames) * sizeof(float));
}

} // namespace

CStretchFeeder::CStretchFeeder(const CSequencedObjectRef& section, IEngineTrack* track, std::int32_t)
    : CFeeder(section, track)
{
    m_stretching = true;
}

CStretchFeeder::CStretchFeeder(const IFeederRef& other)
    : CFeeder(other)
{
    m_stretching = true;
}

CStretchFeeder::~CStretchFeeder() noexcept(false) = default;

void CStretchFeeder::setStretchingState(bool stretching)
{
    m_stretching = stretching;
    // The stretch test in render reads this atomic flag, not m_stretching, because the call can
    // come from another thread.
    m_stretchingOn.store(stretching, std::memory_order_relaxed);
}

void CStretchFeeder::resetStretchState()
{
    // The planner belongs to the render thread, so this only leaves a request. The release store
    // pairs with the exchange in render: the block that takes the request also sees what was
    // written before it, such as the new offset in setSourceOffset.
    m_resetRequested.store(true, std::memory_order_release);
}

void CStretchFeeder::resetTempoState(double value)
{
    CFeeder::resetTempoState(value);
    resetStretchState();
}

void CStretchFeeder::setSourceOffset(double offsetFrames, double offsetBeats)
{
    CFeeder::setSourceOffset(offsetFrames, offsetBeats);
    resetStretchState();
}

bool CStretchFeeder::isStretchable()
{
    m_readLock.lock();
    const bool stretchable = m_stretch && m_stretch->stretchable;
    m_readLock.unlock();
    return stretchable;
}

// ---- Loading

std::unique_ptr<CStretchFeeder::Stretch> CStretchFeeder::prepareStretch()
{
    // A new Stretch is marked not stretchable, so each early return below hands back a valid state
    // that makes render use the plain path.
    auto fresh = std::make_unique<Stretch>();
    CAudioSection* section = dynamic_cast<CAudioSection*>(lastSection().get());
    const IAudioSourceRef source = section ? section->source() : IAudioSourceRef();
    const IFileParserRef parser = m_parser;
    if (!source || !parser)
        return fresh;

    parser->parse(kParseBasicInfo | kParseTransients | kParseLength);
    const long quarterNotes = parser->lengthInQuarterNotes();
    const IFileDataRef data = source->getFileData();
    const std::uint32_t channels = data ? data->format().mChannelsPerFrame : 0;
    // The plain reload made the section's context; a loop's is decoded in memory.
    m_readLock.lock();
    // Copied under the lock as a counted reference, so the context stays alive while it is
    // examined outside the lock.
    IFileContextRef context = m_read.context;
    m_readLock.unlock();
    auto* memory = dynamic_cast<CMemoryFileContext*>(context.get());
    if (!memory) {
        context = source->getFileContext();
        memory = dynamic_cast<CMemoryFileContext*>(context.get());
    }
    // Without a quarter-note length a pass has no output length; the stereo ops cannot step
    // through wider frames.
    if (quarterNotes <= 0 || quarterNotes > std::numeric_limits<std::int32_t>::max() || channels < 1
        || channels > 2 || !memory)
        return fresh;

    const std::vector<TransientEntry>* entries = &parser->scaledTransients();
    if (entries->empty()) {
        parser->detectTransients(false);
        // Fetched again after detection, so that entries refers to the list as it is now.
        entries = &parser->scaledTransients();
    }
    if (entries->empty())
        rurize::CParamException("CStretchFeeder::reloadFromAudioSource Our parser has no transients!")
            .raise();
    fresh->transients.reserve(entries->size());
    for (const TransientEntry& entry : *entries)
        fresh->transients.push_back(entry.frame);
    // The sum runs in 64 bits so that large 32-bit frames cannot wrap to zero. A single transient
    // at frame 0 passes: the whole loop is then one segment.
    if (fresh->transients.size() > 1
        && std::accumulate(fresh->transients.begin(), fresh->transients.end(), std::uint64_t(0)) == 0)
        rurize::CParamException(
            "CStretchFeeder::reloadFromAudioSource: Transients found, but they are all zero!")
            .raise();

    fresh->context = context;
    // A borrowed pointer into context, which must therefore be kept for as long as memory is used.
    fresh->memory = memory;
    fresh->channels = channels;
    fresh->sampleRate = sampleRate();
    fresh->quarterNotes = std::int32_t(quarterNotes);
    // These buffers are made at load, so render never has to allocate them.
    fresh->intermediate = std::make_unique<CStretchFeederPlanner::Intermediate>();
    fresh->monoScratch = std::make_unique<float[]>(kMonoScratchFrames);
    fresh->stretchable = true;
    return fresh;
}

void CStretchFeeder::reloadFromAudioSource()
{
    CFeeder::reloadFromAudioSource();
    // Runs after the plain reload, whose parser and context it reads, and outside the lock, so
    // that decoding does not silence blocks. If it raises, the swap is never reached.
    std::unique_ptr<Stretch> fresh = prepareStretch();
    m_readLock.lock();
    std::swap(m_stretch, fresh);
    m_readLock.unlock();
    // fresh holds the replaced state, released here, off the render thread.
}

void CStretchFeeder::setSampleRate(double rate)
{
    // The loop is decoded again at the new rate and its transients rescaled.
    CFeeder::setSampleRate(rate);
    // Must follow the base call, since prepareStretch takes its rate from sampleRate().
    std::unique_ptr<Stretch> fresh = prepareStretch();
    m_readLock.lock();
    std::swap(m_stretch, fresh);
    m_readLock.unlock();
}

// ---- Rendering

StretchLoop CStretchFeeder::currentLoop(Stretch& stretch) noexcept
{
    // Edited audio is handed over when the frame pointer is taken: the programs pointed into the
    // replaced audio, so they start over.
    const float* frames = stretch.memory->framePointer(0, 0);
    const std::int64_t length = stretch.memory->lengthInFrames();
    if (frames != stretch.frames || length != stretch.length) {
        stretch.planner.reset();
        stretch.frames = frames;
        stretch.length = length;
    }
    StretchLoop loop;
    loop.frames = frames;
    // Without frames the length is 0, which renderBlock answers with silence.
    loop.length = frames
        ? std::uint32_t(std::clamp<std::int64_t>(length, 0, std::numeric_limits<std::uint32_t>::max()))
        : 0;
    loop.channels = stretch.channels;
    loop.sampleRate = stretch.sampleRate;
    loop.transients = stretch.transients.data();
    loop.transientCount = std::uint32_t(stretch.transients.size());
    return loop;
}

void CStretchFeeder::renderAtTempo(Stretch& stretch, const StretchLoop& loop, double position, float tempo,
    std::uint32_t channels, std::uint32_t frames, float** buffers, std::uint32_t offset) noexcept
{
    if (frames == 0)
        return;
    float* left = buffers[0] + offset;
    float* right = channels >= 2 ? buffers[1] + offset : nullptr;
    // Written as a negation so that NaN is silenced along with zero, before the tempo is used as a
    // divisor.
    if (!(tempo > 0.0f)) {
        zeroFrames(left, frames);
        if (right)
            zeroFrames(right, frames);
        return;
    }
    const double quarterNotes = stretch.quarterNotes;
    const double lengthFactor = m_lengthFactor.load(std::memory_order_relaxed);
    const double tempoFactor = m_tempoFactor.load(std::memory_order_relaxed);
    // Four quarter notes at tempo 120 and 44100 Hz last 4 * 0.5 * 44100 = 88200 frames with both
    // factors at 1. A length factor of 2 makes that 176400, a tempo factor of 2 makes it 44100.
    const double outputLoopLength
        = quarterNotes * (60.0 / double(tempo)) * stretch.sampleRate * lengthFactor / tempoFactor;
    IEngine* eng = engine();
    CStretchFeederPlanner::BlockTiming timing {};
    timing.position = position;
    timing.outputLoopLength = outputLoopLength;
    // Multiplying by tempoFactor cancels the division above, so an offset of one beat at tempo 120
    // is 22050 frames whatever the tempo factor is.
    timing.offsetFrames
        = outputLoopLength * m_offsetBeats.load(std::memory_order_relaxed) / quarterNotes * tempoFactor;
    timing.lengthFactor = lengthFactor;
    timing.mayInterpolate = lengthFactor == 1.0 && host() && eng && eng->hasConstantTempo();
    if (right) {
        stretch.planner.renderBlock(loop, timing, frames, left, right, stretch.intermediate.get());
        return;
    }
    // The ops always write a right channel: a mono track's goes to the feeder's own scratch.
    for (std::uint32_t done = 0; done < frames;) {
        const std::uint32_t count = std::min(frames - done, kMonoScratchFrames);
        // The planner keeps its segment between calls, so the pieces must follow each other
        // without a gap.
        timing.position = position + done;
        stretch.planner.renderBlock(
            loop, timing, count, left + done, stretch.monoScratch.get(), stretch.intermediate.get());
        done += count;
    }
}

OSStatus CStretchFeeder::render(double t, std::uint32_t channels, std::uint32_t frames, float** buffers)
{
    if (!m_readLock.tryLock()) {
        for (std::uint32_t c = 0; c < channels; ++c)
            zeroFrames(buffers[c], frames);
        return 0;
    }
    Stretch* stretch = m_stretch.get();
    TrackTempoState* state = m_tempoState;
    // The tempo as this block finds it. A change pending inside a block that stretches is applied
    // under the same hold of the record: the frames before it play at the old tempo.
    const double rate = sampleRate();
    TrackTempo before;
    bool changes = false;
    const bool stretching
        = stretch && stretch->stretchable && m_stretchingOn.load(std::memory_order_relaxed) && channels != 0;
    const TrackTempo* after = !state || !stretching ? nullptr : &state->renderChange([&](TrackTempo& tempo) {
        before = tempo;
        // A change exactly at t + frames is left for the next block, and one whose time has passed
        // is moved up to t, which makes the split below 0.
        if (tempo.tempo < 0.0f || frames == 0 || tempo.pendingTempo < 0.0f || tempo.pendingChangeFrame < 0.0
            || t + frames <= tempo.pendingChangeFrame)
            return;
        if (tempo.pendingChangeFrame < t)
            tempo.pendingChangeFrame = t;
        // Noted before the change is applied, because the split needs the frame at which it
        // happened.
        before.pendingChangeFrame = tempo.pendingChangeFrame;
        applyPendingTempoChange(tempo, rate);
        changes = true;
    });
    if (after && !changes)
        before = *after;
    if (!after || before.tempo < 0.0f) {
        // Loops that cannot be stretched, and tracks without a tempo, play unstretched.
        m_readLock.unlock();
        return CFeeder::render(t, channels, frames, buffers);
    }
    // The exchange takes a request once. Blocks that went the plain way returned earlier, so a
    // request made meanwhile waits for the next block that stretches.
    if (m_resetRequested.exchange(false, std::memory_order_acq_rel))
        stretch->planner.reset();
    if (frames == 0) {
        m_readLock.unlock();
        return 0;
    }

    const StretchLoop loop = currentLoop(*stretch);
    if (changes) {
        const double change = before.pendingChangeFrame;
        // With t = 1000, 512 frames and a change at 1200.4, the split is 200: 200 frames at the
        // old tempo, then 312 at the new one. Each part adds the frame origin that belongs to its
        // own tempo.
        const auto split = std::uint32_t(std::clamp<double>(std::round(change - t), 0.0, double(frames)));
        renderAtTempo(*stretch, loop, t + before.frameOrigin, before.tempo, channels, split, buffers, 0);
        renderAtTempo(*stretch, loop, change + after->frameOrigin, after->tempo, channels, frames - split,
            buffers, split);
    } else {
        renderAtTempo(*stretch, loop, t + before.frameOrigin, before.tempo, channels, frames, buffers, 0);
    }
    for (std::uint32_t c = 2; c < channels; ++c)
        zeroFrames(buffers[c], frames);

    // A mono loop takes its second channel from the first. In the spread case the gain is applied
    // before the copies, so they all carry it; channel index 3 is passed over and keeps the
    // silence written above.
    if (channels >= 2 && stretch->channels == 1) {
        const bool spread = m_track && m_track->getPannerUIMode() == kSixChannelPannerMode && !previewFlag()
            && !globalOption();
        if (spread) {
            for (std::uint32_t k = 0; k < frames; ++k)
                buffers[0][k] *= kSixChannelSpreadGain;
            for (std::uint32_t c = 1; c < channels; ++c)
                if (c != 3)
                    std::memcpy(buffers[c], buffers[0], std::size_t(frames) * sizeof(float));
        } else {
            std::memcpy(buffers[1], buffers[0], std::size_t(frames) * sizeof(float));
        }
    }
    m_readLock.unlock();
    return 0;
}

} // namespace loop
