#pragma once
// loop::CRecordManager: the recorder of one armed row. It captures an input device through a HAL
// output unit in a graph of its own, monitors the input (inside the same device, or on a second
// device fed through a ring of samples), measures peaks per channel, and while recording hands
// every input cycle to a disk-write thread that writes the session file (AIFF, big-endian
// integers; 32-bit devices are written as 24-bit). Takes of a fixed length are cut, writing stops
// at a maximum length.
//
// Threads: every operation runs on the main thread except inputCallback (the input device's I/O
// thread: no lock, no allocation) and monitorCallback (the monitor device's I/O thread). Failures
// reach the failure procedure as a heap CException of type 254 (the procedure owns it). Those of
// the input cycle wait in a slot made ahead until the main thread delivers them
// (deliverPendingFailure, also called by every main-thread operation); those of the hardware
// handlers arrive on the hardware layer's notification thread.

#include "CCircularBuffer.h"
#include "CCoreAudioFileWriter.h"
#include "CIOWriteThread.h"
#include "CRingBufferQueue.h"
#include "CSharedObject.h"
#include "CSharedObjectRef.h"
#include "IEngine.h"

#include <AudioToolbox/AUGraph.h>
#include <AudioUnit/AudioUnit.h>
#include <CoreAudio/AudioHardware.h>

#include <array>
#include <atomic>
#include <memory>
#include <vector>

namespace rurize
{
class CException;
}

namespace loop
{

// The host time at which the shared configuration's engine started its transport; 0 without an
// engine. Main thread: it locks. The input cycle reads the engine beginRecording published.
UInt64 RecordingTransportHostTime();

class CRecordManager : public rurize::CSharedObject
{
public:
    using FailureProc = void (*)(rurize::CException* report, void* context);
    using HostTimeProc = UInt64 (*)();

    enum FailureCode : SInt32 {
        kFailureHandingInput = 0,
        kFailureWriter = 1,
        kFailureDeviceGone = 2,
        kFailureInputSetup = 3,
        kFailureMonitorSetup = 4,
        kFailureStartStop = 5,
        kFailureHardReset = 7,
        kFailureHardwareChanged = 8,
    };

    CRecordManager(FailureProc failureProc, void* failureContext);
    ~CRecordManager() override;

    virtual void getStreamFormat(AudioStreamBasicDescription& out) const { out = m_inputFormat; }
    virtual void reloadStreamFormat();

    // channelMap: n device channels counted from 1 (0 or beyond the device: channel 1).
    void setupInput(AudioDeviceID inputDevice, const SInt32* channelMap, UInt32 n, Float64 sampleRate,
        AudioDeviceID monitorDevice, UInt16 monitorChannel);
    void setMonitorDevice(AudioDeviceID device, UInt16 channel, bool enable);
    void setChannelCount(UInt32 n);
    void start();
    void stop();

    // Main thread, before beginRecording. Lengths in seconds; 0: no takes, no limit.
    void prepareTake(const CURLRef& fileURL, float latencyMs, double takeSeconds, double maximumSeconds);
    // Main thread: arms the input cycle, which follows the transport of the shared configuration's
    // engine as it is now.
    void beginRecording();
    void requestWriterStop();
    // Writes what is queued, the takes, and closes the file.
    void finishTake();
    const CURLRef& fileURL() const { return m_fileURL; }
    // Writes the blocks handed over so far now, for a caller that produces cycles faster than
    // the device would (stepping). Failures are reported with code 1.
    void flushPendingWrites();

    // Decibels per recorded channel since the last read (-96 for silence); clears the peaks.
    const Float32* meterValues(UInt32& count);
    // Hands a report the input cycle left to the failure procedure; also keeps the take records
    // ahead of an open-ended recording. Main thread.
    void deliverPendingFailure();

    static Float64 deviceSampleRate(AudioDeviceID device);
    static void setDeviceSampleRate(AudioDeviceID device, Float64 rate);
    UInt32 bufferFrameSize() const;

    UInt32 channelCount() const { return m_channelCount; }
    bool isRunning() const { return m_running; }
    SInt64 framesWritten() const { return m_framesWritten.load(std::memory_order_acquire); }
    // The takes written so far (main thread, after finishTake or between cycles).
    std::vector<TakeInfo> takes() const;

    // Tests: the clocks the input cycle reads (host time now, transport start); null: the real
    // ones (the host clock, the engine published by beginRecording).
    static void setClocksForTesting(HostTimeProc now, HostTimeProc transportStart);

    static OSStatus inputCallback(void* self, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* ts,
        UInt32 bus, UInt32 frames, AudioBufferList* data);
    static OSStatus monitorCallback(void* self, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* ts,
        UInt32 bus, UInt32 frames, AudioBufferList* data);

private:
    void createInputGraph();
    void openMonitorOutput();
    void closeMonitorUnit();
    void teardownGraph();
    void report(SInt32 code, const char* message);
    // Input thread: leaves a report in the slot when it is free.
    void postFailure(SInt32 code, const char* message) noexcept;
    void inputCycle(const AudioTimeStamp& ts, UInt32 frames) noexcept;
    // True when it also measured the cycle's levels into m_cycleLevels.
    bool writeCycle(CIOWriteThread& writer, UInt32 frames) noexcept;
    // The per-channel arrays of the input thread, for n channels; main thread, the cycle stopped.
    void sizeChannelArrays(UInt32 n);
    UInt64 transportStartHostTime() const noexcept;
    // Main thread: publishes `engine` to the input cycle, releasing the one before once the
    // input thread has let go of it.
    void publishTransportEngine(const IEngineRef& engine);
    void waitForInputCycle() const;
    void noteTakes() noexcept;
    bool ensureTakeRecords(UInt32 needed);
    void listenToHardware(bool listen);
    void listenToDevice(bool listen);
    void noteDeviceSetup();
    bool deviceDiffersFromSetup(AudioDeviceID device) const;
    static OSStatus hardwareChanged(
        AudioObjectID object, UInt32 count, const AudioObjectPropertyAddress* addresses, void* self);

    FailureProc m_failureProc;
    std::atomic<void*> m_failureContext;

    CURLRef m_fileURL;
    CCoreAudioFileWriterRef m_fileWriter;
    CIOWriteThreadRef m_writeThread;
    // What the input thread may use of m_writeThread: published by prepareTake, withdrawn by
    // finishTake once the input thread is out of its cycle.
    std::atomic<CIOWriteThread*> m_activeWriter { nullptr };
    std::atomic<bool> m_inputInCycle { false };
    // The engine whose transport the recording follows: kept alive here, read by the input cycle.
    IEngineRef m_transportEngine;
    std::atomic<IEngine*> m_transportClock { nullptr };

    std::atomic<bool> m_recordArmed { false };
    std::atomic<SInt32> m_skipFrames { -1 };
    std::atomic<bool> m_writingStarted { false };
    std::atomic<SInt32> m_currentTake { 0 };
    std::atomic<SInt64> m_takeLength { 0 };
    std::atomic<SInt64> m_framesWritten { 0 };
    std::atomic<SInt64> m_maxFrames { 0 };
    SInt32 m_latencyFrames = 0;
    Float64 m_recordRate = 0;

    // Take records in pages made on the main thread; the input thread only fills them.
    static constexpr UInt32 kTakesPerPage = 1024;
    static constexpr UInt32 kTakePages = 1024;
    std::array<std::atomic<TakeInfo*>, kTakePages> m_takePages {};
    std::atomic<UInt32> m_takeCount { 0 };
    std::atomic<UInt32> m_takeCapacity { 0 };

    struct FailureSlot {
        std::atomic<int> state { 0 }; // 0 free, 1 being filled, 2 ready
        SInt32 code = 0;
        char message[256] = {};
    };
    FailureSlot m_failureSlot;

    AudioDeviceID m_inputDevice = 0;
    AudioDeviceID m_monitorDevice = 0;
    bool m_running = false;
    bool m_monitorUnitOpen = false;
    bool m_sameDevice = false;
    bool m_graphCreated = false;
    bool m_listening = false;
    std::atomic<bool> m_destroying { false }; // read by the hardware handlers' thread
    AudioDeviceID m_listenedDevice = 0;
    // What the capture was built on, for the notification thread; no channels: nothing built.
    std::atomic<UInt32> m_setupBufferFrames { 0 };
    std::atomic<UInt32> m_setupChannels { 0 };
    std::atomic<Float64> m_setupRate { 0 };
    std::unique_ptr<CRingBufferQueue> m_monitorQueue;
    std::unique_ptr<std::atomic<Float32>[]> m_peaks; // per recorded channel; the input thread's

    std::vector<Float32> m_meters;
    std::vector<SInt32> m_channelMap;
    UInt16 m_volumeChannel = 0;
    UInt16 m_monitorChannel = 1;
    AudioStreamBasicDescription m_monitorFormat {};
    std::vector<const Float32*> m_cycleChannels; // the cycle's buffer per recorded channel
    std::vector<Float32> m_cycleLevels; // the cycle's peak per recorded channel
    std::vector<const Float32*> m_partChannels; // the same from the first frame written
    std::vector<Float32> m_partLevels; // the peaks of a part of a cycle, not kept
    std::vector<Float32> m_monitorBuffer; // the last cycle, interleaved stereo
    UInt32 m_monitorBufferBytes = 0; // also the disk-write thread's block size
    UInt32 m_bufferFrames = 0; // frames m_monitorBuffer and the disk blocks hold
    UInt32 m_deviceListSum = 0;

    AUGraph m_inputGraph = nullptr;
    AudioUnit m_inputUnit = nullptr;
    AudioUnit m_monitorUnit = nullptr;
    AudioStreamBasicDescription m_inputFormat {};
    AudioBufferList* m_inputBufferList = nullptr;
    CCircularBuffer<Float32> m_monitorRing;
    std::vector<Float32> m_monitorPairs = std::vector<Float32>(2 * 1024); // the monitor cycle's read
    UInt32 m_channelCount = 2;
};

using CRecordManagerRef = rurize::CSharedObjectRef<CRecordManager>;

} // namespace loop
