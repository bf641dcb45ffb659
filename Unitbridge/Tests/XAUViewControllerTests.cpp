// Editor hosting with test units: which editor a unit gets, how the host window is sized to it
// and follows it, the edit fields' focus, and the controller's end with its window; native editors
// (view components) in a child window laid over the host view.

#include "XAUViewController.h"

#include <AppKit/ChildWindows.h>
#include <AppKit/Screen.h>
#include <AppKit/Window.h>
#include <CoreAudioKit/AUCarbonViewBase.h>
#include <CoreAudioKit/AUGenericView.h>
#include <CoreFoundation/CFURL.h>
#include <Foundation/NotificationCenter.h>

#include <TestParameterUnit.h>
#include <WidgetsTestApp.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include <dlfcn.h>

#include <memory>

namespace
{

using lwtest::ParameterUnitSpec;

constexpr UInt32 kRW = kAudioUnitParameterFlag_IsReadable | kAudioUnitParameterFlag_IsWritable;

// The settings live in the library, and loading a path that is already loaded gives the same copy,
// so what is set here holds for editors made from it afterwards. Call it before the controller is
// made. An ASSERT that fails in here returns from this helper, not from the test.
void setUpEditor(int width, int height, bool opaque, int fields = 2)
{
    void* library = dlopen(LW_TEST_EDITORS, RTLD_NOW | RTLD_LOCAL);
    ASSERT_TRUE(library) << dlerror();
    auto setup = reinterpret_cast<void (*)(int, int, bool, int)>(dlsym(library, "lwTestEditorSetup"));
    ASSERT_TRUE(setup);
    setup(width, height, opaque, fields);
}

CFURLRef editorsURL()
{
    static CFURLRef url = CFURLCreateFromFileSystemRepresentation(nullptr,
        reinterpret_cast<const UInt8*>(LW_TEST_EDITORS), CFIndex(std::strlen(LW_TEST_EDITORS)), false);
    return url;
}

ParameterUnitSpec specNaming(const std::vector<const char*>& factories)
{
    // An empty list leaves the editor property out altogether, which differs from a property with
    // a location and no names. A null entry in the list is allowed and stands for an absent name.
    ParameterUnitSpec spec;
    spec.parameters = { { "Gain", kAudioUnitParameterUnit_Generic, 0, 1, 0.5f, kRW, {} } };
    if (!factories.empty())
        spec.cocoaView = lwtest::cocoaViewProperty(editorsURL(), factories);
    return spec;
}

// The host: a window whose central view receives the editor, below a strip of the host's own.
struct Host {
    // Owns the window and, through Qt's parent relation, the view and the widgets put into it;
    // `view` is a plain pointer and is invalid once the window is gone.
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    QWidget* view = nullptr;
    Host()
    {
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 30, 0, 0);
        view = new QWidget;
        layout->addWidget(view);
        window->move(60, 40);
        window->resize(200, 150);
        window->show();
        QApplication::processEvents();
    }
};

// Where a test has a Host, this is declared before it and before the controller, so it is
// destroyed after them and the unit outlives the editors that use it.
struct UnitScope {
    AudioUnit unit;
    ~UnitScope() { CloseComponent(unit); }
};

// Looks through the white view that a transparent editor is wrapped in, so wrapped and direct
// editors give the same name. An editor of the test library is known by its object name.
QString embeddedKind(const XAUViewController& c)
{
    QWidget* v = c.embeddedView();
    if (!v)
        return QStringLiteral("none");
    if (dynamic_cast<XAUWhiteView*>(v) && !v->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).isEmpty())
        v = v->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).front();
    if (dynamic_cast<AUGenericView*>(v))
        return QStringLiteral("generic");
    return v->objectName();
}

// Closing the window is what ends the controller, and the events this leaves are run here while
// the unit is still open.
void closeAndSettle(Host& host)
{
    host.window->close();
    QApplication::processEvents();
}

} // namespace

TEST(XAUViewController, ChoosesTheFirstEditorThatCanBeMade)
{
    lwtest::widgetsApp();
    setUpEditor(300, 200, true);
    ParameterUnitSpec genericViewOnly = specNaming({});
    genericViewOnly.viewComponents = { { 'auvw', 'gnrc', 'vrdn', 0, 0 } };
    // All 33 names are a factory that works, so the number of names is what leads to the generic
    // view.
    ParameterUnitSpec tooMany = specNaming(std::vector<const char*>(33, "lwTestEditorFactory"));
    ParameterUnitSpec locationOnly = specNaming({});
    locationOnly.cocoaView = lwtest::cocoaViewProperty(editorsURL(), {});
    ParameterUnitSpec noLocation = specNaming({ "lwTestEditorFactory" });
    // The property starts with the eight-byte reference to the library; clearing it leaves the
    // name behind without a location.
    std::memset(noLocation.cocoaView.data(), 0, 8);
    // Factories are tried in the order of the list and the first editor made is used: in the first
    // case the missing and the old one are passed over for the third.
    struct Case {
        const char* what;
        ParameterUnitSpec spec;
        QString expected;
    } cases[] = {
        { "missing, then another version, then a good factory",
            specNaming({ "lwMissingFactory", "lwOldEditorFactory", "lwTestEditorFactory" }),
            QStringLiteral("lwTestEditor") },
        { "a factory without an editor falls through",
            specNaming({ "lwNoViewFactory", "lwTestEditorFactory" }), QStringLiteral("lwTestEditor") },
        { "an absent name is skipped", specNaming({ nullptr, "lwTestEditorFactory" }),
            QStringLiteral("lwTestEditor") },
        { "no factory makes one", specNaming({ "lwNoViewFactory", "lwOldEditorFactory" }),
            QStringLiteral("generic") },
        { "no editor property", specNaming({}), QStringLiteral("generic") },
        { "only the generic view component", genericViewOnly, QStringLiteral("generic") },
        { "33 names", tooMany, QStringLiteral("generic") },
        { "a location and no name", locationOnly, QStringLiteral("generic") },
        { "no location", noLocation, QStringLiteral("generic") },
    };
    // Counts up the last character, 'hw00' to 'hw08' for the nine cases, so each unit is opened
    // under a code of its own.
    OSType subType = 'hw00';
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UnitScope u { lwtest::openParameterUnit(subType++, c.spec) };
        ASSERT_TRUE(u.unit);
        Host host;
        auto controller = XAUViewController::controllerWithDefaultGUIForAudioUnit(u.unit, host.view);
        ASSERT_TRUE(controller);
        EXPECT_EQ(c.expected, embeddedKind(*controller));
        closeAndSettle(host);
    }
}

// The size of the property tells how many names follow the location: 24 / 8 = 3 references, one
// location and two names.
TEST(XAUViewController, EditorPropertyIsReadWithEightByteReferences)
{
    // Two names: 24 bytes. Read as 4-byte references this would be five names read past the value.
    UnitScope u { lwtest::openParameterUnit('hw20', specNaming({ "lwOne", "lwTwo" })) };
    const auto info = XAUReadCocoaViewProperty(u.unit);
    ASSERT_TRUE(info);
    EXPECT_EQ(QString::fromUtf8(LW_TEST_EDITORS), info->libraryPath);
    EXPECT_EQ((QStringList { QStringLiteral("lwOne"), QStringLiteral("lwTwo") }), info->factoryNames);
}

TEST(XAUViewController, WindowIsSizedToTheEditorWithinTheScreen)
{
    lwtest::widgetsApp();
    const QRectF visible = AppKit::screens().front().visibleFrame;
    // Each dimension is limited by itself: an editor 4000 wide and 100 high is cut in width and
    // keeps its height. The limit for the window is the visible frame less 20.
    struct Case {
        const char* what;
        int width, height;
        QSizeF expectedWindow; // a dimension of 0: the editor's plus the chrome
    } cases[] = {
        { "larger than the screen", 4000, 3000, QSizeF(visible.width() - 20, visible.height() - 20) },
        { "wider only", 4000, 100, QSizeF(visible.width() - 20, 0) },
        { "smaller", 300, 200, QSizeF(0, 0) },
    };
    OSType subType = 'hw30';
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setUpEditor(c.width, c.height, true);
        UnitScope u { lwtest::openParameterUnit(subType++, specNaming({ "lwTestEditorFactory" })) };
        Host host;
        const QPointF topLeft = AppKit::windowFrame(host.window.get()).topLeft();
        // The host's strip and the window's frame.
        const QSizeF chrome = AppKit::windowFrame(host.window.get()).size() - QSizeF(host.view->size());
        const QSizeF expected(c.expectedWindow.width() ? c.expectedWindow.width() : c.width + chrome.width(),
            c.expectedWindow.height() ? c.expectedWindow.height() : c.height + chrome.height());
        auto controller = XAUViewController::controllerWithDefaultGUIForAudioUnit(u.unit, host.view);
        ASSERT_TRUE(controller);
        QApplication::processEvents();
        EXPECT_EQ(expected, AppKit::windowFrame(host.window.get()).size());
        EXPECT_EQ(topLeft, AppKit::windowFrame(host.window.get()).topLeft());
        // When the window is limited, the editor is cut down with the view and does not stick out
        // of it.
        EXPECT_EQ(host.view->size(), controller->embeddedView()->size());
        closeAndSettle(host);
    }
}

// An opaque editor is embedded directly; one that is not gets a white view as its parent, and that
// view is then what embeddedView() returns.
TEST(XAUViewController, TransparentEditorIsShownOnWhite)
{
    lwtest::widgetsApp();
    for (const bool opaque : { true, false }) {
        SCOPED_TRACE(opaque);
        setUpEditor(300, 200, opaque);
        UnitScope u { lwtest::openParameterUnit('hw40', specNaming({ "lwTestEditorFactory" })) };
        Host host;
        auto controller = XAUViewController::controllerWithDefaultGUIForAudioUnit(u.unit, host.view);
        ASSERT_TRUE(controller);
        QWidget* embedded = controller->embeddedView();
        EXPECT_EQ(!opaque, dynamic_cast<XAUWhiteView*>(embedded) != nullptr);
        EXPECT_EQ(QStringLiteral("lwTestEditor"), embeddedKind(*controller));
        if (!opaque) {
            EXPECT_EQ(QColor(Qt::white), embedded->palette().color(QPalette::Window));
            EXPECT_TRUE(embedded->autoFillBackground());
        }
        closeAndSettle(host);
    }
}

TEST(XAUViewController, GrowingEditorKeepsTheWindowTopEdge)
{
    lwtest::widgetsApp();
    // With a transparent editor the white view lies between the editor and the host view and has
    // to pass the new size on.
    for (const bool opaque : { true, false }) {
        SCOPED_TRACE(opaque);
        setUpEditor(300, 200, opaque);
        UnitScope u { lwtest::openParameterUnit('hw50', specNaming({ "lwTestEditorFactory" })) };
        Host host;
        auto controller = XAUViewController::controllerWithDefaultGUIForAudioUnit(u.unit, host.view);
        ASSERT_TRUE(controller);
        QWidget* editor = host.view->findChild<QWidget*>(QStringLiteral("lwTestEditor"));
        ASSERT_TRUE(editor);
        const QRectF before = AppKit::windowFrame(host.window.get());
        // The editor resizes itself from 200 to 230 high. Since y grows downwards, the top edge
        // has to stay and the bottom edge to move by 30.
        editor->resize(300, 230);
        QApplication::processEvents();
        const QRectF after = AppKit::windowFrame(host.window.get());
        EXPECT_EQ(before.top(), after.top());
        EXPECT_EQ(before.left(), after.left());
        EXPECT_EQ(before.bottom() + 30, after.bottom());
        EXPECT_EQ(QSize(300, 230), host.view->size());
        closeAndSettle(host);
    }
}

TEST(XAUViewController, AcceptedValueLeavesTheFieldAfterTheDelay)
{
    lwtest::widgetsApp();
    setUpEditor(300, 200, true);
    UnitScope u { lwtest::openParameterUnit('hw60', specNaming({ "lwTestEditorFactory" })) };
    Host host;
    auto controller = XAUViewController::controllerWithDefaultGUIForAudioUnit(u.unit, host.view);
    ASSERT_TRUE(controller);
    EXPECT_EQ(2u, controller->textFieldCount()); // the read-only field gets no handler
    auto* first = host.view->findChild<QLineEdit*>(QStringLiteral("field0"));
    auto* second = host.view->findChild<QLineEdit*>(QStringLiteral("field1"));
    ASSERT_TRUE(first && second);
    int ownActions = 0;
    QObject::connect(first, &QLineEdit::returnPressed, first, [&] { ++ownActions; });
    host.window->activateWindow();
    // hasFocus() can be true only in the active window, so nothing about focus can be checked
    // before this.
    ASSERT_TRUE(QTest::qWaitForWindowActive(host.window.get()));

    first->setFocus();
    QTest::keyClick(first, Qt::Key_Tab);
    EXPECT_TRUE(second->hasFocus());
    // Longer than the delay after which an accepted value gives up the focus, so a release wrongly
    // started by Tab would show by now.
    QTest::qWait(300);
    EXPECT_TRUE(second->hasFocus()) << "Tab moves on and keeps the focus";

    first->setFocus();
    QTest::keyClicks(first, QStringLiteral("0.7"));
    // Return accepts the value: the focus is still there right after the key and gone 300 ms
    // later, with the text unchanged.
    QTest::keyClick(first, Qt::Key_Return);
    EXPECT_EQ(1, ownActions);
    EXPECT_EQ(QStringLiteral("0.7"), first->text());
    EXPECT_TRUE(first->hasFocus()) << "not before the delay";
    QTest::qWait(300);
    EXPECT_FALSE(first->hasFocus());
    EXPECT_EQ(QStringLiteral("0.7"), first->text());
    closeAndSettle(host);
}

TEST(XAUViewController, ClosingTheWindowFreesTheController)
{
    lwtest::widgetsApp();
    setUpEditor(300, 200, true);
    UnitScope u { lwtest::openParameterUnit('hw70', specNaming({ "lwTestEditorFactory" })) };
    Host host;
    Host other;
    // The count covers the whole process, so the test compares with its starting value.
    const size_t live = XAUViewController::liveControllerCount();
    // Becomes null when the widget is deleted, which shows at the end that the editor is gone
    // along with the controller.
    QPointer<QWidget> editor;
    {
        // The caller's pointer ends with this block, yet the controller has to live on until its
        // own window closes.
        auto controller = XAUViewController::controllerWithDefaultGUIForAudioUnit(u.unit, host.view);
        ASSERT_TRUE(controller);
        editor = controller->embeddedView();
    }
    EXPECT_EQ(live + 1, XAUViewController::liveControllerCount()) << "the host need not hold it";
    closeAndSettle(other);
    EXPECT_EQ(live + 1, XAUViewController::liveControllerCount()) << "another window's closing";
    closeAndSettle(host);
    EXPECT_EQ(live, XAUViewController::liveControllerCount());
    EXPECT_FALSE(editor);
}

namespace
{

// A native editor of our own: a pane of a set size holding one edit field, which counts the
// accepted-text events that reach it.
struct TestNativeEditor : AUCarbonViewBase {
    // Static, because the component entry makes the instances and the tests never get hold of one.
    // size and failCreate are read when an editor is created, so they are set before the
    // controller is made.
    static inline QSize size { 300, 200 };
    static inline bool failCreate = false;
    static inline int opened = 0, closed = 0, acceptedByField = 0;
    static inline ControlRef lastView = nullptr;
    static inline ControlRef lastField = nullptr;

    TestNativeEditor() { ++opened; }
    ~TestNativeEditor() override { ++closed; }

    OSStatus createCarbonView(AudioUnit, WindowRef window, ControlRef parent, const Float32Point& at,
        const Float32Point&, ControlRef& out) override
    {
        // Gives up before any control exists, so a failure leaves nothing of the editor's own to
        // remove.
        if (failCreate)
            return -1;
        // A Rect is given as top, left, bottom, right: 300 x 200 at the origin is { 0, 0, 200, 300
        // }.
        const Rect bounds { short(at.y), short(at.x), short(at.y + size.height()),
            short(at.x + size.width()) };
        HIViewRef pane = HIViewCreateWithKind({ 'lwte', kControlKindUserPane }, &bounds);
        HIViewAddSubview(parent, pane);
        const Rect fieldBounds { 10, 10, 30, 110 };
        ControlRef field = nullptr;
        CreateEditUnicodeTextControl(window, pane, &fieldBounds, &field);
        const EventTypeSpec accepted { kEventClassTextField, kEventTextAccepted };
        InstallEventHandler(GetControlEventTarget(field), &countAccepted, 1, &accepted, nullptr, nullptr);
        // The pane is the editor's outermost control. It is handed to the caller and also kept for
        // the tests, which change its bounds to ask for another size.
        lastView = out = pane;
        lastField = field;
        return noErr;
    }

    static OSStatus countAccepted(EventHandlerCallRef, EventRef, void*)
    {
        ++acceptedByField;
        return noErr;
    }
};

constexpr ComponentDescription kTestNativeEditor { 'auvw', 'lwne', 'Lwte', 0, 0 };

ParameterUnitSpec specWithNativeEditor()
{
    static bool registered = false;
    if (!registered) {
        registered = true;
        RegisterComponentWithNames(
            &kTestNativeEditor, &AUCarbonViewEntry<TestNativeEditor>, "native editor", "");
    }
    ParameterUnitSpec spec = specNaming({});
    // The generic component stands first, so a controller that simply took the first entry would
    // be found out.
    spec.viewComponents = { { 'auvw', 'gnrc', 'vrdn', 0, 0 }, kTestNativeEditor };
    // Puts back what an earlier test may have changed. A test that wants a failure therefore sets
    // failCreate after this call.
    TestNativeEditor::size = QSize(300, 200);
    TestNativeEditor::failCreate = false;
    return spec;
}

QRect expectedChildFrame(const Host& host)
{
    // The child covers the view, shifted one pixel left and one down: with the window's content at
    // (60, 40) and the view 30 below its top, the origin is (60, 70) and the child lies at (59,
    // 71).
    const QPoint origin
        = host.window->geometry().topLeft() + host.view->mapTo(host.window.get(), QPoint(0, 0));
    return QRect(origin + QPoint(-1, 1), host.view->size());
}

// Acts for an editor that changes its own size by changing the bounds of its view. The width is
// right minus left and the height bottom minus top, so 340 x 200 at the origin is sent as { 0, 0,
// 200, 340 }.
void sendBoundsChange(ControlRef view, QSize size, QPoint origin = {})
{
    const Rect bounds { short(origin.y()), short(origin.x()), short(origin.y() + size.height()),
        short(origin.x() + size.width()) };
    SetControlBounds(view, &bounds);
    QApplication::processEvents();
}

} // namespace

TEST(XAUNativeEditor, OpensInAChildWindowOverTheViewAndFollowsItsResizeRequests)
{
    lwtest::widgetsApp();
    UnitScope u { lwtest::openParameterUnit('hn00', specWithNativeEditor()) };
    Host host;
    const QPointF topLeft = AppKit::windowFrame(host.window.get()).topLeft();
    auto controller = XAUViewController::controllerWithDefaultGUIForAudioUnit(u.unit, host.view);
    ASSERT_TRUE(controller);
    ASSERT_TRUE(controller->childWindow()) << "the generic component is skipped, ours is used";
    EXPECT_FALSE(controller->embeddedView());
    QWidget* child = controller->childWindow();
    EXPECT_EQ(host.window.get(), AppKit::parentWindowOf(child));
    EXPECT_EQ(QSize(300, 200), host.view->size());
    EXPECT_EQ(topLeft, AppKit::windowFrame(host.window.get()).topLeft());
    EXPECT_EQ(expectedChildFrame(host), child->geometry());
    EXPECT_TRUE(child->isVisible());

    // The rows build on each other. A request with either dimension 0 is dropped as a whole: {
    // 340, 0 } keeps 340 x 200, and { 0, 200 } does not shrink the width.
    struct Case {
        const char* what;
        QSize request;
        QPoint origin;
        QSize viewAfter;
    } cases[] = {
        { "40 points wider", { 340, 200 }, {}, { 340, 200 } },
        { "no width", { 0, 200 }, {}, { 340, 200 } },
        { "no height", { 340, 0 }, {}, { 340, 200 } },
        { "taller again", { 340, 230 }, {}, { 340, 230 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QRectF before = AppKit::windowFrame(host.window.get());
        const QSize viewBefore = host.view->size();
        sendBoundsChange(TestNativeEditor::lastView, c.request, c.origin);
        EXPECT_EQ(c.viewAfter, host.view->size());
        const QRectF after = AppKit::windowFrame(host.window.get());
        EXPECT_EQ(before.topLeft(), after.topLeft());
        // The window follows by the difference alone: from 300 to 340 it gets 40 wider, and a
        // dropped request adds 0.
        EXPECT_EQ(before.width() + (c.viewAfter.width() - viewBefore.width()), after.width());
        EXPECT_EQ(before.height() + (c.viewAfter.height() - viewBefore.height()), after.height());
        EXPECT_EQ(expectedChildFrame(host), child->geometry());
    }

    // A pure move of the editor changes nothing and counts as handled.
    const QSize viewBefore = host.view->size();
    // Built by hand, so that its attributes name a change of position alone while the rectangle,
    // 500 x 500 at (5, 5), differs in size too. A handler that went by the rectangle without
    // asking the attributes would resize the view.
    EventRef moved = nullptr;
    CreateEvent(nullptr, kEventClassControl, kEventControlBoundsChanged, 0, 0, &moved);
    const UInt32 positionOnly = kControlBoundsChangePositionChanged;
    const Rect elsewhere { 5, 5, 505, 505 };
    SetEventParameter(moved, kEventParamAttributes, typeUInt32, sizeof positionOnly, &positionOnly);
    SetEventParameter(moved, kEventParamCurrentBounds, typeQDRectangle, sizeof elsewhere, &elsewhere);
    EXPECT_EQ(noErr, SendEventToEventTarget(moved, GetControlEventTarget(TestNativeEditor::lastView)));
    ReleaseEvent(moved);
    EXPECT_EQ(viewBefore, host.view->size());
    closeAndSettle(host);
}

TEST(XAUNativeEditor, ChildWindowClassAndSuspensionFollowTheParentWindow)
{
    lwtest::widgetsApp();
    // The level decides the class: normal gives a document window, floating and modal panel a
    // floating one. Hiding on deactivation is carried over separately as an attribute, as the last
    // row shows with a normal window that hides.
    struct Case {
        AppKit::WindowLevel level;
        bool hidesOnDeactivate;
        WindowClass expectedClass;
    } cases[] = {
        { AppKit::WindowLevel::Normal, false, kDocumentWindowClass },
        { AppKit::WindowLevel::Floating, false, kFloatingWindowClass },
        { AppKit::WindowLevel::ModalPanel, true, kFloatingWindowClass },
        { AppKit::WindowLevel::Normal, true, kDocumentWindowClass },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.level) * 10 + c.hidesOnDeactivate);
        UnitScope u { lwtest::openParameterUnit('hn10', specWithNativeEditor()) };
        Host host;
        AppKit::setWindowLevel(host.window.get(), c.level);
        AppKit::setHidesOnDeactivate(host.window.get(), c.hidesOnDeactivate);
        // Qt hides a window whose flags are changed, and a hidden host takes its child later than
        // a visible one, so the window is shown again before the controller is made.
        host.window->show();
        QApplication::processEvents();
        auto controller = XAUViewController::controllerWithDefaultGUIForAudioUnit(u.unit, host.view);
        ASSERT_TRUE(controller && controller->carbonWindow());
        WindowClass windowClass = 0;
        WindowAttributes attributes = 0;
        GetWindowClass(controller->carbonWindow(), &windowClass);
        GetWindowAttributes(controller->carbonWindow(), &attributes);
        EXPECT_EQ(c.expectedClass, windowClass);
        EXPECT_EQ(c.hidesOnDeactivate, bool(attributes & kWindowHideOnSuspendAttribute));
        EXPECT_EQ(c.expectedClass == kFloatingWindowClass,
            controller->childWindow()->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        closeAndSettle(host);
    }
}

TEST(XAUNativeEditor, SheetsMiniaturisingAndMovesOfTheHostWindow)
{
    lwtest::widgetsApp();
    UnitScope u { lwtest::openParameterUnit('hn20', specWithNativeEditor()) };
    Host host;
    auto controller = XAUViewController::controllerWithDefaultGUIForAudioUnit(u.unit, host.view);
    ASSERT_TRUE(controller && controller->childWindow());
    QWidget* child = controller->childWindow();
    // Posting the notifications directly stands in for a real sheet or a miniaturised window. The
    // child is checked with no events run in between, so the controller has to react during the
    // post itself.
    auto& center = Foundation::NotificationCenter::defaultCenter();
    const struct {
        QString begin, end;
    } pairs[] = {
        { AppKit::NSWindowWillBeginSheetNotification, AppKit::NSWindowDidEndSheetNotification },
        { AppKit::NSWindowWillMiniaturizeNotification, AppKit::NSWindowDidDeminiaturizeNotification },
    };
    for (const auto& pair : pairs) {
        SCOPED_TRACE(pair.begin.toStdString());
        center.postNotificationName(pair.begin, host.window.get());
        EXPECT_FALSE(child->isVisible());
        center.postNotificationName(pair.end, host.window.get());
        EXPECT_TRUE(child->isVisible());
        // An end without its beginning leaves the child as it is.
        child->hide();
        // The child was hidden by someone else here, so showing it again is not the controller's
        // business.
        center.postNotificationName(pair.end, host.window.get());
        EXPECT_FALSE(child->isVisible());
        child->show();
    }

    const QPoint before = child->pos();
    host.window->move(host.window->pos() + QPoint(25, 15));
    QApplication::processEvents();
    EXPECT_EQ(before + QPoint(25, 15), child->pos()) << "the host window carries its child";
    closeAndSettle(host);
}

TEST(XAUNativeEditor, AHiddenHostWindowTakesItsChildAtItsFirstUpdate)
{
    lwtest::widgetsApp();
    UnitScope u { lwtest::openParameterUnit('hn30', specWithNativeEditor()) };
    Host host;
    // Hidden before the controller is made, so the child exists for a while without a parent
    // window.
    host.window->hide();
    QApplication::processEvents();
    auto controller = XAUViewController::controllerWithDefaultGUIForAudioUnit(u.unit, host.view);
    ASSERT_TRUE(controller && controller->childWindow());
    EXPECT_FALSE(AppKit::parentWindowOf(controller->childWindow()));
    // Moved while hidden, so a position worked out when the controller was made would now be 40
    // pixels off.
    host.window->move(host.window->pos() + QPoint(40, 0));
    host.window->show();
    QApplication::processEvents();
    EXPECT_EQ(host.window.get(), AppKit::parentWindowOf(controller->childWindow()));
    EXPECT_EQ(expectedChildFrame(host), controller->childWindow()->geometry());
    closeAndSettle(host);
}

TEST(XAUNativeEditor, UnconsumedKeysReachTheMainWindowAndAcceptedTextLeavesTheField)
{
    lwtest::widgetsApp();
    UnitScope u { lwtest::openParameterUnit('hn40', specWithNativeEditor()) };
    Host host;
    // Gives the host window a focus widget of its own that can take a forwarded key.
    auto* hostField = new QLineEdit(host.view->parentWidget());
    host.view->parentWidget()->layout()->addWidget(hostField);
    hostField->setFocus();
    auto controller = XAUViewController::controllerWithDefaultGUIForAudioUnit(u.unit, host.view);
    ASSERT_TRUE(controller && controller->childWindow());
    QWidget* child = controller->childWindow();
    QLineEdit* field = HIViewGetEditField(TestNativeEditor::lastField);
    ASSERT_TRUE(field);

    struct Seen {
        QString text;
        quint32 code = 0;
        Qt::KeyboardModifiers modifiers;
        int count = 0;
    } seen;
    // Installed on the application, it sees events for all widgets and keeps the key presses of
    // the host window. One key may be counted more than once, as Qt offers an ignored key to the
    // parent widgets, so the count serves for comparison and not as a number of keys.
    struct Recorder : QObject {
        Seen* seen;
        QWidget* window;
        bool eventFilter(QObject* receiver, QEvent* e) override
        {
            auto* widget = qobject_cast<QWidget*>(receiver);
            if (e->type() == QEvent::KeyPress && widget && widget->window() == window) {
                auto* k = static_cast<QKeyEvent*>(e);
                *seen = { k->text(), k->nativeScanCode(), k->modifiers(), seen->count + 1 };
            }
            return false;
        }
    } recorder;
    recorder.seen = &seen;
    recorder.window = host.window.get();
    qApp->installEventFilter(&recorder);

    // A key no widget of the editor takes, with its X key code (38 and 0 alike).
    for (const quint32 code : { 38u, 0u }) {
        SCOPED_TRACE(code);
        // The key code travels as the native scan code; 0 is tried as well because it must be
        // passed on like another code and not be taken for a missing one.
        QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::ShiftModifier, code, 0, 0, QStringLiteral("A"));
        QApplication::sendEvent(child, &key);
        EXPECT_TRUE(key.isAccepted());
        EXPECT_EQ(QStringLiteral("A"), seen.text);
        EXPECT_EQ(code, seen.code);
        EXPECT_EQ(Qt::ShiftModifier, seen.modifiers);
    }
    const int forwarded = seen.count;

    // Text typed into the editor's field stays there; accepting it clears the editor's focus and
    // the field still gets the event.
    child->show();
    field->setFocus();
    QTest::keyClicks(field, QStringLiteral("0.25"));
    const int acceptedBefore = TestNativeEditor::acceptedByField;
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(QStringLiteral("0.25"), field->text());
    EXPECT_EQ(acceptedBefore + 1, TestNativeEditor::acceptedByField);
    EXPECT_EQ(nullptr, child->focusWidget());
    EXPECT_EQ(forwarded, seen.count) << "nothing typed into the field reached the host";
    closeAndSettle(host);
}

TEST(XAUNativeEditor, FailuresAndTheHostWindowsCloseLeaveNothingBehind)
{
    lwtest::widgetsApp();
    // Both counts run over the whole process and are compared with their values from here.
    const size_t windows = HIWindowLiveCount();
    const size_t controllers = XAUViewController::liveControllerCount();
    {
        SCOPED_TRACE("the editor cannot be made: the generic view instead");
        UnitScope u { lwtest::openParameterUnit('hn50', specWithNativeEditor()) };
        // After specWithNativeEditor(), which resets the flag, and before the controller, which
        // makes the editor.
        TestNativeEditor::failCreate = true;
        Host host;
        auto controller = XAUViewController::controllerWithDefaultGUIForAudioUnit(u.unit, host.view);
        ASSERT_TRUE(controller);
        EXPECT_FALSE(controller->childWindow());
        EXPECT_EQ(QStringLiteral("generic"), embeddedKind(*controller));
        // No window and no open instance may remain from the attempt, even while the controller
        // lives on with the generic view.
        EXPECT_EQ(windows, HIWindowLiveCount());
        EXPECT_EQ(TestNativeEditor::opened, TestNativeEditor::closed);
        closeAndSettle(host);
    }
    {
        SCOPED_TRACE("closing the host window");
        UnitScope u { lwtest::openParameterUnit('hn51', specWithNativeEditor()) };
        Host host;
        QPointer<QWidget> child;
        {
            auto controller = XAUViewController::controllerWithDefaultGUIForAudioUnit(u.unit, host.view);
            ASSERT_TRUE(controller);
            child = controller->childWindow();
        }
        EXPECT_EQ(windows + 1, HIWindowLiveCount());
        EXPECT_EQ(TestNativeEditor::opened, TestNativeEditor::closed + 1);
        closeAndSettle(host);
        QApplication::processEvents(); // the window's widget goes on the next turn
        // processEvents() leaves deleteLater() requests undone when no event loop is running, so
        // they are carried out explicitly.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(windows, HIWindowLiveCount());
        EXPECT_EQ(TestNativeEditor::opened, TestNativeEditor::closed);
        EXPECT_FALSE(child);
    }
    EXPECT_EQ(controllers, XAUViewController::liveControllerCount());
}
