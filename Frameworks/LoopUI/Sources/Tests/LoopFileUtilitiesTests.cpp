// Unique names, folders made on demand with the missing-volume redirect, free space, the
// has-bundle flag and starting the tagging application, from any thread.

#include "ILoopFileUtilities.h"
#include "LoopFileUtilities.h"
#include "ZodiZerivazeriz.h"

#include <CoreServices/FileRefs.h>
#include <Foundation/AssertionHandler.h>

#include <TestScratch.h>
#include <TestSkips.h>
#include <ToolOutput.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QThread>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <pwd.h>
#include <random>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{
// Goes through the path's native bytes, which QString::fromStdString reads as UTF-8, so names with
// non-ASCII letters survive the trip.
QString q(const fs::path& path)
{
    return QString::fromStdString(path.string());
}

// The temporary stream is closed at the end of the statement, so the one-byte file is complete on
// disk and no longer open when this returns.
void touch(const fs::path& path)
{
    std::ofstream(path) << "x";
}

// The redirect tests write their folder under this key and expect ensureDirectoryExists to follow
// it, so the string has to stay the same as the one the utilities read.
const QString kMissingDriveKey = QStringLiteral("Missing Drive File Location");

// The preference for one test.
struct MissingDriveLocation {
    // Stores the value for the lifetime of the object. The destructor writes a null QVariant and
    // does not put back an earlier value, so of two objects in one scope the later one decides,
    // and the end of either clears the key.
    explicit MissingDriveLocation(const QString& value)
    {
        ZodiZerivazeriz::setString(value, kMissingDriveKey);
    }
    ~MissingDriveLocation() { ZodiZerivazeriz::setObject(QVariant(), kMissingDriveKey); }
};

// Gives a name such as "Drive 2750418", random so that it is very unlikely to match a volume that
// is really mounted or a folder left by another run.
QString uniqueVolumeName()
{
    std::random_device random;
    return QStringLiteral("Drive %1").arg(random());
}

// Looks up the account of the real user id. getpwuid gives null when there is no entry, which
// becomes an empty string here; the caller must check it before building paths such as /media/
// plus the user name.
QString currentUser()
{
    const passwd* entry = getpwuid(getuid());
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QString();
}
} // namespace

TEST(LoopFileUtilities, UniqueNamesCountUpPastTakenOnes)
{
    lwtest::ScratchDir scratch;
    touch(scratch / "Take.aif");
    touch(scratch / "Take-1.aif");
    touch(scratch / "Take-2.aif");
    touch(scratch / "Loop");
    fs::create_directory(scratch / "Folder.bundle");
    // "Take-1.aif" expects "Take-3.aif" and not "Take-1-1.aif": a counter already in the name is
    // taken up again, and 1 and 2 are in use. With a space as delimiter the dashed files are
    // another series, so counting starts at 1. The number goes before the extension, and a folder
    // takes a name just as a file does.
    struct Case {
        const char* name;
        const char* delim;
        const char* expected;
    } cases[] = {
        { "Fresh.aif", "-", "Fresh.aif" },
        { "Take.aif", "-", "Take-3.aif" },
        { "Take-1.aif", "-", "Take-3.aif" },
        { "Take.aif", " ", "Take 1.aif" },
        { "Loop", "-", "Loop-1" },
        { "Folder.bundle", "-", "Folder-1.bundle" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(LoopFileUtilities::uniqueFileName(q(scratch / c.name), QString::fromLatin1(c.delim)),
            q(scratch / c.expected))
            << c.name;
    // Without a delimiter argument the result is the same as with a dash.
    EXPECT_EQ(LoopFileUtilities::uniqueFileName(q(scratch / "Take.aif")), q(scratch / "Take-3.aif"));
}

TEST(LoopFileUtilities, EnsureDirectoryMakesFoldersAndRefusesFiles)
{
    lwtest::ScratchDir scratch;
    fs::create_directory(scratch / "Existing");
    touch(scratch / "file");
    // A folder's modification time changes when an entry is added to it or removed, so an
    // unchanged time after the next call shows that nothing was created directly inside.
    const auto before = fs::last_write_time(scratch.path());

    // An existing folder is answered standardized, and nothing is made.
    EXPECT_EQ(LoopFileUtilities::ensureDirectoryExists(q(scratch.path()) + QStringLiteral("/./Existing/")),
        q(scratch / "Existing"));
    EXPECT_EQ(fs::last_write_time(scratch.path()), before);

    EXPECT_EQ(LoopFileUtilities::ensureDirectoryExists(q(scratch / "New/Deeper/Takes")),
        q(scratch / "New/Deeper/Takes"));
    EXPECT_TRUE(fs::is_directory(scratch / "New/Deeper/Takes"));

    // A regular file blocks the path both as its last part and as a parent. Either way the answer
    // is a null string and the file is not replaced.
    EXPECT_TRUE(LoopFileUtilities::ensureDirectoryExists(q(scratch / "file")).isNull());
    EXPECT_TRUE(LoopFileUtilities::ensureDirectoryExists(q(scratch / "file/below")).isNull());
    EXPECT_FALSE(fs::exists(scratch / "file/below"));
    EXPECT_TRUE(LoopFileUtilities::ensureDirectoryExists(QString()).isNull());
}

TEST(LoopFileUtilities, FoldersOnMissingVolumesLandUnderThePreference)
{
    lwtest::ScratchDir scratch;
    const QString location = q(scratch / "Missing Drives");
    MissingDriveLocation preference(location);
    // Remembered and compared at the end, so the check holds on machines with and without a
    // /Volumes folder.
    const bool volumesExisted = fs::exists("/Volumes");
    const QString user = currentUser();
    ASSERT_FALSE(user.isEmpty());
    // Three mount conventions have to redirect alike. The root is replaced by the preference and
    // the rest is kept: /Volumes/Drive 7/Session/Takes becomes Drive 7/Session/Takes below the
    // Missing Drives folder, which does not exist beforehand either.
    for (const QString& root : { QStringLiteral("/Volumes"), QStringLiteral("/media/") + user,
             QStringLiteral("/run/media/") + user }) {
        const QString volume = uniqueVolumeName();
        const QString answer = LoopFileUtilities::ensureDirectoryExists(
            root + u'/' + volume + QStringLiteral("/Session/Takes"));
        EXPECT_EQ(answer, location + u'/' + volume + QStringLiteral("/Session/Takes")) << root.toStdString();
        EXPECT_TRUE(QFileInfo(answer).isDir()) << root.toStdString();
        // The volume's own folder must not appear under the real root, or later writes would land
        // at a false mount point.
        EXPECT_FALSE(QFileInfo::exists(root + u'/' + volume)) << root.toStdString();
    }
    EXPECT_EQ(fs::exists("/Volumes"), volumesExisted); // volume roots are never made

    // The tilde is expanded.
    MissingDriveLocation home(QStringLiteral("~/Redirected"));
    // The first preference object is still in scope, but the second has overwritten its value, so
    // the redirect now goes to the home folder.
    const QString volume = uniqueVolumeName();
    EXPECT_EQ(LoopFileUtilities::ensureDirectoryExists(QStringLiteral("/Volumes/") + volume),
        QDir::homePath() + QStringLiteral("/Redirected/") + volume);
    // This folder lies in the home directory, outside the scratch folder, so the test has to
    // remove it itself.
    QDir(QDir::homePath() + QStringLiteral("/Redirected")).removeRecursively();
}

TEST(LoopFileUtilities, BadMissingDrivePreferencesGiveNilWithoutMakingAnything)
{
    lwtest::ScratchDir scratch;
    // The working directory moves into the empty scratch folder, so that a relative preference
    // wrongly resolved against it would leave a folder there for the last check to find.
    const fs::path working = fs::current_path();
    fs::current_path(scratch.path());
    const QString volume = uniqueVolumeName();
    // The three values are an unset folder, a relative one, and one that itself lies on a volume
    // that is not mounted.
    for (const QString& value : { QString(), QStringLiteral("relative/folder"),
             QStringLiteral("/Volumes/") + uniqueVolumeName() + QStringLiteral("/Missing") }) {
        MissingDriveLocation preference(value);
        // An unmounted volume in the preference itself once recursed until the stack overflowed.
        EXPECT_TRUE(LoopFileUtilities::ensureDirectoryExists(
            QStringLiteral("/Volumes/") + volume + QStringLiteral("/Takes"))
                        .isNull())
            << value.toStdString();
    }
    // The working directory belongs to the whole process, so it is put back before the scratch
    // folder goes out of scope and later tests run.
    fs::current_path(working);
    EXPECT_TRUE(fs::is_empty(scratch.path()));
}

TEST(LoopFileUtilities, FreeSpaceMatchesDf)
{
    lwtest::ScratchDir scratch;
    // The link /proc/self/exe points at the running test program, so its parent is the build
    // folder, which may be on another disk than the scratch folder.
    const fs::path build = fs::read_symlink("/proc/self/exe").parent_path();
    for (const fs::path& folder : { scratch.path(), build, fs::path("/dev/shm") }) {
        // The path does not exist, so the measure has to come from the nearest existing parent,
        // which is the folder given to df below.
        const std::uint64_t measured = LoopFileUtilities::calculateFreeDiskSpace(q(folder / "not/there/yet"));
        // With -B1 df counts in bytes, and tail drops the header line. The avail column is the
        // space an ordinary user can fill, without reserved blocks.
        const std::string df
            = lwtest::commandOutput("df -B1 --output=avail '" + folder.string() + "' | tail -1");
        // The extra byte in the tolerance keeps it above zero on a full disk.
        const double expected = std::stod(df);
        // Other processes write meanwhile: within 1 %.
        EXPECT_NEAR(static_cast<double>(measured), expected, expected * 0.01 + 1) << folder;
    }
    EXPECT_EQ(LoopFileUtilities::calculateFreeDiskSpace(QString()), 0u);
    EXPECT_EQ(LoopFileUtilities::calculateFreeDiskSpace(QStringLiteral("relative")), 0u);
}

// The free and the available space of a folder's disk, in bytes, as `stat -f` reads them.
struct DiskSpace {
    // Kept as doubles so that differences between two readings may go below zero instead of
    // wrapping round.
    double freeBytes = 0;
    double availableBytes = 0;
};

// The %f and %a counts are in units of %S, the fundamental block size. With 1000 free blocks, 950
// available and 4096 bytes each, the result is 4096000 and 3891200 bytes. If the command prints
// nothing usable, both are 0.
DiskSpace diskSpace(const fs::path& folder)
{
    std::istringstream in(lwtest::commandOutput("stat -f -c '%f %a %S' '" + folder.string() + "'"));
    std::uint64_t freeBlocks = 0, availableBlocks = 0, blockSize = 0;
    in >> freeBlocks >> availableBlocks >> blockSize;
    return { double(freeBlocks * blockSize), double(availableBlocks * blockSize) };
}

// Other processes write and delete files meanwhile, so free space moves either way between two
// readings: a measure is compared with one reading, within 1 %.
double freeSpaceTolerance(const DiskSpace& space)
{
    return space.freeBytes * 0.01 + 1;
}

TEST(LoopFileUtilities, VolumeCapacityAndFreeBlocksMatchDfAndStat)
{
    const fs::path build = fs::read_symlink("/proc/self/exe").parent_path();
    for (const fs::path& folder : { build, fs::path("/dev/shm") }) {
        const std::string df
            = lwtest::commandOutput("df -B1 --output=size '" + folder.string() + "' | tail -1");
        // Compared exactly, unlike free space, because writing files does not normally change the
        // size of a volume.
        EXPECT_EQ(LoopFileUtilities::volumeCapacity(q(folder)), std::stoull(df)) << folder;
        const DiskSpace space = diskSpace(folder);
        const double measured = double(LoopFileUtilities::volumeFreeSpace(q(folder)));
        EXPECT_NEAR(measured, space.freeBytes, freeSpaceTolerance(space)) << folder;
    }
    // A missing path names no volume: no walk up to its parent here.
    for (const QString& path :
        { QString(), QStringLiteral("/dev/shm/not/there"), QStringLiteral("relative/not/there") }) {
        EXPECT_EQ(LoopFileUtilities::volumeCapacity(path), 0u) << path.toStdString();
        EXPECT_EQ(LoopFileUtilities::volumeFreeSpace(path), 0u) << path.toStdString();
    }
}

// A volume's free space counts the blocks its file system keeps back for the superuser, which the
// space available to the user leaves out. Only a disk that keeps more of them than the tolerance
// tells the two apart (tmpfs keeps none; ext4 keeps 5 % unless told otherwise): the first such
// disk of the test's own folders is looked at, and the test says so when it has none.
TEST(LoopFileUtilities, VolumeFreeSpaceCountsReservedBlocks)
{
    lwtest::ScratchDir scratch;
    const fs::path build = fs::read_symlink("/proc/self/exe").parent_path();
    std::ostringstream looked;
    for (const fs::path& folder : { build, scratch.path(), fs::path("/") }) {
        const DiskSpace space = diskSpace(folder);
        const double reserved = space.freeBytes - space.availableBytes;
        // The reserve must exceed twice the tolerance, so that a reading 1 % off still lies nearer
        // to the free figure. With 100 GB free the tolerance is about 1 GB; a reserve of 3 GB puts
        // the midpoint 1.5 GB below free, out of reach of that drift.
        if (reserved <= 2 * freeSpaceTolerance(space)) {
            looked << "\n" << folder << " keeps " << reserved << " bytes back";
            continue;
        }
        const double measured = double(LoopFileUtilities::volumeFreeSpace(q(folder)));
        // Asks only which figure the measure is closer to, which needs no exact match while other
        // processes write.
        EXPECT_LT(std::abs(measured - space.freeBytes), std::abs(measured - space.availableBytes))
            << folder << ": measured " << measured << ", free " << space.freeBytes << ", available "
            << space.availableBytes;
        return;
    }
    LW_DESIGN_SKIP() << "no disk of the test's keeps blocks back beyond the tolerance, so free and "
                        "available space cannot be told apart:"
                     << looked.str();
}

TEST(LoopFileUtilities, HasBundleBitIsWrittenIntoTheFinderInformation)
{
    lwtest::ScratchDir scratch;
    fs::create_directory(scratch / "Session.loops");
    const std::string path = (scratch / "Session.loops").string();
    // A type already there stays.
    unsigned char info[32] = { 'f', 'l', 'd', 'r' };
    // The bitmap count must be set, since setattrlist rejects a list without it. The common
    // attribute then says that the buffer holds the 32 bytes of Finder information.
    attrlist list {};
    list.bitmapcount = ATTR_BIT_MAP_COUNT;
    list.commonattr = ATTR_CMN_FNDRINFO;
    ASSERT_EQ(setattrlist(path.c_str(), &list, info, sizeof info, 0), 0);

    EXPECT_TRUE(LoopFileUtilities::setBundleBitForPath(QString::fromStdString(path)));
    EXPECT_TRUE(LoopFileUtilities::setBundleBitForPath(QString::fromStdString(path))); // already set
    // Reads the extended attribute behind the Finder information directly, so the check does not
    // depend on getattrlist. The --only-values option gives the raw bytes with no name or newline,
    // hence exactly 32.
    const std::string stored = lwtest::commandOutput(
        "getfattr --absolute-names --only-values -n user.loopwright.FinderInfo '" + path + "'");
    ASSERT_EQ(stored.size(), 32u);
    EXPECT_EQ(stored.substr(0, 4), "fldr");
    // The Finder flags are a big-endian 16-bit word at bytes 8 and 9. The has-bundle flag is
    // 0x2000, so byte 8 is 0x20 and byte 9 is 0.
    EXPECT_EQ(static_cast<unsigned char>(stored[8]), 0x20);
    EXPECT_EQ(static_cast<unsigned char>(stored[9]), 0x00);

    EXPECT_FALSE(LoopFileUtilities::setBundleBitForPath(q(scratch / "missing")));
    EXPECT_FALSE(LoopFileUtilities::setBundleBitForPath(QStringLiteral("/proc/self/status"))); // no xattrs

    QStringList failures;
    // The handler holds a reference to the local list, so it has to be taken off again before the
    // test ends. With it in place a null path is recorded and the call goes on to return false.
    Foundation::AssertionHandler::currentHandler().setHandler(
        [&](const QString&, int, const QString& description) { failures << description; });
    EXPECT_FALSE(LoopFileUtilities::setBundleBitForPath(QString()));
    Foundation::AssertionHandler::currentHandler().setHandler({});
    EXPECT_EQ(failures, QStringList { QStringLiteral("path must not be nil") });
}

TEST(LoopFileUtilities, OpeningStartsTheProgramWithEachPathAsOneArgument)
{
    lwtest::ScratchDir scratch;
    fs::create_directory(scratch / "bin");
    const fs::path program = scratch / "bin/Loopwright";
    {
        std::ofstream script(program);
        script << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.args.part\"\n"
                  "mv \"$0.args.part\" \"$0.args\"\n";
    }
    fs::permissions(program, fs::perms::owner_all);
    const QByteArray path = qgetenv("PATH");
    // The script's folder goes first in the search path, so this Loopwright is found before an
    // installed one.
    qputenv("PATH", QByteArray((scratch / "bin").string().c_str()) + ':' + path);
    // Spaces, quotes, a command substitution, backticks and a semicolon would each be split or run
    // if the paths went through a shell.
    const QStringList paths = { q(scratch / "My Loops/Bass 1.aif"), q(scratch / "it's \"quoted\".wav"),
        q(scratch / "$(touch pwned).aif"), QStringLiteral("`touch pwned2`;rm -rf x") };
    const bool started = LoopFileUtilities::openLoopwrightWithPaths(paths);
    // Restored before the assertion, which leaves the test on failure and would otherwise keep the
    // changed PATH for later tests.
    qputenv("PATH", path);
    ASSERT_TRUE(started);
    const fs::path args = scratch / "bin/Loopwright.args";
    // The call returns without waiting for the program to finish, so the test polls for up to 500
    // times 10 ms, about five seconds.
    for (int i = 0; i < 500 && !fs::exists(args); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    QFile file(q(args));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts), paths);
    // A file of this name would mean that the substitution in the third path had been run, either
    // beside the script or in the working directory.
    EXPECT_FALSE(fs::exists(scratch / "bin/pwned"));
    EXPECT_FALSE(fs::exists("pwned"));

    // The search path now names only a folder that does not exist, so no program can be found and
    // the start has to report failure.
    qputenv("PATH", QByteArray((scratch / "bin/empty").string().c_str()));
    EXPECT_FALSE(LoopFileUtilities::openInLoopwright(q(scratch / "a.aif")));
    qputenv("PATH", path);
}

TEST(LoopFileUtilities, WorkFromAWorkerThread)
{
    lwtest::ScratchDir scratch;
    touch(scratch / "Take.aif");
    // The async policy forces a thread of its own; a deferred task would run in get() on the
    // test's thread and prove nothing.
    auto result = std::async(std::launch::async, [&] {
        return std::make_tuple(LoopFileUtilities::uniqueFileName(q(scratch / "Take.aif")),
            LoopFileUtilities::ensureDirectoryExists(q(scratch / "Recordings/Today")),
            LoopFileUtilities::calculateFreeDiskSpace(q(scratch.path())),
            LoopFileUtilities::oneOrMoreFilesExists({ q(scratch / "none"), q(scratch / "Take.aif") }),
            LoopFileUtilities::oneOrMoreFilesExists({}));
    });
    const auto [unique, folder, space, exists, none] = result.get();
    EXPECT_EQ(unique, q(scratch / "Take-1.aif"));
    EXPECT_EQ(folder, q(scratch / "Recordings/Today"));
    EXPECT_GT(space, 0u);
    EXPECT_TRUE(exists);
    EXPECT_FALSE(none);
    // The stream in touch was closed long ago, so nothing holds the file open.
    EXPECT_FALSE(LoopFileUtilities::oneOrMoreFilesOpen({ q(scratch / "Take.aif") }));
}

TEST(LoopFileUtilities, LowerLayersReachThemOnceInstalled)
{
    lwtest::ScratchDir scratch;
    touch(scratch / "Take.aif");
    const std::string take = (scratch / "Take.aif").string();
    // With nothing installed current() still gives an object that can be called. It answers with
    // an empty string and 0, so lower layers need no null check.
    loop::ILoopFileUtilities::install(nullptr);
    EXPECT_EQ(loop::ILoopFileUtilities::current()->uniqueFileName(take, "-"), "");
    EXPECT_EQ(loop::ILoopFileUtilities::current()->calculateFreeDiskSpace(scratch.path().string()), 0u);

    InstallLoopFileUtilities();
    // The worker calls current() itself, which shows that what this thread installed is also
    // reached from others.
    auto fromWorker = std::async(std::launch::async, [&] {
        const auto utilities = loop::ILoopFileUtilities::current();
        return std::make_pair(utilities->uniqueFileName(take, "-"),
            utilities->ensureDirectoryExists((scratch / "Multichannel").string()));
    });
    const auto [unique, folder] = fromWorker.get();
    EXPECT_EQ(unique, (scratch / "Take-1.aif").string());
    EXPECT_EQ(folder, (scratch / "Multichannel").string());
    EXPECT_TRUE(loop::ILoopFileUtilities::current()->setBundleBitForPath(folder));
    // The installed object is shared by the whole process, so it is taken out again for the tests
    // that follow.
    loop::ILoopFileUtilities::install(nullptr);
}
