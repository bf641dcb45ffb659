// libFuzzer target: any bytes as the listing of a folder beside a take, then the related-file
// scan of that folder for the take. Each line of the input is one entry: its first byte picks
// the kind (an empty file, a named pipe, a folder, a symbolic link to the take), the rest is the
// name, any bytes but '/' and NUL. The take carries an iXML family, so every audio-named entry
// that is not related by name is opened to compare families: pipes and folders among them. The
// scan may not throw, and every file it relates lies in the folder and is not the take.

#include "ArchiveFuzzFixtures.h"
#include "AudioFileUtilities.h"
#include "CException.h"
#include "CMediaManager.h"
#include "CRelatedFileFinder.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace
{

namespace fs = std::filesystem;

constexpr std::size_t kMaxEntries = 32;
constexpr std::size_t kMaxNameBytes = 200;

// The take: a short WAV file with an iXML chunk naming its family.
std::string takeBytes()
{
    const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><BWFXML><FILE_SET>"
                            "<FAMILY_UID>4F2A-1100</FAMILY_UID></FILE_SET></BWFXML>";
    std::string wav = fuzzfixtures::wavBytes(100);
    std::string chunk = "iXML";
    for (int i = 0; i < 4; ++i)
        chunk.push_back(char(std::uint32_t(xml.size()) >> (8 * i)));
    chunk += xml;
    if (xml.size() % 2)
        chunk.push_back('\0');
    wav += chunk;
    const std::uint32_t riffSize = std::uint32_t(wav.size() - 8);
    for (int i = 0; i < 4; ++i)
        wav[4 + i] = char(riffSize >> (8 * i));
    return wav;
}

struct Scene {
    fs::path folder;
    loop::CMediaManagerRef registry { new loop::CMediaManager() };
    loop::IMediaSourceRef take;

    Scene()
    {
        const std::string& fixtures = fuzzfixtures::Fixtures::shared().folder();
        if (fixtures.empty())
            return;
        folder = fs::path(fixtures) / "scan";
        std::error_code ec;
        fs::create_directory(folder, ec);
        std::ofstream(folder / "Take12_A.wav", std::ios::binary) << takeBytes();
        take = registry->findOrCreate(
            loop::fileURLOfFileSystemPath((folder / "Take12_A.wav").string(), false), {}, false);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    static Scene scene;
    if (!scene.take)
        return 0;
    const std::string input(reinterpret_cast<const char*>(bytes), size);
    std::vector<fs::path> made;
    for (std::size_t start = 0; start < input.size() && made.size() < kMaxEntries;) {
        std::size_t end = input.find('\n', start);
        if (end == std::string::npos)
            end = input.size();
        const std::string line = input.substr(start, end - start);
        start = end + 1;
        if (line.size() < 2)
            continue;
        const std::string name = line.substr(1, kMaxNameBytes);
        if (name == "." || name == ".." || name == "Take12_A.wav" || name.find('/') != std::string::npos
            || name.find('\0') != std::string::npos)
            continue;
        const fs::path entry = scene.folder / name;
        std::error_code ec;
        switch (std::uint8_t(line[0]) % 4) {
        case 0:
            std::ofstream(entry, std::ios::binary).flush();
            break;
        case 1:
            ::mkfifo(entry.c_str(), 0600);
            break;
        case 2:
            fs::create_directory(entry, ec);
            break;
        default:
            fs::create_symlink("Take12_A.wav", entry, ec);
            break;
        }
        made.push_back(entry);
    }

    loop::CRelatedFileFinder finder;
    try {
        // Over the registry's sources, as a report of a changed folder does: the take alone.
        finder.scanDirectoryForAllSources(loop::fileURLOfFileSystemPath(scene.folder.string(), true));
    } catch (const rurize::CException&) {
        std::abort(); // one entry may never end the scan
    }
    if (const auto related = finder.relatedFiles(scene.take)) {
        for (const CURLRef& url : *related) {
            const fs::path path = loop::fileSystemPathOf(url);
            struct stat st {
            };
            if (path.parent_path() != scene.folder || path.filename() == "Take12_A.wav"
                || ::lstat(path.c_str(), &st) != 0)
                std::abort();
        }
    }
    for (const fs::path& entry : made) {
        std::error_code ec;
        fs::remove_all(entry, ec);
    }
    return 0;
}
