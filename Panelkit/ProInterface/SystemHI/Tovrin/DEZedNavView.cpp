/*
 * Builds the file navigation view from registered forms and keeps its sidebar, three file lists,
 * path controls, history and search in step with one data source. Construction finds the parts by
 * object name; awakeFromNib must follow, as it wires the controls and hands the data source to the
 * lists. Entering a folder goes through setDirectory, which changes the data source's root,
 * records history and calls connectDataSource to attach the lists again. DEZedNavView extends this
 * with its own data source, glyphs, metrics and layout, mostly by running the plain step and
 * adjusting the result. DEZedNavView::install registers the replacement forms and images, so it
 * belongs before the first view is made.
 */
#include "DEZedNavView.h"
#include "DEZedJumperBundle.h"
#include "DEZedNavBrowserCell.h"
#include "DEZedNavIconView.h"
#include "DEZedNavOutlineView.h"
#include "DEZedNavScopeView.h"
#include "DEZedNavSidebar.h"
#include "ProSystemPanels.h"
#include "ui_NSNavAdvancedSearchView.h"
#include "ui_NSNavAdvancedSearchViewAquaCongruency.h"
#include "ui_NSNavAdvancedSearchViewClassicLarge.h"
#include "ui_NSNavAdvancedSearchViewSliceItems.h"
#include "ui_NSNavAdvancedSearchViewSliceItemsAquaCongruency.h"
#include "ui_NSNavAdvancedSearchViewSliceItemsClassicLarge.h"
#include "ui_NSNavView.h"
#include "ui_NSNavViewAquaCongruency.h"
#include "ui_NSNavViewClassicLarge.h"

#include <AppKit/FormRegistry.h>
#include <AppKit/Image.h>
#include <AppKit/PanelFactory.h>

#include <Tessakit/DEZedAppearance.h>
#include <Tessakit/DEZedApplication.h>
#include <Tessakit/DEZedColor.h>
#include <Tessakit/DEZedThemeFacet.h>

#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <cmath>
#include <stdexcept>

namespace
{

constexpr int kBarHeight = 30;

// Fixes the thickness of both scroll bars; a null view is ignored.
void setScrollerControlSize(QAbstractScrollArea* view, int controlSize)
{
    if (!view)
        return;
    const int thickness = DEZedBrowser::scrollerThicknessForControlSize(controlSize);
    view->horizontalScrollBar()->setFixedHeight(thickness);
    view->verticalScrollBar()->setFixedWidth(thickness);
}

// An image that is not found gives a null icon, so the segment it is set on stays without a
// picture instead of failing.
QIcon namedImage(const char* name)
{
    const AppKit::Image image = AppKit::Image::imageNamed(QLatin1String(name));
    return image.isNull() ? QIcon() : QIcon(QPixmap::fromImage(image.picture()));
}

// The Form object lives just for the call. The widgets it makes are children of the widget passed
// in, and callers find them later by object name.
template <class Form> void registerNavForm(const QString& name)
{
    AppKit::FormRegistry::registerForm(
        QString::fromLatin1(PanelkitBundleFolder), name, [](QWidget* widget) { Form().setupUi(widget); });
}

// The forms of the view, its scope bar and its rows of criteria, in their three looks.
void registerNavForms()
{
    // The static's initialiser runs once, on the first call, so loadNavForm can call this before
    // each form without registering anything twice.
    static const bool registered = [] {
        registerNavForm<Ui::NSNavView>(QStringLiteral("NSNavView"));
        registerNavForm<Ui::NSNavViewClassicLarge>(QStringLiteral("NSNavViewClassicLarge"));
        registerNavForm<Ui::NSNavViewAquaCongruency>(QStringLiteral("NSNavViewAquaCongruency"));
        registerNavForm<Ui::NSNavAdvancedSearchView>(QStringLiteral("NSNavAdvancedSearchView"));
        registerNavForm<Ui::NSNavAdvancedSearchViewClassicLarge>(
            QStringLiteral("NSNavAdvancedSearchViewClassicLarge"));
        registerNavForm<Ui::NSNavAdvancedSearchViewAquaCongruency>(
            QStringLiteral("NSNavAdvancedSearchViewAquaCongruency"));
        registerNavForm<Ui::NSNavAdvancedSearchViewSliceItems>(
            QStringLiteral("NSNavAdvancedSearchViewSliceItems"));
        registerNavForm<Ui::NSNavAdvancedSearchViewSliceItemsClassicLarge>(
            QStringLiteral("NSNavAdvancedSearchViewSliceItemsClassicLarge"));
        registerNavForm<Ui::NSNavAdvancedSearchViewSliceItemsAquaCongruency>(
            QStringLiteral("NSNavAdvancedSearchViewSliceItemsAquaCongruency"));
        return true;
    }();
    (void)registered;
}

// A form as the kit's bundle finds it (the look's variant once the jumper has it), else ours.
void loadNavForm(const QString& name, QWidget* widget)
{
    registerNavForms();
    const auto bundle = AppKit::kitBundle();
    const QString path = bundle ? bundle->pathForResource(name, QStringLiteral("nib")) : QString();
    // The path from the kit's bundle is tried first because that is where a replaced form shows
    // up. Only when setUpFormAtPath reports failure is the form registered above under the plain
    // name used.
    if (!AppKit::FormRegistry::setUpFormAtPath(path, widget))
        AppKit::FormRegistry::setUpForm(QString::fromLatin1(PanelkitBundleFolder), name, widget);
}

} // namespace

void NSNavSetRowHeight(QAbstractItemView* view, int height)
{
    if (!view)
        return;
    // An existing row delegate is changed in place, which keeps a delegate that also draws, such
    // as DEZedNavSidebarDelegate. A new one is installed only for a positive height, so 0 leaves a
    // view with some other delegate as it was.
    if (auto* rows = dynamic_cast<NSNavRowDelegate*>(view->itemDelegate()))
        rows->setRowHeight(height);
    else if (height > 0)
        view->setItemDelegate(new NSNavRowDelegate(height, view));
    // Uniform heights let the tree measure one row for all of them. That holds while a fixed
    // height is set, so a height of 0 turns it off again.
    if (auto* tree = dynamic_cast<QTreeView*>(view))
        tree->setUniformRowHeights(height > 0);
    view->doItemsLayout();
}

// Answers 0 both for a null view and for one whose delegate is no NSNavRowDelegate.
int NSNavRowHeight(const QAbstractItemView* view)
{
    const auto* rows = view ? dynamic_cast<const NSNavRowDelegate*>(view->itemDelegate()) : nullptr;
    return rows ? rows->rowHeight() : 0;
}

void _DEZedNavSetViewFrame(QWidget* view, bool redisplay, const QRectF& frame)
{
    if (!view)
        return;
    const QRect newFrame = frame.toRect();
    QRect dirty;
    // Taken before the move, while the old area is still known, and shifted into the parent's
    // coordinates. A view at (10, 5) with 100 by 20 visible yields (10, 5, 100, 20). A view that
    // is not visible yields a null rectangle, and no repaint is asked for.
    if (redisplay && view->geometry() != newFrame)
        dirty = view->visibleRegion().boundingRect().translated(view->pos());
    view->setGeometry(newFrame);
    if (!dirty.isNull()) {
        if (QWidget* parent = view->parentWidget())
            parent->update(dirty);
        view->update();
    }
}

void _DEZedNavSizeViewToFit(QWidget* view, bool redisplay)
{
    if (!view)
        return;
    const QRect before = view->geometry();
    // The maximum is applied last, so it wins if the size hint or the minimum exceeds it.
    view->resize(view->sizeHint().expandedTo(view->minimumSize()).boundedTo(view->maximumSize()));
    if (redisplay && view->geometry() != before && view->parentWidget()) {
        view->parentWidget()->update(before);
        view->update();
    }
}

// ---- the plain view

NSNavView::NSNavView(QWidget* parent)
    : QWidget(parent)
{
    // DEZedNavView replaces this object in its own constructor. That works because the lists are
    // not given the data source until awakeFromNib, and the handlers below read _dataSource when
    // they run instead of keeping a pointer to it.
    _dataSource = std::make_unique<NSNavDataSource>(this);
    loadNavForm(QStringLiteral("NSNavView"), this);
    // The first argument is a null pointer that serves only to name the type to look for. A
    // missing or differently typed child comes back null and is caught by the check below.
    const auto outlet = [this]<class T>(T*, const char* name) { return findChild<T*>(QLatin1String(name)); };
    m_top = outlet(static_cast<QWidget*>(nullptr), "_topContainerView");
    m_bottom = outlet(static_cast<QWidget*>(nullptr), "_bottomContainerView");
    m_pathComponentPicker = outlet(static_cast<QComboBox*>(nullptr), "_pathComponentPicker");
    _historyControl = outlet(static_cast<AppKit::SegmentedControl*>(nullptr), "_historyControl");
    _fileListModeControl = outlet(static_cast<AppKit::SegmentedControl*>(nullptr), "_fileListModeControl");
    _searchField = outlet(static_cast<QLineEdit*>(nullptr), "_searchField");
    _searchResultsCountField = outlet(static_cast<QLabel*>(nullptr), "_searchResultsCountField");
    _searchProgressIndicator = outlet(static_cast<QProgressBar*>(nullptr), "_searchProgressIndicator");
    _searchScopeView = outlet(static_cast<QWidget*>(nullptr), "_searchScopeView");
    _pathLocationControl = outlet(static_cast<NSNavPathControl*>(nullptr), "_pathLocationControl");
    _splitViewController = outlet(static_cast<QSplitter*>(nullptr), "_splitViewController");
    _sidebarOutlineView = outlet(static_cast<QTreeView*>(nullptr), "_sidebarOutlineView");
    _browser = outlet(static_cast<DEZedNavBrowser*>(nullptr), "_browser");
    _outline = outlet(static_cast<QTreeView*>(nullptr), "_outline");
    _iconView = outlet(static_cast<QListView*>(nullptr), "_iconView");
    // Without the forms (a module built without them) nothing below can stand.
    if (!m_top || !m_bottom || !m_pathComponentPicker || !_historyControl || !_fileListModeControl
        || !_searchField || !_searchResultsCountField || !_searchProgressIndicator || !_searchScopeView
        || !_pathLocationControl || !_splitViewController || !_sidebarOutlineView || !_browser || !_outline
        || !_iconView)
        throw std::runtime_error("the navigation view's form lacks its parts");

    _historyControl->setSegmentCount(2);
    _fileListModeControl->setSegmentCount(3);
    // DEZedNavView::_setupNormalFileListModeControl derives its own segment widths from the width
    // set here.
    for (int segment = 0; segment < 3; ++segment)
        _fileListModeControl->setWidth(31, segment);
    _iconViewMenu = new QMenu(this);
    _iconViewMenu->addAction(QStringLiteral("Arrange by Name"));
    // Extra width goes to the second pane, so the sidebar keeps its size as the view grows.
    _splitViewController->setStretchFactor(1, 1);
    // The mode's view fills the file list; the others are hidden.
    if (QWidget* fileList = _browser->parentWidget(); fileList && !fileList->layout()) {
        auto* stack = new QGridLayout(fileList);
        stack->setContentsMargins(0, 0, 0, 0);
        // The three lists share cell (0, 0), so whichever one is visible fills the whole pane.
        for (QWidget* view : { static_cast<QWidget*>(_browser), static_cast<QWidget*>(_outline),
                 static_cast<QWidget*>(_iconView) })
            stack->addWidget(view, 0, 0);
    }
    // The scope bar and its rows of criteria.
    auto* scopeLayout = new QVBoxLayout(_searchScopeView);
    scopeLayout->setContentsMargins(0, 0, 0, 0);
    scopeLayout->setSpacing(0);
    m_advancedSearch = new QWidget(_searchScopeView);
    loadNavForm(QStringLiteral("NSNavAdvancedSearchView"), m_advancedSearch);
    // Pins the bar to the height its form gave it; otherwise the layout would stretch it when rows
    // of criteria make the scope view taller.
    m_advancedSearch->setFixedHeight(m_advancedSearch->height());
    scopeLayout->addWidget(m_advancedSearch);
    if (auto* plus = m_advancedSearch->findChild<QPushButton*>(QStringLiteral("plusButton")))
        QObject::connect(plus, &QPushButton::clicked, this, [this] { addSearchSlice(); });
    // The form's scope view may be a plain widget. The buttons still work then through the
    // connections made here; the right-hand arrangement is left out.
    if (auto* bar = dynamic_cast<NSNavScopeView*>(_searchScopeView.data())) {
        bar->setPlusButton(m_advancedSearch->findChild<QPushButton*>(QStringLiteral("plusButton")));
        bar->setSaveButton(m_advancedSearch->findChild<QPushButton*>(QStringLiteral("saveButton")));
        bar->setEditButton(m_advancedSearch->findChild<QPushButton*>(QStringLiteral("editButton")));
        bar->awakeFromNib();
        bar->_layoutRightHandButtons();
    }
    for (const char* name : { "_thisFolderScopeButton", "_homeScopeButton" })
        if (auto* scope = m_advancedSearch->findChild<QPushButton*>(QLatin1String(name)))
            QObject::connect(scope, &QPushButton::toggled, this, [this](bool on) {
                // The signal also comes from a button being switched off. Testing on lets just the
                // newly chosen scope repeat the search, and with an empty field there is nothing
                // to repeat.
                if (on && _searchField && !_searchField->text().isEmpty())
                    startSearch(_searchField->text());
            });
    // Double clicks in the list and icon modes open folders and choose files.
    for (QAbstractItemView* view :
        { static_cast<QAbstractItemView*>(_outline), static_cast<QAbstractItemView*>(_iconView) })
        QObject::connect(view, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
            // An index without a node, and likewise a missing data source, makes the double click
            // do nothing.
            if (const NSNavNodeRef node = _dataSource ? _dataSource->nodeForIndex(index) : nullptr)
                openNode(node);
        });
    _browser->setDoubleAction([this](DEZedBrowserCell& cell) {
        if (auto* row = dynamic_cast<NSNavBrowserCell*>(&cell); row && row->node())
            openNode(row->node());
    });
    resize(640, 360);
}

// The destructor's body runs before the members are destroyed, whereas QWidget would delete its
// children after them. Deleting the split view here therefore takes the lists away while the data
// source still exists.
NSNavView::~NSNavView()
{
    // The views go before the data source whose model they show.
    delete _splitViewController;
}

// Must run once the object is fully constructed. The search parts are set up before tiling because
// tileVertically reads the height given to the scope bar there. Positioning the search field comes
// last.
void NSNavView::awakeFromNib()
{
    _setupNormalFileListModeControl();
    _setupHistoryControl();
    _setupSearchParts();
    loadSidebar();
    connectDataSource();
    tileVertically();
    _positionAndResizeSearchParts();
}

// Attaches the three lists to the data source's present root. It is run again after each change of
// root here, in setDirectory and _changeHistory, so what it does has to be repeatable.
void NSNavView::connectDataSource()
{
    if (!_dataSource)
        return;
    // Asking for the delegate by mode and then casting it lets a derived data source supply its
    // own kind; if the cast fails, the browser is left as it is.
    auto delegate = std::dynamic_pointer_cast<NSNavBrowserDelegate>(
        _dataSource->delegateForMode(NSNavDataSource::ColumnMode));
    if (delegate)
        delegate->setBrowser(_browser);
    // A new listing gives the browser a new selection model.
    QObject::disconnect(m_columnWatch);
    // Read after setBrowser, so that the watch is placed on the selection model now in use. The
    // old connection has been dropped first, or one change could be reported twice.
    if (QItemSelectionModel* columns = _browser->selectionModel())
        m_columnWatch = QObject::connect(
            columns, &QItemSelectionModel::currentChanged, this, [this] { folderShownMayHaveChanged(); });
    if (auto list = std::dynamic_pointer_cast<NSNavOutlineDelegate>(
            _dataSource->delegateForMode(NSNavDataSource::ListMode)))
        list->setOutline(_outline);
    if (_iconView) {
        _iconView->setModel(_dataSource->model());
        _iconView->setRootIndex(_dataSource->rootIndex());
        if (auto* icons = dynamic_cast<NSNavIconView*>(_iconView.data()))
            icons->setDataSource(_dataSource.get());
    }
    // The new root may show a different folder although no selection has changed, so the path
    // control and the listener are brought up to date here.
    folderShownMayHaveChanged();
}

void NSNavView::_setupNormalFileListModeControl()
{
    _fileListModeControl->setAction(
        [this](AppKit::SegmentedControl& sender) { _changeFileListMode(sender); });
}

void NSNavView::_setupHistoryControl()
{
    _historyControl->setAction([this](AppKit::SegmentedControl& sender) { _changeHistory(sender); });
}

void NSNavView::_setupSearchParts()
{
    // Sets the height that tileVertically later preserves: the bar starts at 24 and DEZedNavView
    // adds 2, making 26.
    _searchScopeView->setGeometry(0, kBarHeight, width(), 24);
    QObject::connect(
        _searchField, &QLineEdit::returnPressed, this, [this] { startSearch(_searchField->text()); });
}

void NSNavView::loadSidebar()
{
    QAbstractItemModel* old = _sidebarOutlineView->model();
    _sidebarOutlineView->setModel(NSNavSidebarModel(NSNavSidebarPlaces(), _sidebarOutlineView));
    // setModel does not delete the model it replaces. The old one goes only if this sidebar owns
    // it, and only after the new one is in place.
    if (old && old->parent() == _sidebarOutlineView)
        delete old;
    _sidebarOutlineView->setHeaderHidden(true);
    _sidebarOutlineView->setRootIsDecorated(false);
    // With root decoration off, top-level rows have no arrow to open them, so the groups are
    // opened here.
    _sidebarOutlineView->expandAll();
    QObject::connect(
        _sidebarOutlineView, &QAbstractItemView::clicked, this, [this](const QModelIndex& index) {
            const QString path = index.data(NSNavPlacePathRole).toString();
            if (!path.isEmpty())
                setDirectory(path);
        });
}

// Stacks the top bar, the scope bar if it is not hidden, the split view and the bottom bar. At 640
// by 360 without a scope bar the split view starts at 30 and is 300 high; with a scope bar of 26
// it starts at 56 and is 274 high.
void NSNavView::tileVertically()
{
    m_top->setGeometry(0, 0, width(), kBarHeight);
    m_bottom->setGeometry(0, height() - kBarHeight, width(), kBarHeight);
    // QRect::bottom() is the last row inside the rectangle, hence the added 1: a bar at 0 that is
    // 30 high has its bottom at 29, and the next part starts at 30.
    int top = m_top->geometry().bottom() + 1;
    // isHidden() is tested rather than isVisible(), which would also be false for a bar that is
    // merely waiting for its window to be shown.
    if (!_searchScopeView->isHidden()) {
        _searchScopeView->setGeometry(0, top, width(), _searchScopeView->height());
        top += _searchScopeView->height();
    }
    // The clamp keeps the height from going negative when the view is too short for its bars.
    _splitViewController->setGeometry(0, top, width(), std::max(0, m_bottom->y() - top));
    if (QWidget* list = _browser ? _browser->parentWidget() : nullptr)
        for (QWidget* view : { static_cast<QWidget*>(_browser), static_cast<QWidget*>(_outline),
                 static_cast<QWidget*>(_iconView) })
            if (view)
                view->setGeometry(list->rect());
    _pathLocationControl->setGeometry(8, 4, std::max(0, width() - 16), kBarHeight - 8);
}

void NSNavView::_positionAndResizeSearchParts()
{
    const QRect mode = _fileListModeControl->geometry();
    m_pathComponentPicker->move(mode.right() + 1 + 8, m_pathComponentPicker->y());
    // The field's right edge is remembered and only its left edge moves, so a wider picker takes
    // its room from the search field. Both gaps come out at 8.
    const int right = _searchField->geometry().right() + 1;
    _searchField->setGeometry(m_pathComponentPicker->geometry().right() + 9, _searchField->y(),
        std::max(0, right - m_pathComponentPicker->geometry().right() - 9), _searchField->height());
}

void NSNavView::_configureForShowingInPanel()
{
    _searchScopeView->hide();
}

void NSNavView::_setAccessibilityStringsForNormalFileListModeControl()
{
    _fileListModeControl->setAccessibleName(QStringLiteral("View"));
}

void NSNavView::_changeFileListMode(AppKit::SegmentedControl& sender)
{
    // Segments: icons, list, columns.
    static const int modes[]
        = { NSNavDataSource::IconMode, NSNavDataSource::ListMode, NSNavDataSource::ColumnMode };
    const int segment = sender.selectedSegment();
    // A control without a selection may report a negative segment; anything outside the table
    // leaves the mode alone.
    if (segment >= 0 && segment < 3)
        setFileListMode(modes[segment]);
}

void NSNavView::_changeHistory(AppKit::SegmentedControl& sender)
{
    const int next = m_historyIndex + (sender.selectedSegment() == 0 ? -1 : 1);
    // At either end of the history the click is ignored and the index stays valid.
    if (next < 0 || next >= m_history.size())
        return;
    m_historyIndex = next;
    // The root is set directly. Going through setDirectory would cut off the entries after this
    // one and append a new one, and there would be no way forward again.
    _dataSource->setRootPath(m_history[next]);
    connectDataSource();
}

bool NSNavView::usesLargeMetrics() const
{
    // A negative m_largeMetrics means that nothing has been set and the look decides; 0 and 1
    // override the look.
    if (m_largeMetrics >= 0)
        return m_largeMetrics == 1;
    return Tessakit::lookCongruencyForObject(this) == 1;
}

void NSNavView::setDirectory(const QString& path)
{
    // What was chosen in the folder left is no choice in the one entered.
    for (QAbstractItemView* view : { static_cast<QAbstractItemView*>(_browser),
             static_cast<QAbstractItemView*>(_outline), static_cast<QAbstractItemView*>(_iconView) })
        if (view && view->selectionModel())
            view->selectionModel()->clear();
    _dataSource->setRootPath(path);
    // Entries ahead of the current one are dropped before the new folder is added. With A, B, C
    // and the index at 0, entering D leaves A, D and an index of 1.
    m_history = m_history.mid(0, m_historyIndex + 1);
    // The path is read back from the data source, so history holds the root actually in use rather
    // than the text passed in.
    m_history << _dataSource->rootPath();
    m_historyIndex = int(m_history.size()) - 1;
    m_pathComponentPicker->clear();
    // Fills the picker from the folder upwards: /usr/share/doc gives doc, share, usr and /. The
    // root has an empty dirName(), hence the literal slash, and cdUp() fails there, which ends the
    // loop.
    for (QDir dir(_dataSource->rootPath());;) {
        m_pathComponentPicker->addItem(
            dir.dirName().isEmpty() ? QStringLiteral("/") : dir.dirName(), dir.absolutePath());
        const int item = m_pathComponentPicker->count() - 1;
        // The node is stored beside the path that addItem put under Qt::UserRole, and before the
        // icon update, so the item is complete by then.
        m_pathComponentPicker->setItemData(
            item, QVariant::fromValue(NSNavNode::nodeWithPath(dir.absolutePath())), Qt::UserRole + 1);
        if (auto* nodes = dynamic_cast<DEZedNavNodePopUpButton*>(m_pathComponentPicker))
            nodes->_updateMenuItemIcon(item);
        if (!dir.cdUp())
            break;
    }
    connectDataSource();
}

QString NSNavView::directory() const
{
    return _dataSource->rootPath();
}

QAbstractItemView* NSNavView::fileListView() const
{
    switch (_dataSource->fileListMode()) {
    case NSNavDataSource::ListMode:
        return _outline;
    case NSNavDataSource::IconMode:
        return _iconView;
    // Column mode and any mode not named above fall to the browser.
    default:
        return _browser;
    }
}

namespace
{

// How many folders lie between index and the top of its model; -1 when below is not under it.
int depthBelow(QModelIndex index, const QModelIndex& below)
{
    int depth = 0;
    // A direct child of below gives 0 and a grandchild 1. The index below itself, and an invalid
    // index, give -1.
    for (; index.isValid(); index = index.parent(), ++depth)
        if (index.parent() == below)
            return depth;
    return -1;
}

} // namespace

std::vector<NSNavNodeRef> NSNavView::selectedNodes() const
{
    std::vector<NSNavNodeRef> nodes;
    QAbstractItemView* view = fileListView();
    if (!view || !view->selectionModel())
        return nodes;
    QModelIndexList indexes;
    // A selected row can appear once for each of its columns; keeping column 0 gives one node per
    // row.
    for (const QModelIndex& index : view->selectionModel()->selectedIndexes())
        if (index.column() == 0)
            indexes << index;
    if (view == _browser) {
        const QModelIndex root = _browser->rootIndex();
        // In the browser the folders leading to a choice can be selected along with it. Only the
        // deepest level counts: with a folder at depth 0 and a file inside it at depth 1, just the
        // file is returned.
        int deepest = -1;
        for (const QModelIndex& index : indexes)
            deepest = std::max(deepest, depthBelow(index, root));
        indexes.removeIf([&](const QModelIndex& index) { return depthBelow(index, root) != deepest; });
        // A row clicked in a new column while it still slides into place is current before the
        // column view selects it.
        const QModelIndex current = _browser->currentIndex().siblingAtColumn(0);
        // With a selection at depth 0 and a current row at depth 1, the current row replaces the
        // selection. With neither, both sides are -1 and the result stays empty.
        if (depthBelow(current, root) > deepest)
            indexes = { current };
    }
    for (const QModelIndex& index : indexes)
        if (NSNavNodeRef node = _dataSource->nodeForIndex(index))
            nodes.push_back(std::move(node));
    return nodes;
}

// In column mode the folder shown can lie below the root. With the root at /srv, a current file
// /srv/a/b.txt gives /srv/a, and a current folder gives itself. Without a current row under the
// root, and in the other modes, it is the root.
QString NSNavView::folderShown() const
{
    if (_dataSource->fileListMode() == NSNavDataSource::ColumnMode && _browser) {
        const QModelIndex current = _browser->currentIndex();
        if (depthBelow(current, _browser->rootIndex()) >= 0)
            if (const NSNavNodeRef node = _dataSource->nodeForIndex(current))
                return node->isDirectory() ? node->path() : QFileInfo(node->path()).absolutePath();
    }
    return directory();
}

void NSNavView::folderShownMayHaveChanged()
{
    const QString folder = folderShown();
    _pathLocationControl->setPath(folder);
    if (folder == m_folderShown)
        return;
    // Stored before the action runs, so if the action leads back here with the same folder, the
    // call ends at the test above.
    m_folderShown = folder;
    if (m_folderShownAction)
        m_folderShownAction(folder);
}

void NSNavView::setFileListMode(int mode)
{
    _dataSource->setFileListMode(mode);
    // The mode is read back from the data source, so the visible list matches the mode it reports
    // and not merely the one requested.
    const int shown = _dataSource->fileListMode();
    _browser->setVisible(shown == NSNavDataSource::ColumnMode);
    _outline->setVisible(shown == NSNavDataSource::ListMode);
    _iconView->setVisible(shown == NSNavDataSource::IconMode);
    _dataSource->delegateForMode(shown);
    if (shown == NSNavDataSource::ListMode) {
        auto list = std::dynamic_pointer_cast<NSNavOutlineDelegate>(_dataSource->delegateForMode(shown));
        // The outline's indexes can differ from the listing's, so the root is translated by the
        // list delegate. Without such a delegate the listing's own index is used.
        _outline->setRootIndex(
            list ? list->outlineIndexForListingIndex(_dataSource->rootIndex()) : _dataSource->rootIndex());
    }
    if (shown == NSNavDataSource::IconMode)
        _iconView->setRootIndex(_dataSource->rootIndex());
    folderShownMayHaveChanged();
}

void NSNavView::startSearch(const QString& text)
{
    // An empty text ends the search: the count is cleared, the scope bar is hidden and the split
    // view gets its space back.
    if (text.isEmpty()) {
        _dataSource->stopSearch();
        _searchResultsCountField->clear();
        _searchScopeView->hide();
        tileVertically();
        _positionAndResizeSearchParts();
        return;
    }
    if (_searchScopeView->isHidden()) {
        // Shown before tiling, because tileVertically leaves no room for a hidden bar.
        _searchScopeView->show();
        tileVertically();
    }
    const auto* home = m_advancedSearch->findChild<QPushButton*>(QStringLiteral("_homeScopeButton"));
    const QString folder = home && home->isChecked() ? QDir::homePath() : QString();
    // The search may report back after the view has been deleted. The guarded pointer turns null
    // then, and both callbacks test it before touching a member.
    const QPointer<NSNavView> self = this;
    _dataSource->searchNames(
        text,
        [self](int count) {
            if (!self)
                return;
            self->_searchResultsCountField->setText(QString::number(count));
            // A longer number makes the count field wider, so the parts around the search field
            // are placed again after each report.
            self->_positionAndResizeSearchParts();
        },
        [self](const QStringList&) {
            if (self)
                self->_searchProgressIndicator->setRange(0, 1);
        },
        folder);
    // A range from 0 to 0 makes the progress bar show a busy state with no known end; the
    // finishing callback gives it a normal range again.
    _searchProgressIndicator->setRange(0, 0);
}

// Adds a row of criteria under the scope bar and returns it; the scope view owns it. Rows can be
// added from the plus button and from an existing row's own add button.
QWidget* NSNavView::addSearchSlice()
{
    auto* slice = new QWidget(_searchScopeView);
    loadNavForm(QStringLiteral("NSNavAdvancedSearchViewSliceItems"), slice);
    slice->setFixedHeight(slice->height());
    _searchScopeView->layout()->addWidget(slice);
    if (auto* value = slice->findChild<QLineEdit*>(QStringLiteral("_valueField")))
        QObject::connect(
            value, &QLineEdit::returnPressed, this, [this, value] { startSearch(value->text()); });
    if (auto* add = slice->findChild<QPushButton*>(QStringLiteral("_addButton")))
        QObject::connect(add, &QPushButton::clicked, this, [this] { addSearchSlice(); });
    if (auto* remove = slice->findChild<QPushButton*>(QStringLiteral("_removeButton")))
        QObject::connect(remove, &QPushButton::clicked, this, [this, slice] {
            // Takes back the height the row added below. It is done here because tileVertically
            // keeps whatever height the scope view has and does not work it out from its rows.
            _searchScopeView->resize(_searchScopeView->width(), _searchScopeView->height() - slice->height());
            // The click comes from a button inside this row, so deleting the row at once would
            // destroy the sender while its signal is still being delivered.
            slice->deleteLater();
            tileVertically();
        });
    // A scope view of 26 that receives a row of 24 becomes 50 high, and tiling then moves the
    // split view down by the same 24.
    _searchScopeView->resize(_searchScopeView->width(), _searchScopeView->height() + slice->height());
    _searchScopeView->show();
    tileVertically();
    return slice;
}

// Folders are entered and other nodes go to the choose action, if one is set. A null node is
// ignored.
void NSNavView::openNode(const NSNavNodeRef& node)
{
    if (!node)
        return;
    if (node->isDirectory())
        setDirectory(node->path());
    else if (m_chooseAction)
        m_chooseAction(node);
}

void NSNavView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    tileVertically();
}

// ---- the professional view

DEZedNavView::DEZedNavView(QWidget* parent)
    : NSNavView(parent)
{
    // Replaces the data source made by the base constructor. No list has been attached to the
    // first one yet, since that happens in awakeFromNib.
    _dataSource = std::make_unique<DEZedNavDataSource>(this);
}

void DEZedNavView::install()
{
    // Runs once however often install is called. The label colours are exchanged even when there
    // is no jumper bundle; the forms and images need it.
    static const bool installed = [] {
        const auto jumper = ProSystemPanels::_appKitJumperBundle();
        if (jumper) {
            for (const char* form :
                { "NSNavView", "NSNavAdvancedSearchView", "NSNavAdvancedSearchViewSliceItems" })
                jumper->jumpResource(QLatin1String(form), QStringLiteral("nib"));
            jumper->jumpClassNamed(QStringLiteral("NSNavAdvancedSearchController"));
            for (const char* image : { "DEZedNavGlyphBack", "DEZedNavGlyphColumn", "DEZedNavGlyphForward",
                     "DEZedNavGlyphListView", "DEZedNavGlyphIcon" })
                jumper->jumpSystemImage(QLatin1String(image), true);
        }
        NSNavNode::exchangeLabelPatternColor(&DEZedNavView::_proLabelPatternColorForLabelIndex);
        return true;
    }();
    (void)installed;
}

DEZedNavView* DEZedNavView::initWithFrame(const QRect& frame, QWidget* parent)
{
    auto* view = new DEZedNavView(parent);
    // The frame is set before awakeFromNib, which lays out the bars from the current width and
    // height. A view made without a parent belongs to the caller.
    view->setGeometry(frame);
    view->awakeFromNib();
    return view;
}

void DEZedNavView::awakeFromNib()
{
    // The large look gets mini scrollers and keeps the rows as they are; otherwise the fixed row
    // heights apply. The list, the icon view and the picker below follow this one answer.
    const bool large = usesLargeMetrics();
    NSNavView::awakeFromNib();
    _browser->setFrameShape(QFrame::NoFrame);
    _outline->setFrameShape(QFrame::NoFrame);
    if (large)
        setScrollerControlSize(_outline, DEZedBrowser::MiniControlSize);
    else
        NSNavSetRowHeight(_outline, int(kListRowHeight));
    _outline->header()->setMinimumSectionSize(int(kOutlineColumnMinWidth));
    // The list and icon modes draw their rows in the browser's colours, on its background.
    for (QAbstractItemView* view :
        { static_cast<QAbstractItemView*>(_outline), static_cast<QAbstractItemView*>(_iconView) }) {
        QPalette palette = view->palette();
        palette.setColor(QPalette::Base, DEZedColor::controlBackgroundColor());
        view->setPalette(palette);
    }
    for (QWidget* view : { static_cast<QWidget*>(_sidebarOutlineView), static_cast<QWidget*>(_outline),
             static_cast<QWidget*>(_browser), static_cast<QWidget*>(_iconView) })
        view->setAttribute(Qt::WA_MacShowFocusRect, false);
    if (large)
        setScrollerControlSize(_iconView, DEZedBrowser::MiniControlSize);
    else
        NSNavSetRowHeight(_sidebarOutlineView, int(kSidebarRowHeight));
    _splitViewController->setHandleWidth(1);
    // Hides the scope bar until startSearch or addSearchSlice shows it. The next tileVertically
    // gives its space to the split view.
    _configureForShowingInPanel();
    QComboBox* picker = _pathComponentPicker();
    if (!large) {
        picker->setGeometry(picker->x(), picker->y(), picker->width(), int(kPathPickerHeight));
    } else {
        // adjustSize() changes the width as well. The saved width is put back so that only the
        // natural height is taken over.
        const int width = picker->width();
        picker->adjustSize();
        picker->resize(width, picker->height());
    }
}

void DEZedNavView::_setupNormalFileListModeControl()
{
    AppKit::SegmentedControl& control = *_fileListModeControl;
    // A menu on the first segment marks the control as set up. A second pass would start from the
    // widened segment and also move the control another 3 to the left.
    if (control.menuForSegment(0))
        return;
    control.setImage(namedImage("DEZedNavGlyphIcon"), 0);
    control.setImage(namedImage("DEZedNavGlyphListView"), 1);
    control.setImage(namedImage("DEZedNavGlyphColumn"), 2);
    _setAccessibilityStringsForNormalFileListModeControl();
    // Read before segment 0 is widened. From the 31 set in the base constructor, w is 30, the
    // first segment becomes floor(15 + 30 - 1) = 44 to make room for its menu indicator, and the
    // other two become 30.
    const double w = control.widthForSegment(0) - 1;
    control.setWidth(std::floor(w / 2 + w - 1), 0);
    control.setMenu(_iconViewMenu, 0);
    control.setTag(1, 0);
    control.setMenuIndicatorShown(true, 0);
    control.setWidth(w, 1);
    control.setWidth(w, 2);
    control.sizeToFit();
    control.move(control.x() - 3, control.y());
    control.setAction([this](AppKit::SegmentedControl& sender) { _changeFileListMode(sender); });
}

void DEZedNavView::_setupHistoryControl()
{
    _historyControl->setImage(namedImage("DEZedNavGlyphBack"), 0);
    _historyControl->setImage(namedImage("DEZedNavGlyphForward"), 1);
    _historyControl->setAction([this](AppKit::SegmentedControl& sender) { _changeHistory(sender); });
}

void DEZedNavView::_setupSearchParts()
{
    NSNavView::_setupSearchParts();
    QWidget* scope = _searchScopeView;
    const QRect frame = scope->geometry();
    // Two points taller at its bottom edge, as wide as its parent.
    const int parentWidth = scope->parentWidget() ? scope->parentWidget()->width() : frame.width();
    scope->setGeometry(frame.x(), frame.y(), parentWidth, frame.height() + 2);
    _pathLocationControl->setPathStyle(0);
}

void DEZedNavView::loadSidebar()
{
    NSNavView::loadSidebar();
    _sidebarOutlineView->setProperty("sourceListHighlight", true);
    if (auto* sidebar = dynamic_cast<NSNavOutlineView*>(_sidebarOutlineView.data())) {
        // The view does not take ownership of its delegate, so the sidebar is passed as parent to
        // have it deleted along with it.
        sidebar->setItemDelegate(new DEZedNavSidebarDelegate(*sidebar, sidebar));
        sidebar->setSelectionHighlightStyle(1);
    }
}

void DEZedNavView::tileVertically()
{
    QWidget* bottom = _bottomContainerView();
    NSNavView::tileVertically();
    QWidget* top = _topContainerView();
    // The base call has just put both bars back at their plain positions, so these offsets do not
    // add up over repeated resizing. The split view has already been laid out and is not affected
    // by them.
    top->move(top->x(), top->y() + 1);
    // Four points off the bottom bar's top; its bottom edge stays.
    const QRect frame = bottom->geometry();
    bottom->setGeometry(frame.x(), frame.y() + 4, frame.width(), std::max(0, frame.height() - 4));
}

// Places the picker, search field, result count and progress indicator from left to right. The
// search field's right edge is the fixed point: it is read at the start and kept in each branch,
// so repeated calls give the same layout.
void DEZedNavView::_positionAndResizeSearchParts()
{
    QComboBox* picker = _pathComponentPicker();
    const bool pickerShown = !picker->isHidden();
    QRectF p = picker->geometry();
    const QRectF f = _fileListModeControl->geometry();
    p.moveLeft(f.x() + f.width() + 4);
    p.setWidth(200);

    QRectF s = _searchField->geometry();
    const double right = s.x() + s.width();
    // With the picker hidden, the field may reach left to the middle of where the picker would be.
    // A picker at 124 puts the field's left edge at 328 when shown and at 228 when hidden.
    const double left = 4 + (pickerShown ? p.x() + p.width() : p.x() + p.width() / 2);
    s.moveLeft(left);
    s.setWidth(right - left);
    // Width beyond 200 moves to the picker, up to 250. If the field spans 328 to 630, the excess
    // is 102: the field becomes 430 to 630, and the picker would be 302 wide but stops at 250.
    if (pickerShown && s.width() > 200) {
        const double excess = s.width() - 200;
        s.moveLeft(s.x() + excess);
        s.setWidth(200);
        p.setWidth(std::min(p.width() + excess, 250.0));
    }
    _DEZedNavSetViewFrame(_searchField, true, s);

    // Sized first, since the count's width decides both its own position and the room kept for it
    // below.
    _DEZedNavSizeViewToFit(_searchResultsCountField, true);
    QRectF c = _searchResultsCountField->geometry();
    c.moveLeft(s.x() - c.width() - 8);
    _DEZedNavSetViewFrame(_searchResultsCountField, true, c);

    // At least 74 is kept between the indicator and the search field: a count 30 wide needs 45 and
    // still gets 74, while one 80 wide gets 95.
    const double room = std::max(74.0, c.width() + 15);
    QRectF g = _searchProgressIndicator->geometry();
    g.moveLeft(s.x() - room - g.width());
    if (pickerShown) {
        // With the picker shown, the indicator's frame lies inside the search field, 4 from its
        // right end, and the indicator is hidden below. The picker's new frame is applied only in
        // this case.
        g.moveLeft(s.x() + s.width() - g.width() - 4);
        _DEZedNavSetViewFrame(picker, true, p);
    }
    _DEZedNavSetViewFrame(_searchProgressIndicator, true, g);
    _searchProgressIndicator->setHidden(pickerShown);
}

QBrush DEZedNavView::_proLabelPatternColorForLabelIndex(int labelIndex)
{
    // Labels run from 1 to 7, and any other number, 0 included, means no colour. The tint counts
    // from 0, so label 1 uses tint 0 and label 7 uses tint 6.
    if (labelIndex < 1 || labelIndex > 7)
        return Qt::NoBrush;
    const auto facet = DEZedThemeFacet::facetWithElement(42, 128, DEZedSystemTheme::systemTheme());
    DEZedThemeFacet::RenditionKey key = facet->renditionKey();
    key.setThemeTint(labelIndex - 1);
    const QImage image = facet->imageForSlice(1, key);
    // A null image also gives an empty brush, so a caller has a single case to test for an
    // unlabelled look.
    return image.isNull() ? QBrush(Qt::NoBrush) : QBrush(image);
}

// The map is built on the first call and the same object is returned from then on, so the
// reference stays valid and the font and colour are those found at that first call.
const QVariantMap& DEZedNavView::defaultValueFontAttribute()
{
    static const QVariantMap attributes { { QStringLiteral("font"), DEZedFont::labelFont() },
        { QStringLiteral("color"), DEZedColor::controlTextColor() } };
    return attributes;
}

// Kept in the same way as the value attributes; it differs in using the disabled text colour,
// which sets a label apart from the value beside it.
const QVariantMap& DEZedNavView::defaultLabelFontAttribute()
{
    static const QVariantMap attributes { { QStringLiteral("font"), DEZedFont::labelFont() },
        { QStringLiteral("color"), DEZedColor::disabledControlTextColor() } };
    return attributes;
}
