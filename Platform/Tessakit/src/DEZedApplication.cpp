#include <Tessakit/DEZedApplication.h>
#include <Tessakit/DEZedPanelkit.h>
#include <Tessakit/DEZedTheme.h>

#include <AppKit/Application.h>
#include <AppKit/DocumentController.h>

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

#include <memory>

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

// Hands the paths to a running instance; NO when none listens.
bool handToRunningInstance(const QStringList& paths)
{
    QLocalSocket socket;
    socket.connectToServer(DEZedSingleInstanceChannelPath());
    if (!socket.waitForConnected(1000))
        return false;
    socket.write(DEZedEncodeLaunchMessage(paths));
    socket.flush();
    socket.waitForBytesWritten(2000);
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(2000);
    return true;
}

void openPaths(const QStringList& paths)
{
    for (const QString& path : paths)
        AppKit::openFile(path);
}

// Listens for later launches; their paths arrive as open requests.
std::unique_ptr<QLocalServer> listenForLaterLaunches()
{
    auto server = std::make_unique<QLocalServer>();
    server->setSocketOptions(QLocalServer::UserAccessOption);
    const QString path = DEZedSingleInstanceChannelPath();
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
            auto buffer = std::make_shared<QByteArray>();
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket, buffer] {
                *buffer += socket->readAll();
                // Bounded: a path list, not a stream.
                if (buffer->size() > DEZedLaunchMessageLimit)
                    socket->abort();
            });
            QObject::connect(socket, &QLocalSocket::disconnected, socket, [socket, buffer] {
                *buffer += socket->readAll();
                openPaths(DEZedDecodeLaunchMessage(*buffer));
                socket->deleteLater();
            });
        }
    });
    return server;
}

} // namespace

QByteArray DEZedEncodeLaunchMessage(const QStringList& paths)
{
    QByteArray message;
    for (const QString& path : paths)
        message += path.toUtf8() + '\n';
    return message;
}

QStringList DEZedDecodeLaunchMessage(const QByteArray& message)
{
    QStringList paths;
    if (message.size() > DEZedLaunchMessageLimit)
        return paths;
    for (const QByteArray& line : message.split('\n'))
        if (!line.isEmpty())
            paths << QString::fromUtf8(line);
    return paths;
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
    const QString name = QStringLiteral("loopwright-") + QString::number(getuid());
    QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = QDir::tempPath();
    const QString path = folder + QLatin1Char('/') + name;
    if (QFile::encodeName(path).size() <= kLongestSocketPath)
        return path;
    // A socket address holds no more: a deep runtime folder gets a short channel in the temporary
    // folder instead, named after that runtime folder so two sessions never share it.
    const QString suffix = QString::fromLatin1(
        QCryptographicHash::hash(QFile::encodeName(folder), QCryptographicHash::Sha1).toHex().left(16));
    QString temporary = QDir::tempPath();
    if (QFile::encodeName(temporary).size() + name.size() + suffix.size() + 2 > kLongestSocketPath)
        temporary = QStringLiteral("/tmp");
    return temporary + QLatin1Char('/') + name + QLatin1Char('-') + suffix;
}

int DEZedApplicationMain(int argc, char** argv)
{
    QApplication app(argc, argv);
    QStringList paths;
    for (int i = 1; i < argc; ++i)
        paths << QFileInfo(QString::fromLocal8Bit(argv[i])).absoluteFilePath();
    if (handToRunningInstance(paths))
        return 0;
    applyLook();
    // The professional panels take their places before any window shows.
    DEZedLoadPanelkit();
    const auto server = listenForLaterLaunches();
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
