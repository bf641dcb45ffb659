// The professional open and save panel on the offscreen platform: the buttons, the message, the
// save pane's rows and accessory box, the vertical stacking and collapsed size, the window's
// limits, and what the panel answers when the user chooses. Frames are bottom-left, as the
// panel's metrics are.

#include "DEZedNavView.h"
#include "DEZedSavePaneContainers.h"
#include "DEZedSavePanel.h"
#include "ProSystemPanels.h"

#include <Tessakit/DEZedAppearance.h>
#include <Tessakit/DEZedApplication.h>
#include <Tessakit/DEZedBox.h>

#include <AppKit/PanelFactory.h>

#include <MediaManager.h>

#include "ItemViewRows.h"
#include "TestScratch.h"
#include "WidgetsTestApp.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QColumnView>
#include <QCoreApplication>
#include <QFileSystemModel>
#include <QLabel>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QTest>
#include <QTimer>

#include <cmath>
#include <fstream>

namespace
{

// Drives real save and open panels on Qt widgets and checks the geometry, limits and answers they
// come back with. A test usually takes a panel from shown(), which applies the mode and any
// preparation before the panel goes up, then changes parts of it directly and reads their frames.
// Tests about answers put the panel up themselves with a callback, pick or type something, call
// ok() and compare the paths. The fixture's scratch folder is the start folder and holds the files
// a test writes. The look is shared by the whole application, so it is put back after each test.
// Listings arrive through the event loop, so tests that need rows spin it until they are there.
class SavePanel : public ::testing::Test
{
protected:
    // The application must exist before the panels are installed. The function-local static runs
    // the lambda on the first call only, so setting the suite up again in the same process does
    // not install a second time.
    static void SetUpTestSuite()
    {
        lwtest::widgetsApp();
        static const bool installed = [] {
            ProSystemPanels::install();
            return true;
        }();
        (void)installed;
    }

    // Some tests switch to the congruent look and may leave early on a failed ASSERT, so the
    // default look is restored here and not in the tests. Without it the next test would measure
    // its panel against the wrong metrics.
    void TearDown() override
    {
        Tessakit::changeToLook(DEZedDefaultLook);
        QCoreApplication::processEvents();
    }

    // A panel of the kind, shown (application-modal, offscreen) in the scratch folder.
    std::unique_ptr<DEZedSavePanel> shown(
        bool saveMode, const std::function<void(DEZedSavePanel&)>& setUp = {})
    {
        // The caller owns the panel, and putting it up does not block: the test goes on with the
        // panel still showing.
        auto panel = std::make_unique<DEZedSavePanel>();
        panel->_setSaveMode(saveMode);
        // Runs after the mode is set and before the panel goes up, so a message, an accessory view
        // or the expanded state is already there for the first layout.
        if (setUp)
            setUp(*panel);
        panel->beginSheetForDirectory(folder(), QStringLiteral("Loop"), nullptr, {});
        return panel;
    }

    QString folder() const { return QString::fromStdString(scratch.path().string()); }

    // Gives y from the bottom edge upwards. QWidget::y() counts from the top downwards, and
    // several tests use both, so values from the two must not be mixed.
    static QRectF frameOf(const QWidget* view) { return _DEZedFrameOf(view); }
    static double contentHeight(DEZedSavePanel& panel) { return panel.contentView()->height(); }

    lwtest::ScratchDir scratch;
};

double right(const QRectF& r)
{
    return r.x() + r.width();
}

// With bottom-left frames the upper edge is y plus height. QRectF::top() would return y, which is
// the lower edge here.
double top(const QRectF& r)
{
    return r.y() + r.height();
}

TEST_F(SavePanel, ButtonsShareTheWiderTitlesWidthAndKeepToTheRight)
{
    // One pair of button titles, with a flag for which rule sets the common width: the minimum, or
    // the longer cancel title.
    struct Case {
        const char* prompt;
        const char* cancel;
        bool cancelDecides; // else both are the minimum width
    };
    // "OK" and "No" both fit in the minimum of 49, so both buttons get 49. "Leave unsaved" needs
    // more, and the OK button must grow with it.
    const Case cases[] = {
        { "OK", "No", false },
        { "OK", "Leave unsaved", true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cancel);
        auto panel = shown(true);
        // The cancel title goes straight onto the button, so it has to come first: the setPrompt()
        // call after it is what lays both buttons out, and the frames read below come from that
        // layout.
        panel->_cancelButton->setText(QString::fromLatin1(c.cancel));
        panel->setPrompt(QString::fromLatin1(c.prompt));
        const QRectF ok = frameOf(panel->_okButton);
        const QRectF cancel = frameOf(panel->_cancelButton);
        if (c.cancelDecides) {
            // Wider than its text, so the title is not cut, and below the upper bound, so the
            // width comes from the title and not from the cap.
            EXPECT_GT(cancel.width(),
                panel->_cancelButton->fontMetrics().horizontalAdvance(panel->_cancelButton->text()));
            EXPECT_LT(cancel.width(), panel->_maxButtonWidth());
        } else {
            EXPECT_EQ(49, cancel.width());
        }
        EXPECT_EQ(cancel.width(), ok.width());
        // The margin is 10 on the right with a gap of 5 between the buttons. With both at 49 in a
        // content width W, OK runs from W - 59 to W - 10 and Cancel from W - 113 to W - 64.
        EXPECT_EQ(panel->contentView()->width() - 10, right(ok));
        EXPECT_EQ(ok.x() - 5, right(cancel));
        const double y = DEZedAppearance::contentMarginsInWindow(panel->window()).bottom - 3;
        EXPECT_EQ(y, ok.y());
        EXPECT_EQ(y, cancel.y());
        EXPECT_EQ(ok.height(), cancel.height());
        // The hide-extension box sits 2 points above the buttons, where the form put it across.
        ASSERT_NE(nullptr, panel->_hideExtensionButton->parentWidget());
        EXPECT_EQ(y + 2, frameOf(panel->_hideExtensionButton).y());
        EXPECT_EQ(20, frameOf(panel->_hideExtensionButton).x());
    }
}

TEST_F(SavePanel, TheButtonWidthBoundCountsTheAccessoryView)
{
    auto panel = shown(true);
    // The two margins cancel out, leaving half of the width plus 7: a content width of 500 would
    // give 253.5.
    const double C = panel->contentView()->width();
    // (C - left + 7 + right) / 2 with the margins 20 and 20.
    EXPECT_EQ((C - 20 + 7 + 20) / 2, panel->_maxButtonWidth());
    auto* view = new QWidget;
    view->resize(300, 40);
    panel->setAccessoryView(view);
    // Read again, since the accessory view may have changed the panel's width. The view adds its
    // own 300 and another 7 to the sum, so at a width of 500 the bound would be 407.
    const double withView = panel->contentView()->width();
    EXPECT_EQ((withView - 20 + 307 + 7 + 20) / 2, panel->_maxButtonWidth());
}

TEST_F(SavePanel, ANewPromptLaysTheButtonsOutAgain)
{
    auto panel = shown(true);
    const QString prompt = QStringLiteral("Save the tagged loops into this folder");
    panel->setPrompt(prompt);
    EXPECT_EQ(prompt, panel->_okButton->text());
    const QRectF ok = frameOf(panel->_okButton);
    // The long prompt pushes OK past the minimum of 49. Cancel takes the same width although its
    // title did not change, and the right margin of 10 holds.
    EXPECT_GT(ok.width(), 49);
    EXPECT_EQ(frameOf(panel->_cancelButton).width(), ok.width());
    EXPECT_EQ(panel->contentView()->width() - 10, right(ok));
}

TEST_F(SavePanel, AnEmptyMessageHidesItsFieldAndALongOneFitsBelowAnUnmovedTop)
{
    auto panel = shown(true);
    QLabel* field = panel->_messageTextField;
    panel->setMessage(QString());
    EXPECT_TRUE(field->isHidden());
    EXPECT_EQ(0, field->height());

    // The text is put in the field and the field shown by hand, so that _configureMessageView()
    // alone is measured, without setMessage().
    field->setText(QStringLiteral("Choose where the converted loops go.\nEach keeps its tags.\nNothing is "
                                  "written until you press the button, and the originals stay."));
    _NSCompatSetViewHidden(field, false);
    // This is QWidget::y(), counted downwards from the parent's top, so an equal value afterwards
    // means the field grew downwards. The local name hides the helper top() in this test.
    const int top = field->y();
    panel->_configureMessageView();
    EXPECT_FALSE(field->isHidden());
    EXPECT_EQ(field->heightForWidth(field->width()), field->height());
    // Two line breaks make at least three lines. For whole-number heights, more than 3h - 1 means
    // 3h or more.
    EXPECT_GT(field->height(), 3 * field->fontMetrics().height() - 1);
    EXPECT_EQ(top, field->y());
}

TEST_F(SavePanel, RowsCentreTheirControlAndKeepARememberedCentreWhileTheLocationIsTemporary)
{
    auto panel = shown(true);
    _DEZedSavePaneNameFieldContainer* row = panel->_savePaneTopPartsContainer;
    QWidget* control = row->_control;
    ASSERT_NE(nullptr, control);
    // The widths are chosen to leave an odd remainder, so that the rounding shows.
    control->resize(100, control->height());
    row->resize(301, row->height());
    // (301 - 100) / 2 = 100.5 goes down.
    EXPECT_EQ(100, row->_controlX());

    // Remembered centres that put the control 2 and 3 points from the computed place.
    const double rowInWindow = row->mapTo(panel->window(), QPoint(0, 0)).x();
    // The remembered centre is in screen coordinates: the panel's left edge, the row's offset in
    // the window, the control's place of 100 and half its width of 100.
    const double centredOnScreen = panel->frame().x() + rowInWindow + 100 + 50;
    panel->_setLocationTemporary(true);
    panel->_setCachedCenterX(centredOnScreen + 2);
    // Two points away is still taken, so the control moves from 100 to 102. Three points away is
    // refused and the computed place is used again.
    EXPECT_EQ(102, row->_controlX());
    panel->_setCachedCenterX(centredOnScreen + 3);
    EXPECT_EQ(100, row->_controlX());
    // The same centre that was taken above, 2 points off, has no effect once the location is no
    // longer temporary.
    panel->_setLocationTemporary(false);
    panel->_setCachedCenterX(centredOnScreen + 2);
    EXPECT_EQ(100, row->_controlX());
}

TEST_F(SavePanel, RowsNeedTheRoomOfTheirParts)
{
    auto panel = shown(true);
    _DEZedSavePaneNameFieldContainer* row = panel->_savePaneTopPartsContainer;
    // Fixed widths take the fonts out of the sum. The control stays centred, so the larger side
    // need counts twice: the label's 81 beats the button's 50, and 202 + 162 gives 364.
    row->_label->resize(60, row->_label->height());
    row->_control->resize(200, row->_control->height());
    row->_button->resize(20, row->_button->height());
    // L = 61, left need 81, right need 50: 202 + 2 * 81.
    EXPECT_EQ(364, row->requiredWidth());
    EXPECT_EQ(row->_control->height() + 2 * DEZedAppearance::focusRingOverflow(), row->requiredHeight());
    EXPECT_EQ(row->requiredHeight(), row->height());
    _DEZedSavePaneDirectoryPopUpContainer* where = panel->_directoryPopUpContainer;
    EXPECT_EQ(panel->_directoryPopUp->height(), where->requiredHeight());
    EXPECT_EQ(19, panel->_directoryPopUp->height());
}

TEST_F(SavePanel, TheAccessoryViewIsCentredAndAWidthSizableOneAsksForNoWidth)
{
    auto panel = shown(true);
    auto* view = new QWidget;
    view->resize(300, 50);
    panel->setAccessoryView(view);
    _AccessoryViewContainer* box = panel->_accessoryViewContainer;
    EXPECT_EQ(view, box->_accessoryView());
    // The box is as high as the view plus, above and below it, the control margin and one more
    // point.
    EXPECT_EQ(50 + 2 * (DEZedAppearance::controlMarginsInView(box).vertical + 1), box->height());
    // The odd width again shows the rounding: (501 - 300) / 2 = 100.5 puts the view at 100.
    // Positioning is then called directly so that the new width is used.
    box->contentView()->resize(501, box->contentView()->height());
    box->_positionAccessoryView();
    EXPECT_EQ(100, view->x());
    EXPECT_EQ(box->_topMargin(), view->y());
    EXPECT_EQ(300, box->requiredWidth());
    // A horizontally expanding view takes whatever width the panel has, so it must not force the
    // panel wider. Before this change its 300 was the required width.
    view->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    EXPECT_EQ(0, box->requiredWidth());
}

TEST_F(SavePanel, ACollapsedSavePanelIsOfFixedHeightWhateverItsMessage)
{
    struct Case {
        DEZedLook look;
        const char* message;
        double height;
        bool separatorShown;
    };
    // The three-line message gives the same 115 as the empty one, which shows that the message has
    // no part in the collapsed height. The congruent look has its own height and no separator.
    const Case cases[] = {
        { DEZedDefaultLook, "", 115, true },
        { DEZedDefaultLook, "One line\nand another\nand a third", 115, true },
        { DEZedCongruentLook, "", 138, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // The look is changed before the panel is made, so the panel is built and laid out with
        // that look's metrics from the start.
        Tessakit::changeToLook(c.look);
        auto panel = shown(true, [&](DEZedSavePanel& p) { p.setMessage(QString::fromLatin1(c.message)); });
        ASSERT_FALSE(panel->isExpanded());
        EXPECT_EQ(c.height, contentHeight(*panel));
        EXPECT_EQ(panel->_collapsedContentSize().width(), panel->contentView()->width());
        QWidget* separator = panel->_unexpandedSeparator();
        EXPECT_EQ(c.separatorShown, !separator->isHidden());
        if (c.separatorShown) {
            // The line is inset by 20 on both sides, is 1 point high and lies 36 points above the
            // bottom edge.
            EXPECT_EQ(QRectF(20, 36, panel->contentView()->width() - 40, 1), frameOf(separator));
        }
        // It cannot be resized: its limits are its size.
        EXPECT_FALSE(panel->_borderView()->isResizable());
        EXPECT_EQ(panel->window()->minimumSize(), panel->window()->maximumSize());
    }
}

TEST_F(SavePanel, TheSeparatorHidesWhenExpandedOrWithAnAccessoryView)
{
    auto expanded = shown(true, [](DEZedSavePanel& p) { p.setExpanded(true); });
    EXPECT_TRUE(expanded->_unexpandedSeparator()->isHidden());
    EXPECT_TRUE(expanded->_borderView()->isResizable());
    // Different minimum and maximum sizes are what let the user resize the expanded window, in
    // contrast to the collapsed one.
    EXPECT_NE(expanded->window()->minimumSize(), expanded->window()->maximumSize());

    auto withView = shown(true, [](DEZedSavePanel& p) {
        auto* view = new QWidget;
        view->resize(200, 30);
        p.setAccessoryView(view);
    });
    EXPECT_TRUE(withView->_unexpandedSeparator()->isHidden());
}

TEST_F(SavePanel, ATallAccessoryViewGrowsTheCollapsedPanel)
{
    auto panel = shown(true, [](DEZedSavePanel& p) {
        auto* view = new QWidget;
        view->resize(200, 160);
        p.setAccessoryView(view);
    });
    // A callable that gives the gap between an upper and a lower part. A null upper part stands
    // for the top edge of the panel.
    const auto distance = panel->_appearance();
    const QRectF bottom = frameOf(panel->_bottomControlsContainer);
    // Adds the parts up from the top edge down: the gap above the save pane, the pane, 5 points,
    // the accessory box, the gap below it and the upper edge of the bottom bar.
    const double stacked = panel->_savePane->height() + distance(panel.get(), nullptr, panel->_savePane) + 5
        + panel->_accessoryViewContainer->height()
        + distance(panel.get(), panel->_accessoryViewContainer, panel->_bottomControlsContainer)
        + top(bottom);
    // Makes sure the view is tall enough to exceed the plain collapsed height. Otherwise the
    // equality below could hold without any growth.
    EXPECT_GT(stacked, 115);
    EXPECT_EQ(stacked, contentHeight(*panel));
    // The box sits above the bottom bar, the save pane at the top.
    EXPECT_EQ(bottom.height()
            + distance(panel.get(), panel->_accessoryViewContainer, panel->_bottomControlsContainer),
        frameOf(panel->_accessoryViewContainer).y());
}

TEST_F(SavePanel, TheNavigationBoxTakesTheRemainingRoom)
{
    auto panel = shown(true, [](DEZedSavePanel& p) { p.setExpanded(true); });
    const auto distance = panel->_appearance();
    const QRectF box = frameOf(panel->_navViewContainer);
    const QRectF pane = frameOf(panel->_savePane);
    const QRectF bottom = frameOf(panel->_bottomControlsContainer);
    EXPECT_FALSE(panel->_navViewContainer->isHidden());
    // The size worked out for the expanded state must be the size the content really got, or the
    // frames compared below would describe another layout.
    EXPECT_EQ(panel->_fetchExpandedFrameSize(), QSizeF(panel->contentView()->size()));
    // Below the save pane by the distance less 2, above the bottom bar by its distance.
    EXPECT_EQ(pane.y() - (distance(panel.get(), panel->_savePane, panel->_navViewContainer) - 2), top(box));
    EXPECT_EQ(
        bottom.height() + distance(panel.get(), panel->_navViewContainer, panel->_bottomControlsContainer),
        box.y());
    // The professional navigation view, with its column browser.
    ASSERT_NE(nullptr, dynamic_cast<DEZedNavView*>(panel->_navViewContainer->contentView()));
    // The panel's browser() is the column browser inside the navigation view, not a second one, so
    // selections made through either reach the same widget.
    EXPECT_EQ(panel->_navView->_browser.data(), panel->browser());
    EXPECT_TRUE(panel->_navView->isAncestorOf(panel->browser()));
}

TEST_F(SavePanel, ACollapsedOpenPanelKeepsItsBoxWithoutContent)
{
    auto panel = shown(false);
    // Collapsing takes the navigation view out of its box but leaves the box showing. The panel
    // keeps hold of the view, and expanding puts that same view back.
    panel->setExpanded(false);
    EXPECT_FALSE(panel->_navViewContainer->isHidden());
    EXPECT_EQ(nullptr, panel->_navViewContainer->contentView());
    panel->setExpanded(true);
    EXPECT_EQ(panel->_navView.data(), panel->_navViewContainer->contentView());
}

TEST_F(SavePanel, WithNeitherMessageNorSavePaneTheBoxStartsOnePointLower)
{
    auto plain = shown(false);
    const auto distance = plain->_appearance();
    ASSERT_TRUE(plain->_savePane->isHidden());
    ASSERT_TRUE(plain->_messageTextField->isHidden());
    // The box's top is measured from below, so it is taken from the content height to get the gap
    // at the top edge.
    const double fromTop = contentHeight(*plain) - top(frameOf(plain->_navViewContainer));
    EXPECT_EQ(distance(plain.get(), nullptr, plain->_navViewContainer) + 1, fromTop);

    auto withMessage = shown(false, [](DEZedSavePanel& p) { p.setMessage(QStringLiteral("Add loops")); });
    const QRectF message = frameOf(withMessage->_messageTextField);
    // With a message above it the box hangs from the message's lower edge at the plain distance,
    // without the extra point.
    EXPECT_EQ(message.y()
            - distance(withMessage.get(), withMessage->_messageTextField, withMessage->_navViewContainer),
        top(frameOf(withMessage->_navViewContainer)));
}

TEST_F(SavePanel, MinimumSizesComeFromTheBarePanelAndTheAccessoryView)
{
    auto panel = shown(true, [](DEZedSavePanel& p) { p.setExpanded(true); });
    EXPECT_EQ(QSizeF(520, 274), panel->minSize());
    EXPECT_EQ(QSize(520, 274), panel->window()->minimumSize());

    auto withView = shown(true, [](DEZedSavePanel& p) {
        p.setExpanded(true);
        auto* view = new QWidget;
        view->resize(600, 80);
        p.setAccessoryView(view);
    });
    // The expected width rests on this inset of 20: 20 + 600 + 20 = 640, which is more than the
    // bare 520. In height the view's own 80 is added, giving 354, without the box's margins.
    ASSERT_EQ(20, withView->_accessoryViewContainer->mapTo(withView->window(), QPoint()).x());
    EXPECT_EQ(QSizeF(640, 274 + 80), withView->minSize());

    Tessakit::changeToLook(DEZedCongruentLook);
    auto congruent = shown(true, [](DEZedSavePanel& p) { p.setExpanded(true); });
    // The congruent look sets no lower limit at all, neither on the panel nor on its window.
    EXPECT_EQ(QSizeF(0, 0), congruent->minSize());
    EXPECT_EQ(QSize(0, 0), congruent->window()->minimumSize());
}

TEST_F(SavePanel, TheFrameNameFieldCellAndExtrasAreThePanelsOwn)
{
    // Compares the address of the factory function, so this holds without any panel having been
    // made.
    EXPECT_EQ(&DEZedSavePanelFrame::make, DEZedSavePanel::frameViewClassForStyleMask(0));
    Tessakit::changeToLook(DEZedCongruentLook);
    auto panel = shown(true);
    EXPECT_NE(nullptr, dynamic_cast<DEZedSavePanelFrame*>(panel->_borderView()));
    EXPECT_TRUE(panel->_borderView()->styleMask() & DEZedSavePanelFrameCongruentStyleBit);
    EXPECT_EQ(1, panel->_borderView()->resizeIndicatorSize());
    const auto* cell = dynamic_cast<_DEZedSavePanelNameFieldCell*>(panel->_nameField->cell().get());
    ASSERT_NE(nullptr, cell);
    EXPECT_TRUE(cell->wantsNotificationForMarkedText());
    EXPECT_TRUE(cell->isEditable());
    EXPECT_TRUE(cell->isBezeled());
    // The centre is kept in single precision. 100.1 has no exact binary form, so it comes back as
    // about 100.0999985. A value such as 100.5 would come back unchanged and show nothing.
    panel->_setCachedCenterX(100.1);
    EXPECT_EQ(double(100.1f), panel->_cachedCenterX());
    EXPECT_NE(100.1, panel->_cachedCenterX());
}

TEST_F(SavePanel, TheTypedNameComesBackAsTheChosenPathWithItsType)
{
    auto panel = shown(true, [](DEZedSavePanel& p) { p.setRequiredFileType(QStringLiteral("aiff")); });
    int code = -1;
    // shown() has already put the panel up with the name "Loop". Starting it again replaces the
    // name and supplies the callback that records the answer.
    panel->beginSheetForDirectory(folder(), QStringLiteral("Old"), nullptr,
        [&](AppKit::SavePanel&, int returnCode) { code = returnCode; });
    EXPECT_EQ(QStringLiteral("Old"), panel->_nameField->text());
    // Typed without an extension, so the required type is added: "Drum Loop" becomes "Drum
    // Loop.aiff".
    panel->_nameField->setText(QStringLiteral("Drum Loop"));
    panel->ok();
    QCoreApplication::processEvents();
    EXPECT_EQ(AppKit::OKButton, code);
    EXPECT_EQ(folder() + QStringLiteral("/Drum Loop.aiff"), panel->filename());
    EXPECT_EQ(QUrl::fromLocalFile(folder() + QStringLiteral("/Drum Loop.aiff")), panel->URLs().value(0));

    // An empty name cannot be taken: the panel stays up.
    panel->beginSheetForDirectory(folder(), QString(), nullptr, {});
    EXPECT_FALSE(panel->_okButton->isEnabled());
    // Calling ok() directly goes past the disabled button, so the refusal has to come from the
    // panel itself. The cancel() at the end takes the panel down.
    panel->ok();
    QCoreApplication::processEvents();
    EXPECT_TRUE(panel->isSheetUp());
    panel->cancel();
}

TEST_F(SavePanel, AnOpenPanelListsAndTakesTheFilesItAllows)
{
    // The files are written before the panel is made, so they are there when it first lists the
    // folder.
    for (const char* name : { "a.aif", "b.wav", "c.txt", "d.aif" })
        std::ofstream(scratch / name) << "x";
    auto panel = shown(false, [](DEZedSavePanel& p) {
        p.setAllowedFileTypes({ QStringLiteral("aif"), QStringLiteral("wav") });
        p.setAllowsMultipleSelection(true);
        // Both filters must agree: c.txt fails on its type, while d.aif has an allowed type and is
        // turned down by this function.
        p.setShouldShowFilename([](const QString& path) { return !path.endsWith(QStringLiteral("d.aif")); });
    });
    QFileSystemModel* files = panel->fileModel();
    const QModelIndex root = files->index(folder());
    // The file system model reads folders in the background, so the loop runs events until the
    // four files are in. The number of rounds is bounded, and the ASSERT below reports a listing
    // that never arrived.
    for (int i = 0; i < 200 && files->rowCount(root) < 4; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (files->canFetchMore(root))
            files->fetchMore(root);
    }
    ASSERT_EQ(4, files->rowCount(root));
    const auto* listing = panel->browser()->model();
    // The browser shows a proxy over the file model. An index of one model means nothing in the
    // other, so the folder has to be mapped first.
    const QModelIndex shownRoot = static_cast<const QSortFilterProxyModel*>(listing)->mapFromSource(root);
    // Every file is listed; only those the panel may take are enabled, the others greyed.
    QStringList names;
    QStringList enabled;
    for (int row = 0; row < listing->rowCount(shownRoot); ++row) {
        const QModelIndex index = listing->index(row, 0, shownRoot);
        names << index.data().toString();
        if (panel->_navView->dataSource()->nodeForIndex(index)->isEnabled())
            enabled << index.data().toString();
    }
    names.sort();
    enabled.sort();
    EXPECT_EQ((QStringList { QStringLiteral("a.aif"), QStringLiteral("b.wav"), QStringLiteral("c.txt"),
                  QStringLiteral("d.aif") }),
        names);
    EXPECT_EQ((QStringList { QStringLiteral("a.aif"), QStringLiteral("b.wav") }), enabled);

    int code = -1;
    panel->beginSheetForDirectory(folder(), QString(), nullptr, [&](AppKit::SavePanel&, int c) { code = c; });
    // Selecting everything also covers the greyed rows, yet the answer may hold just the two
    // allowed files.
    panel->browser()->selectAll();
    panel->ok();
    QCoreApplication::processEvents();
    EXPECT_EQ(AppKit::OKButton, code);
    QStringList chosen = panel->filenames();
    chosen.sort();
    EXPECT_EQ(
        (QStringList { folder() + QStringLiteral("/a.aif"), folder() + QStringLiteral("/b.wav") }), chosen);
}

TEST_F(SavePanel, TheReconnectPanelIsThisPanelWithItsViewBelowThePanelsParts)
{
    const QString file = folder() + QStringLiteral("/found.aif");
    std::ofstream(file.toStdString()) << "x";
    MediaManagerDialogs::OpenPanel request { QStringLiteral("found.aif"), folder(),
        QStringLiteral("Use this folder"), true, QStringLiteral("Looking for: /old/found.aif") };
    bool driven = false;
    // runOpenPanel() blocks in a modal loop, so the steps are queued beforehand and run inside
    // that loop, where the panel is the active modal widget.
    QTimer::singleShot(0, [&] {
        auto* window = dynamic_cast<_DEZedSavePanelWindow*>(QApplication::activeModalWidget());
        ASSERT_NE(nullptr, window);
        DEZedSavePanel& panel = window->panel();
        EXPECT_FALSE(panel._saveMode());
        auto* accessory = window->findChild<QWidget*>(QStringLiteral("m_auxViewForReconnect"));
        ASSERT_NE(nullptr, accessory);
        EXPECT_TRUE(panel._accessoryViewContainer->isAncestorOf(accessory));
        // Stacked below the browser, which is below where the save pane would be, above the buttons.
        const auto topIn = [window](QWidget* w) { return w->mapTo(window, QPoint()).y(); };
        EXPECT_GT(topIn(accessory), topIn(panel._navViewContainer) + panel._navViewContainer->height());
        EXPECT_GE(topIn(panel._navViewContainer), topIn(panel._savePane));
        EXPECT_LT(topIn(accessory) + accessory->height(), topIn(panel._bottomControlsContainer));
        // The request starts with this choice set to true. Clearing the box must come back through
        // the request itself, which is checked after the call.
        window->findChild<QCheckBox*>(QStringLiteral("m_useThisPathButton"))->setChecked(false);
        // Choose the file in the browser once it is listed.
        QFileSystemModel* files = panel.fileModel();
        for (int i = 0; i < 200 && !files->index(file).isValid(); ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        const auto* listing = static_cast<const QSortFilterProxyModel*>(panel.browser()->model());
        panel.browser()->selectionModel()->select(
            listing->mapFromSource(files->index(file)), QItemSelectionModel::ClearAndSelect);
        // Set after the last ASSERT, which would leave just this lambda, so true means that the
        // steps ran through. accept() then ends the modal loop.
        driven = true;
        window->accept();
    });
    const auto chosen = MediaManagerDialogs::makeStandard()->runOpenPanel(request);
    ASSERT_TRUE(driven);
    EXPECT_EQ(file, chosen.value_or(QString()));
    EXPECT_FALSE(request.useThisPath);
}

// Clicks the row as the user does: in the widget under it (a column of the browser). A folder's
// rows (every folder here holds some) are listed first, so that it opens as a column whatever the
// file system's pace.
void clickRow(QAbstractItemView* view, const QModelIndex& row, int clicks)
{
    // The listing sorts rows as they come.
    const QPersistentModelIndex index(row);
    QAbstractItemModel* model = view->model();
    // A file has no children and goes straight to the click. A folder must have rows by then,
    // which is why an empty folder would fail here.
    if (model->hasChildren(index)) {
        if (model->canFetchMore(index))
            model->fetchMore(index);
        ASSERT_TRUE(lwtest::spinUntil([&] { return model->rowCount(index) > 0; }, 20000));
    }
    QWidget* target = view->viewport();
    QPoint at = view->visualRect(index).center();
    // In the column browser a child widget lies over the viewport and takes the mouse, so the
    // point is converted to that child's coordinates. Where no child is found, the viewport itself
    // is clicked.
    if (QWidget* child = target->childAt(at)) {
        at = child->mapFrom(target, at);
        target = child;
    }
    QTest::mouseClick(target, Qt::LeftButton, {}, at);
    if (clicks == 2)
        QTest::mouseDClick(target, Qt::LeftButton, {}, at);
}

// What the panel takes is what the user picked in the file list in force: a file picked in a
// folder entered in the list or in the second column is taken alone (the folder on the way there
// is no choice), a folder picked is taken itself, and with nothing picked the folder shown. The
// path field and the panel's folder follow the folder shown, so a typed name goes there.
TEST_F(SavePanel, ThePanelTakesWhatWasPickedInTheFileListInForce)
{
    std::filesystem::create_directory(scratch / "Sub");
    for (const char* name : { "top.aif", "Sub/z1.aif", "Sub/z2.aif" })
        std::ofstream(scratch / name) << "x";
    // The names form a path from the view's current root. After entering "Sub" in the list the
    // root has moved, so "z1.aif" is enough, while the columns keep their root and need "Sub" and
    // "z2.aif".
    struct Step {
        QStringList names; // from the view's root
        int clicks;
    };
    // A typed name makes the case a save panel, and without one it is an open panel. An empty
    // folderShown is the start folder.
    struct Case {
        const char* what;
        int mode;
        std::vector<Step> steps;
        QStringList taken; // below the start folder
        const char* folderShown;
        const char* typed = nullptr; // a save panel's name
    };
    const int list = NSNavDataSource::ListMode;
    const int columns = NSNavDataSource::ColumnMode;
    const int icons = NSNavDataSource::IconMode;
    // An empty entry in the taken list is the start folder itself: with nothing picked in the
    // columns, the answer is that one folder and not an empty list.
    const Case cases[] = {
        { "a file of a folder entered in the list", list, { { { "Sub" }, 2 }, { { "z1.aif" }, 1 } },
            { "Sub/z1.aif" }, "Sub" },
        { "nothing in a folder entered in the list", list, { { { "Sub" }, 2 } }, { "Sub" }, "Sub" },
        { "a file of the second column", columns, { { { "Sub" }, 1 }, { { "Sub", "z2.aif" }, 1 } },
            { "Sub/z2.aif" }, "Sub" },
        { "a folder of the first column", columns, { { { "Sub" }, 1 } }, { "Sub" }, "Sub" },
        { "a file of the first column", columns, { { { "top.aif" }, 1 } }, { "top.aif" }, "" },
        { "nothing in the columns", columns, {}, { "" }, "" },
        { "a file of a folder entered in the icons", icons, { { { "Sub" }, 2 }, { { "z2.aif" }, 1 } },
            { "Sub/z2.aif" }, "Sub" },
        { "a name typed in a folder entered in the list", list, { { { "Sub" }, 2 } }, { "Sub/Take.aif" },
            "Sub", "Take" },
    };
    const auto below = [this](const QString& relative) {
        return relative.isEmpty() ? folder() : folder() + QLatin1Char('/') + relative;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto panel = std::make_unique<DEZedSavePanel>();
        panel->_setSaveMode(c.typed != nullptr);
        panel->setAllowedFileTypes({ QStringLiteral("aif") });
        panel->setAllowsMultipleSelection(true);
        // Needed for the cases whose answer is a folder, since the allowed file types cover files
        // only.
        panel->setCanChooseDirectories(true);
        panel->setExpanded(true);
        int code = -1;
        panel->beginSheetForDirectory(
            folder(), QString(), nullptr, [&](AppKit::SavePanel&, int returnCode) { code = returnCode; });
        // Wide enough for the rows and columns that are clicked, as the clicks go to places on the
        // widgets.
        panel->window()->resize(900, 500);
        DEZedNavView* nav = panel->_navView;
        nav->setFileListMode(c.mode);
        QAbstractItemView* view = c.mode == list ? static_cast<QAbstractItemView*>(nav->_outline)
            : c.mode == icons                    ? static_cast<QAbstractItemView*>(nav->_iconView)
                                                 : static_cast<QAbstractItemView*>(nav->_browser);
        ASSERT_TRUE(view);
        for (const Step& step : c.steps) {
            // Listed and shown.
            ASSERT_TRUE(lwtest::spinUntil(
                [&] { return !view->visualRect(lwtest::rowNamed(view, step.names)).isEmpty(); }, 20000))
                << step.names.join('/').toStdString();
            clickRow(view, lwtest::rowNamed(view, step.names), step.clicks);
            if (step.clicks == 2) {
                // Entering a folder makes it the view's root, so its own name can no longer be
                // found from there. That is the sign that the next step may use names inside it.
                ASSERT_TRUE(
                    lwtest::spinUntil([&] { return !lwtest::rowNamed(view, step.names).isValid(); }, 20000))
                    << "the folder is entered";
            }
        }
        const std::string shownFolder = below(QString::fromLatin1(c.folderShown)).toStdString();
        EXPECT_EQ(shownFolder, nav->_pathLocationControl->text().toStdString()) << "the path field";
        EXPECT_EQ(shownFolder, panel->directory().toStdString()) << "the panel's folder";
        // Typed after the folder was entered, so the answer must combine the two: "Take" in "Sub"
        // with the allowed type gives "Sub/Take.aif".
        if (c.typed)
            panel->_nameField->setText(QString::fromLatin1(c.typed));
        panel->ok();
        QCoreApplication::processEvents();
        EXPECT_EQ(AppKit::OKButton, code);
        QStringList taken;
        for (const QString& relative : c.taken)
            taken << below(relative);
        EXPECT_EQ(taken.join(' ').toStdString(), panel->filenames().join(' ').toStdString());
    }
}

// However narrow the panel, the column clicked in and the column the click opens both show
// whole: a new column never ends past the browser's edge.
TEST_F(SavePanel, AColumnAndTheColumnItOpensShowWhole)
{
    // Three nested folders and a file make a chain of four columns, so the later ones have to be
    // scrolled into view.
    std::filesystem::create_directories(scratch / "A" / "B" / "C");
    std::ofstream(scratch / "A" / "B" / "C" / "d.aif") << "x";
    auto panel = std::make_unique<DEZedSavePanel>();
    panel->_setSaveMode(false);
    panel->beginSheetForDirectory(folder(), QString(), nullptr, {});
    DEZedNavView* nav = panel->_navView;
    nav->setFileListMode(NSNavDataSource::ColumnMode);
    DEZedNavBrowser* browser = nav->_browser;
    // Finds the column that lists the given folder and checks both of its edges. In a viewport 400
    // wide, a column of 150 is whole at x = 250 and not at 251. A column not yet opened gives
    // false, so the caller goes on waiting.
    const auto whole = [browser](const QModelIndex& listed) {
        for (const DEZedBrowserMatrix* column : browser->matrices())
            if (column->rootIndex() == listed)
                return column->x() >= 0 && column->x() + column->width() <= browser->viewport()->width();
        return false;
    };
    for (const QStringList& names : { QStringList { "A" }, QStringList { "A", "B" },
             QStringList { "A", "B", "C" }, QStringList { "A", "B", "C", "d.aif" } }) {
        SCOPED_TRACE(names.join('/').toStdString());
        ASSERT_TRUE(lwtest::spinUntil(
            [&] { return !browser->visualRect(lwtest::rowNamed(browser, names)).isEmpty(); }, 20000));
        // Kept as a persistent index, because the waits below run events during which rows may
        // still be added and moved.
        const QPersistentModelIndex row = lwtest::rowNamed(browser, names);
        clickRow(browser, row, 1);
        // Once the columns have slid into place.
        EXPECT_TRUE(lwtest::spinUntil([&] { return whole(row.parent()); }, 10000)) << "the column clicked in";
        // The clicked row's parent is the folder its own column lists, while the row itself is the
        // folder the new column lists. The file at the end opens no column for a folder, so it is
        // left out.
        if (names.last() != QLatin1String("d.aif")) {
            EXPECT_TRUE(lwtest::spinUntil([&] { return whole(row); }, 10000)) << "the column opened";
        }
    }
}

} // namespace
