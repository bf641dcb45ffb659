/*
 * Derives the program's folder name, identifiers, URNs and environment variable names from the
 * single LW_PROGRAM_NAME macro. The name and its lower-case form are built once, on first use, and
 * returned by reference.
 */
#include <CoreFoundation/ProgramName.h>

#include <cctype>
#include <cstdlib>

namespace program
{

const std::string& name()
{
    static const std::string kName = LW_PROGRAM_NAME;
    return kName;
}

const std::string& folderName()
{
    static const std::string kFolder = [] {
        std::string lower = name();
        for (char& c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return lower;
    }();
    return kFolder;
}

std::string identifier(std::string_view suffix)
{
    return "org." + folderName() + "." + std::string(suffix);
}

std::string urn(std::string_view suffix)
{
    return "urn:" + folderName() + ":" + std::string(suffix);
}

const char* environment(std::string_view suffix)
{
    std::string upper = name();
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The program's own variable wins over the LW_ one even when set to an empty string, since
    // only null falls through.
    if (const char* value = std::getenv((upper + "_" + std::string(suffix)).c_str()))
        return value;
    return std::getenv(("LW_" + std::string(suffix)).c_str());
}

} // namespace program
