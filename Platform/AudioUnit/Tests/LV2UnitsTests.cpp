// LV2 plug-ins as Audio Units: registration (types, codes, names, versions) against what the LV2
// tools say of the installed plug-ins, parameters, presets, class information, and rendering
// against the LV2 tools' own rendering of the same plug-in.

#include <AudioUnit/AudioUnit.h>
#include <CoreFoundation/CFArray.h>
#include <CoreFoundation/CFData.h>
#include <CoreFoundation/CFDictionary.h>
#include <CoreFoundation/CFNumber.h>
#include <CoreFoundation/CFScoped.h>
#include <CoreFoundation/CFString.h>
#include <CoreServices/MacMemory.h>

#include "AllocationCounter.h"
#include "LV2FixtureBundle.h"
#include "TestScratch.h"
#include "ToolOutput.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace
{

// One registered component as plugIns() reads it. The uri is taken from the component's info
// string, which is where an LV2 plug-in's URI is found, and the tests use it as the lookup key.
struct Registered {
    Component component;
    ComponentDescription description;
    std::string name;
    std::string uri;
};

// Reads a Pascal string, a length byte followed by that many characters: the bytes 4, G, a, i, n
// give "Gain". The length byte must already be there, so a handle has to be filled before it is
// passed in.
std::string pascal(Handle h)
{
    const auto* p = reinterpret_cast<const unsigned char*>(*h);
    return std::string(reinterpret_cast<const char*>(p + 1), p[0]);
}

// Every registered plug-in, by URI; a URI seen twice fails the test.
std::map<std::string, Registered> plugIns()
{
    // The result is dropped because the call is wanted for its effect, and it has to come before
    // the walk. lv2infoOfAll() makes the same call before it runs the tools, so both listings
    // start from the same state.
    lv2fixture::folder();
    std::map<std::string, Registered> found;
    // Both handles start empty and are reused for each component. GetComponentInfo resizes them to
    // fit, so their text must be copied out before the next turn overwrites it.
    Handle name = NewHandle(0), info = NewHandle(0);
    // A null description matches components of any kind, and passing the previous component
    // continues the search after it.
    for (Component c = FindNextComponent(nullptr, nullptr); c; c = FindNextComponent(c, nullptr)) {
        Registered r { c, {}, {}, {} };
        EXPECT_EQ(noErr, GetComponentInfo(c, &r.description, name, info, nullptr));
        r.name = pascal(name);
        r.uri = pascal(info);
        // Drops what is not an LV2 plug-in: an info string without a colon cannot be a URI, and
        // the system's own units are left out whatever their info string says.
        if (r.uri.find(':') == std::string::npos
            || r.description.componentManufacturer == kAudioUnitManufacturer_System)
            continue;
        // emplace leaves an existing entry alone and reports false, so a duplicate is recorded as
        // a failure while the first registration stays in the map.
        EXPECT_TRUE(found.emplace(r.uri, r).second) << r.uri << " registered twice";
    }
    DisposeHandle(name);
    DisposeHandle(info);
    return found;
}

// Looks a plug-in up by exact URI. An unknown URI throws, which ends the calling test as a failure
// instead of letting it go on with a null component.
const Registered& plugIn(const std::string& uri)
{
    // Built on the first call and kept for the whole process, so the returned references stay
    // valid. Components registered or removed later do not show up here; a test that needs a new
    // walk calls plugIns() itself.
    static const auto all = plugIns();
    auto it = all.find(uri);
    if (it == all.end())
        throw std::runtime_error("not registered: " + uri);
    return it->second;
}

// Entry point that refuses each selector. VersionComesFromTheRegistration needs some function to
// register a component with and never opens that component.
ComponentResult noEntry(ComponentParameters*, Handle)
{
    return badComponentSelector;
}

// Spells a four-character code with the high byte first, so 0x61756678 becomes "aufx". Comparing
// this text instead of the number makes a failed check readable.
std::string codeText(OSType code)
{
    return { char(code >> 24), char(code >> 16), char(code >> 8), char(code) };
}

// Opens a new instance that the caller must end with CloseComponent. A failed open is recorded but
// does not stop the test, so the calls after it then run on a unit that did not open.
AudioUnit open(const std::string& uri)
{
    AudioUnit u = nullptr;
    EXPECT_EQ(noErr, OpenAComponent(plugIn(uri).component, &u));
    return u;
}

// An output buffer list with one buffer per channel. The list holds pointers into samples, so that
// vector must not be resized, and a copy of the object would still point at the samples of the
// original.
struct Planar {
    Planar(UInt32 channels, UInt32 frames)
        : samples(size_t(channels) * frames)
        , storage(AudioBufferListByteSize(channels))
    {
        // Channel c starts c * frames samples into the shared vector. With 2 channels of 256
        // frames the second buffer starts at sample 256, and each buffer is 1024 bytes long.
        list()->mNumberBuffers = channels;
        for (UInt32 c = 0; c < channels; ++c)
            list()->mBuffers[c] = { 1, frames * 4, samples.data() + size_t(c) * frames };
    }
    // AudioBufferList is declared with a single trailing buffer and really has mNumberBuffers of
    // them, so it lives in raw bytes sized for the channel count instead of being a plain member.
    AudioBufferList* list() { return reinterpret_cast<AudioBufferList*>(storage.data()); }
    std::vector<Float32> samples;
    std::vector<unsigned char> storage;
};

// Feeds the samples of `source` (mono), advancing by what each render asks.
struct Feed {
    // Borrowed, not copied: the vector must outlive the last render that uses this feed.
    const std::vector<float>* source;
    // Next frame to hand out. It carries over from one render to the next, so a new pass over the
    // input needs a new Feed.
    size_t position = 0;
    // Static so that it fits the C callback type; self is the Feed whose address was stored beside
    // the function in AURenderCallbackStruct.
    static OSStatus render(void* self, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32,
        UInt32 frames, AudioBufferList* data)
    {
        auto* f = static_cast<Feed*>(self);
        for (UInt32 c = 0; c < data->mNumberBuffers; ++c) {
            auto* out = static_cast<Float32*>(data->mBuffers[c].mData);
            // Past the end of the source the frames are silent. With 1000 samples and blocks of
            // 256, the fourth block starts at 768 and gets 232 samples followed by 24 zeros.
            for (UInt32 i = 0; i < frames; ++i)
                out[i] = f->position + i < f->source->size() ? (*f->source)[f->position + i] : 0.0f;
        }
        // Advanced once per render, after the channel loop, so that each channel receives the same
        // frames.
        f->position += frames;
        return noErr;
    }
};

// Renders `input` (mono) through an initialised one-in one-out unit in blocks of `block` frames.
std::vector<float> renderThrough(AudioUnit u, const std::vector<float>& input, UInt32 block)
{
    // The unit keeps the address of this local after the function returns. It must therefore be
    // given another callback before it renders again, which each call of this function does.
    Feed feed { &input };
    AURenderCallbackStruct cb { &Feed::render, &feed };
    EXPECT_EQ(noErr,
        AudioUnitSetProperty(
            u, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, &cb, sizeof cb));
    std::vector<float> output;
    Planar out(1, block);
    AudioTimeStamp ts {};
    ts.mFlags = kAudioTimeStampSampleTimeValid;
    // The last block may be short: 600 input frames in blocks of 512 render as 512 and then 88, so
    // the output is exactly as long as the input.
    for (size_t done = 0; done < input.size(); done += block) {
        const UInt32 frames = UInt32(std::min<size_t>(block, input.size() - done));
        // The byte size has to agree with the frames asked for, so it is set again before each
        // render: 88 frames make 352 bytes even though the buffer has room for 512 frames.
        out.list()->mBuffers[0].mDataByteSize = frames * 4;
        AudioUnitRenderActionFlags flags = 0;
        EXPECT_EQ(noErr, AudioUnitRender(u, &flags, &ts, 0, frames, out.list()));
        // Reads the vector directly instead of following mData, so it relies on the unit writing
        // into the buffer it was given.
        output.insert(output.end(), out.samples.begin(), out.samples.begin() + frames);
        // Keeps the time stamps continuous, each block starting where the one before it ended.
        ts.mSampleTime += frames;
    }
    return output;
}

// Starts from -1 so that a failed read does not pass for a value: -1 lies outside the range of
// each control the tests read.
float parameter(AudioUnit u, AudioUnitParameterID id)
{
    AudioUnitParameterValue v = -1;
    EXPECT_EQ(noErr, AudioUnitGetParameter(u, id, kAudioUnitScope_Global, 0, &v));
    return v;
}

// Copies the text and leaves ownership with the caller, who still releases the string where that
// is due. Null gives an empty string, and the buffer has room for 255 bytes of UTF-8.
std::string cfText(CFStringRef s)
{
    char buffer[256] = {};
    if (s)
        CFStringGetCString(s, buffer, sizeof buffer, kCFStringEncodingUTF8);
    return buffer;
}

// What lv2info says of each installed plug-in.
struct ToolView {
    std::string name, author;
    // Numbers of audio ports, which the registration test compares with the unit's channel counts.
    int audioIn = 0, audioOut = 0;
    std::vector<std::string> presets;
};

// Parses the text of lv2info line by line, telling fields apart by label and indentation. A port's
// types are spread over several lines, so they are collected first and the port is counted when
// the next port, the next plug-in or the end of the text is reached.
std::map<std::string, ToolView> lv2infoOfAll()
{
    lv2fixture::folder();
    // One shell command covers all plug-ins. The "@@ " line echoed before each one marks where its
    // description begins, and error output is thrown away so that it cannot mix with the fields.
    const std::string text
        = lwtest::commandOutput("for u in $(lv2ls); do echo \"@@ $u\"; lv2info \"$u\"; done 2>/dev/null");
    std::map<std::string, ToolView> views;
    std::istringstream in(text);
    std::string line;
    // Points into the map, which is sound because inserting into a std::map does not move existing
    // entries. It is null until the first marker, and lines before that are ignored.
    ToolView* view = nullptr;
    bool inPresets = false;
    std::vector<std::string> portTypes;
    // Counts the port whose types have been collected, then clears them. Called at a plug-in's
    // first port it finds an empty list and counts nothing.
    auto endPort = [&] {
        if (!view)
            return;
        auto has = [&](const char* t) {
            return std::any_of(portTypes.begin(), portTypes.end(),
                [&](const auto& s) { return s.find(t) != std::string::npos; });
        };
        // A port that is not audio, such as a control or event port, counts for neither side. An
        // audio port without the input type is taken as an output.
        if (has("#AudioPort"))
            (has("#InputPort") ? view->audioIn : view->audioOut) += 1;
        portTypes.clear();
    };
    auto value = [](const std::string& l) {
        const auto colon = l.find(':');
        const auto start = l.find_first_not_of(" \t", colon + 1);
        return start == std::string::npos ? std::string() : l.substr(start);
    };
    while (std::getline(in, line)) {
        if (line.rfind("@@ ", 0) == 0) {
            // Must run before view changes, because the last port collected still belongs to the
            // previous plug-in.
            endPort();
            view = &views[line.substr(3)];
            inPresets = false;
            continue;
        }
        if (!view)
            continue;
        // Preset names stand on deeper-indented lines below "Presets:". This test comes before the
        // label tests, and the first line with another indentation ends the list.
        if (inPresets && line.rfind("\t         ", 0) == 0) {
            view->presets.push_back(line.substr(line.find_first_not_of(" \t")));
            continue;
        }
        inPresets = false;
        // The final branch takes the further types of a port, which follow on lines of their own
        // without a label. Without them a port whose first line names just one class could lose
        // its direction or its audio type.
        if (line.rfind("\tName:", 0) == 0)
            view->name = value(line);
        else if (line.rfind("\tAuthor:", 0) == 0)
            view->author = value(line);
        else if (line.rfind("\tPresets:", 0) == 0)
            inPresets = true;
        else if (line.rfind("\tPort ", 0) == 0)
            endPort();
        else if (line.rfind("\t\tType:", 0) == 0)
            portTypes.push_back(value(line));
        else if (line.rfind("\t\t             http", 0) == 0)
            portTypes.push_back(line);
    }
    // The last port in the text has no later line to close it.
    endPort();
    return views;
}

TEST(LV2Units, EveryInstalledPlugInIsRegisteredOnceAsTheToolsDescribeIt)
{
    const auto views = lv2infoOfAll();
    const auto registered = plugIns();
    // Without this an empty answer from the tools would let the loop below pass with nothing
    // checked.
    ASSERT_FALSE(views.empty());
    for (const auto& [uri, view] : views) {
        SCOPED_TRACE(uri);
        auto it = registered.find(uri);
        // Here the plug-in must be missing from the registry, so there is nothing further to
        // compare.
        if (view.audioOut == 0) {
            EXPECT_EQ(registered.end(), it) << "a plug-in without audio output is not an Audio Unit";
            continue;
        }
        ASSERT_NE(registered.end(), it);
        const Registered& r = it->second;
        const OSType type = r.description.componentType;
        // Audio input decides the family: with it the unit is an effect or a music effect, without
        // it an instrument or a generator. Which of the two applies is left open here and pinned
        // for known plug-ins in TypesFollowPortsAndEvents.
        if (view.audioIn)
            EXPECT_TRUE(type == kAudioUnitType_Effect || type == kAudioUnitType_MusicEffect)
                << codeText(type);
        else
            EXPECT_TRUE(type == kAudioUnitType_MusicDevice || type == kAudioUnitType_Generator)
                << codeText(type);
        // Component names have the form "Author: Name". When the tools report no author, whatever
        // stands before the colon is accepted and just the ending is checked.
        if (!view.author.empty())
            EXPECT_EQ(view.author + ": " + view.name, r.name);
        else
            EXPECT_TRUE(r.name.ends_with(": " + view.name)) << r.name;

        AudioUnit u = nullptr;
        // The registration has been checked by now, so a plug-in that cannot be opened skips just
        // the checks that need an instance.
        if (OpenAComponent(r.component, &u) != noErr)
            continue; // a plug-in needing a feature we do not offer
        // There is room for a single entry, so the unit is expected to offer exactly one pair of
        // channel counts, that of its ports.
        AUChannelInfo config {};
        UInt32 size = sizeof config;
        EXPECT_EQ(noErr,
            AudioUnitGetProperty(
                u, kAudioUnitProperty_SupportedNumChannels, kAudioUnitScope_Global, 0, &config, &size));
        EXPECT_EQ(view.audioIn, config.inChannels);
        EXPECT_EQ(view.audioOut, config.outChannels);

        CFArrayRef presets = nullptr;
        // The size is both input and output, so it has to be set again before it serves another
        // property.
        size = sizeof presets;
        ASSERT_EQ(noErr,
            AudioUnitGetProperty(
                u, kAudioUnitProperty_FactoryPresets, kAudioUnitScope_Global, 0, &presets, &size));
        std::vector<std::string> names;
        for (CFIndex i = 0; i < CFArrayGetCount(presets); ++i)
            names.push_back(
                cfText(static_cast<const AUPreset*>(CFArrayGetValueAtIndex(presets, i))->presetName));
        // Released after the names have been copied into std::string, since the preset records are
        // read through this array.
        CFRelease(presets);
        std::vector<std::string> expected = view.presets;
        // Both lists are sorted because the order of the presets is not part of what is compared.
        std::sort(names.begin(), names.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(expected, names);
        // A few installed plug-ins free, in their clean-up, memory they never allocated (the
        // sanitizer build stops there): their units stay open, and reachable, to the end.
        static auto* kept = new std::vector<AudioUnit>;
        kept->push_back(u);
    }
}

TEST(LV2Units, TypesFollowPortsAndEvents)
{
    struct Case {
        const char* uri;
        OSType type;
    } cases[] = {
        { "http://drobilla.net/plugins/mda/JX10", kAudioUnitType_MusicDevice },
        { "http://drobilla.net/plugins/mda/DX10", kAudioUnitType_MusicDevice },
        { "http://drobilla.net/plugins/mda/EPiano", kAudioUnitType_MusicDevice },
        { "http://drobilla.net/plugins/mda/Piano", kAudioUnitType_MusicDevice },
        { "http://drobilla.net/plugins/mda/Detune", kAudioUnitType_Effect },
        { "http://plugin.org.uk/swh-plugins/amp", kAudioUnitType_Effect },
        { "urn:loopwright:test:gain", kAudioUnitType_Effect },
    };
    for (const Case& c : cases)
        EXPECT_EQ(codeText(c.type), codeText(plugIn(c.uri).description.componentType)) << c.uri;
}

TEST(LV2Units, CodesArePrintableUnreservedAndTheSameInEveryLaunch)
{
    // Unitbridge's store is keyed by these codes: they must not depend on the process.
    const Registered& gain = plugIn("urn:loopwright:test:gain");
    // Fixed text is compared instead of a second computation, because a change in how the codes
    // are made would still agree with itself within one process.
    EXPECT_EQ("%hh8", codeText(gain.description.componentSubType));
    EXPECT_EQ("nf6R", codeText(gain.description.componentManufacturer));
    // Two plug-ins of the fixture share a manufacturer code, so it does not vary with the single
    // plug-in.
    EXPECT_EQ(gain.description.componentManufacturer,
        plugIn("urn:loopwright:test:nan").description.componentManufacturer);

    std::vector<std::pair<OSType, OSType>> seen;
    for (const auto& [uri, r] : plugIns()) {
        for (OSType code : { r.description.componentSubType, r.description.componentManufacturer }) {
            // Each of the four bytes must lie between 0x21 and 0x7E, which rules out the space as
            // well as control characters.
            for (int shift : { 24, 16, 8, 0 })
                EXPECT_TRUE(((code >> shift) & 0xFF) > 0x20 && ((code >> shift) & 0xFF) < 0x7F) << uri;
            EXPECT_NE(OSType(kAudioUnitManufacturer_System), code);
            EXPECT_NE(OSType('KVRO'), code);
            EXPECT_NE(OSType('gnt!'), code);
        }
        seen.emplace_back(r.description.componentSubType, r.description.componentManufacturer);
    }
    // Sorting puts equal pairs side by side, where adjacent_find would see them. A subtype may
    // repeat under different manufacturers; the pair may not.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen.end(), std::adjacent_find(seen.begin(), seen.end()));
}

TEST(LV2Units, VersionComesFromTheRegistration)
{
    UInt32 version = 0;
    EXPECT_EQ(noErr, GetComponentRegisteredVersion(plugIn("urn:loopwright:test:gain").component, &version));
    // The version packs its parts into bytes: 0x10203 is 1, 2 and 3.
    EXPECT_EQ(0x10203u, version);
    EXPECT_EQ(paramErr, GetComponentRegisteredVersion(plugIn("urn:loopwright:test:gain").component, nullptr));
    EXPECT_EQ(paramErr, GetComponentRegisteredVersion(nullptr, &version));

    ComponentDescription output { kAudioUnitType_Output, kAudioUnitSubType_GenericOutput,
        kAudioUnitManufacturer_System, 0, 0 };
    // This component exists but has no registered version, which is a different answer from the
    // paramErr given for a null component.
    EXPECT_EQ(resNotFound, GetComponentRegisteredVersion(FindNextComponent(nullptr, &output), &version));
    // Registers and at once removes a component to obtain a reference that is no longer valid. The
    // error expected for it is resFNotFound, one letter away from the resNotFound above.
    Component gone = RegisterComponentWithNames(&output, &noEntry, "Gone", "gone");
    ASSERT_EQ(noErr, UnregisterComponent(gone));
    EXPECT_EQ(resFNotFound, GetComponentRegisteredVersion(gone, &version));
    EXPECT_EQ(0x10203u, version) << "a failed call leaves the version alone";
}

TEST(LV2Units, PlugInNeedingAnUnknownFeatureCannotBeOpened)
{
    AudioUnit u = nullptr;
    // plugIn() would throw if the plug-in were missing, so this also shows that it is registered
    // and is refused just when opened.
    EXPECT_EQ(cantOpenHandler, OpenAComponent(plugIn("urn:loopwright:test:feature").component, &u));
    EXPECT_EQ(nullptr, u);
}

TEST(LV2Units, ParametersAreTheControlInputs)
{
    AudioUnit u = open("urn:loopwright:test:gain");
    // Room for eight ids where four are expected, so that an extra parameter would show. The call
    // sets size to the bytes written, and 16 bytes divided by 4 leaves 4 ids.
    std::vector<AudioUnitParameterID> ids(8);
    UInt32 size = UInt32(ids.size() * sizeof ids[0]);
    ASSERT_EQ(noErr,
        AudioUnitGetProperty(
            u, kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 0, ids.data(), &size));
    ids.resize(size / sizeof ids[0]);
    EXPECT_EQ((std::vector<AudioUnitParameterID> { 0, 1, 2, 3 }), ids);
    UInt32 listSize = 0;
    ASSERT_EQ(noErr,
        AudioUnitGetPropertyInfo(
            u, kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 0, &listSize, nullptr));
    EXPECT_EQ(4 * sizeof(AudioUnitParameterID), listSize);

    // The host's callbacks are taken (an engine sets them on every insert) and read back.
    HostCallbackInfo callbacks {};
    // Any recognisable address would do; it is compared after the read and not used as host data.
    callbacks.hostUserData = &listSize;
    ASSERT_EQ(noErr,
        AudioUnitSetProperty(
            u, kAudioUnitProperty_HostCallbacks, kAudioUnitScope_Global, 0, &callbacks, sizeof callbacks));
    HostCallbackInfo read {};
    size = sizeof read;
    ASSERT_EQ(noErr,
        AudioUnitGetProperty(u, kAudioUnitProperty_HostCallbacks, kAudioUnitScope_Global, 0, &read, &size));
    EXPECT_EQ(static_cast<void*>(&listSize), read.hostUserData);

    struct Case {
        AudioUnitParameterID id;
        const char* name;
        AudioUnitParameterUnit unit;
        float minimum, maximum, defaultValue;
        // Left empty where the control has no named values; the value strings property must then
        // fail.
        std::vector<std::string> valueNames;
        bool expert; // not on generic views
    } cases[] = {
        { 0, "Gain", kAudioUnitParameterUnit_Generic, 0, 2, 1, {}, false },
        { 1, "Mute", kAudioUnitParameterUnit_Boolean, 0, 1, 0, {}, false },
        { 2, "Polarity", kAudioUnitParameterUnit_Indexed, 0, 1, 0, { "Normal", "Inverted" }, false },
        { 3, "Cutoff", kAudioUnitParameterUnit_Hertz, 20, 20000, 1000, {}, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AudioUnitParameterInfo info {};
        size = sizeof info;
        ASSERT_EQ(noErr,
            AudioUnitGetProperty(
                u, kAudioUnitProperty_ParameterInfo, kAudioUnitScope_Global, c.id, &info, &size));
        EXPECT_STREQ(c.name, info.name);
        EXPECT_EQ(c.name, cfText(info.cfNameString));
        // The flag says that the caller received a reference of its own to the name; without it
        // the string must not be released.
        if (info.flags & kAudioUnitParameterFlag_CFNameRelease)
            CFRelease(info.cfNameString);
        EXPECT_EQ(c.unit, info.unit);
        EXPECT_EQ(c.minimum, info.minValue);
        EXPECT_EQ(c.maximum, info.maxValue);
        EXPECT_EQ(c.defaultValue, info.defaultValue);
        EXPECT_TRUE(info.flags & kAudioUnitParameterFlag_IsReadable);
        EXPECT_TRUE(info.flags & kAudioUnitParameterFlag_IsWritable);
        EXPECT_EQ(c.expert, (info.flags & kAudioUnitParameterFlag_ExpertMode) != 0);
        // Nothing has been set on this unit yet, so its current values must still be the defaults.
        EXPECT_EQ(c.defaultValue, parameter(u, c.id));

        CFArrayRef strings = nullptr;
        size = sizeof strings;
        const OSStatus s = AudioUnitGetProperty(
            u, kAudioUnitProperty_ParameterValueStrings, kAudioUnitScope_Global, c.id, &strings, &size);
        if (c.valueNames.empty()) {
            EXPECT_NE(noErr, s);
            continue;
        }
        ASSERT_EQ(noErr, s);
        std::vector<std::string> names;
        for (CFIndex i = 0; i < CFArrayGetCount(strings); ++i)
            names.push_back(cfText(static_cast<CFStringRef>(CFArrayGetValueAtIndex(strings, i))));
        CFRelease(strings);
        EXPECT_EQ(c.valueNames, names);
    }
    AudioUnitParameterInfo info {};
    size = sizeof info;
    EXPECT_EQ(kAudioUnitErr_InvalidParameter,
        AudioUnitGetProperty(u, kAudioUnitProperty_ParameterInfo, kAudioUnitScope_Global, 4, &info, &size))
        << "an audio port is no parameter";
    // Ids beyond the controls are refused, while a value beyond a control's range is not: setting
    // the gain to 5 succeeds and stores 2.
    EXPECT_EQ(kAudioUnitErr_InvalidParameter, AudioUnitSetParameter(u, 5, kAudioUnitScope_Global, 0, 1, 0));
    ASSERT_EQ(noErr, AudioUnitSetParameter(u, 0, kAudioUnitScope_Global, 0, 5, 0));
    EXPECT_EQ(2.0f, parameter(u, 0)) << "values are kept within the range";
    CloseComponent(u);
}

TEST(LV2Units, RendersWithItsControlValuesWithoutAllocating)
{
    AudioUnit u = open("urn:loopwright:test:gain");
    std::vector<float> input(1000);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = float(std::sin(double(i) * 0.05));
    struct Case {
        float gain, mute, polarity;
        // What each input sample should be multiplied by. Polarity 1 turns a gain of 0.5 into
        // -0.5, and mute gives 0 even at a gain of 2.
        float factor;
    } cases[] = { { 1, 0, 0, 1 }, { 0.5f, 0, 0, 0.5f }, { 0.5f, 0, 1, -0.5f }, { 2, 1, 0, 0 } };
    for (Float64 rate : { 44100.0, 48000.0 }) {
        // The rate is set while the unit is uninitialised, which is why each pass ends with
        // AudioUnitUninitialize.
        ASSERT_EQ(noErr,
            AudioUnitSetProperty(
                u, kAudioUnitProperty_SampleRate, kAudioUnitScope_Output, 0, &rate, sizeof rate));
        ASSERT_EQ(noErr, AudioUnitInitialize(u));
        for (const Case& c : cases) {
            AudioUnitSetParameter(u, 0, kAudioUnitScope_Global, 0, c.gain, 0);
            AudioUnitSetParameter(u, 1, kAudioUnitScope_Global, 0, c.mute, 0);
            AudioUnitSetParameter(u, 2, kAudioUnitScope_Global, 0, c.polarity, 0);
            // A new feed for each case starts again at the first input sample, which the
            // comparison by frame number depends on.
            Feed feed { &input };
            AURenderCallbackStruct cb { &Feed::render, &feed };
            ASSERT_EQ(noErr,
                AudioUnitSetProperty(
                    u, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, &cb, sizeof cb));
            Planar out(1, 256);
            AudioTimeStamp ts {};
            ts.mFlags = kAudioTimeStampSampleTimeValid;
            std::vector<float> output;
            // Opened after the buffers exist and the callback is set, so that the count covers the
            // render loop and not the test's own preparation.
            lwtest::AllocationScope scope;
            for (int block = 0; block < 4; ++block) {
                AudioUnitRenderActionFlags flags = 0;
                ASSERT_EQ(noErr, AudioUnitRender(u, &flags, &ts, 0, 256, out.list()));
                // Four blocks make 1024 frames for 1000 samples of input, so the comparison stops
                // 24 frames before the end of the last block.
                for (size_t i = 0; i < 256 && block * 256 + i < input.size(); ++i)
                    if (std::abs(out.samples[i] - input[block * 256 + i] * c.factor) > 1e-6f)
                        ADD_FAILURE()
                            << "rate " << rate << " gain " << c.gain << " frame " << block * 256 + i;
                ts.mSampleTime += 256;
            }
            EXPECT_EQ(0u, scope.count());
        }
        AudioUnitUninitialize(u);
    }
    // Two channels with 4 bytes per frame, as in a format where each channel has its own buffer.
    // The unit is uninitialised at this point, so the refusal is due to the channel count and not
    // to its state.
    AudioStreamBasicDescription wide { 44100, kAudioFormatLinearPCM, kAudioFormatFlagsAudioUnitCanonical, 4,
        1, 4, 2, 32, 0 };
    EXPECT_EQ(kAudioUnitErr_FormatNotSupported,
        AudioUnitSetProperty(
            u, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, &wide, sizeof wide))
        << "the channels are the plug-in's ports";
    CloseComponent(u);
}

TEST(LV2Units, RendersAsTheLV2ToolsDo)
{
    lwtest::ScratchDir scratch;
    const std::string in = (scratch / "in.wav").string(), ref = (scratch / "ref.wav").string(),
                      ours = (scratch / "ours.raw").string(), oursWav = (scratch / "ours.wav").string();
    // One second of mono noise, 44100 samples, at a tenth of the level to leave headroom for the
    // gain of 12. The noise differs between runs, so the unit's input is read back from the same
    // file the tool processes.
    lwtest::commandOutput(
        "sox -n -r 44100 -c 1 -e floating-point -b 32 '" + in + "' synth 1 pinknoise vol 0.1");
    const std::vector<float> input = lwtest::soxSamples<float>(in, "f32");
    struct Case {
        const char* uri;
        // symbol and id name the same control, the first for lv2apply and the second for the unit.
        const char* symbol;
        AudioUnitParameterID id;
        float value;
    } cases[] = {
        { "http://plugin.org.uk/swh-plugins/amp", "gain", 0, -6.0f },
        { "http://plugin.org.uk/swh-plugins/amp", "gain", 0, 12.0f },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        lwtest::commandOutput("lv2apply -i '" + in + "' -o '" + ref + "' -c " + c.symbol + " "
            + std::to_string(c.value) + " '" + c.uri + "' >/dev/null");
        AudioUnit u = open(c.uri);
        ASSERT_EQ(noErr, AudioUnitInitialize(u));
        ASSERT_EQ(noErr, AudioUnitSetParameter(u, c.id, kAudioUnitScope_Global, 0, c.value, 0));
        // 44100 frames in blocks of 512 make 86 full blocks and a last one of 68, so short blocks
        // are compared too.
        const std::vector<float> output = renderThrough(u, input, 512);
        CloseComponent(u);
        {
            // The file is closed before sox reads it, so that all samples have reached it. It has
            // no header, which is why the next command spells out rate, channels and encoding.
            std::FILE* f = std::fopen(ours.c_str(), "wb");
            std::fwrite(output.data(), sizeof(float), output.size(), f);
            std::fclose(f);
        }
        lwtest::commandOutput(
            "sox -t raw -r 44100 -c 1 -e floating-point -b 32 '" + ours + "' '" + oursWav + "'");
        // Mixing one file at volume 1 with the other at -1 leaves their difference. stat prints on
        // the error stream, hence the redirection.
        const std::string stat
            = lwtest::commandOutput("sox -m -v 1 '" + ref + "' -v -1 '" + oursWav + "' -n stat 2>&1");
        const auto at = stat.find("Maximum amplitude:");
        ASSERT_NE(std::string::npos, at) << stat;
        // 18 is the length of the label, the same for "Maximum amplitude:" and "Minimum
        // amplitude:"; stod skips the blanks after it.
        const double maximum = std::stod(stat.substr(at + 18));
        const double minimum = std::stod(stat.substr(stat.find("Minimum amplitude:") + 18));
        // The larger of the two is the greatest difference in either direction: a maximum of 0
        // with a minimum of -0.000002 gives 0.000002 and fails.
        EXPECT_LT(std::max(maximum, -minimum), 1e-6) << stat;
    }
}

TEST(LV2Units, FactoryPresetsAndClassInformationRestoreTheParameters)
{
    AudioUnit u = open("urn:loopwright:test:gain");
    // The number alone selects the preset. The name is left null here and comes back as "Half"
    // when the current preset is read.
    AUPreset half { 0, nullptr };
    ASSERT_EQ(noErr,
        AudioUnitSetProperty(
            u, kAudioUnitProperty_PresentPreset, kAudioUnitScope_Global, 0, &half, sizeof half));
    EXPECT_EQ(0.5f, parameter(u, 0));
    AUPreset present {};
    UInt32 size = sizeof present;
    ASSERT_EQ(noErr,
        AudioUnitGetProperty(
            u, kAudioUnitProperty_CurrentPreset, kAudioUnitScope_Global, 0, &present, &size));
    EXPECT_EQ(0, present.presetNumber);
    EXPECT_EQ("Half", cfText(present.presetName));
    // The name comes back with a reference that the caller must release.
    CFRelease(present.presetName);
    AUPreset missing { 3, nullptr };
    EXPECT_EQ(kAudioUnitErr_InvalidPropertyValue,
        AudioUnitSetProperty(
            u, kAudioUnitProperty_PresentPreset, kAudioUnitScope_Global, 0, &missing, sizeof missing));

    // Moves away from the preset, so that the state saved next holds values that neither the
    // preset nor the defaults would restore.
    AudioUnitSetParameter(u, 0, kAudioUnitScope_Global, 0, 0.25f, 0);
    AudioUnitSetParameter(u, 2, kAudioUnitScope_Global, 0, 1, 0);
    CFPropertyListRef saved = nullptr;
    size = sizeof saved;
    ASSERT_EQ(noErr,
        AudioUnitGetProperty(u, kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, &saved, &size));
    CFScoped<CFPropertyListRef> holder(saved);
    // Reads a number from the saved dictionary. It is fetched as a signed 32-bit value and turned
    // into OSType so that it compares with four-character codes; the dictionary keeps ownership of
    // it.
    auto number = [&](const char* key) {
        CFScoped<CFStringRef> k(CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8));
        SInt32 v = 0;
        CFNumberGetValue(
            static_cast<CFNumberRef>(CFDictionaryGetValue(static_cast<CFDictionaryRef>(saved), k.get())),
            kCFNumberSInt32Type, &v);
        return OSType(v);
    };
    EXPECT_EQ(OSType(kAudioUnitType_Effect), number("type"));
    EXPECT_EQ(plugIn("urn:loopwright:test:gain").description.componentSubType, number("subtype"));
    EXPECT_EQ(0x10203u, number("version"));

    std::vector<float> input(600, 0.5f);
    ASSERT_EQ(noErr, AudioUnitInitialize(u));
    const std::vector<float> first = renderThrough(u, input, 512);
    AudioUnitSetParameter(u, 0, kAudioUnitScope_Global, 0, 1.75f, 0);
    AudioUnitSetParameter(u, 2, kAudioUnitScope_Global, 0, 0, 0);
    // Proves that the new values change the sound, as otherwise the comparison after the restore
    // would pass without a restore. An input of 0.5 gives -0.125 with the saved values and 0.875
    // with these.
    ASSERT_NE(first, renderThrough(u, input, 512));
    // The state is restored while the unit is initialised, and the next render must already use
    // it.
    ASSERT_EQ(noErr,
        AudioUnitSetProperty(
            u, kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, &saved, sizeof saved));
    EXPECT_EQ(first, renderThrough(u, input, 512));

    AudioUnit other = open("urn:loopwright:test:nan");
    EXPECT_EQ(kAudioUnitErr_InvalidPropertyValue,
        AudioUnitSetProperty(
            other, kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, &saved, sizeof saved))
        << "another plug-in's state is refused";
    CloseComponent(other);
    CloseComponent(u);
}

// Saved state is outside data: a value past a control's range comes back within it, one that is
// not a finite number leaves the control as it was.
TEST(LV2Units, RestoredStateKeepsEachControlWithinItsRange)
{
    struct Case {
        const char* stored;
        float gain; // after the restore; the range is 0 to 2, the gain 1.5 before it
    };
    // 7.5 and -3.25 are finite and go to the nearest end of the range. 1e39 is too large for a
    // float and 1e400 even for a double, so these count as not finite and the gain stays at 1.5.
    const Case cases[] = { { "0.75", 0.75f }, { "7.5", 2.0f }, { "-3.25", 0.0f }, { "1e39", 1.5f },
        { "-1e39", 1.5f }, { "1e400", 1.5f } };
    AudioUnit u = open("urn:loopwright:test:gain");
    ASSERT_EQ(noErr, AudioUnitInitialize(u));
    // Gives the saved state a text that can be searched for: the value is expected to appear in it
    // as "0.25".
    AudioUnitSetParameter(u, 0, kAudioUnitScope_Global, 0, 0.25f, 0);
    CFPropertyListRef saved = nullptr;
    UInt32 size = sizeof saved;
    ASSERT_EQ(noErr,
        AudioUnitGetProperty(u, kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, &saved, &size));
    CFScoped<CFPropertyListRef> holder(saved);
    const auto info = static_cast<CFDictionaryRef>(saved);
    const CFScoped<CFStringRef> dataKey(CFStringCreateWithCString(nullptr, "data", kCFStringEncodingUTF8));
    const auto data = static_cast<CFDataRef>(CFDictionaryGetValue(info, dataKey.get()));
    ASSERT_NE(data, nullptr);
    const std::string state(
        reinterpret_cast<const char*>(CFDataGetBytePtr(data)), size_t(CFDataGetLength(data)));
    const size_t at = state.find("0.25");
    ASSERT_NE(at, std::string::npos) << state;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        // Each case edits a new copy of the saved text, so the position found above stays right
        // although the replacements differ in length.
        std::string edited = state;
        edited.replace(at, 4, c.stored);
        // The copy has its own table of entries, so replacing "data" leaves the saved dictionary
        // as it was for the next case.
        CFScoped<CFMutableDictionaryRef> changed(CFDictionaryCreateMutableCopy(nullptr, 0, info));
        CFScoped<CFDataRef> bytes(
            CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(edited.data()), CFIndex(edited.size())));
        CFDictionarySetValue(changed.get(), dataKey.get(), bytes.get());
        // Set again before each restore, so that a gain left alone reads 1.5 and cannot be
        // confused with the result of the case before.
        AudioUnitSetParameter(u, 0, kAudioUnitScope_Global, 0, 1.5f, 0);
        // The property takes the address of a reference, so the dictionary needs a variable of its
        // own.
        CFPropertyListRef value = changed.get();
        EXPECT_EQ(noErr,
            AudioUnitSetProperty(
                u, kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, &value, sizeof value));
        EXPECT_EQ(c.gain, parameter(u, 0));
    }
    CloseComponent(u);
}

TEST(LV2Units, PropertiesAnLV2UnitNeverOffers)
{
    AudioUnit u = open("urn:loopwright:test:gain");
    // The casts bring the constants to one type, which a braced list in a range loop requires.
    for (AudioUnitPropertyID id : { AudioUnitPropertyID(kAudioUnitProperty_CocoaUI),
             AudioUnitPropertyID(kAudioUnitProperty_SupportedChannelLayoutTags),
             AudioUnitPropertyID(kAudioUnitMigrateProperty_FromPlugin),
             AudioUnitPropertyID(kAudioUnitProperty_GetUIComponentList) }) {
        UInt32 size = 0;
        Boolean writable = false;
        EXPECT_EQ(kAudioUnitErr_InvalidProperty,
            AudioUnitGetPropertyInfo(u, id, kAudioUnitScope_Global, 0, &size, &writable))
            << id;
    }
    for (AudioUnitScope scope : { kAudioUnitScope_Input, kAudioUnitScope_Output }) {
        UInt32 count = 0, size = sizeof count;
        // Starts as true so that the check below shows the call itself cleared it: the number of
        // elements cannot be changed.
        Boolean writable = true;
        EXPECT_EQ(
            noErr, AudioUnitGetPropertyInfo(u, kAudioUnitProperty_ElementCount, scope, 0, &size, &writable));
        EXPECT_FALSE(writable);
        EXPECT_EQ(noErr, AudioUnitGetProperty(u, kAudioUnitProperty_ElementCount, scope, 0, &count, &size));
        EXPECT_EQ(1u, count);
        AudioStreamBasicDescription f {};
        size = sizeof f;
        EXPECT_EQ(noErr, AudioUnitGetProperty(u, kAudioUnitProperty_StreamFormat, scope, 0, &f, &size));
        // The size of a whole AudioStreamBasicDescription: a rate of 8 bytes and eight fields of
        // 4.
        EXPECT_EQ(40u, size);
        EXPECT_EQ(1u, f.mChannelsPerFrame);
        // One buffer per channel holding floats, the layout that Planar and Feed assume.
        EXPECT_TRUE(f.mFormatFlags & kAudioFormatFlagIsNonInterleaved);
        EXPECT_TRUE(f.mFormatFlags & kAudioFormatFlagIsFloat);
    }
    CloseComponent(u);
}

} // namespace
