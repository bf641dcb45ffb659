// The edits of the document that the engine follows, handed to the match maker.

#include "Configuration.h"

#include "CReWire.h"
#include "MatchMaker.h"

#include <AudioSection.h>
#include <CallCore.h>
#include <LoopModel.h>
#include <LoopPattern.h>
#include <OutputBus.h>
#include <SendBus.h>

#include <cmath>

namespace
{

// Most edits are forwarded to the match maker, which must exist by then; only setPannerUIMode and
// getOutputBusForRow allow for its absence. Forgetting a section and both movie calls address an
// engine track directly: they find the track, take the section's core object through coreOf, which
// answers a null section with an empty reference, and call the track inside CallCore. Changing a
// row's output bus goes through rebuildWithTransportRestored, which stops playback, applies the
// change and resumes from the remembered position. The engine references handed out for sends,
// effects and inserts are what the later move and remove calls take back.
loop::CSequencedObjectRef coreOf(const AudioSection* section)
{
    return section ? loop::CSequencedObjectRef(section->sectionRef()) : loop::CSequencedObjectRef();
}

} // namespace

// ---- sections

void Configuration::newAudioSection(AudioSection* section, std::uint32_t row)
{
    m_modelEngineMatchMaker->newAudioSection(section, row);
}

bool Configuration::newAudioSectionForVideo(AudioSection* section)
{
    return m_modelEngineMatchMaker->newAudioSectionForVideo(section);
}

void Configuration::reloadSectionsForAudioSource(AudioSource* source)
{
    m_modelEngineMatchMaker->reloadSectionsForAudioSource(source);
}

void Configuration::replaceAudioSection(AudioSection* oldSection, AudioSection* newSection, std::uint32_t row)
{
    // Old comes before new; both have the same type, so swapped arguments would still compile.
    m_modelEngineMatchMaker->replaceAudioSection(oldSection, newSection, row);
}

void Configuration::convertAudioSectionToOneShot(AudioSection* section)
{
    m_modelEngineMatchMaker->convertAudioSectionToOneShot(section);
}

// Works on the row's track itself, unlike newAudioSection, which leaves the work to the match
// maker. A row without a track or a null section is a quiet no-op.
void Configuration::forgetAudioSection(AudioSection* section, std::int32_t row)
{
    loop::IEngineTrackRef track = m_modelEngineMatchMaker->getTrackForRow(row);
    if (!track || !section)
        return;
    const loop::CSequencedObjectRef core = coreOf(section);
    CallCore([&] { track->forgetAudioSection(core); });
}

namespace
{
// The engine's video-audio track; without an engine the movie calls raise a null reference.
loop::IEngineTrackRef movieAudioTrackOf(const loop::IEngineRef& engine)
{
    // Thrown outside CallCore, so the error goes straight through the movie call to its caller.
    if (!engine)
        rurize::CSharedObjectRefBase::throwNullReference();
    return loop::IEngineTrackRef(CallCore([&] { return engine->getMovieAudioTrack(); }));
}
} // namespace

void Configuration::setMovieAudioSection(AudioSection* section)
{
    // The track is looked up before section is tested, so a missing engine raises even when
    // section is null. A missing track, by contrast, just ends the call.
    const loop::IEngineTrackRef track = movieAudioTrackOf(getEngine());
    if (!track || !section)
        return;
    const loop::CSequencedObjectRef core = coreOf(section);
    CallCore([&] { track->newAudioSection(core); });
}

// Pass the same section that was given to setMovieAudioSection: the track is told which one to
// drop by the core object taken from it.
void Configuration::forgetMovieAudioSection(AudioSection* section)
{
    const loop::IEngineTrackRef track = movieAudioTrackOf(getEngine());
    if (!track || !section)
        return;
    const loop::CSequencedObjectRef core = coreOf(section);
    CallCore([&] { track->forgetAudioSection(core); });
}

// ---- rows and output buses

void Configuration::insertRow(LoopRow* row, std::uint32_t index)
{
    m_modelEngineMatchMaker->insertRow(row, index);
}

void Configuration::removeRow(std::uint32_t row)
{
    m_modelEngineMatchMaker->removeRow(row);
}

void Configuration::createRow(std::uint32_t row)
{
    m_modelEngineMatchMaker->createRow(row);
}

void Configuration::setPannerUIMode(std::uint32_t mode, int mixerObject)
{
    // A mode set before there is a match maker is dropped, not applied later.
    if (m_modelEngineMatchMaker)
        m_modelEngineMatchMaker->setPannerUIMode(mode, mixerObject);
}

void Configuration::createOutputBus(std::uint32_t index)
{
    m_modelEngineMatchMaker->createOutputBus(index);
}

void Configuration::removeOutputBus(std::uint32_t index)
{
    m_modelEngineMatchMaker->removeOutputBus(index);
}

void Configuration::insertOutputBus(OutputBus* bus, std::uint32_t index)
{
    m_modelEngineMatchMaker->insertOutputBus(bus, index);
}

loop::IEngineOutputBusRef Configuration::getOutputBusForRow(int outputBus) const
{
    // An empty reference means no match maker or whatever the match maker reports as missing;
    // checkOutputJacks skips such a bus.
    return m_modelEngineMatchMaker ? m_modelEngineMatchMaker->getOutputBusForRow(outputBus)
                                   : loop::IEngineOutputBusRef();
}

// Runs change with playback stopped, then restores what was going on. The state is read first,
// since stopping would overwrite it. The order is preview off, transport off, change, transport or
// playhead back, preview on. change runs exactly once, with or without an engine.
void Configuration::rebuildWithTransportRestored(const std::function<void()>& change)
{
    loop::IEngineRef engine = getEngine();
    double position = 0.0, length = 0.0;
    bool previewing = false, playing = false;
    if (engine) {
        position = CallCore([&] { return engine->getPlayheadLocation(); }, 0.0);
        LoopModel* model = currentModel();
        const auto pattern = model ? model->patternAtIndex(0) : nullptr;
        // A length of 0 covers a missing model, a missing pattern 0 and an empty one; the restart
        // below then skips the fold.
        length = pattern ? pattern->audibleDuration() : 0.0;
        previewing = isPreviewing();
        CReWire& rewire = CReWire::sharedInstance();
        // While ReWire is active its own running state decides whether playback must resume;
        // otherwise the timeline's does.
        playing = rewire.isActive() ? rewire.running() == 1 : playingTimeline();
        if (previewing)
            stopPreview();
        if (playing)
            stopTransport();
    }
    change();
    // Tests the engine found at the start. If there was none, no position or playing state was
    // recorded, so there is nothing to restore even if change has created one.
    if (!engine)
        return;
    // Only a restart folds the position into pattern 0: position 37 with length 16 resumes at 5,
    // and 16 resumes at 0. A stopped playhead returns to 37 unfolded.
    if (playing)
        // An empty pattern 0 has nothing to fold into: the playhead stays.
        setPlayheadLocationAndStartTransport(length > 0.0 ? std::fmod(position, length) : position);
    else
        setPlayheadLocation(position);
    // Comes last, so the preview starts only after the transport and playhead are back in place.
    if (previewing)
        startPreview();
}

void Configuration::setOutputBus(OutputBus* bus, LoopRow* row)
{
    // Capturing by reference is fine because the lambda is run before this call returns. Storing
    // it for later would leave bus and row dangling.
    rebuildWithTransportRestored([&] { m_modelEngineMatchMaker->setOutputBus(bus, row); });
}

// ---- send buses and sends

void Configuration::createSendBus(std::uint32_t index)
{
    m_modelEngineMatchMaker->createSendBus(index);
}

void Configuration::removeSendBus(std::uint32_t index)
{
    m_modelEngineMatchMaker->removeSendBus(index);
}

void Configuration::insertSendBus(SendBus* bus, std::uint32_t index)
{
    m_modelEngineMatchMaker->insertSendBus(bus, index);
}

// First half of a pair with reconnectRememberedSendsToSendBus. Nothing is remembered in this
// class's two methods, so both calls must reach the same match maker.
void Configuration::disconnectAndRememberSendsToSendBus(SendBus* bus)
{
    m_modelEngineMatchMaker->disconnectAndRememberSendsToSendBus(bus);
}

void Configuration::reconnectRememberedSendsToSendBus(SendBus* bus)
{
    m_modelEngineMatchMaker->reconnectRememberedSendsToSendBus(bus);
}

loop::IEngineSendRef Configuration::newSendAtChainStartOnRow(std::int32_t row, LoopRow* destination)
{
    // The send calls convert row to unsigned, so it must not be negative: -1 would arrive as
    // 4294967295. The track effect and insert calls pass it on signed.
    return m_modelEngineMatchMaker->newSendAtChainStartOnRow(std::uint32_t(row), destination);
}

loop::IEngineSendRef Configuration::newSendAtChainEndOnRow(std::int32_t row, LoopRow* destination)
{
    return m_modelEngineMatchMaker->newSendAtChainEndOnRow(std::uint32_t(row), destination);
}

loop::IEngineSendRef Configuration::newSendOnRow(std::int32_t row, std::uint32_t index, LoopRow* destination)
{
    return m_modelEngineMatchMaker->newSendOnRow(std::uint32_t(row), index, destination);
}

loop::IEngineSendRef Configuration::sendOnRow(std::int32_t row, std::uint32_t index)
{
    return m_modelEngineMatchMaker->sendOnRow(std::uint32_t(row), index);
}

void Configuration::setSend(loop::IEngineSendRef send, LoopRow* destination)
{
    m_modelEngineMatchMaker->setSend(send, destination);
}

// Index comes before row here, the reverse of newSendOnRow and sendOnRow. Both are integers, so a
// mix-up compiles silently.
void Configuration::moveSend(loop::IEngineSendRef send, std::uint32_t index, std::int32_t row)
{
    m_modelEngineMatchMaker->moveSend(send, index, std::uint32_t(row));
}

void Configuration::removeSend(loop::IEngineSendRef send, std::int32_t row)
{
    m_modelEngineMatchMaker->removeSend(send, std::uint32_t(row));
}

// ---- effects

loop::IEngineEffectRef Configuration::newEngineEffectAtChainStart(const ComponentDescription* description)
{
    return m_modelEngineMatchMaker->newEngineEffectAtChainStart(description);
}

loop::IEngineEffectRef Configuration::newEngineEffectAtChainEnd(const ComponentDescription* description)
{
    return m_modelEngineMatchMaker->newEngineEffectAtChainEnd(description);
}

// Engine effects are placed by index alone; the track effect calls further down also need the row
// whose chain is meant.
loop::IEngineEffectRef Configuration::newEngineEffect(
    const ComponentDescription* description, std::uint32_t index)
{
    return m_modelEngineMatchMaker->newEngineEffect(description, index);
}

loop::IEngineEffectRef Configuration::engineEffectAtIndex(std::uint32_t index)
{
    return m_modelEngineMatchMaker->engineEffectAtIndex(index);
}

bool Configuration::engineEffectCanPerformChannelBypass(std::uint32_t index)
{
    return m_modelEngineMatchMaker->engineEffectCanPerformChannelBypass(index);
}

// Does not ask engineEffectCanPerformChannelBypass itself, so callers that depend on the answer
// must ask first.
void Configuration::setEngineEffectChannelBypassBitmap(std::uint32_t index, std::uint32_t bitmap)
{
    m_modelEngineMatchMaker->setEngineEffectChannelBypassBitmap(index, bitmap);
}

// Takes the effect's reference, not its index, so the caller need not work out where earlier moves
// have left it.
void Configuration::removeEngineEffect(loop::IEngineEffectRef effect)
{
    m_modelEngineMatchMaker->removeEngineEffect(effect);
}

void Configuration::moveEngineEffect(loop::IEngineEffectRef effect, std::uint32_t index)
{
    m_modelEngineMatchMaker->moveEngineEffect(effect, index);
}

loop::IEngineEffectRef Configuration::newTrackEffectAtChainStart(
    const ComponentDescription* description, std::int32_t row)
{
    return m_modelEngineMatchMaker->newTrackEffectAtChainStart(description, row);
}

loop::IEngineEffectRef Configuration::newTrackEffectAtChainEnd(
    const ComponentDescription* description, std::int32_t row)
{
    return m_modelEngineMatchMaker->newTrackEffectAtChainEnd(description, row);
}

// Row precedes index here, while moveTrackEffect and moveInsert take index first.
loop::IEngineEffectRef Configuration::newTrackEffect(
    const ComponentDescription* description, std::int32_t row, std::uint32_t index)
{
    return m_modelEngineMatchMaker->newTrackEffect(description, row, index);
}

loop::IEngineEffectRef Configuration::trackEffectOnRow(std::int32_t row, std::uint32_t index)
{
    return m_modelEngineMatchMaker->trackEffectOnRow(row, index);
}

loop::IEngineInsertRef Configuration::insertOnRow(std::int32_t row, std::uint32_t index)
{
    return m_modelEngineMatchMaker->insertOnRow(row, index);
}

void Configuration::moveInsert(loop::IEngineInsertRef insert, std::uint32_t index, std::int32_t row)
{
    m_modelEngineMatchMaker->moveInsert(insert, index, row);
}

void Configuration::moveTrackEffect(loop::IEngineEffectRef effect, std::uint32_t index, std::int32_t row)
{
    m_modelEngineMatchMaker->moveTrackEffect(effect, index, row);
}

// The row must be the one the effect is on now; after moveTrackEffect that is the row given there.
void Configuration::removeTrackEffect(loop::IEngineEffectRef effect, std::int32_t row)
{
    m_modelEngineMatchMaker->removeTrackEffect(effect, row);
}
