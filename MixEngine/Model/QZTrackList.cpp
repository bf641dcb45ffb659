/*
 * Keeps an ordered table of tracks and their inputs on one mixing unit, and mirrors its changes in
 * that unit with MakeConnection calls. Sound flows from a track's scoper into its input, and the
 * connections all go through ConnectInput. A mixing module has to be set before a track is added
 * or removed or a format is set; a bus does this in its constructor with a unity mixer it owns.
 */
#include "QZTrackList.h"

#include "QZError.h"
#include "QZMixer.h"
#include "QZModule.h"
#include "QZTrack.h"

#include <cassert>

namespace QZMixerLists
{

TrackList::TrackList(QZMixer& owner)
    : mOwner(owner)
{
}

TrackList::~TrackList()
{
    // The mixer removes every track before it destroys a list.
    assert(CountTracks() == 0);
}

void TrackList::SetMaximumFramesPerSlice(UInt32 frames)
{
    if (mMixingModule != nullptr)
        mMixingModule->SetMaximumFramesPerSlice(frames);
    for (const Entry& entry : mEntries)
        entry.track->SetMaximumFramesPerSlice(frames);
}

void TrackList::SetFormat(UInt32 channels)
{
    for (UInt32 i = 0; i < CountTracks(); ++i) {
        mEntries[i].track->Reconfigure();
        ConnectTrackAt(i);
    }
    AudioStreamBasicDescription format = mOwner.GetMixFormat();
    if (channels != 0)
        format.mChannelsPerFrame = channels;
    mMixingModule->SetOutputFormat(format);
}

// The reference points into the vector, so a later add or removal can invalidate it.
const TrackList::Entry& TrackList::GetEntry(UInt32 index) const
{
    QZ_REQUIRE(index < CountTracks());
    return mEntries[index];
}

SInt32 TrackList::FindTrack(const QZTrack* track) const
{
    for (UInt32 i = 0; i < CountTracks(); ++i)
        if (mEntries[i].track == track)
            return SInt32(i);
    return -1;
}

UInt32 TrackList::AddTrack(QZTrack* track)
{
    if (mOwner.GetMaximumFramesPerSlice() != 0)
        track->SetMaximumFramesPerSlice(mOwner.GetMaximumFramesPerSlice());
    // Entries are sorted with unique inputs, so the first index that differs from its input marks
    // the lowest gap: with inputs 0, 1 and 3 the walk stops at 2, and the new entry goes in at
    // index 2 with input 2.
    UInt32 i = 0;
    while (i < CountTracks() && mEntries[i].input == i)
        ++i;
    mEntries.insert(mEntries.begin() + i, Entry { track, i });
    try {
        ConnectTrackAt(i);
    } catch (const QZError& error) {
        // ConnectTrackAt needs the entry in the list, so a failed connection takes it out again
        // before the error goes on.
        mEntries.erase(mEntries.begin() + i);
        QZ_RETHROW(error);
    }
    return i;
}

void TrackList::RemoveTrackAt(UInt32 index)
{
    QZ_REQUIRE(index < CountTracks());
    // Read before the erase, after which this index names the following track or none.
    const UInt32 input = mEntries[index].input;
    mEntries.erase(mEntries.begin() + index);
    ConnectInput(input, nullptr);
    ConnectAllTracks();
}

void TrackList::ConnectInput(UInt32 input, QZTrack* track)
{
    const UInt32 mixerinput = input;
    AudioUnitConnection connection { track != nullptr ? track->GetScoper()->GetUnit() : nullptr, 0,
        mixerinput };
    QZ_THROW_IF_ERROR_TEXT(AudioUnitSetProperty(mMixingModule->GetUnit(), kAudioUnitProperty_MakeConnection,
                               kAudioUnitScope_Input, mixerinput, &connection, sizeof(connection)),
        "::AudioUnitSetProperty(mUnityMixer->GetUnit(), kAudioUnitProperty_MakeConnection, "
        "kAudioUnitScope_Input, "
        "mixerinput, &connection, sizeof(connection))");
}

void TrackList::ConnectTrackAt(UInt32 index)
{
    QZ_REQUIRE(index < CountTracks());
    ConnectInput(mEntries[index].input, mEntries[index].track);
}

void TrackList::ConnectAllTracks()
{
    for (UInt32 i = 0; i < CountTracks(); ++i)
        ConnectTrackAt(i);
}

} // namespace QZMixerLists

QZOutputBus::QZOutputBus(QZMixer& owner, UInt32 startChannel, UInt32 channelCount)
    : TrackList(owner)
    , mStartChannel(startChannel)
    , mChannelCount(channelCount)
    , mUnityMixer(QZMixer::NewPrivateModule('uniT'))
{
    mUnityMixer->Install(&owner, nullptr);
    SetMixingModule(mUnityMixer.get());
    // Needs the mixing module set just above. The bus has no tracks yet, so only the unity mixer's
    // output format is touched.
    SetFormat(channelCount);
    if (owner.GetMaximumFramesPerSlice() != 0)
        SetMaximumFramesPerSlice(owner.GetMaximumFramesPerSlice());
    owner.AddManualInitModule(mUnityMixer.get());
}

QZOutputBus::~QZOutputBus()
{
    if (mUnityMixer->IsInstalled())
        mUnityMixer->Uninstall();
}
