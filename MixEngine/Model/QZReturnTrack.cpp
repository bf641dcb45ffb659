/*
 * Mixes the attached sends in a private summing module that serves as the track's source, and lets
 * saved sends find their return again. A saved track carries its address as a tag. On restore the
 * new track enters itself under the old tag in the context shared by the whole load, where
 * QZSendModule::ResolveReturnTags looks it up.
 */
#include "QZReturnTrack.h"

#include "ModelUtilities.h"
#include "QZError.h"
#include "QZModule.h"
#include "QZSendTrack.h"

#include <CoreFoundation/CFScoped.h>

QZReturnTrack::QZReturnTrack(QZMixer* mixer)
    : QZTrack(mixer)
    , mSendList(std::make_unique<QZMixer::TrackList>(*mixer))
    , mSummingModule(QZMixer::NewPrivateModule('uniT'))
{
    mSummingModule->Install(this, nullptr);
    mSendList->SetMixingModule(mSummingModule.get());
    SetSourceModule(mSummingModule.get());
}

QZReturnTrack::~QZReturnTrack()
{
    try {
        // The loop relies on SetReturnTrack(nullptr) taking the send off this list, so that entry
        // 0 is another send on each pass.
        while (mSendList->CountTracks() != 0)
            static_cast<QZSendTrack*>(mSendList->GetEntry(0).track)->SetReturnTrack(nullptr);
        // The input unit lets go of the summing unit before that unit leaves the graph.
        if (GetInputModule()->GetInputBusIsConnected(0))
            GetInputModule()->DisconnectInputBus(0);
    } catch (const QZError& error) {
        error.Report(__FILE__, __LINE__);
    }
    // The base destructor runs after mSummingModule is destroyed, so the base must let go of the
    // pointer here, even when the steps above failed.
    SetSourceModule(nullptr);
}

CFStringRef QZReturnTrack::CopyTag(const QZTrack* track)
{
    // A null track is formatted too, so a send without a return still gets a tag.
    CFStringRef typeref = CFStringCreateWithFormat(nullptr, nullptr, CFSTR("%p"), track);
    QZ_REQUIRE(typeref != NULL);
    return typeref;
}

CFMutableDictionaryRef QZReturnTrack::CopyState()
{
    CFScoped<CFMutableDictionaryRef> state(QZTrack::CopyState());
    modelutil::SetCreatedValue(state.get(), CFSTR("return-tag"), CopyTag(this));
    return state.release();
}

void QZReturnTrack::RestoreState(CFDictionaryRef state, CFMutableDictionaryRef context)
{
    if (context != nullptr) {
        auto tag = static_cast<CFStringRef>(
            modelutil::GetTypedValue(state, CFSTR("return-tag"), CFStringGetTypeID()));
        auto tags = static_cast<CFMutableDictionaryRef>(
            const_cast<void*>(CFDictionaryGetValue(context, CFSTR("return-tag"))));
        if (tags == nullptr) {
            // Keys retained, values not: the tracks belong to the mixer.
            CFMutableDictionaryRef typeref
                = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, nullptr);
            modelutil::SetCreatedValue(context, CFSTR("return-tag"), typeref);
            tags = typeref;
        } else {
            modelutil::CheckTypedValue(tags, CFDictionaryGetTypeID());
        }
        // The key is the saved tag, not this object's address, which may differ after a reload.
        CFDictionarySetValue(tags, tag, this);
    }
    QZTrack::RestoreState(state, context);
}

QZReturnTrack* QZReturnTrack::CreateReturnTrackFromState(QZMixer* mixer, CFDictionaryRef state)
{
    if (state == nullptr || !CFDictionaryContainsKey(state, CFSTR("return-tag")))
        return nullptr;
    // The state is only tested for its key here; its values are read by RestoreState.
    return new QZReturnTrack(mixer);
}
