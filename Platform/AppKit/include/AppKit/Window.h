#pragma once
// Window frames and the window notifications. A window is a top-level QWidget; its frame is its
// outer rectangle in global coordinates, chrome included. Qt's y grows downward, so a frame that
// keeps its origin keeps its top-left corner. Main thread only.

#include <QRectF>
#include <QString>

class QWidget;

namespace AppKit
{

// Posted through Foundation::NotificationCenter::defaultCenter() with the top-level QWidget as the
// sender, once postWindowNotifications() has run.
extern const QString NSWindowWillCloseNotification; // a close request reached the window
extern const QString NSWindowDidMoveNotification;
extern const QString NSWindowDidUpdateNotification; // the window was shown or repainted
extern const QString NSWindowWillBeginSheetNotification; // posted by ModalSession
extern const QString NSWindowDidEndSheetNotification; // posted by ModalSession
extern const QString NSWindowWillMiniaturizeNotification;
extern const QString NSWindowDidDeminiaturizeNotification;

// Installs, once, the application-wide filter that posts the window notifications above and the
// application's did-become-active notification. Needs the Qt application.
void postWindowNotifications();

// The outer frame of widget's window.
QRectF windowFrame(const QWidget* window);
// The frame's size outside the client area (title bar and borders); zero where the window
// system adds none.
QSizeF windowChromeSize(const QWidget* window);
// Places the window so that its outer frame is frame; with display, repaints it at once.
void setWindowFrame(QWidget* window, const QRectF& frame, bool display);
// Grows (or shrinks) the window by (dw, dh) with its top-left corner kept.
void growWindowKeepingTopLeft(QWidget* window, double dw, double dh, bool display);

// Window levels: normal windows, tool windows kept above them, and modal panels.
enum class WindowLevel { Normal, Floating, ModalPanel };
WindowLevel windowLevel(const QWidget* window);
void setWindowLevel(QWidget* window, WindowLevel level);
// Whether the window hides while the program is not active (tool windows do).
bool hidesOnDeactivate(const QWidget* window);
void setHidesOnDeactivate(QWidget* window, bool hides);

} // namespace AppKit
