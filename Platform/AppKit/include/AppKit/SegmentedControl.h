#pragma once
// A segmented control: a row of segments, each with an image, a width, a tag, a menu (not
// owned) and a menu indicator; a click selects the segment and sends the action. Main thread only.

#include <QIcon>
#include <QWidget>

#include <functional>
#include <vector>

class QMenu;

namespace AppKit
{

class SegmentedControl : public QWidget
{
public:
    explicit SegmentedControl(QWidget* parent = nullptr);

    int segmentCount() const { return int(m_segments.size()); }
    void setSegmentCount(int count);
    // A width of 0 sizes the segment to its image.
    void setWidth(double width, int segment);
    double widthForSegment(int segment) const;
    void setImage(const QIcon& image, int segment);
    QIcon imageForSegment(int segment) const;
    void setMenu(QMenu* menu, int segment);
    QMenu* menuForSegment(int segment) const;
    void setTag(int tag, int segment);
    int tagForSegment(int segment) const;
    // A disabled segment is drawn dimmed and a click on it does nothing.
    using QWidget::setEnabled;
    void setEnabled(bool enabled, int segment);
    bool isEnabledForSegment(int segment) const;
    void setMenuIndicatorShown(bool shown, int segment);
    bool isMenuIndicatorShown(int segment) const;
    int selectedSegment() const { return m_selected; }
    void setSelectedSegment(int segment);
    // Sent with the control after a click selects a segment.
    void setAction(std::function<void(SegmentedControl&)> action) { m_action = std::move(action); }
    // Width: the segments' widths; height: the control's own.
    void sizeToFit();
    // The segment under x (control coordinates); -1 outside.
    int segmentAtX(double x) const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    struct Segment {
        double width = 0;
        QIcon image;
        QMenu* menu = nullptr;
        int tag = 0;
        bool menuIndicator = false;
        bool enabled = true;
    };
    const Segment* segment(int index) const;
    double effectiveWidth(int index) const;

    std::vector<Segment> m_segments;
    int m_selected = -1;
    std::function<void(SegmentedControl&)> m_action;
};

// Draws an icon into a rectangle, centred both ways, dimmed when disabled.
void drawIconInRect(QPainter& painter, const QIcon& icon, const QRectF& rect, bool disabled);

} // namespace AppKit
