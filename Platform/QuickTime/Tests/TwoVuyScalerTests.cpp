// The '2vuy' scaler component: found under its own manufacturer once the movie toolbox is entered,
// scaling frames through whole 64-bit addresses, refusing frames it cannot read, and answering
// every other call as the platform's '2vuy' decompressor.

#include <QuickTime/QuickTime.h>

#include <AudioUnit/ComponentDispatch.h>
#include <CoreServices/MacMemory.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace
{

// Opens the '2vuy' scaler as a component and checks both its own scaling call and the answers it
// shares with the platform's codec. SetUp has to enter the movie toolbox before it searches, since
// that registers the scaler; TearDown closes the instance before leaving the toolbox. The tests
// describe pictures as Frame values, and scale spreads two of them into the ten arguments of the
// scaling selector.
class TwoVuyScaler : public ::testing::Test
{
protected:
    void SetUp() override
    {
        EnterMovies();
        // The manufacturer is part of the search because the platform has a '2vuy' decompressor of
        // its own.
        ComponentDescription looking { decompressorComponentType, '2vuy', kTwoVuyScalerManufacturer, 0, 0 };
        Component found = FindNextComponent(nullptr, &looking);
        ASSERT_TRUE(found);
        ASSERT_EQ(OpenAComponent(found, &m_scaler), noErr);
    }
    void TearDown() override
    {
        CloseComponent(m_scaler);
        ExitMovies();
    }

    // The fields stand in the order in which the selector takes them. The frame does not own its
    // pixels, so the buffer behind base has to outlive the call.
    struct Frame {
        long rowBytes;
        long width;
        long height;
        OSType type;
        UInt8* base;
    };
    // Passes the values on unchecked, so that bad sizes and null addresses reach the component's
    // own checks.
    ComponentResult scale(const Frame& from, const Frame& to)
    {
        return componentdispatch::call(m_scaler, SInt16(kTwoVuyScalerScaleSelect), from.rowBytes, from.width,
            from.height, from.type, from.base, to.rowBytes, to.width, to.height, to.type, to.base);
    }

    ComponentInstance m_scaler = nullptr;
};

TEST_F(TwoVuyScaler, AnswersOtherCallsAsThePlatformCodec)
{
    DecompressorComponent platform = nullptr;
    ASSERT_EQ(FindCodec('2vuy', nullptr, nullptr, &platform), noErr);
    ComponentInstance codec = OpenComponent(platform);
    ASSERT_TRUE(codec);
    // The scaling selector is the one call on which the two must differ; the selectors below have
    // to get equal answers, whatever the platform codec says.
    EXPECT_EQ(CallComponentCanDo(m_scaler, kTwoVuyScalerScaleSelect), 1);
    EXPECT_EQ(CallComponentCanDo(codec, kTwoVuyScalerScaleSelect), 0);
    for (SInt16 selector : { SInt16(kComponentVersionSelect), SInt16(kImageCodecGetMaxCompressionSizeSelect),
             SInt16(kComponentSetComponentPropertySelect), SInt16(300) }) {
        EXPECT_EQ(CallComponentCanDo(m_scaler, selector), CallComponentCanDo(codec, selector)) << selector;
    }
    EXPECT_EQ(GetComponentVersion(m_scaler), GetComponentVersion(codec));
    // The default '2vuy' decompressor stays the platform's.
    ComponentInstance byDefault = OpenDefaultComponent(decompressorComponentType, '2vuy');
    EXPECT_EQ(GetComponentFromInstance(byDefault), platform);
    CloseComponent(byDefault);
    EXPECT_EQ(componentdispatch::call(m_scaler, 300), componentdispatch::call(codec, 300));

    Handle ours = nullptr;
    Handle theirs = nullptr;
    ASSERT_EQ(GetComponentPublicResource(GetComponentFromInstance(m_scaler), 'cpix', 1, &ours), noErr);
    ASSERT_EQ(GetComponentPublicResource(platform, 'cpix', 1, &theirs), noErr);
    // Equal sizes are asserted first because the comparison reads that many bytes from both
    // handles.
    ASSERT_EQ(GetHandleSize(ours), GetHandleSize(theirs));
    EXPECT_EQ(std::memcmp(*ours, *theirs, size_t(GetHandleSize(ours))), 0);
    DisposeHandle(ours);
    DisposeHandle(theirs);
    CloseComponent(codec);
}

TEST_F(TwoVuyScaler, ScalesAFlatFrameToAFlatFrameOfAnySize)
{
    // One group of four bytes covers two pixels. Scaling a flat colour gives the same colour back
    // whatever the filter's weights are, so the expected bytes need no model of the filter.
    const UInt8 colour[4] = { 0x40, 0x70, 0xB0, 0x70 }; // Cb Y' Cr Y'
    std::vector<UInt8> source(32 * 6);
    for (size_t at = 0; at < source.size(); ++at)
        source[at] = colour[at % 4];
    // From a source of 8 by 6, the sizes reduce both sides, double the width alone, and enlarge
    // both by factors that are not whole (30 / 8 is 3.75).
    for (const auto& [width, height] : { std::pair<long, long> { 4, 3 }, { 16, 6 }, { 30, 13 } }) {
        const long rowBytes = width * 2 + 64; // padded rows stay untouched
        // Heap memory: with 64-bit addresses a truncated one would miss it.
        auto* target = static_cast<UInt8*>(std::malloc(size_t(rowBytes * height)));
        ASSERT_TRUE(target);
        // 0xEE is more than 1 away from each colour byte, so a pixel left unwritten fails the
        // comparison below.
        std::memset(target, 0xEE, size_t(rowBytes * height));
        ASSERT_EQ(
            scale({ 32, 8, 6, '2vuy', source.data() }, { rowBytes, width, height, '2vuy', target }), noErr);
        for (long y = 0; y < height; ++y) {
            // Each row starts on a new group, so x % 4 picks the component. The tolerance of 1
            // allows for rounding.
            for (long x = 0; x < width * 2; ++x)
                ASSERT_NEAR(target[y * rowBytes + x], colour[x % 4], 1)
                    << width << "x" << height << " at " << x;
            // The first byte after the visible row shows whether the scaler wrote on into the
            // padding. At width 30 that is byte 60 of a 124-byte row.
            ASSERT_EQ(target[y * rowBytes + width * 2], 0xEE);
        }
        std::free(target);
    }
}

TEST_F(TwoVuyScaler, RefusesFramesItCannotRead)
{
    std::vector<UInt8> source(64 * 8, 0x80);
    std::vector<UInt8> target(64 * 8, 0xEE);
    // Both frames are valid, so each case below breaks one thing. The source rows are exactly as
    // long as needed: 16 pixels of 2 bytes make 32.
    const Frame goodSource { 32, 16, 8, '2vuy', source.data() };
    const Frame goodTarget { 64, 16, 8, '2vuy', target.data() };
    // In the odd-width case 15 pixels need 8 groups of 4 bytes, 32 in all, so 30 row bytes are too
    // few although 15 * 2 is 30.
    struct Case {
        const char* name;
        Frame from;
        Frame to;
    } const cases[] = {
        { "source of another type", { 32, 16, 8, 'yuvs', source.data() }, goodTarget },
        { "target of another type", goodSource, { 64, 16, 8, k32ARGBPixelFormat, target.data() } },
        { "no width", { 32, 0, 8, '2vuy', source.data() }, goodTarget },
        { "negative height", goodSource, { 64, 16, -8, '2vuy', target.data() } },
        { "rows narrower than the frame", { 31, 16, 8, '2vuy', source.data() }, goodTarget },
        { "odd width needs a whole group", goodSource, { 30, 15, 8, '2vuy', target.data() } },
        { "no source", { 32, 16, 8, '2vuy', nullptr }, goodTarget },
        { "no target", goodSource, { 64, 16, 8, '2vuy', nullptr } },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(scale(c.from, c.to), paramErr) << c.name;
        // A refused call must leave the target as it was filled.
        EXPECT_EQ(target[0], 0xEE) << c.name;
    }
    // A call with fewer than the ten arguments reads none of them.
    EXPECT_EQ(componentdispatch::call(m_scaler, SInt16(kTwoVuyScalerScaleSelect), 32L, 16L, 8L), paramErr);
}

} // namespace
