#pragma once
// A segmented control whose segments can draw from theme facets: a segment with a facet as its
// image source shows the facet's image for the normal state. Main thread only.

#include <AppKit/SegmentedControl.h>

#include <memory>
#include <vector>

class DEZedThemeFacet;

class DEZedSegmentedControl : public AppKit::SegmentedControl
{
public:
    using SegmentedControl::SegmentedControl;

    // The segment's image comes from the facet from now on (null: the segment keeps its image).
    void setThemeImageSource(std::shared_ptr<DEZedThemeFacet> facet, int segment);
    std::shared_ptr<DEZedThemeFacet> themeImageSourceForSegment(int segment) const;

    // Any control's tag; the font panel's add/remove control tells its action which it was.
    int tag() const { return m_tag; }
    void setTag(int tag) { m_tag = tag; }

private:
    std::vector<std::shared_ptr<DEZedThemeFacet>> m_sources;
    int m_tag = 0;
};

// The theme's add and remove glyphs (element 26, part 70; dimension 1 is 1 for remove), drawn
// darker in the pressed state (1).
QImage DEZedAddRemoveGlyph(bool remove, int state);
