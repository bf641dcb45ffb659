// The file list: what addFiles lists and selects, the folder walk, the selection it announces,
// removal and the swap of converted files.

#include "KQFileList.h"
#include "KQFileListTable.h"
#include "KQSaveController.h"
#include "KQTaggerSettings.h"
#include "KQWindow.h"

#include "KQAdditions.h"
#include "KQMainBundle.h"
#include "TaggerTestSupport.h"

#include <OpenDescriptors.h>

#include <AppKit/Alert.h>
#include <AppKit/DocumentController.h>
#include <CoreFoundation/CFPreferences.h>
#include <Foundation/FilePathText.h>

#include <AppKit/Pasteboard.h>
#include <AppKit/Responder.h>

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <functional>
#include <utility>

#include <sys/stat.h>

using namespace taggertest;

// Runs a KQFileList against a real table and window and judges it by its rows, its selection, the
// notifications it posts and the alerts it raises. Files are made under the fixture's directory,
// handed over through addFiles(), a drop or a notification, and read back as names. Most checks
// concern order: files are listed, then opened, and those that fail leave before the selection is
// announced. A log covers what is posted after it is made or cleared, so tests clear it between
// steps. PrintTo() stands in QString's own namespace, where GoogleTest finds it for failure
// messages.
void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}
namespace fs = std::filesystem;

namespace
{

class FileList : public TaggerTest
{
protected:
    // The base goes first, because the controller and the directory come from it. The table is
    // built on the window, and the list on the table and the controller.
    void SetUp() override
    {
        TaggerTest::SetUp();
        window = std::make_unique<KQWindow>();
        window->setDelegate(&windowDelegate);
        table = std::make_unique<KQFileListTable>(window.get());
        list = std::make_shared<KQFileList>(table.get(), controller.get());
        // Takes the place of the modal loop, which would wait for a user. The message is kept for
        // the test to compare, and the first button is the answer.
        AppKit::Alert::setModalRunner([this](const AppKit::Alert& alert) {
            alerts.push_back(alert.messageText());
            return AppKit::AlertFirstButtonReturn;
        });
        audio = tone("tone.aif", 0.1, 1);
    }
    // The runner refers to this fixture, so it is taken away before anything is destroyed. The
    // rest goes in the reverse of the order it was built: the list before the table it was given,
    // the table before its window.
    void TearDown() override
    {
        AppKit::Alert::setModalRunner({});
        list.reset();
        table.reset();
        window.reset();
        TaggerTest::TearDown();
    }

public:
    // A playable AIFF file (or WAV, CAF by name: only the name counts until it is opened).
    QString audioFile(const std::string& relative)
    {
        const fs::path path = dir / relative;
        fs::create_directories(path.parent_path());
        // Overwriting matters to tables that make the same name in several rounds, such as
        // "at/f0.aif"; a plain copy would throw on the second one.
        fs::copy_file(audio, path, fs::copy_options::overwrite_existing);
        return QString::fromStdString(path.string());
    }
    // Given an audio extension, such a file gets past a check by name and fails when it is opened.
    // Writing over an existing path replaces its content, which is how a listed file is damaged
    // later on.
    QString textFile(const std::string& relative, const std::string& text = "not audio\n")
    {
        const fs::path path = dir / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path) << text;
        return QString::fromStdString(path.string());
    }
    // Only builds the name and creates nothing. It is public, like the helpers around it, because
    // case tables call them through a FileList reference, and a derived test class may reach
    // protected members only through its own type.
    QString path(const std::string& relative) const
    {
        return QString::fromStdString((dir / relative).string());
    }

    std::vector<QString> listedNames() const
    {
        std::vector<QString> names;
        for (const QVariantMap& entry : list->files())
            names.push_back(entry.value("Name").toString());
        return names;
    }
    // Looks each selected row up in files(), so the result is meaningful only while the selection
    // and the list agree on their rows.
    std::vector<QString> selectedNames() const
    {
        std::vector<QString> names;
        for (const std::uint32_t row : list->selectedRowIndexes())
            names.push_back(list->files()[row].value("Name").toString());
        return names;
    }

protected:
    // What the window asks of its controller, in order.
    struct WindowDelegate : KQWindowDelegate {
        void switchPlaybackSettings() override { calls.push_back("switch"); }
        void selectPreviousTransientDivision() override { calls.push_back("previous division"); }
        void selectNextTransientDivision() override { calls.push_back("next division"); }
        void play() override { calls.push_back("play"); }
        void playheadToBeginning() override { calls.push_back("to start"); }
        // Playback counts as stopped throughout, and that decides what shift-return does: it goes
        // to the start and then plays.
        bool isPlaying() const override { return false; }
        void changeFocus(int tag) override { calls.push_back("focus " + std::to_string(tag)); }
        void removeSelectedFiles() override { calls.push_back("remove"); }
        std::vector<std::string> calls;
    } windowDelegate;
    std::unique_ptr<KQWindow> window;
    std::unique_ptr<KQFileListTable> table;
    // Shared and replaceable: several tables put a new list on the same table in each round, so
    // that no rows carry over.
    std::shared_ptr<KQFileList> list;
    std::vector<QString> alerts;
    std::string audio;
};

// A function: the names are globals of another file, not yet made while this file's are.
QStringList selectionNames()
{
    // The last name announces added files, not a selection. Logging it with the others lets a test
    // check that it comes before the selection's notification.
    return { KQNoFilesSelectedNotification, KQOneFileSelectedNotification,
        KQMultipleFilesSelectedNotification, KQFilesAddedToListNotification };
}

// A key as the table receives it, typed at seconds.
AppKit::Event key(char16_t character, double seconds = 0, unsigned modifiers = 0)
{
    AppKit::Event event;
    event.type = AppKit::EventType::KeyDown;
    event.characters = QString(QChar(character));
    event.timestamp = seconds;
    event.modifierFlags = modifiers;
    return event;
}

// Reads the literals as UTF-8, so an expected name may hold the replacement character as well as
// plain letters.
std::vector<QString> names(std::initializer_list<const char*> list)
{
    std::vector<QString> out;
    for (const char* name : list)
        out.push_back(QString::fromUtf8(name));
    return out;
}

} // namespace

TEST(FileDictionaries, CompareByNameWithoutCaseAndTransientsBySample)
{
    const auto file = [](const char* name) { return QVariantMap { { "Name", name }, { "Path", "/x" } }; };
    EXPECT_EQ(compareFileDict(file("A.aif"), file("b.aif")), -1);
    EXPECT_EQ(compareFileDict(file("b.aif"), file("A.aif")), 1);
    // Names that differ in case alone compare as equal, so the comparison gives no order between
    // them.
    EXPECT_EQ(compareFileDict(file("LOOP.aif"), file("loop.aif")), 0);
    const auto transient = [](qint64 sample) { return QVariantMap { { "Sample", sample } }; };
    // The samples are compared as numbers: as text, "100" would come before "9".
    EXPECT_EQ(compareTransientDict(transient(9), transient(100)), -1);
    EXPECT_EQ(compareTransientDict(transient(100), transient(9)), 1);
    EXPECT_EQ(compareTransientDict(transient(5), transient(5)), 0);
}

TEST_F(FileList, AddFilesListsEachFileOnceSortedAndSelectsWhatWasAdded)
{
    struct Case {
        const char* name;
        // Makes the files of the case and returns one list of paths for each addFiles() call. The
        // files exist before the first call is made.
        std::function<std::vector<QStringList>(FileList&)> calls;
        // One answer for each call, which follows the last path given and not whether anything was
        // added. In "the last of three already listed" the second call adds two files and still
        // answers false.
        std::vector<bool> results;
        std::vector<QString> listed;
        std::vector<QString> selected;
        bool panel;
    };
    const Case cases[] = {
        { "same path twice",
            [](FileList& t) {
                const QString a = t.audioFile("twice/a.aif");
                return std::vector<QStringList> { { a }, { a } };
            },
            { true, false }, names({ "a.aif" }), names({ "a.aif" }), false },
        { "twelve files in a folder show the progress panel",
            [](FileList& t) {
                // Starting at 10 keeps the numbers at two digits, so sorting by name gives the
                // same order as counting.
                for (int i = 0; i < 12; ++i)
                    t.audioFile("twelve/loop" + std::to_string(10 + i) + ".aif");
                return std::vector<QStringList> { { t.path("twelve") } };
            },
            { true },
            names({ "loop10.aif", "loop11.aif", "loop12.aif", "loop13.aif", "loop14.aif", "loop15.aif",
                "loop16.aif", "loop17.aif", "loop18.aif", "loop19.aif", "loop20.aif", "loop21.aif" }),
            names({ "loop10.aif", "loop11.aif", "loop12.aif", "loop13.aif", "loop14.aif", "loop15.aif",
                "loop16.aif", "loop17.aif", "loop18.aif", "loop19.aif", "loop20.aif", "loop21.aif" }),
            true },
        { "rejected text files do not count towards the panel",
            [](FileList& t) {
                // Nine audio files and five text files make fourteen entries, more than the twelve
                // that bring up the panel above, yet no panel is expected here. Only the files
                // that are taken count.
                for (int i = 0; i < 9; ++i)
                    t.audioFile("nine/loop" + std::to_string(i) + ".aif");
                for (int i = 0; i < 5; ++i)
                    t.textFile("nine/notes" + std::to_string(i) + ".txt");
                return std::vector<QStringList> { { t.path("nine") } };
            },
            { true },
            names({ "loop0.aif", "loop1.aif", "loop2.aif", "loop3.aif", "loop4.aif", "loop5.aif", "loop6.aif",
                "loop7.aif", "loop8.aif" }),
            names({ "loop0.aif", "loop1.aif", "loop2.aif", "loop3.aif", "loop4.aif", "loop5.aif", "loop6.aif",
                "loop7.aif", "loop8.aif" }),
            false },
        { "names sort without regard to case",
            [](FileList& t) {
                return std::vector<QStringList> { { t.audioFile("case/b.aif"), t.audioFile("case/A.aif") } };
            },
            { true }, names({ "A.aif", "b.aif" }), names({ "A.aif", "b.aif" }), false },
        { "the last of three already listed",
            [](FileList& t) {
                // The first call lists c.wav by itself. The second ends with it again, so it must
                // stay a single row and still be selected together with the two new files.
                const QString c = t.audioFile("three/c.wav");
                return std::vector<QStringList> { { c },
                    { t.audioFile("three/a.aif"), t.audioFile("three/b.caf"), c } };
            },
            { true, false }, names({ "a.aif", "b.caf", "c.wav" }), names({ "a.aif", "b.caf", "c.wav" }),
            false },
        { "nothing given", [](FileList&) { return std::vector<QStringList> { {} }; }, { false }, {}, {},
            false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new list for each case: rows or a progress panel from the case before would spoil the
        // comparison.
        list = std::make_shared<KQFileList>(table.get(), controller.get());
        const std::vector<QStringList> calls = c.calls(*this);
        std::vector<bool> results;
        for (const QStringList& paths : calls)
            results.push_back(list->addFiles(paths));
        EXPECT_EQ(results, c.results);
        EXPECT_EQ(listedNames(), c.listed);
        EXPECT_EQ(selectedNames(), c.selected);
        // The path field belongs to the progress panel, so a null pointer after the calls means
        // that no panel was put up.
        EXPECT_EQ(list->openFilePathField() != nullptr, c.panel);
        EXPECT_FALSE(list->isLoadingFiles());
        EXPECT_TRUE(alerts.empty());
    }
}

TEST_F(FileList, WalkEndsOnALinkToAnAncestorAndFindsWhatFindFinds)
{
    // Nested and hidden folders, audio known by extension, audio known only by its type code,
    // text files, and a link from deep inside back to the top.
    for (const char* name : { "top/Kick.aif", "top/a/snare.WAV", "top/a/b/c/Pad.caf", "top/a/b/c/pad2.aiff",
             "top/.hidden/Hat.aif", "top/a/.deeper/ride.wave", "top/z/Zither.wav" })
        audioFile(name);
    textFile("top/readme.txt");
    textFile("top/a/b/notes.md");
    // Has no extension, so only the type code set below can mark it as audio. Eight hex digits
    // followed by 56 zeros make 64, that is 32 bytes.
    const QString typed = audioFile("top/a/b/Groove");
    lwtest::commandOutput("setfattr -n user.loopwright.FinderInfo -v 0x41494646" + std::string(56, '0') + " '"
        + typed.toStdString() + "'");
    // Closes a loop: top/a/b/c/back leads to top again. A walk that followed links without
    // noticing where it had been would not come to an end.
    fs::create_directory_symlink(dir / "top", dir / "top/a/b/c/back");

    const std::string top = (dir / "top").string();
    // The find command serves as the yardstick. With -L it follows links and reports the loop as
    // an error, which is discarded. It knows files by extension only, so Groove is added by hand,
    // and sort -f ignores case as the list does.
    const std::string expected = lwtest::commandOutput("( find -L '" + top
        + "' -type f \\( -iname '*.aif' -o -iname '*.aiff' -o -iname '*.wav' -o -iname '*.wave' -o -iname "
          "'*.caf' \\) -printf '%f\\n' 2>/dev/null; echo Groove ) | LC_ALL=C sort -f");
    ASSERT_FALSE(expected.empty());

    EXPECT_TRUE(list->addFiles({ QString::fromStdString(top) }));
    // Each name ends with a newline, the last one included, to match the command's output exactly.
    QString listed;
    for (const QString& name : listedNames())
        listed += name + "\n";
    EXPECT_EQ(listed.toStdString(), expected);
    // Seven files known by extension and Groove make eight. A file reached a second time through
    // the link would raise the count.
    EXPECT_EQ(list->files().size(), 8u);
}

TEST_F(FileList, SelectionIsAnnouncedByTheNumberOfSelectedRows)
{
    list->addFiles({ audioFile("sel/a.aif"), audioFile("sel/b.aif"), audioFile("sel/c.aif") });
    // Added before the log exists, so the notifications of this call are not in it.
    NotificationLog log(selectionNames());
    const auto entry = [this](std::size_t row) { return list->files()[row]; };

    list->deselectAll();
    ASSERT_EQ(log.names(), std::vector<QString> { KQNoFilesSelectedNotification });
    EXPECT_TRUE(log.last(KQNoFilesSelectedNotification)->userInfo().isEmpty());

    log.clear();
    // Selects through the table instead of the list; the list must hear of it and announce the
    // row's own entry.
    table->selectRow(1);
    ASSERT_EQ(log.names(), std::vector<QString> { KQOneFileSelectedNotification });
    EXPECT_EQ(log.last(KQOneFileSelectedNotification)->userInfo(), entry(1));
    EXPECT_EQ(log.last(KQOneFileSelectedNotification)->object(), list.get());

    log.clear();
    // Given as 2 and 0, but the announcement carries the entries in row order, 0 and then 2.
    list->selectRowIndexes({ 2, 0 });
    ASSERT_EQ(log.names(), std::vector<QString> { KQMultipleFilesSelectedNotification });
    EXPECT_EQ(log.last(KQMultipleFilesSelectedNotification)->userInfo().value("Selected Files").toList(),
        (QVariantList { entry(0), entry(2) }));

    // The selected last row goes without the selection moving: the row taken is the new last.
    list->selectRowIndexes({ 2 });
    log.clear();
    list->removeFileAtIndex(2, false);
    EXPECT_TRUE(log.notes.empty());
    // The list is down to two rows while row 2 was the one selected. The nearest row left is 1, so
    // b.aif is announced.
    list->tableViewSelectionDidChange();
    ASSERT_EQ(log.names(), std::vector<QString> { KQOneFileSelectedNotification });
    EXPECT_EQ(log.last(KQOneFileSelectedNotification)->userInfo().value("Name"), QVariant("b.aif"));

    // Nothing is announced while files load.
    log.clear();
    list->setIsLoadingFiles(true);
    table->selectRow(0);
    list->tableViewSelectionDidChange();
    // Ending the load does not make up for what was held back: the log is still empty afterwards.
    list->setIsLoadingFiles(false);
    EXPECT_TRUE(log.notes.empty());
}

TEST_F(FileList, AddingAnnouncesTheFilesAndThenTheSelectionOnce)
{
    NotificationLog log(selectionNames());
    const QStringList given { audioFile("ann/b.aif"), audioFile("ann/a.aif") };
    EXPECT_TRUE(list->addFiles(given));
    ASSERT_EQ(log.names(),
        (std::vector<QString> { KQFilesAddedToListNotification, KQMultipleFilesSelectedNotification }));
    // The added files are reported in the order given, b before a, although the list itself shows
    // them sorted.
    EXPECT_EQ(log.last(KQFilesAddedToListNotification)->userInfo().value("Files").toStringList(), given);

    // A call whose last file is listed already answers NO, but the selection it made is announced.
    log.clear();
    EXPECT_FALSE(list->addFiles({ audioFile("ann/c.aif"), given[0] }));
    ASSERT_EQ(log.names(),
        (std::vector<QString> { KQFilesAddedToListNotification, KQMultipleFilesSelectedNotification }));
    // The new selection replaces the old one: a.aif was selected until now and is not among the
    // files of this call.
    EXPECT_EQ(selectedNames(), names({ "b.aif", "c.aif" }));

    // Nor does a listed file given alone leave the selection unannounced.
    log.clear();
    EXPECT_FALSE(list->addFiles({ given[1] }));
    ASSERT_EQ(log.names(),
        (std::vector<QString> { KQFilesAddedToListNotification, KQOneFileSelectedNotification }));
    EXPECT_EQ(log.last(KQOneFileSelectedNotification)->userInfo().value("Name"), QVariant("a.aif"));

    // Adding what is selected already changes nothing the window shows: nothing to announce.
    log.clear();
    // The same file as in the call before, so the selection is already exactly this row. The files
    // are still reported as given, but no selection follows.
    EXPECT_FALSE(list->addFiles({ given[1] }));
    EXPECT_EQ(log.names(), std::vector<QString> { KQFilesAddedToListNotification });
}

TEST_F(FileList, AFileThatCannotBeOpenedIsReportedOnceAndLeavesTheListReady)
{
    NotificationLog log(selectionNames());
    // The extension gets the file as far as being opened, where its text content fails. With
    // nothing left to list, not even the notification of added files is posted.
    EXPECT_FALSE(list->addFiles({ textFile("bad/broken.aif") }));
    EXPECT_EQ(alerts, std::vector<QString> { KQLocalizedString("ERROR_OPEN") });
    EXPECT_TRUE(list->files().empty());
    EXPECT_TRUE(log.notes.empty());
    EXPECT_FALSE(list->isLoadingFiles());

    // The failure must leave no loading state behind: the next file is listed and announced as
    // usual, and the number of alerts stays at one.
    EXPECT_TRUE(list->addFiles({ audioFile("bad/good.aif") }));
    EXPECT_EQ(alerts.size(), 1u);
    ASSERT_NE(log.last(KQOneFileSelectedNotification), nullptr);
    EXPECT_EQ(log.last(KQOneFileSelectedNotification)->userInfo().value("Name"), QVariant("good.aif"));
}

// Beside a good loop, any file that cannot be opened leaves the list when the selection is
// announced; one alert names it, and only the good loop is announced.
TEST_F(FileList, FilesThatCannotBeOpenedLeaveTheListBeforeTheSelectionIsAnnounced)
{
    QStringList informative;
    // Replaces the fixture's runner to keep the informative text too, where the paths are named.
    // It refers to a local list, and TearDown() removes it as its first step.
    AppKit::Alert::setModalRunner([&](const AppKit::Alert& alert) {
        alerts.push_back(alert.messageText());
        informative << alert.informativeText();
        return AppKit::AlertFirstButtonReturn;
    });
    const auto random = [](const QString& path) {
        std::ofstream out(path.toStdString(), std::ios::binary);
        // A fixed seed and a xorshift step give the same 4096 bytes on every run, so a failure can
        // be repeated.
        std::uint32_t x = 2463534242u;
        for (int i = 0; i < 4096; ++i) {
            x ^= x << 13, x ^= x >> 17, x ^= x << 5;
            out.put(char(x & 0xff));
        }
    };
    const struct {
        const char* name;
        std::function<QString(FileList&, const std::string& folder)> make;
    } neighbours[] = {
        { "text", [](FileList& t, const std::string& f) { return t.textFile(f + "/x.aif"); } },
        { "empty", [](FileList& t, const std::string& f) { return t.textFile(f + "/z.wav", ""); } },
        { "pipe",
            [](FileList& t, const std::string& f) {
                // Opening a pipe for reading normally waits until someone writes to it. Nobody
                // does here, so a list that opened it like a regular file would hang the test.
                const QString p = t.path(f + "/p.aif");
                fs::create_directories(t.path(f).toStdString());
                EXPECT_EQ(::mkfifo(p.toLocal8Bit().constData(), 0600), 0);
                return p;
            } },
        { "random bytes",
            [&random](FileList& t, const std::string& f) {
                fs::create_directories(t.path(f).toStdString());
                random(t.path(f + "/r.caf"));
                return t.path(f + "/r.caf");
            } },
    };
    NotificationLog log(selectionNames());
    for (const auto& n : neighbours) {
        SCOPED_TRACE(n.name);
        const std::string folder = std::string("beside-") + n.name;
        const QString good = audioFile(folder + "/Good.aif");
        const QString bad = n.make(*this, folder);
        // Each bad file is met in two ways, found by walking its folder and named directly. Both
        // must end with the same list and the same single alert.
        for (const QStringList& given : { QStringList { path(folder) }, QStringList { good, bad } }) {
            // The good loop of the round before is still listed and selected, so removing the
            // selection empties the list. In the first round there is nothing to remove.
            list->removeSelectedFiles();
            alerts.clear();
            informative.clear();
            log.clear();
            EXPECT_NO_THROW(list->addFiles(given));
            EXPECT_EQ(listedNames(), names({ "Good.aif" }));
            EXPECT_EQ(selectedNames(), names({ "Good.aif" }));
            EXPECT_EQ(alerts, std::vector<QString> { KQLocalizedString("ERROR_OPEN") });
            // value(0) gives an empty string when no alert came, so a missing alert fails this
            // check instead of reading past the end.
            EXPECT_TRUE(informative.value(0).contains(bad)) << informative.value(0).toStdString();
            ASSERT_NE(log.last(KQOneFileSelectedNotification), nullptr);
            EXPECT_EQ(log.last(KQOneFileSelectedNotification)->userInfo().value("Path"), QVariant(good));
            // Two files were given, so an announcement made before the bad one had left would have
            // been of this kind.
            EXPECT_EQ(log.last(KQMultipleFilesSelectedNotification), nullptr);
        }
    }

    // Several at once: one alert names them all; the files that open stay selected together.
    list->removeSelectedFiles();
    alerts.clear();
    informative.clear();
    log.clear();
    const QStringList bad { textFile("many/x.aif"), textFile("many/z.wav", "") };
    // Good and bad files alternate, so removing one bad row shifts the rows still to be dealt
    // with. The answer is true although the last file given cannot be opened.
    EXPECT_TRUE(list->addFiles({ audioFile("many/a.aif"), bad[0], audioFile("many/b.aif"), bad[1] }));
    EXPECT_EQ(listedNames(), names({ "a.aif", "b.aif" }));
    // Two failures use the plural message, and one alert stands for both.
    EXPECT_EQ(alerts, std::vector<QString> { KQLocalizedString("ERROR_OPEN_FILES") });
    for (const QString& p : bad)
        EXPECT_TRUE(informative.value(0).contains(p)) << informative.value(0).toStdString();
    ASSERT_NE(log.last(KQMultipleFilesSelectedNotification), nullptr);
    EXPECT_EQ(
        log.last(KQMultipleFilesSelectedNotification)->userInfo().value("Selected Files").toList().size(), 2);
}

// The names take the table's width, less the status column: two long names that differ only
// in the middle are shown whole in a drawer-wide table, and cut in the middle in a narrow one.
TEST_F(FileList, NamesTakeTheWidthOfTheTable)
{
    list->addFiles(
        { audioFile("wide/Wave1 of the long loops.wav"), audioFile("wide/Wave2 of the long loops.wav") });
    AppKit::TableColumn* name = table->tableColumnWithIdentifier("NameColumn");
    ASSERT_TRUE(name);
    // Asks for the value as the table does. The shortening is part of that value, so it can be
    // checked without looking at what is painted.
    const auto shown
        = [&](int row) { return list->objectValueForTableColumn(table.get(), name, row).toString(); };
    window->resize(500, 400);
    window->show();
    table->setGeometry(0, 0, 350, 300);
    // Lets the pending layout and resize events run, so that the column has its new width before
    // the names are asked for.
    QCoreApplication::processEvents();
    EXPECT_EQ(shown(0), QStringLiteral("Wave1 of the long loops.wav"));
    EXPECT_EQ(shown(1), QStringLiteral("Wave2 of the long loops.wav"));
    // A reload keeps the widths.
    list->fileStatusChanged();
    EXPECT_EQ(shown(1), QStringLiteral("Wave2 of the long loops.wav"));

    table->setGeometry(0, 0, 160, 300);
    QCoreApplication::processEvents();
    EXPECT_NE(shown(0), QStringLiteral("Wave1 of the long loops.wav"));
    // Only the two ends are compared, as the place of the cut may vary with the font.
    EXPECT_TRUE(shown(0).startsWith(QStringLiteral("Wave"))) << shown(0).toStdString();
    EXPECT_TRUE(shown(0).endsWith(QStringLiteral("wav"))) << shown(0).toStdString();
    window->hide();
}

TEST_F(FileList, RemovingTheSelectionGoesFromTheHighestRowAndMovesTheSelectionOnce)
{
    QStringList paths;
    for (int i = 0; i < 10; ++i)
        paths << audioFile("rm/f" + std::to_string(i) + ".aif");
    list->addFiles(paths);
    // A tag set for each file, so that the document has something to lose with every row removed.
    for (const QString& p : paths)
        taggerFor(p.toStdString());
    ASSERT_EQ(document->allTaggers().size(), 10u);

    // The document loses each tag set as its row goes: the order shows in what remains.
    std::vector<std::size_t> sizes;
    // Notes how many tag sets are left at the moment the selection is announced. Seven, ten less
    // three, means that all three rows had gone by then.
    Foundation::NotificationCenter::defaultCenter().addObserver(this, KQOneFileSelectedNotification, nullptr,
        [&](const Foundation::Notification&) { sizes.push_back(document->allTaggers().size()); });
    NotificationLog log(selectionNames());
    // Going from the highest row keeps the other indexes valid. If row 2 went first, row 3 would
    // already be f4.aif and the wrong file would follow.
    list->selectRowIndexes({ 2, 3, 7 });
    log.clear();
    list->removeSelectedFiles();
    // The observer writes to a local vector, so it must not outlive this test.
    Foundation::NotificationCenter::defaultCenter().removeObserver(this);

    EXPECT_EQ(listedNames(), names({ "f0.aif", "f1.aif", "f4.aif", "f5.aif", "f6.aif", "f8.aif", "f9.aif" }));
    ASSERT_EQ(log.names(), std::vector<QString> { KQOneFileSelectedNotification });
    // Rows 2 and 3 are gone, so f4.aif has moved up to row 2, the lowest row of the old selection.
    EXPECT_EQ(log.last(KQOneFileSelectedNotification)->userInfo().value("Name"), QVariant("f4.aif"));
    EXPECT_EQ(sizes, std::vector<std::size_t> { 7u });
    EXPECT_EQ(selectedNames(), names({ "f4.aif" }));
    for (const char* gone : { "f2.aif", "f3.aif", "f7.aif" })
        EXPECT_FALSE(document->taggerForFileAtPath(path("rm/" + std::string(gone))));
}

TEST_F(FileList, RemovingAtAnIndexMovesTheSelectionToTheRowThatTakesItsPlace)
{
    struct Case {
        const char* name;
        int count;
        std::uint32_t selected;
        std::size_t removed;
        QString announced; // "" for no file
    };
    // With three files, removing row 1 leaves f0 and f2, so row 1 is now f2. Removing row 2 leaves
    // no row 2, and the selection falls back to row 1, f1.
    const Case cases[] = {
        { "a middle row: the next file", 3, 1, 1, "f2.aif" },
        { "the last row: the new last row", 3, 2, 2, "f1.aif" },
        { "the only row: nothing selected", 1, 0, 0, "" },
        { "outside the list: nothing happens", 2, 0, 5, QString() },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        list = std::make_shared<KQFileList>(table.get(), controller.get());
        QStringList paths;
        for (int i = 0; i < c.count; ++i)
            paths << audioFile("at/f" + std::to_string(i) + ".aif");
        list->addFiles(paths);
        list->selectRowIndexes({ c.selected });
        NotificationLog log(selectionNames());
        list->removeFileAtIndex(c.removed, true);
        // A null string and an empty one mean different things here: no notification at all, or
        // the one for an empty selection. The null test has to come first, because a null QString
        // also counts as empty.
        if (c.announced.isNull()) {
            EXPECT_TRUE(log.notes.empty());
            EXPECT_EQ(list->files().size(), std::size_t(c.count));
        } else if (c.announced.isEmpty()) {
            EXPECT_EQ(log.names(), std::vector<QString> { KQNoFilesSelectedNotification });
        } else {
            ASSERT_EQ(log.names(), std::vector<QString> { KQOneFileSelectedNotification });
            EXPECT_EQ(
                log.last(KQOneFileSelectedNotification)->userInfo().value("Name"), QVariant(c.announced));
        }
    }
}

TEST_F(FileList, SwapReplacesConvertedWavFilesByTheirAiffFiles)
{
    const QString wav = audioFile("swap/drums.wav");
    const QString keep = audioFile("swap/bass.wav");
    list->addFiles({ wav, keep });
    // Made after the WAV files were listed, so it can enter the list only through the notification
    // below.
    const QString aiff = audioFile("swap/drums.aif");
    NotificationLog log(selectionNames());
    Foundation::NotificationCenter::defaultCenter().postNotificationName(KQReplaceWAVWithAIFFNotification,
        document.get(), { { "Files", QVariantList { QVariantMap { { "AIFF", aiff }, { "WAV", wav } } } } });
    // The new name is sorted in afresh: bass.wav comes first and the converted file takes row 1.
    EXPECT_EQ(listedNames(), names({ "bass.wav", "drums.aif" }));
    EXPECT_EQ(list->indexOfFileAtPath(wav), KQFileList::kNotFound);
    EXPECT_EQ(list->indexOfFileAtPath(aiff), 1u);
    // Both WAV files were selected after being added. The swap leaves just the replacement
    // selected.
    EXPECT_EQ(selectedNames(), names({ "drums.aif" }));
    EXPECT_FALSE(list->isLoadingFiles());
    ASSERT_NE(log.last(KQOneFileSelectedNotification), nullptr);
    EXPECT_EQ(log.last(KQOneFileSelectedNotification)->userInfo().value("Path"), QVariant(aiff));
}

TEST_F(FileList, PreviousAndNextWrapAround)
{
    list->addFiles({ audioFile("wrap/a.aif"), audioFile("wrap/b.aif"), audioFile("wrap/c.aif") });
    list->deselectAll();
    const struct {
        bool next;
        int expected;
    } steps[]
        = { { false, 2 }, { true, 0 }, { true, 1 }, { true, 2 }, { true, 0 }, { false, 2 }, { false, 1 } };
    for (const auto& step : steps) {
        step.next ? list->selectNextFile() : list->selectPreviousFile();
        EXPECT_EQ(table->selectedRow(), step.expected);
    }
    // The steps above left the empty selection by going back; this covers leaving it by going on,
    // which starts at row 0.
    list->deselectAll();
    list->selectNextFile();
    EXPECT_EQ(table->selectedRow(), 0);
}

TEST_F(FileList, StatusColumnShowsWhichFilesHaveUnsavedTags)
{
    const QString a = audioFile("status/a.aif");
    const QString b = audioFile("status/b.aif");
    list->addFiles({ a, b });
    taggerFor(a.toStdString())->setAuthor("Someone");
    // Having a tag set is not enough for a mark: b.aif has one without edits and its status stays
    // empty.
    taggerFor(b.toStdString());
    auto* status = table->tableColumnWithIdentifier("StatusColumn");
    auto* name = table->tableColumnWithIdentifier("NameColumn");
    ASSERT_TRUE(status && name);
    EXPECT_EQ(
        list->objectValueForTableColumn(table.get(), status, 0).toString(), KQLocalizedString("BULLET"));
    EXPECT_EQ(list->objectValueForTableColumn(table.get(), status, 1).toString(), QString(""));
    EXPECT_EQ(list->objectValueForTableColumn(table.get(), name, 1).toString(), QString("b.aif"));
    // There are two rows, so row 2 is past the end and gets an invalid value instead of an error.
    EXPECT_FALSE(list->objectValueForTableColumn(table.get(), name, 2).isValid());
}

TEST_F(FileList, DropsAreTakenByTypeByPositionAndByWhatTheyName)
{
    const QString caf = audioFile("drop/loop.caf");
    const QString aif = audioFile("drop/loop.aif");
    const QString text = textFile("drop/notes.txt");
    const QString folder = path("drop");
    const QString package = path("drop/Project.band");
    fs::create_directories(package.toStdString());
    // Makes one plain folder count as a package, whatever the system thinks of it. The test is
    // shared by all lists, hence the reset at the end.
    KQFileList::setFilePackageTest([package](const QString& p) { return p == package; });

    // The three helpers here build the three forms a drag can take: file URLs, a single file node
    // and a property list of nodes.
    const auto names = [](const QStringList& paths) {
        auto* data = new QMimeData;
        QList<QUrl> urls;
        for (const QString& p : paths)
            urls << QUrl::fromLocalFile(p);
        data->setUrls(urls);
        return data;
    };
    const auto node = [](const QString& p) {
        auto* data = new QMimeData;
        AppKit::setFileNodePath(*data, p);
        return data;
    };
    const auto nodes = [](const QByteArray& plist) {
        auto* data = new QMimeData;
        data->setData(AppKit::MIMETypeForPasteboardType(AppKit::FileNodesPboardType), plist);
        return data;
    };
    // The body goes in as it stands, so the cases write their own tags and can also build lists of
    // the wrong shape.
    const auto plistOf = [](const QString& body) {
        return QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\">") + body.toUtf8()
            + "</plist>";
    };
    const auto onRow = AppKit::TableViewDropOn;
    const auto between = AppKit::TableViewDropAbove;
    struct Case {
        const char* name;
        // A plain pointer, created along with the table. The loop takes ownership of it when the
        // case's turn comes.
        QMimeData* data;
        bool listEmpty;
        AppKit::TableViewDropOperation position;
        bool accepted;
    };
    // The form of the drag matters as much as the file: a CAF file is taken as a file name but
    // refused as a node, while an AIFF file is taken as either. One audio file among others is
    // enough, but a package in the drag refuses it all.
    const Case cases[] = {
        { "a CAF file as file names", names({ caf }), true, between, true },
        { "the same CAF file as one file node", node(caf), true, between, false },
        { "an AIFF file as one file node", node(aif), true, between, true },
        { "text, then audio", names({ text, aif }), true, between, true },
        { "text only", names({ text }), true, between, false },
        { "a folder", names({ folder }), true, between, true },
        { "a package", names({ package, aif }), true, between, false },
        { "onto a row of an empty list", names({ aif }), true, onRow, true },
        { "onto a row of a non-empty list", names({ aif }), false, onRow, false },
        { "between rows of a non-empty list", names({ aif }), false, between, true },
        { "file nodes with one AIFF file",
            nodes(plistOf("<array><string>" + text + "</string><string>" + aif + "</string></array>")), true,
            between, true },
        { "file nodes: an empty array", nodes(plistOf("<array/>")), true, between, false },
        { "file nodes: a dictionary", nodes(plistOf("<dict><key>a</key><string>" + aif + "</string></dict>")),
            true, between, false },
        { "file nodes: a CAF file", nodes(plistOf("<array><string>" + caf + "</string></array>")), true,
            between, false },
        { "file nodes: not a property list", nodes("<array><string>"), true, between, false },
        { "no type the list takes",
            [] {
                auto* data = new QMimeData;
                data->setText("loop.aif");
                return data;
            }(),
            true, between, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<QMimeData> data(c.data);
        list = std::make_shared<KQFileList>(table.get(), controller.get());
        // The list has to be empty for a drop onto a row to be taken. With two files listed, the
        // same data is accepted between rows only.
        if (!c.listEmpty)
            list->addFiles({ audioFile("drop/listed/a.aif"), audioFile("drop/listed/b.aif") });
        EXPECT_EQ(list->validateDrop(table.get(), data.get(), 0, c.position),
            c.accepted ? AppKit::DragOperationCopy : AppKit::DragOperationNone);
    }
    KQFileList::setFilePackageTest({});
}

TEST_F(FileList, AcceptedDropsAddTheirFiles)
{
    const QString a = audioFile("take/a.aif");
    const QString b = audioFile("take/b.wav");
    const QString c = audioFile("take/c.aif");
    QMimeData names;
    names.setUrls({ QUrl::fromLocalFile(a) });
    QMimeData node;
    AppKit::setFileNodePath(node, b);
    QMimeData nodes;
    nodes.setData(AppKit::MIMETypeForPasteboardType(AppKit::FileNodesPboardType),
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>" + c.toUtf8()
            + "</string></array></plist>");
    // One drop for each form of data, and each must add its file to those already listed.
    EXPECT_TRUE(list->acceptDrop(table.get(), &names, 0, AppKit::TableViewDropAbove));
    EXPECT_TRUE(list->acceptDrop(table.get(), &node, 1, AppKit::TableViewDropAbove));
    EXPECT_TRUE(list->acceptDrop(table.get(), &nodes, 2, AppKit::TableViewDropAbove));
    // The local object called names hides the helper of that name, so the helper is called through
    // the global scope.
    EXPECT_EQ(listedNames(), ::names({ "a.aif", "b.wav", "c.aif" }));
}

TEST(MenuAdditions, TitlesBecomeTaggedItemsAndNestedListsAddTheirOwn)
{
    // This test has no fixture to start the application, and a QMenu needs one to exist.
    lwtest::widgetsApp();
    QMenu menu;
    // A tag is the position in its own list, counted from 1. The number 42 makes no item but keeps
    // its place, and so do the nested lists, so Jazz gets 5. Nested titles start again at 1.
    const QVariantList titles { "Rock", QVariantList { "Single" }, 42, QVariantList { "Inner A", "Inner B" },
        "Jazz" };
    addItemsWithTitles(&menu, titles, "selectGenre:", QVariant("genre menu"));
    std::vector<std::pair<QString, int>> items;
    // actions() gives the menu's own items, so finding the nested titles here shows that they were
    // added flat and not as submenus.
    for (QAction* item : menu.actions()) {
        items.emplace_back(item->text(), AppKit::tagOf(item));
        EXPECT_EQ(AppKit::actionOf(item), QStringLiteral("selectGenre:"));
        EXPECT_EQ(item->data(), QVariant("genre menu"));
    }
    const std::vector<std::pair<QString, int>> expected { { "Rock", 1 }, { "Single", 1 }, { "Inner A", 1 },
        { "Inner B", 2 }, { "Jazz", 5 } };
    EXPECT_EQ(items, expected);
}

TEST_F(FileList, ArrowKeysMoveTheSelectionOneRowAndHomeAndEndToTheEnds)
{
    list->addFiles({ audioFile("keys/a.aif"), audioFile("keys/b.aif"), audioFile("keys/c.aif") });
    // The value selectedRow() gives when nothing is selected, so it can be compared directly.
    const int none = -1;
    // Unlike selectNextFile(), the arrows stop at the ends: up from row 0 stays at 0 and down from
    // row 2 stays at 2. Left and right act as up and down.
    const struct {
        int before;
        char16_t key;
        int after;
    } cases[] = {
        { none, AppKit::DownArrowFunctionKey, 0 }, { none, AppKit::UpArrowFunctionKey, 2 },
        { 0, AppKit::DownArrowFunctionKey, 1 }, { 2, AppKit::UpArrowFunctionKey, 1 },
        { 0, AppKit::UpArrowFunctionKey, 0 }, // nothing above the first row
        { 2, AppKit::DownArrowFunctionKey, 2 }, // nor below the last
        { 1, AppKit::LeftArrowFunctionKey, 0 }, { 1, AppKit::RightArrowFunctionKey, 2 },
        { 1, AppKit::HomeFunctionKey, 0 }, { 1, AppKit::EndFunctionKey, 2 },
        { none, AppKit::HomeFunctionKey, 0 }, { none, AppKit::EndFunctionKey, 2 },
        { 0, AppKit::HomeFunctionKey, 0 }, // already there
    };
    NotificationLog log(selectionNames());
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "from " << c.before << " key " << std::hex << int(c.key));
        if (c.before == none)
            list->deselectAll();
        else
            list->selectRowIndexes({ static_cast<std::uint32_t>(c.before) });
        // Setting the starting row may itself be announced, so the log is emptied just before the
        // key.
        log.clear();
        table->keyDown(key(c.key));
        EXPECT_EQ(table->selectedRow(), c.after);
        EXPECT_EQ(table->numberOfSelectedRows(), c.after == none ? 0 : 1);
        // A move is announced once; staying put announces nothing.
        EXPECT_EQ(log.notes.size(), c.after == c.before ? 0u : 1u);
    }
    EXPECT_TRUE(windowDelegate.calls.empty());
}

TEST_F(FileList, AKeyAsksBeforeItSelectsAFileThatCannotBeOpened)
{
    // Listed while it could be opened, damaged since.
    const auto damage = [this](const std::string& relative) {
        textFile(relative);
        // The file was opened when it was added. Without a new media manager, the source it
        // already holds could hide the damage.
        MediaManager::resetSharedInstanceForTesting();
    };
    list->addFiles({ audioFile("keys/good.aif"), audioFile("keys/broken.aif") });
    damage("keys/broken.aif");
    ASSERT_TRUE(alerts.empty());
    list->deselectAll();
    // Sorted by name, broken.aif is row 0, which is where the down arrow leads from an empty
    // selection. The file is reported and taken off the list, and the selection stays empty.
    table->keyDown(key(AppKit::DownArrowFunctionKey));
    EXPECT_EQ(alerts, std::vector<QString> { KQLocalizedString("ERROR_OPEN") });
    EXPECT_EQ(listedNames(), names({ "good.aif" }));
    EXPECT_EQ(table->selectedRow(), -1);
    // The same key again: good.aif has moved up to row 0 and opens without another alert.
    table->keyDown(key(AppKit::DownArrowFunctionKey));
    EXPECT_EQ(selectedNames(), names({ "good.aif" }));
    EXPECT_EQ(alerts.size(), 1u);

    // The table's own keys ask too (page keys take the table's usual way).
    list->addFiles({ audioFile("keys/zbroken.aif") });
    damage("keys/zbroken.aif");
    // zbroken.aif sorts after good.aif, so it is the row the page key will reach from here.
    list->selectRowIndexes({ 0 });
    alerts.clear();
    window->resize(300, 300);
    window->show();
    // Sent as a real Qt key event to a visible table, not through a direct keyDown() call as
    // above.
    QTest::keyClick(table.get(), Qt::Key_PageDown);
    EXPECT_EQ(alerts, std::vector<QString> { KQLocalizedString("ERROR_OPEN") });
    EXPECT_EQ(selectedNames(), names({ "good.aif" }));
}

TEST_F(FileList, EscapeDeleteSpaceAndReturnGoToTheWindow)
{
    list->addFiles({ audioFile("keys/a.aif"), audioFile("keys/b.aif") });
    const struct {
        const char* name;
        AppKit::Event event;
        std::vector<std::string> calls;
    } cases[] = {
        { "escape", key(27), { "focus 3" } },
        { "delete", key(AppKit::DeleteCharacter), { "remove" } },
        { "forward delete", key(AppKit::DeleteFunctionKey), { "remove" } },
        { "backspace", key(AppKit::BackspaceCharacter), { "remove" } },
        { "space", key(u' '), { "play" } },
        { "return", key(AppKit::CarriageReturnCharacter), { "to start" } },
        { "shift-return while stopped", key(AppKit::CarriageReturnCharacter, 0, AppKit::ShiftKeyMask),
            { "to start", "play" } },
        { "no characters",
            [] {
                // An event without characters must be ignored; taking its first character would
                // read from an empty string.
                AppKit::Event event = key(0);
                event.characters.clear();
                return event;
            }(),
            {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        windowDelegate.calls.clear();
        table->keyDown(c.event);
        EXPECT_EQ(windowDelegate.calls, c.calls);
        EXPECT_EQ(list->files().size(), 2u); // the controller removes, not the table
    }

    // Outside a tagging window the keys ask nobody.
    table->setParent(nullptr);
    windowDelegate.calls.clear();
    for (const char16_t k : { char16_t(27), char16_t(AppKit::DeleteCharacter), char16_t(u' ') })
        table->keyDown(key(k));
    EXPECT_TRUE(windowDelegate.calls.empty());
    table->setParent(window.get());
}

TEST_F(FileList, TypingANamesFirstLettersSelectsIt)
{
    list->addFiles({ audioFile("type/Almond.aif"), audioFile("type/Banana.aif"), audioFile("type/berry.aif"),
        audioFile("type/Cherry.aif") });
    const struct {
        const char* typed;
        double firstKeySeconds;
        const char* selected;
    } cases[] = {
        { "b", 10, "Banana.aif" },
        { "be", 20, "berry.aif" }, // letters typed together narrow the search, without regard to case
        { "C", 30, "Cherry.aif" }, { "bz", 40, "Cherry.aif" }, // past every b name: the next name
        { "zz", 50, "Cherry.aif" }, // past every name: nothing changes
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        // Letters 0.1 seconds apart belong to one search, while the ten seconds between cases
        // begin a new one.
        double seconds = c.firstKeySeconds;
        for (const char* letter = c.typed; *letter; ++letter, seconds += 0.1)
            table->keyDown(key(static_cast<char16_t>(*letter), seconds));
        EXPECT_EQ(selectedNames(), std::vector<QString> { QString::fromUtf8(c.selected) });
    }
    // After a pause a letter starts a new search: "e" alone comes after every name.
    table->keyDown(key(u'b', 60));
    // One second is long enough to end the search. Had the letters been joined to "be", berry.aif
    // would have been selected.
    table->keyDown(key(u'e', 61));
    EXPECT_EQ(selectedNames(), names({ "Banana.aif" }));

    // Rows removed between two letters of one search are no longer searched.
    table->keyDown(key(u'b', 70));
    list->removeFileAtIndex(1, false);
    // Still the same search, so it now looks for "be". With Banana.aif gone berry.aif has moved up
    // to row 1, and that row must be found in the shortened list.
    table->keyDown(key(u'e', 70.1));
    EXPECT_EQ(selectedNames(), names({ "berry.aif" }));
}

TEST_F(FileList, EachAddFilesWritesItsRecentDocumentsOnce)
{
    auto& documents = AppKit::DocumentController::sharedDocumentController();
    documents.clearRecentDocuments();
    // Taken after the clearing above, which may itself write preferences. Three files must then
    // raise the count by one and not by three.
    const UInt64 changes = _CFPreferencesGetChangeCount();
    const QStringList files { audioFile("recent/b.aif"), audioFile("recent/a.aif"),
        audioFile("recent/c.aif") };
    list->addFiles(files);
    EXPECT_EQ(_CFPreferencesGetChangeCount() - changes, 1u);
    QStringList recent;
    for (const QUrl& url : documents.recentDocumentURLs())
        recent.append(url.toLocalFile());
    // Newest first, in the order the walk met them.
    EXPECT_EQ(recent, (QStringList { files[2], files[1], files[0] }));

    // Nothing new: no write.
    const UInt64 before = _CFPreferencesGetChangeCount();
    // This file is on the list already, so adding it must not write the preferences again.
    list->addFiles({ files[0] });
    EXPECT_EQ(_CFPreferencesGetChangeCount(), before);
    documents.clearRecentDocuments();
}

// A folder and files whose names are not UTF-8 are listed (shown with a replacement character),
// opened, tagged and saved under their own bytes; a WAV file's AIFF copy too, and the recent
// documents name them in valid UTF-8.
TEST_F(FileList, NamesThatAreNotUTF8AreListedOpenedAndSavedUnderTheirOwnBytes)
{
    // In UTF-8 the byte E9 must be followed by continuation bytes, and the letter r is not one, so
    // the name is invalid. These paths stay in std::string, because audioFile() goes through
    // QString and would lose such bytes.
    const std::string folder = (dir / "Dossi\xe9r").string();
    fs::create_directory(folder);
    fs::copy_file(audio, folder + "/Caf\xe9.aif");
    lwtest::commandOutput("sox -n -r 44100 -c 1 -b 16 '" + folder + "/Sm\xf6rg.wav' synth 0.1 sine 440 2>&1");
    ASSERT_TRUE(fs::exists(folder + "/Sm\xf6rg.wav"));
    auto& documents = AppKit::DocumentController::sharedDocumentController();
    documents.clearRecentDocuments();

    EXPECT_TRUE(list->addFiles({ Foundation::pathOfFileSystemBytes(QByteArray::fromStdString(folder)) }));
    EXPECT_TRUE(alerts.empty()) << alerts.front().toStdString();
    // The shown name has the replacement character, while the entry's path still leads back to the
    // exact bytes, as the checks below confirm.
    EXPECT_EQ(listedNames(), names({ "Caf\uFFFD.aif", "Sm\uFFFDrg.wav" }));
    ASSERT_EQ(list->files().size(), 2u);
    QStringList paths;
    for (const QVariantMap& entry : list->files())
        paths.append(entry.value("Path").toString());
    EXPECT_EQ(Foundation::fileSystemBytesOfPath(paths[0]).toStdString(), folder + "/Caf\xe9.aif");
    EXPECT_EQ(Foundation::fileSystemBytesOfPath(paths[1]).toStdString(), folder + "/Sm\xf6rg.wav");
    QStringList recent;
    for (const QUrl& url : documents.recentDocumentURLs()) {
        // Decoding and encoding again must change nothing. An invalid byte would come back as the
        // replacement character and differ.
        EXPECT_TRUE(QString::fromUtf8(url.toEncoded()).toUtf8() == url.toEncoded());
        recent.append(Foundation::pathOfFileURL(url));
    }
    EXPECT_EQ(recent, (QStringList { paths[1], paths[0] }));
    documents.clearRecentDocuments();

    ZodiZerivazeriz::setInt(0, "KQ Switch Editing After Converting WAV");
    // Answers the prompt in the user's place, so that the save can run to its end. It is set for
    // the whole class and is therefore removed after the save.
    KQSaveController::setPromptRunner(
        [](KQSaveController& c, const QString&) { c.switchEdit(KQSaveController::kKeepTag); });
    std::vector<std::shared_ptr<KQTaggerSettings>> taggers;
    for (const QString& path : paths) {
        auto source = std::dynamic_pointer_cast<AudioSource>(
            MediaManager::sharedMediaManager()->loadWithURL(Foundation::fileURLOfPath(path), true));
        ASSERT_TRUE(source) << Foundation::fileSystemBytesOfPath(path).toStdString();
        EXPECT_EQ(source->displayName(), Foundation::displayedPath(QFileInfo(path).fileName()));
        taggers.push_back(KQTaggerSettings::initWithDocument(document, source, path));
        // Gives each tag set an edit, so that there is something to save and to find again in the
        // files.
        taggers.back()->setGenre(QStringLiteral("Rock"));
    }
    KQSaveController saver;
    saver.saveSettingsInArray(taggers);
    KQSaveController::setPromptRunner({});
    EXPECT_TRUE(alerts.empty()) << alerts.front().toStdString();

    // Saved in place and converted beside, each under its own bytes, and nothing else made.
    const std::string converted = KQLocalizedString("CONVERTED_TO_AIFF_FOLDER").toStdString();
    std::vector<std::string> made;
    for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
        made.push_back(entry.path().lexically_relative(dir.path()).string());
    // A directory is walked in no fixed order, so the names are sorted before they are compared.
    // The expected list counts on the folder for converted files sorting between the two loops.
    std::sort(made.begin(), made.end());
    // The whole directory is compared, so a stray file under a misspelt name would show. The WAV
    // file stays where it was, and tone.aif is the fixture's own.
    EXPECT_EQ(made,
        (std::vector<std::string> { "Dossi\xe9r", "Dossi\xe9r/Caf\xe9.aif", "Dossi\xe9r/" + converted,
            "Dossi\xe9r/" + converted + "/Sm\xf6rg.aiff", "Dossi\xe9r/Sm\xf6rg.wav", "tone.aif" }));

    for (const std::string& saved :
        { folder + "/Caf\xe9.aif", folder + "/" + converted + "/Sm\xf6rg.aiff" }) {
        SCOPED_TRACE(saved);
        // The media manager and the document's tag set both still know these files. Both are
        // dropped, so that the genre below has to come from disk.
        MediaManager::resetSharedInstanceForTesting();
        const QString path = Foundation::pathOfFileSystemBytes(QByteArray::fromStdString(saved));
        document->removeTaggerForFileAtPath(path);
        auto source = std::dynamic_pointer_cast<AudioSource>(MediaManager::sharedMediaManager()->loadWithURL(
            Foundation::fileURLOfPath(path), true, false, MediaManager::kHintNone));
        ASSERT_TRUE(source);
        EXPECT_EQ(
            KQTaggerSettings::initWithDocument(document, source, path)->genre(), QStringLiteral("Rock"));
    }
}

TEST_F(FileList, ToolTipsNameTheEntryUnderThePoint)
{
    list->addFiles({ audioFile("tips/a.aif"), audioFile("tips/b.aif") });
    table->resize(200, 200);
    // Column 0, row 1, the second file.
    const QRect second = table->frameOfCellAtColumn(0, 1);
    EXPECT_EQ(list->toolTipAtPoint(table.get(), second.center()), QStringLiteral("b.aif"));
    // Three row heights further down is where row 4 would be. The list ends at row 1, so there is
    // no entry to name.
    EXPECT_EQ(list->toolTipAtPoint(table.get(), second.center() + QPoint(0, 3 * second.height())), QString());
}

// A folder of many loops lists every file once, selected, while a few dozen descriptors are
// open; the event loop turns while the files open, so the window answers before they are all
// announced.
TEST_F(FileList, ManyFilesListWithAFewOpenWhileTheWindowAnswers)
{
    constexpr int kFiles = 1500;
    fs::create_directories(dir / "many");
    // Starting at 10000 gives every name five digits, so the files sort in the order they are
    // numbered.
    for (int i = 0; i < kFiles; ++i)
        fs::copy_file(audio, dir / "many" / ("loop" + std::to_string(10000 + i) + ".aif"));
    const std::size_t before = lwtest::openDescriptorCount();
    std::size_t most = before;
    int turns = 0;
    // Remains -1 if the selection is not announced at all, so the check for more than 0 fails for
    // that as well as for an event loop that stood still.
    int turnsBeforeAnnouncement = -1;
    QTimer ticker;
    // An interval of zero fires whenever the event loop turns, so each tick counts a turn and
    // samples the open descriptors.
    ticker.setInterval(0);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        ++turns;
        most = std::max(most, lwtest::openDescriptorCount());
    });
    NotificationLog log(selectionNames());
    Foundation::NotificationCenter::defaultCenter().addObserver(this, KQMultipleFilesSelectedNotification,
        nullptr, [&](const Foundation::Notification&) { turnsBeforeAnnouncement = turns; });
    ticker.start();
    EXPECT_TRUE(list->addFiles({ path("many") }));
    ticker.stop();
    // The observer refers to local variables and must be gone before they are.
    Foundation::NotificationCenter::defaultCenter().removeObserver(this);

    EXPECT_EQ(list->files().size(), std::size_t(kFiles));
    EXPECT_EQ(selectedNames().size(), std::size_t(kFiles));
    ASSERT_NE(log.last(KQMultipleFilesSelectedNotification), nullptr);
    EXPECT_EQ(
        log.last(KQMultipleFilesSelectedNotification)->userInfo().value("Selected Files").toList().size(),
        kFiles);
    EXPECT_GT(turnsBeforeAnnouncement, 0) << "the event loop did not turn while the files opened";
    // Forty above the starting count is far below 1500, so keeping a descriptor open for each file
    // would fail here. The next check asks the same once the call is over.
    EXPECT_LE(most, before + 40) << "descriptors open while listing";
    EXPECT_LE(lwtest::openDescriptorCount(), before + 40);
    EXPECT_TRUE(alerts.empty());
}

// A selection made while the files of an earlier one open is the one opened and announced.
TEST_F(FileList, ASelectionMadeWhileFilesOpenIsAnnouncedInstead)
{
    fs::create_directories(dir / "busy");
    for (int i = 0; i < 1000; ++i)
        fs::copy_file(audio, dir / "busy" / ("loop" + std::to_string(1000 + i) + ".aif"));
    NotificationLog log(selectionNames());
    bool picked = false;
    QTimer ticker;
    ticker.setInterval(0);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        // The exchange lets the first tick alone make the selection; later ticks see the flag set.
        // Names start at loop1000, so row 7 is loop1007.aif.
        if (!std::exchange(picked, true))
            table->selectRow(7);
    });
    ticker.start();
    EXPECT_TRUE(list->addFiles({ path("busy") }));
    ticker.stop();
    ASSERT_TRUE(picked);
    // The selection of all thousand files must not appear in the log. The one made during the load
    // takes its place and is announced once.
    EXPECT_EQ(log.names(),
        (std::vector<QString> { KQFilesAddedToListNotification, KQOneFileSelectedNotification }));
    EXPECT_EQ(log.last(KQOneFileSelectedNotification)->userInfo().value("Name"), QVariant("loop1007.aif"));
    EXPECT_EQ(selectedNames(), names({ "loop1007.aif" }));
}
