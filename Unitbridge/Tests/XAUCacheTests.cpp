// The shared cache over a fake component registry: unit, host and user-dictionary records, the
// scan's rules per stored state, crashed property reads, sharing the store between processes, and
// a damaged store left alone.

#include "XAUCache.h"
#include "XAUUserDict.h"
#include "XAUValidator.h"
#include "XAUValueTransformers.h"

#include <AppKit/Alert.h>
#include <CoreFoundation/CFBundle.h>
#include <Foundation/Bundle.h>
#include <Foundation/ValueTransformer.h>

#include "LV2FixtureBundle.h"
#include "TestScratch.h"
#include "ToolOutput.h"
#include "WidgetsTestApp.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

// Made-up components are registered in this process, a cache is created over them with its store
// in a scratch folder, records are changed and saved, and then a second cache or the sqlite3
// program shows what reached the file. The scan happens while a cache is created, so components,
// stored states and delegates have to be in place before that call. Creating a cache again over
// the same folder plays a later launch or, with another host ID, a different host. The fixture
// holds the scratch folder, the registry and the texts of alerts, which are caught instead of
// shown.
constexpr OSType kType = 'lwts';

// Accepts any request without looking at it: these tests need a registration with a name and a
// version, not a plug-in that works.
ComponentResult fakeEntry(ComponentParameters*, Handle)
{
    return noErr;
}

// Components registered for one test, removed when it ends.
class FakeRegistry
{
public:
    // Components taken out earlier with remove() have left the list, so none is unregistered
    // twice.
    ~FakeRegistry()
    {
        for (Component c : m_components)
            UnregisterComponent(c);
    }
    // The default type is the one that create() asks for in its mask; a component added under
    // another type is found through other masks alone.
    Component add(OSType subtype, OSType maker, const char* name, UInt32 version, OSType type = kType)
    {
        const ComponentDescription d { type, subtype, maker, 0, 0 };
        Component c = RegisterComponentWithVersion(&d, &fakeEntry, name, "", version);
        m_components.push_back(c);
        return c;
    }
    void remove(Component c)
    {
        UnregisterComponent(c);
        std::erase(m_components, c);
    }

private:
    std::vector<Component> m_components;
};

// Answers what the table says; records what it was asked.
class Delegate : public XAUCacheSearchDelegate
{
public:
    // Subtypes to turn away; while the set is empty, all units are accepted.
    std::set<OSType> refused;
    // Left unset, it is passed on as "no answer", which the cache treats differently from a
    // refusal (see ACrashedPropertyReadIsReportedOnce).
    std::optional<bool> retry;
    std::vector<QString> askedToRetry;
    std::optional<bool> xaucacheShouldManageFoundAudioUnit(XAUPlugInInfo& unit) override
    {
        return !refused.count(unit.subTypeID());
    }
    std::optional<bool> xaucacheRetryPropertyCrashedAudioUnit(XAUPlugInInfo& unit) override
    {
        // Recorded before answering, so a test can also prove that a later scan did not ask again.
        askedToRetry.push_back(unit.name());
        return retry;
    }
};

// A validation program that only tells its version.
class FakeValidator
{
public:
    // Writes a shell script that prints the version whatever its arguments are, then names it in
    // the environment variable as the validation program.
    explicit FakeValidator(const char* version)
    {
        m_path = m_scratch / "tool";
        // The temporary stream closes at the end of this statement, so the script is completely
        // written before it is made executable and named to the validator.
        std::ofstream(m_path) << "#!/bin/sh\necho " << version << "\nexit 0\n";
        std::filesystem::permissions(m_path, std::filesystem::perms::owner_all);
        setenv("LOOPWRIGHT_UNITBRIDGE_VALIDATOR", m_path.c_str(), 1);
        // The validator remembers the version it has read; dropping it makes the next question run
        // this script.
        XAUValidator::forgetAuvalVersion();
    }
    ~FakeValidator()
    {
        // Members are destroyed after this body, so the variable is gone before the script's
        // folder object is.
        unsetenv("LOOPWRIGHT_UNITBRIDGE_VALIDATOR");
        // Without this, the made-up version would still be remembered in the tests that follow.
        XAUValidator::forgetAuvalVersion();
    }

private:
    lwtest::ScratchDir m_scratch;
    std::filesystem::path m_path;
};

class XAUCacheTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The store's path follows this variable, so it has to be set before the first cache of
        // the test is created.
        setenv("XDG_CACHE_HOME", m_cacheHome.path().c_str(), 1);
        lv2fixture::folder(); // before the first scan of plug-in types loads the plug-ins
        // Takes the place of the modal dialog: the text is noted and the first button answered at
        // once, so a scan that raises an alert does not wait for a user.
        AppKit::Alert::setModalRunner([this](const AppKit::Alert& alert) {
            alerts.push_back(alert.messageText() + QLatin1Char('|') + alert.informativeText());
            return AppKit::AlertFirstButtonReturn;
        });
    }
    // The runner holds a pointer to this fixture object, which is gone after the test, so it must
    // not stay installed.
    void TearDown() override { AppKit::Alert::setModalRunner({}); }

    // Zero subtype and maker in the mask match anything, so the scan covers all components of
    // kType. The defaults describe host A with validation on; tests name another host ID to act as
    // a second program on the same store.
    std::shared_ptr<XAUCache> create(const QString& hostID = QStringLiteral("host.a"), bool validation = true,
        XAUCacheSearchDelegate* delegate = nullptr, const QString& hostName = QStringLiteral("Host A"))
    {
        const ComponentDescription mask { kType, 0, 0, 0, 0 };
        return XAUCache::newSharedAUCache(hostID, hostName, validation, &mask, 1, delegate);
    }
    std::string storeFile() const { return XAUCache::storePath().toStdString(); }
    // The statement is placed between double quotes in a shell command, so it may hold SQL's
    // single quotes but no double quotes of its own. Error output is merged into the result, which
    // is why comparing with an empty string also proves that an update raised no error. Columns
    // come back separated by "|" and rows end with a newline.
    std::string sql(const std::string& statement) const
    {
        return lwtest::commandOutput("sqlite3 '" + storeFile() + "' \"" + statement + "\" 2>&1");
    }
    // Passes a failed creation on as a null unit, so the caller's check on the unit fails instead
    // of the lookup running on a null cache.
    std::shared_ptr<XAUPlugInInfo> unit(
        const std::shared_ptr<XAUCache>& cache, OSType subtype, OSType maker = 'Acme')
    {
        return cache ? cache->audioUnitWithType(kType, subtype, maker) : nullptr;
    }

    // Declared before the registry and therefore destroyed after it.
    lwtest::ScratchDir m_cacheHome;
    FakeRegistry registry;
    // One entry per alert: the message text, a "|", then the informative text.
    std::vector<QString> alerts;
};

// Host A's flags are saved, host B then opens the same store, sees none of them and saves a change
// of its own, and a third cache for host A has to find its flags as they were.
TEST_F(XAUCacheTest, ANewUnitIsPendingAndPerHostFlagsStayWithTheirHost)
{
    registry.add('one ', 'Acme', "Acme: One", 0x10000);
    auto a = create();
    ASSERT_TRUE(a);
    auto one = unit(a, 'one ');
    ASSERT_TRUE(one);
    EXPECT_EQ(one->auvalStatus(), 0);
    EXPECT_EQ(one->propertiesStatus(), 0);
    EXPECT_FALSE(one->hasPassedAuval());
    EXPECT_FALSE(one->propertiesInfo());
    EXPECT_EQ(one->arch(), 1);
    EXPECT_EQ(one->archAsString(), QStringLiteral("i386"));

    one->setDisabled(false); // not disabled: nothing changes
    EXPECT_TRUE(one->objectsForKey(QStringLiteral("disabledForHosts")).empty());
    one->setDisabled(true);
    // A second disable must not add the host again: the relation below still has one entry.
    one->setDisabled(true);
    EXPECT_EQ(one->objectsForKey(QStringLiteral("disabledForHosts")).size(), 1u);
    one->setDisabledForRemote(true);
    ASSERT_TRUE(a->save());

    auto b = create(QStringLiteral("host.b"));
    ASSERT_TRUE(b);
    auto inB = unit(b, 'one ');
    EXPECT_FALSE(inB->isDisabled());
    EXPECT_FALSE(inB->isDisabledForRemote());
    // Adding and taking away host B's link on a unit that host A has disabled shows that enabling
    // removes the calling host's link, not the whole list.
    inB->setDisabled(true);
    inB->setDisabled(false);
    ASSERT_TRUE(b->save());

    auto again = create();
    auto inA = unit(again, 'one ');
    EXPECT_TRUE(inA->isDisabled());
    EXPECT_TRUE(inA->isDisabledForRemote());
    EXPECT_EQ(inA->printHostsForKey(QStringLiteral("disabledForHosts")),
        QStringLiteral("'Host A' (identifier 'host.a')\n"));
}

// The component name is split at the colon into maker and unit name. All cases are registered
// first, since one creation scans them together.
TEST_F(XAUCacheTest, NamesComeFromTheComponentName)
{
    // One space after the colon is dropped, so "Acme:  Phaser" with two spaces gives " Phaser". If
    // nothing would remain, the space stays ("Acme: " gives " "), and with nothing after the colon
    // the whole text "Acme:" is the name. An empty component name falls back to the subtype code,
    // "nm07". In the last row byte 0x8e becomes é and 0xbe becomes æ, which a Latin-1 or UTF-8
    // reading would not give.
    const struct {
        OSType subtype;
        const char* componentName;
        const char* name;
        const char* manufacturer;
    } cases[] = {
        { 'nm01', "Acme: Phaser", "Phaser", "Acme" }, { 'nm02', "Acme:  Phaser", " Phaser", "Acme" },
        { 'nm03', "Acme: ", " ", "Acme" }, { 'nm04', "Acme:", "Acme:", "Acme" },
        { 'nm05', "Acme:x", "x", "Acme" },
        { 'nm06', "Phaser", "Phaser", "Acme" }, // no colon: the code stands in for the maker
        { 'nm07', "", "nm07", "Acme" },
        { 'nm08', "Caf\x8e: Ch\xbeur", "Ch\u00e6ur", "Caf\u00e9" }, // MacRoman bytes as given
    };
    for (const auto& c : cases)
        registry.add(c.subtype, 'Acme', c.componentName, 0x10000);
    auto cache = create();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.componentName);
        auto found = unit(cache, c.subtype);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->name(), QString::fromUtf8(c.name));
        EXPECT_EQ(found->manufacturer(), QString::fromUtf8(c.manufacturer));
    }
    // A name without a colon leaves a manufacturer that is already there.
    auto known = unit(cache, 'nm06');
    // This unit's maker came from its code, 'Acme'; a different text makes it visible if the
    // update below writes the code again.
    known->setValueForKey(QStringLiteral("Kept Maker"), QStringLiteral("manufacturer"));
    known->updateNamesFromComponent();
    EXPECT_EQ(known->manufacturer(), QStringLiteral("Kept Maker"));
}

// The group code depends on the maker, and for maker 'VST ' on the subtype as well: 'PCLs' and
// 'NBsc' move to 'TCW ', while 'ABCD' stays in 'VST '. The last row is the counter-check: subtype
// 'PCLs' under 'Acme' keeps its maker's code.
TEST_F(XAUCacheTest, ManufacturerGroups)
{
    const struct {
        OSType maker, subtype, group;
    } cases[] = {
        { 'VST ', 'PCLs', 'TCW ' },
        { 'VST ', 'NBsc', 'TCW ' },
        { 'VST ', 'ABCD', 'VST ' },
        { 'NVTN', 'ABCD', 'TCW ' },
        { 'SPAU', 'ABCD', 'TCW ' },
        { 'UpMi', 'ABCD', 'PiMa' },
        { 'HpNo', 'ABCD', 'PiMa' },
        { 'Mode', 'ABCD', 'PiMa' },
        { 'Acme', 'PCLs', 'Acme' },
    };
    for (const auto& c : cases)
        registry.add(c.subtype, c.maker, "x", 0x10000);
    auto cache = create();
    for (const auto& c : cases) {
        // Several rows share the subtype 'ABCD', so the lookup needs the maker to tell them apart.
        auto found = unit(cache, c.subtype, c.maker);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->uniqueManufacturerHackID(), c.group)
            << XAUOSTypeTransformer::stringFromOSType(c.maker).toStdString();
    }
}

// Changes gather in the proxy and are archived when the cache is saved; that save also clears the
// change mark and notes the unit's version. Two hosts then keep separate dictionaries for the same
// unit in one store.
TEST_F(XAUCacheTest, UserDictionaryPerHostArchivedAtSave)
{
    registry.add('dict', 'Acme', "Acme: Dict", 0x20304);
    auto a = create();
    auto inA = unit(a, 'dict');
    auto proxy = inA->userDictionary();
    ASSERT_TRUE(proxy);
    // Asking again must return the same object; with a fresh one, changes made through the first
    // would be missing from it.
    EXPECT_EQ(inA->userDictionary(), proxy);
    EXPECT_EQ(proxy->count(), 0);
    EXPECT_FALSE(proxy->hasChanges());
    EXPECT_EQ(proxy->lastSavedForVersion(), 0u);
    proxy->setObject(QStringLiteral("red"), QStringLiteral("colour"));
    proxy->setObject(3, QStringLiteral("rank"));
    proxy->setObject(QStringLiteral("x"), QStringLiteral("gone"));
    // An invalid value removes the key: "gone" is absent from the dictionary read back at the end
    // of the test.
    proxy->setValue(QVariant(), QStringLiteral("gone"));
    EXPECT_TRUE(proxy->hasChanges());
    ASSERT_TRUE(a->save());
    EXPECT_FALSE(proxy->hasChanges());
    // The version registered above, 2.3.4, replaces the 0 that stood for "not saved yet".
    EXPECT_EQ(proxy->lastSavedForVersion(), 0x20304u);
    // Reading marks nothing; a mutation that changes nothing still does.
    proxy->objectForKey(QStringLiteral("colour"));
    EXPECT_FALSE(proxy->hasChanges());
    proxy->removeObjectForKey(QStringLiteral("absent"));
    EXPECT_TRUE(proxy->hasChanges());
    ASSERT_TRUE(a->save());

    auto b = create(QStringLiteral("host.b"));
    auto inB = unit(b, 'dict');
    EXPECT_EQ(inB->userDictionary()->count(), 0); // made for host B
    inB->userDictionary()->setObject(true, QStringLiteral("b"));
    ASSERT_TRUE(b->save());
    // One row per host for the one unit, so host B's save has added a record and not taken over
    // host A's.
    EXPECT_EQ(sql("SELECT hostID FROM XAUUserDictEntity ORDER BY hostID"), "host.a\nhost.b\n");

    auto again = create();
    auto dict = unit(again, 'dict')->userDictionary();
    // The number has to come back as a number and the text as text, not merely under the right
    // keys.
    EXPECT_EQ(dict->dictionary(),
        (QVariantMap { { QStringLiteral("colour"), QStringLiteral("red") }, { QStringLiteral("rank"), 3 } }));
    EXPECT_EQ(dict->lastSavedForVersion(), 0x20304u);
}

// Deletion is followed from both ends of the relation: a deleted unit takes its dictionary with it
// but leaves the host, and a deleted host leaves the unit, whose list of hosts merely becomes
// empty.
TEST_F(XAUCacheTest, DeletingAUnitTakesItsDictionariesAndLeavesTheHosts)
{
    registry.add('del ', 'Acme', "Acme: Del", 0x10000);
    registry.add('keep', 'Acme', "Acme: Keep", 0x10000);
    auto cache = create();
    auto gone = unit(cache, 'del ');
    auto kept = unit(cache, 'keep');
    gone->userDictionary()->setObject(1, QStringLiteral("k"));
    gone->setDisabled(true);
    kept->setDisabled(true);
    ASSERT_TRUE(cache->save());
    cache->managedObjectContext().deleteObject(gone.get());
    ASSERT_TRUE(cache->save());
    // The two counts come back on separate lines: no dictionary is left, and the host record is
    // still there.
    EXPECT_EQ(
        sql("SELECT count(*) FROM XAUUserDictEntity; SELECT count(*) FROM XAUHostInfoEntity;"), "0\n1\n");
    // Both units were disabled for this host; the deleted one has to leave the list, which shrinks
    // from two to one.
    EXPECT_EQ(cache->hostInfo()->objectsForKey(QStringLiteral("disabledPlugIns")).size(), 1u);

    cache->managedObjectContext().deleteObject(cache->hostInfo());
    // Checked before the save: the link must already be gone from the objects in memory, not just
    // from the file.
    EXPECT_TRUE(kept->objectsForKey(QStringLiteral("disabledForHosts")).empty());
    ASSERT_TRUE(cache->save());
    EXPECT_EQ(
        sql("SELECT count(*) FROM XAUPlugInInfoEntity; SELECT count(*) FROM XAUHostInfoEntity;"), "1\n0\n");
}

// The schema is read as text: stored attributes must appear as columns, while values that are
// worked out from them must not.
TEST_F(XAUCacheTest, TransientAttributesStayOutOfTheFile)
{
    registry.add('trns', 'Acme', "Acme: T", 0x10000);
    auto cache = create();
    unit(cache, 'trns')->userDictionary()->setObject(1, QStringLiteral("k"));
    ASSERT_TRUE(cache->save());
    const std::string schema = sql(".schema");
    for (const char* stored :
        { "privPropertiesInfoStore", "privDictStore", "savedForVersion", "lastAuvalVersionUsed" })
        EXPECT_NE(schema.find(stored), std::string::npos) << stored;
    // The quotes are part of the text searched for, so a longer column name that contains the same
    // letters does not count as a match.
    for (const char* transient : { "\"propertiesInfo\"", "\"userDictionary\"", "privChangedDict" })
        EXPECT_EQ(schema.find(transient), std::string::npos) << transient;
    EXPECT_EQ(sql("SELECT name, manufacturer, typeID, arch, auvalStatus FROM XAUPlugInInfoEntity"),
        "T|Acme|" + std::to_string(kType) + "|1|0\n");
}

// First the three ways of giving masks (no array, an array with a count of 0, and later one real
// mask through create()), then how the host record is found and renamed.
TEST_F(XAUCacheTest, MasksAndHostRecord)
{
    // Both components share subtype and maker, so the type is all that separates the two records.
    registry.add('mask', 'Acme', "Acme: Mixer", 0x10000, 'aumx');
    registry.add('mask', 'Acme', "Acme: Output", 0x10000, 'auou');
    // With no mask array the count of 5 must not be used to read anything; the default types are
    // scanned, which include both units.
    auto all = XAUCache::newSharedAUCache(
        QStringLiteral("host.a"), QStringLiteral("A"), false, nullptr, 5, nullptr);
    ASSERT_TRUE(all);
    EXPECT_TRUE(all->audioUnitWithType('aumx', 'mask', 'Acme'));
    EXPECT_TRUE(all->audioUnitWithType('auou', 'mask', 'Acme'));
    const ComponentDescription mask { 'aumx', 0, 0, 0, 0 };
    // An array with a count of 0 is not the same as no array: it selects nothing, and the cache is
    // still created.
    auto none
        = XAUCache::newSharedAUCache(QStringLiteral("host.a"), QStringLiteral("A"), false, &mask, 0, nullptr);
    ASSERT_TRUE(none);
    EXPECT_EQ(none->numAudioUnits(), 0u);
    // Index 0 is already past the end of an empty list and has to give null.
    EXPECT_FALSE(none->audioUnitAtIndex(0));
    EXPECT_EQ(XAUCache::sharedAUCache(), none); // the second creation replaced the first

    // An empty host ID falls back to the main bundle's identifier.
    auto byBundle = create(QString(), true, nullptr, QStringLiteral("First Name"));
    ASSERT_TRUE(byBundle);
    const QString bundleID = Foundation::Bundle::mainBundle()->bundleIdentifier();
    EXPECT_EQ(byBundle->hostID(), bundleID);
    ASSERT_TRUE(byBundle->save());
    auto renamed = create(QString(), true, nullptr, QStringLiteral("Second Name"));
    ASSERT_TRUE(renamed->save());
    // A single row with the second name proves that the record was found by its identifier and
    // renamed, not added a second time.
    EXPECT_EQ(sql("SELECT name FROM XAUHostInfoEntity WHERE identifier = '" + bundleID.toStdString() + "'"),
        "Second Name\n");
}

// A delegate that refuses a unit keeps it out of the list and also keeps the scan's rules from
// touching its record.
TEST_F(XAUCacheTest, RefusedUnitsAreNotListedAndKnownRecordsStayUnchanged)
{
    registry.add('knwn', 'Acme', "Acme: Known", 0x10000);
    {
        auto cache = create();
        // Made by an earlier cache without a delegate, so that the refusal below meets a record
        // that is already stored.
        unit(cache, 'knwn')->setValueForKey(-3, QStringLiteral("auvalStatus"));
        ASSERT_TRUE(cache->save());
    }
    registry.add('new ', 'Acme', "Acme: New", 0x10000);
    Delegate delegate;
    delegate.refused = { 'new ', 'knwn' };
    auto cache = create(QStringLiteral("host.a"), true, &delegate);
    EXPECT_EQ(cache->numAudioUnits(), 0u);
    ASSERT_TRUE(cache->save());
    // 'new ' has left no row at all, and 'knwn' still has its -3. The code appears as a decimal
    // number because the column holds an integer.
    EXPECT_EQ(
        sql("SELECT subTypeID, auvalStatus FROM XAUPlugInInfoEntity"), std::to_string('knwn') + "|-3\n");
    // With validation on, a status of -3 would get an accepted unit disabled (first row of
    // ScanRulesForAKnownUnit); the refusal has to come before that rule.
    EXPECT_EQ(sql("SELECT count(*) FROM XAUHostInfoEntity_disabledPlugIns"), "0\n");
}

// For each row, host B stores a user's choice and host A stores a validation result; the component
// is then registered again, perhaps with a new version, and host A's next creation applies the
// rules. Host B's choice is checked last.
TEST_F(XAUCacheTest, ScanRulesForAKnownUnit)
{
    FakeValidator tool("1.2.0");
    // Version 1.2.0 packed with major, minor and micro in separate bytes: 0x10000 + 0x200 =
    // 0x10200, equal to what the fake program reports.
    const SInt32 current = (1 << 16) | (2 << 8);
    // Results -3 and -5 disable the unit for this host, provided validation is on and the user has
    // not chosen here; -6 keeps its status without disabling. A result from an earlier tool, such
    // as current - 1 = 0x101FF against 0x10200, is reset to 0 and the unit enabled, and so is one
    // for another unit version (0x10000, then 0x10100). Version 0 cannot show whether the unit
    // changed, so even a passed result is cleared.
    const struct {
        const char* name;
        UInt32 storedVersion, foundVersion;
        SInt16 status;
        // When unset, the attribute is not written at all; the scan must not take that for an
        // earlier tool.
        std::optional<SInt32> toolVersion;
        bool validation, userModified, disabledBefore;
        SInt16 statusAfter;
        bool disabledAfter;
        bool otherHostUserDisabled; // host B's own choice, which must stay
    } cases[] = {
        { "failed, same version: disabled here", 0x10000, 0x10000, -3, current, true, false, false, -3, true,
            true },
        { "failed, user chose here: left alone", 0x10000, 0x10000, -3, current, true, true, false, -3, false,
            true },
        { "failed, validation off: left alone", 0x10000, 0x10000, -3, current, false, false, false, -3, false,
            true },
        { "crashed: disabled here", 0x10000, 0x10000, -5, current, true, false, false, -5, true, true },
        { "internal error: validated again", 0x10000, 0x10000, -6, current, true, false, false, -6, false,
            true },
        { "passed: nothing", 0x10000, 0x10000, 1, current, true, false, false, 1, false, true },
        { "newer tool: cleared and enabled", 0x10000, 0x10000, -3, current - 1, true, false, true, 0, false,
            true },
        { "no tool version recorded: not earlier", 0x10000, 0x10000, -3, std::nullopt, true, false, false, -3,
            true, true },
        { "new version: cleared and enabled", 0x10000, 0x10100, -3, current, true, false, true, 0, false,
            true },
        { "unreadable version: cleared each time", 0, 0, 1, current, true, false, true, 0, false, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Belongs to this round, so the component is unregistered before the next case adds its
        // own under the same codes.
        FakeRegistry local;
        std::filesystem::remove_all(m_cacheHome.path() / "loopwright");
        Component old = local.add('rule', 'Acme', "Acme: Rule", c.storedVersion);
        {
            // Validation is off while the stored state is prepared, so these scans do not disable
            // anything on account of a failed result.
            auto b = create(QStringLiteral("host.b"), false);
            auto u = unit(b, 'rule');
            u->setDisabled(true);
            // Marks the disabling as a user's decision, which host A's scan must respect even when
            // it clears the result.
            u->markUserModified();
            ASSERT_TRUE(b->save());
            auto a = create(QStringLiteral("host.a"), false);
            u = unit(a, 'rule');
            // Written directly, in place of a real validation run that would have ended with this
            // status.
            u->setValueForKey(c.status, QStringLiteral("auvalStatus"));
            if (c.toolVersion)
                u->setValueForKey(*c.toolVersion, QStringLiteral("lastAuvalVersionUsed"));
            if (c.userModified)
                u->markUserModified();
            u->setDisabled(c.disabledBefore);
            ASSERT_TRUE(a->save());
        }
        // The old registration goes first, so the scan finds a single component with these codes,
        // carrying the version of this case.
        local.remove(old);
        local.add('rule', 'Acme', "Acme: Rule", c.foundVersion);
        // The scan under test runs inside this call; what follows reads its outcome.
        auto a = create(QStringLiteral("host.a"), c.validation);
        auto u = unit(a, 'rule');
        ASSERT_TRUE(u);
        EXPECT_EQ(u->auvalStatus(), c.statusAfter);
        EXPECT_EQ(u->isDisabled(), c.disabledAfter);
        // Saved before host B opens the store, so that B sees whatever host A's scan changed.
        ASSERT_TRUE(a->save());
        auto b = create(QStringLiteral("host.b"), false);
        EXPECT_EQ(unit(b, 'rule')->isDisabled(), c.otherHostUserDisabled);
    }
}

// A properties status of -5 is stored, and the next creation has to deal with it according to the
// delegate's answer; the creation after that must stay silent.
TEST_F(XAUCacheTest, ACrashedPropertyReadIsReportedOnce)
{
    // Without an answer one alert appears and -5 stays, a refusal keeps -5 without an alert, and a
    // granted retry puts the status back to 0, as for a unit not read yet.
    const struct {
        const char* name;
        std::optional<bool> retry;
        size_t alertsShown;
        SInt16 statusAfter;
    } cases[] = {
        { "no answer: the alert", std::nullopt, 1, -5 },
        { "refused retry: silent", false, 0, -5 },
        { "retry: read again", true, 0, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeRegistry local;
        std::filesystem::remove_all(m_cacheHome.path() / "loopwright");
        local.add('crsh', 'Acme', "Acme: Crasher", 0x10000);
        {
            auto cache = create();
            unit(cache, 'crsh')->setValueForKey(-5, QStringLiteral("propertiesStatus"));
            ASSERT_TRUE(cache->save());
        }
        // Empties the list, so the count below belongs to the next creation alone.
        alerts.clear();
        // With answers false it gives no answer and records nothing, much like a delegate without
        // this method; otherwise the base class records the question and returns the row's retry
        // value.
        struct Answering : Delegate {
            bool answers;
            std::optional<bool> xaucacheRetryPropertyCrashedAudioUnit(XAUPlugInInfo& unit) override
            {
                return answers ? Delegate::xaucacheRetryPropertyCrashedAudioUnit(unit) : std::nullopt;
            }
        } delegate;
        delegate.answers = c.retry.has_value();
        delegate.retry = c.retry;
        auto cache = create(QStringLiteral("host.a"), true, &delegate, QStringLiteral("Loop Host"));
        // Has to stop the test on a mismatch, because the first entry is read right after it.
        ASSERT_EQ(alerts.size(), c.alertsShown);
        if (c.alertsShown) {
            // The quoted program is the host name given to this creation, not the default "Host
            // A", and the unit and its maker come from the component name.
            EXPECT_EQ(alerts[0],
                QStringLiteral(
                    "An error has occured with an installed Audio Unit plug-in.|Loop Host unexpectedly quit "
                    "while trying to use the Audio Unit \u201CCrasher\u201D by \u201CAcme\u201D.\nThis "
                    "plug-in may require an update."));
        }
        EXPECT_EQ(unit(cache, 'crsh')->propertiesStatus(), c.statusAfter);
        ASSERT_TRUE(cache->save());
        alerts.clear();
        delegate.askedToRetry.clear();
        // In the first two cases the status is still -5, so the silence cannot come from the
        // status having been cleared; the crash must count as already reported.
        auto later = create(QStringLiteral("host.a"), true, &delegate);
        EXPECT_TRUE(alerts.empty());
        EXPECT_TRUE(delegate.askedToRetry.empty());
    }
}

// Runs the real alert with nobody to press a button; the timeout must end it with the default
// button's answer, 1.
TEST_F(XAUCacheTest, AnAlertWithATimeoutAnswersItsDefaultButton)
{
    // A real alert is a widget and needs the application object to exist first.
    lwtest::widgetsApp();
    // Removes the fixture's runner, which would answer immediately and leave the timeout untried.
    AppKit::Alert::setModalRunner({});
    registry.add('alrt', 'Acme', "Acme: A", 0x10000);
    auto cache = create();
    EXPECT_EQ(cache->runAlertWithTimeout(0.05, QStringLiteral("^P asks"), QStringLiteral("%ld units"),
                  QStringLiteral("Go"), QStringLiteral("Stop"), {}, { QStringLiteral("3") }),
        1);
}

// Parent and child go through the same six units, each for its own host and with its own
// attribute, while both write to one store. Afterwards the changes of both sides must be present
// in the same rows.
TEST_F(XAUCacheTest, TwoProcessesShareTheStoreAndLoseNoSave)
{
    for (OSType subtype : { 'sh01', 'sh02', 'sh03', 'sh04', 'sh05', 'sh06' })
        registry.add(subtype, 'Acme', "Acme: Shared", 0x10000);
    // Units and both host records are stored before the fork, so the two processes meet while
    // updating existing rows, not while creating them.
    create()->save();
    create(QStringLiteral("host.b"))->save();
    const pid_t child = fork();
    // A failed fork returns -1, which would otherwise pass for the parent's branch and leave no
    // child to wait for.
    ASSERT_GE(child, 0);
    const bool inChild = child == 0;
    // Both write at the same time: each its own host's disables and its own attribute.
    const QString host = inChild ? QStringLiteral("host.b") : QStringLiteral("host.a");
    bool allSaved = true;
    for (OSType subtype : { 'sh01', 'sh02', 'sh03', 'sh04', 'sh05', 'sh06' }) {
        // A new cache per unit makes the processes open, scan and save again and again, so their
        // work overlaps at many points.
        auto cache = create(host);
        auto u = cache ? unit(cache, subtype) : nullptr;
        if (!u) {
            // Failures are collected in a flag because a failed expectation in the child would not
            // reach the parent's test result; the exit status carries it.
            allSaved = false;
            continue;
        }
        u->setDisabled(true);
        // The child sets the validation status to 1 and the parent the properties status to -4,
        // both on the same unit: a save that wrote back a whole stale row would undo the other
        // side's value.
        u->setValueForKey(
            inChild ? 1 : -4, inChild ? QStringLiteral("auvalStatus") : QStringLiteral("propertiesStatus"));
        // The save stands to the left of &&, so it still runs after an earlier unit has failed.
        allSaved = cache->save() && allSaved;
    }
    // Leaves without destructors or exit handlers, so the child does not go on into TearDown and
    // the remaining tests with its copy of the parent's state.
    if (inChild)
        _exit(allSaved ? 0 : 1);
    int status = 0;
    // Waiting here also ensures that the child's last save is finished before the store is
    // checked.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(allSaved);
    for (const char* id : { "host.a", "host.b" }) {
        auto cache = create(QString::fromLatin1(id));
        for (const auto& u : cache->audioUnits()) {
            EXPECT_TRUE(u->isDisabled()) << id;
            EXPECT_EQ(u->auvalStatus(), 1);
            EXPECT_EQ(u->propertiesStatus(), -4);
        }
        // Guards the loop above, which would pass without checking anything if the list were
        // empty.
        EXPECT_EQ(cache->numAudioUnits(), 6u);
    }
}

// A store whose contents are broken must lead to a null cache and no shared one, and the file must
// be neither repaired nor replaced.
TEST_F(XAUCacheTest, ADamagedStoreMakesCreationFailAndStaysAsItWas)
{
    registry.add('dmg ', 'Acme', "Acme: D", 0x10000);
    create()->save();
    const std::string path = storeFile();
    // Moves what is still in the write-ahead log into the main file and empties the log; otherwise
    // intact pages in the log could hide the damage done to the main file.
    lwtest::commandOutput("sqlite3 '" + path + "' 'PRAGMA wal_checkpoint(TRUNCATE)'");
    std::string bytes;
    {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    ASSERT_GT(bytes.size(), 4096u);
    // SQLite's header fills the first 100 bytes and stays whole, so the file still passes for a
    // database and the damage shows up in its contents. From there every seventh byte is
    // overwritten: 100, 107, 114 and so on.
    for (size_t i = 100; i < bytes.size(); i += 7)
        bytes[i] = char(0xA5);
    {
        // The temporary stream closes at the end of the statement, so the damaged bytes are on
        // file before the cache tries to open it.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    }
    EXPECT_FALSE(create());
    // The cache created at the start of the test must not remain as the shared one after the
    // failure.
    EXPECT_FALSE(XAUCache::sharedAUCache());
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes);
}

} // namespace

namespace
{

// Bytes that do not form the expected archive are put into both archive columns from outside; the
// cache must still be created and treat the values as missing.
TEST_F(XAUCacheTest, StoredArchivesThatDoNotReadAreAbsent)
{
    registry.add('blob', 'Acme', "Acme: Blob", 0x10000);
    {
        auto cache = create();
        auto u = unit(cache, 'blob');
        u->userDictionary()->setObject(1, QStringLiteral("k"));
        // Stores the unit and its dictionary, giving the updates below rows to change.
        ASSERT_TRUE(cache->save());
    }
    const struct {
        const char* name;
        // Written as x'..' with two hex digits per byte. For the corpus files od prints the bytes,
        // with -v so that repeated lines are not shortened to "*", and tr removes the spaces and
        // line ends.
        std::string blob; // SQL literal
    } cases[] = {
        { "not an archive", "x'00010203'" },
        { "empty", "x''" },
        { "another class at the root",
            "x'"
                + lwtest::commandOutput(
                    "od -An -tx1 -v '" LW_UNITBRIDGE_CORPUS "/other-class' | tr -d ' \\n'")
                + "'" },
        { "keys and values of different lengths",
            "x'"
                + lwtest::commandOutput(
                    "od -An -tx1 -v '" LW_UNITBRIDGE_CORPUS "/mismatched-lengths' | tr -d ' \\n'")
                + "'" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        create(QStringLiteral("host.b")); // the store stays open in no other cache of this test
        // The same bytes go into the dictionary and the properties columns. Setting
        // propertiesStatus to 1 matters: the properties must be missing because the archive does
        // not read, not because the status says that none were stored.
        EXPECT_EQ(sql("UPDATE XAUUserDictEntity SET privDictStore = " + c.blob
                      + "; UPDATE XAUPlugInInfoEntity SET "
                        "propertiesStatus = 1, privPropertiesInfoStore = "
                      + c.blob),
            "");
        auto cache = create();
        ASSERT_TRUE(cache);
        auto u = unit(cache, 'blob');
        EXPECT_FALSE(u->propertiesInfo());
        // Unlike the properties, an unreadable dictionary comes back as an empty one that can be
        // used, not as null.
        EXPECT_EQ(u->userDictionary()->count(), 0);
    }
    // The fixture archive itself reads.
    EXPECT_EQ(sql("UPDATE XAUUserDictEntity SET privDictStore = x'"
                  + lwtest::commandOutput("od -An -tx1 -v '" LW_UNITBRIDGE_CORPUS "/two-keys' | tr -d ' \\n'")
                  + "'"),
        "");
    auto cache = create();
    EXPECT_EQ(unit(cache, 'blob')->userDictionary()->dictionary(),
        (QVariantMap { { QStringLiteral("colour"), QStringLiteral("red") }, { QStringLiteral("rank"), 3 } }));
}

// Replaces one registered transformer for a test; the cache's own is registered again afterwards.
class TransformerOverride
{
public:
    // Whatever was registered under the name is replaced for as long as this object lives.
    TransformerOverride(const char* name, std::shared_ptr<const Foundation::ValueTransformer> transformer)
        : m_name(QString::fromLatin1(name))
    {
        Foundation::ValueTransformer::setValueTransformer(std::move(transformer), m_name);
    }
    ~TransformerOverride()
    {
        // The name is emptied first, because a transformer already registered under it is kept and
        // the test's own would otherwise stay.
        Foundation::ValueTransformer::setValueTransformer(nullptr, m_name);
        XAUValueTransformer::registerNamedTransformers();
    }

private:
    QString m_name;
};

// Gives a text that is easy to recognise as the test's own: -3 becomes "status#-3".
class TaggedStatus final : public Foundation::ValueTransformer
{
public:
    QVariant transformedValue(const QVariant& value) const override
    {
        return QStringLiteral("status#%1").arg(value.toInt());
    }
};

TEST_F(XAUCacheTest, DescriptionsTakeTheirTextsFromTheTransformersRegisteredByName)
{
    // A transformer already registered under a name is kept by the creation; the free names get
    // the cache's own.
    const TransformerOverride status("XAUOperationStatusTransformer", std::make_shared<TaggedStatus>());
    // Frees a name that an earlier creation may have filled, so that finding it occupied later
    // proves this creation did so.
    Foundation::ValueTransformer::setValueTransformer(nullptr, QStringLiteral("XAUVersionTransformer"));
    registry.add('desc', 'Acme', "Acme: Desc", 0x10203);
    auto cache = create();
    ASSERT_TRUE(cache);
    EXPECT_TRUE(dynamic_cast<const TaggedStatus*>(
        Foundation::ValueTransformer::valueTransformerForName(QStringLiteral("XAUOperationStatusTransformer"))
            .get()));
    for (const char* name : { "XAUOSTypeTransformer", "XAUTypeIDTransformer", "XAUVersionTransformer" })
        EXPECT_TRUE(Foundation::ValueTransformer::valueTransformerForName(QString::fromLatin1(name))) << name;

    auto u = unit(cache, 'desc');
    u->setValueForKey(-3, QStringLiteral("auvalStatus"));
    // 0x10200 has to appear as 1.2.0, just as the unit's own 0x10203 appears as 1.2.3.
    u->setValueForKey(0x10200, QStringLiteral("lastAuvalVersionUsed"));
    u->setDisabled(true);
    // Left unsaved on purpose: the description must call the dictionary modified and its saved
    // version invalid.
    u->userDictionary()->setObject(QStringLiteral("v"), QStringLiteral("k"));
    const QString text = cache->description();
    EXPECT_TRUE(text.startsWith(QStringLiteral("XAUCache contains these objects:\n-----------------\n")));
    // The first text stops at "component 0x" and the second starts at the colon after the number,
    // because the component's address differs from run to run.
    const QString expected[] = {
        QStringLiteral("-----------------\nDebug info for AU 'Desc' by 'Acme' ('lwts' - 'desc' - 'Acme') on "
                       "architecture i386, version 1.2.3, component 0x"),
        QStringLiteral(":\nCompatibility is 'status#-3' with auval version 1.2.0.\nCached Properties:\n"
                       "status status#0, no crash reported\nDisabled for hosts:\n'Host A' (identifier "
                       "'host.a')\nUser-Modified for hosts:\nRemote-Disabled for hosts:\nUser dictionaries:\n"
                       "modified XAUUserDict saved for version invalid: unsaved user information for hostID "
                       "'host.a':\n"),
        QStringLiteral("-----------------\nDebug info for host 'Host A', using ID 'host.a':\nuser-disabled "
                       "AUs:\nplug-in 'Desc' by 'Acme' for arch i386\nauto-disabled AUs:\nremote-disabled "
                       "AUs:\n"),
    };
    for (const QString& part : expected)
        EXPECT_TRUE(text.contains(part)) << part.toStdString() << "\nin:\n" << text.toStdString();
    EXPECT_EQ(text.count(QStringLiteral("-----------------\n")), 3); // the unit, its dictionary, the host
}

// The installed LV2 plug-ins and the fixture bundle, found through the component registry.
TEST_F(XAUCacheTest, TheScanListsTheInstalledPlugInsUnderTheirTypes)
{
    // No masks at all, so the default types are scanned; validation is off, so this first scan
    // judges nothing.
    auto all = XAUCache::newSharedAUCache(
        QStringLiteral("host.a"), QStringLiteral("Host A"), false, nullptr, 0, nullptr);
    ASSERT_TRUE(all);
    // Compares the maker as well as the name, since other installed plug-ins may share a name, and
    // returns null when there is no match.
    auto byName = [](const std::shared_ptr<XAUCache>& cache, const QString& name) {
        for (const auto& u : cache->audioUnits())
            if (u->name() == name && u->manufacturer() == QStringLiteral("Loop Test Works"))
                return u;
        return std::shared_ptr<XAUPlugInInfo>();
    };
    for (const char* kind : { "gain", "nan", "crash", "hang", "feature" }) {
        SCOPED_TRACE(kind);
        auto u = byName(all, QStringLiteral("Fixture ") + QString::fromLatin1(kind));
        ASSERT_TRUE(u);
        EXPECT_EQ(u->typeID(), OSType('aufx'));
        EXPECT_EQ(u->version(), 0x10203u); // 1.minor.micro from the plug-in's description
        EXPECT_EQ(u->arch(), 1);
        EXPECT_EQ(u->auvalStatus(), 0);
        EXPECT_TRUE(u->component());
    }
    // The types a scan without masks may return; any unit outside this list fails the check below.
    const OSType defaults[] = { 'aufx', 'aumf', 'aumu', 'augn', 'aufc', 'auol', 'aumx', 'aupn', 'auou' };
    std::map<OSType, unsigned> perType;
    for (const auto& u : all->audioUnits()) {
        EXPECT_NE(std::find(std::begin(defaults), std::end(defaults), u->typeID()), std::end(defaults));
        ++perType[u->typeID()];
    }
    // Depends on what the machine has installed, so the instrument check is made only where this
    // bundle exists.
    if (std::filesystem::exists("/usr/lib/lv2/mda.lv2")) {
        EXPECT_GT(perType['aumu'], 0u) << "an instrument is found under its own type";
    }
    ASSERT_TRUE(all->save());
    // Kept as text to compare with the count after the second scan.
    const std::string rows = sql("SELECT count(*) FROM XAUPlugInInfoEntity");

    // One mask: only its type; the records made by the first scan are found again, not doubled.
    all->audioUnitWithType('aufx', byName(all, QStringLiteral("Fixture nan"))->subTypeID(),
           byName(all, QStringLiteral("Fixture nan"))->manufacturerID())
        ->setValueForKey(-3, QStringLiteral("auvalStatus"));
    // Stores the failed result set just above, so that the second creation can find it.
    ASSERT_TRUE(all->save());
    const ComponentDescription effects { 'aufx', 0, 0, 0, 0 };
    // Validation is on this time, so the stored -3 gets "Fixture nan" disabled during the scan,
    // while "Fixture gain", still at 0, stays enabled.
    auto some = XAUCache::newSharedAUCache(
        QStringLiteral("host.a"), QStringLiteral("Host A"), true, &effects, 1, nullptr);
    ASSERT_TRUE(some);
    // The narrower scan must find exactly as many effects as the wide one counted under this type.
    EXPECT_EQ(some->numAudioUnits(), perType['aufx']);
    for (const auto& u : some->audioUnits())
        EXPECT_EQ(u->typeID(), OSType('aufx'));
    EXPECT_EQ(byName(some, QStringLiteral("Fixture nan"))->auvalStatus(), -3);
    EXPECT_TRUE(byName(some, QStringLiteral("Fixture nan"))->isDisabled());
    EXPECT_FALSE(byName(some, QStringLiteral("Fixture gain"))->isDisabled());
    ASSERT_TRUE(some->save());
    // An equal count shows both that no effect was stored twice and that records of types outside
    // the mask were not deleted.
    EXPECT_EQ(sql("SELECT count(*) FROM XAUPlugInInfoEntity"), rows);
}

} // namespace
