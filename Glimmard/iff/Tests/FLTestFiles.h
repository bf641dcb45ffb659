#pragma once
// Whole reads for the tests' checks: a file on disk as bytes, and what an open file has left.

#include "FLfile.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fltest
{

inline std::string fileBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

inline std::string readAll(Glimmard::FLfile& file)
{
    std::string text;
    char piece[4096];
    std::int64_t got;
    while ((got = file.read(piece, sizeof piece)) > 0)
        text.append(piece, std::size_t(got));
    return text;
}

} // namespace fltest
