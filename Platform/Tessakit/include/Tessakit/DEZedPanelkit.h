#pragma once
// Loading of the professional panels module, Panelkit: found beside the executable, else in the
// library folder lib/loopwright/ of the executable's folder or of one of its parents (the build
// tree's and the installed one). Its entry point runs once, before the first window shows; a
// missing or unloadable module costs one log line, and the plain panels stay. Main thread only.

#include <QString>
#include <QStringList>

struct DEZedPanelkitModule {
    QString path; // empty when none was found
    bool loaded = false; // the entry point ran
    double versionNumber = 0; // the module's PanelkitVersionNumber
    QString versionString; // and PanelkitVersionString
};

// The module's file name, and the names of its entry point and version symbols.
inline constexpr const char* DEZedPanelkitFileName = "Panelkit.so";
inline constexpr const char* DEZedPanelkitEntryPoint = "ProSystemPanelsInstall";

// Where the module would be loaded from; empty when it is nowhere.
QString DEZedFindPanelkit();
// Loads the module and calls its entry point, once per process; later calls answer the first
// call's result.
const DEZedPanelkitModule& DEZedLoadPanelkit();

// The steps of the module's install, in the order it notes them.
void DEZedNoteInstallStep(const QString& step);
QStringList DEZedInstallSteps();
