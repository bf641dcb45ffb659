// Listed files that another program rewrites or replaces: selected again, played, or shown when
// the user comes back to the window, a file is read as it is now, its tags too unless the user
// has unsaved edits, which are kept and said so; a save refused because of such a change says so.

#include "TaggerTestSupport.h"
#include "WindowTestSupport.h"

#include "KQFileList.h"
#include "KQMainBundle.h"
#include "KQUIController.h"

#include <AudioSection.h>
#include <COpenFilePool.h>
#include <IAudioSource.h>
#include <IFile.h>
#include <IFileData.h>
#include <IFileParser.h>
#include <MediaManager.h>

#include <AppKit/Alert.h>
#include <AppKit/TableView.h>

#include <QFileInfo>
#include <QLineEdit>
#include <QScopeGuard>
#include <QTest>
#include <QWidget>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>

using namespace taggertest;

namespace
{

struct Shown {
    QString message;
    QString informative;
};

class ChangedFileTest : public WindowTest
{
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        AppKit::Alert::setModalRunner([this](const AppKit::Alert& alert) {
            alerts.push_back({ alert.messageText(), alert.informativeText() });
            return AppKit::AlertFirstButtonReturn;
        });
    }
    void TearDown() override
    {
        AppKit::Alert::setModalRunner({});
        WindowTest::TearDown();
    }

    QString path(const std::string& p) const { return QString::fromStdString(p); }
    KQFileList& list() { return *ui->fileListObject(); }
    // Selects the listed file as the user does; the window binds to it.
    void select(const std::string& file)
    {
        const std::size_t row = list().indexOfFileAtPath(path(file));
        ASSERT_NE(row, KQFileList::kNotFound) << file;
        list().tableView()->selectRowIndexes(Foundation::IndexSet { std::uint32_t(row) });
        list().tableViewSelectionDidChange();
        settle();
    }
    // Lists the file, selects it and gives it an unsaved author.
    std::shared_ptr<KQTaggerSettings> listedAndEdited(const std::string& file, const QString& author)
    {
        EXPECT_TRUE(ui->fileList()->addFiles({ path(file) }));
        settle();
        select(file);
        const auto tagger = document->taggerForFileAtPath(path(file));
        if (tagger)
            tagger->setAuthor(author);
        settle();
        return tagger;
    }
    // What another program writes: a 5 s 1 kHz mono 24-bit 48 kHz AIFF file, without tags.
    static void writeOtherAudio(const std::string& file)
    {
        lwtest::commandOutput("sox -n -r 48000 -c 1 -b 24 '" + file + "' synth 5 sine 1000 2>&1");
    }
    static std::string bytesOf(const std::string& file)
    {
        std::ifstream in(file, std::ios::binary);
        return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
    }
    // The file the preview plays: the current section's source as the window bound it.
    loop::IFileDataRef previewed() const
    {
        const auto section = ui->currentSection();
        AudioSource* source = section ? section->audioSource() : nullptr;
        const loop::IAudioSourceRef peer = source ? source->sourceRef() : loop::IAudioSourceRef();
        return peer ? peer->getFileData() : loop::IFileDataRef();
    }
    // The window shows the file another program wrote, and the preview reads it.
    void expectTheOtherAudioShown(const std::shared_ptr<KQTaggerSettings>& tagger)
    {
        ASSERT_TRUE(tagger);
        ASSERT_TRUE(tagger->audioSource());
        EXPECT_EQ(tagger->audioSource()->formatInfo().mSampleRate, 48000.0);
        EXPECT_EQ(c().fileChannelsField->text(), KQLocalizedString("CHANNELS_MONO"));
        EXPECT_EQ(c().fileSampleRateField->text(), tagger->fileSampleRate());
        EXPECT_EQ(
            c().fileBitDepthField->text(), KQLocalizedString("BitDepthFormatString").replace("%d", "24"));
        const loop::IFileDataRef data = previewed();
        ASSERT_TRUE(data);
        EXPECT_EQ(data->format().mChannelsPerFrame, 1u);
        EXPECT_EQ(data->lengthInFrames(), 5 * 48000);
        // Past the old file's two seconds: only the new file holds these frames.
        std::vector<char> frames(std::size_t(1000 * data->format().mBytesPerFrame));
        EXPECT_EQ(data->readFrames(4 * 48000, 1000, frames.data(), true), 1000);
    }

    // The author the file stores, read by a parser of its own.
    static QString storedAuthor(const std::string& file)
    {
        const loop::IFileRef opened = loop::IFile::create(lwtest::fileURL(file), false, false);
        opened->parser()->parse(loop::kParseAll);
        loop::TextInfo text;
        opened->parser()->getTextInfo(text);
        return text.artist ? QString::fromUtf8(text.artist->getUTF8String()) : QString();
    }

    std::vector<Shown> alerts;
};

} // namespace

// Another program (sox) writes over a listed 2 s stereo 16-bit file in place. Selected then, it
// is read as it is now, whether it was shown before or only listed; its tags too, unless the user
// has edited them.
TEST_F(ChangedFileTest, AFileAnotherProgramRewroteIsReadAgainWhenSelected)
{
    struct Case {
        const char* name;
        bool shownBefore;
        bool edited;
    };
    const Case cases[] = {
        { "only listed", false, false },
        { "shown, without edits", true, false },
        { "shown, with unsaved edits", true, true },
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        LoopDescription d;
        d.artist = "Old author";
        const std::string a = loopFile(std::string(k.name) + ".aif", d, 2.0);
        const std::string b = loopFile(std::string(k.name) + " other.aif");
        ASSERT_TRUE(ui->fileList()->addFiles({ path(a), path(b) }));
        settle();
        if (k.shownBefore) {
            select(a);
            const auto shown = document->taggerForFileAtPath(path(a));
            ASSERT_TRUE(shown);
            ASSERT_EQ(shown->author(), "Old author");
            if (k.edited)
                shown->setAuthor("Mine");
        }
        select(b);
        const auto before = document->taggerForFileAtPath(path(a));
        alerts.clear();

        writeOtherAudio(a);
        select(a);
        const auto tagger = document->taggerForFileAtPath(path(a));
        expectTheOtherAudioShown(tagger);
        if (before) {
            EXPECT_EQ(tagger, before) << "the same tag set, read again";
        }
        if (k.edited) {
            EXPECT_EQ(c().authorField->text(), "Mine");
            EXPECT_TRUE(tagger->isEdited());
            ASSERT_EQ(alerts.size(), 1u);
            EXPECT_EQ(alerts[0].message,
                KQLocalizedString("FILE_CHANGED_READ_AGAIN").replace("%@", QFileInfo(path(a)).fileName()));
        } else {
            EXPECT_EQ(c().authorField->text(), "") << "the tags of the file as it is now";
            EXPECT_FALSE(tagger->isEdited());
            EXPECT_TRUE(alerts.empty());
        }
    }
}

// Another program rewrites the file the window shows. Without selecting it again, the user plays
// it, or comes back to the window from the other program: either way it is read as it is now,
// and the preview plays the new audio.
TEST_F(ChangedFileTest, AShownFileAnotherProgramRewroteIsReadAgainOnPlayAndOnComingBack)
{
    // Another program's window.
    std::unique_ptr<QWidget> elsewhere;
    struct Case {
        const char* name;
        std::function<void()> before; // before the other program writes
        std::function<void()> after; // the user's way back to the file
    };
    const Case cases[] = {
        { "Play", [] {},
            [&] {
                ui->play();
                ui->stop();
            } },
        { "coming back to the window",
            [&] {
                ui->mainWindow()->show();
                ui->mainWindow()->activateWindow();
                ASSERT_TRUE(QTest::qWaitForWindowActive(ui->mainWindow()));
                elsewhere = std::make_unique<QWidget>();
                elsewhere->show();
                elsewhere->activateWindow();
                ASSERT_TRUE(QTest::qWaitForWindowActive(elsewhere.get()));
            },
            [&] {
                ui->mainWindow()->activateWindow();
                ASSERT_TRUE(QTest::qWaitForWindowActive(ui->mainWindow()));
                settle();
            } },
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const std::string file = loopFile(std::string(k.name) + ".aif", {}, 2.0);
        ASSERT_TRUE(ui->fileList()->addFiles({ path(file) }));
        settle();
        select(file);
        const auto tagger = document->taggerForFileAtPath(path(file));
        ASSERT_TRUE(tagger);
        ASSERT_EQ(tagger->audioSource()->formatInfo().mSampleRate, 44100.0);
        k.before();
        writeOtherAudio(file);
        k.after();
        expectTheOtherAudioShown(tagger);
        EXPECT_EQ(document->taggerForFileAtPath(path(file)), tagger) << "the same tag set, read again";
        EXPECT_TRUE(alerts.empty());
    }
    ui->mainWindow()->hide();
}

// Another program puts its file in the place of one with unsaved edits: Save refuses, saying
// why, and leaves that file as it is; the file is read again with the edits kept, and the next
// Save writes them into it.
TEST_F(ChangedFileTest, ASaveRefusedForAFileAnotherProgramReplacedSaysSo)
{
    LoopDescription d;
    d.artist = "Old author";
    const std::string a = loopFile("Replaced.aif", d, 2.0);
    const auto tagger = listedAndEdited(a, "Mine");
    ASSERT_TRUE(tagger);

    const std::string other = (dir / "other.aif").string();
    writeOtherAudio(other);
    const std::string written = bytesOf(other);
    const std::string kept = (dir / "kept.aif").string();
    std::filesystem::copy_file(other, kept);
    std::filesystem::rename(other, a);
    alerts.clear();
    ui->performAction("saveChanges:", nullptr);
    ASSERT_TRUE(runEventsUntil([&] { return !alerts.empty(); }));
    settle();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].message, KQLocalizedString("ERROR_SAVE").replace("%@", "Replaced"));
    EXPECT_EQ(alerts[0].informative, KQLocalizedString("ERROR_SAVE_CHANGED"));
    EXPECT_EQ(bytesOf(a), written) << "the other program's file is left as it is";
    EXPECT_TRUE(tagger->isEdited());
    EXPECT_EQ(c().authorField->text(), "Mine");
    expectTheOtherAudioShown(tagger);

    alerts.clear();
    ui->performAction("saveChanges:", nullptr);
    ASSERT_TRUE(runEventsUntil([&] { return !tagger->isEdited(); }));
    EXPECT_TRUE(alerts.empty());
    EXPECT_EQ(storedAuthor(a), "Mine");
    expectSameAudio(a, kept);
}

// What another program puts in the file's place cannot be read (and the user does not look for
// it elsewhere): the refused save does not say that the file was read again, and the edits stay.
TEST_F(ChangedFileTest, ASaveRefusedForAFileReplacedByWhatCannotBeReadSaysItWasNotReadAgain)
{
    struct Declining : MediaManagerDialogs {
        int runAlert(const Alert&) override { return -1; }
        std::optional<QString> runOpenPanel(OpenPanel&) override { return std::nullopt; }
    };
    MediaManager::setDialogs(std::make_shared<Declining>());
    const auto restore = qScopeGuard([] { MediaManager::setDialogs(nullptr); });
    const std::string a = loopFile("Unreadable.aif", {}, 0.5);
    const auto tagger = listedAndEdited(a, "Mine");
    ASSERT_TRUE(tagger);
    const std::string other = (dir / "notes.txt").string();
    std::ofstream(other) << "not audio at all";
    std::filesystem::rename(other, a);
    const std::string written = bytesOf(a);
    alerts.clear();
    ui->performAction("saveChanges:", nullptr);
    ASSERT_TRUE(runEventsUntil([&] { return !alerts.empty(); }));
    settle();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].informative, KQLocalizedString("ERROR_SAVE_CHANGED_NOT_READ"));
    EXPECT_EQ(bytesOf(a), written);
    EXPECT_TRUE(tagger->isEdited());
}

// The program's own save stores little-endian PCM big-endian: the new file holds the same audio
// in another layout. Once the old file is closed, the preview still reads all of it. (Longer than
// the disk cache holds: the save's own reading leaves no block of its start there.)
TEST_F(ChangedFileTest, AFileSavedInAnotherByteOrderIsReadFromTheSavedFile)
{
    const std::string file = (dir / "Little.caf").string();
    lwtest::commandOutput("ffmpeg -loglevel error -f lavfi -i sine=f=440:d=120 -ac 2 -c:a pcm_s16le -f caf '"
        + file + "' 2>&1");
    const auto tagger = listedAndEdited(file, "Saved");
    ASSERT_TRUE(tagger);
    ui->performAction("saveChanges:", nullptr);
    ASSERT_TRUE(runEventsUntil([&] { return !tagger->isEdited(); }));
    settle();
    EXPECT_TRUE(alerts.empty());

    loop::COpenFilePool::shared().closeIdle();
    const loop::IFileDataRef data = previewed();
    ASSERT_TRUE(data);
    ASSERT_EQ(data->lengthInFrames(), 120 * 44100);
    std::vector<char> frames(std::size_t(1000 * data->format().mBytesPerFrame));
    EXPECT_EQ(data->readFrames(1000, 1000, frames.data(), true), 1000);
    select(file);
    EXPECT_TRUE(alerts.empty()) << "the program's own save is no change by another program";
}
