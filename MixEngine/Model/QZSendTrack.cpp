/*
 * Links a send to its return track in two places, the pointer here and the return track's send
 * list, and gives its output the width of the return track's input.
 */
#include "QZSendTrack.h"

#include "QZError.h"
#include "QZMixer.h"
#include "QZReturnTrack.h"

QZSendTrack::QZSendTrack(QZMixer* mixer, UInt32 features)
    : QZTrack(mixer)
{
    InitWithFeatures(features);
}

QZSendTrack::~QZSendTrack()
{
    try {
        // A destructor that lets an exception out ends the program, so a failed detach is only
        // reported.
        SetReturnTrack(nullptr);
    } catch (const QZError& error) {
        error.Report(__FILE__, __LINE__);
    }
}

QZReturnTrack* QZSendTrack::CheckReturnTrack(QZTrack* track)
{
    auto* returntrack = dynamic_cast<QZReturnTrack*>(track);
    if (!((track == NULL) || (returntrack != NULL)))
        throw QZError(paramErr, "(track == NULL) || (returntrack != NULL)", __FILE__, __LINE__);
    return returntrack;
}

void QZSendTrack::SetReturnTrack(QZTrack* track)
{
    if (track == mReturnTrack)
        return;
    // Checked before the old link is cut, so a wrong kind of track leaves the send attached as it
    // was.
    QZReturnTrack* returntrack = CheckReturnTrack(track);
    if (mReturnTrack != nullptr) {
        GraphUpdateScope batch(mReturnTrack);
        QZMixer::TrackList& list = mReturnTrack->GetSendList();
        const SInt32 index = list.FindTrack(this);
        const bool found = index >= 0;
        QZ_REQUIRE(found);
        list.RemoveTrackAt(UInt32(index));
        mReturnTrack = nullptr;
    }
    if (returntrack == nullptr)
        return;
    GraphUpdateScope batch(returntrack);
    mReturnTrack = returntrack;
    try {
        SetOutputChannelCount(returntrack->GetInputChannelCount());
        returntrack->GetSendList().AddTrack(this);
    } catch (const QZError& error) {
        // The old return track was already left, so a failure here ends with the send detached.
        mReturnTrack = nullptr;
        QZ_RETHROW(error);
    }
}

void QZSendTrack::UpdateFormats()
{
    if (GetMixer() == nullptr)
        return;
    ConfigureOutput(
        mReturnTrack != nullptr ? mReturnTrack->GetInputChannelCount() : GetMixer()->GetMixChannelCount());
}
