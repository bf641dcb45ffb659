#pragma once
// The search scope bar of the navigation view and the simple buttons on it: the theme state a
// simple navigation button reports, the layout of the bar's right-hand buttons, and the split
// view's divider, which never closes the sidebar completely. Main thread only.

#include <QRectF>
#include <QSplitter>
#include <QWidget>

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

// The scope bar: the platform's layout of its buttons, with the professional adjustments.
class NSNavScopeView : public QWidget
{
public:
    using QWidget::QWidget;

    QWidget* plusButton() const { return m_plus; }
    QWidget* saveButton() const { return m_save; }
    void setPlusButton(QWidget* button) { m_plus = button; }
    void setSaveButton(QWidget* button) { m_save = button; }

    // Lays views out in a row from x inset, top inset down, spacing apart; sized to fit first
    // when asked.
    virtual void _layoutViews(const std::vector<QWidget*>& views, double xInset, double topInset, double spacing,
        bool sizeToFit, bool horizontal);
    // The plus button at the right end, the save button left of it, both centred vertically.
    virtual void _layoutRightHandButtons();
    // The platform's last line under the bar.
    virtual void drawLastLine(bool draw) { m_drawsLastLine = draw; }
    bool drawsLastLine() const { return m_drawsLastLine; }

private:
    QWidget* m_plus = nullptr; // children of the bar
    QWidget* m_save = nullptr;
    bool m_drawsLastLine = true;
};

class DEZedNavScopeView : public NSNavScopeView
{
public:
    using NSNavScopeView::NSNavScopeView;
    // The platform's layout, 2 points further left and 4 points tighter.
    void _layoutViews(const std::vector<QWidget*>& views, double xInset, double topInset, double spacing,
        bool sizeToFit, bool horizontal) override;
    // The save button 1 point lower, the plus button 3 below it, both 5 to the right; only with
    // both buttons shown.
    void _layoutRightHandButtons() override;
    // The bar draws no last line of the platform's.
    void drawLastLine(bool) override { }
};

// The split view's controller: where the divider may go.
class NSNavSplitViewController
{
public:
    virtual ~NSNavSplitViewController() = default;
    // The platform's constraint: within the split view's extent.
    virtual double splitViewConstrainSplitPosition(const QSplitter& splitView, double proposedPosition, int dividerIndex);
};

class DEZedNavSplitViewController : public NSNavSplitViewController
{
public:
    // A position constrained to exactly 0 becomes 2: the sidebar never closes completely.
    double splitViewConstrainSplitPosition(const QSplitter& splitView, double proposedPosition, int dividerIndex) override;
};
