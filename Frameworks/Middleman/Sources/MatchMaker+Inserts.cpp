// Effects on the master chain and on tracks: made, found, moved and removed on request, built from
// the model with the engine, and kept in step with the model's effects (parameters, bypass,
// presets). Also chooses whether an insert chain processes stereo pairs or surround groups.

#include "MatchMaker.h"

#include <CoreFoundation/DroppedException.h>

#include <AudioSection.h>
#include <AudioSource.h>
#include <AudioTrack.h>
#include <CEngineMasterEffect.h>
#include <CException.h>
#include <Envelope.h>
#include <LoopDocumentSelection.h>
#include <LoopEffect.h>
#include <LoopModel.h>
#include <LoopModelDocument.h>
#include <LoopParameter.h>
#include <LoopParameterList.h>
#include <LoopRow.h>
#include <OutputBus.h>
#include <SendBus.h>

#include <Foundation/AssertionHandler.h>
#include <Foundation/Exception.h>

#include <AudioUnit/AudioUnitProperties.h>
#include <Foundation/Bridge.h>

namespace
{

// Reports a broken precondition through the current assertion handler. The handler may return, so
// callers test the same pointer again before using it.
void require(bool condition, const char* text)
{
    if (!condition)
        Foundation::AssertionHandler::currentHandler().handleFailure(__FILE__, __LINE__,
            QStringLiteral("Invalid parameter not satisfying: %1").arg(QLatin1String(text)));
}

// Surround processing works on groups of six channels; no channels count as stereo.
bool isSurroundCount(std::uint32_t channels)
{
    // Zero needs its own test because 0 % 6 is 0 as well. 6 and 12 pass; 2 and 8 do not.
    return channels > 0 && channels % 6 == 0;
}

// A missing source counts as zero channels, which isSurroundCount() takes as stereo.
std::uint32_t channelsOf(const AudioSource* source)
{
    return source ? source->numberOfChannels() : 0;
}

// Gives null for an empty insert and for one of another class. The pointer owns nothing, so the
// caller must keep its reference while using it.
loop::CEngineMasterEffect* masterEffectOf(const loop::IEngineInsertRef& insert)
{
    return dynamic_cast<loop::CEngineMasterEffect*>(insert.get());
}

// The file-editor model's file, or null.
std::shared_ptr<AudioSource> editedFileOf(LoopModel* model)
{
    if (!model || !model->isAudioEditorModel())
        return nullptr;
    LoopModelDocument* document = model->audioFileDocument();
    return document ? document->audioSource() : nullptr;
}

void hideCustomWindows(LoopModel* model)
{
    if (LoopModelDocument* document = model ? model->document() : nullptr)
        document->hideCustomUIWindowsOfType(1);
}

// Stereo or surround: a chain processes stereo pairs or groups of six channels.

void setUpTrackEffectStereoPref(
    MatchMaker& maker, const loop::IEngineTrackBaseRef& track, std::int32_t row, std::int32_t effectIndex)
{
    // The first rule that applies decides: a send bus, then the file editor's file, then an effect
    // that is absent or not a process effect, and last the channels of the selection. Without a
    // usable selection the track keeps the flags it had.
    LoopModel* bound = maker.model();
    if (!track || !bound)
        return;
    hideCustomWindows(bound);
    // The sign is tested before the cast, so a row of -1 gives no object instead of wrapping to a
    // huge index.
    const auto object = row >= 0 && std::uint32_t(row) < bound->numberOfMixerObjects()
        ? bound->mixerObjectAtIndex(std::uint32_t(row))
        : nullptr;
    if (object && object->isSendBus()) {
        track->setSurroundFlags(false, false);
        return;
    }
    // In the file editor every row but -1 ends in this block, even when its object is neither a
    // track nor an output bus and no flag is set.
    if (const auto file = editedFileOf(bound); file && row != -1) {
        if (object && (object->isAudioTrack() || object->isOutputBus())) {
            const std::uint32_t c = file->numberOfChannels();
            // Counts up to 5 are stereo, as are larger even counts that are no multiple of six. So
            // 2, 5 and 8 give true, while 6, 7, 9 and 12 give false.
            const bool stereo = !(c > 5 && (c % 6 == 0 || c % 2 == 1));
            track->setSurroundFlags(stereo, false);
        }
        return;
    }
    // Callers that append pass an index past the last effect, and removal from a chain that
    // becomes empty passes -1. Both find no effect here and so clear the flags.
    const auto effect = object && effectIndex >= 0 && std::uint32_t(effectIndex) < object->numberOfEffects()
        ? object->effectAtIndex(std::uint32_t(effectIndex))
        : nullptr;
    if (!effect || !effect->isProcessEffect()) {
        track->setSurroundFlags(false, false);
        return;
    }
    LoopModelDocument* document = bound->document();
    // The shared pointer is kept in a variable because the cast pointer below refers to the same
    // object and does not own it.
    const auto selectionObject = document ? document->currentSelection() : nullptr;
    const auto* selection = dynamic_cast<const LoopDocumentSelection*>(selectionObject.get());
    if (!selection)
        return;
    std::uint32_t c = 0;
    // Type 8 counts the selected channels. Types 1 and 2 take the count from the section's source
    // and need exactly one section; any other type leaves the flags alone.
    switch (document->selectionType()) {
    case 8:
        c = selection->numberOfSelectedChannels();
        break;
    case 1:
    case 2: {
        if (!selection->containsOneAudioSection())
            return;
        const auto section = selection->firstAudioSection();
        c = channelsOf(section ? section->audioSource() : nullptr);
        break;
    }
    default:
        return;
    }
    // Here exactly one flag is set: six channels give (false, true), two or none give (true,
    // false).
    track->setSurroundFlags(!isSurroundCount(c), isSurroundCount(c));
}

void setUpMasterEffectsStereoPref(MatchMaker& maker, bool isProcess)
{
    const loop::IEngineRef engine = maker.getEngine();
    LoopModel* bound = maker.model();
    if (!engine || !bound)
        return;
    // Without a process effect neither the selection nor the edited file is looked at.
    if (!isProcess) {
        engine->setMasterEffectsOnSurround(false);
        return;
    }
    LoopModelDocument* document = bound->document();
    const auto selectionObject = document ? document->currentSelection() : nullptr;
    if (const auto* selection = dynamic_cast<const LoopDocumentSelection*>(selectionObject.get())) {
        // These two owners are declared outside the switch so that the plain pointer in counted is
        // still valid when the channels are read after it.
        std::shared_ptr<AudioSection> section;
        std::shared_ptr<AudioSource> source;
        const AudioSource* counted = nullptr;
        bool known = true;
        switch (document->selectionType()) {
        case 2:
            section = selection->firstAudioSection();
            counted = section ? section->audioSource() : nullptr;
            break;
        case 1:
            source = selection->audioFileSelectionSource();
            counted = source.get();
            break;
        case 8:
            source = selection->audioSource();
            counted = source.get();
            break;
        // An unlisted type makes no call here, so the engine keeps its setting unless the edited
        // file changes it below.
        default:
            known = false;
            break;
        }
        if (known)
            engine->setMasterEffectsOnSurround(!isSurroundCount(channelsOf(counted)));
    }
    // The file editor's own file decides last.
    if (const auto file = editedFileOf(bound))
        engine->setMasterEffectsOnSurround(!isSurroundCount(file->numberOfChannels()));
}

// Setting up an effect after its insert is made.

void synchronizeInsertParameters(LoopEffect* effect, const loop::IEngineInsertRef& insert)
{
    // Copies parameter values from the model to the engine, never back. An effect without
    // parameters leaves the insert as it is.
    if (!effect || !insert)
        return;
    const auto parameters = effect->parameters();
    const std::uint32_t n = parameters ? parameters->numberOfParameters() : 0;
    if (n == 0)
        return;
    const std::uint32_t m = insert->countParameters();
    // The two indexes are separate because the send case below maps them differently. An engine
    // parameter that comes back null is skipped.
    auto apply = [&](std::uint32_t modelIndex, std::uint32_t engineIndex) {
        const auto parameter = parameters->parameterAtIndex(modelIndex);
        require(parameter != nullptr, "parameter");
        if (!parameter)
            return;
        if (loop::IEngineParameterRef engineParameter = insert->getParameter(int(engineIndex)))
            engineParameter->setCurrentValue(parameter->value());
    };
    // A send's pre/post switch is its engine's fifth parameter when the model keeps three.
    if (n == 3 && m == 5) {
        // The engine's parameters 2 and 3 have no partner in the model and keep their values.
        apply(0, 0);
        apply(1, 1);
        apply(2, 4);
        return;
    }
    // Otherwise parameters are paired by position over the model's count; further engine
    // parameters are not touched.
    for (std::uint32_t i = 0; i < n; ++i)
        apply(i, i);
}

void synchronizeInsertMetaParameters(LoopEffect* effect, const loop::IEngineInsertRef& insert)
{
    if (!effect || !insert)
        return;
    // Bypass is the reverse of the model's enabled flag. A send needs nothing more, while an
    // effect also has its private property reset.
    if (auto* send = dynamic_cast<loop::IEngineSend*>(insert.get())) {
        send->setBypass(!effect->enabled());
        return;
    }
    if (auto* engineEffect = dynamic_cast<loop::IEngineEffect*>(insert.get())) {
        engineEffect->setBypass(!effect->enabled());
        engineEffect->resetPrivateProperty();
    }
}

void setUpChannelBypass(LoopEffect*, const loop::IEngineInsertRef& insert)
{
    // The model keeps no bitmap: the master effect keeps its own.
    if (loop::CEngineMasterEffect* master = masterEffectOf(insert))
        master->setChannelBypassBitmap(master->channelBypassBitmap());
}

// Brings a new insert to the model's state in a fixed order: stored preset, parameter list,
// current preset, parameter values, bypass, and the channel bitmap for the master chain. A failure
// leaves as an exception; createInsertsForRow() and createMasterEffects() catch it and take the
// effect out again.
void setUpEffect(MatchMaker& maker, LoopEffect* effect, const loop::IEngineEffectRef& insert, bool master)
{
    if (!insert.get())
        rurize::raiseNullPointer("effect insert");
    if (!effect->presetDictionary().isEmpty()) {
        // The dictionary is created here and so is owned here. It must live through the property
        // call, which is handed the address of this variable.
        CFPropertyListRef classInfo = Foundation::createCFDictionary(effect->presetDictionary());
        // The property holds the reference itself: its size is the pointer's.
        const OSStatus status = insert->setAudioUnitProperty(
            kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, &classInfo, sizeof(CFPropertyListRef));
        // Released before the status is checked, so that the exception raised for a bad status
        // does not leak it.
        if (classInfo)
            CFRelease(classInfo);
        if (status != 0)
            rurize::CException(1, std::int32_t(status), "Could not set kAudioUnitProperty_ClassInfo.")
                .raise();
        insert->resetPrivateProperty();
    }
    const loop::IEngineInsertRef asInsert(insert);
    maker._updateParametersIfNecessary(effect, asInsert);
    if (auto* manager = dynamic_cast<LoopEffectPresetManaging*>(effect->presetManager().get()))
        manager->reapplyCurrentPreset();
    // Comes after both preset steps, because a preset can set the same parameters; written last,
    // the model's own values win.
    synchronizeInsertParameters(effect, asInsert);
    synchronizeInsertMetaParameters(effect, asInsert);
    maker.setDisplayableParameters(effect, asInsert);
    if (master)
        setUpChannelBypass(effect, asInsert);
}

void removeEnvelopesOfEffect(const LoopEffect* effect, LoopRow* row)
{
    if (!effect || !row)
        return;
    for (const auto& envelope : row->arrayWithEnvelopes()) {
        // Envelopes are matched by the identity of their effect, so those of other effects on the
        // row stay. The parameter is marked as no longer automated before its envelope goes.
        if (!envelope || envelope->effect().get() != effect)
            continue;
        if (const auto parameter = envelope->parameter())
            parameter->setAutomated(false);
        row->removeEnvelope(envelope);
    }
}

} // namespace

// ---- master effects

loop::IEngineEffectRef MatchMaker::newEngineEffectAtChainStart(const ComponentDescription* description)
{
    const loop::IEngineRef engine = getEngine();
    if (!engine || !model())
        return {};
    // The new effect takes position 0, so the model's first effect decides the chain's setting. An
    // empty master row counts as no process effect. The setting is made before the engine creates
    // the effect.
    const auto master = model()->masterEnvelopesRow();
    const auto first = master && master->numberOfEffects() > 0 ? master->effectAtIndex(0) : nullptr;
    setUpMasterEffectsStereoPref(*this, first && first->isProcessEffect());
    return loop::IEngineEffectRef(engine->newMasterEffectAtChainStart(description));
}

loop::IEngineEffectRef MatchMaker::newEngineEffectAtChainEnd(const ComponentDescription* description)
{
    const loop::IEngineRef engine = getEngine();
    if (!engine || !model())
        return {};
    // The effect one past the master row's last: there is none, so the chain is not on surround.
    const auto master = model()->masterEnvelopesRow();
    const std::uint32_t end = master ? master->numberOfEffects() : 0;
    const auto past = master && end < master->numberOfEffects() ? master->effectAtIndex(end) : nullptr;
    setUpMasterEffectsStereoPref(*this, past && past->isProcessEffect());
    return loop::IEngineEffectRef(engine->newMasterEffectAtChainEnd(description));
}

loop::IEngineEffectRef MatchMaker::newEngineEffect(
    const ComponentDescription* description, std::uint32_t index)
{
    const loop::IEngineRef engine = getEngine();
    if (!engine || !model())
        return {};
    const auto master = model()->masterEnvelopesRow();
    // An index past the model's last effect finds nothing and counts as no process effect.
    const auto atIndex = master && index < master->numberOfEffects() ? master->effectAtIndex(index) : nullptr;
    setUpMasterEffectsStereoPref(*this, atIndex && atIndex->isProcessEffect());
    // For a place inside the chain the effect is made at the end and then moved. With three
    // effects and index 1 it is created at 3 and moved to 1. An index at or beyond the count is
    // passed to the engine unchanged.
    const std::uint32_t count = engine->numberOfMasterEffects();
    if (index >= count)
        return loop::IEngineEffectRef(engine->newMasterEffectAtIndex(description, index));
    const loop::IEngineEffectRef effect(engine->newMasterEffectAtIndex(description, count));
    moveEngineEffect(effect, index);
    return effect;
}

loop::IEngineEffectRef MatchMaker::engineEffectAtIndex(std::uint32_t index)
{
    const loop::IEngineRef engine = getEngine();
    // An index out of range gives an empty reference, so callers have to test the result.
    if (!engine || index >= engine->numberOfMasterEffects())
        return {};
    return loop::IEngineEffectRef(engine->masterEffectAtIndex(index));
}

bool MatchMaker::engineEffectCanPerformChannelBypass(std::uint32_t index)
{
    // The index needs no test of its own: a bad one gives an empty reference, which
    // masterEffectOf() turns into null, and the answer is false.
    const loop::IEngineEffectRef effect = engineEffectAtIndex(index);
    const loop::CEngineMasterEffect* master = masterEffectOf(loop::IEngineInsertRef(effect));
    return master && master->canPerformChannelBypass();
}

void MatchMaker::setEngineEffectChannelBypassBitmap(std::uint32_t index, std::uint32_t bitmap)
{
    // Does nothing if there is no effect at the index or it is not a CEngineMasterEffect.
    const loop::IEngineEffectRef effect = engineEffectAtIndex(index);
    if (loop::CEngineMasterEffect* master = masterEffectOf(loop::IEngineInsertRef(effect)))
        master->setChannelBypassBitmap(bitmap);
}

void MatchMaker::removeEngineEffect(const loop::IEngineEffectRef& effect)
{
    if (const loop::IEngineRef engine = getEngine())
        engine->removeMasterEffect(loop::IEngineInsertRef(effect));
}

void MatchMaker::moveEngineEffect(const loop::IEngineEffectRef& effect, std::uint32_t index)
{
    if (const loop::IEngineRef engine = getEngine())
        engine->moveEffectToIndex(loop::IEngineInsertRef(effect), index);
}

// ---- track effects and inserts

loop::IEngineEffectRef MatchMaker::newTrackEffectAtChainStart(
    const ComponentDescription* description, std::int32_t row)
{
    loop::IEngineTrackBaseRef track = getTrackBaseForRow(row);
    if (!getEngine() || !track)
        return {};
    // Here row is used as an index among the mixer objects. The flags are set before the effect is
    // made, judged by the model's first effect on that row.
    setUpTrackEffectStereoPref(*this, track, row, 0);
    return loop::IEngineEffectRef(track->newEffectAtChainStart(description));
}

loop::IEngineEffectRef MatchMaker::newTrackEffectAtChainEnd(
    const ComponentDescription* description, std::int32_t row)
{
    loop::IEngineTrackBaseRef track = getTrackBaseForRow(row);
    if (!getEngine() || !track)
        return {};
    // The insert count is the position the new effect will get, since the last insert sits one
    // below it.
    setUpTrackEffectStereoPref(*this, track, row, std::int32_t(track->getNumInserts()));
    return loop::IEngineEffectRef(track->newEffectAtChainEnd(description));
}

loop::IEngineEffectRef MatchMaker::newTrackEffect(
    const ComponentDescription* description, std::int32_t row, std::uint32_t index)
{
    loop::IEngineTrackBaseRef track = getTrackBaseForRow(row);
    if (!getEngine() || !track)
        return {};
    try {
        setUpTrackEffectStereoPref(*this, track, row, std::int32_t(index));
        const std::uint32_t count = track->getNumInserts();
        if (index >= count)
            return loop::IEngineEffectRef(track->newEffectAtInsertIndex(description, index));
        // Made at the end and then moved to its place, as in newEngineEffect(). The move also
        // hides the document's windows of type 1.
        const loop::IEngineEffectRef effect(track->newEffectAtInsertIndex(description, count));
        moveTrackEffect(effect, index, row);
        return effect;
    } catch (const rurize::CException& exception) {
        // An exception with a type goes on to the caller as a Foundation exception. One without a
        // type is dropped and gives an empty reference, so the result must be tested.
        if (exception.hasType())
            rurize::CException::raiseAsNSException(new rurize::CException(exception));
        return {};
    }
}

loop::IEngineEffectRef MatchMaker::trackEffectOnRow(std::int32_t row, std::uint32_t index)
{
    loop::IEngineTrackBaseRef track = getTrackBaseForRow(row);
    // This index counts effects, whereas insertOnRow() counts inserts. Sends are inserts too, so
    // on a strip with sends the same number can mean different things in the two methods.
    if (!getEngine() || !track || index >= track->getNumEffects())
        return {};
    return loop::IEngineEffectRef(track->getEffect(index));
}

loop::IEngineInsertRef MatchMaker::insertOnRow(std::int32_t row, std::uint32_t index)
{
    loop::IEngineTrackBaseRef track = getTrackBaseForRow(row);
    if (!getEngine() || !track || index >= track->getNumInserts())
        return {};
    return track->getInsert(index);
}

void MatchMaker::moveInsert(const loop::IEngineInsertRef& insert, std::uint32_t index, std::int32_t row)
{
    // Uses the track lookup that createInsertsForRow() uses for audio tracks, while
    // moveTrackEffect() asks for the common base of all strips.
    loop::IEngineTrackRef track = getTrackForRow(row);
    if (!getEngine() || !track)
        return;
    hideDocumentWindows(1);
    track->moveInsertToInsertIndex(insert, index);
}

void MatchMaker::moveTrackEffect(const loop::IEngineEffectRef& effect, std::uint32_t index, std::int32_t row)
{
    loop::IEngineTrackBaseRef track = getTrackBaseForRow(row);
    if (!getEngine() || !track)
        return;
    hideDocumentWindows(1);
    track->moveInsertToInsertIndex(loop::IEngineInsertRef(effect), index);
}

void MatchMaker::removeTrackEffect(const loop::IEngineEffectRef& effect, std::int32_t row)
{
    loop::IEngineTrackBaseRef track = getTrackBaseForRow(row);
    if (!getEngine() || !track)
        return;
    track->deleteEffect(loop::IEngineInsertRef(effect));
    // The flags are judged again by what is now the last position. If the chain is empty this is
    // -1, which matches no effect.
    setUpTrackEffectStereoPref(*this, track, row, std::int32_t(track->getNumInserts()) - 1);
}

// Builds the row's inserts in model order, each at the end of the engine's chain, so that both
// orders agree. The index goes to the lookup for the row's own kind; the position among all mixer
// objects is worked out separately as mixerIndex, and the two must not be mixed up.
void MatchMaker::createInsertsForRow(LoopRow* row, std::int32_t index)
{
    require(row != nullptr, "row");
    LoopModel* bound = model();
    if (!row || !bound || !getEngine())
        return;
    std::uint32_t n = row->numberOfEffects();
    // i moves on when an effect is built or is null. A failed effect leaves the row, so the next
    // one slides into its place: with A, B, C and B failing at i = 1, n drops to 2 and i = 1 is
    // now C. Each pass raises i or lowers n, so the loop ends even if the removal fails.
    for (std::uint32_t i = 0; i < n;) {
        loop::IEngineTrackBaseRef track;
        if (row->isAudioTrack())
            track = loop::IEngineTrackBaseRef(getTrackForRow(index));
        else if (row->isSendBus())
            track = loop::IEngineTrackBaseRef(getSendBusForRow(index));
        else if (row->isOutputBus())
            track = loop::IEngineTrackBaseRef(getOutputBusForRow(index));
        // A row without its strip (the movie's sound without a movie) keeps its effects unbuilt.
        if (!track)
            return;
        const std::int32_t mixerIndex = std::int32_t(bound->indexOfMixerObject(row));
        setUpTrackEffectStereoPref(*this, track, mixerIndex, std::int32_t(i));
        const std::shared_ptr<LoopEffect> effect = row->effectAtIndex(i);
        require(effect != nullptr, "effect");
        if (!effect) {
            ++i;
            continue;
        }
        // Declared outside the try block so that the handler can see which of the two was made and
        // undo it.
        loop::IEngineSendRef send;
        loop::IEngineEffectRef made;
        try {
            if (auto* sendEffect = dynamic_cast<LoopSendEffect*>(effect.get())) {
                const auto bus = sendEffect->sendBus();
                send = newSendAtChainEndOnRow(bound->indexOfRow(row), bus.get());
                if (!send.get())
                    rurize::raiseNullPointer("send");
                // The model gets its insert before the values are copied; the handler sets it back
                // to empty if one of the later steps throws.
                effect->setEngineInsert(loop::IEngineInsertRef(send));
                synchronizeInsertParameters(effect.get(), loop::IEngineInsertRef(send));
                synchronizeInsertMetaParameters(effect.get(), loop::IEngineInsertRef(send));
                setDisplayableParameters(effect.get(), loop::IEngineInsertRef(send));
            } else {
                // The strip found by its own index: the mixer-object map may not hold it yet.
                const ComponentDescription description = effect->componentDescription();
                // Judged again for the end of the engine's chain, the same position
                // newTrackEffectAtChainEnd() uses.
                setUpTrackEffectStereoPref(*this, track, mixerIndex, std::int32_t(track->getNumInserts()));
                made = loop::IEngineEffectRef(track->newEffectAtChainEnd(&description));
                if (!made.get())
                    rurize::raiseNullPointer("effect insert");
                effect->setEngineInsert(loop::IEngineInsertRef(made));
                setUpEffect(*this, effect.get(), made, false);
            }
            ++i;
        } catch (...) {
            // The effect leaves the model with its automation; the rest of the row is still built.
            reportDroppedException("an effect of a track could not be set up");
            // Undoing can throw as well. Without this inner block such an exception would leave
            // the method and the remaining effects would not be built.
            try {
                if (send.get())
                    removeSend(send, std::uint32_t(mixerIndex));
                if (made.get()) {
                    track->deleteEffect(loop::IEngineInsertRef(made));
                    setUpTrackEffectStereoPref(
                        *this, track, mixerIndex, std::int32_t(track->getNumInserts()) - 1);
                }
                // The engine's side is undone first, then the model's. The envelopes go while the
                // effect is still on the row, and the effect itself goes last.
                effect->setEngineInsert({});
                removeEnvelopesOfEffect(effect.get(), row);
                row->removeEffect(effect);
            } catch (...) {
                reportDroppedException("an effect that could not be set up could not leave its track");
            }
            // Set even when the undoing failed. Nothing here clears it, so one failure stays
            // visible after later rows succeed.
            m_failedToLoadEffect = true;
            --n;
        }
    }
}

// Works like createInsertsForRow(), including the removal of an effect that fails, but on the
// master chain and without a case for sends: each effect is built from its component description.
void MatchMaker::createMasterEffects(LoopRow* masterRow)
{
    require(masterRow != nullptr, "masterRow");
    if (!masterRow || !model() || !getEngine())
        return;
    setUpMasterEffectsStereoPref(*this, false);
    std::uint32_t n = masterRow->numberOfEffects();
    for (std::uint32_t i = 0; i < n;) {
        const std::shared_ptr<LoopEffect> effect = masterRow->effectAtIndex(i);
        require(effect != nullptr, "effect");
        if (!effect) {
            ++i;
            continue;
        }
        loop::IEngineEffectRef made;
        try {
            const ComponentDescription description = effect->componentDescription();
            // Appending while walking the model from the front gives the engine the same order.
            made = newEngineEffectAtChainEnd(&description);
            if (!made.get())
                rurize::raiseNullPointer("effect insert");
            effect->setEngineInsert(loop::IEngineInsertRef(made));
            // The last argument adds the channel-bypass step, which is for the master chain alone.
            setUpEffect(*this, effect.get(), made, true);
            ++i;
        } catch (...) {
            reportDroppedException("a master effect could not be set up");
            try {
                if (made.get())
                    removeEngineEffect(made);
                effect->setEngineInsert({});
                removeEnvelopesOfEffect(effect.get(), masterRow);
                masterRow->removeEffect(effect);
            } catch (...) {
                reportDroppedException("a master effect that could not be set up could not leave the master");
            }
            m_failedToLoadEffect = true;
            // The failed effect is gone from the row, so i stays and the next effect is found at
            // the same index.
            --n;
        }
    }
}

// Works against the direction of setUpEffect(): it takes the current data from the preset managers
// into the model's preset dictionaries, from which setUpEffect() later restores new inserts. It
// has to run before inserts are given up if their present state is to be kept.
void MatchMaker::fetchEffectPresetStates()
{
    LoopModel* bound = model();
    if (!bound)
        return;
    const std::uint32_t objects = bound->numberOfMixerObjects();
    // The index one past the mixer objects stands for the master row.
    for (std::uint32_t m = 0; m <= objects; ++m) {
        // With four mixer objects m runs from 0 to 4, and 4 picks the master row. That row is
        // visited even when there are no mixer objects.
        const auto object = m < objects ? bound->mixerObjectAtIndex(m) : bound->masterRow();
        if (!object)
            continue;
        for (const auto& effect : object->arrayWithEffects()) {
            require(effect != nullptr, "effect");
            if (!effect || effect->isSend())
                continue;
            if (auto* manager = dynamic_cast<LoopEffectPresetManaging*>(effect->presetManager().get())) {
                const QVariantMap data = manager->presetData();
                // Empty data does not replace the dictionary, so a manager with nothing to report
                // leaves the stored preset in place.
                if (!data.isEmpty())
                    effect->setPresetDictionary(data);
            }
        }
    }
}
