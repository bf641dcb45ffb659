#pragma once
// Installs how a failed write of a loop search index reaches the user: an alert with one button,
// shown on the main thread through the media manager's dialogs. The writing thread does not wait
// for it. The program and the tests call it once at start.
void InstallSearchIndexAlerts();
