#pragma once
// Video-output components for device tests: test outputs registered under any codes, and
// components that stand for codecs in their mode lists.

#include "ZRKNDevice.h"

#include <CoreAudio/NullDevice.h>
#include <Eventually.h>
#include <QuickTime/ImageCompression.h>
#include <QuickTime/TestVideoOutput.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <utility>

constexpr OSType kTestMaker = 'lwts';

// A registered component of the type and subtype that answers nothing; one per codes.
inline Component fakeComponent(OSType type, OSType subtype, OSType maker = kTestMaker)
{
    static std::map<std::tuple<OSType, OSType, OSType>, Component> made;
    auto& c = made[{ type, subtype, maker }];
    if (!c) {
        ComponentDescription d { type, subtype, maker, 0, 0 };
        c = RegisterComponentWithNames(
            &d, [](ComponentParameters*, Handle) -> ComponentResult { return 0; }, "fake", "");
    }
    return c;
}

inline Component decompressor(OSType subtype)
{
    return fakeComponent(decompressorComponentType, subtype);
}

inline quicktime::VideoOutputMode mode(long id, const char* name, SInt32 width, SInt32 height, Fixed rate,
    std::vector<Component> codecs = { decompressor('2vuy') }, bool main = false)
{
    return { id, name, width, height, rate, '2vuy', std::move(codecs), main };
}

// A test output registered for the life of the object, visible to the user.
class RegisteredOutput
{
public:
    RegisteredOutput(OSType subtype, OSType maker, quicktime::TestVideoOutput::Configuration config)
        : RegisteredOutput(subtype, maker, std::make_shared<quicktime::TestVideoOutput>(std::move(config)))
    {
    }
    RegisteredOutput(OSType subtype, OSType maker, std::shared_ptr<quicktime::VideoOutputProvider> provider)
        : m_provider(provider)
    {
        m_component = quicktime::registerVideoOutput(subtype, maker, 0, std::move(provider), "Test output");
    }
    ~RegisteredOutput() { quicktime::unregisterVideoOutput(m_component); }
    RegisteredOutput(const RegisteredOutput&) = delete;
    RegisteredOutput& operator=(const RegisteredOutput&) = delete;
    Component component() const { return m_component; }
    quicktime::VideoOutputProvider& provider() const { return *m_provider; }

private:
    std::shared_ptr<quicktime::VideoOutputProvider> m_provider;
    Component m_component = nullptr;
};

inline quicktime::TestVideoOutput::Configuration modes(std::vector<quicktime::VideoOutputMode> list)
{
    quicktime::TestVideoOutput::Configuration config;
    config.modes = std::move(list);
    return config;
}

// The settings of a run driven by the test, for the life of the object: the null device stepped
// by the test, and a poll step with which the start's wait (50 steps) outlasts a slow preparation
// while the stop's (10) stays short. Outlives the run.
struct SteppedRunSettings {
    SteppedRunSettings()
    {
        ZRKNDevice::setPollStepMicroseconds(40000);
        AudioNullDeviceSetStepping(true);
    }
    ~SteppedRunSettings()
    {
        AudioNullDeviceSetStepping(false);
        ZRKNDevice::setPollStepMicroseconds(100000);
    }
    SteppedRunSettings(const SteppedRunSettings&) = delete;
    SteppedRunSettings& operator=(const SteppedRunSettings&) = delete;
};

// Waits for the output's threads to reach a state (after a step of the clock), not for time to
// pass: at most 10 s.
inline bool eventually(const std::function<bool()>& pred)
{
    return lwtest::eventually(pred, std::chrono::seconds(10), std::chrono::milliseconds(1));
}

constexpr Fixed kRate29_97 = 0x001DF854; // 30000/1001 in 16.16
constexpr Fixed kRate59_94 = 0x003BF0A8;
