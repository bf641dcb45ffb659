#include "QZTrackList.h"

#include "QZError.h"
#include "QZMixer.h"
#include "QZModule.h"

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
}

void TrackList::SetFormat(UInt32 channels)
{
    AudioStreamBasicDescription format = mOwner.GetMixFormat();
    if (channels != 0)
        format.mChannelsPerFrame = channels;
    mMixingModule->SetOutputFormat(format);
}

const TrackList::Entry& TrackList::GetEntry(UInt32 index) const
{
    QZ_REQUIRE(index < CountTracks());
    return mEntries[index];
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
