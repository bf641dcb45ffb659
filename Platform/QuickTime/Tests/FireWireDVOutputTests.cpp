// The FireWire DV output writes one DV frame per period of its clock to the DV handler's sink.

#include <QuickTime/FireWireDVOutput.h>
#include <QuickTime/IsochronousDataHandler.h>
#include <QuickTime/Movies.h>
#include <QuickTime/TimeBases.h>

#include "TestScratch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace
{

using quicktime::FireWireDVOutput;

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
std::string contents(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), {} };
}

// Registers an output driven by the stepped clock as a component, so tests can use it through the
// video output calls and also ask the object itself how many frames it wrote.
class FireWireDV : public ::testing::Test
{
protected:
    void SetUp() override
    {
        EnterMovies();
        output = std::make_shared<FireWireDVOutput>(kSteppedClockSubType);
        component = quicktime::registerVideoOutput('fire', 'lwts', 0, output, "FireWire DV");
    }
    void TearDown() override
    {
        quicktime::unregisterVideoOutput(component);
        // The sinks are shared by the process, so they are cleared for the next test.
        IDHSetDVSinks(nullptr, 0);
    }

    // Steps the clock one period at a time until count frames went out (or a few seconds passed).
    void stepUntilWritten(long count, UInt64 periodNanos)
    {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // The limit is in real time, because the stepped clock moves only when this loop moves it.
        while (output->framesWritten() < count && std::chrono::steady_clock::now() < limit) {
            SteppedClockAdvance(periodNanos);
            // Gives the output time to react to the step before the next one.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    std::shared_ptr<FireWireDVOutput> output;
    Component component = nullptr;
};

TEST_F(FireWireDV, ListsDV25AndDV50ModesWithTheirDecompressors)
{
    const auto modes = output->displayModes();
    ASSERT_EQ(modes.size(), 4u);
    const OSType codecs[] = { 'dvc ', 'dvcp', 'dv5n', 'dv5p' };
    for (size_t i = 0; i < modes.size(); ++i) {
        EXPECT_EQ(modes[i].id, long(i + 1));
        EXPECT_EQ(modes[i].width, 720);
        // Ids start at 1 and the modes alternate: even indexes have 480 lines, odd ones 576.
        EXPECT_EQ(modes[i].height, i % 2 ? 576 : 480);
        EXPECT_EQ(modes[i].pixelType, codecs[i]);
        ASSERT_EQ(modes[i].decompressors.size(), 1u) << i;
        ComponentDescription d {};
        GetComponentInfo(modes[i].decompressors[0], &d, nullptr, nullptr, nullptr);
        EXPECT_EQ(d.componentSubType, codecs[i]);
    }
}

TEST_F(FireWireDV, WritesOneFramePerPeriodToTheSink)
{
    lwtest::ScratchDir dir;
    const std::string sink = (dir / "out.dv").string();
    const char* sinks[] = { sink.c_str() };
    IDHSetDVSinks(sinks, 1);
    ComponentInstance vo = OpenComponent(component);
    ASSERT_EQ(QTVideoOutputSetDisplayMode(vo, 1), noErr);
    ASSERT_EQ(QTVideoOutputBegin(vo), noErr);
    EXPECT_EQ(output->framesWritten(), 0) << "nothing goes out before the clock moves";
    // 33,366,667 ns is one frame at 30000/1001 frames a second, the rate of the 480-line mode
    // chosen above.
    stepUntilWritten(3, 33'366'667);
    // Output must have ended before the file is read, or its size and the frame count could
    // disagree.
    EXPECT_EQ(QTVideoOutputEnd(vo), noErr);
    CloseComponent(vo);

    const std::string written = contents(sink);
    ASSERT_GE(output->framesWritten(), 3);
    // Each frame of mode 1 takes 120000 bytes, so the file holds whole frames and nothing else.
    ASSERT_EQ(written.size(), size_t(output->framesWritten()) * 120000);
    EXPECT_EQ(written.substr(0, 120000), written.substr(120000, 120000))
        << "an unfilled buffer keeps its picture";
}

TEST_F(FireWireDV, WithoutASinkTheOutputDoesNotBegin)
{
    IDHSetDVSinks(nullptr, 0);
    ComponentInstance vo = OpenComponent(component);
    ASSERT_EQ(QTVideoOutputSetDisplayMode(vo, 2), noErr);
    // Choosing a mode works without a sink; the missing device is reported when output begins.
    EXPECT_EQ(QTVideoOutputBegin(vo), kIDHErrDeviceNotConfigured);
    CloseComponent(vo);
}

} // namespace
