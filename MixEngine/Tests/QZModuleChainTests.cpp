// Insert chains: structure edits and their failures, multiplexing of effects over two- and
// six-channel groups, true bypass, and the chain's saved state. Rendered offline through the
// chain's tail unit.

#include "ChainTestSupport.h"
#include "QZParameter.h"
#include "TestEffects.h"

#include <CoreFoundation/CFScoped.h>
#include <TestScratch.h>
#include <ToolOutput.h>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

using namespace chaintest;
using namespace testeffects;

namespace
{

// Tells when it is destroyed.
struct TrackedModule : QZModule {
    // Points at a flag in the test, which must outlive the module because the destructor writes to
    // it.
    bool* destroyed;
    TrackedModule(OSType subtype, bool* flag)
        : destroyed(flag)
    {
        SetDescription(Effect(subtype));
    }
    // Runs also when the chain deletes the module through a QZModule pointer, since the base
    // destructor is virtual.
    ~TrackedModule() override { *destroyed = true; }
};

// Lists the modules in chain order for comparing before and after an edit. The pointers are
// borrowed.
std::vector<QZModule*> Modules(const QZModuleChain& chain)
{
    std::vector<QZModule*> modules;
    for (UInt32 i = 0; i < chain.CountModules(); ++i)
        modules.push_back(chain.GetModuleAt(i));
    return modules;
}

// An effect at half gain, inserted at index.
QZModule* InsertHalving(QZModuleChain& chain, UInt32 index)
{
    QZModule* module = NewEffect(kAnyChannels);
    // The chain holds the module from here on; the returned pointer is only for reaching it.
    chain.InsertModule(module, index);
    module->GetIndexedParameter(kGain)->SetCurrentValue(0.5f);
    return module;
}

} // namespace

// Inserting at the count appends, so with two modules index 2 would be valid and 3 is refused.
// Moving has no such extra place: index 2 is refused there. After each failure the order must be
// as before.
TEST(QZModuleChain, InsertionsAtTheCountAppendAndBadOnesChangeNothing)
{
    ChainRig rig(2);
    std::unique_ptr<QZModule> a(NewEffect(kStereoOnly)), b(NewEffect(kAnyChannels)),
        c(NewEffect(kStereoOnly));
    rig.chain.InsertModule(a.get(), 0);
    rig.chain.InsertModule(b.get(), 1);
    EXPECT_EQ(Modules(rig.chain), (std::vector<QZModule*> { a.get(), b.get() }));

    const Failure past = FailureOf([&] { rig.chain.InsertModule(c.get(), 3); });
    EXPECT_EQ(past.status, -50);
    EXPECT_EQ(past.text, "index < mModules.size()");
    EXPECT_EQ(Modules(rig.chain), (std::vector<QZModule*> { a.get(), b.get() }));

    // An effect that refuses the stream's format: the insertion is undone.
    std::unique_ptr<QZModule> refusing(NewEffect(kRefusesFormats));
    // This failure comes only once the stream's format is offered, so the chain has to take back a
    // step already begun. The order, the module's own installed state and a dry render together
    // show that nothing of it remains.
    EXPECT_NE(FailureOf([&] { rig.chain.InsertModule(refusing.get(), 1); }).status, 0);
    EXPECT_EQ(Modules(rig.chain), (std::vector<QZModule*> { a.get(), b.get() }));
    EXPECT_FALSE(refusing->IsInstalled());
    EXPECT_LT(ChainRig::Deviation(rig.Render(0.0)[1], 1, 0.0, 1.0f), 1e-6f);

    // Moves that cannot be made.
    EXPECT_EQ(FailureOf([&] { rig.chain.MoveModule(a.get(), 2); }).text, "newindex < mModules.size()");
    // c was never inserted, its one attempt having failed, so the chain cannot find it.
    EXPECT_EQ(FailureOf([&] { rig.chain.MoveModule(c.get(), 0); }).text, "found");
    EXPECT_EQ(Modules(rig.chain), (std::vector<QZModule*> { a.get(), b.get() }));
    rig.chain.MoveModule(a.get(), 1);
    EXPECT_EQ(Modules(rig.chain), (std::vector<QZModule*> { b.get(), a.get() }));

    // Only a is halved and b stays at unity, so the output is half the source wherever a stands.
    a->GetIndexedParameter(kGain)->SetCurrentValue(0.5f);
    EXPECT_LT(ChainRig::Deviation(rig.Render(512.0)[0], 0, 512.0, 0.5f), 1e-6f);
    // RemoveAllModules destroys a and b, so the unique pointers must let go of them below or they
    // would be deleted twice. c and refusing never stayed in the chain and are still freed by
    // theirs.
    rig.chain.RemoveAllModules();
    a.release();
    b.release();
}

// Ownership differs between the two ways out. RemoveModule takes a module out and leaves it to the
// caller, while RemoveAllModules deletes what it finds. The flags show which of the two happened.
TEST(QZModuleChain, RemovalHandsTheModuleBackAndRemoveAllDestroysIt)
{
    ChainRig rig(2);
    bool firstDestroyed = false, secondDestroyed = false;
    auto* first = new TrackedModule(kStereoOnly, &firstDestroyed);
    auto* second = new TrackedModule(kStereoOnly, &secondDestroyed);
    rig.chain.AddModule(first);
    rig.chain.AddModule(second);
    first->GetIndexedParameter(kGain)->SetCurrentValue(0.5f);
    EXPECT_LT(ChainRig::Deviation(rig.Render(0.0)[0], 0, 0.0, 0.5f), 1e-6f);

    EXPECT_TRUE(rig.chain.RemoveModule(first));
    // The module is already out, and that is answered with false, not with an error.
    EXPECT_FALSE(rig.chain.RemoveModule(first));
    EXPECT_FALSE(firstDestroyed);
    EXPECT_FALSE(first->IsInstalled());
    EXPECT_LT(ChainRig::Deviation(rig.Render(512.0)[0], 0, 512.0, 1.0f), 1e-6f);
    // One module is left, so index 1 is just past the end.
    EXPECT_EQ(FailureOf([&] { rig.chain.RemoveModuleAt(1); }).text, "index < mModules.size()");

    rig.chain.RemoveAllModules();
    EXPECT_TRUE(secondDestroyed);
    EXPECT_EQ(rig.chain.CountModules(), 0U);
    // An empty chain passes its source through unchanged.
    EXPECT_LT(ChainRig::Deviation(rig.Render(1024.0)[1], 1, 1024.0, 1.0f), 1e-6f);
    // Removed earlier and so not reached by RemoveAllModules; the test still owns it.
    delete first;
}

// An effect that cannot take the whole stream gets an instance per group of channels. Stereo only
// on six makes three pairs. Stereo and six on eight uses one six-channel instance, and the two
// channels left over go straight through on a second bus. Preferring stereo makes four pairs
// instead. On five channels two pairs are processed and the odd fifth one is silent.
TEST(QZModuleChain, EffectsAreMultiplexedOverGroupsOfTwoOrSixChannels)
{
    struct Case {
        const char* name;
        OSType effect;
        UInt32 channels;
        // In order: the first value allows true bypass, the second multiplexing, and the fourth
        // prefers stereo groups over six-channel ones.
        Options options;
        bool multiplexed;
        UInt32 buses, instances;
        std::vector<int> processed; // per channel: 1 processed, 0 straight through, -1 silent
    } const cases[] = {
        { "stereo-only on six", kStereoOnly, 6, { true, true }, true, 3, 3, { 1, 1, 1, 1, 1, 1 } },
        { "stereo and six on eight", kStereoAndSix, 8, { true, true }, true, 2, 1,
            { 1, 1, 1, 1, 1, 1, 0, 0 } },
        { "preferring stereo on eight", kStereoAndSix, 8, { true, true, true, true }, true, 4, 4,
            { 1, 1, 1, 1, 1, 1, 1, 1 } },
        { "stereo-only on five", kStereoOnly, 5, { true, true }, true, 2, 2, { 1, 1, 1, 1, -1 } },
        { "no configurations on six", kNoConfigurations, 6, { true, true }, false, 1, 1,
            { 1, 1, 1, 1, 1, 1 } },
        { "any channels on six", kAnyChannels, 6, { true, true }, false, 1, 1, { 1, 1, 1, 1, 1, 1 } },
        { "without multiplexing", kStereoOnly, 2, { true, false }, false, 1, 1, { 1, 1 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChainRig rig(c.channels, c.options);
        auto* module = NewEffect(c.effect);
        rig.chain.AddModule(module);
        const QZModuleChainElement* element = rig.chain.GetElementAt(0);
        EXPECT_EQ(element->IsMultiplexed(), c.multiplexed);
        EXPECT_EQ(element->GetNumBuses(), c.buses);
        EXPECT_EQ(element->GetInstances().size(), c.instances);
        // An element can be multiplexed with a single instance, as with stereo and six on eight,
        // and then the chain does not report its module as multiplexed.
        EXPECT_EQ(rig.chain.IsModuleMultiplexed(module), c.instances > 1);

        // A value set on the client's module reaches every instance.
        module->GetIndexedParameter(kGain)->SetCurrentValue(0.5f);
        // Reads the gain from each unit rather than from the client's module, because an instance
        // missed by the update would leave its channels at unity.
        for (QZModule* instance : element->GetInstances()) {
            Float32 gain = 0.0f;
            ASSERT_TRUE(instance->GetParameterValue(kGain, kAudioUnitScope_Global, 0, gain));
            EXPECT_EQ(gain, 0.5f);
        }
        const auto rendered = rig.Render(0.0);
        for (UInt32 ch = 0; ch < c.channels; ++ch) {
            // Channels that go straight through are expected at full level, so a gain applied to
            // them by mistake shows as well.
            const Float32 gain = c.processed[ch] == 1 ? 0.5f : 1.0f;
            if (c.processed[ch] < 0)
                EXPECT_EQ(*std::max_element(rendered[ch].begin(), rendered[ch].end()), 0.0f) << ch;
            else
                EXPECT_LT(ChainRig::Deviation(rendered[ch], ch, 0.0, gain), 1e-6f) << ch;
        }
    }
}

// While the whole chain is bypassed, a module's own bypass changes nothing to hear but must be
// remembered. Lifting the chain's bypass therefore still leaves the dry signal, and only lifting
// the module's own brings the gain of 0.5 back.
TEST(QZModuleChain, ModuleBypassWhileTheChainIsBypassedIsOnlyRecorded)
{
    ChainRig rig(2);
    std::unique_ptr<QZModule> module(NewEffect(kStereoOnly));
    rig.chain.AddModule(module.get());
    module->GetIndexedParameter(kGain)->SetCurrentValue(0.5f);

    rig.chain.SetBypassForChain(true, 0.0);
    EXPECT_TRUE(rig.chain.GetBypassForChain());
    rig.chain.SetBypassForModule(module.get(), true, 0.0);
    EXPECT_TRUE(rig.chain.GetBypassForModule(module.get()));
    // The crossfade takes 100 samples; look past it.
    rig.Render(0.0);
    EXPECT_LT(ChainRig::Deviation(rig.Render(512.0)[0], 0, 512.0, 1.0f), 1e-6f);

    rig.chain.SetBypassForChain(false, 0.0);
    // Each change of bypass is followed by one slice that is rendered and not checked, so the
    // crossfade is over when the next slice, 512 samples later, is compared.
    rig.Render(1024.0);
    EXPECT_LT(ChainRig::Deviation(rig.Render(1536.0)[0], 0, 1536.0, 1.0f), 1e-6f); // still bypassed itself
    rig.chain.SetBypassForModule(module.get(), false, 0.0);
    rig.Render(2048.0);
    EXPECT_LT(ChainRig::Deviation(rig.Render(2560.0)[0], 0, 2560.0, 0.5f), 1e-6f);
    // The unique pointer is declared after the rig and so deletes the module first; without this
    // the chain would be left with a dangling pointer.
    rig.chain.RemoveModule(module.get());

    // A chain built without true bypass refuses a module's bypass outright instead of ignoring it.
    ChainRig plain(2, { false });
    std::unique_ptr<QZModule> other(NewEffect(kStereoOnly));
    plain.chain.AddModule(other.get());
    const Failure failure = FailureOf([&] { plain.chain.SetBypassForModule(other.get(), true, 0.0); });
    EXPECT_EQ(failure.status, -50);
    EXPECT_EQ(failure.text, "mSupportsTrueBypass");
    plain.chain.RemoveModule(other.get());
}

TEST(QZModuleChain, EditsOfABypassedChainPlayTheDrySignalFromTheFirstSample)
{
    // Bypassed effects halve their input, so any processed sample shows. After each edit the
    // chain is rendered again at the time it last rendered, as a device restarted for the edit
    // does, and then on.
    struct Case {
        const char* name;
        bool chainBypassed;
        // A plain function pointer suffices because the edits capture nothing and work on the
        // chain they are handed.
        void (*edit)(QZModuleChain& chain);
    };
    const Case cases[] = {
        { "insert in front", true, [](QZModuleChain& chain) { InsertHalving(chain, 0); } },
        { "insert at the end", true, [](QZModuleChain& chain) { InsertHalving(chain, 2); } },
        { "move to the end", true, [](QZModuleChain& chain) { chain.MoveModule(chain.GetModuleAt(0), 1); } },
        { "remove the first", true,
            [](QZModuleChain& chain) {
                // Takes ownership before the removal. RemoveModule does not delete, so the module
                // is freed at the end of the lambda, when it is no longer in the chain.
                std::unique_ptr<QZModule> removed(chain.GetModuleAt(0));
                chain.RemoveModule(removed.get());
            } },
        { "bypassed module moved to the front", false,
            [](QZModuleChain& chain) { chain.MoveModule(chain.GetModuleAt(1), 0); } },
    };
    for (const Case& c : cases) {
        ChainRig rig(2);
        rig.chain.AddModule(NewEffect(kAnyChannels));
        QZModule* second = InsertHalving(rig.chain, 1);
        // With the whole chain bypassed both effects halve, so one of them slipping through gives
        // 0.5. With only the second bypassed the first is still heard and has to stay at unity for
        // the dry signal to be the right answer.
        if (c.chainBypassed) {
            rig.chain.GetModuleAt(0)->GetIndexedParameter(kGain)->SetCurrentValue(0.5f);
            rig.chain.SetBypassForChain(true, 0.0);
        } else {
            rig.chain.SetBypassForModule(second, true, 0.0);
        }
        // Two slices before the edit let the crossfade into bypass finish, so what follows is due
        // to the edit alone.
        rig.Render(0.0);
        rig.Render(512.0);
        c.edit(rig.chain);
        // 512 is rendered a second time on purpose, and the whole slice is compared: an edit that
        // started a new crossfade would show in its first samples.
        for (const Float64 time : { 512.0, 1024.0 })
            EXPECT_LT(ChainRig::Deviation(rig.Render(time)[0], 0, time, 1.0f), 1e-6f)
                << c.name << " at " << time;
    }
}

// Saves a chain, restores it into an empty one and saves that again. Types, order and values must
// return, and the second state must equal the first, so restoring may neither lose nor add
// anything.
TEST(QZModuleChain, StateRestoresTheSameModulesAndValues)
{
    ChainRig rig(2);
    rig.chain.AddModule(NewEffect(kStereoOnly));
    rig.chain.AddModule(NewEffect(kAnyChannels));
    rig.chain.GetModuleAt(1)->GetIndexedParameter(kGain)->SetCurrentValue(0.25f);
    CFScoped<CFMutableDictionaryRef> state(rig.chain.CopyState());

    ChainRig restored(2);
    restored.chain.RestoreState(nullptr, state.get(), nullptr);
    ASSERT_EQ(restored.chain.CountModules(), 2U);
    EXPECT_EQ(restored.chain.GetModuleAt(1)->GetDescription().componentSubType, OSType(kAnyChannels));
    EXPECT_EQ(restored.chain.GetModuleAt(1)->GetIndexedParameter(kGain)->GetCurrentValue(), 0.25f);
    // The first effect is at unity, so the restored 0.25 of the second is the gain of the whole
    // chain.
    EXPECT_LT(ChainRig::Deviation(restored.Render(0.0)[0], 0, 0.0, 0.25f), 1e-6f);
    CFScoped<CFMutableDictionaryRef> again(restored.chain.CopyState());
    EXPECT_TRUE(CFEqual(state.get(), again.get()));

    ChainRig empty(2);
    CFScoped<CFMutableDictionaryRef> none(empty.chain.CopyState());
    // A chain without modules saves an empty dictionary, not one with an empty list of modules.
    EXPECT_EQ(CFDictionaryGetCount(none.get()), 0);

    // An entry that is not a dictionary.
    CFScoped<CFMutableDictionaryRef> bad(CFDictionaryCreateMutable(
        nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    // A string stands where the state of a module should be a dictionary. The restore must fail
    // and leave the chain as empty as it was.
    const void* entries[] = { CFSTR("module") };
    CFScoped<CFArrayRef> array(CFArrayCreate(nullptr, entries, 1, &kCFTypeArrayCallBacks));
    CFDictionarySetValue(bad.get(), CFSTR("modules"), array.get());
    EXPECT_EQ(FailureOf([&] { empty.chain.RestoreState(nullptr, bad.get(), nullptr); }).status, -1703);
    EXPECT_EQ(empty.chain.CountModules(), 0U);
}

// Every channel of the source has its own frequency, 250 Hz times its number counted from 1.
// Channels swapped or mixed by the three stereo instances would therefore show in the frequency,
// not only in the level.
TEST(QZModuleChain, AMultiplexedGainOnSixChannelsKeepsEachChannelItsOwn)
{
    lwtest::ScratchDir scratch;
    ChainRig rig(6, { true, true });
    rig.chain.AddModule(NewEffect(kStereoOnly));
    rig.chain.GetModuleAt(0)->GetIndexedParameter(kGain)->SetCurrentValue(0.5f);
    QZModule output;
    output.SetDescription(
        { kAudioUnitType_Output, kAudioUnitSubType_GenericOutput, kAudioUnitManufacturer_System, 0, 0 });
    output.Install(&rig.owner, rig.chain.GetTailModule());

    // One second, interleaved, pulled through the generic output unit.
    constexpr UInt32 kSlices = 94;
    // 94 slices of 512 make 48128 frames, just over one second at 48000 Hz, with six samples to a
    // frame.
    std::vector<Float32> interleaved;
    interleaved.reserve(kSlices * 512 * 6);
    for (UInt32 s = 0; s < kSlices; ++s) {
        strip::RenderedList out;
        // Each slice starts where the last one ended, so the sines run on without a jump that
        // would disturb the measured peak and frequency.
        ASSERT_EQ(out.render(output.GetUnit(), 512.0 * s, 512, 6), noErr);
        // All six channels of a frame are stored before the next frame, the layout sox expects for
        // raw data with -c 6.
        for (UInt32 i = 0; i < 512; ++i)
            for (UInt32 c = 0; c < 6; ++c)
                interleaved.push_back(out.channel(c)[i]);
    }
    const std::string path = (scratch / "six.f32").string();
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before sox reads it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(interleaved.data()), std::streamsize(interleaved.size() * 4));

    for (UInt32 c = 0; c < 6; ++c) {
        // Remix counts channels from 1, hence c + 1, and reduces the file to that one channel. The
        // levels are printed by stats and the rough frequency by stat; both write to stderr, so it
        // is joined to the output that is read.
        const std::string stats
            = lwtest::commandOutput("sox -t raw -e floating-point -b 32 -r 48000 -c 6 -L '" + path
                + "' -n remix " + std::to_string(c + 1) + " stats stat 2>&1");
        // 0.5 × a 0.5 sine: peak 0.25 (-12.04 dBFS), RMS -15.05 dBFS; 250 (c + 1) Hz.
        auto field = [&](const std::string& name) {
            // Finds the label, then reads the first number after it, as -12.04 behind "Pk lev dB".
            // The label must match sox's spacing exactly. A missing one is reported and read as 0,
            // because a search from npos would find nothing and substr would throw.
            const auto at = stats.find(name);
            EXPECT_NE(at, std::string::npos) << name;
            return at == std::string::npos
                ? 0.0
                : std::stod(stats.substr(stats.find_first_of("-0123456789", at + name.size())));
        };
        EXPECT_NEAR(field("Pk lev dB"), -12.04, 0.05) << c;
        EXPECT_NEAR(field("RMS lev dB"), -15.05, 0.05) << c;
        // The tolerance grows with the frequency and is 5 percent on every channel, 12.5 of 250 Hz
        // on the first and 75 of 1500 Hz on the sixth. Neighbouring channels are 250 Hz apart and
        // cannot be confused.
        EXPECT_NEAR(field("Rough   frequency:"), 250.0 * (c + 1), 12.5 * (c + 1)) << c;
    }
}
