// The one reader of property-list files: only a regular file, only up to its size limit, only
// with the root asked for; and the capped whole-file read under it.

#include <CoreFoundation/PropertyListReading.h>
#include <CoreFoundation/RegularFile.h>

#include <CoreFoundation/CFArray.h>
#include <CoreFoundation/CFDictionary.h>
#include <CoreFoundation/CFScoped.h>
#include <CoreFoundation/CFString.h>

#include "TestScratch.h"
#include "UnwrittenPipe.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <unistd.h>

namespace
{

// Property lists are written to a scratch folder and read back through plistio::createFromFile,
// which answers null for each refusal: wrong root type, too many bytes, bad content, missing file,
// null path, pipe or folder. The same limits are then checked on regularfile::readAll, by path and
// by open descriptor. The length of this text serves as the exact size limit in the first test.
const std::string kDictionary = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>Genres</key><array><string>Funk</string></array></dict></plist>
)";

void write(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

} // namespace

TEST(PropertyListReading, ReadsARegularFileWithinItsLimitAndTheRootAskedFor)
{
    lwtest::ScratchDir scratch;
    const std::string path = (scratch / "Keyword Dictionary.plist").string();
    write(path, kDictionary);
    struct Case {
        const char* name;
        std::size_t maxBytes;
        // Zero accepts whatever root the file has.
        CFTypeID root;
        bool reads;
    };
    // The limit is inclusive: a file of exactly maxBytes reads, and a limit one byte smaller
    // refuses it.
    const Case cases[] = {
        { "any root", kDictionary.size(), 0, true },
        { "dictionary asked for", 1 << 20, CFDictionaryGetTypeID(), true },
        { "array asked for", 1 << 20, CFArrayGetTypeID(), false },
        { "one byte over the limit", kDictionary.size() - 1, 0, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CFScoped<CFPropertyListRef> plist(plistio::createFromFile(path.c_str(), c.maxBytes, c.root));
        EXPECT_EQ(bool(plist), c.reads);
        // The cast to a dictionary is made only in the case that asked for that root type.
        if (plist && c.root == CFDictionaryGetTypeID()) {
            EXPECT_EQ(CFDictionaryGetCount(static_cast<CFDictionaryRef>(plist.get())), 1);
        }
    }
    write(path, "not a property list");
    EXPECT_EQ(plistio::createFromFile(path.c_str(), 1 << 20, 0), nullptr);
    EXPECT_EQ(plistio::createFromFile((scratch / "missing.plist").c_str(), 1 << 20, 0), nullptr);
    EXPECT_EQ(plistio::createFromFile(nullptr, 1 << 20, 0), nullptr);
}

TEST(PropertyListReading, APipeOrAFolderIsRefusedAtOnce)
{
    lwtest::ScratchDir scratch;
    lwtest::UnwrittenPipe pipe(scratch / "pipe.plist");
    // Opening a pipe for reading normally waits until a writer appears, so a reader that opened it
    // plainly would hang here.
    for (const std::filesystem::path& path : { pipe.path(), scratch.path() }) {
        SCOPED_TRACE(path.string());
        EXPECT_EQ(plistio::createFromFile(path.c_str(), 1 << 20, 0), nullptr);
        // Filled beforehand so that the check below proves a refused read empties the caller's
        // string.
        std::string bytes = "left over";
        EXPECT_FALSE(regularfile::readAll(path.c_str(), bytes, 1 << 20));
        EXPECT_TRUE(bytes.empty());
    }
    EXPECT_FALSE(pipe.freedABlockedReader());
}

TEST(RegularFile, ReadAllRefusesAFileLargerThanItsLimit)
{
    lwtest::ScratchDir scratch;
    const std::string path = (scratch / "file").string();
    write(path, std::string(100000, 'x'));
    std::string bytes;
    EXPECT_TRUE(regularfile::readAll(path.c_str(), bytes, 100000));
    EXPECT_EQ(bytes.size(), 100000u);
    // Cleared so that EFBIG can only come from the call that follows.
    errno = 0;
    EXPECT_FALSE(regularfile::readAll(path.c_str(), bytes, 99999));
    EXPECT_EQ(errno, EFBIG);
    EXPECT_TRUE(bytes.empty());
    // A descriptor's read stops at the limit too, whatever the file said when it was opened.
    const int fd = regularfile::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // The file holds 100000 bytes, so a limit of 65536 is passed partway through.
    EXPECT_FALSE(regularfile::readAll(fd, bytes, 65536));
    EXPECT_EQ(errno, EFBIG);
    ::close(fd);
}
