// Decompression sequences: codecs and uncompressed pixels drawn into ports through a matrix and
// a mask; the matrices and regions they take.

#include "ScaleRefusingDecompressor.h"
#include "TestScratch.h"
#include "ToolOutput.h"

#include <CoreServices/MacMemory.h>
#include <QuickTime/ImageCompression.h>
#include <QuickTime/TimeBases.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace
{

// Owns a pixel buffer and a graphics world that draws straight into it, so a test reads the result
// from pixels after drawing. The buffer is declared first: it exists before the constructor body
// takes its address, and it outlives the DisposeGWorld in the destructor. It must not be resized
// while the world lives.
struct World {
    std::vector<UInt8> pixels;
    GWorldPtr world = nullptr;
    World(OSType format, short width, short height, int pixelBytes, UInt8 fill)
        : pixels(size_t(width) * size_t(height) * size_t(pixelBytes), fill)
    {
        // Rect lists top, left, bottom, right, so height comes before width.
        const Rect bounds { 0, 0, height, width };
        // Rows are packed without padding: a 32-pixel ARGB port has rows of 128 bytes. The tests
        // count on this when they index pixels as (y * width + x) * pixelBytes.
        QTNewGWorldFromPtr(
            &world, format, &bounds, nullptr, nullptr, 0, pixels.data(), long(width) * pixelBytes);
    }
    ~World() { DisposeGWorld(world); }
};

// Describes the world's pixels in a new handle, which the caller must dispose. The world has to
// live until this returns.
ImageDescriptionHandle describe(GWorldPtr world)
{
    ImageDescriptionHandle desc = nullptr;
    MakeImageDescriptionForPixMap(GetGWorldPixMap(world), &desc);
    return desc;
}

} // namespace

TEST(Matrices, RectMatrixMapsOneRectangleOntoAnother)
{
    const Rect src { 10, 20, 30, 60 }; // top, left, bottom, right
    const Rect dst { 0, 0, 40, 80 };
    MatrixRecord m;
    ASSERT_TRUE(RectMatrix(&m, &src, &dst));
    // Elements are 16.16 fixed point, so a scale of 2 is 2 << 16.
    EXPECT_EQ(m.matrix[0][0], 2 << 16); // 40 → 80 wide
    EXPECT_EQ(m.matrix[1][1], 2 << 16);
    // The translation applies after the scale: the left edge 20 doubles to 40 and needs -40 to
    // land on 0. Likewise the top edge 10 becomes 20 and needs -20.
    EXPECT_EQ(m.matrix[2][0], -40 << 16);
    EXPECT_EQ(m.matrix[2][1], -20 << 16);
    // Followed by a translation.
    MatrixRecord shift;
    SetIdentityMatrix(&shift);
    shift.matrix[2][0] = 5 << 16;
    // The product lands in the second argument, with m applied first and the shift after it: x
    // becomes 2x - 40 + 5, hence -35. The other order would give 2(x + 5) - 40, hence -30.
    ConcatMatrix(&m, &shift);
    EXPECT_EQ(shift.matrix[0][0], 2 << 16);
    EXPECT_EQ(shift.matrix[2][0], -35 << 16);
    // A source of zero height has no scale that reaches 40 rows, so the mapping is refused.
    const Rect empty { 0, 0, 0, 5 };
    EXPECT_FALSE(RectMatrix(&m, &empty, &dst));
}

TEST(Regions, CopiesCompareByTheirBounds)
{
    RgnHandle a = NewRgn(), b = NewRgn();
    const Rect r { 1, 2, 3, 4 };
    RectRgn(a, &r);
    // A new region is empty and so differs from the rectangle just set in a.
    EXPECT_FALSE(EqualRgn(a, b));
    // The source comes first: b takes a's rectangle.
    CopyRgn(a, b);
    EXPECT_TRUE(EqualRgn(a, b));
    EXPECT_FALSE(EqualRgn(a, nullptr));
    DisposeRgn(a);
    DisposeRgn(b);
}

// A flat source drawn through a matrix: the mapped rectangle is painted, within the mask, and
// nothing else.
TEST(DecompressSequences, MatrixPlacesAndMaskClips)
{
    // One mapping of the 8 x 8 source into a port 32 wide and 24 high.
    struct Case {
        const char* name;
        OSType portFormat;
        int pixelBytes;
        Rect dst; // where the whole source goes
        bool masked; // the mask keeps the left half of the port
        CodecQ accuracy;
    };
    // The scale follows from dst: 8 pixels onto 4 to 20 is a doubling, and 8 x 8 onto the whole
    // port is 4 times across and 3 times down. The last rectangle runs beyond the port, leaving
    // rows 10 to 23 and columns 20 to 31 to be painted.
    const Case cases[] = {
        { "ARGB, doubled", k32ARGBPixelFormat, 4, { 4, 4, 20, 20 }, false, codecMaxQuality },
        { "ARGB, masked", k32ARGBPixelFormat, 4, { 0, 0, 24, 32 }, true, codecNormalQuality },
        { "2vuy, moved", '2vuy', 2, { 2, 6, 10, 14 }, false, codecMaxQuality },
        { "r408, halved", 'r408', 4, { 0, 0, 4, 4 }, false, codecMaxQuality },
        { "past the port", k32ARGBPixelFormat, 4, { 10, 20, 40, 60 }, false, codecMaxQuality },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The source is one opaque colour, so whatever filter the scaling uses, the expected value
        // inside the rectangle stays the same.
        World source(k32ARGBPixelFormat, 8, 8, 4, 0);
        for (size_t i = 0; i < source.pixels.size(); i += 4)
            source.pixels[i] = 255, source.pixels[i + 1] = 200, source.pixels[i + 2] = 40,
            source.pixels[i + 3] = 90;
        // 0x11 marks untouched bytes. It differs from the alpha and red that an ARGB draw leaves,
        // so painted and unpainted pixels can be told apart.
        World port(c.portFormat, 32, 24, c.pixelBytes, 0x11);
        ImageDescriptionHandle desc = describe(source.world);
        const Rect whole { 0, 0, 8, 8 };
        MatrixRecord matrix;
        RectMatrix(&matrix, &whole, &c.dst);
        RgnHandle mask = NewRgn();
        // Columns 0 to 15 over the port's full height. The x < 16 in the check below must stay
        // equal to this right edge.
        const Rect left { 0, 0, 24, 16 };
        RectRgn(mask, &left);
        ImageSequence seq = 0;
        ASSERT_EQ(DecompressSequenceBeginS(&seq, desc, nullptr, 0, port.world, nullptr, &whole, &matrix, 0,
                      c.masked ? mask : nullptr, 0, c.accuracy, anyCodec),
            noErr);
        ASSERT_EQ(DecompressSequenceFrameS(
                      seq, reinterpret_cast<Ptr>(source.pixels.data()), 8 * 8 * 4, 0, nullptr, nullptr),
            noErr);
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 32; ++x) {
                // Rectangles are half open: a dst from 4 to 20 covers columns 4 to 19.
                const bool inside = x >= c.dst.left && x < c.dst.right && y >= c.dst.top && y < c.dst.bottom
                    && (!c.masked || x < 16);
                const UInt8* p = &port.pixels[size_t(y * 32 + x) * size_t(c.pixelBytes)];
                if (!inside) {
                    EXPECT_EQ(p[0], 0x11) << x << "," << y;
                    continue;
                }
                // Byte 1 is red in ARGB, so its value is known within rounding. In '2vuy' and
                // 'r408' it is luma, which is checked just for having changed from the fill.
                if (c.portFormat == k32ARGBPixelFormat)
                    EXPECT_NEAR(p[1], 200, 2) << x << "," << y;
                else
                    EXPECT_NE(p[1], 0x11) << x << "," << y;
            }
        EXPECT_EQ(CDSequenceEnd(seq), noErr);
        // Ending a sequence retires its number, so a second end is refused.
        EXPECT_EQ(CDSequenceEnd(seq), paramErr);
        DisposeRgn(mask);
        DisposeHandle(reinterpret_cast<Handle>(desc));
    }
}

// A decompressor that cannot draw the sequence's mapping is asked once, as the sequence begins;
// every frame then answers its refusal and the port stays as it was.
TEST(DecompressSequences, AFrameAnswersTheRefusalOfTheDecompressorsPreflight)
{
    // The same source and port under two mappings; frames is what both ways of drawing a frame
    // must answer.
    struct Case {
        const char* name;
        Rect dst; // where the whole 8 x 8 source goes
        OSErr frames;
    } const cases[] = {
        { "unscaled, moved", { 4, 4, 12, 12 }, noErr },
        { "doubled", { 0, 0, 16, 16 }, noCodecErr },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each case, so the count of preflights starts from nothing.
        lwtest::ScaleRefusingDecompressor codec('2vuy', 'lwts');
        World source('2vuy', 8, 8, 2, 0x80);
        World port('2vuy', 32, 24, 2, 0x11);
        ImageDescriptionHandle desc = describe(source.world);
        const Rect whole { 0, 0, 8, 8 };
        MatrixRecord matrix;
        RectMatrix(&matrix, &whole, &c.dst);
        ImageSequence seq = 0;
        // Naming the component instead of anyCodec makes sure this decompressor serves the
        // sequence. Beginning answers noErr even for the mapping it refuses.
        ASSERT_EQ(DecompressSequenceBeginS(&seq, desc, nullptr, 0, port.world, nullptr, &whole, &matrix, 0,
                      nullptr, 0, codecNormalQuality, codec.component()),
            noErr);
        const auto asked = codec.preflights();
        // Has to stop the test on failure, since asked[0] is read next.
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].sequenceID, seq);
        EXPECT_EQ(asked[0].port, port.world);
        EXPECT_EQ((*asked[0].imageDescription)->width, 8);
        EXPECT_EQ(std::memcmp(&asked[0].srcRect, &whole, sizeof whole), 0);
        // The destination the decompressor sees is the source rectangle put through the matrix.
        // Rect is four shorts without padding, so comparing bytes is enough.
        EXPECT_EQ(std::memcmp(&asked[0].dstRect, &c.dst, sizeof c.dst), 0);

        const auto data = reinterpret_cast<Ptr>(source.pixels.data());
        EXPECT_EQ(DecompressSequenceFrameS(seq, data, 8 * 8 * 2, 0, nullptr, nullptr), c.frames);
        // The source is filled with 0x80, so a copied byte differs from the port's 0x11 and counts
        // as painted.
        const auto painted
            = std::count_if(port.pixels.begin(), port.pixels.end(), [](UInt8 b) { return b != 0x11; });
        EXPECT_EQ(painted != 0, c.frames == noErr);
        // A null time record asks for the frame at once; this entry point must give the same
        // answer as DecompressSequenceFrameS.
        EXPECT_EQ(DecompressSequenceFrameWhen(seq, data, 8 * 8 * 2, 0, nullptr, nullptr, nullptr), c.frames);
        EXPECT_EQ(codec.preflights().size(), 1u) << "asked once";
        EXPECT_EQ(CDSequenceEnd(seq), noErr);
        DisposeHandle(reinterpret_cast<Handle>(desc));
    }
}

// Compresses a gradient to JPEG, decodes it into a port, then has ffmpeg decode the same bytes and
// compares the two channel by channel. The loss from compression cancels out because both sides
// start from the same JPEG.
TEST(DecompressSequences, JpegFrameMatchesFfmpegDecode)
{
    const short width = 64, height = 48;
    World source(k32ARGBPixelFormat, width, height, 4, 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            UInt8* p = &source.pixels[size_t(y * width + x) * 4];
            // The gradients stay within a byte: 63 * 4 is 252, 47 * 5 is 235 and 255 - 63 * 3 is
            // 66. A wrap would put hard edges in the picture.
            p[0] = 255, p[1] = UInt8(x * 4), p[2] = UInt8(y * 5), p[3] = UInt8(255 - x * 3);
        }
    const Rect bounds { 0, 0, height, width };
    // A small handle is enough to start with: CompressSequenceBegin resizes it and fills in the
    // description, which the decompression below then uses.
    ImageDescriptionHandle desc = reinterpret_cast<ImageDescriptionHandle>(NewHandleClear(4));
    ImageSequence compress = 0;
    ASSERT_EQ(CompressSequenceBegin(&compress, GetGWorldPixMap(source.world), nullptr, &bounds, &bounds, 0,
                  'jpeg', anyCodec, codecHighQuality, 0, 1, nullptr, 0, desc),
        noErr);
    // Holds the largest possible size first, to allocate the buffer, and the frame's real size
    // after compression.
    long size = 0;
    ASSERT_EQ(GetCSequenceMaxCompressionSize(compress, GetGWorldPixMap(source.world), &size), noErr);
    std::vector<char> jpeg(static_cast<size_t>(size));
    ASSERT_EQ(CompressSequenceFrame(
                  compress, GetGWorldPixMap(source.world), &bounds, 0, jpeg.data(), &size, nullptr, nullptr),
        noErr);
    // Drops the unused tail, so the file given to ffmpeg holds just the frame.
    jpeg.resize(size_t(size));
    CDSequenceEnd(compress);

    World port(k32ARGBPixelFormat, width, height, 4, 0);
    ImageSequence seq = 0;
    // With no source rectangle and no matrix, the picture is drawn whole at its own size.
    ASSERT_EQ(DecompressSequenceBeginS(&seq, desc, nullptr, 0, port.world, nullptr, nullptr, nullptr, 0,
                  nullptr, 0, codecMaxQuality, anyCodec),
        noErr);
    ASSERT_EQ(DecompressSequenceFrameS(seq, jpeg.data(), size, 0, nullptr, nullptr), noErr);
    // Bad data is the codec's error, not a crash.
    std::vector<char> garbage(64, 0x42);
    // The port is compared after this call, so the refused frame must also leave the good picture
    // in place.
    EXPECT_NE(
        DecompressSequenceFrameS(seq, garbage.data(), long(garbage.size()), 0, nullptr, nullptr), noErr);
    CDSequenceEnd(seq);
    DisposeHandle(reinterpret_cast<Handle>(desc));

    lwtest::ScratchDir scratch;
    const std::string path = (scratch / "frame.jpg").string();
    // The temporary stream closes at the end of this statement, so the file is complete before
    // ffmpeg opens it.
    std::ofstream(path, std::ios::binary).write(jpeg.data(), std::streamsize(jpeg.size()));
    // Raw argb has the port's byte order and no row padding, so both buffers can be compared at
    // the same index.
    const std::string theirs = lwtest::commandOutput("ffmpeg -v error -i '" + path
        + "' -sws_flags accurate_rnd+full_chroma_int -f rawvideo -pix_fmt argb -");
    // 64 * 48 * 4 is 12288 bytes. A missing or failing ffmpeg gives another length and stops the
    // test before the loop indexes the port.
    ASSERT_EQ(theirs.size(), port.pixels.size());
    int worst = 0;
    for (size_t i = 0; i < theirs.size(); ++i)
        worst = std::max(worst, std::abs(int(UInt8(theirs[i])) - int(port.pixels[i])));
    EXPECT_LE(worst, 2);
}

namespace
{

// Frames drawn at their display times on a time base of the stepped clock.
class TimedFrames : public ::testing::Test
{
protected:
    // What a completion saw at the moment it was called, kept for the test to check later on its
    // own thread.
    struct Completion {
        OSErr status;
        short flags;
        long refCon;
        TimeValue seenAt; // the time base's time in the completion
        UInt8 firstPortByte;
    };

    void SetUp() override
    {
        // The completion is a plain function whose refCon already carries the frame number, so it
        // reaches the fixture through this static.
        s_self = this;
        ComponentDescription d { clockComponentType, kSteppedClockSubType, 0, 0, 0 };
        m_tb = NewTimeBase();
        // Time now moves only through SteppedClockAdvance, and not before a test gives the time
        // base a rate.
        SetTimeBaseMasterClock(m_tb, FindNextComponent(nullptr, &d), nullptr);
        m_desc = describe(m_source.world);
        ASSERT_EQ(DecompressSequenceBeginS(&m_seq, m_desc, nullptr, 0, m_port.world, nullptr, nullptr,
                      nullptr, 0, nullptr, 0, codecNormalQuality, anyCodec),
            noErr);
    }
    void TearDown() override
    {
        // The sequence ends first, while the time base and description it was given still exist.
        // s_self is cleared last because completed() reads through it.
        EXPECT_EQ(CDSequenceEnd(m_seq), noErr);
        DisposeTimeBase(m_tb);
        DisposeHandle(reinterpret_cast<Handle>(m_desc));
        s_self = nullptr;
    }

    static void completed(OSErr status, short flags, long refCon)
    {
        // Completions may arrive on another thread, so the list is guarded. The time and the port
        // byte are sampled here, not in the test, because both may have changed by the time the
        // test looks.
        std::lock_guard hold(s_self->m_lock);
        s_self->m_completions.push_back(
            { status, flags, refCon, GetTimeBaseTime(s_self->m_tb, 600, nullptr), s_self->m_port.pixels[1] });
        s_self->m_changed.notify_all();
    }

    // Frame `refCon` is all bytes `refCon`, shown at `time` (1/600 s).
    OSErr queue(long refCon, UInt32 time)
    {
        // The frame's 8 bytes must stay in place until it is drawn, which may be long after this
        // returns. Growing m_frames moves the inner vectors but not their buffers, so earlier
        // frames keep their addresses.
        m_frames.emplace_back(2 * 2 * 2, UInt8(refCon));
        ICMCompletionProcRecord completion { completed, refCon };
        ICMFrameTimeRecord when {};
        // The time value is 64 bits wide; the high half stays zero from the initialiser.
        when.value.lo = time;
        when.scale = 600;
        when.base = m_tb;
        when.recordSize = sizeof when;
        return DecompressSequenceFrameWhen(m_seq, reinterpret_cast<Ptr>(m_frames.back().data()),
            long(m_frames.back().size()), 0, nullptr, &completion, &when);
    }

    std::vector<Completion> awaitCompletions(size_t count)
    {
        std::unique_lock hold(m_lock);
        // The predicate covers completions that came before the wait as well as spurious wakeups.
        // After 20 seconds the wait gives up and whatever arrived is returned, so callers must
        // check the size.
        m_changed.wait_for(hold, std::chrono::seconds(20), [&] { return m_completions.size() >= count; });
        return m_completions;
    }

    static inline TimedFrames* s_self = nullptr;
    World m_source { '2vuy', 2, 2, 2, 0 };
    // 0xEE is a byte no test frame uses, so any other value shows that a frame was drawn.
    World m_port { '2vuy', 2, 2, 2, 0xEE };
    ImageDescriptionHandle m_desc = nullptr;
    ImageSequence m_seq = 0;
    TimeBase m_tb = nullptr;
    std::vector<std::vector<UInt8>> m_frames;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Completion> m_completions;
};

TEST_F(TimedFrames, FramesCompleteInOrderOnceTheirTimeHasCome)
{
    // A rate of 1.0 in 16.16 fixed point.
    SetTimeBaseRate(m_tb, 0x10000);
    for (long frame = 1; frame <= 3; ++frame)
        ASSERT_EQ(queue(frame * 16, UInt32(frame * 100)), noErr);
    // Eight steps of about 50 units reach nearly 400, past the last frame's time of 300.
    for (int step = 0; step < 8; ++step)
        SteppedClockAdvance(1'000'000'000 / 12); // 50 units
    const auto done = awaitCompletions(3);
    ASSERT_EQ(done.size(), 3u);
    for (size_t i = 0; i < done.size(); ++i) {
        EXPECT_EQ(done[i].status, noErr);
        EXPECT_EQ(done[i].flags, codecCompletionDest);
        EXPECT_EQ(done[i].refCon, long(i + 1) * 16) << "in order";
        // A completion may run after the clock has stepped on, so a later time is allowed and an
        // earlier one is not.
        EXPECT_GE(done[i].seenAt, TimeValue(i + 1) * 100) << "not before its time";
        EXPECT_NE(done[i].firstPortByte, 0xEE) << "drawn before the completion";
    }
}

TEST_F(TimedFrames, FlushDropsTheFramesStillWaiting)
{
    ASSERT_EQ(queue(1, 100), noErr); // the time base stands still: these wait
    ASSERT_EQ(queue(2, 200), noErr);
    ASSERT_EQ(CDSequenceFlush(m_seq), noErr);
    // Time 0 is already due on a time base standing at 0, so this frame shows that the sequence
    // still works after a flush.
    ASSERT_EQ(queue(3, 0), noErr);
    SetTimeBaseRate(m_tb, 0x10000);
    // One second is 600 units, past the 100 and 200 of the flushed frames: had they been kept,
    // they would be due as well.
    SteppedClockAdvance(1'000'000'000);
    const auto done = awaitCompletions(1);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].refCon, 3);
}

TEST_F(TimedFrames, ShortRecordsAndMissingSequencesAreRefused)
{
    ICMFrameTimeRecord when {};
    when.base = m_tb;
    when.scale = 600;
    // The size a record states must reach at least past the recordSize field itself; this one ends
    // just before it.
    when.recordSize = offsetof(ICMFrameTimeRecord, recordSize); // stops short of recordSize
    UInt8 bytes[8] = {};
    EXPECT_EQ(DecompressSequenceFrameWhen(m_seq, reinterpret_cast<Ptr>(bytes), 8, 0, nullptr, nullptr, &when),
        paramErr);
    EXPECT_EQ(
        DecompressSequenceFrameWhen(12345, reinterpret_cast<Ptr>(bytes), 8, 0, nullptr, nullptr, nullptr),
        paramErr);
    EXPECT_EQ(CDSequenceFlush(12345), paramErr);
    // A function pointer and a long, 8 bytes each on a 64-bit platform.
    EXPECT_EQ(sizeof(ICMCompletionProcRecord), 16u);
}

} // namespace
