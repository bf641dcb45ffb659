/*
 * Checks the base object rules of reference counting, equality, hashing and constants through a
 * small object type registered at run time. Destruction is observed through a global counter that
 * the destructor raises.
 */
#include "CFRuntime.h"

#include <CoreFoundation/CFBase.h>
#include <gtest/gtest.h>

namespace
{
int g_destroyed = 0;

struct Probe : cf::Object {
    static CFTypeID staticTypeID()
    {
        static const CFTypeID id = cf::registerType("Probe");
        return id;
    }
    explicit Probe(int v)
        : cf::Object(staticTypeID())
        , value(v)
    {
    }
    ~Probe() override { ++g_destroyed; }
    // The cast holds only when the other object is a Probe, so types must be compared before this
    // is called.
    bool equal(const cf::Object& other) const override
    {
        return value == static_cast<const Probe&>(other).value;
    }
    CFHashCode hash() const override { return CFHashCode(value); }
    int value;
};
} // namespace

TEST(CFBase, LastReleaseDestroysTheObject)
{
    // The counter is shared by every Probe in the process, so it starts again here.
    g_destroyed = 0;
    CFTypeRef p = new Probe(1);
    EXPECT_EQ(CFGetRetainCount(p), 1);
    EXPECT_EQ(CFRetain(p), p);
    EXPECT_EQ(CFGetRetainCount(p), 2);
    CFRelease(p);
    EXPECT_EQ(g_destroyed, 0);
    CFRelease(p);
    EXPECT_EQ(g_destroyed, 1);
}

TEST(CFBase, EqualityNeedsTheSameTypeAndValue)
{
    CFTypeRef a = new Probe(7);
    CFTypeRef b = new Probe(7);
    CFTypeRef c = new Probe(8);
    EXPECT_TRUE(CFEqual(a, b));
    EXPECT_FALSE(CFEqual(a, c));
    EXPECT_FALSE(CFEqual(a, kCFNull));
    EXPECT_FALSE(CFEqual(a, nullptr));
    EXPECT_EQ(CFHash(a), CFHash(b));
    CFRelease(a);
    CFRelease(b);
    CFRelease(c);
}

TEST(CFBase, ConstantsIgnoreRetainAndRelease)
{
    const CFIndex before = CFGetRetainCount(kCFNull);
    CFRetain(kCFNull);
    CFRelease(kCFNull);
    // One release more than the retains: a counted object would lose a reference here.
    CFRelease(kCFNull);
    EXPECT_EQ(CFGetRetainCount(kCFNull), before);
    EXPECT_EQ(CFGetTypeID(kCFNull), CFNullGetTypeID());
    CFRelease(nullptr); // ignored
}
