#include "DEZedNavView.h"
#include "DEZedNavBrowserCell.h"
#include "DEZedJumperBundle.h"
#include "ProSystemPanels.h"

#include <AppKit/Image.h>

#include <Tessakit/DEZedAppearance.h>
#include <Tessakit/DEZedApplication.h>
#include <Tessakit/DEZedColor.h>
#include <Tessakit/DEZedThemeFacet.h>

#include <QDir>
#include <QHeaderView>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QStyledItemDelegate>

#include <cmath>

namespace
{

constexpr int kBarHeight = 30;

// Gives every row of a list the same height.
class FixedRowHeight : public QStyledItemDelegate
{
public:
    FixedRowHeight(int height, QObject* parent)
        : QStyledItemDelegate(parent)
        , m_height(height)
    {
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        return QSize(QStyledItemDelegate::sizeHint(option, index).width(), m_height);
    }
    int height() const { return m_height; }

private:
    int m_height;
};

void setScrollerControlSize(QAbstractScrollArea* view, int controlSize)
{
    if (!view)
        return;
    const int thickness = DEZedBrowser::scrollerThicknessForControlSize(controlSize);
    view->horizontalScrollBar()->setFixedHeight(thickness);
    view->verticalScrollBar()->setFixedWidth(thickness);
}

QIcon namedImage(const char* name)
{
    const AppKit::Image image = AppKit::Image::imageNamed(QLatin1String(name));
    return image.isNull() ? QIcon() : QIcon(QPixmap::fromImage(image.picture()));
}

} // namespace

void NSNavSetRowHeight(QAbstractItemView* view, int height)
{
    if (!view)
        return;
    if (height > 0)
        view->setItemDelegate(new FixedRowHeight(height, view));
    if (auto* tree = dynamic_cast<QTreeView*>(view))
        tree->setUniformRowHeights(height > 0);
}

int NSNavRowHeight(const QAbstractItemView* view)
{
    const auto* fixed = view ? dynamic_cast<const FixedRowHeight*>(view->itemDelegate()) : nullptr;
    return fixed ? fixed->height() : 0;
}

void _DEZedNavSetViewFrame(QWidget* view, bool redisplay, const QRectF& frame)
{
    if (!view)
        return;
    const QRect newFrame = frame.toRect();
    QRect dirty;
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
    view->resize(view->sizeHint().expandedTo(view->minimumSize()).boundedTo(view->maximumSize()));
    if (redisplay && view->geometry() != before && view->parentWidget()) {
        view->parentWidget()->update(before);
        view->update();
    }
}

// ---- the plain view

NSNavView::NSNavView(QWidget* parent)
    : QWidget(parent)
    , m_top(new QWidget(this))
    , m_bottom(new QWidget(this))
    , m_pathComponentPicker(new QComboBox(m_top))
{
    _dataSource = std::make_unique<NSNavDataSource>(this);
    m_top->setObjectName(QStringLiteral("_topContainerView"));
    m_bottom->setObjectName(QStringLiteral("_bottomContainerView"));

    _historyControl = new AppKit::SegmentedControl(m_top);
    _historyControl->setSegmentCount(2);
    _historyControl->setGeometry(8, 4, 56, 22);
    _fileListModeControl = new AppKit::SegmentedControl(m_top);
    _fileListModeControl->setSegmentCount(3);
    for (int segment = 0; segment < 3; ++segment)
        _fileListModeControl->setWidth(31, segment);
    _fileListModeControl->setGeometry(72, 4, 93, 22);
    _iconViewMenu = new QMenu(this);
    _iconViewMenu->addAction(QStringLiteral("Arrange by Name"));
    m_pathComponentPicker->setObjectName(QStringLiteral("_pathComponentPicker"));
    m_pathComponentPicker->setGeometry(170, 4, 200, 22);
    _searchField = new QLineEdit(m_top);
    _searchField->setPlaceholderText(QStringLiteral("Search"));
    _searchField->setGeometry(380, 4, 160, 22);
    _searchResultsCountField = new QLabel(m_top);
    _searchProgressIndicator = new QProgressBar(m_top);
    _searchProgressIndicator->setRange(0, 0);
    _searchProgressIndicator->resize(16, 16);
    _searchProgressIndicator->setTextVisible(false);
    _searchScopeView = new QWidget(this);
    _searchScopeView->hide();
    _pathLocationControl = new NSNavPathControl(m_bottom);

    _splitViewController = new QSplitter(Qt::Horizontal, this);
    _sidebarOutlineView = new QTreeView;
    _sidebarOutlineView->setHeaderHidden(true);
    _splitViewController->addWidget(_sidebarOutlineView);
    auto* fileList = new QWidget;
    _browser = new DEZedNavBrowser(fileList);
    _outline = new QTreeView(fileList);
    _iconView = new QListView(fileList);
    _iconView->setViewMode(QListView::IconMode);
    _outline->hide();
    _iconView->hide();
    _splitViewController->addWidget(fileList);
    _splitViewController->setStretchFactor(1, 1);
    resize(640, 360);
}

NSNavView::~NSNavView()
{
    // The views go before the data source whose model they show.
    delete _splitViewController;
}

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

void NSNavView::connectDataSource()
{
    if (!_dataSource)
        return;
    auto delegate = std::dynamic_pointer_cast<NSNavBrowserDelegate>(_dataSource->delegateForMode(NSNavDataSource::ColumnMode));
    if (delegate)
        delegate->setBrowser(_browser);
    if (_outline)
        _outline->setModel(_dataSource->model());
    if (_iconView)
        _iconView->setModel(_dataSource->model());
}

void NSNavView::_setupNormalFileListModeControl()
{
    _fileListModeControl->setAction([this](AppKit::SegmentedControl& sender) { _changeFileListMode(sender); });
}

void NSNavView::_setupHistoryControl()
{
    _historyControl->setAction([this](AppKit::SegmentedControl& sender) { _changeHistory(sender); });
}

void NSNavView::_setupSearchParts()
{
    _searchScopeView->setGeometry(0, kBarHeight, width(), 24);
    QObject::connect(_searchField, &QLineEdit::returnPressed, this, [this] { startSearch(_searchField->text()); });
}

void NSNavView::loadSidebar()
{
    auto* places = new QStandardItemModel(_sidebarOutlineView);
    for (const QString& path : QStringList { QDir::homePath(), QDir::rootPath() })
        places->appendRow(new QStandardItem(path));
    _sidebarOutlineView->setModel(places);
}

void NSNavView::tileVertically()
{
    m_top->setGeometry(0, 0, width(), kBarHeight);
    m_bottom->setGeometry(0, height() - kBarHeight, width(), kBarHeight);
    const int top = m_top->geometry().bottom() + 1 + (_searchScopeView->isVisible() ? _searchScopeView->height() : 0);
    _splitViewController->setGeometry(0, top, width(), std::max(0, m_bottom->y() - top));
    if (QWidget* list = _browser ? _browser->parentWidget() : nullptr)
        for (QWidget* view : { static_cast<QWidget*>(_browser), static_cast<QWidget*>(_outline), static_cast<QWidget*>(_iconView) })
            if (view)
                view->setGeometry(list->rect());
    _pathLocationControl->setGeometry(8, 4, std::max(0, width() - 16), kBarHeight - 8);
}

void NSNavView::_positionAndResizeSearchParts()
{
    const QRect mode = _fileListModeControl->geometry();
    m_pathComponentPicker->move(mode.right() + 1 + 8, m_pathComponentPicker->y());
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
    static const int modes[] = { NSNavDataSource::IconMode, NSNavDataSource::ListMode, NSNavDataSource::ColumnMode };
    const int segment = sender.selectedSegment();
    if (segment >= 0 && segment < 3)
        setFileListMode(modes[segment]);
}

void NSNavView::_changeHistory(AppKit::SegmentedControl& sender)
{
    const int next = m_historyIndex + (sender.selectedSegment() == 0 ? -1 : 1);
    if (next < 0 || next >= m_history.size())
        return;
    m_historyIndex = next;
    _dataSource->setRootPath(m_history[next]);
    connectDataSource();
}

bool NSNavView::usesLargeMetrics() const
{
    if (m_largeMetrics >= 0)
        return m_largeMetrics == 1;
    return Tessakit::lookCongruencyForObject(this) == 1;
}

void NSNavView::setDirectory(const QString& path)
{
    _dataSource->setRootPath(path);
    m_history = m_history.mid(0, m_historyIndex + 1);
    m_history << _dataSource->rootPath();
    m_historyIndex = int(m_history.size()) - 1;
    m_pathComponentPicker->clear();
    for (QDir dir(_dataSource->rootPath());; ) {
        m_pathComponentPicker->addItem(dir.dirName().isEmpty() ? QStringLiteral("/") : dir.dirName(), dir.absolutePath());
        if (!dir.cdUp())
            break;
    }
    _pathLocationControl->setPath(_dataSource->rootPath());
    connectDataSource();
}

QString NSNavView::directory() const
{
    return _dataSource->rootPath();
}

void NSNavView::setFileListMode(int mode)
{
    _dataSource->setFileListMode(mode);
    const int shown = _dataSource->fileListMode();
    _browser->setVisible(shown == NSNavDataSource::ColumnMode);
    _outline->setVisible(shown == NSNavDataSource::ListMode);
    _iconView->setVisible(shown == NSNavDataSource::IconMode);
    _dataSource->delegateForMode(shown);
    if (shown == NSNavDataSource::ListMode)
        _outline->setRootIndex(_dataSource->rootIndex());
    if (shown == NSNavDataSource::IconMode)
        _iconView->setRootIndex(_dataSource->rootIndex());
}

void NSNavView::startSearch(const QString& text)
{
    if (text.isEmpty()) {
        _dataSource->stopSearch();
        _searchResultsCountField->clear();
        _positionAndResizeSearchParts();
        return;
    }
    const QPointer<NSNavView> self = this;
    _dataSource->searchNames(
        text,
        [self](int count) {
            if (!self)
                return;
            self->_searchResultsCountField->setText(QString::number(count));
            self->_positionAndResizeSearchParts();
        },
        [self](const QStringList&) {
            if (self)
                self->_searchProgressIndicator->setRange(0, 1);
        });
    _searchProgressIndicator->setRange(0, 0);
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
}

void DEZedNavView::install()
{
    static const bool installed = [] {
        const auto jumper = ProSystemPanels::_appKitJumperBundle();
        if (jumper) {
            for (const char* form : { "NSNavView", "NSNavAdvancedSearchView", "NSNavAdvancedSearchViewSliceItems" })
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
    view->setGeometry(frame);
    view->_dataSource = std::make_unique<DEZedNavDataSource>(view);
    view->awakeFromNib();
    return view;
}

void DEZedNavView::awakeFromNib()
{
    const bool large = usesLargeMetrics();
    NSNavView::awakeFromNib();
    _browser->setFrameShape(QFrame::NoFrame);
    _outline->setFrameShape(QFrame::NoFrame);
    if (large)
        setScrollerControlSize(_outline, DEZedBrowser::MiniControlSize);
    else
        NSNavSetRowHeight(_outline, int(kListRowHeight));
    _outline->header()->setMinimumSectionSize(int(kOutlineColumnMinWidth));
    QPalette palette = _iconView->palette();
    palette.setColor(QPalette::Base, DEZedColor::controlBackgroundColor());
    _iconView->setPalette(palette);
    for (QWidget* view : { static_cast<QWidget*>(_sidebarOutlineView), static_cast<QWidget*>(_outline),
             static_cast<QWidget*>(_browser), static_cast<QWidget*>(_iconView) })
        view->setAttribute(Qt::WA_MacShowFocusRect, false);
    if (large)
        setScrollerControlSize(_iconView, DEZedBrowser::MiniControlSize);
    else
        NSNavSetRowHeight(_sidebarOutlineView, int(kSidebarRowHeight));
    _splitViewController->setHandleWidth(1);
    _configureForShowingInPanel();
    QComboBox* picker = _pathComponentPicker();
    if (!large) {
        picker->setGeometry(picker->x(), picker->y(), picker->width(), int(kPathPickerHeight));
    } else {
        const int width = picker->width();
        picker->adjustSize();
        picker->resize(width, picker->height());
    }
}

void DEZedNavView::_setupNormalFileListModeControl()
{
    AppKit::SegmentedControl& control = *_fileListModeControl;
    if (control.menuForSegment(0))
        return;
    control.setImage(namedImage("DEZedNavGlyphIcon"), 0);
    control.setImage(namedImage("DEZedNavGlyphListView"), 1);
    control.setImage(namedImage("DEZedNavGlyphColumn"), 2);
    _setAccessibilityStringsForNormalFileListModeControl();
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
}

void DEZedNavView::tileVertically()
{
    QWidget* bottom = _bottomContainerView();
    NSNavView::tileVertically();
    QWidget* top = _topContainerView();
    top->move(top->x(), top->y() + 1);
    // Four points off the bottom bar's top; its bottom edge stays.
    const QRect frame = bottom->geometry();
    bottom->setGeometry(frame.x(), frame.y() + 4, frame.width(), std::max(0, frame.height() - 4));
}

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
    const double left = 4 + (pickerShown ? p.x() + p.width() : p.x() + p.width() / 2);
    s.moveLeft(left);
    s.setWidth(right - left);
    if (pickerShown && s.width() > 200) {
        const double excess = s.width() - 200;
        s.moveLeft(s.x() + excess);
        s.setWidth(200);
        p.setWidth(std::min(p.width() + excess, 250.0));
    }
    _DEZedNavSetViewFrame(_searchField, true, s);

    _DEZedNavSizeViewToFit(_searchResultsCountField, true);
    QRectF c = _searchResultsCountField->geometry();
    c.moveLeft(s.x() - c.width() - 8);
    _DEZedNavSetViewFrame(_searchResultsCountField, true, c);

    const double room = std::max(74.0, c.width() + 15);
    QRectF g = _searchProgressIndicator->geometry();
    g.moveLeft(s.x() - room - g.width());
    if (pickerShown) {
        g.moveLeft(s.x() + s.width() - g.width() - 4);
        _DEZedNavSetViewFrame(picker, true, p);
    }
    _DEZedNavSetViewFrame(_searchProgressIndicator, true, g);
    _searchProgressIndicator->setHidden(pickerShown);
}

QBrush DEZedNavView::_proLabelPatternColorForLabelIndex(int labelIndex)
{
    if (labelIndex < 1 || labelIndex > 7)
        return Qt::NoBrush;
    const auto facet = DEZedThemeFacet::facetWithElement(42, 128, DEZedSystemTheme::systemTheme());
    DEZedThemeFacet::RenditionKey key = facet->renditionKey();
    key.setThemeTint(labelIndex - 1);
    const QImage image = facet->imageForSlice(1, key);
    return image.isNull() ? QBrush(Qt::NoBrush) : QBrush(image);
}

const QVariantMap& DEZedNavView::defaultValueFontAttribute()
{
    static const QVariantMap attributes { { QStringLiteral("font"), DEZedFont::labelFont() },
        { QStringLiteral("color"), DEZedColor::controlTextColor() } };
    return attributes;
}

const QVariantMap& DEZedNavView::defaultLabelFontAttribute()
{
    static const QVariantMap attributes { { QStringLiteral("font"), DEZedFont::labelFont() },
        { QStringLiteral("color"), DEZedColor::disabledControlTextColor() } };
    return attributes;
}
