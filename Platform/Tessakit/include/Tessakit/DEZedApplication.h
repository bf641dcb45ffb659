#pragma once
// The application main of the professional framework: the Qt application in its look, the
// program's main interface, the single-instance channel and the event loop. Main thread only.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QMenu;
class QRectF;
class QPainter;
class DEZedTheme;

enum DEZedLook : int { DEZedDefaultLook = 0, DEZedClassicLook = 1 };

// The framework class that switches looks.
class Tessakit
{
public:
    static bool respondsToSelector(const QString& selector);
    // Takes effect on the running application at once, else when DEZedApplicationMain makes it.
    static void changeToLook(DEZedLook look);
    static DEZedLook currentLook();
};

class DEZedApplication
{
public:
    // Fills the Help menu. Leaves the menu as the main interface made it until the Help menu
    // provider is installed.
    static void setupHelpMenu(QMenu* menu);
    static void setHelpMenuProvider(std::function<void(QMenu*)> provider);
};

// Makes the program's main interface (its delegate, menus and first window) once the Qt
// application exists, and answers what keeps it alive: released (with the documents) when the
// event loop has ended, while the Qt application still exists. Installed by the program before
// DEZedApplicationMain.
void DEZedSetMainInterfaceLoader(std::function<std::shared_ptr<void>()> loader);

// The per-user channel through which a second launch hands its paths to the running program:
// "loopwright-<uid>" in $XDG_RUNTIME_DIR (else the temporary folder). Where that path is too long
// for a socket address, a channel of the same name in the temporary folder, suffixed with a hash
// of the runtime folder.
QString DEZedSingleInstanceChannelPath();

// What a later launch sends over that channel: one UTF-8 path per line. A message over
// DEZedLaunchMessageLimit bytes is no path list: it is dropped whole.
constexpr qsizetype DEZedLaunchMessageLimit = 1 << 20;
QByteArray DEZedEncodeLaunchMessage(const QStringList& paths);
QStringList DEZedDecodeLaunchMessage(const QByteArray& message);

// Runs the program: the Qt application, the look, then either hands the paths of the command
// line to a running instance and returns 0, or loads the main interface, opens the paths
// (AppKit::ApplicationDelegate::openFile) and runs the event loop. Returns the exit code.
int DEZedApplicationMain(int argc, char** argv);

// Paints the theme atom tiled into rect; the atom 0x14000 is the window background. A missing
// image leaves the rectangle as it was.
void DrawThemeAtom(
    QPainter& painter, unsigned atom, const QRectF& rect, DEZedTheme* theme, float fraction, unsigned flags);
