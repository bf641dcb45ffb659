#pragma once
// The shared font panel: one non-modal font chooser for the whole program. The panel factory
// makes it (AppKit/PanelFactory.h), so a replacement class serves every caller. The plain panel
// lists the collections (AppKit/FontCollection.h), the families of the shown collection, the
// faces of the chosen family and the sizes, with a preview above them; its action menu shows or
// hides the preview, and a user collection is renamed by a double click on its name. A
// replacement builds its own window content in _setup. Main thread only; needs the Qt
// application.

#include <QFont>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <functional>

class QListWidget;
class QListWidgetItem;
class QMenu;
class QWidget;

namespace AppKit
{

class FontPanel
{
public:
    // Made on first use through the panel factory, hidden; the object stays for the process,
    // its window goes with the Qt application.
    static FontPanel& sharedFontPanel();
    // Whether the shared panel exists; never makes it.
    static bool sharedFontPanelExists();

    virtual ~FontPanel();
    FontPanel(const FontPanel&) = delete;
    FontPanel& operator=(const FontPanel&) = delete;

    virtual bool isVisible() const;
    virtual void orderFront();
    virtual void orderOut();
    // The panel's window, made and set up (_setup) on first use; null once the Qt application
    // is gone.
    QWidget* panelWindow();

    // The font the panel shows; isMultiple marks a selection of several fonts, of which font is
    // the first.
    virtual void setPanelFont(const QFont& font, bool isMultiple);
    virtual QFont panelFont() const;
    bool isMultiple() const { return m_isMultiple; }
    // Called with the chosen font whenever the user changes it in the panel.
    void setChangeFontAction(std::function<void(const QFont&)> action) { m_changeFont = std::move(action); }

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
    // Renames a user collection (the shown one keeps being shown under its new name); false
    // with the reason when nothing changed.
    virtual bool renameCollection(
        const QString& collection, const QString& newName, QString* error = nullptr);

    // With open, the preview shows above the lists; without, it hides. The action menu's
    // preview command asks for the other state.
    virtual void togglePreview(bool open);
    virtual bool _inPreview() const;
    // The command's title for the preview's present state.
    static QString previewCommandTitle(bool previewShown);

protected:
    FontPanel();
    // Fills the window's content; the plain panel builds its lists, preview and action menu.
    virtual void _setup(QWidget& content);
    void fontChanged(const QFont& font);

private:
    struct PlainForm;
    void buildPlainForm(QWidget& content);
    void showCollections();
    void showFamilies();
    void showFaces();
    void showFontInLists();
    void chooseFromLists();
    void collectionEdited(QListWidgetItem* item);

    QPointer<QWidget> m_window;
    PlainForm* m_plain = nullptr;
    std::function<void(const QFont&)> m_changeFont;
    bool m_settingFont = false;
    bool m_editingName = false;
    bool m_isMultiple = false;
    QFont m_font;
    QString m_currentCollection;
    QVariantMap m_selection;
};

} // namespace AppKit
