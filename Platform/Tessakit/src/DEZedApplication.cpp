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
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMenu>
#include <QPainter>
#include <QPalette>
#include <QStyleFactory>

#include <cerrno>
#include <cstdlib>
#include <memory>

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

} // namespace

bool DEZedHandToRunningInstance(const QStringList& paths)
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
    QByteArray answer;
    while (!answer.endsWith('\n') && answer.size() < qsizetype(sizeof kLaunchTaken)
        && socket.waitForReadyRead(5000))
        answer += socket.readAll();
    socket.abort();
    return answer == kLaunchTaken;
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
    // A channel left by a program that ended without removing it.
    QLocalServer::removeServer(path);
    if (!server->listen(path)) {
        // Later launches then open their own window: worth a line, not a failure to start.
        qWarning("Later launches cannot reach this one (%s): %s", qPrintable(path),
            qPrintable(server->errorString()));
        return nullptr;
    }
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
                socket->write(kLaunchTaken);
                socket->flush();
                // Opened later, outside the socket's handlers: the launch waits only for the
                // answer, and opening may show alerts.
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(), [paths] { openPaths(paths); }, Qt::QueuedConnection);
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
    if (DEZedHandToRunningInstance(paths))
        return 0;
    applyLook();
    // The professional panels take their places before any window shows.
    DEZedLoadPanelkit();
    const auto server = DEZedListenForLaterLaunches();
    std::shared_ptr<void> mainInterface = gLoader ? gLoader() : nullptr;
    int status = 0;
    if (!AppKit::isTerminating()) {
        openPaths(paths);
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
