#pragma once
// What the program asks about the state of its windows before it lets an outside party (a
// control surface) act: a modal window, a sheet on a window, whether the program is active.
// Any thread: off the main thread the answers are the ones the main thread last saw.

#include <QString>

#include <optional>

namespace AppKit
{

// Posted through Foundation::NotificationCenter::defaultCenter() with the top-level QWidget as the
// sender when a window becomes the active one, once postWindowNotifications() has run.
extern const QString NSWindowDidBecomeKeyNotification;

// [NSApp modalWindow] != nil: an application-modal or window-modal widget is up.
bool isModalWindowUp();
// A sheet (a ModalSession with a host window) is up.
bool isSheetUp();
// The program is the active application.
bool isApplicationActive();
// Replaces the window system's answer (tests; the offscreen platform never activates); nullopt
// gives it back.
void setApplicationActiveOverride(std::optional<bool> active);

// A key-down of the Enter key (key code 76, character 0x03, no modifiers) queued at the end of
// the main event loop for the focus widget (else the active window); dropped when there is none.
void postEnterKeyDown();

namespace detail
{
// ModalSession's bookkeeping of its sheet.
void sheetBegan();
void sheetEnded();
} // namespace detail

} // namespace AppKit
