// Default components, delegated calls, targets and implemented functions.

#include <AudioUnit/ComponentDispatch.h>
#include <AudioUnit/Components.h>

#include <gtest/gtest.h>

#include <vector>

namespace
{

// Registers components that share one recording entry routine, then checks which of them a search
// or a default open picks and what arrives when a parameter block is handed to another instance.
// The entry routine notes the selector and first argument of delegated calls in one of two global
// records. The record is a template argument, so two registrations can have distinct entry
// routines and records. Tests unregister their components at the end, because searches and counts
// look at a registry that outlives a single test.
struct Seen {
    std::vector<SInt16> selectors;
    long lastArgument = 0;
};
Seen g_first, g_second;

template <Seen& seen> ComponentResult recordingEntry(ComponentParameters* cp, Handle)
{
    switch (cp->what) {
    case kComponentOpenSelect:
    case kComponentCloseSelect:
        return noErr;
    case kComponentCanDoSelect:
        // Only selector 7 is claimed as implemented. The query returns before the recording below,
        // so asking leaves the list of selectors untouched.
        return componentdispatch::argument<SInt16>(cp, 0) == 7 ? 1 : 0;
    default:
        seen.selectors.push_back(cp->what);
        // The block is asked for its argument count first, so a call without arguments records 0
        // instead of reading a parameter that isn't there.
        seen.lastArgument
            = componentdispatch::argumentCount(cp) > 0 ? componentdispatch::argument<long>(cp, 0) : 0;
        // The result carries the selector, so a caller can tell that it came from here: selector
        // 12 gives 112.
        return 100 + cp->what;
    }
}

TEST(ComponentDelegation, DefaultComponentIsTheFirstOfItsKindFromAnyMaker)
{
    ComponentDescription first { 'tdlg', 'dflt', 'mkr1', 0, 0 }, second { 'tdlg', 'dflt', 'mkr2', 0, 0 };
    Component a = RegisterComponent(&first, recordingEntry<g_first>, 0, nullptr, nullptr, nullptr);
    Component b = RegisterComponent(&second, recordingEntry<g_second>, 0, nullptr, nullptr, nullptr);
    ComponentInstance ci = OpenDefaultComponent('tdlg', 'dflt');
    ASSERT_NE(ci, nullptr);
    EXPECT_EQ(GetComponentFromInstance(ci), a);
    CloseComponent(ci);

    // Starts as a non-null marker, so the null check below proves that the failed open cleared it.
    ComponentInstance none = reinterpret_cast<ComponentInstance>(1);
    EXPECT_EQ(OpenADefaultComponent('tdlg', 'miss', &none), cantFindHandler);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(OpenDefaultComponent('tdlg', 'miss'), nullptr);
    EXPECT_EQ(OpenADefaultComponent('tdlg', 'dflt', nullptr), paramErr);
    UnregisterComponent(a);
    UnregisterComponent(b);
}

TEST(ComponentDelegation, CallsReachTheOtherInstanceUnchanged)
{
    ComponentDescription d { 'tdlg', 'dlgt', 'mkr1', 0, 0 };
    Component c = RegisterComponent(&d, recordingEntry<g_first>, 0, nullptr, nullptr, nullptr);
    ComponentInstance delegate = OpenComponent(c);
    ASSERT_NE(delegate, nullptr);
    g_first = {};
    componentdispatch::Block<1> block;
    block.what = 12;
    // Needs more than 32 bits, so a parameter cut to 32 bits on the way would arrive as a
    // different number.
    block.params[0] = 0x123456789AL;
    EXPECT_EQ(DelegateComponentCall(block.get(), delegate), 112);
    EXPECT_EQ(g_first.lastArgument, 0x123456789AL);

    // The entry routine records the target as a plain number and doesn't follow it, so a made-up
    // pointer value will do.
    ComponentInstance target = reinterpret_cast<ComponentInstance>(0x77);
    EXPECT_EQ(ComponentSetTarget(delegate, target), 100 + kComponentTargetSelect);
    EXPECT_EQ(g_first.selectors.back(), SInt16(kComponentTargetSelect));
    EXPECT_EQ(g_first.lastArgument, 0x77);

    EXPECT_EQ(ComponentFunctionImplemented(delegate, 7), 1);
    EXPECT_EQ(ComponentFunctionImplemented(delegate, 8), 0);
    CloseComponent(delegate);
    UnregisterComponent(c);
    EXPECT_EQ(DelegateComponentCall(block.get(), nullptr), badComponentInstance);
}

} // namespace

TEST(ComponentDelegation, CapturedComponentIsHiddenFromSearchesButStillOpens)
{
    ComponentDescription systemOne { 'tcap', 'capt', 'mkr1', 0, 0 }, ours { 'tcap', 'capt', 'mkr2', 0, 0 };
    Component captured = RegisterComponent(&systemOne, recordingEntry<g_first>, 0, nullptr, nullptr, nullptr);
    Component capturing = RegisterComponent(&ours, recordingEntry<g_second>, 0, nullptr, nullptr, nullptr);
    ComponentDescription any { 'tcap', 'capt', 0, 0, 0 };
    // The zero manufacturer is a wildcard, so both makers' components count before the capture.
    ASSERT_EQ(CountComponents(&any), 2);

    Component handle = CaptureComponent(captured, capturing);
    ASSERT_EQ(handle, captured);
    EXPECT_EQ(CountComponents(&any), 1);
    EXPECT_EQ(FindNextComponent(nullptr, &any), capturing);
    EXPECT_EQ(CaptureComponent(captured, capturing), nullptr) << "captured twice";
    EXPECT_EQ(CaptureComponent(capturing, capturing), nullptr);
    EXPECT_EQ(CaptureComponent(nullptr, capturing), nullptr);
    // The handle returned by the capture still opens, although searches now pass over that
    // component.
    ComponentInstance ci = OpenComponent(handle);
    ASSERT_NE(ci, nullptr);
    CloseComponent(ci);

    EXPECT_EQ(UncaptureComponent(captured), noErr);
    EXPECT_EQ(CountComponents(&any), 2);
    // The first call ended the capture, so a second has nothing to undo and is refused.
    EXPECT_EQ(UncaptureComponent(captured), invalidComponentID);
    UnregisterComponent(captured);
    UnregisterComponent(capturing);
}
