#pragma once
// What the tagging model's tests share: start-up as the program does it, a fake window
// controller with its file list and prompt sheet, a recorder of notifications, and loop files
// made by sox and given a loop description by the audio-file writer.

#include "KQDocument.h"
#include "KQTaggerSettings.h"

#include <AudioSource.h>
#include <CCoreAudioFileWriter.h>
#include <CNSExceptionBridge.h>
#include <DocumentAudioSourceTimeBase.h>
#include <MediaManager.h>
#include <RurizeTestSupport.h>
#include <TestScratch.h>
#include <ToolOutput.h>
#include <WidgetsTestApp.h>
#include <ZodiZerivazeriz.h>

#include <AudioToolbox/AudioToolbox.h>
#include <Foundation/AssertionHandler.h>
#include <Foundation/NotificationCenter.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace taggertest
{

// The bytes of the file at path; empty when it cannot be read.
inline std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs command, which writes the file %s, with path in its place.
inline void writeWith(std::string command, const std::string& path)
{
    command.replace(command.find("%s"), 2, "'" + path + "'");
    lwtest::commandOutput(command + " 2>&1");
}

// Ends the current turn of the event loop: undo groups close, queued notifications go out.
inline void endEvent()
{
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

// Turns the event loop until done answers true or a generous limit passes (not a timing check).
inline bool runEventsUntil(const std::function<bool()>& done)
{
    return lwtest::spinUntil(done);
}

class FakeFileList : public KQFileListProtocol
{
public:
    bool addFiles(const QStringList& paths) override
    {
        added += paths;
        return true;
    }
    void setIsLoadingFiles(bool loading) override { log.push_back(loading ? "loading" : "loaded"); }
    Foundation::IndexSet selectedRowIndexes() const override { return selection; }
    void selectRowIndexes(const Foundation::IndexSet& rows) override
    {
        selection = rows;
        log.push_back("select " + std::to_string(rows.count()));
    }
    void deselectAll() override
    {
        selection = {};
        log.push_back("deselect");
    }
    void tableViewSelectionDidChange() override { log.push_back("announce"); }

    QStringList added;
    Foundation::IndexSet selection;
    std::vector<std::string> log;
};

// The window controller: its isEditing asks the document's tag sets, as the real one does.
class FakeUIController : public KQUIControllerProtocol
{
public:
    bool isEditing() override
    {
        const auto doc = std::dynamic_pointer_cast<KQDocument>(document());
        if (!doc)
            return false;
        for (const auto& tagger : doc->allTaggers())
            if (tagger && tagger->isEdited())
                return true;
        return false;
    }
    KQFileListProtocol* fileList() override { return &files; }
    QVariantMap keywordDictionary() override
    {
        return { { QStringLiteral("Genres"), QStringList { "Rock", "Jazz", "Techno" } } };
    }
    void beginPromptSaveSheet(std::function<void(int)> didEnd) override
    {
        sheetEnd = std::move(didEnd);
        log.push_back("sheet");
    }
    void orderOutPromptSaveSheet() override { log.push_back("order out"); }
    void saveAllChanges() override
    {
        log.push_back(gSavingOnClose ? "save on close" : "save");
        if (save)
            save();
    }

    FakeFileList files;
    std::function<void(int)> sheetEnd;
    std::function<void()> save;
    std::vector<std::string> log;
};

// Records the notifications of the default center whose names it is given.
class NotificationLog
{
public:
    explicit NotificationLog(const QStringList& names)
    {
        for (const QString& name : names)
            Foundation::NotificationCenter::defaultCenter().addObserver(
                this, name, nullptr, [this](const Foundation::Notification& n) { notes.push_back(n); });
    }
    ~NotificationLog() { Foundation::NotificationCenter::defaultCenter().removeObserver(this); }
    NotificationLog(const NotificationLog&) = delete;
    NotificationLog& operator=(const NotificationLog&) = delete;

    int count(const QString& name) const
    {
        int n = 0;
        for (const auto& note : notes)
            n += note.name() == name ? 1 : 0;
        return n;
    }
    std::vector<QString> names() const
    {
        std::vector<QString> out;
        for (const auto& note : notes)
            out.push_back(note.name());
        return out;
    }
    const Foundation::Notification* last(const QString& name) const
    {
        for (auto it = notes.rbegin(); it != notes.rend(); ++it)
            if (it->name() == name)
                return &*it;
        return nullptr;
    }
    void clear() { notes.clear(); }

    std::vector<Foundation::Notification> notes;
};

inline AudioStreamBasicDescription integerFormat(double rate, UInt32 channels, UInt32 bits, bool bigEndian)
{
    AudioStreamBasicDescription format {};
    format.mSampleRate = rate;
    format.mFormatID = kAudioFormatLinearPCM;
    format.mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked
        | (bigEndian ? UInt32(kAudioFormatFlagIsBigEndian) : UInt32(0));
    format.mChannelsPerFrame = channels;
    format.mBitsPerChannel = bits;
    format.mBytesPerFrame = channels * bits / 8;
    format.mFramesPerPacket = 1;
    format.mBytesPerPacket = format.mBytesPerFrame;
    return format;
}

// A loop description as the writer stores it.
struct LoopDescription {
    std::string title, artist, copyright, comments;
    std::int16_t rootNote = 0;
    std::uint16_t scale = 0;
    std::int16_t loopType = loop::BasicInfo::kLoop;
    std::int16_t timeTop = 4, timeBottom = 4;
    std::uint32_t beats = 4;
    std::string category, instrument, genre, collection, theme;
    std::vector<std::string> descriptors;
    std::uint16_t division = 0;
    std::uint16_t percent = 0;
    std::vector<std::uint32_t> transients;
};

inline loop::TextField field(const std::string& text)
{
    loop::TextField out {};
    loop::setTextField(out, text);
    return out;
}

// Gives the file at path (made by sox or ffmpeg) the description; fileType 'AIFF', 'WAVE', 'caff'.
inline void describeLoop(const std::string& path, UInt32 fileType, const AudioStreamBasicDescription& format,
    const LoopDescription& d)
{
    loop::CCoreAudioFileWriterRef writer(
        new loop::CCoreAudioFileWriter(lwtest::fileURL(path), fileType, format, false));
    loop::BasicInfo basic;
    basic.version = 1;
    basic.numberOfBeats = d.beats;
    basic.rootNote = d.rootNote;
    basic.scaleType = d.scale;
    basic.timeSignatureNumerator = d.timeTop;
    basic.timeSignatureDenominator = d.timeBottom;
    basic.loopType = d.loopType;
    writer->writeBasicInfo(basic);
    loop::TextInfo text;
    const auto ref = [](const std::string& s) { return s.empty() ? rurize::CStringRef() : lwtest::text(s); };
    text.title = ref(d.title);
    text.artist = ref(d.artist);
    text.copyright = ref(d.copyright);
    text.comments = ref(d.comments);
    writer->writeTextInfo(text);
    std::vector<loop::TextField> words;
    for (const auto& word : d.descriptors)
        words.push_back(field(word));
    writer->writeCategories({ field(d.category), field(d.instrument) }, field(d.genre), field(d.collection),
        field(d.theme), words);
    std::vector<loop::TransientEntry> entries;
    for (const std::uint32_t frame : d.transients) {
        loop::TransientEntry entry;
        entry.frame = frame;
        entry.type = 1; // what every container stores
        entries.push_back(entry);
    }
    writer->writeTransients(d.division, d.percent, entries);
}

// The two files hold the same samples, as sox decodes them.
inline void expectSameAudio(const std::string& a, const std::string& b)
{
    const std::string out = lwtest::commandOutput("bash -c \"cmp <(sox '" + a
        + "' -t f32 - 2>/dev/null) <(sox '" + b + "' -t f32 - 2>/dev/null) && echo same-audio\" 2>&1");
    EXPECT_NE(out.find("same-audio"), std::string::npos) << a << " against " << b << ": " << out;
}

// Start-up as the program does it, a document with its window controller, and loop files.
class TaggerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        lwtest::widgetsApp();
        InstallCNSExceptionBridge();
        ZodiZerivazeriz::initializeDefaults();
        InstallDocumentAudioSourceTimeBase();
        MediaManager::resetSharedInstanceForTesting();
        Foundation::AssertionHandler::currentHandler().setHandler(
            [this](const QString&, int, const QString& description) { assertions.push_back(description); });
        InstallKQUIControllerMaker([this] {
            auto made = std::make_shared<FakeUIController>();
            controller = made;
            return made;
        });
        document = std::make_shared<KQDocument>();
        document->makeWindowControllers();
        endEvent();
    }
    void TearDown() override
    {
        endEvent();
        document.reset();
        endEvent();
        InstallKQUIControllerMaker(nullptr);
        MediaManager::resetSharedInstanceForTesting();
        Foundation::AssertionHandler::currentHandler().setHandler({});
    }

    // A sox tone of seconds at rate with channels, 16-bit, as an AIFF file (or WAV by extension).
    std::string tone(const std::string& name, double seconds = 1.0, int channels = 2, int rate = 44100)
    {
        const std::string path = (dir / name).string();
        lwtest::commandOutput("sox -n -r " + std::to_string(rate) + " -c " + std::to_string(channels)
            + " -b 16 '" + path + "' synth " + std::to_string(seconds) + " sine 440 2>&1");
        return path;
    }
    // Eight 440 Hz tones a quarter of a second each, faded out, 44.1 kHz stereo, as AIFF without a
    // loop description: a one-shot with a transient at every tone.
    std::string pulses(const std::string& name)
    {
        const std::string path = (dir / name).string();
        lwtest::commandOutput("sox -n -r 44100 -c 2 -b 16 '" + path
            + ".wav' synth 0.25 sine 440 fade 0.005 0.25 0.05 vol 0.6 2>&1 && sox '" + path + ".wav' '" + path
            + "' repeat 7 2>&1");
        return path;
    }
    // A tone described as a loop of beats, as AIFF.
    std::string loopFile(
        const std::string& name, const LoopDescription& d = {}, double seconds = 1.0, int channels = 2)
    {
        const std::string path = tone(name, seconds, channels);
        describeLoop(path, kAudioFileAIFFType, integerFormat(44100, UInt32(channels), 16, true), d);
        return path;
    }
    std::shared_ptr<AudioSource> sourceFor(const std::string& path)
    {
        return std::dynamic_pointer_cast<AudioSource>(MediaManager::sharedMediaManager()->loadWithURL(
            QUrl::fromLocalFile(QString::fromStdString(path)), true));
    }
    std::shared_ptr<KQTaggerSettings> taggerFor(const std::string& path)
    {
        auto source = sourceFor(path);
        EXPECT_TRUE(source) << path;
        return KQTaggerSettings::initWithDocument(document, source, QString::fromStdString(path));
    }

    lwtest::ScratchDir dir;
    std::shared_ptr<KQDocument> document;
    std::shared_ptr<FakeUIController> controller;
    std::vector<QString> assertions;
};

} // namespace taggertest
