#pragma once
// A split view of the professional look: its dividers as thick as dividerThickness answers,
// each drawn with the grabber image (none: a plain divider). Main thread only.

#include <QImage>
#include <QSplitter>

class DEZedSplitView;

// What a split view asks of its delegate as its dividers move.
class DEZedSplitViewDelegate
{
public:
    virtual ~DEZedSplitViewDelegate() = default;
    // Where a divider dragged to proposedPosition (points from the view's top or left edge) may
    // stand; dividerIndex counts from 0.
    virtual double splitViewConstrainSplitPosition(DEZedSplitView&, double proposedPosition, int)
    {
        return proposedPosition;
    }
    // Once a divider came to rest or the view was resized, the subviews sized.
    virtual void splitViewDidResizeSubviews(DEZedSplitView&) { }
};

class DEZedSplitView : public QSplitter
{
public:
    explicit DEZedSplitView(Qt::Orientation orientation = Qt::Vertical, QWidget* parent = nullptr);

    // Points; the dividers take it when the view is laid out (updateDividers).
    virtual double dividerThickness() const { return 9; }
    // The mark drawn in the middle of a divider; null draws none.
    virtual QImage _grabberImage() const;
    // Applies dividerThickness to the dividers; subclasses call it when their answer changes.
    void updateDividers();

    // Not owned; the delegate clears itself before it goes.
    void setDelegate(DEZedSplitViewDelegate* delegate) { m_delegate = delegate; }
    DEZedSplitViewDelegate* delegate() const { return m_delegate; }
    // Moves the divider of a handle (counted from 1) as near to proposedPosition as the delegate
    // and the subviews' sizes allow, then tells the delegate; a dragged divider comes here.
    void dragDivider(int handleIndex, int proposedPosition);

protected:
    QSplitterHandle* createHandle() override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    DEZedSplitViewDelegate* m_delegate = nullptr;
    bool m_moving = false;
};
