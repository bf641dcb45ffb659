#pragma once
// A send: a module whose unit is the send splitter ('tee<'), placed in a track's insert chain.
// The splitter's second output feeds the send track this module owns, whose output is summed
// by the return track it is attached to. While installed in a track's chain the module is
// connected: the send track pulls the splitter, and the splitter shows the send track's level
// and pan parameters as the module's own. Control thread only.

#include "QZModule.h"

#include <memory>

class QZMixer;
class QZSendTrack;
class QZTrack;

class QZSendModule : public QZModule
{
public:
    // Send tracks: level, mute and pan; a post-fader send also repeats the sending track's fader.
    static constexpr UInt32 kPreFaderSendTrackFeatures = 0x1C;
    static constexpr UInt32 kPostFaderSendTrackFeatures = 0x21C;

    QZSendModule(QZMixer* mixer, bool postFader);
    ~QZSendModule() override;

    static const ComponentDescription& SplitterDescription();

    // -50 "mSendTrack != NULL" when there is none.
    QZSendTrack* GetSendTrack() const;
    bool IsConnected() const { return mConnected; }
    // The level unit that repeats the sending track's fader; -50 for a pre-fader send.
    QZModule* GetFaderRepeatingModule() const;

    // owner must be a track (-50). A connection that fails undoes the installation.
    void Install(QZGraphOwner* owner, QZModule* upstream) override;
    void Uninstall() override;
    // The send track follows the module's format.
    void CopyInputFormatToOutput() override;
    void SetMaximumFramesPerSlice(UInt32 frames) override;
    void Reset() override;
    // The module's state plus "return-to-tag", the tag of the return track it feeds; a
    // post-fader send adds "post-fader" (its fader-repeating level's state) and "pre-fader-mode".
    CFMutableDictionaryRef CopyState() override;

    void ConnectSendTrack(bool connected);
    // Null detaches; anything but a return track fails with -50 and changes nothing.
    void SetReturnTrack(QZTrack* track);

    // For a state with "return-to-tag": a send (post-fader when the state holds "post-fader",
    // else pre-fader; its track enabled) entered in context's "return-to-tag" dictionary under
    // its tag; otherwise null.
    static QZModule* CreateSendModuleFromState(
        QZMixer* mixer, CFDictionaryRef state, CFMutableDictionaryRef context);
    // Attaches each restored send to the restored return track its tag names; sends whose tag
    // names none stay detached. The mixer calls it once, after every track and chain.
    static void ResolveReturnTags(CFDictionaryRef context);

private:
    std::unique_ptr<QZSendTrack> mSendTrack;
    bool mConnected = false;
};
