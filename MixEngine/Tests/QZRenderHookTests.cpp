// Render hooks and hook points on a test unit that counts its render-notify registrations and
// calls them around each render.

#include "QZError.h"
#include "QZRenderHook.h"

#include <AudioUnit/AudioUnit.h>
#include <AudioUnit/ComponentDispatch.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace
{

// A unit with no real work: it keeps the render notifications it is given and counts the calls.
struct NotifyCountingUnit {
    // Kept in the order of registration. The procedure and its context pointer together identify
    // an entry, as removal needs both.
    std::vector<std::pair<AURenderCallback, void*>> notifies;
    int adds = 0;
    // Counts attempts, including those that find nothing to remove.
    int removes = 0;

    // Makes two passes over the registrations, first with the pre-render flag and then with the
    // post-render flag. The first non-zero status ends the render, so a failure before rendering
    // also drops the whole post-render pass.
    OSStatus render(AudioUnitRenderActionFlags* flags, const AudioTimeStamp* stamp, UInt32 bus, UInt32 frames,
        AudioBufferList* data)
    {
        for (const AudioUnitRenderActionFlags when :
            { AudioUnitRenderActionFlags(kAudioUnitRenderAction_PreRender),
                AudioUnitRenderActionFlags(kAudioUnitRenderAction_PostRender) }) {
            for (const auto& [procedure, refCon] : notifies) {
                // A fresh copy for each call: what one callback writes to its flags reaches
                // neither the next callback nor the caller.
                AudioUnitRenderActionFlags f = *flags | when;
                if (const OSStatus status = procedure(refCon, &f, stamp, bus, frames, data))
                    return status;
            }
        }
        return noErr;
    }
};

// Component entry point. The per-instance object hangs on the component's storage: opening creates
// it, closing deletes it, and the selectors between work on it.
ComponentResult NotifyCountingEntry(ComponentParameters* cp, Handle storage)
{
    using componentdispatch::argument;
    auto* unit = reinterpret_cast<NotifyCountingUnit*>(storage);
    switch (cp->what) {
    case kComponentOpenSelect:
        // Opening takes the instance as argument 0; the other selectors read their own arguments
        // from index 1. `unit` is not used in this case because the storage is only being set up.
        SetComponentInstanceStorage(
            argument<ComponentInstance>(cp, 0), reinterpret_cast<Handle>(new NotifyCountingUnit));
        return noErr;
    case kComponentCloseSelect:
        delete unit;
        return noErr;
    case kAudioUnitAddRenderNotifySelect:
        ++unit->adds;
        unit->notifies.emplace_back(argument<AURenderCallback>(cp, 1), argument<void*>(cp, 2));
        return noErr;
    case kAudioUnitRemoveRenderNotifySelect: {
        ++unit->removes;
        const std::pair<AURenderCallback, void*> entry { argument<AURenderCallback>(cp, 1),
            argument<void*>(cp, 2) };
        const auto found = std::find(unit->notifies.begin(), unit->notifies.end(), entry);
        // The failed-unregistration test depends on this status: it empties the list and expects
        // to see the code come out of the hook point.
        if (found == unit->notifies.end())
            return kAudioUnitErr_InvalidParameter;
        unit->notifies.erase(found);
        return noErr;
    }
    case kAudioUnitRenderSelect:
        return unit->render(argument<AudioUnitRenderActionFlags*>(cp, 1),
            argument<const AudioTimeStamp*>(cp, 2), argument<UInt32>(cp, 3), argument<UInt32>(cp, 4),
            argument<AudioBufferList*>(cp, 5));
    // Selectors the tests do not care about succeed without doing anything.
    default:
        return noErr;
    }
}

// Opens one instance of the unit and closes it at the end of its scope. The tests declare it
// before the hook point, so the point is destroyed first and can still unregister from an open
// unit.
struct CountingUnit {
    AudioUnit unit = nullptr;
    CountingUnit()
    {
        // Static, so the component is registered once on first use, while each CountingUnit opens
        // its own instance with its own counters.
        static Component component = [] {
            ComponentDescription d { kAudioUnitType_Effect, 'ntfy', 'lwts', 0, 0 };
            return RegisterComponentWithNames(&d, NotifyCountingEntry, "NotifyCounting", "Notify counting");
        }();
        EXPECT_EQ(OpenAComponent(component, &unit), noErr);
    }
    ~CountingUnit() { CloseComponent(unit); }
    // The reference points into the instance's storage and ends with the instance, which deletes
    // the object when it closes.
    NotifyCountingUnit& state()
    {
        return *reinterpret_cast<NotifyCountingUnit*>(GetComponentInstanceStorage(unit));
    }
    // Goes through AudioUnitRender rather than calling the state directly, so the returned status
    // has passed through the component dispatch. The buffer list may stay empty because neither
    // the unit nor the hooks read audio.
    OSStatus render()
    {
        AudioUnitRenderActionFlags flags = 0;
        AudioTimeStamp stamp {};
        stamp.mFlags = kAudioTimeStampSampleTimeValid;
        AudioBufferList list {};
        return AudioUnitRender(unit, &flags, &stamp, 0, 64, &list);
    }
};

// Records its calls into a shared log as "<name>:pre" and "<name>:post".
struct LoggingHook : QZRenderHook {
    std::string name;
    // Not owned. Several hooks write to one log, which is how the tests see the order between
    // them, and the log has to outlive them.
    std::vector<std::string>* log;
    // Any other value makes PreRender throw it as a QZError; PostRender does not look at it.
    SInt32 throwStatus = 0;
    UInt32 phases = kBothPhases;
    LoggingHook(std::string hookName, std::vector<std::string>& into)
        : name(std::move(hookName))
        , log(&into)
    {
    }
    // Can be changed for each hook through `phases`; the tests do so before they add the hook.
    UInt32 GetPhases() const override { return phases; }
    void PreRender(
        AudioUnitRenderActionFlags, const AudioTimeStamp*, UInt32, UInt32, AudioBufferList*) override
    {
        // Written before the throw, so a call that fails still appears in the log.
        log->push_back(name + ":pre");
        if (throwStatus != 0)
            throw QZError(throwStatus, "hook", __FILE__, __LINE__);
    }
    void PostRender(
        AudioUnitRenderActionFlags, const AudioTimeStamp*, UInt32, UInt32, AudioBufferList*) override
    {
        log->push_back(name + ":post");
    }
};

using Log = std::vector<std::string>;

} // namespace

TEST(QZRenderHook, TwoHooksShareOneRegistrationAndRunInTheOrderAdded)
{
    CountingUnit unit;
    Log log;
    LoggingHook first("a", log), second("b", log);
    QZRenderHookPoint point;
    point.AddHook(&first); // before attaching: registers on attach
    point.AttachToUnit(unit.unit);
    point.AddHook(&second);
    // One hook came before attaching and one after, yet the unit saw a single registration.
    EXPECT_EQ(unit.state().adds, 1);
    ASSERT_EQ(unit.render(), noErr);
    // The post-render calls keep the order of adding too; they are not reversed.
    EXPECT_EQ(log, (Log { "a:pre", "b:pre", "a:post", "b:post" }));
}

TEST(QZRenderHook, RemovingTheLastHookUnregistersAndAddingAgainRegistersAgain)
{
    CountingUnit unit;
    Log log;
    LoggingHook first("a", log), second("b", log), third("c", log);
    {
        QZRenderHookPoint point;
        point.AttachToUnit(unit.unit);
        EXPECT_EQ(unit.state().adds, 0); // no hook, no registration
        point.AddHook(&first);
        point.AddHook(&second);
        // Removing a hook the point does not hold reports false and leaves the registration in
        // place.
        EXPECT_FALSE(point.RemoveHook(&third)); // never added
        EXPECT_TRUE(point.RemoveHook(&first));
        // One hook is left, so the registration has to stay; it goes with the second removal.
        EXPECT_EQ(unit.state().removes, 0);
        EXPECT_TRUE(point.RemoveHook(&second));
        EXPECT_EQ(unit.state().removes, 1);
        EXPECT_FALSE(point.RemoveHook(&second));
        ASSERT_EQ(unit.render(), noErr);
        // Shows that the unit calls nothing once the last hook has left, not just that the counter
        // moved.
        EXPECT_TRUE(log.empty());

        point.AddHook(&third); // appended to the same, now empty, multi-hook
        EXPECT_EQ(unit.state().adds, 2);
        ASSERT_EQ(unit.render(), noErr);
        EXPECT_EQ(log, (Log { "c:pre", "c:post" }));
    } // the point detaches as it goes
    // One removal came from the last hook leaving, the other from the point being destroyed with
    // the third hook still in it.
    EXPECT_EQ(unit.state().removes, 2);
    EXPECT_TRUE(unit.state().notifies.empty());
}

TEST(QZRenderHook, ASingleHookComesAndGoesWithItsRegistration)
{
    CountingUnit unit;
    Log log;
    LoggingHook hook("a", log);
    QZRenderHookPoint point;
    point.AttachToUnit(unit.unit);
    point.AddHook(&hook);
    EXPECT_TRUE(point.RemoveHook(&hook));
    EXPECT_EQ(unit.state().adds, 1);
    EXPECT_EQ(unit.state().removes, 1);
    // The point is still attached although it has no registration, so this neither throws nor asks
    // the unit to remove anything.
    point.Detach(); // nothing registered: nothing to remove
    EXPECT_EQ(unit.state().removes, 1);
    EXPECT_FALSE(point.IsAttached());
}

TEST(QZRenderHook, HooksAreCalledOnlyInThePhasesTheyWorkIn)
{
    CountingUnit unit;
    Log log;
    LoggingHook pre("pre", log), post("post", log), both("both", log);
    // The phases are set before the hooks are added, and the names match them, so an entry such as
    // "pre:post" would give a wrong call away.
    pre.phases = QZRenderHook::kPreRenderPhase;
    post.phases = QZRenderHook::kPostRenderPhase;
    QZRenderHookPoint point;
    point.AttachToUnit(unit.unit);
    point.AddHook(&pre);
    ASSERT_EQ(unit.render(), noErr);
    // A lone hook must have its phases respected just as a group does.
    EXPECT_EQ(log, (Log { "pre:pre" })) << "a single hook";

    point.AddHook(&post);
    point.AddHook(&both);
    log.clear();
    ASSERT_EQ(unit.render(), noErr);
    // Within each phase the order of adding holds, and a hook that skips the phase is passed over:
    // `both` follows `pre` first and then `post`.
    EXPECT_EQ(log, (Log { "pre:pre", "both:pre", "post:post", "both:post" })) << "three hooks";

    // Takes away both hooks that work before rendering, so the pre-render notification has nobody
    // left to call.
    EXPECT_TRUE(point.RemoveHook(&both));
    EXPECT_TRUE(point.RemoveHook(&pre));
    log.clear();
    ASSERT_EQ(unit.render(), noErr);
    EXPECT_EQ(log, (Log { "post:post" })) << "the post-render hook left";
}

TEST(QZRenderHook, AThrowingHookFailsItsNotificationAndIsCalledAgainNextTime)
{
    CountingUnit unit;
    Log log;
    LoggingHook hook("a", log);
    hook.throwStatus = -50;
    QZRenderHookPoint point;
    point.AttachToUnit(unit.unit);
    point.AddHook(&hook);
    // The exception thrown by the hook has to come out as its plain status, since the unit's
    // callback can only return a number. That status then ends the unit's render.
    EXPECT_EQ(unit.render(), -50);
    EXPECT_EQ(unit.render(), -50);
    // No "a:post" entries: the unit stops at the failing pre-render call and does not reach the
    // second pass.
    EXPECT_EQ(log, (Log { "a:pre", "a:pre" }));
    hook.throwStatus = 0;
    // The same hook works again without being added anew, so a failure does not remove it.
    EXPECT_EQ(unit.render(), noErr);
}

TEST(QZRenderHook, AttachAndDetachCheckTheirState)
{
    CountingUnit unit;
    AUGraph graph = nullptr;
    ASSERT_EQ(NewAUGraph(&graph), noErr);
    struct Case {
        const char* name;
        // The lambdas capture nothing, which lets them convert to this plain function pointer;
        // what they need comes in as arguments.
        void (*step)(QZRenderHookPoint&, AudioUnit, AUGraph);
        // Compared with the text of the failed check exactly, spaces included, so rewording the
        // check in the hook point also means changing it here.
        const char* expression;
    };
    const Case cases[] = {
        { "unit twice",
            [](QZRenderHookPoint& p, AudioUnit u, AUGraph) {
                p.AttachToUnit(u);
                p.AttachToUnit(u);
            },
            "! IsAttached()" },
        { "graph after unit",
            [](QZRenderHookPoint& p, AudioUnit u, AUGraph g) {
                p.AttachToUnit(u);
                p.AttachToGraph(g);
            },
            "! IsAttached()" },
        { "graph twice",
            [](QZRenderHookPoint& p, AudioUnit, AUGraph g) {
                p.AttachToGraph(g);
                p.AttachToGraph(g);
            },
            "! IsAttached()" },
        { "detach unattached", [](QZRenderHookPoint& p, AudioUnit, AUGraph) { p.Detach(); }, "IsAttached()" },
        { "detach twice",
            [](QZRenderHookPoint& p, AudioUnit, AUGraph g) {
                p.AttachToGraph(g);
                p.Detach();
                p.Detach();
            },
            "IsAttached()" },
    };
    for (const Case& c : cases) {
        // A new point for each case, because most cases end with the point still attached. It is
        // destroyed within the loop, before the graph is disposed of.
        QZRenderHookPoint point;
        try {
            c.step(point, unit.unit, graph);
            // Reached only when the step did not throw. In the cases of two or three calls an
            // error from an early call carries the other text or none, so the comparison below
            // tells them apart.
            ADD_FAILURE() << c.name << ": no error";
        } catch (const QZError& error) {
            EXPECT_EQ(error.mStatus, -50) << c.name;
            EXPECT_STREQ(error.mExpression, c.expression) << c.name;
        }
    }
    EXPECT_EQ(DisposeAUGraph(graph), noErr);
}

TEST(QZRenderHook, AFailedUnregistrationKeepsThePointAttached)
{
    CountingUnit unit;
    Log log;
    LoggingHook hook("a", log);
    QZRenderHookPoint point;
    point.AttachToUnit(unit.unit);
    point.AddHook(&hook);
    unit.state().notifies.clear(); // the unit no longer knows the registration
    try {
        point.Detach();
        ADD_FAILURE() << "no error";
    } catch (const QZError& error) {
        EXPECT_EQ(error.mStatus, kAudioUnitErr_InvalidParameter);
        // The text names the failed call, which shows that the error comes from unregistering and
        // not from the attachment check.
        EXPECT_STREQ(error.mExpression, "::AudioUnitRemoveRenderNotify(mUnit, RenderHookHelper, this)");
    }
    EXPECT_TRUE(point.IsAttached());
    // Puts the registration back, with the same procedure and context pointer, so that the point
    // finds it when it detaches on destruction.
    unit.state().notifies.emplace_back(QZRenderHookPoint::RenderHookHelper, &point);
}
