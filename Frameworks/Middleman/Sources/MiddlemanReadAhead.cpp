/*
 * Turns a window of timeline beats into frame ranges in sound files and asks the sections to
 * prefetch them. tickle() takes the model and the window, uses sectionAtTimeInPattern() to step
 * from one section boundary to the next in a row, and passes what it finds to prefetchSection(),
 * which does the conversion to frames. A finished walk records how far it got and runs
 * updateCaches(), so requests come before the publication that follows them. The calls that reach
 * the model, the configuration and the caches go through small virtual methods at the end.
 */
#include "MiddlemanReadAhead.h"

#include "Configuration.h"
#include "MiddleMan.h"
#include "MiddlemanCallRecorder.h"

#include <AudioSection.h>
#include <AudioSource.h>
#include <CDiskCache.h>
#include <CSRSampleCache.h>
#include <CSampleCache.h>
#include <LoopModel.h>
#include <LoopPattern.h>
#include <LoopSequence.h>
#include <RowInstance.h>
#include <VideoSection.h>

#include <Foundation/AssertionHandler.h>
#include <Foundation/Exception.h>

#include <algorithm>

namespace
{

constexpr double kNothingAhead = 100000000000.0;

// Accepts null, so callers can pass a dynamic_cast result or an empty lookup straight in.
bool playable(const AudioSection* section)
{
    const AudioSource* source = section ? section->audioSource() : nullptr;
    return source && !source->offline();
}

// The first section of the first video's sound, or null.
std::shared_ptr<SequencedObject> videoSound(const LoopModel& model)
{
    // The shared pointer returned from here keeps the sound alive while tickle() works with a raw
    // pointer to it.
    const std::shared_ptr<LoopSequence> videos = model.videoSequence();
    if (!videos || !videos->numberOfObjects())
        return nullptr;
    auto* video = dynamic_cast<VideoSection*>(videos->objectAtIndex(0).get());
    const std::shared_ptr<LoopSequence> audio = video ? video->audioSequence() : nullptr;
    if (!audio || !audio->numberOfObjects())
        return nullptr;
    return audio->objectAtIndex(0);
}

} // namespace

void MiddlemanReadAhead::startThread(MiddleMan* middleMan)
{
    m_middleMan = middleMan;
}

void MiddlemanReadAhead::stopThread() { }

void MiddlemanReadAhead::prerollBegin()
{
    recordMiddlemanCall(QStringLiteral("readAhead.prerollBegin"));
    clearRequests();
}

void MiddlemanReadAhead::prerollEnd()
{
    recordMiddlemanCall(QStringLiteral("readAhead.prerollEnd"));
    serviceRequestsNow();
}

void MiddlemanReadAhead::updateCaches(bool prerolling)
{
    // The render thread resets its own touched-block bookkeeping at the start of each cycle; doing
    // it from here would race that cycle.
    recordMiddlemanCall(QStringLiteral("readAhead.updateCaches"), prerolling ? 1.0 : 0.0);
    // Serving comes before updateLRU(), so that blocks read here can be part of the publication.
    if (prerolling)
        serviceRequestsNow();
    updateLRU(prerolling);
}

// Scans the row once and keeps the last section that covers t, while *next shrinks to the nearest
// boundary. With sections over beats 0 to 4 and 3 to 8, t = 1 gives the first section and next =
// 3; t = 3.5 gives the second and next = 4, where the first one ends.
AudioSection* MiddlemanReadAhead::sectionAtTimeInPattern(
    double t, const LoopPattern& pattern, std::uint32_t trackIndex, double* next)
{
    const std::shared_ptr<RowInstance> ri = pattern.rowInstanceAtIndex(trackIndex);
    *next = kNothingAhead;
    if (!ri) {
        Foundation::AssertionHandler::currentHandler().handleFailure(
            __FILE__, __LINE__, QStringLiteral("rowInstance"));
        return nullptr;
    }
    AudioSection* result = nullptr;
    const std::uint32_t count = ri->numberOfObjects();
    for (std::uint32_t k = 0; k < count; ++k) {
        auto* section = dynamic_cast<AudioSection*>(ri->objectAtIndex(k).get());
        if (!section)
            continue;
        const double end = section->position() + section->duration();
        // The end is exclusive: a section that ends exactly at t is passed over, so it cannot set
        // *next to t and stall the walk.
        if (t >= end)
            continue;
        if (t < section->position()) {
            *next = std::min(*next, section->position());
            // Stopping here relies on the row being ordered by position: later sections start no
            // earlier than this one.
            break;
        }
        result = section;
        *next = std::min(*next, end);
    }
    return result;
}

std::int32_t MiddlemanReadAhead::tickle(bool prerolling, double fromBeats, double toBeats)
{
    recordMiddlemanCall(QStringLiteral("readAhead.tickleFrom"), fromBeats);
    recordMiddlemanCall(QStringLiteral("readAhead.tickleTo"), toBeats);
    LoopModel* model = modelForPlayback();
    if (!model)
        return 0;
    const std::shared_ptr<LoopPattern> p0 = model->patternAtIndex(0);
    // Without a first pattern there are no rows, and the loop below makes a single pass for the
    // video's sound; p0 is then not dereferenced.
    const std::uint32_t rows = p0 ? model->numberOfRows() : 0;
    const double fromSeconds = model->beatsToSeconds(fromBeats);
    const double toSeconds = model->beatsToSeconds(toBeats);
    const double rate = engineSampleRate();
    const bool scrub = scrubbing();
    const std::shared_ptr<SequencedObject> sound = videoSound(*model);
    std::int32_t count = 0;

    // The bound is inclusive because the pass with i == rows stands for the video's sound, which
    // has no row in the pattern.
    for (std::uint32_t i = 0; i <= rows; ++i) {
        double t = fromBeats;
        bool pending = false;
        while (t < toBeats) {
            double next = toBeats;
            AudioSection* section = i < rows ? sectionAtTimeInPattern(t, *p0, i, &next)
                                             : dynamic_cast<AudioSection*>(sound.get());
            if (i == rows)
                next = toBeats;
            if (playable(section)) {
                AudioSection* target = section;
                // A window that starts inside a fade-in needs the section fading out under it
                // first; the same time is then visited again for the section itself.
                if (!pending && i < rows && t >= section->position()
                    && t < section->position() + section->fadeIn()) {
                    double ignored = 0.0;
                    AudioSection* before
                        = sectionAtTimeInPattern(section->position() - 0.001, *p0, i, &ignored);
                    if (playable(before)) {
                        target = before;
                        next = t;
                        // Suppose A covers beats 0 to 5, B covers 4 to 8 with a fade-in of 1, and
                        // the window starts at 4.5. The first visit finds B, looks just before
                        // beat 4, and reads A with next left at 4.5. The flag lets the walk repeat
                        // 4.5 once, and that second visit reads B.
                        pending = true;
                    }
                }
                if (target == section)
                    pending = false;
                if (!prefetchSection(*target, *model, fromSeconds, toSeconds, rate, scrub, count))
                    return count;
            }
            if (!(next > t) && !pending)
                break; // a boundary that does not move would never end the walk
            t = next;
        }
    }
    // Not reached when the prefetch limit ends the walk, so m_tickledUpTo then keeps its earlier
    // value.
    m_tickledUpTo = toBeats;
    updateCaches(prerolling);
    return count;
}

// Maps the window to seconds within the file: a section at 10 s, 5 s long with a file offset of 3
// s, and a window of 12 to 14 s, give a = 5 and b = 7, below the end at 8. At 48,000 Hz that is
// 96,000 frames from frame 240,000.
bool MiddlemanReadAhead::prefetchSection(AudioSection& section, LoopModel& model, double fromSeconds,
    double toSeconds, double rate, bool scrub, std::int32_t& count)
{
    const double startSeconds = model.beatsToSeconds(section.position());
    const double offsetSeconds = section.offsetSeconds();
    const double endInFile
        = model.beatsToSeconds(section.position() + section.duration()) - startSeconds + offsetSeconds;
    double a = fromSeconds - startSeconds + offsetSeconds;
    const double b = std::min(a + (toSeconds - fromSeconds), endInFile);
    // b is computed from the unclamped a, so clamping shortens the read: with a = -1 and a window
    // of 2 s, b is 1 and one second is read from the file's start.
    if (a < 0.0)
        a = 0.0;
    const auto first = std::int64_t(a * rate);
    const auto last = std::int64_t(b * rate);
    // The window lies past the section's end; true lets the walk go on to other sections.
    if (first > last)
        return true;
    // The source stays alive while its section reads ahead, whatever the main thread does.
    const loop::IAudioSourceRef hold = section.audioSource()->sourceRef();
    try {
        prefetch(section, first, std::int64_t((b - a) * rate), scrub ? kScrubExpirySeconds : 0.0);
    } catch (const std::exception&) {
        // A file that cannot be read now is read (and reported) by the render side's own reads.
    }
    // A prefetch that threw is counted too, so unreadable files also use up the limit.
    return ++count < kMaxPrefetches;
}

LoopModel* MiddlemanReadAhead::modelForPlayback() const
{
    return m_middleMan ? m_middleMan->modelForPlayback() : nullptr;
}

bool MiddlemanReadAhead::scrubbing() const
{
    // Without a middleman or configuration this counts as not scrubbing, and requests are made
    // without an expiry.
    const Configuration* configuration = m_middleMan ? m_middleMan->configuration() : nullptr;
    return configuration && configuration->isScrubbing();
}

double MiddlemanReadAhead::engineSampleRate() const
{
    return loop::CSRSampleCache::instance()->engineSampleRate();
}

void MiddlemanReadAhead::prefetch(
    AudioSection& section, std::int64_t firstFrame, std::int64_t frameCount, double expirySeconds)
{
    // Zero means no expiry and selects the overload without that argument.
    if (expirySeconds > 0.0)
        section.prefetchFrom(firstFrame, frameCount, expirySeconds);
    else
        section.prefetchFrom(firstFrame, frameCount);
}

void MiddlemanReadAhead::clearRequests()
{
    loop::CDiskCache::instance()->clearRequests();
    loop::CSampleCache::instance()->clearRequests();
    loop::CSRSampleCache::instance()->clearRequests();
}

void MiddlemanReadAhead::serviceRequestsNow()
{
    loop::CDiskCache::instance()->serviceRequestsNow();
    loop::CSampleCache::instance()->serviceRequestsNow();
    loop::CSRSampleCache::instance()->serviceRequestsNow();
}

void MiddlemanReadAhead::updateLRU(bool force)
{
    loop::CDiskCache::instance()->updateLRU(force);
    loop::CSampleCache::instance()->updateLRU(force);
    loop::CSRSampleCache::instance()->updateLRU(force);
}
