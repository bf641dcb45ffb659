#pragma once
// The professional font panel: the program's shared font panel once the module is installed. The
// base panel keeps the fonts and their lists; this class serves its form and images through the
// AppKit jumper, keeps the panel's extra state and runs its sizes sheet. Main thread only.

#include <AppKit/FontPanel.h>
#include <AppKit/TableView.h>

#include <Tessakit/DEZedWindowFrame.h>

#include "DEZedFontPanelDragging.h"
#include "DEZedFontPanelImagePopUp.h"
#include "DEZedFontPanelViews.h"

#include <QPointer>
#include <QStringList>

#include <memory>

class DEZedFontPanelDefaults;
class DEZedPanel;
class DEZedSegmentedControl;
class DEZedThemeFacet;
class QAbstractButton;
class QMenu;
class QMimeData;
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

class DEZedFontPanel;

// A list's rows: names as they stood when last set. Drags and drops go to the panel.
class _DEZedFontPanelRows : public AppKit::TableDataSource
{
public:
    explicit _DEZedFontPanelRows(DEZedFontPanel* panel = nullptr)
        : m_panel(panel)
    {
    }
    void setNames(QStringList names) { m_names = std::move(names); }
    const QStringList& names() const { return m_names; }
    int numberOfRowsInTableView(AppKit::TableView*) override { return int(m_names.size()); }
    QVariant objectValueForTableColumn(AppKit::TableView*, AppKit::TableColumn*, int row) override;
    // An edited name: the collection list renames its collection.
    void setObjectValue(
        AppKit::TableView* table, const QVariant& value, AppKit::TableColumn*, int row) override;
    bool writeRows(AppKit::TableView* table, const std::vector<int>& rows, QMimeData* pasteboard) override;
    AppKit::DragOperation validateDrop(AppKit::TableView* table, const QMimeData* pasteboard, int row,
        AppKit::TableViewDropOperation position) override;
    bool acceptDrop(AppKit::TableView* table, const QMimeData* pasteboard, int row,
        AppKit::TableViewDropOperation position) override;

private:
    DEZedFontPanel* m_panel;
    QStringList m_names;
};

class DEZedFontPanel : public AppKit::FontPanel,
                       public DEZedFontPanelModes,
                       public DEZedSplitViewDelegate,
                       public DEZedFontPanelTableViewDelegate,
                       public AppKit::ActionTarget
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
    ~DEZedFontPanel() override;

    // Gives the panel's window Tessakit's frame with a one-point resize indicator.
    void initWithContentRect(QWidget& window, const QRectF& contentRect, unsigned styleMask);
    DEZedWindowFrame* _borderView() const { return m_borderView.get(); }

    // The form "NSFontPanel" in each variant: the base panel's controls under their roles' names,
    // the preview above the lists in the main split view, and the mini mode's pop-ups.
    static void registerForms();
    // Sets up a panel built from the form: the action button becomes the extras pull-down, the
    // search field and the theme's glyphs on the collection and size-list buttons, the lists'
    // actions and drags, then what the defaults decide (size style and slider range, the effects
    // box, the preview, the collection row). A row the collection list does not hold is not
    // selected.
    void _setup(QWidget& form, const DEZedFontPanelDefaults& defaults);
    // The shared panel's window: the form "NSFontPanel" through the AppKit bundle (the jumper
    // serves the module's), set up with the standard user defaults; the plain panel's lists when
    // no form is found.
    void _setup(QWidget& content) override;
    // A double click edits a user collection's name in the collection list; the edit renames it
    // once it ends, and a name that cannot be taken leaves the list as it was.
    bool tableViewShouldEditTableColumn(
        DEZedFontPanelTableView& table, AppKit::TableColumn* column, int row) override;
    void collectionNameEdited(const AppKit::TableView& table, int row, const QString& newName);
    bool renameCollection(
        const QString& collection, const QString& newName, QString* error = nullptr) override;
    // The rest of the set-up: the lists' drags, targets and actions, then the defaults.
    void modifiedSuperSetup(QWidget& form, const DEZedFontPanelDefaults& defaults);
    // Shows the collection of the list's selected row (or the mini pop-up's item); nothing
    // without one. Its families follow, the current family kept when the collection has it.
    void _chooseCollection(const AppKit::TableView& collectionList);
    bool _chooseCollectionNamed(const QString& collection) override;
    // Choosing a family shows its faces, the current face kept when the family has it; a face or
    // a size changes the chosen font, which the program hears through its change-font action.
    void _chooseFamily(const QString& family);
    void _chooseFace(const QString& face);
    void _chooseSize(double points);
    void _chooseSizeFromList(const AppKit::TableView& sizeList);
    // Text that is not a size from 1 to the largest the panel takes changes nothing.
    void _chooseSizeFromField(const QString& text);
    void _chooseSizeFromSlider(int points);
    const QString& _currentFamilyName() const { return m_currentFamily; }
    const QString& _currentFaceName() const { return m_currentFace; }
    double _currentSize() const { return m_currentSize; }
    // The mini mode's pop-ups list what the lists list, the current items chosen.
    void _populateMiniMode();
    // Switches between the regular and the mini mode for a lower pane of the given height
    // (DEZedFontPanelLayout::inMiniModeAfterCheck); the set-up makes every resize of the pane
    // check it.
    void _checkMiniMode(int height);
    // Lay the lower pane out (DEZedFontPanelLayout): the regular mode's lists, fields, effects box
    // and collection buttons, or the mini mode's row of pop-ups; then the labels over the lists or
    // the pop-ups. The pane's resizes, the mode switches and the set-up run them.
    void _resizeContentsOfMainBox();
    void _resizeContentsOfMiniMode();
    void _positionLabels();
    // The main split view's delegate. A dragged divider keeps the lower pane at least its mini
    // mode's height, and a preview lower than half its caption's height closes, one lower than
    // the caption opens to it; the preview box is laid out only once the divider stands.
    double splitViewConstrainSplitPosition(
        DEZedSplitView& splitView, double proposedPosition, int dividerIndex) override;
    // The caption across the preview's top, shown while the preview holds it.
    void _resizeContentsOfPreviewBox();
    // The preview takes its new height; after the main split view, the preview box is laid out.
    // A dragged divider that changed the height stores it ("NSFontPanelPreviewHeight").
    void splitViewDidResizeSubviews(DEZedSplitView& splitView) override;
    // With open, the preview shows at the height it last had open (the caption's, when it never
    // had one) above the lists; without, it hides and its height is 0. The height is stored for
    // the next panel. A resized panel gives or takes its room from the lists.
    void togglePreview(bool open) override;
    // Opens the extras pull-down's menu.
    void _openExtrasPopup();
    void performAction(const QString& selector, void* sender) override;

    // The base panel's modes: favourites and hidden faces leave the face list out.
    void setFavModes(bool inFavMode, bool inHideFaceMode, bool inHideCollectionsMode);
    bool _isFaceList() const { return !m_inFavMode && !m_inHideFaceMode; }
    bool _inHideCollectionsMode() const { return m_inHideCollectionsMode; }
    // Bit 0x200: the effects box shows; bit 0x400: the family list drags font descriptors.
    unsigned _fpFlags() const { return m_fpFlags; }
    void setFpFlags(unsigned flags) { m_fpFlags = flags; }
    bool _showEffects() const { return m_fpFlags & 0x200; }

    // The lists' drags, through the panel's state (DEZedFontPanelDragging).
    bool tableViewWriteRowsWithIndexes(
        AppKit::TableView& table, const std::vector<int>& rows, QMimeData& pasteboard);
    unsigned draggingSourceOperationMaskForTableView(DEZedFontPanelTableView& table) override;
    bool removeItemForTableView(
        DEZedFontPanelTableView& table, const QMimeData& pasteboard, unsigned operation) override;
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
    DEZedFontPanelDragging dragging() const;
    DEZedFontPanelList listOf(const AppKit::TableView& table) const;
    void setNamesAndSelect(
        AppKit::TableView* list, _DEZedFontPanelRows& rows, QStringList names, const QString& current);
    void showSize();
    void currentFontChanged();
    // The current mode's layout, then the labels.
    void layOutPane();
    // An accessory view narrower than the panel stands centred.
    void centreAccessoryView();
    // What the base panel does for the split view and the preview box.
    double baseConstrainSplitPosition(const DEZedSplitView& splitView, double proposedPosition) const;
    void baseResizeContentsOfPreviewBox();
    void baseSplitViewDidResizeSubviews(const DEZedSplitView& splitView);

    _DEZedFontPanelRows m_collectionRows { this }, m_familyRows { this }, m_faceRows { this },
        m_sizeRows { this };
    // Every connection to the form's widgets goes with the panel, and so does the filter that
    // hears the lower pane resize.
    QObject m_connections;
    std::unique_ptr<QObject> m_paneResizes;
    QPointer<QWidget> m_form;
    QPointer<QWidget> m_miniModeBox;
    QPointer<DEZedFontPanelSplitView> m_mainSplitView;
    QPointer<DEZedFontPanelTableView> m_collectionList, m_familyList, m_faceList, m_sizeList;
    QPointer<DEZedFontPanelImagePopUpButton> m_actionButton;
    QMenu* m_extrasMenu = nullptr;
    std::unique_ptr<DEZedWindowFrame> m_borderView;
    QString m_currentFamily, m_currentFace;
    double m_currentSize = 12;
    bool m_choosing = false;
    bool m_relayingOut = false;
    // Set from the delegate's constraint to the end of that divider move: only drags store.
    bool m_dividerDragged = false;
    bool m_inFavMode = false, m_inHideFaceMode = false, m_inHideCollectionsMode = false;
    unsigned m_fpFlags = 0x200;
    long m_sizeStyle = 2;
    double m_previewHeight = 0;
    double m_openPreviewHeight = 0;
};
