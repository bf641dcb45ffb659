// The C interface of saved mixes, sends and return tracks.

#include "MixerAPI.h"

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

// A QZError becomes its status, an allocation failure -108; anything else meets noexcept.
template <class Body> OSStatus Guarded(Body&& body) noexcept
{
    try {
        body();
        return 0;
    } catch (const QZError& error) {
        return error.mStatus;
    } catch (const std::bad_alloc&) {
        return -108;
    }
}

QZSendModule* CheckSend(QZModule* module)
{
    auto* sendmodule = dynamic_cast<QZSendModule*>(module);
    QZ_REQUIRE(sendmodule != NULL);
    return sendmodule;
}

OSStatus CreateSend(QZMixer* mixer, Boolean startdisabled, QZModule** module, bool postFader)
{
    return Guarded([&] {
        QZ_REQUIRE(module != NULL);
        auto made = std::make_unique<QZSendModule>(mixer, postFader);
        if (!startdisabled)
            made->GetSendTrack()->SetEnabled(true);
        *module = made.release();
    });
}

QZParameter* IndexedParameter(QZModule* module, UInt32 index)
{
    QZ_REQUIRE(index < module->CountParameters());
    return module->GetIndexedParameter(index);
}

} // namespace

extern "C" OSStatus QZMixerCreateFromState(CFDictionaryRef state, QZMixer** mixer)
{
    return Guarded([&] {
        auto made = std::make_unique<QZMixer>();
        made->RestoreState(state);
        if (mixer != nullptr)
            *mixer = made.release();
    });
}

extern "C" OSStatus QZMixerCopyState(QZMixer* mixer, CFDictionaryRef* plistelement)
{
    return Guarded([&] {
        QZ_REQUIRE(plistelement != NULL);
        *plistelement = mixer->CopyState();
    });
}

extern "C" OSStatus QZMixerCreateReturnTrack(QZMixer* mixer, UInt32 channels, Boolean startdisabled,
    UInt32 features, QZOutputBus* bus, QZReturnTrack** track)
{
    return Guarded([&] {
        QZ_REQUIRE(mixer != NULL);
        GraphUpdateScope batch(mixer);
        auto made = std::make_unique<QZReturnTrack>(mixer);
        made->InitWithFeatures(features);
        mixer->AddTrack(made.get(), bus);
        QZReturnTrack* added = made.release();
        try {
            added->SetInputFormat(channels, mixer->GetMixFormat().mSampleRate);
            if (!startdisabled)
                added->SetEnabled(true);
        } catch (...) {
            mixer->RemoveTrack(added);
            throw;
        }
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
    return Guarded([&] {
        QZSendModule* send = CheckSend(sendmodule);
        QZ_REQUIRE(returnsto != NULL);
        *returnsto = send->GetSendTrack()->GetReturnTrack();
    });
}

extern "C" OSStatus QZSendModuleEnable(
    QZModule* sendmodule, Float64 time, UInt32 curvetype, UInt32 fadelength)
{
    return Guarded([&] {
        if (curvetype != kQZFadeNone) {
            QZSendModule* send = CheckSend(sendmodule);
            QZ_REQUIRE(fadelength != 0);
            send->GetSendTrack()->FadeIn(time, fadelength, curvetype);
        }
        CheckSend(sendmodule)->GetSendTrack()->EnableAtTime(time);
    });
}

extern "C" OSStatus QZSendModuleDisable(
    QZModule* sendmodule, Float64 time, UInt32 curvetype, UInt32 fadelength)
{
    return Guarded([&] {
        if (curvetype != kQZFadeNone) {
            QZSendModule* send = CheckSend(sendmodule);
            QZ_REQUIRE(fadelength != 0);
            // The fade ends where the send stops.
            send->GetSendTrack()->FadeOut(time - fadelength, fadelength, curvetype);
        }
        CheckSend(sendmodule)->GetSendTrack()->DisableAtTime(time);
    });
}

extern "C" OSStatus QZSendModuleGetLevelParameter(QZModule* sendmodule, QZParameter** param)
{
    return Guarded([&] {
        QZSendModule* send = CheckSend(sendmodule);
        QZ_REQUIRE(param != NULL);
        *param = IndexedParameter(send->GetSendTrack()->GetLevelModule(), 0);
    });
}

extern "C" OSStatus QZSendModuleGetMuteParameter(QZModule* sendmodule, QZParameter** param)
{
    return Guarded([&] {
        QZSendModule* send = CheckSend(sendmodule);
        QZ_REQUIRE(param != NULL);
        *param = IndexedParameter(send->GetSendTrack()->GetLevelModule(), 1);
    });
}

extern "C" OSStatus QZSendModuleGetPanModule(QZModule* sendmodule, QZModule** module)
{
    return Guarded([&] {
        QZSendModule* send = CheckSend(sendmodule);
        QZ_REQUIRE(module != NULL);
        *module = send->GetSendTrack()->GetPanModule();
    });
}

extern "C" OSStatus QZSendModuleGetPreFaderLevelParameter(QZModule* sendmodule, QZParameter** param)
{
    return Guarded([&] {
        QZSendModule* send = CheckSend(sendmodule);
        QZ_REQUIRE(param != NULL);
        *param = nullptr;
        *param = IndexedParameter(send->GetFaderRepeatingModule(), 0);
    });
}

extern "C" OSStatus QZSendModuleGetPreFaderLevelMuteParameter(QZModule* sendmodule, QZParameter** param)
{
    return Guarded([&] {
        QZSendModule* send = CheckSend(sendmodule);
        QZ_REQUIRE(param != NULL);
        *param = nullptr;
        *param = IndexedParameter(send->GetFaderRepeatingModule(), 1);
    });
}

extern "C" OSStatus QZSendModuleSetPreFaderMode(QZModule* sendmodule, Boolean prefader)
{
    return Guarded([&] { CheckSend(sendmodule)->GetFaderRepeatingModule()->SetBypass(prefader != 0); });
}

extern "C" OSStatus QZSendModuleAttachToReturnTrack(QZModule* sendmodule, QZTrack* track)
{
    return Guarded([&] { CheckSend(sendmodule)->SetReturnTrack(track); });
}

extern "C" OSStatus QZSendModuleDetachFromReturnTrack(QZModule* sendmodule)
{
    return Guarded([&] { CheckSend(sendmodule)->SetReturnTrack(nullptr); });
}
