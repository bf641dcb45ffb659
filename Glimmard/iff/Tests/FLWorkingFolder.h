#pragma once
// Makes a folder the working directory for the life of the object, so that relative names in a
// test (plain paths, command lines) land there.

#include <filesystem>

class FLWorkingFolder
{
public:
    explicit FLWorkingFolder(const std::filesystem::path& folder)
        : m_previous(std::filesystem::current_path())
    {
        std::filesystem::current_path(folder);
    }
    ~FLWorkingFolder() { std::filesystem::current_path(m_previous); }
    FLWorkingFolder(const FLWorkingFolder&) = delete;
    FLWorkingFolder& operator=(const FLWorkingFolder&) = delete;

private:
    std::filesystem::path m_previous;
};
