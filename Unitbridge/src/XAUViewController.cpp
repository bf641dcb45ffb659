/*
 * Puts an audio unit's editor into a host's view and sizes the host window to fit it. Cocoa
 * factories named by the unit are tried first, then its Carbon view components, and a generic
 * parameter view is the fallback. A Cocoa editor becomes a child of the parent view, and event
 * filters carry size changes both ways. A Carbon editor sits in a child window laid over the
 * parent view and reports through Carbon event handlers and window notifications. A controller
 * with a finished editor holds a reference to itself, which it drops after the parent window
 * announces its close.
 */
#include "XAUViewController.h"

#include <AppKit/Application.h>
#include <AppKit/ChildWindows.h>
#include <AppKit/Event.h>
#include <AppKit/Screen.h>
#include <AppKit/Window.h>
#include <CoreAudioKit/AUCarbonViewBase.h>
#include <CoreAudioKit/CoreAudioKit.h>
#include <CoreFoundation/CFURL.h>
#include <Foundation/Bridge.h>
#include <Foundation/NotificationCenter.h>

#include <QApplication>
#include <QEvent>
#include <QLineEdit>
#include <QPalette>
#include <QTimer>

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

namespace
{

std::atomic<size_t> g_liveControllers { 0 };

constexpr size_t kReference = 8; // x86-64: every reference in the value is 8 bytes
// Taken once from each dimension, not once per edge: 1440 points of visible width leave 1420 for
// the window.
constexpr double kScreenMargin = 20;
constexpr int kFocusDelayMs = 200;

constexpr WindowAttributes kChildWindowAttributes = kWindowStandardHandlerAttribute
    | kWindowOpaqueForEventsAttribute | kWindowDoesNotCycleAttribute | kWindowNoTitleBarAttribute;

// controllerWithDefaultGUIForAudioUnit skips this component, since taking it would keep the
// generic Cocoa view from being reached.
bool isGenericCarbonView(const ComponentDescription& d)
{
    return d.componentType == kAudioUnitCarbonViewComponentType
        && d.componentSubType == kAUCarbonViewSubType_Generic
        && d.componentManufacturer == kAUCarbonViewManufacturer_Generic;
}

// Goes bit by bit because the two sets of masks differ. Command with Shift arrives as 0x0300
// (0x0100 | 0x0200) and leaves as CommandKeyMask | ShiftKeyMask; bits not tested here are dropped.
unsigned cocoaModifiers(UInt32 carbon)
{
    unsigned flags = 0;
    if (carbon & shiftKey)
        flags |= AppKit::ShiftKeyMask;
    if (carbon & controlKey)
        flags |= AppKit::ControlKeyMask;
    if (carbon & optionKey)
        flags |= AppKit::AlternateKeyMask;
    if (carbon & cmdKey)
        flags |= AppKit::CommandKeyMask;
    if (carbon & alphaLock)
        flags |= AppKit::AlphaShiftKeyMask;
    return flags;
}

// Either the view fills its background or it promises to paint every pixel. embeddCocoaAUView puts
// a white view behind the others, or what lies underneath could show through.
bool isOpaque(const QWidget* view)
{
    return view->autoFillBackground() || view->testAttribute(Qt::WA_OpaquePaintEvent);
}

} // namespace

// ---- the property

std::optional<XAUCocoaViewInfo> XAUReadCocoaViewProperty(AudioUnit unit)
{
    // The value is one library URL followed by the factory names, so 24 bytes mean (24 - 8) / 8 =
    // 2 names. A value with room for the URL alone gives no result, and the limit of 32 names caps
    // the allocation at 33 references.
    UInt32 size = 0;
    if (!unit
        || AudioUnitGetPropertyInfo(
               unit, kAudioUnitProperty_CocoaUI, kAudioUnitScope_Global, 0, &size, nullptr)
            != noErr
        || size <= kReference)
        return std::nullopt;
    const size_t names = (size - kReference) / kReference;
    if (names < 1 || names > 32)
        return std::nullopt;
    std::vector<const void*> refs(names + 1, nullptr);
    UInt32 ioSize = UInt32(refs.size() * kReference);
    if (AudioUnitGetProperty(
            unit, kAudioUnitProperty_CocoaUI, kAudioUnitScope_Global, 0, refs.data(), &ioSize)
        != noErr)
        return std::nullopt;
    // Only what the unit wrote counts, and it hands over each reference it wrote.
    const size_t written = std::min<size_t>(refs.size(), ioSize / kReference);
    XAUCocoaViewInfo info;
    if (written > 0 && refs[0]) {
        auto url = static_cast<CFURLRef>(refs[0]);
        char path[4096];
        // If the path doesn't fit in the buffer, libraryPath stays empty and
        // controllerWithDefaultGUIForAudioUnit passes over the Cocoa factories.
        if (CFURLGetFileSystemRepresentation(url, true, reinterpret_cast<UInt8*>(path), sizeof path))
            info.libraryPath = QString::fromLocal8Bit(path);
    }
    for (size_t i = 1; i < written; ++i)
        if (refs[i])
            info.factoryNames << Foundation::toQString(static_cast<CFStringRef>(refs[i]));
    for (size_t i = 0; i < written; ++i)
        if (refs[i])
            CFRelease(refs[i]);
    return info;
}

// ---- white view

XAUWhiteView::XAUWhiteView(const QRect& frame, QWidget* parent)
    : QWidget(parent)
{
    setGeometry(frame);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::white);
    setPalette(p);
    setAutoFillBackground(true);
}

XAUWhiteView::~XAUWhiteView()
{
    if (m_subview)
        m_subview->removeEventFilter(this);
}

// Watches one subview at a time: the filter moves from the old one to the new one. The explicit
// show is needed because setParent hides a widget.
void XAUWhiteView::addSubview(QWidget* view)
{
    if (m_subview)
        m_subview->removeEventFilter(this);
    m_subview = view;
    view->setParent(this);
    view->move(0, 0);
    view->installEventFilter(this);
    view->show();
}

// Follows the editor's size. This resize of the white view is what the controller's Watcher sees,
// so an editor that grows itself reaches resizeCocoaAUGUI through here.
bool XAUWhiteView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_subview && event->type() == QEvent::Resize)
        resize(m_subview->size());
    return false;
}

// ---- text-field handler

XAUTextFieldHandler::XAUTextFieldHandler(QLineEdit* textField)
    : m_textField(textField)
{
    // The field's own handlers stay connected and run first, as its action did.
    m_action = QObject::connect(textField, &QLineEdit::editingFinished, this, [this] { textFieldAction(); });
}

XAUTextFieldHandler::~XAUTextFieldHandler()
{
    QObject::disconnect(m_action); // scheduled calls die with this object
}

// Runs when the field ends editing, by Return or by losing focus. If the current event is a Tab
// key press nothing is scheduled, so focus can move on to the next field; otherwise it is cleared
// after the delay.
void XAUTextFieldHandler::textFieldAction()
{
    if (!m_textField)
        return;
    QWidget* window = m_textField->window();
    const AppKit::Event& current = AppKit::currentEvent();
    if (current.type == AppKit::EventType::KeyDown
        && current.characters == QString(QChar(AppKit::TabCharacter)))
        return;
    // The window may be destroyed during the 200 ms delay; target is then null and
    // changeFirstResponder does nothing. With this as the timer's context, the call is cancelled
    // if the handler goes first.
    QPointer<QWidget> target(window);
    QTimer::singleShot(kFocusDelayMs, this, [target] { changeFirstResponder(target); });
}

void XAUTextFieldHandler::changeFirstResponder(QWidget* window)
{
    if (!window)
        return;
    if (QWidget* focus = window->focusWidget())
        focus->clearFocus();
}

// ---- controller

class XAUViewController::Watcher : public QObject
{
public:
    explicit Watcher(XAUViewController* owner)
        : m_owner(owner)
    {
    }

protected:
    // An editor resize goes to resizeCocoaAUGUI, and a resize of the parent view by the host goes
    // down to the editor. The second case ends by itself, because the editor's own Resize event
    // then finds both sizes equal. Returning false leaves the events to their receivers.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Resize)
            return false;
        if (watched == m_owner->m_cocoaAUView)
            m_owner->resizeCocoaAUGUI();
        else if (watched == m_owner->m_parentView && m_owner->m_cocoaAUView && !m_owner->m_handlingResize)
            m_owner->m_cocoaAUView->resize(m_owner->m_parentView->size()); // the subviews follow
        return false;
    }

private:
    XAUViewController* m_owner;
};

XAUViewController::XAUViewController(QWidget* parentView)
    : m_parentView(parentView)
    , m_watcher(std::make_unique<Watcher>(this))
{
    ++g_liveControllers;
}

// Also frees an editor that makeCarbonEditor left half built, so each part is tested first.
// Observers go before the rest because their callbacks hold a bare pointer to this object.
XAUViewController::~XAUViewController()
{
    Foundation::NotificationCenter::defaultCenter().removeObserver(this);
    m_textFieldDataSet.clear(); // gives the fields back as they were
    if (m_parentView)
        m_parentView->removeEventFilter(m_watcher.get());
    // The child is unlinked from the parent before its window is disposed of. Disposal also ends
    // the Carbon handlers installed on the window and its controls, which carry this object as
    // user data.
    if (m_carbonWindow) {
        if (m_parentView && m_childWindow)
            AppKit::removeChildWindow(m_parentView->window(), m_childWindow);
        DisposeWindow(m_carbonWindow);
    }
    if (m_carbonAUView)
        CloseComponent(m_carbonAUView);
    if (m_cocoaAUView) {
        m_cocoaAUView->removeEventFilter(m_watcher.get());
        m_cocoaAUView->hide();
        m_cocoaAUView->setParent(nullptr);
        delete m_cocoaAUView.data();
    }
    --g_liveControllers;
}

size_t XAUViewController::liveControllerCount()
{
    return g_liveControllers.load();
}

// Tries the candidates in the order the unit lists them and returns the first that yields a
// controller; a failed try moves on to the next. The caller may drop the returned pointer, because
// the controller keeps itself alive until the parent window closes.
std::shared_ptr<XAUViewController> XAUViewController::controllerWithDefaultGUIForAudioUnit(
    AudioUnit unit, QWidget* parentView)
{
    if (!unit || !parentView)
        return nullptr;
    if (const auto info = XAUReadCocoaViewProperty(unit); info && !info->libraryPath.isEmpty())
        for (const QString& name : info->factoryNames)
            if (auto controller
                = initWithCustomCocoaGUIForAudioUnit(unit, parentView, name, info->libraryPath))
                return controller;
    AUCarbonViewInstallPlugInEditors();
    UInt32 size = 0;
    constexpr UInt32 kDescription = sizeof(ComponentDescription);
    if (AudioUnitGetPropertyInfo(
            unit, kAudioUnitProperty_GetUIComponentList, kAudioUnitScope_Global, 0, &size, nullptr)
            == noErr
        && size / kDescription > 0) {
        std::vector<ComponentDescription> list(size / kDescription);
        // The unit may fill in fewer entries than it announced, so the loop runs to the smaller
        // count.
        UInt32 ioSize = UInt32(list.size() * kDescription);
        if (AudioUnitGetProperty(
                unit, kAudioUnitProperty_GetUIComponentList, kAudioUnitScope_Global, 0, list.data(), &ioSize)
            == noErr)
            for (size_t i = 0; i < std::min<size_t>(list.size(), ioSize / kDescription); ++i) {
                if (isGenericCarbonView(list[i]))
                    continue;
                ComponentDescription looking = list[i];
                if (Component c = FindNextComponent(nullptr, &looking))
                    if (auto controller = initWithCustomCarbonGUIForAudioUnit(unit, parentView, c))
                        return controller;
            }
    }
    return initWithGenericCocoaGUIForAudioUnit(unit, parentView);
}

// Looks up the factory function by its exported name and asks the factory it makes for a view,
// passing the parent's size. A failing step returns null before the window is resized. The factory
// is deleted on return, while the view lives on with the controller.
std::shared_ptr<XAUViewController> XAUViewController::initWithCustomCocoaGUIForAudioUnit(
    AudioUnit unit, QWidget* parentView, const QString& factoryName, const QString& libraryPath)
{
    if (!unit || !parentView || factoryName.isEmpty() || libraryPath.isEmpty())
        return nullptr;
    // The library stays loaded: the editors it makes run its code.
    void* library = dlopen(libraryPath.toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return nullptr;
    auto factoryFunction
        = reinterpret_cast<AUCocoaUIFactoryFunction>(dlsym(library, factoryName.toLatin1().constData()));
    if (!factoryFunction)
        return nullptr;
    std::unique_ptr<AUCocoaUIBase> factory(factoryFunction());
    // Checked before a view is requested, since a plug-in built against a different interface
    // can't be called through this one.
    if (!factory || factory->interfaceVersion() != AUCocoaUIBase::kVersion)
        return nullptr;
    // embeddCocoaAUView calls shared_from_this, which needs a shared_ptr to exist already.
    std::shared_ptr<XAUViewController> controller(new XAUViewController(parentView));
    QWidget* view = factory->uiViewForAudioUnit(unit, parentView->size());
    if (!view)
        return nullptr;
    controller->embeddCocoaAUView(view);
    return controller;
}

std::shared_ptr<XAUViewController> XAUViewController::initWithGenericCocoaGUIForAudioUnit(
    AudioUnit unit, QWidget* parentView)
{
    if (!unit || !parentView)
        return nullptr;
    std::shared_ptr<XAUViewController> controller(new XAUViewController(parentView));
    auto* view = new AUGenericView(unit, AUViewParametersDisplayFlag);
    view->setShowsExpertParameters(false);
    controller->embeddCocoaAUView(view);
    return controller;
}

// Fits the editor to the screen, wraps it if it isn't opaque, sizes the window around it, and only
// then watches it for resizes. The controller takes ownership of the view and deletes it in its
// destructor.
void XAUViewController::embeddCocoaAUView(QWidget* view)
{
    AppKit::trackCurrentEvents();
    AppKit::postWindowNotifications();
    QWidget* window = m_parentView->window();
    const std::vector<AppKit::Screen> screens = AppKit::screens();
    const AppKit::Screen screen = screens.empty() ? AppKit::mainScreen() : screens.front();
    const QSizeF largestWindow(
        screen.visibleFrame.width() - kScreenMargin, screen.visibleFrame.height() - kScreenMargin);
    const QSizeF windowSize = AppKit::windowFrame(window).size();
    // What the window has around the parent view. A 500 × 400 window with a 480 × 360 view has 20
    // × 40 of it, so on a 1440 × 877 visible screen the editor may be at most 1420 - 20 = 1400 by
    // 857 - 40 = 817. One of 1500 × 600 is cut to 1400 × 600.
    const QSizeF chrome(
        windowSize.width() - m_parentView->width(), windowSize.height() - m_parentView->height());
    const int maxWidth = int(largestWindow.width() - chrome.width());
    const int maxHeight = int(largestWindow.height() - chrome.height());
    if (view->width() > maxWidth || view->height() > maxHeight)
        view->resize(std::min(view->width(), maxWidth), std::min(view->height(), maxHeight));

    QWidget* embedded = view;
    if (!isOpaque(view)) {
        auto* white = new XAUWhiteView(view->geometry());
        white->addSubview(view);
        embedded = white;
    }
    // The window keeps its top-left corner; only its size follows the editor.
    const QPointF origin = AppKit::windowFrame(window).topLeft();
    AppKit::setWindowFrame(window,
        QRectF(origin, QSizeF(embedded->width() + chrome.width(), embedded->height() + chrome.height())),
        false);
    m_handlingResize = true;
    m_parentView->resize(embedded->size());
    embedded->setParent(m_parentView);
    embedded->move(0, 0);
    // Needed because setParent hides a widget.
    embedded->show();
    m_handlingResize = false;
    m_parentView->installEventFilter(m_watcher.get());

    searchForTextFields(embedded);
    embedded->installEventFilter(m_watcher.get());
    m_cocoaAUView = embedded;

    Foundation::NotificationCenter::defaultCenter().addObserver(this, AppKit::NSWindowWillCloseNotification,
        window, [this](const Foundation::Notification& n) { windowWillClose(n.object()); });
    // From here the controller outlives the pointer handed to the caller, until windowWillClose
    // gives this reference up.
    m_self = std::static_pointer_cast<XAUViewController>(shared_from_this());
}

// Brings the window and the parent view to the editor's new size. The flag covers both changes;
// without it the parent's Resize event would make the watcher resize the editor in mid-change.
void XAUViewController::resizeCocoaAUGUI()
{
    if (!m_cocoaAUView || !m_parentView || m_handlingResize)
        return;
    m_handlingResize = true;
    const int w = m_cocoaAUView->width(), h = m_cocoaAUView->height();
    if (w > 0 && h > 0 && QSize(w, h) != m_parentView->size()) {
        // Taken before the parent view changes. Going from 400 × 300 to an editor of 500 × 250
        // gives +100 and -50, so the window gets wider and shorter.
        const double dw = w - m_parentView->width(), dh = h - m_parentView->height();
        AppKit::growWindowKeepingTopLeft(m_parentView->window(), dw, dh, true);
        m_parentView->resize(w, h);
    }
    m_handlingResize = false;
}

// Walks the widget tree depth first and gives each editable line edit a handler owned by
// m_textFieldDataSet. It runs while the editor is being embedded, so fields created later get
// none.
void XAUViewController::searchForTextFields(QWidget* view)
{
    if (auto* field = qobject_cast<QLineEdit*>(view)) {
        if (!field->isReadOnly())
            m_textFieldDataSet.insert(std::make_unique<XAUTextFieldHandler>(field));
        return;
    }
    for (QObject* child : view->children())
        if (child->isWidgetType())
            searchForTextFields(static_cast<QWidget*>(child));
}

// Drops the controller's hold on itself. The observers go first, so no later notification arrives
// while the release is pending; the timer's copy then keeps the object alive until the event loop
// runs again.
void XAUViewController::windowWillClose(const void* window)
{
    if (!m_parentView || window != m_parentView->window())
        return;
    Foundation::NotificationCenter::defaultCenter().removeObserver(this);
    // Freed once the notification has been delivered, not inside it.
    auto self = std::move(m_self);
    QTimer::singleShot(0, qApp, [self]() mutable { self.reset(); });
}

// ---- native editors in a child window

std::shared_ptr<XAUViewController> XAUViewController::initWithCustomCarbonGUIForAudioUnit(
    AudioUnit unit, QWidget* parentView, Component viewComponent)
{
    if (!unit || !parentView || !viewComponent)
        return nullptr;
    std::shared_ptr<XAUViewController> controller(new XAUViewController(parentView));
    if (!controller->makeCarbonEditor(unit, viewComponent))
        return nullptr; // freeing it disposes of what was made
    return controller;
}

QWidget* XAUViewController::childWindow() const
{
    return m_childWindow;
}

// Builds in steps that need each other: component, window, root control, editor, then handlers and
// observers. What is made goes straight into members, so returning false is enough for the
// destructor to clean up. m_self is set last, or a failed attempt would keep itself alive.
bool XAUViewController::makeCarbonEditor(AudioUnit unit, Component viewComponent)
{
    AppKit::trackCurrentEvents();
    AppKit::postWindowNotifications();
    QWidget* parentWindow = m_parentView->window();
    if (OpenAComponent(viewComponent, &m_carbonAUView) != noErr || !m_carbonAUView) {
        m_carbonAUView = nullptr;
        return false;
    }
    // Floating and modal-panel parents get a child of the floating class, kept above them.
    const WindowClass windowClass = AppKit::windowLevel(parentWindow) == AppKit::WindowLevel::Normal
        ? kDocumentWindowClass
        : kFloatingWindowClass;
    // Any start will do: the editor's size and place are set right after it is made.
    const QRect over(m_parentView->mapToGlobal(QPoint(0, 0)), m_parentView->size());
    // A Rect lists top, left, bottom, right. The max gives an empty parent view a 1 × 1 window.
    const Rect content { short(over.top()), short(over.left()),
        short(over.top() + std::max(1, over.height())), short(over.left() + std::max(1, over.width())) };
    if (CreateNewWindow(windowClass, kChildWindowAttributes, &content, &m_carbonWindow) != noErr) {
        m_carbonWindow = nullptr;
        return false;
    }
    // The child hides on deactivation exactly when its parent does, or one of them would stay on
    // screen alone.
    if (AppKit::hidesOnDeactivate(parentWindow))
        ChangeWindowAttributes(m_carbonWindow, kWindowHideOnSuspendAttribute, 0);
    else
        ChangeWindowAttributes(m_carbonWindow, 0, kWindowHideOnSuspendAttribute);
    m_childWindow = HIWindowGetWidget(m_carbonWindow);
    if (!m_childWindow)
        return false;
    m_childWindow->setMouseTracking(true);
    ControlRef root = nullptr;
    if (GetRootControl(m_carbonWindow, &root) != noErr && CreateRootControl(m_carbonWindow, &root) != noErr)
        return false;
    SetPortWindowPort(m_carbonWindow);
    const Float32Point location { 0, 0 }, size { 0, 0 };
    ControlRef editor = nullptr;
    if (AudioUnitCarbonViewCreate(m_carbonAUView, unit, m_carbonWindow, root, &location, &size, &editor)
            != noErr
        || !editor)
        return false;
    // The editor's first size is applied by hand, because the bounds handler is installed after
    // this and hears only of later changes.
    Rect bounds {};
    GetControlBounds(editor, &bounds);
    resizeCarbonAUGUI(short(bounds.right - bounds.left), short(bounds.bottom - bounds.top));

    const EventTypeSpec boundsChanged { kEventClassControl, kEventControlBoundsChanged };
    InstallEventHandler(GetControlEventTarget(editor), &resizeEventHandler, 1, &boundsChanged, this, nullptr);
    const EventTypeSpec keyText { kEventClassTextInput, kEventTextInputUnicodeForKeyEvent };
    InstallEventHandler(
        GetWindowEventTarget(m_carbonWindow), &carbonKeyCommandHandler, 1, &keyText, this, nullptr);
    iterateOverSubViewsAndRegisterTextEndEvents(editor);

    auto& center = Foundation::NotificationCenter::defaultCenter();
    // With a hidden parent, the grouping waits for an update notification and is done in
    // deferredCarbonGrouping.
    if (parentWindow->isVisible()) {
        ShowWindow(m_carbonWindow);
        AppKit::addChildWindow(parentWindow, m_childWindow);
    } else {
        center.addObserver(this, AppKit::NSWindowDidUpdateNotification, parentWindow,
            [this](const Foundation::Notification&) { deferredCarbonGrouping(); });
    }
    center.addObserver(this, AppKit::NSApplicationDidBecomeActiveNotification, nullptr,
        [this](const Foundation::Notification&) { applicationDidBecomeActive(); });
    // Each callback keeps its own copy of the name, since the list is gone when the notification
    // arrives.
    for (const QString& name :
        { AppKit::NSWindowWillBeginSheetNotification, AppKit::NSWindowDidEndSheetNotification,
            AppKit::NSWindowWillMiniaturizeNotification, AppKit::NSWindowDidDeminiaturizeNotification })
        center.addObserver(this, name, parentWindow,
            [this, name](const Foundation::Notification&) { sheetNotificationHandler(name); });
    center.addObserver(this, AppKit::NSWindowDidMoveNotification, parentWindow,
        [this](const Foundation::Notification& n) { windowDidMove(n.object()); });
    m_childWindow->show();
    m_childWindow->raise();
    center.addObserver(this, AppKit::NSWindowWillCloseNotification, parentWindow,
        [this](const Foundation::Notification& n) { windowWillClose(n.object()); });
    m_self = std::static_pointer_cast<XAUViewController>(shared_from_this());
    return true;
}

// Makes the child window, the parent view and the parent window follow the editor. Empty sizes are
// ignored, which covers the zero bounds left by a failed read in resizeEventHandler. dw and dh
// must be taken before the parent view changes, or they would be zero.
void XAUViewController::resizeCarbonAUGUI(short width, short height)
{
    if (width <= 0 || height <= 0 || !m_carbonWindow || !m_parentView)
        return;
    SizeWindow(m_carbonWindow, width, height, true);
    const double dw = width - m_parentView->width(), dh = height - m_parentView->height();
    m_handlingResize = true;
    m_parentView->resize(width, height);
    AppKit::growWindowKeepingTopLeft(m_parentView->window(), dw, dh, true);
    m_handlingResize = false;
    realignCarbonAUGUI();
}

void XAUViewController::realignCarbonAUGUI()
{
    if (!m_childWindow || !m_parentView)
        return;
    // y grows downward here: one point below the view's origin is one more. The origin comes from
    // the window's own geometry, which a window system may confirm only after showing it.
    QWidget* window = m_parentView->window();
    // With the window's content at (100, 200) and the view at (10, 30) inside it, origin is (110,
    // 230) and the child goes to (109, 231).
    const QPoint origin = window->geometry().topLeft() + m_parentView->mapTo(window, QPoint(0, 0));
    m_childWindow->setGeometry(QRect(origin + QPoint(-1, 1), m_parentView->size()));
    m_childWindow->update();
}

// The loop goes along the siblings and the recursion goes down a level, so edit fields nested in
// other controls get the handler too.
void XAUViewController::iterateOverSubViewsAndRegisterTextEndEvents(HIViewRef view)
{
    if (!view)
        return;
    ControlKind kind {};
    if (HIViewGetKind(view, &kind) == noErr
        && (kind.kind == kControlKindEditText || kind.kind == kControlKindEditUnicodeText)) {
        const EventTypeSpec accepted { kEventClassTextField, kEventTextAccepted };
        InstallEventHandler(
            GetControlEventTarget(view), &textAcceptedEventHandler, 1, &accepted, this, nullptr);
    }
    for (HIViewRef sub = HIViewGetFirstSubview(view); sub; sub = HIViewGetNextView(sub))
        iterateOverSubViewsAndRegisterTextEndEvents(sub);
}

// Hides the child before a sheet opens or the parent is minimized. m_wasOrderedOut makes the
// closing notifications bring back only a window that was hidden here.
void XAUViewController::sheetNotificationHandler(const QString& name)
{
    if (!m_childWindow)
        return;
    if (name == AppKit::NSWindowWillBeginSheetNotification
        || name == AppKit::NSWindowWillMiniaturizeNotification) {
        m_childWindow->hide();
        m_wasOrderedOut = true;
    } else if (m_wasOrderedOut) {
        m_childWindow->show();
        m_childWindow->raise();
        m_wasOrderedOut = false;
    }
}

void XAUViewController::windowDidMove(const void* window)
{
    // A visible parent window carries its child window along.
    if (m_parentView && window == m_parentView->window() && !m_parentView->window()->isVisible())
        realignCarbonAUGUI();
}

// Removes its own observer first, so the grouping happens once; naming the notification leaves the
// controller's other observers in place. The child is aligned before it is joined, because a
// visible parent then carries it along from where it is.
void XAUViewController::deferredCarbonGrouping()
{
    if (!m_parentView || !m_childWindow)
        return;
    QWidget* parentWindow = m_parentView->window();
    Foundation::NotificationCenter::defaultCenter().removeObserver(
        this, AppKit::NSWindowDidUpdateNotification, parentWindow);
    realignCarbonAUGUI();
    AppKit::addChildWindow(parentWindow, m_childWindow);
}

void XAUViewController::applicationDidBecomeActive()
{
    if (m_childWindow)
        m_childWindow->update();
}

// Acts on size changes only; a pure move is acknowledged and dropped. attributes starts at 0, so a
// failed read counts as a move.
OSStatus XAUViewController::resizeEventHandler(EventHandlerCallRef, EventRef event, void* userData)
{
    auto* self = static_cast<XAUViewController*>(userData);
    if (!self || GetEventClass(event) != kEventClassControl
        || GetEventKind(event) != kEventControlBoundsChanged)
        return eventNotHandledErr;
    UInt32 attributes = 0;
    GetEventParameter(
        event, kEventParamAttributes, typeUInt32, nullptr, sizeof attributes, nullptr, &attributes);
    if (!(attributes & kControlBoundsChangeSizeChanged))
        return noErr;
    Rect bounds {};
    GetEventParameter(
        event, kEventParamCurrentBounds, typeQDRectangle, nullptr, sizeof bounds, nullptr, &bounds);
    self->resizeCarbonAUGUI(short(bounds.right - bounds.left), short(bounds.bottom - bounds.top));
    return noErr;
}

// Does for Carbon fields what XAUTextFieldHandler does for line edits, but without a delay.
OSStatus XAUViewController::textAcceptedEventHandler(EventHandlerCallRef, EventRef, void* userData)
{
    if (auto* self = static_cast<XAUViewController*>(userData))
        ClearKeyboardFocus(self->m_carbonWindow);
    return eventNotHandledErr; // the field goes on with its own handling
}

// Offers keys that the Carbon editor leaves unhandled to the host window. The other handlers get
// the event first, and only eventNotHandledErr from them lets it go further. The keyboard event
// inside the text-input event is then unpacked and rebuilt as an AppKit key-down.
OSStatus XAUViewController::carbonKeyCommandHandler(EventHandlerCallRef call, EventRef event, void* userData)
{
    auto* self = static_cast<XAUViewController*>(userData);
    if (!self)
        return eventNotHandledErr;
    if (const OSStatus status = CallNextEventHandler(call, event); status != eventNotHandledErr)
        return status;
    if (GetEventClass(event) != kEventClassTextInput
        || GetEventKind(event) != kEventTextInputUnicodeForKeyEvent)
        return eventNotHandledErr;
    EventRef key = nullptr;
    if (GetEventParameter(
            event, kEventParamTextInputSendKeyboardEvent, typeEventRef, nullptr, sizeof key, nullptr, &key)
            != noErr
        || !key)
        return eventNotHandledErr;
    UInt32 keyCode = 0, modifiers = 0;
    GetEventParameter(key, kEventParamKeyCode, typeUInt32, nullptr, sizeof keyCode, nullptr, &keyCode);
    GetEventParameter(
        key, kEventParamKeyModifiers, typeUInt32, nullptr, sizeof modifiers, nullptr, &modifiers);
    char byte = 0;
    ByteCount read = 0;
    QString characters;
    // Reads one Mac Roman character code, so 0x8A becomes "ä". A key without such a code stays
    // unhandled.
    if (GetEventParameter(key, kEventParamKeyMacCharCodes, typeChar, nullptr, 1, &read, &byte) == noErr
        && read == 1)
        if (CFStringRef s = CFStringCreateWithBytes(
                nullptr, reinterpret_cast<const UInt8*>(&byte), 1, kCFStringEncodingMacRoman, false)) {
            characters = Foundation::toQString(s);
            CFRelease(s);
        }
    // A key code of 0 is a real key and goes on like any other.
    if (characters.isEmpty())
        return eventNotHandledErr;
    // With the child window active, or no window at all, the key goes to the parent window.
    QWidget* mainWindow = QApplication::activeWindow();
    if (!mainWindow || mainWindow == self->m_childWindow)
        mainWindow = self->m_parentView ? self->m_parentView->window() : nullptr;
    AppKit::Event keyDown;
    keyDown.type = AppKit::EventType::KeyDown;
    keyDown.characters = characters;
    keyDown.modifierFlags = cocoaModifiers(modifiers);
    keyDown.timestamp = GetEventTime(key);
    keyDown.keyCode = keyCode;
    if (!mainWindow || !AppKit::sendKeyDown(mainWindow, keyDown))
        return eventNotHandledErr;
    return noErr;
}
