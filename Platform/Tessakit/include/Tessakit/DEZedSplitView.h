#pragma once
// A split view of the professional look: its dividers as thick as dividerThickness answers,
// each drawn with the grabber image (none: a plain divider). Main thread only.

#include <QImage>
#include <QSplitter>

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

protected:
    QSplitterHandle* createHandle() override;
    void showEvent(QShowEvent* event) override;
};
