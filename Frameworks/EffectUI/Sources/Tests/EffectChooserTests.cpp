// The effect chooser over the unit cache, with units made of channel tables and a validation
// program that fails the units whose subtype starts with "F": the first build, groups and their
// order, channel rules, adding, dragging, the missing-effect rule, progress, menus.

#include "EffectChooser.h"

#include "AudioUnitInfoManager.h"
#include "EffectTestUnits.h"

#include <CNSExceptionBridge.h>
#include <Configuration.h>
#include <LoopEffect.h>
#include <OutputBus.h>

#include <AppKit/Pasteboard.h>
#include <CoreFoundation/CFScoped.h>
#include <Foundation/AssertionHandler.h>
#include <Foundation/Bridge.h>
#include <TestScratch.h>
#include <WidgetsTestApp.h>
#include <XAUValidator.h>

#include <TestFiles.h>
#include <gtest/gtest.h>

#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QTest>

#include <filesystem>
#include <fstream>

namespace
{

// Only the units a test registers: no installed plug-ins are scanned.
const bool kNoInstalledPlugIns = [] {
    // Runs once during static initialisation, before any test body. When thisFileRuns answers no,
    // the lambda returns before touching LV2_PATH, so the environment is left as it was for
    // whatever else is in the same program.
    if (!lwtest::thisFileRuns(__FILE__))
        return false;
    // Static, so the empty folder outlives the lambda. A plain local would go out of scope on
    // return while LV2_PATH still named it.
    static lwtest::ScratchDir empty;
    setenv("LV2_PATH", empty.path().c_str(), 1);
    return true;
}();

// Stands in for the editor the chooser reports to. It hands out one row and writes down each
// request to add an effect without changing that row, so a test can add the same unit twice and
// compare the recorded arguments.
class RecordingEditor : public EffectChooserEditor
{
public:
    std::shared_ptr<LoopRow> currentRow() override { return row; }
    void addEffect(const std::shared_ptr<LoopEffect>& effect, const std::shared_ptr<AudioUnitInfo>& info,
        int index, bool checkForDuplicates) override
    {
        added.push_back({ effect, info, index, checkForDuplicates });
    }
    bool isEnabled() const override { return enabled; }

    struct Added {
        std::shared_ptr<LoopEffect> effect;
        std::shared_ptr<AudioUnitInfo> info;
        int index;
        bool checkForDuplicates;
    };
    // Held as a LoopRow but created as an OutputBus. The static casts in SetUp and in the channel
    // test rely on that, so another row type here would make them undefined behaviour.
    std::shared_ptr<LoopRow> row = std::make_shared<OutputBus>(QStringLiteral("Out"));
    std::vector<Added> added;
    bool enabled = true;
};

// The widgets application exists before the fixture's tables are made.
struct WidgetsFirst {
    WidgetsFirst() { lwtest::widgetsApp(); }
};

// Base classes are constructed before members, so WidgetsFirst brings up the application before
// the table views and the button exist. Qt needs an application object before a widget is made,
// and SetUp would be too late because the members are already built by then.
class EffectChooserTest : public ::testing::Test, private WidgetsFirst
{
protected:
    void SetUp() override
    {
        (void)kNoInstalledPlugIns;
        lwtest::widgetsApp();
        InstallCNSExceptionBridge();
        // Each test gets its own cache folder, so validation results written by one test cannot
        // spare another test its validator runs.
        setenv("XDG_CACHE_HOME", m_cacheHome.path().c_str(), 1);
        const auto tool = m_scratch / "validate";
        // The script answers -vers with a version and logs nothing for it. Any other call appends
        // its third argument, the subtype, to the log and then exits 255 if that begins with a
        // capital F, otherwise 0. So "Fail" is logged and fails, while "good" is logged and
        // passes.
        std::ofstream(tool) << "#!/bin/sh\n"
                            << "if [ \"$1\" = -vers ]; then echo 1.2.0; exit 0; fi\n"
                            << "echo \"$3\" >> '" << log().string() << "'\n"
                            << "case \"$3\" in F*) exit 255;; esac\nexit 0\n";
        // A file written through ofstream has no execute permission, and without it the script
        // could not be started.
        std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
        setenv("LOOPWRIGHT_UNITBRIDGE_VALIDATOR", tool.c_str(), 1);
        XAUValidator::forgetAuvalVersion();
        // The caches and the manager are shared across the process, so they are dropped here,
        // after the environment is set and before the test creates its chooser.
        EffectChooser::forgetSharedCacheForTesting();
        AudioUnitInfoManager::resetSharedInstanceForTesting();
        static_cast<OutputBus*>(editor.row.get())->setNumberOfChannels(2);
    }
    void TearDown() override
    {
        unsetenv("LOOPWRIGHT_UNITBRIDGE_VALIDATOR");
        // The progress test installs a clock that refers to one of its local variables, which is
        // gone once the test body returns. The clock is replaced here before a later chooser can
        // read it.
        EffectChooser::setClockForTesting({});
        AudioUnitInfoManager::resetSharedInstanceForTesting();
    }
    std::filesystem::path log() const { return m_scratch / "validated"; }
    // Gives one subtype per validator run, in the order of the runs. Before the first run the log
    // does not exist, the stream fails to open and the result is empty.
    std::vector<std::string> validated() const
    {
        std::vector<std::string> lines;
        std::ifstream in(log());
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    // Creating the chooser already builds the list and validates pending units, so a test
    // registers its units before calling this. The chooser is wired to the fixture's own tables,
    // button and editor.
    std::shared_ptr<EffectChooser> chooser()
    {
        auto made = EffectChooser::create();
        made->awakeFromNib(&categoryTable, &effectTable, &addButton, nullptr, &editor);
        return made;
    }
    void selectGroup(EffectChooser& c, const QString& group)
    {
        // A group that is not listed gives -1. The assertion then leaves this helper but not the
        // calling test, which carries on with the previous selection.
        const int row = int(c.categories().indexOf(group));
        ASSERT_GE(row, 0) << group.toStdString();
        c.shouldSelectRow(&categoryTable, row);
    }
    QStringList namesIn(EffectChooser& c, const QString& group)
    {
        QStringList names;
        for (const auto& info : c.audioUnitInfosForCategory(group))
            names << info->displayName();
        return names;
    }

    // The two folders are declared first and so destroyed last, after the tables, the button and
    // the editor.
    lwtest::ScratchDir m_cacheHome;
    lwtest::ScratchDir m_scratch;
    std::shared_ptr<Configuration> m_configuration = Configuration::create();
    effecttest::Registry registry;
    AppKit::TableView categoryTable;
    AppKit::TableView effectTable;
    QPushButton addButton;
    RecordingEditor editor;
};

using Table = std::vector<AUChannelInfo>;

TEST_F(EffectChooserTest, FirstBuildValidatesPendingUnitsAndGroupsTheUsableOnes)
{
    registry.add('aufx', 151, 'KVRO', "Vardane: Room", Table { { 2, 2 } });
    registry.add('aufx', 'xdly', 'vrdn', "Vardane: Tape Delay", Table { { -1, -1 } });
    registry.add('aufx', 'zeta', 'zeta', "zeta: Widener", Table { { 2, 2 } });
    registry.add('aufx', 'good', 'Acme', "Acme: Phaser", Table {});
    // A six-channel unit is listed although the row has two channels: the row's width decides
    // whether an entry is enabled, not whether it is listed. The one-channel unit below is
    // validated too but left out of its group.
    registry.add('aufx', 'bass', 'Acme', "Acme: AUBass", Table { { 6, 6 } });
    registry.add('aufx', 'mono', 'Acme', "Acme: Mono", Table { { 1, 1 } });
    registry.add('aufx', 'Fail', 'Acme', "Acme: Broken", Table { { 2, 2 } });
    registry.add('aumf', 'midi', 'Acme', "Acme: Not an effect", Table { { 2, 2 } });

    const auto c = chooser();
    EXPECT_EQ(QStringList({ "ReverbEffectCategory", "Acme", "Mac OS", "zeta" }), c->categories());
    EXPECT_EQ(QStringList({ "Bass", "Phaser" }), namesIn(*c, QStringLiteral("Acme")));
    EXPECT_EQ(QStringList({ "Room" }), namesIn(*c, QStringLiteral("ReverbEffectCategory")));
    EXPECT_EQ(QStringList({ "Tape Delay" }), namesIn(*c, QStringLiteral("Mac OS")));

    // The white-listed unit is never validated; the failed one is disabled for this host.
    std::vector<std::string> seen = validated();
    // The order of validation is not part of the check. Sorting by character code puts the capital
    // in "Fail" ahead of the lower-case subtypes.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ((std::vector<std::string> { "Fail", "bass", "good", "mono", "xdly", "zeta" }), seen);
    const auto failed = XAUCache::sharedAUCache()->audioUnitWithType('aufx', 'Fail', 'Acme');
    ASSERT_TRUE(failed);
    EXPECT_TRUE(failed->isDisabled());

    // A later build walks the same units without validating them again.
    c->markNeedsReload();
    c->reloadChooserIfNecessary();
    // The count stays at six, so the failed unit is not tried again either.
    EXPECT_EQ(6u, validated().size());
    EXPECT_EQ(4, c->numberOfRowsInTableView(&categoryTable));
}

TEST_F(EffectChooserTest, OutputBusEnablesUnitsThatSeveralInstancesCanServe)
{
    registry.add('aufx', 'ster', 'Acme', "Acme: Stereo", Table { { 2, 2 } });
    registry.add('aufx', 'surr', 'Acme', "Acme: Surround", Table { { 6, 6 } });
    const auto c = chooser();
    selectGroup(*c, QStringLiteral("Acme"));
    auto enabledRows = [&](int channels) {
        // The width is changed on the row itself with no reload, so the chooser has to read it
        // afresh for each cell it displays.
        static_cast<OutputBus*>(editor.row.get())->setNumberOfChannels(channels);
        std::vector<bool> enabled;
        for (int row = 0; row < 2; ++row) {
            AppKit::Cell cell;
            c->willDisplayCell(&effectTable, cell, nullptr, row);
            enabled.push_back(cell.isEnabled());
        }
        return enabled;
    };
    // Eight channels are four stereo instances but no whole number of six-channel ones. Twelve are
    // six stereo instances or two surround ones, so both rows are enabled.
    EXPECT_EQ((std::vector<bool> { true, false }), enabledRows(8));
    EXPECT_EQ((std::vector<bool> { true, true }), enabledRows(12));
}

TEST_F(EffectChooserTest, AddingValidatesTheUnitEachTimeAndAppendsItToTheRow)
{
    registry.add('aufx', 'ster', 'Acme', "Acme: Stereo", Table { { 2, 2 } });
    const auto c = chooser();
    selectGroup(*c, QStringLiteral("Acme"));
    const size_t validatedAtBuild = validated().size();

    c->addEffect(); // nothing selected
    EXPECT_TRUE(editor.added.empty());
    effectTable.selectRow(0);
    // The selection callback is called by hand; it brings the button's state up to date. A
    // disabled button would ignore the simulated click below.
    c->selectionDidChange(&effectTable);
    EXPECT_TRUE(addButton.isEnabled());
    QTest::mouseClick(&addButton, Qt::LeftButton);
    c->effectDoubleClick(&effectTable);
    ASSERT_EQ(2u, editor.added.size());
    EXPECT_EQ(QStringLiteral("Stereo"), editor.added[0].effect->name());
    EXPECT_EQ(OSType('ster'), editor.added[0].effect->componentDescription().componentSubType);
    EXPECT_EQ(-1, editor.added[0].index);
    EXPECT_TRUE(editor.added[0].checkForDuplicates);
    // One add came from the button and one from the double click, and each ran the validator once
    // more, even though the unit had already passed during the build.
    EXPECT_EQ(validatedAtBuild + 2, validated().size());

    c->setCanAddEffects(false);
    c->selectionDidChange(&effectTable);
    EXPECT_FALSE(addButton.isEnabled());
    // A direct call goes round the disabled button, so this shows that addEffect itself refuses as
    // well.
    c->addEffect();
    EXPECT_EQ(2u, editor.added.size());
}

TEST_F(EffectChooserTest, AUnitThatFailsItsNewValidationIsNotAdded)
{
    registry.add('aufx', 'ster', 'Acme', "Acme: Stereo", Table { { 2, 2 } });
    const auto c = chooser();
    const LoopEffect unknown(QStringLiteral("X"), ComponentDescription { 'aufx', 'none', 'Acme', 0, 0 });
    const LoopEffect noiseRemover(QStringLiteral("X"), ComponentDescription { 'aufx', 'nzfr', 'vrdn', 0, 0 });
    EXPECT_FALSE(c->canInstantiateEffect(unknown));
    EXPECT_TRUE(c->canInstantiateEffect(noiseRemover)); // the platform's own unit, never listed
}

TEST_F(EffectChooserTest, DragCarriesTheRowAsAPropertyList)
{
    registry.add('aufx', 'aaaa', 'Acme', "Acme: A", Table {});
    registry.add('aufx', 'bbbb', 'Acme', "Acme: B", Table {});
    const auto c = chooser();
    selectGroup(*c, QStringLiteral("Acme"));
    QMimeData data;
    EXPECT_FALSE(c->writeRows(&categoryTable, { 0 }, &data));
    // The rows are passed as 1, 0 and the property list holds Row 1: the first row given is
    // carried, not the lowest, and the other is dropped.
    ASSERT_TRUE(c->writeRows(&effectTable, { 1, 0 }, &data));
    const QByteArray bytes = data.data(AppKit::MIMETypeForPasteboardType(kEffectChooserDragType));
    ASSERT_TRUE(bytes.startsWith("bplist00"));
    // Both Core Foundation objects come from create functions, so the caller owns them and the
    // scoped holders release them.
    CFScoped<CFDataRef> cf(Foundation::createCFData(bytes));
    CFScoped<CFPropertyListRef> plist(CFPropertyListCreateWithData(nullptr, cf.get(), 0, nullptr, nullptr));
    EXPECT_EQ((QVariantMap { { "Row", 1 } }), Foundation::toQVariant(plist.get()).toMap());
}

TEST_F(EffectChooserTest, MissingEffectsAreLookedForByGroup)
{
    registry.add('aufx', 'ster', 'Acme', "Acme: Stereo", Table { { 2, 2 } });
    registry.add('aufx', 'mono', 'Mono', "Mono: Only", Table { { 1, 1 } });
    registry.add('aufx', 'lone', 'zzzz', "Lone", Table { { 2, 2 } });
    const auto c = chooser();
    const struct {
        ComponentDescription description;
        bool missing;
    } cases[] = {
        { { 'aufx', 'ster', 'Acme', 0, 0 }, false },
        { { 'aufx', 'xxxx', 'Acme', 0, 0 }, true }, // not installed
        { { 'aufx', 'mono', 'Mono', 0, 0 }, true }, // installed, but its group is empty
        { { 'aufx', 'lone', 'zzzz', 0, 0 }, false }, // an "Other" manufacturer is never missing
    };
    for (const auto& test : cases)
        EXPECT_EQ(test.missing, c->effectIsMissing(LoopEffect(QStringLiteral("E"), test.description)))
            << test.description.componentSubType;
    EXPECT_FALSE(c->effectIsMissing(LoopSendEffect()));
}

TEST_F(EffectChooserTest, ProgressAppearsOnlyAfterThreeSeconds)
{
    registry.add('aufx', 'aaaa', 'Acme', "Acme: First", Table {});
    registry.add('aufx', 'bbbb', 'Acme', "Acme: Second", Table {});
    registry.add('aufx', 'cccc', 'Acme', "Acme: Third", Table {});
    double seconds = 0;
    // Every reading moves the clock on by half a second, so elapsed time depends on how often the
    // build asks and not on the speed of the machine.
    EffectChooser::setClockForTesting([&] { return seconds += 0.5; });
    const auto quick = chooser();
    EXPECT_TRUE(quick->lastProgressMessage().isEmpty());

    seconds = 0;
    // Two readings after the first make 3.2 seconds, just past the limit. The units were validated
    // by the first build, so walking them is enough to report progress.
    EffectChooser::setClockForTesting([&] { return seconds += 1.6; });
    quick->markNeedsReload();
    quick->reloadChooserIfNecessary();
    EXPECT_EQ(QStringLiteral("Acme: Third                3/3"), quick->lastProgressMessage());
}

TEST_F(EffectChooserTest, OnlyEffectUnitsMayBeManaged)
{
    registry.add('aufx', 'aaaa', 'Acme', "Acme: First", Table {});
    const auto c = chooser();
    std::vector<QString> failures;
    Foundation::AssertionHandler::currentHandler().setHandler(
        [&](const QString&, int, const QString& text) { failures.push_back(text); });
    const auto unit = XAUCache::sharedAUCache()->audioUnitWithType('aufx', 'aaaa', 'Acme');
    ASSERT_TRUE(unit);
    EXPECT_EQ(true, c->xaucacheShouldManageFoundAudioUnit(*unit));
    Foundation::AssertionHandler::currentHandler().setHandler({});
    EXPECT_TRUE(failures.empty());
}

TEST_F(EffectChooserTest, MenusOfferEveryGroupWithTheSeparatorAfterTheCategories)
{
    for (int subtype : { 147, 163, 154, 173, 139, 162, 182, 239, 145, 159, 249, 151, 999, 183 })
        registry.add('aufx', OSType(subtype), 'KVRO', "Vardane: Unit", Table { { 2, 2 } });
    // The only KVRO unit with a name of its own, so the triggered menu entry can be told from its
    // neighbour in the same category.
    registry.add('aufx', 185, 'KVRO', "Vardane: Flanger", Table { { 2, 2 } });
    registry.add('aufx', 'ster', 'Acme', "Acme: Stereo", Table { { 2, 2 } });
    const auto c = chooser();
    ASSERT_EQ(13, c->categories().indexOf(QStringLiteral("Acme"))); // after the thirteen categories

    auto titles = [](QMenu& menu) {
        QStringList made;
        for (QAction* a : menu.actions())
            made << (a->isSeparator() ? QStringLiteral("-") : a->text());
        return made;
    };
    QMenu realtime;
    std::shared_ptr<AudioUnitInfo> chosen;
    c->addStandardEffectsMenusToMenu(
        &realtime, [&](const auto& info) { chosen = info; }, true);
    // The categories take places 0 to 12, the separator 13 and the first manufacturer 14. Reading
    // with value() gives an empty string past the end, so a menu that is too short fails the
    // comparison and does not crash.
    EXPECT_EQ(QStringLiteral("-"), titles(realtime).value(13));
    EXPECT_EQ(QStringLiteral("Meters"), titles(realtime).value(7));
    EXPECT_EQ(QStringLiteral("Acme"), titles(realtime).value(14));
    QMenu* modulation = realtime.actions().value(8)->menu();
    ASSERT_TRUE(modulation);
    ASSERT_EQ(2, modulation->actions().size());
    // Triggering the action runs the callback without the menu being shown.
    modulation->actions().value(0)->trigger();
    ASSERT_TRUE(chosen);
    EXPECT_EQ(QStringLiteral("Flanger"), chosen->displayName());

    QMenu offline;
    c->addStandardEffectsMenusToMenu(&offline, {}, false);
    EXPECT_FALSE(titles(offline).contains(QStringLiteral("Meters")));
    // Without Meters twelve categories remain, at places 0 to 11, so the separator moves from 13
    // to 12 and the entries that followed Meters move up by one.
    EXPECT_EQ(QStringLiteral("-"), titles(offline).value(12));
    QMenu* pitch = offline.actions().value(8)->menu();
    ASSERT_TRUE(pitch);
    EXPECT_EQ(QStringLiteral("Pitch"), offline.actions().value(8)->text());
    EXPECT_EQ(1, pitch->actions().size()); // the 249 unit is left out off line
}

} // namespace
