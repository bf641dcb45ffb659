#pragma once
// A column of a professional table or outline: its identifier, widths, header, data cell and the
// sort order a click on its header asks for. The view that holds it lays it out. Main thread only.

#include <AppKit/Cell.h>

#include <QString>

#include <memory>

// A sort order by one key: the key is a column's identifier.
struct DEZedSortDescriptor {
    QString key;
    bool ascending = true;
    bool operator==(const DEZedSortDescriptor&) const = default;
};

// What the header of a column shows.
struct DEZedTableHeaderCell {
    QString title;
    Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter;
    bool wraps = true;
    void setWraps(bool wrap) { wraps = wrap; }
};

class DEZedTableColumn
{
public:
    static std::shared_ptr<DEZedTableColumn> initWithIdentifier(const QString& identifier)
    {
        return std::shared_ptr<DEZedTableColumn>(new DEZedTableColumn(identifier));
    }

    const QString& identifier() const { return m_identifier; }
    // Widths in points; the width never goes below the minimum.
    double width() const { return m_width; }
    void setWidth(double width) { m_width = width < m_minWidth ? m_minWidth : width; }
    double minWidth() const { return m_minWidth; }
    void setMinWidth(double width)
    {
        m_minWidth = width;
        if (m_width < width)
            m_width = width;
    }
    // Shared cells are shared: the column does not copy its data cell.
    const std::shared_ptr<AppKit::Cell>& dataCell() const { return m_dataCell; }
    void setDataCell(std::shared_ptr<AppKit::Cell> cell) { m_dataCell = std::move(cell); }
    DEZedTableHeaderCell& headerCell() { return m_header; }
    const DEZedTableHeaderCell& headerCell() const { return m_header; }
    // The alignment of the values (the data cell's, when it has one of its own).
    Qt::Alignment dataAlignment() const { return m_dataAlignment; }
    void setDataAlignment(Qt::Alignment alignment) { m_dataAlignment = alignment; }
    const DEZedSortDescriptor& sortDescriptorPrototype() const { return m_sort; }
    void setSortDescriptorPrototype(const DEZedSortDescriptor& sort) { m_sort = sort; }

private:
    explicit DEZedTableColumn(const QString& identifier)
        : m_identifier(identifier)
        , m_dataCell(std::make_shared<AppKit::TextFieldCell>())
    {
    }

    QString m_identifier;
    double m_width = 100;
    double m_minWidth = 10;
    std::shared_ptr<AppKit::Cell> m_dataCell;
    DEZedTableHeaderCell m_header;
    Qt::Alignment m_dataAlignment = Qt::AlignLeft | Qt::AlignVCenter;
    DEZedSortDescriptor m_sort;
};
