// The preview: one file, or one section of the file editor, on the engine's preview track at the
// model's tempo and key, alone or joining the running timeline on its beat grid.

#include "MatchMaker.h"

#include "Configuration.h"
#include "MiddleManSequencer.h"
#include "MiddlemanCallRecorder.h"

#include <AudioSection.h>
#include <AudioSource.h>
#include <CException.h>
#include <CFileAudioSource.h>
#include <LoopModel.h>
#include <LoopPattern.h>
#include <MediaManager.h>
#include <NodeTypesHelper.h>
#include <NumericUtilities.h>
#include <PreferenceKeys.h>
#include <RowInstance.h>
#include <ZodiZerivazeriz.h>

#include <AppKit/DocumentController.h>
#include <AudioUnit/AUComponent.h>
#include <Foundation/Exception.h>
#include <Foundation/MainThread.h>

#include <cmath>

namespace
{

// The first seconds of a one-shot are read ahead before it starts.
constexpr double kOneShotPrefetchSeconds = 2.0;
// Key of the file editor's preview: every file is pitched towards a C.
constexpr std::int32_t kFileEditorKey = 120;

// A null source counts as not being a one-shot, so callers can pass the result of a failed cast.
// Type 1 is also what setPreview gives a file longer than the one-shot threshold.
bool isOneShot(const AudioSource* source)
{
    return source && source->sourceType() == 1;
}

// Does nothing for loops or for a source without a positive length; the negated comparison turns
// NaN away as well.
void prefetchOneShotStart(AudioSource* source)
{
    if (!isOneShot(source) || !(source->lengthInSeconds() > 0.0))
        return;
    // The rate is cut to whole frames per second before the multiplication: at 44100 the two
    // seconds become 88200 frames, counted from frame 0.
    const auto rate = std::int64_t(source->sampleRate());
    source->prefetchFrom(0, std::int64_t(kOneShotPrefetchSeconds * double(rate)));
}

// Quarter notes; 0 or -1 when the file has no beat length or no time signature.
double lengthInQuarterNotes(const AudioSource* source)
{
    return source ? source->lengthInBeats() : 0.0;
}

// A render cycle under way may still read a section that was just taken off the preview track: the
// replaced section goes after the current event, once any cycle holding the graph lock has ended.
void releaseAfterRender(std::shared_ptr<AudioSection> section)
{
    // An empty pointer is accepted, so callers may hand over a member without testing it first.
    // Moving a member in leaves that member empty.
    if (!section)
        return;
    Foundation::runOnMainThread(
        [section = std::move(section)]() mutable {
            {
                // The inner block closes the edit scope before the reset below, so the section's
                // destructor does not run while the graph is held.
                const AudioUnitGraphEditScope cycleOver;
            }
            section.reset();
        },
        false);
}

// A null section becomes an empty core reference, which this code also passes where no particular
// section is meant.
loop::CSequencedObjectRef coreOf(const AudioSection* section)
{
    return section ? loop::CSequencedObjectRef(section->sectionRef()) : loop::CSequencedObjectRef();
}

// The source of a file that is open as an audio-project document is the registry's own.
std::shared_ptr<AudioSource> loadThroughRegistry(const QUrl& url)
{
    MediaManager* manager = MediaManager::sharedMediaManager();
    if (!manager)
        return nullptr;
    // The flag belongs to the shared manager, not to this load, so its former value is kept and
    // put back afterwards.
    const bool ignoreVideo = manager->ignoreVideoWhenOpeningAudioProject();
    manager->setIgnoreVideoWhenOpeningAudioProject(true);
    std::shared_ptr<MediaSource> loaded;
    // A Foundation exception becomes a null result here, which lets the code go on to restore the
    // flag.
    try {
        loaded = manager->loadWithURL(url, false, false, 1);
    } catch (const Foundation::Exception&) {
        loaded = nullptr;
    }
    manager->setIgnoreVideoWhenOpeningAudioProject(ignoreVideo);
    // Media that loads but is not an AudioSource gives null, and loadPreviewSource then opens the
    // file directly.
    return std::dynamic_pointer_cast<AudioSource>(loaded);
}

// Tries the registry for audio projects and otherwise, or if that gives nothing, makes a core file
// source and wraps it. Null means that neither way produced a source.
std::shared_ptr<AudioSource> loadPreviewSource(const QUrl& url)
{
    const QString path = url.toLocalFile();
    // A file counts as a project when a document is open under its path or when its node type says
    // so, so a project that is not open goes through the registry too.
    const bool project = AppKit::DocumentController::sharedDocumentController().documentForFileName(path)
        || NodeTypesHelper::getNodeType(path.toStdString()) == kNodeTypeAudioProject;
    if (project)
        if (auto source = loadThroughRegistry(url))
            return source;
    loop::IAudioSourceRef core
        = loop::CFileAudioSource::create(MediaSourceCoreURL(url), 0, false, false, false, false);
    return core ? AudioSource::initWithAudioSourceRef(core) : nullptr;
}

} // namespace

float MatchMaker::pitchRatio(const AudioSource* source, std::int32_t key)
{
    // A root note of 0 is a file without a key, which plays as recorded.
    if (!source || source->midiRootNote() == 0)
        return 1.0f;
    // The distance runs from the file's root note to the wanted key; swapping the two would
    // transpose in the opposite direction.
    return SemitonesToRatio(KeyDistanceInSemitones(std::int32_t(source->midiRootNote()), key));
}

// Rounds the position down to a multiple of the loop length, then wraps it into the pattern. At
// position 13 with a loop of 4 and a pattern of 16, fmod gives 1 and the start is 12.
double MatchMaker::previewStartBeat(double position, double loopLength, double patternLength)
{
    // A position past the end goes to 0 and is not wrapped: 18 in a pattern of 16 gives 0, not 2.
    // With a pattern length of 0, any positive position ends up at 0.
    if (position > patternLength)
        position = 0.0;
    // Without a positive loop length there is no beat grid to join: the position itself.
    double start = loopLength > 0.0 ? position - std::fmod(position, loopLength) : position;
    // A position exactly at the end passes the first test, so 16 in a pattern of 16 becomes 0
    // here. The guard keeps fmod from dividing by 0, which would give NaN.
    if (patternLength > 0.0)
        start = std::fmod(start, patternLength);
    return start;
}

// ---- shared steps

bool MatchMaker::stopRunningPreview(const loop::IEngineRef& engine)
{
    // The result tells the caller whether to call restartPreview once the section has been
    // exchanged.
    if (!engine->isPreviewPlaying())
        return false;
    engine->stopPreviewPlay();
    return true;
}

loop::IEngineTrackRef MatchMaker::previewTrackFor(const loop::IEngineRef& engine, const AudioSection* section)
{
    return loop::IEngineTrackRef(engine->getPreviewTrack(coreOf(section)));
}

// Takes the section off the engine track but leaves the member set; the caller then releases or
// replaces it.
void MatchMaker::removePreviewSectionFromTrack(const loop::IEngineRef& engine)
{
    if (!m_previewAudioSection)
        return;
    if (loop::IEngineTrackRef track = previewTrackFor(engine, m_previewAudioSection.get()))
        track->forgetAudioSection(coreOf(m_previewAudioSection.get()));
}

void MatchMaker::restartPreview(const loop::IEngineRef& engine)
{
    // The tempo is the model's at the current playhead, read at the moment of restarting; without
    // a model 0 is passed.
    const float tempo = model() ? model()->tempoEventAtBeat(engine->getPlayheadLocation()) : 0.0f;
    engine->startPreviewPlay(tempo);
}

void MatchMaker::tellSequencerPreviewSection(const std::shared_ptr<AudioSection>& section)
{
    // The call is recorded even when there is no sequencer, with 1 for a section and 0 for
    // clearing.
    recordMiddlemanCall(QStringLiteral("sequencer.setPreviewSection"), section ? 1.0 : 0.0);
    if (m_sequencer)
        m_sequencer->setPreviewSection(section);
}

void MatchMaker::sliceOnSequencer()
{
    recordMiddlemanCall(QStringLiteral("sequencer.doSliceOnSequencerThread"));
    if (m_sequencer)
        m_sequencer->doSliceOnSequencerThread();
}

void MatchMaker::setSharedPreviewOffsets(double transportSeconds, double sectionSeconds)
{
    // The offsets are shared state, so a MatchMaker other than the one the Configuration holds
    // leaves them alone.
    auto shared = Configuration::configuration();
    if (shared && shared->matchMaker() == this)
        shared->setPreviewTransportOffset(transportSeconds, sectionSeconds);
}

// ---- the preview source and sections

std::shared_ptr<MediaSource> MatchMaker::preview() const
{
    // Returning a shared pointer keeps the source alive for the caller after the lock is gone,
    // even if another thread replaces the preview.
    const std::lock_guard<std::mutex> guard(m_mapMutex);
    return m_preview;
}

void MatchMaker::setPreview(const std::shared_ptr<MediaSource>& source)
{
    const std::lock_guard<std::mutex> guard(m_mapMutex);
    m_preview = source;
}

// Takes the old preview down completely before loading the new one. An empty URL therefore just
// clears the preview, and a failed load leaves it empty and stopped, even if it was playing.
std::shared_ptr<AudioSource> MatchMaker::setPreview(const QUrl& url)
{
    loop::IEngineRef engine = getEngine();
    if (!engine)
        return nullptr;
    const bool wasPreviewing = stopRunningPreview(engine);
    removePreviewSectionFromTrack(engine);
    releaseAfterRender(std::move(m_previewAudioSection));
    m_previewAudioSection.reset();
    setPreview(std::shared_ptr<MediaSource>());
    if (url.isEmpty())
        return nullptr;
    try {
        std::shared_ptr<AudioSource> source = loadPreviewSource(url);
        if (!source)
            return nullptr;
        // A file longer than the preference's threshold is marked as a one-shot, which later
        // decides how it is cued and whether its start is prefetched.
        if (source->lengthInSeconds() > double(ZodiZerivazeriz::floatForKey(kOneShotDeniedThresholdKey)))
            source->setSourceType(1);
        auto section = std::make_shared<AudioSection>(source, 0.0, 0.0);
        section->setAudioSourceWithNoPlaybackChannelLimit(source);
        engine->getPreviewTrack(coreOf(section.get()));
        source->setDontCache(true);
        // The members are set after the section has been built and given to the engine, so an
        // exception up to here leaves no half-made preview in them.
        m_previewAudioSection = section;
        setPreview(source);
        if (wasPreviewing)
            restartPreview(engine);
        return source;
    } catch (const rurize::CException&) {
        // The member is empty if loading threw and holds the new section if the restart threw;
        // releaseAfterRender accepts both.
        releaseAfterRender(std::move(m_previewAudioSection));
        m_previewAudioSection.reset();
        setPreview(std::shared_ptr<MediaSource>());
        return nullptr;
    }
}

void MatchMaker::setPreviewAudioSection(const std::shared_ptr<AudioSection>& section)
{
    loop::IEngineRef engine = getEngine();
    if (!engine)
        return;
    const bool wasPreviewing = stopRunningPreview(engine);
    removePreviewSectionFromTrack(engine);
    // Handing in the current section again must not release it, because it is put back on the
    // track below.
    if (m_previewAudioSection != section)
        releaseAfterRender(std::move(m_previewAudioSection));
    m_previewAudioSection = section;
    AudioSource* source = section ? section->audioSource() : nullptr;
    // The preview source follows the section: a null section, or one without a source, clears it.
    setPreview(source ? source->sharedAs<AudioSource>() : nullptr);
    if (section)
        engine->getPreviewTrack(coreOf(section.get()));
    if (wasPreviewing)
        restartPreview(engine);
}

// Replaces the file editor's section, makes it the general preview section too, and cues it
// pitched to kFileEditorKey. Unlike setPreviewAudioSection, it throws when there is no engine.
void MatchMaker::setMWEPreviewAudioSection(const std::shared_ptr<AudioSection>& section)
{
    loop::IEngineRef engine = getEngine();
    if (!engine)
        rurize::CSharedObjectRefBase::throwNullReference();
    // Stopping here means the nested setPreviewAudioSection finds nothing playing and does not
    // restart. The restart waits until the new section has been cued and the sequencer told.
    const bool wasPreviewing = stopRunningPreview(engine);
    if (m_mwePreviewAudioSection) {
        if (loop::IEngineTrackRef track = previewTrackFor(engine, m_mwePreviewAudioSection.get())) {
            track->forgetAudioSection(coreOf(m_mwePreviewAudioSection.get()));
            // Cueing an empty reference after forgetting the section keeps the track from staying
            // cued to it.
            track->cueAudioSection(loop::CSequencedObjectRef(), 0.0, 0.0, 0.0, false, 1.0, 1.0, -1.0);
        }
    }
    if (m_mwePreviewAudioSection != section)
        releaseAfterRender(std::move(m_mwePreviewAudioSection));
    m_mwePreviewAudioSection = section;
    setPreviewAudioSection(section);

    auto source = std::dynamic_pointer_cast<AudioSource>(preview());
    if (source && m_previewAudioSection) {
        const float ratio = pitchRatio(source.get(), kFileEditorKey);
        loop::IEngineTrackRef track = previewTrackFor(engine, m_previewAudioSection.get());
        const bool oneShot = isOneShot(source.get());
        if (oneShot) {
            prefetchOneShotStart(source.get());
        } else {
            // A loop is set to its full length from offset 0; a one-shot keeps the duration and
            // offset it has.
            m_previewAudioSection->setDuration(lengthInQuarterNotes(source.get()));
            m_previewAudioSection->setOffset(0.0);
        }
        if (track)
            track->cueAudioSection(
                coreOf(m_previewAudioSection.get()), 0.0, 0.0, 0.0, oneShot, double(ratio), 1.0, -1.0);
        // The section gets the first row instance of the first pattern as its owner; if any link
        // in that chain is missing, the owner stays as it was.
        if (model())
            if (auto pattern = model()->patternAtIndex(0))
                if (auto instance = pattern->rowInstanceAtIndex(0))
                    m_previewAudioSection->setOwner(instance.get());
    }
    recordMiddlemanCall(QStringLiteral("sequencer.setMWEPreviewSection"), section ? 1.0 : 0.0);
    if (m_sequencer)
        m_sequencer->setMWEPreviewSection(m_previewAudioSection);
    if (wasPreviewing)
        restartPreview(engine);
}

void MatchMaker::reloadCurrentMWEPreviewAudioSection()
{
    // The local copy keeps the section alive and gives the callee a reference that does not alias
    // the member it reassigns.
    const std::shared_ptr<AudioSection> current = m_mwePreviewAudioSection;
    setMWEPreviewAudioSection(current);
}

// ---- playing

void MatchMaker::startPreviewWithTempo(float tempo, std::int32_t key, bool isOneshot)
{
    // There are three ways from here: a loop joins a running timeline through the sequencer, a
    // one-shot starts at once over a running timeline, and with the timeline stopped the section
    // is cued at 0.
    loop::IEngineRef engine = getEngine();
    if (!engine || !m_previewAudioSection)
        return;
    const std::shared_ptr<AudioSection> section = m_previewAudioSection;
    auto source = std::dynamic_pointer_cast<AudioSource>(preview());
    const float ratio = pitchRatio(source.get(), key);
    // The source's own type overrides the argument, so a file marked as a one-shot is never put on
    // the beat grid.
    if (isOneShot(source.get())) {
        isOneshot = true;
        prefetchOneShotStart(source.get());
    }
    loop::IEngineTrackRef track = previewTrackFor(engine, section.get());
    const bool timelinePlays = engine->isPlaying();

    if (!isOneshot && timelinePlays) {
        // A loop joins the running timeline on its beat grid; the sequencer cues it.
        const auto pattern = model() ? model()->patternAtIndex(0) : nullptr;
        const double patternLength = pattern ? pattern->audibleDuration() : 0.0;
        const double loopLength = lengthInQuarterNotes(source.get());
        const double start = previewStartBeat(engine->getPlayheadLocation(), loopLength, patternLength);
        // A source without a beat length keeps its duration: a negative one would play nothing.
        if (loopLength > 0.0)
            section->setDuration(loopLength);
        section->setOffset(0.0);
        section->setPosition(start);
        // The sequencer is emptied and sliced before it gets the section again, so the second
        // slicing works from the new position and not beside the earlier entry.
        tellSequencerPreviewSection(nullptr);
        sliceOnSequencer();
        tellSequencerPreviewSection(section);
        sliceOnSequencer();
        engine->startPreviewPlay(tempo);
        return;
    }

    if (!timelinePlays) {
        if (track)
            track->cueAudioSection(coreOf(section.get()), 0.0, 0.0, 0.0, isOneshot, double(ratio), 1.0, -1.0);
        setSharedPreviewOffsets(0.0, 0.0);
    } else {
        // A one-shot over a running timeline starts now, so the current playhead time becomes its
        // transport offset.
        setSharedPreviewOffsets(engine->getPlayheadLocationSeconds(), 0.0);
    }
    tellSequencerPreviewSection(section);
    // The playhead is moved only when the timeline stands still; locating during playback would
    // make the timeline jump.
    if (!timelinePlays)
        engine->locate(0.0);
    engine->startPreviewPlay(tempo);
}

// The section stays in m_previewAudioSection, so startPreviewWithTempo can play it again without a
// new load.
void MatchMaker::stopPreview()
{
    loop::IEngineRef engine = getEngine();
    if (!engine)
        return;
    engine->stopPreviewPlay();
    tellSequencerPreviewSection(nullptr);
    sliceOnSequencer();
}

bool MatchMaker::isPreviewing() const
{
    loop::IEngineRef engine = getEngine();
    return engine && engine->isPreviewPlaying();
}

double MatchMaker::previewSectionDuration() const
{
    if (!m_mwePreviewAudioSection)
        return 0.0;
    // The duration counts only for the shared Configuration's MatchMaker while the file editor's
    // preview is soloed; otherwise the answer is 0.
    auto shared = Configuration::configuration();
    if (!shared || shared->matchMaker() != this || !shared->soloMWEPreview())
        return 0.0;
    return m_mwePreviewAudioSection->duration();
}
