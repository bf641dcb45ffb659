// Progress tasks: when the sheet appears, weighted subtasks, cancel, the plain functions, and
// waiting on the main thread while it runs a nested modal loop.

#include "LongRunningTask.h"

#include <Eventually.h>
#include <Foundation/Exception.h>
#include <Tessakit/DEZedProgressIndicator.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <thread>

using namespace std::chrono_literals;

namespace
{

// Plays a worker thread that reports progress against a main thread that shows it. The worker
// begins a task, sets fractions and calls runModalSession, while the main thread keeps its event
// loop turning, through spinUntil or a nested loop, so that the sheet can appear and be clicked.
// The plain functions take no task and act on the one registered for the calling thread, which is
// why the tests of that registration run on a fresh thread.
QApplication& app()
{
    static int argc = 1;
    static char name[] = "progress-tests";
    static char* argv[] = { name, nullptr };
    static QApplication* a = new QApplication(argc, argv);
    return *a;
}

// Call it from the main thread: it handles that thread's events between checks of the condition.
// Simply joining the worker would stop the events that the sheet depends on. A timeout answers
// false, so callers must check the result.
bool spinUntil(const std::function<bool()>& done, int timeoutMs = 5000)
{
    return lwtest::eventuallyPumping([] { QCoreApplication::processEvents(QEventLoop::AllEvents, 5); }, done,
        std::chrono::milliseconds(timeoutMs), 1ms);
}

// Runs a worker that reports the fraction `early` at first, crosses the 0.25 s mark, then keeps
// calling runModalSession for `total`; answers whether the sheet was ever up.
bool sheetShown(QWidget* host, float early, std::chrono::milliseconds total)
{
    // Shared by both threads, hence atomic. Only the worker writes them, so the separate read and
    // write of shown further down lose nothing.
    std::atomic<bool> shown { false }, done { false };
    std::thread worker([&] {
        auto task = LongRunningTask::taskWithMessage(QStringLiteral("Working"), host);
        task->begin();
        task->setFractionComplete(early);
        const auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < total) {
            task->runModalSession();
            // Once true it stays true, so a sheet that was up for only part of the run still
            // counts.
            shown = shown || task->showingSheet();
            std::this_thread::sleep_for(5ms);
        }
        task->end();
        done = true;
    });
    // An EXPECT, so that a timeout still reaches the join; destroying a thread that can still be
    // joined would end the process.
    EXPECT_TRUE(spinUntil([&] { return done.load(); }));
    worker.join();
    return shown;
}

} // namespace

TEST(LongRunningTask, SheetOnlyForSlowWorkThatIsNotFarAlong)
{
    app();
    QWidget host;
    host.show();
    // Both conditions must hold: more than 0.25 s gone and a fraction below 0.2. The first row
    // ends too early, the second is too far along, and the third shows that exactly 0.2 already
    // counts as far enough. Only the last row meets both.
    struct Case {
        const char* name;
        float early;
        std::chrono::milliseconds total;
        bool shown;
    } cases[] = {
        { "0.2 s of work", 0.0f, 200ms, false },
        { "30 % done after 0.3 s", 0.3f, 450ms, false },
        { "exactly at the minimum", 0.2f, 400ms, false },
        { "10 % done, still running after 1 s", 0.1f, 1000ms, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sheetShown(&host, c.early, c.total), c.shown);
    }
}

TEST(LongRunningTask, WeightedSubtasksAddUp)
{
    auto task = LongRunningTask::taskWithMessage(QStringLiteral("Sum"), nullptr);
    task->setAllowUI(false);
    task->begin();
    task->setSubtaskWeight(0.3f);
    task->beginSubtask();
    task->setFractionComplete(0.5f);
    // Half of a subtask that weighs 0.3 adds 0.3 * 0.5 = 0.15 to the whole.
    EXPECT_FLOAT_EQ(task->fractionComplete(), 0.15f);
    task->beginSubtask();
    task->setFractionComplete(0.9f); // depth 2: ignored
    task->setSubtaskWeight(0.9f); // inside a subtask: ignored
    // Closes only the inner level, so the outer subtask stays open and the fraction stays at 0.15.
    task->endSubtask();
    EXPECT_FLOAT_EQ(task->fractionComplete(), 0.15f);
    task->endSubtask();
    // Ending the subtask credits its full weight, although the last fraction reported in it was
    // 0.5.
    EXPECT_FLOAT_EQ(task->fractionComplete(), 0.3f);
    task->setSubtaskWeight(0.7f);
    task->beginSubtask();
    task->setFractionComplete(0.5f);
    // The finished 0.3 plus half of the new weight: 0.3 + 0.7 * 0.5 = 0.65.
    EXPECT_FLOAT_EQ(task->fractionComplete(), 0.65f);
    task->endSubtask();
    EXPECT_FLOAT_EQ(task->fractionComplete(), 1.0f);
    task->endSubtask(); // unbalanced: no change
    EXPECT_FLOAT_EQ(task->fractionComplete(), 1.0f);
    task->runModalSession(); // without UI: never a sheet
    EXPECT_FALSE(task->showingSheet());
    task->end();
}

TEST(LongRunningTask, CancelFromThePanelReachesTheWorker)
{
    app();
    QWidget host;
    host.resize(500, 300);
    host.show();
    std::atomic<bool> sawCancel { false }, done { false }, sheetUp { false };
    std::atomic<bool> indeterminate { false };
    std::thread worker([&] {
        auto task = LongRunningTask::taskWithMessage(QStringLiteral("Scanning effects"), &host);
        task->begin();
        task->setFractionComplete(-1.0f); // unknown length
        const auto start = std::chrono::steady_clock::now();
        // The limit of 5 s lets the worker finish even if the click never comes; sawCancel then
        // stays false and the test fails instead of hanging.
        while (!LongRunningTaskIsCancelled() && std::chrono::steady_clock::now() - start < 5s) {
            LongRunningTaskRunModalSession();
            sheetUp = sheetUp || task->showingSheet();
            std::this_thread::sleep_for(5ms);
        }
        sawCancel = LongRunningTaskIsCancelled();
        task->end();
        done = true;
    });
    QPushButton* cancel = nullptr;
    // The sheet is reported by the worker, but the button is looked up here, so the wait needs
    // both before anything is clicked.
    ASSERT_TRUE(spinUntil([&] {
        cancel = host.findChild<QPushButton*>(QStringLiteral("cancelButton"));
        return sheetUp && cancel && cancel->isVisible();
    }));
    auto* bar = host.findChild<DEZedProgressIndicator*>();
    ASSERT_TRUE(bar);
    // Waits instead of checking at once, because the unknown length may reach the bar later than
    // the sheet appears.
    ASSERT_TRUE(spinUntil([&] { return bar->isIndeterminate(); }));
    EXPECT_EQ(host.findChild<QLabel*>(QStringLiteral("message"))->text(), QStringLiteral("Scanning effects"));
    cancel->click();
    ASSERT_TRUE(spinUntil([&] { return done.load(); }));
    worker.join();
    EXPECT_TRUE(sawCancel);
    // Handles events that were still queued when the worker reported done, such as the closing of
    // the panel.
    QCoreApplication::processEvents();
    auto* panel = host.findChild<QDialog*>();
    // A deleted panel and a hidden one both count as closed.
    EXPECT_TRUE(!panel || !panel->isVisible());
}

TEST(LongRunningTask, WorkerWaitingForTheMainThreadInsideANestedModalLoop)
{
    app();
    std::atomic<bool> done { false };
    QEventLoop nested; // as a modal dialog's exec() runs one
    std::thread worker([&] {
        auto task = LongRunningTask::taskWithMessage(QStringLiteral("Exporting"), nullptr);
        task->setAllowCancel(false);
        task->begin();
        // Passes the 0.25 s mark with no progress reported, so the first runModalSession already
        // meets the conditions for a sheet while the nested loop is running.
        std::this_thread::sleep_for(300ms);
        for (int i = 0; i < 20; ++i) {
            task->setFractionComplete(0.05f * i);
            task->runModalSession();
            std::this_thread::sleep_for(10ms);
        }
        task->end();
        done = true;
        // Queued, so quit runs on the main thread from inside the nested loop. A quit before exec
        // had started would have no effect.
        QMetaObject::invokeMethod(
            &nested, [&] { nested.quit(); }, Qt::QueuedConnection);
    });
    // Ends the loop after 10 s if the worker never gets through, and the check of done then fails.
    QTimer::singleShot(10000, &nested, [&] { nested.quit(); });
    nested.exec();
    EXPECT_TRUE(done);
    worker.join();
}

TEST(LongRunningTask, PlainFunctionsWithoutATaskDoNothing)
{
    std::thread([] {
        // False tells the caller that no subtask was opened.
        EXPECT_FALSE(LongRunningTaskBeginSubtask());
        LongRunningTaskEndSubtask();
        LongRunningTaskSetSubtaskWeight(0.5f);
        LongRunningTaskSetFractionComplete(0.5f);
        LongRunningTaskRunModalSession();
        EXPECT_FALSE(LongRunningTaskIsCancelled());
        EXPECT_EQ(LongRunningTaskMovieProgressProc(nullptr, 1, 0, 0x8000, 0), 0);
        EXPECT_FALSE(LongRunningTask::currentLongRunningTask());
    }).join();
}

TEST(LongRunningTask, MovieProgressSetsTheFractionAndIgnoresCancel)
{
    std::thread([] {
        auto task = LongRunningTask::taskWithMessage(QStringLiteral("Movie"), nullptr);
        task->setAllowUI(false);
        task->begin();
        EXPECT_EQ(LongRunningTask::currentLongRunningTask(), task);
        // The fraction is 16.16 fixed point: 0x8000 / 0x10000 = 0.5.
        EXPECT_EQ(LongRunningTaskMovieProgressProc(nullptr, 1, 0, 0x8000, 0), 0);
        EXPECT_FLOAT_EQ(task->fractionComplete(), 0.5f);
        EXPECT_EQ(LongRunningTaskMovieProgressProc(nullptr, 0, 0, 0x10000, 0), 0); // other message
        // The call before passed 0x10000, which is 1.0, so an unchanged 0.5 shows that this
        // message does not set the fraction.
        EXPECT_FLOAT_EQ(task->fractionComplete(), 0.5f);
        task->cancel();
        // Still 0 after the cancel: the movie operation is not told to stop, and code that wants
        // to stop has to ask LongRunningTaskIsCancelled itself.
        EXPECT_EQ(LongRunningTaskMovieProgressProc(nullptr, 1, 0, 0x4000, 0), 0);
        EXPECT_TRUE(LongRunningTaskIsCancelled());
        // A second task on the thread replaces the first; releasing it unregisters it.
        auto second = LongRunningTask::taskWithMessage(QStringLiteral("Second"), nullptr);
        EXPECT_EQ(LongRunningTask::currentLongRunningTask(), second);
        second.reset();
        // The first task is still alive here but does not become current again, so the thread has
        // none until another task is made.
        EXPECT_FALSE(LongRunningTask::currentLongRunningTask());
    }).join();
}

TEST(LongRunningTask, SecondExceptionReportIsAnAssertionFailure)
{
    auto task = LongRunningTask::taskWithMessage(QStringLiteral("x"), nullptr);
    task->setExceptionThrown();
    // The first report is accepted and only the repeat throws, so code that handles an exception
    // must report it once per task.
    EXPECT_THROW(task->setExceptionThrown(), Foundation::Exception);
}
