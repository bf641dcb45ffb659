// The file factory: which parser and kept-chunk filter each kind of file gets, what it refuses,
// and the one shared offline file.

#include "AudioFileUtilities.h"
#include "CAIFFileParser.h"
#include "CCAFFileParser.h"
#include "CException.h"
#include "COfflineIFile.h"
#include "CString.h"
#include "CWAVFileParser.h"
#include "IFile.h"
#include "LoopFileFixtures.h"

#include <OpenDescriptors.h>
#include <TestScratch.h>
#include <ToolOutput.h>

#include <gtest/gtest.h>

#include <AudioToolbox/AudioFile.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace loop;
using lwtest::commandOutput;

namespace
{

// Appends user data chunks to an existing audio file. The ASSERT macros need a void function and
// end only this helper, so a caller goes on after a failure here.
void addChunks(const std::string& path, const std::vector<std::pair<UInt32, std::string>>& chunks)
{
    const CFScoped<CFURLRef> url(looptest::createFileURL(path));
    AudioFileID file = nullptr;
    ASSERT_EQ(AudioFileOpenURL(url.get(), kAudioFileReadWritePermission, 0, &file), noErr);
    for (const auto& [id, body] : chunks) {
        // The number of chunks already present under this ID is the index of the next free one, so
        // a chunk is added and none is replaced. It starts at 0 for an ID the file does not have
        // yet.
        UInt32 count = 0;
        AudioFileCountUserData(file, id, &count);
        ASSERT_EQ(AudioFileSetUserData(file, id, count, UInt32(body.size()), body.data()), noErr);
    }
    // The file must be closed before the factory opens it again, and a failure to finish it is
    // reported here rather than as a puzzling parse result later.
    ASSERT_EQ(AudioFileClose(file), noErr);
}

// The IDs come back in list order, so comparisons with an expected list check the order too. A
// parser without a list gives the same empty result as one whose list is empty.
std::vector<UInt32> keptIDs(const IFileRef& file)
{
    std::vector<UInt32> ids;
    const CAudioFileChunkBufferListRef list = file->parser()->chunkBufferList();
    if (!list)
        return ids;
    for (UInt32 i = 0; i < list->count(); ++i)
        ids.push_back(list->chunkAt(i)->chunkID());
    return ids;
}

enum class Parser { AIFF, WAV, CAF, CoreAudio };

bool isParser(const IFileParserRef& p, Parser kind)
{
    switch (kind) {
    case Parser::AIFF:
        return dynamic_cast<CAIFFileParser*>(p.get()) != nullptr;
    case Parser::WAV:
        return dynamic_cast<CWAVFileParser*>(p.get()) != nullptr;
    case Parser::CAF:
        return dynamic_cast<CCAFFileParser*>(p.get()) != nullptr;
    case Parser::CoreAudio:
        // A dynamic_cast also succeeds for derived classes, so the three format parsers are ruled
        // out by name; otherwise one that derives from the Core Audio parser would count as it.
        return dynamic_cast<CCoreAudioFileParser*>(p.get()) && !dynamic_cast<CAIFFileParser*>(p.get())
            && !dynamic_cast<CWAVFileParser*>(p.get()) && !dynamic_cast<CCAFFileParser*>(p.get());
    }
    // Reached only by a value outside the enumerators.
    return false;
}

// The first frames of the file's data source, as stored.
std::vector<std::int16_t> firstFrames(const IFileRef& file)
{
    // Room for 64 frames of one 16-bit sample each, so this is only for mono 16-bit files; more
    // channels would need a larger buffer.
    std::vector<std::int16_t> frames(64);
    const std::int64_t got
        = file->fileData()->readFrames(0, std::int64_t(frames.size()), frames.data(), true);
    // Cut to what was read. A negative result becomes an empty vector instead of a huge size after
    // the conversion.
    frames.resize(std::size_t(std::max<std::int64_t>(got, 0)));
    return frames;
}

// The working folder for one scope.
class WorkingFolder
{
public:
    // The initializer saves the current folder before the body changes it. The working folder
    // belongs to the whole process, so no other thread should rely on relative paths while one of
    // these exists.
    explicit WorkingFolder(const std::filesystem::path& folder)
        : m_before(std::filesystem::current_path())
    {
        std::filesystem::current_path(folder);
    }
    ~WorkingFolder() { std::filesystem::current_path(m_before); }

private:
    std::filesystem::path m_before;
};

// First in the process, so that the threads race for the first creation.
TEST(IFile, TheSharedOfflineFileIsMadeOnceWhenAskedForConcurrently)
{
    // Sized before the threads start, so that each writes its own element and needs no lock. The
    // joins below come before the first read.
    std::vector<const IFile*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = COfflineIFile::sharedOfflineFile().get(); });
    for (auto& t : threads)
        t.join();
    for (const IFile* file : seen)
        EXPECT_EQ(file, seen[0]);
    // Without this, eight null pointers would pass the comparison above.
    EXPECT_NE(seen[0], nullptr);
}

TEST(IFile, EachKindGetsItsParserAndKeptChunks)
{
    // The kept list is shorter than the chunk list on purpose: the AIFF case adds an 'APPL' chunk,
    // the WAV case a 'bext' and the CAF case a 'uuid', and none of them may appear among the kept
    // ones.
    struct Case {
        const char* name;
        const char* file;
        std::vector<std::pair<UInt32, std::string>> chunks;
        Parser parser;
        std::vector<UInt32> kept;
        UInt32 channels;
    } cases[] = {
        { "AIFF keeps what we do not read", "a.aif",
            { { 'CHST', "state" }, { 'APPL', "OTHRdata" }, { 'ID3 ', "tag" } }, Parser::AIFF,
            { 'CHST', 'ID3 ' }, 2 },
        { "AIFC is read as AIFF", "c.aifc", { { 'CHST', "state" } }, Parser::AIFF, { 'CHST' }, 2 },
        { "WAV keeps only iXML", "w.wav", { { 'iXML', "<BWFXML/>" }, { 'bext', std::string(602, '\0') } },
            Parser::WAV, { 'iXML' }, 1 },
        { "CAF keeps nothing", "c.caf", { { 'uuid', std::string(20, 'u') } }, Parser::CAF, {}, 2 },
        { "AU is read by the Core Audio parser", "u.au", {}, Parser::CoreAudio, {}, 6 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lwtest::ScratchDir dir;
        const std::string path = (dir / c.file).string();
        // sox chooses the container from the file extension. 0.2 s at 22050 Hz are the 4410 frames
        // checked below, whatever the channel count.
        commandOutput(
            "sox -n -r 22050 -c " + std::to_string(c.channels) + " -b 16 '" + path + "' synth 0.2 sine 330");
        // The AU case has nothing to add, so its file is not opened for writing at all.
        if (!c.chunks.empty())
            addChunks(path, c.chunks);

        const IFileRef file = IFile::create(looptest::fileURLFor(path), false, false);
        ASSERT_TRUE(file);
        EXPECT_TRUE(isParser(file->parser(), c.parser));
        EXPECT_EQ(keptIDs(file), c.kept);
        // Basic information, format and length are read by the factory.
        FormatInfo format;
        // No parse call comes before this: getFormatInfo throws while the format is unread, so a
        // factory that skipped it would fail here.
        file->parser()->getFormatInfo(format);
        EXPECT_EQ(format.description.mSampleRate, 22050.0);
        EXPECT_EQ(format.description.mChannelsPerFrame, c.channels);
        EXPECT_EQ(file->parser()->lengthInFrames(), 4410u);
    }
}

// However its path is written, a URL opens the file the path names, with the same format, length
// and stored frames; a path that names nothing (a file gone after it was classified) gives the
// parser's missing-reference error and leaves no descriptor open.
TEST(IFile, APathOpensTheFileItNamesHoweverItIsWritten)
{
    namespace fs = std::filesystem;
    lwtest::ScratchDir dir;
    const fs::path root = dir.path();
    const std::string plain = (root / "a.aif").string();
    commandOutput("sox -n -r 22050 -c 1 -b 16 '" + plain + "' synth 0.2 sine 330");
    fs::create_directories(root / "sub");
    fs::create_symlink(root / "a.aif", root / "link.aif");
    fs::create_directory_symlink(root / "sub", root / "linked");
    // A relative link resolves against the folder that holds it, not the working folder.
    // "linked/up.aif" leads through "linked" to "sub", then by "../a.aif" back to the file in the
    // root.
    fs::create_symlink("../a.aif", root / "sub" / "up.aif");
    fs::create_symlink(root / "gone.aif", root / "dangling.aif");
    // In UTF-8 the byte E9 must be followed by continuation bytes, and 't' and '.' are not, so
    // this name cannot be decoded as UTF-8.
    const std::string notUTF8 = (root / "\xe9t\xe9.aif").string();
    fs::copy_file(plain, notUTF8);
    const std::vector<std::int16_t> expected
        = firstFrames(IFile::create(looptest::fileURLFor(plain), false, false));
    // A full 64 frames are required here, so that the comparisons below cannot succeed between two
    // empty reads.
    ASSERT_EQ(expected.size(), 64u);

    const struct Case {
        const char* name;
        std::string path;
    } opened[] = {
        { "through a link to the file", (root / "link.aif").string() },
        { "through a linked folder and a relative link", (root / "linked" / "up.aif").string() },
        { "with dot, dot-dot and doubled separators", root.string() + "/./sub/..//a.aif" },
        { "a name that is not UTF-8", notUTF8 },
        { "relative to the working folder", "sub/../a.aif" },
    };
    // The relative paths in both lists depend on this. It is declared after the scratch folder and
    // so destroyed before it, which takes the process out of that folder first.
    WorkingFolder here(root);
    for (const Case& c : opened) {
        SCOPED_TRACE(c.name);
        const IFileRef file = IFile::create(looptest::fileURLFor(c.path), false, false);
        FormatInfo format;
        file->parser()->getFormatInfo(format);
        EXPECT_EQ(format.description.mSampleRate, 22050.0);
        EXPECT_EQ(file->parser()->lengthInFrames(), 4410u);
        EXPECT_EQ(file->fileData()->lengthInFrames(), 4410);
        EXPECT_EQ(firstFrames(file), expected);
    }

    // The third path treats a regular file as a folder, so the lookup fails at "a.aif" itself and
    // not at the last component.
    const Case missing[] = {
        { "a missing file", (root / "none.aif").string() },
        { "a dangling link", (root / "dangling.aif").string() },
        { "a file used as a folder", plain + "/b.aif" },
        { "a missing file relative to the working folder", "sub/none.aif" },
    };
    // Taken after the files above have been opened and released, so that anything the process
    // keeps open from those first uses is already counted.
    const std::size_t before = lwtest::openDescriptorCount();
    for (const Case& c : missing) {
        SCOPED_TRACE(c.name);
        const CURLRef url = looptest::fileURLFor(c.path);
        try {
            // The parser is built directly, because the factory would look at the path before any
            // parser did. The reference owns it, so it is released when parse throws, before the
            // handler runs and the descriptors are counted.
            IFileParserRef parser(new CAIFFileParser(url, {}));
            parser->parse(kParseBasicInfo | kParseFormatInfo | kParseLength);
            // ADD_FAILURE, unlike FAIL, does not return, so the remaining paths are still tried.
            ADD_FAILURE() << "parsed";
        } catch (const rurize::CException& e) {
            EXPECT_EQ(e.getType(), 1);
            EXPECT_EQ(
                std::string(e.getMessage()), "Could not get file reference for URL " + urlTextOf(url) + ".");
        }
    }
    EXPECT_EQ(lwtest::openDescriptorCount(), before);
}

TEST(IFile, RefusedInputGivesTheDefinedErrors)
{
    lwtest::ScratchDir dir;
    const std::string pdf = (dir / "doc.pdf").string(), mp3 = (dir / "song.mp3").string(),
                      broken = (dir / "broken.aif").string();
    std::ofstream(pdf) << "%PDF-1.4";
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the factory reads it. The repeated byte 5A never forms the run of set bits that
    // starts an MPEG audio frame.
    std::ofstream(mp3, std::ios::binary) << std::string(4000, '\x5a');
    // The length 12 is given because the text holds null bytes, which would otherwise end it after
    // "FORM". The literal is split because "\x04A" would be read as one longer hex escape. The
    // size field of 4 covers only the form type, so no chunk follows.
    std::ofstream(broken, std::ios::binary) << std::string("FORM\0\0\0\x04"
                                                           "AIFF",
        12);

    // An empty message means that only the error type is checked. A null URL is type 2; the
    // refusals of a real path are type 1.
    struct Case {
        const char* name;
        CURLRef url;
        std::uint8_t type;
        std::string message;
    } cases[] = {
        { "empty URL", CURLRef(), 2, "Error: fileURL is null!" },
        { "a PDF has no parser", looptest::fileURLFor(pdf), 1,
            "Could not parse file URL 'file://" + pdf + "'." },
        { "a folder has no parser", looptest::fileURLFor(dir.path().string()), 1, "" },
        { "an MP3 that is none fails in the movie layer", looptest::fileURLFor(mp3), 1, "" },
        { "a broken AIFF fails in its parser", looptest::fileURLFor(broken), 1, "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            IFile::create(c.url, false, false);
            ADD_FAILURE() << "created";
        } catch (const rurize::CException& e) {
            EXPECT_EQ(e.getType(), c.type) << e.getMessage();
            if (!c.message.empty()) {
                EXPECT_EQ(std::string(e.getMessage()), c.message);
            }
        }
    }
}

TEST(IFile, OfflineFilesShareOneEmptyFile)
{
    lwtest::ScratchDir dir;
    // Neither file exists, yet both calls succeed. Apart from the URLs, the calls differ in every
    // argument but the fourth, and still return the same object.
    const IFileRef first
        = IFile::create(looptest::fileURLFor((dir / "gone.aif").string()), 0, false, true, false);
    const IFileRef second
        = IFile::create(looptest::fileURLFor((dir / "other.wav").string()), 3, true, true, true);
    EXPECT_EQ(first.get(), second.get());
    EXPECT_EQ(first.get(), COfflineIFile::sharedOfflineFile().get());

    const IFileParserRef parser = first->parser();
    parser->parse(kParseAll);
    EXPECT_TRUE(parser->supportsMetadata());
    EXPECT_EQ(parser->lengthInFrames(), 0u);
    EXPECT_EQ(parser->loopType(), BasicInfo().loopType);
    EXPECT_FALSE(parser->hasBasicInfo());
    // Even after a full parse the format stays unread, so asking for it throws, while the length
    // is simply 0.
    EXPECT_THROW(
        {
            FormatInfo f;
            parser->getFormatInfo(f);
        },
        rurize::CException);

    const IFileDataRef data = first->fileData();
    ASSERT_TRUE(data);
    EXPECT_EQ(data->lengthInFrames(), 0);
    float frames[8] = {};
    EXPECT_EQ(data->readFrames(0, 4, frames, true), 0);
    // Several kinds, to show that an offline file gives a usable context for each of them, one
    // that reads nothing and reports no error.
    for (std::uint32_t kind : { 0u, 1u, 7u }) {
        const IFileContextRef context = data->createContext(kind);
        ASSERT_TRUE(context);
        AudioBufferList buffers {};
        EXPECT_EQ(context->readBuffers(0, 4, buffers, true), 0);
        EXPECT_EQ(context->lengthInFrames(), 0);
    }
    EXPECT_FALSE(data->hasThreadHandles());
    EXPECT_FALSE(data->ownerThread().valid);
    // There is no owner until a thread claims the data. The valid flag is checked before the
    // thread, because the handle means nothing without it, and pthread_equal is the portable way
    // to compare handles.
    data->claimForCurrentThread();
    EXPECT_TRUE(data->ownerThread().valid);
    EXPECT_TRUE(pthread_equal(data->ownerThread().thread, pthread_self()));

    auto* offline = dynamic_cast<COfflineIFile*>(first.get());
    ASSERT_NE(offline, nullptr);
    // Both temporaries live until the end of the full expression, so the second parser cannot
    // reuse the address of the first: different pointers mean that a new parser is made per call.
    EXPECT_NE(offline->newParser().get(), offline->newParser().get());
}

} // namespace
