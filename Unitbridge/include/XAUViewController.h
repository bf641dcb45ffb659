#pragma once
// Puts an effect unit's editor into a view of the host's window: the unit's own Qt editor when it
// names one, else its own native editor (a view component, run in a frameless child window laid
// over the view and kept in step with the host window), else the generic parameter view. The window is sized
// to the editor (within the first screen's free area) and follows later size changes of the editor with its
// top-left corner kept; the editor's edit fields give up keyboard focus shortly after a value is entered. The
// controller keeps itself alive until the host window closes; the host need not hold it. Main thread only.

#include <AudioUnit/AudioUnit.h>
#include <CoreAudioKit/HIToolboxWindows.h>
#include <Foundation/Object.h>

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>
#include <set>

class XAUTextFieldHandler;

// An opaque white container for a transparent editor: keeps its own origin and takes the size of
// its one subview.
class XAUWhiteView : public QWidget
{
public:
    explicit XAUWhiteView(const QRect& frame, QWidget* parent = nullptr);
    ~XAUWhiteView() override;
    void addSubview(QWidget* view);
    bool isOpaque() const { return true; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> m_subview;
};

// Makes an edit field drop keyboard focus 0.2 s after a value is accepted (not after Tab).
// Freeing it cancels what it scheduled and leaves the field as it was.
class XAUTextFieldHandler : public QObject
{
public:
    explicit XAUTextFieldHandler(class QLineEdit* textField);
    ~XAUTextFieldHandler() override;
    void textFieldAction();
    static void changeFirstResponder(QWidget* window);

private:
    QPointer<class QLineEdit> m_textField;
    QMetaObject::Connection m_action;
};

class XAUViewController : public Foundation::Object
{
public:
    // The first editor that can be made, or null.
    static std::shared_ptr<XAUViewController> controllerWithDefaultGUIForAudioUnit(
        AudioUnit unit, QWidget* parentView);
    // The editor the named factory of the library at libraryPath makes; null when the library,
    // the factory, its interface version or its editor is missing.
    static std::shared_ptr<XAUViewController> initWithCustomCocoaGUIForAudioUnit(
        AudioUnit unit, QWidget* parentView, const QString& factoryName, const QString& libraryPath);
    static std::shared_ptr<XAUViewController> initWithGenericCocoaGUIForAudioUnit(
        AudioUnit unit, QWidget* parentView);
    // The editor the view component makes, in a child window over parentView; null when the
    // component cannot be opened or its editor or window cannot be made (nothing is left over).
    static std::shared_ptr<XAUViewController> initWithCustomCarbonGUIForAudioUnit(
        AudioUnit unit, QWidget* parentView, Component viewComponent);

    ~XAUViewController() override;

    QWidget* parentView() const { return m_parentView; }
    // The embedded editor, or the white view around it.
    QWidget* embeddedView() const { return m_cocoaAUView; }
    size_t textFieldCount() const { return m_textFieldDataSet.size(); }
    // The native editor's child window, or null.
    QWidget* childWindow() const;
    WindowRef carbonWindow() const { return m_carbonWindow; }

    // Sizes the native editor's window to (width, height) and the host view and window with it
    // (their top-left corners kept); nothing for an empty size.
    void resizeCarbonAUGUI(short width, short height);
    // Lays the child window over the host view: 1 point left of and below its origin, at its size.
    void realignCarbonAUGUI();

    // Test hook: the live controllers, to prove one is freed.
    static size_t liveControllerCount();

private:
    XAUViewController(QWidget* parentView);
    void embeddCocoaAUView(QWidget* view);
    void resizeCocoaAUGUI();
    void searchForTextFields(QWidget* view);
    void windowWillClose(const void* window);
    bool makeCarbonEditor(AudioUnit unit, Component viewComponent);
    void iterateOverSubViewsAndRegisterTextEndEvents(HIViewRef view);
    void sheetNotificationHandler(const QString& name);
    void windowDidMove(const void* window);
    void deferredCarbonGrouping();
    void applicationDidBecomeActive();
    static OSStatus resizeEventHandler(EventHandlerCallRef call, EventRef event, void* userData);
    static OSStatus textAcceptedEventHandler(EventHandlerCallRef call, EventRef event, void* userData);
    static OSStatus carbonKeyCommandHandler(EventHandlerCallRef call, EventRef event, void* userData);

    class Watcher;
    QPointer<QWidget> m_parentView;
    bool m_handlingResize = false;
    QPointer<QWidget> m_cocoaAUView;
    std::set<std::unique_ptr<XAUTextFieldHandler>> m_textFieldDataSet;
    std::unique_ptr<Watcher> m_watcher;
    // The native editor's path only.
    WindowRef m_carbonWindow = nullptr;
    QPointer<QWidget> m_childWindow;
    ComponentInstance m_carbonAUView = nullptr;
    bool m_wasOrderedOut = false;
    std::shared_ptr<XAUViewController> m_self; // held until the parent window closes
};

// The Qt-editor property (x86-64): its library location and factory names, read bounds-checked
// from the raw value: size above 8, (size - 8) / 8 names, 1 to 32 of them.
struct XAUCocoaViewInfo {
    QString libraryPath;
    QStringList factoryNames; // null entries are left out
};
// Reads and releases the references the property value hands over; nothing when the size is
// out of range.
std::optional<XAUCocoaViewInfo> XAUReadCocoaViewProperty(AudioUnit unit);
