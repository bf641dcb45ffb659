/*
 * Keeps a list of endpoint records in a text file under the user's data folder, one line per
 * record and six tab-separated fields per line. load reads the whole file and hands it to parse,
 * which passes over a line it can't accept and goes on with the next; save turns the records into
 * text with format and replaces the file's contents. parse and format share one field check, so
 * text that would break the line structure is neither taken in nor written out.
 */
#include <CoreMIDI/MIDIKnownEndpoints.h>

#include <CoreFoundation/FileReplacement.h>
#include <CoreFoundation/ProgramName.h>
#include <CoreFoundation/XDGFolders.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace knownendpoints
{
namespace
{

// An empty field passes; parse and format test for an empty full name themselves.
bool clean(std::string_view field)
{
    if (field.size() > kMaxFieldBytes)
        return false;
    for (char c : field)
        if (c == '\t' || c == '\n' || c == '\r' || c == '\0')
            return false;
    return true;
}

} // namespace

std::vector<Record> parse(std::string_view text)
{
    std::vector<Record> records;
    std::size_t at = 0;
    // When the last line has no newline, at ends up one past the size, which ends the loop too.
    while (at < text.size() && records.size() < kMaxRecords) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = text.substr(at, end - at);
        at = end + 1;
        // Six fields need exactly five tabs, and empty fields count: "s\t7\t\t\tA\tB:A" has an
        // empty device and entity.
        if (std::count(line.begin(), line.end(), '\t') != 5)
            continue;
        std::string_view fields[6];
        std::size_t from = 0;
        for (std::string_view& field : fields) {
            const std::size_t tab = line.find('\t', from);
            field = line.substr(from, tab == std::string_view::npos ? std::string_view::npos : tab - from);
            from = tab == std::string_view::npos ? line.size() : tab + 1;
        }
        if (fields[0] != "s" && fields[0] != "d")
            continue;
        MIDIUniqueID id = 0;
        const auto parsed = std::from_chars(fields[1].data(), fields[1].data() + fields[1].size(), id);
        // The number must fill the field: "12x" stops at the x and drops the line.
        if (parsed.ec != std::errc() || parsed.ptr != fields[1].data() + fields[1].size() || id == 0
            || id == -1)
            continue;
        bool ok = true;
        for (const std::string_view& f : fields)
            ok = ok && clean(f);
        if (!ok || fields[5].empty())
            continue;
        records.push_back({ fields[0] == "s", id, std::string(fields[2]), std::string(fields[3]),
            std::string(fields[4]), std::string(fields[5]) });
    }
    return records;
}

std::string format(const std::vector<Record>& records)
{
    std::string out;
    for (const Record& r : records) {
        if (!clean(r.device) || !clean(r.entity) || !clean(r.name) || !clean(r.fullName)
            || r.fullName.empty())
            continue;
        out += r.source ? "s\t" : "d\t";
        out += std::to_string(r.uniqueID) + "\t" + r.device + "\t" + r.entity + "\t" + r.name + "\t"
            + r.fullName + "\n";
    }
    return out;
}

std::string path()
{
    return xdg::dataHome() + "/" + program::folderName() + "/MIDIEndpoints.txt";
}

std::vector<Record> load()
{
    std::error_code ec;
    const auto size = std::filesystem::file_size(path(), ec);
    // A file that doesn't exist sets ec and gives an empty list; the size is checked before
    // anything is read into memory.
    if (ec || size > kMaxFileBytes)
        return {};
    std::ifstream in(path(), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return parse(text);
}

bool save(const std::vector<Record>& records)
{
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path()).parent_path(), ec);
    const std::string text = format(records);
    return filereplace::replaceContents(path(), text.data(), text.size(), 0600).saved();
}

} // namespace knownendpoints
