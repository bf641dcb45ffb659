// Meters enabled and disabled in a loop on a module of an insert chain while its graph plays on
// a private JACK server, with a reader taking peaks and levels all along; between the rounds of
// churn, meters left on measure the next slices and meters left off measure none.

#include "ChainTestSupport.h"
#include "JackServer.h"
#include "TestEffects.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace
{

// The slices the graph rendered, counted in a callback on the chain's source module, which no
// churn touches. A slice the graph edit lock held back is not rendered and not counted.
struct SliceCount {
    std::atomic<UInt32> slices { 0 };
    std::atomic<Float64> renderedTo { 0.0 }; // one past the last slice's last sample

    static OSStatus Count(void* refCon, Float64 sampleTime, UInt32, UInt32 frames, Float32**, Boolean)
    {
        auto& self = *static_cast<SliceCount*>(refCon);
        self.renderedTo.store(sampleTime + frames);
        self.slices.fetch_add(1);
        return 0;
    }
    // Until two more slices were rendered, so that one began and ended after the call.
    bool WaitForTwo() const
    {
        const UInt32 from = slices.load();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (slices.load() < from + 2) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
};

} // namespace

using QZModuleMeterJack = lwtest::JackServerTest;

TEST_F(QZModuleMeterJack, MetersComeAndGoWhileTheGraphPlays)
{
    if (!reachServer())
        GTEST_SKIP() << m_whyNot;
    SliceCount count; // outlives the graph
    chaintest::ChainRig rig(2);
    rig.chain.AddModule(testeffects::NewEffect(testeffects::kAnyChannels));
    QZModule* metered = rig.chain.GetModuleAt(0);
    QZModule output;
    output.SetDescription(
        { kAudioUnitType_Output, kAudioUnitSubType_DefaultOutput, kAudioUnitManufacturer_System, 0, 0 });
    output.Install(&rig.owner, rig.chain.GetTailModule());
    rig.source.AddModuleCallback(SliceCount::Count, &count);
    ASSERT_EQ(AUGraphStart(rig.owner.GetGraph()), noErr);

    metered->EnablePeakMetering();
    metered->EnableLevelMetering();
    const auto start = std::chrono::steady_clock::now();
    for (int round = 0;
         round < 8 || std::chrono::steady_clock::now() - start < std::chrono::milliseconds(1500); ++round) {
        std::atomic<bool> done { false };
        std::thread reader([&] {
            while (!done.load()) {
                metered->GetChannelPeakValue(0);
                UInt32 channels = 2;
                Float32 levels[2];
                metered->GetLevels(0.0, 1e12, channels, levels);
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
        for (int i = 0; i < 50; ++i) {
            metered->DisableLevelMetering();
            metered->EnableLevelMetering();
            metered->DisablePeakMetering();
            std::this_thread::sleep_for(std::chrono::microseconds(300));
            metered->EnablePeakMetering();
            metered->AddModuleCallback(
                [](void*, Float64, UInt32, UInt32, Float32**, Boolean) -> OSStatus { return 0; }, nullptr);
            metered->RemoveAllModuleCallbacks();
        }
        done = true;
        reader.join();

        // Left on (enabled once more, as a client may): the slices after the take raise the peak
        // and write level records.
        metered->EnablePeakMetering();
        metered->EnableLevelMetering();
        metered->GetChannelPeakValue(0);
        const Float64 onFrom = count.renderedTo.load() + 1;
        ASSERT_TRUE(count.WaitForTwo()) << "round " << round;
        EXPECT_GT(metered->GetChannelPeakValue(0), 0.0f) << "round " << round;
        UInt32 channels = 2;
        Float32 levels[2] {};
        EXPECT_TRUE(metered->GetLevels(onFrom, 1e12, channels, levels)) << "round " << round;
        EXPECT_GT(levels[0], 0.0f) << "round " << round;

        // Off after all the enables: no collector stays hooked, so no slice raises the peak or
        // writes a level record.
        metered->DisablePeakMetering();
        metered->DisableLevelMetering();
        metered->GetChannelPeakValue(0);
        const Float64 offFrom = count.renderedTo.load() + 1;
        ASSERT_TRUE(count.WaitForTwo()) << "round " << round;
        EXPECT_EQ(metered->GetChannelPeakValue(0), 0.0f) << "round " << round;
        channels = 2;
        EXPECT_FALSE(metered->GetLevels(offFrom, 1e12, channels, levels)) << "round " << round;
        metered->EnablePeakMetering();
        metered->EnableLevelMetering();
    }
    AUGraphStop(rig.owner.GetGraph());
}
