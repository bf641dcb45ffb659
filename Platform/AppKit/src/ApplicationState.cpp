/*
 * Answers whether a modal window or a sheet is up and whether the application is active, and posts
 * an Enter key press. Qt's widget state may be read only on the main thread, so each answer given
 * there is also stored in an atomic, and other threads get the last stored one. Sheets are counted
 * by sheetBegan() and sheetEnded(), which must be called in pairs.
 */
#include <AppKit/ApplicationState.h>

#include <Foundation/MainThread.h>

#include <QApplication>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QWidget>

#include <atomic>

namespace AppKit
{

const QString NSWindowDidBecomeKeyNotification = QStringLiteral("NSWindowDidBecomeKeyNotification");

namespace
{

std::atomic<int> g_sheets { 0 };
std::atomic<bool> g_modalSeen { false };
std::atomic<bool> g_activeSeen { false };
// -1: none; 0 or 1: the override.
std::atomic<int> g_activeOverride { -1 };

bool haveWidgets()
{
    return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
}

} // namespace

bool isModalWindowUp()
{
    if (!haveWidgets())
        return false;
    // Another thread gets what the main thread saw when it last asked, and false if it has never
    // asked.
    if (!Foundation::isMainThread())
        return g_modalSeen.load(std::memory_order_acquire);
    const bool up = QApplication::activeModalWidget() != nullptr;
    g_modalSeen.store(up, std::memory_order_release);
    return up;
}

bool isSheetUp()
{
    return g_sheets.load(std::memory_order_acquire) > 0;
}

bool isApplicationActive()
{
    // The override comes before the other checks, so it holds on any thread and without a widget
    // application.
    const int forced = g_activeOverride.load(std::memory_order_acquire);
    if (forced >= 0)
        return forced == 1;
    if (!haveWidgets())
        return false;
    if (!Foundation::isMainThread())
        return g_activeSeen.load(std::memory_order_acquire);
    const bool active = QGuiApplication::applicationState() == Qt::ApplicationActive;
    g_activeSeen.store(active, std::memory_order_release);
    return active;
}

void setApplicationActiveOverride(std::optional<bool> active)
{
    g_activeOverride.store(active ? int(*active) : -1, std::memory_order_release);
}

void postEnterKeyDown()
{
    Foundation::runOnMainThread(
        [] {
            // The target is looked up when the block runs, not when the key press was requested.
            QWidget* target = QApplication::focusWidget();
            if (!target)
                target = QApplication::activeWindow();
            if (!target)
                return;
            QCoreApplication::postEvent(target,
                new QKeyEvent(
                    QEvent::KeyPress, Qt::Key_Enter, Qt::NoModifier, 0, 76, 0, QString(QChar(0x03))));
        },
        false);
}

namespace detail
{

void sheetBegan()
{
    // A count and not a flag: with two sheets up, ending one leaves 1, and isSheetUp() stays true.
    g_sheets.fetch_add(1, std::memory_order_acq_rel);
}

void sheetEnded()
{
    g_sheets.fetch_sub(1, std::memory_order_acq_rel);
}

} // namespace detail

} // namespace AppKit
