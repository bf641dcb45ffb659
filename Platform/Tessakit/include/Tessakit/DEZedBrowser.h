#pragma once
// The professional column browser: a column view whose columns (matrices) and row cells are of
// replaceable classes, so that a client draws every row with its own cell. Each column is a
// matrix; each row is drawn by a cell the browser loads for it. Main thread only.

#include <AppKit/Cell.h>
#include <AppKit/Event.h>

#include <QColumnView>
#include <QImage>
#include <QListView>
#include <QPointF>
#include <QVariantMap>

#include <functional>
#include <memory>

class QLineEdit;
class QMenu;
class QScrollBar;
class DEZedBrowser;

// A row of a browser column: title, branch arrow (a folder is not a leaf), image and states.
class DEZedBrowserCell : public AppKit::TextFieldCell
{
public:
    DEZedBrowserCell();

    bool isLeaf() const { return m_leaf; }
    virtual void setLeaf(bool leaf) { m_leaf = leaf; }
    // On (1) for a selected row.
    int state() const { return m_state; }
    void setState(int state) { m_state = state; }
    const QImage& image() const { return m_image; }
    void setImage(const QImage& image) { m_image = image; }
    // 5: truncate in the middle.
    int lineBreakMode() const { return m_lineBreakMode; }
    void setLineBreakMode(int mode) { m_lineBreakMode = mode; }
    // The browser whose matrix row this cell draws; not owned.
    DEZedBrowser* browser() const { return m_browser; }
    void setBrowser(DEZedBrowser* browser) { m_browser = browser; }
    int row() const { return m_row; }
    int column() const { return m_column; }
    void setRowAndColumn(int row, int column)
    {
        m_row = row;
        m_column = column;
    }

    // Where the title goes within bounds: right of the icon room, left of the branch arrow.
    virtual QRectF titleRectForBounds(const QRectF& bounds) const;
    virtual QSizeF cellSizeForBounds(const QRectF& bounds) const;
    virtual QColor highlightColorInView(QWidget* view) const;
    QColor highlightColorWithFrame(const QRectF&, QWidget* view) const { return highlightColorInView(view); }
    void drawWithFrame(QPainter& painter, const QRectF& frame, QWidget* view) override;
    void drawInteriorWithFrame(QPainter& painter, const QRectF& frame, QWidget* view) override;

    // The title's font and colour as the professional look draws them (keys "font", "color").
    QVariantMap proTextAttributes() const;
    // Gives the field editor the look of the title; answers it.
    QLineEdit* setUpProFieldEditorAttributes(QLineEdit* editor) const;
    bool usesLargeMetrics() const;

    // Text and, outside the list (drawBackground aside), the branch arrow of a non-leaf; the
    // text moved by textAdjustment.
    static void _drawInteriorOfCell(DEZedBrowserCell& cell, QPainter& painter, const QRectF& frame,
        QWidget* view, QPointF textAdjustment, bool drawBackground);
    static void _drawInteriorOfCell(
        DEZedBrowserCell& cell, QPainter& painter, const QRectF& frame, QWidget* view);
    // The highlight of a highlighted or selected row.
    static void _drawCellBackground(
        DEZedBrowserCell& cell, QPainter& painter, const QRectF& frame, QWidget* view);

    static constexpr double kArrowWidth = 12;

private:
    QImage m_image;
    DEZedBrowser* m_browser = nullptr;
    int m_row = -1;
    int m_column = -1;
    int m_state = 0;
    int m_lineBreakMode = 5;
    bool m_leaf = true;
};

// One column of the browser. Counts clicks itself (Qt stops at two) and hands presses to
// mouseDown as events.
class DEZedBrowserMatrix : public QListView
{
public:
    explicit DEZedBrowserMatrix(DEZedBrowser& browser);

    DEZedBrowser& browser() const { return m_browser; }
    // The column this matrix shows in its browser; -1 when it is not one of them.
    int column() const;
    // The row and column under a point of the viewport; false over empty space.
    bool _mouseHit(const QPointF& point, int* row, int* column) const;
    // A cell loaded for the row; null outside the rows.
    std::shared_ptr<DEZedBrowserCell> cellAtRow(int row, int column) const;
    // The browser and column of this matrix; false when the matrix is not in a browser.
    bool _getBrowser(DEZedBrowser** browser, int* column) const;

    // A press, as an event (its click count counted here). The plain one hands the Qt press on
    // to the list, when there is one (an event made by hand has none).
    virtual void mouseDown(const AppKit::Event& event);
    virtual QMenu* menuForEvent(const AppKit::Event& event);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    int countClick(const QMouseEvent& event);

    DEZedBrowser& m_browser;
    QMouseEvent* m_pendingPress = nullptr;
    qint64 m_lastPressMs = -1;
    QPointF m_lastPressPoint;
    int m_clickCount = 0;
};

// What a browser may answer for double clicks and menus of its matrices' cells.
class DEZedBrowserCellEvents
{
public:
    virtual ~DEZedBrowserCellEvents() = default;
    virtual void doubleClicked(const AppKit::Event& event, DEZedBrowserCell* cell) = 0;
    virtual QMenu* menuForEvent(const AppKit::Event& event, DEZedBrowserCell* cell) = 0;
};

// The browser's delegate: a marker the concrete delegates derive from; not owned.
class DEZedBrowserDelegate
{
public:
    virtual ~DEZedBrowserDelegate() = default;
};

class DEZedBrowser : public QColumnView
{
public:
    using CellClass = std::function<std::shared_ptr<DEZedBrowserCell>()>;
    using MatrixClass = std::function<DEZedBrowserMatrix*(DEZedBrowser&)>;
    enum ControlSize : int { RegularControlSize = 0, SmallControlSize = 1, MiniControlSize = 2 };

    explicit DEZedBrowser(QWidget* parent = nullptr);

    void setCellClass(CellClass cellClass);
    const CellClass& cellClass() const { return m_cellClass; }
    // Columns shown are made again with the new class.
    void setMatrixClass(MatrixClass matrixClass);
    const MatrixClass& matrixClass() const { return m_matrixClass; }

    virtual void setDelegate(DEZedBrowserDelegate* delegate) { m_delegate = delegate; }
    DEZedBrowserDelegate* delegate() const { return m_delegate; }

    // The scroll bar along the columns; its control size sets its thickness.
    QScrollBar* _horizontalScroller() const;
    void _setScrollerSize(int controlSize);
    int scrollerSize() const { return m_scrollerSize; }
    static int scrollerThicknessForControlSize(int controlSize);

    // Large metrics: the classic large look, unless set.
    bool usesLargeMetrics() const;
    void setUsesLargeMetrics(bool large) { m_largeMetrics = large ? 1 : 0; }
    // Whether the browser behaves as in the later release; NO in the base.
    virtual bool _useTalvenorBehavior() const { return false; }

    // Fills a cell for the row of index (title, states); subclasses add their own.
    virtual void loadCell(DEZedBrowserCell& cell, const QModelIndex& index) const;
    std::shared_ptr<DEZedBrowserCell> makeCell() const;
    // The model index of a row of a column shown; invalid outside them.
    QModelIndex indexForRow(qint64 row, qint64 column) const;
    // The matrices of the columns shown, first column first.
    QList<DEZedBrowserMatrix*> matrices() const;

protected:
    QAbstractItemView* createColumn(const QModelIndex& rootIndex) override;

private:
    CellClass m_cellClass;
    MatrixClass m_matrixClass;
    DEZedBrowserDelegate* m_delegate = nullptr;
    int m_scrollerSize = RegularControlSize;
    int m_largeMetrics = -1;
};

// The background style a cell's text is drawn for in the professional looks, from the one its
// platform class answers (0 light, 1 dark, 2 raised, 3 lowered): a light style over a dark
// control background is taken as dark, so that the text stays readable; others are kept.
int proInteriorBackgroundStyleFromSuperInteriorBackgroundStyle(int style);
