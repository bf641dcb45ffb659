// File helpers: unique names, the render folder, copying, moving, Finder codes and channel names.

#include "AudioFileUtilities.h"
#include "CException.h"
#include "CString.h"
#include "TestScratch.h"
#include "UnwrittenPipe.h"

#include <CoreFoundation/CFNumber.h>
#include <CoreFoundation/CFPreferences.h>
#include <CoreFoundation/CFScoped.h>

#include <TestSkips.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace
{

using lwtest::readFile;

// Never answers a null reference, not even for empty text. Tests that mean "no string" pass
// rurize::CStringRef() instead, and the functions treat that differently from a string.
rurize::CStringRef utf8(const std::string& text)
{
    return rurize::CStringRef(new rurize::CString(text.c_str(), kCFStringEncodingUTF8));
}

// A null string becomes "(null)", so a missing result shows up as a readable mismatch instead of a
// null dereference.
std::string text(const rurize::CStringRef& s)
{
    return s.isNull() ? std::string("(null)") : std::string(s->getUTF8String());
}

std::string pathOf(const CURLRef& url)
{
    return text(url->getPath(CURL::kPOSIXPathStyle));
}

// Folders go through here too, with the same false as last argument; the folder URL test relies on
// that.
CURLRef fileURL(const fs::path& path)
{
    return CURLRef(new CURL(utf8(path.string()), CURL::kPOSIXPathStyle, false));
}

void writeFile(const fs::path& path, const std::string& content)
{
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // file is complete when the helper returns. Opening it this way truncates an existing file,
    // and binary mode keeps every byte as given.
    std::ofstream(path, std::ios::binary) << content;
}

// Upper-case hexadecimal only, in groups of 8, 4, 4, 4 and 12 digits. A lower-case UUID would fail
// each pattern built from this.
const std::string kUUID = "[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}";

} // namespace

// Runs first in this executable: the block size is read once per process.
TEST(FileUtilities, CopyBlockSizeRefusesTinyValues)
{
    CFIndex tiny = 4096;
    const CFScoped<CFNumberRef> number(CFNumberCreate(nullptr, kCFNumberCFIndexType, &tiny));
    CFPreferencesSetAppValue(CFSTR("Copy File Buffer Size"), number.get(), kCFPreferencesCurrentApplication);
    // The answer is 64 times the stored 4096, so it cannot have come from the preference.
    EXPECT_EQ(262144, loop::copyFileBufferSize());
    // A null value removes the key, so the tiny size does not stay behind in the preferences.
    CFPreferencesSetAppValue(CFSTR("Copy File Buffer Size"), nullptr, kCFPreferencesCurrentApplication);
}

TEST(FileUtilities, UniqueNamesCarryPrefixUuidAndExtension)
{
    lwtest::ScratchDir dir;
    const rurize::CStringRef folder = utf8(dir.path().string());
    // With a null extension the name ends in .aif, as the pattern below demands.
    const std::string a = pathOf(loop::uniqueFileURLInFolder(folder, utf8("Buffer"), rurize::CStringRef()));
    const std::string b = pathOf(loop::uniqueFileURLInFolder(folder, utf8("Buffer"), rurize::CStringRef()));
    EXPECT_TRUE(std::regex_match(a, std::regex(dir.path().string() + "/Buffer" + kUUID + "\\.aif"))) << a;
    EXPECT_NE(a, b);
    // Without a prefix the name starts directly with the UUID, with no separator before it.
    const std::string bare = pathOf(loop::uniqueFileURLInFolder(folder, rurize::CStringRef(), utf8("wav")));
    EXPECT_TRUE(std::regex_match(bare, std::regex(dir.path().string() + "/" + kUUID + "\\.wav"))) << bare;
    EXPECT_FALSE(fs::exists(a)); // a name only
}

TEST(FileUtilities, EscapedFolderGivesThePlainPath)
{
    lwtest::ScratchDir dir;
    fs::create_directory(dir / "my loops");
    const std::string escaped = dir.path().string() + "/my%20loops";
    // Here the second string is a pattern for the whole name: %s gives way to the UUID and the
    // extension is part of the text. The folder is given with %20 but the answer must hold a real
    // space.
    const std::string path = text(loop::createUniqueFileURL(utf8(escaped), utf8("Search Index %s.txt")));
    EXPECT_TRUE(std::regex_match(
        path, std::regex(dir.path().string() + "/my loops/Search Index " + kUUID + "\\.txt")))
        << path;
    // The folder URL form escapes a plain path itself, URL delimiters in its names included.
    for (const std::string name : { "my loops", "a;b?c#d", "100%" }) {
        // "my loops" already exists from the first half of the test; create_directory then answers
        // false without throwing.
        fs::create_directory(dir / name);
        const std::string fromURL
            = pathOf(loop::uniqueFileURLInFolderURL(fileURL(dir / name), utf8("x"), utf8("caf")));
        // Comparing the parent folder catches a name cut short: if the ? in "a;b?c#d" began a
        // query, the path would stop at "a;b".
        EXPECT_EQ((dir / name).string(), fs::path(fromURL).parent_path().string()) << name;
    }
}

TEST(FileUtilities, PrefixIsNeverAFormatAndNeverLeavesTheFolder)
{
    lwtest::ScratchDir dir;
    const rurize::CStringRef folder = utf8(dir.path().string());
    // Unlike the name pattern of createUniqueFileURL, a prefix is copied literally, so %n, %s and
    // %d must all come out unchanged in front of the UUID.
    const std::string odd = pathOf(loop::uniqueFileURLInFolder(folder, utf8("100%n%s%d "), utf8("aif")));
    EXPECT_TRUE(
        std::regex_match(fs::path(odd).filename().string(), std::regex("100%n%s%d " + kUUID + "\\.aif")))
        << odd;
    EXPECT_THROW(loop::uniqueFileURLInFolder(folder, utf8("../escape"), utf8("aif")), rurize::CException);
    EXPECT_THROW(
        loop::uniqueFileURLInFolder(rurize::CStringRef(), utf8("x"), utf8("aif")), rurize::CException);
    // A null folder is an error in both of these forms, whereas createUniqueFileURL answers a
    // temporary path for it.
    EXPECT_THROW(loop::uniqueFileURLInFolderURL(CURLRef(), utf8("x"), utf8("aif")), rurize::CException);
}

TEST(FileUtilities, WithoutFolderOrFormatAnswersATemporaryPath)
{
    const std::string path = text(loop::createUniqueFileURL(rurize::CStringRef(), rurize::CStringRef()));
    EXPECT_EQ(fs::temp_directory_path().string(), fs::path(path).parent_path().string());
    EXPECT_NE(path, text(loop::createUniqueFileURL(rurize::CStringRef(), rurize::CStringRef())));
    const std::string temp = pathOf(loop::temporaryFileURL(utf8("Render"), utf8("aif")));
    EXPECT_EQ(fs::temp_directory_path().string(), fs::path(temp).parent_path().string());
}

TEST(FileUtilities, RenderLocationComesFromThePreferenceElseTemporary)
{
    // Clears the key first, so that a value left from elsewhere cannot decide the temporary-folder
    // case.
    CFPreferencesSetAppValue(CFSTR("Render File Location"), nullptr, kCFPreferencesCurrentApplication);
    EXPECT_EQ(fs::temp_directory_path().string(),
        fs::path(pathOf(loop::getRenderFileLocationURL(utf8("R"), utf8("aif")))).parent_path().string());

    lwtest::ScratchDir dir;
    // Neither "renders" nor "day one" exists yet, so the call has to create both levels.
    const fs::path render = dir / "renders" / "day one";
    // The trailing "/./" must be gone from the answer, since the parent is compared with the plain
    // folder path.
    const CFScoped<CFStringRef> folder(
        CFStringCreateWithCString(nullptr, (render.string() + "/./").c_str(), kCFStringEncodingUTF8));
    CFPreferencesSetAppValue(CFSTR("Render File Location"), folder.get(), kCFPreferencesCurrentApplication);
    const std::string path = pathOf(loop::getRenderFileLocationURL(utf8("R"), utf8("aif")));
    EXPECT_EQ(render.string(), fs::path(path).parent_path().string());
    EXPECT_TRUE(fs::is_directory(render));
    CFPreferencesSetAppValue(CFSTR("Render File Location"), nullptr, kCFPreferencesCurrentApplication);

    const fs::path other = dir / "other place";
    // The escaped folder is decoded before it is created: the directory that appears is "other
    // place", not one with %20 in its name.
    const std::string given = pathOf(
        loop::getFileLocationURL(utf8(dir.path().string() + "/other%20place"), utf8("R"), utf8("wav")));
    EXPECT_EQ(other.string(), fs::path(given).parent_path().string());
    EXPECT_TRUE(fs::is_directory(other));
}

TEST(FileUtilities, CopyReplacesALongerDestinationWhole)
{
    lwtest::ScratchDir dir;
    // At the block size of 262144 bytes, 600000 bytes make two full blocks and a last one of
    // 75712, so both the loop and a partial block are exercised.
    std::string big(600000, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = char(i * 7);
    writeFile(dir / "source", "short new content");
    writeFile(dir / "dest", big);
    loop::copyFile(fileURL(dir / "source"), fileURL(dir / "dest"), true);
    // The 17 new bytes must be the whole file; any tail of the 600000 old ones would break the
    // equality.
    EXPECT_EQ("short new content", readFile(dir / "dest"));
    // Several blocks, and a new file.
    writeFile(dir / "source", big);
    EXPECT_TRUE(loop::copyFileAtPath(utf8((dir / "source").string()), utf8((dir / "fresh").string())));
    EXPECT_EQ(big, readFile(dir / "fresh"));
}

// A copy saves its destination like any file: through a symbolic link to the file it names,
// whole or not at all; a pipe as the source is refused without waiting for a writer.
TEST(FileUtilities, CopySavesItsDestinationThroughTheSaveHelper)
{
    lwtest::ScratchDir dir;
    writeFile(dir / "source", "new");
    writeFile(dir / "target", "old content");
    // The link's target is relative and is resolved against the folder holding the link.
    fs::create_symlink("target", dir / "link");
    loop::copyFile(fileURL(dir / "source"), fileURL(dir / "link"), false);
    // Renaming a finished temporary file onto the link's own path would replace the link with a
    // plain file and leave "target" old.
    EXPECT_TRUE(fs::is_symlink(dir / "link"));
    EXPECT_EQ("new", readFile(dir / "target"));

    lwtest::UnwrittenPipe pipe(dir / "pipe");
    EXPECT_THROW(loop::copyFileData(fileURL(pipe.path()), fileURL(dir / "target")), rurize::CException);
    EXPECT_FALSE(pipe.freedABlockedReader());
    EXPECT_EQ("new", readFile(dir / "target"));
    // The four entries are source, target, link and pipe; directory_iterator leaves out "." and
    // "..".
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 4)
        << "a temporary file is left";
}

TEST(FileUtilities, CopyErrorsAreReported)
{
    lwtest::ScratchDir dir;
    EXPECT_THROW(loop::copyFileData(fileURL(dir / "missing"), fileURL(dir / "dest")), rurize::CException);
    writeFile(dir / "source", "x");
    // Copying does not create the destination's folder, unlike the render location functions.
    EXPECT_THROW(
        loop::copyFileData(fileURL(dir / "source"), fileURL(dir / "no folder" / "dest")), rurize::CException);
    EXPECT_THROW(loop::copyFile(CURLRef(), fileURL(dir / "dest"), false), rurize::CException);
    EXPECT_THROW(loop::copyFile(fileURL(dir / "source"), CURLRef(), false), rurize::CException);
    EXPECT_THROW(loop::deleteFile(CURLRef()), rurize::CException);
}

TEST(FileUtilities, CopyKeepsFinderTypeAndCreator)
{
    lwtest::ScratchDir dir;
    writeFile(dir / "source", "audio");
    CURLRef source = fileURL(dir / "source");
    rurize::setFileTypeAndCreator(*source, 'AIFF', 'LpWr');
    // Reads the type back before testing the copy, so a file system that cannot store it leads to
    // a skip rather than a failure.
    if (rurize::getFileType(*source).isNull() || text(rurize::getFileType(*source)) != "AIFF")
        LW_DESIGN_SKIP() << "no user extended attributes on this file system";
    // Neither file name has an extension, so the type and creator found on the copy cannot be
    // derived from its name.
    loop::copyFile(source, fileURL(dir / "dest"), false);
    CURLRef dest = fileURL(dir / "dest");
    EXPECT_EQ("AIFF", text(rurize::getFileType(*dest)));
    EXPECT_EQ("LpWr", text(rurize::getFileCreator(*dest)));

    EXPECT_TRUE(loop::setFileTypeAndCreatorFromBundle(dest, 'WAVE'));
    EXPECT_EQ("WAVE", text(rurize::getFileType(*dest)));
}

TEST(FileUtilities, RenameMoveAndDelete)
{
    lwtest::ScratchDir dir;
    writeFile(dir / "a", "content");
    // A failed rename is reported as -1, not by an exception, and leaves the source in place for
    // the next call.
    EXPECT_EQ(-1, loop::renameFile(fileURL(dir / "a"), fileURL(dir / "no folder" / "b")));
    EXPECT_EQ(0, loop::renameFile(fileURL(dir / "a"), fileURL(dir / "b")));
    EXPECT_EQ("content", readFile(dir / "b"));
    loop::moveFile(fileURL(dir / "b"), fileURL(dir / "c"));
    EXPECT_FALSE(fs::exists(dir / "b"));
    EXPECT_EQ("content", readFile(dir / "c"));
    loop::deleteFile(fileURL(dir / "c"));
    EXPECT_FALSE(fs::exists(dir / "c"));
}

TEST(FileUtilities, FileNamesKeepTheirColons)
{
    // The traditional Mac conversion swaps colons and slashes; this one must leave the colon
    // alone.
    EXPECT_EQ("Take 1: Intro.aif", text(loop::hfsNameFromPOSIXName(utf8("Take 1: Intro.aif"))));
}

TEST(FileUtilities, ChannelLabelNames)
{
    struct Case {
        AudioChannelLabel label;
        const char* name;
    };
    // Labels 1 and 301 share the name "L", so names do not map back to a single label.
    const Case cases[] = { { 1, "L" }, { 301, "L" }, { 302, "R" }, { 4, "LFE" }, { 44, "Csd" }, { 33, "Rls" },
        { 18, "Tbr" } };
    for (const Case& c : cases)
        EXPECT_EQ(c.name, text(loop::channelLabelName(c.label))) << c.label;
    // A label without a name gives a null string, not an empty one or a number.
    EXPECT_TRUE(loop::channelLabelName(37).isNull());
    // Of the labels sharing a name, the low one is answered: 2 rather than 302 for "R", and 1
    // rather than 301 for "L".
    EXPECT_EQ(2u, loop::channelLabelFromName(utf8("R")));
    EXPECT_EQ(1u, loop::channelLabelFromName(utf8("L")));
    // Only the short names are looked up; a longer word starting with the same letter is unknown,
    // and so is a null name.
    EXPECT_EQ(kAudioChannelLabel_Unknown, loop::channelLabelFromName(utf8("Left")));
    EXPECT_EQ(kAudioChannelLabel_Unknown, loop::channelLabelFromName(rurize::CStringRef()));
}
