#pragma once
// The toolbar: a model of items by identifier (built from its delegate's allowed and default
// identifiers), the view that lays them out in a row from a block of twenty layout numbers, the
// item viewers with their buttons and labels, the clipped-items indicator, the standard items
// (space, flexible space, separator) and the customization sheet with its palette and its
// picture of the default set. The panel factory (AppKit/PanelFactory.h) makes the replaceable
// parts by their platform class names. Main thread only.

#include <AppKit/Cell.h>
#include <AppKit/Event.h>

#include <QDialog>
#include <QImage>
#include <QMenu>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QMimeData;
class QScrollArea;

namespace AppKit
{

// The identifiers of the standard items, which are also the class names they are made by.
inline const QString ToolbarSpaceItemIdentifier = QStringLiteral("NSToolbarSpaceItem");
inline const QString ToolbarFlexibleSpaceItemIdentifier = QStringLiteral("NSToolbarFlexibleSpaceItem");
inline const QString ToolbarSeparatorItemIdentifier = QStringLiteral("NSToolbarSeparatorItem");
// The customize item opens the customization sheet.
inline const QString ToolbarCustomizeToolbarItemIdentifier = QStringLiteral("NSToolbarCustomizeToolbarItem");
// The drag type of a whole set of items: an XML property list, the array of their identifiers.
inline const QString ToolbarSetOfItemsDragType = QStringLiteral("NSToolbarSetOfItemsDragType");
// The drag type of one item: its identifier as UTF-8 text. An item dragged out of a toolbar
// carries its index there too, under ToolbarItemIndexDragType, as decimal text.
inline const QString ToolbarIndividualItemDragType = QStringLiteral("NSToolbarIndividualItemDragType");
inline const QString ToolbarItemIndexDragType = QStringLiteral("NSToolbarItemIndexDragType");

// The localized text of key in AppKit's own strings table (the key when missing).
QString _NXKitString(const QString& table, const QString& key);

// The layout numbers of a toolbar, in points: positions 0 to 4 for the toolbar (left, right,
// bottom and top margins, item spacing), 5 to 19 for each item (see ToolbarView::_fullLayout).
struct ToolbarMetrics {
    double values[20] = {};
    double& operator[](int position) { return values[position]; }
    double operator[](int position) const { return values[position]; }
};

class Toolbar;
class ToolbarItem;
class ToolbarView;
class ToolbarItemViewer;
class ToolbarButton;

// The block a toolbar uses when nothing else is chosen for it.
const ToolbarMetrics* _NSToolbarMetricsGetDefault(const Toolbar* toolbar);

enum ToolbarDisplayMode : int {
    ToolbarDisplayModeDefault = 0,
    ToolbarDisplayModeIconAndLabel = 1,
    ToolbarDisplayModeIconOnly = 2,
    ToolbarDisplayModeLabelOnly = 3,
};

enum ToolbarSizeMode : int {
    ToolbarSizeModeDefault = 0,
    ToolbarSizeModeRegular = 1,
    ToolbarSizeModeSmall = 2,
};

// What a toolbar asks of its owner. The two optional messages answer through their
// respondsTo… question, as a delegate that lacks them would.
class ToolbarDelegate
{
public:
    virtual ~ToolbarDelegate() = default;
    virtual QStringList toolbarAllowedItemIdentifiers(Toolbar& toolbar) = 0;
    virtual QStringList toolbarDefaultItemIdentifiers(Toolbar& toolbar) = 0;
    // The item of an identifier; null: the factory's item of that identifier.
    virtual std::shared_ptr<ToolbarItem> toolbarItemForItemIdentifier(
        Toolbar& toolbar, const QString& identifier, bool willBeInserted);

    virtual bool respondsToToolbarCustomLayoutMetrics() const { return false; }
    virtual QVariantMap toolbarCustomLayoutMetrics(Toolbar& toolbar);
    virtual bool respondsToDrawToolbarBackground() const { return false; }
    // Paints the background of view within clip; view is the toolbar's view.
    virtual void drawToolbarBackground(
        Toolbar& toolbar, QWidget* view, QPainter& painter, const QRectF& clip);
};

class ToolbarItem
{
public:
    explicit ToolbarItem(QString identifier);
    virtual ~ToolbarItem();
    ToolbarItem(const ToolbarItem&) = delete;
    ToolbarItem& operator=(const ToolbarItem&) = delete;

    const QString& itemIdentifier() const { return m_identifier; }
    // The label under the item, and the one the customization sheet shows (the label when empty).
    void setLabel(const QString& label) { m_label = label; }
    const QString& label() const { return m_label; }
    void setPaletteLabel(const QString& label) { m_paletteLabel = label; }
    QString paletteLabel() const { return m_paletteLabel.isEmpty() ? m_label : m_paletteLabel; }
    void setImage(const QImage& image) { m_image = image; }
    const QImage& image() const { return m_image; }
    void setEnabled(bool enabled) { m_enabled = enabled; }
    bool isEnabled() const { return m_enabled; }
    // What a click on the item's button does.
    void setAction(std::function<void()> action) { m_action = std::move(action); }
    const std::function<void()>& action() const { return m_action; }
    // A menu the item's label opens; not owned.
    void setLabelMenu(QMenu* menu) { m_labelMenu = menu; }
    QMenu* labelMenu() const { return m_labelMenu; }
    // A view the item shows in place of a button. The item owns it; while a toolbar view shows
    // it, it is that view's child, and it comes back to the item when the view lets it go.
    void setView(QWidget* view);
    QWidget* view() const { return m_view; }
    QWidget* _view() const { return m_view; }
    // Whether the item takes the width left over in the row.
    virtual bool isFlexible() const { return m_identifier == ToolbarFlexibleSpaceItemIdentifier; }
    bool isSpace() const { return m_identifier == ToolbarSpaceItemIdentifier || isFlexible(); }

    // The class of the button a viewer makes for the item.
    using ButtonClass = std::function<ToolbarButton*(QWidget* parent)>;
    virtual ButtonClass _toolbarButtonClass();
    // The standard items' own set-up, sent once after they are made: their palette images and
    // the separator's view.
    virtual void _separatorFinishInit();
    const QImage& _paletteImageRep() const { return m_paletteImage; }
    void _setPaletteImageRep(const QImage& image) { m_paletteImage = image; }
    // Whether a mouse-down in the item may move the window.
    virtual bool _allowToolbarToStealEvent(const Event& event) const;

private:
    QString m_identifier;
    QString m_label;
    QString m_paletteLabel;
    QImage m_image;
    QImage m_paletteImage;
    bool m_enabled = true;
    std::function<void()> m_action;
    QPointer<QMenu> m_labelMenu;
    QPointer<QWidget> m_view;
};

class Toolbar : public ToolbarDelegate, public std::enable_shared_from_this<Toolbar>
{
public:
    explicit Toolbar(QString identifier);
    ~Toolbar() override;
    Toolbar(const Toolbar&) = delete;
    Toolbar& operator=(const Toolbar&) = delete;

    const QString& identifier() const { return m_identifier; }
    // Not retained.
    void setDelegate(ToolbarDelegate* delegate) { m_delegate = delegate; }
    ToolbarDelegate* delegate() const { return m_delegate; }
    const std::vector<std::shared_ptr<ToolbarItem>>& items() const { return m_items; }
    int displayMode() const { return m_displayMode; }
    void setDisplayMode(int mode);
    int sizeMode() const { return m_sizeMode; }
    void setSizeMode(int mode);
    // Hidden too while the baseline-hidden flag is set.
    bool showsBaselineSeparator() const { return m_showsBaseline && !m_baselineHidden; }
    void setShowsBaselineSeparator(bool shows);
    // With autosave on, the toolbar keeps its items and modes in the standard user defaults
    // (_configurationKey) at every change, and loads them from there in place of its default
    // set. Turned on for a toolbar already loaded, it keeps what the toolbar shows now.
    bool autosavesConfiguration() const { return m_autosaves; }
    void setAutosavesConfiguration(bool autosaves);
    // "NSToolbar Configuration <identifier>".
    static QString _configurationKey(const QString& identifier);
    // The items' identifiers ("TB Item Identifiers"), the display mode ("TB Display Mode") and
    // the size mode ("TB Size Mode").
    QVariantMap configurationDictionary() const;
    // Takes a kept configuration, which is outside data: only identifiers the toolbar allows,
    // modes within their ranges. False, nothing changed, when it holds no list of identifiers.
    bool setConfigurationFromDictionary(const QVariantMap& configuration);
    // One item changed by the user: a new item of the identifier at index (clamped into the
    // items), an item taken away, an item moved so that it ends at index `to`. Out-of-range
    // indexes change nothing.
    void insertItemWithItemIdentifier(const QString& identifier, int index);
    void removeItemAtIndex(int index);
    void _moveItemFromIndex(int from, int to);
    // Set while the customization sheet is up: the toolbar's own items may then be dragged.
    bool customizationPaletteIsRunning() const { return m_customizing; }
    void _setCustomizationPaletteIsRunning(bool running);
    void _setDelegateNotificationsEnabled(bool enabled) { m_delegateNotifications = enabled; }
    bool _delegateNotificationsEnabled() const { return m_delegateNotifications; }
    void _setAutovalidatesItems(bool validates) { m_autovalidates = validates; }
    bool _autovalidatesItems() const { return m_autovalidates; }
    virtual bool _drawsBackground() const { return true; }
    virtual QColor _backgroundColor() const;
    // Whether a mouse-down in the widget may move the window (the "mouseDownCanMoveWindow"
    // property of the widget).
    static bool mouseDownCanMoveWindow(const QWidget* view);
    // The side of the button images, by size mode.
    virtual double iconSide() const;

    QStringList _allowedItemIdentifiers();
    QStringList _defaultItemIdentifiers();
    // Replaces the items by those of the identifiers.
    void _loadInitialItemIdentifiers(const QStringList& identifiers, bool requireImmediateLoad);
    // Loads the default set once, when the toolbar has no items yet.
    virtual void _loadFromUDIfNecessary();
    QStringList itemIdentifiers() const;

    // The class of the view that shows the toolbar.
    using ViewClass = std::function<ToolbarView*()>;
    virtual ViewClass _toolbarViewClass();
    // A new view of the toolbar, of its view class, in parent.
    ToolbarView* _makeToolbarView(QWidget* parent = nullptr);
    // The delegate's custom metrics, when it answers them.
    virtual std::optional<QVariantMap> _customMetrics();
    // Attaches the toolbar to a window (null: detaches it).
    virtual void _setToolbarViewWindow(QWidget* window);
    // The block the views lay out from: the toolbar's own when one is set, else its standard one.
    virtual const ToolbarMetrics* _metrics();
    virtual bool _isInClassicLargeWindow() const { return false; }
    virtual QFont labelFont() const;
    // Opens the customization sheet over the toolbar's window.
    void runCustomizationPalette();

    // The toolbar's state as the layout and its replacements keep it.
    QWidget* _window() const { return m_window; }
    void _setWindow(QWidget* window) { m_window = window; }
    void _setMetrics(const ToolbarMetrics& metrics);
    const ToolbarMetrics* _ownMetrics() const { return m_metrics ? &*m_metrics : nullptr; }
    bool _customMetricsRead() const { return m_customMetricsRead; }
    void _setCustomMetricsRead(bool read) { m_customMetricsRead = read; }
    bool _baselineHidden() const { return m_baselineHidden; }
    void _setBaselineHidden(bool hidden) { m_baselineHidden = hidden; }

    // As the delegate of another toolbar (the palette), the toolbar answers its own sets.
    QStringList toolbarAllowedItemIdentifiers(Toolbar& toolbar) override;
    QStringList toolbarDefaultItemIdentifiers(Toolbar& toolbar) override;
    std::shared_ptr<ToolbarItem> toolbarItemForItemIdentifier(
        Toolbar& toolbar, const QString& identifier, bool willBeInserted) override;

    // The views that show the toolbar, laid out again when it changes.
    void _addView(ToolbarView* view);
    void _itemsChanged();

private:
    std::shared_ptr<ToolbarItem> _newItemWithIdentifier(const QString& identifier);

    QString m_identifier;
    ToolbarDelegate* m_delegate = nullptr;
    std::vector<std::shared_ptr<ToolbarItem>> m_items;
    int m_displayMode = ToolbarDisplayModeDefault;
    int m_sizeMode = ToolbarSizeModeDefault;
    bool m_showsBaseline = true;
    void _saveConfigurationIfNeeded();

    bool m_autosaves = false;
    bool m_loadingFromDefaults = false;
    bool m_customizing = false;
    bool m_delegateNotifications = true;
    bool m_autovalidates = true;
    bool m_loaded = false;
    QPointer<QWidget> m_window;
    std::optional<ToolbarMetrics> m_metrics;
    bool m_customMetricsRead = false;
    bool m_baselineHidden = false;
    std::vector<QPointer<ToolbarView>> m_views;
};

// A button in a toolbar: its cell draws it and decides the state a click leaves.
class ToolbarButtonCell : public Cell
{
public:
    void drawWithFrame(QPainter& painter, const QRectF& frame, QWidget* view) override;
    virtual void drawInteriorWithFrame(QPainter& painter, const QRectF& frame, QWidget* view);
    // The state after a click: the plain cell toggles.
    virtual int nextState() const { return m_state ? 0 : 1; }
    virtual bool refusesFirstResponder() const { return false; }
    int state() const { return m_state; }
    void setState(int state) { m_state = state; }
    // The image and the size it is drawn at (its own size unless set).
    const QImage& image() const { return m_image; }
    void setImage(const QImage& image);
    QSizeF imageSize() const { return m_imageSize; }
    void setImageSize(const QSizeF& size) { m_imageSize = size; }
    // The image's rectangle in frame: its size, centred.
    QRectF _imageRectWithRect(const QRectF& frame) const;

private:
    int m_state = 0;
    QImage m_image;
    QSizeF m_imageSize;
};

class ToolbarButton : public QWidget
{
public:
    explicit ToolbarButton(QWidget* parent, std::shared_ptr<ToolbarButtonCell> cell = nullptr);
    const std::shared_ptr<ToolbarButtonCell>& cell() const { return m_cell; }
    void setItem(ToolbarItem* item) { m_item = item; }
    // A click: the cell's next state, then the item's action.
    void performClick();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::shared_ptr<ToolbarButtonCell> m_cell;
    ToolbarItem* m_item = nullptr;
};

// The cell of an item's label: draws the label text and, when the item has a menu, opens it.
class _ToolbarItemViewerLabelCellPopUpCell : public TextFieldCell
{
public:
    _ToolbarItemViewerLabelCellPopUpCell();
    virtual void initTextCell(const QString& text);
    const QString& _realTitle() const { return m_realTitle; }
    QMenu* menu() const { return m_menu; }
    virtual void setMenu(QMenu* menu) { m_menu = menu; }
    virtual QSizeF cellSizeForBounds(const QRectF& bounds);
    virtual TextFieldCell* _sharedTextCell();
    virtual void _drawRealTitleWithFrame(QPainter& painter, const QRectF& frame, QWidget* view);
    void drawInteriorWithFrame(QPainter& painter, const QRectF& frame, QWidget* view) override;
    // Pops the menu up under frame; returns when it is dismissed.
    virtual void performClickWithFrame(const QRectF& frame, QWidget* view);
    // The pop-up itself, without what a subclass does around it.
    void _superPerformClickWithFrame(const QRectF& frame, QWidget* view);
    // The viewer the cell's label belongs to.
    ToolbarItemViewer* _itemViewer() const { return m_viewer; }
    void _setItemViewer(ToolbarItemViewer* viewer) { m_viewer = viewer; }

private:
    QString m_realTitle;
    QPointer<QMenu> m_menu;
    ToolbarItemViewer* m_viewer = nullptr;
    std::unique_ptr<TextFieldCell> m_textCell;
};

class _ToolbarItemViewerLabelView : public QWidget
{
public:
    explicit _ToolbarItemViewerLabelView(QWidget* parent);
    virtual bool initWithFrame(const QRectF& frame, const QString& text);
    const std::shared_ptr<_ToolbarItemViewerLabelCellPopUpCell>& cell() const { return m_cell; }
    void setCell(std::shared_ptr<_ToolbarItemViewerLabelCellPopUpCell> cell);
    bool isFlipped() const { return true; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    std::shared_ptr<_ToolbarItemViewerLabelCellPopUpCell> m_cell;
};

// What stands for one item in a toolbar view: its button or view over its label.
class ToolbarItemViewer : public QWidget
{
public:
    ToolbarItemViewer(std::shared_ptr<ToolbarItem> item, ToolbarView* view);
    // Makes the button or takes the item's view, and the label; separate from the constructor so
    // that subclasses choose the classes.
    virtual void _setUp();
    const std::shared_ptr<ToolbarItem>& item() const { return m_item; }
    ToolbarView* toolbarView() const { return m_view; }
    Toolbar* toolbar() const;
    ToolbarButton* button() const { return m_button; }
    _ToolbarItemViewerLabelView* labelView() const { return m_label; }
    using LabelViewClass = std::function<_ToolbarItemViewerLabelView*(QWidget* parent)>;
    virtual LabelViewClass labelViewClass();
    virtual QFont _labelFont() const;
    // Places the content within the viewer's size, from the metrics.
    void _layoutContent(const ToolbarMetrics& metrics, int displayMode, double iconSide);
    // Its size for the metrics.
    QSizeF _sizeForMetrics(const ToolbarMetrics& metrics, int displayMode, double iconSide) const;
    virtual void drawRect(QPainter& painter, const QRectF& dirty);
    // Where the content (button or view) lies; set once laid out.
    bool _hasContentRect() const { return m_hasContent; }
    const QRectF& _contentRect() const { return m_contentRect; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::shared_ptr<ToolbarItem> m_item;
    ToolbarView* m_view;
    ToolbarButton* m_button = nullptr;
    _ToolbarItemViewerLabelView* m_label = nullptr;
    QWidget* m_content = nullptr;
    bool m_hasContent = false;
    QRectF m_contentRect;
};

// Shows the items that did not fit; a click opens the menu of them.
class ToolbarClippedItemsIndicator : public QWidget
{
public:
    explicit ToolbarClippedItemsIndicator(QWidget* parent = nullptr);
    QMenu* menu() const { return m_menu; }
    virtual void setMenu(QMenu* menu);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QPointer<QMenu> m_menu;
};

// The separator item's view: a dotted vertical line.
class _ToolbarSeparator : public QWidget
{
public:
    explicit _ToolbarSeparator(QWidget* parent = nullptr);
    bool _inPalette() const { return m_inPalette; }
    void _setInPalette(bool inPalette) { m_inPalette = inPalette; }
    virtual QColor _dashColor() const;
    // Draws within bounds (view coordinates, y down).
    virtual void drawRect(QPainter& painter, const QRectF& bounds);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_inPalette = false;
};

class ToolbarView : public QWidget
{
public:
    explicit ToolbarView(QWidget* parent = nullptr);
    ~ToolbarView() override;

    virtual void setToolbar(std::shared_ptr<Toolbar> toolbar);
    const std::shared_ptr<Toolbar>& toolbar() const { return m_toolbar; }

    using ItemViewerClass
        = std::function<ToolbarItemViewer*(std::shared_ptr<ToolbarItem> item, ToolbarView* view)>;
    virtual ItemViewerClass _toolbarItemViewerClass();
    const std::vector<ToolbarItemViewer*>& _itemViewers() const { return m_viewers; }
    ToolbarItemViewer* _findItemViewerAtPoint(const QPointF& point) const;
    ToolbarClippedItemsIndicator* _clipIndicator() const { return m_clipIndicator; }
    void _setClipIndicator(ToolbarClippedItemsIndicator* indicator);
    virtual void _createClipIndicatorIfNecessary();
    // The items laid out of sight, for the indicator's menu.
    const std::vector<std::shared_ptr<ToolbarItem>>& _clippedItems() const { return m_clipped; }

    // The context menu: display modes, the size, customization. One menu for the process.
    static QMenu* defaultMenu();
    // The default menu of the view's own class.
    virtual QMenu* _classDefaultMenu() const { return defaultMenu(); }
    virtual bool isPro() const { return false; }
    // Whether the mouse-down (event in this view's window) moves the window: a left press
    // outside any item.
    virtual bool _shouldStealHitTestForCurrentEvent(const Event& event);
    virtual QVariant _keyForId(const void* object) const;
    virtual bool drawsBaseline() const;
    virtual void drawRect(QPainter& painter, const QRectF& dirty);

    bool layoutInProgress() const { return m_layoutInProgress; }
    void setLayoutInProgress(bool inProgress) { m_layoutInProgress = inProgress; }
    bool _drawsBackgroundFlag() const { return !m_noBackground; }
    void _setDrawsBackground(bool draws) { m_noBackground = !draws; }
    bool _drawsBaselineFlag() const { return !m_noBaseline; }
    void _setDrawsBaseline(bool draws);
    void _setActsAsPalette(bool palette, Toolbar* editedToolbar);
    bool _actsAsPalette() const { return m_palette; }
    void _setWantsKeyboardLoop(bool wants) { m_keyboardLoop = wants; }
    void _setForceItemsToBeMinSize(bool force) { m_minSize = force; }
    void _setAllowsMultipleRows(bool allows) { m_multipleRows = allows; }
    bool _allowsMultipleRows() const { return m_multipleRows; }
    void _setAllItemsTransparentBackground(bool transparent) { m_transparent = transparent; }
    // Rows against the bottom margin of a view taller than they need, as in a y-up view; the
    // space left above them is the view's own (the colour panel marks its selection there).
    void _setLaysOutRowsFromBottom(bool fromBottom) { m_fromBottom = fromBottom; }
    bool _laysOutRowsFromBottom() const { return m_fromBottom; }

    // Lays the viewers out within the width (rows when allowed, clipping otherwise).
    void _fullLayout();
    // The height the items need at the width, and the width they need on one row.
    void _sizeVerticalyToFit();
    void _sizeHorizontallyToFit();
    // Takes a dropped set of items (ToolbarSetOfItemsDragType): those the toolbar allows
    // replace its items. False when the data holds no set.
    bool _acceptDroppedSet(const QMimeData& data);
    // Takes one dropped item (ToolbarIndividualItemDragType) at a point of the view: a toolbar
    // puts an allowed item there, or moves its own item (fromSelf) there; a palette takes the
    // item out of the edited toolbar it stands for. False when nothing changed.
    bool _acceptDroppedItem(const QMimeData& data, const QPointF& point, bool fromSelf);
    // Where an item dropped at the point goes: before the first item whose middle lies right of it.
    int _insertionIndexForPoint(const QPointF& point) const;
    // The drag of one item from the view (the palette's, or the toolbar's own while it is being
    // customized); the caller owns it.
    QMimeData* _dragPasteboardForItemViewer(const ToolbarItemViewer& viewer) const;
    // Whether the view's items may be dragged now.
    bool _itemsAreDraggable() const;
    // Rebuilds the viewers from the toolbar's items.
    void _reloadItems();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    double layoutRows(double width, bool apply);
    bool acceptsDrag(const QMimeData& data, const QObject* source) const;

    std::shared_ptr<Toolbar> m_toolbar;
    std::vector<ToolbarItemViewer*> m_viewers;
    std::vector<std::shared_ptr<ToolbarItem>> m_clipped;
    ToolbarClippedItemsIndicator* m_clipIndicator = nullptr;
    Toolbar* m_editedToolbar = nullptr;
    bool m_layoutInProgress = false;
    bool m_noBackground = false;
    bool m_noBaseline = false;
    bool m_palette = false;
    bool m_keyboardLoop = true;
    bool m_minSize = false;
    bool m_multipleRows = false;
    bool m_transparent = false;
    bool m_fromBottom = false;
    // The item a press in a draggable view fell on, until the drag starts or the button is up.
    QPointer<ToolbarItemViewer> m_pressedViewer;
    QPoint m_pressPoint;
};

// Shows a picture of a set of items, the default set in the customization sheet.
class _ToolbarImageRepView : public QWidget
{
public:
    explicit _ToolbarImageRepView(QWidget* parent = nullptr);
    void setImageRepForItemIdentifiers(const QImage& image, const QStringList& identifiers);
    const QImage& image() const { return m_image; }
    const QStringList& itemIdentifiers() const { return m_identifiers; }
    // Makes the view as wide as the picture.
    void sizeWidthToFit();
    virtual QRectF _imageRect() const;
    virtual void drawRect(QPainter& painter, const QRectF& dirty);
    virtual void mouseDown(const QPointF& location);
    // The data a drag of the set carries (ToolbarSetOfItemsDragType); the caller owns it.
    QMimeData* _dragPasteboard() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QImage m_image;
    QStringList m_identifiers;
};

// The customization sheet: a palette of the allowed items, the picture of the default set,
// the display mode and the small-icons choice.
class ToolbarConfigPanel : public QDialog
{
public:
    explicit ToolbarConfigPanel(QWidget* parent = nullptr);
    ~ToolbarConfigPanel() override;

    // Builds the sheet from its form for toolbar; width -1: no width wished. False when it
    // cannot be built.
    virtual bool initForToolbar(std::shared_ptr<Toolbar> toolbar, int width);
    virtual void _loadData();
    virtual void _loadDefaultSetImageRep();
    virtual void _layoutForData();
    // Answers the growth of the palette's height.
    virtual double _resizeToolbarViewToFit(ToolbarView* view);
    virtual QSizeF _offsetFromStartRect() const { return {}; }
    virtual void _setUpTextField(QLabel* field);
    // The widest picture of the default set.
    virtual double _maxToolbarWidth() const;
    // The form's name and the bundle folder of the form used when the kit bundle has none.
    virtual QString _formName() const { return QStringLiteral("NSToolbarConfigPanel"); }
    QWidget* contentView() { return this; }

    // The sheet's parts, as the form connects them.
    std::shared_ptr<Toolbar> _editedToolbar;
    std::shared_ptr<Toolbar> _individualItemsToolbar;
    QPointer<ToolbarView> _individualItemsToolbarView;
    QPointer<QScrollArea> _individualItemsScrollView;
    QPointer<QLabel> _individualItemsText;
    QPointer<QLabel> _defaultItemsText;
    QPointer<_ToolbarImageRepView> _defaultToolbarImageRep;
    QPointer<QComboBox> _displayModePopUp;
    QPointer<QCheckBox> _useSmallIconsCheckBox;
    QPointer<QWidget> _doneButton;
    int _desiredSheetWidth = -1;
    double _maxIndividualItemViewHeight = 240;

protected:
    // Connects the fields to the form's widgets by their object names.
    void _connectFields();
};

} // namespace AppKit
