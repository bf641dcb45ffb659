#pragma once
// The rows of the file list: the platform's browser and list cells as the navigation code
// loads them (node, states, label), and the professional cells that redraw a row with the
// professional fonts, colours and cell drawing. Main thread only.

#include "DEZedNavDataSource.h"

#include <Tessakit/DEZedBrowser.h>

#include <QBrush>
#include <QPointer>
#include <QStyledItemDelegate>

#include <memory>

class QPainter;

// Bit 28 of the platform cell's private flags: the title's label area is filled.
inline constexpr unsigned kNSNavBrowserCellFillsLabelArea = 0x10000000;

// The platform's browser cell: what the navigation code sets from a node.
class NSNavBrowserCell : public DEZedBrowserCell
{
public:
    const NSNavNodeRef& node() const { return m_node; }
    void setNode(NSNavNodeRef node) { m_node = std::move(node); }
    bool isFauxDisabled() const { return m_fauxDisabled; }
    void setFauxDisabled(bool faux) { m_fauxDisabled = faux; }
    bool isDirectory() const { return m_directory; }
    void setDirectory(bool directory) { m_directory = directory; }
    bool isPreview() const { return m_preview; }
    void setPreview(bool preview) { m_preview = preview; }
    bool hasNodeLabel() const { return m_label.style() != Qt::NoBrush; }
    const QBrush& nodeLabel() const { return m_label; }
    void setNodeLabel(const QBrush& label) { m_label = label; }
    unsigned _nbcFlags() const { return m_nbcFlags; }
    void _setNbcFlags(unsigned flags) { m_nbcFlags = flags; }

    // A preview shows the node's facts; every other row draws its icon, label and title.
    void drawInteriorWithFrame(QPainter& painter, const QRectF& frame, QWidget* view) override;
    virtual void drawNormalInteriorWithFrame(QPainter& painter, const QRectF& frame, QWidget* view);
    virtual void drawPreviewInteriorWithFrame(QPainter& painter, const QRectF& frame, QWidget* view);
    QSizeF cellSizeForBounds(const QRectF& bounds) const override;

    // The preview's buttons; null where this cell has none (only previews have them).
    virtual std::shared_ptr<AppKit::Cell> getInfoButtonCell();
    virtual std::shared_ptr<AppKit::Cell> logonButtonCell();
    void setPreviewButtonCells(std::shared_ptr<AppKit::Cell> getInfo, std::shared_ptr<AppKit::Cell> logon)
    {
        m_getInfo = std::move(getInfo);
        m_logon = std::move(logon);
    }

    // The title and, in the browser, the branch arrow.
    virtual void _drawBrowserCellInteriorWithFrame(QPainter& painter, const QRectF& frame, QWidget* view);
    // What kind of cell this is, by the platform's class name.
    virtual bool isOutlineCell() const { return false; }

private:
    NSNavNodeRef m_node;
    QBrush m_label { Qt::NoBrush };
    std::shared_ptr<AppKit::Cell> m_getInfo;
    std::shared_ptr<AppKit::Cell> m_logon;
    unsigned m_nbcFlags = 0;
    bool m_fauxDisabled = false;
    bool m_directory = false;
    bool m_preview = false;
};

// The platform's cell of the list's name column.
class NSNavOutlineCell : public NSNavBrowserCell
{
public:
    bool isOutlineCell() const override { return true; }
};

// The platform's cell of the list's date columns: a text cell with centring flags.
class NSNavOutlineDateCell : public DEZedBrowserCell
{
public:
    // Masks of the private cell flags.
    static constexpr unsigned kCentersHorizontally = 0x80;
    static constexpr unsigned kCentersVertically = 0x40;
    unsigned _cFlags() const { return m_cFlags; }
    void _setCFlags(unsigned flags) { m_cFlags = flags; }

    // The text's room: the bounds less the title inset at each side.
    virtual QRectF drawingRectForBounds(const QRectF& bounds) const;
    // The text's size centred in bounds along the flagged axes.
    QRectF _centerInnerBounds(const QRectF& bounds) const;
    // The text only, in the frame given, truncated as the line break mode says.
    void drawInteriorWithFrame(QPainter& painter, const QRectF& frame, QWidget* view) override;
    // 1 (dark) while highlighted, else 0 (light).
    virtual int interiorBackgroundStyle() const { return isHighlighted() ? 1 : 0; }
    // The width its text needs.
    double minimumWidth() const;

private:
    unsigned m_cFlags = 0;
};

// How a row is drawn, for the browser and the list.
struct DEZedNavRowMetrics {
    QSizeF iconSize { 16, 16 };
    double iconBorderInset = 4.0;
};

class DEZedNavBrowserCell : public NSNavBrowserCell
{
public:
    DEZedNavBrowserCell();

    // Gives any cell the look of a file row: the list font, truncated in the middle.
    static void recastCell(DEZedBrowserCell& cell);
    QColor highlightColorInView(QWidget* view) const override;
    QVariantMap _textAttributes() const { return proTextAttributes(); }
    QLineEdit* setUpFieldEditorAttributes(QLineEdit* editor) const
    {
        return setUpProFieldEditorAttributes(editor);
    }
    QSizeF cellSizeForBounds(const QRectF& bounds) const override;
    static QSizeF _iconSize() { return { 16, 16 }; }
    static double _iconBorderInset() { return 4.0; }
    QSizeF labelSizeForBounds(const QRectF& bounds) const { return bounds.size(); }

    void drawNormalInteriorWithFrame(QPainter& painter, const QRectF& frame, QWidget* view) override;
    void drawPreviewInteriorWithFrame(QPainter& painter, const QRectF& frame, QWidget* view) override;
    static void _drawNormalInteriorOfCell(
        NSNavBrowserCell& cell, QPainter& painter, const QRectF& frame, QWidget* view);
    // The row drawing (the outline's when forOutline); the metrics are the receiving class's.
    static void _drawNormalInteriorOfCell(NSNavBrowserCell& cell, QPainter& painter, const QRectF& frame,
        QWidget* view, bool forOutline, const DEZedNavRowMetrics& metrics = {});
    void _drawBrowserCellInteriorWithFrame(QPainter& painter, const QRectF& frame, QWidget* view) override;

    std::shared_ptr<AppKit::Cell> getInfoButtonCell() override;
    std::shared_ptr<AppKit::Cell> logonButtonCell() override;
};

class DEZedNavOutlineCell : public NSNavOutlineCell
{
public:
    DEZedNavOutlineCell();
    int backgroundStyle() const { return 0; }
    int interiorBackgroundStyle() const { return 0; }
    QSizeF cellSizeForBounds(const QRectF& bounds) const override;
    void drawNormalInteriorWithFrame(QPainter& painter, const QRectF& frame, QWidget* view) override;
    void _drawBrowserCellInteriorWithFrame(QPainter& painter, const QRectF& frame, QWidget* view) override;
};

class DEZedNavOutlineDateCell : public NSNavOutlineDateCell
{
public:
    DEZedNavOutlineDateCell();
    QRectF drawingRectForBounds(const QRectF& bounds) const override;
    void drawInteriorWithFrame(QPainter& painter, const QRectF& frame, QWidget* view) override;
    int interiorBackgroundStyle() const override;
};

// An item delegate of the navigation lists that gives every row one height (0: its own).
class NSNavRowDelegate : public QStyledItemDelegate
{
public:
    NSNavRowDelegate(int rowHeight, QObject* parent);
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    int rowHeight() const { return m_rowHeight; }
    void setRowHeight(int height) { m_rowHeight = height; }

private:
    int m_rowHeight;
};

// The list mode's row drawing: the name column through the list delegate's shared name cell,
// the date columns through its shared date cell, the others as Qt draws them.
class DEZedNavOutlineRowDelegate : public NSNavRowDelegate
{
public:
    DEZedNavOutlineRowDelegate(DEZedNavOutlineDelegate& delegate, QObject* parent);
    // The list delegate's row height, whatever the row.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void paint(
        QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    DEZedNavOutlineDelegate* m_delegate; // the data source's; outlives the view's use of it
};

// The single-line label colour behind a row's title.
void _NSNavDrawSingleLineLabelColor(QPainter& painter, const QBrush& label, bool selected, bool flipped,
    bool enabled, const QRectF& frame, const QRectF& rect);
