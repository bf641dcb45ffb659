#pragma once
// Carbon windows, views and events, as far as hosting a plug-in's own native editor needs them.
// A Carbon window is a frameless top-level QWidget (a native X window under xcb, which an editor
// can be parented to); its views form a tree of rectangles with kinds, the edit fields among
// them backed by QLineEdits; events go to the handler stack of a window or view target, the
// handler installed last first. A key the window's widgets do not take reaches the window's
// target as a text-input event carrying the raw keyboard event; an edit field sends
// text-accepted to its own target when its value is entered. Main thread only.

#include <CoreFoundation/MacTypes.h>
#include <CoreServices/CarbonWindows.h>

#include <cstddef>

class QLineEdit;
class QWidget;

typedef struct OpaqueControlRef* ControlRef;
typedef ControlRef HIViewRef;
typedef struct OpaqueEventRef* EventRef;
typedef struct OpaqueEventTargetRef* EventTargetRef;
typedef struct OpaqueEventHandlerRef* EventHandlerRef;
typedef struct OpaqueEventHandlerCallRef* EventHandlerCallRef;
typedef OSStatus (*EventHandlerProcPtr)(
    EventHandlerCallRef inHandlerCallRef, EventRef inEvent, void* inUserData);
typedef EventHandlerProcPtr EventHandlerUPP;
#define NewEventHandlerUPP(userRoutine) ((EventHandlerUPP)(userRoutine))
typedef double EventTime; // seconds
typedef UInt32 WindowClass;
typedef UInt32 WindowAttributes;
typedef UInt32 EventParamName;
typedef UInt32 EventParamType;
typedef unsigned long ItemCount;
typedef unsigned long ByteCount;

struct EventTypeSpec {
    UInt32 eventClass;
    UInt32 eventKind;
};

struct ControlKind {
    OSType signature;
    OSType kind;
};

enum : OSStatus {
    eventNotHandledErr = -9874,
    eventParameterNotFoundErr = -9870,
    eventInternalErr = -9868,
    errNoRootControl = -30590,
    errRootAlreadyExists = -30589,
    errInvalidWindowRef = -5600,
    errUnknownControl = -30584
};

enum : WindowClass { kFloatingWindowClass = 5, kDocumentWindowClass = 6 };
enum : WindowAttributes {
    kWindowNoTitleBarAttribute = 1u << 9,
    kWindowDoesNotCycleAttribute = 1u << 15,
    kWindowOpaqueForEventsAttribute = 1u << 18,
    kWindowHideOnSuspendAttribute = 1u << 24,
    kWindowStandardHandlerAttribute = 1u << 25
};

enum : UInt32 {
    kEventClassControl = 'cntl',
    kEventClassTextInput = 'text',
    kEventClassTextField = 'txfd',
    kEventClassKeyboard = 'keyb'
};
enum : UInt32 {
    kEventControlBoundsChanged = 154,
    kEventTextInputUnicodeForKeyEvent = 2,
    kEventTextAccepted = 1,
    kEventRawKeyDown = 1
};
enum : EventParamName {
    kEventParamAttributes = 'attr',
    kEventParamCurrentBounds = 'crct',
    kEventParamPreviousBounds = 'prct',
    kEventParamTextInputSendKeyboardEvent = 'tske',
    kEventParamKeyCode = 'kcod',
    kEventParamKeyModifiers = 'kmod',
    kEventParamKeyMacCharCodes = 'kchr'
};
enum : EventParamType {
    typeUInt32 = 'magn',
    typeQDRectangle = 'qdrt',
    typeEventRef = 'evrf',
    typeChar = 'TEXT'
};
enum : UInt32 { kControlBoundsChangeSizeChanged = 1u << 2, kControlBoundsChangePositionChanged = 1u << 3 };
enum : OSType {
    kControlKindSignatureSystem = 'appl',
    kControlKindEditText = 'etxt',
    kControlKindEditUnicodeText = 'eutx',
    kControlKindUserPane = 'upan'
};
// The modifier word of keyboard events.
enum : UInt32 {
    cmdKey = 1u << 8,
    shiftKey = 1u << 9,
    alphaLock = 1u << 10,
    optionKey = 1u << 11,
    controlKey = 1u << 12
};
enum : SInt32 { kCGFloatingWindowLevelKey = 5, kCGModalPanelWindowLevelKey = 10 };

// content: the client area in global coordinates.
OSStatus CreateNewWindow(
    WindowClass windowClass, WindowAttributes attributes, const Rect* content, WindowRef* outWindow);
OSStatus ChangeWindowAttributes(WindowRef window, WindowAttributes setThese, WindowAttributes clearThese);
OSStatus GetWindowAttributes(WindowRef window, WindowAttributes* outAttributes);
OSStatus GetWindowClass(WindowRef window, WindowClass* outClass);
// Closes the window and frees its views and handlers.
void DisposeWindow(WindowRef window);
OSStatus GetRootControl(WindowRef window, ControlRef* outControl);
OSStatus CreateRootControl(WindowRef window, ControlRef* outControl);
void SetPortWindowPort(WindowRef window);
void SizeWindow(WindowRef window, short width, short height, Boolean update);
void ShowWindow(WindowRef window);
OSStatus ClearKeyboardFocus(WindowRef window);
EventTargetRef GetWindowEventTarget(WindowRef window);

// Bounds are in the window's coordinates. Setting them sends the view's target a bounds-changed
// event (with the size-changed and position-changed attributes as they apply) when they change.
Rect* GetControlBounds(ControlRef control, Rect* outBounds);
void SetControlBounds(ControlRef control, const Rect* bounds);
EventTargetRef GetControlEventTarget(ControlRef control);
OSStatus HIViewGetKind(HIViewRef view, ControlKind* outKind);
HIViewRef HIViewGetFirstSubview(HIViewRef view);
HIViewRef HIViewGetNextView(HIViewRef view);
OSStatus HIViewAddSubview(HIViewRef parent, HIViewRef child);

OSStatus InstallEventHandler(EventTargetRef target, EventHandlerUPP handler, ItemCount numTypes,
    const EventTypeSpec* list, void* userData, EventHandlerRef* outRef);
// Runs the target's handlers for the event's class and kind, last installed first, until one
// answers other than eventNotHandledErr; eventNotHandledErr when none handles it.
OSStatus SendEventToEventTarget(EventRef event, EventTargetRef target);
// From inside a handler: runs the handlers installed before it.
OSStatus CallNextEventHandler(EventHandlerCallRef callRef, EventRef event);

OSStatus CreateEvent(
    void* allocator, UInt32 eventClass, UInt32 kind, EventTime when, UInt32 flags, EventRef* outEvent);
EventRef RetainEvent(EventRef event);
void ReleaseEvent(EventRef event);
OSStatus SetEventParameter(
    EventRef event, EventParamName name, EventParamType type, ByteCount size, const void* data);
// The parameter's bytes when its type is desiredType, at most bufferSize of them.
OSStatus GetEventParameter(EventRef event, EventParamName name, EventParamType desiredType,
    EventParamType* outActualType, ByteCount bufferSize, ByteCount* outActualSize, void* outData);
UInt32 GetEventClass(EventRef event);
UInt32 GetEventKind(EventRef event);
EventTime GetEventTime(EventRef event);
// Seconds on the monotonic clock, the time base of events.
EventTime GetCurrentEventTime();

// The numeric level of a window level key (floating 3, modal panel 8; normal windows are at 0).
SInt32 CGWindowLevelForKey(SInt32 key);

// Our own additions.
// The Qt window of a Carbon window; null for a null or disposed one.
QWidget* HIWindowGetWidget(WindowRef window);
// A view of the kind, not yet in any window.
HIViewRef HIViewCreateWithKind(ControlKind kind, const Rect* bounds);
// An edit field ('eutx') in the window at bounds, added under parent.
OSStatus CreateEditUnicodeTextControl(
    WindowRef window, HIViewRef parent, const Rect* bounds, ControlRef* outControl);
QLineEdit* HIViewGetEditField(HIViewRef view);
// Live Carbon windows, for tests that prove one is disposed.
size_t HIWindowLiveCount();
