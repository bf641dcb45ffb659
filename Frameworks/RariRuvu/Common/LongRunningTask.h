#pragma once
// Progress of a long operation, owned by the thread doing the work: a completion fraction over
// nested, weighted subtasks, a cancel flag, and a progress sheet that appears only when the
// work turns out to be slow (still under minFractionCompleteToAvoidDialog after 0.25 s).
//
// The working thread calls runModalSession as often as it likes; panel work runs on the main
// thread, which the worker waits for. The main thread must therefore never block waiting for a
// task's working thread. Core code reaches the current thread's task through the plain
// LongRunningTask… functions of LongRunningTaskFunctions.h.

#include "LongRunningTaskFunctions.h"

#include <Foundation/Object.h>

#include <QDialog>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace AppKit
{
class ModalSession;
}
namespace Ui
{
class LongRunningTask;
}

class LongRunningTask : public Foundation::Object
{
    struct Token {
    };

public:
    // A task for the calling thread (the working thread); it replaces the thread's earlier task.
    static std::shared_ptr<LongRunningTask> taskWithMessage(const QString& message, QWidget* hostWindow);
    static std::shared_ptr<LongRunningTask> currentLongRunningTask();
    static std::shared_ptr<LongRunningTask> longRunningTaskForThread(std::thread::id thread);

    LongRunningTask(Token, const QString& message, QWidget* hostWindow);
    ~LongRunningTask() override;

    void begin();
    void end();

    // Fractions and subtasks; callable from any thread.
    void beginSubtask();
    void endSubtask();
    // Only between top-level subtasks.
    void setSubtaskWeight(float weight);
    bool haveSubtask() const;
    // At depth 0 the whole task's fraction; at depth 1 the open subtask's; deeper: ignored.
    // Negative: unknown (the bar turns indeterminate).
    void setFractionComplete(float fraction);
    float fractionComplete() const;

    bool isCancelled() const;
    // The panel's cancel button; the working thread sees it through isCancelled.
    void cancel();

    // Working thread: decides on the panel after 0.25 s, then updates it at most every 0.05 s
    // and runs one step of its modal session.
    void runModalSession();

    void setMessage(const QString& message);
    QString message() const;
    QWidget* window() const { return m_hostWindow; }
    // Set before begin.
    void setAllowUI(bool allow) { m_allowUI = allow; }
    void setAllowCancel(bool allow) { m_allowCancel = allow; }
    void setMinFractionCompleteToAvoidDialog(float fraction)
    {
        m_minFractionCompleteToAvoidDialog = fraction;
    }
    float minFractionCompleteToAvoidDialog() const { return m_minFractionCompleteToAvoidDialog; }
    bool showingSheet() const { return m_sessionStarted; }
    // The operation ended by an exception: the panel is closed without ending its session.
    void setExceptionThrown();

private:
    using Clock = std::chrono::steady_clock;

    void cleanup();
    // Main thread.
    void showProgressPanel();
    void updatePanelContents();
    void updatePanelAndRunModalSession();
    void cleanupOnMainThread();
    void sheetDidEnd();

    QPointer<QWidget> m_hostWindow;
    QString m_message;
    mutable std::mutex m_messageLock;
    bool m_cancelled = false;
    bool m_allowUI = true;
    bool m_allowCancel = true;
    float m_fractionComplete = 0.0f;
    float m_subtaskFractionComplete = 0.0f;
    mutable std::mutex m_lock; // the fractions, depth, weight and cancel flag
    std::int32_t m_subtaskStackCount = 0;
    float m_subtaskWeight = 1.0f;
    float m_minFractionCompleteToAvoidDialog = 0.2f;
    mutable std::mutex m_sessionLock; // the dates and the decided flag (worker and main thread)
    std::optional<Clock::time_point> m_taskBeginDate;
    std::optional<Clock::time_point> m_lastUpdateDate;
    bool m_determinedDialogStatus = false;
    std::atomic<bool> m_sessionStarted { false };
    bool m_exceptionThrown = false;

    // Main thread only.
    QPointer<QDialog> m_panel; // may die with its host window
    std::unique_ptr<Ui::LongRunningTask> m_ui;
    std::unique_ptr<AppKit::ModalSession> m_session;
};
