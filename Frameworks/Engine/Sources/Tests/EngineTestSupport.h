#pragma once
// Engines of the tests: on the null device at 44,100 Hz, made through the engine manager's
// class directly.

#include "CEngine.h"
#include "MixerAPI.h"

#include <Foundation/CoreFoundationHandOver.h>

#include <CoreAudio/CoreAudio.h>
#include <CoreAudio/NullDevice.h>
#include <CoreFoundation/CFNotificationCenter.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

namespace enginetest
{

inline void useNullDeviceAt44100()
{
    setenv("LOOPWRIGHT_AUDIO_DEVICE", "null", 1);
    const AudioObjectPropertyAddress rate { kAudioDevicePropertyNominalSampleRate,
        kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMaster };
    const Float64 hz = 44100.0;
    AudioObjectSetPropertyData(AudioNullDeviceID(), &rate, 0, nullptr, sizeof hz, &hz);
}

inline UInt32 mixChannels(loop::CEngine& engine)
{
    UInt32 channels = 0;
    Float64 rate = 0;
    QZMixerGetMixFormat(engine.getMixer(), &channels, &rate);
    return channels;
}

inline Float64 transportStartFrames(loop::CEngine& engine)
{
    QZTransport* transport = nullptr;
    QZMixerGetTransport(engine.getMixer(), &transport);
    Float64 frames = 0;
    QZTransportGetStartTime(transport, &frames);
    return frames;
}

inline bool transportPlays(loop::CEngine& engine)
{
    QZTransport* transport = nullptr;
    QZMixerGetTransport(engine.getMixer(), &transport);
    Boolean playing = false;
    QZTransportIsPlaying(transport, &playing);
    return playing;
}

// Turns the main event loop for the time given, or until done() holds.
inline void spinMainLoop(int milliseconds, const std::function<bool()>& done = {})
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < milliseconds && !(done && done()))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// While it lives: the Qt application and the CF hand-over are in place (hardware listeners run
// on the main loop once an engine manager is made), and the threads on which "Audio Thread
// Overload" arrives are recorded.
class OverloadRecorder
{
public:
    OverloadRecorder()
    {
        static int argc = 1;
        static char name[] = "engine-tests";
        static char* argv[] = { name, nullptr };
        if (!QCoreApplication::instance())
            new QCoreApplication(argc, argv); // lives until exit
        Foundation::InstallCoreFoundationHandOver();
        CFNotificationCenterAddObserver(
            CFNotificationCenterGetLocalCenter(), this, heard, CFSTR("Audio Thread Overload"), nullptr, 0);
    }
    ~OverloadRecorder()
    {
        CFNotificationCenterRemoveEveryObserver(CFNotificationCenterGetLocalCenter(), this);
        const CFRunLoopRef none = nullptr;
        AudioHardwareSetProperty(kAudioHardwarePropertyRunLoop, sizeof none, &none);
    }

    // Lets an overload left over from earlier work arrive and its coalescing window pass, then
    // forgets it: the next overload is the caller's own.
    void settle()
    {
        spinMainLoop(150);
        threads.clear();
    }

    // Waits for the first notification, then a while longer for any that should not come.
    const std::vector<std::thread::id>& collect()
    {
        spinMainLoop(5000, [this] { return !threads.empty(); });
        spinMainLoop(300);
        return threads;
    }

    std::vector<std::thread::id> threads;

private:
    static void heard(CFNotificationCenterRef, void* observer, CFStringRef, const void*, CFDictionaryRef)
    {
        static_cast<OverloadRecorder*>(observer)->threads.push_back(std::this_thread::get_id());
    }
};

} // namespace enginetest
