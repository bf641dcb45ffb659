#pragma once
// An image view that drags its file out as a "Grumet FileNode" with its picture, dissolved, as
// the drag image. Main thread.

#include <Tessakit/DEZedControls.h>

#include <QImage>
#include <QString>

class QMimeData;

// The drag image of a file drag: picture drawn at 75% opacity into an image of its size.
QImage fileDragImage(const QImage& picture);
// The drag's data: the one file node type holding path. Owned by the caller.
QMimeData* fileDragData(const QString& path);

class DraggableImageView : public DEZedImageView
{
public:
    explicit DraggableImageView(QWidget* parent = nullptr);
    ~DraggableImageView() override;

    const QString& filePath() const { return m_filePath; }
    void setFilePath(const QString& path) { m_filePath = path; }

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    QString m_filePath;
};
