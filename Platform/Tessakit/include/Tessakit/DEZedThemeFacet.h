#pragma once
// Facets of the system theme: an element and part (with optional dimensions) that give an image
// per slice. Main thread only.

#include <QImage>
#include <QRectF>

class QPainter;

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
        int themeSize = 0;
        int themeValue = 0;
        int themeDirection = 0;
        int themeVariant = 0;
        int themePart = 0;
        void setThemeTint(int tint) { themeTint = tint; }
        void setThemeState(int s) { state = s; }
        int themeState() const { return state; }
        void setThemeSize(int size) { themeSize = size; }
        void setThemeValue(int value) { themeValue = value; }
        void setThemeDirection(int direction) { themeDirection = direction; }
    };
    // A key for this facet: its part filled in.
    RenditionKey renditionKey() const
    {
        RenditionKey key;
        key.themePart = m_part;
        return key;
    }
    // The slice of the art the key selects, from the system theme's provider; null when the
    // theme has no art for it.
    QImage imageForSlice(int slice, const RenditionKey& key) const;
    // Draws the slice's image for key stretched over frame; nothing for a slice the theme lacks.
    // Element 39, part 0: the page scroller's arrows, slice 1 up and slice 3 down.
    void _drawSlice(QPainter& painter, int slice, const QRectF& frame, const RenditionKey& key) const;
    // The facet's whole image in a state: the colour panel's picker icons (element 40, part 29,
    // dimension 1 the picker), its grabber (32/63) and the add and remove glyphs (26/70, dimension
    // 1 is 1 for remove); null for others.
    QImage imageForState(int state) const;
    // Draws the facet stretched over frame: the list-box bezel (27/0).
    void drawInFrame(QPainter& painter, const QRectF& frame, double alpha, bool isFocused) const;
    // Draws the facet in frame for the key its owner filled in: the navigation panels' scope
    // button (43/80, a recessed bezel only while on, rolled over or pressed), preview button
    // (43/81) and plus glyph (63/0, dimension 1 = 1) are drawn; other facets stretch their slice 1.
    void drawInFrame(QPainter& painter, const QRectF& frame, const RenditionKey& key) const;
    int dimension1() const { return m_dimension1; }
    int element() const { return m_element; }
    int part() const { return m_part; }

private:
    int m_element = 0;
    int m_part = 0;
    int m_dimension1 = 0;
    int m_dimension2 = 0;
};

// Fills drawn between the two are the keyboard focus ring: a translucent focus colour.
void DEZedStartNormalFocusRing(QPainter& painter, int style, int flags);
void DEZedEndFocusRing(QPainter& painter, int flags);
