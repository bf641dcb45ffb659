/*
 * Checks how an open FLfile sends its data through a converter registered in the program or
 * through an external command, and how script plug-ins are found and run. The converter tests open
 * with a third argument of true, which leaves out type detection, so the filter named in the test
 * is the only one at work. Reading delivers converted bytes; written output is complete only after
 * close. The default filter and the install folder are shared settings, so the tests that change
 * them put them back.
 */
#include "FLconverter.h"
#include "FLerror.h"
#include "FLfile.h"
#include "XLparser.h"

#include "FLTestFiles.h"

#include <TestScratch.h>
#include <ToolOutput.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace Glimmard;
namespace fs = std::filesystem;
using fltest::fileBytes;
using fltest::readAll;

namespace
{

// Text of many lines, more than an mpipe holds, that compresses but not to nothing.
std::string sampleText(std::size_t bytes)
{
    std::string text;
    // The fixed seed and wrapping unsigned arithmetic give the same text on each run. The last
    // line is cut so that the length is exactly the one asked for.
    unsigned state = 12345;
    while (text.size() < bytes) {
        state = state * 1103515245u + 12345u;
        text += "line " + std::to_string(state % 100000) + " of the sample\n";
    }
    text.resize(bytes);
    return text;
}

void writeFile(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// Upper-cases what it reads and notes the thread it ran on.
class UpperConverter : public FLconverter
{
public:
    const char* name() const override { return "Test Upper"; }
    void convert(FLfile* input, FLfile* output) override
    {
        // The id is static because the object that does the converting comes from create and is
        // not gUpper. The tests read it only after close.
        s_thread = std::this_thread::get_id();
        char piece[1000];
        std::int64_t got;
        while ((got = input->read(piece, sizeof piece)) > 0) {
            for (std::int64_t i = 0; i < got; ++i)
                piece[i] = char(std::toupper(static_cast<unsigned char>(piece[i])));
            if (output->write(piece, got) != got)
                return;
        }
    }
    FLconverter* create() const override { return new UpperConverter; }
    static inline std::thread::id s_thread;
};

// No test hands this object over; they reach it by its name, so constructing it is what makes the
// converter known.
const UpperConverter gUpper;

} // namespace

TEST(FLfilter, MissingConverterFailsAndLeavesTheFileAsItWas)
{
    lwtest::ScratchDir scratch;
    writeFile(scratch / "plain", "plain bytes");
    struct Case {
        const char* command;
        const char* pluginPath;
        int code;
        const char* message;
    };
    const Case cases[] = {
        { "builtin    No Such Converter", nullptr, FLfile::kNoConverter, "builtin converter not found" },
        { "plugin TIFF Reader", nullptr, FLfile::kNoPlugin, "plugin not installed" },
        { "plugin TIFF Reader", "/nowhere/plugins", FLfile::kNoPlugin, "plugin not installed" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        FLfile file;
        ASSERT_EQ(file.open((scratch / "plain").c_str(), "r", true), 0);
        char first[6] = {};
        // Five bytes are read first so that a failed filter call has a position to disturb: tell
        // must still give 5, and the rest must still be " bytes".
        ASSERT_EQ(file.read(first, 5), 5);
        EXPECT_EQ(file.filter(c.command, "r", c.pluginPath), -1);
        EXPECT_EQ(file.errorCode(), c.code);
        EXPECT_NE(std::string(file.errorString()).find(c.message), std::string::npos);
        EXPECT_TRUE(file.isOpen());
        EXPECT_EQ(file.tell(), 5);
        EXPECT_EQ(readAll(file), " bytes");
    }
}

TEST(FLfilter, RegisteredConverterRunsOnAWorkerThreadBothWays)
{
    lwtest::ScratchDir scratch;
    const std::string text = sampleText(300000);
    std::string upper = text;
    for (char& c : upper)
        c = char(std::toupper(static_cast<unsigned char>(c)));

    writeFile(scratch / "in.txt", text);
    {
        FLfile file;
        ASSERT_EQ(file.open((scratch / "in.txt").c_str(), "r", true), 0);
        UpperConverter::s_thread = {};
        // The case differs from the name Test Upper, so the lookup has to ignore it.
        ASSERT_EQ(file.filter("builtin test UPPER", "r"), 0);
        EXPECT_EQ(file.name(), (scratch / "in.txt").string());
        EXPECT_EQ(readAll(file), upper);
        EXPECT_EQ(file.close(), 0);
        EXPECT_NE(UpperConverter::s_thread, std::this_thread::get_id());
    }
    {
        FLfile file;
        ASSERT_EQ(file.open((scratch / "out.txt").c_str(), "w", true), 0);
        // Asks for a plug-in by a name that is already registered. The call succeeds although the
        // plug-in path leads nowhere, so the registered converter is used without loading from
        // that path.
        ASSERT_EQ(file.filter("plugin Test Upper", "w", "/nowhere"), 0);
        EXPECT_EQ(file.write(text.data(), std::int64_t(text.size())), std::int64_t(text.size()));
        EXPECT_EQ(file.close(), 0);
        // Close waited for the converter: everything is on disk now.
        EXPECT_EQ(fileBytes(scratch / "out.txt"), upper);
    }
}

TEST(FLfilter, ExternalCommandWritesAndReadsThroughPipes)
{
    lwtest::ScratchDir scratch;
    const std::string text = sampleText(500000);
    const fs::path packed = scratch / "packed.gz";
    {
        FLfile file;
        ASSERT_EQ(file.open(packed.c_str(), "w", true), 0);
        ASSERT_EQ(file.filter("gzip", "w"), 0);
        EXPECT_EQ(file.write(text.data(), std::int64_t(text.size())), std::int64_t(text.size()));
        EXPECT_EQ(file.close(), 0);
    }
    EXPECT_EQ(lwtest::commandOutput("gzip -dc '" + packed.string() + "'"), text);

    const std::string packedBytes = fileBytes(packed);
    const std::string memoryName
        = "mem:" + std::to_string(reinterpret_cast<std::uintptr_t>(packedBytes.data())) + ","
        + std::to_string(packedBytes.size());
    // The memory name is only the address and length of packedBytes, so that string must stay
    // alive and unchanged during the loop. The same command has to work on both sources.
    for (const std::string& name : { packed.string(), memoryName }) {
        SCOPED_TRACE(name.substr(0, 4));
        FLfile file;
        ASSERT_EQ(file.open(name.c_str(), "r", true), 0);
        ASSERT_EQ(file.filter("gzip -dc", "r"), 0);
        EXPECT_EQ(readAll(file), text);
        EXPECT_EQ(file.close(), 0);
    }
}

TEST(FLfilter, ExternalCommandThatCannotStartLeavesTheFileAsItWas)
{
    lwtest::ScratchDir scratch;
    writeFile(scratch / "plain", "x");
    FLfile file;
    ASSERT_EQ(file.open((scratch / "plain").c_str(), "r", true), 0);
    EXPECT_EQ(file.filter("no-such-program-anywhere -x", "r"), -1);
    EXPECT_EQ(file.errorCode(), FLfile::kSystemCallError);
    EXPECT_TRUE(file.isOpen());
    EXPECT_EQ(readAll(file), "x");
}

TEST(FLfilter, DefaultFilterNameIsCompactAndLowerCase)
{
    struct Case {
        const char* given;
        const char* stored;
    };
    // White space is dropped inside the name as well as around it, so J P g becomes jpg. Blanks
    // alone and null both give an empty name.
    const Case cases[] = { { " TiF ", "tif" }, { "\tJ P g\n", "jpg" }, { "   ", "" }, { nullptr, "" } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given ? c.given : "(none)");
        FLsetDefaultFilter(c.given);
        EXPECT_EQ(FLdefaultFilter(), c.stored);
        FLfile fresh;
        EXPECT_EQ(fresh.filterName(), c.stored);
    }
    FLsetDefaultFilter(nullptr);
}

TEST(FLfilter, InstallFolderEndsInOneSlash)
{
    const std::string before = FLinstallFolder();
    EXPECT_EQ(before, "/usr/torvel/compozo/");
    // The name ends in two slashes and a backslash, and all three give way to a single slash.
    FLsetInstallFolder("/opt/lib//\\");
    EXPECT_EQ(FLinstallFolder(), "/opt/lib/");
    FLsetInstallFolder(before.c_str());
}

TEST(FLloadScriptPlugin, FindsChecksAndRecordsScripts)
{
    lwtest::ScratchDir scratch;
    const std::string before = FLinstallFolder();
    FLsetInstallFolder((scratch / "install").c_str());
    const char* home = std::getenv("HOME");
    ASSERT_NE(home, nullptr);
    const fs::path personal = fs::path(home) / ".torvel/compozo/plugins";
    fs::create_directories(personal);
    fs::create_directories(scratch / "install/plugins");
    writeFile(scratch / "install/plugins/installed.asc", "loaderTestX = 1;\n");
    writeFile(personal / "personal.asc", "loaderTestY = 2;\n");
    writeFile(scratch / "absolute.asc", "float z = 3;\n"); // does not parse: a definition without (

    // Found scripts are recorded and run; one that does not parse answers -1.
    struct Case {
        std::string path;
        int answer;
    };
    testing::internal::CaptureStderr();
    // The suffix is judged before the disk is searched: native.SO, library.dll and notes.txt are
    // never created, yet they answer -1 and not -2. The suffix of missing.ASC is accepted in
    // capitals, so that name gets as far as the search and answers -2 with ENOENT.
    const Case cases[] = {
        { "installed.asc", 0 },
        { "personal.asc", 0 },
        { "nowhere.asc", -2 },
        { (scratch / "absolute.asc").string(), -1 },
        { (scratch / "native.SO").string(), -1 },
        { (scratch / "library.dll").string(), -1 },
        { (scratch / "notes.txt").string(), -1 },
        { (scratch / "missing.ASC").string(), -2 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        errno = 0;
        EXPECT_EQ(FLloadScriptPlugin(c.path.c_str(), nullptr), c.answer);
        if (c.answer == -2) {
            EXPECT_EQ(FLerrorCode(), ENOENT);
        }
    }
    // A second call answers the recorded status, even once the file is gone.
    fs::remove(scratch / "absolute.asc");
    // ABSOLUTE.asc must find the record made for absolute.asc, as a fresh search would now answer
    // -2. The parser's message is in the captured text only once, so the script was not parsed
    // again.
    EXPECT_EQ(FLloadScriptPlugin((scratch / "ABSOLUTE.asc").c_str(), nullptr), -1);
    EXPECT_EQ(
        testing::internal::GetCapturedStderr(), "absolute.asc, line 1 : ( expected after function name\n");
    // The value shows that the personal script was run and not merely found. Script variables live
    // in the global scope, so the test deletes them.
    EXPECT_EQ(XlexGetElement(nullptr, "loaderTestY", 0, nullptr), 2.0f);
    deleteVariable(globalScope(), "loaderTestX");
    deleteVariable(globalScope(), "loaderTestY");
    FLsetInstallFolder(before.c_str());
}
