/*
 * Turns sound files into index records and search keywords. Construction loads the keyword
 * dictionary into sorted lists, and the lookups depend on that order. indexFile() then has
 * readFileKeywords() take loop values and categories from the file's own metadata, adds keywords
 * found in the path where they are wanted, and writes the record followed by its search keys. Path
 * text is matched in several cuts: whole components, single words and neighbouring pairs. A file
 * that raises while it is read is skipped without ending the run.
 */
#include "CFileIndexer.h"

#include "AudioFileUtilities.h"
#include "CException.h"
#include "IFile.h"
#include "NodeTypesHelper.h"
#include <CoreFoundation/CFStringUTF8.h>

#include <CoreFoundation/CFArray.h>
#include <CoreFoundation/CFBundle.h>
#include <CoreFoundation/CFData.h>
#include <CoreFoundation/CFPropertyList.h>
#include <CoreFoundation/CFScoped.h>
#include <CoreFoundation/CFURL.h>
#include <CoreFoundation/PropertyListReading.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <strings.h>
#include <unistd.h>

namespace loop
{

namespace
{

// Anything but a string, null included, becomes empty text, so callers can pass unchecked
// dictionary values.
std::string textOf(CFTypeRef value, bool lossy)
{
    if (!value || CFGetTypeID(value) != CFStringGetTypeID())
        return {};
    const CFStringRef s = static_cast<CFStringRef>(value);
    return lossy ? rurize::utf8Of(s) : rurize::cStringOf(s);
}

// The items are borrowed from the array and must not outlive it. A value that is not an array
// gives no items rather than an error.
std::vector<CFTypeRef> arrayItems(CFTypeRef value)
{
    std::vector<CFTypeRef> items;
    if (!value || CFGetTypeID(value) != CFArrayGetTypeID())
        return items;
    const CFArrayRef array = static_cast<CFArrayRef>(value);
    for (CFIndex i = 0; i < CFArrayGetCount(array); ++i)
        items.push_back(CFArrayGetValueAtIndex(array, i));
    return items;
}

// lookupKeywordIgnoringCase() searches by halving, so a list must be sorted before it joins the
// vocabulary. Equal entries keep the order in which they were added.
void sortList(std::vector<KeywordEntry>& list)
{
    std::stable_sort(list.begin(), list.end());
}

// UTF-8 characters, not bytes.
std::size_t characterCount(const std::string& text)
{
    // Bytes of the form 10xxxxxx continue a character and are not counted. The two bytes C3 A9 of
    // an accented e count as one, because only C3 passes the test.
    return std::size_t(
        std::count_if(text.begin(), text.end(), [](char c) { return (std::uint8_t(c) & 0xC0) != 0x80; }));
}

} // namespace

CFileIndexer::CFileIndexer()
{
    if (CFBundleRef bundle = CFBundleGetMainBundle()) {
        CFScoped<CFURLRef> url(
            CFBundleCopyResourceURL(bundle, CFSTR("Keyword Dictionary"), CFSTR("plist"), nullptr));
        UInt8 path[4096];
        // A path that does not fit the buffer makes the call fail, and the vocabulary is then left
        // empty.
        if (url && CFURLGetFileSystemRepresentation(url.get(), true, path, sizeof path))
            loadKeywordDictionaryAt(reinterpret_cast<const char*>(path));
    }
    loadAdditionalData();
}

CFileIndexer::CFileIndexer(const std::string& dictionaryPath)
{
    loadKeywordDictionaryAt(dictionaryPath);
    loadAdditionalData();
}

void CFileIndexer::loadKeywordDictionaryAt(const std::string& path)
{
    // No dictionary at all is an empty vocabulary; one that does not read is an error.
    if (::access(path.c_str(), F_OK) != 0)
        return;
    const CFScoped<CFPropertyListRef> plist(
        plistio::createFromFile(path.c_str(), kMaxKeywordDictionaryBytes, CFDictionaryGetTypeID()));
    if (!plist)
        rurize::CParamException("\"Keyword Dictionary\" at '%s' is not a dictionary", path.c_str()).raise();
    loadKeywordDictionary(static_cast<CFDictionaryRef>(plist.get()));
}

void CFileIndexer::loadKeywordDictionary(CFDictionaryRef dictionary)
{
    const CFIndex count = CFDictionaryGetCount(dictionary);
    std::vector<const void*> keys(static_cast<std::size_t>(count));
    std::vector<const void*> values(static_cast<std::size_t>(count));
    // Keys and values come back matched by position, but in no defined order.
    CFDictionaryGetKeysAndValues(dictionary, keys.data(), values.data());
    // A fixed order of the lists: by key.
    std::vector<std::pair<std::string, CFTypeRef>> lists;
    for (CFIndex i = 0; i < count; ++i)
        lists.emplace_back(textOf(static_cast<CFTypeRef>(keys[std::size_t(i)]), true),
            static_cast<CFTypeRef>(values[std::size_t(i)]));
    // The order matters beyond tidiness, because the lookups answer from the first list that
    // matches. Descriptors come before Genres and those before Instrument Types, so a word in both
    // of the first two is found as a descriptor.
    std::sort(lists.begin(), lists.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    for (const auto& [key, value] : lists) {
        std::vector<KeywordEntry> list;
        if (key == "Instrument Types") {
            // A value of the wrong type adds no list at all here, whereas the other two keys would
            // add an empty one.
            if (!value || CFGetTypeID(value) != CFDictionaryGetTypeID())
                continue;
            const CFDictionaryRef types = static_cast<CFDictionaryRef>(value);
            const CFIndex n = CFDictionaryGetCount(types);
            std::vector<const void*> typeKeys(static_cast<std::size_t>(n));
            std::vector<const void*> typeValues(static_cast<std::size_t>(n));
            CFDictionaryGetKeysAndValues(types, typeKeys.data(), typeValues.data());
            std::vector<std::pair<std::string, CFTypeRef>> ordered;
            for (CFIndex i = 0; i < n; ++i)
                ordered.emplace_back(textOf(static_cast<CFTypeRef>(typeKeys[std::size_t(i)]), true),
                    static_cast<CFTypeRef>(typeValues[std::size_t(i)]));
            std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
                return ::strcasecmp(a.first.c_str(), b.first.c_str()) < 0;
            });
            for (const auto& [typeName, instruments] : ordered) {
                const KeywordEntry type(typeName, KeywordEntry::kInstrumentType);
                list.push_back(type);
                // A type may name one instrument as a plain string or several as an array.
                // arrayItems() gives nothing for a string, so just one of the two forms adds
                // entries.
                if (instruments && CFGetTypeID(instruments) == CFStringGetTypeID())
                    list.emplace_back(textOf(instruments, true), KeywordEntry::kInstrument, &type);
                for (CFTypeRef item : arrayItems(instruments))
                    list.emplace_back(textOf(item, true), KeywordEntry::kInstrument, &type);
            }
        } else if (key == "Genres") {
            for (CFTypeRef item : arrayItems(value))
                list.emplace_back(textOf(item, false), KeywordEntry::kGenre);
        } else if (key == "Descriptors") {
            for (CFTypeRef item : arrayItems(value)) {
                const std::string pair = textOf(item, false);
                // Only the first slash divides the pair: "A/B" gives the descriptors "A" and "B",
                // while "A/B/C" would give "A" and "B/C".
                const std::size_t slash = pair.find('/');
                if (slash == std::string::npos)
                    rurize::CParamException("descriptor pair without '/': %s", pair.c_str()).raise();
                list.emplace_back(pair.substr(0, slash), KeywordEntry::kDescriptor);
                list.emplace_back(pair.substr(slash + 1), KeywordEntry::kDescriptor);
            }
        } else {
            rurize::CParamException("got invalid key = %s", key.c_str()).raise();
        }
        sortList(list);
        m_vocabulary.push_back(std::move(list));
    }
}

// The enciphered name table is not ours to read: the additional data stays empty.
void CFileIndexer::loadAdditionalData() { }

// Cuts at the last run of digits, provided a space stands before it and text before that. "Funk
// 02" becomes "Funk"; "Beat 12 alt" becomes "Beat", since the scan passes over whatever follows
// the digits. "Beat12", "12" and " 12" come back unchanged.
std::string CFileIndexer::trimTrailingNumber(const std::string& phrase)
{
    std::size_t i = phrase.size();
    while (i > 0 && !(phrase[i - 1] >= '0' && phrase[i - 1] <= '9'))
        --i;
    if (i == 0)
        return phrase;
    while (i > 0 && phrase[i - 1] >= '0' && phrase[i - 1] <= '9')
        --i;
    if (i == 0 || phrase[i - 1] != ' ')
        return phrase;
    while (i > 0 && phrase[i - 1] == ' ')
        --i;
    if (i == 0)
        return phrase;
    return phrase.substr(0, i);
}

std::vector<std::string> CFileIndexer::lookupBaseName(const std::string& phrase) const
{
    const std::string trimmed = trimTrailingNumber(phrase);
    const KeywordString name(trimmed);
    std::vector<std::string> texts;
    const auto [begin, end] = m_additionalData.equal_range(name);
    for (auto it = begin; it != end; ++it)
        texts.emplace_back(it->second.c_str());
    // The answer is never empty: without a table entry, the trimmed phrase stands for itself.
    if (texts.empty())
        texts.push_back(trimmed);
    return texts;
}

// Compares with every entry in turn and needs no sorted order. Null counts as empty text, and out
// is left alone when nothing matches.
bool CFileIndexer::lookupKeyword(const char* text, KeywordEntry& out) const
{
    const KeywordString wanted(text ? text : "");
    for (const auto& list : m_vocabulary) {
        for (const KeywordEntry& entry : list) {
            if (entry.text == wanted) {
                out = entry;
                return true;
            }
        }
    }
    return false;
}

bool CFileIndexer::lookupKeywordIgnoringCase(const char* text, KeywordEntry& out) const
{
    KeywordEntry probe;
    probe.text.assign(text ? text : "");
    for (const auto& list : m_vocabulary) {
        // lower_bound answers the first entry not less than the probe, which may be a different
        // word, so the text is compared again. The entries' sort order has to agree with
        // compareIgnoringCase(), or words that are present would be missed.
        const auto it = std::lower_bound(list.begin(), list.end(), probe);
        if (it != list.end() && compareIgnoringCase(it->text.c_str(), probe.text.c_str()) == 0) {
            out = *it;
            return true;
        }
    }
    return false;
}

void CFileIndexer::addPhraseKeywords(const std::string& phrase, KeywordSet& keywords) const
{
    for (const std::string& text : lookupBaseName(phrase)) {
        KeywordEntry found;
        if (!lookupKeywordIgnoringCase(text.c_str(), found))
            continue;
        keywords.insert(found);
        // An instrument brings its type along, so that a search for the type finds the file too.
        if (found.parent.isPresent())
            keywords.insert(KeywordEntry(found.parent.c_str(), KeywordEntry::kInstrumentType));
    }
}

void CFileIndexer::addPathKeywords(
    const std::string& path, const CIndexFile& index, KeywordSet& keywords) const
{
    std::string rest = path;
    const std::size_t slash = rest.rfind('/');
    const std::size_t dot = rest.rfind('.');
    // A dot counts as the start of an extension only after the last slash; "/Loops.v2/Bass" keeps
    // its full text.
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        rest.resize(dot);
    const std::string root = index.rootDirectory();
    // The folders above the index root say nothing about a single file, so they are cut off,
    // ignoring case. With root "/Loops", "/Loops/Funk Bass 01.wav" is down to "/Funk Bass 01"
    // here.
    if (!root.empty() && rest.size() >= root.size()
        && ::strncasecmp(rest.c_str(), root.c_str(), root.size()) == 0)
        rest.erase(0, root.size());

    std::size_t start = 0;
    // The leading slash yields an empty first component, which the length test below discards.
    // After the last component, start is one past the size and the loop ends.
    while (start <= rest.size()) {
        std::size_t end = rest.find('/', start);
        if (end == std::string::npos)
            end = rest.size();
        const std::string component = rest.substr(start, end - start);
        start = end + 1;
        if (characterCount(component) <= 2)
            continue;
        // For "Funk Bass 01" the whole component is looked up as "Funk Bass", then the words
        // "Funk", "Bass" and "01", then the pairs "Funk Bass" and "Bass 01", the latter trimmed to
        // "Bass".
        addPhraseKeywords(component, keywords);
        std::vector<std::string> words;
        std::size_t from = 0;
        for (;;) {
            const std::size_t space = component.find(' ', from);
            words.push_back(
                component.substr(from, space == std::string::npos ? std::string::npos : space - from));
            if (space == std::string::npos)
                break;
            from = space + 1;
        }
        if (words.size() <= 1)
            continue;
        // Double spaces leave empty words in the list; this test drops them along with single
        // letters.
        for (const std::string& word : words)
            if (characterCount(word) > 1)
                addPhraseKeywords(word, keywords);
        for (std::size_t i = 0; i + 1 < words.size(); ++i)
            addPhraseKeywords(words[i] + " " + words[i + 1], keywords);
    }
}

// Answers whether the file carries categories. When it answers false, values and basic are filled
// all the same and only keywords is left untouched; a file without a usable format raises.
bool CFileIndexer::readFileKeywords(
    const char* path, KeywordSet& keywords, LoopValues& values, BasicInfo& basic)
{
    if (!path)
        rurize::raiseNullPointer("path");
    const IFileRef file = IFile::create(fileURLOfFileSystemPath(path, false), false, false);
    const IFileParserRef& parser = file->parser();
    if (!parser)
        rurize::raiseNullPointer("parser");
    parser->parse(kParseBasicInfo | kParseLength | kParseCategories | kParseHasTransients);

    FormatInfo format;
    parser->getFormatInfo(format);
    const double sampleRate = format.description.mSampleRate;
    // Written as a negation so that a NaN rate is refused as well, before it is divided by below.
    if (!(sampleRate > 0))
        rurize::CParamException("no valid format in '%s'", path).raise();
    const long quarterNotes = parser->lengthInQuarterNotes();
    const std::uint64_t frames = parser->lengthInFrames();
    parser->getBasicInfo(basic);

    values.rootNote = parser->rootNote();
    values.lengthInQuarterNotes = std::int32_t(quarterNotes);
    // -1 stands for no tempo and remains for one shots and for files without frames.
    values.tempo = -1.0f;
    if (parser->loopType() != BasicInfo::kOneShot && frames > 0) {
        // Beats times 60 over seconds gives beats per minute: 8 quarter notes in 176400 frames at
        // 44100 Hz are 480 / 4 = 120.
        const float beats = float(double(quarterNotes) * 60.0);
        const float seconds = float(double(frames) / sampleRate);
        const float tempo = beats / seconds;
        // A file of no length has no loop timing rather than an infinite tempo.
        if (std::isfinite(tempo))
            values.tempo = tempo;
    }
    values.beatCountMismatch = quarterNotes != long(parser->fileBeatCount()) ? 1 : 0;
    values.noTransients = parser->hasTransients() ? 0 : 1;
    values.noCategories = parser->hasCategories() ? 0 : 1;
    // The loop values are complete by this point, so the caller can still store them for a file
    // without categories.
    if (!parser->hasCategories())
        return false;

    CategoryPair category;
    TextField genre;
    std::vector<IFileParser::Descriptor> descriptors;
    parser->getCategory(category);
    parser->getGenre(genre);
    parser->getDescriptors(descriptors);
    // The first half of the pair is the instrument type and the second the instrument, which is
    // entered with that type as its parent.
    const KeywordEntry type(textOfField(category[0]), KeywordEntry::kInstrumentType);
    keywords.insert(type);
    keywords.insert(KeywordEntry(textOfField(category[1]), KeywordEntry::kInstrument, &type));
    keywords.insert(KeywordEntry(textOfField(genre), KeywordEntry::kGenre));
    for (const IFileParser::Descriptor& d : descriptors)
        keywords.insert(KeywordEntry(textOfField(d), KeywordEntry::kDescriptor));
    return true;
}

int CFileIndexer::storeFileInfo(FileIndexInfo& info, IndexSyncState& state, int fileID)
{
    // An ID of 0 marks a file that is new to the index, which then assigns one. Any other ID has
    // its record overwritten in place.
    if (fileID != 0) {
        info.fileID = fileID;
        state.index->writeFileInfo(fileID, info);
        return fileID;
    }
    return state.index->addFileInfo(info);
}

void CFileIndexer::addSearchKeys(int fileID, const KeywordSet& keywords, CIndexFile& index)
{
    index.addSearchKeys(fileID, keywords);
}

void CFileIndexer::indexFile(const char* path, IndexSyncState& state, int fileID)
{
    indexFile(path, state, fileID, -1);
}

void CFileIndexer::indexFile(const char* path, IndexSyncState& state, int fileID, int nodeType)
{
    if (!path)
        rurize::raiseNullPointer("path");
    if (!state.index)
        rurize::raiseNullPointer("index");
    CIndexFile& index = *state.index;
    const NodeType type
        = nodeType != kNodeTypeUnknown ? NodeType(nodeType) : NodeTypesHelper::getNodeType(path);
    KeywordSet keywords;
    LoopValues values;
    BasicInfo basic;
    // These values stay for the types that are recorded without being read; for the others,
    // readFileKeywords() replaces them with the file's own.
    basic.timeSignatureNumerator = 4;
    basic.timeSignatureDenominator = 4;
    basic.scaleType = 3;
    // Clears the old keys so that words the file no longer has do not linger. It happens before
    // the file is read, so a known file that turns out unreadable is left without keys.
    if (fileID != 0)
        index.removeSearchKeys(fileID);

    switch (type) {
    case kNodeTypeAIFF:
    case kNodeTypeCAF:
    case kNodeTypeWAVE:
        try {
            const bool hasCategories = readFileKeywords(path, keywords, values, basic);
            // WAVE files get path keywords in every case, AIFF and CAF files only when they carry
            // no categories of their own.
            if (type == kNodeTypeWAVE || !hasCategories)
                addPathKeywords(path, index, keywords);
        } catch (const rurize::CException&) {
            return; // unreadable: skipped, the run goes on
        }
        break;
    case kNodeTypeMovie:
    case kNodeTypeAU:
    case kNodeTypeSD2:
    case kNodeTypeMP3:
    case kNodeTypeMPEG4Audio:
        // These types are recorded without being opened, so they have no keywords and fixed loop
        // values.
        values = LoopValues { -1.0f, 0, 0, 1, 0, 0 };
        break;
    default:
        return;
    }

    // Withdrawn before the first change, so a run that is cut short leaves an index that does not
    // claim to be complete. Later files find the marker already gone and skip the write.
    if (index.headerMarker() == CIndexFileHeader::kCompleteMarker)
        index.writeHeaderMarker(0);
    FileIndexInfo info(path, keywords);
    info.tempo = values.tempo;
    info.rootNote = values.rootNote;
    info.lengthInQuarterNotes = values.lengthInQuarterNotes;
    info.beatCountMismatch = values.beatCountMismatch;
    info.noTransients = values.noTransients;
    info.noCategories = values.noCategories;
    info.scale = basic.scaleType;
    info.timeSignatureNumerator = std::uint16_t(basic.timeSignatureNumerator);
    info.timeSignatureDenominator = std::uint16_t(basic.timeSignatureDenominator);
    // The record goes first, because a new file's ID is known only once it has been added, and the
    // search keys need that ID.
    const int used = storeFileInfo(info, state, fileID);
    addSearchKeys(used, keywords, index);
}

} // namespace loop
