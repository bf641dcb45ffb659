/*
 * Finds the panel module on disk, loads it once for the process and runs its install function,
 * leaving a record of its path, version and success. A failed step logs a message and ends the
 * load early with plain panels. A separate list collects the names of install steps as they are
 * noted.
 */
#include <Tessakit/DEZedApplication.h>
#include <Tessakit/DEZedPanelkit.h>

#include <CoreFoundation/ProgramName.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <dlfcn.h>

namespace
{
QString executableFolder()
{
    // On Linux this link names the running program, so the search does not depend on the working
    // directory.
    const QFileInfo exe(QFile::symLinkTarget(QStringLiteral("/proc/self/exe")));
    return exe.absolutePath();
}

DEZedPanelkitModule load()
{
    DEZedPanelkitModule module;
    module.path = DEZedFindPanelkit();
    if (module.path.isEmpty()) {
        Tessakit::logWithFormat(QStringLiteral("Tessakit"),
            QStringLiteral("no %1 beside the program or in its library folder: plain panels")
                .arg(QLatin1String(DEZedPanelkitFileName)));
        return module;
    }
    // Kept loaded for the process: its classes stand in the panel factory from now on.
    void* handle = dlopen(QFile::encodeName(module.path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        Tessakit::logWithFormat(QStringLiteral("Tessakit"),
            QStringLiteral("cannot load %1 (%2): plain panels")
                .arg(module.path, QString::fromLocal8Bit(dlerror())));
        // The path stays filled in after a failure, so test loaded, not path, to learn whether the
        // module is in use.
        return module;
    }
    auto* install = reinterpret_cast<void (*)()>(dlsym(handle, DEZedPanelkitEntryPoint));
    const auto* number = static_cast<const double*>(dlsym(handle, "PanelkitVersionNumber"));
    const auto* text = static_cast<const unsigned char*>(dlsym(handle, "PanelkitVersionString"));
    // All three symbols are checked before install() runs, so a module without a version changes
    // nothing in the panels.
    if (!install || !number || !text) {
        Tessakit::logWithFormat(QStringLiteral("Tessakit"),
            QStringLiteral("%1 lacks its entry point or version: plain panels").arg(module.path));
        return module;
    }
    module.versionNumber = *number;
    module.versionString = QString::fromUtf8(reinterpret_cast<const char*>(text)).trimmed();
    install();
    module.loaded = true;
    return module;
}
} // namespace

namespace
{
QStringList& installSteps()
{
    static QStringList steps;
    return steps;
}
} // namespace

void DEZedNoteInstallStep(const QString& step)
{
    installSteps() << step;
}

QStringList DEZedInstallSteps()
{
    return installSteps();
}

QString DEZedFindPanelkit()
{
    // A path given for the tests: that file or none.
    if (const QString given = QString::fromLocal8Bit(program::environment("PANELKIT_MODULE"));
        !given.isEmpty())
        return QFileInfo(given).isFile() ? given : QString();
    const QString name = QLatin1String(DEZedPanelkitFileName);
    const QString folder = executableFolder();
    if (QFileInfo(folder + QLatin1Char('/') + name).isFile())
        return folder + QLatin1Char('/') + name;
    for (QDir dir(folder);;) {
        const QString candidate = dir.absoluteFilePath(
            QStringLiteral("lib/") + QString::fromStdString(program::folderName()) + u'/' + name);
        if (QFileInfo(candidate).isFile())
            return candidate;
        if (!dir.cdUp())
            break;
    }
    return {};
}

const DEZedPanelkitModule& DEZedLoadPanelkit()
{
    // The static runs load() on the first call alone; a failure is kept too and not tried again.
    static const DEZedPanelkitModule module = load();
    return module;
}
