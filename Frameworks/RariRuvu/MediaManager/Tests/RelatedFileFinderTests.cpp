/*
 * Checks how the media registry's related-file finder pairs a loaded source with its neighbours,
 * by cleaned-up name or by the family in iXML data. Real audio is generated only where a file is
 * opened, and empty files serve where the name decides. Loading a source makes the finder watch a
 * folder, a change there queues that folder as pending for its sources, and an update scans,
 * replaces the result and clears the queue. The later tests press on that cycle with live file
 * events, an overtaken update and several threads at once. The finder belongs to the registry, so
 * each test must load its source before it asks for relations.
 */
#include "MediaTestSupport.h"

#include "AudioFileUtilities.h"

#include "TestScratch.h"
#include "UnwrittenPipe.h"

#include <Foundation/MainThread.h>

#include <QCoreApplication>

#include <algorithm>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace loop;
namespace fs = std::filesystem;

namespace
{

class RelatedFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Comes before any source is loaded, because loading already starts a folder watch.
        Foundation::InstallFileSystemEventDelivery();
        // A short latency of 0.05 seconds lets a real file event arrive well inside the 5 second
        // wait of the event test.
        CRelatedFileFinder::setWatcherLatency(0.05);
    }
    void TearDown() override
    {
        // The latency is static and outlives the fixture, so it is put back for whatever test runs
        // next.
        CRelatedFileFinder::setWatcherLatency(CRelatedFileFinder::kDefaultWatcherLatencySeconds);
    }

    IMediaSourceRef load(const fs::path& path)
    {
        return scope.registry->findOrCreate(mediatest::fileURL(path), {}, false);
    }
    CRelatedFileFinder& finder() { return scope.registry->relatedFileFinder(); }

    // Gives an empty list both when the source has no entry yet and when its entry holds no files;
    // a test that must tell these apart asks relatedFiles() itself. The order is the finder's own,
    // so callers sort before they compare several names.
    std::vector<std::string> relatedNames(const IMediaSourceRef& source)
    {
        std::vector<std::string> names;
        if (const auto files = finder().relatedFiles(source)) {
            for (const CURLRef& u : *files)
                names.push_back(fs::path(loop::fileSystemPathOf(u)).filename().string());
        }
        return names;
    }

    mediatest::RegistryScope scope;
    lwtest::ScratchDir dir;
};

// Leaves an empty file, and would also empty an existing one, so it must not be used on a path
// that already holds generated audio.
void touch(const fs::path& path)
{
    std::ofstream(path) << "";
}

// Appends an iXML chunk to a WAV file made by sox; the XML goes to its own file for xmllint.
void addIXML(const fs::path& wav, const fs::path& xmlOut, const std::string& familyUID)
{
    // The script lies in the folder that will be scanned, which is why it is removed again at the
    // end.
    const fs::path script = wav.parent_path() / "ixml_chunk.py";
    // The chunk's size field leaves out the pad byte, while the RIFF size counts it. With a 1000
    // byte file and 101 bytes of XML, the chunk takes 8 + 101 + 1 = 110 bytes and the RIFF size
    // becomes 1000 - 8 + 110 = 1102. An empty identifier drops the whole FILE_SET element, so the
    // file still has iXML but names no family.
    std::ofstream(script) << R"(import struct, sys
path, xml_out, uid = sys.argv[1], sys.argv[2], sys.argv[3]
data = open(path, 'rb').read()
assert data[:4] == b'RIFF' and data[8:12] == b'WAVE'
file_set = ('<FILE_SET><TOTAL_FILES>2</TOTAL_FILES><FAMILY_UID>%s</FAMILY_UID></FILE_SET>' % uid) if uid else ''
xml = ('<?xml version="1.0" encoding="UTF-8"?>\n<BWFXML><IXML_VERSION>2.10</IXML_VERSION>'
       '<SCENE>4</SCENE>%s</BWFXML>' % file_set).encode()
open(xml_out, 'wb').write(xml)
chunk = b'iXML' + struct.pack('<I', len(xml)) + xml + (b'\0' if len(xml) % 2 else b'')
open(path, 'wb').write(b'RIFF' + struct.pack('<I', len(data) - 8 + len(chunk)) + data[8:] + chunk)
)";
    // The quotes keep an empty identifier as a third argument, which the script reads without a
    // check. Paths and identifiers must not contain a single quote themselves.
    lwtest::commandOutput("python3 '" + script.string() + "' '" + wav.string() + "' '" + xmlOut.string()
        + "' '" + familyUID + "'");
    lwtest::commandOutput("xmllint --noout '" + xmlOut.string() + "'");
    fs::remove(script);
}

} // namespace

TEST_F(RelatedFiles, NamesMatchAfterCopyDigitsAndPunctuationAreRemoved)
{
    const fs::path folder = dir / "drums";
    fs::create_directories(folder / "Kick 2 folder");
    fs::create_directories(folder / "Kick.qzap");
    // Only the source is real audio. The candidates below are empty, so a match among them can
    // come from the name alone.
    mediatest::makeSine((folder / "Kick.aif").string(), 0.05);
    // "Kick copy 2" loses the digit, the spaces and the word "copy" and is left as "Kick". Case
    // counts, a leading "Copy of" is not removed, and the extension may differ as long as it is
    // not one like pdf.
    const struct {
        const char* name;
        bool related;
    } cases[] = {
        { "Kick 2.aif", true },
        { "Kick copy.aif", true },
        { "Kick-03.wav", true },
        { "Kick copy 2.aif", true },
        { "Kick (1).caf", true },
        { "kick.aif", false },
        { "Copy of Kick.aif", false },
        { "Kick.pdf", false },
        { "Snare.aif", false },
    };
    for (const auto& c : cases)
        touch(folder / c.name);

    const IMediaSourceRef source = load(folder / "Kick.aif");
    EXPECT_FALSE(finder().relatedFiles(source)); // no entry before the first update
    finder().updateRelatedFiles(source);

    std::vector<std::string> expected { "Kick.qzap" }; // a package is a candidate, other folders are not
    for (const auto& c : cases) {
        if (c.related)
            expected.push_back(c.name);
    }
    // The source does not appear in its own list: "Kick.aif" lies in the scanned folder but is not
    // expected here.
    std::vector<std::string> got = relatedNames(source);
    std::sort(got.begin(), got.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected);
}

// For a source inside a package, the finder steps out to the folder that holds the package and
// compares with "Song". So "Song 2.aif" matches, while "Multichannel 2.aif" right beside the
// source does not, and the one watched folder is the package's parent.
TEST_F(RelatedFiles, SourceInsideAPackageIsComparedUnderThePackageName)
{
    const fs::path package = dir / "Song.qzap";
    fs::create_directories(package);
    mediatest::makeSine((package / "Multichannel.aif").string(), 0.05);
    touch(dir / "Song 2.aif");
    touch(dir / "Other.aif");
    touch(package / "Multichannel 2.aif");

    const IMediaSourceRef source = load(package / "Multichannel.aif");
    const auto watched = finder().watchedFolders();
    ASSERT_EQ(watched.size(), 1u);
    EXPECT_EQ(fs::path(loop::fileSystemPathOf(watched[0])), dir.path());
    finder().updateRelatedFiles(source);
    EXPECT_EQ(relatedNames(source), std::vector<std::string> { "Song 2.aif" });
}

// "Take12_A" and "Scene4" share no name, so a relation in this test can only come from the iXML
// family.
TEST_F(RelatedFiles, ProductionFilesOfOneFamilyAreRelated)
{
    const struct {
        const char* sourceUID;
        const char* candidateUID;
        bool related;
    } cases[] = {
        { "4F2A-1100", "4F2A-1100", true },
        { "4F2A-1100", "9C00-7777", false },
        { "", "", true }, // both without a family identifier: one family
        { "4F2A-1100", "", false },
    };
    int n = 0;
    for (const auto& c : cases) {
        // Read before the increment below, so the trace number is also the number in the folder's
        // name.
        SCOPED_TRACE(n);
        const fs::path folder = dir / ("set" + std::to_string(n++));
        fs::create_directories(folder);
        const fs::path take = folder / "Take12_A.wav";
        const fs::path scene = folder / "Scene4.wav";
        mediatest::makeSine(take.string(), 0.05);
        mediatest::makeSine(scene.string(), 0.05);
        addIXML(take, folder / "take.xml", c.sourceUID);
        addIXML(scene, folder / "scene.xml", c.candidateUID);
        // With the XML copies gone, the folder holds just the two takes, and the count below can
        // only be 0 or 1.
        fs::remove(folder / "take.xml");
        fs::remove(folder / "scene.xml");

        const IMediaSourceRef source = load(take);
        // Without this check, a chunk that was not read could let the unrelated cases pass for the
        // wrong reason.
        ASSERT_TRUE(dynamic_cast<IAudioSource*>(source.get())->getIXMLMetadata());
        // Scans one folder directly instead of going through updateRelatedFiles(), and still fills
        // the entry that relatedNames() reads.
        finder().scanDirectory(source, mediatest::fileURL(folder.string()));
        EXPECT_EQ(relatedNames(source).size(), c.related ? 1u : 0u);
    }
    // A file without iXML relates by name only.
    mediatest::makeSine((dir / "Plain.wav").string(), 0.05);
    const IMediaSourceRef plain = load(dir / "Plain.wav");
    EXPECT_FALSE(finder().isSameFamily(plain, mediatest::fileURL((dir / "set0" / "Take12_A.wav").string())));
}

// File names are bytes: a name that is not UTF-8 neither ends the scan nor is lost, and it
// relates by name like any other.
TEST_F(RelatedFiles, NamesThatAreNotUtf8AreCarriedAsBytes)
{
    const std::string cafe = "Caf\xE9"; // Latin-1
    mediatest::makeSine((dir / "Kick.aif").string(), 0.05);
    mediatest::makeSine((dir / (cafe + ".aif")).string(), 0.05);
    // The name with the 0xFF byte is related to neither source. It is there so that both scans
    // have to get past it.
    for (const std::string& name : std::vector<std::string> {
             "Kick 2.aif", "Kick copy.wav", "Other\xFF.aif", cafe + " 2.aif", cafe + " copy.wav" })
        touch(dir / name);
    const auto byBytes = [&](const std::string& name) {
        return scope.registry->findOrCreate(fileURLOfFileSystemPath((dir / name).string(), false), {}, false);
    };
    const struct {
        std::string source;
        std::vector<std::string> related;
    } cases[] = {
        { "Kick.aif", { "Kick 2.aif", "Kick copy.wav" } },
        { cafe + ".aif", { cafe + " 2.aif", cafe + " copy.wav" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        const IMediaSourceRef source = byBytes(c.source);
        ASSERT_TRUE(source);
        finder().updateRelatedFiles(source);
        std::vector<std::string> got = relatedNames(source);
        std::sort(got.begin(), got.end());
        // The expected lists are written in byte order ('2' sorts before 'c'), so only the result
        // needs sorting.
        EXPECT_EQ(got, c.related);
    }
}

// A named pipe beside a take is looked at like any candidate, and never waited on when it is
// opened to compare the family.
TEST_F(RelatedFiles, APipeBesideATakeIsNotWaitedOn)
{
    const fs::path take = dir / "Take12_A.wav";
    mediatest::makeSine(take.string(), 0.05);
    addIXML(take, dir / "take.xml", "4F2A-1100");
    fs::remove(dir / "take.xml");
    // The name does not match the take, so the family has to be compared, which means opening the
    // pipe. A plain blocking open for reading would wait for a writer that never comes.
    lwtest::UnwrittenPipe pipe(dir / "Scene4.wav");
    const IMediaSourceRef source = load(take);
    finder().updateRelatedFiles(source);
    EXPECT_TRUE(relatedNames(source).empty());
    EXPECT_FALSE(pipe.freedABlockedReader());
}

TEST_F(RelatedFiles, FileCreatedInAWatchedFolderQueuesItForEverySource)
{
    mediatest::makeSine((dir / "Kick.aif").string(), 0.05);
    mediatest::makeSine((dir / "Snare.aif").string(), 0.05);
    const IMediaSourceRef kick = load(dir / "Kick.aif");
    const IMediaSourceRef snare = load(dir / "Snare.aif");
    finder().updateRelatedFiles(kick);
    finder().updateRelatedFiles(snare);
    // An empty queue here means that what turns up below was queued after the update.
    ASSERT_TRUE(finder().pendingFolders(kick).empty());

    touch(dir / "Kick 5.aif");
    // The report reaches the main thread's loop, where the stream was scheduled.
    ASSERT_TRUE(lwtest::eventually(
        [&] {
            QCoreApplication::processEvents();
            return !finder().pendingFolders(kick).empty() && !finder().pendingFolders(snare).empty();
        },
        std::chrono::milliseconds(5000)));
    EXPECT_EQ(fs::path(loop::fileSystemPathOf(finder().pendingFolders(kick).at(0))), dir.path());

    // An update clears the queue of its own source only; the snare's stays filled, as the last
    // check shows.
    finder().updateRelatedFiles(kick);
    EXPECT_TRUE(finder().pendingFolders(kick).empty());
    EXPECT_EQ(relatedNames(kick), std::vector<std::string> { "Kick 5.aif" });
    // A folder nobody watches queues nothing.
    finder().directoryChanged(lwtest::fileURL("/nowhere/", true));
    EXPECT_FALSE(finder().pendingFolders(snare).empty());
}

TEST_F(RelatedFiles, UpdateOvertakenByANewerOneStopsAtItsNextItemAndKeepsItsPendingFolders)
{
    for (int i = 0; i < 20; ++i)
        touch(dir / ("Pad " + std::to_string(i) + ".aif"));
    mediatest::makeSine((dir / "Pad.aif").string(), 0.05);
    mediatest::makeSine((dir / "Bass.aif").string(), 0.05);
    const IMediaSourceRef pad = load(dir / "Pad.aif");
    const IMediaSourceRef bass = load(dir / "Bass.aif");
    finder().updateRelatedFiles(pad);
    // Queues exactly one folder by hand, so the test does not depend on when a real file event
    // arrives.
    finder().directoryChanged(lwtest::fileURL(dir.path().string(), true));
    ASSERT_EQ(finder().pendingFolders(pad).size(), 1u);

    std::atomic<int> itemsOfOlder { 0 };
    std::thread::id older;
    // Called on whichever thread runs an update. The thread check lets calls from the newer update
    // return at once, so it does not start yet another one.
    finder().setCandidateObserver([&](const CURLRef&) {
        if (std::this_thread::get_id() != older)
            return;
        // The join holds the older update at its first item until the newer one is done. The
        // finder therefore must not hold a lock that the other update needs while it calls the
        // observer, or both would wait for ever.
        if (itemsOfOlder++ == 0)
            std::thread([&] { finder().updateRelatedFiles(bass); }).join();
    });
    std::thread worker([&] {
        older = std::this_thread::get_id();
        finder().updateRelatedFiles(pad);
    });
    // The worker reads `older` only after it set it itself.
    worker.join();
    // The observer refers to locals of this test and must be gone before they are.
    finder().setCandidateObserver({});

    // One item out of more than twenty was seen before the older update gave up. Its folder stays
    // queued, so the next update scans it again and nothing is lost.
    EXPECT_EQ(itemsOfOlder.load(), 1);
    EXPECT_EQ(finder().pendingFolders(pad).size(), 1u);
    finder().updateRelatedFiles(pad);
    EXPECT_TRUE(finder().pendingFolders(pad).empty());
    EXPECT_EQ(relatedNames(pad).size(), 20u);
}

TEST_F(RelatedFiles, UpdatesEventsAndRegistrationRunTogetherSafely)
{
    std::vector<IMediaSourceRef> sources;
    for (const char* name : { "A.aif", "B.aif", "C.aif" }) {
        mediatest::makeSine((dir / name).string(), 0.02);
        sources.push_back(load(dir / name));
        touch(dir / (std::string("x ") + name));
    }
    std::atomic<bool> stop { false };
    std::vector<std::thread> threads;
    for (const auto& source : sources) {
        // Each thread holds its own reference to its source, while the stop flag is shared.
        threads.emplace_back([&, source] {
            while (!stop.load()) {
                finder().updateRelatedFiles(source);
                finder().relatedFiles(source);
            }
        });
    }
    threads.emplace_back([&] {
        const CURLRef folder = lwtest::fileURL(dir.path().string(), true);
        while (!stop.load())
            finder().directoryChanged(folder);
    });
    for (int i = 0; i < 20; ++i) {
        fs::create_directories(dir / ("sub" + std::to_string(i)));
        finder().watchDirectory(lwtest::fileURL((dir / ("sub" + std::to_string(i))).string(), true));
        touch(dir / ("A " + std::to_string(i) + ".aif"));
        QCoreApplication::processEvents();
    }
    stop.store(true);
    for (auto& t : threads)
        t.join();
    // The scratch folder itself plus the 20 subfolders.
    EXPECT_EQ(finder().watchedFolders().size(), 21u);
    // The threads may have stopped before the last files appeared, so the folder is queued once
    // more for a final, undisturbed update. It finds "A 0" to "A 19"; "x A.aif" does not match.
    finder().directoryChanged(lwtest::fileURL(dir.path().string(), true));
    finder().updateRelatedFiles(sources[0]);
    EXPECT_EQ(relatedNames(sources[0]).size(), 20u);
}

// Each step multiplies by 131 and adds the byte as a signed value, modulo 2^32. "ab" gives 97 *
// 131 + 98 = 12805. The bytes C3 A9 count as -61 and -87, giving -8078, which wraps to 4294959218;
// read as unsigned they would give 25714. Plain ASCII paths cannot show this difference.
TEST(RelatedFileHash, PathHashIsTheSignedByteTimes131Hash)
{
    const struct {
        std::string path;
        std::uint32_t hash;
    } cases[] = {
        { "", 0u },
        { "a", 97u },
        { "ab", 97u * 131u + 98u },
        { "\xC3\xA9", std::uint32_t(-61) * 131u + std::uint32_t(-87) },
    };
    for (const auto& c : cases)
        EXPECT_EQ(CRelatedFileFinder::pathHash(c.path), c.hash) << c.path;
}
