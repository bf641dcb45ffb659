/*
 * Taps a track's chain with a splitter unit whose output 1 feeds a send track owned by the module.
 * ConnectSendTrack makes and breaks that link, and mConnected records it; a new input format for
 * the send or a switch to another return takes a live link down first and puts it back after.
 * Loading takes two steps: CreateSendModuleFromState files each module in the context under its
 * return's tag, and ResolveReturnTags pairs modules with return tracks once both have been
 * restored.
 */
#include "QZSendModule.h"

#include "AUSendSplitter.h"
#include "InProcessRegistration.h"
#include "ModelUtilities.h"
#include "QZError.h"
#include "QZMixer.h"
#include "QZReturnTrack.h"
#include "QZSendTrack.h"

#include <CoreFoundation/CFScoped.h>

#include <vector>

QZSendModule::QZSendModule(QZMixer* mixer, bool postFader)
{
    QZ_REQUIRE(mixer != NULL);
    SetDescription(SplitterDescription());
    // The kind of send is fixed here for the module's life; CopyState and
    // CreateSendModuleFromState tell the kinds apart by the leveller and its saved state.
    mSendTrack = std::make_unique<QZSendTrack>(
        mixer, postFader ? kPostFaderSendTrackFeatures : kPreFaderSendTrackFeatures);
}

QZSendModule::~QZSendModule()
{
    // The base destructor would only reach the base's Uninstall.
    if (IsInstalled()) {
        try {
            Uninstall();
        } catch (const QZError& error) {
            error.Report(__FILE__, __LINE__);
        }
    }
    // The send track goes after Uninstall, which still needs its input unit to break the link.
    mSendTrack.reset();
}

const ComponentDescription& QZSendModule::SplitterDescription()
{
    // Being static, the description is built on the first call, and the manufacturer is looked up
    // just that once.
    static const ComponentDescription description { kInProcessAudioUnitType, 'tee<',
        FindInProcessManufacturer(), 0, 0 };
    return description;
}

QZSendTrack* QZSendModule::GetSendTrack() const
{
    QZ_REQUIRE(mSendTrack != NULL);
    return mSendTrack.get();
}

QZModule* QZSendModule::GetFaderRepeatingModule() const
{
    QZSendTrack* send = GetSendTrack();
    // CreateSendModuleFromState calls this for post-fader sends only. CopyState asks the send for
    // its leveller directly, since it must also cope with sends that have none.
    send->CheckFeatures(kQZTrackFeatureQZPPreFaderLevellerMask);
    return send->GetLevellerModule();
}

void QZSendModule::Install(QZGraphOwner* owner, QZModule* upstream)
{
    // The send's channel count comes from the owning track, so any other kind of graph owner is
    // refused before anything changes.
    auto* sendfromtrack = dynamic_cast<QZTrack*>(owner);
    QZ_REQUIRE(sendfromtrack != NULL);
    QZSendTrack* send = GetSendTrack();
    // Channels follow the tapped track and the rate follows the mix: a stereo track in a 48000 Hz
    // mix gives the send 2 channels at 48000.
    send->SetInputFormat(sendfromtrack->GetInputChannelCount(), send->GetMixer()->GetMixFormat().mSampleRate);
    send->Reconfigure();
    QZModule::Install(owner, upstream);
    try {
        // The send track's input takes the splitter's second output as it is when connected.
        const AudioStreamBasicDescription format = send->GetInputModule()->GetInputFormat();
        // With no upstream module to take a format from, the splitter's input gets the send's
        // format as well.
        if (upstream == nullptr)
            SetInputFormat(format);
        SetOutputFormat(format);
        ConnectSendTrack(true);
    } catch (const QZError& error) {
        // A connection made half-way must not outlive the unit it names.
        try {
            // Called without asking mConnected, which is still false if the connection failed part
            // of the way. A second error is dropped so that the first one reaches the caller.
            ConnectSendTrack(false);
        } catch (const QZError&) {
        }
        // Reported, not dropped: the chain would go on wiring a unit that is not in its graph.
        QZModule::Uninstall();
        QZ_RETHROW(error);
    }
}

void QZSendModule::Uninstall()
{
    // The link is broken while the splitter is still installed, since ConnectSendTrack uses its
    // unit and its graph owner.
    if (mConnected)
        ConnectSendTrack(false);
    QZModule::Uninstall();
}

void QZSendModule::CopyInputFormatToOutput()
{
    // The base call comes first, so that the format read from output 1 below is the new one.
    QZModule::CopyInputFormatToOutput();
    // The link is restored only if it was up; before Install has connected the send, it stays
    // down.
    const bool wasConnected = mConnected;
    if (wasConnected)
        ConnectSendTrack(false);
    const AudioStreamBasicDescription format = GetOutputFormat(1);
    QZSendTrack* send = GetSendTrack();
    send->SetInputFormat(format.mChannelsPerFrame, format.mSampleRate);
    if (wasConnected)
        ConnectSendTrack(true);
}

void QZSendModule::SetMaximumFramesPerSlice(UInt32 frames)
{
    GetSendTrack()->SetMaximumFramesPerSlice(frames);
    QZModule::SetMaximumFramesPerSlice(frames);
}

void QZSendModule::Reset()
{
    GetSendTrack()->Reset();
    QZModule::Reset();
}

CFMutableDictionaryRef QZSendModule::CopyState()
{
    // The scoped holder frees the dictionary if a later step throws; release then hands it to the
    // caller.
    CFScoped<CFMutableDictionaryRef> state(QZModule::CopyState());
    QZSendTrack* send = GetSendTrack();
    // The tag is written even when the send has no return, because this key is how
    // CreateSendModuleFromState recognises a send.
    modelutil::SetCreatedValue(
        state.get(), CFSTR("return-to-tag"), QZReturnTrack::CopyTag(send->GetReturnTrack()));
    // A post-fader send keeps its fader-repeating level, and whether that is bypassed (pre-fader
    // mode), so that it reloads where it was.
    if (QZModule* fader = send->GetLevellerModule()) {
        modelutil::SetCreatedValue(state.get(), CFSTR("post-fader"), fader->CopyState());
        CFDictionarySetValue(
            state.get(), CFSTR("pre-fader-mode"), fader->GetBypass() ? kCFBooleanTrue : kCFBooleanFalse);
    }
    return state.release();
}

void QZSendModule::ConnectSendTrack(bool connected)
{
    QZSendTrack* send = GetSendTrack();
    GraphUpdateScope batch(GetGraphOwner());
    // This joins output 1 of the splitter to input 0 of the send's input unit. A null source unit
    // breaks the connection.
    AudioUnitConnection connection { connected ? GetUnit() : nullptr, 1, 0 };
    QZ_THROW_IF_ERROR_TEXT(
        AudioUnitSetProperty(GetSendTrack()->GetInputModule()->GetUnit(), kAudioUnitProperty_MakeConnection,
            kAudioUnitScope_Input, 0, &connection, sizeof(connection)),
        "::AudioUnitSetProperty(GetSendTrack()->GetInputModule()->GetUnit(), "
        "kAudioUnitProperty_MakeConnection, "
        "kAudioUnitScope_Input, 0, &connection, sizeof(connection))");
    // The splitter is handed the send's level unit for output 1, and below its pan unit; null
    // takes them back.
    ComponentInstance unit = connected ? send->GetLevelModule()->GetUnit() : nullptr;
    QZ_THROW_IF_ERROR_TEXT(AudioUnitSetProperty(GetUnit(), kAudioUnitProperty_SendLevelUnit,
                               kAudioUnitScope_Output, 1, &unit, sizeof(unit)),
        "::AudioUnitSetProperty(GetUnit(), kAudioUnitProperty_SendLevelUnit, kAudioUnitScope_Output, 1, "
        "&unit, "
        "sizeof(unit))");
    unit = connected ? send->GetPanModule()->GetUnit() : nullptr;
    QZ_THROW_IF_ERROR_TEXT(AudioUnitSetProperty(GetUnit(), kAudioUnitProperty_SendPanUnit,
                               kAudioUnitScope_Output, 1, &unit, sizeof(unit)),
        "::AudioUnitSetProperty(GetUnit(), kAudioUnitProperty_SendPanUnit, kAudioUnitScope_Output, 1, &unit, "
        "sizeof(unit))");
    // Reached only when all three properties were set; after a failure the flag keeps its old
    // value although some of them may have changed.
    mConnected = connected;
    // The splitter's parameters are the send's now (or none): ask the unit again.
    ForgetParameters();
}

void QZSendModule::SetReturnTrack(QZTrack* track)
{
    QZSendTrack* send = GetSendTrack();
    // Setting the same return again must not interrupt a working link.
    if (track == send->GetReturnTrack())
        return;
    // Refused before the send is disconnected: a refusal leaves the send and the mix as they were.
    QZSendTrack::CheckReturnTrack(track);
    // Only a switch to another return on a live link needs the link down and up; clearing the
    // return, or setting one before Install, goes straight to the send.
    if (mConnected && track != nullptr) {
        ConnectSendTrack(false);
        try {
            send->SetReturnTrack(track);
        } catch (const QZError& error) {
            // Whatever the send track holds now, the splitter feeds it again.
            try {
                ConnectSendTrack(true);
            } catch (const QZError&) {
            }
            QZ_RETHROW(error);
        }
        ConnectSendTrack(true);
        return;
    }
    send->SetReturnTrack(track);
}

QZModule* QZSendModule::CreateSendModuleFromState(
    QZMixer* mixer, CFDictionaryRef state, CFMutableDictionaryRef context)
{
    // Null tells the caller that the state does not describe a send.
    if (state == nullptr || !CFDictionaryContainsKey(state, CFSTR("return-to-tag")))
        return nullptr;
    auto tag = static_cast<CFStringRef>(
        modelutil::GetTypedValue(state, CFSTR("return-to-tag"), CFStringGetTypeID()));
    // States saved before sends kept their kind hold pre-fader sends only.
    const bool postFader = CFDictionaryContainsKey(state, CFSTR("post-fader"));
    // Held by a smart pointer until the end, so a malformed value that throws below does not leak
    // the module.
    auto module = std::make_unique<QZSendModule>(mixer, postFader);
    if (postFader) {
        QZModule* fader = module->GetFaderRepeatingModule();
        fader->RestoreState(modelutil::GetDictionaryValue(state, CFSTR("post-fader")));
        fader->SetBypass(CFBooleanGetValue(static_cast<CFBooleanRef>(
            modelutil::GetTypedValue(state, CFSTR("pre-fader-mode"), CFBooleanGetTypeID()))));
    }
    module->GetSendTrack()->SetEnabled(true);
    // Without a context there is nowhere to file the tag, so no return track will be looked up for
    // this module.
    if (context == nullptr)
        return module.release();
    auto sends = static_cast<CFMutableDictionaryRef>(
        const_cast<void*>(CFDictionaryGetValue(context, CFSTR("return-to-tag"))));
    if (sends == nullptr) {
        sends = modelutil::NewDictionary();
        modelutil::SetCreatedValue(context, CFSTR("return-to-tag"), sends);
    } else {
        modelutil::CheckTypedValue(sends, CFDictionaryGetTypeID());
    }
    // The context maps each tag to an array, because several sends may feed one return.
    auto array = static_cast<CFMutableArrayRef>(const_cast<void*>(CFDictionaryGetValue(sends, tag)));
    if (array == nullptr) {
        // Elements not retained: the modules belong to their chains.
        CFMutableArrayRef typeref = CFArrayCreateMutable(nullptr, 0, nullptr);
        modelutil::SetCreatedValue(sends, tag, typeref);
        array = typeref;
    } else {
        modelutil::CheckTypedValue(array, CFArrayGetTypeID());
    }
    // Appended after the steps that check the state, so the array is not left naming a module
    // freed by an exception. The pointer is a bare one: the module must stay alive until
    // ResolveReturnTags has used this context.
    CFArrayAppendValue(array, module.get());
    return module.release();
}

void QZSendModule::ResolveReturnTags(CFDictionaryRef context)
{
    if (context == nullptr)
        return;
    // Both dictionaries must be complete by now: a return track restored later would not be found
    // by its sends.
    auto returns = static_cast<CFDictionaryRef>(CFDictionaryGetValue(context, CFSTR("return-tag")));
    auto sends = static_cast<CFDictionaryRef>(CFDictionaryGetValue(context, CFSTR("return-to-tag")));
    if (sends == nullptr)
        return;
    const CFIndex tagCount = CFDictionaryGetCount(sends);
    std::vector<const void*> tags(static_cast<size_t>(tagCount));
    std::vector<const void*> arrays(static_cast<size_t>(tagCount));
    // The two vectors run in parallel, so tags[i] is the key of arrays[i].
    CFDictionaryGetKeysAndValues(sends, tags.data(), arrays.data());
    for (CFIndex i = 0; i < tagCount; ++i) {
        auto array = static_cast<CFArrayRef>(arrays[size_t(i)]);
        // With sends A: s1, s2 and B: s3, and only A among the returns, s1 and s2 get A's track.
        // For B the track is null, so s3 keeps the return it has and only its parameters are read.
        auto* track = returns != nullptr
            ? static_cast<QZTrack*>(const_cast<void*>(CFDictionaryGetValue(returns, tags[size_t(i)])))
            : nullptr;
        for (CFIndex k = 0; k < CFArrayGetCount(array); ++k) {
            auto* send = static_cast<QZSendModule*>(const_cast<void*>(CFArrayGetValueAtIndex(array, k)));
            if (track != nullptr)
                send->SetReturnTrack(track);
            // The saved values reached the send's units through the splitter: the send track's
            // own parameters learn them from there.
            QZSendTrack* sendTrack = send->GetSendTrack();
            // This runs after SetReturnTrack, which may have remade the link and handed the level
            // and pan units to the splitter again.
            for (QZModule* module : { sendTrack->GetLevelModule(), sendTrack->GetPanModule() })
                module->ReadParameterValuesFromUnits();
        }
    }
}
