#include <Tessakit/DEZedSplitView.h>

#include <Tessakit/DEZedColor.h>

#include <QMouseEvent>
#include <QPainter>
#include <QSplitterHandle>

#include <cmath>

namespace
{

// A divider that draws its split view's grabber in its middle.
class GrabberHandle : public QSplitterHandle
{
public:
    GrabberHandle(Qt::Orientation orientation, DEZedSplitView* parent)
        : QSplitterHandle(orientation, parent)
        , m_view(parent)
    {
    }

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        m_pressedOffset = along(event->position().toPoint());
        QSplitterHandle::mousePressEvent(event);
    }
    // The view moves the divider to where its delegate allows, before Qt clamps it to the
    // subviews' sizes.
    void mouseMoveEvent(QMouseEvent* event) override
    {
        if (!(event->buttons() & Qt::LeftButton))
            return;
        const QPoint at = m_view->mapFromGlobal(event->globalPosition().toPoint());
        m_view->dragDivider(m_view->indexOf(this), along(at) - m_pressedOffset);
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), DEZedColor::windowBackgroundColor());
        const QImage grabber = m_view->_grabberImage();
        if (!grabber.isNull())
            painter.drawImage(
                QPointF((width() - grabber.width()) / 2.0, (height() - grabber.height()) / 2.0), grabber);
    }

private:
    int along(QPoint point) const { return orientation() == Qt::Horizontal ? point.x() : point.y(); }

    DEZedSplitView* m_view;
    int m_pressedOffset = 0;
};

} // namespace

DEZedSplitView::DEZedSplitView(Qt::Orientation orientation, QWidget* parent)
    : QSplitter(orientation, parent)
{
    // The dividers move live, so that each position passes the delegate.
    setOpaqueResize(true);
    // Other moves of a divider are corrected once made.
    connect(this, &QSplitter::splitterMoved, this, [this](int position, int handleIndex) {
        if (!m_moving && m_delegate)
            dragDivider(handleIndex, position);
    });
}

void DEZedSplitView::dragDivider(int handleIndex, int proposedPosition)
{
    // Handle 0 stands before the first view and never shows: dividers count from handle 1.
    const int position = m_delegate ? int(std::lround(m_delegate->splitViewConstrainSplitPosition(
                             *this, proposedPosition, handleIndex - 1)))
                                    : proposedPosition;
    m_moving = true;
    moveSplitter(position, handleIndex);
    m_moving = false;
    if (m_delegate)
        m_delegate->splitViewDidResizeSubviews(*this);
}

QImage DEZedSplitView::_grabberImage() const
{
    // Three short ridges across the divider.
    QImage image(9, 7, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    for (int y : { 1, 3, 5 })
        painter.fillRect(QRect(0, y, 9, 1), DEZedColor::separatorColor());
    return image;
}

void DEZedSplitView::updateDividers()
{
    setHandleWidth(int(std::lround(dividerThickness())));
}

QSplitterHandle* DEZedSplitView::createHandle()
{
    return new GrabberHandle(orientation(), this);
}

void DEZedSplitView::resizeEvent(QResizeEvent* event)
{
    QSplitter::resizeEvent(event);
    if (m_delegate)
        m_delegate->splitViewDidResizeSubviews(*this);
}

void DEZedSplitView::showEvent(QShowEvent* event)
{
    updateDividers();
    QSplitter::showEvent(event);
}
