/*
 * Checks the language that describes file types and the detection built on it. One group loads
 * short descriptions into an MLtypeList and compares the resulting types, the messages printed and
 * the values of match expressions. The other makes files, mostly with outside tools, and opens
 * them. With a third argument of true the content is left as it is and detect names the type;
 * without it, open stacks up the converters that the type or suffix asks for, up to a limit. Such
 * an open fails when a converter is not installed, which is why several tests expect kNoPlugin.
 */
#include "FLfile.h"
#include "FLidentify.h"
#include "ILimage.h"

#include "FLTestFiles.h"

#include <TestScratch.h>
#include <ToolOutput.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

using namespace Glimmard;
namespace fs = std::filesystem;
using fltest::fileBytes;
using fltest::readAll;

namespace
{

// The messages loading prints, and the list it leaves.
std::string loadMessages(MLtypeList& list, const std::string& text)
{
    testing::internal::CaptureStderr();
    list.load("t.types", text.c_str());
    return testing::internal::GetCapturedStderr();
}

// Wraps the expression in a description of one type, which is kept only if the expression yields
// an integer; otherwise a default value is returned. No file is passed to the evaluation, so
// expressions should use constants only.
MLvalue valueOf(const std::string& expression)
{
    MLtypeList list;
    const std::string messages = loadMessages(list, "TYPE probe MATCH " + expression);
    EXPECT_EQ(messages, "") << expression;
    if (list.types().empty() || !list.types().front()->match)
        return {};
    std::string bytes;
    bool failed = false;
    return evaluateMatch(list.types().front()->match, nullptr, bytes, failed);
}

// Gives the first name of the detected type, which is why a PPM file answers pbm. The two
// bracketed texts keep a failed open apart from a file that no type claims.
const char* detectedName(const fs::path& path)
{
    FLfile file;
    if (file.open(path.c_str(), "r", true) != 0)
        return "<not opened>";
    const MLtype* type = builtinTypes().detect(&file);
    return type ? type->names.at(0).c_str() : "<none>";
}

} // namespace

TEST(MLtypeList, BlocksGiveNamesSuffixesClassesAndCommands)
{
    MLtypeList list;
    // Covers the freedoms of the format: words before the first TYPE are skipped, # starts a
    // comment, lists take commas or spaces, and commands are trimmed at both ends. A command also
    // ends at the next keyword, so zcat stops before DLL. DSO and DLL fill the same field.
    const std::string messages = loadMessages(list,
        "ignored words before the first block\n"
        "TYPE first, one # a comment\n"
        "  SUFFIXES a, b c\n"
        "  CLASS image file\n"
        "  MATCH char(0) == 1\n"
        "  READCMD   gzip -dc  \n"
        "  WRITECMD plugin Some Writer\n"
        "  DSO plugins/x.so\n"
        "TYPE second HEURISTIC char(0) == 2 READCMD zcat DLL plugins/y.dll\n"
        "TYPE third MATCH char(0) READCMD cat\n");
    EXPECT_EQ(messages, "");
    ASSERT_EQ(list.types().size(), 3u);
    auto it = list.types().begin();
    const MLtype& second = **it++; // the heuristic type moved to the front: tried last
    const MLtype& first = **it++;
    const MLtype& third = **it;
    EXPECT_EQ(second.names, std::vector<std::string>({ "second" }));
    EXPECT_EQ(second.pluginPath, "plugins/y.dll");
    EXPECT_EQ(first.names, std::vector<std::string>({ "first", "one" }));
    EXPECT_EQ(first.suffixes, std::vector<std::string>({ "a", "b", "c" }));
    EXPECT_EQ(first.classes, std::vector<std::string>({ "image", "file" }));
    EXPECT_EQ(first.readCommand, "gzip -dc");
    EXPECT_EQ(first.writeCommand, "plugin Some Writer");
    EXPECT_EQ(first.pluginPath, "plugins/x.so");
    EXPECT_NE(third.match, nullptr);
    EXPECT_EQ(third.readCommand, "cat");
}

TEST(MLtypeList, DescriptionErrorsArePrintedAndDropTheType)
{
    struct Case {
        const char* text;
        const char* message;
        std::size_t typesLeft;
    };
    // The count of types left shows how far an error reaches. A faulty expression drops its own
    // type, but a following TYPE is still read. With string(0,2) the type is gone when READCMD
    // comes, so one mistake prints three messages. In char(0) char(1) the first expression is
    // already complete, so the stray word is reported and both types stay.
    const Case cases[] = {
        { "TYPE t MATCH string(0)", "t.types, line 1 : 2 arguments required for function string()\n", 0 },
        { "TYPE t MATCH char()", "t.types, line 1 : 1 argument required for function char()\n", 0 },
        { "TYPE t MATCH string(0,2) READCMD x",
            "t.types, line 1 : match expression doesn't evaluate to an int\n"
            "t.types, line 1 : no type defined for READCMD\n"
            "t.types, line 1 : unexpected token x\n",
            0 },
        { "READCMD before TYPE t", "", 1 },
        { "TYPE t MATCH char(0) == ; TYPE u", "t.types, line 1 : unexpected symbol ;\n", 1 },
        { "TYPE t MATCH char(0) char(1)\nTYPE u", "t.types, line 1 : unexpected token char\n", 2 },
        { "TYPE t MATCH string(0 2) == \"a\"",
            "t.types, line 1 : comma expected between function arguments\n", 0 },
        { "TYPE t MATCH char 0", "t.types, line 1 : ( expected\n", 0 },
        { "TYPE t MATCH (char(0) == 1 TYPE u", "t.types, line 1 : ) expected\n", 1 },
        { "TYPE t MATCH char(0) ==", "t.types, line 1 : missing arguments for operator ==\n", 0 },
        { "TYPE t MATCH char(0) == \"a\"",
            "t.types, line 1 : arguments of operator == have different types\n", 0 },
        { "TYPE t MATCH (1.5 % 2.5) == 1.0", "t.types, line 1 : arguments of operator % must be integers\n",
            0 },
        { "TYPE t MATCH (\"a\" + \"b\") == \"ab\"", "t.types, line 1 : operator + undefined on strings\n",
            0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        MLtypeList list;
        EXPECT_EQ(loadMessages(list, c.text), c.message);
        EXPECT_EQ(list.types().size(), c.typesLeft);
    }
}

TEST(MLtypeList, OperatorsGroupAsTheLanguageDefines)
{
    struct Case {
        const char* expression;
        std::int32_t value;
    };
    // Multiplication binds tighter than + and -, but those two group to the right, so the first
    // row is 1 - (6 + 4) = -9 where C would give -1. Division and remainder by zero give 0, and
    // 0x7fffffff + 1 wraps round to a negative number.
    const Case cases[] = {
        { "1 - 2 * 3 + 4", -9 }, // 1 - ((2 * 3) + 4)
        { "2 * 3 - 1", 5 },
        { "(1 - 2) * 3 + 4", 1 },
        { "7 / 0", 0 },
        { "7 % 0", 0 },
        { "-7", 0 }, // no unary minus: an unexpected symbol
        { "0x7fffffff + 1 < 0", 1 }, // signed 32-bit arithmetic
        { "1.5 * 2.0 == 3.0", 1 },
        { "(\"abc\" < \"abd\") && 1", 1 },
        { "strstr(\"abcdef\", \"cde\") || 0", 1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expression);
        // This row is not evaluated: loading it must already print a message, and its value in the
        // table is not used.
        if (c.expression[0] == '-') {
            MLtypeList list;
            EXPECT_NE(loadMessages(list, std::string("TYPE t MATCH ") + c.expression), "");
            continue;
        }
        const MLvalue value = valueOf(c.expression);
        EXPECT_EQ(value.type, MLvalueType::Integer);
        EXPECT_EQ(value.integer, c.value);
    }
}

TEST(identifyFile, FilesMadeByOutsideToolsAreRecognised)
{
    lwtest::ScratchDir scratch;
    struct Case {
        const char* name;
        const char* make; // ImageMagick output, or a shell command over $F
        const char* type;
    };
    const Case cases[] = {
        { "x.png", "PNG:", "png" },
        { "x.gif", "GIF:", "gif" },
        { "x.jpg", "JPEG:", "jpeg" },
        { "le.tif", "TIFF:", "tif" },
        { "be.tif", "-define tiff:endian=msb TIFF:", "tif" },
        { "x.bmp", "BMP3:", "bmp" },
        { "x.sgi", "SGI:", "sgi" },
        { "x.tga", "TGA:", "tga" },
        { "x.pbm", "PBM:", "pbm" },
        { "x.ppm", "PPM:", "pbm" },
        { "x.xpm", "XPM:", "xpm" },
        { "x.cin", "CIN:", "cin" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = scratch / c.name;
        const std::string make = c.make;
        // Holds the position of the last space, which parts the options from the format: the
        // be.tif row gives -define tiff:endian=msb and TIFF:. Without a space the whole text is
        // the format. ImageMagick takes a format written directly before the path as the output
        // format, whatever the suffix.
        const std::size_t colon = make.rfind(' ');
        const std::string options = colon == std::string::npos ? "" : make.substr(0, colon);
        const std::string format = colon == std::string::npos ? make : make.substr(colon + 1);
        lwtest::commandOutput(
            "convert -size 8x6 gradient:red-blue " + options + " '" + format + path.string() + "'");
        EXPECT_STREQ(detectedName(path), c.type);
        // The image readers are plug-ins this library does not have.
        FLfile file;
        EXPECT_EQ(file.open(path.c_str(), "r"), -1);
        EXPECT_EQ(file.errorCode(), FLfile::kNoPlugin);
    }
    std::ofstream(scratch / "text") << "plain text that no type claims\n";
    lwtest::commandOutput(
        "cd '" + scratch.path().string() + "' && gzip -c text > text.gz && compress -c text > text.Z");
    EXPECT_STREQ(detectedName(scratch / "text.gz"), "gzip");
    EXPECT_STREQ(detectedName(scratch / "text.Z"), "compress");
    EXPECT_STREQ(detectedName(scratch / "text"), "<none>");
    // The two compressed files are unpacked on the way and the unclaimed one passes unchanged, so
    // all three give the same text. The name stays the one that was asked for.
    for (const char* name : { "text.gz", "text.Z", "text" }) {
        SCOPED_TRACE(name);
        FLfile file;
        ASSERT_EQ(file.open((scratch / name).c_str(), "r"), 0);
        EXPECT_EQ(readAll(file), "plain text that no type claims\n");
        EXPECT_EQ(file.name(), (scratch / name).string());
    }
}

TEST(identifyFile, OneByteMatchesNothing)
{
    for (int byte = 0; byte < 256; ++byte) {
        const char one = char(byte);
        const std::string name = "mem:" + std::to_string(reinterpret_cast<std::uintptr_t>(&one)) + ",1";
        FLfile file;
        ASSERT_EQ(file.open(name.c_str(), "r", true), 0);
        EXPECT_EQ(builtinTypes().detect(&file), nullptr) << byte;
        // Reading the byte after detect shows that detection gives back what it looked at, so the
        // caller still starts at the beginning.
        char back = 0;
        EXPECT_EQ(file.read(&back, 1), 1);
        EXPECT_EQ(back, one);
    }
}

TEST(identifyFile, CompressedNamesChainTheirConverters)
{
    lwtest::ScratchDir scratch;
    lwtest::commandOutput("convert -size 4x4 xc:gray 'TIFF:" + (scratch / "x.tif").string() + "' && gzip -k '"
        + (scratch / "x.tif").string() + "'");
    {
        // gzip -dc first, then the TIFF reader over what it delivers.
        FLfile file;
        // The failure has to come from the second step: with gzip alone the open would succeed, as
        // it does for text.gz.
        EXPECT_EQ(file.open((scratch / "x.tif.gz").c_str(), "r"), -1);
        EXPECT_EQ(file.errorCode(), FLfile::kNoPlugin);
    }
    {
        // The suffix gz gets gzip, then tif asks for the TIFF writer.
        FLfile file;
        EXPECT_EQ(file.open((scratch / "y.tif.gz").c_str(), "w"), -1);
        EXPECT_EQ(file.errorCode(), FLfile::kNoPlugin);
    }
    const std::string text = "written through the suffix\n";
    {
        FLfile file;
        // A file about to be written has no content to inspect, so the suffix picks the filter.
        // The inner block closes the file before the outside gzip reads it back.
        ASSERT_EQ(file.open((scratch / "z.gz").c_str(), "w"), 0);
        EXPECT_EQ(file.write(text.data(), std::int64_t(text.size())), std::int64_t(text.size()));
        EXPECT_EQ(file.close(), 0);
    }
    EXPECT_EQ(lwtest::commandOutput("gzip -dc '" + (scratch / "z.gz").string() + "'"), text);
}

TEST(identifyFile, NestedFiltersStopAtTheLimit)
{
    lwtest::ScratchDir scratch;
    std::ofstream(scratch / "n0") << "innermost\n";
    // Each level wraps the one before it in another layer of gzip, so n4 needs four filters before
    // the plain text appears. Four are accepted and five are refused.
    for (int level = 1; level <= 10; ++level)
        lwtest::commandOutput("gzip -c '" + (scratch / ("n" + std::to_string(level - 1))).string() + "' > '"
            + (scratch / ("n" + std::to_string(level))).string() + "'");
    struct Case {
        int level;
        bool opens;
    };
    for (const Case c : { Case { 1, true }, Case { 4, true }, Case { 5, false }, Case { 10, false } }) {
        SCOPED_TRACE(c.level);
        FLfile file;
        const fs::path path = scratch / ("n" + std::to_string(c.level));
        if (c.opens) {
            ASSERT_EQ(file.open(path.c_str(), "r"), 0);
            EXPECT_EQ(readAll(file), "innermost\n");
        } else {
            EXPECT_EQ(file.open(path.c_str(), "r"), -1);
            EXPECT_EQ(file.errorCode(), FLfile::kTooManyFilters);
            EXPECT_STREQ(FLfile::messageOf(file.errorCode()), "too many nested filters");
        }
    }
}

TEST(identifyFile, TiledImageFilesAreLeftToTheImageReader)
{
    lwtest::ScratchDir scratch;
    // The tiled file's header words; the rest is what its reader would get.
    std::string tiled("FOR4\0\0\0\x20"
                      "CIMGTBHD\0\0\0\x18",
        20);
    // The header above is given its length of 20 because its zero bytes would otherwise end the
    // string, and its literal is split because the C would be read as one more hex digit of \x20.
    // The 24 bytes added here match the 0x18 in its last word.
    tiled += std::string(24, '\x01');
    std::ofstream(scratch / "x.iff", std::ios::binary) << tiled;
    lwtest::commandOutput("gzip -k '" + (scratch / "x.iff").string() + "'");
    for (const char* name : { "x.iff", "x.iff.gz" }) {
        SCOPED_TRACE(name);
        FLfile file;
        // Unlike the other image formats, this content gets no reader put over it, so the open
        // succeeds and delivers the bytes untouched. The .gz copy only loses its compression.
        ASSERT_EQ(file.open((scratch / name).c_str(), "r"), 0);
        EXPECT_EQ(readAll(file), tiled);
    }
    EXPECT_EQ(fileBytes(scratch / "x.iff"), tiled);
}

TEST(identifyFile, TiledImagesOpenWithDetectionPlainAndCompressed)
{
    lwtest::ScratchDir scratch;
    const fs::path path = scratch / "pixels.iff";
    std::vector<unsigned char> pixels(8 * 6 * 4);
    // As 7 and 256 share no factor, the 192 values still all differ after being cut to a byte, so
    // a swapped or shifted pixel would show.
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<unsigned char>(i * 7 + 3);
    {
        // The inner block destroys the image before gzip reads its file. The size is set before
        // the first line is written, and a line is 8 pixels of 4 bytes, hence the step of 32.
        ILimage image(path.c_str(), "w", FLfile::NameKind::PlainPath);
        ASSERT_EQ(image.setAttribute(ILimage::kSize, 8, 6), 0);
        for (int y = 0; y < 6; ++y)
            ASSERT_EQ(image.writeLine(&pixels[std::size_t(y) * 32], nullptr, nullptr), 0);
    }
    lwtest::commandOutput("gzip -k '" + path.string() + "'");
    for (const fs::path& name : { path, fs::path(path.string() + ".gz") }) {
        SCOPED_TRACE(name.filename().string());
        // PlainPath governs how the name is understood, not what is done with the content: the .gz
        // copy is still recognised and unpacked.
        ILimage image(name.c_str(), "r", FLfile::NameKind::PlainPath);
        ASSERT_TRUE(image.isOpen()) << image.errorText();
        int w = 0, h = 0;
        ASSERT_EQ(image.getAttribute(ILimage::kSize, &w, &h), 0) << image.errorText();
        EXPECT_EQ(w, 8);
        EXPECT_EQ(h, 6);
        std::vector<unsigned char> back(pixels.size());
        for (int y = 0; y < 6; ++y)
            ASSERT_EQ(image.readLine(&back[std::size_t(y) * 32], nullptr, nullptr), 0) << image.errorText();
        EXPECT_EQ(back, pixels);
    }
}
