#pragma once
// EffectParameterCell: the one data cell of the effect editor's parameter column. Set up for a
// line before it draws, it draws a push button, a slider with a value field, a stepped slider, a
// pop-up or an on/off pair, tracks a copy of the part under the mouse, and writes each value
// through the outline's data source, inside a gesture (a touch) on the line's parameter. It also
// builds the pop-up menus, the preset menu among them. Main thread.

#include "EffectOutline.h"

#include <AppKit/Cell.h>
#include <Tessakit/DEZedControls.h>

#include <QMenu>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>

class LoopModelDocument;
class LoopParameter;
class LoopRow;
class ValidNumberFormatter;

// A gesture on a parameter: begun on creation, ended on destruction (also by an exception).
class ParameterTouchGuard
{
public:
    ParameterTouchGuard(LoopModelDocument* document, LoopRow* row, LoopParameter* parameter);
    ~ParameterTouchGuard();
    ParameterTouchGuard(const ParameterTouchGuard&) = delete;
    ParameterTouchGuard& operator=(const ParameterTouchGuard&) = delete;

private:
    LoopModelDocument* m_document;
    LoopRow* m_row;
    LoopParameter* m_parameter;
};

// The place of a value on the slider of a parameter: Hertz on the curved scale, else linear.
double sliderPositionForValue(double value, bool hertz);
double valueForSliderPosition(double position, bool hertz);

class EffectParameterCell : public AppKit::Cell, public AppKit::ActionTarget, public EffectRangedCell
{
public:
    enum DisplayMode : int {
        EffectParameterDisplayNone = 0,
        EffectParameterDisplayButton = 1,
        EffectParameterDisplaySlider = 2,
        EffectParameterDisplayPopUp = 3,
        EffectParameterDisplayOnOff = 4,
        EffectParameterDisplayIndexedSlider = 5,
    };

    // The prototypes every cell shares (the editor's form holds them); made on first use.
    struct Prototypes {
        std::shared_ptr<DEZedButtonCell> button;
        std::shared_ptr<DEZedPopUpButtonCell> popUp;
        std::shared_ptr<DEZedButtonCell> onRadio;
        std::shared_ptr<DEZedButtonCell> offRadio;
        // The pop-up's menu: shared, never copied.
        std::shared_ptr<QMenu> menu;
    };
    static Prototypes& prototypes();

    // Runs a menu at a point of the view and answers the item chosen (null: none). Tests replace it.
    using MenuRunner = std::function<QAction*(QMenu& menu, QWidget* view, const QPointF& point)>;
    static void setMenuRunnerForTesting(MenuRunner runner);

    explicit EffectParameterCell(const QString& text = QString());
    ~EffectParameterCell() override;

    std::shared_ptr<AppKit::Cell> copy() const override;
    void setupCells();

    const std::shared_ptr<ValidNumberFormatter>& numberFormatter() const { return m_formatter; }
    EffectOutline* controlView() const { return m_controlView; }
    void setControlView(EffectOutline* view) { m_controlView = view; }

    int displayMode() const { return m_displayMode; }
    // Any mode but the stepped slider forgets the number of steps.
    void setDisplayMode(int mode);
    int numberOfIndexedValues() const { return m_numIndexedValues; }
    void setNumberOfIndexedValues(int count) { m_numIndexedValues = count; }
    double minValue() const { return m_minValue; }
    double maxValue() const { return m_maxValue; }
    void setMinValue(double minimum) override;
    void setMaxValue(double maximum) override;
    // The slider's and the field's value; the cell's own value stays (the outline gives it).
    void setFloatValue(float value);
    // The cell and every part.
    void setEnabled(bool enabled);

    void setPopupItems(const QStringList& items, const QVariantMap& secondaryItems, bool useLoadSaveItems);
    void addPopupItemsFromDict(const QVariantMap& dictionary, QMenu* menu);
    QMenu& popupMenu() const { return *prototypes().menu; }
    // The item the pop-up shows; null when the menu is empty.
    QAction* selectedPopupItem() const;

    void drawWithFrame(QPainter& painter, const QRectF& frame, QWidget* view) override;
    bool trackMouse(
        const AppKit::Event& event, const QRectF& frame, QWidget* view, bool untilMouseUp) override;
    static bool prefersTrackingUntilMouseUp() { return true; }

    QRectF sliderFrameFromCellFrame(const QRectF& frame) const;
    QRectF textFieldFrameFromCellFrame(const QRectF& frame) const;
    QRectF buttonFrameFromCellFrame(const QRectF& frame) const;
    QRectF onRadioFrameFromCellFrame(const QRectF& frame) const;
    QRectF offRadioFrameFromCellFrame(const QRectF& frame) const;
    QRectF popupFrameFromCellFrame(const QRectF& frame) const;

    void setValueInTableWhileTracking(const QVariant& value);
    void setPrecisionForFloat(float value);

    void performAction(const QString& selector, void* sender) override;
    void changeParameterValue();
    void clickButton();
    void onRadioClicked();
    void offRadioClicked();
    void selectPopup(QAction* item);
    void savePreset();
    void managePreset();

    int trackingRow() const { return m_trackingRow; }
    int trackingColumn() const { return m_trackingColumn; }
    bool isTrackingNonlinearValue() const { return m_trackingNonlinearValue; }
    const std::shared_ptr<DEZedSliderCell>& slider() const { return m_slider; }
    const std::shared_ptr<AppKit::TextFieldCell>& textField() const { return m_textField; }

private:
    void noteTrackingPlace(const QPointF& point);
    void* itemAtTrackingRow() const;
    bool trackByMode(const AppKit::Event& event, const QRectF& frame, QWidget* view, bool untilMouseUp);
    bool trackSlider(const AppKit::Event& event, const QRectF& frame);
    void setSliderFromPoint(const QPointF& point, const QRectF& sliderFrame);
    bool trackTextField(const AppKit::Event& event, const QRectF& frame);
    bool trackPopup(const QRectF& frame, const QPointF& point, QWidget* view);
    void rebuildMenuForItem(void* item);
    bool trackCopyOf(const std::shared_ptr<AppKit::Cell>& prototype, const AppKit::Event& event,
        const QRectF& frame, QWidget* view, bool untilMouseUp);
    void selectItemWithTag(int tag);
    void selectItemWithRepresentedObject(const QVariant& object);
    QAction* addItem(QMenu* menu, const QString& title, const QString& action, bool enabled);

    std::shared_ptr<DEZedSliderCell> m_slider;
    std::shared_ptr<AppKit::TextFieldCell> m_textField;
    std::shared_ptr<ValidNumberFormatter> m_formatter;
    int m_displayMode = EffectParameterDisplayNone;
    int m_numIndexedValues = 0;
    std::shared_ptr<AppKit::Cell> m_tempTrackingCell;
    int m_trackingRow = -1;
    int m_trackingColumn = -1;
    bool m_trackingNonlinearValue = false;
    double m_minValue = 0.0;
    double m_maxValue = 0.0;
    EffectOutline* m_controlView = nullptr;
};
