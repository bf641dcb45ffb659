// AudioUnitRender through the Component Manager's fast path, against a direct call of the same
// render function, for a pass-through unit at 512 frames.

#include <AudioUnit/AudioUnit.h>
#include <AudioUnit/ComponentDispatch.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace
{

constexpr UInt32 kFrames = 512;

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

void BM_DirectRenderCall(benchmark::State& state)
{
    Fixture f;
    void* storage = GetComponentInstanceStorage(f.unit);
    for (auto _ : state) {
        f.prepare();
        AudioUnitRenderActionFlags flags = 0;
        benchmark::DoNotOptimize(passRender(storage, &flags, &f.ts, 0, kFrames, f.list));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_DirectRenderCall);

// As on the I/O thread: inside a render cycle, no lock is taken.
void BM_AudioUnitRenderInCycle(benchmark::State& state)
{
    Fixture f;
    AudioUnitEnterRenderCycle();
    for (auto _ : state) {
        f.prepare();
        AudioUnitRenderActionFlags flags = 0;
        benchmark::DoNotOptimize(AudioUnitRender(f.unit, &flags, &f.ts, 0, kFrames, f.list));
        benchmark::ClobberMemory();
    }
    AudioUnitLeaveRenderCycle();
}
BENCHMARK(BM_AudioUnitRenderInCycle);

// As offline processing from a control thread: the graph edit lock is taken per call.
void BM_AudioUnitRenderOffline(benchmark::State& state)
{
    Fixture f;
    for (auto _ : state) {
        f.prepare();
        AudioUnitRenderActionFlags flags = 0;
        benchmark::DoNotOptimize(AudioUnitRender(f.unit, &flags, &f.ts, 0, kFrames, f.list));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_AudioUnitRenderOffline);

} // namespace
