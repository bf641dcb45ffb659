// Crops and resizes of an outside picture, against ImageMagick's own of the same picture.

#include "ILPixelNodes.h"
#include "ILcrop.h"
#include "ILresampler.h"

#include <TestScratch.h>
#include <ToolOutput.h>

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

using namespace Glimmard;
using namespace iltest;

namespace
{

constexpr int kWidth = 64;
constexpr int kHeight = 48;

class ILresampleOutsideToolTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The shell's "|| true" hides the exit status, so only empty output decides that the test
        // is skipped.
        if (lwtest::commandOutput("command -v convert compare || true").empty())
            GTEST_SKIP() << "ImageMagick is not installed";
        // A picture with detail at every scale: plasma, seeded so every run sees the same one.
        m_picture = path("picture.rgb");
        (void)lwtest::commandOutput("convert -size " + size(kWidth, kHeight)
            + " -seed 7 plasma:fractal -blur 0x0.7 -depth 8 'rgb:" + m_picture + "'");
        // The picture is read back from the file convert wrote, so our nodes and ImageMagick start
        // from the same bytes.
        std::ifstream in(m_picture, std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        const std::string rgb = all.str();
        // 64 x 48 pixels of three bytes are 9216 bytes. The loop below reads three at a time and
        // relies on this, and a convert that wrote nothing stops here too.
        ASSERT_EQ(rgb.size(), std::size_t(kWidth * kHeight * 3));
        // The nodes work on four channels, so each pixel gets an opaque alpha of 255, giving 12288
        // values.
        for (std::size_t i = 0; i < rgb.size(); i += 3)
            m_rgba.insert(m_rgba.end(),
                { std::uint8_t(rgb[i]), std::uint8_t(rgb[i + 1]), std::uint8_t(rgb[i + 2]), 255 });
    }

    std::string path(const std::string& name) const { return (m_scratch / name).string(); }
    static std::string size(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }

    // The node's picture, without alpha, as a raw file.
    std::string saveRGB(const std::string& name, const std::vector<std::uint8_t>& rgba) const
    {
        std::string rgb;
        // Steps over four values and keeps three, undoing the alpha that SetUp added, so that
        // compare reads both files with the same layout.
        for (std::size_t i = 0; i < rgba.size(); i += 4)
            rgb.append(reinterpret_cast<const char*>(&rgba[i]), 3);
        const std::string p = path(name);
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete before compare opens it.
        std::ofstream(p, std::ios::binary) << rgb;
        return p;
    }

    // compare's figure: the count of differing pixels (AE) or the normalised RMSE.
    double compared(
        const char* metric, int w, int h, const std::string& ours, const std::string& theirs) const
    {
        // compare prints its figure on stderr, hence the redirection, and exits with a failure
        // status when the pictures differ, hence "|| true". Raw files carry no header, so the size
        // and depth must be given here and must fit both files.
        const std::string text = lwtest::commandOutput("compare -metric " + std::string(metric) + " -size "
            + size(w, h) + " -depth 8 'rgb:" + ours + "' 'rgb:" + theirs + "' null: 2>&1 || true");
        std::smatch m;
        // For RMSE compare prints the absolute error and then the normalised one in parentheses:
        // from "655.35 (0.01)" the first pattern takes 0.01. AE has its count at the start of the
        // text.
        if (std::string(metric) == "RMSE") {
            if (!std::regex_search(text, m, std::regex(R"(\(([0-9.eE+-]+)\))")))
                return 1e9;
        } else if (!std::regex_search(text, m, std::regex(R"(^([0-9.eE+-]+))"))) {
            // Output without a figure must not pass for a match: 1e9 is neither equal to 0 nor
            // below any bound used here.
            return 1e9;
        }
        return std::stod(m[1].str());
    }

    lwtest::ScratchDir m_scratch;
    std::string m_picture;
    // The same picture as the file at m_picture, with alpha added; this copy feeds our nodes and
    // the file feeds convert.
    std::vector<std::uint8_t> m_rgba;
};

} // namespace

TEST_F(ILresampleOutsideToolTest, CropsEqualConvertCrop)
{
    // Apart from the first, the cases touch the borders: row 47 and column 63 are the last ones,
    // and 30x20 at 34,28 ends exactly at 64 and 48.
    const struct {
        int w, h, x, y;
    } cases[] = { { 10, 7, 3, 5 }, { 64, 1, 0, 47 }, { 1, 48, 63, 0 }, { 30, 20, 34, 28 } };
    for (const auto& c : cases) {
        const std::string geometry = size(c.w, c.h) + "+" + std::to_string(c.x) + "+" + std::to_string(c.y);
        SCOPED_TRACE(geometry);
        ILcrop crop;
        // With Relative set, Right and Top carry the width and height instead of positions, so the
        // first case passes 3, 5, 10 and 7.
        auto* source = PixelSource::of<std::uint8_t>(kWidth, kHeight, m_rgba);
        (void)crop.connect(source);
        (void)crop.properties.define("Left", std::to_string(c.x).c_str());
        (void)crop.properties.define("Bottom", std::to_string(c.y).c_str());
        (void)crop.properties.define("Right", std::to_string(c.w).c_str());
        (void)crop.properties.define("Top", std::to_string(c.h).c_str());
        (void)crop.properties.define("Relative", "1");
        const auto ours = saveRGB("crop.rgb", pull<std::uint8_t>(&crop));
        (void)crop.disconnect();
        // The source is deleted by hand, after disconnect, so that the crop is not left connected
        // to a node that is gone.
        delete source;
        const std::string theirs = path("crop-im.rgb");
        (void)lwtest::commandOutput("convert -size " + size(kWidth, kHeight) + " -depth 8 'rgb:" + m_picture
            + "' -crop " + geometry + " +repage -depth 8 'rgb:" + theirs + "'");
        // A crop only copies pixels, so not a single one may differ; no tolerance is needed as it
        // is for resizing.
        EXPECT_EQ(compared("AE", c.w, c.h, ours, theirs), 0.0);
    }
}

TEST_F(ILresampleOutsideToolTest, ResizesStayCloseToConvertResize)
{
    const struct {
        const char* ours;
        const char* theirs;
        int w, h;
        double bound; // normalised RMSE; the edge and centre conventions differ a little
    } cases[] = {
        { "box", "Box", 32, 24, 0.01 },
        { "triangle", "Triangle", 40, 30, 0.01 },
        { "triangle", "Triangle", 100, 75, 0.01 },
        { "gauss", "Gaussian", 40, 30, 0.01 },
        { "mitchell", "Mitchell", 40, 30, 0.01 },
        { "mitchell", "Mitchell", 100, 75, 0.01 },
        { "lanczos", "Lanczos", 40, 30, 0.01 },
        { "lanczos", "Lanczos", 150, 101, 0.01 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.ours) + " " + size(c.w, c.h));
        ILresampler resampler;
        auto* source = PixelSource::of<std::uint8_t>(kWidth, kHeight, m_rgba);
        (void)resampler.connect(source);
        (void)resampler.properties.define("XSize", std::to_string(c.w).c_str());
        (void)resampler.properties.define("YSize", std::to_string(c.h).c_str());
        (void)resampler.properties.define("XFilter", c.ours);
        (void)resampler.properties.define("YFilter", c.ours);
        const auto ours = saveRGB("resized.rgb", pull<std::uint8_t>(&resampler));
        (void)resampler.disconnect();
        delete source;
        // The "!" after the size makes convert ignore the aspect ratio. Without it 150x101 would
        // be fitted to the picture's 4:3 shape, and the raw file would not have the size that
        // compare is told.
        const std::string theirs = path("resized-im.rgb");
        (void)lwtest::commandOutput("convert -size " + size(kWidth, kHeight) + " -depth 8 'rgb:" + m_picture
            + "' -filter " + c.theirs + " -resize " + size(c.w, c.h) + "! -depth 8 'rgb:" + theirs + "'");
        const double rmse = compared("RMSE", c.w, c.h, ours, theirs);
        EXPECT_LT(rmse, c.bound);
        // Keeps the measured error in the test report even when the case passes, under a key such
        // as box_32x24, so a drift towards the bound can be seen.
        RecordProperty(std::string(c.ours) + "_" + size(c.w, c.h), std::to_string(rmse));
    }
}
