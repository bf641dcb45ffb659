// The graph owner's side of modules: nodes added and removed for modules, the hand-initialised
// list that goes down before the graph and up after it, and the parameter queue installed on a
// module of the owner's own.

#include "QZGraphOwner.h"
#include "QZModule.h"
#include "TestEffects.h"

#include <AudioUnit/ComponentDispatch.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using testeffects::Failure;
using testeffects::FailureOf;

namespace
{

// Every Initialize and Uninitialize call of the logging units, in order: tag and 'I' or 'U'.
std::vector<std::string> gLog;
int gNextTag = 0;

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
    case kAudioUnitGetPropertyInfoSelect:
    case kAudioUnitGetPropertySelect:
        return kAudioUnitErr_InvalidProperty;
    default:
        return noErr;
    }
}

ComponentDescription LoggingDescription()
{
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
    tag = gNextTag;
    module->Install(&owner, nullptr);
    return module;
}

long FirstIndex(const std::string& entry)
{
    return std::find(gLog.begin(), gLog.end(), entry) - gLog.begin();
}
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
    owner.AddManualInitModule(module.get());
    owner.AddManualInitModule(module.get());
    EXPECT_EQ(owner.GetManualInitModules().size(), 1U);
    EXPECT_EQ(std::count(gLog.begin(), gLog.end(), up), 2);

    // With the graph down, nothing is initialised.
    owner.Uninitialize();
    gLog.clear();
    owner.AddManualInitModule(module.get());
    EXPECT_EQ(std::count(gLog.begin(), gLog.end(), up), 0);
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
    const Failure failure = FailureOf([&] { owner.InstallParameterQueue(foreign.get()); });
    EXPECT_EQ(failure.status, -50);
    EXPECT_EQ(failure.text, "module->GetGraphOwner() == this");
    std::unique_ptr<QZModule> own(testeffects::NewEffect(testeffects::kStereoOnly));
    own->Install(&owner, nullptr);
    owner.InstallParameterQueue(own.get());
    EXPECT_TRUE(own->GetRenderHookPoint().IsAttached());
}
