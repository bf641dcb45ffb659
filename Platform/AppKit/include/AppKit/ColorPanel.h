#pragma once
// The shared colour panel: one non-modal colour chooser for the whole program, with alpha. The
// panel factory makes it (AppKit/PanelFactory.h), so a replacement class serves every caller.
// Main thread only; needs the Qt application.

#include <QColor>

class QColorDialog;

namespace AppKit
{

class ColorPanel
{
public:
    // Made on first use through the panel factory, hidden; the object stays for the process, its
    // dialog goes with the Qt application.
    static ColorPanel& sharedColorPanel();
    // Whether the shared panel exists; never makes it.
    static bool sharedColorPanelExists();

    virtual ~ColorPanel();
    ColorPanel(const ColorPanel&) = delete;
    ColorPanel& operator=(const ColorPanel&) = delete;

    virtual bool isVisible() const;
    virtual void orderFront();
    virtual void orderOut();

    virtual QColor color() const;
    virtual void setColor(const QColor& color);

protected:
    ColorPanel();
    // For a panel with a window of its own, which answers every operation itself.
    struct WithoutDialog {
    };
    explicit ColorPanel(WithoutDialog);

private:
    QColorDialog* m_dialog;
};

} // namespace AppKit
