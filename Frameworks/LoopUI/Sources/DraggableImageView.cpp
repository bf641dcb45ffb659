/*
 * Starts a file drag on a left press when a path is set; other presses go to the base view. The
 * two free functions build the drag's picture and data, and DraggableMovieView uses them as well.
 */
#include "DraggableImageView.h"

#include <AppKit/Pasteboard.h>

#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>

QImage fileDragImage(const QImage& picture)
{
    // A null picture gives a null image, and the press then drags without a pixmap.
    if (picture.isNull())
        return {};
    QImage image(picture.size(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage has uninitialised pixels, so it is cleared before the picture is blended in.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setOpacity(0.75);
    painter.drawImage(0, 0, picture);
    return image;
}

QMimeData* fileDragData(const QString& path)
{
    auto* data = new QMimeData;
    AppKit::setFileNodePath(*data, path);
    return data;
}

DraggableImageView::DraggableImageView(QWidget* parent)
    : DEZedImageView(parent)
{
}

DraggableImageView::~DraggableImageView() = default;

void DraggableImageView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || m_filePath.isEmpty())
        return DEZedImageView::mousePressEvent(event);
    auto* drag = new QDrag(this);
    // QDrag takes ownership of the data, so it is not deleted here.
    drag->setMimeData(fileDragData(m_filePath));
    const QImage picture = fileDragImage(image());
    if (!picture.isNull())
        drag->setPixmap(QPixmap::fromImage(picture));
    drag->setHotSpot(QPoint(0, 0));
    drag->exec(Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, Qt::CopyAction);
}
