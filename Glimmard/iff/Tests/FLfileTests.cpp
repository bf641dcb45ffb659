/*
 * Exercises FLfile against real files, shell commands, memory ranges and existing descriptors,
 * checking each result together with the error code and text it leaves. Small helpers write and
 * read files through the standard library, so that what reached the disk is judged without FLfile.
 * A file is closed before its bytes on disk are compared, because close is what finishes the
 * output. The standard streams, the working directory and FLTMPDIR belong to the whole process, so
 * the tests that change them put them back.
 */
#include "FLerror.h"
#include "FLfile.h"

#include "FLWorkingFolder.h"

#include <TestScratch.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Glimmard;
namespace fs = std::filesystem;

namespace
{

void writeText(const fs::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

std::string readText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string readAll(FLfile& file)
{
    std::string text;
    char piece[700];
    std::int64_t got;
    while ((got = file.read(piece, sizeof piece)) > 0)
        text.append(piece, std::size_t(got));
    return text;
}

// Gives the address in decimal and then the byte count, as in mem:4096,4 for four bytes at address
// 4096. The name only points at the memory, which has to stay in place while a file opened through
// it is in use.
std::string memName(const void* address, long long size)
{
    return "mem:" + std::to_string(reinterpret_cast<std::uintptr_t>(address)) + "," + std::to_string(size);
}

} // namespace

TEST(FLfileTest, OpenModesAndKinds)
{
    lwtest::ScratchDir scratch;
    const std::string ran = (scratch / "ran").string();
    char memory[4] = { 'a', 'b', 'c', 'd' };
    struct Case {
        std::string name;
        const char* mode;
        int result;
        int error;
        std::string openedName;
        std::uint32_t kind;
    };
    const Case cases[] = {
        { "-", "r", 0, 0, "stdin", FLfile::kStandard },
        { "-", "w", 0, 0, "stdout", FLfile::kStandard },
        { "stderr", "a", 0, 0, "stderr", FLfile::kStandard },
        { "stdin", "w", -1, FLfile::kBadOpenMode, "", 0 },
        { "stdout", "r", -1, FLfile::kBadOpenMode, "", 0 },
        { memName(memory, 4), "r", 0, 0, memName(memory, 4), FLfile::kMemory },
        { "mem:" + std::to_string(reinterpret_cast<std::uintptr_t>(memory)), "r", -1, FLfile::kBadArgument,
            "", 0 },
        { memName(memory, 0), "r", -1, FLfile::kBadArgument, "", 0 },
        { "mpipe:12345", "r", -1, FLfile::kBadArgument, "", 0 }, // names no open end
        // A bad mode is refused before anything opens: the command never runs.
        { "|touch " + ran, "x", -1, FLfile::kBadOpenMode, "", 0 },
        { "|printf x", "r", 0, 0, "|printf x", FLfile::kSubprocess },
        { "pipe:printf x", "r", 0, 0, "pipe:printf x", FLfile::kSubprocess },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + " " + c.mode);
        FLfile file;
        EXPECT_EQ(file.open(c.name.c_str(), c.mode), c.result);
        EXPECT_EQ(file.errorCode(), c.error);
        EXPECT_EQ(file.isOpen(), c.result == 0);
        if (c.result == 0) {
            EXPECT_EQ(file.name(), c.openedName);
            // The mask keeps four kind bits and the comparison is for equality, so a file that
            // carried two kinds at once would fail as well.
            EXPECT_EQ(
                file.flags() & (FLfile::kStandard | FLfile::kMemory | FLfile::kSubprocess | FLfile::kRegular),
                c.kind);
            if (c.kind == FLfile::kSubprocess) {
                EXPECT_TRUE(file.flags() & FLfile::kNotSeekable);
            }
            EXPECT_EQ(file.close(), 0);
        } else {
            EXPECT_EQ(
                file.errorString(), "(FL" + std::to_string(c.error) + ") " + FLfile::messageOf(c.error));
        }
    }
    EXPECT_FALSE(fs::exists(ran));
}

TEST(FLfileTest, DashForWritingIsTheStandardOutput)
{
    // Capturing begins before the file is opened and ends after close, so that output delivered as
    // late as close is counted too. The printf adds a space and two digits, hence its result of 3.
    testing::internal::CaptureStdout();
    FLfile out("-", "w");
    EXPECT_EQ(out.write("to stdout", 9), 9);
    EXPECT_EQ(out.printf(" %d", 42), 3);
    EXPECT_EQ(out.close(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "to stdout 42");
}

TEST(FLfileTest, WriteModeReplacesTheFileInsteadOfTruncatingIt)
{
    lwtest::ScratchDir scratch;
    writeText(scratch / "image", "old contents");
    // Two names now share one inode, and truncating on open would empty the file under both. The
    // second name keeps its old contents while image reads "new", so the write must have gone to a
    // fresh file that took over the name.
    fs::create_hard_link(scratch / "image", scratch / "other-name");
    FLfile file((scratch / "image").c_str(), "w");
    ASSERT_TRUE(file.isOpen());
    EXPECT_EQ(file.write("new", 3), 3);
    EXPECT_EQ(file.close(), 0);
    EXPECT_EQ(readText(scratch / "image"), "new");
    EXPECT_EQ(readText(scratch / "other-name"), "old contents");

    FLfile append((scratch / "image").c_str(), "a");
    EXPECT_EQ(append.write("er", 2), 2);
    EXPECT_EQ(append.close(), 0);
    EXPECT_EQ(readText(scratch / "image"), "newer");
}

TEST(FLfileTest, UnreadBytesComeBeforeTheStream)
{
    lwtest::ScratchDir scratch;
    writeText(scratch / "digits", "0123456789");
    for (const std::string& name : { (scratch / "digits").string(), std::string("|printf 0123456789") }) {
        SCOPED_TRACE(name);
        FLfile file(name.c_str(), "r");
        ASSERT_TRUE(file.isOpen());
        char buffer[8] = {};
        ASSERT_EQ(file.read(buffer, 3), 3);
        // The bytes pushed back differ from those read, which shows that unread keeps what it is
        // given instead of just stepping back. Position 3 returns to 0, and the next five bytes
        // are abc followed by 3 and 4.
        EXPECT_EQ(file.unread("abc", 3), 3);
        EXPECT_EQ(file.tell(), 0);
        ASSERT_EQ(file.read(buffer, 5), 5);
        EXPECT_EQ(std::string(buffer, 5), "abc34");
        EXPECT_EQ(file.tell(), 5);
        // More pushed back than is pending, in two steps: the newest comes first.
        EXPECT_EQ(file.unread("yz", 2), 2);
        // Five bytes have been taken, so 56789 is still to come. Pushing yz and then x in front of
        // it makes xyz56789; the next five are xyz56, and 789 is left.
        EXPECT_EQ(file.unread("x", 1), 1);
        ASSERT_EQ(file.read(buffer, 5), 5);
        EXPECT_EQ(std::string(buffer, 5), "xyz56");
        EXPECT_EQ(readAll(file), "789");
    }
}

TEST(FLfileTest, Seeks)
{
    lwtest::ScratchDir scratch;
    std::string hundred;
    for (int i = 0; i < 100; ++i)
        hundred.push_back(char('A' + i % 26));
    writeText(scratch / "hundred", hundred);
    FLfile file((scratch / "hundred").c_str(), "r");
    EXPECT_EQ(file.size(), 100);
    // With origin 2 a positive offset counts back from the end, the reverse of lseek's sign: 10
    // from the end of 100 bytes is position 90.
    EXPECT_EQ(file.seek(10, 2), 0);
    EXPECT_EQ(file.tell(), 90);
    char byte = 0;
    EXPECT_EQ(file.read(&byte, 1), 1);
    EXPECT_EQ(byte, hundred[90]);
    EXPECT_EQ(file.seek(-41, 1), 0);
    EXPECT_EQ(file.read(&byte, 1), 1);
    EXPECT_EQ(byte, hundred[50]);
    EXPECT_EQ(file.seek(100, 0), 0);
    EXPECT_EQ(file.read(&byte, 1), 0); // at the recorded size

    // A pipe: forward by reading, never backward, never from the end.
    FLfile pipe("|seq 1 1000", "r");
    ASSERT_TRUE(pipe.isOpen());
    EXPECT_EQ(pipe.size(), -1);
    // The command prints 3893 bytes, of which the seek reads and drops the first 1000. What is
    // left must therefore equal the expected text from offset 1000 on.
    EXPECT_EQ(pipe.seek(1000, 0), 0);
    EXPECT_EQ(pipe.tell(), 1000);
    const std::string rest = readAll(pipe);
    std::string expected;
    for (int i = 1; i <= 1000; ++i)
        expected += std::to_string(i) + "\n";
    EXPECT_EQ(rest, expected.substr(1000));
    // These checks rely on the pipe having been read to its end: position 10 now lies behind, and
    // the skip of 100 below runs out of bytes. Each refusal has its own code.
    EXPECT_EQ(pipe.seek(10, 0), -1);
    EXPECT_EQ(pipe.errorCode(), FLfile::kSeekNotAllowed);
    EXPECT_STREQ(pipe.errorString(), "(FL6) seek not allowed on this file");
    EXPECT_EQ(pipe.seek(0, 2), -1);
    EXPECT_EQ(pipe.errorCode(), FLfile::kSeekFromEndUnknownSize);
    EXPECT_EQ(pipe.seek(100, 1), -1); // nothing left to skip
    EXPECT_EQ(pipe.errorCode(), FLfile::kSeekPastEnd);
}

TEST(FLfileTest, ReadsStopAtTheSizeRecordedAtOpen)
{
    lwtest::ScratchDir scratch;
    writeText(scratch / "growing", "0123456789");
    FLfile file((scratch / "growing").c_str(), "r");
    // The second stream closes at the end of this statement, so the file holds 14 bytes before the
    // first read. The buffer has room for them all, so getting 10 and then 0 shows a limit taken
    // at open.
    std::ofstream(scratch / "growing", std::ios::app) << "more";
    char buffer[32];
    EXPECT_EQ(file.read(buffer, sizeof buffer), 10);
    EXPECT_EQ(file.read(buffer, sizeof buffer), 0);
}

TEST(FLfileTest, CommandPipesDeliverTheirOutputAndAreWaitedForAtClose)
{
    FLfile file("|printf 'one line\\n'", "r");
    ASSERT_TRUE(file.isOpen());
    EXPECT_EQ(readAll(file), "one line\n");
    EXPECT_EQ(file.close(), 0);
    int status;
    // Given -1, waitpid looks at any child of the test process: 0 would mean one still running,
    // and a process id one that had ended unreaped. Only -1 with ECHILD shows that close waited
    // for the command, so a child left behind by another test would upset this check.
    EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1); // no child left to reap
    EXPECT_EQ(errno, ECHILD);

    lwtest::ScratchDir scratch;
    const std::string target = (scratch / "fed").string();
    // The shell does the redirection, and the target is complete only once cat has ended. Reading
    // it straight after close relies on close waiting for that.
    FLfile feed(("|cat > " + target).c_str(), "w");
    ASSERT_TRUE(feed.isOpen());
    EXPECT_EQ(feed.printf("%s %d\n", "fed", 7), 6);
    EXPECT_EQ(feed.close(), 0);
    EXPECT_EQ(readText(target), "fed 7\n");
}

TEST(FLfileTest, PipesOpenedForUpdateAreSpooledThroughATemporaryFile)
{
    FLfile file("|seq 1 300", "r+");
    ASSERT_TRUE(file.isOpen());
    EXPECT_EQ(file.name(), "|seq 1 300");
    EXPECT_FALSE(file.flags() & FLfile::kNotSeekable);
    const std::string first = readAll(file);
    EXPECT_EQ(first.substr(0, 4), "1\n2\n");
    EXPECT_EQ(file.seek(4, 2), 0);
    EXPECT_EQ(readAll(file), "300\n");
    EXPECT_EQ(file.seek(0, 0), 0);
    EXPECT_EQ(readAll(file), first);
    EXPECT_EQ(file.close(), 0);

    // Written for update: everything lands in the spool and reaches the command at close.
    lwtest::ScratchDir scratch;
    const std::string target = (scratch / "spooled").string();
    FLfile out(("|cat > " + target).c_str(), "w+");
    ASSERT_TRUE(out.isOpen());
    EXPECT_EQ(out.write("hello world", 11), 11);
    EXPECT_EQ(out.seek(0, 0), 0);
    // Replaces the first byte after the whole text was written. The command must receive Jello
    // world and nothing of the earlier version, so no byte may go to it before close.
    EXPECT_EQ(out.write("J", 1), 1);
    EXPECT_EQ(out.close(), 0);
    EXPECT_EQ(readText(target), "Jello world");
}

TEST(FLfileTest, ErrorTexts)
{
    FLfile closed;
    char byte;
    EXPECT_EQ(closed.read(&byte, 1), -1);
    EXPECT_STREQ(closed.errorString(), "(FL3) file not open");
    EXPECT_STREQ(FLerrorText(), "(FL3) file not open");
    testing::internal::CaptureStderr();
    // The failed read also set the error that the free functions report, so both calls print the
    // same text. A prefix is followed by a colon and a space; null leaves out all of it.
    closed.printError("reader");
    FLprintError(nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "reader: (FL3) file not open\n(FL3) file not open\n");

    lwtest::ScratchDir scratch;
    FLfile missing((scratch / "missing").c_str(), "r");
    EXPECT_FALSE(missing.isOpen());
    EXPECT_EQ(missing.errorString(), std::string("(R2) ") + std::strerror(2));

    // Cut to the record's lengths.
    FLsetError(5, "LONGDOMAIN", std::string(100, 'm').c_str());
    // The ten letters of the domain come back as seven and the 100 letters of the message as 63,
    // while the number is kept whole.
    EXPECT_EQ(FLerrorText(), "(LONGDOM5) " + std::string(63, 'm'));
}

TEST(FLfileTest, AliasesNewestFirst)
{
    lwtest::ScratchDir scratch;
    fs::create_directory(scratch / "old");
    fs::create_directory(scratch / "new");
    writeText(scratch / "old" / "frame", "old");
    writeText(scratch / "new" / "frame", "new");
    FLaddPathAlias("frames:", (scratch / "old/").c_str());
    FLaddPathAlias("frames:", (scratch / "new/").c_str());
    FLfile file("frames:frame", "r");
    ASSERT_TRUE(file.isOpen());
    EXPECT_EQ(file.name(), (scratch / "new" / "frame").string());
    EXPECT_EQ(readAll(file), "new");
    EXPECT_EQ(FLexpandPath("elsewhere"), "elsewhere");
}

TEST(FLfileTest, PlainPathNamesNeverRunCommandsOrReachMemory)
{
    lwtest::ScratchDir scratch;
    // Declared after scratch and so destroyed before it: the working directory is restored before
    // the destructor of scratch runs.
    FLWorkingFolder here(scratch.path());
    const char secret[] = "secret";
    struct Case {
        std::string name;
        const char* mode;
    };
    const Case cases[] = {
        { "|touch ran", "w" },
        { "pipe:touch ran", "w" },
        { memName(secret, 6), "r" },
        { "-", "w" },
        { "stdout", "w" },
        { "fd:2", "w" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FLfile file(c.name.c_str(), c.mode, FLfile::NameKind::PlainPath);
        // Names that otherwise mean a command, a stream or a descriptor must each make an ordinary
        // file spelt exactly that way. The memory name is opened for reading, and as no file is
        // called that, the answer is error 2 and not the bytes of secret.
        if (c.mode[0] == 'w') {
            ASSERT_TRUE(file.isOpen());
            EXPECT_EQ(file.flags() & FLfile::kRegular, FLfile::kRegular);
            EXPECT_EQ(file.write("data", 4), 4);
            EXPECT_EQ(file.close(), 0);
            EXPECT_EQ(readText(scratch / c.name), "data");
        } else {
            EXPECT_FALSE(file.isOpen());
            EXPECT_EQ(file.errorString(), std::string("(R2) ") + std::strerror(2));
        }
    }
    EXPECT_FALSE(fs::exists(scratch / "ran"));
}

TEST(FLfileTest, MemoryFiles)
{
    char memory[8] = "abcdefg";
    FLfile file(memName(memory, 7).c_str(), "r+");
    ASSERT_TRUE(file.isOpen());
    EXPECT_EQ(file.size(), 7);
    EXPECT_EQ(file.seek(2, 2), 0);
    char buffer[8] = {};
    EXPECT_EQ(file.read(buffer, 8), 2);
    EXPECT_EQ(std::string(buffer, 2), "fg");
    EXPECT_EQ(file.unread("zz", 2), 2); // only moves back: memory is read where it is
    EXPECT_EQ(file.read(buffer, 8), 2);
    EXPECT_EQ(std::string(buffer, 2), "fg");
    EXPECT_EQ(file.seek(4, 0), 0);
    // From position 4 only bytes 4, 5 and 6 are left, so three of the four letters fit and the
    // short count comes with an error code. The eight digits printed from position 0 are cut to
    // seven in the same way.
    EXPECT_EQ(file.write("WXYZ", 4), 3);
    EXPECT_EQ(file.errorCode(), FLfile::kWritePastLimit);
    EXPECT_STREQ(file.errorString(), "(FL5) write past file limit");
    EXPECT_EQ(file.seek(0, 0), 0);
    EXPECT_EQ(file.printf("%d", 12345678), 7);
    EXPECT_EQ(std::string(memory, 7), "1234567");
    EXPECT_EQ(file.seek(-1, 0), -1);
    EXPECT_EQ(file.close(), 0);
}

TEST(FLfileTest, DescriptorNamesTakeOverTheDescriptor)
{
    const int descriptor = FLtempFile("fltmp");
    ASSERT_GE(descriptor, 0);
    // The file now owns the descriptor, so the test must not close it as well. A failing F_GETFD
    // after close shows that it is gone.
    FLfile file(("fd:" + std::to_string(descriptor)).c_str(), "w+");
    ASSERT_TRUE(file.isOpen());
    EXPECT_EQ(file.flags() & (FLfile::kRegular | FLfile::kNotSeekable | FLfile::kStandard), 0u);
    EXPECT_EQ(file.size(), FLfile::kUnknownSize);
    EXPECT_EQ(file.write("descriptor", 10), 10);
    // Ten bytes were written, so four from the end is position 6 and the rest reads ptor.
    EXPECT_EQ(file.seek(4, 2), 0);
    char buffer[8];
    EXPECT_EQ(file.read(buffer, sizeof buffer), 4);
    EXPECT_EQ(std::string(buffer, 4), "ptor");
    EXPECT_EQ(file.close(), 0);
    EXPECT_EQ(::fcntl(descriptor, F_GETFD), -1); // closed with the file

    // Each name breaks the number differently: nothing at all, a letter, a minus sign, and a digit
    // with something after it.
    for (const char* name : { "fd:", "fd:x", "fd:-1", "fd:1x" }) {
        SCOPED_TRACE(name);
        FLfile bad(name, "r");
        EXPECT_FALSE(bad.isOpen());
        EXPECT_EQ(bad.errorCode(), FLfile::kBadArgument);
    }
}

TEST(FLfileTest, TemporaryFilesLiveInFLTMPDIROnlyAsDescriptors)
{
    lwtest::ScratchDir scratch;
    const char* previous = std::getenv("FLTMPDIR");
    // A later setenv may overwrite the storage getenv points to, so the value is copied now.
    // Afterwards previous only tells whether the variable was set.
    const std::string saved = previous ? previous : "";
    ::setenv("FLTMPDIR", scratch.path().c_str(), 1);
    const int descriptor = FLtempFile("fltmp");
    ASSERT_GE(descriptor, 0);
    // On Linux this link gives the path of the open file and adds " (deleted)" once its name has
    // been removed. Searching with rfind from position 0 tests for a prefix: the file was made in
    // the folder, yet the folder is empty and the descriptor still takes a write.
    const std::string link = fs::read_symlink("/proc/self/fd/" + std::to_string(descriptor));
    EXPECT_EQ(link.rfind((scratch / "fltmp").string(), 0), 0u) << link;
    EXPECT_NE(link.find(" (deleted)"), std::string::npos) << link;
    EXPECT_TRUE(fs::is_empty(scratch.path()));
    EXPECT_EQ(::write(descriptor, "x", 1), 1);
    ::close(descriptor);

    // Two names asked for at once are two files, each made by its asker.
    const std::string a = FLtempName("ilcf");
    const std::string b = FLtempName("ilcf");
    EXPECT_NE(a, b);
    EXPECT_TRUE(fs::exists(a));
    EXPECT_EQ(fs::path(a).parent_path(), scratch.path());
    fs::remove(a);
    fs::remove(b);
    if (previous)
        ::setenv("FLTMPDIR", saved.c_str(), 1);
    else
        ::unsetenv("FLTMPDIR");
}

TEST(FLfileTest, CommandPipesDeliverMoreThanTwoGibibytes)
{
    constexpr std::int64_t total = 2148532224; // 2 GiB + 1 MiB
    FLfile file(("|head -c " + std::to_string(total) + " /dev/zero").c_str(), "r");
    ASSERT_TRUE(file.isOpen());
    // One buffer of 1 MiB is used again for each read, so the amount costs time but little memory.
    // The total lies beyond a signed 32-bit count, so both the sum of the reads and tell have to
    // be kept in 64 bits.
    std::vector<char> piece(1 << 20);
    std::int64_t delivered = 0;
    std::int64_t got;
    while ((got = file.read(piece.data(), std::int64_t(piece.size()))) > 0)
        delivered += got;
    EXPECT_EQ(delivered, total);
    EXPECT_EQ(file.tell(), total);
    EXPECT_EQ(file.close(), 0);
}
