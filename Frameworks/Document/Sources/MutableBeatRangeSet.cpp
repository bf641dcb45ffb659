/*
 * Holds a list of beat ranges that starts as one range and shrinks as others are cut out of it.
 * Each cut drops, trims or splits the ranges it meets.
 */
#include "MutableBeatRangeSet.h"

#include <algorithm>

MutableBeatRangeSet::MutableBeatRangeSet(const BeatRange& range)
{
    m_beatRangeList.reserve(10);
    m_beatRangeList.push_back(range);
}

bool MutableBeatRangeSet::rangesIntersect(const BeatRange& a, const BeatRange& b)
{
    // Ranges that only touch do not intersect: 0 to 4 and 4 to 8 fail both tests.
    return (a.start >= b.start && b.end > a.start) || (b.start >= a.start && a.end > b.start);
}

bool MutableBeatRangeSet::intersectsBeatRange(const BeatRange& range) const
{
    return std::any_of(m_beatRangeList.begin(), m_beatRangeList.end(),
        [&](const BeatRange& b) { return rangesIntersect(range, b); });
}

void MutableBeatRangeSet::removeBeatRange(const BeatRange& a)
{
    // The loop runs over a copy because erasing and appending would invalidate iterators into the
    // list itself.
    const std::vector<BeatRange> snapshot = m_beatRangeList;
    for (const BeatRange& b : snapshot) {
        if (b.start > a.end)
            break;
        if (!rangesIntersect(a, b))
            continue;
        // Earlier steps may have moved b within the list; it is found by value.
        const auto at = std::find(m_beatRangeList.begin(), m_beatRangeList.end(), b);
        if (at == m_beatRangeList.end())
            continue;
        if (b.start >= a.start) {
            if (b.end <= a.end)
                m_beatRangeList.erase(at);
            else
                *at = BeatRange { a.end, b.end };
        } else {
            *at = BeatRange { b.start, a.start };
            // Cutting 2 to 4 out of 0 to 8 leaves 0 to 2 in place and appends 4 to 8. The append
            // comes last, as it may invalidate the iterator.
            if (b.end > a.end)
                m_beatRangeList.push_back(BeatRange { a.end, b.end });
        }
    }
}
