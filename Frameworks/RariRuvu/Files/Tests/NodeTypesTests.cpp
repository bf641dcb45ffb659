// Node types by extension, by file-system kind and by Finder file type.

#include "CException.h"
#include "CString.h"
#include "NodeTypesHelper.h"
#include "TestScratch.h"

#include <CoreServices/FileRefs.h>
#include <TestSkips.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace
{

// Checks which node type number comes out of an extension, a path or a URL. The first test feeds
// bare extensions to the table; the next ones build real files and folders in a scratch directory,
// since the file-system kind and the Finder information are read from disk. The helper here writes
// a single byte, so no file holds real audio and the type can't come from its content. The last
// test sorts the numbers themselves into audio and not audio.
void touch(const fs::path& path)
{
    std::ofstream(path) << "x";
}

// False when the file system keeps no Finder information.
bool setFinder(const fs::path& path, UInt32 type, UInt16 flags)
{
    // Finder information is a 32-byte block stored big-endian: the type in bytes 0 to 3, the flags
    // in bytes 8 and 9. Shifting byte by byte keeps that order on a little-endian machine: 'AIFC'
    // becomes 41 49 46 43, and flags 0x2000 become 20 00. The rest stays zero.
    UInt8 info[32] = {};
    for (int i = 0; i < 4; ++i)
        info[i] = UInt8(type >> (24 - 8 * i));
    info[8] = UInt8(flags >> 8);
    info[9] = UInt8(flags);
    attrlist request {};
    request.bitmapcount = ATTR_BIT_MAP_COUNT;
    request.commonattr = ATTR_CMN_FNDRINFO;
    return setattrlist(path.c_str(), &request, info, sizeof info, 0) == 0;
}

} // namespace

TEST(NodeTypes, ExtensionsInAnyCase)
{
    struct Case {
        const char* extension;
        NodeType type;
    };
    // Extensions alone yield 4 to 20, or -1 when unknown or empty; 1, 2 and 3 come only from the
    // path tests below.
    const Case cases[] = { { "WAV", 5 }, { "wave", 5 }, { "bwf", 5 }, { "aif", 4 }, { "AIFF", 4 },
        { "aifc", 4 }, { "AIFC", 4 }, { "au", 7 }, { "snd", 7 }, { "sd2", 8 }, { "mp3", 9 }, { "m4a", 10 },
        { "qzap", 11 }, { "M4B", 12 }, { "m4p", 12 }, { "xml", 13 }, { "mpeg", 14 }, { "mpg", 14 },
        { "pdf", 15 }, { "mid", 16 }, { "caf", 17 }, { "loop", 18 }, { "qzmp", 19 }, { "qtz", 20 },
        { "mov", 6 }, { "txt", -1 }, { "", -1 } };
    for (const Case& c : cases)
        EXPECT_EQ(c.type, NodeTypesHelper::nodeTypeFromExtension(c.extension)) << c.extension;
}

TEST(NodeTypes, PathsByKindAndExtension)
{
    lwtest::ScratchDir dir;
    touch(dir / "LOOP.WAV");
    touch(dir / "song.M4B");
    touch(dir / "clip.mpeg");
    touch(dir / "noext");
    fs::create_directory(dir / "Drums.qzap");
    fs::create_directory(dir / "Plain folder");
    EXPECT_EQ(5, NodeTypesHelper::nodeTypeFromPath((dir / "LOOP.WAV").string()));
    EXPECT_EQ(12, NodeTypesHelper::nodeTypeFromPath((dir / "song.M4B").string()));
    EXPECT_EQ(14, NodeTypesHelper::nodeTypeFromPath((dir / "clip.mpeg").string()));
    EXPECT_EQ(11, NodeTypesHelper::nodeTypeFromPath((dir / "Drums.qzap").string()));
    EXPECT_EQ(1, NodeTypesHelper::nodeTypeFromPath((dir / "Plain folder").string()));
    EXPECT_EQ(-1, NodeTypesHelper::nodeTypeFromPath((dir / "noext").string()));
    // The extension alone would give 5, but the item must exist before its name counts.
    EXPECT_EQ(-1, NodeTypesHelper::nodeTypeFromPath((dir / "missing.wav").string()));
    EXPECT_EQ(-1, NodeTypesHelper::getNodeType((dir / "missing.wav").string()));
    // The same file gave -1 by path above; this call falls back to 3.
    EXPECT_EQ(3, NodeTypesHelper::getNodeTypeForPath((dir / "noext").string(), nullptr, false));

    CURLRef url(
        new CURL(rurize::CStringRef(new rurize::CString((dir / "LOOP.WAV").c_str(), kCFStringEncodingUTF8)),
            CURL::kPOSIXPathStyle, false));
    EXPECT_EQ(5, loop::nodeTypeOfURL(url));
    EXPECT_THROW(loop::nodeTypeOfURL(CURLRef()), rurize::CException);
}

TEST(NodeTypes, FinderTypeClassifiesFilesWithoutExtension)
{
    lwtest::ScratchDir dir;
    touch(dir / "take");
    touch(dir / "bin.");
    fs::create_directory(dir / "Bundle.plugin");
    // Only the first write may skip the test. Once it has worked, a later failure is a real one,
    // hence the asserts below.
    if (!setFinder(dir / "take", 'AIFC', 0))
        LW_DESIGN_SKIP() << "no user extended attributes on this file system";
    EXPECT_EQ(4, NodeTypesHelper::getNodeType((dir / "take").string()));
    ASSERT_TRUE(setFinder(dir / "bin.", 'trsh', 0));
    EXPECT_EQ(2, NodeTypesHelper::getNodeType((dir / "bin.").string()));
    // The flag alone moves this folder from 1, the plain folder's type, to 3.
    ASSERT_TRUE(setFinder(dir / "Bundle.plugin", 0, 0x2000));
    EXPECT_EQ(3, NodeTypesHelper::nodeTypeFromPath((dir / "Bundle.plugin").string()));

    NodeTypesHelper::FileInfo info {};
    // Starts as true so that the false expected below must have been written by the call.
    bool isDirectory = true;
    ASSERT_TRUE(NodeTypesHelper::getItemAttributes((dir / "take").c_str(), &info, &isDirectory));
    EXPECT_EQ(UInt32('AIFC'), info.fileType);
    EXPECT_FALSE(isDirectory);
    EXPECT_FALSE(NodeTypesHelper::getItemAttributes((dir / "missing").c_str(), &info, &isDirectory));
}

TEST(NodeTypes, AudioTypes)
{
    for (NodeType t : { 4, 5, 7, 8, 9, 10, 11, 17 }) {
        EXPECT_TRUE(loop::nodeTypeIsAudio(t)) << t;
        EXPECT_TRUE(loop::nodeTypeHasAudioAtPath(t, "")) << t;
    }
    // With the list above this covers -1 and every number from 1 to 20.
    for (NodeType t : { -1, 1, 2, 3, 6, 12, 13, 14, 15, 16, 18, 19, 20 })
        EXPECT_FALSE(loop::nodeTypeIsAudio(t)) << t;
    EXPECT_FALSE(loop::nodeTypeHasVideo(5, ""));
}
