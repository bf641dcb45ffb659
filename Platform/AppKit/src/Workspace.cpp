#include <AppKit/Workspace.h>

#include <FileRefs.h>

#include <QFile>
#include <QFileIconProvider>
#include <QGuiApplication>
#include <QFileInfo>

#include <sys/stat.h>

namespace AppKit
{

namespace
{

constexpr UInt16 kBundleFinderFlag = 0x2000;

UInt16 finderFlagsOf(const QByteArray& path)
{
    attrlist request {};
    request.bitmapcount = ATTR_BIT_MAP_COUNT;
    request.commonattr = ATTR_CMN_FNDRINFO;
    UInt8 reply[36] = {};
    if (getattrlist(path.constData(), &request, reply, sizeof reply, 0) != 0)
        return 0;
    return UInt16((reply[4 + 8] << 8) | reply[4 + 9]);
}

} // namespace

Workspace& Workspace::sharedWorkspace()
{
    static Workspace workspace;
    return workspace;
}

QIcon Workspace::iconForFile(const QString& path) const
{
    // Icons need the GUI; a tool without one gets none rather than a crash.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return QIcon();
    static QFileIconProvider provider;
    const QFileInfo info(path);
    if (!info.exists())
        return provider.icon(QFileIconProvider::File);
    return provider.icon(info);
}

bool Workspace::isFilePackageAtPath(const QString& path) const
{
    const QByteArray encoded = QFile::encodeName(path);
    struct stat info;
    if (encoded.isEmpty() || ::stat(encoded.constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        return false;
    if (QFileInfo(path).suffix().compare(QStringLiteral("qzap"), Qt::CaseInsensitive) == 0)
        return true;
    return (finderFlagsOf(encoded) & kBundleFinderFlag) != 0;
}

} // namespace AppKit
