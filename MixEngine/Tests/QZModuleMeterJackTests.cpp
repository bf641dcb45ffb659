// Meters enabled and disabled in a loop on a module of an insert chain while its graph plays on
// a private JACK server, with a reader taking peaks and levels all along.

#include "ChainTestSupport.h"
#include "JackServer.h"
#include "TestEffects.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using QZModuleMeterJack = lwtest::JackServerTest;

TEST_F(QZModuleMeterJack, MetersComeAndGoWhileTheGraphPlays)
{
    if (!reachServer())
        GTEST_SKIP() << m_whyNot;
    chaintest::ChainRig rig(2);
    rig.chain.AddModule(testeffects::NewEffect(testeffects::kAnyChannels));
    QZModule* metered = rig.chain.GetModuleAt(0);
    QZModule output;
    output.SetDescription(
        { kAudioUnitType_Output, kAudioUnitSubType_DefaultOutput, kAudioUnitManufacturer_System, 0, 0 });
    output.Install(&rig.owner, rig.chain.GetTailModule());
    ASSERT_EQ(AUGraphStart(rig.owner.GetGraph()), noErr);

    metered->EnablePeakMetering();
    metered->EnableLevelMetering();
    std::atomic<bool> done { false };
    std::atomic<int> sawPeak { 0 };
    std::thread reader([&] {
        while (!done.load()) {
            if (metered->GetChannelPeakValue(0) > 0.0f)
                ++sawPeak;
            UInt32 count = 2;
            Float32 levels[2];
            metered->GetLevels(0.0, 1e12, count, levels);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    // At least 1.5 s of churn, longer on a loaded machine until the reader saw a peak.
    const auto start = std::chrono::steady_clock::now();
    const auto least = start + std::chrono::milliseconds(1500), most = start + std::chrono::seconds(10);
    for (auto now = start; now < most && (now < least || sawPeak.load() == 0);
         now = std::chrono::steady_clock::now()) {
        metered->DisableLevelMetering();
        metered->EnableLevelMetering();
        metered->DisablePeakMetering();
        std::this_thread::sleep_for(std::chrono::microseconds(300));
        metered->EnablePeakMetering();
        metered->AddModuleCallback(
            [](void*, Float64, UInt32, UInt32, Float32**, Boolean) -> OSStatus { return 0; }, nullptr);
        metered->RemoveAllModuleCallbacks();
    }
    done.store(true);
    reader.join();
    AUGraphStop(rig.owner.GetGraph());
    EXPECT_GT(sawPeak.load(), 0);
}
