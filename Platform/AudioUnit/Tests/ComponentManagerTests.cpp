// The component registry: matching with wildcards and flags, names, instances and selectors.

#include <AudioUnit/AudioUnit.h>
#include <AudioUnit/ComponentDispatch.h>

#include <CoreServices/MacMemory.h>

#include <AudioUnit/PulledOutputUnit.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

// Runs components through registration, search, opening, calls and closing, with an entry routine
// that logs each selector it gets in the global g_calls. The same global holds the switch that
// makes an open fail, and its address doubles as the instance storage, so the tests can see that
// storage set at open comes back later. Tests that look at the log or the switch reset the global
// before they open an instance. The last test uses none of this and looks up the built-in units
// instead.
struct Calls {
    std::vector<SInt16> selectors;
    bool failOpen = false;
};
Calls g_calls;

ComponentResult recordingEntry(ComponentParameters* cp, Handle storage)
{
    // Logged before the switch, so opens that fail and selectors that are refused appear in the
    // list too.
    g_calls.selectors.push_back(cp->what);
    switch (cp->what) {
    case kComponentOpenSelect:
        if (g_calls.failOpen)
            return -7777;
        // On open the instance itself is argument 0. The storage set here is what later calls
        // receive as their second parameter, which the close case checks.
        SetComponentInstanceStorage(
            componentdispatch::argument<ComponentInstance>(cp, 0), reinterpret_cast<Handle>(&g_calls));
        return noErr;
    case kComponentCloseSelect:
        EXPECT_EQ(reinterpret_cast<Handle>(&g_calls), storage);
        return noErr;
    case kComponentCanDoSelect:
        return componentdispatch::argument<SInt16>(cp, 0) == 42 ? 1 : 0;
    case kComponentVersionSelect:
        return 0x00020003;
    case 42:
        // Arguments arrive in call order through the reverse-ordered block.
        return componentdispatch::argument<SInt32>(cp, 0) * 100 + componentdispatch::argument<SInt32>(cp, 1);
    default:
        return badComponentSelector;
    }
}

Component registerTest(OSType type, OSType subtype, OSType manufacturer, UInt32 flags, const char* name)
{
    ComponentDescription d { type, subtype, manufacturer, flags, 0 };
    return RegisterComponentWithNames(&d, recordingEntry, name, "info text");
}

TEST(ComponentManager, FindsByDescriptionWithWildcardsAndFlags)
{
    Component a = registerTest('tsta', 'one ', 'lwcm', 0x1, "A");
    Component b = registerTest('tsta', 'two ', 'lwcm', 0x3, "B");
    Component c = registerTest('tstb', 'one ', 'lwcm', 0x0, "C");
    struct Case {
        ComponentDescription looking;
        std::vector<Component> found;
    };
    // A zero type, subtype or manufacturer matches anything. In the third case the mask 0x2 looks
    // at that one flag bit: A has flags 0x1 and C has 0x0, so only B with 0x3 matches.
    const Case cases[] = {
        { { 'tsta', 0, 'lwcm', 0, 0 }, { a, b } },
        { { 0, 'one ', 'lwcm', 0, 0 }, { a, c } },
        { { 0, 0, 'lwcm', 0x2, 0x2 }, { b } },
        { { 'tsta', 'two ', 0, 0, 0 }, { b } },
        { { 'tstc', 0, 0, 0, 0 }, {} },
    };
    for (const Case& k : cases) {
        ComponentDescription d = k.looking;
        std::vector<Component> found;
        // Null starts the search at the beginning, and passing the last match continues after it.
        // The expected lists therefore also fix the order, which is that of registration.
        for (Component x = FindNextComponent(nullptr, &d); x; x = FindNextComponent(x, &d))
            found.push_back(x);
        EXPECT_EQ(k.found, found);
        EXPECT_EQ(long(k.found.size()), CountComponents(&d));
    }
    EXPECT_EQ(noErr, UnregisterComponent(c));
    // Of the two components with this subtype, C has just been unregistered, which leaves A.
    ComponentDescription ones { 0, 'one ', 'lwcm', 0, 0 };
    EXPECT_EQ(1, CountComponents(&ones));
}

TEST(ComponentManager, InfoGivesDescriptionAndPascalNames)
{
    Component c = registerTest('tstd', 'name', 'lwcm', 0, "Named Unit");
    ComponentDescription d {};
    // The handles start empty, so the call has to grow them to fit the names.
    Handle name = NewHandle(0), info = NewHandle(0);
    ASSERT_EQ(noErr, GetComponentInfo(c, &d, name, info, nullptr));
    EXPECT_EQ(OSType('tstd'), d.componentType);
    EXPECT_EQ(OSType('name'), d.componentSubType);
    // A Pascal string is a length byte followed by the characters: "Named Unit" takes 1 + 10 = 11
    // bytes.
    ASSERT_GE(GetHandleSize(name), 11);
    EXPECT_EQ(10, (*name)[0]);
    EXPECT_EQ("Named Unit", std::string(*name + 1, 10));
    EXPECT_EQ("info text", std::string(*info + 1, size_t((*info)[0])));
    DisposeHandle(name);
    DisposeHandle(info);
    EXPECT_EQ(OSErr(invalidComponentID), GetComponentInfo(nullptr, &d, nullptr, nullptr, nullptr));
}

TEST(ComponentManager, InstancesCallTheEntryWithSelectors)
{
    Component c = registerTest('tste', 'inst', 'lwcm', 0, "I");
    // Empties the log that earlier tests share, so its first entry is this instance's open.
    g_calls = {};
    ComponentInstance ci = nullptr;
    ASSERT_EQ(noErr, OpenAComponent(c, &ci));
    ASSERT_NE(nullptr, ci);
    EXPECT_EQ(reinterpret_cast<Handle>(&g_calls), GetComponentInstanceStorage(ci));
    EXPECT_EQ(c, GetComponentFromInstance(ci));
    EXPECT_EQ(1, CallComponentCanDo(ci, 42));
    EXPECT_EQ(0, CallComponentCanDo(ci, 43));
    EXPECT_EQ(0x00020003, GetComponentVersion(ci));
    // Arguments 7 and 5 give 7 * 100 + 5 = 705; in the wrong order they would give 507.
    EXPECT_EQ(705, componentdispatch::call(ci, 42, SInt32(7), SInt32(5)));
    EXPECT_EQ(badComponentSelector, componentdispatch::call(ci, 99));
    EXPECT_EQ(noErr, CloseComponent(ci));
    EXPECT_EQ(kComponentCloseSelect, g_calls.selectors.back());
    EXPECT_EQ(kComponentOpenSelect, g_calls.selectors.front());
}

TEST(ComponentManager, FailedOpenGivesItsStatusAndNoInstance)
{
    Component c = registerTest('tstf', 'fail', 'lwcm', 0, "F");
    g_calls = {};
    g_calls.failOpen = true;
    // Set to a non-null marker, so the check below shows that the failed open wrote null.
    ComponentInstance ci = reinterpret_cast<ComponentInstance>(1);
    EXPECT_EQ(-7777, OpenAComponent(c, &ci));
    EXPECT_EQ(nullptr, ci);
    // This form returns just the instance, so the entry routine's status is lost and null is the
    // sole sign of failure.
    EXPECT_EQ(nullptr, OpenComponent(c));
    g_calls.failOpen = false;
    EXPECT_EQ(OSErr(invalidComponentID), OpenAComponent(nullptr, &ci));
}

TEST(ComponentManager, SystemUnitsAreRegistered)
{
    struct Case {
        OSType type, subtype;
    };
    const Case units[] = { { kAudioUnitType_Output, kAudioUnitSubType_DefaultOutput },
        { kAudioUnitType_Output, kAudioUnitSubType_HALOutput },
        { kAudioUnitType_Output, kAudioUnitSubType_GenericOutput },
        { kAudioUnitType_Output, kAudioUnitSubType_PulledOutput },
        { kAudioUnitType_Mixer, kAudioUnitSubType_MatrixMixer },
        { kAudioUnitType_FormatConverter, kAudioUnitSubType_AUConverter } };
    for (const Case& u : units) {
        // With a flag mask of 0 the units match whatever their flags are.
        ComponentDescription d { u.type, u.subtype, kAudioUnitManufacturer_System, 0, 0 };
        EXPECT_NE(nullptr, FindNextComponent(nullptr, &d)) << std::hex << u.subtype;
    }
}

} // namespace
