#include "QZDeviceBase.h"

#include <cmath>

namespace QZControlSurface
{

GenericDevice::GenericDevice()
    : mClient(&TheDefaultClient())
    , mLock(new Synchronizable)
{
}

GenericDevice::~GenericDevice()
{
    if (mClient != &TheDefaultClient())
        mClient->Detach();
    if (mOwnsClient)
        delete mClient;
    delete mLock;
}

void GenericDevice::SetClient(Client* client, bool ownsClient)
{
    Client* const defaultClient = &TheDefaultClient();
    if (!client) {
        client = defaultClient;
        ownsClient = false;
    }
    // The very client already installed: deleting the old one would delete the new one.
    if (client == mClient && ownsClient == mOwnsClient)
        return;
    Client* const old = mClient;
    const bool deleteOld = mOwnsClient && old != client;
    if (old != defaultClient)
        old->Detach();
    mClient = client;
    mOwnsClient = ownsClient;
    if (client != defaultClient)
        client->Attach(this);
    if (deleteOld)
        delete old;
}

void GenericDevice::ReattachClient()
{
    // The shared default client is never attached.
    if (mClient == &TheDefaultClient())
        return;
    mClient->Detach();
    mClient->Attach(this);
}

void GenericDevice::SuspendTracks()
{
    const SynchronizableScope hold(*mLock);
    ++mSuspendCount;
}

void GenericDevice::ResumeTracks()
{
    const SynchronizableScope hold(*mLock);
    if (mSuspendCount > 0)
        --mSuspendCount;
}

bool GenericDevice::CanRepresentLinearGain()
{
    return false;
}
float GenericDevice::LinearGainToFader(float gain)
{
    return gain;
}
float GenericDevice::FaderToLinearGain(float fader)
{
    return fader;
}

float GenericDevice::Clamp01(float value)
{
    if (value > 1.0f)
        return 1.0f;
    if (value < 0.0f)
        return 0.0f;
    return value;
}

float GenericDevice::LevelToFader(float level)
{
    const float fader = CanRepresentLinearGain() ? LinearGainToFader(mClient->LevelToLinearGain(level))
                                                 : mClient->LevelToFader(level);
    return Clamp01(fader);
}

float GenericDevice::FaderToLevel(float fader)
{
    return CanRepresentLinearGain() ? mClient->LinearGainToLevel(FaderToLinearGain(fader))
                                    : mClient->FaderToLevel(fader);
}

float GenericDevice::PanToKnob(float pan)
{
    return Clamp01(mClient->PanToKnob(pan));
}
float GenericDevice::KnobToPan(float knob)
{
    return mClient->KnobToPan(knob);
}

float GenericDevice::ClientParamToSurfaceParam(SurroundParameter parameter, float value)
{
    return mClient->ClientParamToSurfaceParam(parameter, value);
}

float GenericDevice::SurfaceParamToClientParam(SurroundParameter parameter, float value)
{
    return mClient->SurfaceParamToClientParam(parameter, value);
}

float GenericDevice::LinearGainToDecibels(float gain)
{
    return static_cast<float>(20.0 * std::log10(static_cast<double>(gain)));
}

float GenericDevice::DecibelsToLinearGain(float decibels)
{
    return static_cast<float>(std::pow(10.0, static_cast<double>(decibels) / 20.0));
}

} // namespace QZControlSurface
