/*
 * Pulls a track's processing unit by hand with AudioUnitRender, with the caller's channel buffers
 * as the destination. The constructor fixes the channel count from the track's output bus, or from
 * the mix when it has none, and hooks the parameter queue to that unit. Render then splits a
 * request into slices and carries the time on from one call to the next.
 */
#include "QZTrackProcessor.h"

#include "QZError.h"
#include "QZMixer.h"
#include "QZModule.h"
#include "QZTrack.h"
#include "QZTrackList.h"

#include <AudioUnit/AudioUnit.h>

#include <algorithm>
#include <array>

QZTrackProcessor::QZTrackProcessor(QZTrack* track, Float64 startTime)
    : mTrack(track)
    , mCurrentTime(startTime)
{
    QZMixer* mixer = track->GetMixer();
    QZOutputBus* bus = mixer->GetTrackOutputBus(track);
    mNumberChannels = bus != nullptr ? bus->GetChannelCount() : mixer->GetMixChannelCount();
    AudioUnitGraphEditScope editing;
    mHookPoint.AttachToUnit(track->GetTrackProcessingModule()->GetUnit());
    mHookPoint.AddHook(&mParameterQueue);
}

QZTrackProcessor::~QZTrackProcessor()
{
    AudioUnitGraphEditScope editing;
    // The queue is declared after the hook point and so destroyed before it; it has to be unhooked
    // here, while both still exist.
    mHookPoint.RemoveHook(&mParameterQueue);
    mHookPoint.Detach();
}

void QZTrackProcessor::Render(UInt32 frames, Float32** buffers)
{
    QZ_REQUIRE(frames > 0);
    QZ_REQUIRE(mNumberChannels <= MAX_CHANNELS);
    std::array<UInt64, (AudioBufferListByteSize(MAX_CHANNELS) + 7) / 8> storage;
    auto& list = *reinterpret_cast<AudioBufferList*>(storage.data());
    list.mNumberBuffers = mNumberChannels;
    for (UInt32 i = 0; i < mNumberChannels; ++i) {
        list.mBuffers[i].mNumberChannels = 1;
        list.mBuffers[i].mData = buffers[i];
    }
    UInt32 maxframes = 0;
    UInt32 size = sizeof(maxframes);
    QZ_THROW_IF_ERROR(::AudioUnitGetProperty(mTrack->GetTrackProcessingModule()->GetUnit(),
        kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, 0, &maxframes, &size));
    // A zero here would make each slice zero frames long and the loop below endless.
    QZ_REQUIRE(maxframes > 0);
    while (frames > 0) {
        // With a maximum of 512, a request for 1200 frames renders slices of 512, 512 and 176.
        const UInt32 currframes = std::min(frames, maxframes);
        for (UInt32 i = 0; i < mNumberChannels; ++i)
            list.mBuffers[i].mDataByteSize = currframes * sizeof(Float32);
        AudioUnitRenderActionFlags flags = 0;
        AudioTimeStamp timestamp {};
        timestamp.mSampleTime = mCurrentTime;
        timestamp.mFlags = kAudioTimeStampSampleTimeValid;
        QZ_THROW_IF_ERROR(::AudioUnitRender(
            mTrack->GetTrackProcessingModule()->GetUnit(), &flags, &timestamp, 0, currframes, &list));
        mCurrentTime += currframes;
        frames -= currframes;
        for (UInt32 i = 0; i < mNumberChannels; ++i)
            list.mBuffers[i].mData = static_cast<Float32*>(list.mBuffers[i].mData) + currframes;
    }
}
