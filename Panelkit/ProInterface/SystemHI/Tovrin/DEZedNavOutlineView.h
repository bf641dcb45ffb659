#pragma once
// The navigation view's outlines: the list mode's file outline, one column per file property
// over the property model, and the sidebar of places drawn in the source-list style. NSNavOutlineView
// is the plain outline with its table columns; DEZedNavOutlineView gives it the professional
// colours, highlight, disclosure facets and cell frames. Main thread only.

#include <Tessakit/DEZedTableColumn.h>
#include <Tessakit/DEZedThemeFacet.h>

#include <QColor>
#include <QDateTime>
#include <QHash>
#include <QSortFilterProxyModel>
#include <QTreeView>
#include <QVariantMap>

#include <array>
#include <memory>
#include <vector>

// The file properties the list can show; a column's identifier is its property name.
inline const QString NSNavDisplayNameFileProperty = QStringLiteral("NSNavDisplayNameFileProperty");
inline const QString NSNavModDateFileProperty = QStringLiteral("NSNavModDateFileProperty");
inline const QString NSNavCreationDateFileProperty = QStringLiteral("NSNavCreationDateFileProperty");
inline const QString NSNavPhysicalSizeFileProperty = QStringLiteral("NSNavPhysicalSizeFileProperty");

// A column's title for a property ("Name", "Date Modified", "Date Created", "Size"); the name
// itself for a property of no known kind.
QString _NSNavColumnAttributedTitleForProperty(const QString& property);

// What the list shows of one file, read with statx: physical size is blocks × 512; the creation
// date is invalid where the file system keeps none.
struct NSNavFileProperties {
    bool valid = false;
    qint64 physicalSize = 0;
    QDateTime modificationDate;
    QDateTime creationDate;
    static NSNavFileProperties read(const QString& path);
};

// The listing with one column per displayed property, over the data source's model. Columns
// past the displayed properties are empty; the view hides them. UserRole gives a property's raw
// value (bytes, a date), the display role its text. Values are read once per file until the
// listing changes.
class NSNavPropertyModel : public QSortFilterProxyModel
{
public:
    static constexpr int RawValueRole = Qt::UserRole + 1;
    static constexpr int kColumnCount = 4;

    explicit NSNavPropertyModel(QObject* parent = nullptr);
    void setSourceModel(QAbstractItemModel* model) override;

    struct Column {
        QString property;
        QString title;
        Qt::Alignment headerAlignment;
        Qt::Alignment valueAlignment;
    };
    void setColumns(std::vector<Column> columns);
    const std::vector<Column>& columns() const { return m_columns; }
    // The property of a column; empty past the displayed ones.
    QString propertyOfColumn(int column) const;

    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    QString filePath(const QModelIndex& index) const;
    const NSNavFileProperties& propertiesOf(const QString& path) const;

protected:
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

private:
    std::vector<Column> m_columns;
    mutable QHash<QString, NSNavFileProperties> m_cache;
};

// A disclosure triangle's cell: the theme facet it draws from.
class NSNavDisclosureCell
{
public:
    void _setThemeImageSource(std::shared_ptr<DEZedThemeFacet> facet) { m_facet = std::move(facet); }
    const std::shared_ptr<DEZedThemeFacet>& themeImageSource() const { return m_facet; }

private:
    std::shared_ptr<DEZedThemeFacet> m_facet;
};

class NSNavOutlineView : public QTreeView
{
public:
    explicit NSNavOutlineView(QWidget* parent = nullptr);

    // The columns, first first; the outline column carries the disclosure triangles.
    const std::vector<std::shared_ptr<DEZedTableColumn>>& tableColumns() const { return m_columns; }
    int numberOfColumns() const { return int(m_columns.size()); }
    void addTableColumn(std::shared_ptr<DEZedTableColumn> column);
    void removeTableColumn(const std::shared_ptr<DEZedTableColumn>& column);
    const std::shared_ptr<DEZedTableColumn>& outlineTableColumn() const { return m_outlineColumn; }
    void setOutlineTableColumn(std::shared_ptr<DEZedTableColumn> column);
    std::shared_ptr<DEZedTableColumn> tableColumnWithIdentifier(const QString& identifier) const;
    // Lays the header out from the columns: sections, widths, titles, alignments, the outline
    // column. Views over a property model also give it the columns.
    void tile();
    // The order shown: the header's sort column by its identifier.
    std::vector<DEZedSortDescriptor> sortDescriptors() const;
    void setSortDescriptors(const std::vector<DEZedSortDescriptor>& descriptors);

    // The source-list style is style 1; any other style is the plain one.
    virtual void setSelectionHighlightStyle(int style);
    int selectionHighlightStyle() const { return m_highlightStyle; }
    bool _usesSourceListColors() const { return m_highlightStyle == 1; }
    bool _hasSelectedColumn() const { return false; }
    bool isRowSelected(int row) const;
    // The row's rectangle across the view, in viewport coordinates.
    virtual QRectF rectOfRow(int row) const;
    double rowHeight() const;
    virtual QColor backgroundColor() const { return palette().color(QPalette::Base); }
    // The platform's geometry of a cell, of the disclosure triangle, and of a row's label.
    virtual QRectF frameOfCellAtColumn(int column, int row) const;
    virtual QRectF frameOfOutlineCellAtRow(int row) const;
    virtual QRectF labelRectOfRow(int row) const;
    QModelIndex indexOfRow(int row) const;
    int rowOfIndex(const QModelIndex& index) const;
    // The two disclosure cells (collapsed and expanded).
    std::array<NSNavDisclosureCell, 2>& disclosureCells() { return m_disclosure; }
    // Sets the disclosure images of a row before it is drawn.
    virtual void _setOutlineImagesForRow(int row) { (void)row; }

protected:
    void drawRow(
        QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void drawBranches(QPainter* painter, const QRect& rect, const QModelIndex& index) const override;
    void paintEvent(QPaintEvent* event) override;
    // Fills a selected row's highlight before the row is drawn.
    virtual void _highlightRow(QPainter& painter, int row, const QRectF& clipRect) const;
    // The platform's source-list highlight: a gradient from start to end over a backing line.
    void _drawSourceListHighlightInRect(QPainter& painter, const QRectF& rect, bool isButtedUpRow) const;
    virtual void _getSourceListColorFor(int kind, QColor* start, QColor* end, QColor* bottom) const;
    virtual QColor _highlightColorForCell(const void* cell) const;

private:
    std::vector<std::shared_ptr<DEZedTableColumn>> m_columns;
    std::shared_ptr<DEZedTableColumn> m_outlineColumn;
    std::array<NSNavDisclosureCell, 2> m_disclosure;
    int m_highlightStyle = 0;
    bool m_tiling = false;
};

class DEZedNavOutlineView : public NSNavOutlineView
{
public:
    explicit DEZedNavOutlineView(QWidget* parent = nullptr);

    void setSelectionHighlightStyle(int style) override;
    QColor backgroundColor() const override;
    bool _hasSourceListBackground() const { return _usesSourceListColors(); }
    bool _manuallyDrawSourceListHighlight() const { return true; }
    double _sourceListGroupRowBottomSpacing() const { return 0.0; }
    static QColor _sourceListGroupTitleTextColor();
    static QColor _sourceListInactiveGroupTitleTextColor();
    // A copy of the attributes; highlighted, with the title shadow and colour.
    QVariantMap _groupCellAttributesWithDefaults(const QVariantMap& defaults, bool highlighted) const;
    void _getSourceListColorFor(int kind, QColor* start, QColor* end, QColor* bottom) const override;
    QColor _highlightColorForCell(const void* cell) const override;
    bool _needsAquaMetricsDisclosureTriangles() const;

    // x − 6 and 2 wider in a look without the large size; else unchanged.
    static QRectF _adjustedCellFrame(const QRectF& frame);
    QRectF frameOfCellAtColumn(int column, int row) const override;
    QRectF frameOfOutlineCellAtRow(int row) const override;
    QRectF labelRectOfRow(int row) const override;
    void _setOutlineImagesForRow(int row) override;
    // Public for drawing checks (printing among them).
    void _highlightRow(QPainter& painter, int row, const QRectF& clipRect) const override;
};

// The keys of text attributes, as the professional cells give them: a shadow is a map of
// "offset" (QPointF), "blurRadius" and "color"; a paragraph style of "lineBreakMode" and
// "alignment" (the platform's numbers: 5 truncates in the middle; 1 right, 4 natural).
inline const QString NSShadowAttributeName = QStringLiteral("shadow");
inline const QString NSForegroundColorAttributeName = QStringLiteral("color");
inline const QString NSFontAttributeName = QStringLiteral("font");
inline const QString NSParagraphStyleAttributeName = QStringLiteral("paragraphStyle");
