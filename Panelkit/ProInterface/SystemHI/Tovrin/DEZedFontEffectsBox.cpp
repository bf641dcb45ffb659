/*
 * Shows underline, strikethrough, text colour, paper colour and shadow controls in one strip and
 * turns the shadow settings into attributes to add or remove. A slider or dial first reports to
 * its own container, which brings the paired number field into line and then passes an action on
 * to the box. The box answers by rebuilding the whole shadow from the controls' present values.
 * Layout is split: tile places the controls when it is called with the columns, while a resize
 * alone only refits the backing boxes and the divider.
 */
#include "DEZedFontEffectsBox.h"

#include "DEZedFontPanelLayout.h"

#include <AppKit/Image.h>

#include <Tessakit/DEZedAppearance.h>
#include <Tessakit/DEZedColor.h>

#include <QBoxLayout>
#include <QFrame>
#include <QMenu>
#include <QPaintEvent>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QSizeF>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace
{

// Actions travel as plain strings and the performAction methods compare them for equality, so a
// selector that differs by one character is silently ignored. The last of these constants is no
// selector but the key of the shadow in both pending collections.
const QString kTakeFloatValueFrom = QStringLiteral("takeFloatValueFrom:");
const QString kOpenStrikeMenu = QStringLiteral("_openStrikeMenu:");
const QString kOpenUnderlineMenu = QStringLiteral("_openUnderlineMenu:");
const QString kChangeShadowAngle = QStringLiteral("_changeShadowAngle:");
const QString kChangeShadowOffset = QStringLiteral("_changeShadowOffset:");
const QString kShadow = QStringLiteral("NSShadow");
// Where the effect pull-downs open their menus, from their foot.
const QPointF kEffectMenuOffsets(-4, 1);

// An image button as a form holds it: the image off, the pressed image on.
QPushButton* glyphButton(QWidget* parent, const QString& image, const QString& toolTip)
{
    auto* button = new QPushButton(parent);
    QIcon icon;
    icon.addPixmap(QPixmap::fromImage(AppKit::Image::imageNamed(image).picture()), QIcon::Normal, QIcon::Off);
    // The second picture is found by name alone: "DEZedFontPanelStrikeEffect" needs a partner
    // called "DEZedFontPanelStrikeEffectPressed".
    icon.addPixmap(QPixmap::fromImage(AppKit::Image::imageNamed(image + QStringLiteral("Pressed")).picture()),
        QIcon::Normal, QIcon::On);
    button->setIcon(icon);
    button->setIconSize(QSize(16, 16));
    button->setToolTip(toolTip);
    return button;
}

float textFloatValue(const DEZedTextField& field)
{
    // Empty or unreadable text counts as 0. Qt also parses "inf" and "nan" as numbers, hence the
    // finite test, which keeps them out of the shadow's arithmetic. Parsing uses the C locale, as
    // QString::number does when the containers write the field.
    bool ok = false;
    const float value = field.text().trimmed().toFloat(&ok);
    return ok && std::isfinite(value) ? value : 0.0f;
}

// A container's row: its control, then the narrow field that shows the control's value.
void layOutBesideField(QWidget* container, QWidget* control, QLineEdit* field, int controlStretch)
{
    auto* row = new QHBoxLayout(container);
    row->setContentsMargins(0, 0, 0, 0);
    // With stretch 1 the slider takes up the spare width; the dial passes 0. The field stops at 40
    // either way.
    row->addWidget(control, controlStretch);
    row->addWidget(field);
    field->setMaximumWidth(40);
}

} // namespace

// --- slider container ------------------------------------------------------------------------

DEZedFontPanelEffectsBoxSliderContainer::DEZedFontPanelEffectsBoxSliderContainer(QWidget* parent)
    : QWidget(parent)
    , m_slider(new DEZedSlider(this))
    , m_textField(new DEZedTextField(this))
{
    layOutBesideField(this, m_slider, m_textField, 1);
    // The slider's target is the container itself, not the box, so the field is updated before
    // anything is passed on. The container's own target is a separate setting.
    m_slider->setTarget(this);
    m_slider->setAction(kTakeFloatValueFrom);
    // editingFinished comes from Return or loss of focus, not from setText, so writing the
    // slider's value into the field does not come back here as an edit.
    connect(m_textField, &QLineEdit::editingFinished, this, [this] { takeFloatValueFrom(m_textField); });
}

float DEZedFontPanelEffectsBoxSliderContainer::floatValue() const
{
    // The value is the field's, on the field's scale: an opacity slider at 0.5 reads as 50 here.
    // Whoever needs the slider's own fraction must ask the slider.
    return textFloatValue(*m_textField);
}

float DEZedFontPanelEffectsBoxSliderContainer::_textFieldFloatValueForSliderFloatValue(float value)
{
    // Without a delegate, field and slider share one scale. The box sets itself as delegate for
    // its three slider containers.
    return m_delegate ? m_delegate->textFieldFloatValueForSliderFloatValue(*this, value) : value;
}

float DEZedFontPanelEffectsBoxSliderContainer::_sliderFloatValueForTextFieldFloatValue(float value)
{
    return m_delegate ? m_delegate->sliderFloatValueForTextFieldFloatValue(*this, value) : value;
}

void DEZedFontPanelEffectsBoxSliderContainer::takeFloatValueFrom(void* sender)
{
    // The sender is known only by its address, and the slider's cell may stand for the slider. The
    // side that changed is left as it is and only the other one is written; an unknown sender
    // changes neither but is still passed on.
    if (sender == m_textField)
        m_slider->setDoubleValue(_sliderFloatValueForTextFieldFloatValue(textFloatValue(*m_textField)));
    else if (sender == m_slider || sender == &m_slider->cell())
        m_textField->setText(
            QString::number(_textFieldFloatValueForSliderFloatValue(float(m_slider->doubleValue()))));
    // This must stay after the update above, because the box's handler reads floatValue, which
    // comes from the field; sent earlier, it would see the previous number.
    if (m_target && !m_action.isEmpty())
        m_target->performAction(m_action, this);
}

void DEZedFontPanelEffectsBoxSliderContainer::performAction(const QString& selector, void* sender)
{
    if (selector == kTakeFloatValueFrom)
        takeFloatValueFrom(sender);
}

// --- dial container --------------------------------------------------------------------------

DEZedFontPanelEffectsBoxDialContainer::DEZedFontPanelEffectsBoxDialContainer(QWidget* parent)
    : QWidget(parent)
    , m_dial(new DEZedDial(this))
    , m_textField(new DEZedTextField(this))
{
    layOutBesideField(this, m_dial, m_textField, 0);
    m_dial->setTarget(this);
    m_dial->setAction(kTakeFloatValueFrom);
    connect(m_textField, &QLineEdit::editingFinished, this, [this] { takeFloatValueFrom(m_textField); });
}

void DEZedFontPanelEffectsBoxDialContainer::awakeFromNib()
{
    // The box's constructor calls this before it gives the container a target. The action set at
    // the end must equal the selector that the box's performAction compares.
    m_dial->setControlSize(1);
    m_dial->setContinuous(true);
    m_dial->setMinimumValueAngle(90);
    adjustSize();
    setAction(QStringLiteral("_changeShadowAngle:"));
}

void DEZedFontPanelEffectsBoxDialContainer::takeFloatValueFrom(void* sender)
{
    // No scale applies here: the dial takes the typed number as it is, and the field shows the
    // dial's value rounded down, 45.7 as 45. The shadow is computed from the dial, so the fraction
    // still counts there.
    if (sender == m_textField)
        m_dial->setDoubleValue(textFloatValue(*m_textField));
    else if (sender == m_dial)
        m_textField->setText(QString::number(std::floor(m_dial->doubleValue())));
    if (m_target && !m_action.isEmpty())
        m_target->performAction(m_action, this);
}

void DEZedFontPanelEffectsBoxDialContainer::performAction(const QString& selector, void* sender)
{
    if (selector == kTakeFloatValueFrom)
        takeFloatValueFrom(sender);
}

// --- effects box -----------------------------------------------------------------------------

DEZedFontEffectsBox::DEZedFontEffectsBox(QWidget* parent)
    : QWidget(parent)
    , m_mainEffectsBox(new QWidget(this))
    , m_mainControlsBox(new QWidget(m_mainEffectsBox))
    , m_dividerImage(new QFrame(m_mainEffectsBox))
    , m_shadowControlsBox(new QWidget(m_mainEffectsBox))
    , m_offset(new DEZedFontPanelEffectsBoxSliderContainer(m_shadowControlsBox))
    , m_blur(new DEZedFontPanelEffectsBoxSliderContainer(m_shadowControlsBox))
    , m_opacity(new DEZedFontPanelEffectsBoxSliderContainer(m_shadowControlsBox))
    , m_dialBox(new DEZedFontPanelEffectsBoxDialContainer(m_shadowControlsBox))
    , m_shadowToggle(new QPushButton(m_shadowControlsBox))
    , m_textColorWell(new DEZedFontEffectsColorWell(m_mainControlsBox))
    , m_paperColorWell(new DEZedFontEffectsColorWell(m_mainControlsBox))
    , m_effectsMenu(new QMenu(this))
{
    modifiedSuperAwakeFromNib();
    // The shadow's controls stand over the panel's columns, so their box spans the whole box;
    // the main controls' box is only as large as its row, above it, so clicks reach the sliders.
    m_shadowControlsBox->setParent(this);
    m_mainControlsBox->setParent(this);
    m_dividerImage->setFrameShape(QFrame::VLine);
    QPushButton* underline = glyphButton(
        m_mainControlsBox, QStringLiteral("DEZedFontPanelUnderlineEffect"), QStringLiteral("Underline"));
    QPushButton* strike = glyphButton(
        m_mainControlsBox, QStringLiteral("DEZedFontPanelStrikeEffect"), QStringLiteral("Strikethrough"));
    for (const QString& style :
        { QStringLiteral("None"), QStringLiteral("Single"), QStringLiteral("Double") })
        m_effectsMenu->addAction(style);
    auto* strikeMenu = new QMenu(this);
    // Both menus hold the same QAction objects, which belong to m_effectsMenu. A change to an
    // action's text or state therefore shows in both, and the action alone does not tell which
    // menu was used.
    strikeMenu->addActions(m_effectsMenu->actions());
    m_strikeButton = DEZedFontPanelImagePopUpButtonCell::createImagePopupFromNibButton(
        strike, strikeMenu, this, kOpenStrikeMenu, kEffectMenuOffsets);
    m_underlineButton = DEZedFontPanelImagePopUpButtonCell::createImagePopupFromNibButton(
        underline, m_effectsMenu, this, kOpenUnderlineMenu, kEffectMenuOffsets);
    m_textColorWell->setActivationTarget(
        [this](DEZedFontEffectsColorWell& well) { activatedTextColorWell(well); });
    m_paperColorWell->setActivationTarget(
        [this](DEZedFontEffectsColorWell& well) { activatedPaperColorWell(well); });
    for (DEZedFontPanelEffectsBoxSliderContainer* container : { m_opacity, m_blur, m_offset }) {
        container->setFloatValueDelegate(this);
        container->setTarget(this);
        // Blur and opacity send the angle's selector on purpose: its handler reads all the
        // shadow's controls, so one handler serves any of them.
        container->setAction(container == m_offset ? kChangeShadowOffset : kChangeShadowAngle);
        // Each field shows its slider's value on its own scale.
        container->textField()->setText(QString::number(
            textFieldFloatValueForSliderFloatValue(*container, float(container->slider()->doubleValue()))));
    }
    m_dialBox->awakeFromNib();
    m_dialBox->setTarget(this);
    m_dialBox->_dial()->setDoubleValue(kInitialShadowAngle);
    // The field is filled here directly, so that it agrees with the dial before the user has
    // touched either.
    m_dialBox->textField()->setText(QString::number(std::floor(m_dialBox->_dial()->doubleValue())));
    m_shadowToggle->setCheckable(true);
    // toggled fires for setChecked from code as well as for clicks, so both ways update the
    // attributes.
    connect(m_shadowToggle, &QAbstractButton::toggled, this, [this] { _toggleShadow(m_shadowToggle); });
    // The toggle starts unchecked, so this first call disables the sliders, the dial and their
    // fields.
    updateEffectsControlEnabling();

    // Each control at its own size, the containers along the foot, until the panel tiles the box.
    for (QWidget* control : std::initializer_list<QWidget*> { m_strikeButton, m_underlineButton,
             m_textColorWell, m_paperColorWell, m_shadowToggle, m_opacity, m_blur, m_offset, m_dialBox })
        control->resize(control->sizeHint().expandedTo(QSize(1, 1)));
    // The size must be set before the moves below, which measure from height(). Qt holds back the
    // resize event of a widget not yet shown, so frameDidChange has not run and the main box gets
    // its geometry by hand.
    resize(int(DEZedFontPanelLayout::kMainEffectsBoxMaxWidth), int(DEZedFontPanelLayout::kEffectsBoxHeight));
    for (QWidget* container : std::initializer_list<QWidget*> { m_opacity, m_blur, m_offset })
        container->move(0, height() - container->height() - 4);
    m_dialBox->move(0, height() - m_dialBox->height() - 1);
    m_mainEffectsBox->setGeometry(0, 0, int(DEZedFontPanelLayout::kMainEffectsBoxMaxWidth), height());
    tile({});
}

QSize DEZedFontEffectsBox::sizeHint() const
{
    return { int(DEZedFontPanelLayout::kMainEffectsBoxMaxWidth),
        int(DEZedFontPanelLayout::kEffectsBoxHeight) };
}

double DEZedFontEffectsBox::mainControlsWidth() const
{
    // The gaps are 4, 7 and 8: widths of 30, 30, 40 and 40 give 159. tile makes the row's box this
    // wide, so gaps that fall short of the layout's would clip the paper colour well.
    return m_underlineButton->width() + 4 + m_strikeButton->width() + 7 + m_textColorWell->width() + 8
        + m_paperColorWell->width();
}

void DEZedFontEffectsBox::tile(const DEZedFontPanelLayout::EffectsTileInput& columns)
{
    // The caller's columns are kept and the fields set below are overwritten with the box's
    // present measurements. The containers' current frames are input too, so their sizes and
    // places must be set before the first call.
    DEZedFontPanelLayout::EffectsTileInput in = columns;
    const int h = height();
    in.box = size();
    in.underlineButton = m_underlineButton->size();
    in.strikeButton = m_strikeButton->size();
    in.textColorBoxWidth = m_textColorWell->width();
    in.paperColorBoxWidth = m_paperColorWell->width();
    in.windowLeftMargin = DEZedAppearance::contentMarginsInWindow(window()).left;
    in.opacity = DEZedFontPanelLayout::layoutFrame(m_opacity->geometry(), h);
    in.blur = DEZedFontPanelLayout::layoutFrame(m_blur->geometry(), h);
    in.offset = DEZedFontPanelLayout::layoutFrame(m_offset->geometry(), h);
    in.dial = DEZedFontPanelLayout::layoutFrame(m_dialBox->geometry(), h);
    const auto frames = DEZedFontPanelLayout::effectsBoxTile(in);

    // The new height keeps the foot where it is, as the containers' frames do.
    const int newHeight = int(frames.height);
    // On a visible box this runs frameDidChange at once. That method never calls tile, so there is
    // no recursion.
    if (newHeight != h)
        resize(width(), newHeight);
    // Covering the whole box gives the shadow's controls the same coordinates as the box, so their
    // frames need no shift, unlike those of the main row.
    m_shadowControlsBox->setGeometry(rect());
    // Where a widget's top-left goes for its foot-left corner at an origin.
    const auto topLeft = [newHeight](const QWidget* widget, QPointF origin) {
        return DEZedFontPanelLayout::widgetFrame(QRectF(origin, QSizeF(widget->size())), newHeight).topLeft();
    };
    m_shadowToggle->move(topLeft(m_shadowToggle, frames.shadowButton));
    // The main controls keep their order in their box, which is as wide as their row.
    const QPointF row = frames.underlineButton;
    m_mainControlsBox->setGeometry(DEZedFontPanelLayout::widgetFrame(
        QRectF(row, QSizeF(mainControlsWidth(), m_underlineButton->height())), newHeight));
    // The row's widgets live in their own box, so its position is subtracted: with the row at x
    // 20, a button meant for x 54 goes to 34.
    const QPoint rowTopLeft = m_mainControlsBox->pos();
    for (const auto& [widget, origin] :
        { std::pair<QWidget*, QPointF> { m_underlineButton, frames.underlineButton },
            { m_strikeButton, frames.strikeButton }, { m_textColorWell, frames.textColorBox },
            { m_paperColorWell, frames.paperColorBox } })
        widget->move(topLeft(widget, origin) - rowTopLeft);
    for (const auto& [widget, frame] : { std::pair<QWidget*, QRectF> { m_opacity, frames.opacity },
             { m_blur, frames.blur }, { m_offset, frames.offset }, { m_dialBox, frames.dial } }) {
        widget->setGeometry(DEZedFontPanelLayout::widgetFrame(frame, newHeight));
        widget->setHidden(frames.containersHidden);
    }
    // Under the shadow's controls lies only the divider's box; the main controls' row lies above.
    m_shadowControlsBox->lower();
    // Lowered last, this box ends at the very bottom with the shadow's box just above it. Swapping
    // the two calls would reverse them.
    m_mainEffectsBox->lower();
    update();
}

void DEZedFontEffectsBox::resizeEvent(QResizeEvent*)
{
    frameDidChange();
}

void DEZedFontEffectsBox::frameDidChange()
{
    // isHidden asks whether the shadow's box itself was hidden, so it still counts as shown while
    // the window is not yet on screen; isVisible would not.
    const auto change = DEZedFontPanelLayout::effectsBoxWidthChanged(
        width(), !m_shadowControlsBox->isHidden(), mainControlsWidth(), QRectF(m_mainEffectsBox->geometry()));
    m_dividerImage->setHidden(!change.shadowControlsShown);
    m_shadowControlsBox->setHidden(!change.shadowControlsShown);
    m_shadowControlsBox->setGeometry(rect());
    m_mainEffectsBox->setGeometry(change.mainEffectsBox.toRect());
    // The divider stands just right of the main controls.
    m_dividerImage->setGeometry(
        m_mainControlsBox->geometry().right() + 4 - m_mainEffectsBox->x(), 0, 2, m_mainEffectsBox->height());
}

void DEZedFontEffectsBox::performAction(const QString& selector, void* sender)
{
    if (selector == kOpenStrikeMenu)
        m_strikeButton->showPopup();
    else if (selector == kOpenUnderlineMenu)
        m_underlineButton->showPopup();
    else if (selector == kChangeShadowAngle)
        _changeShadowAngle(sender);
    else if (selector == kChangeShadowOffset)
        _changeShadowOffset(sender);
}

void DEZedFontEffectsBox::modifiedSuperAwakeFromNib()
{
    // Sets the five lowest bits, 31 together, and leaves higher ones alone.
    m_febFlags |= 1 | 2 | 4 | 8 | 16;
    // No program here is a Carbon one, so the main controls all stay enabled.
    m_attributesToAdd.clear();
    m_attributesToRemove.clear();
}

void DEZedFontEffectsBox::_changeShadowAngle(void*)
{
    // While the shadow is off, moving a control records nothing; _toggleShadow calls this again
    // when it is switched on.
    if (!m_shadowToggle->isChecked())
        return;
    const double radians = m_dialBox->_dial()->doubleValue() * std::numbers::pi / 180.0;
    const double offset = m_offset->floatValue();
    QColor black(Qt::black);
    // Opacity is typed in percent, and the clamp keeps the alpha valid: 75 gives 0.75, 150 gives
    // 1.
    black.setAlphaF(std::clamp(m_opacity->floatValue() / 100.0f, 0.0f, 1.0f));
    // Replaces the whole shadow entry. A dial at 60 degrees with an offset of 100 gives a size of
    // about 50 by 86.6.
    m_attributesToAdd.insert(kShadow,
        QVariantMap { { QStringLiteral("NSShadowOffset"),
                          QSizeF(offset * std::cos(radians), offset * std::sin(radians)) },
            { QStringLiteral("NSShadowBlurRadius"), double(m_blur->floatValue()) },
            { QStringLiteral("NSShadowColor"), black } });
    // The key may stand in only one of the two collections, or the shadow would be both added and
    // removed.
    m_attributesToRemove.removeAll(kShadow);
}

void DEZedFontEffectsBox::_toggleShadow(void* sender)
{
    if (m_shadowToggle->isChecked()) {
        _changeShadowAngle(sender);
    } else {
        m_attributesToAdd.remove(kShadow);
        // The test keeps the key from being listed twice.
        if (!m_attributesToRemove.contains(kShadow))
            m_attributesToRemove << kShadow;
    }
    updateEffectsControlEnabling();
}

void DEZedFontEffectsBox::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.fillRect(event->rect(), DEZedColor::windowBackgroundColor());
    const DEZedContentMargins margins = DEZedAppearance::contentMarginsInWindow(window());
    painter.fillRect(QRectF(margins.left, height() - 1, width() - margins.right - margins.left, 1),
        DEZedColor::separatorColor());
}

void DEZedFontEffectsColorWell::activate(bool)
{
    // The target runs first, so the box has taken the focus and noted which well is meant before
    // the well becomes active. The flag passed in is ignored.
    if (m_target)
        m_target(*this);
    DEZedColorWell::activate(true);
}

void DEZedFontEffectsBox::activatedTextColorWell(DEZedFontEffectsColorWell&)
{
    window()->activateWindow();
    setFocus();
    // Marks the text colour well as the one in use; the paper well stores 5 in the same field.
    m_colorState = 0;
}

void DEZedFontEffectsBox::activatedPaperColorWell(DEZedFontEffectsColorWell&)
{
    window()->activateWindow();
    setFocus();
    m_colorState = 5;
}

void DEZedFontEffectsBox::_setAttributes(const QVariantMap& attributes, bool)
{
    updateEffectsControlEnabling();
    // A missing key yields an invalid variant, which does not convert, so that well keeps its
    // colour. A text colour also deactivates the paper well.
    if (const QVariant text = attributes.value(QStringLiteral("NSColor")); text.canConvert<QColor>()) {
        m_textColorWell->setColor(text.value<QColor>());
        m_paperColorWell->deactivate();
    }
    if (const QVariant paper = attributes.value(QStringLiteral("NSBackgroundColor"));
        paper.canConvert<QColor>())
        m_paperColorWell->setColor(paper.value<QColor>());
}

void DEZedFontEffectsBox::updateEffectsControlEnabling()
{
    const bool on = m_shadowToggle->isChecked();
    for (DEZedFontPanelEffectsBoxSliderContainer* container : { m_opacity, m_blur, m_offset }) {
        container->slider()->setEnabled(on);
        container->textField()->setEnabled(on);
    }
    m_dialBox->_dial()->setEnabled(on);
    m_dialBox->textField()->setEnabled(on);
}

// The offset shows 200 times its slider, the blur 10 times and the opacity (and any other) 100.
static float textScaleOf(
    const DEZedFontEffectsBox& box, const DEZedFontPanelEffectsBoxSliderContainer& container)
{
    // Containers are told apart by address. A slider at 0.25 gives 50 for the offset, 2.5 for the
    // blur and 25 for the opacity, before rounding.
    if (&container == box.offsetSliderContainer())
        return 200.0f;
    if (&container == box.blurSliderContainer())
        return 10.0f;
    return 100.0f;
}

float DEZedFontEffectsBox::textFieldFloatValueForSliderFloatValue(
    DEZedFontPanelEffectsBoxSliderContainer& container, float value)
{
    // Rounds down to whole numbers, so a blur slider at 0.25 shows 2 and the shadow uses that 2.
    return std::floor(value * textScaleOf(*this, container));
}

float DEZedFontEffectsBox::sliderFloatValueForTextFieldFloatValue(
    DEZedFontPanelEffectsBoxSliderContainer& container, float value)
{
    // The inverse has no rounding: 150 typed for the offset sets its slider to 0.75.
    return value / textScaleOf(*this, container);
}
