// Reading tag sets from real files through the file parser, and keeping the parser's transients
// in step: fixtures made by sox and ffmpeg, described by the audio-file writer or by hand-made
// chunks, and checked against an outside reader where one exists.

#include "TaggerTestSupport.h"

#include <AudioSource.h>
#include <IAudioSource.h>

#include <Foundation/UndoManager.h>

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

using namespace taggertest;

namespace
{

// Each test builds an audio file on disk, loads it with taggerFor() and compares the getters of
// the tag set with literals, with the parser behind its audio source, or with exiftool's output.
// The tag set and that parser hold separate copies of the transients and the beat count, so
// several tests read both sides after an edit, an undo or a redo. Queued work runs in endEvent();
// a notification log is therefore opened before the step it observes and read after the event has
// ended. The fixtures depend on sox, ffmpeg, exiftool and python3 being on the path.
class Reading : public TaggerTest
{
protected:
    // Follows the chain without a null check, so the tag set has to come from a loaded file; one
    // made by init() has no source to follow.
    loop::IFileParserRef parserOf(const KQTaggerSettings& tagger)
    {
        return tagger.audioSource()->sourceRef()->getParser();
    }
    // Converts the parser's entries to the tag set's own type so that two lists compare with ==.
    // Order and duplicates are kept. The frame is narrowed to 32 bits, which is ample for fixtures
    // of a second or two.
    static std::vector<KQTransient> asTransients(const std::vector<loop::TransientEntry>& entries)
    {
        std::vector<KQTransient> out;
        for (const auto& e : entries)
            out.push_back({ std::int32_t(e.frame), e.type });
        return out;
    }
    // A fixture of the container: sox for AIFF and WAV, ffmpeg for CAF.
    std::string fixture(const std::string& container, int channels, const LoopDescription& d)
    {
        // The name depends on the channel count and container alone, so the loop and the one-shot
        // stereo AIFF cases both resolve to Fixture2.aif.
        const std::string base = (dir / ("Fixture" + std::to_string(channels))).string();
        if (container == "caf") {
            const std::string wav = tone("Source" + std::to_string(channels) + ".wav", 1.0, channels);
            const std::string caf = base + ".caf";
            // The -y option makes ffmpeg replace an existing file instead of asking. The codec
            // pcm_s16be has to agree with the 16-bit big-endian format handed to describeLoop()
            // below. Paths stand in single quotes and so must not contain one.
            lwtest::commandOutput(
                "ffmpeg -loglevel error -y -i '" + wav + "' -c:a pcm_s16be -f caf '" + caf + "' 2>&1");
            describeLoop(caf, kAudioFileCAFType, integerFormat(44100, UInt32(channels), 16, true), d);
            return caf;
        }
        const bool aiff = container == "aif";
        const std::string path
            = tone(std::string("Fixture") + std::to_string(channels) + "." + container, 1.0, channels);
        // AIFF samples are big-endian and WAV samples little-endian, hence the last format
        // argument follows the container.
        describeLoop(path, aiff ? kAudioFileAIFFType : kAudioFileWAVEType,
            integerFormat(44100, UInt32(channels), 16, aiff), d);
        return path;
    }
    // Tag name to value, as exiftool reports the file's tags of group1.
    static std::map<std::string, std::string> exiftool(const std::string& path, const std::string& group1)
    {
        // A line such as "[AIFF]  Name  : Night Drive" becomes the entry Name = Night Drive when
        // group1 is AIFF. One space after the colon is dropped and the rest of the line is the
        // value, further colons included. Lines of another shape, such as messages merged in from
        // stderr, do not match and are skipped. The -a option lets exiftool list duplicate tags,
        // of which the map keeps the last.
        std::map<std::string, std::string> tags;
        const std::string out = lwtest::commandOutput("exiftool -a -G1 -s -charset utf8 '" + path + "' 2>&1");
        static const QRegularExpression line(R"(^\[([^\]]+)\]\s+(\S+)\s*:\s?(.*)$)");
        for (const QString& text : QString::fromStdString(out).split('\n')) {
            const auto m = line.match(text);
            if (m.hasMatch() && m.captured(1).toStdString() == group1)
                tags[m.captured(2).toStdString()] = m.captured(3).toStdString();
        }
        return tags;
    }
};

// The values tie in with the expectations of the tests: 6/8 is time signature tag 3 and Techno is
// genre index 3. The last transient, 38000, lies inside the 44100 frames of a one-second fixture,
// so a list that comes back empty was not emptied by the file's length.
LoopDescription fullDescription()
{
    LoopDescription d;
    d.title = "Night Drive";
    d.artist = "Ann Example";
    d.copyright = "2026 Ann Example";
    d.comments = "dry, no effects";
    d.rootNote = 50;
    d.scale = 2;
    d.timeTop = 6;
    d.timeBottom = 8;
    d.beats = 3;
    d.category = "Drums";
    d.instrument = "Kick";
    d.genre = "Techno";
    d.collection = "Basics";
    d.theme = "City";
    d.descriptors = { "Single", "Electric", "Dark", "Grooving" };
    d.division = 8;
    d.percent = 35;
    d.transients = { 5000, 12000, 20000, 30000, 38000 };
    return d;
}

TEST_F(Reading, TagSetsEqualWhatTheWriterStoredInEachContainer)
{
    // WAV files carry the text tags only; the loop description lives in AIFF and CAF files.
    struct Case {
        std::string container;
        int channels;
        std::int16_t loopType;
        // Chooses between the full set of expectations and the short one, which wants an empty
        // genre and no descriptors.
        bool holdsLoopDescription;
        // True for loops of one or two channels in AIFF and CAF; six channels, a one-shot or a WAV
        // file leave the list empty even though fullDescription() supplies five transients.
        bool transientsRead;
    };
    const std::vector<Case> cases = {
        { "aif", 1, loop::BasicInfo::kLoop, true, true },
        { "aif", 2, loop::BasicInfo::kLoop, true, true },
        { "aif", 6, loop::BasicInfo::kLoop, true, false },
        { "aif", 2, loop::BasicInfo::kOneShot, true, false },
        { "wav", 2, loop::BasicInfo::kLoop, false, false },
        { "wav", 6, loop::BasicInfo::kLoop, false, false },
        { "caf", 2, loop::BasicInfo::kLoop, true, true },
        { "caf", 6, loop::BasicInfo::kLoop, true, false },
        { "caf", 1, loop::BasicInfo::kLoop, true, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.container + " " + std::to_string(c.channels) + " channels, loop type "
            + std::to_string(c.loopType));
        LoopDescription d = fullDescription();
        d.loopType = c.loopType;
        const std::string path = fixture(c.container, c.channels, d);
        // Opened before the file is loaded, so that a change notification posted while the tags
        // are being read would be counted too.
        NotificationLog log(
            { KQFileEditedNotification, KQFileClearedNotification, KQAuthorChangedNotification });
        auto tagger = taggerFor(path);
        ASSERT_TRUE(tagger);
        // Lets queued notifications arrive before the counts below are taken.
        endEvent();

        EXPECT_EQ(tagger->fileName(), "Night Drive");
        EXPECT_EQ(tagger->author(), "Ann Example");
        EXPECT_EQ(tagger->copyright(), "2026 Ann Example");
        EXPECT_EQ(tagger->comment(), "dry, no effects");
        if (c.holdsLoopDescription) {
            EXPECT_EQ(tagger->keyType(), 50);
            EXPECT_EQ(tagger->scale(), 2);
            EXPECT_EQ(tagger->taggableFileType(), c.loopType);
            EXPECT_EQ(tagger->timeSignatureTag(), 3) << "6/8";
            EXPECT_EQ(tagger->instrumentCategory(), "Drums");
            EXPECT_EQ(tagger->instrument(), "Kick");
            EXPECT_EQ(tagger->genre(), "Techno");
            EXPECT_EQ(tagger->genreIndex(), 3);
            EXPECT_EQ(tagger->collection(), "Basics");
            EXPECT_EQ(tagger->theme(), "City");
            EXPECT_EQ(tagger->descriptors(), (QStringList { "Single", "Electric", "Dark", "Grooving" }));
            EXPECT_EQ(tagger->transientDivision(), 8);
            EXPECT_EQ(tagger->transientDetectionPercent(), 35);
        } else {
            // Qt compares a null QString equal to "", so this accepts a genre that is absent as
            // well as one that is empty.
            EXPECT_EQ(tagger->genre(), "");
            EXPECT_TRUE(tagger->descriptors().isEmpty());
        }
        // A one-shot's beats are the parser's estimate; a loop's are the stored count.
        if (c.holdsLoopDescription && c.loopType == loop::BasicInfo::kLoop) {
            EXPECT_EQ(tagger->numberOfBeats(), 3);
        }
        // Holds for every row, including WAV files and one-shots whose beat count is not compared
        // with a literal: whatever the number is, both sides must have the same one.
        EXPECT_EQ(parserOf(*tagger)->numberOfBeats(), std::uint32_t(tagger->numberOfBeats()));
        if (c.transientsRead) {
            // The description lists bare frames; reading gives each of them type 1.
            EXPECT_EQ(tagger->transients(),
                (std::vector<KQTransient> {
                    { 5000, 1 }, { 12000, 1 }, { 20000, 1 }, { 30000, 1 }, { 38000, 1 } }));
        } else {
            EXPECT_TRUE(tagger->transients().empty()) << "nothing taken from the file";
        }
        EXPECT_FALSE(tagger->isEdited()) << "reading is no edit";
        EXPECT_EQ(log.count(KQAuthorChangedNotification), 0);
        EXPECT_FALSE(document->undoManager().canUndo());
        // The document's entry and the local reference both have to go before the tag set is
        // released, and the event is ended so that nothing queued reaches the next case's log.
        document->removeTaggerForFileAtPath(tagger->fileLocation());
        tagger.reset();
        endEvent();
    }
}

TEST_F(Reading, TextTagsEqualWhatAnOutsideReaderFinds)
{
    struct Case {
        std::string container, group;
        std::vector<std::string> tags; // title, artist, copyright, comments
    };
    // The order within each row must match the array of our own values below, since the two are
    // compared index by index. The containers name the same text differently: the artist is Author
    // in AIFF and Artist in RIFF.
    const std::vector<Case> cases = {
        { "aif", "AIFF", { "Name", "Author", "Copyright", "Annotation" } },
        { "wav", "RIFF", { "Title", "Artist", "Copyright", "Comment" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.container);
        LoopDescription d = fullDescription();
        // ASCII: the chunks' own encodings differ beyond it, and the writer writes UTF-8.
        d.artist = "Zoe Example";
        const std::string path = fixture(c.container, 2, d);
        auto tagger = taggerFor(path);
        const auto outside = exiftool(path, c.group);
        const QString ours[]
            = { tagger->fileName(), tagger->author(), tagger->copyright(), tagger->comment() };
        for (std::size_t i = 0; i < 4; ++i) {
            const auto found = outside.find(c.tags[i]);
            // A fatal check, because the next line dereferences the iterator.
            ASSERT_NE(found, outside.end()) << c.tags[i];
            EXPECT_EQ(ours[i].toStdString(), found->second) << c.tags[i];
        }
        document->removeTaggerForFileAtPath(tagger->fileLocation());
    }
}

TEST_F(Reading, DescriptorWordsMatchExactlyAndTheFirstWordWins)
{
    struct Case {
        std::vector<std::string> words;
        // Expected value of pair 5: 1 for Cheerful, -1 for Dark, 0 when neither word is
        // recognised. With both present the result is 1 although Dark is listed first, so the
        // order in the file does not decide.
        int pair5;
    };
    const std::vector<Case> cases = {
        { { "Dark", "Cheerful" }, 1 },
        { { "Dark" }, -1 },
        { { "dark" }, 0 },
        { { "Unknown", "Cheerful" }, 1 },
    };
    int n = 0;
    for (const Case& c : cases) {
        LoopDescription d;
        d.descriptors = c.words;
        auto tagger = taggerFor(loopFile("Words" + std::to_string(++n) + ".aif", d));
        EXPECT_EQ(tagger->valueForStyle(5), c.pair5) << n;
        // A word may set its own pair and no other; the unknown word and the lower-case one leave
        // all nine at 0.
        for (int other : { 0, 1, 2, 3, 4, 6, 7, 8 })
            EXPECT_EQ(tagger->valueForStyle(other), 0) << n;
    }
}

TEST_F(Reading, FieldsInUTF8OrMacRomanReadAsTheirTextAndUneditedOnesKeepTheirBytes)
{
    // Chunks made by hand: the genre in UTF-8, collection and category in MacRoman, the theme
    // in plain ASCII, one descriptor in MacRoman.
    const std::string path = tone("Foreign.aif", 0.5);
    // Each text field is cut to 49 bytes and padded to 50, which leaves at least one terminating
    // zero. The cate body is 4 + 3 × 50 + 66 + 2 + 2 × 50 = 322 bytes and the coll body 4 + 2 × 50
    // = 104, both even, so no pad byte is added. After appending, the size at offset 4 is
    // rewritten as the file length less 8, as the outer chunk must cover the new ones.
    const std::string script = R"(
import struct, sys
def field(b):
    return b[:49].ljust(50, b'\0')
path = sys.argv[1]
data = bytearray(open(path, 'rb').read())
cate = struct.pack('>I', 1) + field('Perkussion Größe'.encode('mac_roman')) + field(b'Kick') \
    + field('Música'.encode('utf-8')) + bytes(66) + struct.pack('>H', 2) \
    + field('Café'.encode('mac_roman')) + field(b'Dark')
coll = struct.pack('>I', 1) + field('Éditions'.encode('mac_roman')) + field(b'Night')
for cid, body in ((b'cate', cate), (b'coll', coll)):
    data += cid + struct.pack('>I', len(body)) + body + (b'\0' if len(body) % 2 else b'')
data[4:8] = struct.pack('>I', len(data) - 8)
open(path, 'wb').write(data)
)";
    const std::string scriptPath = (dir / "chunks.py").string();
    {
        // The unnamed stream is destroyed at the end of the statement, which flushes and closes
        // the script before python3 reads it.
        std::ofstream(scriptPath) << script;
    }
    lwtest::commandOutput("python3 '" + scriptPath + "' '" + path + "' 2>&1");
    auto tagger = taggerFor(path);
    EXPECT_EQ(tagger->genre(), QString::fromUtf8("Música"));
    EXPECT_EQ(tagger->collection(), QString::fromUtf8("Éditions"));
    EXPECT_EQ(tagger->instrumentCategory(), QString::fromUtf8("Perkussion Größe"));
    EXPECT_EQ(tagger->instrument(), "Kick");
    EXPECT_EQ(tagger->theme(), "Night");
    // The MacRoman descriptor matches no word and is passed over; Dark after it still counts.
    EXPECT_EQ(tagger->valueForStyle(5), -1);

    // Unedited fields go back as the file gave them; an edited one as UTF-8.
    const auto bytes = [](const loop::TextField& f) { return std::string(f.data()); };
    loop::CategoryPair stored;
    parserOf(*tagger)->getCategory(stored);
    EXPECT_EQ(bytes(tagger->categoryFields()[0]), bytes(stored[0]));
    // In MacRoman ö is 9A and ß is A7. The literal is split before the e because a hex escape
    // takes in every hex digit that follows, and e is one.
    EXPECT_EQ(bytes(tagger->categoryFields()[0]),
        std::string("Perkussion Gr\x9a\xa7"
                    "e"));
    loop::TextField genre;
    parserOf(*tagger)->getGenre(genre);
    EXPECT_EQ(bytes(tagger->genreField()), bytes(genre));
    // É becomes the two bytes C3 89 once the field has been edited, where the file held the single
    // byte 83.
    tagger->setCollection(QString::fromUtf8("Éditions 2"));
    EXPECT_EQ(bytes(tagger->collectionField()),
        "\xc3\x89"
        "ditions 2");
    tagger->setCollection(QString::fromUtf8("Éditions"));
    EXPECT_EQ(bytes(tagger->collectionField()),
        "\x83"
        "ditions")
        << "the stored text again: its bytes";
}

TEST_F(Reading, ChangedSettingsDetectTransientsAgainInTheParser)
{
    LoopDescription d;
    d.beats = 4;
    d.transients = { 1000, 2000 };
    auto tagger = taggerFor(loopFile("Detect.aif", d, 2.0));
    ASSERT_EQ(tagger->numberOfTransients(), 2u);
    endEvent();
    NotificationLog log({ KQReloadTransientsNotification });

    // The flag goes first; the new beat count then runs the detection within its own call, as the
    // parser's list is read next with no event in between.
    tagger->setTransientSettingsHaveChanged(true);
    tagger->setNumberOfBeats(8);
    const auto detected = asTransients(parserOf(*tagger)->transients());
    ASSERT_FALSE(detected.empty());
    EXPECT_EQ(tagger->transients(), detected);
    // Rules out that both sides agree merely because the two stored transients were left in place.
    EXPECT_NE(tagger->transients(), (std::vector<KQTransient> { { 1000, 1 }, { 2000, 1 } }));
    EXPECT_EQ(parserOf(*tagger)->numberOfBeats(), 8u);
    endEvent();
    EXPECT_EQ(log.count(KQReloadTransientsNotification), 1);

    // Undoing the beat count detects again for the old count; the replaced entries registered
    // nothing of their own.
    document->undoManager().undo();
    EXPECT_EQ(tagger->numberOfBeats(), 4);
    EXPECT_EQ(tagger->transients(), asTransients(parserOf(*tagger)->transients()));
    EXPECT_FALSE(document->undoManager().canUndo());
    EXPECT_FALSE(tagger->isEdited());
}

TEST_F(Reading, UndoingATransientMoveReachesTheParser)
{
    LoopDescription d;
    d.transients = { 1000, 2000 };
    auto tagger = taggerFor(loopFile("Move.aif", d));
    endEvent();
    // The moved transient has type 1 on both sides of the move, so the lists below differ in the
    // frame alone.
    tagger->changeTransientWithValue(2000, 3000);
    endEvent(); // the queued engine update hands the list over
    EXPECT_EQ(asTransients(parserOf(*tagger)->transients()),
        (std::vector<KQTransient> { { 1000, 1 }, { 3000, 1 } }));

    NotificationLog log({ KQUpdateEngineTransientsNotification });
    document->undoManager().undo();
    // No event ends between the undo and this check: undoing hands the list to the parser
    // directly, while the original edit waited for the queued update.
    EXPECT_EQ(asTransients(parserOf(*tagger)->transients()),
        (std::vector<KQTransient> { { 1000, 1 }, { 2000, 1 } }));
    endEvent();
    EXPECT_EQ(log.count(KQUpdateEngineTransientsNotification), 0) << "no engine update queued while undoing";
    document->undoManager().redo();
    EXPECT_EQ(asTransients(parserOf(*tagger)->transients()),
        (std::vector<KQTransient> { { 1000, 1 }, { 3000, 1 } }));
}

TEST_F(Reading, ASourceWithoutParserRaisesTheNullReferenceError)
{
    auto tagger = KQTaggerSettings::init();
    // The beat count has to reach the parser, so without a source the setter throws instead of
    // storing the number quietly.
    EXPECT_THROW(tagger->setNumberOfBeats(4), Foundation::Exception);
    tagger->resetAttributesToSource(nullptr); // nothing to read
}

} // namespace
