#include <CoreFoundation/CFScoped.h>

#include <CoreFoundation/CFString.h>
#include <CoreFoundation/CFUUID.h>
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace
{
std::string text(CFStringRef s)
{
    char buffer[128] = {};
    EXPECT_TRUE(CFStringGetCString(s, buffer, sizeof buffer, kCFStringEncodingUTF8));
    return buffer;
}
} // namespace

TEST(CFUUID, StringsRoundTripAsUppercase845412)
{
    const CFScoped<CFUUIDRef> owned(
        CFUUIDCreateFromString(nullptr, CFSTR("68753a44-4d6f-1226-9c60-0050e4c00067")));
    CFUUIDRef u = owned.get();
    ASSERT_NE(u, nullptr);
    CFUUIDBytes b = CFUUIDGetUUIDBytes(u);
    EXPECT_EQ(b.byte0, 0x68);
    EXPECT_EQ(b.byte5, 0x6F);
    EXPECT_EQ(b.byte15, 0x67);
    EXPECT_EQ(text(CFScoped<CFStringRef>(CFUUIDCreateString(nullptr, u)).get()),
        "68753A44-4D6F-1226-9C60-0050E4C00067");

    const CFScoped<CFUUIDRef> fromBytes(CFUUIDCreateWithBytes(nullptr, 0x68, 0x75, 0x3A, 0x44, 0x4D, 0x6F,
        0x12, 0x26, 0x9C, 0x60, 0x00, 0x50, 0xE4, 0xC0, 0x00, 0x67));
    const CFScoped<CFUUIDRef> fromStruct(CFUUIDCreateFromUUIDBytes(nullptr, b));
    EXPECT_NE(u, fromBytes.get());
    EXPECT_TRUE(CFEqual(u, fromBytes.get()));
    EXPECT_TRUE(CFEqual(u, fromStruct.get()));
    EXPECT_EQ(CFHash(u), CFHash(fromBytes.get()));
    EXPECT_EQ(CFGetTypeID(u), CFUUIDGetTypeID());
}

TEST(CFUUID, MalformedStringsAreRefused)
{
    const char* bad[] = {
        "",
        "68753A44-4D6F-1226-9C60-0050E4C0006", // short
        "68753A44-4D6F-1226-9C60-0050E4C000677", // long
        "68753A444D6F-1226-9C60-0050E4C000677", // hyphen moved
        "68753A44-4D6F-1226-9C60-0050E4C0006G", // not hex
        "{68753A44-4D6F-1226-9C60-0050E4C0006}",
        "68753A44 4D6F 1226 9C60 0050E4C00067",
    };
    for (const char* t : bad) {
        SCOPED_TRACE(t);
        const CFScoped<CFStringRef> s(CFStringCreateWithCString(nullptr, t, kCFStringEncodingUTF8));
        EXPECT_FALSE(CFScoped<CFUUIDRef>(CFUUIDCreateFromString(nullptr, s.get())));
    }
    EXPECT_EQ(CFUUIDCreateFromString(nullptr, nullptr), nullptr);
}

TEST(CFUUID, NewUUIDsAreDistinctVersion4)
{
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const CFScoped<CFUUIDRef> u(CFUUIDCreate(nullptr));
        const CFUUIDBytes b = CFUUIDGetUUIDBytes(u.get());
        EXPECT_EQ(b.byte6 >> 4, 4);
        EXPECT_EQ(b.byte8 & 0xC0, 0x80);
        seen.insert(text(CFScoped<CFStringRef>(CFUUIDCreateString(nullptr, u.get())).get()));
    }
    EXPECT_EQ(seen.size(), 200u);
}

TEST(CFUUID, ConstantUUIDsAreSharedAndImmortal)
{
    CFUUIDRef a
        = CFUUIDGetConstantUUIDWithBytes(nullptr, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
    CFUUIDRef b
        = CFUUIDGetConstantUUIDWithBytes(nullptr, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
    CFUUIDRef c
        = CFUUIDGetConstantUUIDWithBytes(nullptr, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 17);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    CFRelease(a);
    CFRelease(a);
    EXPECT_EQ(CFUUIDGetUUIDBytes(b).byte15, 16);
}
