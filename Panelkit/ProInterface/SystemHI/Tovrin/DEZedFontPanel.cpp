#include "DEZedFontPanel.h"

#include "DEZedFontPanelDefaults.h"
#include "DEZedFontPanelViews.h"
#include "DEZedJumperBundle.h"
#include "ProSystemPanels.h"

#include <AppKit/FontCollection.h>
#include <AppKit/FormRegistry.h>
#include <AppKit/PanelFactory.h>

#include <Tessakit/DEZedAppearance.h>
#include <Tessakit/DEZedColor.h>
#include <Tessakit/DEZedControls.h>
#include <Tessakit/DEZedNamedSystemColor.h>
#include <Tessakit/DEZedSegmentedControl.h>
#include <Tessakit/DEZedThemeFacet.h>

#include <QAbstractButton>
#include <QBoxLayout>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>

#include <algorithm>
#include <climits>
#include <QFontDialog>
#include <QPixmap>

void DEZedFontPanel::install()
{
    const auto jumper = ProSystemPanels::_appKitJumperBundle();
    jumper->jumpResource(QStringLiteral("NSFontPanel"), QStringLiteral("nib"));
    registerForms();
    AppKit::PanelFactory::registerFontPanelClass(
        []() -> std::unique_ptr<AppKit::FontPanel> { return std::make_unique<DEZedFontPanel>(); });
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
        QStringLiteral("DEZedFontPanelUnderlineEffect"), QStringLiteral("DEZedFontPanelUnderlineEffectPressed") };
    return names;
}

DEZedWindowFrame::Maker DEZedFontPanel::frameViewClassForStyleMask(unsigned)
{
    return &DEZedWindowFrame::make;
}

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
    if (dialog() && sheet->parentWidget() != dialog())
        sheet->setParent(dialog(), sheet->windowFlags());
    sheet->setWindowModality(Qt::WindowModal);
    sheet->show();
}

void DEZedFontPanel::_sheetDidEnd(DEZedPanel* sheet)
{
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
    sender.setTag(sender.selectedSegment() == 0 ? 1 : 0);
    return collectionButtonPressed(sender.tag());
}

void DEZedFontPanel::_setAttributes(const QVariantMap& attributes, bool isMultiple)
{
    const QString foreground = QStringLiteral("NSColor");
    if (!DEZedNamedSystemColor::isNamedSystemColor(attributes.value(foreground))) {
        FontPanel::_setAttributes(attributes, isMultiple);
        return;
    }
    QVariantMap without = attributes;
    without.remove(foreground);
    FontPanel::_setAttributes(without, isMultiple);
}

// --- form and set-up -------------------------------------------------------------------------

namespace
{

template <class View>
View* named(QWidget* parent, const char* name)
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
    table->setMinimumSize(60, 80);
    return table;
}

QAbstractButton* toggle(QWidget* parent, const char* name)
{
    auto* button = named<QPushButton>(parent, name);
    button->setCheckable(true);
    return button;
}

void buildFontPanelForm(QWidget* view)
{
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* split = named<DEZedFontPanelSplitView>(view, "mainSplitView");
    layout->addWidget(split);

    auto* preview = named<QLabel>(split, "preview");
    preview->setAlignment(Qt::AlignCenter);
    named<QLabel>(preview, "previewCaption");
    split->addWidget(preview);

    // The mode boxes are swapped in and out of their superview when the panel changes mode.
    auto* modeBoxSuperview = named<QWidget>(split, "modeBoxSuperview");
    auto* modes = new QVBoxLayout(modeBoxSuperview);
    modes->setContentsMargins(0, 0, 0, 0);
    split->addWidget(modeBoxSuperview);

    auto* regular = named<QWidget>(modeBoxSuperview, "regularModeBox");
    modes->addWidget(regular);
    auto* grid = new QGridLayout(regular);
    const char* labels[] = { "collectionLabel", "familyLabel", "faceLabel", "sizeLabel" };
    for (int column = 0; column < 4; ++column)
        grid->addWidget(named<QLabel>(regular, labels[column]), 0, column);
    grid->addWidget(list(regular, "collectionList"), 1, 0);
    grid->addWidget(list(regular, "familyList"), 1, 1);
    grid->addWidget(list(regular, "faceList"), 1, 2);
    auto* sizeColumn = new QVBoxLayout;
    sizeColumn->addWidget(named<QLineEdit>(regular, "sizeField"));
    sizeColumn->addWidget(list(regular, "sizeList"));
    auto* sliderBox = named<QWidget>(regular, "sizeSliderBox");
    auto* sliderLayout = new QVBoxLayout(sliderBox);
    sliderLayout->addWidget(named<QSlider>(sliderBox, "sizeSlider"));
    sizeColumn->addWidget(sliderBox);
    grid->addLayout(sizeColumn, 1, 3);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(named<DEZedSegmentedControl>(regular, "collectionButtons"));
    buttons->addWidget(named<QPushButton>(regular, "actionButton"));
    buttons->addWidget(named<QComboBox>(regular, "extrasPopup"));
    buttons->addWidget(named<QLineEdit>(regular, "searchField"));
    buttons->addWidget(named<QPushButton>(regular, "addToSizeListButton"));
    buttons->addWidget(named<QPushButton>(regular, "removeFromSizeListButton"));
    grid->addLayout(buttons, 2, 0, 1, 4);

    // The sizes sheet's two boxes and the size-style buttons.
    for (const char* box : { "editSizeListBox", "editSizeSliderBox" })
        named<QWidget>(view, box)->hide();
    toggle(regular, "fixedListButton")->hide();
    toggle(regular, "sliderButton")->hide();

    auto* mini = named<QWidget>(modeBoxSuperview, "miniModeBox");
    auto* miniRow = new QHBoxLayout(mini);
    for (const char* popUp : { "mmCollectionList", "mmFamilyList", "mmFaceList", "mmSizeList" })
        miniRow->addWidget(named<QComboBox>(mini, popUp));
    modes->addWidget(mini);
    mini->hide();

    layout->addWidget(named<QWidget>(view, "fontEffectsBox"));
    layout->addWidget(named<QWidget>(view, "accessoryView"));
}

template <class View>
View* child(QWidget& form, const char* name)
{
    return form.findChild<View*>(QString::fromLatin1(name));
}

} // namespace

void DEZedFontPanel::registerForms()
{
    for (const char* variant : { "", "ClassicLarge", "AquaCongruency" })
        AppKit::FormRegistry::registerForm(QString::fromLatin1(PanelkitBundleFolder),
            QStringLiteral("NSFontPanel") + QString::fromLatin1(variant), &buildFontPanelForm);
}

void _DEZedFontPanelCollectionRows::reload()
{
    m_names = AppKit::FontCollections::collectionNames();
}

QVariant _DEZedFontPanelCollectionRows::objectValueForTableColumn(AppKit::TableView*, AppKit::TableColumn*, int row)
{
    return row >= 0 && row < m_names.size() ? QVariant(m_names.at(row)) : QVariant();
}

void DEZedFontPanel::_chooseCollection(const AppKit::TableView& collectionList)
{
    const int row = collectionList.selectedRow();
    if (row < 0 || collectionList.dataSource() != &m_collectionRows || row >= m_collectionRows.names().size())
        return;
    _chooseCollectionNamed(m_collectionRows.names().at(row));
}

void DEZedFontPanel::setupTableView(AppKit::TableView& table)
{
    if (table.tableColumns().empty())
        return;
    auto cell = std::make_shared<DEZedTextFieldCell>();
    cell->setEditable(true);
    cell->setStringValue(QString());
    cell->setFont(DEZedFont::listFont());
    table.tableColumns().front()->dataCell = std::move(cell);
}

void DEZedFontPanel::_setup(QWidget& form, const DEZedFontPanelDefaults& defaults)
{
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
        caption->adjustSize();
        caption->setGeometry(0, 7, caption->parentWidget()->width(), caption->height());
    }
    for (const char* name : { "familyList", "faceList", "sizeList", "collectionList" })
        if (auto* table = child<AppKit::TableView>(form, name))
            setupTableView(*table);
    m_miniModeBox = child<QWidget>(form, "miniModeBox");
    if (auto* split = child<DEZedFontPanelSplitView>(form, "mainSplitView")) {
        split->setPanel(this);
        split->updateDividers();
    }

    m_sizeStyle = defaults.sizeStyle;
    if (auto* slider = child<QSlider>(form, "sizeSlider"); slider && defaults.sliderMinimum && defaults.sliderMaximum)
        slider->setRange(int(std::clamp<long>(*defaults.sliderMinimum, INT_MIN, INT_MAX)),
            int(std::clamp<long>(*defaults.sliderMaximum, INT_MIN, INT_MAX)));
    if (auto* fixedList = child<QAbstractButton>(form, "fixedListButton"))
        fixedList->setChecked(defaults.fixedListButtonOn);
    if (auto* sliderButton = child<QAbstractButton>(form, "sliderButton"))
        sliderButton->setChecked(defaults.sliderButtonOn);

    if (auto* effects = child<QWidget>(form, "fontEffectsBox"))
        effects->setHidden(!defaults.effectsShown);
    if (auto* extras = child<QWidget>(form, "extrasPopup"))
        extras->hide();

    m_previewHeight = defaults.previewShown() ? defaults.previewHeight : 0;
    if (auto* preview = child<QWidget>(form, "preview"))
        preview->setHidden(!defaults.previewShown());

    if (auto* collections = child<DEZedFontPanelTableView>(form, "collectionList")) {
        if (!collections->dataSource())
            collections->setDataSource(&m_collectionRows);
        collections->setAction([this](DEZedFontPanelTableView& list) { _chooseCollection(list); });
        m_collectionRows.reload();
        collections->reloadData();
        if (const auto row = defaults.collectionRowToSelect(collections->numberOfRows()))
            collections->selectRow(*row, false);
        _chooseCollection(*collections);
    }

    // The regular mode's controls explain themselves by their labels.
    if (auto* regular = child<QWidget>(form, "regularModeBox"))
        for (QWidget* view : regular->findChildren<QWidget*>())
            view->setToolTip(QString());
}
