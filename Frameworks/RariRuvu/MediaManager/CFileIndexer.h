#pragma once
// loop::CFileIndexer: turns one audio or movie file into an index record and its search keys. It
// reads the loop description the file carries and matches the file's folder and file names
// against the keyword vocabulary of "Keyword Dictionary" ("Instrument Types", "Genres",
// "Descriptors"). Made once by the search engine; the vocabulary never changes afterwards, so
// lookups from any thread need no lock.

#include "CIndexFile.h"
#include "CSharedObject.h"
#include "CSharedObjectRef.h"
#include "IFileParser.h"
#include "IndexSyncState.h"
#include "SearchIndexTypes.h"

#include <CoreFoundation/CFDictionary.h>

#include <map>
#include <string>
#include <vector>

namespace loop
{

// The six numeric words of a record (offsets 16 to 39).
struct LoopValues {
    float tempo = -1.0f;
    std::int32_t rootNote = 0;
    std::int32_t lengthInQuarterNotes = -1;
    std::uint32_t beatCountMismatch = 0;
    std::uint32_t noTransients = 0;
    std::uint32_t noCategories = 0;
};

class CFileIndexer : public rurize::CSharedObject
{
public:
    // The largest keyword dictionary read.
    static constexpr std::size_t kMaxKeywordDictionaryBytes = 16u << 20;

    // The main bundle's "Keyword Dictionary" (none: an empty vocabulary).
    CFileIndexer();
    // The property list at dictionaryPath (tests and tools bring their own).
    explicit CFileIndexer(const std::string& dictionaryPath);
    ~CFileIndexer() noexcept(false) override = default;

    // Indexes path into state.index: fileID 0 appends a new record, another rewrites that one.
    // A file whose description cannot be read is left out (its old record stays).
    void indexFile(const char* path, IndexSyncState& state, int fileID);
    // As above, for a file whose node type the caller has just found (-1: find it here).
    void indexFile(const char* path, IndexSyncState& state, int fileID, int nodeType);
    // Fills keywords (with category data), values and basic; answers whether the file has
    // category data. Throws what the file layer throws.
    bool readFileKeywords(const char* path, KeywordSet& keywords, LoopValues& values, BasicInfo& basic);
    void addPhraseKeywords(const std::string& phrase, KeywordSet& keywords) const;
    std::vector<std::string> lookupBaseName(const std::string& phrase) const;
    bool lookupKeyword(const char* text, KeywordEntry& out) const;
    bool lookupKeywordIgnoringCase(const char* text, KeywordEntry& out) const;
    int storeFileInfo(FileIndexInfo& info, IndexSyncState& state, int fileID);
    void addSearchKeys(int fileID, const KeywordSet& keywords, CIndexFile& index);

    // "Funky Beat 01" -> "Funky Beat"; "Beat12" and "12 Bars" stay.
    static std::string trimTrailingNumber(const std::string& phrase);

    // The vocabulary lists, each sorted by text.
    const std::vector<std::vector<KeywordEntry>>& vocabulary() const { return m_vocabulary; }

private:
    void loadKeywordDictionary(CFDictionaryRef dictionary);
    void loadKeywordDictionaryAt(const std::string& path);
    void loadAdditionalData();
    void addPathKeywords(const std::string& path, const CIndexFile& index, KeywordSet& keywords) const;

    std::vector<std::vector<KeywordEntry>> m_vocabulary;
    std::multimap<KeywordString, KeywordString> m_additionalData;
};

using CFileIndexerRef = rurize::CSharedObjectRef<CFileIndexer>;

} // namespace loop
