// unitbridge-validate: opens one Audio Unit, exercises it and answers with its exit status.
//   unitbridge-validate -vers                      prints the program's version
//   unitbridge-validate -v TYPE SUBTYPE MANUFACTURER [-qp | -q] [-de] [-work_ui]
// Exit status: 0 passed, 255 failed, 2 cannot be opened, 1 usage or internal error; a crash
// inside the unit ends the program by its signal. Output is UTF-8.

#include <AudioUnit/AudioUnit.h>
#include <CoreFoundation/CFScoped.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

// Raise the version whenever the checks change: a newer version makes every cache validate again.
static const char* const kVersion = "1.2.0";

// A crash inside a plug-in must end this program by its signal, and a plug-in's leak at exit must
// not turn a pass into exit status 1: in the sanitizer build, AddressSanitizer's own handlers for
// SIGSEGV, SIGBUS and SIGABRT and LeakSanitizer's check at exit would both answer status 1, which
// the runner reads as an internal error.
extern "C" const char* __asan_default_options()
{
    // AddressSanitizer's runtime finds this function by its name and reads the options as the
    // program starts; in a build without the sanitizer nothing calls it. SIGFPE and SIGILL are
    // left to the system for the same reason as the three signals named above.
    return "handle_segv=0:handle_sigbus=0:handle_abort=0:handle_sigfpe=0:handle_sigill=0:detect_leaks=0";
}

namespace
{

// Values must stay within 0 to 255, since the system keeps just the low eight bits of an exit
// status.
enum Exit { kPassed = 0, kInternal = 1, kCannotOpen = 2, kFailed = 255 };

// Set while main reads the options, before validate runs. It governs progress() alone: the result
// lines and fatal errors are printed whatever its value.
bool g_progress = false;

void progress(const std::string& line)
{
    if (g_progress)
        std::printf("%s\n", line.c_str());
}

// Thrown by check() and caught in validate(), which turns it into kFailed. It has no standard base
// class, so any other exception passes that handler and ends in main as kInternal.
struct Failure {
    std::string what;
};

void check(bool ok, const std::string& what)
{
    if (!ok)
        throw Failure { what };
}

// Appends the raw status to the message, so a failed reset with status -50 reads "reset (status
// -50)".
void checkStatus(OSStatus s, const std::string& what)
{
    check(s == noErr, what + " (status " + std::to_string(s) + ")");
}

// The inverse of parseCode: the highest byte comes first, so 0x61756678 gives "aufx".
std::string codeText(OSType c)
{
    return { char(c >> 24), char(c >> 16), char(c >> 8), char(c) };
}

// The input source for one kind of test signal. The unit calls render back from inside
// AudioUnitRender, so the object must stay alive and in place while the unit renders from it.
struct Signal {
    std::vector<float> samples;
    size_t position = 0;
    static OSStatus render(void* self, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32,
        UInt32 frames, AudioBufferList* data)
    {
        auto* s = static_cast<Signal*>(self);
        for (UInt32 c = 0; c < data->mNumberBuffers; ++c) {
            auto* out = static_cast<float*>(data->mBuffers[c].mData);
            // Every buffer gets the same samples, and frames past the end of the signal become
            // zeros.
            for (UInt32 i = 0; i < frames; ++i)
                out[i] = s->position + i < s->samples.size() ? s->samples[s->position + i] : 0.0f;
        }
        // Advanced once per call, after all the buffers are filled; moving it inside the channel
        // loop would give each channel a different stretch of the signal. The time stamp is
        // ignored, so the signal follows the order of calls.
        s->position += frames;
        return noErr;
    }
};

// Reads the current format of element 0 in the given scope and fails the unit if the format is
// short, has no channels or has no sample rate.
UInt32 channelsOf(AudioUnit u, AudioUnitScope scope)
{
    AudioStreamBasicDescription f {};
    UInt32 size = sizeof f;
    checkStatus(
        AudioUnitGetProperty(u, kAudioUnitProperty_StreamFormat, scope, 0, &f, &size), "stream format");
    check(size == sizeof f && f.mChannelsPerFrame > 0 && f.mSampleRate > 0, "stream format is complete");
    return f.mChannelsPerFrame;
}

// A unit that does not answer the element count is treated as having no input, which is no
// failure: renderChecks then sets neither an input rate nor a callback.
bool hasInput(AudioUnit u)
{
    UInt32 count = 0, size = sizeof count;
    return AudioUnitGetProperty(u, kAudioUnitProperty_ElementCount, kAudioUnitScope_Input, 0, &count, &size)
        == noErr
        && count > 0;
}

// One full cycle at one rate: configure, initialize, render, reset, uninitialize. The rate and the
// slice size are set before initializing, and the closing uninitialize lets the next call set them
// again. A failed check leaves by exception, and validate then closes the unit.
void renderChecks(AudioUnit u, Float64 rate)
{
    progress("Rendering at " + std::to_string(int(rate)) + " Hz");
    const bool input = hasInput(u);
    if (input)
        checkStatus(AudioUnitSetProperty(
                        u, kAudioUnitProperty_SampleRate, kAudioUnitScope_Input, 0, &rate, sizeof rate),
            "input sample rate");
    checkStatus(
        AudioUnitSetProperty(u, kAudioUnitProperty_SampleRate, kAudioUnitScope_Output, 0, &rate, sizeof rate),
        "output sample rate");
    // No block rendered below may be larger than this; it is also the spacing of the channels in
    // the memory buffer.
    const UInt32 maxFrames = 1024;
    checkStatus(AudioUnitSetProperty(u, kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, 0,
                    &maxFrames, sizeof maxFrames),
        "maximum frames per slice");
    checkStatus(AudioUnitInitialize(u), "initialize");
    // Read after initializing, so that the buffers match the format the unit really renders with.
    const UInt32 outChannels = channelsOf(u, kAudioUnitScope_Output);

    // The fixed seed gives the same noise on each run, so a failure can be reproduced.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    struct Kind {
        const char* name;
        std::vector<float> samples;
    } kinds[] = { { "silence", std::vector<float>(4096, 0.0f) },
        { "impulse", std::vector<float>(4096, 0.0f) }, { "noise", std::vector<float>(4096) } };
    kinds[1].samples[0] = 1.0f;
    for (float& s : kinds[2].samples)
        s = noise(random);

    std::vector<float> memory(size_t(outChannels) * maxFrames);
    // AudioBufferList declares a single buffer at its end but is used with outChannels of them, so
    // its bytes are allocated by computed size.
    std::vector<unsigned char> storage(AudioBufferListByteSize(outChannels));
    auto* list = reinterpret_cast<AudioBufferList*>(storage.data());
    for (Kind& kind : kinds) {
        Signal signal { kind.samples };
        if (input) {
            AURenderCallbackStruct cb { &Signal::render, &signal };
            checkStatus(AudioUnitSetProperty(u, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input,
                            0, &cb, sizeof cb),
                "render callback");
        }
        // Sample time starts at zero for each kind and then runs on without gaps through all its
        // blocks.
        AudioTimeStamp ts {};
        ts.mFlags = kAudioTimeStampSampleTimeValid;
        // Four renders of each size make 6800 frames, more than the 4096 samples. If the unit
        // pulls as many frames as it renders, the signal ends inside the second block of 1024
        // (frames 3328 to 4351), and the rest tests the unit's tail on silence.
        for (UInt32 block : { 64u, 512u, 1024u, 100u }) {
            for (int repeat = 0; repeat < 4; ++repeat) {
                // Filled in anew before each render, because a unit may change the list and point
                // mData at its own memory. Each buffer holds one channel of 4-byte floats: with
                // blocks of 64, mDataByteSize is 256 and channel 1 starts at float 1024.
                list->mNumberBuffers = outChannels;
                for (UInt32 c = 0; c < outChannels; ++c)
                    list->mBuffers[c] = { 1, block * 4, memory.data() + size_t(c) * maxFrames };
                AudioUnitRenderActionFlags flags = 0;
                checkStatus(AudioUnitRender(u, &flags, &ts, 0, block, list),
                    std::string("render ") + kind.name + " in blocks of " + std::to_string(block));
                check(list->mNumberBuffers == outChannels, "render keeps the channel count");
                for (UInt32 c = 0; c < outChannels; ++c) {
                    check(list->mBuffers[c].mDataByteSize == block * 4, "render gives the frames asked for");
                    // Taken from the list, not from memory, since the unit may have supplied its
                    // own buffer.
                    const auto* out = static_cast<const float*>(list->mBuffers[c].mData);
                    for (UInt32 i = 0; i < block; ++i)
                        check(std::isfinite(out[i]), std::string("finite output for ") + kind.name);
                }
                ts.mSampleTime += block;
            }
        }
    }
    checkStatus(AudioUnitReset(u, kAudioUnitScope_Global, 0), "reset");
    checkStatus(AudioUnitUninitialize(u), "uninitialize");
}

void parameterChecks(AudioUnit u)
{
    UInt32 size = 0;
    Boolean writable = false;
    // A unit without a parameter list, or with an empty one, passes with nothing to check.
    if (AudioUnitGetPropertyInfo(
            u, kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 0, &size, &writable)
            != noErr
        || size == 0)
        return;
    // The size is in bytes: 12 bytes hold three 4-byte IDs.
    std::vector<AudioUnitParameterID> ids(size / sizeof(AudioUnitParameterID));
    checkStatus(AudioUnitGetProperty(
                    u, kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 0, ids.data(), &size),
        "parameter list");
    progress("Checking " + std::to_string(ids.size()) + " parameters");
    for (AudioUnitParameterID id : ids) {
        AudioUnitParameterInfo info {};
        size = sizeof info;
        checkStatus(AudioUnitGetProperty(
                        u, kAudioUnitProperty_ParameterInfo, kAudioUnitScope_Global, id, &info, &size),
            "parameter information " + std::to_string(id));
        // With this flag the caller owns the name. It is released before the next check, which
        // could throw and leak it.
        if ((info.flags & kAudioUnitParameterFlag_CFNameRelease) && info.cfNameString)
            CFRelease(info.cfNameString);
        // A NaN limit fails here too, because comparisons with NaN are false.
        check(info.minValue <= info.maxValue, "parameter range " + std::to_string(id));
        if (!(info.flags & kAudioUnitParameterFlag_IsWritable))
            continue;
        // The default comes last, so each writable parameter is left set to it before rendering
        // starts.
        for (float value : { info.minValue, info.maxValue, info.defaultValue }) {
            checkStatus(AudioUnitSetParameter(u, id, kAudioUnitScope_Global, 0, value, 0),
                "set parameter " + std::to_string(id));
            AudioUnitParameterValue back = 0;
            checkStatus(AudioUnitGetParameter(u, id, kAudioUnitScope_Global, 0, &back),
                "get parameter " + std::to_string(id));
            // The tolerance is relative for large values and absolute below 1: 20000 may read back
            // up to 2 off, 0.5 only 0.0001.
            check(std::abs(back - value) <= 1e-4f * std::max(1.0f, std::abs(value)),
                "parameter " + std::to_string(id) + " reads back what was set");
        }
    }
}

void classInfoChecks(AudioUnit u)
{
    progress("Taking and restoring the class information");
    CFPropertyListRef info = nullptr;
    UInt32 size = sizeof info;
    checkStatus(
        AudioUnitGetProperty(u, kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, &info, &size),
        "class information");
    // The caller must release the list it got, so it is handed over here, before the next check
    // can throw.
    CFScoped<CFPropertyListRef> held(info);
    checkStatus(
        AudioUnitSetProperty(u, kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, &info, sizeof info),
        "class information restored");
}

int validate(OSType type, OSType subtype, OSType manufacturer)
{
    // Zero flags and mask leave the three codes as the only search criteria.
    ComponentDescription d { type, subtype, manufacturer, 0, 0 };
    progress(
        "Validating '" + codeText(type) + "' '" + codeText(subtype) + "' '" + codeText(manufacturer) + "'");
    Component c = FindNextComponent(nullptr, &d);
    if (!c) {
        std::printf("FATAL ERROR: no such unit\n");
        return kCannotOpen;
    }
    AudioUnit u = nullptr;
    if (const OSErr s = OpenAComponent(c, &u); s != noErr) {
        std::printf("FATAL ERROR: the unit cannot be opened (status %d)\n", int(s));
        return kCannotOpen;
    }
    try {
        AUChannelInfo channels {};
        UInt32 size = sizeof channels;
        // The property is optional: without an answer these comparisons are skipped and the unit
        // can still pass.
        if (AudioUnitGetProperty(
                u, kAudioUnitProperty_SupportedNumChannels, kAudioUnitScope_Global, 0, &channels, &size)
            == noErr) {
            progress("Channel configuration " + std::to_string(channels.inChannels) + " in, "
                + std::to_string(channels.outChannels) + " out");
            check(channels.outChannels != 0, "the unit has outputs");
            // Negative counts are wildcards, not numbers of channels, so only positive ones are
            // compared; this also keeps a negative from becoming a huge value in the UInt32 cast.
            if (channels.outChannels > 0)
                check(UInt32(channels.outChannels) == channelsOf(u, kAudioUnitScope_Output),
                    "output format matches");
            if (channels.inChannels > 0 && hasInput(u))
                check(UInt32(channels.inChannels) == channelsOf(u, kAudioUnitScope_Input),
                    "input format matches");
        }
        parameterChecks(u);
        for (Float64 rate : { 44100.0, 48000.0 })
            renderChecks(u, rate);
        classInfoChecks(u);
    } catch (const Failure& f) {
        std::printf("FAILED: %s\n", f.what.c_str());
        CloseComponent(u);
        return kFailed;
    }
    CloseComponent(u);
    std::printf("AU VALIDATION SUCCEEDED.\n");
    return kPassed;
}

// Packs four bytes, first one highest: "aufx" grows through 0x61, 0x6175 and 0x617566 to
// 0x61756678. The length counts bytes, so a character that takes two in UTF-8 counts twice. On
// false, code is unchanged.
bool parseCode(const char* text, OSType& code)
{
    if (std::strlen(text) != 4)
        return false;
    code = 0;
    // Without the unsigned cast, a byte above 0x7F could be sign-extended and overwrite the bytes
    // already packed.
    for (int i = 0; i < 4; ++i)
        code = (code << 8) | static_cast<unsigned char>(text[i]);
    return true;
}

int usage()
{
    std::fprintf(stderr,
        "usage: unitbridge-validate -vers | -v TYPE SUBTYPE MANUFACTURER [-qp | -q] [-de] [-work_ui]\n");
    return kInternal;
}

} // namespace

int main(int argc, char** argv)
{
    // Must come before the first output. It also keeps lines printed before a crash from being
    // lost in a buffer.
    std::setvbuf(stdout, nullptr, _IONBF, 0); // the runner shows progress as it comes
    if (argc == 2 && std::strcmp(argv[1], "-vers") == 0) {
        std::printf("%s\n", kVersion);
        return kPassed;
    }
    if (argc < 5 || std::strcmp(argv[1], "-v") != 0)
        return usage();
    OSType codes[3];
    for (int i = 0; i < 3; ++i)
        if (!parseCode(argv[2 + i], codes[i]))
            return usage();
    // The last of -qp and -q wins. -de and -work_ui are accepted and change nothing here; any
    // other word ends the run before a unit is opened.
    for (int i = 5; i < argc; ++i) {
        if (std::strcmp(argv[i], "-qp") == 0)
            g_progress = true;
        else if (std::strcmp(argv[i], "-q") == 0)
            g_progress = false;
        else if (std::strcmp(argv[i], "-de") != 0 && std::strcmp(argv[i], "-work_ui") != 0)
            return usage();
    }
    try {
        return validate(codes[0], codes[1], codes[2]);
    } catch (...) {
        std::printf("FATAL ERROR: internal error\n");
        return kInternal;
    }
}
