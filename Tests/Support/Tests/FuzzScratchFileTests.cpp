#include "FuzzScratchFile.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>

namespace
{

namespace fs = std::filesystem;

std::string contentsOf(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

fs::path write(const std::string& name, const std::string& bytes)
{
    return lwtest::writeFuzzScratchFile(
        name, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

// A reader that resolves the path it is given must land on the input itself: an anonymous memory
// file resolves to a deleted name that no longer opens.
TEST(FuzzScratchFile, PathResolvesToTheInputItself)
{
    const fs::path path = write("input.aif", "FORM");
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(fs::canonical(path), fs::canonical(lwtest::fuzzScratchFolder()) / "input.aif");
    EXPECT_TRUE(fs::is_regular_file(path));
    EXPECT_EQ(contentsOf(path), "FORM");
}

// Each input replaces the last one under its name whole, shorter or empty; other names stay.
TEST(FuzzScratchFile, EachInputReplacesTheLastUnderItsName)
{
    const std::string zeros("\0\0\0", 3);
    const struct {
        const char* name;
        std::string bytes;
    } inputs[]
        = { { "a", "a long first input" }, { "b", "other" }, { "a", "short" }, { "a", zeros }, { "a", "" } };
    for (const auto& input : inputs) {
        SCOPED_TRACE(std::string(input.name) + " <- " + std::to_string(input.bytes.size()) + " bytes");
        const fs::path path = write(input.name, input.bytes);
        ASSERT_FALSE(path.empty());
        EXPECT_EQ(path.parent_path(), lwtest::fuzzScratchFolder());
        EXPECT_EQ(contentsOf(path), input.bytes);
    }
    EXPECT_EQ(contentsOf(lwtest::fuzzScratchFolder() / "b"), "other");
}

// An input asks for its file: as it is, or with a hole (no blocks) between its two parts, so that
// what the file claims may lie far beyond what was written.
TEST(FuzzScratchFile, TheShapeByteAsksForAHoleBetweenTheTwoParts)
{
    auto le32 = [](std::uint32_t v) {
        return std::string { char(v), char(v >> 8), char(v >> 16), char(v >> 24) };
    };
    const std::string zeros3("\0\0\0", 3);
    const struct {
        const char* what;
        std::string input;
        bool shaped;
        std::string before, after; // the file's bytes before and after the hole
        std::uint64_t hole;
    } cases[] = {
        { "plain", std::string(1, '\0') + "abcd", true, "abcd", "", 0 },
        { "plain, empty", std::string(1, '\0'), true, "", "", 0 },
        { "a hole inside", "\x01" + le32(2) + le32(1) + "abcd", true, "ab", "cd", 1024 },
        { "the split taken modulo", "\x07" + le32(7) + le32(1) + "abcd", true, "ab", "cd", 1024 },
        { "a hole first", "\x01" + le32(0) + le32(2) + "abcd", true, "", "abcd", 2048 },
        { "a hole last", "\x01" + le32(4) + le32(1) + "abcd", true, "abcd", "", 1024 },
        { "a hole of 64 GiB at most", "\xff" + le32(1) + le32(0xffffffff) + "ab", true, "a", "b",
            64ull << 30 },
        { "no hole asked", "\x01" + le32(1) + le32(0) + zeros3, true, std::string(1, '\0'),
            std::string(2, '\0'), 0 },
        { "too short for its shape", "\x01" + le32(1) + "abc", false, "", "", 0 },
        { "empty", "", false, "", "", 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        lwtest::FuzzFileShape shape;
        const bool shaped = lwtest::FuzzFileShape::read(
            reinterpret_cast<const std::uint8_t*>(c.input.data()), c.input.size(), shape);
        ASSERT_EQ(shaped, c.shaped);
        if (!shaped)
            continue;
        const fs::path path = lwtest::writeFuzzScratchFile("shaped", shape);
        ASSERT_FALSE(path.empty());
        const std::uint64_t size = c.before.size() + c.hole + c.after.size();
        EXPECT_EQ(fs::file_size(path), size);
        std::ifstream in(path, std::ios::binary);
        std::string before(c.before.size(), '?'), after(c.after.size(), '?');
        in.read(before.data(), std::streamsize(before.size()));
        in.seekg(std::streamoff(c.before.size() + c.hole));
        in.read(after.data(), std::streamsize(after.size()));
        EXPECT_EQ(before, c.before);
        EXPECT_EQ(after, c.after);
        if (c.hole >= (1u << 20)) {
            struct stat facts {
            };
            ASSERT_EQ(::stat(path.c_str(), &facts), 0);
            EXPECT_LT(std::uint64_t(facts.st_blocks) * 512, 1u << 20) << "the hole holds blocks";
        }
    }
}

// A fuzzer is started again and again: the process's folder, a static, goes with what it holds
// when the process exits.
TEST(FuzzScratchFile, FolderGoesWithItsInputsWhenReleased)
{
    fs::path path;
    {
        const lwtest::detail::FuzzScratchFolder folder;
        path = folder.path;
        ASSERT_FALSE(path.empty());
        EXPECT_NE(path, lwtest::fuzzScratchFolder());
        std::ofstream(path / "input") << "bytes";
        ASSERT_TRUE(fs::exists(path / "input"));
    }
    EXPECT_FALSE(fs::exists(path));
}

} // namespace
