/*
 * Keeps a list of named colours with a text filter, a selection, paging and permission to add or
 * remove. The filter's result is a list of positions in the full list, in rising order, and
 * whatever changes the names or the filter must call refilter to rebuild it. The selection is a
 * position in the full list, not among the filtered rows, so it holds while the filter changes.
 */
#include <AppKit/ColorNameList.h>

#include <algorithm>

namespace AppKit
{

// The selection stays at the same position, whatever colour is there now, and is dropped if the
// new list is too short for it.
void ColorNameList::setColors(std::vector<std::pair<QString, QColor>> colors)
{
    m_colors = std::move(colors);
    if (m_selected >= count())
        m_selected = NotFound;
    refilter();
}

// Zero means no match, a hit inside the name gives less than 1, one at its start more than 1, and
// the whole name 2. For the text "red", "Dark Red" gives 3/8 = 0.375, "Redwood" 1 + 3/7 or about
// 1.43, and "Red" 2. Case is ignored. An empty name cannot reach the division, since a non-empty
// text is not found in it.
double ColorNameList::matchQuality(const QString& name, const QString& text)
{
    if (text.isEmpty())
        return 2.0;
    const qsizetype at = name.indexOf(text, 0, Qt::CaseInsensitive);
    if (at < 0)
        return 0.0;
    const double share = double(text.size()) / double(name.size());
    if (at == 0)
        return text.size() == name.size() ? 2.0 : 1.0 + share;
    return share;
}

void ColorNameList::setFilterText(const QString& text)
{
    m_filter = text;
    refilter();
}

void ColorNameList::refilter()
{
    m_filtered.clear();
    for (qsizetype i = 0; i < count(); ++i)
        if (matchQuality(m_colors[std::size_t(i)].first, m_filter) > 0)
            m_filtered.push_back(i);
}

qsizetype ColorNameList::countFiltered(bool filtered) const
{
    return filtered ? qsizetype(m_filtered.size()) : count();
}

qsizetype ColorNameList::filteredIndexForActualIndex(qsizetype actual) const
{
    // The binary search needs the rising order that refilter produces.
    const auto found = std::lower_bound(m_filtered.begin(), m_filtered.end(), actual);
    return found != m_filtered.end() && *found == actual ? qsizetype(found - m_filtered.begin()) : NotFound;
}

qsizetype ColorNameList::actualIndexForFilteredIndex(qsizetype filtered) const
{
    return filtered >= 0 && filtered < qsizetype(m_filtered.size()) ? m_filtered[std::size_t(filtered)]
                                                                    : NotFound;
}

QColor ColorNameList::colorAtIndex(qsizetype index, bool filtered) const
{
    if (filtered)
        index
            = index >= 0 && index < qsizetype(m_filtered.size()) ? m_filtered[std::size_t(index)] : NotFound;
    return index >= 0 && index < count() ? m_colors[std::size_t(index)].second : QColor();
}

QString ColorNameList::nameAtIndex(qsizetype index, bool filtered) const
{
    if (filtered)
        index
            = index >= 0 && index < qsizetype(m_filtered.size()) ? m_filtered[std::size_t(index)] : NotFound;
    return index >= 0 && index < count() ? m_colors[std::size_t(index)].first : QString();
}

// The quality is measured against the current filter, so it is 0 when the selected colour is
// filtered out.
qsizetype ColorNameList::selectedIndexAndQuality(double* quality) const
{
    if (quality)
        *quality = m_selected == NotFound ? 0.0 : matchQuality(nameAtIndex(m_selected, false), m_filter);
    return m_selected;
}

QString ColorNameList::selectedName() const
{
    return nameAtIndex(m_selected, false);
}

// Does not look for another colour with the same name; ColorNameListRenameSheet::errorForName does
// that before calling. An empty or unchanged name is ignored without a notification.
void ColorNameList::setSelectedName(const QString& name)
{
    if (m_selected < 0 || m_selected >= count() || name.isEmpty()
        || m_colors[std::size_t(m_selected)].first == name)
        return;
    m_colors[std::size_t(m_selected)].first = name;
    refilter();
    if (didChangeValueForKey)
        didChangeValueForKey(QStringLiteral("colors"));
}

int ColorNameList::pageCount() const
{
    // Rounds up, so 21 colours at 10 rows make 3 pages and an empty list makes none. The rows per
    // page must not be 0.
    return int((count() + m_rowsPerPage - 1) / m_rowsPerPage);
}

ColorNameList::PageInfo ColorNameList::_infoForPage(int page) const
{
    if (page < 0 || page >= pageCount())
        return {};
    // Pages count from 0 and the last index is inclusive. With 21 colours at 10 rows, page 0 is 0
    // to 9 with middle 4, and page 2 is just 20.
    const qsizetype first = qsizetype(page) * m_rowsPerPage;
    const qsizetype last = std::min(count(), first + m_rowsPerPage) - 1;
    return { first, last, first + (last - first) / 2 };
}

void ColorNameList::setAddColorAllowed(bool allowed)
{
    m_addAllowed = allowed;
    if (didChangeValueForKey)
        didChangeValueForKey(QStringLiteral("addColorAllowed"));
}

void ColorNameList::setRemoveColorAllowed(bool allowed)
{
    m_removeAllowed = allowed;
    if (didChangeValueForKey)
        didChangeValueForKey(QStringLiteral("removeColorAllowed"));
}

void ColorNameList::newColor(const QColor& color)
{
    if (!m_addAllowed)
        return;
    QString name = QStringLiteral("Color");
    // Tries "Color", then "Color 2", "Color 3" and so on until a name is free.
    for (int n = 2;
         std::any_of(m_colors.begin(), m_colors.end(), [&](const auto& c) { return c.first == name; }); ++n)
        name = QStringLiteral("Color %1").arg(n);
    // The new colour goes right after the selected one, or to the end if none is selected, and
    // becomes the selection.
    const qsizetype at = m_selected == NotFound ? count() : m_selected + 1;
    m_colors.insert(m_colors.begin() + at, { name, color });
    m_selected = at;
    refilter();
}

void ColorNameList::removeColor()
{
    if (!m_removeAllowed || m_selected < 0 || m_selected >= count())
        return;
    m_colors.erase(m_colors.begin() + m_selected);
    // The selection stays at its position, so the following colour takes it; after removing the
    // last colour it moves up by one.
    m_selected = count() == 0 ? NotFound : std::min(m_selected, count() - 1);
    refilter();
}

ColorNameListHost::~ColorNameListHost() = default;

} // namespace AppKit
