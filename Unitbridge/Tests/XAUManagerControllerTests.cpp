// The manager window over a store of the fixture plug-ins: check boxes on one or several rows,
// what counts as a change, validation of newly enabled units, the node column and its hosts, the
// listed rows, disabling the failed units and the debug display.

#include "XAUCache.h"
#include "XAUManagerController.h"
#include "XAUPlugInInfo.h"
#include "XAUPropertiesInfo.h"

#include <AppKit/Window.h>

#include "LV2FixtureBundle.h"
#include "TestScratch.h"
#include <WidgetsTestApp.h>

#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QTableView>

#include <functional>

namespace
{

using Units = std::vector<std::shared_ptr<XAUPlugInInfo>>;

// Fixture shared by the tests below. A test calls open() to build the cache and manager, prepares
// units from fixtures(), then passes the user's actions to run(), which replaces the modal loop.
// The validation runner only records what it was asked to validate, so a unit's status stays as
// the test set it.
class Manager : public ::testing::Test
{
protected:
    void SetUp() override
    {
        lwtest::widgetsApp();
        // Set before open() creates a cache, so that cache files looked up through XDG_CACHE_HOME
        // land in the scratch folder and not in the user's own.
        setenv("XDG_CACHE_HOME", m_cacheHome.path().c_str(), 1);
        lv2fixture::folder();
        XAUManagerController::setValidationRunnerForTesting([this](const Units& units, bool disableFailed) {
            // One entry per unit, in the order handed over. A trailing "!" records that the caller
            // asked for failed units to be disabled, so a unit named "Fixture A" gives "Fixture A"
            // or "Fixture A!".
            for (const auto& u : units)
                validations << u->name() + (disableFailed ? QStringLiteral("!") : QString());
            // The null test matters because tests may reset the manager and let the cache run its
            // own.
            resultsShownDuringRun = manager && manager->resultsWindow()->isVisible();
        });
    }
    void TearDown() override
    {
        // Both runners are static and the validation one captures this fixture, so they are
        // cleared before its members go away. The manager is then released ahead of the cache it
        // shows.
        XAUManagerController::setModalRunnerForTesting({});
        XAUManagerController::setValidationRunnerForTesting({});
        manager.reset();
        cache.reset();
    }

    // The shared cache of the fixture effects, each validated and enabled.
    void open(
        const QString& hostID = QStringLiteral("host.a"), const QString& hostName = QStringLiteral("Host"))
    {
        // Only the type is given. Zero in the other fields acts as a wildcard, so effects of any
        // subtype and manufacturer match.
        const ComponentDescription effects { 'aufx', 0, 0, 0, 0 };
        cache = XAUCache::newSharedAUCache(hostID, hostName, false, &effects, 1, nullptr);
        ASSERT_TRUE(cache);
        // Puts the fixtures in a known state: status 1, enabled and with properties. Tests then
        // spoil only the part they are about.
        for (const auto& u : fixtures()) {
            u->setValueForKey(QVariant::fromValue(short(1)), QStringLiteral("auvalStatus"));
            u->setDisabled(false);
            if (!u->propertiesInfo()) {
                // Properties are read from a live instance, which is opened just for that and
                // closed again. Units that already have them skip this cost. The assertion returns
                // from open() on failure, which is why looping tests wrap the call in
                // ASSERT_NO_FATAL_FAILURE.
                AudioUnit unit = nullptr;
                ASSERT_EQ(noErr, OpenAComponent(u->component(), &unit)) << u->name().toStdString();
                u->setValueForKey(QVariant::fromValue(short(1)), QStringLiteral("propertiesStatus"));
                u->setPropertiesInfo(XAUPropertiesInfo::initWithAudioUnit(unit));
                CloseComponent(unit);
            }
        }
        manager = std::make_unique<XAUManagerController>();
    }
    // Leaves out plug-ins from outside the fixture bundle as well as fixtures whose name ends in
    // "feature". Tests index into this list, and those indexes are not table rows; rowOf()
    // translates.
    Units fixtures() const
    {
        Units found;
        for (const auto& u : cache->audioUnits())
            if (u->name().startsWith(QStringLiteral("Fixture"))
                && !u->name().endsWith(QStringLiteral("feature")))
                found.push_back(u);
        return found;
    }
    // Runs the manager with body as what the user does; answers what run answers.
    bool run(const std::function<void()>& body)
    {
        // The runner stands in for the modal loop: body acts while the manager counts as running,
        // and done() then ends the run as the user would.
        XAUManagerController::setModalRunnerForTesting([&](XAUManagerController& m) {
            body();
            m.done();
        });
        return manager->run();
    }
    // Gives the row count when the unit is not listed, one past the last valid row. The generator
    // test relies on that to prove absence.
    int rowOf(const std::shared_ptr<XAUPlugInInfo>& unit) const
    {
        const auto& rows = manager->arrangedObjects();
        return int(std::find(rows.begin(), rows.end(), unit) - rows.begin());
    }
    // Goes through the table's model as a real check box would, so the manager's rules for the
    // selection apply. Column 0 is the enabled box; column 1 is the node box when that column is
    // shown.
    void click(const std::shared_ptr<XAUPlugInInfo>& unit, int column, bool on)
    {
        QAbstractItemModel* model = manager->tableView()->model();
        model->setData(
            model->index(rowOf(unit), column), on ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole);
    }

    lwtest::ScratchDir m_cacheHome;
    std::shared_ptr<XAUCache> cache;
    std::unique_ptr<XAUManagerController> manager;
    QStringList validations;
    bool resultsShownDuringRun = false;
};

} // namespace

// A click on one selected row applies to the whole selection, yet each unit is judged separately.
// With rows 0, 1 and 2 selected and 1 already off, switching off counts 2 changes and marks only 0
// and 2 as user modified.
TEST_F(Manager, CheckBoxReachesEachSelectedRowThroughItsOwnRules)
{
    struct Case {
        const char* what;
        std::vector<int> selected; // indexes into the fixtures; the first is clicked
        bool value;
        std::vector<int> alreadyAtValue; // disabled before a NO click
        std::vector<int> neverValidated; // status 0 before a YES click
        unsigned changes;
        QStringList validated; // by index, in order
    } cases[] = {
        { "one row", { 0 }, false, {}, {}, 1, {} },
        { "one row, others selected elsewhere untouched", { 1 }, false, {}, {}, 1, {} },
        { "three rows, one already off", { 0, 1, 2 }, false, { 1 }, {}, 2, {} },
        { "three never-validated rows, clicked one last", { 1, 0, 2 }, true, {}, { 0, 1, 2 }, 3,
            { QStringLiteral("0"), QStringLiteral("2"), QStringLiteral("1") } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        validations.clear();
        ASSERT_NO_FATAL_FAILURE(open());
        const Units units = fixtures();
        ASSERT_GE(units.size(), 3u);
        // Disabled directly, without marking the unit as user modified, so that a mark found
        // afterwards can only come from the click.
        for (int i : c.alreadyAtValue)
            units[size_t(i)]->setDisabled(true);
        for (int i : c.neverValidated) {
            units[size_t(i)]->setValueForKey(QVariant::fromValue(short(0)), QStringLiteral("auvalStatus"));
            units[size_t(i)]->setDisabled(true);
        }
        // Taken after the preparation above, as the state that unselected units must still have
        // after the run.
        std::vector<bool> before;
        for (const auto& u : units)
            before.push_back(u->isDisabled());
        const bool changed = run([&] {
            std::vector<int> rows;
            for (int i : c.selected)
                rows.push_back(rowOf(units[size_t(i)]));
            manager->setSelectionIndexes(rows);
            click(units[size_t(c.selected.front())], 0, c.value);
        });
        EXPECT_TRUE(changed);
        EXPECT_EQ(c.changes, XAUManagerController::changeCount());
        for (size_t i = 0; i < units.size(); ++i) {
            const bool selected = std::find(c.selected.begin(), c.selected.end(), int(i)) != c.selected.end();
            // Selected units end at the clicked value, so a click to off expects isDisabled() to
            // be true; the others must match the snapshot.
            EXPECT_EQ(selected ? !c.value : bool(before[i]), units[i]->isDisabled()) << i;
            const bool atValue = std::find(c.alreadyAtValue.begin(), c.alreadyAtValue.end(), int(i))
                != c.alreadyAtValue.end();
            EXPECT_EQ(selected && !atValue, units[i]->isUserModified()) << i;
        }
        QStringList expected;
        for (const QString& index : c.validated)
            expected << units[size_t(index.toInt())]->name();
        EXPECT_EQ(expected, validations);
        EXPECT_EQ(!c.validated.isEmpty(), resultsShownDuringRun);
        // Still 0 because the recording runner writes no result; the units are enabled all the
        // same.
        for (int i : c.neverValidated)
            EXPECT_EQ(0, units[size_t(i)]->auvalStatus());
    }
}

// Clicking a box to the value it already has is no change: run() answers false, the count stays 0
// and no validation starts.
TEST_F(Manager, NothingChangedAnswersNo)
{
    open();
    const auto unit = fixtures().front();
    EXPECT_FALSE(run([&] {
        manager->setSelectionIndexes({ rowOf(unit) });
        click(unit, 0, true); // already on
    }));
    EXPECT_EQ(0u, XAUManagerController::changeCount());
    EXPECT_TRUE(validations.isEmpty());
}

// The disabled flag stays false throughout, so enabledForUse() varies only with status and
// properties. Status 0 or missing properties turn it off, while a failed status such as -3 leaves
// it on and is reported by failedValidation() instead.
TEST_F(Manager, UnvalidatedOrPropertylessUnitShowsAsNotEnabled)
{
    open();
    const auto unit = fixtures().front();
    const auto properties = unit->propertiesInfo();
    struct Case {
        const char* what;
        short auvalStatus;
        bool withProperties;
        bool enabled;
    } cases[] = {
        { "validated", 1, true, true },
        { "never validated", 0, true, false },
        { "failed", -3, true, true },
        { "no properties", 1, false, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        unit->setValueForKey(QVariant::fromValue(c.auvalStatus), QStringLiteral("auvalStatus"));
        unit->setPropertiesInfo(c.withProperties ? properties : nullptr);
        EXPECT_FALSE(unit->isDisabled());
        EXPECT_EQ(c.enabled, unit->enabledForUse());
        EXPECT_EQ(c.auvalStatus < 0, unit->failedValidation());
    }
}

// The column needs both a host ID containing "cadentia" and a host name containing "pro", in
// either letter case. "Studio" fails on the name and "org.other.studio" on the ID.
TEST_F(Manager, NodeColumnOnlyForOneKindOfHost)
{
    struct Case {
        const char* hostID;
        const char* hostName;
        bool nodes;
        QString instruction;
    } cases[] = {
        { "org.cadentia.studio", "Studio Pro", true, QStringLiteral("Studio Pro and Nodes:") },
        { "com.CADENTIA.x", "pro desk", true, QStringLiteral("pro desk and Nodes:") },
        { "org.cadentia.studio", "Studio", false, QStringLiteral("in Studio:") },
        { "org.other.studio", "Studio Pro", false, QStringLiteral("in Studio Pro:") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hostID);
        validations.clear();
        ASSERT_NO_FATAL_FAILURE(open(QString::fromLatin1(c.hostID), QString::fromLatin1(c.hostName)));
        EXPECT_EQ(c.nodes, manager->showsNodeColumn());
        EXPECT_TRUE(manager->instructionText().endsWith(c.instruction))
            << manager->instructionText().toStdString();
        EXPECT_FALSE(manager->instructionText().contains(QStringLiteral("^P")));
        const auto unit = fixtures().front();
        run([&] {
            EXPECT_EQ(c.nodes ? 6 : 5, manager->tableView()->model()->columnCount());
            EXPECT_EQ(c.nodes, unit->enabledForNode());
            manager->setSelectionIndexes({ rowOf(unit) });
            if (c.nodes)
                click(unit, 1, false);
            else
                unit->setEnabledForNode(false);
        });
        EXPECT_EQ(c.nodes, unit->isDisabledForRemote());
        EXPECT_FALSE(unit->enabledForNode()) << "outside a run";
        // Released before the next open(), since make_unique would otherwise build the new manager
        // while the old one still exists.
        manager.reset();
    }
}

// The cache was searched for effects only, so two fixtures have their type overwritten. The 'augn'
// one drops out of the list, leaving one row fewer than the cache has units; the 'aumf' one stays
// and may run on a node.
TEST_F(Manager, GeneratorWithoutEditorsIsNeverListed)
{
    open();
    const Units units = fixtures();
    units[0]->setValueForKey(QVariant::fromValue(OSType('augn')), QStringLiteral("typeID"));
    units[1]->setValueForKey(QVariant::fromValue(OSType('aumf')), QStringLiteral("typeID"));
    run([&] {
        EXPECT_EQ(manager->arrangedObjects().size(), cache->audioUnits().size() - 1); // only effects besides
        EXPECT_EQ(int(manager->arrangedObjects().size()), rowOf(units[0]));
        EXPECT_LT(rowOf(units[1]), int(manager->arrangedObjects().size()));
        EXPECT_TRUE(units[1]->mayRunOnNode());
    });
}

// The count covers failed units, not switches made: unit 1 is already disabled, yet the result is
// 2. Disabling this way does not mark a unit as user modified.
TEST_F(Manager, DisableFailedCountsEveryFailedUnit)
{
    open();
    const Units units = fixtures();
    units[0]->setValueForKey(QVariant::fromValue(short(-3)), QStringLiteral("auvalStatus"));
    units[1]->setValueForKey(QVariant::fromValue(short(-5)), QStringLiteral("auvalStatus"));
    units[1]->setDisabled(true);
    EXPECT_TRUE(run([&] { manager->disableFailed(); }));
    EXPECT_EQ(2u, XAUManagerController::changeCount());
    EXPECT_TRUE(units[0]->isDisabled());
    EXPECT_FALSE(units[0]->isUserModified());
    EXPECT_FALSE(units[2]->isDisabled());
}

// Rescanning forgets what was known about both selected units: the disabled flag, the user's mark,
// the status and the properties. They are then passed to validation with disableFailed set, which
// the "!" shows.
TEST_F(Manager, RescanResetsTheSelectionAndDisablesFailures)
{
    open();
    const Units units = fixtures();
    units[0]->setDisabled(true);
    units[0]->markUserModified();
    run([&] {
        manager->setSelectionIndexes({ rowOf(units[0]), rowOf(units[1]) });
        manager->rescanSelected();
    });
    EXPECT_EQ(2u, XAUManagerController::changeCount());
    EXPECT_FALSE(units[0]->isDisabled());
    EXPECT_FALSE(units[0]->isUserModified());
    EXPECT_EQ(0, units[0]->auvalStatus());
    EXPECT_FALSE(units[0]->propertiesInfo());
    EXPECT_EQ(2, validations.size());
    EXPECT_TRUE(validations.front().endsWith(QLatin1Char('!')));
}

// Debug display needs both "test" and "cache" in the host name, in either order and letter case;
// one word alone is not enough. The window is then exactly 308 taller than the height measured
// first with a plain host.
TEST_F(Manager, DebugDisplayMakesTheWindowTaller)
{
    struct Case {
        const char* hostName;
        bool debug;
    } cases[] = { { "Host", false }, { "my test CACHE", true }, { "Cache Test", true },
        { "Test host", false }, { "Cache", false } };
    open();
    const double plainHeight = AppKit::windowFrame(manager->window()).height();
    manager.reset();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hostName);
        ASSERT_NO_FATAL_FAILURE(open(QStringLiteral("host.a"), QString::fromLatin1(c.hostName)));
        EXPECT_EQ(c.debug, manager->debugDisplayEnabled());
        EXPECT_EQ(plainHeight + (c.debug ? 308 : 0), AppKit::windowFrame(manager->window()).height());
        manager.reset();
    }
}

TEST_F(Manager, CacheKeepsOneManagerForItsRuns)
{
    open();
    // Drops the fixture's manager so that the runs below use the one the cache holds. Both must
    // present the same object, and each answers false because nothing is changed.
    manager.reset();
    int runs = 0;
    const XAUManagerController* first = nullptr;
    XAUManagerController::setModalRunnerForTesting([&](XAUManagerController& m) {
        ++runs;
        if (!first)
            first = &m;
        EXPECT_EQ(first, &m);
        EXPECT_EQ(&m, XAUManagerController::runningManager());
        m.done();
    });
    EXPECT_FALSE(cache->runAUManager());
    EXPECT_FALSE(cache->runAUManager());
    EXPECT_EQ(2, runs);
}

// Closing the window keeps the changes made before it, so run() still answers true. The manager
// remains the running one until run() returns, even though its window has already been closed.
TEST_F(Manager, ClosingTheWindowEndsTheRun)
{
    open();
    const auto unit = fixtures().front();
    EXPECT_TRUE(run([&] {
        manager->setSelectionIndexes({ rowOf(unit) });
        click(unit, 0, false);
        manager->window()->close();
        EXPECT_FALSE(XAUManagerController::runningManager() == nullptr);
    }));
    EXPECT_FALSE(manager->window()->isVisible());
    EXPECT_EQ(nullptr, XAUManagerController::runningManager());
}
