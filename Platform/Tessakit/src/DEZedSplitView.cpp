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
            painter.drawImage(QPointF((width() - grabber.width()) / 2.0, (height() - grabber.height()) / 2.0), grabber);
    }

private:
    DEZedSplitView* m_view;
};

} // namespace

DEZedSplitView::DEZedSplitView(Qt::Orientation orientation, QWidget* parent)
    : QSplitter(orientation, parent)
{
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

void DEZedSplitView::showEvent(QShowEvent* event)
{
    updateDividers();
    QSplitter::showEvent(event);
}
