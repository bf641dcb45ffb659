// Documents: window controllers, the edited mark in their windows, the default close answer and
// the recent-documents list.

#include <AppKit/Document.h>
#include <AppKit/DocumentController.h>
#include <CoreFoundation/CFPreferences.h>
#include <Foundation/UserDefaults.h>

#include <WidgetsTestApp.h>

#include <CoreFoundation/XDGFolders.h>

#include <QCoreApplication>
#include <QFile>
#include <QUrl>
#include <QWidget>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <vector>

using namespace AppKit;

// Checks what ties documents to their windows and to the stored preferences. A document sends its
// edited state to its window controllers, which mark their windows, while the recent files and
// window frames are kept in the user defaults. Those defaults and the shared document controller
// outlive a single test, so the tests that use them clear their entries before and after. The
// preferences' change count is read before and after a step to tell how many writes it caused.
TEST(Document, ChangeCountDrivesTheEditedMarkOfEveryWindow)
{
    lwtest::widgetsApp();
    auto document = std::make_shared<Document>();
    QWidget first, second;
    // Qt shows its modified mark at the [*] placeholder and warns when a window without one is
    // marked as modified.
    first.setWindowTitle(QStringLiteral("Loops[*]"));
    auto a = std::make_shared<WindowController>();
    auto b = std::make_shared<WindowController>();
    a->setWindow(&first);
    document->addWindowController(a);
    // This controller has no window yet, but it must still follow the edited state so that a later
    // window can take it over.
    document->addWindowController(b);
    EXPECT_EQ(a->document(), document);
    ASSERT_EQ(document->windowControllers().size(), 2u);

    // The count runs 1, 2, 1, 0, 1, 0, -1, and the document is edited whenever it isn't zero.
    // Clearing sets it to zero from wherever it stands.
    const struct {
        Document::ChangeKind change;
        bool edited;
    } steps[] = {
        { Document::ChangeDone, true }, { Document::ChangeDone, true }, { Document::ChangeUndone, true },
        { Document::ChangeUndone, false }, { Document::ChangeDone, true }, { Document::ChangeCleared, false },
        { Document::ChangeUndone, true }, // below zero is edited too: the saved state is ahead
    };
    for (const auto& step : steps) {
        document->updateChangeCount(step.change);
        EXPECT_EQ(document->isDocumentEdited(), step.edited);
        EXPECT_EQ(a->isDocumentEdited(), step.edited);
        EXPECT_EQ(b->isDocumentEdited(), step.edited);
        EXPECT_EQ(first.isWindowModified(), step.edited);
    }

    // A window given later takes the mark the controller shows.
    b->setWindow(&second);
    // The last step left the count at -1, so the new window must be marked at once, without
    // another change.
    EXPECT_TRUE(second.isWindowModified());
    EXPECT_EQ(document->displayName(), QStringLiteral("Untitled"));
}

TEST(Document, DefaultCloseAnswerKeepsAnEditedDocumentOpen)
{
    auto document = std::make_shared<Document>();
    std::vector<bool> answers;
    auto record = [&](Document& asked, bool shouldClose) {
        EXPECT_EQ(&asked, document.get());
        answers.push_back(shouldClose);
    };
    document->canCloseDocument(record);
    document->updateChangeCount(Document::ChangeDone);
    document->canCloseDocument(record);
    document->canCloseDocument({}); // no handler, no answer
    // Three calls give two answers. They are compared without running the event loop, so the
    // default answer has to come before canCloseDocument returns.
    EXPECT_EQ(answers, (std::vector<bool> { true, false }));
}

TEST(Document, ControllersOutlivingTheDocumentLoseIt)
{
    auto controller = std::make_shared<WindowController>();
    {
        auto document = std::make_shared<Document>();
        document->addWindowController(controller);
        EXPECT_EQ(controller->document(), document);
    }
    // The local pointer was the document's only owner in the test. A controller that owned its
    // document would have kept it alive here.
    EXPECT_EQ(controller->document(), nullptr);
}

TEST(DocumentController, RecentDocumentsKeepTheNewestLocalFilesOnceAndABatchWritesOnce)
{
    lwtest::widgetsApp();
    auto& controller = DocumentController::sharedDocumentController();
    controller.clearRecentDocuments();
    // The space in the name makes the stored form differ from the path, as the check for %20 below
    // shows.
    const auto file = [](int i) { return QUrl::fromLocalFile(QStringLiteral("/loops/%1 a.aif").arg(i)); };
    const auto recent = [&] {
        std::vector<QString> out;
        for (const QUrl& url : controller.recentDocumentURLs())
            out.push_back(url.toLocalFile());
        return out;
    };

    // Each note outside a batch is one write.
    UInt64 changes = _CFPreferencesGetChangeCount();
    controller.noteNewRecentDocumentURL(file(1));
    controller.noteNewRecentDocumentURL(file(2));
    controller.noteNewRecentDocumentURL(file(1)); // moves to the front, listed once
    controller.noteNewRecentDocumentURL(QUrl(QStringLiteral("https://example.org/x.aif")));
    // The scheme is file, but the URL names a host, so it isn't taken as a local file.
    controller.noteNewRecentDocumentURL(QUrl(QStringLiteral("file://elsewhere/x.aif")));
    // Five notes make three writes: the two refused URLs must not touch the preferences, while
    // moving a listed file to the front does.
    EXPECT_EQ(_CFPreferencesGetChangeCount() - changes, 3u);
    EXPECT_EQ(recent(), (std::vector<QString> { "/loops/1 a.aif", "/loops/2 a.aif" }));
    EXPECT_EQ(Foundation::UserDefaults::standardUserDefaults()
                  .objectForKey(DocumentController::RecentDocumentsKey)
                  .toStringList()
                  .value(0),
        QStringLiteral("file:///loops/1%20a.aif"));

    // A batch of many notes, nested batches included, is one write at its end; the newest ten stay.
    changes = _CFPreferencesGetChangeCount();
    {
        RecentDocumentsBatch outer;
        {
            // Closing this inner batch must not write, because the outer one is still open.
            RecentDocumentsBatch inner;
            for (int i = 3; i <= 14; ++i)
                controller.noteNewRecentDocumentURL(file(i));
        }
        // The list is current in memory before the batch has written anything.
        EXPECT_EQ(recent().front(), QStringLiteral("/loops/14 a.aif"));
        EXPECT_EQ(_CFPreferencesGetChangeCount(), changes);
    }
    EXPECT_EQ(_CFPreferencesGetChangeCount() - changes, 1u);
    const std::vector<QString> kept = recent();
    ASSERT_EQ(kept.size(), 10u);
    EXPECT_EQ(kept.front(), QStringLiteral("/loops/14 a.aif"));
    // Files 14 down to 5 make ten, so 3 and 4 fall off the end together with 1 and 2 from before
    // the batch.
    EXPECT_EQ(kept.back(), QStringLiteral("/loops/5 a.aif"));

    // A batch without notes writes nothing.
    changes = _CFPreferencesGetChangeCount();
    {
        RecentDocumentsBatch empty;
    }
    EXPECT_EQ(_CFPreferencesGetChangeCount(), changes);
    controller.clearRecentDocuments();
    EXPECT_TRUE(recent().empty());
}

// A window's frame is saved as it moves and resizes, reaches the disk when it hides, and comes
// back for the next controller with the same name; what cannot be a frame is ignored.
TEST(WindowController, TheFrameAutosaveKeepsTheWindowsFrameAcrossLaunches)
{
    lwtest::widgetsApp();
    auto& defaults = Foundation::UserDefaults::standardUserDefaults();
    const QString key = WindowController::frameAutosaveKey(QStringLiteral("MainWindow"));
    // The key is spelled out because frames already saved are found by it; another spelling would
    // lose them.
    EXPECT_EQ(key, QStringLiteral("NSWindow Frame MainWindow"));
    defaults.removeObjectForKey(key);
    {
        QWidget window;
        window.setGeometry(40, 50, 300, 200);
        WindowController controller;
        // Here the name comes before the window; further down the window comes first. Both orders
        // have to work.
        controller.setWindowFrameAutosaveName(QStringLiteral("MainWindow"));
        controller.setWindow(&window);
        EXPECT_EQ(window.geometry(), QRect(40, 50, 300, 200)) << "nothing saved yet";
        window.show();
        QCoreApplication::processEvents();
        window.hide();
        QCoreApplication::processEvents();
        // Showing and hiding is enough to save a frame, even if no move or resize followed.
        EXPECT_EQ(defaults.stringForKey(key), QStringLiteral("40 50 300 200")) << "a window that never moved";
        window.show();
        window.setGeometry(60, 70, 320, 240);
        QCoreApplication::processEvents();
        // The defaults already hold the new frame while the window is still visible; hiding it is
        // what brings the frame to disk.
        EXPECT_EQ(defaults.stringForKey(key), QStringLiteral("60 70 320 240"));
        window.hide();
        QCoreApplication::processEvents();
    }
    // The files are read directly, since asking the defaults would not show whether the value had
    // left memory.
    bool onDisk = false;
    for (const auto& entry :
        std::filesystem::directory_iterator(std::filesystem::path(xdg::configHome()) / "loopwright"))
        if (QFile file(QString::fromStdString(entry.path().string())); file.open(QIODevice::ReadOnly))
            onDisk = onDisk || file.readAll().contains("60 70 320 240");
    EXPECT_TRUE(onDisk) << "written when the window hides";

    QWidget window;
    window.setGeometry(10, 10, 100, 100);
    WindowController controller;
    controller.setWindow(&window);
    // Stored after the window was attached, so it is giving the name below that must restore the
    // frame.
    defaults.setObject(QStringLiteral("60 70 320 240"), key);
    controller.setWindowFrameAutosaveName(QStringLiteral("MainWindow"));
    EXPECT_EQ(window.geometry(), QRect(60, 70, 320, 240)) << "restored once the name is given";

    // A frame is exactly four whole numbers, x, y, width and height. A missing or extra number, a
    // zero width, words or an oversized width give the null rectangle instead of a partly read
    // one.
    const struct {
        const char* saved;
        QRect frame;
    } cases[] = {
        { "60 70 320 240", QRect(60, 70, 320, 240) },
        { "60 70 320", QRect() },
        { "60 70 0 240", QRect() },
        { "a b c d", QRect() },
        { "60 70 320 240 9", QRect() },
        { "1 1 99999999 5", QRect() },
    };
    for (const auto& c : cases)
        EXPECT_EQ(WindowController::frameFromAutosaveString(QString::fromLatin1(c.saved)), c.frame)
            << c.saved;

    // A frame on no screen leaves the window where it is.
    defaults.setObject(QStringLiteral("-60000 -60000 300 200"), key);
    // Giving the same name again reads the defaults again. The string is well formed this time, so
    // it is the position that must be refused.
    controller.setWindowFrameAutosaveName(QStringLiteral("MainWindow"));
    EXPECT_EQ(window.geometry(), QRect(60, 70, 320, 240));
    defaults.removeObjectForKey(key);
}
