// The XML service: parsing, serialising, lookups, typed values, editing and walking.

#include "CBuffer.h"
#include "CException.h"
#include "CString.h"
#include "CURL.h"
#include "CXMLAttributePair.h"
#include "CXMLSearch.h"
#include "CXMLService.h"
#include "RurizeTestSupport.h"

#include "TestScratch.h"

#include <gtest/gtest.h>

#include <CoreFoundation/CFXMLNode.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace rurize;
using rurize::test::thrownMessage;

namespace
{

CStringRef s(const char* text)
{
    return CStringRef::fromCString(text, kCFStringEncodingUTF8);
}
std::string str(const CStringRef& ref)
{
    return ref ? ref->getUTF8String() : "<empty>";
}

CXMLServiceRef parse(const char* xml)
{
    return CXMLServiceRef(new CXMLService(s(xml)));
}

// The top-level element of a parsed text.
CXMLServiceRef root(const char* xml)
{
    CXMLServiceRef doc = parse(xml);
    for (SInt32 i = 0; i < doc->getChildCount(); ++i)
        if (doc->getChildAtIndex(i)->getNodeType() == kCFXMLNodeTypeElement)
            return doc->getChildAtIndex(i);
    return CXMLServiceRef();
}

CXMLAttributeList pairs(std::initializer_list<std::pair<const char*, const char*>> list)
{
    CXMLAttributeList out;
    for (const auto& [name, value] : list)
        out.emplace_back(new CXMLAttributePair(s(name), value ? s(value) : CStringRef()));
    return out;
}

// True when xmllint finds the text well-formed (it reads nothing from the network).
bool wellFormedForXmllint(const std::string& xml)
{
    lwtest::ScratchDir scratch;
    const std::string path = (scratch / "doc.xml").string();
    std::ofstream(path, std::ios::binary) << xml;
    const std::string command = "xmllint --noout --nonet '" + path + "' 2>/dev/null";
    return std::system(command.c_str()) == 0;
}

} // namespace

TEST(XML, ParseFailureShowsTheStartOfTheText)
{
    std::string hundred(100, 'x');
    EXPECT_EQ(thrownMessage([&] { CXMLService x(hundred.c_str(), 100); }),
        "failed to convert:\n" + std::string(77, 'x') + "...\n to XML\n");
    std::string eighty(80, 'y');
    EXPECT_EQ(thrownMessage([&] { CXMLService x(eighty.c_str(), 80); }),
        "failed to convert:\n" + eighty + "\n to XML\n");
    EXPECT_EQ(
        thrownMessage([] { CXMLService x(static_cast<const char*>(nullptr), 3); }), "Error: str is null!");
    EXPECT_EQ(thrownMessage([] { CXMLService x { CStringRef() }; }), "Error: strRef is null!");
    EXPECT_EQ(
        thrownMessage([] { CXMLService x(static_cast<CFDataRef>(nullptr)); }), "Error: dataRef is null!");
}

TEST(XML, BufferCountMustLieWithinTheBuffer)
{
    const char xml[] = "<a>1</a>garbage";
    CBufferRef buffer(new CBuffer(xml, 8, true));
    EXPECT_EQ(str(CXMLService(buffer, 8).getChild(s("a"))->getText(CStringRef())), "1");
    EXPECT_NE(thrownMessage([&] { CXMLService x(buffer, 9); }), "");
    EXPECT_EQ(thrownMessage([] { CXMLService x(CBufferRef(), 1); }), "Error: bufferRef is null!");
}

TEST(XML, ReadsAFileByURL)
{
    lwtest::ScratchDir scratch;
    const std::string path = (scratch / "s.xml").string();
    std::ofstream(path) << "<settings><rate>44100</rate></settings>";
    CURL url(s(path.c_str()), CURL::kPOSIXPathStyle, false);
    CXMLService doc(url.getCFURL());
    EXPECT_EQ(doc.getChildByPath(s("settings/rate"))->getIntValue(0), 44100);
    CURL missing(s((path + "x").c_str()), CURL::kPOSIXPathStyle, false);
    EXPECT_EQ(thrownMessage([&] { CXMLService x(missing.getCFURL()); }), "Error: m_xmlTree is null!");
}

TEST(XML, FileWithOutsideReferencesIsReadWithoutFetching)
{
    lwtest::ScratchDir scratch;
    const std::string outside = (scratch / "outside").string();
    ASSERT_EQ(mkdir(outside.c_str(), 0700), 0);
    std::ofstream(outside + "/secret.txt") << "TOP SECRET";
    std::ofstream(outside + "/types.dtd") << "<!ENTITY leak SYSTEM \"file://" << outside << "/secret.txt\">";
    const std::string path = (scratch / "settings.xml").string();
    std::ofstream(path) << "<?xml version=\"1.0\"?>\n<!DOCTYPE s SYSTEM \"file://" << outside
                        << "/types.dtd\" [<!ENTITY s2 SYSTEM \"file://" << outside << "/secret.txt\">]>\n"
                        << "<s><a>&s2;</a><b>plain</b></s>";
    const int watcher = inotify_init1(IN_NONBLOCK);
    ASSERT_GE(watcher, 0);
    ASSERT_GE(inotify_add_watch(watcher, outside.c_str(), IN_OPEN | IN_ACCESS), 0);

    CURL url(s(path.c_str()), CURL::kPOSIXPathStyle, false);
    CXMLServiceRef doc(new CXMLService(url.getCFURL()));
    EXPECT_EQ(str(doc->getChildByPath(s("s/b"))->getText(CStringRef())), "plain");
    EXPECT_EQ(str(doc->createXMLString()).find("TOP SECRET"), std::string::npos);
    char events[1024];
    EXPECT_LE(read(watcher, events, sizeof events), 0) << "a file outside the document was opened";
    close(watcher);
}

TEST(XML, ChildLookupsByNameIndexAndAttribute)
{
    CXMLServiceRef r
        = root("<r><Name>n</Name><a>b</a><item id=\"X\"/><item id=\"y\">2</item><t>text</t></r>");
    // getChild is case-insensitive, findElement is not.
    EXPECT_EQ(str(r->getChild(s("NAME"))->getText(CStringRef())), "n");
    EXPECT_TRUE(r->findElement(s("NAME")).isNull());
    EXPECT_FALSE(r->findElement(s("Name")).isNull());
    // getChild matches any kind: the text node "b" under a.
    EXPECT_EQ(r->getChild(s("a"))->getChild(s("b"))->getNodeType(), kCFXMLNodeTypeText);
    EXPECT_EQ(r->getChildren(s("ITEM")).size(), 2u);
    EXPECT_EQ(str(r->getChildWithAttribute(s("item"), s("ID"), s("Y"))->getText(CStringRef())), "2");
    EXPECT_TRUE(r->getChildWithAttribute(s("item"), s("id"), s("z")).isNull());
    EXPECT_EQ(thrownMessage([&] { r->getChild(s("t"))->getChildWithAttribute(s("text"), s("id"), s("x")); }),
        "incorrect node type (must be an element)");
    EXPECT_EQ(str(r->getChildAtIndex(1)->getName()), "a");
    EXPECT_TRUE(r->getChildAtIndex(5).isNull());
    EXPECT_TRUE(r->getChildAtIndex(-1).isNull());
    // The first child's string, whatever its kind.
    EXPECT_EQ(str(root("<a><b/></a>")->getText(s("d"))), "b");
    EXPECT_EQ(str(root("<a></a>")->getText(s("d"))), "d");
}

TEST(XML, PathLookup)
{
    CXMLServiceRef r = root("<r><a/><a><b>1</b></a><c><d><e>2</e></d></c></r>");
    struct Case {
        const char* path;
        const char* text;
    };
    const Case cases[] = {
        { "a/b", "1" },
        { "/a//b/", "1" },
        { "A/B", "1" },
        { "c/d/e", "2" },
        { "c//d///e", "2" },
        { "a/x", "<empty>" },
        { "/", "<empty>" },
        { "", "<empty>" },
        { "zz", "<empty>" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        CXMLServiceRef found = r->getChildByPath(s(c.path));
        EXPECT_EQ(found ? str(found->getText(CStringRef())) : "<empty>", c.text);
    }
}

TEST(XML, TypedAttributeAndTextValues)
{
    CXMLServiceRef e = root("<e n=\"abc\" m=\" -7\" d=\"2.5\" y=\"yes\" f=\"false\" T=\"True\"/>");
    EXPECT_EQ(e->getIntAttribute(s("n"), 5), 0);
    EXPECT_EQ(e->getIntAttribute(s("m"), 5), -7);
    EXPECT_EQ(e->getIntAttribute(s("missing"), 5), 5);
    EXPECT_DOUBLE_EQ(e->getDoubleAttribute(s("D"), 1.0), 2.5);
    EXPECT_TRUE(e->getBoolAttribute(s("y"), false));
    EXPECT_FALSE(e->getBoolAttribute(s("f"), true));
    EXPECT_TRUE(e->getBoolAttribute(s("missing"), true));
    EXPECT_EQ(thrownMessage([&] { e->getBoolAttribute(s("t"), true); }),
        "invalid value of bool encountered in XML");
    EXPECT_EQ(thrownMessage([&] { e->getAttribute(CStringRef(), CStringRef()); }), "Error: name is null!");

    CXMLServiceRef doc = parse("<r><y>yes</y><n>no</n><i>42</i><e></e></r>");
    EXPECT_EQ(thrownMessage([&] { doc->getAttribute(s("x"), CStringRef()); }),
        "incorrect node type (must be an element)");
    CXMLServiceRef r = doc->getChild(s("r"));
    EXPECT_TRUE(r->getChild(s("y"))->getBoolValue(false));
    EXPECT_FALSE(r->getChild(s("n"))->getBoolValue(true));
    EXPECT_EQ(r->getChild(s("i"))->getIntValue(0), 42);
    EXPECT_EQ(r->getChild(s("e"))->getIntValue(9), 9);
}

TEST(XML, Base64BothWays)
{
    struct Case {
        const char* text;
        std::string bytes;
    };
    const Case cases[]
        = { { "QUJD", "ABC" }, { "QQ==", "A" }, { "QU JD\n", "ABC" }, { "QUI=", "AB" }, { "QUJDRA", "ABC" } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CXMLServiceRef e = root(("<d>" + std::string(c.text) + "</d>").c_str());
        CBufferRef data = e->getDataValue();
        ASSERT_TRUE(data);
        EXPECT_EQ(
            std::string(reinterpret_cast<const char*>(data->getBufferPtr()), std::size_t(data->getSize())),
            c.bytes);
        CBufferRef again(new CBuffer(c.bytes.data(), SInt32(c.bytes.size()), true));
        if (std::string(c.text) == "QUJD" || std::string(c.text) == "QQ==") {
            EXPECT_EQ(str(CXMLService::createBase64String(again)), c.text);
        }
    }
    EXPECT_TRUE(root("<d></d>")->getDataValue().isNull());
    EXPECT_TRUE(CXMLService::createBase64String(CBufferRef(new CBuffer())).isNull());
}

TEST(XML, InnerTextAndDeclaration)
{
    EXPECT_EQ(str(root("<a>x &amp; y</a>")->getInnerText()), "x & y");
    EXPECT_EQ(str(root("<a><b/></a>")->getInnerText()), "");
    EXPECT_TRUE(CXMLService::hasXMLDeclaration(s("<?xml version=\"1.0\"?><a/>")));
    EXPECT_FALSE(CXMLService::hasXMLDeclaration(s("<a/>")));
    EXPECT_EQ(str(CXMLService::createWithXMLDeclaration(s("<a/>"))),
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><a/>");
    CStringRef already = s("<?xml version=\"1.0\"?><a/>");
    EXPECT_TRUE(CXMLService::createWithXMLDeclaration(already) == already);
}

TEST(XML, WrittenXMLIsWellFormedWithHostileValues)
{
    CXMLServiceRef doc = parse("<settings/>");
    CXMLServiceRef settings = doc->getChild(s("settings"));
    const char* hostile = "\"/><script x=\"&amp;<!--]]>\xE2\x80\xA2";
    CXMLServiceRef codec
        = settings->createChildElement(s("codec"), pairs({ { "name", hostile }, { "q", "1 < 2 & 3" } }));
    codec->addChildWithText(s("note"), s("</codec><evil/>&\xC3\xA9"));
    CURLRef url(new CURL(s("file:///tmp/a%20b/x.aif;rate=1&bits=2")));
    settings->addChildWithURL(s("file"), url);
    const char bytes[] = { 0, 1, 2, char(0xFF) };
    settings->addChildWithData(s("blob"), CBufferRef(new CBuffer(bytes, 4, true)));

    const std::string plain = str(doc->createXMLString());
    const std::string indented = "<root>\n" + str(doc->createIndentedXMLString(CStringRef())) + "</root>\n";
    if (std::system("command -v xmllint > /dev/null 2>&1") == 0) {
        EXPECT_TRUE(wellFormedForXmllint(plain)) << plain;
        EXPECT_TRUE(wellFormedForXmllint(indented)) << indented;
    } else {
        std::fprintf(
            stderr, "xmllint (libxml2-utils) is missing: only our own parser checks the written XML\n");
    }
    EXPECT_NO_THROW(CXMLService { s(indented.c_str()) });
    EXPECT_NE(indented.find("\n   <codec name=\"&quot;/>"), std::string::npos) << indented;

    // Everything reads back as it was written.
    CXMLServiceRef back = parse(plain.c_str());
    CXMLServiceRef c = back->getChildByPath(s("settings/codec"));
    EXPECT_EQ(str(c->getAttribute(s("name"), CStringRef())), hostile);
    EXPECT_EQ(str(c->getChild(s("note"))->getText(CStringRef())), "</codec><evil/>&\xC3\xA9");
    const std::string fileText = str(back->getChildByPath(s("settings/file"))->getText(CStringRef()));
    EXPECT_EQ(fileText, "file:///tmp/a%20b/x.aif;rate=1%26bits=2");
    CBufferRef blob = back->getChildByPath(s("settings/blob"))->getDataValue();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(blob->getBufferPtr()), 4), std::string(bytes, 4));
}

TEST(XML, DeepCopyIsIndependent)
{
    CXMLServiceRef r = root("<r><a x=\"1\">t</a></r>");
    CXMLServiceRef copy(new CXMLService(*r));
    EXPECT_EQ(copy->getNodeType(), kCFXMLNodeTypeDocument);
    copy->getChild(s("r"))->removeAllChildren();
    EXPECT_EQ(r->getChildCount(), 1);
    EXPECT_EQ(str(r->getChild(s("a"))->getAttribute(s("x"), CStringRef())), "1");
}

TEST(XML, AddingMovesNodesAndUnwrapsSingleElementDocuments)
{
    CXMLServiceRef r = root("<r><a><b/></a><c/></r>");
    CXMLServiceRef b = r->getChildByPath(s("a/b"));
    r->getChild(s("c"))->addChild(b);
    EXPECT_EQ(r->getChild(s("a"))->getChildCount(), 0);
    EXPECT_FALSE(r->getChildByPath(s("c/b")).isNull());

    CXMLServiceRef found = root("<x><y z=\"1\"/></x>")->findElement(s("y"));
    CXMLServiceRef added = r->addChild(found);
    EXPECT_EQ(added->getNodeType(), kCFXMLNodeTypeElement);
    EXPECT_EQ(str(r->getChildAtIndex(2)->getName()), "y");
    CXMLServiceRef two = parse("<?xml version=\"1.0\"?><t/>");
    EXPECT_EQ(thrownMessage([&] { r->addChild(two); }), "incorrect node type (must not be a document)");
    EXPECT_NE(thrownMessage([&] { r->getChild(s("c"))->addChild(r); }), "");
    EXPECT_EQ(str(r->getChildAtIndex(1)->getName()), "c");

    r->removeChild(s("C"));
    EXPECT_TRUE(r->getChild(s("c")).isNull());
    EXPECT_EQ(thrownMessage([&] { r->removeChild(s("c")); }), "Error: xmlServ is null!");
    CXMLServiceRef n = root("<n>old</n>");
    n->setText(s("new"));
    EXPECT_EQ(str(n->createXMLString()), "<n>new</n>");
    n->setText(CStringRef());
    EXPECT_EQ(n->getChildCount(), 0);
}

TEST(XML, SetAttributeRebuildsTheElementAtTheEnd)
{
    CXMLServiceRef p = root("<p><e a=\"1\" x=\"0\"><c/></e><f/></p>");
    CXMLServiceRef e = p->getChild(s("e"));
    e->setAttribute(s("X"), s("1"));
    EXPECT_EQ(str(p->getChildAtIndex(0)->getName()), "f");
    EXPECT_EQ(str(p->getChildAtIndex(1)->getName()), "e");
    EXPECT_EQ(str(e->createXMLString()), "<e a=\"1\" X=\"1\"><c/></e>");
    e->setAttributes(pairs({ { "a", nullptr } }));
    EXPECT_EQ(str(e->createXMLString()), "<e X=\"1\"><c/></e>");
    e->replaceAttribute(s("x"), s("1"));
    EXPECT_EQ(str(e->createXMLString()), "<e x=\"1\"></e>");
    EXPECT_EQ(p->getChildCount(), 2);
    EXPECT_EQ(thrownMessage([&] {
        e->createChildElement(s("k"), pairs({ { "v", nullptr } }));
    }),
        "Error: this is null!");

    CXMLServiceRef detached(new CXMLService(e->getXMLTree()));
    p->removeChild(detached);
    EXPECT_EQ(thrownMessage([&] { detached->setAttribute(s("a"), s("1")); }),
        "INVOKING METHOD OR ACCESSING MEMBER FOR NULL REFERENCE");
    EXPECT_EQ(str(detached->createXMLString()), "<e x=\"1\"></e>");
}

TEST(XML, DumpTreePrintsNodesAndAttributes)
{
    CXMLServiceRef doc = parse("<a x=\"1\"><b/></a>");
    testing::internal::CaptureStdout();
    doc->getChild(s("a"))->dumpTree();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
        "<a> (type = Element): 1 child\n\tx = '1'\n\t<b> (type = Element)\n");
    EXPECT_EQ(thrownMessage([&] { doc->dumpTree(); }), "Error: nodeStr is null!");
    EXPECT_FALSE(doc->findElement(s("b")).isNull());
}
