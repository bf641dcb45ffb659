#pragma once
// The shared font panel: one non-modal font chooser for the whole program. The panel factory
// makes it (AppKit/PanelFactory.h), so a replacement class serves every caller. Main thread only;
// needs the Qt application.

#include <QFont>

#include <functional>

class QFontDialog;

namespace AppKit
{

class FontPanel
{
public:
    // Made on first use through the panel factory, hidden; the object stays for the process,
    // its dialog goes with the Qt application.
    static FontPanel& sharedFontPanel();
    // Whether the shared panel exists; never makes it.
    static bool sharedFontPanelExists();

    virtual ~FontPanel();
    FontPanel(const FontPanel&) = delete;
    FontPanel& operator=(const FontPanel&) = delete;

    virtual bool isVisible() const;
    virtual void orderFront();
    virtual void orderOut();

    // The font the panel shows; isMultiple marks a selection of several fonts, of which font is
    // the first.
    virtual void setPanelFont(const QFont& font, bool isMultiple);
    virtual QFont panelFont() const;
    bool isMultiple() const { return m_isMultiple; }
    // Called with the chosen font whenever the user changes it in the panel.
    void setChangeFontAction(std::function<void(const QFont&)> action) { m_changeFont = std::move(action); }

    QFontDialog* dialog() const { return m_dialog; }

protected:
    FontPanel();
    void fontChanged(const QFont& font);

private:
    QFontDialog* m_dialog;
    std::function<void(const QFont&)> m_changeFont;
    bool m_settingFont = false;
    bool m_isMultiple = false;
};

} // namespace AppKit
