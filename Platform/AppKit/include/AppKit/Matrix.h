#pragma once
// A grid of cells: button matrices (one row, cells added side by side) and pop-up grids (rows and
// columns added and removed, cells made from a cell class, a radio selection). Cells lie row by
// row, each cellSize() large with intercellSpacing() between them, in flipped coordinates
// (row 0 at the top). Main thread only.

#include <AppKit/Cell.h>

#include <functional>
#include <memory>
#include <vector>

namespace AppKit
{

class Matrix
{
public:
    enum class Mode { Radio, Highlight, List, Track };
    using CellFactory = std::function<std::shared_ptr<Cell>()>;

    Matrix() = default;
    // A grid of rows × columns cells made by the factory.
    Matrix(Mode mode, CellFactory cellClass, int rows, int columns);
    virtual ~Matrix() = default;

    // Row-major, numberOfRows() × numberOfColumns() of them.
    std::vector<std::shared_ptr<Cell>>& cells() { return m_cells; }
    const std::vector<std::shared_ptr<Cell>>& cells() const { return m_cells; }
    // Appends a cell to a matrix of one row.
    void addCell(std::shared_ptr<Cell> cell);

    Mode mode() const { return m_mode; }
    void setMode(Mode mode) { m_mode = mode; }
    void setCellClass(CellFactory cellClass) { m_cellClass = std::move(cellClass); }

    int numberOfRows() const { return m_rows; }
    int numberOfColumns() const { return m_columns; }
    // New cells come from the cell class; a matrix without columns (rows) gains one row of none
    // (a column of none). Removing a row or column out of range does nothing.
    void addRow();
    void addColumn();
    void removeRow(int row);
    void removeColumn(int column);
    // Null outside the grid.
    std::shared_ptr<Cell> cellAtRowColumn(int row, int column) const;

    QSizeF cellSize() const { return m_cellSize; }
    virtual void setCellSize(QSizeF size) { m_cellSize = size; }
    QSizeF intercellSpacing() const { return m_intercellSpacing; }
    void setIntercellSpacing(QSizeF spacing) { m_intercellSpacing = spacing; }
    QRectF cellFrameAtRowColumn(int row, int column) const;
    // The cell under point; false (row and column -1) between cells or outside.
    bool getRowColumnForPoint(QPointF point, int* row, int* column) const;
    // The size the cells need: every cell and the spacing between them.
    QSizeF sizeForCells() const;

    // Radio mode: the cell alone is selected (and highlighted); -1 selects none.
    void selectCellAtRowColumn(int row, int column);
    void deselectAllCells();
    int selectedRow() const { return m_selectedRow; }
    int selectedColumn() const { return m_selectedColumn; }
    std::shared_ptr<Cell> selectedCell() const { return cellAtRowColumn(m_selectedRow, m_selectedColumn); }

private:
    std::shared_ptr<Cell> makeCell() const;

    std::vector<std::shared_ptr<Cell>> m_cells;
    Mode m_mode = Mode::Radio;
    CellFactory m_cellClass;
    int m_rows = 0;
    int m_columns = 0;
    QSizeF m_cellSize { 100, 17 };
    QSizeF m_intercellSpacing { 1, 1 };
    int m_selectedRow = -1;
    int m_selectedColumn = -1;
};

} // namespace AppKit
