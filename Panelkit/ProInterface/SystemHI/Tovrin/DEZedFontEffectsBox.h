#pragma once
// The font panel's effects box, in part: the shadow's opacity, blur and offset sliders, each with
// the text field that shows its value, the angle dial with its field, and the shadow button that
// enables them. A slider and its field show different scales of one value; the box maps them.
// Main thread only.

#include <Tessakit/DEZedColorWell.h>
#include <Tessakit/DEZedControls.h>
#include <Tessakit/DEZedDial.h>

#include "DEZedFontPanelImagePopUp.h"
#include "DEZedFontPanelLayout.h"

#include <QStringList>
#include <QVariantMap>

#include <functional>

#include <QWidget>

class QAbstractButton;
class QFrame;
class QMenu;
class DEZedFontPanelEffectsBoxSliderContainer;

// Maps between a container's slider value and the value its text field shows.
class DEZedFontPanelEffectsBoxSliderContainerDelegate
{
public:
    virtual ~DEZedFontPanelEffectsBoxSliderContainerDelegate() = default;
    virtual float textFieldFloatValueForSliderFloatValue(
        DEZedFontPanelEffectsBoxSliderContainer& container, float value)
        = 0;
    virtual float sliderFloatValueForTextFieldFloatValue(
        DEZedFontPanelEffectsBoxSliderContainer& container, float value)
        = 0;
};

// A slider with its text field: either one sets the other, through the delegate, then the
// container's target performs its action with the container.
class DEZedFontPanelEffectsBoxSliderContainer : public QWidget, public AppKit::ActionTarget
{
public:
    explicit DEZedFontPanelEffectsBoxSliderContainer(QWidget* parent = nullptr);

    DEZedSlider* slider() const { return m_slider; }
    DEZedTextField* textField() const { return m_textField; }
    // The text field's value.
    float floatValue() const;
    // Not owned.
    void setFloatValueDelegate(DEZedFontPanelEffectsBoxSliderContainerDelegate* delegate)
    {
        m_delegate = delegate;
    }
    void setTarget(AppKit::ActionTarget* target) { m_target = target; }
    void setAction(const QString& selector) { m_action = selector; }
    void setGlyphName(const QString&) { }

    // The action of the slider (sender: its cell) and of the text field (sender: the field).
    void takeFloatValueFrom(void* sender);
    float _textFieldFloatValueForSliderFloatValue(float value);
    float _sliderFloatValueForTextFieldFloatValue(float value);
    void performAction(const QString& selector, void* sender) override;

private:
    DEZedSlider* m_slider;
    DEZedTextField* m_textField;
    DEZedFontPanelEffectsBoxSliderContainerDelegate* m_delegate = nullptr;
    AppKit::ActionTarget* m_target = nullptr;
    QString m_action;
};

// The shadow's angle dial with its text field, which shows the dial's value as a whole number.
class DEZedFontPanelEffectsBoxDialContainer : public QWidget, public AppKit::ActionTarget
{
public:
    explicit DEZedFontPanelEffectsBoxDialContainer(QWidget* parent = nullptr);
    void awakeFromNib();

    DEZedDial* _dial() const { return m_dial; }
    DEZedTextField* textField() const { return m_textField; }
    void setTarget(AppKit::ActionTarget* target) { m_target = target; }
    void setAction(const QString& selector) { m_action = selector; }
    const QString& action() const { return m_action; }

    // From the field the dial takes the value as typed; from the dial the field shows its floor.
    void takeFloatValueFrom(void* sender);
    void performAction(const QString& selector, void* sender) override;

private:
    DEZedDial* m_dial;
    DEZedTextField* m_textField;
    AppKit::ActionTarget* m_target = nullptr;
    QString m_action;
};

// A colour well that tells its activation target first, then always activates exclusively.
class DEZedFontEffectsColorWell : public DEZedColorWell
{
public:
    using DEZedColorWell::DEZedColorWell;
    // The target is not owned.
    void setActivationTarget(std::function<void(DEZedFontEffectsColorWell&)> target)
    {
        m_target = std::move(target);
    }
    void activate(bool exclusive) override;

private:
    std::function<void(DEZedFontEffectsColorWell&)> m_target;
};

class DEZedFontEffectsBox : public QWidget,
                            public DEZedFontPanelEffectsBoxSliderContainerDelegate,
                            public AppKit::ActionTarget
{
public:
    static constexpr double kInitialShadowAngle = 135;

    explicit DEZedFontEffectsBox(QWidget* parent = nullptr);

    DEZedFontPanelEffectsBoxSliderContainer* offsetSliderContainer() const { return m_offset; }
    DEZedFontPanelEffectsBoxSliderContainer* blurSliderContainer() const { return m_blur; }
    DEZedFontPanelEffectsBoxSliderContainer* opacitySliderContainer() const { return m_opacity; }
    DEZedFontPanelEffectsBoxDialContainer* _dialBox() const { return m_dialBox; }
    QAbstractButton* shadowToggleButton() const { return m_shadowToggle; }
    DEZedFontEffectsColorWell* textColorWell() const { return m_textColorWell; }
    DEZedFontEffectsColorWell* paperColorWell() const { return m_paperColorWell; }
    // The effects pop-up's menu, which the underline pull-down shows; the strike pull-down shows
    // a copy of it.
    QMenu* effectsPopupMenu() const { return m_effectsMenu; }
    DEZedFontPanelImagePopUpButton* strikeButton() const { return m_strikeButton; }
    DEZedFontPanelImagePopUpButton* underlineButton() const { return m_underlineButton; }
    // "_openStrikeMenu:" and "_openUnderlineMenu:" open their pull-down's menu.
    void performAction(const QString& selector, void* sender) override;

    // Which colour the colour panel sets: 0 the text's, 5 the paper's.
    int colorState() const { return m_colorState; }
    void activatedTextColorWell(DEZedFontEffectsColorWell& well);
    void activatedPaperColorWell(DEZedFontEffectsColorWell& well);
    // The selection's attributes: "NSColor" shows in the text well (and the paper well lets go),
    // "NSBackgroundColor" in the paper well.
    void _setAttributes(const QVariantMap& attributes, bool isMultiple);

    // The main effects box: the main controls, the divider and the shadow's controls.
    QWidget* mainEffectsBox() const { return m_mainEffectsBox; }
    QWidget* mainControlsBox() const { return m_mainControlsBox; }
    QWidget* shadowControlsBox() const { return m_shadowControlsBox; }
    // Fits the main effects box to the box's width: below 442 the shadow's controls go and the
    // main controls stand centred; above, they come back at 442 wide, centred.
    void frameDidChange();
    QSize sizeHint() const override;
    // The row of the underline and strike pull-downs and the two wells with their gaps.
    double mainControlsWidth() const;
    // Lays the controls out: the row centred at the top, the shadow button at the window's left
    // margin and, unless the columns' panel hides its collections, the shadow's containers over
    // its columns (DEZedFontPanelLayout::effectsBoxTile); the height becomes 55, or 24 without
    // collections. The panel gives its columns, in its lower pane's x and the box's own
    // unflipped frame; the box fills in its own sizes.
    void tile(const DEZedFontPanelLayout::EffectsTileInput& columns);

    // Enables the shadow's sliders, dial and fields only while the shadow button is on.
    void updateEffectsControlEnabling();

    // The box's own base: which of its behaviours are on (bits 1 to 16 once awake), and the
    // attributes the next change of the selection adds and removes.
    unsigned _febFlags() const { return m_febFlags; }
    const QVariantMap& _attributesToAdd() const { return m_attributesToAdd; }
    const QStringList& _attributesToRemove() const { return m_attributesToRemove; }
    void modifiedSuperAwakeFromNib();
    // The shadow the controls describe becomes an attribute to add, under "NSShadow": the offset
    // field's points along the dial's angle (degrees, counter-clockwise from the right, y up),
    // the blur field's radius in points and black at the opacity field's percentage. Nothing
    // while the shadow is off.
    void _changeShadowAngle(void* sender);
    void _changeShadowOffset(void* sender) { _changeShadowAngle(sender); }
    // On: the shadow is added; off: it is to be removed. Then the controls follow the button.
    void _toggleShadow(void* sender);

    float textFieldFloatValueForSliderFloatValue(
        DEZedFontPanelEffectsBoxSliderContainer& container, float value) override;
    float sliderFloatValueForTextFieldFloatValue(
        DEZedFontPanelEffectsBoxSliderContainer& container, float value) override;

protected:
    // The window's background, with a separator along the foot between the window's margins.
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* m_mainEffectsBox;
    QWidget* m_mainControlsBox;
    QFrame* m_dividerImage;
    QWidget* m_shadowControlsBox;
    DEZedFontPanelEffectsBoxSliderContainer* m_offset;
    DEZedFontPanelEffectsBoxSliderContainer* m_blur;
    DEZedFontPanelEffectsBoxSliderContainer* m_opacity;
    DEZedFontPanelEffectsBoxDialContainer* m_dialBox;
    QAbstractButton* m_shadowToggle;
    DEZedFontEffectsColorWell* m_textColorWell;
    DEZedFontEffectsColorWell* m_paperColorWell;
    QMenu* m_effectsMenu;
    DEZedFontPanelImagePopUpButton* m_strikeButton = nullptr;
    DEZedFontPanelImagePopUpButton* m_underlineButton = nullptr;
    int m_colorState = 0;
    unsigned m_febFlags = 0;
    QVariantMap m_attributesToAdd;
    QStringList m_attributesToRemove;
};
