/*
 * Keeps distinct 32-bit values in one flat vector, so lookups are binary searches, while adding or
 * removing shifts the elements behind the position.
 */
#pragma once
// A sorted set of unsigned indices.

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace Foundation
{

class IndexSet
{
public:
    IndexSet() = default;
    IndexSet(std::initializer_list<std::uint32_t> indices)
    {
        for (std::uint32_t index : indices)
            addIndex(index);
    }

    void addIndex(std::uint32_t index)
    {
        // The first element not less than index: adding 5 to {2, 7} inserts before 7, and adding 7
        // again changes nothing.
        const auto at = std::lower_bound(m_indices.begin(), m_indices.end(), index);
        if (at == m_indices.end() || *at != index)
            m_indices.insert(at, index);
    }
    void removeIndex(std::uint32_t index)
    {
        const auto at = std::lower_bound(m_indices.begin(), m_indices.end(), index);
        // Without the equality test, removing an absent 5 from {2, 7} would erase 7.
        if (at != m_indices.end() && *at == index)
            m_indices.erase(at);
    }
    bool containsIndex(std::uint32_t index) const
    {
        return std::binary_search(m_indices.begin(), m_indices.end(), index);
    }
    std::size_t count() const noexcept { return m_indices.size(); }

    // Ascending.
    auto begin() const noexcept { return m_indices.begin(); }
    auto end() const noexcept { return m_indices.end(); }

private:
    // Strictly ascending, without duplicates; every binary search here relies on it.
    std::vector<std::uint32_t> m_indices;
};

} // namespace Foundation
