// The encoder settings panels as a user sees them on a virtual X display (the panels in a child
// process, this executable again, on xcb): each panel's window maps; on every tab its labels,
// menus, fields and check boxes show whole, inside the window and over no other control; a click
// on a check box, sent through the display server, flips it on the screen and in the panel's
// settings (but for the AAC panel's audio box, which the settings never read: audio is always
// exported).

#include "AC3Settings.h"
#include "MP3Settings.h"
#include "MP4Settings.h"

#include <Tessakit/DEZedControls.h>

#include <TestScratch.h>
#include <TestSkips.h>
#include <VirtualDisplay.h>
#include <WidgetsTestApp.h>

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QScreen>
#include <QSlider>
#include <QStringList>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QTabBar>
#include <QTabWidget>
#include <QWindow>

#include <cstdlib>
#include <string>
#include <vector>

namespace
{

constexpr const char* kChildVariable = "LW_ENCODER_SETTINGS_DISPLAY_CHILD";

TEST(EncoderSettingsDisplay, ThePanelsShowWholeAndTakeClicksOnAScreen)
{
    lwtest::VirtualDisplay display;
    const QString why = display.start(QStringLiteral("1024x768x24"));
    if (!why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    const lwtest::ScratchDir scratch;
    const auto child = display.runTestsInChild(
        scratch.path(), kChildVariable, QStringLiteral("EncoderSettingsOnScreen.*"));
    EXPECT_EQ(child.exitCode, 0) << child.output;
    EXPECT_NE(child.output.find("[  PASSED  ] 3 tests"), std::string::npos) << child.output;
}

class EncoderSettingsOnScreen : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        if (!std::getenv(kChildVariable))
            return;
        qputenv("QT_QPA_PLATFORM", "xcb");
        lwtest::widgetsApp();
    }
    void SetUp() override
    {
        if (!std::getenv(kChildVariable))
            LW_DESIGN_SKIP() << "runs in the child process of ThePanelsShowWholeAndTakeClicksOnAScreen";
    }

    // The panel's view alone in a window at the screen's corner, mapped.
    static void showAlone(QWidget& view)
    {
        view.setWindowTitle(QStringLiteral("Encoder settings"));
        view.adjustSize();
        view.move(0, 0);
        view.show();
        ASSERT_TRUE(
            lwtest::spinUntil([&] { return view.windowHandle() && view.windowHandle()->isExposed(); }, 20000))
            << "the window maps";
        const QRect screen = view.screen()->geometry();
        EXPECT_TRUE(screen.contains(view.frameGeometry())) << "the window fits the screen";
    }

    // The controls a user reads or works on that show now: not the parts of a tab bar, a menu
    // or a field's own inner widgets.
    static std::vector<QWidget*> shownControls(QWidget& window)
    {
        std::vector<QWidget*> controls;
        for (QWidget* widget : window.findChildren<QWidget*>()) {
            const bool control = qobject_cast<QLabel*>(widget) || qobject_cast<QAbstractButton*>(widget)
                || qobject_cast<QComboBox*>(widget) || qobject_cast<QLineEdit*>(widget)
                || qobject_cast<QAbstractSpinBox*>(widget) || qobject_cast<QSlider*>(widget);
            if (!control || !widget->isVisible())
                continue;
            bool inner = false;
            for (QWidget* up = widget->parentWidget(); up && up != &window; up = up->parentWidget())
                inner = inner || qobject_cast<QTabBar*>(up) || qobject_cast<QComboBox*>(up)
                    || qobject_cast<QAbstractSpinBox*>(up);
            if (!inner)
                controls.push_back(widget);
        }
        return controls;
    }

    // The width the text a control shows needs; 0 for one without text.
    static int neededTextWidth(QWidget* control, int* available)
    {
        if (auto* label = qobject_cast<QLabel*>(control);
            label && !label->wordWrap() && label->pixmap().isNull()) {
            *available = label->contentsRect().width();
            return label->fontMetrics().horizontalAdvance(label->text());
        }
        if (auto* menu = qobject_cast<QComboBox*>(control); menu && !menu->currentText().isEmpty()) {
            QStyleOptionComboBox option;
            option.initFrom(menu);
            option.editable = menu->isEditable();
            *available
                = menu->style()
                      ->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, menu)
                      .width();
            return menu->fontMetrics().horizontalAdvance(menu->currentText());
        }
        return 0;
    }

    // Each shown control lies inside the window, is as large as it asks to be, shows its text
    // uncut and covers no other.
    static void expectWholeAndApart(QWidget& window)
    {
        const std::vector<QWidget*> controls = shownControls(window);
        EXPECT_GE(controls.size(), 4u) << "the page has its controls";
        const QRect inside = window.rect();
        for (QWidget* control : controls) {
            SCOPED_TRACE(control->objectName().toStdString());
            const QRect frame(control->mapTo(&window, QPoint(0, 0)), control->size());
            EXPECT_TRUE(inside.contains(frame)) << "outside the window";
            const QSize wanted = control->minimumSizeHint();
            EXPECT_GE(control->width(), wanted.width()) << "narrower than its content";
            EXPECT_GE(control->height(), wanted.height()) << "lower than its content";
            int available = 0;
            if (const int needed = neededTextWidth(control, &available); needed > 0) {
                EXPECT_GE(available, needed) << "its text is cut";
            }
        }
        for (size_t a = 0; a < controls.size(); ++a)
            for (size_t b = a + 1; b < controls.size(); ++b) {
                if (controls[a]->isAncestorOf(controls[b]) || controls[b]->isAncestorOf(controls[a]))
                    continue;
                const QRect one(controls[a]->mapTo(&window, QPoint(0, 0)), controls[a]->size());
                const QRect other(controls[b]->mapTo(&window, QPoint(0, 0)), controls[b]->size());
                EXPECT_FALSE(one.intersects(other)) << controls[a]->objectName().toStdString() << " covers "
                                                    << controls[b]->objectName().toStdString();
            }
    }

    // What the screen shows of a widget.
    static QImage onScreen(QWidget& widget)
    {
        const QPoint origin = widget.mapToGlobal(QPoint(0, 0));
        return widget.screen()
            ->grabWindow(0, origin.x(), origin.y(), widget.width(), widget.height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    }

    // A left click at a screen point, through the display server as a user's.
    static void clickOnScreen(QPoint at)
    {
        QProcess tool;
        tool.start(QStringLiteral("xdotool"),
            { QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
                QStringLiteral("click"), QStringLiteral("1") });
        ASSERT_TRUE(tool.waitForFinished(20000));
        ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
    }

    // Clicks every enabled check box of the page in the middle of its box; each flips on the
    // screen and in the settings the panel gives back, but for the boxes named unread, whose
    // click leaves the settings as they were.
    template <class Panel>
    static void expectCheckBoxesTakeClicks(Panel& panel, QWidget& window, const QStringList& unread)
    {
        for (QWidget* control : shownControls(window)) {
            auto* box = dynamic_cast<DEZedButton*>(control);
            if (!box || !box->isEnabled())
                continue;
            SCOPED_TRACE(box->objectName().toStdString());
            ASSERT_TRUE(lwtest::spinUntil([&] { return !onScreen(*box).isNull(); }, 10000));
            QImage before;
            ASSERT_TRUE(lwtest::spinUntil(
                [&] {
                    before = onScreen(*box);
                    return before == onScreen(*box);
                },
                20000))
                << "the box settles";
            const bool wasChecked = box->isChecked();
            const QVariantMap settingsBefore = panel.settings();
            QStyleOptionButton option;
            option.initFrom(box);
            const QRect indicator = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
            clickOnScreen(box->mapToGlobal(indicator.center()));
            EXPECT_TRUE(lwtest::spinUntil([&] { return box->isChecked() != wasChecked; }, 20000))
                << "the click reaches the box";
            if (unread.contains(box->objectName())) {
                EXPECT_EQ(panel.settings(), settingsBefore) << "the settings do not read the box";
            } else {
                EXPECT_NE(panel.settings(), settingsBefore) << "the settings follow the box";
            }
            EXPECT_TRUE(lwtest::spinUntil([&] { return onScreen(*box) != before; }, 20000))
                << "the box changes on the screen";
        }
    }

    // The whole check of one panel, tab by tab where it has tabs.
    template <class Panel> static void checkPanel(const QStringList& unreadBoxes = {})
    {
        const auto panel = Panel::create();
        DEZedView* view = panel->view();
        ASSERT_NE(view, nullptr) << "the form loads";
        showAlone(*view);
        if (::testing::Test::HasFatalFailure())
            return;
        const QList<QTabWidget*> tabs = view->findChildren<QTabWidget*>();
        ASSERT_LE(tabs.size(), 1);
        const int pages = tabs.isEmpty() ? 1 : tabs.front()->count();
        for (int page = 0; page < pages; ++page) {
            SCOPED_TRACE("tab " + std::to_string(page));
            if (!tabs.isEmpty()) {
                tabs.front()->setCurrentIndex(page);
                ASSERT_TRUE(
                    lwtest::spinUntil([&] { return tabs.front()->currentWidget()->isVisible(); }, 10000));
            }
            expectWholeAndApart(*view);
            expectCheckBoxesTakeClicks(*panel, *view, unreadBoxes);
        }
        view->hide();
    }
};

TEST_F(EncoderSettingsOnScreen, MP3Panel)
{
    checkPanel<MP3Settings>();
}

TEST_F(EncoderSettingsOnScreen, AACPanel)
{
    checkPanel<MP4Settings>({ QStringLiteral("m_audioActive") });
}

TEST_F(EncoderSettingsOnScreen, AC3Panel)
{
    checkPanel<AC3Settings>();
}

} // namespace
