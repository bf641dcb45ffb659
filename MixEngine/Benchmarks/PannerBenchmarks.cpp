// The six-input, six-output panner on a 512-frame slice (a 6 x 6 gain matrix, 36 products a frame),
// against a memcpy of the six output channels in the same run, called through a pointer the
// compiler cannot see through. Three paths of the panner's Process: steady gains; the first cycle
// after a reset, which runs the field law before applying its matrix; and a cycle with a pending
// change, which runs the field law and ramps every gain. Each path runs on the kernel table this
// processor selects and again on the 128-bit table, which machines without AVX2 get. Counters:
// ns_per_call, memcpy_ns_per_call and ratio_to_memcpy (the slice's time over memcpy's).

#include "AUSurroundPanner.h"
#include "InProcessRegistration.h"
#include "MemcpyRatio.h"
#include "MixerAPI.h"
#include "SurroundPanner.h"
#include "VectorKernels.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace
{

constexpr UInt32 kFrames = 512;
constexpr UInt32 kChannels = 6;

// The unit queues its registration from a static initialiser of its own object file, which a
// static library links only when something refers to it.
ComponentRoutineUPP volatile gPannerEntryLink = AUSurroundPannerEntry;

enum class Path { steady, fieldLaw, ramp };

struct Lists {
    std::vector<float> samples;
    std::vector<unsigned char> storage = std::vector<unsigned char>(AudioBufferListByteSize(kChannels));
    explicit Lists(float value)
        : samples(kChannels * kFrames + 4, value)
    {
        float* base = samples.data();
        while (reinterpret_cast<std::uintptr_t>(base) % 16 != 0)
            ++base;
        list().mNumberBuffers = kChannels;
        for (UInt32 c = 0; c < kChannels; ++c)
            list().mBuffers[c] = { 1, kFrames * 4, base + c * kFrames };
    }
    AudioBufferList& list() { return *reinterpret_cast<AudioBufferList*>(storage.data()); }
};

// Runs the benchmark on one kernel table and puts the selected one back afterwards.
struct KernelTableScope {
    const VectorKernelTable* saved = gVectorKernels;
    explicit KernelTableScope(const VectorKernelTable* table) { gVectorKernels = table; }
    ~KernelTableScope() { gVectorKernels = saved; }
};

void BM_SurroundPanner6x6(benchmark::State& state, Path path, bool narrow)
{
    KernelTableScope table(narrow ? &gSIMDVectorKernels : gVectorKernels);
    ComponentDescription description {};
    QZGetPrivateAudioUnitDescription('pan*', &description);
    AudioUnit unit = nullptr;
    OpenAComponent(FindNextComponent(nullptr, &description), &unit);
    for (AudioUnitScope scope : { kAudioUnitScope_Output, kAudioUnitScope_Input }) {
        AudioStreamBasicDescription format {};
        QZStreamFormatBuildDescription(kChannels, 48000.0, kQZSamplesAreFloat, false, false, 32, &format);
        AudioUnitSetProperty(unit, kAudioUnitProperty_StreamFormat, scope, 0, &format, sizeof format);
    }
    // Off the defaults: a moved, widened, partly collapsed field with a centre bias.
    const std::pair<AudioUnitParameterID, float> settings[]
        = { { kPanParameter_X, 0.3f }, { kPanParameter_Y, -0.2f }, { kPanParameter_Collapse, 50.0f },
              { kPanParameter_Width, 40.0f }, { kPanParameter_CBias, 20.0f } };
    for (auto [id, value] : settings)
        AudioUnitSetParameter(unit, id, kAudioUnitScope_Global, 0, value, 0);
    auto& panner = static_cast<SurroundPanner&>(
        reinterpret_cast<AUSurroundPanner*>(GetComponentInstanceStorage(unit))->GetPanner());

    Lists in(0.25f), out(0.0f), source(0.5f);
    const size_t outputBytes = kChannels * kFrames * sizeof(float);
    panner.Process(in.list(), kChannels, out.list(), kChannels, kFrames);

    mixbench::MemcpyRatio ratio(out.list().mBuffers[0].mData, source.list().mBuffers[0].mData, outputBytes);
    for (auto _ : state) {
        state.SetIterationTime(ratio.TimeWork([&] {
            if (path == Path::fieldLaw)
                panner.mRendered = false;
            else if (path == Path::ramp)
                panner.mPending = true;
            panner.Process(in.list(), kChannels, out.list(), kChannels, kFrames);
        }));
        ratio.TimeCopies();
    }
    ratio.Report(state);
    CloseComponent(unit);
}
BENCHMARK_CAPTURE(BM_SurroundPanner6x6, steady, Path::steady, false)->UseManualTime();
BENCHMARK_CAPTURE(BM_SurroundPanner6x6, field_law, Path::fieldLaw, false)->UseManualTime();
BENCHMARK_CAPTURE(BM_SurroundPanner6x6, field_law_and_ramp, Path::ramp, false)->UseManualTime();
BENCHMARK_CAPTURE(BM_SurroundPanner6x6, steady_128bit, Path::steady, true)->UseManualTime();
BENCHMARK_CAPTURE(BM_SurroundPanner6x6, field_law_128bit, Path::fieldLaw, true)->UseManualTime();
BENCHMARK_CAPTURE(BM_SurroundPanner6x6, field_law_and_ramp_128bit, Path::ramp, true)->UseManualTime();

} // namespace
