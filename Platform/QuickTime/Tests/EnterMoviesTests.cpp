// Entering the movie toolbox when memory runs out. The first movie call of a process sets the
// toolbox up (data handlers, the image codec table, the scaler); an allocation that fails on the
// way is answered with memFullErr, and a later call, with memory to spare, finds the toolbox whole.
// Each run is a process of its own, so that its first call really is the first.

#include "AllocationCounter.h"
#include "TestScratch.h"
#include "TestSkips.h"
#include "ToolOutput.h"

#include <AudioUnit/Components.h>
#include <CoreServices/MacMemory.h>
#include <QuickTime/ImageCompression.h>
#include <QuickTime/MovieReading.h>
#include <QuickTime/Movies.h>
#include <QuickTime/QuickTimeComponents.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace
{

// A second of 8 kHz 16-bit mono silence as a WAV file.
void writeWave(const std::filesystem::path& path)
{
    auto le = [](std::uint32_t v, int width) {
        std::string out;
        for (int i = 0; i < width; ++i)
            out += char(v >> (8 * i));
        return out;
    };
    const std::uint32_t dataBytes = 16000;
    std::ofstream(path, std::ios::binary)
        << "RIFF" << le(36 + dataBytes, 4) << "WAVEfmt " << le(16, 4) << le(1, 2) << le(1, 2) << le(8000, 4)
        << le(16000, 4) << le(2, 2) << le(16, 2) << "data" << le(dataBytes, 4)
        << std::string(dataBytes, '\0');
}

OSStatus openMovie(Handle dataRef, Movie* movie)
{
    DataReferenceRecord reference { 'alis', dataRef };
    QTNewMoviePropertyElement property { 'dloc', 'dref', sizeof reference, &reference, 0 };
    return NewMovieFromProperties(1, &property, 0, nullptr, movie);
}

// The components the toolbox registers, by kind, as "image compressors/decompressors/data handlers".
std::string componentCounts()
{
    std::string counts;
    for (OSType type : { OSType(compressorComponentType), OSType(decompressorComponentType),
             OSType(dataHandlerComponentType) }) {
        ComponentDescription looking { type, 0, 0, 0, 0 };
        counts += (counts.empty() ? "" : "/") + std::to_string(CountComponents(&looking));
    }
    return counts;
}

// Runs this file's child test in a process of its own, in folder; what it printed after
// "components=". The child's run must pass: an expectation of its own that fails (an open answering
// an error where it should succeed) fails the parent, with the child's output.
std::string childComponentCounts(const std::string& mode, const std::filesystem::path& folder)
{
    const std::string self = std::filesystem::read_symlink("/proc/self/exe");
    const std::string out = lwtest::commandOutput("cd '" + folder.string()
        + "' && LW_ENTER_MOVIES_CHILD=" + mode + " '" + self + "' --gtest_filter=EnterMoviesChild.* 2>&1");
    EXPECT_NE(out.find("[  PASSED  ] 1 test."), std::string::npos) << "the " << mode << " run\n" << out;
    const auto at = out.find("components=");
    EXPECT_NE(at, std::string::npos) << out;
    return at == std::string::npos ? "<no answer>" : out.substr(at + 11, out.find('\n', at) - at - 11);
}

} // namespace

// What a child run does, in the folder of the movie: its first movie open with allocation n
// failing, for n = 0, 1, 2, 4, 8 ... until one succeeds; or, in the clean run, one open with every
// allocation granted. The file data handler is registered first and the movie's path is short
// enough to need no allocation of its own, so allocation 0 is the codec table's first.
TEST(EnterMoviesChild, OpensTheMovieWithAllocationsFailingFurtherAndFurtherIn)
{
    const char* mode = std::getenv("LW_ENTER_MOVIES_CHILD");
    if (!mode)
        LW_DESIGN_SKIP() << "run by the toolbox tests as a process of its own";
    ASSERT_EQ(QTMoviesEnterDepth(), 0) << "the toolbox was entered before the first movie call";
    QTRegisterFileDataHandler();
    const std::string path = "a.wav";
    Handle dataRef = NewHandleClear(Size(path.size() + 1));
    ASSERT_NE(dataRef, nullptr);
    std::copy(path.begin(), path.end(), *dataRef);
    const bool failing = std::string(mode) == "failing";
    constexpr std::uint64_t kGiveUp = std::uint64_t(1) << 24;
    std::uint64_t n = 0;
    for (; n < kGiveUp; n = n == 0 ? 1 : 2 * n) {
        Movie movie = nullptr;
        OSStatus status = noErr;
        std::uint64_t failures = 0;
        {
            lwtest::FailingAllocationScope scope(failing ? n : kGiveUp);
            status = openMovie(dataRef, &movie);
            failures = scope.failures();
        }
        if (failures == 0) {
            ASSERT_EQ(status, noErr) << "with every allocation granted";
            ASSERT_NE(movie, nullptr);
            EXPECT_EQ(GetMovieTrackCount(movie), 1);
            DisposeMovie(movie);
            break;
        }
        ASSERT_EQ(status, memFullErr) << "allocation " << n << " failing";
        ASSERT_EQ(movie, nullptr) << "allocation " << n << " failing";
        ASSERT_EQ(GetMoviesError(), memFullErr) << "allocation " << n << " failing";
    }
    ASSERT_LT(n, kGiveUp) << "still failing with " << kGiveUp << " allocations granted";
    if (failing) {
        EXPECT_GT(n, 0u) << "no allocation was made";
    }
    DisposeHandle(dataRef);
    std::printf("components=%s\n", componentCounts().c_str());
}

TEST(EnterMovies, AFirstMovieCallThatRunsOutOfMemoryAnswersMemFullErrAndLeavesTheToolboxWhole)
{
    lwtest::ScratchDir scratch;
    writeWave(scratch / "a.wav");
    const std::string clean = childComponentCounts("clean", scratch.path());
    EXPECT_EQ(childComponentCounts("failing", scratch.path()), clean)
        << "image compressors/decompressors/data handlers after every failure";
}
