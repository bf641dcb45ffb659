/*
 * Meters a module's rendered audio and hands rendered slices to client callbacks. The collectors
 * and callbacks are hooks on mHookPoint whose PostRender receives the buffers of a slice; the
 * meter results cross to the reading side through atomics, without a lock. One collector keeps a
 * ring of timestamped levels that is searched by time range, the other holds one peak per channel
 * until it is read. Metering must be enabled before it is read, since the readers require a
 * collector; disabling unhooks the collector but keeps it with its last values.
 */
#include "QZError.h"
#include "QZModuleMeters.h"
#include "VectorKernels.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

void QZModule::LevelsCollector::PostRender(AudioUnitRenderActionFlags flags, const AudioTimeStamp* timeStamp,
    UInt32, UInt32 frames, AudioBufferList* buffers)
{
    // A slice flagged silent reads 0.0 without a scan.
    const bool silent = (flags & kAudioUnitRenderAction_OutputIsSilence) != 0;
    const UInt32 n = std::min(buffers->mNumberBuffers, kMaxMeteredChannels);
    const UInt32 position = mWritePosition.load(std::memory_order_relaxed);
    // The position wraps at kLevelRecords, so once the ring is full a new slice overwrites the
    // oldest record.
    mWritePosition.store((position + 1) % kLevelRecords, std::memory_order_relaxed);
    Record& record = mRecords[position];
    record.sampleTime.store(timeStamp->mSampleTime, std::memory_order_relaxed);
    record.frames.store(frames, std::memory_order_relaxed);
    record.channels.store(n, std::memory_order_relaxed);
    for (UInt32 i = 0; i < n; ++i) {
        // Signed comparison: a channel of only negative samples reads 0.0.
        const auto* data = static_cast<const Float32*>(buffers->mBuffers[i].mData);
        const Float32 level
            = data != nullptr && !silent ? gVectorKernels->VectorSignedMaximum(data, frames) : 0.0f;
        record.levels[i].store(level, std::memory_order_relaxed);
    }
}

bool QZModule::LevelsCollector::GetLevels(
    Float64 startTime, Float64 endTime, UInt32& ioCount, Float32* outLevels) const
{
    // Both ends of the range are inclusive once rounded down. A record at 1000 with 512 frames
    // matches a range starting at 1512.9, floored to 1512, but not one starting at 1513; a range
    // ending at 999.5 misses it.
    const Float64 lo = std::floor(startTime), hi = std::floor(endTime);
    std::fill(outLevels, outLevels + ioCount, 0.0f);
    bool matched = false;
    for (const Record& record : mRecords) {
        const Float64 time = record.sampleTime.load(std::memory_order_relaxed);
        const UInt32 frames = record.frames.load(std::memory_order_relaxed);
        // A record no cycle has written yet covers nothing, not sample 0.
        if (frames == 0 || time > hi || lo > time + frames)
            continue;
        // The count shrinks to the narrowest matching record: asking for 4 with matching records
        // of 2 and 1 channels leaves 1. Without a match it stays as given and the levels are all
        // zero.
        ioCount = std::min(ioCount, record.channels.load(std::memory_order_relaxed));
        for (UInt32 i = 0; i < ioCount; ++i)
            outLevels[i] = std::max(outLevels[i], record.levels[i].load(std::memory_order_relaxed));
        matched = true;
    }
    return matched;
}

void QZModule::LevelsCollector::Clear()
{
    // Zeroing frames is what empties the ring: GetLevels skips such a record whatever its time and
    // levels say.
    for (Record& record : mRecords) {
        record.sampleTime.store(0.0);
        record.frames.store(0);
        record.channels.store(0);
        for (auto& level : record.levels)
            level.store(0.0f);
    }
    mWritePosition.store(0);
}

namespace
{

// The vector meter steps on a 16-byte grid and reports a buffer off it on standard error, from
// the render thread; a host may hand over a slice that starts anywhere (a bounce at another
// rate does). The samples before the grid are measured here, as the kernel measures them.
Float32 PeakOf(const Float32* data, UInt32 frames)
{
    // An address 4 bytes past the grid gives offGrid 1 and lead 3; one on the grid gives lead 0. A
    // slice shorter than the lead is measured here whole.
    const UInt32 offGrid = static_cast<UInt32>(reinterpret_cast<std::uintptr_t>(data) % 16) / sizeof(Float32);
    const UInt32 lead = std::min(frames, offGrid == 0 ? 0u : 4u - offGrid);
    Float32 peak = 0.0f;
    for (UInt32 i = 0; i < lead; ++i) {
        Float32 value = data[i];
        // The negated test lets a NaN through as well; the comparison below then drops it, so it
        // cannot become the peak.
        if (!(value >= 0.0f))
            value = -value;
        if (value > peak)
            peak = value;
    }
    if (frames > lead) {
        const Float32 rest = gVectorKernels->VectorMeter(data + lead, frames - lead);
        if (rest > peak)
            peak = rest;
    }
    return peak;
}

} // namespace

void QZModule::PeakValuesCollector::PostRender(
    AudioUnitRenderActionFlags flags, const AudioTimeStamp*, UInt32, UInt32 frames, AudioBufferList* buffers)
{
    const UInt32 n = std::min(buffers->mNumberBuffers, kMaxMeteredChannels);
    // Stored before the silence test, so the readers see the current channel count after a silent
    // slice too.
    mChannelCount.store(n, std::memory_order_relaxed);
    // Silence raises no peak: the meter keeps what it holds, its floor once read.
    if ((flags & kAudioUnitRenderAction_OutputIsSilence) != 0)
        return;
    for (UInt32 i = 0; i < n; ++i) {
        const auto* data = static_cast<const Float32*>(buffers->mBuffers[i].mData);
        if (data == nullptr)
            continue;
        const Float32 peak = PeakOf(data, frames);
        // A failed exchange reloads held and compares again. If Take empties the channel in
        // between, the retry sees 0.0 and stores this slice's peak, which is therefore not lost.
        Float32 held = mPeaks[i].load(std::memory_order_relaxed);
        // An equal peak is already held: no write, so a slice that raises nothing costs no
        // locked instruction.
        while (held < peak && !mPeaks[i].compare_exchange_weak(held, peak, std::memory_order_acq_rel)) { }
    }
}

Float32 QZModule::PeakValuesCollector::Take(UInt32 channel)
{
    // Reading and resetting are one atomic step, so a peak raised meanwhile lands either in this
    // result or in the next one.
    return mPeaks[channel].exchange(0.0f, std::memory_order_acq_rel);
}

void QZModule::PeakValuesCollector::Clear()
{
    for (auto& peak : mPeaks)
        peak.store(0.0f);
}

void QZModule::ModuleCallback::PostRender(AudioUnitRenderActionFlags flags, const AudioTimeStamp* timeStamp,
    UInt32, UInt32 frames, AudioBufferList* buffers)
{
    // The channel pointers sit on the stack, so this step allocates nothing while rendering.
    // Buffers beyond kMaxMeteredChannels are not passed on.
    Float32* data[kMaxMeteredChannels];
    const UInt32 count = std::min(buffers->mNumberBuffers, kMaxMeteredChannels);
    for (UInt32 i = 0; i < count; ++i)
        data[i] = static_cast<Float32*>(buffers->mBuffers[i].mData);
    (void)mProcedure(mRefCon, timeStamp->mSampleTime, count, frames, data,
        (flags & kAudioUnitRenderAction_OutputIsSilence) != 0);
}

// Clears the collectors of this module alone; Reset is what carries the call on to the slaves.
void QZModule::ResetMeters()
{
    if (mLevelsCollector)
        mLevelsCollector->Clear();
    if (mPeakValuesCollector)
        mPeakValuesCollector->Clear();
}

void QZModule::EnableLevelMetering()
{
    // Each module down the slave chain gets a collector of its own, made on first use and reused
    // afterwards.
    for (QZModule* module = this; module != nullptr; module = module->mSlaveModule) {
        if (!module->mLevelsCollector)
            module->mLevelsCollector = std::make_unique<LevelsCollector>();
        // Hooked once however often it is enabled, so that one disable ends it.
        module->mHookPoint.RemoveHook(module->mLevelsCollector.get());
        module->mHookPoint.AddHook(module->mLevelsCollector.get());
    }
}

void QZModule::DisableLevelMetering()
{
    for (QZModule* module = this; module != nullptr; module = module->mSlaveModule) {
        // The local reference shadows the member, so the check reads as it does in GetLevels while
        // testing the module the loop has reached.
        const auto& mLevelsCollector = module->mLevelsCollector;
        QZ_REQUIRE(mLevelsCollector != NULL);
        module->mHookPoint.RemoveHook(module->mLevelsCollector.get());
    }
}

bool QZModule::GetLevels(Float64 startTime, Float64 endTime, UInt32& ioCount, Float32* outLevels) const
{
    QZ_REQUIRE(mLevelsCollector != NULL);
    return mLevelsCollector->GetLevels(startTime, endTime, ioCount, outLevels);
}

void QZModule::EnablePeakMetering()
{
    for (QZModule* module = this; module != nullptr; module = module->mSlaveModule) {
        if (!module->mPeakValuesCollector)
            module->mPeakValuesCollector = std::make_unique<PeakValuesCollector>();
        // Removed before it is added, as for levels: repeated enabling must leave a single hook.
        module->mHookPoint.RemoveHook(module->mPeakValuesCollector.get());
        module->mHookPoint.AddHook(module->mPeakValuesCollector.get());
    }
}

void QZModule::DisablePeakMetering()
{
    for (QZModule* module = this; module != nullptr; module = module->mSlaveModule) {
        const auto& mPeakValuesCollector = module->mPeakValuesCollector;
        QZ_REQUIRE(mPeakValuesCollector != NULL);
        module->mHookPoint.RemoveHook(module->mPeakValuesCollector.get());
    }
}

void QZModule::GetPeakValues(UInt32& ioCount, Float32* outValues)
{
    QZ_REQUIRE(mPeakValuesCollector != NULL);
    const UInt32 channels = mPeakValuesCollector->ChannelCount();
    const UInt32 k = std::min(ioCount, channels);
    // The caller learns the full channel count even when its array is shorter. With room for 1
    // value and 2 channels metered, one value is written, ioCount becomes 2 and the second channel
    // keeps its peak for a later read.
    ioCount = channels;
    for (UInt32 i = 0; i < k; ++i)
        outValues[i] = mPeakValuesCollector->Take(i);
}

Float32 QZModule::GetChannelPeakValue(UInt32 channel)
{
    QZ_REQUIRE(mPeakValuesCollector != NULL);
    // A channel the last slice did not have reads 0.0, and no held peak is taken.
    if (channel >= mPeakValuesCollector->ChannelCount())
        return 0.0f;
    return mPeakValuesCollector->Take(channel);
}

void QZModule::AddModuleCallback(QZModuleCallbackUPP procedure, void* refCon)
{
    auto callback = std::make_unique<ModuleCallback>(procedure, refCon);
    // Room is made first, so that push_back cannot throw once the hook is in place and the
    // unique_ptr has given up the callback.
    mModuleCallbacks.reserve(mModuleCallbacks.size() + 1);
    mHookPoint.AddHook(callback.get());
    mModuleCallbacks.push_back(callback.release());
}

bool QZModule::RemoveModuleCallback(QZModuleCallbackUPP procedure, void* refCon)
{
    const auto found = std::find_if(mModuleCallbacks.begin(), mModuleCallbacks.end(),
        [&](const ModuleCallback* callback) { return callback->Matches(procedure, refCon); });
    if (found == mModuleCallbacks.end())
        return false;
    // The pointer is copied out before erase invalidates the iterator, and the hook is removed
    // before its object is deleted. A pair that was added twice loses one registration per call.
    ModuleCallback* callback = *found;
    mHookPoint.RemoveHook(callback);
    mModuleCallbacks.erase(found);
    delete callback;
    return true;
}

void QZModule::RemoveAllModuleCallbacks()
{
    for (ModuleCallback* callback : mModuleCallbacks) {
        mHookPoint.RemoveHook(callback);
        delete callback;
    }
    mModuleCallbacks.clear();
}
