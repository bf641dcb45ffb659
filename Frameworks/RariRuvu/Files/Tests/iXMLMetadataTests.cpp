// iXML documents: parsing chunk bodies and answering the take queries.

#include "CString.h"
#include "CiXMLMetadata.h"
#include "iXMLMetadata.h"

#include <gtest/gtest.h>

#include <string>

using loop::CiXMLMetadata;
using loop::CiXMLMetadataRef;

namespace
{

CiXMLMetadataRef parse(const std::string& xml)
{
    return CiXMLMetadataRef(
        new CiXMLMetadata(rurize::CBufferRef(new rurize::CBuffer(xml.data(), SInt32(xml.size()), true))));
}

std::string text(const rurize::CStringRef& s)
{
    return s.isNull() ? std::string("(null)") : std::string(s->getUTF8String());
}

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
    EXPECT_TRUE(copy->document() == meta->document().get());
    EXPECT_EQ("Night Shoot", text(iXMLMetadata::iXMLProject(copy->document())));
}
