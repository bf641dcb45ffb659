#include "XAUViewController.h"

#include <AppKit/Event.h>
#include <AppKit/Screen.h>
#include <AppKit/Window.h>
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
constexpr double kScreenMargin = 20;
constexpr int kFocusDelayMs = 200;

bool isOpaque(const QWidget* view)
{
    return view->autoFillBackground() || view->testAttribute(Qt::WA_OpaquePaintEvent);
}

} // namespace

// ---- the property

std::optional<XAUCocoaViewInfo> XAUReadCocoaViewProperty(AudioUnit unit)
{
    UInt32 size = 0;
    if (!unit
        || AudioUnitGetPropertyInfo(unit, kAudioUnitProperty_CocoaUI, kAudioUnitScope_Global, 0, &size, nullptr) != noErr
        || size <= kReference)
        return std::nullopt;
    const size_t names = (size - kReference) / kReference;
    if (names < 1 || names > 32)
        return std::nullopt;
    std::vector<const void*> refs(names + 1, nullptr);
    UInt32 ioSize = UInt32(refs.size() * kReference);
    if (AudioUnitGetProperty(unit, kAudioUnitProperty_CocoaUI, kAudioUnitScope_Global, 0, refs.data(), &ioSize)
        != noErr)
        return std::nullopt;
    // Only what the unit wrote counts, and it hands over each reference it wrote.
    const size_t written = std::min<size_t>(refs.size(), ioSize / kReference);
    XAUCocoaViewInfo info;
    if (written > 0 && refs[0]) {
        auto url = static_cast<CFURLRef>(refs[0]);
        char path[4096];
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

void XAUTextFieldHandler::textFieldAction()
{
    if (!m_textField)
        return;
    QWidget* window = m_textField->window();
    const AppKit::Event& current = AppKit::currentEvent();
    if (current.type == AppKit::EventType::KeyDown && current.characters == QString(QChar(AppKit::TabCharacter)))
        return;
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

XAUViewController::~XAUViewController()
{
    Foundation::NotificationCenter::defaultCenter().removeObserver(this);
    m_textFieldDataSet.clear(); // gives the fields back as they were
    if (m_parentView)
        m_parentView->removeEventFilter(m_watcher.get());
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

std::shared_ptr<XAUViewController> XAUViewController::controllerWithDefaultGUIForAudioUnit(
    AudioUnit unit, QWidget* parentView)
{
    if (!unit || !parentView)
        return nullptr;
    if (const auto info = XAUReadCocoaViewProperty(unit); info && !info->libraryPath.isEmpty())
        for (const QString& name : info->factoryNames)
            if (auto controller = initWithCustomCocoaGUIForAudioUnit(unit, parentView, name, info->libraryPath))
                return controller;
    // Units' own native-window editors are hosted by the view-component path, which skips the
    // generic view component; none is hosted here yet, so every other unit gets the generic view.
    return initWithGenericCocoaGUIForAudioUnit(unit, parentView);
}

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
    if (!factory || factory->interfaceVersion() != AUCocoaUIBase::kVersion)
        return nullptr;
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
    const QSizeF chrome(windowSize.width() - m_parentView->width(), windowSize.height() - m_parentView->height());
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
        QRectF(origin, QSizeF(embedded->width() + chrome.width(), embedded->height() + chrome.height())), false);
    m_handlingResize = true;
    m_parentView->resize(embedded->size());
    embedded->setParent(m_parentView);
    embedded->move(0, 0);
    embedded->show();
    m_handlingResize = false;
    m_parentView->installEventFilter(m_watcher.get());

    searchForTextFields(embedded);
    embedded->installEventFilter(m_watcher.get());
    m_cocoaAUView = embedded;

    Foundation::NotificationCenter::defaultCenter().addObserver(this, AppKit::NSWindowWillCloseNotification, window,
        [this](const Foundation::Notification& n) { windowWillClose(n.object()); });
    m_self = std::static_pointer_cast<XAUViewController>(shared_from_this());
}

void XAUViewController::resizeCocoaAUGUI()
{
    if (!m_cocoaAUView || !m_parentView || m_handlingResize)
        return;
    m_handlingResize = true;
    const int w = m_cocoaAUView->width(), h = m_cocoaAUView->height();
    if (w > 0 && h > 0 && QSize(w, h) != m_parentView->size()) {
        const double dw = w - m_parentView->width(), dh = h - m_parentView->height();
        AppKit::growWindowKeepingTopLeft(m_parentView->window(), dw, dh, true);
        m_parentView->resize(w, h);
    }
    m_handlingResize = false;
}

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

void XAUViewController::windowWillClose(const void* window)
{
    if (!m_parentView || window != m_parentView->window())
        return;
    Foundation::NotificationCenter::defaultCenter().removeObserver(this);
    // Freed once the notification has been delivered, not inside it.
    auto self = std::move(m_self);
    QTimer::singleShot(0, qApp, [self]() mutable { self.reset(); });
}
