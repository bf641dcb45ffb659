// The graph owner: its graph's life, nested updates and uninitialisations, nodes, and the
// flooring of the times its parameters post.

#include "QZError.h"
#include "QZGraphOwner.h"
#include "StripUnitTestSupport.h"

#include <AudioUnit/ComponentDispatch.h>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace strip;

namespace
{

// A unit that only counts how often it is initialised and uninitialised.
struct InitCounts {
    int initializes = 0;
    int uninitializes = 0;
};

// The counts live in the instance storage: allocated on open, deleted on close, and raised by the
// initialise and uninitialise calls in between. Other selectors succeed without doing anything.
ComponentResult InitCountingEntry(ComponentParameters* cp, Handle storage)
{
    using componentdispatch::argument;
    auto* counts = reinterpret_cast<InitCounts*>(storage);
    switch (cp->what) {
    case kComponentOpenSelect:
        SetComponentInstanceStorage(
            argument<ComponentInstance>(cp, 0), reinterpret_cast<Handle>(new InitCounts));
        return noErr;
    case kComponentCloseSelect:
        delete counts;
        return noErr;
    case kAudioUnitInitializeSelect:
        ++counts->initializes;
        return noErr;
    case kAudioUnitUninitializeSelect:
        ++counts->uninitializes;
        return noErr;
    default:
        return noErr;
    }
}

ComponentDescription InitCountingDescription()
{
    // Registered once, on the first call, through the static's initialiser.
    static const ComponentDescription description = [] {
        ComponentDescription d { kAudioUnitType_Effect, 'icnt', 'lwts', 0, 0 };
        RegisterComponentWithNames(&d, InitCountingEntry, "InitCounting", "Init counting");
        return d;
    }();
    return description;
}

// Valid only for units opened through InitCountingEntry, since the storage is cast without a
// check, and only until the unit is closed, which deletes the counts.
InitCounts& CountsOf(AudioUnit unit)
{
    return *reinterpret_cast<InitCounts*>(GetComponentInstanceStorage(unit));
}

bool GraphInitialized(const QZGraphOwner& owner)
{
    Boolean initialized = false;
    EXPECT_EQ(AUGraphIsInitialized(owner.GetGraph(), &initialized), noErr);
    return initialized;
}

// Whether a render cycle on another thread could take the edit lock now.
bool CycleCouldRender()
{
    bool locked = false;
    // A second thread has to ask, because the test's own thread may be the one holding the lock
    // and its own attempt would not show what a render thread meets. The lock is released on the
    // thread that took it, and the join makes the plain bool readable afterwards.
    std::thread cycle([&] {
        locked = AudioUnitGraphEditTryLock();
        if (locked)
            AudioUnitGraphEditUnlock();
    });
    cycle.join();
    return locked;
}

} // namespace

TEST(QZGraphOwner, ANewOwnersGraphIsOpenAndInitialised)
{
    QZGraphOwner owner;
    ASSERT_NE(owner.GetGraph(), nullptr);
    Boolean open = false;
    EXPECT_EQ(AUGraphIsOpen(owner.GetGraph(), &open), noErr);
    EXPECT_TRUE(open);
    EXPECT_TRUE(GraphInitialized(owner));
}

TEST(QZGraphOwner, NestedUninitialisationsTakeTheGraphDownAndUpOnce)
{
    QZGraphOwner owner;
    AUNode node = 0;
    AudioUnit unit = nullptr;
    owner.AddNode(InitCountingDescription(), node, unit);
    ASSERT_NE(unit, nullptr);
    InitCounts& counts = CountsOf(unit);
    // A copy, not a reference. Adding the node to a graph that is already up may itself have
    // initialised the unit, so the test compares differences from here instead of absolute counts.
    const InitCounts before = counts;

    // The depth goes 1, 2, 1, 0. Only the step from 0 to 1 takes the graph down and only the step
    // back to 0 brings it up, so the unit sees one call of each kind.
    owner.Uninitialize();
    owner.Uninitialize();
    EXPECT_FALSE(GraphInitialized(owner));
    EXPECT_EQ(counts.uninitializes, before.uninitializes + 1);
    owner.Initialize();
    EXPECT_FALSE(GraphInitialized(owner));
    owner.Initialize();
    EXPECT_TRUE(GraphInitialized(owner));
    EXPECT_EQ(counts.initializes, before.initializes + 1);
    EXPECT_EQ(counts.uninitializes, before.uninitializes + 1);

    // One more Initialize than Uninitialize: refused, and nothing changes.
    try {
        owner.Initialize();
        ADD_FAILURE() << "no error";
    } catch (const QZError& error) {
        EXPECT_EQ(error.mStatus, -50);
        // The failing check's expression is the literal false, so that is the text the error
        // carries.
        EXPECT_STREQ(error.mExpression, "false");
    }
    EXPECT_TRUE(GraphInitialized(owner));
    EXPECT_EQ(counts.initializes, before.initializes + 1);
    owner.Uninitialize(); // the depth was left at 0
    EXPECT_FALSE(GraphInitialized(owner));
    owner.Initialize();
}

TEST(QZGraphOwner, AnUpdateBatchHoldsOffRenderingUntilItsOutermostEnd)
{
    QZGraphOwner owner;
    {
        GraphUpdateScope outer(&owner);
        EXPECT_FALSE(CycleCouldRender());
        {
            GraphUpdateScope inner(&owner);
            // A third level, opened without the scope class. Neither its end nor that of the inner
            // scope may let a cycle through, because the outer scope is still open.
            owner.BeginUpdate();
            owner.EndUpdate();
        }
        EXPECT_FALSE(CycleCouldRender());
    }
    EXPECT_TRUE(CycleCouldRender());
    // A scope on a null owner must be accepted and must hold nothing.
    GraphUpdateScope none(nullptr);
    EXPECT_TRUE(CycleCouldRender());
}

TEST(QZGraphOwner, AnUnknownUnitIsNotAdded)
{
    QZGraphOwner owner;
    const ComponentDescription missing { kAudioUnitType_Effect, 'none', 'lwts', 0, 0 };
    AUNode node = 0;
    AudioUnit unit = nullptr;
    try {
        owner.AddNode(missing, node, unit);
        ADD_FAILURE() << "no error";
    } catch (const QZError& error) {
        EXPECT_NE(error.mStatus, 0);
        // The error carries the source text of the failed call, so renaming a variable in that
        // call changes this string.
        EXPECT_STREQ(error.mExpression, "::AUGraphAddNode(GetGraph(), &desc, &node)");
    }
    // Starts at 1 so that a call which leaves the count untouched cannot pass for an empty graph.
    UInt32 nodes = 1;
    EXPECT_EQ(AUGraphGetNodeCount(owner.GetGraph(), &nodes), noErr);
    EXPECT_EQ(nodes, 0u);
}

namespace
{

// Stands in for a real parameter and records each value with its offset in the slice, in the order
// the queue applies them.
struct OffsetRecorder : QZScheduledParameter {
    std::vector<std::pair<Float32, UInt32>> applied;
    void SetValue(Float32 value, UInt32 bufferOffset) override { applied.emplace_back(value, bufferOffset); }
};

} // namespace

TEST(QZGraphOwner, PostedTimesAreFlooredToWholeSamples)
{
    QZGraphOwner owner;
    PrivateUnit unit('pass');
    CountingSource source;
    ASSERT_EQ(unit.feed(source), noErr);
    ASSERT_EQ(AudioUnitInitialize(unit.unit), noErr);
    OffsetRecorder value, ramp, removed;
    // Room is set aside up front so that recording does not allocate memory during the render
    // call.
    value.applied.reserve(16);
    ramp.applied.reserve(16);
    // Rendering starts at sample time 0, so offsets equal posted times with the fraction dropped:
    // 100.7 gives 100, 10.9 gives 10 and 30.2 gives 30. Rounding to nearest would give 101 and 11
    // instead. The ramp reaches the parameter as two calls, one for each end.
    owner.PostParameterValue(&value, 0.5f, 100.7);
    owner.PostParameterRamp(&ramp, 0.0f, 10.9, 1.0f, 30.2);
    // Sample 50 lies inside the 128 frames rendered below, so this event would be recorded if the
    // removal did not work.
    owner.PostParameterValue(&removed, 0.5f, 50.0);
    owner.RemoveParameterEvents(&removed);
    {
        // The block ends the hook point's life before the results are checked, and before the unit
        // and the owner whose queue it uses.
        QZRenderHookPoint point;
        point.AttachToUnit(unit.unit);
        point.AddHook(&owner.ParameterQueue());
        RenderedList out;
        ASSERT_EQ(out.render(unit.unit, 0, 128), noErr);
    }
    EXPECT_EQ(value.applied, (std::vector<std::pair<Float32, UInt32>> { { 0.5f, 100 } }));
    EXPECT_EQ(ramp.applied, (std::vector<std::pair<Float32, UInt32>> { { 0.0f, 10 }, { 1.0f, 30 } }));
    EXPECT_TRUE(removed.applied.empty());
}

TEST(QZGraphOwner, ResetDropsTheQueuedEvents)
{
    QZGraphOwner owner;
    PrivateUnit unit('pass');
    CountingSource source;
    ASSERT_EQ(unit.feed(source), noErr);
    ASSERT_EQ(AudioUnitInitialize(unit.unit), noErr);
    OffsetRecorder parameter;
    // Sample 10 falls inside the rendered slice, so only the reset can keep the value from being
    // applied.
    owner.PostParameterValue(&parameter, 0.5f, 10);
    owner.Reset();
    QZRenderHookPoint point;
    point.AttachToUnit(unit.unit);
    point.AddHook(&owner.ParameterQueue());
    RenderedList out;
    ASSERT_EQ(out.render(unit.unit, 0, 128), noErr);
    point.Detach();
    EXPECT_TRUE(parameter.applied.empty());
}
