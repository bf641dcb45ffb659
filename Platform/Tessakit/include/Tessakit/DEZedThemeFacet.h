#pragma once
// Facets of the system theme: an element and part (with optional dimensions) that give an image
// per slice. Main thread only.

#include <QImage>

#include <memory>

class DEZedSystemTheme
{
public:
    static const DEZedSystemTheme* systemTheme();
};

class DEZedThemeFacet
{
public:
    static std::shared_ptr<DEZedThemeFacet> facetWithElement(
        int element, int part, const DEZedSystemTheme* theme);
    // No theme: the default one.
    static std::shared_ptr<DEZedThemeFacet> facetWithElement(
        int element, int part, int dimension1, int dimension2, const DEZedSystemTheme* theme);
    // The slice's image; null for a facet the theme lacks.
    QImage imageForSlice(int slice, int keyAdjustment) const;

private:
    int m_element = 0;
    int m_part = 0;
    int m_dimension1 = 0;
    int m_dimension2 = 0;
};
