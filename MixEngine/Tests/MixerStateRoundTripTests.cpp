// A whole mix saved, written as XML and binary property lists that outside readers read, rebuilt,
// saved again to the same dictionary, and rendered sample for sample as the original; sends
// find their restored return track. States edited by hand are refused with their status.

#include "MixerAPI.h"
#include "QZModule.h"
#include "QZModuleChain.h"
#include "QZParameter.h"
#include "QZReturnTrack.h"
#include "QZSendModule.h"
#include "QZSendTrack.h"
#include "QZTrackList.h"
#include "QZTransport.h"
#include "TestEffects.h"
#include "TestScratch.h"
#include "TestSuppliers.h"
#include "ToolOutput.h"
#include "TrackTestSupport.h"

#include <CoreFoundation/CFScoped.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace
{

using tracktest::kFrames;

// The tags name addresses of one process: equal states may differ only there.
CFTypeRef CopyWithoutTags(CFTypeRef value)
{
    // Containers are rebuilt level by level and anything else is only retained, so each path hands
    // back a reference that the caller has to release.
    if (CFGetTypeID(value) == CFDictionaryGetTypeID()) {
        auto dictionary = static_cast<CFDictionaryRef>(value);
        CFMutableDictionaryRef copy = CFDictionaryCreateMutable(
            nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
        const CFIndex count = CFDictionaryGetCount(dictionary);
        // CFDictionaryGetKeysAndValues fills plain C arrays and does no bounds checking, so both
        // must already hold count entries. The pointers it stores are borrowed from the
        // dictionary, which has to outlive the loop.
        std::vector<const void*> keys(static_cast<size_t>(count));
        std::vector<const void*> values(static_cast<size_t>(count));
        CFDictionaryGetKeysAndValues(dictionary, keys.data(), values.data());
        for (CFIndex i = 0; i < count; ++i) {
            auto key = static_cast<CFStringRef>(keys[size_t(i)]);
            if (CFEqual(key, CFSTR("return-tag")) || CFEqual(key, CFSTR("return-to-tag")))
                continue;
            CFScoped<CFTypeRef> stripped(CopyWithoutTags(values[size_t(i)]));
            // The standard value callbacks make the copy retain what it is given, so the local
            // reference can go at the end of each pass.
            CFDictionarySetValue(copy, key, stripped.get());
        }
        return copy;
    }
    if (CFGetTypeID(value) == CFArrayGetTypeID()) {
        auto array = static_cast<CFArrayRef>(value);
        CFMutableArrayRef copy = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
        for (CFIndex i = 0; i < CFArrayGetCount(array); ++i) {
            CFScoped<CFTypeRef> stripped(CopyWithoutTags(CFArrayGetValueAtIndex(array, i)));
            CFArrayAppendValue(copy, stripped.get());
        }
        return copy;
    }
    return CFRetain(value);
}

// Tags are dropped at each depth before the deep compare, so a tag present on one side and absent
// on the other is ignored too: {solo: 1, return-tag: x} equals {solo: 1}. Array order still
// counts, so tracks and modules must come back in the same sequence.
bool EqualButTags(CFDictionaryRef a, CFDictionaryRef b)
{
    CFScoped<CFTypeRef> left(CopyWithoutTags(a));
    CFScoped<CFTypeRef> right(CopyWithoutTags(b));
    return CFEqual(left.get(), right.get());
}

// Returns void because ASSERT_TRUE can only be used in such a function; when it fails it leaves
// this helper, not the calling test.
void WritePropertyList(CFPropertyListRef list, CFPropertyListFormat format, const std::string& path)
{
    CFScoped<CFDataRef> data(CFPropertyListCreateData(nullptr, list, format, 0, nullptr));
    ASSERT_TRUE(data);
    // The stream is a temporary, destroyed at the end of this statement. That flushes and closes
    // the file before an outside tool or ReadPropertyList opens it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(CFDataGetBytePtr(data.get())), CFDataGetLength(data.get()));
}

// The format is detected from the bytes, so one reader serves both XML and binary. The caller owns
// the result and must check it for null, which is what unparsable bytes give. The cast is
// unchecked: the root has to be a dictionary.
CFDictionaryRef ReadPropertyList(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    CFScoped<CFDataRef> data(
        CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(bytes.data()), CFIndex(bytes.size())));
    return static_cast<CFDictionaryRef>(
        CFPropertyListCreateWithData(nullptr, data.get(), kCFPropertyListImmutable, nullptr, nullptr));
}

// Gives the first send in the track's pre-level chain, or null if there is none. The type test is
// needed because other effects share the chain: on the first track of BuildMix the effect is at
// index 0 and the send at index 1. Post-fader sends are found here too, since BuildMix inserts
// them in the same chain.
QZModule* SendOf(QZTrack* track)
{
    QZModuleChain* chain = track->GetPreLevelInserts();
    for (UInt32 i = 0; i < chain->CountModules(); ++i)
        if (dynamic_cast<QZSendModule*>(chain->GetModuleAt(i)) != nullptr)
            return chain->GetModuleAt(i);
    return nullptr;
}

class MixerRoundTrip : public tracktest::SteppedMixer
{
protected:
    // Two buses, tracks on the main list and on both, effects with their values in a track's
    // chain and the master chain, master level and balance, a return track fed by a pre-fader
    // and a post-fader send (its fader repeated at a half), a detached post-fader send in
    // pre-fader mode, user data, a muted track and soloed tracks (the first one among them).
    QZMixer* BuildMix()
    {
        // The checks in this function are EXPECT rather than ASSERT because it returns a value.
        // The caller gets the mixer and ends it with QZMixerDestroy.
        QZMixer* mix = nullptr;
        EXPECT_EQ(QZMixerCreate(0x3F, &mix), 0);
        mix->SetMixFormat(2, 48000.0, false);
        QZOutputBus* left = mix->CreateOutputBus(0, 1);
        QZOutputBus* right = mix->CreateOutputBus(1, 1);
        // The three inputs differ, so tracks swapped or dropped on restoring would change the
        // rendered sum. Each is the first track of its own list, which is how Parts finds them
        // again.
        QZTrack* first = AddTrack(mix, nullptr, 0.25f);
        QZTrack* onLeft = AddTrack(mix, left, 0.125f);
        QZTrack* onRight = AddTrack(mix, right, 0.375f);
        QZModule* effect = testeffects::NewEffect(testeffects::kAnyChannels);
        // The effect goes in before the send, which fixes their places as modules 0 and 1. The
        // edits in the second test address the send by that index.
        first->GetPreLevelInserts()->AddModule(effect);
        effect->FindParameter(testeffects::kGain, kAudioUnitScope_Global, 0)->SetCurrentValue(0.5f);
        QZModule* masterEffect = testeffects::NewEffect(testeffects::kAnyChannels);
        mix->GetPreLevelInserts()->AddModule(masterEffect);
        masterEffect->FindParameter(testeffects::kGain, kAudioUnitScope_Global, 0)->SetCurrentValue(0.75f);
        mix->GetOverallLevelParameter()->SetCurrentValue(0.8f);
        mix->GetOverallBalanceModule()->GetIndexedParameter(0)->SetCurrentValue(0.25f);

        QZReturnTrack* returnTrack = nullptr;
        EXPECT_EQ(QZMixerCreateReturnTrack(mix, 2, false, 0x1F, nullptr, &returnTrack), 0);
        QZModule* preFader = nullptr;
        QZModule* postFader = nullptr;
        QZModule* detached = nullptr;
        EXPECT_EQ(QZModuleCreatePreFaderSendModule(mix, false, &preFader), 0);
        EXPECT_EQ(QZModuleCreatePostFaderSendModule(mix, false, &postFader), 0);
        EXPECT_EQ(QZModuleCreatePostFaderSendModule(mix, false, &detached), 0);
        first->GetPreLevelInserts()->AddModule(preFader);
        onLeft->GetPreLevelInserts()->AddModule(postFader);
        onRight->GetPreLevelInserts()->AddModule(detached);
        // Only two of the three sends are attached; the third stays without a return track, so the
        // saved state also covers a send that feeds nothing.
        EXPECT_EQ(QZSendModuleAttachToReturnTrack(preFader, returnTrack), 0);
        EXPECT_EQ(QZSendModuleAttachToReturnTrack(postFader, returnTrack), 0);
        QZParameter* sendLevel = nullptr;
        EXPECT_EQ(QZSendModuleGetLevelParameter(preFader, &sendLevel), 0);
        sendLevel->SetCurrentValue(0.5f);
        QZParameter* fader = nullptr;
        EXPECT_EQ(QZSendModuleGetPreFaderLevelParameter(postFader, &fader), 0);
        fader->SetCurrentValue(0.5f);
        // The mode is set on a send made as post-fader, so its kind and its mode disagree and both
        // must survive the round trip.
        EXPECT_EQ(QZSendModuleSetPreFaderMode(detached, true), 0);

        first->SetSoloed(true);
        returnTrack->SetSoloed(true);
        onRight->SetSoloed(true);
        onRight->SetMuted(true);
        mix->SetUserData(CFSTR("session 12"));
        mix->GetTransport()->SetStartTime(4800.0);
        return mix;
    }
    // A null bus puts the track on the mixer's main list.
    QZTrack* AddTrack(QZMixer* mix, QZOutputBus* bus, Float32 value)
    {
        QZTrack* track = mix->CreateTrack(0x3F, bus);
        track->SetInputFormat(2, 48000.0);
        track->SetInput(new tracktest::ConstantSupplier(value), true);
        track->SetEnabled(true);
        return track;
    }
    // Each cycle takes two blocks of kFrames samples, one per channel, not interleaved. For cycle
    // 1 Step writes from 2 * kFrames and channel 1 is copied to 3 * kFrames. Step must come first,
    // because the copy fetches the output it has just produced.
    std::vector<Float32> Render(QZMixer* mix, UInt32 cycles)
    {
        mix->Start();
        std::vector<Float32> out(size_t(kFrames) * cycles * 2);
        for (UInt32 i = 0; i < cycles; ++i) {
            Step(out.data() + size_t(i) * kFrames * 2);
            EXPECT_EQ(
                AudioNullDeviceCopyLastOutput(1, out.data() + (size_t(i) * 2 + 1) * kFrames, kFrames), noErr);
        }
        mix->Stop();
        return out;
    }
    // A restored mix's return track, and the sends of its first, left and right tracks.
    static void Parts(QZMixer* mix, QZReturnTrack*& returnTrack, QZModule* (&sends)[3])
    {
        // Cleared first so that a mix without a return track shows up as null. A send that isn't
        // found is null as well, and the caller checks both before using them.
        returnTrack = nullptr;
        for (UInt32 i = 0; i < mix->CountTracks(); ++i)
            if (auto* found = dynamic_cast<QZReturnTrack*>(mix->GetIndexedTrack(i)))
                returnTrack = found;
        sends[0] = SendOf(mix->GetMainList().GetEntry(0).track);
        sends[1] = SendOf(mix->GetIndexedOutputBus(0)->GetEntry(0).track);
        sends[2] = SendOf(mix->GetIndexedOutputBus(1)->GetEntry(0).track);
    }
};

// The source mixer stays alive throughout: it is compared by state, then rendered beside the
// restored one. The steps that change the restored mix, new suppliers and a new channel count,
// come after the state comparison, which they could otherwise upset.
TEST_F(MixerRoundTrip, ASavedMixRebuildsToTheSameStateAndSound)
{
    QZMixer* source = BuildMix();
    CFDictionaryRef saved = nullptr;
    ASSERT_EQ(QZMixerCopyState(source, &saved), 0);
    ASSERT_EQ(QZMixerCopyState(source, nullptr), -50);

    lwtest::ScratchDir scratch;
    const std::string xml = (scratch.path() / "mix.plist").string();
    const std::string binary = (scratch.path() / "mix.bplist").string();
    WritePropertyList(saved, kCFPropertyListXMLFormat_v1_0, xml);
    WritePropertyList(saved, kCFPropertyListBinaryFormat_v1_0, binary);

    // Outside readers see the keys as spelled.
    const std::string converted = lwtest::commandOutput("plistutil -i '" + binary + "' -f xml");
    for (const char* key : { "<key>mixer-featues</key>", "<key>featues</key>", "<key>output-busses</key>",
             "<key>return-tag</key>", "<key>return-to-tag</key>", "<key>transport</key>" })
        EXPECT_NE(converted.find(key), std::string::npos) << key;
    // Python loads both files and asserts that they are equal before it prints, so a mismatch
    // between the formats leaves the expected line out and fails the comparison below.
    const std::string python
        = lwtest::commandOutput("/usr/bin/python3 -c '"
                                "import plistlib, sys\n"
                                "a = plistlib.load(open(sys.argv[1], \"rb\"))\n"
                                "b = plistlib.load(open(sys.argv[2], \"rb\"))\n"
                                "assert a == b\n"
                                "t = a[\"tracks\"]\n"
                                "print(a[\"mixer-featues\"], a[\"mix-channels\"], len(a[\"output-busses\"]), "
                                "t[0][\"featues\"], t[0][\"solo\"], sum(\"return-tag\" in x for x in t), "
                                "a[\"user-data\"])' '"
            + xml + "' '" + binary + "'");
    // 63 is the 0x3F that BuildMix passes for the mixer and for its first track. Then come two mix
    // channels, two buses, the first track's solo, one return track in the main list and the user
    // data.
    EXPECT_EQ(python, "63 2 2 63 True 1 session 12\n");

    CFScoped<CFDictionaryRef> fromBinary(ReadPropertyList(binary));
    ASSERT_TRUE(fromBinary);
    QZMixer* restored = nullptr;
    ASSERT_EQ(QZMixerCreateFromState(fromBinary.get(), &restored), 0);
    CFDictionaryRef again = nullptr;
    ASSERT_EQ(QZMixerCopyState(restored, &again), 0);
    EXPECT_TRUE(EqualButTags(saved, again));
    // Both mixers are alive here, so their return tracks can't share an address. Destroying the
    // source earlier would allow the address to be reused and this check to fail by chance.
    EXPECT_FALSE(CFEqual(saved, again)) << "the tags name this process's tracks";

    QZReturnTrack* returnTrack = nullptr;
    QZModule* sends[3] = {};
    Parts(restored, returnTrack, sends);
    ASSERT_NE(returnTrack, nullptr);
    for (QZModule* send : sends)
        ASSERT_NE(send, nullptr);
    QZReturnTrack* fed = nullptr;
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(QZSendModuleGetReturnTrack(sends[i], &fed), 0);
        EXPECT_EQ(fed, returnTrack) << i;
    }
    // A detached send answers with success and a null track. fed still holds the return track from
    // the loop, so the call has to write the null itself.
    EXPECT_EQ(QZSendModuleGetReturnTrack(sends[2], &fed), 0);
    EXPECT_EQ(fed, nullptr) << "its tag named no saved return track";
    EXPECT_EQ(returnTrack->GetSendList().CountTracks(), 2u);
    // Each send where it was: pre-fader, post-fader with its fader, post-fader in pre-fader mode.
    QZParameter* fader = nullptr;
    // A pre-fader send has no repeated fader and refuses the request with -50, while the
    // post-fader one gives back the 0.5 set in BuildMix.
    EXPECT_EQ(QZSendModuleGetPreFaderLevelParameter(sends[0], &fader), -50);
    ASSERT_EQ(QZSendModuleGetPreFaderLevelParameter(sends[1], &fader), 0);
    EXPECT_EQ(fader->GetCurrentValue(), 0.5f);
    // The mode shows in the fader-repeating module: active for a send in post-fader mode, bypassed
    // for one switched to pre-fader mode.
    EXPECT_FALSE(static_cast<QZSendModule*>(sends[1])->GetFaderRepeatingModule()->GetBypass());
    EXPECT_TRUE(static_cast<QZSendModule*>(sends[2])->GetFaderRepeatingModule()->GetBypass());
    CFTypeRef userData = nullptr;
    ASSERT_EQ(QZMixerCopyUserData(restored, &userData), 0);
    EXPECT_TRUE(CFEqual(userData, CFSTR("session 12")));
    CFRelease(userData);

    // Suppliers are the client's: the rebuilt tracks get theirs again.
    restored->GetMainList().GetEntry(0).track->SetInput(new tracktest::ConstantSupplier(0.25f), true);
    // These values must match those in BuildMix track by track, or the renders below differ for a
    // reason unrelated to the saved state.
    restored->GetIndexedOutputBus(0)->GetEntry(0).track->SetInput(
        new tracktest::ConstantSupplier(0.125f), true);
    restored->GetIndexedOutputBus(1)->GetEntry(0).track->SetInput(
        new tracktest::ConstantSupplier(0.375f), true);
    const std::vector<Float32> original = Render(source, 4);
    const std::vector<Float32> rebuilt = Render(restored, 4);
    ASSERT_EQ(original.size(), rebuilt.size());
    // Two silent renders would also be equal, so the original must be audible for the comparison
    // to mean anything.
    EXPECT_GT(*std::max_element(original.begin(), original.end()), 0.01f);
    // Samples are compared exactly, without tolerance. The counter moves only on a difference and
    // the first five are reported, which keeps a wholly different render from flooding the log.
    UInt32 differing = 0;
    for (size_t i = 0; i < original.size(); ++i)
        if (original[i] != rebuilt[i] && differing++ < 5)
            ADD_FAILURE() << "sample " << i << ": " << original[i] << " then " << rebuilt[i];

    // A restored send follows its track's channels.
    QZTrack* left = restored->GetIndexedOutputBus(0)->GetEntry(0).track;
    // The track was restored with two channels; after this call its send track must report one.
    left->SetInputFormat(1, 0.0);
    EXPECT_EQ(static_cast<QZSendModule*>(sends[1])->GetSendTrack()->GetInputChannelCount(), 1u);

    CFRelease(again);
    CFRelease(saved);
    EXPECT_EQ(QZMixerDestroy(restored), 0);
    EXPECT_EQ(QZMixerDestroy(source), 0);
}

TEST_F(MixerRoundTrip, StatesEditedByHandAreRefusedWithTheirStatus)
{
    QZMixer* source = BuildMix();
    CFDictionaryRef saved = nullptr;
    ASSERT_EQ(QZMixerCopyState(source, &saved), 0);
    lwtest::ScratchDir scratch;
    const std::string original = (scratch.path() / "mix.plist").string();
    WritePropertyList(saved, kCFPropertyListXMLFormat_v1_0, original);
    CFRelease(saved);
    // The mixer can go now, because the cases work from the file alone.
    QZMixerDestroy(source);

    struct Case {
        const char* what;
        // The text is pasted into a single-quoted shell argument as its own line of Python, so it
        // must hold no single quote and start without indentation.
        const char* edit; // Python over the loaded dictionary a
        OSStatus status;
    };
    // Each case makes one change to the original. In this table -1701 answers a missing key, -1703
    // a value of the wrong type and -50 a list of values with the wrong length. The indices follow
    // BuildMix: main track 1 is the return track, and the post-fader send is the sole module of
    // the first bus's track.
    const Case cases[] = {
        { "no transport", "del a[\"transport\"]", -1701 },
        { "channels as text", "a[\"mix-channels\"] = \"2\"", -1703 },
        { "a track without its solo", "del a[\"tracks\"][0][\"solo\"]", -1701 },
        { "a bus without its tracks", "del a[\"output-busses\"][1][\"tracks\"]", -1701 },
        { "a return tag that is a number", "a[\"tracks\"][1][\"return-tag\"] = 7", -1703 },
        { "a send tag that is a number",
            "a[\"tracks\"][0][\"pre-fader-inserts\"][\"modules\"][1][\"return-to-tag\"] = 7", -1703 },
        { "a post-fader send whose fader is a number",
            "a[\"output-busses\"][0][\"tracks\"][0][\"pre-fader-inserts\"][\"modules\"][0][\"post-fader\"] = "
            "1",
            -1703 },
        { "a post-fader send without its mode",
            "del "
            "a[\"output-busses\"][0][\"tracks\"][0][\"pre-fader-inserts\"][\"modules\"][0][\"pre-fader-"
            "mode\"]",
            -1701 },
        { "a send with a wrong count of values",
            "a[\"tracks\"][0][\"pre-fader-inserts\"][\"modules\"][1][\"parameter-values\"].append(1.0)",
            -50 },
    };
    for (const Case& c : cases) {
        const std::string edited = (scratch.path() / "edited.plist").string();
        lwtest::commandOutput(std::string("/usr/bin/python3 -c '"
                                          "import plistlib, sys\n"
                                          "a = plistlib.load(open(sys.argv[1], \"rb\"))\n")
            + c.edit + "\nplistlib.dump(a, open(sys.argv[2], \"wb\"))' '" + original + "' '" + edited + "'");
        CFScoped<CFDictionaryRef> state(ReadPropertyList(edited));
        // The edited file must still parse, so that the refusal comes from the mixer's own checks
        // and not from a broken property list.
        ASSERT_TRUE(state) << c.what;
        QZMixer* restored = nullptr;
        EXPECT_EQ(QZMixerCreateFromState(state.get(), &restored), c.status) << c.what;
        // A refused state must leave the caller's pointer null, with no partly built mixer handed
        // out.
        EXPECT_EQ(restored, nullptr) << c.what;
    }
}

} // namespace
