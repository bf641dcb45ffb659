// Public resources that components publish by type and ID.

#include <AudioUnit/Components.h>
#include <CoreServices/MacMemory.h>

#include <gtest/gtest.h>

#include <string>

namespace
{

// Publishes small byte blocks on registered components and reads them back by type and ID through
// a table of lookups. A second block under the same type and ID takes the place of the first, and
// a resource belongs to its own component, so the other one doesn't find it. The entry routine
// merely reports success, since the tests open no instance.
ComponentResult silentEntry(ComponentParameters*, Handle)
{
    return noErr;
}

std::string bytesOf(Handle h)
{
    return std::string(*h, size_t(GetHandleSize(h)));
}

} // namespace

TEST(ComponentResources, AreFoundByComponentTypeAndID)
{
    ComponentDescription d1 { 'tstr', 'one ', 'lwcm', 0, 0 }, d2 { 'tstr', 'two ', 'lwcm', 0, 0 };
    Component one = RegisterComponentWithNames(&d1, silentEntry, "one", nullptr);
    Component two = RegisterComponentWithNames(&d2, silentEntry, "two", nullptr);
    ASSERT_EQ(SetComponentPublicResource(one, 'cpix', 1, "\0\0\0\x20", 4), noErr);
    ASSERT_EQ(SetComponentPublicResource(one, 'cpix', 2, "2vuy", 4), noErr);
    ASSERT_EQ(SetComponentPublicResource(one, 'cpix', 2, "yuvs", 4), noErr); // replaces

    struct Case {
        Component component;
        OSType type;
        SInt16 id;
        OSErr status;
        std::string data;
    };
    // The length is given explicitly because the first block starts with zero bytes, where a plain
    // C string would end.
    const Case cases[] = {
        { one, 'cpix', 1, noErr, std::string("\0\0\0\x20", 4) },
        { one, 'cpix', 2, noErr, "yuvs" },
        { one, 'cpix', 3, resNotFound, "" },
        { one, 'thng', 1, resNotFound, "" },
        { two, 'cpix', 1, resNotFound, "" },
        { nullptr, 'cpix', 1, paramErr, "" },
    };
    for (const Case& c : cases) {
        Handle h = reinterpret_cast<Handle>(1);
        EXPECT_EQ(GetComponentPublicResource(c.component, c.type, c.id, &h), c.status);
        if (c.status == noErr) {
            EXPECT_EQ(bytesOf(h), c.data);
            // Each successful lookup hands over a handle that the caller must dispose of.
            DisposeHandle(h);
        } else {
            // A failed lookup on a real component must overwrite the marker with null; for the
            // null component just the status is checked.
            EXPECT_EQ(c.component ? h : nullptr, nullptr);
        }
    }
    EXPECT_EQ(GetComponentPublicResource(one, 'cpix', 1, nullptr), paramErr);
}
