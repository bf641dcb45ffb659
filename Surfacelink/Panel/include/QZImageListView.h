#pragma once
// A left-to-right strip of pictures that the user selects, reorders by dragging and removes by
// dragging a picture out of the strip. The delegate owns the items. Main thread only.
//
// Cells are laid out from x = 0: each is its picture's width + 16 wide and the tallest picture +
// 20 high (20 with no pictures), the picture at (cell x + 8, 10).

#include <QPixmap>
#include <QRectF>
#include <QWidget>

#include <vector>

class QZImageListViewDelegate
{
public:
    virtual ~QZImageListViewDelegate() = default;
    virtual unsigned imageListItemCount() = 0;
    virtual QPixmap imageListImageAtIndex(unsigned index) = 0;
    virtual void imageListSelectionChanged() = 0;
    virtual void imageListDoubleClicked() = 0;
    // Removes the item at from and inserts it at to; false when refused.
    virtual bool imageListMoveSurface(unsigned from, unsigned to) = 0;
    virtual bool imageListDeleteSurface(unsigned index) = 0;
};

class QZImageListCacheElement
{
public:
    QZImageListCacheElement(const QPixmap& image, const QPointF& origin, const QRectF& background);
    const QPixmap& image() const { return m_image; }
    // Where the picture is drawn, and the item's cell.
    QRectF bounds() const { return m_bounds; }
    QRectF backgroundBounds() const { return m_backgroundBounds; }
    void setBackgroundBoundsHeight(double height) { m_backgroundBounds.setHeight(height); }

private:
    QPixmap m_image;
    QRectF m_bounds;
    QRectF m_backgroundBounds;
};

class QZImageListView : public QWidget
{
public:
    // The private drag type; a drag carries no data.
    static const char* const kDragType;

    explicit QZImageListView(QWidget* parent = nullptr);

    // Not retained; cleared by the delegate when it goes.
    void setModelDelegate(QZImageListViewDelegate* delegate) { m_delegate = delegate; }
    void reloadData();
    // An index outside the items selects nothing. Tells the delegate.
    void selectImage(int index);
    int selectedImage() const { return m_selectedItem; }
    const std::vector<QZImageListCacheElement>& items() const { return m_itemsCache; }
    int currentDragTarget() const { return m_currentDragTarget; }
    bool isDragInside() const { return m_dragIsInsideListView; }
    void registerForDraggedTypes(bool registered) { setAcceptDrops(registered); }

    // Dragging destination (view coordinates). The answer is always the move operation.
    Qt::DropAction draggingEntered(const QPointF& point);
    Qt::DropAction draggingUpdated(const QPointF& point);
    void draggingExited();
    bool prepareForDragOperation();
    bool performDragOperation() { return true; }
    // Dragging source: a drag of the selection begins, and ends with the operation the
    // destination took (none or delete: the item goes, after the disappearing animation).
    bool beginDrag();
    void draggedImageEndedAt(const QPoint& globalPoint, Qt::DropAction operation);
    void dragDeletePoofDidEnd(int index);
    // The cell under point, -1 for none.
    int surfaceHitTest(const QPointF& point) const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    bool dragHitIsBefore(const QPointF& point, int cell) const;
    QPixmap computeDragImage() const;
    void scrollSelectionIntoView();

    QZImageListViewDelegate* m_delegate = nullptr;
    std::vector<QZImageListCacheElement> m_itemsCache;
    int m_selectedItem = -1;
    bool m_performingDrag = false;
    bool m_dragIsInsideListView = false;
    int m_currentDragTarget = -1;
    QPointF m_pressPoint;
    bool m_pressed = false;
};
