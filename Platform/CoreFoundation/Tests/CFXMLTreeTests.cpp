#include <CoreFoundation/CFArray.h>
#include <CoreFoundation/CFData.h>
#include <CoreFoundation/CFDictionary.h>
#include <CoreFoundation/CFString.h>
#include <CoreFoundation/CFTree.h>
#include <CoreFoundation/CFXMLNode.h>
#include <CoreFoundation/CFXMLParser.h>
#include <gtest/gtest.h>

#include "TestScratch.h"
#include <CoreFoundation/CFScoped.h>

#include <fstream>
#include <string>
#include <sys/inotify.h>
#include <unistd.h>

namespace
{

std::string text(CFStringRef s)
{
    if (!s)
        return "<null>";
    char buffer[8192];
    return CFStringGetCString(s, buffer, sizeof buffer, kCFStringEncodingUTF8) ? buffer : "<unconvertible>";
}

CFXMLTreeRef parse(const std::string& xml, CFOptionFlags options = kCFXMLParserNoOptions)
{
    CFScoped<CFDataRef> data(
        CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(xml.data()), CFIndex(xml.size())));
    return CFXMLTreeCreateFromData(nullptr, data.get(), nullptr, options, kCFXMLNodeCurrentVersion);
}

std::string serialise(CFXMLTreeRef tree)
{
    CFScoped<CFDataRef> data(CFXMLTreeCreateXMLData(nullptr, tree));
    if (!data)
        return "<null>";
    return std::string(
        reinterpret_cast<const char*>(CFDataGetBytePtr(data.get())), size_t(CFDataGetLength(data.get())));
}

CFXMLNodeRef nodeAt(CFXMLTreeRef tree, CFIndex i)
{
    return CFXMLTreeGetNode(CFTreeGetChildAtIndex(tree, i));
}

// "kind:string" of each child of a tree.
std::string childSummary(CFXMLTreeRef tree)
{
    std::string s;
    for (CFIndex i = 0; i < CFTreeGetChildCount(tree); ++i) {
        CFXMLNodeRef n = nodeAt(tree, i);
        if (!s.empty())
            s += ' ';
        s += std::to_string(int(CFXMLNodeGetTypeCode(n))) + ":" + text(CFXMLNodeGetString(n));
    }
    return s;
}

std::string attribute(CFXMLNodeRef element, const char* name)
{
    const auto* info = static_cast<const CFXMLElementInfo*>(CFXMLNodeGetInfoPtr(element));
    CFScoped<CFStringRef> key(CFStringCreateWithCString(nullptr, name, kCFStringEncodingUTF8));
    const void* value
        = info && info->attributes ? CFDictionaryGetValue(info->attributes, key.get()) : nullptr;
    return text(static_cast<CFStringRef>(value));
}

} // namespace

TEST(CFXMLTree, ParsesTheNodeKindsOfADocument)
{
    const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                            "<!-- note -->\n"
                            "<r b=\"2\" a=\"x &amp; &#233;\">\n"
                            "  <e/>t &lt; u<![CDATA[<raw>]]><?pi data?>\n"
                            "</r>";
    CFScoped<CFXMLTreeRef> owned(parse(xml));
    CFXMLTreeRef doc = owned.get();
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(CFXMLNodeGetTypeCode(CFXMLTreeGetNode(doc)), kCFXMLNodeTypeDocument);
    EXPECT_EQ(childSummary(doc), "4:xml 5: note  2:r");
    const auto* declaration
        = static_cast<const CFXMLProcessingInstructionInfo*>(CFXMLNodeGetInfoPtr(nodeAt(doc, 0)));
    EXPECT_EQ(text(declaration->dataString), "version=\"1.0\" encoding=\"UTF-8\"");

    CFXMLTreeRef r = CFTreeGetChildAtIndex(doc, 2);
    EXPECT_EQ(childSummary(r), "12:\n   2:e 6:t < u 7:<raw> 4:pi 12:\n");
    const auto* info = static_cast<const CFXMLElementInfo*>(CFXMLNodeGetInfoPtr(CFXMLTreeGetNode(r)));
    ASSERT_NE(info, nullptr);
    ASSERT_EQ(CFArrayGetCount(info->attributeOrder), 2);
    EXPECT_EQ(text(static_cast<CFStringRef>(CFArrayGetValueAtIndex(info->attributeOrder, 0))), "b");
    EXPECT_EQ(attribute(CFXMLTreeGetNode(r), "a"), "x & \xC3\xA9");
    EXPECT_FALSE(info->isEmpty);
    const auto* e = static_cast<const CFXMLElementInfo*>(CFXMLNodeGetInfoPtr(nodeAt(r, 1)));
    EXPECT_TRUE(e->isEmpty);

    CFScoped<CFXMLTreeRef> skipped(parse(xml, kCFXMLParserSkipWhitespace));
    EXPECT_EQ(childSummary(CFTreeGetChildAtIndex(skipped.get(), 2)), "2:e 6:t < u 7:<raw> 4:pi");
}

TEST(CFXMLTree, DocumentTypeIsWrittenBack)
{
    const std::string xml
        = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
          "<!DOCTYPE plist PUBLIC \"-//X//DTD PLIST 1.0//EN\" \"http://example.com/PropertyList-1.0.dtd\">\n"
          "<plist version=\"1.0\"><dict/></plist>";
    CFScoped<CFXMLTreeRef> owned(parse(xml, kCFXMLParserSkipWhitespace));
    CFXMLTreeRef doc = owned.get();
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(childSummary(doc), "4:xml 11:plist 2:plist");
    const auto* info = static_cast<const CFXMLDocumentTypeInfo*>(CFXMLNodeGetInfoPtr(nodeAt(doc, 1)));
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(text(info->externalID.publicID), "-//X//DTD PLIST 1.0//EN");
    EXPECT_EQ(text(CFURLGetString(info->externalID.systemID)), "http://example.com/PropertyList-1.0.dtd");
    const std::string written = serialise(doc);
    // The writer adds no whitespace the tree does not hold: the line breaks between the prolog's nodes go.
    EXPECT_EQ(written,
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
        "<!DOCTYPE plist PUBLIC \"-//X//DTD PLIST 1.0//EN\" \"http://example.com/PropertyList-1.0.dtd\">"
        "<plist version=\"1.0\"><dict/></plist>");
}

TEST(CFXMLTree, MalformedInputGivesNoTree)
{
    for (const char* bad : { "", "<a>", "<a></b>", "not xml", "<a x='1' x='2'/>", "<a>&undefined;</a>",
             "<a/><b/>", "<?xml version=\"1.0\"?>" }) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(CFScoped<CFXMLTreeRef>(parse(bad)));
    }
}

TEST(CFXMLTree, WritingEscapesAndKeepsAttributeOrder)
{
    CFScoped<CFXMLTreeRef> doc(parse("<r z=\"1\" a=\"&quot;&lt;&amp;&gt;&#10;\">a &amp; b<c/>"
                                     "<![CDATA[x]]>y]]&gt;<!--c--></r>"));
    ASSERT_TRUE(doc);
    const std::string written = serialise(doc.get());
    EXPECT_EQ(
        written, "<r z=\"1\" a=\"&quot;&lt;&amp;&gt;&#10;\">a &amp; b<c/><![CDATA[x]]>y]]&gt;<!--c--></r>");

    // Text that would close a CDATA section or a comment early is split or spaced.
    CFScoped<CFXMLNodeRef> cdata(
        CFXMLNodeCreate(nullptr, kCFXMLNodeTypeCDATASection, CFSTR("a]]>b"), nullptr, 1));
    CFScoped<CFXMLTreeRef> cdataTree(CFXMLTreeCreateWithNode(nullptr, cdata.get()));
    EXPECT_EQ(serialise(cdataTree.get()), "<![CDATA[a]]]]><![CDATA[>b]]>");
    CFScoped<CFXMLNodeRef> comment(
        CFXMLNodeCreate(nullptr, kCFXMLNodeTypeComment, CFSTR("x--y-"), nullptr, 1));
    CFScoped<CFXMLTreeRef> commentTree(CFXMLTreeCreateWithNode(nullptr, comment.get()));
    EXPECT_EQ(serialise(commentTree.get()), "<!--x- -y- -->");
}

TEST(CFXMLTree, CreatedElementsRoundTripWithHostileValues)
{
    const void* keys[] = { CFSTR("v"), CFSTR("w") };
    const void* values[] = { CFSTR("\"/><evil a=\"&amp;'<\u00e9\n"), CFSTR("ok") };
    CFScoped<CFDictionaryRef> attributes(CFDictionaryCreate(
        nullptr, keys, values, 2, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    const void* orderKeys[] = { CFSTR("w"), CFSTR("v") };
    CFScoped<CFArrayRef> order(CFArrayCreate(nullptr, orderKeys, 2, &kCFTypeArrayCallBacks));
    CFXMLElementInfo info { attributes.get(), order.get(), false, { 0, 0, 0 } };
    CFScoped<CFXMLNodeRef> element(CFXMLNodeCreate(nullptr, kCFXMLNodeTypeElement, CFSTR("e"), &info, 1));
    CFScoped<CFXMLTreeRef> tree(CFXMLTreeCreateWithNode(nullptr, element.get()));
    CFScoped<CFXMLNodeRef> textNode(
        CFXMLNodeCreate(nullptr, kCFXMLNodeTypeText, CFSTR("</e><x>&"), nullptr, 1));
    CFScoped<CFXMLTreeRef> textTree(CFXMLTreeCreateWithNode(nullptr, textNode.get()));
    CFTreeAppendChild(tree.get(), textTree.get());

    const std::string written = serialise(tree.get());
    EXPECT_EQ(written.rfind("<e w=\"ok\" v=", 0), 0u) << written;
    CFScoped<CFXMLTreeRef> back(parse(written));
    ASSERT_TRUE(back) << written;
    CFXMLTreeRef e = CFTreeGetChildAtIndex(back.get(), 0);
    EXPECT_EQ(attribute(CFXMLTreeGetNode(e), "v"), "\"/><evil a=\"&amp;'<\xC3\xA9\n");
    EXPECT_EQ(childSummary(e), "6:</e><x>&");

    // An element made without the empty flag keeps its end tag.
    CFXMLElementInfo plain { nullptr, nullptr, false, { 0, 0, 0 } };
    CFScoped<CFXMLNodeRef> bare(CFXMLNodeCreate(nullptr, kCFXMLNodeTypeElement, CFSTR("b"), &plain, 1));
    CFScoped<CFXMLTreeRef> bareTree(CFXMLTreeCreateWithNode(nullptr, bare.get()));
    EXPECT_EQ(serialise(bareTree.get()), "<b></b>");
}

TEST(CFXMLTree, ExternalEntitiesAndDocumentTypesAreNeverFetched)
{
    lwtest::ScratchDir scratch;
    const std::string secret = (scratch / "secret.txt").string();
    const std::string dtd = (scratch / "outside.dtd").string();
    std::ofstream(secret) << "TOP SECRET";
    std::ofstream(dtd) << "<!ENTITY leak \"FROM DTD\">";

    const int watcher = inotify_init1(IN_NONBLOCK);
    ASSERT_GE(watcher, 0);
    ASSERT_GE(inotify_add_watch(watcher, scratch.path().c_str(), IN_OPEN | IN_ACCESS), 0);

    const std::string documents[] = {
        "<!DOCTYPE r SYSTEM \"file://" + dtd + "\"><r>&leak;</r>",
        "<!DOCTYPE r [<!ENTITY s SYSTEM \"file://" + secret + "\">]><r>&s;</r>",
        "<!DOCTYPE r [<!ENTITY % p SYSTEM \"file://" + dtd + "\"> %p;]><r>&leak;</r>",
        "<!DOCTYPE r [<!ENTITY s SYSTEM \"http://127.0.0.1:9/x\">]><r>&s;</r>",
        "<!DOCTYPE r [<!ENTITY s SYSTEM \"" + secret + "\">]><r a=\"x\">&s;</r>",
    };
    for (const std::string& xml : documents) {
        SCOPED_TRACE(xml);
        CFScoped<CFXMLTreeRef> doc(parse(xml));
        if (doc) {
            const std::string written = serialise(doc.get());
            EXPECT_EQ(written.find("TOP SECRET"), std::string::npos);
            EXPECT_EQ(written.find("FROM DTD"), std::string::npos);
        }
    }
    char events[4096];
    const ssize_t n = read(watcher, events, sizeof events);
    EXPECT_LE(n, 0) << "the parser opened a file outside the document";
    close(watcher);
}

TEST(CFXMLTree, InternalEntitiesStayReferences)
{
    CFScoped<CFXMLTreeRef> doc(
        parse("<!DOCTYPE r [<!ENTITY a \"A&amp;\"><!ENTITY b \"&a;&a;\">]><r>x&b;y</r>"));
    ASSERT_TRUE(doc);
    EXPECT_EQ(childSummary(doc.get()), "11:r 2:r");
    EXPECT_EQ(childSummary(CFTreeGetChildAtIndex(doc.get(), 1)), "6:x 10:b 6:y");
    const std::string written = serialise(doc.get());
    EXPECT_TRUE(CFScoped<CFXMLTreeRef>(parse(written))) << written;
}

TEST(CFXMLTree, EntityExpansionBombIsRefused)
{
    // Ten levels of ten references each would expand to 10^10 characters.
    std::string xml = "<!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\">";
    std::string previous = "a";
    for (char c = 'b'; c <= 'j'; ++c) {
        xml += std::string("<!ENTITY ") + c + " \"";
        for (int i = 0; i < 10; ++i)
            xml += "&" + previous + ";";
        xml += "\">";
        previous = std::string(1, c);
    }
    xml += "]><r>&j;</r>";
    EXPECT_FALSE(CFScoped<CFXMLTreeRef>(parse(xml)));
}

TEST(CFXMLTree, ElementsWithTooManyAttributesAreRefused)
{
    auto element = [](int attributes) {
        std::string e = "<e";
        for (int i = 0; i < attributes; ++i)
            e += " a" + std::to_string(i) + "='" + std::to_string(i) + "'";
        return e + "/>";
    };
    std::string manyElements = "<r>";
    for (int i = 0; i < 200; ++i)
        manyElements += element(200);
    manyElements += "</r>";
    struct Case {
        const char* what;
        std::string xml;
        bool parses;
    } cases[] = {
        { "256 attributes", element(256), true },
        { "257 attributes", element(257), false },
        { "50000 attributes", element(50000), false },
        { "200 elements of 200 attributes", manyElements, true },
        { "'=' inside a value", "<e a=\"" + std::string(1000, '=') + "\"/>", true },
        { "'=' in a comment and CDATA",
            "<r><!--" + std::string(1000, '=') + "--><![CDATA[" + std::string(1000, '=') + "]]></r>", true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(bool(CFScoped<CFXMLTreeRef>(parse(c.xml))), c.parses);
    }
}

TEST(CFXMLTree, UnescapingEntities)
{
    const void* keys[] = { CFSTR("me") };
    const void* values[] = { CFSTR("Loopwright") };
    CFScoped<CFDictionaryRef> entities(CFDictionaryCreate(
        nullptr, keys, values, 1, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        { "x &amp; y", "x & y" },
        { "&lt;&gt;&quot;&apos;", "<>\"'" },
        { "&#65;&#x42;&#X43;", "ABC" },
        { "&#xD800;&#0;&#x110000;", "&#xD800;&#0;&#x110000;" },
        { "&me; &you; & alone", "Loopwright &you; & alone" },
        { "trailing &amp", "trailing &amp" },
        { "&&amp;&&me;", "&&&Loopwright" },
        { "a & b; &amp;", "a & b; &" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        CFScoped<CFStringRef> in(CFStringCreateWithCString(nullptr, c.in, kCFStringEncodingUTF8));
        CFScoped<CFStringRef> out(CFXMLCreateStringByUnescapingEntities(nullptr, in.get(), entities.get()));
        EXPECT_EQ(text(out.get()), c.out);
    }
}

TEST(CFXMLTree, ParentsHoldChildrenAndChildrenOutliveTheirParent)
{
    CFXMLNodeRef n = CFXMLNodeCreate(nullptr, kCFXMLNodeTypeText, CFSTR("t"), nullptr, 1);
    CFTreeRef parent = CFXMLTreeCreateWithNode(nullptr, n);
    CFTreeRef child = CFXMLTreeCreateWithNode(nullptr, n);
    CFTreeRef other = CFXMLTreeCreateWithNode(nullptr, n);
    CFRelease(n);
    CFTreeAppendChild(parent, child);
    EXPECT_EQ(CFGetRetainCount(child), 2);
    CFTreeAppendChild(other, child); // already has a parent: refused
    EXPECT_EQ(CFTreeGetChildCount(other), 0);
    CFTreeAppendChild(child, parent); // would make a cycle: refused
    EXPECT_EQ(CFTreeGetChildCount(child), 0);
    CFTreeRemove(child);
    EXPECT_EQ(CFTreeGetParent(child), nullptr);
    EXPECT_EQ(CFGetRetainCount(child), 1);
    CFTreeAppendChild(other, child);
    CFTreePrependChild(other, parent);
    EXPECT_EQ(CFTreeGetChildAtIndex(other, 0), parent);
    EXPECT_EQ(CFTreeGetNextSibling(parent), child);
    EXPECT_EQ(CFTreeGetRoot(child), other);
    CFRelease(other); // still holds both
    EXPECT_EQ(CFTreeGetParent(child), nullptr);
    EXPECT_EQ(CFGetRetainCount(child), 1);
    CFRelease(child);
    CFRelease(parent);
}
