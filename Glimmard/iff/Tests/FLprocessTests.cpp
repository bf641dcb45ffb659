/*
 * Runs in-memory pipes between threads, functions on worker threads and command lines as child
 * processes, and checks both what comes out and what is left to wait for. In the pipe tests,
 * closing the writing end is what tells the reader that the data is over. Command tests that need
 * the output go through outputOf, which collects its child, so later checks can demand that no
 * child remains. The thread creation hook and descriptor 1 belong to the whole process, and the
 * tests that change them put them back.
 */
#include "FLerror.h"
#include "FLfile.h"
#include "FLmpipe.h"
#include "FLprocess.h"

#include "FLWorkingFolder.h"

#include <TestScratch.h>
#include <ToolOutput.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Glimmard;
namespace fs = std::filesystem;

namespace
{

// Runs a command line and answers everything it writes to standard output. It reads to the end of
// the data before waiting, because a child facing a full pipe could not exit while nobody reads.
// The wait then collects the child, which the ECHILD checks below depend on. A line that cannot be
// started gives a text that matches no expected output.
std::string outputOf(const std::string& line)
{
    pid_t pid = -1;
    std::FILE* stream = FLpopen(line.c_str(), "r", &pid);
    if (!stream)
        return "<not started>";
    std::string text;
    char piece[256];
    std::size_t got;
    while ((got = std::fread(piece, 1, sizeof piece, stream)) > 0)
        text.append(piece, got);
    std::fclose(stream);
    FLwait(pid, nullptr);
    return text;
}

} // namespace

TEST(FLmpipeTest, ASmallRingCarriesALongWriteInOrderAcrossItsWrap)
{
    FLmpipeEnd* reader = nullptr;
    FLmpipeEnd* writer = nullptr;
    ASSERT_EQ(FLmakeMpipe(&reader, &writer, 16), 0);
    std::atomic<int> readsStarted { 0 };
    int readsStartedWhenWritten = -1;
    std::thread writing([&] {
        char bytes[40];
        for (int i = 0; i < 40; ++i)
            bytes[i] = char(i);
        EXPECT_EQ(FLmpipeWrite(writer, bytes, 40), 40);
        readsStartedWhenWritten = readsStarted.load();
        FLmpipeClose(writer);
    });
    std::vector<char> received;
    for (;;) {
        char piece[8];
        // Counted before the read, not after it: the writer may be released while the third read
        // is still inside FLmpipeRead, and a later count could then show only 2.
        ++readsStarted;
        const std::int64_t got = FLmpipeRead(reader, piece, sizeof piece);
        ASSERT_GE(got, 0);
        if (got == 0)
            break;
        received.insert(received.end(), piece, piece + got);
    }
    writing.join();
    FLmpipeClose(reader);
    ASSERT_EQ(received.size(), 40u);
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(received[std::size_t(i)], char(i));
    // The write can only return once 24 bytes are out: three reads of 8 have begun.
    EXPECT_GE(readsStartedWhenWritten, 3);
}

TEST(FLmpipeTest, ClosingOneEndEndsTheOthersWait)
{
    FLmpipeEnd* reader = nullptr;
    FLmpipeEnd* writer = nullptr;
    ASSERT_EQ(FLmakeMpipe(&reader, &writer, 64), 0);
    std::int64_t first = -1;
    std::int64_t second = -1;
    std::thread reading([&] {
        char buffer[10];
        first = FLmpipeRead(reader, buffer, sizeof buffer); // waits for 10 or the close
        second = FLmpipeRead(reader, buffer, sizeof buffer);
    });
    EXPECT_EQ(FLmpipeWrite(writer, "abcd", 4), 4);
    FLmpipeClose(writer);
    reading.join();
    // The close ends the first wait with the 4 bytes that had arrived. The second read finds an
    // empty ring without a writer and answers 0, the end of the data.
    EXPECT_EQ(first, 4);
    EXPECT_EQ(second, 0);
    FLmpipeClose(reader);

    // A writer whose reader has gone answers a short count instead of waiting for room.
    ASSERT_EQ(FLmakeMpipe(&reader, &writer, 8), 0);
    FLmpipeClose(reader);
    // The ring still takes the 8 bytes it has room for, although the reader closed first. Only the
    // last 2, which would have to wait for room, are given up.
    EXPECT_EQ(FLmpipeWrite(writer, "0123456789", 10), 8);
    FLmpipeClose(writer);
}

TEST(FLmpipeTest, WrongDirectionsAreInternalErrors)
{
    FLmpipeEnd* reader = nullptr;
    FLmpipeEnd* writer = nullptr;
    ASSERT_EQ(FLmakeMpipe(&reader, &writer, 8), 0);
    char byte = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(FLmpipeWrite(reader, &byte, 1), -1);
    EXPECT_EQ(FLmpipeRead(writer, &byte, 1), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
        "internal error: writing on a read only mpipe\ninternal error: reading on a write only mpipe\n");
    FLmpipeClose(reader);
    FLmpipeClose(writer);
}

namespace
{

struct WorkerJob {
    FLmpipeEnd* end;
    std::string text;
};

// Body of the worker thread. Closing the file matters to the other side: the reader asks for 10
// bytes more than are sent, so its read can return only when the data ends.
void writeThroughAFile(void* opaque)
{
    auto* job = static_cast<WorkerJob*>(opaque);
    FLfile out;
    if (out.openMpipe(job->end, "w", true) != 0)
        return;
    for (int i = 0; i < 1000; ++i)
        out.printf("%s %d\n", job->text.c_str(), i);
    out.close();
}

} // namespace

TEST(FLmpipeTest, StreamFilesOnBothEndsWithAWorkerThread)
{
    FLmpipeEnd* reader = nullptr;
    FLmpipeEnd* writer = nullptr;
    ASSERT_EQ(FLmakeMpipe(&reader, &writer, kFLmpipeCapacity), 0);
    // The worker uses this local object through a pointer, so it has to live until FLwait below
    // has returned.
    WorkerJob job { writer, "line" };
    const FLid worker = system::sproc(writeThroughAFile, &job, true);
    ASSERT_NE(worker, kFLinvalidId);

    FLfile in;
    ASSERT_EQ(in.openMpipe(reader, "r"), 0);
    // The end's name carries its whole 64-bit address.
    EXPECT_EQ(in.name(), "mpipe:" + std::to_string(FLmpipeNumber(reader)));
    EXPECT_EQ(FLmpipeFromNumber(FLmpipeNumber(reader)), reader);
    std::string expected;
    for (int i = 0; i < 1000; ++i)
        expected += "line " + std::to_string(i) + "\n";
    std::string received(expected.size() + 10, '\0');
    EXPECT_EQ(in.read(received.data(), std::int64_t(received.size())), std::int64_t(expected.size()));
    received.resize(expected.size());
    EXPECT_EQ(received, expected);
    EXPECT_EQ(in.seek(0, 0), -1);
    EXPECT_EQ(in.errorCode(), FLfile::kSeekNotAllowed);
    EXPECT_EQ(in.close(), 0);

    int status = -1;
    EXPECT_EQ(FLwait(worker, &status), 0);
    EXPECT_EQ(status, 0);
}

TEST(FLprocessTest, ThreadsThatCannotStartAnswerAnInvalidId)
{
    const auto original = detail::gThreadCreate;
    // The replacement reports EAGAIN as its return value, the way pthread_create does, and never
    // calls the function it is given, so ran must stay false.
    detail::gThreadCreate = [](void*, void* (*)(void*), void*) { return EAGAIN; };
    bool ran = false;
    testing::internal::CaptureStderr();
    const FLid id = system::sproc([](void* flag) { *static_cast<bool*>(flag) = true; }, &ran, true);
    const std::string printed = testing::internal::GetCapturedStderr();
    detail::gThreadCreate = original;
    EXPECT_EQ(id, kFLinvalidId);
    EXPECT_NE(printed.find("system::sproc()"), std::string::npos);
    EXPECT_STREQ(
        FLerrorText(), (std::string("(R") + std::to_string(EAGAIN) + ") " + std::strerror(EAGAIN)).c_str());
    // Waiting for it fails at once instead of waiting for some other child.
    EXPECT_EQ(FLwait(id, nullptr), -1);
    EXPECT_FALSE(ran);

    const FLid started = system::sproc([](void* flag) { *static_cast<bool*>(flag) = true; }, &ran, true);
    ASSERT_NE(started, kFLinvalidId);
    int status = -1;
    EXPECT_EQ(FLwait(started, &status), 0);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(ran);
}

TEST(FLprocessTest, CommandLinesAreSplitIntoWords)
{
    lwtest::ScratchDir scratch;
    FLWorkingFolder here(scratch.path());
    std::ofstream("a b") << "";
    std::ofstream("c d") << "";
    struct Case {
        const char* line;
        const char* output;
    };
    // printf repeats its format for each argument, so a comma marks the end of each word that the
    // splitting made. Had the empty word been kept, the fourth line would print ",x," instead of
    // "x,".
    const Case cases[] = {
        { "ls \"a b\" 'c d'", "a b\nc d\n" }, // exactly two arguments, each keeping its blank
        { "printf \"%s,\" 'a\"b' \"c'd\"", "a\"b,c'd," },
        { "printf %s, a\\ b c\\\\d", "a b,c\\d," },
        { "printf \"%s,\" \"\" x", "x," }, // empty words are dropped
        { "printf x\\\ny", "xy" },
        { "printf   \t one", "one" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(outputOf(c.line), c.output);
    }
}

TEST(FLprocessTest, PipelinesAndLinesForTheShell)
{
    lwtest::ScratchDir scratch;
    FLWorkingFolder here(scratch.path());
    for (const char* name : { "one", "two", "three" })
        std::ofstream(name) << name;
    EXPECT_EQ(outputOf("ls | wc"), lwtest::commandOutput("ls | wc"));
    EXPECT_EQ(outputOf("ls | sort -r | head -n 2"), "two\nthree\n");
    EXPECT_EQ(outputOf("ls |wc -l"), "3\n"); // the word before "|" ends at a blank
    struct Case {
        const char* line;
        pid_t result;
    };
    // A bar separates stages only at the start of a word, so "ls |wc -l" above works while "ls|wc"
    // and "ls| wc" are refused. A missing stage at the front, in the middle or at the end, an open
    // quote and an empty line are refused too.
    for (const Case c : { Case { "ls|wc", -1 }, Case { "ls| wc", -1 }, Case { "| wc", -1 },
             Case { "ls | ", -1 }, Case { "ls | | wc", -1 }, Case { "printf 'open", -1 }, Case { "", -1 } }) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(FLspawn(c.line), c.result);
    }
    // Shell characters: the whole line goes to /bin/sh -c.
    EXPECT_EQ(outputOf("printf a; printf b > out; cat out"), "ab");
    EXPECT_EQ(outputOf("printf x | tr x y"), "y");
    // Waiting for a pipeline's last stage waited for the stages before it.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    // ECHILD means that no child is left, running or ended. With WNOHANG, a child still running
    // would have given 0 instead of -1.
    EXPECT_EQ(errno, ECHILD);
}

TEST(FLprocessTest, SystemAnswersTheRawWaitStatus)
{
    const int status = FLsystem("sh -c 'exit 3'");
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    EXPECT_EQ(FLsystem("true"), 0);
    EXPECT_EQ(FLsystem("no-such-program-anywhere"), -1);
    // The missing program is the second stage, yet the pipeline fails as a whole: a printf left
    // behind would show up as a child in the next check.
    EXPECT_EQ(FLspawn("printf started | no-such-program-anywhere"), -1);
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1); // nothing was started
    EXPECT_EQ(errno, ECHILD);
    EXPECT_EQ(FLsystem("ls|wc"), -1);

    // Waits registered for later are all waited for.
    const pid_t first = FLspawn("true");
    const pid_t second = FLspawn("true");
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    FLwproc::add(first);
    FLwproc::add(second);
    FLwproc::waitAll();
    EXPECT_EQ(::waitpid(first, nullptr, WNOHANG), -1);
    EXPECT_EQ(::waitpid(second, nullptr, WNOHANG), -1);
}

TEST(FLprocessTest, ChildrenGetASixteenMebibyteStackAndTheDefaultBrokenPipeSignal)
{
    // An ignored signal stays ignored across exec, so the children below would inherit that
    // setting unless it is reset for them.
    FLfile ignoresBrokenPipes("|true", "r"); // opening a stream file ignores the signal here
    EXPECT_EQ(outputOf("sh -c 'ulimit -S -s'"), "16384\n");
    // yes ends from the signal once head has gone; ignoring it would leave yes writing forever
    // into errors, which it reports.
    EXPECT_EQ(outputOf("sh -c 'yes 2>&1 | head -n 1'"), "y\n");
}

TEST(FLprocessTest, StartingChildrenLeavesTheCallersStandardOutputAlone)
{
    lwtest::ScratchDir scratch;
    const fs::path captured = scratch / "stdout";
    // Text still buffered for the real standard output must leave before descriptor 1 changes, or
    // it would end up in the captured file.
    std::fflush(stdout);
    const int saved = ::dup(1);
    const int file = ::open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // This check stands before descriptor 1 is replaced, because a failing ASSERT leaves the
    // function at once and would skip the restoring at the end.
    ASSERT_GE(file, 0);
    ::dup2(file, 1);
    ::close(file);

    std::atomic<bool> done { false };
    int markers = 0;
    // Writes to descriptor 1 all the while children are being started. If a start redirected the
    // caller's own descriptor even briefly, a marker would go into a child's pipe, and the file
    // would hold fewer lines than were counted.
    std::thread chatter([&] {
        while (!done.load()) {
            if (::write(1, "marker\n", 7) == 7)
                ++markers;
        }
    });
    std::vector<std::string> outputs;
    for (int i = 0; i < 40; ++i) {
        outputs.push_back(outputOf("printf child"));
        pid_t pid = -1;
        std::FILE* feed = FLpopen("cat", "w", &pid); // standard input of the child on a pipe
        if (feed) {
            // Nothing is sent, so cat adds nothing to the captured file. Closing the stream gives
            // cat the end of its input, without which the wait would not return.
            std::fputs("", feed);
            std::fclose(feed);
            FLwait(pid, nullptr);
        }
    }
    done = true;
    chatter.join();
    ::dup2(saved, 1);
    ::close(saved);

    for (const std::string& output : outputs)
        EXPECT_EQ(output, "child");
    std::ifstream in(captured);
    std::string line;
    int lines = 0;
    while (std::getline(in, line)) {
        EXPECT_EQ(line, "marker");
        ++lines;
    }
    EXPECT_EQ(lines, markers);
}

TEST(FLprocessTest, DescriptorHelpers)
{
    int ends[2];
    // The flag says whether a child may inherit the descriptor: false sets FD_CLOEXEC on both
    // ends, and true leaves it clear on the copy below.
    ASSERT_EQ(FLpipe(ends, false), 0);
    EXPECT_TRUE(::fcntl(ends[0], F_GETFD) & FD_CLOEXEC);
    EXPECT_TRUE(::fcntl(ends[1], F_GETFD) & FD_CLOEXEC);
    const int copy = FLdup(ends[0], true);
    ASSERT_GE(copy, 0);
    EXPECT_FALSE(::fcntl(copy, F_GETFD) & FD_CLOEXEC);
    ::close(copy);

    // More than a pipe usually holds, so the transfer takes several partial writes and reads and
    // needs a thread on each side.
    std::vector<char> sent(300000);
    for (std::size_t i = 0; i < sent.size(); ++i)
        sent[i] = char(i * 7);
    ssize_t written = 0;
    std::thread writing([&] {
        written = FLwriteFully(ends[1], sent.data(), ssize_t(sent.size()));
        ::close(ends[1]);
    });
    std::vector<char> received(sent.size() + 10);
    EXPECT_EQ(FLreadFully(ends[0], received.data(), ssize_t(received.size())), ssize_t(sent.size()));
    writing.join();
    EXPECT_EQ(written, ssize_t(sent.size()));
    received.resize(sent.size());
    EXPECT_EQ(received, sent);
    EXPECT_EQ(FLreadFully(ends[0], received.data(), 0), 0);
    ::close(ends[0]);
}
