/*
 * Ties a movie's length in seconds to the tempo of the model it belongs to, and brings its audio
 * sequence into that same model. The audio sequence has to be set before the section gets an
 * owner; one swapped in later joins the model at that moment.
 */
#include "CVideoSection.h"

#include "CLoopModel.h"

namespace loop
{

namespace
{

// A reference to the model of a sequence's owner; the model outlives every object it links.
CLoopModelRef modelOf(const CSequence* sequence)
{
    return CLoopModelRef(sequence ? sequence->model() : nullptr);
}

} // namespace

CVideoSection::CVideoSection() noexcept
    : m_QTTrackID(0)
    , m_durationSeconds(0.0)
{
}

CVideoSection::CVideoSection(const CVideoSection& other) noexcept
    : CSequencedObject(other)
    , m_videoSource(other.m_videoSource)
    , m_QTTrackID(other.m_QTTrackID)
    , m_durationSeconds(other.m_durationSeconds)
    , m_audioSequence(other.m_audioSequence)
{
}

CVideoSection::~CVideoSection() noexcept(false) = default;

void CVideoSection::setOwner(const CSequenceRef& owner)
{
    CSequencedObject::setOwner(owner);
    // An empty owner leaves the audio sequence with the model it had.
    if (!owner)
        return;
    if (!m_audioSequence)
        rurize::CSharedObjectRefBase::throwNullReference();
    m_audioSequence->setModel(modelOf(owner.get()));
}

double CVideoSection::duration() const
{
    // Converted at each call, so a tempo change shows without touching the section: 10 seconds at
    // a steady 120 give 20 beats.
    if (CLoopModel* model = sequenceModel())
        return model->secondsToBeats(m_durationSeconds);
    return CSequencedObject::duration();
}

void CVideoSection::setDuration(double) { }

void CVideoSection::setVideoSource(const IVideoSourceRef& source)
{
    if (source.get() != m_videoSource.get())
        m_videoSource = source;
}

void CVideoSection::setAudioSequence(const CSequenceRef& sequence)
{
    if (sequence.get() == m_audioSequence.get())
        return;
    m_audioSequence = sequence;
    // Without an owner there is no model to pass on yet; setOwner does it later.
    if (m_audioSequence && owner())
        m_audioSequence->setModel(modelOf(owner()));
}

} // namespace loop
