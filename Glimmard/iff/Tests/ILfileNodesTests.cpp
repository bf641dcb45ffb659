// File input and output nodes on tiled image files: names with frame patterns, reading another
// node's output by its label, complete files, pass-through, previews, header items and errors.

#include "FLtaglist.h"
#include "ILPixelNodes.h"
#include "ILTestNodes.h"
#include "ILcrop.h"
#include "ILfilein.h"
#include "ILfileout.h"
#include "ILgraph.h"
#include "ILimage.h"
#include "ILimgin.h"
#include "ILresampler.h"

#include <TestScratch.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

using namespace Glimmard;
using namespace iltest;

namespace
{

// Pixel (x, y): x + 1, y + 1, 100, 255.
std::vector<std::uint8_t> numbered(int width, int height)
{
    // Values go in row by row, so pixel (x, y) starts at byte (y * width + x) * 4. The casts wrap
    // at 256, so a column or row number repeats only in images wider or taller than that.
    std::vector<std::uint8_t> values;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            values.insert(values.end(), { std::uint8_t(x + 1), std::uint8_t(y + 1), 100, 255 });
    return values;
}

// What an image file holds, read with the file class itself.
std::vector<std::uint8_t> fileColour(const std::string& path, int& width, int& height)
{
    ILimage image(path.c_str(), "r", FLfile::NameKind::PlainPath);
    // The size is zeroed before the open is checked, so a file that cannot be read leaves 0 x 0
    // and an empty vector. Callers assert the size before they index the values.
    width = height = 0;
    if (!image.isOpen() || image.getAttribute(ILimage::kSize, &width, &height) != 0)
        return {};
    // Four bytes a pixel, with row y read straight into its place at y * width * 4. One failing
    // line discards the whole result, so a partly read image cannot pass for a complete one.
    std::vector<std::uint8_t> values(std::size_t(width) * std::size_t(height) * 4);
    for (int y = 0; y < height; ++y)
        if (image.readLine(values.data() + std::size_t(y) * std::size_t(width) * 4, nullptr, nullptr) != 0)
            return {};
    return values;
}

// Gives each test its own scratch directory, so the images written by one test are not found by
// another. The tests build their inputs with writeFile and then read them back through the nodes.
class ILfileNodesTest : public testing::Test
{
protected:
    std::string path(const std::string& name) const { return (m_scratch / name).string(); }

    // Renders source -> file output named name at time t.
    void writeFile(const std::string& name, float t, int width = 8, int height = 6)
    {
        // The name may hold a frame pattern, which the output node expands with the render time t:
        // "shot.#.iff" at 3 makes shot.0003.iff.
        ILgraph graph;
        graph.addNode(PixelSource::of<std::uint8_t>(width, height, numbered(width, height)));
        auto* out = new ILfileout;
        (void)out->properties.define("FileName", name.c_str());
        graph.addNode(out);
        // A failed ASSERT leaves just this helper, not the calling test, which then goes on and
        // fails at its own checks on the file.
        ASSERT_EQ(graph.render(t, nullptr), 0);
    }

    lwtest::ScratchDir m_scratch;
};

} // namespace

TEST_F(ILfileNodesTest, FramePatternsNameTheFilesOfEachFrame)
{
    // The two frames get different sizes, 8 x 6 and 5 x 2, so that the width alone tells which
    // file a later read has opened.
    writeFile(path("shot.#.iff"), 3);
    writeFile(path("shot.#.iff"), 4, 5, 2);
    // A lone # stands for four digits padded with zeros, so frame 3 becomes 0003.
    ASSERT_TRUE(std::filesystem::exists(path("shot.0003.iff")));
    ASSERT_TRUE(std::filesystem::exists(path("shot.0004.iff")));

    // Four @ signs name the same file as one #. The last row has no pattern: time 9 still reads
    // the file of frame 3, and the image is then not marked as time dependent.
    const struct {
        std::string name;
        float t;
        int width;
        bool timeDependent;
    } cases[] = {
        { path("shot.#.iff"), 3, 8, true },
        { path("shot.#.iff"), 4, 5, true },
        { path("shot.@@@@.iff"), 4, 5, true },
        { path("shot.0003.iff"), 9, 8, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ILfilein in;
        (void)in.properties.define("FileName", c.name.c_str());
        const auto values = pull<std::uint8_t>(&in, nullptr, c.t);
        ASSERT_EQ(in.desc.width, c.width);
        // The height comes from the node's own description, since the table holds no height;
        // numbered() then rebuilds the 8 x 6 or 5 x 2 pixels that were written.
        EXPECT_EQ(values, numbered(c.width, in.desc.height));
        EXPECT_EQ(in.desc.timeDependent != 0, c.timeDependent);
        // No "PreviewScale" is defined here, so no resampling node may appear.
        EXPECT_EQ(in.preview(), nullptr);
    }
    // "FrameNumber" overrides the time.
    ILfilein in;
    (void)in.properties.define("FileName", path("shot.#.iff").c_str());
    (void)in.properties.define("FrameNumber", "3");
    (void)pull<std::uint8_t>(&in, nullptr, 4);
    // Time 4 alone would open the image 5 wide; a width of 8 proves that frame 3 was taken.
    EXPECT_EQ(in.desc.width, 8);
}

TEST_F(ILfileNodesTest, HeaderExtrasNameThePathVersionAndRevision)
{
    writeFile(path("extras.iff"), 1);
    ILfilein in;
    (void)in.properties.define("FileName", path("extras.iff").c_str());
    // Set-up without a region to render is enough to fill the description and its extras, which
    // are looked up before finish() is called.
    ASSERT_EQ(in.init(1, kILsetupOnly, 0), 0);
    ASSERT_NE(in.desc.extras, nullptr);
    std::uint32_t size = 0;
    void* data = nullptr;
    ASSERT_EQ(in.desc.extras->find(kILtagName, &size, &data), 0);
    EXPECT_STREQ(static_cast<const char*>(data), path("extras.iff").c_str());
    // The start value of -1 differs from the expected 1, so the check below cannot pass unless the
    // copy has delivered the number.
    std::int32_t version = -1;
    ASSERT_EQ(in.desc.extras->find(kILtagVersion, &size, &data), 0);
    ASSERT_EQ(size, 4u);
    // The tag arrives as an untyped pointer with a byte count. Checking the size first and copying
    // avoids reading past the data or through a pointer that is not aligned for an integer.
    std::memcpy(&version, data, 4);
    EXPECT_EQ(version, 1);
    ASSERT_EQ(in.desc.extras->find(kILtagRevision, &size, &data), 0);
    // Just the size of the revision is pinned, not its value.
    EXPECT_EQ(size, 4u);
    (void)in.finish();
}

TEST_F(ILfileNodesTest, AnInputNamingAnOutputOfTheGraphReadsItsLinesAndTheFileIsStillWhole)
{
    // source -> output "mid.iff";  input "mid.iff" -> crop (part) -> writer.
    const std::string name = path("mid.iff");
    // Both file nodes carry the same name, and the output is added before the input. That shared
    // name is what lets the input take the lines from the output node instead of from disk.
    ILgraph graph;
    graph.addNode(new TestSource(8, 6, true, false));
    auto* out = new ILfileout;
    (void)out->properties.define("FileName", name.c_str());
    graph.addNode(out);
    auto* in = new ILfilein;
    (void)in->properties.define("FileName", name.c_str());
    graph.addNode(in);
    auto* crop = new ILcrop;
    (void)crop->properties.define("Left", "2");
    (void)crop->properties.define("Right", "4");
    (void)crop->properties.define("Bottom", "1");
    (void)crop->properties.define("Top", "3");
    graph.addNode(crop);
    auto* writer = new TestWriter;
    graph.addNode(writer);
    ASSERT_EQ(graph.render(1, nullptr), 0);

    EXPECT_EQ(in->innerInput(), nullptr); // no file was opened
    // Bottom 1 to Top 3 counts both ends, so three lines reach the writer, the first for row 1 and
    // the last for row 3.
    ASSERT_EQ(writer->seen.size(), 3u);
    EXPECT_EQ(writer->seen[0], (TestWriter::Line { 1, 2, 1 }));
    EXPECT_EQ(writer->seen[2], (TestWriter::Line { 3, 2, 1 }));
    // The rows and columns nobody read are in the file too.
    int width = 0;
    int height = 0;
    const auto values = fileColour(name, width, height);
    ASSERT_EQ(width, 8);
    ASSERT_EQ(height, 6);
    // The file must hold all 8 x 6 pixels although the crop asked for columns 2 to 4 of rows 1 to
    // 3. The output therefore has to fetch the rest of its input itself.
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x)
            for (int c = 0; c < 4; ++c)
                ASSERT_EQ(values[std::size_t(((y * 8) + x) * 4 + c)], pixelByte(y, x, c, 1))
                    << x << ", " << y;
}

TEST_F(ILfileNodesTest, PassthroughWritesNothing)
{
    ILgraph graph;
    graph.addNode(new TestSource(4, 3, true, false));
    auto* out = new ILfileout;
    (void)out->properties.define("FileName", path("never.iff").c_str());
    (void)out->properties.define("Passthrough", "1");
    graph.addNode(out);
    auto* writer = new TestWriter;
    graph.addNode(writer);
    ASSERT_EQ(graph.render(1, nullptr), 0);
    EXPECT_FALSE(std::filesystem::exists(path("never.iff")));
    // All three rows of the 4 x 3 source still reach the writer with their pixels intact, so the
    // output node hands lines on even when it makes no file.
    EXPECT_EQ(writer->seen.size(), 3u);
    EXPECT_EQ(writer->badPixels, 0);
}

TEST_F(ILfileNodesTest, APreviewScaleOtherThanOneResamplesTheInput)
{
    writeFile(path("big.iff"), 1, 40, 20);
    // A scale of 1 behaves like an absent one and adds no preview node. "0.5*0.5" shows that the
    // property is evaluated as an expression: 40 x 0.25 = 10 columns and 20 x 0.25 = 5 rows.
    const struct {
        const char* scale; // none: absent
        int width;
        int height;
        bool preview;
    } cases[] = { { nullptr, 40, 20, false }, { "1", 40, 20, false }, { "0.25", 10, 5, true },
        { "0.5*0.5", 10, 5, true } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scale ? c.scale : "absent");
        ILfilein in;
        (void)in.properties.define("FileName", path("big.iff").c_str());
        if (c.scale)
            (void)in.properties.define("PreviewScale", c.scale);
        (void)in.properties.define("PreviewFilter", "impulse");
        const auto values = pull<std::uint8_t>(&in);
        EXPECT_EQ(in.preview() != nullptr, c.preview);
        ASSERT_EQ(in.desc.width, c.width);
        ASSERT_EQ(in.desc.height, c.height);
        ASSERT_EQ(values.size(), std::size_t(c.width * c.height * 4));
        // Nearest sampling of column (x + 0.5) x 4 and row (y + 0.5) x 4.
        if (c.preview) {
            // Output pixel (0, 0) samples column 0.5 x 4 = 2 and row 2, and numbered() stores the
            // index plus one, hence 3 twice.
            EXPECT_EQ(values[0], 3);
            EXPECT_EQ(values[1], 3);
            // Output column 9 samples column 9.5 x 4 = 38, which holds 39. The index picks the
            // first byte of pixel (9, 2).
            EXPECT_EQ(values[std::size_t((2 * 10 + 9) * 4)], 39);
        }
    }
}

TEST_F(ILfileNodesTest, AMissingFileIsReportedWithItsPathAndReadsNothing)
{
    const std::string missing = path("missing.0002.iff");
    ILfilein in;
    (void)in.properties.define("FileName", path("missing.#.iff").c_str());
    testing::internal::CaptureStderr();
    EXPECT_NE(in.init(2, nullptr, 0), 0);
    const std::string printed = testing::internal::GetCapturedStderr();
    // rfind with position 0 can match nowhere but at the start, so this is a test for a prefix:
    // the message has to open with the expanded path, not with the pattern.
    EXPECT_EQ(printed.rfind(missing + ": ", 0), 0u) << printed;

    ILimgin image;
    (void)image.properties.define("FileName", missing.c_str());
    testing::internal::CaptureStderr();
    EXPECT_NE(image.init(2, nullptr, 0), 0);
    (void)testing::internal::GetCapturedStderr();
    // The 7 is a marker. After a failed init, getLine still answers 0 but must leave the caller's
    // buffer as it was.
    unsigned char line[16] = { 7 };
    EXPECT_EQ(image.getLine(ILlines { line, nullptr, nullptr }), 0);
    EXPECT_EQ(line[0], 7);
    EXPECT_FALSE(image.isOpen());

    // An output that cannot be made says where.
    ILgraph graph;
    graph.addNode(new TestSource(4, 3, true, false));
    auto* out = new ILfileout;
    const std::string nowhere = path("no/such/folder/out.iff");
    (void)out->properties.define("FileName", nowhere.c_str());
    graph.addNode(out);
    testing::internal::CaptureStderr();
    EXPECT_NE(graph.render(1, nullptr), 0);
    // Here the path may stand anywhere in the captured text, unlike the prefix check above.
    EXPECT_NE(testing::internal::GetCapturedStderr().find(nowhere + ": "), std::string::npos);
}

// The input asks for one row and then finishes, while a thread is still pushing the rest of the
// file into the pipe. Unless finish() reads to the end, that thread stays blocked.
TEST_F(ILfileNodesTest, StandardInputIsDrainedAtFinish)
{
    // Noise, so that the file is much larger than a pipe holds.
    constexpr int kSide = 256;
    std::vector<std::uint8_t> noise(std::size_t(kSide) * kSide * 4);
    std::uint32_t state = 12345;
    // The fixed seed makes the same bytes in each run. The top eight bits are taken because the
    // low bits of such a generator repeat after short periods.
    for (auto& byte : noise)
        byte = std::uint8_t((state = state * 1664525u + 1013904223u) >> 24);
    {
        ILgraph graph;
        graph.addNode(PixelSource::of<std::uint8_t>(kSide, kSide, noise));
        auto* out = new ILfileout;
        (void)out->properties.define("FileName", path("noise.iff").c_str());
        graph.addNode(out);
        ASSERT_EQ(graph.render(1, nullptr), 0);
    }
    std::ifstream file(path("noise.iff"), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // Guards the premise of the test: a file small enough to fit in the pipe would let the thread
    // end without any draining.
    ASSERT_GT(bytes.size(), 200000u);

    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    // With the signal ignored, writing to a pipe without readers returns an error, which ends the
    // loop below, instead of killing the test process.
    const auto previousPipeSignal = std::signal(SIGPIPE, SIG_IGN);
    // The writing needs its own thread, because it blocks as soon as the pipe is full and the
    // reader runs on this one.
    auto written = std::async(std::launch::async, [&] {
        std::size_t done = 0;
        while (done < bytes.size()) {
            // A write to a pipe may take fewer bytes than offered, so the loop continues from what
            // was accepted.
            const ssize_t n = write(ends[1], bytes.data() + done, bytes.size() - done);
            if (n <= 0)
                break;
            done += std::size_t(n);
        }
        // Closing the write end gives the reader its end of file; without it, draining would wait
        // forever.
        close(ends[1]);
        return done;
    });
    // Standard input is saved and then replaced by the pipe. Once ends[0] is closed as well,
    // descriptor 0 is the sole read end, so restoring it later removes the last reader.
    const int savedInput = dup(0);
    ASSERT_GE(savedInput, 0);
    ASSERT_EQ(dup2(ends[0], 0), 0);
    close(ends[0]);
    {
        ILimgin in;
        (void)in.properties.define("FileName", "-");
        // A region one row high leaves the other 255 rows unread when finish() is called.
        const ILrect firstRow { 0, 0, kSide, 1 };
        ASSERT_EQ(in.init(1, &firstRow, 0), 0);
        std::vector<std::uint8_t> line(std::size_t(kSide) * 4);
        ASSERT_EQ(in.getLine(ILlines { line.data(), nullptr, nullptr }), 0);
        EXPECT_TRUE(std::equal(line.begin(), line.end(), noise.begin()));
        EXPECT_EQ(in.finish(), 0);
    }
    // The wait is bounded so that a missing drain shows up as a failure rather than a hang.
    // Restoring descriptor 0 then makes a blocked write fail, which lets written.get() return.
    const bool drained = written.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    // Unblock a writer left waiting before the pipe's reader goes.
    (void)dup2(savedInput, 0);
    close(savedInput);
    // Clears the end-of-file mark that the stream keeps even after its descriptor has been
    // restored, for later users of stdin in this process.
    std::clearerr(stdin);
    EXPECT_TRUE(drained);
    // get() also waits for the thread, so the signal handler is put back after the last write.
    EXPECT_EQ(written.get(), bytes.size());
    (void)std::signal(SIGPIPE, previousPipeSignal);
}

TEST(ILfileNodes, ChannelMasksAndFileFlagsMapBothWays)
{
    // In this table bit 0 of the mask becomes flag 2, and the remaining bits 0, 4 and 14 become
    // 0x10, 0 and 1. Mask 15 is 14 plus 1, so its flags are 1 | 2 = 3. A true second argument adds
    // flag 4.
    const struct {
        std::uint32_t mask;
        int flags;
    } cases[] = { { 0, 0x10 }, { 1, 0x12 }, { 4, 0 }, { 5, 2 }, { 14, 1 }, { 15, 3 } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mask);
        EXPECT_EQ(ILfileFlagsOfMask(c.mask, false), c.flags);
        EXPECT_EQ(ILfileFlagsOfMask(c.mask, true), c.flags | 4);
        EXPECT_EQ(ILmaskOfFileFlags(c.flags), c.mask);
    }
    // Mask 6 is none of the combinations in the table, so it is refused with -1 rather than
    // rounded to a near one.
    EXPECT_EQ(ILfileFlagsOfMask(6, false), -1);
}
