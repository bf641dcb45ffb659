/*
 * Joins a section's core object to the front objects the rest of the document uses. The core holds
 * the section's values, and most getters and setters pass through core() to reach it. The front
 * keeps its own strong references to the source and audio sequence fronts, because the core leads
 * back to a front only through a plain pointer. Both setters therefore change the front's
 * reference and the core's together. The movie is made on first request and then kept.
 */
#include "VideoSection.h"

#include "AudioSection.h"
#include "AudioSource.h"
#include "DocumentRuntime.h"
#include "LoopSequence.h"
#include "VideoSource.h"

#include <AppKit/Movie.h>

namespace
{

// Null both for a null sequence and for a core sequence that has no front object at the moment.
std::shared_ptr<LoopSequence> frontOfSequence(const loop::CSequenceRef& sequence)
{
    Foundation::Object* front = sequence ? sequence->getObjectiveCObject() : nullptr;
    return front ? front->sharedAs<LoopSequence>() : nullptr;
}

} // namespace

VideoSection::VideoSection()
    : VideoSection(loop::CVideoSectionRef(new loop::CVideoSection()))
{
    setAudioSequence(std::make_shared<LoopSequence>());
}

// The delegated constructor has already set an empty audio sequence, and this one does not fill it
// from the source. A caller that wants the movie's sound calls restoreAudioSequence.
VideoSection::VideoSection(
    const std::shared_ptr<VideoSource>& source, double positionInBeats, double durationInSeconds)
    : VideoSection()
{
    setVideoSource(source);
    setPosition(positionInBeats);
    setDurationSeconds(durationInSeconds);
}

VideoSection::VideoSection(const loop::CVideoSectionRef& sectionRef)
    : SequencedObject(loop::CSequencedObjectRef(sectionRef))
{
    // A copy or a wrapped peer plays through the same audio sequence: keep its front alive too.
    if (sectionRef)
        m_audioSequence = frontOfSequence(sectionRef->audioSequence());
}

VideoSection::~VideoSection() = default;

// Raises the null-reference exception instead of returning a bad reference. Callers here use the
// result at once, within one CallCore, and do not store it.
loop::CVideoSection& VideoSection::core() const
{
    const loop::CVideoSectionRef ref(objectRef());
    if (!ref)
        rurize::CSharedObjectRefBase::throwNullReference();
    return *ref.get();
}

loop::CVideoSectionRef VideoSection::videoSectionRef() const
{
    return loop::CVideoSectionRef(objectRef());
}

std::shared_ptr<VideoSource> VideoSection::videoSource() const
{
    return CallCore([&]() -> std::shared_ptr<VideoSource> {
        const loop::IVideoSourceRef& source = core().videoSource();
        Foundation::Object* front = source ? source->getObjectiveCObject() : nullptr;
        return front ? front->sharedAs<VideoSource>() : nullptr;
    });
}

void VideoSection::setVideoSource(const std::shared_ptr<VideoSource>& source)
{
    // The old front lives until this method returns, so the core has already switched to the new
    // source when the old front may be destroyed.
    const std::shared_ptr<VideoSource> old = std::exchange(m_videoSource, source);
    CallCore([&] { core().setVideoSource(source ? source->sourceRef() : loop::IVideoSourceRef()); });
}

std::shared_ptr<LoopSequence> VideoSection::audioSequence() const
{
    return CallCore([&] { return frontOfSequence(core().audioSequence()); });
}

void VideoSection::setAudioSequence(const std::shared_ptr<LoopSequence>& sequence)
{
    // Held for the same reason as in setVideoSource: the core lets go of the old sequence before
    // its front can go.
    const std::shared_ptr<LoopSequence> old = std::exchange(m_audioSequence, sequence);
    CallCore([&] { core().setAudioSequence(sequence ? sequence->sequenceRef() : loop::CSequenceRef()); });
}

void VideoSection::restoreAudioSequence()
{
    auto audioSequence = std::make_shared<LoopSequence>();
    LWDocumentAssert(audioSequence, "VideoSection");
    // Set before the sound is looked up, so a section without sound still ends with a new empty
    // sequence rather than its old one.
    setAudioSequence(audioSequence);
    const std::shared_ptr<VideoSource> source = videoSource();
    const std::shared_ptr<AudioSource> sound = source ? source->audio() : nullptr;
    if (!sound)
        return;
    sound->incrementDocumentCount();
    // Position and length start at 0.0. The real length comes from makeOneshotWithDuration just
    // below.
    auto audioSection = std::make_shared<AudioSection>(sound, 0.0, 0.0);
    LWDocumentAssert(audioSection, "VideoSection");
    audioSection->makeOneshotWithDuration(sound->lengthInSeconds());
    // An offline movie's section takes the video section's length instead of the sound's: a
    // 12-second section gets a 12-second one-shot whatever the sound reports.
    if (source->offline())
        audioSection->setDurationSeconds(durationSeconds());
    audioSequence->addObject(audioSection);
}

double VideoSection::durationSeconds() const
{
    return CallCore([&] { return core().durationSeconds(); });
}

void VideoSection::setDurationSeconds(double seconds)
{
    CallCore([&] { core().setDurationSeconds(seconds); });
}

double VideoSection::frameRate() const
{
    const std::shared_ptr<VideoSource> source = videoSource();
    return source ? source->frameRate() : 0.0;
}

bool VideoSection::isDropFrame() const
{
    const std::shared_ptr<VideoSource> source = videoSource();
    return source && source->isDropFrame();
}

bool VideoSection::isVideoOnline() const
{
    const std::shared_ptr<VideoSource> source = videoSource();
    return source && !source->offline();
}

// Only a made movie is remembered. Without a source nothing is stored, so a call after a source is
// set tries again.
std::shared_ptr<AppKit::Movie> VideoSection::movie()
{
    if (m_movie)
        return m_movie;
    CallCore([&] {
        const loop::IVideoSourceRef& source = core().videoSource();
        if (!source)
            return;
        const rurize::CMovieInstanceRef instance = source->movie();
        if (!instance)
            rurize::CSharedObjectRefBase::throwNullReference();
        m_movie = std::make_shared<AppKit::Movie>(instance->getMovie());
    });
    return m_movie;
}

long VideoSection::QTTrackID() const
{
    return CallCore([&] { return long(core().QTTrackID()); });
}

// Copying the core brings the section's values along, and the wrapping constructor picks up the
// front of the shared audio sequence. That constructor does not take hold of the source's front,
// so setVideoSource has to follow.
std::shared_ptr<SequencedObject> VideoSection::copy() const
{
    const loop::CVideoSectionRef copied
        = CallCore([&] { return loop::CVideoSectionRef(new loop::CVideoSection(core())); });
    auto section = std::make_shared<VideoSection>(copied);
    section->setVideoSource(m_videoSource);
    return section;
}

QString VideoSection::description() const
{
    // The name is appended after formatting, so a percent sign in a file name is not read as a
    // format code.
    const std::shared_ptr<VideoSource> source = videoSource();
    return QString::asprintf("<%p> position=%.2f, duration=%.2f beats, selected=%d, name=",
               static_cast<const void*>(this), position(), duration(), int(selected()))
        + (source ? source->fileString(false) : QStringLiteral("nil"));
}
