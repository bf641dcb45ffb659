// The editor as its outline's data source and delegate: the lines and columns, the cell of each
// line, edits, drags in from the chooser and reordering, the selection and scrolling.

#include "EffectEditor.h"

#include "AudioUnitInfo.h"
#include "EffectButtonCell.h"
#include "EffectOutlineItems.h"
#include "EffectUIAssert.h"
#include "EffectUILocalized.h"
#include "LoopParameter+AUExtras.h"

#include <Configuration.h>
#include <Envelope.h>
#include <LoopEffect.h>
#include <LoopModel.h>
#include <LoopModelDocument.h>
#include <LoopParameter.h>
#include <LoopParameterList.h>
#include <LoopRow.h>
#include <MiddleManSequencer.h>
#include <SendBus.h>
#include <StringUtilities.h>

#include <AppKit/AttributedString.h>
#include <AppKit/Pasteboard.h>
#include <AudioUnit/AudioUnitProperties.h>

#include <QItemSelection>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>

namespace
{

// Identifier 4 of a send: whether it sends before or after the fader.
bool isSendTypeParameter(const LoopParameter& parameter)
{
    const auto effect = parameter.effect();
    return effect && effect->isSend() && parameter.parameterID() == 4;
}

// The document's configuration takes precedence; the shared one is used without a document or when
// the document's is of another type.
std::shared_ptr<Configuration> configurationOf(LoopModelDocument* document)
{
    if (document)
        if (auto configuration = std::dynamic_pointer_cast<Configuration>(document->configuration()))
            return configuration;
    return Configuration::configuration();
}

// A send has none; an effect whose unit is missing has no manager and so none either.
bool hasPresetLine(const LoopEffect& effect)
{
    return !effect.isSend() && effect.presetManager();
}

} // namespace

// Rows are numbers of visible lines counted from the top, as rowForItem() gives them, so children
// of open effects count too. With the first effect open, row 2 is its second child. Rows beyond
// the last line are ignored, and an empty list clears the selection.
void selectOutlineRows(AppKit::OutlineView& outline, const std::vector<int>& rows)
{
    QItemSelection selection;
    QModelIndex index = outline.model()->index(0, 0);
    const int columns = outline.model()->columnCount();
    // The range runs from the first to the last column, so the whole line is selected and not a
    // single cell.
    for (int row = 0; index.isValid(); ++row, index = outline.indexBelow(index))
        if (std::find(rows.begin(), rows.end(), row) != rows.end())
            selection.select(index, index.siblingAtColumn(std::max(0, columns - 1)));
    outline.selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
}

// ---- lines

int EffectEditor::numberOfChildrenOfItem(AppKit::OutlineView*, void* item)
{
    // A null item stands for the invisible root, whose children are the effects of the current
    // row. Without a row the outline is empty.
    if (!item)
        return m_row ? int(m_row->numberOfEffects()) : 0;
    auto* effect = itemAs<LoopEffect>(item);
    if (!effect)
        return 0;
    // An effect with five displayable parameters and a preset manager has six lines. This count
    // and the index shift in child() have to agree, or the last parameter is lost or asked for
    // past the end.
    return int(effect->numberOfDisplayableParameters()) + (hasPresetLine(*effect) ? 1 : 0);
}

// The outline receives bare pointers and does not own the objects. The lines are therefore good
// only while the model keeps the effects, parameters and managers, and the outline has to be
// reloaded after a change to them.
void* EffectEditor::child(AppKit::OutlineView*, int index, void* item)
{
    if (!item)
        return m_row ? itemOf(m_row->effectAtIndex(std::uint32_t(index)).get()) : nullptr;
    auto* effect = itemAs<LoopEffect>(item);
    if (!effect)
        return nullptr;
    // The preset line comes first and moves the parameters down by one: index 0 is the manager and
    // index 3 is parameter 2. Without a preset line, index 3 is parameter 3.
    if (hasPresetLine(*effect)) {
        if (index == 0)
            return itemOf(effect->presetManager().get());
        --index;
    }
    return itemOf(effect->displayableParameterAtIndex(std::uint32_t(index)).get());
}

// Only the root and effect lines open; presets and parameters are leaves. An effect stays
// expandable even when it has no children at the moment.
bool EffectEditor::isItemExpandable(AppKit::OutlineView*, void* item)
{
    return !item || itemAs<LoopEffect>(item);
}

// The open state lives in the effect and not in the outline, which is how reloadOutline() can open
// the same lines again after rebuilding them.
void EffectEditor::itemDidExpand(AppKit::OutlineView*, void* item)
{
    if (auto* effect = itemAs<LoopEffect>(item))
        effect->setExpanded(true);
}

void EffectEditor::itemDidCollapse(AppKit::OutlineView*, void* item)
{
    if (auto* effect = itemAs<LoopEffect>(item))
        effect->setExpanded(false);
}

// Gives -1 for a null object or when there is no outline, the same answer callers treat as "not
// shown".
int EffectEditor::rowForObject(const Foundation::Object* object) const
{
    return m_outlineView && object ? m_outlineView->rowForItem(itemOf(object)) : -1;
}

// Needed after effects are added, removed or moved. It restores the open lines but not the
// selection, so a caller that wants one selects it afterwards.
void EffectEditor::reloadOutline()
{
    if (!m_outlineView)
        return;
    m_outlineView->reloadData();
    // The outline learns its top-level lines when asked for them; ask before opening any.
    for (int i = 0, count = m_outlineView->model()->rowCount(); i < count; ++i)
        m_outlineView->model()->index(i, 0);
    // Lines open as their effects say.
    if (m_row)
        for (const auto& effect : m_row->arrayWithEffects())
            if (effect->expanded())
                m_outlineView->expandItem(itemOf(effect.get()));
}

// Repaints the whole visible area whatever item is passed, and the cells fetch their values again
// as they are drawn. It does not pick up added or removed lines; that takes reloadOutline().
void EffectEditor::reloadItem(void*, bool)
{
    if (m_outlineView)
        m_outlineView->viewport()->update();
}

// ---- values

QVariant EffectEditor::objectValueForTableColumn(
    AppKit::OutlineView*, AppKit::TableColumn* column, void* item)
{
    if (!column)
        return {};
    const QString& id = column->identifier();
    if (id == QLatin1String("NameColumn")) {
        if (itemAs<LoopEffectPresetManager>(item))
            return effectUILocalized("PRESETS");
        if (auto* effect = itemAs<LoopEffect>(item))
            return effect->name();
        if (auto* parameter = itemAs<LoopParameter>(item))
            return parameter->name();
        return {};
    }
    if (id == QLatin1String("ParameterColumn")) {
        if (auto* parameter = itemAs<LoopParameter>(item))
            return parameter->value();
        if (auto* manager = itemAs<LoopEffectPresetManager>(item))
            return manager->currentPreset();
        if (auto* send = itemAs<LoopSendEffect>(item)) {
            // The value is the bus's index in the model, with -1 for a send that is not connected
            // or not in a model. The pop-up set up in willDisplayCell() uses the same numbering.
            const auto bus = send->sendBus();
            const auto row = send->row();
            const auto model = row ? row->model() : nullptr;
            return bus && model ? int(model->indexOfSendBus(bus.get())) : -1;
        }
    }
    return {};
}

// Applies an edit according to column and kind of line. With a document, changes to effects,
// parameters, sends and automation go through its perform methods; without one, parameters are set
// directly, while enabling an effect and choosing a bus do nothing.
void EffectEditor::setObjectValue(
    AppKit::OutlineView*, const QVariant& value, AppKit::TableColumn* column, void* item)
{
    if (!EFFECTUI_REQUIRE(Configuration::configuration(), "configuration") || !column)
        return;
    LoopModelDocument* document = this->document();
    const QString& id = column->identifier();
    if (id == QLatin1String("NameColumn")) {
        // The name column is edited through its button, so the value is the on or off state of the
        // effect and not a new name.
        if (auto* effect = itemAs<LoopEffect>(item); effect && document)
            document->performEnableEffect(effect, value.toBool());
        return;
    }
    if (id == QLatin1String("ParameterColumn")) {
        if (auto* parameter = itemAs<LoopParameter>(item)) {
            if (!document) {
                parameter->setValue(value.toFloat());
                return;
            }
            document->performChangeEffectParameter(parameter, value.toFloat());
            // Changing a parameter that belongs to a send also marks the row's envelope for
            // parameter 0 as modified, if there is one. A parameter without an owner is just
            // changed.
            const auto effect = parameter->owner() ? parameter->owner()->effect() : nullptr;
            if (effect && effect->isSend() && m_row)
                if (const auto envelope = m_row->envelopeForParameterID(0))
                    envelope->markAsModified();
        } else if (auto* send = itemAs<LoopSendEffect>(item)) {
            // Index -1 is the unconnected choice: the bus stays null, and passing null to the
            // document disconnects the send. Index 0 is the first bus. A send is tested before the
            // general effect case, which would open the effect's own interface instead.
            const int index = value.toInt();
            std::shared_ptr<LoopRow> bus;
            if (index != -1 && m_model)
                bus = m_model->sendBusAtIndex(std::uint32_t(index));
            if (document)
                document->performSetSendBus(bus.get(), send);
            reloadItem(item, false);
        } else if (auto* effect = itemAs<LoopEffect>(item)) {
            // On an effect line this column is a button, so the value carries nothing and a press
            // opens the effect's own interface.
            effect->showCustomUI();
        } else if (auto* manager = itemAs<LoopEffectPresetManager>(item)) {
            // The number -1 means that no preset was chosen. Strings are excluded before the
            // conversion, because a preset named "-1" would otherwise convert to the same number
            // and be ignored.
            if (value.isValid() && value.typeId() != QMetaType::QString && value.toInt() == -1)
                return;
            manager->setCurrentPreset(value);
            // A preset can change many parameters, so the effect's lines are drawn again, not just
            // the preset line.
            reloadItem(itemOf(manager->effect()), true);
        }
        return;
    }
    if (id == QLatin1String("AutomateColumn")) {
        auto* parameter = itemAs<LoopParameter>(item);
        if (!parameter)
            return;
        // Without a document the flag is flipped and the value is ignored. With one, the value is
        // compared with the current state, so repeating the same state does nothing.
        if (!document) {
            parameter->setAutomated(!parameter->automated());
            return;
        }
        const bool on = value.toBool();
        const auto effect = parameter->effect();
        if (on && !parameter->automated()) {
            const auto configuration = Configuration::configuration();
            document->performAutomateEffectParameter(
                effect.get(), parameter, configuration ? configuration->currentTempo() : 0.0);
        } else if (!on && parameter->automated()) {
            document->performUnautomateEffectParameter(effect.get(), parameter);
        }
    }
}

// Prepares a cell just before it is drawn. Everything depending on the line has to be set each
// time, including modes and enabled state, since a value left from another line would show if the
// cell is shared.
void EffectEditor::willDisplayCell(
    AppKit::OutlineView* outline, AppKit::Cell& cell, AppKit::TableColumn* column, void* item)
{
    // The outline's own enabled state counts when it is given, otherwise the editor's. Later steps
    // only narrow this, by combining it with conditions of the line.
    const bool enabled = outline ? outline->isEnabled() : m_isEnabled;
    if (auto* parameterCell = dynamic_cast<EffectParameterCell*>(&cell))
        parameterCell->setEnabled(enabled);
    else
        cell.setEnabled(enabled);
    if (!column)
        return;
    const QString& id = column->identifier();
    if (id == QLatin1String("NameColumn")) {
        auto* button = dynamic_cast<EffectButtonCell*>(&cell);
        if (!button)
            return;
        QString title;
        if (auto* effect = itemAs<LoopEffect>(item)) {
            button->setIntValue(effect->enabled() ? 1 : 0);
            button->setImagePosition(EffectButtonCell::ImageLeft);
            const auto row = effect->row();
            // Bypassing the row's effects disables the button but leaves its on or off state
            // showing, so the user can see what will apply when the bypass ends.
            button->setEnabled(button->isEnabled() && !(row && row->bypassEffects()));
            title = effect->name();
        } else if (auto* parameter = itemAs<LoopParameter>(item)) {
            button->setImagePosition(EffectButtonCell::NoImage);
            title = isSendTypeParameter(*parameter) ? effectUILocalized("SendTypeParameterName")
                                                    : parameter->name();
        } else if (itemAs<LoopEffectPresetManager>(item)) {
            button->setImagePosition(EffectButtonCell::NoImage);
            title = effectUILocalized("PRESETS");
        } else {
            return;
        }
        double width = 0;
        if (m_outlineView) {
            const int row = m_outlineView->rowForItem(item);
            const int columnIndex = 0;
            width = m_outlineView->columnWidth(columnIndex);
            (void)row;
        }
        // The text room differs with the image: in a column 150 wide an effect line gets 144, and
        // a parameter or preset line without an image gets 162.
        width += button->imagePosition() == EffectButtonCell::ImageLeft ? -6 : 12;
        const AppKit::AttributedString label(title, AppKit::TextAttributes { button->font(), std::nullopt });
        // If no room is left the full title is used, so the truncation does not receive a zero or
        // negative width. An effect line in a column 6 wide is such a case.
        button->setTitle(
            width > 0 ? StringUtilities::truncateToWidth(label, float(width), 3).string() : title);
        return;
    }
    if (id == QLatin1String("AutomateColumn")) {
        auto* button = dynamic_cast<EffectButtonCell*>(&cell);
        if (!button)
            return;
        auto* parameter = itemAs<LoopParameter>(item);
        // The image is shown only for a parameter that can be automated. Effect, preset and other
        // parameter lines get an empty cell in this column.
        if (parameter && parameter->automatable()) {
            button->setIntValue(parameter->automated() ? 1 : 0);
            button->setImagePosition(EffectButtonCell::ImageOnly);
        } else {
            button->setImagePosition(EffectButtonCell::NoImage);
        }
        return;
    }
    if (id != QLatin1String("ParameterColumn"))
        return;
    auto* p = dynamic_cast<EffectParameterCell*>(&cell);
    if (!p)
        return;
    // Tested before the general effect case, as in setObjectValue(), so that a send gets its bus
    // pop-up and not the button of an ordinary effect.
    if (auto* send = itemAs<LoopSendEffect>(item)) {
        const auto row = send->row();
        const auto model = row ? row->model() : nullptr;
        const auto bus = send->sendBus();
        p->setDisplayMode(EffectParameterCell::EffectParameterDisplayPopUp);
        // The unconnected entry is put in front of the bus names, so pop-up values start at -1.
        // With three buses the values run from -1 to 2 for four entries; without a model only -1
        // remains.
        p->setMinValue(-1);
        p->setMaxValue(model ? double(model->numberOfSendBusses()) - 1 : -1);
        p->setIntValue(bus && model ? int(model->indexOfSendBus(bus.get())) : -1);
        QStringList names = model ? model->sendBusNames() : QStringList();
        names.prepend(effectUILocalized("UnconnectedToSendBus"));
        p->setPopupItems(names, {}, false);
    } else if (itemAs<LoopEffect>(item)) {
        p->setDisplayMode(EffectParameterCell::EffectParameterDisplayButton);
    } else if (auto* parameter = itemAs<LoopParameter>(item)) {
        const std::uint32_t unit = parameter->unitType();
        // An indexed parameter becomes a pop-up if its values have names, and otherwise a slider
        // with a fixed number of steps.
        if (unit == kAudioUnitParameterUnit_Indexed) {
            const QStringList strings = indexedParameterValueStrings(*parameter).value_or(QStringList());
            p->setMinValue(parameter->minimumValue());
            p->setMaxValue(parameter->maximumValue());
            if (!strings.isEmpty()) {
                p->setDisplayMode(EffectParameterCell::EffectParameterDisplayPopUp);
                p->setIntValue(int(parameter->value()));
                p->setPopupItems(strings, {}, false);
            } else {
                p->setDisplayMode(EffectParameterCell::EffectParameterDisplayIndexedSlider);
                p->setFloatValue(parameter->value());
                p->setNumberOfIndexedValues(numberOfIndexedValues(*parameter));
            }
        } else if (unit == kAudioUnitParameterUnit_Boolean) {
            p->setDisplayMode(EffectParameterCell::EffectParameterDisplayOnOff);
            p->setIntValue(int(parameter->value()));
            // The send type is a boolean parameter but has a name for each state, so the on/off
            // mode set just above is replaced by a pop-up. It can be used only while the send
            // allows the choice and the cell is enabled anyway.
            if (isSendTypeParameter(*parameter)) {
                auto* send = dynamic_cast<LoopSendEffect*>(parameter->effect().get());
                p->setMinValue(parameter->minimumValue());
                p->setMaxValue(parameter->maximumValue());
                p->setIntValue(int(parameter->value()));
                p->setPopupItems(indexedParameterValueStrings(*parameter).value_or(QStringList()), {}, false);
                p->setDisplayMode(EffectParameterCell::EffectParameterDisplayPopUp);
                p->setEnabled(p->isEnabled() && send && send->postFaderParamIsEnabled());
            }
        } else {
            p->setDisplayMode(EffectParameterCell::EffectParameterDisplaySlider);
            p->setMinValue(parameter->minimumValue());
            p->setMaxValue(parameter->maximumValue());
            // For an automated, tempo-linked parameter the slider shows the value adjusted to the
            // current tempo while the timeline is not playing. This changes the display alone; the
            // parameter keeps its stored value.
            float value = parameter->value();
            const auto configuration = configurationOf(document());
            if (configuration && !configuration->playingTimeline() && parameter->tempoLinked()
                && parameter->automated())
                value
                    = MiddleManSequencer::valueWithTempoLink(value, parameter, configuration->currentTempo());
            p->setFloatValue(value);
        }
    } else if (auto* manager = itemAs<LoopEffectPresetManager>(item)) {
        p->setDisplayMode(EffectParameterCell::EffectParameterDisplayPopUp);
        p->setMinValue(0);
        p->setMaxValue(manager->numberOfPresets() - 1);
        // The cell gets the current preset itself and not its position, matching what
        // objectValueForTableColumn() returns and what setCurrentPreset() receives.
        p->setObjectValue(manager->currentPreset());
        p->setPopupItems(manager->factoryPresets(), manager->userPresets(), true);
        p->setEnabled(enabled);
    }
}

// ---- removing

void EffectEditor::removeItems(EffectOutline*, const std::vector<std::shared_ptr<LoopEffect>>& effects)
{
    // A disabled editor, a missing row or an empty list leaves everything as it is, without a
    // reload.
    if (!m_isEnabled || !m_row || effects.empty())
        return;
    if (auto* document = this->document()) {
        document->performRemoveEffects(effects, m_row.get());
    } else {
        for (const auto& effect : effects) {
            // An effect that is no longer in the row is skipped. This also covers one listed
            // twice: the first pass removes it and the second finds it gone.
            if (!m_row->containsEffect(effect.get()))
                continue;
            // The engine's part is taken down while the effect still belongs to its row; the model
            // forgets the effect afterwards.
            effect->removeEngineEffect();
            m_row->removeEffect(effect);
        }
    }
    // The outline still holds bare pointers to the removed effects, so its lines have to be
    // rebuilt before it is used again.
    reloadOutline();
}

// ---- drags

bool EffectEditor::writeItems(EffectOutline*, const std::vector<void*>& items, QMimeData* data)
{
    // Only a single effect line of the current row can be dragged. What travels is its index in
    // the row, which acceptDrop() reads back as the place to move from.
    if (items.size() != 1 || !data || !m_row)
        return false;
    auto* effect = itemAs<LoopEffect>(items.front());
    if (!effect || !m_row->containsEffect(effect))
        return false;
    setDraggedRow(*data, kEffectReorderDragType, int(m_row->indexOfEffect(effect)));
    return true;
}

EffectEditor::DropTarget EffectEditor::validateDrop(const QMimeData& data, void* item, int childIndex)
{
    // Child index -1 means a drop onto a line and not between two lines, which has no position to
    // insert at and is refused.
    if (!m_model || childIndex == -1)
        return {};
    if (item) {
        // Between the children of the effect at index 1 the drop is turned into top-level position
        // 2. Lines that are not effects of the current row are refused.
        auto* effect = itemAs<LoopEffect>(item);
        if (!effect || !m_row || !m_row->containsEffect(effect))
            return {};
        // Between an effect's lines: after that effect.
        return { true, int(m_row->indexOfEffect(effect)) + 1 };
    }
    const QStringList offered
        = AppKit::availableTypesFromArray(data, { kEffectChooserDragType, kEffectReorderDragType });
    return { !offered.isEmpty(), childIndex };
}

bool EffectEditor::validateDrop(EffectOutline*, const QMimeData& data, void*& item, int& childIndex)
{
    const DropTarget target = validateDrop(data, item, childIndex);
    // The drop is redirected to the root on acceptance, so the outline marks a place between
    // effects and acceptDrop() is given no effect as its item. A refused drop leaves both
    // arguments untouched.
    if (target.accepted) {
        item = nullptr;
        childIndex = target.childIndex;
    }
    return target.accepted;
}

// Tries the chooser's drag type first, then the reorder type. An item that is an effect is refused
// here, because validateDrop() has already turned such places into top-level positions.
bool EffectEditor::acceptDrop(const QMimeData& data, void* item, int childIndex)
{
    if (!m_isEnabled || itemAs<LoopEffect>(item))
        return false;
    if (auto row = draggedRow(data, kEffectChooserDragType)) {
        // A row that is no line of the chooser's group (another program's drag, a stale one)
        // is refused.
        const auto info = m_effectChooser ? m_effectChooser->audioUnitInfoForRow(*row) : nullptr;
        if (!info)
            return false;
        if (m_row) {
            // A drag from the chooser creates a new effect at the drop position and has the
            // duplicate check made, just like adding from the chooser itself.
            auto effect = std::make_shared<LoopEffect>(info->displayName(), info->component());
            addEffect(effect, info, childIndex, true);
        }
        return true;
    }
    if (auto from = draggedRow(data, kEffectReorderDragType)) {
        if (!m_row)
            return false;
        const int count = int(m_row->numberOfEffects());
        // Both numbers come from the drag and may not fit the present row, so they are checked
        // before use. A child index equal to the count is allowed and means after the last effect.
        if (*from < 0 || *from >= count || childIndex < -1 || childIndex > count)
            return false;
        // The target is the position after the effect has been taken out, so moving down subtracts
        // one. Of five effects, the one at 1 dropped at 4 goes to 3, the one at 3 dropped at 1
        // goes to 1, and a drop at -1 goes to 4.
        int target = childIndex;
        if (*from < childIndex)
            target = childIndex - 1;
        else if (childIndex == -1)
            target = count - 1;
        // Dropping an effect directly before or after itself ends here: from 2, both child index 2
        // and 3 give target 2. The drop counts as accepted although nothing moves.
        if (target == *from)
            return true;
        const auto effect = m_row->effectAtIndex(std::uint32_t(*from));
        if (auto* document = this->document()) {
            document->performMoveEffect(effect.get(), m_row.get(), target);
        } else {
            // The engine and the model are moved to the same target, so that the processing order
            // matches the order of the lines.
            effect->moveEffectToRowAtIndex(std::uint32_t(target));
            m_row->moveEffect(effect, std::uint32_t(target));
        }
        reloadOutline();
        return true;
    }
    return false;
}

// ---- selection and scrolling

void EffectEditor::selectionDidChange(AppKit::OutlineView*)
{
    // The buttons are enabled or disabled first because the title depends on whether the reset
    // button is enabled.
    setEnableDeleteAndResetButtons();
    updateResetButtonTitle();
}

void EffectEditor::updateResetButtonTitle()
{
    if (!m_resetButton || !m_outlineView)
        return;
    // Both start true and a line of the other kind rules one out. Preset lines count as effect
    // lines. A mixed selection leaves both false and keeps the general title, and so does an empty
    // selection, which is tested separately because both would still be true.
    bool allEffects = true;
    bool allParameters = true;
    const auto selected = m_outlineView->selectedItems();
    for (void* item : selected) {
        const bool effectLine = itemAs<LoopEffect>(item) || itemAs<LoopEffectPresetManager>(item);
        allEffects = allEffects && effectLine;
        allParameters = allParameters && itemAs<LoopParameter>(item);
    }
    QString title = effectUILocalized("RESET");
    if (m_resetButton->isEnabled() && !selected.empty()) {
        if (allEffects)
            title = effectUILocalized("RESET_EFFECT");
        else if (allParameters)
            title = effectUILocalized("RESET_PARAMETER");
    }
    // The button keeps its right edge.
    const QRect old = m_resetButton->geometry();
    // The new text has to be set before the size hint is read. A button at x 300 and 80 wide that
    // now needs 100 moves to x 280, so its right edge stays at 380.
    m_resetButton->setText(title);
    const QSize fitted = m_resetButton->sizeHint();
    m_resetButton->setGeometry(old.x() + old.width() - fitted.width(), old.y(), fitted.width(), old.height());
    if (QWidget* parent = m_resetButton->parentWidget())
        parent->update();
}

// Does nothing for an effect the outline does not show. The line is opened before scrolling, since
// the scrolling aims at the effect's child lines and they have to exist by then.
void EffectEditor::selectEffect(LoopEffect* effect, bool expand)
{
    if (!m_outlineView || !effect)
        return;
    void* item = itemOf(effect);
    if (m_outlineView->rowForItem(item) < 0)
        return;
    if (expand && !m_outlineView->isItemExpanded(item))
        m_outlineView->expandItem(item);
    scrollEffectIntoView(effect);
    selectOutlineRows(*m_outlineView, { m_outlineView->rowForItem(item) });
}

// Brings the effect's line into view and, when it lies below the visible part, as many of its
// child lines as fit with it.
void EffectEditor::scrollEffectIntoView(LoopEffect* effect)
{
    if (!m_outlineView || !effect)
        return;
    const int r = m_outlineView->rowForItem(itemOf(effect));
    if (r < 0)
        return;
    // Turns a visible line number into a model index by stepping down from the top. A number past
    // the last line gives an invalid index.
    auto lineIndex = [this](int row) {
        QModelIndex index = m_outlineView->model()->index(0, 0);
        for (int i = 0; index.isValid() && i < row; ++i)
            index = m_outlineView->indexBelow(index);
        return index;
    };
    QWidget* clip = m_outlineView->viewport();
    // Looks up the line at the bottom pixel. If the lines do not reach that far there is none, and
    // the row is then handled by the calculation below.
    const QModelIndex bottom = m_outlineView->indexAt(QPoint(0, clip->height() - 1));
    const int lastVisible = bottom.isValid() ? m_outlineView->rowForItem(bottom.internalPointer()) : -1;
    // The effect lies at or above the bottom line, so scrolling to its own line is enough.
    if (lastVisible >= 0 && r <= lastVisible) {
        m_outlineView->scrollTo(lineIndex(r));
        return;
    }
    // The lower bound of one keeps the division below valid if the line has no visible rectangle.
    const int rowHeight = std::max(1, m_outlineView->visualRect(lineIndex(r)).height());
    const int n = clip->height() / rowHeight - 1;
    const int parameters = int(effect->numberOfDisplayableParameters());
    // Aims at the last child line, but stops early enough to keep the effect's line in view. With
    // a height of 200 and lines of 20, n is 9: an effect at row 30 with 12 parameters gives 31 + 7
    // = 38, and rows 30 to 38 fit. With 3 parameters it gives 34. The extra one is for the preset
    // line, which a send does not have.
    const int target
        = effect->isSend() ? r + std::min(parameters, n - 1) : r + 1 + std::min(parameters, n - 2);
    m_outlineView->scrollTo(lineIndex(target));
}
