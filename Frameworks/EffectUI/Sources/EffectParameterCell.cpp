/*
 * Draws and tracks the value cell of an effect line as a button, a slider with a text field, a
 * pop-up or an on/off pair, as the display mode says. One cell serves many lines, so a press notes
 * the row and column it hit, and writes go to that place through the outline's data source. During
 * tracking m_tempTrackingCell holds a copy of the pressed part: drawing shows it and the action
 * methods read their value from it. Button, radios and pop-up are prototypes shared between cells;
 * slider, text field and formatter belong to each cell.
 */
#include "EffectParameterCell.h"

#include "AudioUnitInfo.h"
#include "EffectOutlineItems.h"
#include "EffectTextFieldCell.h"
#include "EffectUIAssert.h"
#include "EffectUILocalized.h"
#include "LoopEffectPresetManager.h"
#include "LoopParameter+AUExtras.h"

#include <LocalizedString.h>
#include <LoopEffect.h>
#include <LoopModel.h>
#include <LoopModelDocument.h>
#include <LoopParameter.h>
#include <LoopParameterList.h>
#include <LoopRow.h>
#include <NumericUtilities.h>
#include <PreferenceKeys.h>
#include <ValidNumberFormatter.h>
#include <ZodiZerivazeriz.h>

#include <AudioUnit/AudioUnitProperties.h>
#include <Foundation/NotificationCenter.h>
#include <Tessakit/DEZedViewModule.h>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPainter>
#include <QPalette>
#include <QStyle>
#include <QStyleOptionComboBox>

#include <algorithm>

QString effectUILocalized(const char* key)
{
    return LocalizedString::forKeyFromBundleForClass(QLatin1String(key), kEffectUIBundleIdentifier);
}

namespace
{

// Both directions of the frequency curve must use the same base, or a click on the slider would
// not give back the value drawn at that point.
constexpr float kCurveBase = 256.0f;
// Header items carry an action nothing answers, which keeps them disabled.
const QString kBogusAction = QStringLiteral("BOGUS_SEL");
const QString kSelectPopup = QStringLiteral("selectPopup:");

EffectParameterCell::MenuRunner& menuRunner()
{
    // Empty unless a test sets it; trackPopup then opens the real menu.
    static EffectParameterCell::MenuRunner runner;
    return runner;
}

LoopParameter* parameterOf(void* item)
{
    return item ? dynamic_cast<LoopParameter*>(objectOf(item)) : nullptr;
}

// The slider cell draws nothing itself: its groove and its knob are drawn here, the knob centred
// where a click at that point would put the value, so that what is seen is what a drag moves.
void drawSlider(
    QPainter& painter, const DEZedSliderCell& slider, const QRectF& frame, bool pressed, QWidget* view)
{
    if (frame.width() <= 0 || frame.height() <= 0)
        return;
    const double range = slider.maxValue - slider.minValue;
    // A value of 50 in a range of 0 to 200 gives 0.25. An empty range would divide by zero, so it
    // puts the knob at the left end.
    const double share
        = range > 0 ? std::clamp((slider.doubleValue() - slider.minValue) / range, 0.0, 1.0) : 0.0;
    const QPalette palette = view ? view->palette() : QGuiApplication::palette();
    const QPalette::ColorGroup group = slider.isEnabled() ? QPalette::Active : QPalette::Disabled;

    const auto facet = DEZedSliderCell::_knobFacet();
    DEZedThemeFacet::RenditionKey key = facet->renditionKey();
    // Disabled takes precedence over pressed.
    key.setThemeState(!slider.isEnabled() ? 4 : pressed ? 2 : 0);
    const QImage knob = facet->imageForSlice(1, key);
    QSizeF knobSize = knob.isNull() ? QSizeF(11, 11) : QSizeF(knob.size());
    // A knob taller than the frame is shrunk in proportion: 20 by 24 in a frame 12 high becomes 10
    // by 12.
    if (knobSize.height() > frame.height())
        knobSize.scale(knobSize.width(), frame.height(), Qt::KeepAspectRatio);

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF groove(frame.x(), frame.center().y() - 2, frame.width(), 4);
    painter.setPen(palette.color(group, QPalette::Dark));
    painter.setBrush(palette.color(group, QPalette::Base));
    painter.drawRoundedRect(groove.adjusted(0.5, 0.5, -0.5, -0.5), 2, 2);
    painter.setBrush(palette.color(group, QPalette::Highlight));
    painter.drawRoundedRect(QRectF(groove.x(), groove.y(), share * groove.width(), groove.height())
                                .adjusted(0.5, 0.5, -0.5, -0.5),
        2, 2);

    // The knob is kept wholly inside the frame: with a frame from 0 to 100 and a knob 11 wide, its
    // centre stays between 5.5 and 94.5. The inner max matters when the frame is narrower than the
    // knob, since std::clamp needs an upper bound that is not below the lower one.
    const double centre = std::clamp(frame.x() + share * frame.width(), frame.x() + knobSize.width() / 2,
        std::max(frame.x() + knobSize.width() / 2, frame.right() - knobSize.width() / 2));
    const QRectF knobRect(centre - knobSize.width() / 2, frame.center().y() - knobSize.height() / 2,
        knobSize.width(), knobSize.height());
    if (knob.isNull()) {
        painter.setPen(palette.color(group, QPalette::Shadow));
        painter.setBrush(palette.color(group, pressed ? QPalette::Mid : QPalette::Button));
        painter.drawEllipse(knobRect.adjusted(0.5, 0.5, -0.5, -0.5));
    }
    // The painter is restored first, so that the themed knob is drawn with the caller's settings
    // and not with the groove's pen and brush.
    painter.restore();
    if (!knob.isNull())
        DEZedSliderCell::drawKnobInCell(painter, key, knobRect);
}

// Like the slider cell, the pop-up cell draws nothing itself: it is drawn as a closed combo box
// showing its selected item.
void drawPopUp(QPainter& painter, const DEZedPopUpButtonCell& popUp, const QRectF& frame, QWidget* view)
{
    if (frame.width() <= 0 || frame.height() <= 0)
        return;
    QStyleOptionComboBox option;
    if (view)
        option.initFrom(view);
    else
        option.palette = QGuiApplication::palette();
    option.rect = frame.toAlignedRect();
    // initFrom has copied the widget's own state. It is dropped so that the cell's enabled flag
    // decides the look, not the outline's focus or hover.
    option.state = QStyle::State_None;
    if (popUp.isEnabled())
        option.state |= QStyle::State_Enabled;
    option.editable = false;
    option.frame = true;
    // With no selected item the index is -1, and the box is drawn without a text.
    if (popUp.indexOfSelectedItem >= 0 && popUp.indexOfSelectedItem < popUp.itemTitles.size())
        option.currentText = popUp.itemTitles[popUp.indexOfSelectedItem];
    QStyle* style = view ? view->style() : QApplication::style();
    style->drawComplexControl(QStyle::CC_ComboBox, &option, &painter, view);
    style->drawControl(QStyle::CE_ComboBoxLabel, &option, &painter, view);
}

bool isHertz(const LoopParameter* parameter)
{
    return parameter && parameter->unitType() == kAudioUnitParameterUnit_Hertz;
}

void setState(QAction* item, int state)
{
    // A QAction knows only checked and unchecked, so the property keeps the third state: 1 is
    // chosen, 0 is not, and -1 marks a submenu that holds the chosen item. For -1 the item is
    // checkable but not checked.
    item->setProperty("state", state);
    item->setCheckable(state != 0);
    item->setChecked(state == 1);
}

// The part of a preset path below its preset root, or the whole path.
QString pathBelowPresetRoot(const QString& path)
{
    const PresetFolders folders = LoopEffectPresetManager::presetFolders();
    for (const QString& root : { folders.userPresets, folders.systemPresets, folders.networkPresets }) {
        if (root.isEmpty())
            continue;
        // The closing slash keeps a sibling folder from matching: below the root "/a/Presets",
        // "/a/Presets/Delay/Long" gives "Delay/Long", while "/a/Presets2/Long" is no match. The
        // first root that matches wins.
        const QString prefix = QDir::cleanPath(root) + QLatin1Char('/');
        if (path.startsWith(prefix))
            return path.mid(prefix.size());
    }
    return path;
}

} // namespace

// Marks a parameter as held for as long as the guard lives. The parameter must not be null, and
// parameter, row and document must outlive the guard, which is given bare pointers. Without a
// document only the parameter's own touch is made.
ParameterTouchGuard::ParameterTouchGuard(LoopModelDocument* document, LoopRow* row, LoopParameter* parameter)
    : m_document(document)
    , m_row(row)
    , m_parameter(parameter)
{
    m_parameter->touchGenericUI(true);
    if (m_document)
        m_document->touchParameter(true, m_parameter, m_row);
}

// Ends the touches in the reverse order of the constructor. As a destructor it also runs when
// tracking leaves by an exception, so no parameter stays touched.
ParameterTouchGuard::~ParameterTouchGuard()
{
    if (m_document)
        m_document->touchParameter(false, m_parameter, m_row);
    m_parameter->touchGenericUI(false);
}

// Frequencies lie on the slider along a curve, other values as they are. valueForSliderPosition is
// the inverse; a slider's minimum, maximum and value must all be converted together, or the knob
// would stand in the wrong place.
double sliderPositionForValue(double value, bool hertz)
{
    return hertz ? double(ApplySymmetricCurve(kCurveBase, float(value))) : value;
}

double valueForSliderPosition(double position, bool hertz)
{
    return hertz ? double(InvertSymmetricCurve(kCurveBase, float(position))) : position;
}

EffectParameterCell::Prototypes& EffectParameterCell::prototypes()
{
    static Prototypes shared;
    // Made on the first call and then shared. The menu is a widget, so the first call, and with it
    // the first cell, must come after the application object exists.
    if (!shared.button) {
        shared.button = std::make_shared<DEZedButtonCell>();
        shared.popUp = std::make_shared<DEZedPopUpButtonCell>();
        shared.onRadio = std::make_shared<DEZedButtonCell>();
        shared.offRadio = std::make_shared<DEZedButtonCell>();
        shared.menu = std::make_shared<QMenu>();
    }
    return shared;
}

void EffectParameterCell::setMenuRunnerForTesting(MenuRunner runner)
{
    menuRunner() = std::move(runner);
}

EffectParameterCell::EffectParameterCell(const QString& text)
    : AppKit::Cell(text)
{
    setupCells();
    setEditable(true);
    setSelectable(true);
}

EffectParameterCell::~EffectParameterCell()
{
    // The shared prototypes keep this cell as their target only while it is alive.
    auto& shared = prototypes();
    // The slider needs no such step, because each cell makes its own in setupCells.
    for (const auto& prototype : { std::static_pointer_cast<AppKit::Cell>(shared.button),
             std::static_pointer_cast<AppKit::Cell>(shared.onRadio),
             std::static_pointer_cast<AppKit::Cell>(shared.offRadio),
             std::static_pointer_cast<AppKit::Cell>(shared.popUp) })
        if (prototype->target() == this)
            prototype->setTarget(nullptr);
}

std::shared_ptr<AppKit::Cell> EffectParameterCell::copy() const
{
    auto copied = std::make_shared<EffectParameterCell>();
    copyStateTo(*copied);
    copied->setDisplayMode(m_displayMode);
    // Gives the copy a slider, text field and formatter of its own, and makes it the target of the
    // shared prototypes. It has to come before the setters below: it sets the number of indexed
    // values back to 0, and the range must reach the new slider and formatter.
    copied->setupCells();
    copied->setMinValue(m_minValue);
    copied->setMaxValue(m_maxValue);
    copied->setNumberOfIndexedValues(m_numIndexedValues);
    copied->setControlView(m_controlView);
    return copied;
}

void EffectParameterCell::setupCells()
{
    m_numIndexedValues = 0;
    auto& shared = prototypes();
    shared.button->setTarget(this);
    // The qualified name calls AppKit::Cell's setAction rather than any version the button cell
    // declares itself. performAction later matches this text, so the two spellings must agree.
    shared.button->AppKit::Cell::setAction(QStringLiteral("clickButton:"));

    m_slider = std::make_shared<DEZedSliderCell>();
    m_slider->setTarget(this);
    m_slider->setAction(QStringLiteral("changeParameterValue:"));

    auto field = std::make_shared<EffectTextFieldCell>();
    field->setBezeled(true);
    QFont font;
    font.setPointSizeF(9);
    field->setFont(font);
    field->setEditable(true);
    field->setSelectable(true);
    field->setWraps(false);
    m_textField = field;

    shared.onRadio->setTarget(this);
    shared.onRadio->AppKit::Cell::setAction(QStringLiteral("mrOnRadioGetsClicked:"));
    shared.offRadio->setTarget(this);
    shared.offRadio->AppKit::Cell::setAction(QStringLiteral("mrOffRadioGetsClicked:"));

    // One formatter serves both the text field and the cell, so a change of format or range
    // reaches both at once.
    m_formatter = std::make_shared<ValidNumberFormatter>();
    m_formatter->setFormat(QStringLiteral("#,##0.000;0.000;-#,##0.000"));
    m_textField->setFormatter(m_formatter);
    setFormatter(m_formatter);
}

void EffectParameterCell::setDisplayMode(int mode)
{
    m_displayMode = mode;
    // Any mode but the indexed slider clears the count, so the mode has to be set before the
    // number of indexed values.
    if (mode != EffectParameterDisplayIndexedSlider)
        m_numIndexedValues = 0;
}

void EffectParameterCell::setMinValue(double minimum)
{
    // The limit is kept in three places. m_minValue stays in the parameter's own unit, while the
    // slider's limit is replaced by a curve position when a frequency is drawn; the formatter
    // checks typed text against it.
    m_minValue = minimum;
    m_slider->minValue = minimum;
    m_formatter->setMinimumFromDouble(minimum);
}

void EffectParameterCell::setMaxValue(double maximum)
{
    m_maxValue = maximum;
    m_slider->maxValue = maximum;
    m_formatter->setMaximumFromDouble(maximum);
}

void EffectParameterCell::setFloatValue(float value)
{
    // The format is chosen first, so that the text field below is filled with the right number of
    // decimals.
    setPrecisionForFloat(value);
    m_slider->setFloatValue(value);
    // While a value is being typed the text field is left alone, so a refresh does not overwrite
    // it.
    if (!m_controlView || !m_controlView->isEditingParameter())
        m_textField->setFloatValue(value);
}

void EffectParameterCell::setEnabled(bool enabled)
{
    AppKit::Cell::setEnabled(enabled);
    m_slider->setEnabled(enabled);
    m_textField->setEnabled(enabled);
    auto& shared = prototypes();
    shared.popUp->setEnabled(enabled);
    shared.onRadio->setEnabled(enabled);
    shared.offRadio->setEnabled(enabled);
    shared.button->setEnabled(enabled);
}

void EffectParameterCell::setPrecisionForFloat(float value)
{
    // Counts the characters of the whole part, a minus sign included, so that longer numbers get
    // fewer decimals: 0.5 has length 1 and four decimals, 440 has 3 and three, 12000 has 5 and
    // one. -15 has length 3 because of its sign.
    const int length = int(QString::number(int(value)).size());
    QString format;
    switch (length) {
    case 1:
        format = QStringLiteral("##0.0000;0.0000;-##0.0000");
        break;
    case 2:
    case 3:
        format = QStringLiteral("##0.000;0.0000;-##0.000");
        break;
    case 4:
        format = QStringLiteral("#,##0.00;0.0000;-#,##0.00");
        break;
    case 5:
        format = QStringLiteral("##,##0.0;0.0000;-##,##0.0");
        break;
    default:
        format = QStringLiteral("#,##0.000;0.0000;-#,##0.000");
        break;
    }
    m_formatter->setFormat(format);
}

// ---- geometry

QRectF EffectParameterCell::sliderFrameFromCellFrame(const QRectF& f) const
{
    // Slider and text field share the cell without overlap: in a cell 200 wide with a field width
    // of 50, the slider runs from 2 to 148 and the field from 148 to 198. Drawing and hit testing
    // both use these frames, so a change here moves both.
    const int w = ZodiZerivazeriz::intForKey(kEffectParameterTextFieldWidthKey);
    return QRectF(f.x() + 2, f.y(), f.width() - w - 4, f.height());
}

QRectF EffectParameterCell::textFieldFrameFromCellFrame(const QRectF& f) const
{
    const int w = ZodiZerivazeriz::intForKey(kEffectParameterTextFieldWidthKey);
    return QRectF(f.x() + f.width() - w - 2, f.y(), w, f.height());
}

QRectF EffectParameterCell::buttonFrameFromCellFrame(const QRectF& f) const
{
    return QRectF(f.x() + 2, f.y() - 1, 71, f.height());
}

QRectF EffectParameterCell::onRadioFrameFromCellFrame(const QRectF& f) const
{
    return QRectF(f.x() + 3, f.y(), 34, 15);
}

QRectF EffectParameterCell::offRadioFrameFromCellFrame(const QRectF& f) const
{
    // Starts where the on radio ends, 3 + 34 = 37, so no point lies in both.
    return QRectF(f.x() + 37, f.y(), 34, 15);
}

QRectF EffectParameterCell::popupFrameFromCellFrame(const QRectF& f) const
{
    double width = f.width();
    // A narrow cell gives the pop-up all its width. From 120 on it takes its natural width, but at
    // least 120 and at most the cell's: in a cell 200 wide, natural widths of 90, 150 and 300 give
    // 120, 150 and 200, less 4 for the margins. During tracking the pressed copy is measured.
    if (width >= 120) {
        auto popUp = std::dynamic_pointer_cast<DEZedPopUpButtonCell>(m_tempTrackingCell);
        const double natural = (popUp ? popUp : prototypes().popUp)->cellSize().width();
        width = std::min(f.width(), std::max(120.0, natural));
    }
    return QRectF(f.x() + 2, f.y(), width - 4, f.height());
}

// ---- the pop-up menu

QAction* EffectParameterCell::addItem(QMenu* menu, const QString& title, const QString& action, bool enabled)
{
    QAction* item = menu->addAction(title);
    // The action is only a name kept on the item. trackPopup reads it from the chosen item and
    // passes it to performAction; no signal is connected.
    item->setProperty("action", action);
    item->setEnabled(enabled);
    setState(item, 0);
    return item;
}

QAction* EffectParameterCell::selectedPopupItem() const
{
    // The selected item is kept as the menu's default action; null when none is selected.
    return popupMenu().defaultAction();
}

void EffectParameterCell::setPopupItems(
    const QStringList& items, const QVariantMap& secondaryItems, bool useLoadSaveItems)
{
    QMenu& menu = popupMenu();
    // Clearing deletes the actions the menu owns, so a QAction pointer taken before this call must
    // not be used after it.
    menu.clear();
    menu.setDefaultAction(nullptr);
    const QVariant current = objectValue();
    bool presetHeader = false;
    if (current.typeId() == QMetaType::QString) {
        const QString path = current.toString();
        // A text value is a preset's path. One with more than three parts below its root, such as
        // "A/B/C/Long", gets an entry of its own at the top; "A/B/Long" does not.
        if (pathBelowPresetRoot(path).split(QLatin1Char('/'), Qt::SkipEmptyParts).size() > 3) {
            addItem(&menu, effectUILocalized("CURRENT_PRESET"), kBogusAction, false);
            QAction* item = addItem(&menu, QFileInfo(path).completeBaseName(), kSelectPopup, true);
            item->setData(path);
            setState(item, 1);
            menu.setDefaultAction(item);
            presetHeader = true;
        }
    }
    if (!items.isEmpty()) {
        if (!menu.actions().isEmpty())
            menu.addSeparator();
        for (int i = 0; i < items.size(); ++i) {
            // Tags count from the minimum, so setMinValue must be called before this method. With
            // a minimum of -1 the first item has tag -1 and the second 0.
            const int tag = int(i + m_minValue);
            QAction* item = addItem(&menu, items[i], kSelectPopup, true);
            item->setProperty("tag", tag);
            item->setData(tag);
            const bool chosen
                = current.isValid() && current.typeId() != QMetaType::QString && current.toDouble() == tag;
            setState(item, chosen ? 1 : 0);
        }
        if (useLoadSaveItems) {
            QAction* header = new QAction(effectUILocalized("FACTORY_PRESETS"), &menu);
            header->setProperty("action", kBogusAction);
            header->setEnabled(false);
            // A current preset has put a heading, its entry and a separator in front, so the
            // factory heading goes to place 3, otherwise to the very top. It can only be placed
            // now, after the items it heads.
            const int at = presetHeader ? 3 : 0;
            const auto actions = menu.actions();
            menu.insertAction(at < actions.size() ? actions[at] : nullptr, header);
        }
    }
    if (!secondaryItems.isEmpty()) {
        if (!menu.actions().isEmpty())
            menu.addSeparator();
        if (useLoadSaveItems)
            addItem(&menu, effectUILocalized("USER_PRESETS"), kBogusAction, false);
        addPopupItemsFromDict(secondaryItems, &menu);
    }
    if (!useLoadSaveItems)
        return;
    if (items.isEmpty() && secondaryItems.isEmpty()) {
        QAction* none = addItem(&menu, effectUILocalized("NO_PRESETS"), kBogusAction, false);
        menu.setDefaultAction(none);
    }
    if (!menu.actions().isEmpty())
        menu.addSeparator();
    addItem(&menu, effectUILocalized("SAVE_PRESET"), QStringLiteral("savePreset:"), true);
    addItem(&menu, effectUILocalized("MANAGE_PRESETS"), QStringLiteral("managePreset:"), true);
}

void EffectParameterCell::addPopupItemsFromDict(const QVariantMap& dictionary, QMenu* menu)
{
    QStringList keys = dictionary.keys();
    // The map's own order is case-sensitive and would put "Zeta" before "alpha".
    std::sort(keys.begin(), keys.end(),
        [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    const QVariant current = objectValue();
    for (const QString& key : keys) {
        const QVariant value = dictionary.value(key);
        // A nested map becomes a submenu and a text becomes a preset entry holding its path;
        // values of other types are left out.
        if (value.typeId() == QMetaType::QVariantMap) {
            // The submenu has the enclosing menu as its parent, and the loop that marks the
            // holders climbs by that link.
            auto* submenu = new DEZedMenu(menu);
            submenu->setTitle(key);
            QAction* item = menu->addMenu(submenu);
            setState(item, 0);
            addPopupItemsFromDict(value.toMap(), submenu);
        } else if (value.typeId() == QMetaType::QString) {
            QAction* item = addItem(menu, key, kSelectPopup, true);
            item->setData(value);
            if (current.typeId() == QMetaType::QString && value.toString() == current.toString()) {
                setState(item, 1);
                // Every enclosing submenu shows that it holds the chosen preset.
                for (QMenu* m = menu; m; m = qobject_cast<QMenu*>(m->parent()))
                    if (QAction* holder = m->menuAction(); holder && m != &popupMenu())
                        setState(holder, -1);
            }
        }
    }
}

void EffectParameterCell::selectItemWithTag(int tag)
{
    for (QAction* item : popupMenu().actions())
        if (item->property("tag").isValid() && item->property("tag").toInt() == tag) {
            popupMenu().setDefaultAction(item);
            return;
        }
}

void EffectParameterCell::selectItemWithRepresentedObject(const QVariant& object)
{
    QMenu& menu = popupMenu();
    const auto actions = menu.actions();
    // savePreset and managePreset leave the cell at -1, which skips the search and selects the
    // first item. Only the top level is searched, so a preset inside a submenu also ends at the
    // first item.
    if (intValue() != -1 && object.isValid())
        for (QAction* item : actions)
            if (item->data().isValid() && item->data() == object) {
                menu.setDefaultAction(item);
                return;
            }
    if (!actions.isEmpty()) {
        menu.setDefaultAction(actions.first());
        setState(actions.first(), 0);
    }
}

// ---- drawing

void EffectParameterCell::drawWithFrame(QPainter& painter, const QRectF& frame, QWidget* view)
{
    // The outline is remembered for later calls that get no view; another kind of view leaves the
    // earlier one in place.
    if (auto* outline = dynamic_cast<EffectOutline*>(view))
        m_controlView = outline;
    switch (m_displayMode) {
    case EffectParameterDisplayButton: {
        auto button = std::dynamic_pointer_cast<DEZedButtonCell>(m_tempTrackingCell);
        if (!button)
            button = prototypes().button;
        button->drawWithFrame(painter, buttonFrameFromCellFrame(frame), view);
        // The prototype is shared between lines, so a highlight left on it would show on the next
        // button drawn.
        button->setHighlighted(false);
        break;
    }
    case EffectParameterDisplaySlider:
    case EffectParameterDisplayIndexedSlider: {
        const QRectF fieldFrame = textFieldFrameFromCellFrame(frame);
        LoopParameter* parameter = nullptr;
        if (m_controlView) {
            // The cell is not told which line it is drawing, so it asks the outline for the one
            // under the text field's corner. This needs the frame in viewport coordinates.
            const QModelIndex index = m_controlView->indexAt(fieldFrame.topLeft().toPoint());
            parameter = parameterOf(index.isValid() ? index.internalPointer() : nullptr);
        }
        if (isHertz(parameter)) {
            // Only the slider works in curve positions; m_minValue, m_maxValue and the cell's
            // value stay in hertz.
            m_slider->minValue = sliderPositionForValue(m_minValue, true);
            m_slider->maxValue = sliderPositionForValue(m_maxValue, true);
            m_slider->setDoubleValue(sliderPositionForValue(floatValue(), true));
        }
        auto slider = std::dynamic_pointer_cast<DEZedSliderCell>(m_tempTrackingCell);
        drawSlider(
            painter, *(slider ? slider : m_slider), sliderFrameFromCellFrame(frame), slider != nullptr, view);
        if (parameter) {
            // The field shows the parameter's own value at the time of drawing, not the value the
            // cell was last given.
            m_textField->setFloatValue(parameter->value());
            m_formatter->setMinimumFromDouble(m_minValue);
            m_formatter->setMaximumFromDouble(m_maxValue);
        }
        m_textField->drawWithFrame(painter, fieldFrame, view);
        break;
    }
    case EffectParameterDisplayPopUp: {
        auto popUp = std::dynamic_pointer_cast<DEZedPopUpButtonCell>(m_tempTrackingCell);
        if (!popUp)
            popUp = prototypes().popUp;
        // The selection has to be settled before its index is read below.
        selectItemWithRepresentedObject(objectValue());
        popUp->itemTitles.clear();
        // Separators are copied too, as empty titles, so that the index within the menu also fits
        // the list of titles.
        for (QAction* item : popupMenu().actions())
            popUp->itemTitles << item->text();
        popUp->indexOfSelectedItem = int(popupMenu().actions().indexOf(selectedPopupItem()));
        drawPopUp(painter, *popUp, popupFrameFromCellFrame(frame), view);
        break;
    }
    case EffectParameterDisplayOnOff: {
        auto& shared = prototypes();
        // The shared radios are loaded anew for each drawing. A value other than 0 or 1 shows
        // neither of them as on.
        shared.onRadio->setObjectValue(intValue() == 1 ? 1 : 0);
        shared.onRadio->drawWithFrame(painter, onRadioFrameFromCellFrame(frame), view);
        shared.offRadio->setObjectValue(intValue() == 0 ? 1 : 0);
        shared.offRadio->drawWithFrame(painter, offRadioFrameFromCellFrame(frame), view);
        break;
    }
    default:
        break;
    }
}

// ---- tracking

void EffectParameterCell::noteTrackingPlace(const QPointF& point)
{
    // Reset first, so that a press that hits no line cannot write to the line of an earlier press.
    m_trackingRow = -1;
    m_trackingColumn = -1;
    if (!m_controlView)
        return;
    const QModelIndex index = m_controlView->indexAt(point.toPoint());
    if (!index.isValid())
        return;
    // rowForItem gives the line's place in the whole outline, whereas index.row() would count
    // within the parent only.
    m_trackingRow = m_controlView->rowForItem(index.internalPointer());
    m_trackingColumn = index.column();
}

void* EffectParameterCell::itemAtTrackingRow() const
{
    // The row number is remembered, not the item, so the item is looked up afresh on every call.
    return m_controlView ? m_controlView->itemAtRow(m_trackingRow) : nullptr;
}

bool EffectParameterCell::trackMouse(
    const AppKit::Event& event, const QRectF& frame, QWidget* view, bool untilMouseUp)
{
    if (auto* outline = dynamic_cast<EffectOutline*>(view))
        m_controlView = outline;
    noteTrackingPlace(event.locationInWindow);
    LoopParameter* parameter = parameterOf(itemAtTrackingRow());
    // Lines that are no parameter, such as a preset manager's, are tracked without a touch.
    if (!parameter)
        return trackByMode(event, frame, view, untilMouseUp);
    const auto effect = parameter->effect();
    if (!EFFECTUI_REQUIRE(effect, "effect"))
        return false;
    const auto row = effect->row();
    if (!EFFECTUI_REQUIRE(row, "[effect row]"))
        return false;
    LoopModel* model = m_controlView && m_controlView->effectDataSource()
        ? m_controlView->effectDataSource()->model()
        : nullptr;
    // Holds the touch over the whole tracking, so that a slider drag with its many writes is one
    // gesture. The local shared pointers keep the effect and the row in being meanwhile.
    ParameterTouchGuard gesture(model ? model->document() : nullptr, row.get(), parameter);
    return trackByMode(event, frame, view, untilMouseUp);
}

bool EffectParameterCell::trackCopyOf(const std::shared_ptr<AppKit::Cell>& prototype,
    const AppKit::Event& event, const QRectF& frame, QWidget* view, bool untilMouseUp)
{
    // The highlight goes onto a copy, so the shared prototype stays unpressed. The copy must be in
    // place before it tracks, since drawing and the action methods look for it there.
    m_tempTrackingCell = prototype->copy();
    m_tempTrackingCell->setHighlighted(true);
    const bool result = m_tempTrackingCell->trackMouse(event, frame, view, untilMouseUp);
    m_tempTrackingCell.reset();
    return result;
}

bool EffectParameterCell::trackByMode(
    const AppKit::Event& event, const QRectF& frame, QWidget* view, bool untilMouseUp)
{
    const QPointF point = event.locationInWindow;
    switch (m_displayMode) {
    case EffectParameterDisplayButton: {
        const QRectF buttonFrame = buttonFrameFromCellFrame(frame);
        // A press beside the button leaves the switch and goes to the base class's tracking at the
        // end.
        if (buttonFrame.contains(point))
            return trackCopyOf(prototypes().button, event, buttonFrame, view, untilMouseUp);
        break;
    }
    case EffectParameterDisplaySlider:
    case EffectParameterDisplayIndexedSlider:
        if (textFieldFrameFromCellFrame(frame).contains(point))
            return trackTextField(event, frame);
        if (sliderFrameFromCellFrame(frame).contains(point))
            return trackSlider(event, frame);
        break;
    case EffectParameterDisplayPopUp:
        // Called even for a press beside the pop-up; trackPopup then rebuilds the menu but does
        // not open it.
        return trackPopup(frame, point, view);
    case EffectParameterDisplayOnOff: {
        // A click turns a radio on: the copy's state is 1 when its action runs.
        const QRectF onFrame = onRadioFrameFromCellFrame(frame);
        const QRectF offFrame = offRadioFrameFromCellFrame(frame);
        if (onFrame.contains(point) || offFrame.contains(point)) {
            const bool on = onFrame.contains(point);
            m_tempTrackingCell = (on ? prototypes().onRadio : prototypes().offRadio)->copy();
            m_tempTrackingCell->setObjectValue(1);
            const bool result
                = m_tempTrackingCell->trackMouse(event, on ? onFrame : offFrame, view, untilMouseUp);
            m_tempTrackingCell.reset();
            return result;
        }
        break;
    }
    default:
        break;
    }
    return AppKit::Cell::trackMouse(event, frame, view, untilMouseUp);
}

bool EffectParameterCell::trackSlider(const AppKit::Event& event, const QRectF& frame)
{
    auto copy = std::static_pointer_cast<DEZedSliderCell>(m_slider->copy());
    m_tempTrackingCell = copy;
    noteTrackingPlace(event.locationInWindow);
    if (isHertz(parameterOf(itemAtTrackingRow()))) {
        copy->minValue = sliderPositionForValue(m_minValue, true);
        copy->maxValue = sliderPositionForValue(m_maxValue, true);
        copy->setDoubleValue(sliderPositionForValue(floatValue(), true));
        // Tells changeParameterValue that the copy holds a curve position, which it must turn back
        // into hertz before writing.
        m_trackingNonlinearValue = true;
    }
    const QRectF sliderFrame = sliderFrameFromCellFrame(frame);
    try {
        // The press itself already moves the knob, so a click without a drag sets the value too.
        setSliderFromPoint(event.locationInWindow, sliderFrame);
        // Continuous: every move writes, until the button comes up.
        while (true) {
            const auto next
                = AppKit::nextEventMatchingMask(AppKit::LeftMouseDraggedMask | AppKit::LeftMouseUpMask, 0.02);
            // No event came within the waiting time. The button state is asked for directly, so
            // the loop also ends when the release never arrives as an event.
            if (!next) {
                if (!(QGuiApplication::mouseButtons() & Qt::LeftButton))
                    break;
                continue;
            }
            // The release point counts as well and is applied before the loop ends.
            setSliderFromPoint(next->locationInWindow, sliderFrame);
            if (next->type == AppKit::EventType::LeftMouseUp)
                break;
        }
    } catch (...) {
        // The copy and the flag are cleared before the exception travels on to
        // EffectOutline::mousePressEvent, which reports it; left set, they would affect later
        // drawing and writes.
        m_tempTrackingCell.reset();
        m_trackingNonlinearValue = false;
        throw;
    }
    m_tempTrackingCell.reset();
    m_trackingNonlinearValue = false;
    // Posted once, after the drag has ended, and not for every move.
    Foundation::NotificationCenter::defaultCenter().postNotificationName(
        DEZedSelectedObjectsChangedNotification, this);
    return true;
}

void EffectParameterCell::setSliderFromPoint(const QPointF& point, const QRectF& sliderFrame)
{
    // Callers must have put a slider copy in m_tempTrackingCell, because the cast is not checked.
    auto* copy = static_cast<DEZedSliderCell*>(m_tempTrackingCell.get());
    // With a frame starting at 2 and 146 wide, a point at 75 gives (75 - 2) / 146 = 0.5, which in
    // a range of 0 to 200 is 100. Points beyond the ends are held at the limits.
    const double share = sliderFrame.width() > 0
        ? std::clamp((point.x() - sliderFrame.x()) / sliderFrame.width(), 0.0, 1.0)
        : 0.0;
    copy->setDoubleValue(copy->minValue + share * (copy->maxValue - copy->minValue));
    copy->sendAction();
}

bool EffectParameterCell::trackTextField(const AppKit::Event& event, const QRectF& frame)
{
    auto copy = std::static_pointer_cast<AppKit::TextFieldCell>(m_textField->copy());
    m_tempTrackingCell = copy;
    QLineEdit* editor = m_controlView ? AppKit::fieldEditorForView(m_controlView->viewport()) : nullptr;
    if (editor) {
        // The outline needs the place and the flag before the editor opens: textDidEndEditing
        // stores the value at this row and column, and does nothing while the flag is off.
        m_controlView->setEditingColumn(m_trackingColumn);
        m_controlView->setEditingRow(m_trackingRow);
        m_controlView->setEditingParameter(true);
        if (LoopParameter* parameter = parameterOf(itemAtTrackingRow()))
            copy->setFloatValue(parameter->value());
        m_formatter->setMinimumFromDouble(m_minValue);
        m_formatter->setMaximumFromDouble(m_maxValue);
        const QRectF fieldFrame = textFieldFrameFromCellFrame(frame);
        copy->editWithFrame(fieldFrame, m_controlView->viewport(), editor, event);
        // The whole text is selected, so that typing replaces the old value.
        copy->selectWithFrame(
            fieldFrame, m_controlView->viewport(), editor, 0, int(copy->stringValue().size()));
    }
    // The typing goes on after this method returns and the guard in trackMouse has ended, so the
    // touch around the typed value is made in textDidEndEditing.
    m_tempTrackingCell.reset();
    return true;
}

void EffectParameterCell::rebuildMenuForItem(void* item)
{
    Foundation::Object* object = objectOf(item);
    // In each branch the range is set before the items, because setPopupItems numbers them from
    // the minimum. An item of no listed kind, or null, leaves the menu as it is.
    if (auto* parameter = dynamic_cast<LoopParameter*>(object)) {
        setMinValue(parameter->minimumValue());
        setMaxValue(parameter->maximumValue());
        setPopupItems(indexedParameterValueStrings(*parameter).value_or(QStringList()), {}, false);
        selectItemWithTag(intValue());
    } else if (auto* manager = dynamic_cast<LoopEffectPresetManager*>(object)) {
        // The user's presets are looked up again each time the menu is built, before userPresets
        // is read.
        manager->findUserPresets();
        setMinValue(0);
        setMaxValue(manager->numberOfPresets() - 1);
        setPopupItems(manager->factoryPresets(), manager->userPresets(), true);
        selectItemWithRepresentedObject(objectValue());
    } else if (auto* send = dynamic_cast<LoopSendEffect*>(object)) {
        auto row = send->row();
        const auto model = row ? row->model() : nullptr;
        setMinValue(-1);
        // Tag -1 stands for the added "None" entry and the busses count from 0: three busses give
        // the tags -1 to 2. Without a model only "None" is offered.
        setMaxValue(model ? double(model->numberOfSendBusses()) - 1 : -1);
        QStringList names = model ? model->sendBusNames() : QStringList();
        names.prepend(effectUILocalized("None"));
        setPopupItems(names, {}, false);
        selectItemWithTag(intValue());
    }
}

bool EffectParameterCell::trackPopup(const QRectF& frame, const QPointF& point, QWidget* view)
{
    m_tempTrackingCell = prototypes().popUp->copy();
    noteTrackingPlace(point);
    // The menu must be rebuilt for the pressed line, since it may still hold the items of another
    // one.
    rebuildMenuForItem(itemAtTrackingRow());
    bool result = false;
    const QRectF popupFrame = popupFrameFromCellFrame(frame);
    if (popupFrame.contains(point)) {
        QAction* chosen = nullptr;
        if (menuRunner())
            chosen = menuRunner()(popupMenu(), view, popupFrame.bottomLeft());
        else if (view)
            chosen
                = popupMenu().exec(view->mapToGlobal(popupFrame.bottomLeft().toPoint()), selectedPopupItem());
        // A menu closed without a choice gives null: nothing is written and the result is false.
        if (chosen)
            performAction(chosen->property("action").toString(), chosen);
        result = chosen != nullptr;
    }
    m_tempTrackingCell.reset();
    return result;
}

// ---- writing values

void EffectParameterCell::setValueInTableWhileTracking(const QVariant& value)
{
    if (!m_controlView)
        return;
    const auto& columns = m_controlView->tableColumns();
    // The column can be -1 when the press hit no line; then there is no place to write to.
    if (m_trackingColumn < 0 || size_t(m_trackingColumn) >= columns.size())
        return;
    void* item = itemAtTrackingRow();
    if (auto* dataSource = m_controlView->effectDataSource())
        dataSource->setObjectValue(m_controlView, value, columns[size_t(m_trackingColumn)].get(), item);
    m_controlView->viewport()->update();
}

// Runs the action that setupCells or addItem stored by name. An unknown name, like that of the
// headings, does nothing. The sender is used for "selectPopup:" alone and must then be a QAction.
void EffectParameterCell::performAction(const QString& selector, void* sender)
{
    if (selector == QLatin1String("changeParameterValue:"))
        changeParameterValue();
    else if (selector == QLatin1String("clickButton:"))
        clickButton();
    else if (selector == QLatin1String("mrOnRadioGetsClicked:"))
        onRadioClicked();
    else if (selector == QLatin1String("mrOffRadioGetsClicked:"))
        offRadioClicked();
    else if (selector == kSelectPopup)
        selectPopup(static_cast<QAction*>(sender));
    else if (selector == QLatin1String("savePreset:"))
        savePreset();
    else if (selector == QLatin1String("managePreset:"))
        managePreset();
}

void EffectParameterCell::changeParameterValue()
{
    if (!m_tempTrackingCell)
        return;
    float value = m_tempTrackingCell->floatValue();
    if (m_trackingNonlinearValue)
        value = float(valueForSliderPosition(value, true));
    if (value == floatValue())
        return;
    setPrecisionForFloat(value);
    setValueInTableWhileTracking(QVariant(value));
}

void EffectParameterCell::clickButton()
{
    setValueInTableWhileTracking(QVariant(1.0f));
}

void EffectParameterCell::onRadioClicked()
{
    // The pressed copy was set to 1 in trackByMode, so a click gives 1. The value is written as a
    // bool.
    const int v = m_tempTrackingCell ? m_tempTrackingCell->intValue() : 1;
    setIntValue(v);
    setFloatValue(float(v));
    setValueInTableWhileTracking(QVariant(v != 0));
}

void EffectParameterCell::offRadioClicked()
{
    // The off radio's state is turned round: a copy that is on means the parameter is off, so a
    // state of 1 writes false.
    const int v = m_tempTrackingCell ? (m_tempTrackingCell->intValue() ? 0 : 1) : 0;
    setIntValue(v);
    setFloatValue(float(v));
    setValueInTableWhileTracking(QVariant(v != 0));
}

void EffectParameterCell::selectPopup(QAction* item)
{
    if (!item)
        return;
    // setPopupItems and addPopupItemsFromDict store the tag or the preset's path as the item's
    // data, so their entries are written here. The tag below is for items without data.
    if (item->data().isValid()) {
        setValueInTableWhileTracking(item->data());
        return;
    }
    const int tag = item->property("tag").toInt();
    // A missing tag also reads as 0, so 0 is taken as nothing to write.
    if (tag == 0)
        return;
    setIntValue(tag);
    setFloatValue(float(tag));
    setValueInTableWhileTracking(tag);
}

void EffectParameterCell::savePreset()
{
    if (auto* manager = dynamic_cast<LoopEffectPresetManager*>(objectOf(itemAtTrackingRow())))
        manager->beginSavePreset();
    // The -1 makes selectItemWithRepresentedObject choose the first item of the menu instead of
    // searching for a preset.
    setIntValue(-1);
}

void EffectParameterCell::managePreset()
{
    if (auto* manager = dynamic_cast<LoopEffectPresetManager*>(objectOf(itemAtTrackingRow())))
        manager->beginManagePresets();
    setIntValue(-1);
}
