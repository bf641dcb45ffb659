#pragma once
// A button that shows its chosen item (an image, or a title) and, when double-clicked, opens a
// borderless window below itself with every item as a tile of a grid. The user picks a tile by
// dragging to it and releasing, by releasing at once and then clicking it, or by holding the
// button; the tile flashes, the window fades out and the button sends its action. Image files
// dropped on the button become items. Main thread only.
//
// PopUpMatrixButtonCell owns the items (menu items: QActions, separators allowed), the grid and
// the window, and tracks the mouse; PopUpMatrixItem is the grid and PopUpMatrixItemCell a tile.

#include <AppKit/Cell.h>
#include <AppKit/Matrix.h>
#include <AppKit/View.h>

#include <Foundation/Timer.h>

#include <QImage>
#include <QPointer>
#include <QVariantList>

#include <memory>
#include <vector>

class QAction;

// A tile: the image of its menu item on the window's colour, or the highlight colour.
class PopUpMatrixItemCell : public AppKit::Cell
{
public:
    QAction* menuItem() const { return m_menuItem; }
    void setMenuItem(QAction* item) { m_menuItem = item; }

    void drawWithFrame(QPainter& painter, const QRectF& frame, QWidget* view) override;
    void drawBorderAndBackgroundWithFrame(QPainter& painter, const QRectF& frame, QWidget* view);
    // The item's image fitted into the tile inset by 3, scaled down only when it does not fit.
    void drawImageWithFrame(QPainter& painter, const QRectF& frame, QWidget* view);

private:
    QPointer<QAction> m_menuItem;
};

// The grid: tiles with grid lines between them. It reads no mouse input of its own: the button
// cell's tracking loop does.
class PopUpMatrixItem : public AppKit::View, public AppKit::Matrix
{
public:
    // Radio mode, tiles of PopUpMatrixItemCell, no rows or columns.
    explicit PopUpMatrixItem(QWidget* parent = nullptr);
    // Adds 6 to the width and the height.
    void setCellSize(QSizeF size) override;
    // Sized to its tiles.
    void sizeToCells();
    void drawRect(const QRectF& dirtyRect, AppKit::GraphicsContext& context) override;

protected:
    void mouseDown(const AppKit::Event&) override { }
};

class PopUpMatrixButtonCell : public AppKit::Cell
{
public:
    PopUpMatrixButtonCell();
    ~PopUpMatrixButtonCell() override;

    // A menu item with the title (action _popUpItemAction: with the cell as target) at the
    // index (at most the count); index 0 also chooses item 0.
    void addItemWithTitle(const QString& title);
    void addItemsWithTitles(const QStringList& titles);
    void insertItemWithTitle(const QString& title, int index);
    // The same with an empty title and the image; a value that is not an image (QImage or
    // AppKit::Image) becomes a separator instead.
    void addItemWithImage(const QVariant& image);
    void addItemsWithImages(const QVariantList& images);
    void insertItemWithImage(const QVariant& image, int index);
    void addSeparatorItem();

    // The cell must hold an item. The index is taken as unsigned: one at or beyond the count (a
    // negative one too) chooses the last item.
    void selectItemAtIndex(int index);
    int indexOfSelectedItem() const { return int(m_selectedItem); }
    const std::vector<QAction*>& itemArray() const { return m_menuItems; }
    int numberOfItems() const { return int(m_menuItems.size()); }
    int numberOfItemsPerRow() const { return int(m_numItemsPerRow); }
    // 0 is taken as 1.
    void setNumberOfItemsPerRow(int count);
    // The tile size, 6 more than what setItemSize was given.
    QSizeF itemSize() const;
    void setItemSize(QSizeF size);

    bool isWindowVisible() const { return m_isWindowVisible; }
    const QImage& badgeImage() const { return m_badgeImage; }
    void setBadgeImage(const QImage& image);

    // The chosen item's title and image.
    const QString& title() const { return m_title; }
    const QImage& image() const { return m_image; }

    // Only the interior: no bezel or border.
    void drawWithFrame(QPainter& painter, const QRectF& frame, QWidget* view) override;
    void drawInteriorWithFrame(QPainter& painter, const QRectF& frame, QWidget* view);
    // Pops the grid up and tracks the choice (see the header comment); NO at once when disabled,
    // fading, or with fewer than 2 items.
    bool trackMouse(
        const AppKit::Event& event, const QRectF& frame, QWidget* view, bool untilMouseUp) override;

    // The steps of tracking, open to tests.
    void updateMenuMatrix();
    // The index of the item under the point (global coordinates), or -1; highlights its tile.
    int trackMenuSelection(QPointF globalPoint);
    void popUpMenuFromView(QWidget* view);
    void flashSelectedPopUpItem();
    void fadePopUpWindow();
    // Sends the action to the target with the control view as sender.
    void popUpItemAction();

    PopUpMatrixItem* menuMatrix() const { return m_menuMatrix.get(); }
    // Null until the first pop-up.
    QWidget* menuWindow() const { return m_menuWind.get(); }
    // The window's alpha as set, below 0 included (the window shows it clamped to 0 to 1).
    double windowAlpha() const { return m_windowAlpha; }
    const Foundation::TimerRef& flashTimer() const { return m_flashTimer; }
    const Foundation::TimerRef& fadeTimer() const { return m_fadeTimer; }
    bool isFlashing() const { return m_isFlashing; }
    bool isFading() const { return m_isFading; }

    // Window colours.
    static QColor windowBackgroundColor();
    static QColor highlightedTileColor();
    static QColor gridLineColor();

private:
    QAction* makeItem(const QString& title);
    void insertItem(QAction* item, int index);
    void flashTick();
    void fadeTick();
    void setWindowAlpha(double alpha);

    std::unique_ptr<QObject> m_itemOwner;
    std::vector<QAction*> m_menuItems;
    std::unique_ptr<PopUpMatrixItem> m_menuMatrix;
    std::unique_ptr<QWidget> m_menuWind;
    QPointer<QWidget> m_controlView;
    unsigned m_numItemsPerRow = 3;
    unsigned m_selectedItem = 0;
    Foundation::TimerRef m_fadeTimer;
    Foundation::TimerRef m_flashTimer;
    bool m_isFading = false;
    bool m_isFlashing = false;
    int m_flashCount = 0;
    int m_lastSelectedRow = -1;
    int m_lastSelectedCol = -1;
    bool m_needsUpdating = false;
    bool m_isWindowVisible = false;
    QImage m_badgeImage;
    QString m_title;
    QImage m_image;
    double m_windowAlpha = 1.0;
};

class PopUpMatrixButton : public AppKit::View
{
public:
    // Drag states: no drag; a drag entered and is not judged yet; the file is no image; it is one.
    enum DraggingState { NoDrag = 0, DragEntered = 1, DragNotAnImage = 2, DragImage = 3 };

    // Accepts dropped images.
    explicit PopUpMatrixButton(QWidget* parent = nullptr);

    PopUpMatrixButtonCell& cell() { return *m_cell; }
    const PopUpMatrixButtonCell& cell() const { return *m_cell; }

    // Forwarded to the cell.
    void addItemWithTitle(const QString& title) { m_cell->addItemWithTitle(title); }
    void addItemsWithTitles(const QStringList& titles) { m_cell->addItemsWithTitles(titles); }
    void insertItemWithTitle(const QString& title, int index) { m_cell->insertItemWithTitle(title, index); }
    void addItemWithImage(const QVariant& image) { m_cell->addItemWithImage(image); }
    void addItemsWithImages(const QVariantList& images) { m_cell->addItemsWithImages(images); }
    void insertItemWithImage(const QVariant& image, int index) { m_cell->insertItemWithImage(image, index); }
    void addSeparatorItem() { m_cell->addSeparatorItem(); }
    void selectItemAtIndex(int index) { m_cell->selectItemAtIndex(index); }
    int indexOfSelectedItem() const { return m_cell->indexOfSelectedItem(); }
    const std::vector<QAction*>& itemArray() const { return m_cell->itemArray(); }
    int numberOfItems() const { return m_cell->numberOfItems(); }
    int numberOfItemsPerRow() const { return m_cell->numberOfItemsPerRow(); }
    void setNumberOfItemsPerRow(int count) { m_cell->setNumberOfItemsPerRow(count); }
    QSizeF itemSize() const { return m_cell->itemSize(); }
    void setItemSize(QSizeF size) { m_cell->setItemSize(size); }
    const QImage& badgeImage() const { return m_cell->badgeImage(); }
    void setBadgeImage(const QImage& image);

    // The action goes to the target with the button as sender. The target is not retained.
    void setTarget(AppKit::ActionTarget* target) { m_cell->setTarget(target); }
    void setAction(const QString& selector) { m_cell->setAction(selector); }
    // Transparent: the cell draws only its interior.
    void setTransparent(bool transparent) { m_transparent = transparent; }

    bool acceptsDroppedImages() const { return m_acceptsDroppedImages; }
    // Registers for file-name drags, or unregisters, when the value changes.
    void setAcceptsDroppedImages(bool accepts);
    DraggingState draggingState() const { return m_draggingState; }
    // Whether the path names an image file: by its extension (the formats Qt reads), else by its
    // Finder file type.
    static bool isImageFile(const QString& path);

    void drawRect(const QRectF& dirtyRect, AppKit::GraphicsContext& context) override;

protected:
    // A double-click lets the cell track; any other press goes on to the parent.
    void mouseDown(const AppKit::Event& event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    std::shared_ptr<PopUpMatrixButtonCell> m_cell;
    DraggingState m_draggingState = NoDrag;
    bool m_acceptsDroppedImages = false;
    bool m_transparent = false;
};
