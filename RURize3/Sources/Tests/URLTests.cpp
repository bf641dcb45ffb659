// URLs: parts, file paths, derived URLs, settings in the parameter string, escaping, Finder
// information.

#include "CException.h"
#include "CString.h"
#include "CURL.h"
#include "RurizeTestSupport.h"

#include "TestScratch.h"
#include "ToolOutput.h"

#include <TestSkips.h>
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/xattr.h>
#include <vector>

using namespace rurize;
using namespace lwtest;

namespace
{

using URLPartTexts = std::array<std::string, 6>; // scheme, netloc, path, params, query, fragment

// The RFC 1808 parts of each URL as Python's urllib.parse reads them, every escape decoded.
// Parameters are split for every scheme (urlparse splits them for some only), and also right
// after a net location, where this system writes them ("tcp://host:port;params").
std::vector<URLPartTexts> pythonParts(const std::vector<std::string>& urls)
{
    // The script stands between single quotes in the shell command, so it uses double quotes only.
    // Each URL's scheme is added to uses_params before parsing, which makes urlparse split
    // parameters for that scheme too.
    std::string command = "python3 -c '"
                          "import sys\n"
                          "from urllib.parse import urlparse, uses_params, unquote\n"
                          "for u in sys.argv[1:]:\n"
                          "    uses_params.append(u.split(\":\")[0])\n"
                          "    p = urlparse(u)\n"
                          "    netloc, params = p.netloc, p.params\n"
                          "    if not p.path and \";\" in netloc: netloc, params = netloc.split(\";\", 1)\n"
                          "    print(\"\\t\".join(unquote(x) for x in "
                          "(p.scheme, netloc, p.path, params, p.query, p.fragment)))\n"
                          "'";
    for (const std::string& u : urls) {
        // Each URL is wrapped in single quotes for the shell, so one that contains a quote would
        // break the command.
        EXPECT_EQ(u.find('\''), std::string::npos) << u;
        command += " '" + u + "'";
    }
    std::vector<URLPartTexts> parts;
    std::istringstream lines(commandOutput(command));
    for (std::string line; std::getline(lines, line);) {
        URLPartTexts fields;
        std::istringstream cells(line);
        // A missing cell at the end of a line leaves its string empty, which is the right value
        // for an absent part.
        for (std::string& field : fields)
            std::getline(cells, field, '\t');
        parts.push_back(fields);
    }
    EXPECT_EQ(parts.size(), urls.size());
    // Callers index the result directly. If Python fails or prints too few lines, the check above
    // records it and the padding keeps the indexing within bounds.
    parts.resize(urls.size());
    return parts;
}

// What a rebuilt URL must keep of the original: every part but the parameters, as Python reads
// them; the parameters must read as expected.
void expectSameURLParts(
    const std::string& original, const std::string& rebuilt, const std::string& parameters)
{
    const std::vector<URLPartTexts> parts = pythonParts({ original, rebuilt });
    // Index 3, the parameters, is left out because they are expected to change. The parts are
    // compared decoded, so %26 and & count as the same.
    for (std::size_t i : { 0, 1, 2, 4, 5 })
        EXPECT_EQ(parts[1][i], parts[0][i]) << "part " << i << " of " << rebuilt;
    EXPECT_EQ(parts[1][3], parameters) << rebuilt;
}

} // namespace

TEST(URL, FileURLGivesDecodedPathNameAndExtension)
{
    CURLRef u = url("file:///tmp/a%20b.aif");
    EXPECT_EQ(textOf(u->getPath(CURL::kPOSIXPathStyle)), "/tmp/a b.aif");
    EXPECT_EQ(textOf(u->getLastPathComponent()), "a b.aif");
    EXPECT_EQ(textOf(u->getPathExtension()), "aif");
    // getURLPath keeps the escapes, while getPath and getLastPathComponent decode them.
    EXPECT_EQ(textOf(u->getURLPath()), "/tmp/a%20b.aif");
    EXPECT_EQ(textOf(u->getScheme()), "file");
    // textOf writes "<empty>" for a null reference, which sets a missing part apart from a present
    // but empty one. A missing port reads as -1.
    EXPECT_EQ(textOf(u->getHost()), "<empty>");
    EXPECT_EQ(u->getPortNumber(), -1);
    // No extension is an empty string, not an empty reference.
    EXPECT_EQ(textOf(url("file:///tmp/readme")->getPathExtension()), "");
}

TEST(URL, ConstructionFailures)
{
    // A raw space is not allowed in a URL, so parsing yields no URL object and the constructor
    // throws.
    EXPECT_EQ(thrownMessage([] { CURL u(text("file:///a b")); }), "Error: m_urlRef is null!");
    EXPECT_EQ(thrownMessage([] { CURL u(text("/tmp/x"), 2, false); }),
        "no such path style (2). See CURL's PathStyle enum for valid values");
    EXPECT_EQ(
        thrownMessage([] { CURL u(CStringRef(), CURL::kPOSIXPathStyle, false); }), "Error: this is null!");
    EXPECT_EQ(thrownMessage([] { CURL u(static_cast<CFURLRef>(nullptr)); }), "Error: urlRef is null!");
    EXPECT_EQ(
        thrownMessage([] { url("http://h")->getPath(CURL::kPOSIXPathStyle); }), "Error: m_str is null!");
    // The reference class accepts a null CFURLRef and is simply null itself, whereas the CURL
    // constructor above throws for it.
    EXPECT_TRUE(CURLRef(static_cast<CFURLRef>(nullptr)).isNull());
}

TEST(URL, DirectoryFlagAndPathStyles)
{
    CURLRef dir = CURLRef(new CURL(text("/tmp/x"), CURL::kPOSIXPathStyle, true));
    CURLRef file = CURLRef(new CURL(text("/tmp/x"), CURL::kPOSIXPathStyle, false));
    // The flag given to the constructor decides this: both URLs are built from the same path text.
    EXPECT_TRUE(dir->hasDirectoryPath());
    EXPECT_FALSE(file->hasDirectoryPath());
    EXPECT_EQ(textOf(file->getPath(CURL::kHFSPathStyle)), "Root:tmp:x");
    CURLRef hfs = CURLRef(new CURL(text("Root:tmp:x"), CURL::kHFSPathStyle, false));
    EXPECT_TRUE(hfs->isEqualTo(*file));
    CURLRef bytes = CURLRef(new CURL(text("/tmp/caf\xC3\xA9"), false));
    // The two UTF-8 bytes of the accented letter are escaped one by one, as %C3%A9.
    EXPECT_EQ(textOf(bytes->getString(false)), "file:///tmp/caf%C3%A9");
    EXPECT_EQ(textOf(CURLRef(CURL::createResolvingAlias(text("/tmp/x")))->getString(false)), "file:///tmp/x");
}

TEST(URL, PasswordIsMaskedOnRequest)
{
    CURLRef u = url("ftp://u:pw@host:21/dir/f");
    // The two-letter password turns into six bullets, so the masked text does not show its length.
    // The port is left out of this form as well, so it is for display and not for opening the URL.
    EXPECT_EQ(textOf(u->getString(true)),
        "ftp://u:\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2@host/dir/f");
    EXPECT_EQ(textOf(u->getString(false)), "ftp://u:pw@host:21/dir/f");
    EXPECT_EQ(textOf(url("http://h/x")->getString(true)), "http://h/x");
    // Decoding covers the user name as well as the path. The result contains raw spaces and cannot
    // be parsed as a URL again.
    EXPECT_EQ(textOf(url("http://a%20b@h/x%20y")->getUnescapedString()), "http://a b@h/x y");
}

TEST(URL, DerivedURLs)
{
    CURLRef u = url("file:///tmp/dir/take.aif");
    // Removing the last component leaves a directory, marked by the trailing slash.
    EXPECT_EQ(textOf(CURLRef(u->createByDeletingLastPathComponent())->getString(false)), "file:///tmp/dir/");
    EXPECT_EQ(textOf(CURLRef(u->createByDeletingPathExtension())->getString(false)), "file:///tmp/dir/take");
    // The new extension is added after the old one and does not replace it.
    EXPECT_EQ(textOf(CURLRef(u->createByAppendingPathExtension(text("gz")))->getString(false)),
        "file:///tmp/dir/take.aif.gz");
    CURLRef parent = CURLRef(u->createByDeletingLastPathComponent());
    CURLRef sub = CURLRef(parent->createByAppendingPathComponent(text("._take.aif"), false));
    EXPECT_EQ(textOf(sub->getPath(CURL::kPOSIXPathStyle)), "/tmp/dir/._take.aif");
    EXPECT_EQ(thrownMessage([&] { u->createByAppendingPathComponent(CStringRef(), false); }),
        "Error: stringToAppend is null!");
    // There is no path to put an extension on, so no URL results and the call throws.
    EXPECT_EQ(thrownMessage([] { url("http://h")->createByAppendingPathExtension(text("x")); }),
        "Error: url is null!");
}

TEST(URL, ComposingFromHostAndPort)
{
    // A null scheme, host or parameters and a port of -1 mean "take it from the source URL". The
    // fourth row changes the host alone: port 5000 and a=1 stay, while the path "/" is not carried
    // over. New parameters are escaped, so "b=2 3" is written b=2%203.
    struct Case {
        const char* url;
        const char* scheme;
        const char* host;
        SInt32 port;
        const char* parameters;
        const char* expected;
    };
    const Case cases[] = {
        { "tcp://1.2.3.4:5000", nullptr, nullptr, -1, nullptr, "tcp://1.2.3.4:5000" },
        { "tcp://1.2.3.4:5000", nullptr, nullptr, 6000, nullptr, "tcp://1.2.3.4:6000" },
        { "tcp://1.2.3.4", nullptr, nullptr, -1, nullptr, "tcp://1.2.3.4:-1" },
        { "tcp://1.2.3.4:5000/;a=1", nullptr, "0.0.0.0", -1, nullptr, "tcp://0.0.0.0:5000;a=1" },
        { "tcp://1.2.3.4:5000", "file", nullptr, -1, "b=2 3", "file://1.2.3.4:5000;b=2%203" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        CURLRef made = url(c.url)->createWithHostAndPort(c.scheme ? text(c.scheme) : CStringRef(),
            c.host ? text(c.host) : CStringRef(), c.port, c.parameters ? text(c.parameters) : CStringRef());
        EXPECT_EQ(textOf(made->getString(false)), c.expected);
    }
    CURLRef composed
        = url("tcp://1.2.3.4:5000")->createWithHostAndPort(CStringRef(), CStringRef(), -1, text("a=1"));
    EXPECT_EQ(composed->getPortNumber(), 5000);
    // The parameters can be read back even though the URL has no path and they follow the port
    // directly.
    EXPECT_EQ(textOf(composed->getParameter(text("a"), true)), "1");
    CURLRef withPath
        = url("file:///tmp/a%20b")->createWithPath(CStringRef(), CStringRef(), CStringRef(), text("x=1"));
    EXPECT_EQ(textOf(withPath->getString(false)), "file:///tmp/a%20b;x=1");
    // Unlike createWithHostAndPort, createWithPath does not carry the port over: 5000 is missing
    // from the result.
    EXPECT_EQ(textOf(url("tcp://h:5000")
                         ->createWithPath(text("x"), CStringRef(), CStringRef(), CStringRef())
                         ->getString(false)),
        "x://h");
    // A path the file system cannot name is not dropped from the new URL: that fails.
    for (const char* unnamed : { "file:///tmp/a%FFb", "file:///tmp/a%00b" })
        EXPECT_EQ(thrownMessage([&] {
            // %FF is not valid UTF-8 and %00 would end a C path early, so neither can become a
            // path string.
            url(unnamed)->createWithPath(CStringRef(), CStringRef(), CStringRef(), CStringRef());
        }),
            "Error: m_str is null!")
            << unnamed;
}

TEST(URL, ParametersMatchWholeItemNames)
{
    CURLRef u = url("file:///x;a=1&bb=2&flag&empty=");
    struct Case {
        const char* name;
        const char* value;
    };
    // An item with "=" and nothing after it has the value "". An item without "=" reads as a null
    // reference, just like a name that is absent; "b" must not match inside "bb".
    const Case cases[] = { { "a", "1" }, { "bb", "2" }, { "b", "<empty>" }, { "c", "<empty>" },
        { "empty", "" }, { "flag", "<empty>" } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(textOf(u->getParameter(text(c.name), false)), c.value);
    }
    EXPECT_EQ(textOf(u->getParameter(text("b"), true)), "<empty>"); // no such item: no throw
    // With the second argument true, an item that is present without a value throws, while an
    // absent name still returns null, as the line above shows.
    EXPECT_EQ(thrownMessage([&] { u->getParameter(text("flag"), true); }),
        "Paramter flag does not exist in URL file:///x;a=1&bb=2&flag&empty=Throwing");
    // A URL with no parameter string at all throws whatever the flag says, so this case differs
    // from an absent name in an existing string.
    for (bool flag : { false, true })
        EXPECT_EQ(thrownMessage([&] { url("file:///x")->getParameter(text("a"), flag); }),
            "Parameter a does not existThrowing");
}

TEST(URL, SettingParametersNeverTouchesOtherItems)
{
    CURLRef u = url("file:///tmp/x");
    // The first item creates the parameter part after the path, the next is appended with "&", and
    // setting an existing name replaces its value in place, so the order of the items is kept.
    u->setParameter(text("c"), text("3"));
    EXPECT_EQ(textOf(u->getString(false)), "file:///tmp/x;c=3");
    u->setParameter(text("a"), text("1"));
    EXPECT_EQ(textOf(u->getParameterString()), "c=3&a=1");
    u->setParameter(text("a"), text("9"));
    EXPECT_EQ(textOf(u->getParameterString()), "c=3&a=9");
    // "b" is not "bb": a new item, and bb keeps its value.
    u->setParameter(text("bb"), text("2"));
    u->setParameter(text("b"), text("7"));
    EXPECT_EQ(textOf(u->getParameterString()), "c=3&a=9&bb=2&b=7");
    EXPECT_EQ(textOf(u->getParameter(text("bb"), true)), "2");
    EXPECT_EQ(textOf(u->getPath(CURL::kPOSIXPathStyle)), "/tmp/x");

    // Path escapes and a query survive a change of the parameters.
    CURLRef q = url("file:///tmp/a%20b;k=v?q=1");
    // The rebuild must not decode %20 for good or escape it twice, or the path would no longer
    // read "/tmp/a b".
    q->setParameter(text("k"), text("w"));
    EXPECT_EQ(textOf(q->getPath(CURL::kPOSIXPathStyle)), "/tmp/a b");
    EXPECT_EQ(textOf(q->getParameter(text("k"), true)), "w");
}

// The first item once went in unescaped: a space made the URL unparsable, and "#" or "?" cut the
// value short into a fragment or a query.
TEST(URL, FirstParameterIsEscapedLikeTheOthers)
{
    // A value may itself contain "=": in a=v?q=1 only the first "=" separates name from value, so
    // v?q=1 reads back whole. A lone "%" has to become %25, or it would look like the start of an
    // escape.
    struct Case {
        const char* value;
        const char* written;
    } const cases[] = {
        { "x y", "file:///tmp/x;a=x%20y" },
        { "v#frag", "file:///tmp/x;a=v%23frag" },
        { "v?q=1", "file:///tmp/x;a=v%3Fq=1" },
        { "50%", "file:///tmp/x;a=50%25" },
        { "plain-1.0_~", "file:///tmp/x;a=plain-1.0_~" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // The empty string stands for the run with one item. Adding "b" rebuilds the whole
        // parameter string, which shows that the first value is not escaped a second time.
        for (const char* second : { "", "b" }) {
            CURLRef u = url("file:///tmp/x");
            u->setParameter(text("a"), text(c.value));
            if (*second) {
                u->setParameter(text(second), text("2"));
                EXPECT_EQ(textOf(u->getParameter(text(second), true)), "2");
            } else {
                EXPECT_EQ(textOf(u->getString(false)), c.written);
            }
            EXPECT_EQ(textOf(u->getParameter(text("a"), true)), c.value);
            // getParameterString returns decoded text, so the plain value is expected here and not
            // the escaped form.
            EXPECT_EQ(textOf(u->getParameterString()), std::string("a=") + c.value + (*second ? "&b=2" : ""));
            EXPECT_EQ(textOf(u->getPath(CURL::kPOSIXPathStyle)), "/tmp/x");
        }
    }
}

// A change of the parameters keeps scheme, net location, path, query and fragment, in RFC 1808
// order (the parameters before the query), whatever the scheme.
TEST(URL, SettingAParameterKeepsEveryOtherPart)
{
    // After a change the "&" between parameters is written as %26, while those in the query stay
    // as they were. A ";" that comes after "?" belongs to the query, so in the third row b=2 goes
    // in before it.
    struct Case {
        const char* url;
        const char* rebuilt; // after setting b to 2
        const char* parameters; // decoded
    } const cases[] = {
        { "http://h/p;a=1?x=1#f", "http://h/p;a=1%26b=2?x=1#f", "a=1&b=2" },
        { "http://h/p?x=1&y=2", "http://h/p;b=2?x=1&y=2", "b=2" },
        { "http://h/p?x=1;y=2", "http://h/p;b=2?x=1;y=2", "b=2" },
        { "http://h/p#f", "http://h/p;b=2#f", "b=2" },
        { "http://h/p;b=1&c=3?q#f", "http://h/p;b=2%26c=3?q#f", "b=2&c=3" },
        { "ftp://u:pw@h:21/d/f;type=i?x=1#frag", "ftp://u:pw@h:21/d/f;type=i%26b=2?x=1#frag", "type=i&b=2" },
        { "file:///tmp/a%20b.aif;a=1#f", "file:///tmp/a%20b.aif;a=1%26b=2#f", "a=1&b=2" },
        // Escaped marks in the path stay escaped when the path is escaped again.
        { "http://h/a%3Fb%23c;a=1?x", "http://h/a%3Fb%23c;a=1%26b=2?x", "a=1&b=2" },
        { "http://u%40x@h/p;a=1", "http://u%40x@h/p;a=1%26b=2", "a=1&b=2" },
        { "tcp://1.2.3.4:5000", "tcp://1.2.3.4:5000;b=2", "b=2" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        CURLRef u = url(c.url);
        u->setParameter(text("b"), text("2"));
        EXPECT_EQ(textOf(u->getString(false)), c.rebuilt);
        // The separator was just written as %26, so the lookup has to decode the string before
        // splitting it into items.
        EXPECT_EQ(textOf(u->getParameter(text("b"), true)), "2");
        // Lets Python read the expected text as well, so a wrong entry in the table would show up
        // too.
        expectSameURLParts(c.url, c.rebuilt, c.parameters);
    }
}

TEST(URL, EscapedStringForXMLKeepsEveryPart)
{
    struct Case {
        const char* url;
        const char* escaped; // no characters left, "&" escaped as well
        const char* parameters; // decoded
    } const cases[] = {
        { "http://h/p;a=1?x=1#f", "http://h/p;a=1?x=1#f", "a=1" },
        { "http://h/p;a=1&b=2?x=1&y=2#f&g", "http://h/p;a=1%26b=2?x=1%26y=2#f%26g", "a=1&b=2" },
        // The query holds the ";": no parameter string here.
        { "http://h/p?q=1;a=1&b=2", "http://h/p?q=1;a=1%26b=2", "" },
        { "file:///a%20b/c;x=1&y=2", "file:///a%20b/c;x=1%26y=2", "x=1&y=2" },
        // Decoded marks are escaped again, so no part ends early.
        { "http://h/a%3Fb%3Bc;k=%3Fv#%23", "http://h/a%3Fb%3Bc;k=%3Fv#%23", "k=?v" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        // A raw "&" starts an entity in XML, so it is added to the characters to escape. It
        // becomes %26 in the parameters, the query and the fragment, while the marks between the
        // parts stay as they are.
        const std::string escaped
            = textOf(url(c.url)->createEscapedString(CStringRef(), text("&"), kCFStringEncodingUTF8));
        EXPECT_EQ(escaped, c.escaped);
        expectSameURLParts(c.url, escaped, c.parameters);
    }
    // The reverse setting: the space is left unescaped and no extra characters are escaped, so "&"
    // stays raw.
    EXPECT_EQ(textOf(url("file:///a%20b/c;x=1&y=2")
                         ->createEscapedString(text(" "), CStringRef(), kCFStringEncodingUTF8)),
        "file:///a b/c;x=1&y=2");
}

TEST(URL, BackslashEscaping)
{
    EXPECT_EQ(textOf(escapeShellCharacters(text("a b$c"))), "a\\ b\\$c");
    EXPECT_EQ(textOf(escapeDollarSigns(text("$$"))), "\\$\\$");
    EXPECT_EQ(textOf(escapeShellCharacters(text("\\'\"*?"))), "\\\\\\'\\\"\\*\\?");
    // The set is matched by character and not by byte: the two-byte letter gets one backslash in
    // front, and its bytes stay together. "!" is not in the set and is left alone.
    EXPECT_EQ(textOf(escapeCharacters(text("caf\xC3\xA9!"), text("\xC3\xA9"))), "caf\\\xC3\xA9!");
}

TEST(URL, FileReferencesNameExistingFilesOnly)
{
    lwtest::ScratchDir scratch;
    const std::string path = (scratch / "take one.aif").string();
    // The temporary stream closes at the end of this statement, so the file exists on disk before
    // a reference to it is taken.
    std::ofstream(path) << "x";
    CURLRef u = CURLRef(new CURL(text(path.c_str()), CURL::kPOSIXPathStyle, false));
    FSRef ref;
    ASSERT_TRUE(u->getFSRef(&ref));
    CURLRef back = CURLRef(new CURL(ref));
    // The URL made from the file reference must equal the one made from the path, with the space
    // in the name intact.
    EXPECT_TRUE(back->isEqualTo(*u));
    CURLRef missing = CURLRef(new CURL(text((path + ".gone").c_str()), CURL::kPOSIXPathStyle, false));
    // A file reference needs an existing file; for a missing one the call reports false and does
    // not throw.
    EXPECT_FALSE(missing->getFSRef(&ref));
}

TEST(URL, FinderTypeAndCreatorRoundTrip)
{
    lwtest::ScratchDir scratch;
    const std::string path = (scratch / "t.txt").string();
    std::ofstream(path) << "x";
    // Tries an extended attribute on the same file first and skips the test where the file system
    // refuses it.
    if (setxattr(path.c_str(), "user.probe", "1", 1, 0) != 0)
        LW_DESIGN_SKIP() << "no user extended attributes here";
    CURL u(text(path.c_str()), CURL::kPOSIXPathStyle, false);
    // Each code packs four letters into 32 bits with the first in the highest byte: 0x54 0x45 0x58
    // 0x54 reads "TEXT".
    setFileTypeAndCreator(u, 0x54455854 /* TEXT */, 0x74747874 /* ttxt */);
    EXPECT_EQ(textOf(getFileType(u)), "TEXT");
    EXPECT_EQ(textOf(getFileCreator(u)), "ttxt");
    // A zero code leaves the stored one.
    setFileTypeAndCreator(u, 'MooV', 0);
    EXPECT_EQ(textOf(getFileType(u)), "MooV");
    EXPECT_EQ(textOf(getFileCreator(u)), "ttxt");
    // The same rule the other way round: a zero type keeps MooV while the creator changes.
    setFileTypeAndCreator(u, 0, 'TVOD');
    EXPECT_EQ(textOf(getFileType(u)), "MooV");
    EXPECT_EQ(textOf(getFileCreator(u)), "TVOD");

    CURL missing(text((path + ".gone").c_str()), CURL::kPOSIXPathStyle, false);
    // Setting codes on a missing file does not throw. Callers that need to know whether it worked
    // can read the codes back, which gives null references here.
    setFileTypeAndCreator(missing, 0x54455854 /* TEXT */, 0x74747874 /* ttxt */);
    EXPECT_TRUE(getFileType(missing).isNull());
    EXPECT_TRUE(getFileCreator(missing).isNull());
}
