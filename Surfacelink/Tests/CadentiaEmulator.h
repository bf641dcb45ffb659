#pragma once
// A Cadentia surface played by the test on a virtual source and destination of its own MIDI client:
// it answers the host's query for its id with a challenge, checks the response with the same
// authentication function the host uses, and confirms or refuses. Its read procedure runs on the
// MIDI receive thread; the counts are read from the test's thread.

#include "QZMackieControl.h"

#include <CoreMIDI/CoreMIDI.h>

#include <mutex>
#include <string>
#include <vector>

namespace surfacetest
{

class CadentiaEmulator
{
public:
    enum class Behaviour {
        Confirm, // challenge, then confirm a right response (refuse a wrong one)
        Silent, // never answers
        Refuse, // refuses every query
        ShortChallenge, // a challenge of 17 bytes, nothing else
    };
    using Bytes = std::vector<Byte>;

    explicit CadentiaEmulator(Behaviour behaviour, Byte id = 0x10, const std::string& name = "Emulated Desk")
        : mBehaviour(behaviour)
        , mID(id)
    {
        CFStringRef clientName = CFStringCreateWithCString(nullptr, name.c_str(), kCFStringEncodingUTF8);
        MIDIClientCreate(clientName, nullptr, nullptr, &mClient);
        CFRelease(clientName);
        MIDISourceCreate(mClient, CFSTR("Desk Out"), &source);
        MIDIDestinationCreate(mClient, CFSTR("Desk In"), readProc, this, &destination);
    }
    ~CadentiaEmulator() { MIDIClientDispose(mClient); }
    CadentiaEmulator(const CadentiaEmulator&) = delete;
    CadentiaEmulator& operator=(const CadentiaEmulator&) = delete;

    // Played along with the challenge, while the exchange is running.
    void playWithChallenge(Bytes bytes)
    {
        const std::lock_guard<std::mutex> guard(mLock);
        mWithChallenge = std::move(bytes);
    }
    void play(const Bytes& bytes) { send(bytes); }

    // Queries seen for id 10 and id 11, responses seen, and everything else the host sent.
    int queries(Byte id)
    {
        const std::lock_guard<std::mutex> guard(mLock);
        return id == 0x10 ? mQueries10 : mQueries11;
    }
    std::vector<Bytes> responses()
    {
        const std::lock_guard<std::mutex> guard(mLock);
        return mResponses;
    }
    std::vector<Bytes> others()
    {
        const std::lock_guard<std::mutex> guard(mLock);
        return mOthers;
    }
    // The last challenge sent.
    Bytes challenge()
    {
        const std::lock_guard<std::mutex> guard(mLock);
        return mChallenge;
    }
    // Queries seen when each refusal went out.
    std::vector<int> queriesAtRefusals()
    {
        const std::lock_guard<std::mutex> guard(mLock);
        return mQueriesAtRefusals;
    }

    MIDIEndpointRef source = 0, destination = 0;

private:
    static void readProc(const MIDIPacketList* list, void* refCon, void*)
    {
        auto* self = static_cast<CadentiaEmulator*>(refCon);
        const MIDIPacket* packet = &list->packet[0];
        for (UInt32 i = 0; i < list->numPackets; ++i, packet = MIDIPacketNext(packet))
            self->receive(Bytes(packet->data, packet->data + packet->length));
    }

    void receive(const Bytes& bytes)
    {
        const bool ours = bytes.size() >= 7 && bytes[0] == 0xF0 && bytes[1] == 0x00 && bytes[2] == 0x00
            && bytes[3] == 0x66;
        std::vector<Bytes> answers;
        {
            const std::lock_guard<std::mutex> guard(mLock);
            if (ours && bytes.size() == 7 && bytes[5] == 0x00) {
                (bytes[4] == 0x10 ? mQueries10 : mQueries11) += 1;
                if (bytes[4] == mID)
                    answers = answerQuery();
            } else if (ours && bytes[5] == 0x02) {
                mResponses.push_back(bytes);
                answers.push_back(rightResponse(bytes) ? Bytes { 0xF0, 0x00, 0x00, 0x66, mID, 0x03, 0xF7 }
                                                       : Bytes { 0xF0, 0x00, 0x00, 0x66, mID, 0x04, 0xF7 });
            } else {
                mOthers.push_back(bytes);
            }
        }
        for (const Bytes& answer : answers)
            send(answer);
    }

    // Under the lock.
    std::vector<Bytes> answerQuery()
    {
        switch (mBehaviour) {
        case Behaviour::Silent:
            return {};
        case Behaviour::Refuse:
            mQueriesAtRefusals.push_back(mQueries10);
            return { { 0xF0, 0x00, 0x00, 0x66, mID, 0x04, 0xF7 } };
        case Behaviour::ShortChallenge:
            return { { 0xF0, 0x00, 0x00, 0x66, mID, 0x01, 1, 2, 3, 4, 5, 6, 7, 0x21, 0x42, 0x63, 0xF7 } };
        case Behaviour::Confirm:
            break;
        }
        // Seven identification bytes, then four challenge bytes that change with every query.
        ++mChallengeCount;
        mChallenge = { 0xF0, 0x00, 0x00, 0x66, mID, 0x01, 0x4C, 0x57, 0x00, 0x01, 0x02, 0x03, 0x7E,
            Byte((0x13 * mChallengeCount) & 0x7F), 0x7F, 0x00, Byte((0x55 + mChallengeCount) & 0x7F), 0xF7 };
        std::vector<Bytes> answers;
        if (!mWithChallenge.empty())
            answers.push_back(mWithChallenge);
        answers.push_back(mChallenge);
        return answers;
    }

    // Under the lock: the response repeats the challenge message but for its kind and the four
    // response bytes, which are the authentication function of the challenge bytes.
    bool rightResponse(const Bytes& response) const
    {
        if (response.size() != 18 || mChallenge.size() != 18)
            return false;
        Byte expected[4];
        QZControlSurface::Devices::CurrentHostAuthentication()(mChallenge.data() + 13, expected);
        for (std::size_t i = 0; i < 18; ++i) {
            const Byte want = i == 5 ? 0x02 : (i >= 13 && i <= 16) ? expected[i - 13] : mChallenge[i];
            if (response[i] != want)
                return false;
        }
        return true;
    }

    void send(const Bytes& bytes)
    {
        Byte buffer[256];
        auto* list = reinterpret_cast<MIDIPacketList*>(buffer);
        MIDIPacket* packet = MIDIPacketListInit(list);
        MIDIPacketListAdd(list, sizeof buffer, packet, 0, bytes.size(), bytes.data());
        MIDIReceived(source, list);
    }

    Behaviour mBehaviour;
    Byte mID;
    MIDIClientRef mClient = 0;
    std::mutex mLock;
    int mQueries10 = 0, mQueries11 = 0, mChallengeCount = 0;
    Bytes mChallenge, mWithChallenge;
    std::vector<Bytes> mResponses, mOthers;
    std::vector<int> mQueriesAtRefusals;
};

} // namespace surfacetest
