#pragma once
// The application main of the professional framework: the Qt application in its look, the
// program's main interface, the single-instance channel and the event loop. Main thread only.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QMenu;
class QObject;
class QRectF;
class QPainter;
class DEZedTheme;

enum DEZedLook : int {
    DEZedDefaultLook = 0,
    DEZedClassicLook = 1,
    DEZedCongruentLook = 2,
    DEZedGrayLook = 3
};

// A look's record, as the professional panels compare and name looks. gThemeLookRefs lists the
// looks: entry 0 carries no look, an empty entry ends the table.
struct DEZedThemeLook {
    const char* name;
    DEZedLook look;
};
extern const DEZedThemeLook* const gThemeLookRefs[];

namespace AppKit
{
class AlertPanel;
class Image;
class SavePanel;
} // namespace AppKit
namespace Foundation
{
class Bundle;
class UserDefaults;
} // namespace Foundation

// The framework class that switches looks.
class Tessakit
{
public:
    static bool respondsToSelector(const QString& selector);
    // Takes effect on the running application at once, else when DEZedApplicationMain makes it.
    static void changeToLook(DEZedLook look);
    static DEZedLook currentLook();

    // What the professional panels ask of the framework. Main thread only.
    // The current look's record; changeToThemeLook takes any record, listed in gThemeLookRefs
    // or not (a look the panels do not know).
    static const DEZedThemeLook* currentSystemThemeLook();
    static const DEZedThemeLook* themeLookRecord(DEZedLook look);
    static void changeToThemeLook(const DEZedThemeLook* look);
    // 1 in a look congruent with the plain system look (the congruent and gray looks), else 0.
    static int lookCongruencyForObject(const void* object);
    // YES: the professional panels keep to their plain variants.
    static bool shouldDisableProSystemPanels();
    static void setShouldDisableProSystemPanels(bool disable);
    // The framework's persistent defaults: a domain of its own under the preferences folder.
    static QString defaultsDomainName();
    static Foundation::UserDefaults& persistentDefaults();
    static bool defaultExistsForKey(const QString& key);
    static bool boolForDefaultsKey(const QString& key);
    // A replacement class takes the platform class's place in the panel factory.
    static void proPoseAsClass(
        const QString& platformClassName, std::function<std::shared_ptr<AppKit::AlertPanel>()> maker);
    static void proPoseAsClass(
        const QString& platformClassName, std::function<std::unique_ptr<AppKit::SavePanel>()> maker);
    // Replaces one of the replaceable lookups (the class method selector of className) and
    // answers the one it replaced; null, replacing nothing, for a lookup that cannot be replaced.
    using BundleForClassIMP = std::shared_ptr<Foundation::Bundle> (*)(const QString& className);
    using FindSystemImageIMP = AppKit::Image (*)(const QString& name);
    static BundleForClassIMP setImp(
        BundleForClassIMP imp, const QString& selector, const QString& className, bool classMethod);
    static FindSystemImageIMP setImp(
        FindSystemImageIMP imp, const QString& selector, const QString& className, bool classMethod);
    // One line in the log each, naming the object (and the method).
    static void logWithFormat(const QString& object, const QString& text);
    static void logInvocationOfMethod(const QString& object, const QString& selector, const QString& text);
    // Each logged line also reaches recorder (empty: none); answers the one it replaces.
    using LogRecorder = std::function<void(const QString& line)>;
    static LogRecorder setLogRecorder(LogRecorder recorder);
};

// NO in a look that has no large size of its controls (the default professional look).
bool DEZedCurrentLookSupportsLarge();

// One line in the log (and to the log recorder).
void NSLog(const QString& line);

// The framework's localized text of key in its strings table (the key when missing).
QString _TessakitString(const QString& table, const QString& key);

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
// "loopwright-<uid>" in $XDG_RUNTIME_DIR. Without a runtime folder, or where that path is too long
// for a socket address, "channel" in the private folder "loopwright-<uid>" (mode 0700) of the
// temporary folder ($TMPDIR when that is a folder, else /tmp); for a deep runtime folder the
// channel's name carries a hash of it. A launch hands its paths over only to a socket of this
// user's alone whose listener runs as this user and answers as the program does. The lock that
// makes a program the channel's owner is the file beside it named with ".lock" added.
QString DEZedSingleInstanceChannelPath();

// What a later launch sends over that channel: one percent-encoded file URL per line, then an
// empty line. A message over DEZedLaunchMessageLimit bytes is no path list: it is dropped whole.
constexpr qsizetype DEZedLaunchMessageLimit = 1 << 20;
QByteArray DEZedEncodeLaunchMessage(const QStringList& paths);
// Whether the message has come whole (its closing empty line).
bool DEZedLaunchMessageIsComplete(const QByteArray& message);
// The paths of a message, in order. A launch sends absolute paths: a line that decodes to a
// relative path (which would name a file of the running program's folder) or to one holding a
// NUL byte (which names no file, and a shorter one once passed on) is left out.
QStringList DEZedDecodeLaunchMessage(const QByteArray& message);

// The bytes one connection of a later launch has sent so far, as the running program collects
// them: bounded by DEZedLaunchMessageLimit, decoded once the message is whole.
class DEZedLaunchMessageReader
{
public:
    enum class State {
        Waiting, // more bytes to come
        Complete, // the paths are ready; the reader starts again
        TooLarge, // past the limit: the connection is to be dropped, the bytes are gone
    };
    State take(const QByteArray& bytes, QStringList* paths);

private:
    QByteArray m_buffer;
};

// Hands the paths to the running program of this user and waits (boundedly, for as long as a
// program busy starting may take) for its answer; NO when there is none, when the channel or its
// listener belongs to someone else, or when the listener does not answer as the program does.
// One try. Blocks: any thread but the listener's.
bool DEZedHandToRunningInstance(const QStringList& paths);
// Listens on the channel (made private first, and taken from a program that has gone) for later
// launches, whose paths arrive as open requests (AppKit::openFile) on the main thread; null,
// with a warning, when it cannot. A launch is answered as its paths are opened, never once the
// program terminates (AppKit::isTerminating): that launch waits and runs as its own program.
// Listens while the answer lives. Only the channel's owner listens (DEZedApplicationMain sees to
// that).
std::unique_ptr<QObject> DEZedListenForLaterLaunches();

// Runs the program: the Qt application, then one of two. A start that finds this user's program
// running or starting hands it the paths of its command line and returns 0 (one that finds it
// ending waits, and takes its place once it has gone). The one start that owns the channel (an
// exclusive lock beside it, held for the life of the process, taken before listening; two starts
// at once never both hold it) listens, loads the look and the main interface, opens its paths
// (AppKit::ApplicationDelegate::openFile), then those handed to it meanwhile, and runs the event
// loop. A start without a channel to be had, or whose owner does not answer within a minute,
// runs alone. Returns the exit code.
int DEZedApplicationMain(int argc, char** argv);

// Paints the theme atom tiled into rect; the atom 0x14000 is the window background. A missing
// image leaves the rectangle as it was.
void DrawThemeAtom(
    QPainter& painter, unsigned atom, const QRectF& rect, DEZedTheme* theme, float fraction, unsigned flags);
