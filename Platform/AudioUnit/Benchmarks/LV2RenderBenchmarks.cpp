// An installed LV2 effect rendered in 512-frame blocks through AudioUnitRender, against calling
// lilv_instance_run on the same plug-in directly in the same run, with the input copied in each
// way. Counters: ns_per_block, direct_ns_per_block and ratio_to_direct (1.0: the Audio Unit
// costs nothing); allocations, what rendering through the unit allocated (must be 0).

#include <AudioUnit/AudioUnit.h>
#include <CoreServices/MacMemory.h>

#include "AllocationCounter.h"

#include <benchmark/benchmark.h>
#include <lilv/lilv.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace
{

constexpr UInt32 kFrames = 512;
constexpr int kBlocksPerBatch = 32;
constexpr const char* kPlugIn = "http://plugin.org.uk/swh-plugins/flanger";

// Walks the registered components until one has an info string equal to uri, and answers null when
// none does. The info string is a Pascal string: its first byte is the length and the text follows
// without a terminator, so the length has to be passed to std::string.
Component findPlugIn(const char* uri)
{
    Handle info = NewHandle(0);
    Component found = nullptr;
    for (Component c = FindNextComponent(nullptr, nullptr); c && !found; c = FindNextComponent(c, nullptr)) {
        GetComponentInfo(c, nullptr, nullptr, info, nullptr);
        const auto* p = reinterpret_cast<const unsigned char*>(*info);
        if (std::string(reinterpret_cast<const char*>(p + 1), p[0]) == uri)
            found = c;
    }
    DisposeHandle(info);
    return found;
}

// The unit's signal source. The callback gets the object itself as its refCon and copies into the
// first buffer only, so it suits a mono input pulled for at most kFrames frames.
struct Input {
    std::vector<float> samples = std::vector<float>(kFrames);
    static OSStatus render(void* self, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32,
        UInt32 frames, AudioBufferList* data)
    {
        std::memcpy(
            data->mBuffers[0].mData, static_cast<Input*>(self)->samples.data(), frames * sizeof(float));
        return noErr;
    }
};

void BM_LV2EffectThroughAudioUnitRender(benchmark::State& state)
{
    Input input;
    // A sawtooth with a period of 100 samples, from -0.5 up to 0.49: sample 0 is -0.5, sample 150
    // is 50 / 100 - 0.5 = 0.
    for (UInt32 i = 0; i < kFrames; ++i)
        input.samples[i] = float(i % 100) / 100.0f - 0.5f;

    AudioUnit unit = nullptr;
    Component c = findPlugIn(kPlugIn);
    if (!c || OpenAComponent(c, &unit) != noErr) {
        state.SkipWithError("the plug-in is not installed");
        return;
    }
    // The unit keeps calling back with the address of input, so input has to outlive the unit's
    // last render.
    AURenderCallbackStruct cb { &Input::render, &input };
    AudioUnitSetProperty(
        unit, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, &cb, sizeof cb);
    AudioUnitInitialize(unit);
    std::vector<float> out(kFrames);
    AudioBufferList list { 1, { { 1, kFrames * 4, out.data() } } };
    AudioTimeStamp ts {};
    ts.mFlags = kAudioTimeStampSampleTimeValid;

    // The same plug-in, called directly with the same buffers and default controls.
    LilvWorld* world = lilv_world_new();
    lilv_world_load_all(world);
    LilvNode* uri = lilv_new_uri(world, kPlugIn);
    const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
    LilvInstance* instance = lilv_plugin_instantiate(plugin, 44100.0, nullptr);
    const uint32_t ports = lilv_plugin_get_num_ports(plugin);
    // One float for each port, audio ports included, so that a port's index is also its index in
    // the vector. lilv fills controls with the default values.
    std::vector<float> controls(ports), mins(ports), maxs(ports);
    lilv_plugin_get_port_ranges_float(plugin, mins.data(), maxs.data(), controls.data());
    std::vector<float> directIn(kFrames), directOut(kFrames);
    LilvNode* audioClass = lilv_new_uri(world, LILV_URI_AUDIO_PORT);
    LilvNode* inputClass = lilv_new_uri(world, LILV_URI_INPUT_PORT);
    // The plug-in keeps the addresses given here, so these vectors must not be resized while the
    // instance runs. Audio inputs share directIn and audio outputs share directOut; any other port
    // reads or writes its own float in controls.
    for (uint32_t p = 0; p < ports; ++p) {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, p);
        if (lilv_port_is_a(plugin, port, audioClass))
            lilv_instance_connect_port(
                instance, p, lilv_port_is_a(plugin, port, inputClass) ? directIn.data() : directOut.data());
        else
            lilv_instance_connect_port(instance, p, &controls[p]);
    }
    // The ports are connected before activation, and activation comes before the first run, as LV2
    // requires.
    lilv_instance_activate(instance);
    auto* volatile run = &lilv_instance_run; // no inlining of the baseline

    using Clock = std::chrono::steady_clock;
    double throughUnit = 0, direct = 0;
    std::uint64_t allocations = 0;
    for (auto _ : state) {
        lwtest::AllocationScope scope;
        const auto start = Clock::now();
        for (int i = 0; i < kBlocksPerBatch; ++i) {
            // The entry is rebuilt for each block, so a render starts from the same buffer and
            // size whatever the previous one left in the list.
            list.mBuffers[0] = { 1, kFrames * 4, out.data() };
            AudioUnitRenderActionFlags flags = 0;
            benchmark::DoNotOptimize(AudioUnitRender(unit, &flags, &ts, 0, kFrames, &list));
            benchmark::ClobberMemory();
            // The time runs on from block to block and from batch to batch: one batch advances it
            // by 32 × 512 = 16384 samples.
            ts.mSampleTime += kFrames;
        }
        const auto middle = Clock::now();
        // Read after the clock, so that reading costs the unit nothing, and before the direct
        // loop, so that the plug-in's direct calls are not counted.
        allocations += scope.count();
        for (int i = 0; i < kBlocksPerBatch; ++i) {
            // This copy stands for the one Input::render makes inside the unit's timing; without
            // it the direct way would do less work.
            std::memcpy(directIn.data(), input.samples.data(), kFrames * sizeof(float));
            run(instance, kFrames);
            benchmark::DoNotOptimize(directOut.data());
            benchmark::ClobberMemory();
        }
        const auto end = Clock::now();
        const double unitSeconds = std::chrono::duration<double>(middle - start).count();
        throughUnit += unitSeconds;
        direct += std::chrono::duration<double>(end - middle).count();
        // Only the unit's share is reported as the iteration's time, which is why the benchmark is
        // registered with UseManualTime. The direct share shows up in the counters alone.
        state.SetIterationTime(unitSeconds);
    }
    // The totals cover whole batches: 100 iterations are 3200 blocks, and the seconds are divided
    // by that number.
    const double blocks = double(state.iterations()) * kBlocksPerBatch;
    state.counters["ns_per_block"] = throughUnit * 1e9 / blocks;
    state.counters["direct_ns_per_block"] = direct * 1e9 / blocks;
    state.counters["ratio_to_direct"] = direct > 0 ? throughUnit / direct : 0;
    state.counters["allocations"] = double(allocations);
    if (allocations)
        state.SkipWithError("rendering through the unit allocated");

    // The instance is deactivated before it is freed, and the instance and nodes go before the
    // world they were made from.
    lilv_instance_deactivate(instance);
    lilv_instance_free(instance);
    lilv_node_free(audioClass);
    lilv_node_free(inputClass);
    lilv_node_free(uri);
    lilv_world_free(world);
    CloseComponent(unit);
}
BENCHMARK(BM_LV2EffectThroughAudioUnitRender)->UseManualTime();

} // namespace
