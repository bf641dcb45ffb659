#pragma once
// The shared font panel: one non-modal font chooser for the whole program. The panel factory
// makes it (AppKit/PanelFactory.h), so a replacement class serves every caller. Main thread only;
// needs the Qt application.

#include <QFont>
#include <QString>
#include <QVariantMap>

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

    // The selection's text attributes ("NSColor", "NSBackgroundColor", "NSFontSizeAttribute" ...),
    // as the program last set them; isMultiple marks several differing selections.
    virtual void _setAttributes(const QVariantMap& attributes, bool isMultiple);
    const QVariantMap& _selectionAttributes() const { return m_selection; }

    // The font collection the panel shows (AppKit/FontCollection.h); "All Fonts" at first.
    const QString& _currentCollectionName() const { return m_currentCollection; }
    // Shows a collection; false, nothing changed, for one that does not exist.
    virtual bool _chooseCollectionNamed(const QString& collection);
    // The add and remove collection buttons' action, told which by the sender's tag: 1 adds a
    // user collection under the first free "New Collection" name and shows it; 0 removes the
    // shown collection and shows "All Fonts". False with the reason when nothing changed (a
    // read-only collection is never removed).
    virtual bool collectionButtonPressed(int tag, QString* error = nullptr);

protected:
    FontPanel();
    void fontChanged(const QFont& font);

private:
    QFontDialog* m_dialog;
    std::function<void(const QFont&)> m_changeFont;
    bool m_settingFont = false;
    bool m_isMultiple = false;
    QString m_currentCollection;
    QVariantMap m_selection;
};

} // namespace AppKit
