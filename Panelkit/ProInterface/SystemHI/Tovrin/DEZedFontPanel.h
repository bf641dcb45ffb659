#pragma once
// The professional font panel: the program's shared font panel once the module is installed. The
// base panel keeps the fonts and their lists; this class serves its form and images through the
// AppKit jumper, keeps the panel's extra state and runs its sizes sheet. Main thread only.

#include <AppKit/FontPanel.h>
#include <AppKit/TableView.h>

#include <Tessakit/DEZedWindowFrame.h>

#include "DEZedFontPanelViews.h"

#include <QPointer>
#include <QStringList>

#include <memory>

class DEZedFontPanelDefaults;
class DEZedPanel;
class DEZedSegmentedControl;
class DEZedThemeFacet;
class QAbstractButton;
class QWidget;

// The panel's extra state: one record for the process, made on first use and never released.
class _DEZedFontPanelSubclassData
{
public:
    QWidget* collectionButtons() const { return m_collectionButtons; }
    void setCollectionButtons(QWidget* buttons) { m_collectionButtons = buttons; }
    DEZedPanel* sizesSheet() const { return m_sizesSheet; }
    void setSizesSheet(DEZedPanel* sheet) { m_sizesSheet = sheet; }
    bool inWindowDidResize() const { return m_inWindowDidResize; }
    void setInWindowDidResize(bool flag) { m_inWindowDidResize = flag; }

private:
    // Not owned: the views belong to the panel's window.
    QPointer<QWidget> m_collectionButtons;
    QPointer<DEZedPanel> m_sizesSheet;
    bool m_inWindowDidResize = false;
};

// The collection list's rows: the collections' names as they stood at the last reload.
class _DEZedFontPanelCollectionRows : public AppKit::TableDataSource
{
public:
    void reload();
    const QStringList& names() const { return m_names; }
    int numberOfRowsInTableView(AppKit::TableView*) override { return int(m_names.size()); }
    QVariant objectValueForTableColumn(AppKit::TableView*, AppKit::TableColumn*, int row) override;

private:
    QStringList m_names;
};

class DEZedFontPanel : public AppKit::FontPanel, public DEZedFontPanelModes
{
public:
    // Serves the form "NSFontPanel" and the panel's images through the AppKit jumper and makes the
    // factory answer this class for the shared font panel; sent once by the installer.
    static void install();
    // The thirteen images the panel registers, each varying with the look.
    static const QStringList& imageNames();
    // Tessakit's frame for every style mask.
    static DEZedWindowFrame::Maker frameViewClassForStyleMask(unsigned styleMask);

    DEZedFontPanel() = default;

    // The form "NSFontPanel" in each variant: the base panel's controls under their roles' names,
    // the preview above the lists in the main split view, and the mini mode's pop-ups.
    static void registerForms();
    // Sets up a panel built from the form: the theme's glyphs on the collection and size-list
    // buttons, then what the defaults decide (size style and slider range, the effects box, the
    // preview, the collection row). A row the collection list does not hold is not selected.
    void _setup(QWidget& form, const DEZedFontPanelDefaults& defaults);
    // Shows the collection of the list's selected row; nothing without one.
    void _chooseCollection(const AppKit::TableView& collectionList);
    // The size style the set-up gave the base; _sizeStyle answers 2 whatever it holds.
    // A list's names are edited in place in the list font: its first column draws with an
    // editable text cell.
    static void setupTableView(AppKit::TableView& table);
    long sizeStyleField() const { return m_sizeStyle; }
    long _sizeStyle() const { return 2; }
    double previewHeight() const { return m_previewHeight; }
    // The mini mode is the one whose box shows; the preview shows at a height other than 0.
    bool _inMiniMode() const override { return m_miniModeBox && !m_miniModeBox->isHidden(); }
    bool _inPreview() const override { return m_previewHeight != 0; }

    // The theme's add (26/70) and remove (26/70/1/0) glyphs.
    static std::shared_ptr<DEZedThemeFacet> _plusIconFacet();
    static std::shared_ptr<DEZedThemeFacet> _minusIconFacet();
    // The size list's add and remove buttons show the glyphs.
    static void setAddToSizeListButtonImage(QAbstractButton& button);
    static void setRemoveFromSizeListButtonImage(QAbstractButton& button);
    // The add/remove collection control: segment 0 adds, 1 removes; kept in the subclass data.
    void setupCollectionButtons(DEZedSegmentedControl& control);
    // Tells the base which segment was pressed by the sender's tag: 1 for add, else 0.
    bool collectionButtonPressed(DEZedSegmentedControl& sender);
    using AppKit::FontPanel::collectionButtonPressed;

    // A text colour that is one of the look's named colours is left out: the panel's own text
    // colour would follow the look instead of the selection.
    void _setAttributes(const QVariantMap& attributes, bool isMultiple) override;

    static _DEZedFontPanelSubclassData& _subclassData();
    void setSizesSheet(DEZedPanel* sheet);
    // Shows the sizes sheet over the panel, modal for it alone; nothing without a sheet.
    void runSizesSheet();
    void _sheetDidEnd(DEZedPanel* sheet);
    // The sheet ends through _sheetDidEnd; this one is kept empty on purpose.
    void endSheet() { }

private:
    _DEZedFontPanelCollectionRows m_collectionRows;
    QPointer<QWidget> m_miniModeBox;
    long m_sizeStyle = 2;
    double m_previewHeight = 0;
};
