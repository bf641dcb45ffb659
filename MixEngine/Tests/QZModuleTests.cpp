// Modules: installation, formats, the maximum slice, channel configurations, parameters and
// the saved state, which outside tools read and write.

#include "QZGraphOwner.h"
#include "QZModule.h"
#include "QZParameter.h"
#include "StripUnitTestSupport.h"
#include "TestEffects.h"

#include <CoreFoundation/CFScoped.h>
#include <TestScratch.h>
#include <ToolOutput.h>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <vector>

using namespace testeffects;

namespace
{

// CopyState follows the Core Foundation copy rule, so its result belongs to the caller. The scoped
// holder takes it over, and the tests borrow the dictionary through get().
CFScoped<CFMutableDictionaryRef> StateOf(QZModule& module)
{
    return CFScoped<CFMutableDictionaryRef>(module.CopyState());
}

// Parses a property list held in memory, in XML or binary form, since Core Foundation detects the
// format itself. Bytes that don't parse give a null result, so a caller has to check it before
// use. The cast takes it for granted that the root is a dictionary.
CFScoped<CFDictionaryRef> ReadPlist(const std::string& bytes)
{
    CFScoped<CFDataRef> data(
        CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(bytes.data()), CFIndex(bytes.size())));
    return CFScoped<CFDictionaryRef>(
        static_cast<CFDictionaryRef>(CFPropertyListCreateWithData(nullptr, data.get(), 0, nullptr, nullptr)));
}

// Returns void because a fatal gtest assertion leaves its function with a plain return. A failure
// here ends just this helper; the calling test runs on with the failure recorded.
void WritePlist(CFPropertyListRef plist, CFPropertyListFormat format, const std::filesystem::path& path)
{
    CFScoped<CFDataRef> data(CFPropertyListCreateData(nullptr, plist, format, 0, nullptr));
    ASSERT_TRUE(data);
    // The stream is a temporary, so it is flushed and closed at the end of this statement. That
    // matters because other processes open the same path next.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(CFDataGetBytePtr(data.get())), CFDataGetLength(data.get()));
}

std::string Utf8(CFStringRef string)
{
    // Room for 255 bytes of UTF-8 and the terminator, which is plenty for the short names and
    // codes compared here.
    char text[256] = {};
    CFStringGetCString(string, text, sizeof text, kCFStringEncodingUTF8);
    return text;
}

// Lives at namespace scope because the unit keeps its raw address as a refCon, and it must outlast
// the module that pulls from it.
strip::CountingSource gSource;

// The refCon is the log itself, so each registration is told apart by the vector it was added
// with, and the vector shows both how many notifications came and in which order.
void CountNotification(void* refCon, Float32 value)
{
    static_cast<std::vector<Float32>*>(refCon)->push_back(value);
}

} // namespace

TEST(QZModule, InstallationCases)
{
    // Declared ahead of the modules, and so destroyed after them: a module that is still installed
    // at the end of the test goes away while its owner exists.
    QZGraphOwner owner;
    {
        QZModule unknown;
        // No component is registered under this subtype, so the description is refused. The
        // Install that follows must fail too, and leave the module without an owner rather than
        // half installed.
        const Failure failure = FailureOf([&] { unknown.SetDescription({ 'aufx', 'none', 'lwts', 0, 0 }); });
        EXPECT_EQ(failure.status, -2005);
        EXPECT_EQ(failure.text, "component != 0");
        EXPECT_NE(FailureOf([&] { unknown.Install(&owner, nullptr); }).status, 0);
        EXPECT_FALSE(unknown.IsInstalled());
        EXPECT_EQ(unknown.GetGraphOwner(), nullptr);
    }
    std::unique_ptr<QZModule> module(NewEffect(kStereoOnly));
    const AudioStreamBasicDescription defaultFormat = module->GetOutputFormat();
    EXPECT_EQ(defaultFormat.mSampleRate, 44100.0);
    // 0x29 is float (0x1), packed (0x8) and non-interleaved (0x20). Non-interleaved buffers hold
    // one channel each, which is why a frame is 4 bytes, one Float32, even with two channels.
    EXPECT_EQ(defaultFormat.mFormatFlags, 0x29U);
    EXPECT_EQ(defaultFormat.mChannelsPerFrame, 2U);
    EXPECT_EQ(defaultFormat.mBytesPerFrame, 4U);

    module->Install(&owner, nullptr);
    EXPECT_TRUE(module->IsInstalled());
    // The refused second Install must leave the first one intact; the Uninstall below succeeds
    // only on a module that is still installed.
    const Failure twice = FailureOf([&] { module->Install(&owner, nullptr); });
    EXPECT_EQ(twice.status, -50);
    EXPECT_EQ(twice.text, "! mIsInstalled");
    module->Uninstall();
    const Failure again = FailureOf([&] { module->Uninstall(); });
    EXPECT_EQ(again.status, -50);
    EXPECT_EQ(again.text, "mIsInstalled");
    // Installed again, in the same owner.
    module->Install(&owner, nullptr);
    EXPECT_NE(module->GetUnit(), nullptr);

    std::unique_ptr<QZModule> downstream(NewEffect(kStereoOnly));
    // Passing an upstream module to Install also connects input bus 0, so no separate ConnectFrom
    // is needed.
    downstream->Install(&owner, module.get());
    EXPECT_TRUE(downstream->GetInputBusIsConnected(0));
    // ConnectFrom insists on a free bus and fails on one already in use, even when the source is
    // the same module. ReconnectFrom is the call that accepts a connected bus.
    EXPECT_EQ(
        FailureOf([&] { downstream->ConnectFrom(module.get(), 0); }).text, "! GetInputBusIsConnected ()");
    downstream->ReconnectFrom(module.get());
    EXPECT_TRUE(downstream->GetInputBusIsConnected(0));
}

TEST(QZModule, MaximumFramesOnlyGrowAndReinitialiseTheUnitInAnInitialisedGraph)
{
    QZGraphOwner owner;
    std::unique_ptr<QZModule> module(NewEffect(kStereoOnly));
    module->Install(&owner, nullptr);
    // Sets the baseline before any counter is read, so the work this first growth causes is not
    // part of the cases.
    module->SetMaximumFramesPerSlice(1024);
    ASSERT_EQ(module->GetMaximumFramesPerSlice(), 1024U);

    // The rows build on each other, since each starts from the maximum the previous one left. From
    // 1024, asking for 512 or 1024 changes nothing, 2048 takes the unit down and up once, and 4096
    // with the graph down only records the new size.
    struct Case {
        UInt32 frames;
        bool graphHeldDown;
        UInt32 expected;
        int reinitialisations;
    } const cases[] = {
        { 512, false, 1024, 0 }, { 1024, false, 1024, 0 }, { 2048, false, 2048, 1 },
        { 4096, true, 4096, 0 }, // the owner brings the unit up with the graph
    };
    for (const Case& c : cases) {
        if (c.graphHeldDown)
            owner.Uninitialize();
        // The counters are global and keep running, so only differences mean anything. They are
        // read after the graph was taken down, which keeps that uninitialisation out of the
        // result.
        const int inits = gInitializeCount, uninits = gUninitializeCount;
        module->SetMaximumFramesPerSlice(c.frames);
        EXPECT_EQ(module->GetMaximumFramesPerSlice(), c.expected) << c.frames;
        EXPECT_EQ(gInitializeCount - inits, c.reinitialisations) << c.frames;
        EXPECT_EQ(gUninitializeCount - uninits, c.reinitialisations) << c.frames;
        // The graph comes back up only after the counters were compared; any earlier, its own
        // initialisation of the unit would be counted as one made by SetMaximumFramesPerSlice.
        if (c.graphHeldDown)
            owner.Initialize();
    }
}

TEST(QZModule, ChannelConfigurationsMatchOnlyTheMinusOneWildcard)
{
    // kAnyChannels takes 2 in and 8 out, so its counts need not be equal. kStereoOrMatched takes 2
    // and 2 but refuses 1 and 1 or 6 and 6: equal counts alone do not make a match there.
    struct Case {
        OSType effect;
        SInt16 in, out;
        bool supported;
    } const cases[] = {
        { kAnyChannels, 1, 1, true },
        { kAnyChannels, 6, 6, true },
        { kAnyChannels, 2, 8, true },
        { kStereoOrMatched, 2, 2, true },
        { kStereoOrMatched, 1, 1, false },
        { kStereoOrMatched, 6, 6, false },
        { kStereoOnly, 6, 6, false },
    };
    for (const Case& c : cases) {
        std::unique_ptr<QZModule> module(NewEffect(c.effect));
        EXPECT_TRUE(module->GetCapabilities() & QZModule::kCapabilityChannelConfigurations);
        EXPECT_EQ(module->SupportsChannelConfiguration(c.in, c.out), c.supported) << c.in << "," << c.out;
    }
    // A unit that publishes no configurations lacks that capability bit but still reports bypass,
    // so the bits have to be tested one by one and not as a whole.
    std::unique_ptr<QZModule> none(NewEffect(kNoConfigurations));
    EXPECT_FALSE(none->GetCapabilities() & QZModule::kCapabilityChannelConfigurations);
    EXPECT_TRUE(none->GetCapabilities() & QZModule::kCapabilityBypass);
}

TEST(QZModule, ComponentNameAndInformationComeFromTheRegistration)
{
    // The module is not installed in any owner here: name and information must be available from
    // the description alone.
    std::unique_ptr<QZModule> module(NewEffect(kStereoOnly));
    CFScoped<CFStringRef> name(module->CopyComponentName());
    CFScoped<CFStringRef> info(module->CopyComponentInfo());
    EXPECT_EQ(Utf8(name.get()), "Test gain");
    EXPECT_EQ(Utf8(info.get()), "A gain for tests");
}

TEST(QZModule, StateCodesAreTextWhenPrintableAndNumbersOtherwise)
{
    struct Case {
        OSType subtype;
        bool asText;
    } const cases[] = { { kStereoOnly, true }, { kZeroByteCode, false } };
    for (const Case& c : cases) {
        std::unique_ptr<QZModule> module(NewEffect(c.subtype));
        auto state = StateOf(*module);
        // Borrowed from the state under the get rule, so it is valid only while the state
        // dictionary lives and must not be released.
        auto description
            = static_cast<CFDictionaryRef>(CFDictionaryGetValue(state.get(), CFSTR("description")));
        ASSERT_NE(description, nullptr);
        auto type = CFDictionaryGetValue(description, CFSTR("type"));
        ASSERT_EQ(CFGetTypeID(type), CFStringGetTypeID());
        EXPECT_EQ(Utf8(static_cast<CFStringRef>(type)), "aufx");
        auto subtype = CFDictionaryGetValue(description, CFSTR("subtype"));
        // A code with a zero byte would be cut short or unreadable as text, so it is stored as a
        // number. The choice is made per code: the type of the same description is still text.
        EXPECT_EQ(CFGetTypeID(subtype), c.asText ? CFStringGetTypeID() : CFNumberGetTypeID());
        EXPECT_FALSE(CFDictionaryContainsKey(description, CFSTR("flags")));

        // An empty module takes its description from either form, and both must give back the
        // exact code, zero byte included.
        QZModule restored;
        restored.SetDescriptionFromState(state.get());
        EXPECT_EQ(restored.GetDescription().componentType, OSType('aufx'));
        EXPECT_EQ(restored.GetDescription().componentSubType, c.subtype);
        EXPECT_EQ(restored.GetDescription().componentManufacturer, lwtest::kTestManufacturer);
    }
}

TEST(QZModule, BadStatesAreRefusedAndChangeNothing)
{
    std::unique_ptr<QZModule> module(NewEffect(kStereoOnly));
    // 0.25 differs from the default of 1.0 and from the 0.5 in the bad states, so neither a reset
    // nor a partly applied restore could pass unnoticed.
    module->GetIndexedParameter(kGain)->SetCurrentValue(0.25f);
    module->SetUserData(CFSTR("kept"));

    // Each bad state also carries new user data, which shows whether a failed restore had already
    // replaced it. The dictionary retains the array, so the local holder may let go of it on
    // return.
    auto withValues = [](std::vector<CFTypeRef> values) {
        CFMutableDictionaryRef state = CFDictionaryCreateMutable(
            nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
        CFScoped<CFArrayRef> array(
            CFArrayCreate(nullptr, values.data(), CFIndex(values.size()), &kCFTypeArrayCallBacks));
        CFDictionarySetValue(state, CFSTR("parameter-values"), array.get());
        CFDictionarySetValue(state, CFSTR("user-data"), CFSTR("replaced"));
        return CFScoped<CFMutableDictionaryRef>(state);
    };
    const Float32 half = 0.5f;
    CFScoped<CFNumberRef> number(CFNumberCreate(nullptr, kCFNumberFloat32Type, &half));
    struct Case {
        const char* name;
        CFScoped<CFMutableDictionaryRef> state;
        SInt32 status;
        const char* text;
    };
    // The unit has three parameters, so two values fail the count check. In the second state the
    // bad value comes after a good one: the 0.5 for the gain must not be applied before the whole
    // array has been checked.
    Case cases[] = {
        { "too few values", withValues({ number.get(), number.get() }), -50,
            "CountParameters() == static_cast<ItemCount>(CFArrayGetCount(parameterarray))" },
        { "a value that is text", withValues({ number.get(), CFSTR("0.5"), number.get() }), -1703,
            "CFGetTypeID(value) == F()" },
    };
    for (Case& c : cases) {
        const Failure failure = FailureOf([&] { module->RestoreState(c.state.get()); });
        EXPECT_EQ(failure.status, c.status) << c.name;
        EXPECT_EQ(failure.text, c.text) << c.name;
        EXPECT_EQ(module->GetIndexedParameter(kGain)->GetCurrentValue(), 0.25f) << c.name;
        CFScoped<CFTypeRef> userData(module->CopyUserData());
        EXPECT_TRUE(CFEqual(userData.get(), CFSTR("kept"))) << c.name;
    }

    // A description of 19 bytes, of another type, or missing.
    const UInt8 bytes[19] = {};
    // A ComponentDescription is five 32-bit fields, 20 bytes, so this data is one byte short.
    CFScoped<CFDataRef> shortData(CFDataCreate(nullptr, bytes, 19));
    // Wrong size, wrong type and missing key each have their own status, so callers can tell them
    // apart.
    struct DescriptionCase {
        CFTypeRef description;
        SInt32 status;
        const char* text;
    } const descriptions[] = {
        { shortData.get(), -1702, "CFDataGetLength(data) == sizeof(T)" },
        { CFSTR("aufx"), -1703, "CFGetTypeID(value) == F()" },
        { nullptr, -1701, "value != NULL" },
    };
    for (const DescriptionCase& c : descriptions) {
        CFScoped<CFMutableDictionaryRef> state(CFDictionaryCreateMutable(
            nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
        // A null value can't be stored with the CFType callbacks, so the key is left out, which is
        // the missing case.
        if (c.description)
            CFDictionarySetValue(state.get(), CFSTR("description"), c.description);
        QZModule restored;
        const Failure failure = FailureOf([&] { restored.SetDescriptionFromState(state.get()); });
        EXPECT_EQ(failure.status, c.status);
        EXPECT_EQ(failure.text, c.text);
    }

    // Without values only the user data is restored.
    CFScoped<CFMutableDictionaryRef> userOnly(CFDictionaryCreateMutable(
        nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    // A state without parameter values is valid, unlike one with the wrong number of them: the
    // user data is replaced and the gain stays at 0.25.
    CFDictionarySetValue(userOnly.get(), CFSTR("user-data"), CFSTR("new"));
    module->RestoreState(userOnly.get());
    CFScoped<CFTypeRef> userData(module->CopyUserData());
    EXPECT_TRUE(CFEqual(userData.get(), CFSTR("new")));
    EXPECT_EQ(module->GetIndexedParameter(kGain)->GetCurrentValue(), 0.25f);
}

TEST(QZModule, SavedStatesAreReadByOutsideToolsAndAHandWrittenStateRestores)
{
    lwtest::ScratchDir scratch;
    QZGraphOwner owner;
    // This effect's subtype can't be written as text, so the outside tools have to cope with the
    // numeric form as well.
    std::unique_ptr<QZModule> module(NewEffect(kZeroByteCode));
    module->Install(&owner, nullptr);
    module->GetIndexedParameter(kGain)->SetCurrentValue(0.75f);
    module->GetIndexedParameter(kMode)->SetCurrentValue(2.0f);
    module->SetUserData(CFSTR("user words"));
    auto state = StateOf(*module);
    WritePlist(state.get(), kCFPropertyListXMLFormat_v1_0, scratch / "state.plist");
    WritePlist(state.get(), kCFPropertyListBinaryFormat_v1_0, scratch / "state.bplist");

    for (const char* file : { "state.plist", "state.bplist" }) {
        const std::string path = (scratch / file).string();
        // The tool turns both files into XML, so a single text search serves for the XML and the
        // binary file.
        const std::string xml = lwtest::commandOutput("plistutil -i '" + path + "' -f xml -o -");
        EXPECT_NE(xml.find("<key>parameter-values</key>"), std::string::npos) << file;
        const std::string read = lwtest::commandOutput(
            "/usr/bin/python3 -c \"import plistlib,sys; d=plistlib.load(open(sys.argv[1],'rb')); "
            "print(d['description']['type'], d['description']['subtype'], "
            "d['parameter-values'], d['user-data'])\" '"
            + path + "'");
        // 1719140401 is 0x66780031, whose third byte is zero, hence a number beside the textual
        // type. The values stand in parameter index order: gain 0.75, mode 2.0, and the untouched
        // third at 0.0.
        EXPECT_EQ(read, "aufx 1719140401 [0.75, 2.0, 0.0] user words\n") << file;
    }

    // Written by hand: codes as text and as numbers, flags present and absent, user data.
    struct Case {
        // These fields are Python expressions pasted into the command, so text codes bring their
        // own quotes. 1635083896 is 0x61756678, the bytes of 'aufx', so both rows describe the
        // same component.
        const char* type;
        const char* subtype;
        const char* flags;
    } const cases[] = {
        { "'aufx'", "'fx22'", "" },
        { "1635083896", "int.from_bytes(b'fx22', 'big')", ", 'flags': 0" },
    };
    for (const Case& c : cases) {
        const std::string path = (scratch / "hand.plist").string();
        lwtest::commandOutput(
            std::string("/usr/bin/python3 -c \"import plistlib,sys; plistlib.dump({'description': {'type': ")
            + c.type + ", 'subtype': " + c.subtype + ", 'manufacturer': 'lwts'" + c.flags
            + "}, 'parameter-values': [0.5, 1.0, 1.0], 'user-data': {'take': 3}}, open(sys.argv[1], 'wb'))\" "
              "'"
            + path + "'");
        std::ifstream in(path, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto handState = ReadPlist(bytes);
        // Also catches a Python command that wrote no usable file, as empty or broken bytes parse
        // to null.
        ASSERT_TRUE(handState);
        std::unique_ptr<QZModule> restored(
            QZModule::CreateModuleFromState(nullptr, handState.get(), nullptr));
        EXPECT_EQ(restored->GetDescription().componentSubType, OSType(kStereoOnly));
        restored->Install(&owner, nullptr);
        // The values are restored after Install, so that they can be read back from the unit
        // itself and not only from the parameter objects.
        restored->RestoreState(handState.get());
        Float32 gain = 0.0f;
        // The gain is read from the unit and the mode from its parameter object, so the two checks
        // together cover both places a restored value has to reach.
        EXPECT_TRUE(restored->GetParameterValue(kGain, kAudioUnitScope_Global, 0, gain));
        EXPECT_EQ(gain, 0.5f);
        EXPECT_EQ(restored->GetIndexedParameter(kMode)->GetCurrentValue(), 1.0f);
        CFScoped<CFTypeRef> userData(restored->CopyUserData());
        ASSERT_EQ(CFGetTypeID(userData.get()), CFDictionaryGetTypeID());
    }
}

TEST(QZModule, ParametersDescribeTheUnitsGlobalParameters)
{
    std::unique_ptr<QZModule> module(NewEffect(kStereoOnly));
    ASSERT_EQ(module->CountParameters(), 3U);
    EXPECT_EQ(FailureOf([&] { module->GetIndexedParameter(3); }).text, "index < CountParameters()");
    // An unknown parameter ID is a failure, not a null result, so the pointer returned by
    // FindParameter needs no check in the lines below.
    EXPECT_EQ(FailureOf([&] { module->FindParameter(9, 0, 0); }).text, "found != NULL");
    // FindParameter looks up by ID, scope and element, GetIndexedParameter by position. The test
    // effect's constants serve as both.
    QZParameter* gain = module->FindParameter(kGain, kAudioUnitScope_Global, 0);
    QZParameter* mode = module->GetIndexedParameter(kMode);
    QZParameter* quality = module->GetIndexedParameter(kNonRealtime);

    CFScoped<CFStringRef> gainName(gain->CopyName());
    CFScoped<CFStringRef> modeName(mode->CopyName());
    EXPECT_EQ(Utf8(gainName.get()), "gain"); // from the C name
    EXPECT_EQ(Utf8(modeName.get()), "Mode of work"); // the CF name wins
    EXPECT_TRUE(gain->IsRealtime());
    EXPECT_FALSE(quality->IsRealtime());
    Float32 lo, hi, def;
    AudioUnitParameterUnit unit;
    gain->GetRangeInfo(lo, hi, def, unit);
    EXPECT_EQ(hi, 4.0f);
    EXPECT_EQ(def, 1.0f);
    EXPECT_EQ(unit, kAudioUnitParameterUnit_LinearGain);
    EXPECT_EQ(gain->GetCurrentValue(), 1.0f);
}

TEST(QZModule, ValueNamesAreFetchedOnceAndOnlyForIndexedParameters)
{
    QZGraphOwner owner;
    std::unique_ptr<QZModule> module(NewEffect(kStereoOnly));
    module->Install(&owner, nullptr);
    // The counter is static and shared by all test effects, so it is compared with its value at
    // this point.
    const int before = TestEffect::valueStringRequests;
    EXPECT_FALSE(module->GetIndexedParameter(kGain)->HasValueNames());
    // A parameter that isn't indexed answers null without asking the unit, as the unchanged
    // counter shows.
    EXPECT_EQ(module->GetIndexedParameter(kGain)->CopyValueNames(), nullptr);
    EXPECT_EQ(TestEffect::valueStringRequests, before);
    QZParameter* mode = module->GetIndexedParameter(kMode);
    EXPECT_TRUE(mode->HasValueNames());
    EXPECT_TRUE(mode->HasValueNames());
    // Two questions cost one request: the first answer is kept, and the second comes from it.
    EXPECT_EQ(TestEffect::valueStringRequests, before + 1);
    CFScoped<CFArrayRef> names(mode->CopyValueNames());
    ASSERT_EQ(CFArrayGetCount(names.get()), 3);
    EXPECT_EQ(Utf8(static_cast<CFStringRef>(CFArrayGetValueAtIndex(names.get(), 2))), "hard");
}

TEST(QZModule, HoldsNotifiersAndReleases)
{
    QZGraphOwner owner;
    std::unique_ptr<QZModule> module(NewEffect(kStereoOnly));
    module->Install(&owner, nullptr);
    // Both tests that schedule values install the module's parameter queue first, before anything
    // is posted.
    owner.InstallParameterQueue(module.get());
    QZParameter* gain = module->GetIndexedParameter(kGain);

    std::vector<Float32> first, second;
    gain->AddValueNotifier(CountNotification, &first);
    EXPECT_EQ(first, std::vector<Float32> { 1.0f }); // told at once
    // The same function and refCon may be registered twice, and each registration is told the
    // current value at once, so this log starts with 1.0 twice. One removal takes away one
    // registration, leaving a single entry for each later change.
    gain->AddValueNotifier(CountNotification, &second);
    gain->AddValueNotifier(CountNotification, &second);
    EXPECT_TRUE(gain->RemoveValueNotifier(CountNotification, &second));
    // A registration matches only if function and refCon both agree; the function alone, with a
    // null refCon, removes nothing.
    EXPECT_FALSE(gain->RemoveValueNotifier(CountNotification, nullptr));

    // A held parameter ignores scheduled values but takes SetCurrentValue.
    gain->Retain();
    // Ignored means silent too: the 0.5 is neither applied nor announced, so the first log goes
    // from 1.0 straight to 0.25.
    gain->SetValue(0.5f, 0);
    EXPECT_EQ(gain->GetCurrentValue(), 1.0f);
    gain->SetCurrentValue(0.25f);
    Float32 onUnit = 0.0f;
    // Reads the unit directly, to show that SetCurrentValue went past the hold and reached it.
    module->GetParameterValue(kGain, kAudioUnitScope_Global, 0, onUnit);
    EXPECT_EQ(onUnit, 0.25f);
    gain->Release();
    gain->SetValue(0.5f, 0);
    EXPECT_EQ(gain->GetCurrentValue(), 0.5f);
    EXPECT_EQ(first, (std::vector<Float32> { 1.0f, 0.25f, 0.5f }));
    EXPECT_EQ(second, (std::vector<Float32> { 1.0f, 1.0f, 0.25f, 0.5f })); // one registration left

    // Release without Retain fails; the count stays usable.
    const Failure failure = FailureOf([&] { gain->Release(); });
    EXPECT_EQ(failure.status, -50);
    EXPECT_EQ(failure.text, "false");
    // The failed Release must not leave the count at -1, or the next Retain would bring it to 0
    // and hold nothing.
    EXPECT_EQ(gain->GetHoldCount(), 0);
    gain->Retain();
    EXPECT_EQ(gain->GetHoldCount(), 1);
    gain->Release();
    EXPECT_EQ(gain->GetHoldCount(), 0);
}

TEST(QZModule, AHeldParameterIgnoresScheduledValuesUntilReleased)
{
    QZGraphOwner owner;
    std::unique_ptr<QZModule> module(NewEffect(kStereoOnly));
    module->Install(&owner, nullptr);
    owner.InstallParameterQueue(module.get());
    AURenderCallbackStruct callback { strip::CountingSource::Render, &gSource };
    ASSERT_EQ(AudioUnitSetProperty(module->GetUnit(), kAudioUnitProperty_SetRenderCallback,
                  kAudioUnitScope_Input, 0, &callback, sizeof callback),
        noErr);
    // Matches the 512 frames of each render below, as a unit refuses slices larger than its
    // maximum.
    module->SetMaximumFramesPerSlice(512);
    QZParameter* gain = module->GetIndexedParameter(kGain);
    // Renders one slice and hands back its first channel. The calls use times 0, 512 and 1024, so
    // the slices follow each other without a gap.
    auto render = [&](Float64 time) {
        strip::RenderedList out;
        EXPECT_EQ(out.render(module->GetUnit(), time, 512), noErr);
        return out.samples(0, 512);
    };

    gain->Retain();
    // The ramp rises from 0.0 at time 0 to 0.5 at time 1000 and so spans both slices rendered
    // during the hold. If it were followed, the gain at sample 512 would be 0.256 and not the 0.25
    // expected there.
    gain->PostRamp(0.0f, 0.0, 0.5f, 1000.0);
    render(0.0);
    EXPECT_EQ(gain->GetCurrentValue(), 1.0f);
    gain->SetCurrentValue(0.25f);
    EXPECT_EQ(render(512.0)[0], 0.25f);
    gain->Release();
    // Clears what was posted during the hold before the new value is scheduled, so the old ramp
    // can't take effect after the release.
    gain->FlushRamps(0.0);
    // Due on the first sample of the next slice, so sample 0 of that render already has the new
    // gain. The parameter's current value has to follow what the render applied.
    gain->PostValueAtTime(0.75f, 1024.0);
    EXPECT_EQ(render(1024.0)[0], 0.75f);
    EXPECT_EQ(gain->GetCurrentValue(), 0.75f);
}
