// The preset manager over running plug-ins: factory presets made unique and applied, user presets
// from the five folders, saving, importing, renaming and removing, the unit's whole state, the
// parameter notification from another thread, typed and plug-in names that must stay inside their
// folders, and the document receiving the edits.

#include "LoopEffectPresetManager.h"

#include "AudioUnitInfoManager.h"
#include "EffectEngineFakes.h"
#include "EffectTableHeaderView.h"
#include "EffectTestUnits.h"
#include "LoopPresetOutline.h"
#include "PropertyListFile.h"
#include "RecordingDocument.h"
#include "UnwrittenPipe.h"

#include <AudioTrack.h>
#include <CNSExceptionBridge.h>
#include <LoopModel.h>
#include <LoopParameterList.h>

#include <AppKit/Alert.h>
#include <AppKit/ModalSession.h>
#include <AppKit/OpenPanel.h>
#include <CoreServices/MacMemory.h>
#include <Foundation/Bridge.h>
#include <Foundation/MainThread.h>
#include <Foundation/NotificationCenter.h>
#include <Foundation/Thread.h>
#include <LV2FixtureBundle.h>
#include <Tessakit/DEZedViewModule.h>
#include <TestScratch.h>
#include <ToolOutput.h>
#include <WidgetsTestApp.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <thread>

namespace
{

// The fixture plug-in with presets that share a label, beside the installed plug-ins.
const std::filesystem::path& presetBundleRoot()
{
    // Made once for the whole run and never deleted, so the folder outlasts each test that loads
    // plug-ins from it. The two streams close when the lambda returns, so the bundle is complete
    // before a caller can use it.
    static lwtest::ScratchDir* root = [] {
        auto* made = new lwtest::ScratchDir();
        const auto bundle = made->path() / "presets.lv2";
        std::ofstream manifest;
        std::ofstream description;
        lv2fixture::startBundle(bundle, manifest, description);
        lv2fixture::listPlugIn(manifest, "gain", "fixtures.ttl");
        // Two of the three presets carry the label "Hall", which the manager has to tell apart;
        // "Half", with the value 0.5, is the one most tests apply.
        for (const auto& [id, label, value] :
            { std::tuple { "a", "Hall", "0.25" }, { "b", "Hall", "0.75" }, { "c", "Half", "0.5" } })
            manifest << "<urn:loopwright:test:gain#" << id
                     << "> a pset:Preset ; lv2:appliesTo <urn:loopwright:test:gain> ;\n"
                     << "    rdfs:label \"" << label << "\" ; lv2:port [ lv2:symbol \"gain\" ; pset:value "
                     << value << " ] .\n";
        // The ports follow the description, and the final point closes the Turtle statement they
        // belong to.
        lv2fixture::describePlugIn(description, "gain");
        description << lv2fixture::kPorts << " .\n";
        // The scratch folder comes before the installed plug-ins. This has to be set before the
        // plug-ins are looked up, so SetUp calls this function first.
        setenv("LV2_PATH", (made->path().string() + ":/usr/lib/lv2").c_str(), 1);
        return made;
    }();
    return root->path();
}

Component componentWithURI(const char* uri)
{
    // An empty handle that GetComponentInfo fills with the component's info string, where the URI
    // stands; the name is not asked for.
    Handle info = NewHandle(0);
    Component found = nullptr;
    // Walks through all components, each call going on from the one before, until one matches.
    // When none does, the result is null.
    for (Component c = FindNextComponent(nullptr, nullptr); c && !found; c = FindNextComponent(c, nullptr)) {
        ComponentDescription d {};
        GetComponentInfo(c, &d, nullptr, info, nullptr);
        // The info is a Pascal string: byte 0 is the length and the text starts at byte 1. The
        // handle is dereferenced again on each pass, as its block may move when it is resized.
        const auto* p = reinterpret_cast<const unsigned char*>(*info);
        if (std::string(reinterpret_cast<const char*>(p + 1), p[0]) == uri)
            found = c;
    }
    DisposeHandle(info);
    return found;
}

// One running plug-in behind an effect of the model: its parameters read from the unit.
struct RunningEffect {
    // Opens the unit and builds the model's effect and the engine's effect beside it, with the
    // same parameters in the same order. When the component is not found, everything stays null,
    // which is why each test asserts the unit before going on.
    explicit RunningEffect(const char* uri)
    {
        component = componentWithURI(uri);
        if (!component)
            return;
        GetComponentInfo(component, &description, nullptr, nullptr, nullptr);
        OpenAComponent(component, &unit);
        AudioUnitInitialize(unit);
        effect = std::make_shared<LoopEffect>(QStringLiteral("Effect"), description);
        auto* engine = new effectfakes::Effect();
        engine->unit = unit;
        engineEffect = loop::IEngineEffectRef(engine);
        // The size in bytes is asked first and sets the length of the list: 16 bytes would be four
        // parameter IDs of four bytes each.
        UInt32 size = 0;
        AudioUnitGetPropertyInfo(
            unit, kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 0, &size, nullptr);
        std::vector<AudioUnitParameterID> ids(size / sizeof(AudioUnitParameterID));
        AudioUnitGetProperty(
            unit, kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 0, ids.data(), &size);
        for (AudioUnitParameterID id : ids) {
            AudioUnitParameterInfo info {};
            UInt32 infoSize = sizeof info;
            AudioUnitGetProperty(
                unit, kAudioUnitProperty_ParameterInfo, kAudioUnitScope_Global, id, &info, &infoSize);
            const QString name
                = info.cfNameString ? Foundation::toQString(info.cfNameString) : QString::fromUtf8(info.name);
            // With this flag set the caller owns the name, so it is released here, after its text
            // has been copied into the QString.
            if (info.cfNameString && (info.flags & kAudioUnitParameterFlag_CFNameRelease))
                CFRelease(info.cfNameString);
            // The model starts from the default value the unit reports, while the engine's
            // parameter below is read from the unit.
            effect->parameters()->appendParameter(LoopParameter::parameterWithID(
                id, name, info.defaultValue, info.minValue, info.maxValue, info.unit));
            auto* parameter = new effectfakes::Parameter();
            parameter->readFromUnit(unit, id);
            engine->parameters.push_back(loop::IEngineParameterRef(parameter));
        }
        effect->setEngineInsert(loop::IEngineInsertRef(engine));
    }
    // The effect gives up its manager while the unit is still open, because the manager works on
    // that unit. The effect itself is destroyed after this body, when the unit has been closed.
    ~RunningEffect()
    {
        if (effect)
            effect->setPresetManager(nullptr);
        if (unit)
            CloseComponent(unit);
    }
    // Reads the model's value, where unitValue asks the plug-in; tests compare both to see that a
    // preset reached each of them. The answer is -1 when no parameter has the name.
    float value(const char* name) const
    {
        const auto list = effect->parameters();
        for (std::uint32_t i = 0; i < list->numberOfParameters(); ++i)
            if (list->parameterAtIndex(i)->name() == QLatin1String(name))
                return list->parameterAtIndex(i)->value();
        return -1;
    }
    // The -1 stays in place when the call delivers no value, so a failed read does not pass for a
    // real one.
    float unitValue(AudioUnitParameterID id) const
    {
        AudioUnitParameterValue v = -1;
        AudioUnitGetParameter(unit, id, kAudioUnitScope_Global, 0, &v);
        return v;
    }
    // Goes straight to the plug-in and leaves the model's parameter alone, so a test can make the
    // two differ.
    void setUnitValue(AudioUnitParameterID id, float v)
    {
        AudioUnitSetParameter(unit, id, kAudioUnitScope_Global, 0, v, 0);
    }

    Component component = nullptr;
    ComponentDescription description {};
    AudioUnit unit = nullptr;
    std::shared_ptr<LoopEffect> effect;
    loop::IEngineEffectRef engineEffect;
};

// Gives every test its own five preset folders in a scratch directory and answers alerts without
// showing them. The tests look at three places for each action: the files, the unit and the model.
class EffectPresetManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Comes first so that LV2_PATH points to the fixture before the info manager starts afresh
        // below.
        presetBundleRoot();
        lwtest::widgetsApp();
        InstallCNSExceptionBridge();
        AudioUnitInfoManager::resetSharedInstanceForTesting();
        // All five folders lie in the scratch directory, so no test reads or writes the presets of
        // the person running it. None of them exists until a test makes it.
        m_folders
            = { root("user"), root("userSettings"), root("siteSettings"), root("system"), root("network") };
        LoopEffectPresetManager::setPresetFoldersForTesting(m_folders);
        // Keeps the alert's text and returns at once, where a real alert would wait for a click.
        // The answer is read at the time of the call, so a test can change it halfway.
        AppKit::Alert::setModalRunner([this](const AppKit::Alert& alert) {
            alerts << alert.messageText();
            return answer;
        });
    }
    void TearDown() override
    {
        // The runner holds a pointer to this fixture and has to go before the fixture does.
        AppKit::Alert::setModalRunner({});
        LoopEffectPresetManager::setPresetFoldersForTesting(std::nullopt);
        AudioUnitInfoManager::resetSharedInstanceForTesting();
    }
    QString root(const char* name) const { return QString::fromStdString((m_scratch / name).string()); }
    // The effect is given the manager, and RunningEffect's destructor takes it away again.
    std::shared_ptr<LoopEffectPresetManager> managerFor(RunningEffect& running)
    {
        auto manager = LoopEffectPresetManager::create();
        running.effect->setPresetManager(manager);
        return manager;
    }
    // An "aupreset" of the unit (or of other codes) with a gain value.
    void writePreset(const QString& path, const ComponentDescription& d, float gain)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        // The four-character codes are stored as signed 32-bit numbers: 'aufx' becomes 1635083896,
        // and a code with its top bit set would become negative.
        const QVariantMap plist { { "type", qint64(qint32(d.componentType)) },
            { "subtype", qint64(qint32(d.componentSubType)) },
            { "manufacturer", qint64(qint32(d.componentManufacturer)) }, { "version", 0 }, { "name", "x" },
            { "gain", double(gain) } };
        // A zero result means the file was written. The assertion leaves only this helper, but it
        // still marks the test as failed.
        ASSERT_EQ(0, plistfile::write(path, plist));
    }

    lwtest::ScratchDir m_scratch;
    PresetFolders m_folders;
    QStringList alerts;
    // The first button lets an action go ahead; tests of a refusal switch to the second.
    int answer = AppKit::AlertFirstButtonReturn;
    std::shared_ptr<Configuration> m_configuration = Configuration::create();
};

// A repeated label gets a number, so the second "Hall" is listed as "Hall 2" and every factory
// preset can be told apart by name.
TEST_F(EffectPresetManagerTest, FactoryPresetsAreUniqueAndApplyToUnitAndModel)
{
    RunningEffect gain("urn:loopwright:test:gain");
    ASSERT_TRUE(gain.unit);
    const auto manager = managerFor(gain);
    QStringList expected = manager->factoryPresets();
    // Sorted, as the test does not depend on the order in which the unit lists its presets; for
    // the same reason "Half" is looked up by name below.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(QStringList({ "Half", "Hall", "Hall 2" }), expected);

    const int half = int(manager->factoryPresets().indexOf(QStringLiteral("Half")));
    manager->setCurrentPreset(half);
    EXPECT_EQ(QVariant(half), gain.effect->preset());
    EXPECT_FLOAT_EQ(0.5f, gain.value("Gain"));

    // A parameter change turns the preset to -1; choosing the same preset applies it again.
    gain.effect->parameters()->parameterAtIndex(0)->setValue(1.5f);
    EXPECT_EQ(QVariant(-1), gain.effect->preset());
    // The unit is moved to 1.5 as well, so the last check can pass only when the preset is really
    // applied again and not just noted as current.
    gain.setUnitValue(0, 1.5f);
    manager->setCurrentPreset(half);
    EXPECT_EQ(QVariant(half), gain.effect->preset());
    EXPECT_FLOAT_EQ(0.5f, gain.unitValue(0));
}

TEST_F(EffectPresetManagerTest, InstalledPlugInPresetsAreListed)
{
    // Relies on a plug-in in the system's LV2 folder, unlike the tests that bring their own; it
    // must be installed for the assertion to hold.
    RunningEffect detune("http://drobilla.net/plugins/mda/Detune");
    ASSERT_TRUE(detune.unit);
    const auto manager = managerFor(detune);
    // More than one preset, so that index 1 used below exists.
    EXPECT_GT(manager->numberOfPresets(), 1);
    manager->setCurrentPreset(1);
    EXPECT_EQ(QVariant(1), detune.effect->preset());
}

TEST_F(EffectPresetManagerTest, UserPresetsMergeTheFiveFoldersInOrder)
{
    RunningEffect gain("urn:loopwright:test:gain");
    ASSERT_TRUE(gain.unit);
    const ComponentDescription d = gain.description;
    // The preset folders are divided by maker and then by plug-in, while the plug-in settings
    // folders below go by the plug-in's name alone.
    const QString unitPath = QStringLiteral("/Loop Test Works/Fixture gain/");
    writePreset(m_folders.userPresets + unitPath + "Mine.aupreset", d, 0.1f);
    writePreset(m_folders.userPresets + unitPath + "Shared.aupreset", d, 0.2f);
    writePreset(m_folders.networkPresets + unitPath + "Shared.aupreset", d, 0.3f);
    writePreset(m_folders.systemPresets + unitPath + "System.aupreset", d, 0.4f);
    // Lies in the right folder but carries another unit's codes, so it must be left out of the
    // list.
    writePreset(m_folders.userPresets + unitPath + "Other.aupreset",
        ComponentDescription { 'aufx', 'zzzz', 'zzzz', 0, 0 }, 0.5f);
    // A folder without presets still counts: it appears as an empty map and later as a line that
    // opens.
    QDir().mkpath(m_folders.userPresets + unitPath + "Empty");
    QDir().mkpath(m_folders.userPlugInSettings + "/Fixture gain");
    // A .pst file holds raw bytes without codes that could be compared, so its folder alone
    // assigns it to the unit.
    std::ofstream((m_folders.userPlugInSettings + "/Fixture gain/Old.pst").toStdString()) << "raw bytes";

    const auto manager = managerFor(gain);
    const QVariantMap presets = manager->userPresets();
    EXPECT_EQ(QStringList({ "Empty", "Mine", "Old", "Shared", "System" }), presets.keys());
    EXPECT_EQ(QVariant(QVariantMap()), presets.value("Empty"));
    // The same name stands in two folders: the merged map ends up with the network's file, whereas
    // the lookup by name finds the user's file first.
    EXPECT_EQ(m_folders.networkPresets + unitPath + "Shared.aupreset", presets.value("Shared").toString());
    EXPECT_EQ(m_folders.userPresets + unitPath + "Shared.aupreset", manager->pathToPresetWithName("Shared"));
    EXPECT_EQ(
        m_folders.systemPresets + unitPath + "System.aupreset", manager->pathToPresetWithName("System"));
    // The panel hides another unit's preset but shows folders, since otherwise one could not move
    // through them.
    EXPECT_FALSE(manager->panelShouldShowFilename(m_folders.userPresets + unitPath + "Other.aupreset"));
    EXPECT_TRUE(manager->panelShouldShowFilename(m_folders.userPresets + unitPath + "Mine.aupreset"));
    EXPECT_TRUE(manager->panelShouldShowFilename(m_folders.userPresets));

    // The outline: factory and user groups, the empty folder expandable.
    AppKit::OutlineView outline;
    manager->setDrawerOutline(&outline);
    EXPECT_EQ(2, manager->numberOfChildrenOfItem(&outline, nullptr));
    void* user = manager->child(&outline, 1, nullptr);
    ASSERT_EQ(5, manager->numberOfChildrenOfItem(&outline, user));
    void* empty = manager->child(&outline, 0, user);
    EXPECT_TRUE(manager->isItemExpandable(&outline, empty));
    EXPECT_EQ(QVariant("Empty"), manager->objectValueForTableColumn(&outline, nullptr, empty));
    EXPECT_FALSE(manager->shouldSelectItem(&outline, empty));
    // The outline knows a line by its pointer, so asking twice must give the same one; a new
    // pointer would lose selection and expansion.
    EXPECT_EQ(manager->child(&outline, 0, user), empty) << "the same line every time";
}

TEST_F(EffectPresetManagerTest, SavedPresetRestoresTheUnitAndReplacingAsksFirst)
{
    RunningEffect gain("urn:loopwright:test:gain");
    ASSERT_TRUE(gain.unit);
    const auto manager = managerFor(gain);
    // Two parameters are changed, so that the test would notice a preset that stores just the
    // first.
    gain.setUnitValue(0, 0.125f);
    gain.setUnitValue(3, 440.0f);
    ASSERT_TRUE(manager->savePreset(QStringLiteral("Quiet")));
    const QString path = m_folders.userPresets + "/Loop Test Works/Fixture gain/Quiet.aupreset";
    ASSERT_TRUE(QFile::exists(path));
    // Saving also makes the new file the current preset, held as its path; factory presets are
    // held as their index.
    EXPECT_EQ(QVariant(path), gain.effect->preset());
    lwtest::commandOutput("xmllint --noout '" + path.toStdString() + "'");
    // An outside tool reads the file, so the format is checked apart from the project's own
    // reader.
    const std::string xml = lwtest::commandOutput("plistutil -i '" + path.toStdString() + "' -f xml");
    EXPECT_NE(std::string::npos, xml.find("<key>subtype</key>"));
    EXPECT_NE(std::string::npos, xml.find("<string>Quiet</string>"));

    // Moves both values away from the saved ones and clears the current preset, so the checks
    // below can pass only through the file.
    gain.setUnitValue(0, 2.0f);
    gain.setUnitValue(3, 20.0f);
    gain.effect->setPreset(QVariant());
    manager->setCurrentPreset(path);
    EXPECT_FLOAT_EQ(0.125f, gain.unitValue(0));
    EXPECT_FLOAT_EQ(440.0f, gain.unitValue(3));
    EXPECT_FLOAT_EQ(0.125f, gain.value("Gain"));

    // Stop keeps the file as it was.
    const QByteArray before = [&] {
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    // The unit now differs from what was saved, so writing the file again would change its bytes.
    gain.setUnitValue(0, 1.0f);
    answer = AppKit::AlertSecondButtonReturn;
    EXPECT_FALSE(manager->savePreset(QStringLiteral("Quiet")));
    // The first save asked nothing because the file did not exist yet; the one alert comes from
    // this second attempt.
    ASSERT_EQ(1, alerts.size());
    EXPECT_EQ(QStringLiteral("A preset with this name exists"), alerts[0]);
    QFile after(path);
    after.open(QIODevice::ReadOnly);
    EXPECT_EQ(before, after.readAll());
}

TEST_F(EffectPresetManagerTest, PstPresetsApplyTheirBytesAsClassInformation)
{
    RunningEffect gain("urn:loopwright:test:gain");
    ASSERT_TRUE(gain.unit);
    QDir().mkpath(m_folders.sitePlugInSettings + "/Fixture gain");
    const QString path = m_folders.sitePlugInSettings + "/Fixture gain/Legacy.pst";
    // The bytes contain a zero, so the length 4 is given explicitly; without it the text would end
    // after two bytes.
    std::ofstream(path.toStdString(), std::ios::binary) << std::string("\x01\x02\x00\x03", 4);
    const auto manager = managerFor(gain);
    manager->setPresetCore(path);
    // The bytes are wrapped unchanged as "data" in a dictionary that takes the codes from the unit
    // and has the version 0.
    const QVariantMap applied = gain.effect->presetDictionary();
    EXPECT_EQ(QByteArray("\x01\x02\x00\x03", 4), applied.value("data").toByteArray());
    EXPECT_EQ(qint64(qint32(gain.description.componentSubType)), applied.value("subtype").toLongLong());
    EXPECT_EQ(0, applied.value("version").toInt());
}

// A preset of either kind that is a named pipe is passed over at once and applies nothing.
TEST_F(EffectPresetManagerTest, PresetsThatArePipesApplyNothingAndAreNotWaitedOn)
{
    RunningEffect gain("urn:loopwright:test:gain");
    ASSERT_TRUE(gain.unit);
    QDir().mkpath(m_folders.sitePlugInSettings + "/Fixture gain");
    const auto manager = managerFor(gain);
    // Taken before the loop, so both kinds of preset are compared with the same starting state.
    const QVariantMap before = gain.effect->presetDictionary();
    for (const char* name : { "/Fixture gain/Piped.pst", "/Fixture gain/Piped.aupreset" }) {
        SCOPED_TRACE(name);
        // Opening a named pipe for reading waits until someone writes, and here nobody does. A
        // reader that opened it like a file would hang the test.
        lwtest::UnwrittenPipe pipe((m_folders.sitePlugInSettings + name).toStdString());
        manager->setPresetCore(QString::fromStdString(pipe.path().string()));
        EXPECT_EQ(gain.effect->presetDictionary(), before);
        // False means that no reader was found waiting on the pipe.
        EXPECT_FALSE(pipe.freedABlockedReader());
    }
}

TEST_F(EffectPresetManagerTest, RenameAndRemoveUserPresetsOnly)
{
    RunningEffect gain("urn:loopwright:test:gain");
    ASSERT_TRUE(gain.unit);
    const QString unitFolder = m_folders.userPresets + "/Loop Test Works/Fixture gain";
    writePreset(unitFolder + "/A.aupreset", gain.description, 0.1f);
    // Occupies the name that the second rename asks for.
    writePreset(unitFolder + "/Taken.aupreset", gain.description, 0.1f);
    writePreset(m_folders.systemPresets + "/Vardane/Fixed.aupreset", gain.description, 0.1f);
    QDir().mkpath(m_folders.userPlugInSettings + "/Fixture gain");
    std::ofstream((m_folders.userPlugInSettings + "/Fixture gain/Old.pst").toStdString()) << "pst bytes";
    const auto manager = managerFor(gain);
    // The preset to be renamed is the current one, so the effect's path has to follow the file.
    gain.effect->setPreset(unitFolder + "/A.aupreset");

    // A rename changes three things together: the file, the name stored inside it and the effect's
    // current preset.
    EXPECT_TRUE(manager->renamePreset(unitFolder + "/A.aupreset", QStringLiteral("B")));
    EXPECT_EQ(QVariant(unitFolder + "/B.aupreset"), gain.effect->preset());
    EXPECT_EQ(
        QStringLiteral("B"), plistfile::read(unitFolder + "/B.aupreset").toMap().value("name").toString());
    // A name in use is refused with an alert even though the answer is the go-ahead button:
    // renaming, unlike saving, does not replace a file.
    EXPECT_FALSE(manager->renamePreset(unitFolder + "/B.aupreset", QStringLiteral("Taken")));
    EXPECT_TRUE(QFile::exists(unitFolder + "/B.aupreset"));
    EXPECT_EQ(1, alerts.size());
    // A .pst keeps its suffix and its bytes, as it has no name inside to rewrite.
    EXPECT_TRUE(
        manager->renamePreset(m_folders.userPlugInSettings + "/Fixture gain/Old.pst", QStringLiteral("New")));
    QFile pst(m_folders.userPlugInSettings + "/Fixture gain/New.pst");
    ASSERT_TRUE(pst.open(QIODevice::ReadOnly));
    EXPECT_EQ(QByteArray("pst bytes"), pst.readAll());

    // Presets outside the user's own folders are fixed: renaming fails, and removing leaves the
    // file in place without further notice.
    const QString fixed = m_folders.systemPresets + "/Vardane/Fixed.aupreset";
    EXPECT_FALSE(LoopEffectPresetManager::presetIsEditable(fixed));
    EXPECT_FALSE(manager->renamePreset(fixed, QStringLiteral("Moved")));
    manager->removePreset(fixed);
    EXPECT_TRUE(QFile::exists(fixed));

    manager->removePreset(unitFolder + "/B.aupreset");
    EXPECT_FALSE(QFile::exists(unitFolder + "/B.aupreset"));
    EXPECT_EQ(QVariant(-1), gain.effect->preset()) << "the model keeps no preset as -1";
    EXPECT_FALSE(manager->userPresets().contains("B"));
}

TEST_F(EffectPresetManagerTest, NewPresetsTakeTheNextFreeUntitledName)
{
    RunningEffect gain("urn:loopwright:test:gain");
    ASSERT_TRUE(gain.unit);
    const QString unitFolder = m_folders.userPresets + "/Loop Test Works/Fixture gain";
    writePreset(unitFolder + "/Untitled.aupreset", gain.description, 0.1f);
    writePreset(unitFolder + "/Untitled 1.aupreset", gain.description, 0.1f);
    const auto manager = managerFor(gain);
    // "Untitled" and "Untitled 1" are taken, so the count goes on to 2. Without any of them the
    // name has no number, as the drawer's test shows.
    EXPECT_EQ(QStringLiteral("Untitled 2"), manager->newPreset());
    EXPECT_TRUE(QFile::exists(unitFolder + "/Untitled 2.aupreset"));
    // The new preset is current right after it was made.
    EXPECT_EQ(QVariant(unitFolder + "/Untitled 2.aupreset"), gain.effect->preset());
}

TEST_F(EffectPresetManagerTest, NamesNeverLeaveTheirFolders)
{
    RunningEffect gain("urn:loopwright:test:gain");
    ASSERT_TRUE(gain.unit);
    const auto manager = managerFor(gain);
    const QString unitFolder = m_folders.userPresets + "/Loop Test Works/Fixture gain";
    writePreset(unitFolder + "/Kept.aupreset", gain.description, 0.1f);
    manager->findUserPresets();
    // Two names mean a folder itself, two contain a separator, and the last holds a zero
    // character, at which a C string would end early.
    const QStringList unsafe = { "..", ".", "../../escape", "a/b", QStringLiteral("nul") + QChar(0) + "x" };
    for (const QString& name : unsafe) {
        EXPECT_FALSE(manager->savePreset(name)) << name.toStdString();
        EXPECT_FALSE(manager->renamePreset(unitFolder + "/Kept.aupreset", name)) << name.toStdString();
    }
    // Five names, each refused once for saving and once for renaming, give ten alerts.
    EXPECT_EQ(10, alerts.size());
    EXPECT_TRUE(QFile::exists(unitFolder + "/Kept.aupreset"));
    // No entry has appeared beside the unit's own folder.
    EXPECT_EQ(QStringList({ "Fixture gain" }),
        QDir(m_folders.userPresets + "/Loop Test Works").entryList(QDir::AllEntries | QDir::NoDotAndDotDot));
    EXPECT_FALSE(manager->renamePreset(unitFolder + "/Kept.aupreset", QString())); // empty: nothing, no alert
    EXPECT_EQ(10, alerts.size());

    // A unit named A/B by a maker named "..": one folder level each.
    effecttest::Registry registry;
    // The maker stands before the colon and the unit's name after it.
    registry.add('aufx', 'slsh', 'zzzz', "..: A/B");
    LoopEffect odd(QStringLiteral("Odd"), ComponentDescription { 'aufx', 'slsh', 'zzzz', 0, 0 });
    writePreset(m_folders.userPresets + "/_../A_B/Inside.aupreset", odd.componentDescription(), 0.1f);
    // This effect lives on the stack, so the manager is tied to it directly through setEffect and
    // let go at the end of the test.
    const auto oddManager = LoopEffectPresetManager::create();
    oddManager->setEffect(&odd);
    // The maker ".." becomes "_.." and the name "A/B" becomes "A_B", so each stays a single folder
    // level and the path cannot climb.
    EXPECT_EQ(m_folders.userPresets + "/_../A_B", oddManager->unitFolder(m_folders.userPresets, true));
    EXPECT_EQ(QStringList({ "Inside" }), oddManager->userPresets().keys());
    EXPECT_TRUE(oddManager->savePreset(QStringLiteral("Made"))); // no engine: nothing written, folders made
    EXPECT_TRUE(QFileInfo(m_folders.userPresets + "/_../A_B").isDir());
    oddManager->setEffect(nullptr);
}

TEST_F(EffectPresetManagerTest, ParameterNotificationFromAnotherThreadIsHandledOnTheMainThread)
{
    RunningEffect gain("urn:loopwright:test:gain");
    ASSERT_TRUE(gain.unit);
    const auto manager = managerFor(gain);
    // Starts from a real preset, so the change to -1 can be seen.
    manager->setCurrentPreset(0);
    const auto parameter = gain.effect->parameters()->parameterAtIndex(0);
    // The notification alone is posted; the parameter's value does not change. The lambda refers
    // to local variables, which stay valid because the thread is joined before they go.
    std::thread worker([&] {
        Foundation::NotificationCenter::defaultCenter().postNotificationName(
            kDidChangeEffectParameterNotification, parameter.get());
    });
    worker.join();
    EXPECT_EQ(QVariant(0), gain.effect->preset()) << "not yet: it waits for the main thread";
    // Runs the main thread's event loop once, which delivers the waiting notification.
    QCoreApplication::processEvents();
    EXPECT_EQ(QVariant(-1), gain.effect->preset());
}

TEST_F(EffectPresetManagerTest, PresetDataRoundTripsTheUnitsState)
{
    RunningEffect gain("urn:loopwright:test:gain");
    ASSERT_TRUE(gain.unit);
    const auto manager = managerFor(gain);
    // Without a row the effect's stored dictionary answers.
    gain.effect->setPresetDictionary({ { "stored", 1 } });
    EXPECT_EQ((QVariantMap { { "stored", 1 } }), manager->presetData());

    auto track = std::make_shared<AudioTrack>(QStringLiteral("Track"));
    // Once the effect is on a track, its data is read from the running unit and no longer from the
    // stored dictionary.
    track->appendEffect(gain.effect);
    gain.setUnitValue(0, 0.375f);
    const QVariantMap state = manager->presetData();
    ASSERT_FALSE(state.isEmpty());
    // Moves the unit away from the recorded 0.375, so only restoring the state can bring it back.
    gain.setUnitValue(0, 1.0f);
    manager->setPresetData(state);
    EXPECT_FLOAT_EQ(0.375f, gain.unitValue(0));
    EXPECT_FLOAT_EQ(0.375f, gain.value("Gain"));
    EXPECT_EQ(state, gain.effect->presetDictionary());
    // A state set as data belongs to no preset, so the current preset becomes -1.
    EXPECT_EQ(QVariant(-1), gain.effect->preset());
}

TEST_F(EffectPresetManagerTest, EditsGoThroughTheDocumentWhenThereIsOne)
{
    RunningEffect gain("urn:loopwright:test:gain");
    ASSERT_TRUE(gain.unit);
    // Logs each edit it is given instead of carrying it out, so the model's own preset does not
    // change here.
    RecordingDocument document;
    auto model = std::make_shared<LoopModel>(&document);
    auto track = std::make_shared<AudioTrack>(QStringLiteral("Track"));
    model->appendRow(track);
    track->appendEffect(gain.effect);
    const auto manager = managerFor(gain);
    const int half = int(manager->factoryPresets().indexOf(QStringLiteral("Half")));
    // Clears what setting up the track may have logged, so that entry 0 is the first edit of the
    // preset.
    document.log.clear();
    manager->setCurrentPreset(half);
    // The parameter is edited first and the preset recorded after it. In the other order the
    // parameter's change would turn the new preset to -1.
    EXPECT_EQ(QStringLiteral("change Gain 0.5"), document.log.value(0));
    EXPECT_TRUE(document.log.contains(QStringLiteral("preset Effect %1").arg(half)));
    EXPECT_NE(QVariant(half), gain.effect->preset()) << "the document records the preset";

    document.log.clear();
    gain.setUnitValue(0, 0.25f);
    manager->setPresetData(manager->presetData());
    // Restoring a state reaches the document as "set", while choosing a preset arrives as
    // "change".
    EXPECT_EQ(QStringLiteral("set Gain 0.25"), document.log.value(0));

    // Without a document the manager edits the effect directly, so preset and value now do change.
    model->setDocument(nullptr);
    manager->setCurrentPreset(half);
    EXPECT_EQ(QVariant(half), gain.effect->preset());
    EXPECT_FLOAT_EQ(0.5f, gain.value("Gain"));
    track->removeEffect(gain.effect);
}

// The window the sheets go on, and what reaches it.
class HostWindow : public QWidget, public LoopEffectPresetManagerDelegate
{
public:
    HostWindow() { show(); }
    QWidget* windowForSheet() override { return this; }
    QStringList keys;

protected:
    // Writes down the key's name and does not hand it on, so each key that arrives leaves one
    // entry, "Esc" for Escape.
    void keyPressEvent(QKeyEvent* event) override { keys << QKeySequence(event->key()).toString(); }
};

// The line of the outline that shows title; -1 when none does.
int rowTitled(LoopEffectPresetManager& manager, AppKit::OutlineView* outline, const QString& title)
{
    // Goes through the lines the outline shows at the moment, so a preset within a collapsed group
    // is not found.
    for (int row = 0; row < outline->numberOfRows(); ++row)
        if (manager.objectValueForTableColumn(outline, nullptr, outline->itemAtRow(row)) == QVariant(title))
            return row;
    return -1;
}

QString selectedTitle(LoopEffectPresetManager& manager, AppKit::OutlineView* outline)
{
    return manager.objectValueForTableColumn(outline, nullptr, outline->itemAtRow(outline->selectedRow()))
        .toString();
}

// Types name into the rename in progress and ends it with Return.
void typeRename(AppKit::OutlineView* outline, const QString& name)
{
    // The assertion ends this helper only; the calling test goes on with its own checks.
    auto* editor = qobject_cast<QLineEdit*>(EffectTableHeaderView::openEditor(outline));
    ASSERT_NE(nullptr, editor) << "no rename in progress";
    editor->setText(name);
    QTest::keyClick(editor, Qt::Key_Return);
    // Lets the event loop finish what ending the edit has left queued, before the caller looks at
    // files and lines.
    QCoreApplication::processEvents();
}

TEST_F(EffectPresetManagerTest, TheSaveSheetSavesTheTypedNameOnTheHostsWindow)
{
    RunningEffect gain("urn:loopwright:test:gain");
    ASSERT_TRUE(gain.unit);
    // Declared before the manager, which keeps it as its delegate, and therefore destroyed after
    // it.
    HostWindow host;
    const auto manager = managerFor(gain);
    manager->setDelegate(&host);
    manager->beginSavePreset();
    QWidget* sheet = manager->savePresetPanel();
    ASSERT_NE(nullptr, sheet);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(&host, sheet->parentWidget()) << "a sheet of the delegate's window";
    EXPECT_TRUE(manager->presetNameField()->text().isEmpty());
    // A preset cannot be saved without a name: the button follows the field and comes on as soon
    // as there is text.
    EXPECT_FALSE(manager->savePresetButton()->isEnabled());
    manager->presetNameField()->setText(QStringLiteral("Bright"));
    EXPECT_TRUE(manager->savePresetButton()->isEnabled());

    // The window shows a sheet already: the manage sheet waits.
    manager->beginManagePresets();
    EXPECT_FALSE(manager->managePresetPanel()->isVisible());

    // Set on the unit alone. The model shows 0.625 after the save because saving brings it up to
    // the unit's values.
    gain.setUnitValue(0, 0.625f);
    manager->savePresetButton()->click();
    const QString path = m_folders.userPresets + "/Loop Test Works/Fixture gain/Bright.aupreset";
    EXPECT_TRUE(QFile::exists(path));
    // A successful save closes the sheet, which leaves the window free for the next one.
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(QVariant(path), gain.effect->preset());
    EXPECT_FLOAT_EQ(0.625f, gain.value("Gain"));

    // The same name again: stop keeps the sheet up; cancel takes it down.
    manager->beginSavePreset();
    EXPECT_FALSE(manager->savePresetButton()->isEnabled()) << "the field starts empty";
    QTest::keyClicks(manager->presetNameField(), QStringLiteral("Bright"));
    // Stopping at the question about replacing is not the same as cancelling: the sheet stays, so
    // another name can be typed.
    answer = AppKit::AlertSecondButtonReturn;
    manager->savePresetButton()->click();
    EXPECT_EQ(1, alerts.size());
    EXPECT_TRUE(sheet->isVisible());
    manager->cancelSave();
    EXPECT_FALSE(sheet->isVisible());
}

TEST_F(EffectPresetManagerTest, TheManageSheetRenamesInPlaceAndRemovesUserPresetsOnly)
{
    RunningEffect gain("urn:loopwright:test:gain");
    ASSERT_TRUE(gain.unit);
    const QString unitFolder = m_folders.userPresets + "/Loop Test Works/Fixture gain";
    writePreset(unitFolder + "/A.aupreset", gain.description, 0.1f);
    writePreset(unitFolder + "/B.aupreset", gain.description, 0.2f);
    HostWindow host;
    const auto manager = managerFor(gain);
    manager->setDelegate(&host);
    // Makes the second user preset current, to show that the sheet opens with that line selected
    // and not simply with the first.
    gain.effect->setPreset(unitFolder + "/B.aupreset");
    manager->beginManagePresets();
    AppKit::OutlineView* outline = manager->managePresetOutline();
    ASSERT_TRUE(manager->managePresetPanel()->isVisible());
    EXPECT_EQ(QStringLiteral("B"), selectedTitle(*manager, outline)) << "the current preset's line";
    EXPECT_TRUE(manager->renamePresetButton()->isEnabled());

    struct Case {
        const char* line;
        bool editable;
    };
    // The factory preset comes first and the user preset last, so the line of "A" is still
    // selected for the renaming that follows.
    for (const Case& c : { Case { "Half", false }, Case { "A", true } }) {
        outline->selectRow(rowTitled(*manager, outline, c.line));
        EXPECT_EQ(c.editable, manager->renamePresetButton()->isEnabled()) << c.line;
        EXPECT_EQ(c.editable, manager->removePresetButton()->isEnabled()) << c.line;
    }

    // Escape drops a rename; Return ends one on the same line.
    const int row = outline->selectedRow();
    manager->renamePresetButton()->click();
    ASSERT_NE(nullptr, EffectTableHeaderView::openEditor(outline));
    // Sent to the outline, which ends the edit in progress without touching the file.
    QTest::keyClick(outline, Qt::Key_Escape);
    EXPECT_EQ(nullptr, EffectTableHeaderView::openEditor(outline));
    EXPECT_TRUE(QFile::exists(unitFolder + "/A.aupreset"));

    manager->renamePresetButton()->click();
    typeRename(outline, QStringLiteral("AA"));
    EXPECT_EQ(nullptr, EffectTableHeaderView::openEditor(outline));
    EXPECT_TRUE(QFile::exists(unitFolder + "/AA.aupreset"));
    EXPECT_FALSE(QFile::exists(unitFolder + "/A.aupreset"));
    // "AA" sorts before "B" just as "A" did, so the renamed preset keeps its row. A name sorting
    // after "B" would move it.
    EXPECT_EQ(row, outline->selectedRow());
    EXPECT_EQ(QStringLiteral("AA"), selectedTitle(*manager, outline));

    // Only user presets are renamed.
    outline->selectRow(rowTitled(*manager, outline, "Half"));
    // Asks the outline directly, past the disabled button, so the refusal does not depend on the
    // button.
    EXPECT_FALSE(static_cast<LoopPresetOutline*>(outline)->editSelectedRow());
    EXPECT_EQ(nullptr, EffectTableHeaderView::openEditor(outline));

    outline->selectRow(rowTitled(*manager, outline, "B"));
    // "B" has been current since the start, as renaming "A" did not affect it; removing it leaves
    // the effect with -1.
    manager->removePresetButton()->click();
    EXPECT_FALSE(QFile::exists(unitFolder + "/B.aupreset"));
    EXPECT_EQ(QVariant(-1), gain.effect->preset()) << "the current preset was removed";
    // The outline was brought up to date and no longer has a line for the file.
    EXPECT_EQ(-1, rowTitled(*manager, outline, "B"));

    manager->finishManagingPresets();
    EXPECT_FALSE(manager->managePresetPanel()->isVisible());
}

TEST_F(EffectPresetManagerTest, TheDrawerAppliesAddsAndRemovesPresets)
{
    RunningEffect gain("urn:loopwright:test:gain");
    ASSERT_TRUE(gain.unit);
    const QString unitFolder = m_folders.userPresets + "/Loop Test Works/Fixture gain";
    writePreset(unitFolder + "/Mine.aupreset", gain.description, 0.1f);
    const auto manager = managerFor(gain);
    // The drawer: a panel on the side of the effect's window.
    HostWindow editor;
    // The drawer is a window of its own whose parent is the editor's window.
    QWidget drawer(&editor, Qt::Drawer);
    auto* content = manager->presetDrawerContentView();
    // The manager supplies the content and the test puts it into the drawer, as an effect's window
    // would.
    content->setParent(&drawer);
    drawer.show();
    AppKit::OutlineView* outline = manager->drawerPresetOutline();

    // Selecting a line applies nothing yet; it only sets which buttons are enabled.
    outline->selectRow(rowTitled(*manager, outline, "Half"));
    EXPECT_TRUE(manager->applyPresetButton()->isEnabled());
    EXPECT_FALSE(manager->drawerRemovePresetButton()->isEnabled()) << "factory presets stay";
    manager->applyPresetButton()->click();
    EXPECT_EQ(QVariant(int(manager->factoryPresets().indexOf("Half"))), gain.effect->preset());
    EXPECT_FLOAT_EQ(0.5f, gain.value("Gain"));

    // Applying a user preset elsewhere selects its line here.
    manager->setCurrentPreset(unitFolder + "/Mine.aupreset");
    EXPECT_EQ(QStringLiteral("Mine"), selectedTitle(*manager, outline));
    EXPECT_TRUE(manager->drawerRemovePresetButton()->isEnabled());

    // Add saves an untitled preset and starts renaming it.
    manager->drawerAddPresetButton()->click();
    EXPECT_TRUE(QFile::exists(unitFolder + "/Untitled.aupreset"));
    typeRename(outline, QStringLiteral("Warm"));
    EXPECT_TRUE(QFile::exists(unitFolder + "/Warm.aupreset"));
    // The effect follows the rename and points to "Warm", no longer to "Untitled".
    EXPECT_EQ(QVariant(unitFolder + "/Warm.aupreset"), gain.effect->preset());
    EXPECT_EQ(QStringLiteral("Warm"), selectedTitle(*manager, outline));

    // Acts on the selected line, which after the rename is "Warm".
    manager->drawerRemovePresetButton()->click();
    EXPECT_FALSE(QFile::exists(unitFolder + "/Warm.aupreset"));

    // Escape with no rename going goes to the window the drawer belongs to.
    QTest::keyClick(outline, Qt::Key_Escape);
    // Qt passes an unused key from child to parent only up to the window, and the drawer is one.
    // The key therefore has to be forwarded to arrive here.
    EXPECT_EQ(QStringList({ "Esc" }), editor.keys);
    // Qt deletes children together with their parent, so the manager's view is taken out before
    // the drawer goes.
    content->setParent(nullptr);
}

TEST_F(EffectPresetManagerTest, TheImportPanelListsThisUnitsPresetsAndCopiesWithoutApplying)
{
    RunningEffect gain("urn:loopwright:test:gain");
    ASSERT_TRUE(gain.unit);
    const QString elsewhere = root("downloads");
    // Three files cover the choice: one with this unit's codes, one with another unit's and one
    // that is no preset.
    writePreset(elsewhere + "/Found.aupreset", gain.description, 0.1f);
    writePreset(elsewhere + "/Foreign.aupreset", ComponentDescription { 'aufx', 'zzzz', 'zzzz', 0, 0 }, 0.1f);
    std::ofstream((elsewhere + "/Notes.txt").toStdString()) << "not a preset";
    HostWindow host;
    const auto manager = managerFor(gain);
    manager->setDelegate(&host);
    // Sets a known current preset, so that an import that applied itself would show.
    manager->setCurrentPreset(0);

    manager->loadPreset();
    AppKit::OpenPanel* panel = manager->importPanel();
    ASSERT_NE(nullptr, panel);
    ASSERT_TRUE(panel->isSheetUp());
    struct Case {
        const char* file;
        bool shown;
    };
    for (const Case& c : { Case { "/Found.aupreset", true }, Case { "/Foreign.aupreset", false },
             Case { "/Notes.txt", false } })
        EXPECT_EQ(c.shown, panel->allowsFile(elsewhere + c.file)) << c.file;
    // Picks the file in the dialog behind the panel, as a user would, and then confirms it.
    panel->dialog()->setDirectory(elsewhere);
    panel->dialog()->selectFile(elsewhere + "/Found.aupreset");
    panel->ok();
    // Gives the event loop a turn to complete the sheet before the copy is looked for.
    QCoreApplication::processEvents();

    const QString copied = m_folders.userPresets + "/Loop Test Works/Fixture gain/Found.aupreset";
    EXPECT_TRUE(QFile::exists(copied));
    // The copy is already in the manager's list, under its file name.
    EXPECT_EQ(QVariant(copied), manager->userPresets().value("Found"));
    EXPECT_EQ(QVariant(0), gain.effect->preset()) << "an import is not applied";
}

// The effect editor module as the view-module lookup finds it: records what the manager asks.
class FakeEffectEditor : public DEZedViewModule, public PresetManagerEditor
{
public:
    // Each call adds "ignore 1" or "ignore 0", so the log shows both the calls and their order.
    void setIgnoreAdvancedUICallbacks(bool ignore) override
    {
        log << QStringLiteral("ignore %1").arg(int(ignore));
    }
    AppKit::OutlineView* outlineView() override { return &outline; }
    QStringList log;
    // A working outline, so that its model's resets can be counted as reloads.
    AppKit::OutlineView outline;
};

void runPendingPerforms(const void* target)
{
    // Stops as soon as nothing is pending for the target. The limit of 100 turns makes a request
    // that never ends fail the next check instead of hanging the test.
    for (int turn = 0; turn < 100 && !Foundation::pendingPerformRequests(target).empty(); ++turn)
        QCoreApplication::processEvents();
}

TEST_F(EffectPresetManagerTest, TheEffectEditorIgnoresCustomViewsWhileAPresetIsSetAndReloadsAfterManaging)
{
    RunningEffect gain("urn:loopwright:test:gain");
    ASSERT_TRUE(gain.unit);
    const auto editor = std::make_shared<FakeEffectEditor>();
    // Returns the same editor each time, so the manager talks to the object whose log the test
    // reads.
    DEZedViewModule::registerModuleClass(QStringLiteral("EffectEditor"), [editor] { return editor; });
    // An empty function takes the registration back. Doing so in a destructor covers an early
    // return from a failed assertion too; the registration would otherwise keep the editor for
    // later tests.
    struct Unregister {
        ~Unregister() { DEZedViewModule::registerModuleClass(QStringLiteral("EffectEditor"), {}); }
    } unregister;
    const auto manager = managerFor(gain);
    const int half = int(manager->factoryPresets().indexOf(QStringLiteral("Half")));

    // The callbacks stay ignored until the loop has delivered what the preset set on the unit.
    manager->setCurrentPreset(half);
    EXPECT_EQ(QVariant(half), gain.effect->preset());
    EXPECT_EQ(QStringList({ "ignore 1" }), editor->log);
    // The delayed call is keyed by the editor interface the manager holds.
    const void* target = static_cast<PresetManagerEditor*>(editor.get());
    const auto pending = Foundation::pendingPerformRequests(target);
    ASSERT_EQ(1u, pending.size());
    EXPECT_EQ(QStringLiteral("setIgnoreAdvancedUICallbacks:"), pending[0].selector);
    // No delay means the next turn of the loop, not straight away: the call that ends the ignoring
    // waits its turn behind what is already queued.
    EXPECT_EQ(0.0, pending[0].delayInSeconds);
    runPendingPerforms(target);
    EXPECT_EQ(QStringList({ "ignore 1", "ignore 0" }), editor->log);

    // Finishing with the manage sheet reloads the editor's outline.
    HostWindow host;
    manager->setDelegate(&host);
    int reloads = 0;
    QObject::connect(editor->outline.model(), &QAbstractItemModel::modelReset, [&reloads] { ++reloads; });
    manager->beginManagePresets();
    ASSERT_TRUE(manager->managePresetPanel()->isVisible());
    // Opening the sheet may reset the outline as well, so counting starts here and only the one
    // reload from finishing is checked.
    const int beforeFinish = reloads;
    manager->finishManagingPresets();
    EXPECT_EQ(beforeFinish + 1, reloads);
    // The host was declared after the manager and is destroyed before it, so the manager must not
    // keep its pointer.
    manager->setDelegate(nullptr);
}

TEST_F(EffectPresetManagerTest, APresetTheUnitRefusesChangesNothingAndTheNextOneApplies)
{
    RunningEffect gain("urn:loopwright:test:gain");
    ASSERT_TRUE(gain.unit);
    const auto editor = std::make_shared<FakeEffectEditor>();
    DEZedViewModule::registerModuleClass(QStringLiteral("EffectEditor"), [editor] { return editor; });
    struct Unregister {
        ~Unregister() { DEZedViewModule::registerModuleClass(QStringLiteral("EffectEditor"), {}); }
    } unregister;
    const auto manager = managerFor(gain);
    const int half = int(manager->factoryPresets().indexOf(QStringLiteral("Half")));
    // Whatever the effect starts with, compared after the failed attempt.
    const QVariant before = gain.effect->preset();

    // A factory preset the unit does not have: the model keeps its preset.
    manager->setCurrentPreset(int(manager->factoryPresets().size()) + 7);
    EXPECT_EQ(before, gain.effect->preset());
    // The editor hears the custom views again once the loop runs.
    const void* target = static_cast<PresetManagerEditor*>(editor.get());
    runPendingPerforms(target);
    // The ignoring must end after a failure too, or the editor would stay deaf to its custom
    // views.
    EXPECT_EQ(QStringList({ "ignore 1", "ignore 0" }), editor->log);

    // Nothing is left marked as being set: the next preset applies.
    manager->setCurrentPreset(half);
    EXPECT_EQ(QVariant(half), gain.effect->preset());
    EXPECT_FLOAT_EQ(0.5f, gain.unitValue(0));
    // The second preset has asked for its own delayed call. It is run here, while the editor still
    // exists, so nothing is left for the next test.
    runPendingPerforms(target);
}

TEST_F(EffectPresetManagerTest, WithoutAnEffectEditorPresetsStillApply)
{
    RunningEffect gain("urn:loopwright:test:gain");
    ASSERT_TRUE(gain.unit);
    // A module under that name that is not the editor counts as none.
    DEZedViewModule::registerModuleClass(
        QStringLiteral("EffectEditor"), [] { return std::make_shared<DEZedViewModule>(); });
    const auto manager = managerFor(gain);
    EXPECT_EQ(nullptr, PresetManagerEditor::effectEditor());
    const int half = int(manager->factoryPresets().indexOf(QStringLiteral("Half")));
    manager->setCurrentPreset(half);
    EXPECT_EQ(QVariant(half), gain.effect->preset());
    DEZedViewModule::registerModuleClass(QStringLiteral("EffectEditor"), {});
    // With nothing registered under the name the answer is the same null.
    EXPECT_EQ(nullptr, PresetManagerEditor::effectEditor());
}

} // namespace
