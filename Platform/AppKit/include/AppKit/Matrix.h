#pragma once
// A row of cells shown side by side (button matrices). Main thread only.

#include <AppKit/Cell.h>

#include <memory>
#include <vector>

namespace AppKit
{

class Matrix
{
public:
    std::vector<std::shared_ptr<Cell>>& cells() { return m_cells; }
    const std::vector<std::shared_ptr<Cell>>& cells() const { return m_cells; }
    void addCell(std::shared_ptr<Cell> cell) { m_cells.push_back(std::move(cell)); }

private:
    std::vector<std::shared_ptr<Cell>> m_cells;
};

} // namespace AppKit
