// XML groups: writing and reading members, member order, iteration.

#include "CException.h"
#include "CString.h"
#include "CXMLGroup.h"
#include "CXMLService.h"
#include "RurizeTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace rurize;
using namespace lwtest;

namespace
{

// A member that stores one text as <item>text</item>.
class Item : public IXMLObject
{
public:
    explicit Item(std::string text)
        : m_text(std::move(text))
    {
    }
    CStringRef getName() const override { return text("item"); }
    CStringRef toXMLString(bool withDeclaration) const override
    {
        // The throwaway <x/> document only gives the item a parent. Going through the service
        // escapes the text, so "b & c" comes out as "b &amp; c", and because just x/item is
        // serialised the wrapper never shows in the result.
        CXMLServiceRef doc(new CXMLService(text("<x/>")));
        doc->getChild(text("x"))->addChildWithText(text("item"), text(m_text));
        CStringRef element = doc->getChildByPath(text("x/item"))->createXMLString();
        return withDeclaration ? CXMLService::createWithXMLDeclaration(element) : element;
    }
    void fromXMLString(const CStringRef& xml) override
    {
        // The item is looked up case-insensitively, so <ITEM>2</ITEM> reads as well. An empty
        // element falls back to "".
        CXMLServiceRef doc(new CXMLService(xml));
        m_text = textOf(doc->getChild(text("item"))->getText(text("")));
    }
    std::string m_text;
};

// The factory the groups get for turning one member's XML into an object. It hands back a plain
// new object, so whoever calls it has to take ownership.
IXMLObject* makeItem(const CStringRef& xml)
{
    auto* item = new Item("");
    item->fromXMLString(xml);
    return item;
}

// Joins the members' texts in group order, such as "a,b,c". The cast relies on each member being
// an Item, which holds because the tests add only Items and read through makeItem.
std::string texts(const CXMLGroup& group)
{
    std::vector<IXMLObjectRef> members;
    group.getObjects(members);
    std::string out;
    for (const IXMLObjectRef& m : members)
        out += (out.empty() ? "" : ",") + static_cast<Item*>(m.get())->m_text;
    return out;
}

const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>";

} // namespace

TEST(XMLGroup, WritesMembersBetweenItsTags)
{
    // Without members the group still writes an opening and a closing tag, not <list/>.
    CXMLGroup group(text("list"), text("item"), makeItem);
    EXPECT_EQ(textOf(group.toXMLString(true)), std::string(kDeclaration) + "<list></list>");
    EXPECT_EQ(textOf(group.toXMLString(false)), "<list></list>");
    group.addObjects({ IXMLObjectRef(new Item("a")), IXMLObjectRef(new Item("b & c")) });
    EXPECT_EQ(textOf(group.toXMLString(false)), "<list><item>a</item><item>b &amp; c</item></list>");

    // This constructor reads the XML straight away, with no separate fromXMLString call.
    CXMLGroup back(text("list"), text("item"), makeItem, group.toXMLString(false));
    EXPECT_EQ(texts(back), "a,b & c");
}

TEST(XMLGroup, NonASCIITextSurvivesARoundTrip)
{
    const std::string name = "liste\xC3\xA9";
    // The content mixes two-, three- and four-byte UTF-8 sequences. The four-byte one needs a
    // surrogate pair in UTF-16, so a conversion that counts characters as single units would
    // damage it.
    const std::string content = "Caf\xC3\xA9 \xE2\x80\xA2 \xF0\x9F\x8E\xB5 \xC3\xBC";
    CXMLGroup group(text(name), text("item"), makeItem);
    group.addObjects({ IXMLObjectRef(new Item(content)), IXMLObjectRef(new Item("plain")) });
    const CStringRef written = group.toXMLString(true);
    EXPECT_EQ(textOf(written),
        std::string(kDeclaration) + "<" + name + "><item>" + content + "</item><item>plain</item></" + name
            + ">");
    CXMLGroup back(text(name), text("item"), makeItem, written);
    EXPECT_EQ(texts(back), content + ",plain");
}

TEST(XMLGroup, ReadingFindsTheGroupCaseInsensitivelyAndSkipsOtherElements)
{
    CXMLGroup group(text("list"), text("item"), makeItem);
    // Both the group's tag and the member tags match in either case, while <other> is passed over
    // without an error.
    group.fromXMLString(text("<LIST><item>1</item><other>x</other><ITEM>2</ITEM></LIST>"));
    EXPECT_EQ(texts(group), "1,2");

    // Without the group's element the members stay as they were.
    EXPECT_EQ(thrownMessage([&] { group.fromXMLString(text("<other><item>3</item></other>")); }),
        "INVOKING METHOD OR ACCESSING MEMBER FOR NULL REFERENCE");
    EXPECT_EQ(texts(group), "1,2");
    // Broken XML already fails in the parser, whose message also quotes the text, so only a part
    // of it is compared.
    EXPECT_NE(thrownMessage([&] { group.fromXMLString(text("<list><item>")); }).find("failed to convert"),
        std::string::npos);
}

TEST(XMLGroup, InsertAndRemoveMembers)
{
    // The list grows as b, then a,b, then a,b,c.
    CXMLGroup group(text("list"), text("item"), makeItem);
    IXMLObjectRef a(new Item("a")), b(new Item("b")), c(new Item("c"));
    group.insertObject(0, b);
    group.insertObject(0, a);
    group.insertObject(2, c); // at the count: appends
    EXPECT_EQ(texts(group), "a,b,c");
    try {
        // With three members, index 3 would still append and 4 is the first one refused. The
        // exception is caught by hand because its type is checked along with its empty message.
        group.insertObject(4, a);
        FAIL() << "inserting past the end was accepted";
    } catch (const CException& e) {
        EXPECT_EQ(e.getType(), 1);
        EXPECT_STREQ(e.getMessage(), "");
    }
    group.removeObject(b);
    EXPECT_EQ(texts(group), "a,c");
    EXPECT_EQ(thrownMessage([&] { group.removeObject(b); }), "object does not exist");
    // Removal goes one by one and is not undone on failure: from "a,c", a is removed, b throws,
    // and c is never reached.
    EXPECT_EQ(thrownMessage([&] { group.removeObjects({ a, b, c }); }), "object does not exist");
    EXPECT_EQ(texts(group), "c");
}

TEST(XMLGroup, IteratorsWalkByIndexAndKeepTheGroupAlive)
{
    // The group lives on the heap behind a counted reference, because iterators share its
    // ownership.
    CSharedObjectRef<CXMLGroup> group(new CXMLGroup(text("list"), text("item"), makeItem));
    group->addObjects({ IXMLObjectRef(new Item("a")), IXMLObjectRef(new Item("b")) });
    std::unique_ptr<CIterator<IXMLObjectRef>> begin(group->begin());
    std::unique_ptr<CIterator<IXMLObjectRef>> end(group->end());
    EXPECT_EQ(end->getDistance(*begin), 2);
    // A clone has its own position, so moving it leaves begin at index 0.
    std::unique_ptr<CIterator<IXMLObjectRef>> it(begin->clone());
    it->increment();
    EXPECT_EQ(static_cast<Item*>(it->getObject().get())->m_text, "b");
    it->increment();
    // Stepping to the end position, index 2 of two members, is allowed. Only reading the object
    // there throws.
    EXPECT_NE(thrownMessage([&] { it->getObject(); }), "");
    it->decrement().decrement();
    EXPECT_EQ(it->getDistance(*begin), 0);

    CSharedObjectRef<CXMLGroup> other(new CXMLGroup(text("list"), text("item"), makeItem));
    std::unique_ptr<CIterator<IXMLObjectRef>> foreign(other->begin());
    // Positions in different groups can't be compared, and the distance is then -1.
    EXPECT_EQ(begin->getDistance(*foreign), -1);

    group = nullptr; // the iterators still hold it
    EXPECT_EQ(static_cast<Item*>(begin->getObject().get())->m_text, "a");
}
