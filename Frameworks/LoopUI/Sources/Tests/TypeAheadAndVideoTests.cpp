// Type-ahead over synthetic key events, and which files count as video (by name and Finder
// type only).

#include "LoopTypeAhead.h"
#include "VideoUtilities.h"

#include <AppKit/Event.h>
#include <CoreServices/FileRefs.h>
#include <Foundation/AssertionHandler.h>

#include <TestScratch.h>
#include <ToolOutput.h>

#include <WidgetsTestApp.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace
{
QApplication& app()
{
    QApplication& application = lwtest::widgetsApp();
    // processCharacter checks the type of the current event as well as taking a character, so key
    // events sent to a List have to be tracked as current.
    AppKit::trackCurrentEvents();
    return application;
}

// A list that forwards typed characters, as the program's lists do.
class List : public QWidget, public LoopTypeAheadDataSource
{
public:
    explicit List(QStringList items)
        : m_items(std::move(items))
    {
        typeAhead.setDataSource(this);
    }
    QStringList typeAheadItems() override { return m_items; }
    // Records the item's text rather than its index, once per call, so a repeated selection of the
    // same item shows up twice.
    void selectItemAtTypeAheadIndex(qsizetype index) override { selected << m_items[index]; }

    // Types one key at a time stamp (milliseconds).
    void type(char key, ulong milliseconds)
    {
        // The key code is counted from 'a', so only lowercase letters a to z give a matching one:
        // 'r' is 17 past 'a' and yields Qt::Key_R.
        QKeyEvent event(QEvent::KeyPress, Qt::Key_A + (key - 'a'), Qt::NoModifier, QString(QChar(key)));
        // The time stamp is set by hand, so pauses between keys are simulated without waiting.
        event.setTimestamp(milliseconds);
        // sendEvent delivers before it returns, so any selection is already in selected when
        // type() ends.
        QApplication::sendEvent(this, &event);
    }

    LoopTypeAhead typeAhead;
    QStringList selected;

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        for (const QChar c : event->text())
            typeAhead.processCharacter(c);
    }

private:
    QStringList m_items;
};
} // namespace

TEST(LoopTypeAhead, QuickKeysExtendTheSearchAndSlowOnesStartOver)
{
    app();
    const QStringList instruments = { QStringLiteral("Bass"), QStringLiteral("Brass"),
        QStringLiteral("Drums"), QStringLiteral("Strings") };
    // Keys 400 ms apart join into "br" and reach Brass; 600 ms apart, the second key searches for
    // "r" alone. No instrument starts with r, so the next one in order, Strings, is selected.
    // Where nothing follows, as with Bass, Brass and Drums, there is no selection. Case is
    // ignored, so "d" and then "dr" both find the first of drums and DRUMS.
    struct Case {
        QStringList items;
        std::vector<std::pair<char, ulong>> keys;
        QStringList selected;
    } cases[] = {
        { instruments, { { 'b', 1000 }, { 'r', 1400 } },
            { QStringLiteral("Bass"), QStringLiteral("Brass") } },
        { instruments, { { 'b', 1000 }, { 'r', 1600 } },
            { QStringLiteral("Bass"), QStringLiteral("Strings") } },
        { { QStringLiteral("Bass"), QStringLiteral("Brass"), QStringLiteral("Drums") }, { { 'r', 1000 } },
            {} },
        { { QStringLiteral("Ant"), QStringLiteral("Dog") }, { { 'c', 1000 } }, { QStringLiteral("Dog") } },
        { { QStringLiteral("drums"), QStringLiteral("DRUMS") }, { { 'd', 1000 }, { 'r', 1100 } },
            { QStringLiteral("drums"), QStringLiteral("drums") } },
        { {}, { { 'a', 1000 } }, {} },
    };
    for (const Case& c : cases) {
        // A new list for each case keeps typed characters and selections from carrying over into
        // the next.
        List list(c.items);
        for (const auto& [key, time] : c.keys)
            list.type(key, time);
        EXPECT_EQ(list.selected, c.selected) << c.items.join(u',').toStdString();
    }
}

TEST(LoopTypeAhead, MissingDataSourceOrNonKeyEventFailsThePrecondition)
{
    app();
    QStringList failures;
    std::vector<const void*> objects;
    // The handler collects failures so that both calls can be examined together. It captures
    // locals by reference and must be removed before they go out of scope.
    Foundation::AssertionHandler::currentHandler().setMethodHandler(
        [&](const QString& method, const void* object, const QString&, int, const QString& description) {
            EXPECT_EQ(method, QStringLiteral("processCharacter"));
            objects.push_back(object);
            failures << description;
        });
    LoopTypeAhead orphan;
    // A valid key event is made current, so the missing data source is the only thing wrong with
    // this call.
    AppKit::Event key;
    key.type = AppKit::EventType::KeyDown;
    AppKit::setCurrentEvent(key);
    orphan.processCharacter(u'a');
    List list({ QStringLiteral("Bass") });
    AppKit::Event click;
    click.type = AppKit::EventType::LeftMouseDown;
    AppKit::setCurrentEvent(click);
    // Called directly, not through type(), because a key event sent to the list would replace the
    // mouse event as the current one.
    list.typeAhead.processCharacter(u'b');
    // Removed before the first ASSERT, which returns from the test on failure and would otherwise
    // leave the handler installed with dangling references.
    Foundation::AssertionHandler::currentHandler().setMethodHandler({});
    ASSERT_EQ(failures.size(), 2);
    EXPECT_EQ(objects, (std::vector<const void*> { &orphan, &list.typeAhead }));
    EXPECT_EQ(failures[0], QStringLiteral("Invalid parameter not satisfying: _dataSource"));
    EXPECT_TRUE(failures[1].startsWith(QStringLiteral("Invalid parameter not satisfying: keyEvent.type")));
    // 'b' would match Bass, so an empty selection shows that the failed precondition also stopped
    // the search.
    EXPECT_TRUE(list.selected.isEmpty());
}

TEST(VideoUtilities, VideoByNameOrFinderTypeWithoutReadingData)
{
    lwtest::ScratchDir scratch;
    const std::string dir = scratch.path().string();
    lwtest::commandOutput("ffmpeg -v error -f lavfi -i testsrc=d=1:s=160x120 '" + dir + "/t.mov'");
    lwtest::commandOutput("ffmpeg -v error -f lavfi -i testsrc=d=0.2 -target pal-dv '" + dir + "/t.dv'");
    lwtest::commandOutput("sox -n -r 44100 '" + dir + "/t.wav' synth 0.1 sine 440");
    // Both copies hold the same movie data under an extension that says nothing. Only typed.bin
    // gets a Finder type below, so the differing results for the two come from that type and not
    // from the contents.
    fs::copy_file(scratch / "t.mov", scratch / "renamed.bin");
    fs::copy_file(scratch / "t.mov", scratch / "typed.bin");
    std::ofstream(scratch / "text.mov") << "not a movie at all";
    // Finder info is 32 bytes with the file type in the first four; the rest stay zero.
    unsigned char info[32] = { 'd', 'v', 'c', '!' };
    attrlist list {};
    list.bitmapcount = ATTR_BIT_MAP_COUNT;
    list.commonattr = ATTR_CMN_FNDRINFO;
    // Stops the test if the file system refuses the attribute, since the typed.bin case depends on
    // it.
    ASSERT_EQ(setattrlist((scratch / "typed.bin").c_str(), &list, info, sizeof info, 0), 0);

    struct Case {
        const char* name;
        bool video;
    } cases[] = {
        { "t.mov", true }, { "t.dv", true }, { "t.wav", false }, { "text.mov", true }, // by its name alone
        { "renamed.bin", false }, { "typed.bin", true }, // by its Finder type
        { "missing.xyz", false }, { "missing.mp4", true }, // a known container for its name
    };
    for (const Case& c : cases)
        EXPECT_EQ(VideoUtilities::isAcceptableVideoFile(QString::fromStdString((scratch / c.name).string())),
            c.video)
            << c.name;
    const QStringList& types = VideoUtilities::knownVideoFileTypes();
    EXPECT_TRUE(types.contains(QStringLiteral("mov")));
    EXPECT_TRUE(types.contains(QStringLiteral("dv")));
    // Finder types stand in the same list as the extensions, told apart by their single quotes.
    EXPECT_TRUE(types.contains(QStringLiteral("'dvc!'")));
    // Compares addresses, not contents: both calls must return a reference to the same list.
    EXPECT_EQ(&types, &VideoUtilities::knownVideoFileTypes());
}
