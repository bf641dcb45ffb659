/*
 * Builds, fills and lays out the window of a save or open panel from a registered form. install()
 * registers the forms and the panel class; window() makes the dialog on first use, and
 * prepareForRun() then loads it with the panel's settings before each run. Settings changed while
 * the window exists are put into their views, and most of those setters end with a new vertical
 * layout. User resizes arrive through the dialog's resizeEvent, choices through its accept().
 * Layout helpers measure y upwards from the parent's bottom edge, while plain Qt geometry measures
 * downwards from the top.
 */
#include "DEZedSavePanel.h"

#include "DEZedJumperBundle.h"
#include "DEZedSavePaneContainers.h"
#include "ProSystemPanels.h"

#include "DEZedNavView.h"
#include "ui_NSNavPanelContentView.h"
#include "ui_NSNavPanelContentViewAquaCongruency.h"
#include "ui_NSNavPanelContentViewClassicLarge.h"

#include <Tessakit/DEZedAppearance.h>
#include <Tessakit/DEZedApplication.h>
#include <Tessakit/DEZedBox.h>
#include <Tessakit/DEZedDebugView.h>
#include <Tessakit/DEZedPanelkit.h>

#include <AppKit/FormRegistry.h>
#include <AppKit/PanelFactory.h>

#include <QColumnView>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QSortFilterProxyModel>
#include <QTimer>

#include <cmath>
#include <functional>
#include <map>
#include <optional>

namespace
{

const QString kContentFormName = QStringLiteral("NSNavPanelContentView");
// How long after the last step of a live resize the location stops being temporary.
constexpr int kLiveResizeEndMilliseconds = 250;

// The platform panel's default titles.
const QString kSaveTitle = QStringLiteral("Save");
const QString kOpenTitle = QStringLiteral("Open");
const QString kNameFieldLabel = QStringLiteral("Save As:");

// Returned by reference so that _DEZedSavePanelNewExtras can store the map it allocates. A raw
// pointer has no destructor, so the map still answers lookups for a panel destroyed late in
// program exit.
std::map<const DEZedSavePanel*, DEZedSavePanelExtras*>*& extrasMap()
{
    static std::map<const DEZedSavePanel*, DEZedSavePanelExtras*>* map = nullptr;
    return map;
}

// The Form object lives only for the setupUi call. The widgets it made stay with the parent widget
// and are found again by object name, as _initContentView does.
template <class Form> void registerForm(const QString& name)
{
    AppKit::FormRegistry::registerForm(
        QString::fromLatin1(PanelkitBundleFolder), name, [](QWidget* widget) { Form().setupUi(widget); });
}

// How a part of the content follows the content's size (the window system's autoresizing).
enum Pin { PinTop, PinBottom, Stretch };
// The pin is kept on the widget as a dynamic property holding the enum's int value.
// resizeContentView leaves a child without the property where it is.
const char* const kPinProperty = "_DEZedPin";

void pin(QWidget* view, Pin how)
{
    if (view)
        view->setProperty(kPinProperty, int(how));
}

// The size a view's content needs: a label's text at its width, a field's text, a button's title.
QSizeF fittedSize(QWidget* view)
{
    // A wrapping label keeps its width and gets the height its text needs there, so the width must
    // be right before the call. Other labels take their size hint, which may change the width too.
    if (auto* label = qobject_cast<QLabel*>(view)) {
        if (label->wordWrap())
            return { double(label->width()), double(label->heightForWidth(label->width())) };
        return label->sizeHint();
    }
    if (auto* field = qobject_cast<QLineEdit*>(view)) {
        // The height stays as it is and the width is the text's plus 4: text 60 wide gives a field
        // 64 wide.
        const int text = field->fontMetrics().horizontalAdvance(field->text());
        return { double(text + 4), double(field->height()) };
    }
    return view ? QSizeF(view->sizeHint()) : QSizeF();
}

void sizeToFit(QWidget* view)
{
    if (!view)
        return;
    const QSizeF size = fittedSize(view);
    view->resize(qRound(size.width()), qRound(size.height()));
}

// The width a button's cell needs for its title within the bound: the title and the bezel's ends.
double cellWidth(const QPushButton* button, double bound)
{
    // With 12 at each end, a title 40 wide needs 64, or less if the bound is smaller. A missing
    // button needs 0 and so has no say in the shared width.
    constexpr int kBezelEnds = 2 * 12;
    if (!button)
        return 0;
    return std::min<double>(button->fontMetrics().horizontalAdvance(button->text()) + kBezelEnds, bound);
}

} // namespace

// ---- the window system's functions, as the panel relies on them

double _NSNavTileAsTopView(QWidget* view, bool, double distance)
{
    if (!view)
        return 0;
    // With y counted from the bottom, a view 20 high at distance 10 in a content 274 high gets y
    // 244, and the call returns 30, the room used. A hidden view is still placed but returns 0, so
    // a caller adding up heights leaves it out.
    const double contentHeight = view->parentWidget()->height();
    _setFrameY(view, contentHeight - distance - view->height());
    return view->isHidden() ? 0 : distance + view->height();
}

// Places the view under the upper one and returns the room it takes, gap included. With the upper
// view's lower edge at y 200, a distance of 8 and a height of 30, the view gets y 162 and the
// result is 38. Without an upper view it starts from the parent's top edge.
double _NSNavTileViewBelow(QWidget* upper, QWidget* view, bool, double distance)
{
    if (!view)
        return 0;
    // A hidden part above takes no room: the view starts where it starts.
    const QRectF above = _DEZedFrameOf(upper);
    // QRectF::bottom() is y plus height, which is the upper edge when y grows upwards. A hidden
    // view at y 200 with height 20 therefore starts the next one from 220 instead of 200.
    const double upperBottom = !upper ? view->parentWidget()->height()
        : upper->isHidden()           ? above.bottom()
                                      : above.y();
    _setFrameY(view, upperBottom - distance - view->height());
    return view->isHidden() ? 0 : distance + view->height();
}

// The mirror of _NSNavTileViewBelow: it stacks upwards from the lower view's top edge, or from its
// y when that view is hidden, so that a hidden part takes no room.
double _NSNavTileViewAbove(QWidget* lower, QWidget* view, bool, double distance)
{
    if (!view)
        return 0;
    const QRectF below = _DEZedFrameOf(lower);
    _setFrameY(view, below.y() + (lower && !lower->isHidden() ? below.height() : 0) + distance);
    return view->isHidden() ? 0 : distance + view->height();
}

// Returns true only if the size changed. The size is compared with the content view's, not the
// window's, because the content view is what the layout last set.
bool _NSNavResizeWindowLeavingTopCenterFixed(DEZedSavePanel* panel, const QSizeF& frameSize)
{
    _DEZedSavePanelWindow* window = panel ? panel->window() : nullptr;
    if (!window)
        return false;
    const QSize size(qRound(frameSize.width()), qRound(frameSize.height()));
    if (size == window->contentView()->size())
        return false;
    const QRect old = window->geometry();
    // Half the change in width goes to each side: growing from 520 to 600 moves x left by 40. The
    // top stays put because old.y() is the top edge in Qt's coordinates.
    const int x = old.x() + (old.width() - size.width()) / 2;
    // The content view must take the new size before the window does. resizeEvent treats a window
    // size that differs from the content's as a resize by the user, and would start
    // windowDidResizeLive in the middle of a layout.
    window->resizeContentView(size);
    // The limits would hold the window at its old size.
    window->setMinimumSize(0, 0);
    window->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    // A window not yet shown is only resized, since setGeometry would also fix its position before
    // it first appears.
    if (window->isVisible())
        window->setGeometry(x, old.y(), size.width(), size.height());
    else
        window->resize(size);
    // The limits come back with the layout's last step, for the state the panel ends in.
    return true;
}

// Qt keeps a widget's top left corner on resize, so changing the height alone moves the lower
// edge.
void _NSNavResizeViewHeightLeavingTopFixed(QWidget* view, double height)
{
    if (view)
        view->resize(view->width(), qRound(height));
}

void _NSCompatSetViewHidden(QWidget* view, bool hidden)
{
    if (view)
        view->setHidden(hidden);
}

// Takes y in the bottom-up coordinates of the tiling functions, keeps x, and leaves the conversion
// to _DEZedSetFrameOrigin.
void _setFrameY(QWidget* view, double y)
{
    if (view)
        _DEZedSetFrameOrigin(view, view->x(), y);
}

// ---- the extras

DEZedSavePanelExtras* _DEZedSavePanelNewExtras(const DEZedSavePanel* panel)
{
    auto*& map = extrasMap();
    if (!map)
        map = new std::map<const DEZedSavePanel*, DEZedSavePanelExtras*>;
    // Call this for a panel without an entry, as _DEZedSavePanelGetExtras does. The assignment
    // below replaces a stored pointer without deleting what it pointed to.
    auto* extras = new DEZedSavePanelExtras;
    (*map)[panel] = extras;
    return extras;
}

// Makes the extras on first request, so callers can use the result without a null test. Even a
// plain read therefore adds an entry, which stays until _DEZedSavePanelFreeExtras is called for
// that panel.
DEZedSavePanelExtras* _DEZedSavePanelGetExtras(const DEZedSavePanel* panel)
{
    if (auto* map = extrasMap())
        if (const auto it = map->find(panel); it != map->end())
            return it->second;
    return _DEZedSavePanelNewExtras(panel);
}

// A panel that never asked for extras, or whose extras are already gone, has no entry and is
// passed over.
void _DEZedSavePanelFreeExtras(const DEZedSavePanel* panel)
{
    auto* map = extrasMap();
    if (!map)
        return;
    const auto it = map->find(panel);
    if (it == map->end())
        return;
    delete it->second;
    map->erase(it);
}

// ---- the frame

DEZedSavePanelFrame::DEZedSavePanelFrame(const QRectF& frame, unsigned styleMask, QWidget* owner)
    : DEZedWindowFrame(frame,
        Tessakit::lookCongruencyForObject(nullptr) == 1 ? styleMask | DEZedSavePanelFrameCongruentStyleBit
                                                        : styleMask,
        owner)
{
}

// Matches the signature of DEZedWindowFrame::Maker, so that frameViewClassForStyleMask can hand
// out its address in place of a class.
std::unique_ptr<DEZedWindowFrame> DEZedSavePanelFrame::make(
    const QRectF& frame, unsigned styleMask, QWidget* owner)
{
    return std::make_unique<DEZedSavePanelFrame>(frame, styleMask, owner);
}

// ---- the window

_DEZedSavePanelWindow::_DEZedSavePanelWindow(DEZedSavePanel& panel)
    : m_panel(panel)
    , m_contentView(new QWidget(this))
{
    m_contentView->setObjectName(QStringLiteral("contentView"));
    setObjectName(QStringLiteral("DEZedSavePanel"));
}

// Moves the pinned children by the difference between the old and new size. Going from 274 to 300
// high, a part pinned to the bottom moves down by 26, a stretching one grows by 26, and one pinned
// to the top keeps its place; all three take the change in width.
void _DEZedSavePanelWindow::resizeContentView(const QSize& size)
{
    const QSize old = m_contentView->size();
    const int dy = size.height() - old.height();
    const int dx = size.width() - old.width();
    m_contentView->resize(size);
    // Direct children only: deeper views move along with their container and would otherwise be
    // shifted twice.
    for (QWidget* child : m_contentView->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        const QVariant how = child->property(kPinProperty);
        if (!how.isValid())
            continue;
        QRect r = child->geometry();
        // The clamp keeps a part from getting a negative width when the content shrinks by more
        // than the part has left.
        r.setWidth(std::max(0, r.width() + dx));
        if (how.toInt() == PinBottom)
            r.moveTop(r.top() + dy);
        else if (how.toInt() == Stretch)
            r.setHeight(std::max(0, r.height() + dy));
        child->setGeometry(r);
    }
    // The buttons keep to the bottom bar's right edge.
    m_panel._configureButtons();
}

// Closes the dialog only when acceptedPaths lets something through; otherwise the panel stays
// open. The OK button and the navigation view's choose action both come here, so they follow the
// same rules.
void _DEZedSavePanelWindow::accept()
{
    const QStringList proposed = m_panel.proposedPaths();
    // Kept in the window because chosenPaths reads it from the dialog after the run.
    m_chosen = m_panel.acceptedPaths(proposed);
    if (!m_chosen.isEmpty()) {
        QDialog::accept();
        return;
    }
    // A single folder that cannot be taken is entered instead.
    if (proposed.size() == 1 && QFileInfo(proposed.front()).isDir() && !m_panel._saveMode())
        m_panel.setDirectory(proposed.front());
}

// The panel's own resizes set the content view first, so the sizes already agree here. A
// difference means the change came from outside, such as the user dragging an edge.
void _DEZedSavePanelWindow::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    if (event->size() != m_contentView->size())
        m_panel.windowDidResizeLive(event->size());
}

// Typing goes to the name field in a save panel and to the file list otherwise.
void _DEZedSavePanelWindow::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (m_panel._saveMode() && m_panel._nameField)
        m_panel._nameField->setFocus();
    else if (m_panel._navView)
        m_panel._navView->setFocus();
}

// ---- the panel

void DEZedSavePanel::install()
{
    const auto jumper = ProSystemPanels::_appKitJumperBundle();
    // The navigation view's own registrations come with it; it installs first.
    DEZedNoteInstallStep(QStringLiteral("DEZedNavView install"));
    DEZedNavView::install();
    // The three forms share a base name and differ by suffix. _initContentView asks for the plain
    // name.
    registerForm<Ui::NSNavPanelContentView>(kContentFormName);
    registerForm<Ui::NSNavPanelContentViewClassicLarge>(kContentFormName + QStringLiteral("ClassicLarge"));
    registerForm<Ui::NSNavPanelContentViewAquaCongruency>(
        kContentFormName + QStringLiteral("AquaCongruency"));
    jumper->jumpResource(kContentFormName, QStringLiteral("nib"));
    for (const char* image : { "NSNavEjectButton.normal", "NSNavEjectButton.normalSelected",
             "NSNavEjectButton.rollover", "NSNavEjectButton.pressed" })
        jumper->jumpSystemImage(QString::fromLatin1(image), true);
    Tessakit::proPoseAsClass(
        AppKit::PanelFactory::SavePanelClassName, [] { return std::make_unique<DEZedSavePanel>(); });
}

// The style mask is ignored here: every mask gets the same maker, and the frame's constructor adds
// the congruent style bit itself.
DEZedWindowFrame::Maker DEZedSavePanel::frameViewClassForStyleMask(unsigned)
{
    return &DEZedSavePanelFrame::make;
}

// The default is read once and kept for the life of the process, so changing it later has no
// effect until the next start. The log line appears at most once, and only if the setting is on.
bool DEZedSavePanel::_debugLayout()
{
    static std::optional<bool> debug;
    if (!debug) {
        const QString key = QStringLiteral("DEZedSavePanel.debugLayout");
        debug = Tessakit::boolForDefaultsKey(key);
        if (*debug)
            Tessakit::logInvocationOfMethod(
                QStringLiteral("DEZedSavePanel"), QStringLiteral("_debugLayout"), key);
    }
    return *debug;
}

DEZedSavePanel::DEZedSavePanel() = default;

DEZedSavePanel::~DEZedSavePanel()
{
    _bonafiedDeallocHelper();
}

void DEZedSavePanel::_bonafiedDeallocHelper()
{
    // The window goes first (it holds the accessory view, which the base panel keeps).
    releaseAccessoryView();
    // Deleting null does nothing, so a panel whose window was never made passes through here as
    // well.
    delete m_window.data();
    m_borderView.reset();
    // The extras go last, because an accessor called during the steps above would make a new entry
    // through _DEZedSavePanelGetExtras.
    _DEZedSavePanelFreeExtras(this);
}

// Makes the window on first use. initWithContentRect sets m_window before _initContentView runs,
// which the latter needs because it reads the content view and connects signals through m_window.
_DEZedSavePanelWindow* DEZedSavePanel::window()
{
    if (!m_window) {
        initWithContentRect(QRectF(0, 0, 520, 274), 0);
        _initContentView();
    }
    return m_window.data();
}

void DEZedSavePanel::initWithContentRect(const QRectF& contentRect, unsigned styleMask)
{
    auto* window = new _DEZedSavePanelWindow(*this);
    m_window = window;
    // Window and content view start at the same size, so the resize event that comes with the
    // first show is not taken for one by the user.
    window->resize(contentRect.size().toSize());
    window->contentView()->resize(contentRect.size().toSize());
    // No background colour of its own: the look's.
    window->setAutoFillBackground(false);
    m_borderView = frameViewClassForStyleMask(styleMask)(contentRect, styleMask, window);
    m_borderView->setResizeIndicatorSize(1);
    // setMinSize may have been called before there was a frame; the size it stored is applied now.
    m_borderView->setMinSize(m_minSize.toSize());
    // The timer is a child of the window and goes with it. The window is also the connection's
    // context, so the lambda cannot run once the window is gone.
    m_liveResizeEnd = new QTimer(window);
    m_liveResizeEnd->setSingleShot(true);
    m_liveResizeEnd->setInterval(kLiveResizeEndMilliseconds);
    QObject::connect(m_liveResizeEnd, &QTimer::timeout, window, [this] { _setLocationTemporary(false); });
}

void DEZedSavePanel::_initContentView()
{
    QWidget* content = m_window->contentView();
    // The form for the panels' state, through the bundle AppKit finds its resources in.
    const auto bundle = AppKit::kitBundle();
    // The path found through the bundle comes first. If there is no bundle, or no form is set up
    // from that path, the form is taken directly by folder and name.
    const QString path
        = bundle ? bundle->pathForResource(kContentFormName, QStringLiteral("nib")) : QString();
    if (!AppKit::FormRegistry::setUpFormAtPath(path, content))
        AppKit::FormRegistry::setUpForm(QString::fromLatin1(PanelkitBundleFolder), kContentFormName, content);

    // The outlets, as the form loader fills them.
    DEZedButton* pendingExpansionButton = nullptr;
    std::shared_ptr<_DEZedSavePanelNameFieldCell> pendingNameFieldCell;
    // The null pointer argument only carries the type to search for. A child must match both type
    // and object name; otherwise the outlet is null, which is why the code below tests outlets
    // before using them.
    const auto find = [content]<class T>(
                          T*, const char* name) { return content->findChild<T*>(QString::fromLatin1(name)); };
    if (auto* field = find(static_cast<DEZedTextField*>(nullptr), "_nameField")) {
        pendingNameFieldCell = std::make_shared<_DEZedSavePanelNameFieldCell>();
        DEZedTextFieldCell::_setInstance(*pendingNameFieldCell, *field->cell());
        set_nameField(field);
    }
    set_messageTextField(find(static_cast<QLabel*>(nullptr), "_messageTextField"));
    pendingExpansionButton = find(static_cast<DEZedButton*>(nullptr), "_expansionButton");
    set_unexpandedSeparator(find(static_cast<QWidget*>(nullptr), "_unexpandedSeparator"));
    _okButton = find(static_cast<QPushButton*>(nullptr), "_okButton");
    _cancelButton = find(static_cast<QPushButton*>(nullptr), "_cancelButton");
    _hideExtensionButton = find(static_cast<DEZedButton*>(nullptr), "_hideExtensionButton");
    _nameFieldLabel = find(static_cast<DEZedTextField*>(nullptr), "_nameFieldLabel");
    _directoryPopUp = find(static_cast<DEZedPopUpButton*>(nullptr), "_directoryPopUp");
    _directoryPopUpLabel = find(static_cast<DEZedTextField*>(nullptr), "_directoryPopUpLabel");
    _savePane = find(static_cast<_DebugView*>(nullptr), "_savePane");
    _savePaneTopPartsContainer
        = find(static_cast<_DEZedSavePaneNameFieldContainer*>(nullptr), "_savePaneTopPartsContainer");
    _directoryPopUpContainer
        = find(static_cast<_DEZedSavePaneDirectoryPopUpContainer*>(nullptr), "_directoryPopUpContainer");
    _accessoryViewContainer = find(static_cast<_AccessoryViewContainer*>(nullptr), "_accessoryViewContainer");
    _bottomControlsContainer = find(static_cast<QWidget*>(nullptr), "_bottomControlsContainer");
    _navViewContainer = find(static_cast<DEZedBox*>(nullptr), "_navViewContainer");
    // Labels draw their text only.
    for (DEZedTextField* label : { _nameFieldLabel.data(), _directoryPopUpLabel.data() })
        if (label)
            label->setDrawsBackground(false);
    if (_savePaneTopPartsContainer) {
        // The container gets its parts before awakeFromNib, so they are in place when that call
        // runs.
        _savePaneTopPartsContainer->_control = _nameField.data();
        _savePaneTopPartsContainer->_label = _nameFieldLabel.data();
        _savePaneTopPartsContainer->_button = pendingExpansionButton;
        _savePaneTopPartsContainer->awakeFromNib();
    }
    if (_directoryPopUpContainer) {
        _directoryPopUpContainer->_control = _directoryPopUp.data();
        _directoryPopUpContainer->_label = _directoryPopUpLabel.data();
        _directoryPopUpContainer->awakeFromNib();
    }

    if (_nameField && pendingNameFieldCell) {
        // The formatter is read from the field's present cell before setCell puts the new one in
        // its place.
        pendingNameFieldCell->setFormatter(_nameField->cell()->formatter());
        _nameField->setCell(pendingNameFieldCell);
    }
    _expansionButton = pendingExpansionButton;

    // With large metrics the pop-up takes the height its style asks for. Otherwise it is fixed at
    // 19, and the least content size is what a 520 by 274 frame leaves inside.
    if (hasLargeMetricsMask()) {
        if (_directoryPopUp)
            _directoryPopUp->resize(_directoryPopUp->width(), _directoryPopUp->sizeHint().height());
        sizeToFit(_expansionButton);
    } else {
        if (_directoryPopUp)
            _directoryPopUp->resize(_directoryPopUp->width(), 19);
        setMinSize(DEZedWindow::contentRectForFrameRect(QRectF(0, 0, 520, 274)).size());
    }

    // The navigation view the form made, in the navigation box; a form without one gets one here.
    _navView = find(static_cast<DEZedNavView*>(nullptr), "_navView");
    if (!_navView) {
        _navView = new DEZedNavView;
        _navView->setObjectName(QStringLiteral("_navView"));
    }
    _navView->awakeFromNib();
    if (_navViewContainer)
        _navViewContainer->setContentView(_navView);
    // This listens to the selection model the browser has now. Giving the browser another model
    // later would replace the selection model and leave this connection on the old one.
    QObject::connect(browser()->selectionModel(), &QItemSelectionModel::currentChanged, m_window,
        [this](const QModelIndex& current) {
            const NSNavNodeRef node = _navView ? _navView->dataSource()->nodeForIndex(current) : nullptr;
            // Picking an existing file in a save panel proposes its name. Picking a folder leaves
            // the typed name alone.
            if (node && _saveMode() && _nameField && !node->isDirectory())
                _nameField->setText(node->name());
        });
    // The panel is in the folder the user sees, however the file list got there.
    _navView->setFolderShownAction([this](const QString& folder) {
        // Stores the folder directly instead of calling setDirectory, which would send the
        // navigation view back to the folder it has just shown.
        m_directoryPath = folder;
        fillDirectoryPopUp();
    });
    // A file double-clicked is chosen; a folder opens.
    _navView->setChooseAction([this](const NSNavNodeRef&) { m_window->accept(); });

    // The parts follow the content's size as the form pins them.
    pin(_messageTextField, PinTop);
    pin(_savePane, PinTop);
    pin(_navViewContainer, Stretch);
    pin(_accessoryViewContainer, PinBottom);
    pin(_unexpandedSeparator(), PinBottom);
    pin(_bottomControlsContainer, PinBottom);

    // The toggle signal leads to setExpanded, which finds the button already in the right state
    // and does not set it again.
    if (_expansionButton)
        QObject::connect(
            _expansionButton, &QAbstractButton::toggled, m_window, [this](bool on) { setExpanded(on); });
    if (_okButton)
        QObject::connect(_okButton, &QAbstractButton::clicked, m_window, [this] { m_window->accept(); });
    if (_cancelButton)
        QObject::connect(_cancelButton, &QAbstractButton::clicked, m_window, [this] { m_window->reject(); });
    if (_nameField)
        QObject::connect(_nameField, &QLineEdit::textChanged, m_window, [this] {
            // A name of blanks alone disables the button, in line with proposedPaths, which gives
            // no path for such a name.
            if (_okButton && _saveMode())
                _okButton->setEnabled(!_nameField->text().trimmed().isEmpty());
        });
    if (_hideExtensionButton)
        QObject::connect(_hideExtensionButton, &QAbstractButton::toggled, m_window, [this](bool hidden) {
            if (!_nameField || requiredFileType().isEmpty())
                return;
            // With the type txt, hiding turns "Report.txt" into "Report" and showing turns it
            // back. The comparison ignores case, so "Report.TXT" is shortened too but comes back
            // as "Report.txt". An empty name stays empty rather than becoming a bare suffix.
            const QString suffix = QLatin1Char('.') + requiredFileType();
            QString name = _nameField->text();
            if (hidden && name.endsWith(suffix, Qt::CaseInsensitive))
                name.chop(suffix.size());
            else if (!hidden && !name.isEmpty() && !name.endsWith(suffix, Qt::CaseInsensitive))
                name += suffix;
            _nameField->setText(name);
        });
    // activated is sent for the user's choice and not for setCurrentIndex, so refilling the menu
    // does not change the folder. The item's data holds the full path, since its title is just the
    // last part.
    if (_directoryPopUp)
        QObject::connect(_directoryPopUp, &QComboBox::activated, m_window,
            [this](int index) { setDirectory(_directoryPopUp->itemData(index).toString()); });
}

void DEZedSavePanel::set_nameField(DEZedTextField* field)
{
    _nameField = field;
}

void DEZedSavePanel::set_messageTextField(QLabel* field)
{
    _messageTextField = field;
    if (!field)
        return;
    field->setTextInteractionFlags(Qt::NoTextInteraction);
    field->setFont(DEZedFont::textFont());
    // Kept as the panel sets it: it shows only where the form's field draws its background.
    QPalette palette = field->palette();
    palette.setColor(QPalette::Window, Qt::yellow);
    field->setPalette(palette);
}

void DEZedSavePanel::set_expansionButton(DEZedButton* button)
{
    _expansionButton = button;
}

void DEZedSavePanel::set_unexpandedSeparator(QWidget* view)
{
    _DEZedSavePanelGetExtras(this)->unexpandedSeparator = view;
}

QWidget* DEZedSavePanel::_unexpandedSeparator() const
{
    return _DEZedSavePanelGetExtras(this)->unexpandedSeparator;
}

double DEZedSavePanel::_cachedCenterX() const
{
    return double(_DEZedSavePanelGetExtras(this)->cachedCenterX);
}

// Stored as a float, which holds whole and half pixels exactly at screen sizes: a frame at x 100
// with width 521 has its centre at 360.5.
void DEZedSavePanel::_setCachedCenterX(double x)
{
    _DEZedSavePanelGetExtras(this)->cachedCenterX = float(x);
}

bool DEZedSavePanel::hasLargeMetricsMask() const
{
    return Tessakit::lookCongruencyForObject(nullptr) == 1;
}

// Unlike window(), this does not make the window, so callers must expect null before the first
// use.
QWidget* DEZedSavePanel::contentView() const
{
    return m_window ? m_window->contentView() : nullptr;
}

// The position is the window's but the size is the content view's. During a live resize the size
// therefore lags behind until resizeContentView has run.
QRectF DEZedSavePanel::frame() const
{
    if (!m_window)
        return {};
    return QRectF(m_window->geometry().topLeft(), QSizeF(m_window->contentView()->size()));
}

void DEZedSavePanel::setMinSize(const QSizeF& size)
{
    m_minSize = size;
    if (m_borderView)
        m_borderView->setMinSize(size.toSize());
}

// ---- buttons, message, accessory view, save pane

void DEZedSavePanel::_configureButtons()
{
    QWidget* content = contentView();
    if (!content || !_okButton)
        return;
    const DEZedContentMargins margins = DEZedAppearance::contentMarginsInWindow(m_window);
    // Whole points, so that the two buttons meet their edges exactly.
    const double W = std::floor(_maxButtonWidth());
    const double H = _okButton->height();
    // Both buttons share the width of the wider title, each title capped at W, and never go below
    // the minimum. Titles 50 and 70 wide need 74 and 94, so both become 94 when W is larger and
    // the minimum smaller.
    const double B = std::max({ cellWidth(_okButton, W), cellWidth(_cancelButton, W), _minButtonWidth() });
    const double y = margins.bottom - 3;
    const double C = content->width();
    // Button frames are in the bottom bar, which spans the content from its bottom edge.
    _DEZedSetFrame(_okButton, QRectF(C - B - 10, y, B, H));
    _DEZedSetFrame(_cancelButton, QRectF(C - B - 10 - B - 5, y, B, H));
    if (_hideExtensionButton && _hideExtensionButton->parentWidget())
        _DEZedSetFrameOrigin(_hideExtensionButton, _hideExtensionButton->x(), y + 2);
}

double DEZedSavePanel::_maxButtonWidth() const
{
    const QWidget* content = contentView();
    const DEZedContentMargins margins = DEZedAppearance::contentMarginsInWindow(m_window);
    const double C = content ? content->width() : 0;
    const double accessory = accessoryView() ? accessoryView()->width() + 7 : 0;
    return (C - margins.left + accessory + 7 + margins.right) / 2;
}

void DEZedSavePanel::_configureMessageView()
{
    QLabel* field = _messageTextField;
    QWidget* content = contentView();
    if (!field || !content)
        return;
    const int width = field->width();
    const int height = field->height();
    const bool empty = field->text().isEmpty();
    // The tiling functions count a hidden view as taking no room, so an empty message leaves no
    // gap.
    _NSCompatSetViewHidden(field, empty);
    double newHeight = 0;
    if (!empty) {
        // The field gets the content's full height just for measuring. Its old size is then put
        // back, because sizeToFit may also have changed the width, and only the new height is
        // applied at the end.
        field->resize(width, content->height());
        sizeToFit(field);
        newHeight = field->height();
        field->resize(width, height);
    }
    _NSNavResizeViewHeightLeavingTopFixed(field, newHeight);
}

void DEZedSavePanel::_configureAccessoryView()
{
    QWidget* view = accessoryView();
    _AccessoryViewContainer* box = _accessoryViewContainer;
    if (box)
        _NSNavResizeViewHeightLeavingTopFixed(box, box->_heightForAccessoryView(view));
    if (!view)
        return;
    double x = 0;
    if (box) {
        box->_positionAccessoryView();
        x = box->mapTo(m_window, QPoint(0, 0)).x();
    }
    const double w = view->width();
    const double h = view->height();
    // The view's left margin is counted on both sides. A view 600 by 50 at x 20 needs a frame of
    // 640 by 324; a narrow one still leaves the width at 520.
    setMinSize(
        DEZedWindow::contentRectForFrameRect(QRectF(0, 0, std::max(520.0, 2 * x + w), 274 + h)).size());
}

void DEZedSavePanel::_configureSavePane()
{
    if (_savePaneTopPartsContainer && _directoryPopUpContainer) {
        // T is the lower edge of the name field's container. With T at 100, a focus ring overflow
        // of 3 and a pop-up container 30 high, D is 4 and the container goes to y 66.
        const double T = _DEZedFrameOf(_savePaneTopPartsContainer).y();
        const double D = 7 - DEZedAppearance::focusRingOverflow();
        _setFrameY(_directoryPopUpContainer, T - (_directoryPopUpContainer->height() + D));
    }
    _layoutSavePane();
    // The platform's part: the save pane shows in save panels only.
    _NSCompatSetViewHidden(_savePane, !_saveMode());
    if (_debugLayout() && _savePane)
        _savePane->setFrameColor(Qt::red);
}

void DEZedSavePanel::setPrompt(const QString& prompt)
{
    OpenPanel::setPrompt(prompt);
    // An empty prompt means the default title for the mode. The new title can change the width
    // both buttons share, so they are placed again afterwards.
    if (_okButton)
        _okButton->setText(prompt.isEmpty() ? (_saveMode() ? kSaveTitle : kOpenTitle) : prompt);
    _configureButtons();
}

void DEZedSavePanel::setNameFieldLabel(const QString& label)
{
    OpenPanel::setNameFieldLabel(label);
    if (!_nameFieldLabel)
        return;
    _nameFieldLabel->setText(label.isEmpty() ? kNameFieldLabel : label);
    sizeToFit(_nameFieldLabel);
    _layoutViewsVerticallyAndResize();
}

void DEZedSavePanel::setMessage(const QString& message)
{
    OpenPanel::setMessage(message);
    // Without the field there is nothing to lay out yet; prepareForRun reads message() when the
    // panel is about to run.
    if (!_messageTextField)
        return;
    _messageTextField->setText(message);
    _configureMessageView();
    _layoutViewsVerticallyAndResize();
}

void DEZedSavePanel::setAccessoryView(QWidget* view)
{
    OpenPanel::setAccessoryView(view);
    if (!_accessoryViewContainer)
        return;
    if (view) {
        view->setParent(_accessoryViewContainer->contentView());
        // Qt hides a widget when its parent changes, so it has to be shown again.
        view->show();
    }
    // The container is sized first, then the buttons, whose greatest width depends on the
    // accessory view, and the vertical layout comes last because it stacks the finished heights.
    _configureAccessoryView();
    _configureButtons();
    _layoutViewsVerticallyAndResize();
}

// The centre is noted when the temporary state begins; ending it leaves the noted value as it was.
void DEZedSavePanel::_setLocationTemporary(bool temporary)
{
    if (temporary) {
        const QRectF f = frame();
        _setCachedCenterX(f.x() + f.width() / 2);
    }
    m_locationTemporary = temporary;
}

// ---- the browser and the folder

void DEZedSavePanel::setDirectory(const QString& path)
{
    // An empty path stands for the process's current directory. The folder is stored before the
    // test for a navigation view, so it is remembered even while no window exists.
    const QString folder = QDir(path.isEmpty() ? QDir::currentPath() : path).absolutePath();
    m_directoryPath = folder;
    if (!_navView)
        return;
    _navView->setDirectory(folder);
    fillDirectoryPopUp();
}

void DEZedSavePanel::fillDirectoryPopUp()
{
    if (!_directoryPopUp)
        return;
    _directoryPopUp->clear();
    QDir dir(m_directoryPath);
    while (true) {
        // The menu runs from the folder up to the root: /Users/Shared gives "Shared", "Users" and
        // "/". The root has an empty dirName, hence its path as the title. cdUp fails at the root,
        // which ends the loop.
        const QString name = dir.isRoot() ? dir.absolutePath() : dir.dirName();
        _directoryPopUp->addItem(name, dir.absolutePath());
        if (!dir.cdUp())
            break;
    }
    _directoryPopUp->setCurrentIndex(0);
}

void DEZedSavePanel::updateBrowserFilter()
{
    if (!_navView)
        return;
    // A save panel may name any file; an open panel enables the files it may take and shows
    // the others greyed.
    NSNavDataSource* source = _navView->dataSource();
    source->setCanChooseDirectories(!_saveMode() && canChooseDirectories());
    if (_saveMode())
        source->setDelegateFilter(nullptr);
    else
        source->setDelegateFilter([this](const QString& path) { return allowsFile(path); });
}

QColumnView* DEZedSavePanel::browser() const
{
    return _navView ? _navView->_browser.data() : nullptr;
}

QFileSystemModel* DEZedSavePanel::fileModel() const
{
    return _navView ? _navView->dataSource()->fileModel() : nullptr;
}

QStringList DEZedSavePanel::proposedPaths() const
{
    if (_saveMode()) {
        QString name = _nameField ? _nameField->text().trimmed() : QString();
        if (name.isEmpty())
            return {};
        // The field shows the name without its extension here, so the extension is added back:
        // "Notes" with type txt in /tmp gives /tmp/Notes.txt.
        if (isExtensionHidden() && !requiredFileType().isEmpty())
            name += QLatin1Char('.') + requiredFileType();
        // QDir::filePath returns an absolute name unchanged, so a full path typed into the field
        // overrides the shown folder.
        return { QDir(m_directoryPath).filePath(name) };
    }
    QStringList paths;
    if (_navView)
        for (const NSNavNodeRef& node : _navView->selectedNodes())
            paths << node->path();
    // With nothing selected, a panel that may choose folders offers the one it is showing.
    if (paths.isEmpty() && canChooseDirectories() && !m_directoryPath.isEmpty())
        paths << m_directoryPath;
    return paths;
}

QStringList DEZedSavePanel::acceptedPaths(const QStringList& chosen) const
{
    return _saveMode() ? SavePanel::acceptedPaths(chosen) : OpenPanel::acceptedPaths(chosen);
}

bool DEZedSavePanel::isExtensionHidden() const
{
    // isHidden tests the button's own flag, which prepareForRun sets, so the answer does not
    // depend on whether the panel is on screen.
    return _hideExtensionButton && _hideExtensionButton->parentWidget() && !_hideExtensionButton->isHidden()
        && _hideExtensionButton->isChecked();
}

QStringList DEZedSavePanel::chosenPaths(QDialog& dialog) const
{
    // The cast is unchecked: the dialog must be the one makeDialog returned.
    return static_cast<_DEZedSavePanelWindow&>(dialog).chosen();
}

QDialog* DEZedSavePanel::makeDialog()
{
    // The window must exist before prepareForRun, which uses m_window without a test. The dialog
    // stays the panel's property and is deleted with it.
    window();
    prepareForRun();
    return m_window.data();
}

void DEZedSavePanel::prepareForRun()
{
    // An open panel has no name to give and always browses.
    m_expanded = _saveMode() ? m_expanded : true;
    if (_expansionButton) {
        // Without the blocker, setChecked would call setExpanded and run a layout before the parts
        // below have their texts and sizes.
        const QSignalBlocker quiet(_expansionButton.data());
        _expansionButton->setChecked(m_expanded);
    }
    if (_hideExtensionButton)
        _NSCompatSetViewHidden(_hideExtensionButton, !_saveMode() || !canSelectHiddenExtension());
    // The filter and the selection mode are set before setDirectory shows the folder, so the list
    // appears under the rules of this run.
    updateBrowserFilter();
    if (_navView)
        for (QAbstractItemView* view : { static_cast<QAbstractItemView*>(_navView->_browser),
                 static_cast<QAbstractItemView*>(_navView->_outline),
                 static_cast<QAbstractItemView*>(_navView->_iconView) })
            if (view)
                view->setSelectionMode(allowsMultipleSelection() ? QAbstractItemView::ExtendedSelection
                                                                 : QAbstractItemView::SingleSelection);
    setDirectory(startDirectory());
    if (_nameField) {
        QString name = proposedName();
        _nameField->setText(name);
        _nameField->selectAll();
    }
    // Set outright because the field's textChanged handler runs only when the text differs and
    // acts only in save mode. An open panel also gets its button enabled again here.
    if (_okButton)
        _okButton->setEnabled(!_saveMode() || !proposedName().isEmpty());
    if (_okButton)
        _okButton->setText(prompt().isEmpty() ? (_saveMode() ? kSaveTitle : kOpenTitle) : prompt());
    if (_nameFieldLabel) {
        _nameFieldLabel->setText(nameFieldLabel().isEmpty() ? kNameFieldLabel : nameFieldLabel());
        sizeToFit(_nameFieldLabel);
    }
    if (_messageTextField)
        _messageTextField->setText(message());
    if (QWidget* view = accessoryView(); view && _accessoryViewContainer) {
        view->setParent(_accessoryViewContainer->contentView());
        view->show();
    }
    m_window->setWindowTitle(!title().isEmpty() ? title() : _saveMode() ? kSaveTitle : kOpenTitle);
    // Each part gets its own height or visibility first; the final layout then stacks them and
    // sizes the window.
    _configureMessageView();
    _configureAccessoryView();
    _configureButtons();
    _configureSavePane();
    _layoutViewsVerticallyAndResize();
}

void DEZedSavePanel::setExpanded(bool expanded)
{
    m_expanded = expanded;
    // The button is brought into line with its signals blocked, so a call from code does not come
    // back here through toggled. Without a window only the flag changes, and prepareForRun applies
    // it later.
    if (_expansionButton && _expansionButton->isChecked() != expanded) {
        const QSignalBlocker quiet(_expansionButton.data());
        _expansionButton->setChecked(expanded);
    }
    if (m_window)
        _layoutViewsVerticallyAndResize();
}

void DEZedSavePanel::windowDidResizeLive(const QSize& size)
{
    // Resizes made while a layout is running are ignored, since the layout itself would otherwise
    // start another one.
    if (m_inLayout || !m_window)
        return;
    // A resize the user makes: the rows keep their place while it lasts.
    if (!m_locationTemporary)
        _setLocationTemporary(true);
    // start() restarts a running timer, so each step of the drag pushes the end back by the full
    // interval.
    m_liveResizeEnd->start();
    m_window->resizeContentView(size);
    // The size is remembered only while expanded, so resizing the collapsed panel does not
    // overwrite it.
    if (m_expanded)
        m_expandedFrameSize = DEZedWindow::frameRectForContentRect(QRectF(QPointF(), QSizeF(size))).size();
    _configureButtons();
    _layoutViewsVerticallyAndResize();
}
