// Preprocessors: features, converter set-up, slicing of Process, input accounting, latency, the
// insert path with a test effect, a rate conversion against sox, and the generator preprocessor.

#include "MixerAPI.h"
#include "QZError.h"
#include "QZModule.h"
#include "QZModuleChain.h"
#include "QZPreprocessor.h"
#include "TestEffects.h"
#include "TestScratch.h"
#include "ToolOutput.h"
#include "TrackTestSupport.h"

#include <TestGenerator.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <numbers>
#include <vector>

namespace
{

using tracktest::ErrorText;

// Used both to register the component and to describe the module, so the two must stay the same
// value for the module to find its effect.
constexpr OSType kLatencyEffect = 'fxlt';

// The test gain, reporting a millisecond of latency.
class LatencyEffect : public testeffects::TestEffect
{
public:
    using TestEffect::TestEffect;
    // A value that is no whole number of frames at 44.1 kHz: 0.001 s is 44.1 frames, so the
    // latency tests can see the rounding up to 45.
    Float64 LatencySeconds() override { return 0.001; }
};

// Returns a new module that belongs to the caller. The tests take it out of the chain and then
// destroy it themselves.
QZModule* NewLatencyEffect()
{
    // The static makes the registration run once per process, however many tests ask for the
    // effect. Its result is kept, so a failed registration is reported on later calls as well.
    static const bool registered = [] {
        const ComponentDescription d = testeffects::Description(kLatencyEffect);
        return RegisterComponentWithNames(&d, AUEntry<LatencyEffect>, "Test latency", "A late gain")
            != nullptr;
    }();
    EXPECT_TRUE(registered);
    auto* module = new QZModule;
    module->SetDescription(testeffects::Description(kLatencyEffect));
    return module;
}

// Builds the formats from which the tests work out their byte counts: two channels of 32-bit float
// make 8 bytes per frame, two channels of 16-bit integer make 4.
AudioStreamBasicDescription Interleaved(
    UInt32 channels, Float64 rate, UInt32 type = kQZSamplesAreFloat, UInt16 bits = 32)
{
    AudioStreamBasicDescription format {};
    EXPECT_EQ(QZStreamFormatBuildDescription(channels, rate, type, false, true, bits, &format), noErr);
    return format;
}

// Reads one 32-bit converter property. On failure the expectation records the error and the result
// is the initial 0, unless the converter wrote something else.
UInt32 ConverterProperty(AudioConverterRef converter, AudioConverterPropertyID id)
{
    UInt32 value = 0;
    UInt32 size = sizeof value;
    EXPECT_EQ(AudioConverterGetProperty(converter, id, &size, &value), noErr);
    return value;
}

// Render notification that appends the start time and frame count of a slice to the vector passed
// as refCon. The vector must outlive the registration.
OSStatus RecordSlices(void* refCon, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* stamp, UInt32,
    UInt32 frames, AudioBufferList*)
{
    // A notification arrives before and after a render; taking only the one after it records a
    // slice once.
    if ((*flags & kAudioUnitRenderAction_PostRender) != 0)
        static_cast<std::vector<std::pair<Float64, UInt32>>*>(refCon)->emplace_back(
            stamp->mSampleTime, frames);
    return noErr;
}

TEST(Preprocessor, FeaturesChooseAPlainConverterOrAnInsertPath)
{
    // A marker address that is never dereferenced. It is still there after the refused call, which
    // shows that a failed create leaves the caller's pointer alone.
    QZPreprocessor* processor = reinterpret_cast<QZPreprocessor*>(0x1);
    EXPECT_EQ(QZPreprocessorCreate(0x10, &processor), -50);
    EXPECT_EQ(processor, reinterpret_cast<QZPreprocessor*>(0x1));

    ASSERT_EQ(QZPreprocessorCreate(0, &processor), noErr);
    // Without the insert feature there is no chain to hand out: the C function answers with a
    // status, while the method it stands beside raises an error whose text is the failed check.
    QZModuleChain* inserts = nullptr;
    EXPECT_EQ(QZPreprocessorGetInserts(processor, &inserts), -50);
    EXPECT_EQ(ErrorText([&] { processor->GetInserts(); }), "CheckFeatures(features)");
    EXPECT_EQ(processor->GetInputModule(), nullptr);
    EXPECT_EQ(QZPreprocessorDestroy(processor), noErr);

    ASSERT_EQ(QZPreprocessorCreate(0x3, &processor), noErr);
    EXPECT_EQ(QZPreprocessorGetInserts(processor, &inserts), noErr);
    EXPECT_NE(inserts, nullptr);
    EXPECT_NE(processor->GetInputModule(), nullptr);
    EXPECT_EQ(QZPreprocessorDestroy(processor), noErr);
}

TEST(Preprocessor, RatesDecideExtraFramesQualityAndPriming)
{
    // One input rate against a fixed 48 kHz output, with the extra input frames expected and the
    // status for a quality of 5. That quality is refused when a rate conversion is needed and
    // accepted when the rates are equal.
    struct Case {
        Float64 inputRate;
        UInt32 extraFrames;
        OSStatus qualityFiveStatus;
    };
    for (const Case& c : { Case { 44100.0, 16, -50 }, Case { 48000.0, 0, noErr } }) {
        // A fresh processor for each case, so that no converter setting carries over from the one
        // before.
        QZPreprocessor processor;
        processor.InitWithFeatures(0);
        const AudioStreamBasicDescription in = Interleaved(2, c.inputRate);
        const AudioStreamBasicDescription out = Interleaved(2, 48000.0);
        processor.SetFormats(&in, nullptr, &out);
        EXPECT_EQ(processor.GetExtraFrames(), c.extraFrames);
        EXPECT_EQ(QZPreprocessorSetSampleRateConverterQuality(&processor, 5), c.qualityFiveStatus);
        AudioConverterRef converter = processor.GetInputConverter();
        if (c.extraFrames == 0) {
            // Equal rates: quality and prime method stay the converter's own.
            const UInt32 quality = ConverterProperty(converter, kAudioConverterSampleRateConverterQuality);
            processor.SetQuality(2);
            EXPECT_EQ(ConverterProperty(converter, kAudioConverterPrimeMethod),
                UInt32(kConverterPrimeMethod_Normal));
            EXPECT_EQ(ConverterProperty(converter, kAudioConverterSampleRateConverterQuality), quality);
            continue;
        }
        EXPECT_EQ(
            ConverterProperty(converter, kAudioConverterPrimeMethod), UInt32(kConverterPrimeMethod_None));
        // SetFormats has already turned priming off. Turning it on again here means that the last
        // check passes only if SetQuality sets the prime method itself.
        const UInt32 normal = kConverterPrimeMethod_Normal;
        ASSERT_EQ(
            AudioConverterSetProperty(converter, kAudioConverterPrimeMethod, sizeof normal, &normal), noErr);
        processor.SetQuality(1);
        EXPECT_EQ(ConverterProperty(converter, kAudioConverterSampleRateConverterQuality), 64u);
        EXPECT_EQ(
            ConverterProperty(converter, kAudioConverterPrimeMethod), UInt32(kConverterPrimeMethod_None));
    }
}

TEST(Preprocessor, ProcessFillsTheOutputAndReportsTheInputConsumed)
{
    QZPreprocessor* processor = nullptr;
    ASSERT_EQ(QZPreprocessorCreate(0, &processor), noErr);
    const AudioStreamBasicDescription in = Interleaved(2, 48000.0);
    const AudioStreamBasicDescription out = Interleaved(2, 48000.0, kQZSamplesAreSignedInteger, 16);
    ASSERT_EQ(QZPreprocessorSetFormats(processor, &in, nullptr, &out), noErr);
    // A thousand frames more than the output needs, so that the consumed count differs from the
    // count offered: 32000 bytes go in and 24000 are reported back.
    std::vector<Float32> source(2 * 4000, 0.5f);
    std::vector<SInt16> dest(2 * 3000, 0);
    // Carries the bytes available into the call and the bytes consumed out of it, so it has to be
    // set again before the next call.
    UInt32 sourceBytes = UInt32(source.size() * 4);
    ASSERT_EQ(
        QZPreprocessorProcess(processor, 0.0, source.data(), &sourceBytes, dest.data(), 3000 * 4), noErr);
    EXPECT_EQ(sourceBytes, 3000u * 8);
    // The last sample of the 3000 stereo frames, which shows the output is filled to its end.
    // Float 0.5 scaled to 16 bits is 0.5 * 32768 = 16384.
    EXPECT_EQ(dest[5999], 16384);

    sourceBytes = 100 * 8; // far less than 3000 frames need
    EXPECT_EQ(QZPreprocessorProcess(processor, 0.0, source.data(), &sourceBytes, dest.data(), 3000 * 4),
        OSStatus(kAudioConverterErr_InvalidInputSize));
    EXPECT_EQ(sourceBytes, 100u * 8); // untouched on failure
    // The method itself, given no input for one 4-byte output frame, raises the same status, and
    // its text names the condition that output was left unfilled.
    EXPECT_EQ(ErrorText(
                  [&] {
                      UInt32 bytes = 0;
                      processor->Process(0.0, source.data(), &bytes, dest.data(), 4);
                  },
                  kAudioConverterErr_InvalidInputSize),
        "dstremaining == 0");
    QZPreprocessorDestroy(processor);
}

TEST(Preprocessor, FormatsWithoutWholeFramesAreRefusedBeforeAnythingChanges)
{
    QZPreprocessor processor;
    processor.InitWithFeatures(0);
    std::vector<Byte> bytes(64);
    UInt32 count = 64;
    // Processing needs formats first; until they are set the call is refused, even with buffers
    // and counts that look usable.
    EXPECT_EQ(
        QZPreprocessorProcess(&processor, 0.0, bytes.data(), &count, bytes.data(), 64), -50); // no formats

    const AudioStreamBasicDescription good = Interleaved(2, 48000.0);
    // Zero bytes per packet is how Core Audio marks packets of varying size, so byte counts cannot
    // be turned into frames. The second format lacks the frame size instead.
    AudioStreamBasicDescription variable = good;
    variable.mBytesPerPacket = 0;
    AudioStreamBasicDescription frameless = good;
    frameless.mBytesPerFrame = 0;
    // Each bad format is tried as output and as input, paired with a good one, so a check of one
    // side alone would not pass.
    for (const AudioStreamBasicDescription* bad : { &variable, &frameless }) {
        EXPECT_EQ(QZPreprocessorSetFormats(&processor, &good, nullptr, bad), -50);
        EXPECT_EQ(QZPreprocessorSetFormats(&processor, bad, nullptr, &good), -50);
    }
    // All the formats offered above run at 48 kHz, so 44100 here proves that not even the good
    // half of a refused pair was stored.
    EXPECT_EQ(processor.GetOutputFormat().mSampleRate, 44100.0); // still the canonical format
    EXPECT_EQ(processor.GetInputConverter(), nullptr);

    // Formats set again replace the converters.
    ASSERT_EQ(QZPreprocessorSetFormats(&processor, &good, nullptr, &good), noErr);
    // Unequal rates bring 16 extra frames where equal rates bring none, so the count shows that
    // the second call took effect.
    const AudioStreamBasicDescription slower = Interleaved(2, 44100.0);
    ASSERT_EQ(QZPreprocessorSetFormats(&processor, &slower, nullptr, &good), noErr);
    EXPECT_EQ(processor.GetExtraFrames(), 16u);
}

TEST(Preprocessor, InsertPathRendersTheChainInSlicesAndAddsItsLatency)
{
    // The developer tools' sequence: create, set formats, add an effect, process, remove, destroy.
    QZPreprocessor* processor = nullptr;
    ASSERT_EQ(QZPreprocessorCreate(kQZPreprocessorFeatureInsertsMask, &processor), noErr);
    const AudioStreamBasicDescription format = Interleaved(2, 44100.0);
    ASSERT_EQ(QZPreprocessorSetFormats(processor, &format, nullptr, &format), noErr);
    QZModuleChain* inserts = nullptr;
    ASSERT_EQ(QZPreprocessorGetInserts(processor, &inserts), noErr);
    QZModule* effect = NewLatencyEffect();
    ASSERT_EQ(QZModuleChainAddModule(inserts, effect), noErr);
    AudioUnit unit = nullptr;
    ASSERT_EQ(QZModuleGetAudioUnit(effect, &unit), noErr);
    // Half gain on a source of 0.5 gives the 0.25 checked below, a value that shows the audio
    // really went through the effect.
    ASSERT_EQ(AudioUnitSetParameter(unit, testeffects::kGain, kAudioUnitScope_Global, 0, 0.5f, 0), noErr);

    // The tail starts at -1 so that the 0 expected below must have been written by the call.
    Float64 latency = 0.0, tail = -1.0;
    ASSERT_EQ(QZPreprocessorGetLatencyAndTail(processor, &latency, &tail), noErr);
    EXPECT_EQ(latency, 45.0); // 44.1 frames, rounded up
    EXPECT_EQ(tail, 0.0);
    // At least one result has to be asked for. Leaving out the tail alone is allowed, as the
    // streaming test does.
    EXPECT_EQ(QZPreprocessorGetLatencyAndTail(processor, nullptr, nullptr), -50);

    std::vector<std::pair<Float64, UInt32>> slices;
    // The last module of the chain is the one watched, so the slices recorded are those in which
    // the whole chain is rendered.
    AudioUnit tailUnit = inserts->GetTailModule()->GetUnit();
    ASSERT_EQ(AudioUnitAddRenderNotify(tailUnit, RecordSlices, &slices), noErr);
    std::vector<Float32> source(2 * 3000, 0.5f), dest(2 * 3000, 0.0f);
    UInt32 sourceBytes = UInt32(source.size() * 4);
    // The start time has a fraction on purpose: the first slice is stamped 100.0, not 100.7.
    ASSERT_EQ(
        QZPreprocessorProcess(processor, 100.7, source.data(), &sourceBytes, dest.data(), 3000 * 8), noErr);
    // 3000 frames split into 1024 + 1024 + 952, each slice starting where the one before ended:
    // 100 + 1024 = 1124, and 1124 + 1024 = 2148.
    const std::vector<std::pair<Float64, UInt32>> expected { { 100.0, 1024 }, { 1124.0, 1024 },
        { 2148.0, 952 } };
    EXPECT_EQ(slices, expected);
    EXPECT_FLOAT_EQ(dest[5999], 0.25f);
    EXPECT_EQ(sourceBytes, 3000u * 8);
    // The callback holds a pointer to the local vector, so it is taken off before anything else
    // can render or the vector goes away.
    EXPECT_EQ(AudioUnitRemoveRenderNotify(tailUnit, RecordSlices, &slices), noErr);

    EXPECT_EQ(QZPreprocessorReset(processor), noErr);
    // The effect leaves the chain before it is destroyed, and both happen before the processor
    // that holds the chain is destroyed.
    EXPECT_EQ(QZModuleChainRemoveModule(inserts, effect), noErr);
    EXPECT_EQ(QZModuleDestroy(effect), noErr);
    EXPECT_EQ(QZPreprocessorDestroy(processor), noErr);
}

// A 1 kHz sine at 44.1 kHz converted to 48 kHz, against sox's very-high-quality rate effect.
TEST(Preprocessor, RateConversionMatchesSox)
{
    // One second of input, so sox should return about 48000 frames.
    constexpr UInt32 kInputFrames = 44100;
    std::vector<Float32> sine(kInputFrames);
    for (UInt32 i = 0; i < kInputFrames; ++i)
        sine[i] = Float32(0.5 * std::sin(2.0 * std::numbers::pi * 1000.0 * i / 44100.0));
    lwtest::ScratchDir scratch;
    const auto path = (scratch / "sine.f32").string();
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before sox opens it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(sine.data()), sine.size() * 4);
    const auto reference = lwtest::samplesOf<Float32>(
        lwtest::commandOutput("sox -t raw -r 44100 -e floating-point -b 32 -c 1 '" + path
            + "' -t f32 -L - rate -v 48000 2>/dev/null"));
    // With sox's messages discarded, a missing or failing sox shows up here as too few samples,
    // before the comparison indexes the reference.
    ASSERT_GT(reference.size(), 47000u);

    QZPreprocessor processor;
    processor.InitWithFeatures(0);
    const AudioStreamBasicDescription in = Interleaved(1, 44100.0);
    const AudioStreamBasicDescription out = Interleaved(1, 48000.0);
    processor.SetFormats(&in, nullptr, &out);
    processor.SetQuality(2);
    // Fewer frames than the second of input could give: 46000 at 48 kHz stand for about 42263
    // input frames, which leaves the converter spare input for its filter.
    std::vector<Float32> converted(46000);
    UInt32 bytes = kInputFrames * 4;
    processor.Process(0.0, sine.data(), &bytes, converted.data(), UInt32(converted.size() * 4));

    // Without priming the output starts with the converter's delay: find it, then compare.
    auto errorAt = [&](UInt32 lag, UInt32 from, UInt32 to) {
        // Largest difference over a range of reference frames, with the output read lag frames
        // later. The furthest index used is 39999 + 1999 = 41998, inside the 46000 converted.
        double worst = 0.0;
        for (UInt32 i = from; i < to; ++i)
            worst = std::max(worst, std::abs(double(converted[i + lag]) - reference[i]));
        return worst;
    };
    // Tries each delay on a short window away from the start. The strict comparison keeps the
    // earliest of equal candidates, which matters for a sine that repeats every 48 output frames.
    UInt32 lag = 0;
    for (UInt32 candidate = 1; candidate < 2000; ++candidate)
        if (errorAt(candidate, 2000, 2200) < errorAt(lag, 2000, 2200))
            lag = candidate;
    const double best = errorAt(lag, 2000, 40000);
    EXPECT_LT(best, 1e-4);
}

// A client converting as it goes: each call brings 1 to 4096 new frames, hands over all it has not
// had consumed yet, and asks for the output that input stands for less the extra frames. A
// thousand calls each way between 44.1 and 48 kHz all succeed, and after the reported latency
// the output is sox's conversion of the whole input, without a seam, through an empty insert chain
// too.
TEST(Preprocessor, StreamingAtAnotherRateWithOnlyTheExtraFramesSpareNeverFails)
{
    struct Case {
        Float64 from, to;
        UInt32 features;
    };
    // Up, down, and up again with the insert feature on but no effect added, which must give the
    // same quality as the plain converter.
    for (const Case& k : { Case { 44100.0, 48000.0, 0 }, Case { 48000.0, 44100.0, 0 },
             Case { 44100.0, 48000.0, kQZPreprocessorFeatureInsertsMask } }) {
        SCOPED_TRACE(testing::Message() << k.from << " to " << k.to << " features " << k.features);
        std::vector<UInt32> sizes(1000);
        size_t total = 0;
        for (size_t i = 0; i < sizes.size(); ++i) {
            // The first twenty calls bring 1 to 3 frames, so going from 44.1 to 48 kHz the first
            // eight (15 frames in all) stay within the 16 extra frames and ask for no output.
            // Later sizes are scattered over 1 to 4096 by a fixed multiplication, the same on
            // every run.
            sizes[i] = i < 20 ? UInt32(1 + i % 3) : 1 + UInt32((i * 2654435761u) >> 7) % 4096;
            total += sizes[i];
        }
        // The whole signal is computed at once, so its phase runs on across calls and any seam
        // comes from the conversion. Both tones lie below 22050 Hz and survive in either
        // direction; their peaks add up to at most 0.6.
        std::vector<Float32> input(total);
        for (size_t i = 0; i < total; ++i)
            input[i] = Float32(0.4 * std::sin(2.0 * std::numbers::pi * 997.0 * double(i) / k.from)
                + 0.2 * std::sin(2.0 * std::numbers::pi * 15000.0 * double(i) / k.from));

        QZPreprocessor* processor = nullptr;
        ASSERT_EQ(QZPreprocessorCreate(k.features, &processor), noErr);
        const AudioStreamBasicDescription in = Interleaved(1, k.from), out = Interleaved(1, k.to);
        ASSERT_EQ(QZPreprocessorSetFormats(processor, &in, nullptr, &out), noErr);
        ASSERT_EQ(QZPreprocessorSetSampleRateConverterQuality(processor, 2), noErr);
        const UInt32 extra = processor->GetExtraFrames();
        std::vector<Float32> converted;
        converted.reserve(size_t(double(total) * k.to / k.from) + 1);
        // Room for the largest request: 4096 new frames going from 44.1 to 48 kHz stand for about
        // 4458 output frames.
        std::vector<Float32> piece(8192);
        // Frames that have arrived so far and frames the processor reported as used; the
        // difference is what the next call offers again.
        size_t given = 0, consumed = 0;
        for (size_t call = 0; call < sizes.size(); ++call) {
            given += sizes[call];
            // Worked out from the running total, not from this call's frames, so rounding does not
            // add up over a thousand calls. The test against extra keeps the unsigned subtraction
            // from wrapping at the start.
            const double stands = std::floor(double(given > extra ? given - extra : 0) * k.to / k.from);
            const auto wanted = UInt32(std::max(0.0, stands - double(converted.size())));
            ASSERT_LE(wanted, piece.size());
            UInt32 bytes = UInt32((given - consumed) * 4);
            // The time stamp is the number of output frames made so far, so successive calls form
            // one continuous timeline.
            ASSERT_EQ(QZPreprocessorProcess(processor, Float64(converted.size()), input.data() + consumed,
                          &bytes, piece.data(), wanted * 4),
                noErr)
                << "call " << call;
            // The call has replaced the offered byte count with the consumed one; a mono float
            // frame is 4 bytes.
            consumed += bytes / 4;
            // Only the frames asked for are new; the rest of the buffer may hold output from
            // earlier calls.
            converted.insert(converted.end(), piece.begin(), piece.begin() + wanted);
        }
        Float64 latency = 0;
        ASSERT_EQ(QZPreprocessorGetLatencyAndTail(processor, &latency, nullptr), noErr);
        QZPreprocessorDestroy(processor);

        lwtest::ScratchDir scratch;
        const auto path = (scratch / "in.f32").string();
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(input.data()), std::streamsize(input.size() * 4));
        // A second of silence first, cut from the output: sox's conversion of a signal that starts
        // out of silence, as the preprocessor's does.
        const auto reference
            = lwtest::samplesOf<Float32>(lwtest::commandOutput("sox -t raw -r " + std::to_string(int(k.from))
                + " -e floating-point -b 32 -c 1 '" + path + "' -t f32 -L - pad 1 rate -v "
                + std::to_string(int(k.to)) + " trim " + std::to_string(int(k.to)) + "s 2>/dev/null"));
        // The reported latency counts output frames, so it serves directly as the offset between
        // the converted signal and the reference.
        const auto lag = size_t(latency);
        // Requires more than a second of output after the latency, and a reference long enough for
        // every index the loop below uses.
        ASSERT_GT(converted.size(), lag + k.to);
        ASSERT_GE(reference.size(), converted.size() - lag);
        double energy = 0, error = 0, worst = 0;
        // Until the latency has passed, the output must be exact silence, so a latency reported
        // too long fails here.
        for (size_t i = 0; i < lag; ++i)
            ASSERT_EQ(converted[i], 0.0f) << i;
        for (size_t i = lag; i < converted.size(); ++i) {
            const double e = double(converted[i]) - reference[i - lag];
            energy += double(reference[i - lag]) * reference[i - lag];
            error += e * e;
            worst = std::max(worst, std::fabs(e));
        }
        // The error energy may be at most 1e-10 of the signal's, which is 100 dB. The small floor
        // avoids dividing by zero on a perfect match, and the peak limit catches a single click
        // that the sum over the whole signal could hide.
        EXPECT_GE(10.0 * std::log10(energy / std::max(error, 1e-30)), 100.0);
        EXPECT_LT(worst, 1e-4);
    }
}

// --- generator preprocessor
// ---------------------------------------------------------------------------------

class GeneratorPreprocessor : public testing::Test
{
protected:
    // Only the generator is made here; each test creates its own preprocessor because the features
    // differ.
    void SetUp() override
    {
        generator = new QZModule;
        generator->SetDescription(lwtest::generatorDescription());
    }
    // The preprocessor goes first because it was created around the generator. The generator
    // remains the fixture's to destroy.
    void TearDown() override
    {
        QZGeneratorPreprocessorDestroy(preprocessor);
        QZModuleDestroy(generator);
    }
    // Reaches the generator object behind the module's audio unit, where the tests read the stamps
    // and frame counts it recorded. The cast relies on the component's instance storage being that
    // object.
    lwtest::Generator& Unit() const
    {
        return *reinterpret_cast<lwtest::Generator*>(GetComponentInstanceStorage(generator->GetUnit()));
    }
    QZModule* generator = nullptr;
    QZGeneratorPreprocessor* preprocessor = nullptr;
};

TEST_F(GeneratorPreprocessor, ProcessRendersSlicesOfAtMost1024Frames)
{
    ASSERT_EQ(QZGeneratorPreprocessorCreate(0, generator, &preprocessor), noErr);
    QZModuleChain* inserts = nullptr;
    EXPECT_EQ(QZGeneratorPreprocessorGetInserts(preprocessor, &inserts), -50);
    EXPECT_EQ(preprocessor->GetLatencyFrames(), 0u);
    const AudioStreamBasicDescription format = Interleaved(2, 48000.0, kQZSamplesAreSignedInteger, 16);
    ASSERT_EQ(QZGeneratorPreprocessorSetFormat(preprocessor, &format), noErr);

    // 5000 samples are 2500 stereo frames or 10000 bytes, so the clock moves from 300 to 2800.
    std::vector<SInt16> pcm(5000);
    ASSERT_EQ(QZGeneratorPreprocessorProcess(preprocessor, 300.0, pcm.data(), 10000), noErr);
    EXPECT_EQ(preprocessor->GetCurrentTime(), 2800.0);
    lwtest::Generator& unit = Unit();
    // Stops the test unless three renders were recorded, since the loop below reads three entries.
    ASSERT_EQ(unit.stampCount.load(), 3u);
    const UInt32 frames[] = { 1024, 1024, 452 }; // 4096, 4096 and 1808 bytes
    const Float64 times[] = { 300.0, 1324.0, 2348.0 };
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(unit.stampFrames[i], frames[i]);
        EXPECT_EQ(unit.stamps[i].mSampleTime, times[i]);
    }
    EXPECT_EQ(pcm[4999], 16384); // the generator's level 0.5

    // A request for no bytes still moves the clock to the given time, but the generator is not
    // rendered: its count stays at 3.
    ASSERT_EQ(QZGeneratorPreprocessorProcess(preprocessor, 9000.0, pcm.data(), 0), noErr);
    EXPECT_EQ(preprocessor->GetCurrentTime(), 9000.0);
    EXPECT_EQ(unit.stampCount.load(), 3u);
    EXPECT_EQ(QZGeneratorPreprocessorReset(preprocessor), noErr);
}

TEST_F(GeneratorPreprocessor, ChainAddsItsLatencyAndUnservableFormatsAreRefused)
{
    ASSERT_EQ(
        QZGeneratorPreprocessorCreate(kQZPreprocessorFeatureInsertsMask, generator, &preprocessor), noErr);
    QZModuleChain* inserts = nullptr;
    ASSERT_EQ(QZGeneratorPreprocessorGetInserts(preprocessor, &inserts), noErr);
    std::vector<Byte> data(16);
    EXPECT_EQ(QZGeneratorPreprocessorProcess(preprocessor, 0.0, data.data(), 16), -50); // no format yet

    AudioStreamBasicDescription compressed = Interleaved(2, 44100.0);
    compressed.mBytesPerPacket = 0;
    EXPECT_EQ(QZGeneratorPreprocessorSetFormat(preprocessor, &compressed), -50);
    const AudioStreamBasicDescription format = Interleaved(2, 44100.0);
    // The chain's latency is reported in frames, so the 45 expected below depends on this 44.1 kHz
    // format: 0.001 s is 44.1 frames, rounded up.
    ASSERT_EQ(QZGeneratorPreprocessorSetFormat(preprocessor, &format), noErr);
    QZModule* effect = NewLatencyEffect();
    ASSERT_EQ(QZModuleChainAddModule(inserts, effect), noErr);
    EXPECT_EQ(preprocessor->GetLatencyFrames(), 45u);
    EXPECT_EQ(preprocessor->GetTailFrames(), 0u);
    // 100 stereo float frames, 800 bytes. The effect's gain is not touched here, and the
    // generator's 0.5 is expected to come through unchanged.
    std::vector<Float32> out(2 * 100);
    ASSERT_EQ(QZGeneratorPreprocessorProcess(preprocessor, 0.0, out.data(), 800), noErr);
    EXPECT_FLOAT_EQ(out[199], 0.5f);
    // TearDown knows nothing of this effect, so it is removed and destroyed here while the chain
    // still exists.
    EXPECT_EQ(QZModuleChainRemoveModule(inserts, effect), noErr);
    EXPECT_EQ(QZModuleDestroy(effect), noErr);
}

} // namespace
