#pragma once
// The search scope bar of the navigation view and the simple buttons on it: the theme state a
// simple navigation button reports, the layout of the bar's right-hand buttons, and the split
// view's divider, which never closes the sidebar completely. Main thread only.

#include <AppKit/Cell.h>
#include <AppKit/Gradient.h>

#include <Tessakit/DEZedThemeFacet.h>

#include <QComboBox>
#include <QPushButton>
#include <QRectF>
#include <QSplitter>
#include <QSplitterHandle>
#include <QVariantMap>
#include <QWidget>

#include <memory>

#include <cstdint>
#include <vector>

// The state record of a simple navigation button, as its cell receives it.
struct NSNavSimpleButtonState {
    std::int64_t state = 0; // not 0 while the button is on
    bool enabled = true;
    bool pressed = false;
    bool rolledOver = false; // the pointer is over a button that shows its border only then
};

// The theme state of a simple button: 4 disabled (even while pressed), 2 pressed, 1 rolled
// over, else 0.
int proThemeState(const NSNavSimpleButtonState& state);

// A push button of the bar that a cell may draw; without a cell it draws as a plain push button.
// Its clicked connections are its target and action, whatever cell it has.
class NSNavCellButton : public QPushButton
{
public:
    using QPushButton::QPushButton;
    const std::shared_ptr<AppKit::Cell>& cell() const { return m_cell; }
    // A cell without a font of its own takes the button's.
    void setCell(std::shared_ptr<AppKit::Cell> cell);
    void sizeToFit() { resize(sizeHint()); }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::shared_ptr<AppKit::Cell> m_cell;
};

// The scope bar: the platform's layout of its buttons, with the professional adjustments.
class NSNavScopeView : public QWidget
{
public:
    using QWidget::QWidget;

    QWidget* plusButton() const { return m_plus; }
    QWidget* saveButton() const { return m_save; }
    QWidget* editButton() const { return m_edit; }
    void setPlusButton(QWidget* button) { m_plus = button; }
    void setSaveButton(QWidget* button) { m_save = button; }
    void setEditButton(QWidget* button) { m_edit = button; }
    // Once the bar's buttons are in place.
    virtual void awakeFromNib() { }
    void _sizeButtonToFit(QWidget* button);

    // Lays views out in a row from x inset, top inset down, spacing apart; sized to fit first
    // when asked.
    virtual void _layoutViews(const std::vector<QWidget*>& views, double xInset, double topInset,
        double spacing, bool sizeToFit, bool horizontal);
    // The plus button at the right end of the row the buttons sit in, the save button left of it,
    // both centred vertically. Done again on every resize.
    virtual void _layoutRightHandButtons();
    // The platform's last line under the bar.
    virtual void drawLastLine(bool draw) { m_drawsLastLine = draw; }
    bool drawsLastLine() const { return m_drawsLastLine; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* m_plus = nullptr; // descendants of the bar
    QWidget* m_save = nullptr;
    QWidget* m_edit = nullptr;
    bool m_drawsLastLine = true;
};

class DEZedNavScopeView : public NSNavScopeView
{
public:
    using NSNavScopeView::NSNavScopeView;
    // Gives the plus, save and edit buttons themed cells.
    void awakeFromNib() override { _customizeButtons(); }
    void _customizeButtons();
    // A glyph cell drawn by the plus facet, keeping the button's action; sized to fit.
    void _customizePlusButton();
    // A text cell (theme variant 4) with the button's title; sized to fit.
    void _customizeButton(QWidget* button);
    // The platform's layout, 2 points further left and 4 points tighter.
    void _layoutViews(const std::vector<QWidget*>& views, double xInset, double topInset, double spacing,
        bool sizeToFit, bool horizontal) override;
    // The save button 1 point lower, the plus button 3 below it, both 5 to the right; only with
    // both buttons shown.
    void _layoutRightHandButtons() override;
    // The bar draws no last line of the platform's.
    void drawLastLine(bool) override { }
    // The look's gradient, first colour at the top, under a separator line along the top edge.
    void drawRect(QPainter& painter, const QRectF& rect);
    // Qt draws top down (flipped); the platform's views draw bottom up unless flipped.
    bool isFlipped() const { return m_flipped; }
    void setFlipped(bool flipped) { m_flipped = flipped; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_flipped = false;
};

// The scope bar's gradient of the current look: made once per look name, the last look's
// answered without a lookup.
const AppKit::Gradient& _DEZedNavScopeBarGradientForCurrentLook();

// A simple navigation button's cell: it draws from the state record the button gives it.
class NSNavSimpleButtonCell : public AppKit::Cell
{
public:
    const NSNavSimpleButtonState& currentButtonState() const { return m_state; }
    void setCurrentButtonState(const NSNavSimpleButtonState& state) { m_state = state; }
    int state() const { return int(m_state.state); }
    int proThemeState() const { return ::proThemeState(m_state); }
    // The title's room in a frame: the frame less 6 points at each side.
    virtual QRectF titleRectForBounds(const QRectF& bounds) const { return bounds.adjusted(6, 0, -6, 0); }
    // Draws text in a frame: its colour, then its shadow's (offset upward in points).
    void drawTitle(QPainter& painter, const QString& title, const QColor& color, const QVariantMap& shadow,
        const QRectF& frame) const;
    QWidget* controlView() const { return m_controlView; }
    void setControlView(QWidget* view) { m_controlView = view; }

private:
    NSNavSimpleButtonState m_state;
    QWidget* m_controlView = nullptr; // not owned
};

class NSNavScopeButtonCell : public NSNavSimpleButtonCell
{
};

class NSNavPreviewButtonCell : public NSNavSimpleButtonCell
{
};

// A button of the preview column, shared by every browser cell.
class DEZedNavPreviewButtonCell : public NSNavPreviewButtonCell
{
public:
    // The label font at 9 points.
    static std::shared_ptr<DEZedNavPreviewButtonCell> initTextCell(const QString& title);
    // Theme size 2 in a look congruent with the plain system look, else 0; the theme state from
    // the button's state; never focused.
    void updateRenditionKey(DEZedThemeFacet::RenditionKey& key, bool* getFocus, void* userInfo) const;
    // The view becomes the control view; the theme facet 43/81, then the title over the frame.
    void drawWithFrame(QPainter& painter, const QRectF& frame, QWidget* view) override;
};

class DEZedNavScopeButtonCell : public NSNavScopeButtonCell
{
public:
    // The label font; the cell stays enabled in an inactive window.
    static std::shared_ptr<DEZedNavScopeButtonCell> initTextCell(const QString& title);
    bool disabledWhenInactive() const { return m_disabledWhenInactive; }
    void setDisabledWhenInactive(bool disabled) { m_disabledWhenInactive = disabled; }
    // 4: truncate at the end.
    int lineBreakMode() const { return m_lineBreakMode; }
    void setLineBreakMode(int mode) { m_lineBreakMode = mode; }

    static QColor normalEnabledTextColor();
    static QColor normalDisabledTextColor();
    static QColor highlightEnabledTextColor();
    static QColor highlightDisabledTextColor();
    // Shared shadows ("color", "offset"), made once.
    static const QVariantMap& normalShadow();
    static const QVariantMap& selectedPressedShadow();
    // Highlighted: pressed, on or rolled over.
    static QColor textColorForButtonState(const NSNavSimpleButtonState& state);
    static const QVariantMap& textShadowForButtonState(const NSNavSimpleButtonState& state);
    // Theme value 1 while on, the theme state from the button's state; never focused.
    void updateRenditionKey(DEZedThemeFacet::RenditionKey& key, bool* getFocus, void* userInfo) const;
    // The theme facet 43/80, then the title in its title rectangle.
    void drawWithFrame(QPainter& painter, const QRectF& frame, QWidget* view) override;

private:
    bool m_disabledWhenInactive = true;
    int m_lineBreakMode = 0;
};

// A scope button: on/off, recessed, its border shown only while the pointer is inside; drawn by
// the professional scope button cell.
class NSNavScopeButton : public QPushButton
{
public:
    explicit NSNavScopeButton(QWidget* parent = nullptr);
    const std::shared_ptr<DEZedNavScopeButtonCell>& cell() const { return m_cell; }
    bool showsBorderOnlyWhileMouseInside() const { return true; }
    // The state record of the button now.
    NSNavSimpleButtonState buttonState() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    std::shared_ptr<DEZedNavScopeButtonCell> m_cell;
    bool m_pressed = false;
};

// The split view between the sidebar and the file list: its divider in the pane separator
// colour, its position constrained by its controller.
class NSNavSplitViewController;
class DEZedNavSplitView : public QSplitter
{
public:
    explicit DEZedNavSplitView(QWidget* parent = nullptr);
    ~DEZedNavSplitView() override;
    static QColor dividerColor();
    NSNavSplitViewController& controller() const { return *m_controller; }
    // Moves a divider as a drag would: through the controller's constraint.
    void dragDivider(int dividerIndex, double proposedPosition);

protected:
    QSplitterHandle* createHandle() override;

private:
    std::unique_ptr<NSNavSplitViewController> m_controller;
};

// The path pop-up: each folder with its icon, names truncated at the end.
class DEZedNavNodePopUpButton : public QComboBox
{
public:
    explicit DEZedNavNodePopUpButton(QWidget* parent = nullptr);
    // The node under the item's data role gives its icon; without one the item keeps its image.
    void _updateMenuItemIcon(int index);
    int _lineBreakMode() const { return 4; }
};

// The split view's controller: where the divider may go.
class NSNavSplitViewController
{
public:
    virtual ~NSNavSplitViewController() = default;
    // The platform's constraint: within the split view's extent.
    virtual double splitViewConstrainSplitPosition(
        const QSplitter& splitView, double proposedPosition, int dividerIndex);
};

class DEZedNavSplitViewController : public NSNavSplitViewController
{
public:
    // A position constrained to exactly 0 becomes 2: the sidebar never closes completely.
    double splitViewConstrainSplitPosition(
        const QSplitter& splitView, double proposedPosition, int dividerIndex) override;
};
