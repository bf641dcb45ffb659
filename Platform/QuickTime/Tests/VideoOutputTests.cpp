// Video-output components over providers: the mode list, exclusive output and optional calls.

#include <QuickTime/ImageCompression.h>
#include <QuickTime/TestVideoOutput.h>
#include <QuickTime/TimeBases.h>

#include <gtest/gtest.h>

#include <CoreServices/MacMemory.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace
{

using quicktime::TestVideoOutput;
using quicktime::VideoOutputMode;

// Registers test providers as video-output components and drives them through the public calls:
// open an instance, choose a mode, begin, take the graphics world, end or close. The early tests
// check the mode list, exclusive use and optional calls. The last one draws timed frames into the
// output's world through a decompression sequence and compares what the provider recorded with the
// completions. Time moves only when a test steps the clock, while frames are drawn on the
// sequence's worker thread.
constexpr OSType kTestSubtype = 'tstv';
constexpr OSType kTestMaker = 'lwts';

// A component that stands for a decompressor in the lists.
Component fakeDecompressor()
{
    // The static local registers the component once and hands out the same one on later calls, so
    // the component stored in a mode list can be compared with it by identity.
    static const Component c = [] {
        ComponentDescription d { decompressorComponentType, '2vuy', kTestMaker, 0, 0 };
        return RegisterComponentWithNames(
            &d, [](ComponentParameters*, Handle) -> ComponentResult { return 0; }, "codec", "");
    }();
    return c;
}

// Ties a registration to a scope, so a test that stops at a failed ASSERT still unregisters its
// output. Tests close their instances before it goes out of scope.
struct Registered {
    explicit Registered(TestVideoOutput::Configuration config)
    {
        component = quicktime::registerVideoOutput(
            kTestSubtype, kTestMaker, 0, std::make_shared<TestVideoOutput>(std::move(config)), "Test output");
    }
    ~Registered() { quicktime::unregisterVideoOutput(component); }
    Component component = nullptr;
};

// The IDs 7 and 9 differ from the list positions 1 and 2, so a mix-up of ID and index shows, and 8
// is left as an ID that no mode has. The first mode has a decompressor and is for the main
// display; the second has neither.
TestVideoOutput::Configuration twoModes()
{
    TestVideoOutput::Configuration c;
    // The rate is 16.16 fixed point: 0x1D is 29 and 0xF854 / 65536 is about 0.97, so 29.97.
    c.modes.push_back({ 7, "SD", 720, 486, Fixed(0x001DF854), '2vuy', { fakeDecompressor() }, true });
    c.modes.push_back({ 9, "HD", 1280, 720, Fixed(60 << 16), '2vuy', {}, false });
    return c;
}

// Puts the value together byte by byte from the big-endian data, so the result depends neither on
// the host's byte order nor on the data's alignment. offset counts bytes: the second number of an
// atom is at 4 and needs 8 bytes of data.
std::uint32_t big32(QTAtomContainer list, QTAtom atom, long offset = 0)
{
    long size = 0;
    Ptr data = nullptr;
    EXPECT_EQ(QTGetAtomDataPtr(list, atom, &size, &data), noErr);
    EXPECT_GE(size, offset + 4);
    const auto* p = reinterpret_cast<const unsigned char*>(data) + offset;
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

TEST(VideoOutput, ModeListHoldsEachModeInTheStoredLayout)
{
    Registered output(twoModes());
    ComponentInstance vo = OpenComponent(output.component);
    ASSERT_NE(vo, nullptr);
    QTAtomContainer list = nullptr;
    ASSERT_EQ(QTVideoOutputGetDisplayModeList(vo, &list), noErr);
    ASSERT_EQ(QTCountChildrenOfType(list, kParentAtomIsContainer, kQTVODisplayModeItem), 2);

    QTAtomID id = 0;
    // An atom is an offset into the container. Nothing is inserted while the test reads, so sd and
    // the data pointers stay valid until the list is disposed of.
    const QTAtom sd = QTFindChildByIndex(list, kParentAtomIsContainer, kQTVODisplayModeItem, 1, &id);
    EXPECT_EQ(id, 7);
    long size = 0;
    Ptr name = nullptr;
    ASSERT_EQ(
        QTGetAtomDataPtr(list, QTFindChildByIndex(list, sd, kQTVOName, 1, nullptr), &size, &name), noErr);
    // The comparison reads up to a zero byte, so the stored name has to include its terminator.
    EXPECT_STREQ(name, "SD");
    const QTAtom dimn = QTFindChildByIndex(list, sd, kQTVODimensions, 1, nullptr);
    // The dimensions are one atom with the width first and the height four bytes on.
    EXPECT_EQ(big32(list, dimn), 720u);
    EXPECT_EQ(big32(list, dimn, 4), 486u);
    EXPECT_EQ(big32(list, QTFindChildByIndex(list, sd, kQTVORefreshRate, 1, nullptr)), 0x001DF854u);
    EXPECT_EQ(big32(list, QTFindChildByIndex(list, sd, kQTVOPixelType, 1, nullptr)), std::uint32_t('2vuy'));
    // The main-display mark is looked for as a child atom: the lookup answers 0 when there is
    // none, as for the second mode below.
    EXPECT_NE(QTFindChildByIndex(list, sd, kQTVOMainDisplay, 1, nullptr), 0);
    ASSERT_EQ(QTCountChildrenOfType(list, sd, kQTVODecompressors), 1);
    const QTAtom deco = QTFindChildByIndex(list, sd, kQTVODecompressors, 1, nullptr);
    Component codec = nullptr;
    long copied = 0;
    // The component is stored as its native pointer-sized value, so it is copied out whole and not
    // read with big32. Passing false refuses longer data, and the check of copied catches shorter
    // data.
    ASSERT_EQ(
        QTCopyAtomDataToPtr(list, QTFindChildByIndex(list, deco, kQTVODecompressorComponent, 1, nullptr),
            false, sizeof codec, &codec, &copied),
        noErr);
    EXPECT_EQ(copied, long(sizeof(Component)));
    EXPECT_EQ(codec, fakeDecompressor());

    const QTAtom hd = QTFindChildByIndex(list, kParentAtomIsContainer, kQTVODisplayModeItem, 2, &id);
    EXPECT_EQ(id, 9);
    EXPECT_EQ(QTFindChildByIndex(list, hd, kQTVOMainDisplay, 1, nullptr), 0);
    EXPECT_EQ(QTCountChildrenOfType(list, hd, kQTVODecompressors), 0);
    QTDisposeAtomContainer(list);
    CloseComponent(vo);
}

TEST(VideoOutput, OneInstanceAtATimeRunsTheOutput)
{
    Registered output(twoModes());
    ComponentInstance first = OpenComponent(output.component);
    ComponentInstance second = OpenComponent(output.component);
    GWorldPtr world = nullptr;
    // Begin needs a mode, and a refused ID such as 8 does not count as a choice.
    EXPECT_EQ(QTVideoOutputBegin(first), kQTVideoOutputBadModeErr) << "no mode chosen yet";
    EXPECT_EQ(QTVideoOutputSetDisplayMode(first, 8), kQTVideoOutputBadModeErr);
    ASSERT_EQ(QTVideoOutputSetDisplayMode(first, 9), noErr);
    // Choosing a mode does not claim the output: both instances may hold one, and the conflict
    // comes at Begin.
    ASSERT_EQ(QTVideoOutputSetDisplayMode(second, 7), noErr);
    EXPECT_EQ(QTVideoOutputGetGWorld(first, &world), kQTVideoOutputNotBegunErr);
    ASSERT_EQ(QTVideoOutputBegin(first), noErr);
    EXPECT_EQ(QTVideoOutputBegin(second), videoOutputInUseErr);
    ASSERT_EQ(QTVideoOutputGetGWorld(first, &world), noErr);
    EXPECT_NE(world, nullptr);
    CloseComponent(first); // ends the output
    // This would still answer videoOutputInUseErr if closing the first instance had not released
    // the output, as no End was called for it.
    EXPECT_EQ(QTVideoOutputBegin(second), noErr);
    EXPECT_EQ(QTVideoOutputEnd(second), noErr);
    CloseComponent(second);
}

// An output that begins without a graphics world.
class WorldlessOutput : public TestVideoOutput
{
public:
    using TestVideoOutput::TestVideoOutput;
    // Reports success without running the base class's begin, so the output counts as begun while
    // there is no world to hand out.
    OSErr begin(const VideoOutputMode&) override { return noErr; }
};

TEST(VideoOutput, ABegunOutputWithoutAWorldSaysSo)
{
    // Registered by hand because Registered builds a plain TestVideoOutput.
    const Component component = quicktime::registerVideoOutput(
        'tstw', kTestMaker, 0, std::make_shared<WorldlessOutput>(twoModes()), "Worldless output");
    ComponentInstance vo = OpenComponent(component);
    ASSERT_EQ(QTVideoOutputSetDisplayMode(vo, 7), noErr);
    ASSERT_EQ(QTVideoOutputBegin(vo), noErr);
    GWorldPtr world = nullptr;
    // The error differs from kQTVideoOutputNotBegunErr, so a caller can tell an output without a
    // world from one that has not begun.
    EXPECT_EQ(QTVideoOutputGetGWorld(vo, &world), kQTVideoOutputNoWorldErr);
    EXPECT_EQ(world, nullptr);
    EXPECT_EQ(QTVideoOutputEnd(vo), noErr);
    CloseComponent(vo);
    quicktime::unregisterVideoOutput(component);
}

TEST(VideoOutput, OptionalCallsAnswerOnlyWhereImplemented)
{
    auto config = twoModes();
    // Names the optional calls the provider claims to implement. The mode list call is not among
    // them and still has to be reported as implemented in the table below.
    config.selectors = { kQTVideoOutputCopyIndAudioOutputDeviceUIDSelect, kQTVideoOutputSetAnamorphicSelect };
    config.audioDeviceUID = "device-7";
    Registered output(std::move(config));
    ComponentInstance vo = OpenComponent(output.component);
    struct Case {
        SInt16 selector;
        bool implemented;
    };
    for (const Case c : { Case { kQTVideoOutputGetDisplayModeListSelect, true },
             Case { kQTVideoOutputCopyIndAudioOutputDeviceUIDSelect, true },
             Case { kQTVideoOutputSetAnamorphicSelect, true },
             Case { kQTVideoOutputSetProgressiveSelect, false },
             Case { kQTVideoOutputCustomConfigureDisplaySelect, false },
             Case { kQTVideoOutputGetIndSoundOutputSelect, false } })
        EXPECT_EQ(ComponentFunctionImplemented(vo, c.selector) != 0, c.implemented) << c.selector;

    CFStringRef uid = nullptr;
    // A Copy call hands its caller a reference, which is released once the text has been read.
    ASSERT_EQ(QTVideoOutputCopyIndAudioOutputDeviceUID(vo, 1, &uid), noErr);
    char text[32] = {};
    ASSERT_NE(uid, nullptr);
    CFStringGetCString(uid, text, sizeof text, kCFStringEncodingUTF8);
    EXPECT_STREQ(text, "device-7");
    CFRelease(uid);
    Component sound = nullptr;
    // Calling a selector reported as not implemented gives the component manager's error, in
    // agreement with the table above.
    EXPECT_EQ(QTVideoOutputGetIndSoundOutput(vo, 1, &sound), badComponentSelector);

    ComponentInstance clock = nullptr;
    ASSERT_EQ(QTVideoOutputGetClock(vo, &clock), noErr);
    TimeRecord before {}, after {};
    ClockGetTime(clock, &before);
    // The stepped clock stands still between steps, so without this one both readings would be
    // equal.
    SteppedClockAdvance(1'000'000'000);
    ClockGetTime(clock, &after);
    EXPECT_GT(after.value.lo, before.value.lo) << "the test output runs on the stepped clock";
    CloseComponent(vo);
}

} // namespace

namespace
{

// Filled on the sequence's worker thread while the test polls the count, so both sides take the
// lock.
std::vector<OSErr> g_completions;
std::mutex g_completionsLock;

// Keeps the status alone. The order of the entries is the order in which the frames completed.
void completed(OSErr status, short, long)
{
    std::lock_guard hold(g_completionsLock);
    g_completions.push_back(status);
}

size_t completionCount()
{
    std::lock_guard hold(g_completionsLock);
    return g_completions.size();
}

TEST(VideoOutput, TestOutputRecordsTheFramesDrawnIntoItAndFailsTheOneItIsTold)
{
    constexpr short kWidth = 64, kHeight = 48;
    TestVideoOutput::Configuration config;
    config.modes.push_back({ 1, "Small", kWidth, kHeight, Fixed(30 << 16), '2vuy', {}, false });
    // The test keeps its own reference to the provider so that it can set the failure and read the
    // recorded frames while the component uses the same object.
    auto provider = std::make_shared<TestVideoOutput>(config);
    const Component component
        = quicktime::registerVideoOutput(kTestSubtype, kTestMaker, 0, provider, "Test output");
    ComponentInstance vo = OpenComponent(component);
    ASSERT_EQ(QTVideoOutputSetDisplayMode(vo, 1), noErr);
    ASSERT_EQ(QTVideoOutputBegin(vo), noErr);
    GWorldPtr world = nullptr;
    ASSERT_EQ(QTVideoOutputGetGWorld(vo, &world), noErr);
    // Frames count from 0, so this fails the second one. It is set before any frame is queued.
    provider->failFrame(1, codecErr);

    // Frames of one grey each, from a '2vuy' world of the same size.
    std::vector<unsigned char> source(size_t(kWidth) * kHeight * 2, 16);
    // A Rect is top, left, bottom, right, so the height comes before the width.
    const Rect bounds { 0, 0, kHeight, kWidth };
    GWorldPtr sourceWorld = nullptr;
    // The world uses the memory of source directly, so source has to outlive it. It serves to make
    // the description; the frames themselves come from other buffers.
    ASSERT_EQ(
        QTNewGWorldFromPtr(&sourceWorld, '2vuy', &bounds, nullptr, nullptr, 0, source.data(), kWidth * 2),
        noErr);
    ImageDescriptionHandle description = nullptr;
    ASSERT_EQ(MakeImageDescriptionForPixMap(GetGWorldPixMap(sourceWorld), &description), noErr);
    ImageSequence sequence = 0;
    ASSERT_EQ(DecompressSequenceBeginS(&sequence, description, nullptr, 0, world, nullptr, nullptr, nullptr,
                  srcCopy, nullptr, 0, codecNormalQuality, nullptr),
        noErr);
    ComponentInstance clock = nullptr;
    ASSERT_EQ(QTVideoOutputGetClock(vo, &clock), noErr);
    TimeBase timeBase = NewTimeBase();
    // The base runs on the output's own clock and starts at 0 here, so at rate 1 frame i falls due
    // i / 30 s of stepped time later.
    SetTimeBaseMasterClock(timeBase, GetComponentFromInstance(clock), nullptr);
    SetTimeBaseRate(timeBase, 1 << 16);

    // No frame is queued yet, so no completion can run at this point. Clearing also drops results
    // left by an earlier run in the same process.
    g_completions.clear();
    ICMCompletionProcRecord completion { completed, 0 };
    std::vector<std::vector<unsigned char>> frames;
    for (int i = 1; i <= 3; ++i) {
        // Fills of 40, 80 and 120 make three different pictures, which the digests compared below
        // have to tell apart.
        frames.emplace_back(source.size(), (unsigned char)(40 * i));
        ICMFrameTime time {};
        time.value.lo = UInt32(i);
        time.scale = 30;
        time.base = timeBase;
        time.recordSize = sizeof time;
        ASSERT_EQ(DecompressSequenceFrameWhen(sequence, reinterpret_cast<Ptr>(frames.back().data()),
                      long(frames.back().size()), 0, nullptr, &completion, &time),
            noErr);
    }
    // Each step is 10 ms, so frame 1, due at 33.3 ms, is reached on the fourth step and frame 3,
    // due at 100 ms, on the tenth. The short sleep gives the worker time to draw between steps.
    // The limit of 400 steps makes a lost completion a failed test, not an endless loop.
    for (int step = 0; step < 400 && completionCount() < 3; ++step) {
        SteppedClockAdvance(10'000'000);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // The sequence is ended before the results are compared, because g_completions is read below
    // without its lock.
    CDSequenceEnd(sequence);

    const auto recorded = provider->frames();
    ASSERT_EQ(recorded.size(), 3u);
    // The failure belongs to one frame: the second reports codecErr and the third completes
    // normally after it.
    EXPECT_EQ(g_completions, (std::vector<OSErr> { noErr, codecErr, noErr }));
    for (size_t i = 0; i < recorded.size(); ++i) {
        EXPECT_EQ(recorded[i].displayTime, SInt64(i + 1));
        EXPECT_EQ(recorded[i].scale, 30);
        // The division rounds down: 33,333,333 ns for the first frame and 100,000,000 for the
        // third.
        EXPECT_GE(recorded[i].completionNanos, UInt64(i + 1) * 1'000'000'000 / 30) << "not before its time";
        EXPECT_EQ(recorded[i].status, i == 1 ? OSErr(codecErr) : OSErr(noErr));
    }
    EXPECT_NE(recorded[0].digest, recorded[1].digest);
    EXPECT_NE(recorded[1].digest, recorded[2].digest);

    // Disposed of after the sequence has ended, since queued frames refer to the time base.
    DisposeTimeBase(timeBase);
    DisposeHandle(reinterpret_cast<Handle>(description));
    DisposeGWorld(sourceWorld);
    CloseComponent(vo);
    quicktime::unregisterVideoOutput(component);
}

} // namespace
