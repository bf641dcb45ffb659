#include <Tessakit/DEZedApplication.h>
#include <Tessakit/DEZedArguments.h>
#include <Tessakit/DEZedPanelkit.h>
#include <Tessakit/DEZedTheme.h>

#include <CoreFoundation/ProgramName.h>

#include <AppKit/Application.h>
#include <AppKit/DocumentController.h>

#include <Foundation/FilePathText.h>

#include <QApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMenu>
#include <QPainter>
#include <QPalette>
#include <QPointer>
#include <QStyleFactory>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

DEZedLook gLook = DEZedDefaultLook;
std::function<std::shared_ptr<void>()> gLoader;
std::function<void(QMenu*)> gHelpMenuProvider;

void applyLook()
{
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app)
        return;
    if (gLook != DEZedClassicLook)
        return;
    // The classic look: a flat, mid-grey professional palette.
    app->setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(0xd6, 0xd6, 0xd6));
    palette.setColor(QPalette::Base, QColor(0xf4, 0xf4, 0xf4));
    palette.setColor(QPalette::AlternateBase, QColor(0xe8, 0xee, 0xf6));
    palette.setColor(QPalette::Button, QColor(0xdc, 0xdc, 0xdc));
    palette.setColor(QPalette::Highlight, QColor(0x3a, 0x6e, 0xb8));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    app->setPalette(palette);
}

// The longest path a local socket address holds (sun_path less its terminating zero).
constexpr qsizetype kLongestSocketPath = 107;

// What the running program answers once it has taken a launch's message.
constexpr char kLaunchTaken[] = "taken\n";

// How long a launch waits for the running program to listen and answer. Generous: a program
// still starting, or listing many files, answers late.
constexpr qint64 kPatienceMs = 60000;

bool ownedByUsAlone(const struct stat& info)
{
    return info.st_uid == getuid() && (info.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

// Whether the peer of the connected socket runs as this user.
bool peerIsThisUser(const QLocalSocket& socket)
{
    struct ucred peer {
    };
    socklen_t size = sizeof peer;
    const auto fd = int(socket.socketDescriptor());
    return fd >= 0 && getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && size == sizeof peer
        && peer.uid == getuid();
}

// One try at handing the paths over, waiting for the answer until the deadline.
bool handOver(const QStringList& paths, QDeadlineTimer patience)
{
    const QString channel = DEZedSingleInstanceChannelPath();
    struct stat info {
    };
    if (lstat(QFile::encodeName(channel).constData(), &info) != 0 || !S_ISSOCK(info.st_mode)
        || !ownedByUsAlone(info))
        return false;
    QLocalSocket socket;
    socket.connectToServer(channel);
    if (!socket.waitForConnected(1000))
        return false;
    if (!peerIsThisUser(socket)) {
        socket.abort();
        return false;
    }
    socket.write(DEZedEncodeLaunchMessage(paths));
    socket.flush();
    // The program answers from its event loop, which a start still making its window has not
    // reached: wait while the connection lasts. Giving up early would send the paths twice.
    QByteArray answer;
    while (!answer.endsWith('\n') && answer.size() < qsizetype(sizeof kLaunchTaken)
        && socket.waitForReadyRead(int(std::max<qint64>(patience.remainingTime(), 0))))
        answer += socket.readAll();
    socket.abort();
    return answer == kLaunchTaken;
}

} // namespace

bool DEZedHandToRunningInstance(const QStringList& paths)
{
    return handOver(paths, QDeadlineTimer(kPatienceMs));
}

namespace
{

// The folder that holds the channel: made private to this user when it is missing. NO when it
// exists and is not this user's alone (a folder someone else made in a shared temporary folder).
bool makePrivateFolderOf(const QString& channel)
{
    const QByteArray folder = QFile::encodeName(QFileInfo(channel).path());
    if (mkdir(folder.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat info {
    };
    return lstat(folder.constData(), &info) == 0 && S_ISDIR(info.st_mode)
        && (info.st_uid == getuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0);
}

void openPaths(const QStringList& paths)
{
    for (const QString& path : paths)
        AppKit::openFile(path);
}

// A later launch's paths are taken (the launch answered) and opened in one step: the answer
// tells the launch to end, so paths answered for must be listed before anything else runs, a
// quit among them. A launch not answered tries again, and runs as its own program once this one
// has ended.
struct HeldLaunch {
    QPointer<QLocalSocket> socket;
    QStringList paths;
};

// While the program starts (its main interface not made, its own paths not opened), later
// launches wait here unanswered, in the order they came: an alert at start runs the event loop
// before there is a delegate to take them, and the start may yet end there.
bool gHoldingLaunches = false;
std::vector<HeldLaunch> gHeldLaunches;

void takeLaunch(HeldLaunch launch)
{
    QLocalSocket* socket = launch.socket;
    // The launch gave up waiting: it runs on its own, with these paths.
    if (!socket || socket->state() != QLocalSocket::ConnectedState)
        return;
    // Past its quit, this program lists nothing more.
    if (AppKit::isTerminating()) {
        socket->abort();
        return;
    }
    if (gHoldingLaunches) {
        gHeldLaunches.push_back(std::move(launch));
        return;
    }
    socket->write(kLaunchTaken);
    socket->flush();
    openPaths(launch.paths);
}

void openHeldLaunches()
{
    gHoldingLaunches = false;
    for (HeldLaunch& launch : std::exchange(gHeldLaunches, {}))
        takeLaunch(std::move(launch));
}

enum class Claim {
    Taken, // this process owns the channel
    HeldElsewhere, // a running program of this user does
    Unavailable, // the lock cannot be had: no channel for this start
};

// The one owner of the channel is the holder of an exclusive lock on a file beside it, taken
// before it listens and kept for the rest of the process's life (its descriptor is not passed
// to programs it runs): the kernel lets it go however the process ends, so a channel whose
// owner is gone is free for the next start to take over.
int gChannelLock = -1;

Claim claimChannel(const QString& channel)
{
    int& held = gChannelLock;
    if (held >= 0)
        return Claim::Taken;
    const QByteArray path = QFile::encodeName(channel) + ".lock";
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
    if (fd < 0)
        return Claim::Unavailable;
    struct stat info {
    };
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || !ownedByUsAlone(info)) {
        ::close(fd);
        return Claim::Unavailable;
    }
    // Sticky: a runtime folder's clean-up passes over it.
    fchmod(fd, S_ISVTX | S_IRUSR | S_IWUSR);
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const bool busy = errno == EWOULDBLOCK || errno == EINTR;
        ::close(fd);
        return busy ? Claim::HeldElsewhere : Claim::Unavailable;
    }
    held = fd;
    return Claim::Taken;
}

// For an owner that cannot listen after all: later launches then run alone at once, not after
// waiting for it.
void releaseChannel()
{
    if (gChannelLock >= 0)
        ::close(std::exchange(gChannelLock, -1));
}

enum class Start { Owner, HandedOver, Alone };

// Either this start owns the channel, or it hands its paths to the program that does; it waits
// for an owner that is starting or ending, and takes over from one that has gone. Alone (with a
// warning) when there is no channel to be had or its owner never answers.
Start ownOrHandOver(const QStringList& paths)
{
    const QString channel = DEZedSingleInstanceChannelPath();
    if (!makePrivateFolderOf(channel)) {
        qWarning("Later launches cannot reach this one: %s is not this user's own folder",
            qPrintable(QFileInfo(channel).path()));
        return Start::Alone;
    }
    const QDeadlineTimer patience(kPatienceMs);
    for (;;) {
        switch (claimChannel(channel)) {
        case Claim::Taken:
            return Start::Owner;
        case Claim::Unavailable:
            qWarning("Later launches cannot reach this one: no lock beside %s", qPrintable(channel));
            return Start::Alone;
        case Claim::HeldElsewhere:
            break;
        }
        if (handOver(paths, patience))
            return Start::HandedOver;
        if (patience.hasExpired()) {
            qWarning("The running program does not answer on %s: this one runs alone", qPrintable(channel));
            return Start::Alone;
        }
        // Its owner has yet to listen, or is ending.
        QThread::msleep(20);
    }
}

} // namespace

std::unique_ptr<QObject> DEZedListenForLaterLaunches()
{
    auto server = std::make_unique<QLocalServer>();
    server->setSocketOptions(QLocalServer::UserAccessOption);
    const QString path = DEZedSingleInstanceChannelPath();
    if (!makePrivateFolderOf(path)) {
        qWarning("Later launches cannot reach this one: %s is not this user's own folder",
            qPrintable(QFileInfo(path).path()));
        return nullptr;
    }
    // A channel left by a program that ended without removing it (the caller owns the channel:
    // no running program listens there).
    QLocalServer::removeServer(path);
    if (!server->listen(path)) {
        // Later launches then open their own window: worth a line, not a failure to start.
        qWarning("Later launches cannot reach this one (%s): %s", qPrintable(path),
            qPrintable(server->errorString()));
        return nullptr;
    }
    // Sticky: a runtime folder's clean-up passes over it.
    chmod(QFile::encodeName(path).constData(), S_ISVTX | S_IRWXU);
    QObject::connect(server.get(), &QLocalServer::newConnection, server.get(), [raw = server.get()] {
        while (QLocalSocket* socket = raw->nextPendingConnection()) {
            auto reader = std::make_shared<DEZedLaunchMessageReader>();
            if (!peerIsThisUser(*socket)) {
                socket->abort();
                socket->deleteLater();
                continue;
            }
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket, reader] {
                QStringList paths;
                const auto state = reader->take(socket->readAll(), &paths);
                if (state == DEZedLaunchMessageReader::State::TooLarge) {
                    socket->abort();
                    return;
                }
                if (state != DEZedLaunchMessageReader::State::Complete)
                    return;
                // Taken later, outside the socket's handlers: opening may show alerts.
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(),
                    [launch = HeldLaunch { socket, paths }] { takeLaunch(launch); }, Qt::QueuedConnection);
            });
            QObject::connect(
                socket, &QLocalSocket::disconnected, socket, [socket] { socket->deleteLater(); });
        }
    });
    return server;
}

QByteArray DEZedEncodeLaunchMessage(const QStringList& paths)
{
    QByteArray message;
    // File URLs: ASCII whatever bytes the names hold. A relative path (never made by a launch,
    // which makes every path absolute) goes as a bare line.
    for (const QString& path : paths)
        message += (path.startsWith(QLatin1Char('/')) ? Foundation::fileURLTextOfPath(path)
                                                      : Foundation::fileSystemBytesOfPath(path))
            + '\n';
    return message + '\n';
}

bool DEZedLaunchMessageIsComplete(const QByteArray& message)
{
    return message == "\n" || message.endsWith("\n\n");
}

QStringList DEZedDecodeLaunchMessage(const QByteArray& message)
{
    QStringList paths;
    if (message.size() > DEZedLaunchMessageLimit)
        return paths;
    for (const QByteArray& line : message.split('\n')) {
        if (line.isEmpty())
            continue;
        // A file URL carries the path's bytes, escaped; a bare line is the path's bytes. A URL
        // that names no local file is dropped, and so is a path a launch never sends: a relative
        // one, or one with a NUL byte that the file system would cut short.
        const QString path = line.startsWith("file://") ? Foundation::pathOfFileURLText(line)
                                                        : Foundation::pathOfFileSystemBytes(line);
        if (path.startsWith(QLatin1Char('/')) && !path.contains(QChar(0)))
            paths << path;
    }
    return paths;
}

DEZedLaunchMessageReader::State DEZedLaunchMessageReader::take(const QByteArray& bytes, QStringList* paths)
{
    // Bounded: a path list, not a stream.
    if (bytes.size() > DEZedLaunchMessageLimit - m_buffer.size()) {
        m_buffer = QByteArray();
        return State::TooLarge;
    }
    m_buffer += bytes;
    if (!DEZedLaunchMessageIsComplete(m_buffer))
        return State::Waiting;
    if (paths)
        *paths = DEZedDecodeLaunchMessage(m_buffer);
    m_buffer.clear();
    return State::Complete;
}

bool Tessakit::respondsToSelector(const QString& selector)
{
    return selector == QLatin1String("changeToLook:");
}

void Tessakit::changeToLook(DEZedLook look)
{
    gLook = look;
    applyLook();
}

DEZedLook Tessakit::currentLook()
{
    return gLook;
}

void DEZedApplication::setupHelpMenu(QMenu* menu)
{
    if (menu && gHelpMenuProvider)
        gHelpMenuProvider(menu);
}

void DEZedApplication::setHelpMenuProvider(std::function<void(QMenu*)> provider)
{
    gHelpMenuProvider = std::move(provider);
}

void DEZedSetMainInterfaceLoader(std::function<std::shared_ptr<void>()> loader)
{
    gLoader = std::move(loader);
}

QString DEZedSingleInstanceChannelPath()
{
    const QString name = QString::fromStdString(program::folderName()) + u'-' + QString::number(getuid());
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const bool hasRuntime = QDir::isAbsolutePath(runtime) && QFileInfo(runtime).isDir();
    if (hasRuntime) {
        const QString path = runtime + QLatin1Char('/') + name;
        if (QFile::encodeName(path).size() <= kLongestSocketPath)
            return path;
    }
    // Else a folder of this user's own in the temporary folder ($TMPDIR when it is a folder, else
    // /tmp): a shared temporary folder lets anyone make a socket under a name we would pick.
    QString temporary = qEnvironmentVariable("TMPDIR");
    if (!QDir::isAbsolutePath(temporary) || !QFileInfo(temporary).isDir())
        temporary = QStringLiteral("/tmp");
    // A deep runtime folder's channel is named after that folder, so two sessions never share it.
    const QString channel = hasRuntime ? QStringLiteral("channel-")
            + QString::fromLatin1(
                QCryptographicHash::hash(QFile::encodeName(runtime), QCryptographicHash::Sha1)
                    .toHex()
                    .left(16))
                                       : QStringLiteral("channel");
    if (QFile::encodeName(temporary).size() + name.size() + channel.size() + 2 > kLongestSocketPath)
        temporary = QStringLiteral("/tmp");
    return QDir::cleanPath(temporary) + QLatin1Char('/') + name + QLatin1Char('/') + channel;
}

QString DEZedPathOfArgument(const char* argument)
{
    QByteArray bytes(argument);
    if (!bytes.startsWith('/')) {
        // The working folder's bytes too: its name need not be UTF-8 either.
        if (char* folder = ::getcwd(nullptr, 0)) {
            bytes = QByteArray(folder) + '/' + bytes;
            std::free(folder);
        }
    }
    return QDir::cleanPath(Foundation::pathOfFileSystemBytes(bytes));
}

int DEZedApplicationMain(int argc, char** argv)
{
    QApplication app(argc, argv);
    QStringList paths;
    for (int i = 1; i < argc; ++i)
        paths << DEZedPathOfArgument(argv[i]);
    const Start start = ownOrHandOver(paths);
    if (start == Start::HandedOver)
        return 0;
    // Listening at once, so later launches need not wait for the window; what they hand over
    // is opened after this launch's own paths.
    gHoldingLaunches = true;
    const auto server = start == Start::Owner ? DEZedListenForLaterLaunches() : nullptr;
    if (!server)
        releaseChannel();
    applyLook();
    // The professional panels take their places before any window shows.
    DEZedLoadPanelkit();
    std::shared_ptr<void> mainInterface = gLoader ? gLoader() : nullptr;
    int status = 0;
    if (!AppKit::isTerminating()) {
        openPaths(paths);
        openHeldLaunches();
        QObject::connect(&app, &QApplication::lastWindowClosed, &app, [] { AppKit::terminate(nullptr); });
        app.setQuitOnLastWindowClosed(false);
        status = app.exec();
    }
    AppKit::DocumentController::sharedDocumentController().closeAllDocuments();
    mainInterface.reset();
    return status;
}

void DrawThemeAtom(
    QPainter& painter, unsigned atom, const QRectF& rect, DEZedTheme* theme, float fraction, unsigned)
{
    if (!theme)
        return;
    const QImage image = theme->imageForAtom(atom);
    if (image.isNull())
        return;
    painter.save();
    painter.setOpacity(fraction);
    painter.drawImage(rect, image);
    painter.restore();
}
