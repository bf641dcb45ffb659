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

    // What the owner cell fills in to pick the facet's art: the tint selects the row of the
    // asset's grid (element 42, part 128: the seven label tints 0 to 6).
    struct RenditionKey {
        int themeTint = 0;
        int state = 0;
        void setThemeTint(int tint) { themeTint = tint; }
    };
    RenditionKey renditionKey() const { return {}; }
    // The slice of the art the key selects, from the system theme's provider; null when the
    // theme has no art for it.
    QImage imageForSlice(int slice, const RenditionKey& key) const;
    int element() const { return m_element; }
    int part() const { return m_part; }

private:
    int m_element = 0;
    int m_part = 0;
    int m_dimension1 = 0;
    int m_dimension2 = 0;
};
