/*
 * Keeps a worker thread's progress and cancel state, and shows a modal panel when the work is
 * slow. A table from thread ids to tasks lets the plain functions at the end find the caller's
 * task, and they do nothing when it has none. After begin, repeated runModalSession calls decide
 * once about the panel, then send updates to the main thread and wait for them. end, cancel and
 * the destructor share cleanup, which closes a started session and clears the decision.
 */
#include "LongRunningTask.h"

#include "ui_LongRunningTask.h"

#include <AppKit/ModalSession.h>
#include <Foundation/AssertionHandler.h>
#include <Foundation/MainThread.h>
#include <Tessakit/DEZedProgressIndicator.h>

#include <QDialog>

#include <map>

namespace
{

using namespace std::chrono_literals;

constexpr auto kPanelDelay = 250ms;
constexpr auto kUpdateInterval = 50ms;

// The raw pointer lets a dying task recognise its own entry, because its weak pointer has already
// expired by then. The table does not keep a task alive.
struct Registration {
    LongRunningTask* task;
    std::weak_ptr<LongRunningTask> weak;
};

std::mutex& classLock()
{
    static std::mutex m;
    return m;
}

std::map<std::thread::id, Registration>& tasksByThread()
{
    static std::map<std::thread::id, Registration> m;
    return m;
}

} // namespace

std::shared_ptr<LongRunningTask> LongRunningTask::taskWithMessage(const QString& message, QWidget* hostWindow)
{
    auto task = std::make_shared<LongRunningTask>(Token {}, message, hostWindow);
    std::lock_guard lock(classLock());
    // Overwrites the thread's earlier entry. When the older task dies later, it finds no entry
    // with its own address and leaves the newer one alone.
    tasksByThread()[std::this_thread::get_id()] = { task.get(), task };
    return task;
}

std::shared_ptr<LongRunningTask> LongRunningTask::currentLongRunningTask()
{
    return longRunningTaskForThread(std::this_thread::get_id());
}

std::shared_ptr<LongRunningTask> LongRunningTask::longRunningTaskForThread(std::thread::id thread)
{
    std::lock_guard lock(classLock());
    auto it = tasksByThread().find(thread);
    // Null also when the last owner has let go but the destructor has not yet erased the entry.
    return it == tasksByThread().end() ? nullptr : it->second.weak.lock();
}

LongRunningTask::LongRunningTask(Token, const QString& message, QWidget* hostWindow)
    : m_hostWindow(hostWindow)
    , m_message(message)
{
}

LongRunningTask::~LongRunningTask()
{
    {
        std::lock_guard lock(classLock());
        auto& map = tasksByThread();
        for (auto it = map.begin(); it != map.end(); ++it) {
            if (it->second.task == this) {
                map.erase(it);
                break;
            }
        }
    }
    cleanup();
    // Widgets die on the main thread; nothing here waits for that.
    if (m_panel || m_session) {
        // Shared pointers keep the closure copyable. The session goes before the panel it was
        // built on, and the guarded pointer is null if the panel has already been destroyed, so it
        // is not deleted twice.
        Foundation::runOnMainThread(
            [panel = m_panel, session = std::shared_ptr<AppKit::ModalSession>(std::move(m_session)),
                ui = std::shared_ptr<Ui::LongRunningTask>(std::move(m_ui))]() mutable {
                session.reset();
                if (panel)
                    delete panel.data();
            },
            false);
    }
}

void LongRunningTask::begin()
{
    {
        std::lock_guard lock(m_lock);
        m_subtaskStackCount = 0;
    }
    std::lock_guard lock(m_sessionLock);
    // Without UI the decision counts as taken with no session started, so runModalSession returns
    // before any panel work.
    if (m_allowUI)
        m_taskBeginDate = Clock::now();
    else
        m_determinedDialogStatus = true;
}

void LongRunningTask::end()
{
    cleanup();
}

void LongRunningTask::beginSubtask()
{
    std::lock_guard lock(m_lock);
    ++m_subtaskStackCount;
}

void LongRunningTask::endSubtask()
{
    std::lock_guard lock(m_lock);
    if (m_subtaskStackCount <= 0)
        return; // unbalanced: nothing open to end
    // Closing the outermost subtask credits its whole weight, whatever fraction it reported: 0.2
    // done and a weight of 0.5 give 0.7.
    if (--m_subtaskStackCount == 0)
        m_fractionComplete += m_subtaskWeight;
}

void LongRunningTask::setSubtaskWeight(float weight)
{
    std::lock_guard lock(m_lock);
    if (m_subtaskStackCount == 0)
        m_subtaskWeight = weight;
}

bool LongRunningTask::haveSubtask() const
{
    std::lock_guard lock(m_lock);
    return m_subtaskStackCount > 0;
}

void LongRunningTask::setFractionComplete(float fraction)
{
    std::lock_guard lock(m_lock);
    if (m_subtaskStackCount == 0)
        m_fractionComplete = fraction;
    else if (m_subtaskStackCount == 1)
        m_subtaskFractionComplete = fraction;
}

float LongRunningTask::fractionComplete() const
{
    std::lock_guard lock(m_lock);
    // With 0.2 done and a subtask of weight 0.5 half finished, this gives 0.2 + 0.5 * 0.5 = 0.45.
    return m_fractionComplete
        + (m_subtaskStackCount > 0 ? m_subtaskFractionComplete * m_subtaskWeight : 0.0f);
}

bool LongRunningTask::isCancelled() const
{
    std::lock_guard lock(m_lock);
    return m_cancelled;
}

void LongRunningTask::cancel()
{
    {
        std::lock_guard lock(m_lock);
        m_cancelled = true;
    }
    // m_lock is released first, since cleanup may wait for the main thread, where panel updates
    // take that lock. With the begin date cleared, later runModalSession calls return early.
    cleanup();
}

void LongRunningTask::runModalSession()
{
    const auto now = Clock::now();
    auto self = std::static_pointer_cast<LongRunningTask>(shared_from_this());
    bool show = false;
    {
        std::lock_guard lock(m_sessionLock);
        // The first call more than 250 ms after begin settles the matter for this run. With the
        // default limit of 0.2, a task at 0.1 gets the panel and one at 0.2 does not; an unknown,
        // negative fraction falls below that limit too.
        if (!m_determinedDialogStatus) {
            if (!m_taskBeginDate || now - *m_taskBeginDate <= kPanelDelay)
                return;
            m_determinedDialogStatus = true;
            // This takes m_lock inside m_sessionLock; no method here nests them the other way
            // round, which could deadlock.
            show = fractionComplete() < m_minFractionCompleteToAvoidDialog;
        }
    }
    // Never hold a lock while waiting for the main thread: its cleanup takes the same lock.
    if (show)
        Foundation::runOnMainThread([self] { self->showProgressPanel(); }, true);
    {
        std::lock_guard lock(m_sessionLock);
        if (!m_sessionStarted)
            return;
        if (m_lastUpdateDate && now - *m_lastUpdateDate <= kUpdateInterval)
            return;
        m_lastUpdateDate = now;
    }
    Foundation::runOnMainThread([self] { self->updatePanelAndRunModalSession(); }, true);
}

void LongRunningTask::setMessage(const QString& message)
{
    std::lock_guard lock(m_messageLock);
    m_message = message;
}

QString LongRunningTask::message() const
{
    std::lock_guard lock(m_messageLock);
    return m_message;
}

// Must come before end, because cleanupOnMainThread reads the flag to choose between hiding the
// panel and ending the session.
void LongRunningTask::setExceptionThrown()
{
    LWParameterAssert(!m_exceptionThrown);
    m_exceptionThrown = true;
}

void LongRunningTask::cleanup()
{
    // A plain this is enough because the call waits. The destructor also comes here, where
    // shared_from_this would throw.
    if (m_sessionStarted)
        Foundation::runOnMainThread([this] { cleanupOnMainThread(); }, true);
    std::lock_guard lock(m_sessionLock);
    m_taskBeginDate.reset();
    m_lastUpdateDate.reset();
    m_determinedDialogStatus = false;
}

void LongRunningTask::showProgressPanel()
{
    if (!m_panel) {
        m_panel = new QDialog;
        m_ui = std::make_unique<Ui::LongRunningTask>();
        m_ui->setupUi(m_panel);
        m_ui->progressBar->setUsesThreadedAnimation(false);
        // The panel must not keep its task alive, so it holds a weak pointer and a click after the
        // task has gone does nothing.
        std::weak_ptr<LongRunningTask> weak = std::static_pointer_cast<LongRunningTask>(shared_from_this());
        QObject::connect(m_ui->cancelButton, &QPushButton::clicked, m_panel, [weak] {
            if (auto self = weak.lock())
                self->cancel();
        });
    }
    m_ui->cancelButton->setVisible(m_allowCancel);
    updatePanelContents();
    m_session = std::make_unique<AppKit::ModalSession>(m_panel, m_hostWindow, [this](int) { sheetDidEnd(); });
    m_sessionStarted = true;
}

void LongRunningTask::updatePanelContents()
{
    if (!m_ui)
        return;
    m_ui->message->setText(message());
    const float fraction = fractionComplete();
    DEZedProgressIndicator* bar = m_ui->progressBar;
    if (fraction < 0.0f) {
        bar->setIndeterminate(true);
        bar->startAnimation();
    } else {
        bar->setIndeterminate(false);
        bar->stopAnimation();
        bar->setDoubleValue(fraction);
    }
}

void LongRunningTask::updatePanelAndRunModalSession()
{
    updatePanelContents();
    if (m_session && m_session->isRunning())
        m_session->runStep();
}

void LongRunningTask::cleanupOnMainThread()
{
    if (m_exceptionThrown) {
        if (m_panel)
            m_panel->hide();
        return;
    }
    if (m_session) {
        m_session->endModalSession();
        m_session->endSheet(0);
    }
}

// The only place that clears m_sessionStarted; from then on runModalSession stops updating and
// cleanup skips the main thread.
void LongRunningTask::sheetDidEnd()
{
    if (m_session)
        m_session->orderOut();
    m_sessionStarted = false;
}

bool LongRunningTaskBeginSubtask()
{
    auto task = LongRunningTask::currentLongRunningTask();
    if (task)
        task->beginSubtask();
    return task != nullptr;
}

void LongRunningTaskEndSubtask()
{
    if (auto task = LongRunningTask::currentLongRunningTask())
        task->endSubtask();
}

void LongRunningTaskSetSubtaskWeight(float weight)
{
    if (auto task = LongRunningTask::currentLongRunningTask())
        task->setSubtaskWeight(weight);
}

bool LongRunningTaskIsCancelled()
{
    auto task = LongRunningTask::currentLongRunningTask();
    return task && task->isCancelled();
}

void LongRunningTaskRunModalSession()
{
    if (auto task = LongRunningTask::currentLongRunningTask())
        task->runModalSession();
}

void LongRunningTaskSetFractionComplete(float fraction)
{
    if (auto task = LongRunningTask::currentLongRunningTask())
        task->setFractionComplete(fraction);
}

std::int16_t LongRunningTaskMovieProgressProc(
    void*, std::int16_t message, std::int16_t, std::int32_t percentDone, long)
{
    constexpr std::int16_t kMovieProgressUpdatePercent = 1;
    if (message == kMovieProgressUpdatePercent) {
        // percentDone is 16.16 fixed point: 65536 is complete and 32768 gives 0.5. Inside an open
        // subtask it fills only that subtask's share.
        LongRunningTaskSetFractionComplete(static_cast<float>(percentDone) * (1.0f / 65536.0f));
        LongRunningTaskRunModalSession();
    }
    return 0;
}
