#pragma once
// What the name-list picker shows of a colour list: its named colours, filtered by typed text
// with a match quality, the selection, pages of rows and the add and remove permissions with
// their change notices. Indexes are actual (into the list) or filtered (into what the filter
// keeps). Main thread only.

#include <QColor>
#include <QString>

#include <functional>
#include <utility>
#include <vector>

namespace AppKit
{

class ColorNameList
{
public:
    // The answer for a count or an index that does not exist.
    static constexpr qsizetype NotFound = -1;

    // A page's colours: the first and last actual index, and the colour that stands for the page.
    struct PageInfo {
        qsizetype first = 0;
        qsizetype last = -1;
        qsizetype representative = 0;
    };

    void setColors(std::vector<std::pair<QString, QColor>> colors);
    qsizetype count() const { return qsizetype(m_colors.size()); }

    // How well name matches the typed text, case aside: 2 for the whole name, above 1 for its
    // start, up to 1 for its middle, 0 for none. Empty text matches every name wholly.
    static double matchQuality(const QString& name, const QString& text);
    void setFilterText(const QString& text);
    const QString& filterText() const { return m_filter; }
    // The colours the filter keeps (filtered), else all.
    qsizetype countFiltered(bool filtered) const;
    qsizetype filteredIndexForActualIndex(qsizetype actual) const;
    qsizetype actualIndexForFilteredIndex(qsizetype filtered) const;
    QColor colorAtIndex(qsizetype index, bool filtered) const;
    QString nameAtIndex(qsizetype index, bool filtered) const;
    QColor _colorAtIndex(qsizetype actual) const { return colorAtIndex(actual, false); }

    void setSelectedIndex(qsizetype actual)
    {
        m_selected = actual;
        if (selectionDidChange)
            selectionDidChange();
    }
    // The selected actual index (NotFound: none) and how well it matches the typed text.
    qsizetype selectedIndexAndQuality(double* quality) const;
    QString selectedName() const;
    // Renames the selected colour and tells "colors"; an empty name changes nothing.
    void setSelectedName(const QString& name);

    void setPaged(bool paged) { m_paged = paged; }
    bool _isPaged() const { return m_paged; }
    void setRowsPerPage(int rows) { m_rowsPerPage = rows > 0 ? rows : 1; }
    int rowsPerPage() const { return m_rowsPerPage; }
    int pageCount() const;
    // Pages run over the actual indexes; the representative is the page's middle colour.
    PageInfo _infoForPage(int page) const;

    bool addColorAllowed() const { return m_addAllowed; }
    bool removeColorAllowed() const { return m_removeAllowed; }
    void setAddColorAllowed(bool allowed);
    void setRemoveColorAllowed(bool allowed);
    // Adds the colour under a name of its own after the selection and selects it; removes the
    // selected colour.
    void newColor(const QColor& color);
    void removeColor();
    // Told each key whose value changed ("addColorAllowed", "removeColorAllowed", "colors").
    std::function<void(const QString& key)> didChangeValueForKey;
    // Told when a row is chosen.
    std::function<void()> selectionDidChange;
    // Asked for a new name of the selected colour; the picker answers with its rename sheet.
    std::function<void()> beginRenaming;

private:
    void refilter();

    std::vector<std::pair<QString, QColor>> m_colors;
    std::vector<qsizetype> m_filtered; // actual indexes the filter keeps
    QString m_filter;
    qsizetype m_selected = NotFound;
    bool m_paged = false;
    int m_rowsPerPage = 10;
    bool m_addAllowed = true;
    bool m_removeAllowed = true;
};

// A view a picker's form may hold to show the name list in place of the picker's plain list.
class ColorNameListHost
{
public:
    virtual ~ColorNameListHost();
    // The list stays the picker's; null: nothing shown. A colour added takes currentColor's answer.
    virtual void showColorNameList(ColorNameList* list, std::function<QColor()> currentColor) = 0;
};

} // namespace AppKit
