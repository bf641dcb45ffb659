/*
 * Builds and rewires the graph of audio units that sums tracks and buses into one output. The
 * constructor makes the unity mixer; Initialize must follow, and chains after it the optional
 * pre-level inserts, level, post-level inserts and balance units, then the time module and the
 * output unit. Tracks sit on the main list or on an output bus, and the buses meet in a joiner
 * that takes one input of the unity mixer behind the main tracks. A format change passes through
 * SetMixFormat to RewireStrip, which reconnects the strip from source to output. Graph edits are
 * grouped by GraphUpdateScope, and the frame limit only grows.
 */
#include "QZMixer.h"

#include "AUDownMixer.h"
#include "MixerAPI.h"
#include "ModelUtilities.h"
#include "QZError.h"
#include "QZMixerProcessing.h"
#include "QZModule.h"
#include "QZModuleChain.h"
#include "QZTrack.h"
#include "QZTransport.h"

#include <AudioUnit/AUComponent.h>
#include <CoreAudio/AudioHardware.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace
{

// Serves as the limit Initialize starts from and as the answer when no output device can be read.
constexpr UInt32 kDefaultMaximumFrames = 1024;

AudioStreamBasicDescription DefaultMixFormat()
{
    AudioStreamBasicDescription format {};
    format.mSampleRate = 44100.0;
    format.mFormatID = kAudioFormatLinearPCM;
    format.mFormatFlags = 41; // float, packed, non-interleaved
    // Sizes are per channel, because non-interleaved audio keeps one buffer per channel: 4 bytes a
    // frame even with 2 channels. That is why other methods can change mChannelsPerFrame alone and
    // still have a valid format.
    format.mBytesPerPacket = 4;
    format.mFramesPerPacket = 1;
    format.mBytesPerFrame = 4;
    format.mChannelsPerFrame = 2;
    format.mBitsPerChannel = 32;
    return format;
}

// Both insert chains are made with the same options from the feature mask. The chain is not in the
// graph until the caller installs it.
std::unique_ptr<QZModuleChain> NewInsertChain(UInt32 features)
{
    return std::make_unique<QZModuleChain>((features & kQZMixerFeatureTrueBypassMask) != 0,
        (features & kQZMixerFeatureQZPPrivateMultiplexEffectsMask) != 0,
        (features & kQZMixerFeatureQZPPrivateStereoOptMask) != 0,
        (features & kQZMixerFeatureQZPPrivatePreferStereoEffectsMask) != 0);
}

} // namespace

// The module has only its description here; it has no place in the graph until the caller installs
// it.
std::unique_ptr<QZModule> QZMixer::NewPrivateModule(OSType subtype)
{
    ComponentDescription description {};
    QZ_THROW_IF_ERROR(QZGetPrivateAudioUnitDescription(subtype, &description));
    auto module = std::make_unique<QZModule>();
    module->SetDescription(description);
    return module;
}

QZMixer::QZMixer()
    : mMainList(*this)
    , mMixFormat(DefaultMixFormat())
    , mOutputModule(std::make_unique<QZModule>())
    , mCallbackQueue(std::make_unique<QZCallbackEventQueue>())
{
    mGraphRenderPoint.AttachToGraph(GetGraph());
    mUnityMixer = NewPrivateModule('uniT');
    mUnityMixer->Install(this, nullptr);
    // The main list mixes into this unit, so it is set before a track can be added.
    mMainList.SetMixingModule(mUnityMixer.get());
    // Only described here: Initialize installs it once it knows which unit feeds it.
    mTimeModule = NewPrivateModule('sTim');
}

// Takes the mixer apart from the output back to the unity mixer, so that a unit goes before those
// that feed it.
QZMixer::~QZMixer()
{
    SetUserData(nullptr);
    // An exception must not leave a destructor. A QZError is reported, the steps after it in this
    // block are skipped, and the members' own destructors do the rest.
    try {
        // Both render the strip: gone before any of its units.
        mProcessingFormatter.reset();
        mPullListener.reset();
        if (mGraphRenderPoint.IsAttached())
            mGraphRenderPoint.Detach();
        // The listener was registered with this mixer as its context, so it must be removed before
        // the mixer is gone.
        if (mStoppedListenerInstalled && mOutputModule->IsInstalled())
            AudioUnitRemovePropertyListener(
                mOutputModule->GetUnit(), kAudioOutputUnitProperty_IsRunning, StoppedListenerHelper);
        // The transport goes before the strip it hooks into, so that its overload listener and
        // its hooks are gone before any unit that could call them.
        if (mTransport != nullptr) {
            AUGraphStop(GetGraph());
            mTransport.reset();
        }
        mOutputModule.reset();
        mTimeModule.reset();
        mBalanceModule.reset();
        mPostLevelInserts.reset();
        mLevelModule.reset();
        mDownMixer.reset();
        mPreLevelInserts.reset();
        // DestroyOutputBus erases the bus from mOutputBuses, so the front is a new bus on each
        // pass. The last one takes the joiner with it.
        while (!mOutputBuses.empty())
            DestroyOutputBus(mOutputBuses.front());
        while (mMainList.CountTracks() != 0)
            RemoveTrack(mMainList.GetEntry(0).track);
        // Goes after the tracks and the joiner, which are connected to its inputs.
        mUnityMixer.reset();
    } catch (const QZError& error) {
        error.Report(__FILE__, __LINE__);
    }
    mCallbackQueue.reset();
    mAbandonedFades.clear();
}

// Builds the strip for the given features. Upstream is the last unit so far: each optional stage
// connects to it and then takes its place, so a stage left out leaves no gap.
void QZMixer::Initialize(UInt32 features)
{
    // A bit outside the known masks is refused before anything is built.
    QZ_REQUIRE((features
                   & ~(kQZMixerFeaturesAllMask | kQZMixerFeatureQZPPrivateStereoOptMask
                       | kQZMixerFeatureQZPPrivateMultiplexEffectsMask
                       | kQZMixerFeatureQZPPrivatePreferStereoEffectsMask))
        == 0);
    mFeatures = features;
    GraphUpdateScope batch(this);
    QZModule* upstream = mUnityMixer.get();
    if ((features & kQZMixerFeaturePreLevelInsertsMask) != 0) {
        mPreLevelInserts = NewInsertChain(features);
        mPreLevelInserts->Install(this, upstream);
        upstream = mPreLevelInserts->GetTailModule();
    }
    // One unit serves both features, with the level as parameter 0 and the mute as parameter 1, so
    // either feature creates it.
    if ((features & (kQZMixerFeatureLevellerMask | kQZMixerFeatureMuterMask)) != 0) {
        mLevelModule = NewPrivateModule('vol ');
        mLevelModule->Install(this, upstream);
        upstream = mLevelModule.get();
    }
    if ((features & kQZMixerFeaturePostLevelInsertsMask) != 0) {
        // Post-level inserts need a level unit to come after, so asking for them without the
        // leveller or the muter is an error.
        if ((features & (kQZMixerFeatureLevellerMask | kQZMixerFeatureMuterMask)) == 0)
            throw QZError(paramErr,
                "CheckFeaturesAny(kQZMixerFeatureLevellerMask | kQZMixerFeatureMuterMask)", __FILE__,
                __LINE__);
        mPostLevelInserts = NewInsertChain(features);
        mPostLevelInserts->Install(this, upstream);
        upstream = mPostLevelInserts->GetTailModule();
    }
    if ((features & kQZMixerFeatureBalanceMask) != 0) {
        mBalanceModule = NewPrivateModule('pan*');
        mBalanceModule->Install(this, upstream);
        upstream = mBalanceModule.get();
    }
    mTimeModule->Install(this, upstream);
    // Upstream is now the last unit before the time module, the same one GetLastModule finds. The
    // parameter queue, the callback queue and the transport all attach to it.
    InstallParameterQueue(upstream);
    upstream->GetRenderHookPoint().AddHook(mCallbackQueue.get());
    mTransport = std::make_unique<QZTransport>(this, mTimeModule.get(), upstream, mGraphRenderPoint);

    // Starts with the system's default output; SetOutputDevice can replace it later.
    mOutputModule->SetDescription(
        { kAudioUnitType_Output, kAudioUnitSubType_DefaultOutput, kAudioUnitManufacturer_System, 0, 0 });
    mOutputModule->Install(this, mTimeModule.get());

    // This overload sends the format through the strip although it is unchanged. The
    // three-argument one would return without doing anything.
    SetMixFormat(mMixFormat);
    SetMaximumFramesPerSlice(kDefaultMaximumFrames);
    UpdateMaximumFramesFromDevice();
}

// All bits of the mask must be present, not just one: with features 2 and mask 6, the AND gives 2,
// which is not 6, so it throws.
void QZMixer::CheckFeatures(UInt32 mask) const
{
    if ((mFeatures & mask) != mask)
        throw QZError(paramErr, "CheckFeatures(features)", __FILE__, __LINE__);
}

QZModule* QZMixer::GetOverallLevelModule() const
{
    CheckFeatures(kQZMixerFeatureLevellerMask);
    return mLevelModule.get();
}

QZModule* QZMixer::GetOverallBalanceModule() const
{
    CheckFeatures(kQZMixerFeatureBalanceMask);
    return mBalanceModule.get();
}

QZParameter* QZMixer::GetOverallLevelParameter() const
{
    CheckFeatures(kQZMixerFeatureLevellerMask);
    return mLevelModule->GetIndexedParameter(0);
}

// Needs both features, though either one alone creates the level unit.
QZParameter* QZMixer::GetOverallMuteParameter() const
{
    CheckFeatures(kQZMixerFeatureMuterMask);
    CheckFeatures(kQZMixerFeatureLevellerMask);
    return mLevelModule->GetIndexedParameter(1);
}

QZModuleChain* QZMixer::GetPreLevelInserts() const
{
    CheckFeatures(kQZMixerFeaturePreLevelInsertsMask);
    return mPreLevelInserts.get();
}

QZModuleChain* QZMixer::GetPostLevelInserts() const
{
    CheckFeatures(kQZMixerFeaturePostLevelInsertsMask);
    return mPostLevelInserts.get();
}

// Searches from the downstream end, so the first stage present is the one that feeds the time
// module. With no optional stage that is the unity mixer.
QZModule* QZMixer::GetLastModule() const
{
    if (mBalanceModule)
        return mBalanceModule.get();
    if (mPostLevelInserts)
        return mPostLevelInserts->GetTailModule();
    if (mLevelModule)
        return mLevelModule.get();
    if (mPreLevelInserts)
        return mPreLevelInserts->GetTailModule();
    return mUnityMixer.get();
}

// Listed in signal order, the order in which RewireStrip connects them. An insert chain is
// represented by its tail module alone.
std::vector<QZModule*> QZMixer::GetStripModules() const
{
    std::vector<QZModule*> strip { mUnityMixer.get() };
    if (mPreLevelInserts)
        strip.push_back(mPreLevelInserts->GetTailModule());
    for (QZModule* module : { mDownMixer.get(), mLevelModule.get() })
        if (module != nullptr)
            strip.push_back(module);
    if (mPostLevelInserts)
        strip.push_back(mPostLevelInserts->GetTailModule());
    for (QZModule* module : { mBalanceModule.get(), mTimeModule.get(), mOutputModule.get() })
        if (module != nullptr)
            strip.push_back(module);
    return strip;
}

UInt32 QZMixer::GetOutputChannelCount() const
{
    return mDownMixer ? mDownMixer->GetOutputFormat().mChannelsPerFrame : GetMixChannelCount();
}

// The down mixer sits after the pre-level inserts, so they work on the full mix width and the
// level, post-level inserts and balance on the reduced one.
QZModule* QZMixer::ModuleBeforeDownMix() const
{
    return mPreLevelInserts ? mPreLevelInserts->GetTailModule() : mUnityMixer.get();
}

// Reconnects the stages present from source to output. The order matters: each stage takes its
// format from the one before it, so that one must be settled first.
void QZMixer::RewireStrip()
{
    GraphUpdateScope batch(this);
    QZModule* upstream = mUnityMixer.get();
    if (mPreLevelInserts) {
        mPreLevelInserts->Reconnect(upstream);
        upstream = mPreLevelInserts->GetTailModule();
    }
    if (mDownMixer) {
        // Read before the reconnection, so that the chosen width is kept while the rest follows
        // the new input. A 6-channel mix going down to 2 gets the input's sample rate and 2
        // channels.
        const UInt32 channels = mDownMixer->GetOutputFormat().mChannelsPerFrame;
        mDownMixer->ReconnectFrom(upstream);
        AudioStreamBasicDescription format = mDownMixer->GetInputFormat();
        format.mChannelsPerFrame = channels;
        mDownMixer->SetOutputFormat(format);
        upstream = mDownMixer.get();
    }
    if (mLevelModule)
        upstream = mLevelModule->FollowWithFormat(upstream);
    if (mPostLevelInserts) {
        mPostLevelInserts->Reconnect(upstream);
        upstream = mPostLevelInserts->GetTailModule();
    }
    if (mBalanceModule)
        upstream = mBalanceModule->FollowWithFormat(upstream);
    mTimeModule->ReconnectFrom(upstream);
    // Starts again from the input format, so that the speed is not applied on top of an earlier
    // one.
    mTimeModule->CopyInputFormatToOutput();
    // Speeds of 0 and 1 leave input and output at the same rate. At speed 2 an input rate of 44100
    // gives an output rate of 88200.
    if (mPlaybackSpeed != 0.0f && mPlaybackSpeed != 1.0f) {
        AudioStreamBasicDescription format = mTimeModule->GetOutputFormat();
        format.mSampleRate *= mPlaybackSpeed;
        mTimeModule->SetOutputFormat(format);
    }
    // Comes last, because the time module's output format is final only now.
    mOutputModule->ReconnectFrom(mTimeModule.get());
}

void QZMixer::SetMixFormat(const AudioStreamBasicDescription& format)
{
    UInt32 lastbuschannel = 0;
    // Finds the end of the highest bus. With a bus of 2 channels starting at 4, a mix of fewer
    // than 6 channels is refused and nothing has changed yet.
    for (const QZOutputBus* bus : mOutputBuses)
        lastbuschannel = std::max(lastbuschannel, bus->GetStartChannel() + bus->GetChannelCount());
    QZ_REQUIRE(format.mChannelsPerFrame >= lastbuschannel);
    GraphUpdateScope batch(this);
    // Stored before the buses and the main list are updated, since those calls pass only a channel
    // count.
    mMixFormat = format;
    if (!mOutputBuses.empty()) {
        // Buses keep their own widths when the mix width changes.
        for (QZOutputBus* bus : mOutputBuses)
            bus->SetFormat(bus->GetChannelCount());
        mOutputBusJoiner->SetOutputFormat(mMixFormat);
        DisconnectJoiner();
        ConnectJoiner();
    }
    mMainList.SetFormat(0);
    RewireStrip();
    // The number of frames needed depends on the ratio of mix rate to device rate, so a new rate
    // may call for a higher limit.
    UpdateMaximumFramesFromDevice();
}

// A zero channel count or rate keeps the present value, and without a difference or force nothing
// is rewired. At 44100, a call with 0 channels and a rate of 48000 changes the rate alone.
void QZMixer::SetMixFormat(UInt32 channels, Float64 sampleRate, bool force)
{
    AudioStreamBasicDescription format = mMixFormat;
    if (sampleRate != 0.0 && sampleRate != format.mSampleRate) {
        format.mSampleRate = sampleRate;
        force = true;
    }
    bool changed = force;
    if (channels != 0 && channels != format.mChannelsPerFrame) {
        format.mChannelsPerFrame = channels;
        changed = true;
    }
    if (changed)
        SetMixFormat(format);
}

// Replaces the output unit and carries over what the old one had: frame limit, render quality and
// stopped listener.
void QZMixer::SetOutputDevice(OSType devicesubtype, OSType manufacturer, AudioDeviceID deviceid)
{
    // A HAL output must be told its device. For other subtypes the device id is not used.
    QZ_REQUIRE((devicesubtype != kAudioUnitSubType_HALOutput) || (deviceid != kAudioDeviceUnknown));
    ComponentDescription looking { kAudioUnitType_Output, devicesubtype, manufacturer, 0, 0 };
    Component outcomp = FindNextComponent(nullptr, &looking);
    QZ_REQUIRE_STATUS(outcomp != 0, -2003);
    ComponentDescription outdesc {};
    QZ_THROW_IF_ERROR(::GetComponentInfo(outcomp, &outdesc, NULL, NULL, NULL));

    GraphUpdateScope batch(this);
    auto output = std::make_unique<QZModule>();
    output->SetDescription(outdesc);
    // The flag stays set while the listener comes off the old unit, so the end of this method
    // knows to put it on the new one.
    if (mStoppedListenerInstalled && mOutputModule->IsInstalled())
        AudioUnitRemovePropertyListener(
            mOutputModule->GetUnit(), kAudioOutputUnitProperty_IsRunning, StoppedListenerHelper);
    // Destroys the old output before the new one is installed, because an AUGraph accepts only one
    // output unit.
    mOutputModule = std::move(output);
    mOutputModule->Install(this, mTimeModule.get());
    if (devicesubtype == kAudioUnitSubType_HALOutput)
        QZ_THROW_IF_ERROR(mOutputModule->SetAudioUnitProperty(
            kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Output, 0, &deviceid, sizeof(deviceid)));
    // Set directly, because the mixer's own SetMaximumFramesPerSlice returns early when the limit
    // is not higher than before, and the new unit would miss it.
    if (mMaxFramesPerSlice != 0)
        mOutputModule->SetMaximumFramesPerSlice(mMaxFramesPerSlice);
    ApplyRenderQuality();
    UpdateMaximumFramesFromDevice();
    if (mStoppedListenerInstalled)
        QZ_THROW_IF_ERROR(::AudioUnitAddPropertyListener(
            mOutputModule->GetUnit(), kAudioOutputUnitProperty_IsRunning, StoppedListenerHelper, this));
}

// Each pointer may be null if its value is not wanted. The device is reported as 0 when the output
// is not installed or the property cannot be read.
void QZMixer::GetOutputDevice(OSType* subtype, OSType* manufacturer, AudioDeviceID* device) const
{
    if (subtype != nullptr)
        *subtype = mOutputModule->GetDescription().componentSubType;
    if (manufacturer != nullptr)
        *manufacturer = mOutputModule->GetDescription().componentManufacturer;
    if (device != nullptr) {
        AudioDeviceID current = 0;
        UInt32 size = sizeof(current);
        if (!mOutputModule->IsInstalled()
            || AudioUnitGetProperty(mOutputModule->GetUnit(), kAudioOutputUnitProperty_CurrentDevice,
                   kAudioUnitScope_Output, 0, &current, &size)
                != noErr)
            current = 0;
        *device = current;
    }
}

void QZMixer::GetOutputUnit(AudioUnit* unit) const
{
    QZ_REQUIRE((unit != NULL));
    *unit = mOutputModule->GetUnit();
}

void QZMixer::SetMaximumFramesPerSlice(UInt32 frames)
{
    // The limit is only raised: at 1024, a request for 512 does nothing.
    if (mMaxFramesPerSlice >= frames)
        return;
    if (mPreLevelInserts)
        mPreLevelInserts->SetMaximumFramesPerSlice(frames);
    if (mLevelModule)
        mLevelModule->SetMaximumFramesPerSlice(frames);
    if (mPostLevelInserts)
        mPostLevelInserts->SetMaximumFramesPerSlice(frames);
    for (QZModule* module : { mBalanceModule.get(), mTimeModule.get(), mOutputModule.get(),
             mOutputBusJoiner.get(), mDownMixer.get() })
        if (module != nullptr && module->IsInstalled())
            module->SetMaximumFramesPerSlice(frames);
    mMainList.SetMaximumFramesPerSlice(frames);
    for (QZOutputBus* bus : mOutputBuses)
        bus->SetMaximumFramesPerSlice(frames);
    // Stored last, so that if a unit throws above, the old limit still stands and the same request
    // is carried out again next time.
    mMaxFramesPerSlice = frames;
}

// Works out how many frames at the mix rate one device buffer asks for. With no readable device
// the default is returned, while a failure to read the buffer size or stream format throws.
UInt32 QZMixer::ComputeMaximumFramesFromDevice() const
{
    AudioDeviceID device = 0;
    UInt32 size = sizeof(device);
    if (!mOutputModule->IsInstalled()
        || AudioUnitGetProperty(mOutputModule->GetUnit(), kAudioOutputUnitProperty_CurrentDevice,
               kAudioUnitScope_Output, 0, &device, &size)
            != noErr
        || device == 0)
        return kDefaultMaximumFrames;
    UInt32 deviceFrames = 0;
    size = sizeof(deviceFrames);
    QZ_THROW_IF_ERROR(
        AudioDeviceGetProperty(device, 0, false, kAudioDevicePropertyBufferFrameSize, &size, &deviceFrames));
    AudioStreamBasicDescription deviceFormat {};
    size = sizeof(deviceFormat);
    QZ_THROW_IF_ERROR(
        AudioDeviceGetProperty(device, 0, false, kAudioDevicePropertyStreamFormat, &size, &deviceFormat));
    // Equal rates need no conversion. The negated test also catches a device rate of NaN, and zero
    // must not reach the division below.
    if (deviceFormat.mSampleRate == mMixFormat.mSampleRate || !(deviceFormat.mSampleRate > 0.0))
        return deviceFrames;
    // The mix-rate frames one device buffer needs, with headroom, on a multiple of 64.
    const auto frames
        = UInt32(std::ceil(mMixFormat.mSampleRate / deviceFormat.mSampleRate * deviceFrames)) + 127;
    // With a mix at 48000, a device at 44100 and 512 device frames, the ratio gives 557.3, rounded
    // up to 558; adding 127 makes 685, cut down to 640.
    return frames / 64 * 64;
}

void QZMixer::UpdateMaximumFramesFromDevice()
{
    SetMaximumFramesPerSlice(ComputeMaximumFramesFromDevice());
}

void QZMixer::ApplyRenderQuality()
{
    // Until SetRenderQuality is called, the unit keeps its own default quality.
    if (mQualityUnset)
        return;
    static constexpr UInt32 kQualities[] = { kRenderQuality_Min, kRenderQuality_Medium, kRenderQuality_Max };
    const UInt32 value = kQualities[mRenderQuality];
    QZ_THROW_IF_ERROR(mOutputModule->SetAudioUnitProperty(
        kAudioUnitProperty_RenderQuality, kAudioUnitScope_Global, 0, &value, sizeof(value)));
}

void QZMixer::SetRenderQuality(UInt32 quality)
{
    // The value indexes the three-entry table in ApplyRenderQuality, so it must be 0, 1 or 2.
    if (quality > 2)
        throw QZError(paramErr, "false", __FILE__, __LINE__);
    mRenderQuality = quality;
    mQualityUnset = false;
    ApplyRenderQuality();
    if (mProcessingFormatter)
        mProcessingFormatter->SetQuality(quality);
    // Reaches the tracks present now. AddTrack gives the stored quality to those that join later.
    for (QZTrack* track : AllTracks())
        track->SetRenderQuality(quality);
}

void QZMixer::SetPlaybackSpeed(Float32 speed)
{
    if (speed == mPlaybackSpeed)
        return;
    GraphUpdateScope batch(this);
    mPlaybackSpeed = speed;
    // Puts the output rate back to the input rate, which is what speeds 0 and 1 need. Other speeds
    // scale it: 0.5 at 44100 gives 22050.
    mTimeModule->CopyInputFormatToOutput();
    if (speed != 0.0f && speed != 1.0f) {
        AudioStreamBasicDescription format = mTimeModule->GetOutputFormat();
        format.mSampleRate = mTimeModule->GetInputFormat().mSampleRate * speed;
        mTimeModule->SetOutputFormat(format);
    }
    mOutputModule->ReconnectFrom(mTimeModule.get());
}

// A count of 0 removes the down mix. Otherwise the unit is created if needed, and a call with the
// same width only replaces the map, without rewiring.
void QZMixer::SetDownMix(UInt32 channels, const Float32* map)
{
    GraphUpdateScope batch(this);
    if (channels == 0) {
        if (!mDownMixer)
            return;
        mDownMixer->DisconnectInputBus(0);
        // Moving the pointer out makes RewireStrip skip the down mixer, while the unit itself
        // lives until the strip is connected around it. It is then destroyed inside the same graph
        // update.
        auto removed = std::move(mDownMixer);
        RewireStrip();
        return;
    }
    QZ_REQUIRE(map != NULL);
    if (!mDownMixer || GetOutputChannelCount() != channels) {
        if (!mDownMixer) {
            mDownMixer = NewPrivateModule('lrmx');
            mDownMixer->Install(this, nullptr);
            // The unit may be created long after the frame limit was set, so it has to be given
            // the limit now.
            if (mMaxFramesPerSlice != 0)
                mDownMixer->SetMaximumFramesPerSlice(mMaxFramesPerSlice);
            // Connected before its input format is read below, since the output format is derived
            // from that.
            mDownMixer->ConnectFrom(ModuleBeforeDownMix(), 0);
        }
        AudioStreamBasicDescription format = mDownMixer->GetInputFormat();
        format.mChannelsPerFrame = channels;
        mDownMixer->SetOutputFormat(format);
        RewireStrip();
    }
    // The map holds one Float32 for each pairing of mix channel and output channel, and the caller
    // must supply them all: 6 mix channels down to 2 take 12 values, 48 bytes.
    const UInt32 size = GetMixChannelCount() * channels * UInt32(sizeof(Float32));
    QZ_THROW_IF_ERROR(mDownMixer->SetAudioUnitProperty(
        kAudioUnitProperty_DownMixMap, kAudioUnitScope_Global, 0, map, size));
}

UInt32 QZMixer::GetDownMixChannels() const
{
    QZ_REQUIRE(mDownMixer != NULL);
    return mDownMixer->GetOutputFormat().mChannelsPerFrame;
}

Float64 QZMixer::LatencyOrTail(AudioUnitPropertyID kind) const
{
    // The slowest track, then the master strip's chains.
    Float64 seconds = 0.0;
    // Tracks run side by side, so the largest counts; the chains run after them, so theirs are
    // added. Tracks of 0.25 and 0.5 seconds and a chain of 0.125 give 0.625, which at 44100 rounds
    // up to 27563 frames.
    for (QZTrack* track : AllTracks())
        seconds = std::max(seconds, track->GetLatencyOrTailSeconds(kind));
    if (mPreLevelInserts)
        seconds += mPreLevelInserts->GetLatencyOrTailSeconds(kind);
    if (mPostLevelInserts)
        seconds += mPostLevelInserts->GetLatencyOrTailSeconds(kind);
    return std::ceil(seconds * mMixFormat.mSampleRate);
}

UInt32 QZMixer::CountTracks() const
{
    UInt32 count = mMainList.CountTracks();
    for (const QZOutputBus* bus : mOutputBuses)
        count += bus->CountTracks();
    return count;
}

// Only the step from 0 to 1 changes what the other tracks should do, so only then are all the
// mutes worked out again.
void QZMixer::IncrementSoloCount()
{
    // The soloed tracks can't outnumber the tracks on the lists, so a track must have joined
    // before it is counted.
    QZ_REQUIRE(mSoloTrackCount < CountTracks());
    if (++mSoloTrackCount == 1)
        UpdateAllMutes();
}

void QZMixer::DecrementSoloCount()
{
    QZ_REQUIRE(mSoloTrackCount > 0);
    // Further solos still hold the other tracks' state, so the mutes are updated only when the
    // last one goes.
    if (--mSoloTrackCount == 0)
        UpdateAllMutes();
}

void QZMixer::UpdateAllMutes()
{
    for (QZTrack* track : AllTracks())
        track->UpdateMute();
}

// Main-list tracks come first, then each bus in order. The result is a copy, so the lists may
// change while a caller walks it.
std::vector<QZTrack*> QZMixer::AllTracks() const
{
    std::vector<QZTrack*> tracks;
    tracks.reserve(CountTracks());
    for (UInt32 i = 0; i < mMainList.CountTracks(); ++i)
        tracks.push_back(mMainList.GetEntry(i).track);
    for (const QZOutputBus* bus : mOutputBuses)
        for (UInt32 i = 0; i < bus->CountTracks(); ++i)
            tracks.push_back(bus->GetEntry(i).track);
    return tracks;
}

UInt32 QZMixer::MixerTrackList::AddTrack(QZTrack* track)
{
    // The joiner follows the main list's highest input.
    const bool joined = mOwner.GetOutputBusJoiner() != nullptr;
    // The joiner holds the input after the last track, so it gives that up before the new track
    // comes in and then connects behind it.
    if (joined)
        mOwner.DisconnectJoiner();
    const UInt32 input = TrackList::AddTrack(track);
    if (joined)
        mOwner.ConnectJoiner();
    return input;
}

// The mixer keeps the reference acquired here and RemoveTrack gives it back. If adding fails, it
// is released at once and the error goes on to the caller.
QZTrack* QZMixer::CreateTrack(UInt32 features, QZOutputBus* bus)
{
    GraphUpdateScope batch(this);
    QZTrack* track = QZTrack::AcquireTrack(features, this);
    try {
        AddTrack(track, bus);
    } catch (const QZError& error) {
        track->ReleaseTrack();
        QZ_RETHROW(error);
    } catch (...) { // out of memory
        track->ReleaseTrack();
        throw;
    }
    return track;
}

void QZMixer::AddTrack(QZTrack* track, QZOutputBus* bus)
{
    QZ_REQUIRE(track != NULL);
    GraphUpdateScope batch(this);
    // The track is set up for the width of its destination before it is connected there.
    if (bus != nullptr) {
        track->UpdateRateConverter();
        track->ConfigureOutput(bus->GetChannelCount());
    } else {
        track->Reconfigure();
    }
    if (!mQualityUnset)
        track->SetRenderQuality(mRenderQuality);
    // All mutes are updated only when soloing starts or ends, so a track that joins in between has
    // to work out its own.
    track->UpdateMute();
    if (bus != nullptr)
        bus->AddTrack(track);
    else
        mMainList.AddTrack(track);
}

// Returns false for a track the mixer does not hold. Otherwise its reference is released, so the
// caller should not use the pointer afterwards.
bool QZMixer::RemoveTrack(QZTrack* track)
{
    UInt32 index = 0;
    TrackList* list = FindTrack(track, &index);
    if (list == nullptr)
        return false;
    GraphUpdateScope batch(this);
    // Done while the track is still listed, so that the solo count drops before the number of
    // tracks does.
    if (track->IsSoloed())
        track->SetSoloed(false);
    list->RemoveTrackAt(index);
    track->ReleaseTrack();
    return true;
}

// The index follows AllTracks: with 3 main tracks and 2 on the first bus, index 3 is that bus's
// first track. One past the end is refused.
QZTrack* QZMixer::GetIndexedTrack(UInt32 index) const
{
    QZTrack* track = nullptr;
    const std::vector<QZTrack*> tracks = AllTracks();
    if (index < tracks.size())
        track = tracks[index];
    QZ_REQUIRE(track != NULL);
    return track;
}

// The loop stops as soon as a search succeeds, which leaves list at the one that holds the track.
// The index is written only on success, and its pointer may be null.
QZMixer::TrackList* QZMixer::FindTrack(const QZTrack* track, UInt32* index)
{
    SInt32 found = mMainList.FindTrack(track);
    TrackList* list = &mMainList;
    for (size_t i = 0; found < 0 && i < mOutputBuses.size(); ++i) {
        list = mOutputBuses[i];
        found = list->FindTrack(track);
    }
    if (found < 0)
        return nullptr;
    if (index != nullptr)
        *index = UInt32(found);
    return list;
}

// Null means either that the track is on the main list or that the mixer does not hold it; the two
// cannot be told apart here.
QZOutputBus* QZMixer::GetTrackOutputBus(const QZTrack* track)
{
    TrackList* list = FindTrack(track, nullptr);
    return list == &mMainList ? nullptr : static_cast<QZOutputBus*>(list);
}

// Moves a track between lists without releasing it. A null bus means the main list, a track on no
// list is simply added, and a move to its present list is refused.
void QZMixer::RouteTrack(QZTrack* track, QZOutputBus* bus)
{
    UInt32 index = 0;
    TrackList* foundonlist = FindTrack(track, &index);
    TrackList* routetolist = bus != nullptr ? static_cast<TrackList*>(bus) : &mMainList;
    QZ_REQUIRE(foundonlist != routetolist);
    GraphUpdateScope batch(this);
    // The width is changed before the track is connected to its new mixer.
    track->SetOutputChannelCount(bus != nullptr ? bus->GetChannelCount() : GetMixChannelCount());
    if (foundonlist != nullptr)
        foundonlist->RemoveTrackAt(index);
    routetolist->AddTrack(track);
}

void QZMixer::ConnectJoiner()
{
    const UInt32 bustoinput = mMainList.NextInputAfterLast();
    mUnityMixer->ConnectInputBus(bustoinput, mOutputBusJoiner.get());
    // Remembered because the main list's next input moves as tracks come and go, and
    // DisconnectJoiner needs the one actually used.
    mOutputBusJoinerMixInput = bustoinput;
}

void QZMixer::DisconnectJoiner()
{
    if (mUnityMixer->GetInputBusIsConnected(mOutputBusJoinerMixInput))
        mUnityMixer->DisconnectInputBus(mOutputBusJoinerMixInput);
}

// Refuses a bus that is empty, runs past the mix or overlaps another. With a bus at 2 and 3, two
// channels from 0 fit, as 2 >= 2, but a start of 3 fails, as 2 + 2 > 3.
void QZMixer::CheckBusRange(UInt32 startchannel, UInt32 numchannels) const
{
    QZ_REQUIRE(numchannels > 0);
    // Two checks in place of start + count <= channels, which wraps around for a large start.
    if (!(numchannels <= GetMixChannelCount() && startchannel <= GetMixChannelCount() - numchannels))
        throw QZError(paramErr, "(startchannel + numchannels) <= GetMixChannelCount()", __FILE__, __LINE__);
    for (const QZOutputBus* bus : mOutputBuses) {
        QZ_REQUIRE(bus->GetStartChannel() != startchannel);
        if (bus->GetStartChannel() > startchannel)
            QZ_REQUIRE(bus->GetStartChannel() >= (startchannel + numchannels));
        else
            QZ_REQUIRE((bus->GetStartChannel() + bus->GetChannelCount()) <= startchannel);
    }
}

QZOutputBus* QZMixer::CreateOutputBus(UInt32 startChannel, UInt32 channelCount)
{
    CheckBusRange(startChannel, channelCount);
    GraphUpdateScope batch(this);
    // The joiner is created along with the first bus and lasts until the last one is destroyed.
    if (!mOutputBusJoiner) {
        mOutputBusJoiner = NewPrivateModule('objn');
        mOutputBusJoiner->Install(this, nullptr);
        if (mMaxFramesPerSlice != 0)
            mOutputBusJoiner->SetMaximumFramesPerSlice(mMaxFramesPerSlice);
        mOutputBusJoiner->SetOutputFormat(mMixFormat);
        AddManualInitModule(mOutputBusJoiner.get());
        ConnectJoiner();
    }
    auto bus = std::make_unique<QZOutputBus>(*this, startChannel, channelCount);
    mOutputBuses.push_back(bus.get());
    // From here mOutputBuses holds the bus through a plain pointer, and DestroyOutputBus deletes
    // it.
    QZOutputBus* newbus = bus.release();
    try {
        // The start channel doubles as the joiner's input number, which is why no two buses may
        // share one. If connecting fails, the bus is taken off the list and deleted again.
        mOutputBusJoiner->ConnectInputBus(newbus->GetStartChannel(), newbus->GetUnityMixer());
    } catch (const QZError& error) {
        mOutputBuses.pop_back();
        delete newbus;
        QZ_RETHROW(error);
    }
    return newbus;
}

// The bus's tracks are removed from the mixer with it; to keep one, route it elsewhere first.
void QZMixer::DestroyOutputBus(QZOutputBus* bus)
{
    const auto found = std::find(mOutputBuses.begin(), mOutputBuses.end(), bus);
    const bool foundbus = found != mOutputBuses.end();
    QZ_REQUIRE(foundbus);
    GraphUpdateScope batch(this);
    while (bus->CountTracks() != 0)
        RemoveTrack(bus->GetEntry(0).track);
    if (mOutputBusJoiner->GetInputBusIsConnected(bus->GetStartChannel()))
        mOutputBusJoiner->DisconnectInputBus(bus->GetStartChannel());
    // The iterator is still valid, because removing tracks does not change mOutputBuses.
    mOutputBuses.erase(found);
    delete bus;
    if (mOutputBuses.empty()) {
        // The joiner gives up its input on the unity mixer before it is destroyed.
        // MixerTrackList::AddTrack then sees no joiner and leaves the connections alone.
        DisconnectJoiner();
        mOutputBusJoiner.reset();
    }
}

QZOutputBus* QZMixer::GetIndexedOutputBus(UInt32 index) const
{
    QZ_REQUIRE(index < CountOutputBusses());
    return mOutputBuses[index];
}

void QZMixer::Start()
{
    QZ_THROW_IF_ERROR(::AUGraphStart(GetGraph()));
}

void QZMixer::Stop()
{
    const OSStatus status = AUGraphStop(GetGraph());
    // This one status counts as a successful stop and is only logged; other errors throw.
    if (status == OSStatus(0x80008002)) {
        std::fputs(
            "QZMixer::Stop - encountered Talvenor regression, would have returned badComponentSelector, "
            "returning noErr instead...\n",
            stderr);
        return;
    }
    QZ_THROW_IF_ERROR(status);
}

void QZMixer::AddStoppedListener()
{
    // A second call does nothing. The flag is set only after the listener is registered, and
    // SetOutputDevice and the destructor rely on it to know whether there is one to remove.
    if (mStoppedListenerInstalled)
        return;
    QZ_THROW_IF_ERROR(::AudioUnitAddPropertyListener(
        mOutputModule->GetUnit(), kAudioOutputUnitProperty_IsRunning, StoppedListenerHelper, this));
    mStoppedListenerInstalled = true;
}

void QZMixer::StoppedListenerHelper(void* refCon, AudioUnit unit, AudioUnitPropertyID property,
    AudioUnitScope scope, AudioUnitElement element)
{
    try {
        UInt32 running = 1;
        UInt32 size = sizeof(running);
        // The property also changes when the unit starts, so only a successful read of 0 is passed
        // on as a stop.
        if (AudioUnitGetProperty(unit, property, scope, element, &running, &size) == noErr && running == 0) {
            auto* mixer = static_cast<QZMixer*>(refCon);
            if (mixer->mTransport)
                mixer->mTransport->NotifyStopped();
        }
    } catch (...) {
        // A listener never lets an exception reach the audio system.
    }
}

// Clears what the units, tracks and queues remember without touching connections or settings.
void QZMixer::Reset()
{
    // The device cycle reads the units' times and the queues; it try-locks this and skips.
    AudioUnitGraphEditScope editing;
    mUnityMixer->Reset();
    if (mPreLevelInserts)
        mPreLevelInserts->Reset();
    if (mLevelModule)
        mLevelModule->Reset();
    if (mPostLevelInserts)
        mPostLevelInserts->Reset();
    for (QZModule* module : { mBalanceModule.get(), mTimeModule.get(), mOutputModule.get() })
        if (module != nullptr && module->IsInstalled())
            module->Reset();
    if (mOutputBusJoiner) {
        mOutputBusJoiner->Reset();
        for (QZOutputBus* bus : mOutputBuses)
            bus->GetMixingModule()->Reset();
    }
    // Qualified, because a plain Reset() would call this method again.
    QZGraphOwner::Reset();
    if (mPullListener)
        mPullListener->ForgetLastTime();
    mCallbackQueue->Clear();
    for (QZTrack* track : AllTracks())
        track->Reset();
}

// Null drops the present object, which is how the destructor lets go of it.
void QZMixer::SetUserData(CFTypeRef data)
{
    modelutil::ReplaceRetained(mUserData, data);
}

CFTypeRef QZMixer::CopyUserData() const
{
    return modelutil::CopyRetained(mUserData);
}

// Grows both scratch buffers together, so they keep the same length; a smaller request changes
// nothing.
void QZMixer::ReserveStripScratch(size_t samples)
{
    if (samples <= mStripScratch.size())
        return;
    // Allocated before the edit scope is taken, so the scope covers only the swaps. The locals
    // then hold the old buffers and, being declared first, free them after the scope has ended.
    std::vector<Float32> grown(samples, 0.0f), grownSound(samples);
    AudioUnitGraphEditScope edit;
    mStripScratch.swap(grown);
    mSoundScratch.swap(grownSound);
    // The new buffer is all zeros, so nothing in it counts as written.
    mStripScratchWritten = 0;
}

void QZMixer::ClearStripScratch()
{
    // Zeroes only the part in use instead of the whole buffer. This relies on mStripScratchWritten
    // covering whatever was written since the last clear.
    std::fill_n(mStripScratch.data(), mStripScratchWritten, 0.0f);
    mStripScratchWritten = 0;
}
