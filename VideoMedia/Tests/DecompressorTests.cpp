// Decompressors: the choice of codec by maker, sequences that failed, and a DV frame drawn into a
// '2vuy' port against ffmpeg's own decode.

#include "OutputLogCapture.h"
#include "TestScratch.h"
#include "ToolOutput.h"
#include "ZRKNDecompressor.h"
#include "ZRKNTimeBase.h"

#include <CoreServices/MacMemory.h>
#include <QuickTime/Movies.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{

int g_codecCalls = 0;

ComponentResult countingCodec(ComponentParameters* cp, Handle)
{
    // Opening and closing are left out because the Component Manager sends them itself whenever an
    // instance is made or dropped. Any other request counts as real use of the codec.
    if (cp->what != kComponentOpenSelect && cp->what != kComponentCloseSelect)
        ++g_codecCalls;
    return noErr;
}

// The component stays registered until the caller passes it to UnregisterComponent; left behind,
// it could be found by a later search for the same type.
Component registerDecompressor(OSType type, OSType maker)
{
    ComponentDescription d { decompressorComponentType, type, maker, 0, 0 };
    return RegisterComponent(&d, countingCodec, 0, nullptr, nullptr, nullptr);
}

ImageDescriptionHandle describe(CodecType type, SInt16 width, SInt16 height)
{
    // The handle is cleared, so fields not set here are zero. The caller owns it and must free it
    // with DisposeHandle.
    auto desc = reinterpret_cast<ImageDescriptionHandle>(NewHandleClear(sizeof(ImageDescription)));
    (*desc)->idSize = sizeof(ImageDescription);
    (*desc)->cType = type;
    (*desc)->width = width;
    (*desc)->height = height;
    (*desc)->depth = 24;
    return desc;
}

class Decompressor : public OutputLogCapture
{
protected:
    Decompressor()
        : OutputLogCapture(1)
    {
    }
};

TEST_F(Decompressor, CodecChoicePrefersMakersInOrder)
{
    struct Case {
        OSType type;
        std::vector<OSType> makers; // in order of registration
        OSType chosen;
    };
    // The preferred maker is registered last each time, so a search that simply took the first
    // match would return 'othr' and fail. Each case drops the best remaining maker, down to one
    // that is not on the preferred list.
    const Case cases[] = {
        { 'tch1', { 'othr', 'vrdn', 'Mlvq', 'gdw ' }, 'gdw ' },
        { 'tch2', { 'othr', 'vrdn', 'Mlvq' }, 'Mlvq' },
        { 'tch3', { 'othr', 'vrdn' }, 'vrdn' },
        { 'tch4', { 'othr' }, 'othr' },
    };
    for (const auto& c : cases) {
        std::vector<Component> registered;
        for (OSType maker : c.makers)
            registered.push_back(registerDecompressor(c.type, maker));
        ComponentDescription d {};
        Component chosen = ZRKNDecompressor::chooseCodecForFormat(c.type);
        ASSERT_NE(chosen, nullptr);
        GetComponentInfo(chosen, &d, nullptr, nullptr, nullptr);
        EXPECT_EQ(d.componentManufacturer, c.chosen);
        for (Component r : registered)
            UnregisterComponent(r);
    }

    // No 'dvc ' codec is registered by the test, so this part relies on those present once
    // EnterMovies has run.
    EnterMovies();
    ComponentDescription d {};
    Component dv = ZRKNDecompressor::chooseCodecForFormat('dvc ');
    ASSERT_NE(dv, nullptr);
    GetComponentInfo(dv, &d, nullptr, nullptr, nullptr);
    EXPECT_EQ(d.componentManufacturer, OSType('vrdn'));
    ExitMovies();

    // Earlier lookups may have logged, so the lines are cleared to tie the single message to this
    // lookup.
    g_lines.clear();
    EXPECT_EQ(ZRKNDecompressor::chooseCodecForFormat('none'), nullptr);
    ASSERT_EQ(g_lines.size(), 1u);
    EXPECT_EQ(g_lines[0], "ZRKNDecompressor chooseCodecForFormat: couldn't find codec for 'none'!\n");
}

TEST_F(Decompressor, AFailedSequenceAnswersCodecErrorWithoutCallingTheCodec)
{
    Component codec = registerDecompressor('tfai', 'othr');
    ImageDescriptionHandle desc = describe('tfai', 16, 16);
    // Reset before the sequence is made, so the final check for 0 also covers the failed start and
    // not only the later calls.
    g_codecCalls = 0;
    // The nil port makes the start fail with -50, yet an object comes back. Callers can't detect
    // the failure by a null test; they learn of it from codecErr on each frame.
    auto decompressor = ZRKNDecompressor::sequenceForImageDescription(desc, nullptr, true, codec);
    ASSERT_NE(decompressor, nullptr);
    ASSERT_GE(g_lines.size(), 2u);
    EXPECT_EQ(g_lines[0], "ZRKNDecompressor sequenceForImageDescription: given nil port!\n");
    EXPECT_EQ(g_lines[1],
        "ZRKNDecompressor sequenceForImageDescription: Error -50 from DecompressSequenceBeginS!\n");
    g_lines.clear();
    char frame[16] = {};
    EXPECT_EQ(decompressor->decompressFrameData(frame, sizeof frame), codecErr);
    EXPECT_EQ(decompressor->decompressDirectFrameData(frame, sizeof frame), codecErr);
    EXPECT_EQ(decompressor->decompressFrameData(frame, sizeof frame, 0, nullptr, nullptr), codecErr);
    decompressor->flush();
    EXPECT_EQ(g_codecCalls, 0);
    // Four calls leave three lines, so at least one of them is silent. The size is asserted first
    // because the lines are then read by index.
    ASSERT_EQ(g_lines.size(), 3u);
    EXPECT_EQ(g_lines[0], "ZRKNdecompressor decompressFrame: seqID not set up!\n");
    EXPECT_EQ(g_lines[2], "ZRKNdecompressor decompressFrame: seqID not set up! 2\n");
    DisposeHandle(reinterpret_cast<Handle>(desc));
    UnregisterComponent(codec);
}

TEST_F(Decompressor, DVFrameMatchesFfmpegsOwnDecode)
{
    lwtest::ScratchDir dir;
    const std::string dv = (dir / "one.dv").string();
    lwtest::commandOutput("ffmpeg -v error -f lavfi -i testsrc=size=720x480:rate=30000/1001 -frames:v 1 -an "
                          "-target ntsc-dv -y '"
        + dv + "'");
    std::string frame = lwtest::commandOutput("cat '" + dv + "'");
    // A 525-line DV frame is 10 sequences of 12000 bytes. The decoder gets the file's raw bytes,
    // so a wrong size would make the comparison pointless.
    ASSERT_EQ(frame.size(), 120000u);
    const std::string reference
        = lwtest::commandOutput("ffmpeg -v error -i '" + dv + "' -f rawvideo -pix_fmt uyvy422 -");
    ASSERT_EQ(reference.size(), 720u * 480 * 2);

    EnterMovies();
    // The port draws straight into this vector, which must therefore outlive it. With rows of 720
    // * 2 bytes there is no padding, and '2vuy' has the same byte order as uyvy422, so both
    // pictures can be compared byte by byte.
    std::vector<UInt8> pixels(720 * 480 * 2, 0);
    GWorldPtr port = nullptr;
    const Rect bounds { 0, 0, 480, 720 };
    ASSERT_EQ(QTNewGWorldFromPtr(&port, '2vuy', &bounds, nullptr, nullptr, 0, pixels.data(), 720 * 2), noErr);
    ImageDescriptionHandle desc = describe('dvc ', 720, 480);
    auto decompressor = ZRKNDecompressor::sequenceForImageDescription(
        desc, port, true, ZRKNDecompressor::chooseCodecForFormat('dvc '));
    ASSERT_EQ(decompressor->decompressFrameData(frame.data(), long(frame.size())), noErr);
    double squares = 0;
    for (size_t i = 0; i < pixels.size(); ++i) {
        const double d = double(pixels[i]) - double(UInt8(reference[i]));
        squares += d * d;
    }
    const double mse = squares / double(pixels.size());
    // Identical pictures would divide by zero, so they count as 99. The limit of 45 dB allows a
    // mean squared error of about 2.06, roughly 1.4 levels per byte.
    const double psnr = mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
    EXPECT_GE(psnr, 45.0);
    // The sequence draws into the port, so it is ended before the port and the description are
    // freed.
    decompressor.reset();
    DisposeHandle(reinterpret_cast<Handle>(desc));
    DisposeGWorld(port);
    ExitMovies();
}

TEST(TimeBaseForClock, StartsAtZeroAndFollowsItsClock)
{
    // The zeros for maker, flags and mask match any component of this type and subtype.
    ComponentDescription stepped { clockComponentType, kSteppedClockSubType, 0, 0, 0 };
    DisposeTimeBase(NewTimeBase()); // registers the clocks
    auto timeBase = ZRKNTimeBase::timeBaseForClock(FindNextComponent(nullptr, &stepped));
    ASSERT_NE(timeBase, nullptr);
    EXPECT_EQ(GetTimeBaseTime(timeBase->timeBase(), 600, nullptr), 0);
    SetTimeBaseRate(timeBase->timeBase(), 0x10000);
    // The step is in nanoseconds: two seconds at rate 1.0 (0x10000) on a scale of 600 give 1200.
    SteppedClockAdvance(2'000'000'000);
    EXPECT_EQ(GetTimeBaseTime(timeBase->timeBase(), 600, nullptr), 1200);
}

} // namespace
