// Offscreen worlds, the current port of each thread, and CopyBits.

#include <QuickTime/QuickTime.h>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace
{

// Owns a block of pixels and the world laid over it, so a test can fill or read the pixels
// directly while QuickDraw works on the same memory. It must not be copied, since both copies
// would dispose of one world.
struct World {
    std::vector<UInt32> pixels;
    GWorldPtr world = nullptr;
    World(short width, short height, UInt32 fill = 0)
        : pixels(size_t(width) * size_t(height), fill)
    {
        const Rect bounds { 0, 0, height, width };
        // Rows are exactly width × 4 bytes with no padding, so the pixel at x, y is pixels[y *
        // width + x].
        EXPECT_EQ(QTNewGWorldFromPtr(&world, k32ARGBPixelFormat, &bounds, nullptr, nullptr, 0, pixels.data(),
                      long(width) * 4),
            noErr);
    }
    // The body runs before the members are destroyed, so the world goes before the memory it
    // points to.
    ~World() { DisposeGWorld(world); }
    // CopyBits takes BitMap pointers, so the pixel map is passed under that type. The pointer is
    // read from the handle anew at each call.
    const BitMap* bits() const { return reinterpret_cast<const BitMap*>(*GetGWorldPixMap(world)); }
};

} // namespace

TEST(QuickDraw, WorldsAreMadeOverAnyRegisteredFormatWithTheCallersRows)
{
    struct Case {
        OSType format;
        short width;
        long rowBytes;
        QDErr status;
        short pixelSize;
    };
    // A row needs at least width × bits / 8 bytes. Ten 'r4fl' pixels need 160, so 160 passes and
    // 159 fails; '2vuy' passes at 20 and fails at 19. Longer rows are allowed, as with 'RGBA' at
    // 64 where 40 would do.
    const Case cases[] = {
        { k32ARGBPixelFormat, 10, 40, noErr, 32 }, { '2vuy', 10, 20, noErr, 16 },
        { 'r408', 10, 40, noErr, 32 }, { 'b64a', 10, 80, noErr, 64 }, { 'RGBA', 10, 64, noErr, 32 },
        { 'r219', 10, 40, noErr, 32 }, { 'r4fl', 10, 160, noErr, 128 }, { 8, 10, 10, noErr, 8 },
        { 0, 10, 40, noErr, 32 }, // the deepest: 32-bit ARGB
        { 'r4fl', 10, 159, paramErr, 0 }, { '2vuy', 10, 19, paramErr, 0 }, // rows narrower than the frame
        { 'zzzz', 10, 40, cDepthErr, 0 },
        { k32ARGBPixelFormat, 4000, 16000, noErr, 32 }, // a stride beyond 14 bits
    };
    // Two rows at the longest stride in the table.
    std::vector<UInt8> pixels(16000 * 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.format << std::dec << " " << c.rowBytes);
        GWorldPtr world = nullptr;
        const Rect bounds { 0, 0, 2, c.width };
        EXPECT_EQ(
            QTNewGWorldFromPtr(&world, c.format, &bounds, nullptr, nullptr, 0, pixels.data(), c.rowBytes),
            c.status);
        if (c.status != noErr) {
            // A failed call must leave the pointer null, so there is nothing to dispose of.
            EXPECT_EQ(world, nullptr);
            continue;
        }
        PixMapHandle pm = GetGWorldPixMap(world);
        // Format 0 asks for a choice, and the map reports the format chosen, not the 0.
        EXPECT_EQ((*pm)->pixelFormat, c.format == 0 ? OSType(k32ARGBPixelFormat) : c.format);
        EXPECT_EQ((*pm)->pixelSize, c.pixelSize);
        EXPECT_EQ(GetPixRowBytes(pm), c.rowBytes);
        // The world draws straight into the caller's buffer and takes no copy, so the buffer must
        // outlive it.
        EXPECT_EQ((*pm)->baseAddr, reinterpret_cast<Ptr>(pixels.data()));
        Rect portBounds;
        GetPortBounds(world, &portBounds);
        EXPECT_EQ(portBounds.right, c.width);
        DisposeGWorld(world);
    }
}

TEST(QuickDraw, PixelMapsCarryTheirGammas)
{
    std::vector<UInt8> pixels(640);
    const Rect bounds { 0, 0, 2, 10 };
    struct Case {
        OSType format;
        long rowBytes;
        Fixed made; // the level a new world starts at
    };
    const Case cases[] = {
        { k32ARGBPixelFormat, 40, kQTPlatformGammaLevel },
        { 'r4fl', 160, kQTCCIR601VideoGammaLevel }, // its format's default
    };
    for (const Case& c : cases) {
        GWorldPtr world = nullptr;
        ASSERT_EQ(
            QTNewGWorldFromPtr(&world, c.format, &bounds, nullptr, nullptr, 0, pixels.data(), c.rowBytes),
            noErr);
        PixMapHandle pm = GetGWorldPixMap(world);
        // The level and the requested level start out equal but are kept apart, which the two
        // different values set below show.
        EXPECT_EQ(QTGetPixMapHandleGammaLevel(pm), c.made);
        EXPECT_EQ(QTGetPixMapHandleRequestedGammaLevel(pm), c.made);
        // In 16.16 these are about 1.8 and 2.222.
        EXPECT_EQ(QTSetPixMapHandleGammaLevel(pm, 0x1CCCC), noErr);
        EXPECT_EQ(QTSetPixMapHandleRequestedGammaLevel(pm, 0x238E4), noErr);
        // Zero and negative levels are refused, and the reads that follow show that the earlier
        // values survive.
        EXPECT_EQ(QTSetPixMapHandleGammaLevel(pm, 0), paramErr);
        EXPECT_EQ(QTSetPixMapHandleRequestedGammaLevel(pm, -1), paramErr);
        EXPECT_EQ(QTGetPixMapHandleGammaLevel(pm), 0x1CCCC);
        EXPECT_EQ(QTGetPixMapHandleRequestedGammaLevel(pm), 0x238E4);
        DisposeGWorld(world);
    }
    // A null map reads as level 0 and cannot be set.
    EXPECT_EQ(QTGetPixMapHandleGammaLevel(nullptr), 0);
    EXPECT_EQ(QTSetPixMapHandleGammaLevel(nullptr, 0x23333), paramErr);
}

TEST(QuickDraw, EachThreadHasItsOwnCurrentPortAndColours)
{
    World a(2, 2);
    CGrafPtr before = nullptr;
    GetGWorld(&before, nullptr);
    // The thread has a port before it sets any world. This one is kept to compare with at the end.
    ASSERT_NE(before, nullptr);
    SetGWorld(a.world, nullptr);
    const RGBColor green { 0, 65535, 0 };
    RGBForeColor(&green);
    // Runs while this thread has a world and a green foreground set, and must see neither. Joining
    // at once keeps the captured references valid.
    std::thread([&] {
        CGrafPtr other = nullptr;
        GetGWorld(&other, nullptr);
        EXPECT_NE(other, a.world);
        RGBColor fore;
        GetForeColor(&fore);
        EXPECT_EQ(fore.green, 0);
    }).join();
    RGBColor fore, back;
    GetForeColor(&fore);
    GetBackColor(&back);
    EXPECT_EQ(fore.green, 65535);
    // Setting the foreground leaves the background at its starting value, with red at full.
    EXPECT_EQ(back.red, 65535);
    // Disposing of the current world puts the thread's own back.
    World b(1, 1);
    SetGWorld(b.world, nullptr);
    DisposeGWorld(b.world);
    // Cleared so that the destructor does not dispose of the same world twice.
    b.world = nullptr;
    CGrafPtr after = nullptr;
    GetGWorld(&after, nullptr);
    // The port goes back to the thread's own and not to a, although a was current just before b.
    EXPECT_EQ(after, before);
}

TEST(QuickDraw, CopyBitsScalesAndHonoursTheMask)
{
    // Source 2 × 2: 1 2 / 3 4.
    World src(2, 2);
    // Four values replace four, so the vector keeps its storage and the world's base address stays
    // good. A longer list could move it.
    src.pixels = { 1, 2, 3, 4 };
    struct Case {
        const char* name;
        Rect dstRect;
        Rect mask; // all zero: none
        std::vector<UInt32> expected; // 4 × 4 destination, 0 untouched
    };
    // Doubling repeats each source pixel as a 2 × 2 block. The mask only cuts that result: its
    // rows 1 and 2, columns 1 and 2, hold 1 2 / 3 4.
    const Case cases[] = {
        { "same size", Rect { 0, 0, 2, 2 }, Rect {}, { 1, 2, 0, 0, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 } },
        { "doubled", Rect { 0, 0, 4, 4 }, Rect {}, { 1, 1, 2, 2, 1, 1, 2, 2, 3, 3, 4, 4, 3, 3, 4, 4 } },
        { "moved", Rect { 2, 2, 4, 4 }, Rect {}, { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 0, 0, 3, 4 } },
        { "masked", Rect { 0, 0, 4, 4 }, Rect { 1, 1, 3, 3 },
            { 0, 0, 0, 0, 0, 1, 2, 0, 0, 3, 4, 0, 0, 0, 0, 0 } },
        // Doubled into (−2, −2)-(2, 2): only the quarter of pixel 4 lands inside.
        { "clipped", Rect { -2, -2, 2, 2 }, Rect {}, { 4, 4, 0, 0, 4, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 } },
    };
    const Rect whole { 0, 0, 2, 2 };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new destination for each case starts at 0, a value the source does not hold, so 0
        // marks a pixel that was not written.
        World dst(4, 4);
        RgnHandle mask = nullptr;
        // The masks in use have a bottom above 0, so an all-zero Rect means passing a null region,
        // which does not clip.
        if (c.mask.bottom) {
            mask = NewRgn();
            RectRgn(mask, &c.mask);
        }
        CopyBits(src.bits(), dst.bits(), &whole, &c.dstRect, srcCopy, mask);
        // CopyBits returns nothing, so its result is read from QDError straight after the call.
        EXPECT_EQ(QDError(), noErr);
        EXPECT_EQ(dst.pixels, c.expected);
        DisposeRgn(mask);
    }
    // Only ARGB maps and the copy modes.
    World dst(4, 4);
    const Rect r { 0, 0, 2, 2 };
    // Mode 1 is not a copy mode: the call is refused and the destination keeps its zeros.
    CopyBits(src.bits(), dst.bits(), &r, &r, 1, nullptr);
    EXPECT_EQ(QDError(), paramErr);
    EXPECT_EQ(dst.pixels, std::vector<UInt32>(16, 0));
}
