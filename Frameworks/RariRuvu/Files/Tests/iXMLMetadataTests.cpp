// iXML documents: parsing chunk bodies and answering the take queries.

#include "CString.h"
#include "CiXMLMetadata.h"
#include "XMLNodeAdditions.h"
#include "iXMLMetadata.h"

#include <gtest/gtest.h>

#include <string>

using loop::CiXMLMetadata;
using loop::CiXMLMetadataRef;

namespace
{

// The size is passed along with the data, so zero bytes inside or after the XML reach the CBuffer.
// The tests with zero padding depend on that.
CiXMLMetadataRef parse(const std::string& xml)
{
    return CiXMLMetadataRef(
        new CiXMLMetadata(rurize::CBufferRef(new rurize::CBuffer(xml.data(), SInt32(xml.size()), true))));
}

rurize::CStringRef text(const char* utf8)
{
    return rurize::CStringRef(new rurize::CString(utf8, kCFStringEncodingUTF8));
}

// Null becomes a visible marker, so a test that expects an empty string also proves that the query
// returned a string object and not null.
std::string text(const rurize::CStringRef& s)
{
    return s.isNull() ? std::string("(null)") : std::string(s->getUTF8String());
}

// Holds two decoys: a second PROJECT, which must not replace the first, and a FAMILY_UID outside
// FILE_SET, placed before the real one so that a search by name alone would answer OUTSIDE.
const char* const kTake = R"(<?xml version="1.0" encoding="UTF-8"?>
<BWFXML>
  <IXML_VERSION>1.5</IXML_VERSION>
  <PROJECT>Night Shoot</PROJECT>
  <PROJECT>Second</PROJECT>
  <SCENE>12A</SCENE>
  <TAKE>3</TAKE>
  <TAPE>T01</TAPE>
  <CIRCLED>TRUE</CIRCLED>
  <NOTE>plane &amp; wind</NOTE>
  <FAMILY_UID>OUTSIDE</FAMILY_UID>
  <FILE_SET><FAMILY_UID>ABC-123</FAMILY_UID></FILE_SET>
  <TRACK_LIST>
    <TRACK><CHANNEL_INDEX>1</CHANNEL_INDEX><NAME>Boom</NAME></TRACK>
    <TRACK><CHANNEL_INDEX>2</CHANNEL_INDEX><NAME>Lav 1</NAME></TRACK>
    <TRACK><CHANNEL_INDEX>3</CHANNEL_INDEX><NAME>Lav 2</NAME></TRACK>
  </TRACK_LIST>
</BWFXML>)";

} // namespace

TEST(iXMLMetadata, TakeQueriesAnswerTheFirstMatch)
{
    // Seven zero bytes follow the closing tag, as padding in a chunk would, and the document must
    // still parse.
    CiXMLMetadataRef meta = parse(std::string(kTake) + std::string(7, '\0'));
    ASSERT_FALSE(meta->document().isNull());
    const rurize::CXMLServiceRef doc = meta->document();
    EXPECT_EQ("Night Shoot", text(iXMLMetadata::iXMLProject(doc)));
    EXPECT_EQ("12A", text(iXMLMetadata::iXMLScene(doc)));
    EXPECT_EQ("3", text(iXMLMetadata::iXMLTake(doc)));
    EXPECT_EQ("T01", text(iXMLMetadata::iXMLTape(doc)));
    EXPECT_EQ("TRUE", text(iXMLMetadata::iXMLCircled(doc)));
    EXPECT_EQ("plane & wind", text(iXMLMetadata::iXMLNote(doc)));
    EXPECT_EQ("ABC-123", text(iXMLMetadata::iXMLFamilyUID(doc)));
    // Several matches are joined in document order, separated by commas and wrapped in
    // parentheses; one match stands alone, as the next test shows.
    EXPECT_EQ("(Boom, Lav 1, Lav 2)", text(iXMLMetadata::iXMLTrackName(doc)));
    EXPECT_EQ("(1, 2, 3)", text(iXMLMetadata::iXMLChannelIndex(doc)));
}

TEST(iXMLMetadata, OneTrackHasNoParentheses)
{
    CiXMLMetadataRef meta
        = parse("<BWFXML><TRACK_LIST><TRACK><NAME>Boom</NAME></TRACK></TRACK_LIST></BWFXML>");
    EXPECT_EQ("Boom", text(iXMLMetadata::iXMLTrackName(meta->document())));
    EXPECT_EQ("", text(iXMLMetadata::iXMLChannelIndex(meta->document())));
}

TEST(iXMLMetadata, FamilyUidOutsideFileSetIsNotFound)
{
    CiXMLMetadataRef meta = parse("<BWFXML><FAMILY_UID>X</FAMILY_UID></BWFXML>");
    EXPECT_EQ("", text(iXMLMetadata::iXMLFamilyUID(meta->document())));
}

TEST(iXMLMetadata, BadOrMissingDocumentsAnswerEmptyStrings)
{
    // An unclosed element, plain text, zeros only and no bytes at all each leave a null document.
    // The queries accept that null, so callers need no check of their own before asking.
    for (const std::string& bad : { std::string("<BWFXML><PROJECT>open"), std::string("not xml at all"),
             std::string(16, '\0'), std::string() }) {
        CiXMLMetadataRef meta = parse(bad);
        EXPECT_TRUE(meta->document().isNull());
        EXPECT_EQ("", text(iXMLMetadata::iXMLProject(meta->document())));
        EXPECT_EQ("", text(iXMLMetadata::iXMLTrackName(meta->document())));
    }
    CiXMLMetadata none { rurize::CBufferRef() };
    EXPECT_TRUE(none.document().isNull());
    EXPECT_EQ("", text(iXMLMetadata::iXMLScene(rurize::CXMLServiceRef())));
}

TEST(iXMLMetadata, CopySharesTheDocument)
{
    CiXMLMetadataRef meta = parse(kTake);
    CiXMLMetadataRef copy(new CiXMLMetadata(*meta));
    // Compares with the pointer held by the original, so a copy that parsed the chunk again into
    // an equal tree would not pass.
    EXPECT_TRUE(copy->document() == meta->document().get());
    EXPECT_EQ("Night Shoot", text(iXMLMetadata::iXMLProject(copy->document())));
}

TEST(iXMLMetadata, ChunksBeyondTheBoundsAreNotParsed)
{
    // Builds a PROJECT element with count attributes. Spaces around the equal sign and single
    // quotes are legal XML, so the bound has to hold for this spelling as well as for the compact
    // one.
    auto attributes = [](std::size_t count) {
        std::string xml = "<BWFXML><PROJECT";
        for (std::size_t i = 0; i < count; ++i)
            xml += " a" + std::to_string(i) + " = 'v'";
        return xml + ">Night</PROJECT></BWFXML>";
    };
    // The note text alone fills kMaxChunkBytes, so the tags push the chunk over the bound. It has
    // no PROJECT, which leaves the null document as the only sign that it was refused.
    std::string large
        = "<BWFXML><NOTE>" + std::string(CiXMLMetadata::kMaxChunkBytes, 'n') + "</NOTE></BWFXML>";
    struct Case {
        const char* name;
        std::string xml;
        bool parsed;
    } cases[] = {
        { "attributes at the bound", attributes(CiXMLMetadata::kMaxAttributesPerElement), true },
        { "one attribute more", attributes(CiXMLMetadata::kMaxAttributesPerElement + 1), false },
        { "many elements of few attributes",
            [] {
                // Adds up to 4000 attributes with no more than two in one element; the bound
                // applies to each element, not to the sum.
                std::string xml = "<BWFXML>";
                for (int i = 0; i < 2000; ++i)
                    xml += "<TRACK a=\"1\" b=\"2\"/>";
                return xml + "<PROJECT>Night</PROJECT></BWFXML>";
            }(),
            true },
        { "equal signs in text",
            "<BWFXML><PROJECT>Night</PROJECT><NOTE>" + std::string(1000, '=') + "</NOTE></BWFXML>", true },
        { "a document type",
            "<!DOCTYPE BWFXML [<!ENTITY p \"Night\">]><BWFXML><PROJECT>&p;</PROJECT></BWFXML>", false },
        { "larger than the bound", large, false },
    };
    // An unparsed chunk must give both a null document and an empty project. For the document type
    // case this means the declared entity p is never expanded to Night.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CiXMLMetadataRef meta = parse(c.xml);
        EXPECT_EQ(!meta->document().isNull(), c.parsed);
        EXPECT_EQ(text(iXMLMetadata::iXMLProject(meta->document())), c.parsed ? "Night" : "");
    }
}

TEST(iXMLMetadata, NodeDisplayNamesAndLeaves)
{
    // There is no white space between the elements because it could become text nodes of its own
    // and shift the child indexes used below: 0 PROJECT, 1 TRACK_LIST, 2 the comment, 3 EMPTY.
    CiXMLMetadataRef meta = parse(
        "<BWFXML><PROJECT>Night</PROJECT><TRACK_LIST><TRACK><NAME>Boom</NAME></TRACK><TRACK/></TRACK_LIST>"
        "<!--a remark--><EMPTY/></BWFXML>");
    const rurize::CXMLServiceRef document = meta->document();
    ASSERT_FALSE(document.isNull());
    const rurize::CXMLServiceRef root = document->getChild(text("BWFXML"));
    ASSERT_FALSE(root.isNull());
    const rurize::CXMLServiceRef project = root->getChildAtIndex(0);
    const rurize::CXMLServiceRef projectText = project->getChildAtIndex(0);
    const rurize::CXMLServiceRef trackList = root->getChildAtIndex(1);
    const rurize::CXMLServiceRef comment = root->getChildAtIndex(2);
    const rurize::CXMLServiceRef empty = root->getChildAtIndex(3);
    // The document row joins the text of all descendants into NightBoom and leaves the comment
    // out. TRACK is no leaf because its only child NAME holds a text node, and EMPTY is none
    // because it has no child.
    struct Case {
        const char* name;
        rurize::CXMLServiceRef node;
        std::string displayName, displayChildName;
        bool leaf;
    } cases[] = {
        { "element of one text", project, "PROJECT", "Night", true },
        { "text node", projectText, "Night", "", true },
        { "element of two elements", trackList, "TRACK_LIST", "", false },
        { "element whose one child has a child", trackList->getChildAtIndex(0), "TRACK", "NAME", false },
        { "comment", comment, "a remark", "", false },
        { "element without children", empty, "EMPTY", "", false },
        { "document", document, "NightBoom", "BWFXML", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Stops here on a null node, since the checks below dereference it.
        ASSERT_FALSE(c.node.isNull());
        EXPECT_EQ(text(loop::displayName(*c.node)), c.displayName);
        EXPECT_EQ(text(loop::displayChildName(*c.node)), c.displayChildName);
        EXPECT_EQ(loop::isLeaf(*c.node), c.leaf);
    }
}
