#include "CFeeder.h"

#include "CCrossfadeUtils.h"
#include "VectorKernels.h"

#include <algorithm>
#include <cstring>
#include <typeinfo>

namespace loop
{

namespace
{

// x limited to 0 ... 4294967295 and truncated.
std::uint32_t clampFrames(double x) noexcept
{
    if (!(x > 0.0))
        return 0;
    return x >= 4294967295.0 ? 0xFFFFFFFFu : std::uint32_t(x);
}

void zeroFrames(float** buffers, std::uint32_t channels, std::size_t from, std::size_t count) noexcept
{
    if (count == 0)
        return;
    for (std::uint32_t c = 0; c < channels; ++c)
        std::memset(buffers[c] + from, 0, count * sizeof(float));
}

// The whole slot, for a catch-up that must be undone.
struct SlotSnapshot {
    IFeederRef current, next;
    double switchFrame, endFrame, offsetFrames, offsetBeats, startBeats, lengthFactor, tempoFactor;

    explicit SlotSnapshot(const FeederSlot& slot)
        : current(slot.current)
        , next(slot.next)
        , switchFrame(slot.switchFrame)
        , endFrame(slot.endFrame)
        , offsetFrames(slot.offsetFrames)
        , offsetBeats(slot.offsetBeats)
        , startBeats(slot.startBeats)
        , lengthFactor(slot.lengthFactor)
        , tempoFactor(slot.tempoFactor)
    {
    }
    // Drops the references; one that left the slot goes to the main loop, as it may be the last.
    void retire(const FeederSlot& slot) noexcept
    {
        for (IFeederRef* ref : { &current, &next }) {
            if (ref->get() == slot.current.get() || ref->get() == slot.next.get())
                ref->reset(); // the slot still holds it
            else
                releaseFeederLater(*ref);
        }
    }
    void restore(FeederSlot& slot) const
    {
        slot.current = current;
        slot.next = next;
        slot.switchFrame = switchFrame;
        slot.endFrame = endFrame;
        slot.offsetFrames = offsetFrames;
        slot.offsetBeats = offsetBeats;
        slot.startBeats = startBeats;
        slot.lengthFactor = lengthFactor;
        slot.tempoFactor = tempoFactor;
    }
};

void retime(IFeeder& feeder, const FeederSlot& slot, double startFrame)
{
    feeder.setStartTime(startFrame, slot.startBeats);
    feeder.setSourceOffset(slot.offsetFrames, slot.offsetBeats);
    feeder.setLengthFactor(slot.lengthFactor);
    feeder.setTempoFactor(slot.tempoFactor);
}

// Output channels the playback channel bitmap switches off are silenced.
void applyChannelBitmap(std::uint32_t channels, std::uint32_t frames, float** buffers) noexcept
{
    const std::uint32_t bitmap = playbackChannelBitmap();
    if (bitmap == 0xFFFFFFFFu || (channels == 2 && bitmap == 3))
        return;
    for (std::uint32_t c = 0; c < channels; ++c)
        if (c >= 32 || !(bitmap & (1u << c)))
            std::memset(buffers[c], 0, std::size_t(frames) * sizeof(float));
}

// The next feeder renders from s for m frames into the slot's scratch, in pieces the scratch
// holds, and is mixed into frames o ... of the output: added over the overlap [o, n), copied
// after it. A render error is returned at once.
OSStatus renderNextInto(IFeeder& next, FeederSlot& slot, double s, std::uint32_t m, std::uint32_t o,
    std::uint32_t n, std::uint32_t channels, float** buffers)
{
    FeederScratch& scratch = slot.scratch;
    const std::uint32_t width = std::min(channels, scratch.channels());
    float** area = scratch.buffers();
    for (std::uint32_t done = 0; done < m;) {
        const std::uint32_t piece = std::min(m - done, scratch.frames());
        const double at = s + done;
        if (OSStatus status = next.render(at, width, piece, area))
            return status;
        next.applyFades(at, width, piece, area);
        for (std::uint32_t c = 0; c < width; ++c) {
            float* out = buffers[c] + o + done;
            const float* in = area[c];
            const std::uint32_t overlapEnd = n > o + done ? std::min(piece, n - o - done) : 0;
            VectorGainSum(out, nullptr, in, nullptr, out, overlapEnd);
            if (piece > overlapEnd)
                std::memcpy(
                    out + overlapEnd, in + overlapEnd, std::size_t(piece - overlapEnd) * sizeof(float));
        }
        // Channels wider than the scratch was sized for hear nothing of the next feeder.
        for (std::uint32_t c = width; c < channels; ++c) {
            const std::uint32_t from = std::max(o + done, n);
            if (o + done + piece > from)
                std::memset(buffers[c] + from, 0, std::size_t(o + done + piece - from) * sizeof(float));
        }
        done += piece;
    }
    return 0;
}

// The feeder as a plain or silent one, whose fades can be had as gains in place of applyFades;
// null for kinds that may fade their own way.
CFeeder* withPlainFades(IFeeder& feeder) noexcept
{
    const std::type_info& kind = typeid(feeder);
    return kind == typeid(CFeeder) || kind == typeid(CSilentFeeder) ? static_cast<CFeeder*>(&feeder)
                                                                    : nullptr;
}

// A block wholly inside the overlap. Where each feeder's fades come to one gain per frame, the
// blocks are scaled as they are read: both in one pass where both lie whole in memory, else each
// in its own read. The same products and sums as fading each feeder on its own and adding the
// next one's. False, with nothing rendered, where the fades do not come to gains.
// A next feeder's error leaves the current one faded in the output and comes back in nextStatus.
bool mixWholeOverlap(IFeeder& current, IFeeder& next, FeederScratch& scratch, double t,
    std::uint32_t channels, std::uint32_t frames, float** buffers, OSStatus& status, OSStatus& nextStatus)
{
    if (&current == &next || frames > scratch.frames() || channels > scratch.channels())
        return false;
    CFeeder* fadingOut = withPlainFades(current);
    CFeeder* fadingIn = withPlainFades(next);
    if (!fadingOut || !fadingIn)
        return false;
    FrameGains outGains, inGains;
    // Both blocks whole in memory: both read, scaled and summed in one pass, a curved fade's gains
    // computed in it. The blocks open first: their locks' exchanges then wait for fewer stores.
    if (channels == 2 && typeid(*fadingOut) == typeid(CFeeder) && typeid(*fadingIn) == typeid(CFeeder)) {
        CFeeder::DirectBlock outBlock, inBlock;
        if (fadingOut->openDirectBlock(t, frames, outBlock)
            && fadingIn->openDirectBlock(t, frames, inBlock)) {
            if (!fadingOut->fadeGains(t, frames, scratch.gains(0), outGains, true)
                || !fadingIn->fadeGains(t, frames, scratch.gains(1), inGains, true))
                return false; // closed unread: the fallback renders the blocks again
            VectorDeInterleaveGainSum2(
                outBlock.frames(), outGains, inBlock.frames(), inGains, buffers[0], buffers[1], frames);
            status = nextStatus = 0;
            return true;
        }
    }
    if (!fadingOut->fadeGains(t, frames, scratch.gains(0), outGains)
        || !fadingIn->fadeGains(t, frames, scratch.gains(1), inGains))
        return false;
    // The outgoing feeder's block scaled in the outputs, then the incoming one's scaled and added:
    // each read from memory does both in its copy, any other is scaled after it.
    const float* const outScale = outGains.perFrame;
    const float* const inScale = inGains.perFrame;
    CFeeder::GainedRead outRead { outScale, buffers, frames, false };
    status = fadingOut->renderGained(t, channels, frames, buffers, outRead);
    if (outScale && !outRead.done)
        for (std::uint32_t c = 0; c < channels; ++c)
            VectorGainSum(buffers[c], outScale, nullptr, nullptr, buffers[c], frames);
    float** area = scratch.buffers();
    CFeeder::GainedRead inRead { inScale, buffers, frames, true };
    nextStatus = fadingIn->renderGained(t, channels, frames, area, inRead);
    if (nextStatus == 0 && !inRead.done)
        for (std::uint32_t c = 0; c < channels; ++c)
            VectorGainSum(buffers[c], nullptr, area[c], inScale, buffers[c], frames);
    return true;
}

} // namespace

OSStatus CFeeder::supplierProc(
    void* context, Float64 t, UInt32 channels, UInt32 frames, Float32** buffers, Boolean* isSilence)
{
    if (isSilence)
        *isSilence = false;
    if (!buffers)
        return paramErr;
    for (UInt32 c = 0; c < channels; ++c)
        if (!buffers[c])
            return paramErr;
    auto* slot = static_cast<FeederSlot*>(context);
    // A control thread rewriting the slot (a flush) holds it: this block is silent.
    if (!slot || !slot->lock.tryLock()) {
        zeroFrames(buffers, channels, 0, frames);
        return 0;
    }
    const OSStatus status = renderSlot(slot, t, channels, frames, buffers, isSilence);
    slot->playing.store(slot->current.get(), std::memory_order_relaxed);
    slot->lock.unlock();
    return status;
}

OSStatus CFeeder::renderSlot(
    FeederSlot* slot, Float64 t, UInt32 channels, UInt32 frames, Float32** buffers, Boolean* isSilence)
{
    if (!slot->current) {
        zeroFrames(buffers, channels, 0, frames);
        return 0;
    }
    IFeederHost* track = slot->host;
    if (track)
        track->reportRenderPosition(t);
    if (!slot->next && slot->switchFrame < 0.0 && track)
        track->takeNextCue(t);

    IFeeder* const silent = track ? track->silentFeeder() : nullptr;
    // The silent feeder's own reference, only where the slot is to hold it.
    auto silentRef = [track] { return track ? track->getSilentFeeder() : IFeederRef(); };
    // The exact kinds are told by their type alone; a cast searches the hierarchy.
    auto plainOf = [](const IFeederRef& feeder) -> CFeeder* {
        if (!feeder)
            return nullptr;
        CFeeder* plain = withPlainFades(*feeder);
        return plain ? plain : dynamic_cast<CFeeder*>(feeder.get());
    };
    // Alone in the slot, the silent feeder is never asked what kind it is.
    CFeeder* cur = !slot->next && slot->current.get() == silent ? nullptr : plainOf(slot->current);

    // Catch-up over switches that were missed (a locate, a late cycle). A long crossfade passes
    // here on every block: without a waiting cue the catch-up would find nothing and undo itself.
    if (slot->next && slot->switchFrame >= 0.0 && t > slot->switchFrame && !(cur && cur->previewFlag())
        && track && track->cueWaiting()) {
        // Snapshots are taken only as the slot moves on: every reference copied here is an
        // atomic operation.
        SlotSnapshot remembered(*slot);
        for (;;) {
            slot->current = slot->next;
            slot->next = nullptr;
            if (!track->takeNextCue(t)) {
                remembered.restore(*slot);
                break;
            }
            if (slot->switchFrame < 0.0 || t <= slot->switchFrame)
                break;
            remembered.retire(*slot);
            remembered = SlotSnapshot(*slot);
        }
        if (!slot->current)
            slot->current = silentRef();
        if (slot->switchFrame < 0.0 || (remembered.endFrame > t && slot->switchFrame > remembered.endFrame)) {
            // The feeder made current last waits again while its predecessor still plays.
            SlotSnapshot caughtUp(*slot);
            remembered.restore(*slot);
            caughtUp.retire(*slot);
        }
        remembered.retire(*slot);
        cur = plainOf(slot->current);
    }
    if (!slot->current) {
        zeroFrames(buffers, channels, 0, frames);
        return 0;
    }

    // The same feeder following itself at its own start is not switched.
    if (slot->next && slot->next.get() == slot->current.get() && slot->current.get() != silent && cur
        && double(cur->startFrame()) == slot->switchFrame) {
        slot->next = nullptr;
        slot->switchFrame = -1.0;
        cur->setCrossfadeIn(-1.0, -1.0);
        cur->setCrossfadeOut(-1.0, -1.0);
    }

    OSStatus status = 0;
    bool endedHere = false, startsHere = false;
    // A silent feeder alone over the whole block: the mixer may skip it. Only the exact type, as
    // kinds derived from it render what they like.
    bool silentBlock = false;
    if (!slot->next || slot->switchFrame < 0.0) {
        silentBlock = slot->current.get() == silent || (cur && typeid(*cur) == typeid(CSilentFeeder));
        status = slot->current->render(t, channels, frames, buffers);
        slot->current->applyFades(t, channels, frames, buffers);
    } else {
        IFeeder& current = *slot->current;
        IFeeder& next = *slot->next;
        double sw = slot->switchFrame;
        const double end = slot->endFrame;
        bool carry = false;
        auto advanceOffsets = [&](double from) {
            slot->offsetFrames += t - from;
            if (cur)
                slot->offsetBeats += cur->framesToBeats(t) - cur->framesToBeats(from);
        };
        if (end < t && current.isLooping()) {
            if (slot->current.get() == silent) {
                carry = next.isLooping();
            } else {
                if (!(cur && cur->previewFlag()))
                    advanceOffsets(sw);
                if (next.isLooping())
                    retime(next, *slot, t);
                sw = t;
            }
        }
        current.setCrossfadeOut(sw, end);
        std::uint32_t n = 0;
        bool mixed = false;
        if (end > t) {
            n = std::min(clampFrames(end - t), std::uint32_t(frames));
            endedHere = t + n >= end;
            // Both feeders over the whole block (the next one's frame count as below).
            if (n == frames && sw <= t && clampFrames(t + frames - t) == frames) {
                next.setCrossfadeIn(sw, end);
                OSStatus nextStatus = 0;
                mixed = mixWholeOverlap(
                    current, next, slot->scratch, t, channels, frames, buffers, status, nextStatus);
                if (nextStatus)
                    return nextStatus;
            }
            if (!mixed) {
                status = current.render(t, channels, n, buffers);
                current.applyFades(t, channels, n, buffers);
            }
        }
        if (slot->current.get() == slot->next.get() && n < frames)
            retime(current, *slot, slot->switchFrame);

        if (mixed) {
            startsHere = slot->switchFrame >= t;
            status = 0;
        } else if (t + frames > sw) {
            next.setCrossfadeIn(sw, end);
            const double s = std::max(t, sw);
            const std::uint32_t m = clampFrames(t + frames - s);
            if (carry) {
                if (end < t && !(cur && cur->previewFlag()))
                    advanceOffsets(slot->switchFrame);
                retime(next, *slot, slot->switchFrame);
            }
            const std::uint32_t o = clampFrames(s - t);
            // Frames before the next feeder's start that the current one did not reach.
            if (o > n)
                zeroFrames(buffers, channels, n, o - n);
            if (OSStatus nextStatus = renderNextInto(next, *slot, s, m, o, n, channels, buffers)) {
                zeroFrames(buffers, channels, n, frames - n); // nothing stale where the next failed
                return nextStatus;
            }
            startsHere = slot->switchFrame >= t;
            status = 0;
        } else if (n < frames) {
            zeroFrames(buffers, channels, n, frames - n);
        }
        if (n < frames) {
            IFeederRef ended = slot->current;
            slot->current = slot->next ? slot->next : silentRef();
            slot->next = nullptr;
            slot->switchFrame = -1.0;
            if (ended.get() == slot->current.get())
                ended.reset();
            else
                releaseFeederLater(ended);
        }
    }

    if (scrubMode()) {
        if (endedHere)
            CCrossfadeUtils::applyCrossfadeToBuffers(
                channels, frames, 0.0, true, kPlus3dBFadeShape, 0.0, frames, buffers);
        if (startsHere)
            CCrossfadeUtils::applyCrossfadeToBuffers(
                channels, frames, 0.0, false, kPlus3dBFadeShape, 0.0, frames, buffers);
    }
    applyChannelBitmap(channels, frames, buffers);
    if (isSilence && silentBlock && status == 0)
        *isSilence = true;
    return status;
}

} // namespace loop
