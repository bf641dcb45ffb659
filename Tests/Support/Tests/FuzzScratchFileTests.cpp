#include "FuzzScratchFile.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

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
