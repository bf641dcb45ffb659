// The C interface of saved mixes, sends and return tracks.

#include "MixerAPI.h"

#include "CInterfaceGuards.h"
#include "QZError.h"
#include "QZFade.h"
#include "QZMixer.h"
#include "QZModule.h"
#include "QZReturnTrack.h"
#include "QZSendModule.h"
#include "QZSendTrack.h"

#include <memory>
#include <new>

namespace
{

// Creations and lookups alike: an allocation failure is -108 everywhere here.
using qzapi::GuardedCreation;

// Every call on an existing send comes through here. The dynamic_cast yields null both for a null
// module and for a module of another class, so the one check refuses both.
QZSendModule* CheckSend(QZModule* module)
{
    auto* sendmodule = dynamic_cast<QZSendModule*>(module);
    QZ_REQUIRE(sendmodule != NULL);
    return sendmodule;
}

// Shared by the pre-fader and post-fader creators, which differ only in the flag given to the
// constructor. The send track is enabled while the unique_ptr still owns the module, so a throw
// there destroys it and leaves the caller's pointer unwritten.
OSStatus CreateSend(QZMixer* mixer, Boolean startdisabled, QZModule** module, bool postFader)
{
    return GuardedCreation([&] {
        QZ_REQUIRE(module != NULL);
        auto made = std::make_unique<QZSendModule>(mixer, postFader);
        if (!startdisabled)
            made->GetSendTrack()->SetEnabled(true);
        *module = made.release();
    });
}

// Valid indexes run from 0 to the count less one: with 2 parameters, index 1 passes and index 2 is
// refused. A module without parameters refuses every index.
QZParameter* IndexedParameter(QZModule* module, UInt32 index)
{
    QZ_REQUIRE(index < module->CountParameters());
    return module->GetIndexedParameter(index);
}

// Parameter index of the send's level unit, or of its fader-repeating unit (post-fader sends
// only); *param is null on failure.
OSStatus SendParameter(QZModule* sendmodule, QZParameter** param, bool faderRepeating, UInt32 index)
{
    return GuardedCreation([&] {
        // Comes before the caller's pointer is cleared, so a module that is not a send leaves
        // *param untouched; a bad index found later leaves it null.
        QZSendModule* send = CheckSend(sendmodule);
        QZ_REQUIRE(param != NULL);
        *param = nullptr;
        // Both units are read with the same indexes by the callers below: 0 for the level and 1
        // for the mute.
        QZModule* level
            = faderRepeating ? send->GetFaderRepeatingModule() : send->GetSendTrack()->GetLevelModule();
        *param = IndexedParameter(level, index);
    });
}

// The send is checked before the fade and again before the switch; a disable's fade ends where
// the send stops.
OSStatus EnableOrDisable(QZModule* sendmodule, bool enable, Float64 time, UInt32 curvetype, UInt32 fadelength)
{
    return GuardedCreation([&] {
        // With kQZFadeNone the fade length is ignored and may be 0. Otherwise a length of 0 is
        // refused before the switch below, so the send keeps its state.
        if (curvetype != kQZFadeNone) {
            QZSendTrack* track = CheckSend(sendmodule)->GetSendTrack();
            QZ_REQUIRE(fadelength != 0);
            // A fade in starts at the given time, where the send is enabled. A fade out is moved
            // back by its length: for time 48000 and length 4800 it starts at 43200 and ends at
            // 48000, where the send is disabled. The subtraction is done in Float64, so a length
            // greater than the time gives a negative start, not an unsigned wrap.
            if (enable)
                track->FadeIn(time, fadelength, curvetype);
            else
                track->FadeOut(time - fadelength, fadelength, curvetype);
        }
        QZSendTrack* track = CheckSend(sendmodule)->GetSendTrack();
        if (enable)
            track->EnableAtTime(time);
        else
            track->DisableAtTime(time);
    });
}

} // namespace

extern "C" OSStatus QZMixerCreateFromState(CFDictionaryRef state, QZMixer** mixer)
{
    return GuardedCreation([&] {
        auto made = std::make_unique<QZMixer>();
        // The new mixer stays owned by the unique_ptr while the state is restored, so a failure
        // destroys it. With a null result pointer it is likewise destroyed on return, and the call
        // only reports whether the state could be restored.
        made->RestoreState(state);
        if (mixer != nullptr)
            *mixer = made.release();
    });
}

extern "C" OSStatus QZMixerCopyState(QZMixer* mixer, CFDictionaryRef* plistelement)
{
    return GuardedCreation([&] {
        // Checked before the copy, so no dictionary is made without a place to return it.
        QZ_REQUIRE(plistelement != NULL);
        *plistelement = mixer->CopyState();
    });
}

extern "C" OSStatus QZMixerCreateReturnTrack(QZMixer* mixer, UInt32 channels, Boolean startdisabled,
    UInt32 features, QZOutputBus* bus, QZReturnTrack** track)
{
    return GuardedCreation([&] {
        QZ_REQUIRE(mixer != NULL);
        // Declared before the track is made, so it lasts until the body ends and also spans the
        // removal in the catch block.
        GraphUpdateScope batch(mixer);
        auto made = std::make_unique<QZReturnTrack>(mixer);
        made->InitWithFeatures(features);
        // Until this returns, the unique_ptr deletes the track on a throw. Afterwards the pointer
        // is released and the mixer holds the track, so undoing the work means RemoveTrack and not
        // delete.
        mixer->AddTrack(made.get(), bus);
        QZReturnTrack* added = made.release();
        try {
            // The caller chooses only the channel count; the sample rate is taken from the mixer's
            // mix format. The track is enabled after its format is set.
            added->SetInputFormat(channels, mixer->GetMixFormat().mSampleRate);
            if (!startdisabled)
                added->SetEnabled(true);
        } catch (...) {
            mixer->RemoveTrack(added);
            throw;
        }
        // The result is optional: with null the track still stays in the mixer.
        if (track != nullptr)
            *track = added;
    });
}

extern "C" OSStatus QZModuleCreatePreFaderSendModule(QZMixer* mixer, Boolean startdisabled, QZModule** module)
{
    return CreateSend(mixer, startdisabled, module, false);
}

extern "C" OSStatus QZModuleCreatePostFaderSendModule(
    QZMixer* mixer, Boolean startdisabled, QZModule** module)
{
    return CreateSend(mixer, startdisabled, module, true);
}

extern "C" OSStatus QZSendModuleGetReturnTrack(QZModule* sendmodule, QZReturnTrack** returnsto)
{
    return GuardedCreation([&] {
        QZSendModule* send = CheckSend(sendmodule);
        QZ_REQUIRE(returnsto != NULL);
        *returnsto = send->GetSendTrack()->GetReturnTrack();
    });
}

extern "C" OSStatus QZSendModuleEnable(
    QZModule* sendmodule, Float64 time, UInt32 curvetype, UInt32 fadelength)
{
    return EnableOrDisable(sendmodule, true, time, curvetype, fadelength);
}

extern "C" OSStatus QZSendModuleDisable(
    QZModule* sendmodule, Float64 time, UInt32 curvetype, UInt32 fadelength)
{
    return EnableOrDisable(sendmodule, false, time, curvetype, fadelength);
}

extern "C" OSStatus QZSendModuleGetLevelParameter(QZModule* sendmodule, QZParameter** param)
{
    return SendParameter(sendmodule, param, false, 0);
}

extern "C" OSStatus QZSendModuleGetMuteParameter(QZModule* sendmodule, QZParameter** param)
{
    return SendParameter(sendmodule, param, false, 1);
}

extern "C" OSStatus QZSendModuleGetPanModule(QZModule* sendmodule, QZModule** module)
{
    return GuardedCreation([&] {
        QZSendModule* send = CheckSend(sendmodule);
        QZ_REQUIRE(module != NULL);
        *module = send->GetSendTrack()->GetPanModule();
    });
}

extern "C" OSStatus QZSendModuleGetPreFaderLevelParameter(QZModule* sendmodule, QZParameter** param)
{
    return SendParameter(sendmodule, param, true, 0);
}

extern "C" OSStatus QZSendModuleGetPreFaderLevelMuteParameter(QZModule* sendmodule, QZParameter** param)
{
    return SendParameter(sendmodule, param, true, 1);
}

extern "C" OSStatus QZSendModuleSetPreFaderMode(QZModule* sendmodule, Boolean prefader)
{
    // Pre-fader mode bypasses the unit that repeats the fader, and any nonzero value selects it; 0
    // puts the unit back in the path.
    return GuardedCreation(
        [&] { CheckSend(sendmodule)->GetFaderRepeatingModule()->SetBypass(prefader != 0); });
}

extern "C" OSStatus QZSendModuleAttachToReturnTrack(QZModule* sendmodule, QZTrack* track)
{
    return GuardedCreation([&] { CheckSend(sendmodule)->SetReturnTrack(track); });
}

extern "C" OSStatus QZSendModuleDetachFromReturnTrack(QZModule* sendmodule)
{
    // Detaching is attaching to null, so the attach call with a null track has the same effect.
    return GuardedCreation([&] { CheckSend(sendmodule)->SetReturnTrack(nullptr); });
}
