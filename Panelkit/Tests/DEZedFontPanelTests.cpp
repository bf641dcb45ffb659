// The font panel's own parts: its one record of extra state, the sizes sheet it runs over itself,
// and the add and remove collection control that shows the theme's glyphs and tells the panel
// which was pressed.

#include "DEZedFontEffectsBox.h"
#include "DEZedFontPanel.h"
#include "DEZedFontPanelDefaults.h"
#include "DEZedFontPanelDragging.h"
#include "DEZedFontPanelImagePopUp.h"
#include "DEZedFontPanelViews.h"
#include "ProSystemPanels.h"

#include <AppKit/FormRegistry.h>
#include <AppKit/TableView.h>

#include <AppKit/FontCollection.h>

#include <Foundation/UserDefaults.h>

#include <Tessakit/DEZedAppearance.h>
#include <Tessakit/DEZedColor.h>
#include <Tessakit/DEZedControls.h>
#include <Tessakit/DEZedNamedSystemColor.h>
#include <Tessakit/DEZedSegmentedControl.h>
#include <Tessakit/DEZedThemeFacet.h>

#include "WidgetsTestApp.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include <functional>
#include <memory>
#include <tuple>

namespace
{

// Both sides of a comparison are drawn at 11 by 11 and put into one pixel format, because icons
// have no comparison of their own; QImage's == then compares the pixels.
QImage shown(const QIcon& icon)
{
    return icon.pixmap(11, 11).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// Each test starts without stored collections, so the store lists All Fonts alone until something
// is added. The user defaults are not reset here; the tests that depend on the stored preview
// height set it themselves.
class FontPanelTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { lwtest::widgetsApp(); }
    void SetUp() override { QDir(AppKit::FontCollections::collectionDirectory()).removeRecursively(); }
};

TEST_F(FontPanelTest, TheSizesSheetRunsOverThePanelAndEndsOnlyThroughItsEnd)
{
    // The record belongs to the class and not to one panel: both calls give the same object. A
    // sheet or control set through one panel is therefore what the record holds for the next one
    // too, until it is replaced or deleted.
    EXPECT_EQ(&DEZedFontPanel::_subclassData(), &DEZedFontPanel::_subclassData());
    DEZedFontPanel panel;
    panel.runSizesSheet(); // no sheet yet: nothing
    auto* sheet = new DEZedPanel;
    panel.setSizesSheet(sheet);
    EXPECT_EQ(sheet, DEZedFontPanel::_subclassData().sizesSheet());
    panel.runSizesSheet();
    EXPECT_TRUE(sheet->isVisible());
    // As a child of the panel's window the sheet would be deleted along with it. The delete
    // further down comes first and takes the sheet off the window's children, so it is not deleted
    // twice.
    EXPECT_EQ(panel.panelWindow(), sheet->parentWidget());
    EXPECT_EQ(Qt::WindowModal, sheet->windowModality());
    // Right after endSheet() the sheet is still on screen; _sheetDidEnd(), called by hand here, is
    // what hides it.
    panel.endSheet();
    EXPECT_TRUE(sheet->isVisible());
    panel._sheetDidEnd(sheet);
    EXPECT_FALSE(sheet->isVisible());
    // The record does not keep the sheet: once it goes with the panel's window, nothing runs.
    delete sheet;
    EXPECT_EQ(nullptr, DEZedFontPanel::_subclassData().sizesSheet());
    panel.runSizesSheet();
}

TEST_F(FontPanelTest, TheCollectionButtonsShowTheGlyphsAndAddOrRemoveByTheSegmentPressed)
{
    DEZedFontPanel panel;
    DEZedSegmentedControl control;
    // Two segments of 20 points fill the 40-point control, so the clicks at x 5 and 15 fall on the
    // first and those at 25 and 35 on the second.
    control.setSegmentCount(2);
    control.setWidth(20, 0);
    control.setWidth(20, 1);
    control.resize(40, 20);
    panel.setupCollectionButtons(control);
    EXPECT_EQ(&control, DEZedFontPanel::_subclassData().collectionButtons());
    EXPECT_EQ(shown(QIcon(QPixmap::fromImage(DEZedFontPanel::_plusIconFacet()->imageForState(0)))),
        shown(control.imageForSegment(0)));
    EXPECT_EQ(shown(QIcon(QPixmap::fromImage(DEZedFontPanel::_minusIconFacet()->imageForState(0)))),
        shown(control.imageForSegment(1)));
    // Backs up the two checks above: glyphs that both came out blank would match their facets as
    // well.
    EXPECT_NE(shown(control.imageForSegment(0)), shown(control.imageForSegment(1)));

    // The presses build on one another. Adding shows the new collection, a taken name gets a
    // number, removing drops the one shown and falls back to All Fonts, and All Fonts itself
    // stays. What is left at the end is the first collection added.
    const struct {
        const char* what;
        int x;
        int tag;
        QString current;
    } presses[] = {
        { "add", 5, 1, QStringLiteral("New Collection") },
        { "add again", 15, 1, QStringLiteral("New Collection 2") },
        { "remove the shown one", 25, 0, AppKit::AllFontsCollectionName },
        { "remove All Fonts: nothing", 35, 0, AppKit::AllFontsCollectionName },
    };
    for (const auto& p : presses) {
        QTest::mouseClick(&control, Qt::LeftButton, {}, QPoint(p.x, 10));
        // The control's tag tells which way the press went: 1 after the first segment and 0 after
        // the second.
        EXPECT_EQ(p.tag, control.tag()) << p.what;
        EXPECT_EQ(p.current, panel._currentCollectionName()) << p.what;
    }
    EXPECT_EQ((QStringList { AppKit::AllFontsCollectionName, QStringLiteral("New Collection") }),
        AppKit::FontCollections::collectionNames());
}

TEST_F(FontPanelTest, TheSizeListButtonsShowPlusAndMinus)
{
    // The setters are static and take the button to fill, so no panel is needed. The glyphs are
    // the same ones the collection control shows.
    QPushButton add, remove;
    DEZedFontPanel::setAddToSizeListButtonImage(add);
    DEZedFontPanel::setRemoveFromSizeListButtonImage(remove);
    EXPECT_EQ(shown(QIcon(QPixmap::fromImage(DEZedFontPanel::_plusIconFacet()->imageForState(0)))),
        shown(add.icon()));
    EXPECT_EQ(shown(QIcon(QPixmap::fromImage(DEZedFontPanel::_minusIconFacet()->imageForState(0)))),
        shown(remove.icon()));
}

TEST_F(FontPanelTest, ANamedSystemTextColourIsLeftOutOfTheSelectionsAttributes)
{
    DEZedFontPanel panel;
    // What sets this apart from the plain colour is the type inside the variant: a
    // DEZedNamedSystemColor and not a QColor.
    const QVariant named
        = QVariant::fromValue(DEZedNamedSystemColor(QStringLiteral("controlTextColor"), Qt::black));
    const QVariant plain = QColor(200, 10, 10);
    const QVariant paper = QColor(Qt::yellow);
    const struct {
        const char* what;
        QVariantMap given, kept;
    } cases[] = {
        { "named text colour", { { "NSColor", named }, { "NSBackgroundColor", paper } },
            { { "NSBackgroundColor", paper } } },
        { "plain text colour", { { "NSColor", plain }, { "NSBackgroundColor", paper } },
            { { "NSColor", plain }, { "NSBackgroundColor", paper } } },
        { "named paper colour stays", { { "NSBackgroundColor", named } },
            { { "NSBackgroundColor", named } } },
        { "no colours", {}, {} },
    };
    // One panel takes the cases in turn, so each call has to replace the attributes of the one
    // before: the last case expects an empty map after a call that left a colour. The filter looks
    // at NSColor alone, since the same named value stays under NSBackgroundColor.
    for (const auto& c : cases) {
        panel._setAttributes(c.given, true);
        EXPECT_EQ(c.kept, panel._selectionAttributes()) << c.what;
        EXPECT_TRUE(panel.isMultiple()) << c.what;
    }
}

// A data source that only counts. It lets a test give the collection list a length of its own,
// apart from the collections in the store.
class Rows : public AppKit::TableDataSource
{
public:
    explicit Rows(int count)
        : m_count(count)
    {
    }
    int numberOfRowsInTableView(AppKit::TableView*) override { return m_count; }

private:
    int m_count;
};

TEST_F(FontPanelTest, EachVariantOfTheFormHoldsThePanelsControlsUnderTheirNames)
{
    // Comes before setUpForm(), which looks the variants up by name.
    DEZedFontPanel::registerForms();
    const QString folder = QString::fromLatin1(PanelkitBundleFolder);
    for (const char* variant : { "NSFontPanel", "NSFontPanelClassicLarge", "NSFontPanelAquaCongruency" }) {
        QWidget form;
        ASSERT_TRUE(AppKit::FormRegistry::setUpForm(folder, QString::fromLatin1(variant), &form)) << variant;
        // findChild matches the type as well as the name, so a null means either that the control
        // is missing or that it is of another class.
        for (const char* name : { "collectionList", "familyList", "faceList", "sizeList" })
            EXPECT_NE(nullptr, form.findChild<DEZedFontPanelTableView*>(QString::fromLatin1(name)))
                << variant << name;
        for (const char* name :
            { "mmCollectionList", "mmFamilyList", "mmFaceList", "mmSizeList", "extrasPopup" })
            EXPECT_NE(nullptr, form.findChild<QComboBox*>(QString::fromLatin1(name))) << variant << name;
        for (const char* name :
            { "collectionLabel", "familyLabel", "faceLabel", "sizeLabel", "preview", "previewCaption" })
            EXPECT_NE(nullptr, form.findChild<QLabel*>(QString::fromLatin1(name))) << variant << name;
        for (const char* name : { "regularModeBox", "miniModeBox", "modeBoxSuperview", "fontEffectsBox",
                 "sizeSliderBox", "editSizeListBox", "editSizeSliderBox", "accessoryView", "sizeField",
                 "searchField", "actionButton", "fixedListButton", "sliderButton", "addToSizeListButton",
                 "removeFromSizeListButton" })
            EXPECT_NE(nullptr, form.findChild<QWidget*>(QString::fromLatin1(name))) << variant << name;
        EXPECT_NE(nullptr, form.findChild<DEZedFontPanelSplitView*>(QStringLiteral("mainSplitView")))
            << variant;
        EXPECT_NE(nullptr, form.findChild<QSlider*>(QStringLiteral("sizeSlider"))) << variant;
        EXPECT_NE(nullptr, form.findChild<DEZedSegmentedControl*>(QStringLiteral("collectionButtons")))
            << variant;
        // The mini mode waits behind the regular one.
        EXPECT_TRUE(form.findChild<QWidget*>(QStringLiteral("miniModeBox"))->isHidden()) << variant;
    }
}

TEST_F(FontPanelTest, TheSetUpTakesTheSizeStyleEffectsPreviewAndCollectionRowFromTheDefaults)
{
    DEZedFontPanel::registerForms();
    // The slider text holds style, minimum and maximum; the attributes text holds effects shown
    // and collection row. Style 1 turns on the slider, 0 the fixed list and 2 both. The text "12",
    // which lacks the range, ends as style 2 with 0 to 99, as "junk" does; "junk" attributes end
    // as effects shown and row 0.
    const struct {
        const char* sliderParams;
        const char* attributes;
        double previewHeight;
        int rows;
        long sizeStyle;
        int sliderMinimum, sliderMaximum;
        bool fixedListOn, sliderOn, effectsShown, previewShown;
        int selectedRow;
    } cases[] = {
        { "1 8 72", "1, 0", 40, 4, 1, 8, 72, false, true, true, true, 0 },
        { "0 6 30", "1, 2", 40, 4, 0, 6, 30, true, false, true, true, 2 },
        { "12", "0, 3", 40, 5, 2, 0, 99, true, true, false, true, 3 },
        { "2 8 72", "1, 99", 0, 5, 2, 8, 72, true, true, true, false, -1 },
        // A stored row outside the list selects nothing rather than asking the list for it.
        { "2 8 72", "-2, -1", 40, 5, 2, 8, 72, true, true, true, true, -1 },
        { "2 8 72", "1, 3", 40, 3, 2, 8, 72, true, true, true, true, -1 },
        { "junk", "junk", 40, 2, 2, 0, 99, true, true, true, true, 0 },
    };
    for (const auto& c : cases) {
        const std::string what = std::string(c.sliderParams) + " / " + c.attributes;
        QWidget form;
        ASSERT_TRUE(AppKit::FormRegistry::setUpForm(
            QString::fromLatin1(PanelkitBundleFolder), QStringLiteral("NSFontPanel"), &form));
        Rows rows(c.rows);
        auto* collections = form.findChild<DEZedFontPanelTableView*>(QStringLiteral("collectionList"));
        // Set before _setup(), which checks the stored row against the number of rows the list
        // has: row 3 is selected out of 5 rows but not out of 3.
        collections->setDataSource(&rows);
        DEZedFontPanelDefaults defaults;
        defaults.readSizeSliderParams(QString::fromLatin1(c.sliderParams));
        defaults.readAttributes(QString::fromLatin1(c.attributes));
        defaults.readPreviewHeight(c.previewHeight);

        DEZedFontPanel panel;
        panel._setup(form, defaults);

        EXPECT_EQ(c.sizeStyle, panel.sizeStyleField()) << what;
        // sizeStyleField() gives the stored style, while _sizeStyle() answers 2 in each of these
        // cases, so one cannot stand in for the other.
        EXPECT_EQ(2, panel._sizeStyle()) << what;
        const auto* slider = form.findChild<QSlider*>(QStringLiteral("sizeSlider"));
        EXPECT_EQ(c.sliderMinimum, slider->minimum()) << what;
        EXPECT_EQ(c.sliderMaximum, slider->maximum()) << what;
        EXPECT_EQ(
            c.fixedListOn, form.findChild<QAbstractButton*>(QStringLiteral("fixedListButton"))->isChecked())
            << what;
        EXPECT_EQ(c.sliderOn, form.findChild<QAbstractButton*>(QStringLiteral("sliderButton"))->isChecked())
            << what;
        // isHidden() reports the widget's own hiding, so these checks work although the form is
        // never shown; isVisible() would be false throughout.
        EXPECT_EQ(!c.effectsShown, form.findChild<QWidget*>(QStringLiteral("fontEffectsBox"))->isHidden())
            << what;
        EXPECT_EQ(!c.previewShown, form.findChild<QWidget*>(QStringLiteral("preview"))->isHidden()) << what;
        EXPECT_EQ(c.previewShown ? c.previewHeight : 0, panel.previewHeight()) << what;
        EXPECT_EQ(c.selectedRow, collections->selectedRow()) << what;
        EXPECT_TRUE(form.findChild<QWidget*>(QStringLiteral("extrasPopup"))->isHidden()) << what;
        EXPECT_EQ(DEZedFontPanel::_subclassData().collectionButtons(),
            form.findChild<DEZedSegmentedControl*>(QStringLiteral("collectionButtons")))
            << what;
        // The locals are destroyed in reverse order, so rows goes before form. Clearing the source
        // keeps the list from holding a pointer to a destroyed object in between.
        collections->setDataSource(nullptr);
    }
}

TEST_F(FontPanelTest, TheCollectionListShowsTheCollectionsAndTheStoredRowChoosesOneOnlyWhenListed)
{
    DEZedFontPanel::registerForms();
    for (const char* name : { "Drums", "Pads" })
        ASSERT_TRUE(AppKit::FontCollections::addCollection(QString::fromLatin1(name)));
    const QStringList names = AppKit::FontCollections::collectionNames();
    ASSERT_EQ(3, names.size());
    // With three collections, rows 2 and 1 exist, 3 is one past the end and -1 is before the
    // start. Where nothing is selected the panel still has a current collection, All Fonts.
    const struct {
        const char* attributes;
        int selectedRow;
        QString current;
    } cases[] = {
        { "1, 2", 2, names.at(2) },
        { "0, 1", 1, names.at(1) },
        { "1, 3", -1, AppKit::AllFontsCollectionName },
        { "1, -1", -1, AppKit::AllFontsCollectionName },
    };
    for (const auto& c : cases) {
        QWidget form;
        ASSERT_TRUE(AppKit::FormRegistry::setUpForm(
            QString::fromLatin1(PanelkitBundleFolder), QStringLiteral("NSFontPanel"), &form));
        DEZedFontPanelDefaults defaults;
        defaults.readAttributes(QString::fromLatin1(c.attributes));
        DEZedFontPanel panel;
        panel._setup(form, defaults);
        auto* collections = form.findChild<DEZedFontPanelTableView*>(QStringLiteral("collectionList"));
        ASSERT_EQ(names.size(), collections->numberOfRows()) << c.attributes;
        EXPECT_EQ(names.at(1), collections->model()->index(1, 0).data().toString()) << c.attributes;
        EXPECT_EQ(c.selectedRow, collections->selectedRow()) << c.attributes;
        EXPECT_EQ(c.current, panel._currentCollectionName()) << c.attributes;
    }

    // Moving through the list by keys shows each collection it lands on.
    QWidget form;
    ASSERT_TRUE(AppKit::FormRegistry::setUpForm(
        QString::fromLatin1(PanelkitBundleFolder), QStringLiteral("NSFontPanel"), &form));
    DEZedFontPanel panel;
    panel._setup(form, DEZedFontPanelDefaults {});
    auto* collections = form.findChild<DEZedFontPanelTableView*>(QStringLiteral("collectionList"));
    ASSERT_EQ(0, collections->selectedRow());
    // Default settings select row 0 and each Down key moves one row on. The current collection has
    // to follow the selection when the keyboard moves it, not just when a stored row sets it.
    for (int row : { 1, 2 }) {
        QTest::keyClick(collections, Qt::Key_Down);
        EXPECT_EQ(row, collections->selectedRow());
        EXPECT_EQ(names.at(row), panel._currentCollectionName());
    }
}

TEST_F(FontPanelTest, TheListsEditTheirNamesInTheListFontAndThePreviewStandsOnTheControlsBackground)
{
    DEZedFontPanel::registerForms();
    QWidget form;
    ASSERT_TRUE(AppKit::FormRegistry::setUpForm(
        QString::fromLatin1(PanelkitBundleFolder), QStringLiteral("NSFontPanel"), &form));
    form.resize(500, 400);
    DEZedFontPanel panel;
    panel._setup(form, DEZedFontPanelDefaults {});
    for (const char* name : { "collectionList", "familyList", "faceList", "sizeList" }) {
        const auto* table = form.findChild<DEZedFontPanelTableView*>(QString::fromLatin1(name));
        // The checks below go through the data cell of the first column. The assertion has to come
        // first, because front() on an empty list is undefined.
        ASSERT_FALSE(table->tableColumns().empty()) << name;
        const auto* cell
            = dynamic_cast<const DEZedTextFieldCell*>(table->tableColumns().front()->dataCell.get());
        ASSERT_NE(nullptr, cell) << name;
        EXPECT_TRUE(cell->isEditable()) << name;
        EXPECT_EQ(QString(), cell->stringValue()) << name;
        EXPECT_EQ(DEZedFont::listFont(), cell->font()) << name;
        EXPECT_EQ(2, table->intercellSpacing().width()) << name;
    }
    for (const char* name : { "preview", "previewCaption" }) {
        const auto* label = form.findChild<QLabel*>(QString::fromLatin1(name));
        EXPECT_TRUE(label->autoFillBackground()) << name;
        EXPECT_EQ(DEZedColor::controlBackgroundColor(), label->palette().color(QPalette::Window)) << name;
    }
    const auto* caption = form.findChild<QLabel*>(QStringLiteral("previewCaption"));
    EXPECT_EQ(DEZedFont::labelFont(), caption->font());
    EXPECT_EQ(7, caption->y());
    EXPECT_EQ(caption->parentWidget()->width(), caption->width());
    EXPECT_EQ(Qt::AlignCenter, form.findChild<QLabel*>(QStringLiteral("preview"))->alignment());
    // The split view asks the panel for its modes: no grabber in the mini mode without a preview.
    const struct {
        double previewHeight;
        bool mini, grabber;
    } modes[] = { { 40, false, true }, { 0, false, true }, { 40, true, true }, { 0, true, false } };
    // Each pair gets a fresh form and panel, since the preview height reaches the panel through
    // _setup(). Showing or hiding miniModeBox is enough to change what _inMiniMode() answers, so
    // no resize is needed. The grabber goes only when both hold: mini mode and no preview.
    for (const auto& m : modes) {
        QWidget modeForm;
        ASSERT_TRUE(AppKit::FormRegistry::setUpForm(
            QString::fromLatin1(PanelkitBundleFolder), QStringLiteral("NSFontPanel"), &modeForm));
        DEZedFontPanelDefaults defaults;
        defaults.readPreviewHeight(m.previewHeight);
        DEZedFontPanel modePanel;
        modePanel._setup(modeForm, defaults);
        modeForm.findChild<QWidget*>(QStringLiteral("miniModeBox"))->setHidden(!m.mini);
        EXPECT_EQ(m.mini, modePanel._inMiniMode()) << m.previewHeight;
        EXPECT_EQ(m.grabber,
            !modeForm.findChild<DEZedFontPanelSplitView*>(QStringLiteral("mainSplitView"))
                 ->_grabberImage()
                 .isNull())
            << m.previewHeight << " " << m.mini;
    }
    // A list without columns is left as it is.
    AppKit::TableView bare;
    DEZedFontPanel::setupTableView(bare);
    EXPECT_TRUE(bare.tableColumns().empty());
}

TEST_F(FontPanelTest, AFormThatOutlivesItsPanelNoLongerReachesIt)
{
    DEZedFontPanel::registerForms();
    QWidget form;
    ASSERT_TRUE(AppKit::FormRegistry::setUpForm(
        QString::fromLatin1(PanelkitBundleFolder), QStringLiteral("NSFontPanel"), &form));
    {
        // The inner scope destroys the panel while the form, declared outside, lives on. What
        // follows sets off the controls' signals: a connection still leading to the panel would
        // call into a destroyed object.
        DEZedFontPanel panel;
        panel._setup(form, DEZedFontPanelDefaults {});
    }
    // Each of these once reached the panel.
    form.findChild<DEZedFontPanelTableView*>(QStringLiteral("familyList"))->selectRow(0);
    form.findChild<QSlider*>(QStringLiteral("sizeSlider"))->setValue(40);
    emit form.findChild<QLineEdit*>(QStringLiteral("sizeField"))->editingFinished();
    emit form.findChild<QComboBox*>(QStringLiteral("mmFamilyList"))->textActivated(QStringLiteral("Serifa"));
    auto* collections = form.findChild<DEZedFontPanelTableView*>(QStringLiteral("collectionList"));
    // Signals are not the only way back to the panel: the list also has a data source and a
    // delegate, and both pointers have to be cleared when the panel goes.
    EXPECT_EQ(nullptr, collections->dataSource());
    EXPECT_EQ(nullptr, collections->panelDelegate());
}

// A panel set up over its form, with a user collection of known fonts.
class SetUpFontPanelTest : public FontPanelTest
{
protected:
    // The collection is stored before _setup(), so the list shows it from the start. The change
    // action is set before _setup() too, so a font change reported during set-up would land in
    // changes; the test that counts changes relies on starting from none.
    void SetUp() override
    {
        FontPanelTest::SetUp();
        ASSERT_TRUE(AppKit::FontCollections::addCollection(kTitles));
        ASSERT_TRUE(AppKit::FontCollections::addFontDescriptors(kTitleFonts, kTitles));
        DEZedFontPanel::registerForms();
        ASSERT_TRUE(AppKit::FormRegistry::setUpForm(
            QString::fromLatin1(PanelkitBundleFolder), QStringLiteral("NSFontPanel"), &form));
        panel.setChangeFontAction([this](const QFont& font) { changes.push_back(font); });
        panel._setup(form, DEZedFontPanelDefaults {});
    }
    // Gives null when the form has no view of that name and type. list() below dereferences the
    // result straight away, so its name must be one of the form's lists.
    template <class View> View* find(const char* name)
    {
        return form.findChild<View*>(QString::fromLatin1(name));
    }
    DEZedFontPanelTableView& list(const char* name) { return *find<DEZedFontPanelTableView>(name); }
    // Compares the text each row shows in its first column and gives the first match, or -1 when
    // no row shows the item.
    int rowOf(const char* listName, const QString& item)
    {
        auto& table = list(listName);
        for (int row = 0; row < table.numberOfRows(); ++row)
            if (table.model()->index(row, 0).data().toString() == item)
                return row;
        return -1;
    }
    QStringList rows(const char* listName)
    {
        QStringList names;
        auto& table = list(listName);
        for (int row = 0; row < table.numberOfRows(); ++row)
            names << table.model()->index(row, 0).data().toString();
        return names;
    }

    const QString kTitles = QStringLiteral("Titles");
    // Mono One has a named face here, so that choosing the family can be seen to land on Regular.
    // Serifa comes first and so is family row 0.
    const std::vector<AppKit::FontDescriptor> kTitleFonts { { QStringLiteral("Serifa"),
                                                                QStringLiteral("Bold"), 0 },
        { QStringLiteral("Serifa"), QStringLiteral("Italic"), 0 },
        { QStringLiteral("Mono One"), QStringLiteral("Regular"), 0 } };
    // Declared before the panel and so destroyed after it: the form is still there when the panel
    // lets go of its lists.
    QWidget form;
    DEZedFontPanel panel;
    std::vector<QFont> changes;
};

TEST_F(SetUpFontPanelTest, TheActionButtonBecomesTheExtrasPullDownAndTheSearchFieldAsksForASearch)
{
    EXPECT_EQ(QStringLiteral("Search"), find<QLineEdit>("searchField")->placeholderText());
    // The pull-down took the button's place under its old name, so looking up "actionButton" finds
    // it; the cast shows which of the two it is.
    auto* pullDown = dynamic_cast<DEZedFontPanelImagePopUpButton*>(find<QWidget>("actionButton"));
    ASSERT_NE(nullptr, pullDown);
    EXPECT_EQ(QPointF(-1, 0), pullDown->cell().popUpOffsets);
    ASSERT_NE(nullptr, pullDown->menu());
    const auto* extras = find<QComboBox>("extrasPopup");
    ASSERT_EQ(extras->count(), pullDown->menu()->actions().size());
    EXPECT_EQ(extras->itemText(0), pullDown->menu()->actions().front()->text());
    EXPECT_TRUE(extras->isHidden());
    EXPECT_FALSE(dynamic_cast<const DEZedPopUpButton*>(extras)->autoenablesItems());

    // The action goes by name here, so the menu opens without a press on the button.
    panel.performAction(QStringLiteral("_openExtrasPopup:"), pullDown);
    EXPECT_TRUE(pullDown->menu()->isVisible());
    pullDown->menu()->hide();
    // Its item runs the sizes sheet over the panel.
    auto* sheet = new DEZedPanel;
    panel.setSizesSheet(sheet);
    pullDown->menu()->actions().front()->trigger();
    EXPECT_TRUE(sheet->isVisible());
    panel._sheetDidEnd(sheet);
    // The sheet is ended and deleted here so that the class-wide record holds none when the next
    // test starts.
    delete sheet;

    QWidget window;
    // The border view has to belong to the window passed here, not to the form the panel was set
    // up over.
    panel.initWithContentRect(window, QRectF(0, 0, 300, 200), 0);
    ASSERT_NE(nullptr, panel._borderView());
    EXPECT_EQ(1, panel._borderView()->resizeIndicatorSize());
    EXPECT_EQ(&window, panel._borderView()->owner());
}

TEST_F(SetUpFontPanelTest, TheActionMenuOpensAndClosesThePreviewUnderATitleThatSaysWhich)
{
    auto* pullDown = dynamic_cast<DEZedFontPanelImagePopUpButton*>(find<QWidget>("actionButton"));
    ASSERT_NE(nullptr, pullDown);
    QMenu* menu = pullDown->menu();
    ASSERT_NE(nullptr, menu);
    ASSERT_EQ(2, menu->actions().size());
    // The second item is the preview command; the first runs the sizes sheet.
    QAction* command = menu->actions().at(1);
    const struct {
        const char* title;
        bool previewAfter;
    } steps[] = { { "Show Preview", true }, { "Hide Preview", false }, { "Show Preview", true } };
    EXPECT_FALSE(panel._inPreview()) << "the defaults hold no preview height";
    for (const auto& step : steps) {
        SCOPED_TRACE(step.title);
        // The title is brought up to date as the menu is about to open, so the signal is sent by
        // hand before each look at the text. The title says what choosing the item will do, not
        // what shows now: Show Preview while the preview is hidden.
        emit menu->aboutToShow();
        EXPECT_EQ(QString::fromLatin1(step.title), command->text());
        command->trigger();
        EXPECT_EQ(step.previewAfter, panel._inPreview());
        EXPECT_EQ(step.previewAfter, !find<QLabel>("preview")->isHidden());
    }
}

TEST_F(SetUpFontPanelTest, ADoubleClickRenamesAUserCollectionAndLeavesTheOthersAlone)
{
    ASSERT_TRUE(AppKit::FontCollections::addCollection(QStringLiteral("Body")));
    // The double click needs a real position, so the list has to be shown and laid out before
    // visualRect() is asked for the cell's place.
    form.show();
    form.resize(500, 600);
    QApplication::processEvents();
    auto& collections = list("collectionList");
    // True means only that an editor opened and the name was typed, not that the collection was
    // renamed: the taken name Body below also gives true. False means no such row, or a row that
    // opens no editor, as with All Fonts.
    const auto rename = [&](const QString& from, const QString& to) {
        // Body went into the store after _setup(), so the list reads the names again before a row
        // is looked up in it.
        collections.reloadData();
        const int row = rowOf("collectionList", from);
        if (row < 0)
            return false;
        const QRect cell = collections.visualRect(collections.model()->index(row, 0));
        QTest::mouseDClick(collections.viewport(), Qt::LeftButton, {}, cell.center());
        QLineEdit* editor = nullptr;
        // An editor closed by an earlier rename can still be among the viewport's children until
        // its deferred deletion runs, so hidden ones are passed over.
        for (QLineEdit* open : collections.viewport()->findChildren<QLineEdit*>())
            if (open->isVisible())
                editor = open;
        if (!editor)
            return false;
        editor->selectAll();
        QTest::keyClicks(editor, to);
        QTest::keyClick(editor, Qt::Key_Return);
        // The item delegate commits from the event loop, and the panel renames once the edit ended.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents();
        return true;
    };
    ASSERT_TRUE(rename(kTitles, QStringLiteral("Headings")));
    EXPECT_EQ(
        (QStringList { AppKit::AllFontsCollectionName, QStringLiteral("Body"), QStringLiteral("Headings") }),
        AppKit::FontCollections::collectionNames());
    EXPECT_EQ(AppKit::FontCollections::collectionNames(), rows("collectionList"));
    // The fonts move with the name: a rename that made a new, empty collection would pass the
    // checks above and fail here.
    EXPECT_EQ(
        kTitleFonts, AppKit::FontCollections::_fontDescriptorsForFamily({}, QStringLiteral("Headings")));

    ASSERT_TRUE(rename(QStringLiteral("Headings"), QStringLiteral("Body")));
    EXPECT_EQ(
        (QStringList { AppKit::AllFontsCollectionName, QStringLiteral("Body"), QStringLiteral("Headings") }),
        AppKit::FontCollections::collectionNames())
        << "a taken name is refused";
    EXPECT_EQ(AppKit::FontCollections::collectionNames(), rows("collectionList"));
    EXPECT_FALSE(rename(AppKit::AllFontsCollectionName, QStringLiteral("Everything")))
        << "All Fonts opens no editor";
}

TEST_F(SetUpFontPanelTest, ChoosingACollectionFamilyFaceAndSizeChangesTheFont)
{
    EXPECT_EQ(AppKit::AllFontsCollectionName, panel._currentCollectionName());
    EXPECT_EQ(AppKit::FontCollections::installedFamilies(), rows("familyList"));
    // Choosing a collection clears the family selection and the faces, and reports no font yet.
    // Choosing a family then takes its first face, Bold, and reports one change, so the count goes
    // from 0 to 1 on the family and to 2 on the face.
    list("collectionList").selectRow(rowOf("collectionList", kTitles));
    EXPECT_EQ(kTitles, panel._currentCollectionName());
    EXPECT_EQ((QStringList { QStringLiteral("Serifa"), QStringLiteral("Mono One") }), rows("familyList"));
    EXPECT_EQ(-1, list("familyList").selectedRow());
    EXPECT_TRUE(rows("faceList").isEmpty());

    list("familyList").selectRow(0);
    EXPECT_EQ(QStringLiteral("Serifa"), panel._currentFamilyName());
    EXPECT_EQ((QStringList { QStringLiteral("Bold"), QStringLiteral("Italic") }), rows("faceList"));
    EXPECT_EQ(QStringLiteral("Bold"), panel._currentFaceName());
    ASSERT_EQ(1u, changes.size());
    list("faceList").selectRow(1);
    EXPECT_EQ(QStringLiteral("Italic"), panel._currentFaceName());
    ASSERT_EQ(2u, changes.size());

    auto* field = find<QLineEdit>("sizeField");
    auto* slider = find<QSlider>("sizeSlider");
    // The slider must reach each size used below; otherwise setValue() would be clamped and the
    // comparison with its value would fail.
    slider->setRange(1, 100);
    // The cases run in this order on one panel. Text that is no number and a size of 0 are
    // refused: the size, field and slider stay at the 18 of the first case, and no change is
    // reported.
    const struct {
        const char* what;
        std::function<void()> choose;
        double size;
        bool changed;
    } sizes[] = {
        { "typed 18", [&] { panel._chooseSizeFromField(QStringLiteral("18")); }, 18, true },
        { "typed text", [&] { panel._chooseSizeFromField(QStringLiteral("big")); }, 18, false },
        { "typed 0", [&] { panel._chooseSizeFromField(QStringLiteral("0")); }, 18, false },
        { "slider at 30", [&] { slider->setValue(30); }, 30, true },
        { "list's 24", [&] { list("sizeList").selectRow(rowOf("sizeList", QStringLiteral("24"))); }, 24,
            true },
    };
    for (const auto& c : sizes) {
        const size_t before = changes.size();
        c.choose();
        EXPECT_EQ(c.size, panel._currentSize()) << c.what;
        EXPECT_EQ(QString::number(c.size), field->text()) << c.what;
        EXPECT_EQ(int(c.size), slider->value()) << c.what;
        // A choice reports exactly one change although the field and the slider are both brought
        // to the new size; bringing them there must not report again.
        ASSERT_EQ(before + (c.changed ? 1 : 0), changes.size()) << c.what;
        EXPECT_EQ(c.size, changes.back().pointSizeF()) << c.what;
    }
    EXPECT_EQ(QString::number(24), rows("sizeList").value(list("sizeList").selectedRow()));

    // Another family keeps the face when it has it; the mini pop-ups list the same.
    panel._chooseFamily(QStringLiteral("Mono One"));
    // The face was Italic, which Mono One lacks, so the family's own face, Regular, is taken.
    EXPECT_EQ(QStringLiteral("Regular"), panel._currentFaceName());
    EXPECT_EQ(1, list("familyList").selectedRow());
    // The regular mode is showing, so the mini pop-ups are filled by hand here; a switch to the
    // mini mode fills them itself.
    panel._populateMiniMode();
    const auto* miniFamilies = find<QComboBox>("mmFamilyList");
    EXPECT_EQ(2, miniFamilies->count());
    EXPECT_EQ(QStringLiteral("Mono One"), miniFamilies->currentText());
    EXPECT_EQ(kTitles, find<QComboBox>("mmCollectionList")->currentText());
    EXPECT_EQ(QStringLiteral("24"), find<QComboBox>("mmSizeList")->currentText());
}

TEST_F(SetUpFontPanelTest, TheEffectsBoxShowsTheSelectionsColoursButNotANamedTextColour)
{
    auto* effects = dynamic_cast<DEZedFontEffectsBox*>(find<QWidget>("fontEffectsBox"));
    ASSERT_NE(nullptr, effects);
    panel._setAttributes(
        { { "NSColor", QColor(200, 10, 10) }, { "NSBackgroundColor", QColor(Qt::yellow) } }, false);
    EXPECT_EQ(QColor(200, 10, 10), effects->textColorWell()->color());
    EXPECT_EQ(QColor(Qt::yellow), effects->paperColorWell()->color());
    const QVariant named
        = QVariant::fromValue(DEZedNamedSystemColor(QStringLiteral("controlTextColor"), Qt::black));
    // The well keeps the colour of the call before; it does not turn to the named colour's black.
    panel._setAttributes({ { "NSColor", named } }, false);
    EXPECT_EQ(QColor(200, 10, 10), effects->textColorWell()->color());
}

TEST_F(SetUpFontPanelTest, ALowPaneSwitchesToTheMiniModeAndItsThresholdBringsTheRegularModeBack)
{
    // A fixed height of 55 gives a known threshold of 102 + 55 = 157 for the cases with effects.
    find<QWidget>("fontEffectsBox")->setFixedHeight(55);
    auto* regular = find<QWidget>("regularModeBox");
    const struct {
        bool effects;
        int height;
        bool mini;
    } heights[] = { { false, 150, false }, { false, 100, true }, { false, 101, true }, { false, 102, false },
        { true, 150, true }, { true, 156, true }, { true, 157, false } };
    for (const auto& h : heights) {
        // The flag 0x200 makes the effects box count: with it a height of 150 gives the mini mode,
        // without it the regular one.
        panel.setFpFlags(h.effects ? 0x200 : 0);
        panel._checkMiniMode(h.height);
        EXPECT_EQ(h.mini, panel._inMiniMode()) << h.effects << " " << h.height;
        EXPECT_EQ(h.mini, regular->isHidden()) << h.effects << " " << h.height;
    }
    // The mini pop-ups are filled as the mode comes; a resize of the pane checks the mode.
    panel.setFpFlags(0);
    // From here the mode follows real resizes of the form, with processEvents() delivering them.
    // The effects box is hidden and the flag is off, so the plain threshold of 102 applies to the
    // pane's height.
    find<QWidget>("fontEffectsBox")->hide();
    form.show();
    form.resize(500, 90);
    QApplication::processEvents();
    EXPECT_TRUE(panel._inMiniMode()) << find<QWidget>("modeBoxSuperview")->height();
    EXPECT_EQ(rows("collectionList").size(), find<QComboBox>("mmCollectionList")->count());
    form.resize(500, 600);
    QApplication::processEvents();
    EXPECT_FALSE(panel._inMiniMode()) << find<QWidget>("modeBoxSuperview")->height();
}

TEST_F(SetUpFontPanelTest, TheModesLeaveOutTheFaceOrTheCollectionColumn)
{
    // The face list goes when either of the first two flags is set; the third acts on the
    // collection column and leaves the faces alone.
    const struct {
        bool favourites, hideFaces, hideCollections, faceList;
    } modes[] = { { false, false, false, true }, { true, false, false, false }, { false, true, false, false },
        { true, true, true, false }, { false, false, true, true } };
    for (const auto& m : modes) {
        panel.setFavModes(m.favourites, m.hideFaces, m.hideCollections);
        const std::string what
            = std::to_string(m.favourites) + std::to_string(m.hideFaces) + std::to_string(m.hideCollections);
        EXPECT_EQ(m.faceList, panel._isFaceList()) << what;
        EXPECT_EQ(m.hideCollections, panel._inHideCollectionsMode()) << what;
        // The list, its label and its mini pop-up are checked together whichever mode is showing,
        // since a later switch between the modes must find them right.
        for (const char* name : { "faceList", "faceLabel", "mmFaceList" })
            EXPECT_EQ(!m.faceList, find<QWidget>(name)->isHidden()) << what << name;
        for (const char* name :
            { "collectionList", "collectionLabel", "mmCollectionList", "collectionButtons", "actionButton" })
            EXPECT_EQ(m.hideCollections, find<QWidget>(name)->isHidden()) << what << name;
        EXPECT_FALSE(find<QWidget>("familyList")->isHidden()) << what;
    }
}

TEST_F(SetUpFontPanelTest, TheListsDragThroughThePanelAndFontsDropOntoAUserCollection)
{
    auto& collections = list("collectionList");
    auto& families = list("familyList");
    const int titles = rowOf("collectionList", kTitles);
    EXPECT_TRUE(families.dragEnabled());
    EXPECT_TRUE(collections.acceptDrops());

    // Which operations the lists offer follows the chosen collection.
    collections.selectRow(0);
    EXPECT_EQ(1u, families.draggingSourceOperationMaskForLocal(false)) << "All Fonts is read-only";
    EXPECT_EQ(32u, collections.draggingSourceOperationMaskForLocal(false));
    collections.selectRow(titles);
    EXPECT_EQ(33u, families.draggingSourceOperationMaskForLocal(false));
    EXPECT_EQ(0u, list("sizeList").draggingSourceOperationMaskForLocal(false));

    // The family list's rows drag as names; dropped outside the window they leave the collection.
    std::unique_ptr<QMimeData> dragged(families.model()->mimeData({ families.model()->index(0, 0) }));
    ASSERT_NE(nullptr, dragged);
    EXPECT_TRUE(dragged->hasFormat(DEZedFontPanelFamiliesPboardType));
    // The point lies far outside the form and the operation is 0, which counts as thrown away. The
    // drag data holds its own copy of the name, so it can still be dropped below after Serifa has
    // left the collection.
    EXPECT_TRUE(families.draggedImageEndedAt(*dragged, QPoint(-5000, -5000), 0));
    EXPECT_EQ(QStringList { QStringLiteral("Mono One") }, rows("familyList"));

    // Dropped on a collection the user may change, the fonts join it; All Fonts takes none.
    auto* rowsSource = collections.dataSource();
    // Row and position both count: on row 0 lies All Fonts, above Titles is a gap between rows and
    // no collection, and on Titles is the one drop taken. validateDrop() and acceptDrop() have to
    // agree on each.
    const struct {
        int row;
        AppKit::TableViewDropOperation position;
        bool taken;
    } drops[] = { { 0, AppKit::TableViewDropOn, false }, { titles, AppKit::TableViewDropAbove, false },
        { titles, AppKit::TableViewDropOn, true } };
    for (const auto& d : drops) {
        EXPECT_EQ(d.taken ? AppKit::DragOperationCopy : AppKit::DragOperationNone,
            rowsSource->validateDrop(&collections, dragged.get(), d.row, d.position))
            << d.row;
        EXPECT_EQ(d.taken, rowsSource->acceptDrop(&collections, dragged.get(), d.row, d.position)) << d.row;
    }
    // The drag carried a family name and no faces, so Serifa comes back as one font with an empty
    // face, after Mono One, and not as its former Bold and Italic.
    EXPECT_EQ((std::vector<AppKit::FontDescriptor> { kTitleFonts[2], { QStringLiteral("Serifa"), {}, 0 } }),
        AppKit::FontCollections::_fontDescriptorsForFamily({}, kTitles));
    QMimeData nothing;
    EXPECT_EQ(AppKit::DragOperationNone,
        rowsSource->validateDrop(&collections, &nothing, titles, AppKit::TableViewDropOn));

    // A collection dragged to the trash goes, and the panel shows All Fonts.
    std::unique_ptr<QMimeData> collection(
        collections.model()->mimeData({ collections.model()->index(titles, 0) }));
    ASSERT_NE(nullptr, collection);
    // The collection that goes is the one being shown, so the panel has to fall back to one that
    // still exists.
    EXPECT_TRUE(collections.draggedImageEndedAt(*collection, QPoint(0, 0), 32));
    EXPECT_FALSE(rows("collectionList").contains(kTitles));
    EXPECT_EQ(AppKit::AllFontsCollectionName, panel._currentCollectionName());
}

// The pane's widgets where a resize left them, in the pane's coordinates (y down).
class LaidOutFontPanelTest : public SetUpFontPanelTest
{
protected:
    // Maps through the parents, as the widgets sit in different boxes; mapTo() needs the pane to
    // be an ancestor of the view.
    QRect at(const char* name)
    {
        QWidget* view = find<QWidget>(name);
        return QRect(view->mapTo(pane(), QPoint(0, 0)), view->size());
    }
    QWidget* pane() { return find<QWidget>("modeBoxSuperview"); }
    // The form is shown first so that the resize reaches the layouts, and the events are run
    // before a test reads a frame.
    void showAt(int width, int height)
    {
        form.show();
        form.resize(width, height);
        QApplication::processEvents();
    }
};

TEST_F(LaidOutFontPanelTest, AResizeLaysTheListsAndTheEffectsOverTheColumns)
{
    const DEZedContentMargins margins = DEZedAppearance::contentMarginsInWindow(&form);
    const struct {
        int width, height;
        bool hideCollections, faceList;
    } cases[] = { { 560, 460, false, true }, { 701, 520, false, true }, { 603, 480, false, false },
        { 640, 500, true, true } };
    auto* accessory = find<QWidget>("accessoryView");
    // An odd width, so that centring can meet a half point: for a form 560 wide, (560 - 101) / 2
    // is 229 with the rest dropped.
    accessory->resize(101, 20);
    for (const auto& c : cases) {
        // The first argument is what switches the face list off here; the second would do the
        // same.
        panel.setFavModes(!c.faceList, false, c.hideCollections);
        showAt(c.width, c.height);
        const std::string what = std::to_string(c.width) + "x" + std::to_string(c.height);
        ASSERT_FALSE(panel._inMiniMode()) << what;
        const int W = pane()->width(), H = pane()->height();
        EXPECT_EQ(QRect(0, 0, W, H), at("regularModeBox")) << what;
        EXPECT_EQ((form.width() - 101) / 2, accessory->mapTo(&form, QPoint(0, 0)).x()) << what << " centred";
        EXPECT_EQ(QSize(101, 20), accessory->size()) << what;

        // The effects box across the top, its height set by the mode.
        const QRect effects = at("fontEffectsBox");
        // The box is lower without collections because the shadow's sliders and dial are hidden
        // along with them.
        EXPECT_EQ(QRect(0, 0, W, c.hideCollections ? 24 : 55), effects) << what;

        // The size field 54 wide at the right inset, a point below the lists' top; the size list
        // 4 points under it and a point to its left, the slider box 4 points right of the list.
        const QRect sizeField = at("sizeField"), sizeList = at("sizeList");
        EXPECT_EQ(54, sizeField.width()) << what;
        EXPECT_EQ(W - 11, sizeField.x() + sizeField.width()) << what;
        // QRect's bottom() and right() name the last pixel inside, so the edge itself is one
        // further; that is the + 1 here and in the checks below, beside the gap proper.
        EXPECT_EQ(QRect(sizeField.x() - 1, sizeField.bottom() + 1 + 4, 41, sizeList.height()), sizeList)
            << what;
        EXPECT_EQ(sizeList.right() + 5, at("sizeSliderBox").x()) << what;

        // The columns from the left inset, a gutter apart; the face column ends a gutter before the
        // size field, taking whatever the even columns leave; without it the family column
        // stretches to a gutter before the size list.
        const QRect collection = at("collectionList"), family = at("familyList"), face = at("faceList");
        const int first = c.hideCollections ? family.x() : collection.x();
        EXPECT_EQ(10, first) << what;
        if (!c.hideCollections) {
            EXPECT_EQ(collection.right() + 1 + 8, family.x()) << what;
        }
        const QRect& last = c.faceList ? face : family;
        EXPECT_EQ((c.faceList ? sizeField : sizeList).x() - 8, last.right() + 1) << what;
        if (c.faceList) {
            EXPECT_EQ(family.right() + 1 + 8, face.x()) << what;
            EXPECT_GE(face.width() - family.width(), 0) << what;
            // An even split leaves over at most 2 points with three columns and 1 with two, and
            // the face column takes them. A greater difference would mean that the columns
            // themselves are uneven.
            EXPECT_LT(face.width() - family.width(), c.hideCollections ? 2 : 3) << what;
        }
        // The lists share their top, under their labels, under the effects box; the search field
        // lies at the bottom margin under the family column.
        EXPECT_EQ(family.y(), effects.height() + 5 + at("familyLabel").height()) << what;
        EXPECT_EQ(family.y(), face.y()) << what;
        EXPECT_EQ(family.y() + 1, sizeField.y()) << what;
        const QRect search = at("searchField");
        EXPECT_EQ(int(H - margins.bottom), search.bottom() + 1) << what;
        EXPECT_EQ(family.x() + 1, search.x()) << what;
        // The labels end where the lists begin, at family.y(). The size label ends there too,
        // although its field starts a point lower, and it stands 2 points to the left instead of
        // 1.
        for (const auto& [label, list, dx] : { std::tuple { "familyLabel", family, -1 },
                 { "faceLabel", face, -1 }, { "sizeLabel", sizeField, -2 } }) {
            EXPECT_EQ(QPoint(list.x() + dx, family.y()), at(label).bottomLeft() + QPoint(0, 1))
                << what << label;
        }

        // The shadow's sliders over the columns, the dial over the size field; none without collections.
        auto* box = dynamic_cast<DEZedFontEffectsBox*>(find<QWidget>("fontEffectsBox"));
        ASSERT_NE(nullptr, box);
        EXPECT_EQ(c.hideCollections, box->opacitySliderContainer()->isHidden()) << what;
        EXPECT_EQ(c.hideCollections, box->_dialBox()->isHidden()) << what;
        if (!c.hideCollections) {
            // The effects box starts at the pane's x 0, so x positions inside it can be compared
            // directly with those of the columns.
            const auto inBox = [box](QWidget* w) { return QRect(w->mapTo(box, QPoint(0, 0)), w->size()); };
            EXPECT_EQ(collection.x(), inBox(box->opacitySliderContainer()).x()) << what;
            EXPECT_EQ(collection.width() - 1, box->opacitySliderContainer()->width()) << what;
            EXPECT_EQ(sizeField.x() - 1, inBox(box->_dialBox()).x()) << what;
            const QRect blur = inBox(box->blurSliderContainer()),
                        offset = inBox(box->offsetSliderContainer());
            if (c.faceList) {
                // The blur starts 2 points left of its column and is 1 wider, so it ends a point
                // short of the column's right edge. The offset starts with its column and ends a
                // point short as well.
                EXPECT_EQ(QPair(family.x() - 2, family.width() + 1), QPair(blur.x(), blur.width())) << what;
                EXPECT_EQ(QPair(face.x(), face.width() - 1), QPair(offset.x(), offset.width())) << what;
            } else {
                // Both share the family column, 5 points apart.
                EXPECT_EQ(family.x(), blur.x()) << what;
                EXPECT_EQ(blur.right() + 1 + 5, offset.x()) << what;
                EXPECT_EQ(family.right() + 1, offset.right() + 1) << what;
            }
            // The underline, strike and wells centred in a row along the top.
            const QRect underline = inBox(box->underlineButton()), paper = inBox(box->paperColorWell());
            EXPECT_EQ(0, underline.y()) << what;
            // The space on the left and on the right may differ by 1, as a centre can fall on a
            // half point.
            EXPECT_LE(std::abs(underline.x() - (W - 1 - paper.right())), 1) << what;
        }
        const bool buttons = !c.hideCollections;
        EXPECT_EQ(buttons, find<QWidget>("collectionButtons")->isVisible()) << what;
        if (buttons) {
            const QRect control = at("collectionButtons"), action = at("actionButton");
            // The control's lower edge is 2 points below that of the search field, which ends at
            // the bottom margin.
            EXPECT_EQ(QPoint(int(margins.left - 1), int(H - (margins.bottom - 2))),
                control.bottomLeft() + QPoint(0, 1))
                << what;
            EXPECT_EQ(control.right() + 1 + 4, action.x()) << what;
        }
    }
}

TEST_F(LaidOutFontPanelTest, ALowPaneLaysThePopUpsInARowWithTheirLabelsAbove)
{
    const DEZedContentMargins margins = DEZedAppearance::contentMarginsInWindow(&form);
    panel.setFpFlags(0);
    find<QWidget>("fontEffectsBox")->hide();
    const struct {
        int width;
        bool hideCollections, faceList;
    } cases[] = { { 500, false, true }, { 611, false, false }, { 540, true, true } };
    for (const auto& c : cases) {
        panel.setFavModes(!c.faceList, false, c.hideCollections);
        // At a form height of 90 the pane stays under the threshold of 102 that applies without
        // effects.
        showAt(c.width, 90);
        const std::string what = std::to_string(c.width);
        ASSERT_TRUE(panel._inMiniMode()) << what;
        const int W = pane()->width(), H = pane()->height();
        EXPECT_EQ(QRect(0, 0, W, H), at("miniModeBox")) << what;
        std::vector<QRect> row;
        // Columns that are left out stay in the form but hidden, so just the pop-ups that take
        // part in the row are gathered, from left to right.
        for (const char* name : { "mmCollectionList", "mmFamilyList", "mmFaceList", "mmSizeList" })
            if (find<QWidget>(name)->isVisibleTo(&form))
                row.push_back(at(name));
        // The family and size pop-ups are there in each case; the two flags add one each.
        ASSERT_EQ(size_t(2 + !c.hideCollections + c.faceList), row.size()) << what;
        EXPECT_EQ(int(margins.left - 2), row.front().x()) << what;
        for (size_t i = 0; i + 1 < row.size(); ++i) {
            EXPECT_EQ(row[i].right() + 1 + 3, row[i + 1].x()) << what << " " << i;
            EXPECT_EQ(H - 12, row[i].bottom() + 1) << what << " " << i;
        }
        EXPECT_EQ(56, row.back().width()) << what;
        // The first pop-up is one column wide in each case: it is the collection or, with
        // collections hidden, the family beside a face list. That makes it the measure for a
        // family that spans two.
        const int column = row.front().width();
        if (!c.faceList) {
            EXPECT_EQ(2 * column + 3, row[row.size() - 2].width()) << what << " the family spans two";
        }
        // The row fills the width less the margins, give or take the columns' rounding up.
        EXPECT_LE(std::abs(row.back().right() + 1 - int(W - (margins.right - 2))), int(row.size())) << what;
        const QRect family = at("mmFamilyList");
        EXPECT_EQ(QPoint(family.x() + 1, family.y() + 1), at("familyLabel").bottomLeft() + QPoint(0, 1))
            << what;
        EXPECT_EQ(at("mmSizeList").x() + 1, at("sizeLabel").x()) << what;
    }
}

TEST_F(FontPanelTest, ADraggedDividerOpensOrClosesThePreviewAndKeepsTheMiniRow)
{
    DEZedFontPanel::registerForms();
    QWidget form;
    ASSERT_TRUE(AppKit::FormRegistry::setUpForm(
        QString::fromLatin1(PanelkitBundleFolder), QStringLiteral("NSFontPanel"), &form));
    DEZedFontPanel panel;
    DEZedFontPanelDefaults defaults;
    defaults.readPreviewHeight(80);
    panel._setup(form, defaults);
    form.show();
    form.resize(500, 600);
    QApplication::processEvents();
    auto* split = form.findChild<DEZedFontPanelSplitView*>(QStringLiteral("mainSplitView"));
    auto* preview = form.findChild<QLabel*>(QStringLiteral("preview"));
    auto* caption = form.findChild<QLabel*>(QStringLiteral("previewCaption"));
    auto* pane = form.findChild<QWidget*>(QStringLiteral("modeBoxSuperview"));
    // The caption starts at y 7, so this is where its lower edge lies in the preview.
    const int captionBottom = 7 + caption->height();
    // The furthest down the divider can go: the split view's height less 16 and less the pane's
    // minimum height.
    const int lowest = split->height() - 16 - pane->minimumHeight();
    // The drags run in turn on one panel. A height above 0 but short of the caption snaps: with a
    // caption 17 high the lower edge is 24, so a drag to 11 closes the preview and one to 23 opens
    // it to 24. A drag to the full height stops at lowest, which leaves the pane its minimum and
    // so the mini mode.
    const struct {
        const char* what;
        int dragTo, previewHeight;
        bool mini;
    } cases[] = {
        { "open", 150, 150, false },
        { "closed below half the caption", captionBottom / 2 - 1, 0, false },
        { "opened to the caption", captionBottom - 1, captionBottom, false },
        { "the mini row stays", split->height(), lowest, true },
        { "open again", 200, 200, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        lwtest::dragSplitterDivider(*split, 1, c.dragTo);
        QApplication::processEvents();
        EXPECT_EQ(c.previewHeight, preview->height());
        EXPECT_EQ(c.previewHeight, panel.previewHeight());
        EXPECT_EQ(c.mini, panel._inMiniMode());
        // The preview box was laid out at the divider's place.
        EXPECT_EQ(c.previewHeight >= captionBottom, caption->isVisibleTo(preview));
        EXPECT_EQ(QRect(0, 7, preview->width(), caption->height()), caption->geometry());
    }
    form.resize(420, 600);
    QApplication::processEvents();
    EXPECT_EQ(preview->width(), caption->width()) << "a resize lays the preview box out too";
}

} // namespace

namespace
{

// Read from the defaults store and not from a panel, so the tests see what the next panel would
// start from.
double storedPreviewHeight()
{
    return Foundation::UserDefaults::standardUserDefaults().doubleForKey(
        DEZedFontPanelDefaults::PreviewHeightKey);
}

// A panel set up from the standard user defaults, shown at 500 by 600.
struct ShownFontPanel {
    // The stored preview height is read here, so a test has to set it before making one of these.
    // EXPECT stands where the tests use ASSERT because a fatal assertion returns from its
    // function, which gtest does not allow in a constructor.
    ShownFontPanel()
    {
        DEZedFontPanel::registerForms();
        EXPECT_TRUE(AppKit::FormRegistry::setUpForm(
            QString::fromLatin1(PanelkitBundleFolder), QStringLiteral("NSFontPanel"), &form));
        panel._setup(form, DEZedFontPanelDefaults::fromStandardUserDefaults());
        form.show();
        form.resize(500, 600);
        QApplication::processEvents();
        split = form.findChild<DEZedFontPanelSplitView*>(QStringLiteral("mainSplitView"));
        preview = form.findChild<QLabel*>(QStringLiteral("preview"));
    }
    // Declared before the panel so that the form outlives it. The two pointers below belong to the
    // form and are not deleted here.
    QWidget form;
    DEZedFontPanel panel;
    DEZedFontPanelSplitView* split = nullptr;
    QLabel* preview = nullptr;
};

} // namespace

TEST_F(FontPanelTest, ThePreviewOpensAtItsStoredHeightAndADraggedDividerStoresTheNewOne)
{
    Foundation::UserDefaults::standardUserDefaults().setDouble(80, DEZedFontPanelDefaults::PreviewHeightKey);
    {
        ShownFontPanel shown;
        EXPECT_EQ(80, shown.preview->height());
        // A taller panel gives the room to the lists and stores nothing.
        shown.form.resize(500, 700);
        QApplication::processEvents();
        EXPECT_EQ(80, shown.preview->height());
        EXPECT_EQ(80, storedPreviewHeight());

        const int captionBottom
            = 7 + shown.form.findChild<QLabel*>(QStringLiteral("previewCaption"))->height();
        // What is stored is the height the preview took, not the place where the divider was let
        // go: a drag one point short of the caption's edge stores the edge. The last drag leaves
        // 120, which the checks after the loop build on.
        const struct {
            const char* what;
            int dragTo;
            double stored;
        } drags[] = {
            { "taller", 150, 150 },
            { "closed", captionBottom / 2 - 1, 0 },
            { "opened to the caption", captionBottom - 1, double(captionBottom) },
            { "lower", 120, 120 },
        };
        for (const auto& d : drags) {
            SCOPED_TRACE(d.what);
            lwtest::dragSplitterDivider(*shown.split, 1, d.dragTo);
            QApplication::processEvents();
            EXPECT_EQ(d.stored, shown.preview->height());
            EXPECT_EQ(d.stored, storedPreviewHeight());
        }
        // A panel too low for the preview squeezes it, but only drags store.
        shown.form.resize(500, 60);
        QApplication::processEvents();
        EXPECT_GT(120, shown.preview->height());
        EXPECT_EQ(120, storedPreviewHeight());
    }
    // The next panel opens where the last drag left the preview.
    {
        ShownFontPanel shown;
        // The braces ended the first panel before this one read the defaults, so the 120 comes
        // from the store, although the first panel last showed a squeezed preview.
        EXPECT_EQ(120, shown.preview->height());
        EXPECT_TRUE(shown.panel._inPreview());
        // A drag to 0 is stored as 0, and the third panel then opens with its preview hidden.
        lwtest::dragSplitterDivider(*shown.split, 1, 0);
        QApplication::processEvents();
        EXPECT_EQ(0, storedPreviewHeight());
    }
    {
        ShownFontPanel shown;
        EXPECT_TRUE(shown.preview->isHidden());
        EXPECT_FALSE(shown.panel._inPreview());
    }
}

TEST_F(FontPanelTest, TogglingThePreviewReopensItAtItsLastHeightAndStoresWhatShows)
{
    Foundation::UserDefaults::standardUserDefaults().setDouble(90, DEZedFontPanelDefaults::PreviewHeightKey);
    ShownFontPanel shown;
    lwtest::dragSplitterDivider(*shown.split, 1, 130);
    QApplication::processEvents();
    // Closing stores 0, so the height to come back to cannot be read from the defaults; the panel
    // keeps the last one itself. That is the 130 of the drag and not the 90 it opened with.
    shown.panel.togglePreview(false);
    QApplication::processEvents();
    EXPECT_TRUE(shown.preview->isHidden());
    EXPECT_FALSE(shown.panel._inPreview());
    EXPECT_EQ(0, storedPreviewHeight());
    shown.panel.togglePreview(true);
    QApplication::processEvents();
    EXPECT_TRUE(shown.preview->isVisible());
    EXPECT_EQ(130, shown.preview->height());
    EXPECT_EQ(130, storedPreviewHeight());

    // A panel that never had a preview opens one as tall as its caption.
    Foundation::UserDefaults::standardUserDefaults().setDouble(0, DEZedFontPanelDefaults::PreviewHeightKey);
    // A stored 0 gives this panel no earlier height to return to, so it opens to the caption's
    // lower edge. The 130 of the first panel, which is still alive, does not carry over.
    ShownFontPanel closed;
    closed.panel.togglePreview(true);
    QApplication::processEvents();
    const int captionBottom = 7 + closed.form.findChild<QLabel*>(QStringLiteral("previewCaption"))->height();
    EXPECT_EQ(captionBottom, closed.preview->height());
    EXPECT_EQ(captionBottom, storedPreviewHeight());
}

TEST_F(FontPanelTest, ThePanelsOwnWindowIsTheModulesFormAndItsListsChooseTheFont)
{
    DEZedFontPanel::registerForms();
    DEZedFontPanel panel;
    std::vector<QFont> changes;
    panel.setChangeFontAction([&changes](const QFont& font) { changes.push_back(font); });
    // _setup() is not called in this test: asking the panel for its own window is enough to get
    // the form with its lists filled.
    QWidget* window = panel.panelWindow();
    ASSERT_NE(nullptr, window);
    EXPECT_NE(nullptr, window->findChild<DEZedFontPanelSplitView*>(QStringLiteral("mainSplitView")));
    EXPECT_NE(nullptr, window->findChild<DEZedFontEffectsBox*>(QStringLiteral("fontEffectsBox")));
    auto* families = window->findChild<DEZedFontPanelTableView*>(QStringLiteral("familyList"));
    ASSERT_NE(nullptr, families);
    ASSERT_EQ(AppKit::FontCollections::installedFamilies().size(), families->numberOfRows());
    ASSERT_GT(families->numberOfRows(), 0) << "the test machine has fonts (fonts-dejavu)";
    // The last row is chosen so that the reported family can be checked against the end of
    // installedFamilies(). The change is reported although the panel has not been shown yet.
    families->selectRow(families->numberOfRows() - 1);
    ASSERT_FALSE(changes.empty());
    EXPECT_EQ(AppKit::FontCollections::installedFamilies().back(), changes.back().family());
    panel.orderFront();
    EXPECT_TRUE(panel.isVisible());
    panel.orderOut();
}
