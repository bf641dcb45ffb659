#pragma once
// MutableBeatRangeSet: a list of beat ranges from which ranges can be cut, to learn what part
// of a range is still uncovered.

#include "BeatRange.h"

#include <Foundation/Object.h>

#include <vector>

class MutableBeatRangeSet : public Foundation::Object
{
public:
    explicit MutableBeatRangeSet(const BeatRange& range);

    // Ranges a and b intersect when either starts within the other; an empty range inside
    // another counts.
    static bool rangesIntersect(const BeatRange& a, const BeatRange& b);

    bool intersectsBeatRange(const BeatRange& range) const;
    // Cuts range out of every range of the list; a range cut in two leaves its tail at the end.
    void removeBeatRange(const BeatRange& range);

    const std::vector<BeatRange>& ranges() const noexcept { return m_beatRangeList; }

private:
    std::vector<BeatRange> m_beatRangeList;
};
