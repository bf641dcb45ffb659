// The windows' device settings through Configuration: the output-channel menu for devices of
// several widths and for buses the device lacks, the model's buses brought in step with the
// engine's, the device notice, the MIDI destination list and the typed time code.
#include "MatchMakerSupport.h"

#include <OutputBus.h>
#include <PreferenceKeys.h>
#include <ZodiZerivazeriz.h>

#include <AppKit/Menu.h>
#include <Foundation/NotificationCenter.h>
#include <Tessakit/DEZedControls.h>

using namespace mmtest;

namespace
{

using Titles = std::vector<std::string>;

// Texts come in menu order, so comparing with a Titles list checks order and count as well as
// wording. The menu must not be null.
Titles titlesOf(const QMenu* menu)
{
    Titles titles;
    for (const QAction* item : menu->actions())
        titles.push_back(item->text().toStdString());
    return titles;
}

// Null means either that no item carries the represented string or that the item found has no
// submenu. Callers that pass the result to titlesOf need a real menu.
QMenu* submenu(const QMenu& menu, const char* represented)
{
    const int index = AppKit::indexOfMenuItemWithRepresentedObject(&menu, QString::fromLatin1(represented));
    return index < 0 ? nullptr : menu.actions()[index]->menu();
}

// An engine whose output channel count a test can change at will. The count is read on each call,
// so a new value of jacks counts from the next menu build.
class JacksEngine : public FakeEngine
{
public:
    using FakeEngine::FakeEngine;
    std::uint32_t numberOfOutputJacks() override { return jacks; }
    std::uint32_t jacks = 2;
};

class DevicesTests : public FrameworkTest
{
public:
    CallLog builds;

protected:
    // The base class has to run first, because configuration and model are used here. Base channel
    // -1 puts the first bus on no channels, so it adds no missing entries to the menus unless a
    // test moves it.
    void SetUp() override
    {
        FrameworkTest::SetUp();
        auto* jacksEngine = new JacksEngine(log);
        configuration->matchMaker()->setEngine(loop::IEngineRef(jacksEngine));
        engine = jacks = jacksEngine;
        model->outputBusAtIndex(0)->setBaseChannel(-1);
    }
    // A plain pointer beside the reference given to the match maker. It does not keep the engine
    // alive, so leave it alone once the engine is replaced.
    JacksEngine* jacks = nullptr;
};

TEST(OutputMenuTitles, CountBaseAndMissingJacks)
{
    struct Case {
        int base, count;
        bool hasJacks;
        const char* title;
    };
    // Bases count from 0 and titles from 1: base 4 with 6 channels runs from 5 to 4 + 6 = 10. Two
    // channels are joined by a comma, more by a dash, and a count of 0 reads as one channel.
    const Case cases[] = {
        { 4, 6, true, "5 - 10" },
        { 0, 2, true, "1, 2" },
        { 3, 1, false, "4 (missing)" },
        { 8, 2, false, "9, 10 (missing)" },
        { 0, 0, true, "1" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(
            Configuration::outputMenuTitleForBaseChannel(c.base, c.count, c.hasJacks).toStdString(), c.title)
            << c.base << " " << c.count;
}

TEST_F(DevicesTests, TheOutputMenuOffersEveryGroupTheDeviceHas)
{
    struct Case {
        std::uint32_t jacks;
        Titles surround, stereo, mono;
    };
    // Groups are rounded up to cover every channel. With 11 channels, surround has two groups and
    // stereo six, so both reach channel 12, while mono stops at 11. Even a two-channel device
    // offers "1 - 6"; a device with no channels offers nothing.
    const Case cases[] = {
        { 2, { "1 - 6" }, { "1, 2" }, { "1", "2" } },
        { 6, { "1 - 6" }, { "1, 2", "3, 4", "5, 6" }, { "1", "2", "3", "4", "5", "6" } },
        { 11, { "1 - 6", "7 - 12" }, { "1, 2", "3, 4", "5, 6", "7, 8", "9, 10", "11, 12" },
            { "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11" } },
        { 0, {}, {}, {} },
    };
    // One menu serves all the cases, so each setup has to replace the items of the one before.
    // Otherwise the count of four would grow.
    DEZedMenu menu;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.jacks);
        jacks->jacks = c.jacks;
        configuration->setupOutputJacksMenu(&menu);
        ASSERT_EQ(menu.actions().size(), 4);
        EXPECT_EQ(AppKit::representedObject(menu.actions()[0]).toInt(), -1) << "none";
        // Stops the test here, since titlesOf would follow a null pointer if a submenu were
        // absent.
        ASSERT_TRUE(submenu(menu, "surround") && submenu(menu, "stereo") && submenu(menu, "mono"));
        EXPECT_EQ(titlesOf(submenu(menu, "surround")), c.surround);
        EXPECT_EQ(titlesOf(submenu(menu, "stereo")), c.stereo);
        EXPECT_EQ(titlesOf(submenu(menu, "mono")), c.mono);
        EXPECT_FALSE(AppKit::autoenablesItems(&menu));
    }
    // Each item is represented by its base channel.
    jacks->jacks = 6;
    configuration->setupOutputJacksMenu(&menu);
    QMenu* stereo = submenu(menu, "stereo");
    // The stereo items stand for bases 0, 2 and 4, so base 4 is at index 2.
    EXPECT_EQ(AppKit::indexOfMenuItemWithRepresentedObject(stereo, 4), 2);
}

TEST_F(DevicesTests, ABusOnChannelsTheDeviceLacksAddsItsChoicesMarkedMissing)
{
    struct Case {
        const char* what;
        int base, channels;
        Titles stereo, mono;
    };
    // Base 8 with two channels lies beyond a two-channel device: stereo gains the pair and mono
    // gains each channel singly. Base -1 adds nothing, and neither does a pair the device has.
    const Case cases[] = {
        { "stereo on 9 and 10", 8, 2, { "1, 2", "9, 10 (missing)" },
            { "1", "2", "9 (missing)", "10 (missing)" } },
        { "no channels", -1, -1, { "1, 2" }, { "1", "2" } },
        { "on the device", 0, 2, { "1, 2" }, { "1", "2" } },
    };
    jacks->jacks = 2;
    DEZedMenu menu;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto bus = model->outputBusAtIndex(0);
        bus->setBaseChannel(c.base);
        bus->setNumberOfChannels(c.channels);
        // The flag is false in every case, so only the channels decide whether entries are added.
        // The last case shows that the flag alone adds none.
        bus->setHasJacks(false);
        configuration->setupOutputJacksMenu(&menu);
        EXPECT_EQ(titlesOf(submenu(menu, "stereo")), c.stereo);
        EXPECT_EQ(titlesOf(submenu(menu, "mono")), c.mono);
        EXPECT_EQ(titlesOf(submenu(menu, "surround")), Titles { "1 - 6" });
    }
}

TEST_F(DevicesTests, WithoutAnEngineOnlyTheNoneItemAndEmptySubmenusRemain)
{
    // Without a model there is no bus whose channels could appear as missing entries.
    configuration->setCurrentModel(nullptr);
    configuration->matchMaker()->setEngine({});
    EXPECT_EQ(configuration->numberOfOutputJacks(), 0u);
    DEZedMenu menu;
    // This item must be gone afterwards: none plus three submenus makes four, and a leftover would
    // make five.
    menu.addAction(QStringLiteral("stale"));
    configuration->setupOutputJacksMenu(&menu);
    ASSERT_EQ(menu.actions().size(), 4);
    for (const char* group : { "surround", "stereo", "mono" })
        EXPECT_EQ(titlesOf(submenu(menu, group)), Titles {}) << group;
}

TEST_F(DevicesTests, CheckingTheJacksCopiesTheEngineBusesIntoTheModel)
{
    configuration->setCurrentModel(nullptr);
    configuration->matchMaker()->setEngine({});
    auto* manager = new RecordingManager(builds);
    configuration->matchMaker()->setEngineManager(loop::IEngineManagerRef(manager));
    SampleModel sample = busModel();
    configuration->setCurrentModel(sample.model.get());
    // Setting the model made the manager build an engine, whose buses are changed below.
    ASSERT_TRUE(manager->last);

    struct Case {
        std::int32_t bus;
        bool connected;
        std::uint32_t first;
        int base, channels;
    };
    // A bus that is not connected ends with -1 for both base and width. Bus 1 starts at engine
    // channel 4, so its model bus gets base 4 and two channels.
    const Case cases[] = { { 0, false, 0, -1, -1 }, { 1, true, 4, 4, 2 }, { 2, true, 0, 0, 2 } };
    // All the engine's buses are changed before the single check, which must bring every one of
    // them into the model.
    for (const Case& c : cases) {
        auto* fakeBus = dynamic_cast<FakeOutputBus*>(configuration->getOutputBusForRow(c.bus).get());
        ASSERT_TRUE(fakeBus);
        fakeBus->connected = c.connected;
        fakeBus->first = c.first;
    }
    configuration->checkOutputJacks();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bus);
        auto bus = sample.model->outputBusAtIndex(std::uint32_t(c.bus));
        EXPECT_EQ(bus->baseChannel(), c.base);
        EXPECT_EQ(bus->numberOfChannels(), c.channels);
        EXPECT_EQ(bus->hasJacks(), c.connected);
    }
    // The sample model dies with this body while the fixture's configuration lives on, so it is
    // detached first.
    configuration->setCurrentModel(nullptr);
    configuration->matchMaker()->setEngineManager({});
}

TEST_F(DevicesTests, ChoosingADeviceSaysSoOnceAndTheMIDIListStartsWithNone)
{
    int notices = 0;
    Foundation::NotificationCenter::defaultCenter().addObserver(this, kEngineDefaultOutputDeviceNotification,
        nullptr, [&](const Foundation::Notification&) { ++notices; });
    configuration->setOutputDevice(7);
    EXPECT_EQ(notices, 1);
    // Choosing the same device again still posts a notice: there is one for each call, not one for
    // each change.
    configuration->setOutputDevice(7);
    EXPECT_EQ(notices, 2);
    // The observer writes to a local variable by reference, so it must be gone before the test
    // returns.
    Foundation::NotificationCenter::defaultCenter().removeObserver(this);

    EXPECT_EQ(configuration->getMIDIOutputPortNames(), QStringList { QStringLiteral("None") });
    EXPECT_EQ(configuration->getIndexFromPortID(12345), -1);
    EXPECT_FALSE(configuration->syncedToMIDIClock());
}

TEST(MIDITimeCodeCheck, TypedTextIsReadAndWrittenBackAtThePreferredRate)
{
    ZodiZerivazeriz::initializeDefaults();
    struct Case {
        std::int64_t rate;
        const char* typed;
        const char* expected;
    };
    // Dots are accepted and written back as colons. At rate 29 the semicolon before the frames is
    // kept. Frames 24 at rate 25 and 29 at rate 30 are the highest those rates have, and they pass
    // unchanged.
    const Case cases[] = {
        { 24, "01:02:03:04", "01:02:03:04" },
        { 25, "01.02.03.24", "01:02:03:24" },
        { 29, "00:10:00;00", "00:10:00;00" },
        { 30, "00:00:59:29", "00:00:59:29" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        // The check takes only the text and finds the rate in the preferences, so the rate has to
        // be stored before each call.
        ZodiZerivazeriz::setInt(c.rate, kMIDITimeCodeFrameRateKey);
        EXPECT_EQ(Configuration::validateMTCString(QString::fromLatin1(c.typed)).toStdString(), c.expected);
    }
}

} // namespace
