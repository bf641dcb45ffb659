/*
 * Keeps a toolbar's items in step with the views that show them, and lets the user rearrange, save
 * and restore them. A change of items, modes or metrics ends in Toolbar::_itemsChanged, which
 * saves the configuration when autosaving and has the registered views rebuild their item viewers
 * and lay them out in rows. The customization sheet is built from the same classes: its palette is
 * a second Toolbar whose delegate is the edited one, and drags between the views carry item
 * identifiers, plus an index for an item already in a toolbar. Viewers last until the next reload,
 * so no pointer to one may be kept across a change.
 */
#include <AppKit/Toolbar.h>

#include <AppKit/FormRegistry.h>
#include <AppKit/PanelFactory.h>

#include <Foundation/Bridge.h>
#include <Foundation/Bundle.h>
#include <Foundation/UserDefaults.h>

#include <CoreFoundation/CFPropertyList.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFontMetricsF>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace AppKit
{

namespace
{

const QString kToolbarTable = QStringLiteral("Toolbar");
const QString kAppKitFolder = QStringLiteral("AppKit");
constexpr double kLabelPointSize = 11;
// layoutRows takes this much off the right end of a row that overflows, so the indicator never
// covers an item.
constexpr double kClipIndicatorWidth = 16;

// The plain sheet's own form: the parts by the names the fields are connected by, placed by the
// layout.
void setUpPlainConfigPanelForm(QWidget* sheet)
{
    // The sheet owns the parts as their parent. _connectFields finds them again by both type and
    // object name, so a part renamed or given another type here is not found; without this one or
    // the picture view initForToolbar fails.
    auto* palette = new ToolbarView(sheet);
    palette->setObjectName(QStringLiteral("individualItemsToolbarView"));
    auto* text = new QLabel(sheet);
    text->setObjectName(QStringLiteral("individualItemsText"));
    auto* defaultText = new QLabel(sheet);
    defaultText->setObjectName(QStringLiteral("defaultItemsText"));
    auto* rendering = new _ToolbarImageRepView(sheet);
    rendering->setObjectName(QStringLiteral("defaultToolbarImageRep"));
    auto* popUp = new QComboBox(sheet);
    popUp->setObjectName(QStringLiteral("displayModePopUp"));
    auto* check = new QCheckBox(sheet);
    check->setObjectName(QStringLiteral("useSmallIconsCheckBox"));
    auto* done = new QPushButton(sheet);
    done->setObjectName(QStringLiteral("doneButton"));
}

// The static initializer runs once, however many panels are made. The panel's constructor calls
// this, so the plain form is there before initForToolbar may fall back on it.
void registerPlainForms()
{
    static const bool done = [] {
        FormRegistry::registerForm(
            kAppKitFolder, QStringLiteral("NSToolbarConfigPanel"), setUpPlainConfigPanelForm);
        return true;
    }();
    (void)done;
}

// Turns the identifiers into an XML property list, the form in which a whole set travels in a
// drag. If either CoreFoundation step fails the result is an empty byte array;
// identifiersFromPropertyList reads it back.
QByteArray identifiersAsPropertyList(const QStringList& identifiers)
{
    QVariantList list;
    for (const QString& identifier : identifiers)
        list << identifier;
    CFScoped<CFArrayRef> array(Foundation::createCFArray(list));
    CFScoped<CFDataRef> data(array ? CFPropertyListCreateXMLData(nullptr, array.get()) : nullptr);
    return data ? Foundation::toQByteArray(data.get()) : QByteArray();
}

// The bytes may come from another program's drag, so nothing about them is assumed: data that does
// not parse, or whose top level is not an array, gives an empty list.
QStringList identifiersFromPropertyList(const QByteArray& bytes)
{
    CFScoped<CFDataRef> data(Foundation::createCFData(bytes));
    CFScoped<CFPropertyListRef> plist(
        data ? CFPropertyListCreateWithData(nullptr, data.get(), 0, nullptr, nullptr) : nullptr);
    QStringList identifiers;
    if (!plist || CFGetTypeID(plist.get()) != CFArrayGetTypeID())
        return identifiers;
    // Elements that are not strings are skipped one by one, and the order of the rest is kept.
    for (const QVariant& value : Foundation::toQVariantList(static_cast<CFArrayRef>(plist.get())))
        if (value.typeId() == QMetaType::QString)
            identifiers << value.toString();
    return identifiers;
}

} // namespace

// Without the AppKit bundle the key itself is returned, so controls still get a readable English
// title.
QString _NXKitString(const QString& table, const QString& key)
{
    const auto bundle = Foundation::Bundle::bundleWithIdentifier(AppKitBundleIdentifier);
    return bundle ? bundle->localizedStringForKey(key, {}, table) : key;
}

// One static block serves every toolbar without metrics of its own, so the pointer stays valid for
// good. Positions 0 to 4 are used by ToolbarView::layoutRows: left and right margins (6, 6),
// bottom and top margins (2, 0), and the gap between items (0).
const ToolbarMetrics* _NSToolbarMetricsGetDefault(const Toolbar*)
{
    static const ToolbarMetrics metrics { { 6, 6, 2, 0, 0, 3, 2, 1, 1, 3, 3, 3, 2, 4, 4, 1, 1, 4, 4, 0 } };
    return &metrics;
}

// ToolbarDelegate

std::shared_ptr<ToolbarItem> ToolbarDelegate::toolbarItemForItemIdentifier(Toolbar&, const QString&, bool)
{
    // No item here means that _newItemWithIdentifier turns to PanelFactory for one.
    return nullptr;
}

QVariantMap ToolbarDelegate::toolbarCustomLayoutMetrics(Toolbar&)
{
    return {};
}

void ToolbarDelegate::drawToolbarBackground(Toolbar&, QWidget*, QPainter&, const QRectF&) { }

// ToolbarItem

ToolbarItem::ToolbarItem(QString identifier)
    : m_identifier(std::move(identifier))
{
}

// The item owns its view even while a viewer shows it as a child. ToolbarView::_reloadItems
// therefore takes the view out of the viewer before deleting the viewer.
ToolbarItem::~ToolbarItem()
{
    delete m_view;
}

// Takes ownership of the view and deletes the one before it. Setting the same view again must not
// delete it, hence the comparison.
void ToolbarItem::setView(QWidget* view)
{
    if (m_view != view)
        delete m_view;
    m_view = view;
}

ToolbarItem::ButtonClass ToolbarItem::_toolbarButtonClass()
{
    return [](QWidget* parent) { return new ToolbarButton(parent); };
}

// Gives separators and spaces what a delegate would otherwise supply. A separator gets a real
// view, so it is laid out like other items with a view; a space has only a palette label and a
// picture, and stays empty in a toolbar.
void ToolbarItem::_separatorFinishInit()
{
    const QString table = QStringLiteral("Toolbar");
    if (m_identifier == ToolbarSeparatorItemIdentifier) {
        m_paletteLabel = _NXKitString(table, QStringLiteral("Separator"));
        setView(new _ToolbarSeparator);
        return;
    }
    m_paletteLabel
        = _NXKitString(table, isFlexible() ? QStringLiteral("Flexible Space") : QStringLiteral("Space"));
    // The palette shows a space as a dashed box.
    QImage image(32, 32, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setPen(QPen(QColor(0, 0, 0, 128), 1, Qt::DashLine));
    // The half-pixel offset centres the one-pixel pen on pixel centres: the edges run from 0.5 to
    // 31.5 and so cover the pixels 0 and 31, the outermost ones of the 32-pixel image.
    painter.drawRect(QRectF(0.5, 0.5, 31, 31));
    m_paletteImage = image;
}

// Spaces and separators count as empty background, so a press on them may move the window.
// ToolbarView::_shouldStealHitTestForCurrentEvent asks this for the item under the pointer.
bool ToolbarItem::_allowToolbarToStealEvent(const Event&) const
{
    return isSpace() || m_identifier == ToolbarSeparatorItemIdentifier;
}

// Toolbar

Toolbar::Toolbar(QString identifier)
    : m_identifier(std::move(identifier))
{
}

Toolbar::~Toolbar() = default;

// The mode is stored before _itemsChanged, which both writes it to the defaults and lets the views
// measure with it.
void Toolbar::setDisplayMode(int mode)
{
    m_displayMode = mode;
    _itemsChanged();
}

void Toolbar::setSizeMode(int mode)
{
    m_sizeMode = mode;
    _itemsChanged();
}

void Toolbar::setShowsBaselineSeparator(bool shows)
{
    m_showsBaseline = shows;
    _itemsChanged();
}

QColor Toolbar::_backgroundColor() const
{
    return QApplication::palette().color(QPalette::Window);
}

// Reads a dynamic property that a view sets on itself, as _ToolbarSeparator does in its
// constructor. A null view, or one without the property, gives false.
bool Toolbar::mouseDownCanMoveWindow(const QWidget* view)
{
    return view && view->property("mouseDownCanMoveWindow").toBool();
}

double Toolbar::iconSide() const
{
    return m_sizeMode == ToolbarSizeModeSmall ? 24 : 32;
}

QStringList Toolbar::_allowedItemIdentifiers()
{
    return m_delegate ? m_delegate->toolbarAllowedItemIdentifiers(*this) : QStringList();
}

QStringList Toolbar::_defaultItemIdentifiers()
{
    return m_delegate ? m_delegate->toolbarDefaultItemIdentifiers(*this) : QStringList();
}

// The delegate is asked first, and PanelFactory makes the item when there is no delegate or it
// returns nothing. The standard items can therefore be replaced by a delegate.
std::shared_ptr<ToolbarItem> Toolbar::_newItemWithIdentifier(const QString& identifier)
{
    std::shared_ptr<ToolbarItem> item;
    if (m_delegate)
        item = m_delegate->toolbarItemForItemIdentifier(*this, identifier, true);
    return item ? item : PanelFactory::makeToolbarItem(identifier);
}

// Replaces the whole list, keeping the order and any duplicates given. The flag is set before
// _itemsChanged because saving is refused for a toolbar that is not loaded.
void Toolbar::_loadInitialItemIdentifiers(const QStringList& identifiers, bool)
{
    m_loaded = true;
    m_items.clear();
    for (const QString& identifier : identifiers)
        m_items.push_back(_newItemWithIdentifier(identifier));
    _itemsChanged();
}

// Runs when the toolbar first gets a window. It tries the stored configuration if autosaving is
// on, and takes the delegate's default set when that is off or setConfigurationFromDictionary
// refuses what it finds. Items loaded or inserted earlier are left alone.
void Toolbar::_loadFromUDIfNecessary()
{
    if (m_loaded)
        return;
    // What the defaults give is no change of the user's: nothing is written back for it.
    m_loadingFromDefaults = true;
    const bool restored = m_autosaves
        && setConfigurationFromDictionary(Foundation::UserDefaults::standardUserDefaults().dictionaryForKey(
            _configurationKey(m_identifier)));
    if (!restored)
        _loadInitialItemIdentifiers(_defaultItemIdentifiers(), true);
    m_loadingFromDefaults = false;
}

// Turning autosaving on for a loaded toolbar writes its present state at once. Before loading
// nothing is written, so the stored configuration is still there for _loadFromUDIfNecessary.
void Toolbar::setAutosavesConfiguration(bool autosaves)
{
    m_autosaves = autosaves;
    _saveConfigurationIfNeeded();
}

QString Toolbar::_configurationKey(const QString& identifier)
{
    return QStringLiteral("NSToolbar Configuration ") + identifier;
}

namespace
{
const QString kItemIdentifiersKey = QStringLiteral("TB Item Identifiers");
const QString kDisplayModeKey = QStringLiteral("TB Display Mode");
const QString kSizeModeKey = QStringLiteral("TB Size Mode");
// More items than this in a kept configuration is not one the user made.
constexpr qsizetype kMaxKeptItems = 1000;
} // namespace

// The identifiers go in as a QVariantList, not a QStringList, since setConfigurationFromDictionary
// accepts that type alone.
QVariantMap Toolbar::configurationDictionary() const
{
    QVariantList identifiers;
    for (const auto& item : m_items)
        identifiers << item->itemIdentifier();
    return { { kItemIdentifiersKey, identifiers }, { kDisplayModeKey, m_displayMode },
        { kSizeModeKey, m_sizeMode } };
}

// Returns false, with nothing changed, when the item list is absent, of another type or longer
// than kMaxKeptItems: 1000 entries pass, 1001 do not. Otherwise it succeeds even if no identifier
// survives the filter, and the toolbar is then empty.
bool Toolbar::setConfigurationFromDictionary(const QVariantMap& configuration)
{
    const QVariant list = configuration.value(kItemIdentifiersKey);
    if (list.typeId() != QMetaType::QVariantList || list.toList().size() > kMaxKeptItems)
        return false;
    // Stored identifiers the delegate no longer allows are dropped without failing the rest: with
    // A and C allowed, a stored A, B, C becomes A, C.
    const QStringList allowed = _allowedItemIdentifiers();
    QStringList identifiers;
    for (const QVariant& value : list.toList())
        if (value.typeId() == QMetaType::QString && allowed.contains(value.toString()))
            identifiers << value.toString();
    // A mode that is missing, not a number or outside 0 to the highest value leaves the present
    // mode as it is.
    const auto modeIn = [&configuration](const QString& key, int highest, int current) {
        const QVariant value = configuration.value(key);
        bool ok = false;
        const int mode = value.toInt(&ok);
        return ok && mode >= 0 && mode <= highest ? mode : current;
    };
    // The members are set directly, not through setDisplayMode and setSizeMode, so the views
    // reload once, in _loadInitialItemIdentifiers, and not once for each value.
    m_displayMode = modeIn(kDisplayModeKey, ToolbarDisplayModeLabelOnly, m_displayMode);
    m_sizeMode = modeIn(kSizeModeKey, ToolbarSizeModeSmall, m_sizeMode);
    _loadInitialItemIdentifiers(identifiers, true);
    return true;
}

void Toolbar::insertItemWithItemIdentifier(const QString& identifier, int index)
{
    if (identifier.isEmpty())
        return;
    // An index out of range is brought to the nearest end: with three items, -1 inserts at 0 and 9
    // appends at 3.
    index = std::clamp(index, 0, int(m_items.size()));
    // An inserted item counts as loaded content: it is saved from here on, and
    // _loadFromUDIfNecessary will not replace it when a window comes.
    m_loaded = true;
    m_items.insert(m_items.begin() + index, _newItemWithIdentifier(identifier));
    _itemsChanged();
}

void Toolbar::removeItemAtIndex(int index)
{
    if (index < 0 || index >= int(m_items.size()))
        return;
    m_items.erase(m_items.begin() + index);
    _itemsChanged();
}

// The target is the index the item has after the move, that is, counted with the item already
// taken out. Moving 0 to 2 in A, B, C, D leaves B, C, D and then gives B, C, A, D. An index out of
// range does nothing.
void Toolbar::_moveItemFromIndex(int from, int to)
{
    const int count = int(m_items.size());
    if (from < 0 || from >= count || to < 0 || to >= count || from == to)
        return;
    auto item = m_items[std::size_t(from)];
    m_items.erase(m_items.begin() + from);
    m_items.insert(m_items.begin() + to, std::move(item));
    _itemsChanged();
}

void Toolbar::_setCustomizationPaletteIsRunning(bool running)
{
    if (m_customizing == running)
        return;
    m_customizing = running;
    // The views let their items be dragged, or stop.
    _itemsChanged();
}

// A toolbar not yet loaded has an empty list, and saving it, for instance after an early
// setDisplayMode, would overwrite the user's stored items. That is why m_loaded is required as
// well as autosaving.
void Toolbar::_saveConfigurationIfNeeded()
{
    if (!m_autosaves || !m_loaded || m_loadingFromDefaults)
        return;
    auto& defaults = Foundation::UserDefaults::standardUserDefaults();
    defaults.setObject(configurationDictionary(), _configurationKey(m_identifier));
    // The program may end at any moment after the change.
    defaults.synchronize();
}

QStringList Toolbar::itemIdentifiers() const
{
    QStringList identifiers;
    for (const auto& item : m_items)
        identifiers << item->itemIdentifier();
    return identifiers;
}

Toolbar::ViewClass Toolbar::_toolbarViewClass()
{
    return [] { return PanelFactory::makeToolbarView().release(); };
}

// The toolbar must already be held by a shared_ptr, or shared_from_this throws. The new view
// belongs to the parent, and setToolbar registers it with this toolbar and builds its viewers.
ToolbarView* Toolbar::_makeToolbarView(QWidget* parent)
{
    ToolbarView* view = _toolbarViewClass()();
    view->setParent(parent);
    view->setToolbar(shared_from_this());
    return view;
}

// An empty optional means the delegate does not offer metrics, which the caller can tell from an
// offered but empty map.
std::optional<QVariantMap> Toolbar::_customMetrics()
{
    if (!m_delegate || !m_delegate->respondsToToolbarCustomLayoutMetrics())
        return std::nullopt;
    return m_delegate->toolbarCustomLayoutMetrics(*this);
}

// The window is also what runCustomizationPalette attaches its sheet to. A null window leaves the
// items as they are.
void Toolbar::_setToolbarViewWindow(QWidget* window)
{
    m_window = window;
    if (window)
        _loadFromUDIfNecessary();
}

const ToolbarMetrics* Toolbar::_metrics()
{
    return m_metrics ? &*m_metrics : _NSToolbarMetricsGetDefault(this);
}

QFont Toolbar::labelFont() const
{
    QFont font = QApplication::font();
    font.setPointSizeF(kLabelPointSize);
    return font;
}

void Toolbar::_setMetrics(const ToolbarMetrics& metrics)
{
    m_metrics = metrics;
    _itemsChanged();
}

// Opens the sheet and returns at once. If the sheet cannot be set up, the smart pointer still owns
// it and destroys it; after release, WA_DeleteOnClose does that. The width -1 lets the sheet
// choose its own, and the items stay draggable until the dialog finishes.
void Toolbar::runCustomizationPalette()
{
    auto sheet = PanelFactory::makeToolbarConfigPanel();
    if (!sheet->initForToolbar(shared_from_this(), -1))
        return;
    ToolbarConfigPanel* panel = sheet.release();
    panel->setAttribute(Qt::WA_DeleteOnClose);
    _setCustomizationPaletteIsRunning(true);
    // The connection holds the toolbar weakly, so it adds no owner that would keep the toolbar
    // alive.
    std::weak_ptr<Toolbar> edited = weak_from_this();
    QObject::connect(panel, &QDialog::finished, panel, [edited] {
        if (const auto toolbar = edited.lock())
            toolbar->_setCustomizationPaletteIsRunning(false);
    });
    // Not modal: the toolbar of the window takes the items dragged from the sheet.
    if (m_window)
        panel->setParent(m_window, Qt::Sheet);
    panel->setWindowModality(Qt::NonModal);
    // Changing the parent hides a widget, so showing has to come after setParent.
    panel->show();
}

// This and the next two methods let a toolbar be the delegate of another, which is how the sheet's
// palette and default-set picture get their items. Requests are passed to the edited toolbar's own
// delegate with the edited toolbar as argument, so that delegate never sees the helper toolbars.
QStringList Toolbar::toolbarAllowedItemIdentifiers(Toolbar&)
{
    return _allowedItemIdentifiers();
}

QStringList Toolbar::toolbarDefaultItemIdentifiers(Toolbar&)
{
    return _defaultItemIdentifiers();
}

std::shared_ptr<ToolbarItem> Toolbar::toolbarItemForItemIdentifier(
    Toolbar&, const QString& identifier, bool willBeInserted)
{
    return m_delegate ? m_delegate->toolbarItemForItemIdentifier(*this, identifier, willBeInserted) : nullptr;
}

// Entries of views destroyed since are cleared out here. A view that moves to another toolbar
// stays in the list, and _itemsChanged passes over it.
void Toolbar::_addView(ToolbarView* view)
{
    std::erase_if(m_views, [](const QPointer<ToolbarView>& v) { return v.isNull(); });
    m_views.emplace_back(view);
}

// Every change to the items, modes or metrics comes through here. It works on a copy of the list,
// so a view registered during a reload cannot disturb the loop, and it skips views that are gone
// or now show another toolbar.
void Toolbar::_itemsChanged()
{
    _saveConfigurationIfNeeded();
    const auto views = m_views;
    for (const auto& view : views)
        if (view && view->toolbar().get() == this)
            view->_reloadItems();
}

// ToolbarButtonCell and ToolbarButton

void ToolbarButtonCell::setImage(const QImage& image)
{
    m_image = image;
    m_imageSize = image.size();
}

// Centres the image at its own size, without scaling, and rounds down to whole pixels so it stays
// sharp. A 32-pixel image in a 41-pixel frame starts at floor(4.5) = 4; one larger than the frame
// gets a negative offset and sticks out evenly on both sides.
QRectF ToolbarButtonCell::_imageRectWithRect(const QRectF& frame) const
{
    return QRectF(frame.x() + std::floor((frame.width() - m_imageSize.width()) / 2),
        frame.y() + std::floor((frame.height() - m_imageSize.height()) / 2), m_imageSize.width(),
        m_imageSize.height());
}

void ToolbarButtonCell::drawWithFrame(QPainter& painter, const QRectF& frame, QWidget* view)
{
    drawInteriorWithFrame(painter, frame, view);
}

// The two dimmings multiply: disabled is 0.5, highlighted 0.7, and both together 0.35. Without an
// image nothing is drawn.
void ToolbarButtonCell::drawInteriorWithFrame(QPainter& painter, const QRectF& frame, QWidget*)
{
    if (m_image.isNull())
        return;
    painter.save();
    if (!isEnabled())
        painter.setOpacity(0.5);
    if (isHighlighted())
        painter.setOpacity(painter.opacity() * 0.7);
    painter.drawImage(_imageRectWithRect(frame), m_image);
    painter.restore();
}

ToolbarButton::ToolbarButton(QWidget* parent, std::shared_ptr<ToolbarButtonCell> cell)
    : QWidget(parent)
    , m_cell(cell ? std::move(cell) : std::make_shared<ToolbarButtonCell>())
{
    setFocusPolicy(m_cell->refusesFirstResponder() ? Qt::NoFocus : Qt::TabFocus);
}

// The state advances before the action runs, so the action already sees the new one.
void ToolbarButton::performClick()
{
    m_cell->setState(m_cell->nextState());
    if (m_item && m_item->action())
        m_item->action()();
}

void ToolbarButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    m_cell->drawWithFrame(painter, QRectF(rect()), this);
}

// The highlight doubles as the record that a press began on this button. mouseReleaseEvent ignores
// a release without it, and a disabled cell never gets it here.
void ToolbarButton::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !m_cell->isEnabled())
        return QWidget::mousePressEvent(event);
    m_cell->setHighlighted(true);
    update();
}

void ToolbarButton::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !m_cell->isHighlighted())
        return QWidget::mouseReleaseEvent(event);
    m_cell->setHighlighted(false);
    update();
    // Letting go outside the button cancels the click. The click comes last because the action may
    // change the toolbar, whose reload deletes this button; nothing of the button may be used
    // after it.
    if (rect().contains(event->position().toPoint()))
        performClick();
}

// The label cell and view

_ToolbarItemViewerLabelCellPopUpCell::_ToolbarItemViewerLabelCellPopUpCell() = default;

void _ToolbarItemViewerLabelCellPopUpCell::initTextCell(const QString& text)
{
    m_realTitle = text;
    setStringValue(text);
    setAlignment(Qt::AlignHCenter);
}

// Four pixels are added to the text's width, two for each side, and both measures are rounded up
// so no glyph is cut.
QSizeF _ToolbarItemViewerLabelCellPopUpCell::cellSizeForBounds(const QRectF&)
{
    const QFontMetricsF metrics(font());
    return QSizeF(std::ceil(metrics.horizontalAdvance(m_realTitle)) + 4, std::ceil(metrics.height()));
}

// The text cell is made at first use and kept. Its font is set on each call, since the label's own
// font may have changed in between.
TextFieldCell* _ToolbarItemViewerLabelCellPopUpCell::_sharedTextCell()
{
    if (!m_textCell)
        m_textCell = std::make_unique<TextFieldCell>();
    m_textCell->setFont(font());
    return m_textCell.get();
}

void _ToolbarItemViewerLabelCellPopUpCell::_drawRealTitleWithFrame(
    QPainter& painter, const QRectF& frame, QWidget* view)
{
    TextFieldCell* cell = _sharedTextCell();
    cell->setStringValue(m_realTitle);
    cell->setAlignment(Qt::AlignHCenter);
    QColor color = QApplication::palette().color(QPalette::WindowText);
    if (!isEnabled())
        color.setAlphaF(0.5);
    cell->setTextColor(color);
    cell->drawWithFrame(painter, frame, view);
}

void _ToolbarItemViewerLabelCellPopUpCell::drawInteriorWithFrame(
    QPainter& painter, const QRectF& frame, QWidget* view)
{
    _drawRealTitleWithFrame(painter, frame, view);
}

void _ToolbarItemViewerLabelCellPopUpCell::performClickWithFrame(const QRectF& frame, QWidget* view)
{
    _superPerformClickWithFrame(frame, view);
}

// Does nothing without a menu or a view. The menu runs its own event loop, so this returns only
// when it has closed.
void _ToolbarItemViewerLabelCellPopUpCell::_superPerformClickWithFrame(const QRectF& frame, QWidget* view)
{
    if (!m_menu || !view)
        return;
    // The menu's top left at the frame's bottom left.
    m_menu->exec(view->mapToGlobal(QPointF(frame.x(), frame.y() + frame.height()).toPoint()));
}

_ToolbarItemViewerLabelView::_ToolbarItemViewerLabelView(QWidget* parent)
    : QWidget(parent)
{
}

bool _ToolbarItemViewerLabelView::initWithFrame(const QRectF& frame, const QString& text)
{
    setGeometry(frame.toRect());
    auto cell = std::make_shared<_ToolbarItemViewerLabelCellPopUpCell>();
    cell->initTextCell(text);
    setCell(std::move(cell));
    return true;
}

void _ToolbarItemViewerLabelView::setCell(std::shared_ptr<_ToolbarItemViewerLabelCellPopUpCell> cell)
{
    m_cell = std::move(cell);
    update();
}

void _ToolbarItemViewerLabelView::paintEvent(QPaintEvent*)
{
    if (!m_cell)
        return;
    QPainter painter(this);
    m_cell->drawInteriorWithFrame(painter, QRectF(rect()), this);
}

// A label without a menu hands the press to QWidget, which ignores it, and so it travels on to the
// parents and can reach the toolbar view.
void _ToolbarItemViewerLabelView::mousePressEvent(QMouseEvent* event)
{
    if (m_cell && m_cell->menu() && event->button() == Qt::LeftButton)
        m_cell->performClickWithFrame(QRectF(rect()), this);
    else
        QWidget::mousePressEvent(event);
}

// ToolbarItemViewer

ToolbarItemViewer::ToolbarItemViewer(std::shared_ptr<ToolbarItem> item, ToolbarView* view)
    : QWidget(view)
    , m_item(std::move(item))
    , m_view(view)
{
}

Toolbar* ToolbarItemViewer::toolbar() const
{
    return m_view ? m_view->toolbar().get() : nullptr;
}

ToolbarItemViewer::LabelViewClass ToolbarItemViewer::labelViewClass()
{
    return [](QWidget* parent) { return new _ToolbarItemViewerLabelView(parent); };
}

QFont ToolbarItemViewer::_labelFont() const
{
    const Toolbar* bar = toolbar();
    return bar ? bar->labelFont() : QApplication::font();
}

// Builds the viewer's child widgets, once, after construction. An item with its own view shows
// that view, a space gets no content at all, and the rest get a button from the item's class. The
// palette uses the palette label instead of the toolbar label.
void ToolbarItemViewer::_setUp()
{
    if (QWidget* view = m_item->view()) {
        view->setParent(this);
        view->show();
        m_content = view;
        if (auto* separator = dynamic_cast<_ToolbarSeparator*>(view))
            separator->_setInPalette(m_view && m_view->_actsAsPalette());
    } else if (!m_item->isSpace()) {
        m_button = m_item->_toolbarButtonClass()(this);
        // The button has a plain pointer to the item; the viewer's shared pointer is what keeps
        // the item alive.
        m_button->setItem(m_item.get());
        m_button->cell()->setImage(m_item->image());
        m_button->cell()->setEnabled(m_item->isEnabled());
        m_content = m_button;
    }
    const bool palette = m_view && m_view->_actsAsPalette();
    m_label = labelViewClass()(this);
    m_label->initWithFrame(QRectF(), palette ? m_item->paletteLabel() : m_item->label());
    if (m_label->cell()) {
        m_label->cell()->setFont(_labelFont());
        m_label->cell()->setEnabled(m_item->isEnabled());
        m_label->cell()->_setItemViewer(this);
        if (m_item->labelMenu())
            m_label->cell()->setMenu(m_item->labelMenu());
    }
}

// Positions 5 to 19 of the block, per item (y grows downwards here):
//   13 / 10: top and bottom margins of a button's image; 14 / 11 those of an item's own view;
//   17 / 18: left and right insets of the content; 15 / 16: a separator's side margins;
//   6: the top margin with labels only; 5: the gap between content and label;
//   12 / 9: the label's top and bottom margins; 7 / 8: its left and right padding;
//   19: the gap between rows.
QSizeF ToolbarItemViewer::_sizeForMetrics(const ToolbarMetrics& m, int displayMode, double iconSide) const
{
    // Spaces and separators have a label in the palette only. _layoutContent makes the same test,
    // and the two must agree, or the room measured here would not match the parts placed there.
    // With labels only, a space in a normal toolbar therefore has width 0.
    const bool icon = displayMode != ToolbarDisplayModeLabelOnly;
    const bool label = displayMode != ToolbarDisplayModeIconOnly
        && ((m_view && m_view->_actsAsPalette())
            || (!m_item->isSpace() && m_item->itemIdentifier() != ToolbarSeparatorItemIdentifier));
    double contentWidth = iconSide;
    double contentHeight = iconSide;
    double top = m[13];
    double bottom = m[10];
    if (m_item->itemIdentifier() == ToolbarSeparatorItemIdentifier) {
        // The line gets 10 pixels between its side margins. With the default metrics that is 1 +
        // 10 + 1 = 12, and the insets added below make the item 20 wide.
        contentWidth = m[15] + 10 + m[16];
    } else if (QWidget* view = m_item->view()) {
        const QSize hint = view->sizeHint().expandedTo(view->minimumSize());
        contentWidth = hint.width();
        contentHeight = std::max<double>(hint.height(), iconSide);
        top = m[14];
        bottom = m[11];
    }
    double width = 0;
    double height = 0;
    if (icon) {
        width = m[17] + contentWidth + m[18];
        // With the default metrics and 32-pixel icons a button takes 4 + 32 + 4 = 40 in width and
        // 4 + 32 + 3 = 39 in height. A label adds 3 + 2 + 3 = 8 and its font height.
        height = top + contentHeight + bottom;
    } else {
        height = m[6];
    }
    if (label) {
        const QFontMetricsF font(_labelFont());
        // The label keeps its padding on both sides, and the gap a label needs from its neighbour.
        const QString text = m_view && m_view->_actsAsPalette() ? m_item->paletteLabel() : m_item->label();
        // The wider of icon and label decides. The default padding is 2 * (1 + 1 + 2) = 8, so a
        // text 50 wide asks for 58 and widens a 40-wide button item to 58.
        width = std::max(width, 2 * (m[7] + m[8] + m[12]) + std::ceil(font.horizontalAdvance(text)));
        height += m[5] + m[12] + std::ceil(font.height()) + m[9];
    }
    return QSizeF(width, height);
}

// Places the content and the label inside the viewer, going down from the top margin. It reads
// width(), so layoutRows must have set the viewer's geometry first. m_contentRect and m_hasContent
// are kept for drawRect.
void ToolbarItemViewer::_layoutContent(const ToolbarMetrics& m, int displayMode, double iconSide)
{
    const bool icon = displayMode != ToolbarDisplayModeLabelOnly;
    const bool label = displayMode != ToolbarDisplayModeIconOnly
        && ((m_view && m_view->_actsAsPalette())
            || (!m_item->isSpace() && m_item->itemIdentifier() != ToolbarSeparatorItemIdentifier));
    double contentHeight = iconSide;
    double top = m[13];
    double bottom = m[10];
    if (m_item->view() && m_item->itemIdentifier() != ToolbarSeparatorItemIdentifier) {
        contentHeight = std::max<double>(m_item->view()->sizeHint().height(), iconSide);
        top = m[14];
        bottom = m[11];
    }
    double y = icon ? top : m[6];
    m_hasContent = false;
    // A space has no widget to place, but its rectangle is recorded so that the palette can paint
    // the space's picture there.
    if (!m_content && icon) {
        m_contentRect = QRectF(m[17], y, std::max(0.0, width() - m[17] - m[18]), contentHeight);
        m_hasContent = true;
    }
    if (m_content) {
        m_content->setVisible(icon);
        if (icon) {
            const double side = m_item->itemIdentifier() == ToolbarSeparatorItemIdentifier ? m[15] : m[17];
            const double sideRight
                = m_item->itemIdentifier() == ToolbarSeparatorItemIdentifier ? m[16] : m[18];
            m_contentRect = QRectF(side, y, std::max(0.0, width() - side - sideRight), contentHeight);
            // A button is a square of the icon's size, centred whatever the label's width: in a
            // viewer 58 wide, a 32-pixel button starts at 13.
            if (m_button)
                m_contentRect = QRectF(std::floor((width() - iconSide) / 2), y, iconSide, iconSide);
            m_content->setGeometry(m_contentRect.toRect());
            m_hasContent = true;
        }
    }
    if (icon)
        y += contentHeight + bottom;
    if (m_label) {
        m_label->setVisible(label);
        if (label) {
            const QFontMetricsF font(_labelFont());
            // Below a 32-pixel icon with the default metrics y is 4 + 32 + 3 = 39 here, and the
            // label starts at 39 + 3 + 2 = 44. With labels only y is 2 and the label starts at 7.
            m_label->setGeometry(
                QRectF(m[7], y + m[5] + m[12], std::max(0.0, width() - m[7] - m[8]), std::ceil(font.height()))
                    .toRect());
        }
    }
}

void ToolbarItemViewer::drawRect(QPainter& painter, const QRectF&)
{
    // In the palette a space shows its picture.
    if (m_item->isSpace() && m_view && m_view->_actsAsPalette() && m_hasContent) {
        const QImage& image = m_item->_paletteImageRep();
        // The picture is fitted into the content area without distortion and centred. In an area
        // 50 by 32, the square picture becomes 32 by 32 with 9 pixels free on each side.
        const QSizeF size = image.deviceIndependentSize().scaled(m_contentRect.size(), Qt::KeepAspectRatio);
        painter.drawImage(
            QRectF(m_contentRect.center() - QPointF(size.width() / 2, size.height() / 2), size), image);
    }
}

void ToolbarItemViewer::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    drawRect(painter, QRectF(event->rect()));
}

// ToolbarClippedItemsIndicator

ToolbarClippedItemsIndicator::ToolbarClippedItemsIndicator(QWidget* parent)
    : QWidget(parent)
{
    setFixedWidth(int(kClipIndicatorWidth));
}

void ToolbarClippedItemsIndicator::setMenu(QMenu* menu)
{
    m_menu = menu;
}

void ToolbarClippedItemsIndicator::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    const double cx = width() / 2.0;
    const double cy = height() / 2.0;
    // Draws two arrowheads pointing right. At the usual width of 16 the centre is 8, so they span
    // 3 to 6 and 7 to 10.
    for (double dx : { -3.0, 1.0 }) {
        painter.drawLine(QPointF(cx + dx - 2, cy - 3), QPointF(cx + dx + 1, cy));
        painter.drawLine(QPointF(cx + dx + 1, cy), QPointF(cx + dx - 2, cy + 3));
    }
}

void ToolbarClippedItemsIndicator::mousePressEvent(QMouseEvent* event)
{
    if (m_menu && event->button() == Qt::LeftButton)
        m_menu->exec(mapToGlobal(QPoint(0, height())));
}

// _ToolbarSeparator

_ToolbarSeparator::_ToolbarSeparator(QWidget* parent)
    : QWidget(parent)
{
    setProperty("mouseDownCanMoveWindow", true);
}

QColor _ToolbarSeparator::_dashColor() const
{
    QColor color = palette().color(QPalette::WindowText);
    color.setAlphaF(0.5);
    return color;
}

// Truncating and adding one half puts the line on the centre of a pixel column: for a width of 10
// it runs at 5.5. The flat cap keeps each dash one pixel long with two pixels free after it; a
// square cap would lengthen the dashes into the gaps.
void _ToolbarSeparator::drawRect(QPainter& painter, const QRectF& bounds)
{
    const double x = std::trunc(bounds.x() + bounds.width() / 2);
    QPen pen(_dashColor(), 1);
    pen.setCapStyle(Qt::FlatCap);
    pen.setDashPattern({ 1, 2 });
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(pen);
    painter.drawLine(QPointF(x + 0.5, bounds.y() + 2), QPointF(x + 0.5, bounds.y() + bounds.height() - 2));
    painter.restore();
}

void _ToolbarSeparator::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    drawRect(painter, QRectF(rect()));
}

// ToolbarView

ToolbarView::ToolbarView(QWidget* parent)
    : QWidget(parent)
{
    setAcceptDrops(true);
}

ToolbarView::~ToolbarView() = default;

// Registers with the new toolbar before reloading, so later changes reach this view. Nothing is
// taken from the previous toolbar's list: its _itemsChanged compares toolbars and skips this view.
// A null toolbar leaves the view empty.
void ToolbarView::setToolbar(std::shared_ptr<Toolbar> toolbar)
{
    m_toolbar = std::move(toolbar);
    if (m_toolbar)
        m_toolbar->_addView(this);
    _reloadItems();
}

ToolbarView::ItemViewerClass ToolbarView::_toolbarItemViewerClass()
{
    return [](std::shared_ptr<ToolbarItem> item, ToolbarView* view) {
        return new ToolbarItemViewer(std::move(item), view);
    };
}

ToolbarItemViewer* ToolbarView::_findItemViewerAtPoint(const QPointF& point) const
{
    for (ToolbarItemViewer* viewer : m_viewers)
        if (!viewer->isHidden() && QRectF(viewer->geometry()).contains(point))
            return viewer;
    return nullptr;
}

// The view takes the indicator as its child and deletes the one before. It starts hidden, and
// layoutRows shows it when items are clipped.
void ToolbarView::_setClipIndicator(ToolbarClippedItemsIndicator* indicator)
{
    delete m_clipIndicator;
    m_clipIndicator = indicator;
    if (indicator) {
        indicator->setParent(this);
        indicator->hide();
    }
}

void ToolbarView::_createClipIndicatorIfNecessary()
{
    if (!m_clipIndicator)
        _setClipIndicator(new ToolbarClippedItemsIndicator);
}

// One menu, built at first use, is shared by the views. The display-mode actions carry their mode
// as data, while the others carry none and are known by object name; contextMenuEvent relies on
// that difference.
QMenu* ToolbarView::defaultMenu()
{
    static QMenu* const menu = [] {
        auto* m = new QMenu;
        const auto add = [m](const QString& key, int mode) {
            QAction* action = m->addAction(_NXKitString(kToolbarTable, key));
            action->setData(mode);
            action->setCheckable(true);
        };
        add(QStringLiteral("Icon & Text"), ToolbarDisplayModeIconAndLabel);
        add(QStringLiteral("Icon Only"), ToolbarDisplayModeIconOnly);
        add(QStringLiteral("Text Only"), ToolbarDisplayModeLabelOnly);
        m->addSeparator();
        QAction* small = m->addAction(_NXKitString(kToolbarTable, QStringLiteral("Use Small Size")));
        small->setCheckable(true);
        small->setObjectName(QStringLiteral("useSmallSize"));
        m->addSeparator();
        m->addAction(_NXKitString(kToolbarTable, QStringLiteral("Customize Toolbar\\U2026")))
            ->setObjectName(QStringLiteral("customize"));
        return m;
    }();
    return menu;
}

// Decides whether a press should move the window: it must be a plain left press, since one with
// Control held is refused, on empty ground or on an item that allows it. The event's point is in
// window coordinates and is mapped to this view before the search.
bool ToolbarView::_shouldStealHitTestForCurrentEvent(const Event& event)
{
    if (event.type != EventType::LeftMouseDown || (event.modifierFlags & ControlKeyMask))
        return false;
    const QPointF point
        = window() == this ? event.locationInWindow : mapFrom(window(), event.locationInWindow);
    ToolbarItemViewer* viewer = _findItemViewerAtPoint(point);
    return !viewer || viewer->item()->_allowToolbarToStealEvent(event);
}

QVariant ToolbarView::_keyForId(const void* object) const
{
    return QVariant::fromValue(qlonglong(reinterpret_cast<quintptr>(object)));
}

bool ToolbarView::drawsBaseline() const
{
    return m_toolbar && m_toolbar->showsBaselineSeparator() && !m_noBaseline;
}

void ToolbarView::_setDrawsBaseline(bool draws)
{
    m_noBaseline = !draws;
    update();
}

// Reloads nothing, so it has to be called before setToolbar: the viewers read the palette flag
// when they are set up and measured. A palette always wraps into several rows.
void ToolbarView::_setActsAsPalette(bool palette, Toolbar* editedToolbar)
{
    m_palette = palette;
    m_editedToolbar = editedToolbar;
    m_multipleRows = palette;
}

void ToolbarView::drawRect(QPainter& painter, const QRectF& dirty)
{
    if (m_toolbar && m_toolbar->_drawsBackground() && !m_noBackground && !m_transparent)
        painter.fillRect(dirty, m_toolbar->_backgroundColor());
    if (drawsBaseline()) {
        painter.setPen(palette().color(QPalette::Mid));
        // Half a pixel up from the bottom edge is the centre of the last pixel row, so the
        // one-pixel line stays inside the view.
        painter.drawLine(QPointF(0, height() - 0.5), QPointF(width(), height() - 0.5));
    }
}

void ToolbarView::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    drawRect(painter, QRectF(event->rect()));
}

// The sizing methods set m_layoutInProgress while they resize, because they lay out themselves
// afterwards; without the test the items would be laid out twice.
void ToolbarView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (!m_layoutInProgress)
        _fullLayout();
}

// Throws away all viewers and builds new ones from the toolbar's items, then lays them out.
// Pointers to viewers, buttons and labels from before are invalid afterwards.
void ToolbarView::_reloadItems()
{
    for (ToolbarItemViewer* viewer : m_viewers) {
        // An item's own view goes back to the item's keeping.
        if (QWidget* view = viewer->item()->view(); view && view->parentWidget() == viewer) {
            view->hide();
            // Deleting a viewer deletes its children, and the item would be left pointing to a
            // destroyed view. The parent is checked first because another view of the same toolbar
            // may have taken the item's view over.
            view->setParent(nullptr);
        }
        delete viewer;
    }
    m_viewers.clear();
    if (m_toolbar) {
        const ItemViewerClass viewerClass = _toolbarItemViewerClass();
        for (const auto& item : m_toolbar->items()) {
            ToolbarItemViewer* viewer = viewerClass(item, this);
            viewer->_setUp();
            // While items may be dragged, a press on one reaches the view, not its button.
            if (_itemsAreDraggable())
                for (QWidget* part : viewer->findChildren<QWidget*>())
                    part->setAttribute(Qt::WA_TransparentForMouseEvents, true);
            viewer->show();
            m_viewers.push_back(viewer);
        }
    }
    _fullLayout();
    update();
}

// Measures the viewers, breaks them into rows and returns the height needed for the given width.
// With apply false it stops there and moves nothing, which is how the sizing methods ask for a
// height; with apply true it also places, hides and clips.
double ToolbarView::layoutRows(double width, bool apply)
{
    if (!m_toolbar)
        return 0;
    const ToolbarMetrics& m = *m_toolbar->_metrics();
    const int mode = m_toolbar->displayMode() == ToolbarDisplayModeDefault ? ToolbarDisplayModeIconAndLabel
                                                                           : m_toolbar->displayMode();
    const double side = m_toolbar->iconSide();
    std::vector<QSizeF> sizes;
    double rowHeight = 0;
    for (ToolbarItemViewer* viewer : m_viewers) {
        sizes.push_back(viewer->_sizeForMetrics(m, mode, side));
        rowHeight = std::max(rowHeight, sizes.back().height());
    }
    // With no viewers the row is as high as a plain icon, 32 + 4 + 3 = 39 with the default
    // metrics, so an empty toolbar can still take a drop.
    if (rowHeight == 0)
        rowHeight = side + m[13] + m[10];

    // Rows of the viewers that fit between the margins; with one row, the rest are clipped.
    const double right = width - m[1];
    std::vector<std::vector<std::size_t>> rows(1);
    double x = m[0];
    for (std::size_t i = 0; i < m_viewers.size(); ++i) {
        const double w = sizes[i].width();
        // An item wider than the whole row still gets a row of its own, since a row is never left
        // empty. For items 40 wide in a width of 200, the right limit is 194: four end at 166, the
        // fifth would end at 206 and starts a new row.
        if (!rows.back().empty() && x + w > right && m_multipleRows) {
            rows.emplace_back();
            x = m[0];
        }
        rows.back().push_back(i);
        x += w + m[4];
    }
    const double height = m[3] + rows.size() * rowHeight + (rows.size() - 1) * m[19] + m[2];
    if (!apply)
        return height;

    m_clipped.clear();
    bool clipping = false;
    // When rows are placed from the bottom, spare height goes above them: a view 60 high with 47
    // of content starts its rows 13 lower. A view that is too short starts at the top margin.
    const double top = m[3] + (m_fromBottom ? std::max(0.0, this->height() - height) : 0.0);
    double y = top;
    for (const auto& row : rows) {
        double used = m[0] + m[1];
        int flexible = 0;
        for (std::size_t i : row) {
            used += sizes[i].width() + (i == row.front() ? 0 : m[4]);
            flexible += m_viewers[i]->item()->isFlexible() ? 1 : 0;
        }
        // Flexible items share what the fixed widths leave. In a width of 300, three items of 40
        // use 12 + 120 = 132, which leaves 168, or 84 more for each of two flexible ones. An
        // overflowing row has nothing to share.
        const double spare = std::max(0.0, width - used);
        const bool overflow = used > width && !m_multipleRows;
        // Room for the indicator is given up only when the row overflows. Five items of 40 need
        // 212 in a width of 200, so the limit falls from 194 to 178; the fourth ends at 166 and
        // stays, and the fifth is clipped.
        const double limit = overflow ? right - kClipIndicatorWidth : right;
        x = m[0];
        for (std::size_t i : row) {
            ToolbarItemViewer* viewer = m_viewers[i];
            double w = sizes[i].width();
            if (viewer->item()->isFlexible() && flexible > 0 && !m_minSize)
                w += std::floor(spare / flexible);
            // Once one item is clipped all later ones are too, even a narrow one that would fit.
            // The visible items are thus the first ones of the toolbar, which
            // _insertionIndexForPoint counts on.
            if (clipping || (overflow && x + w > limit)) {
                clipping = true;
                viewer->hide();
                m_clipped.push_back(viewer->item());
                continue;
            }
            viewer->setGeometry(QRectF(x, y, w, rowHeight).toRect());
            viewer->_layoutContent(m, mode, side);
            viewer->show();
            x += w + m[4];
        }
        y += rowHeight + m[19];
    }
    if (!m_clipped.empty()) {
        _createClipIndicatorIfNecessary();
        auto* menu = new QMenu(this);
        for (const auto& item : m_clipped) {
            QAction* action = menu->addAction(item->label());
            action->setEnabled(item->isEnabled());
            if (item->action())
                QObject::connect(action, &QAction::triggered, [action = item->action()] { action(); });
        }
        // The old menu may still be running when its chosen action leads to a new layout, so it is
        // deleted later, from the event loop.
        if (QMenu* old = m_clipIndicator->menu())
            old->deleteLater();
        m_clipIndicator->setMenu(menu);
        m_clipIndicator->setGeometry(
            QRectF(right - kClipIndicatorWidth, top, kClipIndicatorWidth, rowHeight).toRect());
        m_clipIndicator->show();
    } else if (m_clipIndicator) {
        m_clipIndicator->hide();
    }
    return height;
}

// The previous value of the flag is put back, not false, so a layout within another one does not
// end the outer one's protection.
void ToolbarView::_fullLayout()
{
    const bool was = m_layoutInProgress;
    m_layoutInProgress = true;
    layoutRows(width(), true);
    m_layoutInProgress = was;
}

// Wrapping depends on the width, so the height is worked out for the present width first. The
// resize does no layout of its own; the one at the end uses the final size.
void ToolbarView::_sizeVerticalyToFit()
{
    const bool was = m_layoutInProgress;
    m_layoutInProgress = true;
    resize(width(), int(std::ceil(layoutRows(width(), false))));
    m_layoutInProgress = was;
    _fullLayout();
}

// Takes the width that holds all items in one row, without stretching the flexible ones: three
// items of 40 give 6 + 6 + 120 = 132. Clipped viewers are counted as well, so the present width
// does not matter.
void ToolbarView::_sizeHorizontallyToFit()
{
    if (!m_toolbar)
        return;
    const ToolbarMetrics& m = *m_toolbar->_metrics();
    const int mode = m_toolbar->displayMode() == ToolbarDisplayModeDefault ? ToolbarDisplayModeIconAndLabel
                                                                           : m_toolbar->displayMode();
    double width = m[0] + m[1];
    for (std::size_t i = 0; i < m_viewers.size(); ++i)
        width += m_viewers[i]->_sizeForMetrics(m, mode, m_toolbar->iconSide()).width() + (i ? m[4] : 0);
    const bool was = m_layoutInProgress;
    m_layoutInProgress = true;
    resize(int(std::ceil(width)), int(std::ceil(layoutRows(width, false))));
    m_layoutInProgress = was;
    _fullLayout();
}

bool ToolbarView::_itemsAreDraggable() const
{
    return m_toolbar && (m_palette || m_toolbar->customizationPaletteIsRunning());
}

// Counts the items that come before the point, with an item's middle as the border. Items 40 wide
// at 6, 46 and 86 have their middles at 26, 66 and 106, so x = 70 gives 2. The count ends at the
// first clipped item, so a drop beyond the visible ones goes in front of it.
int ToolbarView::_insertionIndexForPoint(const QPointF& point) const
{
    int index = 0;
    for (ToolbarItemViewer* viewer : m_viewers) {
        if (viewer->isHidden())
            break;
        const QRectF frame(viewer->geometry());
        // Rows: an item on a lower row, or right of the point on its row, comes after it.
        if (point.y() < frame.top() || (point.y() < frame.bottom() && point.x() < frame.center().x()))
            return index;
        ++index;
    }
    return index;
}

// The index tells the receiver which item of a toolbar to move or remove; an item from the palette
// is only a pattern to copy and carries none. The same identifier may occur more than once, so it
// could not stand in for the index.
QMimeData* ToolbarView::_dragPasteboardForItemViewer(const ToolbarItemViewer& viewer) const
{
    auto* data = new QMimeData;
    data->setData(ToolbarIndividualItemDragType, viewer.item()->itemIdentifier().toUtf8());
    if (!m_palette) {
        const auto found = std::find(m_viewers.begin(), m_viewers.end(), &viewer);
        data->setData(ToolbarItemIndexDragType, QByteArray::number(qsizetype(found - m_viewers.begin())));
    }
    return data;
}

void ToolbarView::mousePressEvent(QMouseEvent* event)
{
    // Dragging items goes before moving the window, so during customization even a space can be
    // picked up. A press beside the items falls through to the window test.
    if (_itemsAreDraggable() && event->button() == Qt::LeftButton) {
        m_pressedViewer = _findItemViewerAtPoint(event->position());
        m_pressPoint = event->position().toPoint();
        if (m_pressedViewer) {
            event->accept();
            return;
        }
    }
    Event e = eventWithMouseEvent(*event, 1);
    e.locationInWindow = mapTo(window(), event->position().toPoint());
    if (_shouldStealHitTestForCurrentEvent(e)) {
        if (QWindow* handle = window()->windowHandle())
            handle->startSystemMove();
        return;
    }
    QWidget::mousePressEvent(event);
}

// A palette offers no menu. The check marks are set from the toolbar before each showing, since
// the menu is shared between toolbars and may still have another one's state.
void ToolbarView::contextMenuEvent(QContextMenuEvent* event)
{
    if (!m_toolbar || m_palette)
        return;
    QMenu* menu = _classDefaultMenu();
    for (QAction* action : menu->actions()) {
        if (action->data().isValid())
            action->setChecked(action->data().toInt() == m_toolbar->displayMode());
        else if (action->objectName() == QLatin1String("useSmallSize"))
            action->setChecked(m_toolbar->sizeMode() == ToolbarSizeModeSmall);
    }
    QAction* chosen = menu->exec(event->globalPos());
    if (!chosen)
        return;
    if (chosen->data().isValid())
        m_toolbar->setDisplayMode(chosen->data().toInt());
    else if (chosen->objectName() == QLatin1String("useSmallSize"))
        m_toolbar->setSizeMode(
            m_toolbar->sizeMode() == ToolbarSizeModeSmall ? ToolbarSizeModeRegular : ToolbarSizeModeSmall);
    else if (chosen->objectName() == QLatin1String("customize"))
        m_toolbar->runCustomizationPalette();
}

// A drag begins when the pointer has travelled the platform's drag distance, counted as horizontal
// plus vertical steps: with a distance of 10, 6 across and 4 down is enough. Short of that the
// press stays pending.
void ToolbarView::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_pressedViewer || !(event->buttons() & Qt::LeftButton)
        || (event->position().toPoint() - m_pressPoint).manhattanLength()
            < QApplication::startDragDistance()) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    ToolbarItemViewer* viewer = m_pressedViewer;
    // Cleared before exec, which runs an event loop of its own: a drop inside it can delete the
    // viewer this member points to.
    m_pressedViewer = nullptr;
    auto* drag = new QDrag(this);
    drag->setMimeData(_dragPasteboardForItemViewer(*viewer));
    drag->setPixmap(viewer->grab());
    drag->setHotSpot(m_pressPoint - viewer->pos());
    // The drop may rebuild this view's viewers: nothing of them is touched after.
    drag->exec(Qt::MoveAction | Qt::CopyAction, m_palette ? Qt::CopyAction : Qt::MoveAction);
}

void ToolbarView::mouseReleaseEvent(QMouseEvent* event)
{
    m_pressedViewer = nullptr;
    QWidget::mouseReleaseEvent(event);
}

// Says whether a drop here would make sense, for the enter, move and drop events alike. A whole
// set goes to a real toolbar only. A single item goes to the palette only if it comes from the
// edited toolbar with its index, which means removing it.
bool ToolbarView::acceptsDrag(const QMimeData& data, const QObject* source) const
{
    if (!m_toolbar)
        return false;
    if (data.hasFormat(ToolbarSetOfItemsDragType))
        return !m_palette;
    if (!data.hasFormat(ToolbarIndividualItemDragType))
        return false;
    const auto* from = dynamic_cast<const ToolbarView*>(source);
    if (m_palette)
        // The palette takes back items of the toolbar it stands for.
        return from && m_editedToolbar && from->toolbar().get() == m_editedToolbar
            && data.hasFormat(ToolbarItemIndexDragType);
    // An item of this view may always be moved within it, even if the delegate has stopped
    // allowing its identifier. Anything from elsewhere must be in the allowed list.
    return from == this
        || m_toolbar->_allowedItemIdentifiers().contains(
            QString::fromUtf8(data.data(ToolbarIndividualItemDragType)));
}

void ToolbarView::dragEnterEvent(QDragEnterEvent* event)
{
    if (acceptsDrag(*event->mimeData(), event->source()))
        event->acceptProposedAction();
}

void ToolbarView::dragMoveEvent(QDragMoveEvent* event)
{
    if (acceptsDrag(*event->mimeData(), event->source()))
        event->acceptProposedAction();
    else
        event->ignore();
}

// Three outcomes: a drop on the palette removes the item from the edited toolbar, a drop from this
// same view moves it, and any other inserts a new item with that identifier. False means nothing
// was changed.
bool ToolbarView::_acceptDroppedItem(const QMimeData& data, const QPointF& point, bool fromSelf)
{
    if (!m_toolbar || !data.hasFormat(ToolbarIndividualItemDragType))
        return false;
    bool hasIndex = false;
    // With no index in the data the bytes are empty, the conversion fails and hasIndex stays
    // false.
    const int from = data.data(ToolbarItemIndexDragType).toInt(&hasIndex);
    if (m_palette) {
        // The index comes from the drag data, so it is checked against the edited toolbar's
        // present items before it is used.
        if (!m_editedToolbar || !hasIndex || from < 0 || from >= int(m_editedToolbar->items().size()))
            return false;
        m_editedToolbar->removeItemAtIndex(from);
        return true;
    }
    int to = _insertionIndexForPoint(point);
    if (fromSelf) {
        const int count = int(m_toolbar->items().size());
        if (!hasIndex || from < 0 || from >= count)
            return false;
        // Taken out first, the items after it move up by one.
        if (to > from)
            --to;
        to = std::min(to, count - 1);
        if (to == from)
            return false;
        m_toolbar->_moveItemFromIndex(from, to);
        return true;
    }
    const QString identifier = QString::fromUtf8(data.data(ToolbarIndividualItemDragType));
    if (!m_toolbar->_allowedItemIdentifiers().contains(identifier))
        return false;
    m_toolbar->insertItemWithItemIdentifier(identifier, to);
    return true;
}

// A dropped set replaces all the toolbar's items instead of adding to them.
bool ToolbarView::_acceptDroppedSet(const QMimeData& data)
{
    if (m_palette || !m_toolbar || !data.hasFormat(ToolbarSetOfItemsDragType))
        return false;
    // Only identifiers the toolbar allows are taken from outside.
    const QStringList allowed = m_toolbar->_allowedItemIdentifiers();
    QStringList identifiers;
    for (const QString& identifier : identifiersFromPropertyList(data.data(ToolbarSetOfItemsDragType)))
        if (allowed.contains(identifier))
            identifiers << identifier;
    m_toolbar->_loadInitialItemIdentifiers(identifiers, true);
    return true;
}

// The data is tested again before use. If it holds both a set and a single item, the set wins.
void ToolbarView::dropEvent(QDropEvent* event)
{
    const QMimeData& data = *event->mimeData();
    if (!acceptsDrag(data, event->source()))
        return;
    if (data.hasFormat(ToolbarSetOfItemsDragType)
            ? _acceptDroppedSet(data)
            : _acceptDroppedItem(data, event->position(), event->source() == this))
        event->acceptProposedAction();
}

// _ToolbarImageRepView

_ToolbarImageRepView::_ToolbarImageRepView(QWidget* parent)
    : QWidget(parent)
{
}

// The two belong together: the picture is what the user sees and drags, and the identifiers are
// what the drop delivers.
void _ToolbarImageRepView::setImageRepForItemIdentifiers(const QImage& image, const QStringList& identifiers)
{
    m_image = image;
    m_identifiers = identifiers;
    update();
}

void _ToolbarImageRepView::sizeWidthToFit()
{
    resize(int(std::ceil(m_image.deviceIndependentSize().width())), height());
}

QRectF _ToolbarImageRepView::_imageRect() const
{
    const QSizeF size = m_image.deviceIndependentSize();
    return QRectF(0, 0, size.width(), size.height());
}

void _ToolbarImageRepView::drawRect(QPainter& painter, const QRectF&)
{
    painter.drawImage(_imageRect(), m_image);
}

QMimeData* _ToolbarImageRepView::_dragPasteboard() const
{
    auto* data = new QMimeData;
    data->setData(ToolbarSetOfItemsDragType, identifiersAsPropertyList(m_identifiers));
    return data;
}

void _ToolbarImageRepView::mouseDown(const QPointF&)
{
    auto* drag = new QDrag(this);
    drag->setMimeData(_dragPasteboard());
    drag->setPixmap(QPixmap::fromImage(m_image));
    drag->exec(Qt::CopyAction);
}

void _ToolbarImageRepView::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    drawRect(painter, QRectF(event->rect()));
}

void _ToolbarImageRepView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && !m_image.isNull())
        mouseDown(event->position());
    else
        QWidget::mousePressEvent(event);
}

// ToolbarConfigPanel

ToolbarConfigPanel::ToolbarConfigPanel(QWidget* parent)
    : QDialog(parent)
{
    // Has to happen before initForToolbar, which falls back on the registered plain form.
    registerPlainForms();
    setObjectName(QStringLiteral("NSToolbarConfigPanel"));
}

ToolbarConfigPanel::~ToolbarConfigPanel() = default;

// A part the form lacks leaves its field null. The texts, the pop-up, the check box and the button
// are optional, and later code tests for them.
void ToolbarConfigPanel::_connectFields()
{
    _individualItemsToolbarView = findChild<ToolbarView*>(QStringLiteral("individualItemsToolbarView"));
    _individualItemsText = findChild<QLabel*>(QStringLiteral("individualItemsText"));
    _defaultItemsText = findChild<QLabel*>(QStringLiteral("defaultItemsText"));
    _defaultToolbarImageRep = findChild<_ToolbarImageRepView*>(QStringLiteral("defaultToolbarImageRep"));
    _displayModePopUp = findChild<QComboBox*>(QStringLiteral("displayModePopUp"));
    _useSmallIconsCheckBox = findChild<QCheckBox*>(QStringLiteral("useSmallIconsCheckBox"));
    _doneButton = findChild<QWidget*>(QStringLiteral("doneButton"));
}

// Sets up the form, finds its parts, connects the controls and only then fills and lays out.
// Returns false without a toolbar, a form, a palette view or a picture view; the panel is then
// unfinished and must not be shown. A width of -1 means that _layoutForData chooses one.
bool ToolbarConfigPanel::initForToolbar(std::shared_ptr<Toolbar> toolbar, int width)
{
    if (!toolbar)
        return false;
    _editedToolbar = std::move(toolbar);
    _desiredSheetWidth = width;
    // The form comes from the bundle AppKit finds its resources in, which may stand for another.
    const auto bundle = Foundation::Bundle::bundleForClass(AppKitBundleFindingClassName);
    const QString path = bundle ? bundle->pathForResource(_formName(), QStringLiteral("nib")) : QString();
    // The form from the bundle is tried first, and the registered one of the same name is used if
    // that fails or the path is empty.
    if (!FormRegistry::setUpFormAtPath(path, this)
        && !FormRegistry::setUpForm(kAppKitFolder, _formName(), this))
        return false;
    _connectFields();
    if (!_individualItemsToolbarView || !_defaultToolbarImageRep)
        return false;
    // A form may bring its own entries, and they are kept. Entries made here carry the mode as
    // item data, which the connection below reads back.
    if (_displayModePopUp && _displayModePopUp->count() == 0) {
        for (const auto& [key, mode] : { std::pair { "Icon & Text", ToolbarDisplayModeIconAndLabel },
                 std::pair { "Icon Only", ToolbarDisplayModeIconOnly },
                 std::pair { "Text Only", ToolbarDisplayModeLabelOnly } })
            _displayModePopUp->addItem(_NXKitString(kToolbarTable, QString::fromLatin1(key)), int(mode));
    }
    // The activated signal comes from the user's choice alone, so setting the current index in
    // _loadData does not call back into the toolbar.
    if (_displayModePopUp)
        QObject::connect(_displayModePopUp.data(), &QComboBox::activated, this, [this](int index) {
            _editedToolbar->setDisplayMode(_displayModePopUp->itemData(index).toInt());
        });
    if (_useSmallIconsCheckBox) {
        if (_useSmallIconsCheckBox->text().isEmpty())
            _useSmallIconsCheckBox->setText(_NXKitString(kToolbarTable, QStringLiteral("Use Small Size")));
        // Unlike activated, toggled is also sent when _loadData checks the box; for a small
        // toolbar that merely sets the small mode again.
        QObject::connect(_useSmallIconsCheckBox.data(), &QCheckBox::toggled, this, [this](bool on) {
            _editedToolbar->setSizeMode(on ? ToolbarSizeModeSmall : ToolbarSizeModeRegular);
        });
    }
    if (auto* done = qobject_cast<QPushButton*>(_doneButton.data())) {
        if (done->text().isEmpty())
            done->setText(_NXKitString(kToolbarTable, QStringLiteral("Done")));
        QObject::connect(done, &QPushButton::clicked, this, &QDialog::accept);
    }
    _loadData();
    _layoutForData();
    return true;
}

void ToolbarConfigPanel::_setUpTextField(QLabel* field)
{
    if (!field)
        return;
    field->setWordWrap(false);
    field->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

// Fills the sheet from the edited toolbar. The palette toolbar's items are loaded last of its
// steps, because making them needs the delegate, and their viewers need the palette flag set on
// the view.
void ToolbarConfigPanel::_loadData()
{
    _individualItemsToolbar
        = std::make_shared<Toolbar>(QStringLiteral("palette for %1").arg(_editedToolbar->identifier()));
    _individualItemsToolbarView->_setActsAsPalette(true, _editedToolbar.get());
    _individualItemsToolbarView->_setWantsKeyboardLoop(false);
    _individualItemsToolbarView->setToolbar(_individualItemsToolbar);
    // The palette is a helper and must leave no configuration of its own in the user defaults.
    _individualItemsToolbar->setAutosavesConfiguration(false);
    _individualItemsToolbar->setDelegate(_editedToolbar.get());
    _individualItemsToolbar->_setDelegateNotificationsEnabled(false);
    _individualItemsToolbar->_loadInitialItemIdentifiers(_editedToolbar->_allowedItemIdentifiers(), true);
    _loadDefaultSetImageRep();
    _setUpTextField(_individualItemsText);
    _setUpTextField(_defaultItemsText);
    if (_individualItemsText)
        _individualItemsText->setText(
            _NXKitString(kToolbarTable, QStringLiteral("Drag your favorite items into the toolbar\\U2026")));
    if (_defaultItemsText)
        _defaultItemsText->setText(
            _NXKitString(kToolbarTable, QStringLiteral("\\U2026 or drag the default set into the toolbar.")));
    // The default mode has no entry of its own and is shown as icon and text, just as layoutRows
    // draws it.
    if (_displayModePopUp)
        _displayModePopUp->setCurrentIndex(_displayModePopUp->findData(
            _editedToolbar->displayMode() == ToolbarDisplayModeDefault ? int(ToolbarDisplayModeIconAndLabel)
                                                                       : _editedToolbar->displayMode()));
    if (_useSmallIconsCheckBox)
        _useSmallIconsCheckBox->setChecked(_editedToolbar->sizeMode() == ToolbarSizeModeSmall);
}

double ToolbarConfigPanel::_maxToolbarWidth() const
{
    const QScreen* screen = this->screen() ? this->screen() : QApplication::primaryScreen();
    return screen ? screen->availableGeometry().width() : 1024;
}

// Makes the picture of the default set by laying out a toolbar in a view that is never shown and
// grabbing it. The items are loaded after the delegate is set, the view is then widened to hold
// them all, and the baseline and background are turned off before the grab.
void ToolbarConfigPanel::_loadDefaultSetImageRep()
{
    const QStringList identifiers = _editedToolbar->_defaultItemIdentifiers();
    auto toolbar
        = std::make_shared<Toolbar>(QStringLiteral("default set for %1").arg(_editedToolbar->identifier()));
    ToolbarView view;
    view.resize(1, 1);
    view._setAllowsMultipleRows(false);
    view._setForceItemsToBeMinSize(true);
    view.setToolbar(toolbar);
    toolbar->setDelegate(_editedToolbar.get());
    toolbar->_setDelegateNotificationsEnabled(false);
    toolbar->_loadInitialItemIdentifiers(identifiers, true);
    view._sizeHorizontallyToFit();
    view._setDrawsBaseline(false);
    view._setAllItemsTransparentBackground(true);
    // A set wider than the screen is cut off on the right in the picture. The identifiers stay
    // complete, so the drop still gives the full set.
    const double width = std::min<double>(view.width(), _maxToolbarWidth());
    const QImage picture = view.grab(QRect(0, 0, int(width), view.height())).toImage();
    _defaultToolbarImageRep->setImageRepForItemIdentifiers(picture, identifiers);
}

// Returns the change in height, negative when the view shrank.
double ToolbarConfigPanel::_resizeToolbarViewToFit(ToolbarView* view)
{
    view->_fullLayout();
    const double before = view->height();
    view->_sizeVerticalyToFit();
    return view->height() - before;
}

// Stacks the parts from top to bottom, with y as the running position, and fixes the sheet's size
// at the end. With texts 16 high, a palette of 82 and a picture of 57, y goes 12, 36, 130, 154,
// 227, and the sheet is 279 high.
void ToolbarConfigPanel::_layoutForData()
{
    constexpr double margin = 20;
    const QSizeF picture = _defaultToolbarImageRep->image().deviceIndependentSize();
    // When no width is given, the picture's width plus 46 is used, but at least 480: a picture of
    // 500 gives 546, one of 300 gives 480.
    double width = _desiredSheetWidth != -1 ? _desiredSheetWidth : std::max(480.0, picture.width() + 46);
    const auto textHeight = [](QLabel* label) { return label ? label->sizeHint().height() : 0; };
    double y = 12;
    if (_individualItemsText) {
        _individualItemsText->setGeometry(
            QRectF(margin, y, width - 2 * margin, textHeight(_individualItemsText)).toRect());
        y += textHeight(_individualItemsText) + 8;
    }
    QWidget* palette = _individualItemsScrollView ? static_cast<QWidget*>(_individualItemsScrollView.data())
                                                  : _individualItemsToolbarView.data();
    // The width must be set before the height is fitted, since it decides how many rows the
    // palette needs.
    _individualItemsToolbarView->resize(int(width - 2 * margin), _individualItemsToolbarView->height());
    _resizeToolbarViewToFit(_individualItemsToolbarView);
    palette = _individualItemsScrollView ? static_cast<QWidget*>(_individualItemsScrollView.data())
                                         : _individualItemsToolbarView.data();
    palette->move(int(margin), int(y));
    y += palette->height() + 12;
    if (_defaultItemsText) {
        _defaultItemsText->setGeometry(
            QRectF(margin, y, width - 2 * margin, textHeight(_defaultItemsText)).toRect());
        y += textHeight(_defaultItemsText) + 8;
    }
    _defaultToolbarImageRep->setGeometry(QRectF(margin, y, width - 2 * margin, picture.height()).toRect());
    y += picture.height() + 16;
    double x = margin;
    // The pop-up and the check box go side by side from the left; if one is missing the other
    // closes up. The done button stands on the same line at the right margin.
    for (QWidget* control : { static_cast<QWidget*>(_displayModePopUp.data()),
             static_cast<QWidget*>(_useSmallIconsCheckBox.data()) }) {
        if (!control)
            continue;
        control->resize(control->sizeHint());
        control->move(int(x), int(y));
        x += control->width() + 12;
    }
    if (_doneButton) {
        _doneButton->resize(_doneButton->sizeHint());
        _doneButton->move(int(width - margin - _doneButton->width()), int(y));
    }
    // Leaves 32 for the line of controls, whatever their own height, and the margin below it.
    y += 32 + margin;
    setFixedSize(int(width), int(y));
}

} // namespace AppKit
