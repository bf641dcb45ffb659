#include <Tessakit/DEZedSplitView.h>

#include <Tessakit/DEZedColor.h>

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
    DEZedSplitView* m_view;
};

} // namespace

DEZedSplitView::DEZedSplitView(Qt::Orientation orientation, QWidget* parent)
    : QSplitter(orientation, parent)
{
    // Qt offers no hook before a divider moves, so a disallowed position is corrected at once.
    connect(this, &QSplitter::splitterMoved, this, &DEZedSplitView::dividerMoved);
}

void DEZedSplitView::dividerMoved(int position, int handleIndex)
{
    if (m_correcting || !m_delegate)
        return;
    // Handle 0 stands before the first view and never shows: dividers count from handle 1.
    const double allowed = m_delegate->splitViewConstrainSplitPosition(*this, position, handleIndex - 1);
    const int allowedPosition = int(std::lround(allowed));
    if (allowedPosition != position) {
        m_correcting = true;
        moveSplitter(allowedPosition, handleIndex);
        m_correcting = false;
    }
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
