// Saves of damaged files: a save replaces a file only when its header accounts for every byte it
// holds, so each damaged file here is either saved with the audio ffmpeg plays from it, or refused
// with the damage named and the file left byte for byte, every way the program saves it. Fixtures
// are sox and ffmpeg tones, damaged by the bytes each case names. Also the entry point through
// which tools/damage-sweep.py saves thousands of damaged files.

#include "KQFileList.h"
#include "KQFileListTable.h"
#include "KQSaveController.h"
#include "KQWindow.h"

#include "KQMainBundle.h"
#include "TaggerTestSupport.h"

#include <CCoreAudioFileWriter.h>
#include <IAudioSource.h>

#include <AppKit/Alert.h>
#include <Foundation/Exception.h>

#include <TestSkips.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace taggertest;
namespace fs = std::filesystem;

namespace
{

// One damage, named by the first argument (with the value after it where it takes one), done to the
// file at the last argument:
//   sound-twice-in-form: a 500-byte ANNO chunk after the sound chunk, then the sound chunk again
//     right after itself with the container's size left as it was, so the container ends 508
//     bytes into the second copy;
//   sound-again: a second sound chunk of other audio at the end, the container's size made whole;
//   other-sound-before: the same right before the sound chunk;
//   desc-bytes-per-packet N, desc-bits N, comm-bits N, fmt-bits N, fmt-block-align N: that field;
//   frames-zero: the COMM frame count 0; form-short: the container's size 100 bytes short;
//   cue-size-short: a cue list before the audio whose size ends among its point, which names the
//     chunk 'data'; data-size-zero: the WAV audio size 0;
//   last-past-end: the last chunk claims 8 bytes more than the file holds; cookie-last-past-end:
//     the cookie moves last and claims 4 more; first-entry-ffffffff: the packet table's first entry;
//   add-chunk ID: a chunk of that ID and a body of odd size (a cue list and a sampler chunk of
//     their own form) before the audio chunk, the container's size made whole.
const char* const kDamage = R"(python3 -c "
import struct, sys
edit, value, path = sys.argv[1], sys.argv[2:-1], sys.argv[-1]
b = bytearray(open(path, 'rb').read())
caf, riff = b[:4] == b'caff', b[:4] == b'RIFF'
form, head = ('>q', 12) if caf else ('<I', 8) if riff else ('>I', 8)
def chunks():
    out, p = [], 8 if caf else 12
    while p + head <= len(b):
        size = struct.unpack(form, b[p + 4:p + head])[0]
        out.append((bytes(b[p:p + 4]), p, size))
        p += head + size + (0 if caf else size & 1)
    return out
def find(kind):
    return next((at, size) for k, at, size in chunks() if k == kind)
def whole(kind):
    at, size = find(kind)
    return at, bytes(b[at:at + head + size + (0 if caf else size & 1)])
def made_whole():
    if not caf:
        struct.pack_into(form, b, 4, len(b) - 8)
sound = b'SSND' if b[8:11] == b'AIF' else b'data'
if edit == 'sound-twice-in-form':
    b += b'ANNO' + struct.pack('>I', 500) + bytes(range(250)) * 2
    made_whole()
    at, chunk = whole(sound)
    b[at + len(chunk):at + len(chunk)] = chunk
elif edit in ('sound-again', 'other-sound-before'):
    at, chunk = whole(sound)
    other = bytearray(chunk)
    for i in range(head + 8, len(other), 5):
        other[i] ^= 0x55
    if edit == 'sound-again':
        b += other
    else:
        b[at:at] = other
    made_whole()
elif edit in ('desc-bytes-per-packet', 'desc-bits'):
    at, size = find(b'desc')
    struct.pack_into('>I', b, at + 12 + (16 if edit == 'desc-bytes-per-packet' else 28), int(value[0]))
elif edit == 'comm-bits':
    struct.pack_into('>H', b, find(b'COMM')[0] + 8 + 6, int(value[0]))
elif edit in ('fmt-bits', 'fmt-block-align'):
    struct.pack_into('<H', b, find(b'fmt ')[0] + 8 + (14 if edit == 'fmt-bits' else 12), int(value[0]))
elif edit == 'frames-zero':
    struct.pack_into('>I', b, find(b'COMM')[0] + 8 + 2, 0)
elif edit == 'form-short':
    struct.pack_into(form, b, 4, struct.unpack(form, b[4:8])[0] - 100)
elif edit == 'cue-size-short':
    at = find(b'data')[0]
    b[at:at] = b'cue ' + struct.pack('<IIII', 12, 1, 1, 0) + b'data' + bytes(12)
    made_whole()
elif edit == 'data-size-zero':
    struct.pack_into('<I', b, find(b'data')[0] + 4, 0)
elif edit == 'last-past-end':
    kind, at, size = chunks()[-1]
    struct.pack_into('>q', b, at + 4, size + 8)
elif edit == 'cookie-last-past-end':
    at, cookie = whole(b'kuki')
    del b[at:at + len(cookie)]
    b += cookie
    struct.pack_into('>q', b, len(b) - len(cookie) + 4, len(cookie) - head + 4)
elif edit == 'first-entry-ffffffff':
    at = find(b'pakt')[0]
    b[at + 36:at + 40] = bytes([255] * 4)
elif edit == 'add-chunk':
    kind = value[0].encode()
    body = {b'cue ': struct.pack('<I6I', 1, 1, 0, 0x61746164, 0, 0, 100) + b'!',
            b'smpl': struct.pack('<15I', 0, 0, 22676, 60, 0, 0, 0, 1, 0, 0, 0, 100, 5000, 0, 0) + b'!'}.get(
                kind, b'an odd body')
    at = find(sound)[0]
    b[at:at] = kind + struct.pack(form, len(body)) + body + (b'' if caf else bytes(1))
    made_whole()
open(path, 'wb').write(b)
")";

class DamagedFileSaving : public TaggerTest
{
protected:
    void SetUp() override
    {
        TaggerTest::SetUp();
        AppKit::Alert::setModalRunner([this](const AppKit::Alert& alert) {
            alertMessages.push_back(alert.informativeText());
            return AppKit::AlertThirdButtonReturn;
        });
        // A WAV file is converted without asking.
        ZodiZerivazeriz::setInt(KQSaveController::kConvertAndKeep, "KQ Switch Editing After Converting WAV");
    }
    void TearDown() override
    {
        AppKit::Alert::setModalRunner({});
        TaggerTest::TearDown();
    }

    // A fixture made by make (which writes %s) in the test's folder, then damaged by kDamage's edit
    // (with its value, if any).
    std::string damaged(const std::string& name, const std::string& make, const std::string& edit)
    {
        const std::string path = (dir / name).string();
        writeWith(make, path);
        lwtest::commandOutput(std::string(kDamage) + " " + edit + " '" + path + "' 2>&1");
        return path;
    }

    // Where the program saves the file at path: onto itself, a WAV file as its conversion.
    static std::string savedPath(const std::string& path)
    {
        const fs::path file(path);
        if (file.extension() != ".wav")
            return path;
        return (file.parent_path() / KQLocalizedString("CONVERTED_TO_AIFF_FOLDER").toStdString()
            / file.filename().replace_extension(".aiff"))
            .string();
    }

    // The tag set of the file at path, opened as the list opens a file (its whole description
    // read); null when the program does not open it.
    std::shared_ptr<KQTaggerSettings> opened(const std::string& path)
    {
        const QString name = QString::fromStdString(path);
        try {
            auto source
                = std::dynamic_pointer_cast<AudioSource>(MediaManager::sharedMediaManager()->loadWithURL(
                    QUrl::fromLocalFile(name), true, false, MediaManager::kHintNone));
            if (const loop::IAudioSourceRef peer = source ? source->sourceRef() : loop::IAudioSourceRef())
                if (const loop::IFileParserRef parser = peer->getParser())
                    parser->parse(loop::kParseAll);
            return source ? KQTaggerSettings::initWithDocument(document, source, name) : nullptr;
        } catch (const Foundation::Exception&) {
            return nullptr;
        } catch (const rurize::CException&) {
            return nullptr;
        }
    }

    // Saves the file at path, with an edited author, as the program does: into saveAs when it is
    // given (Save As into another folder), else where the program saves it. The alert's message
    // when the save was refused, empty when it was kept.
    std::string saveEdited(const std::shared_ptr<KQTaggerSettings>& tagger, const std::string& saveAs = {})
    {
        alertMessages.clear();
        tagger->setAuthor(QStringLiteral("Someone"));
        endEvent();
        saver.setSaveLocation(QString::fromStdString(saveAs));
        saver.saveSettingsInArray({ tagger });
        saver.setSaveLocation({});
        if (!alertMessages.empty())
            return alertMessages.front().toStdString();
        return tagger->isEdited() ? "neither saved nor refused" : "";
    }

    void forget(const std::string& path)
    {
        document->removeTaggerForFileAtPath(QString::fromStdString(path));
    }

    KQSaveController saver;
    std::vector<QString> alertMessages;
};

// ---- Refused saves ------------------------------------------------------------------------------

struct Refusal {
    const char* name; // of the file, and of the case
    std::string make; // a command that writes %s
    const char* edit; // of kDamage, with its value
    const char* cause; // what the alert names
};

void PrintTo(const Refusal& refusal, std::ostream* out)
{
    *out << refusal.name;
}

class RefusedSave : public DamagedFileSaving, public ::testing::WithParamInterface<Refusal>
{
};

// A file whose header does not account for every byte it holds (other programs may play what the
// program does not read, or the other way round): its save with Save As into another folder and its
// save where the program saves it (onto itself, or as a WAV file's conversion) are each refused,
// naming the cause; the file stays byte for byte, and no file is written elsewhere.
TEST_P(RefusedSave, LeavesTheFileByteForByteAndNamesTheCause)
{
    const Refusal& c = GetParam();
    const std::string path = damaged(c.name, c.make, c.edit);
    const std::string before = slurp(path);
    auto tagger = opened(path);
    ASSERT_TRUE(tagger) << "the program does not open " << c.name;
    const fs::path elsewhere = dir / "elsewhere";
    fs::create_directory(elsewhere);

    for (const std::string& saveAs : { elsewhere.string(), std::string() }) {
        SCOPED_TRACE(saveAs.empty() ? "saved where the program saves it" : "Save As");
        const std::string outcome = saveEdited(tagger, saveAs);
        EXPECT_NE(outcome.find(c.cause), std::string::npos) << "the alert: " << outcome;
        // A file that never existed (Save As, a conversion) was not "left as it was": nothing was
        // written.
        const bool toNewFile = !saveAs.empty() || savedPath(path) != path;
        const QString opening
            = KQLocalizedString(toNewFile ? "ERROR_SAVE_AUDIO_NOT_KEPT_NEW" : "ERROR_SAVE_AUDIO_NOT_KEPT")
                  .section("%@", 0, 0);
        EXPECT_EQ(outcome.rfind(opening.toStdString(), 0), 0u) << "the alert: " << outcome;
        EXPECT_TRUE(slurp(path) == before) << "the file changed";
        EXPECT_TRUE(tagger->isEdited());
    }
    EXPECT_TRUE(fs::is_empty(elsewhere)) << "Save As wrote a file";
    if (savedPath(path) != path) {
        EXPECT_FALSE(fs::exists(fs::path(savedPath(path)).parent_path()))
            << "a conversion was written, or the folder the save made for it left behind";
    }
}

const std::string kSine = "ffmpeg -v error -f lavfi -i sine=frequency=440:duration=0.3 ";
const std::string kSox = "sox -n -r 44100 -c 2 -b 16 %s synth 0.3 sine 440";

// Files that read one way to the program and another to other programs.
INSTANTIATE_TEST_SUITE_P(TwoReadings, RefusedSave,
    ::testing::Values(
        // ffmpeg and sox play the second copy; a save would cut it at the container's end.
        Refusal { "SoundChunkTwiceInItsForm.aiff", "sox -n -r 44100 -c 2 -b 16 %s synth 0.6 sine 440",
            "sound-twice-in-form", "more than one sound chunk" },
        // The program reads 24-bit samples of which ffmpeg decodes noise once saved.
        Refusal { "ThreeBytesAFrame.caf", kSine + "-ac 1 -c:a pcm_s16le -f caf %s", "desc-bytes-per-packet 3",
            "gives 3 bytes a frame where 16-bit samples take 2 for 1 channel" },
        // 13,231 frames of two bytes each: the last frame would be lost.
        Refusal { "TwoBytesAnEightBitFrame.caf",
            "ffmpeg -v error -f lavfi -i sine=frequency=440 -af atrim=end_sample=13231 -ac 1 -c:a pcm_s8 -f "
            "caf %s",
            "desc-bytes-per-packet 2", "gives 2 bytes a frame where 8-bit samples take 1 for 1 channel" },
        // ffmpeg and sox play the second sound chunk, which a save would delete.
        Refusal { "SecondSoundChunk.aifc", kSine + "-ac 2 -c:a pcm_s16le -f aiff %s", "sound-again",
            "more than one sound chunk" },
        // The conversion would hold the first data chunk; ffmpeg plays the second.
        Refusal { "SecondDataChunk.wav", kSox, "sound-again", "more than one sound chunk" }),
    [](const ::testing::TestParamInfo<Refusal>& info) { return fs::path(info.param.name).stem().string(); });

// Headers that count less audio than the file holds: a file written anew from what they count
// would lose the rest.
INSTANTIATE_TEST_SUITE_P(HeaderCountsLess, RefusedSave,
    ::testing::Values(Refusal { "FramesZero.aiff", kSox, "frames-zero", "header counts 0 frames" },
        Refusal { "FormShort.aiff", kSox, "form-short", "gives its length as" },
        Refusal { "PacketSizeLargerThanTheAudio.caf",
            "ffmpeg -v error -f lavfi -i sine=frequency=440:duration=1 -ac 2 -c:a adpcm_ima_qt -f caf %s",
            "desc-bytes-per-packet 4456448", "bytes a packet where its encoding takes 68" },
        Refusal { "CueSizeShort.wav", kSox, "cue-size-short",
            "'cue ' chunk claims 12 bytes where its entries take 28" },
        Refusal { "DataSizeZero.wav", kSox, "data-size-zero", "in no chunk" }),
    [](const ::testing::TestParamInfo<Refusal>& info) { return fs::path(info.param.name).stem().string(); });

const std::string kMP3
    = "ffmpeg -v error -f lavfi -i sine=frequency=440:duration=0.5:sample_rate=22050 -ac 2 "
      "-c:a libmp3lame -b:a 64k -f caf %s";
const std::string kALAC = "ffmpeg -v error -f lavfi -i sine=frequency=440:duration=0.5:sample_rate=22050 -ac "
                          "2 -c:a alac -f caf %s";

// CAF files whose packet table, cookie or audio chunk is damaged but which the program opens.
INSTANTIATE_TEST_SUITE_P(DamagedCAF, RefusedSave,
    ::testing::Values(Refusal { "TablePastTheEndMP3.caf", kMP3, "last-past-end", "'pakt' chunk claims" },
        Refusal { "TablePastTheEndALAC.caf", kALAC, "last-past-end", "'pakt' chunk claims" },
        Refusal { "CookiePastTheEnd.caf", kALAC, "cookie-last-past-end", "'kuki' chunk claims" },
        Refusal { "AudioTwice.caf", kALAC, "other-sound-before", "more than one sound chunk" },
        Refusal { "UnreadableTable.caf", kALAC, "first-entry-ffffffff", "packet table counts 3 packets" }),
    [](const ::testing::TestParamInfo<Refusal>& info) { return fs::path(info.param.name).stem().string(); });

// Damage to the sample size or the block align: the alert names it, not the disk.
INSTANTIATE_TEST_SUITE_P(SampleSize, RefusedSave,
    ::testing::Values(
        // ffmpeg decodes all 8 bits of each sample; the header keeps 3 of them.
        Refusal { "CommThreeBits.aiff", "sox -n -r 44100 -c 2 -b 8 %s synth 0.3 sine 440", "comm-bits 3",
            "gives 3-bit samples where each sample takes 8 bits" },
        Refusal {
            "FmtEightBits.wav", kSox, "fmt-bits 8", "gives 4 bytes a frame where 8-bit samples take 2" },
        Refusal { "FmtBlockAlignSix.wav", kSox, "fmt-block-align 6",
            "gives 6 bytes a frame where 16-bit samples take 4 for 2 channels" },
        Refusal { "DescEightBits.caf", kSine + "-ac 2 -c:a pcm_s16be -f caf %s", "desc-bits 8",
            "gives 4 bytes a frame where 8-bit samples take 2" }),
    [](const ::testing::TestParamInfo<Refusal>& info) { return fs::path(info.param.name).stem().string(); });

// ---- Kept saves -----------------------------------------------------------------------------------

// Files with chunks of their own, odd-sized ones among them with their pad bytes, as other programs
// write them: their headers account for every byte, and every save keeps the audio as ffmpeg
// decodes it.
TEST_F(DamagedFileSaving, FilesWithChunksOfTheirOwnSaveWithTheirAudio)
{
    struct Case {
        const char* name;
        std::string make;
        const char* edit; // of kDamage, or null
    };
    const Case cases[] = {
        { "appl.aiff", kSox, "add-chunk APPL" },
        { "id3.aiff", kSine + "-ac 2 -c:a pcm_s16be -write_id3v2 1 -metadata title=Tone %s", nullptr },
        { "odd.aiff", "sox -n -r 8000 -c 1 -b 8 %s synth 0.3001 sine 440", "add-chunk ANNO" },
        { "sowt.aifc", kSine + "-ac 2 -c:a pcm_s16le -f aiff %s", "add-chunk APPL" },
        { "cue.wav", kSox, "add-chunk 'cue '" },
        { "smpl.wav", "sox -n -r 8000 -c 1 -b 8 %s synth 0.3001 sine 440", "add-chunk smpl" },
        { "bext.wav", kSine + "-ac 2 -c:a pcm_s24le -write_bext 1 -metadata description=Tone %s", nullptr },
        { "free.caf", kSine + "-ac 2 -c:a pcm_s16be -f caf %s", "add-chunk free" },
        { "alac.caf", kALAC, nullptr },
    };
    const fs::path elsewhere = dir / "elsewhere";
    fs::create_directory(elsewhere);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (dir / c.name).string();
        writeWith(c.make, path);
        if (c.edit)
            lwtest::commandOutput(std::string(kDamage) + " " + c.edit + " '" + path + "' 2>&1");
        const std::vector<int> decoded = lwtest::ffmpegSamples(path);
        ASSERT_FALSE(decoded.empty());
        auto tagger = opened(path);
        ASSERT_TRUE(tagger);
        const std::string saveAs = (elsewhere / fs::path(savedPath(path)).filename()).string();
        EXPECT_EQ(saveEdited(tagger, saveAs), "");
        EXPECT_EQ(saveEdited(tagger), "");
        tagger.reset();
        forget(path);
        for (const std::string& saved : { saveAs, savedPath(path) })
            EXPECT_TRUE(lwtest::ffmpegSamples(saved) == decoded) << saved << ": ffmpeg decodes other samples";
    }
}

// ---- The check of the new file ----------------------------------------------------------------

// A writer that loses the last frames it is given without saying so makes a new file that the save
// reads back before it takes the old one's place: the save is refused, naming the frames, and the
// file stays byte for byte. Nothing else stands between that file and the user's.
TEST_F(DamagedFileSaving, ANewFileShortOfTheAudioNeverTakesTheFilesPlace)
{
    const std::string path = (dir / "short.aifc").string();
    writeWith(kSine + "-ac 2 -c:a pcm_s16le -f aiff %s", path); // little-endian: written anew
    const std::string before = slurp(path);
    auto tagger = opened(path);
    ASSERT_TRUE(tagger);
    loop::CCoreAudioFileWriter::loseFramesForTesting(1000);
    const std::string outcome = saveEdited(tagger);
    loop::CCoreAudioFileWriter::loseFramesForTesting(0);
    EXPECT_NE(outcome.find("the new file holds 12230 frames instead of 13230"), std::string::npos)
        << "the alert: " << outcome;
    EXPECT_TRUE(slurp(path) == before) << "the file changed";
    EXPECT_TRUE(tagger->isEdited());
}

// ---- Formats not read -------------------------------------------------------------------------

// An RF64 WAV file, which the program does not read, is named in the list's alert as such.
TEST_F(DamagedFileSaving, TheListNamesAnRF64FileAsAFormatItDoesNotRead)
{
    KQWindow window;
    KQFileListTable table(&window);
    auto list = std::make_shared<KQFileList>(&table, controller.get());
    const std::string rf64 = (dir / "large.wav").string();
    writeWith(kSine + "-ac 2 -c:a pcm_s16le -rf64 always %s", rf64);
    const std::string text = (dir / "text.wav").string();
    std::ofstream(text) << "not audio\n";

    list->addFiles({ QString::fromStdString(rf64) });
    ASSERT_EQ(alertMessages.size(), 1u);
    EXPECT_EQ(alertMessages[0].toStdString(),
        "These files are in a format the program does not read:\n" + rf64 + " (an RF64 WAV file)");
    alertMessages.clear();
    list->addFiles({ QString::fromStdString(text), QString::fromStdString(rf64) });
    ASSERT_EQ(alertMessages.size(), 1u);
    EXPECT_TRUE(alertMessages[0].contains(QString::fromStdString(text)));
    EXPECT_FALSE(alertMessages[0].contains(QString::fromStdString(text + " (")));
    EXPECT_TRUE(alertMessages[0].contains(QString::fromStdString(rf64 + " (an RF64 WAV file)")));
}

// ---- The sweep --------------------------------------------------------------------------------

// Saves each file LW_DAMAGE_SWEEP_LIST names (one path a line) as the program saves it, and writes
// what became of it to LW_DAMAGE_SWEEP_OUT: a line "start <path>" before the save, so that a save
// that never ends or ends the process is known, then "done <opened 0/1> <outcome>" (the alert's
// message, empty when saved), tab-separated.
TEST_F(DamagedFileSaving, SweepEntryPoint)
{
    const char* list = std::getenv("LW_DAMAGE_SWEEP_LIST");
    const char* out = std::getenv("LW_DAMAGE_SWEEP_OUT");
    if (!list || !out)
        LW_DESIGN_SKIP() << "started by tools/damage-sweep.py";
    std::ifstream paths(list);
    std::ofstream results(out, std::ios::app);
    int sinceReset = 0;
    for (std::string path; std::getline(paths, path);) {
        if (path.empty())
            continue;
        results << "start\t" << path << std::endl;
        std::string outcome;
        auto tagger = opened(path);
        try {
            outcome = tagger ? saveEdited(tagger) : "not opened";
        } catch (const std::exception& e) {
            outcome = std::string("escaped exception: ") + e.what();
        } catch (...) {
            outcome = "escaped exception";
        }
        for (char& c : outcome)
            if (c == '\n' || c == '\t')
                c = ' ';
        results << "done\t" << (tagger ? 1 : 0) << '\t' << outcome << std::endl;
        tagger.reset();
        forget(path);
        // The registry holds every source it made: a fresh one now and then keeps memory bounded.
        if (++sinceReset == 50) {
            MediaManager::resetSharedInstanceForTesting();
            sinceReset = 0;
        }
    }
}

} // namespace
