#pragma once
// The track a send module owns: it takes the splitter's second output through its own level,
// mute and pan (and, for a post-fader send, a level unit that repeats the sending track's
// fader) into one summing input of a return track. Control thread only.

#include "QZTrack.h"

class QZReturnTrack;

class QZSendTrack : public QZTrack
{
public:
    QZSendTrack(QZMixer* mixer, UInt32 features);
    // Leaves its return track first.
    ~QZSendTrack() override;

    bool IsRecyclable() const override { return false; }
    bool HasNoSummingInputModule() const override { return false; }
    // Null detaches. Anything but a return track fails with -50 and changes nothing.
    void SetReturnTrack(QZTrack* track);
    // The track as a return track (null for null); anything else fails with -50.
    static QZReturnTrack* CheckReturnTrack(QZTrack* track);
    QZReturnTrack* GetReturnTrack() const { return mReturnTrack; }
    // Attached: its output has the return track's input channel count; detached: the mix's.
    void UpdateFormats() override;

private:
    QZReturnTrack* mReturnTrack = nullptr; // not owned
};
