#pragma once
// The shared colour panel: one non-modal colour chooser for the whole program, with alpha.
// Main thread only; needs the Qt application.

#include <QColor>

class QColorDialog;

namespace AppKit
{

class ColorPanel
{
public:
    // Made on first use, hidden; lives as long as the Qt application.
    static ColorPanel& sharedColorPanel();
    // Whether the shared panel exists and is on screen; never makes it.
    static bool sharedColorPanelExists();

    bool isVisible() const;
    void orderFront();
    void orderOut();

    QColor color() const;
    void setColor(const QColor& color);

    QColorDialog* dialog() const { return m_dialog; }

private:
    ColorPanel();
    QColorDialog* m_dialog;
};

} // namespace AppKit
