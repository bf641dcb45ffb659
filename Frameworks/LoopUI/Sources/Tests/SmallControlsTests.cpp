// The image-and-text cell, the double-clickable slider, the switchable heartbeat, the field that
// forces Latin input, the colour view and the directory table's keys.

#include "ColorView.h"
#include "DirectoryTableView.h"
#include "DoubleClickableProSlider.h"
#include "ImageAndTextCell.h"
#include "LoopProgressIndicator.h"
#include "RomanProTextField.h"

#include <WidgetsTestApp.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QPainter>
#include <QTest>
#include <QVBoxLayout>

namespace
{
// Every test in these files' small controls calls this first, because Qt widgets cannot be made
// without an application object.
QApplication& app()
{
    return lwtest::widgetsApp();
}

// The rows of the image's opaque pixels.
std::pair<int, int> opaqueRows(const QImage& image, int columns)
{
    // Both stay -1 when no opaque pixel is found. The caller must keep columns within the image's
    // width.
    int top = -1, bottom = -1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < columns; ++x)
            if (image.pixelColor(x, y).alpha() > 0) {
                // Rows are scanned from the top down, so the first hit fixes the top and each
                // later hit moves the bottom.
                if (top < 0)
                    top = y;
                bottom = y;
            }
    return { top, bottom };
}
} // namespace

TEST(ImageAndTextCell, IconFollowsTheRowHeightWithSixteenPointsInSmallRows)
{
    app();
    QImage icon(32, 32, QImage::Format_ARGB32);
    icon.fill(Qt::blue);
    auto cell = std::make_shared<ImageAndTextCell>();
    cell->setImage(icon);
    cell->setStringValue(QStringLiteral("Bass.aif"));
    struct Case {
        int rowHeight;
        // The icon stands on the row's lower edge: for a row 12 high that edge is at 5 + 12 = 17,
        // and 17 - 16 puts the icon's top at 1.
        int iconTop, iconHeight; // in a canvas 50 points high, the row at y = 5
    } cases[]
        = { { 16, 5, 16 }, { 40, 5, 40 }, { 12, 1, 16 } }; // under 16 points it stands taller than the row
    for (const Case& c : cases) {
        QImage canvas(200, 50, QImage::Format_ARGB32);
        canvas.fill(Qt::transparent);
        QPainter painter(&canvas);
        cell->drawWithFrame(painter, QRectF(0, 5, 200, c.rowHeight), nullptr);
        painter.end();
        // The scan covers the 3-point gap and the square icon only, 19 columns for a 16-point
        // icon, so that the text beside it is not measured.
        const auto [top, bottom] = opaqueRows(canvas, 3 + c.iconHeight);
        EXPECT_EQ(top, c.iconTop) << c.rowHeight;
        EXPECT_EQ(bottom - top + 1, c.iconHeight) << c.rowHeight;
        // The row's last pixel line is sampled because the icon reaches it at every height; for
        // the 12-point row that is y = 16.
        EXPECT_EQ(canvas.pixelColor(2, 5 + c.rowHeight - 1).alpha(), 0) << "3 points before the icon";
        EXPECT_EQ(canvas.pixelColor(3, 5 + c.rowHeight - 1), QColor(Qt::blue)) << c.rowHeight;
    }
    // This frame keeps the image's own 32 points instead of following the row: x is 10 + 3 = 13,
    // and y is (40 - 32) / 2 = 4.
    EXPECT_EQ(cell->imageFrameForCellFrame(QRectF(10, 0, 100, 40)), QRectF(13, 4, 32, 32));
    // The 3-point gap plus the image's 32 points.
    EXPECT_DOUBLE_EQ(cell->nonTextWidth(), 35.0);
    // The cast fails if copying yields only the base cell, and the checks below make sure the
    // image and text came along.
    auto copy = std::dynamic_pointer_cast<ImageAndTextCell>(cell->copy());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->image(), icon);
    EXPECT_EQ(copy->stringValue(), QStringLiteral("Bass.aif"));
    AppKit::TextFieldCell plain(QStringLiteral("Bass.aif"));
    EXPECT_DOUBLE_EQ(copy->cellSize().width(), plain.cellSize().width() + 35.0);
    // Without an image the cell reserves no room, not even the gap.
    ImageAndTextCell bare;
    EXPECT_TRUE(bare.imageFrameForCellFrame(QRectF(0, 0, 10, 10)).isEmpty());
    EXPECT_DOUBLE_EQ(bare.nonTextWidth(), 0.0);
}

namespace
{
// Actions and touches go into one list, so a test can compare their order as well as their
// content. The slider pointer must be set before the first action, which dereferences it.
struct SliderTarget : AppKit::ActionTarget, SliderTouchTarget {
    QStringList calls;
    DEZedSlider* slider = nullptr;
    void performAction(const QString& selector, void*) override
    {
        // The value is read at the moment of the call, so the entry "tempo: 120" shows that the
        // slider had already jumped when it sent the action.
        calls << selector + QStringLiteral(" %1").arg(slider->doubleValue());
    }
    void sliderTouched(const QString& action, bool touched) override
    {
        calls << QStringLiteral("touched %1 %2")
                     .arg(action, touched ? QStringLiteral("YES") : QStringLiteral("NO"));
    }
};
} // namespace

TEST(DoubleClickableProSlider, DoubleClickJumpsToTheDefaultBetweenTouches)
{
    app();
    struct Case {
        bool hasDefault;
        bool enabled;
        QStringList calls;
        double value;
    } cases[] = {
        { true, true,
            { QStringLiteral("touched tempo: YES"), QStringLiteral("tempo: 120"),
                QStringLiteral("touched tempo: NO") },
            120 },
        // Without a default (or disabled) a double-click is an ordinary press: touched until the release.
        { false, true, { QStringLiteral("touched tempo: YES"), QStringLiteral("touched tempo: NO") }, 90 },
    };
    for (const Case& c : cases) {
        DoubleClickableProSlider slider;
        SliderTarget target;
        target.slider = &slider;
        slider.resize(200, 20);
        slider.setMinValue(40);
        slider.setMaxValue(240);
        // 90 lies a quarter of the way along the range, (90 - 40) / 200 = 0.25, which is why the
        // press below lands at x = 50 of the 200-pixel slider.
        slider.setDoubleValue(90);
        slider.setTarget(&target);
        slider.setAction(QStringLiteral("tempo:"));
        if (c.hasDefault)
            slider.setDefaultValue(120);
        slider.setEnabled(c.enabled);
        // A press on the knob does not move it.
        const int knobX = static_cast<int>(200 * 0.25);
        // The double-click event is sent alone, without an ordinary first click, so that the list
        // holds only what it causes.
        QMouseEvent press(QEvent::MouseButtonDblClick, QPointF(knobX, 10), QPointF(knobX, 10), Qt::LeftButton,
            Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&slider, &press);
        // With a default the release must not add a second end of touch; without one, a touch must
        // be ended exactly once.
        QTest::mouseRelease(&slider, Qt::LeftButton, {}, QPoint(knobX, 10));
        EXPECT_EQ(target.calls, c.calls) << c.hasDefault;
        EXPECT_DOUBLE_EQ(slider.doubleValue(), c.value) << c.hasDefault;
        EXPECT_EQ(slider.hasDefaultValue(), c.hasDefault);
    }
}

TEST(LoopProgressIndicator, NoAnimationStepsWhileTheHeartbeatIsOff)
{
    app();
    LoopProgressIndicator bar;
    bar.setIndeterminate(true);
    bar.setHeartBeatEnabled(false);
    bar.heartBeat(nullptr);
    bar.setAnimationDelay(0.01);
    bar.startAnimation();
    // Waiting runs the event loop, giving any animation timer a chance to fire and be noticed.
    QTest::qWait(50);
    EXPECT_EQ(bar.animationStep(), 0);
    bar.setHeartBeatEnabled(true);
    bar.heartBeat(nullptr);
    // No events are processed since the heartbeat was switched on, so the single step comes from
    // the direct call above.
    EXPECT_EQ(bar.animationStep(), 1);
    bar.stopAnimation();
}

TEST(RomanProTextField, InputMethodIsOffWhileEditingAndAcrossTab)
{
    app();
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* first = new RomanProTextField;
    auto* second = new RomanProTextField;
    auto* plain = new QLineEdit;
    layout->addWidget(first);
    layout->addWidget(second);
    layout->addWidget(plain);
    window.show();
    // Keyboard focus takes effect only in the active window, hence the fatal check that follows.
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // Focus starts in the plain field, so neither Latin-only field is being edited when the
    // starting state is checked.
    plain->setFocus(Qt::OtherFocusReason);
    QTest::qWait(10);
    ASSERT_TRUE(first->testAttribute(Qt::WA_InputMethodEnabled));
    // The two flags are static, shared by all fields of the class, so they must be clear before
    // the first field takes focus.
    ASSERT_FALSE(RomanProTextField::isSwitchedFlagSet());

    first->setFocus(Qt::MouseFocusReason);
    QApplication::processEvents();
    EXPECT_FALSE(first->testAttribute(Qt::WA_InputMethodEnabled));
    EXPECT_TRUE(first->inputMethodHints() & Qt::ImhLatinOnly);
    EXPECT_TRUE(RomanProTextField::isEditingFlagSet());

    QTest::keyClick(first, Qt::Key_Tab); // straight into the second field
    // Gives work put off until after the focus change time to run.
    QTest::qWait(10);
    ASSERT_TRUE(second->hasFocus());
    EXPECT_FALSE(second->testAttribute(Qt::WA_InputMethodEnabled));
    // The first field's end of editing must not undo the switch, as the second field has already
    // taken over.
    EXPECT_TRUE(RomanProTextField::isSwitchedFlagSet());

    plain->setFocus(Qt::TabFocusReason);
    QTest::qWait(10);
    // Leaving for a plain field restores both fields, including the first, which lost focus
    // earlier, and clears the shared flags.
    EXPECT_TRUE(first->testAttribute(Qt::WA_InputMethodEnabled));
    EXPECT_TRUE(second->testAttribute(Qt::WA_InputMethodEnabled));
    EXPECT_FALSE(second->inputMethodHints() & Qt::ImhLatinOnly);
    EXPECT_FALSE(RomanProTextField::isEditingFlagSet());
    EXPECT_FALSE(RomanProTextField::isSwitchedFlagSet());
}

TEST(ColorView, FillsWithItsColourAndIsOpaqueOnlyWhenTheColourIs)
{
    app();
    ColorView view;
    view.resize(10, 10);
    view.setColor(QColor(10, 20, 30));
    EXPECT_TRUE(view.isOpaque());
    // Grabbing renders the widget into a pixmap, so the view need not be shown.
    const QImage image = view.grab().toImage();
    EXPECT_EQ(image.pixelColor(5, 5), QColor(10, 20, 30));
    view.setColor(QColor(10, 20, 30, 128));
    // An alpha of 128 out of 255 lets what lies behind show through, so the view may not claim to
    // cover it.
    EXPECT_FALSE(view.isOpaque());
}

namespace
{
// Serves as both data source and delegate. With 30 rows the valid indexes are 0 to 29, and each
// request to open a row is logged with its double-click flag.
struct Files : AppKit::TableDataSource, AppKit::TableDelegate, DirectoryTableViewDelegate {
    std::vector<std::pair<int, bool>> opened;
    int numberOfRowsInTableView(AppKit::TableView*) override { return 30; }
    QVariant objectValueForTableColumn(AppKit::TableView*, AppKit::TableColumn*, int row) override
    {
        return QStringLiteral("File %1").arg(row);
    }
    void openRow(int row, bool wasDoubleClicked) override { opened.emplace_back(row, wasDoubleClicked); }
};

// Only the type and the character are filled in; the other fields keep their defaults.
AppKit::Event key(char16_t character)
{
    AppKit::Event event;
    event.type = AppKit::EventType::KeyDown;
    event.characters = QString(QChar(character));
    return event;
}
} // namespace

TEST(DirectoryTableView, KeysMoveTheSelectionScrollAndOpen)
{
    app();
    Files files;
    DirectoryTableView table;
    table.addTableColumn(std::make_shared<AppKit::TableColumn>(QStringLiteral("name")));
    table.setDataSource(&files);
    table.setDelegate(&files);
    table.resize(200, 100);
    table.show();
    using namespace AppKit;
    // Either arrow selects row 0 when nothing is selected, and at the first or last row it keeps
    // the selection but still scrolls to it. Home and End scroll without selecting. Return and
    // Enter open the selected row with a double-click flag of false, and do nothing without a
    // selection.
    struct Case {
        int selectedBefore; // -1: none
        char16_t key;
        int selectedAfter;
        int scrolledRow; // -1: no scrolling asked
        std::vector<std::pair<int, bool>> opened;
    } cases[] = {
        { -1, UpArrowFunctionKey, 0, 0, {} },
        { 5, UpArrowFunctionKey, 4, 4, {} },
        { 0, UpArrowFunctionKey, 0, 0, {} },
        { -1, DownArrowFunctionKey, 0, 0, {} },
        { 5, DownArrowFunctionKey, 6, 6, {} },
        { 29, DownArrowFunctionKey, 29, 29, {} },
        { 5, HomeFunctionKey, 5, 0, {} },
        { 5, EndFunctionKey, 5, 29, {} },
        { 7, CarriageReturnCharacter, 7, 7, { { 7, false } } },
        { 8, EnterCharacter, 8, 8, { { 8, false } } },
        { -1, CarriageReturnCharacter, -1, -1, {} },
    };
    for (const Case& c : cases) {
        // One table serves all cases, so the previous case's selection is removed first.
        table.deselectAll();
        if (c.selectedBefore >= 0)
            table.selectRow(c.selectedBefore);
        // Resets the recorded rectangle after the selection is set up, so that anything but a null
        // one comes from the key.
        table.scrollRectToVisible(QRect());
        files.opened.clear();
        table.keyDown(key(c.key));
        EXPECT_EQ(table.selectedRow(), c.selectedAfter) << c.selectedBefore << " " << int(c.key);
        EXPECT_EQ(files.opened, c.opened) << c.selectedBefore << " " << int(c.key);
        if (c.scrolledRow < 0) {
            EXPECT_TRUE(table.lastScrolledRect().isNull());
        } else {
            const QRect cell = table.frameOfCellAtColumn(0, c.scrolledRow);
            // The rectangle asked for is one pixel wide at the cell's left edge and as high as the
            // row, which brings the row into view without needing the cell's full width.
            EXPECT_EQ(table.lastScrolledRect(), QRect(cell.topLeft(), QSize(1, cell.height())))
                << c.selectedBefore << " " << int(c.key);
        }
    }

    // A double-click opens the row it selected.
    files.opened.clear();
    const QRect third = table.frameOfCellAtColumn(0, 2);
    QTest::mouseDClick(table.viewport(), Qt::LeftButton, {}, third.center());
    EXPECT_EQ(table.selectedRow(), 2);
    EXPECT_EQ(files.opened, (std::vector<std::pair<int, bool>> { { 2, true } }));

    // Other keys go to the base class; a key without characters does nothing.
    table.keyDown(AppKit::Event { AppKit::EventType::KeyDown, QString(), 0, 0, {} });
    // The selection left by the double-click must survive an event whose character string is
    // empty.
    EXPECT_EQ(table.selectedRow(), 2);
}
