#pragma once
// The rows and the box of the open and save panel's save pane: each lays out its children when
// its size changes and says how much room it needs. Frames here are reckoned as the panel's
// metrics are, from the bottom left of the container. Main thread only.

#include <Tessakit/DEZedBox.h>

#include <QPointer>
#include <QSizeF>
#include <QWidget>

class DEZedButton;
class DEZedTextField;

// Added before rounding to a whole point, so that a coordinate exactly halfway goes down.
inline constexpr double RoundingEpsilon = -0.1;

// The bottom-left frame of view in its parent, and setting it (sizes and origins in points).
QRectF _DEZedFrameOf(const QWidget* view);
void _DEZedSetFrame(QWidget* view, const QRectF& frame);
void _DEZedSetFrameOrigin(QWidget* view, double x, double y);

// A row that centres its control across its width, its label to the left of the control.
class _DEZedCenteringContainer : public QWidget
{
public:
    explicit _DEZedCenteringContainer(QWidget* parent = nullptr);

    // Outlets, filled when the form is loaded.
    QPointer<QWidget> _control;
    QPointer<DEZedTextField> _label;
    bool _debugLayout = false;

    void awakeFromNib();
    virtual double _controlX() const;
    virtual double _controlY() const;
    virtual double _labelToControlMargin() const { return 3; }
    double _labelX() const;
    virtual double _labelY() const;
    virtual void _layout();
    virtual double requiredHeight() const;
    virtual double requiredWidth() const;
    void setFrameSize(const QSizeF& size);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    double boundsHeight() const { return height(); }
};

// The name row: the name field centred, its label left of it and a button right of it.
class _DEZedSavePaneNameFieldContainer : public _DEZedCenteringContainer
{
public:
    using _DEZedCenteringContainer::_DEZedCenteringContainer;

    QPointer<QWidget> _button;

    void _layout() override;
    double _labelY() const override;
    double requiredHeight() const override;
    double requiredWidth() const override;
    double _textInset() const { return 2; }
};

// The destination row: the folder popup hangs from the top of the row.
class _DEZedSavePaneDirectoryPopUpContainer : public _DEZedCenteringContainer
{
public:
    using _DEZedCenteringContainer::_DEZedCenteringContainer;

    double _controlY() const override;
    double _labelToControlMargin() const override { return 1; }
    double _labelY() const override;
};

// The box of the application's accessory view: the view is the last child of the box's content
// view, centred across and hanging from the top margin.
class _AccessoryViewContainer : public DEZedBox
{
public:
    explicit _AccessoryViewContainer(QWidget* parent = nullptr);

    static bool _debug();
    QWidget* _accessoryView();
    QSizeF _accessoryViewMinSize() const { return { 0, 0 }; }
    double _bottomMargin() const;
    double _topMargin() const { return _bottomMargin(); }
    double _heightForAccessoryView(const QWidget* view) const;
    void _positionAccessoryView();
    double requiredWidth();
    void setFrameSize(const QSizeF& size);

protected:
    void resizeEvent(QResizeEvent* event) override;
};
