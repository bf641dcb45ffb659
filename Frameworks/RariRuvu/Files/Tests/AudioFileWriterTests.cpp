// The audio file writer: loop descriptions written into AIFF, WAV and CAF files read back equal;
// a rewrite keeps the audio bit for bit and the foreign chunks the rules keep byte for byte, and
// outside tools still read the file alike; a failed save leaves the target as it was.

#include "AudioFileUtilities.h"
#include "CAIFFileParser.h"
#include "CCoreAudioFileReader.h"
#include "CCoreAudioFileWriter.h"
#include "CException.h"
#include "CString.h"
#include "CWAVFileParser.h"
#include "IFile.h"
#include "LoopFileFixtures.h"
#include "SavedAudioCheck.h"
#include "ZodaMetadataChunks.h"

#include <AllocationCounter.h>
#include <TestScratch.h>
#include <ToolOutput.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace loop;
using lwtest::commandOutput;

namespace
{

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

rurize::CStringRef text(const char* utf8)
{
    return rurize::CStringRef(new rurize::CString(utf8, kCFStringEncodingUTF8));
}

// A null reference and a missing UTF-8 form both become "", so a comparison takes an absent text
// and an empty one as equal.
std::string utf8(const rurize::CStringRef& s)
{
    return s && s->getUTF8String() ? s->getUTF8String() : "";
}

// A file that is missing or cannot be read gives no bytes at all, not an error.
Bytes fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void writeBytes(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A failure is recorded, but the caller still gets the null file back and has to cope with it. The
// type hint of 0 lets the AudioToolbox recognise the file by itself. The caller closes the file.
AudioFileID openFile(const std::string& path, AudioFilePermissions permissions = kAudioFileReadPermission)
{
    const CFScoped<CFURLRef> url(looptest::createFileURL(path));
    AudioFileID file = nullptr;
    const OSStatus status = AudioFileOpenURL(url.get(), permissions, 0, &file);
    EXPECT_EQ(status, noErr) << path;
    return file;
}

AudioStreamBasicDescription dataFormatOf(const std::string& path)
{
    AudioFileID file = openFile(path);
    AudioStreamBasicDescription format {};
    UInt32 size = sizeof format;
    EXPECT_EQ(AudioFileGetProperty(file, kAudioFilePropertyDataFormat, &size, &format), noErr);
    AudioFileClose(file);
    return format;
}

// Every chunk with that ID, in file order.
std::vector<Bytes> chunksOf(const std::string& path, UInt32 id)
{
    AudioFileID file = openFile(path);
    std::vector<Bytes> out;
    if (!file)
        return out;
    // The status is ignored and the count starts at 0, so a file without such a chunk gives an
    // empty list; tests that index the list use at(0) or check its size first.
    UInt32 count = 0;
    AudioFileCountUserData(file, id, &count);
    for (UInt32 i = 0; i < count; ++i) {
        UInt32 size = 0;
        AudioFileGetUserDataSize(file, id, i, &size);
        Bytes body(size);
        AudioFileGetUserData(file, id, i, &size, body.data());
        out.push_back(body);
    }
    AudioFileClose(file);
    return out;
}

// The bytes of the audio chunk.
Bytes audioBytes(const std::string& path)
{
    AudioFileID file = openFile(path);
    UInt64 count = 0;
    UInt32 size = sizeof count;
    EXPECT_EQ(AudioFileGetProperty(file, kAudioFilePropertyAudioDataByteCount, &size, &count), noErr);
    Bytes bytes(count);
    // The count goes in as the number wanted and comes back as the number read, and the result is
    // cut to it. A file whose header claims more than it holds therefore gives just the bytes that
    // were there.
    UInt32 got = UInt32(count);
    AudioFileReadBytes(file, false, 0, &got, bytes.data());
    bytes.resize(got);
    AudioFileClose(file);
    return bytes;
}

// Describes packed, interleaved linear PCM with one frame to a packet. Samples are integers,
// signed, unless isFloat is set; the 8-bit WAVE case further down depends on the writer changing
// that flag.
AudioStreamBasicDescription pcm(double rate, UInt32 channels, UInt32 bits, bool isFloat, bool bigEndian)
{
    AudioStreamBasicDescription f {};
    f.mSampleRate = rate;
    f.mFormatID = kAudioFormatLinearPCM;
    f.mFormatFlags = (isFloat ? UInt32(kAudioFormatFlagIsFloat) : UInt32(kAudioFormatFlagIsSignedInteger))
        | kAudioFormatFlagIsPacked | (bigEndian ? UInt32(kAudioFormatFlagIsBigEndian) : 0u);
    f.mChannelsPerFrame = channels;
    f.mBitsPerChannel = bits;
    // Bits are rounded up to whole bytes: 24-bit stereo takes 2 * 3 = 6 bytes a frame.
    f.mBytesPerFrame = f.mBytesPerPacket = channels * ((bits + 7) / 8);
    f.mFramesPerPacket = 1;
    return f;
}

// Everything a save may change, as the tagging application hands it to the writer.
struct Description {
    // The scalar and text fields are handed on as they are, but save() leaves out the marker and
    // sync point chunks when their lists are empty.
    BasicInfo basic;
    std::uint16_t division = 16;
    std::uint16_t percent = 50;
    std::vector<TransientEntry> transients;
    CategoryPair category {};
    TextField genre {};
    TextField collection {};
    TextField theme {};
    std::vector<TextField> descriptors;
    TextInfo text;
    std::vector<MarkerInfo> markers; // not sync points
    std::vector<MarkerInfo> syncPoints; // type 7
    std::vector<TakeInfo> takes;
};

MarkerInfo marker(std::uint32_t id, std::uint32_t type, std::uint64_t frame, const char* name)
{
    MarkerInfo m;
    m.markerID = id;
    m.type = type;
    // A null name leaves the field unset, while "" sets an empty string; utf8() makes the two
    // compare equal.
    m.frame = frame;
    if (name)
        m.name = text(name);
    return m;
}

// A description with a value in each field a round trip compares. Its positions suit a source of 2
// seconds at 44100 Hz, which is 88200 frames: the last transient, marker, sync point and take lie
// within that.
Description fullLoop(const char* title)
{
    Description d;
    d.basic.version = 1;
    d.basic.numberOfBeats = 4;
    d.basic.rootNote = 50;
    d.basic.scaleType = 2;
    d.basic.timeSignatureNumerator = 4;
    d.basic.timeSignatureDenominator = 4;
    d.basic.loopType = 1;
    d.division = 8;
    d.percent = 70;
    // Half a second apart at 44100 Hz.
    for (std::uint32_t frame : { 0u, 22050u, 44100u, 66150u }) {
        TransientEntry e;
        e.frame = frame;
        d.transients.push_back(e);
    }
    setTextField(d.category[0], "Bass");
    setTextField(d.category[1], "Electric Bass");
    setTextField(d.genre, "Rock/Blues");
    setTextField(d.collection, "Basics");
    setTextField(d.theme, "Night");
    for (const char* word : { "Single", "Clean", "Grooving" }) {
        TextField w;
        setTextField(w, word);
        d.descriptors.push_back(w);
    }
    d.text.title = text(title);
    d.text.artist = text("Zoë Åberg");
    d.text.copyright = text("© 2026 Somebody");
    d.text.comments = text("A comment: with a colon");
    d.markers = { marker(1, 0, 1000, "Intro"), marker(2, 0, 30000, "Drop") };
    // The second sync point has an empty name, to test that a name of length 0 does not shift what
    // follows it.
    d.syncPoints = { marker(3, 7, 11025, "S1"), marker(4, 7, 33075, "") };
    d.takes = { { 0, 44100 }, { 44100, 88200 } };
    return d;
}

Description oneShot()
{
    // The transients and takes of the loop stay in the description. The round trip does not look
    // for the transients of a one-shot, and it does compare the takes where the container stores
    // them.
    Description d = fullLoop("One Shot");
    d.basic.loopType = 2;
    d.basic.rootNote = 0;
    d.markers.clear();
    d.syncPoints.clear();
    return d;
}

// The tagging application's save through a new file: the description, the carried chunks and
// the audio go into a new file that replaces the target when the writer closes. A failure leaves
// the target alone.
void save(const std::string& source, const std::string& target, UInt32 fileType, const Description& d)
{
    const IFileRef file = IFile::create(looptest::fileURLFor(source), false, false);
    const IFileParserRef parser = file->parser();
    // The parser must have read the description before getFormatInfo and writePreservedChunks use
    // it; the writer copies the foreign chunks from this parser.
    parser->parse(kParseAll);
    FormatInfo format;
    parser->getFormatInfo(format);
    // The true asks for a new file. Source and target are often the same path, which works because
    // the old file stays in place for the reader until the writer is released.
    CCoreAudioFileWriterRef writer(
        new CCoreAudioFileWriter(looptest::fileURLFor(target), fileType, format.description, true));
    writer->writeTextInfo(d.text);
    writer->writeBasicInfo(d.basic);
    writer->writeCategories(d.category, d.genre, d.collection, d.theme, d.descriptors);
    writer->writeTransients(d.division, d.percent, d.transients);
    if (!d.markers.empty())
        writer->writeMarkers(d.markers);
    if (!d.syncPoints.empty())
        writer->writeSyncChunk(d.syncPoints);
    writer->writeTakes(d.takes);
    CCoreAudioFileReaderRef reader(new CCoreAudioFileReader(looptest::fileURLFor(source)));
    AudioStreamBasicDescription client {};
    reader->getClientFormat(client);
    // The writer has to take samples in the form in which the reader delivers them, so the blocks
    // below pass from one to the other without a conversion by the caller. It must be set before
    // the first write.
    writer->setVirtualFormat(client);
    writer->writePreservedChunks(parser);
    // The broadcast chunk of a WAV is carried over by a call of its own; for the other containers
    // the cast gives null and the step is skipped.
    if (auto* wav = dynamic_cast<CWAVFileParser*>(parser.get())) {
        CBextChunk bext;
        wav->getBextChunk(bext);
        writer->writeBextChunk(bext);
    }
    std::vector<std::uint8_t> block(1024 * client.mBytesPerFrame);
    for (std::int64_t frame = 0; frame < std::int64_t(reader->lengthInFrames());) {
        const std::uint32_t got = reader->read(frame, 1024, block.data());
        // A reader that delivers nothing before the stated length would otherwise keep this loop
        // running forever, since frame would no longer move.
        if (got == 0)
            break;
        writer->write(frame, got, block.data());
        frame += got;
    }
    // The release closes the new file and puts it in the target's place. Failures of that last
    // step come out of this call as exceptions, so it is done here and not left to the end of the
    // scope.
    writer.reset();
}

IFileParserRef parsed(const std::string& path)
{
    // The parser is used after this file reference is gone, so it must not depend on it.
    // file->parser() gives the same parser on both calls, or the returned one would not have been
    // parsed.
    const IFileRef file = IFile::create(looptest::fileURLFor(path), false, false);
    file->parser()->parse(kParseAll);
    return file->parser();
}

void expectMarkers(
    const std::vector<MarkerInfo>& expected, const std::vector<MarkerInfo>& actual, const char* what)
{
    // A wrong count ends this function but not the test that called it. Without the check the loop
    // could index past the end of actual. Marker IDs are not compared.
    ASSERT_EQ(actual.size(), expected.size()) << what;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(actual[i].frame, expected[i].frame) << what << " " << i;
        EXPECT_EQ(actual[i].type, expected[i].type) << what << " " << i;
        EXPECT_EQ(utf8(actual[i].name), utf8(expected[i].name)) << what << " " << i;
    }
}

// ---- Round trips ------------------------------------------------------------------------------

struct RoundTrip {
    const char* name;
    // Options for sox, except for the word "float", which is not an option but selects the route
    // through sndfile-convert.
    const char* soxOptions; // the source file
    const char* extension;
    UInt32 fileType;
    Description description;
    // What the container stores.
    bool basic, transients, syncPoints, categories, takes;
};

TEST(AudioFileWriter, DescriptionsReadBackEqual)
{
    // The five flags follow the container as well as the description: CAF keeps neither sync
    // points nor takes, and WAV keeps just the texts and the plain markers, though the writer is
    // handed the full loop for both.
    const RoundTrip cases[] = {
        { "AIFF, 16-bit loop", "-b 16", "aif", kAudioFileAIFFType, fullLoop("Title"), true, true, true, true,
            true },
        { "AIFC float loop, UTF-8 title", "float", "aiff", kAudioFileAIFCType, fullLoop("Café ☕ Grüße"), true,
            true, true, true, true },
        { "AIFF 24-bit one-shot", "-b 24", "aif", kAudioFileAIFFType, oneShot(), true, false, true, true,
            true },
        { "CAF loop", "-b 16", "caf", kAudioFileCAFType, fullLoop("Çà et là"), true, true, false, true,
            false },
        { "CAF one-shot", "-b 24", "caf", kAudioFileCAFType, oneShot(), true, false, false, true, false },
        { "WAV, text and markers", "-b 16", "wav", kAudioFileWAVEType, fullLoop("Wav ÿ title"), false, false,
            false, false, false },
    };
    for (const RoundTrip& c : cases) {
        SCOPED_TRACE(c.name);
        lwtest::ScratchDir dir;
        const std::string path = (dir / (std::string("loop.") + c.extension)).string();
        if (std::string(c.soxOptions) == "float") {
            // sox writes no float AIFF-C; libsndfile does.
            const std::string tone = (dir / "tone.wav").string();
            commandOutput("sox -n -r 44100 -c 2 -b 16 '" + tone + "' synth 2 sine 220 gain -6");
            commandOutput("sndfile-convert -float32 '" + tone + "' '" + path + "'");
            // The scratch directory must hold nothing but the file under test, because the count
            // of its entries below is how a left-over temporary file is found.
            fs::remove(tone);
        } else {
            commandOutput("sox -n -r 44100 -c 2 " + std::string(c.soxOptions) + " '" + path
                + "' synth 2 sine 220 gain -6");
        }
        const Bytes audioBefore = audioBytes(path);
        try {
            save(path, path, c.fileType, c.description);
        } catch (const rurize::CException& e) {
            // Recorded and passed over, so one container that cannot be saved does not hide the
            // results of the others.
            ADD_FAILURE() << e.getMessage();
            continue;
        }
        EXPECT_EQ(audioBytes(path), audioBefore);
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1)
            << "a temporary file is left";

        const IFileParserRef p = parsed(path);
        const Description& d = c.description;
        TextInfo t;
        p->getTextInfo(t);
        EXPECT_EQ(utf8(t.title), utf8(d.text.title));
        EXPECT_EQ(utf8(t.artist), utf8(d.text.artist));
        EXPECT_EQ(utf8(t.copyright), utf8(d.text.copyright));
        EXPECT_EQ(utf8(t.comments), utf8(d.text.comments));

        // Markers come back in one list, the plain ones first and the sync points after them, so
        // the expected list is joined in that order.
        std::vector<MarkerInfo> expected = d.markers;
        if (c.syncPoints)
            expected.insert(expected.end(), d.syncPoints.begin(), d.syncPoints.end());
        std::vector<MarkerInfo> markers;
        p->getMarkers(markers);
        expectMarkers(expected, markers, "markers");

        // Compares in both directions: a WAV must not claim basic info it does not store. The
        // transients further down are checked only where they are expected.
        EXPECT_EQ(p->hasBasicInfo(), c.basic);
        if (c.basic) {
            BasicInfo b;
            p->getBasicInfo(b);
            EXPECT_EQ(b.loopType, d.basic.loopType);
            EXPECT_EQ(b.rootNote, d.basic.rootNote);
            // Beats, scale and time signature are compared for loops only (type 1); a one-shot is
            // held just to its type and root note.
            if (d.basic.loopType == 1) {
                EXPECT_EQ(b.numberOfBeats, d.basic.numberOfBeats);
                EXPECT_EQ(b.scaleType, d.basic.scaleType);
                EXPECT_EQ(b.timeSignatureNumerator, d.basic.timeSignatureNumerator);
                EXPECT_EQ(b.timeSignatureDenominator, d.basic.timeSignatureDenominator);
            }
        }
        if (c.transients) {
            EXPECT_TRUE(p->hasTransients());
            EXPECT_EQ(p->transientDivision(), d.division);
            EXPECT_EQ(p->transientDetectionPercent(), d.percent);
            ASSERT_EQ(p->transients().size(), d.transients.size());
            for (std::size_t i = 0; i < d.transients.size(); ++i)
                EXPECT_EQ(p->transients()[i].frame, d.transients[i].frame);
        }
        EXPECT_EQ(p->hasCategories(), c.categories);
        if (c.categories) {
            CategoryPair category;
            TextField genre, collection, theme;
            p->getCategory(category);
            p->getGenre(genre);
            p->getCollection(collection);
            p->getTheme(theme);
            EXPECT_EQ(textOfField(category[0]), textOfField(d.category[0]));
            EXPECT_EQ(textOfField(category[1]), textOfField(d.category[1]));
            EXPECT_EQ(textOfField(genre), textOfField(d.genre));
            EXPECT_EQ(textOfField(collection), textOfField(d.collection));
            EXPECT_EQ(textOfField(theme), textOfField(d.theme));
            std::vector<TextField> descriptors;
            p->getDescriptors(descriptors);
            EXPECT_EQ(descriptors, d.descriptors);
        }
        // Stops the test on a wrong count, since the loop indexes the expected takes by the count
        // that was read.
        ASSERT_EQ(p->takeCount(), c.takes ? d.takes.size() : 0u);
        for (std::size_t i = 0; i < p->takeCount(); ++i) {
            TakeInfo take;
            ASSERT_TRUE(p->getTake(i, take));
            EXPECT_EQ(take.first, d.takes[i].first);
            EXPECT_EQ(take.second, d.takes[i].second);
        }
    }
}

TEST(AudioFileWriter, NonAsciiTextIsStoredAsUtf8Bytes)
{
    lwtest::ScratchDir dir;
    const std::string aiff = (dir / "t.aif").string(), wav = (dir / "t.wav").string();
    commandOutput("sox -n -r 8000 -c 1 -b 16 '" + aiff + "' synth 0.1 sine 440");
    commandOutput("sox -n -r 8000 -c 1 -b 16 '" + wav + "' synth 0.1 sine 440");
    Description d = oneShot();
    d.text.title = text("Grüße"); // 7 UTF-8 bytes: AIFF pads with a NUL
    save(aiff, aiff, kAudioFileAIFFType, d);
    save(wav, wav, kAudioFileWAVEType, d);
    // at(0) throws when the chunk is missing, which fails the test without reading past an empty
    // list.
    const Bytes name = chunksOf(aiff, 'NAME').at(0);
    // ü and ß take two bytes each, so the text has 2 + 2 + 2 + 1 = 7 bytes, and the padding NUL is
    // counted in the chunk, which comes back as 8 bytes.
    EXPECT_EQ(name, (Bytes { 'G', 'r', 0xC3, 0xBC, 0xC3, 0x9F, 'e', 0 }));
    const Bytes list = chunksOf(wav, 'LIST').at(0);
    // WAV differs from AIFF here: the little-endian size says 7, the text alone, and the padding
    // NUL follows without being counted. The entry is searched for because others may stand before
    // it in the list.
    const Bytes inam = { 'I', 'N', 'A', 'M', 7, 0, 0, 0, 'G', 'r', 0xC3, 0xBC, 0xC3, 0x9F, 'e', 0 };
    EXPECT_NE(std::search(list.begin(), list.end(), inam.begin(), inam.end()), list.end());
}

// ---- Rewrites keep the audio and the foreign chunks ----------------------------------------------

struct ToolView {
    std::string sox, ffprobe, sndfile;
};

ToolView toolView(const std::string& path)
{
    ToolView v;
    // The views are compared as plain text before and after a save, so they ask for properties of
    // the audio alone; a field that a save may change, such as the title, would make them differ.
    v.sox = commandOutput("sox --i -r -c -b -e -s '" + path + "'");
    v.ffprobe = commandOutput(
        "ffprobe -v error -show_entries stream=codec_name,sample_rate,channels,duration_ts -of csv=p=0 '"
        + path + "'");
    for (const char* key : { "Frames", "Sample Rate", "Channels", "Format" }) {
        // grep exits with an error when no line matches, and "|| true" keeps a field that a format
        // lacks from counting as a failed command.
        const std::string out
            = commandOutput("sndfile-info '" + path + "' | grep '^" + std::string(key) + " ' || true");
        v.sndfile += out;
    }
    return v;
}

struct Rewrite {
    const char* name;
    const char* make; // shell command making the file at %s from the tone at %t
    const char* extension;
    UInt32 fileType;
    // Chunks that must be in the file before the save and come back byte for byte after it.
    std::vector<UInt32> keptChunks;
};

std::string expand(std::string command, const std::string& path, const std::string& tone)
{
    // The search starts over from the front after each replacement, so neither path may contain a
    // placeholder itself. The quotes let the paths hold spaces.
    for (std::size_t at; (at = command.find("%s")) != std::string::npos;)
        command.replace(at, 2, "'" + path + "'");
    for (std::size_t at; (at = command.find("%t")) != std::string::npos;)
        command.replace(at, 2, "'" + tone + "'");
    return command;
}

TEST(AudioFileWriter, RewriteKeepsAudioAndForeignChunks)
{
    const Rewrite cases[] = {
        { "float AIFF with PEAK", "sndfile-convert -float32 %t %s", "aiff", kAudioFileAIFCType, { 'PEAK' } },
        { "Broadcast WAV with bext and iXML",
            "ffmpeg -loglevel error -i %t -write_bext 1 -metadata description=Take "
            "-metadata originator=Rec -c:a pcm_s24le %s",
            "wav", kAudioFileWAVEType, { 'bext', 'iXML' } },
        { "6-channel 24-bit AIFF with a foreign chunk", "sox %t -b 24 %s remix 1 2 1 2 1 2", "aif",
            kAudioFileAIFFType, { 'CHST' } },
    };
    for (const Rewrite& c : cases) {
        SCOPED_TRACE(c.name);
        lwtest::ScratchDir dir;
        const std::string tone = (dir / "tone.wav").string();
        const std::string path = (dir / (std::string("take.") + c.extension)).string();
        commandOutput("sox -n -r 48000 -c 2 -b 16 '" + tone + "' synth 0.5 sine 300 sine 500 gain -3");
        commandOutput(expand(c.make, path, tone) + " >/dev/null");
        fs::remove(tone);
        // Chunks other tools leave behind: the iXML of a recorder, a chunk of another program.
        AudioFileID file = openFile(path, kAudioFileReadWritePermission);
        const std::string ixml = "<?xml version=\"1.0\"?><BWFXML><IXML_VERSION>1.5</IXML_VERSION></BWFXML>";
        // The first argument after the ID is the index, so this puts the text in as the first iXML
        // chunk of the file, replacing one that may be there already.
        if (c.fileType == kAudioFileWAVEType)
            AudioFileSetUserData(file, 'iXML', 0, UInt32(ixml.size()), ixml.data());
        const char chst[] = "foreign state";
        if (c.fileType == kAudioFileAIFFType)
            AudioFileSetUserData(file, 'CHST', 0, sizeof chst, chst);
        // The added chunks have to be in the file and the file closed before the views and chunks
        // are read as the state before the save.
        ASSERT_EQ(AudioFileClose(file), noErr);

        std::vector<std::vector<Bytes>> before;
        for (UInt32 id : c.keptChunks) {
            before.push_back(chunksOf(path, id));
            // Exactly one to begin with. With none, the comparison after the save would compare
            // two empty lists and prove nothing.
            ASSERT_EQ(before.back().size(), 1u) << "fixture lacks its chunk";
        }
        const Bytes audioBefore = audioBytes(path);
        const ToolView toolsBefore = toolView(path);

        save(path, path, c.fileType, fullLoop("Rewritten"));

        EXPECT_EQ(audioBytes(path), audioBefore);
        for (std::size_t i = 0; i < c.keptChunks.size(); ++i)
            EXPECT_EQ(chunksOf(path, c.keptChunks[i]), before[i]);
        const ToolView toolsAfter = toolView(path);
        EXPECT_EQ(toolsAfter.sox, toolsBefore.sox);
        EXPECT_EQ(toolsAfter.ffprobe, toolsBefore.ffprobe);
        EXPECT_EQ(toolsAfter.sndfile, toolsBefore.sndfile);
    }
}

TEST(AudioFileWriter, RewriteInPlaceKeepsTheRestOfTheFile)
{
    lwtest::ScratchDir dir;
    const std::string path = (dir / "a.aif").string();
    commandOutput("sox -n -r 44100 -c 2 -b 16 '" + path + "' synth 1 sine 440");
    AudioFileID file = openFile(path, kAudioFileReadWritePermission);
    // The first four bytes of an APPL chunk are the signature of the application that owns it.
    // This one belongs to another program, so the writer has to leave it alone. sizeof takes in
    // the closing NUL, and so does the comparison below.
    const char appl[] = "OTHRsomething of another program";
    AudioFileSetUserData(file, 'APPL', 0, sizeof appl, appl);
    ASSERT_EQ(AudioFileClose(file), noErr);
    const Bytes audioBefore = audioBytes(path);

    FormatInfo format;
    parsed(path)->getFormatInfo(format);
    // The false opens the existing file for a rewrite in place, so no audio is written and chunks
    // not mentioned here must stay. The description goes in through three calls, without the plain
    // markers.
    CCoreAudioFileWriterRef writer(
        new CCoreAudioFileWriter(looptest::fileURLFor(path), kAudioFileAIFFType, format.description, false));
    Description d = fullLoop("In place");
    writer->writeBasicInfo(d.basic);
    writer->writeTextInfo(d.text);
    writer->writeSyncChunk(d.syncPoints);
    writer.reset();

    EXPECT_EQ(audioBytes(path), audioBefore);
    EXPECT_EQ(chunksOf(path, 'APPL').at(0), Bytes(appl, appl + sizeof appl));
    const IFileParserRef p = parsed(path);
    EXPECT_EQ(p->numberOfBeats(), 4u);
    std::vector<MarkerInfo> markers;
    p->getMarkers(markers);
    // Only the sync points were written, so they alone are expected.
    expectMarkers(d.syncPoints, markers, "sync points");
    // Reading the description again after the save does not repeat the sync points.
    p->reparse(kParseMarkers);
    p->getMarkers(markers);
    EXPECT_EQ(markers.size(), d.syncPoints.size());
}

TEST(AudioFileWriter, WavTextReplacesTheInfoListNotTheMarkerLabels)
{
    lwtest::ScratchDir dir;
    const std::string path = (dir / "m.wav").string();
    commandOutput("sox -n -r 8000 -c 1 -b 16 '" + path + "' synth 0.5 sine 440");
    const std::vector<MarkerInfo> markers = { marker(1, 0, 100, "Verse"), marker(2, 0, 2000, "Chorus") };
    {
        CCoreAudioFileWriterRef writer(new CCoreAudioFileWriter(
            looptest::fileURLFor(path), kAudioFileWAVEType, pcm(8000, 1, 16, false, false), false));
        // The labels of markers are kept in a LIST chunk, as the texts are. Written first, they
        // take the first place among the LIST chunks, so a writer that replaced the first one it
        // met would destroy them.
        writer->writeMarkers(markers); // the label list comes first
        writer.reset();
    }
    // The first title adds the text list and the second has to replace it; a single save would not
    // show a list that is added again on each save.
    for (const char* title : { "First", "Second" }) {
        CCoreAudioFileWriterRef writer(new CCoreAudioFileWriter(
            looptest::fileURLFor(path), kAudioFileWAVEType, pcm(8000, 1, 16, false, false), false));
        TextInfo t;
        t.title = text(title);
        writer->writeTextInfo(t);
        writer.reset();
    }
    const IFileParserRef p = parsed(path);
    std::vector<MarkerInfo> read;
    p->getMarkers(read);
    expectMarkers(markers, read, "markers");
    TextInfo t;
    p->getTextInfo(t);
    EXPECT_EQ(utf8(t.title), "Second");
    // One list for the labels and one for the texts. A third would mean that the second title was
    // added beside the first, and a single one that the texts took the place of the labels.
    EXPECT_EQ(chunksOf(path, 'LIST').size(), 2u);
}

// ---- Failures ------------------------------------------------------------------------------------

struct Corruption {
    const char* name;
    // Alters the bytes of a well-formed file in memory; a fresh copy is made for each case.
    void (*damage)(Bytes&);
};

// Gives the offset of the first match, or 0 when there is none. With 0 the damage would land in
// the container's header instead, so a case needs a source that really holds its chunk.
std::size_t findID(const Bytes& b, const char* id)
{
    const auto at = std::search(b.begin(), b.end(), id, id + 4);
    return at == b.end() ? 0 : std::size_t(at - b.begin());
}

// Most significant byte first, as AIFF stores its numbers: for i = 0 the shift is 24. The caller
// must leave room for 4 bytes at that offset.
void putBE32(Bytes& b, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = std::uint8_t(v >> (24 - 8 * i));
}
// Least significant byte first, as WAV stores its numbers.
void putLE32(Bytes& b, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = std::uint8_t(v >> (8 * i));
}

TEST(AudioFileWriter, CorruptInputLeavesTheFileOnDiskUnchanged)
{
    // An offset of 4 from the ID is the chunk's size, and 8 is where its body starts. The 'trns'
    // count is damaged at byte 72 of the body and the length of the first 'sync' name at byte 4 +
    // 8 = 12.
    const Corruption cases[] = {
        { "truncated in the header", [](Bytes& b) { b.resize(20); } },
        { "COMM size past the end", [](Bytes& b) { putBE32(b, findID(b, "COMM") + 4, 0x7FFFFFF0); } },
        { "zero-size COMM", [](Bytes& b) { putBE32(b, findID(b, "COMM") + 4, 0); } },
        { "huge 'trns' count", [](Bytes& b) { putBE32(b, findID(b, "trns") + 8 + 72, 0xFFFFFFFF); } },
        { "huge 'sync' name length",
            [](Bytes& b) { putBE32(b, findID(b, "sync") + 8 + 4 + 8, 0xFFFFFFF0); } },
        { "not a FORM container", [](Bytes& b) { std::memcpy(b.data(), "RIFX", 4); } },
        { "SSND lies about its size", [](Bytes& b) { putBE32(b, findID(b, "SSND") + 4, 0x7FFFFF00); } },
    };
    lwtest::ScratchDir dir;
    const std::string good = (dir / "good.aif").string();
    commandOutput("sox -n -r 44100 -c 1 -b 16 '" + good + "' synth 0.6 sine 440");
    // Tagged first, because the plain sox file has neither the 'trns' nor the 'sync' chunk that
    // two of the cases damage.
    save(good, good, kAudioFileAIFFType, fullLoop("Tagged"));
    const Bytes original = fileBytes(good);

    for (const Corruption& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (dir / "bad.aif").string();
        Bytes bytes = original;
        c.damage(bytes);
        writeBytes(path, bytes);
        // Both outcomes are allowed: the save is refused and the damaged file keeps its bytes, or
        // it goes through and the result can be parsed. Should the parse fail after a save went
        // through, the same handler fails the test, since the file no longer equals the damaged
        // bytes.
        try {
            save(path, path, kAudioFileAIFFType, fullLoop("Changed"));
            // Accepted: then what it holds is read back whole, and reading it cannot go past its data.
            parsed(path);
        } catch (const rurize::CException& e) {
            EXPECT_EQ(fileBytes(path), bytes) << e.getMessage();
        }
        // Removed so that good.aif is the one entry left; a second one is a temporary file of the
        // save.
        fs::remove(path);
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1)
            << "a temporary file is left";
    }
}

TEST(AudioFileWriter, WavWhoseDataChunkLiesIsReadOnlyAsFarAsItGoes)
{
    lwtest::ScratchDir dir;
    const std::string path = (dir / "lie.wav").string();
    commandOutput("sox -n -r 8000 -c 1 -b 16 '" + path + "' synth 0.25 sine 440");
    Bytes bytes = fileBytes(path);
    // The size field follows the 4 bytes of the ID. It now claims almost 2 GiB where the file
    // holds 4000 bytes of audio.
    putLE32(bytes, findID(bytes, "data") + 4, 0x7FFFFFF0);
    writeBytes(path, bytes);
    try {
        save(path, path, kAudioFileWAVEType, oneShot());
        // 0.25 seconds at 8000 Hz are 2000 frames: if the save is accepted, the length must come
        // from the bytes that are there and not from the size the header claimed.
        EXPECT_EQ(parsed(path)->lengthInFrames(), 2000u);
    } catch (const rurize::CException& e) {
        EXPECT_EQ(fileBytes(path), bytes) << e.getMessage();
    }
}

TEST(AudioFileWriter, OpeningACorruptFileForRewriteFailsAndChangesNothing)
{
    lwtest::ScratchDir dir;
    const std::string path = (dir / "bad.aif").string();
    // A FORM header followed by a COMM chunk that breaks off in the middle of its size field.
    const Bytes junk = { 'F', 'O', 'R', 'M', 0, 0, 0, 4, 'A', 'I', 'F', 'F', 'C', 'O', 'M', 'M', 0xFF, 0xFF };
    writeBytes(path, junk);
    AudioStreamBasicDescription f {};
    f.mSampleRate = 44100;
    f.mFormatID = kAudioFormatLinearPCM;
    f.mFormatFlags = kAudioFormatFlagIsSignedInteger;
    f.mChannelsPerFrame = 1;
    f.mBitsPerChannel = 16;
    f.mBytesPerFrame = f.mBytesPerPacket = 2;
    f.mFramesPerPacket = 1;
    try {
        // The false asks for the existing file, so the constructor has to open and read it. It
        // must fail there, before a change is made.
        CCoreAudioFileWriter writer(looptest::fileURLFor(path), kAudioFileAIFFType, f, false);
        FAIL() << "opened";
    } catch (const rurize::CException& e) {
        EXPECT_EQ(e.getType(), 1);
        // The error number is passed on with the fixed message, so a caller can still tell the
        // causes apart.
        EXPECT_NE(e.getError(), 0);
        EXPECT_STREQ(e.getMessage(), "error: Failed to open or create audio file for writing.");
    }
    EXPECT_EQ(fileBytes(path), junk);
}

// ---- Formats -------------------------------------------------------------------------------------

TEST(AudioFileWriter, FileTypeAndSampleFormatFollowTheContainer)
{
    struct Case {
        const char* name;
        UInt32 askedType;
        AudioStreamBasicDescription format;
        UInt32 fileType;
        // The flags that must be set and those that must be clear in the file's format. Bits in
        // neither set are not tested.
        UInt32 setFlags, clearedFlags;
        const char* formTag; // bytes 8..11 of the file
    } cases[] = {
        { "AIFC with 16-bit integers is AIFF", kAudioFileAIFCType, pcm(44100, 2, 16, false, false),
            kAudioFileAIFFType, kAudioFormatFlagIsBigEndian | kAudioFormatFlagIsSignedInteger, 0, "AIFF" },
        { "AIFC with floats stays AIFC", kAudioFileAIFCType, pcm(44100, 2, 32, true, false),
            kAudioFileAIFCType, kAudioFormatFlagIsBigEndian | kAudioFormatFlagIsFloat, 0, "AIFC" },
        { "8-bit WAVE is unsigned little-endian", kAudioFileWAVEType, pcm(8000, 1, 8, false, true),
            kAudioFileWAVEType, 0, kAudioFormatFlagIsBigEndian | kAudioFormatFlagIsSignedInteger, "WAVE" },
        { "24-bit WAVE is signed little-endian", kAudioFileWAVEType, pcm(48000, 2, 24, false, true),
            kAudioFileWAVEType, kAudioFormatFlagIsSignedInteger, kAudioFormatFlagIsBigEndian, "WAVE" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lwtest::ScratchDir dir;
        // Without an extension, so the type can come only from the argument and the sample format,
        // not from the name.
        const std::string path = (dir / "out").string();
        CCoreAudioFileWriterRef writer(
            new CCoreAudioFileWriter(looptest::fileURLFor(path), c.askedType, c.format, true));
        EXPECT_EQ(writer->fileType(), c.fileType);
        AudioStreamBasicDescription f;
        writer->getFileFormat(f);
        EXPECT_EQ(f.mFormatFlags & c.setFlags, c.setFlags);
        EXPECT_EQ(f.mFormatFlags & c.clearedFlags, 0u);
        writer.reset();
        // FORM and RIFF files both begin with a 4-byte ID and a 4-byte size, so the type stands at
        // the same offset in either. It must be there even though no audio was written.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(fileBytes(path).data()) + 8, 4), c.formTag);
    }
}

TEST(AudioFileWriter, NativeSamplesAreConvertedToTheFileByteOrder)
{
    lwtest::ScratchDir dir;
    const std::string path = (dir / "ramp.aif").string();
    CCoreAudioFileWriterRef writer(new CCoreAudioFileWriter(
        looptest::fileURLFor(path), kAudioFileAIFFType, pcm(44100, 1, 16, false, true), true));
    std::vector<std::int16_t> ramp(3000);
    for (std::size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = std::int16_t(i * 17 - 20000);
    // No virtual format was set, so the writer has to take the samples in the machine's own byte
    // order and swap them for the big-endian file where needed. The two writes meet at frame 1000
    // with no gap.
    EXPECT_EQ(writer->write(0, 1000, ramp.data()), 1000u);
    EXPECT_EQ(writer->write(1000, 2000, ramp.data() + 1000), 2000u);
    EXPECT_EQ(writer->packetCount(), 3000u);
    // The argument is the number of packets to take off the end, not the length to keep: 3000 -
    // 500 = 2500.
    writer->trim(500);
    EXPECT_EQ(writer->packetCount(), 2500u);
    writer.reset();
    ramp.resize(2500);
    EXPECT_EQ(lwtest::soxSamples<std::int16_t>(path, "s16"), ramp);
}

TEST(AudioFileWriter, RefusedVirtualFormatsKeepThePreviousOne)
{
    lwtest::ScratchDir dir;
    CCoreAudioFileWriterRef writer(new CCoreAudioFileWriter(looptest::fileURLFor((dir / "x.aif").string()),
        kAudioFileAIFFType, pcm(44100, 2, 16, false, true), true));
    AudioStreamBasicDescription before;
    writer->getVirtualFormat(before);
    AudioStreamBasicDescription nonInterleaved = pcm(44100, 2, 32, true, false);
    nonInterleaved.mFormatFlags |= kAudioFormatFlagIsNonInterleaved;
    // Just the format ID is changed and the sizes stay those of 16-bit PCM, so the refusal must
    // come from the ID. The other two cases each break one rule as well, in order to tell the
    // messages apart.
    AudioStreamBasicDescription compressed = pcm(44100, 2, 16, false, false);
    compressed.mFormatID = kAudioFormatULaw;
    const std::pair<AudioStreamBasicDescription, const char*> cases[] = {
        { pcm(48000, 2, 16, false, false), "Virtual sample rate must match file sample rate." },
        { compressed, "Virtual sample format must be linear PCM." },
        { nonInterleaved, "Virtual sample format must be interleaved." },
    };
    for (const auto& [format, message] : cases) {
        try {
            writer->setVirtualFormat(format);
            ADD_FAILURE() << "accepted: " << message;
        } catch (const rurize::CException& e) {
            EXPECT_STREQ(e.getMessage(), message);
        }
        AudioStreamBasicDescription now;
        writer->getVirtualFormat(now);
        // Compares whole structs byte by byte. That works because the description is a double and
        // eight 32-bit fields, 40 bytes with no padding whose contents could differ.
        EXPECT_EQ(std::memcmp(&now, &before, sizeof now), 0) << message;
    }
}

// An encoded format is written as the packets of a file in that format, never as frames; its
// flags are its codec's (here "from a 24-bit source") and stay as they are. The audio ffmpeg
// decodes from the copy is the original's.
TEST(AudioFileWriter, EncodedAudioIsCopiedAsPacketsWithTheCodecsFlags)
{
    lwtest::ScratchDir dir;
    const std::string source = (dir / "source.caf").string(), ulaw = (dir / "ulaw.caf").string();
    // One run writes two files from the same tone: ALAC into source and mu-law into ulaw, the
    // latter to serve as a file of another codec.
    commandOutput("ffmpeg -v error -f lavfi -i sine=frequency=330:duration=0.5:sample_rate=48000 -ac 2 "
                  "-c:a alac -sample_fmt s32p '"
        + source + "' -c:a pcm_mulaw '" + ulaw + "' 2>&1");
    Bytes bytes = fileBytes(source);
    const auto desc = std::search(bytes.begin(), bytes.end(), "desc", "desc" + 4);
    ASSERT_NE(desc, bytes.end());
    // The 12 bytes are the chunk's ID and its 8-byte size. CAF stores numbers big-endian, so the
    // last of the four flag bytes holds the low bits, and setting it to 3 makes the flags 3.
    desc[12 + 8 + 4 + 3] = 3; // the flags, after the chunk header, the rate and the format ID
    writeBytes(source, bytes);
    const AudioStreamBasicDescription format = dataFormatOf(source);
    ASSERT_EQ(format.mFormatFlags, 3u);

    const std::string copy = (dir / "copy.caf").string();
    CCoreAudioFileWriterRef writer(
        new CCoreAudioFileWriter(looptest::fileURLFor(copy), kAudioFileCAFType, format, true, true));
    AudioStreamBasicDescription kept {};
    writer->getFileFormat(kept);
    EXPECT_EQ(kept.mFormatFlags, 3u);
    const std::int32_t frames[2] = {};
    // The format has no fixed size for a frame, so a write by frames has no meaning here and must
    // raise an exception, not write bytes that no decoder can read.
    EXPECT_THROW(writer->write(0, 1, frames), rurize::CException) << "no frames into an encoded file";
    // Packets of another codec are refused; so are packets with no table to tell where each ends,
    // and packets without the cookie their codec decodes them with, which would make a file
    // nothing plays.
    const auto without = [&](const char* id, const char* name) {
        const std::string path = (dir / name).string();
        Bytes damaged = bytes;
        const auto chunk = std::search(damaged.begin(), damaged.end(), id, id + 4);
        EXPECT_NE(chunk, damaged.end()) << id;
        if (chunk != damaged.end())
            std::copy_n("xxxx", 4, chunk);
        writeBytes(path, damaged);
        return path;
    };
    const std::pair<std::string, OSStatus> refused[] = { { ulaw, kAudioFileUnsupportedDataFormatError },
        { without("pakt", "untold.caf"), kAudioNotKeptError },
        { without("kuki", "nocookie.caf"), kAudioNotKeptError } };
    // The refusals are all made on the one writer that does the real copy afterwards, so a refused
    // copy must leave it with nothing written and ready for another.
    for (const auto& [other, error] : refused) {
        try {
            writer->copyEncodedAudio(looptest::fileURLFor(other));
            ADD_FAILURE() << "copied " << other;
        } catch (const rurize::CException& e) {
            EXPECT_EQ(e.getError(), error) << other;
        }
    }
    writer->copyEncodedAudio(looptest::fileURLFor(source));
    writer.reset();

    EXPECT_EQ(dataFormatOf(copy).mFormatFlags, 3u);
    const std::vector<int> samples = lwtest::ffmpegSamples(source);
    // Half a second of stereo at 48000 Hz is 48000 samples. The lower bound keeps the next
    // comparison from passing on two empty lists.
    EXPECT_GT(samples.size(), 40000u);
    EXPECT_TRUE(lwtest::ffmpegSamples(copy) == samples) << "ffmpeg decodes other samples from the copy";
}

// A format that claims packets far larger than the file's audio (here 256 MB each, where the file
// holds a few hundred bytes): none of its audio is a whole packet, so a copy would hold none of it.
// The copy is refused, naming the packet size, and costs memory for the audio there is, not for the claim.
TEST(AudioFileWriter, ACopyOfAudioSmallerThanThePacketSizeClaimedIsRefusedInLittleMemory)
{
    lwtest::ScratchDir dir;
    const std::string source = (dir / "claims.caf").string();
    commandOutput("ffmpeg -v error -f lavfi -i sine=frequency=330:duration=0.05:sample_rate=8000 -ac 1 "
                  "-c:a adpcm_ima_qt -f caf '"
        + source + "' 2>&1");
    Bytes bytes = fileBytes(source);
    const auto desc = std::search(bytes.begin(), bytes.end(), "desc", "desc" + 4);
    ASSERT_NE(desc, bytes.end());
    // 0x10000000 is 268435456, or 256 MiB, stored big-endian.
    const std::uint8_t claimed[4] = { 0x10, 0, 0, 0 }; // bytes per packet, after the rate, ID and flags
    // Skips the chunk header (12), the rate (8), the format ID (4) and the flags (4) to reach the
    // bytes per packet at offset 28.
    std::copy_n(claimed, 4, desc + 12 + 8 + 4 + 4);
    writeBytes(source, bytes);
    const AudioStreamBasicDescription format = dataFormatOf(source);
    ASSERT_EQ(format.mBytesPerPacket, 256u << 20);

    CCoreAudioFileWriterRef writer(new CCoreAudioFileWriter(
        looptest::fileURLFor((dir / "copy.caf").string()), kAudioFileCAFType, format, true, true));
    // Started after the writer exists, so that the peak covers the copy alone. The bound of 16 MiB
    // lies far below one claimed packet, so a buffer of that size cannot pass unseen.
    const lwtest::AllocationScope scope;
    try {
        writer->copyEncodedAudio(looptest::fileURLFor(source));
        ADD_FAILURE() << "the copy left the audio behind";
    } catch (const rurize::CException& e) {
        EXPECT_EQ(e.getError(), kAudioNotKeptError);
        EXPECT_STREQ(e.getMessage(),
            "the file's header gives 268435456 bytes a packet where its encoding takes 34 for 1 channel");
    }
    EXPECT_LT(scope.peakBytes(), 16u << 20);
    // The writer holds no audio after the refusal; without this call its release would go on to
    // save the file.
    writer->abandon();
}

// The check of a saved file, as a save makes it of the file it wrote: it holds for the file's own
// format and length, and names what does not hold otherwise.
TEST(AudioFileWriter, TheCheckOfASavedFileNamesWhatDoesNotHold)
{
    lwtest::ScratchDir dir;
    const std::string good = (dir / "good.caf").string(), garbled = (dir / "garbled.caf").string();
    commandOutput("ffmpeg -v error -f lavfi -i sine=frequency=330:duration=0.5:sample_rate=22050 -ac 2 "
                  "-c:a alac -f caf '"
        + good + "' 2>&1");
    const auto parser = IFile::create(looptest::fileURLFor(good), false, false)->parser();
    // Format and length are taken without a parse of the description: both are available as soon
    // as the file is open.
    FormatInfo info;
    parser->getFormatInfo(info);
    const AudioStreamBasicDescription format = info.description;
    const auto length = std::int64_t(parser->lengthInFrames());
    ASSERT_GT(length, 0);
    // The audio's bytes altered: the packets are where the table says, but do not decode.
    Bytes bytes = fileBytes(good);
    const auto data = std::search(bytes.begin(), bytes.end(), "data", "data" + 4);
    ASSERT_NE(data, bytes.end());
    // The packet table is looked for after the audio, and the damage stops where it begins. The
    // table stays whole, so the file opens and counts its frames as before, and the fault shows
    // only when a packet is decoded.
    const auto pakt = std::search(data, bytes.end(), "pakt", "pakt" + 4);
    // Starts after the chunk header (12 bytes) and the 4-byte edit count that opens the data
    // chunk. An XOR with a value other than 0 changes each byte it touches, here every fifth.
    for (auto byte = data + 16; byte < pakt; byte += 5)
        *byte ^= 0x55;
    writeBytes(garbled, bytes);
    // The same format but for the channel count, so that the check has to notice this one field.
    AudioStreamBasicDescription mono = format;
    mono.mChannelsPerFrame = 1;
    struct Case {
        const char* name;
        std::string path;
        AudioStreamBasicDescription format;
        std::int64_t length;
        // A part of the message, enough to tell which rule failed without fixing its full wording.
        const char* cause; // null: the check holds
    };
    const Case cases[] = {
        { "AsItIs", good, format, length, nullptr },
        { "OtherLength", good, format, length + 1, "frames instead of" },
        { "OtherFormat", good, mono, length, "another format" },
        { "Undecodable", garbled, format, length, "could not be read back" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            checkSavedAudio(looptest::fileURLFor(c.path), kAudioFileCAFType, c.format, c.length);
            // Reached only if the check raised nothing, so a case that names a cause fails here.
            EXPECT_EQ(c.cause, nullptr) << "the check holds";
        } catch (const rurize::CException& e) {
            ASSERT_NE(c.cause, nullptr) << e.getMessage();
            EXPECT_EQ(e.getError(), kAudioNotKeptError);
            EXPECT_NE(std::string(e.getMessage()).find(c.cause), std::string::npos) << e.getMessage();
        }
    }
}

// A save whose check refuses the new file leaves the target byte for byte and nothing beside it, and
// the check's exception comes from the release; a check that holds reads the new file and lets it
// take the target's place. In place and written anew.
TEST(AudioFileWriter, ASaveCheckThatRefusesKeepsTheTargetAndRaisesItsCause)
{
    const std::vector<std::int16_t> frames(1000, 1234);
    for (const bool inPlace : { true, false }) {
        for (const bool refuse : { true, false }) {
            SCOPED_TRACE(std::string(inPlace ? "in place" : "anew") + (refuse ? ", refused" : ", kept"));
            lwtest::ScratchDir dir;
            const std::string target = (dir / "take.aif").string();
            commandOutput("sox -n -r 8000 -c 1 -b 16 '" + target + "' synth 0.25 sine 440");
            const Bytes before = fileBytes(target);
            // !inPlace chooses a new file. In place the writer starts from the audio that is
            // there; anew it holds only what is written below.
            CCoreAudioFileWriterRef writer(new CCoreAudioFileWriter(looptest::fileURLFor(target),
                kAudioFileAIFFType, pcm(8000, 1, 16, false, true), !inPlace, true));
            // A change in either mode, so a save that went through cannot leave the file equal to
            // its old bytes.
            writer->writeBasicInfo(fullLoop("Checked").basic);
            if (!inPlace)
                writer->write(0, std::int64_t(frames.size()), frames.data());
            Bytes checked;
            // Set before the release, because the check runs inside writer.reset(). The variables
            // it captures by reference must therefore live until then.
            writer->setSaveCheck([&](const CURLRef& written) {
                // The file handed to the check must be complete enough to open and read as audio,
                // although the target has not yet been replaced.
                checked = audioBytes(fileSystemPathOf(written));
                if (refuse)
                    rurize::CParamException(kAudioNotKeptError, "the reason").raise();
            });
            try {
                writer.reset();
                EXPECT_FALSE(refuse) << "a refused save passed";
            } catch (const rurize::CException& e) {
                EXPECT_TRUE(refuse) << e.getMessage();
                EXPECT_EQ(e.getError(), kAudioNotKeptError);
                EXPECT_STREQ(e.getMessage(), "the reason");
            }
            // In place the check sees the original audio, 0.25 * 8000 frames of 2 bytes = 4000.
            // Anew it sees the 1000 frames just written, 2000 bytes. The sizes differ, so a check
            // that was given the old target instead of the new file is found out.
            EXPECT_EQ(checked.size(), inPlace ? 4000u : frames.size() * 2) << "the check read another file";
            // One comparison for both outcomes: refused, the bytes must be the old ones; kept,
            // they must not be.
            EXPECT_EQ(fileBytes(target) == before, refuse);
            EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1)
                << "a temporary file is left";
        }
    }
}

// ---- Chunk indexes and closing ---------------------------------------------------------------------

TEST(AudioFileWriter, ApplicationChunksGoAfterThoseAlreadyThere)
{
    lwtest::ScratchDir dir;
    const std::string path = (dir / "appl.aif").string();
    commandOutput("sox -n -r 8000 -c 1 -b 16 '" + path + "' synth 0.1 sine 440");
    AudioFileID file = openFile(path, kAudioFileReadWritePermission);
    // Two chunks of other programs at index 0 and 1. A writer that put its own at a fixed index
    // would overwrite one of them.
    AudioFileSetUserData(file, 'APPL', 0, 8, "ONE 1234");
    AudioFileSetUserData(file, 'APPL', 1, 8, "TWO 5678");
    ASSERT_EQ(AudioFileClose(file), noErr);

    CCoreAudioFileWriterRef writer(new CCoreAudioFileWriter(
        looptest::fileURLFor(path), kAudioFileAIFFType, pcm(8000, 1, 16, false, true), false));
    // The signature between the two paths checks that the second path finds the chunk of the first
    // by its content and does not simply replace the last one written.
    writer->writeSourcePath(text("/first/path"));
    writer->writeApplicationSignature();
    writer->writeSourcePath(text("/second/path"));
    writer.reset();

    // The first path was replaced by the second; the other programs' chunks stay.
    std::vector<Bytes> appl = chunksOf(path, 'APPL');
    std::vector<Bytes> expected = { Bytes({ 'O', 'N', 'E', ' ', '1', '2', '3', '4' }),
        Bytes({ 'T', 'W', 'O', ' ', '5', '6', '7', '8' }), encodeSourcePath("/second/path"),
        encodeSignatureChunk() };
    // The order of the chunks in the file is not part of the rule, so both lists are sorted before
    // they are compared.
    std::sort(appl.begin(), appl.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(appl, expected);
    EXPECT_EQ(utf8(parsed(path)->path()), "/second/path");
}

TEST(AudioFileWriter, EditsSavedInPlaceTwiceReadBack)
{
    lwtest::ScratchDir dir;
    const std::string aiff = (dir / "twice.aif").string();
    commandOutput("sox -n -r 8000 -c 1 -b 16 '" + aiff + "' synth 0.5 sine 440");
    AudioFileID file = openFile(aiff, kAudioFileReadWritePermission);
    AudioFileSetUserData(file, 'APPL', 0, 8, "ONE 1234");
    ASSERT_EQ(AudioFileClose(file), noErr);
    const std::string caf = (dir / "twice.caf").string();
    {
        CCoreAudioFileWriterRef writer(new CCoreAudioFileWriter(
            looptest::fileURLFor(caf), kAudioFileCAFType, pcm(8000, 1, 16, false, true), true));
        std::vector<std::int16_t> silence(8000);
        writer->write(0, std::int64_t(silence.size()), silence.data());
        Description d = fullLoop("x");
        // Written once here and not again by the edits below, so they show whether an edit keeps
        // the entries it does not mention.
        writer->writeCategories(d.category, d.genre, d.collection, d.theme, d.descriptors);
        writer.reset();
    }

    // The values depend on the number of the edit, so the second round cannot pass on what the
    // first one left: edit 2 writes 4 beats, the take 2 to 20 and a transient at frame 2000.
    for (const std::uint32_t edit : { 1u, 2u }) {
        SCOPED_TRACE(edit);
        for (const auto& [path, type] :
            { std::pair(aiff, kAudioFileAIFFType), std::pair(caf, kAudioFileCAFType) }) {
            CCoreAudioFileWriterRef writer(new CCoreAudioFileWriter(
                looptest::fileURLFor(path), type, pcm(8000, 1, 16, false, true), false));
            writer->writeSourcePath(text(("/edit/" + std::to_string(edit)).c_str()));
            writer->writeTakes({ { edit, edit * 10 } });
            writer->writeApplicationSignature();
            BasicInfo basic = fullLoop("x").basic;
            basic.numberOfBeats = 2 * edit;
            writer->writeBasicInfo(basic);
            writer->writeTransients(8, 70, looptest::transients({ 0, 1000 * edit }));
            writer.reset();
        }

        const IFileParserRef a = parsed(aiff);
        EXPECT_EQ(utf8(a->path()), "/edit/" + std::to_string(edit));
        TakeInfo take;
        ASSERT_TRUE(a->getTake(0, take));
        EXPECT_EQ(take.first, edit);
        // Another program's chunk, and one each of ours: nothing piles up.
        EXPECT_EQ(chunksOf(aiff, 'APPL').size(), 4u);

        const IFileParserRef c = parsed(caf);
        EXPECT_EQ(utf8(c->path()), "/edit/" + std::to_string(edit));
        EXPECT_EQ(c->numberOfBeats(), 2 * edit);
        EXPECT_EQ(looptest::framesOf(c->transients()), (std::vector<std::uint32_t> { 0, 1000 * edit }));
        // The categories written before stay with the pairs the edit changes.
        TextField genre;
        c->getGenre(genre);
        EXPECT_EQ(textOfField(genre), "Rock/Blues");
        // The same counts are expected after both edits, so a chunk added again by the second save
        // would fail here.
        EXPECT_EQ(chunksOf(caf, 'uuid').size(), 2u);
        EXPECT_EQ(chunksOf(caf, 'APPL').size(), 1u);
    }
}

// A save that could not keep a second hard link is still a save: the edit reads back, the
// writer reports no failure, and the other link keeps the old content.
TEST(AudioFileWriter, SaveThatCannotKeepAHardLinkStillSucceeds)
{
    lwtest::ScratchDir dir;
    const std::string path = (dir / "linked.aif").string(), other = (dir / "other-name.aif").string();
    commandOutput("sox -n -r 8000 -c 1 -b 16 '" + path + "' synth 0.25 sine 440");
    // Both names now lead to the same file. A save that replaces the name path with a new file
    // parts them.
    ASSERT_EQ(::link(path.c_str(), other.c_str()), 0);
    {
        CCoreAudioFileWriterRef writer(new CCoreAudioFileWriter(
            looptest::fileURLFor(path), kAudioFileAIFFType, pcm(8000, 1, 16, false, true), false));
        BasicInfo basic = fullLoop("x").basic;
        basic.numberOfBeats = 6;
        writer->writeBasicInfo(basic);
        // Released within the block so that the save is finished before the chunks are read, and
        // because a failure of the save would come out of this call.
        EXPECT_NO_THROW(writer.reset());
    }
    EXPECT_EQ(chunksOf(path, 'basc').size(), 1u);
    // The other name still leads to the old file, which has no 'basc' chunk; a save that wrote
    // into the shared file would have changed it as well.
    EXPECT_TRUE(chunksOf(other, 'basc').empty());
}

// A save through a new file writes the file a symbolic link names, and the link stays a link.
TEST(AudioFileWriter, SaveThroughANewFileWritesTheFileALinkNames)
{
    lwtest::ScratchDir dir;
    const std::string target = (dir / "take.aif").string(), link = (dir / "link.aif").string();
    commandOutput("sox -n -r 8000 -c 1 -b 16 '" + target + "' synth 0.25 sine 440");
    // The link holds a relative name, which is resolved from the link's own directory and not from
    // the current one.
    ASSERT_EQ(::symlink("take.aif", link.c_str()), 0);
    save(link, link, kAudioFileAIFFType, fullLoop("Through the link"));
    // A save that simply moved its new file over the path would put a regular file in the link's
    // place and leave the file it names unchanged.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(chunksOf(target, 'basc').size(), 1u);
    // The link and the file it names.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2)
        << "a temporary file is left";
}

// A save killed half-way leaves the target whole and nothing beside it.
TEST(AudioFileWriter, KilledSaveLeavesTheTargetWholeAndNothingBeside)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    lwtest::ScratchDir dir;
    const std::string target = (dir / "take.aif").string();
    commandOutput("sox -n -r 8000 -c 1 -b 16 '" + target + "' synth 0.25 sine 440");
    const Bytes before = fileBytes(target);
    // SIGKILL cannot be caught, so neither the writer's destructor nor a handler gets to run in
    // the child, and no clean-up that depends on them can help.
    EXPECT_EXIT(
        {
            CCoreAudioFileWriterRef writer(new CCoreAudioFileWriter(
                looptest::fileURLFor(target), kAudioFileAIFFType, pcm(8000, 1, 16, false, true), true));
            writer->writeBasicInfo(fullLoop("Never saved").basic);
            const std::vector<std::int16_t> frames(1000, 1234);
            writer->write(0, std::int64_t(frames.size()), frames.data());
            ::raise(SIGKILL);
        },
        ::testing::KilledBySignal(SIGKILL), "");
    EXPECT_EQ(fileBytes(target), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1)
        << "a temporary file is left";
}

// A save that failed part-way is abandoned: the half-written file never takes the name, whether
// a file is there or not, and a new file written in full takes it only at close.
TEST(AudioFileWriter, AbandonedSaveLeavesThePathAsItWas)
{
    const std::vector<std::int16_t> frames(1000, 1234);
    for (const bool existing : { true, false }) {
        for (const bool inPlace : { true, false }) {
            // A rewrite in place needs a file to open, so three combinations are tested.
            if (inPlace && !existing)
                continue;
            SCOPED_TRACE(std::string(existing ? "existing" : "new") + (inPlace ? ", in place" : ""));
            lwtest::ScratchDir dir;
            const std::string target = (dir / "take.aif").string();
            if (existing)
                commandOutput("sox -n -r 8000 -c 1 -b 16 '" + target + "' synth 0.25 sine 440");
            const Bytes before = existing ? fileBytes(target) : Bytes();
            CCoreAudioFileWriterRef writer(new CCoreAudioFileWriter(looptest::fileURLFor(target),
                kAudioFileAIFFType, pcm(8000, 1, 16, false, true), !inPlace, true));
            writer->writeBasicInfo(fullLoop("Never saved").basic);
            if (!inPlace) {
                writer->write(0, std::int64_t(frames.size()), frames.data());
                // Looked at before the abandon: while the audio is being written, a new file must
                // not yet be found under its final name.
                EXPECT_EQ(fs::exists(target), existing) << "a new file bears the name before it is whole";
            }
            // The release that follows must then not save. Calling abandon first is what separates
            // it from the ordinary release, which does.
            writer->abandon();
            writer.reset();
            EXPECT_EQ(fs::exists(target), existing);
            if (existing) {
                EXPECT_EQ(fileBytes(target), before);
            }
            EXPECT_EQ(
                std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), existing ? 1 : 0)
                << "a temporary file is left";

            if (!inPlace) {
                // A second writer for the same path, after the first was abandoned: it must not be
                // hindered by what that one did, and its release does save. 1000 frames of 16-bit
                // mono are 2000 bytes.
                CCoreAudioFileWriterRef whole(new CCoreAudioFileWriter(looptest::fileURLFor(target),
                    kAudioFileAIFFType, pcm(8000, 1, 16, false, true), true, true));
                whole->write(0, std::int64_t(frames.size()), frames.data());
                whole.reset();
                EXPECT_EQ(audioBytes(target).size(), frames.size() * 2);
            }
        }
    }
}

// A caller that lets a failure through without abandoning the save: the writer released while
// the failure unwinds abandons by itself, and one released once the failure is handled saves.
TEST(AudioFileWriter, AWriterReleasedWhileAFailureUnwindsLeavesThePathAsItWas)
{
    const std::vector<std::int16_t> frames(1000, 1234);
    struct Case {
        const char* what;
        bool existing;
        bool inPlace;
    };
    for (const Case c : { Case { "replacing a file", true, false }, Case { "a new file", false, false },
             Case { "in place", true, true } }) {
        SCOPED_TRACE(c.what);
        lwtest::ScratchDir dir;
        const std::string target = (dir / "take.aif").string();
        if (c.existing)
            commandOutput("sox -n -r 8000 -c 1 -b 16 '" + target + "' synth 0.25 sine 440");
        const Bytes before = c.existing ? fileBytes(target) : Bytes();
        // The writer lives in the lambda, so the exception destroys it on the way out. Its
        // destructor then runs while an exception is in flight, where it must neither save nor
        // raise one of its own, since a second exception would end the program.
        const auto failingSave = [&] {
            CCoreAudioFileWriterRef writer(new CCoreAudioFileWriter(looptest::fileURLFor(target),
                kAudioFileAIFFType, pcm(8000, 1, 16, false, true), !c.inPlace, true));
            writer->writeBasicInfo(fullLoop("Never saved").basic);
            if (!c.inPlace)
                writer->write(0, std::int64_t(frames.size()), frames.data());
            // Not a CException, so the writer cannot depend on the kind of failure.
            throw std::runtime_error("disk full");
        };
        EXPECT_THROW(failingSave(), std::runtime_error);
        EXPECT_EQ(fs::exists(target), c.existing);
        if (c.existing) {
            EXPECT_EQ(fileBytes(target), before);
        }
        EXPECT_EQ(
            std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), c.existing ? 1 : 0)
            << "a temporary file is left";

        // Released in the handler, after the failure was dealt with: saved.
        try {
            CCoreAudioFileWriterRef writer(new CCoreAudioFileWriter(looptest::fileURLFor(target),
                kAudioFileAIFFType, pcm(8000, 1, 16, false, true), !c.inPlace, true));
            writer->writeBasicInfo(fullLoop("Saved").basic);
            // Inside a handler the exception still exists but has been caught, so the stack is no
            // longer unwinding. A writer that asked whether there is a current exception would
            // wrongly abandon here.
            try {
                throw std::runtime_error("handled");
            } catch (const std::runtime_error&) {
                writer.reset();
            }
        } catch (...) {
            ADD_FAILURE() << "the save failed";
        }
        // Holds for the new file as well: the failed save left no file there, so the chunk can
        // only come from the second writer.
        EXPECT_EQ(chunksOf(target, 'basc').size(), 1u);
    }
}

TEST(AudioFileWriter, CafStringsAreWrittenOnceWithTheLastValues)
{
    lwtest::ScratchDir dir;
    const std::string path = (dir / "s.caf").string();
    CCoreAudioFileWriterRef writer(new CCoreAudioFileWriter(
        looptest::fileURLFor(path), kAudioFileCAFType, pcm(44100, 1, 16, false, true), true));
    std::vector<std::int16_t> silence(44100 * 2);
    writer->write(0, std::int64_t(silence.size()), silence.data());
    BasicInfo first = fullLoop("x").basic, second = first;
    // Two values differ from the first call, so the stored pairs show which call they come from.
    second.numberOfBeats = 8;
    second.rootNote = 57;
    writer->writeBasicInfo(first);
    writer->writeBasicInfo(second);
    writer.reset();

    const std::vector<Bytes> uuids = chunksOf(path, 'uuid');
    // Both calls must end in a single chunk; a writer that wrote its strings on each call would
    // leave two, or the old values.
    ASSERT_EQ(uuids.size(), 1u);
    EXPECT_TRUE(isCAFStringChunk(uuids[0]));
    const CAFStrings pairs = decodeCAFStrings(uuids[0]);
    // Stops the test when the pair is missing, because the next line dereferences the result.
    ASSERT_NE(findCAFString(pairs, "beat count"), nullptr);
    EXPECT_EQ(*findCAFString(pairs, "beat count"), "8");
    // The root note is a MIDI number: 57 lies three semitones below middle C, 60, and is an A.
    EXPECT_EQ(*findCAFString(pairs, "key signature"), "A");
}

TEST(AudioFileWriter, TransientsStampTheFileTime)
{
    lwtest::ScratchDir dir;
    const std::string path = (dir / "t.aif").string();
    CCoreAudioFileWriterRef writer(new CCoreAudioFileWriter(
        looptest::fileURLFor(path), kAudioFileAIFFType, pcm(44100, 1, 16, false, true), true));
    writer->writeTransients(16, 50, fullLoop("x").transients);
    // The file has to be closed first, since the time is compared with the one the finished file
    // carries.
    writer.reset();
    const Bytes trns = chunksOf(path, 'trns').at(0);
    // Bytes 8 to 11 of the chunk's body, most significant first.
    const std::uint32_t stamp = std::uint32_t(trns[8]) << 24 | std::uint32_t(trns[9]) << 16
        | std::uint32_t(trns[10]) << 8 | trns[11];
    struct stat st {
    };
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, time_t(stamp));
    // The stamp holds whole seconds, so the file's own time must have no fraction either, or the
    // two would not be exactly the same moment.
    EXPECT_EQ(st.st_mtim.tv_nsec, 0);
}

TEST(AudioFileWriter, NamesAreUsedAsTheyAre)
{
    lwtest::ScratchDir dir;
    // A colon separates the parts of a path in the old Mac notation, so a name passed through that
    // form would be cut at it or changed. The name must come out on disk as it was given, with
    // nothing called "a" beside it.
    const std::string path = (dir / "a:b.aif").string();
    CCoreAudioFileWriterRef(new CCoreAudioFileWriter(looptest::fileURLFor(path), kAudioFileAIFFType,
                                pcm(8000, 1, 16, false, true), true))
        .reset();
    EXPECT_TRUE(fs::exists(path));
    EXPECT_FALSE(fs::exists(dir / "a"));
}

} // namespace
