#pragma once
// The professional controls: sliders, pop-up buttons, text fields, menus, panels, tables,
// outlines, their header and an image view, each a Qt widget with the Cocoa-style calls its
// callers use. Targets and actions as AppKit's cells have them. Main thread only.

#include <AppKit/Cell.h>
#include <AppKit/Event.h>
#include <AppKit/TableView.h>
#include <Tessakit/DEZedTheme.h>
#include <Tessakit/DEZedThemeFacet.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSlider>
#include <QStringList>
#include <QWidget>

#include <memory>

class DEZedSliderCell : public AppKit::Cell
{
public:
    double minValue = 0.0;
    double maxValue = 1.0;
    std::shared_ptr<AppKit::Cell> copy() const override;
    // The knob's art: its rendition key's part is the knob (35); the key's direction points the
    // knob (0 round; 2, 3 up, down; 4, 5 left, right) and its state shades it (2 pressed, 3
    // inactive window, 4 disabled).
    static std::shared_ptr<DEZedThemeFacet> _knobFacet();
    // Draws the knob for key upright in rect, also through a painter flipped to y-up.
    static void drawKnobInCell(
        QPainter& painter, const DEZedThemeFacet::RenditionKey& key, const QRectF& rect);
};

// A horizontal slider over a double range (0 to 1 by default).
class DEZedSlider : public QSlider
{
public:
    explicit DEZedSlider(QWidget* parent = nullptr);

    void setMinValue(double value);
    void setMaxValue(double value);
    double minValue() const { return m_cell->minValue; }
    double maxValue() const { return m_cell->maxValue; }
    // Clamped to the range; sends no action.
    void setDoubleValue(double value);
    double doubleValue() const { return m_cell->doubleValue(); }
    int intValue() const { return static_cast<int>(doubleValue()); }
    void setIntValue(int value) { setDoubleValue(value); }

    // The knob's rectangle, in the slider's coordinates.
    QRect knobRect() const;

    DEZedSliderCell& cell() { return *m_cell; }
    void setTarget(AppKit::ActionTarget* target) { m_cell->setTarget(target); }
    AppKit::ActionTarget* target() const { return m_cell->target(); }
    void setAction(const QString& selector) { m_cell->setAction(selector); }
    const QString& action() const { return m_cell->action(); }
    bool isEnabled() const { return QWidget::isEnabled(); }

    // Cocoa-style handlers; the base tracking runs inside mouseDown, and sends the action as
    // the value changes.
    virtual void mouseDown(const AppKit::Event& event);
    virtual void mouseUp(const AppKit::Event& event);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    // The base class's press handling of the event being delivered.
    void trackWithBaseClass();

private:
    void syncPosition();
    std::shared_ptr<DEZedSliderCell> m_cell;
    QMouseEvent* m_pendingEvent = nullptr;
    bool m_syncing = false;
};

class DEZedPopUpButtonCell : public AppKit::Cell
{
public:
    QStringList itemTitles;
    int indexOfSelectedItem = -1;
    std::shared_ptr<AppKit::Cell> copy() const override;
};

class DEZedPopUpButton : public QComboBox
{
public:
    explicit DEZedPopUpButton(QWidget* parent = nullptr);
    void addItemWithTitle(const QString& title) { addItem(title); }
    int indexOfSelectedItem() const { return currentIndex(); }
    void selectItemAtIndex(int index) { setCurrentIndex(index); }
    void setTarget(AppKit::ActionTarget* target) { m_target = target; }
    void setAction(const QString& selector) { m_action = selector; }

    // Items with tags. A form gives its items' tags as the comma-separated string property
    // "itemTags", read on first use. Selecting a tag no item has leaves no selection, and no
    // selection reads as tag 0.
    void addItemWithTitle(const QString& title, int tag);
    int indexOfItemWithTag(int tag) const;
    int tagOfItem(int index) const;
    void selectItemWithTag(int tag);
    int tagOfSelectedItem() const;
    void removeItemAtIndex(int index);
    // While items enable themselves automatically (the default) every item is enabled; the
    // states set here apply once that is switched off.
    void setItemEnabled(int index, bool enabled);
    bool isItemEnabled(int index) const;
    void setAutoenablesItems(bool autoenables);
    bool autoenablesItems() const { return m_autoenables; }

private:
    void takeFormTags() const;
    void applyItemStates();

    AppKit::ActionTarget* m_target = nullptr;
    QString m_action;
    bool m_autoenables = true;
};

class DEZedTextFieldCell : public AppKit::TextFieldCell
{
public:
    using TextFieldCell::TextFieldCell;
    std::shared_ptr<AppKit::Cell> copy() const override;

    // The cell properties a field's cell carries besides its text state.
    int controlSize() const { return m_controlSize; }
    void setControlSize(int size) { m_controlSize = size; }
    int type() const { return m_type; }
    void setType(int type) { m_type = type; }
    int state() const { return m_state; }
    void setState(int state) { m_state = state; }
    int tag() const { return m_tag; }
    void setTag(int tag) { m_tag = tag; }
    bool isContinuous() const { return m_continuous; }
    void setContinuous(bool flag) { m_continuous = flag; }
    bool isBordered() const { return m_bordered; }
    void setBordered(bool flag) { m_bordered = flag; }
    bool isBezeled() const { return m_bezeled; }
    void setBezeled(bool flag) { m_bezeled = flag; }
    bool isScrollable() const { return m_scrollable; }
    void setScrollable(bool flag) { m_scrollable = flag; }
    int entryType() const { return m_entryType; }
    void setEntryType(int type) { m_entryType = type; }
    bool wraps() const { return m_wraps; }
    void setWraps(bool flag) { m_wraps = flag; }
    bool sendsActionOnEndEditing() const { return m_sendsActionOnEndEditing; }
    void setSendsActionOnEndEditing(bool flag) { m_sendsActionOnEndEditing = flag; }

    // Copies into cell, in this order, font, control size, type, state, target, action, tag,
    // continuous, editable, bordered, bezeled, scrollable, selectable, alignment, entry type,
    // wraps, sends action on end editing and enabled of other.
    static void _setInstance(DEZedTextFieldCell& cell, const DEZedTextFieldCell& other);

private:
    int m_controlSize = 0;
    int m_type = 0;
    int m_state = 0;
    int m_tag = 0;
    bool m_continuous = false;
    bool m_bordered = false;
    bool m_bezeled = false;
    bool m_scrollable = false;
    int m_entryType = 0;
    bool m_wraps = false;
    bool m_sendsActionOnEndEditing = false;
};

// A text field; its value goes through its formatter when one is set.
class DEZedTextField : public QLineEdit
{
public:
    explicit DEZedTextField(QWidget* parent = nullptr);

    void setFormatter(std::shared_ptr<AppKit::Formatter> formatter);
    std::shared_ptr<AppKit::Formatter> formatter() const;
    QString stringValue() const { return text(); }
    void setStringValue(const QString& value) { setText(value); }
    // The formatter's value of the text (the text without a formatter); setting shows the
    // formatter's text of the value.
    QVariant objectValue() const;
    void setObjectValue(const QVariant& value);

    void setBordered(bool bordered) { setFrame(bordered); }
    void setEditable(bool editable) { setReadOnly(!editable); }
    bool isEditable() const { return !isReadOnly(); }
    void setSelectable(bool selectable);
    bool isSelectable() const { return m_selectable; }
    void setDrawsBackground(bool draws);
    void setTextColor(const QColor& color);

    // The field's cell: a field made here has an editable, bezeled one. A cell set here gives
    // the field its font (when it has one), editing, enabled state, alignment and formatter.
    const std::shared_ptr<DEZedTextFieldCell>& cell() const { return m_cell; }
    void setCell(std::shared_ptr<DEZedTextFieldCell> cell);

    // Whether the field is being edited: it has the focus and takes text.
    bool currentEditor() const { return hasFocus() && isEditable(); }

    int intValue() const { return text().trimmed().toInt(); }
    void setIntValue(int value) { setText(QString::number(value)); }

    // Asked before editing ends (return, or the focus leaving): a refusal keeps the field in
    // editing. Not retained.
    class Delegate
    {
    public:
        virtual ~Delegate() = default;
        virtual bool textShouldEndEditing(DEZedTextField* control) = 0;
    };
    void setDelegate(Delegate* delegate) { m_delegate = delegate; }
    Delegate* delegate() const { return m_delegate; }
    // Asks the delegate; true when editing may end.
    bool endEditing();

protected:
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool m_selectable = true;
    Delegate* m_delegate = nullptr;
    std::shared_ptr<DEZedTextFieldCell> m_cell;
};

// A menu of the professional kind.
class DEZedMenu : public QMenu
{
public:
    using QMenu::QMenu;
    bool isProMenu() const { return true; }
};

// An item of a DEZedMenu: a plain action with the AppKit menu item's title, tag and represented
// object (AppKit/Menu.h).
class DEZedMenuItem : public QAction
{
public:
    using QAction::QAction;
};

// Whether the menu is of the professional kind (the program's main menu is).
bool isProMenu(const QMenu* menu);

// A panel with the professional look; its heads-up alpha (0 to 1) is the window's opacity. The
// alpha is kept exactly as set (the window system rounds the opacity it shows).
class DEZedPanel : public QWidget
{
public:
    explicit DEZedPanel(
        QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::Tool | Qt::FramelessWindowHint);
    void setHUDAlpha(double alpha);
    double HUDAlpha() const { return m_alpha; }
    void setAlphaValue(double alpha) { setHUDAlpha(alpha); }
    double alphaValue() const { return m_alpha; }

private:
    double m_alpha = 1.0;
};

class DEZedTableView : public AppKit::TableView
{
public:
    using TableView::TableView;
};

class DEZedOutlineView : public AppKit::OutlineView
{
public:
    using OutlineView::OutlineView;
};

class DEZedTableHeaderView : public QHeaderView
{
public:
    explicit DEZedTableHeaderView(QWidget* parent = nullptr)
        : QHeaderView(Qt::Horizontal, parent)
    {
    }
};

// Shows one image, scaled into its bounds with its proportions kept.
class DEZedImageView : public QLabel
{
public:
    using QLabel::QLabel;
    void setImage(const QImage& image);
    const QImage& image() const { return m_image; }

private:
    QImage m_image;
};

// A check box with the integer state of a button cell: 0 off, 1 on.
class DEZedButton : public QCheckBox
{
public:
    explicit DEZedButton(QWidget* parent = nullptr);
    int intValue() const { return isChecked() ? 1 : 0; }
    void setIntValue(int value) { setChecked(value > 0); }
    int state() const { return intValue(); }
    void setState(int value) { setIntValue(value); }

    // The button's cell: its control size and font decide how large the button fits.
    DEZedButtonCell& cell() const { return *m_cell; }
    // Takes the cell's control size and font after they changed.
    void updateFromCell();
    // Resizes the button to the size its title and control size need.
    void sizeToFit() { resize(sizeHint()); }

private:
    std::shared_ptr<DEZedButtonCell> m_cell = std::make_shared<DEZedButtonCell>();
};

// The plain view of the professional look: a widget that holds controls.
class DEZedView : public QWidget
{
public:
    using QWidget::QWidget;
};
