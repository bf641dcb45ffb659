#include <CoreFoundation/CFData.h>
#include <CoreFoundation/CFString.h>
#include <CoreFoundation/CFURL.h>
#include <gtest/gtest.h>

#include "CFTestSupport.h"
#include "TestScratch.h"
#include "UnwrittenPipe.h"

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using cftest::Owned;

CFStringRef str(const char* s)
{
    return CFStringCreateWithCString(nullptr, s, kCFStringEncodingUTF8);
}

// UTF-8 text of a string, "<null>" for NULL; releases it.
std::string take(CFStringRef s)
{
    const CFScoped<CFStringRef> owned(s);
    if (!s)
        return "<null>";
    char buffer[4096];
    return CFStringGetCString(s, buffer, sizeof buffer, kCFStringEncodingUTF8) ? buffer : "<unconvertible>";
}

std::string text(CFStringRef borrowed)
{
    return borrowed ? take(static_cast<CFStringRef>(CFRetain(borrowed))) : "<null>";
}

CFURLRef urlFrom(const std::string& s)
{
    return CFURLCreateWithString(nullptr, CFScoped<CFStringRef>(str(s.c_str())).get(), nullptr);
}

CFURLRef fileURL(const char* path, CFURLPathStyle style, bool isDirectory)
{
    return CFURLCreateWithFileSystemPath(nullptr, CFScoped<CFStringRef>(str(path)).get(), style, isDirectory);
}

// An absent part reads as "", as Python gives it.
std::string orEmpty(CFStringRef s)
{
    std::string t = take(s);
    return t == "<null>" ? "" : t;
}

std::string portText(CFURLRef u)
{
    const SInt32 port = CFURLGetPortNumber(u);
    return port < 0 ? "None" : std::to_string(port);
}

} // namespace

// RFC 1808's base URL and its examples (section 5), plus file, http and tcp URLs with a
// parameter string, decomposed by CFURL and by Python's urlparse, which keeps the ";params" part
// of the last path segment as RFC 1808 does.
TEST(CFURL, DecompositionMatchesPythonUrlparse)
{
    const std::vector<std::string> cases = {
        "http://a/b/c/d;p?q#f",
        "g:h",
        "g",
        "./g",
        "g/",
        "/g",
        "//g",
        "?y",
        "g?y",
        "g?y/./x",
        "#s",
        "g#s",
        "g#s/./x",
        "g?y#s",
        ";x",
        "g;x",
        "g;x?y#s",
        ".",
        "./",
        "..",
        "../",
        "../g",
        "../..",
        "../../g",
        "../../../g",
        "/./g",
        "g.",
        ".g",
        "g..",
        "..g",
        "file:///tmp/a%20b.aif",
        "file:///Users/x/Loops/take.aif;rate=44100&bits=24",
        "file://localhost/tmp/dir/",
        "http://user:secret@example.com:8080/path/to/file.html;type=a?x=1&y=2#top",
        "http://example.com/;only",
        "https://example.com",
        "ftp://u:pw@host:21/dir/f",
        "tcp://127.0.0.1:5000/;bufs=4&size=65536",
        "tcp://0.0.0.0:0/",
        "dummy://100/",
        "http://[::1]:631/printers",
    };
    lwtest::ScratchDir scratch;
    {
        std::ofstream input(scratch / "urls.txt");
        for (const std::string& c : cases)
            input << c << "\n";
    }
    {
        std::ofstream script(scratch / "parse.py");
        // Python splits ";params" off only for the schemes it lists; ours use them too.
        script
            << "import sys, urllib.parse\n"
               "from urllib.parse import urlparse\n"
               "urllib.parse.uses_params.extend(['file', 'tcp', 'dummy'])\n"
               "for line in open(sys.argv[1]):\n"
               "    u = urlparse(line.rstrip('\\n'))\n"
               "    print('|'.join([u.scheme, u.netloc, u.path, u.params, u.query, u.fragment,\n"
               "                    u.hostname or '', str(u.port), u.username or '', u.password or '']))\n";
    }
    const std::string command
        = "python3 '" + (scratch / "parse.py").string() + "' '" + (scratch / "urls.txt").string() + "'";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::vector<std::string> expected;
    char line[4096];
    while (std::fgets(line, sizeof line, pipe)) {
        std::string l(line);
        if (!l.empty() && l.back() == '\n')
            l.pop_back();
        expected.push_back(l);
    }
    ASSERT_EQ(pclose(pipe), 0);
    ASSERT_EQ(expected.size(), cases.size());

    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i]);
        Owned u(urlFrom(cases[i]));
        ASSERT_TRUE(u);
        CFURLRef url = static_cast<CFURLRef>(u.get());
        EXPECT_TRUE(CFURLCanBeDecomposed(url) || cases[i] == "g:h");
        std::string host = orEmpty(CFURLCopyHostName(url));
        const std::string actual = orEmpty(CFURLCopyScheme(url)) + "|" + orEmpty(CFURLCopyNetLocation(url))
            + "|" + orEmpty(CFURLCopyPath(url)) + "|" + orEmpty(CFURLCopyParameterString(url, nullptr)) + "|"
            + orEmpty(CFURLCopyQueryString(url, nullptr)) + "|" + orEmpty(CFURLCopyFragment(url, nullptr))
            + "|" + host + "|" + portText(url) + "|" + orEmpty(CFURLCopyUserName(url)) + "|"
            + orEmpty(CFURLCopyPassword(url));
        if (cases[i] == "g:h") {
            // Without "/" after the scheme there is nothing to decompose; Python calls "h" a path.
            EXPECT_FALSE(CFURLCanBeDecomposed(url));
            EXPECT_EQ(actual, "g|||||||None||");
            continue;
        }
        EXPECT_EQ(actual, expected[i]);
    }
}

TEST(CFURL, ParametersDirectlyAfterThePortEndTheNetLocation)
{
    // Composed stream URLs put ";params" right behind the port; RFC 1808's net location ends at
    // the next "/", which would swallow them and lose the port.
    Owned u(urlFrom("tcp://1.2.3.4:5000;a=1&b=2"));
    ASSERT_TRUE(u);
    CFURLRef url = static_cast<CFURLRef>(u.get());
    EXPECT_EQ(take(CFURLCopyHostName(url)), "1.2.3.4");
    EXPECT_EQ(CFURLGetPortNumber(url), 5000);
    EXPECT_EQ(take(CFURLCopyParameterString(url, CFSTR(""))), "a=1&b=2");
    EXPECT_EQ(take(CFURLCopyPath(url)), "");
}

TEST(CFURL, ParameterStringStartsAtTheFirstSemicolonOfThePath)
{
    // RFC 1808 takes the parameters from the first ";" of the whole path (Python looks only in
    // the last segment).
    Owned u(urlFrom("g;x=1/../y?q"));
    CFURLRef url = static_cast<CFURLRef>(u.get());
    EXPECT_EQ(take(CFURLCopyPath(url)), "g");
    EXPECT_EQ(take(CFURLCopyParameterString(url, nullptr)), "x=1/../y");
    EXPECT_EQ(take(CFURLCopyQueryString(url, nullptr)), "q");
}

TEST(CFURL, StringsThatAreNoURLsAreRefused)
{
    for (const char* bad : { "file:///tmp/a b", "http://h/<x>", "http://h/%zz", "http://h/%4", "a#b#c",
             "http://h/\xC3\xA9", "http://h/\"q\"", "http://h/a|b" }) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(Owned(urlFrom(bad)));
    }
    const CFScoped<CFURLRef> base(urlFrom("http://a/"));
    EXPECT_FALSE(Owned(CFURLCreateWithString(nullptr, CFSTR("g"), base.get())));
}

TEST(CFURL, EscapedPathDecodesForTheFileSystem)
{
    Owned u(urlFrom("file:///tmp/a%20b.aif"));
    CFURLRef url = static_cast<CFURLRef>(u.get());
    EXPECT_EQ(take(CFURLCopyFileSystemPath(url, kCFURLPOSIXPathStyle)), "/tmp/a b.aif");
    EXPECT_EQ(take(CFURLCopyPath(url)), "/tmp/a%20b.aif");
    EXPECT_EQ(take(CFURLCopyLastPathComponent(url)), "a b.aif");
    EXPECT_EQ(take(CFURLCopyPathExtension(url)), "aif");
    UInt8 bytes[64];
    ASSERT_TRUE(CFURLGetFileSystemRepresentation(url, true, bytes, sizeof bytes));
    EXPECT_STREQ(reinterpret_cast<char*>(bytes), "/tmp/a b.aif");
    EXPECT_FALSE(CFURLGetFileSystemRepresentation(url, true, bytes, 12)); // needs 13 with the NUL

    Owned noExtension(urlFrom("file:///tmp/readme"));
    EXPECT_EQ(take(CFURLCopyPathExtension(static_cast<CFURLRef>(noExtension.get()))), "<null>");
}

TEST(CFURL, EscapedNulNeverReachesTheFileSystem)
{
    Owned u(urlFrom("file:///tmp/a%00.txt"));
    CFURLRef url = static_cast<CFURLRef>(u.get());
    UInt8 bytes[64];
    EXPECT_FALSE(CFURLGetFileSystemRepresentation(url, true, bytes, sizeof bytes));
    EXPECT_EQ(take(CFURLCopyFileSystemPath(url, kCFURLPOSIXPathStyle)), "<null>");
}

// The bytes a file is opened with, "<refused>" when the URL gives none.
std::string representation(CFURLRef url)
{
    UInt8 bytes[256];
    if (!CFURLGetFileSystemRepresentation(url, true, bytes, sizeof bytes))
        return "<refused>";
    return reinterpret_cast<char*>(bytes);
}

TEST(CFURL, OnlyLocalFileURLsWithWholeComponentsReachTheFileSystem)
{
    struct Case {
        const char* url;
        const char* representation;
        const char* posixPath; // text of the path, any scheme
        const char* lastComponent;
    };
    const Case cases[] = {
        // An escaped "/" would become a separator: the path would leave the URL's parent.
        { "file:///tmp/..%2f..%2fetc%2fpasswd", "<refused>", "<null>", "../../etc/passwd" },
        { "file:///tmp/a%2Fb/c", "<refused>", "<null>", "c" },
        // An escaped "%" followed by "2F" is three plain characters.
        { "file:///tmp/%252F", "/tmp/%2F", "/tmp/%2F", "%2F" },
        { "file:///tmp/%2E%2E/x", "/tmp/../x", "/tmp/../x", "x" },
        { "file://localhost/tmp/x", "/tmp/x", "/tmp/x", "x" },
        { "file://LocalHost/tmp/x", "/tmp/x", "/tmp/x", "x" },
        { "FILE:///tmp/x", "/tmp/x", "/tmp/x", "x" },
        { "file:/tmp/x", "/tmp/x", "/tmp/x", "x" },
        // Another machine's file, or no file at all.
        { "file://otherhost/etc/passwd", "<refused>", "/etc/passwd", "passwd" },
        { "file://user@localhost/tmp/x", "<refused>", "/tmp/x", "x" },
        { "file://localhost:80/tmp/x", "<refused>", "/tmp/x", "x" },
        { "http://h/etc/passwd", "<refused>", "/etc/passwd", "passwd" },
        { "ftp://u:pw@h:21/dir/f", "<refused>", "/dir/f", "f" },
        { "/tmp/x", "<refused>", "/tmp/x", "x" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        Owned u(urlFrom(c.url));
        ASSERT_TRUE(u);
        CFURLRef url = static_cast<CFURLRef>(u.get());
        EXPECT_EQ(representation(url), c.representation);
        EXPECT_EQ(take(CFURLCopyFileSystemPath(url, kCFURLPOSIXPathStyle)), c.posixPath);
        EXPECT_EQ(take(CFURLCopyLastPathComponent(url)), c.lastComponent);
    }
    Owned escaped(urlFrom("file:///tmp/..%2f..%2fetc%2fpasswd"));
    Owned parent(CFURLCreateCopyDeletingLastPathComponent(nullptr, static_cast<CFURLRef>(escaped.get())));
    EXPECT_EQ(text(CFURLGetString(static_cast<CFURLRef>(parent.get()))), "file:///tmp/");
}

TEST(CFURL, ResourcesOfOtherHostsAreNeverReadLocally)
{
    lwtest::ScratchDir scratch;
    const std::string path = (scratch / "f.txt").string();
    std::ofstream(path) << "local";
    struct Case {
        std::string url;
        bool read;
        SInt32 error;
    };
    const Case cases[] = {
        { "file://localhost" + path, true, 0 },
        { "file://otherhost" + path, false, kCFURLUnknownError },
        { "http://localhost" + path, false, kCFURLUnknownSchemeError },
        { "File://" + path, true, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        Owned u(urlFrom(c.url));
        ASSERT_TRUE(u);
        CFDataRef data = nullptr;
        SInt32 error = 1;
        EXPECT_EQ(bool(CFURLCreateDataAndPropertiesFromResource(
                      nullptr, static_cast<CFURLRef>(u.get()), &data, nullptr, nullptr, &error)),
            c.read);
        const CFScoped<CFDataRef> owned(data);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(bool(owned), c.read);
    }
}

// Only a regular file is a resource: a named pipe would hold the read for ever, a folder holds no
// bytes.
TEST(CFURL, ResourceThatIsNoRegularFileIsNotFound)
{
    lwtest::ScratchDir scratch;
    lwtest::UnwrittenPipe pipe(scratch / "document.plist");
    for (const std::string& path : { pipe.path().string(), scratch.path().string() }) {
        SCOPED_TRACE(path);
        Owned u(urlFrom("file://" + path));
        ASSERT_TRUE(u);
        CFDataRef data = nullptr;
        SInt32 error = 0;
        EXPECT_FALSE(CFURLCreateDataAndPropertiesFromResource(
            nullptr, static_cast<CFURLRef>(u.get()), &data, nullptr, nullptr, &error));
        EXPECT_EQ(data, nullptr);
        EXPECT_EQ(error, kCFURLResourceNotFoundError);
    }
    EXPECT_FALSE(pipe.freedABlockedReader());
}

TEST(CFURL, FileNamesInOtherEncodingsRoundTripAsBytes)
{
    struct Case {
        std::string name; // bytes as the file system holds them
        const char* escaped;
        const char* shown; // the last component as text
        const char* extension;
        bool hasTextPath;
    };
    const Case cases[] = {
        { "caf\xE9.aif", "caf%E9.aif", "caf\xEF\xBF\xBD.aif", "aif", false }, // Latin-1
        { "\x82\xA0\x82\xA2.wav", "%82%A0%82%A2.wav", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD.wav",
            "wav", false },
        { "cut\xC3.aif", "cut%C3.aif", "cut\xEF\xBF\xBD.aif", "aif", false }, // a sequence cut short
        { "caf\xC3\xA9.aif", "caf%C3%A9.aif", "caf\xC3\xA9.aif", "aif", true }, // UTF-8
    };
    lwtest::ScratchDir scratch;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.escaped);
        const std::string path = scratch.path().string() + "/" + c.name;
        std::ofstream(path, std::ios::binary) << "take";
        Owned u(CFURLCreateFromFileSystemRepresentation(
            nullptr, reinterpret_cast<const UInt8*>(path.data()), CFIndex(path.size()), false));
        ASSERT_TRUE(u);
        CFURLRef url = static_cast<CFURLRef>(u.get());
        const std::string urlText = text(CFURLGetString(url));
        EXPECT_EQ(urlText.substr(urlText.rfind('/') + 1), c.escaped);
        EXPECT_EQ(representation(url), path);
        EXPECT_EQ(take(CFURLCopyLastPathComponent(url)), c.shown);
        EXPECT_EQ(take(CFURLCopyPathExtension(url)), c.extension);
        EXPECT_EQ(take(CFURLCopyFileSystemPath(url, kCFURLPOSIXPathStyle)) != "<null>", c.hasTextPath);

        // The same URL as text, and the file opened through it by its byte path.
        Owned again(urlFrom(urlText));
        ASSERT_TRUE(again);
        EXPECT_EQ(representation(static_cast<CFURLRef>(again.get())), path);
        CFDataRef data = nullptr;
        SInt32 error = 1;
        ASSERT_TRUE(CFURLCreateDataAndPropertiesFromResource(
            nullptr, static_cast<CFURLRef>(again.get()), &data, nullptr, nullptr, &error));
        EXPECT_EQ(CFDataGetLength(CFScoped<CFDataRef>(data).get()), 4);
    }
}

TEST(CFURL, FileSystemPathsRoundTripInBothStyles)
{
    struct Case {
        const char* path;
        CFURLPathStyle style;
        bool directory;
        const char* url;
        const char* posix;
        const char* hfs;
    };
    const Case cases[] = {
        { "/tmp/x", kCFURLPOSIXPathStyle, false, "file:///tmp/x", "/tmp/x", "Root:tmp:x" },
        { "/tmp/x", kCFURLPOSIXPathStyle, true, "file:///tmp/x/", "/tmp/x", "Root:tmp:x" },
        { "/tmp/x/", kCFURLPOSIXPathStyle, false, "file:///tmp/x", "/tmp/x", "Root:tmp:x" },
        { "/", kCFURLPOSIXPathStyle, true, "file:///", "/", "Root:" },
        { "/a;b?c#d%e f/\xC3\xA9", kCFURLPOSIXPathStyle, false, "file:///a%3Bb%3Fc%23d%25e%20f/%C3%A9",
            "/a;b?c#d%e f/\xC3\xA9", "Root:a;b?c#d%e f:\xC3\xA9" },
        { "/odd:name", kCFURLPOSIXPathStyle, false, "file:///odd:name", "/odd:name", "Root:odd/name" },
        { "Root:Loops:take 1.aif", kCFURLHFSPathStyle, false, "file:///Loops/take%201.aif",
            "/Loops/take 1.aif", "Root:Loops:take 1.aif" },
        { "Root:Loops:", kCFURLHFSPathStyle, true, "file:///Loops/", "/Loops", "Root:Loops" },
        { "Root:a/b", kCFURLHFSPathStyle, false, "file:///a:b", "/a:b", "Root:a/b" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Owned u(fileURL(c.path, c.style, c.directory));
        ASSERT_TRUE(u);
        CFURLRef url = static_cast<CFURLRef>(u.get());
        EXPECT_EQ(text(CFURLGetString(url)), c.url);
        EXPECT_EQ(bool(CFURLHasDirectoryPath(url)), c.directory || std::string(c.path) == "/");
        EXPECT_EQ(take(CFURLCopyFileSystemPath(url, kCFURLPOSIXPathStyle)), c.posix);
        EXPECT_EQ(take(CFURLCopyFileSystemPath(url, kCFURLHFSPathStyle)), c.hfs);
    }
    EXPECT_EQ(fileURL("Other:x", kCFURLHFSPathStyle, false), nullptr);
    EXPECT_EQ(fileURL("/x", 2, false), nullptr);

    const UInt8 raw[] = { '/', 't', 'm', 'p', '/', 0xFF, 'z' };
    Owned fromBytes(CFURLCreateFromFileSystemRepresentation(nullptr, raw, sizeof raw, false));
    EXPECT_EQ(text(CFURLGetString(static_cast<CFURLRef>(fromBytes.get()))), "file:///tmp/%FFz");
    UInt8 back[32];
    ASSERT_TRUE(
        CFURLGetFileSystemRepresentation(static_cast<CFURLRef>(fromBytes.get()), true, back, sizeof back));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(back)),
        std::string(reinterpret_cast<const char*>(raw), sizeof raw));
}

TEST(CFURL, DerivedURLsChangeOnlyThePath)
{
    struct Case {
        const char* url;
        const char* deletingLast;
        const char* deletingExtension;
        const char* appendingComponent; // "n x" as a file
        const char* appendingExtension; // "gz"
    };
    const Case cases[] = {
        { "file:///tmp/a.b/c.aif", "file:///tmp/a.b/", "file:///tmp/a.b/c", "file:///tmp/a.b/c.aif/n%20x",
            "file:///tmp/a.b/c.aif.gz" },
        { "file:///tmp/dir/", "file:///tmp/", "file:///tmp/dir/", "file:///tmp/dir/n%20x",
            "file:///tmp/dir.gz/" },
        { "tcp://1.2.3.4:5/f.x;a=1?q#r", "tcp://1.2.3.4:5/;a=1?q#r", "tcp://1.2.3.4:5/f;a=1?q#r",
            "tcp://1.2.3.4:5/f.x/n%20x;a=1?q#r", "tcp://1.2.3.4:5/f.x.gz;a=1?q#r" },
        { "http://h", "http://h/../", "http://h", "http://h/n%20x", "<null>" },
        { "file:///", "file:///../", "file:///", "file:///n%20x", "<null>" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        Owned u(urlFrom(c.url));
        ASSERT_TRUE(u);
        CFURLRef url = static_cast<CFURLRef>(u.get());
        auto show = [](CFURLRef derived) {
            const CFScoped<CFURLRef> owned(derived);
            return derived ? text(CFURLGetString(derived)) : std::string("<null>");
        };
        EXPECT_EQ(show(CFURLCreateCopyDeletingLastPathComponent(nullptr, url)), c.deletingLast);
        EXPECT_EQ(show(CFURLCreateCopyDeletingPathExtension(nullptr, url)), c.deletingExtension);
        EXPECT_EQ(show(CFURLCreateCopyAppendingPathComponent(nullptr, url, CFSTR("n x"), false)),
            c.appendingComponent);
        EXPECT_EQ(
            show(CFURLCreateCopyAppendingPathExtension(nullptr, url, CFSTR("gz"))), c.appendingExtension);
    }
    Owned dir(urlFrom("file:///tmp/"));
    const CFScoped<CFURLRef> appended(CFURLCreateCopyAppendingPathComponent(
        nullptr, static_cast<CFURLRef>(dir.get()), CFSTR("a/b;c"), true));
    EXPECT_EQ(text(CFURLGetString(appended.get())), "file:///tmp/a%2Fb%3Bc/");
    EXPECT_TRUE(CFURLHasDirectoryPath(appended.get()));
}

TEST(CFURL, PercentEscapesBothWays)
{
    struct Case {
        const char* in;
        const char* leave;
        const char* extra;
        const char* out;
    };
    const Case add[] = {
        { "a b&c?d;e#f%g", nullptr, nullptr, "a%20b&c?d;e#f%25g" },
        { "a b&c?d;e", nullptr, "&?;", "a%20b%26c%3Fd%3Be" },
        { "a b<c>", " ", "<", "a b%3Cc%3E" },
        { "caf\xC3\xA9 \xE2\x80\xA2", nullptr, nullptr, "caf%C3%A9%20%E2%80%A2" },
    };
    for (const Case& c : add) {
        SCOPED_TRACE(c.in);
        Owned in(str(c.in));
        Owned leave(c.leave ? str(c.leave) : nullptr);
        Owned extra(c.extra ? str(c.extra) : nullptr);
        EXPECT_EQ(take(CFURLCreateStringByAddingPercentEscapes(nullptr, static_cast<CFStringRef>(in.get()),
                      static_cast<CFStringRef>(leave.get()), static_cast<CFStringRef>(extra.get()),
                      kCFStringEncodingUTF8)),
            c.out);
    }
    Owned latin(str("\xC3\xA9"));
    EXPECT_EQ(take(CFURLCreateStringByAddingPercentEscapes(nullptr, static_cast<CFStringRef>(latin.get()),
                  nullptr, nullptr, kCFStringEncodingISOLatin1)),
        "%E9");

    Owned escaped(str("a%20b%26c%C3%A9"));
    CFStringRef e = static_cast<CFStringRef>(escaped.get());
    EXPECT_EQ(take(CFURLCreateStringByReplacingPercentEscapes(nullptr, e, CFSTR(""))), "a b&c\xC3\xA9");
    EXPECT_EQ(take(CFURLCreateStringByReplacingPercentEscapes(nullptr, e, nullptr)), "a%20b%26c%C3%A9");
    EXPECT_EQ(take(CFURLCreateStringByReplacingPercentEscapes(nullptr, e, CFSTR("&"))), "a b%26c\xC3\xA9");
    EXPECT_EQ(take(CFURLCreateStringByReplacingPercentEscapesUsingEncoding(
                  nullptr, CFSTR("%E9t%E9"), CFSTR(""), kCFStringEncodingISOLatin1)),
        "\xC3\xA9t\xC3\xA9");
    // Bytes that are no UTF-8 cannot become text.
    EXPECT_EQ(take(CFURLCreateStringByReplacingPercentEscapes(nullptr, CFSTR("%E9t"), CFSTR(""))), "<null>");
}

TEST(CFURL, ResourceDataIsReadFromFileURLsOnly)
{
    lwtest::ScratchDir scratch;
    const std::string path = (scratch / "data.bin").string();
    {
        std::ofstream out(path, std::ios::binary);
        out << std::string("abc\0def", 7);
    }
    Owned u(fileURL(path.c_str(), kCFURLPOSIXPathStyle, false));
    CFDataRef data = nullptr;
    SInt32 error = 1;
    ASSERT_TRUE(CFURLCreateDataAndPropertiesFromResource(
        nullptr, static_cast<CFURLRef>(u.get()), &data, nullptr, nullptr, &error));
    const CFScoped<CFDataRef> owned(data);
    EXPECT_EQ(error, 0);
    ASSERT_TRUE(owned);
    EXPECT_EQ(CFDataGetLength(data), 7);

    Owned missing(fileURL((path + ".gone").c_str(), kCFURLPOSIXPathStyle, false));
    EXPECT_FALSE(CFURLCreateDataAndPropertiesFromResource(
        nullptr, static_cast<CFURLRef>(missing.get()), &data, nullptr, nullptr, &error));
    EXPECT_EQ(error, kCFURLResourceNotFoundError);
    Owned web(urlFrom("http://example.com/x"));
    EXPECT_FALSE(CFURLCreateDataAndPropertiesFromResource(
        nullptr, static_cast<CFURLRef>(web.get()), &data, nullptr, nullptr, &error));
    EXPECT_EQ(error, kCFURLUnknownSchemeError);
}

TEST(CFURL, EqualURLsHaveEqualStrings)
{
    Owned a(urlFrom("file:///x"));
    Owned b(urlFrom("file:///x"));
    Owned c(urlFrom("file:///y"));
    EXPECT_TRUE(CFEqual(a.get(), b.get()));
    EXPECT_EQ(CFHash(a.get()), CFHash(b.get()));
    EXPECT_FALSE(CFEqual(a.get(), c.get()));
    EXPECT_EQ(CFGetTypeID(a.get()), CFURLGetTypeID());
}
