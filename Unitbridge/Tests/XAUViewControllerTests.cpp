// Editor hosting with test units: which editor a unit gets, how the host window is sized to it
// and follows it, the edit fields' focus, and the controller's end with its window.

#include "XAUViewController.h"

#include <AppKit/Screen.h>
#include <AppKit/Window.h>
#include <CoreAudioKit/AUGenericView.h>
#include <CoreFoundation/CFURL.h>

#include <TestParameterUnit.h>
#include <WidgetsTestApp.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include <dlfcn.h>

#include <memory>

namespace
{

using lwtest::ParameterUnitSpec;

constexpr UInt32 kRW = kAudioUnitParameterFlag_IsReadable | kAudioUnitParameterFlag_IsWritable;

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
    ParameterUnitSpec spec;
    spec.parameters = { { "Gain", kAudioUnitParameterUnit_Generic, 0, 1, 0.5f, kRW, {} } };
    if (!factories.empty())
        spec.cocoaView = lwtest::cocoaViewProperty(editorsURL(), factories);
    return spec;
}

// The host: a window whose central view receives the editor, below a strip of the host's own.
struct Host {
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

struct UnitScope {
    AudioUnit unit;
    ~UnitScope() { CloseComponent(unit); }
};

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
    ParameterUnitSpec tooMany = specNaming(std::vector<const char*>(33, "lwTestEditorFactory"));
    ParameterUnitSpec locationOnly = specNaming({});
    locationOnly.cocoaView = lwtest::cocoaViewProperty(editorsURL(), {});
    ParameterUnitSpec noLocation = specNaming({ "lwTestEditorFactory" });
    std::memset(noLocation.cocoaView.data(), 0, 8);
    struct Case {
        const char* what;
        ParameterUnitSpec spec;
        QString expected;
    } cases[] = {
        { "missing, then another version, then a good factory",
            specNaming({ "lwMissingFactory", "lwOldEditorFactory", "lwTestEditorFactory" }),
            QStringLiteral("lwTestEditor") },
        { "a factory without an editor falls through", specNaming({ "lwNoViewFactory", "lwTestEditorFactory" }),
            QStringLiteral("lwTestEditor") },
        { "an absent name is skipped", specNaming({ nullptr, "lwTestEditorFactory" }), QStringLiteral("lwTestEditor") },
        { "no factory makes one", specNaming({ "lwNoViewFactory", "lwOldEditorFactory" }), QStringLiteral("generic") },
        { "no editor property", specNaming({}), QStringLiteral("generic") },
        { "only the generic view component", genericViewOnly, QStringLiteral("generic") },
        { "33 names", tooMany, QStringLiteral("generic") },
        { "a location and no name", locationOnly, QStringLiteral("generic") },
        { "no location", noLocation, QStringLiteral("generic") },
    };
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
        EXPECT_EQ(host.view->size(), controller->embeddedView()->size());
        closeAndSettle(host);
    }
}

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
    ASSERT_TRUE(QTest::qWaitForWindowActive(host.window.get()));

    first->setFocus();
    QTest::keyClick(first, Qt::Key_Tab);
    EXPECT_TRUE(second->hasFocus());
    QTest::qWait(300);
    EXPECT_TRUE(second->hasFocus()) << "Tab moves on and keeps the focus";

    first->setFocus();
    QTest::keyClicks(first, QStringLiteral("0.7"));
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
    const size_t live = XAUViewController::liveControllerCount();
    QPointer<QWidget> editor;
    {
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
