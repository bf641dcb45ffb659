// Opening files when the process is out of descriptors (a low limit, in a child process): the
// idle files close first; with none idle, the error says why. The sanitizers check an object's
// type through a pipe the first time they meet it, which a process without descriptors cannot
// open: these run in the optimised build.

#include "COpenFilePool.h"
#include "IFile.h"
#include "LoopFileFixtures.h"

#include <OpenDescriptors.h>
#include <TestScratch.h>
#include <TestSkips.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

using namespace loop;

namespace
{

// Whether the first frames of the file read.
bool reads(const IFileRef& file)
{
    std::vector<std::int16_t> frames(256);
    return file->fileData()->readFrames(0, 256, frames.data(), true) == 256;
}

} // namespace

TEST(OutOfDescriptors, OpeningClosesIdleFilesFirstAndElseSaysWhy)
{
#if defined(__SANITIZE_ADDRESS__)
    LW_DESIGN_SKIP() << "the sanitizers need descriptors of their own; the optimised build runs it";
#endif
    lwtest::ScratchDir dir;
    std::vector<std::string> paths;
    for (int i = 0; i < 41; ++i) {
        paths.push_back((dir / ("loop" + std::to_string(i) + ".aif")).string());
        if (i == 0)
            looptest::makeFile(paths[0], 'AIFF', 44100, 2000, {});
        else
            std::filesystem::copy_file(paths[0], paths.back());
    }
    // Every file stays open until the process runs out of descriptors.
    const auto openWhenOutOfDescriptors = [&] {
        COpenFilePool::shared().setCapacity(1000);
        std::vector<IFileRef> files;
        for (int i = 0; i < 40; ++i) {
            files.push_back(IFile::create(looptest::fileURLFor(paths[std::size_t(i)]), false, false));
            reads(files.back());
        }
        std::vector<int> taken = lwtest::takeEveryDescriptorBut(0);
        int failures = 0;
        try {
            const IFileRef last = IFile::create(looptest::fileURLFor(paths[40]), false, false);
            failures |= reads(last) ? 0 : 2;
            failures |= reads(files.front()) ? 0 : 4;
        } catch (const rurize::CException&) {
            failures |= 8;
        }
        // Nothing idle to close: the error tells why.
        COpenFilePool::shared().closeIdle();
        const std::vector<int> more = lwtest::takeEveryDescriptorBut(0);
        taken.insert(taken.end(), more.begin(), more.end());
        try {
            IFile::create(looptest::fileURLFor(paths[1]), false, false);
            failures |= 16;
        } catch (const rurize::CException& e) {
            failures |= COpenFilePool::outOfDescriptors(e) ? 0 : 32;
        }
        for (const int fd : taken)
            ::close(fd);
        std::_Exit(failures);
    };
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(openWhenOutOfDescriptors(), ::testing::ExitedWithCode(0), "");
}
