#pragma once
// A track fed by sends instead of a supplier: the send tracks attached to it are summed in its
// own unity mixer, which sits ahead of its input unit; from there on it is processed and mixed
// like any track. Control thread only.

#include "QZMixer.h"
#include "QZTrack.h"

#include <memory>

class QZReturnTrack : public QZTrack
{
public:
    explicit QZReturnTrack(QZMixer* mixer);
    // Detaches every send still attached.
    ~QZReturnTrack() override;

    bool IsRecyclable() const override { return false; }
    // The attached send tracks, summed by this track's unity mixer.
    QZMixer::TrackList& GetSendList() { return *mSendList; }
    QZModule* GetSummingModule() const { return mSummingModule.get(); }

    // The track's state plus "return-tag", the "%p" of this track.
    CFMutableDictionaryRef CopyState() override;
    // Enters this track under its saved tag in context's "return-tag" dictionary, then restores
    // as a track.
    void RestoreState(CFDictionaryRef state, CFMutableDictionaryRef context) override;
    // A new return track for a state with "return-tag", else null.
    static QZReturnTrack* CreateReturnTrackFromState(QZMixer* mixer, CFDictionaryRef state);

    // This track's tag in saved states (the caller releases it).
    static CFStringRef CopyTag(const QZTrack* track);

private:
    std::unique_ptr<QZMixer::TrackList> mSendList;
    std::unique_ptr<QZModule> mSummingModule;
};
