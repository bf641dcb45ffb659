// Engine parameters over fake mix-engine parameters (the QZParameter calls are wrapped at link
// time): value conversion, range, touch holds, flags, failures, linked, switch, master and scaled
// gain parameters.

#include "CEngineLinkedParameter.h"
#include "CEngineParameter.h"
#include "CEngineScaledGainParameter.h"
#include "CEngineSwitchParameter.h"
#include "EngineDecibels.h"
#include "IEngine.h"
#include "MixerAPI.h"

#include "CException.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace
{

// Runs the engine's parameter classes against plain records and compares both ends: what the
// parameter reports to its user and what ends up in the record. A test builds a record, passes its
// address off as a mix-engine handle and constructs a parameter on it; the calls that parameter
// makes land in the wrapped functions, which cast the handle back and read, change or log into the
// record. All state lives in that record, so tests share nothing. The record has to outlive the
// parameter built on it, and a test that wants failures sets them after construction.
struct FakeParameter {
    std::string name = "Gain";
    float value = 1.0f;
    float minimum = 0.0f, maximum = 1.0f, initial = 1.0f;
    UInt32 unit = 14;
    UInt32 flags = 0xC0000000u;
    OSStatus failure = 0; // answered by every call that reports a status
    int holds = 0;
    int retains = 0, releases = 0, syncs = 0;
    std::vector<std::string> posted;
};

// The handle is never a real mix-engine object, so this cast is valid only for pointers that came
// from handle(). A real QZParameter passed here would be read as the wrong type.
FakeParameter& fake(QZParameter* p)
{
    return *reinterpret_cast<FakeParameter*>(p);
}

QZParameter* handle(FakeParameter& f)
{
    return reinterpret_cast<QZParameter*>(&f);
}

} // namespace

extern "C" {

// With the linker's wrap option, calls to a symbol go to the function of that name prefixed with
// __wrap_. The names must match exactly, hence the C linkage of this block. The value is written
// even when a failure is returned, so a caller has to look at the status, not at the output.
OSStatus __wrap_QZParameterGetCurrentValue(QZParameter* p, Float32* v)
{
    *v = fake(p).value;
    return fake(p).failure;
}
OSStatus __wrap_QZParameterGetCurrentValueFromAudioUnit(QZParameter* p, Float32* v)
{
    *v = fake(p).value;
    return fake(p).failure;
}
// The value is stored before the status is returned, so a set that reports a failure still changes
// the record.
OSStatus __wrap_QZParameterSetCurrentValue(QZParameter* p, Float32 v)
{
    fake(p).value = v;
    return fake(p).failure;
}
// Holding and releasing pay no heed to the failure field, so touches keep working while the other
// calls are made to fail.
OSStatus __wrap_QZParameterRetain(QZParameter* p)
{
    ++fake(p).holds;
    ++fake(p).retains;
    return 0;
}
OSStatus __wrap_QZParameterRelease(QZParameter* p)
{
    // An unmatched release is refused and counted nowhere, which keeps holds from going below zero
    // and makes releases the number of holds really undone.
    if (fake(p).holds == 0)
        return -50;
    --fake(p).holds;
    ++fake(p).releases;
    return 0;
}
OSStatus __wrap_QZParameterPostValueAtTime(QZParameter* p, Float32 v, Float64 frame)
{
    // Posts are logged as text so a test can compare kind, value, frame and order in one go. The
    // float prints with six decimals and the frame loses its fraction: 0.5011872 at 2000.0 becomes
    // "value 0.501187 at 2000".
    fake(p).posted.push_back("value " + std::to_string(v) + " at " + std::to_string(long(frame)));
    return fake(p).failure;
}
OSStatus __wrap_QZParameterPostRamp(
    QZParameter* p, Float32 from, Float64 fromFrame, Float32 to, Float64 toFrame)
{
    fake(p).posted.push_back("ramp " + std::to_string(from) + " at " + std::to_string(long(fromFrame))
        + " to " + std::to_string(to) + " at " + std::to_string(long(toFrame)));
    return fake(p).failure;
}
OSStatus __wrap_QZParameterFlushRamps(QZParameter* p, Float64 frame)
{
    fake(p).posted.push_back("flush at " + std::to_string(long(frame)));
    return fake(p).failure;
}
// The caller receives a new string and must release it, as the Copy in the name implies in Core
// Foundation. The name matters beyond display: the level limit and the meter check depend on it.
OSStatus __wrap_QZParameterCopyName(QZParameter* p, CFStringRef* name)
{
    *name = CFStringCreateWithCString(nullptr, fake(p).name.c_str(), kCFStringEncodingUTF8);
    return 0;
}
OSStatus __wrap_QZParameterGetRangeInfoWithFlags(
    QZParameter* p, Float32* minimum, Float32* maximum, Float32* initial, UInt32* unit, UInt32* flags)
{
    // Every output is optional, since callers may ask for just some of them, so each pointer is
    // tested before it is written.
    const FakeParameter& f = fake(p);
    if (minimum)
        *minimum = f.minimum;
    if (maximum)
        *maximum = f.maximum;
    if (initial)
        *initial = f.initial;
    if (unit)
        *unit = f.unit;
    if (flags)
        *flags = f.flags;
    return f.failure;
}
// Succeeds with a null array when no failure is set: the parameter simply has no value names.
OSStatus __wrap_QZParameterCopyValueNames(QZParameter* p, CFArrayRef* names)
{
    *names = nullptr;
    return fake(p).failure;
}
OSStatus __wrap_QZParameterIsRealtime(QZParameter* p, Boolean* realtime)
{
    *realtime = true;
    return fake(p).failure;
}
OSStatus __wrap_QZParameterSyncWithAudioUnit(QZParameter* p)
{
    ++fake(p).syncs;
    return 0;
}

} // extern "C"

namespace
{

using loop::CEngineParameter;

// One beat is 1000 frames.
class FakeEngine : public loop::IEngine
{
public:
    loop::IEngineParameterRef getMasterRowAutomatableGainParameter() override { return {}; }
    // The round factor makes expected frames easy to read off: beat 3.5 is frame 3500.
    double beatsToFrames(double beat) override { return beat * 1000.0; }
};

// The converter kinds as the cases below show them: kNone passes values through, kGain turns
// decibels into linear gain, and kPan turns -100 to 100 into -1 to 1.
constexpr int kNone = 0, kGain = 1, kPan = 2;

TEST(EngineDecibelsTests, ConvertBothWaysWithAFloorForSilence)
{
    struct Case {
        float linear;
        float decibels;
    };
    // Decibels are 20 times the base-10 logarithm of the gain, so 0.5 gives -6.0206. Zero and
    // negative gains have no logarithm and read as the floor of -96.
    for (const Case c : { Case { 1.0f, 0.0f }, Case { 0.5f, -6.0206f }, Case { 0.501187f, -6.0f },
             Case { 2.0f, 6.0206f }, Case { 0.0f, -96.0f }, Case { -1.0f, -96.0f } }) {
        EXPECT_NEAR(loop::LinearToDB(c.linear), c.decibels, 1e-4) << c.linear;
        // The way back is checked for positive gains alone: 0 and -1 both read -96, so one decibel
        // value cannot return both.
        if (c.linear > 0.0f) {
            EXPECT_NEAR(loop::DBToLinear(c.decibels), c.linear, 1e-5) << c.decibels;
        }
    }
    // NaN must not be mistaken for silence; it passes through instead of reading as -96.
    EXPECT_TRUE(std::isnan(loop::LinearToDB(std::numeric_limits<float>::quiet_NaN())));
}

TEST(CEngineParameterTests, ConvertersMapUserValuesToEngineValues)
{
    FakeEngine engine;
    struct Case {
        int kind;
        float engineValue; // what the mix engine holds
        float reads;
        float written; // set by the user
        float stores;
    };
    // Each row pairs a read with an unrelated write. A write of 6 dB stores 10^(6/20) = 1.995262.
    // Pan reads come out as whole numbers: 0.333 reads 33, not 33.3.
    const Case cases[] = {
        { kGain, 0.501187f, -6.0f, -6.0f, 0.501187f },
        { kGain, 1.0f, 0.0f, 6.0f, 1.995262f },
        { kPan, 0.333f, 33.0f, 50.0f, 0.5f },
        { kPan, -1.0f, -100.0f, -25.0f, -0.25f },
        { kNone, 0.25f, 0.25f, 0.75f, 0.75f },
    };
    for (const Case& c : cases) {
        // Declared before the parameter so that it is destroyed after it.
        FakeParameter f;
        f.value = c.engineValue;
        loop::IEngineParameterRef p(new CEngineParameter(handle(f), &engine, c.kind));
        EXPECT_NEAR(p->getCurrentValue(), c.reads, 1e-4) << c.kind << " " << c.engineValue;
        EXPECT_NEAR(p->getCurrentValueFromAudioUnit(), c.reads, 1e-4);
        p->setCurrentValue(c.written);
        EXPECT_NEAR(f.value, c.stores, 1e-5) << c.kind << " " << c.written;
    }
}

TEST(CEngineParameterTests, RangeIsConvertedAndLevelsStopAtSixDecibels)
{
    FakeEngine engine;
    struct Case {
        const char* name;
        int kind;
        float maximum; // engine units
        float reportedMaximum;
        UInt32 reportedUnit;
    };
    // A maximum of 4.0 is 12.0412 dB, as "Drive" reports. The limit of 6 applies only if the name
    // is "Level", in either letter case, and the kind is gain; with kNone the same name keeps 4.0.
    // Only gain changes the unit, from 14 to 13; pan scales its range but keeps 14.
    const Case cases[] = {
        { "Level", kGain, 4.0f, 6.0f, 13 },
        { "LEVEL", kGain, 4.0f, 6.0f, 13 },
        { "Drive", kGain, 4.0f, 12.0412f, 13 },
        { "Level", kNone, 4.0f, 4.0f, 14 },
        { "Pan", kPan, 1.0f, 100.0f, 14 },
    };
    for (const Case& c : cases) {
        FakeParameter f;
        f.name = c.name;
        f.maximum = c.maximum;
        f.minimum = 0.0f;
        loop::IEngineParameterRef p(new CEngineParameter(handle(f), &engine, c.kind));
        // The starting values differ from the expected results, so an output left unwritten fails
        // the checks.
        float minimum = 1, maximum = 0, initial = 0;
        UInt32 unit = 0, flags = 0;
        p->getRangeInfoWithFlags(&minimum, &maximum, &initial, &unit, &flags);
        EXPECT_NEAR(maximum, c.reportedMaximum, 1e-3) << c.name << " kind " << c.kind;
        EXPECT_EQ(unit, c.reportedUnit) << c.name;
        EXPECT_EQ(flags, 0xC0000000u);
        // The record's minimum of 0.0 is silence, which converts to the decibel floor.
        if (c.kind == kGain) {
            EXPECT_EQ(minimum, -96.0f);
        }
        p->getRangeInfo(nullptr, nullptr, nullptr, nullptr); // null outs are allowed
    }
}

TEST(CEngineParameterTests, TouchesNestAndOnlyTheLastEndReleases)
{
    FakeEngine engine;
    FakeParameter f;
    loop::IEngineParameterRef p(new CEngineParameter(handle(f), &engine, kGain));
    p->touch(true);
    p->touch(true);
    // Two starts and one end leave one touch open, so the single hold taken by the first start
    // must still be there.
    p->touch(false);
    EXPECT_TRUE(p->isTouched());
    EXPECT_EQ(f.holds, 1);
    p->touch(false);
    EXPECT_FALSE(p->isTouched());
    EXPECT_EQ(f.holds, 0);
    // An end without a start is ignored: the release count stays at 1 and the next touch starts
    // again from zero.
    p->touch(false);
    EXPECT_EQ(f.releases, 1);
    EXPECT_EQ(f.retains, 1);

    p->touch(true);
    p->touch(true);
    // Drops both open touches at once, where plain ends would have needed two calls, and gives
    // back the hold.
    p->resetTouchState();
    EXPECT_FALSE(p->isTouched());
    EXPECT_EQ(f.holds, 0);
}

TEST(CEngineParameterTests, FlagsGateWritingReadingAndSyncing)
{
    FakeEngine engine;
    struct Case {
        UInt32 flags;
        int kind;
        float reads;
        bool storesSets;
    };
    // Bit 0x40000000 allows reading and bit 0x80000000 allows writing. The first row reads 0.0
    // because the record's gain of 1.0 is 0 dB; the others read 0.0 because an unreadable
    // parameter takes 0.0 as its engine value, which the gain converter then turns into -96.
    const Case cases[] = {
        { 0x40000000u, kGain, 0.0f, false }, // read-only: sets ignored
        { 0x80000000u, kGain, -96.0f, true }, // unreadable gain reads the converted 0.0
        { 0x80000000u, kPan, 0.0f, true },
        { 0x00000000u, kNone, 0.0f, false },
    };
    for (const Case& c : cases) {
        FakeParameter f;
        f.flags = c.flags;
        loop::IEngineParameterRef p(new CEngineParameter(handle(f), &engine, c.kind));
        EXPECT_NEAR(p->getCurrentValue(), c.reads, 1e-4) << std::hex << c.flags;
        f.value = 1.0f;
        // The number is chosen so that a stored set differs from 1.0 for both writable kinds: gain
        // stores 0.501187 and pan stores -0.06.
        p->setCurrentValue(-6.0f);
        EXPECT_EQ(f.value != 1.0f, c.storesSets) << std::hex << c.flags;
        p->syncWithAudioUnit();
        // Syncing follows the write flag, so a parameter that can be read but not written is not
        // synced.
        EXPECT_EQ(f.syncs, c.storesSets ? 1 : 0);
    }
}

TEST(CEngineParameterTests, MixEngineFailuresAreThrownWithTheirStatus)
{
    FakeEngine engine;
    FakeParameter f;
    loop::IEngineParameterRef p(new CEngineParameter(handle(f), &engine, kGain));
    p->getCurrentValue(); // flags fetched while the calls succeed
    f.failure = -10879;
    struct Case {
        const char* message;
        std::function<void()> call;
    };
    // The message names the mix-engine call that failed, not the method called on the parameter,
    // so a renamed or replaced call inside the class changes these texts.
    const Case cases[] = {
        { "error: QZParameterGetCurrentValue failed with -10879", [&] { p->getCurrentValue(); } },
        { "error: QZParameterGetCurrentValueFromAudioUnit failed with -10879",
            [&] { p->getCurrentValueFromAudioUnit(); } },
        { "error: QZParameterPostValueAtTime failed with -10879", [&] { p->postValueAtTime(0, 1); } },
        { "error: QZParameterPostRamp failed with -10879", [&] { p->postRamp(0, 1, 0, 2); } },
        { "error: QZParameterFlushRamps failed with -10879", [&] { p->flushRamps(1); } },
        { "error: QZParameterGetRangeInfoWithFlags failed with -10879",
            [&] { p->getRangeInfo(nullptr, nullptr, nullptr, nullptr); } },
        { "error: QZParameterIsRealtime failed with -10879", [&] { p->isRealtime(); } },
    };
    for (const Case& c : cases) {
        try {
            c.call();
            // Reached only if the call returned normally. It records the failure without leaving
            // the test, so the remaining calls are still tried.
            ADD_FAILURE() << "no exception: " << c.message;
        } catch (const rurize::CException& e) {
            EXPECT_STREQ(e.getMessage(), c.message);
            EXPECT_EQ(e.getError(), -10879);
            EXPECT_EQ(e.getType(), 1);
        }
    }
    // Setting, touching and syncing report nothing.
    EXPECT_NO_THROW(p->setCurrentValue(0.0f));
    EXPECT_NO_THROW(p->touch(true));
}

TEST(CEngineParameterTests, PostsConvertBeatsToFramesAndStopAfterDetach)
{
    FakeEngine engine;
    FakeParameter f;
    loop::IEngineParameterRef p(new CEngineParameter(handle(f), &engine, kGain));
    // Values and times are both converted before posting: -6 dB becomes 0.501187 and beat 2
    // becomes frame 2000. A ramp converts each of its two ends.
    p->postValueAtTime(-6.0f, 2.0);
    p->postRamp(0.0f, 1.0, -6.0f, 3.5);
    p->flushRamps(4.0);
    EXPECT_EQ(f.posted,
        (std::vector<std::string> {
            "value 0.501187 at 2000", "ramp 1.000000 at 1000 to 0.501187 at 3500", "flush at 4000" }));

    // After this the parameter must leave the record alone, and calls on it do nothing instead of
    // throwing.
    p->detach();
    f.posted.clear();
    p->postValueAtTime(0.0f, 1.0);
    p->postRamp(0.0f, 1.0, 0.0f, 2.0);
    p->flushRamps(1.0);
    p->setCurrentValue(3.0f);
    EXPECT_TRUE(f.posted.empty());
    // A detached gain reads plain 0.0, unlike an unreadable one, which reads -96.
    EXPECT_EQ(p->getCurrentValue(), 0.0f);
    EXPECT_FALSE(p->isRealtime());
    CFStringRef name = nullptr;
    p->copyName(&name);
    EXPECT_EQ(name, nullptr);
}

TEST(CEngineParameterTests, AMeterIsANamedReadOnlyLinearGain)
{
    FakeEngine engine;
    struct Case {
        const char* name;
        UInt32 flags;
        UInt32 unit;
        bool meter;
    };
    // A meter needs all of these at once: the name in either letter case, readable but not
    // writable, and unit 14. The unit tested is the mix engine's own, not the 13 that a gain
    // parameter reports to its user.
    const Case cases[] = {
        { "Meter", 0x40000000u, 14, true },
        { "meter", 0x40000000u, 14, true },
        { "Meter", 0xC0000000u, 14, false },
        { "Meter", 0x40000000u, 13, false },
        { "Level", 0x40000000u, 14, false },
    };
    for (const Case& c : cases) {
        FakeParameter f;
        f.name = c.name;
        f.flags = c.flags;
        f.unit = c.unit;
        loop::IEngineParameterRef p(new CEngineParameter(handle(f), &engine, kGain));
        EXPECT_EQ(p->isMeter(), c.meter) << c.name << " " << std::hex << c.flags << " " << c.unit;
    }
}

TEST(CEngineLinkedParameterTests, ForwardsToDependentsInOrderInUserUnits)
{
    FakeEngine engine;
    FakeParameter own, first, second;
    loop::CEngineLinkedParameter* linked = new loop::CEngineLinkedParameter(handle(own), &engine, kGain);
    // Owns the object; the raw pointer beside it is there to call the methods for dependents and
    // is valid only while this reference lives.
    loop::IEngineParameterRef keep(linked);
    loop::IEngineParameterRef a(new CEngineParameter(handle(first), &engine, kGain));
    loop::IEngineParameterRef b(new CEngineParameter(handle(second), &engine, kNone));
    linked->addDependentParameter(b.get());
    linked->addDependentParameter(a.get());

    // Dependents receive the user's -6, not the converted gain. Had 0.501187 been forwarded, the
    // gain dependent would have converted it a second time and stored about 1.0594.
    linked->setCurrentValue(-6.0f);
    EXPECT_NEAR(own.value, 0.501187f, 1e-5);
    EXPECT_NEAR(first.value, 0.501187f, 1e-5); // converted by the dependent itself
    EXPECT_EQ(second.value, -6.0f); // no converter: the user's value as given

    linked->postValueAtTime(0.0f, 1.0);
    linked->touch(true);
    linked->syncWithAudioUnit();
    EXPECT_EQ(own.posted.size(), 1u);
    EXPECT_EQ(first.posted.size(), 1u);
    EXPECT_EQ(second.posted.size(), 1u);
    // One hold on each dependent, as a single touch cannot take two on the same one.
    EXPECT_EQ(first.holds + second.holds, 2);
    EXPECT_EQ(first.syncs + second.syncs, 2);

    // A failure of its own stops the forwarding.
    own.failure = -50;
    // Cleared because the earlier post is still logged. The linked parameter makes its own call
    // first, so its exception leaves before any dependent is reached.
    first.posted.clear();
    EXPECT_THROW(linked->flushRamps(2.0), rurize::CException);
    EXPECT_TRUE(first.posted.empty());
}

TEST(CEngineLinkedParameterTests, DuplicateOrMissingDependentsAreReportedOnStandardError)
{
    FakeEngine engine;
    FakeParameter own, dependent;
    loop::CEngineLinkedParameter* linked = new loop::CEngineLinkedParameter(handle(own), &engine, kGain);
    loop::IEngineParameterRef keep(linked);
    loop::IEngineParameterRef d(new CEngineParameter(handle(dependent), &engine, kNone));
    linked->addDependentParameter(d.get());

    // Capturing starts after the first, valid add, so the text compared below comes from the
    // duplicate alone.
    testing::internal::CaptureStderr();
    linked->addDependentParameter(d.get());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
        "CEngineLinkedParameter::addDependentParameter -- Dependent already in list!\n");
    linked->postValueAtTime(0.25f, 1.0);
    EXPECT_EQ(dependent.posted.size(), 1u); // listed once

    linked->removeDependentParameter(d.get());
    testing::internal::CaptureStderr();
    linked->removeDependentParameter(d.get());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
        "CEngineLinkedParameter::removeDependentParameter -- Dependent not found!\n");
    // A marker value: a set still forwarded to the removed dependent would overwrite it with 0.0.
    dependent.value = 7.0f;
    linked->setCurrentValue(0.0f);
    EXPECT_EQ(dependent.value, 7.0f);
}

TEST(CEngineSwitchParameterTests, KeepsItsOwnOnOffState)
{
    loop::IEngineParameterRef s(new loop::CEngineSwitchParameter());
    struct Case {
        float set;
        float reads;
    };
    // Anything that is not equal to zero switches on, negative numbers and NaN included. One
    // switch runs through all the rows, so the last one leaves it on, which the checks after the
    // loop rely on.
    for (const Case c : { Case { 0.5f, 1.0f }, Case { 0.0f, 0.0f }, Case { 1.0f, 1.0f }, Case { 1.0f, 1.0f },
             Case { -2.0f, 1.0f }, Case { 0.0f, 0.0f },
             Case { std::numeric_limits<float>::quiet_NaN(), 1.0f } }) {
        s->setCurrentValue(c.set);
        EXPECT_EQ(s->getCurrentValue(), c.reads) << c.set;
        EXPECT_EQ(s->getCurrentValueFromAudioUnit(), c.reads);
    }
    s->postValueAtTime(0.0f, 1.0); // a switch is not automated
    EXPECT_EQ(s->getCurrentValue(), 1.0f);

    float minimum = -1, maximum = -1, initial = -1;
    UInt32 unit = 0, flags = 0;
    s->getRangeInfoWithFlags(&minimum, &maximum, &initial, &unit, &flags);
    EXPECT_EQ(minimum, 0.0f);
    EXPECT_EQ(maximum, 1.0f);
    EXPECT_EQ(initial, 0.0f);
    EXPECT_EQ(unit, 2u);
    EXPECT_EQ(flags, 0xC0000000u);
    EXPECT_TRUE(s->isRealtime());
    EXPECT_FALSE(s->isMeter());
    s->touch(true);
    EXPECT_FALSE(s->isTouched()); // nothing to hold
    // The state is held by the switch itself and not by a mix-engine parameter, so it is still
    // readable after detaching.
    s->detach();
    EXPECT_EQ(s->getCurrentValue(), 1.0f);
}

TEST(CEngineMasterGainParameterTests, StartsAtMinusSixDecibelsWithADecibelRange)
{
    FakeEngine engine;
    loop::CEngineMasterGainParameterRef master(new loop::CEngineMasterGainParameter(&engine, kGain));
    EXPECT_NEAR(master->getCurrentValue(), -6.0f, 1e-4);

    FakeParameter row;
    row.value = 1.0f; // 0 dB before the master scales it
    loop::IEngineParameterRef scaled(
        new loop::CEngineScaledGainParameter(master, handle(row), &engine, kGain));
    // Construction alone applies the master: the row's gain of 1.0 is multiplied by the master's
    // 0.501187 and written back. The user still reads 0 dB, because the master's share is kept out
    // of the reported value.
    EXPECT_NEAR(row.value, 0.501187f, 1e-5);
    EXPECT_NEAR(scaled->getCurrentValue(), 0.0f, 1e-4);

    float minimum = 0, maximum = 0, initial = 0;
    UInt32 unit = 0, flags = 0;
    master->getRangeInfoWithFlags(&minimum, &maximum, &initial, &unit, &flags);
    EXPECT_EQ(minimum, -96.0f);
    EXPECT_EQ(maximum, 6.0f);
    EXPECT_EQ(initial, -6.0f);
    EXPECT_EQ(unit, 13u);
    EXPECT_EQ(flags, 0xC8000000u);

    CFStringRef name = nullptr;
    master->copyName(&name);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(CFStringCompare(name, CFSTR("Master Gain"), 0), kCFCompareEqualTo);
    // The copied name belongs to the caller.
    CFRelease(name);
}

TEST(CEngineMasterGainParameterTests, ScaledParametersFollowTheMasterAndKeepTheirUserValues)
{
    FakeEngine engine;
    loop::CEngineMasterGainParameterRef master(new loop::CEngineMasterGainParameter(&engine, kGain));
    // Moves the master off its initial -6 dB to a factor of 1, so the first value written to the
    // row is the user's own.
    master->setCurrentValue(0.0f);
    FakeParameter row;
    loop::IEngineParameterRef scaled(
        new loop::CEngineScaledGainParameter(master, handle(row), &engine, kGain));
    scaled->setCurrentValue(0.0f);
    EXPECT_NEAR(row.value, 1.0f, 1e-6);

    // A master change rewrites the row at once, without a call on the scaled parameter.
    master->setCurrentValue(-6.0f);
    EXPECT_NEAR(row.value, 0.501187f, 1e-5);
    EXPECT_NEAR(scaled->getCurrentValue(), 0.0f, 1e-4);

    // The two gains multiply, so their decibels add: -6 from the user and -6 from the master make
    // -12 dB, or 0.251189. The ramp starts at 0 - 6 = -6 dB, or 0.501187.
    scaled->postValueAtTime(-6.0f, 1.0);
    scaled->postRamp(0.0f, 1.0, -6.0f, 2.0);
    EXPECT_EQ(row.posted,
        (std::vector<std::string> { "value 0.251189 at 1000", "ramp 0.501187 at 1000 to 0.251189 at 2000" }));

    // Override: unity meanwhile; the setting made meanwhile applies when it ends.
    master->setUnityOverride(true);
    // The row is back at the user's own 0 dB. The posts above were only logged by the fake and did
    // not move its value.
    EXPECT_NEAR(row.value, 1.0f, 1e-6);
    master->setCurrentValue(-12.0f);
    EXPECT_NEAR(row.value, 1.0f, 1e-6);
    // While overridden the master reports unity, not the -12 just set, which it keeps for later.
    EXPECT_NEAR(master->getCurrentValue(), 0.0f, 1e-6);
    master->setUnityOverride(false);
    // The stored -12 dB takes effect now: 1.0 times 0.251189.
    EXPECT_NEAR(row.value, 0.251189f, 1e-5);
    EXPECT_NEAR(master->getCurrentValue(), -12.0f, 1e-4);
    EXPECT_NEAR(scaled->getCurrentValue(), 0.0f, 1e-4);
}

TEST(CEngineMasterGainParameterTests, DestroyedScaledParametersLeaveTheMastersList)
{
    FakeEngine engine;
    loop::CEngineMasterGainParameterRef master(new loop::CEngineMasterGainParameter(&engine, kGain));
    FakeParameter kept, dropped;
    loop::IEngineParameterRef keep(
        new loop::CEngineScaledGainParameter(master, handle(kept), &engine, kGain));
    {
        loop::IEngineParameterRef gone(
            new loop::CEngineScaledGainParameter(master, handle(dropped), &engine, kGain));
    }
    // Set after the parameter is gone, so any later write through the master's list would show.
    dropped.value = 7.0f;
    master->setCurrentValue(0.0f); // would reach a freed parameter if it were still listed
    EXPECT_EQ(dropped.value, 7.0f);
    // The remaining parameter still follows the master, so leaving the list removed just the one
    // entry.
    EXPECT_NEAR(kept.value, 1.0f, 1e-5);
    master->removeScaledParameter(nullptr); // not listed: nothing
}

} // namespace
