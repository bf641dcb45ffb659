#pragma once
// Puts an effect unit's editor into a view of the host's window: the unit's own Qt editor when it
// names one, else the generic parameter view. The window is sized to the editor (within the
// first screen's free area) and follows later size changes of the editor with its top-left
// corner kept; the editor's edit fields give up keyboard focus shortly after a value is entered.
// The controller keeps itself alive until the host window closes; the host need not hold it.
// Main thread only.

#include <AudioUnit/AudioUnit.h>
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
    static std::shared_ptr<XAUViewController> controllerWithDefaultGUIForAudioUnit(AudioUnit unit, QWidget* parentView);
    // The editor the named factory of the library at libraryPath makes; null when the library,
    // the factory, its interface version or its editor is missing.
    static std::shared_ptr<XAUViewController> initWithCustomCocoaGUIForAudioUnit(
        AudioUnit unit, QWidget* parentView, const QString& factoryName, const QString& libraryPath);
    static std::shared_ptr<XAUViewController> initWithGenericCocoaGUIForAudioUnit(AudioUnit unit, QWidget* parentView);

    ~XAUViewController() override;

    QWidget* parentView() const { return m_parentView; }
    // The embedded editor, or the white view around it.
    QWidget* embeddedView() const { return m_cocoaAUView; }
    size_t textFieldCount() const { return m_textFieldDataSet.size(); }

    // Test hook: the live controllers, to prove one is freed.
    static size_t liveControllerCount();

private:
    XAUViewController(QWidget* parentView);
    void embeddCocoaAUView(QWidget* view);
    void resizeCocoaAUGUI();
    void searchForTextFields(QWidget* view);
    void windowWillClose(const void* window);

    class Watcher;
    QPointer<QWidget> m_parentView;
    bool m_handlingResize = false;
    QPointer<QWidget> m_cocoaAUView;
    std::set<std::unique_ptr<XAUTextFieldHandler>> m_textFieldDataSet;
    std::unique_ptr<Watcher> m_watcher;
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
