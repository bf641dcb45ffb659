// The graph owner's side of modules: nodes added and removed for modules, the hand-initialised
// list that goes down before the graph and up after it, and the parameter queue installed on a
// module of the owner's own.

#include "AUVolumeLevel.h"
#include "MixerAPI.h"
#include "QZGraphOwner.h"
#include "QZModule.h"
#include "QZParameter.h"
#include "StripUnitTestSupport.h"
#include "TestEffects.h"

#include <AudioUnit/ComponentDispatch.h>
#include <TestGenerator.h>
#include <TestScratch.h>
#include <ToolOutput.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using testeffects::Failure;
using testeffects::FailureOf;

namespace
{

// Every Initialize and Uninitialize call of the logging units, in order: tag and 'I' or 'U'.
std::vector<std::string> gLog;
// Each logging unit takes this number as its tag when it is opened and then moves it on, so tags
// are unique across the tests of the process.
int gNextTag = 0;

// The dispatcher of the logging units. The instance storage is a heap-allocated int with the
// unit's tag, created on open and deleted on close, and the log entries are built from it.
ComponentResult LoggingEntry(ComponentParameters* cp, Handle storage)
{
    using componentdispatch::argument;
    auto* tag = reinterpret_cast<int*>(storage);
    switch (cp->what) {
    case kComponentOpenSelect:
        SetComponentInstanceStorage(
            argument<ComponentInstance>(cp, 0), reinterpret_cast<Handle>(new int(gNextTag++)));
        return noErr;
    case kComponentCloseSelect:
        delete tag;
        return noErr;
    case kAudioUnitInitializeSelect:
        gLog.push_back(std::to_string(*tag) + "I");
        return noErr;
    case kAudioUnitUninitializeSelect:
        gLog.push_back(std::to_string(*tag) + "U");
        return noErr;
    // Property reads have to fail explicitly. The default branch would answer noErr without
    // filling in the caller's size or data, and the caller would go on with values nobody had set.
    case kAudioUnitGetPropertyInfoSelect:
    case kAudioUnitGetPropertySelect:
        return kAudioUnitErr_InvalidProperty;
    default:
        return noErr;
    }
}

ComponentDescription LoggingDescription()
{
    // The static makes the registration happen once, on the first call. Later calls return the
    // same description.
    static const ComponentDescription description = [] {
        ComponentDescription d { kAudioUnitType_Effect, 'ilog', 'lwts', 0, 0 };
        RegisterComponentWithNames(&d, LoggingEntry, "Logging", "Logs its initialisation");
        return d;
    }();
    return description;
}

std::unique_ptr<QZModule> LoggingModule(QZGraphOwner& owner, int& tag)
{
    auto module = std::make_unique<QZModule>();
    module->SetDescription(LoggingDescription());
    // The tag is read before Install because opening the unit takes gNextTag and increments it.
    // This gives the right number as long as Install opens just one logging unit.
    tag = gNextTag;
    module->Install(&owner, nullptr);
    return module;
}

// Yields the log's size when the entry is absent, which is larger than any real index. A missing
// "first" entry therefore fails an EXPECT_LT.
long FirstIndex(const std::string& entry)
{
    return std::find(gLog.begin(), gLog.end(), entry) - gLog.begin();
}
// Yields -1 when the entry is absent. For the log 0I, 1I, 0I, the last 0I is at 3 - 1 - 0 = 2.
long LastIndex(const std::string& entry)
{
    return long(gLog.size()) - 1 - (std::find(gLog.rbegin(), gLog.rend(), entry) - gLog.rbegin());
}

} // namespace

TEST(QZGraphOwnerModules, HandInitialisedUnitsGoDownBeforeTheGraphAndUpAfterIt)
{
    // Both node orders, so that neither the graph's own order nor the list's hides a wrong one.
    for (bool manualFirst : { true, false }) {
        SCOPED_TRACE(manualFirst ? "hand-initialised node first" : "hand-initialised node last");
        QZGraphOwner owner;
        int manualTag = 0, plainTag = 0;
        // Declared after the owner, so the modules are destroyed before it.
        std::unique_ptr<QZModule> manual, plain;
        if (manualFirst) {
            manual = LoggingModule(owner, manualTag);
            plain = LoggingModule(owner, plainTag);
        } else {
            plain = LoggingModule(owner, plainTag);
            manual = LoggingModule(owner, manualTag);
        }
        owner.AddManualInitModule(manual.get());
        const std::string m = std::to_string(manualTag), p = std::to_string(plainTag);

        gLog.clear();
        // Two calls nest. The first Initialize below only undoes the inner one, so the log must
        // still be empty after it, and the second brings the units up. The plain unit, which the
        // graph alone handles, has to appear exactly once each way; the counts also catch an entry
        // that is missing altogether, which the index comparisons could let through.
        owner.Uninitialize();
        owner.Uninitialize();
        EXPECT_LT(FirstIndex(m + "U"), FirstIndex(p + "U"));
        EXPECT_EQ(std::count(gLog.begin(), gLog.end(), p + "U"), 1);
        gLog.clear();
        owner.Initialize();
        EXPECT_TRUE(gLog.empty());
        owner.Initialize();
        EXPECT_GT(LastIndex(m + "I"), LastIndex(p + "I"));
        EXPECT_EQ(std::count(gLog.begin(), gLog.end(), p + "I"), 1);
    }
}

TEST(QZGraphOwnerModules, AModuleListedTwiceIsListedOnceAndInitialisedEachTime)
{
    QZGraphOwner owner;
    int tag = 0;
    auto module = LoggingModule(owner, tag);
    const std::string up = std::to_string(tag) + "I";
    gLog.clear();
    // The graph of a new owner is up, so each of the two calls initialises the unit straight away,
    // although the second adds no further entry to the list.
    owner.AddManualInitModule(module.get());
    owner.AddManualInitModule(module.get());
    EXPECT_EQ(owner.GetManualInitModules().size(), 1U);
    EXPECT_EQ(std::count(gLog.begin(), gLog.end(), up), 2);

    // With the graph down, nothing is initialised.
    owner.Uninitialize();
    gLog.clear();
    owner.AddManualInitModule(module.get());
    EXPECT_EQ(std::count(gLog.begin(), gLog.end(), up), 0);
    // Balances the Uninitialize above before the module is uninstalled.
    owner.Initialize();

    // Uninstalling takes the module off the list.
    module->Uninstall();
    EXPECT_TRUE(owner.GetManualInitModules().empty());
}

TEST(QZGraphOwnerModules, TheParameterQueueGoesOnlyOnTheOwnersOwnModules)
{
    QZGraphOwner owner, other;
    std::unique_ptr<QZModule> foreign(testeffects::NewEffect(testeffects::kStereoOnly));
    foreign->Install(&other, nullptr);
    // The module was installed on the other owner, so the check refuses it. The expected text is
    // the checked expression itself, so rewording that check means changing this string too.
    const Failure failure = FailureOf([&] { owner.InstallParameterQueue(foreign.get()); });
    EXPECT_EQ(failure.status, -50);
    EXPECT_EQ(failure.text, "module->GetGraphOwner() == this");
    std::unique_ptr<QZModule> own(testeffects::NewEffect(testeffects::kStereoOnly));
    own->Install(&owner, nullptr);
    owner.InstallParameterQueue(own.get());
    // An attached hook point is the visible sign that the queue was installed on the module's
    // unit.
    EXPECT_TRUE(own->GetRenderHookPoint().IsAttached());
}

TEST(QZGraphOwnerModules, ARampPostedOnALevelModuleRendersAsNumpyInterpolatesIt)
{
    lwtest::ScratchDir scratch;
    QZGraphOwner owner;
    QZModule generator, level;
    generator.SetDescription(lwtest::generatorDescription());
    generator.Install(&owner, nullptr);
    ComponentDescription vol {};
    ASSERT_EQ(QZGetPrivateAudioUnitDescription('vol ', &vol), noErr);
    level.SetDescription(vol);
    level.Install(&owner, &generator);
    // Matches the 512 frames asked for in each render call below.
    level.SetMaximumFramesPerSlice(512);
    owner.InstallParameterQueue(&level);
    QZParameter* gain = level.FindParameter(AUVolumeLevel::kLevelParameter, kAudioUnitScope_Global, 0);
    gain->SetCurrentValue(0.0f);
    // The ramp runs from sample 512 to sample 1536, which is exactly the second and third cycles.
    gain->PostRamp(0.0f, 512.0, 1.0f, 1536.0);

    // The queue sets each slice's values at their samples; the level unit fades each slice from
    // the last value to the one set at the slice's last sample.
    std::vector<Float32> rendered;
    for (int cycle = 0; cycle < 3; ++cycle) {
        strip::RenderedList out;
        ASSERT_EQ(out.render(level.GetUnit(), 512.0 * cycle, 512), noErr);
        // The first cycle lies before the ramp and is left out, so index 0 of the collected
        // samples is sample 512, as the numpy script assumes.
        if (cycle > 0) {
            const auto samples = out.samples(0, 512);
            rendered.insert(rendered.end(), samples.begin(), samples.end());
        }
    }
    const std::string path = (scratch / "ramp.f32").string();
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before Python opens it. Four is the size of a Float32 in bytes.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(rendered.data()), std::streamsize(rendered.size() * 4));
    // numpy: the ramp's values at each slice's last sample, joined linearly across the slices.
    const std::string worst = lwtest::commandOutput(
        "/usr/bin/python3 -c \"import numpy as np, sys; "
        "out = np.fromfile(sys.argv[1], dtype='<f4'); "
        "ramp = lambda t: np.interp(t, [512, 1536], [0.0, 1.0]); "
        "knots = np.array([512, 1024, 1536]); values = np.concatenate([[0.0], ramp(knots[1:] - 1)]); "
        "expected = 0.5 * np.interp(np.arange(512, 1536), knots, values); "
        "print(float(np.max(np.abs(out - expected))))\" '"
        + path + "'");
    // The script's knots at 512, 1024 and 1536 carry the levels 0, ramp(1023) = 511 / 1024 =
    // 0.49902 and ramp(1535) = 1023 / 1024 = 0.99902. Each slice thus ends just short of the
    // ramp's own value at its boundary, and a plain line from 0 to 1 would be the wrong
    // expectation.
    EXPECT_LT(std::stod(worst), 1e-6) << worst;
}
