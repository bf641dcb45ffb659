// The professional colour panel, offscreen: what its install registers with each picker jumper,
// which pickers load, its size and style rules, the picker toolbar's shared metrics, icons and
// selection highlight, and the drawing of its well, dimple, sliders and swatch.

#include "DEZedColorPanel.h"
#include "DEZedColorPanelControls.h"
#include "DEZedColorPickerViews.h"
#include "ProSystemPanels.h"

#include <Tessakit/DEZedApplication.h>
#include <Tessakit/DEZedColor.h>
#include <Tessakit/DEZedControls.h>
#include <Tessakit/DEZedPanelkit.h>
#include <Tessakit/DEZedThemeFacet.h>

#include <AppKit/ColorNameListRenameSheet.h>
#include <AppKit/ColorPickerPanel.h>
#include <AppKit/PanelFactory.h>

#include <Foundation/UserDefaults.h>

#include "WidgetsTestApp.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include <typeinfo>

namespace
{

// One log for the whole test program, made on the first call and shared by the recording jumpers
// and the install test. Entries are added and not cleared, so a test that wants the install's own
// entries has to read them from the front.
QStringList& registrations()
{
    static QStringList log;
    return log;
}

// A picker jumper that writes down each registration before making it.
class RecordingJumper : public DEZedJumperBundle
{
public:
    // Both bundles go straight to the base class; the picker's name is kept here because it
    // becomes the prefix of each log line.
    RecordingJumper(
        QString picker, std::shared_ptr<Foundation::Bundle> own, std::shared_ptr<Foundation::Bundle> folder)
        : DEZedJumperBundle(std::move(own), std::move(folder))
        , m_picker(std::move(picker))
    {
    }
    using DEZedJumperBundle::jumpResource;
    // Writes a line such as "NSColorPickerPageableNameList: class
    // DEZedColorPickerPageableNameListScrollView", then makes the real registration. Without the
    // base call the log would still look right, but the tests that load the module's forms would
    // no longer exercise a working jumper.
    void jumpClassNamed(const QString& className) override
    {
        registrations() << m_picker + QStringLiteral(": class ") + className;
        DEZedJumperBundle::jumpClassNamed(className);
    }
    void jumpResource(
        const QString& name, const QString& originalType, const QString& newType, bool varies) override
    {
        // The type goes before the name, as in "NSColorPickerCrayon: tiff
        // NSCrayonPickerBackgroundImage". The new type and the varies flag are passed on but not
        // logged, so a change in either leaves the log test unmoved.
        registrations() << m_picker + QStringLiteral(": ") + originalType + QLatin1Char(' ') + name;
        DEZedJumperBundle::jumpResource(name, originalType, newType, varies);
    }
    // System images get the word "image" where the other resources show their original type, which
    // keeps the two kinds of registration apart in the log.
    void jumpSystemImage(const QString& name, bool varies) override
    {
        registrations() << m_picker + QStringLiteral(": image ") + name;
        DEZedJumperBundle::jumpSystemImage(name, varies);
    }

private:
    QString m_picker;
};

// The five picker classes that get a jumper. The suite setup keys its recording jumpers by these
// names, and the tests loop over them to check that the standard pickers stay available.
const QStringList kStandardPickers { AppKit::ColorPickerCrayonClassName, AppKit::ColorPickerSlidersClassName,
    AppKit::ColorPickerUserClassName, AppKit::ColorPickerPageableNameListClassName,
    AppKit::ColorPickerWheelClassName };

// A picker outside the standard five, used to test the default that lets such pickers in. It
// builds no controls, since the tests ask only whether it is offered and which icon it shows.
class TestPicker final : public AppKit::ColorPicker
{
public:
    TestPicker()
        : AppKit::ColorPicker(QStringLiteral("TestSpectrumPicker"))
    {
    }

protected:
    void buildControls(QWidget*, AppKit::ColorPickerPanel&) override { }
};

class ColourPanelTest : public ::testing::Test
{
protected:
    // The application has to exist before any widget is made. The rest of the setup changes
    // process-wide registries, so it sits in the initialiser of a static local and runs a single
    // time, even if the suite is set up again in the same process.
    static void SetUpTestSuite()
    {
        lwtest::widgetsApp();
        static const bool installed = [] {
            const auto own
                = Foundation::Bundle::bundleWithIdentifier(QString::fromLatin1(PanelkitBundleIdentifier));
            // The recording jumpers go into the map before the install below, which then registers
            // through them. Put there afterwards, they would miss the registrations and the log
            // would stay empty.
            for (const QString& name : kStandardPickers)
                DEZedColorPanel::_appKitPickerJumperBundlesByName()[name] = std::make_shared<RecordingJumper>(
                    name, own, DEZedColorPanel::_bundleForAppKitPickerNamed(name));
            // Registered by name with a factory, so that each panel can make a picker of its own.
            // Whether a panel takes it up depends on the enableNonKitPickers default.
            AppKit::ColorPickerRegistry::registerColorPickerClass(
                QStringLiteral("TestSpectrumPicker"), [] { return std::make_unique<TestPicker>(); });
            ProSystemPanels::install();
            return true;
        }();
        (void)installed;
    }

    // Builds a panel in two steps, construction and then initWithContentRect, and hands ownership
    // to the test. Tests that depend on a default or a look set it before calling this, so that
    // the new panel is built under it.
    static std::unique_ptr<DEZedColorPanel> makePanel()
    {
        auto panel = std::make_unique<DEZedColorPanel>();
        panel->initWithContentRect(QRectF(0, 0, 240, 420), 0);
        return panel;
    }

    // The default and the look both outlive a test, so they are put back here. TearDown also runs
    // after a failed ASSERT has left the test body early, which a reset at the end of the body
    // would not survive.
    void TearDown() override
    {
        Tessakit::persistentDefaults().removeObjectForKey(
            QStringLiteral("DEZedColorPanel.enableNonKitPickers"));
        Tessakit::changeToLook(DEZedDefaultLook);
    }
};

TEST_F(ColourPanelTest, InstallRegistersEachPickerWithItsJumperInOrder)
{
    // Order counts as well as content: two entries for the crayons, three for the sliders, two for
    // the user palette, three for the name list and one for the wheel make 11. Taking the first 11
    // leaves out anything logged after the install.
    EXPECT_EQ(
        (QStringList { QStringLiteral("NSColorPickerCrayon: nib NSColorPickerCrayon"),
            QStringLiteral("NSColorPickerCrayon: tiff NSCrayonPickerBackgroundImage"),
            QStringLiteral("NSColorPickerSliders: nib NSColorPickerSliders"),
            QStringLiteral("NSColorPickerSliders: image NSColorProfileButton"),
            QStringLiteral("NSColorPickerSliders: image NSColorProfileButtonSelected"),
            QStringLiteral("NSColorPickerUser: nib NSColorPickerUser"),
            QStringLiteral("NSColorPickerUser: nib NSColorUserRenameAlert"),
            QStringLiteral("NSColorPickerPageableNameList: class DEZedColorPickerPageableNameListScrollView"),
            QStringLiteral("NSColorPickerPageableNameList: nib NSColorPickerPageableNameList"),
            QStringLiteral("NSColorPickerPageableNameList: nib NSColorPickerPageableNameListRenameSheet"),
            QStringLiteral("NSColorPickerWheel: nib NSColorPickerWheel") }),
        registrations().mid(0, 11));
    EXPECT_TRUE(DEZedInstallSteps().contains(QStringLiteral("DEZedColorPanel install")));
    EXPECT_TRUE(AppKit::PanelFactory::registeredClassNames().contains(
        AppKit::PanelFactory::ColorPanelToolbarClassName));
}

TEST_F(ColourPanelTest, TheBundleLookupIsReplacedOnceAndFallsBackForOtherClasses)
{
    // The lookup that was in force before the install put its own in place. It must be non-null,
    // because classes other than the five pickers are answered through it.
    const auto saved = DEZedColorPanel::_savedBundleForClassPresentInAppKit();
    ASSERT_NE(nullptr, saved);
    // The suite setup has already installed once, so this is a repeat call, and the saved lookup
    // has to come through it unchanged.
    DEZedColorPanel::install();
    // A second replacement would save our own lookup and call itself for every other class.
    EXPECT_EQ(saved, DEZedColorPanel::_savedBundleForClassPresentInAppKit());
    // An unknown class must get the same answer from the replaced lookup as from the saved one,
    // which shows that the call is passed on.
    EXPECT_EQ(saved(QStringLiteral("SomeOtherClass")),
        AppKit::ColorPickerPanel::_bundleForClassPresentInAppKit(QStringLiteral("SomeOtherClass")));
    // For the five pickers the lookup answers with the very jumper held in the map, so the
    // recording jumpers stored by the setup are the ones in use.
    for (const QString& name : kStandardPickers)
        EXPECT_EQ(DEZedColorPanel::_appKitPickerJumperBundlesByName().at(name),
            AppKit::ColorPickerPanel::_bundleForClassPresentInAppKit(name))
            << name.toStdString();
}

TEST_F(ColourPanelTest, PickersComeWithTheModulesFormsThroughTheirJumpers)
{
    auto panel = makePanel();
    for (const QString& name : kStandardPickers) {
        AppKit::ColorPicker* picker = panel->pickerNamed(name);
        ASSERT_NE(nullptr, picker) << name.toStdString();
        // The picker is selected before its form path is read, so the check sees the path of a
        // form that has been asked for. For the crayons it must end in
        // "/loopwright/Panelkit/NSColorPickerCrayon.ui".
        panel->selectPicker(name);
        EXPECT_TRUE(picker->formPath().endsWith(
            QStringLiteral("/loopwright/Panelkit/") + name + QStringLiteral(".ui")))
            << picker->formPath().toStdString();
    }
}

TEST_F(ColourPanelTest, OtherPickersLoadOnlyWhenTheDefaultSaysYes)
{
    const QString other = QStringLiteral("TestSpectrumPicker");
    struct Case {
        const char* name;
        // Three states are needed: an empty optional stands for a default that was never set,
        // which must act like NO although the two are stored differently.
        std::optional<bool> enable;
        bool offered;
    };
    for (const Case& c :
        { Case { "unset", std::nullopt, false }, Case { "YES", true, true }, Case { "NO", false, false } }) {
        SCOPED_TRACE(c.name);
        // The unset case removes the key instead of writing false, so that a value left by the
        // case before it cannot decide the result.
        if (c.enable)
            Tessakit::persistentDefaults().setBool(
                *c.enable, QStringLiteral("DEZedColorPanel.enableNonKitPickers"));
        else
            Tessakit::persistentDefaults().removeObjectForKey(
                QStringLiteral("DEZedColorPanel.enableNonKitPickers"));
        // A new panel for each case, made after the default is written. The answer is then checked
        // at three places that must agree: the loading decision, the picker itself and the
        // toolbar's item.
        auto panel = makePanel();
        EXPECT_EQ(c.offered, panel->_shouldLoadColorPickerWithClassName(other));
        EXPECT_EQ(c.offered, panel->pickerNamed(other) != nullptr);
        EXPECT_EQ(c.offered, panel->toolbar()->itemIdentifiers().contains(other));
        // The default governs additional pickers; the standard five must be there in all three
        // cases.
        for (const QString& name : kStandardPickers)
            EXPECT_NE(nullptr, panel->pickerNamed(name)) << name.toStdString();
    }
}

TEST_F(ColourPanelTest, TheLegalSizeKeepsOnlyTheMinimumWhenForced)
{
    auto panel = makePanel();
    // The minimum that the forced cases are measured against, 200 wide and 250 high.
    panel->setMinSize(QSizeF(200, 250));
    struct Case {
        QSizeF wanted;
        bool force;
        QSizeF legal;
    };
    // Unforced, 300 x 200 stays although it is below the minimum height; forced, its height rises
    // to 250. With 150 x 311 just the width is raised, to 200, so the sides are treated
    // separately. The uneven 301 x 263 comes back as it is, which rules out rounding or a fixed
    // proportion.
    for (const Case& c :
        { Case { { 300, 200 }, false, { 300, 200 } }, Case { { 300, 200 }, true, { 300, 250 } },
            Case { { 150, 311 }, true, { 200, 311 } }, Case { { 301, 263 }, true, { 301, 263 } } })
        EXPECT_EQ(c.legal, panel->_newLegalSizeFromSize(c.wanted, c.force, 0))
            << c.wanted.width() << "x" << c.wanted.height() << " force " << c.force;
}

TEST_F(ColourPanelTest, TheLargeMetricsStyleBitComesWithTheCongruentLookOnly)
{
    for (const auto& [look, expected] : { std::pair { DEZedCongruentLook, true },
             std::pair { DEZedClassicLook, false }, std::pair { DEZedDefaultLook, false } }) {
        // The look is changed before the panel is made, so each panel starts out under the look
        // being tested. TearDown puts the default look back.
        Tessakit::changeToThemeLook(Tessakit::themeLookRecord(look));
        auto panel = makePanel();
        // The bit in the style mask and the accessor are checked side by side, because they are
        // two ways to ask the same question and must not drift apart.
        EXPECT_EQ(expected, (panel->styleMask() & DEZedLargeMetricsStyleMask) != 0) << look;
        EXPECT_EQ(expected, panel->hasLargeMetricsMask()) << look;
    }
}

TEST_F(ColourPanelTest, EveryColourToolbarSharesOneMetricsBlock)
{
    auto first = AppKit::PanelFactory::makeColorPanelToolbar();
    auto second = AppKit::PanelFactory::makeColorPanelToolbar();
    // The toolbars come from the factory, so this cast also proves that the install registered the
    // professional class there.
    ASSERT_NE(nullptr, dynamic_cast<_DEZedColorPanelToolbar*>(first.get()));
    const AppKit::ToolbarMetrics* a = first->_metrics();
    // Compares addresses, not values: two toolbars must point at the same block. A change made to
    // it through one toolbar would therefore show in the other.
    EXPECT_EQ(a, second->_metrics());
    // A plain AppKit toolbar supplies the inherited values, so the test has to spell out just the
    // positions that the professional class replaces.
    AppKit::ColorPanelToolbar plain;
    const AppKit::ToolbarMetrics* inherited = plain._metrics();
    // Six of the 20 positions are replaced and the other 14 must equal the inherited ones. A new
    // override has to be added to this switch, or the loop fails at its position.
    for (int position = 0; position < 20; ++position) {
        double expected = (*inherited)[position];
        switch (position) {
        case 0:
            expected = 6;
            break;
        case 1:
            expected = 0;
            break;
        case 10:
            expected = 4;
            break;
        case 13:
            expected = 3;
            break;
        case 17:
            expected = 8;
            break;
        case 18:
            expected = 0;
            break;
        default:
            break;
        }
        EXPECT_EQ(expected, (*a)[position]) << "position " << position;
    }
}

TEST_F(ColourPanelTest, StandardPickersShowTheirFacetIconAndOthersTheirOwn)
{
    // Needed before the panel is made: with the default off, pickerNamed answers null for the test
    // picker and the dereference further down would have nothing to refer to.
    Tessakit::persistentDefaults().setBool(true, QStringLiteral("DEZedColorPanel.enableNonKitPickers"));
    auto panel = makePanel();
    auto& toolbar = *panel->toolbar();
    const QImage crayon
        = toolbar._imageForColorPicker(*panel->pickerNamed(AppKit::ColorPickerCrayonClassName));
    // The crayon icon is compared with the facet drawn directly for 40, 29, 4, 0 in state 0.
    EXPECT_EQ(
        DEZedThemeFacet::facetWithElement(40, 29, 4, 0, DEZedSystemTheme::systemTheme())->imageForState(0),
        crayon);
    // The same facet with 0 in place of the 4 must look different. Without this check the first
    // comparison would also pass if the facets all came out alike, for instance blank.
    EXPECT_NE(
        DEZedThemeFacet::facetWithElement(40, 29, 0, 0, DEZedSystemTheme::systemTheme())->imageForState(0),
        crayon);
    // A picker that is not one of the five keeps the image it provides itself.
    const AppKit::ColorPicker& other = *panel->pickerNamed(QStringLiteral("TestSpectrumPicker"));
    EXPECT_EQ(other.provideNewButtonImage(), toolbar._imageForColorPicker(other));
}

TEST_F(ColourPanelTest, TheSelectionHighlightFramesTheSpaceAboveTheViewer)
{
    // The frame takes the viewer's x and width and starts where the viewer ends, at 4 + 40 = 44.
    // With 56 as the second argument it is 15 high, so it reaches 59.
    const QRectF r = _ColorPanelToolbarView::_selectionIndicatorRect(QRectF(10, 4, 32, 40), 56);
    EXPECT_EQ(QRectF(10, 44, 32, 15), r);

    QImage image(60, 70, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    {
        // Turns the painter over so that y grows upwards, as the rectangle expects: y is mapped to
        // 70 - y. The block ends the painter before the pixels are read.
        QPainter painter(&image);
        painter.translate(0, 70);
        painter.scale(1, -1);
        _ColorPanelToolbarView::_reproduceAquaSquareWellHighlightInRect(painter, r);
    }
    // Unflipped y 44 to 59 are image rows 11 to 25.
    const auto grey = [&](int x, int y) { return qGray(image.pixel(x, y)); };
    // The first, middle and last rows of the frame. Columns 10 and 41 are its side lines, since 10
    // + 32 - 1 = 41, and 11 and 40 the fill next to them. Columns 9 and 42 must still be white, so
    // nothing spills sideways. The greys may be off by one for rounding.
    for (int row : { 11, 18, 25 }) {
        EXPECT_NEAR(191, grey(10, row), 1) << row;
        EXPECT_NEAR(191, grey(41, row), 1) << row;
        EXPECT_NEAR(229, grey(11, row), 1) << row;
        EXPECT_NEAR(229, grey(40, row), 1) << row;
        EXPECT_EQ(255, grey(9, row));
        EXPECT_EQ(255, grey(42, row));
    }
    // Rows 10 and 26 lie just outside the frame, so the highlight must not bleed past either end.
    EXPECT_EQ(255, grey(20, 10));
    EXPECT_EQ(255, grey(20, 26));
}

TEST_F(ColourPanelTest, TheNameListPickerShowsItsColoursInTheProfessionalListAndAClickChoosesOne)
{
    auto panel = makePanel();
    panel->selectPicker(AppKit::ColorPickerPageableNameListClassName);
    auto* scroll = panel->window()->findChild<DEZedColorPickerPageableNameListScrollView*>(
        QStringLiteral("nameListScrollView"));
    ASSERT_NE(nullptr, scroll);
    // The plain list from the stock form must be gone, not merely hidden behind the professional
    // one.
    EXPECT_EQ(nullptr, panel->window()->findChild<QListWidget*>(QStringLiteral("nameList")));
    ASSERT_NE(nullptr, scroll->colorList());
    EXPECT_EQ(11, scroll->colorList()->count());
    DEZedColorPickerPageableNameListView* list = scroll->documentView();
    // Rows of 17 plus 4 for the whole view: 11 colours make 191. The add below has to bring it to
    // 208, which shows that the view refits itself when the list changes.
    EXPECT_EQ(17 * 11 + 4, list->height());
    // A real click at the centre of the third row, so that the hit test, the selection and the
    // panel's colour are covered in one go.
    QTest::mouseClick(list, Qt::LeftButton, {}, list->rectForIndex(2).center().toPoint());
    EXPECT_EQ(QStringLiteral("Brown"), scroll->colorList()->selectedName());
    EXPECT_EQ(QColor(0x99, 0x66, 0x33), panel->color());
    // The add and remove control: the panel's colour goes in after the selection, then out.
    auto* addRemove
        = panel->window()->findChild<AppKit::SegmentedControl*>(QStringLiteral("addRemoveControl"));
    ASSERT_NE(nullptr, addRemove);
    EXPECT_EQ(addRemove, list->addRemoveControl());
    // Walks from the left edge to the first x that belongs to the segment and clicks two pixels
    // further in, clear of the boundary. A failed ASSERT inside the lambda leaves the lambda, not
    // the test.
    const auto clickSegment = [&](int segment) {
        int x = 0;
        while (x < addRemove->width() && addRemove->segmentAtX(x) != segment)
            ++x;
        ASSERT_LT(x, addRemove->width());
        QTest::mouseClick(addRemove, Qt::LeftButton, {}, QPoint(x + 2, addRemove->height() / 2));
    };
    // The colour must be chosen before the add, because the control inserts the panel's current
    // colour. Brown is selected at index 2, so the new one lands at index 3.
    panel->chooseColor(QColor(10, 20, 30));
    clickSegment(0);
    ASSERT_EQ(12, scroll->colorList()->count());
    EXPECT_EQ(QColor(10, 20, 30), scroll->colorList()->colorAtIndex(3, false));
    EXPECT_EQ(17 * 12 + 4, list->height());
    clickSegment(1);
    EXPECT_EQ(11, scroll->colorList()->count());
    // Withdrawing the permission must reach the control at once, with no click or redraw in
    // between.
    scroll->colorList()->setRemoveColorAllowed(false);
    EXPECT_FALSE(addRemove->isEnabledForSegment(1));
    // The view outlives the panel's pickers without keeping their list.
    QPointer<DEZedColorPickerPageableNameListScrollView> kept(scroll);
    // Taking the view out of the widget tree keeps it alive when the panel goes, since Qt deletes
    // children with their parent. The test owns it from here and has to delete it.
    scroll->setParent(nullptr);
    panel.reset();
    ASSERT_TRUE(kept);
    // The list went with the panel, so the surviving view must have let go of it; a pointer kept
    // here would dangle.
    EXPECT_EQ(nullptr, kept->colorList());
    delete kept.data();
}

TEST_F(ColourPanelTest, TheListsRenameSheetIsTheModulesFormAndRenamesTheSelectedColour)
{
    auto panel = makePanel();
    // A Qt child widget counts as visible only while its ancestors are shown, so the panel is
    // brought up before the sheet's visibility is tested.
    panel->orderFront();
    panel->selectPicker(AppKit::ColorPickerPageableNameListClassName);
    auto* scroll = panel->window()->findChild<DEZedColorPickerPageableNameListScrollView*>(
        QStringLiteral("nameListScrollView"));
    ASSERT_NE(nullptr, scroll);
    DEZedColorPickerPageableNameListView* list = scroll->documentView();
    // The rename acts on the selected colour, so Brown at index 2 has to be selected before the
    // action is triggered.
    QTest::mouseClick(list, Qt::LeftButton, {}, list->rectForIndex(2).center().toPoint());
    auto* rename = list->findChild<QAction*>(QStringLiteral("renameColorAction"));
    ASSERT_NE(nullptr, rename);
    EXPECT_TRUE(list->actions().contains(rename)) << "offered in the list's menu";
    // Triggers the action directly, with no menu opened. The call returns while the sheet is still
    // up, which is what lets the test go on to work its controls.
    rename->trigger();
    auto* sheet = panel->window()->findChild<QWidget*>(AppKit::ColorNameListRenameSheetFormName);
    ASSERT_NE(nullptr, sheet);
    EXPECT_TRUE(sheet->isVisible());
    // The module's frame: its content in the professional window colour.
    auto* content = sheet->findChild<QWidget*>(QStringLiteral("content"));
    ASSERT_NE(nullptr, content);
    EXPECT_EQ(DEZedColor::windowBackgroundColor(), content->palette().color(QPalette::Window));
    auto* field = sheet->findChild<QLineEdit*>(QStringLiteral("nameField"));
    ASSERT_NE(nullptr, field);
    EXPECT_EQ(QStringLiteral("Brown"), field->text());
    // Typing the text changes nothing in the list yet; the click on the rename button commits the
    // name and closes the sheet.
    field->setText(QStringLiteral("Walnut"));
    QTest::mouseClick(sheet->findChild<QPushButton*>(QStringLiteral("renameButton")), Qt::LeftButton);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(QStringLiteral("Walnut"), scroll->colorList()->nameAtIndex(2, false));
}

TEST_F(ColourPanelTest, TheSlidersFillTheProfessionalColourSpacePopUpSmallInTheCongruentLookOnly)
{
    for (const auto& [look, small] :
        { std::pair { DEZedCongruentLook, true }, std::pair { DEZedDefaultLook, false } }) {
        // Set before the panel is made, so that the pop-up is built under this look.
        Tessakit::changeToLook(look);
        auto panel = makePanel();
        panel->selectPicker(AppKit::ColorPickerSlidersClassName);
        QWidget* view = panel->window()->findChild<QWidget*>(AppKit::ColorPickerSlidersClassName);
        ASSERT_NE(nullptr, view) << look;
        const auto popUps = view->findChildren<QComboBox*>(QStringLiteral("colorSpacePopUp"));
        ASSERT_EQ(1, popUps.size()) << look;
        // The form finds its pop-up by object name, so the cast is what proves that the
        // professional class stands there and not a plain combo box.
        auto* popUp = dynamic_cast<DEZedPopUpButton*>(popUps.front());
        ASSERT_NE(nullptr, popUp) << look;
        EXPECT_EQ(4, popUp->count());
        // A property that was never set reads as an invalid variant, whose toInt is 0. The look
        // without small menus therefore needs no explicit value to pass.
        EXPECT_EQ(small, popUp->view()->property("DEZedProControlSize").toInt() == 1) << look;
        // The pop-up still switches the sliders: grey shows one.
        popUp->setCurrentIndex(0);
        // isVisibleTo asks whether a slider would show if the view did, so the count does not
        // depend on the panel being on screen.
        int shown = 0;
        for (QSlider* slider : view->findChildren<QSlider*>())
            shown += slider->isVisibleTo(view) ? 1 : 0;
        EXPECT_EQ(1, shown) << look;
    }
}

TEST_F(ColourPanelTest, SelectingAnotherPickerMovesTheHighlight)
{
    auto panel = makePanel();
    auto* view = dynamic_cast<_ColorPanelToolbarView*>(panel->toolbar()->_toolbarView());
    ASSERT_NE(nullptr, view);
    // The toolbar as the panel lays it out: the icons at the bottom, the strip above them.
    panel->window()->layout()->activate();
    view->_fullLayout();
    const auto highlighted = [&](const QString& name) {
        AppKit::ToolbarItemViewer* viewer = view->_itemViewerWithIdentifier(name);
        if (!viewer)
            return false;
        // Draws the view twice, once with its own drawRect and once with the base class's. The
        // qualified call bypasses the override, so any difference between the two images is the
        // highlight.
        const auto render = [&](bool withHighlight) {
            QImage image(view->size(), QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::white);
            QPainter painter(&image);
            if (withHighlight)
                view->drawRect(painter, QRectF(view->rect()));
            else
                view->DEZedToolbarView::drawRect(painter, QRectF(view->rect()));
            return image;
        };
        const QImage with = render(true);
        const QImage without = render(false);
        // Column x holds the frame's side line and x + 2 its fill. Here y runs downwards, so the
        // strip lies in the rows before top, and the first test on top makes sure there is a strip
        // to sample.
        const int x = viewer->x();
        const int top = viewer->y();
        // The line and the fill in the strip above the viewer; the viewer itself untouched.
        return top > 1 && with.pixel(x, top - 1) != without.pixel(x, top - 1)
            && with.pixel(x + 2, top / 2) != without.pixel(x + 2, top / 2)
            && with.pixel(x, top) == without.pixel(x, top);
    };
    panel->selectPicker(AppKit::ColorPickerWheelClassName);
    EXPECT_EQ(AppKit::ColorPickerWheelClassName, panel->toolbar()->selectedItemIdentifier());
    EXPECT_TRUE(highlighted(AppKit::ColorPickerWheelClassName));
    panel->selectPicker(AppKit::ColorPickerCrayonClassName);
    EXPECT_TRUE(highlighted(AppKit::ColorPickerCrayonClassName));
    // The old picker must lose its highlight. As its viewer was found a moment ago, false here
    // means not drawn, not missing.
    EXPECT_FALSE(highlighted(AppKit::ColorPickerWheelClassName));
    // No viewer for the selection: nothing is drawn, nothing fails.
    panel->toolbar()->setSelectedItemIdentifier(QStringLiteral("NoSuchPicker"));
    EXPECT_EQ(nullptr, view->_itemViewerWithIdentifier(QStringLiteral("NoSuchPicker")));
    // Renders the whole view with a selection that matches no viewer; getting through this paint
    // is the test.
    view->grab();
    panel->orderOut();
}

} // namespace
