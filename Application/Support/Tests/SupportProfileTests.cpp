// The support profile packs the listed files and folders that exist, as tar stores them, and
// leaves no options file behind.

#include <SupportProfile.h>

#include <CoreFoundation/XDGFolders.h>
#include <TestScratch.h>
#include <WidgetsTestApp.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace
{

// ASSERT_TRUE returns from this helper alone, so a failed open is reported but the calling test
// runs on. The file is closed when the helper returns, so its bytes are written before an archive
// is made.
void writeFile(const QString& path, const QByteArray& data)
{
    // Dropping the last section leaves the parent folder: "/a/b/c.txt" gives "/a/b".
    QDir().mkpath(path.section(QLatin1Char('/'), 0, -2));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << qPrintable(path);
    file.write(data);
}

// Lists the archive through the tar tool itself, so the names checked are the ones tar stored.
QStringList archiveEntries(const QString& archive)
{
    QProcess tar;
    tar.start(QStringLiteral("tar"), { QStringLiteral("-tzf"), archive });
    EXPECT_TRUE(tar.waitForFinished(30000));
    EXPECT_EQ(tar.exitCode(), 0);
    QStringList entries
        = QString::fromLocal8Bit(tar.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // tar lists a folder with a trailing slash, so "x/Layouts/" becomes "x/Layouts" and compares
    // equal to a path from relative().
    for (QString& entry : entries)
        if (entry.endsWith(QLatin1Char('/')))
            entry.chop(1);
    // Expected lists must be written in this sorted order, whatever order the files were packed
    // in.
    entries.sort();
    return entries;
}

// tar stores absolute paths without their leading slash: "/tmp/x" becomes "tmp/x".
QString relative(const QString& path)
{
    return path.mid(1);
}

// Reads TMPDIR at each call, so two results compare only while the variable stays the same.
QStringList temporaryOptionsFiles()
{
    const QString folder = qEnvironmentVariable("TMPDIR", QStringLiteral("/tmp"));
    return QDir(folder).entryList({ QStringLiteral("qzprofile*.plist") }, QDir::Files);
}

} // namespace

TEST(SupportProfile, TheArchiveHoldsTheListedPathsThatExistAndNoOptionsFileRemains)
{
    lwtest::widgetsApp();
    const QStringList paths = SupportProfile::profilePaths();
    // The indexing below relies on this count, so the test stops here if it differs.
    ASSERT_EQ(paths.size(), 4);
    const QString data = QFile::decodeName(QByteArray::fromStdString(xdg::dataHome()));
    const QString config = QFile::decodeName(QByteArray::fromStdString(xdg::configHome()));
    EXPECT_EQ(paths[0], config + QStringLiteral("/loopwright/org.loopwright.Loopwright.plist"));
    EXPECT_EQ(paths[1], data + QStringLiteral("/loopwright/EffectsCache.plist"));
    EXPECT_EQ(paths[2], data + QStringLiteral("/loopwright/Layouts"));
    EXPECT_EQ(paths[3], config + QStringLiteral("/loopwright/org.loopwright.audio-devices.plist"));

    // The preferences and a layout exist; the caches and the device setup do not.
    writeFile(paths[0], "<plist/>");
    // This also creates the Layouts folder, which is why the archive holds an entry for the folder
    // and one for the file.
    writeFile(paths[2] + QStringLiteral("/Mix.layout"), "layout");
    // Comparing with an earlier listing, not with an empty one, lets options files already in the
    // folder pass.
    const QStringList optionsBefore = temporaryOptionsFiles();
    const QString archive = SupportProfile::createSupportProfile();
    ASSERT_FALSE(archive.isEmpty());
    EXPECT_TRUE(archive.startsWith(
        QStandardPaths::writableLocation(QStandardPaths::DesktopLocation) + QLatin1Char('/')));
    EXPECT_TRUE(archive.endsWith(QStringLiteral(".tar.gz")));
    EXPECT_EQ(archiveEntries(archive),
        (QStringList {
            relative(paths[0]), relative(paths[2]), relative(paths[2]) + QStringLiteral("/Mix.layout") }));
    EXPECT_EQ(temporaryOptionsFiles(), optionsBefore);
}

TEST(SupportProfile, NamesThatLookLikeOptionsOrHoldSpacesArriveAsThemselves)
{
    lwtest::widgetsApp();
    lwtest::ScratchDir scratch;
    const QString root = QString::fromStdString(scratch.path().string());
    const QString dash = root + QStringLiteral("/--remove-files");
    const QString spaced = root + QStringLiteral("/a folder/with space.txt");
    const QString absolute = root + QStringLiteral("/-C");
    writeFile(dash, "x");
    writeFile(spaced, "y");
    writeFile(absolute, "z");
    const QString options = root + QStringLiteral("/options.plist");
    // Of the six entries, the missing path, the relative path and the integer must be left out
    // without failing the profile.
    writeFile(options,
        QStringLiteral(
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict><key>PSPCopyFiles</key>"
            "<array><string>%1</string><string>%2</string><string>%3</string><string>%4</string>"
            "<string>relative/path</string><integer>3</integer></array></dict></plist>")
            .arg(dash, spaced, absolute, root + QStringLiteral("/missing"))
            .toUtf8());
    const QString out = root + QStringLiteral("/out");
    const QString archive = SupportProfile::createProfileFromOptions(options, out);
    ASSERT_FALSE(archive.isEmpty());
    // In sorted order "--remove-files" precedes "-C", as '-' sorts before 'C', and "a folder"
    // comes last.
    EXPECT_EQ(
        archiveEntries(archive), (QStringList { relative(dash), relative(absolute), relative(spaced) }));
    // Nothing was removed by a name taken as an option.
    EXPECT_TRUE(QFile::exists(dash));
}

TEST(SupportProfile, AProfileIsMadeWhenTheOptionsFileCannotBeWritten)
{
    lwtest::widgetsApp();
    lwtest::ScratchDir scratch;
    const QString locked = QString::fromStdString((scratch / "locked").string());
    ASSERT_TRUE(QDir().mkpath(locked));
    // Mode 0500 allows listing and entering the folder but not creating files in it.
    ASSERT_EQ(chmod(QFile::encodeName(locked).constData(), 0500), 0);
    const QByteArray previous = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(locked));
    const QString preferences = SupportProfile::profilePaths()[0];
    writeFile(preferences, "<plist/>");
    const QString archive = SupportProfile::createSupportProfile();
    // TMPDIR and the folder's mode are restored before the assertion below, which would otherwise
    // return with both still changed.
    qputenv("TMPDIR", previous);
    chmod(QFile::encodeName(locked).constData(), 0700);
    ASSERT_FALSE(archive.isEmpty());
    // Checks for the preferences alone, so files at the other listed paths do not matter.
    EXPECT_TRUE(archiveEntries(archive).contains(relative(preferences)));
    EXPECT_TRUE(QDir(locked).isEmpty());
}
