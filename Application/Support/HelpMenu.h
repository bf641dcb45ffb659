#pragma once
// The Help menu of the program's application class: filled from the main bundle's property list
// "HelpMenu", its items open a document of the bundle, a web page, or send the action they name
// ("createProfiling:" makes a support profile). Main thread only.

#include <QString>
#include <QVariant>

class QAction;
class QMenu;

namespace HelpMenu
{

// The largest "HelpMenu" resource read.
constexpr qint64 kMaxHelpMenuBytes = 1 << 20;

// Makes DEZedApplication::setupHelpMenu fill the menu from the bundle's "HelpMenu".
void install();

// Fills menu from the main bundle's "HelpMenu"; a missing or unreadable resource leaves it as it was.
void setupHelpMenu(QMenu* menu);
// Fills menu from entries, the resource's array; anything but an array leaves the menu as it was.
// The menu keeps its first item; each entry that is no dictionary becomes a separator, and a
// dictionary without "Title" is skipped.
void setupHelpMenu(QMenu* menu, const QVariant& entries);

// Opens the bundle file the item names (its data, a bundle-relative path); false, after the
// localized alert, when it cannot be found or opened.
bool openPath(const QAction* sender);
// Opens the address the item names (its data, a QUrl); false, after the localized alert, when
// it cannot be opened.
bool openURL(const QAction* sender);

} // namespace HelpMenu
