// Effect descriptions: display names, names and manufacturers, channel capability, categories and
// group order, component keys, the processing-unit channel walk, and the effects cache written,
// read back and checked against the installed units.

#include "AudioUnitInfo.h"
#include "AudioUnitInfoManager.h"

#include "EffectTestUnits.h"
#include "UnwrittenPipe.h"

#include <CNSExceptionBridge.h>
#include <Configuration.h>

#include <Foundation/AssertionHandler.h>
#include <TestScratch.h>
#include <ToolOutput.h>
#include <WidgetsTestApp.h>

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QRegularExpression>

#include <fstream>

namespace
{

// The type is fixed to 'aufx' and both flag fields are zero; the component keys and the archived
// bytes expected further down depend on this.
ComponentDescription effect(OSType subtype, OSType maker)
{
    return { kAudioUnitType_Effect, subtype, maker, 0, 0 };
}

// The default maker 'zzzz' has no entry in the manufacturer table, so the maker's name is taken
// from the component name unless a test passes a known code.
std::shared_ptr<AudioUnitInfo> info(const char* name, OSType subtype = 'test', OSType maker = 'zzzz')
{
    return std::make_shared<AudioUnitInfo>(effect(subtype, maker), QString::fromUtf8(name), QString());
}

class EffectUITest : public ::testing::Test
{
protected:
    // The shared manager is static state that outlives a test, so it is reset before and after;
    // otherwise a manager made or destroyed by one test would be seen by the next.
    void SetUp() override
    {
        lwtest::widgetsApp();
        AudioUnitInfoManager::resetSharedInstanceForTesting();
    }
    void TearDown() override { AudioUnitInfoManager::resetSharedInstanceForTesting(); }
};

using AudioUnitInfoTest = EffectUITest;

TEST_F(AudioUnitInfoTest, DisplayNamesDropPrefixesAndSuffixesAndTakeTheTable)
{
    // The maker part up to the colon goes first, then a leading "AU" unless nothing else is left.
    // The longer prefix is dropped only together with the "Generator" suffix: "Sonavex Pro Noise"
    // stays whole, while "Pink Generator" loses its suffix alone. "AUMatrixReverb" shows the table
    // at work, since dropping "AU" would give "MatrixReverb" without the blank.
    const struct {
        const char* componentName;
        const char* shown;
    } cases[] = {
        { "Maker: AUDelay", "Delay" }, { "Maker: AU", "AU" }, { "Maker: AUX", "X" },
        { "Maker: Sonavex Pro Noise Generator", "Noise" },
        { "Maker: Sonavex Pro Noise", "Sonavex Pro Noise" }, { "Maker: Pink Generator", "Pink" },
        { "Maker: Sonavex Pro  Generator", "Sonavex Pro " }, // nothing after the prefix: kept
        { "Maker: AUMatrixReverb", "Matrix Reverb" }, // the display-name table wins
    };
    for (const auto& c : cases)
        EXPECT_EQ(QString::fromUtf8(c.shown), info(c.componentName)->displayName()) << c.componentName;
}

TEST_F(AudioUnitInfoTest, NamesAndManufacturersComeFromTheComponentName)
{
    // The component name is split at its first colon, so "A: B: C" gives the maker "A" and the
    // name "B: C". Without a colon the whole text is the name and the maker is "Other". A known
    // maker code changes only the manufacturer, never the name, in these rows.
    const struct {
        const char* componentName;
        OSType maker;
        const char* name;
        const char* manufacturer;
    } cases[] = {
        { "Acme: Phaser", 'zzzz', "Phaser", "Acme" },
        { "Phaser", 'zzzz', "Phaser", "Other" },
        { "Acme: Phaser", 'emvr', "Phaser", "Emvoro" }, // a code the table knows wins
        { "Acme: Phaser", 'KVRO', "Phaser", "Vardane" }, // set after the table is read
        { "Acme:Phaser", 'zzzz', "Phaser", "Acme" }, // no blank: the name starts after the colon
        { "Acme:", 'zzzz', "Acme:", "Acme" }, // a colon at the end keeps the whole name
        { "A: B: C", 'zzzz', "B: C", "A" },
    };
    for (const auto& c : cases) {
        const auto made = info(c.componentName, 'test', c.maker);
        EXPECT_EQ(QString::fromUtf8(c.name), made->name()) << c.componentName;
        EXPECT_EQ(QString::fromUtf8(c.manufacturer), made->manufacturer()) << c.componentName;
    }
}

TEST_F(AudioUnitInfoTest, ChannelCapabilityFollowsTheTable)
{
    using Table = std::vector<AUChannelInfo>;
    // Entries are input and output counts. { -1, -1 } takes any count as long as both sides are
    // equal, so 2 in and 1 out fails; { -1, -2 } lets the sides differ, so 1 in and 2 out passes;
    // { 1, -1 } takes one input and any output count. { 2, 2 } also accepts 4 and 4, but { 1, 1 }
    // does not accept 2 and 2: a mono unit has to be hosted several times for that, which the
    // second table covers.
    const struct {
        Table table;
        unsigned in, out;
        bool direct;
    } cases[] = {
        { { { -1, -1 } }, 1, 1, true },
        { { { -1, -1 } }, 2, 2, true },
        { { { -1, -1 } }, 6, 6, true },
        { { { -1, -1 } }, 2, 1, false },
        { { { 1, 1 } }, 1, 1, true },
        { { { 1, 1 } }, 2, 2, false },
        { { { 2, 2 } }, 4, 4, true },
        { { { 2, 2 } }, 1, 1, false },
        { { { 3, 3 } }, 3, 3, false }, // odd inputs above 1 are refused
        { { { -1, -1 } }, 5, 5, false },
        { {}, 5, 5, true }, // unless the table is empty
        { {}, 2, 1, true },
        { { { 1, -2 } }, 1, 2, false },
        { { { -1, -2 } }, 1, 2, true },
        { { { -1, -1 } }, 1, 2, false },
        { { { 1, -1 } }, 1, 2, true },
        { { { 6, 6 } }, 6, 6, true },
    };
    for (const auto& c : cases) {
        const auto made = info("M: U");
        made->setChannelInfo(c.table);
        EXPECT_EQ(c.direct, made->canProcessInputChannels(c.in, c.out)) << c.in << "/" << c.out;
    }

    // Here several instances may share the channels, so the count has to divide evenly: { 6, 6 }
    // covers 12 with two instances but cannot cover 8. A mono unit now reaches 2 and 8, yet 3 is
    // still refused, as odd counts above 1 are.
    const struct {
        Table table;
        unsigned count;
        bool hosted;
    } hosted[] = {
        { { { 1, 1 } }, 2, true },
        { { { 1, 1 } }, 8, true },
        { { { 1, 1 } }, 3, false },
        { { { 1, 1 } }, 1, true },
        { { { 2, 2 } }, 8, true },
        { { { 6, 6 } }, 8, false },
        { { { 6, 6 } }, 12, true },
        { { { 2, 2 } }, 12, true },
    };
    for (const auto& c : hosted) {
        const auto made = info("M: U");
        made->setChannelInfo(c.table);
        EXPECT_EQ(c.hosted, made->canProcessChannelsMultipleHosted(c.count)) << c.count;
    }
}

// What is read back can be less than what was set, because for certain subtypes of this maker the
// claims are cut down. Entries are zeroed in place and not removed, so the indexes and the size of
// the table stay as they were.
TEST_F(AudioUnitInfoTest, OverstatedTablesAreRestrictedBySubtype)
{
    // For subtype 240 the stereo entry survives and the mono entry becomes { 0, 0 }.
    const auto meter = info("M: Meter", 240, 'KVRO');
    meter->setChannelInfo({ { 2, 2 }, { 1, 1 } });
    ASSERT_EQ(2u, meter->channelInfo().size());
    EXPECT_EQ(2, meter->channelInfo()[0].inChannels);
    EXPECT_EQ(2, meter->channelInfo()[0].outChannels);
    EXPECT_EQ(0, meter->channelInfo()[1].inChannels);
    EXPECT_EQ(0, meter->channelInfo()[1].outChannels);

    // For subtype 265 only the output side is cleared: { 6, 2 } reads back as { 6, 0 }.
    const auto surround = info("M: Surround", 265, 'KVRO');
    surround->setChannelInfo({ { 6, 2 } });
    EXPECT_EQ(6, surround->channelInfo()[0].inChannels);
    EXPECT_EQ(0, surround->channelInfo()[0].outChannels);
}

TEST_F(AudioUnitInfoTest, CategoriesOfThePlatformEffectsOnly)
{
    // Subtype and maker are matched together. Number 151 is a reverb under 'KVRO' but falls back
    // to the specialized category under 'vrdn' and 'zzzz', and so does 999, which is unknown even
    // under 'KVRO'.
    const struct {
        OSType subtype, maker;
        std::int32_t category;
    } cases[] = {
        { 151, 'KVRO', kReverbEffectCategory },
        { 147, 'KVRO', kDelayEffectCategory },
        { 240, 'KVRO', kMetersEffectCategory },
        { 185, 'KVRO', kModulationEffectCategory },
        { 265, 'KVRO', kUtilityEffectCategory },
        { 999, 'KVRO', kSpecializedEffectCategory },
        { 'nrvb', 'vrdn', kReverbEffectCategory },
        { 'atft', 'vrdn', kFilterEffectCategory },
        { 151, 'vrdn', kSpecializedEffectCategory },
        { 151, 'zzzz', kSpecializedEffectCategory },
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.category, info("M: U", c.subtype, c.maker)->category()) << c.subtype;
}

TEST_F(AudioUnitInfoTest, GroupsSortCategoriesFirstThenNames)
{
    // The result is -1, 0 or 1. Category names come before other names, so "UtilityEffectCategory"
    // precedes "aaa" although u follows a. Other names compare without regard to case: "Mac OS"
    // sorts after "acme", where a plain character comparison would put the capital M first, and
    // "acme" equals "ACME".
    const struct {
        const char* a;
        const char* b;
        int order;
    } cases[] = {
        { "ReverbEffectCategory", "DelayEffectCategory", 1 },
        { "ReverbEffectCategory", "Mac OS", -1 },
        { "Mac OS", "Zeta", -1 },
        { "Mac OS", "acme", 1 },
        { "acme", "ACME", 0 },
        { "UtilityEffectCategory", "aaa", -1 },
        { "Zeta", "Zeta", 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.order, effectCategoryCompare(QString::fromUtf8(c.a), QString::fromUtf8(c.b)))
            << c.a << " " << c.b;
}

TEST_F(AudioUnitInfoTest, ComponentKeysJoinTheThreeCodes)
{
    // These keys index infoDictionary. A subtype of four printable characters is written as those
    // characters, but the small number 185 is written in decimal, so a key is not always twelve
    // characters long and cannot be cut at fixed places.
    EXPECT_EQ(
        QStringLiteral("aufxdelyabcd"), AudioUnitInfoManager::descriptionAsString(effect('dely', 'abcd')));
    EXPECT_EQ(QStringLiteral("aufx185abcd"), AudioUnitInfoManager::descriptionAsString(effect(185, 'abcd')));
}

TEST_F(AudioUnitInfoTest, ProcessingUnitChannelWalk)
{
    using Table = std::vector<AUChannelInfo>;
    // The walk carries one channel count along the table. With { 1, 1 }, { 2, 2 } it ends at 2, so
    // 2 passes and 3 fails; with the entries swapped it ends at 1 and 2 fails. { -2, -1 } works as
    // a wildcard too and admits 4, whereas { -1, -3 } does not open the unit to 2. An empty table
    // matches a count of 0, and a unit without a table does not support 1.
    const struct {
        std::optional<Table> table;
        unsigned count;
        bool supported;
    } cases[] = {
        { Table { { 1, 1 }, { 2, 2 } }, 2, true },
        { Table { { 1, 1 }, { 2, 2 } }, 3, false },
        { Table { { 2, 2 }, { 1, 1 } }, 2, false }, // the last positive entry counts
        { Table { { 2, 2 }, { -1, -1 } }, 8, true }, // a wildcard entry ends the walk
        { Table { { 8, 8 }, { -1, -3 } }, 2, false },
        { Table { { -2, -1 } }, 4, true },
        { Table {}, 0, true },
        { std::nullopt, 1, false },
    };
    for (const auto& c : cases) {
        // The registry is made inside the loop because the rows register the same three codes with
        // different tables; one row's unit must not answer for the next.
        effecttest::Registry registry;
        registry.add('aufc', 'tmpt', 'vrdn', "Vardane: Stretch", c.table);
        EXPECT_EQ(c.supported, AudioUnitInfoManager::canSupportChannelCount(c.count, 0)) << c.count;
    }
    // The second argument selects the unit: 0 finds the one registered in the loop, while 5 and 7
    // ask for units that were never registered.
    EXPECT_FALSE(AudioUnitInfoManager::canSupportChannelCount(2, 5)); // no such unit installed
    EXPECT_FALSE(AudioUnitInfoManager::canSupportChannelCount(2, 7));
}

// Runs the cache against a real file. GoogleTest builds a new fixture for each test, so the
// folder, the registered units and the configuration are made afresh and no cache file carries
// over.
class EffectsCacheTest : public EffectUITest
{
protected:
    void SetUp() override
    {
        EffectUITest::SetUp();
        InstallCNSExceptionBridge();
        // Loading a cache requires a live configuration; without one a reader reports a failure
        // and stays empty, so it is made before any manager.
        m_configuration = Configuration::create();
    }
    QString cachePath() const { return QString::fromStdString((m_scratch / "EffectsCache.plist").string()); }

    lwtest::ScratchDir m_scratch;
    std::shared_ptr<Configuration> m_configuration;
    effecttest::Registry registry;
};

TEST_F(EffectsCacheTest, DescriptionsComeBackWhileTheirUnitsStayTheSame)
{
    // Four units, one for each outcome: unchanged, replaced by a newer version, uninstalled, and
    // registered with version 0. Only the first is expected back.
    Component kept = registry.add(
        'aufx', 'dely', 'abcd', "Acme: Echo", std::vector<AUChannelInfo> { { 2, 2 }, { 1, 1 } });
    Component updated = registry.add('aufx', 'flng', 'abcd', "Acme: Flanger", std::nullopt, 0x10000);
    Component gone = registry.add('aufx', 'chrs', 'abcd', "Acme: Chorus");
    Component unversioned = registry.add('aufx', 'phsr', 'abcd', "Acme: Phaser", std::nullopt, 0);
    {
        // The writer lives in its own block, so it is gone before the installed units change and
        // the reader opens the file.
        AudioUnitInfoManager writer(cachePath());
        for (Component c : { kept, updated, gone, unversioned }) {
            ComponentDescription d {};
            GetComponentInfo(c, &d, nullptr, nullptr, nullptr);
            ASSERT_TRUE(writer.infoForComponent(c, d));
        }
        // A unit registered with version 0 is described with version -192, and its entry is not
        // loaded again even though the unit itself stays installed.
        EXPECT_EQ(-192, writer.infoDictionary().at(QStringLiteral("aufxphsrabcd"))->componentVersion());
        ASSERT_TRUE(writer.writeEffectsCache());
    }
    // Removing and adding the same codes keeps the key "aufxflngabcd" and changes only the
    // version, from 0x10000 to 0x10100, so the version alone makes the stored entry stale.
    registry.remove(updated);
    registry.add('aufx', 'flng', 'abcd', "Acme: Flanger", std::nullopt, 0x10100);
    registry.remove(gone);

    AudioUnitInfoManager reader(cachePath());
    ASSERT_EQ(1u, reader.infoDictionary().size());
    const auto echo = reader.infoDictionary().at(QStringLiteral("aufxdelyabcd"));
    EXPECT_EQ(QStringLiteral("Echo"), echo->name());
    EXPECT_EQ(QStringLiteral("Acme"), echo->manufacturer());
    EXPECT_EQ(0x10000, echo->componentVersion());
    ASSERT_EQ(2u, echo->channelInfo().size());
    EXPECT_EQ(1, echo->channelInfo()[1].outChannels);
    EXPECT_EQ(OSType('dely'), echo->component().componentSubType);
}

TEST_F(EffectsCacheTest, FileLayoutIsTheStandardKeyedArchive)
{
    Component c = registry.add(
        'aufx', 'dely', 'abcd', "Acme: Echo", std::vector<AUChannelInfo> { { 2, 2 }, { -1, 6 } });
    AudioUnitInfoManager writer(cachePath());
    writer.infoForComponent(c, effect('dely', 'abcd'));
    ASSERT_TRUE(writer.writeEffectsCache());

    // The file is decoded by an outside tool instead of the manager's own reader, so a mistake
    // made alike in writing and reading would still show.
    const std::string xml = lwtest::commandOutput("plistutil -i '" + cachePath().toStdString() + "' -f xml");
    // Takes the base64 text that follows the key, strips the line breaks and indentation that
    // would be part of it, and decodes it. A missing key gives an empty array, which fails the
    // comparison.
    auto dataOf = [&](const char* key) {
        const QRegularExpression re(
            QStringLiteral("<key>%1</key>\\s*<data>([^<]*)</data>").arg(QLatin1String(key)));
        return QByteArray::fromBase64(re.match(QString::fromStdString(xml))
                                          .captured(1)
                                          .remove(QRegularExpression(QStringLiteral("\\s")))
                                          .toLatin1());
    };
    EXPECT_NE(std::string::npos, xml.find("<string>NSKeyedArchiver</string>"));
    EXPECT_NE(std::string::npos, xml.find("<string>AudioUnitInfo</string>"));
    EXPECT_NE(std::string::npos, xml.find("<string>aufxdelyabcd</string>")) << xml;
    // Five 32-bit fields, high byte first: the three codes in reading order, then flags and mask,
    // both zero. The length 20 is passed because the literal would otherwise end at its first zero
    // byte.
    EXPECT_EQ(QByteArray("aufxdelyabcd\0\0\0\0\0\0\0\0", 20), dataOf("component description key"));
    // The pairs follow each other as signed 16-bit numbers, high byte first: 2, 2, then -1 as ff
    // ff, then 6.
    EXPECT_EQ(QByteArray("\x00\x02\x00\x02\xff\xff\x00\x06", 8), dataOf("channel info array key"));
}

TEST_F(EffectsCacheTest, DamagedOrForeignFilesLoadNothing)
{
    // A matching unit is installed, so an empty result comes from the file's contents and not from
    // a missing unit.
    Component c = registry.add('aufx', 'dely', 'abcd', "Acme: Echo");
    (void)c;
    const std::vector<std::string> contents = {
        "not a property list",
        // a keyed archive whose root holds an object of a class the cache does not know
        lwtest::commandOutput(
            "printf '%s' '<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
            "<key>$archiver</key><string>NSKeyedArchiver</string><key>$version</key><integer>100000</integer>"
            "<key>$top</key><dict><key>root</key><dict><key>CF$UID</key><integer>1</integer></dict></dict>"
            "<key>$objects</key><array><string>$null</string><dict><key>$class</key><dict><key>CF$UID</key>"
            "<integer>2</integer></dict></dict><dict><key>$classname</key><string>LoopEffect</string>"
            "<key>$classes</key><array><string>LoopEffect</string></array></dict></array></dict></plist>'"),
    };
    for (const std::string& bytes : contents) {
        // The temporary stream closes at the end of this statement, so the bytes are on file
        // before the reader opens it; opening also truncates, so the second content replaces the
        // first.
        std::ofstream(cachePath().toStdString(), std::ios::binary) << bytes;
        AudioUnitInfoManager reader(cachePath());
        EXPECT_TRUE(reader.infoDictionary().empty());
    }
}

TEST_F(EffectsCacheTest, ACacheThatIsAPipeLoadsNothingAndIsNotWaitedOn)
{
    // Opening a pipe for reading normally blocks until something opens it for writing. The last
    // check asks that the reader came back by itself and did not have to be released.
    lwtest::UnwrittenPipe pipe(cachePath().toStdString());
    AudioUnitInfoManager reader(cachePath());
    EXPECT_TRUE(reader.infoDictionary().empty());
    EXPECT_FALSE(pipe.freedABlockedReader());
}

TEST_F(EffectsCacheTest, ReadingNeedsThePlaybackConfiguration)
{
    Component c = registry.add('aufx', 'dely', 'abcd', "Acme: Echo");
    {
        // A valid cache for an installed unit is written first, which leaves the configuration as
        // the only thing lacking when the reader starts.
        AudioUnitInfoManager writer(cachePath());
        writer.infoForComponent(c, effect('dely', 'abcd'));
        writer.writeEffectsCache();
    }
    m_configuration.reset();
    std::vector<QString> failures;
    // The handler belongs to the process and holds a reference to the local vector, so it is taken
    // off again right after the reader is constructed. That the failure is already recorded by
    // then shows that loading happens in the constructor.
    Foundation::AssertionHandler::currentHandler().setHandler(
        [&](const QString&, int, const QString& text) { failures.push_back(text); });
    AudioUnitInfoManager reader(cachePath());
    Foundation::AssertionHandler::currentHandler().setHandler({});
    EXPECT_EQ(
        std::vector<QString> { QStringLiteral("Invalid parameter not satisfying: configuration") }, failures);
    EXPECT_TRUE(reader.infoDictionary().empty());
}

TEST_F(EffectsCacheTest, SharedManagerIsMadeOnceAndWritesWhenDestroyed)
{
    // Has to be set before the first call to manager(), since the shared manager's file lies below
    // this folder, at loopwright/EffectsCache.plist.
    setenv("XDG_DATA_HOME", m_scratch.path().c_str(), 1);
    Component c = registry.add('aufx', 'dely', 'abcd', "Acme: Echo");
    const auto& first = AudioUnitInfoManager::manager();
    ASSERT_TRUE(first);
    EXPECT_EQ(first.get(), AudioUnitInfoManager::manager().get());
    first->infoForComponent(c, effect('dely', 'abcd'));
    // No explicit write is made in this test, so the file found below can only come from the
    // destruction. Afterwards manager() gives null and does not make a second instance.
    AudioUnitInfoManager::destroySharedInstance();
    EXPECT_FALSE(AudioUnitInfoManager::manager());
    EXPECT_TRUE(
        QFile::exists(QString::fromStdString((m_scratch / "loopwright/EffectsCache.plist").string())));
}

} // namespace
