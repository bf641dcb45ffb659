/*
 * Builds a font panel on Qt widgets and runs it: a preview above a pane of collection, family,
 * typeface and size lists, which gives way to a row of pop-ups when the pane gets low. install()
 * registers the form builder and the panel class; _setup() then builds the form, keeps it in
 * m_form and wires the controls, which later code finds again by object name. A choice runs down a
 * chain: the collection fills the families, the family fills the faces, and currentFontChanged()
 * previews and reports the resulting font. Code that refills a list or sets the size controls
 * raises m_choosing, so that the signals it causes are not taken for a user's choice. Layout goes
 * its own way: a resize of the pane picks the mode, DEZedFontPanelLayout computes frames measured
 * from the foot, and the helpers here convert and place them.
 */
#include "DEZedFontPanel.h"

#include "DEZedFontEffectsBox.h"
#include "DEZedFontPanelDefaults.h"
#include "DEZedFontPanelLayout.h"
#include "DEZedFontPanelViews.h"
#include "DEZedJumperBundle.h"
#include "ProSystemPanels.h"

#include <AppKit/FontCollection.h>
#include <AppKit/FormRegistry.h>
#include <AppKit/Image.h>
#include <AppKit/PanelFactory.h>

#include <Foundation/Bundle.h>

#include <Tessakit/DEZedAppearance.h>
#include <Tessakit/DEZedColor.h>
#include <Tessakit/DEZedControls.h>
#include <Tessakit/DEZedNamedSystemColor.h>
#include <Tessakit/DEZedSegmentedControl.h>
#include <Tessakit/DEZedThemeFacet.h>

#include <QAbstractButton>
#include <QBoxLayout>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>

#include <QFontDatabase>
#include <QMenu>
#include <QMimeData>
#include <QPixmap>
#include <QResizeEvent>
#include <QSignalBlocker>

#include <algorithm>
#include <climits>
#include <cmath>
#include <functional>
#include <optional>
#include <utility>

// Call before a font panel is set up. _setup() looks the form up under the names registerForms()
// registers, and falls back to the plain panel's lists when nothing is registered there.
void DEZedFontPanel::install()
{
    const auto jumper = ProSystemPanels::_appKitJumperBundle();
    jumper->jumpResource(QStringLiteral("NSFontPanel"), QStringLiteral("nib"));
    registerForms();
    AppKit::PanelFactory::registerFontPanelClass(
        []() -> std::unique_ptr<AppKit::FontPanel> { return std::make_unique<DEZedFontPanel>(); });
    // buildFontPanelForm() asks for two of these pictures by name, so a name changed in
    // imageNames() has to change there as well.
    for (const QString& name : imageNames())
        jumper->jumpSystemImage(name, true);
}

const QStringList& DEZedFontPanel::imageNames()
{
    static const QStringList names { QStringLiteral("DEZedFontPanelActionButton"),
        QStringLiteral("DEZedFontPanelActionButtonPressed"), QStringLiteral("DEZedFontPanelBlurEffect"),
        QStringLiteral("DEZedFontPanelOffsetEffect"), QStringLiteral("DEZedFontPanelOpacityEffect"),
        QStringLiteral("DEZedFontPanelPaperColor"), QStringLiteral("DEZedFontPanelShadowEffect"),
        QStringLiteral("DEZedFontPanelShadowEffectPressed"), QStringLiteral("DEZedFontPanelStrikeEffect"),
        QStringLiteral("DEZedFontPanelStrikeEffectPressed"), QStringLiteral("DEZedFontPanelTextColor"),
        QStringLiteral("DEZedFontPanelUnderlineEffect"),
        QStringLiteral("DEZedFontPanelUnderlineEffectPressed") };
    return names;
}

// Ignores the style mask: one frame maker serves all styles.
DEZedWindowFrame::Maker DEZedFontPanel::frameViewClassForStyleMask(unsigned)
{
    return &DEZedWindowFrame::make;
}

// The data is made on first use and shared by all panels, so a sizes sheet or a set of collection
// buttons registered through one panel is what another one finds. It is not deleted, which keeps
// it usable while other statics are torn down at exit.
_DEZedFontPanelSubclassData& DEZedFontPanel::_subclassData()
{
    static auto* data = new _DEZedFontPanelSubclassData;
    return *data;
}

void DEZedFontPanel::setSizesSheet(DEZedPanel* sheet)
{
    _subclassData().setSizesSheet(sheet);
}

void DEZedFontPanel::runSizesSheet()
{
    DEZedPanel* sheet = _subclassData().sizesSheet();
    if (!sheet)
        return;
    QWidget* window = m_form ? m_form->window() : panelWindow();
    // Window modality blocks the parent's window, so the sheet has to belong to the window the
    // panel stands in now. The flags are passed along because setParent() without them would clear
    // the window flag and embed the sheet as a plain child.
    if (window && sheet->parentWidget() != window)
        sheet->setParent(window, sheet->windowFlags());
    // Set before show(), since Qt does not apply a change of modality to a window that is already
    // visible. The show() is needed after a change of parent too, which hides the widget.
    sheet->setWindowModality(Qt::WindowModal);
    sheet->show();
}

void DEZedFontPanel::_sheetDidEnd(DEZedPanel* sheet)
{
    // Hidden, not deleted: the shared data still points to the sheet, and runSizesSheet() can show
    // it again.
    if (sheet)
        sheet->hide();
}

std::shared_ptr<DEZedThemeFacet> DEZedFontPanel::_plusIconFacet()
{
    return DEZedThemeFacet::facetWithElement(26, 70, DEZedSystemTheme::systemTheme());
}

std::shared_ptr<DEZedThemeFacet> DEZedFontPanel::_minusIconFacet()
{
    return DEZedThemeFacet::facetWithElement(26, 70, 1, 0, DEZedSystemTheme::systemTheme());
}

void DEZedFontPanel::setAddToSizeListButtonImage(QAbstractButton& button)
{
    button.setIcon(QIcon(QPixmap::fromImage(_plusIconFacet()->imageForState(0))));
}

void DEZedFontPanel::setRemoveFromSizeListButtonImage(QAbstractButton& button)
{
    button.setIcon(QIcon(QPixmap::fromImage(_minusIconFacet()->imageForState(0))));
}

void DEZedFontPanel::setupCollectionButtons(DEZedSegmentedControl& control)
{
    // The images below go to segments 0 and 1, so both must exist first; a control with more
    // segments keeps them.
    if (control.segmentCount() < 2)
        control.setSegmentCount(2);
    control.setThemeImageSource(_plusIconFacet(), 0);
    control.setThemeImageSource(_minusIconFacet(), 1);
    control.setAction([this](AppKit::SegmentedControl& sender) {
        collectionButtonPressed(static_cast<DEZedSegmentedControl&>(sender));
    });
    _subclassData().setCollectionButtons(&control);
}

bool DEZedFontPanel::collectionButtonPressed(DEZedSegmentedControl& sender)
{
    // Turns the segment into the tag the other overload expects: the plus segment, 0, becomes tag
    // 1 and the minus segment, 1, becomes tag 0.
    sender.setTag(sender.selectedSegment() == 0 ? 1 : 0);
    if (!collectionButtonPressed(sender.tag()))
        return false;
    // The list shows the collections as they are now, the new current one chosen.
    setNamesAndSelect(m_collectionList, m_collectionRows, AppKit::FontCollections::collectionNames(),
        _currentCollectionName());
    // Refilling the list above ran with m_choosing raised, so its change of selection chose
    // nothing. The families and faces are brought up to date by this explicit call.
    _chooseCollectionNamed(_currentCollectionName());
    return true;
}

// --- form and set-up -------------------------------------------------------------------------

namespace
{

// The object name is the link between the form and the panel: child() finds the widget by it
// later, so a renamed control is silently skipped by the code that looks it up.
template <class View> View* named(QWidget* parent, const char* name)
{
    auto* view = new View(parent);
    view->setObjectName(QString::fromLatin1(name));
    return view;
}

DEZedFontPanelTableView* list(QWidget* parent, const char* name)
{
    auto* table = named<DEZedFontPanelTableView>(parent, name);
    // One column of names, as every list of the panel shows.
    table->addTableColumn(std::make_shared<AppKit::TableColumn>(QString::fromLatin1(name)));
    return table;
}

QAbstractButton* toggle(QWidget* parent, const char* name)
{
    auto* button = named<QPushButton>(parent, name);
    // Needed for _setup() to show the stored state: setChecked() does nothing on a button that is
    // not checkable.
    button->setCheckable(true);
    return button;
}

// Builds the widget tree under the view the form registry passes in. Apart from the outer column,
// the slider's box and the sheet's buttons there are no Qt layouts: the boxes in the lower pane
// keep the sizes given here until the panel computes their frames.
void buildFontPanelForm(QWidget* view)
{
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* split = named<DEZedFontPanelSplitView>(view, "mainSplitView");
    layout->addWidget(split);

    auto* preview = named<QLabel>(split, "preview");
    preview->setAlignment(Qt::AlignCenter);
    named<QLabel>(preview, "previewCaption");
    // Added first so that the preview is widget 0 of the split view and the pane widget 1. The
    // split limits, the stored preview height and the stretch factors rely on these indexes.
    split->addWidget(preview);

    // The mode boxes are swapped in and out of their superview when the panel changes mode; the
    // panel places them and their controls itself as the pane resizes.
    auto* modeBoxSuperview = named<QWidget>(split, "modeBoxSuperview");
    // Low enough for the mini mode's row: the panel switches modes as the pane shrinks.
    modeBoxSuperview->setMinimumHeight(24);
    split->addWidget(modeBoxSuperview);

    auto* regular = named<QWidget>(modeBoxSuperview, "regularModeBox");
    // The labels stand over the lists or the mini pop-ups, so they belong to the pane.
    const char* labels[][2] = { { "collectionLabel", "Collection" }, { "familyLabel", "Family" },
        { "faceLabel", "Typeface" }, { "sizeLabel", "Size" } };
    for (const auto& [name, text] : labels)
        named<QLabel>(modeBoxSuperview, name)->setText(QString::fromLatin1(text));
    for (const char* name : { "collectionList", "familyList", "faceList", "sizeList" })
        list(regular, name);
    named<QLineEdit>(regular, "sizeField");
    auto* sliderBox = named<QWidget>(regular, "sizeSliderBox");
    auto* sliderLayout = new QVBoxLayout(sliderBox);
    sliderLayout->setContentsMargins(0, 0, 0, 0);
    sliderLayout->addWidget(named<QSlider>(sliderBox, "sizeSlider"));

    named<DEZedSegmentedControl>(regular, "collectionButtons");
    auto* action = named<QPushButton>(regular, "actionButton");
    QIcon actionIcon;
    actionIcon.addPixmap(
        QPixmap::fromImage(AppKit::Image::imageNamed(QStringLiteral("DEZedFontPanelActionButton")).picture()),
        QIcon::Normal, QIcon::Off);
    actionIcon.addPixmap(
        QPixmap::fromImage(
            AppKit::Image::imageNamed(QStringLiteral("DEZedFontPanelActionButtonPressed")).picture()),
        QIcon::Normal, QIcon::On);
    action->setIcon(actionIcon);
    action->setToolTip(QStringLiteral("Actions"));
    auto* extras = named<DEZedPopUpButton>(regular, "extrasPopup");
    // Carries no item data, so the handler in _setup() knows this item by the start of its text,
    // "Edit Sizes". The item below is known by its data and may change its title.
    extras->addItem(QStringLiteral("Edit Sizes…"));
    // Reads as what it will do; the panel renames it as the preview opens and closes.
    extras->addItem(AppKit::FontPanel::previewCommandTitle(true), QStringLiteral("togglePreview:"));
    named<QLineEdit>(regular, "searchField");
    named<DEZedFontEffectsBox>(regular, "fontEffectsBox");
    // Each control at its own size until the panel lays the pane out.
    for (QWidget* box : { modeBoxSuperview, regular })
        for (QWidget* control : box->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            control->resize(control->sizeHint().expandedTo(QSize(1, 1)));

    // The sizes sheet's two boxes, the size list's buttons in the first, and the size-style buttons.
    auto* editSizeList = named<QWidget>(view, "editSizeListBox");
    auto* sheetButtons = new QHBoxLayout(editSizeList);
    sheetButtons->addWidget(named<QPushButton>(editSizeList, "addToSizeListButton"));
    sheetButtons->addWidget(named<QPushButton>(editSizeList, "removeFromSizeListButton"));
    editSizeList->hide();
    named<QWidget>(view, "editSizeSliderBox")->hide();
    toggle(regular, "fixedListButton")->hide();
    toggle(regular, "sliderButton")->hide();

    auto* mini = named<QWidget>(modeBoxSuperview, "miniModeBox");
    for (const char* popUp : { "mmCollectionList", "mmFamilyList", "mmFaceList", "mmSizeList" }) {
        auto* box = named<QComboBox>(mini, popUp);
        // The pop-ups have no layout to size them. The height given here is the one
        // _resizeContentsOfMiniMode() first reads for the row.
        box->resize(box->sizeHint());
    }
    mini->hide();

    // The accessory view stands centred in a row of its own.
    auto* accessoryRow = new QWidget(view);
    auto* accessory = named<QWidget>(accessoryRow, "accessoryView");
    accessory->resize(0, 0);
    // An empty accessory view takes no room. centreAccessoryView() sets the row to the accessory's
    // height whenever the pane is laid out.
    accessoryRow->setFixedHeight(0);
    layout->addWidget(accessoryRow);
}

// Finds a descendant at any depth, or gives null, which callers check. Qt matches by the nearest
// class with a meta-object and casts statically; DEZedFontEffectsBox declares none, so for it any
// QWidget of that name would match. Keep each name on the kind of widget it is looked up as.
template <class View> View* child(QWidget& form, const char* name)
{
    return form.findChild<View*>(QString::fromLatin1(name));
}

} // namespace

void DEZedFontPanel::registerForms()
{
    // The three form names share one builder, so whichever is asked for gives the same widget
    // tree.
    for (const char* variant : { "", "ClassicLarge", "AquaCongruency" })
        AppKit::FormRegistry::registerForm(QString::fromLatin1(PanelkitBundleFolder),
            QStringLiteral("NSFontPanel") + QString::fromLatin1(variant), &buildFontPanelForm);
}

// A row outside the names, such as -1 or a row from before a refill, yields an invalid variant
// instead of an out-of-range access.
QVariant _DEZedFontPanelRows::objectValueForTableColumn(AppKit::TableView*, AppKit::TableColumn*, int row)
{
    return row >= 0 && row < m_names.size() ? QVariant(m_names.at(row)) : QVariant();
}

// The typed name is not stored in the rows. It goes to the panel, and the rows change when the
// list is next filled from the collections.
void _DEZedFontPanelRows::setObjectValue(
    AppKit::TableView* table, const QVariant& value, AppKit::TableColumn*, int row)
{
    if (m_panel && table)
        m_panel->collectionNameEdited(*table, row, value.toString());
}

bool _DEZedFontPanelRows::writeRows(
    AppKit::TableView* table, const std::vector<int>& rows, QMimeData* pasteboard)
{
    return m_panel && table && pasteboard
        && m_panel->tableViewWriteRowsWithIndexes(*table, rows, *pasteboard);
}

namespace
{

// Fonts dropped on a collection: the families or the descriptors of the drag; none for anything
// else.
std::vector<AppKit::FontDescriptor> droppedFonts(const QMimeData* pasteboard)
{
    std::vector<AppKit::FontDescriptor> fonts;
    if (!pasteboard)
        return fonts;
    // The families format wins when a drag carries both, and data in it that cannot be decoded
    // gives no fonts; the descriptors are not tried after it. A family becomes a descriptor with
    // an empty face and size 0, so it names no face of its own.
    if (pasteboard->hasFormat(DEZedFontPanelFamiliesPboardType)) {
        if (const auto families
            = AppKit::namesFromPropertyListData(pasteboard->data(DEZedFontPanelFamiliesPboardType)))
            for (const QString& family : *families)
                fonts.push_back({ family, {}, 0 });
    } else if (pasteboard->hasFormat(DEZedFontPanelDescriptorsPboardType)) {
        if (auto descriptors
            = AppKit::unarchivedFontDescriptors(pasteboard->data(DEZedFontPanelDescriptorsPboardType)))
            fonts = std::move(*descriptors);
    }
    return fonts;
}

} // namespace

// Accepts a drop on a row, not between rows, and decodes the drag before answering. A drag that
// has the right format but holds no readable fonts is therefore refused while it still hovers.
AppKit::DragOperation _DEZedFontPanelRows::validateDrop(
    AppKit::TableView*, const QMimeData* pasteboard, int row, AppKit::TableViewDropOperation position)
{
    // Fonts go onto a collection the user may change.
    if (position != AppKit::TableViewDropOn || row < 0 || row >= m_names.size()
        || AppKit::FontCollections::isReadOnly(m_names.at(row)) || droppedFonts(pasteboard).empty())
        return AppKit::DragOperationNone;
    return AppKit::DragOperationCopy;
}

// Repeats the whole check before using the row as an index, because the row and the drag come from
// the table and may differ from the ones last validated.
bool _DEZedFontPanelRows::acceptDrop(
    AppKit::TableView* table, const QMimeData* pasteboard, int row, AppKit::TableViewDropOperation position)
{
    if (validateDrop(table, pasteboard, row, position) == AppKit::DragOperationNone)
        return false;
    return AppKit::FontCollections::addFontDescriptors(droppedFonts(pasteboard), m_names.at(row));
}

DEZedFontPanel::~DEZedFontPanel()
{
    // The lists outlive the panel only in tests; they must not ask it then.
    for (DEZedFontPanelTableView* list :
        { m_collectionList.data(), m_familyList.data(), m_faceList.data(), m_sizeList.data() })
        if (list) {
            // The data sources are members of this panel and the actions capture it, so a
            // surviving list that kept them would reach into a destroyed object. The action button
            // and the split view below are released for the same reason.
            list->setPanelDelegate(nullptr);
            list->setDataSource(nullptr);
            list->setAction({});
        }
    if (m_actionButton)
        m_actionButton->setTarget(nullptr);
    if (m_mainSplitView) {
        m_mainSplitView->setDelegate(nullptr);
        m_mainSplitView->setPanel(nullptr);
    }
}

void DEZedFontPanel::initWithContentRect(QWidget& window, const QRectF& contentRect, unsigned styleMask)
{
    window.setAutoFillBackground(false);
    m_borderView = frameViewClassForStyleMask(styleMask)(contentRect, styleMask, &window);
    m_borderView->setResizeIndicatorSize(1);
}

void DEZedFontPanel::setFavModes(bool inFavMode, bool inHideFaceMode, bool inHideCollectionsMode)
{
    m_inFavMode = inFavMode;
    m_inHideFaceMode = inHideFaceMode;
    m_inHideCollectionsMode = inHideCollectionsMode;
    // Before the form exists the modes are just remembered; the layout reads the members again
    // when set-up lays out the pane.
    if (!m_form)
        return;
    // Without collections their column and buttons go; without faces, their column.
    for (const char* name :
        { "collectionList", "collectionLabel", "mmCollectionList", "collectionButtons", "actionButton" })
        if (auto* view = child<QWidget>(*m_form, name))
            view->setHidden(inHideCollectionsMode);
    // Asks _isFaceList(), as both layout methods do, so the face controls are hidden exactly when
    // the layout is told that there is no face column.
    for (const char* name : { "faceList", "faceLabel", "mmFaceList" })
        if (auto* view = child<QWidget>(*m_form, name))
            view->setHidden(!_isFaceList());
    layOutPane();
}

void DEZedFontPanel::setNamesAndSelect(
    AppKit::TableView* list, _DEZedFontPanelRows& rows, QStringList names, const QString& current)
{
    // The names are replaced even when there is no list, since the mini mode's pop-ups and the row
    // checks read them directly.
    rows.setNames(std::move(names));
    if (!list)
        return;
    // Raised around the reload and the selection, whose signals would otherwise choose again. The
    // former value is put back rather than false, because showSize() calls this with the flag
    // already up and needs it to stay so.
    const bool choosing = std::exchange(m_choosing, true);
    list->reloadData();
    if (const qsizetype row = rows.names().indexOf(current); row >= 0)
        list->selectRow(int(row), false);
    else
        list->deselectAll();
    m_choosing = choosing;
}

void DEZedFontPanel::_chooseCollection(const AppKit::TableView& collectionList)
{
    const int row = collectionList.selectedRow();
    // The selected row is used as an index into m_collectionRows, which is meaningful just when
    // the list shows those rows; a list with another data source is left alone.
    if (row < 0 || collectionList.dataSource() != &m_collectionRows || row >= m_collectionRows.names().size())
        return;
    _chooseCollectionNamed(m_collectionRows.names().at(row));
}

bool DEZedFontPanel::_chooseCollectionNamed(const QString& collection)
{
    // A collection the base panel refuses leaves the families, faces and current font as they
    // were.
    if (!FontPanel::_chooseCollectionNamed(collection))
        return false;
    const QStringList families = AppKit::FontCollections::_familyNamesForCollection(collection);
    // The current family survives a change of collection when the new one has it too. Otherwise
    // the family becomes empty, and _chooseFamily() below clears the face list with it.
    const QString family = families.contains(m_currentFamily) ? m_currentFamily : QString();
    setNamesAndSelect(m_familyList, m_familyRows, families, family);
    _chooseFamily(family);
    return true;
}

// Serves the family list, the mini pop-up and a change of collection alike. An empty family is
// valid and means that nothing is chosen: the faces empty and no font is reported.
void DEZedFontPanel::_chooseFamily(const QString& family)
{
    m_currentFamily = family;
    QStringList faces;
    if (!family.isEmpty())
        for (const AppKit::FontDescriptor& font :
            DEZedFontPanelDragging::faceDescriptors(family, _currentCollectionName()))
            faces << font.face;
    // The face carries over when the new family has one of the same name, so Bold stays Bold. With
    // faces Regular and Bold and a current face of Italic, the first, Regular, is taken; with no
    // faces the name becomes empty.
    if (!faces.contains(m_currentFace))
        m_currentFace = faces.isEmpty() ? QString() : faces.front();
    setNamesAndSelect(m_faceList, m_faceRows, faces, m_currentFace);
    // Brings the list in line when the choice came from the mini pop-up. After a click in the list
    // its row already matches and no refill happens; an empty family with nothing selected
    // compares -1 with -1 and is left alone too.
    if (m_familyList && m_familyRows.names().indexOf(family) != m_familyList->selectedRow())
        setNamesAndSelect(m_familyList, m_familyRows, m_familyRows.names(), family);
    currentFontChanged();
}

void DEZedFontPanel::_chooseFace(const QString& face)
{
    // Keeps m_currentFace among the faces the panel lists: a name the current family lacks changes
    // nothing.
    if (!m_faceRows.names().contains(face))
        return;
    m_currentFace = face;
    currentFontChanged();
}

void DEZedFontPanel::_chooseSize(double points)
{
    // Written as a negated range so that NaN is refused too, since comparisons with it are false;
    // "nan" typed in the field parses as a number. A size of 1 passes, 0.5 does not.
    if (!(points >= 1 && points <= AppKit::FontCollections::kMaxSize))
        return;
    m_currentSize = points;
    // Before the font is reported, so the controls already agree with the size when fontChanged()
    // runs. showSize() puts m_choosing back, without which currentFontChanged() would return
    // early.
    showSize();
    currentFontChanged();
}

void DEZedFontPanel::_chooseSizeFromList(const AppKit::TableView& sizeList)
{
    const int row = sizeList.selectedRow();
    if (row >= 0 && row < m_sizeRows.names().size())
        _chooseSize(m_sizeRows.names().at(row).toDouble());
}

void DEZedFontPanel::_chooseSizeFromField(const QString& text)
{
    bool ok = false;
    const double points = text.trimmed().toDouble(&ok);
    if (ok)
        _chooseSize(points);
    else
        showSize();
}

void DEZedFontPanel::_chooseSizeFromSlider(int points)
{
    _chooseSize(points);
}

// Makes the field, the slider and the size list agree with m_currentSize. The slider holds whole
// points: at 12.5 it is set to 13, and its valueChanged signal would turn the size into 13 if
// m_choosing were not raised.
void DEZedFontPanel::showSize()
{
    if (!m_form)
        return;
    const bool choosing = std::exchange(m_choosing, true);
    // The same conversion makes the rows of the size list, so 12.0 becomes "12" and finds its row.
    // A size such as 12.5 that has no row leaves the list without a selection.
    const QString text = QString::number(m_currentSize);
    if (auto* field = child<QLineEdit>(*m_form, "sizeField"))
        field->setText(text);
    if (auto* slider = child<QSlider>(*m_form, "sizeSlider"))
        slider->setValue(int(std::lround(m_currentSize)));
    setNamesAndSelect(m_sizeList, m_sizeRows, m_sizeRows.names(), text);
    m_choosing = choosing;
}

// The end of every choice of family, face or size. It stays quiet while m_choosing is up and while
// no family is chosen, so a half-updated choice is not reported.
void DEZedFontPanel::currentFontChanged()
{
    if (m_choosing || m_currentFamily.isEmpty())
        return;
    // The font database takes a whole size, so the exact one is set afterwards: 10.5 is looked up
    // as 11 and then put back to 10.5.
    QFont font = QFontDatabase::font(m_currentFamily, m_currentFace, int(std::lround(m_currentSize)));
    font.setPointSizeF(m_currentSize);
    if (m_form)
        if (auto* preview = child<QLabel>(*m_form, "preview")) {
            preview->setFont(font);
            preview->setText(m_currentFamily + QLatin1Char(' ') + m_currentFace);
        }
    // Outside the check for a form, so the font is reported even when there is no preview to show
    // it in.
    fontChanged(font);
}

void DEZedFontPanel::_populateMiniMode()
{
    if (!m_form)
        return;
    const struct {
        const char* name;
        const QStringList& items;
        QString current;
    } popUps[] = {
        { "mmCollectionList", m_collectionRows.names(), _currentCollectionName() },
        { "mmFamilyList", m_familyRows.names(), m_currentFamily },
        { "mmFaceList", m_faceRows.names(), m_currentFace },
        { "mmSizeList", m_sizeRows.names(), QString::number(m_currentSize) },
    };
    for (const auto& p : popUps)
        if (auto* popUp = child<QComboBox>(*m_form, p.name)) {
            // Clearing and refilling a combo box moves its current index; blocking keeps those
            // steps from listeners until the pop-up is complete.
            const QSignalBlocker quiet(popUp);
            popUp->clear();
            popUp->addItems(p.items);
            // indexOf() gives -1 for a value that is not among the items, such as a size of 12.5,
            // and the pop-up then shows no choice.
            popUp->setCurrentIndex(int(p.items.indexOf(p.current)));
        }
}

// Decides from the pane's height, the current mode and the room the effects box needs whether the
// lists or the pop-ups are shown, and switches between them. It runs on each resize of the pane,
// before layOutPane() picks a layout by the mode.
void DEZedFontPanel::_checkMiniMode(int height)
{
    if (!m_form)
        return;
    auto* regular = child<QWidget>(*m_form, "regularModeBox");
    const auto* effects = child<QWidget>(*m_form, "fontEffectsBox");
    const bool mini = DEZedFontPanelLayout::inMiniModeAfterCheck(
        height, _inMiniMode(), _showEffects(), effects ? effects->height() : 0);
    // With the mode unchanged nothing is rebuilt, which keeps an ordinary drag of the window from
    // refilling the pop-ups at each step.
    if (!m_miniModeBox || !regular || mini == _inMiniMode())
        return;
    m_miniModeBox->setHidden(!mini);
    regular->setHidden(mini);
    if (mini) {
        // The pop-ups are not kept up to date while the lists show, so they are filled from the
        // rows and the current choice on entering the mode.
        _populateMiniMode();
        _resizeContentsOfMiniMode();
    } else {
        _resizeContentsOfMainBox();
    }
}

namespace
{

// The inverse of place(): reads a widget's Qt geometry back as a layout frame, relative to its
// parent's height.
QRectF unflipped(const QWidget& widget)
{
    return DEZedFontPanelLayout::layoutFrame(
        widget.geometry(), widget.parentWidget() ? widget.parentWidget()->height() : 0);
}

// Layout frames count y upwards from the parent's foot and Qt counts downwards from its top, so
// the parent must have its final height before a child is placed. A missing widget is skipped.
void place(QWidget* widget, const QRectF& frame)
{
    if (widget && widget->parentWidget())
        widget->setGeometry(DEZedFontPanelLayout::widgetFrame(frame, widget->parentWidget()->height()));
}

// Moves a widget's foot-left corner to a point, its size kept.
void placeOrigin(QWidget* widget, const QPointF& origin)
{
    if (widget)
        place(widget, QRectF(origin, QSizeF(widget->size())));
}

// A control the form lacks counts as 0 high, which lets the layout inputs be filled without
// separate checks.
double heightOf(const QWidget* widget)
{
    return widget ? widget->height() : 0;
}

DEZedFontPanelLayout::Margins marginsOf(const QWidget& window)
{
    const DEZedContentMargins m = DEZedAppearance::contentMarginsInWindow(&window);
    return { m.top, m.left, m.bottom, m.right };
}

} // namespace

// Measures the controls, has the regular layout computed from the measurements, then places the
// results. The effects box comes last because tiling it needs the column frames and may change its
// height, which can call for a second pass.
void DEZedFontPanel::_resizeContentsOfMainBox()
{
    if (!m_form)
        return;
    auto* pane = child<QWidget>(*m_form, "modeBoxSuperview");
    auto* regular = child<QWidget>(*m_form, "regularModeBox");
    if (!pane || !regular)
        return;
    // First, because the box's size is an input of the layout and its height is what place()
    // converts the children's frames with.
    regular->setGeometry(QRect(QPoint(0, 0), pane->size()));
    auto* effects = child<DEZedFontEffectsBox>(*m_form, "fontEffectsBox");
    auto* sliderBox = child<QWidget>(*m_form, "sizeSliderBox");
    auto* collectionButtons = child<QWidget>(*m_form, "collectionButtons");
    DEZedFontPanelLayout::RegularInput in;
    in.box = regular->size();
    in.margins = marginsOf(*m_form->window());
    in.controlMargin = DEZedAppearance::controlMarginsInView(regular).horizontal;
    in.searchFieldHeight = heightOf(child<QWidget>(*m_form, "searchField"));
    in.sizeFieldHeight = heightOf(child<QWidget>(*m_form, "sizeField"));
    in.familyLabelHeight = heightOf(child<QWidget>(*m_form, "familyLabel"));
    in.sizeSliderBoxWidth = sliderBox ? sliderBox->width() : 0;
    in.hideCollections = m_inHideCollectionsMode;
    in.faceList = _isFaceList();
    in.showEffects = _showEffects() && effects;
    in.effectsBoxHeight = heightOf(effects);
    in.collectionButtonsWidth = collectionButtons ? collectionButtons->width() : 0;
    const DEZedFontPanelLayout::RegularFrames frames = DEZedFontPanelLayout::regularMode(in);

    const struct {
        const char* name;
        const QRectF& frame;
    } views[] = { { "sizeField", frames.sizeField }, { "sizeList", frames.sizeList },
        { "sizeSliderBox", frames.sizeSliderBox }, { "collectionList", frames.collectionList },
        { "searchField", frames.searchField }, { "familyList", frames.familyList },
        { "faceList", frames.faceList } };
    for (const auto& v : views)
        place(child<QWidget>(*m_form, v.name), v.frame);
    centreAccessoryView();
    if (in.showEffects) {
        place(effects, frames.effectsBox);
        DEZedFontPanelLayout::EffectsTileInput columns;
        columns.hideCollections = m_inHideCollectionsMode;
        columns.faceList = in.faceList;
        columns.collectionList = frames.collectionList;
        columns.familyList = frames.familyList;
        columns.faceListFrame = frames.faceList;
        columns.sizeFieldX = frames.sizeField.x();
        // The box lines its shadow controls up with the columns, so it gets the frames just
        // computed, not the ones from an earlier layout.
        effects->tile(columns);
        // Tiling sets the box's height for the mode; the lists follow it at once.
        if (effects->height() != int(in.effectsBoxHeight) && !std::exchange(m_relayingOut, true)) {
            // Example: the collections have just gone, the lists were computed with a box 55 high
            // and tiling made it 24. This second pass measures 24 and gives the rest to the lists.
            // m_relayingOut limits it to one repeat: a height that still differs in the inner pass
            // is accepted, and that pass finishes the placing.
            _resizeContentsOfMainBox();
            m_relayingOut = false;
            return;
        }
    }
    auto* action = child<QWidget>(*m_form, "actionButton");
    for (QWidget* view : { collectionButtons, action })
        if (view)
            view->setHidden(!frames.collectionButtonsShown);
    // Just the origins are set here; both buttons keep their own sizes. The layout, not
    // setFavModes(), has the last word on whether they show.
    if (frames.collectionButtonsShown) {
        placeOrigin(collectionButtons, frames.collectionButtonsOrigin);
        placeOrigin(action, frames.actionButtonOrigin);
    }
}

// Lays out the row of pop-ups. The frames for collection and face are optional results, so a
// pop-up whose column is off keeps its old geometry.
void DEZedFontPanel::_resizeContentsOfMiniMode()
{
    if (!m_form || !m_miniModeBox)
        return;
    auto* pane = child<QWidget>(*m_form, "modeBoxSuperview");
    if (!pane)
        return;
    m_miniModeBox->setGeometry(QRect(QPoint(0, 0), pane->size()));
    auto* sizePopUp = child<QWidget>(*m_form, "mmSizeList");
    DEZedFontPanelLayout::MiniInput in;
    in.box = m_miniModeBox->size();
    in.margins = marginsOf(*m_form->window());
    // The visible part of the pane, from its foot.
    const QRect visible = pane->visibleRegion().boundingRect();
    // Height of the part cut off at the foot. In a pane 200 high whose visible part starts at 0
    // and is 150 high, this gives 50. A pane that is not on screen has an empty region and counts
    // as 0.
    in.visibleY = visible.isEmpty() ? 0 : pane->height() - (visible.y() + visible.height());
    in.popUpHeight = heightOf(child<QWidget>(*m_form, "mmCollectionList"));
    // isHidden() tells whether the pop-up was itself hidden. isVisible() would also be false while
    // the window has not been shown, and the first layout runs that early.
    in.sizePopUpShown = sizePopUp && !sizePopUp->isHidden();
    in.hideCollections = m_inHideCollectionsMode;
    in.faceList = _isFaceList();
    const DEZedFontPanelLayout::MiniFrames frames = DEZedFontPanelLayout::miniMode(in);
    if (frames.collectionPopUp)
        place(child<QWidget>(*m_form, "mmCollectionList"), *frames.collectionPopUp);
    place(child<QWidget>(*m_form, "mmFamilyList"), frames.familyPopUp);
    if (frames.facePopUp)
        place(child<QWidget>(*m_form, "mmFaceList"), *frames.facePopUp);
    place(sizePopUp, frames.sizePopUp);
    centreAccessoryView();
}

// Run after the contents are placed, since it reads where the lists or pop-ups now stand. The
// labels are children of the pane and the lists children of a mode box, yet their frames compare
// directly because each layout method makes its box fill the pane from 0, 0.
void DEZedFontPanel::_positionLabels()
{
    if (!m_form)
        return;
    const auto frameOf = [this](const char* name) {
        const QWidget* view = child<QWidget>(*m_form, name);
        return view ? unflipped(*view) : QRectF();
    };
    DEZedFontPanelLayout::LabelOrigins origins;
    if (_inMiniMode()) {
        DEZedFontPanelLayout::MiniFrames frames;
        // A hidden pop-up is passed as absent, not as an empty frame, so the label layout can tell
        // a missing column from one at the origin.
        const auto shown = [this, &frameOf](const char* name) -> std::optional<QRectF> {
            const QWidget* view = child<QWidget>(*m_form, name);
            return view && !view->isHidden() ? std::optional(frameOf(name)) : std::nullopt;
        };
        frames.collectionPopUp = shown("mmCollectionList");
        frames.familyPopUp = frameOf("mmFamilyList");
        frames.facePopUp = shown("mmFaceList");
        frames.sizePopUp = frameOf("mmSizeList");
        origins = DEZedFontPanelLayout::miniLabels(frames);
    } else {
        DEZedFontPanelLayout::RegularFrames frames;
        frames.collectionList = frameOf("collectionList");
        frames.familyList = frameOf("familyList");
        frames.faceList = frameOf("faceList");
        frames.sizeField = frameOf("sizeField");
        origins = DEZedFontPanelLayout::regularLabels(frames);
    }
    for (const auto& [name, origin] :
        { std::pair<const char*, QPointF> { "collectionLabel", origins.collection },
            { "familyLabel", origins.family }, { "faceLabel", origins.face }, { "sizeLabel", origins.size } })
        placeOrigin(child<QWidget>(*m_form, name), origin);
}

void DEZedFontPanel::centreAccessoryView()
{
    auto* accessory = m_form ? child<QWidget>(*m_form, "accessoryView") : nullptr;
    if (!accessory || !accessory->parentWidget())
        return;
    auto* row = accessory->parentWidget();
    // The row follows the accessory's height, so an accessory resized after set-up gets its room
    // at the next layout of the pane.
    row->setFixedHeight(accessory->height());
    if (const auto x = DEZedFontPanelLayout::centredAccessoryX(m_form->width(), accessory->width())) {
        accessory->move(int(*x), accessory->y());
        accessory->update();
    }
}

// Places everything in the pane for the mode now in force. The labels come second because they are
// positioned from the frames set in the first step.
void DEZedFontPanel::layOutPane()
{
    if (_inMiniMode())
        _resizeContentsOfMiniMode();
    else
        _resizeContentsOfMainBox();
    _positionLabels();
}

namespace
{
// Set while the base panel constrains the split position: the preview box waits for the divider
// to come to rest.
bool constrainingSplitPosition = false;

// Shared by the caption's placing and the smallest open height of the preview, so that the lowest
// open preview still holds the whole caption.
constexpr int kPreviewCaptionTop = 7;
} // namespace

double DEZedFontPanel::splitViewConstrainSplitPosition(
    DEZedSplitView& splitView, double proposedPosition, int)
{
    constrainingSplitPosition = true;
    const double position = baseConstrainSplitPosition(splitView, proposedPosition);
    constrainingSplitPosition = false;
    // Marks the coming resize as the user's. splitViewDidResizeSubviews() stores the preview's
    // height after such a drag and not after a mere change of the window's size.
    m_dividerDragged = &splitView == m_mainSplitView;
    return position;
}

void DEZedFontPanel::_resizeContentsOfPreviewBox()
{
    if (!constrainingSplitPosition)
        baseResizeContentsOfPreviewBox();
}

void DEZedFontPanel::splitViewDidResizeSubviews(DEZedSplitView& splitView)
{
    // Updates m_previewHeight, the value stored below, so it has to run first.
    baseSplitViewDidResizeSubviews(splitView);
    if (&splitView != m_mainSplitView)
        return;
    _resizeContentsOfPreviewBox();
    // Clears the mark as it reads it; one drag step stores one height and the next resize starts
    // unmarked.
    if (std::exchange(m_dividerDragged, false))
        DEZedFontPanelDefaults::storePreviewHeight(m_previewHeight);
}

// Opens or closes the preview and stores the resulting height, where 0 stands for closed.
// m_openPreviewHeight is left alone on closing, so reopening returns to the former height.
void DEZedFontPanel::togglePreview(bool open)
{
    QWidget* preview = m_form ? child<QWidget>(*m_form, "preview") : nullptr;
    if (!preview || !m_mainSplitView)
        return;
    if (!open) {
        preview->hide();
        m_previewHeight = 0;
    } else {
        m_previewHeight = m_openPreviewHeight;
        // With no earlier height the preview opens just high enough for its caption: one 16 high
        // gives 7 + 16 = 23.
        if (m_previewHeight <= 0)
            if (auto* caption = child<QLabel>(*m_form, "previewCaption"))
                m_previewHeight = kPreviewCaptionTop + caption->height();
        preview->show();
        // The lower pane takes what the preview leaves of the split view's room.
        const int height = int(std::lround(m_previewHeight));
        // The lower pane gets at least 1 even when the split view has no real size yet. At 100
        // high with a handle of 10 and a preview of 40 the sizes are 40 and 50; at 30 high the
        // total is raised from 20 to 41 and they are 40 and 1.
        const int total = std::max(m_mainSplitView->height() - m_mainSplitView->handleWidth(), height + 1);
        m_mainSplitView->setSizes({ height, total - height });
    }
    DEZedFontPanelDefaults::storePreviewHeight(m_previewHeight);
    _resizeContentsOfPreviewBox();
}

double DEZedFontPanel::baseConstrainSplitPosition(
    const DEZedSplitView& splitView, double proposedPosition) const
{
    const QWidget* lower = splitView.count() > 1 ? splitView.widget(1) : nullptr;
    // The lower pane keeps its minimum height: 300 high, a handle of 10 and a minimum of 24 give
    // 266. The floor of 0 also keeps the bounds of the clamp below in order when the split view is
    // very low.
    const double highest
        = std::max(0, splitView.height() - splitView.handleWidth() - (lower ? lower->minimumHeight() : 0));
    double lowest = 0;
    if (m_form)
        if (auto* caption = child<QLabel>(*m_form, "previewCaption"))
            lowest = kPreviewCaptionTop + caption->height();
    double position = proposedPosition;
    // The preview snaps shut or to its smallest open height. With a caption 17 high the smallest
    // is 24: a position of 10 becomes 0, 15 becomes 24 and 30 stays.
    if (position < lowest)
        position = position < lowest / 2 ? 0 : lowest;
    // The pane's minimum goes before the caption's: when both do not fit, the result is the
    // highest position, even below the snap height.
    return std::clamp(position, 0.0, highest);
}

void DEZedFontPanel::baseResizeContentsOfPreviewBox()
{
    if (!m_form)
        return;
    auto* caption = child<QLabel>(*m_form, "previewCaption");
    if (!caption || !caption->parentWidget())
        return;
    const QWidget* preview = caption->parentWidget();
    caption->setGeometry(0, kPreviewCaptionTop, preview->width(), caption->height());
    // A caption that would be cut off is hidden instead: one 16 high needs 23 and goes when the
    // preview is 20 high.
    caption->setVisible(kPreviewCaptionTop + caption->height() <= preview->height());
}

// Records the height the preview got. A hidden preview is skipped, since its stale height would
// overwrite the 0 that togglePreview() set for closed.
void DEZedFontPanel::baseSplitViewDidResizeSubviews(const DEZedSplitView& splitView)
{
    if (&splitView != m_mainSplitView || splitView.count() == 0 || splitView.widget(0)->isHidden())
        return;
    m_previewHeight = splitView.widget(0)->height();
    // A preview dragged shut has height 0 and must not replace the last open height, which
    // togglePreview() uses to open it again.
    if (m_previewHeight > 0)
        m_openPreviewHeight = m_previewHeight;
    // The grabber follows whether the preview shows.
    for (int i = 0; i < splitView.count(); ++i)
        splitView.handle(i)->update();
}

namespace
{

// Tells the panel each new height of the lower pane.
class PaneResizes : public QObject
{
public:
    explicit PaneResizes(std::function<void(int)> heightChanged)
        : m_heightChanged(std::move(heightChanged))
    {
    }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Qt has already given the pane its new geometry when this event arrives, so the callback
        // may read the pane's size. The event is passed on, not consumed.
        if (event->type() == QEvent::Resize)
            m_heightChanged(static_cast<QResizeEvent*>(event)->size().height());
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void(int)> m_heightChanged;
};

} // namespace

void DEZedFontPanel::_openExtrasPopup()
{
    if (m_actionButton)
        m_actionButton->showPopup();
}

void DEZedFontPanel::performAction(const QString& selector, void*)
{
    // The string has to match the selector _setup() gives the action button; other selectors are
    // ignored.
    if (selector == QLatin1String("_openExtrasPopup:"))
        _openExtrasPopup();
}

// Tells the lists apart by address. The size list falls under Other together with any foreign
// table.
DEZedFontPanelList DEZedFontPanel::listOf(const AppKit::TableView& table) const
{
    if (&table == m_collectionList)
        return DEZedFontPanelList::Collection;
    if (&table == m_familyList)
        return DEZedFontPanelList::Family;
    if (&table == m_faceList)
        return DEZedFontPanelList::Face;
    return DEZedFontPanelList::Other;
}

// A snapshot of the names, the selection and the current choice, built anew for each drag
// question. Do not keep one across a change to the lists, as its rows and names would no longer
// match.
DEZedFontPanelDragging DEZedFontPanel::dragging() const
{
    DEZedFontPanelDragging state;
    state.collectionNames = m_collectionRows.names();
    state.selectedCollectionRow = m_collectionList ? m_collectionList->selectedRow() : -1;
    state.currentCollection = _currentCollectionName();
    state.currentFamily = m_currentFamily;
    // A selection without this attribute gives 0, the number an invalid variant converts to.
    state.selectionSize = _selectionAttributes().value(QStringLiteral("NSFontSizeAttribute")).toDouble();
    state.familiesAsDescriptors = m_fpFlags & 0x400;
    return state;
}

bool DEZedFontPanel::tableViewWriteRowsWithIndexes(
    AppKit::TableView& table, const std::vector<int>& rows, QMimeData& pasteboard)
{
    return dragging().writeRows(listOf(table), rows, pasteboard);
}

unsigned DEZedFontPanel::draggingSourceOperationMaskForTableView(DEZedFontPanelTableView& table)
{
    return dragging().draggingSourceOperationMask(listOf(table));
}

// Called when dragged items are to be taken out. The lists are touched after a successful removal
// and otherwise stay as they are.
bool DEZedFontPanel::removeItemForTableView(
    DEZedFontPanelTableView& table, const QMimeData& pasteboard, unsigned operation)
{
    const DEZedFontPanelList list = listOf(table);
    if (!dragging().removeItem(list, pasteboard, operation))
        return false;
    // The lists show what is left.
    if (list == DEZedFontPanelList::Collection) {
        // Refilled before the test below, which looks for the current collection in these very
        // rows; if it was the one removed, the panel moves to the collection of all fonts.
        setNamesAndSelect(m_collectionList, m_collectionRows, AppKit::FontCollections::collectionNames(),
            _currentCollectionName());
        if (!m_collectionRows.names().contains(_currentCollectionName()))
            _chooseCollectionNamed(AppKit::AllFontsCollectionName);
    } else {
        // Choosing the same collection again rereads its families and faces. The current family
        // stays chosen if it is still there; otherwise the choice is cleared.
        _chooseCollectionNamed(_currentCollectionName());
    }
    return true;
}

void DEZedFontPanel::setupTableView(AppKit::TableView& table)
{
    // The cell goes into the first column, so a table without columns has nothing to set up and
    // front() would be undefined.
    if (table.tableColumns().empty())
        return;
    auto cell = std::make_shared<DEZedTextFieldCell>();
    // Set for all four lists alike; tableViewShouldEditTableColumn() is what confines editing to
    // collections that are not read-only.
    cell->setEditable(true);
    cell->setStringValue(QString());
    cell->setFont(DEZedFont::listFont());
    table.tableColumns().front()->dataCell = std::move(cell);
    table.setIntercellSpacing(QSizeF(2, table.intercellSpacing().height()));
}

// Gets the form built into the content view, first by its path in the bundle and then by the
// folder and name used in registerForms(), and then hands over to the set-up of its controls. With
// no bundle the path is empty and the second lookup remains.
void DEZedFontPanel::_setup(QWidget& content)
{
    // The form through the bundle AppKit finds its resources in: the jumper serves this one.
    const auto bundle = AppKit::kitBundle();
    const QString path
        = bundle ? bundle->pathForResource(QStringLiteral("NSFontPanel"), QStringLiteral("nib")) : QString();
    if (!AppKit::FormRegistry::setUpFormAtPath(path, &content)
        && !AppKit::FormRegistry::setUpForm(
            QString::fromLatin1(PanelkitBundleFolder), QStringLiteral("NSFontPanel"), &content)) {
        // Without the module's form the plain panel's lists still choose fonts.
        FontPanel::_setup(content);
        return;
    }
    // Sized before the controls are set up, because that ends with a layout that reads these
    // sizes. Each dimension is raised on its own: a hint of 400 by 600 becomes 520 by 600.
    content.resize(content.sizeHint().expandedTo(QSize(520, 320)));
    _setup(content, DEZedFontPanelDefaults::fromStandardUserDefaults());
}

bool DEZedFontPanel::tableViewShouldEditTableColumn(
    DEZedFontPanelTableView& table, AppKit::TableColumn*, int row)
{
    // Only a collection of the user's takes a new name.
    return &table == m_collectionList && row >= 0 && row < m_collectionRows.names().size()
        && !AppKit::FontCollections::isReadOnly(m_collectionRows.names().at(row));
}

bool DEZedFontPanel::renameCollection(const QString& collection, const QString& newName, QString* error)
{
    // On failure the error comes from the base panel and the list is not touched;
    // collectionNameEdited() then puts the old name back in the row.
    if (!FontPanel::renameCollection(collection, newName, error))
        return false;
    setNamesAndSelect(m_collectionList, m_collectionRows, AppKit::FontCollections::collectionNames(),
        _currentCollectionName());
    return true;
}

void DEZedFontPanel::collectionNameEdited(const AppKit::TableView& table, int row, const QString& newName)
{
    if (&table != m_collectionList || row < 0 || row >= m_collectionRows.names().size())
        return;
    // Copied now, since the queued call below may run after the rows have changed and the row
    // number could then mean another collection.
    const QString collection = m_collectionRows.names().at(row);
    const QString name = newName.trimmed();
    if (name == collection)
        return;
    // The list is rebuilt once the edit has ended: the editor is still writing into it now.
    QMetaObject::invokeMethod(
        &m_connections,
        [this, collection, name] {
            // A refused name is still shown in the edited row, so the list is filled again from
            // the collections. m_connections is the receiver: once it is destroyed with the panel,
            // a call still in the queue is dropped.
            if (!renameCollection(collection, name))
                setNamesAndSelect(m_collectionList, m_collectionRows,
                    AppKit::FontCollections::collectionNames(), _currentCollectionName());
        },
        Qt::QueuedConnection);
}

// Wires the form's own controls and then lets modifiedSuperSetup() connect the lists and apply the
// defaults. A control the form lacks is passed over, so a reduced form still works in part.
void DEZedFontPanel::_setup(QWidget& form, const DEZedFontPanelDefaults& defaults)
{
    // Set first: the other methods look their controls up through m_form and return early without
    // it.
    m_form = &form;
    auto* extras = child<QComboBox>(form, "extrasPopup");
    if (auto* action = child<QAbstractButton>(form, "actionButton"); action && extras) {
        // The extras pop-up's items, opened from the action button.
        m_extrasMenu = new QMenu(&form);
        for (int i = 0; i < extras->count(); ++i)
            QObject::connect(
                m_extrasMenu->addAction(extras->itemText(i)), &QAction::triggered, extras, [extras, i] {
                    // Setting the index does not emit activated(), so it is emitted by hand. A
                    // choice from the menu then takes the same path as one made in the pop-up
                    // itself.
                    extras->setCurrentIndex(i);
                    emit extras->activated(i);
                });
        QObject::connect(extras, &QComboBox::activated, &m_connections, [this, extras](int i) {
            if (extras->itemData(i).toString() == QLatin1String("togglePreview:"))
                togglePreview(!_inPreview());
            else if (extras->itemText(i).startsWith(QLatin1String("Edit Sizes")))
                runSizesSheet();
        });
        QObject::connect(m_extrasMenu, &QMenu::aboutToShow, &m_connections, [this, extras] {
            // The title depends on whether the preview is open and is renewed just before the menu
            // shows. The menu was filled in the order of the pop-up's items, so one index serves
            // for both.
            const int i = extras->findData(QStringLiteral("togglePreview:"));
            if (i < 0)
                return;
            const QString title = previewCommandTitle(_inPreview());
            extras->setItemText(i, title);
            if (i < m_extrasMenu->actions().size())
                m_extrasMenu->actions().at(i)->setText(title);
        });
        m_actionButton = DEZedFontPanelImagePopUpButtonCell::createImagePopupFromNibButton(
            action, m_extrasMenu, this, QStringLiteral("_openExtrasPopup:"), QPointF(-1, 0));
    }
    if (auto* search = child<QLineEdit>(form, "searchField"))
        search->setPlaceholderText(QStringLiteral("Search"));
    if (auto* control = child<DEZedSegmentedControl>(form, "collectionButtons")) {
        if (control->segmentCount() < 2)
            control->setSegmentCount(2);
        setupCollectionButtons(*control);
    }
    if (auto* add = child<QAbstractButton>(form, "addToSizeListButton"))
        setAddToSizeListButtonImage(*add);
    if (auto* remove = child<QAbstractButton>(form, "removeFromSizeListButton"))
        setRemoveFromSizeListButtonImage(*remove);
    // The preview and its caption stand on the controls' background; the caption in the label font.
    for (const char* name : { "preview", "previewCaption" })
        if (auto* label = child<QLabel>(form, name)) {
            QPalette palette = label->palette();
            palette.setColor(QPalette::Window, DEZedColor::controlBackgroundColor());
            label->setPalette(palette);
            label->setAutoFillBackground(true);
        }
    if (auto* preview = child<QLabel>(form, "preview"))
        preview->setAlignment(Qt::AlignCenter);
    if (auto* caption = child<QLabel>(form, "previewCaption")) {
        caption->setFont(DEZedFont::labelFont());
        // After the font is set: the caption's height enters the snap position and the smallest
        // open height of the preview.
        caption->adjustSize();
    }
    m_collectionList = child<DEZedFontPanelTableView>(form, "collectionList");
    m_familyList = child<DEZedFontPanelTableView>(form, "familyList");
    m_faceList = child<DEZedFontPanelTableView>(form, "faceList");
    m_sizeList = child<DEZedFontPanelTableView>(form, "sizeList");
    for (AppKit::TableView* table :
        { m_familyList.data(), m_faceList.data(), m_sizeList.data(), m_collectionList.data() })
        if (table)
            setupTableView(*table);
    modifiedSuperSetup(form, defaults);
}

// The order matters: rows and signals are connected first, then the defaults are applied, then the
// first collection is chosen through that wiring, and the layout comes last, when it is settled
// which parts show.
void DEZedFontPanel::modifiedSuperSetup(QWidget& form, const DEZedFontPanelDefaults& defaults)
{
    // Collections, families and faces drag out; fonts drop onto a collection.
    for (DEZedFontPanelTableView* list : { m_collectionList.data(), m_familyList.data(), m_faceList.data() })
        if (list) {
            list->setDragEnabled(true);
            list->setDragDropMode(
                list == m_collectionList ? QAbstractItemView::DragDrop : QAbstractItemView::DragOnly);
        }
    if (m_collectionList)
        m_collectionList->setAcceptDrops(true);

    const struct {
        DEZedFontPanelTableView* list;
        _DEZedFontPanelRows* rows;
        std::function<void(DEZedFontPanelTableView&)> action;
    } lists[] = {
        { m_familyList, &m_familyRows,
            [this](DEZedFontPanelTableView& list) {
                // Losing the selection does not count as a choice, so the current family stays
                // when no row is selected.
                if (!m_choosing && list.selectedRow() >= 0)
                    _chooseFamily(m_familyRows.names().value(list.selectedRow()));
            } },
        { m_faceList, &m_faceRows,
            [this](DEZedFontPanelTableView& list) {
                if (!m_choosing && list.selectedRow() >= 0)
                    _chooseFace(m_faceRows.names().value(list.selectedRow()));
            } },
        { m_sizeList, &m_sizeRows,
            [this](DEZedFontPanelTableView& list) {
                if (!m_choosing)
                    _chooseSizeFromList(list);
            } },
    };
    for (const auto& l : lists)
        if (l.list) {
            l.list->setDataSource(l.rows);
            l.list->setPanelDelegate(this);
            l.list->setAction(l.action);
            // A click chooses as a key does.
            QObject::connect(l.list->selectionModel(), &QItemSelectionModel::selectionChanged, &m_connections,
                [list = l.list, action = l.action] { action(*list); });
        }
    QStringList sizes;
    for (const int points : QFontDatabase::standardSizes())
        sizes << QString::number(points);
    // Kept apart from the reload below because the mini mode's size pop-up reads these names even
    // if the form has no size list.
    m_sizeRows.setNames(sizes);
    if (m_sizeList)
        m_sizeList->reloadData();
    const struct {
        const char* name;
        std::function<void(const QString&)> choose;
    } popUps[] = {
        { "mmCollectionList", [this](const QString& item) { _chooseCollectionNamed(item); } },
        { "mmFamilyList", [this](const QString& item) { _chooseFamily(item); } },
        { "mmFaceList", [this](const QString& item) { _chooseFace(item); } },
        { "mmSizeList", [this](const QString& item) { _chooseSizeFromField(item); } },
    };
    // textActivated comes from the user's choice and not from a change made in code, so filling
    // the pop-ups does not choose anything.
    for (const auto& p : popUps)
        if (auto* popUp = child<QComboBox>(form, p.name))
            QObject::connect(popUp, &QComboBox::textActivated, &m_connections, p.choose);
    if (auto* field = child<QLineEdit>(form, "sizeField"))
        QObject::connect(field, &QLineEdit::editingFinished, &m_connections,
            [this, field] { _chooseSizeFromField(field->text()); });
    if (auto* slider = child<QSlider>(form, "sizeSlider"))
        QObject::connect(slider, &QSlider::valueChanged, &m_connections, [this](int points) {
            if (!m_choosing)
                _chooseSizeFromSlider(points);
        });

    m_miniModeBox = child<QWidget>(form, "miniModeBox");
    if (auto* pane = child<QWidget>(form, "modeBoxSuperview")) {
        // The mode is settled before the layout, which picks its method by it. In the opposite
        // order the pane would be laid out for the mode it is about to leave.
        m_paneResizes = std::make_unique<PaneResizes>([this](int height) {
            _checkMiniMode(height);
            layOutPane();
        });
        pane->installEventFilter(m_paneResizes.get());
    }
    m_mainSplitView = child<DEZedFontPanelSplitView>(form, "mainSplitView");
    if (m_mainSplitView) {
        m_mainSplitView->setPanel(this);
        m_mainSplitView->setDelegate(this);
        m_mainSplitView->updateDividers();
        // A taller or lower panel changes the lists' room, not the preview's.
        m_mainSplitView->setStretchFactor(0, 0);
        m_mainSplitView->setStretchFactor(1, 1);
    }

    m_sizeStyle = defaults.sizeStyle;
    // The range changes only if both bounds are stored. Where long is wider than int, a bound such
    // as 3000000000 is held at INT_MAX instead of wrapping to some other number.
    if (auto* slider = child<QSlider>(form, "sizeSlider");
        slider && defaults.sliderMinimum && defaults.sliderMaximum)
        slider->setRange(int(std::clamp<long>(*defaults.sliderMinimum, INT_MIN, INT_MAX)),
            int(std::clamp<long>(*defaults.sliderMaximum, INT_MIN, INT_MAX)));
    if (auto* fixedList = child<QAbstractButton>(form, "fixedListButton"))
        fixedList->setChecked(defaults.fixedListButtonOn);
    if (auto* sliderButton = child<QAbstractButton>(form, "sliderButton"))
        sliderButton->setChecked(defaults.sliderButtonOn);

    // Sets or clears one bit and leaves the others: with the effects off, 0x600 becomes 0x400. The
    // box is hidden to match right after, both before the first layout.
    m_fpFlags = defaults.effectsShown ? (m_fpFlags | 0x200) : (m_fpFlags & ~0x200u);
    if (auto* effects = child<QWidget>(form, "fontEffectsBox"))
        effects->setHidden(!defaults.effectsShown);
    // The classes of the form carry no meta-object of their own: a cast finds them.
    if (auto* extras = dynamic_cast<DEZedPopUpButton*>(child<QComboBox>(form, "extrasPopup")))
        extras->setAutoenablesItems(false);
    // Stays in the form though hidden: it still holds the items, and its activated signal is what
    // the action button's menu goes through.
    if (auto* extras = child<QWidget>(form, "extrasPopup"))
        extras->hide();

    // Before togglePreview(), which opens the preview at this height and falls back to the
    // caption's when it is 0 or less.
    m_openPreviewHeight = defaults.previewHeight;
    togglePreview(defaults.previewShown());

    if (auto* collections = m_collectionList.data()) {
        if (!collections->dataSource())
            collections->setDataSource(&m_collectionRows);
        collections->setPanelDelegate(this);
        const auto choose = [this](DEZedFontPanelTableView& list) {
            if (!m_choosing)
                _chooseCollection(list);
        };
        collections->setAction(choose);
        QObject::connect(collections->selectionModel(), &QItemSelectionModel::selectionChanged,
            &m_connections, [collections, choose] { choose(*collections); });
        m_collectionRows.setNames(AppKit::FontCollections::collectionNames());
        collections->reloadData();
        // The remembered row is checked against the present number of rows, since collections may
        // have gone meanwhile. Without a valid row nothing is selected here and the current
        // collection's name decides below.
        if (const auto row = defaults.collectionRowToSelect(collections->numberOfRows()))
            collections->selectRow(*row, false);
    }
    if (m_collectionList && m_collectionList->selectedRow() >= 0)
        _chooseCollection(*m_collectionList);
    else
        _chooseCollectionNamed(_currentCollectionName());
    // Needs the size rows filled above, where it looks for the row of the current size.
    showSize();

    // The regular mode's controls explain themselves by their labels.
    if (auto* regular = child<QWidget>(form, "regularModeBox"))
        for (QWidget* view : regular->findChildren<QWidget*>())
            view->setToolTip(QString());
    layOutPane();
    _resizeContentsOfPreviewBox();
}

// Hands the selection's attributes to the base panel and to the effects box, both from the same
// filtered copy so that they agree on the text colour.
void DEZedFontPanel::_setAttributes(const QVariantMap& attributes, bool isMultiple)
{
    const QString foreground = QStringLiteral("NSColor");
    QVariantMap kept = attributes;
    // A text colour that is a named system colour is dropped, so the selection then counts as
    // having no colour of its own. With no such attribute the variant tested is an invalid one.
    if (DEZedNamedSystemColor::isNamedSystemColor(attributes.value(foreground)))
        kept.remove(foreground);
    FontPanel::_setAttributes(kept, isMultiple);
    // The effects box shows the selection's colours.
    if (m_form)
        if (auto* effects = dynamic_cast<DEZedFontEffectsBox*>(child<QWidget>(*m_form, "fontEffectsBox")))
            effects->_setAttributes(kept, isMultiple);
}
