/*
 * Keeps rows in a counted, ordered list and links them to the group's model as they come and go.
 * Lookups and removal go by identity, with the row count standing for absence.
 */
#include "CGroup.h"

#include <algorithm>

namespace loop
{

CGroup::CGroup()
    : CGroup(rurize::CStringRef(new rurize::CString(kCFStringEncodingUTF8)))
{
}

CGroup::CGroup(const rurize::CStringRef& name)
    : CRow(name, kMixerObjectRow)
{
}

CGroup::~CGroup() noexcept(false) = default;

CRowRef CGroup::rowAtIndex(std::uint32_t index) const
{
    return index < m_rows.size() ? m_rows[index] : CRowRef();
}

std::uint32_t CGroup::indexOfRow(const CRow* row) const noexcept
{
    const auto found
        = std::find_if(m_rows.begin(), m_rows.end(), [&](const CRowRef& held) { return held.get() == row; });
    return std::uint32_t(found - m_rows.begin());
}

void CGroup::insertRow(const CRowRef& row, std::uint32_t index)
{
    if (!row)
        rurize::CSharedObjectRefBase::throwNullReference();
    // The iterator is offset only for an index below the size; with 2 rows, index 5 appends.
    m_rows.insert(index >= m_rows.size() ? m_rows.end() : m_rows.begin() + index, row);
    row->setModel(CLoopModelRef(model()));
}

std::uint32_t CGroup::removeRow(const CRow* row)
{
    const std::uint32_t index = indexOfRow(row);
    if (index >= numberOfRows())
        return index;
    // Holds the row until return, so a last release happens after the erase.
    const CRowRef removed = m_rows[index];
    removed->setModel(CLoopModelRef());
    m_rows.erase(m_rows.begin() + index);
    return index;
}

} // namespace loop
