#pragma once
// loop::CGroup: the core peer of a group, a row holding an ordered list of rows (counted). Only
// old documents make groups. Not thread-safe: main thread, or the model's lock.

#include "CRow.h"

#include <cstdint>
#include <vector>

namespace loop
{

class CGroup : public CRow
{
public:
    // Name "" (groups read from archives).
    CGroup();
    explicit CGroup(const rurize::CStringRef& name);
    ~CGroup() noexcept(false) override;

    std::uint32_t numberOfRows() const noexcept { return std::uint32_t(m_rows.size()); }
    // Empty when index is not below the count.
    CRowRef rowAtIndex(std::uint32_t index) const;
    // By identity; the count when absent.
    std::uint32_t indexOfRow(const CRow* row) const noexcept;
    // At index, or at the end beyond the count; the row takes the group's model.
    void insertRow(const CRowRef& row, std::uint32_t index);
    // Clears the row's model and answers the index it had; a row not in the group changes
    // nothing and answers the count.
    std::uint32_t removeRow(const CRow* row);

private:
    std::vector<CRowRef> m_rows;
};

using CGroupRef = rurize::CSharedObjectRef<CGroup, CRow>;

} // namespace loop
