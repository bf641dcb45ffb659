/*
 * Implements a set of Carbon window, control and event calls on Qt widgets. A window handle pairs
 * a frameless top-level widget with a tree of controls, and windows and controls each carry an
 * event target that lists their handlers. Key presses, accepted edit text and bounds changes
 * become events, which SendEventToEventTarget offers to the newest matching handler first and
 * CallNextEventHandler hands on to older ones. A shared list of live windows decides whether a
 * window handle still counts, so calls that read a handle look there first. Events are reference
 * counted, also when one is stored as a parameter of another.
 */
#include <CoreAudioKit/HIToolboxWindows.h>

#include <AppKit/Event.h>
#include <CoreFoundation/CoreFoundation.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

// One installed callback. The target pointer doubles as the sign that the handler is still
// installed: dispatch skips a handler whose target is null.
struct OpaqueEventHandlerRef {
    OpaqueEventTargetRef* target = nullptr;
    EventHandlerUPP proc = nullptr;
    std::vector<EventTypeSpec> types;
    void* userData = nullptr;

    // Class and kind must both match one listed pair; a handler installed with no types matches
    // nothing.
    bool takes(UInt32 eventClass, UInt32 kind) const
    {
        return std::any_of(types.begin(), types.end(),
            [&](const EventTypeSpec& t) { return t.eventClass == eventClass && t.eventKind == kind; });
    }
};

// Shares ownership of its handlers with any dispatch in progress. Destroying the target clears
// their back pointers, so a chain that is still running skips the ones it has not reached.
struct OpaqueEventTargetRef {
    std::vector<std::shared_ptr<OpaqueEventHandlerRef>> handlers; // in installation order
    ~OpaqueEventTargetRef()
    {
        for (auto& h : handlers)
            h->target = nullptr; // a handler removed after its target is a no-op
    }
};

// A position in one walk over the matching handlers: next is the index of the first one not yet
// tried. The chain is a copy with its own shared ownership, so handlers may install others or
// destroy the target while it runs.
struct OpaqueEventHandlerCallRef {
    std::vector<std::shared_ptr<OpaqueEventHandlerRef>> chain; // last installed first
    size_t next = 0;
    bool nextCalled = false;
};

struct OpaqueEventRef {
    // Starts at one, the count that belongs to whoever called CreateEvent.
    int references = 1;
    UInt32 eventClass = 0;
    UInt32 kind = 0;
    EventTime when = 0;
    // Values are raw bytes tagged with their type. For an event reference the bytes are the
    // pointer itself, and the parameter owns one count on it.
    std::map<EventParamName, std::pair<EventParamType, std::vector<char>>> parameters;
};

// A view is owned by its parent's subviews, or by the window when it is the root; parent and
// window are plain back pointers. Until it is added to a parent, the creator holds it.
struct OpaqueControlRef {
    ControlKind kind {};
    Rect bounds {};
    WindowRef window = nullptr;
    OpaqueControlRef* parent = nullptr;
    std::vector<std::unique_ptr<OpaqueControlRef>> subviews;
    OpaqueEventTargetRef target;
    QPointer<QLineEdit> field;

    // The guarded pointer turns null if Qt has already deleted the field along with its parent
    // widget, so the delete is then a no-op and not a second one.
    ~OpaqueControlRef() { delete field.data(); }
};

struct OpaqueWindowPtr {
    WindowClass windowClass = kDocumentWindowClass;
    WindowAttributes attributes = 0;
    QPointer<QWidget> widget;
    std::unique_ptr<OpaqueControlRef> root;
    OpaqueEventTargetRef target;
    bool suspended = false; // hidden while the program is inactive
};

namespace
{

std::vector<WindowRef>& liveWindows()
{
    static std::vector<WindowRef> windows;
    return windows;
}

// Runs the chain from call.next until a handler takes the event, and yields eventNotHandledErr
// when the chain is empty or used up.
OSStatus dispatch(OpaqueEventHandlerCallRef& call, EventRef event)
{
    while (call.next < call.chain.size()) {
        // Holding a shared pointer keeps the handler alive through its own callback, even if that
        // callback destroys the target.
        const std::shared_ptr<OpaqueEventHandlerRef> handler = call.chain[call.next++];
        if (!handler->target)
            continue; // removed meanwhile
        // The handler gets its own position, already past itself, so CallNextEventHandler resumes
        // with the next older one and leaves this loop's index alone.
        OpaqueEventHandlerCallRef inner { call.chain, call.next, false };
        const OSStatus status = handler->proc(&inner, event, handler->userData);
        // With A installed before B, the chain is B, A. If B returns eventNotHandledErr without
        // passing the event on, the loop tries A. If B did pass it on, A has already run inside
        // B's call, so B's result stands even when it is eventNotHandledErr.
        if (status != eventNotHandledErr || inner.nextCalled)
            return status;
    }
    return eventNotHandledErr;
}

// MacRoman byte of the first character, when it has one.
bool macRomanByte(const QString& text, char& byte)
{
    if (text.isEmpty())
        return false;
    // Only the first UTF-16 unit is looked at, so half of a surrogate pair fails to convert and
    // yields false.
    const UniChar c = text.at(0).unicode();
    CFStringRef s = CFStringCreateWithCharacters(nullptr, &c, 1);
    if (!s)
        return false;
    UInt8 out = 0;
    CFIndex used = 0;
    // A loss byte of 0 forbids a substitute character: U+00E9 gives the single byte 0x8E, while a
    // character outside MacRoman converts nothing and the counts stay 0.
    const CFIndex converted
        = CFStringGetBytes(s, CFRangeMake(0, 1), kCFStringEncodingMacRoman, 0, false, &out, 1, &used);
    CFRelease(s);
    byte = char(out);
    return converted == 1 && used == 1;
}

// Maps flag by flag, so Shift with Command gives shiftKey | cmdKey. Flags without a line here are
// dropped.
UInt32 carbonModifiers(unsigned cocoaFlags)
{
    UInt32 word = 0;
    if (cocoaFlags & AppKit::ShiftKeyMask)
        word |= shiftKey;
    if (cocoaFlags & AppKit::ControlKeyMask)
        word |= controlKey;
    if (cocoaFlags & AppKit::AlternateKeyMask)
        word |= optionKey;
    if (cocoaFlags & AppKit::CommandKeyMask)
        word |= cmdKey;
    if (cocoaFlags & AppKit::AlphaShiftKeyMask)
        word |= alphaLock;
    return word;
}

// The Qt side of a window handle. It points back to the handle without owning it, and can outlive
// it for a while because DisposeWindow deletes the widget later.
class CarbonWindowWidget : public QWidget
{
public:
    CarbonWindowWidget(WindowRef owner, Qt::WindowFlags flags)
        : QWidget(nullptr, flags)
        , m_owner(owner)
    {
    }
    void disown() { m_owner = nullptr; }

protected:
    // Keys no widget of the window took: a text-input event carrying the raw key, to the
    // window's handlers.
    void keyPressEvent(QKeyEvent* e) override
    {
        // After disown the handle is gone, so a late key press is left to Qt.
        if (!m_owner) {
            e->ignore();
            return;
        }
        // Two events are built, the raw key inside the text event. The raw event starts with one
        // count and gets a second when it becomes a parameter; releasing the text event takes it
        // back to one and the last release frees it.
        EventRef raw = nullptr;
        EventRef text = nullptr;
        const EventTime now = GetCurrentEventTime();
        CreateEvent(nullptr, kEventClassKeyboard, kEventRawKeyDown, now, 0, &raw);
        const UInt32 code = e->nativeScanCode();
        const UInt32 modifiers
            = carbonModifiers(AppKit::modifierFlagsForQt(int(e->modifiers()), AppKit::capsLockIsOn()));
        SetEventParameter(raw, kEventParamKeyCode, typeUInt32, sizeof code, &code);
        SetEventParameter(raw, kEventParamKeyModifiers, typeUInt32, sizeof modifiers, &modifiers);
        // The character code is left out when the key has no MacRoman byte, so a handler asking
        // for it gets eventParameterNotFoundErr.
        if (char byte = 0; macRomanByte(e->text(), byte))
            SetEventParameter(raw, kEventParamKeyMacCharCodes, typeChar, 1, &byte);
        CreateEvent(nullptr, kEventClassTextInput, kEventTextInputUnicodeForKeyEvent, now, 0, &text);
        SetEventParameter(text, kEventParamTextInputSendKeyboardEvent, typeEventRef, sizeof raw, &raw);
        const OSStatus status = SendEventToEventTarget(text, &m_owner->target);
        ReleaseEvent(text);
        ReleaseEvent(raw);
        // A key no handler took stays unaccepted, and Qt goes on with its usual handling. The
        // widget is still there even if a handler disposed the window, since its deletion is
        // deferred.
        e->setAccepted(status == noErr);
    }

private:
    WindowRef m_owner;
};

// An edit field: Return and Enter accept its text and stay with it.
class CarbonEditField : public QLineEdit
{
public:
    CarbonEditField(ControlRef owner, QWidget* parent)
        : QLineEdit(parent)
        , m_owner(owner)
    {
        // The accepted event goes to the control's own target, not the window's. The owner pointer
        // is good here because the control deletes its field when it is destroyed.
        connect(this, &QLineEdit::returnPressed, this, [this] {
            EventRef accepted = nullptr;
            CreateEvent(
                nullptr, kEventClassTextField, kEventTextAccepted, GetCurrentEventTime(), 0, &accepted);
            SendEventToEventTarget(accepted, &m_owner->target);
            ReleaseEvent(accepted);
        });
    }

protected:
    void keyPressEvent(QKeyEvent* e) override
    {
        // The base class runs first because it emits returnPressed. Accepting afterwards keeps
        // Return and Enter from travelling up to the window widget, which would send them to the
        // window's handlers as well.
        QLineEdit::keyPressEvent(e);
        if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter)
            e->accept();
    }

private:
    ControlRef m_owner;
};

// Connects once, at the first window created. The callback captures nothing and walks the live
// list at each change, so it covers windows made later too.
void watchApplicationState()
{
    static bool installed = false;
    if (installed || !qApp)
        return;
    installed = true;
    QObject::connect(qApp, &QGuiApplication::applicationStateChanged, qApp, [](Qt::ApplicationState state) {
        for (WindowRef w : liveWindows()) {
            if (!w->widget)
                continue;
            // Only a window visible at this moment is marked as suspended. One that was already
            // hidden stays unmarked and is not brought up when the program becomes active again.
            if (state != Qt::ApplicationActive && (w->attributes & kWindowHideOnSuspendAttribute)
                && w->widget->isVisible()) {
                w->suspended = true;
                w->widget->hide();
            } else if (state == Qt::ApplicationActive && w->suspended) {
                w->suspended = false;
                w->widget->show();
            }
        }
    });
}

Qt::WindowFlags flagsFor(WindowClass windowClass)
{
    // Floating windows stay above the others, as tool windows do.
    return windowClass == kFloatingWindowClass ? Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
                                               : Qt::Window | Qt::FramelessWindowHint;
}

// Compares the pointer with the list and does not read through it, so a handle whose window has
// been disposed can still be asked about.
bool live(WindowRef window)
{
    const auto& all = liveWindows();
    return window && std::find(all.begin(), all.end(), window) != all.end();
}

// Bounds are used as coordinates in the window's widget, however deep the control sits, because
// edit fields are direct children of that widget.
void placeField(ControlRef control)
{
    if (control->field)
        control->field->setGeometry(control->bounds.left, control->bounds.top,
            control->bounds.right - control->bounds.left, control->bounds.bottom - control->bounds.top);
}

// Carries the window down a whole subtree, so views assembled before they were attached learn
// their window in one go.
void adopt(ControlRef view, WindowRef window)
{
    view->window = window;
    // Qt does nothing when the parent is already the same widget, so a field made on this window
    // stays shown; a move to another widget hides it.
    if (view->field && window && window->widget)
        view->field->setParent(window->widget);
    for (auto& sub : view->subviews)
        adopt(sub.get(), window);
}

} // namespace

// Makes the window hidden; ShowWindow brings it up. A content rectangle with left 50, top 100,
// right 250 and bottom 400 gives a 200 by 300 widget at (50, 100). Needs an existing QApplication,
// and refuses classes other than floating and document.
OSStatus CreateNewWindow(
    WindowClass windowClass, WindowAttributes attributes, const Rect* content, WindowRef* outWindow)
{
    if (!outWindow || !content || !qApp)
        return paramErr;
    *outWindow = nullptr;
    if (windowClass != kFloatingWindowClass && windowClass != kDocumentWindowClass)
        return paramErr;
    auto* window = new OpaqueWindowPtr;
    window->windowClass = windowClass;
    window->attributes = attributes;
    auto* widget = new CarbonWindowWidget(window, flagsFor(windowClass));
    // Closing then only hides the widget, which stays with the handle until DisposeWindow.
    widget->setAttribute(Qt::WA_DeleteOnClose, false);
    widget->setGeometry(
        content->left, content->top, content->right - content->left, content->bottom - content->top);
    window->widget = widget;
    liveWindows().push_back(window);
    watchApplicationState();
    *outWindow = window;
    return noErr;
}

OSStatus ChangeWindowAttributes(WindowRef window, WindowAttributes setThese, WindowAttributes clearThese)
{
    if (!live(window))
        return errInvalidWindowRef;
    // Clearing comes last, so a bit named in both masks ends up clear: 1 with 6 set and 2 cleared
    // gives 5.
    window->attributes = (window->attributes | setThese) & ~clearThese;
    return noErr;
}

OSStatus GetWindowAttributes(WindowRef window, WindowAttributes* outAttributes)
{
    if (!live(window) || !outAttributes)
        return errInvalidWindowRef;
    *outAttributes = window->attributes;
    return noErr;
}

OSStatus GetWindowClass(WindowRef window, WindowClass* outClass)
{
    if (!live(window) || !outClass)
        return errInvalidWindowRef;
    *outClass = window->windowClass;
    return noErr;
}

// A second call with the same handle finds it off the list and does nothing.
void DisposeWindow(WindowRef window)
{
    if (!live(window))
        return;
    auto& all = liveWindows();
    // Off the list first, so calls made with this handle during the teardown are turned away.
    all.erase(std::find(all.begin(), all.end(), window));
    window->root.reset(); // its fields go with it
    if (window->widget) {
        // Must come before the handle is deleted: the widget lives until the event loop gets to it
        // and may still receive keys.
        static_cast<CarbonWindowWidget*>(window->widget.data())->disown();
        window->widget->hide();
        window->widget->deleteLater(); // may be inside one of its own events
    }
    delete window;
}

OSStatus GetRootControl(WindowRef window, ControlRef* outControl)
{
    if (!live(window) || !outControl)
        return errInvalidWindowRef;
    *outControl = window->root.get();
    return window->root ? OSStatus(noErr) : OSStatus(errNoRootControl);
}

// A window has at most one root. A second call hands out the existing one together with
// errRootAlreadyExists, so the caller has a usable control either way.
OSStatus CreateRootControl(WindowRef window, ControlRef* outControl)
{
    if (!live(window) || !outControl)
        return errInvalidWindowRef;
    if (window->root) {
        *outControl = window->root.get();
        return errRootAlreadyExists;
    }
    window->root = std::make_unique<OpaqueControlRef>();
    window->root->kind = { kControlKindSignatureSystem, 'root' };
    window->root->window = window;
    const QSize size = window->widget ? window->widget->size() : QSize();
    // Rect runs top, left, bottom, right, so height goes before width: a 640 by 480 window gives
    // 0, 0, 480, 640.
    window->root->bounds = { 0, 0, short(size.height()), short(size.width()) };
    *outControl = window->root.get();
    return noErr;
}

void SetPortWindowPort(WindowRef)
{
    // Nothing to do: views draw through their own widgets.
}

void SizeWindow(WindowRef window, short width, short height, Boolean update)
{
    if (!live(window) || !window->widget)
        return;
    window->widget->resize(width, height);
    if (update)
        window->widget->update();
}

void ShowWindow(WindowRef window)
{
    if (live(window) && window->widget)
        window->widget->show();
}

OSStatus ClearKeyboardFocus(WindowRef window)
{
    if (!live(window) || !window->widget)
        return errInvalidWindowRef;
    if (QWidget* focus = window->widget->focusWidget())
        focus->clearFocus();
    return noErr;
}

EventTargetRef GetWindowEventTarget(WindowRef window)
{
    return live(window) ? &window->target : nullptr;
}

Rect* GetControlBounds(ControlRef control, Rect* outBounds)
{
    if (!control || !outBounds)
        return outBounds;
    *outBounds = control->bounds;
    return outBounds;
}

// Stores the bounds and moves the field before sending the event, so a handler that reads the
// control sees the new state. Setting equal bounds sends nothing.
void SetControlBounds(ControlRef control, const Rect* bounds)
{
    if (!control || !bounds)
        return;
    const Rect before = control->bounds;
    control->bounds = *bounds;
    placeField(control);
    UInt32 attributes = 0;
    // Size and position are judged apart: going from left 10, right 110 to left 20, right 120
    // keeps the width of 100, so only the position bit is set.
    if (before.right - before.left != bounds->right - bounds->left
        || before.bottom - before.top != bounds->bottom - bounds->top)
        attributes |= kControlBoundsChangeSizeChanged;
    if (before.left != bounds->left || before.top != bounds->top)
        attributes |= kControlBoundsChangePositionChanged;
    if (!attributes)
        return;
    EventRef changed = nullptr;
    CreateEvent(nullptr, kEventClassControl, kEventControlBoundsChanged, GetCurrentEventTime(), 0, &changed);
    SetEventParameter(changed, kEventParamAttributes, typeUInt32, sizeof attributes, &attributes);
    SetEventParameter(changed, kEventParamPreviousBounds, typeQDRectangle, sizeof before, &before);
    SetEventParameter(changed, kEventParamCurrentBounds, typeQDRectangle, sizeof *bounds, bounds);
    SendEventToEventTarget(changed, &control->target);
    ReleaseEvent(changed);
}

EventTargetRef GetControlEventTarget(ControlRef control)
{
    return control ? &control->target : nullptr;
}

OSStatus HIViewGetKind(HIViewRef view, ControlKind* outKind)
{
    if (!view || !outKind)
        return errUnknownControl;
    *outKind = view->kind;
    return noErr;
}

HIViewRef HIViewGetFirstSubview(HIViewRef view)
{
    return view && !view->subviews.empty() ? view->subviews.front().get() : nullptr;
}

// Searches the parent's list for the view, so each step costs time in proportion to its siblings.
// The last sibling and a view without a parent give null.
HIViewRef HIViewGetNextView(HIViewRef view)
{
    if (!view || !view->parent)
        return nullptr;
    const auto& siblings = view->parent->subviews;
    for (size_t i = 0; i + 1 < siblings.size(); ++i)
        if (siblings[i].get() == view)
            return siblings[i + 1].get();
    return nullptr;
}

// Takes ownership of the child, which must come from HIViewCreateWithKind and have no parent yet.
// A refused child still belongs to the caller.
OSStatus HIViewAddSubview(HIViewRef parent, HIViewRef child)
{
    if (!parent || !child || child->parent)
        return paramErr;
    child->parent = parent;
    parent->subviews.emplace_back(child);
    adopt(child, parent->window);
    return noErr;
}

HIViewRef HIViewCreateWithKind(ControlKind kind, const Rect* bounds)
{
    auto* view = new OpaqueControlRef;
    view->kind = kind;
    if (bounds)
        view->bounds = *bounds;
    return view;
}

// The control handed out belongs to the parent view, not to the caller.
OSStatus CreateEditUnicodeTextControl(
    WindowRef window, HIViewRef parent, const Rect* bounds, ControlRef* outControl)
{
    if (!live(window) || !parent || !bounds || !outControl)
        return paramErr;
    HIViewRef view
        = HIViewCreateWithKind({ kControlKindSignatureSystem, kControlKindEditUnicodeText }, bounds);
    // The field is parented to the window's widget and not to a view, as views have no widgets of
    // their own.
    view->field = new CarbonEditField(view, window->widget);
    placeField(view);
    view->field->show();
    HIViewAddSubview(parent, view);
    *outControl = view;
    return noErr;
}

QLineEdit* HIViewGetEditField(HIViewRef view)
{
    return view ? view->field.data() : nullptr;
}

// The handle written to outRef does not own the handler; the target does. A null list is allowed
// only with a count of zero.
OSStatus InstallEventHandler(EventTargetRef target, EventHandlerUPP handler, ItemCount numTypes,
    const EventTypeSpec* list, void* userData, EventHandlerRef* outRef)
{
    if (!target || !handler || (numTypes && !list))
        return paramErr;
    auto h = std::make_shared<OpaqueEventHandlerRef>();
    h->target = target;
    h->proc = handler;
    h->types.assign(list, list + numTypes);
    h->userData = userData;
    target->handlers.push_back(h);
    if (outRef)
        *outRef = h.get();
    return noErr;
}

// Fixes the chain before any callback runs, so a handler installed during the event first sees the
// next one.
OSStatus SendEventToEventTarget(EventRef event, EventTargetRef target)
{
    if (!event || !target)
        return paramErr;
    OpaqueEventHandlerCallRef call;
    for (auto it = target->handlers.rbegin(); it != target->handlers.rend(); ++it)
        if ((*it)->takes(event->eventClass, event->kind))
            call.chain.push_back(*it);
    // The extra count keeps the event valid to the end of the dispatch even if a handler releases
    // it.
    RetainEvent(event);
    const OSStatus status = dispatch(call, event);
    ReleaseEvent(event);
    return status;
}

OSStatus CallNextEventHandler(EventHandlerCallRef callRef, EventRef event)
{
    if (!callRef || !event)
        return paramErr;
    // Tells the dispatch loop that the older handlers have had their turn, so it does not run them
    // again.
    callRef->nextCalled = true;
    OpaqueEventHandlerCallRef rest { callRef->chain, callRef->next, false };
    return dispatch(rest, event);
}

OSStatus CreateEvent(void*, UInt32 eventClass, UInt32 kind, EventTime when, UInt32, EventRef* outEvent)
{
    if (!outEvent)
        return paramErr;
    auto* event = new OpaqueEventRef;
    event->eventClass = eventClass;
    event->kind = kind;
    // A time of 0 stands for now.
    event->when = when ? when : GetCurrentEventTime();
    *outEvent = event;
    return noErr;
}

EventRef RetainEvent(EventRef event)
{
    if (event)
        ++event->references;
    return event;
}

// Drops one count; at zero it also gives back the counts held on events stored as parameters,
// which may free those in turn.
void ReleaseEvent(EventRef event)
{
    if (!event || --event->references > 0)
        return;
    // An event parameter holds its own reference.
    for (auto& [name, value] : event->parameters)
        if (value.first == typeEventRef && value.second.size() == sizeof(EventRef)) {
            EventRef inner = nullptr;
            std::memcpy(&inner, value.second.data(), sizeof inner);
            ReleaseEvent(inner);
        }
    delete event;
}

OSStatus SetEventParameter(
    EventRef event, EventParamName name, EventParamType type, ByteCount size, const void* data)
{
    if (!event || (size && !data))
        return paramErr;
    if (type == typeEventRef && size == sizeof(EventRef)) {
        EventRef inner = nullptr;
        std::memcpy(&inner, data, sizeof inner);
        // The new event is retained before the old value is released below, so setting the same
        // event again cannot free it in between.
        RetainEvent(inner);
    }
    auto& slot = event->parameters[name];
    if (slot.first == typeEventRef && slot.second.size() == sizeof(EventRef)) {
        EventRef old = nullptr;
        std::memcpy(&old, slot.second.data(), sizeof old);
        ReleaseEvent(old);
    }
    const char* bytes = static_cast<const char*>(data);
    slot = { type, std::vector<char>(bytes, bytes + size) };
    return noErr;
}

// With a null outData the full size is reported, so a caller can ask for the size first and fetch
// afterwards. The actual type is filled in even when it differs from the desired one and the call
// fails.
OSStatus GetEventParameter(EventRef event, EventParamName name, EventParamType desiredType,
    EventParamType* outActualType, ByteCount bufferSize, ByteCount* outActualSize, void* outData)
{
    if (!event)
        return paramErr;
    const auto it = event->parameters.find(name);
    if (it == event->parameters.end())
        return eventParameterNotFoundErr;
    const auto& [type, bytes] = it->second;
    if (outActualType)
        *outActualType = type;
    if (type != desiredType)
        return eventParameterNotFoundErr; // no coercions here
    // A buffer smaller than the value gets its first bytes and the call still returns noErr: 8
    // stored bytes read into 4 report a size of 4.
    const ByteCount n = std::min<ByteCount>(bufferSize, bytes.size());
    if (outData && n)
        std::memcpy(outData, bytes.data(), n);
    if (outActualSize)
        *outActualSize = outData ? n : bytes.size();
    return noErr;
}

UInt32 GetEventClass(EventRef event)
{
    return event ? event->eventClass : 0;
}

UInt32 GetEventKind(EventRef event)
{
    return event ? event->kind : 0;
}

EventTime GetEventTime(EventRef event)
{
    return event ? event->when : 0;
}

EventTime GetCurrentEventTime()
{
    // Seconds on a monotonic clock, fit for differences between events but not for the time of
    // day.
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

SInt32 CGWindowLevelForKey(SInt32 key)
{
    switch (key) {
    case kCGFloatingWindowLevelKey:
        return 3;
    case kCGModalPanelWindowLevelKey:
        return 8;
    default:
        return 0;
    }
}

QWidget* HIWindowGetWidget(WindowRef window)
{
    // Ownership stays with the window, and DisposeWindow schedules the widget's deletion, so
    // callers should not keep the pointer past that.
    return live(window) ? window->widget.data() : nullptr;
}

size_t HIWindowLiveCount()
{
    return liveWindows().size();
}
