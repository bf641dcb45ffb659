/*
 * Keeps a text together with runs of attributes, and makes the fonts and character ranges used
 * with it. The runs cover the text in order and their lengths add up to its size; an empty text
 * has none. Insertion and deletion change the text first, then the runs to match, and finish with
 * normalise().
 */
#include <AppKit/AttributedString.h>

#include <QFontMetricsF>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace AppKit
{

QFont boldSystemFontOfSize(double points)
{
    QFont f = systemFontOfSize(points);
    f.setBold(true);
    return f;
}

QFont systemFontOfSize(double points)
{
    QFont f;
    // A size of zero or less gives 12 points.
    f.setPointSizeF(points > 0 ? points : 12.0);
    return f;
}

QFont labelFontOfSize(double points)
{
    return systemFontOfSize(points);
}

// An index outside the text gives a default Range. For "e" followed by a combining accent, index 1
// is no boundary: the start moves back to 0, the end is 2, and the range is { 0, 2 }.
Range rangeOfComposedCharacterSequenceAtIndex(const QString& text, qsizetype index)
{
    if (index < 0 || index >= text.size())
        return {};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.setPosition(index);
    qsizetype start = index;
    if (!finder.isAtBoundary())
        start = finder.toPreviousBoundary();
    finder.setPosition(index);
    qsizetype end = finder.toNextBoundary();
    if (start < 0)
        start = 0;
    if (end < 0 || end > text.size())
        end = text.size();
    return { start, end - start };
}

AttributedString::AttributedString(QString text, TextAttributes attributes)
    : m_text(std::move(text))
{
    // An empty text gets no run, so its attributes are not kept.
    if (!m_text.isEmpty())
        m_runs.push_back({ m_text.size(), std::move(attributes) });
}

TextAttributes AttributedString::attributesAtIndex(qsizetype index) const
{
    if (m_runs.empty())
        return {};
    // Out-of-range indexes take the nearest character's attributes. With runs of 3 and 2, index 4
    // becomes 1 after the first run and falls in the second.
    index = std::clamp<qsizetype>(index, 0, m_text.size() - 1);
    for (const auto& run : m_runs) {
        if (index < run.length)
            return run.attributes;
        index -= run.length;
    }
    return m_runs.back().attributes;
}

// Measures the text as a single line: the runs' widths are added and the tallest font sets the
// height.
QSizeF AttributedString::size() const
{
    double width = 0, height = 0;
    qsizetype pos = 0;
    for (const auto& run : m_runs) {
        QFontMetricsF metrics(run.attributes.font);
        width += metrics.horizontalAdvance(m_text.mid(pos, run.length));
        height = std::max(height, metrics.height());
        pos += run.length;
    }
    return { width, height };
}

void AttributedString::deleteCharactersInRange(Range range)
{
    const qsizetype start = std::clamp<qsizetype>(range.location, 0, m_text.size());
    // A negative length counts as 0, and a range reaching past the text is cut at its end.
    const qsizetype end
        = std::clamp<qsizetype>(range.location + std::max<qsizetype>(range.length, 0), start, m_text.size());
    if (end == start)
        return;
    m_text.remove(start, end - start);
    qsizetype pos = 0;
    for (auto& run : m_runs) {
        // Positions are those before the deletion, so runEnd is taken before the run is shortened.
        // With runs of 3 and 3, deleting { 2, 2 } cuts one from each and leaves 2 and 2.
        const qsizetype runStart = pos, runEnd = pos + run.length;
        pos = runEnd;
        const qsizetype cutStart = std::max(runStart, start), cutEnd = std::min(runEnd, end);
        if (cutEnd > cutStart)
            run.length -= cutEnd - cutStart;
    }
    normalise();
}

void AttributedString::insertAttributedString(const AttributedString& other, qsizetype index)
{
    index = std::clamp<qsizetype>(index, 0, m_text.size());
    m_text.insert(index, other.m_text);
    std::vector<Run> runs;
    qsizetype pos = 0;
    bool inserted = false;
    for (const auto& run : m_runs) {
        // The run holding index is split around the new runs: a run of 5 with index 2 becomes 2,
        // the inserted runs, 3. An index on the border of two runs belongs to the earlier one,
        // which then stays whole.
        if (!inserted && index <= pos + run.length) {
            const qsizetype before = index - pos;
            if (before > 0)
                runs.push_back({ before, run.attributes });
            runs.insert(runs.end(), other.m_runs.begin(), other.m_runs.end());
            if (run.length - before > 0)
                runs.push_back({ run.length - before, run.attributes });
            inserted = true;
        } else {
            runs.push_back(run);
        }
        pos += run.length;
    }
    // Reached only when this string had no runs, that is, when it was empty.
    if (!inserted)
        runs.insert(runs.end(), other.m_runs.begin(), other.m_runs.end());
    m_runs = std::move(runs);
    normalise();
}

void AttributedString::appendAttributedString(const AttributedString& other)
{
    insertAttributedString(other, m_text.size());
}

// Drops runs of no length and joins neighbours with equal attributes, which a deletion or an
// insertion can leave behind.
void AttributedString::normalise()
{
    std::vector<Run> runs;
    for (auto& run : m_runs) {
        if (run.length <= 0)
            continue;
        if (!runs.empty() && runs.back().attributes == run.attributes)
            runs.back().length += run.length;
        else
            runs.push_back(run);
    }
    m_runs = std::move(runs);
}

} // namespace AppKit
