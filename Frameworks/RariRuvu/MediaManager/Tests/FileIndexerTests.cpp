// The file indexer: the keyword vocabulary of a small "Keyword Dictionary", the lookups made from
// folder and file names, and the records made from tagged AIFF and WAV files, movies and a file
// of no length.

#include "CException.h"
#include "CFileIndexer.h"
#include "CIndexFile.h"
#include "LocalizedKeyword.h"
#include "MediaTestSupport.h"
#include "RurizeTestSupport.h"
#include "TestScratch.h"
#include "UnwrittenPipe.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace
{

using loop::CFileIndexer;
using loop::CFileIndexerRef;
using loop::FileIndexInfo;
using loop::KeywordEntry;
using loop::KeywordSet;

// Each shape of value a key can have appears here: a list, a single text and, for Guitar, a
// number. Descriptors are written as opposing pairs joined by a slash, and each half becomes an
// entry of its own, which is why the tests can look up "Processed" and get "Beat" as a keyword.
const char* const kDictionary = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//X//DTD PLIST 1.0//EN" "http://example.com/PropertyList-1.0.dtd">
<plist version="1.0"><dict>
  <key>Instrument Types</key>
  <dict>
    <key>Drums</key><array><string>Kit</string><string>Snare</string></array>
    <key>Bass</key><string>Synth Bass</string>
    <key>Guitar</key><integer>3</integer>
  </dict>
  <key>Genres</key><array><string>Funky</string><string>Funky Beat</string><string>Rock</string></array>
  <key>Descriptors</key><array><string>Beat/Ambient</string><string>Dry/Processed</string></array>
</dict></plist>
)";

// The stream is a temporary, so the file is flushed and closed before the path is returned. The
// name is fixed: a second call in the same directory replaces the first dictionary.
std::string writeDictionary(const lwtest::ScratchDir& dir, const std::string& text = kDictionary)
{
    const std::string path = (dir / "Keyword Dictionary.plist").string();
    std::ofstream(path) << text;
    return path;
}

// Keeps the set's own order, so callers compare against a list in that order, not in order of
// insertion.
std::vector<std::string> texts(const KeywordSet& set)
{
    std::vector<std::string> out;
    for (const KeywordEntry& e : set)
        out.emplace_back(e.text.c_str());
    return out;
}

// Category, subcategory, genre and descriptors written by the file layer's writer, in place.
void tagCategories(const std::string& path, const char* category, const char* subcategory, const char* genre,
    std::vector<const char*> descriptors)
{
    // The file's own format is read first and handed to the writer below, so the tags go in
    // without describing the samples differently.
    const loop::IFileRef file = loop::IFile::create(mediatest::fileURL(path), false, false);
    loop::FormatInfo format;
    file->parser()->getFormatInfo(format);
    const UInt32 type = path.ends_with(".wav") ? kAudioFileWAVEType : kAudioFileAIFFType;
    rurize::CSharedObjectRef<loop::CCoreAudioFileWriter> writer(
        new loop::CCoreAudioFileWriter(mediatest::fileURL(path), type, format.description, false));
    loop::BasicInfo basic;
    basic.version = 1;
    basic.loopType = loop::BasicInfo::kLoop;
    // Four beats in 6/8 are four eighths, that is 4 * 4 / 8 = 2 quarter notes. The AIFF test
    // relies on this together with its 2 second file.
    basic.numberOfBeats = 4;
    basic.rootNote = 50;
    basic.scaleType = loop::BasicInfo::kScaleMinor;
    basic.timeSignatureNumerator = 6;
    basic.timeSignatureDenominator = 8;
    writer->writeBasicInfo(basic);
    loop::CategoryPair pair;
    loop::setTextField(pair[0], category);
    loop::setTextField(pair[1], subcategory);
    // The zeroed field stands for the two text arguments of writeCategories that these tests leave
    // blank.
    loop::TextField genreField, empty {};
    loop::setTextField(genreField, genre);
    std::vector<loop::TextField> fields;
    for (const char* d : descriptors) {
        fields.emplace_back();
        loop::setTextField(fields.back(), d);
    }
    writer->writeCategories(pair, genreField, empty, empty, fields);
    writer.reset();
}

// Mono 16-bit linear PCM: one frame is 16 / 8 * 1 = 2 bytes, and as a packet holds one frame its
// size is 2 as well. The sizes must be changed together with the bit depth or channel count.
AudioStreamBasicDescription aiffFormat()
{
    AudioStreamBasicDescription f {};
    f.mSampleRate = 8000;
    f.mFormatID = kAudioFormatLinearPCM;
    f.mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsBigEndian | kAudioFormatFlagIsPacked;
    f.mBitsPerChannel = 16;
    f.mChannelsPerFrame = 1;
    f.mFramesPerPacket = 1;
    f.mBytesPerFrame = 2;
    f.mBytesPerPacket = 2;
    return f;
}

// Every test gets its own directory, vocabulary and index, so record IDs start from 1 in each.
class FileIndexer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The dictionary and the index file are written beside this folder, not in it, so the tree
        // below the root holds nothing but what a test puts there.
        root = dir / "Loops";
        std::filesystem::create_directories(root / "Drums");
        indexer = new CFileIndexer(writeDictionary(dir));
        state.index = new loop::CIndexFile((dir / "Search Index T.txt").c_str(), true);
        // The root has to be set before writeHeader, because the header image carries it. It also
        // marks where a path's lookups begin: components up to and including the root give no
        // keywords.
        state.index->setRootDirectory(root.c_str());
        state.index->writeHeader();
    }

    // The record and keys indexFile made for path.
    std::pair<FileIndexInfo, std::vector<std::string>> indexed(const std::string& path)
    {
        // Whether a record was made is judged by the count alone. The 0 passed as the last
        // argument of indexFile asks for a new record; an existing ID there would index that
        // record again.
        const std::uint32_t before = state.index->recordCount();
        indexer->indexFile(path.c_str(), state, 0);
        FileIndexInfo info;
        // A refused file yields a default record, whose fileID of 0 no real record has, and no
        // keys.
        if (state.index->recordCount() == before)
            return { info, {} };
        // IDs count from 1 and a new record is appended, so the new count is also the new record's
        // ID.
        state.index->readFileInfo(int(state.index->recordCount()), info);
        std::vector<std::string> keys;
        for (const loop::SearchKey& key : state.index->searchKeys())
            if (int(key.fileID) == info.fileID)
                keys.emplace_back(key.text.c_str());
        return { info, keys };
    }

    // Declared first and so destroyed last: the index held by state still finds its directory when
    // it goes and writes itself out.
    lwtest::ScratchDir dir;
    std::filesystem::path root;
    CFileIndexerRef indexer;
    loop::IndexSyncState state;
};

TEST(FileIndexerText, TrimTrailingNumber)
{
    // The cut is made at the last number that stands as a word after a space, and takes everything
    // behind it: "Take 5 Groove" becomes "Take", while "Zoda 5 Part 2" loses just the 2. Digits
    // joined to a word or opening the name are left, and a run of spaces before the number goes
    // with it.
    const std::pair<const char*, const char*> cases[] = {
        { "Funky Beat 01", "Funky Beat" },
        { "Zoda 5 Part 2", "Zoda 5 Part" },
        { "Take 5 Groove", "Take" },
        { "Beat12", "Beat12" },
        { "12 Bars", "12 Bars" },
        { "Groove", "Groove" },
        { "Pad   7", "Pad" },
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(CFileIndexer::trimTrailingNumber(in), out) << in;
}

TEST_F(FileIndexer, VocabularyListsAreSortedAndInstrumentsCarryTheirType)
{
    KeywordEntry entry;
    ASSERT_TRUE(indexer->lookupKeyword("Snare", entry));
    EXPECT_EQ(entry.kind, KeywordEntry::kInstrument);
    EXPECT_STREQ(entry.parent.c_str(), "Drums");
    ASSERT_TRUE(indexer->lookupKeyword("Synth Bass", entry));
    EXPECT_STREQ(entry.parent.c_str(), "Bass");
    ASSERT_TRUE(indexer->lookupKeyword("Processed", entry));
    EXPECT_EQ(entry.kind, KeywordEntry::kDescriptor);
    EXPECT_TRUE(indexer->lookupKeyword("Guitar", entry)); // a type whose value is neither list nor text
    // The comparison is exact, so the trailing space alone makes this miss.
    EXPECT_FALSE(indexer->lookupKeyword("Ambient ", entry));
    // Lookups go by lower bound, which gives wrong answers on an unsorted list.
    for (const auto& list : indexer->vocabulary())
        EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
}

// A word matches an entry differing only in case exactly when that entry is its lower bound.
TEST_F(FileIndexer, LookupIgnoringCaseFindsOnlyTheLowerBound)
{
    const std::pair<const char*, const char*> cases[] = {
        { "Rock", "Rock" },
        { "ROCK", "Rock" }, // capitals sort before the entry, nothing between
        { "rock", nullptr }, // lower case sorts after every capital
        { "FUNKY", "Funky" },
        { "FUNKY BEAT", nullptr }, // "Funky" lies between it and "Funky Beat"
        { "SNARE", "Snare" },
    };
    // A null second member means the word must miss. The check of both below keeps that null out
    // of the string comparison when a lookup hits unexpectedly; the mismatch has already been
    // reported by then.
    for (const auto& [word, found] : cases) {
        KeywordEntry entry;
        const bool hit = indexer->lookupKeywordIgnoringCase(word, entry);
        EXPECT_EQ(hit, found != nullptr) << word;
        if (hit && found) {
            EXPECT_STREQ(entry.text.c_str(), found) << word;
        }
    }
}

TEST_F(FileIndexer, PathWordsLookUpComponentsWordsAndPairs)
{
    KeywordSet set;
    const std::string path = (root / "Drums" / "Funky Beat 01.aif").string();
    mediatest::makeSine(path, 1.0);
    const auto [info, keys] = indexed(path);
    // Drums (type), Funky Beat (the name without its number), Funky, Beat, and Beat again from
    // "Beat 01"; the root folder's own name is not looked up.
    EXPECT_EQ(keys, (std::vector<std::string> { "Beat", "Drums", "Funky", "Funky Beat" }));
    EXPECT_STREQ(info.instrumentType.c_str(), "Drums");
    // The generated sine carries no category tags, so the record is flagged as having none and its
    // keywords come from the path.
    EXPECT_EQ(info.noCategories, 1u);

    // An instrument named in the path adds its type.
    KeywordSet words;
    // The phrase is found once its trailing 3 is dropped, and the entry's parent, Drums, joins the
    // set beside Snare.
    indexer->addPhraseKeywords("Snare 3", words);
    EXPECT_EQ(texts(words), (std::vector<std::string> { "Drums", "Snare" }));
}

TEST_F(FileIndexer, AnAIFFWithCategoriesKeepsThemAndAWAVGetsItsPathWords)
{
    const std::string aiff = (root / "Drums" / "Rock Kit.aif").string();
    const std::string wav = (root / "Drums" / "Rock Kit.wav").string();
    // Both files get the same name, sound and tags, so any difference between their records comes
    // from the container.
    for (const std::string& path : { aiff, wav }) {
        mediatest::makeSine(path, 2.0);
        // The tags disagree with the path on purpose: Bass against the Drums folder, Synth Bass
        // against Kit. "Electronic" and "Dark" are not in the dictionary, so finding them later
        // shows that tags are taken as written and not checked against the vocabulary.
        tagCategories(path, "Bass", "Synth Bass", "Electronic", { "Dry", "Dark" });
    }

    const auto [aiffInfo, aiffKeys] = indexed(aiff);
    EXPECT_EQ(aiffKeys, (std::vector<std::string> { "Bass", "Dark", "Dry", "Electronic", "Synth Bass" }));
    EXPECT_STREQ(aiffInfo.instrument.c_str(), "Synth Bass");
    EXPECT_STREQ(aiffInfo.genre.c_str(), "Electronic");
    EXPECT_EQ(aiffInfo.descriptorCount, 2u);
    EXPECT_EQ(aiffInfo.noCategories, 0u);
    EXPECT_EQ(aiffInfo.timeSignatureNumerator, 6u);
    EXPECT_EQ(aiffInfo.timeSignatureDenominator, 8u);
    EXPECT_EQ(aiffInfo.scale, loop::BasicInfo::kScaleMinor);
    EXPECT_EQ(aiffInfo.rootNote, 50);
    EXPECT_EQ(aiffInfo.lengthInQuarterNotes, 2); // 4 eighths of 6/8 over 2 seconds
    // Two quarter notes in 2 seconds make 2 * 60 / 2 = 60 beats a minute. Counting the four
    // eighths as quarters would give 120.
    EXPECT_NEAR(aiffInfo.tempo, 60.0f, 0.01f);

    const auto [wavInfo, wavKeys] = indexed(wav);
    // The WAV container keeps no category data: its folder and file names give its keywords,
    // "Kit" bringing its instrument type along.
    EXPECT_EQ(wavKeys, (std::vector<std::string> { "Drums", "Kit", "Rock" }));
    EXPECT_STREQ(wavInfo.instrument.c_str(), "Kit");
    EXPECT_EQ(wavInfo.noCategories, 1u);
}

TEST_F(FileIndexer, MoviesZeroLengthFilesAndUnreadableFiles)
{
    const std::string movie = (root / "clip.mov").string();
    std::ofstream(movie) << "not opened";
    // A movie gets a record though its content is no movie at all: the values below are fixed
    // ones, with -1 as the tempo of something that has none. "clip" is no vocabulary word and the
    // file lies directly in the root, so no key is made.
    const auto [movieInfo, movieKeys] = indexed(movie);
    EXPECT_EQ(movieInfo.tempo, -1.0f);
    EXPECT_EQ(movieInfo.timeSignatureNumerator, 4u);
    EXPECT_EQ(movieInfo.timeSignatureDenominator, 4u);
    EXPECT_EQ(movieInfo.scale, 3u);
    EXPECT_EQ(movieInfo.beatCountMismatch, 1u);
    EXPECT_TRUE(movieKeys.empty());

    // A loop of no length: no loop timing, not an infinite tempo.
    const std::string empty = (root / "Drums" / "Silent Loop.aif").string();
    {
        // The file does not exist yet, so the writer creates it here, unlike in tagCategories. No
        // samples follow, which leaves four beats over a duration of 0.
        rurize::CSharedObjectRef<loop::CCoreAudioFileWriter> writer(new loop::CCoreAudioFileWriter(
            mediatest::fileURL(empty), kAudioFileAIFFType, aiffFormat(), true));
        loop::BasicInfo basic;
        basic.version = 1;
        basic.loopType = loop::BasicInfo::kLoop;
        basic.numberOfBeats = 4;
        writer->writeBasicInfo(basic);
        writer.reset();
    }
    const auto [emptyInfo, emptyKeys] = indexed(empty);
    // Checked first and fatally, because without a record the tempo below would be that of a
    // default-made one.
    ASSERT_GT(emptyInfo.fileID, 0);
    EXPECT_EQ(emptyInfo.tempo, -1.0f);

    // Not audio at all: nothing written; indexed again under its ID, it loses its keys and keeps
    // its record.
    const std::string junk = (root / "Drums" / "junk.aif").string();
    // The text opens like an AIFF container and lies in the Drums folder, yet neither the
    // extension nor a usable folder name earns it a record.
    std::ofstream(junk) << "FORM but not really";
    EXPECT_EQ(indexed(junk).first.fileID, 0);
    const std::uint32_t count = state.index->recordCount();
    const std::string text = (root / "notes.txt").string();
    std::ofstream(text) << "text";
    indexer->indexFile(text.c_str(), state, int(count) - 1);
    EXPECT_EQ(state.index->recordCount(), count);
    for (const loop::SearchKey& key : state.index->searchKeys())
        EXPECT_NE(int(key.fileID), int(count) - 1);
}

TEST(FileIndexerDictionary, AnUnknownKeyEndsTheIndexersConstruction)
{
    lwtest::ScratchDir dir;
    // Genres is a known key with an empty list, which is accepted, so the failure can be pinned on
    // Moods.
    const std::string path = writeDictionary(dir,
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>Genres</key><array/>"
        "<key>Moods</key><array/></dict></plist>");
    lwtest::expectFailure([&] { CFileIndexer indexer(path); }, 1, "got invalid key = Moods");
}

TEST(FileIndexerDictionary, ADictionaryThatIsAPipeOrTooLargeIsRefusedAtOnce)
{
    lwtest::ScratchDir dir;
    {
        // Opening a pipe for reading normally waits until someone opens it for writing, and nobody
        // does here. The constructor must throw without getting into that wait, which the second
        // check confirms.
        lwtest::UnwrittenPipe pipe(dir / "pipe.plist");
        EXPECT_THROW(CFileIndexer indexer(pipe.path().string()), rurize::CException);
        EXPECT_FALSE(pipe.freedABlockedReader());
    }
    // The plist is well formed, and spaces after the root element are allowed in XML, so size is
    // the one ground for refusal. The padding alone equals the limit, and the text before it puts
    // the file over.
    const std::string large = writeDictionary(dir,
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>Genres</key><array/></dict></plist>"
            + std::string(CFileIndexer::kMaxKeywordDictionaryBytes, ' '));
    EXPECT_THROW(CFileIndexer indexer(large), rurize::CException);
}

TEST(LocalizedKeywordText, DescriptionAndOrder)
{
    EXPECT_EQ(LocalizedKeyword("Bass", 7).description(), "Bass [index = 7]");
    // A negative index means no keyword, whatever the text says.
    EXPECT_EQ(LocalizedKeyword("Bass", -1).description(), "<none>");
    // The indexes 1 and 2 differ, so a result of 0 shows that the text alone is compared.
    EXPECT_EQ(LocalizedKeyword("bass", 1).caseInsensitiveCompare(LocalizedKeyword("BASS", 2)), 0);
    EXPECT_EQ(LocalizedKeyword("Alto", 1).caseInsensitiveCompare(LocalizedKeyword("bass", 2)), -1);
}

} // namespace
