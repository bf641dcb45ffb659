#pragma once
// The transport of a mixer: starts and stops its graph, keeps the start, current and end
// positions in samples, tells observers about positions, stops and processor overloads, and
// keeps the last 32 render cycles to map host times to the samples heard at them.

#include "QZRenderHook.h"

#include <AudioUnit/AudioUnit.h>
#include <CoreAudio/AudioHardware.h>
#include <CoreFoundation/CoreFoundation.h>

#include <atomic>
#include <vector>

class QZMixer;
class QZModule;
class Synchronizable;

typedef void (*QZLocateObserverUPP)(void* refCon, Float64 time);
typedef void (*QZNotifierUPP)(void* refCon);

// Serialises adding and removing device listeners with every other user of an audio device.
Synchronizable& QZAudioDeviceLock();

// A client's locate or time observer: its procedure and refcon.
class QZLocateObserverUPPWrapper
{
public:
    QZLocateObserverUPPWrapper(QZLocateObserverUPP procedure, void* refCon)
        : mProcedure(procedure)
        , mRefCon(refCon)
    {
    }
    void Notify(Float64 time) const { mProcedure(mRefCon, time); }
    bool Matches(QZLocateObserverUPP procedure, void* refCon) const
    {
        return mProcedure == procedure && mRefCon == refCon;
    }

private:
    QZLocateObserverUPP mProcedure;
    void* mRefCon;
};

class QZTransport
{
public:
    static constexpr UInt32 kCycleRecords = 32;

    // One render cycle. Every field is written by the render thread inside a sequence count
    // that is odd while it writes, so that a reader on another thread can tell a whole record.
    struct CycleRecord {
        std::atomic<UInt32> sequence { 0 };
        std::atomic<UInt64> startHostTime { 0 };
        std::atomic<UInt64> endHostTime { 0 };
        std::atomic<Float64> sampleTime { 0.0 };
        std::atomic<UInt32> frames { 0 };
    };

    // After each render of the strip's last module: records the cycle, calls the time observers.
    class TimeMapper : public QZRenderHook
    {
    public:
        explicit TimeMapper(QZTransport& owner)
            : mOwner(owner)
        {
        }
        void PostRender(AudioUnitRenderActionFlags flags, const AudioTimeStamp* timeStamp, UInt32 bus,
            UInt32 frames, AudioBufferList* buffers) override;
        // Any thread, no lock.
        bool TranslateTime(UInt64 hostTime, Float64& firstSample, Float64& lastSample);
        // Client thread, while the graph does not render.
        void Clear();

        std::atomic<UInt64> mOutputHostTime { 0 };

    private:
        bool ReadRecord(
            UInt32 index, UInt64 hostTime, bool includeEnd, Float64& sampleTime, UInt32& frames) const;

        QZTransport& mOwner;
        std::atomic<UInt32> mWriteIndex { 0 };
        std::atomic<UInt32> mFoundIndex { 0 };
        CycleRecord mRecords[kCycleRecords];
    };

    // Before each render of the graph: captures the cycle's output host time.
    class OutputTimeCollector : public QZRenderHook
    {
    public:
        explicit OutputTimeCollector(TimeMapper& mapper)
            : mMapper(mapper)
        {
        }
        void PreRender(AudioUnitRenderActionFlags flags, const AudioTimeStamp* timeStamp, UInt32 bus,
            UInt32 frames, AudioBufferList* buffers) override;

    private:
        TimeMapper& mMapper;
    };

    // Hooks itself onto the strip's last module (lastModule) and the mixer's graph point.
    QZTransport(QZMixer* mixer, QZModule* timeModule, QZModule* lastModule, QZRenderHookPoint& graphPoint);
    virtual ~QZTransport();
    QZTransport(const QZTransport&) = delete;
    QZTransport& operator=(const QZTransport&) = delete;

    void Start();
    void Stop();
    bool IsPlaying() const { return mPlaying; }

    // Samples; floored to a whole sample.
    void SetStartTime(Float64 frame);
    Float64 GetStartTime() const;
    Float64 GetStartLocation() const { return mStartLocation; }
    Float64 GetCurrentLocation() const { return mCurrentLocation.load(std::memory_order_relaxed); }
    void SetEndTime(Float64 time);
    Float64 GetEndTime() const { return mEndTime; }

    // Any thread, no lock: the samples that were heard at a host time, when a recent cycle holds it.
    bool TranslateTime(UInt64 hostTime, Float64& firstSample, Float64& lastSample)
    {
        return mTimeMapper.TranslateTime(hostTime, firstSample, lastSample);
    }

    // Observer lists change only while the graph does not render.
    void AddLocateObserver(QZLocateObserverUPP procedure, void* refCon);
    bool RemoveLocateObserver(QZLocateObserverUPP procedure, void* refCon);
    void AddTimeObserver(QZLocateObserverUPP procedure, void* refCon);
    bool RemoveTimeObserver(QZLocateObserverUPP procedure, void* refCon);
    void AddStopNotifier(QZNotifierUPP procedure, void* refCon);
    bool RemoveStopNotifier(QZNotifierUPP procedure, void* refCon);
    // Takes effect at the next Start.
    void AddOverloadNotifier(QZNotifierUPP procedure, void* refCon);
    bool RemoveOverloadNotifier(QZNotifierUPP procedure, void* refCon);
    void NotifyStopped();

    // The device the overload listener is installed on; 0: none.
    AudioDeviceID GetOverloadDevice() const { return mOverloadDevice; }

    CFMutableDictionaryRef CopyState() const;
    void RestoreState(CFDictionaryRef state);

private:
    struct Notifier {
        QZNotifierUPP procedure;
        void* refCon;
        bool operator==(const Notifier&) const = default;
    };
    using ObserverList = std::vector<QZLocateObserverUPPWrapper*>;

    static QZLocateObserverUPPWrapper* FindObserver(
        const ObserverList& list, QZLocateObserverUPP procedure, void* refCon, size_t& index);
    static bool RemoveObserver(ObserverList& list, QZLocateObserverUPP procedure, void* refCon);
    static bool RemoveNotifier(std::vector<Notifier>& list, QZNotifierUPP procedure, void* refCon);
    static OSStatus OverloadListener(AudioDeviceID device, UInt32 channel, Boolean isInput,
        AudioDevicePropertyID property, void* clientData);
    void RemoveOverloadListener();

    TimeMapper mTimeMapper;
    OutputTimeCollector mOutputTimeCollector;
    QZMixer* mMixer;
    QZModule* mTimeModule;
    QZModule* mLastModule;
    QZRenderHookPoint& mGraphPoint;
    Float64 mStartLocation = 0.0;
    std::atomic<Float64> mCurrentLocation { 0.0 }; // written by the render thread
    Float64 mEndTime = 0.0;
    bool mPlaying = false;
    ObserverList mLocateObservers; // owned
    ObserverList mTimeObservers; // owned
    std::vector<Notifier> mStopNotifiers;
    std::vector<Notifier> mOverloadNotifiers;
    AudioDeviceID mOverloadDevice = 0;
};
