// The search engine over temporary folder trees: the enable flags and their file, the phases of a
// run, background runs and their stop, progress, links back to the root, and failed writes.

#include "CAutoMutex.h"
#include "CException.h"
#include "CSearchEngine.h"
#include "MediaManager.h"
#include "MediaTestSupport.h"
#include "RurizeTestSupport.h"
#include "SearchIndexAlerts.h"
#include "TestScratch.h"
#include "ToolOutput.h"
#include "UnwrittenPipe.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>

namespace
{

namespace fs = std::filesystem;
using loop::CIndexFile;
using loop::CIndexFileHeader;
using loop::CIndexFileRef;
using loop::CSearchEngine;
using loop::CSearchEngineRef;
using loop::FileIndexInfo;
using loop::IndexingStatus;

// Holds the category and genre words that the generated loops are tagged with, so that their
// keywords are known to the engine.
const char* const kDictionary = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
  <key>Instrument Types</key><dict><key>Drums</key><array><string>Kit</string></array></dict>
  <key>Genres</key><array><string>Funk</string><string>Rock</string></array>
  <key>Descriptors</key><array><string>Dry/Processed</string></array>
</dict></plist>
)";

// Turns a plain AIFF file into a tagged loop. The audio format is read from the file first because
// the writer has to be given it. Calling it again on the same path changes the genre, which is how
// tests make a file's content differ from its record.
void tagGenre(const std::string& path, const char* genre)
{
    const loop::IFileRef file = loop::IFile::create(mediatest::fileURL(path), false, false);
    loop::FormatInfo format;
    file->parser()->getFormatInfo(format);
    rurize::CSharedObjectRef<loop::CCoreAudioFileWriter> writer(new loop::CCoreAudioFileWriter(
        mediatest::fileURL(path), kAudioFileAIFFType, format.description, false));
    loop::BasicInfo basic;
    basic.version = 1;
    basic.loopType = loop::BasicInfo::kLoop;
    basic.numberOfBeats = 4;
    writer->writeBasicInfo(basic);
    loop::CategoryPair pair;
    loop::setTextField(pair[0], "Drums");
    loop::setTextField(pair[1], "Kit");
    // The unused text fields are zeroed and the last list is empty, so a loop carries just
    // "Drums", "Kit" and its genre. The keyword check after a reload counts on that.
    loop::TextField g, empty {};
    loop::setTextField(g, genre);
    writer->writeCategories(pair, g, empty, empty, {});
    writer.reset();
}

// Takes the place of the real dialogs: it keeps each alert for later checks, answers 1 at once,
// and cancels open panels, so no test waits for a user.
class RecordedAlerts : public MediaManagerDialogs
{
public:
    std::vector<Alert> alerts;
    int runAlert(const Alert& alert) override
    {
        alerts.push_back(alert);
        return 1;
    }
    std::optional<QString> runOpenPanel(OpenPanel&) override { return std::nullopt; }
};

class SearchEngine : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Only the dictionary and the Loops folder are created in this set-up. The other folders
        // are mere paths, which is why the pipe test makes the preferences folder itself.
        folders.userPreferences = (dir / "config").string();
        folders.system = { (dir / "system").string() };
        folders.user = { folders.userPreferences, (dir / "data").string() };
        folders.keywordDictionary = (dir / "Keyword Dictionary.plist").string();
        std::ofstream(folders.keywordDictionary) << kDictionary;
        loops = dir / "Loops";
        fs::create_directories(loops);
    }

    // Each call builds a new engine over the same folders. Resetting one and calling this again
    // plays a restart, where whatever the new engine knows must come from disk.
    CSearchEngineRef engine() { return CSearchEngineRef(new CSearchEngine(folders)); }

    // Makes a real, tagged half-second loop, with any subfolders in the name, and returns its full
    // path in the form that records are compared with.
    std::string loop(const std::string& name, const char* genre = "Funk")
    {
        const fs::path path = loops / name;
        fs::create_directories(path.parent_path());
        mediatest::makeSine(path.string(), 0.5);
        tagGenre(path.string(), genre);
        return path.string();
    }

    // Sets the modification time from a phrase such as "1 hour ago", so a test can place a file
    // before or after its record without waiting. The path must not contain a single quote.
    static void touch(const std::string& path, const char* when)
    {
        lwtest::commandOutput("touch -d '" + std::string(when) + "' '" + path + "'");
    }

    // IDs start at 1 and run up to recordCount().
    static FileIndexInfo record(const CIndexFileRef& index, int id)
    {
        FileIndexInfo info;
        index->readFileInfo(id, info);
        return info;
    }

    lwtest::ScratchDir dir;
    CSearchEngine::Folders folders;
    fs::path loops;
};

TEST_F(SearchEngine, DefaultFlagsDisableTheLegacyRootAndDropStaleEntries)
{
    const std::string legacy = (dir / "Old" / CSearchEngine::kLegacyRootName).string();
    fs::create_directories(legacy);
    {
        // This engine ends with the block, before the enable file is overwritten by hand, so it
        // cannot write its own flags over the new content.
        CSearchEngineRef e = engine();
        e->indexFolderNow(legacy.c_str());
        e->indexFolderNow(loops.c_str());
    }
    std::ofstream(fs::path(folders.userPreferences) / CSearchEngine::kEnableFileName)
        << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>/gone</key><true/></dict></plist>";

    // The flags are settled while the engine is constructed, so the capture has to surround
    // exactly that.
    testing::internal::CaptureStderr();
    CSearchEngineRef e = engine();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Found the loops index from Sonavex 1.x - leaving it disabled"), std::string::npos)
        << log;
    // Neither folder has an entry in the file now, so both get their default: off for the legacy
    // root name, on for the other. "/gone" has an entry but no index.
    ASSERT_EQ(e->indexCount(), 2u);
    EXPECT_FALSE(e->isIndexEnabled(e->findIndex(legacy.c_str())));
    EXPECT_TRUE(e->isIndexEnabled(e->findIndex(loops.c_str())));

    // Each choice reaches the disk at once, in a file both plistutil and plistlib read.
    e->setIndexEnabled(e->findIndex(legacy.c_str()), true);
    const std::string file = (fs::path(folders.userPreferences) / CSearchEngine::kEnableFileName).string();
    const std::string xml = lwtest::commandOutput("plistutil -i '" + file + "' -f xml");
    EXPECT_NE(xml.find("<key>" + legacy + "</key>"), std::string::npos) << xml;
    // One changed flag writes the whole set anew, and that is when the entry without an index
    // disappears from the file.
    EXPECT_EQ(xml.find("/gone"), std::string::npos) << xml;
    const std::string read = lwtest::commandOutput("/usr/bin/python3 -c \"import plistlib,sys; "
                                                   "d=plistlib.load(open(sys.argv[1],'rb')); "
                                                   "print(sorted(d.items()))\" '"
        + file + "'");
    // "Loops" is listed as well, though only the legacy flag was set here, so defaults are stored
    // along with choices. It sorts first because 'L' comes before 'O'.
    EXPECT_EQ(read, "[('" + loops.string() + "', True), ('" + legacy + "', True)]\n");

    // The same legacy index with a YES entry stays enabled at the next start.
    e.reset();
    CSearchEngineRef again = engine();
    EXPECT_TRUE(again->isIndexEnabled(again->findIndex(legacy.c_str())));
}

TEST_F(SearchEngine, AnEnableFileThatIsAPipeIsPassedOverAtOnce)
{
    fs::create_directories(folders.userPreferences);
    // The constructor looks for the enable file, and a blocking open of a pipe without a writer
    // would keep it from ever returning.
    lwtest::UnwrittenPipe pipe(fs::path(folders.userPreferences) / CSearchEngine::kEnableFileName);
    CSearchEngineRef e = engine();
    EXPECT_EQ(e->indexCount(), 0u);
    EXPECT_FALSE(pipe.freedABlockedReader());
}

TEST_F(SearchEngine, ARunRetiresRevivesReindexesChangedFilesAndAddsNewOnesInPathOrder)
{
    const std::string a = loop("a.aif", "Funk");
    const std::string b = loop("b.aif", "Funk");
    const std::string c = loop("sub/c.aif", "Funk");
    CSearchEngineRef e = engine();
    e->indexFolderNow(loops.c_str());
    const CIndexFileRef index = e->findIndex(loops.c_str());
    ASSERT_EQ(index->recordCount(), 3u);
    EXPECT_EQ(index->state(), CIndexFileHeader::kStateComplete);
    // Records follow path order, so the file in "sub" comes after a and b.
    EXPECT_STREQ(record(index, 3).path, c.c_str());

    // Not searched until it has a flag.
    loop::SearchResultsRef results(new loop::SearchResults());
    const std::vector<loop::KeywordString> funk { loop::KeywordString("Funk") };
    EXPECT_EQ(e->search(funk, { 4, 4, 0, 0 }, {}, 0, results, false), 0);
    e->setIndexEnabled(index, true);
    EXPECT_EQ(e->search(funk, { 4, 4, 0, 0 }, {}, 0, results, false), 3);

    // a changes but looks older than its record; c changes and is newer; b goes; two files come.
    tagGenre(a, "Rock");
    // A file is read again only if it is newer than its record. With the time set back, the new
    // genre of a goes unnoticed and its record still says "Funk" below; c, set an hour ahead, is
    // read again and becomes "Rock".
    touch(a, "1 hour ago");
    tagGenre(c, "Rock");
    touch(c, "+1 hour");
    // Lies outside Loops, so to the next walk the file is gone, while its bytes are kept for the
    // return further down.
    const std::string bBytes = (dir / "b.keep").string();
    fs::rename(b, bBytes);
    const std::string d = loop("d.aif");
    const std::string aa = loop("aa.aif");
    e->indexFolderNow(loops.c_str());
    ASSERT_EQ(index->recordCount(), 5u);
    EXPECT_STREQ(record(index, 1).genre.c_str(), "Funk");
    // A retired record keeps its place with its ID negated, so later IDs do not shift. It still
    // counts: 3 old records and 2 new ones make 5.
    EXPECT_EQ(record(index, 2).fileID, -2);
    EXPECT_STREQ(record(index, 3).genre.c_str(), "Rock");
    // New files are appended after the existing records, in path order among themselves: aa gets 4
    // and d gets 5, although d was created first.
    EXPECT_STREQ(record(index, 4).path, aa.c_str());
    EXPECT_STREQ(record(index, 5).path, d.c_str());
    EXPECT_EQ(e->search(funk, { 4, 4, 0, 0 }, {}, 0, results, false), 3); // a, aa, d; b is retired

    // b comes back unchanged: revived under its ID, not indexed again.
    fs::rename(bBytes, b);
    // The old date marks b as unchanged since it was recorded, so the retired record can be taken
    // up again, with -2 turning back into 2. The search then finds a, b, aa and d.
    touch(b, "1 hour ago");
    e->indexFolderNow(loops.c_str());
    EXPECT_EQ(index->recordCount(), 5u);
    EXPECT_EQ(record(index, 2).fileID, 2);
    EXPECT_EQ(e->search(funk, { 4, 4, 0, 0 }, {}, 0, results, false), 4);

    // What was written loads again.
    e.reset();
    CSearchEngineRef again = engine();
    const CIndexFileRef reloaded = again->findIndex(loops.c_str());
    ASSERT_TRUE(reloaded);
    EXPECT_EQ(reloaded->state(), CIndexFileHeader::kStateComplete);
    EXPECT_EQ(reloaded->recordCount(), 5u);
    std::vector<loop::KeywordEntry> available;
    again->availableKeywords(available);
    std::vector<std::string> texts;
    for (const auto& k : available)
        texts.emplace_back(k.text.c_str());
    // Each word appears once, however many records carry it. "Rock" can come only from c, since
    // the changed genre of a was never read.
    EXPECT_EQ(texts, (std::vector<std::string> { "Drums", "Funk", "Kit", "Rock" }));
}

// The test holds the index's mutex, so the thread waits at its first step after the walk, and
// the stop lands in the middle of the run.
TEST_F(SearchEngine, AStoppedBackgroundRunLeavesStateFiveAndTheNextRunIsAnUpdate)
{
    for (int i = 0; i < 4; ++i)
        loop("loop " + std::to_string(i) + ".aif");
    CSearchEngineRef e = engine();
    const CIndexFileRef index = e->createIndex(loops.c_str());
    {
        rurize::CAutoMutex hold(index->mutex());
        // Returns while the mutex is still held here, because the work goes to a thread of its
        // own. Called with false, as in the failed-write test, it runs on the calling thread.
        e->startIndexing(index, true);
        EXPECT_EQ(index->state(), CIndexFileHeader::kStateFirstIndexing);
        // Once the status is past scanning, the walk is over and the next thing the thread needs
        // is the held mutex.
        ASSERT_TRUE(lwtest::eventually([&] { return e->indexingStatus().kind != IndexingStatus::kScanning; },
            std::chrono::milliseconds(20000)));
        EXPECT_FALSE(e->isIndexingDone());
        lwtest::expectFailure([&] { e->startIndexing(index, true); }, 1, "still going on");
        // The stop is asked for on another thread because this one holds the mutex that the run is
        // waiting for. If the stop waits for the run to end, calling it here would block for good.
        std::thread stopper([&] { e->stopIndexing(); });
        // Gives the stopper time to make its request before the run can go on.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Must come before the join: the run needs the mutex to reach the point where it notices
        // the stop.
        hold.unlock();
        stopper.join();
    }
    EXPECT_EQ(index->state(), CIndexFileHeader::kStateIncomplete);
    // Some of the four files may have been added before the stop took hold, but not all of them.
    // The next run supplies the rest.
    EXPECT_LT(index->recordCount(), 4u);
    EXPECT_FALSE(index->isLocking());

    e->startIndexing(index, true);
    EXPECT_EQ(index->state(), CIndexFileHeader::kStateUpdating);
    ASSERT_TRUE(lwtest::eventually([&] { return e->isIndexingDone(); }, std::chrono::milliseconds(20000)));
    const IndexingStatus done = e->indexingStatus();
    EXPECT_EQ(done.kind, IndexingStatus::kFinished);
    EXPECT_EQ(done.filesFoundByLastWalk, 4);
    EXPECT_TRUE(done.failure.empty()) << done.failure;
    EXPECT_EQ(index->state(), CIndexFileHeader::kStateComplete);
    EXPECT_EQ(index->recordCount(), 4u);
}

TEST_F(SearchEngine, ProgressShowsScanningCheckingAddingAndFinished)
{
    loop("a.aif");
    loop("b.aif");
    CSearchEngineRef e = engine();
    e->indexFolderNow(loops.c_str());
    // Added after the first run, so the stepped run below finds two records to check and one file
    // to add.
    loop("c.aif");
    const CIndexFileRef index = e->findIndex(loops.c_str());

    // The run is stepped by hand from here, so each phase can be looked at without racing a
    // thread. A state that has not begun yet counts as scanning.
    loop::IndexSyncState state;
    EXPECT_EQ(CSearchEngine::statusOf(state, index).kind, IndexingStatus::kScanning);
    // Does the walk as well, since all 3 files are already counted when it returns.
    e->beginRun(state, index);
    IndexingStatus s = CSearchEngine::statusOf(state, index);
    EXPECT_EQ(s.kind, IndexingStatus::kChecking);
    EXPECT_EQ(s.fileIDBeingChecked, 1);
    EXPECT_EQ(s.recordsToCheck, 2);
    EXPECT_EQ(s.filesFound, 3);
    // One step checks one record. Two steps cover records 1 and 2, and a third is needed to move
    // on to adding, where 3 files found less 2 known leave 1.
    e->syncStep(state);
    e->syncStep(state);
    e->syncStep(state); // enters the adding phase
    s = CSearchEngine::statusOf(state, index);
    EXPECT_EQ(s.kind, IndexingStatus::kAdding);
    EXPECT_EQ(s.fileBeingAdded, 1);
    EXPECT_EQ(s.filesToAdd, 1);
    EXPECT_EQ(s.recordCount, 2);
    while (!state.finished)
        e->syncStep(state);
    EXPECT_EQ(index->recordCount(), 3u);
    index->flush();
    EXPECT_EQ(e->indexingStatus().kind, IndexingStatus::kFinished);
}

TEST_F(SearchEngine, AWalkThroughALinkToItsOwnRootEnds)
{
    const std::string a = loop("a.aif");
    fs::create_directories(loops / "Sub");
    // Followed blindly, this link would lead through Loops and Sub again without end. The link to
    // a single file is different: it is taken as a file under its own path.
    fs::create_symlink(loops, loops / "Sub" / "back to root");
    fs::create_symlink(loops / "a.aif", loops / "Sub" / "a link.aif");
    std::set<loop::CFileSyncInfo> files;
    CSearchEngine::collectIndexableFiles(loops.c_str(), files, nullptr);
    std::vector<std::string> paths;
    for (const auto& f : files)
        paths.push_back(f.path());
    // a.aif is listed once under its real path and not a second time through the folder link.
    // "Sub" comes first because capitals sort before small letters.
    EXPECT_EQ(paths, (std::vector<std::string> { (loops / "Sub" / "a link.aif").string(), a }));
    // Paths may have up to 1024 characters; the constructor refuses 1025.
    lwtest::expectFailure(
        [] { loop::CFileSyncInfo(std::string(1025, 'x').c_str(), 0, 0); }, 1, "fileName (xxx");
    EXPECT_NO_THROW(loop::CFileSyncInfo(std::string(1024, 'x').c_str(), 0, 0));
}

// Movies are opened to see what they carry: one with sound and one with only pictures are
// taken and get movie records; a ".mov" that is no movie, or has neither, is left out.
TEST_F(SearchEngine, AWalkTakesMoviesWithSoundOrPicturesAndLeavesOutTheRest)
{
    const std::string sound = (loops / "sound.mov").string(), pictures = (loops / "pictures.mov").string(),
                      noMovie = (loops / "no movie.mov").string();
    lwtest::commandOutput(
        "ffmpeg -v error -f lavfi -i sine=frequency=440:duration=0.5 -c:a pcm_s16le '" + sound + "'");
    lwtest::commandOutput(
        "ffmpeg -v error -f lavfi -i testsrc=size=64x48:rate=10:duration=0.5 -c:v mjpeg '" + pictures + "'");
    // Contains the name of a movie atom as plain text, so neither the extension nor a search for
    // that word is enough to be taken.
    std::ofstream(noMovie) << "moov but not a movie";
    const std::string a = loop("a.aif");

    std::set<loop::CFileSyncInfo> files;
    CSearchEngine::collectIndexableFiles(loops.c_str(), files, nullptr);
    std::vector<std::string> paths;
    for (const auto& f : files)
        paths.push_back(f.path());
    EXPECT_EQ(paths, (std::vector<std::string> { a, pictures, sound }));
    // The check of a single file has to agree with what the walk chose.
    EXPECT_TRUE(CSearchEngine::isIndexableFile(sound.c_str()));
    EXPECT_FALSE(CSearchEngine::isIndexableFile(noMovie.c_str()));

    CSearchEngineRef e = engine();
    e->indexFolderNow(loops.c_str());
    const CIndexFileRef index = e->findIndex(loops.c_str());
    ASSERT_EQ(index->recordCount(), 3u);
    // The walk's order makes a.aif record 1, the picture movie 2 and the sound movie 3.
    for (int id : { 2, 3 }) {
        const FileIndexInfo movie = record(index, id);
        SCOPED_TRACE(movie.path);
        // The movies carry no loop tags, so their tempo is the marker -1 and their genre is empty,
        // whether they have sound or only pictures.
        EXPECT_EQ(movie.tempo, -1.0f);
        EXPECT_EQ(movie.beatCountMismatch, 1u);
        EXPECT_STREQ(movie.genre.c_str(), "");
    }
}

// The failure comes from the file layer: a file-size limit at the index's size makes the record
// writes fail. The run reports it, and the index is rejected at its next load and built again.
TEST_F(SearchEngine, AFailedWriteLeavesTheIndexRejectedAtItsNextLoadAndItIsBuiltAgain)
{
    loop("a.aif");
    // Shared with the media manager, so the test can still read the alerts after handing the
    // object over.
    const auto dialogs = std::make_shared<RecordedAlerts>();
    MediaManager::setDialogs(dialogs);
    InstallSearchIndexAlerts();
    std::string indexPath;
    {
        CSearchEngineRef e = engine();
        const CIndexFileRef index = e->createIndex(loops.c_str());
        // Kept because the index object ends with this block, while its file is opened directly
        // further down.
        indexPath = index->path();
        struct rlimit old {
        };
        ::getrlimit(RLIMIT_FSIZE, &old);
        // By default this signal ends the process when a write passes the size limit. Ignored, it
        // lets the write return an error that the file layer can report.
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = old;
        // Only the soft limit is lowered, so it can be raised again without special rights. Set to
        // the file's present size, it stops any write that would make the index grow.
        limit.rlim_cur = rlim_t(fs::file_size(indexPath));
        ::setrlimit(RLIMIT_FSIZE, &limit);
        // The run is on this thread, so its failure arrives here as an exception. The limit holds
        // for the whole process and is lifted straight afterwards, before other files are written.
        const rurize::CException failure = lwtest::caught([&] { e->startIndexing(index, false); });
        ::setrlimit(RLIMIT_FSIZE, &old);
        // Restored after the limit, so no write can meet the low limit with the default handling
        // in force.
        std::signal(SIGXFSZ, oldHandler);
        EXPECT_EQ(failure.getType(), 3) << failure.getMessage();
        EXPECT_TRUE(index->writeFailed());
    }
    // The alert reaches the main thread's event loop; the run did not wait for it.
    ASSERT_TRUE(lwtest::eventually([&] {
        QCoreApplication::processEvents();
        return !dialogs->alerts.empty();
    }));
    // A failed run produces a single alert, not one for each write.
    EXPECT_EQ(dialogs->alerts.size(), 1u);
    EXPECT_EQ(dialogs->alerts[0].title, "Couldn't write search index file");
    EXPECT_EQ(dialogs->alerts[0].message,
        "Sonavex was not able to update the search index file. Please check privileges and disk space.");
    // The reporter and the dialogs are global. Both are cleared so that later tests do not report
    // into this one's list.
    loop::CIndexFile::setWriteFailureReporter(nullptr);
    MediaManager::setDialogs(nullptr);
    {
        // Reads the header directly, before an engine sees the file, because the engine started
        // below no longer shows the rejected state.
        CIndexFileRef index(new CIndexFile(indexPath.c_str(), false));
        index->readHeader();
        EXPECT_EQ(index->state(), CIndexFileHeader::kStateRejected);
    }
    CSearchEngineRef e = engine();
    const CIndexFileRef index = e->findIndex(loops.c_str());
    ASSERT_TRUE(index);
    // The new engine still lists the folder but starts its index afresh, so the run below records
    // the file as if for the first time.
    EXPECT_EQ(index->state(), CIndexFileHeader::kStateNew);
    e->startIndexing(index, false);
    EXPECT_EQ(index->recordCount(), 1u);
    EXPECT_EQ(index->state(), CIndexFileHeader::kStateComplete);
}

} // namespace
