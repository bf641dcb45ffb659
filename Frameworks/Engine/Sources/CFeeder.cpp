/*
 * Turns a timeline position into audio taken from the sections a feeder holds. On the control
 * side, a reload prepares a file context for the last section and swaps it in, with its format and
 * buffers, as one read state under m_readLock. On the render side, a block's time is mapped to a
 * place in that audio, wrapped for loops, and read under a try-lock, so a reload in progress costs
 * silence instead of a wait. Until a reload or a copied feeder has supplied file data, blocks are
 * silent. Fades and tempo reach the render side through records of their own.
 */
#include "CFeeder.h"

#include "CAudioSection.h"
#include "CAutoRWLock.h"
#include "CCrossfadeUtils.h"
#include "CEngine.h"
#include "CException.h"
#include "CMemoryFileContext.h"
#include "COfflineIFile.h"
#include "FeederSettings.h"
#include "IEngine.h"
#include "VectorKernels.h"

#include <MixerAPI.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

namespace loop
{

namespace
{

constexpr std::uint32_t kSixChannelPannerMode = '6chn';
// Applied to a mono source before it is copied to several outputs in readPiece, so the first
// output is scaled as well.
constexpr float kSixChannelSpreadGain = 0.4f;
constexpr double kDefaultSampleRate = 44100.0;
// Frames reported while there is no audio. It is not zero, but render gives silence before looking
// at it, because m_hasData is false then.
constexpr std::int32_t kDefaultLength = 512;
constexpr std::int32_t kDefaultQuarterNotes = 4;

// <x>: nearest integer, halves away from zero. Sample times are whole numbers nearly always: those
// skip the rounding call.
std::int64_t nearest(double x) noexcept
{
    // The cast drops the fraction, so equality means x was whole: 100.0 returns here, while 100.5
    // goes on to round and gives 101, and -100.5 gives -101. x has to fit in 64 bits, as the cast
    // is undefined beyond that.
    if (const auto whole = std::int64_t(x); double(whole) == x)
        return whole;
    return std::int64_t(std::round(x));
}

std::int32_t clampLength(std::int64_t frames) noexcept
{
    // Lengths are kept in 32 bits: a negative count becomes 0, and anything above 2147483647 stays
    // at that value instead of wrapping to a negative length.
    return std::int32_t(std::clamp<std::int64_t>(frames, 0, std::numeric_limits<std::int32_t>::max()));
}

void zeroFrames(float** buffers, std::uint32_t channels, std::size_t from, std::size_t count) noexcept
{
    if (count == 0)
        return;
    for (std::uint32_t c = 0; c < channels; ++c)
        std::memset(buffers[c] + from, 0, count * sizeof(float));
}

CAudioSection* audioSectionOfFed(const CSequencedObjectRef& section) noexcept
{
    // A null section gives null here too, so callers need one test for both a missing section and
    // one of another kind.
    return dynamic_cast<CAudioSection*>(section.get());
}

} // namespace

// m_readSection is a plain pointer into the object m_section refers to, so the two belong
// together. It is found once here, which spares the render thread a cast for each read.
CFeeder::CFeeder(const CSequencedObjectRef& section, IEngineTrack* track)
    : m_section(section)
    , m_sections { section }
    , m_sectionsLock(new CRWLock())
    , m_readSection(audioSectionOfFed(section))
    , m_track(track)
{
    double rate = kDefaultSampleRate;
    // Without a host the tempo record stays null, and the beat conversions then use their
    // fallbacks.
    if (IFeederHost* owner = host()) {
        m_tempoState = owner->getTempoState();
        if (IEngine* eng = engine(); eng && eng->getEngineSampleRate() > 0.0)
            rate = eng->getEngineSampleRate();
    }
    // The section is listed but not loaded: with no file data installed, render answers silence
    // until reloadFromAudioSource runs.
    installReadState({}, {}, buildFormat(1, rate), 1, kDefaultLength);
}

CFeeder::CFeeder(const IFeederRef& other)
    : m_sectionsLock(new CRWLock())
    , m_track(nullptr)
{
    if (!other)
        rurize::raiseNullPointer("feeder");
    auto* source = dynamic_cast<CFeeder*>(other.get());
    // A feeder of another kind has no read state to take over, so the copy becomes a silent stereo
    // one with no track and no sections.
    if (!source) {
        installReadState({}, {}, buildFormat(2, kDefaultSampleRate), 2, kDefaultLength);
        return;
    }
    m_section = source->m_section;
    m_readSection = source->m_readSection;
    {
        // The source's list can be changed by addSection or removeSection meanwhile, so it is
        // copied under the source's own lock.
        CAutoRWLock hold(source->m_sectionsLock, CAutoRWLock::kRead);
        m_sections = source->m_sections;
    }
    m_parser = source->m_parser;
    {
        // Only references and plain values are taken under the lock. The allocations in
        // installReadState come after it, since a render of the source that meets the held lock
        // plays silence.
        source->m_readLock.lock();
        IFileDataRef data = source->m_read.fileData;
        IFileContextRef context = source->m_read.context;
        const AudioStreamBasicDescription format = source->m_read.format;
        const std::uint32_t count = source->m_read.channelCount;
        const bool direct = source->m_read.memory != nullptr;
        source->m_readLock.unlock();
        // The file context is shared with the source, not opened again. The direct flag is carried
        // over so that a context read through a channel map is not read straight from memory by
        // the copy.
        installReadState(
            data, context, format, count, source->m_length.load(std::memory_order_relaxed), direct);
    }
    m_track = source->m_track;
    m_quarterNotes = source->m_quarterNotes;
    m_looping.store(source->m_looping.load(std::memory_order_relaxed), std::memory_order_relaxed);
    m_stretching = source->m_stretching;
    // The source may be playing: what its render thread writes is copied as it stands.
    auto copy = [](auto& to, const auto& from) {
        // Each value is copied on its own, so a position and an offset may come from neighbouring
        // blocks. Crossfade spans and section fades are not among the copied values.
        to.store(from.load(std::memory_order_relaxed), std::memory_order_relaxed);
    };
    copy(m_position, source->m_position);
    copy(m_startFrame, source->m_startFrame);
    copy(m_sourceOffset, source->m_sourceOffset);
    copy(m_startBeats, source->m_startBeats);
    copy(m_offsetBeats, source->m_offsetBeats);
    copy(m_lengthFactor, source->m_lengthFactor);
    copy(m_tempoFactor, source->m_tempoFactor);
    m_tempoState = source->m_tempoState;
    m_previewFlag.store(source->previewFlag(), std::memory_order_relaxed);
    copy(m_fadeInShape, source->m_fadeInShape);
    copy(m_fadeOutShape, source->m_fadeOutShape);
}

CFeeder::~CFeeder() noexcept(false) = default;

IFeederHost* CFeeder::host() const noexcept
{
    // The engine track implements the track side of the supplier callback; any other owner
    // (a model's test double) is no engine track.
    return dynamic_cast<IFeederHost*>(m_track);
}

IEngine* CFeeder::engine() const noexcept
{
    // May be null, which callers have to test: a feeder copied from another kind has no track.
    return m_track ? m_track->getEngine() : nullptr;
}

// ---- Simple state

IEngineTrack* CFeeder::getTrack()
{
    return m_track;
}
bool CFeeder::isLooping()
{
    return m_looping.load(std::memory_order_relaxed);
}
void CFeeder::setLooping(bool looping)
{
    m_looping.store(looping, std::memory_order_relaxed);
}
bool CFeeder::getStretchingState()
{
    return m_stretching;
}

void CFeeder::setStretchingState(bool)
{
    // Raises whatever the argument is, so a caller has to ask getStretchingState first.
    rurize::CParamException(
        "CFeeder::setStretchingState called in feeder created without stretching request.")
        .raise();
}

void CFeeder::getFormat(AudioStreamBasicDescription* format)
{
    if (!format)
        return;
    // The same lock guards the writers of the format. A render that meets it held plays silence,
    // so it covers the copy and nothing more.
    m_readLock.lock();
    *format = m_read.format;
    m_readLock.unlock();
}

void CFeeder::addSection(const CSequencedObjectRef& section)
{
    {
        // This scope has to end before the reload below, which takes the same lock for reading in
        // lastSection.
        CAutoRWLock hold(m_sectionsLock, CAutoRWLock::kWrite);
        m_sections.push_back(section);
    }
    // The reload reads the last section of the list, so the one just added becomes the audio that
    // plays.
    reloadFromAudioSource();
}

bool CFeeder::containsSection(const CSequencedObjectRef& section)
{
    CAutoRWLock hold(m_sectionsLock, CAutoRWLock::kRead);
    // Sections are compared by identity: two objects describing the same audio count as different.
    return std::any_of(m_sections.begin(), m_sections.end(),
        [&](const CSequencedObjectRef& entry) { return entry.get() == section.get(); });
}

FeederSupplierProc CFeeder::getSupplierProc()
{
    return &CFeeder::supplierProc;
}

void CFeeder::setCrossfadeIn(double start, double end)
{
    // Plain doubles with no lock, set by the supplier callback just before it renders and fades. A
    // pair of -1 switches the crossfade off, because its end then lies before any block starting
    // at 0 or later.
    m_crossfadeIn[0] = start, m_crossfadeIn[1] = end;
}
void CFeeder::setCrossfadeOut(double start, double end)
{
    m_crossfadeOut[0] = start, m_crossfadeOut[1] = end;
}

void CFeeder::resetTempoState(double)
{
    // Feeders without a host have no record to reset.
    if (!m_tempoState)
        return;
    m_tempoState->change([](TrackTempo& tempo) {
        tempo.changeFrame = tempo.beatsAtChange = tempo.frameOrigin = 0.0;
        // A tempo of -1 means unknown: beatsToFrames then answers 0 and framesToBeats counts two
        // beats a second. The pending values of -1 mean that no change is waiting.
        tempo.tempo = -1.0f;
        tempo.pendingTempo = -1.0f;
        tempo.pendingChangeFrame = -1.0;
    });
}

void CFeeder::setStartTime(double startFrame, double startBeats)
{
    // The start is rounded to a whole frame and kept in 32 bits, while the beats keep their
    // fraction.
    m_startFrame.store(std::int32_t(nearest(startFrame)), std::memory_order_relaxed);
    m_startBeats.store(startBeats, std::memory_order_relaxed);
}

void CFeeder::setSourceOffset(double offsetFrames, double offsetBeats)
{
    // The fraction is kept here, so that repeated carrying of an offset does not add up rounding
    // errors. Rendering rounds it when it works out a position.
    m_sourceOffset.store(offsetFrames, std::memory_order_relaxed);
    m_offsetBeats.store(offsetBeats, std::memory_order_relaxed);
}

void CFeeder::setLengthFactor(double factor)
{
    m_lengthFactor.store(factor, std::memory_order_relaxed);
}
void CFeeder::setTempoFactor(double factor)
{
    m_tempoFactor.store(factor, std::memory_order_relaxed);
}

double CFeeder::beatsToFrames(double beats)
{
    if (!m_tempoState)
        return 0.0;
    const TrackTempo tempo = m_tempoState->get();
    if (tempo.tempo <= 0.0f)
        return 0.0;
    // Counted from the last tempo change: with beat 4 at frame 96000, 120 beats a minute and 48000
    // frames a second, beat 6 is 2 * 60 / 120 * 48000 + 96000 = 144000.
    return (beats - tempo.beatsAtChange) * 60.0 / tempo.tempo * sampleRate() + tempo.changeFrame;
}

double CFeeder::framesToBeats(double frame) const noexcept
{
    // Uses the record's render-side read, where beatsToFrames takes a copy with get, so the two
    // belong to different threads.
    const TrackTempo* tempo = m_tempoState ? &m_tempoState->renderRead() : nullptr;
    // Without a known tempo, 120 beats a minute is assumed from frame 0: one second of frames
    // gives 2.0.
    if (!tempo || tempo->tempo <= 0.0f)
        return frame / sampleRate() * 2.0;
    // The inverse of beatsToFrames: with beat 4 at frame 96000, 120 beats a minute and 48000
    // frames a second, frame 144000 gives 4 + 1 * 120 / 60 = 6.
    return tempo->beatsAtChange + (frame - tempo->changeFrame) / sampleRate() * tempo->tempo / 60.0;
}

void CFeeder::setFadeShapes(std::int32_t fadeInShape, std::int32_t fadeOutShape)
{
    m_fadeInShape.store(fadeInShape, std::memory_order_relaxed);
    m_fadeOutShape.store(fadeOutShape, std::memory_order_relaxed);
}

void CFeeder::removeSection(const CSequencedObjectRef& section)
{
    CAutoRWLock hold(m_sectionsLock, CAutoRWLock::kWrite);
    // Removes the first match, so a section added twice stays listed once. Nothing is reloaded
    // here: the installed read state goes on playing until the next reload.
    auto found = std::find_if(m_sections.begin(), m_sections.end(),
        [&](const CSequencedObjectRef& entry) { return entry.get() == section.get(); });
    if (found != m_sections.end())
        m_sections.erase(found);
}

bool CFeeder::isEmpty()
{
    CAutoRWLock hold(m_sectionsLock, CAutoRWLock::kRead);
    // A null entry counts as well, and the constructor lists its section even when that is null.
    return m_sections.empty();
}

bool CFeeder::usesSource(const IMediaSourceRef& source)
{
    // Holds a reference past the lock, so that the section can be asked for its source without
    // keeping the list locked.
    CSequencedObjectRef first;
    {
        CAutoRWLock hold(m_sectionsLock, CAutoRWLock::kRead);
        if (m_sections.empty() || !m_sections.front())
            return false;
        first = m_sections.front();
    }
    CAudioSection* section = audioSectionOfFed(first);
    if (!section)
        return false;
    IAudioSourceRef own = section->source();
    // Both sides are compared as IMediaSource, because a pointer to another base of the same
    // object may hold a different address.
    return static_cast<IMediaSource*>(own.get()) == source.get();
}

void CFeeder::getSectionFades(double fadeIn[2], double fadeOut[2]) const noexcept
{
    const SectionFades fades = m_sectionFades.get();
    fadeIn[0] = fades.in[0], fadeIn[1] = fades.in[1];
    fadeOut[0] = fades.out[0], fadeOut[1] = fades.out[1];
}

CSequencedObjectRef CFeeder::lastSection()
{
    CAutoRWLock hold(m_sectionsLock, CAutoRWLock::kRead);
    // Returned as a reference and not a pointer, so the section outlives a removal that follows
    // the unlock.
    return m_sections.empty() ? CSequencedObjectRef() : m_sections.back();
}

// ---- Reading state

AudioStreamBasicDescription CFeeder::buildFormat(std::uint32_t channels, double rate) const
{
    // Zeroed first, because reloadFromAudioSource compares whole formats with memcmp: a field left
    // unset would make equal formats look different.
    AudioStreamBasicDescription format {};
    QZStreamFormatBuildDescription(
        channels, rate, kQZSamplesAreFloat, false, interleavesReads(), 32, &format);
    return format;
}

void CFeeder::installReadState(const IFileDataRef& data, const IFileContextRef& context,
    const AudioStreamBasicDescription& format, std::uint32_t count, std::int64_t length, bool directMemory)
{
    // At least one channel, so the buffer list has an entry and the channel count can serve as a
    // stride.
    count = std::max<std::uint32_t>(count, 1);
    ReadState fresh;
    fresh.fileData = data;
    fresh.context = context;
    // A plain pointer into the object that context keeps alive. It stays null when direct reading
    // is not wanted or the context is of another kind, and reads then go through readBuffers.
    fresh.memory = directMemory ? dynamic_cast<CMemoryFileContext*>(context.get()) : nullptr;
    fresh.format = format;
    fresh.channelCount = count;
    // AudioBufferList declares room for one buffer and the rest follow it: with 8 bytes before the
    // array and 16 per buffer, six channels take 8 + 96 = 104 bytes.
    const std::size_t listBytes = offsetof(AudioBufferList, mBuffers) + sizeof(AudioBuffer) * count;
    fresh.bufferListStorage = std::make_unique<std::byte[]>(std::max(listBytes, sizeof(AudioBufferList)));
    fresh.bufferList = reinterpret_cast<AudioBufferList*>(fresh.bufferListStorage.get());
    fresh.bufferList->mNumberBuffers = count;
    // One area fewer than there are channels, since channel 0 is read straight into an output.
    // Channel c has its area at index c - 1, and readPiece depends on that.
    if (count > 1)
        fresh.foldDown = std::make_unique<float[]>(std::size_t(count - 1) * kFoldDownChunkFrames);

    // All allocation is done by now, so the lock is held for a swap and a few stores.
    m_readLock.lock();
    std::swap(m_read, fresh);
    m_sampleRate.store(format.mSampleRate, std::memory_order_relaxed);
    m_length.store(clampLength(length), std::memory_order_relaxed);
    // Stored last with release order: a render that loads true from it with acquire also sees the
    // length and rate stored before it.
    m_hasData.store(bool(m_read.fileData), std::memory_order_release);
    m_readLock.unlock();
    // fresh now holds the replaced state, released here on the control thread.
}

void CFeeder::refreshFormat()
{
    FormatInfo info;
    // m_parser has to be set: a reload that finds no section or source leaves it null.
    m_parser->getFormatInfo(info);
    m_readLock.lock();
    m_read.format = info.description;
    // The reference keeps the context alive after the unlock, so its length can be asked without
    // holding up the render thread.
    const IFileContextRef context = m_read.context;
    m_readLock.unlock();
    if (context)
        m_length.store(clampLength(context->lengthInFrames()), std::memory_order_relaxed);
}

void CFeeder::reloadFromAudioSource()
{
    const CSequencedObjectRef last = lastSection();
    CAudioSection* section = audioSectionOfFed(last);
    IAudioSourceRef source = section ? section->source() : IAudioSourceRef();

    double rate = kDefaultSampleRate;
    // The host's input rate comes first, then the engine's rate, then 44100.
    if (IFeederHost* owner = host()) {
        // The tempo record stays the one the constructor took: the render thread reads it.
        if (owner->getInputSampleRate() > 0.0)
            rate = owner->getInputSampleRate();
        else if (IEngine* eng = engine(); eng && eng->getEngineSampleRate() > 0.0)
            rate = eng->getEngineSampleRate();
        feedersettings::prepareRenderSide();
    }

    // Installing a state without file data clears m_hasData, so whatever played before gives way
    // to silence.
    if (!section || !source) {
        m_parser = nullptr;
        m_quarterNotes = kDefaultQuarterNotes;
        installReadState({}, {}, buildFormat(2, rate), 2, kDefaultLength);
        return;
    }

    IFileParserRef parser = source->getParser();
    IFileDataRef data = source->getFileData();
    parser->parse(kParseBasicInfo | kParseLength);
    m_quarterNotes = std::int32_t(parser->lengthInQuarterNotes());
    std::int32_t count = 0, first = 0;
    // first is the first source channel to play. Without a usable answer all the file's channels
    // are taken and first becomes -1, which below means no channel map.
    if (!section->getPlaybackChannels(count, first) || count <= 0) {
        FormatInfo info;
        parser->getFormatInfo(info);
        count = std::int32_t(info.description.mChannelsPerFrame);
        first = -1;
    }
    count = std::max(count, 1);
    const AudioStreamBasicDescription target = buildFormat(std::uint32_t(count), rate);

    IFileContextRef context = section->fileContext();
    AudioStreamBasicDescription current {};
    context->getFormat(current);
    // Setting a format is skipped when the context already has it. The comparison covers all
    // bytes, so both descriptions start out zeroed.
    if (std::memcmp(&current, &target, sizeof target) != 0) {
        // The source's own context follows when it has one; made now for that alone, a loop's
        // would hold its whole file decoded for as long as the source is listed.
        if (IFileContextRef own = source->fileContextIfMade(); own && own.get() != context.get())
            own->setClientFormat(target);
        context->setClientFormat(target);
        parser->setTargetSampleRate(rate);
    }
    if (first >= 0) {
        // Output c takes source channel first + c: with count 2 and first 4 the map is 4, 5.
        std::vector<SInt32> map(static_cast<std::size_t>(count));
        for (std::int32_t c = 0; c < count; ++c)
            map[std::size_t(c)] = first + c;
        context->setChannelMap(map.data());
    }
    // Done before the context is installed, so the priming read happens on this thread and not in
    // the first block.
    primeContext(*context, target, std::uint32_t(count));
    m_parser = parser;
    // Direct memory reading knows no channel map, so it is allowed only without one. The length is
    // asked after the format is set and counts frames at the new rate.
    installReadState(data, context, target, std::uint32_t(count), context->lengthInFrames(),
        first < 0 && !interleavesReads());
}

void CFeeder::primeContext(
    IFileContext& context, const AudioStreamBasicDescription& format, std::uint32_t count)
{
    // A context's converter sizes its buffers on the first read of a length: one read of the
    // longest piece here keeps the render thread from ever growing them.
    if (interleavesReads() || format.mChannelsPerFrame != count)
        return;
    // One area of kReadChunkFrames per channel, the longest piece readFrames asks a context for.
    std::vector<float> samples(std::size_t(count) * kReadChunkFrames);
    std::vector<std::byte> listStorage(offsetof(AudioBufferList, mBuffers) + sizeof(AudioBuffer) * count);
    auto* list = reinterpret_cast<AudioBufferList*>(listStorage.data());
    list->mNumberBuffers = count;
    // Each channel gets a buffer of its own, matching the separate channels that readPiece asks
    // for.
    for (std::uint32_t c = 0; c < count; ++c)
        list->mBuffers[c] = { 1, UInt32(kReadChunkFrames * sizeof(float)),
            samples.data() + std::size_t(c) * kReadChunkFrames };
    try {
        // The last argument lets the read wait for data, which this thread may do. Exceptions
        // other than CException still reach the caller.
        context.readBuffers(0, kReadChunkFrames, *list, true);
    } catch (const rurize::CException&) {
        // Only a warm-up: a context that cannot read yet answers silence when the block comes.
    }
}

void CFeeder::setSampleRate(double rate)
{
    // Works on a copy of the list, so the section lock is not held while contexts change their
    // format.
    std::vector<CSequencedObjectRef> sections;
    {
        CAutoRWLock hold(m_sectionsLock, CAutoRWLock::kRead);
        sections = m_sections;
    }
    m_readLock.lock();
    // The channel count stays as installed: only the rate changes here, and the read state is not
    // rebuilt.
    const std::uint32_t count = m_read.channelCount;
    m_readLock.unlock();
    const AudioStreamBasicDescription target = buildFormat(count, rate);
    for (const CSequencedObjectRef& entry : sections) {
        CAudioSection* section = audioSectionOfFed(entry);
        IAudioSourceRef source = section ? section->source() : IAudioSourceRef();
        if (!source)
            continue;
        // Asks for a context that exists already and does not cause one to be made.
        IFileContextRef own = source->fileContextIfMade();
        if (own)
            own->setClientFormat(target);
        IFileContextRef context = section->fileContext();
        // Where both references name the same context, its format is set once.
        if (context && context.get() != own.get())
            context->setClientFormat(target);
        source->getParser()->setTargetSampleRate(rate);
        // The source's own context is measured if there is one. With several sections, the last
        // one that has a source decides the length.
        if (const IFileContextRef measured = own ? own : context)
            m_length.store(clampLength(measured->lengthInFrames()), std::memory_order_relaxed);
    }
    m_readLock.lock();
    // The rate is kept twice: in the format for getFormat, and in an atomic that the tempo
    // arithmetic can read without the lock.
    m_read.format.mSampleRate = rate;
    m_sampleRate.store(rate, std::memory_order_relaxed);
    m_readLock.unlock();
}

// ---- Fades and tempo

void CFeeder::updateSectionFades()
{
    if (!m_section)
        return;
    CAudioSection* section = audioSectionOfFed(lastSection());
    IEngine* eng = engine();
    if (!section)
        return;
    // The send offset moves the whole section, so all four bounds shift together.
    const double offset = appliedSendToEngineOffset();
    const double position = section->position() + offset;
    const double duration = section->duration();
    // Without an engine all bounds become 0, which leaves an empty fade-out and a fade-in that is
    // over for any block from frame 0 on.
    auto frames = [&](double beats) { return eng ? eng->beatsToFrames(beats) : 0.0; };
    SectionFades fades;
    // In beats, before conversion: a section at 8 lasting 16, with a fade-in of 1 and a fade-out
    // of 2, fades in from 8 to 9 and out from 22 to 24.
    fades.in[0] = frames(position);
    fades.in[1] = frames(position + section->fadeIn());
    fades.out[0] = frames(position + duration - section->fadeOut());
    fades.out[1] = frames(position + duration);
    m_sectionFades.set(fades);
    // The engine's conversion locks its tempo map: the frame at which a pending send offset takes
    // effect is found here, for applyFades on the render thread.
    const double pending = sendToEngineOffset();
    if (pending > 0.0)
        feedersettings::setSendOffsetFrame(pending, frames(pending));
}

void CFeeder::fadeSpans(double t, double fadeIn[2], double fadeOut[2]) const noexcept
{
    // The crossfade spans are the starting point, and the section's own fades replace them below
    // where they apply.
    fadeIn[0] = m_crossfadeIn[0], fadeIn[1] = m_crossfadeIn[1];
    fadeOut[0] = m_crossfadeOut[0], fadeOut[1] = m_crossfadeOut[1];
    if (m_section && !scrubMode()) {
        const SectionFades& fades = m_sectionFades.renderRead();
        // A block starting at or after the section's start uses the section's fade-in, even a
        // finished one. Before that the crossfade's span stays in force.
        if (t >= fades.in[0])
            fadeIn[0] = fades.in[0], fadeIn[1] = fades.in[1];
        // A section without a fade-out has equal bounds and leaves the crossfade's fade-out in
        // place.
        if (fades.out[0] != fades.out[1])
            fadeOut[0] = fades.out[0], fadeOut[1] = fades.out[1];
    }
}

void CFeeder::applyFades(double t, std::uint32_t channels, std::uint32_t frames, float** buffers)
{
    double fadeIn[2], fadeOut[2];
    fadeSpans(t, fadeIn, fadeOut);
    const double blockEnd = t + frames;
    // The span has to overlap the block: for t 1000 and 512 frames, 1200 to 1400 does, while a
    // span ending at exactly 1000 or starting at 1512 does not.
    if (fadeIn[0] < blockEnd && fadeIn[1] > t)
        CCrossfadeUtils::applyCrossfadeToBuffers(channels, frames, t, true,
            m_fadeInShape.load(std::memory_order_relaxed), fadeIn[0], fadeIn[1], buffers);
    // Not an alternative to the fade-in: a block touched by both is scaled twice, in place.
    if (fadeOut[0] < blockEnd && fadeOut[1] > t)
        CCrossfadeUtils::applyCrossfadeToBuffers(channels, frames, t, false,
            m_fadeOutShape.load(std::memory_order_relaxed), fadeOut[0], fadeOut[1], buffers);
    // Runs whether or not a fade applied. fadeGains makes the same call, so either path takes up a
    // pending send offset.
    feedersettings::applySendOffsetAt(t);
}

bool CFeeder::fadeGains(double t, std::uint32_t frames, float* gains, FrameGains& scale, bool curve)
{
    double fadeIn[2], fadeOut[2];
    fadeSpans(t, fadeIn, fadeOut);
    // An empty span scales nothing.
    const double blockEnd = t + frames;
    // The third test drops empty spans: 500 to 500 in a block from 400 to 912 passes the first
    // two.
    const bool in = fadeIn[0] < blockEnd && fadeIn[1] > t && fadeIn[1] > fadeIn[0];
    const bool out = fadeOut[0] < blockEnd && fadeOut[1] > t && fadeOut[1] > fadeOut[0];
    // One gain table cannot describe two fades of different shapes, so the caller has to fall back
    // on applyFades.
    if (in && out)
        return false;
    // A scale left without gains means the block is to be used unscaled.
    scale = FrameGains();
    if (in || out) {
        const std::int32_t shape = (in ? m_fadeInShape : m_fadeOutShape).load(std::memory_order_relaxed);
        const double start = in ? fadeIn[0] : fadeOut[0], end = in ? fadeIn[1] : fadeOut[1];
        // With curve set, the fade may be described for the mixing pass to compute. Otherwise the
        // gains are written to the caller's table, which needs room for all frames and has to
        // outlive scale.
        if (!curve || !CCrossfadeUtils::crossfadeCurve(frames, t, in, shape, start, end, scale)) {
            CCrossfadeUtils::crossfadeGains(frames, t, in, shape, start, end, gains);
            scale.perFrame = gains;
        }
    }
    feedersettings::applySendOffsetAt(t);
    return true;
}

void CFeeder::applyPendingTempoChange(TrackTempo& tempo, double rate) noexcept
{
    if (tempo.pendingTempo <= 0.0f)
        return;
    const double pending = tempo.pendingChangeFrame;
    // Beats up to the change are counted at the old tempo, so this comes before the fields are
    // overwritten: from beat 0 at frame 0, with 120 beats a minute and 48000 frames a second, a
    // change at frame 96000 falls on beat 4.
    const double beats = tempo.beatsAtChange + (pending - tempo.changeFrame) / rate * tempo.tempo / 60.0;
    tempo.changeFrame = pending;
    tempo.beatsAtChange = beats;
    // The distance between where that beat would lie had the new tempo held from beat 0 and where
    // it does lie: beat 4 at 60 beats a minute is frame 192000, less 96000 gives 96000.
    tempo.frameOrigin = beats * 60.0 / tempo.pendingTempo * rate - pending;
    tempo.tempo = tempo.pendingTempo;
    // Clearing the pending values keeps the change from being applied again in the next block.
    tempo.pendingTempo = -1.0f;
    tempo.pendingChangeFrame = -1.0;
}

void CFeeder::applyPendingTempoChange()
{
    // Applies a waiting change at its own frame, whatever block is playing.
    // applyTempoChangeInBlock is the variant that waits for the block.
    if (TrackTempoState* state = m_tempoState)
        state->renderChange(
            [rate = sampleRate()](TrackTempo& tempo) { applyPendingTempoChange(tempo, rate); });
}

void CFeeder::applyTempoChangeInBlock(double t, std::uint32_t frames)
{
    TrackTempoState* state = m_tempoState;
    if (!state)
        return;
    state->renderChange([&](TrackTempo& tempo) {
        // The change waits while it lies at or after the block's end: for t 1000 and 512 frames,
        // one at 1512 waits and one at 1511 is taken.
        if (tempo.pendingTempo < 0.0f || tempo.pendingChangeFrame < 0.0
            || t + frames <= tempo.pendingChangeFrame)
            return;
        // A change that was missed takes effect at this block's start, so the beats before t
        // remain counted at the old tempo.
        if (t > tempo.pendingChangeFrame)
            tempo.pendingChangeFrame = t;
        applyPendingTempoChange(tempo, sampleRate());
    });
}

// ---- Rendering

std::int64_t CFeeder::wrapPhase(std::int64_t phase, std::int32_t length, std::uint32_t frames) noexcept
{
    // Consecutive blocks continue where the last one ended: the division is left for jumps.
    std::int64_t position
        = phase == m_nextPhase && length == m_nextPhaseLength ? m_nextPhasePosition : phase % length;
    // The remainder of a negative phase is zero or negative, which callers treat as lying before
    // the audio. A remembered length of 0 matches no later call, since callers return before this
    // on a zero length.
    if (phase < 0) {
        m_nextPhaseLength = 0;
        return position;
    }
    // With length 1000, phase 2900 and 512 frames, the position is 900 and the next one 1412 -
    // 1000 = 412. A call with phase 3412 then gets 412 without dividing.
    std::int64_t next = position + frames;
    if (next >= length)
        next = next - length < length ? next - length : next % length;
    // Asking for the same block twice, as when openDirectBlock gives up and render follows, misses
    // this record and divides, with the same result.
    m_nextPhase = phase + frames;
    m_nextPhasePosition = next;
    m_nextPhaseLength = length;
    return position;
}

OSStatus CFeeder::render(double t, std::uint32_t channels, std::uint32_t frames, float** buffers)
{
    // What reading uses is taken as one set under the try-lock; a reload in progress gives a
    // silent block.
    if (!m_hasData.load(std::memory_order_acquire)) {
        // Nothing to read: the mix engine keeps its buffers from cycle to cycle, so silence.
        zeroFrames(buffers, channels, 0, frames);
        return 0;
    }
    // Taken once, so one block is worked out with one length even if a reload changes it
    // meanwhile.
    std::int32_t length = m_length.load(std::memory_order_relaxed);
    // Also keeps the wrapping below from dividing by zero. The position still moves on, as if the
    // block had been played.
    if (length == 0) {
        m_position.store(
            m_position.load(std::memory_order_relaxed) + std::int32_t(frames), std::memory_order_relaxed);
        zeroFrames(buffers, channels, 0, frames);
        return 0;
    }
    if (frames == 0)
        return 0;

    std::int32_t startFrame = m_startFrame.load(std::memory_order_relaxed);
    double sourceOffset = m_sourceOffset.load(std::memory_order_relaxed);
    std::int64_t regionStart = 0;
    const bool preview = previewFlag();
    bool looping = m_looping.load(std::memory_order_relaxed);
    std::int64_t position = 0;
    // The flag first: only the preview track asks its engine for the loop region.
    IEngine* eng = preview && host() ? engine() : nullptr;
    if (eng && eng->isLoopRegionEnabled()) {
        regionStart = std::int64_t(eng->getLoopRegionStart());
        // The value is used as the region's length and not as an end frame: it bounds the wrap and
        // the reads, which start at regionStart.
        const std::int64_t regionLength = std::int64_t(eng->getLoopRegionEnd());
        const std::int64_t phase = std::int64_t(eng->getLoopRegionExtra());
        // Tested before the remainder below, which would otherwise divide by zero.
        if (regionLength <= 0) {
            zeroFrames(buffers, channels, 0, frames);
            return 0;
        }
        // With a region of 1000 frames and a phase of 2300 the offset is 300, and a block at t
        // 1500 then starts at (1500 - 300) % 1000 = 200.
        sourceOffset = double(phase % regionLength);
        startFrame = 0;
        // The region's values replace the feeder's own offset, start, length and looping flag, and
        // stay after the region is switched off, until something sets them again.
        m_sourceOffset.store(sourceOffset, std::memory_order_relaxed);
        m_startFrame.store(startFrame, std::memory_order_relaxed);
        length = clampLength(regionLength);
        m_length.store(length, std::memory_order_relaxed);
        m_looping.store(true, std::memory_order_relaxed);
        looping = true;
        position = (nearest(t - sourceOffset)) % length;
    } else if (looping) {
        // The offset joins the phase before wrapping: a carried offset may exceed the length.
        position = wrapPhase(nearest(t) - startFrame + nearest(sourceOffset), length, frames);
    } else {
        // For t 48000, start 44100 and offset 100 the position is 4000. It may be negative or past
        // the end, and both cases are handled below.
        position = nearest(t) - startFrame + nearest(sourceOffset);
    }
    m_position.store(std::int32_t(position), std::memory_order_relaxed);

    applyTempoChangeInBlock(t, frames);

    // The whole block lies before the end, so one read is enough, whether looping or not.
    if (position + frames <= length) {
        if (position < 0) {
            // Before the section's first frame: nothing is read, and nothing stale plays.
            zeroFrames(buffers, channels, 0, frames);
            return paramErr;
        }
        const std::int64_t first = position + regionStart;
        // Frame ranges are inclusive at both ends here and in readFrames, hence the - 1.
        std::int64_t last = first + frames - 1;
        // Outside preview, reading stops at the fade-out's end. With first 1000, 512 frames, no
        // offset and an end of 1200, last drops from 1511 to 1200: 201 frames are read and the
        // other 311 zeroed.
        const double fadeOutEnd = m_sectionFades.renderRead().out[1];
        if (!preview && fadeOutEnd > sourceOffset)
            last = std::min(last, std::int64_t(sourceOffset + fadeOutEnd));
        if (last >= first) {
            readFrames(std::int32_t(first), std::int32_t(last), channels, buffers, 0);
            zeroFrames(
                buffers, channels, std::size_t(last - first + 1), std::size_t(first + frames - 1 - last));
        } else {
            // The whole block lies past the fade-out's end.
            zeroFrames(buffers, channels, 0, frames);
        }
        m_position.store(std::int32_t(first + frames), std::memory_order_relaxed);
        return 0;
    }

    // Frames left before the end, or 0 for a position already past it.
    const std::int64_t remaining = std::max<std::int64_t>(length - position, 0);
    if (looping) {
        if (remaining > 0)
            readFrames(std::int32_t(regionStart + position),
                std::int32_t(regionStart + position + remaining - 1), channels, buffers, 0);
        // A loop shorter than the block repeats within it.
        std::int64_t done = remaining;
        // With length 100, position 50 and 512 frames, 50 frames finish the pass, four whole
        // passes follow, and the last piece is 62, which becomes the stored position.
        while (done < frames) {
            const std::int64_t piece = std::min<std::int64_t>(frames - done, length);
            readFrames(std::int32_t(regionStart), std::int32_t(regionStart + piece - 1), channels, buffers,
                std::uint32_t(done));
            done += piece;
            m_position.store(std::int32_t(piece), std::memory_order_relaxed);
        }
        return 0;
    }
    if (remaining > 0) {
        if (position < 0) {
            // Before the section's first frame: nothing is read, and nothing stale plays.
            zeroFrames(buffers, channels, 0, frames);
            return paramErr;
        }
        readFrames(std::int32_t(regionStart + position), std::int32_t(regionStart + position + remaining - 1),
            channels, buffers, 0);
    }
    // Reached by each block that runs past the end, so the host may be told more than once.
    if (IFeederHost* owner = host())
        owner->finishOneShotPreview(); // the slot's reference keeps this feeder alive meanwhile
    // The block did not fit, so remaining is smaller than frames and the subtraction cannot wrap.
    zeroFrames(buffers, channels, std::size_t(remaining), std::size_t(frames - remaining));
    m_position.store(std::int32_t(position + frames), std::memory_order_relaxed);
    return 0;
}

void CFeeder::DirectBlock::close() noexcept
{
    // Closing twice, or closing a block that was not opened, does nothing.
    if (!m_feeder)
        return;
    // The scope was built in place by openDirectBlock, so it is destroyed by hand, and before the
    // unlock, as the reverse of opening.
    if (m_hasScope)
        m_scope.~CFeederReadScope();
    m_hasScope = false;
    m_feeder->m_readLock.unlock();
    m_feeder = nullptr;
    m_frames = nullptr;
}

bool CFeeder::openDirectBlock(double t, std::uint32_t frames, DirectBlock& block)
{
    // A block still open holds its feeder's m_readLock, so it is given up before anything else.
    block.close();
    // The steps of render for a block inside the audio, in the same order, stopping short of any
    // other case.
    if (frames == 0 || previewFlag() || !m_hasData.load(std::memory_order_acquire))
        return false;
    const std::int32_t length = m_length.load(std::memory_order_relaxed);
    if (length == 0)
        return false;
    const double sourceOffset = m_sourceOffset.load(std::memory_order_relaxed);
    const std::int64_t phase
        = nearest(t) - m_startFrame.load(std::memory_order_relaxed) + nearest(sourceOffset);
    const std::int64_t position
        = m_looping.load(std::memory_order_relaxed) ? wrapPhase(phase, length, frames) : phase;
    const std::int64_t last = position + frames - 1;
    const double fadeOutEnd = m_sectionFades.renderRead().out[1];
    // Declines what render would have to split, zero or cut short: a start before the audio, a
    // wrap or end within the block, and a fade-out ending inside it.
    if (position < 0 || position + frames > length
        || (fadeOutEnd > sourceOffset && last > std::int64_t(sourceOffset + fadeOutEnd)))
        return false;
    if (!m_readLock.tryLock())
        return false;
    // From here on close can undo the lock, so it is set before anything that may still fail. The
    // lock stays held while the block is open, and a render of this feeder in that time would get
    // silence.
    block.m_feeder = this;
    if (m_read.memory && m_read.channelCount == 2) {
        if (m_readSection) {
            new (&block.m_scope) CAudioSection::CFeederReadScope(*m_readSection);
            block.m_hasScope = true;
        }
        // The pointer first, as copyFromMemory takes it: refreshed audio then bounds the block.
        const float* audio = m_read.memory->framePointer(position, frames);
        // A pointer alone is not enough: the audio after position has to cover the whole block, as
        // the caller reads it without further checks.
        if (audio && m_read.memory->lengthInFrames() - position >= frames)
            block.m_frames = audio;
    }
    if (!block.m_frames) {
        block.close();
        return false;
    }
    // Left until success is certain, since after a refusal the caller renders the block and render
    // takes these steps itself.
    applyTempoChangeInBlock(t, frames);
    m_position.store(std::int32_t(position + frames), std::memory_order_relaxed);
    return true;
}

OSStatus CFeeder::renderGained(
    double t, std::uint32_t channels, std::uint32_t frames, float** buffers, GainedRead& read)
{
    // Stays false if the read was split by a loop or cut short, or did not come from stereo
    // memory. The caller then has to scale the rendered buffers itself.
    read.done = false;
    read.frames = frames;
    // render has no parameter for the gains, so they reach readFrames through this member. When it
    // uses them, the audio goes to read's outputs and buffers is left unwritten.
    m_gainedRead = &read;
    const OSStatus status = render(t, channels, frames, buffers);
    // read belongs to the caller, so the pointer must not outlive the call: a later plain block
    // would be mixed into old outputs.
    m_gainedRead = nullptr;
    return status;
}

void CFeeder::readFrames(std::int32_t first, std::int32_t last, std::uint32_t outChannels, float** buffers,
    std::uint32_t outOffset)
{
    // Computed in 64 bits, as the difference of two 32-bit frame numbers may not fit in 32.
    const std::int64_t count = std::int64_t(last) - first + 1;
    if (count <= 0)
        return;
    // The render thread does not wait for a control thread. This silence is not reported as a
    // short read.
    if (!m_readLock.tryLock()) {
        zeroFrames(buffers, outChannels, outOffset, std::size_t(count));
        return;
    }
    // Tells the section this feeder has read past anything it replaced.
    std::optional<CAudioSection::CFeederReadScope> scope;
    if (m_readSection)
        scope.emplace(*m_readSection);
    std::int64_t delivered = 0;
    GainedRead* const gained = m_gainedRead;
    // Only the supplier callback's crossfade sets gained: a plain block tests one pointer more.
    if (gained && outChannels == 2 && outOffset == 0 && count == gained->frames && m_read.memory
        && m_read.channelCount == 2) {
        // The whole block, scaled as it is copied, straight to where the callback mixes it.
        float* const* outputs = gained->outputs;
        delivered
            = std::clamp<std::int64_t>(copyFromMemory(
                                           first, count, [=](std::uint32_t c) { return outputs[c]; }, gained),
                0, count);
        // Set even after a short copy, because the loop below accounts for the missing frames and
        // scaling again would be wrong.
        gained->done = true;
        // What was not delivered is silence, scaled: zeros stored, or zeros added.
        for (std::uint32_t c = 0; c < 2; ++c)
            for (std::int64_t k = delivered; k < count; ++k)
                outputs[c][k] = gained->add ? outputs[c][k] + 0.0f : 0.0f;
    } else if (m_read.memory && m_read.channelCount == outChannels) {
        // The memory holds exactly the track's channels: one copy straight into the outputs.
        delivered = std::clamp<std::int64_t>(
            copyFromMemory(first, count, [=](std::uint32_t c) { return buffers[c] + outOffset; }), 0, count);
        zeroFrames(buffers, outChannels, outOffset + std::size_t(delivered), std::size_t(count - delivered));
    } else {
        for (std::int64_t done = 0; done < count;) {
            // Reads go in pieces the reload primed the context for, and that fold-down scratch holds.
            const std::int64_t piece = std::min<std::int64_t>(
                count - done, m_read.channelCount > outChannels ? kFoldDownChunkFrames : kReadChunkFrames);
            const std::int64_t got
                = readPiece(first + done, piece, outChannels, buffers, outOffset + std::uint32_t(done));
            delivered += got;
            done += piece;
            // A short piece ends the reading: the rest of the range becomes silence, and no later
            // piece is tried.
            if (got < piece) {
                zeroFrames(
                    buffers, outChannels, outOffset + std::size_t(delivered), std::size_t(count - delivered));
                break;
            }
        }
    }
    // The scope uses the section on behalf of this read, so it ends before the lock is given up.
    scope.reset();
    m_readLock.unlock();
    // Reported after the unlock, so the lock is not held during the engine calls.
    if (delivered < count)
        reportShortRead();
}

std::int64_t CFeeder::readPiece(std::int64_t first, std::int64_t count, std::uint32_t outChannels,
    float** buffers, std::uint32_t outOffset)
{
    // Counts as fully delivered, so a feeder without a context does not report short reads.
    if (outChannels == 0 || !m_read.context) {
        zeroFrames(buffers, outChannels, outOffset, std::size_t(count));
        return count;
    }
    const std::uint32_t sourceChannels = m_read.channelCount;
    AudioBufferList* list = m_read.bufferList;
    // These channels are read straight into the outputs and the others into fold-down areas: with
    // six source channels and two outputs, 0 and 1 go direct and 2 to 5 use areas 1 to 4.
    const std::uint32_t direct = std::min(outChannels, sourceChannels);
    const UInt32 bytes = UInt32(count * sizeof(float));
    // The list is filled in anew for each piece, since both the output addresses and the sizes
    // change.
    for (std::uint32_t i = 0; i < sourceChannels; ++i) {
        AudioBuffer& entry = list->mBuffers[i];
        entry.mNumberChannels = 1;
        entry.mDataByteSize = bytes;
        entry.mData = i < direct
            ? static_cast<void*>(buffers[i] + outOffset)
            : static_cast<void*>(m_read.foldDown.get() + std::size_t(i - 1) * kFoldDownChunkFrames);
    }
    // Only a context read may wait; the memory read asks nothing of the engine.
    std::int64_t delivered = 0;
    if (m_read.memory) {
        delivered = copyFromMemory(
            first, count, [list](std::uint32_t c) { return static_cast<float*>(list->mBuffers[c].mData); });
    } else {
        IEngine* eng = engine();
        // Waiting is allowed only where the engine is being pulled by hand. Otherwise a late read
        // comes back short and is filled with silence.
        const bool wait = host() && eng && eng->isPullingManually();
        delivered = m_read.context->readBuffers(first, count, *list, wait);
    }
    // A negative answer, as copyFromMemory gives for a start before the audio, becomes 0, which
    // keeps the sizes below from wrapping.
    delivered = std::clamp<std::int64_t>(delivered, 0, count);
    // Whatever the read did not deliver is silence, in every output channel.
    zeroFrames(buffers, outChannels, outOffset + std::size_t(delivered), std::size_t(count - delivered));
    // Outputs beyond the source's channels have not been written by the read. Their undelivered
    // part was zeroed just above.
    for (std::uint32_t c = sourceChannels; c < outChannels; ++c)
        std::memset(buffers[c] + outOffset, 0, std::size_t(delivered) * sizeof(float));
    // The first channel now holds the whole piece, so all of it is copied: the byte size the read
    // leaves behind does not say reliably how much it wrote, and a short copy left the second
    // channel silent while the first played.
    const std::size_t copied = std::size_t(count);
    for (std::uint32_t i = 0; i < sourceChannels; ++i)
        list->mBuffers[i].mDataByteSize = bytes;

    if (sourceChannels == 1 && outChannels >= 2) {
        float* source = buffers[0] + outOffset;
        const bool spread = m_track && m_track->getPannerUIMode() == kSixChannelPannerMode && !previewFlag()
            && !globalOption();
        // With six outputs, 0, 1, 2, 4 and 5 carry the signal at 0.4 and output 3 keeps its zeros.
        // Without the spread, a mono source reaches outputs 0 and 1 at full level.
        if (spread) {
            for (std::size_t k = 0; k < std::size_t(count); ++k)
                source[k] *= kSixChannelSpreadGain;
            for (std::uint32_t c = 1; c < outChannels; ++c)
                if (c != 3)
                    std::memcpy(buffers[c] + outOffset, source, copied * sizeof(float));
        } else {
            std::memcpy(buffers[1] + outOffset, source, copied * sizeof(float));
        }
    } else if (sourceChannels > outChannels) {
        // Extra channels are added round the outputs in turn: of six channels into two, 2 and 4
        // join output 0, and 3 and 5 join output 1.
        for (std::uint32_t c = outChannels; c < sourceChannels; ++c) {
            const float* extra = m_read.foldDown.get() + std::size_t(c - 1) * kFoldDownChunkFrames;
            float* out = buffers[c % outChannels] + outOffset;
            // Stops at what was delivered: beyond that the scratch may still hold an earlier
            // piece.
            for (std::size_t k = 0; k < std::size_t(delivered); ++k)
                out[k] += extra[k];
        }
    }
    return delivered;
}

template <class Output>
std::int64_t CFeeder::copyFromMemory(
    std::int64_t first, std::int64_t count, Output output, const GainedRead* gained) noexcept
{
    // The memory holds the source's own channels, interleaved, at the client's rate: without a
    // channel map, output(c) takes channel c.
    // The pointer first: it takes refreshed audio, whose length then bounds the copy.
    const float* frames = m_read.memory->framePointer(first, count);
    // The two answers tell a start before the audio from one with nothing to read. Callers clamp
    // both to 0.
    if (!frames)
        return first < 0 ? -1 : 0;
    // Less than count near the end of the audio. The caller fills the rest, as this method writes
    // no silence.
    const std::int64_t available = std::min(count, m_read.memory->lengthInFrames() - first);
    const std::uint32_t stride = m_read.channelCount;
    // The gains are used for stereo alone, and readFrames passes them only when there are two
    // channels.
    if (stride == 2 && gained) {
        VectorDeInterleaveGain2(frames, gained->gains, output(0), output(1), UInt32(available), gained->add);
        return available;
    }
    if (stride == 2) {
        VectorDeInterleave2(frames, output(0), output(1), UInt32(available));
        return available;
    }
    // Channel c is every stride-th sample from c on: with three channels, channel 1 takes samples
    // 1, 4, 7.
    for (std::uint32_t c = 0; c < stride; ++c) {
        float* out = output(c);
        const float* in = frames + c;
        for (std::int64_t k = 0; k < available; ++k)
            out[k] = in[k * stride];
    }
    return available;
}

void CFeeder::reportShortRead()
{
    IFeederHost* owner = host();
    IEngine* eng = engine();
    if (!owner || !eng)
        return;
    const std::int32_t misses = feedersettings::takeCacheMisses();
    // The starting state belongs to the concrete engine class, so with any other engine nothing is
    // reported.
    auto* timeline = dynamic_cast<CEngine*>(eng);
    if (!timeline || !timeline->isStartingPlayback() || previewFlag() || misses == 0)
        return;
    // Both are compared as IEngineTrackBase, so that the addresses refer to the same base.
    if (static_cast<IEngineTrackBase*>(m_track) == eng->getMovieAudioTrack().get())
        return;
    // Clearing the state first makes later short reads return above, so one start of playback does
    // not post the overload again and again.
    timeline->setStartingPlayback(false);
    feedersettings::postDiskOverload();
}

} // namespace loop
