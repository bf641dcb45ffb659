// Saving by replacement: what the new file keeps of the old one, what it reports when it cannot,
// the refusal to replace a file that changed behind the caller's back, and that nothing is left
// behind when a save fails, is abandoned or is killed.

#include <CoreFoundation/FileReplacement.h>

#include <TestScratch.h>

#include <TestSkips.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <linux/capability.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace fs = std::filesystem;
using filereplace::Identity;
using filereplace::Outcome;
using filereplace::Replacement;

namespace
{

using lwtest::readFile;

void writeFile(const fs::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

std::set<std::string> namesIn(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

Outcome save(const fs::path& path, const std::string& text, mode_t mode = 0666)
{
    return filereplace::replaceContents(path.string(), text.data(), text.size(), mode);
}

Identity identityOfPath(const fs::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    Identity id;
    EXPECT_TRUE(filereplace::identityOf(fd, id));
    ::close(fd);
    return id;
}

// Runs body in a child process and answers its exit code; a crash answers -1.
template <class Body> int inChild(Body body)
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(body());
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

TEST(FileReplacement, ReplacesTheContentAndLeavesNothingElse)
{
    lwtest::ScratchDir dir;
    const fs::path file = dir / "a.plist";
    writeFile(file, "old content");
    const Outcome outcome = save(file, "new");
    EXPECT_TRUE(outcome.saved());
    EXPECT_EQ(outcome.notKept, 0u);
    EXPECT_EQ(readFile(file), "new");
    EXPECT_EQ(namesIn(dir.path()), std::set<std::string> { "a.plist" });
}

TEST(FileReplacement, NewFileTakesTheGivenModeUnderTheUmask)
{
    lwtest::ScratchDir dir;
    const mode_t old = ::umask(022);
    ASSERT_TRUE(save(dir / "private", "x", 0600).saved());
    ASSERT_TRUE(save(dir / "shared", "x", 0666).saved());
    ::umask(old);
    EXPECT_EQ(fs::status(dir / "private").permissions(), fs::perms(0600));
    EXPECT_EQ(fs::status(dir / "shared").permissions(), fs::perms(0644));
}

TEST(FileReplacement, KeepsModeOwnerAndExtendedAttributes)
{
    lwtest::ScratchDir dir;
    const fs::path file = dir / "loop.aif";
    writeFile(file, "old");
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    if (::setxattr(file.c_str(), "user.loopwright.test", "tag", 3, 0) != 0)
        LW_DESIGN_SKIP() << "no user extended attributes here";
    struct stat before {
    };
    ::stat(file.c_str(), &before);
    // Root may give the file away: then another owner must carry over as well.
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(file.c_str(), 4321, 4321), 0);
    }

    const Outcome outcome = save(file, "new", 0600);
    ASSERT_TRUE(outcome.saved());
    EXPECT_EQ(outcome.notKept, 0u);
    struct stat after {
    };
    ::stat(file.c_str(), &after);
    EXPECT_NE(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(after.st_uid, root ? 4321u : before.st_uid);
    EXPECT_EQ(after.st_gid, root ? 4321u : before.st_gid);
    char value[8] = {};
    EXPECT_EQ(::getxattr(file.c_str(), "user.loopwright.test", value, sizeof value), 3);
    EXPECT_STREQ(value, "tag");
}

TEST(FileReplacement, WritesThroughSymbolicLinksToTheFileTheyName)
{
    lwtest::ScratchDir dir;
    fs::create_directory(dir / "real");
    writeFile(dir / "real" / "a.wav", "old");
    fs::create_symlink("real/a.wav", dir / "first");
    fs::create_symlink(dir / "first", dir / "second"); // a chain, absolute then relative
    ASSERT_TRUE(save(dir / "second", "new").saved());
    EXPECT_TRUE(fs::is_symlink(dir / "first"));
    EXPECT_TRUE(fs::is_symlink(dir / "second"));
    EXPECT_EQ(readFile(dir / "real" / "a.wav"), "new");
    EXPECT_EQ(namesIn(dir / "real"), std::set<std::string> { "a.wav" });

    // A link to a file that does not exist yet creates that file.
    fs::create_symlink("real/b.wav", dir / "dangling");
    ASSERT_TRUE(save(dir / "dangling", "made").saved());
    EXPECT_TRUE(fs::is_symlink(dir / "dangling"));
    EXPECT_EQ(readFile(dir / "real" / "b.wav"), "made");
}

TEST(FileReplacement, SecondHardLinkIsReportedAndKeepsTheOldContent)
{
    lwtest::ScratchDir dir;
    writeFile(dir / "a", "old");
    fs::create_hard_link(dir / "a", dir / "b");
    const Outcome outcome = save(dir / "a", "new");
    ASSERT_TRUE(outcome.saved());
    EXPECT_EQ(outcome.notKept, unsigned(filereplace::kNotKeptOtherLinks));
    EXPECT_EQ(readFile(dir / "a"), "new");
    EXPECT_EQ(readFile(dir / "b"), "old");
}

// Only root can make a file that belongs to someone else; the save then runs without the right
// to give files away.
TEST(FileReplacement, OwnerTheUserMayNotSetIsReported)
{
    if (::geteuid() != 0)
        LW_DESIGN_SKIP() << "needs root to make a file of another user";
    lwtest::ScratchDir dir;
    const fs::path file = dir / "theirs";
    writeFile(file, "old");
    ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
    ASSERT_EQ(::chown(file.c_str(), 4321, 4321), 0);
    const int result = inChild([&] {
        __user_cap_header_struct header { _LINUX_CAPABILITY_VERSION_3, 0 };
        __user_cap_data_struct caps[2] = {};
        if (::syscall(SYS_capget, &header, caps) != 0)
            return 10;
        caps[0].effective &= ~(1u << CAP_CHOWN);
        if (::syscall(SYS_capset, &header, caps) != 0)
            return 10;
        const Outcome outcome = save(file, "new");
        if (!outcome.saved())
            return 11;
        return outcome.notKept == filereplace::kNotKeptOwner ? 0 : 12;
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(readFile(file), "new");
    EXPECT_EQ(fs::status(file).permissions(), fs::perms(0666));
}

// The caller opened a file; another program then changed what the path names. The save refuses
// and leaves the path as that program left it.
TEST(FileReplacement, RefusesWhenThePathNoLongerNamesTheOpenedFile)
{
    struct Case {
        const char* name;
        void (*change)(const fs::path& file, const fs::path& folder);
        int error;
    } cases[] = {
        { "Replaced",
            [](const fs::path& file, const fs::path& folder) {
                writeFile(folder / "other", "theirs");
                fs::rename(folder / "other", file);
            },
            ESTALE },
        { "Deleted", [](const fs::path& file, const fs::path&) { fs::remove(file); }, ENOENT },
        { "Truncated", [](const fs::path& file, const fs::path&) { fs::resize_file(file, 2); }, ESTALE },
        { "Grown",
            [](const fs::path& file, const fs::path&) { std::ofstream(file, std::ios::app) << "more"; },
            ESTALE },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lwtest::ScratchDir dir;
        const fs::path file = dir / "loop.caf";
        writeFile(file, "opened content");
        const Identity opened = identityOfPath(file);

        // Changed before the save begins: nothing is prepared.
        c.change(file, dir.path());
        const std::set<std::string> names = namesIn(dir.path());
        const std::string after = fs::exists(file) ? readFile(file) : "";
        Replacement early(file.string(), &opened);
        EXPECT_EQ(early.error(), c.error);
        EXPECT_EQ(early.fd(), -1);

        // Changed while the new content is written: the commit refuses.
        writeFile(file, "opened content");
        const Identity reopened = identityOfPath(file);
        {
            Replacement late(file.string(), &reopened);
            ASSERT_EQ(late.error(), 0);
            ASSERT_EQ(::write(late.fd(), "mine", 4), 4);
            c.change(file, dir.path());
            EXPECT_EQ(late.commit().error, c.error);
        }
        EXPECT_EQ(namesIn(dir.path()), names);
        if (fs::exists(file)) {
            EXPECT_EQ(readFile(file), after);
        }
    }
}

TEST(FileReplacement, AbandonedOrKilledSaveLeavesNothingBehind)
{
    lwtest::ScratchDir dir;
    const fs::path file = dir / "a";
    writeFile(file, "old");
    {
        Replacement abandoned(file.string());
        ASSERT_EQ(abandoned.error(), 0);
        ASSERT_EQ(::write(abandoned.fd(), "half", 4), 4);
    }
    EXPECT_EQ(namesIn(dir.path()), std::set<std::string> { "a" });

    const int result = inChild([&] {
        Replacement killed(file.string());
        if (killed.error() != 0 || ::write(killed.fd(), "half", 4) != 4)
            return 1;
        ::kill(::getpid(), SIGKILL);
        return 2;
    });
    EXPECT_EQ(result, -1);
    EXPECT_EQ(namesIn(dir.path()), std::set<std::string> { "a" });
    EXPECT_EQ(readFile(file), "old");
}

// Files left by saves killed on a file system without O_TMPFILE: those of processes that are gone
// go at the next save into the folder; those of live processes and other names stay.
TEST(FileReplacement, LeftoversOfProcessesThatAreGoneAreRemoved)
{
    lwtest::ScratchDir dir;
    const pid_t reaped = ::fork();
    if (reaped == 0)
        ::_exit(0);
    ::waitpid(reaped, nullptr, 0);
    const std::string dead = ".lwsave-" + std::to_string(reaped) + "-abc123";
    const std::string mine = ".lwsave-" + std::to_string(::getpid()) + "-abc123";
    const std::string alive = ".lwsave-1-abc123";
    const std::string other = ".lwsave-notes";
    const std::string folder = ".lwsave-" + std::to_string(reaped) + "-folder";
    for (const std::string& name : { dead, mine, alive, other })
        writeFile(dir / name, "left");
    fs::create_directory(dir / folder);

    ASSERT_TRUE(save(dir / "a", "new").saved());
    EXPECT_EQ(namesIn(dir.path()), (std::set<std::string> { "a", mine, alive, other, folder }));
}

// A file kept aside while others are replaced: put back byte for byte with its mode and
// attributes through a symbolic link, a name with no file before has the new one removed, a
// folder is left alone, and nothing stays beside the files once the keeper goes.
TEST(FileReplacement, KeptFilesArePutBackAsTheyWereOrLeaveNothingBehind)
{
    lwtest::ScratchDir dir;
    const fs::path kept = dir.path() / "kept.aif";
    writeFile(kept, std::string("old bytes\0with a zero", 21));
    ::chmod(kept.c_str(), 0640);
    const bool attributes = ::setxattr(kept.c_str(), "user.take", "7", 1, 0) == 0;
    fs::create_symlink("kept.aif", dir.path() / "link.aif");
    const fs::path fresh = dir.path() / "fresh.aif";
    const fs::path folder = dir.path() / "folder.aif";
    fs::create_directories(folder / "inside");
    {
        filereplace::KeptFile viaLink((dir.path() / "link.aif").string());
        filereplace::KeptFile none(fresh.string());
        filereplace::KeptFile notAFile(folder.string());
        ASSERT_EQ(viaLink.error(), 0);
        ASSERT_EQ(none.error(), 0);
        ASSERT_EQ(notAFile.error(), 0);
        ASSERT_TRUE(save(dir.path() / "link.aif", "new bytes").saved());
        ASSERT_TRUE(save(fresh, "new file").saved());
        ASSERT_EQ(readFile(kept), "new bytes");

        EXPECT_EQ(viaLink.restore(), 0);
        EXPECT_EQ(none.restore(), 0);
        EXPECT_EQ(notAFile.restore(), 0);
    }
    EXPECT_EQ(readFile(kept), std::string("old bytes\0with a zero", 21));
    EXPECT_TRUE(fs::is_symlink(dir.path() / "link.aif"));
    struct stat st {
    };
    ASSERT_EQ(::stat(kept.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    if (attributes) {
        char value[8] = {};
        EXPECT_EQ(::getxattr(kept.c_str(), "user.take", value, sizeof value), 1);
        EXPECT_EQ(value[0], '7');
    }
    EXPECT_FALSE(fs::exists(fresh));
    EXPECT_TRUE(fs::is_directory(folder / "inside"));
    EXPECT_EQ(namesIn(dir.path()), (std::set<std::string> { "kept.aif", "link.aif", "folder.aif" }));

    // Not put back: the copy goes with the keeper and the new content stays.
    {
        filereplace::KeptFile keeper(kept.string());
        ASSERT_TRUE(save(kept, "newer").saved());
    }
    EXPECT_EQ(readFile(kept), "newer");
    EXPECT_EQ(namesIn(dir.path()), (std::set<std::string> { "kept.aif", "link.aif", "folder.aif" }));
}
