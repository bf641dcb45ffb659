/*
 * Gives each editor test the same starting state and puts the process-wide hooks back afterwards.
 * SetUp points the environment at scratch directories, drops cached unit data, installs the
 * recording host and then builds the model, a track, a send bus and the editor, in that order. A
 * test adds effects with addToTrack, chooses rows with select or bindTrack, acts on the editor and
 * then compares document.log and host.log. The derived fixture changes one virtual answer, so the
 * same model is built with a null document and edits take the path without a host document.
 */
#pragma once
// An effect editor over a model with a track, a send bus and the master row, its view loaded,
// with a host document and effect operations that record every request (one line each). The
// chooser's unit checks run through a validator script that passes every unit.

#include "RecordingDocument.h"
#include "RecordingHost.h"

#include "AudioUnitInfoManager.h"
#include "EffectEditor.h"
#include "EffectTestUnits.h"

#include <AudioTrack.h>
#include <CNSExceptionBridge.h>
#include <Configuration.h>
#include <LoopEffect.h>
#include <LoopEffectHostOperations.h>
#include <LoopModel.h>
#include <LoopParameter.h>
#include <LoopParameterList.h>
#include <SendBus.h>
#include <ZodiZerivazeriz.h>

#include <AppKit/Alert.h>
#include <AudioUnit/AudioUnitProperties.h>
#include <Foundation/AssertionHandler.h>

#include <TestScratch.h>
#include <WidgetsTestApp.h>
#include <XAUValidator.h>

#include <gtest/gtest.h>

#include <QApplication>

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace editortest
{

// Only the units a test registers: no installed plug-ins are scanned.
inline const bool kNoInstalledPlugIns = [] {
    // Static, so the directory outlives this lambda and LV2_PATH keeps naming an existing, empty
    // place while the tests run.
    static lwtest::ScratchDir empty;
    setenv("LV2_PATH", empty.path().c_str(), 1);
    return true;
}();

class EditorDocument : public RecordingDocument
{
public:
    bool isPlaying() const override { return playing; }
    bool playing = false;
};

// A base class is constructed before the members, so the application object exists by the time the
// QWidget member host_ is built; Qt does not allow a widget before it.
struct WidgetsFirst {
    WidgetsFirst() { lwtest::widgetsApp(); }
};

class EffectEditorTest : public ::testing::Test, private WidgetsFirst
{
protected:
    void SetUp() override
    {
        (void)kNoInstalledPlugIns;
        InstallCNSExceptionBridge();
        setenv("XDG_CACHE_HOME", m_cacheHome.path().c_str(), 1);
        ZodiZerivazeriz::initializeDefaults();
        const auto tool = m_scratch / "validate";
        std::ofstream(tool) << "#!/bin/sh\nif [ \"$1\" = -vers ]; then echo 1.2.0; fi\nexit 0\n";
        // A file written through ofstream has no execute permission, and the script has to be run
        // as a program.
        std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
        setenv("LOOPWRIGHT_UNITBRIDGE_VALIDATOR", tool.c_str(), 1);
        // The resets follow the environment changes, so whatever is looked up afresh finds this
        // test's cache directory and script.
        XAUValidator::forgetAuvalVersion();
        EffectChooser::forgetSharedCacheForTesting();
        AudioUnitInfoManager::resetSharedInstanceForTesting();
        InstallLoopEffectHostOperations(&host);

        // The virtual call reaches the derived fixture because SetUp runs after construction; from
        // the constructor it would give the base answer.
        model = std::make_shared<LoopModel>(withDocument() ? &document : nullptr);
        track = std::make_shared<AudioTrack>(QStringLiteral("Track"));
        model->appendRow(track);
        sendBus
            = std::dynamic_pointer_cast<SendBus>(model->createSendBusWithName(QStringLiteral("Bus A"), 0));
        editor = EffectEditor::create();
        host_.resize(700, 600);
        editor->installInView(&host_);
    }
    void TearDown() override
    {
        // The editor lets go of the model and is destroyed before the effects are removed, so the
        // removals do not run against a live view.
        editor->bindToModel(nullptr);
        editor.reset();
        for (const auto& e : track->arrayWithEffects())
            track->removeEffect(e);
        if (const auto master = model->masterRow())
            for (const auto& e : master->arrayWithEffects())
                master->removeEffect(e);
        // The hook holds a pointer to a member of this fixture, so it is cleared before that
        // member is destroyed, but after the removals above.
        InstallLoopEffectHostOperations(nullptr);
        // Tests install lambdas that capture their locals by reference; these hooks outlast a
        // test, so they are emptied here.
        AppKit::Alert::setModalRunner({});
        EffectEditor::setClockForTesting({});
        Foundation::AssertionHandler::currentHandler().setMethodHandler({});
        unsetenv("LOOPWRIGHT_UNITBRIDGE_VALIDATOR");
        AudioUnitInfoManager::resetSharedInstanceForTesting();
    }
    virtual bool withDocument() const { return true; }

    // An effect on the track with parameters of the given units (ids 0, 1, …).
    std::shared_ptr<LoopEffect> addToTrack(const QString& name, OSType subtype,
        std::vector<std::uint32_t> units = { kAudioUnitParameterUnit_Generic }, bool process = false)
    {
        auto effect
            = std::make_shared<LoopEffect>(name, ComponentDescription { 'aufx', subtype, 'lwts', 0, 0 });
        std::uint32_t id = 0;
        for (std::uint32_t unit : units) {
            // Each parameter starts at 0.5 in the range 0 to 1; the second one of Echo has id 1
            // and the name "Echo P1".
            auto parameter = LoopParameter::parameterWithID(
                id, QStringLiteral("%1 P%2").arg(name).arg(id), 0.5f, 0, 1, unit);
            ++id;
            effect->parameters()->appendParameter(parameter);
            effect->appendDisplayableParameter(parameter);
        }
        effect->setIsProcessEffect(process);
        // Its unit is not installed: the editor would give it no preset manager.
        auto manager = LoopEffectPresetManager::create();
        effect->setPresetManager(manager);
        // Appended to the row directly, so the setup leaves no "add" line in document.log.
        track->appendEffect(effect);
        return effect;
    }
    void select(const std::vector<std::shared_ptr<LoopRow>>& rows)
    {
        model->deselectAllMixerObjects();
        for (const auto& row : rows)
            row->setSelected(true);
    }
    void bindTrack()
    {
        // Selected first, so that the track is the row the editor finds when it binds.
        select({ track });
        editor->bindToModel(model);
    }

    // Members are destroyed in reverse order: the editor goes before the widget it sits in, and
    // the model before the document and host.
    lwtest::ScratchDir m_cacheHome;
    lwtest::ScratchDir m_scratch;
    std::shared_ptr<Configuration> configuration = Configuration::create();
    effecttest::Registry registry;
    EditorDocument document;
    RecordingHost host;
    std::shared_ptr<LoopModel> model;
    std::shared_ptr<AudioTrack> track;
    std::shared_ptr<SendBus> sendBus;
    QWidget host_;
    std::shared_ptr<EffectEditor> editor;
};

class EffectEditorWithoutDocumentTest : public EffectEditorTest
{
protected:
    bool withDocument() const override { return false; }
};

} // namespace editortest
