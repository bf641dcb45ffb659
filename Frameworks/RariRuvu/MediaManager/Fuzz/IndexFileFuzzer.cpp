// libFuzzer target: any bytes as a loop search index file. It is loaded as at the engine's start
// (header, then keys when accepted), searched with and without keywords, by category and not,
// and then one record is appended and flushed. Nothing may read outside what the file holds, a
// failure is a CException, and the append never lands in the header: a file that loaded is
// accepted again after the flush.

#include "CException.h"
#include "CIndexFile.h"
#include "FuzzScratchFile.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    const std::filesystem::path path = lwtest::writeFuzzScratchFile("index", bytes, size);
    if (path.empty())
        return 0;
    bool accepted = false;
    try {
        loop::CIndexFileRef index(new loop::CIndexFile(path.c_str(), false));
        index->readHeader();
        if (index->state() == loop::CIndexFileHeader::kStateRejected)
            return 0;
        accepted = true;
        index->readSearchKeys();
        loop::SearchResultsRef results(new loop::SearchResults());
        for (const bool byCategory : { false, true })
            index->search({}, {}, {}, 0, results, byCategory);
        if (!index->searchKeys().empty()) {
            const std::vector<loop::KeywordString> words { index->searchKeys().begin()->text };
            index->search(words, {}, rurize::CStringRef(new rurize::CString("a", kCFStringEncodingUTF8)), 60,
                results, true);
        }
        for (const auto& [name, info] : results->entries) {
            if (info.descriptorCount > loop::FileIndexInfo::kMaxDescriptors)
                std::abort();
            for (std::uint32_t i = 0; i < info.descriptorCount; ++i)
                (void)info.descriptorAt(long(i));
        }
        loop::FileIndexInfo info;
        info.setPath("/fuzz/new.aif");
        index->addFileInfo(info);
        index->addSearchKeys(info.fileID, { loop::KeywordEntry("Fuzz", 4) });
        index->flush();
    } catch (const rurize::CException&) {
        return 0;
    }
    if (accepted) {
        loop::CIndexFileRef again(new loop::CIndexFile(path.c_str(), false));
        again->readHeader();
        if (again->state() == loop::CIndexFileHeader::kStateRejected)
            std::abort();
    }
    return 0;
}
