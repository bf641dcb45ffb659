#include <AppKit/Workspace.h>

#include <QFileIconProvider>
#include <QFileInfo>
#include <QGuiApplication>

namespace AppKit
{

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

} // namespace AppKit
