/*
 * Builds a colour panel from registered pickers, a toolbar to switch between them, a well, a grid
 * of swatches and a resize mark, and adds the geometry and drawing of a colour slider. The
 * registry makes the pickers, the panel owns them, and the toolbar asks the panel for their names
 * to make its items. A colour picked by the user goes through chooseColor, which updates the well
 * and the pickers and then tells the action. Swatch cells are read from a ColorList and the list
 * is written again when one changes. Much of the geometry counts y upwards from the bottom, unlike
 * Qt's.
 */
#include <AppKit/ColorList.h>
#include <AppKit/ColorPickerPanel.h>
#include <AppKit/FormRegistry.h>
#include <AppKit/PanelFactory.h>

#include <QBoxLayout>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QMouseEvent>
#include <QPainter>
#include <QStackedWidget>

#include <CoreFoundation/CFURL.h>

#include <algorithm>
#include <cmath>
#include <map>

namespace AppKit
{

// The five standard pickers, each as simple as will serve (ColorPickers.cpp).
void registerStandardColorPickers();

// --- pickers -------------------------------------------------------------------------------

ColorPicker::ColorPicker(QString className)
    : m_className(std::move(className))
{
}

ColorPicker::~ColorPicker() = default;

// Builds the view at the first call and returns the same one later, when the panel and parent
// arguments no longer matter. Controls from a form are in place before buildControls runs, so it
// can look for them.
QWidget* ColorPicker::provideNewView(ColorPickerPanel& panel, QWidget* parent)
{
    if (m_view)
        return m_view;
    auto* view = new QWidget(parent);
    view->setObjectName(m_className);
    if (m_bundle) {
        m_formPath = m_bundle->pathForResource(m_className, QStringLiteral("nib"));
        FormRegistry::setUpFormAtPath(m_formPath, view);
    }
    QWidget* content = view->findChild<QWidget*>(QStringLiteral("content"));
    // Without a "content" widget the view itself takes the controls, and a layout the form gave it
    // is kept, since a widget can have just one.
    if (!content) {
        content = view;
        if (!view->layout())
            new QVBoxLayout(view);
    } else if (!content->layout()) {
        new QVBoxLayout(content);
    }
    buildControls(content, panel);
    m_view = view;
    return view;
}

QImage ColorPicker::provideNewButtonImage() const
{
    // A plain mark of the picker's kind: a circle tinted by its name.
    QImage image(32, 32, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // The hash modulo 360 gives a hue, so pickers of different names mostly differ in tint while
    // saturation and brightness stay the same.
    painter.setBrush(QColor::fromHsv(int(qHash(m_className) % 360), 160, 200));
    painter.setPen(Qt::darkGray);
    painter.drawEllipse(QRectF(4.5, 4.5, 23, 23));
    return image;
}

void ColorPicker::setColor(const QColor&) { }

namespace ColorPickerRegistry
{
namespace
{
// Made on first use and never freed, so it can be used from static initialisers and during
// shutdown in whatever order they run.
std::vector<std::pair<QString, Maker>>& classes()
{
    static auto* list = new std::vector<std::pair<QString, Maker>>;
    return *list;
}

// The standard pickers are registered before any other, whoever asks first.
std::vector<std::pair<QString, Maker>>& standardFirst()
{
    static bool registered = false;
    if (!registered) {
        // Set before the call, because registering a standard picker through
        // registerColorPickerClass comes back into this function and would otherwise recurse
        // without end.
        registered = true;
        registerStandardColorPickers();
    }
    return classes();
}
} // namespace

// An empty maker removes the class. A known name gets the new maker but keeps its place, and with
// it the picker's place in the toolbar.
void registerColorPickerClass(const QString& className, Maker maker)
{
    auto& list = standardFirst();
    const auto found
        = std::find_if(list.begin(), list.end(), [&](const auto& e) { return e.first == className; });
    if (!maker) {
        if (found != list.end())
            list.erase(found);
    } else if (found != list.end()) {
        found->second = std::move(maker);
    } else {
        list.emplace_back(className, std::move(maker));
    }
}

QStringList colorPickerClassNames()
{
    QStringList names;
    for (const auto& entry : standardFirst())
        names << entry.first;
    return names;
}

// Returns null for an unknown name. A maker may also return null, and loadPickers skips such a
// picker.
std::unique_ptr<ColorPicker> makeColorPicker(const QString& className)
{
    for (const auto& entry : standardFirst())
        if (entry.first == className)
            return entry.second();
    return nullptr;
}
} // namespace ColorPickerRegistry

// --- swatch --------------------------------------------------------------------------------

ColorSwatch::ColorSwatch(QWidget* parent)
    : QWidget(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setMinimumSize(118, 80);
}

bool ColorSwatch::canDraw() const
{
    return isVisible() && width() > 0 && height() > 0;
}

// Gives a painter on the backing image with y counted upwards: a point at height 0 lands on the
// bottom edge. A backing of the wrong size is replaced by an empty one. The painter must be
// destroyed before another one is opened on the backing or paintEvent copies it to the screen.
std::unique_ptr<QPainter> ColorSwatch::lockFocus()
{
    if (m_backing.size() != size()) {
        m_backing = QImage(size(), QImage::Format_ARGB32_Premultiplied);
        m_backing.fill(Qt::transparent);
    }
    auto painter = std::make_unique<QPainter>(&m_backing);
    painter->translate(0, height());
    painter->scale(1, -1);
    update();
    return painter;
}

// Drops the backing and draws all cells again. Called from paintEvent, it causes one more paint
// through lockFocus, but that one finds the size right and just copies the image.
void ColorSwatch::display()
{
    m_backing = QImage();
    auto painter = lockFocus();
    drawRect(*painter, QRectF(0, 0, width(), height()));
}

void ColorSwatch::drawRect(QPainter& painter, const QRectF&)
{
    painter.fillRect(QRectF(0, 0, width(), height()), palette().base());
    // Cells run down columns of ten, 13 units apart, starting at the top left. In a swatch 140
    // high, cell 12 has x = 13 and y = 140 - 26 - 16 = 98, so its colour fills 10 by 10 units from
    // (16, 101), with a white edge around it.
    for (int i = 0; i < int(m_colors.size()); ++i) {
        const double x = 13 * (i / 10);
        const double y = height() - 13 * (i % 10) - 16;
        painter.fillRect(QRectF(x + 2, y + 2, 12, 12), Qt::white);
        painter.fillRect(QRectF(x + 3, y + 3, 10, 10), m_colors[i]);
    }
}

// Paints one cell over the backing and leaves the others alone. Its position formula must stay the
// same as in drawRect and fit indexAtPoint. False means nothing was drawn, because the swatch
// cannot draw now or there is no such cell.
bool ColorSwatch::drawColor(int index)
{
    if (!canDraw() || index < 0 || index >= int(m_colors.size()))
        return false;
    auto painter = lockFocus();
    const double x = 13 * (index / 10);
    const double y = height() - 13 * (index % 10) - 16;
    painter->fillRect(QRectF(x + 2, y + 2, 12, 12), Qt::white);
    painter->fillRect(QRectF(x + 3, y + 3, 10, 10), m_colors[index]);
    return true;
}

ColorSwatch& ColorSwatch::highlightColor(int index)
{
    m_currentHighlight = index;
    if (canDraw())
        display();
    return *this;
}

// The reverse of the layout in drawRect, for a point with y counted upwards. In a swatch 140 high,
// (17, 105) gives column 14 / 13 = 1 and row 33 / 13 = 2, so cell 12. The left margin and places
// past the last colour give -1.
int ColorSwatch::indexAtPoint(const QPointF& p) const
{
    if (p.x() < 3)
        return -1;
    const int index = 10 * int(std::floor((p.x() - 3) / 13)) + int(std::floor((height() - p.y() - 2) / 13));
    return index >= 0 && index < int(m_colors.size()) ? index : -1;
}

void ColorSwatch::paintEvent(QPaintEvent*)
{
    if (m_backing.size() != size())
        display();
    QPainter painter(this);
    painter.drawImage(0, 0, m_backing);
}

void ColorSwatch::resizeEvent(QResizeEvent*)
{
    // Cell positions are measured from the height, so the old picture is of no use; the next paint
    // builds a new one.
    m_backing = QImage();
}

void ColorSwatch::mousePressEvent(QMouseEvent* event)
{
    const QPointF p = event->position();
    // Qt reports y from the top, while indexAtPoint wants it from the bottom.
    const int index = indexAtPoint(QPointF(p.x(), height() - p.y()));
    if (index < 0)
        return;
    m_focusedColor = index;
    // With Shift held the click stores into the cell instead of taking its colour, so it neither
    // highlights nor chooses. If no store handler is set, it counts as a plain click.
    if ((event->modifiers() & Qt::ShiftModifier) && m_stored) {
        m_stored(index);
        return;
    }
    highlightColor(index);
    if (m_chosen)
        m_chosen(m_colors[index]);
}

// --- well and dimple -----------------------------------------------------------------------

ColorPanelColorWell::ColorPanelColorWell(QWidget* parent)
    : QWidget(parent)
{
    setMinimumSize(48, 24);
}

void ColorPanelColorWell::setColor(const QColor& color)
{
    m_color = color;
    update();
}

void ColorPanelColorWell::_drawBorderInRect(QPainter& painter, const QRectF& rect)
{
    painter.setPen(Qt::darkGray);
    painter.setBrush(Qt::NoBrush);
    // The half-unit inset puts the one-pixel outline on pixel centres, inside the widget's edge.
    painter.drawRect(rect.adjusted(0.5, 0.5, -0.5, -0.5));
}

void ColorPanelColorWell::drawRect(QPainter& painter, const QRectF&)
{
    const QRectF bounds(0, 0, width(), height());
    painter.fillRect(bounds.adjusted(3, 3, -3, -3), m_color);
    _drawBorderInRect(painter, bounds);
}

void ColorPanelColorWell::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    drawRect(painter, event->rect());
}

ColorPanelResizeDimple::ColorPanelResizeDimple(QWidget* parent)
    : QWidget(parent)
{
    setFixedSize(12, 6);
}

// Moves the event filter from the old view to the new one, so a view no longer attached cannot
// shift the dimple. Null detaches it and leaves it where it is.
void ColorPanelResizeDimple::setAttachedToView(QWidget* view)
{
    if (m_attached)
        m_attached->removeEventFilter(this);
    m_attached = view;
    if (view)
        view->installEventFilter(this);
    positionRelativeToAttachedView();
}

QRectF ColorPanelResizeDimple::unflippedFrameOf(const QWidget* view)
{
    const QWidget* parent = view->parentWidget();
    return flippedRect(QRectF(view->geometry()), parent ? parent->height() : 0);
}

QRectF ColorPanelResizeDimple::unflippedFrame() const
{
    return unflippedFrameOf(this);
}

void ColorPanelResizeDimple::setUnflippedFrameOrigin(const QPointF& origin)
{
    const QWidget* parent = parentWidget();
    const double parentHeight = parent ? parent->height() : 0;
    // Turns a lower left corner with y upwards into Qt's upper left one. In a parent 300 high, the
    // dimple, 6 high, at y 20 goes to 300 - 20 - 6 = 274.
    move(int(std::lround(origin.x())), int(std::lround(parentHeight - origin.y() - height())));
}

void ColorPanelResizeDimple::attachedViewsFrameDidChange()
{
    if (!m_attached)
        return;
    // Each frame is in its own parent's coordinates, so the dimple and the attached view need the
    // same parent, as the panel's window is in initWithContentRect. The right edges line up and
    // the dimple's top touches the view's bottom edge.
    const QRectF a = unflippedFrameOf(m_attached);
    const QRectF s = unflippedFrame();
    // At the attached view's lower right corner.
    setUnflippedFrameOrigin(QPointF(a.x() + a.width() - s.width(), a.y() - s.height()));
}

QImage ColorPanelResizeDimple::grabberImage() const
{
    QImage image(12, 6, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    // Makes four marks, at x = 1, 4, 7 and 10.
    for (int x = 1; x < 12; x += 3)
        painter.fillRect(QRectF(x, 2, 1, 2), Qt::gray);
    return image;
}

bool ColorPanelResizeDimple::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_attached && (event->type() == QEvent::Move || event->type() == QEvent::Resize))
        attachedViewsFrameDidChange();
    // The event is never swallowed; the dimple just follows it.
    return false;
}

void ColorPanelResizeDimple::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QImage image = grabberImage();
    painter.drawImage(QPointF((width() - image.width()) / 2.0, (height() - image.height()) / 2.0), image);
}

// --- toolbar -------------------------------------------------------------------------------

ColorPanelToolbar::ColorPanelToolbar()
    : Toolbar(QStringLiteral("NSColorPanelToolbar"))
{
    // The toolbar is its own delegate, so its requests for identifiers and items come to the
    // methods below.
    setDelegate(this);
    setDisplayMode(ToolbarDisplayModeIconOnly);
}

void ColorPanelToolbar::setSelectedItemIdentifier(const QString& identifier)
{
    genericSetSelectedItemIdentifier(identifier);
    if (m_view)
        m_view->update();
}

QImage ColorPanelToolbar::_imageForColorPicker(const ColorPicker& picker)
{
    return picker.provideNewButtonImage();
}

// Does nothing once there is a view. setPanel should come first, or the view is made without a
// window as parent.
void ColorPanelToolbar::_loadViewIfNecessary()
{
    if (m_view)
        return;
    m_view = _makeToolbarView(m_panel ? m_panel->window() : nullptr);
}

// An item's identifier is the picker's class name, in the panel's order. Without a panel, or
// before its pickers are loaded, the list is empty.
QStringList ColorPanelToolbar::toolbarAllowedItemIdentifiers(Toolbar&)
{
    QStringList identifiers;
    if (m_panel)
        for (const auto& picker : m_panel->pickers())
            identifiers << picker->className();
    return identifiers;
}

QStringList ColorPanelToolbar::toolbarDefaultItemIdentifiers(Toolbar& toolbar)
{
    return toolbarAllowedItemIdentifiers(toolbar);
}

std::shared_ptr<ToolbarItem> ColorPanelToolbar::toolbarItemForItemIdentifier(
    Toolbar&, const QString& identifier, bool)
{
    ColorPickerPanel* panel = m_panel;
    ColorPicker* picker = panel ? panel->pickerNamed(identifier) : nullptr;
    if (!picker)
        return nullptr;
    auto item = std::make_shared<ToolbarItem>(identifier);
    item->setLabel(identifier);
    item->setImage(_imageForColorPicker(*picker));
    // The action keeps a bare panel pointer, so an item must not be triggered after the panel is
    // gone. The picker is looked up again by name when it runs.
    item->setAction([panel, identifier] { panel->selectPicker(identifier); });
    return item;
}

// --- panel ---------------------------------------------------------------------------------

namespace
{
// The room above the picker toolbar's icons, where the selected picker is marked.
constexpr int kPickerSelectionStrip = 12;

// A picker of AppKit's own finds its folder in the picker directory.
std::shared_ptr<Foundation::Bundle> plainPickerBundleLookup(const QString& className)
{
    if (auto folder
        = ColorPickerPanel::_pickerBundleAtPath(QDir(ColorPickerPanel::_appKitPickerDirectory())
                                                    .filePath(className + QStringLiteral(".colorPicker"))))
        return folder;
    return Foundation::Bundle::bundleForClass(className);
}

// Holds the lookup in use, which setBundleForClassPresentInAppKitLookup can replace.
Foundation::Bundle::BundleForClassLookup& pickerBundleLookup()
{
    static Foundation::Bundle::BundleForClassLookup lookup = &plainPickerBundleLookup;
    return lookup;
}
} // namespace

ColorPickerPanel::ColorPickerPanel()
    : ColorPanel(WithoutDialog {})
{
}

// The window pointer is null if the window already went with the application, and deleting null
// does nothing.
ColorPickerPanel::~ColorPickerPanel()
{
    m_pickers.clear();
    delete m_window.data();
}

// Builds the whole window, and must run before the panel can be shown. Just the size of
// contentRect is used, not its position.
void ColorPickerPanel::initWithContentRect(const QRectF& contentRect, unsigned styleMask)
{
    m_styleMask = styleMask;
    m_window = new QWidget(nullptr, Qt::Tool);
    m_window->setObjectName(QStringLiteral("NSColorPanel"));
    m_window->setWindowTitle(QStringLiteral("Colors"));
    // The window goes with the application; the panel object may stay for the process.
    QObject::connect(qApp, &QObject::destroyed, m_window, [this] { delete m_window.data(); });
    m_minSize = QSizeF(200, 250);

    auto* column = new QVBoxLayout(m_window);
    column->setContentsMargins(0, 0, 0, 8);
    std::unique_ptr<ColorPanelToolbar> made = PanelFactory::makeColorPanelToolbar();
    m_toolbar = std::shared_ptr<ColorPanelToolbar>(std::move(made));
    m_toolbar->setPanel(this);
    m_toolbar->_setWindow(m_window);

    // The pickers must be loaded before the toolbar asks for its identifiers, because it takes
    // them from the panel's pickers, and the toolbar needs its panel by then too.
    loadPickers();
    m_toolbar->_loadInitialItemIdentifiers(m_toolbar->_defaultItemIdentifiers(), true);
    m_toolbar->_loadViewIfNecessary();
    if (ToolbarView* view = m_toolbar->_toolbarView()) {
        view->setToolbar(m_toolbar);
        // The pickers' icons sit at the bottom with a strip above them, where the selected one
        // is marked.
        view->_setLaysOutRowsFromBottom(true);
        // Fits the height to the icons first and then adds the strip; the layout runs again
        // afterwards because the height has changed.
        view->_sizeVerticalyToFit();
        view->setFixedHeight(view->height() + kPickerSelectionStrip);
        view->_fullLayout();
        column->addWidget(view);
    }

    auto* pickerStack = new QStackedWidget(m_window);
    // Must stay a QStackedWidget, because selectPicker casts it without a check.
    m_pickerArea = pickerStack;
    column->addWidget(pickerStack, 1);

    auto* bottom = new QWidget(m_window);
    auto* row = new QHBoxLayout(bottom);
    row->setContentsMargins(8, 4, 8, 4);
    m_well = makeWell(bottom);
    m_well->setObjectName(QStringLiteral("colorWell"));
    m_well->setFixedSize(60, 30);
    row->addWidget(m_well, 0, Qt::AlignTop);
    m_swatch = makeSwatch(bottom);
    m_swatch->setObjectName(QStringLiteral("swatch"));
    m_swatch->setColorChosen([this](const QColor& c) { chooseColor(c); });
    // Stores the colour current at the time of the click, not at the time of this connection. A
    // failed write is not reported here.
    m_swatch->setColorStored([this](int index) { setSwatchColor(index, m_color); });
    loadSwatchColors();
    row->addWidget(m_swatch, 1);
    column->addWidget(bottom);
    m_dimple = makeDimple(m_window);
    m_dimple->setAttachedToView(bottom);

    // Comes after the stack and the toolbar exist, since selecting adds the picker's view to one
    // and marks its item in the other.
    if (!m_pickers.empty())
        selectPicker(m_pickers.front()->className());
    m_window->resize(contentRect.size().toSize());
}

void ColorPickerPanel::loadSwatchColors()
{
    // Thirty white cells, then what the user kept: cell i under the key "i".
    std::vector<QColor>& colors = m_swatch->colors();
    colors.assign(30, QColor(Qt::white));
    const auto list = ColorList::colorListNamed(SwatchColorListName);
    if (!list)
        return;
    const QStringList keys = list->allKeys();
    for (const QString& key : keys) {
        bool isIndex = false;
        const int index = key.toInt(&isIndex);
        // The bound keeps a stray key from growing the grid without limit: a list of 5 colours
        // admits indices up to 34, so a key "1000000" is passed over. Keys that are not numbers
        // are passed over too.
        if (!isIndex || index < 0 || index >= list->count() + 30)
            continue;
        // Grows the grid up to this cell, with white in the gaps.
        if (std::size_t(index) >= colors.size())
            colors.resize(std::size_t(index) + 1, QColor(Qt::white));
        colors[std::size_t(index)] = list->colorWithKey(key);
    }
}

// Changes the cell, paints it and writes the whole list again. False with a message means no such
// cell or a failed write; after a failed write the cell still shows the new colour.
bool ColorPickerPanel::setSwatchColor(int index, const QColor& color, QString* error)
{
    if (!m_swatch || index < 0 || std::size_t(index) >= m_swatch->colors().size()) {
        if (error)
            *error = QStringLiteral("no swatch cell %1").arg(index);
        return false;
    }
    m_swatch->colors()[std::size_t(index)] = color;
    m_swatch->drawColor(index);
    ColorList list(SwatchColorListName);
    for (std::size_t i = 0; i < m_swatch->colors().size(); ++i)
        if (m_swatch->colors()[i] != QColor(Qt::white))
            list.setColorForKey(m_swatch->colors()[i], QString::number(i));
    return list.writeToFile(error);
}

// The colour is kept even without a window. An invalid one turns the background filling off and
// leaves the palette alone.
void ColorPickerPanel::setBackgroundColor(const QColor& color)
{
    m_background = color;
    if (!m_window)
        return;
    m_window->setAutoFillBackground(color.isValid());
    if (color.isValid()) {
        QPalette palette = m_window->palette();
        palette.setColor(QPalette::Window, color);
        m_window->setPalette(palette);
    }
}

bool ColorPickerPanel::isVisible() const
{
    return m_window && m_window->isVisible();
}

// The window is null before initWithContentRect and after the application has gone, so the calls
// on it are guarded.
void ColorPickerPanel::orderFront()
{
    if (!m_window)
        return;
    m_window->show();
    m_window->raise();
}

void ColorPickerPanel::orderOut()
{
    if (m_window)
        m_window->hide();
}

// Passes the colour to the well and all the pickers without telling the action. A picker that
// answers by setting the panel's colour again finds m_settingColor on, and that call is dropped;
// otherwise the two would call each other without end.
void ColorPickerPanel::setColor(const QColor& color)
{
    if (m_settingColor)
        return;
    m_settingColor = true;
    m_color = color;
    if (m_well)
        m_well->setColor(color);
    for (const auto& picker : m_pickers)
        picker->setColor(color);
    m_settingColor = false;
}

// The way in for a choice by the user. The panel is up to date before the action runs, so the
// action can read it.
void ColorPickerPanel::chooseColor(const QColor& color)
{
    setColor(color);
    if (m_action)
        m_action(color);
}

bool ColorPickerPanel::_shouldLoadColorPickerWithClassName(const QString&)
{
    return true;
}

// Runs once: with pickers present it returns at once, so classes registered later do not appear in
// this panel.
void ColorPickerPanel::loadPickers()
{
    if (!m_pickers.empty())
        return;
    for (const QString& name : ColorPickerRegistry::colorPickerClassNames()) {
        if (!_shouldLoadColorPickerWithClassName(name))
            continue;
        auto picker = ColorPickerRegistry::makeColorPicker(name);
        if (!picker)
            continue;
        // The bundle must be set before the picker's first provideNewView, which reads the form
        // from it.
        picker->setBundle(_bundleForClassPresentInAppKit(name));
        m_pickers.push_back(std::move(picker));
    }
}

// The panel keeps ownership of the picker it returns; null means none of that name is loaded.
ColorPicker* ColorPickerPanel::pickerNamed(const QString& className) const
{
    for (const auto& picker : m_pickers)
        if (picker->className() == className)
            return picker.get();
    return nullptr;
}

// An unknown name leaves the present picker selected. A picker's view is made when it is first
// selected, not when the panel opens.
void ColorPickerPanel::selectPicker(const QString& className)
{
    ColorPicker* picker = pickerNamed(className);
    if (!picker)
        return;
    m_current = picker;
    if (auto* stack = static_cast<QStackedWidget*>(m_pickerArea)) {
        QWidget* view = picker->provideNewView(*this, stack);
        if (stack->indexOf(view) < 0)
            stack->addWidget(view);
        stack->setCurrentWidget(view);
    }
    // Sent again after the view exists, because earlier colours may have come before the picker
    // had controls to show them.
    picker->setColor(m_color);
    if (m_toolbar)
        m_toolbar->setSelectedItemIdentifier(className);
}

QSizeF ColorPickerPanel::_newLegalSizeFromSize(const QSizeF& size, bool force, int)
{
    if (!force)
        return size;
    // Whole rows of the swatch below the fixed part.
    const double fixed = m_minSize.height() - 80;
    // With the minimum height of 250 the fixed part is 170. A height of 300 gives 128 / 13,
    // rounded to 10 rows, and so 302; a height of 200 gives 2 rows or 198 and is raised to 250,
    // which is itself exactly 6 rows.
    const double rows = std::max(0.0, std::round((size.height() - fixed - 2) / 13));
    return QSizeF(
        std::max(size.width(), m_minSize.width()), std::max(fixed + 2 + 13 * rows, m_minSize.height()));
}

QString ColorPickerPanel::_appKitPickerDirectory()
{
    const auto bundle = Foundation::Bundle::bundleWithIdentifier(AppKitBundleIdentifier);
    const QString resources = bundle ? bundle->resourcePath() : QString();
    return resources.isEmpty() ? QString() : QDir(resources).filePath(QStringLiteral("ColorPickers"));
}

// Returns null if the path is empty, is not a folder or holds no bundle. Such failures are not
// remembered, so a folder that appears later is found.
std::shared_ptr<Foundation::Bundle> ColorPickerPanel::_pickerBundleAtPath(const QString& path)
{
    // Kept for the process, as every bundle is.
    static auto* bundles = new std::map<QString, std::shared_ptr<Foundation::Bundle>>;
    if (path.isEmpty() || !QFileInfo(path).isDir())
        return nullptr;
    // The absolute path is the key, so a relative and an absolute path to one folder share one
    // bundle.
    const QString key = QFileInfo(path).absoluteFilePath();
    if (const auto found = bundles->find(key); found != bundles->end())
        return found->second;
    const QByteArray local = QFile::encodeName(key);
    CFURLRef url = CFURLCreateFromFileSystemRepresentation(
        nullptr, reinterpret_cast<const UInt8*>(local.constData()), local.size(), true);
    CFBundleRef cf = url ? CFBundleCreate(nullptr, url) : nullptr;
    // Created by this function and so released here, whether or not the bundle could be made.
    if (url)
        CFRelease(url);
    if (!cf)
        return nullptr;
    auto bundle = std::make_shared<Foundation::Bundle>(cf);
    bundles->emplace(key, bundle);
    return bundle;
}

std::shared_ptr<Foundation::Bundle> ColorPickerPanel::_bundleForClassPresentInAppKit(const QString& className)
{
    return pickerBundleLookup()(className);
}

// Returns the lookup that was in use, so a caller can put it back. An empty one brings back the
// plain lookup.
Foundation::Bundle::BundleForClassLookup ColorPickerPanel::setBundleForClassPresentInAppKitLookup(
    Foundation::Bundle::BundleForClassLookup lookup)
{
    const auto previous = pickerBundleLookup();
    pickerBundleLookup() = lookup ? lookup : &plainPickerBundleLookup;
    return previous;
}

} // namespace AppKit

namespace AppKit
{

// The track is 4 thick, centred across the frame and 4 short of it at both ends. A frame of 100 by
// 20 at the origin gives a track at (4, 8), 92 long.
QRectF ColorScaleSliderCell::trackRectForFrame(const QRectF& frame) const
{
    return vertical ? QRectF(frame.center().x() - 2, frame.y() + 4, 4, frame.height() - 8)
                    : QRectF(frame.x() + 4, frame.center().y() - 2, frame.width() - 8, 4);
}

QRectF ColorScaleSliderCell::rectOfTickMarkAtIndex(int index, const QRectF& frame) const
{
    if (_numberOfTickMarks <= 0 || index < 0 || index >= _numberOfTickMarks)
        return {};
    const QRectF track = trackRectForFrame(frame);
    // Ticks run from one end of the track to the other. With 5 ticks on a track 92 long from x =
    // 4, the step is 0.25 and tick 2 is at 50. A single tick sits at the start, and the test
    // avoids dividing by zero.
    const double step = _numberOfTickMarks > 1 ? 1.0 / (_numberOfTickMarks - 1) : 0;
    const bool aboveOrLeft = _scFlags & ScTickMarksAboveOrLeft;
    if (vertical)
        return QRectF(
            aboveOrLeft ? frame.x() : frame.right() - 3, track.y() + step * index * track.height(), 3, 1);
    return QRectF(
        track.x() + step * index * track.width(), aboveOrLeft ? frame.bottom() - 3 : frame.y(), 1, 3);
}

// The knob is 6 long and centred on the value, which is held within 0 to 1. On the same 100 wide
// frame, 0.5 puts it from 47 to 53, and at 0 and 1 it stays inside the frame because the track
// ends 4 short.
QRectF ColorScaleSliderCell::knobRectForFrame(const QRectF& frame, double value) const
{
    const QRectF track = trackRectForFrame(frame);
    value = std::clamp(value, 0.0, 1.0);
    return vertical ? QRectF(frame.x(), track.y() + value * track.height() - 3, frame.width(), 6)
                    : QRectF(track.x() + value * track.width() - 3, frame.y(), 6, frame.height());
}

// Being disabled wins over being pressed.
int ColorScaleSliderCell::_currentThemeStateInView(bool) const
{
    return isEnabled() ? ((_scFlags & ScKnobPressed) ? 2 : 0) : 4;
}

QRectF ColorScaleSliderCell::_bezelRectForTrackRect(const QRectF& track) const
{
    return track.adjusted(-1, -1, 1, 1);
}

void ColorScaleSliderCell::_drawCustomTrackWithTrackRect(QPainter& painter, const QRectF& track)
{
    // The gradient spans exactly the track, so the colour under the knob's centre is the one its
    // value stands for, from startColor at 0 to endColor at 1.
    QLinearGradient gradient(track.topLeft(), vertical ? track.bottomLeft() : track.topRight());
    gradient.setColorAt(0, startColor);
    gradient.setColorAt(1, endColor);
    painter.fillRect(track, gradient);
}

void ColorScaleSliderCell::drawKnob(QPainter& painter, const QRectF& knob)
{
    painter.fillRect(knob, Qt::lightGray);
}

// The knob comes second because it lies over the track.
void ColorScaleSliderCell::drawWithFrame(QPainter& painter, const QRectF& frame, double value)
{
    _drawCustomTrackWithTrackRect(painter, trackRectForFrame(frame));
    drawKnob(painter, knobRectForFrame(frame, value));
}

} // namespace AppKit
