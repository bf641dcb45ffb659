/*
 * Keeps the client a device reports to and turns values between the client's scales and the
 * surface's. A shared default client stands in when none is given, so the conversions can call the
 * client without testing for null. Replacing the client and counting suspensions happen under one
 * lock; the conversions take no lock themselves. Levels go through linear gain when
 * CanRepresentLinearGain says so, and otherwise through the client's own fader curve.
 */
#include "QZDeviceBase.h"

#include <cmath>

namespace QZControlSurface
{

GenericDevice::GenericDevice()
    : mClient(&TheDefaultClient())
    , mLock(new Synchronizable)
{
}

// The client is detached before it is deleted, and the lock goes last.
GenericDevice::~GenericDevice()
{
    Client* const client = GetClient();
    if (client != &TheDefaultClient())
        client->Detach();
    if (mOwnsClient)
        delete client;
    delete mLock;
}

// Under the device lock, so that a surface event on the receive thread meets either the old
// client or the new one, attached.
void GenericDevice::SetClient(Client* client, bool ownsClient)
{
    const SynchronizableScope hold(*mLock);
    Client* const defaultClient = &TheDefaultClient();
    if (!client) {
        client = defaultClient;
        ownsClient = false;
    }
    Client* const old = GetClient();
    // The very client already installed: deleting the old one would delete the new one.
    if (client == old && ownsClient == mOwnsClient)
        return;
    // Worked out before mOwnsClient is overwritten, since it concerns the old client. When only
    // the ownership changes, the client is detached and attached again but not deleted.
    const bool deleteOld = mOwnsClient && old != client;
    if (old != defaultClient)
        old->Detach();
    // Stored before Attach, so calls the client makes back into the device while attaching already
    // find it installed.
    mClient.store(client, std::memory_order_release);
    mOwnsClient = ownsClient;
    if (client != defaultClient)
        client->Attach(this);
    if (deleteOld)
        delete old;
}

void GenericDevice::ReattachClient()
{
    Client* const client = GetClient();
    // The shared default client is never attached.
    if (client == &TheDefaultClient())
        return;
    client->Detach();
    client->Attach(this);
}

void GenericDevice::SuspendTracks()
{
    const SynchronizableScope hold(*mLock);
    // Suspensions nest: two of them need two resumes.
    ++mSuspendCount;
}

void GenericDevice::ResumeTracks()
{
    const SynchronizableScope hold(*mLock);
    // A surplus resume is ignored, so it cannot cancel a later suspension.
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

// A NaN fails both comparisons and comes back unchanged.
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
    const float fader = CanRepresentLinearGain() ? LinearGainToFader(GetClient()->LevelToLinearGain(level))
                                                 : GetClient()->LevelToFader(level);
    // Either route may overshoot the fader's travel, so the result is held to 0 to 1. The way
    // back, FaderToLevel, does not clamp.
    return Clamp01(fader);
}

float GenericDevice::FaderToLevel(float fader)
{
    return CanRepresentLinearGain() ? GetClient()->LinearGainToLevel(FaderToLinearGain(fader))
                                    : GetClient()->FaderToLevel(fader);
}

float GenericDevice::PanToKnob(float pan)
{
    return Clamp01(GetClient()->PanToKnob(pan));
}
float GenericDevice::KnobToPan(float knob)
{
    return GetClient()->KnobToPan(knob);
}

float GenericDevice::ClientParamToSurfaceParam(SurroundParameter parameter, float value)
{
    return GetClient()->ClientParamToSurfaceParam(parameter, value);
}

float GenericDevice::SurfaceParamToClientParam(SurroundParameter parameter, float value)
{
    return GetClient()->SurfaceParamToClientParam(parameter, value);
}

float GenericDevice::LinearGainToDecibels(float gain)
{
    // A gain of 1 gives 0 dB and 0.5 about -6.02 dB. Zero gives minus infinity, and a negative
    // gain gives NaN.
    return static_cast<float>(20.0 * std::log10(static_cast<double>(gain)));
}

float GenericDevice::DecibelsToLinearGain(float decibels)
{
    // The inverse: -20 dB gives 0.1, and minus infinity gives 0 again.
    return static_cast<float>(std::pow(10.0, static_cast<double>(decibels) / 20.0));
}

} // namespace QZControlSurface
