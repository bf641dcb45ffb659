// The loop search index file: its images against golden bytes built by index_images.py from the
// byte tables, its layout read back by the same script, the marker protocol, hostile files, the
// search rules and failed writes.

#include "CException.h"
#include "CIndexFile.h"
#include "RurizeTestSupport.h"
#include "TestScratch.h"
#include "ToolOutput.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

using loop::CIndexFile;
using loop::CIndexFileHeader;
using loop::CIndexFileRef;
using loop::FileIndexInfo;
using loop::KeywordEntry;
using loop::KeywordSet;
using loop::KeywordString;
using loop::SearchFilter;
using loop::SearchResults;
using loop::SearchResultsRef;

// The script knows the layout independently of the C++ code, so an error that the index's writer
// and reader share still shows up as a difference.
const std::string kScript = LW_INDEX_IMAGES_SCRIPT;

// The stream buffer iterators take every byte as it is, white space included. A file that cannot
// be opened gives an empty vector, which then fails the caller's comparison.
std::vector<std::uint8_t> fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

// The kind is both the script's command and part of the output name, so several images can be made
// in one directory. The quotes keep a path with spaces in one piece for the shell.
std::vector<std::uint8_t> golden(const std::string& kind, const lwtest::ScratchDir& dir)
{
    const std::string out = (dir / ("golden-" + kind)).string();
    lwtest::commandOutput("/usr/bin/python3 '" + kScript + "' " + kind + " '" + out + "'");
    return fileBytes(out);
}

// Output that is not JSON becomes an empty object whose fields read as 0 or empty text, so a
// failed script shows up as mismatched values in the caller.
QJsonObject readBack(const std::string& path)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(lwtest::commandOutput(
                                       "/usr/bin/python3 '" + kScript + "' read '" + path + "'")))
        .object();
}

// The root goes in before the header is written, since the header image contains it.
CIndexFileRef newIndex(const std::string& path, const char* root = "/loops")
{
    CIndexFileRef index(new CIndexFile(path.c_str(), true));
    index->setRootDirectory(root);
    index->writeHeader();
    return index;
}

// Opens an existing file in the order the reading needs: the header first, as it tells where the
// keys lie and whether the file is usable. After a rejection the keys are not read, so searchKeys
// stays empty.
CIndexFileRef loaded(const std::string& path)
{
    CIndexFileRef index(new CIndexFile(path.c_str(), false));
    index->readHeader();
    if (index->state() != CIndexFileHeader::kStateRejected)
        index->readSearchKeys();
    return index;
}

// The time signature is left at its default, which passes the 4/4 filter used by the searches
// below.
FileIndexInfo record(const std::string& path, const KeywordSet& keywords = {})
{
    FileIndexInfo info(path.c_str(), keywords);
    info.tempo = 120.0f;
    return info;
}

// The record goes first because its keys need the ID it is given. It is taken by value, as
// addFileInfo writes that ID into its argument. The keywords here feed the key table alone; those
// inside the record were set when it was built.
int add(CIndexFile& index, FileIndexInfo info, const KeywordSet& keywords)
{
    const int id = index.addFileInfo(info);
    index.addSearchKeys(id, keywords);
    return id;
}

KeywordSet words(std::initializer_list<const char*> texts, std::uint32_t kind = KeywordEntry::kDescriptor)
{
    KeywordSet set;
    for (const char* t : texts)
        set.insert(KeywordEntry(t, kind));
    return set;
}

// Order is kept, unlike in a KeywordSet, because a search lists its results under the first
// keyword.
std::vector<KeywordString> keys(std::initializer_list<const char*> texts)
{
    std::vector<KeywordString> out;
    for (const char* t : texts)
        out.emplace_back(t);
    return out;
}

TEST(IndexFile, ImagesMatchTheGoldenBytesByteForByte)
{
    lwtest::ScratchDir dir;

    CIndexFileHeader header;
    header.marker = CIndexFileHeader::kCompleteMarker;
    header.state = CIndexFileHeader::kStateUpdating;
    header.recordCount = 7;
    // For seven records the table starts at 1064 + 7 * 1464 = 11312. The header here belongs to no
    // file, so the offset is filled in by hand.
    header.keyTableOffset = 1064 + 7 * 1464;
    header.keyCount = 12;
    std::strcpy(header.rootDirectory, "/loops/Drum Kits");
    std::vector<std::uint8_t> image(CIndexFileHeader::kImageSize);
    header.writeImage(image.data());
    EXPECT_EQ(image, golden("header", dir));

    // The kinds 1 to 4 are instrument type, instrument, genre and descriptor. Each of the first
    // three fills one field of the record, while the two descriptors fill consecutive slots.
    KeywordSet set { KeywordEntry("Drums", 1), KeywordEntry("Kit", 2), KeywordEntry("Funk", 3),
        KeywordEntry("Dry", 4), KeywordEntry("Grooving", 4) };
    FileIndexInfo info("/loops/Drum Kits/Funky Beat 01.aif", set);
    info.fileID = 5;
    info.indexTime = 1700000000;
    info.timeSignatureNumerator = 6;
    info.timeSignatureDenominator = 8;
    info.scale = 2;
    info.tempo = 96.5f;
    info.rootNote = 52;
    info.lengthInQuarterNotes = 16;
    info.beatCountMismatch = 1;
    info.noCategories = 1;
    // Resized for the record and zeroed, so that bytes which writeImage does not touch compare as
    // 0 and not as remains of the header image.
    image.assign(FileIndexInfo::kImageSize, 0);
    info.writeImage(image.data());
    EXPECT_EQ(image, golden("record", dir));
    // The golden bytes prove the writing; reading the same image back proves the other direction.
    const FileIndexInfo back = FileIndexInfo::fromImage(image.data());
    EXPECT_EQ(back.tempo, 96.5f);
    EXPECT_EQ(back.rootNote, 52);
    // Slots count from 0 in the order of the set, so "Dry" is at 0 and "Grooving" at 1.
    EXPECT_STREQ(back.descriptorAt(1).c_str(), "Grooving");
    EXPECT_STREQ(back.path, info.path);

    image.assign(loop::SearchKey::kImageSize, 0);
    loop::SearchKey("Grooving", 5).writeImage(image.data());
    EXPECT_EQ(image, golden("key", dir));
}

TEST(IndexFile, RecordsFollowTheHeaderAndTheKeyTableFollowsTheLastRecord)
{
    lwtest::ScratchDir dir;
    const std::string path = (dir / "Search Index A.txt").string();
    CIndexFileRef index = newIndex(path);
    add(*index, record("/loops/a.aif"), words({ "Dry" }));
    index->flush();
    QJsonObject file = readBack(path);
    // One record: 1064 + 1464 = 2528. The next record added takes this very place, so the table
    // has to be written anew behind it at the next flush.
    EXPECT_EQ(file["keyTableOffset"].toInt(), 2528);
    EXPECT_EQ(file["records"].toArray()[0].toObject()["offset"].toInt(), 1064);

    // Added out of path order on purpose: records stay in the order of adding and get the IDs 2
    // and 3, whereas the keys are sorted.
    add(*index, record("/loops/c.aif"), words({ "Dry", "Airy" }));
    add(*index, record("/loops/b.aif"), words({ "Bright" }));
    index->flush();
    file = readBack(path);
    // The marker does not fit a signed 32-bit int, for which toInt would give 0, hence the detour
    // through a variant.
    EXPECT_EQ(file["marker"].toVariant().toULongLong(), 0xABCDDCBAull);
    EXPECT_EQ(file["version"].toInt(), 2);
    EXPECT_EQ(file["root"].toString(), "/loops");
    EXPECT_EQ(file["keyTableOffset"].toInt(), 1064 + 1464 * 3);
    const QJsonArray records = file["records"].toArray();
    ASSERT_EQ(records.size(), 3);
    EXPECT_EQ(records[1].toObject()["path"].toString(), "/loops/c.aif");
    EXPECT_EQ(records[2].toObject()["fileID"].toInt(), 3);
    EXPECT_EQ(records[2].toObject()["tempo"].toDouble(), 120.0);
    // Ascending text; equal texts in the order they were added; reserved fields 0.
    const QJsonArray table = file["keys"].toArray();
    // "Dry" belongs to files 1 and 3's predecessor 2, and the lower ID comes first because it was
    // added first.
    const std::vector<std::pair<QString, int>> expected { { "Airy", 2 }, { "Bright", 3 }, { "Dry", 1 },
        { "Dry", 2 } };
    ASSERT_EQ(std::size_t(table.size()), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const QJsonArray k = table[int(i)].toArray();
        EXPECT_EQ(k[0].toString(), expected[i].first);
        EXPECT_EQ(k[1].toInt(), expected[i].second);
        EXPECT_EQ(k[2].toInt() + k[3].toInt(), 0);
    }

    // And it loads again as it was written.
    const CIndexFileRef again = loaded(path);
    EXPECT_EQ(again->state(), CIndexFileHeader::kStateNew);
    EXPECT_EQ(again->recordCount(), 3u);
    EXPECT_EQ(again->searchKeys().size(), 4u);
}

TEST(IndexFile, AWriterKilledBetweenMarkerZeroAndTheFlushLeavesAnIndexThatIsRejected)
{
    lwtest::ScratchDir dir;
    const std::string path = (dir / "Search Index K.txt").string();
    {
        CIndexFileRef index = newIndex(path);
        add(*index, record("/loops/a.aif"), words({ "Dry" }));
    }
    // The counterpart to the check at the end: the index was flushed when it left the scope above,
    // so before the interrupted update the same file is accepted.
    EXPECT_NE(loaded(path)->state(), CIndexFileHeader::kStateRejected);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        CIndexFileRef index = loaded(path);
        // A zero marker on disk declares the contents unfinished until a flush puts the complete
        // marker back. It has to be written before the first change, or a writer dying in between
        // would leave altered records under a valid marker.
        index->writeHeaderMarker(0);
        FileIndexInfo info = record("/loops/b.aif");
        // After this the child kills itself, so no destructor runs and nothing flushes the index
        // or restores the marker.
        index->addFileInfo(info);
        ::kill(::getpid(), SIGKILL);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // Makes sure that the child died by the signal. Had it got as far as its exit call, the
    // rejection below would prove nothing.
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(loaded(path)->state(), CIndexFileHeader::kStateRejected);
}

TEST(IndexFile, AnEmptyOrShortFileIsRejectedNotAnError)
{
    lwtest::ScratchDir dir;
    const std::string path = (dir / "empty.txt").string();
    // Opening the stream creates the file and nothing is written to it, so there is no header to
    // read at all.
    std::ofstream(path).flush();
    EXPECT_EQ(loaded(path)->state(), CIndexFileHeader::kStateRejected);
}

// Hostile index files built with the script's tables, then edited: each loads to a clear outcome.
TEST(IndexFile, HostileFilesLoadToAClearOutcome)
{
    lwtest::ScratchDir dir;
    const std::string base = (dir / "base.txt").string();
    {
        CIndexFileRef index = newIndex(base, "/loops");
        add(*index, record("/loops/a.aif", words({ "Dry", "Airy" })), words({ "Dry", "Airy" }));
        add(*index, record("/loops/b.aif"), words({ "Dry" }));
    }
    const std::vector<std::uint8_t> good = fileBytes(base);

    // The edit is a plain function pointer, so the lambdas in the table must not capture anything.
    // keysRead is what searchKeys must hold after loading: the base file has three keys, two for
    // its first record and one for its second.
    struct Case {
        const char* name;
        void (*edit)(std::vector<std::uint8_t>&);
        bool rejected;
        std::size_t keysRead;
    };
    // Damage that can be bounded is tolerated: an oversized descriptor or key count is cut down to
    // what can be there, and all three keys still load. A header of 600 bytes instead of 1064, or
    // more records than the file can hold, makes the whole index rejected.
    const Case cases[] = {
        { "descriptor count of 4 billion",
            [](std::vector<std::uint8_t>& b) { loop::bigendian::put32(&b[1064 + 132], 4000000000u); }, false,
            3 },
        { "unterminated texts",
            [](std::vector<std::uint8_t>& b) {
                // Fills the root directory's field to its last byte, 36 + 1025 = 1061, and so
                // leaves no terminating zero in it.
                std::memset(&b[36], 'r', 1025);
                // Overwrites the first record from its texts to the end of its path, which starts
                // at 436. The descriptor count at 132 lies in that range too and becomes
                // 0x78787878, so this case also needs the count to be limited.
                std::memset(&b[1064 + 40], 'x', 1461 - 40);
            },
            false, 3 },
        { "key count past the end",
            [](std::vector<std::uint8_t>& b) { loop::bigendian::put32(&b[32], 0xFFFFFFFFu); }, false, 3 },
        { "truncated header", [](std::vector<std::uint8_t>& b) { b.resize(600); }, true, 0 },
        { "record count past the end",
            [](std::vector<std::uint8_t>& b) { loop::bigendian::put32(&b[16], 0x7FFFFFFFu); }, true, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case edits a fresh copy, so the damage does not add up from one to the next.
        std::vector<std::uint8_t> bytes = good;
        c.edit(bytes);
        const std::string path = (dir / "hostile.txt").string();
        // Truncating matters because all cases share one file name: a shorter image must not keep
        // the tail of the previous one. The temporary stream is closed at the end of the
        // statement, before the file is loaded.
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        const CIndexFileRef index = loaded(path);
        EXPECT_EQ(index->state() == CIndexFileHeader::kStateRejected, c.rejected);
        EXPECT_EQ(index->searchKeys().size(), c.keysRead);
        if (c.rejected)
            continue;
        EXPECT_LT(std::strlen(index->rootDirectory()), CIndexFileHeader::kRootSize);
        SearchResultsRef results(new SearchResults());
        // The search returns the number of files, 2, even though listing by category can enter a
        // file under several names.
        EXPECT_EQ(index->search({}, { 4, 4, 0, 0 }, {}, 0, results, true), 2);
        for (const auto& [name, info] : results->entries) {
            // The limits that must hold for whatever was in the file: ten descriptor slots, and a
            // terminating zero within every text field.
            EXPECT_LE(info.descriptorCount, 10u);
            EXPECT_LT(std::strlen(info.path), FileIndexInfo::kPathSize);
            EXPECT_LT(std::strlen(info.genre.c_str()), KeywordString::kSize);
        }
    }
}

TEST(IndexFile, RecordPositionsPastFourGibibytesDoNotWrapOntoTheHeader)
{
    lwtest::ScratchDir dir;
    const std::string path = (dir / "big.txt").string();
    CIndexFileRef index = newIndex(path, "/big");
    const int id = 2934000; // 1064 + (id - 1) * 1464 > 2^32
    // Position 1064 + 2933999 * 1464 = 4295375600, which is 408304 past 2^32. The record is
    // written directly under its ID without any before it, so the file has a gap there instead of
    // millions of records.
    index->writeFileInfo(id, record("/big/far.aif"));
    FileIndexInfo far;
    index->readFileInfo(id, far);
    EXPECT_STREQ(far.path, "/big/far.aif");
    EXPECT_GT(std::filesystem::file_size(path), std::uint64_t(1) << 32);
    // Lets the index finish its writing and close before the bytes are checked through a separate
    // descriptor.
    index.reset();
    const auto pathAt = [&](std::uint64_t recordOffset) {
        char text[32] = {};
        const int fd = ::open(path.c_str(), O_RDONLY);
        // The path lies 436 bytes into a record. One byte less than the buffer is read, so its
        // zeroed last byte ends the text.
        EXPECT_EQ(::pread(fd, text, sizeof text - 1, off_t(recordOffset + 436)), ssize_t(sizeof text - 1));
        ::close(fd);
        return std::string(text);
    };
    const std::uint64_t offset = 1064 + std::uint64_t(id - 1) * 1464;
    EXPECT_EQ(pathAt(offset), "/big/far.aif");
    // The truncated position would be 408304, in the gap, which reads as zeros and so as an empty
    // text.
    EXPECT_EQ(pathAt(offset & 0xFFFFFFFFu), ""); // where a 32-bit position would have put it
    EXPECT_EQ(loaded(path)->version(), 2u);
    std::filesystem::remove(path);
}

TEST(IndexFile, RecordIDsBelowOneAreRefusedWithoutTouchingTheFile)
{
    lwtest::ScratchDir dir;
    const std::string path = (dir / "ids.txt").string();
    CIndexFileRef index = newIndex(path);
    // Everything pending is written first, so that the bytes compared at the end can differ
    // through the refused calls alone.
    index->flush();
    const auto before = fileBytes(path);
    // IDs are positions counted from 1. With 0 or less the computed place would lie before the
    // first record, in the header or ahead of the file.
    for (const int id : { 0, -3 }) {
        FileIndexInfo info;
        lwtest::expectFailure([&] { index->readFileInfo(id, info); }, 1, "fileID must be greater than 0");
        lwtest::expectFailure([&] { index->writeFileInfo(id, info); }, 1, "fileID must be greater than 0");
    }
    EXPECT_EQ(fileBytes(path), before);
}

TEST(IndexFile, ARecordKeepsTheFirstTenDescriptorsAndDescriptorAtChecksItsIndex)
{
    KeywordSet set;
    // Eleven descriptors for ten slots. The set sorts them, so "b0" comes last and is the one
    // dropped.
    for (const char* d : { "a0", "a1", "a2", "a3", "a4", "a5", "a6", "a7", "a8", "a9", "b0" })
        set.insert(KeywordEntry(d, KeywordEntry::kDescriptor));
    // An instrument type has a field of its own and takes none of the ten slots.
    set.insert(KeywordEntry("Bass", KeywordEntry::kInstrumentType));
    const FileIndexInfo info("/p/x.aif", set);
    EXPECT_EQ(info.descriptorCount, 10u);
    EXPECT_STREQ(info.descriptorAt(9).c_str(), "a9");
    EXPECT_STREQ(info.path, "/p/x.aif");
    EXPECT_STREQ(info.instrumentType.c_str(), "Bass");
    // With ten descriptors the valid indexes are 0 to 9, so 10 is the first one out of range.
    lwtest::expectFailure(
        [&] { info.descriptorAt(10); }, 1, "index out of range (got 10, but there are only 10");
    lwtest::expectFailure([] { FileIndexInfo(nullptr, {}); }, 2, "Error: fileName is null!");
    // A long UTF-8 text is cut to 29 bytes at a character boundary.
    const KeywordString cut(std::string(28, 'x') + "\xC3\xA9");
    // The last character takes two bytes, making 28 + 2 = 30. Cutting at 29 would leave half of
    // it, so it is dropped whole and 28 bytes remain.
    EXPECT_EQ(std::strlen(cut.c_str()), 28u);
}

// One search and its outcome. No keywords means every record is looked at, an empty name filter
// and a root note of 0 mean no restriction, and found lists the IDs in the order the results hold
// them.
struct SearchCase {
    const char* name;
    std::vector<KeywordString> keywords;
    SearchFilter filter;
    const char* nameFilter;
    int rootNote;
    std::vector<int> found; // file IDs accepted, in order
};

// Records: 1 Bass 01.aif (root 3, 4/4), 2 Dub Bass.aif (root 7), 3 retired, 4 one-shot 0/4,
// 5 root 9 in 3/4, 6 root 0 in 4/0 with scale 1.
class IndexSearch : public ::testing::Test
{
protected:
    void SetUp() override
    {
        index = newIndex((dir / "search.txt").string(), "/l");
        // Records get the IDs 1 to 6 in the order of these calls, and the expected lists depend on
        // that. The texts go into the key table and not into the record.
        const auto put = [&](const char* path, int root, int num, int den, float tempo, std::uint16_t scale,
                             std::initializer_list<const char*> texts) {
            FileIndexInfo info = record(path);
            info.rootNote = root;
            info.timeSignatureNumerator = std::uint16_t(num);
            info.timeSignatureDenominator = std::uint16_t(den);
            info.tempo = tempo;
            info.scale = scale;
            return add(*index, info, words(texts));
        };
        put("/l/Bass 01.aif", 3, 4, 4, 100.0f, 2, { "Dark", "Dry" });
        put("/l/Dub Bass.aif", 7, 4, 4, 100.0f, 2, { "Dark", "Dry" });
        const int retired = put("/l/gone.aif", 5, 4, 4, 100.0f, 2, { "Dark" });
        FileIndexInfo info;
        index->readFileInfo(retired, info);
        // Retiring a file negates the ID stored in its record while the record keeps its place, so
        // the positions of the others do not move. Its key for "Dark" stays in the table.
        info.fileID = -retired;
        index->writeFileInfo(retired, info);
        put("/l/hit.aif", 0, 0, 4, -1.0f, 2, { "Dark" });
        put("/l/waltz.aif", 9, 3, 4, 90.0f, 1, { "Airy" });
        put("/l/odd.aif", 0, 4, 0, 90.0f, 1, { "Airy" });
    }

    lwtest::ScratchDir dir;
    CIndexFileRef index;
};

TEST_F(IndexSearch, EdgeCases)
{
    // The fields are numerator, denominator, scale and file type; 0 in the last two lets
    // everything through.
    const SearchFilter fourFour { 4, 4, 0, 0 };
    // Filters work together, so a record must pass them all. With root note 5, files 1 and 2 pass
    // at the two ends, 5 - 2 and 5 + 2, files 4 and 6 pass because their root is 0, and file 5
    // already falls to its 3/4. A root of 0 also exempts a record from the scale: file 4 has scale
    // 2 and still passes the filter for 1.
    const std::vector<SearchCase> cases {
        { "no keywords: every record to the last, retired ones left out", {}, { 3, 4, 0, 0 }, "", 0,
            { 4, 5, 6 } },
        { "keys of two files are both found", keys({ "Dry" }), fourFour, "", 0, { 1, 2 } },
        { "ID lists intersected across keywords", keys({ "Dark", "Dry" }), fourFour, "", 0, { 1, 2 } },
        { "second keyword without a key ends the search", keys({ "Dry", "Nope" }), fourFour, "", 0, {} },
        { "retired record never returned though its keys remain", keys({ "Dark" }), fourFour, "", 0,
            { 1, 2, 4 } },
        { "0/4 and 4/0 pass any time signature", {}, { 7, 8, 0, 0 }, "", 0, { 4, 6 } },
        { "root note 5 accepts 3 to 7 and 0", {}, fourFour, "", 5, { 1, 2, 4, 6 } },
        { "scale filter rejects rooted records of another scale", {}, { 4, 4, 1, 0 }, "", 0, { 4, 6 } },
        { "file type 2: loops only", keys({ "Dark" }), { 4, 4, 0, 2 }, "", 0, { 1, 2 } },
        { "file type 3: one-shots only", keys({ "Dark" }), { 4, 4, 0, 3 }, "", 0, { 4 } },
        { "one letter: start of the last component", {}, fourFour, "b", 0, { 1 } },
        { "longer name: anywhere in the path, any case", {}, fourFour, "bass", 0, { 1, 2 } },
    };
    for (const SearchCase& c : cases) {
        SCOPED_TRACE(c.name);
        const SearchFilter filter = c.filter;
        SearchResultsRef results(new SearchResults());
        const rurize::CStringRef nameFilter = lwtest::text(c.nameFilter);
        const int count = index->search(c.keywords, filter, nameFilter, c.rootNote, results, false);
        std::vector<int> ids;
        for (const auto& [name, info] : results->entries)
            ids.push_back(info.fileID);
        EXPECT_EQ(ids, c.found);
        EXPECT_EQ(count, int(c.found.size()));
        // An empty result has no first entry to look at. Otherwise results are listed under the
        // first keyword, or under "<all>" when none was given.
        if (!c.found.empty()) {
            EXPECT_STREQ(results->entries.begin()->first.c_str(),
                c.keywords.empty() ? "<all>" : c.keywords[0].c_str());
        }
    }
}

// Searches copy records out of a mapping kept between them: later writes and appends must show,
// and a file cut short by someone else must give fewer records, never a crash.
TEST_F(IndexSearch, ASearchSeesLaterWritesAndAppendsAndAFileCutShort)
{
    const SearchFilter fourFour { 4, 4, 0, 0 };
    // Returns the tempo along with the ID, so that a record changed in place can be told from a
    // stale copy.
    const auto found = [&] {
        SearchResultsRef results(new SearchResults());
        index->search({}, fourFour, {}, 0, results, false);
        std::vector<std::pair<int, float>> out;
        for (const auto& [name, info] : results->entries)
            out.emplace_back(info.fileID, info.tempo);
        return out;
    };
    using Found = std::vector<std::pair<int, float>>;
    // The first search also sets up the mapping that the later ones have to keep up to date. File
    // 3 is missing because it is retired and file 5 because it is in 3/4.
    EXPECT_EQ(found(), (Found { { 1, 100.0f }, { 2, 100.0f }, { 4, -1.0f }, { 6, 90.0f } }));

    FileIndexInfo info;
    index->readFileInfo(2, info);
    info.tempo = 80.0f;
    // Rewrites a record inside the range already mapped, whereas the record added next gets ID 7
    // and lies beyond it.
    index->writeFileInfo(2, info);
    FileIndexInfo added = record("/l/new.aif");
    add(*index, added, words({ "Dry" }));
    EXPECT_EQ(found(), (Found { { 1, 100.0f }, { 2, 80.0f }, { 4, -1.0f }, { 6, 90.0f }, { 7, 120.0f } }));

    const std::string path = (dir / "search.txt").string();
    // The file is cut behind the index's back to 1064 + 2 * 1464 = 3992 bytes. The index still
    // counts seven records, so the search has to go by the file's actual size.
    ASSERT_EQ(
        ::truncate(path.c_str(), off_t(CIndexFile::kFirstRecordOffset + 2 * CIndexFile::kRecordSize)), 0);
    EXPECT_EQ(found(), (Found { { 1, 100.0f }, { 2, 80.0f } }));
    // Shorter than the header, so not even the start of a record is left.
    ASSERT_EQ(::truncate(path.c_str(), 100), 0);
    EXPECT_EQ(found(), Found {});
}

// Someone else cuts the file short at the worst moment, every time: after the search read its
// size, before it copies the records from the mapping. A copy that reaches a page past the new end
// raises SIGBUS; it must give up and read the record instead, which finds it missing.
off_t gCutTo = 0;
TEST_F(IndexSearch, AFileCutShortAfterTheSearchReadItsSizeGivesWhatItStillHolds)
{
    struct Cut {
        const char* name;
        off_t size;
        std::vector<int> found;
    };
    // With pages of 4096 bytes the first two records lie in the first page, the third reaches into
    // the second; nothing at all leaves no page of the mapping within the file, whatever their size.
    const Cut cuts[] = {
        { "to two records", off_t(CIndexFile::kFirstRecordOffset + 2 * CIndexFile::kRecordSize), { 1, 2 } },
        { "to nothing", 0, {} },
    };
    // The hook belongs to the class and not to one index. Removing it in a destructor keeps it
    // from cutting files in later tests, even if this one is left by an exception.
    struct Uninstall {
        ~Uninstall() { CIndexFile::setSearchSizeReadHook(nullptr); }
    } uninstall;
    // Runs inside the search, between its reading of the size and its copying. The lambda captures
    // nothing, so the wanted size reaches it through the global.
    CIndexFile::setSearchSizeReadHook([](const char* path) { EXPECT_EQ(::truncate(path, gCutTo), 0); });
    for (const Cut& cut : cuts) {
        SCOPED_TRACE(cut.name);
        // Must be set before the search, which triggers the cut. The second pass starts from the
        // 3992 bytes that the first one left and goes down to nothing.
        gCutTo = cut.size;
        SearchResultsRef results(new SearchResults());
        const int count = index->search({}, { 4, 4, 0, 0 }, {}, 0, results, false);
        std::vector<int> ids;
        for (const auto& [name, info] : results->entries)
            ids.push_back(info.fileID);
        EXPECT_EQ(ids, cut.found);
        EXPECT_EQ(count, int(cut.found.size()));
    }
}

TEST(IndexFile, SearchesWhileAnotherWriterCutsTheFileShortAndRestoresItDoNotCrash)
{
    lwtest::ScratchDir dir;
    const std::string path = (dir / "cut.txt").string();
    CIndexFileRef index = newIndex(path, "/l");
    for (int i = 0; i < 400; ++i)
        add(*index, record(("/l/loop " + std::to_string(i) + ".aif").c_str()), words({ "Dry" }));
    index->flush();
    // The end of the last record, 1064 + 400 * 1464 = 586664, without the key table. The keys are
    // searched in memory, so the file need not hold them.
    const off_t full = off_t(CIndexFile::kFirstRecordOffset + 400 * CIndexFile::kRecordSize);

    std::atomic<bool> done { false };
    // Alternates between a file with no records and one of full length. Lengthening a file does
    // not bring its contents back: the restored part reads as zeros, so searches meet blank
    // records as well as missing ones.
    std::thread cutter([&] {
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        while (!done) {
            (void)!::ftruncate(fd, off_t(CIndexFile::kFirstRecordOffset));
            (void)!::ftruncate(fd, full);
        }
        ::close(fd);
    });
    for (int i = 0; i < 300; ++i) {
        SearchResultsRef results(new SearchResults());
        const int count = index->search(keys({ "Dry" }), { 4, 4, 0, 0 }, {}, 0, results, false);
        // How many records a search catches depends on timing, so there is just an upper bound.
        // The real check is that the process survives all 300 rounds.
        EXPECT_LE(count, 400);
    }
    // Has to come before the join, which would otherwise wait for a loop that does not end.
    done = true;
    cutter.join();
}

TEST(IndexFile, ByCategoryListsUnderEachTextAndUncategorizedWhenTheLastIsEmpty)
{
    lwtest::ScratchDir dir;
    CIndexFileRef index = newIndex((dir / "cat.txt").string(), "/l");
    // The same set goes into the record and into the keys. Listing by category takes its names
    // from the record's fields, so the record must be built with it.
    const KeywordSet typeAndInstrument { KeywordEntry("Bass", 1), KeywordEntry("Synth Bass", 2) };
    const KeywordSet withGenre { KeywordEntry("Bass", 1), KeywordEntry("Rock", 3) };
    const KeywordSet withDescriptors { KeywordEntry("Rock", 3), KeywordEntry("Dry", 4),
        KeywordEntry("Airy", 4) };
    add(*index, record("/l/1.aif", typeAndInstrument), typeAndInstrument);
    add(*index, record("/l/2.aif", withGenre), withGenre);
    add(*index, record("/l/3.aif", withDescriptors), withDescriptors);
    SearchResultsRef results(new SearchResults());
    // Three files are counted, although together they make eight entries.
    EXPECT_EQ(index->search({}, { 4, 4, 0, 0 }, {}, 0, results, true), 3);
    std::vector<std::pair<std::string, int>> listed;
    for (const auto& [name, info] : results->entries)
        listed.emplace_back(name.c_str(), info.fileID);
    // File 1, with neither genre nor descriptor, is listed under " Uncategorized" besides its type
    // and instrument, while file 2 has a genre and is not. The leading space sorts that name ahead
    // of all the others.
    const std::vector<std::pair<std::string, int>> expected { { " Uncategorized", 1 }, { "Airy", 3 },
        { "Bass", 1 }, { "Bass", 2 }, { "Dry", 3 }, { "Rock", 2 }, { "Rock", 3 }, { "Synth Bass", 1 } };
    EXPECT_EQ(listed, expected);
    // Names are counted once however many files they hold: five keyword texts and "
    // Uncategorized".
    EXPECT_EQ(results->categoryNames.size(), 6u);
}

// The write failure comes from the file layer itself: a file-size limit at the index's current
// size makes every write that would grow it fail, while the header (inside the file) still writes.
TEST(IndexFile, AFailedWriteKeepsTheIndexUnfinishedAndIsReported)
{
    lwtest::ScratchDir dir;
    const std::string path = (dir / "fail.txt").string();
    {
        CIndexFileRef index = newIndex(path);
        add(*index, record("/loops/a.aif"), words({ "Dry" }));
    }
    // Static so that the reporter can reach it without a capture, and cleared because it would
    // outlive a repeated run of the test.
    static std::vector<std::string> reports;
    reports.clear();
    CIndexFile::setWriteFailureReporter([](const char* title, const char*, const char* file, int error) {
        reports.push_back(std::string(title) + "|" + file + "|" + std::to_string(error));
    });
    {
        CIndexFileRef index = loaded(path);
        struct rlimit old {
        };
        ::getrlimit(RLIMIT_FSIZE, &old);
        // By default this signal ends the process when a write crosses the limit. Ignored, the
        // write fails with EFBIG instead, which is the error expected in the report.
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = old;
        // Lowering just the soft limit leaves room to raise it again afterwards without special
        // rights.
        limit.rlim_cur = rlim_t(std::filesystem::file_size(path));
        ::setrlimit(RLIMIT_FSIZE, &limit);
        FileIndexInfo info = record("/loops/b.aif");
        // The record starts where the key table was and reaches past the limit, so it cannot be
        // written whole. The call does not throw: the failure is remembered and comes out at the
        // flush. The ID it sets is needed for the keys.
        index->addFileInfo(info);
        index->addSearchKeys(info.fileID, words({ "Airy" }));
        FileIndexInfo second = record("/loops/c.aif");
        // A second write that fails, after which there must still be a single report.
        index->addFileInfo(second);
        lwtest::expectFailure([&] { index->flush(); }, 3, "failed to write");
        ::setrlimit(RLIMIT_FSIZE, &old);
        // Limit and handler hold for the whole process, so both are put back before anything else
        // writes a file.
        std::signal(SIGXFSZ, oldHandler);
        EXPECT_TRUE(index->writeFailed());
    }
    CIndexFile::setWriteFailureReporter(nullptr);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(
        reports[0], std::string(CIndexFile::kWriteFailureTitle) + "|" + path + "|" + std::to_string(EFBIG));
    // The index was destroyed after its failed flush, and its destructor must not have put the
    // complete marker over the unfinished contents.
    EXPECT_EQ(loaded(path)->state(), CIndexFileHeader::kStateRejected);
}

TEST(IndexFile, DescriptorZeroIsAFileLikeAnyOtherAndADeletedIndexClosesNothing)
{
    lwtest::ScratchDir dir;
    const std::string path = (dir / "Search Index Zero.txt").string();
    // With descriptor 0 free, the index's file gets it.
    const int savedInput = ::dup(0);
    // Checked before descriptor 0 is closed, since without the copy it could not be restored.
    ASSERT_GE(savedInput, 0);
    ::close(0);
    // What happens while descriptor 0 is borrowed is noted in variables and asserted later. A
    // fatal assertion in between would leave the test with standard input still closed.
    bool onZero = false;
    int found = -1;
    {
        CIndexFileRef index = newIndex(path);
        struct stat zero {
        }, file {};
        // Equal inode numbers show that descriptor 0 really is the index's file; otherwise the
        // test would pass without having tried the case.
        onZero = ::fstat(0, &zero) == 0 && ::stat(path.c_str(), &file) == 0 && zero.st_ino == file.st_ino;
        add(*index, record("/loops/a.aif"), words({ "Dry" }));
        const SearchResultsRef results(new SearchResults());
        found = index->search(keys({ "Dry" }), { 4, 4, 0, 0 }, {}, 0, results, false);
    }
    // Must be asked before dup2 fills descriptor 0 again. A result of -1 means that it is no
    // longer open.
    const bool closedByIndex = ::fcntl(0, F_GETFD) == -1;
    ::dup2(savedInput, 0);
    ::close(savedInput);
    ASSERT_TRUE(onZero);
    EXPECT_EQ(found, 1) << "searched";
    EXPECT_TRUE(closedByIndex) << "closed when it went";
    const QJsonObject written = readBack(path);
    EXPECT_EQ(written["marker"].toVariant().toULongLong(), 0xABCDDCBAull) << "flushed when it went";
    EXPECT_EQ(written["records"].toArray().size(), 1);

    // A deleted index holds no file: going, it closes no descriptor of anyone else's.
    {
        CIndexFileRef index = loaded(path);
        index->deleteFile();
        EXPECT_FALSE(std::filesystem::exists(path));
        const SearchResultsRef results(new SearchResults());
        // The key was loaded before the deletion, yet nothing is found, since there is no file
        // left to take a record from.
        EXPECT_EQ(index->search(keys({ "Dry" }), { 4, 4, 0, 0 }, {}, 0, results, false), 0);
    }
    // Descriptor 0 is the restored standard input here. An index that used 0 to mean "no file" and
    // closed it on going would be caught by this.
    EXPECT_NE(::fcntl(0, F_GETFD), -1);
    EXPECT_FALSE(std::filesystem::exists(path)) << "nothing written back";
}

TEST(IndexFile, DestroyingAnIndexWithoutAFileWritesNothingAndOpeningAMissingFileThrows)
{
    {
        // Has a root but no file, so its destructor must neither write nor fail when it leaves the
        // scope.
        CIndexFileRef probe(new CIndexFile());
        probe->setRootDirectory("/x");
    }
    // The second argument asks for an existing file, and as the directory is missing too, the open
    // cannot succeed. The exception comes from the constructor, so no index is left to destroy.
    lwtest::expectFailure([] { CIndexFile("/nonexistent-search-test/none.txt", false); }, 4,
        "failed to open file '/nonexistent-search-test/none.txt'");
    lwtest::expectFailure([] { CIndexFile().setRootDirectory(nullptr); }, 2, "Error: rootDirectory is null!");
}

} // namespace
