// Profiles opened from bytes and files, checked on opening, and their tagged elements handed out
// raw and bounded by the caller's buffer.

#include <ColorSync/ColorSync.h>

#include "TestScratch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

namespace
{

// Writes v most significant byte first, the order ICC profiles use; b must already reach at + 3.
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    b[at] = uint8_t(v >> 24), b[at + 1] = uint8_t(v >> 16), b[at + 2] = uint8_t(v >> 8),
    b[at + 3] = uint8_t(v);
}

// A minimal display profile with one tag, 'gTRC', holding a curve of one 8.8 entry.
std::vector<uint8_t> oneTagProfile()
{
    // The curve data is 14 bytes; the final two zeros pad it to a multiple of four.
    const uint8_t curve[] = { 'c', 'u', 'r', 'v', 0, 0, 0, 0, 0, 0, 0, 1, 0x02, 0x33, 0, 0 };
    // Header, tag count, one 12-byte table entry and the padded curve: 128 + 4 + 12 + 16 = 160
    // bytes.
    std::vector<uint8_t> b(128 + 4 + 12 + sizeof curve, 0);
    put32(b, 0, uint32_t(b.size()));
    put32(b, 8, 0x02100000);
    std::memcpy(&b[12], "mntrRGB XYZ ", 12);
    std::memcpy(&b[36], "acsp", 4);
    put32(b, 68, 0x0000F6D6), put32(b, 72, 0x00010000), put32(b, 76, 0x0000D32D);
    put32(b, 128, 1);
    std::memcpy(&b[132], "gTRC", 4);
    // The data follows the table directly, at 128 + 4 + 12 = 144.
    put32(b, 136, 144);
    // The entry records the unpadded length, which is the size the tests expect back.
    put32(b, 140, 14);
    std::memcpy(&b[144], curve, sizeof curve);
    return b;
}

// Returns the profile, or null if opening left it unset, and puts the result code in error; the
// caller closes a non-null profile.
CMProfileRef openBytes(const std::vector<uint8_t>& bytes, CMError* error)
{
    CMProfileLocation location {};
    location.locType = cmBufferBasedProfile;
    location.buffer = bytes.data();
    location.size = UInt32(bytes.size());
    CMProfileRef profile = nullptr;
    *error = CMOpenProfile(&profile, &location);
    return profile;
}

} // namespace

TEST(ColorSync, ElementsComeOutRawAndBounded)
{
    CMError error;
    // The byte vector is a temporary that ends with this statement, so the reads below also
    // require the profile not to depend on the caller's buffer.
    CMProfileRef profile = openBytes(oneTagProfile(), &error);
    ASSERT_EQ(error, noErr);
    ASSERT_NE(profile, nullptr);

    Boolean found = 0;
    EXPECT_EQ(CMProfileElementExists(profile, 'gTRC', &found), noErr);
    EXPECT_TRUE(found);
    // A missing tag is an answer, not an error: the call succeeds and sets found to false.
    EXPECT_EQ(CMProfileElementExists(profile, 'rTRC', &found), noErr);
    EXPECT_FALSE(found);

    UInt32 size = 0;
    // A null buffer asks for the size alone.
    ASSERT_EQ(CMGetTaggedElement(profile, 'gTRC', &size, nullptr), noErr);
    EXPECT_EQ(size, 14u);
    // Four bytes beyond the element keep the 0xA5 fill, so a write past byte 14 shows up.
    std::vector<uint8_t> element(size + 4, 0xA5);
    // A separate variable keeps size at 14 for the full read below, whatever the failing call does
    // to its argument.
    UInt32 small = size - 1;
    EXPECT_EQ(CMGetTaggedElement(profile, 'gTRC', &small, element.data()), cmParameterError);
    EXPECT_EQ(element[0], 0xA5) << "a buffer too small is left alone";
    ASSERT_EQ(CMGetTaggedElement(profile, 'gTRC', &size, element.data()), noErr);
    EXPECT_EQ(std::vector<uint8_t>(element.begin(), element.begin() + 14),
        (std::vector<uint8_t> { 'c', 'u', 'r', 'v', 0, 0, 0, 0, 0, 0, 0, 1, 0x02, 0x33 }));
    EXPECT_EQ(element[14], 0xA5);
    EXPECT_EQ(CMGetTaggedElement(profile, 'bTRC', &size, nullptr), cmElementTagNotFound);
    EXPECT_EQ(CMCloseProfile(profile), noErr);
}

// Each damaged profile may be refused on opening or open and then fail to give out its tag; both
// outcomes pass.
TEST(ColorSync, DamagedProfilesDoNotOpen)
{
    const auto good = oneTagProfile();
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases;
    cases.push_back({ "empty", {} });
    cases.push_back({ "not a profile", std::vector<uint8_t>(200, 0x41) });
    // 100 bytes is less than the 128-byte header.
    cases.push_back({ "cut inside the header", std::vector<uint8_t>(good.begin(), good.begin() + 100) });
    auto pastEnd = good;
    put32(pastEnd, 136, 4000); // the tag's data beyond the profile
    cases.push_back({ "a tag past the end", pastEnd });
    auto hugeCount = good;
    // At 12 bytes an entry this count would need 0xC0000000 bytes of table, while the profile has
    // 160.
    put32(hugeCount, 128, 0x10000000);
    cases.push_back({ "a tag count beyond the data", hugeCount });
    for (const Case& c : cases) {
        CMError error = noErr;
        CMProfileRef profile = openBytes(c.bytes, &error);
        if (profile) {
            // Opened lazily: the damaged tag must still not come out.
            UInt32 size = 0;
            EXPECT_NE(CMGetTaggedElement(profile, 'gTRC', &size, nullptr), noErr) << c.what;
            CMCloseProfile(profile);
        } else {
            EXPECT_NE(error, noErr) << c.what;
        }
    }
}

TEST(ColorSync, ProfilesOpenFromFilesAndDisplaysWithoutOneAnswerNotFound)
{
    lwtest::ScratchDir scratch;
    const auto bytes = oneTagProfile();
    const std::string file = (scratch / "one.icc").string();
    // The temporary stream closes at the end of the statement, so the file is completely written
    // before it is opened below.
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    CMProfileLocation location {};
    location.locType = cmPathBasedProfile;
    location.path = file.c_str();
    CMProfileRef profile = nullptr;
    ASSERT_EQ(CMOpenProfile(&profile, &location), noErr);
    CMCloseProfile(profile);
    // profile still holds the closed reference, so the null check below proves that a failed open
    // resets it.
    location.path = "/nonexistent/profile.icc";
    EXPECT_EQ(CMOpenProfile(&profile, &location), cmProfileError);
    EXPECT_EQ(profile, nullptr);

    // The test runs without an X display.
    const char* display = std::getenv("DISPLAY");
    // Copied because unsetenv may invalidate the pointer from getenv.
    const std::string saved = display ? display : "";
    unsetenv("DISPLAY");
    EXPECT_EQ(CMGetProfileByAVID(0, &profile), cmProfileNotFound);
    EXPECT_EQ(profile, nullptr);
    // Puts the variable back for later tests; if it was unset at the start, it stays unset.
    if (display)
        setenv("DISPLAY", saved.c_str(), 1);
}
