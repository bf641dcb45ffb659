// Saving tag sets into their files: the target of each file, WAV conversion with its prompt, the
// unwritable-target alert, failures that must leave the original whole, and the marker IDs a
// save must keep. Fixtures are made by sox and ffmpeg and given a description by the writer.

#include "KQSaveController.h"
#include "TaggerTestSupport.h"

#include <AudioSource.h>
#include <CFileAudioSource.h>
#include <IAudioSource.h>
#include <IFileContext.h>
#include <IFileData.h>
#include <KQFileList.h>
#include <KQMainBundle.h>
#include <TimelineMarker.h>

#include <AppKit/Alert.h>
#include <AppKit/PanelFactory.h>
#include <AppKit/SavePanel.h>

#include <QFileDialog>

#include <Unprivileged.h>
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace taggertest;
namespace fs = std::filesystem;

namespace
{

// The names in a folder, for "nothing left behind" checks.
std::vector<std::string> namesIn(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class Saving : public TaggerTest
{
protected:
    void SetUp() override
    {
        TaggerTest::SetUp();
        AppKit::Alert::setModalRunner([this](const AppKit::Alert& alert) {
            alerts.push_back(alert.messageText());
            alertMessages.push_back(alert.informativeText());
            return alertAnswers.empty() ? AppKit::AlertThirdButtonReturn : next(alertAnswers);
        });
        KQSaveController::setPromptRunner([this](KQSaveController& c, const QString& target) {
            prompts.push_back(target);
            if (tickApplyAll)
                c.applyEdit(true);
            c.switchEdit(promptTag);
        });
        ZodiZerivazeriz::setInt(0, "KQ Switch Editing After Converting WAV");
    }
    void TearDown() override
    {
        AppKit::Alert::setModalRunner({});
        KQSaveController::setPromptRunner({});
        KQSaveController::setSavePanelRunner({});
        gSavingOnClose = false;
        TaggerTest::TearDown();
    }
    static int next(std::vector<int>& answers)
    {
        const int a = answers.front();
        answers.erase(answers.begin());
        return a;
    }
    void save(const std::vector<std::shared_ptr<KQTaggerSettings>>& taggers)
    {
        saver.saveSettingsInArray(taggers);
    }
    // The file's tags as a fresh read gives them.
    std::shared_ptr<KQTaggerSettings> reread(const std::string& path)
    {
        MediaManager::resetSharedInstanceForTesting();
        const QString name = QString::fromStdString(path);
        document->removeTaggerForFileAtPath(name);
        // No missing-file panel: a file that is not there fails the test instead.
        auto source = std::dynamic_pointer_cast<AudioSource>(MediaManager::sharedMediaManager()->loadWithURL(
            QUrl::fromLocalFile(name), true, false, MediaManager::kHintNone));
        if (!source)
            return nullptr;
        return KQTaggerSettings::initWithDocument(document, source, name);
    }

    KQSaveController saver;
    std::vector<QString> alerts;
    std::vector<QString> alertMessages;
    std::vector<int> alertAnswers;
    std::vector<QString> prompts;
    bool tickApplyAll = false;
    int promptTag = KQSaveController::kKeepTag;
};

// ---- Round trips ---------------------------------------------------------------------------------

TEST_F(Saving, EditedTagsComeBackAndTheAudioIsUnchangedInEveryContainer)
{
    struct Case {
        const char* name;
        const char* make; // a command that writes %s
        bool converted; // written as a new AIFF file
    };
    const Case cases[] = {
        { "a16.aif", "sox -n -r 44100 -c 2 -b 16 %s synth 0.5 sine 440", false },
        { "a24.aif", "sox -n -r 48000 -c 1 -b 24 %s synth 0.5 sine 330", false },
        { "six.aif", "sox -n -r 44100 -c 6 -b 16 %s synth 0.5 sine 220", false },
        { "sowt.aif", "ffmpeg -loglevel error -f lavfi -i sine=f=440:d=0.5 -ac 2 -c:a pcm_s16le -f aiff %s",
            false },
        { "u8.wav", "sox -n -r 22050 -c 1 -b 8 -e unsigned %s synth 0.5 sine 440", true },
        { "s16.wav", "sox -n -r 44100 -c 2 -b 16 %s synth 0.5 sine 440", true },
        { "be.caf", "ffmpeg -loglevel error -f lavfi -i sine=f=440:d=0.5 -ac 2 -c:a pcm_s16be -f caf %s",
            false },
        { "le.caf", "ffmpeg -loglevel error -f lavfi -i sine=f=440:d=0.5 -ac 2 -c:a pcm_s16le -f caf %s",
            false },
    };
    ZodiZerivazeriz::setInt(KQSaveController::kConvertAndKeep, "KQ Switch Editing After Converting WAV");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (dir / c.name).string();
        writeWith(c.make, path);
        const std::string original = (dir / (std::string("orig-") + c.name)).string();
        fs::copy_file(path, original);

        auto tagger = taggerFor(path);
        ASSERT_TRUE(tagger);
        tagger->setAuthor(QStringLiteral("Zoë Example"));
        tagger->setComment(QStringLiteral("saved once"));
        tagger->setTaggableFileType(loop::BasicInfo::kLoop); // a key is stored for loops only
        tagger->setKeyType(50);
        tagger->setGenre(QStringLiteral("Jazz"));
        endEvent();
        ASSERT_TRUE(tagger->isEdited());
        save({ tagger });
        EXPECT_TRUE(alerts.empty()) << (alerts.empty() ? "" : alerts.front().toStdString());
        EXPECT_FALSE(tagger->isEdited());

        const std::string written = c.converted
            ? (dir / KQLocalizedString("CONVERTED_TO_AIFF_FOLDER").toStdString()
                / (fs::path(c.name).stem().string() + ".aiff"))
                  .string()
            : path;
        ASSERT_TRUE(fs::exists(written));
        if (c.converted) {
            EXPECT_EQ(slurp(path), slurp(original)) << "a WAV file is never rewritten";
        }
        expectSameAudio(original, written);

        auto back = reread(written);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->author(), QStringLiteral("Zoë Example"));
        EXPECT_EQ(back->comment(), QStringLiteral("saved once"));
        EXPECT_EQ(back->taggableFileType(), loop::BasicInfo::kLoop);
        EXPECT_EQ(back->keyType(), 50);
        EXPECT_EQ(back->genre(), QStringLiteral("Jazz"));
        back.reset();
        tagger.reset();
        document->removeTaggerForFileAtPath(QString::fromStdString(path));
        document->removeTaggerForFileAtPath(QString::fromStdString(written));
        alerts.clear();
    }
}

// Files the save writes anew (a WAV file's AIFF file, little-endian CAF data) hold each sample at
// the source's own width: every sample reads back as the source's, so a trip through 32-bit float
// (off by up to 32 steps of 2^-31 here) shows. sox reads the WAV and AIFF files at 32-bit integer
// resolution; the CAF files, made by ffmpeg from a sox WAV file, are read by ffmpeg at their own
// width (sox reads float CAF data without a peak chunk as silence).
TEST_F(Saving, EverySampleFormatIsWrittenAnewBitForBit)
{
    struct Case {
        const char* name;
        const char* encoding; // of the sox WAV file
        const char* cafCodec; // ffmpeg's, for a CAF file made from it
        const char* bits; // as soxi reads the file the save writes
        bool isFloat;
    };
    const Case cases[] = {
        { "u8.wav", "-b 8 -e unsigned", nullptr, "8", false },
        { "s16.wav", "-b 16", nullptr, "16", false },
        { "s24.wav", "-b 24", nullptr, "24", false },
        { "s32.wav", "-b 32", nullptr, "32", false },
        { "f32.wav", "-e floating-point -b 32", nullptr, "32", true },
        { "f64.wav", "-e floating-point -b 64", nullptr, "64", true },
        { "s32le.caf", "-b 32", "pcm_s32le", "32", false },
        { "f64le.caf", "-e floating-point -b 64", "pcm_f64le", "64", true },
    };
    ZodiZerivazeriz::setInt(KQSaveController::kConvertAndKeep, "KQ Switch Editing After Converting WAV");
    const fs::path folder = dir / KQLocalizedString("CONVERTED_TO_AIFF_FOLDER").toStdString();
    const auto samples = [](const std::string& path, const char* cafCodec) {
        if (!cafCodec)
            return lwtest::commandOutput("sox -D '" + path + "' -t s32 - 2>/dev/null | od -An -v -tx4");
        return lwtest::commandOutput("ffmpeg -loglevel error -i '" + path + "' -f "
            + std::string(cafCodec).substr(4) + " - | od -An -v -tx4");
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path name(c.name);
        const std::string wav = (dir / name.stem()).string() + ".wav";
        lwtest::commandOutput("sox -n -r 44100 -c 2 " + std::string(c.encoding) + " '" + wav
            + "' synth 0.3 sine 330 vol 0.5 2>&1");
        const std::string path = (dir / name).string();
        if (c.cafCodec)
            lwtest::commandOutput(
                "ffmpeg -loglevel error -i '" + wav + "' -c:a " + c.cafCodec + " -f caf '" + path + "' 2>&1");
        const std::string expected = samples(path, c.cafCodec);
        ASSERT_GT(expected.size(), 1000u) << "cannot read " << path;
        const std::string before = slurp(path);

        auto tagger = taggerFor(path);
        ASSERT_TRUE(tagger);
        tagger->setGenre(QStringLiteral("Jazz"));
        save({ tagger });
        EXPECT_TRUE(alerts.empty()) << (alerts.empty() ? "" : alerts.front().toStdString());
        EXPECT_FALSE(tagger->isEdited());

        const std::string written = c.cafCodec ? path : (folder / name.stem()).string() + ".aiff";
        ASSERT_TRUE(fs::exists(written));
        EXPECT_EQ(lwtest::commandOutput("soxi -b '" + written + "'"), std::string(c.bits) + "\n");
        EXPECT_EQ(lwtest::commandOutput("soxi -e '" + written + "'").find("Floating") != std::string::npos,
            c.isFloat);
        const std::string back = samples(written, c.cafCodec);
        EXPECT_EQ(back.size(), expected.size());
        EXPECT_TRUE(back == expected) << "a sample differs from the source's";
        if (!c.cafCodec) {
            EXPECT_EQ(slurp(path), before) << "a WAV file is never rewritten";
        }
        tagger.reset();
        document->removeTaggerForFileAtPath(QString::fromStdString(path));
    }
}

// An AAC file in CAF, as ffmpeg cannot write one: its ADTS frames become packets, with the
// decoder's set-up as the magic cookie and a packet table.
const char* const kMakeAACCaf = R"(python3 -c "
import struct, subprocess, sys
b = subprocess.run(['ffmpeg', '-v', 'error', '-f', 'lavfi', '-i', 'sine=f=440:d=1', '-ac', '2', '-c:a', 'aac',
    '-f', 'adts', '-'], check=True, capture_output=True).stdout
packets, p = [], 0
while p + 7 <= len(b):
    size = ((b[p + 3] & 3) << 11) | (b[p + 4] << 3) | (b[p + 5] >> 5)
    config = ((((b[p + 2] >> 6) + 1) << 11) | (((b[p + 2] >> 2) & 15) << 7) | (2 << 3)).to_bytes(2, 'big')
    packets.append(b[p + (7 if b[p + 1] & 1 else 9):p + size])
    p += size
d = lambda tag, body: bytes([tag, len(body)]) + body
cookie = bytes(4) + d(3, bytes(3) + d(4, bytes([64, 21, 0, 0, 0]) + bytes(8) + d(5, config)))
def number(v):
    out = [v & 127]
    while v >> 7:
        v >>= 7
        out.append(v & 127 | 128)
    return bytes(reversed(out))
c = lambda kind, body: kind + struct.pack('>q', len(body)) + body
frames = len(packets) * 1024
open(sys.argv[1], 'wb').write(b'caff\0\1\0\0'
    + c(b'desc', struct.pack('>d', 44100) + b'aac ' + struct.pack('>5I', 0, 0, 1024, 2, 0))
    + c(b'kuki', cookie)
    + c(b'pakt', struct.pack('>qqii', len(packets), frames - 2048, 2048, 0) + b''.join(number(len(x)) for x in packets))
    + c(b'data', bytes(4) + b''.join(packets)))
" %s)";

// Every encoding the program plays in AIFC and CAF saves, onto itself and with Save As, with the
// tags read back from the saved file and the audio ffmpeg decodes unchanged: encoded audio is
// copied packet by packet (with its packet table and magic cookie), never encoded again. The
// window shows each file's depth, or its codec where the encoding keeps none.
TEST_F(Saving, EveryEncodingOfAIFCAndCAFSavesWithItsAudioUnchanged)
{
    const std::string sine = "ffmpeg -v error -f lavfi -i sine=frequency=440:duration=1:sample_rate=";
    const std::string mono8k = sine + "8000 ", stereo = sine + "44100 -ac 2 ";
    // The name, a command that writes %s, the depth shown.
    const std::string cases[][3] = {
        { "Mu.aifc", mono8k + "-c:a pcm_mulaw -f aiff %s", "\u00B5-law 2:1" },
        { "Al.aifc", mono8k + "-c:a pcm_alaw -f aiff %s", "A-law 2:1" },
        { "Ima.aifc", stereo + "-c:a adpcm_ima_qt -f aiff %s", "IMA ADPCM 4:1" },
        { "Sowt.aifc", stereo + "-c:a pcm_s16le -f aiff %s", "16-bit" },
        { "None.aifc", "sox -n -r 44100 -c 2 -b 24 -t aifc %s synth 1 sine 440", "24-bit" },
        { "Fl32.aifc", "sox -n -r 44100 -c 2 -e floating-point -b 32 -t aifc %s synth 1 sine 440", "32-bit" },
        { "Fl64.aifc", "sox -n -r 44100 -c 1 -e floating-point -b 64 -t aifc %s synth 1 sine 440", "64-bit" },
        { "Mu.caf", mono8k + "-c:a pcm_mulaw -f caf %s", "\u00B5-law 2:1" },
        { "Al.caf", mono8k + "-c:a pcm_alaw -f caf %s", "A-law 2:1" },
        { "Ima.caf", stereo + "-c:a adpcm_ima_qt -f caf %s", "IMA ADPCM 4:1" },
        { "Alac.caf", stereo + "-c:a alac -f caf %s", "16-bit" },
        { "Alac24.caf", stereo + "-c:a alac -sample_fmt s32p -f caf %s", "24-bit" },
        { "Mp3.caf", stereo + "-c:a libmp3lame -f caf %s", "MPEG Layer 3" },
        { "Aac.caf", kMakeAACCaf, "AAC" },
        { "F32le.caf", stereo + "-c:a pcm_f32le -f caf %s", "32-bit" },
    };
    // The codec, but for the byte order of PCM, which a save may make big-endian.
    const auto codecOf = [](const std::string& path) {
        std::string codec = lwtest::commandOutput(
            "ffprobe -v error -select_streams a:0 -show_entries stream=codec_name -of csv=p=0 '" + path
            + "'");
        if (codec.ends_with("le\n") || codec.ends_with("be\n"))
            codec.erase(codec.size() - 3);
        return codec;
    };
    for (const auto& [name, make, bitDepth] : cases) {
        SCOPED_TRACE(name);
        alerts.clear();
        const std::string path = (dir / name).string();
        writeWith(make, path);
        const std::vector<int> samples = lwtest::ffmpegSamples(path);
        ASSERT_GE(samples.size(), 8000u) << "ffmpeg cannot read " << path;
        const std::string codec = codecOf(path);

        auto tagger = taggerFor(path);
        ASSERT_TRUE(tagger);
        EXPECT_EQ(tagger->fileBitDepthText().toStdString(), bitDepth);

        // Save As into another folder, then a save onto the file itself.
        const fs::path elsewhere = dir / (name + std::string(".as"));
        fs::create_directory(elsewhere);
        tagger->setAuthor(QStringLiteral("Zoë Example"));
        tagger->setGenre(QStringLiteral("Jazz"));
        endEvent();
        saver.setSaveLocation(
            QString::fromStdString((elsewhere / fs::path(name).stem()).string()) + QStringLiteral(".aiff"));
        save({ tagger });
        saver.setSaveLocation({});
        EXPECT_TRUE(alerts.empty()) << (alerts.empty() ? "" : alertMessages.front().toStdString());
        tagger->setComment(QStringLiteral("saved onto itself"));
        endEvent();
        save({ tagger });
        EXPECT_TRUE(alerts.empty()) << (alerts.empty() ? "" : alertMessages.front().toStdString());
        EXPECT_FALSE(tagger->isEdited());
        tagger.reset();

        const std::vector<std::string> copies = namesIn(elsewhere);
        ASSERT_EQ(copies.size(), 1u);
        for (const std::string& saved : { path, (elsewhere / copies.front()).string() }) {
            SCOPED_TRACE(saved);
            EXPECT_EQ(codecOf(saved), codec);
            EXPECT_TRUE(lwtest::ffmpegSamples(saved) == samples) << "ffmpeg decodes other samples";
            auto back = reread(saved);
            ASSERT_TRUE(back);
            EXPECT_EQ(back->author(), QStringLiteral("Zoë Example"));
            EXPECT_EQ(back->genre(), QStringLiteral("Jazz"));
            EXPECT_EQ(back->comment(), saved == path ? QStringLiteral("saved onto itself") : QString());
            back.reset();
            document->removeTaggerForFileAtPath(QString::fromStdString(saved));
        }
        document->removeTaggerForFileAtPath(QString::fromStdString(path));
    }
}

// A u-law WAV file becomes an AIFC file of the same encoding, its packets as they were.
TEST_F(Saving, AULawWAVFileBecomesAULawAIFCFile)
{
    ZodiZerivazeriz::setInt(KQSaveController::kConvertAndKeep, "KQ Switch Editing After Converting WAV");
    const std::string path = (dir / "u.wav").string();
    lwtest::commandOutput("sox -n -r 8000 -c 1 -e u-law '" + path + "' synth 1 sine 440 2>&1");
    const std::vector<int> samples = lwtest::ffmpegSamples(path);
    ASSERT_EQ(samples.size(), 8000u);
    auto tagger = taggerFor(path);
    ASSERT_TRUE(tagger);
    tagger->setAuthor(QStringLiteral("Someone"));
    endEvent();
    save({ tagger });
    EXPECT_TRUE(alerts.empty()) << (alerts.empty() ? "" : alertMessages.front().toStdString());
    tagger.reset();
    const std::string written
        = (dir / KQLocalizedString("CONVERTED_TO_AIFF_FOLDER").toStdString() / "u.aiff").string();
    EXPECT_EQ(lwtest::commandOutput(
                  "ffprobe -v error -show_entries stream=codec_name -of csv=p=0 '" + written + "'"),
        "pcm_mulaw\n");
    EXPECT_TRUE(lwtest::ffmpegSamples(written) == samples) << "ffmpeg decodes other samples";
    auto back = reread(written);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->author(), QStringLiteral("Someone"));
}

TEST_F(Saving, AFileOfItsOwnKeepsItsForeignChunksAndLeavesATildeFileAlone)
{
    LoopDescription d;
    d.comments = "a note the user clears";
    const std::string path = loopFile("keep.aif", d);
    // A foreign chunk and a file that looks like an old temporary one.
    lwtest::commandOutput(
        "python3 -c \"import struct,sys;p=sys.argv[1];d=open(p,'rb').read();b=b'hello peak!!';"
        "c=b'PEAK'+struct.pack('>I',len(b))+b;d=d[:4]+struct.pack('>I',len(d)-8+len(c))+d[8:]+c;"
        "open(p,'wb').write(d)\" '"
        + path + "'");
    const std::string tilde = path + "~";
    {
        std::ofstream(tilde) << "not mine";
    }
    auto tagger = taggerFor(path);
    tagger->setAuthor(QStringLiteral("Someone"));
    tagger->setComment(QString());
    save({ tagger });
    EXPECT_TRUE(alerts.empty());
    EXPECT_EQ(slurp(tilde), "not mine");
    const auto back = reread(path);
    EXPECT_EQ(back->author(), QStringLiteral("Someone"));
    EXPECT_EQ(back->comment(), QString()) << "a cleared text stays in the file";
    EXPECT_NE(lwtest::commandOutput("sndfile-info '" + path + "' 2>&1").find("PEAK"), std::string::npos);
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string> { "keep.aif", "keep.aif~" }));
}

// The AIFF chunks no save rewrites (comments, instrument, another program's application data)
// come through a save in place, a Save As and a save of little-endian data, which writes anew.
TEST_F(Saving, EverySaveOfAnAIFFFileKeepsItsCommentInstrumentAndApplicationChunks)
{
    struct Case {
        const char* name;
        const char* codec; // ffmpeg's; little-endian data makes an AIFC 'sowt' file
        const char* saveAs; // empty: saved onto itself
    };
    const Case cases[] = { { "inplace.aif", "pcm_s16be", "" }, { "saveas.aif", "pcm_s16be", "copy.aiff" },
        { "sowt.aif", "pcm_s16le", "" } };
    // A comment at 0 on marker 0, a sustain loop between markers 1 and 2 and application data, each
    // whole chunk as the file holds it (no pad bytes: every body is of even size).
    const std::vector<std::pair<std::string, std::string>> chunks = {
        { "COMT", "b'COMT'+struct.pack('>IHIhH',20,1,0,0,10)+b'a comment!'" },
        { "INST", "b'INST'+struct.pack('>Ibbbbbbhhhhhhh',20,60,0,0,127,1,127,0,1,1,2,0,0,0)" },
        { "APPL", "b'APPL'+struct.pack('>I',18)+b'abcdtheir own data'" },
    };
    std::string python = "import struct,sys;p=sys.argv[1];d=open(p,'rb').read();c=b''";
    for (const auto& [id, chunk] : chunks)
        python += ";c+=" + chunk;
    python += ";open(p,'wb').write(d[:4]+struct.pack('>I',len(d)-8+len(c))+d[8:]+c)";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (dir / c.name).string();
        lwtest::commandOutput("ffmpeg -loglevel error -f lavfi -i sine=d=0.3 -ac 2 -c:a "
            + std::string(c.codec) + " -f aiff '" + path + "' 2>&1");
        lwtest::commandOutput("python3 -c \"" + python + "\" '" + path + "' 2>&1");
        const std::string before = slurp(path);
        std::vector<std::string> added;
        for (const auto& [id, chunk] : chunks) {
            const std::size_t at = before.find(id);
            ASSERT_NE(at, std::string::npos) << "the fixture has no " << id;
            added.push_back(before.substr(at, 8 + std::uint8_t(before[at + 7]))); // bodies under 256 bytes
        }
        const std::string written = *c.saveAs ? (dir / c.saveAs).string() : path;
        saver.setSaveLocation(*c.saveAs ? QString::fromStdString(written) : QString());
        auto tagger = taggerFor(path);
        tagger->setAuthor(QStringLiteral("Someone"));
        save({ tagger });
        EXPECT_TRUE(alerts.empty());
        const std::string after = slurp(written);
        for (std::size_t i = 0; i < chunks.size(); ++i)
            EXPECT_NE(after.find(added[i]), std::string::npos) << chunks[i].first << " is lost";
        EXPECT_EQ(reread(written)->author(), QStringLiteral("Someone"));
        tagger.reset();
        document->removeTaggerForFileAtPath(QString::fromStdString(path));
    }
}

// A CAF file's information keys (its 'info' chunk, where the texts of the description go too)
// come through a save in place and a save of little-endian data, which writes anew; a text the
// user cleared stays cleared.
TEST_F(Saving, ACAFFileKeepsTheInformationKeysItHad)
{
    // The keys as ffprobe reads them, one "TAG:key=value" each.
    const auto keys = [](const std::string& path) {
        std::istringstream out(lwtest::commandOutput(
            "ffprobe -v error -show_entries format_tags=album,encoder,artist,comments -of default=nw=1 '"
            + path + "'"));
        std::set<std::string> lines;
        for (std::string line; std::getline(out, line);)
            lines.insert(line);
        return lines;
    };
    for (const char* codec : { "pcm_s16be", "pcm_s16le" }) {
        SCOPED_TRACE(codec);
        const std::string path = (dir / (std::string(codec) + ".caf")).string();
        lwtest::commandOutput("ffmpeg -loglevel error -f lavfi -i sine=d=0.3 -ac 2 -c:a " + std::string(codec)
            + " -metadata album='Some Album' -f caf '" + path + "' 2>&1");
        LoopDescription d;
        d.comments = "a note the user clears";
        describeLoop(
            path, kAudioFileCAFType, integerFormat(44100, 2, 16, codec == std::string("pcm_s16be")), d);
        std::set<std::string> expected = keys(path);
        ASSERT_EQ(expected.size(), 3u) << "the fixture: an album, ffmpeg's encoder and a comment";
        expected.erase("TAG:comments=a note the user clears");
        expected.insert("TAG:artist=Someone");
        auto tagger = taggerFor(path);
        tagger->setAuthor(QStringLiteral("Someone"));
        tagger->setComment(QString());
        save({ tagger });
        EXPECT_TRUE(alerts.empty());
        EXPECT_EQ(keys(path), expected);
        tagger.reset();
        document->removeTaggerForFileAtPath(QString::fromStdString(path));
    }
}

// A file's markers keep the IDs the file gave them: other chunks refer to markers by ID.
TEST_F(Saving, MarkerIDsOfTheFileComeBackAndNewMarkersTakeFreeOnes)
{
    const std::string path = loopFile("marks.aif");
    {
        loop::CCoreAudioFileWriterRef writer(new loop::CCoreAudioFileWriter(
            lwtest::fileURL(path), kAudioFileAIFFType, integerFormat(44100, 2, 16, true), false));
        loop::MarkerInfo a, b;
        a.markerID = 7;
        a.frame = 1000;
        a.name = lwtest::text("start");
        b.markerID = 3;
        b.frame = 20000;
        b.name = lwtest::text("end");
        writer->writeMarkers({ a, b });
    }
    // An instrument chunk whose sustain loop runs from marker 7 to marker 3.
    lwtest::commandOutput(
        "python3 -c \"import struct,sys;p=sys.argv[1];d=open(p,'rb').read();"
        "b=struct.pack('>bbbbbbhhhhhhh',60,0,0,127,1,127,0,1,7,3,0,0,0);"
        "c=b'INST'+struct.pack('>I',len(b))+b;d=d[:4]+struct.pack('>I',len(d)-8+len(c))+d[8:]+c;"
        "open(p,'wb').write(d)\" '"
        + path + "'");
    const auto instrument = [&] {
        const std::string bytes = slurp(path);
        const std::size_t at = bytes.find("INST");
        return at == std::string::npos ? std::string() : bytes.substr(at, 28);
    };
    const std::string instBefore = instrument();
    ASSERT_FALSE(instBefore.empty());
    auto tagger = taggerFor(path);
    tagger->setAuthor(QStringLiteral("Someone"));
    tagger->addSyncMarker(std::make_shared<TimelineMarker>(KQTaggerSettings::kSyncPointMarkerType));
    save({ tagger });
    ASSERT_TRUE(alerts.empty());
    const auto parser = reread(path)->audioSource()->sourceRef()->getParser();
    std::vector<loop::MarkerInfo> markers;
    parser->getMarkers(markers);
    std::set<std::uint32_t> ids;
    for (const auto& m : markers) {
        EXPECT_GT(m.markerID, 0u);
        ids.insert(m.markerID);
    }
    EXPECT_EQ(ids.size(), markers.size()) << "two markers share an ID";
    std::map<std::uint64_t, std::uint32_t> idAtFrame;
    for (const auto& m : markers)
        if (m.type != KQTaggerSettings::kSyncPointMarkerType)
            idAtFrame[m.frame] = m.markerID;
    EXPECT_EQ(idAtFrame, (std::map<std::uint64_t, std::uint32_t> { { 1000, 7 }, { 20000, 3 } }));
    EXPECT_EQ(instrument(), instBefore) << "the sustain loop names other markers";
}

TEST_F(Saving, AnUneditedNonASCIIFieldComesBackByteForByte)
{
    LoopDescription d;
    d.genre = "Jazz";
    d.collection = std::string(45, 'c') + "\xC3\xA9t\xC3\xA9"; // 49 bytes
    d.theme = "Th\xC3\xA8me";
    const std::string path = loopFile("bytes.aif", d);
    loop::TextField collection, theme;
    {
        auto parser = taggerFor(path)->audioSource()->sourceRef()->getParser();
        parser->getCollection(collection);
        parser->getTheme(theme);
    }
    document->removeTaggerForFileAtPath(QString::fromStdString(path));
    MediaManager::resetSharedInstanceForTesting();
    auto tagger = taggerFor(path);
    tagger->setAuthor(QStringLiteral("Someone"));
    save({ tagger });
    auto parser = reread(path)->audioSource()->sourceRef()->getParser();
    loop::TextField backCollection, backTheme;
    parser->getCollection(backCollection);
    parser->getTheme(backTheme);
    EXPECT_EQ(backCollection, collection);
    EXPECT_EQ(backTheme, theme);
}

// ---- Targets -------------------------------------------------------------------------------------

TEST_F(Saving, TheTargetFollowsTheContainerAndTheSaveLocation)
{
    const std::string folder = KQLocalizedString("CONVERTED_TO_AIFF_FOLDER").toStdString();
    fs::create_directory(dir / "b");
    const std::string a = dir.path().string(), b = (dir / "b").string();
    tone("loop.aif");
    tone("loop.wav");
    lwtest::commandOutput("sox -n -e u-law -t aifc '" + a + "/loop.aifc' synth 0.2 sine 440 2>&1");
    lwtest::commandOutput(
        "ffmpeg -loglevel error -f lavfi -i sine=d=0.2 -c:a pcm_s16be -f caf '" + a + "/loop.caf' 2>&1");
    const struct {
        std::string file, location, target;
    } cases[] = {
        { "loop.aif", "", a + "/loop.aif" },
        { "loop.caf", "", a + "/loop.caf" },
        { "loop.wav", "", a + "/" + folder + "/loop.aiff" },
        { "loop.aif", b + "/new.aiff", b + "/new.aiff" },
        { "loop.wav", b + "/new.aiff", b + "/new.aiff" },
        { "loop.caf", b + "/new.aiff", b + "/new.caf" }, // CAF data never under an AIFF name
        // Into a folder each file keeps its name and extension; a WAV file's becomes ".aiff".
        { "loop.wav", b, b + "/loop.aiff" },
        { "loop.aif", b, b + "/loop.aif" },
        { "loop.aifc", b, b + "/loop.aifc" },
        { "loop.caf", b, b + "/loop.caf" },
    };
    for (const auto& c : cases) {
        saver.setSaveLocation(QString::fromStdString(c.location));
        EXPECT_EQ(
            saver.convertFilePathForWrite(QString::fromStdString(a + "/" + c.file)).toStdString(), c.target)
            << c.file << " with " << c.location;
    }
    EXPECT_TRUE(alerts.empty());
}

// Save As of several files into a folder that already holds files of their names: each of those is
// replaced only when the user says so, one question per file. Skip leaves the file there as it was
// and the edits unsaved, and the batch goes on; Cancel writes nothing more and asks nothing more.
TEST_F(Saving, SaveAsIntoAFolderReplacesAFileOfTheSameNameOnlyWhenTheUserSaysSo)
{
    // The WAV file's prompt is answered by the preference: the question is what asks.
    ZodiZerivazeriz::setInt(KQSaveController::kConvertAndKeep, "KQ Switch Editing After Converting WAV");
    const int replace = AppKit::AlertFirstButtonReturn, skip = AppKit::AlertSecondButtonReturn,
              cancel = AppKit::AlertThirdButtonReturn;
    struct Case {
        const char* name;
        std::vector<int> answers; // for out/p.aif, then out/s.aiff
        std::size_t questions;
        bool replaced;
        std::vector<bool> saved; // p.aif, q.aiff, r.caf, s.wav
    };
    const Case cases[] = {
        { "replace", { replace, replace }, 2, true, { true, true, true, true } },
        { "skip", { skip, skip }, 2, false, { false, true, true, false } },
        { "cancel", { cancel }, 1, false, { false, false, false, false } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        alerts.clear();
        const fs::path out = dir / c.name / "out";
        fs::create_directories(out);
        const std::string base = std::string(c.name) + "/";
        const std::vector<std::string> sources = { tone(base + "p.aif", 0.2), tone(base + "q.aiff", 0.2),
            (dir / c.name / "r.caf").string(), tone(base + "s.wav", 0.2) };
        writeWith("ffmpeg -v error -f lavfi -i sine=d=0.2 -c:a pcm_s16be -f caf %s", sources[2]);
        // Unrelated recordings that happen to have the names of two targets.
        const std::vector<std::string> unrelated
            = { tone(base + "out/p.aif", 0.5), tone(base + "out/s.aiff", 0.5) };
        std::vector<std::string> before;
        for (const std::string& path : unrelated)
            before.push_back(slurp(path));
        std::vector<std::shared_ptr<KQTaggerSettings>> taggers;
        for (const std::string& path : sources) {
            taggers.push_back(taggerFor(path));
            ASSERT_TRUE(taggers.back());
            taggers.back()->setAuthor(QStringLiteral("Batch"));
        }
        endEvent();
        alertAnswers = c.answers;
        saver.setSaveLocation(QString::fromStdString(out.string()));
        save(taggers);
        saver.setSaveLocation({});

        ASSERT_EQ(alerts.size(), c.questions);
        EXPECT_EQ(alerts[0].toStdString(),
            KQLocalizedString("REPLACE_FILE").replace("%1", "p.aif").replace("%2", "out").toStdString());
        const std::vector<std::string> written = c.questions == 1
            ? std::vector<std::string> { "p.aif", "s.aiff" }
            : std::vector<std::string> { "p.aif", "q.aiff", "r.caf", "s.aiff" };
        EXPECT_EQ(namesIn(out), written);
        for (std::size_t i = 0; i < unrelated.size(); ++i) {
            if (c.replaced)
                EXPECT_EQ(reread(unrelated[i])->author().toStdString(), "Batch") << unrelated[i];
            else
                EXPECT_TRUE(slurp(unrelated[i]) == before[i]) << unrelated[i] << " was replaced unasked";
        }
        for (std::size_t i = 0; i < taggers.size(); ++i)
            EXPECT_EQ(taggers[i]->isEdited(), !c.saved[i]) << sources[i];
    }
}

// ---- WAV conversion ------------------------------------------------------------------------------

TEST_F(Saving, TheFirstPromptCanApplyToTheRestAndTheListSwapsTheFiles)
{
    const std::string one = tone("one.wav", 0.3), two = tone("two.wav", 0.3);
    auto t1 = taggerFor(one), t2 = taggerFor(two);
    t1->setGenre(QStringLiteral("Rock"));
    t2->setGenre(QStringLiteral("Rock"));
    tickApplyAll = true;
    promptTag = KQSaveController::kSwitchTag;
    NotificationLog log({ KQReplaceWAVWithAIFFNotification });
    save({ t1, t2 });
    const fs::path folder = dir / KQLocalizedString("CONVERTED_TO_AIFF_FOLDER").toStdString();
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].toStdString(), (folder / "one.aiff").string());
    EXPECT_EQ(namesIn(folder), (std::vector<std::string> { "one.aiff", "two.aiff" }));
    ASSERT_NE(log.last(KQReplaceWAVWithAIFFNotification), nullptr);
    const QVariantList swaps
        = log.last(KQReplaceWAVWithAIFFNotification)->userInfo().value(QStringLiteral("Files")).toList();
    ASSERT_EQ(swaps.size(), 2);
    EXPECT_EQ(swaps[1].toMap().value("WAV").toString().toStdString(), two);
    EXPECT_EQ(swaps[1].toMap().value("AIFF").toString().toStdString(), (folder / "two.aiff").string());
    EXPECT_FALSE(t1->isEdited());
    EXPECT_FALSE(t2->isEdited());
}

TEST_F(Saving, CancellingThePromptWritesNothingAndSkipsTheRestOfTheBatch)
{
    const std::string one = tone("one.wav", 0.3), two = tone("two.aif", 0.3);
    auto t1 = taggerFor(one), t2 = taggerFor(two);
    t1->setGenre(QStringLiteral("Rock"));
    t2->setGenre(QStringLiteral("Rock"));
    const std::string before = slurp(two);
    promptTag = KQSaveController::kCancelTag;
    NotificationLog log({ KQReplaceWAVWithAIFFNotification });
    save({ t1, t2 });
    EXPECT_EQ(prompts.size(), 1u);
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string> { "one.wav", "two.aif" }));
    EXPECT_EQ(slurp(two), before);
    EXPECT_TRUE(t1->isEdited());
    EXPECT_TRUE(t2->isEdited());
    ASSERT_NE(log.last(KQReplaceWAVWithAIFFNotification), nullptr);
    EXPECT_TRUE(log.last(KQReplaceWAVWithAIFFNotification)->userInfo().value("Files").toList().isEmpty());
}

// A WAV file converted again finds the AIFF file of its first conversion, which may hold edits of
// its own: the prompt says that this file is replaced, and where no prompt is shown (the
// preference, saving on close) the question asks before it is.
TEST_F(Saving, ASecondConversionReplacesTheEarlierAIFFFileOnlyWhenTheUserSaysSo)
{
    const int none = 0;
    struct Case {
        const char* name;
        int preference;
        bool closing;
        int promptTag; // when the prompt shows
        int answer; // to the question, when it comes
        bool replaced;
    };
    const Case cases[] = {
        { "prompt-keep", KQSaveController::kAsk, false, KQSaveController::kKeepTag, none, true },
        { "prompt-cancel", KQSaveController::kAsk, false, KQSaveController::kCancelTag, none, false },
        { "preference-replace", KQSaveController::kConvertAndKeep, false, none,
            AppKit::AlertFirstButtonReturn, true },
        { "preference-skip", KQSaveController::kConvertAndSwitch, false, none,
            AppKit::AlertSecondButtonReturn, false },
        { "closing-skip", KQSaveController::kAsk, true, none, AppKit::AlertSecondButtonReturn, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_directory(dir / c.name);
        const std::string wav = tone(std::string(c.name) + "/s.wav", 0.2);
        const std::string aiff
            = (dir / c.name / KQLocalizedString("CONVERTED_TO_AIFF_FOLDER").toStdString() / "s.aiff")
                  .string();
        ZodiZerivazeriz::setInt(KQSaveController::kConvertAndKeep, "KQ Switch Editing After Converting WAV");
        auto wavTagger = taggerFor(wav);
        wavTagger->setAuthor(QStringLiteral("First"));
        endEvent();
        save({ wavTagger });
        // The AIFF file, edited on its own.
        auto aiffTagger = taggerFor(aiff);
        ASSERT_TRUE(aiffTagger);
        aiffTagger->setComment(QStringLiteral("Only in the AIFF file"));
        endEvent();
        save({ aiffTagger });
        ASSERT_TRUE(alerts.empty()) << alertMessages.front().toStdString();
        const std::string kept = slurp(aiff);

        ZodiZerivazeriz::setInt(c.preference, "KQ Switch Editing After Converting WAV");
        gSavingOnClose = c.closing;
        promptTag = c.promptTag;
        alertAnswers = { c.answer };
        prompts.clear();
        wavTagger->setAuthor(QStringLiteral("Second"));
        endEvent();
        save({ wavTagger });
        gSavingOnClose = false;

        if (c.answer == none) {
            ASSERT_EQ(prompts.size(), 1u);
            EXPECT_EQ(saver.promptText().toStdString(),
                KQLocalizedString("CONVERT_FILE_REPLACING")
                    .replace("%1", "s")
                    .replace("%2", "s.aiff")
                    .toStdString());
            EXPECT_TRUE(alerts.empty());
        } else {
            EXPECT_TRUE(prompts.empty());
            ASSERT_EQ(alerts.size(), 1u);
            EXPECT_EQ(alerts[0].toStdString(),
                KQLocalizedString("REPLACE_FILE")
                    .replace("%1", "s.aiff")
                    .replace("%2", KQLocalizedString("CONVERTED_TO_AIFF_FOLDER"))
                    .toStdString());
        }
        if (c.replaced)
            EXPECT_EQ(reread(aiff)->author().toStdString(), "Second");
        else
            EXPECT_TRUE(slurp(aiff) == kept) << "the AIFF file's own edit was written over";
        EXPECT_EQ(wavTagger->isEdited(), !c.replaced);
        alerts.clear();
    }
}

TEST_F(Saving, SavingWhileTheDocumentClosesAsksNothing)
{
    auto tagger = taggerFor(tone("close.wav", 0.3));
    tagger->setGenre(QStringLiteral("Rock"));
    gSavingOnClose = true;
    save({ tagger });
    EXPECT_TRUE(prompts.empty());
    EXPECT_TRUE(fs::exists(dir / KQLocalizedString("CONVERTED_TO_AIFF_FOLDER").toStdString() / "close.aiff"));
}

TEST_F(Saving, AWAVFileInAReadOnlyFolderConvertsIntoAWritableConversionFolder)
{
    const lwtest::UnprivilegedScope unprivileged;
    ASSERT_TRUE(unprivileged.ok());
    const std::string wav = tone("ro.wav", 0.3);
    const fs::path folder = dir / KQLocalizedString("CONVERTED_TO_AIFF_FOLDER").toStdString();
    fs::create_directory(folder);
    ::chmod(dir.path().c_str(), 0555);
    auto tagger = taggerFor(wav);
    tagger->setGenre(QStringLiteral("Rock"));
    save({ tagger });
    ::chmod(dir.path().c_str(), 0755);
    EXPECT_TRUE(alerts.empty());
    EXPECT_TRUE(fs::exists(folder / "ro.aiff"));
}

// ---- Unwritable targets and failures -------------------------------------------------------------

TEST_F(Saving, AReadOnlyFileAsksAndAnotherChosenFileIsWritten)
{
    const lwtest::UnprivilegedScope unprivileged;
    ASSERT_TRUE(unprivileged.ok());
    const std::string path = tone("locked.aif", 0.3);
    ::chmod(path.c_str(), 0444);
    const std::string before = slurp(path);
    const std::string other = (dir / "elsewhere.aiff").string();
    alertAnswers = { AppKit::AlertFirstButtonReturn };
    KQSaveController::setSavePanelRunner([&](const QString& folder, const QString& name) {
        EXPECT_EQ(folder.toStdString(), dir.path().string());
        EXPECT_EQ(name, QStringLiteral("locked"));
        return QString::fromStdString(other);
    });
    auto tagger = taggerFor(path);
    tagger->setAuthor(QStringLiteral("Someone"));
    save({ tagger });
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_TRUE(alerts[0].contains(QStringLiteral("locked")));
    EXPECT_EQ(slurp(path), before);
    ASSERT_TRUE(fs::exists(other));
    EXPECT_EQ(reread(other)->author(), QStringLiteral("Someone"));
}

// Cancel ends the batch, whichever question it answers: the files after it stay edited and ask
// nothing (an answer to a later question would be ignored).
TEST_F(Saving, CancelEndsTheBatchAndNothingAfterItAsks)
{
    const lwtest::UnprivilegedScope unprivileged;
    ASSERT_TRUE(unprivileged.ok());
    struct Case {
        const char* first;
        std::function<void(const std::string& path)> spoil; // of the first file, once it is read
        std::size_t alertsBeforeCancel; // the first file's alert; its prompt otherwise
    };
    const Case cases[] = {
        { "a.aif", [](const std::string& path) { fs::remove(path); }, 1 },
        { "a.wav", [](const std::string&) {}, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        alerts.clear();
        prompts.clear();
        const fs::path folder = dir / (std::string(c.first) + ".batch");
        fs::create_directory(folder);
        const std::string first = (folder / c.first).string();
        writeWith("sox -n -r 44100 -c 2 -b 16 %s synth 0.2 sine 440", first);
        const std::string locked = tone(std::string(c.first) + ".batch/c.aif", 0.2);
        auto t1 = taggerFor(first), t2 = taggerFor(locked);
        t1->setAuthor(QStringLiteral("Someone"));
        t2->setAuthor(QStringLiteral("Someone"));
        endEvent();
        c.spoil(first);
        ::chmod(locked.c_str(), 0444);
        const std::string before = slurp(locked);
        promptTag = KQSaveController::kCancelTag;
        alertAnswers = { AppKit::AlertThirdButtonReturn }; // Cancel
        KQSaveController::setSavePanelRunner([](const QString&, const QString&) {
            ADD_FAILURE() << "a panel for a file after Cancel";
            return QString();
        });
        save({ t1, t2 });
        EXPECT_EQ(alerts.size(), c.alertsBeforeCancel);
        EXPECT_EQ(prompts.size(), 1u - c.alertsBeforeCancel);
        EXPECT_TRUE(t1->isEdited());
        EXPECT_TRUE(t2->isEdited());
        EXPECT_TRUE(slurp(locked) == before);
        EXPECT_EQ(saver.applyType(), KQSaveController::kCancelled);
    }
}

// The panel that asks for another file begins in the folder of the file being saved (not where the
// program was started), also when the file was renamed or removed there since it was listed.
TEST_F(Saving, AnotherFileIsAskedForInTheFilesFolder)
{
    const lwtest::UnprivilegedScope unprivileged;
    ASSERT_TRUE(unprivileged.ok());
    struct Case {
        const char* name;
        std::function<void(const std::string& path)> spoil;
    };
    const Case cases[] = {
        { "locked", [](const std::string& path) { ::chmod(path.c_str(), 0444); } },
        { "renamed", [](const std::string& path) { fs::rename(path, path + "2.aif"); } },
        { "removed", [](const std::string& path) { fs::remove(path); } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = dir / "Loops" / c.name;
        fs::create_directories(folder);
        const std::string path = loopFile("Loops/" + std::string(c.name) + "/" + c.name + ".aif", {}, 0.2);
        auto tagger = taggerFor(path);
        tagger->setAuthor(QStringLiteral("Someone"));
        c.spoil(path);
        QStringList asked;
        alertAnswers = { AppKit::AlertFirstButtonReturn };
        KQSaveController::setSavePanelRunner([&](const QString& start, const QString& name) {
            asked << start << name;
            return QString(); // cancelled
        });
        save({ tagger });
        EXPECT_EQ(
            asked, (QStringList { QString::fromStdString(folder.string()), QString::fromLatin1(c.name) }));
        EXPECT_TRUE(tagger->isEdited());
    }
}

// A file another program deleted while it was edited: Choose Another saves the audio the program
// still holds open, with the edits, under the chosen name, in every format saved in place: encoded
// packets as they were read, never taken from whatever the path names now.
TEST_F(Saving, AFileDeletedWhileEditedIsSavedUnderAChosenNameFromWhatTheProgramHolds)
{
    const std::string sine = "ffmpeg -v error -f lavfi -i sine=frequency=440:duration=2 -ac 2 ";
    struct Case {
        const char* name;
        std::string make; // a command that writes %s
    };
    const Case cases[] = {
        { "lossless.caf", sine + "-c:a alac -f caf %s" },
        { "mp3.caf", sine + "-c:a libmp3lame -b:a 96k -f caf %s" },
        { "ima4.aifc", sine + "-c:a adpcm_ima_qt -f aiff %s" },
        { "pcm.aif", sine + "-c:a pcm_s16be -f aiff %s" },
        { "pcm.caf", sine + "-c:a pcm_s24be -f caf %s" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        alerts.clear();
        alertMessages.clear();
        const std::string path = (dir / c.name).string();
        writeWith(c.make, path);
        const std::vector<int> samples = lwtest::ffmpegSamples(path);
        ASSERT_FALSE(samples.empty()) << "ffmpeg cannot read " << path;
        auto tagger = taggerFor(path);
        ASSERT_TRUE(tagger);
        tagger->setAuthor(QStringLiteral("Someone"));
        endEvent();
        fs::remove(path);
        const std::string chosen = (dir / ("saved-" + std::string(c.name))).string();
        alertAnswers = { AppKit::AlertFirstButtonReturn };
        KQSaveController::setSavePanelRunner(
            [&](const QString&, const QString&) { return QString::fromStdString(chosen); });
        save({ tagger });

        ASSERT_EQ(alertMessages.size(), 1u) << alertMessages.back().toStdString();
        EXPECT_EQ(alertMessages[0], KQLocalizedString("ERROR_SAVE_GONE"))
            << "the first alert says the file is gone";
        ASSERT_TRUE(fs::exists(chosen));
        EXPECT_FALSE(tagger->isEdited());
        EXPECT_TRUE(lwtest::ffmpegSamples(chosen) == samples) << "ffmpeg decodes other samples";
        tagger.reset();
        document->removeTaggerForFileAtPath(QString::fromStdString(path));
        const auto back = reread(chosen);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->author(), QStringLiteral("Someone"));
        document->removeTaggerForFileAtPath(QString::fromStdString(chosen));
    }
}

TEST_F(Saving, AnotherChosenFileKeepsATypedExtensionOfWhatIsWritten)
{
    const lwtest::UnprivilegedScope unprivileged;
    ASSERT_TRUE(unprivileged.ok());
    const struct {
        const char* typed;
        const char* written;
    } cases[] = {
        { "other.aif", "other.aif" },
        { "other.AIFC", "other.AIFC" },
        { "other.aiff", "other.aiff" },
        { "other", "other.aiff" },
        { "other.wav", "other.wav.aiff" },
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        const std::string path = tone("locked" + std::to_string(++round) + ".aif", 0.3);
        ::chmod(path.c_str(), 0444);
        alertAnswers = { AppKit::AlertFirstButtonReturn };
        KQSaveController::setSavePanelRunner(
            [&](const QString&, const QString&) { return QString::fromStdString((dir / c.typed).string()); });
        auto tagger = taggerFor(path);
        tagger->setAuthor(QStringLiteral("Someone"));
        save({ tagger });
        ASSERT_TRUE(fs::exists(dir / c.written));
        EXPECT_EQ(reread((dir / c.written).string())->author(), QStringLiteral("Someone"));
        fs::remove(dir / c.written);
    }
}

// The replacement panel class a module installs: it names the file it is told to.
class ChoosingSavePanel : public AppKit::SavePanel
{
public:
    static inline QString choice;
    static inline QString startFolder;
    static inline int made = 0;

protected:
    QDialog* makeDialog() override
    {
        ++made;
        startFolder = startDirectory();
        QDialog* dialog = SavePanel::makeDialog();
        static_cast<QFileDialog*>(dialog)->selectFile(choice);
        QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
        return dialog;
    }
};

TEST_F(Saving, AnUnusableTargetAsksForAnotherFileThroughTheFactorysSavePanel)
{
    // A folder where the file should go: no save can take that name, not even the superuser's.
    fs::create_directory(dir / "b");
    fs::create_directory(dir / "b" / "taken.aiff");
    const std::string path = tone("loop.aif", 0.3);
    const std::string other = (dir / "elsewhere").string();
    ChoosingSavePanel::choice = QString::fromStdString(other);
    ChoosingSavePanel::made = 0;
    AppKit::PanelFactory::registerSavePanelClass([] { return std::make_unique<ChoosingSavePanel>(); });
    alertAnswers = { AppKit::AlertFirstButtonReturn };
    saver.setSaveLocation(QString::fromStdString((dir / "b" / "taken.aiff").string()));
    auto tagger = taggerFor(path);
    tagger->setAuthor(QStringLiteral("Someone"));
    save({ tagger });
    AppKit::PanelFactory::registerSavePanelClass({});
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(ChoosingSavePanel::made, 1);
    EXPECT_EQ(ChoosingSavePanel::startFolder.toStdString(), (dir / "b").string());
    // The panel gives the chosen name the AIFF extension.
    ASSERT_TRUE(fs::exists(other + ".aiff"));
    EXPECT_EQ(reread(other + ".aiff")->author(), QStringLiteral("Someone"));
    EXPECT_TRUE(fs::is_directory(dir / "b" / "taken.aiff"));
}

TEST_F(Saving, AFailedSaveLeavesTheOriginalWholeNothingBesideItAndTheTagSetEdited)
{
    const lwtest::UnprivilegedScope unprivileged;
    ASSERT_TRUE(unprivileged.ok());
    const std::string path = loopFile("stuck.aif");
    const std::string before = slurp(path);
    auto tagger = taggerFor(path);
    tagger->setAuthor(QStringLiteral("Someone"));
    // The file stays writable, its folder does not: the new file cannot be made beside it.
    ::chmod(dir.path().c_str(), 0555);
    save({ tagger });
    ::chmod(dir.path().c_str(), 0755);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_TRUE(alerts[0].contains(QStringLiteral("stuck")));
    EXPECT_EQ(slurp(path), before);
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string> { "stuck.aif" });
    EXPECT_TRUE(tagger->isEdited());
    EXPECT_FALSE(saver.isProgressSheetShown());
}

// A save that cannot be made says why: a writable file in a folder that cannot be written to (the
// new file is made there), a file another program took away.
TEST_F(Saving, ASaveThatCannotBeMadeNamesItsCause)
{
    const lwtest::UnprivilegedScope unprivileged;
    ASSERT_TRUE(unprivileged.ok());
    struct Case {
        const char* name;
        bool lockFolder; // else the file is deleted
    };
    for (const Case& c : { Case { "locked", true }, Case { "deleted", false } }) {
        SCOPED_TRACE(c.name);
        alerts.clear();
        alertMessages.clear();
        const fs::path folder = dir / c.name;
        fs::create_directory(folder);
        const std::string path = loopFile(std::string(c.name) + "/" + c.name + ".aif");
        auto tagger = taggerFor(path);
        tagger->setAuthor(QStringLiteral("Someone"));
        if (c.lockFolder)
            ::chmod(folder.c_str(), 0555);
        else
            fs::remove(path);
        save({ tagger });
        ::chmod(folder.c_str(), 0755);
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_TRUE(alerts[0].contains(QString::fromLatin1(c.name)));
        const QString key = c.lockFolder ? "ERROR_SAVE_FOLDER_UNWRITABLE" : "ERROR_SAVE_GONE";
        EXPECT_NE(KQLocalizedString(key), key) << "the message is localized";
        EXPECT_EQ(alertMessages[0].toStdString(),
            KQLocalizedString(key).replace("%@", QString::fromStdString(folder.string())).toStdString());
        EXPECT_EQ(namesIn(folder).size(), c.lockFolder ? 1u : 0u) << "nothing is written";
        EXPECT_TRUE(tagger->isEdited());
    }
}

// A full disk (here a file-size limit, in a child process) fails the save while the new file is
// written or while it is finished: the target stays whole and nothing is left beside it.
TEST_F(Saving, AFullDiskLeavesTheTargetWholeAndNothingBeside)
{
    // The child runs the test again up to here and checks everything itself.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ZodiZerivazeriz::setInt(KQSaveController::kConvertAndKeep, "KQ Switch Editing After Converting WAV");
    const fs::path folder = dir / KQLocalizedString("CONVERTED_TO_AIFF_FOLDER").toStdString();
    // Files written anew: a WAV file's AIFF file, and a little-endian AIFC file saved onto itself;
    // and a big-endian AIFF file rewritten in place, which writes everything while it finishes.
    for (const std::string name : { "full.wav", "fullsowt.aif", "fullinplace.aif" }) {
        SCOPED_TRACE(name);
        const std::string path = name == "full.wav" ? tone(name, 2.0)
            : name == "fullinplace.aif"             ? loopFile(name, {}, 2.0)
                                                    : (dir / name).string();
        if (name == "fullsowt.aif")
            lwtest::commandOutput("ffmpeg -loglevel error -f lavfi -i sine=d=2 -ac 2 -c:a pcm_s16le -f aiff '"
                + path + "' 2>&1");
        const std::string before = slurp(path);
        auto tagger = taggerFor(path);
        tagger->setAuthor(QStringLiteral("Someone"));
        const auto saveWithAFullDisk = [&] {
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit { 100 * 1024, 100 * 1024 };
            ::setrlimit(RLIMIT_FSIZE, &limit);
            save({ tagger });
            int failures = 0;
            failures |= alerts.size() == 1 && alerts[0].contains(QStringLiteral("full")) ? 0 : 1;
            failures |= tagger->isEdited() ? 0 : 2;
            failures |= slurp(path) == before ? 0 : 4;
            failures |= !fs::exists(folder) || fs::is_empty(folder) ? 0 : 8;
            for (const std::string& left : namesIn(dir.path()))
                failures |= left.find("lwsave") == std::string::npos ? 0 : 16;
            std::_Exit(failures);
        };
        EXPECT_EXIT(saveWithAFullDisk(), ::testing::ExitedWithCode(0), "");
    }
}

namespace
{

// A reading context that delivers its data source's frames up to end, then answers answer.
class StopsEarly : public loop::IFileContext
{
public:
    StopsEarly(const loop::IFileContextRef& inner, std::int64_t end, std::int64_t answer)
        : m_inner(inner)
        , m_end(end)
        , m_answer(answer)
    {
        m_inner->getFormat(m_clientFormat);
    }
    void setClientFormat(const AudioStreamBasicDescription& format) override
    {
        m_inner->setClientFormat(format);
        m_inner->getFormat(m_clientFormat);
    }
    void setChannelMap(const SInt32* map) override { m_inner->setChannelMap(map); }
    std::int64_t lengthInFrames() override { return m_inner->lengthInFrames(); }
    std::int64_t readBuffers(
        std::int64_t start, std::int64_t count, AudioBufferList& buffers, bool wait) override
    {
        if (start >= m_end)
            return m_answer;
        return m_inner->readBuffers(start, std::min(count, m_end - start), buffers, wait);
    }

private:
    loop::IFileContextRef m_inner;
    std::int64_t m_end;
    std::int64_t m_answer;
};
class StopsEarlyData : public loop::IFileData
{
public:
    explicit StopsEarlyData(const loop::IFileDataRef& inner)
        : loop::IFileData(inner->getURL())
        , m_inner(inner)
    {
        setLengthInFrames(inner->lengthInFrames());
    }
    loop::IFileContextRef createContext(std::uint32_t kind) override
    {
        return loop::IFileContextRef(new StopsEarly(m_inner->createContext(kind), end, answer));
    }
    std::int64_t readFrames(std::int64_t start, std::int64_t count, void* buffer, bool wait) override
    {
        return m_inner->readFrames(start, count, buffer, wait);
    }
    void prefetch(std::int64_t, std::int64_t, std::uint32_t, std::uint64_t) override { }
    bool isEdited() const override { return true; }
    static inline std::int64_t end = 0;
    static inline std::int64_t answer = 0;

private:
    loop::IFileDataRef m_inner;
};

} // namespace

// The source's reading context delivers its audio up to a point and then nothing more (answer 0)
// or fails (answer -1), short of the length it states: the converted file is not written with
// what came before.
TEST_F(Saving, AudioThatEndsBeforeItsStatedLengthWritesNothing)
{
    loop::InstallEditedDataOperations(
        { [](const loop::IFileDataRef& data) { return loop::IFileDataRef(new StopsEarlyData(data)); } });
    ZodiZerivazeriz::setInt(KQSaveController::kConvertAndKeep, "KQ Switch Editing After Converting WAV");
    const fs::path folder = dir / KQLocalizedString("CONVERTED_TO_AIFF_FOLDER").toStdString();
    struct Case {
        const char* name;
        std::int64_t end;
        std::int64_t answer;
    };
    for (const Case& k : { Case { "half.wav", 44100, 0 }, Case { "failing.wav", 0, -1 } }) {
        SCOPED_TRACE(k.name);
        alerts.clear();
        StopsEarlyData::end = k.end;
        StopsEarlyData::answer = k.answer;
        const std::string path = tone(k.name, 2.0);
        const std::string before = slurp(path);
        auto tagger = taggerFor(path);
        tagger->audioSource()->makeEditable();
        tagger->setAuthor(QStringLiteral("Someone"));
        save({ tagger });
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_TRUE(alerts[0].contains(QString::fromLatin1(k.name).chopped(4)));
        EXPECT_EQ(slurp(path), before);
        EXPECT_TRUE(!fs::exists(folder) || fs::is_empty(folder));
        EXPECT_TRUE(tagger->isEdited());
    }
    loop::InstallEditedDataOperations({});
}

// A save in place closes the file it replaced: after the next edit, Save As copies the audio from
// the saved file and is not refused as though another program had changed it.
TEST_F(Saving, SaveAsAfterASaveInPlaceWritesTheNewFile)
{
    const std::string sine = "ffmpeg -v error -f lavfi -i sine=frequency=440:duration=1 -ac 2 ";
    const struct {
        const char* name;
        std::string make; // a command that writes %s
    } cases[] = {
        { "pcm.aif", sine + "-c:a pcm_s16be -f aiff %s" },
        { "lossless.caf", sine + "-c:a alac -f caf %s" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (dir / c.name).string();
        writeWith(c.make, path);
        const std::vector<int> samples = lwtest::ffmpegSamples(path);
        ASSERT_FALSE(samples.empty());
        auto tagger = taggerFor(path);
        ASSERT_TRUE(tagger);
        tagger->setAuthor(QStringLiteral("Saved in place"));
        endEvent();
        save({ tagger });
        ASSERT_FALSE(tagger->isEdited());
        tagger->setComment(QStringLiteral("Saved as a copy"));
        endEvent();
        const std::string copy = (dir / (std::string("copy-") + c.name)).string();
        saver.setSaveLocation(QString::fromStdString(copy));
        save({ tagger });
        saver.setSaveLocation({});

        EXPECT_TRUE(alerts.empty()) << alertMessages.front().toStdString();
        alerts.clear();
        alertMessages.clear();
        EXPECT_FALSE(tagger->isEdited());
        if (!fs::exists(copy)) {
            ADD_FAILURE() << "Save As wrote nothing";
            continue;
        }
        EXPECT_TRUE(lwtest::ffmpegSamples(copy) == samples) << "ffmpeg decodes other samples";
        tagger.reset();
        const auto back = reread(copy);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->author(), QStringLiteral("Saved in place"));
        EXPECT_EQ(back->comment(), QStringLiteral("Saved as a copy"));
    }
}

TEST_F(Saving, AFileReplacedByAnotherProgramAfterItWasReadIsNotOverwritten)
{
    const std::string path = loopFile("theirs.aif");
    auto tagger = taggerFor(path);
    tagger->setAuthor(QStringLiteral("Someone"));
    // Another program saves its own version the usual way: a new file renamed over the old one.
    const std::string theirs = (dir / "other.tmp").string();
    lwtest::commandOutput("sox -n -r 44100 -c 1 -b 16 -t aiff '" + theirs + "' synth 0.2 sine 100 2>&1");
    fs::rename(theirs, path);
    const std::string before = slurp(path);
    save({ tagger });
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(slurp(path), before);
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string> { "theirs.aif" });
    EXPECT_TRUE(tagger->isEdited());
}

TEST_F(Saving, AttributesOfTheOldFileSurviveASave)
{
    const std::string path = loopFile("attrs.aif");
    ::chmod(path.c_str(), 0640);
    const timespec times[2] = { { 1000000000, 0 }, { 1000000000, 0 } };
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    lwtest::commandOutput("setfattr -n user.note -v kept '" + path + "'");
    auto tagger = taggerFor(path);
    tagger->setAuthor(QStringLiteral("Someone"));
    save({ tagger });
    ASSERT_TRUE(alerts.empty());
    EXPECT_EQ(lwtest::commandOutput("stat -c '%a %Y' '" + path + "'"), "640 1000000000\n");
    EXPECT_NE(lwtest::commandOutput("getfattr -d '" + path + "' 2>&1").find("user.note=\"kept\""),
        std::string::npos);
}

} // namespace
