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
using namespace lwtest;

namespace
{

// Returns the document node, not its top element, so lookups on the result start with that
// element's name, as in "settings/rate".
CXMLServiceRef parse(const char* xml)
{
    return CXMLServiceRef(new CXMLService(text(xml)));
}

// The top-level element of a parsed text.
CXMLServiceRef root(const char* xml)
{
    // Skips whatever stands before the element, such as a declaration or a comment, and gives a
    // null reference when there is no element. The node stays usable after doc goes out of scope.
    CXMLServiceRef doc = parse(xml);
    for (SInt32 i = 0; i < doc->getChildCount(); ++i)
        if (doc->getChildAtIndex(i)->getNodeType() == kCFXMLNodeTypeElement)
            return doc->getChildAtIndex(i);
    return CXMLServiceRef();
}

// A null value turns into a null string reference instead of an empty text. setAttributes takes
// that as a request to delete the attribute.
CXMLAttributeList pairs(std::initializer_list<std::pair<const char*, const char*>> list)
{
    CXMLAttributeList out;
    for (const auto& [name, value] : list)
        out.emplace_back(new CXMLAttributePair(text(name), value ? text(value) : CStringRef()));
    return out;
}

// True when xmllint finds the text well-formed (it reads nothing from the network).
bool wellFormedForXmllint(const std::string& xml)
{
    lwtest::ScratchDir scratch;
    const std::string path = (scratch / "doc.xml").string();
    // The temporary stream closes at the end of this statement, so the file is complete before
    // xmllint opens it.
    std::ofstream(path, std::ios::binary) << xml;
    const std::string command = "xmllint --noout --nonet '" + path + "' 2>/dev/null";
    // A missing xmllint gives a nonzero status too, so callers check first that the tool exists.
    return std::system(command.c_str()) == 0;
}

} // namespace

TEST(XML, ParseFailureShowsTheStartOfTheText)
{
    // A long text is cut to 77 characters plus "...", which makes 80 in all.
    std::string hundred(100, 'x');
    EXPECT_EQ(thrownMessage([&] { CXMLService x(hundred.c_str(), 100); }),
        "failed to convert:\n" + std::string(77, 'x') + "...\n to XML\n");
    // Exactly 80 characters is the longest text shown whole.
    std::string eighty(80, 'y');
    EXPECT_EQ(thrownMessage([&] { CXMLService x(eighty.c_str(), 80); }),
        "failed to convert:\n" + eighty + "\n to XML\n");
    // The casts here and below choose the overload, since a bare nullptr would fit more than one
    // pointer type.
    EXPECT_EQ(
        thrownMessage([] { CXMLService x(static_cast<const char*>(nullptr), 3); }), "Error: str is null!");
    // Braces are needed: with parentheses this would declare a function named x.
    EXPECT_EQ(thrownMessage([] { CXMLService x { CStringRef() }; }), "Error: strRef is null!");
    EXPECT_EQ(
        thrownMessage([] { CXMLService x(static_cast<CFDataRef>(nullptr)); }), "Error: dataRef is null!");
}

TEST(XML, BufferCountMustLieWithinTheBuffer)
{
    // "<a>1</a>" is exactly 8 bytes, so a count of 8 stops the parser before the garbage. A count
    // of 9 is more than the buffer holds and is refused.
    const char xml[] = "<a>1</a>garbage";
    CBufferRef buffer(new CBuffer(xml, 8, true));
    EXPECT_EQ(textOf(CXMLService(buffer, 8).getChild(text("a"))->getText(CStringRef())), "1");
    EXPECT_NE(thrownMessage([&] { CXMLService x(buffer, 9); }), "");
    EXPECT_EQ(thrownMessage([] { CXMLService x(CBufferRef(), 1); }), "Error: bufferRef is null!");
}

TEST(XML, ReadsAFileByURL)
{
    lwtest::ScratchDir scratch;
    const std::string path = (scratch / "s.xml").string();
    std::ofstream(path) << "<settings><rate>44100</rate></settings>";
    CURL url(text(path.c_str()), CURL::kPOSIXPathStyle, false);
    CXMLService doc(url.getCFURL());
    EXPECT_EQ(doc.getChildByPath(text("settings/rate"))->getIntValue(0), 44100);
    // No file was written under this longer name, so the constructor throws and doesn't leave an
    // empty document behind.
    CURL missing(text((path + "x").c_str()), CURL::kPOSIXPathStyle, false);
    EXPECT_EQ(thrownMessage([&] { CXMLService x(missing.getCFURL()); }), "Error: m_xmlTree is null!");
}

TEST(XML, FileWithOutsideReferencesIsReadWithoutFetching)
{
    lwtest::ScratchDir scratch;
    const std::string outside = (scratch / "outside").string();
    ASSERT_EQ(mkdir(outside.c_str(), 0700), 0);
    // The document can lead to this marker text in two ways: through the external DTD, and through
    // the entity s2, which its own DOCTYPE declares and <a> uses.
    std::ofstream(outside + "/secret.txt") << "TOP SECRET";
    std::ofstream(outside + "/types.dtd") << "<!ENTITY leak SYSTEM \"file://" << outside << "/secret.txt\">";
    const std::string path = (scratch / "settings.xml").string();
    std::ofstream(path) << "<?xml version=\"1.0\"?>\n<!DOCTYPE s SYSTEM \"file://" << outside
                        << "/types.dtd\" [<!ENTITY s2 SYSTEM \"file://" << outside << "/secret.txt\">]>\n"
                        << "<s><a>&s2;</a><b>plain</b></s>";
    // The watch starts only after the outside files are written, so the test's own writes cause no
    // events. Non-blocking mode matters because read would otherwise hang when nothing was opened,
    // which is the expected outcome.
    const int watcher = inotify_init1(IN_NONBLOCK);
    ASSERT_GE(watcher, 0);
    // A watch on a directory reports opens and reads of the files in it. settings.xml lies one
    // level up, so loading it goes unnoticed.
    ASSERT_GE(inotify_add_watch(watcher, outside.c_str(), IN_OPEN | IN_ACCESS), 0);

    CURL url(text(path.c_str()), CURL::kPOSIXPathStyle, false);
    CXMLServiceRef doc(new CXMLService(url.getCFURL()));
    // The unresolved entity in <a> doesn't stop the parser from reading the elements after it.
    EXPECT_EQ(textOf(doc->getChildByPath(text("s/b"))->getText(CStringRef())), "plain");
    EXPECT_EQ(textOf(doc->createXMLString()).find("TOP SECRET"), std::string::npos);
    char events[1024];
    // An empty queue makes read return -1, and a positive count means at least one event arrived.
    EXPECT_LE(read(watcher, events, sizeof events), 0) << "a file outside the document was opened";
    close(watcher);
}

TEST(XML, ChildLookupsByNameIndexAndAttribute)
{
    CXMLServiceRef r
        = root("<r><Name>n</Name><a>b</a><item id=\"X\"/><item id=\"y\">2</item><t>text</t></r>");
    // getChild is case-insensitive, findElement is not.
    EXPECT_EQ(textOf(r->getChild(text("NAME"))->getText(CStringRef())), "n");
    EXPECT_TRUE(r->findElement(text("NAME")).isNull());
    EXPECT_FALSE(r->findElement(text("Name")).isNull());
    // getChild matches any kind: the text node "b" under a.
    EXPECT_EQ(r->getChild(text("a"))->getChild(text("b"))->getNodeType(), kCFXMLNodeTypeText);
    // Both <item> elements match although the name is given in upper case.
    EXPECT_EQ(r->getChildren(text("ITEM")).size(), 2u);
    // The attribute's name and value are compared without regard to case too: ID and Y find
    // id="y".
    EXPECT_EQ(
        textOf(r->getChildWithAttribute(text("item"), text("ID"), text("Y"))->getText(CStringRef())), "2");
    EXPECT_TRUE(r->getChildWithAttribute(text("item"), text("id"), text("z")).isNull());
    // <t> is an element, but its child named "text" is a text node. It matches by name and then
    // fails because it can't have attributes.
    EXPECT_EQ(thrownMessage([&] {
        r->getChild(text("t"))->getChildWithAttribute(text("text"), text("id"), text("x"));
    }),
        "incorrect node type (must be an element)");
    EXPECT_EQ(textOf(r->getChildAtIndex(1)->getName()), "a");
    // There are five children, so index 4 is the last. An index outside the range gives a null
    // reference, not an exception.
    EXPECT_TRUE(r->getChildAtIndex(5).isNull());
    EXPECT_TRUE(r->getChildAtIndex(-1).isNull());
    // The first child's string, whatever its kind.
    EXPECT_EQ(textOf(root("<a><b/></a>")->getText(text("d"))), "b");
    EXPECT_EQ(textOf(root("<a></a>")->getText(text("d"))), "d");
}

TEST(XML, PathLookup)
{
    // The first <a/> is empty on purpose: "a/b" is found only if the search goes on to the second
    // <a>.
    CXMLServiceRef r = root("<r><a/><a><b>1</b></a><c><d><e>2</e></d></c></r>");
    struct Case {
        const char* path;
        const char* text;
    };
    // Leading, trailing and repeated slashes don't count, and names match in either case. A path
    // without any name in it finds nothing, not the starting node.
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
        CXMLServiceRef found = r->getChildByPath(text(c.path));
        EXPECT_EQ(found ? textOf(found->getText(CStringRef())) : "<empty>", c.text);
    }
}

TEST(XML, TypedAttributeAndTextValues)
{
    CXMLServiceRef e = root("<e n=\"abc\" m=\" -7\" d=\"2.5\" y=\"yes\" f=\"false\" T=\"True\"/>");
    // The default stands in only for a missing attribute. "abc" is present but has no digits, so
    // the result is 0 and not 5.
    EXPECT_EQ(e->getIntAttribute(text("n"), 5), 0);
    EXPECT_EQ(e->getIntAttribute(text("m"), 5), -7);
    EXPECT_EQ(e->getIntAttribute(text("missing"), 5), 5);
    EXPECT_DOUBLE_EQ(e->getDoubleAttribute(text("D"), 1.0), 2.5);
    EXPECT_TRUE(e->getBoolAttribute(text("y"), false));
    EXPECT_FALSE(e->getBoolAttribute(text("f"), true));
    EXPECT_TRUE(e->getBoolAttribute(text("missing"), true));
    // The name t finds T, but the values are case-sensitive: "True" is neither accepted nor
    // replaced by the default.
    EXPECT_EQ(thrownMessage([&] { e->getBoolAttribute(text("t"), true); }),
        "invalid value of bool encountered in XML");
    EXPECT_EQ(thrownMessage([&] { e->getAttribute(CStringRef(), CStringRef()); }), "Error: name is null!");

    CXMLServiceRef doc = parse("<r><y>yes</y><n>no</n><i>42</i><e></e></r>");
    // The document node holds no attributes, so even a lookup with a default throws on it.
    EXPECT_EQ(thrownMessage([&] { doc->getAttribute(text("x"), CStringRef()); }),
        "incorrect node type (must be an element)");
    CXMLServiceRef r = doc->getChild(text("r"));
    EXPECT_TRUE(r->getChild(text("y"))->getBoolValue(false));
    EXPECT_FALSE(r->getChild(text("n"))->getBoolValue(true));
    EXPECT_EQ(r->getChild(text("i"))->getIntValue(0), 42);
    // An element without text counts as missing, so the default 9 is returned.
    EXPECT_EQ(r->getChild(text("e"))->getIntValue(9), 9);
}

TEST(XML, Base64BothWays)
{
    struct Case {
        const char* text;
        std::string bytes;
    };
    // White space inside the text is skipped. In "QUJDRA" the last two characters lack their
    // padding, so that incomplete group is dropped and the result is "ABC", not "ABCD".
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
        // Encoding always gives the plain padded form, so inputs with white space or a dropped
        // tail can't come back as they were: "QUJDRA" would return as "QUJD".
        if (std::string(c.text) == "QUJD" || std::string(c.text) == "QQ==") {
            EXPECT_EQ(textOf(CXMLService::createBase64String(again)), c.text);
        }
    }
    // Empty content is a null reference in both directions, not an empty buffer or an empty
    // string.
    EXPECT_TRUE(root("<d></d>")->getDataValue().isNull());
    EXPECT_TRUE(CXMLService::createBase64String(CBufferRef(new CBuffer())).isNull());
}

TEST(XML, InnerTextAndDeclaration)
{
    EXPECT_EQ(textOf(root("<a>x &amp; y</a>")->getInnerText()), "x & y");
    // Only text counts here. getText on the same element would return the child's name, "b".
    EXPECT_EQ(textOf(root("<a><b/></a>")->getInnerText()), "");
    EXPECT_TRUE(CXMLService::hasXMLDeclaration(text("<?xml version=\"1.0\"?><a/>")));
    EXPECT_FALSE(CXMLService::hasXMLDeclaration(text("<a/>")));
    EXPECT_EQ(textOf(CXMLService::createWithXMLDeclaration(text("<a/>"))),
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><a/>");
    // Text that already has a declaration is returned unchanged, even though this one names no
    // encoding, so calling twice never stacks two of them.
    CStringRef already = text("<?xml version=\"1.0\"?><a/>");
    EXPECT_TRUE(CXMLService::createWithXMLDeclaration(already) == already);
}

TEST(XML, WrittenXMLIsWellFormedWithHostileValues)
{
    CXMLServiceRef doc = parse("<settings/>");
    CXMLServiceRef settings = doc->getChild(text("settings"));
    // Tries to end the attribute and the tag, and adds a comment opener, a CDATA end and a
    // non-ASCII character. The "&amp;" has to be escaped again, or it would read back as a bare
    // "&".
    const char* hostile = "\"/><script x=\"&amp;<!--]]>\xE2\x80\xA2";
    // A parser turns raw tabs and line breaks in attribute values into spaces, so "ws" survives
    // only if they are written as character references.
    CXMLServiceRef codec = settings->createChildElement(
        text("codec"), pairs({ { "name", hostile }, { "q", "1 < 2 & 3" }, { "ws", "a\tb\nc\r" } }));
    codec->addChildWithText(text("note"), text("</codec><evil/>&\xC3\xA9"));
    // The "&" sits in the URL's parameters and is expected back as %26, while the existing %20
    // must not be escaped a second time.
    CURLRef url(new CURL(text("file:///tmp/a%20b/x.aif;rate=1&bits=2")));
    settings->addChildWithURL(text("file"), url);
    settings->addChildWithURL(text("page"), lwtest::url("http://h/p;a=1&b=2?x=1&y=2#f"));
    // The zero byte would end a C string and 0xFF is no valid UTF-8, so this passes only if the
    // data is handled by length and stored encoded.
    const char bytes[] = { 0, 1, 2, char(0xFF) };
    settings->addChildWithData(text("blob"), CBufferRef(new CBuffer(bytes, 4, true)));

    const std::string plain = textOf(doc->createXMLString());
    // The extra <root> wraps the indented output into one document, which is why the path below
    // starts with "root/".
    const std::string indented
        = "<root>\n" + textOf(doc->createIndentedXMLString(CStringRef())) + "</root>\n";
    if (std::system("command -v xmllint > /dev/null 2>&1") == 0) {
        EXPECT_TRUE(wellFormedForXmllint(plain)) << plain;
        EXPECT_TRUE(wellFormedForXmllint(indented)) << indented;
    } else {
        std::fprintf(
            stderr, "xmllint (libxml2-utils) is missing: only our own parser checks the written XML\n");
    }
    EXPECT_NO_THROW(CXMLService { text(indented.c_str()) });
    // The codec is one level down, indented by three spaces, and its quote and bracket are written
    // as entities.
    EXPECT_NE(indented.find("\n   <codec name=\"&quot;/&gt;"), std::string::npos) << indented;
    // The indented form reads back as written too, white space in attribute values included.
    CXMLServiceRef indentedBack = parse(indented.c_str())->getChildByPath(text("root/settings/codec"));
    ASSERT_TRUE(indentedBack);
    EXPECT_EQ(textOf(indentedBack->getAttribute(text("name"), CStringRef())), hostile);
    EXPECT_EQ(textOf(indentedBack->getAttribute(text("ws"), CStringRef())), "a\tb\nc\r");

    // Everything reads back as it was written.
    CXMLServiceRef back = parse(plain.c_str());
    CXMLServiceRef c = back->getChildByPath(text("settings/codec"));
    EXPECT_EQ(textOf(c->getAttribute(text("name"), CStringRef())), hostile);
    EXPECT_EQ(textOf(c->getChild(text("note"))->getText(CStringRef())), "</codec><evil/>&\xC3\xA9");
    const std::string fileText = textOf(back->getChildByPath(text("settings/file"))->getText(CStringRef()));
    EXPECT_EQ(fileText, "file:///tmp/a%20b/x.aif;rate=1%26bits=2");
    // Query and fragment stay behind the parameters.
    EXPECT_EQ(textOf(back->getChildByPath(text("settings/page"))->getText(CStringRef())),
        "http://h/p;a=1%26b=2?x=1%26y=2#f");
    CBufferRef blob = back->getChildByPath(text("settings/blob"))->getDataValue();
    // The length is given explicitly because the first byte is zero.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(blob->getBufferPtr()), 4), std::string(bytes, 4));
}

TEST(XML, DeepCopyIsIndependent)
{
    CXMLServiceRef r = root("<r><a x=\"1\">t</a></r>");
    // Copying an element gives a new document that holds the copy, so the element has to be
    // fetched by name before it is changed.
    CXMLServiceRef copy(new CXMLService(*r));
    EXPECT_EQ(copy->getNodeType(), kCFXMLNodeTypeDocument);
    copy->getChild(text("r"))->removeAllChildren();
    EXPECT_EQ(r->getChildCount(), 1);
    EXPECT_EQ(textOf(r->getChild(text("a"))->getAttribute(text("x"), CStringRef())), "1");
}

TEST(XML, AddingMovesNodesAndUnwrapsSingleElementDocuments)
{
    CXMLServiceRef r = root("<r><a><b/></a><c/></r>");
    CXMLServiceRef b = r->getChildByPath(text("a/b"));
    // A node has one parent at a time: adding b under c also takes it away from a.
    r->getChild(text("c"))->addChild(b);
    EXPECT_EQ(r->getChild(text("a"))->getChildCount(), 0);
    EXPECT_FALSE(r->getChildByPath(text("c/b")).isNull());

    CXMLServiceRef found = root("<x><y z=\"1\"/></x>")->findElement(text("y"));
    // The returned reference is the element itself, now the third child after a and c, not the
    // document around it.
    CXMLServiceRef added = r->addChild(found);
    EXPECT_EQ(added->getNodeType(), kCFXMLNodeTypeElement);
    EXPECT_EQ(textOf(r->getChildAtIndex(2)->getName()), "y");
    // The declaration is a second node beside <t/>, so this document has no single element to
    // unwrap and is refused.
    CXMLServiceRef two = parse("<?xml version=\"1.0\"?><t/>");
    EXPECT_EQ(thrownMessage([&] { r->addChild(two); }), "incorrect node type (must not be a document)");
    // r is the parent of c, so this would close a loop in the tree. The call fails and c stays
    // where it was.
    EXPECT_NE(thrownMessage([&] { r->getChild(text("c"))->addChild(r); }), "");
    EXPECT_EQ(textOf(r->getChildAtIndex(1)->getName()), "c");

    r->removeChild(text("C"));
    EXPECT_TRUE(r->getChild(text("c")).isNull());
    // Removing a name that isn't there is an error, unlike looking it up, which gives null.
    EXPECT_EQ(thrownMessage([&] { r->removeChild(text("c")); }), "Error: xmlServ is null!");
    CXMLServiceRef n = root("<n>old</n>");
    // The new text replaces the old one, and a null text just leaves the element empty.
    n->setText(text("new"));
    EXPECT_EQ(textOf(n->createXMLString()), "<n>new</n>");
    n->setText(CStringRef());
    EXPECT_EQ(n->getChildCount(), 0);
}

TEST(XML, SetAttributeRebuildsTheElementAtTheEnd)
{
    CXMLServiceRef p = root("<p><e a=\"1\" x=\"0\"><c/></e><f/></p>");
    CXMLServiceRef e = p->getChild(text("e"));
    // X matches the existing x, which is dropped and added again in the new spelling. The element
    // is rebuilt as its parent's last child, so indexes held by callers shift, but e still refers
    // to it.
    e->setAttribute(text("X"), text("1"));
    EXPECT_EQ(textOf(p->getChildAtIndex(0)->getName()), "f");
    EXPECT_EQ(textOf(p->getChildAtIndex(1)->getName()), "e");
    EXPECT_EQ(textOf(e->createXMLString()), "<e a=\"1\" X=\"1\"><c/></e>");
    // A null value deletes the attribute and keeps the child.
    e->setAttributes(pairs({ { "a", nullptr } }));
    EXPECT_EQ(textOf(e->createXMLString()), "<e X=\"1\"><c/></e>");
    // Unlike setAttribute, this drops the element's children: <c/> is gone afterwards.
    e->replaceAttribute(text("x"), text("1"));
    EXPECT_EQ(textOf(e->createXMLString()), "<e x=\"1\"></e>");
    EXPECT_EQ(p->getChildCount(), 2);
    // Null values are accepted only for changing attributes. A new element has nothing to delete,
    // so creating one with them throws.
    EXPECT_EQ(thrownMessage([&] {
        e->createChildElement(text("k"), pairs({ { "v", nullptr } }));
    }),
        "Error: this is null!");

    // Untouched attributes keep their order in the element, ahead of the named ones.
    CXMLServiceRef holder = root("<p><m z=\"1\" b=\"2\" m=\"3\" a=\"4\" q=\"5\" k=\"6\"/></p>");
    CXMLServiceRef many = holder->getChild(text("m"));
    // B takes the place of b, but at the end and not in second position, and the new y follows in
    // the order of the list.
    many->setAttributes(pairs({ { "B", "9" }, { "y", "8" } }));
    EXPECT_EQ(
        textOf(many->createXMLString()), "<m z=\"1\" m=\"3\" a=\"4\" q=\"5\" k=\"6\" B=\"9\" y=\"8\"></m>");

    // A second wrapper around the same node. Once it is cut from p there is no parent to rebuild
    // it under, so setting an attribute throws and leaves the element as it was.
    CXMLServiceRef detached(new CXMLService(e->getXMLTree()));
    p->removeChild(detached);
    EXPECT_EQ(thrownMessage([&] { detached->setAttribute(text("a"), text("1")); }),
        "INVOKING METHOD OR ACCESSING MEMBER FOR NULL REFERENCE");
    EXPECT_EQ(textOf(detached->createXMLString()), "<e x=\"1\"></e>");
}

TEST(XML, DumpTreePrintsNodesAndAttributes)
{
    CXMLServiceRef doc = parse("<a x=\"1\"><b/></a>");
    testing::internal::CaptureStdout();
    doc->getChild(text("a"))->dumpTree();
    // The child count is printed only for nodes that have children, and each level adds one tab.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
        "<a> (type = Element): 1 child\n\tx = '1'\n\t<b> (type = Element)\n");
    // The document node has no name to print, so a dump has to start at an element. The failed
    // call leaves the tree usable.
    EXPECT_EQ(thrownMessage([&] { doc->dumpTree(); }), "Error: nodeStr is null!");
    EXPECT_FALSE(doc->findElement(text("b")).isNull());
}
