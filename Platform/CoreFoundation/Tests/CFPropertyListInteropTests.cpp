// Property lists written here must read the same in the other readers people use (Python's
// plistlib, libplist's plistutil), and theirs the same here. Both sides reduce a property
// list to one canonical text (see CFPropertyListSample.h) and the texts must match.

#include <CoreFoundation/CFData.h>
#include <CoreFoundation/CFDate.h>
#include <CoreFoundation/CFPropertyList.h>
#include <TestScratch.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "CFPropertyListSample.h"

namespace
{

// Builds the same tree as lwplist::makeSample(); "dump FILE" prints a file's canonical text,
// "write FILE xml|binary" writes the sample and prints its canonical text.
const char* kScript = R"PY(
import datetime, plistlib, struct, sys

EPOCH = datetime.datetime(2001, 1, 1)

def canon(v):
    if isinstance(v, bool):
        return "b:1" if v else "b:0"
    if isinstance(v, int):
        return "i:%d" % v
    if isinstance(v, float):
        return "r:" + struct.pack(">d", v).hex()
    if isinstance(v, str):
        return "s:" + v.encode("utf-8").hex()
    if isinstance(v, bytes):
        return "d:" + v.hex()
    if isinstance(v, datetime.datetime):
        d = v - EPOCH
        return "t:%d" % ((d.days * 86400 + d.seconds) * 1000000 + d.microseconds)
    if isinstance(v, list):
        return "[" + "".join(canon(x) + "," for x in v) + "]"
    if isinstance(v, dict):
        keys = sorted(v, key=lambda k: k.encode("utf-8"))
        return "{" + "".join(k.encode("utf-8").hex() + "=" + canon(v[k]) + "," for k in keys) + "}"
    raise TypeError(type(v))

def sample():
    return {
        "name": "Caf\u00e9 \u266b \u65e5\u672c \U0001F3B5",
        "ascii": 'plain <&> "text"',
        "empty string": "",
        "\u043a\u043b\u044e\u0447": 1,
        "int8": -128, "int16": 32767, "int32": -2**31, "int64": 2**63 - 1, "int64 min": -2**63, "zero": 0,
        "float32": 0.5, "float64": 3.141592653589793, "tiny": -1e-300,
        "yes": True, "no": False,
        "data": bytes(range(256)), "empty data": b"",
        "date": datetime.datetime(2020, 2, 29, 12, 34, 56),
        "old date": datetime.datetime(2000, 1, 1),
        "list": [1, "two", [3.5, {}], []],
        "nested": {"level2": {"level3": {"deep": [True]}}},
    }

if sys.argv[1] == "dump":
    with open(sys.argv[2], "rb") as f:
        print(canon(plistlib.load(f)))
else:
    fmt = plistlib.FMT_XML if sys.argv[3] == "xml" else plistlib.FMT_BINARY
    with open(sys.argv[2], "wb") as f:
        plistlib.dump(sample(), f, fmt=fmt, sort_keys=False)
    print(canon(sample()))
)PY";

// Runs a shell command built from our own scratch paths; answers its output, or "" with
// *ok false when it fails.
std::string run(const std::string& command, bool* ok)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        *ok = false;
        return out;
    }
    // Output is collected in pieces of up to 4096 bytes until fread returns 0. It must be read to
    // the end before pclose, which waits for the command.
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    *ok = pclose(pipe) == 0;
    // Python's print ends its text with a newline. Without this the text would never equal one
    // made by lwplist::canonical, which adds none.
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

// Between single quotes the shell expands nothing, so a path with spaces or a dollar sign reaches
// the tool as one argument.
std::string quoted(const std::filesystem::path& p)
{
    return "'" + p.string() + "'";
}

// Debian's own interpreter when present: a version manager's shim costs a second per start.
std::string pythonCommand()
{
    return std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
}

// Only the exit status counts, and the output is thrown away. "command -v" accepts an absolute
// path as well as a bare name, so both answers of pythonCommand() work here.
bool haveTool(const char* name)
{
    bool ok = false;
    run(std::string("command -v ") + name + " >/dev/null 2>&1", &ok);
    return ok;
}

// Returns void because ASSERT_TRUE needs that. A failed assertion leaves only this function: the
// calling test is marked as failed but carries on.
void writeFile(const std::filesystem::path& path, CFPropertyListRef plist, CFPropertyListFormat format)
{
    const CFScoped<CFDataRef> data(CFPropertyListCreateData(nullptr, plist, format, 0, nullptr));
    ASSERT_TRUE(data);
    // The stream is a temporary and closes with the statement, so an external tool started next
    // sees the complete file.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(CFDataGetBytePtr(data.get())),
            std::streamsize(CFDataGetLength(data.get())));
}

// The file read here, or NULL.
CFPropertyListRef readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    // The stream-buffer iterators take every byte, white space included. The extra parentheses
    // around the first argument keep the line from being parsed as a function declaration.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const CFScoped<CFDataRef> data(
        CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(bytes.data()), CFIndex(bytes.size())));
    return CFPropertyListCreateWithData(nullptr, data.get(), kCFPropertyListImmutable, nullptr, nullptr);
}

// Gives each test its own scratch folder with the Python script in it, and a fresh sample tree.
// The helpers turn a file into canonical text, python() through plistlib and canonicalHere()
// through CoreFoundation, so a test only has to compare strings.
class PropertyListInterop : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The skip returns from SetUp at once, and the test body is then not run, so no test meets
        // an empty m_sample.
        if (!haveTool(pythonCommand().c_str()) || !haveTool("plistutil"))
            GTEST_SKIP() << "python3 and plistutil are needed";
        std::ofstream(m_dir / "canon.py") << kScript;
        m_sample.reset(lwplist::makeSample());
    }

    // Runs canon.py with arguments that are already quoted for the shell. A failing script is
    // reported together with its arguments, and whatever it printed is still returned.
    std::string python(const std::string& arguments)
    {
        bool ok = false;
        std::string out = run(pythonCommand() + " " + quoted(m_dir / "canon.py") + " " + arguments, &ok);
        EXPECT_TRUE(ok) << arguments;
        return out;
    }

    std::string canonicalHere(const std::filesystem::path& path)
    {
        const CFScoped<CFPropertyListRef> plist(readFile(path));
        EXPECT_TRUE(plist) << path;
        // An unreadable file has been reported just above. The empty text stands in for it because
        // canonical() needs a real object to ask for its type.
        return plist ? lwplist::canonical(plist.get()) : "";
    }

    lwtest::ScratchDir m_dir;
    CFScoped<CFPropertyListRef> m_sample;
};

} // namespace

TEST_F(PropertyListInterop, PythonReadsOurFilesIdentically)
{
    // The expected text comes from the tree in memory, so a mistake made in writing the file
    // cannot slip into both sides of the comparison.
    const std::string expected = lwplist::canonical(m_sample.get());
    for (auto [format, name] : { std::pair { kCFPropertyListXMLFormat_v1_0, "ours.xml" },
             std::pair { kCFPropertyListBinaryFormat_v1_0, "ours.bplist" } }) {
        SCOPED_TRACE(name);
        writeFile(m_dir / name, m_sample.get(), format);
        EXPECT_EQ(python("dump " + quoted(m_dir / name)), expected);
    }
}

TEST_F(PropertyListInterop, PythonFilesReadIdenticallyHere)
{
    for (const char* format : { "xml", "binary" }) {
        SCOPED_TRACE(format);
        const auto path = m_dir / (std::string("python.") + format);
        // The script prints the text of its own objects, not of the file it has just written, so
        // the next check covers plistlib's writer and the reader here together.
        const std::string theirs = python("write " + quoted(path) + " " + format);
        EXPECT_EQ(canonicalHere(path), theirs);
        // The two samples are one tree, so the file also equals ours.
        EXPECT_EQ(theirs, lwplist::canonical(m_sample.get()));
    }
}

TEST_F(PropertyListInterop, PlistutilConvertsOurFilesAndWeReadItsOutput)
{
    const std::string expected = lwplist::canonical(m_sample.get());
    // Each case crosses formats: the tool is given XML and must produce binary, or the reverse.
    // Its reader and its writer are thus both used in each case.
    struct Case {
        CFPropertyListFormat ours;
        const char* oursName;
        const char* toolFormat;
        const char* toolName;
    } cases[] = {
        { kCFPropertyListXMLFormat_v1_0, "ours.xml", "bin", "plistutil.bplist" },
        { kCFPropertyListBinaryFormat_v1_0, "ours.bplist", "xml", "plistutil.xml" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.oursName);
        writeFile(m_dir / c.oursName, m_sample.get(), c.ours);
        bool ok = false;
        run("plistutil -i " + quoted(m_dir / c.oursName) + " -o " + quoted(m_dir / c.toolName) + " -f "
                + c.toolFormat,
            &ok);
        // Stops here when the conversion failed, since there may then be no converted file for the
        // two checks below.
        ASSERT_TRUE(ok);
        EXPECT_EQ(canonicalHere(m_dir / c.toolName), expected);
        // Python reads the same converted file as a third opinion. If only the check above fails,
        // the fault lies with the reader here and not with the tool's output.
        EXPECT_EQ(python("dump " + quoted(m_dir / c.toolName)), expected);
    }
}

TEST_F(PropertyListInterop, PlistutilReadsPythonFilesAsWeDo)
{
    // In this test nothing written here is involved: Python writes, plistutil converts, and only
    // the last step reads with CoreFoundation.
    const std::string theirs = python("write " + quoted(m_dir / "python.xml") + " xml");
    bool ok = false;
    run("plistutil -i " + quoted(m_dir / "python.xml") + " -o " + quoted(m_dir / "converted.bplist")
            + " -f bin",
        &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(canonicalHere(m_dir / "converted.bplist"), theirs);
}

TEST_F(PropertyListInterop, BinaryDatesKeepTheirFractionForPython)
{
    const CFScoped<CFMutableArrayRef> dates(lwplist::array());
    // 600000000.25 s become 600000000250000 microseconds. For -0.5 s Python holds day -1, 86399 s
    // and 500000 microseconds, which gives (-86400 + 86399) * 1000000 + 500000 = -500000. Only the
    // binary format is tried, as XML dates carry whole seconds.
    lwplist::append(dates.get(), CFDateCreate(nullptr, 600000000.25));
    lwplist::append(dates.get(), CFDateCreate(nullptr, -0.5));
    writeFile(m_dir / "dates.bplist", dates.get(), kCFPropertyListBinaryFormat_v1_0);
    EXPECT_EQ(python("dump " + quoted(m_dir / "dates.bplist")), "[t:600000000250000,t:-500000,]");
}
