/*
 * Lays out cells in a grid kept as one row-major vector, with the cell at (row, column) stored at
 * row * m_columns + column. Adding or removing rows and columns edits that vector and the two
 * counts together, and every lookup relies on them agreeing. Selection is held as a row and
 * column, both -1 when nothing is selected, and removals move it along with its cell.
 */
#include <AppKit/Matrix.h>

#include <cmath>

namespace AppKit
{

Matrix::Matrix(Mode mode, CellFactory cellClass, int rows, int columns)
    : m_mode(mode)
    , m_cellClass(std::move(cellClass))
{
    for (int r = 0; r < rows; ++r)
        addRow();
    // Each column added here puts one new cell in every row, so 2 rows and 3 columns take three
    // passes of two cells.
    while (m_columns < columns)
        addColumn();
}

std::shared_ptr<Cell> Matrix::makeCell() const
{
    return m_cellClass ? m_cellClass() : std::make_shared<Cell>();
}

void Matrix::addCell(std::shared_ptr<Cell> cell)
{
    if (m_rows == 0)
        m_rows = 1;
    m_cells.push_back(std::move(cell));
    m_columns = int(m_cells.size());
}

void Matrix::addRow()
{
    for (int c = 0; c < m_columns; ++c)
        m_cells.push_back(makeCell());
    ++m_rows;
}

void Matrix::addColumn()
{
    if (m_rows == 0)
        m_rows = 1;
    // Each row's new cell belongs at that row's end, inside the vector, so the grid is rebuilt.
    // Two rows "a b" and "c d" become a b x c d y.
    std::vector<std::shared_ptr<Cell>> grown;
    grown.reserve(std::size_t(m_rows) * std::size_t(m_columns + 1));
    for (int r = 0; r < m_rows; ++r) {
        for (int c = 0; c < m_columns; ++c)
            grown.push_back(m_cells[std::size_t(r * m_columns + c)]);
        grown.push_back(makeCell());
    }
    m_cells = std::move(grown);
    ++m_columns;
}

void Matrix::removeRow(int row)
{
    if (row < 0 || row >= m_rows)
        return;
    const auto first = m_cells.begin() + std::ptrdiff_t(row) * m_columns;
    m_cells.erase(first, first + m_columns);
    --m_rows;
    // The selection goes with its row. A selection further down moves up by one, so it still names
    // the same cell.
    if (m_selectedRow == row)
        m_selectedRow = m_selectedColumn = -1;
    else if (m_selectedRow > row)
        --m_selectedRow;
}

void Matrix::removeColumn(int column)
{
    if (column < 0 || column >= m_columns)
        return;
    // Going from the last row up keeps the earlier offsets valid: with 2 rows of 3, removing
    // column 1 erases index 4, then index 1. m_columns must keep the old width until the loop is
    // done.
    for (int r = m_rows - 1; r >= 0; --r)
        m_cells.erase(m_cells.begin() + std::ptrdiff_t(r) * m_columns + column);
    --m_columns;
    if (m_selectedColumn == column)
        m_selectedRow = m_selectedColumn = -1;
    else if (m_selectedColumn > column)
        --m_selectedColumn;
    if (m_columns == 0)
        m_rows = 0;
}

std::shared_ptr<Cell> Matrix::cellAtRowColumn(int row, int column) const
{
    if (row < 0 || column < 0 || row >= m_rows || column >= m_columns)
        return nullptr;
    return m_cells[std::size_t(row * m_columns + column)];
}

QRectF Matrix::cellFrameAtRowColumn(int row, int column) const
{
    return QRectF(column * (m_cellSize.width() + m_intercellSpacing.width()),
        row * (m_cellSize.height() + m_intercellSpacing.height()), m_cellSize.width(), m_cellSize.height());
}

bool Matrix::getRowColumnForPoint(QPointF point, int* row, int* column) const
{
    const double stepX = m_cellSize.width() + m_intercellSpacing.width();
    const double stepY = m_cellSize.height() + m_intercellSpacing.height();
    int r = -1, c = -1;
    if (stepX > 0 && stepY > 0 && point.x() >= 0 && point.y() >= 0) {
        const int cc = int(std::floor(point.x() / stepX));
        const int rr = int(std::floor(point.y() / stepY));
        // A step covers a cell and the gap after it, so the frame test rejects points in the gap.
        // With cells 10 wide and spacing 2, x = 11 gives column 0 but hits nothing.
        if (rr < m_rows && cc < m_columns && cellFrameAtRowColumn(rr, cc).contains(point)) {
            r = rr;
            c = cc;
        }
    }
    // Either pointer may be null. On a miss both results are -1.
    if (row)
        *row = r;
    if (column)
        *column = c;
    return r >= 0;
}

QSizeF Matrix::sizeForCells() const
{
    auto extent = [](int count, double size, double spacing) {
        // Spacing counts only between cells: 3 cells of 10 with spacing 2 take 34.
        return count > 0 ? count * size + (count - 1) * spacing : 0.0;
    };
    return { extent(m_columns, m_cellSize.width(), m_intercellSpacing.width()),
        extent(m_rows, m_cellSize.height(), m_intercellSpacing.height()) };
}

void Matrix::selectCellAtRowColumn(int row, int column)
{
    // Radio mode clears every highlight first, even if the new position turns out to be outside
    // the grid. In other modes earlier highlights stay, and the selected position is just the
    // latest one.
    if (m_mode == Mode::Radio) {
        for (const auto& cell : m_cells)
            if (cell)
                cell->setHighlighted(false);
    }
    const auto cell = cellAtRowColumn(row, column);
    if (!cell) {
        m_selectedRow = m_selectedColumn = -1;
        return;
    }
    cell->setHighlighted(true);
    m_selectedRow = row;
    m_selectedColumn = column;
}

void Matrix::deselectAllCells()
{
    for (const auto& cell : m_cells)
        if (cell)
            cell->setHighlighted(false);
    m_selectedRow = m_selectedColumn = -1;
}

} // namespace AppKit
