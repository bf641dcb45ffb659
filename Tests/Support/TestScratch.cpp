/*
 * Gives a test a uniquely named folder that is deleted with its contents when the object goes, and
 * reads files back as raw bytes.
 */
#include "TestScratch.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <system_error>

namespace lwtest
{

ScratchDir::ScratchDir()
{
    std::filesystem::path base = std::filesystem::temp_directory_path();
    if (const char* s = std::getenv("LW_TEST_SCRATCH"))
        base = s;
    std::filesystem::create_directories(base);
    // mkdtemp replaces the six X characters in place, so it needs this writable string, which then
    // holds the real path.
    std::string pattern = (base / "scratch-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create scratch folder under " + base.string());
    m_path = pattern;
}

ScratchDir::~ScratchDir()
{
    // With an error code, remove_all does not throw on a failed removal; an exception leaving a
    // destructor would end the program.
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace lwtest
