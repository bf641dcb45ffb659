// The program's whole job end to end: started as a user starts it on a folder of loops, on a
// virtual X display and a private JACK server, and driven with the mouse and keys. One loop gets
// an author and the key D from the Key menu, is played (heard on the server's ports) and stopped,
// and saved, and Ctrl+T switches the preview to its key and back; two WAV files get a genre, Save
// All converts them through the prompt; one more edit is saved by the prompt at quitting. The
// files are then read by outside tools and the file parser: every change is there and the audio
// is the audio the files began with. Screenshots of the steps stay in the scratch folder when a
// check fails. Skipped where a tool is missing.

#include <Eventually.h>
#include <JackServer.h>
#include <TestScratch.h>
#include <ToolOutput.h>
#include <VirtualDisplay.h>

#include <CString.h>
#include <CURL.h>
#include <CoreFoundation/CFScoped.h>
#include <CoreFoundation/CFStringUTF8.h>
#include <IFile.h>
#include <IFileParser.h>

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QProcess>
#include <QRect>
#include <QThread>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace
{

namespace fs = std::filesystem;

// The classic look's selection and the tag editor's field background.
const QColor kHighlight(0x3a, 0x6e, 0xb8);
const QColor kFieldBackground(244, 244, 244);
constexpr int kListX = 200; // inside the drawer's list, right of the short names the tests list
constexpr int kClickX = 40;
constexpr int kFieldX = 818; // down this column: the tag editor's text fields, then its pop-ups
// The menu bar's titles "File" and "Key".
constexpr int kFileMenuX = 18;
constexpr int kKeyMenuX = 93;
constexpr int kMenuY = 8;
// The genre's pop-up in the tag editor; the transport's Stop button.
constexpr int kGenreY = 354;
constexpr int kStopX = 507;
constexpr int kTransportY = 754;
// The preview's key pop-up beside the transport.
const QRect kPlaybackKeyBand(960, 744, 50, 22);

// The timeline: the row of marker handles, and the handles' colour; the Loop button of the type.
constexpr int kMarkerRowY = 577;
constexpr int kTimelineLeft = 287;
constexpr int kTimelineRight = 1190;
const QColor kMarkerHandle(0x58, 0x84, 0xd6);
constexpr int kLoopTypeX = 740;
constexpr int kLoopTypeY = 381;

bool near(QColor a, QColor b)
{
    return std::abs(a.red() - b.red()) <= 3 && std::abs(a.green() - b.green()) <= 3
        && std::abs(a.blue() - b.blue()) <= 3;
}

struct Band {
    int top;
    int bottom;
    int centre() const { return (top + bottom) / 2; }
};

// Runs of rows of the colour down column x.
std::vector<Band> bands(const QImage& shot, int x, QColor color, int from, int to)
{
    std::vector<Band> found;
    int start = -1;
    for (int y = from; y <= std::min(to, shot.height() - 1); ++y) {
        const bool on = near(shot.pixelColor(x, y), color);
        if (on && start < 0)
            start = y;
        if (!on && start >= 0) {
            found.push_back({ start, y - 1 });
            start = -1;
        }
    }
    return found;
}

std::vector<Band> selectedRows(const QImage& shot)
{
    return bands(shot, kListX, kHighlight, 20, 400);
}

// The tag editor's six text fields (name, author, copyright, comment, collection, theme).
std::vector<Band> textFields(const QImage& shot)
{
    auto fields = bands(shot, kFieldX, kFieldBackground, 60, 330);
    fields.resize(std::min<std::size_t>(fields.size(), 6));
    return fields;
}

// What the file parser reads from a saved file.
struct SavedTags {
    std::string author;
    std::string copyright;
    std::string genre;
    int rootNote = 0;
};

std::string text(const rurize::CStringRef& string)
{
    return string ? rurize::cStringOf(string->getCFString()) : std::string();
}

// The file parser of a saved file, every chunk parsed.
loop::IFileParserRef parsedFile(const std::string& path)
{
    const CFScoped<CFURLRef> url(CFURLCreateFromFileSystemRepresentation(
        nullptr, reinterpret_cast<const UInt8*>(path.c_str()), CFIndex(path.size()), false));
    const loop::IFileRef file = loop::IFile::create(CURLRef(url.get()), false, false);
    const loop::IFileParserRef parser = file->parser();
    parser->parse(loop::kParseAll);
    return parser;
}

SavedTags savedTags(const std::string& path)
{
    const loop::IFileParserRef parser = parsedFile(path);
    SavedTags tags;
    loop::TextInfo info;
    parser->getTextInfo(info);
    tags.author = text(info.artist);
    tags.copyright = text(info.copyright);
    loop::TextField genre {};
    parser->getGenre(genre);
    tags.genre = loop::textOfField(genre);
    tags.rootNote = parser->rootNote();
    return tags;
}

// The transient frames the file parser reads from a saved file.
std::vector<std::uint32_t> savedTransients(const std::string& path)
{
    const loop::IFileParserRef parser = parsedFile(path);
    std::vector<std::uint32_t> frames;
    for (const loop::TransientEntry& entry : parser->transients())
        frames.push_back(entry.frame);
    return frames;
}

// The centres of the transient markers' handles along the timeline's marker row.
std::vector<int> transientMarkers(const QImage& shot)
{
    std::vector<int> centres;
    int start = -1;
    for (int x = kTimelineLeft; x <= std::min(kTimelineRight, shot.width() - 1); ++x) {
        const bool on = near(shot.pixelColor(x, kMarkerRowY), kMarkerHandle);
        if (on && start < 0)
            start = x;
        if (!on && start >= 0) {
            centres.push_back((start + x - 1) / 2);
            start = -1;
        }
    }
    return centres;
}

bool installed(const char* tool)
{
    return !lwtest::commandOutput(std::string("command -v ") + tool + " || true").empty();
}

// True when sox decodes the same samples from both files.
bool sameAudio(const std::string& a, const std::string& b)
{
    return lwtest::commandOutput("bash -c \"cmp -s <(sox '" + a + "' -t f32 - 2>/dev/null) <(sox '" + b
               + "' -t f32 - 2>/dev/null)\" && echo same || echo different")
        == "same\n";
}

bool sameBytes(const std::string& a, const std::string& b)
{
    return lwtest::commandOutput("cmp -s '" + a + "' '" + b + "' && echo same || echo different") == "same\n";
}

class ProgramJackEndToEnd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!installed("jack_capture") || !installed("jack_lsp"))
            GTEST_SKIP() << "needs jack_capture and jack_lsp";
        std::string why;
        if (!jack.start(why))
            GTEST_SKIP() << why;
        if (const QString why = x.start(QStringLiteral("1280x800x24")); !why.isEmpty())
            GTEST_SKIP() << why.toStdString();
        setenv("JACK_DEFAULT_SERVER", jack.name().c_str(), 1);

        // Two loops and two WAV files, listed in this order; a copy of each to compare with.
        loops = scratch / "Loops";
        originals = scratch / "Originals";
        fs::create_directories(loops);
        fs::create_directories(originals);
        for (const char* name : { "Alpha.aif", "Beta.aif", "Delta.wav", "Gamma.wav" }) {
            lwtest::commandOutput(
                "sox -n -r 44100 -c 2 -b 16 '" + (loops / name).string() + "' synth 2 sine 330 vol 0.5 2>&1");
            fs::copy_file(loops / name, originals / name);
        }
        // In the test's own scratch folder, which outlives the test.
        const char* testScratch = std::getenv("LW_TEST_SCRATCH");
        shots = fs::path(testScratch ? testScratch : scratch.path().c_str())
            / "ProgramJackEndToEnd-screenshots";
        std::error_code ec;
        fs::remove_all(shots, ec);
        fs::create_directories(shots);
        environment = x.clientEnvironment(scratch.path());
        environment.insert(
            QStringLiteral("LOOPWRIGHT_AUDIO_DEVICE"), QString::fromStdString("jack:" + jack.name()));
        environment.insert(QStringLiteral("JACK_DEFAULT_SERVER"), QString::fromStdString(jack.name()));
    }

    void TearDown() override
    {
        if (program.state() != QProcess::NotRunning) {
            program.terminate();
            if (!program.waitForFinished(5000)) {
                program.kill();
                program.waitForFinished(5000);
            }
        }
        unsetenv("JACK_DEFAULT_SERVER");
        // The screenshots stay for a look by eye only when a check failed.
        std::error_code ec;
        if (HasFailure())
            std::printf("screenshots of the steps: %s\n", shots.c_str());
        else
            fs::remove_all(shots, ec);
    }

    void xdotool(const QStringList& arguments) { x.xdotool(arguments); }

    void click(int atX, int atY, const char* modifier = nullptr)
    {
        QStringList arguments { QStringLiteral("mousemove"), QString::number(atX), QString::number(atY),
            QStringLiteral("sleep"), QStringLiteral("0.1") };
        if (modifier)
            arguments << QStringLiteral("keydown") << QLatin1String(modifier);
        arguments << QStringLiteral("click") << QStringLiteral("1");
        if (modifier)
            arguments << QStringLiteral("keyup") << QLatin1String(modifier);
        xdotool(arguments);
        QThread::msleep(600); // binding and the repaint
    }

    void keys(std::initializer_list<const char*> names)
    {
        QStringList arguments { QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("150") };
        for (const char* name : names)
            arguments << QLatin1String(name);
        xdotool(arguments);
        QThread::msleep(600);
    }

    // Opens the File menu and chooses its item at index (counted from 0, separators skipped).
    void fileMenu(int index)
    {
        click(kFileMenuX, kMenuY);
        for (int i = 0; i <= index; ++i)
            keys({ "Down" });
        keys({ "Return" });
    }

    // A screenshot once ready accepts one, or the last after 20 seconds; named for a look by eye.
    QImage screenshotWhen(const std::string& name, const std::function<bool(const QImage&)>& ready)
    {
        QImage shot;
        for (int attempt = 0; attempt < 40; ++attempt) {
            if (attempt > 0)
                QThread::msleep(500);
            shot = x.screenshot(shots / (name + ".png"));
            if (!shot.isNull() && ready(shot))
                break;
        }
        return shot;
    }

    // Waits until condition holds, for at most 20 seconds.
    static bool eventually(const std::function<bool()>& condition)
    {
        return lwtest::eventually(condition, std::chrono::seconds(20), std::chrono::milliseconds(500));
    }

    // The RMS level in dB of what the program plays for about half a second; -200 for silence.
    double playedDecibels(const std::string& name)
    {
        const std::string file = (scratch / (name + ".wav")).string();
        lwtest::commandOutput("jack_capture --daemon -d 1 --port 'Loopwright:out_*' -fn '" + file + "' 2>&1");
        const std::string stats = lwtest::commandOutput("sox '" + file + "' -n trim 0.3 0.5 stat 2>&1");
        std::smatch m;
        if (!std::regex_search(stats, m, std::regex(R"(RMS\s+amplitude:\s+([0-9.eE+-]+))")))
            return -200.0;
        const double rms = std::stod(m[1].str());
        return rms > 0 ? 20.0 * std::log10(rms) : -200.0;
    }

    lwtest::ScratchDir scratch;
    lwtest::JackServer jack;
    lwtest::VirtualDisplay x;
    QProcess program;
    QProcessEnvironment environment;
    fs::path loops;
    fs::path originals;
    fs::path shots;
};

TEST_F(ProgramJackEndToEnd, TagsPlaysSavesConvertsAndSavesAtQuit)
{
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(QStringLiteral(LW_LOOPWRIGHT), { QString::fromStdString(loops.string()) });
    ASSERT_TRUE(program.waitForStarted(5000));

    // Every file listed and selected; the output ports on the server.
    const QImage listed
        = screenshotWhen("1-listed", [](const QImage& s) { return selectedRows(s).size() == 4; });
    const auto rows = selectedRows(listed);
    ASSERT_EQ(rows.size(), 4u);
    ASSERT_TRUE(eventually([] {
        return lwtest::commandOutput("jack_lsp 2>/dev/null || true").find("Loopwright:out_")
            != std::string::npos;
    })) << "the program's output ports did not appear";

    // The first loop alone: an author, then the key D (the Key menu's fourth item, after None, C
    // and C#), then play and stop.
    click(kClickX, rows[0].centre());
    const QImage alpha = screenshotWhen(
        "2-alpha", [&](const QImage& s) { return selectedRows(s).size() == 1 && textFields(s).size() == 6; });
    const auto fields = textFields(alpha);
    ASSERT_EQ(fields.size(), 6u);
    click(kFieldX, fields[1].centre());
    xdotool({ "type", "--delay", "40", "Zed Author" });
    // Confirmed; then the list has the focus again, so space is the window's key, not text.
    keys({ "Return" });
    click(kClickX, rows[0].centre());
    click(kKeyMenuX, kMenuY);
    keys({ "Down", "Down", "Down", "Down", "Return" });
    x.screenshot(shots / "3-tagged.png");

    keys({ "space" });
    EXPECT_GT(playedDecibels("playing"), -40.0);
    click(kStopX, kTransportY);
    EXPECT_LT(playedDecibels("stopped"), -80.0);

    keys({ "ctrl+s" });
    const std::string alphaPath = (loops / "Alpha.aif").string();
    EXPECT_TRUE(eventually([&] { return savedTags(alphaPath).author == "Zed Author"; }));
    x.screenshot(shots / "4-saved.png");

    // Ctrl+T switches the preview to the file's key (the D just saved) and back to the user's.
    const auto playbackKey
        = [&](const char* name) { return x.screenshot(shots / name).copy(kPlaybackKeyBand); };
    const QImage usersKey = playbackKey("4a-users-key.png");
    keys({ "ctrl+t" });
    EXPECT_NE(playbackKey("4b-files-key.png"), usersKey);
    keys({ "ctrl+t" });
    EXPECT_EQ(playbackKey("4c-users-key-again.png"), usersKey);

    // The two WAV files (their batch boxes ticked), the genre after None; Save All and the
    // prompt: "the same for the other WAV files", "Edit the AIFF File".
    click(kClickX, rows[2].centre());
    click(kClickX, rows[3].centre(), "shift");
    screenshotWhen("5-wavs", [](const QImage& s) { return selectedRows(s).size() == 2; });
    click(kFieldX, kGenreY);
    keys({ "Down", "Return" });
    x.screenshot(shots / "6-genre.png");
    fileMenu(3);
    QThread::msleep(1000);
    x.screenshot(shots / "7-prompt.png");
    keys({ "space", "Tab", "Tab", "Tab", "space" });
    const fs::path converted = loops / "Converted to AIFF";
    EXPECT_TRUE(eventually([&] {
        return fs::exists(converted / "Delta.aiff") && fs::exists(converted / "Gamma.aiff")
            && savedTags((converted / "Gamma.aiff").string()).genre == "Rock/Blues";
    }));
    x.screenshot(shots / "8-converted.png");

    // One more edit, left unsaved; quitting asks, and "Save" (the default button) saves it.
    click(kClickX, rows[0].centre());
    const QImage again = screenshotWhen(
        "9-again", [&](const QImage& s) { return selectedRows(s).size() == 1 && textFields(s).size() == 6; });
    ASSERT_EQ(textFields(again).size(), 6u);
    click(kFieldX, textFields(again)[2].centre());
    // Quit while the field is still being typed in: the typed text counts as an edit.
    xdotool({ "type", "--delay", "40", "Zed Rights" });
    keys({ "ctrl+q" });
    QThread::msleep(1000);
    x.screenshot(shots / "10-quit-prompt.png");
    keys({ "Return" });
    ASSERT_TRUE(program.waitForFinished(30000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);

    // The loop: author, copyright and key saved, the audio untouched; the other loop untouched.
    const SavedTags alphaTags = savedTags(alphaPath);
    EXPECT_EQ(alphaTags.author, "Zed Author");
    EXPECT_EQ(alphaTags.copyright, "Zed Rights");
    EXPECT_EQ(alphaTags.rootNote, 50); // D
    EXPECT_TRUE(sameAudio(alphaPath, (originals / "Alpha.aif").string()));
    EXPECT_TRUE(sameBytes((loops / "Beta.aif").string(), (originals / "Beta.aif").string()));
    // The WAV files stay as they were; their AIFF files carry the genre and the same audio.
    for (const char* name : { "Delta", "Gamma" }) {
        const std::string wav = std::string(name) + ".wav";
        const std::string aiff = (converted / (std::string(name) + ".aiff")).string();
        EXPECT_TRUE(sameBytes((loops / wav).string(), (originals / wav).string())) << wav;
        EXPECT_EQ(savedTags(aiff).genre, "Rock/Blues") << aiff;
        EXPECT_TRUE(sameAudio(aiff, (originals / wav).string())) << aiff;
    }

    // What outside readers see.
    if (installed("sndfile-info")) {
        const std::string info = lwtest::commandOutput("sndfile-info '" + alphaPath + "' 2>&1");
        for (const char* chunk : { "AUTH", "(c) ", "basc" })
            EXPECT_NE(info.find(chunk), std::string::npos) << chunk << " in\n" << info;
    } else {
        std::printf("sndfile-info is not installed: its check is skipped\n");
    }
    if (installed("exiftool")) {
        const std::string tags = lwtest::commandOutput("exiftool -a -G1 '" + alphaPath + "' 2>&1");
        EXPECT_NE(tags.find("Zed Author"), std::string::npos) << tags;
        EXPECT_NE(tags.find("Zed Rights"), std::string::npos) << tags;
    } else {
        std::printf("exiftool is not installed: its check is skipped\n");
    }
}

// A transient marker dragged with the mouse moves that transient alone, in the saved file too.
TEST_F(ProgramJackEndToEnd, DraggingATransientMarkerMovesThatTransientInTheSavedFile)
{
    // Four plucks, made a loop in the window: its transients are detected and shown as markers.
    const fs::path folder = scratch / "Plucks";
    fs::create_directories(folder);
    const std::string path = (folder / "Pluck.aif").string();
    lwtest::commandOutput("sox -n -r 44100 -c 2 -b 16 '" + path + "' synth 0.5 pluck A3 repeat 3 2>&1");
    const std::string original = (scratch / "Pluck-original.aif").string();
    fs::copy_file(path, original);
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(QStringLiteral(LW_LOOPWRIGHT), { QString::fromStdString(folder.string()) });
    ASSERT_TRUE(program.waitForStarted(5000));
    const QImage listed
        = screenshotWhen("d1-listed", [](const QImage& s) { return selectedRows(s).size() == 1; });
    ASSERT_EQ(selectedRows(listed).size(), 1u);
    click(kClickX, selectedRows(listed)[0].centre());
    click(kLoopTypeX, kLoopTypeY);
    keys({ "ctrl+s" });
    std::vector<std::uint32_t> before;
    ASSERT_TRUE(eventually([&] { return (before = savedTransients(path)).size() >= 4; }));
    const QImage shown = screenshotWhen(
        "d2-markers", [&](const QImage& s) { return transientMarkers(s).size() == before.size(); });
    const std::vector<int> markers = transientMarkers(shown);
    ASSERT_EQ(markers.size(), before.size());

    // Frames per pixel from the outermost markers; the third marker goes a third of the way to the
    // fourth.
    const double framesPerPixel = double(before.back() - before.front()) / (markers.back() - markers.front());
    const int from = markers[2];
    const int to = from + (markers[3] - markers[2]) / 3;
    xdotool({ "mousemove", QString::number(from), QString::number(kMarkerRowY), "sleep", "0.2", "mousedown",
        "1", "mousemove", QString::number((from + to) / 2), QString::number(kMarkerRowY), "sleep", "0.2",
        "mousemove", QString::number(to), QString::number(kMarkerRowY), "sleep", "0.2", "mouseup", "1" });
    QThread::msleep(600);
    x.screenshot(shots / "d3-dragged.png");
    keys({ "ctrl+s" });
    std::vector<std::uint32_t> after;
    ASSERT_TRUE(eventually([&] { return (after = savedTransients(path)) != before; }));

    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < before.size(); ++i) {
        if (i == 2)
            EXPECT_NEAR(double(after[i]), before[i] + (to - from) * framesPerPixel, 3 * framesPerPixel);
        else
            EXPECT_EQ(after[i], before[i]) << i;
    }
    EXPECT_TRUE(sameAudio(path, original));
}

} // namespace
