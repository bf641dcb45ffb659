// The output device as a lasting choice: the UID kept under "Output Device UID" in the device
// layer's own preferences domain picks the default output of the next process. Each "next
// process" is this test program run again for the one child test, sharing the scratch
// configuration folder.

#include <CoreAudio/CoreAudio.h>
#include <CoreFoundation/CFPreferences.h>
#include <CoreFoundation/CFString.h>

#include "JackServer.h"
#include "ToolOutput.h"
#include <CoreFoundation/CFScoped.h>

#include <TestSkips.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace
{

// Each test stores a device UID in the preferences, runs this same executable again as a child,
// and compares the default output the child prints with the expected one. The child can also be
// told to choose a device itself, and the parent then reads the preference back. Parent and child
// share only the preferences, the environment and the child's standard output, so every write must
// be synchronized before the other side reads. The stored key is removed after each fixture test.
const CFStringRef kDomain = CFSTR("org.loopwright.audio-devices");
const CFStringRef kKey = CFSTR("Output Device UID");

std::string uidOf(AudioDeviceID device)
{
    CFStringRef uid = nullptr;
    UInt32 size = sizeof uid;
    if (AudioDeviceGetProperty(device, 0, false, kAudioDevicePropertyDeviceUID, &size, &uid) != noErr)
        return "?";
    // The property hands over a reference that the caller must release, which this does on return.
    const CFScoped<CFStringRef> held(uid);
    char text[256] = {};
    CFStringGetCString(uid, text, sizeof text, kCFStringEncodingUTF8);
    return text;
}

AudioDeviceID defaultOutput()
{
    AudioDeviceID device = kAudioDeviceUnknown;
    UInt32 size = sizeof device;
    EXPECT_EQ(noErr, AudioHardwareGetProperty(kAudioHardwarePropertyDefaultOutputDevice, &size, &device));
    return device;
}

// What a child run does: optionally choose the output device of a UID, then print the default's.
TEST(OutputDevicePreferenceChild, ReportsTheDefaultOutput)
{
    // In an ordinary run of the whole program this test must neither change the default device nor
    // print anything.
    if (!std::getenv("LW_PREFERENCE_CHILD"))
        LW_DESIGN_SKIP() << "run by the preference tests as their next process";
    if (const char* choose = std::getenv("LW_PREFERENCE_CHOOSE")) {
        const CFScoped<CFStringRef> wanted(CFStringCreateWithCString(nullptr, choose, kCFStringEncodingUTF8));
        CFStringRef uid = wanted.get();
        AudioDeviceID found = kAudioDeviceUnknown;
        // The translation holds pointers: the call reads the UID through the first and writes the
        // device into `found` through the second.
        AudioValueTranslation t { &uid, sizeof uid, &found, sizeof found };
        UInt32 size = sizeof t;
        ASSERT_EQ(noErr, AudioHardwareGetProperty(kAudioHardwarePropertyDeviceForUID, &size, &t));
        ASSERT_NE(found, kAudioDeviceUnknown) << choose;
        ASSERT_EQ(
            noErr, AudioHardwareSetProperty(kAudioHardwarePropertyDefaultOutputDevice, sizeof found, &found));
    }
    // A failed assertion above returns before this line, so the parent gets "<no answer>" and not
    // a stale default.
    std::printf("default=%s\n", uidOf(defaultOutput()).c_str());
}

class OutputDevicePreference : public lwtest::JackServerTest
{
protected:
    void SetUp() override
    {
        if (!reachServer())
            GTEST_SKIP() << m_whyNot;
        m_jack = "jack:" + s_server->name();
    }
    // Runs even when SetUp skipped, and keeps one test's choice from reaching the next.
    void TearDown() override { store(nullptr); }

    static void store(const char* uid)
    {
        const CFScoped<CFStringRef> value(
            uid ? CFStringCreateWithCString(nullptr, uid, kCFStringEncodingUTF8) : nullptr);
        // A null value removes the key, whereas an empty string is stored as a value of its own.
        CFPreferencesSetAppValue(kKey, value.get(), kDomain);
        ASSERT_TRUE(CFPreferencesAppSynchronize(kDomain));
    }

    static std::string stored()
    {
        CFPreferencesAppSynchronize(kDomain); // read what the child wrote
        const CFScoped<CFPropertyListRef> value(CFPreferencesCopyAppValue(kKey, kDomain));
        if (!value.get() || CFGetTypeID(value.get()) != CFStringGetTypeID())
            return "<none>";
        char text[256] = {};
        CFStringGetCString(static_cast<CFStringRef>(value.get()), text, sizeof text, kCFStringEncodingUTF8);
        return text;
    }

    // The default output UID the next process starts with; `environment` is prepended to it.
    static std::string nextProcessDefault(const std::string& environment)
    {
        // Resolved here because inside the command the link would name another program.
        const std::string self = std::filesystem::read_symlink("/proc/self/exe");
        // The text follows `env` unquoted, so it may hold options such as -u as well as several
        // assignments.
        const std::string out = lwtest::commandOutput("env " + environment + " LW_PREFERENCE_CHILD=1 '" + self
            + "' --gtest_filter=OutputDevicePreferenceChild.* 2>/dev/null");
        const auto at = out.find("default=");
        // The 8 is the length of "default=". For "default=null" found at 0, the newline is at 12,
        // and 12 - 0 - 8 leaves the 4 characters of "null".
        return at == std::string::npos ? "<no answer>" : out.substr(at + 8, out.find('\n', at) - at - 8);
    }

    std::string m_jack;
};

TEST_F(OutputDevicePreference, AStoredChoiceSelectsTheDeviceInTheNextProcess)
{
    struct Case {
        const char* stored; // null: no key
        std::string environment;
        std::string expected;
        std::string why;
    };
    const Case cases[] = {
        { nullptr, "", m_jack, "no choice: JACK" },
        { "null", "", "null", "the null device although JACK answers" },
        { m_jack.c_str(), "", m_jack, "JACK" },
        { "null", "LOOPWRIGHT_AUDIO_DEVICE=" + m_jack, m_jack, "the environment wins" },
        { m_jack.c_str(), "LOOPWRIGHT_AUDIO_DEVICE=null", "null", "the environment wins" },
        { "jack:not-running", "", m_jack, "an absent choice falls back to JACK" },
        { "jack:not-running", "JACK_DEFAULT_SERVER=lwtest-none", "null", "then to null" },
        { "null", "-u JACK_DEFAULT_SERVER LOOPWRIGHT_AUDIO_DEVICE=" + m_jack, m_jack,
            "the environment's server alone" },
        { nullptr, "LOOPWRIGHT_AUDIO_DEVICE=jack:lwtest-none", m_jack,
            "a named server that does not answer: the default one" },
        { "nonsense", "", m_jack, "an unknown UID is no choice" },
        { "", "", m_jack, "an empty UID is no choice" },
    };
    for (const Case& c : cases) {
        store(c.stored);
        EXPECT_EQ(nextProcessDefault(c.environment), c.expected) << c.why;
        // Falling back forgets nothing.
        EXPECT_EQ(stored(), c.stored ? c.stored : "<none>") << c.why;
    }
}

TEST_F(OutputDevicePreference, ChoosingTheOutputDeviceStoresItForTheNextProcess)
{
    // Falling back from this choice would give JACK, so the first "null" can come only from the
    // child's own choice.
    store("jack:not-running");
    const std::string ways[] = { "null", m_jack, "null" };
    for (const std::string& uid : ways) {
        EXPECT_EQ(nextProcessDefault("LW_PREFERENCE_CHOOSE=" + uid), uid);
        EXPECT_EQ(stored(), uid);
        // This child is told nothing, so the stored preference alone can give it the UID.
        EXPECT_EQ(nextProcessDefault(""), uid);
    }
}

} // namespace
