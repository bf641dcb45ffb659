#include "QZMackieControl.h"

#include <chrono>
#include <cstring>

namespace QZControlSurface::Devices
{

namespace
{

constexpr Byte kHeader[] = { 0xF0, 0x00, 0x00, 0x66 };
constexpr std::uint16_t kShortestAnswer = 7;
constexpr std::uint16_t kChallengeLength = 18;
constexpr std::size_t kKindAt = 5, kChallengeAt = 13, kChallengeBytes = 4;
constexpr Byte kQuery = 0x00, kChallenge = 0x01, kResponse = 0x02, kConfirmation = 0x03, kRefusal = 0x04;

std::atomic<HostAuthenticationFunction> gAuthentication { nullptr };

} // namespace

void PlaceholderHostAuthentication(const Byte challenge[4], Byte response[4])
{
    // A mix of the four bytes with fixed odd multipliers; only our own emulator knows it.
    for (int i = 0; i < 4; ++i) {
        const unsigned a = challenge[i], b = challenge[(i + 1) % 4], c = challenge[(i + 3) % 4];
        response[i] = static_cast<Byte>((a * 0x35u + (b ^ 0x5Au) + c * 0x0Bu + unsigned(i) * 0x11u) & 0x7Fu);
    }
}

HostAuthenticationFunction InstallHostAuthentication(HostAuthenticationFunction function)
{
    return gAuthentication.exchange(function);
}

HostAuthenticationFunction CurrentHostAuthentication()
{
    HostAuthenticationFunction function = gAuthentication.load();
    return function ? function : PlaceholderHostAuthentication;
}

CadentiaControl::CadentiaControl(std::uint8_t deviceID)
    : MackieControl(deviceID)
{
}

// The input goes first, so no answer arrives at a half-destroyed exchange.
CadentiaControl::~CadentiaControl()
{
    Disconnect();
}

bool CadentiaControl::CanShowTimecode()
{
    return DeviceID() == kCadentiaControlID;
}

bool CadentiaControl::Confirmed()
{
    const SynchronizableScope hold(mExchangeLock);
    return mConfirmed;
}

// Through a list of its own, so that the exchange never shares the transmit list with the thread
// that answers the surface.
void CadentiaControl::SendNow(std::uint32_t length, const Byte* bytes)
{
    QZMIDIUtilities::MIDIEventList events;
    events.AddEvent(0, length, bytes);
    events.Send(OutputPort(), Destination());
}

bool CadentiaControl::Initialize()
{
    const SynchronizableScope hold(mExchangeLock);
    const bool deliveredSysex = SysexDelivery();
    SetSysexDelivery(true);
    mInProgress = true;
    for (int attempt = 0; attempt < kAttempts && !mConfirmed; ++attempt) {
        mAnswered = false;
        // Sent without the exchange lock, which the surface's answers take on the input thread;
        // an answer that comes before the wait below is seen by its first test.
        mExchangeLock.Unlock();
        for (Byte id : { kCadentiaControlID, kCadentiaControlXTID }) {
            const Byte query[] = { kHeader[0], kHeader[1], kHeader[2], kHeader[3], id, kQuery, 0xF7 };
            SendNow(std::uint32_t(sizeof query), query);
        }
        mExchangeLock.Lock();
        // A challenge does not end the attempt; a confirmation or a refusal does. Waking for
        // anything else waits on for the rest of the attempt.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::nanoseconds(kAttemptNanos);
        while (!mAnswered) {
            const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !mExchangeLock.Wait(left.count()))
                break;
        }
    }
    mInProgress = false;
    SetSysexDelivery(deliveredSysex);
    return mConfirmed;
}

void CadentiaControl::HandleCompleteMessage(std::uint16_t length, const Byte* bytes)
{
    Byte response[kChallengeLength];
    bool exchanging = false, respond = false;
    {
        const SynchronizableScope hold(mExchangeLock);
        exchanging = mInProgress;
        if (exchanging)
            respond = HandleExchangeMessage(length, bytes, response);
    }
    if (respond)
        SendNow(kChallengeLength, response); // after the lock, as the queries are sent
    else if (!exchanging)
        MackieControl::HandleCompleteMessage(length, bytes);
}

// Under the exchange lock. True when response holds the answer to a challenge, to be sent.
bool CadentiaControl::HandleExchangeMessage(std::uint16_t length, const Byte* bytes, Byte* response)
{
    if (mConfirmed || !bytes || length < kShortestAnswer || std::memcmp(bytes, kHeader, sizeof kHeader) != 0)
        return false;
    const Byte id = bytes[4];
    if (id != kCadentiaControlID && id != kCadentiaControlXTID)
        return false;
    switch (bytes[kKindAt]) {
    case kConfirmation:
        SetDeviceID(id);
        mConfirmed = true;
        mAnswered = true;
        mExchangeLock.NotifyAll();
        return false;
    case kRefusal:
        mAnswered = true;
        mExchangeLock.NotifyAll();
        return false;
    case kChallenge:
        if (length < kChallengeLength || bytes[kChallengeLength - 1] != 0xF7)
            return false;
        std::memcpy(response, bytes, kChallengeLength);
        response[kKindAt] = kResponse;
        CurrentHostAuthentication()(bytes + kChallengeAt, response + kChallengeAt);
        for (std::size_t i = 0; i < kChallengeBytes; ++i)
            response[kChallengeAt + i] &= 0x7F;
        return true;
    default:
        return false;
    }
}

} // namespace QZControlSurface::Devices
