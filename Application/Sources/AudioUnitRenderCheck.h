#pragma once
// The effect render benchmark: every effect unit of the platform's own manufacturer (but its
// 'nsnd') renders 1000 buffers of 32768 stereo float frames through the mix engine's stand-alone
// preprocessor, once on one thread and once on as many threads as there are active processors.
// Each effect's wall time divided by 1000 (microseconds) is logged with PerformanceLogItemDouble.
// A unit that fails a step is logged as failed and the run goes on. Blocks the calling thread.

#include <AudioUnit/AudioUnit.h>
#include <CMachSemaphore.h>
#include <CoreFoundation/CoreFoundation.h>

#include <atomic>
#include <mutex>
#include <string>

// Shared by every worker of one effect.
struct AudioUnitRenderTestParams {
    ComponentDescription description {};
    // Set as the unit's preset state before rendering when not null (borrowed).
    CFPropertyListRef classInfo = nullptr;
    UInt32 framesPerRender = 32768;
    std::atomic<SInt32> rendersRemaining { 1000 };
    loop::CMachSemaphoreRef readySemaphore;
    loop::CMachSemaphoreRef goSemaphore;
    // The first failure of a worker ("error: Could not ..."); empty when every step worked.
    std::mutex failureLock;
    std::string failure;
};

// What one run measures; tests make it smaller.
struct AudioUnitRenderTestOptions {
    UInt32 framesPerRender = 32768;
    SInt32 renders = 1000;
};

void RunAudioUnitRenderTests(bool multithreaded, const AudioUnitRenderTestOptions& options = {});
void RunAudioUnitRenderTestsSingleThreaded();
void RunAudioUnitRenderTestsMultithreaded();
// The body of each worker: never throws; a failing step is recorded in params.
void AudioUnitRenderTestThread(AudioUnitRenderTestParams* params);
