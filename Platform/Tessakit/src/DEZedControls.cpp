/*
 * Gives Qt widgets an AppKit-like interface of cells, targets, actions and tags. The slider and
 * text field each hold a cell: the slider's cell has the exact value while the widget shows a
 * rounded position, and the text field takes its settings from the cell it is given. The pop-up
 * button keeps tags and enabled flags in its item data, and the text field asks its delegate
 * before editing may end.
 */
#include <Tessakit/DEZedControls.h>

#include <AppKit/Formatter.h>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPalette>
#include <QStandardItemModel>
#include <QStyle>
#include <QStyleOptionSlider>

#include <algorithm>
#include <cmath>

namespace
{
constexpr int kSliderSteps = 10000; // resolution of the integer slider underneath
}

std::shared_ptr<AppKit::Cell> DEZedSliderCell::copy() const
{
    auto other = std::make_shared<DEZedSliderCell>();
    copyStateTo(*other);
    other->minValue = minValue;
    other->maxValue = maxValue;
    return other;
}

DEZedSlider::DEZedSlider(QWidget* parent)
    : QSlider(Qt::Horizontal, parent)
    , m_cell(std::make_shared<DEZedSliderCell>())
{
    setRange(0, kSliderSteps);
    m_cell->setDoubleValue(0.0);
    // Turns a position into a value: with limits 10 and 20, position 2500 of 10000 gives 12.5.
    // Moves made by syncPosition() are skipped, so only other changes of position send the action.
    connect(this, &QSlider::valueChanged, this, [this](int position) {
        if (m_syncing)
            return;
        const double span = m_cell->maxValue - m_cell->minValue;
        m_cell->setDoubleValue(m_cell->minValue + span * position / kSliderSteps);
        m_cell->sendAction();
    });
}

// A limit that is not finite is ignored. Setting the current value again clamps it to the new
// range and moves the knob.
void DEZedSlider::setMinValue(double value)
{
    if (std::isfinite(value))
        m_cell->minValue = value;
    setDoubleValue(doubleValue());
}

void DEZedSlider::setMaxValue(double value)
{
    if (std::isfinite(value))
        m_cell->maxValue = value;
    setDoubleValue(doubleValue());
}

void DEZedSlider::setDoubleValue(double value)
{
    if (!std::isfinite(value))
        return;
    // The limits may be given in reverse, but std::clamp needs them in order. With a minimum of 10
    // and a maximum of 0, a value of 12 becomes 10.
    const double lo = std::min(m_cell->minValue, m_cell->maxValue);
    const double hi = std::max(m_cell->minValue, m_cell->maxValue);
    m_cell->setDoubleValue(std::clamp(value, lo, hi));
    syncPosition();
}

void DEZedSlider::syncPosition()
{
    const double span = m_cell->maxValue - m_cell->minValue;
    // Equal limits would divide by zero, so the knob rests at the start. Reversed limits work
    // because both signs flip: from 10 to 0, the value 7.5 gives -2.5 / -10 = 0.25, position 2500.
    const double fraction = span != 0 ? (doubleValue() - m_cell->minValue) / span : 0.0;
    // Without this flag the valueChanged handler would write the rounded position back over the
    // exact value and send an action.
    m_syncing = true;
    setValue(static_cast<int>(std::lround(std::clamp(fraction, 0.0, 1.0) * kSliderSteps)));
    m_syncing = false;
}

// Asks the current style where it puts the handle, so the answer follows the style as well as the
// position.
QRect DEZedSlider::knobRect() const
{
    QStyleOptionSlider option;
    option.initFrom(this);
    option.orientation = orientation();
    option.minimum = minimum();
    option.maximum = maximum();
    option.sliderPosition = sliderPosition();
    option.sliderValue = value();
    option.upsideDown = invertedAppearance();
    return style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
}

void DEZedSlider::mouseDown(const AppKit::Event&)
{
    trackWithBaseClass();
}

void DEZedSlider::mouseUp(const AppKit::Event&)
{
    if (m_pendingEvent)
        QSlider::mouseReleaseEvent(m_pendingEvent);
}

// Passes the press being handled on to QSlider. The pending event is set only while one of the
// mouse handlers below runs, so a call at any other time does nothing.
void DEZedSlider::trackWithBaseClass()
{
    if (m_pendingEvent)
        QSlider::mousePressEvent(m_pendingEvent);
}

void DEZedSlider::mousePressEvent(QMouseEvent* event)
{
    m_pendingEvent = event;
    mouseDown(AppKit::eventWithMouseEvent(*event, 1));
    // Qt owns the event and it is valid only during this call, so the pointer must not be kept.
    m_pendingEvent = nullptr;
}

// Qt delivers the second press of a double click here and not to mousePressEvent(). It is passed
// on as an ordinary left press, so tracking starts as usual.
void DEZedSlider::mouseDoubleClickEvent(QMouseEvent* event)
{
    m_pendingEvent = event;
    AppKit::Event e = AppKit::eventWithMouseEvent(*event, 2);
    e.type = AppKit::EventType::LeftMouseDown;
    mouseDown(e);
    m_pendingEvent = nullptr;
}

void DEZedSlider::mouseReleaseEvent(QMouseEvent* event)
{
    m_pendingEvent = event;
    mouseUp(AppKit::eventWithMouseEvent(*event, 1));
    m_pendingEvent = nullptr;
}

std::shared_ptr<AppKit::Cell> DEZedPopUpButtonCell::copy() const
{
    auto other = std::make_shared<DEZedPopUpButtonCell>();
    copyStateTo(*other);
    other->itemTitles = itemTitles;
    other->indexOfSelectedItem = indexOfSelectedItem;
    return other;
}

DEZedPopUpButton::DEZedPopUpButton(QWidget* parent)
    : QComboBox(parent)
{
    // QComboBox emits activated only for a choice by the user, so selecting an item from code
    // sends no action.
    connect(this, &QComboBox::activated, this, [this] {
        if (m_target && !m_action.isEmpty())
            m_target->performAction(m_action, this);
    });
}

std::shared_ptr<AppKit::Cell> DEZedTextFieldCell::copy() const
{
    auto other = std::make_shared<DEZedTextFieldCell>();
    copyTextStateTo(*other);
    return other;
}

// Copies settings from one cell to another; the text and the formatter are not among them.
void DEZedTextFieldCell::_setInstance(DEZedTextFieldCell& cell, const DEZedTextFieldCell& other)
{
    cell.setFont(other.font());
    cell.setControlSize(other.controlSize());
    cell.setType(other.type());
    cell.setState(other.state());
    cell.setTarget(other.target());
    cell.setAction(other.action());
    cell.setTag(other.tag());
    cell.setContinuous(other.isContinuous());
    cell.setEditable(other.isEditable());
    cell.setBordered(other.isBordered());
    cell.setBezeled(other.isBezeled());
    cell.setScrollable(other.isScrollable());
    cell.setSelectable(other.isSelectable());
    cell.setAlignment(other.alignment());
    cell.setEntryType(other.entryType());
    cell.setWraps(other.wraps());
    cell.setSendsActionOnEndEditing(other.sendsActionOnEndEditing());
    cell.setEnabled(other.isEnabled());
}

DEZedTextField::DEZedTextField(QWidget* parent)
    : QLineEdit(parent)
    , m_cell(std::make_shared<DEZedTextFieldCell>())
{
    m_cell->setEditable(true);
    m_cell->setSelectable(true);
    m_cell->setBordered(true);
    m_cell->setBezeled(true);
    m_cell->setScrollable(true);
}

void DEZedTextField::setCell(std::shared_ptr<DEZedTextFieldCell> cell)
{
    // A null cell is refused, so m_cell is never emptied here and the other methods can use it
    // unchecked.
    if (!cell)
        return;
    m_cell = std::move(cell);
    // A cell whose font equals the default leaves the field's own font in place.
    if (m_cell->font() != QFont())
        setFont(m_cell->font());
    setReadOnly(!m_cell->isEditable());
    setEnabled(m_cell->isEnabled());
    setAlignment(m_cell->alignment());
    setFormatter(m_cell->formatter());
}

void DEZedTextField::setFormatter(std::shared_ptr<AppKit::Formatter> formatter)
{
    AppKit::setFormatter(this, std::move(formatter));
}

std::shared_ptr<AppKit::Formatter> DEZedTextField::formatter() const
{
    return AppKit::formatterOf(this);
}

QVariant DEZedTextField::objectValue() const
{
    const auto f = formatter();
    if (!f)
        return text();
    QVariant value;
    // Text the formatter cannot read gives an invalid QVariant, not the raw text.
    return f->getObjectValue(&value, text(), nullptr) ? value : QVariant();
}

void DEZedTextField::setObjectValue(const QVariant& value)
{
    const auto f = formatter();
    setText(f ? f->stringForObjectValue(value) : value.toString());
}

void DEZedTextField::setSelectable(bool selectable)
{
    m_selectable = selectable;
    // An editable field keeps its focus even when it is not selectable, since it could not be
    // typed in otherwise.
    setFocusPolicy(selectable || isEditable() ? Qt::StrongFocus : Qt::NoFocus);
}

void DEZedTextField::setDrawsBackground(bool draws)
{
    QPalette p = palette();
    p.setColor(QPalette::Base, draws ? QColor(Qt::white) : QColor(Qt::transparent));
    setPalette(p);
    setAutoFillBackground(draws);
}

void DEZedTextField::setTextColor(const QColor& color)
{
    QPalette p = palette();
    p.setColor(QPalette::Text, color);
    setPalette(p);
}

bool isProMenu(const QMenu* menu)
{
    // A null menu gives false, as dynamic_cast passes null through.
    return dynamic_cast<const DEZedMenu*>(menu) != nullptr;
}

DEZedPanel::DEZedPanel(QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags)
{
}

void DEZedPanel::setHUDAlpha(double alpha)
{
    // The finite test comes first because std::clamp would let NaN through; such input means fully
    // opaque.
    m_alpha = std::isfinite(alpha) ? std::clamp(alpha, 0.0, 1.0) : 1.0;
    setWindowOpacity(m_alpha);
}

void DEZedImageView::setImage(const QImage& image)
{
    m_image = image;
    setPixmap(image.isNull() ? QPixmap() : QPixmap::fromImage(image));
    setScaledContents(false);
    setAlignment(Qt::AlignCenter);
}

// ---- tagged pop-up items, text-field delegate, check box

void DEZedPopUpButton::takeFormTags() const
{
    // The property holds the tags as comma-separated text in item order: "3, 5, 8" tags items 0, 1
    // and 2. They move into the item data on first use.
    const QVariant tags = property("itemTags");
    if (!tags.isValid())
        return;
    // Const lookups may be the first to need the tags, hence the cast.
    auto* self = const_cast<DEZedPopUpButton*>(this);
    const QStringList list = tags.toString().split(u',', Qt::SkipEmptyParts);
    // An item that already has data keeps it, and surplus tags are dropped.
    for (int i = 0; i < count() && i < list.size(); ++i)
        if (!itemData(i).isValid())
            self->setItemData(i, list[i].trimmed().toInt());
    // Setting an invalid value removes the dynamic property, so later calls return at once.
    self->setProperty("itemTags", QVariant());
}

void DEZedPopUpButton::addItemWithTitle(const QString& title, int tag)
{
    takeFormTags();
    addItem(title, tag);
    applyItemStates();
}

int DEZedPopUpButton::indexOfItemWithTag(int tag) const
{
    takeFormTags();
    // The first match wins. Untagged items are skipped because their empty data would read as 0
    // and match tag 0.
    for (int i = 0; i < count(); ++i)
        if (itemData(i).isValid() && itemData(i).toInt() == tag)
            return i;
    return -1;
}

// Returns 0 for a bad index and for an untagged item, which callers cannot tell from a real tag of
// 0.
int DEZedPopUpButton::tagOfItem(int index) const
{
    takeFormTags();
    return index >= 0 && index < count() ? itemData(index).toInt() : 0;
}

void DEZedPopUpButton::selectItemWithTag(int tag)
{
    // An unknown tag gives index -1, which clears the selection.
    setCurrentIndex(indexOfItemWithTag(tag));
}

int DEZedPopUpButton::tagOfSelectedItem() const
{
    return tagOfItem(currentIndex());
}

void DEZedPopUpButton::removeItemAtIndex(int index)
{
    // Tags are matched by index, so they must be taken before a removal shifts the items.
    takeFormTags();
    if (index >= 0 && index < count())
        removeItem(index);
}

namespace
{
// A role of its own keeps this flag apart from the tag, which sits in Qt::UserRole.
const int kItemEnabledRole = Qt::UserRole + 1;
}

void DEZedPopUpButton::setItemEnabled(int index, bool enabled)
{
    if (index < 0 || index >= count())
        return;
    setItemData(index, enabled, kItemEnabledRole);
    applyItemStates();
}

bool DEZedPopUpButton::isItemEnabled(int index) const
{
    if (index < 0 || index >= count())
        return false;
    // Automatic enabling overrides the stored flags without erasing them, so they count again once
    // it is turned off. An item with no flag is enabled.
    if (m_autoenables)
        return true;
    const QVariant state = itemData(index, kItemEnabledRole);
    return !state.isValid() || state.toBool();
}

void DEZedPopUpButton::setAutoenablesItems(bool autoenables)
{
    m_autoenables = autoenables;
    applyItemStates();
}

// Must run after any change to items, flags or the automatic setting, because the list shows only
// what is written to the model here.
void DEZedPopUpButton::applyItemStates()
{
    auto* items = qobject_cast<QStandardItemModel*>(model());
    if (!items)
        return;
    for (int i = 0; i < count(); ++i)
        if (QStandardItem* item = items->item(i))
            item->setEnabled(isItemEnabled(i));
}

bool DEZedTextField::endEditing()
{
    return !m_delegate || m_delegate->textShouldEndEditing(this);
}

void DEZedTextField::focusOutEvent(QFocusEvent* event)
{
    // The base class finishes losing focus first; only then can a refused edit take the focus
    // back.
    QLineEdit::focusOutEvent(event);
    if (!endEditing())
        setFocus(Qt::OtherFocusReason);
}

void DEZedTextField::keyPressEvent(QKeyEvent* event)
{
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !endEditing())
        return; // refused: editing goes on
    QLineEdit::keyPressEvent(event);
}

DEZedButton::DEZedButton(QWidget* parent)
    : QCheckBox(parent)
{
}
