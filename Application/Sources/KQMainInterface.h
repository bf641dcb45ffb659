#pragma once
// The program's main interface: the application delegate, the main menu (Undo and Redo in the
// Edit menu, the Key, Scale and Descriptor menus with their tags, the Help menu), and the tagging
// document with its window. Main thread, once the Qt application exists.

#include <QMenuBar>

#include <memory>

class KQMainController;

// The main menu with the items the delegate and the tagging window act on.
struct KQMainMenu {
    QMenuBar* bar = nullptr;
    QMenu* key = nullptr;
    QMenu* scale = nullptr;
    QMenu* descriptor = nullptr;
    QMenu* help = nullptr;
    QAction* undo = nullptr;
    QAction* redo = nullptr;
    QAction* noFocus = nullptr;
    QAction* preferences = nullptr;
};
// The caller owns the bar.
KQMainMenu KQMakeMainMenu();

// Makes the delegate, installs it, makes the main menu, runs awakeFromNib (which may quit) and
// then opens the tagging window. Answers what keeps it all alive.
std::shared_ptr<void> KQLoadMainInterface();
