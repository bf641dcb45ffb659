#pragma once
// What the archive fuzz targets of this folder share: a folder of this process holding the files
// an archive may name (a short WAV file, a named pipe, a folder, a symbolic link, a name that is
// not UTF-8, an empty file), in the process's fuzz scratch folder. Inputs name them as
// "file://@FIXTURES@/<name>": the token becomes the folder's path before the input is read, so a corpus kept
// as XML archives reaches real files wherever the fuzzer runs. Anything else an input names is read as it is.

#include <FuzzScratchFile.h>

#include <QByteArray>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fuzzfixtures
{

// A 16-bit mono WAV file of frames frames at 8 kHz, a ramp.
inline std::string wavBytes(std::uint32_t frames)
{
    std::string out;
    const auto le = [&](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out.push_back(char(value >> (8 * i)));
    };
    out += "RIFF";
    le(36 + frames * 2, 4);
    out += "WAVEfmt ";
    le(16, 4);
    le(1, 2); // PCM
    le(1, 2); // channels
    le(8000, 4);
    le(16000, 4);
    le(2, 2);
    le(16, 2);
    out += "data";
    le(frames * 2, 4);
    for (std::uint32_t i = 0; i < frames; ++i)
        le(std::uint16_t(std::int16_t(i * 37 - 16000)), 2);
    return out;
}

class Fixtures
{
public:
    static const Fixtures& shared()
    {
        static const Fixtures fixtures;
        return fixtures;
    }

    // Empty when the folder could not be made.
    const std::string& folder() const { return m_folder; }

    // The input with every "@FIXTURES@" made the folder's path.
    QByteArray resolve(const std::uint8_t* data, std::size_t size) const
    {
        QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
        return input.replace("@FIXTURES@", QByteArray::fromStdString(m_folder));
    }

private:
    Fixtures()
    {
        namespace fs = std::filesystem;
        std::error_code ec;
        const fs::path& scratch = lwtest::fuzzScratchFolder();
        if (scratch.empty() || !fs::create_directory(scratch / "fixtures", ec))
            return;
        m_folder = (scratch / "fixtures").string();
        const fs::path folder = m_folder;
        std::ofstream(folder / "Loop.wav", std::ios::binary) << wavBytes(1000);
        std::ofstream(folder / "Caf\xE9.wav", std::ios::binary) << wavBytes(300);
        std::ofstream(folder / "Empty.wav", std::ios::binary).flush();
        fs::create_directory(folder / "Folder.wav", ec);
        fs::create_symlink("Loop.wav", folder / "Link.wav", ec);
        ::mkfifo((folder / "Pipe.wav").c_str(), 0600);
    }
    std::string m_folder;
};

} // namespace fuzzfixtures
