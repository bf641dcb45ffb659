/*
 * Measures the wall time in which effect units render a set number of buffers. For each unit the
 * driver shares one params block with its workers, waits until each has built its own module,
 * preprocessor and buffers, then starts the timer and releases them together, which keeps set-up
 * out of the figure. Workers take renders from one common countdown instead of a fixed share.
 * Inside a worker errors travel as exceptions and end in the params block, which the driver reads
 * after joining.
 */
#include "AudioUnitRenderCheck.h"

#include <CBuffer.h>
#include <CException.h>
#include <CTimer.h>
#include <MixerAPI.h>
#include <PerformanceControllerHooks.h>

#include <CoreServices/MacMemory.h>
#include <sys/sysctl.h>

#include <QString>

#include <algorithm>
#include <cstdio>
#include <thread>
#include <vector>

namespace
{

constexpr UInt32 kChannels = 2;
constexpr Float64 kSampleRate = 44100.0;

void check(OSStatus status, const char* step)
{
    if (status != noErr)
        throw rurize::CException(1, status, (std::string("error: ") + step).c_str());
}

// The unit's name from its Pascal string, or empty.
QString componentName(const ComponentDescription& description)
{
    // A copy, because GetComponentInfo writes the description back through the pointer it is
    // given.
    ComponentDescription exact = description;
    Component component = FindNextComponent(nullptr, &exact);
    if (!component)
        return {};
    Handle name = NewHandle(0);
    QString text;
    if (name && GetComponentInfo(component, &exact, name, nullptr, nullptr) == noErr) {
        const Size size = GetHandleSize(name);
        if (size > 0 && *name) {
            const auto* bytes = reinterpret_cast<const unsigned char*>(*name);
            // The first byte holds the string's length, capped by what the handle really contains:
            // a length byte of 200 in a handle of 11 bytes reads 10.
            const Size length = std::min<Size>(bytes[0], size - 1);
            text = QString::fromUtf8(reinterpret_cast<const char*>(bytes + 1), qsizetype(length));
        }
    }
    if (name)
        DisposeHandle(name);
    return text;
}

UInt32 activeProcessorCount()
{
    std::int32_t count = 0;
    size_t size = sizeof count;
    // A failed query, a value of another size or a count below 1 gives one worker.
    if (sysctlbyname("hw.activecpu", &count, &size, nullptr, 0) != 0 || size != sizeof count || count < 1)
        return 1;
    return UInt32(count);
}

void recordFailure(AudioUnitRenderTestParams& params, const std::string& message)
{
    const std::lock_guard hold(params.failureLock);
    if (params.failure.empty())
        params.failure = message;
}

} // namespace

void AudioUnitRenderTestThread(AudioUnitRenderTestParams* params)
{
    QZModule* module = nullptr;
    QZPreprocessor* processor = nullptr;
    QZModuleChain* chain = nullptr;
    bool added = false;
    bool ready = false;
    rurize::CBufferRef input, output;
    try {
        AudioStreamBasicDescription format {};
        check(QZStreamFormatBuildDescription(
                  kChannels, kSampleRate, kQZSamplesAreFloat, false, true, 32, &format),
            "Could not build stream format");
        check(QZModuleCreateFromAudioUnit(&params->description, &module), "Could not create module");
        check(QZPreprocessorCreate(1, &processor), "Could not create preprocessor");
        check(QZPreprocessorSetFormats(processor, &format, nullptr, &format),
            "Could not set format for preprocessor");
        check(QZPreprocessorGetInserts(processor, &chain), "Could not get inserts for preprocessor");
        check(QZModuleChainAddModule(chain, module), "Could not add module");
        added = true;
        if (params->classInfo) {
            AudioUnit unit = nullptr;
            check(QZModuleGetAudioUnit(module, &unit), "Could not get Audio Unit");
            const CFPropertyListRef classInfo = params->classInfo;
            check(AudioUnitSetProperty(unit, kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0,
                      &classInfo, sizeof classInfo),
                "Could not set preset state");
        }
        const SInt32 bytes = SInt32(params->framesPerRender * format.mBytesPerFrame);
        input = new rurize::CBuffer(bytes, true);
        output = new rurize::CBuffer(bytes, true);
        // Set last: a worker whose set-up threw skips the render loop but still takes part in both
        // signals.
        ready = true;
    } catch (const rurize::CException& e) {
        recordFailure(*params, e.getMessage());
    } catch (const std::exception& e) {
        recordFailure(*params, e.what());
    }

    // The driver waits for ready and done from every worker, failed or not.
    params->readySemaphore->signal();
    params->goSemaphore->wait();
    try {
        // Each pass claims one render. At 1, fetch_sub returns 1, the difference is 0 and the last
        // render runs; the next claim gives -1 and stops. Relaxed order is enough, as the counter
        // hands out turns and publishes no other data.
        while (ready && params->rendersRemaining.fetch_sub(1, std::memory_order_relaxed) - 1 >= 0) {
            UInt32 available = UInt32(input->getSize());
            check(QZPreprocessorProcess(processor, 0.0, input->getBufferPtr(), &available,
                      output->getBufferPtr(), UInt32(output->getSize())),
                "Could not process audio data");
        }
    } catch (const rurize::CException& e) {
        recordFailure(*params, e.getMessage());
    }
    params->readySemaphore->signal();

    // Whatever was made is taken apart, also after a failure.
    try {
        // The chain was obtained from the preprocessor, so the module leaves it before the
        // preprocessor is destroyed, and goes last itself.
        if (added)
            check(QZModuleChainRemoveModule(chain, module), "Could not remove module");
        if (processor)
            check(QZPreprocessorDestroy(processor), "Could not destroy preprocessor");
        if (module)
            check(QZModuleDestroy(module), "Could not destroy module");
    } catch (const rurize::CException& e) {
        recordFailure(*params, e.getMessage());
    }
}

void RunAudioUnitRenderTests(bool multithreaded, const AudioUnitRenderTestOptions& options)
{
    // Zero in the subtype and flag fields matches any value, so the search walks all effects of
    // this manufacturer.
    ComponentDescription looking { kAudioUnitType_Effect, 0, kAudioUnitManufacturer_System, 0, 0 };
    for (Component component = FindNextComponent(nullptr, &looking); component;
         component = FindNextComponent(component, &looking)) {
        ComponentDescription description {};
        if (GetComponentInfo(component, &description, nullptr, nullptr, nullptr) != noErr)
            continue;
        if (description.componentManufacturer == kAudioUnitManufacturer_System
            && description.componentSubType == 'nsnd')
            continue;

        const QString name = componentName(description);
        const QString label
            = (multithreaded ? QStringLiteral("multithreaded render %1 frames with %2 (microseconds)")
                             : QStringLiteral("render %1 frames with %2 (microseconds)"))
                  .arg(options.framesPerRender)
                  .arg(name);
        const UInt32 threadCount = multithreaded ? activeProcessorCount() : 1;

        // Fresh for each effect. Workers hold a plain pointer to it, so they must be joined before
        // this pass ends.
        AudioUnitRenderTestParams params;
        params.description = description;
        params.framesPerRender = options.framesPerRender;
        params.rendersRemaining = options.renders;
        // One semaphore serves for both ready and done: no worker can signal done before it gets
        // go, and go is sent only after threadCount ready signals were taken.
        params.readySemaphore = new loop::CMachSemaphore(0);
        params.goSemaphore = new loop::CMachSemaphore(0);

        std::vector<std::thread> workers;
        workers.reserve(threadCount);
        for (UInt32 i = 0; i < threadCount; ++i)
            workers.emplace_back(AudioUnitRenderTestThread, &params);
        for (UInt32 i = 0; i < threadCount; ++i)
            params.readySemaphore->wait();

        CTimer timer;
        timer.start();
        for (UInt32 i = 0; i < threadCount; ++i)
            params.goSemaphore->signal();
        for (UInt32 i = 0; i < threadCount; ++i)
            params.readySemaphore->wait();
        timer.stop();
        for (auto& worker : workers)
            worker.join();

        // The joins above ended every writer, so no lock is needed. One failed worker is enough to
        // drop the unit's figure.
        if (!params.failure.empty()) {
            qWarning("%s failed: %s", qPrintable(label), params.failure.c_str());
            continue;
        }
        // The count covers all workers together: 1000 renders by 4 threads in 2,000,000
        // microseconds log 2000. The lower bound of 1 avoids a division by zero.
        PerformanceLogItemDouble(label.toUtf8().constData(),
            timer.getElapsedMicroseconds() / double(std::max<SInt32>(options.renders, 1)));
    }
}

void RunAudioUnitRenderTestsSingleThreaded()
{
    RunAudioUnitRenderTests(false);
}

void RunAudioUnitRenderTestsMultithreaded()
{
    RunAudioUnitRenderTests(true);
}
