// AudioUnitRender through the Component Manager's fast path, against a direct call of the same
// render function, for a pass-through unit at 512 frames. The direct call goes through a function
// pointer the compiler cannot see through: called by name, it is inlined and specialised for the
// constant frame count (a different copy instruction), which is no fair baseline.
//
// Each iteration times a batch of calls each way, interleaved, so both see the same machine
// state. Counters: ns_per_call and direct_ns_per_call, and ratio_to_direct, their quotient (1.0:
// dispatch costs nothing).

#include <AudioUnit/AudioUnit.h>
#include <AudioUnit/ComponentDispatch.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

namespace
{

constexpr UInt32 kFrames = 512;
constexpr int kCallsPerBatch = 64;

using RenderProc = OSStatus (*)(
    void*, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32, UInt32, AudioBufferList*);

struct PassThrough {
    std::vector<Float32> input = std::vector<Float32>(2 * kFrames, 0.25f);
};

OSStatus passRender(void* storage, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32, UInt32 frames,
    AudioBufferList* data)
{
    auto* unit = static_cast<PassThrough*>(storage);
    for (UInt32 c = 0; c < data->mNumberBuffers; ++c)
        std::memcpy(
            data->mBuffers[c].mData, unit->input.data() + size_t(c) * kFrames, frames * sizeof(Float32));
    return noErr;
}

ComponentResult passEntry(ComponentParameters* cp, Handle storage)
{
    using componentdispatch::argument;
    switch (cp->what) {
    case kComponentOpenSelect: {
        auto ci = argument<ComponentInstance>(cp, 0);
        SetComponentInstanceStorage(ci, reinterpret_cast<Handle>(new PassThrough));
        return noErr;
    }
    case kComponentCloseSelect:
        delete reinterpret_cast<PassThrough*>(storage);
        return noErr;
    case kAudioUnitGetPropertySelect:
        if (argument<UInt32>(cp, 1) == 5 /* fast dispatch */
            && argument<UInt32>(cp, 3) == kAudioUnitRenderSelect) {
            void* proc = reinterpret_cast<void*>(&passRender);
            std::memcpy(argument<void*>(cp, 4), &proc, sizeof proc);
            return noErr;
        }
        return kAudioUnitErr_InvalidProperty;
    case kAudioUnitRenderSelect:
        return passRender(storage, argument<AudioUnitRenderActionFlags*>(cp, 1),
            argument<const AudioTimeStamp*>(cp, 2), argument<UInt32>(cp, 3), argument<UInt32>(cp, 4),
            argument<AudioBufferList*>(cp, 5));
    default:
        return badComponentSelector;
    }
}

struct Fixture {
    AudioUnit unit = nullptr;
    std::vector<Float32> out = std::vector<Float32>(2 * kFrames);
    alignas(AudioBufferList) unsigned char storage[AudioBufferListByteSize(2)];
    AudioBufferList* list = reinterpret_cast<AudioBufferList*>(storage);
    AudioTimeStamp ts {};

    Fixture()
    {
        ComponentDescription d { 'aufx', 'pass', 'lwbn', 0, 0 };
        static Component c = RegisterComponentWithNames(&d, passEntry, "PassThrough", "");
        OpenAComponent(c, &unit);
        list->mNumberBuffers = 2;
        ts.mFlags = kAudioTimeStampSampleTimeValid;
    }
    ~Fixture() { CloseComponent(unit); }
    void prepare()
    {
        for (UInt32 c = 0; c < 2; ++c)
            list->mBuffers[c] = { 1, kFrames * 4, out.data() + size_t(c) * kFrames };
    }
};

// Times kCallsPerBatch renders through AudioUnitRender and as many direct calls, batch by batch.
void renderAgainstDirectCall(benchmark::State& state, Fixture& f)
{
    RenderProc direct = &passRender;
    benchmark::DoNotOptimize(direct); // from here on the compiler cannot know the target
    void* storage = GetComponentInstanceStorage(f.unit);
    using Clock = std::chrono::steady_clock;
    double throughAPI = 0, throughPointer = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        for (int i = 0; i < kCallsPerBatch; ++i) {
            f.prepare();
            AudioUnitRenderActionFlags flags = 0;
            benchmark::DoNotOptimize(AudioUnitRender(f.unit, &flags, &f.ts, 0, kFrames, f.list));
            benchmark::ClobberMemory();
        }
        const auto middle = Clock::now();
        for (int i = 0; i < kCallsPerBatch; ++i) {
            f.prepare();
            AudioUnitRenderActionFlags flags = 0;
            benchmark::DoNotOptimize(direct(storage, &flags, &f.ts, 0, kFrames, f.list));
            benchmark::ClobberMemory();
        }
        const auto end = Clock::now();
        const double api = std::chrono::duration<double>(middle - start).count();
        throughAPI += api;
        throughPointer += std::chrono::duration<double>(end - middle).count();
        state.SetIterationTime(api);
    }
    const double calls = double(state.iterations()) * kCallsPerBatch;
    state.SetItemsProcessed(int64_t(calls));
    state.counters["ns_per_call"] = throughAPI * 1e9 / calls;
    state.counters["direct_ns_per_call"] = throughPointer * 1e9 / calls;
    state.counters["ratio_to_direct"] = throughPointer > 0 ? throughAPI / throughPointer : 0;
}

// As on the I/O thread: inside a render cycle, no lock is taken.
void BM_AudioUnitRenderInCycle(benchmark::State& state)
{
    Fixture f;
    AudioUnitEnterRenderCycle();
    renderAgainstDirectCall(state, f);
    AudioUnitLeaveRenderCycle();
}
BENCHMARK(BM_AudioUnitRenderInCycle)->UseManualTime();

// As offline processing from a control thread: the graph edit lock is taken per call.
void BM_AudioUnitRenderOffline(benchmark::State& state)
{
    Fixture f;
    renderAgainstDirectCall(state, f);
}
BENCHMARK(BM_AudioUnitRenderOffline)->UseManualTime();

} // namespace
