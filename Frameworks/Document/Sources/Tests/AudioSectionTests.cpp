// Core sections: durations, offsets and their wrapping, takes, the channel window (also from
// hostile archives), pitch, selection, copies, the reading context and the feeder's reads while
// the main thread replaces what they read.

#include "SectionTestSupport.h"

#include "CAudioSection.h"
#include "CEnvelopePoint.h"
#include "CPattern.h"
#include "CRowInstance.h"

#include <AllocationCounter.h>
#include <CException.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <thread>

using loop::CAudioSection;
using loop::CAudioSectionRef;
using loop::IAudioSource;
using namespace doctest;

namespace
{

// The defaults give a section at beat 0 that lasts four beats. Tests of the channel window pass
// their own limit, where -1 stands for no limit.
CAudioSectionRef sectionOf(const FakeAudioSourceRef& source, double position = 0.0, double duration = 4.0,
    std::int32_t limit = CAudioSection::kDefaultMaxPlaybackChannels)
{
    return CAudioSectionRef(new CAudioSection(loop::IAudioSourceRef(source), position, duration, limit));
}

// The section placed in a row instance of model, so that it converts through it.
struct PlacedSection {
    explicit PlacedSection(const CAudioSectionRef& placed)
        : section(placed)
    {
        // The model goes to the row instance before the section is appended, so the section joins
        // an owner that can already convert for it.
        rows->setModel(timed.model);
        rows->appendObject(loop::CSequencedObjectRef(section));
    }
    TimedModel timed;
    // Members are destroyed in reverse order of declaration, so the row instance goes before the
    // model it was given. Keep it declared after timed.
    loop::CRowInstanceRef rows { new loop::CRowInstance() };
    CAudioSectionRef section;
};

} // namespace

TEST(AudioSection, DurationsAndOffsetsAreFlooredAndLoopOffsetsWrap)
{
    const auto loop4 = fakeSource(IAudioSource::kSourceTypeLoop, 4.0);
    const auto empty = fakeSource(IAudioSource::kSourceTypeLoop, 0.0, 0.0);

    struct Case {
        const char* name;
        FakeAudioSourceRef source;
        float speed;
        double offset;
        bool allowNegative;
        double stored;
    };
    // At speed 2 the four beats of loop4 pass in two, so 5.0 goes back by two lengths to 1.0. An
    // offset of 2.0 is exactly one length and stays 2.0 instead of folding to 0, so only offsets
    // beyond the length wrap.
    const Case cases[] = {
        { "negative raised to 0", loop4, 1.0f, -2.0, false, 0.0 },
        { "negative allowed", loop4, 1.0f, -2.0, true, -2.0 },
        { "past the length at speed 2 wraps", loop4, 2.0f, 5.0, false, 1.0 },
        { "at the length stays", loop4, 2.0f, 2.0, false, 2.0 },
        { "no length: stored as given", empty, 1.0f, 5.0, false, 5.0 },
        { "no source: stored as given", FakeAudioSourceRef(), 1.0f, 7.5, false, 7.5 },
    };
    for (const Case& c : cases) {
        const CAudioSectionRef section
            = c.source ? sectionOf(c.source) : CAudioSectionRef(new CAudioSection());
        // The speed is set first because the length by which an offset wraps depends on the speed
        // in force when the offset is stored.
        section->setSpeedMultiplier(c.speed);
        if (c.allowNegative)
            section->setOffsetAllowingNegativeOffset(c.offset);
        else
            section->setOffset(c.offset);
        EXPECT_EQ(section->offset(), c.stored) << c.name;
        // A floating-point remainder by a length of zero is NaN, so this guards the rows with no
        // length and with no source.
        EXPECT_TRUE(std::isfinite(section->offset())) << c.name;
    }

    // The floor of 0.03 holds in the constructor as well as in the setters, and is the same number
    // in beats and in seconds.
    const CAudioSectionRef section = sectionOf(empty, 0.0, 0.01);
    EXPECT_EQ(section->duration(), 0.03);
    section->setDuration(0.01);
    EXPECT_EQ(section->duration(), 0.03);
    section->setDurationSeconds(0.0);
    EXPECT_EQ(section->durationSeconds(), 0.03);
    section->setOffsetSeconds(3.0); // no length in seconds: nothing to wrap by
    EXPECT_EQ(section->offsetSeconds(), 3.0);
    // A speed of zero is replaced by 1 and not kept, so a length divided by the speed stays
    // finite.
    section->setSpeedMultiplier(0.0f);
    EXPECT_EQ(section->speedMultiplier(), 1.0f);
}

TEST(AudioSection, TheModeFollowsTheSourceType)
{
    // Each pair is a source type and the mode expected for it. Types 0 and 1 map crosswise, 2 maps
    // to itself, and the unknown type 7 gets the same mode as type 0.
    const std::pair<std::uint8_t, std::uint8_t> cases[] = { { 0, 1 }, { 1, 0 }, { 2, 2 }, { 7, 1 } };
    for (const auto& [type, mode] : cases)
        EXPECT_EQ(sectionOf(fakeSource(type))->mode(), mode) << int(type);
    EXPECT_EQ(CAudioSection().mode(), CAudioSection::kModeLoop);
}

TEST(AudioSection, OneShotBeatsFollowTheSecondsOnceAModelOwnsThem)
{
    const CAudioSectionRef section
        = sectionOf(fakeSource(IAudioSource::kSourceTypeOneShot, 0.0, 10.0), 2.0, 4.0);
    // This sets the length to one second but leaves the four beats as they are, since there is no
    // tempo yet to convert with. Beats and seconds stay two separate stored values until the
    // section is placed.
    section->makeOneShot(1.0);
    section->setOffsetSeconds(0.5);
    section->setOffset(3.0); // no model yet: only the beats
    EXPECT_EQ(section->duration(), 4.0);
    EXPECT_EQ(section->offset(), 3.0);
    EXPECT_EQ(section->offsetSeconds(), 0.5);

    // From here the seconds decide and the stored beats give way: 1 second reads as 2 beats
    // instead of 4, 0.5 seconds as 1 beat instead of 3, and the end is 2 + 2 = 4.
    PlacedSection placed(section); // 120 bpm: two beats a second
    EXPECT_DOUBLE_EQ(section->duration(), 2.0);
    EXPECT_DOUBLE_EQ(section->offset(), 1.0);
    EXPECT_DOUBLE_EQ(section->endPosition(), 4.0);
    // With an owner, a setter in beats converts the other way and stores seconds: 6 beats at two a
    // second are 3 seconds.
    section->setDuration(6.0);
    EXPECT_DOUBLE_EQ(section->durationSeconds(), 3.0);
    section->setOffset(1.0);
    EXPECT_DOUBLE_EQ(section->offsetSeconds(), 0.5);
    section->setOffset(4.0, placed.timed.model.get());
    EXPECT_DOUBLE_EQ(section->offsetSeconds(), 2.0);
    // A null model passed explicitly is refused, even though the section's owner has a model that
    // could have been used.
    EXPECT_THROW(section->setDuration(2.0, nullptr), rurize::CException);
}

TEST(AudioSection, AOneShotsBeatsAreConvertedAgainOnlyWhenWhatTheyComeFromChanges)
{
    const CAudioSectionRef section
        = sectionOf(fakeSource(IAudioSource::kSourceTypeOneShot, 0.0, 10.0), 2.0, 4.0);
    section->makeOneShot(1.0);
    PlacedSection placed(section);
    // A tempo change is recorded only for a model with a main pattern.
    placed.timed.model->appendPattern(loop::CPatternRef(new loop::CPattern()));
    // Both steps are needed: the new value goes into the first point of the tempo map, then the
    // model is told to take the map up again. The cast is unchecked, so object 0 of the map has to
    // be an envelope point.
    const auto setTempo = [&](float tempo) {
        static_cast<loop::CEnvelopePoint*>(placed.timed.map->objectAtIndex(0).get())->setValue(tempo);
        placed.timed.model->updateTempoMap();
    };

    struct Case {
        const char* name;
        std::function<void()> change;
        bool converts;
        double beats;
    };
    // The rows build on one another, as one section and one tempo map run through them all, so
    // their order matters. One second is 2 beats at 120 bpm and 1 beat at 60, and two seconds at
    // 60 are 2 beats again. Setting an equal tempo still converts, so it is the recorded change
    // that counts and not the value. Leaving one-shot mode keeps the last beats without
    // converting.
    const Case cases[] = {
        { "first read", [] {}, true, 2.0 },
        { "nothing changed", [] {}, false, 2.0 },
        { "the tempo halves", [&] { setTempo(60.0f); }, true, 1.0 },
        { "read again", [] {}, false, 1.0 },
        { "the start moves", [&] { section->setPosition(3.0); }, true, 1.0 },
        { "the seconds change", [&] { section->setDurationSeconds(2.0); }, true, 2.0 },
        { "the same tempo set again", [&] { setTempo(60.0f); }, true, 2.0 },
        { "the mode leaves one-shot", [&] { section->setMode(CAudioSection::kModeLoop); }, false, 2.0 },
    };
    for (const Case& c : cases) {
        c.change();
        // Reading the position before the count is taken keeps that conversion out of the
        // difference checked below.
        section->position(); // a start kept in seconds converts on its own
        const std::uint64_t before = placed.timed.mapper->numberOfTempoConversions();
        // This first read may cost one conversion. The end position read after it has to reuse the
        // result, or the difference would be 2.
        EXPECT_DOUBLE_EQ(section->duration(), c.beats) << c.name;
        EXPECT_DOUBLE_EQ(section->endPosition(), section->position() + c.beats) << c.name;
        EXPECT_EQ(placed.timed.mapper->numberOfTempoConversions() - before, c.converts ? 1u : 0u) << c.name;
    }
}

TEST(AudioSection, TakesAtZeroTwoAndFiveSeconds)
{
    const auto source = fakeSource(IAudioSource::kSourceTypeOneShot, 0.0, 10.0);
    source->takeStarts = { 0.0, 2.0, 5.0 };
    const CAudioSectionRef section = sectionOf(source);
    // The takes begin at 0, 2 and 5 seconds, so 3.0 lies in take 1, one second after its start.
    section->setOffsetSeconds(3.0);
    EXPECT_EQ(section->currentTake(), 1);
    // Changing the take keeps the distance from the take's start: 3 - 2 = 1 second, so take 2
    // begins playing at 5 + 1 = 6.
    section->setCurrentTake(2);
    EXPECT_EQ(section->offsetSeconds(), 6.0);
    // There is no take 3, so the request leaves the offset alone.
    section->setCurrentTake(3);
    EXPECT_EQ(section->offsetSeconds(), 6.0);
    // An offset before the first start belongs to no take and answers -1, while a section without
    // a source answers 0.
    section->setOffsetSeconds(-1.0);
    EXPECT_EQ(section->currentTake(), -1);
    EXPECT_EQ(CAudioSection().currentTake(), 0);
}

TEST(AudioSection, TheChannelRuleKeepsTheWindowInsideTheSource)
{
    struct Case {
        std::uint32_t channels;
        std::int32_t limit;
        std::int32_t count, first;
        std::int32_t wantCount, wantFirst;
    };
    // A count of -1 means no window. Asking for 4 of 2 channels drops the window. For 2 channels
    // from 1 the window would end at 3, past the source, so the first channel goes back to 0.
    // Eight channels under a limit of 6 get a window of 6 even when none was asked for. In the
    // last row first + count exceeds 32 bits, so the fit can't be judged by that sum in 32 bits;
    // the first channel becomes 0, not the highest that would fit.
    const Case cases[] = {
        { 2, 6, 4, 0, -1, -1 },
        { 2, 6, 1, 1, 1, 1 },
        { 2, 6, 2, 1, 2, 0 },
        { 2, 6, 1, -1, 1, 0 },
        { 8, 6, -1, -1, 6, 0 },
        { 8, -1, -1, -1, -1, -1 },
        { 8, -1, 2, 6, 2, 6 },
        // Hostile values from archives count as -1.
        { 2, 6, -7, -1, -1, -1 },
        { 8, 6, -100, -1, 6, 0 },
        { 2, 6, 1, -9, 1, 0 },
        { 8, -1, 2, INT32_MIN, 2, 0 },
        { 8, -1, INT32_MAX, 3, -1, -1 },
        { 8, -1, 3, INT32_MAX, 3, 0 },
    };
    for (const Case& c : cases) {
        const CAudioSectionRef section = sectionOf(fakeSource(0, 4.0, 2.0, c.channels), 0.0, 4.0, c.limit);
        section->setPlaybackChannels(c.count, c.first);
        std::int32_t count = 0, first = 0;
        // The return value says whether there is a window. Both outputs are written as -1 when
        // there is none, which the zeros they start with would not match.
        EXPECT_EQ(section->getPlaybackChannels(count, first), c.wantCount != -1);
        EXPECT_EQ(std::pair(count, first), std::pair(c.wantCount, c.wantFirst))
            << c.channels << " channels, limit " << c.limit << ", asked " << c.count << "/" << c.first;
    }

    // Offline, or without a source, the request is kept (never below -1).
    const auto offline = fakeSource(0, 4.0, 2.0, 2);
    offline->offline = true;
    const CAudioSectionRef section = sectionOf(offline);
    // More channels than the source has would drop the window in the first row above. Here 5
    // stands although the source has two, and just the first channel is raised, from -3 to -1.
    section->setPlaybackChannels(5, -3);
    std::int32_t count = 0, first = 0;
    section->getPlaybackChannels(count, first);
    EXPECT_EQ(std::pair(count, first), std::pair(5, -1));
}

TEST(AudioSection, PitchFromTransposeAndKey)
{
    // 2 ** (n / 12) in single precision.
    struct Case {
        float transpose;
        std::int16_t root;
        std::int32_t key;
        float ratio;
    };
    // The key is a pitch class, and the step from the root's own class is the nearest one, between
    // -6 and +5. Root 60 is class 0, so key 7 is reached by -5 and not +7, and the tie at key 6
    // goes down. Root 62 is class 2, so key 7 is +5. The transposition is cut toward zero: 1.7
    // counts as 1 and -1.7 as -1.
    const Case cases[] = {
        { 0.0f, 60, 7, 0.74915355f }, // -5
        { 0.0f, 60, 6, 0.70710677f }, // -6
        { 0.0f, 60, 0, 1.0f }, { 1.7f, 60, 0, 1.0594631f }, // +1
        { -1.7f, 60, 0, 0.94387430f }, // -1
        { 0.0f, 62, 7, 1.3348398f }, // +5
        { 0.0f, 0, 9, 1.0f }, // no key: as recorded
        { 1.7f, 0, 9, 1.0594631f }, // no key, transposed +1
    };
    for (const Case& c : cases) {
        const auto source = fakeSource(0);
        source->rootNote = c.root;
        const CAudioSectionRef section = sectionOf(source);
        section->setTranspose(c.transpose);
        EXPECT_FLOAT_EQ(section->pitchAt(0.0, c.key), c.ratio)
            << c.transpose << " " << c.root << " " << c.key;
    }
}

TEST(AudioSection, SelectionIsClippedToTheSectionAndCountedInSourceFrames)
{
    const CAudioSectionRef section = sectionOf(fakeSource(0, 8.0, 4.0), 2.0, 4.0);
    // The section covers beats 2 to 6. A range wholly outside it and a range whose end precedes
    // its start both become the empty range 0..0.
    const std::tuple<double, double, double, double> cases[]
        = { { 1, 9, 2, 6 }, { 7, 9, 0, 0 }, { 3, 5, 3, 5 }, { 5, 3, 0, 0 } };
    for (const auto& [start, end, wantStart, wantEnd] : cases) {
        section->setSelectedRange(start, end);
        EXPECT_EQ(section->selectedRange(), std::pair(wantStart, wantEnd)) << start << ".." << end;
    }

    section->setSelectedRange(3.0, 5.0);
    using Frames = std::pair<std::int64_t, std::int64_t>;
    EXPECT_EQ(section->selectedFrameRange(), Frames(0, 0)); // no model
    PlacedSection placed(section); // 120 bpm
    // The pair is a start and a length, not a start and an end. Beat 3 is one beat into the
    // section, half a second or 22050 frames, and the selection's two beats last one second or
    // 44100 frames. An end would be 66150.
    EXPECT_EQ(section->selectedFrameRange(), Frames(22050, 44100));
}

TEST(AudioSection, CopiesKeepCustomFadesOnlyAndShareTheUUID)
{
    const CAudioSectionRef section = sectionOf(fakeSource(0));
    section->setFadeIn(1.0);
    section->setFadeOut(2.0);
    section->setHasCustomFadeOut(true);
    CFTypeRef history = CFStringCreateWithCString(nullptr, "history", kCFStringEncodingUTF8);
    section->setItemHistory(history);
    (void)section->fileContext();

    const CAudioSectionRef copy(new CAudioSection(*section));
    EXPECT_EQ(copy->fadeIn(), 0.0);
    EXPECT_EQ(copy->fadeOut(), 2.0);
    // The references are compared by address: the copy holds the very same UUID object, not an
    // equal one.
    EXPECT_EQ(copy->uuid().get(), section->uuid().get());
    EXPECT_EQ(copy->itemHistory(), history);
    // One retain belongs to the creating call above, one to the section and one to its copy.
    EXPECT_EQ(CFGetRetainCount(history), 3);
    loop::CAudioSection::CFeederReadScope read(*copy);
    // The original has made its context by now, so null here shows that a copy starts without one
    // and doesn't share it.
    EXPECT_EQ(read.fileContext(), nullptr);
    CFRelease(history);

    copy->assignNewUUID();
    EXPECT_NE(copy->uuid().get(), section->uuid().get());
    // The setter accepts an empty reference; it is the next read of the UUID that throws.
    copy->setUUID(rurize::CUUIDRef());
    EXPECT_THROW(copy->uuid(), rurize::CException);
}

TEST(AudioSection, TheContextIsMadeOnceAndPrefetchesWithTheDeadline)
{
    const auto source = fakeSource(IAudioSource::kSourceTypeLoop);
    const CAudioSectionRef section = sectionOf(source);
    {
        // The inner block ends this read before the same thread goes on to make the context.
        loop::CAudioSection::CFeederReadScope read(*section);
        EXPECT_EQ(read.fileContext(), nullptr); // the render side never makes it
    }
    section->prefetch(100, 50, 0);
    section->prefetch(200, 10, 123456789);
    // Two prefetches leave a single entry, so the first made the context and the second reused it.
    ASSERT_EQ(source->data->kinds, std::vector<std::uint32_t> { loop::IFileData::kMemoryContext });
    auto* context = static_cast<RecordingFileContext*>(section->fileContext().get());
    ASSERT_EQ(context->calls.size(), 2u);
    EXPECT_EQ(context->calls[0].startFrame, 100);
    EXPECT_EQ(context->calls[0].frameCount, 50);
    EXPECT_EQ(context->calls[0].flags, 0u);
    EXPECT_EQ(context->calls[0].deadline, 0u);
    EXPECT_EQ(context->calls[1].deadline, 123456789u);

    // A one-shot gets a converting context; a reset makes a new one.
    section->setMode(CAudioSection::kModeOneShot);
    section->resetPlaybackContext();
    section->prefetch(0, 1, 0);
    EXPECT_EQ(source->data->kinds, (std::vector<std::uint32_t> { 1, 0 }));

    // A source without data is an error and throws, while a section with no source at all answers
    // a null context.
    source->data = nullptr;
    section->resetPlaybackContext();
    EXPECT_THROW(section->fileContext(), rurize::CException);
    EXPECT_EQ(CAudioSection().fileContext().get(), nullptr);
}

// A loop is read decoded in memory, anything else through a converting context: a section that
// becomes a loop or stops being one makes its next context of the new kind.
TEST(AudioSection, AModeChangeToOrFromLoopMakesTheNextContextOfTheNewKind)
{
    constexpr auto kMemory = loop::IFileData::kMemoryContext;
    constexpr auto kConverting = loop::IFileData::kConvertingContext;
    struct Case {
        const char* name;
        std::uint8_t sourceType;
        std::function<void(CAudioSection&)> change;
        std::vector<std::uint32_t> kinds;
    };
    // The kinds list the contexts in the order they were made. One entry means the change kept the
    // context, two mean that it was replaced. The third mode reads through the same kind as
    // one-shot, so that change keeps it.
    const Case cases[] = {
        { "one-shot made a loop", IAudioSource::kSourceTypeOneShot,
            [](CAudioSection& s) { s.setMode(CAudioSection::kModeLoop); }, { kConverting, kMemory } },
        { "loop made a one-shot", IAudioSource::kSourceTypeLoop, [](CAudioSection& s) { s.makeOneShot(1.0); },
            { kMemory, kConverting } },
        { "loop set a loop again", IAudioSource::kSourceTypeLoop,
            [](CAudioSection& s) { s.setMode(CAudioSection::kModeLoop); }, { kMemory } },
        { "one-shot given the third mode", IAudioSource::kSourceTypeOneShot,
            [](CAudioSection& s) { s.setMode(CAudioSection::kModeFromThirdSourceType); }, { kConverting } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto source = fakeSource(c.sourceType);
        const CAudioSectionRef section = sectionOf(source);
        // Holding this reference keeps the first context alive, so a new one can't be placed at
        // the same address and the comparison of pointers below stays meaningful.
        const loop::IFileContextRef before = section->fileContext();
        c.change(*section);
        // Nothing resets the context here, so the mode change itself has to have dropped the old
        // one.
        const loop::IFileContextRef after = section->fileContext();
        EXPECT_EQ(source->data->kinds, c.kinds);
        EXPECT_EQ(after.get() == before.get(), c.kinds.size() == 1);
    }
}

TEST(AudioSection, AFeederNeverSeesAFreedSourceOrContextAndNeverAllocates)
{
    const CAudioSectionRef section = sectionOf(fakeSource(0, 4.0, 2.0, 8), 0.0, 4.0, -1);
    (void)section->fileContext();
    std::atomic<bool> stop { false };
    std::atomic<long> reads { 0 };
    // It starts at -1 so that the zero expected at the end can come from nowhere but the feeder's
    // own count.
    std::atomic<long> allocations { -1 };

    std::thread feeder([&] {
        long sum = 0;
        lwtest::AllocationScope scope;
        while (!stop.load(std::memory_order_acquire)) {
            // A new scope is opened on each pass, and the source and context are used only while
            // it lasts. Keeping either pointer beyond it would lose the protection tested here.
            loop::CAudioSection::CFeederReadScope read(*section);
            if (IAudioSource* source = read.source())
                sum += source->numberOfChannels();
            // The context may be null, as the main thread drops it and makes it again. Reading the
            // marker touches the object's memory, so a context freed too early would be read here.
            if (auto* context = static_cast<RecordingFileContext*>(read.fileContext()))
                sum += context->marker.load(std::memory_order_relaxed);
            std::int32_t count = 0, first = 0;
            read.getPlaybackChannels(count, first);
            sum += count + first;
            reads.fetch_add(1, std::memory_order_relaxed);
        }
        // The count is taken before the expectation below, which may allocate on its own account.
        allocations = long(scope.count());
        EXPECT_GT(sum, 0);
    });

    // The sources run from 2 to 8 channels, the counts from 0 to 2 and the first channels from -1
    // to 3, so the feeder meets changing windows. Resetting between two requests for the context
    // lets it meet both a null context and a fresh one.
    for (int round = 0; round < 2000; ++round) {
        section->setSource(loop::IAudioSourceRef(fakeSource(0, 4.0, 2.0, 2 + round % 7)), -1);
        section->setPlaybackChannels(round % 3, round % 5 - 1);
        (void)section->fileContext();
        section->resetPlaybackContext();
        (void)section->fileContext();
    }
    // The rounds could be over before the feeder has had much time to run, so the test waits until
    // it has made 1000 reads.
    while (reads.load() < 1000)
        std::this_thread::yield();
    stop = true;
    // The join comes before the count is read, because the feeder stores it on its way out.
    feeder.join();
    EXPECT_EQ(allocations.load(), 0);
}
