#pragma once
// The groups a mixer mixes its tracks in: the main list, whose tracks feed the mixer's unity
// mixer, and output buses, which mix their own tracks in their own unity mixer and place the
// result on a range of consecutive mix channels through the output-bus joiner.

#include <AudioUnit/AudioUnit.h>

#include <memory>
#include <vector>

class QZMixer;
class QZModule;
class QZTrack;

namespace QZMixerLists
{

class TrackList
{
public:
    struct Entry {
        QZTrack* track; // not owned
        UInt32 input; // of the mixing module
    };

    explicit TrackList(QZMixer& owner);
    virtual ~TrackList();
    TrackList(const TrackList&) = delete;
    TrackList& operator=(const TrackList&) = delete;

    virtual void SetMixingModule(QZModule* module) { mMixingModule = module; }
    QZModule* GetMixingModule() const { return mMixingModule; }
    virtual void SetMaximumFramesPerSlice(UInt32 frames);
    // The mixing module's output format: the mix format with this many channels (0: the mix's).
    virtual void SetFormat(UInt32 channels);

    UInt32 CountTracks() const { return UInt32(mEntries.size()); }
    const Entry& GetEntry(UInt32 index) const;
    // The track's index, or -1.
    SInt32 FindTrack(const QZTrack* track) const;
    // The smallest free input of the mixing module; returns it.
    virtual UInt32 AddTrack(QZTrack* track);
    // The freed input is reused by the next AddTrack; the other tracks keep theirs.
    virtual void RemoveTrackAt(UInt32 index);
    // A null track disconnects the input.
    void ConnectInput(UInt32 input, QZTrack* track);
    void ConnectTrackAt(UInt32 index);
    void ConnectAllTracks();
    // The input after the highest one in use; 0 when empty.
    UInt32 NextInputAfterLast() const { return mEntries.empty() ? 0 : mEntries.back().input + 1; }

protected:
    QZMixer& mOwner;
    std::vector<Entry> mEntries; // sorted by input, inputs unique
    QZModule* mMixingModule = nullptr; // not owned
};

} // namespace QZMixerLists

// A bus: its own unity mixer, delivered on channels [start, start + count) of the mix.
class QZOutputBus : public QZMixerLists::TrackList
{
public:
    // Opens and installs its unity mixer in the owner's graph.
    QZOutputBus(QZMixer& owner, UInt32 startChannel, UInt32 channelCount);
    ~QZOutputBus() override;

    UInt32 GetStartChannel() const { return mStartChannel; }
    UInt32 GetChannelCount() const { return mChannelCount; }
    QZModule* GetUnityMixer() const { return mUnityMixer.get(); }

private:
    UInt32 mStartChannel;
    UInt32 mChannelCount;
    std::unique_ptr<QZModule> mUnityMixer;
};
