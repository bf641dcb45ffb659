// The chooser's first build with the real validation program on fixture plug-ins: the passing
// unit is validated and kept, the failing ones are disabled for this host and never listed.

#include "EffectChooser.h"

#include "AudioUnitInfoManager.h"

#include <CNSExceptionBridge.h>
#include <Configuration.h>

#include <CoreServices/MacMemory.h>
#include <LV2FixtureBundle.h>
#include <TestScratch.h>
#include <WidgetsTestApp.h>
#include <XAUValidator.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace
{

// The fixture plug-ins that pass, fail and crash, alone on the plug-in path.
void installFixtures(const std::filesystem::path& root)
{
    std::ofstream manifest;
    std::ofstream description;
    lv2fixture::startBundle(root / "chooser.lv2", manifest, description);
    for (const char* kind : { "gain", "nan", "crash" }) {
        lv2fixture::listPlugIn(manifest, kind, "fixtures.ttl");
        lv2fixture::describePlugIn(description, kind);
        description << lv2fixture::kPorts << " .\n";
    }
    setenv("LV2_PATH", root.c_str(), 1);
}

std::shared_ptr<XAUPlugInInfo> unitNamed(const char* name)
{
    for (const auto& unit : XAUCache::sharedAUCache()->audioUnits())
        if (unit->name() == QLatin1String(name))
            return unit;
    return nullptr;
}

TEST(EffectChooserValidation, FailedUnitsAreDisabledForThisHostAndNotListed)
{
    lwtest::ScratchDir plugIns, cacheHome;
    installFixtures(plugIns.path());
    setenv("XDG_CACHE_HOME", cacheHome.path().c_str(), 1);
    lwtest::widgetsApp();
    InstallCNSExceptionBridge();
    const auto configuration = Configuration::create();
    XAUValidator::forgetAuvalVersion();

    const auto chooser = EffectChooser::create();
    ASSERT_TRUE(XAUCache::sharedAUCache());
    EXPECT_EQ(kEffectChooserHostName, XAUCache::sharedAUCache()->hostName());
    const auto passed = unitNamed("Fixture gain");
    const auto failed = unitNamed("Fixture nan");
    const auto crashed = unitNamed("Fixture crash");
    ASSERT_TRUE(passed && failed && crashed);
    EXPECT_EQ(1, passed->auvalStatus());
    EXPECT_FALSE(passed->isDisabled());
    EXPECT_EQ(-3, failed->auvalStatus());
    EXPECT_TRUE(failed->isDisabled());
    EXPECT_EQ(-5, crashed->auvalStatus());
    EXPECT_TRUE(crashed->isDisabled());
    // The passing unit is mono only: no group lists it either.
    EXPECT_TRUE(chooser->categories().isEmpty());
    AudioUnitInfoManager::resetSharedInstanceForTesting();
}

} // namespace
