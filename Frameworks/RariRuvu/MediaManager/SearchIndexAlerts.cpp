/*
 * Turns a failed index write into an alert, copying the reported texts first because the alert may
 * be shown after the reporter has returned.
 */
#include "SearchIndexAlerts.h"

#include "CIndexFile.h"
#include "MediaManager.h"

#include <Foundation/MainThread.h>

void InstallSearchIndexAlerts()
{
    loop::CIndexFile::setWriteFailureReporter([](const char* title, const char* message, const char*, int) {
        MediaManagerDialogs::Alert alert;
        alert.title = QString::fromUtf8(title);
        alert.message = QString::fromUtf8(message);
        alert.defaultButton = QStringLiteral("OK");
        Foundation::runOnMainThread([alert] { MediaManager::runAlert(alert); }, false);
    });
}
