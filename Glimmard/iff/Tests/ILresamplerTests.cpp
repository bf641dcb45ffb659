// The resampler: sizes and margins, filter choice, integer and float weights, pass-through, and
// the kernels' values.

#include "ILPixelNodes.h"
#include "ILfkern.h"
#include "ILresampler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

using namespace Glimmard;
using namespace iltest;

namespace
{

// A chain that owns its nodes: source -> resampler.
struct Chain {
    // Takes over the source, which must come from new because the destructor deletes it.
    Chain(PixelSource* s)
        : source(s)
    {
        resampler.connect(source);
    }
    // The resampler is a member and still exists while this body runs, so it can be disconnected
    // before its source is deleted.
    ~Chain()
    {
        (void)resampler.disconnect();
        delete source;
    }
    PixelSource* source;
    ILresampler resampler;
};

// The value fills all four channels, alpha included, so tests can compare whole buffers against
// one number.
template <class T> std::vector<T> flat(int width, int height, T value)
{
    return std::vector<T>(std::size_t(width) * std::size_t(height) * 4, value);
}

// A vertical edge: columns left of the middle `low`, the rest `high`.
template <class T> std::vector<T> edge(int width, int height, T low, T high)
{
    // The values go in row by row with four equal channels per pixel. With a width of 8, columns 0
    // to 3 are low and 4 to 7 are high; an odd width gives its middle column to the high side.
    std::vector<T> values;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 4; ++c)
                values.push_back(x < width / 2 ? low : high);
    return values;
}

// Runs one resampling from start to end. The properties are set before the pull, which does the
// work, and the result is a vector of its own, so it outlives the chain. Tests that look at the
// resampler afterwards build a Chain themselves.
template <class T>
std::vector<T> resampled(
    PixelSource* source, std::initializer_list<std::pair<const char*, const char*>> properties)
{
    Chain chain(source);
    for (const auto& [key, value] : properties)
        (void)chain.resampler.properties.define(key, value);
    return pull<T>(&chain.resampler);
}

} // namespace

TEST(ILresamplerTest, FractionalSizeKeepsTheCutPartBlack)
{
    Chain chain(PixelSource::of<std::uint8_t>(201, 2, flat<std::uint8_t>(201, 2, 200)));
    (void)chain.resampler.properties.define("XSize", "100.5");
    const auto values = pull<std::uint8_t>(&chain.resampler);
    // A fractional size is rounded up to whole pixels, 100.5 to 101, while the scale stays 201 /
    // 100.5 = 2. The height was not set and stays that of the source.
    EXPECT_EQ(chain.resampler.desc.width, 101);
    EXPECT_EQ(chain.resampler.desc.height, 2);
    // The magnitude is 100.5 / 101 = 0.9950495, written with six significant digits.
    EXPECT_STREQ(chain.resampler.properties.get("RMargin"), "-0.99505");
    ASSERT_EQ(values.size(), std::size_t(101 * 2 * 4));
    // The last column's kernel is half outside the picture, where black is counted.
    EXPECT_EQ(values[50 * 4], 200);
    // Column 100 is centred on input position 100.5 x 2 = 201, exactly the right border. About
    // half the weight falls on black, so a value near 100 is expected from 200, and the limits
    // leave room for the kernel's shape.
    EXPECT_LT(values[100 * 4], 150);
    EXPECT_GT(values[100 * 4], 50);
    EXPECT_LT(values[100 * 4], values[0]);
}

TEST(ILresamplerTest, AutoIsMitchellWhenEnlargingAndSincOtherwise)
{
    // An edge is needed here: on a flat picture every kernel gives the same result, and the
    // comparison would prove nothing.
    const auto picture = edge<std::uint8_t>(16, 16, 10, 240);
    const struct {
        const char* size;
        // The filter that the automatic choice must equal. 16.0001 exceeds the source's 16 by a
        // tiny fraction and must already count as enlarging.
        const char* same;
    } cases[] = { { "32", "Mitchell" }, { "7", "sinc" }, { "16.0001", "Mitchell" } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const auto automatic = resampled<std::uint8_t>(
            PixelSource::of<std::uint8_t>(16, 16, picture), { { "XSize", c.size }, { "YSize", c.size } });
        const auto named = resampled<std::uint8_t>(PixelSource::of<std::uint8_t>(16, 16, picture),
            { { "XSize", c.size }, { "YSize", c.size }, { "XFilter", c.same }, { "YFilter", c.same } });
        // Two failed pulls would both be empty and compare equal, so emptiness is ruled out first.
        ASSERT_FALSE(automatic.empty());
        EXPECT_EQ(automatic, named);
        const auto other = resampled<std::uint8_t>(PixelSource::of<std::uint8_t>(16, 16, picture),
            { { "XSize", c.size }, { "YSize", c.size }, { "XFilter", "box" }, { "YFilter", "box" } });
        // Shows that the picture can tell filters apart, which gives the equality above its
        // meaning.
        EXPECT_NE(automatic, other);
    }
}

TEST(ILresamplerTest, ImpulseAndUnknownFiltersSampleTheNearestPixel)
{
    // Each pixel encodes its own position: column 5 of row 3 holds 53. The largest value is 73, so
    // nothing wraps, and a wrong sample names the pixel it came from.
    std::vector<std::uint8_t> ramp;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x)
            for (int c = 0; c < 4; ++c)
                ramp.push_back(std::uint8_t(x * 10 + y));
    // Output column i samples input column (i + 0.5) / 4 x 8, row j input row (j + 0.5) / 2 x 4.
    std::vector<std::uint8_t> nearest;
    // Worked out, columns 0 to 3 land on 1, 3, 5 and 7, and rows 0 and 1 on 1 and 3, so the first
    // output row reads 11, 31, 51, 71.
    for (int y : { 1, 3 })
        for (int x : { 1, 3, 5, 7 })
            for (int c = 0; c < 4; ++c)
                nearest.push_back(std::uint8_t(x * 10 + y));
    for (const char* filter : { "impulse", "IMPULSE", "dirac" }) {
        SCOPED_TRACE(filter);
        EXPECT_EQ(resampled<std::uint8_t>(PixelSource::of<std::uint8_t>(8, 4, ramp),
                      { { "XSize", "4" }, { "YSize", "2" }, { "XFilter", filter }, { "YFilter", filter } }),
            nearest);
    }
    // Built by hand instead of through resampled(), because the error code has to be read from the
    // resampler after the pull.
    Chain chain(PixelSource::of<std::uint8_t>(8, 4, ramp));
    (void)chain.resampler.properties.define("XSize", "4");
    (void)chain.resampler.properties.define("YSize", "2");
    (void)chain.resampler.properties.define("XFilter", "nosuchfilter");
    (void)chain.resampler.properties.define("YFilter", "nosuchfilter");
    // Capturing starts after the properties are defined: the unknown name is reported during the
    // pull, not when it is stored.
    testing::internal::CaptureStderr();
    const auto values = pull<std::uint8_t>(&chain.resampler);
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(values, nearest);
    // The error is recorded although usable pixels were delivered, so a caller has to ask for it;
    // the picture alone does not show it.
    EXPECT_EQ(chain.resampler.error(), kILfilterNotFound);
    EXPECT_NE(printed.find("nosuchfilter"), std::string::npos) << printed;
    EXPECT_NE(printed.find("filter not found"), std::string::npos) << printed;
}

TEST(ILresamplerTest, IntegerImagesAreClampedAndFloatImagesKeepTheOvershoot)
{
    // Mitchell has negative lobes, so next to a hard edge the result swings past both levels. The
    // same edge is run at both depths, with 255 standing for 1.0.
    const auto bytes
        = resampled<std::uint8_t>(PixelSource::of<std::uint8_t>(8, 2, edge<std::uint8_t>(8, 2, 0, 255)),
            { { "XSize", "32" }, { "XFilter", "mitchell" } });
    const auto floats = resampled<float>(PixelSource::of<float>(8, 2, edge<float>(8, 2, 0.0f, 1.0f)),
        { { "XSize", "32" }, { "XFilter", "mitchell" } });
    // The loop below indexes both vectors with one counter, so their lengths must agree.
    ASSERT_EQ(bytes.size(), floats.size());
    ASSERT_FALSE(bytes.empty());
    const float highest = *std::max_element(floats.begin(), floats.end());
    const float lowest = *std::min_element(floats.begin(), floats.end());
    // Makes sure that the overshoot really occurs; otherwise the clamping branches of the loop
    // might never be taken.
    EXPECT_GT(highest, 1.0f);
    EXPECT_LT(lowest, 0.0f);
    for (std::size_t i = 0; i < floats.size(); ++i) {
        if (floats[i] >= 1.0f) {
            EXPECT_EQ(bytes[i], 255) << i;
        } else if (floats[i] <= 0.0f) {
            EXPECT_EQ(bytes[i], 0) << i;
        } else {
            // Allows for rounding in the integer path: a float of 0.5 means 127.5, so bytes from
            // 126 to 129 are accepted.
            EXPECT_NEAR(bytes[i], floats[i] * 255.0f, 1.5f) << i;
        }
    }
}

TEST(ILresamplerTest, FlatImagesStayFlatAtEveryDepth)
{
    // The weights of every output pixel add up to one exactly, whatever the kernel.
    for (const char* filter :
        { "box", "triangle", "quad", "gauss", "sinc", "sinc10", "mitchell", "lanczos" }) {
        SCOPED_TRACE(filter);
        // Neither ratio is whole, 40 / 13 being about 3.08 and 11 / 5 being 2.2, so the kernel
        // sits differently over the input from one output pixel to the next and many sets of
        // weights are tried.
        const std::initializer_list<std::pair<const char*, const char*>> shrink
            = { { "XSize", "13" }, { "YSize", "5" }, { "XFilter", filter }, { "YFilter", filter } };
        const auto bytes = resampled<std::uint8_t>(
            PixelSource::of<std::uint8_t>(40, 11, flat<std::uint8_t>(40, 11, 77)), shrink);
        // 40000 lies above 32767, so a signed 16-bit step on the way would show up here.
        const auto words = resampled<std::uint16_t>(
            PixelSource::of<std::uint16_t>(40, 11, flat<std::uint16_t>(40, 11, 40000)), shrink);
        const auto floats
            = resampled<float>(PixelSource::of<float>(40, 11, flat<float>(40, 11, 0.25f)), shrink);
        ASSERT_EQ(bytes.size(), std::size_t(13 * 5 * 4));
        // Integer results must be exact in every pixel, border included; a weight sum only
        // slightly off could already turn 77 into 76. Floats get a small tolerance for rounding.
        EXPECT_EQ(bytes, std::vector<std::uint8_t>(bytes.size(), 77));
        EXPECT_EQ(words, std::vector<std::uint16_t>(words.size(), 40000));
        for (float v : floats)
            ASSERT_NEAR(v, 0.25f, 1e-5f);
    }
}

TEST(ILresamplerTest, EqualSizesPassLinesThroughUntouched)
{
    std::vector<std::uint8_t> noise(6 * 3 * 4);
    // 37 is odd and there are only 72 values, so no two bytes are equal, and any swap of pixels or
    // channels would be noticed.
    for (std::size_t i = 0; i < noise.size(); ++i)
        noise[i] = std::uint8_t(i * 37 + 11);
    Chain chain(PixelSource::of<std::uint8_t>(6, 3, noise));
    EXPECT_EQ(pull<std::uint8_t>(&chain.resampler), noise);
    // Both axes report what the pull just did: with no size set, output and input agree and no
    // weights are used.
    EXPECT_FALSE(chain.resampler.columns().resampled);
    EXPECT_FALSE(chain.resampler.rows().resampled);
    // Forced, a box of one pixel gives the same values through the weights.
    (void)chain.resampler.properties.define("Force", "1");
    (void)chain.resampler.properties.define("XFilter", "box");
    (void)chain.resampler.properties.define("YFilter", "box");
    // The same chain is pulled a second time and must pick up the properties defined since the
    // first pull.
    EXPECT_EQ(pull<std::uint8_t>(&chain.resampler), noise);
    // Proves that the equal bytes came through the weights this time and not through the
    // pass-through again.
    EXPECT_TRUE(chain.resampler.columns().resampled);
}

TEST(ILresamplerTest, PartOfTheOutputEqualsTheSameRowsOfTheWhole)
{
    std::vector<std::uint8_t> noise(30 * 20 * 4);
    for (std::size_t i = 0; i < noise.size(); ++i)
        noise[i] = std::uint8_t((i * 7919) >> 3);
    // The width grows from 30 to 45 while the height shrinks from 20 to 13, so both directions of
    // scaling are covered.
    const std::initializer_list<std::pair<const char*, const char*>> size
        = { { "XSize", "45" }, { "YSize", "13" } };
    const auto whole = resampled<std::uint8_t>(PixelSource::of<std::uint8_t>(30, 20, noise), size);
    Chain chain(PixelSource::of<std::uint8_t>(30, 20, noise));
    for (const auto& [key, value] : size)
        (void)chain.resampler.properties.define(key, value);
    // Rows 4 to 8 of the 13, at full width. Their kernels must be placed by position in the whole
    // output, not counted from the start of the part.
    const ILrect part { 0, 4, 45, 5 };
    const auto rows = pull<std::uint8_t>(&chain.resampler, &part);
    ASSERT_EQ(rows.size(), std::size_t(45 * 5 * 4));
    // Skips four rows of 45 pixels with four channels, 720 values, to reach row 4 of the whole
    // picture.
    EXPECT_TRUE(std::equal(rows.begin(), rows.end(), whole.begin() + 4 * 45 * 4));
}

TEST(ILresamplerTest, KernelsFollowTheirFormulas)
{
    const double pi = 3.141592653589793;
    // The quotient is 0 / 0 at x = 0, so the limit 1 is supplied directly.
    const auto sinc = [pi](double x) { return x == 0 ? 1.0 : std::sin(pi * x) / (pi * x); };
    // The expected values are computed apart from the kernels. Gauss is exp(-2.25 x²) lowered by
    // its value at 1.5, exp(-5.0625), so that it reaches zero at its support. Mitchell at -1.5
    // comes to about -0.035, inside the negative lobe, and the negative positions check that the
    // left side mirrors the right.
    const struct {
        const char* name;
        float support;
        float x;
        double value;
    } cases[] = {
        { "Box", 0.5f, 0.3f, 1.0 },
        { "Triangle", 1.0f, 0.25f, 0.75 },
        { "Quad", 1.5f, 0.0f, 0.75 },
        { "Quad", 1.5f, 1.0f, 0.125 },
        { "Quad", 1.5f, -1.0f, 0.125 },
        { "Gauss", 1.5f, 0.0f, 1.0 - std::exp(-5.0625) },
        { "Gauss", 1.5f, 1.0f, std::exp(-2.25) - std::exp(-5.0625) },
        { "Sinc", 3.0f, 0.5f, 2.0 / pi },
        { "Sinc", 3.0f, 0.0f, 1.0 },
        { "Sinc10", 3.0f, 1.5f, sinc(1.5) * sinc(0.5) },
        { "Mitchell", 2.0f, 0.0f, 0.8888889 },
        { "Mitchell", 2.0f, -1.5f, 1.7777778 - 3.3333333 * 1.5 + 2 * 2.25 - 0.3888889 * 3.375 },
        { "Mitchell", 2.0f, 2.5f, 0.0 },
        { "Lanczos", 3.0f, 0.5f, sinc(0.5) * sinc(0.5 / 3) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(c.x));
        ILfkern* kernel = findKernel(c.name);
        ASSERT_NE(kernel, nullptr);
        EXPECT_STREQ(kernel->name(), c.name);
        // These supports are exact in binary, so plain equality is enough, unlike for the values
        // below.
        EXPECT_EQ(kernel->support(), c.support);
        EXPECT_NEAR(kernel->value(c.x), c.value, 1e-6);
    }
    // Compares pointers: a name in any case leads to the same kernel object, not to an equal copy.
    EXPECT_EQ(findKernel("mItChElL"), findKernel("Mitchell"));
    EXPECT_EQ(findKernel("nosuch"), nullptr);
    // The table's integral: half the area lies on each side of 0 for these symmetric kernels,
    // and nothing lies beyond the support.
    for (const char* name : { "Box", "Triangle", "Gauss", "Mitchell", "Lanczos" }) {
        SCOPED_TRACE(name);
        ILfkern* k = findKernel(name);
        const float all = integral(k, -k->support(), k->support());
        // Divides by the full area because a kernel's area need not be 1; for Gauss it is about
        // 1.16.
        EXPECT_NEAR(integral(k, -k->support(), 0) / all, 0.5f, 0.003f);
        // The range ends at twice the support, well clear of the kernel, so the result must be
        // exactly zero.
        EXPECT_EQ(integral(k, -10 * k->support(), -2 * k->support()), 0.0f);
        EXPECT_EQ(integral(k, 2 * k->support(), 10 * k->support()), 0.0f);
    }
}
